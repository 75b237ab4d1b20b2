// AVX2 rows. This file alone is compiled for AVX2; its rows are only handed out after the CPU
// check in yuvconverts.cpp. It uses nothing but intrinsics, so no inline function built for
// AVX2 can end up shared with the rest of the program.
//
// Each step converts 16 pixels with exact 32-bit integer sums, the same arithmetic as
// yuvrows::PixelOf: a channel is floor(sum / 256000) clamped to 0..255, computed as
// floor(floor(sum / 2048) / 125) where the inner quotient is clamped to 0..31875 first (the
// same clamp, as 31875 = 255 * 125) and the division by 125 is a multiply-high. A step in
// which some green sum might be a whole multiple of 256000 is redone by the plain row, which
// knows the triples where the extended computation lands one below.
#include "yuvrows.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

// The coefficients split as high * 64 + low, both halves 16-bit, so that _mm256_madd_epi16 on
// (s, s * 64) gives the exact 32-bit products.
constexpr int kLumaLow = 34, kLumaHigh = 4657;       // 298082
constexpr int kBlueULow = 59, kBlueUHigh = 8068;     // 516411
constexpr int kGreenULow = -3, kGreenUHigh = -1567;  // -100291
constexpr int kGreenVLow = -56, kGreenVHigh = -3251; // -208120
constexpr int kRedVLow = 7, kRedVHigh = 6384;        // 408583

inline __m256i Pair(int low, int high) {
    return _mm256_set1_epi32(int((unsigned(low) & 0xFFFF) | unsigned(high) << 16));
}

// One channel of 16 pixels as 16-bit words: even pixels in words 0-3 and 8-11, odd pixels in
// words 4-7 and 12-15 (the order _mm256_packs_epi32 leaves).
inline __m256i Channel(__m256i sumEven, __m256i sumOdd, __m256i& clampedQuotient) {
    __m256i t = _mm256_packs_epi32(_mm256_srai_epi32(sumEven, 11), _mm256_srai_epi32(sumOdd, 11));
    t = _mm256_min_epi16(_mm256_max_epi16(t, _mm256_setzero_si256()), _mm256_set1_epi16(31875));
    clampedQuotient = t;
    return _mm256_srli_epi16(_mm256_mulhi_epu16(t, _mm256_set1_epi16(int16_t(33555))), 6);
}

// Converts 16 pixels. `luma` holds one luma byte per 16-bit word, pixel i in word i; `chroma`
// holds (U, V) as the two words of 32-bit lane j, shared by pixels 2j and 2j + 1. Gives the
// even pixels 0, 2, ... in `even` (lanes 0-3 pixels 0-6, lanes 4-7 pixels 8-14) and the odd
// ones in `odd`. False when the step has to be redone in plain code.
inline bool Convert16(__m256i luma, __m256i chroma, __m256i& even, __m256i& odd) {
    const __m256i y = _mm256_sub_epi16(luma, _mm256_set1_epi16(16));
    const __m256i y64 = _mm256_slli_epi16(y, 6);
    const __m256i c = _mm256_sub_epi16(chroma, _mm256_set1_epi16(128));
    const __m256i c64 = _mm256_slli_epi16(c, 6);

    const __m256i kEven = _mm256_add_epi32(_mm256_madd_epi16(y, Pair(kLumaLow, 0)),
                                           _mm256_madd_epi16(y64, Pair(kLumaHigh, 0)));
    const __m256i kOdd = _mm256_add_epi32(_mm256_madd_epi16(y, Pair(0, kLumaLow)),
                                          _mm256_madd_epi16(y64, Pair(0, kLumaHigh)));
    const __m256i blueC = _mm256_add_epi32(_mm256_madd_epi16(c, Pair(kBlueULow, 0)),
                                           _mm256_madd_epi16(c64, Pair(kBlueUHigh, 0)));
    const __m256i greenC = _mm256_add_epi32(_mm256_madd_epi16(c, Pair(kGreenULow, kGreenVLow)),
                                            _mm256_madd_epi16(c64, Pair(kGreenUHigh, kGreenVHigh)));
    const __m256i redC = _mm256_add_epi32(_mm256_madd_epi16(c, Pair(0, kRedVLow)),
                                          _mm256_madd_epi16(c64, Pair(0, kRedVHigh)));

    __m256i unused, greenT;
    const __m256i blue =
        Channel(_mm256_add_epi32(kEven, blueC), _mm256_add_epi32(kOdd, blueC), unused);
    const __m256i greenEven = _mm256_add_epi32(kEven, greenC);
    const __m256i greenOdd = _mm256_add_epi32(kOdd, greenC);
    const __m256i green = Channel(greenEven, greenOdd, greenT);
    const __m256i red =
        Channel(_mm256_add_epi32(kEven, redC), _mm256_add_epi32(kOdd, redC), unused);

    // A green sum that is a multiple of 256000 has its low 11 bits clear and a clamped
    // quotient that 125 divides.
    const __m256i low = _mm256_set1_epi32(2047);
    const __m256i lowBits =
        _mm256_packus_epi32(_mm256_and_si256(greenEven, low), _mm256_and_si256(greenOdd, low));
    const __m256i whole = _mm256_and_si256(
        _mm256_cmpeq_epi16(lowBits, _mm256_setzero_si256()),
        _mm256_cmpeq_epi16(_mm256_mullo_epi16(green, _mm256_set1_epi16(125)), greenT));
    if (!_mm256_testz_si256(whole, whole)) {
        return false;
    }

    const __m256i blueGreen = _mm256_or_si256(blue, _mm256_slli_epi16(green, 8));
    even = _mm256_unpacklo_epi16(blueGreen, red);
    odd = _mm256_unpackhi_epi16(blueGreen, red);
    return true;
}

