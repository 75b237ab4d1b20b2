// The lock that keeps a second program from writing a snapshot another one writes: its file's
// name, who holds it (also across processes, and after the holder is killed), and what it
// refuses to take at its path.
#include "snapshotfile.h"
#include "snapshotlock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scratchfolder.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs `work` in a child process as nobody:nogroup; its result, or INT_MIN when the child
// could not become nobody.
int AsNobody(const std::function<int()>& work) {
    int channel[2];
    if (pipe(channel) != 0) {
        return INT_MIN;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        int result = INT_MIN;
        if (setgroups(0, nullptr) == 0 && setgid(kNogroup) == 0 && setuid(kNobody) == 0) {
            result = work();
        }
        _exit(write(channel[1], &result, sizeof result) == sizeof result ? 0 : 1);
    }
    close(channel[1]);
    int result = INT_MIN;
    if (child < 0 || read(channel[0], &result, sizeof result) != sizeof result) {
        result = INT_MIN;
    }
    close(channel[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return result;
}

class SnapshotLockTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        ASSERT_EQ(chmod(scratch_.Path().c_str(), 0755), 0);
        path_ = scratch_.File("webcam.jpg");
        lockPath_ = scratch_.File(".webcam.jpg.vistrel-lock");
    }

    ScratchFolder scratch_;
    std::string path_;
    std::string lockPath_;
};

} // namespace

TEST(SnapshotLockName, IsHiddenBesideTheSnapshotAndNeverATemporaryName) {
    const std::string longest(NAME_MAX, 'n');
    const std::string justFits(NAME_MAX - 14, 'n');
    struct Case {
        std::string path;
        std::string lock;
    } const cases[] = {
        {"/var/lib/vistrel/webcam.jpg", "/var/lib/vistrel/.webcam.jpg.vistrel-lock"},
        {"webcam.jpg", "./.webcam.jpg.vistrel-lock"},
        {"/webcam.jpg", "/.webcam.jpg.vistrel-lock"},
        {"dir/" + justFits, "dir/." + justFits + ".vistrel-lock"},
        // Too long for the long form: the short one, a hash of the name.
        {"dir/" + longest, "dir/.vistrel-" + std::string(16, '?') + "-lock"},
        {"dir/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string lock = SnapshotLockPath(c.path);
        ASSERT_EQ(lock.size(), c.lock.size()) << c.path;
        for (std::size_t i = 0; i < lock.size(); ++i) {
            if (c.lock[i] != '?') {
                EXPECT_EQ(lock[i], c.lock[i]) << c.path << " at " << i << ": " << lock;
            }
        }
        const std::string temporary = TemporaryFilePath(c.path);
        if (!lock.empty()) {
            // The temporary files' suffix is six letters and digits, the lock's "-lock".
            EXPECT_NE(temporary.substr(0, temporary.size() - 6), lock.substr(0, lock.size() - 6))
                << c.path;
        }
    }
    // Two long names get two lock files.
    EXPECT_NE(SnapshotLockPath("dir/" + longest), SnapshotLockPath("dir/" + longest + "x"));
}

TEST_F(SnapshotLockTest, StaleTemporaryFilesGoAndTheLockFileStays) {
    SnapshotLock lock;
    ASSERT_EQ(LockSnapshotFile(path_, &lock), 0);
    const std::string longLock = scratch_.File(".vistrel-0123456789abcdef-lock");
    WriteText(longLock, "1\n");
    WriteText(TemporaryFilePath(path_), "stale");
    EXPECT_EQ(RemoveStaleTemporaryFiles(path_), 1);
    EXPECT_TRUE(fs::exists(lockPath_));
    EXPECT_TRUE(fs::exists(longLock));
}

TEST_F(SnapshotLockTest, OneHolderAtATimeWhoseLockGoesWithIt) {
    SnapshotLock first;
    pid_t holder = -1;
    ASSERT_EQ(LockSnapshotFile(path_, &first, &holder), 0);
    EXPECT_TRUE(first.Held());
    EXPECT_FALSE(first.OnSnapshot());
    EXPECT_EQ(holder, 0);
    EXPECT_EQ(ReadText(lockPath_), std::to_string(getpid()) + "\n");
    // Whatever the umask, others may read the pid.
    EXPECT_EQ(fs::status(lockPath_).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read |
                                                       fs::perms::others_read);

    // A second lock, even in this process, finds it taken and names the holder.
    SnapshotLock second;
    EXPECT_EQ(LockSnapshotFile(path_, &second, &holder), -EBUSY);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(holder, getpid());
    EXPECT_EQ(SnapshotLockRefusal(-EBUSY, holder, path_),
              "already written by another vistrel (pid " + std::to_string(getpid()) +
                  "); stop that one first");

    // Moved, it is still held; released, it is free.
    SnapshotLock moved = std::move(first);
    EXPECT_EQ(LockSnapshotFile(path_, &second, &holder), -EBUSY);
    moved = SnapshotLock();
    EXPECT_EQ(LockSnapshotFile(path_, &second, &holder), 0);
    EXPECT_TRUE(fs::exists(lockPath_)); // never removed: every writer locks the same file
}

TEST_F(SnapshotLockTest, AKilledHolderLeavesNoLockBehind) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        SnapshotLock lock;
        const char result = LockSnapshotFile(path_, &lock) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &result, 1);
        pause(); // until killed
        _exit(0);
    }
    close(ready[1]);
    char result = 0;
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    close(ready[0]);
    ASSERT_EQ(result, 'y');

    SnapshotLock lock;
    pid_t holder = 0;
    EXPECT_EQ(LockSnapshotFile(path_, &lock, &holder), -EBUSY);
    EXPECT_EQ(holder, child);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_EQ(LockSnapshotFile(path_, &lock, &holder), 0);
    EXPECT_EQ(holder, 0);
    EXPECT_EQ(ReadText(lockPath_), std::to_string(getpid()) + "\n");
}

