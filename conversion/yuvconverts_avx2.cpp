// The AVX2 rows. This file alone is compiled for AVX2; its rows are only handed out after the
// CPU check in yuvconverts.cpp. It uses nothing but intrinsics and its own templates, so no
// inline function built for AVX2 can end up shared with the rest of the program.
#include "yuvrows.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "yuvsimd.h"

namespace {

struct Avx2 {
    using V = __m256i;
    static constexpr int kPixels = 16;

    static V Opaque(V a) {
        asm("" : "+x"(a));
        return a;
    }
    static V Set32(int x) { return _mm256_set1_epi32(x); }
    static V Set16(int x) { return _mm256_set1_epi16(short(x)); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    template <int N> static V Srli32(V a) { return _mm256_srli_epi32(a, N); }
    template <int N> static V Srai32(V a) { return _mm256_srai_epi32(a, N); }
    template <int N> static V Srli16(V a) { return _mm256_srli_epi16(a, N); }
    template <int N> static V Slli16(V a) { return _mm256_slli_epi16(a, N); }
    static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V Mullo32(V a, V b) { return _mm256_mullo_epi32(a, b); }
    static V Mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V MulhiU16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V MinU16(V a, V b) { return _mm256_min_epu16(a, b); }
    static V Zero() { return _mm256_setzero_si256(); }
    static V MaxI16(V a, V b) { return _mm256_max_epi16(a, b); }
    static V MinI16(V a, V b) { return _mm256_min_epi16(a, b); }
    static V PackS32(V a, V b) { return _mm256_packs_epi32(a, b); }
    static V PackUs32(V a, V b) { return _mm256_packus_epi32(a, b); }
    static V Unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V Unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static bool AnyZero16(V a) {
        const V zero = _mm256_cmpeq_epi16(a, _mm256_setzero_si256());
        return !_mm256_testz_si256(zero, zero);
    }

    // Whether some 32-bit lane of a or b has all the bits of mask clear.
    static bool AnyClear32(V a, V b, V mask) {
        const V least = _mm256_min_epu32(_mm256_and_si256(a, mask), _mm256_and_si256(b, mask));
        const V clear = _mm256_cmpeq_epi32(least, _mm256_setzero_si256());
        return !_mm256_testz_si256(clear, clear);
    }

    static V Load(const std::uint8_t* source) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
    }
    static V WidenLuma(const std::uint8_t* source) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)));
    }
    // 8 samples of each plane, one pair per two pixels.
    static V PairChroma(const std::uint8_t* cb, const std::uint8_t* cr) {
        return _mm256_cvtepu8_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr))));
    }
    // 4 samples of each plane, one pair per four pixels.
    static V SpreadChroma(const std::uint8_t* cb, const std::uint8_t* cr) {
        int u, v;
        __builtin_memcpy(&u, cb, 4);
        __builtin_memcpy(&v, cr, 4);
        const __m128i spread = _mm_setr_epi8(0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7);
        return _mm256_cvtepu8_epi16(_mm_shuffle_epi8(
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(u), _mm_cvtsi32_si128(v)), spread));
    }
    // Two 12-byte groups: lane 0 holds bytes 0-15, lane 1 bytes 8-23 (so the second group
    // starts at 4 in its lane). Luma at 1 3 5 7 8 9 10 11 of a group; chroma (U, V) at 0 and 2
    // for its pixels 0-3, at 4 and 6 for pixels 4-7.
    static void LoadBTYUV(const std::uint8_t* source, V& luma, V& chroma) {
        const V bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(source + 8),
                                            reinterpret_cast<const __m128i*>(source));
        const V lumaAt =
            _mm256_setr_epi8(1, -1, 3, -1, 5, -1, 7, -1, 8, -1, 9, -1, 10, -1, 11, -1, 5, -1, 7, -1,
                             9, -1, 11, -1, 12, -1, 13, -1, 14, -1, 15, -1);
        const V chromaAt =
            _mm256_setr_epi8(0, -1, 2, -1, 0, -1, 2, -1, 4, -1, 6, -1, 4, -1, 6, -1, 4, -1, 6, -1,
                             4, -1, 6, -1, 8, -1, 10, -1, 8, -1, 10, -1);
        luma = _mm256_shuffle_epi8(bytes, lumaAt);
        chroma = _mm256_shuffle_epi8(bytes, chromaAt);
    }

    static void Store(std::uint32_t* destination, V even, V odd) {
        const V a = _mm256_unpacklo_epi32(even, odd); // pixels 0-3, 8-11
        const V b = _mm256_unpackhi_epi32(even, odd); // pixels 4-7, 12-15
        V* out = reinterpret_cast<V*>(destination);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(a, b, 0x31));
    }
    static void StoreTwice(std::uint32_t* destination, V even, V odd) {
        const V a = _mm256_unpacklo_epi32(even, odd); // 0-3, 8-11
        const V b = _mm256_unpackhi_epi32(even, odd); // 4-7, 12-15
        const V a0 = _mm256_unpacklo_epi32(a, a);     // 0 0 1 1, 8 8 9 9
        const V a1 = _mm256_unpackhi_epi32(a, a);     // 2 2 3 3, 10 10 11 11
        const V b0 = _mm256_unpacklo_epi32(b, b);     // 4 4 5 5, 12 12 13 13
        const V b1 = _mm256_unpackhi_epi32(b, b);     // 6 6 7 7, 14 14 15 15
        V* out = reinterpret_cast<V*>(destination);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(a0, a1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(b0, b1, 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(a0, a1, 0x31));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(b0, b1, 0x31));
    }
    static void Grey(const std::uint8_t* source, std::uint32_t* destination) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
        const V grey = _mm256_set1_epi32(0x010101);
        V* out = reinterpret_cast<V*>(destination);
        _mm256_storeu_si256(out, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(bytes), grey));
        _mm256_storeu_si256(
            out + 1, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), grey));
    }
};

} // namespace

const yuvrows::RowSet yuvrows::kAvx2Rows = simd::Rows<Avx2>();

#endif
