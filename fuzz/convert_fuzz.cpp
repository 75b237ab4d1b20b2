// Fuzzes the frame converters through ConvertCodecToRGB. Input: codec byte, width byte, height
// byte, then frame bytes. The frame is copied into an allocation of exactly the bytes the
// layout assigns to the pixels that get converted, and the destination holds exactly
// width x height pixels, so any read or write past either end is reported by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "yuvconverts.h"

namespace {

// Bytes from the start of the frame up to and including the last one the converter for
// `codec` reads at this size. Zero when nothing is converted.
std::size_t BytesRead(TVideoCodec codec, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const std::size_t w = width, h = height;
    switch (codec) {
    case vcYUY2:
    case vcUYVY:
        return w / 2 == 0 ? 0 : (h - 1) * w * 2 + (w / 2) * 4;
    case vcY211:
        return w / 4 == 0 ? 0 : (h - 1) * ((w + 3) / 4) * 4 + (w / 4) * 4;
    case vcY8:
        return w * h;
    case vcBTYUV: {
        // Bytes a group is read up to when only its first k pixels are taken: luma at 1, 3,
        // 5, 7, 8, 9, 10, 11 and chroma at 0, 2 (pixels 0-3) and 4, 6 (pixels 4-7).
        static constexpr std::size_t kPartialGroup[8] = {0, 3, 4, 6, 8, 9, 10, 11};
        return (h - 1) * ((w + 7) / 8) * 12 + (w / 8) * 12 + kPartialGroup[w % 8];
    }
    case vcYVU9:
    case vcYUV12: {
        const std::size_t n = codec == vcYVU9 ? 4 : 2;
        if (w / n == 0 || h / n == 0) {
            return 0;
        }
        const std::size_t c = (w + n - 1) / n;
        const std::size_t second = w * h + ((h + n - 1) / n) * c;
        return second + (h / n - 1) * c + w / n;
    }
    default:
        return 0;
    }
}

bool HasConverter(std::uint8_t codec) {
    const int selected = codec & 0x7f;
    return selected >= vcYUY2 && selected <= vcY211;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::uint8_t codec = data[0];
    const std::int32_t width = static_cast<std::int8_t>(data[1]) % 65;
    const std::int32_t height = static_cast<std::int8_t>(data[2]) % 65;
    data += 3;
    size -= 3;

    const std::size_t frameSize =
        HasConverter(codec) ? BytesRead(static_cast<TVideoCodec>(codec & 0x7f), width, height) : 0;
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[frameSize]);
    for (std::size_t i = 0; i < frameSize; ++i) {
        frame[i] = size == 0 ? 0 : data[i % size];
    }

    const std::size_t pixels = width > 0 && height > 0 ? std::size_t(width) * height : 0;
    std::unique_ptr<std::uint32_t[]> destination(new std::uint32_t[pixels]);
    constexpr std::uint32_t kUntouched = 0xA5A5A5A5;
    for (std::size_t i = 0; i < pixels; ++i) {
        destination[i] = kUntouched;
    }

    const bool converted = ConvertCodecToRGB(static_cast<TVideoCodec>(codec), frame.get(),
                                             destination.get(), width, height);
    if (converted != HasConverter(codec)) {
        std::abort();
    }
    // Every pixel written is a 32-bit B, G, R, 0 word; nothing at all for an unknown codec.
    for (std::size_t i = 0; i < pixels; ++i) {
        if (destination[i] == kUntouched) {
            continue;
        }
        if (!converted || destination[i] >> 24 != 0) {
            std::abort();
        }
    }
    return 0;
}
