#include "snapshotfile.h"
#include "snapshotpath.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

SplitPath SplitSnapshotPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::uint64_t SnapshotNameHash(const char* name, std::size_t length) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(name[i]);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

namespace {

// Temporary files are named ".<snapshot name>.vistrel-XXXXXX": hidden, next to the snapshot
// (so the rename stays within one file system), and easy to recognise after a crash. A name too
// long for that gets the short form ".vistrel-<hash of the name>-XXXXXX", which still tells the
// files of one snapshot from those of another.
constexpr char kTemporaryMark[] = ".vistrel-";
constexpr std::size_t kMarkLength = sizeof kTemporaryMark - 1;
constexpr int kSuffixLength = 6;
constexpr int kHashDigits = 16;
// What the long form adds to the snapshot's name: the dot, the mark and the suffix.
constexpr std::size_t kLongFormExtra = 1 + kMarkLength + kSuffixLength;
// The length of the short form: the mark, the hash, a dash and the suffix.
constexpr std::size_t kShortFormLength = kMarkLength + kHashDigits + 1 + kSuffixLength;
constexpr char kSuffixAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kAlphabetSize = sizeof kSuffixAlphabet - 1;

std::string TemporaryPrefix(const std::string& name) {
    return "." + name + kTemporaryMark;
}

// Writes ".vistrel-<hash>-" (the short form without its suffix) to `out`; returns the end.
char* ShortPrefix(const char* name, std::size_t length, char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out = std::copy(kTemporaryMark, kTemporaryMark + kMarkLength, out);
    const std::uint64_t hash = SnapshotNameHash(name, length);
    for (int i = kHashDigits - 1; i >= 0; --i) {
        *out++ = kHex[(hash >> (4 * i)) & 0xF];
    }
    *out++ = '-';
    return out;
}

std::string ShortPrefix(const std::string& name) {
    char prefix[kShortFormLength];
    const char* end = ShortPrefix(name.data(), name.size(), prefix);
    return std::string(prefix, static_cast<std::size_t>(end - prefix));
}

std::uint64_t RandomBits() {
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
        return bits;
    }
    // No entropy yet (early boot): a name only has to be unlikely to be taken, and O_EXCL
    // settles any clash.
    static std::uint64_t counter = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    bits = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(getpid()) ^
           (++counter * 0x9E3779B97F4A7C15ull);
    return bits;
}

bool IsOurSuffix(const char* suffix) {
    int length = 0;
    for (; suffix[length] != '\0'; ++length) {
        const char c = suffix[length];
        const bool inAlphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (length == kSuffixLength || !inAlphabet) {
            return false;
        }
    }
    return length == kSuffixLength;
}

int WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        if (written == 0) {
            return -EIO;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

} // namespace

std::string MapDrivePath(const std::string& path) {
    if (path.size() < 2 || path[1] != ':' || (path[0] != 'c' && path[0] != 'C')) {
        return path;
    }
    std::string mapped;
    for (std::size_t i = 2; i < path.size(); ++i) {
        const char c = path[i] == '\\' ? '/' : path[i];
        // The drive's root is the start folder: drop leading and doubled separators.
        if (c == '/' && (mapped.empty() || mapped.back() == '/')) {
            continue;
        }
        mapped += c;
    }
    return mapped;
}

namespace {

// Writes a fresh temporary name for `path` into `out` (PATH_MAX bytes), in the long form or
// the short one. Builds it in place, so the per-frame write allocates nothing. 0, or
// -ENAMETOOLONG.
int MakeTemporaryPath(const std::string& path, char* out, bool shortForm) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t length =
        shortForm ? nameStart + kShortFormLength : path.size() + kLongFormExtra;
    if (length >= PATH_MAX) {
        return -ENAMETOOLONG;
    }
    char* p = out;
    p = std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(nameStart), p);
    if (shortForm) {
        p = ShortPrefix(path.data() + nameStart, path.size() - nameStart, p);
    } else {
        *p++ = '.';
        p = std::copy(path.begin() + static_cast<std::ptrdiff_t>(nameStart), path.end(), p);
        p = std::copy(kTemporaryMark, kTemporaryMark + kMarkLength, p);
    }
    std::uint64_t bits = RandomBits();
    for (int i = 0; i < kSuffixLength; ++i) {
        *p++ = kSuffixAlphabet[bits % kAlphabetSize];
        bits /= kAlphabetSize;
    }
    *p = '\0';
    return 0;
}

