// The snapshot writer against what is already at the path: the mode, owner and links of the
// file it replaces, a folder it may not write, long names, and the start-up check.
#include "graphics.h"
#include "jpegimage.h"
#include "snapshotfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "scratchfolder.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr gid_t kSharedGroup = 4242; // a group nobody is put in for one test
constexpr char kNeedsRoot[] = "needs root, to set owners and to become another user";

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// What a write in another process came to.
struct Outcome {
    bool ran = false; // false: the child could not become nobody
    int result = 0;
    SnapshotWrite how;
    char reason[512] = {};
};

// Runs `work` in a child process that has become nobody:nogroup, member of `groups` too:
// permissions do not bind root, so that is how a test meets them.
Outcome AsNobody(const std::function<int(SnapshotWrite*, std::string*)>& work,
                 const std::vector<gid_t>& groups = {}) {
    int channel[2];
    if (pipe(channel) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Outcome outcome;
        if (setgroups(groups.size(), groups.data()) == 0 && setgid(kNogroup) == 0 &&
            setuid(kNobody) == 0) {
            std::string reason;
            outcome.ran = true;
            outcome.result = work(&outcome.how, &reason);
            reason.copy(outcome.reason, sizeof outcome.reason - 1);
        }
        const bool sent = write(channel[1], &outcome, sizeof outcome) == sizeof outcome;
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    Outcome outcome;
    if (child < 0 || read(channel[0], &outcome, sizeof outcome) != sizeof outcome) {
        outcome.ran = false;
    }
    close(channel[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return outcome;
}

std::function<int(SnapshotWrite*, std::string*)> Writing(const std::string& path,
                                                         const std::string& text) {
    return [path, text](SnapshotWrite* how, std::string*) {
        return WriteSnapshotFile(path, text.data(), text.size(), how);
    };
}

class SnapshotWriteTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        top_ = scratch_.Path();
        // The folder of the snapshot, inside one that everybody may pass through.
        ASSERT_EQ(chmod(top_.c_str(), 0755), 0);
        folder_ = top_ + "/snap";
        fs::create_directory(folder_);
        path_ = folder_ + "/webcam.jpg";
    }
    // The scratch folder goes with everything in it once its owner may enter the snapshot's.
    void TearDown() override { chmod(folder_.c_str(), 0700); }

    // The names in the snapshot's folder.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.insert(entry.path().filename());
        }
        return names;
    }

    int Write(const std::string& text, SnapshotWrite* how = nullptr) {
        return WriteSnapshotFile(path_, text.data(), text.size(), how);
    }

    ScratchFolder scratch_;
    std::string top_;
    std::string folder_;
    std::string path_;
};

// The replaced file's permission bits pass to the new file whatever the umask; set-id bits do
// not (a write by another user drops them too).
TEST_F(SnapshotWriteTest, NewFileTakesTheModeOfTheFileItReplaces) {
    for (const mode_t mode : {0600, 0640, 0666, 0604, 0444, 04755}) {
        WriteText(path_, "old");
        ASSERT_EQ(chmod(path_.c_str(), mode), 0);
        const mode_t previous = umask(077);
        const int result = Write("new");
        umask(previous);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(ReadText(path_), "new");
        EXPECT_EQ(Stat(path_).st_mode & 07777, mode & 0777) << std::oct << mode;
    }
    EXPECT_EQ(Names(), std::set<std::string>{"webcam.jpg"});
}

TEST_F(SnapshotWriteTest, RootGivesTheNewFileTheOwnerAndGroupOfTheOld) {
    if (geteuid() != 0) {
        GTEST_SKIP() << kNeedsRoot;
    }
    WriteText(path_, "old");
    ASSERT_EQ(chown(path_.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    ASSERT_EQ(Write("new"), 0);
    const struct stat st = Stat(path_);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNogroup);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadText(path_), "new");
}

