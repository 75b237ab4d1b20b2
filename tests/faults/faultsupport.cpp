/*
 * Runs the program under test as a child process and judges the files it leaves behind. The
 * constructor forks and execs it, and a positive pid_ stands for a child not yet reaped. Running
 * and WaitForExit set pid_ to -1 once waitpid has collected the child, so a later Signal or the
 * destructor cannot hit a reused process id. The snapshot helpers build on each other:
 * SnapshotProblem passes a file's bytes to JpegProblem, and WaitForNewSnapshot polls StampOf
 * through WaitUntil.
 */
#include "faultsupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "jpegdecode.h"

namespace fs = std::filesystem;
using namespace std::chrono;

Program::Program(const std::string& device, const std::string& output,
                 const std::string& workFolder, const std::string& logFile)
    : logFile_(logFile) {
    const std::string binary = VistrelBinary();
    std::vector<std::string> args = {binary, "-platform", "offscreen", "--device",
                                     device, "--output",  output};
    // These pointers lead into the strings of args, so args must not change before execv; the null
    // entry marks the end of the list.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // Opened before the fork, so a relative log path is resolved in the tests' folder, not in
    // workFolder. The dup2 copies do not inherit O_CLOEXEC and survive the exec.
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
        // The child leaves with _exit so that it neither runs the test process's exit handlers nor
        // flushes its copied stdio buffers.
        if (chdir(workFolder.c_str()) != 0) {
            _exit(126);
        }
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (log >= 0) {
        close(log);
    }
}

Program::~Program() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Program::Running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    // WNOHANG gives 0 while the child runs. The status collected here is dropped, so a later
    // WaitForExit returns false at once.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        pid_ = -1;
        return false;
    }
    return done == 0;
}

void Program::Signal(int signal) {
    if (pid_ > 0) {
        kill(pid_, signal);
    }
}

bool Program::WaitForExit(milliseconds timeout, int* status) {
    if (pid_ <= 0) {
        return false;
    }
    const auto end = steady_clock::now() + timeout;
    for (;;) {
        // Polled before the deadline is checked, so even a zero timeout notices a child that has
        // already ended.
        const pid_t done = waitpid(pid_, status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return true;
        }
        if (steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
}

milliseconds Program::StopWith(int signal, milliseconds timeout, int* status) {
    const auto start = steady_clock::now();
    Signal(signal);
    // On a timeout the child is left running, with pid_ still set.
    if (!WaitForExit(timeout, status)) {
        return milliseconds(-1);
    }
    return duration_cast<milliseconds>(steady_clock::now() - start);
}

std::string Program::Log() const {
    std::ifstream in(logFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string VistrelBinary() {
    if (const char* binary = std::getenv("VISTREL_BINARY")) {
        return binary;
    }
    return VISTREL_BUILT_BINARY;
}

FileStamp StampOf(const std::string& path) {
    struct stat info {};
    FileStamp stamp;
    if (stat(path.c_str(), &info) != 0) {
        return stamp;
    }
    stamp.exists = true;
    stamp.inode = info.st_ino;
    stamp.modifiedNs = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.size = info.st_size;
    return stamp;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string JpegProblem(const std::vector<std::uint8_t>& bytes) {
    // Two markers of two bytes each need four bytes; this also keeps size() - 2 below from
    // wrapping around.
    if (bytes.size() < 4) {
        return "short file of " + std::to_string(bytes.size()) + " bytes";
    }
    if (bytes[0] != 0xFF || bytes[1] != 0xD8) {
        return "no start-of-image marker";
    }
    if (bytes[bytes.size() - 2] != 0xFF || bytes[bytes.size() - 1] != 0xD9) {
        return "no end-of-image marker at the end (" + std::to_string(bytes.size()) + " bytes)";
    }
    DecodedJpeg image;
    if (DecodeJpeg(bytes.data(), bytes.size(), &image) != 0) {
        return image.problem;
    }
    // 498 rows are 480 of frame and 18 of strip.
    if (image.width != 640 || image.height != 498) {
        return "size " + std::to_string(image.width) + " x " + std::to_string(image.height);
    }
    return {};
}

std::string SnapshotProblem(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes)) {
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    return JpegProblem(bytes);
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With an error code, a folder that cannot be opened yields no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool WaitUntil(const std::function<bool()>& condition, milliseconds timeout) {
    const auto end = steady_clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
}

bool WaitForNewSnapshot(const std::string& path, const FileStamp& before, milliseconds timeout) {
    return WaitUntil(
        [&] {
            const FileStamp now = StampOf(path);
            // An empty `before` stamp has exists false, so the first file to appear counts as new.
            return now.exists && !(now == before);
        },
        timeout);
}

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