// Stores the 16 pixels in order.
inline void Store16(std::uint32_t* destination, __m256i even, __m256i odd) {
    const __m256i a = _mm256_unpacklo_epi32(even, odd); // pixels 0-3, 8-11
    const __m256i b = _mm256_unpackhi_epi32(even, odd); // pixels 4-7, 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination),
                        _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 8),
                        _mm256_permute2x128_si256(a, b, 0x31));
}

// Stores each of the 16 pixels twice, 32 in all.
inline void Store16Twice(std::uint32_t* destination, __m256i even, __m256i odd) {
    const __m256i a = _mm256_unpacklo_epi32(even, odd); // 0-3, 8-11
    const __m256i b = _mm256_unpackhi_epi32(even, odd); // 4-7, 12-15
    const __m256i a0 = _mm256_unpacklo_epi32(a, a);     // 0 0 1 1, 8 8 9 9
    const __m256i a1 = _mm256_unpackhi_epi32(a, a);     // 2 2 3 3, 10 10 11 11
    const __m256i b0 = _mm256_unpacklo_epi32(b, b);     // 4 4 5 5, 12 12 13 13
    const __m256i b1 = _mm256_unpackhi_epi32(b, b);     // 6 6 7 7, 14 14 15 15
    __m256i* out = reinterpret_cast<__m256i*>(destination);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(a0, a1, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(b0, b1, 0x20));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(a0, a1, 0x31));
    _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(b0, b1, 0x31));
}

inline __m256i Load32(const std::uint8_t* source) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
}

inline __m128i Load16(const std::uint8_t* source) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
}

inline __m128i Load8(const std::uint8_t* source) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source));
}

inline __m128i Load4(const std::uint8_t* source) {
    int value;
    __builtin_memcpy(&value, source, 4);
    return _mm_cvtsi32_si128(value);
}

// YUY2 and Y211 groups start with luma in the low byte of each word, UYVY with chroma.
template <bool LumaLow> void SplitWords(__m256i words, __m256i& luma, __m256i& chroma) {
    const __m256i lowByte = _mm256_and_si256(words, _mm256_set1_epi16(0xFF));
    const __m256i highByte = _mm256_srli_epi16(words, 8);
    luma = LumaLow ? lowByte : highByte;
    chroma = LumaLow ? highByte : lowByte;
}

template <bool LumaLow>
void PackedPairsRow(const std::uint8_t* source, std::uint32_t* destination, std::int32_t groups) {
    const yuvrows::PackedRow plain = LumaLow ? yuvrows::kPlainRows.yuy2 : yuvrows::kPlainRows.uyvy;
    for (; groups >= 8; groups -= 8, source += 32, destination += 16) {
        __m256i luma, chroma, even, odd;
        SplitWords<LumaLow>(Load32(source), luma, chroma);
        if (Convert16(luma, chroma, even, odd)) {
            Store16(destination, even, odd);
        } else {
            plain(source, destination, 8);
        }
    }
    plain(source, destination, groups);
}

