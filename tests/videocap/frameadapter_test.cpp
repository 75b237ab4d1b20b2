// The frame adapter: camera modes of every kind it takes -> a 640 x 480 frame of 32-bit pixels
// with the bars in order and colour, upright, and black bands where the camera's shape asks for
// them; frames it must refuse leave the last frame as it was.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <cstdio>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <linux/videodev2.h>

#include "extendedtransform.h"
#include "frameadapter.h"
#include "mjpegencode.h"
#include "testbars.h"

namespace {

// Counts operator new calls while `counting` is set, to show that adapting allocates nothing.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

} // namespace

// GCC takes the free() in these replacements for a mismatch with the malloc() of the matching
// operator new; both are this file's own pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    if (counting) {
        ++allocations;
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
// Every form of new and delete the program's code may reach (the standard library's temporary
// buffers take the nothrow one) goes through the same malloc and free, so none is ever freed by
// another allocator than the one that made it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) {
        ++allocations;
    }
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

constexpr int OutW = 640;
constexpr int OutH = 480;

// A studio-range sample and the blue, green, red the program's transform makes of it.
struct Colour {
    std::uint8_t y, cb, cr;
    std::uint8_t b, g, r;
};

// The colours of the test picture: the built-in camera's eight 75 % bars (white, yellow, cyan,
// green, magenta, red, blue, black), then the white of its square for the strip along the
// bottom.
Colour ColourOf(int index) {
    const BarSample s = index < 8 ? CameraBars[index] : CameraSquare;
    const std::array<int, 3> bgr = ExtendedTransform(s.y, s.cb, s.cr);
    return {std::uint8_t(s.y),    std::uint8_t(s.cb),   std::uint8_t(s.cr),
            std::uint8_t(bgr[0]), std::uint8_t(bgr[1]), std::uint8_t(bgr[2])};
}
constexpr int Strip = 8;

// The test picture at width x height: the bars down to three quarters of the height, a white
// strip below them, so a picture upside down or sideways shows.
int ColourAt(int x, int y, int width, int height) {
    return y >= height * 3 / 4 ? Strip : x * 8 / width;
}

std::vector<std::uint8_t> PictureBGR(int width, int height) {
    std::vector<std::uint8_t> bgr(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Colour c = ColourOf(ColourAt(x, y, width, height));
            std::uint8_t* p = &bgr[(std::size_t(y) * width + x) * 3];
            p[0] = c.b, p[1] = c.g, p[2] = c.r;
        }
    }
    return bgr;
}

std::vector<std::uint8_t> Jpeg(int width, int height, bool huffman = false, bool s420 = false) {
    MjpegEncoding encoding;
    encoding.huffmanTables = huffman;
    encoding.subsample420 = s420;
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(EncodeMjpeg(PictureBGR(width, height).data(), width, height, encoding, &out));
    const std::uint8_t dht[] = {0xFF, 0xC4};
    EXPECT_EQ(std::search(out.begin(), out.end(), dht, dht + 2) != out.end(), huffman);
    return out;
}

// The test picture in a raw V4L2 layout, rows `stride` bytes apart (0: tight), padding 0xEE.
std::vector<std::uint8_t> Raw(std::uint32_t format, int width, int height, int stride = 0) {
    auto at = [&](int x, int y) { return ColourOf(ColourAt(x, y, width, height)); };
    int row = 0, n = 0;
    switch (format) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
        row = width * 2;
        break;
    case V4L2_PIX_FMT_Y41P:
        row = (width + 7) / 8 * 12;
        break;
    case V4L2_PIX_FMT_YUV420:
        row = width, n = 2;
        break;
    case V4L2_PIX_FMT_GREY:
        row = width;
        break;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
        row = width * 3;
        break;
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_RGBX32:
        row = width * 4;
        break;
    default:
        ADD_FAILURE() << "no writer for this layout";
        return {};
    }
    if (stride == 0) {
        stride = row;
    }
    const std::size_t chromaRows = n ? (height + n - 1) / n : 0;
    std::vector<std::uint8_t> f(
        std::size_t(stride) * height + 2 * (stride / (n ? n : 1)) * chromaRows, 0xEE);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = &f[std::size_t(y) * stride];
        for (int x = 0; x < width; ++x) {
            const Colour c = at(x, y);
            switch (format) {
            case V4L2_PIX_FMT_YUYV:
                p[x * 2] = c.y;
                p[x * 2 + 1] = x % 2 ? at(x - 1, y).cr : c.cb;
                break;
            case V4L2_PIX_FMT_UYVY:
                p[x * 2 + 1] = c.y;
                p[x * 2] = x % 2 ? at(x - 1, y).cr : c.cb;
                break;
            case V4L2_PIX_FMT_Y41P: {
                static const int lumaAt[8] = {1, 3, 5, 7, 8, 9, 10, 11};
                std::uint8_t* g = p + x / 8 * 12;
                g[lumaAt[x % 8]] = c.y;
                if (x % 4 == 0) {
                    g[x % 8 == 0 ? 0 : 4] = c.cb;
                    g[x % 8 == 0 ? 2 : 6] = c.cr;
                }
                break;
            }
            case V4L2_PIX_FMT_YUV420:
                p[x] = c.y;
                if (x % 2 == 0 && y % 2 == 0) {
                    const std::size_t plane = std::size_t(stride) * height;
                    const std::size_t at = std::size_t(y / 2) * (stride / 2) + x / 2;
                    f[plane + at] = c.cb;
                    f[plane + (stride / 2) * chromaRows + at] = c.cr;
                }
                break;
            case V4L2_PIX_FMT_GREY:
                p[x] = c.y;
                break;
            case V4L2_PIX_FMT_RGB24:
                p[x * 3] = c.r, p[x * 3 + 1] = c.g, p[x * 3 + 2] = c.b;
                break;
            case V4L2_PIX_FMT_BGR24:
                p[x * 3] = c.b, p[x * 3 + 1] = c.g, p[x * 3 + 2] = c.r;
                break;
            case V4L2_PIX_FMT_XBGR32: // the fourth byte is left as padding
                p[x * 4] = c.b, p[x * 4 + 1] = c.g, p[x * 4 + 2] = c.r;
                break;
            case V4L2_PIX_FMT_RGBX32:
                p[x * 4] = c.r, p[x * 4 + 1] = c.g, p[x * 4 + 2] = c.b;
                break;
            }
        }
    }
    return f;
}

