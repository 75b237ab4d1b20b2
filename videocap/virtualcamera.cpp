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
constexpr std::uint32_t CompressionMJPG = MakeFourCC('M', 'J', 'P', 'G');

// The colour at (x, row) of the picture at width x height: the 640 x 480 picture stretched
// to that size (at 640 x 480, exactly the picture above).
const Colour& ColourAt(int x, int row, int squareX, int width, int height) {
    if (width != VirtualCamera::Width || height != VirtualCamera::Height) {
        x = x * VirtualCamera::Width / width;
        row = row * VirtualCamera::Height / height;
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
    switch (compression) {
    case CompressionYUY2:
        return V4L2_PIX_FMT_YUYV;
    case CompressionUYVY:
        return V4L2_PIX_FMT_UYVY;
    case CompressionY41P:
        return V4L2_PIX_FMT_Y41P;
    case CompressionYVU9:
        return V4L2_PIX_FMT_YVU410;
    case CompressionI420:
        return V4L2_PIX_FMT_YUV420;
    case CompressionY8:
        return V4L2_PIX_FMT_GREY;
    case BI_RGB:
        return V4L2_PIX_FMT_BGR24;
    default:
        return 0;
    }
}

bool ProducibleCode(std::uint32_t compression) {
    switch (compression) {
    case CompressionYUY2:
    case CompressionUYVY:
    case CompressionY41P:
    case CompressionYVU9:
    case CompressionI420:
    case CompressionY8:
    case CompressionY211:
    case BI_RGB:
    case CompressionMJPG:
        return true;
    default:
        return false;
    }
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool ParseSeconds(const std::string& text, double* value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // Up to a year: frame times stay far inside 64-bit nanoseconds.
    return end == text.c_str() + text.size() && *value >= 0 && *value <= 366 * 24 * 3600.0;
}

bool ParseFault(const std::string& text, VirtualCameraFault* fault) {
    const std::size_t at = text.find('@');
    if (at == std::string::npos) {
        return false;
    }
    return ParseSeconds(text.substr(0, at), &fault->seconds) &&
           ParseSeconds(text.substr(at + 1), &fault->after) && fault->seconds > 0;
}

// A whole number from 1 to 1000000.
bool ParseCount(const std::string& text, int* value) {
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    *value = std::stoi(text);
    return *value >= 1 && *value <= 1000000;
}

// "WIDTHxHEIGHT", each from 16 to 4096.
bool ParseSize(const std::string& text, VirtualCameraSettings* settings) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos || !ParseCount(text.substr(0, x), &settings->width) ||
        !ParseCount(text.substr(x + 1), &settings->height)) {
        return false;
    }
    return settings->width >= 16 && settings->width <= 4096 && settings->height >= 16 &&
           settings->height <= 4096;
}

constexpr char Prefix[] = "virtual:";

} // namespace

bool IsVirtualCameraDevice(const std::string& device) {
    return device.starts_with(Prefix);
}

