// Turning the frame: mirror, flip and both (a half turn), in the picture and never the strip.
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
    auto form = MakeForm("", settings);
    const std::vector<std::uint32_t> strip = PictureRows(*form->FBitmap, 480, 497);
    EXPECT_EQ(DeliverFrame(*form, vcYUY2, Yuy2CornerFrame()), -1);

    const std::uint32_t* pixels = form->FBitmap->Pixels();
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
    EXPECT_EQ(PictureRows(*form->FBitmap, 480, 497), strip) << c.name << ": the strip turned";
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
