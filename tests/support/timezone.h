// A time zone set for one test through TZ, and the zone before it put back afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

class TimeZoneForTest {
  public:
    explicit TimeZoneForTest(const char* zone) {
        const char* before = std::getenv("TZ");
        had_ = before != nullptr;
        before_ = had_ ? before : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneForTest() {
        if (had_) {
            setenv("TZ", before_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    TimeZoneForTest(const TimeZoneForTest&) = delete;
    TimeZoneForTest& operator=(const TimeZoneForTest&) = delete;

  private:
    bool had_ = false;
    std::string before_;
};
