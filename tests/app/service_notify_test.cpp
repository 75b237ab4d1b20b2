// The program tells a service manager how it is doing: a datagram socket of the test's own
// stands in for systemd's NOTIFY_SOCKET.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scratchfolder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class NotifySocket {
  public:
    NotifySocket() {
        path_ = folder_.File("notify");
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { close(fd_); }
    bool Bound() const { return bound_; }
    const std::string& Path() const { return path_; }
    const std::string& Folder() const { return folder_.Path(); }

    // The next datagram, or "" when none comes within `timeout`.
    std::string Next(std::chrono::milliseconds timeout) {
        pollfd waiting{fd_, POLLIN, 0};
        if (poll(&waiting, 1, int(timeout.count())) != 1) {
            return "";
        }
        char buffer[4096];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, std::size_t(got)) : "";
    }

  private:
    ScratchFolder folder_;
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

// Starts the program on the virtual camera with NOTIFY_SOCKET set; `watchdogUsec` empty leaves
// the watchdog off.
pid_t StartProgram(const NotifySocket& socket, const std::string& watchdogUsec,
                   const std::string& snapshot, const std::string& device = "virtual:YUY2") {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    setenv("NOTIFY_SOCKET", socket.Path().c_str(), 1);
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    if (!watchdogUsec.empty()) {
        setenv("WATCHDOG_USEC", watchdogUsec.c_str(), 1);
        setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
    }
    setenv("XDG_RUNTIME_DIR", socket.Folder().c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    execl(VISTREL_BINARY, VISTREL_BINARY, "--device", device.c_str(), "-o", snapshot.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
}

// Bound on a wait for a message, only there so that a program that never sends it fails
// instead of hanging: far beyond what any machine, however busy, needs.
constexpr std::chrono::seconds HangGuard{60};

// Every datagram until the `times`-th one holding `wanted`, within `timeout`.
std::vector<std::string> ReadUntil(NotifySocket& socket, const std::string& wanted,
                                   std::chrono::milliseconds timeout, int times = 1) {
    std::vector<std::string> messages;
    int seen = 0;
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        std::string message = socket.Next(std::max(left, 1ms));
        if (message.empty()) {
            continue;
        }
        messages.push_back(message);
        if (message.find(wanted) != std::string::npos && ++seen == times) {
            break;
        }
    }
    return messages;
}

int Count(const std::vector<std::string>& messages, const std::string& line) {
    int count = 0;
    for (const std::string& message : messages) {
        count += message.find(line) != std::string::npos;
    }
    return count;
}

std::string Joined(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& message : messages) {
        text += "[" + message + "] ";
    }
    return text;
}

int StopAndWait(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct WatchdogCase {
    const char* name;
    std::string watchdogUsec;
    bool pings;
};

void PrintTo(const WatchdogCase& c, std::ostream* out) {
    *out << c.name;
}

class ServiceNotify : public testing::TestWithParam<WatchdogCase> {};

TEST_P(ServiceNotify, ReadyStatusWatchdogAndStopping) {
    NotifySocket socket;
    ASSERT_TRUE(socket.Bound()) << std::strerror(errno);
    const std::string snapshot = socket.Folder() + "/webcam.jpg";
    const pid_t pid = StartProgram(socket, GetParam().watchdogUsec, snapshot);
    ASSERT_GT(pid, 0);

    const auto ready = ReadUntil(socket, "READY=1", HangGuard);
    ASSERT_EQ(Count(ready, "READY=1"), 1) << Joined(ready);
    EXPECT_EQ(Count(ready, "STATUS=writing snapshots from virtual:YUY2 to " + snapshot), 1)
        << Joined(ready);

    // A watchdog of 200 ms is pinged every 100 ms: again and again. Without one, nothing in
    // 1.5 s.
    std::vector<std::string> running;
    if (GetParam().pings) {
        running = ReadUntil(socket, "WATCHDOG=1", HangGuard, 5);
        EXPECT_EQ(Count(running, "WATCHDOG=1"), 5) << Joined(running);
    } else {
        const auto end = Clock::now() + 1500ms;
        while (Clock::now() < end) {
            if (std::string message = socket.Next(100ms); !message.empty()) {
                running.push_back(message);
            }
        }
        EXPECT_EQ(Count(running, "WATCHDOG=1"), 0) << Joined(running);
    }

    EXPECT_EQ(StopAndWait(pid), 0);
    std::vector<std::string> stopping;
    while (true) {
        std::string message = socket.Next(0ms);
        if (message.empty()) {
            break;
        }
        stopping.push_back(message);
    }
    EXPECT_EQ(Count(stopping, "STOPPING=1"), 1) << Joined(stopping);
}

INSTANTIATE_TEST_SUITE_P(Watchdog, ServiceNotify,
                         testing::Values(WatchdogCase{"On", "200000", true},
                                         WatchdogCase{"Off", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A camera whose every frame is refused: the status says so instead of "writing", and the
// watchdog stays fed, since the program itself is alive and a restart would not mend the camera.
TEST(ServiceNotifyStall, StatusSaysNoSnapshotAndTheWatchdogStaysFed) {
    NotifySocket socket;
    ASSERT_TRUE(socket.Bound()) << std::strerror(errno);
    const std::string snapshot = socket.Folder() + "/webcam.jpg";
    const std::string device = "virtual:MJPG,damaged=1";
    const pid_t pid = StartProgram(socket, "200000", snapshot, device);
    ASSERT_GT(pid, 0);
    const std::string stalled = "STATUS=camera " + device + ": no snapshot for ";
    const auto messages = ReadUntil(socket, stalled, HangGuard);
    ASSERT_EQ(Count(messages, stalled), 1) << Joined(messages);
    EXPECT_NE(Joined(messages).find("frames refused (corrupt JPEG data)"), std::string::npos)
        << Joined(messages);
    const auto later = ReadUntil(socket, "WATCHDOG=1", HangGuard, 3);
    EXPECT_EQ(Count(later, "WATCHDOG=1"), 3) << Joined(later);
    EXPECT_EQ(StopAndWait(pid), 0);
}

} // namespace
