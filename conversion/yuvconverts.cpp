// Compression codes, the pixel transform and the frame converters.
#include "yuvconverts.h"

#include "yuvrows.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace {

// The transform's coefficients are exact multiples of 1/256000, so each channel is an integer
// sum divided by kScale: k = y * 1.1643828125 = y * 298082 / 256000, and so on.
constexpr std::int32_t kScale = 256000;
constexpr std::int32_t kLuma = 298082;   // 1.1643828125
constexpr std::int32_t kBlueU = 516411;  // 2.01723046875
constexpr std::int32_t kGreenU = 100291; // 0.39176171875
constexpr std::int32_t kGreenV = 208120; // 0.81296875
constexpr std::int32_t kRedV = 408583;   // 1.59602734375

std::uint32_t Clamp(std::int32_t value) {
    if (value > 255) {
        value = 255;
    }
    if (value < 0) {
        value = 0;
    }
    return std::uint32_t(value);
}

} // namespace

const std::uint32_t yuvrows::kGreenLandsLow[15] = {
    0x2B528F, 0x2F441A, 0x54E81C, 0x58E4A6, 0x60D2BB, 0x64C446, 0x6CB25B, 0x7C8E85,
    0x8C6AAF, 0xC1EADB, 0xC9D8F0, 0xCDCA7B, 0xE594BA, 0xF570E4, 0xFD5EF9};

// Each channel is the exact sum truncated toward zero, then clamped. The reference arithmetic
// (80-bit extended, products and sums rounded, green summed left to right) agrees with the
// exact sum everywhere except at the triples of kGreenLandsLow, where the green sum is a whole
// number and the rounded one lands just below it.
std::uint32_t yuvrows::PixelOf(std::uint32_t Y, std::uint32_t U, std::uint32_t V) {
    const std::int32_t y = std::int32_t(Y) - 16;
    const std::int32_t u = std::int32_t(U) - 128;
    const std::int32_t v = std::int32_t(V) - 128;
    const std::int32_t k = kLuma * y;
    const std::int32_t blue = (k + kBlueU * u) / kScale;
    const std::int32_t greenSum = k - kGreenU * u - kGreenV * v;
    std::int32_t green = greenSum / kScale;
    if (greenSum % kScale == 0 &&
        std::binary_search(std::begin(kGreenLandsLow), std::end(kGreenLandsLow),
                           Y | U << 8 | V << 16)) {
        --green;
    }
    const std::int32_t red = (k + kRedV * v) / kScale;
    return Clamp(blue) | Clamp(green) << 8 | Clamp(red) << 16;
}

TVideoCodec VideoCodecFromCompression(std::uint32_t compression) {
    switch (compression) {
    case 0: // BI_RGB
    case 3: // BI_BITFIELDS
        return vcRGB;
    case CompressionYUY2:
        return vcYUY2;
    case CompressionUYVY:
        return vcUYVY;
    case CompressionY41P:
        return vcBTYUV;
    case CompressionYVU9:
        return vcYVU9;
    case CompressionI420:
        return vcYUV12;
    case CompressionY8:
        return vcY8;
    case CompressionY211:
        return vcY211;
    case CompressionRGB32:
        return vcRGB32;
    default:
        return vcUnknown;
    }
}

std::uint32_t CodecRowBytes(TVideoCodec codec, std::int32_t width) {
    if (width <= 0) {
        return 0;
    }
    const auto w = static_cast<std::uint32_t>(width);
    switch (codec) {
    case vcRGB:
        return w * 3;
    case vcRGB32:
        return w * 4;
    case vcYUY2:
    case vcUYVY:
        return w * 2;
    case vcBTYUV:
        return (w + 7) / 8 * 12;
    case vcY211:
        return (w + 3) / 4 * 4;
    case vcY8:
    case vcYVU9:
    case vcYUV12:
        return w;
    default:
        return 0;
    }
}

int CodecChromaDivisor(TVideoCodec codec) {
    return codec == vcYUV12 ? 2 : codec == vcYVU9 ? 4 : 0;
}

std::uint32_t CodecFrameBytes(TVideoCodec codec, std::int32_t width, std::int32_t height) {
    if (height <= 0) {
        return 0;
    }
    const std::uint32_t rowBytes = CodecRowBytes(codec, width);
    const auto h = static_cast<std::uint32_t>(height);
    const auto n = static_cast<std::uint32_t>(CodecChromaDivisor(codec));
    if (n == 0) {
        return rowBytes * h;
    }
    return rowBytes * h + 2 * ((rowBytes + n - 1) / n) * ((h + n - 1) / n);
}

