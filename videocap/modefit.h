// How well a camera mode serves the program's FrameWidth x FrameHeight frame, the order in which
// the V4L2 and the libcamera cameras try their modes: a smaller fit is better.
//   1. FrameWidth x FrameHeight itself, uncompressed before MJPEG;
//   2. larger modes (at least FrameWidth x FrameHeight), the narrowest first, 4:3 before other
//      shapes at the same width, then the lowest;
//   3. smaller modes, the most pixels first, 4:3 before other shapes.
// Within each, uncompressed before compressed; a caller breaks what is left by its format order.
#pragma once

#include <cstdint>
#include <tuple>

#include "frameformat.h"

using ModeFit = std::tuple<int, std::int64_t, int, std::int64_t, int>;

inline ModeFit FitOfMode(int width, int height, bool compressed) {
    const int shape = std::int64_t{width} * 3 == std::int64_t{height} * 4 ? 0 : 1;
    const int packed = compressed ? 1 : 0;
    if (width == FrameWidth && height == FrameHeight) {
        return {packed, 0, 0, 0, 0};
    }
    if (width >= FrameWidth && height >= FrameHeight) {
        return {2, width, shape, height, packed};
    }
    return {3, -std::int64_t{width} * height, shape, 0, packed};
}
