#include "v4l2camera.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "frameformat.h"
#include "v4l2formats.h"

namespace {

constexpr std::uint32_t BufferCount = 4;
constexpr std::uint32_t FramesPerSecond = 30;

// ioctl, retried when a signal interrupts it: 0, or -errno.
int Xioctl(int fd, unsigned long request, void* argument) {
    for (;;) {
        if (::ioctl(fd, request, argument) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -errno;
        }
    }
}

} // namespace

V4L2Camera::V4L2Camera(std::string path, std::vector<std::uint32_t> wanted)
    : path_(std::move(path)), wanted_(std::move(wanted)) {}

std::vector<std::uint32_t> V4L2Camera::DefaultFormats() {
    std::vector<std::uint32_t> wanted;
    for (const V4L2FormatChoice& choice : V4L2PreferredFormats) {
        wanted.push_back(choice.pixelformat);
    }
    wanted.insert(wanted.end(), V4L2RGBFormats.begin(), V4L2RGBFormats.end());
    return wanted;
}

V4L2Camera::~V4L2Camera() {
    Close();
}

bool V4L2Camera::CanCapture(const v4l2_capability& capability) {
    const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                                   ? capability.device_caps
                                   : capability.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

int V4L2Camera::Open() {
    if (fd_ >= 0) {
        return 0;
    }
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        return -errno;
    }
    v4l2_capability capability{};
    int result = Xioctl(fd_, VIDIOC_QUERYCAP, &capability);
    if (result == 0 && !CanCapture(capability)) {
        result = -ENOTTY;
    }
    if (result == 0) {
        result = Negotiate();
    }
    if (result == 0 && LayoutFrameBytes(compression_, FrameWidth, FrameHeight) != 0) {
        AskFrameRate();
        result = StartStreaming();
    }
    if (result < 0) {
        Close();
    }
    return result;
}

void V4L2Camera::Close() {
    if (fd_ < 0) {
        return;
    }
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Xioctl(fd_, VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    for (const Mapping& mapping : buffers_) {
        ::munmap(mapping.start, mapping.length);
    }
    if (!buffers_.empty()) {
        buffers_.clear();
        v4l2_requestbuffers request{};
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        Xioctl(fd_, VIDIOC_REQBUFS, &request);
    }
    ::close(fd_);
    fd_ = -1;
}

// 0 when the driver set exactly `pixelformat` at 640 x 480, 1 when it set something else
// (drivers substitute formats they lack without an error), or -errno.
int V4L2Camera::SetFormat(std::uint32_t pixelformat, v4l2_format* format) {
    *format = v4l2_format{};
    format->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format->fmt.pix.width = FrameWidth;
    format->fmt.pix.height = FrameHeight;
    format->fmt.pix.pixelformat = pixelformat;
    format->fmt.pix.field = V4L2_FIELD_ANY;
    const int result = Xioctl(fd_, VIDIOC_S_FMT, format);
    if (result < 0) {
        return result;
    }
    const v4l2_pix_format& got = format->fmt.pix;
    return got.pixelformat == pixelformat && got.width == FrameWidth && got.height == FrameHeight
               ? 0
               : 1;
}

int V4L2Camera::Negotiate() {
    v4l2_format format{};
    auto take = [&](std::uint32_t pixelformat) {
        pixelformat_ = pixelformat;
        compression_ = CompressionForV4L2Format(pixelformat);
        stride_ = V4L2RowStride(compression_, FrameWidth, FrameHeight, format.fmt.pix.bytesperline,
                                format.fmt.pix.sizeimage);
        negotiated_ = true;
        return 0;
    };
    if (negotiated_) {
        // Back after an unplug: the same format or nothing.
        if (LayoutFrameBytes(compression_, FrameWidth, FrameHeight) == 0) {
            return 0;
        }
        const int result = SetFormat(pixelformat_, &format);
        return result < 0 ? result : result > 0 ? -EINVAL : take(pixelformat_);
    }
    for (const std::uint32_t pixelformat : wanted_) {
        const int result = SetFormat(pixelformat, &format);
        if (result == 0) {
            return take(pixelformat);
        }
        if (result < 0 && result != -EINVAL) {
            return result; // busy, gone, ...: no point in asking for another format
        }
    }
    // None of ours: report the camera's own format as it is, even if it is one of ours at
    // another size, so that the program does not take it for 640 x 480 frames.
    format = v4l2_format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const int result = Xioctl(fd_, VIDIOC_G_FMT, &format);
    if (result < 0) {
        return result;
    }
    pixelformat_ = compression_ = format.fmt.pix.pixelformat;
    stride_ = 0;
    negotiated_ = true;
    ReportFormats();
    return 0;
}

void V4L2Camera::ReportFormats() {
    std::string offered;
    for (std::uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(fd_, VIDIOC_ENUM_FMT, &description) < 0) {
            break;
        }
        offered += (offered.empty() ? "" : " ") + V4L2FourCCText(description.pixelformat);
    }
    std::fprintf(
        stderr, "vistrel: %s: offers no layout the program converts at %dx%d (it offers: %s)\n",
        path_.c_str(), FrameWidth, FrameHeight, offered.empty() ? "nothing" : offered.c_str());
}

