#include "caption.h"

#include <vector>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "frameformat.h"
#include "graphics.h"

namespace {

constexpr int TextMargin = 3; // pixels between the outline and the first letter
constexpr int TextPixelSize = 12;

} // namespace

std::string FormatCaption(const std::string& format, std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    // strftime's 0 means "empty" as well as "too long": a trailing character tells them apart.
    const std::string marked = format + '.';
    std::vector<char> buffer(format.size() * 2 + 64);
    for (;;) {
        const std::size_t length =
            std::strftime(buffer.data(), buffer.size(), marked.c_str(), &local);
        if (length > 0) {
            return std::string(buffer.data(), length - 1);
        }
        if (buffer.size() >= 65536) {
            return {}; // a format that long is not a caption
        }
        buffer.resize(buffer.size() * 4);
    }
}

bool TCaption::Update(std::time_t now, TBitmap& picture) {
    if (drawn_ && now == formattedAt_) {
        return false;
    }
    formattedAt_ = now;
    std::string text = FormatCaption(format_, now);
    if (drawn_ && text == text_) {
        return false;
    }
    text_ = std::move(text);
    if (picture.Width() < 3 || picture.Height() < FrameHeight + 3 ||
        QGuiApplication::instance() == nullptr) {
        return false;
    }
    Render(picture);
    drawn_ = true;
    ++renders_;
    return true;
}

void TCaption::Render(TBitmap& picture) const {
    // Inside the outline: one pixel in from every side of the strip.
    const int left = 1;
    const int top = FrameHeight + 1;
    const int width = picture.Width() - 2;
    const int height = picture.Height() - FrameHeight - 2;

    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        QFont font = painter.font();
        font.setPixelSize(TextPixelSize);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(TextMargin, 0, width - TextMargin, height),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::fromUtf8(text_.data(), qsizetype(text_.size())));
    }
    // The image's pixels are 0xFFRRGGBB words; the picture's have a zero top byte.
    for (int y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::uint32_t* to = picture.Pixels() + std::size_t(top + y) * picture.Width() + left;
        for (int x = 0; x < width; ++x) {
            to[x] = from[x] & 0x00FFFFFF;
        }
    }
}
