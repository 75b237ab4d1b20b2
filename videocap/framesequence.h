// The numbers of the frames a camera hands out: the driver's sequence numbers, continued
// across reopening so that they keep rising, and which buffers bring no new frame.
#pragma once

#include <cstdint>

class FrameSequence {
  public:
    // A new stream starts: its first frame handed out is numbered one past the last one
    // handed out before.
    void Restart();

    // True when a buffer the driver numbered `driverSequence` does not advance on the last
    // frame handed out in this stream, so is no new frame (drivers that fall behind fill two
    // buffers with the same frame). Never for a driver not seen to number its frames (some
    // leave them all 0).
    bool IsRepeat(std::uint32_t driverSequence) const;

    // Notes the frame numbered `driverSequence` handed out; returns the number it gets.
    std::uint32_t Deliver(std::uint32_t driverSequence);

  private:
    bool streamDelivered_ = false;  // a frame of the current stream was handed out
    bool sequenceAdvances_ = false; // the driver numbers its frames
    std::uint32_t lastDriverSequence_ = 0;
    bool anyDelivered_ = false;
    std::uint32_t lastSequence_ = 0;
    std::uint32_t offset_ = 0;
};
