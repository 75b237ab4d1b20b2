// The vector rows, written over an instruction set's operations `A` (see yuvconverts_avx2.cpp
// and yuvconverts_neon.cpp, each of which includes this header after its instruction set's
// own). Only for those files.
//
// A step converts A::kPixels pixels with exact 32-bit integer sums, the arithmetic of
// yuvrows::PixelOf: each channel is floor(sum / 256000) clamped to 0..255, computed as
// floor(t / 125) with t = floor(sum / 2048) clamped to 0..31875 (= 255 * 125, so the clamp is
// the same), and the division by 125 as a multiply-high that is exact on that range. A step in
// which some green sum may be a whole multiple of 256000 (low 11 bits clear, clamped quotient
// divisible by 125) is redone by the plain row, which knows the triples where the extended
// computation lands one below.
#pragma once

#include "yuvrows.h"

namespace {
namespace simd {

constexpr int kLuma = 298082;   // 1.1643828125 * 256000
constexpr int kBlueU = 516411;  // 2.01723046875 * 256000
constexpr int kGreenU = 100291; // 0.39176171875 * 256000
constexpr int kGreenV = 208120; // 0.81296875 * 256000
constexpr int kRedV = 408583;   // 1.59602734375 * 256000
// The sums take the raw bytes; the offsets of 16 and 128 go into constant terms.
constexpr int kBlueBias = -16 * kLuma - 128 * kBlueU;
constexpr int kGreenBias = -16 * kLuma + 128 * kGreenU + 128 * kGreenV;
constexpr int kRedBias = -16 * kLuma - 128 * kRedV;

// The constants of a step, made once per row. Each goes through A::Opaque so that the compiler
// keeps it in a register or on the stack instead of rebuilding it inside the loop.
template <class A> struct Constants {
    using V = typename A::V;
    V word = A::Opaque(A::Set32(0xFFFF));
    V byte = A::Opaque(A::Set16(0xFF));
    V luma = A::Opaque(A::Set32(kLuma));
    V blueU = A::Opaque(A::Set32(kBlueU));
    V blueBias = A::Opaque(A::Set32(kBlueBias));
    V greenU = A::Opaque(A::Set32(-kGreenU));
    V greenV = A::Opaque(A::Set32(-kGreenV));
    V greenBias = A::Opaque(A::Set32(kGreenBias));
    V redV = A::Opaque(A::Set32(kRedV));
    V redBias = A::Opaque(A::Set32(kRedBias));
    V tMax = A::Opaque(A::Set16(31875));
    V by125 = A::Opaque(A::Set16(33555)); // t * 33555 >> 22 == t / 125 for t <= 31875
    V low11 = A::Opaque(A::Set32(2047));
    V n125 = A::Opaque(A::Set16(125));
    // Every triple of yuvrows::kGreenLandsLow has an exact green between these two.
    V tLowestLanding = A::Opaque(A::Set16(yuvrows::kLowestLandingGreen * 125));
    V tHighestLanding = A::Opaque(A::Set16(yuvrows::kHighestLandingGreen * 125));
};

// One channel as 16-bit words from the 32-bit sums of the even and the odd pixels: words in
// the order _mm*_packus_epi32 leaves them.
template <class A>
[[gnu::always_inline]] inline typename A::V Channel(const Constants<A>& k, typename A::V sumEven,
                                                    typename A::V sumOdd) {
    const typename A::V t = A::MinU16(
        A::PackUs32(A::template Srai32<11>(sumEven), A::template Srai32<11>(sumOdd)), k.tMax);
    return A::template Srli16<6>(A::MulhiU16(t, k.by125));
}

// Converts A::kPixels pixels. `luma` holds one luma byte per 16-bit word, pixel i in word i;
// `chroma` holds U and V as the low and high words of 32-bit lane j, shared by pixels 2j and
// 2j + 1. Gives the even pixels in `even` and the odd ones in `odd`, 32-bit lane j of each
// holding pixel 2j or 2j + 1. False when the step has to be redone in plain code.
template <class A>
[[gnu::always_inline]] inline bool Convert(const Constants<A>& k, typename A::V luma,
                                           typename A::V chroma, typename A::V& even,
                                           typename A::V& odd) {
    using V = typename A::V;
    const V yEven = A::And(luma, k.word);
    const V yOdd = A::template Srli32<16>(luma);
    const V u = A::And(chroma, k.word);
    const V v = A::template Srli32<16>(chroma);

    const V lumaEven = A::Mullo32(yEven, k.luma);
    const V lumaOdd = A::Mullo32(yOdd, k.luma);
    const V blueC = A::Add32(A::Mullo32(u, k.blueU), k.blueBias);
    const V greenC =
        A::Add32(A::Add32(A::Mullo32(u, k.greenU), A::Mullo32(v, k.greenV)), k.greenBias);
    const V redC = A::Add32(A::Mullo32(v, k.redV), k.redBias);

    const V blue = Channel<A>(k, A::Add32(lumaEven, blueC), A::Add32(lumaOdd, blueC));
    const V red = Channel<A>(k, A::Add32(lumaEven, redC), A::Add32(lumaOdd, redC));
    // Green keeps its unclamped quotient (saturated to 16 bits) for the check below.
    const V greenEven = A::Add32(lumaEven, greenC);
    const V greenOdd = A::Add32(lumaOdd, greenC);
    const V greenT =
        A::PackS32(A::template Srai32<11>(greenEven), A::template Srai32<11>(greenOdd));
    const V green = A::template Srli16<6>(
        A::MulhiU16(A::MinI16(A::MaxI16(greenT, A::Zero()), k.tMax), k.by125));

    // A green sum that is a multiple of 256000 has its low 11 bits clear (one sum in 2048
    // passes this first test), a quotient that 125 divides, and a green of 0 to 255 exactly.
    // Only whole greens in the range of the landing triples matter: clamping the quotient to
    // that range makes a whole green outside it (the black of a dark frame, say) fail the test.
    if (A::AnyClear32(greenEven, greenOdd, k.low11)) {
        const V lowBits = A::PackUs32(A::And(greenEven, k.low11), A::And(greenOdd, k.low11));
        const V landingT = A::MinI16(A::MaxI16(greenT, k.tLowestLanding), k.tHighestLanding);
        if (A::AnyZero16(A::Or(lowBits, A::Xor(A::Mullo16(green, k.n125), landingT)))) {
            return false;
        }
    }

    const V blueGreen = A::Or(blue, A::template Slli16<8>(green));
    even = A::Unpacklo16(blueGreen, red);
    odd = A::Unpackhi16(blueGreen, red);
    return true;
}

// ---- rows ----

template <class A, bool LumaLow>
void PackedPairsRow(const std::uint8_t* source, std::uint32_t* destination, std::int32_t groups) {
    const Constants<A> k;
    constexpr int kGroups = A::kPixels / 2;
    const yuvrows::PackedRow plain = LumaLow ? yuvrows::kPlainRows.yuy2 : yuvrows::kPlainRows.uyvy;
    for (; groups >= kGroups; groups -= kGroups, source += 4 * kGroups, destination += A::kPixels) {
        const typename A::V words = A::Load(source);
        const typename A::V lowBytes = A::And(words, k.byte);
        const typename A::V highBytes = A::template Srli16<8>(words);
        typename A::V even, odd;
        if (Convert<A>(k, LumaLow ? lowBytes : highBytes, LumaLow ? highBytes : lowBytes, even,
                       odd)) {
            A::Store(destination, even, odd);
        } else {
            plain(source, destination, kGroups);
        }
    }
    plain(source, destination, groups);
}

// Y211 groups Y0 U Y2 V are YUY2 groups whose two pixels are each written twice.
template <class A>
void Y211Row(const std::uint8_t* source, std::uint32_t* destination, std::int32_t groups) {
    const Constants<A> k;
    constexpr int kGroups = A::kPixels / 2;
    for (; groups >= kGroups;
         groups -= kGroups, source += 4 * kGroups, destination += 2 * A::kPixels) {
        const typename A::V words = A::Load(source);
        typename A::V even, odd;
        if (Convert<A>(k, A::And(words, k.byte), A::template Srli16<8>(words), even, odd)) {
            A::StoreTwice(destination, even, odd);
        } else {
            yuvrows::kPlainRows.y211(source, destination, kGroups);
        }
    }
    yuvrows::kPlainRows.y211(source, destination, groups);
}

template <class A>
void Y8Row(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width) {
    for (; width >= A::kPixels;
         width -= A::kPixels, source += A::kPixels, destination += A::kPixels) {
        A::Grey(source, destination);
    }
    yuvrows::kPlainRows.y8(source, destination, width);
}

template <class A>
void BTYUVRow(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width) {
    const Constants<A> k;
    for (; width >= A::kPixels;
         width -= A::kPixels, source += A::kPixels / 8 * 12, destination += A::kPixels) {
        typename A::V luma, chroma, even, odd;
        A::LoadBTYUV(source, luma, chroma);
        if (Convert<A>(k, luma, chroma, even, odd)) {
            A::Store(destination, even, odd);
        } else {
            yuvrows::kPlainRows.btyuv(source, destination, A::kPixels);
        }
    }
    yuvrows::kPlainRows.btyuv(source, destination, width);
}

template <class A>
void YUV12Row(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr,
              std::uint32_t* destination, std::int32_t blocks) {
    const Constants<A> k;
    constexpr int kBlocks = A::kPixels / 2;
    for (; blocks >= kBlocks; blocks -= kBlocks, luma += A::kPixels, cb += kBlocks, cr += kBlocks,
                              destination += A::kPixels) {
        typename A::V even, odd;
        if (Convert<A>(k, A::WidenLuma(luma), A::PairChroma(cb, cr), even, odd)) {
            A::Store(destination, even, odd);
        } else {
            yuvrows::kPlainRows.yuv12(luma, cb, cr, destination, kBlocks);
        }
    }
    yuvrows::kPlainRows.yuv12(luma, cb, cr, destination, blocks);
}

template <class A>
void YVU9Row(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr,
             std::uint32_t* destination, std::int32_t blocks) {
    const Constants<A> k;
    constexpr int kBlocks = A::kPixels / 4;
    for (; blocks >= kBlocks; blocks -= kBlocks, luma += A::kPixels, cb += kBlocks, cr += kBlocks,
                              destination += A::kPixels) {
        typename A::V even, odd;
        if (Convert<A>(k, A::WidenLuma(luma), A::SpreadChroma(cb, cr), even, odd)) {
            A::Store(destination, even, odd);
        } else {
            yuvrows::kPlainRows.yvu9(luma, cb, cr, destination, kBlocks);
        }
    }
    yuvrows::kPlainRows.yvu9(luma, cb, cr, destination, blocks);
}

template <class A> constexpr yuvrows::RowSet Rows() {
    return {PackedPairsRow<A, true>,
            PackedPairsRow<A, false>,
            Y211Row<A>,
            Y8Row<A>,
            BTYUVRow<A>,
            YVU9Row<A>,
            YUV12Row<A>};
}

} // namespace simd
} // namespace
