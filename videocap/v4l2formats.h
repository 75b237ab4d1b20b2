// What the V4L2 camera knows of pixel formats and errors, apart from any device: which V4L2
// formats it asks for, the compression code it reports for each, and what to tell a user when
// a device cannot be used.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct V4L2FormatChoice {
    std::uint32_t pixelformat; // V4L2 fourcc
    std::uint32_t compression; // code the capture view reports for it
};

// Layouts the program converts, in the order the camera asks for them at 640 x 480.
extern const std::array<V4L2FormatChoice, 6> V4L2PreferredFormats;

// RGB formats asked for when none of the preferred ones is available; their frames are
// handed out as 24-bit bottom-up blue, green, red rows with code BI_RGB.
extern const std::array<std::uint32_t, 2> V4L2RGBFormats;

// The compression code for frames of `pixelformat`: the program's code for a preferred
// layout, BI_RGB for RGB24 and BGR24, else the V4L2 fourcc itself.
std::uint32_t CompressionForV4L2Format(std::uint32_t pixelformat);

// Row length to read a frame of `compression` (a code of frameformat.h) with: the driver's
// bytesperline when it pads rows and its sizeimage holds such rows, else the layout's own
// row length (drivers report wrong strides: v4l2loopback says 640 for Y41P, whose rows take
// 960 bytes).
std::uint32_t V4L2RowStride(std::uint32_t compression, int width, int height,
                            std::uint32_t bytesperline, std::uint32_t sizeimage);

// Bytes a frame of `compression` takes in a driver's buffer whose rows are `stride` bytes
// apart (chroma planes at stride divided by their subsampling).
std::uint32_t V4L2FrameBytes(std::uint32_t compression, int width, int height,
                             std::uint32_t stride);

// A line a user can act on for an error opening or starting a camera (errno, either sign).
std::string V4L2ErrorMessage(int error);

// A V4L2 fourcc as four characters, e.g. "YUYV".
std::string V4L2FourCCText(std::uint32_t pixelformat);
