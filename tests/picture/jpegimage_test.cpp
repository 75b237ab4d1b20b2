/*
 * Compresses pictures with TJPEGImage and decodes them again to check the stream's format, its
 * colours, the object's state between calls and the replacement of files. Assign takes a copy of
 * the picture and drops older compressed data, Compress fills Data(), and SaveToFile compresses by
 * itself when that has not been done. Calls return 0 or a negative errno value. Most tests pass
 * through MakeSnapshotPicture, Encode and Decode, and those that write files get a scratch folder
 * from the SnapshotFolder fixture.
 */
#include "jpegimage.h"

#include "graphics.h"
#include "jpegdecode.h"
#include "scratchfolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// The snapshot picture: a frame of `frame` colour over the white strip with its black outline.
void MakeSnapshotPicture(TBitmap& bitmap, TColor frame) {
    bitmap.SetWidth(640);
    bitmap.SetHeight(498);
    bitmap.SetPixelFormat(pf32bit);
    bitmap.Canvas()->Rectangle(0, 480, 640, 498);
    // The first 640 * 480 words are rows 0 to 479, so the strip drawn just before stays as it is.
    // Calling this again on the same bitmap repaints the frame completely.
    for (int i = 0; i < 640 * 480; ++i) {
        bitmap.Pixels()[i] = frame;
    }
}

// Returns only what Compress returns; a caller that cares about Assign's result has to call it
// directly.
int Encode(TJPEGImage& jpeg, const TBitmap& bitmap, bool progressive = true) {
    jpeg.Assign(bitmap);
    jpeg.CompressionQuality = 85;
    jpeg.ProgressiveEncoding = progressive;
    return jpeg.Compress();
}

DecodedJpeg Decode(const std::vector<std::uint8_t>& data) {
    DecodedJpeg decoded;
    // ASSERT_ macros need a void function, so a failed decode is only recorded here and the test
    // goes on. Tests that index pixels therefore check rgb first.
    EXPECT_EQ(DecodeJpeg(data.data(), data.size(), &decoded), 0);
    return decoded;
}

TEST(TJPEGImage, SnapshotIsProgressiveJfifOfQuality85) {
    TBitmap bitmap;
    MakeSnapshotPicture(bitmap, 0x00406080);
    TJPEGImage jpeg;
    ASSERT_EQ(Encode(jpeg, bitmap), 0);
    const std::vector<std::uint8_t>& data = jpeg.Data();
    ASSERT_GT(data.size(), 11u);
    // SOI, then the JFIF APP0 segment first.
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xD8);
    EXPECT_EQ(data[2], 0xFF);
    EXPECT_EQ(data[3], 0xE0);
    // Bytes 4 and 5 hold the segment length, and the identifier follows at 6 to 10. Its closing
    // zero belongs to it, hence the explicit length of 5.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data[6]), 5), std::string("JFIF\0", 5));
    // 0xC2 marks a progressive Huffman-coded frame; the one-element list also demands that there
    // is just one frame header.
    EXPECT_EQ(FrameMarkers(data), std::vector<int>{0xC2});

    const DecodedJpeg decoded = Decode(data);
    EXPECT_EQ(decoded.width, 640);
    EXPECT_EQ(decoded.height, 498);
    EXPECT_EQ(decoded.components, 3);
    EXPECT_TRUE(decoded.progressive);
    EXPECT_FALSE(decoded.arithmetic);
    EXPECT_TRUE(decoded.jfif);
    EXPECT_TRUE(decoded.ycbcr);
    // The expected sampling and quantisation tables come from DefaultsForQuality, so the test
    // follows the encoder's own defaults for 85 instead of fixed tables.
    const EncoderDefaults expected = DefaultsForQuality(85);
    EXPECT_EQ(decoded.hSampling, expected.hSampling);
    EXPECT_EQ(decoded.vSampling, expected.vSampling);
    EXPECT_EQ(decoded.quantTable, expected.quantTable);
    EXPECT_EQ(decoded.quant, expected.quant);
}

TEST(TJPEGImage, WithoutProgressiveEncodingTheStreamIsBaseline) {
    TBitmap bitmap;
    MakeSnapshotPicture(bitmap, 0x00406080);
    TJPEGImage jpeg;
    ASSERT_EQ(Encode(jpeg, bitmap, false), 0);
    // 0xC0 is the baseline frame header.
    EXPECT_EQ(FrameMarkers(jpeg.Data()), std::vector<int>{0xC0});
    // Changing the setting after compressing compresses again.
    jpeg.ProgressiveEncoding = true;
    // There is no Assign in between: the picture kept from the first run is compressed again.
    ASSERT_EQ(jpeg.Compress(), 0);
    EXPECT_EQ(FrameMarkers(jpeg.Data()), std::vector<int>{0xC2});
}