bool NeedsShortForm(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameLength =
        slash == std::string::npos ? path.size() : path.size() - slash - 1;
    return nameLength + kLongFormExtra > NAME_MAX;
}

// What the process may not do is left undone: EPERM for an owner or group it may not give, or
// a mode the file system cannot hold; EINVAL for an id unknown to its user namespace.
bool MayNot(int error) {
    return error == EPERM || error == EINVAL;
}

// What may be at the snapshot path: nothing, a regular file or a symlink (both replaced). A
// folder (EISDIR) or a device, FIFO or socket (EEXIST) is refused and left alone.
int KindError(mode_t mode) {
    if (S_ISREG(mode) || S_ISLNK(mode)) {
        return 0;
    }
    return S_ISDIR(mode) ? EISDIR : EEXIST;
}

const char* KindName(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFIFO:
        return "a FIFO (named pipe)";
    case S_IFSOCK:
        return "a socket";
    default:
        return "an unknown kind of file";
    }
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// Gives the new file `fd` the POSIX access ACL of the file at `like`, as far as the file system
// and the process allow. Read with lgetxattr: nothing is opened, and a symlink put there
// meanwhile is not followed.
int TakeAccessAcl(int fd, const char* like) {
    char small[1024]; // 127 entries; longer lists are read into `large`
    std::vector<char> large;
    char* value = small;
    ssize_t size = lgetxattr(like, kAccessAcl, small, sizeof small);
    if (size < 0 && errno == ERANGE) {
        const ssize_t needed = lgetxattr(like, kAccessAcl, nullptr, 0);
        if (needed > 0) {
            large.resize(static_cast<std::size_t>(needed));
            value = large.data();
            size = lgetxattr(like, kAccessAcl, value, large.size());
        }
    }
    if (size < 0) {
        // No ACL, none on this file system, or the old file has gone.
        const int error = errno;
        return error == ENODATA || error == EOPNOTSUPP || error == ENOENT ? 0 : -error;
    }
    if (fsetxattr(fd, kAccessAcl, value, static_cast<std::size_t>(size), 0) < 0 && !MayNot(errno) &&
        errno != EOPNOTSUPP) {
        return -errno;
    }
    return 0;
}

// Gives the new file `fd` the owner, group and permission bits of `like`, as far as allowed.
int TakeOwnerAndMode(int fd, const struct stat& like) {
    struct stat now {};
    if (fstat(fd, &now) < 0) {
        return -errno;
    }
    if (now.st_uid != like.st_uid || now.st_gid != like.st_gid) {
        if (fchown(fd, like.st_uid, like.st_gid) < 0) {
            if (!MayNot(errno)) {
                return -errno;
            }
            // An owner may still hand its file to a group it belongs to.
            if (now.st_gid != like.st_gid && fchown(fd, static_cast<uid_t>(-1), like.st_gid) < 0 &&
                !MayNot(errno)) {
                return -errno;
            }
        }
    }
    const mode_t mode = like.st_mode & 0777;
    if ((now.st_mode & 07777) != mode && fchmod(fd, mode) < 0 && !MayNot(errno)) {
        return -errno;
    }
    return 0;
}

// Writes the data of `fd` to the disk and waits for it. On ext2/3/4 and xfs the blocks a
// write-back allocates are recorded in the journal before the write-back counts as done, so
// sync_file_range is enough: no journal commit of its own, and the commit that later records
// the new name records the blocks with it and flushes the disk's cache before it. Elsewhere
// (btrfs records a file's extents only after its writes complete; f2fs, FAT and the rest make
// no such promise) fdatasync. A file in memory (tmpfs, ramfs) has nothing to flush.
int FlushData(int fd) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) < 0) {
        return -errno;
    }
    if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) {
        return 0;
    }
    if (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC) {
        constexpr unsigned kWriteAndWait =
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
        if (sync_file_range(fd, 0, 0, kWriteAndWait) == 0) {
            return 0;
        }
        if (errno != ENOSYS && errno != EINVAL) {
            return -errno;
        }
    }
    return fdatasync(fd) == 0 ? 0 : -errno;
}