// An owner the process may not give is not a failure: the new file is the process's, with the
// old mode, and with the old group when the process belongs to it.
TEST_F(SnapshotWriteTest, WithoutRightsTheNewFileKeepsWhatItMay) {
    if (geteuid() != 0) {
        GTEST_SKIP() << kNeedsRoot;
    }
    ASSERT_EQ(chown(folder_.c_str(), kNobody, kNogroup), 0);
    struct Case {
        gid_t group;
        std::vector<gid_t> member;
        gid_t expectedGroup;
    };
    for (const Case& c :
         {Case{0, {}, kNogroup}, Case{kSharedGroup, {kSharedGroup}, kSharedGroup}}) {
        WriteText(path_, "old");
        ASSERT_EQ(chown(path_.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(path_.c_str(), 0664), 0);
        const Outcome outcome = AsNobody(Writing(path_, "new"), c.member);
        ASSERT_TRUE(outcome.ran) << "cannot become nobody";
        EXPECT_EQ(outcome.result, 0);
        EXPECT_FALSE(outcome.how.inPlace);
        const struct stat st = Stat(path_);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, c.expectedGroup) << "old group " << c.group;
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        EXPECT_EQ(ReadText(path_), "new");
        EXPECT_EQ(Names(), std::set<std::string>{"webcam.jpg"});
    }
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// A POSIX access ACL as setfacl writes it: the owner may read and write, `reader` and the group
// may read, others nothing (mode 0640).
std::string AclReadableBy(uid_t reader) {
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const std::uint32_t none = static_cast<std::uint32_t>(ACL_UNDEFINED_ID);
    const Entry entries[] = {{ACL_USER_OBJ, 6, none},
                             {ACL_USER, 4, reader},
                             {ACL_GROUP_OBJ, 4, none},
                             {ACL_MASK, 4, none},
                             {ACL_OTHER, 0, none}};
    const std::uint32_t version = POSIX_ACL_XATTR_VERSION; // little-endian hosts only
    std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
    for (const Entry& e : entries) {
        const posix_acl_xattr_entry entry{e.tag, e.perm, e.id};
        acl.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    }
    return acl;
}

std::string AccessAclOf(const std::string& path) {
    char value[1024];
    const ssize_t size = lgetxattr(path.c_str(), kAccessAcl, value, sizeof value);
    return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

// "setfacl -m u:www-data:r webcam.jpg" lets a web server read the snapshot: every new snapshot
// must let it too.
TEST_F(SnapshotWriteTest, NewFileTakesTheAccessAclOfTheFileItReplaces) {
    WriteText(path_, "old");
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    const std::string acl = AclReadableBy(kNobody);
    if (lsetxattr(path_.c_str(), kAccessAcl, acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "no POSIX ACLs in " << top_ << ": " << std::strerror(errno);
    }
    const std::string set = AccessAclOf(path_);
    ASSERT_FALSE(set.empty());
    for (const std::string text : {"new", "newer"}) {
        const ino_t oldInode = Stat(path_).st_ino;
        ASSERT_EQ(Write(text), 0);
        EXPECT_NE(Stat(path_).st_ino, oldInode) << "a new file, not the old one written";
        EXPECT_EQ(ReadText(path_), text);
        EXPECT_EQ(AccessAclOf(path_), set) << text;
        EXPECT_EQ(Stat(path_).st_mode & 07777, 0640u);
    }
    EXPECT_EQ(Names(), std::set<std::string>{"webcam.jpg"});
    if (geteuid() != 0) {
        GTEST_SKIP() << "reading as the user the ACL names " << kNeedsRoot;
    }
    const Outcome read = AsNobody([this](SnapshotWrite*, std::string*) {
        const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        return fd < 0 ? -errno : close(fd);
    });
    ASSERT_TRUE(read.ran) << "cannot become nobody";
    EXPECT_EQ(read.result, 0) << std::strerror(-read.result);
}

// Another name for the snapshot file keeps the old picture; the writer says so.
TEST_F(SnapshotWriteTest, HardLinkKeepsTheOldPictureAndIsReported) {
    WriteText(path_, "old");
    const std::string other = folder_ + "/other-name.jpg";
    fs::create_hard_link(path_, other);
    SnapshotWrite how;
    ASSERT_EQ(Write("new", &how), 0);
    EXPECT_TRUE(how.otherLinksKeepOld);
    EXPECT_FALSE(how.inPlace);
    EXPECT_EQ(ReadText(path_), "new");
    EXPECT_EQ(ReadText(other), "old");
    // Now the snapshot's file has one name only.
    ASSERT_EQ(Write("newer", &how), 0);
    EXPECT_FALSE(how.otherLinksKeepOld);
    EXPECT_EQ(ReadText(path_), "newer");
    EXPECT_EQ(ReadText(other), "old");
}

// A folder the writer may not change, as a web server's root owned by root.
struct InPlaceCase {
    const char* name;
    mode_t folderMode;
    std::function<void(const std::string& path)> prepare;
    int result;
    bool inPlace;
    const char* content; // of the path afterwards
};

void PrintTo(const InPlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class InPlaceTest : public SnapshotWriteTest, public testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlaceTest, WritesInPlaceOnlyAWritableFile) {
    if (geteuid() != 0) {
        GTEST_SKIP() << kNeedsRoot;
    }
    const InPlaceCase& c = GetParam();
    c.prepare(path_);
    const std::set<std::string> before = Names();
    struct stat old {};
    const bool existed = lstat(path_.c_str(), &old) == 0;
    ASSERT_EQ(chmod(folder_.c_str(), c.folderMode), 0);

    const Outcome outcome = AsNobody(Writing(path_, "new picture"));
    ASSERT_TRUE(outcome.ran) << "cannot become nobody";
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.how.inPlace, c.inPlace);
    // In a sticky folder it is the sticky bit, not the folder's permissions, that keeps
    // another's file from being replaced.
    EXPECT_EQ(outcome.how.stickyFolder, c.inPlace && (c.folderMode & S_ISVTX) != 0);
    EXPECT_FALSE(outcome.how.otherLinksKeepOld);
    EXPECT_EQ(ReadText(path_), c.content);
    EXPECT_EQ(Names(), before);
    if (existed) {
        const struct stat now = Stat(path_);
        EXPECT_EQ(now.st_ino, old.st_ino);
        EXPECT_EQ(now.st_uid, old.st_uid);
        EXPECT_EQ(now.st_mode, old.st_mode);
    }
}

void RootFile(const std::string& path, mode_t mode) {
    WriteText(path, "old snapshot, longer than the new one");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

INSTANTIATE_TEST_SUITE_P(
    UnwritableFolder, InPlaceTest,
    testing::Values(
        InPlaceCase{"WritableFile", 0755, [](const std::string& p) { RootFile(p, 0666); }, 0, true,
                    "new picture"},
        InPlaceCase{"ReadOnlyFile", 0755, [](const std::string& p) { RootFile(p, 0644); }, -EACCES,
                    false, "old snapshot, longer than the new one"},
        InPlaceCase{"NoFile", 0755, [](const std::string&) {}, -EACCES, false, ""},
        // Never written through, even where the target could be written.
        InPlaceCase{"SymlinkToWritableFile", 0755,
                    [](const std::string& p) {
                        RootFile(p + ".target", 0666);
                        fs::create_symlink(p + ".target", p);
                    },
                    -EACCES, false, "old snapshot, longer than the new one"},
        // Everybody may add files, but only the owner may replace root's file.
        InPlaceCase{"StickyFolderOthersFile", 01777,
                    [](const std::string& p) { RootFile(p, 0666); }, 0, true, "new picture"},
        InPlaceCase{"StickyFolderOthersReadOnlyFile", 01777,
                    [](const std::string& p) { RootFile(p, 0644); }, -EPERM, false,
                    "old snapshot, longer than the new one"}),
    [](const auto& info) { return std::string(info.param.name); });

// The notice names what kept the file from being replaced, and the fix that goes with it.
TEST(InPlaceNoticeTest, NamesTheCause) {
    SnapshotWrite how;
    how.inPlace = true;
    const std::string folder = InPlaceNotice(how);
    how.stickyFolder = true;
    const std::string sticky = InPlaceNotice(how);
    EXPECT_EQ(folder, "the folder does not let the program create files, so the snapshot is "
                      "written in place and readers may see it half-written; let the program "
                      "write the folder to fix this");
    EXPECT_NE(sticky.find("sticky bit"), std::string::npos) << sticky;
    EXPECT_EQ(sticky.find("create files"), std::string::npos) << sticky;
    EXPECT_NE(sticky.find("written in place"), std::string::npos) << sticky;
}

// In place, every name of the file shows the new picture: there is only one file.
TEST_F(SnapshotWriteTest, InPlaceReachesEveryHardLink) {
    if (geteuid() != 0) {
        GTEST_SKIP() << kNeedsRoot;
    }
    RootFile(path_, 0666);
    const std::string other = folder_ + "/other-name.jpg";
    fs::create_hard_link(path_, other);
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    const Outcome outcome = AsNobody(Writing(path_, "new picture"));
    ASSERT_TRUE(outcome.ran) << "cannot become nobody";
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.how.inPlace);
    EXPECT_FALSE(outcome.how.otherLinksKeepOld);
    EXPECT_EQ(ReadText(other), "new picture");
}

TEST_F(SnapshotWriteTest, AtomicReplaceNeverWritesInPlace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << kNeedsRoot;
    }
    RootFile(path_, 0666);
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    const Outcome outcome = AsNobody([this](SnapshotWrite* how, std::string*) {
        return ReplaceFileAtomically(path_, "new", 3, how);
    });
    ASSERT_TRUE(outcome.ran) << "cannot become nobody";
    EXPECT_EQ(outcome.result, -EACCES);
    EXPECT_FALSE(outcome.how.inPlace);
    EXPECT_EQ(ReadText(path_), "old snapshot, longer than the new one");
}

// The JPEG object's save passes on how the snapshot was written.
TEST_F(SnapshotWriteTest, SaveToFileTellsHow) {
    TBitmap bitmap;
    bitmap.SetWidth(16);
    bitmap.SetHeight(16);
    bitmap.SetPixelFormat(pf32bit);
    TJPEGImage jpeg;
    ASSERT_EQ(jpeg.Assign(bitmap), 0);
    WriteText(path_, "old");
    fs::create_hard_link(path_, folder_ + "/other-name.jpg");
    SnapshotWrite how;
    ASSERT_EQ(jpeg.SaveToFile(path_, &how), 0);
    EXPECT_TRUE(how.otherLinksKeepOld);
    if (geteuid() != 0) {
        GTEST_SKIP() << kNeedsRoot;
    }
    ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
    const Outcome outcome = AsNobody(
        [&jpeg, this](SnapshotWrite* how, std::string*) { return jpeg.SaveToFile(path_, how); });
    ASSERT_TRUE(outcome.ran) << "cannot become nobody";
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.how.inPlace);
}

