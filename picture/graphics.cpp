/*
 * Keeps a picture as one contiguous block of 32-bit pixels that can be resized, drawn on or
 * overwritten with raw bytes. Rectangle and SetBitmapBits write straight into that block, so width
 * and height must both be set first: while either is zero there is nothing to write.
 */
#include "graphics.h"

#include <algorithm>
#include <cstring>

namespace {

// Our colours are 0x00RRGGBB, which as a little-endian word is exactly the B, G, R, 0 pixel.
std::uint32_t PixelOf(TColor color) {
    return color & 0x00FFFFFFu;
}

} // namespace

TBitmap::TBitmap() = default;

void TBitmap::SetWidth(int width) {
    Resize(width, height_);
}

void TBitmap::SetHeight(int height) {
    Resize(width_, height);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    format_ = format;
}

void TBitmap::Resize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_) {
        return;
    }
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, PixelOf(clWhite));
    const int keepWidth = std::min(width, width_);
    const int keepHeight = std::min(height, height_);
    // Rows are copied singly because their offsets move: widening from 2 to 4 pixels shifts row 1
    // from index 2 to 4. The width test avoids indexing an empty vector.
    for (int y = 0; keepWidth > 0 && y < keepHeight; ++y) {
        std::memcpy(&pixels[static_cast<std::size_t>(y) * width],
                    &pixels_[static_cast<std::size_t>(y) * width_],
                    static_cast<std::size_t>(keepWidth) * sizeof(std::uint32_t));
    }
    // Pointers obtained from Pixels() before this are invalid afterwards.
    pixels_.swap(pixels);
    width_ = width;
    height_ = height;
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    if (x2 < x1) {
        std::swap(x1, x2);
    }
    if (y2 < y1) {
        std::swap(y1, y2);
    }
    const int width = owner_.Width();
    const int height = owner_.Height();
    std::uint32_t* pixels = owner_.Pixels();
    // Pen width 0 draws one pixel wide, as a cosmetic pen does.
    const int pen = std::max(Pen.Width, 1);
    const std::uint32_t brush = PixelOf(Brush.Color);
    const std::uint32_t line = PixelOf(Pen.Color);

    const int top = std::max(y1, 0);
    const int bottom = std::min(y2, height);
    const int left = std::max(x1, 0);
    const int right = std::min(x2, width);
    for (int y = top; y < bottom; ++y) {
        std::uint32_t* row = pixels + static_cast<std::size_t>(y) * width;
        // Compares with the unclipped corners, so a side outside the picture is not drawn at its
        // border. With y1 = 0, y2 = 10 and a pen of 2, rows 0, 1, 8 and 9 are edges.
        const bool edgeRow = y < y1 + pen || y >= y2 - pen;
        for (int x = left; x < right; ++x) {
            if (edgeRow || x < x1 + pen || x >= x2 - pen) {
                row[x] = line;
            } else if (Brush.Style == bsSolid) {
                row[x] = brush;
            }
        }
    }
}

long SetBitmapBits(HBITMAP bitmap, std::uint32_t bytes, const void* bits) {
    if (bitmap == nullptr || bits == nullptr) {
        return 0;
    }
    const std::size_t size =
        static_cast<std::size_t>(bitmap->Width()) * bitmap->Height() * sizeof(std::uint32_t);
    // A 2 x 2 picture holds 16 bytes, so a request for 20 copies 16.
    const std::size_t count = std::min<std::size_t>(bytes, size);
    if (count > 0) {
        std::memcpy(bitmap->Pixels(), bits, count);
    }
    return static_cast<long>(count);
}
