#include "uvccamera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <jpeglib.h>

#include "kerneldevices.h"
#include "testframes.h"

namespace {

const char* Tool() {
    return std::getenv("VISTREL_UVC_CAMERA");
}

constexpr std::uint8_t Black[3] = {16, 128, 128};

// (Y, Cb, Cr) of the test bars at (x, y) of a 640 x 480 frame.
const std::uint8_t* SampleAt(int x, int y) {
    return y < BarRows ? BarYCbCr[x / 80] : Black;
}

} // namespace

bool UvcCamera::Available() {
    return Tool() != nullptr && access(Tool(), X_OK) == 0;
}

UvcCamera::~UvcCamera() {
    if (plugged_) {
        Run("remove");
    }
}

int UvcCamera::Run(const std::string& arguments) {
    // The tool prints the capture node; the tests look it up by driver themselves.
    return RunCommand(std::string(Tool()) + " " + arguments + " >/dev/null");
}

int UvcCamera::Plug(const std::string& kind, const std::vector<std::uint8_t>& frame,
                    const std::string& folder) {
    const std::string file = folder + "/sent-" + kind;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    out.close();
    if (!out) {
        return -1;
    }
    plugged_ = true;
    return Run("plug " + kind + " " + file);
}

int UvcCamera::Unplug() {
    return Run("unplug");
}

int UvcCamera::Replug() {
    return Run("replug");
}

std::vector<std::uint8_t> BarsPacked422(bool lumaFirst) {
    std::vector<std::uint8_t> frame;
    frame.reserve(std::size_t(Width) * Height * 2);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; x += 2) {
            const std::uint8_t* s = SampleAt(x, y); // bars are 80 pixels: a pair is one colour
            const std::uint8_t pair[4] = {s[0], s[1], s[0], s[2]};
            const std::uint8_t swapped[4] = {s[1], s[0], s[2], s[0]};
            frame.insert(frame.end(), lumaFirst ? pair : swapped, (lumaFirst ? pair : swapped) + 4);
        }
    }
    return frame;
}

std::vector<std::uint8_t> BarsI420() {
    std::vector<std::uint8_t> frame(std::size_t(Width) * Height * 3 / 2);
    std::uint8_t* u = frame.data() + Width * Height;
    std::uint8_t* v = u + (Width / 2) * (Height / 2);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const std::uint8_t* s = SampleAt(x, y);
            frame[std::size_t(y) * Width + x] = s[0];
            if (y % 2 == 0 && x % 2 == 0) {
                u[(y / 2) * (Width / 2) + x / 2] = s[1];
                v[(y / 2) * (Width / 2) + x / 2] = s[2];
            }
        }
    }
    return frame;
}

std::vector<std::uint8_t> BarsGrey() {
    std::vector<std::uint8_t> frame(std::size_t(Width) * Height);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            frame[std::size_t(y) * Width + x] = SampleAt(x, y)[0];
        }
    }
    return frame;
}

std::vector<std::uint8_t> FullHeightBarsYuyv720() {
    constexpr int W = 1280, H = 720;
    std::vector<std::uint8_t> frame;
    frame.reserve(std::size_t(W) * H * 2);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; x += 2) {
            const std::uint8_t* s = BarYCbCr[x / 160];
            frame.insert(frame.end(), {s[0], s[1], s[0], s[2]});
        }
    }
    return frame;
}

std::vector<std::uint8_t> BarsJpeg() {
    std::vector<std::uint8_t> rgb(std::size_t(Width) * Height * 3);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const std::uint32_t c = y < BarRows ? BarColour(x / 80) : 0;
            std::uint8_t* p = &rgb[(std::size_t(y) * Width + x) * 3];
            p[0] = std::uint8_t(c >> 16);
            p[1] = std::uint8_t(c >> 8);
            p[2] = std::uint8_t(c);
        }
    }
    jpeg_compress_struct encoder{};
    jpeg_error_mgr errors{};
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&encoder, &buffer, &size);
    encoder.image_width = Width;
    encoder.image_height = Height;
    encoder.input_components = 3;
    encoder.in_color_space = JCS_RGB;
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, 95, TRUE);
    jpeg_start_compress(&encoder, TRUE);
    while (encoder.next_scanline < encoder.image_height) {
        JSAMPROW row = &rgb[std::size_t(encoder.next_scanline) * Width * 3];
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    std::vector<std::uint8_t> jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

std::string DescribeFormat(const std::string& node) {
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return node + ": cannot open";
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    std::ostringstream line;
    if (ioctl(fd, VIDIOC_G_FMT, &format) == 0) {
        const v4l2_pix_format& p = format.fmt.pix;
        line << node << ": " << char(p.pixelformat) << char(p.pixelformat >> 8)
             << char(p.pixelformat >> 16) << char(p.pixelformat >> 24) << " " << p.width << "x"
             << p.height << " field " << p.field << " bytesperline " << p.bytesperline
             << " sizeimage " << p.sizeimage;
    }
    if (ioctl(fd, VIDIOC_G_PARM, &parameters) == 0) {
        line << " frame interval " << parameters.parm.capture.timeperframe.numerator << "/"
             << parameters.parm.capture.timeperframe.denominator;
    }
    close(fd);
    return line.str();
}