std::uint16_t CodecBitCount(TVideoCodec codec) {
    switch (codec) {
    case vcRGB:
        return 24;
    case vcRGB32:
        return 32;
    case vcYUY2:
    case vcUYVY:
        return 16;
    case vcBTYUV:
    case vcYUV12:
        return 12;
    case vcYVU9:
        return 9;
    case vcY8:
    case vcY211:
        return 8;
    default:
        return 0;
    }
}

std::uint32_t YUVToRGBPixel(std::uint32_t triple) {
    return yuvrows::PixelOf(triple & 0xFF, triple >> 8 & 0xFF, triple >> 16 & 0xFF);
}

// ---- plain rows ----

namespace {

template <int LumaAt, int ChromaAt>
void PackedPairsRow(const std::uint8_t* source, std::uint32_t* destination, std::int32_t groups) {
    for (std::int32_t i = 0; i < groups; ++i, source += 4, destination += 2) {
        const std::uint32_t u = source[ChromaAt];
        const std::uint32_t v = source[ChromaAt + 2];
        destination[0] = yuvrows::PixelOf(source[LumaAt], u, v);
        destination[1] = yuvrows::PixelOf(source[LumaAt + 2], u, v);
    }
}

void Y211Row(const std::uint8_t* source, std::uint32_t* destination, std::int32_t groups) {
    for (std::int32_t i = 0; i < groups; ++i, source += 4, destination += 4) {
        const std::uint32_t p = yuvrows::PixelOf(source[0], source[1], source[3]);
        const std::uint32_t q = yuvrows::PixelOf(source[2], source[1], source[3]);
        destination[0] = p;
        destination[1] = p;
        destination[2] = q;
        destination[3] = q;
    }
}

void Y8Row(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width) {
    for (std::int32_t i = 0; i < width; ++i) {
        const std::uint32_t l = source[i];
        destination[i] = l | l << 8 | l << 16;
    }
}

void BTYUVRow(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width) {
    static constexpr int kLumaAt[8] = {1, 3, 5, 7, 8, 9, 10, 11};
    for (std::int32_t x = 0; x < width; ++x) {
        const std::uint8_t* group = source + std::ptrdiff_t(x / 8) * 12;
        const int i = x % 8;
        const int chromaAt = i < 4 ? 0 : 4;
        destination[x] = yuvrows::PixelOf(group[kLumaAt[i]], group[chromaAt], group[chromaAt + 2]);
    }
}

template <int N>
void PlanarBlocksRow(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr,
                     std::uint32_t* destination, std::int32_t blocks) {
    for (std::int32_t b = 0; b < blocks; ++b) {
        for (int i = 0; i < N; ++i) {
            destination[b * N + i] = yuvrows::PixelOf(luma[b * N + i], cb[b], cr[b]);
        }
    }
}

// Destination row for source row r of a bottom-up frame.
std::uint32_t* BottomUpRow(std::uint32_t* destination, std::int32_t width, std::int32_t height,
                           std::int32_t r) {
    return destination + std::ptrdiff_t(height - 1 - r) * width;
}

void PackedFrame(yuvrows::PackedRow row, std::int32_t pixelsPerGroup, std::ptrdiff_t rowBytes,
                 const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
                 std::int32_t height) {
    const std::int32_t groups = width / pixelsPerGroup;
    if (groups <= 0) {
        return;
    }
    for (std::int32_t r = 0; r < height; ++r) {
        row(source + r * rowBytes, BottomUpRow(destination, width, height, r), groups);
    }
}

template <int N>
void PlanarFrame(yuvrows::PlanarRow row, bool crFirst, const std::uint8_t* source,
                 std::uint32_t* destination, std::int32_t width, std::int32_t height) {
    const std::int32_t blocks = width / N;
    const std::int32_t bands = height / N;
    if (blocks <= 0 || bands <= 0) {
        return;
    }
    const std::ptrdiff_t chromaRow = (std::ptrdiff_t(width) + N - 1) / N;
    const std::ptrdiff_t lumaSize = std::ptrdiff_t(width) * height;
    const std::uint8_t* first = source + lumaSize;
    const std::uint8_t* second = first + (std::ptrdiff_t(height) + N - 1) / N * chromaRow;
    const std::uint8_t* cb = crFirst ? second : first;
    const std::uint8_t* cr = crFirst ? first : second;
    for (std::int32_t r = 0; r < bands * N; ++r) {
        const std::ptrdiff_t chromaAt = (r / N) * chromaRow;
        row(source + std::ptrdiff_t(r) * width, cb + chromaAt, cr + chromaAt,
            BottomUpRow(destination, width, height, r), blocks);
    }
}

} // namespace

const yuvrows::RowSet yuvrows::kPlainRows = {
    PackedPairsRow<0, 1>, PackedPairsRow<1, 0>, Y211Row, Y8Row, BTYUVRow,
    PlanarBlocksRow<4>,   PlanarBlocksRow<2>};

