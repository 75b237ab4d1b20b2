// Frames and picture checks shared by the caption and orientation tests.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics.h"
#include "testsupport.h"

// A black YUY2 frame with a white 32 x 32 square in its top-left corner.
inline std::vector<std::uint8_t> Yuy2CornerFrame() {
    std::vector<std::uint8_t> frame(640 * 480 * 2);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            frame[(y * 640 + x) * 2] = x < 32 && y < 32 ? 235 : 16;
            frame[(y * 640 + x) * 2 + 1] = 128;
        }
    }
    return frame;
}

// Hands `frame` to the frame callback as the capture layer does.
inline LRESULT DeliverFrame(TForm1& form, TVideoCodec codec,
                            const std::vector<std::uint8_t>& frame) {
    form.FCodec = codec;
    auto copy = std::make_unique<std::uint8_t[]>(frame.size());
    std::memcpy(copy.get(), frame.data(), frame.size());
    VIDEOHDR header{};
    header.lpData = copy.get();
    header.dwBufferLength = header.dwBytesUsed = std::uint32_t(frame.size());
    return FrameCallback(form.FCapHandle, &header);
}

// Rows [first, last] of the picture.
inline std::vector<std::uint32_t> PictureRows(const TBitmap& picture, int first, int last) {
    return {picture.Pixels() + first * picture.Width(),
            picture.Pixels() + (last + 1) * picture.Width()};
}
