// A plain frame adapter: MJPEG through libjpeg's own decode, raw layouts through the program's
// converters at the camera's size, then a nearest-neighbour scale into the 640 x 480 frame,
// centred between black bands when the shape asks for them.
#include "frameadapter.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <linux/videodev2.h>

#include "frameformat.h"
#include "v4l2formats.h"

namespace {

constexpr int OutWidth = 640;
constexpr int OutHeight = 480;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool warned;
};

void OnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void OnMessage(j_common_ptr info, int level) {
    if (level < 0) {
        reinterpret_cast<ErrorManager*>(info->err)->warned = true;
    }
}

void OnOutput(j_common_ptr) {}

bool IsJpeg(std::uint32_t pixelformat) {
    return pixelformat == V4L2_PIX_FMT_MJPEG || pixelformat == V4L2_PIX_FMT_JPEG;
}

} // namespace

struct FrameAdapter::State {
    std::uint32_t pixelformat = 0;
    std::uint32_t compression = 0;
    int width = 0;
    int height = 0;
    std::uint32_t stride = 0;
    bool configured = false;
    std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(FrameAdapter::FrameBytes);
    std::vector<std::uint8_t> next = std::vector<std::uint8_t>(FrameAdapter::FrameBytes);
    std::vector<std::uint8_t> packed;  // raw frame with the layout's own rows
    std::vector<std::uint32_t> pixels; // converted, 32-bit
    std::vector<std::uint8_t> rgb;     // decoded JPEG, top-down R, G, B
    jpeg_decompress_struct jpeg{};
    ErrorManager errors{};

    // Fills `next` from a width x height picture; `at(x, y)` gives B, G, R of source pixel
    // (x, y), y counted from the top.
    template <typename At> void Scale(At at) {
        std::memset(next.data(), 0, next.size());
        int w = OutWidth;
        int h = static_cast<int>(std::int64_t{height} * OutWidth / width);
        if (h > OutHeight) {
            h = OutHeight;
            w = static_cast<int>(std::int64_t{width} * OutHeight / height);
        }
        const int left = (OutWidth - w) / 2;
        const int top = (OutHeight - h) / 2;
        for (int y = 0; y < h; ++y) {
            const int sy = static_cast<int>(std::int64_t{y} * height / h);
            std::uint8_t* row = next.data() + std::size_t(OutHeight - 1 - top - y) * OutWidth * 3;
            for (int x = 0; x < w; ++x) {
                const int sx = static_cast<int>(std::int64_t{x} * width / w);
                at(sx, sy, row + std::size_t(left + x) * 3);
            }
        }
    }
};

FrameAdapter::FrameAdapter() : state_(std::make_unique<State>()) {
    state_->jpeg.err = jpeg_std_error(&state_->errors.base);
    state_->errors.base.error_exit = OnError;
    state_->errors.base.emit_message = OnMessage;
    state_->errors.base.output_message = OnOutput;
    jpeg_create_decompress(&state_->jpeg);
}

FrameAdapter::~FrameAdapter() {
    jpeg_destroy_decompress(&state_->jpeg);
}

bool FrameAdapter::Configure(std::uint32_t pixelformat, int width, int height,
                             std::uint32_t stride) {
    State& s = *state_;
    s.configured = false;
    if (width <= 0 || height <= 0) {
        return false;
    }
    const std::uint32_t compression = CompressionForV4L2Format(pixelformat);
    if (!IsJpeg(pixelformat) && compression != BI_RGB &&
        VideoCodecFromCompression(compression) == vcUnknown) {
        return false;
    }
    s.pixelformat = pixelformat;
    s.compression = compression;
    s.width = width;
    s.height = height;
    const std::uint32_t own =
        compression == BI_RGB ? std::uint32_t(width) * 3 : LayoutRowBytes(compression, width);
    s.stride = IsJpeg(pixelformat) || stride == 0 ? own : stride;
    if (IsJpeg(pixelformat)) {
        s.rgb.resize(std::size_t(width) * height * 3);
    } else if (compression != BI_RGB) {
        s.packed.resize(LayoutFrameBytes(compression, width, height));
        s.pixels.resize(std::size_t(width) * height);
    }
    s.configured = true;
    return true;
}