void Y211Row(const std::uint8_t* source, std::uint32_t* destination, std::int32_t groups) {
    for (; groups >= 8; groups -= 8, source += 32, destination += 32) {
        __m256i luma, chroma, even, odd;
        SplitWords<true>(Load32(source), luma, chroma);
        if (Convert16(luma, chroma, even, odd)) {
            Store16Twice(destination, even, odd);
        } else {
            yuvrows::kPlainRows.y211(source, destination, 8);
        }
    }
    yuvrows::kPlainRows.y211(source, destination, groups);
}

void Y8Row(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width) {
    const __m256i grey = _mm256_set1_epi32(0x010101);
    for (; width >= 16; width -= 16, source += 16, destination += 16) {
        const __m128i bytes = Load16(source);
        const __m256i low = _mm256_mullo_epi32(_mm256_cvtepu8_epi32(bytes), grey);
        const __m256i high =
            _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), grey);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 8), high);
    }
    yuvrows::kPlainRows.y8(source, destination, width);
}

// Two 12-byte groups, 16 pixels: luma at 1 3 5 7 8 9 10 11 of each group; pixels 0-3 of a group
// take the chroma at 0 and 2, pixels 4-7 the chroma at 4 and 6. Read as bytes 0-15 and 8-23.
void BTYUVRow(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width) {
    const __m128i lumaA = _mm_setr_epi8(1, 3, 5, 7, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i lumaB =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 5, 7, 9, 11, 12, 13, 14, 15);
    const __m128i chromaA = _mm_setr_epi8(0, 2, 0, 2, 4, 6, 4, 6, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i chromaB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 4, 6, 4, 6, 8, 10, 8, 10);
    for (; width >= 16; width -= 16, source += 24, destination += 16) {
        const __m128i a = Load16(source);
        const __m128i b = Load16(source + 8);
        const __m256i luma = _mm256_cvtepu8_epi16(
            _mm_or_si128(_mm_shuffle_epi8(a, lumaA), _mm_shuffle_epi8(b, lumaB)));
        const __m256i chroma = _mm256_cvtepu8_epi16(
            _mm_or_si128(_mm_shuffle_epi8(a, chromaA), _mm_shuffle_epi8(b, chromaB)));
        __m256i even, odd;
        if (Convert16(luma, chroma, even, odd)) {
            Store16(destination, even, odd);
        } else {
            yuvrows::kPlainRows.btyuv(source, destination, 16);
        }
    }
    yuvrows::kPlainRows.btyuv(source, destination, width);
}

// 16 pixels of a YUV12 row: 16 luma bytes, 8 chroma samples of each plane.
void YUV12Row(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr,
              std::uint32_t* destination, std::int32_t blocks) {
    for (; blocks >= 8; blocks -= 8, luma += 16, cb += 8, cr += 8, destination += 16) {
        const __m256i y = _mm256_cvtepu8_epi16(Load16(luma));
        const __m256i c = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(Load8(cb), Load8(cr)));
        __m256i even, odd;
        if (Convert16(y, c, even, odd)) {
            Store16(destination, even, odd);
        } else {
            yuvrows::kPlainRows.yuv12(luma, cb, cr, destination, 8);
        }
    }
    yuvrows::kPlainRows.yuv12(luma, cb, cr, destination, blocks);
}

// 16 pixels of a YVU9 row: 16 luma bytes, 4 chroma samples of each plane.
void YVU9Row(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr,
             std::uint32_t* destination, std::int32_t blocks) {
    const __m128i spread = _mm_setr_epi8(0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7);
    for (; blocks >= 4; blocks -= 4, luma += 16, cb += 4, cr += 4, destination += 16) {
        const __m256i y = _mm256_cvtepu8_epi16(Load16(luma));
        const __m256i c =
            _mm256_cvtepu8_epi16(_mm_shuffle_epi8(_mm_unpacklo_epi8(Load4(cb), Load4(cr)), spread));
        __m256i even, odd;
        if (Convert16(y, c, even, odd)) {
            Store16(destination, even, odd);
        } else {
            yuvrows::kPlainRows.yvu9(luma, cb, cr, destination, 4);
        }
    }
    yuvrows::kPlainRows.yvu9(luma, cb, cr, destination, blocks);
}

} // namespace

const yuvrows::RowSet yuvrows::kAvx2Rows = {
    PackedPairsRow<true>, PackedPairsRow<false>, Y211Row, Y8Row, BTYUVRow, YVU9Row, YUV12Row};

#endif
