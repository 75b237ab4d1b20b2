// The built-in camera's picture as the tests check it, in (Y, Cb, Cr): its eight 75 % bars,
// left to right (white, yellow, cyan, green, magenta, red, blue, black), the black band below
// them and the white square that moves along the band.
#pragma once

struct BarSample {
    int y, cb, cr; // -1 where a layout has no such sample
};

inline constexpr BarSample CameraBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                            {112, 72, 58},   {84, 184, 198}, {65, 100, 212},
                                            {35, 212, 114},  {16, 128, 128}};
inline constexpr BarSample CameraBand = {16, 128, 128};
inline constexpr BarSample CameraSquare = {235, 128, 128};
