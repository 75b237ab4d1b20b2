// The test machine has the two drivers the V4L2 tests run against.
#include <gtest/gtest.h>

#include "kerneldevices.h"

TEST(KernelDrivers, VividAndLoopbackNodesArePresent) {
    std::string vivid;
    std::string loopback;
    REQUIRE_NODE(vivid, "vivid");
    REQUIRE_NODE(loopback, "v4l2 loopback");
    EXPECT_NE(vivid, loopback);
}