// Pixel (x, y) of an adapted frame, y counted from the top of the picture.
std::array<int, 3> PixelAt(const std::uint8_t* frame, int x, int y) {
    const std::uint8_t* p = frame + (std::size_t(y) * OutW + x) * 4;
    return {p[0], p[1], p[2]};
}

// Checks the bars and the strip inside the picture area (left, top, width x height) and pure
// black outside it.
void ExpectPicture(const std::uint8_t* frame, int left, int top, int width, int height,
                   int tolerance, bool grey = false) {
    auto expect = [&](int x, int y, int colour) {
        const Colour c = ColourOf(colour);
        const std::array<int, 3> want =
            grey ? std::array<int, 3>{c.y, c.y, c.y} : std::array<int, 3>{c.b, c.g, c.r};
        const std::array<int, 3> got = PixelAt(frame, x, y);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], want[i], tolerance)
                << "channel " << i << " at " << x << "," << y << " colour " << colour;
        }
    };
    for (int bar = 0; bar < 8; ++bar) {
        const int x = left + bar * width / 8 + width / 16;
        for (const int y : {top + 2, top + height / 3, top + height * 3 / 4 - 6}) {
            expect(x, y, bar);
        }
        for (const int y : {top + height * 3 / 4 + 6, top + height - 2}) {
            expect(x, y, Strip);
        }
    }
    // The picture reaches the bands exactly: its edge rows and columns are not black.
    const int bar0 = left + width / 16;
    EXPECT_GT(PixelAt(frame, bar0, top)[1], 100) << "top row of the picture";
    EXPECT_GT(PixelAt(frame, bar0, top + height - 1)[1], 100) << "bottom row of the picture";
    EXPECT_GT(PixelAt(frame, left, top + height - 2)[1], 100) << "left column of the picture";
    EXPECT_GT(PixelAt(frame, left + width - 1, top + height - 2)[1], 100)
        << "right column of the picture";
    int outside = 0;
    for (int y = 0; y < OutH; ++y) {
        for (int x = 0; x < OutW; ++x) {
            if (x >= left && x < left + width && y >= top && y < top + height) {
                continue;
            }
            const std::array<int, 3> p = PixelAt(frame, x, y);
            outside += p[0] != 0 || p[1] != 0 || p[2] != 0;
        }
    }
    EXPECT_EQ(outside, 0) << "pixels of the bands that are not black";
}

