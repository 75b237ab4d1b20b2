// The command line, parsed and as the program answers it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"
#include "scratchfolder.h"

namespace {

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
        const std::string where = testing::PrintToString(c.args);
        EXPECT_EQ(options.action, c.action) << where;
        EXPECT_EQ(options.error, c.error) << where;
        if (c.action == Options::Run) {
            EXPECT_EQ(options.device, c.device) << where;
            EXPECT_EQ(options.output, c.output) << where;
        }
    }
}

// Each option's good values, and its bad ones with the line that says why.
struct OptionCase {
    std::vector<std::string> args;
    std::string error; // "" for a good value
};

void ExpectErrors(const std::vector<OptionCase>& cases) {
    for (const OptionCase& c : cases) {
        const Options options = ParseCommandLine(c.args);
        const std::string where = testing::PrintToString(c.args);
        EXPECT_EQ(options.action, c.error.empty() ? Options::Run : Options::Error) << where;
        EXPECT_EQ(options.error, c.error) << where;
    }
}

TEST(CommandLine, Caption) {
    ExpectErrors({
        {{"--caption", "%Y-%m-%d %H:%M:%S"}, ""},
        {{"--caption=Gate 1 %H:%M"}, ""},
        {{"--caption", "-"}, ""},
        {{"--caption"}, "option '--caption' requires an argument"},
        {{"--caption="}, "option '--caption' needs a value"},
    });
    EXPECT_EQ(ParseCommandLine({"--caption", "拍照 %%"}).caption, "拍照 %%");
    EXPECT_EQ(ParseCommandLine({}).caption, "");
}

TEST(CommandLine, Rotate) {
    const std::string only = "' for '--rotate': only 0 and 180 are supported";
    ExpectErrors({
        {{"--rotate", "0"}, ""},
        {{"--rotate=180"}, ""},
        {{"--rotate", "90"}, "invalid angle '90" + only},
        {{"--rotate", "270"}, "invalid angle '270" + only},
        {{"--rotate", "-180"}, "invalid angle '-180" + only},
        {{"--rotate", "180.0"}, "invalid angle '180.0" + only},
        {{"--rotate", "half"}, "invalid angle 'half" + only},
        {{"--rotate"}, "option '--rotate' requires an argument"},
    });
    EXPECT_EQ(ParseCommandLine({"--rotate", "180"}).rotate, 180);
    EXPECT_EQ(ParseCommandLine({}).rotate, 0);
}

TEST(CommandLine, MirrorFlipAndListControlsAreFlags) {
    ExpectErrors({
        {{"--mirror", "--flip", "--list-controls"}, ""},
        {{"--mirror=yes"}, "option '--mirror' doesn't allow an argument"},
        {{"--flip=1"}, "option '--flip' doesn't allow an argument"},
        {{"--list-controls=all"}, "option '--list-controls' doesn't allow an argument"},
        {{"--mirror", "on"}, "unexpected argument 'on'"},
    });
    const Options none = ParseCommandLine({});
    EXPECT_FALSE(none.mirror || none.flip || none.listControls);
    const Options all = ParseCommandLine({"--flip", "--list-controls", "--mirror"});
    EXPECT_TRUE(all.mirror && all.flip && all.listControls);
    EXPECT_FALSE(ParseCommandLine({"--mirror"}).flip);
}

