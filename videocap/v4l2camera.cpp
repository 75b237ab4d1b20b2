#include "v4l2camera.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include <linux/videodev2.h>
#include <poll.h>

#include "frameformat.h"
#include "pixelformats.h"
#include "programname.h"

namespace {

constexpr std::uint32_t BufferCount = 4;
constexpr std::uint32_t FramesPerSecond = 30;

// Adds " WIDTHxHEIGHT" to `text`. Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly)
// about " " + std::to_string(...) in an optimised build.
void AddSize(std::string* text, long long width, long long height) {
    *text += ' ';
    *text += std::to_string(width);
    *text += 'x';
    *text += std::to_string(height);
}

// A memory-mapped capture buffer as the buffer calls name it.
v4l2_buffer MappedBuffer(std::uint32_t index = 0) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return buffer;
}

} // namespace

V4L2Camera::V4L2Camera(std::string path, std::vector<std::uint32_t> wanted, V4L2Device& device)
    : path_(std::move(path)), wanted_(std::move(wanted)), device_(device) {}

std::vector<std::uint32_t> V4L2Camera::DefaultFormats() {
    std::vector<std::uint32_t> wanted;
    for (const PixelFormatInfo& format : PixelFormats()) {
        if (format.fourcc != 0) {
            wanted.push_back(format.fourcc);
        }
    }
    return wanted;
}

V4L2Camera::~V4L2Camera() {
    Close();
}

void V4L2Camera::SetAfterOpen(std::function<int(int fd, std::string* reason)> hook) {
    afterOpen_ = std::move(hook);
}

