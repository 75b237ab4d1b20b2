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
#include <unistd.h>

#include <QApplication>

#include "Unit1.h"

namespace {

std::string snapshotFolder;

void RemoveSnapshotFolder() {
    if (snapshotFolder.empty())
        return;
    const std::string file = snapshotFolder + "/webcam.jpg";
    unlink(file.c_str());
    rmdir(snapshotFolder.c_str());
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
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "framecallback_fuzz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);

    char folder[] = "/tmp/vistrel-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        std::abort();
    snapshotFolder = folder;
    std::atexit(RemoveSnapshotFolder);

    TForm1Settings settings;
    settings.SnapshotFile = snapshotFolder + "/webcam.jpg";
    Form1 = new TForm1(settings);

    // One whole frame first, so that whatever is set up on first use is in place before the
    // fuzzing starts and is not taken for a leak.
    const std::uint32_t length = FrameWidth * FrameHeight * 2;
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[length]);
    std::memset(frame.get(), 0x80, length);
    Deliver(vcYUY2, frame.get(), length);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const auto codec = static_cast<TVideoCodec>(data[0] % (vcY211 + 1));
    const std::uint32_t length = data[1] | data[2] << 8 | (data[3] & 0x0f) << 16;
    data += 4;
    size -= 4;

    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[length]);
    if (size == 0) {
        std::memset(frame.get(), 0, length);
    } else {
        for (std::uint32_t at = 0; at < length; at += size)
            std::memcpy(frame.get() + at, data, std::min<std::size_t>(size, length - at));
    }
    if (Deliver(codec, frame.get(), length) != -1)
        std::abort();
    return 0;
}
