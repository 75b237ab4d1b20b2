#include "virtualcamera.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <linux/videodev2.h>

#include "frameformat.h"
#include "mjpegencode.h"
#include "pixelformats.h"
#include "programname.h"
#include "v4l2formats.h"

namespace {

constexpr int BarRows = 360;
constexpr int BarWidth = 80;
constexpr int SquareTop = 388;
constexpr int SquareSize = 64;
constexpr int SquareTravel = 576; // 640 - 64
constexpr int SquareStep = 8;     // pixels per frame

// (Y, Cb, Cr) of each colour, and the blue, green, red that the program's pixel transform
// makes of it (computed once from the transform's formula: 80-bit products and sums,
// truncated, clamped).
struct Colour {
    std::uint8_t y, cb, cr;
    std::uint8_t blue, green, red;
};
constexpr Colour Colours[] = {
    {180, 128, 128, 190, 190, 190}, // white bar
    {162, 44, 142, 0, 191, 192},    // yellow
    {131, 156, 44, 190, 191, 0},    // cyan
    {112, 72, 58, 0, 190, 0},       // green
    {84, 184, 198, 192, 0, 190},    // magenta
    {65, 100, 212, 0, 0, 191},      // red
    {35, 212, 114, 191, 0, 0},      // blue
    {16, 128, 128, 0, 0, 0},        // black bar, and the background below the bars
    {235, 128, 128, 254, 254, 254}, // the square
};
constexpr int Black = 7;
constexpr int White = 8;

// Not a compression code: the virtual camera's own name for top-down 24-bit B, G, R rows.
constexpr std::uint32_t TopDownBGR = MakeFourCC('B', 'G', 'R', '3');

// The colour at (x, row) of the picture at width x height: the 640 x 480 picture stretched
// to that size (at 640 x 480, exactly the picture above).
const Colour& ColourAt(int x, int row, int squareX, int width, int height) {
    if (width != FrameWidth || height != FrameHeight) {
        x = x * FrameWidth / width;
        row = row * FrameHeight / height;
    }
    if (row < BarRows) {
        return Colours[x / BarWidth];
    }
    const bool inSquare = row >= SquareTop && row < SquareTop + SquareSize && x >= squareX &&
                          x < squareX + SquareSize;
    return Colours[inSquare ? White : Black];
}

// Writes picture rows [rowBegin, rowEnd) of a width x height frame in the layout of
// `compression` (BI_RGB: bottom-up rows as the program takes them; TopDownBGR: top-down rows
// as a V4L2 BGR24 camera sends them). At 640 x 480 every chroma block of every layout lies
// inside one colour (bars, band and square edges are multiples of 8 pixels across and of 4
// rows down), so each block takes its first pixel's chroma; at other sizes a block on an edge
// takes its first pixel's chroma all the same.
void Render(std::uint32_t compression, std::uint8_t* frame, int rowBegin, int rowEnd, int squareX,
            int width, int height) {
    const int W = width;
    const int H = height;
    for (int row = rowBegin; row < rowEnd; ++row) {
        auto at = [&](int x) -> const Colour& { return ColourAt(x, row, squareX, W, H); };
        switch (compression) {
        case CompressionYUY2:
        case CompressionUYVY: {
            const bool yuy2 = compression == CompressionYUY2;
            std::uint8_t* p = frame + std::size_t(row) * W * 2;
            for (int x = 0; x + 1 < W; x += 2, p += 4) {
                const Colour& c = at(x);
                const std::uint8_t y1 = at(x + 1).y;
                if (yuy2) {
                    p[0] = c.y, p[1] = c.cb, p[2] = y1, p[3] = c.cr;
                } else {
                    p[0] = c.cb, p[1] = c.y, p[2] = c.cr, p[3] = y1;
                }
            }
            break;
        }
        case CompressionY211: {
            std::uint8_t* p = frame + std::size_t(row) * W;
            for (int x = 0; x + 3 < W; x += 4, p += 4) {
                const Colour& c = at(x);
                p[0] = c.y, p[1] = c.cb, p[2] = at(x + 2).y, p[3] = c.cr;
            }
            break;
        }
        case CompressionY8:
            for (int x = 0; x < W; ++x) {
                frame[std::size_t(row) * W + x] = at(x).y;
            }
            break;
        case CompressionY41P: {
            std::uint8_t* p = frame + std::size_t(row) * ((W + 7) / 8 * 12);
            for (int x = 0; x + 7 < W; x += 8, p += 12) {
                const Colour& c0 = at(x);
                const Colour& c4 = at(x + 4);
                p[0] = c0.cb, p[1] = c0.y, p[2] = c0.cr, p[3] = at(x + 1).y;
                p[4] = c4.cb, p[5] = at(x + 2).y, p[6] = c4.cr, p[7] = at(x + 3).y;
                p[8] = c4.y, p[9] = at(x + 5).y, p[10] = at(x + 6).y, p[11] = at(x + 7).y;
            }
            break;
        }
        case CompressionI420:
        case CompressionYVU9: {
            // I420: Y, then Cb, then Cr, 2 x 2 blocks. YVU9: Y, then Cr, then Cb, 4 x 4 blocks.
            const bool i420 = compression == CompressionI420;
            const int n = i420 ? 2 : 4;
            const std::size_t c = (W + n - 1) / n;
            std::uint8_t* first = frame + std::size_t(W) * H;
            std::uint8_t* second = first + std::size_t((H + n - 1) / n) * c;
            std::uint8_t* cb = i420 ? first : second;
            std::uint8_t* cr = i420 ? second : first;
            for (int x = 0; x < W; ++x) {
                const Colour& colour = at(x);
                frame[std::size_t(row) * W + x] = colour.y;
                if (row % n == 0 && x % n == 0) {
                    cb[row / n * c + x / n] = colour.cb;
                    cr[row / n * c + x / n] = colour.cr;
                }
            }
            break;
        }
        case BI_RGB:
        case TopDownBGR: {
            const int to = compression == BI_RGB ? H - 1 - row : row;
            std::uint8_t* p = frame + std::size_t(to) * W * 3;
            for (int x = 0; x < W; ++x, p += 3) {
                const Colour& colour = at(x);
                p[0] = colour.blue, p[1] = colour.green, p[2] = colour.red;
            }
            break;
        }
        default:
            return;
        }
    }
}

// The V4L2 layout a raw camera of another size than 640 x 480 sends for `compression`.
std::uint32_t V4L2FormatOf(std::uint32_t compression) {
    const PixelFormatInfo* format = PixelFormatOfCompression(compression);
    return format ? format->fourcc : 0;
}

} // namespace

