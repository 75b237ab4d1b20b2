#include "snapshotfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Temporary files are named ".<snapshot name>.vistrel-XXXXXX": hidden, next to the snapshot
// (so the rename stays within one file system), and easy to recognise after a crash.
constexpr char kTemporaryMark[] = ".vistrel-";
constexpr int kSuffixLength = 6;
constexpr char kSuffixAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kAlphabetSize = sizeof kSuffixAlphabet - 1;

struct SplitPath {
    std::string folder; // "." for a bare name
    std::string name;
};

SplitPath Split(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string TemporaryPrefix(const std::string& name) {
    return "." + name + kTemporaryMark;
}

std::uint64_t RandomBits() {
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
        return bits;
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
        if (length == kSuffixLength || !inAlphabet)
            return false;
    }
    return length == kSuffixLength;
}

int WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (written == 0)
            return -EIO;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

} // namespace

std::string MapDrivePath(const std::string& path) {
    if (path.size() < 2 || path[1] != ':' || (path[0] != 'c' && path[0] != 'C'))
        return path;
    std::string mapped;
    for (std::size_t i = 2; i < path.size(); ++i) {
        const char c = path[i] == '\\' ? '/' : path[i];
        // The drive's root is the start folder: drop leading and doubled separators.
        if (c == '/' && (mapped.empty() || mapped.back() == '/'))
            continue;
        mapped += c;
    }
    return mapped;
}

namespace {

// Writes a fresh temporary name for `path` into `out` (PATH_MAX bytes). Builds it in place, so
// the per-frame write allocates nothing. 0, or -ENAMETOOLONG.
int MakeTemporaryPath(const std::string& path, char* out) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t markLength = sizeof kTemporaryMark - 1;
    const std::size_t length = path.size() + 1 + markLength + kSuffixLength;
    if (length >= PATH_MAX)
        return -ENAMETOOLONG;
    char* p = out;
    p = std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(nameStart), p);
    *p++ = '.';
    p = std::copy(path.begin() + static_cast<std::ptrdiff_t>(nameStart), path.end(), p);
    p = std::copy(kTemporaryMark, kTemporaryMark + markLength, p);
    std::uint64_t bits = RandomBits();
    for (int i = 0; i < kSuffixLength; ++i) {
        *p++ = kSuffixAlphabet[bits % kAlphabetSize];
        bits /= kAlphabetSize;
    }
    *p = '\0';
    return 0;
}

int CreateExclusively(const char* path, const void* data, std::size_t size) {
    // O_EXCL: never open what is already there, be it a file or a symlink to anywhere.
    const int fd = open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return -errno;
    int result = WriteAll(fd, data, size);
    // No fsync: a killed process cannot lose what write() handed to the kernel, and the rename
    // that follows is what makes the file whole for readers. Flushing every frame would cost
    // more than the encode on a slow disk and wear flash cards for nothing.
    if (close(fd) < 0 && result == 0)
        result = -errno;
    if (result < 0)
        unlink(path);
    return result;
}

// Swaps the new file with the snapshot at `path` and removes the old one. A plain rename over
// a file makes ext4 push the new file's data to the disk at once (its guard against empty files
// after a power cut), which costs a millisecond or more per frame and writes every frame to
// the disk; swapping and unlinking lets the page cache absorb a short-lived snapshot.
// kRenameInstead when the file system cannot swap or the file has gone (nothing has changed
// then); 0; or a negative errno with the temporary file removed and `path` as it was.
constexpr int kRenameInstead = 1;

int SwapInPlace(const char* temporary, const char* path) {
    if (renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_EXCHANGE) < 0) {
        const int error = errno;
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOENT)
            return kRenameInstead;
        unlink(temporary);
        return -error;
    }
    // `temporary` now names the previous snapshot.
    if (unlink(temporary) == 0)
        return 0;
    // Not a file any more (a folder put there meanwhile): swap it back, drop ours.
    const int error = errno;
    renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_EXCHANGE);
    unlink(temporary);
    return -error;
}

} // namespace

std::string TemporaryFilePath(const std::string& path) {
    char temporary[PATH_MAX];
    if (MakeTemporaryPath(path, temporary) < 0)
        return {};
    return temporary;
}

int CreateFileExclusively(const std::string& path, const void* data, std::size_t size) {
    return CreateExclusively(path.c_str(), data, size);
}

int ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size) {
    if (path.empty() || path.back() == '/')
        return -EISDIR;
    char temporary[PATH_MAX];
    int result = -EEXIST;
    // A taken name (a leftover or another writer's file) only means drawing another one.
    for (int attempt = 0; attempt < 100 && result == -EEXIST; ++attempt) {
        result = MakeTemporaryPath(path, temporary);
        if (result == 0)
            result = CreateExclusively(temporary, data, size);
    }
    if (result < 0)
        return result;
    // Both ways of putting the new file in place change the directory entry itself: a symlink
    // at `path` is replaced, never followed, and a reader sees either the old file or the whole
    // new one.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        result = SwapInPlace(temporary, path.c_str());
        if (result != kRenameInstead)
            return result;
        result = 0;
    }
    if (rename(temporary, path.c_str()) < 0) {
        result = -errno;
        unlink(temporary);
    }
    return result;
}

int RemoveStaleTemporaryFiles(const std::string& path) {
    const SplitPath split = Split(path);
    if (split.name.empty())
        return -EISDIR;
    const std::string prefix = TemporaryPrefix(split.name);
    DIR* dir = opendir(split.folder.c_str());
    if (dir == nullptr)
        return -errno;
    const int dirFd = dirfd(dir);
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0 ||
            !IsOurSuffix(entry->d_name + prefix.size()))
            continue;
        struct stat st {};
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISREG(st.st_mode))
            continue;
        if (unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
    }
    closedir(dir);
    return removed;
}