// Decoded colours may differ from the picture's by this much in a flat area.
constexpr int kColourTolerance = 6;

struct ColourCase {
    const char* name;
    TColor colour;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class TrueColourTest : public testing::TestWithParam<ColourCase> {};

TEST_P(TrueColourTest, FrameAreaDecodesToThePictureColour) {
    TBitmap bitmap;
    MakeSnapshotPicture(bitmap, GetParam().colour);
    TJPEGImage jpeg;
    ASSERT_EQ(Encode(jpeg, bitmap), 0);
    const DecodedJpeg decoded = Decode(jpeg.Data());
    ASSERT_EQ(decoded.rgb.size(), 640u * 498 * 3);
    // A TColor here is 0x00RRGGBB while decoded pixels are in R, G, B order. Orange, 0x00FF8000,
    // gives 255, 128, 0.
    const int expected[3] = {static_cast<int>(GetParam().colour >> 16 & 0xFF),
                             static_cast<int>(GetParam().colour >> 8 & 0xFF),
                             static_cast<int>(GetParam().colour & 0xFF)};
    // The last row sampled is 468, short of the black outline at 480. Steps of 13 and 11 share no
    // factor with 8, so the samples fall on different positions within the 8 x 8 blocks.
    for (int y = 0; y < 470; y += 13) {
        for (int x = 0; x < 640; x += 11) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(decoded.Pixel(x, y)[c], expected[c], kColourTolerance)
                    << "x " << x << " y " << y << " channel "
                    << "RGB"[c];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Colours, TrueColourTest,
    testing::Values(ColourCase{"Red", 0x00FF0000}, ColourCase{"Green", 0x0000FF00},
                    ColourCase{"Blue", 0x000000FF}, ColourCase{"Orange", 0x00FF8000},
                    ColourCase{"Grey", 0x00808080}, ColourCase{"Black", 0x00000000}),
    [](const auto& info) { return std::string(info.param.name); });

// The strip's one-pixel black outline against white: what q85 keeps of it.
constexpr int kWhiteAtLeast = 235;
constexpr int kOutlineAtMost = 70;

TEST(TJPEGImage, StripIsWhiteWithBlackOutline) {
    TBitmap bitmap;
    MakeSnapshotPicture(bitmap, 0x00808080);
    TJPEGImage jpeg;
    ASSERT_EQ(Encode(jpeg, bitmap), 0);
    const DecodedJpeg decoded = Decode(jpeg.Data());
    ASSERT_EQ(decoded.rgb.size(), 640u * 498 * 3);
    for (int y = 480; y < 498; ++y) {
        for (int x = 0; x < 640; ++x) {
            const bool outline = y == 480 || y == 497 || x == 0 || x == 639;
            // Row 481, row 496, column 1 and column 638 are neither outline nor inside. They touch
            // the black line, where lossy compression blurs the edge, so they are not judged.
            const bool inside = y >= 482 && y <= 495 && x >= 2 && x <= 637;
            for (int c = 0; c < 3; ++c) {
                const int value = decoded.Pixel(x, y)[c];
                if (outline) {
                    ASSERT_LE(value, kOutlineAtMost) << "x " << x << " y " << y;
                } else if (inside) {
                    ASSERT_GE(value, kWhiteAtLeast) << "x " << x << " y " << y;
                }
            }
        }
    }
}

TEST(TJPEGImage, AssignDropsCompressedDataAndKeepsItsOwnCopy) {
    TBitmap bitmap;
    MakeSnapshotPicture(bitmap, 0x00FF0000);
    TJPEGImage jpeg;
    ASSERT_EQ(Encode(jpeg, bitmap), 0);
    ASSERT_FALSE(jpeg.Data().empty());

    // Three colours tell the outcomes apart: red would mean stale compressed data, green a picture
    // shared with the caller, and only blue is what was assigned.
    MakeSnapshotPicture(bitmap, 0x000000FF);
    EXPECT_EQ(jpeg.Assign(bitmap), 0);
    EXPECT_TRUE(jpeg.Data().empty());
    MakeSnapshotPicture(bitmap, 0x0000FF00); // after Assign: must not reach the JPEG
    ASSERT_EQ(jpeg.Compress(), 0);
    const DecodedJpeg decoded = Decode(jpeg.Data());
    ASSERT_FALSE(decoded.rgb.empty());
    EXPECT_LE(decoded.Pixel(320, 240)[0], kColourTolerance);
    EXPECT_LE(decoded.Pixel(320, 240)[1], kColourTolerance);
    EXPECT_GE(decoded.Pixel(320, 240)[2], 255 - kColourTolerance);
}

TEST(TJPEGImage, EmptyOrOversizedPictureIsAnErrorNotACrash) {
    TJPEGImage jpeg;
    // Nothing has been assigned yet, so there is no picture to compress.
    EXPECT_EQ(jpeg.Compress(), -EINVAL);
    // Wider than a JPEG can be: the encoder itself refuses it.
    TBitmap wide;
    // JPEG stores the width in 16 bits, so 65535 is the most it can express. Assign accepts the
    // picture, and the error appears only in Compress.
    wide.SetWidth(65536);
    wide.SetHeight(1);
    ASSERT_EQ(jpeg.Assign(wide), 0);
    EXPECT_EQ(jpeg.Compress(), -EINVAL);
    EXPECT_TRUE(jpeg.Data().empty());
    // And the object still works afterwards.
    TBitmap bitmap;
    MakeSnapshotPicture(bitmap, 0x00FF0000);
    EXPECT_EQ(Encode(jpeg, bitmap), 0);
}

// The members are initialised in the order they are declared, so scratch_ must stay ahead of
// folder_ and path_, which are built from it. An empty folder_ fails in SetUp, and the test body
// is then not run.
class SnapshotFolder : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(folder_.empty()); }
    ScratchFolder scratch_;
    const std::string folder_ = scratch_.Path();
    const std::string path_ = scratch_.File("webcam.jpg");
};

