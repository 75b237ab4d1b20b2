// The program's own binary, run from a test: started with its output collected in files, and
// its exit status awaited.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// The binary under test: $VISTREL_BINARY, else the one built beside the tests.
std::string VistrelBinary();

// The program started as `vistrel ARGUMENTS...`, its stdout and stderr going to files in
// `folder`, without the environment variables named in `unset`. Killed when the object goes if
// it still runs.
class ProgramRun {
  public:
    ProgramRun(const std::vector<std::string>& arguments, const std::string& folder,
               const std::vector<std::string>& unset = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool Running();
    void Signal(int signal);
    // Waits up to `limit` for the program to end: its exit status (128 + the signal when a
    // signal ended it), or -1 while it still runs.
    int Wait(std::chrono::milliseconds limit);
    // What it wrote so far.
    std::string Out() const;
    std::string Err() const;

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string out_;
    std::string err_;
};

// Runs the program to its end (at most 30 seconds): its exit status, stdout and stderr.
struct ProgramResult {
    int status = -1;
    std::string out;
    std::string err;
};
ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& folder);
