// A reader that opens, reads and decodes the snapshot as fast as it can while the program
// rewrites it from the 30 fps virtual camera: every file it gets must be a whole JPEG, over
// many versions of the snapshot. How many versions a second it sees is the benchmark
// reader_bench's to measure.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <vector>

#include <gtest/gtest.h>

#include "faultsupport.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

std::uint64_t Hash(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const std::uint8_t byte : bytes) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return hash;
}

// Enough versions that a torn write, were there any, would be met; the bound on the time is
// only there so that a program that stops writing fails instead of hanging.
constexpr int kVersions = 300;
constexpr auto kHangGuard = 150s;

TEST(Reader, SeesOnlyWholeSnapshots) {
    if (UnderSanitizer()) {
        GTEST_SKIP() << "the reader runs in the plain build only";
    }
    ScratchFolder temp;
    ASSERT_FALSE(temp.Path().empty());
    const std::string snapshot = temp.Path() + "/webcam.jpg";
    Program program("virtual:YUY2", snapshot, temp.Path(), temp.Path() + "/run.log");
    ASSERT_TRUE(WaitForNewSnapshot(snapshot, {}, kHangGuard)) << program.Log();

    int reads = 0, bad = 0, versions = 0;
    std::uint64_t last = 0;
    std::string firstProblem;
    std::vector<std::uint8_t> bytes;
    const auto start = steady_clock::now();
    while (versions < kVersions && steady_clock::now() - start < kHangGuard) {
        std::string problem;
        if (!ReadWholeFile(snapshot, &bytes)) {
            problem = "cannot open or read the snapshot";
        } else {
            problem = JpegProblem(bytes);
        }
        ++reads;
        if (!problem.empty()) {
            if (bad++ == 0) {
                firstProblem = problem;
            }
            continue;
        }
        // Consecutive frames differ (the square moves), so a changed file is a new version.
        const std::uint64_t hash = Hash(bytes);
        if (hash != last) {
            ++versions;
            last = hash;
        }
    }
    const double seconds = duration<double>(steady_clock::now() - start).count();
    std::cout << "reader: " << reads << " reads, " << bad << " bad, " << versions << " versions in "
              << seconds << " s\n";
    ::testing::Test::RecordProperty("reads", reads);
    ::testing::Test::RecordProperty("versions", versions);

    EXPECT_TRUE(program.Running()) << program.Log();
    EXPECT_EQ(bad, 0) << "first: " << firstProblem;
    EXPECT_EQ(versions, kVersions) << "the snapshot stopped changing";
    int status = 0;
    program.StopWith(SIGTERM, kHangGuard, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