// Names up to NAME_MAX bytes, around the length where the temporary name must be shortened.
class LongNameTest : public SnapshotWriteTest, public testing::WithParamInterface<std::size_t> {};

TEST_P(LongNameTest, IsWrittenAndLeavesNothingBehind) {
    const std::string name(GetParam(), 'n');
    const std::string path = folder_ + "/" + name;
    const fs::path temporary = TemporaryFilePath(path);
    ASSERT_FALSE(temporary.empty());
    EXPECT_EQ(temporary.parent_path(), fs::path(folder_));
    EXPECT_LE(temporary.filename().string().size(), std::size_t{NAME_MAX});
    EXPECT_EQ(temporary.filename().string()[0], '.');

    // A new file, then one replacing it.
    for (const std::string text : {"first", "second"}) {
        ASSERT_EQ(WriteSnapshotFile(path, text.data(), text.size(), nullptr), 0) << text;
        EXPECT_EQ(ReadText(path), text);
        EXPECT_EQ(Names(), std::set<std::string>{name});
    }
    // A leftover of an interrupted write is recognised as ours.
    ASSERT_EQ(CreateFileExclusively(temporary, "half", 4), 0);
    EXPECT_EQ(RemoveStaleTemporaryFiles(path), 1);
    EXPECT_EQ(Names(), std::set<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongNameTest,
                         testing::Values(std::size_t{200}, std::size_t{239}, std::size_t{240},
                                         std::size_t{241}, std::size_t{254},
                                         std::size_t{NAME_MAX}));

// The short form names a hash of the snapshot's name: files of another snapshot, or named
// slightly otherwise, are left alone.
TEST_F(SnapshotWriteTest, StaleCleanupOfShortNamesRemovesOnlyOurs) {
    const std::string name(250, 'a');
    const std::string path = folder_ + "/" + name;
    const std::string ours = fs::path(TemporaryFilePath(path)).filename();
    const std::string others =
        fs::path(TemporaryFilePath(folder_ + "/" + std::string(250, 'b'))).filename();
    ASSERT_EQ(ours.size(), others.size());
    ASSERT_NE(ours.substr(0, ours.size() - 6), others.substr(0, others.size() - 6));
    const std::string stem = ours.substr(0, ours.size() - 6); // ".vistrel-<hash>-"
    WriteText(folder_ + "/" + ours, "half");
    WriteText(path, "snapshot");
    const std::vector<std::string> kept = {
        others,                                      // another snapshot's
        stem + "abc12",                              // suffix too short
        stem + "abc1234",                            // too long
        stem + "abc_12",                             // not ours
        stem.substr(1) + "abc123",                   // not hidden
        stem.substr(0, stem.size() - 2) + "-abc123", // hash cut short
        stem + "lnk123",                             // symlink, below
        stem + "dir123",                             // folder, below
    };
    for (std::size_t i = 0; i + 2 < kept.size(); ++i) {
        WriteText(folder_ + "/" + kept[i], "keep");
    }
    WriteText(folder_ + "/precious", "keep");
    fs::create_symlink(folder_ + "/precious", folder_ + "/" + kept[kept.size() - 2]);
    fs::create_directory(folder_ + "/" + kept.back());

    EXPECT_EQ(RemoveStaleTemporaryFiles(path), 1);
    EXPECT_FALSE(fs::exists(folder_ + "/" + ours));
    EXPECT_EQ(ReadText(path), "snapshot");
    EXPECT_EQ(ReadText(folder_ + "/precious"), "keep");
    for (const std::string& keep : kept) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder_ + "/" + keep))) << keep;
    }
}

