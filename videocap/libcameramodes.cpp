/*
 * Decides which libcamera modes the program can use and how their frames reach a layout it knows.
 * A format table ties each libcamera code to a compression code and a V4L2 layout, and the other
 * functions start from an entry of it. Offered modes are filtered and ranked first; the plan for a
 * mode then says whether its frames are used directly, packed, or passed to the adapter. Plane
 * offsets, frame sizes and RGB packing supply the arithmetic for handling the buffers. Apart from
 * the constant table no state is kept, so the functions depend on their arguments alone.
 */
#include "libcameramodes.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include <linux/videodev2.h>

#include "frameformat.h"
#include "modefit.h"
#include "pixelformats.h"

namespace {

constexpr std::string_view Prefix = "libcamera:";

// libcamera's codes are DRM fourccs: the characters from the lowest byte up, as the
// program's own codes.
constexpr LibcameraFormat Formats[] = {
    {MakeFourCC('Y', 'U', 'Y', 'V'), "YUYV", CompressionYUY2, V4L2_PIX_FMT_YUYV, 0, false},
    {MakeFourCC('U', 'Y', 'V', 'Y'), "UYVY", CompressionUYVY, V4L2_PIX_FMT_UYVY, 0, false},
    {MakeFourCC('Y', 'U', '1', '2'), "YUV420", CompressionI420, V4L2_PIX_FMT_YUV420, 0, false},
    {MakeFourCC('R', '8', ' ', ' '), "R8", CompressionY8, V4L2_PIX_FMT_GREY, 0, false},
    // RGB888 lies in memory as blue, green, red: V4L2's BGR24. BGR888 the other way round.
    {MakeFourCC('R', 'G', '2', '4'), "RGB888", BI_RGB, V4L2_PIX_FMT_BGR24, 3, false},
    {MakeFourCC('B', 'G', '2', '4'), "BGR888", BI_RGB, V4L2_PIX_FMT_RGB24, 3, true},
    // The 32-bit ones: blue, green, red and a byte the picture ignores (V4L2's XBGR32), or red
    // first (RGBX32).
    {MakeFourCC('X', 'R', '2', '4'), "XRGB8888", BI_RGB, V4L2_PIX_FMT_XBGR32, 4, false},
    {MakeFourCC('X', 'B', '2', '4'), "XBGR8888", BI_RGB, V4L2_PIX_FMT_RGBX32, 4, true},
    {MakeFourCC('A', 'R', '2', '4'), "ARGB8888", BI_RGB, V4L2_PIX_FMT_XBGR32, 4, false},
    {MakeFourCC('A', 'B', '2', '4'), "ABGR8888", BI_RGB, V4L2_PIX_FMT_RGBX32, 4, true},
    {MakeFourCC('M', 'J', 'P', 'G'), "MJPEG", BI_RGB, V4L2_PIX_FMT_MJPEG, 0, false},
};

// Bytes of one row of the first plane without padding: the program's layout's (pixelformats.h)
// but for the RGB layouts, which may have a fourth byte.
std::uint32_t RowBytes(const LibcameraFormat& format, int width) {
    // A nonzero pixelBytes marks the RGB layouts: 640 pixels of 4 bytes make 2560, where the
    // program's own 24-bit layout would count 1920.
    if (format.pixelBytes != 0) {
        return static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(format.pixelBytes);
    }
    return LibcameraLayout(format).RowBytes(width);
}

// Chroma subsampling of a planar layout; 0 for a packed one.
int PlanarDivisor(const LibcameraFormat& format) {
    return format.pixelBytes != 0 ? 0 : LibcameraLayout(format).ChromaDivisor();
}

} // namespace

const PixelFormatInfo& LibcameraLayout(const LibcameraFormat& format) {
    // The lookup result is dereferenced untested, so every V4L2 code in the table must be one
    // PixelFormatOfFourCC knows; this holds for new entries too.
    return *PixelFormatOfFourCC(format.v4l2);
}

bool IsLibcameraDevice(const std::string& device) {
    return device.starts_with(Prefix);
}

std::string LibcameraDeviceId(const std::string& device) {
    // A string without the prefix gives an empty id, and so does the bare prefix.
    return IsLibcameraDevice(device) ? device.substr(Prefix.size()) : "";
}

std::string LibcameraDeviceString(const std::string& id) {
    return std::string(Prefix) + id;
}

bool IsLibcameraMJPEG(const LibcameraFormat& format) {
    return format.v4l2 == V4L2_PIX_FMT_MJPEG;
}

