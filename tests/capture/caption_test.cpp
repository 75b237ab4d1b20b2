// The caption in the strip: where its pixels go, what it can show, and how often it is drawn.
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "caption.h"
#include "formpictures.h"
#include "timezone.h"

namespace {

constexpr std::time_t SomeTime = 1700000000; // 20 s into a minute in every time zone

bool IsDark(std::uint32_t pixel) {
    return (pixel >> 8 & 0xFF) < 128;
}

// What the strip of a picture holds.
struct StripContent {
    bool outlineIntact = true; // rows 480 and 497, columns 0 and 639 all black
    bool topBytesZero = true;  // the picture's own B, G, R, 0 words
    int dark = 0;              // dark pixels inside the outline
    int rightmostDark = -1;    // column of the rightmost one
};

StripContent Inspect(const TBitmap& picture) {
    StripContent strip;
    for (int y = 480; y < 498; ++y) {
        for (int x = 0; x < 640; ++x) {
            const std::uint32_t pixel = picture.Pixels()[y * 640 + x];
            strip.topBytesZero = strip.topBytesZero && (pixel >> 24) == 0;
            if (y == 480 || y == 497 || x == 0 || x == 639) {
                strip.outlineIntact = strip.outlineIntact && pixel == 0;
            } else if (IsDark(pixel)) {
                ++strip.dark;
                strip.rightmostDark = std::max(strip.rightmostDark, x);
            }
        }
    }
    return strip;
}

class CaptionTest : public testing::Test {
  protected:
    // A window with `caption` that has written the corner frame once.
    std::unique_ptr<TForm1> FormShowing(const std::string& caption) {
        TForm1Settings settings;
        settings.SnapshotFile = scratch.File("webcam.jpg");
        settings.Caption = caption;
        auto form = MakeForm("", settings);
        EXPECT_EQ(DeliverFrame(*form, vcYUY2, Yuy2CornerFrame()), -1);
        return form;
    }

