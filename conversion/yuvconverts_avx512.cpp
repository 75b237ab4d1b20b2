// The AVX-512 rows (AVX512F and AVX512BW): the AVX2 steps at twice the width. This file alone
// is compiled for AVX-512; its rows are only handed out after the CPU check in yuvconverts.cpp.
#include "yuvrows.h"

#if defined(__x86_64__)

// GCC 12 warns of an uninitialised variable inside its own AVX-512 intrinsics (the undefined
// vector some of them start from); that is not a fault of this file.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "yuvsimd.h"

namespace {

struct Avx512 {
    using V = __m512i;
    static constexpr int kPixels = 32;

    static V Opaque(V a) {
        asm("" : "+v"(a));
        return a;
    }
    static V Set32(int x) { return _mm512_set1_epi32(x); }
    static V Set16(int x) { return _mm512_set1_epi16(short(x)); }
    static V And(V a, V b) { return _mm512_and_si512(a, b); }
    static V Or(V a, V b) { return _mm512_or_si512(a, b); }
    static V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
    template <int N> static V Srli32(V a) { return _mm512_srli_epi32(a, N); }
    template <int N> static V Srai32(V a) { return _mm512_srai_epi32(a, N); }
    template <int N> static V Srli16(V a) { return _mm512_srli_epi16(a, N); }
    template <int N> static V Slli16(V a) { return _mm512_slli_epi16(a, N); }
    static V Add32(V a, V b) { return _mm512_add_epi32(a, b); }
    static V Mullo32(V a, V b) { return _mm512_mullo_epi32(a, b); }
    static V Mullo16(V a, V b) { return _mm512_mullo_epi16(a, b); }
    static V MulhiU16(V a, V b) { return _mm512_mulhi_epu16(a, b); }
    static V MinU16(V a, V b) { return _mm512_min_epu16(a, b); }
    static V Zero() { return _mm512_setzero_si512(); }
    static V MaxI16(V a, V b) { return _mm512_max_epi16(a, b); }
    static V MinI16(V a, V b) { return _mm512_min_epi16(a, b); }
    static V PackS32(V a, V b) { return _mm512_packs_epi32(a, b); }
    static V PackUs32(V a, V b) { return _mm512_packus_epi32(a, b); }
    static V Unpacklo16(V a, V b) { return _mm512_unpacklo_epi16(a, b); }
    static V Unpackhi16(V a, V b) { return _mm512_unpackhi_epi16(a, b); }
    static bool AnyZero16(V a) { return _mm512_testn_epi16_mask(a, a) != 0; }

    // Whether some 32-bit lane of a or b has all the bits of mask clear.
    static bool AnyClear32(V a, V b, V mask) {
        return (_mm512_testn_epi32_mask(a, mask) | _mm512_testn_epi32_mask(b, mask)) != 0;
    }