#if defined(__x86_64__)
const yuvrows::RowSet* yuvrows::Avx2Rows() {
    return __builtin_cpu_supports("avx2") ? &kAvx2Rows : nullptr;
}
#else
const yuvrows::RowSet* yuvrows::Avx2Rows() {
    return nullptr;
}
#endif

#if defined(__aarch64__)
const yuvrows::RowSet* yuvrows::NeonRows() {
    return &kNeonRows;
}
#else
const yuvrows::RowSet* yuvrows::NeonRows() {
    return nullptr;
}
#endif

const yuvrows::RowSet& yuvrows::ActiveRows() {
    static const RowSet* const active = [] {
        const RowSet* vector = Avx2Rows();
        if (!vector) {
            vector = NeonRows();
        }
        return vector ? vector : &kPlainRows;
    }();
    return *active;
}

// ---- frames ----

namespace {

void Y8Frame(yuvrows::WidthRow row, const std::uint8_t* source, std::uint32_t* destination,
             std::int32_t width, std::int32_t height) {
    if (width <= 0) {
        return;
    }
    for (std::int32_t r = 0; r < height; ++r) {
        row(source + std::ptrdiff_t(r) * width, BottomUpRow(destination, width, height, r), width);
    }
}

// The one layout written top-down.
void BTYUVFrame(yuvrows::WidthRow row, const std::uint8_t* source, std::uint32_t* destination,
                std::int32_t width, std::int32_t height) {
    if (width <= 0) {
        return;
    }
    const std::ptrdiff_t rowBytes = (std::ptrdiff_t(width) + 7) / 8 * 12;
    for (std::int32_t r = 0; r < height; ++r) {
        row(source + r * rowBytes, destination + std::ptrdiff_t(r) * width, width);
    }
}

} // namespace

bool yuvrows::Convert(const RowSet& rows, TVideoCodec codec, const std::uint8_t* source,
                      std::uint32_t* destination, std::int32_t width, std::int32_t height) {
    switch (codec) {
    case vcYUY2:
        PackedFrame(rows.yuy2, 2, std::ptrdiff_t(width) * 2, source, destination, width, height);
        return true;
    case vcUYVY:
        PackedFrame(rows.uyvy, 2, std::ptrdiff_t(width) * 2, source, destination, width, height);
        return true;
    case vcY211:
        PackedFrame(rows.y211, 4, (std::ptrdiff_t(width) + 3) / 4 * 4, source, destination, width,
                    height);
        return true;
    case vcY8:
        Y8Frame(rows.y8, source, destination, width, height);
        return true;
    case vcBTYUV:
        BTYUVFrame(rows.btyuv, source, destination, width, height);
        return true;
    case vcYVU9:
        PlanarFrame<4>(rows.yvu9, true, source, destination, width, height);
        return true;
    case vcYUV12:
        PlanarFrame<2>(rows.yuv12, false, source, destination, width, height);
        return true;
    default: // vcUnknown, vcRGB and every other value
        return false;
    }
}

// ---- public converters ----

void BGR24ToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
                std::int32_t height) {
    if (width <= 0 || height <= 0) {
        return;
    }
    const std::ptrdiff_t pixels = std::ptrdiff_t(width) * height;
    for (std::ptrdiff_t i = 0; i < pixels; ++i, source += 3) {
        destination[i] = source[0] | source[1] << 8 | std::uint32_t(source[2]) << 16;
    }
}

void YUY2ToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
               std::int32_t height) {
    yuvrows::Convert(yuvrows::ActiveRows(), vcYUY2, source, destination, width, height);
}

void UYVYToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
               std::int32_t height) {
    yuvrows::Convert(yuvrows::ActiveRows(), vcUYVY, source, destination, width, height);
}

void Y211ToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
               std::int32_t height) {
    yuvrows::Convert(yuvrows::ActiveRows(), vcY211, source, destination, width, height);
}

void Y8ToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
             std::int32_t height) {
    yuvrows::Convert(yuvrows::ActiveRows(), vcY8, source, destination, width, height);
}

void BTYUVToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
                std::int32_t height) {
    yuvrows::Convert(yuvrows::ActiveRows(), vcBTYUV, source, destination, width, height);
}

void YVU9ToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
               std::int32_t height) {
    yuvrows::Convert(yuvrows::ActiveRows(), vcYVU9, source, destination, width, height);
}

void YUV12ToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
                std::int32_t height) {
    yuvrows::Convert(yuvrows::ActiveRows(), vcYUV12, source, destination, width, height);
}

bool ConvertCodecToRGB(TVideoCodec codec, const std::uint8_t* source, std::uint32_t* destination,
                       std::int32_t width, std::int32_t height) {
    // Only the low seven bits name the format.
    return yuvrows::Convert(yuvrows::ActiveRows(), TVideoCodec(codec & 0x7F), source, destination,
                            width, height);
}
