// A V4L2 driver played in memory for the camera's tests: it offers the modes a test gives it,
// answers a request for one of them with the field order, row length and buffer size the test
// chose, and hands out the frames the test queues, as a kernel driver would through mmap.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "v4l2device.h"

struct FakeMode {
    std::uint32_t pixelformat = 0;
    int width = 0;
    int height = 0;
    std::uint32_t field = V4L2_FIELD_NONE; // what the driver sets when this mode is asked for
    std::uint32_t bytesperline = 0;        // 0: the layout's own row length
    std::uint32_t sizeimage = 0;           // 0: bytesperline x height (x 4 for compressed)
};

struct FakeFrame {
    std::vector<std::uint8_t> bytes; // copied into the buffer; bytesused is their count
    std::uint32_t flags = 0;
    std::uint32_t field = V4L2_FIELD_NONE;
};

class FakeV4L2Device : public V4L2Device {
  public:
    std::vector<FakeMode> modes; // offered, in the order ENUM_FMT lists their formats
    std::deque<FakeFrame> frames;
    bool present = true;          // false: opening fails as for an unplugged camera
    std::vector<std::string> log; // "open", "S_FMT", "STREAMON", ... in order

    int Open(const std::string& path) override;
    void Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    int Poll(pollfd* descriptor, int timeoutMs) override;
    std::uint8_t* Map(int fd, std::size_t length, off_t offset) override;
    void Unmap(std::uint8_t* start, std::size_t length) override;

    // The mode set last (null before any).
    const FakeMode* Current() const { return current_ < 0 ? nullptr : &modes[current_]; }

  private:
    void Fill(v4l2_pix_format* format) const;
    int current_ = -1;
    bool streaming_ = false;
    std::uint32_t sequence_ = 0;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::deque<std::uint32_t> queued_;
};

// The program's layout row length of a V4L2 raw format at `width` (0 for compressed ones).
std::uint32_t FakeRowBytes(std::uint32_t pixelformat, int width);
