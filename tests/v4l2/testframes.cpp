/*
 * Builds the test picture in the layout asked for. SampleAt and PixelAt define the picture for any
 * point, as a YCbCr sample or as RGB, and the layout builders only decide where those values go.
 * Raw picks a builder by its code, while Jpeg fills a BGR buffer and has it compressed. BarColour
 * gives the colours to expect and also supplies the pixels for Jpeg, so the two agree.
 */
#include "testframes.h"

#include "kerneldevices.h"
#include "yuvconverts.h"

namespace testframes {

namespace {

// (Y, Cb, Cr) of the picture at (x, y).
BarSample SampleAt(const Picture& picture, int x, int y) {
    // Scales x to a bar number: at width 640, x = 79 gives 0, x = 80 gives 1 and x = 639 gives 7,
    // so x must stay below the width.
    return y < picture.barRows ? CameraBars[x * 8 / picture.width] : CameraBand;
}

// 0xRRGGBB of the picture at (x, y): a bar's colour through the program's pixel transform,
// black below the bars.
std::uint32_t PixelAt(const Picture& picture, int x, int y) {
    return y < picture.barRows ? BarColour(x * 8 / picture.width) : 0;
}

// Each pair of pixels becomes 4 bytes with one shared U and V. The width must be even, or the last
// pair would add a pixel to each row.
std::vector<std::uint8_t> Packed422(const Picture& p, bool lumaFirst) {
    std::vector<std::uint8_t> frame;
    frame.reserve(std::size_t(p.width) * p.height * 2);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; x += 2) { // bars are wider than 2 pixels: a pair is one
            const BarSample s = SampleAt(p, x, y);
            const std::uint8_t Y = std::uint8_t(s.y), U = std::uint8_t(s.cb);
            const std::uint8_t V = std::uint8_t(s.cr);
            if (lumaFirst) {
                frame.insert(frame.end(), {Y, U, Y, V});
            } else {
                frame.insert(frame.end(), {U, Y, V, Y});
            }
        }
    }
    return frame;
}

// A Y plane, then two chroma planes sampled every `step` pixels both ways, U first or V first.
std::vector<std::uint8_t> Planar(const Picture& p, int step, bool uFirst) {
    // Width and height must be multiples of step, or the chroma index would run past its row or
    // plane. For 640x480 with step 4 the luma takes 307200 bytes and each chroma plane 160 x 120 =
    // 19200, 345600 in all.
    const std::size_t luma = std::size_t(p.width) * p.height;
    const int chromaWidth = p.width / step;
    const std::size_t chroma = std::size_t(chromaWidth) * (p.height / step);
    std::vector<std::uint8_t> frame(luma + 2 * chroma);
    std::uint8_t* first = frame.data() + luma;
    std::uint8_t* second = first + chroma;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const BarSample s = SampleAt(p, x, y);
            frame[std::size_t(y) * p.width + x] = std::uint8_t(s.y);
            // Chroma is taken from the top left pixel of each block, not averaged, so a block that
            // straddled two bars would get the left one's colour.
            if (y % step == 0 && x % step == 0) {
                const std::size_t at = std::size_t(y / step) * chromaWidth + x / step;
                first[at] = std::uint8_t(uFirst ? s.cb : s.cr);
                second[at] = std::uint8_t(uFirst ? s.cr : s.cb);
            }
        }
    }
    return frame;
}

std::vector<std::uint8_t> Grey(const Picture& p) {
    std::vector<std::uint8_t> frame(std::size_t(p.width) * p.height);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            frame[std::size_t(y) * p.width + x] = std::uint8_t(SampleAt(p, x, y).y);
        }
    }
    return frame;
}

// The width must be a multiple of 8, as each turn writes a whole group; 640 pixels make 80 groups,
// or 960 bytes a row.
std::vector<std::uint8_t> Y41P(const Picture& p) {
    std::vector<std::uint8_t> frame;
    frame.reserve(std::size_t(p.width) / 8 * 12 * p.height);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; x += 8) {
            const BarSample a = SampleAt(p, x, y);     // pixels 0-3 of the group
            const BarSample b = SampleAt(p, x + 4, y); // pixels 4-7
            // Each half of the group has its own chroma pair, but the luma of pixels 4-7 comes
            // last, after both pairs. One sample stands for four pixels, so bar edges must fall on
            // multiples of 4.
            const int group[12] = {a.cb, a.y, a.cr, a.y, b.cb, a.y, b.cr, a.y, b.y, b.y, b.y, b.y};
            for (int v : group) {
                frame.push_back(std::uint8_t(v));
            }
        }
    }
    return frame;
}

} // namespace

std::uint32_t BarColour(int bar, bool greyOnly) {
    const BarSample s = CameraBars[bar];
    if (greyOnly) {
        // The multiplication copies the luma into all three channels: 16 becomes 0x101010.
        return std::uint32_t(s.y) * 0x010101u;
    }
    // The transform is handed the sample packed into one word, Y in the lowest byte, then Cb, then
    // Cr.
    return YUVToRGBPixel(std::uint32_t(s.y) | std::uint32_t(s.cb) << 8 | std::uint32_t(s.cr) << 16);
}

std::vector<std::uint8_t> Raw(std::uint32_t fourcc, const Picture& picture) {
    if (fourcc == FourCC("YUYV") || fourcc == FourCC("UYVY")) {
        return Packed422(picture, fourcc == FourCC("YUYV"));
    }
    if (fourcc == FourCC("YU12")) {
        return Planar(picture, 2, true);
    }
    if (fourcc == FourCC("YVU9")) {
        return Planar(picture, 4, false);
    }
    if (fourcc == FourCC("GREY")) {
        return Grey(picture);
    }
    if (fourcc == FourCC("Y41P")) {
        return Y41P(picture);
    }
    return {};
}

std::vector<std::uint8_t> Jpeg(const Picture& picture, const MjpegEncoding& encoding) {
    std::vector<std::uint8_t> bgr(std::size_t(picture.width) * picture.height * 3);
    std::uint8_t* p = bgr.data();
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x, p += 3) {
            const std::uint32_t c = PixelAt(picture, x, y);
            // The low byte of 0xRRGGBB is blue, so the buffer is in B, G, R order: 0xBF0000 is
            // stored as 0, 0, 0xBF.
            p[0] = std::uint8_t(c);
            p[1] = std::uint8_t(c >> 8);
            p[2] = std::uint8_t(c >> 16);
        }
    }
    std::vector<std::uint8_t> jpeg;
    if (!EncodeMjpeg(bgr.data(), picture.width, picture.height, encoding, &jpeg)) {
        // A failed encoding gives an empty vector, never a partial JPEG.
        jpeg.clear();
    }
    return jpeg;
}

} // namespace testframes
