// A USB camera for the V4L2 tests: the test machine's UVC gadget (scripts/v4l2-vm/uvc-camera),
// which the kernel's uvcvideo driver takes for a webcam (testframes.h makes what it sends).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Plugs a camera of one kind in and out through the tool the test machine names in
// VISTREL_UVC_CAMERA. Removed again when the object goes.
class UvcCamera {
  public:
    UvcCamera() = default;
    ~UvcCamera();
    UvcCamera(const UvcCamera&) = delete;
    UvcCamera& operator=(const UvcCamera&) = delete;

    // Whether the test machine offers USB cameras.
    static bool Available();

    // Plugs in a camera of `kind` (yuyv, uyvy, i420, grey, mjpeg, yuyv720) sending `frame` as
    // its every frame, and waits until uvcvideo's node is there. 0, or the tool's exit status.
    int Plug(const std::string& kind, const std::vector<std::uint8_t>& frame,
             const std::string& folder);
    // Unbinds the gadget from the controller, as pulling the cable does; waits until the node
    // has gone.
    int Unplug();
    // Binds it again; waits until the node is back.
    int Replug();

  private:
    int Run(const std::string& arguments);
    bool plugged_ = false;
};

// Skips the test outside the test machine, fails it there when it offers no USB cameras.
#define REQUIRE_UVC_CAMERA()                                                                       \
    do {                                                                                           \
        if (!KernelDevicesExpected()) {                                                            \
            GTEST_SKIP() << "kernel driver tests run in the test machine: scripts/v4l2-vm/run";    \
        }                                                                                          \
        if (!UvcCamera::Available()) {                                                             \
            FAIL() << "the test machine offers no USB camera (VISTREL_UVC_CAMERA)";                \
        }                                                                                          \
    } while (0)

// What the driver states for the format set on `node`: pixel format, size, field, bytes per
// line, image size and frame interval, as one line.
std::string DescribeFormat(const std::string& node);
