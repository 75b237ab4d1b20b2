// A V4L2 video-capture device: 640 x 480 frames by memory-mapped streaming. A camera without
// 640 x 480 in one of the program's layouts is taken in its best other mode (MJPEG, another
// size), whose frames are decoded or converted and scaled to 640 x 480 frames of code
// CompressionRGB32.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frameadapter.h"
#include "framesequence.h"
#include "framesource.h"
#include "v4l2device.h"
#include "v4l2formats.h"

struct PixelFormatInfo;

struct v4l2_buffer;
struct v4l2_capability;
struct v4l2_format;

class V4L2Camera : public FrameSource {
  public:
    // Takes only formats of `wanted` (V4L2 fourccs), earlier ones first among equal modes; by
    // default every format of the pixel-format table in its order: the program's layouts in
    // order of preference, RGB24, BGR24, MJPEG and JPEG. The
    // device calls go to `device`, which must outlive the camera.
    explicit V4L2Camera(std::string path, std::vector<std::uint32_t> wanted = DefaultFormats(),
                        V4L2Device& device = V4L2Device::System());
    ~V4L2Camera() override;
    V4L2Camera(const V4L2Camera&) = delete;
    V4L2Camera& operator=(const V4L2Camera&) = delete;

    int Open() override;
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }
    std::uint32_t Compression() const override { return compression_; }
    int Grab(std::chrono::milliseconds timeout, const FrameSink& sink) override;
    const std::string& Device() const override { return path_; }
    std::uint64_t RefusedFrames() const override { return refused_; }
    std::string RefusalReason() const override;

    static std::vector<std::uint32_t> DefaultFormats();

    // Runs `hook` after every successful open and choice of mode (the first and each reopen),
    // before streaming starts, with the open device; a negative result fails Open with it,
    // and `reason`, when set, is said once on stderr. Not run for a camera the program
    // cannot take frames from.
    void SetAfterOpen(std::function<int(int fd, std::string* reason)> hook);

    // The mode taken by the first successful open (pixelformat 0 when there was none).
    const V4L2Mode& Mode() const { return mode_; }

    // True when a node with these capabilities captures single-plane video by streaming.
    static bool CanCapture(const v4l2_capability& capability);

  private:
    std::uint64_t refused_ = 0;

    struct Mapping {
        std::uint8_t* start = nullptr;
        std::size_t length = 0;
    };

    int Negotiate();
    std::vector<V4L2Mode> OfferedModes(std::string* offered);
    int SetMode(const V4L2Mode& mode, v4l2_format* format);
    bool Take(const V4L2Mode& mode, const v4l2_format& format);
    void AskFrameRate();
    int StartStreaming();
    int Requeue(v4l2_buffer* buffer);
    bool Deliver(const v4l2_buffer& buffer, const FrameSink& sink);
    void SayOnce(const std::string& line) const;

    std::string path_;
    std::vector<std::uint32_t> wanted_;
    V4L2Device& device_;
    std::function<int(int, std::string*)> afterOpen_;
    int fd_ = -1;
    bool negotiated_ = false; // the mode below was chosen by the first successful open
    bool usable_ = false;     // and the camera streams it
    V4L2Mode mode_;
    std::uint32_t compression_ = 0;
    std::uint32_t stride_ = 0;              // bytes between rows in the driver's buffers
    std::unique_ptr<FrameAdapter> adapter_; // for modes not taken as they are
    bool streaming_ = false;
    std::vector<Mapping> buffers_;
    // For a mode taken as it is: its format, whether its rows are moved into the layout's own,
    // and the bytes a frame needs for that.
    const PixelFormatInfo* format_ = nullptr;
    bool moveRows_ = false;
    std::size_t neededBytes_ = 0;
    std::vector<std::uint8_t> repacked_; // frames whose rows had to be moved or converted
    bool haveFirstTime_ = false;
    std::int64_t firstTimeUs_ = 0;

    FrameSequence sequence_; // numbers of the frames handed out
};
