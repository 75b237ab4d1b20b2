/*
 * Plays a V4L2 capture device in memory, so that capture code can be run without a camera or the
 * kernel. A test supplies modes and frames; S_FMT picks a mode, REQBUFS makes buffers of that
 * mode's size, QBUF queues their indexes, and after STREAMON each DQBUF copies the next frame into
 * the buffer queued longest. Map hands out pointers into those same buffers, so the reader sees
 * what DQBUF copied. Failures come back as negative errno values, except in Map, which sets errno
 * and returns null.
 */
#include "fakev4l2device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>

#include "frameformat.h"
#include "v4l2formats.h"

namespace {

// Only has to look like an open descriptor, zero or above: the methods here ignore the descriptor
// they are given and never pass it to the system.
constexpr int FakeFd = 42;
// The distance between the offsets that QUERYBUF gives out, which Map divides by to get the index
// back: buffer 1 has offset 67108864, and 67108864 / BufferSpacing is 1.
constexpr off_t BufferSpacing = 1 << 26;

} // namespace

std::uint32_t FakeRowBytes(std::uint32_t pixelformat, int width) {
    return LayoutRowBytes(CompressionForV4L2Format(pixelformat), width);
}

int FakeV4L2Device::Open(const std::string&) {
    log.push_back("open");
    // The path is ignored, and the attempt is logged even when the device is absent, so a test can
    // count retries.
    return present ? FakeFd : -ENOENT;
}

// Pointers from Map are dead after this, since the buffers are freed. The chosen mode, the waiting
// frames and the sequence number outlive a close and carry on at the next open.
void FakeV4L2Device::Close(int) {
    log.push_back("close");
    streaming_ = false;
    buffers_.clear();
    queued_.clear();
}

// Needs current_ to be a valid index, so callers check for a negative one first. Fields not set
// here keep what the caller had in them.
void FakeV4L2Device::Fill(v4l2_pix_format* format) const {
    const FakeMode& mode = modes[current_];
    format->pixelformat = mode.pixelformat;
    format->width = std::uint32_t(mode.width);
    format->height = std::uint32_t(mode.height);
    format->field = mode.field;
    // Zero stands for a format without fixed rows. A mode's own bytesperline replaces the computed
    // value, which allows rows with padding.
    const std::uint32_t row = FakeRowBytes(mode.pixelformat, mode.width);
    format->bytesperline = mode.bytesperline != 0 ? mode.bytesperline : row;
    // As drivers state it: every row, the last ones too, a whole stride long.
    const int n =
        CodecChromaDivisor(VideoCodecFromCompression(CompressionForV4L2Format(mode.pixelformat)));
    // Two chroma planes, each with the height divided by n and rounded up: height 5 with n 2 gives
    // 3 rows a plane, 6 in all. An n of 0 means no separate chroma planes.
    const std::uint32_t chromaRows = n == 0 ? 0 : 2 * ((mode.height + n - 1) / n);
    // A size given by the mode wins. Otherwise 640x480 with a stride of 640 and n 2 gives 640 *
    // 480 + 320 * 480 = 460800 bytes; a format without fixed rows gets room for 4 bytes a pixel.
    format->sizeimage = mode.sizeimage != 0 ? mode.sizeimage
                        : row != 0          ? format->bytesperline * mode.height +
                                         (n == 0 ? 0 : format->bytesperline / n) * chromaRows
                                   : std::uint32_t(mode.width * mode.height * 4);
}

