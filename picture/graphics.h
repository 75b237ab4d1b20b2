// A 32-bit picture with a canvas: the small part of a desktop graphics toolkit the snapshot
// needs. Pixels are 32-bit words in B, G, R, 0 byte order, rows top-down, no padding.
#pragma once

#include <cstdint>
#include <vector>

using TColor = std::uint32_t; // 0x00RRGGBB
constexpr TColor clWhite = 0x00FFFFFF;
constexpr TColor clBlack = 0x00000000;

enum TPixelFormat { pfDevice, pf32bit };
enum TBrushStyle { bsSolid, bsClear };

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
};

class TBitmap;

class TCanvas {
  public:
    TBrush Brush;
    TPen Pen;
    // Fills [x1, x2) x [y1, y2) with the brush and outlines it with the pen; clipped to the
    // picture.
    void Rectangle(int x1, int y1, int x2, int y2);

  private:
    friend class TBitmap;
    explicit TCanvas(TBitmap& owner) : owner_(owner) {}
    TBitmap& owner_;
};

using HBITMAP = TBitmap*;

class TBitmap {
  public:
    TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    // New pixels are white; resizing keeps what fits of the old picture.
    void SetWidth(int width);
    void SetHeight(int height);
    void SetPixelFormat(TPixelFormat format);
    int Width() const { return width_; }
    int Height() const { return height_; }
    TPixelFormat PixelFormat() const { return format_; }
    TCanvas* Canvas() { return &canvas_; }
    HBITMAP Handle() { return this; }

    std::uint32_t* Pixels() { return pixels_.data(); }
    const std::uint32_t* Pixels() const { return pixels_.data(); }

  private:
    void Resize(int width, int height);
    int width_ = 0;
    int height_ = 0;
    TPixelFormat format_ = pfDevice;
    std::vector<std::uint32_t> pixels_;
    TCanvas canvas_{*this};
};

// Copies `bytes` bytes from `bits` into the picture's pixels from the top row on. Returns the
// number of bytes copied: 0 for a null picture or source, at most the picture's size.
long SetBitmapBits(HBITMAP bitmap, std::uint32_t bytes, const void* bits);