const LibcameraFormat* FindLibcameraFormat(std::uint32_t fourcc) {
    // The pointer handed out leads into the constant table, so it stays valid, and its address
    // also serves as the format's rank in RankLibcameraModes.
    for (const LibcameraFormat& format : Formats) {
        if (format.fourcc == fourcc) {
            return &format;
        }
    }
    return nullptr;
}

std::string LibcameraFormatName(std::uint32_t fourcc) {
    if (const LibcameraFormat* format = FindLibcameraFormat(fourcc)) {
        return format->name;
    }
    std::string name;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((fourcc >> shift) & 0xFF);
        name += (c > 0x20 && c <= 0x7E) ? c : c == ' ' ? ' ' : '?';
    }
    // Codes are padded with blanks to four characters. For an all-blank code the search gives
    // npos, and adding 1 wraps to 0, which leaves an empty name.
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

bool IsLibcameraStrideUsable(const LibcameraMode& mode) {
    const LibcameraFormat* format = FindLibcameraFormat(mode.fourcc);
    if (format == nullptr || mode.width <= 0) {
        return false;
    }
    // A stride of 0 passes without a row check, and compressed frames have no rows to measure.
    if (mode.stride == 0 || IsLibcameraMJPEG(*format)) {
        return true;
    }
    const int n = PlanarDivisor(*format);
    // Chroma rows lie stride / n apart, so the division must leave no remainder. With n = 2 and
    // rows of 640 bytes, 672 passes, 641 does not divide and 600 is too short.
    return mode.stride >= RowBytes(*format, mode.width) && (n == 0 || mode.stride % n == 0);
}

bool IsLibcameraNativeMode(const LibcameraMode& mode) {
    const LibcameraFormat* format = FindLibcameraFormat(mode.fourcc);
    return format && !IsLibcameraMJPEG(*format) && mode.width == FrameWidth &&
           mode.height == FrameHeight;
}

std::vector<LibcameraMode> RankLibcameraModes(const std::vector<LibcameraMode>& offered) {
    struct Ranked {
        LibcameraMode mode;
        std::tuple<ModeFit, const LibcameraFormat*> key;
    };
    std::vector<Ranked> ranked;
    for (const LibcameraMode& mode : offered) {
        const LibcameraFormat* format = FindLibcameraFormat(mode.fourcc);
        // The format test comes first because the later steps dereference the pointer. A mode
        // offered twice is kept once, at its first place.
        if (format == nullptr || mode.width <= 0 || mode.height <= 0 ||
            !IsLibcameraStrideUsable(mode) ||
            std::any_of(ranked.begin(), ranked.end(),
                        [&](const Ranked& r) { return r.mode == mode; })) {
            continue;
        }
        const bool compressed = IsLibcameraMJPEG(*format);
        // Fit decides first and the table position second; the stable sort leaves modes with equal
        // keys in the order offered.
        ranked.push_back({mode, {FitOfMode(mode.width, mode.height, compressed), format}});
    }
    // The table's order is the order of its entries in memory.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.key < b.key; });
    std::vector<LibcameraMode> modes;
    for (const Ranked& r : ranked) {
        modes.push_back(r.mode);
    }
    return modes;
}

std::string LibcameraModeText(const LibcameraMode& mode) {
    std::string text = LibcameraFormatName(mode.fourcc) + " " + std::to_string(mode.width) + "x" +
                       std::to_string(mode.height);
    const LibcameraFormat* format = FindLibcameraFormat(mode.fourcc);
    // Only padded rows are worth a mention: YUYV at width 640 needs 1280 bytes, so a stride of
    // 1344 is shown and 1280 is not.
    if (format && !IsLibcameraMJPEG(*format) && mode.stride > RowBytes(*format, mode.width)) {
        text += " (stride " + std::to_string(mode.stride) + ")";
    }
    return text;
}

