// The device calls of the V4L2 camera, behind one small interface so that a test can stand in
// for a driver (padded rows, field orders, broken frames) that the kernel's drivers cannot play.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

struct pollfd;

class V4L2Device {
  public:
    virtual ~V4L2Device() = default;

    // Opens the node read-write, non-blocking: a file descriptor, or a negative errno.
    virtual int Open(const std::string& path) = 0;
    virtual void Close(int fd) = 0;
    // One ioctl, retried when a signal interrupts it: 0, or a negative errno.
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    // poll() on one descriptor: > 0 ready, 0 timed out, or a negative errno.
    virtual int Poll(pollfd* descriptor, int timeoutMs) = 0;
    // Maps `length` bytes of a driver buffer at `offset`: the address, or null (errno set).
    virtual std::uint8_t* Map(int fd, std::size_t length, off_t offset) = 0;
    virtual void Unmap(std::uint8_t* start, std::size_t length) = 0;

    // The real devices of this machine.
    static V4L2Device& System();
};
