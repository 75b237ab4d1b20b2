// How fast a reader sees the snapshot change: the headless program writes it from the 30 fps
// virtual camera while the benchmark opens and reads it as fast as it can. The "versions"
// counter is the number of different snapshots seen per second of real time; with a snapshot
// of every frame it comes near 30 on an idle machine. Every read must be a whole JPEG ("torn"
// must stay 0); the test faults_reader_tests checks that without looking at the clock.
//
// The program is $VISTRELD_BINARY, else the one built beside the benchmark.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;

std::uint64_t Hash(const std::vector<char>& bytes) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const char byte : bytes) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    }
    return hash;
}

bool ReadWhole(const std::string& path, std::vector<char>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A JPEG from its start marker to its end marker: what a torn or half-written file is not.
bool LooksWhole(const std::vector<char>& bytes) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const std::size_t n = bytes.size();
    return n >= 4 && at(0) == 0xFF && at(1) == 0xD8 && at(n - 2) == 0xFF && at(n - 1) == 0xD9;
}

// The program writing the snapshot, in a folder of its own; stopped and removed at the end.
class Writer {
  public:
    Writer() {
        char folder[] = "/tmp/vistrel-reader-bench.XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            return;
        }
        folder_ = folder;
        snapshot_ = folder_ + "/webcam.jpg";
        const char* fromEnvironment = std::getenv("VISTRELD_BINARY");
        std::string binary = fromEnvironment != nullptr ? fromEnvironment : VISTRELD_BINARY;
        std::string device = "virtual:YUY2";
        std::vector<char*> argv = {binary.data(),    const_cast<char*>("--device"),
                                   device.data(),    const_cast<char*>("--output"),
                                   snapshot_.data(), nullptr};
        const std::string log = folder_ + "/vistreld.log";
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Writer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Waits up to a minute for the first snapshot; false when none came or the program ended.
    bool FirstSnapshot() {
        for (int i = 0; i < 6000 && pid_ > 0; ++i) {
            struct stat info {};
            if (stat(snapshot_.c_str(), &info) == 0) {
                return true;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    const std::string& Snapshot() const { return snapshot_; }

  private:
    pid_t pid_ = -1;
    std::string folder_;
    std::string snapshot_;
};

void BM_ReaderVersions(benchmark::State& state) {
    Writer writer;
    if (!writer.FirstSnapshot()) {
        state.SkipWithError("the program wrote no snapshot (is vistreld built?)");
        return;
    }
    std::vector<char> bytes;
    std::uint64_t last = 0;
    std::int64_t versions = 0, torn = 0;
    for (auto _ : state) {
        if (!ReadWhole(writer.Snapshot(), &bytes) || !LooksWhole(bytes)) {
            ++torn;
            continue;
        }
        // Consecutive frames differ (the square moves), so a changed file is a new version.
        const std::uint64_t hash = Hash(bytes);
        if (hash != last) {
            ++versions;
            last = hash;
        }
    }
    state.counters["versions"] = benchmark::Counter(double(versions), benchmark::Counter::kIsRate);
    state.counters["torn"] = double(torn);
    if (torn > 0) {
        state.SkipWithError("a read found a snapshot that was not a whole JPEG");
    }
}
BENCHMARK(BM_ReaderVersions)->UseRealTime()->MinTime(10)->Unit(benchmark::kMicrosecond);

} // namespace
