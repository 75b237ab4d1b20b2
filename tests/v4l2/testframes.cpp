#include "testframes.h"

#include "yuvconverts.h"

const std::uint8_t BarYCbCr[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                     {112, 72, 58},   {84, 184, 198}, {65, 100, 212},
                                     {35, 212, 114},  {16, 128, 128}};

namespace {

constexpr std::uint8_t Black[3] = {16, 128, 128};

const std::uint8_t* SampleAt(int x, int y) {
    return y < BarRows ? BarYCbCr[x / 80] : Black;
}

} // namespace

std::uint32_t BarColour(int bar, bool greyOnly) {
    const std::uint8_t* s = BarYCbCr[bar];
    if (greyOnly) {
        return s[0] * 0x010101u;
    }
    return YUVToRGBPixel(s[0] | s[1] << 8 | s[2] << 16);
}

std::vector<std::uint8_t> BarsY41P() {
    std::vector<std::uint8_t> frame;
    frame.reserve(Width / 8 * 12 * Height);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; x += 8) {
            const std::uint8_t* a = SampleAt(x, y);     // pixels 0-3 of the group
            const std::uint8_t* b = SampleAt(x + 4, y); // pixels 4-7
            const std::uint8_t group[12] = {a[1], a[0], a[2], a[0], b[1], a[0],
                                            b[2], a[0], b[0], b[0], b[0], b[0]};
            frame.insert(frame.end(), group, group + 12);
        }
    }
    return frame;
}

std::vector<std::uint8_t> BarsYVU9() {
    std::vector<std::uint8_t> frame(Width * Height + 2 * (Width / 4) * (Height / 4));
    std::uint8_t* v = frame.data() + Width * Height;
    std::uint8_t* u = v + (Width / 4) * (Height / 4);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const std::uint8_t* s = SampleAt(x, y);
            frame[y * Width + x] = s[0];
            if (y % 4 == 0 && x % 4 == 0) {
                v[(y / 4) * (Width / 4) + x / 4] = s[2];
                u[(y / 4) * (Width / 4) + x / 4] = s[1];
            }
        }
    }
    return frame;
}
