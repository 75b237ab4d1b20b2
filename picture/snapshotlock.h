// One writer per snapshot file: a lock that a second program asked to write the same file
// finds taken, and that goes with the program however it ends (the kernel drops it when the
// last descriptor closes, also on SIGKILL).
#pragma once

#include <string>

#include <sys/types.h>

// The lock file of the snapshot at `path`, in the same folder: ".<name>.vistrel-lock", or, when
// that would be longer than NAME_MAX, ".vistrel-<16 hex digits of a hash of the name>-lock".
// Neither form is ever taken for a temporary file (whose suffix is six letters and digits), so
// removing stale temporary files never touches it. Empty when `path` names no file.
std::string SnapshotLockPath(const std::string& path);

// A held lock; released when destroyed.
class SnapshotLock {
  public:
    SnapshotLock() = default;
    ~SnapshotLock();
    SnapshotLock(SnapshotLock&& other) noexcept;
    SnapshotLock& operator=(SnapshotLock&& other) noexcept;
    SnapshotLock(const SnapshotLock&) = delete;
    SnapshotLock& operator=(const SnapshotLock&) = delete;

    bool Held() const { return fd_ >= 0; }
    // Whether the lock is on the snapshot file itself, not on its lock file (see
    // LockSnapshotFile).
    bool OnSnapshot() const { return onSnapshot_; }

  private:
    friend int LockSnapshotFile(const std::string&, SnapshotLock*, pid_t*);
    int fd_ = -1;
    bool onSnapshot_ = false;
};

// Takes the lock of the snapshot at `path` for `lock` (which releases any lock it held first).
//
// The lock is an flock() on the lock file (SnapshotLockPath), made if missing (mode 0644, whatever
// the umask) and never removed, so that every program locks the same file. It is held open for
// reading only (an flock needs no more, and a file held open for writing would keep its file
// system from being remounted read-only); the holder writes its pid into it through a
// descriptor of its own, closed at once, where it may write the file (else the pid stays as an
// earlier holder left it, and is named only while that process exists). The lock file is opened
// without following a symlink, and only a regular file with no other hard links is taken. When
// the folder does not let the process make the lock file (a folder it cannot write, or a
// read-only file system), the snapshot there can only be written in place, where the file keeps
// its identity: the regular file at `path` itself is locked instead, and `lock->OnSnapshot()`
// says so.
//
// Returns 0 with the lock held; -EBUSY when another program holds it, with its pid in `holder`
// (may be null) when the lock file names a process that exists, else 0; -ELOOP when the lock
// file is a symlink, -EEXIST when it is anything else but a regular file (both left alone);
// -EMLINK when it has other hard links (never cut to write the pid); another negative errno
// when the lock file can be neither opened nor made and the snapshot not locked in its place.
int LockSnapshotFile(const std::string& path, SnapshotLock* lock, pid_t* holder = nullptr);

// Why LockSnapshotFile(path) gave `result`, to follow "<path>: ": "already written by another
// vistrel (pid 1234); stop that one first" for -EBUSY (without the pid when `holder` is 0), or
// what is wrong with the lock file, named.
std::string SnapshotLockRefusal(int result, pid_t holder, const std::string& path);
