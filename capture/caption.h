// The caption: one line of text, with the time in it, inside the strip under the frame.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class TBitmap;

// `format` with its strftime conversions (and %%) filled in for `now` in local time.
std::string FormatCaption(const std::string& format, std::time_t now);

class TCaption {
  public:
    explicit TCaption(std::string format) : format_(std::move(format)) {}

    // Makes the strip of `picture` (the rows below the FrameHeight rows of the frame) show the
    // caption for `now`: black text on white inside the strip's one-pixel outline, left-aligned,
    // clipped at the outline. Draws only when the text differs from what the strip shows;
    // within one second the text is not even formatted again. Returns true when it drew.
    bool Update(std::time_t now, TBitmap& picture);

    const std::string& Text() const { return text_; }
    std::uint64_t Renders() const { return renders_; }

  private:
    void Render(TBitmap& picture) const;

    std::string format_;
    std::string text_;
    std::time_t formattedAt_ = 0;
    bool drawn_ = false;
    std::uint64_t renders_ = 0;
};
