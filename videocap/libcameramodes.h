// What the libcamera source knows apart from libcamera itself: its device strings, which
// cameras the automatic list takes, which of a camera's stream modes it takes and how their
// frames become the program's frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PixelFormatInfo;

// "libcamera:" (the first camera libcamera lists) or "libcamera:ID" (the camera of that id).
bool IsLibcameraDevice(const std::string& device);
// The id of a libcamera device string; "" for the first camera.
std::string LibcameraDeviceId(const std::string& device);
std::string LibcameraDeviceString(const std::string& id);

// A pixel format libcamera names that the program takes.
struct LibcameraFormat {
    std::uint32_t fourcc;      // libcamera's code (a DRM fourcc, linear layout)
    const char* name;          // libcamera's name, e.g. "YUV420", "XRGB8888"
    std::uint32_t compression; // the program's layout code; BI_RGB (0) for RGB and MJPEG
    std::uint32_t v4l2;        // the V4L2 fourcc the frame adapter takes its frames as
    int pixelBytes;            // bytes per pixel of an RGB layout (3 or 4); else 0
    bool redFirst;             // an RGB layout with red in its first byte
};

// The formats taken, in order of preference: YUYV, UYVY, YUV420, R8, RGB888, BGR888,
// XRGB8888, XBGR8888, ARGB8888, ABGR8888, MJPEG. Null for another code.
const LibcameraFormat* FindLibcameraFormat(std::uint32_t fourcc);

// True for MJPEG, whose frames are decoded.
bool IsLibcameraMJPEG(const LibcameraFormat& format);

// A libcamera name for a code, e.g. "YUYV"; the code's characters for one not taken.
std::string LibcameraFormatName(std::uint32_t fourcc);

// One mode a camera's stream offers: a pixel format at a size, with the row stride libcamera
// gives for it (0 while not asked).
struct LibcameraMode {
    std::uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    std::uint32_t stride = 0;
    friend bool operator==(const LibcameraMode&, const LibcameraMode&) = default;
};

// The modes of `offered` the source may take, best first (the order of the V4L2 camera):
//  1. 640 x 480 in a raw layout (YUV, grey or RGB): frames handed on as they are, after
//     repacking rows;
//  2. 640 x 480 MJPEG;
//  3. the other modes of at least 640 x 480, narrowest first, 4:3 before other shapes at the
//     same width, then lowest first, and a raw layout before MJPEG at the same size;
//  4. the smaller modes, largest (in pixels) first, 4:3 first, raw before MJPEG.
// Among equals, the format earlier in FindLibcameraFormat's order. Left out: formats not
// taken, empty sizes, repeats, and a stride shorter than a row (or odd for YUV420).
std::vector<LibcameraMode> RankLibcameraModes(const std::vector<LibcameraMode>& offered);

// True when the mode's stride can be read: unknown (0), MJPEG, or at least a row's bytes and,
// for YUV420, even (its chroma rows are half as long).
bool IsLibcameraStrideUsable(const LibcameraMode& mode);

// True when frames of `mode` go to the program without scaling or decoding: a raw layout at
// 640 x 480.
bool IsLibcameraNativeMode(const LibcameraMode& mode);

// A mode for users, e.g. "YUYV 640x480", "XRGB8888 1280x720 (stride 5376)" when the rows are
// padded.
std::string LibcameraModeText(const LibcameraMode& mode);

// How frames of a mode become the program's frames: first the camera's frame is taken as it is
// or packed (its planes into the layout's own rows, or RGB into 24-bit rows), then, for a mode
// not taken as it is, the frame adapter decodes or converts and scales it.
struct LibcameraFramePath {
    // PackRGB makes bottom-up rows, as frames of code BI_RGB are.
    enum class Step { Direct, PackPlanes, PackRGB };
    Step first = Step::Direct;
    std::size_t packedBytes = 0;   // bytes of the packed frame; 0 for Direct
    std::uint32_t compression = 0; // of the frames handed on (CompressionRGB32 when adapted)
    bool adapt = false;
    std::uint32_t adapterFormat = 0; // V4L2 fourcc the adapter takes
    std::uint32_t adapterStride = 0; // its row stride (0 for MJPEG)
    friend bool operator==(const LibcameraFramePath&, const LibcameraFramePath&) = default;
};

// The path for frames of `mode` in `format`, whose buffers hold their planes one after the other
// at the stride (`inPlace`) or not.
LibcameraFramePath PlanLibcameraFrames(const LibcameraFormat& format, const LibcameraMode& mode,
                                       bool inPlace);

// Where each plane of a frame of `format` starts, from the first, when the planes lie one
// after the other at the mode's stride (chroma planes of YUV420 at half of it). Planes beyond
// the format's get 0.
void LibcameraPlaneOffsets(const LibcameraFormat& format, const LibcameraMode& mode,
                           std::uint32_t offsets[3]);

// Bytes a whole frame of `mode` takes at its stride, over all planes (MJPEG: 1).
std::uint32_t LibcameraFrameBytes(const LibcameraFormat& format, const LibcameraMode& mode);

// The program's own layout of a YUV or grey format (pixelformats.h), which repacks its planes.
const PixelFormatInfo& LibcameraLayout(const LibcameraFormat& format);

// Copies an RGB frame of `format` (rows `stride` apart) into 24-bit rows of blue, green, red,
// width * 3 bytes each, at `out`: bottom row first when `bottomUp` (the frames of code BI_RGB),
// else top row first (as the frame adapter's BGR24).
void PackLibcameraRGB(const LibcameraFormat& format, const std::uint8_t* data, std::uint32_t stride,
                      int width, int height, bool bottomUp, std::uint8_t* out);

// A V4L2 node of the automatic list: its device number and its driver's name.
struct LibcameraV4L2Node {
    std::uint64_t devnum = 0;
    std::string driver;
};

// True when a libcamera camera using the devices `devnums` (its SystemDevices) is a UVC
// camera the V4L2 list has already: one of its devices is a listed node of the uvcvideo
// driver. The automatic list leaves such a camera out: the V4L2 camera takes it directly.
bool IsLibcameraCameraListed(const std::vector<std::int64_t>& devnums,
                             const std::vector<LibcameraV4L2Node>& listed);