// Syncs the folder of `path`, so that the name it now holds survives a power cut. A file system
// that cannot sync folders (EINVAL) has nothing more to give.
int SyncFolder(const std::string& path) {
    const int fd = open(SplitSnapshotPath(path).folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    int result = fsync(fd) == 0 || errno == EINVAL ? 0 : -errno;
    close(fd);
    return result;
}

// Creates `path` holding the data, flushed as `durability` asks; with the owner, mode and
// access ACL of the file `likePath` (described by `like`) when given (private until then), else
// 0644 less the umask.
int CreateExclusively(const char* path, const void* data, std::size_t size, const struct stat* like,
                      const char* likePath, Durability durability) {
    // O_EXCL: never open what is already there, be it a file or a symlink to anywhere.
    const int fd = open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, like ? 0600 : 0644);
    if (fd < 0) {
        return -errno;
    }
    int result = like ? TakeOwnerAndMode(fd, *like) : 0;
    // After the mode: setting the ACL sets the group bits to its mask, as the old file has them.
    if (result == 0 && like) {
        result = TakeAccessAcl(fd, likePath);
    }
    if (result == 0) {
        result = WriteAll(fd, data, size);
    }
    // The data goes to the disk before the name does: a journal may commit the new name at any
    // moment after the swap, and a name committed before its data leaves an empty or
    // zero-filled file after a power cut.
    if (result == 0 && durability != Durability::PageCache) {
        result = FlushData(fd);
    }
    if (close(fd) < 0 && result == 0) {
        result = -errno;
    }
    if (result < 0) {
        unlink(path);
    }
    return result;
}

// Swaps the new file with the file or symlink at `path` and removes the old one. Swapping, not
// renaming over, so that a device, FIFO or folder put at `path` meanwhile is never replaced.
// kRenameInstead when the file system cannot swap or the file has gone (nothing has changed
// then); 0; or a negative errno with the temporary file removed and `path` as it was.
constexpr int kRenameInstead = 1;

int SwapInPlace(const char* temporary, const char* path) {
    if (renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_EXCHANGE) < 0) {
        const int error = errno;
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOENT) {
            return kRenameInstead;
        }
        unlink(temporary);
        return -error;
    }
    // `temporary` now names what was at `path`: removed when it is a file or a symlink. Anything
    // else put there meanwhile (a folder, a FIFO, a device) is swapped back and left alone.
    struct stat old {};
    int error = lstat(temporary, &old) < 0 ? errno : KindError(old.st_mode);
    if (error == 0 && unlink(temporary) == 0) {
        return 0;
    }
    if (error == 0) {
        error = errno;
    }
    renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_EXCHANGE);
    unlink(temporary);
    return -error;
}

// Renames the new file to `path`, where nothing was: whatever has come there meanwhile is left
// alone (EEXIST) where the file system can tell, and the next snapshot deals with it. 0, or a
// negative errno with the temporary file removed.
int RenameToFreeName(const char* temporary, const char* path) {
    int result = renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_NOREPLACE);
    if (result < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        result = rename(temporary, path);
    }
    if (result == 0) {
        return 0;
    }
    const int error = errno;
    unlink(temporary);
    return -error;
}

// The name of the kernel's interface file system `folder` is in (proc, sysfs and their kin):
// files there are the kernel's, and none can be created. Null for any other file system.
const char* KernelFileSystem(const std::string& folder) {
    struct KernelFs {
        decltype(statfs::f_type) type;
        const char* name;
    };
    static constexpr KernelFs kKernelFs[] = {
        {PROC_SUPER_MAGIC, "proc"},       {SYSFS_MAGIC, "sysfs"},
        {CGROUP_SUPER_MAGIC, "cgroup"},   {CGROUP2_SUPER_MAGIC, "cgroup2"},
        {DEBUGFS_MAGIC, "debugfs"},       {TRACEFS_MAGIC, "tracefs"},
        {SECURITYFS_MAGIC, "securityfs"}, {BPF_FS_MAGIC, "bpf"},
        {PSTOREFS_MAGIC, "pstore"},       {EFIVARFS_MAGIC, "efivarfs"},
    };
    struct statfs fs {};
    if (statfs(folder.c_str(), &fs) < 0) {
        return nullptr;
    }
    for (const KernelFs& kernel : kKernelFs) {
        if (fs.f_type == kernel.type) {
            return kernel.name;
        }
    }
    return nullptr;
}

// Whether the folder of `path` has the sticky bit. Allocates nothing.
bool FolderIsSticky(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    char folder[PATH_MAX] = ".";
    if (slash != std::string::npos) {
        const std::size_t length = std::max<std::size_t>(slash, 1); // "/" for "/name"
        if (length >= sizeof folder) {
            return false;
        }
        path.copy(folder, length);
        folder[length] = '\0';
    }
    struct stat st {};
    return stat(folder, &st) == 0 && (st.st_mode & S_ISVTX) != 0;
}

} // namespace

