/*
 * Checks the in-memory picture pixel by pixel: its initial white, byte layout, rectangle drawing,
 * resizing and the bulk copy by SetBitmapBits. The tests draw through the canvas or copy through
 * the handle, then compare Pixels() with values worked out from the coordinates. They rely on rows
 * being stored top first with no padding between them.
 */
#include "graphics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kWhite = 0x00FFFFFF;
constexpr std::uint32_t kBlack = 0x00000000;

void MakeSnapshotPicture(TBitmap& bitmap) {
    bitmap.SetWidth(640);
    bitmap.SetHeight(498);
    bitmap.SetPixelFormat(pf32bit);
}

std::uint32_t At(const TBitmap& bitmap, int x, int y) {
    // In a picture 5 wide, (2, 2) is word 2 * 5 + 2 = 12.
    return bitmap.Pixels()[static_cast<std::size_t>(y) * bitmap.Width() + x];
}

TEST(TBitmap, NewPictureIsWhite) {
    TBitmap bitmap;
    MakeSnapshotPicture(bitmap);
    ASSERT_EQ(bitmap.Width(), 640);
    ASSERT_EQ(bitmap.Height(), 498);
    EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
    for (int i = 0; i < 640 * 498; ++i) {
        ASSERT_EQ(bitmap.Pixels()[i], kWhite) << "pixel " << i;
    }
}

TEST(TBitmap, PixelBytesAreBlueGreenRedZero) {
    TBitmap bitmap;
    bitmap.SetWidth(4);
    bitmap.SetHeight(4);
    bitmap.Canvas()->Brush.Color = 0x00112233; // red 0x11, green 0x22, blue 0x33
    bitmap.Canvas()->Pen.Color = 0x00445566;
    bitmap.Canvas()->Rectangle(0, 0, 4, 4);
    // Read as bytes, the word 0x00112233 is 33 22 11 00 on a little-endian processor.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(bitmap.Pixels());
    const std::uint8_t outline[4] = {0x66, 0x55, 0x44, 0x00};
    const std::uint8_t inside[4] = {0x33, 0x22, 0x11, 0x00};
    EXPECT_EQ(std::memcmp(bytes, outline, 4), 0);
    // Pixel (1, 1) is the first one inside the outline: word 1 * 4 + 1 = 5, so byte 20.
    EXPECT_EQ(std::memcmp(bytes + (1 * 4 + 1) * 4, inside, 4), 0);
}

TEST(TCanvas, StripRectangleHasOutlineOnItsEdgesOnly) {
    TBitmap bitmap;
    MakeSnapshotPicture(bitmap);
    // The frame covers rows 0 to 479 only, so any change the rectangle makes above the strip shows
    // up as a wrong pixel.
    std::vector<std::uint32_t> frame(640 * 480, 0x00123456);
    SetBitmapBits(bitmap.Handle(), 640 * 480 * 4, frame.data());
    bitmap.Canvas()->Rectangle(0, 480, 640, 498);
    for (int y = 0; y < 498; ++y) {
        for (int x = 0; x < 640; ++x) {
            std::uint32_t expected = 0x00123456;
            if (y >= 480) {
                // The right and bottom bounds are exclusive: 640 and 498 put the last outline
                // column at 639 and the last row at 497.
                expected = (y == 480 || y == 497 || x == 0 || x == 639) ? kBlack : kWhite;
            }
            ASSERT_EQ(At(bitmap, x, y), expected) << "x " << x << " y " << y;
        }
    }
}

TEST(TCanvas, RectangleIsClippedToThePicture) {
    TBitmap bitmap;
    bitmap.SetWidth(10);
    bitmap.SetHeight(10);
    bitmap.Canvas()->Brush.Color = 0x00010101;
    bitmap.Canvas()->Rectangle(-5, -5, 3, 3);
    bitmap.Canvas()->Rectangle(8, 8, 20, 20);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            std::uint32_t expected = kWhite;
            // The first rectangle covers -5 to 2 both ways. Its left and top edges fall outside,
            // so only column 2 and row 2 show an outline; clipping must not draw a new edge at 0.
            if (x < 3 && y < 3) {
                expected = (x == 2 || y == 2) ? kBlack : 0x00010101;
            }
            if (x >= 8 && y >= 8) {
                // The second one covers 8 to 19, so here the left and top edges are the visible
                // ones.
                expected = (x == 8 || y == 8) ? kBlack : 0x00010101;
            }
            ASSERT_EQ(At(bitmap, x, y), expected) << "x " << x << " y " << y;
        }
    }
}