struct ModeCase {
    const char* name;
    std::uint32_t format;
    int width, height;
    int stride = 0; // 0: the layout's own row length
    bool huffman = false, s420 = false;
    int left, top, pictureWidth, pictureHeight; // where the picture lands
    const char* description;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr bool Mjpeg(std::uint32_t format) {
    return format == V4L2_PIX_FMT_MJPEG || format == V4L2_PIX_FMT_JPEG;
}

class AdaptedMode : public testing::TestWithParam<ModeCase> {};

TEST_P(AdaptedMode, GivesTheUprightPictureInItsShapeBetweenBlackBands) {
    const ModeCase& m = GetParam();
    FrameAdapter adapter;
    ASSERT_TRUE(adapter.Configure(m.format, m.width, m.height, m.stride));
    EXPECT_EQ(adapter.Description(), m.description);
    const std::vector<std::uint8_t> frame = Mjpeg(m.format)
                                                ? Jpeg(m.width, m.height, m.huffman, m.s420)
                                                : Raw(m.format, m.width, m.height, m.stride);
    ASSERT_TRUE(adapter.Adapt(frame.data(), frame.size()));
    ExpectPicture(adapter.Frame(), m.left, m.top, m.pictureWidth, m.pictureHeight,
                  Mjpeg(m.format) ? 12 : 2, m.format == V4L2_PIX_FMT_GREY);
    // A second frame through the other buffer comes out the same.
    ASSERT_TRUE(adapter.Adapt(frame.data(), frame.size()));
    ExpectPicture(adapter.Frame(), m.left, m.top, m.pictureWidth, m.pictureHeight,
                  Mjpeg(m.format) ? 12 : 2, m.format == V4L2_PIX_FMT_GREY);
}

constexpr const char* Decoded = "decoded";
constexpr const char* DecodedScaled = "decoded and scaled to 640x480";
constexpr const char* ConvertedScaled = "converted and scaled to 640x480";

INSTANTIATE_TEST_SUITE_P(Modes, AdaptedMode,
                         testing::Values(ModeCase{.name = "Mjpeg640NoHuffman422",
                                                  .format = V4L2_PIX_FMT_MJPEG,
                                                  .width = 640,
                                                  .height = 480,
                                                  .left = 0,
                                                  .top = 0,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 480,
                                                  .description = Decoded},
                                         ModeCase{.name = "Mjpeg640Huffman422",
                                                  .format = V4L2_PIX_FMT_MJPEG,
                                                  .width = 640,
                                                  .height = 480,
                                                  .huffman = true,
                                                  .left = 0,
                                                  .top = 0,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 480,
                                                  .description = Decoded},
                                         ModeCase{.name = "Mjpeg640NoHuffman420",
                                                  .format = V4L2_PIX_FMT_MJPEG,
                                                  .width = 640,
                                                  .height = 480,
                                                  .s420 = true,
                                                  .left = 0,
                                                  .top = 0,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 480,
                                                  .description = Decoded},
                                         ModeCase{.name = "Jpeg640Huffman420",
                                                  .format = V4L2_PIX_FMT_JPEG,
                                                  .width = 640,
                                                  .height = 480,
                                                  .huffman = true,
                                                  .s420 = true,
                                                  .left = 0,
                                                  .top = 0,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 480,
                                                  .description = Decoded},
                                         ModeCase{.name = "Mjpeg1280x720",
                                                  .format = V4L2_PIX_FMT_MJPEG,
                                                  .width = 1280,
                                                  .height = 720,
                                                  .left = 0,
                                                  .top = 60,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 360,
                                                  .description = DecodedScaled},
                                         ModeCase{.name = "Mjpeg1280x960",
                                                  .format = V4L2_PIX_FMT_MJPEG,
                                                  .width = 1280,
                                                  .height = 960,
                                                  .left = 0,
                                                  .top = 0,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 480,
                                                  .description = DecodedScaled},
                                         ModeCase{.name = "Mjpeg2560x1920",
                                                  .format = V4L2_PIX_FMT_MJPEG,
                                                  .width = 2560,
                                                  .height = 1920,
                                                  .huffman = true,
                                                  .s420 = true,
                                                  .left = 0,
                                                  .top = 0,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 480,
                                                  .description = DecodedScaled},
                                         ModeCase{.name = "Mjpeg1920x1080",
                                                  .format = V4L2_PIX_FMT_MJPEG,
                                                  .width = 1920,
                                                  .height = 1080,
                                                  .left = 0,
                                                  .top = 60,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 360,
                                                  .description = DecodedScaled},
                                         ModeCase{.name = "Mjpeg800x600",
                                                  .format = V4L2_PIX_FMT_MJPEG,
                                                  .width = 800,
                                                  .height = 600,
                                                  .left = 0,
                                                  .top = 0,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 480,
                                                  .description = DecodedScaled},
                                         ModeCase{.name = "Mjpeg320x240",
                                                  .format = V4L2_PIX_FMT_MJPEG,
                                                  .width = 320,
                                                  .height = 240,
                                                  .s420 = true,
                                                  .left = 0,
                                                  .top = 0,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 480,
                                                  .description = DecodedScaled},
                                         ModeCase{.name = "Mjpeg480x640",
                                                  .format = V4L2_PIX_FMT_MJPEG,
                                                  .width = 480,
                                                  .height = 640,
                                                  .left = 140,
                                                  .top = 0,
                                                  .pictureWidth = 360,
                                                  .pictureHeight = 480,
                                                  .description = DecodedScaled},
                                         ModeCase{.name = "Yuyv1280x720",
                                                  .format = V4L2_PIX_FMT_YUYV,
                                                  .width = 1280,
                                                  .height = 720,
                                                  .left = 0,
                                                  .top = 60,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 360,
                                                  .description = ConvertedScaled},
                                         ModeCase{.name = "Uyvy1280x720",
                                                  .format = V4L2_PIX_FMT_UYVY,
                                                  .width = 1280,
                                                  .height = 720,
                                                  .left = 0,
                                                  .top = 60,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 360,
                                                  .description = ConvertedScaled},
                                         ModeCase{.name = "Yuyv1280x960",
                                                  .format = V4L2_PIX_FMT_YUYV,
                                                  .width = 1280,
                                                  .height = 960,
                                                  .left = 0,
                                                  .top = 0,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 480,
                                                  .description = ConvertedScaled},
                                         ModeCase{.name = "Yuyv480x640",
                                                  .format = V4L2_PIX_FMT_YUYV,
                                                  .width = 480,
                                                  .height = 640,
                                                  .left = 140,
                                                  .top = 0,
                                                  .pictureWidth = 360,
                                                  .pictureHeight = 480,
                                                  .description = ConvertedScaled},
                                         ModeCase{.name = "Yuyv1280x720Padded",
                                                  .format = V4L2_PIX_FMT_YUYV,
                                                  .width = 1280,
                                                  .height = 720,
                                                  .stride = 2600,
                                                  .left = 0,
                                                  .top = 60,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 360,
                                                  .description = ConvertedScaled},
                                         ModeCase{.name = "Y41p1280x720",
                                                  .format = V4L2_PIX_FMT_Y41P,
                                                  .width = 1280,
                                                  .height = 720,
                                                  .left = 0,
                                                  .top = 60,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 360,
                                                  .description = ConvertedScaled},
                                         ModeCase{.name = "Yuv420x1280x720Padded",
                                                  .format = V4L2_PIX_FMT_YUV420,
                                                  .width = 1280,
                                                  .height = 720,
                                                  .stride = 1344,
                                                  .left = 0,
                                                  .top = 60,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 360,
                                                  .description = ConvertedScaled},
                                         ModeCase{.name = "Grey1024x768",
                                                  .format = V4L2_PIX_FMT_GREY,
                                                  .width = 1024,
                                                  .height = 768,
                                                  .left = 0,
                                                  .top = 0,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 480,
                                                  .description = ConvertedScaled},
                                         ModeCase{.name = "Rgb24x1280x720Padded",
                                                  .format = V4L2_PIX_FMT_RGB24,
                                                  .width = 1280,
                                                  .height = 720,
                                                  .stride = 3848,
                                                  .left = 0,
                                                  .top = 60,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 360,
                                                  .description = ConvertedScaled},
                                         ModeCase{.name = "Xbgr32x1280x720Padded",
                                                  .format = V4L2_PIX_FMT_XBGR32,
                                                  .width = 1280,
                                                  .height = 720,
                                                  .stride = 5184,
                                                  .left = 0,
                                                  .top = 60,
                                                  .pictureWidth = 640,
                                                  .pictureHeight = 360,
                                                  .description = ConvertedScaled},
                                         ModeCase{.name = "Rgbx32x352x288",
                                                  .format = V4L2_PIX_FMT_RGBX32,
                                                  .width = 352,
                                                  .height = 288,
                                                  .left = 27,
                                                  .top = 0,
                                                  .pictureWidth = 586,
                                                  .pictureHeight = 480,
                                                  .description = ConvertedScaled},
                                         ModeCase{.name = "Bgr24x352x288",
                                                  .format = V4L2_PIX_FMT_BGR24,
                                                  .width = 352,
                                                  .height = 288,
                                                  .left = 27,
                                                  .top = 0,
                                                  .pictureWidth = 586,
                                                  .pictureHeight = 480,
                                                  .description = ConvertedScaled}),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(FrameAdapter, RefusesModesItCannotAdapt) {
    FrameAdapter adapter;
    EXPECT_FALSE(adapter.Configure(v4l2_fourcc('H', '2', '6', '4'), 1280, 720, 0));
    EXPECT_FALSE(adapter.Configure(V4L2_PIX_FMT_MJPEG, 0, 480, 0));
    EXPECT_FALSE(adapter.Configure(V4L2_PIX_FMT_MJPEG, 640, -1, 0));
    EXPECT_FALSE(adapter.Configure(V4L2_PIX_FMT_YUYV, 1280, 720, 1000));   // stride < row
    EXPECT_FALSE(adapter.Configure(V4L2_PIX_FMT_YUV420, 1280, 720, 1281)); // odd chroma stride
    // After a failed Configure every frame is refused, even one that a mode would take.
    const std::vector<std::uint8_t> frame = Jpeg(640, 480);
    EXPECT_FALSE(adapter.Adapt(frame.data(), frame.size()));
}

// The test picture straight from libjpeg: progressive (which no camera sends), or baseline
// with Huffman tables made for the picture instead of the standard ones, with a restart
// marker after every `restartRows` rows of MCUs (0: none).
std::vector<std::uint8_t> LibjpegFrame(int width, int height, bool progressive,
                                       int restartRows = 0) {
    const std::vector<std::uint8_t> bgr = PictureBGR(width, height);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    } else {
        cinfo.optimize_coding = TRUE;
    }
    cinfo.restart_in_rows = restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&bgr[std::size_t(cinfo.next_scanline) * width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Inserts `bytes` at `at` of a copy of `jpeg`.
std::vector<std::uint8_t> Inserted(std::vector<std::uint8_t> jpeg, std::size_t at,
                                   std::vector<std::uint8_t> bytes) {
    jpeg.insert(jpeg.begin() + std::ptrdiff_t(at), bytes.begin(), bytes.end());
    return jpeg;
}

// Where the first marker `code` of a JPEG stream starts (its 0xFF), looked for before the
// scan data.
std::size_t MarkerAt(const std::vector<std::uint8_t>& jpeg, std::uint8_t code) {
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) {
            return i;
        }
    }
    ADD_FAILURE() << "no marker " << int(code);
    return 2;
}

// Where the first restart marker at or after `from` starts (its 0xFF).
std::size_t MarkerAfter(const std::vector<std::uint8_t>& jpeg, std::size_t from) {
    for (std::size_t i = from; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) {
            return i;
        }
    }
    ADD_FAILURE() << "no restart marker after " << from;
    return from;
}