std::string TemporaryFilePath(const std::string& path) {
    char temporary[PATH_MAX];
    if (MakeTemporaryPath(path, temporary, NeedsShortForm(path)) < 0) {
        return {};
    }
    return temporary;
}

int CreateFileExclusively(const std::string& path, const void* data, std::size_t size) {
    return CreateExclusively(path.c_str(), data, size, nullptr, nullptr, Durability::PageCache);
}

int ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size,
                          SnapshotWrite* how, Durability durability) {
    if (how != nullptr) {
        *how = {};
    }
    if (path.empty() || path.back() == '/') {
        return -EISDIR;
    }
    struct stat old {};
    const bool found = lstat(path.c_str(), &old) == 0;
    // A name longer than the file system takes: no use writing a temporary file first.
    if (!found && errno == ENAMETOOLONG) {
        return -ENAMETOOLONG;
    }
    // Only a file or a symlink is replaced: a folder, device, FIFO or socket is left alone.
    if (found && KindError(old.st_mode) != 0) {
        return -KindError(old.st_mode);
    }
    const bool replacesFile = found && S_ISREG(old.st_mode);
    char temporary[PATH_MAX];
    bool shortForm = NeedsShortForm(path);
    int result = -EEXIST;
    // A taken name (a leftover or another writer's file) only means drawing another one.
    for (int attempt = 0; attempt < 100 && result == -EEXIST; ++attempt) {
        result = MakeTemporaryPath(path, temporary, shortForm);
        if (result == 0) {
            result = CreateExclusively(temporary, data, size, replacesFile ? &old : nullptr,
                                       path.c_str(), durability);
        }
        // A file system that takes shorter names than NAME_MAX.
        if (result == -ENAMETOOLONG && !shortForm) {
            shortForm = true;
            result = -EEXIST;
        }
    }
    if (result < 0) {
        return result;
    }
    // Both ways of putting the new file in place change the directory entry itself: a symlink
    // at `path` is replaced, never followed, and a reader sees either the old file or the whole
    // new one.
    result =
        found ? SwapInPlace(temporary, path.c_str()) : RenameToFreeName(temporary, path.c_str());
    if (result == kRenameInstead && rename(temporary, path.c_str()) < 0) {
        result = -errno;
        unlink(temporary);
    }
    if (result < 0) {
        return result;
    }
    if (how != nullptr) {
        how->otherLinksKeepOld = replacesFile && old.st_nlink > 1;
    }
    // The new file is in place either way; a failure here says the disk may not keep it.
    return durability == Durability::DataAndName ? SyncFolder(path) : 0;
}

int WriteSnapshotFile(const std::string& path, const void* data, std::size_t size,
                      SnapshotWrite* how, Durability durability) {
    SnapshotWrite ignored;
    SnapshotWrite* out = how != nullptr ? how : &ignored;
    const int result = ReplaceFileAtomically(path, data, size, out, durability);
    if (result != -EACCES && result != -EPERM) {
        return result;
    }
    // The folder will not take a new file, or not let the old name go. Only a regular file is
    // opened, never a device; and should one be put there between the look and the opening,
    // O_NOFOLLOW keeps a symlink from being written through, O_NONBLOCK a FIFO from holding the
    // program up, and the second look has it left alone.
    struct stat st {};
    if (lstat(path.c_str(), &st) < 0 || !S_ISREG(st.st_mode)) {
        return result;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return result;
    }
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return result;
    }
    out->inPlace = true;
    // A sticky folder lets only the file's owner (or the folder's) replace or remove it.
    out->stickyFolder = result == -EPERM && FolderIsSticky(path);
    // Writing first and cutting after leaves a reader a shorter time with an empty file than
    // cutting first would.
    int written = WriteAll(fd, data, size);
    if (written == 0 && ftruncate(fd, static_cast<off_t>(size)) < 0) {
        written = -errno;
    }
    if (written == 0 && durability == Durability::DataAndName && fdatasync(fd) < 0) {
        written = -errno;
    }
    if (close(fd) < 0 && written == 0) {
        written = -errno;
    }
    return written;
}

std::string InPlaceNotice(const SnapshotWrite& how) {
    const char* tail =
        ", so the snapshot is written in place and readers may see it half-written; ";
    if (how.stickyFolder) {
        return std::string("the folder's sticky bit lets only the file's owner replace it") + tail +
               "give the file to the program's user, or remove it, to fix this";
    }
    return std::string("the folder does not let the program create files") + tail +
           "let the program write the folder to fix this";
}