TEST(TCanvas, ClearBrushLeavesTheInside) {
    TBitmap bitmap;
    bitmap.SetWidth(5);
    bitmap.SetHeight(5);
    bitmap.Canvas()->Brush.Style = bsClear;
    // The default brush fills with white, which would look like an untouched inside; black makes a
    // fill that ignores bsClear visible.
    bitmap.Canvas()->Brush.Color = clBlack;
    bitmap.Canvas()->Rectangle(0, 0, 5, 5);
    EXPECT_EQ(At(bitmap, 0, 0), kBlack);
    EXPECT_EQ(At(bitmap, 2, 2), kWhite);
}

TEST(TBitmap, ResizeKeepsWhatFitsAndAddsWhite) {
    TBitmap bitmap;
    bitmap.SetWidth(4);
    bitmap.SetHeight(3);
    for (int i = 0; i < 12; ++i) {
        bitmap.Pixels()[i] = static_cast<std::uint32_t>(i);
    }
    bitmap.SetWidth(2);
    bitmap.SetHeight(4);
    // The old rows start at 0, 4 and 8. Cutting the width to 2 keeps 0 1, 4 5 and 8 9, and the
    // fourth row is new and white.
    const std::uint32_t expected[] = {0, 1, 4, 5, 8, 9, kWhite, kWhite};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(bitmap.Pixels()[i], expected[i]) << i;
    }
}

// One call: how many bytes are asked for, and how many must be copied and returned.
struct SetBitsCase {
    const char* name;
    std::uint32_t bytes;
    long copied;
};

void PrintTo(const SetBitsCase& c, std::ostream* os) {
    *os << c.name;
}

class SetBitmapBitsTest : public testing::TestWithParam<SetBitsCase> {};

TEST_P(SetBitmapBitsTest, CopiesIntoTheTopRowsOnly) {
    TBitmap bitmap;
    MakeSnapshotPicture(bitmap);
    // The extra 4096 bytes let the MoreThanPicture case ask for more than the picture holds
    // without running past the source.
    std::vector<std::uint8_t> source(640 * 498 * 4 + 4096);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    EXPECT_EQ(SetBitmapBits(bitmap.Handle(), GetParam().bytes, source.data()), GetParam().copied);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(bitmap.Pixels());
    const std::size_t copied = static_cast<std::size_t>(GetParam().copied);
    EXPECT_EQ(std::memcmp(bytes, source.data(), copied), 0);
    for (std::size_t i = copied; i < 640u * 498 * 4; ++i) {
        // Bytes after the copied part must still be white, FF FF FF 00 per pixel. PartRow stops
        // inside a pixel: byte 1001 is still FF and byte 1003 is 00.
        ASSERT_EQ(bytes[i], (i % 4 == 3) ? 0x00 : 0xFF) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SetBitmapBitsTest,
                         testing::Values(SetBitsCase{"Frame", 640 * 480 * 4, 640 * 480 * 4},
                                         SetBitsCase{"PartRow", 1001, 1001},
                                         SetBitsCase{"MoreThanPicture", 640 * 498 * 4 + 4096,
                                                     640 * 498 * 4},
                                         SetBitsCase{"Nothing", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SetBitmapBits, NullPictureOrSourceCopiesNothing) {
    TBitmap bitmap;
    MakeSnapshotPicture(bitmap);
    std::uint32_t pixel = 0;
    EXPECT_EQ(SetBitmapBits(nullptr, 4, &pixel), 0);
    EXPECT_EQ(SetBitmapBits(bitmap.Handle(), 4, nullptr), 0);
    EXPECT_EQ(bitmap.Pixels()[0], kWhite);
}

} // namespace
