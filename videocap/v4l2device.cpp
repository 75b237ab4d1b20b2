/*
 * Turns system calls on a camera node into one result style, in which a failed open, ioctl or poll
 * comes back as a negative errno, so callers need not read errno themselves. The object behind the
 * interface holds no state: descriptors and mapped addresses belong to the caller.
 */
#include "v4l2device.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

class SystemDevice : public V4L2Device {
  public:
    int Open(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }

    void Close(int fd) override { ::close(fd); }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        for (;;) {
            if (::ioctl(fd, request, argument) == 0) {
                return 0;
            }
            if (errno != EINTR) {
                return -errno;
            }
        }
    }

    int Poll(pollfd* descriptor, int timeoutMs) override {
        const int result = ::poll(descriptor, 1, timeoutMs);
        return result >= 0 ? result : -errno;
    }

    std::uint8_t* Map(int fd, std::size_t length, off_t offset) override {
        void* start = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        // mmap signals failure with MAP_FAILED, which is not null, so it must be translated before
        // callers can test for null.
        return start == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(start);
    }

    void Unmap(std::uint8_t* start, std::size_t length) override { ::munmap(start, length); }
};

} // namespace

V4L2Device& V4L2Device::System() {
    static SystemDevice device;
    return device;
}
