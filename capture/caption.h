// The caption: one line of text, with the time in it, inside the strip under the frame.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class TBitmap;
class CaptionFonts;

// `format` with its strftime conversions (and %%) filled in for `now` in local time.
std::string FormatCaption(const std::string& format, std::time_t now);

class TCaption {
  public:
    explicit TCaption(std::string format);
    ~TCaption();
    TCaption(const TCaption&) = delete;
    TCaption& operator=(const TCaption&) = delete;

    // Makes the strip of `picture` (the rows below the FrameHeight rows of the frame) show the
    // caption for `now`: black text on white inside the strip's one-pixel outline, left-aligned,
    // clipped at the outline, on one line (a tab, a newline or another control character
    // shows as a space). Draws only when the text differs from what the strip shows;
    // within one second the text is not even formatted again. Returns true when it drew; false
    // as well when no font is found (said once on stderr), and then the strip stays as it is.
    bool Update(std::time_t now, TBitmap& picture);

    const std::string& Text() const { return text_; }
    std::uint64_t Renders() const { return renders_; }

  private:
    void Render(TBitmap& picture);

    std::string format_;
    std::string text_;
    std::time_t formattedAt_ = 0;
    bool drawn_ = false;
    std::uint64_t renders_ = 0;
    std::unique_ptr<CaptionFonts> fonts_; // found on the first drawing, kept from then on
};
