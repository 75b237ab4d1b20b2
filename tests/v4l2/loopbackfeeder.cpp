/*
 * Feeds frames into a V4L2 output node. Start sets the format, writes frame 0 on the caller's
 * thread, then starts a thread on Run, which writes the rest in a cycle until Stop joins it. The
 * descriptor, frames and period are set before that thread exists and left alone until it has
 * ended, so they need no lock. Pausing, truncating and stopping go through atomics that Run reads
 * in each round.
 */
#include "loopbackfeeder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "kerneldevices.h"

int LoopbackFeeder::Start(const std::string& node, std::uint32_t fourcc, int width, int height,
                          std::vector<std::vector<std::uint8_t>> frames, int framesPerSecond) {
    Stop();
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
    int error = Ioctl(fd_, VIDIOC_S_FMT, &format);
    // S_FMT can succeed and still answer with another layout, so the answer has to be compared
    // with what was asked for.
    if (error == 0 && format.fmt.pix.pixelformat != fourcc) {
        error = -EINVAL;
    }
    // S_FMT answers with the driver's page-rounded buffer size, G_FMT with the payload.
    if (error == 0) {
        error = Ioctl(fd_, VIDIOC_G_FMT, &format);
    }
    sizeImage_ = format.fmt.pix.sizeimage;
    bytesPerLine_ = format.fmt.pix.bytesperline;
    field_ = format.fmt.pix.field;
    if (error == 0 && frames.empty()) {
        std::vector<std::uint8_t> pattern(sizeImage_);
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            pattern[i] = std::uint8_t(i % 251);
        }
        frames.push_back(std::move(pattern));
    }
    if (error == 0 && write(fd_, frames[0].data(), frames[0].size()) != ssize_t(frames[0].size())) {
        error = -errno;
    }
    if (error != 0) {
        close(fd_);
        fd_ = -1;
        return error;
    }
    frames_ = std::move(frames);
    // The rate must be at least 1, as it divides; 25 gives 40 ms.
    periodMs_ = 1000 / framesPerSecond;
    paused_ = false;
    truncate_ = 0;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return 0;
}

void LoopbackFeeder::Run() {
    // Starts at 1 because Start has already written frame 0; with a single frame the remainder is
    // always 0.
    for (std::size_t next = 1; !stop_; ++next) {
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs_));
        const std::vector<std::uint8_t>& frame = frames_[next % frames_.size()];
        const std::size_t bytes =
            truncate_ != 0 ? std::min(truncate_.load(), frame.size()) : frame.size();
        if (!paused_ && !stop_) {
            (void)!write(fd_, frame.data(), bytes);
        }
    }
}

void LoopbackFeeder::Stop() {
    stop_ = true;
    // The join comes before the close, or Run could write to a descriptor number that has been
    // closed or reused.
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = -1;
}
