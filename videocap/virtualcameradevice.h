// The built-in camera's device string and the settings it asks for.
//
// Device string: "virtual:FOURCC[@WIDTHxHEIGHT]" optionally followed by options,
// comma-separated:
//   FOURCC   YUY2, UYVY, Y41P, YVU9, I420, Y8, Y211: frames in that layout;
//            RGB: at 640 x 480 code BI_RGB, frames as 24-bit bottom-up blue, green, red rows;
//            MJPG: an MJPEG camera, JPEG frames (quality 80, chroma 4:2:2, without Huffman
//            tables as most USB cameras send them) that the program decodes;
//            any other four characters (say H264): reported as that code, no frames ever come.
//   @WIDTHxHEIGHT  the camera's frame size (default 640x480, at most 4096x4096), e.g.
//            "virtual:YUY2@1280x720". A camera of another size than 640 x 480 (its raw layout
//            taken as the V4L2 layout of that name: YUYV, UYVY, Y41P, YVU9, YUV420, GREY,
//            BGR24 top-down rows for RGB; Y211 only at 640 x 480; I420 at even widths, YVU9 at
//            widths that are a multiple of 4), and an MJPEG camera of any
//            size, go through the frame adapter as a V4L2 camera of that mode does: the
//            program gets 640 x 480 frames of code CompressionRGB32, the picture scaled
//            into them.
//   still                 every frame shows the picture of frame 0 (the square stays at the
//                         left), so that two runs give the same snapshots;
//   huffman               MJPG frames carry their Huffman tables;
//   420                   MJPG frames have chroma halved both ways (4:2:0);
//   damaged[=N]           every Nth frame (default 4) is damaged: an MJPEG frame alternately
//                         cut short and with an end-of-image marker inside its data, a raw
//                         frame cut to half its length. The adapter refuses such a frame and,
//                         as from a V4L2 camera of this mode, it is never handed on: the grab
//                         waits for the next frame in the time it has left. A 640 x 480 raw
//                         frame is handed on cut;
//   stall=SECONDS@AFTER   no frames for SECONDS, starting AFTER seconds after the first open;
//   vanish=SECONDS@AFTER  the device is gone for SECONDS from AFTER seconds on: a grab fails
//                         with -ENODEV, opening fails with -ENOENT until it is back;
//   short                 every frame is one byte shorter than its layout needs;
//   random[=SEED]         every frame has a random length from 0 to twice the layout's size,
//                         the bytes past the picture random too.
//   (short and random apply to the camera's own frame, before any adapting: a frame the
//   adapter refuses is never handed on. An MJPEG frame one byte short lacks only half of
//   its end-of-image marker, and the adapter takes it.)
// Seconds may have a fraction ("stall=0.5@1.5"). Examples: "virtual:YUY2,vanish=3@10",
// "virtual:MJPG@1280x720,huffman,damaged=10".
#pragma once

#include <cstdint>
#include <string>

#include "frameformat.h"

struct VirtualCameraFault {
    double seconds = 0; // 0: no such fault
    double after = 0;
};

struct VirtualCameraSettings {
    std::uint32_t compression = 0; // the camera's own code (MJPG for the MJPEG camera)
    bool producesFrames = false;
    int width = FrameWidth;
    int height = FrameHeight;
    bool huffmanTables = false;
    bool subsample420 = false;
    bool still = false;   // the square does not move
    int damagedEvery = 0; // 0: no damaged frames
    VirtualCameraFault stall;
    VirtualCameraFault vanish;
    bool shortFrames = false;
    bool randomLengths = false;
    std::uint32_t randomSeed = 1;
};

// True when `device` names the virtual camera (starts with "virtual:").
bool IsVirtualCameraDevice(const std::string& device);

// The codes of the layouts the camera makes frames in, as a device string names them:
// "YUY2, UYVY, ..., MJPG".
std::string VirtualCameraCodes();

// Reads a device string. 0, or -EINVAL with `reason` saying what is wrong.
int ParseVirtualCamera(const std::string& device, VirtualCameraSettings* settings,
                       std::string* reason);
