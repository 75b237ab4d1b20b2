// What the V4L2 camera knows of pixel formats and errors, apart from any device: which V4L2
// formats it asks for, which of a camera's modes it takes, the compression code it reports for
// each, and what to tell a user when a device cannot be used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The compression code reported for a camera the program cannot take frames from: a code the
// program knows no layout for, so it shows its notice and never grabs.
extern const std::uint32_t V4L2UnusableCompression;

// One mode a camera offers: a pixel format at a size.
struct V4L2Mode {
    std::uint32_t pixelformat = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const V4L2Mode&, const V4L2Mode&) = default;
};

// Sizes a camera offers for a format as a range (stepwise or continuous frame sizes).
struct V4L2SizeRange {
    int minWidth, maxWidth, stepWidth;
    int minHeight, maxHeight, stepHeight;
};

// The sizes of `range` worth considering: 640 x 480 and the common camera sizes that lie on its
// steps, and its largest size.
std::vector<V4L2Mode> V4L2SizesInRange(std::uint32_t pixelformat, const V4L2SizeRange& range);

// The modes of `offered` the camera may take, best first; only formats of `wanted` count, and
// among equals the one earlier in `wanted`:
//  1. 640 x 480 in one of the program's layouts or RGB: frames handed on as they are;
//  2. 640 x 480 MJPEG (or JPEG);
//  3. the other modes of at least 640 x 480, narrowest first, 4:3 before other shapes at the
//     same width, then lowest first, and a raw layout before MJPEG at the same size;
//  4. the smaller modes, largest (in pixels) first, 4:3 first, raw before MJPEG.
// Modes of 2-4 are decoded or converted and scaled to 640 x 480.
std::vector<V4L2Mode> RankV4L2Modes(const std::vector<V4L2Mode>& offered,
                                    const std::vector<std::uint32_t>& wanted);

// True when frames of `mode` go to the program as they are (after repacking rows), without
// decoding or scaling: one of the program's layouts or RGB at 640 x 480.
bool IsV4L2NativeMode(const V4L2Mode& mode);

// True when a buffer with field order `field` holds a whole picture: progressive, or both
// fields woven together line by line. Not for one field per buffer (alternate, top, bottom) or
// two fields one after the other (sequential).
bool IsV4L2WholeFrameField(std::uint32_t field);

// The compression code for frames of `pixelformat`: the code of its entry in the pixel-format
// table (BI_RGB for RGB24 and BGR24), else the V4L2 fourcc itself.
std::uint32_t CompressionForV4L2Format(std::uint32_t pixelformat);

// Row length to read a frame of `compression` (a layout code of conversion/yuvconverts.h, or
// BI_RGB) with: the driver's bytesperline when it pads rows and its sizeimage holds such rows
// (StridedFrameBytes), else the layout's own row length (drivers report wrong strides:
// v4l2loopback says 640 for Y41P, whose rows take 960 bytes).
std::uint32_t V4L2RowStride(std::uint32_t compression, int width, int height,
                            std::uint32_t bytesperline, std::uint32_t sizeimage);

// A line a user can act on for an error opening or starting a camera (errno, either sign).
std::string V4L2ErrorMessage(int error);

// A V4L2 fourcc as four characters, e.g. "YUYV".
std::string V4L2FourCCText(std::uint32_t pixelformat);

// A format's name for users: "MJPEG" for MJPG, else its fourcc without trailing blanks.
std::string V4L2FormatName(std::uint32_t pixelformat);

// A mode for users: its format's name and size, e.g. "MJPEG 1280x720", "YUYV 640x480".
std::string V4L2ModeText(const V4L2Mode& mode);

// A field order for users, e.g. "alternate".
std::string V4L2FieldText(std::uint32_t field);
