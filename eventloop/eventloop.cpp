/*
 * Runs callbacks when descriptors become readable, with timers and signals turned into descriptors
 * so that one epoll wait covers them. Watch pairs a descriptor with a callback, Dispatch waits for
 * one batch of events and looks each up in that map, and Run repeats this until Quit. Timer and
 * SignalWatch each register a member function that drains their own descriptor, and they keep a
 * reference to the loop, which must outlive them. Signals must be blocked before a SignalWatch is
 * built, because its signalfd takes the set at construction.
 */
#include "eventloop.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

namespace {

sigset_t& BlockedSignals() {
    static sigset_t set = [] {
        sigset_t empty;
        sigemptyset(&empty);
        return empty;
    }();
    return set;
}

// 1500 ms becomes 1 s and 500000000 ns, which keeps the nanoseconds below one second as timerfd
// requires.
timespec ToTimespec(std::chrono::milliseconds interval) {
    const auto count = interval.count();
    return timespec{static_cast<time_t>(count / 1000), static_cast<long>(count % 1000) * 1000000};
}

} // namespace

EventLoop::EventLoop() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

EventLoop::~EventLoop() {
    if (epoll_ >= 0) {
        ::close(epoll_);
    }
}

int EventLoop::Watch(int fd, std::function<void()> callback) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    // epoll refuses to add a descriptor twice or to modify an unknown one, so the map decides;
    // watching again replaces the callback.
    const bool known = watched_.contains(fd);
    if (epoll_ctl(epoll_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0) {
        return -errno;
    }
    watched_[fd] = std::move(callback);
    return 0;
}

void EventLoop::Unwatch(int fd) {
    if (watched_.erase(fd) != 0) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    }
}

int EventLoop::Dispatch(std::chrono::milliseconds timeout) {
    epoll_event events[16];
    const int wait = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
    // Events beyond the 16 stay ready and are reported by the next call.
    const int count = epoll_wait(epoll_, events, 16, wait);
    if (count < 0) {
        return errno == EINTR ? 0 : -errno;
    }
    int run = 0;
    for (int i = 0; i < count; ++i) {
        // A callback may unwatch (or close) a descriptor whose event is still in this batch.
        const auto found = watched_.find(events[i].data.fd);
        if (found == watched_.end()) {
            continue;
        }
        const std::function<void()> callback = found->second; // it may unwatch itself
        callback();
        ++run;
    }
    return run;
}

int EventLoop::Run() {
    quitting_ = false;
    while (!quitting_) {
        if (Dispatch(std::chrono::milliseconds(-1)) < 0) {
            return 1;
        }
    }
    return status_;
}

// Callbacks left in the current batch still run before Run sees the flag.
void EventLoop::Quit(int status) {
    quitting_ = true;
    status_ = status;
}

EventLoop& MainLoop() {
    static EventLoop loop;
    return loop;
}

Timer::Timer(std::function<void()> callback, EventLoop& loop)
    : loop_(loop), callback_(std::move(callback)),
      fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (fd_ >= 0) {
        loop_.Watch(fd_, [this] { Expired(); });
    }
}

Timer::~Timer() {
    if (fd_ >= 0) {
        loop_.Unwatch(fd_);
        ::close(fd_);
    }
}

void Timer::SetInterval(std::chrono::milliseconds interval) {
    interval_ = interval;
    if (active_) {
        Start();
    }
}

void Timer::Start(std::chrono::milliseconds interval) {
    interval_ = interval;
    Start();
}

void Timer::Start() {
    // A zero interval would disarm the timerfd: the shortest is a microsecond, "at once".
    itimerspec expiry{};
    expiry.it_value = ToTimespec(interval_);
    if (interval_.count() <= 0) {
        expiry.it_value = timespec{0, 1000};
    }
    // A zero it_interval makes the timerfd expire just once.
    expiry.it_interval = singleShot_ ? timespec{} : expiry.it_value;
    active_ = fd_ >= 0 && timerfd_settime(fd_, 0, &expiry, nullptr) == 0;
}

void Timer::Stop() {
    active_ = false;
    if (fd_ >= 0) {
        const itimerspec off{};
        timerfd_settime(fd_, 0, &off, nullptr);
        std::uint64_t expiries = 0;
        [[maybe_unused]] const ssize_t got = ::read(fd_, &expiries, sizeof expiries);
    }
}

void Timer::Expired() {
    std::uint64_t expiries = 0;
    // One read returns and clears the count of all expiries so far, so three missed intervals give
    // one callback and one tick.
    if (::read(fd_, &expiries, sizeof expiries) != sizeof expiries || !active_) {
        return;
    }
    if (singleShot_) {
        // Cleared before the callback, so that a Start made inside it leaves the timer active.
        active_ = false;
    }
    ++ticks_;
    callback_();
}

void SignalWatch::Block(std::initializer_list<int> which) {
    sigset_t& set = BlockedSignals();
    for (const int signal : which) {
        struct sigaction previous {};
        // With no new action given, sigaction only queries the current one.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaddset(&set, signal);
    }
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

SignalWatch::SignalWatch(std::function<void(int)> callback, EventLoop& loop)
    : loop_(loop), callback_(std::move(callback)),
      fd_(signalfd(-1, &BlockedSignals(), SFD_NONBLOCK | SFD_CLOEXEC)) {
    if (fd_ >= 0) {
        loop_.Watch(fd_, [this] { Read(); });
    }
}

SignalWatch::~SignalWatch() {
    if (fd_ >= 0) {
        loop_.Unwatch(fd_);
        ::close(fd_);
    }
}

void SignalWatch::Read() {
    signalfd_siginfo info{};
    // Several signals may be pending; the non-blocking read fails once they are drained, which
    // ends the loop.
    while (::read(fd_, &info, sizeof info) == sizeof info) {
        callback_(static_cast<int>(info.ssi_signo));
    }
}
