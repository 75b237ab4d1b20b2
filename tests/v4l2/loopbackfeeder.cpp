#include "loopbackfeeder.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <jpeglib.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "kerneldevices.h"
#include "testframes.h"

int LoopbackFeeder::Start(const std::string& node, std::uint32_t fourcc, int width, int height,
                          std::vector<std::vector<std::uint8_t>> frames, int framesPerSecond) {
    Stop();
    if (frames.empty()) {
        return -EINVAL;
    }
    fd_ = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        return -errno;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = std::uint32_t(width);
    format.fmt.pix.height = std::uint32_t(height);
    format.fmt.pix.pixelformat = fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    int error = ioctl(fd_, VIDIOC_S_FMT, &format) == 0 ? 0 : -errno;
    if (error == 0 && format.fmt.pix.pixelformat != fourcc) {
        error = -EINVAL;
    }
    if (error == 0) {
        error = ioctl(fd_, VIDIOC_G_FMT, &format) == 0 ? 0 : -errno;
    }
    bytesPerLine_ = format.fmt.pix.bytesperline;
    sizeImage_ = format.fmt.pix.sizeimage;
    field_ = format.fmt.pix.field;
    if (error == 0 && write(fd_, frames[0].data(), frames[0].size()) != ssize_t(frames[0].size())) {
        error = -errno;
    }
    if (error != 0) {
        close(fd_);
        fd_ = -1;
        return error;
    }
    frames_ = std::move(frames);
    periodMs_ = 1000 / framesPerSecond;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return 0;
}

void LoopbackFeeder::Run() {
    for (std::size_t next = 1; !stop_; ++next) {
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs_));
        const std::vector<std::uint8_t>& frame = frames_[next % frames_.size()];
        if (!stop_) {
            (void)!write(fd_, frame.data(), frame.size());
        }
    }
}

void LoopbackFeeder::Stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = -1;
}

std::uint32_t BarsPixel(int x, int y, int width, int height) {
    return y < height / 2 ? BarColour(x * 8 / width) : 0;
}

namespace {

// The stream without its DHT segments (the tables before the first scan).
std::vector<std::uint8_t> WithoutHuffmanTables(const std::vector<std::uint8_t>& jpeg) {
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2); // SOI
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const int marker = jpeg[at + 1];
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (marker == 0xDA) { // start of scan: the rest as it is
            out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
            return out;
        }
        if (marker != 0xC4) {
            out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
        }
        at += 2 + length;
    }
    return {};
}

} // namespace

std::vector<std::uint8_t> BarsJpeg(int width, int height, bool subsample420, bool huffmanTables) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = subsample420 ? 2 : 1;
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = BarsPixel(x, y, width, height);
            row[std::size_t(x) * 3] = std::uint8_t(c >> 16);
            row[std::size_t(x) * 3 + 1] = std::uint8_t(c >> 8);
            row[std::size_t(x) * 3 + 2] = std::uint8_t(c);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> jpeg(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return huffmanTables ? jpeg : WithoutHuffmanTables(jpeg);
}

std::vector<std::uint8_t> Bars422(std::uint32_t fourcc, int width, int height) {
    static constexpr std::uint8_t Black[3] = {16, 128, 128};
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 2);
    const bool lumaFirst = fourcc == FourCC("YUYV");
    std::uint8_t* p = frame.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2, p += 4) {
            const std::uint8_t* s = y < height / 2 ? BarYCbCr[x * 8 / width] : Black;
            if (lumaFirst) {
                p[0] = s[0], p[1] = s[1], p[2] = s[0], p[3] = s[2];
            } else {
                p[0] = s[1], p[1] = s[0], p[2] = s[2], p[3] = s[0];
            }
        }
    }
    return frame;
}
