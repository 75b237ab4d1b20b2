// The built-in camera: frames at 30 per second, made by its own code, no hardware.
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
//            program gets 640 x 480 frames of code BI_RGB, the picture scaled into them.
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
//
// Picture at 640 x 480, first source row first: rows 0-359 hold eight vertical 75 % colour
// bars, 80 pixels wide (white, yellow, cyan, green, magenta, red, blue, black); rows 360-479
// are black with a white 64 x 64 square at rows 388-451 whose left edge is at
// x = (8 x frame number) mod 576. At another size the same picture is stretched to it.
// Frame n is due n / 30 seconds after the first open; a grab hands out the newest frame that
// is due and not handed out before, so consecutive grabs always differ.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frameadapter.h"
#include "framesource.h"

struct VirtualCameraFault {
    double seconds = 0; // 0: no such fault
    double after = 0;
};

struct VirtualCameraSettings {
    std::uint32_t compression = 0; // the camera's own code (MJPG for the MJPEG camera)
    bool producesFrames = false;
    int width = 640;
    int height = 480;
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

// Reads a device string. 0, or -EINVAL with `reason` saying what is wrong.
int ParseVirtualCamera(const std::string& device, VirtualCameraSettings* settings,
                       std::string* reason);

class VirtualCamera : public FrameSource {
  public:
    static constexpr int Width = 640;
    static constexpr int Height = 480;
    static constexpr int FramesPerSecond = 30;

    VirtualCamera(std::string device, const VirtualCameraSettings& settings);

    int Open() override;
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    // BI_RGB when frames go through the adapter, else the camera's own code.
    std::uint32_t Compression() const override;
    int Grab(std::chrono::milliseconds timeout, const FrameSink& sink) override;
    const std::string& Device() const override { return device_; }
    std::uint64_t RefusedFrames() const override { return refused_; }
    std::string RefusalReason() const override;

  private:
    using Clock = std::chrono::steady_clock;

    Clock::time_point FrameTime(std::int64_t frame) const;
    std::int64_t NewestFrameAt(Clock::time_point when) const;
    std::int64_t NextFrameAfter(std::int64_t frame) const;
    bool InWindow(const VirtualCameraFault& fault, Clock::time_point when) const;
    bool Adapted() const;
    int Start();
    // Hands frame n to `sink`; false, calling nobody, when the adapter refused it.
    bool Deliver(std::int64_t frame, const FrameSink& sink);
    // The camera's own frame n: its bytes and their length.
    const std::uint8_t* CameraFrame(std::int64_t frame, std::uint32_t* length);

    std::string device_;
    std::uint64_t refused_ = 0;
    VirtualCameraSettings settings_;
    bool open_ = false;
    bool started_ = false;
    Clock::time_point epoch_;
    std::int64_t lastFrame_ = -1;
    std::uint32_t frameBytes_ = 0;
    std::unique_ptr<std::uint8_t[]> frame_; // exactly frameBytes_ long (raw layouts)
    std::uint32_t renderCode_ = 0;          // layout frame_ is rendered in
    int bandRow_ = 0;                       // first row below the bars at the camera's size
    // MJPEG: the picture as top-down 24-bit rows, and its frame for each square position,
    // compressed when first needed.
    std::unique_ptr<std::uint8_t[]> picture_;
    std::vector<std::vector<std::uint8_t>> jpegs_;
    std::vector<std::uint8_t> damaged_;
    FrameAdapter adapter_;
    std::minstd_rand random_;
};
