// The frame callback: one frame in, one whole snapshot file out.
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpegdecode.h"
#include "testsupport.h"

namespace {

constexpr std::uint8_t White = 235, Black = 16;

// A YUY2 frame whose first source row is white and the rest black.
std::vector<std::uint8_t> Yuy2FirstRowWhite() {
    std::vector<std::uint8_t> frame(640 * 480 * 2);
    for (std::size_t i = 0; i < frame.size(); i += 2) {
        frame[i] = i < 640 * 2 ? White : Black;
        frame[i + 1] = 128;
    }
    return frame;
}

// The same picture as Y41P: 12 bytes per 8 pixels, luma at 1, 3, 5, 7, 8, 9, 10, 11.
std::vector<std::uint8_t> Y41pFirstRowWhite() {
    std::vector<std::uint8_t> frame(960 * 480, 128);
    for (int row = 0; row < 480; ++row) {
        for (int group = 0; group < 80; ++group) {
            std::uint8_t* g = frame.data() + row * 960 + group * 12;
            for (int offset : {1, 3, 5, 7, 8, 9, 10, 11}) {
                g[offset] = row == 0 ? White : Black;
            }
        }
    }
    return frame;
}

int RowMean(const DecodedJpeg& image, int y) {
    long sum = 0;
    for (int x = 0; x < image.width; ++x) {
        sum += image.rgb[(std::size_t(y) * image.width + x) * 3 + 1];
    }
    return int(sum / image.width);
}

class FrameCallbackTest : public testing::Test {
  protected:
    void SetUp() override { form = MakeForm("", scratch.File("webcam.jpg")); }

    // Calls the callback with an exactly sized copy of `frame`, as the capture layer does.
    LRESULT Deliver(TVideoCodec codec, const std::vector<std::uint8_t>& frame) {
        form->FCodec = codec;
        auto copy = std::make_unique<std::uint8_t[]>(frame.size());
        std::memcpy(copy.get(), frame.data(), frame.size());
        VIDEOHDR header{};
        header.lpData = copy.get();
        header.dwBufferLength = header.dwBytesUsed = std::uint32_t(frame.size());
        return FrameCallback(form->FCapHandle, &header);
    }

    DecodedJpeg Snapshot() const { return DecodeJpegFile(form->SnapshotPath()); }

    ScratchFolder scratch;
    std::unique_ptr<TForm1> form;
};

TEST_F(FrameCallbackTest, WritesProgressiveJfifWithStrip) {
    EXPECT_EQ(Deliver(vcYUY2, Yuy2FirstRowWhite()), -1);
    const DecodedJpeg image = Snapshot();
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 498);
    EXPECT_EQ(image.components, 3);
    EXPECT_TRUE(image.progressive);
    EXPECT_TRUE(image.jfif);
    // The strip: black outline on rows 480 and 497 and columns 0 and 639, white inside.
    for (int x : {100, 320, 600}) {
        EXPECT_LT(ColourDistance(image.At(x, 480), 0x000000), 80) << x;
        EXPECT_LT(ColourDistance(image.At(x, 497), 0x000000), 80) << x;
        EXPECT_LT(ColourDistance(image.At(x, 489), 0xFFFFFF), 12) << x;
    }
    EXPECT_LT(ColourDistance(image.At(0, 489), 0x000000), 80);
    EXPECT_LT(ColourDistance(image.At(639, 489), 0x000000), 80);
}

// Where a frame whose first row in memory is white shows that row in the picture.
struct OrientationCase {
    const char* name;
    TVideoCodec codec;
    std::vector<std::uint8_t> (*frame)();
    int whiteRow;
};

void PrintTo(const OrientationCase& c, std::ostream* os) {
    *os << c.name;
}

// A 24-bit frame whose last row in memory is white, the rest black.
std::vector<std::uint8_t> Rgb24LastRowWhite() {
    std::vector<std::uint8_t> frame(640 * 480 * 3, 0);
    std::memset(frame.data() + 479 * 1920, 255, 1920);
    return frame;
}

class FrameOrientationTest : public FrameCallbackTest,
                             public testing::WithParamInterface<OrientationCase> {};

TEST_P(FrameOrientationTest, WhiteRowLandsWhereTheLayoutPutsIt) {
    const OrientationCase& c = GetParam();
    Deliver(c.codec, c.frame());
    const DecodedJpeg image = Snapshot();
    ASSERT_TRUE(image.ok);
    const int blackRow = 479 - c.whiteRow;
    EXPECT_GT(RowMean(image, c.whiteRow), 200);
    EXPECT_LT(RowMean(image, blackRow), 40);
}