int ParseVirtualCamera(const std::string& device, VirtualCameraSettings* settings,
                       std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason) {
            *reason = why;
        }
        return -EINVAL;
    };
    if (!IsVirtualCameraDevice(device)) {
        return fail("not a virtual camera (those are named virtual:FOURCC)");
    }
    const std::vector<std::string> parts = Split(device.substr(sizeof Prefix - 1), ',');
    VirtualCameraSettings result;
    const std::size_t at = parts[0].find('@');
    const std::string code = parts[0].substr(0, at);
    if (code == "RGB") {
        result.compression = BI_RGB;
    } else if (code == "Y8") {
        result.compression = CompressionY8;
    } else if (code.size() == 4) {
        result.compression = MakeFourCC(code[0], code[1], code[2], code[3]);
    } else {
        return fail("the virtual camera needs a four-character code such as virtual:YUY2 "
                    "(or RGB, Y8), not \"" +
                    code + "\"");
    }
    if (at != std::string::npos && !ParseSize(parts[0].substr(at + 1), &result)) {
        return fail("bad frame size \"" + parts[0].substr(at + 1) +
                    "\": use WIDTHxHEIGHT, from 16x16 to 4096x4096, e.g. virtual:YUY2@1280x720");
    }
    const bool native =
        result.width == VirtualCamera::Width && result.height == VirtualCamera::Height;
    if (!native && result.compression == CompressionY211) {
        return fail("the virtual camera has Y211 only at 640x480");
    }
    // A planar camera's rows are whole chroma samples wide: I420 has even widths, YVU9 widths
    // that are a multiple of 4.
    if (!native && result.compression == CompressionI420 && result.width % 2 != 0) {
        return fail("an I420 camera's width must be even");
    }
    if (!native && result.compression == CompressionYVU9 && result.width % 4 != 0) {
        return fail("a YVU9 camera's width must be a multiple of 4");
    }
    result.producesFrames = ProducibleCode(result.compression);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& option = parts[i];
        if (option.starts_with("stall=")) {
            if (!ParseFault(option.substr(6), &result.stall)) {
                return fail("bad option \"" + option + "\": use stall=SECONDS@AFTER_SECONDS");
            }
        } else if (option.starts_with("vanish=")) {
            if (!ParseFault(option.substr(7), &result.vanish)) {
                return fail("bad option \"" + option + "\": use vanish=SECONDS@AFTER_SECONDS");
            }
        } else if (option == "short") {
            result.shortFrames = true;
        } else if (option == "random" || option.starts_with("random=")) {
            result.randomLengths = true;
            if (option.size() > 7) {
                char* end = nullptr;
                const std::string seed = option.substr(7);
                result.randomSeed =
                    static_cast<std::uint32_t>(std::strtoul(seed.c_str(), &end, 10));
                if (end != seed.c_str() + seed.size()) {
                    return fail("bad option \"" + option + "\": use random=SEED");
                }
            }
        } else if (option == "still") {
            result.still = true;
        } else if (option == "huffman" && result.compression == CompressionMJPG) {
            result.huffmanTables = true;
        } else if (option == "420" && result.compression == CompressionMJPG) {
            result.subsample420 = true;
        } else if (option == "damaged" || option.starts_with("damaged=")) {
            result.damagedEvery = 4;
            if (option.size() > 8 && !ParseCount(option.substr(8), &result.damagedEvery)) {
                return fail("bad option \"" + option + "\": use damaged=N, N from 1 to 1000000");
            }
        } else {
            return fail(
                "unknown virtual camera option \"" + option +
                "\" (known: still, stall=S@A, vanish=S@A, short, random[=SEED], damaged[=N]; "
                "for MJPG also huffman, 420)");
        }
    }
    *settings = result;
    return 0;
}

VirtualCamera::VirtualCamera(std::string device, const VirtualCameraSettings& settings)
    : device_(std::move(device)), settings_(settings), random_(settings.randomSeed) {}

std::uint32_t VirtualCamera::Compression() const {
    return settings_.producesFrames && Adapted() ? BI_RGB : settings_.compression;
}

bool VirtualCamera::Adapted() const {
    return settings_.compression == CompressionMJPG || settings_.width != Width ||
           settings_.height != Height;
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
    }
    if (InWindow(settings_.vanish, now)) {
        return -ENOENT;
    }
    open_ = true;
    return 0;
}

// Renders the first picture and sets up the adapter as a V4L2 camera of this mode would.
int VirtualCamera::Start() {
    const int w = settings_.width;
    const int h = settings_.height;
    bandRow_ = (BarRows * h + Height - 1) / Height;
    if (settings_.compression == CompressionMJPG) {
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
    return settings_.compression == CompressionMJPG ? "corrupt JPEG data"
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
    if (settings_.compression != CompressionMJPG) {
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
        if (settings_.compression == CompressionMJPG && frame / every % 2 == 1 && full > 2) {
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
