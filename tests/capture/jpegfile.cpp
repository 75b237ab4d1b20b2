/*
 * Decodes a JPEG with libjpeg into RGB rows and measures how far two colours lie apart. libjpeg
 * reports fatal errors through a handler that must not return, so the handler jumps back into the
 * decoder, which frees its state and reports failure. The file is opened and closed outside that
 * jump, so it is closed on either outcome.
 */
#include "jpegfile.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

// The libjpeg part must stay the first member: OnError gets a pointer to it and casts that to the
// whole struct to reach the jump buffer.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void OnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void OnMessage(j_common_ptr) {}

// Decodes into `out`; no C++ object with a destructor lives across the setjmp.
bool Decode(std::FILE* file, DecodedJpeg* out) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.output_message = OnMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    out->width = int(info.image_width);
    out->height = int(info.image_height);
    out->components = info.num_components;
    out->progressive = info.progressive_mode;
    out->jfif = info.saw_JFIF_marker;
    // Must come after the header is read, which sets a default, and before decompression starts.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out->rgb.resize(std::size_t(out->width) * out->height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->rgb.data() + std::size_t(info.output_scanline) * out->width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // A truncated file decodes with a warning and grey fill: count it as broken.
    const bool whole = errors.base.num_warnings == 0;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return whole;
}

} // namespace

DecodedJpeg DecodeJpegFile(const std::string& path) {
    DecodedJpeg result;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return result;
    }
    result.ok = Decode(file, &result);
    std::fclose(file);
    return result;
}

int ColourDistance(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    // Compares blue, green, then red: 0xFE0000 against 0xFF0010 differs by 16, 0 and 1, giving 16.
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
        worst = d > worst ? d : worst;
    }
    return worst;
}
