// Faults the program must survive, each driven from outside through the real binary on the
// virtual camera: stop signals, kills at random moments, a full disk, a vanished folder, a
// symlink at the snapshot path, and a camera that stalls, vanishes or sends bad frames.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "faultsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Bounds on waits for an event, there only so that a program that never gets there fails
// instead of hanging: far beyond what any machine, however busy, needs. No test judges how
// long the program took.
constexpr auto kHangGuard = 60s;
constexpr auto kFirstSnapshot = kHangGuard;
constexpr auto kResume = kHangGuard;
constexpr auto kStopBound = kHangGuard;

std::string Describe(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

class Faults : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.Path().empty());
        folder_ = temp_.Path() + "/snapshots";
        ASSERT_TRUE(fs::create_directory(folder_));
        snapshot_ = folder_ + "/webcam.jpg";
    }

    void TearDown() override {
        if (HasFailure() && !logs_.empty()) {
            for (const auto& log : logs_) {
                std::ifstream in(log);
                std::cerr << "--- " << log << ":\n" << in.rdbuf() << "\n";
            }
        }
    }

    std::unique_ptr<Program> Start(const std::string& device = "virtual:YUY2") {
        const std::string log = temp_.Path() + "/run" + std::to_string(logs_.size()) + ".log";
        logs_.push_back(log);
        return std::make_unique<Program>(device, snapshot_, temp_.Path(), log);
    }

    // Starts the program and waits for its first snapshot.
    std::unique_ptr<Program> StartWriting(const std::string& device = "virtual:YUY2") {
        const FileStamp before = StampOf(snapshot_);
        auto program = Start(device);
        EXPECT_TRUE(WaitForNewSnapshot(snapshot_, before, kFirstSnapshot)) << "no snapshot written";
        return program;
    }

    // Stops the program the way a service manager does; it must end with status 0.
    void ExpectCleanStop(Program& program, int signal = SIGTERM) {
        ASSERT_TRUE(program.Running()) << "the program died before it was stopped";
        int status = 0;
        const milliseconds took = program.StopWith(signal, kStopBound, &status);
        ASSERT_GE(took.count(), 0)
            << "still running " << kStopBound.count() << " s after " << strsignal(signal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status);
    }

    // Waits until the program has said it cannot write the snapshot: it has met the fault.
    bool WaitUntilToldCannotWrite(Program& program) {
        return WaitUntil(
            [&] { return program.Log().find("cannot write the snapshot") != std::string::npos; },
            kHangGuard);
    }

    // Names in the snapshot folder besides the snapshot, its lock file (made once, kept for
    // good) and the given ones: temporary files.
    std::vector<std::string> Leftovers(const std::set<std::string>& known = {}) {
        std::vector<std::string> extra;
        for (const auto& name : FolderNames(folder_)) {
            if (name != "webcam.jpg" && name != ".webcam.jpg.vistrel-lock" && !known.count(name)) {
                extra.push_back(name);
            }
        }
        return extra;
    }

    ScratchFolder temp_;
    std::string folder_;
    std::string snapshot_;
    std::vector<std::string> logs_;
};

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// --- Stop signals ---------------------------------------------------------------------------

class StopSignal : public Faults, public testing::WithParamInterface<int> {};

