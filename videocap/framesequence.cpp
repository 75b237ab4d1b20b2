/*
 * Adds an offset to the driver's numbers; it changes only at a stream's first delivery after an
 * earlier one.
 */
#include "framesequence.h"

void FrameSequence::Restart() {
    streamDelivered_ = false;
    sequenceAdvances_ = false;
}

bool FrameSequence::IsRepeat(std::uint32_t driverSequence) const {
    // The signed difference survives wraparound: 0 after 0xFFFFFFFF gives 1, a new frame.
    return streamDelivered_ && sequenceAdvances_ &&
           static_cast<std::int32_t>(driverSequence - lastDriverSequence_) <= 0;
}

std::uint32_t FrameSequence::Deliver(std::uint32_t driverSequence) {
    if (!streamDelivered_) {
        if (anyDelivered_) {
            // Last number 41, driver 0: the offset 42 makes this frame 42.
            offset_ = lastSequence_ + 1 - driverSequence; // a new stream counts from 0
        }
    } else if (driverSequence != lastDriverSequence_) {
        sequenceAdvances_ = true;
    }
    streamDelivered_ = anyDelivered_ = true;
    lastDriverSequence_ = driverSequence;
    lastSequence_ = driverSequence + offset_;
    return lastSequence_;
}
