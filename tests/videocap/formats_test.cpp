// Format knowledge that needs no device: layout sizes, the V4L2 format choices and the codes
// reported for them, row strides, the user's error messages, virtual camera device strings.
#include <cctype>
#include <cerrno>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "frameformat.h"
#include "pixelformats.h"
#include "v4l2formats.h"
#include "virtualcamera.h"

namespace {

// What one compression code must give at 640 x 480. For the planar layouts rowBytes is the luma
// plane's row alone, while bitCount averages the whole frame: I420 has 640-byte rows yet 12 bits a
// pixel, as 640 * 480 * 12 / 8 = 460800.
struct LayoutCase {
    std::uint32_t compression;
    std::uint32_t rowBytes;
    std::uint32_t frameBytes;
    std::uint16_t bitCount;
};

TEST(FrameFormat, LayoutSizesAt640x480) {
    // The codes are written as numbers with the first character in the low byte: 0x32595559 is 59
    // 55 59 32, "YUY2". The last two rows have no raw layout and must give zeros; 'Y8xx' begins
    // like "Y8  ", so all four characters have to count.
    const LayoutCase cases[] = {
        {0x32595559, 1280, 614400, 16}, // YUY2
        {0x59565955, 1280, 614400, 16}, // UYVY
        {0x50313459, 960, 460800, 12},  // Y41P
        {0x39555659, 640, 345600, 9},   // YVU9
        {0x30323449, 640, 460800, 12},  // I420
        {0x20203859, 640, 307200, 8},   // "Y8  "
        {0x31313259, 640, 307200, 8},   // Y211
        {BI_RGB, 1920, 921600, 24},
        {MakeFourCC('M', 'J', 'P', 'G'), 0, 0, 0},
        {MakeFourCC('Y', '8', 'x', 'x'), 0, 0, 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(CompressionText(c.compression));
        EXPECT_EQ(LayoutRowBytes(c.compression, 640), c.rowBytes);
        EXPECT_EQ(LayoutFrameBytes(c.compression, 640, 480), c.frameBytes);
        EXPECT_EQ(LayoutBitCount(c.compression), c.bitCount);
    }
}

TEST(FrameFormat, OddSizesRoundUpPartialGroupsAndBlocks) {
    // Y41P packs 8 pixels into 12 bytes, so 10 pixels take two groups: 24 bytes.
    EXPECT_EQ(LayoutFrameBytes(CompressionY41P, 10, 1), 24u);
    // Y211 packs 4 pixels into 4 bytes, so 6 pixels take 8 bytes a row, and two rows 16.
    EXPECT_EQ(LayoutFrameBytes(CompressionY211, 6, 2), 16u);
    // The luma plane is not rounded (3 x 3 = 9 bytes); each chroma plane covers 2 x 2 blocks, so 3
    // x 3 needs 2 x 2 samples.
    EXPECT_EQ(LayoutFrameBytes(CompressionI420, 3, 3), 9u + 2 * 4);
    // Here a chroma sample covers 4 x 4 pixels, so the fifth column and row each add one more
    // sample: 2 x 2 in each plane.
    EXPECT_EQ(LayoutFrameBytes(CompressionYVU9, 5, 5), 25u + 2 * 4);
    EXPECT_EQ(LayoutFrameBytes(CompressionYUY2, 0, 480), 0u);
}

// Trailing spaces stay in the text, BI_RGB goes by its name, and a code that is not four printable
// characters is shown as eight hex digits.
TEST(FrameFormat, CompressionText) {
    EXPECT_EQ(CompressionText(CompressionYUY2), "YUY2");
    EXPECT_EQ(CompressionText(CompressionY8), "Y8  ");
    EXPECT_EQ(CompressionText(BI_RGB), "BI_RGB");
    EXPECT_EQ(CompressionText(3), "0x00000003");
}

// Both RGB orders report BI_RGB, so the code alone does not tell which channel comes first. The
// planar formats with the chroma planes the other way round must keep their own codes, or red and
// blue differences would be swapped.
TEST(V4L2Formats, ReportedCompressionCodes) {
    const struct {
        std::uint32_t pixelformat;
        std::uint32_t compression;
    } cases[] = {
        {V4L2_PIX_FMT_YUYV, 0x32595559},
        {V4L2_PIX_FMT_UYVY, 0x59565955},
        {V4L2_PIX_FMT_YUV420, 0x30323449},
        {V4L2_PIX_FMT_GREY, 0x20203859},
        {V4L2_PIX_FMT_Y41P, 0x50313459},
        {V4L2_PIX_FMT_YVU410, 0x39555659},
        {V4L2_PIX_FMT_RGB24, BI_RGB},
        {V4L2_PIX_FMT_BGR24, BI_RGB},
        // Anything else is reported as the camera's own code.
        {V4L2_PIX_FMT_MJPEG, MakeFourCC('M', 'J', 'P', 'G')},
        {V4L2_PIX_FMT_YVYU, V4L2_PIX_FMT_YVYU},
        {V4L2_PIX_FMT_YUV410, V4L2_PIX_FMT_YUV410}, // U before V: not YVU9
        {V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_YVU420}, // V before U: not I420
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompressionForV4L2Format(c.pixelformat), c.compression)
            << V4L2FourCCText(c.pixelformat);
    }
}

// The pixel-format table, read both ways: a fourcc and a code each name one format, and each
// layout the converters take is the code of exactly one format.
TEST(PixelFormats, EachFourCCAndEachLayoutHasOneFormat) {
    std::set<std::uint32_t> fourccs;
    std::map<TVideoCodec, int> formatsOfCodec;
    for (const PixelFormatInfo& format : PixelFormats()) {
        SCOPED_TRACE(format.name);
        if (format.fourcc != 0) {
            EXPECT_TRUE(fourccs.insert(format.fourcc).second) << "fourcc listed twice";
            // Addresses are compared: the lookup must return the table's own entry, not merely an
            // equal one.
            EXPECT_EQ(PixelFormatOfFourCC(format.fourcc), &format);
        }
        // Reads as "redFirst implies RGB"; the order of channels means nothing for the other
        // kinds.
        EXPECT_TRUE(!format.redFirst || format.kind == PixelFormatKind::RGB);
        if (format.kind == PixelFormatKind::Compressed) {
            EXPECT_EQ(format.compression, format.fourcc);
            EXPECT_EQ(VideoCodecFromCompression(format.compression), vcUnknown);
            EXPECT_EQ(format.RowBytes(640), 0u);
            continue;
        }
        EXPECT_NE(VideoCodecFromCompression(format.compression), vcUnknown);
        EXPECT_EQ(format.RowBytes(640), LayoutRowBytes(format.compression, 640));
        // A red-first format shares its code with a blue-first one, and the lookup by code can
        // return only one of them. Red-first entries are therefore left out of the count and of
        // the reverse lookup.
        if (!format.redFirst) {
            ++formatsOfCodec[VideoCodecFromCompression(format.compression)];
            EXPECT_EQ(PixelFormatOfCompression(format.compression), &format);
        }
    }
    // Walks the enumerators as consecutive integers, so a codec added between these two is checked
    // too. A codec that no entry counted reads as 0 from the map and fails.
    for (int codec = vcRGB; codec <= vcY211; ++codec) {
        EXPECT_EQ(formatsOfCodec[TVideoCodec(codec)], 1) << "formats of codec " << codec;
    }
    // Entries may carry fourcc 0, but looking up 0 must not find them.
    EXPECT_EQ(PixelFormatOfFourCC(0), nullptr);
    EXPECT_EQ(PixelFormatOfFourCC(V4L2_PIX_FMT_H264), nullptr);
    EXPECT_EQ(PixelFormatOfCompression(V4L2_PIX_FMT_H264), nullptr);
    EXPECT_EQ(PixelFormatOfCompression(BI_RGB)->fourcc, V4L2_PIX_FMT_BGR24);
}

TEST(V4L2Formats, RowStride) {
    // The driver's bytesperline is taken only if it is at least the layout's row, splits evenly
    // into chroma rows and fits in sizeimage; otherwise the layout's own row length is the answer.
    // For YUY2, 1344-byte rows need about 645000 bytes, so with a sizeimage of 614400 the stride
    // falls back to 1280.
    const struct {
        std::uint32_t compression;
        std::uint32_t bytesperline, sizeimage, stride;
    } cases[] = {
        {CompressionYUY2, 1280, 614400, 1280},
        {CompressionYUY2, 1344, 1344 * 480, 1344}, // padded rows
        {CompressionYUY2, 1344, 614400, 1280},     // padding the buffer cannot hold
        {CompressionYUY2, 0, 0, 1280},
        {CompressionY41P, 640, 460800, 960}, // v4l2loopback's wrong stride
        {CompressionI420, 640, 460800, 640},
        {CompressionI420, 704, 704 * 480 + 2 * 352 * 240, 704},
        {CompressionYVU9, 642, 1000000, 640}, // chroma rows could not be 642 / 4 apart
        {CompressionY8, 640, 307200, 640},
        {BI_RGB, 1920, 921600, 1920},
        {BI_RGB, 1600, 921600, 1920},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(V4L2RowStride(c.compression, 640, 480, c.bytesperline, c.sizeimage), c.stride)
            << CompressionText(c.compression) << " " << c.bytesperline;
    }
}

// The last row of a padded frame (and of its last chroma plane) needs only its own bytes.
TEST(PixelFormats, StridedFrameBytes) {
    EXPECT_EQ(StridedFrameBytes(CompressionYUY2, 640, 480, 1344), 1344u * 479 + 1280);
    // The luma plane and the first chroma plane count in full, at 704 and 352 bytes a row; only
    // the second chroma plane's last row stops after its 320 samples.
    EXPECT_EQ(StridedFrameBytes(CompressionI420, 640, 480, 704), 704u * 480 + 352 * 479 + 320);
    EXPECT_EQ(StridedFrameBytes(CompressionYVU9, 640, 480, 640), 345600u);
    EXPECT_EQ(StridedFrameBytes(CompressionY41P, 640, 480, 960), 460800u);
    EXPECT_EQ(StridedFrameBytes(BI_RGB, 640, 480, 1920), 921600u);
    // A compressed format has no rows, so the result is 0 whatever the stride.
    EXPECT_EQ(StridedFrameBytes(V4L2_PIX_FMT_MJPEG, 640, 480, 1280), 0u);
}

TEST(V4L2Formats, ErrorMessagesTellCausesApart) {
    // An error may appear twice: its message must then contain both the cause and the hint.
    const struct {
        int error;
        const char* words;
    } cases[] = {
        {ENOENT, "no such device"},
        {EACCES, "permission denied"},
        {EACCES, "'video' group"},
        {EBUSY, "device busy"},
        {EBUSY, "another program"},
        {ENODEV, "unplugged"},
        {ENOTTY, "not a video capture device"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(V4L2ErrorMessage(c.error).find(c.words), std::string::npos) << c.error;
        // Both signs of an errno value are accepted and give the same text.
        EXPECT_EQ(V4L2ErrorMessage(-c.error), V4L2ErrorMessage(c.error));
    }
    EXPECT_NE(V4L2ErrorMessage(ENOENT), V4L2ErrorMessage(EACCES));
    EXPECT_NE(V4L2ErrorMessage(EACCES), V4L2ErrorMessage(EBUSY));
}

// A device string and the settings it must parse to. An empty {} fault stands for an option the
// string does not give.
struct DeviceCase {
    const char* device;
    std::uint32_t compression;
    bool producesFrames;
    VirtualCameraFault stall;
    VirtualCameraFault vanish;
    bool shortFrames;
    std::uint32_t randomSeed; // 0: no random lengths
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in DeviceCase's namespace;
// failures then show the device string.
void PrintTo(const DeviceCase& c, std::ostream* os) {
    *os << c.device;
}

class VirtualCameraGoodString : public testing::TestWithParam<DeviceCase> {};

TEST_P(VirtualCameraGoodString, GivesItsSettings) {
    const DeviceCase& c = GetParam();
    VirtualCameraSettings s;
    std::string reason;
    // Fatal on failure, since the checks below would otherwise read settings that were never
    // filled in.
    ASSERT_EQ(ParseVirtualCamera(c.device, &s, &reason), 0) << reason;
    EXPECT_EQ(s.compression, c.compression);
    EXPECT_EQ(s.producesFrames, c.producesFrames);
    EXPECT_DOUBLE_EQ(s.stall.seconds, c.stall.seconds);
    EXPECT_DOUBLE_EQ(s.stall.after, c.stall.after);
    EXPECT_DOUBLE_EQ(s.vanish.seconds, c.vanish.seconds);
    EXPECT_DOUBLE_EQ(s.vanish.after, c.vanish.after);
    EXPECT_EQ(s.shortFrames, c.shortFrames);
    EXPECT_EQ(s.randomLengths, c.randomSeed != 0);
    // Without the random option only randomLengths is checked, and the seed may hold anything.
    if (c.randomSeed != 0) {
        EXPECT_EQ(s.randomSeed, c.randomSeed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    GoodStrings, VirtualCameraGoodString,
    testing::Values(DeviceCase{"virtual:YUY2", CompressionYUY2, true, {}, {}, false, 0},
                    DeviceCase{"virtual:Y8", CompressionY8, true, {}, {}, false, 0},
                    DeviceCase{"virtual:RGB", BI_RGB, true, {}, {}, false, 0},
                    DeviceCase{
                        "virtual:H264", MakeFourCC('H', '2', '6', '4'), false, {}, {}, false, 0},
                    DeviceCase{"virtual:I420,stall=2.5@1,vanish=3@10,short",
                               CompressionI420,
                               true,
                               {2.5, 1},
                               {3, 10},
                               true,
                               0},
                    DeviceCase{"virtual:UYVY,random=7", CompressionUYVY, true, {}, {}, false, 7}),
    [](const testing::TestParamInfo<DeviceCase>& info) {
        // The device string after "virtual:", letters and digits only.
        std::string name;
        // Drops the 8 characters of "virtual:". Test names must be unique and may not hold
        // punctuation, so "I420,stall=2.5@1,vanish=3@10,short" becomes
        // I420_stall_2_5_1_vanish_3_10_short.
        for (const char c : std::string(info.param.device).substr(8)) {
            // The cast matters because isalnum is undefined for negative char values.
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(VirtualCameraDevice, BadStringsSayWhy) {
    // One fault a string: no format, a name too short or too long, a fault without its "@" time, a
    // value that is not a number, a duration of zero, an unknown option, a bad seed, and a path
    // without the "virtual:" prefix.
    for (const char* device : {"virtual:", "virtual:YUY", "virtual:YUY22", "virtual:YUY2,stall=2",
                               "virtual:YUY2,stall=x@1", "virtual:YUY2,vanish=0@1",
                               "virtual:YUY2,fast", "virtual:YUY2,random=x", "/dev/video0"}) {
        VirtualCameraSettings s;
        std::string reason;
        EXPECT_EQ(ParseVirtualCamera(device, &s, &reason), -EINVAL) << device;
        EXPECT_FALSE(reason.empty()) << device;
    }
}

} // namespace
