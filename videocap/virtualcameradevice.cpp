/*
 * Turns a "virtual:" device string into camera settings, or into -EINVAL and a sentence for the
 * user. The text after the prefix is cut at commas: the first piece gives the code and an optional
 * size, the others are options taken from left to right. The small parsers only say yes or no and
 * may leave half-read values behind, so ParseVirtualCamera collects everything in a local object
 * and words the messages itself. The code has to be known before the options are read, because
 * some of them are accepted for MJPG only.
 */
#include "virtualcameradevice.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <linux/videodev2.h>

#include "pixelformats.h"

namespace {

// The camera makes frames in every layout of the pixel-format table, and MJPEG.
bool ProducibleCode(std::uint32_t compression) {
    // The lookup gives null for a code outside the table, which must be tested before `kind` is
    // read. A false here is no error: ParseVirtualCamera still accepts such a code, only with
    // producesFrames off.
    const PixelFormatInfo* format = PixelFormatOfCompression(compression);
    return format &&
           (format->kind != PixelFormatKind::Compressed || compression == V4L2_PIX_FMT_MJPEG);
}

// Empty pieces are kept, so the result has at least one element, even for an empty text, and the
// caller may read parts[0] at once. "YUY2,,still" gives three pieces; the empty one is later
// refused as an unknown option.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        // For the last piece `end` is npos, and the huge length that results makes substr take all
        // that is left.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool ParseSeconds(const std::string& text, double* value) {
    if (text.empty()) {
        return false;
    }
    // Comparing `end` with the end of the text refuses trailing characters, as in "3s". The range
    // test also refuses "nan", for which both comparisons are false, and "inf".
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // Up to a year: frame times stay far inside 64-bit nanoseconds.
    return end == text.c_str() + text.size() && *value >= 0 && *value <= 366 * 24 * 3600.0;
}

bool ParseFault(const std::string& text, VirtualCameraFault* fault) {
    const std::size_t at = text.find('@');
    if (at == std::string::npos) {
        return false;
    }
    return ParseSeconds(text.substr(0, at), &fault->seconds) &&
           ParseSeconds(text.substr(at + 1), &fault->after) && fault->seconds > 0;
}

// A whole number from 1 to 1000000.
bool ParseCount(const std::string& text, int* value) {
    // At most seven digits reach std::stoi, so it can neither throw nor overflow an int.
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    *value = std::stoi(text);
    // The length test alone would let 0 and 1000001 to 9999999 through.
    return *value >= 1 && *value <= 1000000;
}

// "WIDTHxHEIGHT", each from 16 to 4096.
bool ParseSize(const std::string& text, VirtualCameraSettings* settings) {
    // The split is at the first x, so "1280x720x2" leaves "720x2" for the height, which ParseCount
    // refuses.
    const std::size_t x = text.find('x');
    if (x == std::string::npos || !ParseCount(text.substr(0, x), &settings->width) ||
        !ParseCount(text.substr(x + 1), &settings->height)) {
        return false;
    }
    return settings->width >= 16 && settings->width <= 4096 && settings->height >= 16 &&
           settings->height <= 4096;
}

constexpr char Prefix[] = "virtual:";

} // namespace

std::string VirtualCameraCodes() {
    return "YUY2, UYVY, Y41P, YVU9, I420, Y8, Y211, RGB, MJPG";
}

// The bare prefix counts as a virtual camera too; ParseVirtualCamera then refuses it for its empty
// code.
bool IsVirtualCameraDevice(const std::string& device) {
    return device.starts_with(Prefix);
}