// Where the first SOF marker of a JPEG stream starts.
std::size_t FrameHeaderAt(const std::vector<std::uint8_t>& jpeg) {
    return MarkerAt(jpeg, 0xC0);
}

// Where the scan data starts: just past the start-of-scan segment.
std::size_t ScanDataAt(const std::vector<std::uint8_t>& jpeg) {
    const std::size_t sos = MarkerAt(jpeg, 0xDA);
    return sos + 2 + (std::size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
}

// `jpeg` with `stray` before each restart marker in its scan data.
std::vector<std::uint8_t> StrayBytesBeforeRestarts(std::vector<std::uint8_t> jpeg,
                                                   const std::vector<std::uint8_t>& stray) {
    int markers = 0;
    for (std::size_t i = ScanDataAt(jpeg); i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) {
            jpeg.insert(jpeg.begin() + std::ptrdiff_t(i), stray.begin(), stray.end());
            i += stray.size() + 1;
            ++markers;
        }
    }
    EXPECT_GT(markers, 10) << "restart markers";
    return jpeg;
}

// `jpeg` without the restart marker that ends restart interval `n` (from 0).
std::vector<std::uint8_t> WithoutRestartMarker(std::vector<std::uint8_t> jpeg, int n) {
    for (std::size_t i = ScanDataAt(jpeg); i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7 && n-- == 0) {
            jpeg.erase(jpeg.begin() + std::ptrdiff_t(i), jpeg.begin() + std::ptrdiff_t(i + 2));
            return jpeg;
        }
    }
    ADD_FAILURE() << "too few restart markers";
    return jpeg;
}

