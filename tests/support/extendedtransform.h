// The program's pixel transform worked out on its own, as the 80-bit extended computation:
// products and sums rounded to a 64-bit significand, green summed left to right, truncation,
// then clamping to 0-255.
#pragma once

#include <array>

// Blue, green, red of (Y, Cb, Cr).
inline std::array<int, 3> ExtendedTransform(int luma, int cb, int cr) {
    const long double y = luma - 16, u = cb - 128, v = cr - 128;
    const long double k = y * 1.1643828125L;
    const long double blue = k + u * 2.01723046875L;
    const long double green = (k + u * -0.39176171875L) + v * -0.81296875L;
    const long double red = k + v * 1.59602734375L;
    auto clamp = [](long double value) {
        const long long i = static_cast<long long>(value);
        return static_cast<int>(i > 255 ? 255 : i < 0 ? 0 : i);
    };
    return {clamp(blue), clamp(green), clamp(red)};
}