VirtualCamera::VirtualCamera(std::string device, const VirtualCameraSettings& settings)
    : device_(std::move(device)), settings_(settings), random_(settings.randomSeed) {}

std::uint32_t VirtualCamera::Compression() const {
    return settings_.producesFrames && Adapted() ? CompressionRGB32 : settings_.compression;
}

bool VirtualCamera::Adapted() const {
    return settings_.compression == V4L2_PIX_FMT_MJPEG || settings_.width != FrameWidth ||
           settings_.height != FrameHeight;
}

int VirtualCamera::Open() {
    const Clock::time_point now = Clock::now();
    if (!started_) {
        started_ = true;
        epoch_ = now;
        if (settings_.producesFrames) {
            const int result = Start();
            if (result < 0) {
                started_ = false;
                return result;
            }
        }
        SayOnce(device_ + ": " + ModeLine());
    }
    if (InWindow(settings_.vanish, now)) {
        return -ENOENT;
    }
    open_ = true;
    return 0;
}

std::string VirtualCamera::ModeLine() const {
    const PixelFormatInfo* format = PixelFormatOfCompression(settings_.compression);
    const std::string name = format ? format->name : V4L2FourCCText(settings_.compression);
    std::string mode =
        name + " " + std::to_string(settings_.width) + "x" + std::to_string(settings_.height);
    if (!settings_.producesFrames) {
        return mode + ", which the program cannot use (the virtual camera makes " +
               VirtualCameraCodes() + ")";
    }
    if (Adapted()) {
        mode += ", " + adapter_.Description();
    }
    return mode;
}