TEST(CommandLine, Control) {
    const std::string expected =
        "' for '--control': expected NAME=VALUE, NAME of letters, digits and _";
    ExpectErrors({
        {{"--control", "brightness=140"}, ""},
        {{"--control", "Brightness=140"}, ""},
        {{"--control", "ExposureTime=10000"}, ""},
        {{"--control=exposure_time_absolute=250"}, ""},
        {{"--control", "power_line_frequency=50 Hz"}, ""},
        {{"--control", "a=b=c"}, ""},
        {{"--control", "brightness"}, "invalid control 'brightness" + expected},
        {{"--control", "brightness="}, "invalid control 'brightness=" + expected},
        {{"--control", "=140"}, "invalid control '=140" + expected},
        {{"--control", "white-balance=1"}, "invalid control 'white-balance=1" + expected},
        {{"--control", "focus auto=1"}, "invalid control 'focus auto=1" + expected},
        {{"--control"}, "option '--control' requires an argument"},
    });
    const Options options = ParseCommandLine({"--control", "focus_automatic_continuous=0",
                                              "--control=focus=a=b", "--control", "brightness=-3"});
    const std::vector<ControlSetting> inOrder = {
        {"focus_automatic_continuous", "0"}, {"focus", "a=b"}, {"brightness", "-3"}};
    EXPECT_EQ(options.controls, inOrder);
    EXPECT_TRUE(ParseCommandLine({}).controls.empty());
}

// The command line takes a setting exactly when the camera layer reads it, and as it reads it:
// a name only one of them takes would stop the program at start, or be lost on the way.
TEST(CommandLine, ControlIsReadAsTheCameraLayerReadsIt) {
    for (const char* text :
         {"brightness=140", "Brightness=0x10", "ExposureTime=10000", "AeEnable=true", "3a_lock=1",
          "auto_exposure=Manual Mode", "a=b=c", "focus auto=1", "white-balance=1", " brightness=1",
          "brightness", "brightness=", "=140"}) {
        ControlSetting read;
        const bool takes = ParseControlSetting(text, &read);
        const Options options = ParseCommandLine({"--control", text});
        EXPECT_EQ(options.action == Options::Run, takes) << text << ": " << options.error;
        if (takes) {
            EXPECT_EQ(options.controls, std::vector<ControlSetting>{read}) << text;
        }
    }
}

TEST(CommandLine, MaxRate) {
    const std::string expected = "' for '--max-rate': expected a number of snapshots per second "
                                 "of at least 0.0000116 (one a day)";
    struct Good {
        const char* value;
        double rate;
    };
    for (const Good good :
         {Good{"2", 2}, Good{"0.2", 0.2}, Good{"30", 30}, Good{"1e-1", 0.1}, Good{".5", 0.5},
          Good{"0.001", 0.001}, Good{"0.0000116", 0.0000116}, Good{"1e300", 1e300}}) {
        const Options options = ParseCommandLine({"--max-rate", good.value});
        EXPECT_EQ(options.action, Options::Run) << good.value << ": " << options.error;
        EXPECT_DOUBLE_EQ(options.maxRate, good.rate) << good.value;
    }
    ExpectErrors({
        {{"--max-rate=1.5"}, ""},
        {{"--max-rate", "0"}, "invalid rate '0" + expected},
        {{"--max-rate", "0.0"}, "invalid rate '0.0" + expected},
        {{"--max-rate", "-1"}, "invalid rate '-1" + expected},
        // Below one snapshot a day.
        {{"--max-rate", "1e-9"}, "invalid rate '1e-9" + expected},
        {{"--max-rate", "0.0000115"}, "invalid rate '0.0000115" + expected},
        {{"--max-rate", "1e-300"}, "invalid rate '1e-300" + expected},
        {{"--max-rate", "-inf"}, "invalid rate '-inf" + expected},
        {{"--max-rate", "-nan"}, "invalid rate '-nan" + expected},
        {{"--max-rate", "nan"}, "invalid rate 'nan" + expected},
        {{"--max-rate", "inf"}, "invalid rate 'inf" + expected},
        {{"--max-rate", "1e999"}, "invalid rate '1e999" + expected},
        {{"--max-rate", "2fps"}, "invalid rate '2fps" + expected},
        {{"--max-rate", "0,5"}, "invalid rate '0,5" + expected},
        {{"--max-rate", " 2"}, "invalid rate ' 2" + expected},
        {{"--max-rate", "fast"}, "invalid rate 'fast" + expected},
        {{"--max-rate"}, "option '--max-rate' requires an argument"},
    });
    EXPECT_EQ(ParseCommandLine({}).maxRate, 0);
}

struct Outcome {
    int status;
    std::string stdoutText;
    std::string stderrText;
};

