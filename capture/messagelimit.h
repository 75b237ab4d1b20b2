// Repeated messages kept from flooding the log: per kind of message, the first few are told as
// they come, then at most one a minute, with a count of those held back in between.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class MessageLimit {
  public:
    using Clock = std::chrono::steady_clock;
    using TimeSource = std::function<Clock::time_point()>;

    // Each kind may tell `burst` messages at once; each `interval` gives it back one more, up to
    // `burst`.
    static constexpr int DefaultBurst = 3;
    static constexpr Clock::duration DefaultInterval = std::chrono::minutes(1);

    explicit MessageLimit(TimeSource now = Clock::now, int burst = DefaultBurst,
                          Clock::duration interval = DefaultInterval);

    // The clock the limit goes by (tests give one of their own).
    void SetTimeSource(TimeSource now);

    // A message `text` of `kind`: the line to tell now, or empty when it is held back. A line
    // told after some were held back says how many: "<text> (and 57 more like it in the last
    // 60 s)".
    std::string Offer(const std::string& kind, const std::string& text);

    // The held-back messages whose turn has come, each kind's latest with the count of the others
    // held back with it, in the order they came. Called now and then (about once a second), it
    // makes sure the last word of a flood is told, at most an interval late. A kind whose latest
    // came before the last line told (of another kind) is left out: it would tell of a state
    // that has passed (a failure after "written again"); it is counted with its next line.
    std::vector<std::string> Due();

  private:
    struct Kind {
        int tokens = 0;
        Clock::time_point refilled{};
        std::uint64_t held = 0;        // held back since the last told
        Clock::time_point firstHeld{}; // when the first of those came
        std::string latest;            // the last of those
        std::uint64_t latestOrder = 0; // its place among all messages offered
    };
    // Gives `kind` the tokens due by `now`; whether one is there to take.
    bool Refill(Kind& kind, Clock::time_point now) const;
    std::string Told(Kind& kind, const std::string& text, std::uint64_t others,
                     Clock::time_point now);

    TimeSource now_;
    int burst_;
    Clock::duration interval_;
    std::map<std::string, Kind> kinds_;
    std::uint64_t offered_ = 0;
    std::uint64_t lastTold_ = 0; // the place of the last message told
};
