// The program's name at the head of its lines: the headless program's own, else the window
// program's.
#include <string>

#include <gtest/gtest.h>

#include "programname.h"

namespace {

TEST(ProgramName, ComesFromTheProgramsFile) {
    // A test program is neither: its lines read as the window program's.
    EXPECT_EQ(ProgramName(), "vistrel");
    struct Case {
        const char* argv0;
        const char* name;
    };
    const Case cases[] = {
        {"/usr/bin/vistreld", "vistreld"},
        {"vistreld", "vistreld"},
        {"./app/vistreld", "vistreld"},
        {"/usr/bin/vistrel", "vistrel"},
        {"vistrel", "vistrel"},
        {"/opt/vistreld-old", "vistrel"},
        {"/usr/bin/vistreld/", "vistrel"},
        {"", "vistrel"},
    };
    for (const Case& c : cases) {
        SetProgramName(c.argv0);
        EXPECT_EQ(ProgramName(), c.name) << c.argv0;
        EXPECT_EQ(MessageLine("virtual:YUY2: YUYV 640x480"),
                  std::string(c.name) + ": virtual:YUY2: YUYV 640x480\n")
            << c.argv0;
    }
    SetProgramName("vistrel");
}

TEST(ProgramName, SayOnceTellsEachLineOnce) {
    SetProgramName("/usr/bin/vistreld");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        SayOnce("/dev/video7: YUYV 640x480");
        SayOnce("/dev/video8: YUYV 640x480");
        Say("said every time");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vistreld: /dev/video7: YUYV 640x480\n"
              "vistreld: /dev/video8: YUYV 640x480\n"
              "vistreld: said every time\nvistreld: said every time\nvistreld: said every time\n");
    SetProgramName("vistrel");
}

} // namespace
