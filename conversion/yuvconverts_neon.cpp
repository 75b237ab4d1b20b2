// The NEON rows of 64-bit ARM, where every CPU has NEON: built for the baseline and used
// without a run-time check. A step is 8 pixels, one 128-bit register of 16-bit words.
#include "yuvrows.h"

#if defined(__aarch64__)

#include <arm_neon.h>

#include "yuvsimd.h"

namespace {

struct Neon {
    using V = uint32x4_t;
    static constexpr int kPixels = 8;

    static uint16x8_t U16(V a) { return vreinterpretq_u16_u32(a); }
    static int16x8_t S16(V a) { return vreinterpretq_s16_u32(a); }
    static int32x4_t S32(V a) { return vreinterpretq_s32_u32(a); }
    static V Of(uint16x8_t a) { return vreinterpretq_u32_u16(a); }
    static V Of(int16x8_t a) { return vreinterpretq_u32_s16(a); }
    static V Of(int32x4_t a) { return vreinterpretq_u32_s32(a); }

    static V Opaque(V a) {
        asm("" : "+w"(a));
        return a;
    }
    static V Set32(int x) { return vdupq_n_u32(std::uint32_t(x)); }
    static V Set16(int x) { return Of(vdupq_n_u16(std::uint16_t(x))); }
    static V And(V a, V b) { return vandq_u32(a, b); }
    static V Or(V a, V b) { return vorrq_u32(a, b); }
    static V Xor(V a, V b) { return veorq_u32(a, b); }
    template <int N> static V Srli32(V a) { return vshrq_n_u32(a, N); }
    template <int N> static V Srai32(V a) { return Of(vshrq_n_s32(S32(a), N)); }
    template <int N> static V Srli16(V a) { return Of(vshrq_n_u16(U16(a), N)); }
    template <int N> static V Slli16(V a) { return Of(vshlq_n_u16(U16(a), N)); }
    static V Add32(V a, V b) { return vaddq_u32(a, b); }
    static V Mullo32(V a, V b) { return vmulq_u32(a, b); }
    static V Mullo16(V a, V b) { return Of(vmulq_u16(U16(a), U16(b))); }
    static V MulhiU16(V a, V b) {
        const uint32x4_t low = vmull_u16(vget_low_u16(U16(a)), vget_low_u16(U16(b)));
        const uint32x4_t high = vmull_high_u16(U16(a), U16(b));
        return Of(vuzp2q_u16(vreinterpretq_u16_u32(low), vreinterpretq_u16_u32(high)));
    }
    static V MinU16(V a, V b) { return Of(vminq_u16(U16(a), U16(b))); }
    static V Zero() { return vdupq_n_u32(0); }
    static V MaxI16(V a, V b) { return Of(vmaxq_s16(S16(a), S16(b))); }
    static V MinI16(V a, V b) { return Of(vminq_s16(S16(a), S16(b))); }
    // The packs of x86: a's four lanes saturated to 16 bits, then b's.
    static V PackS32(V a, V b) { return Of(vcombine_s16(vqmovn_s32(S32(a)), vqmovn_s32(S32(b)))); }
    static V PackUs32(V a, V b) {
        return Of(vcombine_u16(vqmovun_s32(S32(a)), vqmovun_s32(S32(b))));
    }
    static V Unpacklo16(V a, V b) { return Of(vzip1q_u16(U16(a), U16(b))); }
    static V Unpackhi16(V a, V b) { return Of(vzip2q_u16(U16(a), U16(b))); }
    static bool AnyZero16(V a) { return vminvq_u16(U16(a)) == 0; }
    // Whether some 32-bit lane of a or b has all the bits of mask clear.
    static bool AnyClear32(V a, V b, V mask) {
        return vminvq_u32(vminq_u32(vandq_u32(a, mask), vandq_u32(b, mask))) == 0;
    }

    static V Load(const std::uint8_t* source) { return vreinterpretq_u32_u8(vld1q_u8(source)); }
    static V WidenLuma(const std::uint8_t* source) { return Of(vmovl_u8(vld1_u8(source))); }
    // 4 samples of each plane, one pair per two pixels.
    static V PairChroma(const std::uint8_t* cb, const std::uint8_t* cr) {
        std::uint32_t u, v;
        __builtin_memcpy(&u, cb, 4);
        __builtin_memcpy(&v, cr, 4);
        const uint8x8_t pairs =
            vzip1_u8(vreinterpret_u8_u32(vdup_n_u32(u)), vreinterpret_u8_u32(vdup_n_u32(v)));
        return Of(vmovl_u8(pairs));
    }
    // 2 samples of each plane, one pair per four pixels.
    static V SpreadChroma(const std::uint8_t* cb, const std::uint8_t* cr) {
        const std::uint32_t first = cb[0] | std::uint32_t(cr[0]) << 16;
        const std::uint32_t second = cb[1] | std::uint32_t(cr[1]) << 16;
        return vcombine_u32(vdup_n_u32(first), vdup_n_u32(second));
    }
    // One 12-byte group. Luma at 1 3 5 7 8 9 10 11; chroma (U, V) at 0 and 2 for its pixels
    // 0-3, at 4 and 6 for pixels 4-7. Index 0xFF gives a zero byte.
    static void LoadBTYUV(const std::uint8_t* source, V& luma, V& chroma) {
        std::uint32_t tail;
        __builtin_memcpy(&tail, source + 8, 4);
        const uint8x16_t bytes =
            vcombine_u8(vld1_u8(source), vreinterpret_u8_u32(vdup_n_u32(tail)));
        static constexpr std::uint8_t kLumaAt[16] = {1, 0xFF, 3, 0xFF, 5,  0xFF, 7,  0xFF,
                                                     8, 0xFF, 9, 0xFF, 10, 0xFF, 11, 0xFF};
        static constexpr std::uint8_t kChromaAt[16] = {0, 0xFF, 2, 0xFF, 0, 0xFF, 2, 0xFF,
                                                       4, 0xFF, 6, 0xFF, 4, 0xFF, 6, 0xFF};
        luma = vreinterpretq_u32_u8(vqtbl1q_u8(bytes, vld1q_u8(kLumaAt)));
        chroma = vreinterpretq_u32_u8(vqtbl1q_u8(bytes, vld1q_u8(kChromaAt)));
    }

    // Even and odd pixels interleaved: pixels 0-7.
    static void Store(std::uint32_t* destination, V even, V odd) {
        vst2q_u32(destination, (uint32x4x2_t{{even, odd}}));
    }
    // Each pixel twice: 0 0 1 1 ... 7 7.
    static void StoreTwice(std::uint32_t* destination, V even, V odd) {
        vst4q_u32(destination, (uint32x4x4_t{{even, even, odd, odd}}));
    }
    // 8 grey pixels: each byte as blue, green and red, zero on top.
    static void Grey(const std::uint8_t* source, std::uint32_t* destination) {
        const uint8x8_t bytes = vld1_u8(source);
        vst4_u8(reinterpret_cast<std::uint8_t*>(destination),
                (uint8x8x4_t{{bytes, bytes, bytes, vdup_n_u8(0)}}));
    }
};

} // namespace

const yuvrows::RowSet yuvrows::kNeonRows = simd::Rows<Neon>();

#endif