int FakeV4L2Device::Ioctl(int, unsigned long request, void* argument) {
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(argument);
        *caps = v4l2_capability{};
        caps->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* description = static_cast<v4l2_fmtdesc*>(argument);
        // Several modes may share a pixel format, but each format is listed once, in the order of
        // first appearance. An index past the end gives -EINVAL, which tells the caller the list
        // is over.
        std::vector<std::uint32_t> formats;
        for (const FakeMode& mode : modes) {
            if (std::find(formats.begin(), formats.end(), mode.pixelformat) == formats.end()) {
                formats.push_back(mode.pixelformat);
            }
        }
        if (description->index >= formats.size()) {
            return -EINVAL;
        }
        description->pixelformat = formats[description->index];
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(argument);
        std::uint32_t index = 0;
        for (const FakeMode& mode : modes) {
            // The index counts only modes of the asked format, since the increment runs only after
            // the format matches. With formats A, B, A, index 1 of A is the third mode.
            if (mode.pixelformat == size->pixel_format && index++ == size->index) {
                size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                size->discrete = {std::uint32_t(mode.width), std::uint32_t(mode.height)};
                return 0;
            }
        }
        return -EINVAL;
    }
    case VIDIOC_S_FMT: {
        auto* format = static_cast<v4l2_format*>(argument);
        // Buffers have the size of the mode they were made for, so the mode cannot change while
        // any exist. The caller first frees them with a REQBUFS of 0 or closes the device.
        if (streaming_ || !buffers_.empty()) {
            return -EBUSY;
        }
        log.push_back("S_FMT");
        const v4l2_pix_format& asked = format->fmt.pix;
        int found = -1;
        for (std::size_t i = 0; i < modes.size() && found < 0; ++i) {
            if (modes[i].pixelformat == asked.pixelformat && modes[i].width == int(asked.width) &&
                modes[i].height == int(asked.height)) {
                found = int(i);
            }
        }
        // Like most drivers, something else rather than an error.
        current_ = found >= 0 ? found : modes.empty() ? -1 : 0;
        if (current_ < 0) {
            return -EINVAL;
        }
        Fill(&format->fmt.pix);
        return 0;
    }
    case VIDIOC_G_FMT:
        if (current_ < 0) {
            return -EINVAL;
        }
        Fill(&static_cast<v4l2_format*>(argument)->fmt.pix);
        return 0;
    case VIDIOC_G_PARM:
        // Without the time-per-frame capability the device says that its frame rate cannot be set.
        static_cast<v4l2_streamparm*>(argument)->parm.capture.capability = 0;
        return 0;
    case VIDIOC_REQBUFS: {
        auto* request = static_cast<v4l2_requestbuffers*>(argument);
        // Old buffers go first, so a count of 0 just frees them, and pointers mapped earlier are
        // no longer valid.
        buffers_.clear();
        queued_.clear();
        if (request->count > 0 && current_ >= 0) {
            v4l2_pix_format format{};
            Fill(&format);
            // Grants at most two and writes the number back, as a driver may: a caller asking for
            // 4 must go on with 2.
            request->count = std::min<std::uint32_t>(request->count, 2);
            buffers_.assign(request->count, std::vector<std::uint8_t>(format.sizeimage));
        }
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->index >= buffers_.size()) {
            return -EINVAL;
        }
        buffer->length = std::uint32_t(buffers_[buffer->index].size());
        buffer->m.offset = std::uint32_t(buffer->index * BufferSpacing);
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->index >= buffers_.size()) {
            return -EINVAL;
        }
        queued_.push_back(buffer->index);
        return 0;
    }
    case VIDIOC_DQBUF: {
        // The same three conditions as in Poll, so a buffer that Poll reports ready can be
        // dequeued.
        if (!streaming_ || frames.empty() || queued_.empty()) {
            return -EAGAIN;
        }
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        const FakeFrame frame = std::move(frames.front());
        frames.pop_front();
        buffer->index = queued_.front();
        queued_.pop_front();
        std::vector<std::uint8_t>& memory = buffers_[buffer->index];
        // A frame longer than the buffer is cut to fit. A shorter one leaves older bytes behind
        // it, so only the first bytesused bytes belong to this frame.
        const std::size_t bytes = std::min(frame.bytes.size(), memory.size());
        std::copy_n(frame.bytes.begin(), bytes, memory.begin());
        buffer->bytesused = std::uint32_t(bytes);
        buffer->flags = frame.flags;
        buffer->field = frame.field;
        // Counts delivered frames, 33 ms apart by timestamp: sequence 2 is stamped 66000
        // microseconds.
        buffer->sequence = sequence_++;
        buffer->timestamp = {0, long(buffer->sequence) * 33000};
        return 0;
    }
    case VIDIOC_STREAMON:
        log.push_back("STREAMON");
        streaming_ = true;
        return 0;
    case VIDIOC_STREAMOFF:
        streaming_ = false;
        return 0;
    default:
        return -ENOTTY;
    }
}

// Never waits: the timeout is ignored and 0, the answer of a poll that timed out, comes at once,
// so tests of a silent camera take no time.
int FakeV4L2Device::Poll(pollfd* descriptor, int) {
    descriptor->revents = 0;
    if (streaming_ && !frames.empty() && !queued_.empty()) {
        descriptor->revents = POLLIN;
        return 1;
    }
    return 0;
}

// The pointer goes straight into the buffer's own memory and holds until REQBUFS or Close. A
// length beyond the buffer's size is refused.
std::uint8_t* FakeV4L2Device::Map(int, std::size_t length, off_t offset) {
    const std::size_t index = std::size_t(offset / BufferSpacing);
    if (index >= buffers_.size() || length > buffers_[index].size()) {
        errno = EINVAL;
        return nullptr;
    }
    return buffers_[index].data();
}

// Nothing to release: the memory belongs to buffers_, which REQBUFS and Close free.
void FakeV4L2Device::Unmap(std::uint8_t*, std::size_t) {}
