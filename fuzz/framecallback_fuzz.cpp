// Fuzzes FrameCallback with frames of any length and content. Input: the camera format (first
// byte, one of the nine TVideoCodec members), the frame's length (next three bytes, little
// endian, up to 1 MiB), then the bytes that fill the frame, repeated as needed. The frame is an
// allocation of exactly that length and the frame header says so, so a read past the frame's
// end is reported by AddressSanitizer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "captureform.h"

namespace {

std::string snapshotFolder;

void RemoveSnapshotFolder() {
    if (snapshotFolder.empty()) {
        return;
    }
    const std::string file = snapshotFolder + "/webcam.jpg";
    unlink(file.c_str());
    rmdir(snapshotFolder.c_str());
}

// Bytes a whole 640 x 480 frame of each format takes; a shorter frame writes no snapshot.
std::uint32_t WholeFrameBytes(TVideoCodec codec) {
    constexpr std::uint32_t pixels = FrameWidth * FrameHeight;
    switch (codec) {
    case vcRGB:
        return pixels * 3;
    case vcYUY2:
    case vcUYVY:
        return pixels * 2;
    case vcBTYUV:
    case vcYUV12:
        return pixels * 3 / 2;
    case vcYVU9:
        return pixels + pixels / 8;
    case vcY8:
    case vcY211:
        return pixels;
    default:
        return 0;
    }
}

// Identifies the file at the snapshot path: a replaced file has a new inode or new times.
struct Stamp {
    ino_t inode = 0;
    timespec modified{}, changed{};
    bool operator==(const Stamp& other) const {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

Stamp SnapshotStamp() {
    struct stat info {};
    Stamp stamp;
    if (stat(Form1->SnapshotPath().c_str(), &info) == 0) {
        stamp.inode = info.st_ino;
        stamp.modified = info.st_mtim;
        stamp.changed = info.st_ctim;
    }
    return stamp;
}

LRESULT Deliver(TVideoCodec codec, std::uint8_t* frame, std::uint32_t length) {
    Form1->FCodec = codec;
    VIDEOHDR header{};
    header.lpData = frame;
    header.dwBufferLength = length;
    header.dwBytesUsed = length;
    return FrameCallback(Form1->FCapHandle, &header);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/vistrel-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::abort();
    }
    snapshotFolder = folder;
    std::atexit(RemoveSnapshotFolder);

    TForm1Settings settings;
    settings.SnapshotFile = snapshotFolder + "/webcam.jpg";
    (new CaptureForm(settings))->FormCreate(); // it is Form1 from now on

    // One whole frame first, so that whatever is set up on first use is in place before the
    // fuzzing starts and is not taken for a leak.
    const std::uint32_t length = FrameWidth * FrameHeight * 2;
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[length]);
    std::memset(frame.get(), 0x80, length);
    Deliver(vcYUY2, frame.get(), length);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const auto codec = static_cast<TVideoCodec>(data[0] % (vcY211 + 1));
    const std::uint32_t length = data[1] | data[2] << 8 | (data[3] & 0x0f) << 16;
    data += 4;
    size -= 4;

    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[length]);
    if (size == 0) {
        std::memset(frame.get(), 0, length);
    } else {
        for (std::uint32_t at = 0; at < length; at += size) {
            std::memcpy(frame.get() + at, data, std::min<std::size_t>(size, length - at));
        }
    }
    const Stamp before = SnapshotStamp();
    if (Deliver(codec, frame.get(), length) != -1) {
        std::abort();
    }
    // A whole frame of a known format becomes a new snapshot; a short one leaves it alone.
    if (codec != vcUnknown) {
        const bool written = !(SnapshotStamp() == before);
        if (written != (length >= WholeFrameBytes(codec))) {
            std::abort();
        }
    }
    return 0;
}