TEST_P(StopSignal, ExitsCleanlyLeavingAWholeSnapshot) {
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto program = StartWriting();
        std::this_thread::sleep_for(milliseconds(random() % 1000));
        ExpectCleanStop(*program, GetParam());
        EXPECT_EQ(SnapshotProblem(snapshot_), "");
        EXPECT_EQ(Joined(Leftovers()), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, StopSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A user pressing Ctrl-C twice, or a service manager repeating its stop request.
TEST_F(Faults, RepeatedStopSignalsStillExitCleanly) {
    auto program = StartWriting();
    program->Signal(SIGINT);
    program->Signal(SIGINT);
    program->Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(program->WaitForExit(kStopBound, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status);
    EXPECT_EQ(SnapshotProblem(snapshot_), "");
    EXPECT_EQ(Joined(Leftovers()), "");
}

// --- Killed mid-write -----------------------------------------------------------------------

TEST_F(Faults, KilledAtRandomMomentsLeavesAWholeSnapshotAndOnlyForeignFiles) {
    // Files of others in the snapshot's folder, some named much like the program's temporary
    // files (".webcam.jpg.vistrel-" and six letters or digits) but not quite.
    const std::map<std::string, std::string> foreign = {
        {"notes.txt", "not ours\n"},
        {"webcam.jpg.bak", "an older picture"},
        {"webcam.jpg.tmp", "someone else's"},
        {".webcam.jpg", "hidden"},
        {".webcam.jpg.vistrel-", "no suffix"},
        {".webcam.jpg.vistrel-ABCDE", "suffix too short"},
        {".webcam.jpg.vistrel-ABCDEFG", "suffix too long"},
        {".webcam.jpg.vistrel-AB.DEF", "not letters and digits"},
        {".other.jpg.vistrel-ABCDEF", "another snapshot's"},
        {"webcam.jpg.vistrel-ABCDEF", "not hidden"},
    };
    std::set<std::string> foreignNames;
    for (const auto& [name, content] : foreign) {
        WriteFile(folder_ + "/" + name, content);
        foreignNames.insert(name);
    }
    // Named like ours, but not a plain file: a folder, and a link to a file of others.
    const std::string foreignFolder = ".webcam.jpg.vistrel-Folder";
    const std::string foreignLink = ".webcam.jpg.vistrel-Linked";
    ASSERT_TRUE(fs::create_directory(folder_ + "/" + foreignFolder));
    WriteFile(folder_ + "/" + foreignFolder + "/inside", "kept");
    fs::create_symlink("notes.txt", folder_ + "/" + foreignLink);
    foreignNames.insert(foreignFolder);
    foreignNames.insert(foreignLink);
    std::map<std::string, FileStamp> foreignStamps;
    for (const auto& [name, content] : foreign) {
        foreignStamps[name] = StampOf(folder_ + "/" + name);
    }
    // A temporary file of an earlier run, killed before this test: removed at the first start.
    std::vector<std::string> left = {".webcam.jpg.vistrel-Stale1"};
    WriteFile(folder_ + "/" + left[0], "half a JPEG");

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int rounds = UnderSanitizer() ? 15 : 30;
    int killsLeavingTemporaryFiles = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto program = StartWriting();
        // The program cleans up at start, before its first snapshot.
        for (const auto& name : left) {
            EXPECT_FALSE(fs::exists(folder_ + "/" + name))
                << name << " left by the previous kill is still there";
        }
        std::this_thread::sleep_for(microseconds(random() % 700000));
        ASSERT_TRUE(program->Running());
        program->Signal(SIGKILL);
        int status = 0;
        ASSERT_TRUE(program->WaitForExit(kHangGuard, &status));
        ASSERT_EQ(SnapshotProblem(snapshot_), "");
        left = Leftovers(foreignNames);
        if (!left.empty()) {
            ++killsLeavingTemporaryFiles;
        }
    }
    std::cout << killsLeavingTemporaryFiles << " of " << rounds
              << " kills left a temporary file behind\n";

    auto program = StartWriting();
    ExpectCleanStop(*program);
    EXPECT_EQ(SnapshotProblem(snapshot_), "");
    EXPECT_EQ(Joined(Leftovers(foreignNames)), "");
    for (const auto& [name, content] : foreign) {
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(ReadWholeFile(folder_ + "/" + name, &bytes)) << name << " is gone";
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content) << name;
        EXPECT_EQ(StampOf(folder_ + "/" + name), foreignStamps[name]) << name;
    }
    EXPECT_TRUE(fs::exists(folder_ + "/" + foreignFolder + "/inside"));
    EXPECT_TRUE(fs::is_symlink(folder_ + "/" + foreignLink));
}

// --- Symlink at the snapshot path -----------------------------------------------------------

struct SymlinkCase {
    const char* name;
    bool targetInOtherFolder;
    bool targetExists;
};

void PrintTo(const SymlinkCase& c, std::ostream* out) {
    *out << c.name;
}

class SymlinkAtSnapshot : public Faults, public testing::WithParamInterface<SymlinkCase> {};

TEST_P(SymlinkAtSnapshot, IsReplacedNotWrittenThrough) {
    const SymlinkCase& c = GetParam();
    const std::string otherFolder = temp_.Path() + "/other";
    ASSERT_TRUE(fs::create_directory(otherFolder));
    const std::string target = (c.targetInOtherFolder ? otherFolder : folder_) + "/target.txt";
    const std::string content = "must stay as it is\n";
    if (c.targetExists) {
        WriteFile(target, content);
    }
    fs::create_symlink(c.targetInOtherFolder ? target : "target.txt", snapshot_);
    const FileStamp targetBefore = StampOf(target);

    auto program = Start();
    ASSERT_TRUE(WaitUntil([&] { return !fs::is_symlink(snapshot_) && fs::exists(snapshot_); },
                          kFirstSnapshot))
        << "the link was never replaced";
    ExpectCleanStop(*program);

    EXPECT_EQ(SnapshotProblem(snapshot_), "");
    EXPECT_EQ(StampOf(target), targetBefore);
    if (c.targetExists) {
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(ReadWholeFile(target, &bytes));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    } else {
        EXPECT_FALSE(fs::exists(target)) << "a file was created through the link";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SymlinkAtSnapshot,
                         testing::Values(SymlinkCase{"SameFolder", false, true},
                                         SymlinkCase{"OtherFolder", true, true},
                                         SymlinkCase{"Dangling", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Folder gone ----------------------------------------------------------------------------

struct FolderFault {
    const char* name;
    bool replacedByFile;
};

void PrintTo(const FolderFault& c, std::ostream* out) {
    *out << c.name;
}

class FolderGone : public Faults, public testing::WithParamInterface<FolderFault> {};

TEST_P(FolderGone, ProgramKeepsRunningAndResumesWhenTheFolderIsBack) {
    auto program = StartWriting();
    fs::remove_all(folder_);
    if (GetParam().replacedByFile) {
        WriteFile(folder_, "a file where the folder was\n");
    }
    EXPECT_TRUE(WaitUntilToldCannotWrite(*program)) << "the missing folder was never told";
    ASSERT_TRUE(program->Running()) << "died without its folder";
    if (GetParam().replacedByFile) {
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(ReadWholeFile(folder_, &bytes));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "a file where the folder was\n");
        fs::remove(folder_);
    }

    ASSERT_TRUE(fs::create_directory(folder_));
    EXPECT_TRUE(WaitForNewSnapshot(snapshot_, {}, kResume)) << "writing did not resume";
    ExpectCleanStop(*program);
    EXPECT_EQ(SnapshotProblem(snapshot_), "");
    EXPECT_EQ(Joined(Leftovers()), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, FolderGone,
                         testing::Values(FolderFault{"Removed", false},
                                         FolderFault{"ReplacedByAFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Disk full ------------------------------------------------------------------------------

// Fills the file system of `path` completely: appends until no byte fits, and keeps taking
// back whatever the program frees when its own write fails, until nothing has come free for
// a while.
void FillUp(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::setvbuf(file, nullptr, _IONBF, 0);
    static const char block[4096] = {};
    int idle = 0;
    std::size_t chunk = sizeof block;
    while (idle < 50) {
        if (std::fwrite(block, 1, chunk, file) == chunk) {
            idle = 0;
            continue;
        }
        std::clearerr(file);
        if (chunk > 1) {
            chunk /= 2;
            continue;
        }
        chunk = sizeof block;
        ++idle;
        std::this_thread::sleep_for(10ms);
    }
    std::fclose(file);
}

// The snapshot's folder on a tmpfs of its own, 1 MiB: room for a few dozen snapshots.
class SmallDisk : public Faults {
  protected:
    void SetUp() override {
        Faults::SetUp();
        if (mount("vistrel-faults", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                  "size=1m,mode=0755") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                         << "); the disk-full and read-only cases need root";
        }
        mounted_ = true;
    }

    void TearDown() override {
        Faults::TearDown();
        if (mounted_) {
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }

    // Remounts the folder's file system read-only or writable again; a remount to read-only
    // fails with EBUSY while a file is open for writing, so it is tried until it goes through.
    bool Remount(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return WaitUntil(
            [&] {
                return mount("vistrel-faults", folder_.c_str(), "tmpfs", flags, "size=1m") == 0;
            },
            kHangGuard);
    }

    // Waits until the folder holds nothing but the snapshot and `others`: whatever a failed
    // write created is removed again at once.
    void ExpectNoTemporaryFiles(const std::set<std::string>& others = {}) {
        std::vector<std::string> left;
        EXPECT_TRUE(WaitUntil(
            [&] {
                left = Leftovers(others);
                return left.empty();
            },
            kHangGuard))
            << Joined(left);
    }

    bool mounted_ = false;
};

TEST_F(SmallDisk, FullFromTheStartWritesOnceSpaceIsFreed) {
    const std::string filler = folder_ + "/filler";
    FillUp(filler);
    auto program = Start();
    EXPECT_TRUE(WaitUntilToldCannotWrite(*program)) << "the full disk was never told";
    ASSERT_TRUE(program->Running()) << "died on a full disk";
    EXPECT_FALSE(fs::exists(snapshot_));
    ExpectNoTemporaryFiles({"filler"});

    fs::remove(filler);
    EXPECT_TRUE(WaitForNewSnapshot(snapshot_, {}, kResume)) << "writing did not start";
    ExpectCleanStop(*program);
    EXPECT_EQ(SnapshotProblem(snapshot_), "");
    EXPECT_EQ(Joined(Leftovers()), "");
}

// A fault imposed on the snapshot's folder while the program writes, then lifted: the last
// whole snapshot stays, no temporary file is left behind, and writing resumes.
enum class WriteFault { DiskFull, ReadOnly, FolderAtPath, FifoAtPath };

struct WriteFaultCase {
    const char* name;
    WriteFault fault;
};

class WriteFaults : public SmallDisk, public testing::WithParamInterface<WriteFaultCase> {
  protected:
    void Impose(WriteFault fault) {
        switch (fault) {
        case WriteFault::DiskFull:
            FillUp(Filler());
            return;
        case WriteFault::ReadOnly:
            ASSERT_TRUE(Remount(true)) << std::strerror(errno);
            return;
        case WriteFault::FolderAtPath: // the rename cannot replace a folder; it is left alone
            // The program may put a new snapshot back between the two steps: try again then.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    std::error_code error;
                    fs::remove(snapshot_, error);
                    return fs::create_directory(snapshot_, error);
                },
                kHangGuard));
            WriteFile(snapshot_ + "/inside", "kept");
            return;
        case WriteFault::FifoAtPath: // never replaced, and never opened
            ASSERT_TRUE(WaitUntil(
                [&] {
                    std::error_code error;
                    fs::remove(snapshot_, error);
                    return mkfifo(snapshot_.c_str(), 0666) == 0;
                },
                kHangGuard));
            return;
        }
    }

    void Lift(WriteFault fault) {
        switch (fault) {
        case WriteFault::DiskFull:
            fs::remove(Filler());
            return;
        case WriteFault::ReadOnly:
            ASSERT_TRUE(Remount(false)) << std::strerror(errno);
            return;
        case WriteFault::FolderAtPath:
        case WriteFault::FifoAtPath:
            fs::remove_all(snapshot_);
            return;
        }
    }

    std::string Filler() const { return folder_ + "/filler"; }
};

TEST_P(WriteFaults, KeepTheLastWholeSnapshotAndWritingResumesOnceLifted) {
    const WriteFault fault = GetParam().fault;
    auto program = StartWriting();
    Impose(fault);
    ASSERT_FALSE(HasFatalFailure());
    const FileStamp imposed = StampOf(snapshot_);
    EXPECT_TRUE(WaitUntilToldCannotWrite(*program)) << "the fault was never told";
    // More frames meet the fault; the failure is told once however many there are.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(program->Running()) << "died with the fault imposed";
    if (fault == WriteFault::FolderAtPath) {
        EXPECT_TRUE(fs::is_directory(snapshot_));
        EXPECT_EQ(Joined(FolderNames(snapshot_)), "inside");
    } else if (fault == WriteFault::FifoAtPath) {
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(snapshot_))) << "the FIFO was replaced";
    } else {
        EXPECT_EQ(StampOf(snapshot_), imposed) << "a snapshot was written with the fault imposed?";
        EXPECT_EQ(SnapshotProblem(snapshot_), "");
    }
    ExpectNoTemporaryFiles(fault == WriteFault::DiskFull ? std::set<std::string>{"filler"}
                                                         : std::set<std::string>{});

    // Something in the way stays there for every frame: the failure is told once, not per frame.
    if (fault == WriteFault::FolderAtPath || fault == WriteFault::FifoAtPath) {
        const std::string log = program->Log();
        std::size_t told = 0;
        for (std::size_t at = 0; (at = log.find("cannot write the snapshot", at)) != log.npos;
             ++at) {
            ++told;
        }
        EXPECT_EQ(told, 1u) << log;
    }

    Lift(fault);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(WaitForNewSnapshot(snapshot_, imposed, kResume)) << "writing did not resume";
    ExpectCleanStop(*program);
    EXPECT_EQ(SnapshotProblem(snapshot_), "");
    EXPECT_EQ(Joined(Leftovers()), "");
}

INSTANTIATE_TEST_SUITE_P(Snapshot, WriteFaults,
                         testing::Values(WriteFaultCase{"DiskFull", WriteFault::DiskFull},
                                         WriteFaultCase{"ReadOnly", WriteFault::ReadOnly},
                                         WriteFaultCase{"FolderAtPath", WriteFault::FolderAtPath},
                                         WriteFaultCase{"FifoAtPath", WriteFault::FifoAtPath}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Camera faults --------------------------------------------------------------------------

struct CameraFault {
    const char* name;
    const char* device;
    // The fault the device string asks for, in seconds after the camera opens: when it starts
    // and how long it lasts (0, 0: none). Long enough that a span inside it is known whatever
    // the start-up took.
    double after, seconds;
    bool writes; // whether snapshots are written at all
};

void PrintTo(const CameraFault& c, std::ostream* out) {
    *out << c.name;
}

class CameraFaults : public Faults, public testing::WithParamInterface<CameraFault> {};

// A frame taken just before the camera falls silent may still become the snapshot a while
// later on a busy machine; the snapshot is judged still only after this.
constexpr duration<double> kFrameInFlight{3};

TEST_P(CameraFaults, ProgramKeepsRunningAndCaptureResumes) {
    const CameraFault& c = GetParam();
    const auto started = steady_clock::now();
    auto program = Start(c.device);
    if (c.writes) {
        ASSERT_TRUE(WaitForNewSnapshot(snapshot_, {}, kFirstSnapshot)) << "no snapshot written";
    }
    // The camera opens after `started` and before the first snapshot, so its fault surely
    // covers [first + after, started + after + seconds] and is surely over at first + after +
    // seconds, however long the start took.
    const auto first = steady_clock::now();
    const auto at = [](steady_clock::time_point from, duration<double> seconds) {
        return from + duration_cast<steady_clock::duration>(seconds);
    };
    const duration<double> after(c.after), seconds(c.seconds);
    const auto stillFrom = at(first, after + kFrameInFlight);
    const auto stillTo = at(started, after + seconds);
    const bool faulty = c.seconds > 0;
    if (faulty) {
        ASSERT_LT(stillFrom, stillTo) << "the first snapshot came later than the fault lasts";
    }
    const auto over = faulty ? at(first, after + seconds) : at(first, 4s);
    bool stillChecked = !faulty;
    FileStamp stillStart;
    bool stillStarted = false;
    while (steady_clock::now() < over) {
        ASSERT_TRUE(program->Running()) << "died during the fault";
        if (c.writes) {
            ASSERT_EQ(SnapshotProblem(snapshot_), "");
        } else {
            ASSERT_FALSE(fs::exists(snapshot_)) << "a snapshot from frames that were too short";
        }
        // The stamp is read between two looks at the clock, so that it counts only when it was
        // surely read while the camera had no frames, however late this loop comes round.
        const auto readFrom = steady_clock::now();
        const FileStamp stamp = StampOf(snapshot_);
        const auto readTo = steady_clock::now();
        if (faulty && readFrom >= stillFrom && readTo < stillTo) {
            if (!stillStarted) {
                stillStart = stamp;
                stillStarted = true;
            } else {
                EXPECT_EQ(stamp, stillStart) << "snapshots came while the camera had none";
                stillStart = stamp; // told once
                stillChecked = true;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(stillChecked);
    if (c.writes) {
        EXPECT_TRUE(WaitForNewSnapshot(snapshot_, StampOf(snapshot_), kResume))
            << "capture did not resume";
        EXPECT_EQ(SnapshotProblem(snapshot_), "");
    }
    ExpectCleanStop(*program);
    EXPECT_EQ(Joined(Leftovers()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CameraFaults,
    testing::Values(CameraFault{"Stall", "virtual:YUY2,stall=20@1", 1, 20, true},
                    CameraFault{"Vanish", "virtual:YUY2,vanish=20@1", 1, 20, true},
                    CameraFault{"VanishLong", "virtual:UYVY,vanish=24@0.5", 0.5, 24, true},
                    CameraFault{"ShortFrames", "virtual:YUY2,short", 0, 0, false},
                    CameraFault{"ShortPlanarFrames", "virtual:YVU9,short", 0, 0, false},
                    CameraFault{"RandomLengths", "virtual:YUY2,random", 0, 0, true},
                    CameraFault{"RandomLengthsI420", "virtual:I420,random=7", 0, 0, true},
                    CameraFault{"RandomLengthsRGB", "virtual:RGB,random=3", 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A camera that sends nothing must not stall the window: its event loop still takes the stop
// signal, during a stall and while the camera is gone (a reopen or two tried). The camera stays
// silent far longer than the bound on the stop, so a stop that waited for it fails.
struct SilentCamera {
    const char* name;
    const char* device;
    std::chrono::milliseconds silentFor;
};

class StopWhileSilent : public Faults, public testing::WithParamInterface<SilentCamera> {};

TEST_P(StopWhileSilent, StopSignalEndsTheProgramAtOnce) {
    auto program = StartWriting(GetParam().device);
    std::this_thread::sleep_for(GetParam().silentFor);
    ExpectCleanStop(*program);
    EXPECT_EQ(SnapshotProblem(snapshot_), "");
}

INSTANTIATE_TEST_SUITE_P(Camera, StopWhileSilent,
                         testing::Values(SilentCamera{"Stalled", "virtual:YUY2,stall=300@1",
                                                      2000ms},
                                         SilentCamera{"Gone", "virtual:YUY2,vanish=300@1", 2500ms}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
