/*
 * Decides which camera modes to use and how to read and describe what they deliver, without
 * touching a device. Size ranges are first turned into single modes, which ranking then filters
 * and orders against the caller's wanted formats. The choices rest on the shared pixel-format
 * table, where a format is compressed, a raw layout or unknown. The functions share no mutable
 * state, so they can be called in any order.
 */
#include "v4l2formats.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include <linux/videodev2.h>

#include "frameformat.h"
#include "modefit.h"
#include "pixelformats.h"

const std::uint32_t V4L2UnusableCompression = MakeFourCC('N', 'O', 'N', 'E');

namespace {

// An unknown format makes both this and IsLayout false, so neither may be used as the negation of
// the other.
bool IsCompressed(std::uint32_t pixelformat) {
    const PixelFormatInfo* format = PixelFormatOfFourCC(pixelformat);
    return format && format->kind == PixelFormatKind::Compressed;
}

bool IsLayout(std::uint32_t pixelformat) {
    const PixelFormatInfo* format = PixelFormatOfFourCC(pixelformat);
    return format && format->kind != PixelFormatKind::Compressed;
}

// Steps count from min, not from zero: with min 100 and step 16, 640 fails because 540 % 16 is 12.
// A step of 0 or 1 accepts the whole range, and testing it first also avoids dividing by zero.
bool OnStep(int value, int min, int max, int step) {
    return value >= min && value <= max && (step <= 1 || (value - min) % step == 0);
}

} // namespace

std::vector<V4L2Mode> V4L2SizesInRange(std::uint32_t pixelformat, const V4L2SizeRange& range) {
    // The sizes cameras and grabbers commonly give, the program's own first.
    static constexpr int Common[][2] = {
        {640, 480},  {320, 240},   {352, 288},   {640, 360},   {720, 480},   {720, 576},
        {800, 600},  {960, 540},   {960, 720},   {1024, 576},  {1024, 768},  {1280, 720},
        {1280, 960}, {1280, 1024}, {1600, 1200}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    std::vector<V4L2Mode> sizes;
    for (const auto& size : Common) {
        if (OnStep(size[0], range.minWidth, range.maxWidth, range.stepWidth) &&
            OnStep(size[1], range.minHeight, range.maxHeight, range.stepHeight)) {
            sizes.push_back({pixelformat, size[0], size[1]});
        }
    }
    const V4L2Mode largest{pixelformat, range.maxWidth, range.maxHeight};
    // The maximum is added without a step check, since the range itself names it. The search keeps
    // it from appearing twice, as when the range ends at 1920 x 1080, and a range without a
    // positive maximum adds nothing here.
    if (largest.width > 0 && largest.height > 0 &&
        std::find(sizes.begin(), sizes.end(), largest) == sizes.end()) {
        sizes.push_back(largest);
    }
    return sizes;
}

bool IsV4L2NativeMode(const V4L2Mode& mode) {
    // MJPEG at 640 x 480 fails here because IsLayout rejects compressed formats.
    return mode.width == FrameWidth && mode.height == FrameHeight && IsLayout(mode.pixelformat);
}

std::vector<V4L2Mode> RankV4L2Modes(const std::vector<V4L2Mode>& offered,
                                    const std::vector<std::uint32_t>& wanted) {
    struct Ranked {
        V4L2Mode mode;
        std::tuple<ModeFit, std::size_t> key;
    };
    std::vector<Ranked> ranked;
    for (const V4L2Mode& mode : offered) {
        const auto want = std::find(wanted.begin(), wanted.end(), mode.pixelformat);
        const bool compressed = IsCompressed(mode.pixelformat);
        // Drops modes whose format is not wanted or not in the table, modes with an empty size,
        // and repeats of a mode already ranked.
        if (want == wanted.end() || (!compressed && !IsLayout(mode.pixelformat)) ||
            mode.width <= 0 || mode.height <= 0 ||
            std::any_of(ranked.begin(), ranked.end(),
                        [&](const Ranked& r) { return r.mode == mode; })) {
            continue;
        }
        const auto order = static_cast<std::size_t>(want - wanted.begin());
        // Tuples compare left to right, so the fit decides first and the position in `wanted` only
        // breaks ties.
        ranked.push_back({mode, {FitOfMode(mode.width, mode.height, compressed), order}});
    }
    // Equal keys mean the same format with an equal fit; the stable sort leaves such modes in the
    // order the camera offered them.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.key < b.key; });
    std::vector<V4L2Mode> modes;
    for (const Ranked& r : ranked) {
        modes.push_back(r.mode);
    }
    return modes;
}

bool IsV4L2WholeFrameField(std::uint32_t field) {
    switch (field) {
    case V4L2_FIELD_ANY: // drivers that do not say: taken as progressive
    case V4L2_FIELD_NONE:
    case V4L2_FIELD_INTERLACED:
    case V4L2_FIELD_INTERLACED_TB:
    case V4L2_FIELD_INTERLACED_BT:
        return true;
    default:
        return false;
    }
}

std::uint32_t CompressionForV4L2Format(std::uint32_t pixelformat) {
    const PixelFormatInfo* format = PixelFormatOfFourCC(pixelformat);
    return format ? format->compression : pixelformat;
}

std::uint32_t V4L2RowStride(std::uint32_t compression, int width, int height,
                            std::uint32_t bytesperline, std::uint32_t sizeimage) {
    const std::uint32_t own = LayoutRowBytes(compression, width);
    const int n = CodecChromaDivisor(VideoCodecFromCompression(compression));
    // A planar layout's chroma stride is the luma stride divided by n, so it must divide evenly:
    // with n = 2, a bytesperline of 641 leaves 1 and is rejected. Testing n != 0 first keeps the
    // remainder from dividing by zero.
    if (bytesperline > own && n != 0 && bytesperline % n != 0) {
        return own; // chroma rows could not follow such a stride
    }
    // A longer stride is believed only if sizeimage has room for it; otherwise reading the last
    // rows would run past the frame.
    if (bytesperline > own &&
        sizeimage >= StridedFrameBytes(compression, width, height, bytesperline)) {
        return bytesperline;
    }
    return own;
}

std::string V4L2ErrorMessage(int error) {
    switch (std::abs(error)) {
    case ENOENT:
        return "no such device (is the camera plugged in?)";
    case EACCES:
    case EPERM:
        return "permission denied (add your user to the 'video' group: "
               "sudo usermod -aG video $USER, then log in again)";
    case EBUSY:
        return "device busy (another program is streaming from it; close that program)";
    case ENODEV:
    case ENXIO:
        return "device gone (the camera was unplugged)";
    case ENOTTY:
        return "not a video capture device";
    case ENOMEM:
        return "the driver has no capture buffers to give";
    default:
        return std::strerror(std::abs(error));
    }
}

std::string V4L2FourCCText(std::uint32_t pixelformat) {
    std::string text;
    // The first character sits in the lowest byte: 0x56595559 gives 0x59, 0x55, 0x59, 0x56, which
    // is "YUYV". Unprintable bytes become '?', so the text keeps four characters.
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((pixelformat >> shift) & 0xFF);
        text += (c >= 0x20 && c <= 0x7E) ? c : '?';
    }
    return text;
}

