// Frames the tests write into a v4l2loopback node, built here byte by byte from the layout
// descriptions (never by the program's converters), and the colours a snapshot of them shows.
#pragma once

#include <cstdint>
#include <vector>

constexpr int Width = 640;
constexpr int Height = 480;

// Rows 0-239 (the top half of the source) hold eight 80-pixel bars, left to right white,
// yellow, cyan, green, magenta, red, blue, black (75 % levels); rows 240-479 are black.
constexpr int BarRows = 240;

// The bars as (Y, Cb, Cr).
extern const std::uint8_t BarYCbCr[8][3];

// The colour bar `bar` shows in a snapshot, 0x00RRGGBB (through the program's pixel transform,
// or the luma alone as grey).
std::uint32_t BarColour(int bar, bool greyOnly = false);

std::vector<std::uint8_t> BarsY41P(); // 12 bytes per 8 pixels: U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4-Y7
std::vector<std::uint8_t> BarsYVU9(); // Y plane, then V, then U, chroma per 4 x 4 pixels