bool V4L2Camera::CanCapture(const v4l2_capability& capability) {
    const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                                   ? capability.device_caps
                                   : capability.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// Says `line` on stderr, prefixed with the program and the device, unless it was said about
// this device before: the program opens a device more than once (a check at start, reopening
// after an unplug) and a log says each thing once.
void V4L2Camera::SayOnce(const std::string& line) const {
    ::SayOnce(path_ + ": " + line);
}

int V4L2Camera::Open() {
    if (fd_ >= 0) {
        return 0;
    }
    fd_ = device_.Open(path_);
    if (fd_ < 0) {
        const int error = fd_;
        fd_ = -1;
        return error;
    }
    v4l2_capability capability{};
    int result = device_.Ioctl(fd_, VIDIOC_QUERYCAP, &capability);
    if (result == 0 && !CanCapture(capability)) {
        result = -ENOTTY;
    }
    if (result == 0) {
        result = Negotiate();
    }
    if (result == 0 && usable_ && afterOpen_) {
        std::string reason;
        result = std::min(afterOpen_(fd_, &reason), 0);
        if (result < 0 && !reason.empty()) {
            SayOnce(reason);
        }
    }
    if (result == 0 && usable_) {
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
        device_.Ioctl(fd_, VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    for (const Mapping& mapping : buffers_) {
        device_.Unmap(mapping.start, mapping.length);
    }
    if (!buffers_.empty()) {
        buffers_.clear();
        v4l2_requestbuffers request{};
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        device_.Ioctl(fd_, VIDIOC_REQBUFS, &request);
    }
    device_.Close(fd_);
    fd_ = -1;
}

// Asks for `mode` with whole progressive frames: 0 when the driver set exactly that format
// and size, 1 when it set something else (drivers substitute what they lack without an
// error), or -errno. The field order it set is in `format`.
int V4L2Camera::SetMode(const V4L2Mode& mode, v4l2_format* format) {
    *format = v4l2_format{};
    format->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format->fmt.pix.width = static_cast<std::uint32_t>(mode.width);
    format->fmt.pix.height = static_cast<std::uint32_t>(mode.height);
    format->fmt.pix.pixelformat = mode.pixelformat;
    format->fmt.pix.field = V4L2_FIELD_NONE;
    const int result = device_.Ioctl(fd_, VIDIOC_S_FMT, format);
    if (result < 0) {
        return result;
    }
    const v4l2_pix_format& got = format->fmt.pix;
    return got.pixelformat == mode.pixelformat && int(got.width) == mode.width &&
                   int(got.height) == mode.height
               ? 0
               : 1;
}

// The modes the camera offers, as its formats and frame sizes say, and in `offered` the same
// for a user, formats with the same sizes together ("YUYV/UYVY 640x480 1280x720; H264
// 1920x1080").
std::vector<V4L2Mode> V4L2Camera::OfferedModes(std::string* offered) {
    std::vector<V4L2Mode> modes;
    std::vector<std::pair<std::string, std::string>> groups; // sizes, format names
    for (std::uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (device_.Ioctl(fd_, VIDIOC_ENUM_FMT, &description) < 0 || index > 256) {
            break;
        }
        const std::uint32_t pixelformat = description.pixelformat;
        std::string sizes;
        const std::size_t before = modes.size();
        for (std::uint32_t i = 0; i < 1024; ++i) {
            v4l2_frmsizeenum size{};
            size.index = i;
            size.pixel_format = pixelformat;
            if (device_.Ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) < 0) {
                break;
            }
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                const V4L2Mode mode{pixelformat, int(size.discrete.width),
                                    int(size.discrete.height)};
                modes.push_back(mode);
                AddSize(&sizes, mode.width, mode.height);
                continue;
            }
            const v4l2_frmsize_stepwise& s = size.stepwise;
            const V4L2SizeRange range{int(s.min_width),  int(s.max_width),  int(s.step_width),
                                      int(s.min_height), int(s.max_height), int(s.step_height)};
            const std::vector<V4L2Mode> inRange = V4L2SizesInRange(pixelformat, range);
            modes.insert(modes.end(), inRange.begin(), inRange.end());
            AddSize(&sizes, s.min_width, s.min_height);
            sizes += " to";
            AddSize(&sizes, s.max_width, s.max_height);
            break; // a range is the only entry
        }
        if (modes.size() == before) {
            // No sizes listed: the size the driver makes of a request for 640 x 480.
            v4l2_format format{};
            format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            format.fmt.pix.width = FrameWidth;
            format.fmt.pix.height = FrameHeight;
            format.fmt.pix.pixelformat = pixelformat;
            format.fmt.pix.field = V4L2_FIELD_NONE;
            V4L2Mode mode{pixelformat, FrameWidth, FrameHeight};
            if (device_.Ioctl(fd_, VIDIOC_TRY_FMT, &format) == 0 &&
                format.fmt.pix.pixelformat == pixelformat) {
                mode.width = int(format.fmt.pix.width);
                mode.height = int(format.fmt.pix.height);
            }
            modes.push_back(mode);
            AddSize(&sizes, mode.width, mode.height);
        }
        const auto group = std::find_if(groups.begin(), groups.end(),
                                        [&](const auto& g) { return g.first == sizes; });
        if (group == groups.end()) {
            groups.emplace_back(sizes, V4L2FormatName(pixelformat));
        } else {
            group->second += '/';
            group->second += V4L2FormatName(pixelformat);
        }
    }
    for (const auto& [sizes, names] : groups) {
        *offered += (offered->empty() ? "" : "; ") + names + sizes;
    }
    if (modes.empty()) {
        // A driver that lists nothing: ask for each wanted format at 640 x 480.
        for (const std::uint32_t pixelformat : wanted_) {
            modes.push_back({pixelformat, FrameWidth, FrameHeight});
        }
    }
    return modes;
}

// Takes `mode`, which the driver set as `format` says: its compression code, row stride and,
// for a mode not taken as it is, the frame adapter. False when the adapter cannot take it.
bool V4L2Camera::Take(const V4L2Mode& mode, const v4l2_format& format) {
    const std::uint32_t layout = CompressionForV4L2Format(mode.pixelformat);
    const std::uint32_t stride =
        LayoutRowBytes(layout, mode.width) == 0
            ? 0
            : V4L2RowStride(layout, mode.width, mode.height, format.fmt.pix.bytesperline,
                            format.fmt.pix.sizeimage);
    if (IsV4L2NativeMode(mode)) {
        adapter_.reset();
        compression_ = layout;
    } else {
        if (!adapter_) {
            adapter_ = std::make_unique<FrameAdapter>();
        }
        if (!adapter_->Configure(mode.pixelformat, mode.width, mode.height, stride)) {
            return false;
        }
        compression_ = CompressionRGB32;
    }
    mode_ = mode;
    stride_ = stride;
    // A frame taken as it is whose rows are padded, or RGB, is repacked into the layout's own
    // rows (RGB into bottom-up blue, green, red rows) when it holds them all.
    format_ = PixelFormatOfFourCC(mode.pixelformat);
    moveRows_ = !adapter_ && (layout == BI_RGB || stride != LayoutRowBytes(layout, FrameWidth));
    neededBytes_ = StridedFrameBytes(layout, FrameWidth, FrameHeight, stride);
    repacked_.assign(moveRows_ ? LayoutFrameBytes(layout, FrameWidth, FrameHeight) : 0, 0);
    return true;
}

int V4L2Camera::Negotiate() {
    v4l2_format format{};
    if (negotiated_) {
        // Back after an unplug: the same mode or nothing.
        if (!usable_) {
            return 0;
        }
        const int result = SetMode(mode_, &format);
        if (result < 0) {
            return result;
        }
        if (result > 0 || !IsV4L2WholeFrameField(format.fmt.pix.field)) {
            return -EINVAL;
        }
        return Take(mode_, format) ? 0 : -EINVAL;
    }
    std::string offered;
    const std::vector<V4L2Mode> modes = RankV4L2Modes(OfferedModes(&offered), wanted_);
    std::string fieldsRefused;
    for (const V4L2Mode& mode : modes) {
        const int result = SetMode(mode, &format);
        if (result < 0 && result != -EINVAL) {
            return result; // busy, gone, ...: no point in asking for another mode
        }
        if (result != 0) {
            continue;
        }
        if (!IsV4L2WholeFrameField(format.fmt.pix.field)) {
            fieldsRefused += (fieldsRefused.empty() ? "" : ", ") + V4L2ModeText(mode) + " " +
                             V4L2FieldText(format.fmt.pix.field);
            continue;
        }
        if (Take(mode, format)) {
            negotiated_ = usable_ = true;
            SayOnce(V4L2ModeText(mode) + (adapter_ ? ", " + adapter_->Description() : ""));
            return 0;
        }
    }
    // Nothing the program can take: say what the camera offers, and report a code the program
    // knows no layout for.
    negotiated_ = true;
    usable_ = false;
    compression_ = V4L2UnusableCompression;
    if (!fieldsRefused.empty()) {
        SayOnce("gives one field at a time, not whole pictures (" + fieldsRefused +
                "); the program cannot use it");
    } else {
        SayOnce("offers nothing the program can use (it offers: " +
                (offered.empty() ? std::string("nothing") : offered) + ")");
    }
    return 0;
}

void V4L2Camera::AskFrameRate() {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device_.Ioctl(fd_, VIDIOC_G_PARM, &parameters) < 0 ||
        !(parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        return;
    }
    parameters.parm.capture.timeperframe.numerator = 1;
    parameters.parm.capture.timeperframe.denominator = FramesPerSecond;
    device_.Ioctl(fd_, VIDIOC_S_PARM, &parameters); // the driver picks its nearest rate
}

int V4L2Camera::StartStreaming() {
    v4l2_requestbuffers request{};
    request.count = BufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    int result = device_.Ioctl(fd_, VIDIOC_REQBUFS, &request);
    if (result < 0) {
        return result;
    }
    if (request.count == 0) {
        return -ENOMEM;
    }
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer = MappedBuffer(index);
        result = device_.Ioctl(fd_, VIDIOC_QUERYBUF, &buffer);
        if (result < 0) {
            return result;
        }
        std::uint8_t* start = device_.Map(fd_, buffer.length, buffer.m.offset);
        if (start == nullptr) {
            return -errno;
        }
        buffers_.push_back({start, buffer.length});
        v4l2_buffer queued = MappedBuffer(index);
        result = device_.Ioctl(fd_, VIDIOC_QBUF, &queued);
        if (result < 0) {
            return result;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    result = device_.Ioctl(fd_, VIDIOC_STREAMON, &type);
    if (result < 0) {
        return result;
    }
    streaming_ = true;
    sequence_.Restart();
    return 0;
}

int V4L2Camera::Requeue(v4l2_buffer* buffer) {
    return device_.Ioctl(fd_, VIDIOC_QBUF, buffer);
}

std::string V4L2Camera::RefusalReason() const {
    const bool jpeg =
        mode_.pixelformat == V4L2_PIX_FMT_MJPEG || mode_.pixelformat == V4L2_PIX_FMT_JPEG;
    return jpeg ? "corrupt JPEG data" : "short or broken frames";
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
            device_.Poll(&ready, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (polled == -EINTR) {
            continue;
        }
        if (polled < 0) {
            return polled;
        }
        if (polled == 0) {
            return 0;
        }
        // Take every frame that is ready and keep the newest, so the frame handed out is fresh.
        v4l2_buffer newest{};
        bool have = false;
        for (;;) {
            v4l2_buffer buffer = MappedBuffer();
            const int result = device_.Ioctl(fd_, VIDIOC_DQBUF, &buffer);
            if (result == -EAGAIN) {
                break;
            }
            if (result < 0) {
                if (have) {
                    Requeue(&newest);
                }
                return result;
            }
            // Broken frames, frames of one field, and frames handed out before are no new
            // frames.
            if (buffer.index >= buffers_.size() || (buffer.flags & V4L2_BUF_FLAG_ERROR) ||
                !IsV4L2WholeFrameField(buffer.field) || sequence_.IsRepeat(buffer.sequence)) {
                refused_ += (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0;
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
            const bool delivered = Deliver(newest, sink);
            Requeue(&newest); // a failure here shows on the next grab
            if (delivered) {
                return 1;
            }
            ++refused_;
        }
        if (ready.revents & (POLLERR | POLLHUP)) {
            return -EIO;
        }
        if (Clock::now() >= deadline) {
            return 0;
        }
    }
}

// Hands the frame in `buffer` to `sink`; false when it is no frame to hand on (the adapter
// could not decode or convert it).
bool V4L2Camera::Deliver(const v4l2_buffer& buffer, const FrameSink& sink) {
    const Mapping& mapping = buffers_[buffer.index];
    const std::uint32_t used =
        std::min<std::uint32_t>(buffer.bytesused, static_cast<std::uint32_t>(mapping.length));
    // Without a sink the frame is only taken: it is neither adapted nor repacked.
    if (sink && adapter_ && !adapter_->Adapt(mapping.start, used)) {
        return false;
    }
    const std::int64_t timeUs =
        std::int64_t{buffer.timestamp.tv_sec} * 1'000'000 + buffer.timestamp.tv_usec;
    if (!haveFirstTime_) {
        haveFirstTime_ = true;
        firstTimeUs_ = timeUs;
    }
    const std::uint32_t sequence = sequence_.Deliver(buffer.sequence);
    if (!sink) {
        return true;
    }

    VIDEOHDR header{};
    header.dwSequence = sequence;
    header.dwTimeCaptured = static_cast<std::uint32_t>((timeUs - firstTimeUs_) / 1000);
    header.lpData = mapping.start;
    header.dwBufferLength = static_cast<std::uint32_t>(mapping.length);
    header.dwBytesUsed = used;

    if (adapter_) {
        header.lpData = const_cast<std::uint8_t*>(adapter_->Frame());
        header.dwBufferLength = header.dwBytesUsed = FrameAdapter::FrameBytes;
    } else if (moveRows_ && used >= neededBytes_) {
        RepackFrame(*format_, mapping.start, stride_, FrameWidth, FrameHeight, repacked_.data());
        header.lpData = repacked_.data();
        header.dwBufferLength = header.dwBytesUsed = static_cast<std::uint32_t>(repacked_.size());
    } else if (moveRows_) {
        // Too short for its rows to be moved: no byte of it may be read as the layout's own
        // rows (or, for RGB, as bottom-up rows), so it goes out empty and is skipped.
        header.dwBytesUsed = 0;
    }
    // Any other short frame goes out as it is, with its true length: the receiver decides.
    sink(&header);
    return true;
}
