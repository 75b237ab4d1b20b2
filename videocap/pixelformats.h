// The pixel formats the program knows by their V4L2 fourcc, in one table read both ways: from a
// driver's fourcc to the compression code the program hands its frames on with, and from a code
// back to the V4L2 format whose frames are in that code's layout. The sizes of the layouts are
// the conversion module's; the table only says which layout a format is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum class PixelFormatKind : std::uint8_t {
    Layout,     // one of the converters' layouts: frames handed on in it as they are
    RGB,        // 24-bit RGB rows top-down: handed on as BI_RGB rows, bottom-up B, G, R
    Compressed, // JPEG data, decoded by the frame adapter
};

struct PixelFormatInfo {
    const char* name;          // for users: the fourcc's characters, "MJPEG" for MJPG
    std::uint32_t fourcc;      // V4L2 pixel format; 0 for a layout no V4L2 driver sends
    std::uint32_t compression; // code frames are handed on with (compressed: the fourcc)
    PixelFormatKind kind;
    bool redFirst; // RGB: each pixel red, green, blue in memory (else blue, green, red)

    // The layout of `compression` (0 for a compressed format): bytes one row takes (for the
    // planar layouts, one row of the luma plane), bytes of a whole frame, luma rows and
    // pixels one chroma sample covers (0 for packed layouts), bits per pixel.
    std::uint32_t RowBytes(int width) const;
    std::uint32_t FrameBytes(int width, int height) const;
    int ChromaDivisor() const;
    std::uint16_t BitCount() const;
};

// Every format, in the order the V4L2 camera prefers them among modes of the same size.
std::span<const PixelFormatInfo> PixelFormats();

// The format of a V4L2 fourcc; null for one the program does not know.
const PixelFormatInfo* PixelFormatOfFourCC(std::uint32_t fourcc);

// The format whose frames are in the layout of `compression` as a V4L2 driver sends them (for
// BI_RGB: BGR24, top-down rows); null for a code no format has.
const PixelFormatInfo* PixelFormatOfCompression(std::uint32_t compression);

// Bytes a frame of `compression` at width x height needs in a buffer whose rows lie `stride`
// bytes apart (a planar layout's chroma rows stride / divisor apart): each last row, of the
// luma plane of a packed layout and of the second chroma plane, needs only its own bytes.
// 0 for a compressed or unknown code.
std::size_t StridedFrameBytes(std::uint32_t compression, int width, int height,
                              std::uint32_t stride);

// Copies a frame of `format` whose rows lie `stride` bytes apart (StridedFrameBytes of it
// readable) into `out`, FrameBytes long, in the layout of its code: a layout's own tight
// rows; RGB turned into bottom-up blue, green, red rows.
void RepackFrame(const PixelFormatInfo& format, const std::uint8_t* source, std::uint32_t stride,
                 int width, int height, std::uint8_t* out);

// The same for a YUV or grey layout whose planes start anywhere: `planes[0]` alone for a packed
// one, the luma and the two chroma planes for a planar one.
void RepackPlanes(const PixelFormatInfo& format, const std::uint8_t* const planes[3],
                  std::uint32_t stride, int width, int height, std::uint8_t* out);
