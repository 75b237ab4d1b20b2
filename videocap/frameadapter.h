// Turns the frames of a camera mode the program cannot take as they are (MJPEG at any size, or
// a raw layout at another size than 640 x 480) into 640 x 480 frames of 32-bit pixels, top row
// first: the frames of code CompressionRGB32, which the program copies into its picture as they
// are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "frameformat.h"

class FrameAdapter {
  public:
    // Bytes of one adapted frame: 640 x 480 pixels, 4 bytes each.
    static constexpr std::size_t FrameBytes = std::size_t{FrameWidth} * FrameHeight * 4;

    FrameAdapter();
    ~FrameAdapter();
    FrameAdapter(const FrameAdapter&) = delete;
    FrameAdapter& operator=(const FrameAdapter&) = delete;

    // Sets up for frames of `pixelformat` (a V4L2 fourcc: MJPEG or JPEG, or a raw layout the
    // program converts: YUYV, UYVY, Y41P, YVU9, YUV420, GREY, RGB24, BGR24; or 32-bit rows,
    // XBGR32 (blue, green, red, a byte ignored) or RGBX32 (red first)) at width x height,
    // with rows `stride` bytes apart in the driver's buffer (raw layouts; 0: the layout's own
    // row length). Allocates everything it needs here, nothing per frame. False for a mode it
    // cannot adapt (then Adapt fails until the next successful Configure).
    bool Configure(std::uint32_t pixelformat, int width, int height, std::uint32_t stride);

    // Adapts one frame of `size` bytes. False, leaving Frame() as it was, when the frame is
    // short, corrupt, lacks its own quantization tables, or is of another size than
    // configured. An MJPEG frame that decodes whole with no other warning than bytes skipped
    // before a marker or a missing end-of-image marker is taken: its picture is exact.
    bool Adapt(const std::uint8_t* data, std::size_t size);

    // The last adapted frame: FrameBytes bytes, code CompressionRGB32 (blue, green, red in the
    // low three bytes of each pixel, the fourth byte not part of the picture).
    const std::uint8_t* Frame() const;

    // How the configured mode reaches 640 x 480, for the start-up line: "decoded",
    // "decoded and scaled to 640x480", "converted and scaled to 640x480".
    std::string Description() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};
