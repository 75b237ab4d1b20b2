#include "virtualcamera.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "frameformat.h"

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

const Colour& ColourAt(int x, int row, int squareX) {
    if (row < BarRows) {
        return Colours[x / BarWidth];
    }
    const bool inSquare = row >= SquareTop && row < SquareTop + SquareSize && x >= squareX &&
                          x < squareX + SquareSize;
    return Colours[inSquare ? White : Black];
}

// Writes picture rows [rowBegin, rowEnd) of a 640 x 480 frame in the layout of `compression`.
// Every chroma block of every layout lies inside one colour (bars, band and square edges are
// multiples of 8 pixels across and of 4 rows down), so each block takes its first pixel's
// chroma.
void Render(std::uint32_t compression, std::uint8_t* frame, int rowBegin, int rowEnd, int squareX) {
    constexpr int W = VirtualCamera::Width;
    constexpr int H = VirtualCamera::Height;
    for (int row = rowBegin; row < rowEnd; ++row) {
        auto at = [&](int x) -> const Colour& { return ColourAt(x, row, squareX); };
        switch (compression) {
        case CompressionYUY2:
        case CompressionUYVY: {
            const bool yuy2 = compression == CompressionYUY2;
            std::uint8_t* p = frame + row * W * 2;
            for (int x = 0; x < W; x += 2, p += 4) {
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
            std::uint8_t* p = frame + row * W;
            for (int x = 0; x < W; x += 4, p += 4) {
                const Colour& c = at(x);
                p[0] = c.y, p[1] = c.cb, p[2] = at(x + 2).y, p[3] = c.cr;
            }
            break;
        }
        case CompressionY8:
            for (int x = 0; x < W; ++x) {
                frame[row * W + x] = at(x).y;
            }
            break;
        case CompressionY41P: {
            std::uint8_t* p = frame + row * (W / 8 * 12);
            for (int x = 0; x < W; x += 8, p += 12) {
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
            const int c = W / n;
            std::uint8_t* first = frame + W * H;
            std::uint8_t* second = first + (H / n) * c;
            std::uint8_t* cb = i420 ? first : second;
            std::uint8_t* cr = i420 ? second : first;
            for (int x = 0; x < W; ++x) {
                const Colour& colour = at(x);
                frame[row * W + x] = colour.y;
                if (row % n == 0 && x % n == 0) {
                    cb[row / n * c + x / n] = colour.cb;
                    cr[row / n * c + x / n] = colour.cr;
                }
            }
            break;
        }
        case BI_RGB: {
            std::uint8_t* p = frame + (H - 1 - row) * W * 3;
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
    const std::string& code = parts[0];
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
        } else {
            return fail("unknown virtual camera option \"" + option +
                        "\" (known: stall=S@A, vanish=S@A, short, random[=SEED])");
        }
    }
    *settings = result;
    return 0;
}

VirtualCamera::VirtualCamera(std::string device, const VirtualCameraSettings& settings)
    : device_(std::move(device)), settings_(settings), random_(settings.randomSeed) {}

int VirtualCamera::Open() {
    const Clock::time_point now = Clock::now();
    if (!started_) {
        started_ = true;
        epoch_ = now;
        if (settings_.producesFrames) {
            frameBytes_ = LayoutFrameBytes(settings_.compression, Width, Height);
            frame_ = std::make_unique<std::uint8_t[]>(frameBytes_);
            Render(settings_.compression, frame_.get(), 0, Height, 0);
        }
    }
    if (InWindow(settings_.vanish, now)) {
        return -ENOENT;
    }
    open_ = true;
    return 0;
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
            Deliver(newest, sink);
            return 1;
        }
        const Clock::time_point due = FrameTime(NextFrameAfter(lastFrame_));
        if (due > deadline) {
            std::this_thread::sleep_until(deadline);
            return 0;
        }
        std::this_thread::sleep_until(due);
    }
}

void VirtualCamera::Deliver(std::int64_t frame, const FrameSink& sink) {
    const int squareX = static_cast<int>(frame * SquareStep % SquareTravel);
    Render(settings_.compression, frame_.get(), BarRows, Height, squareX);

    VIDEOHDR header{};
    header.dwSequence = static_cast<std::uint32_t>(frame);
    header.dwTimeCaptured = static_cast<std::uint32_t>(frame * 1000 / FramesPerSecond);
    if (!settings_.shortFrames && !settings_.randomLengths) {
        header.lpData = frame_.get();
        header.dwBufferLength = header.dwBytesUsed = frameBytes_;
        sink(&header);
        return;
    }
    // A frame of another length gets its own allocation of exactly that length, so reading
    // past its end is caught by the memory checkers.
    std::uint32_t length = frameBytes_ - 1;
    if (settings_.randomLengths) {
        length = static_cast<std::uint32_t>(random_() % (2 * std::uint64_t{frameBytes_} + 1));
    }
    auto bytes = std::make_unique<std::uint8_t[]>(length);
    const std::uint32_t copied = std::min(length, frameBytes_);
    std::memcpy(bytes.get(), frame_.get(), copied);
    for (std::uint32_t i = copied; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(random_());
    }
    header.lpData = bytes.get();
    header.dwBufferLength = header.dwBytesUsed = length;
    sink(&header);
}
