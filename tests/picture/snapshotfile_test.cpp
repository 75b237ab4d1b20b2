/*
 * Runs the functions of snapshotfile.h against real files in a scratch folder and checks what is
 * left on disk. The SnapshotFileTest fixture supplies the folder and a snapshot path, and the
 * parameterized suites derive from it to feed in tables of cases. A typical test prepares the
 * folder, writes through Replace, then compares the result code (0 or a negative errno), the
 * content at the path, and the list of leftover temporary files, which must be empty. Some tests
 * change process-wide or mounted state, such as the umask, folder modes or a tmpfs, and put it
 * back before they end.
 */
#include "snapshotfile.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scratchfolder.h"

namespace fs = std::filesystem;

namespace {

struct DriveCase {
    const char* path;
    const char* mapped;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of DriveCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DriveCase& c, std::ostream* os) {
    *os << c.path;
}

class MapDrivePathTest : public testing::TestWithParam<DriveCase> {};

TEST_P(MapDrivePathTest, DriveCIsTheStartFolder) {
    EXPECT_EQ(MapDrivePath(GetParam().path), GetParam().mapped);
}

// The escapes hide the real input: "c:\\snap\\\\today.jpg" is c:\snap\\today.jpg, and its doubled
// backslash has to come out as the single slash in snap/today.jpg. The last two cases have no
// drive letter and must pass through unchanged.
INSTANTIATE_TEST_SUITE_P(Paths, MapDrivePathTest,
                         testing::Values(DriveCase{"c:\\webcam.jpg", "webcam.jpg"},
                                         DriveCase{"C:\\webcam.jpg", "webcam.jpg"},
                                         DriveCase{"c:webcam.jpg", "webcam.jpg"},
                                         DriveCase{"c:\\snap\\\\today.jpg", "snap/today.jpg"},
                                         DriveCase{"/var/www/webcam.jpg", "/var/www/webcam.jpg"},
                                         DriveCase{"webcam.jpg", "webcam.jpg"}));

// A file that cannot be opened reads as an empty string, so comparing with "" cannot tell a
// missing file from an empty one.
std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& path, const std::string& text) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the caller goes on. An existing file is truncated first.
    std::ofstream(path, std::ios::binary) << text;
}

int Replace(const std::string& path, const std::string& text) {
    return ReplaceFileAtomically(path, text.data(), text.size());
}