// A native mode keeps its layout, with at most one packing step. Any other mode ends as 32-bit
// pixels from the adapter, packed beforehand only where the adapter could not read the rows as
// they lie.
LibcameraFramePath PlanLibcameraFrames(const LibcameraFormat& format, const LibcameraMode& mode,
                                       bool inPlace) {
    using Step = LibcameraFramePath::Step;
    LibcameraFramePath path;
    const int w = mode.width;
    const int h = mode.height;
    const std::size_t rgbBytes = std::size_t(w) * h * 3;
    const bool rgb = format.pixelBytes != 0;
    if (IsLibcameraNativeMode(mode)) {
        path.compression = format.compression;
        if (format.pixelBytes == 4 && !format.redFirst && inPlace &&
            mode.stride == std::uint32_t(w) * 4) {
            // Blue, green, red and a byte the picture ignores: the program's own 32-bit pixels.
            path.compression = CompressionRGB32;
        } else if (rgb) {
            // The remaining RGB cases, including 32-bit rows that are padded or not in place,
            // become 24-bit pixels: 640 x 480 x 3 = 921600 bytes.
            path.first = Step::PackRGB;
            path.packedBytes = rgbBytes;
        } else if (!inPlace || mode.stride != RowBytes(format, w)) {
            // The layout stays the same, but padding between rows or a frame not in place calls
            // for a copy. Without either, no step is set.
            path.first = Step::PackPlanes;
            path.packedBytes = LayoutFrameBytes(format.compression, w, h);
        }
        return path;
    }
    path.compression = CompressionRGB32;
    path.adapt = true;
    path.adapterFormat = format.v4l2;
    if (IsLibcameraMJPEG(format)) {
        return path;
    }
    // RGB layouts are a single plane, so the adapter can step over padding by the stride even when
    // inPlace is false.
    if (rgb || inPlace) {
        path.adapterStride = mode.stride;
    } else {
        // After packing, the rows have no padding, so the adapter must be given the layout's own
        // row length and not the camera's stride.
        path.first = Step::PackPlanes;
        path.packedBytes = LayoutFrameBytes(format.compression, w, h);
        path.adapterStride = RowBytes(format, w);
    }
    return path;
}

void LibcameraPlaneOffsets(const LibcameraFormat& format, const LibcameraMode& mode,
                           std::uint32_t offsets[3]) {
    // Packed layouts, and heights of 0 or less, return with these zeros.
    offsets[0] = offsets[1] = offsets[2] = 0;
    const int n = PlanarDivisor(format);
    if (n == 0 || mode.height <= 0) {
        return;
    }
    const auto h = static_cast<std::uint32_t>(mode.height);
    // Rounds up so that an odd last row keeps its chroma: 5 rows with n = 2 have 3 chroma rows.
    const std::uint32_t chromaRows = (h + n - 1) / n;
    offsets[1] = mode.stride * h;
    // With stride 640, height 480 and n = 2 the planes start at 0, 307200 and 307200 + 320 x 240 =
    // 384000.
    offsets[2] = offsets[1] + mode.stride / n * chromaRows;
}

std::uint32_t LibcameraFrameBytes(const LibcameraFormat& format, const LibcameraMode& mode) {
    if (IsLibcameraMJPEG(format)) {
        // The mode does not fix the length of a compressed frame, so no larger size can be stated.
        return 1;
    }
    if (mode.width <= 0 || mode.height <= 0) {
        return 0;
    }
    const auto h = static_cast<std::uint32_t>(mode.height);
    const int n = PlanarDivisor(format);
    if (n == 0) {
        return mode.stride * h;
    }
    std::uint32_t offsets[3];
    LibcameraPlaneOffsets(format, mode, offsets);
    // The end of the last plane, row padding included: in the 640 x 480 example 384000 + 76800 =
    // 460800.
    return offsets[2] + mode.stride / n * ((h + n - 1) / n);
}

void PackLibcameraRGB(const LibcameraFormat& format, const std::uint8_t* data, std::uint32_t stride,
                      int width, int height, bool bottomUp, std::uint8_t* out) {
    const int bytes = format.pixelBytes;
    const bool redFirst = format.redFirst;
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* from = data + std::size_t(row) * stride;
        // Source rows are stride bytes apart, output rows exactly width x 3. Bottom up, row 0 of
        // 480 lands in output row 479.
        std::uint8_t* to = out + std::size_t(bottomUp ? height - 1 - row : row) * width * 3;
        // These bytes already lie as blue, green, red, so the row is copied whole, without its
        // padding.
        if (bytes == 3 && !redFirst) {
            std::memcpy(to, from, std::size_t(width) * 3);
            continue;
        }
        // The source advances by its own pixel size, which skips a fourth byte; red and blue trade
        // places when red comes first.
        for (int x = 0; x < width; ++x, from += bytes, to += 3) {
            to[0] = from[redFirst ? 2 : 0];
            to[1] = from[1];
            to[2] = from[redFirst ? 0 : 2];
        }
    }
}

bool IsLibcameraCameraListed(const std::vector<std::int64_t>& devnums,
                             const std::vector<LibcameraV4L2Node>& listed) {
    // One match is enough when a camera has several device numbers. The node must also belong to
    // the uvcvideo driver; an equal number under another driver does not count, and empty lists
    // give false.
    for (const std::int64_t devnum : devnums) {
        for (const LibcameraV4L2Node& node : listed) {
            if (node.devnum == static_cast<std::uint64_t>(devnum) && node.driver == "uvcvideo") {
                return true;
            }
        }
    }
    return false;
}
