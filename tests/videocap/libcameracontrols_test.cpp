// A libcamera camera's controls set from the command line, checked against plain descriptions
// of them (no libcamera needed).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libcameracontrols.h"

namespace {

using Kind = LibcameraControl::Kind;

// The plain description of a camera that all three tests read. After the kind come: whether there
// is a range, its two ends, whether there is a default, the default, and the list of permitted
// values. ExposureTime has its default flag off, and AeMeteringMode has both a range and a list,
// where the list decides the wording of messages.
const std::vector<LibcameraControl> Controls = {
    {"AeEnable", Kind::Bool, false, 0, 0, true, 1, {}},
    {"AeMeteringMode", Kind::Integer, true, 0, 3, true, 0, {0, 1, 2, 3}},
    {"Brightness", Kind::Float, true, -1, 1, true, 0, {}},
    {"ExposureTime", Kind::Integer, true, 1, 66666, false, 0, {}},
    {"FrameDurationLimits", Kind::Other, false, 0, 0, false, 0, {}},
};

// Names match in any case, so "aeenable" finds AeEnable. A number out of range, a fraction for an
// integer control and a word that is no number all get the same refusal, which quotes the value as
// typed.
TEST(LibcameraControls, SettingsTakenOrRefused) {
    struct {
        ControlSetting setting;
        double value;        // when taken
        const char* refusal; // "": taken
    } const cases[] = {
        {{"AeEnable", "0"}, 0, ""},
        {{"AeEnable", "on"}, 1, ""},
        {{"aeenable", "True"}, 1, ""},
        {{"AeEnable", "2"}, 0, "control AeEnable takes 0 or 1, not 2"},
        {{"AeMeteringMode", "2"}, 2, ""},
        {{"AeMeteringMode", "4"}, 0, "control AeMeteringMode takes values 0, 1, 2, 3, not 4"},
        {{"Brightness", "-0.25"}, -0.25, ""},
        {{"Brightness", "1.5"}, 0, "control Brightness takes -1..1, not 1.5"},
        {{"Brightness", "bright"}, 0, "control Brightness takes -1..1, not bright"},
        {{"ExposureTime", "10000"}, 10000, ""},
        {{"ExposureTime", "0"}, 0, "control ExposureTime takes 1..66666, not 0"},
        {{"ExposureTime", "100.5"}, 0, "control ExposureTime takes 1..66666, not 100.5"},
        {{"FrameDurationLimits", "33333"},
         0,
         "control FrameDurationLimits cannot be set with --control"},
        {{"Sharpness", "1"},
         0,
         "the camera has no control Sharpness (--list-controls shows the ones it has)"},
    };
    for (const auto& c : cases) {
        std::vector<const LibcameraControl*> chosen;
        std::vector<double> values;
        std::string reason;
        const bool taken = CheckLibcameraSettings(Controls, {c.setting}, &chosen, &values, &reason);
        EXPECT_EQ(reason, c.refusal) << c.setting.name << "=" << c.setting.value;
        // An empty refusal means the setting must be taken. The assertion ends the test on a
        // mismatch, so chosen and values are read below only after a success.
        ASSERT_EQ(taken, std::string(c.refusal).empty()) << c.setting.name;
        if (taken) {
            ASSERT_EQ(chosen.size(), 1u);
            EXPECT_EQ(chosen[0]->name, FindLibcameraControl(Controls, c.setting.name)->name);
            EXPECT_EQ(values[0], c.value) << c.setting.name << "=" << c.setting.value;
        }
    }
}

// The results follow the command line, not the camera's list: ExposureTime comes first although
// AeEnable stands before it in Controls. values runs parallel to chosen, so values[0] belongs to
// chosen[0].
TEST(LibcameraControls, SettingsInTheOrderGiven) {
    std::vector<const LibcameraControl*> chosen;
    std::vector<double> values;
    std::string reason;
    ASSERT_TRUE(CheckLibcameraSettings(Controls, {{"ExposureTime", "500"}, {"AeEnable", "0"}},
                                       &chosen, &values, &reason));
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0]->name, "ExposureTime");
    EXPECT_EQ(chosen[1]->name, "AeEnable");
    EXPECT_EQ(values, (std::vector<double>{500, 0}));
}

// The lines are matched to Controls by position, so a control added there needs its line at the
// same index here. ExposureTime shows no default because its flag is off.
TEST(LibcameraControls, LinesForUsers) {
    const char* const lines[] = {
        "AeEnable (bool): 0 or 1 default=1",
        "AeMeteringMode (integer): values 0, 1, 2, 3 default=0",
        "Brightness (float): -1..1 default=0",
        "ExposureTime (integer): 1..66666",
        "FrameDurationLimits (not settable with --control)",
    };
    for (std::size_t i = 0; i < Controls.size(); ++i) {
        EXPECT_EQ(LibcameraControlLine(Controls[i]), lines[i]);
    }
}

} // namespace
