// Where the snapshot lives on disk, and how it is replaced without ever showing a partial file.
#pragma once

#include <cstddef>
#include <string>

// Maps a drive path such as "c:\webcam.jpg" to a file path of this system: drive C: stands for
// the folder the program was started in, backslashes become slashes. Other paths are returned
// as they are.
std::string MapDrivePath(const std::string& path);

// Writes `size` bytes to a new temporary file in the folder of `path` (created exclusively,
// recognisably named) and puts it in place of `path` in one step (swapped with an existing
// file, which is then removed, or renamed over `path`). On any failure the temporary file is
// removed, `path` keeps its previous content, and a negative errno is returned; 0 on success. A
// symlink at `path` is replaced by the file, never written through. The new file has mode 0644 less
// the umask. Nothing is flushed to the disk: the file is whole for every reader, and survives the
// process being killed at any moment, but not necessarily a power cut.
int ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size);

// Removes temporary files that an interrupted ReplaceFileAtomically of `path` left in its
// folder: only regular files named as ours for this `path`. Returns how many were removed, or
// a negative errno when the folder cannot be read. Call it before the first snapshot.
int RemoveStaleTemporaryFiles(const std::string& path);

// A fresh temporary file name for `path`: ".<name>.vistrel-XXXXXX" in the same folder, with a
// random suffix of six letters and digits. Empty when that name would be too long.
std::string TemporaryFilePath(const std::string& path);

// Creates `path`, which must not exist in any form (O_EXCL: an existing file or symlink gives
// -EEXIST and is left alone), and writes `size` bytes to it. On failure the file it created is
// removed and a negative errno returned; 0 on success.
int CreateFileExclusively(const std::string& path, const void* data, std::size_t size);