// Runs `program` (the window program with the offscreen platform, by default) with `args` to
// its end; one that keeps running is stopped with SIGTERM once its stderr holds `stopAfter`
// and a few more seconds have passed (after a minute in any case, so that a program that never
// says it does not hang the test).
Outcome RunProgram(const std::string& args, const std::string& stopAfter = "",
                   const std::string& binary = VISTREL_BINARY " -platform offscreen") {
    static const ScratchFolder runtimeDir;
    // Each test process starts its programs in a folder of its own, where the default snapshot
    // (and its lock) lands: tests run side by side.
    static const ScratchFolder workDir;
    const std::string errFile = runtimeDir.File("stderr.txt");
    const std::string program = "cd " + workDir.Path() +
                                " && XDG_RUNTIME_DIR=" + runtimeDir.Path() +
                                " timeout -s TERM 60 " + binary + " " + args + " 2>" + errFile;
    std::string command = program;
    if (!stopAfter.empty()) {
        command = "rm -f " + errFile + "; " + program + " & pid=$!; i=0; until grep -qF '" +
                  stopAfter + "' " + errFile + " 2>/dev/null || [ $i -ge 1200 ]; do sleep 0.05; " +
                  "i=$((i+1)); done; sleep 2.5; kill -TERM $pid; wait $pid";
    }
    Outcome outcome{};
    std::FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        outcome.stdoutText.append(buffer.data(), n);
    }
    outcome.status = WEXITSTATUS(pclose(pipe));
    if (std::FILE* err = std::fopen(errFile.c_str(), "r")) {
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), err)) {
            outcome.stderrText.append(buffer.data(), n);
        }
        std::fclose(err);
    }
    return outcome;
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// As many of the first lines of `text` as `like` has, without the last one's newline.
std::string FirstLinesLike(const std::string& text, const std::string& like) {
    std::size_t end = 0;
    std::size_t from = 0;
    for (auto lines = std::count(like.begin(), like.end(), '\n') + 1; lines > 0; --lines) {
        end = text.find('\n', from);
        if (end == std::string::npos) {
            return text;
        }
        from = end + 1;
    }
    return text.substr(0, end);
}