// A frame as a USB camera codes one: 640 x 480, 4:2:2, the standard Huffman tables and no
// DHT segment, a restart marker after each row of MCUs or none. The test picture, with noise
// of up to 8 levels either way in each sample when `noisy`, as a camera's sensor gives it
// (and with it, blocks of many coefficients).
std::vector<std::uint8_t> CameraFrame(bool restarts, bool noisy) {
    std::vector<std::uint8_t> bgr = PictureBGR(640, 480);
    if (noisy) {
        std::mt19937 random(1);
        for (std::uint8_t& sample : bgr) {
            sample = std::uint8_t(std::clamp(int(sample) + int(random() % 17) - 8, 0, 255));
        }
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 640;
    cinfo.image_height = 480;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 1;
    cinfo.restart_in_rows = restarts ? 1 : 0;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &bgr[std::size_t(cinfo.next_scanline) * 640 * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    EXPECT_TRUE(StripHuffmanTables(&out));
    return out;
}

// `jpeg` without its segments of marker `code` (before the scan).
std::vector<std::uint8_t> WithoutSegments(std::vector<std::uint8_t> jpeg, std::uint8_t code) {
    for (std::size_t at = 2; jpeg[at + 1] != 0xDA;) {
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == code) {
            jpeg.erase(jpeg.begin() + std::ptrdiff_t(at),
                       jpeg.begin() + std::ptrdiff_t(at + 2 + length));
        } else {
            at += 2 + length;
        }
    }
    return jpeg;
}

// A copy of `frame` in an allocation of exactly its length, so a read past it is caught.
std::unique_ptr<std::uint8_t[]> Exact(const std::vector<std::uint8_t>& frame) {
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[frame.size() + 1]);
    std::copy(frame.begin(), frame.end(), exact.get());
    return exact;
}

TEST(FrameAdapter, BadFramesAreRefusedAndLeaveTheLastFrame) {
    FrameAdapter adapter;
    ASSERT_TRUE(adapter.Configure(V4L2_PIX_FMT_MJPEG, 640, 480, 0));
    const std::vector<std::uint8_t> good = Jpeg(640, 480);
    ASSERT_TRUE(adapter.Adapt(good.data(), good.size()));
    const std::vector<std::uint8_t> before(adapter.Frame(),
                                           adapter.Frame() + FrameAdapter::FrameBytes);

    std::vector<std::uint8_t> corrupt = good;
    corrupt[good.size() / 2] = 0xFF; // a marker where the scan's data should be
    corrupt[good.size() / 2 + 1] = 0xD9;
    std::vector<std::uint8_t> garbage(good.size());
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = std::uint8_t(i * 2654435761u >> 13);
    }
    std::vector<std::uint8_t> badHeader = good;
    badHeader[FrameHeaderAt(good) + 4] = 0xFF; // sample precision 255
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> bad = {
        {"empty", {}},
        {"one byte", {0xFF}},
        {"start of image only", {0xFF, 0xD8}},
        {"truncated at the end", {good.begin(), good.end() - 40}},
        {"truncated in the middle", {good.begin(), good.begin() + good.size() / 2}},
        {"header only", {good.begin(), good.begin() + FrameHeaderAt(good) + 19}},
        {"marker in the scan data", corrupt},
        {"garbage", garbage},
        {"bad frame header", badHeader},
        {"another size", Jpeg(1280, 720)},
        {"one row taller", Jpeg(640, 481)},
        {"progressive", LibjpegFrame(640, 480, true)},
    };
    for (const auto& [name, frame] : bad) {
        EXPECT_FALSE(adapter.Adapt(Exact(frame).get(), frame.size())) << name;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), adapter.Frame())) << name;
    }
    EXPECT_FALSE(adapter.Adapt(nullptr, 100));
    // Still decoding after all that.
    ASSERT_TRUE(adapter.Adapt(good.data(), good.size()));
    ExpectPicture(adapter.Frame(), 0, 0, 640, 480, 12);
}

