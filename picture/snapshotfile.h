// Where the snapshot lives on disk, and how it is replaced without ever showing a partial file.
#pragma once

#include <cstddef>
#include <string>

// Maps a drive path such as "c:\webcam.jpg" to a file path of this system: drive C: stands for
// the folder the program was started in, backslashes become slashes. Other paths are returned
// as they are.
std::string MapDrivePath(const std::string& path);

// Writes `size` bytes to a new temporary file in the folder of `path` (created exclusively,
// recognisably named) and renames it over `path`. On any failure the temporary file is removed,
// `path` keeps its previous content, and a negative errno is returned; 0 on success.
int ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size);

// Removes temporary files that an interrupted ReplaceFileAtomically of `path` left in its
// folder (only ours, matched by name). Returns how many were removed.
int RemoveStaleTemporaryFiles(const std::string& path);
