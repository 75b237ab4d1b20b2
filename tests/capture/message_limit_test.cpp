// Repeated lines kept from flooding the log: the limit alone on a clock of the test's own, and
// the capture form telling snapshot failures while links, FIFOs and folders are raced into the
// snapshot's path.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "captureform.h"
#include "messagelimit.h"
#include "scratchfolder.h"
#include "snapshotfile.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A clock that moves only when the test moves it.
struct TestClock {
    MessageLimit::Clock::time_point now{};
    MessageLimit::TimeSource Source() {
        return [this] { return now; };
    }
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// How many messages a told line stands for: itself and those it counts.
std::uint64_t Counted(const std::string& line) {
    static const std::regex more(R"( \(and (\d+) more like it in the last \d+ s\)$)");
    std::smatch match;
    return std::regex_search(line, match, more) ? 1 + std::stoull(match[1]) : 1;
}

} // namespace

TEST(MessageLimit, FirstFewAtOnceThenOneAMinuteWithACount) {
    // At second `at`: a message of `kind` (told as `told`, "" when held back), or, with no
    // kind, the held-back ones that are due.
    struct Step {
        int at;
        const char* kind;
        std::string text;
        std::vector<std::string> told;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a flood of one kind",
         {{0, "a", "a1", {"a1"}},
          {0, "a", "a2", {"a2"}},
          {0, "a", "a3", {"a3"}},
          {0, "a", "a4", {""}},
          {1, "a", "a5", {""}},
          {30, nullptr, "", {}},
          {59, "a", "a6", {""}},
          {60, "a", "a7", {"a7 (and 3 more like it in the last 60 s)"}},
          {61, "a", "a8", {""}},
          {100, nullptr, "", {}},
          // The last word comes at most a minute late, alone: nothing else was held back.
          {120, nullptr, "", {"a8"}},
          {121, "a", "a9", {""}}}},
        {"kinds are limited apart",
         {{0, "a", "a1", {"a1"}},
          {0, "a", "a2", {"a2"}},
          {0, "a", "a3", {"a3"}},
          {0, "a", "a4", {""}},
          {0, "b", "b1", {"b1"}}}},
        {"a quiet spell gives the whole burst back",
         {{0, "a", "a1", {"a1"}},
          {0, "a", "a2", {"a2"}},
          {0, "a", "a3", {"a3"}},
          {180, "a", "a4", {"a4"}},
          {180, "a", "a5", {"a5"}},
          {180, "a", "a6", {"a6"}},
          {180, "a", "a7", {""}}}},
        {"one token back per minute, not the burst",
         {{0, "a", "a1", {"a1"}},
          {0, "a", "a2", {"a2"}},
          {0, "a", "a3", {"a3"}},
          {60, "a", "a4", {"a4"}},
          {60, "a", "a5", {""}}}},
        {"held-back lines of several kinds come in the order of their last",
         {{0, "fail", "f1", {"f1"}},
          {0, "fail", "f2", {"f2"}},
          {0, "fail", "f3", {"f3"}},
          {0, "mend", "m1", {"m1"}},
          {0, "mend", "m2", {"m2"}},
          {0, "mend", "m3", {"m3"}},
          {10, "fail", "f4", {""}},
          {10, "mend", "m4", {""}},
          {10, "fail", "f5", {""}},
          {20, "mend", "m5", {""}},
          {60,
           nullptr,
           "",
           {"f5 (and 1 more like it in the last 50 s)",
            "m5 (and 1 more like it in the last 50 s)"}}}},
        {"a held-back line older than one told since waits for the next of its kind",
         {{0, "fail", "f1", {"f1"}},
          {0, "fail", "f2", {"f2"}},
          {0, "fail", "f3", {"f3"}},
          {10, "fail", "f4", {""}},
          {10, "mend", "m1", {"m1"}},
          {60, nullptr, "", {}},
          {61, "fail", "f5", {"f5 (and 1 more like it in the last 51 s)"}}}},
    };
    for (const Case& c : cases) {
        TestClock clock;
        MessageLimit limit(clock.Source());
        const auto start = clock.now;
        for (const Step& step : c.steps) {
            clock.now = start + std::chrono::seconds(step.at);
            const std::vector<std::string> told =
                step.kind != nullptr ? std::vector<std::string>{limit.Offer(step.kind, step.text)}
                                     : limit.Due();
            EXPECT_EQ(told, step.told) << c.name << ", at " << step.at << " s " << step.text;
        }
    }
}