// libjpeg warns about a frame it decodes whole and exactly when bytes lie before a marker (as
// many USB cameras send them before restart markers, or padding before the end) or the
// end-of-image marker is missing; such a frame is taken, with the picture of the frame without
// those faults, in the forms cameras send: up to 10 bytes of any value before each restart
// marker, zero padding before the end, up to 4 bytes between header segments. More bytes
// there, or anything but zeros before the end (where a frame with part of its data sent twice
// ends), refuse the frame, as do scan data that ends early and a frame without a quantization
// table of its own. Each case follows a good frame of the same picture in a new adapter, so a
// frame taken must have filled every row of its buffer, and a frame refused must not have
// decoded with the good frame's tables.
TEST(FrameAdapter, FramesWithHarmlessWarningsAreTakenWhole) {
    const std::vector<std::uint8_t> plain = Jpeg(640, 480);
    const std::vector<std::uint8_t> restarts = LibjpegFrame(640, 480, false, 1);
    const std::vector<std::uint8_t> eoi = {0xFF, 0xD9};
    const std::vector<std::uint8_t> stray = StrayBytesBeforeRestarts(restarts, {0x00});
    // A camera's noisy picture, whose blocks of many coefficients leave libjpeg's bit buffer
    // short of the marker, so that it warns of the bytes before it.
    const std::vector<std::uint8_t> camera = CameraFrame(true, true);
    const std::vector<std::uint8_t> cameraPlain = CameraFrame(false, true);
    const std::vector<std::uint8_t> ten = {0x5A, 0x00, 0x13, 0xFF, 0x00,
                                           0x01, 0x02, 0x7F, 0x80, 0xC3};
    std::vector<std::uint8_t> eleven = ten;
    eleven.push_back(0x00);
    // One restart marker more after the last interval, the next in turn.
    const auto extraRestart = [&](const std::vector<std::uint8_t>& jpeg) {
        int markers = 0;
        for (std::size_t i = ScanDataAt(jpeg); i + 1 < jpeg.size(); ++i) {
            markers += jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7;
        }
        return Inserted(jpeg, jpeg.size() - 2, {0xFF, std::uint8_t(0xD0 + markers % 8)});
    };
    auto cut = [](const std::vector<std::uint8_t>& jpeg, std::size_t size) {
        return std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(size));
    };
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* good; // the same picture without the fault
        std::vector<std::uint8_t> frame;
        bool taken;
    };
    const Case cases[] = {
        {"stray byte before each restart marker", &restarts,
         StrayBytesBeforeRestarts(restarts, {0x00}), true},
        {"stray bytes before each restart marker", &restarts,
         StrayBytesBeforeRestarts(restarts, {0x5A, 0x00, 0x13}), true},
        {"zero padding before the end", &plain,
         Inserted(plain, plain.size() - 2, std::vector<std::uint8_t>(100, 0)), true},
        {"padding before the end with restarts", &restarts,
         Inserted(restarts, restarts.size() - 2, std::vector<std::uint8_t>(7, 0)), true},
        {"no end-of-image marker", &plain, cut(plain, plain.size() - 2), true},
        {"half an end-of-image marker", &plain, cut(plain, plain.size() - 1), true},
        {"no end-of-image marker with restarts", &restarts, cut(restarts, restarts.size() - 2),
         true},
        {"stray bytes and no end-of-image marker", &restarts, cut(stray, stray.size() - 2), true},
        // Bytes before the frame header were refused while every warning refused a frame;
        // libjpeg skips them and the picture is exact.
        {"extraneous bytes before a header marker", &plain,
         Inserted(plain, FrameHeaderAt(plain), {0x12, 0x34}), true},
        {"ten stray bytes before each restart marker", &restarts,
         StrayBytesBeforeRestarts(restarts, ten), true},
        {"fill before each restart marker", &restarts,
         StrayBytesBeforeRestarts(restarts, {0xFF, 0xFF, 0xFF}), true},
        {"stray byte before each restart marker of a camera", &camera,
         StrayBytesBeforeRestarts(camera, {0x00}), true},
        {"stray bytes before each restart marker of a camera", &camera,
         StrayBytesBeforeRestarts(camera, {0x5A, 0x00, 0x13}), true},
        {"ten stray bytes before each restart marker of a camera", &camera,
         StrayBytesBeforeRestarts(camera, ten), true},
        {"zero padding before the end of a camera's frame", &cameraPlain,
         Inserted(cameraPlain, cameraPlain.size() - 2, std::vector<std::uint8_t>(1000, 0)), true},
        {"fill before the end", &plain, Inserted(plain, plain.size() - 2, {0xFF, 0xFF}), true},
        {"one restart marker more after the last interval", &restarts, extraRestart(restarts),
         true},
        {"four extraneous bytes before a header marker", &plain,
         Inserted(plain, FrameHeaderAt(plain), {0x12, 0x34, 0x56, 0x78}), true},
        {"eleven stray bytes before each restart marker", &restarts,
         StrayBytesBeforeRestarts(restarts, eleven), false},
        {"eleven stray bytes before each restart marker of a camera", &camera,
         StrayBytesBeforeRestarts(camera, eleven), false},
        {"eleven stray bytes before one restart marker", &camera,
         Inserted(camera, MarkerAfter(camera, ScanDataAt(camera) + 5000), eleven), false},
        {"bytes not zero before the end", &plain,
         Inserted(plain, plain.size() - 2, {0x0A, 0x28, 0x03}), false},
        {"bytes not zero before the end of a camera's frame", &cameraPlain,
         Inserted(cameraPlain, cameraPlain.size() - 2, {0x92, 0x18, 0x6D, 0x1C}), false},
        {"zero padding with one byte not zero before the end", &plain,
         Inserted(plain, plain.size() - 2, {0x00, 0x00, 0x00, 0x01, 0x00}), false},
        {"bytes before the end with restarts", &restarts,
         Inserted(restarts, restarts.size() - 2, {0x0A}), false},
        {"five extraneous bytes before a header marker", &plain,
         Inserted(plain, FrameHeaderAt(plain), {0x12, 0x34, 0x56, 0x78, 0x9A}), false},
        {"extraneous bytes before the start of scan", &plain,
         Inserted(plain, MarkerAt(plain, 0xDA), std::vector<std::uint8_t>(16, 0x11)), false},
        {"cut at 60 %", &plain, cut(plain, plain.size() * 6 / 10), false},
        {"cut at 60 % with restarts", &restarts, cut(restarts, restarts.size() * 6 / 10), false},
        {"end-of-image marker inside the scan data", &plain,
         Inserted(plain, plain.size() * 6 / 10, eoi), false},
        {"a restart marker lost", &restarts, WithoutRestartMarker(restarts, 10), false},
        {"no quantization table", &plain, WithoutSegments(plain, 0xDB), false},
        {"no quantization table with restarts", &restarts, WithoutSegments(restarts, 0xDB), false},
    };
    for (const Case& c : cases) {
        FrameAdapter adapter;
        ASSERT_TRUE(adapter.Configure(V4L2_PIX_FMT_MJPEG, 640, 480, 0));
        ASSERT_TRUE(adapter.Adapt(c.good->data(), c.good->size())) << c.name;
        const std::vector<std::uint8_t> want(adapter.Frame(),
                                             adapter.Frame() + FrameAdapter::FrameBytes);
        EXPECT_EQ(adapter.Adapt(Exact(c.frame).get(), c.frame.size()), c.taken) << c.name;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), adapter.Frame())) << c.name;
    }
    // A first frame without a quantization table is refused as well.
    const std::vector<std::uint8_t> noTables = WithoutSegments(plain, 0xDB);
    FrameAdapter adapter;
    ASSERT_TRUE(adapter.Configure(V4L2_PIX_FMT_MJPEG, 640, 480, 0));
    EXPECT_FALSE(adapter.Adapt(noTables.data(), noTables.size()));
}