// The first source row is the top row, except for Y41P; 24-bit frames are bottom-up, their
// last row in memory the top.
INSTANTIATE_TEST_SUITE_P(Layouts, FrameOrientationTest,
                         testing::Values(OrientationCase{"Yuy2", vcYUY2, Yuy2FirstRowWhite, 0},
                                         OrientationCase{"Y41p", vcBTYUV, Y41pFirstRowWhite, 479},
                                         OrientationCase{"Rgb24", vcRGB, Rgb24LastRowWhite, 0}),
                         [](const testing::TestParamInfo<OrientationCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(FrameCallbackTest, ShowsTrueColours) {
    struct Case {
        TVideoCodec codec;
        std::vector<std::uint8_t> frame;
        std::uint32_t expected; // 0xRRGGBB
    };
    std::vector<std::uint8_t> red(640 * 480 * 2);
    for (std::size_t i = 0; i < red.size(); i += 4) {
        const std::uint8_t group[] = {81, 90, 81, 240}; // Y U Y V of pure red
        std::memcpy(&red[i], group, 4);
    }
    std::vector<std::uint8_t> blue24(640 * 480 * 3);
    for (std::size_t i = 0; i < blue24.size(); i += 3) {
        blue24[i] = 255; // B, G, R
    }
    const Case cases[] = {{vcYUY2, red, 0xFE0000}, {vcRGB, blue24, 0x0000FF}};
    for (const Case& c : cases) {
        Deliver(c.codec, c.frame);
        const DecodedJpeg image = Snapshot();
        ASSERT_TRUE(image.ok);
        EXPECT_LT(ColourDistance(image.At(320, 240), c.expected), 8) << int(c.codec);
    }
}

TEST_F(FrameCallbackTest, ShortFrameIsSkipped) {
    for (TVideoCodec codec : {vcYUY2, vcUYVY, vcBTYUV, vcYVU9, vcYUV12, vcY8, vcY211, vcRGB}) {
        // One byte short of what 640 x 480 pixels need: never read past its end (ASan).
        const std::uint32_t needed[] = {0,      921600, 614400, 614400, 460800,
                                        345600, 460800, 307200, 307200};
        EXPECT_EQ(Deliver(codec, std::vector<std::uint8_t>(needed[codec] - 1, 200)), -1);
        EXPECT_FALSE(std::filesystem::exists(form->SnapshotPath())) << int(codec);
    }
    Deliver(vcUnknown, std::vector<std::uint8_t>(640 * 480 * 2, 200));
    EXPECT_FALSE(std::filesystem::exists(form->SnapshotPath()));
}

// With a rate limit the callback writes only a frame that comes when a snapshot is due, and a
// frame it refuses (too short) leaves the due time where it was: the next good frame is written.
TEST_F(FrameCallbackTest, RateLimitWritesDueFramesAndSkipsNoneForARefusedOne) {
    TForm1Settings settings;
    settings.SnapshotFile = scratch.File("limited.jpg");
    settings.MaxRate = 0.01; // one snapshot every 100 s
    form = MakeForm("", settings);
    const std::vector<std::uint8_t> frame(640 * 480 * 2, 200);
    Deliver(vcYUY2, std::vector<std::uint8_t>(frame.begin(), frame.end() - 1));
    EXPECT_EQ(form->SnapshotsWritten(), 0u);
    Deliver(vcYUY2, frame);
    EXPECT_EQ(form->SnapshotsWritten(), 1u) << "the refused frame moved the due time";
    Deliver(vcYUY2, frame);
    EXPECT_EQ(form->SnapshotsWritten(), 1u) << "a frame before the due time was written";
}

TEST_F(FrameCallbackTest, UnwritableFolderIsRetriedOnTheNextFrame) {
    form = MakeForm("", scratch.File("later/webcam.jpg"));
    EXPECT_EQ(Deliver(vcYUY2, Yuy2FirstRowWhite()), -1);
    EXPECT_FALSE(std::filesystem::exists(form->SnapshotPath()));

    std::filesystem::create_directory(scratch.File("later"));
    Deliver(vcYUY2, Yuy2FirstRowWhite());
    EXPECT_TRUE(Snapshot().ok);
    std::vector<std::string> entries; // the snapshot and nothing else
    for (const auto& entry : std::filesystem::directory_iterator(scratch.File("later"))) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"webcam.jpg"});
}

TEST_F(FrameCallbackTest, WithoutAWindowDoesNothing) {
    form.reset();
    ASSERT_EQ(Form1, nullptr);
    VIDEOHDR header{};
    EXPECT_EQ(FrameCallback(nullptr, &header), -1);
    EXPECT_EQ(FrameCallback(nullptr, nullptr), -1);
}

} // namespace