void V4L2Camera::AskFrameRate() {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(fd_, VIDIOC_G_PARM, &parameters) < 0 ||
        !(parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        return;
    }
    parameters.parm.capture.timeperframe.numerator = 1;
    parameters.parm.capture.timeperframe.denominator = FramesPerSecond;
    Xioctl(fd_, VIDIOC_S_PARM, &parameters); // the driver picks its nearest rate
}

int V4L2Camera::StartStreaming() {
    v4l2_requestbuffers request{};
    request.count = BufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    int result = Xioctl(fd_, VIDIOC_REQBUFS, &request);
    if (result < 0) {
        return result;
    }
    if (request.count == 0) {
        return -ENOMEM;
    }
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        result = Xioctl(fd_, VIDIOC_QUERYBUF, &buffer);
        if (result < 0) {
            return result;
        }
        void* start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                             buffer.m.offset);
        if (start == MAP_FAILED) {
            return -errno;
        }
        buffers_.push_back({static_cast<std::uint8_t*>(start), buffer.length});
        v4l2_buffer queued{};
        queued.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        queued.memory = V4L2_MEMORY_MMAP;
        queued.index = index;
        result = Xioctl(fd_, VIDIOC_QBUF, &queued);
        if (result < 0) {
            return result;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    result = Xioctl(fd_, VIDIOC_STREAMON, &type);
    if (result < 0) {
        return result;
    }
    streaming_ = true;
    streamDelivered_ = false;
    sequenceAdvances_ = false;
    return 0;
}

int V4L2Camera::Requeue(v4l2_buffer* buffer) {
    return Xioctl(fd_, VIDIOC_QBUF, buffer);
}

bool V4L2Camera::IsRepeat(const v4l2_buffer& buffer) const {
    return streamDelivered_ && sequenceAdvances_ &&
           static_cast<std::int32_t>(buffer.sequence - lastDriverSequence_) <= 0;
}

int V4L2Camera::Grab(std::chrono::milliseconds timeout, const FrameSink& sink) {
    if (fd_ < 0) {
        return -ENODEV;
    }
    if (!streaming_) {
        std::this_thread::sleep_for(timeout); // a format without frames for us
        return 0;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{fd_, POLLIN, 0};
        const int polled =
            ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (polled < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        if (polled == 0) {
            return 0;
        }
        // Take every frame that is ready and keep the newest, so the frame handed out is fresh.
        v4l2_buffer newest{};
        bool have = false;
        for (;;) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            const int result = Xioctl(fd_, VIDIOC_DQBUF, &buffer);
            if (result == -EAGAIN) {
                break;
            }
            if (result < 0) {
                if (have) {
                    Requeue(&newest);
                }
                return result;
            }
            if (buffer.index >= buffers_.size() || (buffer.flags & V4L2_BUF_FLAG_ERROR) ||
                IsRepeat(buffer)) {
                Requeue(&buffer);
                continue;
            }
            if (have) {
                Requeue(&newest);
            }
            newest = buffer;
            have = true;
        }
        if (have) {
            Deliver(newest, sink);
            Requeue(&newest); // a failure here shows on the next grab
            return 1;
        }
        if (ready.revents & (POLLERR | POLLHUP)) {
            return -EIO;
        }
        if (Clock::now() >= deadline) {
            return 0;
        }
    }
}