bool FrameAdapter::Adapt(const std::uint8_t* data, std::size_t size) {
    State& s = *state_;
    if (!s.configured || data == nullptr) {
        return false;
    }
    const int W = s.width;
    const int H = s.height;
    if (IsJpeg(s.pixelformat)) {
        jpeg_decompress_struct& j = s.jpeg;
        s.errors.warned = false;
        if (setjmp(s.errors.jump) != 0) {
            jpeg_abort_decompress(&j);
            return false;
        }
        jpeg_mem_src(&j, data, static_cast<unsigned long>(size));
        jpeg_read_header(&j, TRUE);
        j.out_color_space = JCS_RGB;
        jpeg_start_decompress(&j);
        if (int(j.output_width) != W || int(j.output_height) != H || j.output_components != 3) {
            jpeg_abort_decompress(&j);
            return false;
        }
        while (j.output_scanline < j.output_height) {
            JSAMPROW row = s.rgb.data() + std::size_t(j.output_scanline) * W * 3;
            jpeg_read_scanlines(&j, &row, 1);
        }
        jpeg_finish_decompress(&j);
        if (s.errors.warned) {
            return false;
        }
        s.Scale([&](int x, int y, std::uint8_t* to) {
            const std::uint8_t* p = s.rgb.data() + (std::size_t(y) * W + x) * 3;
            to[0] = p[2], to[1] = p[1], to[2] = p[0];
        });
    } else if (s.compression == BI_RGB) {
        if (size < std::size_t(s.stride) * (H - 1) + std::size_t(W) * 3) {
            return false;
        }
        const bool rgb = s.pixelformat == V4L2_PIX_FMT_RGB24;
        s.Scale([&](int x, int y, std::uint8_t* to) {
            const std::uint8_t* p = data + std::size_t(y) * s.stride + std::size_t(x) * 3;
            to[0] = p[rgb ? 2 : 0], to[1] = p[1], to[2] = p[rgb ? 0 : 2];
        });
    } else {
        const std::uint32_t own = LayoutRowBytes(s.compression, W);
        const std::uint32_t needed = V4L2FrameBytes(s.compression, W, H, s.stride);
        if (size < needed) {
            return false;
        }
        if (s.stride == own) {
            std::memcpy(s.packed.data(), data, s.packed.size());
        } else {
            // Luma rows, then the chroma planes' rows, each at the driver's stride.
            const int n = CodecChromaDivisor(VideoCodecFromCompression(s.compression));
            std::uint8_t* to = s.packed.data();
            for (int row = 0; row < H; ++row, to += own) {
                std::memcpy(to, data + std::size_t(row) * s.stride, own);
            }
            if (n != 0) {
                const std::uint8_t* from = data + std::size_t(s.stride) * H;
                const int rows = (H + n - 1) / n;
                for (int i = 0; i < 2 * rows; ++i, to += own / n, from += s.stride / n) {
                    std::memcpy(to, from, own / n);
                }
            }
        }
        const TVideoCodec codec = VideoCodecFromCompression(s.compression);
        ConvertCodecToRGB(codec, s.packed.data(), s.pixels.data(), W, H);
        const bool bottomUp = codec != vcBTYUV;
        s.Scale([&](int x, int y, std::uint8_t* to) {
            const std::uint32_t p = s.pixels[std::size_t(bottomUp ? H - 1 - y : y) * W + x];
            to[0] = p & 0xFF, to[1] = (p >> 8) & 0xFF, to[2] = (p >> 16) & 0xFF;
        });
    }
    s.frame.swap(s.next);
    return true;
}

const std::uint8_t* FrameAdapter::Frame() const {
    return state_->frame.data();
}

std::string FrameAdapter::Description() const {
    const State& s = *state_;
    const bool scaled = s.width != OutWidth || s.height != OutHeight;
    if (IsJpeg(s.pixelformat)) {
        return scaled ? "decoded and scaled to 640x480" : "decoded";
    }
    return scaled ? "converted and scaled to 640x480" : "converted";
}
