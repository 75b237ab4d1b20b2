// Writes a cycle of frames of any size and format (MJPEG frames of their own lengths, raw
// frames of the driver's payload) into a v4l2loopback node from a thread, like a producer
// program, and the test frames for it: colour bars as MJPEG (with or without Huffman tables,
// 4:2:2 or 4:2:0) or as packed 4:2:2 at any size.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class LoopbackFeeder {
  public:
    LoopbackFeeder() = default;
    ~LoopbackFeeder() { Stop(); }
    LoopbackFeeder(const LoopbackFeeder&) = delete;
    LoopbackFeeder& operator=(const LoopbackFeeder&) = delete;

    // Sets the output format, writes the first frame before returning (the capture side
    // offers a format only from then on), then the frames in turn, one per period. 0 or a
    // negative errno.
    int Start(const std::string& node, std::uint32_t fourcc, int width, int height,
              std::vector<std::vector<std::uint8_t>> frames, int framesPerSecond = 25);
    void Stop();

    // What the driver answered the output format with.
    std::uint32_t BytesPerLine() const { return bytesPerLine_; }
    std::uint32_t SizeImage() const { return sizeImage_; }
    std::uint32_t Field() const { return field_; }

  private:
    void Run();

    int fd_ = -1;
    std::vector<std::vector<std::uint8_t>> frames_;
    int periodMs_ = 40;
    std::uint32_t bytesPerLine_ = 0;
    std::uint32_t sizeImage_ = 0;
    std::uint32_t field_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The bars of testframes.h on the top half of a width x height picture, black below, as
// 0xRRGGBB per pixel through the program's pixel transform.
std::uint32_t BarsPixel(int x, int y, int width, int height);

// That picture as a baseline JPEG of quality 90 with luma sampled 2 x 1 (4:2:2) or 2 x 2
// (4:2:0), with the standard Huffman tables, written out or left out as UVC cameras do.
std::vector<std::uint8_t> BarsJpeg(int width, int height, bool subsample420, bool huffmanTables);

// That picture in YUYV or UYVY, from the bars' own Y'CbCr values.
std::vector<std::uint8_t> Bars422(std::uint32_t fourcc, int width, int height);
