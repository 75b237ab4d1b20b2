#include "snapshotlock.h"
#include "snapshotpath.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMark[] = ".vistrel-";
constexpr char kLockSuffix[] = "lock";
constexpr int kHashDigits = 16;
// How often, 2 ms apart, a program that found the lock taken reads the holder's pid, which the
// holder writes just after taking the lock.
constexpr int kPidReads = 50;

std::string LongName(const std::string& name) {
    return "." + name + kMark + kLockSuffix;
}

std::string ShortName(const std::string& name) {
    char hex[kHashDigits + 1];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(SnapshotNameHash(name.data(), name.size())));
    return std::string(kMark) + hex + "-" + kLockSuffix;
}

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Opens the lock file `name` in the folder `dirFd` for reading (an flock needs no more, and a
// file held open for writing would keep the file system from being made read-only): an existing
// one first (without O_CREAT, which the kernel refuses on another user's file in a sticky
// folder), else makes it exclusively. Returns the descriptor, or a negative errno.
int OpenLockFile(int dirFd, const std::string& name) {
    // A lock file removed and made again between the two steps is opened again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = openat(dirFd, name.c_str(), O_RDONLY | kOpenFlags);
        if (fd >= 0) {
            return fd;
        }
        if (errno != ENOENT) {
            return -errno;
        }
        fd = openat(dirFd, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | kOpenFlags, 0644);
        if (fd >= 0) {
            // Everyone may read the pid and lock it, whatever the umask.
            fchmod(fd, 0644);
            return fd;
        }
        if (errno != EEXIST) {
            return -errno;
        }
    }
    return -EAGAIN;
}

// Writes this process's pid into the lock file `name` that `locked` holds locked, through a
// descriptor of its own, closed at once, and only if that is the same file. Best effort: without
// it (a file of another user, a full disk) the lock holds all the same, and a second program
// names no pid or a stale one that it checks.
void WritePid(int dirFd, const std::string& name, int locked) {
    const Descriptor file(openat(dirFd, name.c_str(), O_WRONLY | kOpenFlags));
    struct stat opened {};
    struct stat held {};
    if (file.Get() < 0 || fstat(file.Get(), &opened) != 0 || fstat(locked, &held) != 0 ||
        opened.st_dev != held.st_dev || opened.st_ino != held.st_ino || opened.st_nlink != 1) {
        return;
    }
    char text[24];
    const int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
    if (ftruncate(file.Get(), 0) == 0 &&
        pwrite(file.Get(), text, static_cast<std::size_t>(length), 0) < 0) {
        (void)!ftruncate(file.Get(), 0);
    }
}

// The pid the holder wrote into the lock file, when that process exists; else 0.
pid_t HolderPid(int fd) {
    for (int read = 0; read < kPidReads; ++read) {
        char text[24];
        const ssize_t size = pread(fd, text, sizeof text - 1, 0);
        long long pid = 0;
        ssize_t digits = 0;
        for (; digits < size && text[digits] >= '0' && text[digits] <= '9' && pid <= INT_MAX;
             ++digits) {
            pid = pid * 10 + (text[digits] - '0');
        }
        if (digits > 0 && digits < size && text[digits] == '\n' && pid > 0 && pid <= INT_MAX) {
            const pid_t holder = static_cast<pid_t>(pid);
            return kill(holder, 0) == 0 || errno == EPERM ? holder : 0;
        }
        const timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
    return 0;
}

// Takes the lock on `fd`: 0, -EBUSY when another holds it, or another negative errno.
int Flock(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return -EBUSY;
        }
        if (errno != EINTR) {
            return -errno;
        }
    }
    return 0;
}

} // namespace

std::string SnapshotLockRefusal(int result, pid_t holder, const std::string& path) {
    if (result == -EBUSY) {
        const std::string pid = holder > 0 ? " (pid " + std::to_string(holder) + ")" : "";
        return "already written by another vistrel" + pid + "; stop that one first";
    }
    const std::string lock = SnapshotLockPath(path);
    switch (result) {
    case -ELOOP:
        return "its lock file " + lock + " is a symbolic link; remove it";
    case -EEXIST:
        return "its lock file " + lock + " is not a regular file; remove it";
    case -EMLINK:
        return "its lock file " + lock + " has other hard links; remove it";
    default:
        return "cannot take its lock file " + lock + ": " + std::strerror(-result);
    }
}

std::string SnapshotLockPath(const std::string& path) {
    const SplitPath split = SplitSnapshotPath(path);
    if (split.name.empty()) {
        return "";
    }
    const std::string name =
        LongName(split.name).size() > NAME_MAX ? ShortName(split.name) : LongName(split.name);
    return split.folder == "/" ? "/" + name : split.folder + "/" + name;
}

SnapshotLock::~SnapshotLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

SnapshotLock::SnapshotLock(SnapshotLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), onSnapshot_(other.onSnapshot_) {}

SnapshotLock& SnapshotLock::operator=(SnapshotLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        onSnapshot_ = other.onSnapshot_;
    }
    return *this;
}

int LockSnapshotFile(const std::string& path, SnapshotLock* lock, pid_t* holder) {
    *lock = SnapshotLock();
    if (holder != nullptr) {
        *holder = 0;
    }
    const SplitPath split = SplitSnapshotPath(path);
    if (split.name.empty()) {
        return -EISDIR;
    }
    const Descriptor folder(open(split.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) {
        return -errno;
    }
    const std::string longName = LongName(split.name);
    int fd = longName.size() > NAME_MAX ? -ENAMETOOLONG : OpenLockFile(folder.Get(), longName);
    std::string lockName = longName;
    if (fd == -ENAMETOOLONG) {
        // Also where the file system takes only shorter names than NAME_MAX.
        lockName = ShortName(split.name);
        fd = OpenLockFile(folder.Get(), lockName);
    }
    struct stat st {};
    if ((fd == -EACCES || fd == -EPERM || fd == -EROFS) &&
        fstatat(folder.Get(), lockName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        // No lock file, and the folder takes none: the snapshot can only be written in place
        // here, so every writer of it meets the same file.
        const int cannot = fd;
        Descriptor file(openat(folder.Get(), split.name.c_str(), O_RDONLY | kOpenFlags));
        if (file.Get() < 0 || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return cannot;
        }
        if (const int taken = Flock(file.Get()); taken != 0) {
            return taken;
        }
        lock->fd_ = file.Release();
        lock->onSnapshot_ = true;
        return 0;
    }
    if (fd < 0) {
        return fd == -EISDIR ? -EEXIST : fd;
    }
    Descriptor file(fd);
    if (fstat(fd, &st) != 0) {
        return -errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return -EEXIST;
    }
    if (st.st_nlink != 1) {
        return -EMLINK; // another file's name too: never cut it to write a pid
    }
    if (const int taken = Flock(fd); taken != 0) {
        if (taken == -EBUSY && holder != nullptr) {
            *holder = HolderPid(fd);
        }
        return taken;
    }
    WritePid(folder.Get(), lockName, fd);
    lock->fd_ = file.Release();
    return 0;
}
