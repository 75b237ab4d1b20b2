// Where the snapshot lives on disk, and how it is replaced without ever showing a partial file.
#pragma once

#include <cstddef>
#include <string>

// Maps a drive path such as "c:\webcam.jpg" to a file path of this system: drive C: stands for
// the folder the program was started in, backslashes become slashes. Other paths are returned
// as they are.
std::string MapDrivePath(const std::string& path);

// How a successful write reached the disk, for the caller to tell the user once.
struct SnapshotWrite {
    // The folder would not take a new file, so the existing file was overwritten where it is:
    // a reader may meet it half-written. Also set when such a write failed part way (the file
    // may then be short or mixed).
    bool inPlace = false;
    // With `inPlace`: what kept the file from being replaced was the folder's sticky bit (only
    // the file's owner may replace it there), not the folder's permissions.
    bool stickyFolder = false;
    // The replaced file had other hard links: they still show the previous content.
    bool otherLinksKeepOld = false;
};

// How far a write goes towards the disk before the new file takes the snapshot's name.
enum class Durability {
    // Nothing is flushed: the file is whole for every reader and survives the process being
    // killed, but after a power cut the name may point at a file whose data never reached the
    // disk (empty, or zeros), on every journalling file system.
    PageCache,
    // The new file's data is written to the disk before its name points at it, so that after a
    // power cut the path holds a whole picture, the old one or the new one. One data write per
    // snapshot and no journal commit: the file system commits the name in its own time (ext4
    // every 5 s, xfs and btrfs up to 30 s), so the picture found after a cut may be that old.
    Data,
    // Data, and the folder is synced once the new file is in place: the new picture itself
    // survives a power cut that comes after the call returns. Costs a journal commit.
    DataAndName,
};

// The notice for a snapshot written in place (`how.inPlace`), to follow "<path>: ": why the
// file could not be replaced, what that means for readers, and how to fix it.
std::string InPlaceNotice(const SnapshotWrite& how);

// Writes `size` bytes to a new temporary file in the folder of `path` (created exclusively,
// recognisably named, see TemporaryFilePath) and puts it in place of `path` in one step
// (swapped with an existing file, which is then removed, or renamed over `path`). On any
// failure the temporary file is removed, `path` keeps its previous content, and a negative
// errno is returned; 0 on success.
//
// When a regular file is at `path`, the new file gets its permission bits (set-id and sticky
// bits dropped, as a write by another user drops them; the umask does not apply) and, as far as
// the process may, its owner and group: the owner and group both, else the group alone, else
// neither, silently. Without a file there the new file has mode 0644 less the umask and
// belongs to the process. The new file also gets the POSIX access ACL of the file it replaces,
// where the file system and the process allow (silently not otherwise). A symlink at `path` is
// replaced by the file, never written through. Anything else at `path` is left alone: a folder
// gives -EISDIR, a device, FIFO or socket -EEXIST (also when one is put there while the new file
// is written, where the file system can swap files or rename without replacing).
// A file with other hard links is replaced under this name only; `how->otherLinksKeepOld` then
// says so. Never writes in place (`how->inPlace` stays false); `how` may be null.
//
// `durability` says how far the new file goes towards the disk first (see Durability); a
// failure to flush it is returned like a failure to write it, with `path` as it was.
int ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size,
                          SnapshotWrite* how = nullptr, Durability durability = Durability::Data);

// The snapshot writer: ReplaceFileAtomically, except that when the folder refuses (EACCES or
// EPERM) to take the new file or to give up the old name, as a folder the process may not
// write does, and a regular file at `path` (not a symlink) can be opened for writing, that
// file is overwritten where it is instead: all `size` bytes from its start, then cut to
// `size`. `how->inPlace` is then set, and `how->stickyFolder` when the folder's sticky bit was
// the cause. When that file cannot be opened either the folder's error is returned; a failure
// while writing it is returned as it is. Nothing but a regular file is ever opened. A file
// written in place is flushed (fdatasync) only with DataAndName: a power cut during the write
// can tear it whatever is done. `how` may be null.
int WriteSnapshotFile(const std::string& path, const void* data, std::size_t size,
                      SnapshotWrite* how = nullptr, Durability durability = Durability::Data);

// Whether snapshots can be written to `path`, checked without creating or changing anything:
// 0 when its folder exists and a new file can be made in it, or when it cannot but the regular
// file already at `path` can be written in place. Otherwise a negative errno, and a one-line
// reason for the user (without the path itself, which the caller names; the folder is named)
// in `reason`: ENOENT / ENOTDIR when the folder is missing or not a folder, EISDIR when `path`
// names a folder, EEXIST when it names a device, FIFO or socket (the reason says which),
// EOPNOTSUPP when the folder is in one of the kernel's own file systems (proc, sysfs and their
// kin, as under /proc and /sys), ENAMETOOLONG when the name is longer than the folder's file
// system takes, EACCES when the folder cannot be reached, and, when there is no writable file to
// write in place, EACCES / EROFS when the folder cannot be written or EPERM when its sticky bit
// keeps another user's file from being replaced. `reason` (may be null) is emptied on success.
int CheckSnapshotTarget(const std::string& path, std::string* reason);

// Removes temporary files that an interrupted write of `path` left in its folder: only
// regular files named as ours for this `path`, in either form of TemporaryFilePath. Returns
// how many were removed, or a negative errno when the folder cannot be read. The folder is
// synced when any were removed. Call it before the first snapshot.
int RemoveStaleTemporaryFiles(const std::string& path);

// A fresh temporary file name for `path`, in the same folder, hidden, with a random suffix of
// six letters and digits: ".<name>.vistrel-XXXXXX", or, when that would be longer than
// NAME_MAX, the short form ".vistrel-<16 hex digits of a hash of the name>-XXXXXX" (also used
// when the file system takes only shorter names). Empty when the path would be too long.
std::string TemporaryFilePath(const std::string& path);

// Creates `path`, which must not exist in any form (O_EXCL: an existing file or symlink gives
// -EEXIST and is left alone), and writes `size` bytes to it, flushed as PageCache (nothing
// flushed). On failure the file it created is
// removed and a negative errno returned; 0 on success.
int CreateFileExclusively(const std::string& path, const void* data, std::size_t size);
