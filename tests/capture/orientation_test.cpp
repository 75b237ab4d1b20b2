// Turning the frame: mirror, flip and both (a half turn), in the picture and never the strip.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "formpictures.h"

namespace {

bool IsWhite(std::uint32_t pixel) {
    return (pixel >> 8 & 0xFF) > 200;
}

struct OrientationCase {
    const char* name;
    bool mirror;
    bool flip;
    int cornerX; // where the frame's top-left square ends up
    int cornerY;
};

// Hands `frame` to the callback of `form` and checks where the corner square landed.
void ExpectCornerWhere(TForm1& form, TVideoCodec codec, const std::vector<std::uint8_t>& frame,
                       const OrientationCase& c) {
    const std::vector<std::uint32_t> strip = PictureRows(*form.FBitmap, 480, 497);
    EXPECT_EQ(DeliverFrame(form, codec, frame), -1);

    const std::uint32_t* pixels = form.FBitmap->Pixels();
    for (const int x : {16, 623}) {
        for (const int y : {16, 463}) {
            const bool white = x == c.cornerX && y == c.cornerY;
            EXPECT_EQ(IsWhite(pixels[y * 640 + x]), white) << c.name << " at " << x << "," << y;
        }
    }
    // The square keeps its size and its edge: exactly 32 white pixels on its middle row.
    int whiteInRow = 0;
    for (int x = 0; x < 640; ++x) {
        whiteInRow += IsWhite(pixels[c.cornerY * 640 + x]);
    }
    EXPECT_EQ(whiteInRow, 32) << c.name;
    EXPECT_EQ(PictureRows(*form.FBitmap, 480, 497), strip) << c.name << ": the strip turned";
}

class OrientationTest : public testing::TestWithParam<OrientationCase> {
  protected:
    ScratchFolder scratch;
};

TEST_P(OrientationTest, CornerSquareLandsWhereExpected) {
    const OrientationCase& c = GetParam();
    TForm1Settings settings;
    settings.SnapshotFile = scratch.File("webcam.jpg");
    settings.Mirror = c.mirror;
    settings.Flip = c.flip;
    // The same frame as a camera sends it and as 32-bit pixels, top row first (the frames the
    // program decodes or scales itself).
    const std::vector<std::uint8_t> yuy2 = Yuy2CornerFrame();
    std::vector<std::uint32_t> bottomUp(640 * 480);
    ConvertCodecToRGB(vcYUY2, yuy2.data(), bottomUp.data(), 640, 480);
    std::vector<std::uint8_t> pixels32(640 * 480 * 4);
    for (int y = 0; y < 480; ++y) {
        std::memcpy(&pixels32[std::size_t(y) * 640 * 4], &bottomUp[std::size_t(479 - y) * 640],
                    640 * 4);
    }
    for (const TVideoCodec codec : {vcYUY2, vcRGB32}) {
        SCOPED_TRACE(codec == vcYUY2 ? "YUY2" : "32-bit pixels");
        auto form = MakeForm("", settings);
        ExpectCornerWhere(*form, codec, codec == vcYUY2 ? yuy2 : pixels32, c);
    }
}

INSTANTIATE_TEST_SUITE_P(Turns, OrientationTest,
                         testing::Values(OrientationCase{"none", false, false, 16, 16},
                                         OrientationCase{"mirror", true, false, 623, 16},
                                         OrientationCase{"flip", false, true, 16, 463},
                                         OrientationCase{"rotate180", true, true, 623, 463}),
                         [](const testing::TestParamInfo<OrientationCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