TEST(CommandLine, ProgramAnswers) {
    struct Case {
        std::string args;
        int status;
        std::string firstStdout;
        std::string firstStderr;    // its first line, or lines
        std::string stopAfter = ""; // for a program that keeps running: stopped after this
    };
    const Case cases[] = {
        {"--help", 0, "Usage: vistrel [OPTION]...", ""},
        {"--version", 0, "vistrel " VISTREL_VERSION, ""},
        {"--bogus", 2, "", "vistrel: unrecognized option '--bogus'"},
        {"--rotate 90", 2, "",
         "vistrel: invalid angle '90' for '--rotate': only 0 and 180 are supported"},
        {"--output", 2, "", "vistrel: option '--output' requires an argument"},
        // A camera named but not there is waited for (until the stop signal, here).
        {"--device /dev/video-none-here", 0, "",
         "vistrel: /dev/video-none-here: not there yet, looking for it every second",
         "not there yet"},
        {"--device /dev/null", 1, "", "vistrel: /dev/null: not a video capture device"},
        // The camera tells its mode first, as a V4L2 camera does.
        {"--device virtual:YUY2 --list-controls", 1, "",
         "vistrel: virtual:YUY2: YUYV 640x480\n"
         "vistrel: virtual:YUY2: the virtual camera has no controls"},
        {"--device virtual:YUY2 --control Brightness=1", 2, "",
         "vistrel: virtual:YUY2: YUYV 640x480\n"
         "vistrel: virtual:YUY2: the virtual camera has no controls"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunProgram(c.args, c.stopAfter);
        EXPECT_EQ(outcome.status, c.status) << c.args;
        EXPECT_EQ(FirstLine(outcome.stdoutText), c.firstStdout) << c.args;
        EXPECT_EQ(FirstLinesLike(outcome.stderrText, c.firstStderr), c.firstStderr) << c.args;
    }
    // ... in one line.
    const std::string waiting =
        RunProgram("--device /dev/video-none-here", "not there yet").stderrText;
    EXPECT_EQ(std::count(waiting.begin(), waiting.end(), '\n'), 1) << waiting;
    // A bad option's line is followed by a pointer at --help, not by the whole usage.
    EXPECT_EQ(RunProgram("--bogus").stderrText, "vistrel: unrecognized option '--bogus'\n"
                                                "Try 'vistrel --help' for more information.\n");
    const std::string usage = RunProgram("--help").stdoutText;
    for (const char* option : {"--device", "--caption FORMAT", "--rotate DEG", "--mirror", "--flip",
                               "--control NAME=VALUE", "--list-controls", "--max-rate N"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

// The headless program names itself in every line it tells, and answers a mistake in a line or
// two.
TEST(CommandLine, HeadlessProgramAnswers) {
    const ScratchFolder scratch;
    const std::string output = " -o " + scratch.File("webcam.jpg");
    struct Case {
        std::string args;
        int status;
        std::string stderrText;     // all of it, or its first line when it ends in "..."
        std::string stopAfter = ""; // for a program that keeps running: stopped after this
    };
    const std::string tryHelp = "Try 'vistreld --help' for more information.\n";
    const Case cases[] = {
        {"--bogus", 2, "vistreld: unrecognized option '--bogus'\n" + tryHelp},
        {"--max-rate 1e-9", 2,
         "vistreld: invalid rate '1e-9' for '--max-rate': expected a number of snapshots per "
         "second of at least 0.0000116 (one a day)\n" +
             tryHelp},
        {"--device /dev/null", 1, "vistreld: /dev/null: not a video capture device\n"},
        // A bare name never appears as a device: what was likely meant, at once.
        {"--device libcamera", 2,
         "vistreld: libcamera: no such device; did you mean libcamera:?\n"},
        {"--device null", 2, "vistreld: null: no such device; did you mean /dev/null?\n"},
        {"--device video-none-here", 2,
         "vistreld: video-none-here: no such device (name a camera by its path, such as "
         "/dev/video0, or as virtual:FOURCC or libcamera:)\n"},
        // Listing the controls of a camera that is not there waits for nothing.
        {"--device /dev/video-none-here --list-controls", 1,
         "vistreld: /dev/video-none-here: no such device (is the camera plugged in?)\n"},
        // A path may still come; the virtual camera tells its mode as a V4L2 camera does.
        {"--device /dev/video-none-here" + output, 0,
         "vistreld: /dev/video-none-here: not there yet, looking for it every second\n",
         "not there yet"},
        {"--device virtual:YUY2" + output, 0, "vistreld: virtual:YUY2: YUYV 640x480...",
         "YUYV 640x480"},
        {"--device virtual:H264" + output, 0,
         "vistreld: virtual:H264: H264 640x480, which the program cannot use (the virtual camera "
         "makes YUY2, UYVY, Y41P, YVU9, I420, Y8, Y211, RGB, MJPG)...",
         "cannot use"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunProgram(c.args, c.stopAfter, VISTRELD_BINARY);
        EXPECT_EQ(outcome.status, c.status) << c.args;
        if (c.stderrText.ends_with("...")) {
            EXPECT_EQ(FirstLine(outcome.stderrText),
                      c.stderrText.substr(0, c.stderrText.size() - 3))
                << c.args;
        } else {
            EXPECT_EQ(outcome.stderrText, c.stderrText) << c.args;
        }
    }
    // Its help tells what the headless program does with the frames it does not write.
    const std::string usage = RunProgram("--help", "", VISTRELD_BINARY).stdoutText;
    EXPECT_EQ(FirstLine(usage), "Usage: vistreld [OPTION]...");
    EXPECT_EQ(usage.find("shown"), std::string::npos) << usage;
    EXPECT_NE(usage.find("frames in between are skipped"), std::string::npos) << usage;
}

} // namespace
