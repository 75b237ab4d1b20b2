// The program's event loop: timers and signals on one epoll descriptor. The headless program
// runs it on its own; a front end with a loop of its own watches Fd() and calls Dispatch(0)
// whenever it is readable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>

class EventLoop {
  public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Readable while something registered here is due.
    int Fd() const { return epoll_; }

    // Waits at most `timeout` for something to be due (0: not at all, negative: as long as it
    // takes) and runs what is. Returns the number of callbacks run, or a negative errno.
    int Dispatch(std::chrono::milliseconds timeout);

    // Dispatches until Quit; returns Quit's status.
    int Run();
    void Quit(int status = 0);

    // Calls `callback` whenever `fd` is readable, until Unwatch. 0 or a negative errno.
    int Watch(int fd, std::function<void()> callback);
    void Unwatch(int fd);

  private:
    int epoll_ = -1;
    bool quitting_ = false;
    int status_ = 0;
    std::map<int, std::function<void()>> watched_;
};

// The loop of the program's main thread.
EventLoop& MainLoop();

// A repeating timer on a loop, on a timerfd: `callback` runs once per dispatch in which one or
// more intervals have passed. Stopped at first.
class Timer {
  public:
    explicit Timer(std::function<void()> callback, EventLoop& loop = MainLoop());
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void SetInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds Interval() const { return interval_; }
    // Starts (again) counting a whole interval from now.
    void Start();
    void Start(std::chrono::milliseconds interval);
    void Stop();
    bool IsActive() const { return active_; }
    // Only one expiry, then stopped.
    void SetSingleShot(bool on) { singleShot_ = on; }
    // How often the callback has run.
    std::uint64_t Ticks() const { return ticks_; }

  private:
    void Expired();

    EventLoop& loop_;
    std::function<void()> callback_;
    int fd_ = -1;
    std::chrono::milliseconds interval_{0};
    bool active_ = false;
    bool singleShot_ = false;
    std::uint64_t ticks_ = 0;
};

// Signals delivered through a signalfd instead of handlers: Block() them from the very start of
// the program (before any thread exists) and they wait, pending, until a watch reads them. A
// signal the program was started with ignored (SIGHUP under nohup) stays ignored.
class SignalWatch {
  public:
    // Blocks those of `which` that are not ignored now.
    static void Block(std::initializer_list<int> which);

    // Calls `callback` with each blocked signal as it arrives.
    explicit SignalWatch(std::function<void(int)> callback, EventLoop& loop = MainLoop());
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

  private:
    void Read();

    EventLoop& loop_;
    std::function<void(int)> callback_;
    int fd_ = -1;
};