// Bytes inserted into the scan data (a stray USB payload, or a stretch of the data sent
// twice) shift the blocks after them: libjpeg decodes such a frame whole, with no warning or
// only one of bytes skipped before the next marker, and its picture is wrong. Each case
// inserts `size` bytes at `places` places (a fixed seed) into the frame of a camera, and
// counts the frames taken. Inserted bytes that decode as valid codes and blocks and end
// exactly where the interval does cannot be told from the camera's own by their bytes: a few
// of the shortest insertions are, and `maxTaken` holds what this seed gives. Frames are
// refused before they are decoded, so the case is quick.
TEST(FrameAdapter, FramesWithBytesInsertedIntoTheScanDataAreRefused) {
    enum class Kind { Random, SentTwice };
    struct Case {
        bool restarts;
        bool noisy;
        Kind kind;
        int size;
        int maxTaken;
    };
    constexpr int Places = 50;
    const Case cases[] = {
        // clang-format off
        {false, true, Kind::Random, 4, 20}, {false, true, Kind::SentTwice, 4, 27},
        {false, true, Kind::Random, 8, 21}, {false, true, Kind::SentTwice, 8, 17},
        {false, true, Kind::Random, 16, 9}, {false, true, Kind::SentTwice, 16, 0},
        {false, true, Kind::Random, 32, 2}, {false, true, Kind::SentTwice, 32, 0},
        {false, true, Kind::Random, 64, 0}, {false, true, Kind::SentTwice, 64, 0},
        {false, true, Kind::Random, 128, 0}, {false, true, Kind::SentTwice, 128, 0},
        {false, true, Kind::Random, 512, 0}, {false, true, Kind::SentTwice, 512, 0},
        {false, false, Kind::Random, 4, 10}, {false, false, Kind::SentTwice, 4, 1},
        {false, false, Kind::Random, 8, 7}, {false, false, Kind::SentTwice, 8, 2},
        {false, false, Kind::Random, 16, 5}, {false, false, Kind::SentTwice, 16, 0},
        {false, false, Kind::Random, 32, 2}, {false, false, Kind::SentTwice, 32, 0},
        {false, false, Kind::Random, 64, 0}, {false, false, Kind::SentTwice, 64, 0},
        {false, false, Kind::Random, 128, 0}, {false, false, Kind::SentTwice, 128, 0},
        {false, false, Kind::Random, 512, 0}, {false, false, Kind::SentTwice, 512, 0},
        {true, true, Kind::Random, 4, 24}, {true, true, Kind::SentTwice, 4, 25},
        {true, true, Kind::Random, 8, 22}, {true, true, Kind::SentTwice, 8, 18},
        {true, true, Kind::Random, 16, 13}, {true, true, Kind::SentTwice, 16, 7},
        {true, true, Kind::Random, 32, 5}, {true, true, Kind::SentTwice, 32, 1},
        {true, true, Kind::Random, 64, 1}, {true, true, Kind::SentTwice, 64, 0},
        {true, true, Kind::Random, 128, 0}, {true, true, Kind::SentTwice, 128, 0},
        {true, true, Kind::Random, 512, 0}, {true, true, Kind::SentTwice, 512, 0},
        {true, false, Kind::Random, 4, 9}, {true, false, Kind::SentTwice, 4, 5},
        {true, false, Kind::Random, 8, 11}, {true, false, Kind::SentTwice, 8, 1},
        {true, false, Kind::Random, 16, 4}, {true, false, Kind::SentTwice, 16, 0},
        {true, false, Kind::Random, 32, 5}, {true, false, Kind::SentTwice, 32, 1},
        {true, false, Kind::Random, 64, 0}, {true, false, Kind::SentTwice, 64, 0},
        {true, false, Kind::Random, 128, 0}, {true, false, Kind::SentTwice, 128, 0},
        {true, false, Kind::Random, 512, 0}, {true, false, Kind::SentTwice, 512, 0},
        // clang-format on
    };
    std::vector<std::uint8_t> frames[2][2]; // [restarts][noisy]
    for (int restarts = 0; restarts < 2; ++restarts) {
        for (int noisy = 0; noisy < 2; ++noisy) {
            frames[restarts][noisy] = CameraFrame(restarts, noisy);
        }
    }
    std::mt19937 random(29);
    for (const Case& c : cases) {
        const std::vector<std::uint8_t>& good = frames[c.restarts][c.noisy];
        const std::size_t scan = ScanDataAt(good);
        const std::size_t scanEnd = good.size() - 2;
        ASSERT_GT(scanEnd - scan, std::size_t(4 * 512));
        FrameAdapter adapter;
        ASSERT_TRUE(adapter.Configure(V4L2_PIX_FMT_MJPEG, 640, 480, 0));
        ASSERT_TRUE(adapter.Adapt(good.data(), good.size()));
        int taken = 0;
        for (int place = 0; place < Places; ++place) {
            std::vector<std::uint8_t> bytes(std::size_t(c.size));
            std::size_t at = 0;
            if (c.kind == Kind::Random) {
                at = scan + random() % (scanEnd - scan);
                for (std::uint8_t& b : bytes) {
                    b = std::uint8_t(random());
                }
            } else { // the stretch again just after itself
                const std::size_t from = scan + random() % (scanEnd - scan - bytes.size());
                std::copy_n(good.begin() + std::ptrdiff_t(from), bytes.size(), bytes.begin());
                at = from + bytes.size();
            }
            const std::vector<std::uint8_t> frame = Inserted(good, at, bytes);
            taken += adapter.Adapt(Exact(frame).get(), frame.size());
        }
        const std::string name = std::string(c.restarts ? "restarts, " : "no restarts, ") +
                                 (c.noisy ? "noisy, " : "flat, ") +
                                 (c.kind == Kind::Random ? "random " : "sent twice ") +
                                 std::to_string(c.size);
        std::printf("%-40s taken %2d of %d\n", name.c_str(), taken, Places);
        EXPECT_LE(taken, c.maxTaken) << name;
    }
}