// ".<snapshot name>.vistrel-" and six letters or digits.
bool IsTemporaryName(const std::string& name, const std::string& snapshot = "") {
    const std::string mark = ".vistrel-";
    // The last mark counts, so a snapshot whose own name contains ".vistrel-" is still split at
    // the suffix.
    const std::size_t at = name.rfind(mark);
    // The order matters: emptiness is tested before name[0] is read, and npos is ruled out before
    // it enters the sum. For ".webcam.jpg.vistrel-Ab12Cd" the mark is at 11, and 11 + 9 + 6 gives
    // the full length of 26.
    if (name.empty() || name[0] != '.' || at == std::string::npos ||
        name.size() != at + mark.size() + 6) {
        return false;
    }
    // Compares what lies between the leading dot and the mark: with the mark at 11, the ten
    // characters from index 1 are "webcam.jpg".
    if (!snapshot.empty() && name.compare(1, at - 1, snapshot) != 0) {
        return false;
    }
    for (std::size_t i = at + mark.size(); i < name.size(); ++i) {
        // isalnum is undefined for negative values, which a plain char above 127 can be, hence the
        // cast.
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

class SnapshotFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running. With an empty scratch path, path_
        // would become "/webcam.jpg", in the root folder.
        ASSERT_FALSE(scratch_.Path().empty());
        folder_ = scratch_.Path();
        path_ = folder_ + "/webcam.jpg";
    }

    // Everything in the folder tree that looks like one of our temporary files.
    std::vector<std::string> TemporaryFiles() const {
        std::vector<std::string> found;
        // The walk is recursive so that it also reaches subfolders, such as the tmpfs that
        // SmallTmpfsTest mounts below folder_.
        for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
            if (IsTemporaryName(entry.path().filename())) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    ScratchFolder scratch_;
    std::string folder_;
    std::string path_;
};

TEST_F(SnapshotFileTest, ReplacesTheWholeContent) {
    ASSERT_EQ(Replace(path_, "a long first snapshot"), 0);
    EXPECT_EQ(ReadText(path_), "a long first snapshot");
    // The second text is shorter than the first, so bytes left over from the old content would
    // show up in the comparison.
    ASSERT_EQ(Replace(path_, "second"), 0);
    EXPECT_EQ(ReadText(path_), "second");
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
}

// The old snapshot's file is replaced, never written into: a reader holding it (here, a second
// link to it) keeps the old content whole.
TEST_F(SnapshotFileTest, OldFileIsNeverWrittenInto) {
    ASSERT_EQ(Replace(path_, "old snapshot"), 0);
    // Both names share one inode here. Replacing must give path_ a new one, while "held" stays on
    // the old.
    fs::create_hard_link(path_, folder_ + "/held");
    ASSERT_EQ(Replace(path_, "new"), 0);
    EXPECT_EQ(ReadText(path_), "new");
    EXPECT_EQ(ReadText(folder_ + "/held"), "old snapshot");
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
}

// However far a write goes to the disk first, the file is replaced whole, by the same steps;
// the in-place writer (a folder the program may not write) flushes too.
class DurabilityTest : public SnapshotFileTest, public testing::WithParamInterface<Durability> {};

TEST_P(DurabilityTest, ReplacesWholeAndLeavesNoTemporaryFile) {
    const std::string first(70000, 'f');
    ASSERT_EQ(ReplaceFileAtomically(path_, first.data(), first.size(), nullptr, GetParam()), 0);
    EXPECT_EQ(ReadText(path_), first);
    // The second write shrinks the file from 70000 bytes to 6, so a remainder of the first would
    // be noticed. The size argument has to match the literal.
    ASSERT_EQ(WriteSnapshotFile(path_, "second", 6, nullptr, GetParam()), 0);
    EXPECT_EQ(ReadText(path_), "second");
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Durabilities, DurabilityTest,
                         testing::Values(Durability::PageCache, Durability::Data,
                                         Durability::DataAndName));

// Without a file at the path; a file there passes its own mode on.
TEST_F(SnapshotFileTest, NewFileModeIs0644LessTheUmask) {
    // Each mode is 0644 with the mask's bits cleared: 0644 under 027 loses the read bit for others
    // and gives 0640, and under 077 it gives 0600.
    for (const auto& [mask, mode] : {std::pair{022, 0644}, {027, 0640}, {077, 0600}}) {
        // The file of the previous round has to go, or its mode would be carried over instead of
        // the umask being applied.
        fs::remove(path_);
        const mode_t previous = umask(static_cast<mode_t>(mask));
        const int result = Replace(path_, "x");
        // The umask belongs to the whole process, so it is restored before the assertion, which
        // could leave the test early.
        umask(previous);
        ASSERT_EQ(result, 0);
        struct stat st {};
        ASSERT_EQ(stat(path_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << "umask " << mask;
    }
}

struct FailureCase {
    // Also serves as the test's name suffix, so it must be unique in the table and consist of
    // letters, digits or underscores.
    const char* name;
    std::function<void(const std::string& folder)> prepare;
    const char* path; // inside the folder
    // A positive errno; the test negates it before comparing.
    int error;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// One byte longer than a file name may be. It lives at namespace scope because the failure case
// keeps just its c_str() pointer, which must stay valid while the tests run.
const std::string kTooLongName(NAME_MAX + 1, 'w');

class ReplaceFailureTest : public SnapshotFileTest,
                           public testing::WithParamInterface<FailureCase> {};

TEST_P(ReplaceFailureTest, ReportsTheErrorAndLeavesNoTemporaryFile) {
    GetParam().prepare(folder_);
    EXPECT_EQ(Replace(folder_ + "/" + GetParam().path, "snapshot"), -GetParam().error);
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplaceFailureTest,
    testing::Values(
        FailureCase{"FolderMissing", [](const std::string&) {}, "missing/webcam.jpg", ENOENT},
        FailureCase{"FolderIsAFile",
                    [](const std::string& folder) { WriteText(folder + "/snap", "file"); },
                    "snap/webcam.jpg", ENOTDIR},
        FailureCase{"PathIsAFolder",
                    [](const std::string& folder) {
                        fs::create_directory(folder + "/webcam.jpg");
                        WriteText(folder + "/webcam.jpg/inside", "keep");
                    },
                    "webcam.jpg", EISDIR},
        FailureCase{"PathEndsInSlash", [](const std::string&) {}, "webcam.jpg/", EISDIR},
        FailureCase{"NameTooLong", [](const std::string&) {}, kTooLongName.c_str(), ENAMETOOLONG}),
    [](const auto& info) { return std::string(info.param.name); });

// Permissions do not bind root, so as root the writing runs in a child that becomes nobody.
TEST_F(SnapshotFileTest, UnwritableFolderKeepsTheOldSnapshot) {
    ASSERT_EQ(Replace(path_, "old"), 0);
    // The old snapshot has to be written before this, since afterwards the folder takes no new
    // files.
    ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
    int result = 0;
    if (geteuid() != 0) {
        result = Replace(path_, "new");
    } else {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: once the user is no longer root, the process may not change
            // its group any more.
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                // _exit ends the child without running the exit handlers or flushing the stdio
                // buffers it inherited from the test process. 255 is reserved to mean that the
                // change of user failed.
                _exit(255);
            }
            // An exit status holds 0 to 255, so the negative errno is sent as a positive number:
            // -EACCES, which is -13 on Linux, leaves as 13 and is negated again in the parent.
            _exit(-Replace(path_, "new"));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 255) << "cannot become nobody";
        result = -WEXITSTATUS(status);
    }
    // Write permission is given back before the checks, so the folder can be emptied whatever they
    // find.
    chmod(folder_.c_str(), 0700);
    EXPECT_EQ(result, -EACCES);
    EXPECT_EQ(ReadText(path_), "old");
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
}

TEST_F(SnapshotFileTest, SymlinkAtThePathIsReplacedNotWrittenThrough) {
    const std::string target = folder_ + "/elsewhere.txt";
    WriteText(target, "not the snapshot");
    fs::create_symlink(target, path_);
    ASSERT_EQ(Replace(path_, "snapshot"), 0);
    EXPECT_FALSE(fs::is_symlink(path_));
    EXPECT_EQ(ReadText(path_), "snapshot");
    EXPECT_EQ(ReadText(target), "not the snapshot");
}

struct ExistingCase {
    const char* name;
    bool targetExists; // for the symlinks: whether what they point at exists
    bool symlink;
};

void PrintTo(const ExistingCase& c, std::ostream* os) {
    *os << c.name;
}

class CreateExclusivelyTest : public SnapshotFileTest,
                              public testing::WithParamInterface<ExistingCase> {};

TEST_P(CreateExclusivelyTest, NeverOpensWhatIsAlreadyThere) {
    const std::string name = folder_ + "/.webcam.jpg.vistrel-Ab12Cd";
    // In the plain file case the target is the name itself, so writing the target puts a file
    // right at the name to be created.
    const std::string target = GetParam().symlink ? folder_ + "/target" : name;
    if (GetParam().targetExists) {
        WriteText(target, "keep");
    }
    if (GetParam().symlink) {
        fs::create_symlink(target, name);
    }
    EXPECT_EQ(CreateFileExclusively(name, "new", 3), -EEXIST);
    // For the dangling symlink this shows that no file was created through the link at the place
    // it points to.
    EXPECT_EQ(fs::exists(target), GetParam().targetExists);
    if (GetParam().targetExists) {
        EXPECT_EQ(ReadText(target), "keep");
    }
    EXPECT_EQ(fs::is_symlink(name), GetParam().symlink);
}

INSTANTIATE_TEST_SUITE_P(Existing, CreateExclusivelyTest,
                         testing::Values(ExistingCase{"File", true, false},
                                         ExistingCase{"SymlinkToFile", true, true},
                                         ExistingCase{"DanglingSymlink", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnapshotFileTest, TemporaryNameIsHiddenBesideTheSnapshotAndRandom) {
    const fs::path first = TemporaryFilePath(path_);
    const fs::path second = TemporaryFilePath(path_);
    EXPECT_EQ(first.parent_path(), fs::path(folder_));
    EXPECT_TRUE(IsTemporaryName(first.filename(), "webcam.jpg")) << first;
    EXPECT_NE(first, second);
    // A bare file name must give a bare temporary name, without a "./" in front.
    EXPECT_EQ(fs::path(TemporaryFilePath("webcam.jpg")).parent_path(), fs::path());
}

TEST_F(SnapshotFileTest, StaleCleanupRemovesOnlyOurTemporaryFiles) {
    // A leftover of an interrupted write, named as the writer names them.
    const std::string leftover = TemporaryFilePath(path_);
    ASSERT_EQ(CreateFileExclusively(leftover, "half", 4), 0);
    WriteText(path_, "snapshot");
    // The order counts: the last two entries are made as a symlink and a folder, the ones before
    // them as plain files.
    const std::vector<std::string> kept = {
        ".webcam.jpg.vistrel-abc12",   // suffix too short
        ".webcam.jpg.vistrel-abc1234", // too long
        ".webcam.jpg.vistrel-abc_12",  // not ours
        ".other.jpg.vistrel-abc123",   // another snapshot's
        "webcam.jpg.vistrel-abc123",   // not hidden
        ".webcam.jpg.vistrel-lnk123",  // symlink, below
        ".webcam.jpg.vistrel-dir123",  // folder, below
    };
    // Stops two short of the end: with seven names, indexes 0 to 4 are written. Adding to i rather
    // than subtracting from size() avoids unsigned wrap-around.
    for (std::size_t i = 0; i + 2 < kept.size(); ++i) {
        WriteText(folder_ + "/" + kept[i], "keep");
    }
    WriteText(folder_ + "/precious", "keep");
    fs::create_symlink(folder_ + "/precious", folder_ + "/" + kept[kept.size() - 2]);
    fs::create_directory(folder_ + "/" + kept.back());

    // The result is the number of files removed, here just the leftover.
    EXPECT_EQ(RemoveStaleTemporaryFiles(path_), 1);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(ReadText(path_), "snapshot");
    EXPECT_EQ(ReadText(folder_ + "/precious"), "keep");
    for (const std::string& name : kept) {
        // symlink_status looks at the link itself; plain exists would follow it to "precious" and
        // miss that the link was gone.
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder_ + "/" + name))) << name;
    }
    // A folder that cannot be listed is reported as an error, not as zero files removed.
    EXPECT_EQ(RemoveStaleTemporaryFiles(folder_ + "/missing/webcam.jpg"), -ENOENT);
}

// A full or read-only disk: the write fails, the last whole snapshot stays, and writing works
// again once it can. Needs a small tmpfs, so it runs only where mounting is allowed.
class SmallTmpfsTest : public SnapshotFileTest {
  protected:
    void SetUp() override {
        SnapshotFileTest::SetUp();
        mountPoint_ = folder_ + "/small";
        fs::create_directory(mountPoint_);
        if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=64k") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        // Set after the mount has succeeded, because TearDown also runs when SetUp skips and must
        // not unmount what was never mounted.
        mounted_ = true;
        // Only path_ moves onto the tmpfs; folder_ stays the scratch folder above it.
        path_ = mountPoint_ + "/webcam.jpg";
    }
    void TearDown() override {
        if (mounted_) {
            // The detaching unmount works even while a file there is still open. It has to happen
            // before scratch_ is destroyed, as a mount point cannot be removed.
            umount2(mountPoint_.c_str(), MNT_DETACH);
        }
        SnapshotFileTest::TearDown();
    }
    std::string mountPoint_;
    bool mounted_ = false;
};

TEST_F(SmallTmpfsTest, NoSpaceKeepsTheOldSnapshotAndRecovers) {
    // The sizes are chosen for the 64k limit: old and new snapshot exist side by side during a
    // replacement, and 20000 + 30000 bytes fit once the filler is gone.
    const std::string old(20000, 'o');
    ASSERT_EQ(Replace(path_, old), 0);
    // Fill what is left.
    const std::string filler = mountPoint_ + "/filler";
    {
        std::ofstream file(filler, std::ios::binary);
        const std::string block(4096, 'f');
        // Runs until the stream reports a failed write, that is, until the tmpfs is full. The
        // enclosing block then closes the file.
        while (file.write(block.data(), block.size())) {
            ;
        }
    }
    const std::string next(30000, 'n');
    EXPECT_EQ(Replace(path_, next), -ENOSPC);
    EXPECT_EQ(ReadText(path_), old);
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});

    fs::remove(filler);
    ASSERT_EQ(Replace(path_, next), 0);
    EXPECT_EQ(ReadText(path_), next);
}

TEST_F(SmallTmpfsTest, ReadOnlyFolderKeepsTheOldSnapshotAndRecovers) {
    ASSERT_EQ(Replace(path_, "old"), 0);
    // A remount changes the flags of the existing mount, so its content stays and the source and
    // type can be null.
    ASSERT_EQ(mount(nullptr, mountPoint_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(Replace(path_, "new"), -EROFS);
    EXPECT_EQ(ReadText(path_), "old");
    // Made writable again before the last writes, which show that the earlier failure has no
    // lasting effect.
    ASSERT_EQ(mount(nullptr, mountPoint_.c_str(), nullptr, MS_REMOUNT, nullptr), 0);
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
    ASSERT_EQ(Replace(path_, "new"), 0);
    EXPECT_EQ(ReadText(path_), "new");
}

} // namespace
