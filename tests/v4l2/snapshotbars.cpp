/*
 * Samples a decoded snapshot at the middle of each bar, at three heights, and once in the black
 * half below, allowing a small colour distance at each point.
 */
#include "snapshotbars.h"

#include <ios>

#include <gtest/gtest.h>

#include "frameformat.h"
#include "testframes.h"

void ExpectSnapshotBars(const DecodedJpeg& image, bool greyOnly) {
    ASSERT_TRUE(image.ok) << image.problem;
    for (int bar = 0; bar < 8; ++bar) {
        const int x = 80 * bar + 40;
        for (int row : {20, testframes::BarRows / 2, testframes::BarRows - 20}) {
            EXPECT_LE(ColourDistance(image.At(x, row), testframes::BarColour(bar, greyOnly)), 8)
                << "bar " << bar << " row " << row << std::hex << " shows 0x" << image.At(x, row);
        }
        // Mirrors the middle bar row: with 480 rows, 479 - 120 = 359.
        const int blackRow = FrameHeight - 1 - testframes::BarRows / 2;
        EXPECT_LE(ColourDistance(image.At(x, blackRow), greyOnly ? 0x101010 : 0), 8)
            << "below bar " << bar;
    }
}