// Cut at any length, a frame is refused unless no more than its end-of-image marker is
// missing. Small frames, so that every length is tried.
TEST(FrameAdapter, FrameCutAnywhereIsRefusedUnlessOnlyItsEndIsMissing) {
    for (const std::vector<std::uint8_t>& whole : {Jpeg(64, 48), LibjpegFrame(64, 48, false, 1)}) {
        FrameAdapter adapter;
        ASSERT_TRUE(adapter.Configure(V4L2_PIX_FMT_MJPEG, 64, 48, 0));
        ASSERT_TRUE(adapter.Adapt(whole.data(), whole.size()));
        const std::vector<std::uint8_t> before(adapter.Frame(),
                                               adapter.Frame() + FrameAdapter::FrameBytes);
        for (std::size_t size = 1; size < whole.size(); ++size) {
            const std::vector<std::uint8_t> cut(whole.begin(),
                                                whole.begin() + std::ptrdiff_t(size));
            const bool taken = adapter.Adapt(Exact(cut).get(), size);
            EXPECT_EQ(taken, size >= whole.size() - 2) << size << " of " << whole.size();
            if (!taken) {
                EXPECT_TRUE(std::equal(before.begin(), before.end(), adapter.Frame())) << size;
            }
        }
    }
}

TEST(FrameAdapter, TablesOfOneFrameAreNotTakenForTheNext) {
    // A frame with tables of its own, then frames without tables: those get the standard
    // tables again, not the ones the decoder saw last.
    FrameAdapter adapter;
    ASSERT_TRUE(adapter.Configure(V4L2_PIX_FMT_MJPEG, 640, 480, 0));
    const std::vector<std::uint8_t> optimized = LibjpegFrame(640, 480, false);
    const std::vector<std::uint8_t> plain = Jpeg(640, 480);
    for (const auto* frame : {&optimized, &plain, &optimized, &plain, &plain}) {
        ASSERT_TRUE(adapter.Adapt(frame->data(), frame->size()));
        ExpectPicture(adapter.Frame(), 0, 0, 640, 480, 12);
    }
    // A frame that uses a table it never defined (and that has no standard one) is refused.
    std::vector<std::uint8_t> noTable = plain;
    for (std::size_t i = 2; i + 1 < noTable.size(); ++i) {
        if (noTable[i] == 0xFF && noTable[i + 1] == 0xDA) { // start of scan
            noTable[i + 6] = 0x22;                          // component 1: DC and AC table 2
            break;
        }
    }
    EXPECT_FALSE(adapter.Adapt(noTable.data(), noTable.size()));
}

TEST(FrameAdapter, ShortRawFramesAreRefused) {
    FrameAdapter adapter;
    ASSERT_TRUE(adapter.Configure(V4L2_PIX_FMT_YUYV, 1280, 720, 2600));
    const std::vector<std::uint8_t> frame = Raw(V4L2_PIX_FMT_YUYV, 1280, 720, 2600);
    ASSERT_TRUE(adapter.Adapt(frame.data(), frame.size()));
    const std::vector<std::uint8_t> before(adapter.Frame(),
                                           adapter.Frame() + FrameAdapter::FrameBytes);
    // The last row needs no padding; one byte less than that is short, and so is a frame of
    // unpadded rows.
    const std::size_t needed = 2600 * 719 + 2560;
    EXPECT_TRUE(adapter.Adapt(frame.data(), needed));
    EXPECT_FALSE(adapter.Adapt(frame.data(), needed - 1));
    EXPECT_FALSE(adapter.Adapt(frame.data(), 2560 * 720 - 1));
    EXPECT_FALSE(adapter.Adapt(frame.data(), 1));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), adapter.Frame()));
}

TEST(FrameAdapter, JpegColourIsFullRange) {
    // Columns of 0, 16, 128, 235 and 255 grey: decoded as JFIF they stay, where a studio-range
    // reading would make 16 black and 235 white.
    constexpr int levels[5] = {0, 16, 128, 235, 255};
    std::vector<std::uint8_t> bgr(std::size_t(640) * 480 * 3);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const int level = levels[std::min(4, x / 128)];
            std::fill_n(&bgr[(std::size_t(y) * 640 + x) * 3], 3, std::uint8_t(level));
        }
    }
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(EncodeMjpeg(bgr.data(), 640, 480, MjpegEncoding{}, &jpeg));
    FrameAdapter adapter;
    ASSERT_TRUE(adapter.Configure(V4L2_PIX_FMT_MJPEG, 640, 480, 0));
    ASSERT_TRUE(adapter.Adapt(jpeg.data(), jpeg.size()));
    for (int i = 0; i < 5; ++i) {
        for (const int y : {0, 240, 479}) {
            const std::array<int, 3> p = PixelAt(adapter.Frame(), i * 128 + 64, y);
            for (const int channel : p) {
                EXPECT_NEAR(channel, levels[i], 1) << "level " << levels[i] << " row " << y;
            }
        }
    }
}

TEST(FrameAdapter, AdaptingAllocatesNothing) {
    struct Mode {
        std::uint32_t format;
        int width, height, stride;
    };
    for (const Mode& m :
         {Mode{V4L2_PIX_FMT_MJPEG, 640, 480, 0}, Mode{V4L2_PIX_FMT_MJPEG, 1920, 1080, 0},
          Mode{V4L2_PIX_FMT_YUYV, 1280, 720, 2600}}) {
        FrameAdapter adapter;
        ASSERT_TRUE(adapter.Configure(m.format, m.width, m.height, m.stride));
        const std::vector<std::uint8_t> frame =
            Mjpeg(m.format) ? Jpeg(m.width, m.height) : Raw(m.format, m.width, m.height, m.stride);
        const std::vector<std::uint8_t> truncated(frame.begin(), frame.end() - 100);
        allocations = 0;
        counting = true;
        const bool good = adapter.Adapt(frame.data(), frame.size());
        const bool bad = adapter.Adapt(truncated.data(), truncated.size());
        counting = false;
        EXPECT_TRUE(good);
        EXPECT_FALSE(bad);
        EXPECT_EQ(allocations, 0) << m.width << "x" << m.height;
    }
}

} // namespace
