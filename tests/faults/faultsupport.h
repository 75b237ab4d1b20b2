// What the fault tests need to drive the real program from outside: start it, signal it, wait
// for it, and judge the snapshot it leaves on disk.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jpegdecode.h"
#include "scratchfolder.h"

// The program under test, started with `vistrel -platform offscreen -d DEVICE -o OUTPUT` in
// a working folder, its stdout and stderr collected in a log file. Killed when the object
// goes out of scope if it still runs.
class Program {
  public:
    Program(const std::string& device, const std::string& output, const std::string& workFolder,
            const std::string& logFile);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    void Signal(int signal);
    // Waits up to `timeout` for the program to end; true with its wait status when it did.
    bool WaitForExit(std::chrono::milliseconds timeout, int* status);
    // Sends `signal` and waits up to `timeout`; the time it took to end, or -1 ms.
    std::chrono::milliseconds StopWith(int signal, std::chrono::milliseconds timeout, int* status);
    // What the program wrote to stdout and stderr so far.
    std::string Log() const;

  private:
    pid_t pid_ = -1;
    std::string logFile_;
};

// The binary under test: $VISTREL_BINARY, else the one built beside the tests.
std::string VistrelBinary();

// Identity of the file at a path: a rename over the path gives a new inode and time.
struct FileStamp {
    bool exists = false;
    std::uint64_t inode = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);

void WriteFile(const std::string& path, const std::string& content);

// Decodes a JPEG completely (jpegdecode.h). Empty when it is a whole, valid 640 x 498 JPEG that
// decodes without a single warning; otherwise what is wrong with it, in libjpeg's words.
std::string JpegProblem(const std::vector<std::uint8_t>& bytes);
std::string SnapshotProblem(const std::string& path);

// Names in a folder, sorted, without "." and "..".
std::vector<std::string> FolderNames(const std::string& folder);

// Polls `condition` every 10 ms until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Waits until the file at `path` is replaced (its stamp differs from `before`).
bool WaitForNewSnapshot(const std::string& path, const FileStamp& before,
                        std::chrono::milliseconds timeout);

// Whether this test binary was built with AddressSanitizer (and so is the program).
bool UnderSanitizer();