void V4L2Camera::Deliver(const v4l2_buffer& buffer, const FrameSink& sink) {
    const Mapping& mapping = buffers_[buffer.index];
    const std::uint32_t used =
        std::min<std::uint32_t>(buffer.bytesused, static_cast<std::uint32_t>(mapping.length));
    const std::int64_t timeUs =
        std::int64_t{buffer.timestamp.tv_sec} * 1'000'000 + buffer.timestamp.tv_usec;
    if (!haveFirstTime_) {
        haveFirstTime_ = true;
        firstTimeUs_ = timeUs;
    }

    if (!streamDelivered_) {
        if (anyDelivered_) {
            sequenceOffset_ = lastSequence_ + 1 - buffer.sequence; // a new stream counts from 0
        }
    } else if (buffer.sequence != lastDriverSequence_) {
        sequenceAdvances_ = true;
    }
    streamDelivered_ = anyDelivered_ = true;
    lastDriverSequence_ = buffer.sequence;
    lastSequence_ = buffer.sequence + sequenceOffset_;

    VIDEOHDR header{};
    header.dwSequence = lastSequence_;
    header.dwTimeCaptured = static_cast<std::uint32_t>((timeUs - firstTimeUs_) / 1000);
    header.lpData = mapping.start;
    header.dwBufferLength = static_cast<std::uint32_t>(mapping.length);
    header.dwBytesUsed = used;

    const std::uint32_t needed = V4L2FrameBytes(compression_, FrameWidth, FrameHeight, stride_);
    const bool moveRows =
        compression_ == BI_RGB || stride_ != LayoutRowBytes(compression_, FrameWidth);
    if (used >= needed && moveRows) {
        Repack(mapping.start);
        header.lpData = repacked_.data();
        header.dwBufferLength = header.dwBytesUsed = static_cast<std::uint32_t>(repacked_.size());
    }
    // A short frame goes out as it is, with its true length: the receiver decides.
    sink(&header);
}

// Copies a frame whose rows are stride_ apart into repacked_ in the layout's own rows; RGB
// frames become 24-bit rows, bottom row first, blue, green, red.
void V4L2Camera::Repack(const std::uint8_t* data) {
    constexpr int W = FrameWidth;
    constexpr int H = FrameHeight;
    repacked_.resize(LayoutFrameBytes(compression_, W, H));
    std::uint8_t* out = repacked_.data();
    if (compression_ == BI_RGB) {
        const bool rgb = pixelformat_ == V4L2_PIX_FMT_RGB24;
        for (int row = 0; row < H; ++row) {
            const std::uint8_t* from = data + std::size_t(row) * stride_;
            std::uint8_t* to = out + std::size_t(H - 1 - row) * W * 3;
            if (!rgb) {
                std::memcpy(to, from, W * 3);
                continue;
            }
            for (int x = 0; x < W; ++x, from += 3, to += 3) {
                to[0] = from[2], to[1] = from[1], to[2] = from[0];
            }
        }
        return;
    }
    const std::uint32_t rowBytes = LayoutRowBytes(compression_, W);
    for (int row = 0; row < H; ++row) {
        std::memcpy(out + std::size_t(row) * rowBytes, data + std::size_t(row) * stride_, rowBytes);
    }
    const int n = CodecChromaDivisor(VideoCodecFromCompression(compression_));
    if (n == 0) {
        return;
    }
    const std::uint32_t chromaBytes = rowBytes / n;
    const std::uint32_t chromaStride = stride_ / n;
    const int chromaRows = H / n;
    const std::uint8_t* from = data + std::size_t(stride_) * H;
    std::uint8_t* to = out + std::size_t(rowBytes) * H;
    for (int plane = 0; plane < 2; ++plane) {
        for (int row = 0; row < chromaRows; ++row) {
            std::memcpy(to, from, chromaBytes);
            to += chromaBytes;
            from += chromaStride;
        }
    }
}
