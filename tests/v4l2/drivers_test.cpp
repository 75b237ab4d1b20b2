#include <gtest/gtest.h>

#include "kerneldevices.h"

TEST(KernelDrivers, VividAndLoopbackNodesArePresent) {
    const std::string vivid = FindVideoNode("vivid");
    REQUIRE_NODE(vivid, "vivid");
    const std::string loopback = FindVideoNode("v4l2 loopback");
    REQUIRE_NODE(loopback, "v4l2 loopback");
    EXPECT_NE(vivid, loopback);
}
