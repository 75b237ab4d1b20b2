// Camera controls by name: reading settings, naming controls as v4l2-ctl does, checking values.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "v4l2controls.h"

namespace {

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
        {"brightness", false, "", ""},
        {"=128", false, "", ""},
        {"brightness=", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        V4L2ControlSetting setting;
        ASSERT_EQ(ParseControlSetting(c.text, &setting), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(setting.name, c.name) << c.text;
            EXPECT_EQ(setting.value, c.value) << c.text;
        }
    }
}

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

V4L2ControlInfo Integer(std::int64_t minimum, std::int64_t maximum) {
    V4L2ControlInfo control;
    control.name = "brightness";
    control.kind = V4L2ControlInfo::Integer;
    control.minimum = minimum;
    control.maximum = maximum;
    return control;
}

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
    V4L2ControlInfo readOnly = Integer(0, 10);
    readOnly.readOnly = true;
    struct Case {
        V4L2ControlInfo control;
        const char* text;
        int result;
        std::int64_t value;     // when taken
        const char* reasonPart; // when refused
    };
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
        std::int64_t value = -12345;
        std::string reason;
        EXPECT_EQ(ControlValue(c.control, c.text, &value, &reason), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.text << ": " << reason;
            EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line: " << reason;
        }
    }
}

} // namespace
