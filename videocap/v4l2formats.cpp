#include "v4l2formats.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <linux/videodev2.h>

#include "frameformat.h"

const std::array<V4L2FormatChoice, 6> V4L2PreferredFormats = {{
    {V4L2_PIX_FMT_YUYV, CompressionYUY2},
    {V4L2_PIX_FMT_UYVY, CompressionUYVY},
    {V4L2_PIX_FMT_YUV420, CompressionI420},
    {V4L2_PIX_FMT_GREY, CompressionY8},
    {V4L2_PIX_FMT_Y41P, CompressionY41P},
    {V4L2_PIX_FMT_YVU410, CompressionYVU9},
}};

const std::array<std::uint32_t, 2> V4L2RGBFormats = {V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24};

std::uint32_t CompressionForV4L2Format(std::uint32_t pixelformat) {
    for (const V4L2FormatChoice& choice : V4L2PreferredFormats) {
        if (choice.pixelformat == pixelformat) {
            return choice.compression;
        }
    }
    for (const std::uint32_t rgb : V4L2RGBFormats) {
        if (rgb == pixelformat) {
            return BI_RGB;
        }
    }
    return pixelformat;
}

namespace {

int ChromaDivisor(std::uint32_t compression) {
    return CodecChromaDivisor(VideoCodecFromCompression(compression));
}

} // namespace

std::uint32_t V4L2FrameBytes(std::uint32_t compression, int width, int height,
                             std::uint32_t stride) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const auto h = static_cast<std::uint32_t>(height);
    const int n = ChromaDivisor(compression);
    if (n == 0) {
        return stride * h;
    }
    const std::uint32_t chromaRows = (h + n - 1) / n;
    return stride * h + 2 * (stride / n) * chromaRows;
}

std::uint32_t V4L2RowStride(std::uint32_t compression, int width, int height,
                            std::uint32_t bytesperline, std::uint32_t sizeimage) {
    const std::uint32_t own = LayoutRowBytes(compression, width);
    if (bytesperline > own && ChromaDivisor(compression) != 0 &&
        bytesperline % ChromaDivisor(compression) != 0) {
        return own; // chroma rows could not follow such a stride
    }
    if (bytesperline > own &&
        sizeimage >= V4L2FrameBytes(compression, width, height, bytesperline)) {
        return bytesperline;
    }
    return own;
}

std::string V4L2ErrorMessage(int error) {
    switch (std::abs(error)) {
    case ENOENT:
        return "no such device (is the camera plugged in?)";
    case EACCES:
    case EPERM:
        return "permission denied (add your user to the 'video' group: "
               "sudo usermod -aG video $USER, then log in again)";
    case EBUSY:
        return "device busy (another program is streaming from it; close that program)";
    case ENODEV:
    case ENXIO:
        return "device gone (the camera was unplugged)";
    case ENOTTY:
        return "not a video capture device";
    case ENOMEM:
        return "the driver has no capture buffers to give";
    default:
        return std::strerror(std::abs(error));
    }
}

std::string V4L2FourCCText(std::uint32_t pixelformat) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((pixelformat >> shift) & 0xFF);
        text += (c >= 0x20 && c <= 0x7E) ? c : '?';
    }
    return text;
}