    static V Load(const std::uint8_t* source) { return _mm512_loadu_si512(source); }
    static V WidenLuma(const std::uint8_t* source) {
        return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source)));
    }
    // 16 samples of each plane, one pair per two pixels.
    static V PairChroma(const std::uint8_t* cb, const std::uint8_t* cr) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr));
        return _mm512_cvtepu8_epi16(
            _mm256_set_m128i(_mm_unpackhi_epi8(u, v), _mm_unpacklo_epi8(u, v)));
    }
    // 8 samples of each plane, one pair per four pixels.
    static V SpreadChroma(const std::uint8_t* cb, const std::uint8_t* cr) {
        const __m256i pairs = _mm256_cvtepu8_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr))));
        const V twice = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
        return _mm512_permutexvar_epi32(twice, _mm512_castsi256_si512(pairs));
    }
    // Four 12-byte groups, one per 128-bit lane: the lanes hold bytes 0-15, 12-27, 24-39 and
    // 32-47 (the last group starts at 4 in its lane, so nothing past byte 47 is read). Luma at
    // 1 3 5 7 8 9 10 11 of a group; chroma (U, V) at 0 and 2 for its pixels 0-3, at 4 and 6 for
    // pixels 4-7.
    static void LoadBTYUV(const std::uint8_t* source, V& luma, V& chroma) {
        auto lane = [source](int at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at));
        };
        V bytes = _mm512_castsi128_si512(lane(0));
        bytes = _mm512_inserti32x4(bytes, lane(12), 1);
        bytes = _mm512_inserti32x4(bytes, lane(24), 2);
        bytes = _mm512_inserti32x4(bytes, lane(32), 3);
        const V lumaAt = _mm512_set_epi64(0xFF0FFF0EFF0DFF0C, 0xFF0BFF09FF07FF05,  // lane 3
                                          0xFF0BFF0AFF09FF08, 0xFF07FF05FF03FF01,  // lane 2
                                          0xFF0BFF0AFF09FF08, 0xFF07FF05FF03FF01,  // lane 1
                                          0xFF0BFF0AFF09FF08, 0xFF07FF05FF03FF01); // lane 0
        const V chromaAt = _mm512_set_epi64(
            0xFF0AFF08FF0AFF08, 0xFF06FF04FF06FF04, 0xFF06FF04FF06FF04, 0xFF02FF00FF02FF00,
            0xFF06FF04FF06FF04, 0xFF02FF00FF02FF00, 0xFF06FF04FF06FF04, 0xFF02FF00FF02FF00);
        luma = _mm512_shuffle_epi8(bytes, lumaAt);
        chroma = _mm512_shuffle_epi8(bytes, chromaAt);
    }

    // In each 128-bit lane k, a holds pixels 8k to 8k + 3 and b pixels 8k + 4 to 8k + 7.
    static void Store(std::uint32_t* destination, V even, V odd) {
        const V a = _mm512_unpacklo_epi32(even, odd);
        const V b = _mm512_unpackhi_epi32(even, odd);
        const V first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
        const V second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
        _mm512_storeu_si512(destination, _mm512_permutex2var_epi64(a, first, b));
        _mm512_storeu_si512(destination + 16, _mm512_permutex2var_epi64(a, second, b));
    }
    static void StoreTwice(std::uint32_t* destination, V even, V odd) {
        const V a = _mm512_unpacklo_epi32(even, odd);
        const V b = _mm512_unpackhi_epi32(even, odd);
        const V a0 = _mm512_unpacklo_epi32(a, a); // lane k: 8k 8k 8k+1 8k+1
        const V a1 = _mm512_unpackhi_epi32(a, a); // 8k+2 8k+2 8k+3 8k+3
        const V b0 = _mm512_unpacklo_epi32(b, b); // 8k+4 8k+4 8k+5 8k+5
        const V b1 = _mm512_unpackhi_epi32(b, b); // 8k+6 8k+6 8k+7 8k+7
        const V low = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
        const V high = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
        const V p = _mm512_permutex2var_epi64(a0, low, a1);   // a0.0 a1.0 a0.1 a1.1
        const V q = _mm512_permutex2var_epi64(b0, low, b1);   // b0.0 b1.0 b0.1 b1.1
        const V p2 = _mm512_permutex2var_epi64(a0, high, a1); // a0.2 a1.2 a0.3 a1.3
        const V q2 = _mm512_permutex2var_epi64(b0, high, b1); // b0.2 b1.2 b0.3 b1.3
        _mm512_storeu_si512(destination, _mm512_shuffle_i64x2(p, q, 0x44));
        _mm512_storeu_si512(destination + 16, _mm512_shuffle_i64x2(p, q, 0xEE));
        _mm512_storeu_si512(destination + 32, _mm512_shuffle_i64x2(p2, q2, 0x44));
        _mm512_storeu_si512(destination + 48, _mm512_shuffle_i64x2(p2, q2, 0xEE));
    }
    static void Grey(const std::uint8_t* source, std::uint32_t* destination) {
        const V grey = _mm512_set1_epi32(0x010101);
        for (int half = 0; half < 2; ++half) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * half));
            _mm512_storeu_si512(destination + 16 * half,
                                _mm512_mullo_epi32(_mm512_cvtepu8_epi32(bytes), grey));
        }
    }
};

} // namespace

const yuvrows::RowSet yuvrows::kAvx512Rows = simd::Rows<Avx512>();

#endif
