/*
 * Runs the program as a child process and watches it from the test. The constructor forks, points
 * the child's output at two files and executes the binary. Running is the one place that collects
 * the exit status while the object lives, and Signal, Wait and the destructor all go through it.
 * Out and Err read the files afresh on each call, so they also work while the child is still
 * writing.
 */
#include "programrun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::string VistrelBinary() {
    if (const char* binary = std::getenv("VISTREL_BINARY")) {
        return binary;
    }
    return VISTREL_BUILT_BINARY;
}

ProgramRun::ProgramRun(const std::vector<std::string>& arguments, const std::string& folder,
                       const std::vector<std::string>& unset)
    : out_(folder + "/stdout"), err_(folder + "/stderr") {
    std::vector<std::string> args = {VistrelBinary()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of args, which must stay unchanged until execv; the
    // list has to end in a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
        // This runs in the child after the fork, so the test's own environment keeps its
        // variables.
        for (const std::string& name : unset) {
            unsetenv(name.c_str());
        }
        const int none = open("/dev/null", O_RDONLY);
        // dup2 copies don't inherit close-on-exec, so the three standard streams survive execv
        // while the descriptors opened above are closed by it.
        if (none < 0 || dup2(none, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(err, STDERR_FILENO) < 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and 127 then appears as the status.
        _exit(127);
    }
    if (out >= 0) {
        close(out);
    }
    if (err >= 0) {
        close(err);
    }
}

ProgramRun::~ProgramRun() {
    if (Running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// A child can be collected only once, so its status is stored and later calls return before
// waitpid. A child ended by SIGTERM (15) is stored as 143. After a failed fork pid_ is -1 and this
// returns false.
bool ProgramRun::Running() {
    if (pid_ <= 0 || status_ >= 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) {
        return true;
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

void ProgramRun::Signal(int signal) {
    // Asking Running first keeps the signal from going to a process number that was already
    // collected and may belong to another process.
    if (Running()) {
        kill(pid_, signal);
    }
}

int ProgramRun::Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Running() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

std::string ProgramRun::Out() const {
    return ReadWhole(out_);
}

std::string ProgramRun::Err() const {
    return ReadWhole(err_);
}

// After a timeout the status stays -1, the output so far is still returned, and the destructor
// kills the child on the way out.
ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& folder) {
    ProgramRun program(arguments, folder);
    ProgramResult result;
    result.status = program.Wait(std::chrono::seconds(30));
    result.out = program.Out();
    result.err = program.Err();
    return result;
}
