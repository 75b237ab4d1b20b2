// Where the libcamera plug-in is loaded from. The plug-in path is relative to the program's own
// file, which only /proc/self/exe tells: without /proc the loader must load nothing rather than
// take the path relative to the working folder, where anybody may have put a library of the
// same name. Each case runs in a child process with a mount namespace of its own (a private
// /proc), working in a folder where the relative path leads to a planted library whose
// constructor leaves a marker file. The loader of this program looks for the plug-in at
// ../planted/vistrel-libcamera.so.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "libcamerasource.h"
#include "scratchfolder.h"

namespace {

enum class Proc { Mounted, Unmounted, EmptyTmpfs };

struct LoaderCase {
    const char* name;
    Proc proc;
    // What the refusal line must say.
    const char* reason;
};

// Writes all of `text` to `fd`.
void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Runs in the child: a private mount namespace, /proc as the case has it, the working folder
// `work`; then asks for a libcamera camera. Writes "skip: why" or "reason: the refusal line" to
// `fd`.
void Child(Proc proc, const std::string& work, int fd) {
    auto finish = [fd](const std::string& text) {
        WriteAll(fd, text);
        ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0) {
        finish(std::string("skip: no mount namespace: ") + std::strerror(errno));
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        finish(std::string("skip: mounts not private: ") + std::strerror(errno));
    }
    if (proc == Proc::Unmounted && ::umount2("/proc", MNT_DETACH) != 0) {
        finish(std::string("skip: cannot unmount /proc: ") + std::strerror(errno));
    }
    if (proc == Proc::EmptyTmpfs && ::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0) {
        finish(std::string("skip: cannot mount a tmpfs on /proc: ") + std::strerror(errno));
    }
    if (::chdir(work.c_str()) != 0) {
        finish(std::string("skip: cannot enter ") + work + ": " + std::strerror(errno));
    }
    std::string reason;
    const bool made = MakeLibcameraSource("libcamera:", {}, &reason) != nullptr;
    finish(made ? "reason: (a camera was made)" : "reason: " + reason);
}

// Runs `body` in a child process and returns what it wrote to its pipe.
template <typename Body> std::string InChild(Body body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return "skip: no pipe";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        text.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) {
        text += " (the child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    return text;
}

class LibcameraLoader : public testing::TestWithParam<LoaderCase> {};

TEST_P(LibcameraLoader, LoadsNoLibraryFromTheWorkingFolder) {
    const LoaderCase& c = GetParam();
    ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    // work/ is the working folder; ../planted/vistrel-libcamera.so from it is the planted one.
    const std::filesystem::path work = folder.File("work");
    const std::filesystem::path planted = folder.File("planted/vistrel-libcamera.so");
    const std::string marker = folder.File("planted-library-ran");
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(planted.parent_path());
    std::filesystem::copy_file(VISTREL_TEST_PLANTED_LIBRARY, planted);
    ASSERT_EQ(::setenv("VISTREL_PLANTED_MARKER", marker.c_str(), 1), 0);

    // The plant works: loaded, it leaves the marker.
    InChild([&](int) { ::dlopen(planted.c_str(), RTLD_NOW | RTLD_LOCAL); });
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the planted library leaves no marker";
    std::filesystem::remove(marker);

    const std::string said = InChild([&](int fd) { Child(c.proc, work.string(), fd); });
    if (said.starts_with("skip: ")) {
        GTEST_SKIP() << said.substr(6);
    }
    EXPECT_FALSE(std::filesystem::exists(marker))
        << "the planted library ran; the loader said: " << said;
    ASSERT_TRUE(said.starts_with("reason: ")) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Proc, LibcameraLoader,
    testing::Values(
        // With /proc the path is taken from the program's folder, where no plug-in is.
        LoaderCase{"Mounted", Proc::Mounted, "libcamera support is not installed (no /"},
        LoaderCase{"Unmounted", Proc::Unmounted,
                   "the program's own file is unknown (/proc/self/exe: "},
        LoaderCase{"EmptyTmpfs", Proc::EmptyTmpfs,
                   "the program's own file is unknown (/proc/self/exe: "}),
    [](const testing::TestParamInfo<LoaderCase>& info) { return std::string(info.param.name); });

} // namespace
