#include "messagelimit.h"

#include <algorithm>
#include <utility>

MessageLimit::MessageLimit(TimeSource now, int burst, Clock::duration interval)
    : now_(std::move(now)), burst_(std::max(burst, 1)),
      interval_(std::max(interval, Clock::duration(1))) {}

void MessageLimit::SetTimeSource(TimeSource now) {
    now_ = std::move(now);
}

bool MessageLimit::Refill(Kind& kind, Clock::time_point now) const {
    if (kind.tokens < burst_) {
        const auto gained = (now - kind.refilled) / interval_;
        if (gained > 0) {
            kind.tokens = int(std::min<decltype(gained)>(burst_, kind.tokens + gained));
            kind.refilled += gained * interval_;
        }
    }
    return kind.tokens > 0;
}

std::string MessageLimit::Told(Kind& kind, const std::string& text, std::uint64_t others,
                               Clock::time_point now) {
    if (kind.tokens == burst_) {
        kind.refilled = now; // the time to the next token starts now
    }
    --kind.tokens;
    std::string line = text;
    if (others > 0) {
        const auto seconds = std::max<long long>(
            1, std::chrono::ceil<std::chrono::seconds>(now - kind.firstHeld).count());
        line += " (and " + std::to_string(others) + " more like it in the last " +
                std::to_string(seconds) + " s)";
    }
    kind.held = 0;
    kind.latest.clear();
    return line;
}

std::string MessageLimit::Offer(const std::string& kind, const std::string& text) {
    const Clock::time_point now = now_();
    const auto [entry, isNew] = kinds_.try_emplace(kind);
    Kind& state = entry->second;
    if (isNew) {
        state.tokens = burst_;
        state.refilled = now;
    }
    ++offered_;
    if (Refill(state, now)) {
        lastTold_ = offered_;
        return Told(state, text, state.held, now);
    }
    if (state.held == 0) {
        state.firstHeld = now;
    }
    ++state.held;
    state.latest = text;
    state.latestOrder = offered_;
    return "";
}

std::vector<std::string> MessageLimit::Due() {
    const Clock::time_point now = now_();
    std::vector<Kind*> due;
    for (auto& [name, state] : kinds_) {
        // One older than the last line told would tell of a state that has passed: it waits to
        // be counted with the next of its kind.
        if (state.held > 0 && state.latestOrder > lastTold_ && Refill(state, now)) {
            due.push_back(&state);
        }
    }
    std::sort(due.begin(), due.end(),
              [](const Kind* a, const Kind* b) { return a->latestOrder < b->latestOrder; });
    std::vector<std::string> lines;
    for (Kind* state : due) {
        const std::string latest = state->latest;
        lastTold_ = state->latestOrder;
        lines.push_back(Told(*state, latest, state->held - 1, now));
    }
    return lines;
}
