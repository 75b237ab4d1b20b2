// The command line, parsed and as the program answers it.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "options.h"

namespace {

// Tests the command line at two levels. ParseCommandLine is first called directly with argument
// vectors, and its action, error text and, for a run, device and output are compared. The built
// program is then started through a shell, where the same kind of error shows up as a "vistrel: "
// line on stderr and an exit status. RunProgram collects both streams and that status in an
// Outcome, which the second test checks mostly by first lines.
struct ParseCase {
    std::vector<std::string> args;
    Options::Action action;
    std::string device;
    std::string output;
    std::string error;
};

TEST(CommandLine, Parses) {
    const ParseCase cases[] = {
        {{}, Options::Run, "", "", ""},
        {{"-d", "/dev/video2"}, Options::Run, "/dev/video2", "", ""},
        {{"--device", "virtual:YUY2", "-o", "/srv/cam.jpg"},
         Options::Run,
         "virtual:YUY2",
         "/srv/cam.jpg",
         ""},
        {{"--device=virtual:I420", "--output=a b.jpg"},
         Options::Run,
         "virtual:I420",
         "a b.jpg",
         ""},
        {{"-dvirtual:Y8", "-ocam.jpg"}, Options::Run, "virtual:Y8", "cam.jpg", ""},
        {{"-o", "x.jpg", "--help"}, Options::Help, "", "", ""},
        {{"-h"}, Options::Help, "", "", ""},
        {{"--version"}, Options::Version, "", "", ""},
        {{"--frobnicate"}, Options::Error, "", "", "unrecognized option '--frobnicate'"},
        {{"-x"}, Options::Error, "", "", "unrecognized option '-x'"},
        {{"stray"}, Options::Error, "", "", "unexpected argument 'stray'"},
        {{"-d"}, Options::Error, "", "", "option '--device' requires an argument"},
        {{"--output"}, Options::Error, "", "", "option '--output' requires an argument"},
        {{"--device="}, Options::Error, "", "", "option '--device' needs a value"},
    };
    for (const ParseCase& c : cases) {
        const Options options = ParseCommandLine(c.args);
        // Names the failing row by its arguments, since all rows share the same assertions.
        const std::string where = testing::PrintToString(c.args);
        EXPECT_EQ(options.action, c.action) << where;
        EXPECT_EQ(options.error, c.error) << where;
        // For help, version and errors the two values are left unchecked: in the row "-o x.jpg
        // --help" the empty output does not claim that the parser dropped x.jpg.
        if (c.action == Options::Run) {
            EXPECT_EQ(options.device, c.device) << where;
            EXPECT_EQ(options.output, c.output) << where;
        }
    }
}

// `status` is the exit code already taken out of the wait status, so it compares directly with 0,
// 1 or 2.
struct Outcome {
    int status;
    std::string stdoutText;
    std::string stderrText;
};

// `args` goes into the command unquoted and the shell splits it at spaces, so "--device /dev/null"
// arrives as two arguments. Each call overwrites the same stderr file, so calls have to follow one
// another.
Outcome RunProgram(const std::string& args) {
    const std::string errFile = testing::TempDir() + "vistrel-stderr.txt";
    // Made on the first call and shared by the later ones. mkdtemp writes the final name over the
    // X's, hence the modifiable buffer from data().
    static const std::string runtimeDir = [] {
        std::string pattern = testing::TempDir() + "vistrel-runtime-XXXXXX";
        return std::string(mkdtemp(pattern.data()));
    }();
    // A pipe opened for reading carries stdout alone, so stderr is sent to a file to keep the two
    // apart.
    const std::string command = "XDG_RUNTIME_DIR=" + runtimeDir + " " + VISTREL_BINARY +
                                " -platform offscreen " + args + " 2>" + errFile;
    Outcome outcome{};
    std::FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> buffer;
    // Reads until fread returns 0 at the end of the stream. Draining the pipe before pclose
    // matters: closing it early could end a program that is still writing.
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        outcome.stdoutText.append(buffer.data(), n);
    }
    // pclose waits for the command to end, so the stderr file is complete by the time it is read
    // below.
    outcome.status = WEXITSTATUS(pclose(pipe));
    if (std::FILE* err = std::fopen(errFile.c_str(), "r")) {
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), err)) {
            outcome.stderrText.append(buffer.data(), n);
        }
        std::fclose(err);
    }
    return outcome;
}

// Without a newline, find gives npos and the whole text is returned; empty text stays empty, which
// is how a silent stream matches "".
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST(CommandLine, ProgramAnswers) {
    struct Case {
        std::string args;
        int status;
        std::string firstStdout;
        std::string firstStderr;
    };
    // Three exit statuses are told apart: 0 for an answered request, 2 for a command line that
    // does not parse, 1 for a device that cannot be used.
    const Case cases[] = {
        {"--help", 0, "Usage: vistrel [OPTION]...", ""},
        {"--version", 0, "vistrel " VISTREL_VERSION, ""},
        {"--bogus", 2, "", "vistrel: unrecognized option '--bogus'"},
        {"--output", 2, "", "vistrel: option '--output' requires an argument"},
        {"--device /dev/video-none-here", 1, "",
         "vistrel: /dev/video-none-here: no such device (is the camera plugged in?)"},
        {"--device /dev/null", 1, "", "vistrel: /dev/null: not a video capture device"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunProgram(c.args);
        EXPECT_EQ(outcome.status, c.status) << c.args;
        EXPECT_EQ(FirstLine(outcome.stdoutText), c.firstStdout) << c.args;
        EXPECT_EQ(FirstLine(outcome.stderrText), c.firstStderr) << c.args;
    }
    // Usage follows the error line of a bad option.
    EXPECT_NE(RunProgram("--bogus").stderrText.find("Usage: vistrel"), std::string::npos);
    // Requested help goes to stdout, while the usage after a bad option goes to stderr.
    EXPECT_NE(RunProgram("--help").stdoutText.find("--device"), std::string::npos);
}

} // namespace
