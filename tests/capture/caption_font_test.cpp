// The caption's fonts: texts no font covers wholly, scripts drawn right to left, and a system
// without any font. Built without Qt, as the caption is.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caption.h"
#include "graphics.h"
#include "timezone.h"

namespace {

constexpr std::time_t SomeTime = 1700000000;

// A 640 x 498 white picture whose strip (rows 480 to 497) has its black outline.
void Prepare(TBitmap& picture) {
    picture.SetWidth(640);
    picture.SetHeight(498);
    picture.SetPixelFormat(pf32bit);
    picture.Canvas()->Rectangle(0, 480, 640, 498);
}

struct Strip {
    int dark = 0;       // pixels inside the outline darker than mid-grey
    bool grey = true;   // every pixel inside the outline has equal red, green and blue
    bool white = true;  // every pixel inside the outline is white
    int leftmost = 640; // column of the leftmost dark pixel
    int rightmost = -1; // and of the rightmost one
};

Strip Inspect(const TBitmap& picture) {
    Strip strip;
    for (int y = 481; y < 497; ++y) {
        for (int x = 1; x < 639; ++x) {
            const std::uint32_t pixel = picture.Pixels()[y * 640 + x];
            const std::uint32_t blue = pixel & 0xFF;
            strip.grey = strip.grey && pixel == blue * 0x010101u;
            strip.white = strip.white && pixel == 0xFFFFFF;
            if (blue < 128) {
                ++strip.dark;
                strip.leftmost = std::min(strip.leftmost, x);
                strip.rightmost = std::max(strip.rightmost, x);
            }
        }
    }
    return strip;
}

// Texts that need more than one font or shaping beyond one glyph a character: each is drawn,
// in greys only, starting at the left margin.
TEST(CaptionFonts, DrawsWhatTheFontsHave) {
    struct Case {
        const char* text;
        int dark; // at least this many dark pixels
    };
    const Case cases[] = {
        {"A\uE000B", 70}, // a character no font has, shown as missing, between letters
        {"\uE000", 20},   // only such characters: the font's missing-glyph box
        {"\xFF\xFE broken UTF-8", 200},              // bytes that are no text
        {"e\u0301 n\u0303", 30},                     // combining marks on their letters
        {"\u05E9\u05DC\u05D5\u05DD 12", 70},         // Hebrew, drawn right to left, then digits
        {"\u0645\u0631\u062D\u0628\u0627", 35},      // Arabic, joined
        {"\u62CD\u7167 12:34:56 \u00C5\u00C9", 200}, // CJK, digits and accented capitals
    };
    for (const Case& c : cases) {
        TBitmap picture;
        Prepare(picture);
        TCaption caption(c.text);
        EXPECT_TRUE(caption.Update(SomeTime, picture)) << c.text;
        const Strip strip = Inspect(picture);
        EXPECT_GE(strip.dark, c.dark) << c.text;
        EXPECT_TRUE(strip.grey) << c.text;
        EXPECT_GE(strip.leftmost, 3) << c.text;
        EXPECT_LE(strip.leftmost, 8) << c.text;
    }
}

// Right-to-left words and a time after them show as Unicode's bidirectional algorithm puts
// them on a left-to-right line: the time first, in its own order, then the words.
TEST(CaptionFonts, TimeAfterHebrewReadsLeftToRight) {
    TBitmap alone;
    Prepare(alone);
    TCaption("12:34:56").Update(SomeTime, alone);
    TBitmap after;
    Prepare(after);
    TCaption("\u05E9\u05DC\u05D5\u05DD 12:34:56").Update(SomeTime, after);

    const int width = Inspect(alone).rightmost + 1;
    for (int y = 481; y < 497; ++y) {
        const std::uint32_t* row = alone.Pixels() + y * 640;
        EXPECT_EQ(
            std::vector<std::uint32_t>(row, row + width),
            std::vector<std::uint32_t>(after.Pixels() + y * 640, after.Pixels() + y * 640 + width))
            << "row " << y;
    }
    EXPECT_GT(Inspect(after).rightmost, width + 20);
}

// A new text wipes the old one: the strip shows the last text alone.
TEST(CaptionFonts, RedrawReplacesTheText) {
    TBitmap direct;
    Prepare(direct);
    TCaption("%M:%S").Update(SomeTime + 1, direct);

    TBitmap redrawn;
    Prepare(redrawn);
    TCaption caption("%M:%S");
    caption.Update(SomeTime, redrawn);
    caption.Update(SomeTime + 1, redrawn);
    EXPECT_EQ(caption.Renders(), 2u);
    EXPECT_EQ(std::vector<std::uint32_t>(direct.Pixels(), direct.Pixels() + 640 * 498),
              std::vector<std::uint32_t>(redrawn.Pixels(), redrawn.Pixels() + 640 * 498));
}

// With a fontconfig that knows no font, nothing is drawn, nothing breaks, and one line on
// stderr says so however often the text changes.
TEST(CaptionFonts, WithoutAnyFontTheStripStaysBlank) {
    const std::string config = testing::TempDir() + "caption-no-fonts.conf";
    std::FILE* file = std::fopen(config.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n", file);
    std::fclose(file);
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
    TBitmap picture;
    Prepare(picture);
    TCaption caption("%S");
    testing::internal::CaptureStderr();
    for (std::time_t t = SomeTime; t < SomeTime + 3; ++t) {
        EXPECT_FALSE(caption.Update(t, picture));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vistrel: no font found; the caption is left out\n");
    unsetenv("FONTCONFIG_FILE");
    EXPECT_EQ(caption.Renders(), 0u);
    EXPECT_TRUE(Inspect(picture).white);
}

// The time zone changes while the program runs: the next second's caption is in the new one.
TEST(CaptionTimeZone, FollowsAChangeOfZone) {
    const TimeZoneForTest zone("UTC0");
    TBitmap picture;
    Prepare(picture);
    TCaption caption("%H:%M");
    caption.Update(SomeTime, picture);
    EXPECT_EQ(caption.Text(), "22:13");
    setenv("TZ", "JST-9", 1); // no tzset here: the caption must notice by itself
    caption.Update(SomeTime + 1, picture);
    EXPECT_EQ(caption.Text(), "07:13");
}

} // namespace
