// The frames the V4L2 tests have a camera send, in one place: the built-in camera's bars
// (testbars.h) over the top rows of a picture of any size, black below, built byte by byte from
// the layout descriptions (never by the program's converters), or compressed as MJPEG by the
// program's own encoder (mjpegencode.h); and the colours a snapshot of them shows.
#pragma once

#include <cstdint>
#include <vector>

#include "frameformat.h"
#include "mjpegencode.h"
#include "testbars.h"

namespace testframes {

// A picture of eight bars of width / 8 pixels each (left to right white, yellow, cyan, green,
// magenta, red, blue, black at 75 %) over its rows 0 to barRows - 1, black below.
struct Picture {
    int width = FrameWidth;
    int height = FrameHeight;
    int barRows = FrameHeight / 2;
};

// The bars over the top half of a width x height picture.
constexpr Picture HalfBars(int width, int height) {
    return {width, height, height / 2};
}
// The bars over every row.
constexpr Picture FullHeightBars(int width, int height) {
    return {width, height, height};
}

// The rows the bars cover in the picture the tests use most (FrameWidth x FrameHeight): 0-239.
constexpr int BarRows = Picture{}.barRows;

// The colour bar `bar` shows in a snapshot, 0x00RRGGBB (through the program's pixel transform,
// or the luma alone as grey).
std::uint32_t BarColour(int bar, bool greyOnly = false);

// The picture in a raw layout: YUYV, UYVY (packed 4:2:2), YU12 (Y plane, then U, then V per
// 2 x 2), GREY (the luma alone), Y41P (12 bytes per 8 pixels: U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4-Y7) or
// YVU9 (Y plane, then V, then U per 4 x 4). Empty for any other code.
std::vector<std::uint8_t> Raw(std::uint32_t fourcc, const Picture& picture = {});

// The picture as a baseline JPEG, as an MJPEG camera sends it.
std::vector<std::uint8_t> Jpeg(const Picture& picture, const MjpegEncoding& encoding);

} // namespace testframes