// The start-up check, for what the process itself may do; it creates and changes nothing.
struct TargetCase {
    const char* name;
    std::function<void(const std::string& folder)> prepare;
    std::string path; // inside the folder
    int result;
    const char* reasonHas; // a part of the reason
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckTargetTest : public SnapshotWriteTest, public testing::WithParamInterface<TargetCase> {};

TEST_P(CheckTargetTest, TellsWhetherAndWhyNot) {
    const TargetCase& c = GetParam();
    c.prepare(folder_);
    const std::set<std::string> before = Names();
    std::string reason = "stale";
    EXPECT_EQ(CheckSnapshotTarget(folder_ + "/" + c.path, &reason), c.result);
    EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    EXPECT_EQ(Names(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CheckTargetTest,
    testing::Values(
        TargetCase{"NoFileYet", [](const std::string&) {}, "webcam.jpg", 0, ""},
        TargetCase{"ExistingFile", [](const std::string& f) { WriteText(f + "/webcam.jpg", "x"); },
                   "webcam.jpg", 0, ""},
        TargetCase{"NameOfNameMaxBytes", [](const std::string&) {}, std::string(NAME_MAX, 'n'), 0,
                   ""},
        TargetCase{"FolderMissing", [](const std::string&) {}, "missing/webcam.jpg", -ENOENT,
                   "does not exist"},
        TargetCase{"FolderIsAFile", [](const std::string& f) { WriteText(f + "/snap", "x"); },
                   "snap/webcam.jpg", -ENOTDIR, "is not a folder"},
        TargetCase{"PathIsAFolder",
                   [](const std::string& f) { fs::create_directory(f + "/webcam.jpg"); },
                   "webcam.jpg", -EISDIR, "folder"},
        TargetCase{"PathEndsInSlash", [](const std::string&) {}, "webcam.jpg/", -EISDIR, "folder"},
        TargetCase{"NameTooLong", [](const std::string&) {}, std::string(NAME_MAX + 1, 'n'),
                   -ENAMETOOLONG, "256 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnapshotWriteTest, CheckWithoutAPathSaysSo) {
    std::string reason;
    EXPECT_EQ(CheckSnapshotTarget("", &reason), -ENOENT);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(CheckSnapshotTarget(path_, nullptr), 0);
}

// Only a file or a symlink is ever replaced at the snapshot path: a device, FIFO or socket is
// refused by the start-up check, and left as it is by every write. A symlink to one is replaced
// like any symlink, and what it points at is left alone.
struct SpecialCase {
    const char* name;
    int (*make)(const std::string& path); // 0, or the errno that keeps the test from making it
    int result;
    const char* reasonHas;
};

void PrintTo(const SpecialCase& c, std::ostream* os) {
    *os << c.name;
}

int MakeFifo(const std::string& path) {
    return mkfifo(path.c_str(), 0666) == 0 ? 0 : errno;
}

int MakeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return ENAMETOOLONG;
    }
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int result =
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    close(fd);
    return result;
}

// A device node like /dev/null: making one needs root.
int MakeDevice(const std::string& path) {
    struct stat null {};
    if (stat("/dev/null", &null) != 0) {
        return errno;
    }
    return mknod(path.c_str(), S_IFCHR | 0666, null.st_rdev) == 0 ? 0 : errno;
}

int MakeSymlinkToFifo(const std::string& path) {
    const int made = MakeFifo(path + ".fifo");
    return made != 0 ? made : symlink((path + ".fifo").c_str(), path.c_str()) == 0 ? 0 : errno;
}

class SpecialFileTest : public SnapshotWriteTest,
                        public testing::WithParamInterface<SpecialCase> {};

TEST_P(SpecialFileTest, IsLeftAlone) {
    const SpecialCase& c = GetParam();
    if (const int made = c.make(path_); made != 0) {
        GTEST_SKIP() << "cannot make " << c.name << ": " << std::strerror(made);
    }
    const std::set<std::string> before = Names();
    const struct stat old = Stat(path_);

    std::string reason = "stale";
    EXPECT_EQ(CheckSnapshotTarget(path_, &reason), c.result);
    EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << reason;
    if (c.result == 0) {
        SnapshotWrite how;
        EXPECT_EQ(Write("new", &how), 0);
        EXPECT_FALSE(how.inPlace);
        EXPECT_EQ(ReadText(path_), "new");
        EXPECT_TRUE(S_ISFIFO(Stat(path_ + ".fifo").st_mode));
        return;
    }
    for (int round = 0; round < 2; ++round) {
        SnapshotWrite how;
        EXPECT_EQ(Write("new", &how), c.result);
        EXPECT_FALSE(how.inPlace);
        EXPECT_EQ(ReplaceFileAtomically(path_, "new", 3), c.result);
    }
    const struct stat now = Stat(path_);
    EXPECT_EQ(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_mode, old.st_mode);
    EXPECT_EQ(now.st_rdev, old.st_rdev);
    EXPECT_EQ(Names(), before);
}

INSTANTIATE_TEST_SUITE_P(
    AtThePath, SpecialFileTest,
    testing::Values(SpecialCase{"Fifo", MakeFifo, -EEXIST, "is a FIFO (named pipe), not a file"},
                    SpecialCase{"Socket", MakeSocket, -EEXIST, "is a socket, not a file"},
                    SpecialCase{"CharacterDevice", MakeDevice, -EEXIST,
                                "is a character device, not a file"},
                    SpecialCase{"SymlinkToFifo", MakeSymlinkToFifo, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The kernel's own file systems hold no snapshot: refused at start with a plain reason, not
// with what creating a file there happens to fail with.
TEST(CheckKernelFileSystemTest, IsRefusedAtStart) {
    struct Case {
        const char* path;
        const char* reasonHas;
    };
    int checked = 0;
    for (const Case& c : {Case{"/proc/self/comm", "folder /proc/self is in the kernel's proc"},
                          Case{"/proc/webcam.jpg", "folder /proc is in the kernel's proc"},
                          Case{"/sys/kernel/webcam.jpg", "the kernel's sysfs"}}) {
        const std::string folder = fs::path(c.path).parent_path();
        if (!fs::exists(folder)) {
            continue; // sysfs is not mounted in every container
        }
        std::string reason;
        EXPECT_EQ(CheckSnapshotTarget(c.path, &reason), -EOPNOTSUPP) << c.path;
        EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << c.path << ": " << reason;
        ++checked;
    }
    if (checked == 0) {
        GTEST_SKIP() << "neither /proc nor /sys is mounted here";
    }
}

// The same check by a process that may not write the folder.
TEST_F(SnapshotWriteTest, CheckAsAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << kNeedsRoot;
    }
    struct Case {
        const char* name;
        mode_t folderMode;
        mode_t fileMode; // 0: no file
        int result;
        const char* reasonHas;
    };
    for (const Case& c : {
             Case{"unwritable folder, no file", 0755, 0, -EACCES, "cannot create files in"},
             Case{"unwritable folder, read-only file", 0755, 0644, -EACCES, "Permission denied"},
             Case{"unwritable folder, writable file", 0755, 0666, 0, ""},
             Case{"folder closed to others", 0700, 0666, -EACCES, "cannot reach folder"},
             Case{"sticky folder, another's writable file", 01777, 0666, 0, ""},
             Case{"sticky folder, another's read-only file", 01777, 0644, -EPERM, "sticky"},
             Case{"sticky folder, no file", 01777, 0, 0, ""},
         }) {
        fs::remove(path_);
        if (c.fileMode != 0) {
            RootFile(path_, c.fileMode);
        }
        ASSERT_EQ(chmod(folder_.c_str(), c.folderMode), 0);
        const std::set<std::string> before = Names();
        const Outcome outcome = AsNobody([this](SnapshotWrite*, std::string* reason) {
            return CheckSnapshotTarget(path_, reason);
        });
        ASSERT_TRUE(outcome.ran) << "cannot become nobody";
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_NE(std::string(outcome.reason).find(c.reasonHas), std::string::npos)
            << c.name << ": " << outcome.reason;
        EXPECT_EQ(Names(), before) << c.name;
        // What the check promises, the writer does.
        if (c.result == 0) {
            EXPECT_EQ(AsNobody(Writing(path_, "new")).result, 0) << c.name;
        }
    }
}

TEST_F(SnapshotWriteTest, CheckOnAReadOnlyFileSystem) {
    if (geteuid() != 0) {
        GTEST_SKIP() << kNeedsRoot;
    }
    if (mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    WriteText(path_, "old");
    const bool remounted =
        mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    std::string withFile;
    std::string withoutFile;
    const int resultWithFile = CheckSnapshotTarget(path_, &withFile);
    const int resultWithoutFile = CheckSnapshotTarget(folder_ + "/other.jpg", &withoutFile);
    const int written = Write("new");
    umount2(folder_.c_str(), MNT_DETACH);
    ASSERT_TRUE(remounted);
    EXPECT_EQ(resultWithFile, -EROFS);
    EXPECT_EQ(resultWithoutFile, -EROFS);
    EXPECT_NE(withFile.find("Read-only file system"), std::string::npos) << withFile;
    EXPECT_EQ(written, -EROFS);
}

} // namespace