std::string V4L2FormatName(std::uint32_t pixelformat) {
    if (const PixelFormatInfo* format = PixelFormatOfFourCC(pixelformat)) {
        return format->name;
    }
    std::string name = V4L2FourCCText(pixelformat);
    // For "Y16 " the last non-blank is at 2, so erasing starts at 3. If all four are blanks, npos
    // + 1 wraps to 0 and the name becomes empty.
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

std::string V4L2ModeText(const V4L2Mode& mode) {
    return V4L2FormatName(mode.pixelformat) + " " + std::to_string(mode.width) + "x" +
           std::to_string(mode.height);
}

std::string V4L2FieldText(std::uint32_t field) {
    switch (field) {
    case V4L2_FIELD_ANY:
        return "any";
    case V4L2_FIELD_NONE:
        return "progressive";
    case V4L2_FIELD_TOP:
        return "top field only";
    case V4L2_FIELD_BOTTOM:
        return "bottom field only";
    case V4L2_FIELD_INTERLACED:
    case V4L2_FIELD_INTERLACED_TB:
    case V4L2_FIELD_INTERLACED_BT:
        return "interlaced";
    case V4L2_FIELD_SEQ_TB:
    case V4L2_FIELD_SEQ_BT:
        return "sequential fields";
    case V4L2_FIELD_ALTERNATE:
        return "alternate fields";
    default:
        // Values without a name here keep their number, so a message still identifies them.
        return "field order " + std::to_string(field);
    }
}
