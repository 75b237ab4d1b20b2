// Fuzzes the frame adapter's MJPEG path. Input: a mode byte choosing the camera's frame size,
// then the frame. The frame is copied into an allocation of exactly its length, so any read
// past it is reported by AddressSanitizer. One adapter per size lives for the whole run, as
// it does for a camera, so every frame is decoded after all the frames before it. A frame the
// adapter refuses must leave its last frame exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <linux/videodev2.h>

#include "frameadapter.h"

namespace {

struct Size {
    int width, height;
};
// Straight decodes (640 x 480, 16:9 at 640 wide), DCT scaling (1280 x 960, 1280 x 720),
// and decodes followed by scaling (the rest).
constexpr Size Sizes[] = {{640, 480}, {1280, 960}, {1280, 720}, {640, 360},
                          {64, 48},   {48, 64},    {320, 240},  {16, 16}};
constexpr std::size_t SizeCount = sizeof Sizes / sizeof Sizes[0];

FrameAdapter* Adapter(std::size_t mode) {
    static std::unique_ptr<FrameAdapter> adapters[SizeCount];
    if (!adapters[mode]) {
        adapters[mode] = std::make_unique<FrameAdapter>();
        if (!adapters[mode]->Configure(V4L2_PIX_FMT_MJPEG, Sizes[mode].width, Sizes[mode].height,
                                       0)) {
            std::abort();
        }
    }
    return adapters[mode].get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    FrameAdapter* adapter = Adapter(data[0] % SizeCount);
    const std::size_t length = size - 1;
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[length]);
    if (length > 0) {
        std::memcpy(frame.get(), data + 1, length);
    }
    static std::vector<std::uint8_t> before(FrameAdapter::FrameBytes);
    std::memcpy(before.data(), adapter->Frame(), FrameAdapter::FrameBytes);
    if (!adapter->Adapt(frame.get(), length) &&
        std::memcmp(before.data(), adapter->Frame(), FrameAdapter::FrameBytes) != 0) {
        std::abort(); // a refused frame changed the last frame
    }
    return 0;
}