TEST_F(SnapshotFolder, SaveToFileWritesTheStreamAndFailureKeepsTheOldFile) {
    TBitmap bitmap;
    MakeSnapshotPicture(bitmap, 0x00FF0000);
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    jpeg.CompressionQuality = 85;
    jpeg.ProgressiveEncoding = true;
    // Compress has not been called: SaveToFile has to do it, and Data() then holds the same bytes
    // as the file.
    ASSERT_EQ(jpeg.SaveToFile(path_), 0);
    EXPECT_EQ(ReadWholeFile(path_), jpeg.Data());
    // The parent folder does not exist, so the save must fail and leave the earlier file
    // untouched.
    EXPECT_EQ(jpeg.SaveToFile(folder_ + "/missing/webcam.jpg"), -ENOENT);
    EXPECT_EQ(ReadWholeFile(path_), jpeg.Data());
}

// A reader that opens and decodes the snapshot as fast as it can while it is replaced over and
// over must only ever find whole JPEGs.
TEST_F(SnapshotFolder, ConcurrentReaderNeverSeesAPartialFile) {
    TBitmap red;
    TBitmap noisy;
    MakeSnapshotPicture(red, 0x00FF0000);
    MakeSnapshotPicture(noisy, 0x00000000);
    std::uint32_t seed = 12345;
    for (int i = 0; i < 640 * 480; ++i) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed start value gives the same noise on
        // every run. The shift keeps the top byte of each pixel zero. Noise compresses far worse
        // than flat red, so the file's size changes strongly between saves.
        seed = seed * 1664525u + 1013904223u;
        noisy.Pixels()[i] = seed >> 8;
    }
    TJPEGImage jpeg;
    jpeg.CompressionQuality = 85;
    jpeg.ProgressiveEncoding = true;
    jpeg.Assign(red);
    // The file must exist before the reader starts, or its first read would count as bad.
    ASSERT_EQ(jpeg.SaveToFile(path_), 0);

    std::atomic<bool> done{false};
    // Plain integers are enough: only the reader thread touches them until join, which also makes
    // their final values visible here.
    int reads = 0;
    int bad = 0;
    std::thread reader([&] {
        DecodedJpeg decoded;
        // Testing `done` last guarantees at least one read, even if all the saves finish before
        // the thread gets going.
        do {
            const std::vector<std::uint8_t> data = ReadWholeFile(path_);
            if (DecodeJpeg(data.data(), data.size(), &decoded) != 0 || decoded.height != 498) {
                ++bad;
            }
            ++reads;
        } while (!done.load());
    });
    int failedSaves = 0;
    for (int i = 0; i < 120; ++i) {
        // Even rounds save the noise and odd ones the red. The file starts out red, so each save
        // replaces it with different content.
        jpeg.Assign(i % 2 ? red : noisy);
        if (jpeg.SaveToFile(path_) != 0) {
            ++failedSaves;
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(failedSaves, 0);
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) {
        ++entries;
    }
    // Only webcam.jpg may remain after the 121 saves.
    EXPECT_EQ(entries, 1) << "a temporary file was left behind";
}

} // namespace
