// Driving the program's capture layer from a test: the main window on a chosen device, single
// grabs into a recording callback, the format the window reports, and a scratch folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QTimer>
#include <gtest/gtest.h>

#include "Unit1.h"
#include "formsupport.h"
#include "scratchfolder.h"
#include "vfw.h"

// What one grab handed to the callback.
struct Delivery {
    int calls = 0;
    std::uint32_t bytesUsed = 0;
    std::uint32_t sequence = 0;
    std::uint32_t timeCaptured = 0; // milliseconds
    std::vector<std::uint8_t> bytes;
};

// Attaches a recording callback, sends one grab, detaches.
Delivery Grab(HWND window);

// Grabs until a frame comes, at most `attempts` times.
Delivery GrabUntilFrame(HWND window, int attempts);

// Grabs until a frame comes or `limit` has passed (the camera looks for a vanished device
// about once a second).
Delivery GrabWithin(HWND window, std::chrono::seconds limit);

// Unplugs vivid under the window's streaming camera: vivid's "Disconnect" removes the node as
// unplugging a USB camera does; then the driver is unloaded, which it can be only once the
// camera has let go of the vanished device.
testing::AssertionResult UnplugVivid(HWND window, const std::string& node);

// biCompression of the format the window reports.
std::uint32_t ReportedCompression(HWND window);

// The window has taken its camera as a test expects: it reports `compression`, converts
// `codec` and its grab timer runs.
testing::AssertionResult TakesCameraAs(TForm1& form, std::uint32_t compression, TVideoCodec codec);

// The first frame a grab hands on, within `attempts` grabs, is `sent` byte for byte.
testing::AssertionResult FirstFrameIs(HWND window, const std::vector<std::uint8_t>& sent,
                                      int attempts);