TEST(MessageLimit, ASustainedFloodIsToldOnceAMinuteAndEveryMessageCounted) {
    TestClock clock;
    MessageLimit limit(clock.Source());
    std::uint64_t lines = 0;
    std::uint64_t counted = 0;
    const auto count = [&](const std::string& line) {
        if (!line.empty()) {
            ++lines;
            counted += Counted(line);
        }
    };
    // Ten a second for ten minutes, the held-back ones looked at every second.
    for (int tenth = 0; tenth < 6000; ++tenth) {
        clock.now += 100ms;
        count(limit.Offer("flood", "again"));
        if (tenth % 10 == 9) {
            for (const std::string& line : limit.Due()) {
                count(line);
            }
        }
    }
    EXPECT_EQ(lines, 3u + 9u); // the burst, then one a minute after the first: at 60.1 ... 540.1 s
    clock.now += 60s;
    for (const std::string& line : limit.Due()) {
        count(line);
    }
    EXPECT_EQ(counted, 6000u);
}

namespace {

class SnapshotRace : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        path_ = scratch_.File("webcam.jpg");
        target_ = scratch_.File("target");
        std::ofstream(target_) << "keep";
    }

    // Puts thing `which` at the snapshot's path, whatever was there: a symlink to the target, a
    // FIFO, a folder, a dangling symlink, or nothing.
    void PutInTheWay(int which) {
        std::error_code ignored;
        fs::remove(path_, ignored);
        switch (which) {
        case 0:
            (void)!symlink(target_.c_str(), path_.c_str());
            break;
        case 1:
            mkfifo(path_.c_str(), 0644);
            break;
        case 2:
            mkdir(path_.c_str(), 0755);
            break;
        case 3:
            (void)!symlink(scratch_.File("nowhere").c_str(), path_.c_str());
            break;
        default:
            break;
        }
    }

    ScratchFolder scratch_;
    std::string path_;
    std::string target_;
};

} // namespace

// Snapshots written while another user keeps putting links, FIFOs and folders where the snapshot
// goes, by turns (every write meets one) and racing (one may come at any moment): each write
// ends (nothing hangs on a FIFO), nothing is written through a link, and of the two lines that
// every failure and its mending used to cost, the first few are told, then at most one of each
// a minute, counting those held back; the last word is told.
TEST_F(SnapshotRace, LinksFifosAndFoldersAtThePathFloodNoLog) {
    TestClock clock;
    TForm1Settings settings;
    settings.SnapshotFile = path_;
    CaptureForm form(settings);
    form.SetMessageClock(clock.Source());
    const std::string picture(4096, 'j');

    std::atomic<bool> stop = false;
    std::thread racer([&] {
        for (int which = 0; !stop; ++which) {
            PutInTheWay(which % 5);
        }
    });

    testing::internal::CaptureStderr();
    // What the form would have told before the limit: a line when saves start failing, and
    // one when they work again.
    std::uint64_t episodes = 0;
    std::uint64_t written = 0;
    bool failing = false;
    constexpr int kWrites = 3000; // 100 ms apart on the test's clock: 300 s
    for (int i = 0; i < kWrites; ++i) {
        clock.now += 100ms;
        // By turns one that fails the write and one that does not; the racer changes it at any
        // moment too.
        static constexpr int kTurns[] = {1, 0, 2, 3, 1, 4, 2, 0, 1, 3, 2, 4};
        PutInTheWay(kTurns[i % std::size(kTurns)]);
        SnapshotWrite how;
        const int result = WriteSnapshotFile(path_, picture.data(), picture.size(), &how);
        form.NoteSaveResult(result, how);
        episodes += (result != 0) != failing ? 1 : 0;
        failing = result != 0;
        written += result == 0 ? 1 : 0;
        if (i % 10 == 9) {
            form.TellHeldBack(); // the once-a-second progress check
        }
    }
    stop = true;
    racer.join();
    // The path clears; the last write works; a minute later everything held back is told.
    PutInTheWay(4);
    clock.now += 100ms;
    SnapshotWrite how;
    const int last = WriteSnapshotFile(path_, picture.data(), picture.size(), &how);
    ASSERT_EQ(last, 0);
    form.NoteSaveResult(last, how);
    episodes += failing ? 1 : 0;
    clock.now += 61s;
    form.TellHeldBack();
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStderr());

    // By turns alone, every other write fails: thousands of lines before the limit.
    EXPECT_GE(episodes, 100u);
    EXPECT_GE(written, 100u);
    std::ifstream target(target_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "keep")
        << "written through a link";

    // Two kinds (failing, mended), each: three at once, then one a minute over 361 s.
    EXPECT_LE(lines.size(), 2u * (3 + 6)) << testing::PrintToString(lines);
    std::uint64_t counted = 0;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("vistrel: " + path_ + ": ", 0), 0u) << line;
        counted += Counted(line);
    }
    // Failures held back before a "written again" wait for the next failure to be counted.
    EXPECT_LE(counted, episodes) << testing::PrintToString(lines);
    EXPECT_GE(counted, episodes / 2);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("vistrel: " + path_ + ": snapshot written again", 0), 0u)
        << lines.back();
    EXPECT_EQ(form.SaveError(), "");
}
