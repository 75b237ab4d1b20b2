// Which of a camera's streams the libcamera source takes, and how their frames become the
// program's, decided from plain lists alone (no libcamera needed).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frameformat.h"
#include "libcameramodes.h"
#include "pixelformats.h"

namespace {

// These codes name the pixel formats on the camera's side, and the tests below use them to build
// modes of fourcc, width, height and an optional stride. A mode goes through three stages here:
// ranking picks it, planning decides whether its frames are used directly, packed or adapted, and
// the packing functions rearrange the bytes. The RGB names read opposite to the byte order in
// memory, so check the order noted beside a code before using it in a case.
constexpr std::uint32_t YUYV = MakeFourCC('Y', 'U', 'Y', 'V');
constexpr std::uint32_t UYVY = MakeFourCC('U', 'Y', 'V', 'Y');
constexpr std::uint32_t YU12 = MakeFourCC('Y', 'U', '1', '2'); // YUV420
// A two-letter code is filled up with spaces, since a FourCC has four characters.
constexpr std::uint32_t R8 = MakeFourCC('R', '8', ' ', ' ');
constexpr std::uint32_t RG24 = MakeFourCC('R', 'G', '2', '4'); // RGB888: B, G, R in memory
constexpr std::uint32_t BG24 = MakeFourCC('B', 'G', '2', '4'); // BGR888: R, G, B
constexpr std::uint32_t XR24 = MakeFourCC('X', 'R', '2', '4'); // XRGB8888: B, G, R, X
constexpr std::uint32_t XB24 = MakeFourCC('X', 'B', '2', '4'); // XBGR8888: R, G, B, X
constexpr std::uint32_t MJPG = MakeFourCC('M', 'J', 'P', 'G');
// NV12 has no entry in the format table, so ranking drops it and FindLibcameraFormat returns null
// for it.
constexpr std::uint32_t NV12 = MakeFourCC('N', 'V', '1', '2');
constexpr std::uint32_t BA81 = MakeFourCC('B', 'A', '8', '1'); // raw Bayer

// Only the best mode is compared. A case that expects nothing writes {} for chosen, which leaves
// its fourcc 0.
struct ChoiceCase {
    const char* what;
    std::vector<LibcameraMode> offered;
    LibcameraMode chosen; // fourcc 0: none
};

// The size class counts first: exactly 640x480, then larger modes from the narrowest up, then
// smaller ones from the largest down. Within the same size raw formats go before MJPEG. A mode
// must reach both 640 and 480 to count as larger, so 640x360 loses to 1280x720.
TEST(LibcameraModeChoice, BestModeOfWhatTheCameraOffers) {
    // The stride cases follow from the row size. A YUYV row of 640 pixels needs 640 * 2 = 1280
    // bytes, so 1536 is accepted as padded and 1000 is dropped. For YUV420 the chroma stride is
    // half the luma stride, which 641 does not allow, while grey with its single plane can have
    // 641.
    const ChoiceCase cases[] = {
        {"a raw layout at 640x480 before MJPEG",
         {{MJPG, 640, 480}, {YUYV, 1280, 720}, {UYVY, 640, 480}},
         {UYVY, 640, 480}},
        {"YUYV before UYVY", {{UYVY, 640, 480}, {YUYV, 640, 480}}, {YUYV, 640, 480}},
        {"UYVY before YUV420", {{YU12, 640, 480}, {UYVY, 640, 480}}, {UYVY, 640, 480}},
        {"YUV420 before grey", {{R8, 640, 480}, {YU12, 640, 480}}, {YU12, 640, 480}},
        {"grey before RGB", {{RG24, 640, 480}, {R8, 640, 480}}, {R8, 640, 480}},
        {"24-bit RGB before 32-bit", {{XR24, 640, 480}, {BG24, 640, 480}}, {BG24, 640, 480}},
        {"32-bit RGB at 640x480 before MJPEG",
         {{MJPG, 640, 480}, {XB24, 640, 480}},
         {XB24, 640, 480}},
        {"MJPEG 640x480 before raw at another size",
         {{YUYV, 1280, 720}, {MJPG, 640, 480}, {YUYV, 320, 240}},
         {MJPG, 640, 480}},
        {"the narrowest of the larger modes",
         {{XR24, 1920, 1080}, {XR24, 1280, 720}, {XR24, 800, 600}},
         {XR24, 800, 600}},
        {"4:3 before 16:9 at the same width",
         {{YU12, 1280, 720}, {YU12, 1280, 960}},
         {YU12, 1280, 960}},
        {"raw before MJPEG at the same size",
         {{MJPG, 1280, 720}, {XR24, 1280, 720}},
         {XR24, 1280, 720}},
        {"a larger mode before a smaller one",
         {{YUYV, 320, 240}, {MJPG, 1920, 1080}},
         {MJPG, 1920, 1080}},
        {"640 wide but not 480 high counts as smaller",
         {{YUYV, 640, 360}, {YUYV, 1280, 720}},
         {YUYV, 1280, 720}},
        {"else the largest smaller mode",
         {{YUYV, 160, 120}, {YUYV, 352, 288}, {YUYV, 320, 240}},
         {YUYV, 352, 288}},
        {"formats the program cannot take are left out",
         {{NV12, 640, 480}, {BA81, 640, 480}, {MJPG, 1280, 720}},
         {MJPG, 1280, 720}},
        {"a padded stride is taken", {{YUYV, 640, 480, 1536}}, {YUYV, 640, 480, 1536}},
        {"a stride shorter than a row is not",
         {{YUYV, 640, 480, 1000}, {XR24, 640, 480, 2560}},
         {XR24, 640, 480, 2560}},
        {"nor an odd YUV420 stride",
         {{YU12, 640, 480, 641}, {R8, 640, 480, 641}},
         {R8, 640, 480, 641}},
        {"Bayer only: nothing", {{BA81, 1920, 1080}, {BA81, 640, 480}}, {}},
        {"empty sizes: nothing", {{YUYV, 0, 480}, {YUYV, 640, 0}}, {}},
        {"nothing offered", {}, {}},
    };
    for (const ChoiceCase& c : cases) {
        const std::vector<LibcameraMode> ranked = RankLibcameraModes(c.offered);
        // This case must end before front() is called, which is undefined on an empty vector.
        if (c.chosen.fourcc == 0) {
            EXPECT_TRUE(ranked.empty()) << c.what;
            continue;
        }
        ASSERT_FALSE(ranked.empty()) << c.what;
        // The text holds format and size, and the stride only when rows are padded, so a wrong
        // stride shows up here just for padded modes.
        EXPECT_EQ(LibcameraModeText(ranked.front()), LibcameraModeText(c.chosen)) << c.what;
    }
}

// The whole order matters here, not only the first entry. Of five modes three remain: NV12 is
// unusable and the second YUYV 640x480 is a duplicate. MJPEG at 1280x720 stays ahead of raw
// 320x240 because size class outweighs format.
TEST(LibcameraModeChoice, EveryUsableModeIsRankedOnceForFallingBack) {
    const std::vector<LibcameraMode> ranked = RankLibcameraModes({{MJPG, 1280, 720},
                                                                  {YUYV, 640, 480},
                                                                  {NV12, 640, 480},
                                                                  {YUYV, 640, 480},
                                                                  {YUYV, 320, 240}});
    const std::vector<LibcameraMode> expected = {
        {YUYV, 640, 480}, {MJPG, 1280, 720}, {YUYV, 320, 240}};
    EXPECT_EQ(ranked, expected);
}

// Native means 640x480 in a known raw format, whatever the stride: the padded YUYV mode is native,
// MJPEG and NV12 at the same size are not. The text mentions a stride only when it exceeds the
// plain row, so 1280 for YUYV and 2560 for XRGB8888 go unmentioned.
TEST(LibcameraModeChoice, ModesForUsers) {
    struct {
        LibcameraMode mode;
        bool native;
        const char* text;
    } const cases[] = {
        {{YUYV, 640, 480, 1280}, true, "YUYV 640x480"},
        {{YUYV, 640, 480, 1536}, true, "YUYV 640x480 (stride 1536)"},
        {{XR24, 640, 480, 2560}, true, "XRGB8888 640x480"},
        {{RG24, 640, 480, 0}, true, "RGB888 640x480"},
        {{YU12, 640, 480, 640}, true, "YUV420 640x480"},
        {{MJPG, 640, 480, 0}, false, "MJPEG 640x480"},
        {{YUYV, 1280, 720, 2560}, false, "YUYV 1280x720"},
        {{NV12, 640, 480, 640}, false, "NV12 640x480"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLibcameraNativeMode(c.mode), c.native) << c.text;
        EXPECT_EQ(LibcameraModeText(c.mode), c.text);
    }
}

// pixelBytes is nonzero only for the RGB formats, and redFirst tells their two byte orders apart.
// MJPG shares BI_RGB with them, so the compression value alone does not identify an RGB format;
// its pixelBytes of 0 differs.
TEST(LibcameraModeChoice, FormatsAndTheAdapter) {
    struct {
        std::uint32_t fourcc;
        std::uint32_t compression;
        int pixelBytes;
        bool redFirst;
    } const cases[] = {
        {YUYV, CompressionYUY2, 0, false}, {UYVY, CompressionUYVY, 0, false},
        {YU12, CompressionI420, 0, false}, {R8, CompressionY8, 0, false},
        {RG24, BI_RGB, 3, false},          {BG24, BI_RGB, 3, true},
        {XR24, BI_RGB, 4, false},          {XB24, BI_RGB, 4, true},
        {MJPG, BI_RGB, 0, false},
    };
    for (const auto& c : cases) {
        const LibcameraFormat* format = FindLibcameraFormat(c.fourcc);
        // Ends the test if the table lacks the format, since the lines below dereference the
        // pointer.
        ASSERT_NE(format, nullptr) << LibcameraFormatName(c.fourcc);
        EXPECT_EQ(format->compression, c.compression) << format->name;
        EXPECT_EQ(format->pixelBytes, c.pixelBytes) << format->name;
        EXPECT_EQ(format->redFirst, c.redFirst) << format->name;
        EXPECT_EQ(IsLibcameraMJPEG(*format), c.fourcc == MJPG) << format->name;
    }
    EXPECT_EQ(FindLibcameraFormat(NV12), nullptr);
}

// Raw 640x480 frames reach the program without the adapter, so format and stride stay 0 for them.
// Any other size, and MJPEG, goes through the adapter and comes out as CompressionRGB32.
// packedBytes is 0 exactly when the first step is Direct.
TEST(LibcameraFrames, PathOfEachKindOfMode) {
    using Step = LibcameraFramePath::Step;
    // A path names its format for the adapter in V4L2 codes. Most equal the camera's code, but
    // BG24, whose bytes are R, G, B, becomes RGB3.
    constexpr std::uint32_t V4L2YUYV = MakeFourCC('Y', 'U', 'Y', 'V');
    constexpr std::uint32_t V4L2YU12 = MakeFourCC('Y', 'U', '1', '2');
    constexpr std::uint32_t V4L2RGB3 = MakeFourCC('R', 'G', 'B', '3'); // R, G, B
    constexpr std::uint32_t V4L2XR24 = MakeFourCC('X', 'R', '2', '4'); // B, G, R, X
    constexpr std::uint32_t V4L2XB24 = MakeFourCC('X', 'B', '2', '4'); // R, G, B, X
    constexpr std::uint32_t V4L2MJPG = MakeFourCC('M', 'J', 'P', 'G');
    // inPlace is false in the cases whose planes lie apart, and those must be packed first.
    // Packing also removes the padding: YUV420 1280x720 with stride 1344 is packed into 1280 * 720
    // * 3 / 2 = 1382400 bytes, and the adapter is then told stride 1280. Where nothing is packed,
    // the adapter gets the camera's own stride, such as 2688 for padded YUYV.
    struct {
        const char* what;
        LibcameraMode mode;
        bool inPlace;
        LibcameraFramePath path; // first, packedBytes, compression, adapt, format, stride
    } const cases[] = {
        {"YUYV 640x480 unpadded: as it is",
         {YUYV, 640, 480, 1280},
         true,
         {Step::Direct, 0, CompressionYUY2, false, 0, 0}},
        {"YUYV 640x480 padded: rows packed",
         {YUYV, 640, 480, 1536},
         true,
         {Step::PackPlanes, 640 * 480 * 2, CompressionYUY2, false, 0, 0}},
        {"YUV420 with its planes apart: packed",
         {YU12, 640, 480, 640},
         false,
         {Step::PackPlanes, 640 * 480 * 3 / 2, CompressionI420, false, 0, 0}},
        {"RGB888 640x480: bottom-up rows",
         {RG24, 640, 480, 1920},
         true,
         {Step::PackRGB, 640 * 480 * 3, BI_RGB, false, 0, 0}},
        {"XRGB8888 640x480 unpadded: as it is, the program's 32-bit pixels",
         {XR24, 640, 480, 2560},
         true,
         {Step::Direct, 0, CompressionRGB32, false, 0, 0}},
        {"XRGB8888 640x480 padded: bottom-up rows",
         {XR24, 640, 480, 2688},
         true,
         {Step::PackRGB, 640 * 480 * 3, BI_RGB, false, 0, 0}},
        {"XBGR8888 640x480: bottom-up rows",
         {XB24, 640, 480, 2560},
         true,
         {Step::PackRGB, 640 * 480 * 3, BI_RGB, false, 0, 0}},
        {"MJPEG: decoded",
         {MJPG, 1280, 720, 0},
         true,
         {Step::Direct, 0, CompressionRGB32, true, V4L2MJPG, 0}},
        {"YUYV 1280x720 padded: the adapter reads the stride",
         {YUYV, 1280, 720, 2688},
         true,
         {Step::Direct, 0, CompressionRGB32, true, V4L2YUYV, 2688}},
        {"YUV420 apart at another size: packed, then adapted",
         {YU12, 1280, 720, 1344},
         false,
         {Step::PackPlanes, 1280 * 720 * 3 / 2, CompressionRGB32, true, V4L2YU12, 1280}},
        {"BGR888 1280x720: the adapter takes red first",
         {BG24, 1280, 720, 3840},
         true,
         {Step::Direct, 0, CompressionRGB32, true, V4L2RGB3, 3840}},
        {"XRGB8888 1280x720: the adapter scales its rows as they are",
         {XR24, 1280, 720, 5120},
         true,
         {Step::Direct, 0, CompressionRGB32, true, V4L2XR24, 5120}},
        {"XBGR8888 1280x720 padded: the adapter takes red first",
         {XB24, 1280, 720, 5184},
         true,
         {Step::Direct, 0, CompressionRGB32, true, V4L2XB24, 5184}},
    };
    // The format is dereferenced unchecked, so each case needs a fourcc that the table knows. A
    // failure prints the case's description but not which member of the path differs.
    for (const auto& c : cases) {
        EXPECT_TRUE(PlanLibcameraFrames(*FindLibcameraFormat(c.mode.fourcc), c.mode, c.inPlace) ==
                    c.path)
            << c.what;
    }
}

// Offsets count the padding. With stride 704 the luma plane takes 704 * 480 = 337920 bytes, and
// each chroma plane 352 * 240 = 84480, so V begins at 422400 and the frame has 506880 bytes.
TEST(LibcameraFrames, PlaneOffsetsAndFrameBytes) {
    const LibcameraFormat& yuv420 = *FindLibcameraFormat(YU12);
    std::uint32_t offsets[3];
    LibcameraPlaneOffsets(yuv420, {YU12, 640, 480, 704}, offsets);
    EXPECT_EQ(offsets[0], 0u);
    EXPECT_EQ(offsets[1], 704u * 480);
    EXPECT_EQ(offsets[2], 704u * 480 + 352 * 240);
    EXPECT_EQ(LibcameraFrameBytes(yuv420, {YU12, 640, 480, 704}), 704u * 480 + 2 * 352 * 240);
    // An odd height has one more chroma row.
    LibcameraPlaneOffsets(yuv420, {YU12, 6, 5, 8}, offsets);
    // Five luma rows of 8 bytes make 40, and chroma rounds 5 / 2 up to 3 rows of 4 bytes, so V
    // begins at 52.
    EXPECT_EQ(offsets[2], 8u * 5 + 4 * 3);
    const LibcameraFormat& yuyv = *FindLibcameraFormat(YUYV);
    LibcameraPlaneOffsets(yuyv, {YUYV, 640, 480, 1280}, offsets);
    // YUYV has a single plane. The array still holds the offsets of the YUV420 call before, so
    // this 0 must have been written by the YUYV call.
    EXPECT_EQ(offsets[1], 0u);
    EXPECT_EQ(LibcameraFrameBytes(yuyv, {YUYV, 640, 480, 1536}), 1536u * 480);
}

// A 4 x 2 YUV420 frame with padded rows, its planes apart: the layout's own rows come out.
TEST(LibcameraFrames, PlanesArePackedIntoTheLayout) {
    // Each luma row has 4 bytes of picture and 2 of padding, stride 6. The 99s must not turn up in
    // the output.
    const std::uint8_t luma[] = {1, 2, 3, 4, 99, 99, 5, 6, 7, 8, 99, 99};
    // Chroma rows have half the luma stride, 3 bytes, of which 2 are picture. Two luma rows share
    // this one row.
    const std::uint8_t u[] = {10, 11, 99};
    const std::uint8_t v[] = {20, 21, 99};
    const std::uint8_t* planes[3] = {luma, u, v};
    std::uint8_t out[12] = {};
    // The stride passed is that of the luma plane. The output needs 4 * 2 * 3 / 2 = 12 bytes: 8
    // luma, then 2 U, then 2 V.
    RepackPlanes(LibcameraLayout(*FindLibcameraFormat(YU12)), planes, 6, 4, 2, out);
    const std::vector<std::uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 20, 21};
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 12), expected);

    const std::uint8_t packed[] = {1, 2, 3, 4, 0, 0, 5, 6, 7, 8, 0, 0};
    // A packed layout uses the first plane only, so the other two may be null.
    const std::uint8_t* one[3] = {packed, nullptr, nullptr};
    std::uint8_t yuyv[8] = {};
    // The width counts pixels, not bytes: 2 pixels of YUYV are 4 bytes, and the remaining 2 bytes
    // of each 6-byte row are padding.
    RepackPlanes(LibcameraLayout(*FindLibcameraFormat(YUYV)), one, 6, 2, 2, yuyv);
    EXPECT_EQ(std::vector<std::uint8_t>(yuyv, yuyv + 8),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Two rows of two pixels, red then blue in the top row, green then white below, in each RGB
// layout with a padded stride: out come blue, green, red bytes, in the order asked for.
TEST(LibcameraFrames, RGBBecomesBlueGreenRedRows) {
    // Both expected results hold the same two rows of 6 bytes, blue first within a pixel. Only the
    // order of the rows differs.
    const std::vector<std::uint8_t> topDown = {0, 0, 255, 255, 0, 0, 0, 255, 0, 255, 255, 255};
    const std::vector<std::uint8_t> bottomUp = {0, 255, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0};
    // In the frames 7 marks row padding and 9 the unused fourth byte of a 32-bit pixel, and
    // neither may reach the output. With stride 9 a 24-bit row has 6 bytes and 3 of padding, a
    // 32-bit row 8 bytes and 1 of padding.
    struct {
        std::uint32_t fourcc;
        std::vector<std::uint8_t> frame; // stride 9
    } const cases[] = {
        {RG24, {0, 0, 255, 255, 0, 0, 7, 7, 7, 0, 255, 0, 255, 255, 255, 7, 7, 7}},
        {BG24, {255, 0, 0, 0, 0, 255, 7, 7, 7, 0, 255, 0, 255, 255, 255, 7, 7, 7}},
        {XR24, {0, 0, 255, 9, 255, 0, 0, 9, 7, 0, 255, 0, 9, 255, 255, 255, 9, 7}},
        {XB24, {255, 0, 0, 9, 0, 0, 255, 9, 7, 0, 255, 0, 9, 255, 255, 255, 9, 7}},
    };
    for (const auto& c : cases) {
        const LibcameraFormat& format = *FindLibcameraFormat(c.fourcc);
        // Output rows follow each other without padding, 2 pixels * 3 bytes * 2 rows = 12 bytes,
        // and are not rounded up to a multiple of four.
        std::vector<std::uint8_t> out(12);
        PackLibcameraRGB(format, c.frame.data(), 9, 2, 2, false, out.data());
        EXPECT_EQ(out, topDown) << format.name;
        // Writes into the same buffer again, so the bottom-up call has to replace the whole
        // top-down result.
        PackLibcameraRGB(format, c.frame.data(), 9, 2, 2, true, out.data());
        EXPECT_EQ(out, bottomUp) << format.name;
    }
}

// The colon belongs to the prefix, so plain "libcamera" is no device of this kind. Only the prefix
// is cut off: colons, backslashes and spaces inside an id are kept as they are.
TEST(LibcameraDevices, DeviceStrings) {
    EXPECT_TRUE(IsLibcameraDevice("libcamera:"));
    EXPECT_TRUE(IsLibcameraDevice("libcamera:/base/soc/i2c0mux/i2c@1/imx219@10"));
    EXPECT_FALSE(IsLibcameraDevice("/dev/video0"));
    EXPECT_FALSE(IsLibcameraDevice("libcamera"));
    EXPECT_FALSE(IsLibcameraDevice("virtual:YUY2"));
    EXPECT_EQ(LibcameraDeviceId("libcamera:"), "");
    EXPECT_EQ(LibcameraDeviceId("libcamera:\\_SB_.PCI0.XHC_-1:1.0-1d6b:0104"),
              "\\_SB_.PCI0.XHC_-1:1.0-1d6b:0104");
    EXPECT_EQ(LibcameraDeviceString("platform/vimc.0 Sensor B"),
              "libcamera:platform/vimc.0 Sensor B");
}

// A camera counts as listed only if one of its device numbers is in the V4L2 list and that node's
// driver is uvcvideo. So 0x5101 is found but belongs to unicam, which leaves the camera unlisted,
// and 0x5200 matches no node at all.
TEST(LibcameraDevices, OnlyUVCCamerasOfTheV4L2ListAreLeftOut) {
    const std::vector<LibcameraV4L2Node> listed = {
        {0x5100, "uvcvideo"}, {0x5101, "unicam"}, {0x5102, "vimc"}};
    struct {
        const char* what;
        std::vector<std::int64_t> devnums;
        bool listed;
    } const cases[] = {
        {"a UVC camera on a listed node", {0x5100}, true},
        {"a camera module whose capture node is listed", {0x5101, 0x5110, 0x5111}, false},
        {"vimc", {0x5102, 0x5103}, false},
        {"a UVC camera not listed", {0x5200}, false},
        {"a camera that names no device", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLibcameraCameraListed(c.devnums, listed), c.listed) << c.what;
    }
}

} // namespace
