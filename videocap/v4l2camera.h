// A V4L2 video-capture device: 640 x 480 frames by memory-mapped streaming.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framesource.h"

struct v4l2_buffer;
struct v4l2_capability;
struct v4l2_format;

class V4L2Camera : public FrameSource {
  public:
    // Asks the driver for the formats of `wanted` in turn (V4L2 fourccs); by default the
    // program's layouts in order of preference, then RGB24 and BGR24.
    explicit V4L2Camera(std::string path, std::vector<std::uint32_t> wanted = DefaultFormats());
    ~V4L2Camera() override;
    V4L2Camera(const V4L2Camera&) = delete;
    V4L2Camera& operator=(const V4L2Camera&) = delete;

    int Open() override;
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }
    std::uint32_t Compression() const override { return compression_; }
    int Grab(std::chrono::milliseconds timeout, const FrameSink& sink) override;
    const std::string& Device() const override { return path_; }

    static std::vector<std::uint32_t> DefaultFormats();

    // True when a node with these capabilities captures single-plane video by streaming.
    static bool CanCapture(const v4l2_capability& capability);

  private:
    struct Mapping {
        std::uint8_t* start = nullptr;
        std::size_t length = 0;
    };

    int Negotiate();
    int SetFormat(std::uint32_t pixelformat, v4l2_format* format);
    void AskFrameRate();
    int StartStreaming();
    int Requeue(v4l2_buffer* buffer);
    bool IsRepeat(const v4l2_buffer& buffer) const;
    void Deliver(const v4l2_buffer& buffer, const FrameSink& sink);
    void Repack(const std::uint8_t* data);
    void ReportFormats();

    std::string path_;
    std::vector<std::uint32_t> wanted_;
    int fd_ = -1;
    bool negotiated_ = false; // the format below was chosen by the first successful open
    std::uint32_t pixelformat_ = 0;
    std::uint32_t compression_ = 0;
    std::uint32_t stride_ = 0; // bytes between rows in the driver's buffers
    bool streaming_ = false;
    std::vector<Mapping> buffers_;
    std::vector<std::uint8_t> repacked_; // frames whose rows had to be moved or converted
    bool haveFirstTime_ = false;
    std::int64_t firstTimeUs_ = 0;

    // Frame numbers handed out are the driver's sequence numbers, continued across reopening
    // so that they keep rising. A buffer that does not advance on the last frame handed out
    // is no new frame (drivers that fall behind fill two buffers with the same frame).
    bool streamDelivered_ = false;  // a frame of the current stream was handed out
    bool sequenceAdvances_ = false; // the driver numbers its frames (some leave them all 0)
    std::uint32_t lastDriverSequence_ = 0;
    bool anyDelivered_ = false;
    std::uint32_t lastSequence_ = 0;
    std::uint32_t sequenceOffset_ = 0;
};