// Renders the first picture and sets up the adapter as a V4L2 camera of this mode would.
int VirtualCamera::Start() {
    const int w = settings_.width;
    const int h = settings_.height;
    bandRow_ = (BarRows * h + FrameHeight - 1) / FrameHeight;
    if (settings_.compression == V4L2_PIX_FMT_MJPEG) {
        picture_ = std::make_unique<std::uint8_t[]>(std::size_t(w) * h * 3);
        Render(TopDownBGR, picture_.get(), 0, h, 0, w, h);
        jpegs_.assign(SquareTravel / SquareStep, {});
        return adapter_.Configure(V4L2_PIX_FMT_MJPEG, w, h, 0) ? 0 : -EINVAL;
    }
    const bool adapted = Adapted();
    renderCode_ = adapted && settings_.compression == BI_RGB ? TopDownBGR : settings_.compression;
    frameBytes_ = LayoutFrameBytes(settings_.compression, w, h);
    frame_ = std::make_unique<std::uint8_t[]>(frameBytes_);
    Render(renderCode_, frame_.get(), 0, h, 0, w, h);
    if (!adapted) {
        return 0;
    }
    return adapter_.Configure(V4L2FormatOf(settings_.compression), w, h, 0) ? 0 : -EINVAL;
}

VirtualCamera::Clock::time_point VirtualCamera::FrameTime(std::int64_t frame) const {
    return epoch_ + std::chrono::nanoseconds(frame * 1'000'000'000 / FramesPerSecond);
}

std::int64_t VirtualCamera::NewestFrameAt(Clock::time_point when) const {
    auto newestBy = [this](Clock::time_point t) -> std::int64_t {
        if (t < epoch_) {
            return -1;
        }
        const std::int64_t ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(t - epoch_).count();
        std::int64_t frame = ns * FramesPerSecond / 1'000'000'000;
        while (FrameTime(frame + 1) <= t) {
            ++frame;
        }
        while (frame >= 0 && FrameTime(frame) > t) {
            --frame;
        }
        return frame;
    };
    std::int64_t frame = newestBy(when);
    if (frame >= 0 && InWindow(settings_.stall, FrameTime(frame))) {
        const auto stallStart = epoch_ + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(settings_.stall.after));
        frame = newestBy(stallStart - Clock::duration(1));
    }
    return frame;
}

std::int64_t VirtualCamera::NextFrameAfter(std::int64_t frame) const {
    std::int64_t next = frame + 1;
    if (InWindow(settings_.stall, FrameTime(next))) {
        // Skip straight to the stall's end; the loop only settles the rounding.
        const double end = settings_.stall.after + settings_.stall.seconds;
        next = std::max(next, static_cast<std::int64_t>(end * FramesPerSecond) - 1);
        while (InWindow(settings_.stall, FrameTime(next))) {
            ++next;
        }
    }
    return next;
}

bool VirtualCamera::InWindow(const VirtualCameraFault& fault, Clock::time_point when) const {
    if (fault.seconds <= 0) {
        return false;
    }
    const std::chrono::duration<double> since = when - epoch_;
    return since.count() >= fault.after && since.count() < fault.after + fault.seconds;
}

std::string VirtualCamera::RefusalReason() const {
    return settings_.compression == V4L2_PIX_FMT_MJPEG ? "corrupt JPEG data"
                                                       : "short or broken frames";
}

