// The kernel video devices the V4L2 tests run against, found by driver name, and the small
// amount of direct device control the tests need around the program's own capture layer.
#pragma once

#include <string>

// Whether the devices must be there (set by the virtual-machine harness); otherwise a test
// without its device skips.
bool KernelDevicesExpected();

// The first /dev/video* node whose driver reports `driver` (e.g. "vivid", "v4l2 loopback") and
// can capture video; empty when there is none.
std::string FindVideoNode(const std::string& driver);

// Skips the test when `node` is empty, or fails it when the devices are expected.
#define REQUIRE_NODE(node, driver)                                                                 \
    do {                                                                                           \
        if ((node).empty()) {                                                                      \
            if (KernelDevicesExpected())                                                           \
                FAIL() << "no " << (driver) << " video node";                                      \
            GTEST_SKIP() << "no " << (driver) << " video node";                                    \
        }                                                                                          \
    } while (0)
