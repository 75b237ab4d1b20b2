/*
 * Runs an external tool to plug, unplug, replug and remove a test camera. Plugging first writes
 * the frame to a file and hands the tool its path; a flag then tells the destructor that there is
 * something to remove. Apart from that, a node's current format is read straight from its driver
 * as one line of text.
 */
#include "uvccamera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kerneldevices.h"

namespace {

// Null when the variable is unset. Run() builds a string from this pointer, so Available() must
// hold before a camera is plugged.
const char* Tool() {
    return std::getenv("VISTREL_UVC_CAMERA");
}

} // namespace

bool UvcCamera::Available() {
    return Tool() != nullptr && access(Tool(), X_OK) == 0;
}

UvcCamera::~UvcCamera() {
    if (plugged_) {
        Run("remove");
    }
}

int UvcCamera::Run(const std::string& arguments) {
    // The tool prints the capture node; the tests look it up by driver themselves.
    return RunCommand(std::string(Tool()) + " " + arguments + " >/dev/null");
}

int UvcCamera::Plug(const std::string& kind, const std::vector<std::uint8_t>& frame,
                    const std::string& folder) {
    const std::string file = folder + "/sent-" + kind;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    out.close();
    // Checked after close(), which flushes what is still buffered: a failed last write shows here
    // too.
    if (!out) {
        return -1;
    }
    // Set before the tool runs, so that a plug failing midway is still removed.
    plugged_ = true;
    return Run("plug " + kind + " " + file);
}

int UvcCamera::Unplug() {
    return Run("unplug");
}

int UvcCamera::Replug() {
    return Run("replug");
}

std::string DescribeFormat(const std::string& node) {
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return node + ": cannot open";
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    std::ostringstream line;
    if (ioctl(fd, VIDIOC_G_FMT, &format) == 0) {
        const v4l2_pix_format& p = format.fmt.pix;
        // The code's first character is in its lowest byte: 0x56595559 prints as YUYV.
        line << node << ": " << char(p.pixelformat) << char(p.pixelformat >> 8)
             << char(p.pixelformat >> 16) << char(p.pixelformat >> 24) << " " << p.width << "x"
             << p.height << " field " << p.field << " bytesperline " << p.bytesperline
             << " sizeimage " << p.sizeimage;
    }
    if (ioctl(fd, VIDIOC_G_PARM, &parameters) == 0) {
        line << " frame interval " << parameters.parm.capture.timeperframe.numerator << "/"
             << parameters.parm.capture.timeperframe.denominator;
    }
    close(fd);
    return line.str();
}