int VirtualCamera::Grab(std::chrono::milliseconds timeout, const FrameSink& sink) {
    if (!open_) {
        return -ENODEV;
    }
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (InWindow(settings_.vanish, now)) {
            open_ = false;
            return -ENODEV;
        }
        if (!settings_.producesFrames) {
            std::this_thread::sleep_until(deadline);
            return 0;
        }
        const std::int64_t newest = NewestFrameAt(now);
        if (newest > lastFrame_) {
            lastFrame_ = newest;
            // Without a sink the frame is only taken: nothing is rendered or adapted.
            if (!sink || Deliver(newest, sink)) {
                return 1;
            }
            // Refused: wait for the next frame in the time left, as V4L2Camera does.
            ++refused_;
            if (Clock::now() >= deadline) {
                return 0;
            }
            continue;
        }
        const Clock::time_point due = FrameTime(NextFrameAfter(lastFrame_));
        if (due > deadline) {
            std::this_thread::sleep_until(deadline);
            return 0;
        }
        std::this_thread::sleep_until(due);
    }
}

const std::uint8_t* VirtualCamera::CameraFrame(std::int64_t frame, std::uint32_t* length) {
    const int squareX = settings_.still ? 0 : static_cast<int>(frame * SquareStep % SquareTravel);
    const int w = settings_.width;
    const int h = settings_.height;
    if (settings_.compression != V4L2_PIX_FMT_MJPEG) {
        Render(renderCode_, frame_.get(), bandRow_, h, squareX, w, h);
        *length = frameBytes_;
        return frame_.get();
    }
    // The picture changes only where the square is, so each of its places is compressed once.
    std::vector<std::uint8_t>& jpeg = jpegs_[squareX / SquareStep];
    if (jpeg.empty()) {
        Render(TopDownBGR, picture_.get(), bandRow_, h, squareX, w, h);
        MjpegEncoding encoding;
        encoding.huffmanTables = settings_.huffmanTables;
        encoding.subsample420 = settings_.subsample420;
        if (!EncodeMjpeg(picture_.get(), w, h, encoding, &jpeg)) {
            jpeg.clear();
        }
    }
    *length = static_cast<std::uint32_t>(jpeg.size());
    return jpeg.data();
}

bool VirtualCamera::Deliver(std::int64_t frame, const FrameSink& sink) {
    std::uint32_t full = 0;
    const std::uint8_t* bytes = CameraFrame(frame, &full);
    std::uint32_t length = full;
    const int every = settings_.damagedEvery;
    if (every > 0 && frame % every == every - 1) {
        if (settings_.compression == V4L2_PIX_FMT_MJPEG && frame / every % 2 == 1 && full > 2) {
            // An end-of-image marker in the middle of the compressed data.
            damaged_.assign(bytes, bytes + full);
            damaged_[full / 2] = 0xFF;
            damaged_[full / 2 + 1] = 0xD9;
            bytes = damaged_.data();
        } else {
            length = full / 2;
        }
    }
    if (settings_.shortFrames) {
        length = full > 0 ? full - 1 : 0;
    } else if (settings_.randomLengths) {
        length = static_cast<std::uint32_t>(random_() % (2 * std::uint64_t{full} + 1));
    }
    // A frame of another length gets its own allocation of exactly that length, so reading
    // past its end is caught by the memory checkers.
    std::unique_ptr<std::uint8_t[]> own;
    if (length != full) {
        own = std::make_unique<std::uint8_t[]>(length);
        const std::uint32_t copied = std::min(length, full);
        std::memcpy(own.get(), bytes, copied);
        for (std::uint32_t i = copied; i < length; ++i) {
            own[i] = static_cast<std::uint8_t>(random_());
        }
        bytes = own.get();
    }

    VIDEOHDR header{};
    header.dwSequence = static_cast<std::uint32_t>(frame);
    header.dwTimeCaptured = static_cast<std::uint32_t>(frame * 1000 / FramesPerSecond);
    if (!Adapted()) {
        header.lpData = const_cast<std::uint8_t*>(bytes);
        header.dwBufferLength = header.dwBytesUsed = length;
        sink(&header);
        return true;
    }
    // What a V4L2 camera of this mode hands on: the adapted frame, and nothing for a frame the
    // adapter refused.
    if (!adapter_.Adapt(bytes, length)) {
        return false;
    }
    header.lpData = const_cast<std::uint8_t*>(adapter_.Frame());
    header.dwBufferLength = header.dwBytesUsed = FrameAdapter::FrameBytes;
    sink(&header);
    return true;
}