int CheckSnapshotTarget(const std::string& path, std::string* reason) {
    const auto fail = [reason](int error, const std::string& text) {
        if (reason != nullptr) {
            *reason = text;
        }
        return -error;
    };
    if (reason != nullptr) {
        reason->clear();
    }
    if (path.empty()) {
        return fail(ENOENT, "no file name given");
    }
    if (path.back() == '/') {
        return fail(EISDIR, "names a folder, not a file");
    }
    const SplitPath split = SplitSnapshotPath(path);
    struct stat folder {};
    if (stat(split.folder.c_str(), &folder) < 0) {
        const int error = errno;
        if (error == ENOENT) {
            return fail(error, "folder " + split.folder + " does not exist");
        }
        if (error == ENOTDIR) {
            return fail(error, "a part of " + split.folder + " is not a folder");
        }
        return fail(error, "cannot reach folder " + split.folder + ": " + std::strerror(error));
    }
    if (!S_ISDIR(folder.st_mode)) {
        return fail(ENOTDIR, split.folder + " is not a folder");
    }
    if (const char* kernel = KernelFileSystem(split.folder)) {
        return fail(EOPNOTSUPP, "folder " + split.folder + " is in the kernel's " + kernel +
                                    " file system, where no snapshot can be kept");
    }
    const long nameMax = pathconf(split.folder.c_str(), _PC_NAME_MAX);
    if (nameMax > 0 && split.name.size() > static_cast<std::size_t>(nameMax)) {
        return fail(ENAMETOOLONG, "the file name is " + std::to_string(split.name.size()) +
                                      " bytes long; folder " + split.folder + " takes at most " +
                                      std::to_string(nameMax));
    }
    struct stat file {};
    const bool exists = lstat(path.c_str(), &file) == 0;
    if (!exists && errno != ENOENT) {
        const int error = errno;
        if (error == ENAMETOOLONG) {
            return fail(error, "the path is longer than the system takes");
        }
        return fail(error, "cannot reach folder " + split.folder + ": " + std::strerror(error));
    }
    if (exists && S_ISDIR(file.st_mode)) {
        return fail(EISDIR, "is a folder, not a file");
    }
    if (exists && KindError(file.st_mode) != 0) {
        return fail(EEXIST, std::string("is ") + KindName(file.st_mode) + ", not a file");
    }

    int error = faccessat(AT_FDCWD, split.folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    std::string text;
    if (error != 0) {
        text = "cannot create files in folder " + split.folder + ": " + std::strerror(error);
    } else if (exists && (folder.st_mode & S_ISVTX) != 0 && geteuid() != 0 &&
               file.st_uid != geteuid() && folder.st_uid != geteuid()) {
        // Only the file's or the folder's owner may replace a file in a sticky folder.
        error = EPERM;
        text = "folder " + split.folder +
               " has the sticky bit and the file belongs to another user, so it cannot be "
               "replaced";
    }
    if (error == 0) {
        return 0;
    }
    // The in-place case: the file itself can take the snapshot.
    if (exists && S_ISREG(file.st_mode) &&
        faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) {
        return 0;
    }
    return fail(error, text);
}

int RemoveStaleTemporaryFiles(const std::string& path) {
    const SplitPath split = SplitSnapshotPath(path);
    if (split.name.empty()) {
        return -EISDIR;
    }
    const std::string longPrefix = TemporaryPrefix(split.name);
    const std::string shortPrefix = ShortPrefix(split.name);
    const auto isOurs = [](const char* name, const std::string& prefix) {
        return std::strncmp(name, prefix.c_str(), prefix.size()) == 0 &&
               IsOurSuffix(name + prefix.size());
    };
    DIR* dir = opendir(split.folder.c_str());
    if (dir == nullptr) {
        return -errno;
    }
    const int dirFd = dirfd(dir);
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        if (!isOurs(entry->d_name, longPrefix) && !isOurs(entry->d_name, shortPrefix)) {
            continue;
        }
        struct stat st {};
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (unlinkat(dirFd, entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    // The removals go to the disk at once: where a flushed temporary file keeps its name across
    // a power cut (btrfs logs it with its data), cuts in a row would otherwise pile them up.
    if (removed > 0) {
        fsync(dirFd);
    }
    closedir(dir);
    return removed;
}
