/*
 * Looks formats up in one constant table and copies frames out of buffers with padded rows into
 * tightly packed ones. The size methods pass the table's compression code to the layout functions
 * and answer 0 for compressed formats. RepackFrame turns RGB rows over itself; for other layouts
 * it works out where the planes start and leaves the copying to RepackPlanes.
 */
#include "pixelformats.h"

#include <cstring>

#include <linux/videodev2.h>

#include "frameformat.h"

namespace {

using enum PixelFormatKind;

// RGB3 and BGR3 share the code BI_RGB and differ in redFirst, which the lookup by compression uses
// to tell them apart.
constexpr PixelFormatInfo Table[] = {
    {"YUYV", V4L2_PIX_FMT_YUYV, CompressionYUY2, Layout, false},
    {"UYVY", V4L2_PIX_FMT_UYVY, CompressionUYVY, Layout, false},
    {"YU12", V4L2_PIX_FMT_YUV420, CompressionI420, Layout, false},
    {"GREY", V4L2_PIX_FMT_GREY, CompressionY8, Layout, false},
    {"Y41P", V4L2_PIX_FMT_Y41P, CompressionY41P, Layout, false},
    {"YVU9", V4L2_PIX_FMT_YVU410, CompressionYVU9, Layout, false},
    {"RGB3", V4L2_PIX_FMT_RGB24, BI_RGB, RGB, true},
    {"BGR3", V4L2_PIX_FMT_BGR24, BI_RGB, RGB, false},
    {"MJPEG", V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_MJPEG, Compressed, false},
    {"JPEG", V4L2_PIX_FMT_JPEG, V4L2_PIX_FMT_JPEG, Compressed, false},
    // Sent by no V4L2 driver; the virtual camera has it at 640 x 480.
    {"Y211", 0, CompressionY211, Layout, false},
};

} // namespace

std::uint32_t PixelFormatInfo::RowBytes(int width) const {
    return kind == Compressed ? 0 : LayoutRowBytes(compression, width);
}

std::uint32_t PixelFormatInfo::FrameBytes(int width, int height) const {
    return kind == Compressed ? 0 : LayoutFrameBytes(compression, width, height);
}

int PixelFormatInfo::ChromaDivisor() const {
    return kind == Compressed ? 0 : CodecChromaDivisor(VideoCodecFromCompression(compression));
}

std::uint16_t PixelFormatInfo::BitCount() const {
    return kind == Compressed ? 0 : LayoutBitCount(compression);
}

std::span<const PixelFormatInfo> PixelFormats() {
    return Table;
}

const PixelFormatInfo* PixelFormatOfFourCC(std::uint32_t fourcc) {
    for (const PixelFormatInfo& format : Table) {
        // Zero marks a row without a V4L2 format, so it must not match; otherwise 0 would find
        // Y211.
        if (format.fourcc == fourcc && fourcc != 0) {
            return &format;
        }
    }
    return nullptr;
}

const PixelFormatInfo* PixelFormatOfCompression(std::uint32_t compression) {
    for (const PixelFormatInfo& format : Table) {
        if (format.compression == compression && !format.redFirst) {
            return &format;
        }
    }
    return nullptr;
}

std::size_t StridedFrameBytes(std::uint32_t compression, int width, int height,
                              std::uint32_t stride) {
    const std::size_t row = LayoutRowBytes(compression, width);
    if (row == 0 || height <= 0) {
        return 0;
    }
    const std::size_t h = static_cast<std::size_t>(height);
    const int n = CodecChromaDivisor(VideoCodecFromCompression(compression));
    if (n == 0) {
        // Packed layout: YUYV at 640 x 480 with a stride of 1536 needs 1536 * 479 + 1280 = 737024
        // bytes.
        return stride * (h - 1) + row;
    }
    // Rounded up, so an odd size keeps its last chroma row: 481 rows with divisor 2 give 241.
    const std::size_t chromaRows = (h + n - 1) / n;
    const std::size_t chromaRow = (row + n - 1) / n;
    // The two chroma planes count as one run of rows, of which the last is unpadded. I420 at 640 x
    // 480 with a stride of 704 needs 704 * 480 + 352 * 479 + 320 = 506848 bytes.
    return stride * h + (stride / n) * (2 * chromaRows - 1) + chromaRow;
}

void RepackFrame(const PixelFormatInfo& format, const std::uint8_t* source, std::uint32_t stride,
                 int width, int height, std::uint8_t* out) {
    const std::size_t row = format.RowBytes(width);
    if (format.kind == RGB) {
        // Bottom row first, each pixel blue, green, red.
        for (int r = 0; r < height; ++r) {
            const std::uint8_t* from = source + std::size_t(r) * stride;
            // Source row 0 lands in the last output row, so the two buffers must not overlap.
            std::uint8_t* to = out + std::size_t(height - 1 - r) * row;
            if (!format.redFirst) {
                std::memcpy(to, from, row);
                continue;
            }
            for (int x = 0; x < width; ++x, from += 3, to += 3) {
                to[0] = from[2], to[1] = from[1], to[2] = from[0];
            }
        }
        return;
    }
    // The chroma planes follow the luma plane, their rows stride / divisor apart.
    const int n = format.ChromaDivisor();
    // The test for 0 keeps packed layouts from dividing by zero. For I420 with a stride of 704 and
    // 480 rows this is 352 * 240 = 84480, which puts the second chroma plane at 337920 + 84480 =
    // 422400.
    const std::size_t chromaPlane = n == 0 ? 0 : (stride / n) * ((std::size_t(height) + n - 1) / n);
    const std::uint8_t* const planes[3] = {source, source + std::size_t(stride) * height,
                                           source + std::size_t(stride) * height + chromaPlane};
    RepackPlanes(format, planes, stride, width, height, out);
}

void RepackPlanes(const PixelFormatInfo& format, const std::uint8_t* const planes[3],
                  std::uint32_t stride, int width, int height, std::uint8_t* out) {
    const std::size_t row = format.RowBytes(width);
    for (int r = 0; r < height; ++r) {
        std::memcpy(out + std::size_t(r) * row, planes[0] + std::size_t(r) * stride, row);
    }
    const int n = format.ChromaDivisor();
    if (n == 0) {
        return;
    }
    const std::size_t chromaRow = (row + n - 1) / n;
    const std::size_t chromaRows = (std::size_t(height) + n - 1) / n;
    const std::size_t chromaStride = stride / n;
    // This pointer runs on through both planes, so the second follows the first without a gap, in
    // the order given.
    std::uint8_t* to = out + row * height;
    for (int plane = 1; plane <= 2; ++plane) {
        for (std::size_t r = 0; r < chromaRows; ++r, to += chromaRow) {
            std::memcpy(to, planes[plane] + r * chromaStride, chromaRow);
        }
    }
}