TEST_F(SnapshotLockTest, AStalePidIsNotNamed) {
    // A pid no process has (above the kernel's largest), left by a holder that could not write
    // its own; and text that is no pid.
    for (const char* text : {"4194305\n", "not a pid", "12"}) {
        WriteText(lockPath_, text);
        const int fd = open(lockPath_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        SnapshotLock lock;
        pid_t holder = -1;
        EXPECT_EQ(LockSnapshotFile(path_, &lock, &holder), -EBUSY) << text;
        EXPECT_EQ(holder, 0) << text;
        close(fd);
    }
    EXPECT_EQ(SnapshotLockRefusal(-EBUSY, 0, path_),
              "already written by another vistrel; stop that one first");
}

TEST_F(SnapshotLockTest, AnythingButARegularFileAtTheLockPathIsLeftAlone) {
    const std::string target = scratch_.File("target");
    struct Case {
        const char* name;
        std::function<void()> make;
        int result;
        std::string refusal;
    } const cases[] = {
        {"symlink to a file",
         [&] { WriteText(target, "keep"), symlink(target.c_str(), lockPath_.c_str()); }, -ELOOP,
         "its lock file " + lockPath_ + " is a symbolic link; remove it"},
        {"dangling symlink", [&] { symlink(target.c_str(), lockPath_.c_str()); }, -ELOOP,
         "its lock file " + lockPath_ + " is a symbolic link; remove it"},
        {"FIFO", [&] { mkfifo(lockPath_.c_str(), 0666); }, -EEXIST,
         "its lock file " + lockPath_ + " is not a regular file; remove it"},
        {"folder", [&] { fs::create_directory(lockPath_); }, -EEXIST,
         "its lock file " + lockPath_ + " is not a regular file; remove it"},
        {"hard link to another file",
         [&] { WriteText(target, "keep"), link(target.c_str(), lockPath_.c_str()); }, -EMLINK,
         "its lock file " + lockPath_ + " has other hard links; remove it"},
    };
    for (const Case& c : cases) {
        c.make();
        const fs::file_status before = fs::symlink_status(lockPath_);
        SnapshotLock lock;
        EXPECT_EQ(LockSnapshotFile(path_, &lock), c.result) << c.name;
        EXPECT_FALSE(lock.Held()) << c.name;
        EXPECT_EQ(SnapshotLockRefusal(c.result, 0, path_), c.refusal) << c.name;
        EXPECT_EQ(fs::symlink_status(lockPath_).type(), before.type()) << c.name;
        if (fs::exists(fs::symlink_status(target))) {
            EXPECT_EQ(ReadText(target), "keep") << c.name;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.name; // none made
        }
        fs::remove(lockPath_);
        fs::remove(target);
    }
}

TEST_F(SnapshotLockTest, AnotherUsersLockFileIsLockedReadOnly) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to become another user";
    }
    SnapshotLock root;
    ASSERT_EQ(LockSnapshotFile(path_, &root), 0);
    root = SnapshotLock(); // left behind as a stopped root service leaves it
    const int result = AsNobody([&] {
        SnapshotLock first;
        SnapshotLock second;
        const int taken = LockSnapshotFile(path_, &first);
        pid_t holder = -1;
        const int refused = LockSnapshotFile(path_, &second, &holder);
        return taken == 0 && !first.OnSnapshot() && refused == -EBUSY ? 1 : 0;
    });
    EXPECT_EQ(result, 1);
}

TEST_F(SnapshotLockTest, InAFolderThatTakesNoLockFileTheSnapshotItselfIsLocked) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to become another user";
    }
    // The program may write the file but not the folder: it writes in place.
    WriteText(path_, "old");
    ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
    const int result = AsNobody([&] {
        SnapshotLock first;
        SnapshotLock second;
        pid_t holder = -1;
        if (LockSnapshotFile(path_, &first) != 0 || !first.OnSnapshot() ||
            LockSnapshotFile(path_, &second, &holder) != -EBUSY || holder != 0) {
            return 0;
        }
        // Without a file to write in place there is nothing to lock.
        SnapshotLock none;
        return LockSnapshotFile(scratch_.File("other.jpg"), &none) == -EACCES ? 1 : 0;
    });
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(fs::exists(lockPath_));
    EXPECT_EQ(ReadText(path_), "old");
}
