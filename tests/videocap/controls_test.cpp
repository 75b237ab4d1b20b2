// Camera controls by name: reading settings, naming controls as v4l2-ctl does, checking values.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "cameracontrols.h"
#include "sourcelist.h"
#include "v4l2controls.h"

namespace {

// The text is split at the first equals sign, so "a=b=c" gives the value "b=c". A name takes
// letters, digits and underscores, even a digit first, while a value may hold spaces. Neither side
// may be empty.
TEST(ControlSetting, ReadsNameAndValue) {
    struct Case {
        const char* text;
        bool ok;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"brightness=128", true, "brightness", "128"},
        {"auto_exposure=Manual Mode", true, "auto_exposure", "Manual Mode"},
        {"a=b=c", true, "a", "b=c"},
        {"Brightness=0x10", true, "Brightness", "0x10"},
        {"ExposureTime=10000", true, "ExposureTime", "10000"},
        {"AeEnable=true", true, "AeEnable", "true"},
        {"3a_lock=1", true, "3a_lock", "1"},
        {"focus auto=1", false, "", ""},
        {"white-balance=1", false, "", ""},
        {" brightness=1", false, "", ""},
        {"brightness =1", false, "", ""},
        {"brightness", false, "", ""},
        {"=128", false, "", ""},
        {"brightness=", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that a refused text leaves the caller's setting as it was,
        // with no half-read name in it.
        ControlSetting setting{"before", "before"};
        ASSERT_EQ(ParseControlSetting(c.text, &setting), c.ok) << c.text;
        const ControlSetting expected =
            c.ok ? ControlSetting{c.name, c.value} : ControlSetting{"before", "before"};
        EXPECT_EQ(setting, expected) << c.text;
    }
}

// Letters become lower case, each run of other characters between words becomes one underscore,
// and runs at either end vanish. In "8-bit (x2)" the hyphen gives one underscore, the space and
// bracket together give another, and the closing bracket gives none: "8_bit_x2".
TEST(ControlName, IsTheNameV4l2CtlShows) {
    const std::pair<const char*, const char*> cases[] = {
        {"Brightness", "brightness"},
        {"White Balance, Automatic", "white_balance_automatic"},
        {"Exposure Time, Absolute", "exposure_time_absolute"},
        {"Focus, Automatic Continuous", "focus_automatic_continuous"},
        {"Integer 32 Bits", "integer_32_bits"},
        {"  Power Line Frequency  ", "power_line_frequency"},
        {"8-bit (x2)", "8_bit_x2"},
        {"", ""},
    };
    for (auto [description, name] : cases) {
        EXPECT_EQ(ControlName(description), name) << description;
    }
}

// Builds a writable control with the given bounds, both of them included: with 0 and 255 the cases
// below take "0" and "255" and refuse "256".
V4L2ControlInfo Integer(std::int64_t minimum, std::int64_t maximum) {
    V4L2ControlInfo control;
    control.name = "brightness";
    control.kind = V4L2ControlInfo::Integer;
    control.minimum = minimum;
    control.maximum = maximum;
    return control;
}

// The two lists run in parallel: the entry at position 1 has index 3 and the name
// aperture_priority_mode. An index inside minimum and maximum is not enough, since 2 lies within
// 0..3 but has no entry.
V4L2ControlInfo ExposureMenu() {
    V4L2ControlInfo control;
    control.name = "auto_exposure";
    control.kind = V4L2ControlInfo::Menu;
    control.minimum = 0;
    control.maximum = 3;
    control.menuIndexes = {1, 3}; // a menu with gaps, as UVC cameras have
    control.menuNames = {"manual_mode", "aperture_priority_mode"};
    return control;
}

V4L2ControlInfo Boolean() {
    V4L2ControlInfo control;
    control.name = "white_balance_automatic";
    control.kind = V4L2ControlInfo::Boolean;
    control.maximum = 1;
    return control;
}

TEST(ControlValue, TakesWhatTheControlTakesAndNamesItsRangeOtherwise) {
    // The value tried on it, 5, lies inside the range, so only the read-only mark can cause the
    // refusal, and -EACCES tells it apart from a bad value.
    V4L2ControlInfo readOnly = Integer(0, 10);
    readOnly.readOnly = true;
    struct Case {
        V4L2ControlInfo control;
        const char* text;
        int result;
        std::int64_t value;     // when taken
        const char* reasonPart; // when refused
    };
    // A number must fill the whole text, so "12abc" and " 12" are refused, while "0x10" is read as
    // 16. The twenty-digit number does not fit 64 bits and must be refused as out of range, not
    // wrapped into it. Menu entries can be given by index, by label or by the name made from the
    // label, so "1" and "Manual Mode" both give 1; booleans take words in either case.
    const Case cases[] = {
        {Integer(0, 255), "0", 0, 0, ""},
        {Integer(0, 255), "255", 0, 255, ""},
        {Integer(0, 255), "0x10", 0, 16, ""},
        {Integer(-10, 10), "-10", 0, -10, ""},
        {Integer(0, 255), "256", -ERANGE, 0,
         "brightness: \"256\" is not in its range, integer 0..255"},
        {Integer(0, 255), "-1", -ERANGE, 0, "integer 0..255"},
        {Integer(0, 255), "12abc", -ERANGE, 0, "integer 0..255"},
        {Integer(0, 255), " 12", -ERANGE, 0, "integer 0..255"},
        {Integer(0, 255), "99999999999999999999", -ERANGE, 0, "integer 0..255"},
        {ExposureMenu(), "1", 0, 1, ""},
        {ExposureMenu(), "Manual Mode", 0, 1, ""},
        {ExposureMenu(), "aperture_priority_mode", 0, 3, ""},
        {ExposureMenu(), "2", -ERANGE, 0, "manual_mode (1), aperture_priority_mode (3)"},
        {ExposureMenu(), "shutter", -ERANGE, 0, "is not one of its entries"},
        {Boolean(), "true", 0, 1, ""},
        {Boolean(), "Off", 0, 0, ""},
        {Boolean(), "1", 0, 1, ""},
        {Boolean(), "2", -ERANGE, 0, "not a boolean"},
        {readOnly, "5", -EACCES, 0, "brightness: is read-only"},
    };
    for (const Case& c : cases) {
        // A value that no case expects, so a control that reports success without storing anything
        // fails the comparison.
        std::int64_t value = -12345;
        std::string reason;
        EXPECT_EQ(ControlValue(c.control, c.text, &value, &reason), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            // Only part of the reason is compared, which leaves its wording free elsewhere. It
            // must stay on one line because it is told as a single message.
            EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.text << ": " << reason;
            EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line: " << reason;
        }
    }
}

// A setting reaches a camera that sets it, or is refused with why: never dropped on the way.
TEST(ControlSetting, MakeSourceTakesControlsOnlyForACameraThatHasThem) {
    const std::vector<ControlSetting> brightness = {{"brightness", "140"}};
    struct Case {
        const char* device;
        std::vector<ControlSetting> controls;
        const char* reason; // "" when a source is made
    };
    // The missing path still gives a source, so making one does not open the device; the virtual
    // camera is refused at once because it could never set the control. With no settings it is
    // made as usual.
    const Case cases[] = {
        {"virtual:YUY2", {}, ""},
        {"virtual:YUY2", brightness, "the virtual camera has no controls"},
        {"/dev/video-none-here", brightness, ""}, // set at every open
    };
    for (const Case& c : cases) {
        std::string reason;
        const std::unique_ptr<FrameSource> source = MakeSource(c.device, c.controls, &reason);
        // An empty expected reason stands for success, so the pointer and the text are checked
        // against each other: a source comes with no reason, and a refusal always says why.
        EXPECT_EQ(source != nullptr, *c.reason == '\0') << c.device;
        EXPECT_EQ(reason, c.reason) << c.device;
    }
}

// The controls of a named device, set or listed once: what became of it, and the line that says
// why when the settings are not set.
TEST(CameraControls, CheckAndListSayWhatBecameOfTheCamera) {
    const std::vector<ControlSetting> brightness = {{"brightness", "140"}};
    struct Case {
        const char* device;
        std::vector<ControlSetting> settings;
        ControlsResult checked;
        ControlsResult listed;
        // Only the start is compared, since what follows for a path may be the system's own error
        // text.
        const char* reasonStart; // of both, when not Done
    };
    // Setting and listing agree on the first two devices but not on /dev/null. It exists, so it is
    // not NotThere, but its controls cannot be read: that refuses the settings, while for a
    // listing it is a failure.
    const Case cases[] = {
        {"virtual:YUY2", brightness, ControlsResult::Refused, ControlsResult::Refused,
         "virtual:YUY2: the virtual camera has no controls"},
        {"/dev/video-none-here", brightness, ControlsResult::NotThere, ControlsResult::NotThere,
         "/dev/video-none-here: "},
        {"/dev/null", brightness, ControlsResult::Refused, ControlsResult::Failed,
         "/dev/null: cannot read the camera's controls: "},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(CheckCameraControls(c.device, c.settings, &reason), c.checked) << c.device;
        EXPECT_TRUE(reason.starts_with(c.reasonStart)) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        std::string text;
        // When listing does not succeed, the text holds the one-line reason in place of the list,
        // which is why it is checked the same way as the reason above.
        EXPECT_EQ(ListCameraControls(c.device, &text), c.listed) << c.device;
        EXPECT_TRUE(text.starts_with(c.reasonStart)) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        // Nothing to set is nothing to check.
        EXPECT_EQ(CheckCameraControls(c.device, {}, &reason), ControlsResult::Done) << c.device;
    }
}

} // namespace