// `settings` is written only on success, so after a failure the caller's values are as before.
// `reason` may be null.
int ParseVirtualCamera(const std::string& device, VirtualCameraSettings* settings,
                       std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason) {
            *reason = why;
        }
        return -EINVAL;
    };
    if (!IsVirtualCameraDevice(device)) {
        return fail("not a virtual camera (those are named virtual:FOURCC)");
    }
    // sizeof counts the terminating null as well, hence the - 1: eight characters are skipped.
    const std::vector<std::string> parts = Split(device.substr(sizeof Prefix - 1), ',');
    VirtualCameraSettings result;
    const std::size_t at = parts[0].find('@');
    const std::string code = parts[0].substr(0, at);
    // RGB and Y8 are named one by one because they are shorter than the four characters MakeFourCC
    // takes.
    if (code == "RGB") {
        result.compression = BI_RGB;
    } else if (code == "Y8") {
        result.compression = CompressionY8;
    } else if (code.size() == 4) {
        result.compression = MakeFourCC(code[0], code[1], code[2], code[3]);
    } else {
        return fail("the virtual camera needs a four-character code such as virtual:YUY2 "
                    "(or RGB, Y8), not \"" +
                    code + "\"");
    }
    if (at != std::string::npos && !ParseSize(parts[0].substr(at + 1), &result)) {
        return fail("bad frame size \"" + parts[0].substr(at + 1) +
                    "\": use WIDTHxHEIGHT, from 16x16 to 4096x4096, e.g. virtual:YUY2@1280x720");
    }
    // "@640x480" is the same as giving no size. The limits below concern the other sizes: I420 at
    // 642x480 passes, but YVU9 does not, as 642 % 4 is 2.
    const bool native = result.width == FrameWidth && result.height == FrameHeight;
    if (!native && result.compression == CompressionY211) {
        return fail("the virtual camera has Y211 only at 640x480");
    }
    // A planar camera's rows are whole chroma samples wide: I420 has even widths, YVU9 widths
    // that are a multiple of 4.
    if (!native && result.compression == CompressionI420 && result.width % 2 != 0) {
        return fail("an I420 camera's width must be even");
    }
    if (!native && result.compression == CompressionYVU9 && result.width % 4 != 0) {
        return fail("a YVU9 camera's width must be a multiple of 4");
    }
    result.producesFrames = ProducibleCode(result.compression);
    // A later option overrides an earlier one of the same kind: after "stall=1@2,stall=3@4" the
    // stall is 3@4.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& option = parts[i];
        if (option.starts_with("stall=")) {
            if (!ParseFault(option.substr(6), &result.stall)) {
                return fail("bad option \"" + option + "\": use stall=SECONDS@AFTER_SECONDS");
            }
        } else if (option.starts_with("vanish=")) {
            if (!ParseFault(option.substr(7), &result.vanish)) {
                return fail("bad option \"" + option + "\": use vanish=SECONDS@AFTER_SECONDS");
            }
        } else if (option == "short") {
            result.shortFrames = true;
        } else if (option == "random" || option.starts_with("random=")) {
            result.randomLengths = true;
            // "random=" is seven characters long, so with nothing behind it the default seed of 1
            // stays.
            if (option.size() > 7) {
                char* end = nullptr;
                const std::string seed = option.substr(7);
                result.randomSeed =
                    static_cast<std::uint32_t>(std::strtoul(seed.c_str(), &end, 10));
                if (end != seed.c_str() + seed.size()) {
                    return fail("bad option \"" + option + "\": use random=SEED");
                }
            }
        } else if (option == "still") {
            result.still = true;
        } else if (option == "huffman" && result.compression == V4L2_PIX_FMT_MJPEG) {
            // With any other code this option falls through to the last branch and is reported as
            // unknown.
            result.huffmanTables = true;
        } else if (option == "420" && result.compression == V4L2_PIX_FMT_MJPEG) {
            result.subsample420 = true;
        } else if (option == "damaged" || option.starts_with("damaged=")) {
            // The default goes in first and stays for "damaged" and "damaged="; "damaged=10"
            // replaces it with 10.
            result.damagedEvery = 4;
            if (option.size() > 8 && !ParseCount(option.substr(8), &result.damagedEvery)) {
                return fail("bad option \"" + option + "\": use damaged=N, N from 1 to 1000000");
            }
        } else {
            return fail(
                "unknown virtual camera option \"" + option +
                "\" (known: still, stall=S@A, vanish=S@A, short, random[=SEED], damaged[=N]; "
                "for MJPG also huffman, 420)");
        }
    }
    *settings = result;
    return 0;
}
