// Camera controls on vivid, whose controls cover every kind a camera has (integers, 64-bit
// integers, booleans, menus with gaps, bitmasks, read-only ones): set and listed by the
// program's control layer, set again by the capture layer after the camera comes back, and
// from the command line.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capturesources.h"
#include "capturesupport.h"
#include "kerneldevices.h"
#include "programrun.h"
#include "v4l2controls.h"

namespace {

// vivid's own test controls.
constexpr std::uint32_t VividBoolean = 0x0098f901; // default 1
constexpr std::uint32_t VividInteger64 = 0x0098f903;
constexpr std::uint32_t VividMenu = 0x0098f904;    // entries 1, 3 and 4: "Menu Item N"; 3
constexpr std::uint32_t VividBitmask = 0x0098f906; // bits 0x80402010; 0x80002000

// The control's current value as the driver tells it, read on an open of its own.
std::int64_t ReadControl(const std::string& node, std::uint32_t id) {
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1000000 - errno;
    }
    std::int64_t value = -2000000;
    if (id == VividInteger64 || id == VividBitmask) {
        v4l2_ext_control one{};
        one.id = id;
        v4l2_ext_controls all{};
        all.which = V4L2_CTRL_WHICH_CUR_VAL;
        all.count = 1;
        all.controls = &one;
        if (ioctl(fd, VIDIOC_G_EXT_CTRLS, &all) == 0) {
            value = id == VividInteger64 ? one.value64 : std::uint32_t(one.value);
        }
    } else {
        v4l2_control control{};
        control.id = id;
        if (ioctl(fd, VIDIOC_G_CTRL, &control) == 0) {
            value = control.value;
        }
    }
    close(fd);
    return value;
}

class ControlsTest : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_NODE(node, "vivid");
        ASSERT_EQ(PrepareVivid(node), 0);
    }
    void TearDown() override {
        SetCaptureSourceSettings({});
        // vivid as loaded, with its controls' defaults, also after a test that failed midway.
        if (!node.empty()) {
            RunCommand("rmmod vivid 2>/dev/null; modprobe vivid");
        }
    }
    std::string node;
    ScratchFolder scratch;
};

struct ControlCase {
    const char* setting;
    int result;             // of ApplyControls
    std::uint32_t id;       // the control then read back
    std::int64_t value;     // what it holds then (the value before, when refused)
    const char* reasonPart; // in the reason, when refused (with the control's name)
    const char* name;       // the control's name in the reason
};

// In order: a refused value leaves the value the case before set.
const ControlCase ControlCases[] = {
    {"brightness=200", 0, V4L2_CID_BRIGHTNESS, 200, nullptr, nullptr},
    {"Brightness=0x10", 0, V4L2_CID_BRIGHTNESS, 16, nullptr, nullptr},
    {"brightness=256", -ERANGE, V4L2_CID_BRIGHTNESS, 16, "0..255", "brightness"},
    {"brightness=-1", -ERANGE, V4L2_CID_BRIGHTNESS, 16, "0..255", "brightness"},
    {"brightness=bright", -ERANGE, V4L2_CID_BRIGHTNESS, 16, "0..255", "brightness"},
    {"menu=Menu Item 4", 0, VividMenu, 4, nullptr, nullptr},
    {"menu=menu_item_1", 0, VividMenu, 1, nullptr, nullptr},
    {"menu=3", 0, VividMenu, 3, nullptr, nullptr},
    {"menu=2", -ERANGE, VividMenu, 3, "menu_item_4 (4)", "menu"}, // the gap in the menu
    {"menu=Menu Item 2", -ERANGE, VividMenu, 3, "menu_item_1 (1)", "menu"},
    {"boolean=off", 0, VividBoolean, 0, nullptr, nullptr},
    {"boolean=Yes", 0, VividBoolean, 1, nullptr, nullptr},
    {"boolean=2", -ERANGE, VividBoolean, 1, "boolean", "boolean"},
    {"integer_64_bits=-9223372036854775808", 0, VividInteger64, INT64_MIN, nullptr, nullptr},
    {"bitmask=0x80400010", 0, VividBitmask, 0x80400010, nullptr, nullptr},
    {"bitmask=0x1", -ERANGE, VividBitmask, 0x80400010, "0x80402010", "bitmask"},
    {"nosuch=1", -ENOENT, V4L2_CID_BRIGHTNESS, 16, "--list-controls", "nosuch"},
    {"read_only_integer_32_bits=1", -EACCES, V4L2_CID_BRIGHTNESS, 16, "read-only",
     "read_only_integer_32_bits"},
};