    ScratchFolder scratch;
};

TEST_F(CaptionTest, WithoutCaptionTheStripIsBlank) {
    const auto form = FormShowing("");
    EXPECT_EQ(form->Caption(), nullptr);
    const StripContent strip = Inspect(*form->FBitmap);
    EXPECT_TRUE(strip.outlineIntact);
    EXPECT_EQ(strip.dark, 0);
}

// Every caption stays inside the strip's outline and leaves the frame's rows as they were.
TEST_F(CaptionTest, TextStaysInsideTheStrip) {
    const auto plain = FormShowing("");
    const std::vector<std::uint32_t> frameRows = PictureRows(*plain->FBitmap, 0, 479);
    const std::string cases[] = {
        "%Y-%m-%d %H:%M:%S",
        "拍照 攝影機 %H:%M",
        "Wg|_yjpq ÅÉ",                // ascenders and descenders at the strip's edges
        std::string(400, 'W'),        // far wider than the strip
        "%c %c %c %c %c %c %c %c %c", // likewise, from the conversions
    };
    for (const std::string& caption : cases) {
        const auto form = FormShowing(caption);
        ASSERT_NE(form->Caption(), nullptr);
        EXPECT_EQ(form->Caption()->Renders(), 1u) << caption;
        const StripContent strip = Inspect(*form->FBitmap);
        EXPECT_TRUE(strip.outlineIntact) << caption;
        EXPECT_TRUE(strip.topBytesZero) << caption;
        EXPECT_GT(strip.dark, 20) << caption;
        EXPECT_EQ(PictureRows(*form->FBitmap, 0, 479), frameRows) << caption;
    }
}

TEST_F(CaptionTest, StartsAtTheLeftAndIsClippedAtTheRight) {
    const StripContent shortText = Inspect(*FormShowing("12:00")->FBitmap);
    EXPECT_GT(shortText.rightmostDark, 4);
    EXPECT_LT(shortText.rightmostDark, 60);

    const StripContent longText = Inspect(*FormShowing(std::string(400, 'M'))->FBitmap);
    EXPECT_GE(longText.rightmostDark, 625); // drawn up to the outline, not wrapped or shrunk
    EXPECT_TRUE(longText.outlineIntact);
}

TEST_F(CaptionTest, ChineseTextDrawsGlyphsNotBoxes) {
    const auto chinese = FormShowing("攝影機");
    const auto boxes = FormShowing("\uE000\uE000\uE000"); // private use: no glyph anywhere
    EXPECT_GT(Inspect(*chinese->FBitmap).dark, 40);
    EXPECT_NE(PictureRows(*chinese->FBitmap, 481, 496), PictureRows(*boxes->FBitmap, 481, 496));
}

TEST_F(CaptionTest, SnapshotFileCarriesTheCaption) {
    const auto form = FormShowing("Gate %%1");
    EXPECT_EQ(form->Caption()->Text(), "Gate %1");
    EXPECT_TRUE(std::filesystem::exists(form->SnapshotPath()));
}

// A clock caption changes once a second: frames go on until 20 of them have shown the text of
// the frame before (the bound only against a hang), and it is drawn once per text it showed,
// however long the frames took.
TEST_F(CaptionTest, DrawnOnlyWhenTheTextChanges) {
    const auto form = FormShowing("%H:%M:%S");
    std::uint64_t frames = 1, texts = 1, repeated = 0;
    std::string last = form->Caption()->Text();
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (repeated < 20 && std::chrono::steady_clock::now() < guard) {
        DeliverFrame(*form, vcYUY2, Yuy2CornerFrame());
        ++frames;
        const std::string now = form->Caption()->Text();
        if (now == last) {
            ++repeated;
        } else {
            ++texts;
            last = now;
        }
    }
    EXPECT_EQ(repeated, 20u);
    EXPECT_EQ(form->Caption()->Renders(), texts);
    EXPECT_EQ(form->SnapshotsWritten(), frames);
}

TEST(Caption, RendersOncePerText) {
    TBitmap picture;
    picture.SetWidth(640);
    picture.SetHeight(498);
    struct Case {
        const char* format;
        std::uint64_t renders; // over SomeTime, itself again, and the 30 seconds after
    };
    const Case cases[] = {{"fixed", 1}, {"%M", 1}, {"%S", 31}, {"%H:%M:%S", 31}};
    for (const Case& c : cases) {
        TCaption caption(c.format);
        EXPECT_TRUE(caption.Update(SomeTime, picture)) << c.format;
        EXPECT_FALSE(caption.Update(SomeTime, picture)) << c.format;
        for (std::time_t t = SomeTime + 1; t <= SomeTime + 30; ++t) {
            caption.Update(t, picture);
        }
        EXPECT_EQ(caption.Renders(), c.renders) << c.format;
    }
}

// The strip has one line: a tab, a newline (also from %n and %t) or another control character
// is drawn as the space it becomes, never as a box.
TEST(Caption, ControlCharactersShowAsSpaces) {
    struct Case {
        std::string format;
        std::string shown;
    };
    const Case cases[] = {
        {"Gate\t1", "Gate 1"},
        {"Gate\n1", "Gate 1"},
        {"Gate\r\n1", "Gate  1"},
        {"Gate%n1%t2", "Gate 1 2"},
        {"\x01Gate\x1f\x7f", " Gate  "},
        {"Gate\u00851\u009f", "Gate 1 "},         // C1 codes (NEL, APC)
        {"Tor\u00e9\u00a01", "Tor\u00e9\u00a01"}, // letters and a no-break space stay
    };
    auto draw = [](const std::string& format, TBitmap& picture) {
        picture.SetWidth(640);
        picture.SetHeight(498);
        TCaption caption(format);
        EXPECT_TRUE(caption.Update(SomeTime, picture)) << format;
        return caption.Text();
    };
    for (const Case& c : cases) {
        TBitmap drawn;
        TBitmap plain;
        EXPECT_EQ(draw(c.format, drawn), c.shown);
        draw(c.shown, plain);
        EXPECT_EQ(PictureRows(drawn, 481, 496), PictureRows(plain, 481, 496)) << c.shown;
    }
}

TEST(Caption, FormatsLocalTime) {
    const TimeZoneForTest zone("Asia/Taipei");
    struct Case {
        std::string format;
        std::string text;
    };
    const Case cases[] = {
        {"%Y-%m-%d %H:%M:%S", "2023-11-15 06:13:20"},
        {"100%%", "100%"},
        {"%%Y", "%Y"},
        {"", ""},
        {"plain", "plain"},
        {"拍照 %H:%M", "拍照 06:13"},
        {std::string(3000, 'x') + "%S", std::string(3000, 'x') + "20"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatCaption(c.format, SomeTime), c.text) << c.format;
    }
}

} // namespace
