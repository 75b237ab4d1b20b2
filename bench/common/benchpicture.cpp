/*
 * Builds one repeatable test scene in two pixel layouts and compresses 640 x 498 pictures with
 * plain libjpeg calls. Both builders visit the pixels row by row from the left and draw one noise
 * value per pixel from a generator with the same seed, so the same noise lands on the same pixel
 * in both. Changing the visiting order or the number of draws in one of them would make the two
 * scenes differ.
 */
#include "benchpicture.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include <jpeglib.h>

namespace {

std::uint8_t Clamp(int v) {
    return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Scene luma and chroma at (x, y): a sky gradient, a sharp-edged box, stripes and noise.
void Scene(int x, int y, std::minstd_rand& noise, int& luma, int& u, int& v) {
    luma = 60 + y / 4 + x / 8;
    u = 128 + (x - 320) / 6;
    v = 128 + (y - 240) / 5;
    if (x > 200 && x < 420 && y > 150 && y < 330) {
        luma = 200;
        u = 90;
        v = 200;
    }
    if (y > 380 && (x / 6) % 2 == 0) {
        luma = 40;
    }
    // Noise of -4 to 4. The sum is not clamped here: near the bottom right corner it can reach 60
    // + 119 + 79 + 4 = 262, so the callers clamp before storing a byte.
    luma += int(noise() % 9) - 4;
}

} // namespace

std::vector<std::uint8_t> RealisticYuy2Frame() {
    std::minstd_rand noise(7);
    std::vector<std::uint8_t> frame(640 * 480 * 2);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; x += 2) {
            int l0, l1, u, v;
            Scene(x, y, noise, l0, u, v);
            // Overwrites the u and v of the first call, so the pair stores the chroma of its odd
            // pixel.
            Scene(x + 1, y, noise, l1, u, v);
            std::uint8_t* p = frame.data() + (y * 640 + x) * 2;
            p[0] = Clamp(l0);
            p[1] = Clamp(u);
            p[2] = Clamp(l1);
            p[3] = Clamp(v);
        }
    }
    return frame;
}

std::vector<std::uint32_t> RealisticPicture() {
    std::minstd_rand noise(7);
    std::vector<std::uint32_t> picture(640 * 498, 0x00FFFFFF);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            int l, u, v;
            Scene(x, y, noise, l, u, v);
            const int r = l + (v - 128) * 14 / 10, g = l - (u - 128) / 3 - (v - 128) * 7 / 10,
                      b = l + (u - 128) * 17 / 10;
            // Blue goes in the low byte, which on a little-endian machine gives the memory order
            // B, G, R, 0 that the encoder is told to expect.
            picture[y * 640 + x] = Clamp(b) | Clamp(g) << 8 | std::uint32_t(Clamp(r)) << 16;
        }
    }
    // Rows 480 to 497 are still white from the fill; these two loops draw a black outline one
    // pixel wide around them.
    for (int x = 0; x < 640; ++x) {
        picture[480 * 640 + x] = picture[497 * 640 + x] = 0;
    }
    for (int y = 480; y < 498; ++y) {
        picture[y * 640] = picture[y * 640 + 639] = 0;
    }
    return picture;
}

std::size_t BareProgressiveEncode(const std::uint32_t* pixels, std::vector<unsigned char>& buffer) {
    if (buffer.size() < (1u << 20)) {
        buffer.resize(1u << 20);
    }
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The standard handler ends the process on a fatal libjpeg error, so there is no failure
    // result to pass on.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = buffer.data();
    unsigned long size = buffer.size();
    // libjpeg starts in the given memory and moves to a larger block of its own when that is full,
    // so `out` may point elsewhere afterwards. `size` is final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = 640;
    info.image_height = 498;
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    // The defaults depend on the input colour space and overwrite quality and scan settings, so
    // the colour space is set before this call and quality and progression after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(
            const_cast<std::uint32_t*>(pixels + std::size_t(info.next_scanline) * 640));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    if (out != buffer.data()) {
        std::free(out); // outgrew the buffer
    }
    return size;
}