TEST_F(ControlsTest, ApplyControlsSetsWhatTheDeviceTakesAndNamesWhatItRefuses) {
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const ControlCase& c : ControlCases) {
        SCOPED_TRACE(c.setting);
        ControlSetting setting;
        ASSERT_TRUE(ParseControlSetting(c.setting, &setting));
        std::string reason;
        EXPECT_EQ(ApplyControls(fd, {setting}, &reason), c.result) << reason;
        EXPECT_EQ(ReadControl(node, c.id), c.value);
        if (c.result != 0) {
            EXPECT_NE(reason.find(c.name), std::string::npos) << reason;
            EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
            EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        }
    }
    close(fd);
}

TEST_F(ControlsTest, ListControlsShowsRangesValuesAndMenuEntries) {
    ASSERT_EQ(SetControl(node, "Brightness", 77), 0);
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text;
    ASSERT_EQ(ListControls(fd, &text), 0);
    close(fd);
    std::cout << text;
    for (const char* line : {"brightness (integer): 0..255 (step 1) default=128 value=77\n",
                             "menu (menu) default=3 value=3\n    1: menu_item_1\n"
                             "    3: menu_item_3\n    4: menu_item_4\n",
                             "read_only_integer_32_bits (integer): 0..255 (step 1) default=0 "}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    const std::size_t readOnly = text.find("read_only_integer_32_bits ");
    ASSERT_NE(readOnly, std::string::npos);
    EXPECT_NE(text.substr(readOnly, text.find('\n', readOnly) - readOnly).find("(read-only)"),
              std::string::npos);
}

// The controls of the capture settings are set at the first open, and again after vivid came
// back with its own defaults.
TEST_F(ControlsTest, ControlsAreSetAgainWhenTheCameraComesBack) {
    SetCaptureSourceSettings({.device = node, .controls = {{"brightness", "200"}}});
    TForm1Settings settings;
    settings.SnapshotFile = scratch.File("webcam.jpg");
    auto form = std::make_unique<TForm1>(settings);
    ASSERT_EQ(GrabUntilFrame(form->FCapHandle, 10).calls, 1);
    EXPECT_EQ(ReadControl(node, V4L2_CID_BRIGHTNESS), 200);

    ASSERT_TRUE(UnplugVivid(form->FCapHandle, node));
    ASSERT_EQ(RunCommand("modprobe vivid"), 0);
    ASSERT_EQ(FindVideoNode("vivid"), node);
    EXPECT_EQ(ReadControl(node, V4L2_CID_BRIGHTNESS), 128) << "vivid came back as it was";
    ASSERT_EQ(PrepareVivid(node), 0);
    ASSERT_EQ(GrabWithin(form->FCapHandle, std::chrono::seconds(60)).calls, 1)
        << "the camera was not picked up again";
    EXPECT_EQ(ReadControl(node, V4L2_CID_BRIGHTNESS), 200);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The one line of stderr that names `control` (the check of the device at start may say the
// camera's format before it); empty when there is none or more than one.
std::string LineNaming(const std::string& err, const std::string& control) {
    std::string found;
    for (const std::string& line : Lines(err)) {
        if (line.find(control) == std::string::npos) {
            continue;
        }
        if (!found.empty()) {
            return {};
        }
        found = line;
    }
    return found;
}

TEST_F(ControlsTest, CommandLineListsControlsAndRefusesWhatTheCameraDoesNotTake) {
    ASSERT_EQ(SetControl(node, "Brightness", 77), 0);
    const std::vector<std::string> device = {"-platform", "offscreen", "--device", node};
    auto run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), device.begin(), device.end());
        return RunProgram(arguments, scratch.Path());
    };

    const ProgramResult list = run({"--list-controls"});
    EXPECT_EQ(list.status, 0) << list.err;
    const std::vector<std::string> listed = Lines(list.out);
    EXPECT_NE(std::find(listed.begin(), listed.end(),
                        "brightness (integer): 0..255 (step 1) default=128 value=77"),
              listed.end())
        << list.out;
    EXPECT_EQ(list.out.find("vistrel"), std::string::npos) << "stdout is the list alone";

    const ProgramResult tooBright = run({"--control", "brightness=999"});
    EXPECT_EQ(tooBright.status, 2);
    const std::string said = LineNaming(tooBright.err, "brightness");
    EXPECT_NE(said.find("0..255"), std::string::npos) << tooBright.err;
    ASSERT_FALSE(said.empty()) << tooBright.err;
    EXPECT_EQ(Lines(tooBright.err).back(), said) << "the last word";
    EXPECT_EQ(ReadControl(node, V4L2_CID_BRIGHTNESS), 77);

    const ProgramResult unknown = run({"--control", "nosuch=1"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(LineNaming(unknown.err, "nosuch"), "") << unknown.err;
    EXPECT_EQ(unknown.out, "");
}

} // namespace
