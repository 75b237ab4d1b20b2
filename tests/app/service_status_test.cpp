// The status line a person reads in `systemctl status`.
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "servicenotify.h"

namespace {

using std::chrono::system_clock;

// Compares the sentence StatusText returns for a range of ServiceStatus values with the exact text
// expected. At turns local calendar fields into a system_clock time, and the test passes a fixed
// one as the current moment with each status, so the result does not depend on when the test runs.
// Since mktime reads the fields in the machine's own zone, no zone has to be set first.
system_clock::time_point At(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0: 2026 and 12 are stored as 126 and 11.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A negative value has mktime find out whether daylight saving applies; the 0 left by the
    // initializer would state that it does not.
    parts.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&parts));
}

TEST(ServiceStatus, TextTellsWhatTheProgramDoes) {
    const auto now = At(2026, 12, 15, 12, 30, 0);
    const auto gone = At(2026, 12, 15, 12, 0, 1);
    // Only 12 h 30 min 2 s before `now`, yet on the day before: the date is expected because the
    // calendar day differs, not because 24 hours have passed.
    const auto goneYesterday = At(2026, 12, 14, 23, 59, 58);
    const std::string path = "/var/lib/vistrel/webcam.jpg";
    using S = ServiceStatus;
    struct Case {
        ServiceStatus status;
        std::string text;
    };
    // The rate picks the wording: 14.6 is rounded to 15, 0.25 turns into one every 1 / 0.25 = 4
    // seconds, and 0 leaves the rate out. A write error replaces the whole sentence even at a rate
    // of 30.
    const Case cases[] = {
        {{"/dev/video0", S::Capturing, {}, 30, path, "", ""},
         "writing 30 snapshots a second from /dev/video0 to /var/lib/vistrel/webcam.jpg"},
        {{"/dev/video0", S::Capturing, {}, 14.6, path, "", ""},
         "writing 15 snapshots a second from /dev/video0 to /var/lib/vistrel/webcam.jpg"},
        {{"/dev/video0", S::Capturing, {}, 1, path, "", ""},
         "writing 1 snapshot a second from /dev/video0 to /var/lib/vistrel/webcam.jpg"},
        {{"/dev/video0", S::Capturing, {}, 0.25, path, "", ""},
         "writing a snapshot every 4 seconds from /dev/video0 to /var/lib/vistrel/webcam.jpg"},
        {{"/dev/video0", S::Capturing, {}, 0, path, "", ""},
         "writing snapshots from /dev/video0 to /var/lib/vistrel/webcam.jpg"},
        {{"", S::Capturing, {}, 25, path, "", ""},
         "writing 25 snapshots a second from the first camera to /var/lib/vistrel/webcam.jpg"},
        {{"/dev/video0", S::Capturing, {}, 30, path, "No space left on device", ""},
         "cannot write /var/lib/vistrel/webcam.jpg: No space left on device"},
        {{"/dev/video0", S::Gone, gone, 0, path, "", ""},
         "camera /dev/video0 gone since 12:00:01, waiting for it"},
        {{"/dev/video0", S::Gone, goneYesterday, 0, path, "", ""},
         "camera /dev/video0 gone since 2026-12-14 23:59:58, waiting for it"},
        {{"", S::Waiting, {}, 0, path, "", ""}, "no camera yet, looking for one every second"},
        {{"/dev/video2", S::Waiting, {}, 0, path, "", ""},
         "camera /dev/video2 not there yet, looking for it every second"},
        {{"/dev/video0", S::NoUsableFormat, {}, 0, path, "", ""},
         "camera /dev/video0 offers no picture format the program can convert (unknown "
         "compression)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusText(c.status, now), c.text);
    }
}

} // namespace
