// Row converters behind the frame converters of yuvconverts.h.
//
// A frame converter walks the rows of a frame and hands each one to a row converter. Every
// row converter exists in plain C++; a vector version of each takes over on x86-64 CPUs with
// AVX2 (chosen once at run time) and on 64-bit ARM, where NEON is always there (chosen when
// building). The vector versions give exactly the same pixels; this header lets the tests and
// benchmarks run any set on the same frame.
#pragma once

#include <cstdint>

#include "yuvconverts.h"

namespace yuvrows {

// YUY2 and UYVY: `groups` groups of 4 bytes, two pixels each.
using PackedRow = void (*)(const std::uint8_t* source, std::uint32_t* destination,
                           std::int32_t groups);
// Y8 and BTYUV: `width` pixels.
using WidthRow = void (*)(const std::uint8_t* source, std::uint32_t* destination,
                          std::int32_t width);
// YVU9 and YUV12: `blocks` chroma samples of one row, each covering n pixels of the row.
using PlanarRow = void (*)(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr,
                           std::uint32_t* destination, std::int32_t blocks);

struct RowSet {
    PackedRow yuy2;
    PackedRow uyvy;
    PackedRow y211; // groups of 4 bytes, four pixels each
    WidthRow y8;
    WidthRow btyuv;
    PlanarRow yvu9;
    PlanarRow yuv12;
};

// The plain C++ rows.
extern const RowSet kPlainRows;
#if defined(__x86_64__)
// Built for AVX2: only for a CPU that has it.
extern const RowSet kAvx2Rows;
#endif
#if defined(__aarch64__)
// Built for NEON, which every 64-bit ARM CPU has.
extern const RowSet kNeonRows;
#endif
// The AVX2 rows, or nullptr when this CPU (or this build's target) has no AVX2.
const RowSet* Avx2Rows();
// The NEON rows, or nullptr when this build is not for 64-bit ARM.
const RowSet* NeonRows();
// The rows the public converters use.
const RowSet& ActiveRows();

// Converts one frame of `codec` with a chosen row set; false (and nothing written) for a codec
// without a converter.
bool Convert(const RowSet& rows, TVideoCodec codec, const std::uint8_t* source,
             std::uint32_t* destination, std::int32_t width, std::int32_t height);

// Triples (Y | U << 8 | V << 16) whose green comes out one below the exact value of the sum:
// there the exact sum is a whole number and the 80-bit extended computation lands just under
// it, so truncation drops one. Sorted ascending.
extern const std::uint32_t kGreenLandsLow[15];
// The exact greens of those triples lie between these (checked by the tests).
constexpr int kLowestLandingGreen = 9;
constexpr int kHighestLandingGreen = 235;

// The transform on unpacked samples; the rows use it for the pixels the vector code leaves.
std::uint32_t PixelOf(std::uint32_t y, std::uint32_t u, std::uint32_t v);

} // namespace yuvrows
