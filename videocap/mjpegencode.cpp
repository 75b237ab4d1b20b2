/*
 * Turns a picture into a JPEG stream in memory with libjpeg, then drops the Huffman tables when
 * the encoding asks for that. EncodeMjpeg copies the buffer that Encode fills into the caller's
 * vector. libjpeg reports fatal errors through a handler that must not return, so the handler
 * jumps back into Encode, which answers false.
 */
#include "mjpegencode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

struct ErrorJump {
    // Must stay the first member: libjpeg holds a pointer to pub, and JumpBack casts it back to
    // the whole ErrorJump.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

void Quiet(j_common_ptr) {}

// Only plain C objects live across the setjmp. The stream is left in *buffer (malloc'd by
// libjpeg) for the caller to copy and free.
bool Encode(const std::uint8_t* bgr, int width, int height, const MjpegEncoding& encoding,
            unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    ErrorJump err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpBack;
    err.pub.output_message = Quiet;
    // Set before jpeg_create_compress, since that call can already fail; the zeroed cinfo lets
    // jpeg_destroy_compress run even then.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, encoding.quality, TRUE);
    // Must follow jpeg_set_defaults, which sets these factors itself. Chroma stays at 1 x 1, so a
    // 640 x 480 picture gets 320 x 480 chroma samples, or 320 x 240 with subsample420.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = encoding.subsample420 ? 2 : 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bgr + std::size_t{cinfo.next_scanline} * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

bool EncodeMjpeg(const std::uint8_t* bgr, int width, int height, const MjpegEncoding& encoding,
                 std::vector<std::uint8_t>* out) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool encoded = Encode(bgr, width, height, encoding, &buffer, &size);
    if (encoded) {
        out->assign(buffer, buffer + size);
    }
    std::free(buffer);
    return encoded && (encoding.huffmanTables || StripHuffmanTables(out));
}

bool StripHuffmanTables(std::vector<std::uint8_t>* jpeg) {
    std::vector<std::uint8_t>& s = *jpeg;
    if (s.size() < 4 || s[0] != 0xFF || s[1] != 0xD8) {
        return false;
    }
    // Segments from SOI to the first SOS: FF, a marker code, a two-byte big-endian length.
    std::size_t at = 2;
    while (at + 4 <= s.size()) {
        if (s[at] != 0xFF) {
            return false;
        }
        const std::uint8_t marker = s[at + 1];
        // The length counts its own two bytes but not the marker: 00 10 is 16, so that segment
        // takes 18 bytes.
        const std::size_t length = std::size_t{s[at + 2]} << 8 | s[at + 3];
        if (length < 2 || at + 2 + length > s.size()) {
            return false;
        }
        if (marker == 0xDA) { // start of scan: the tables are all before it
            return true;
        }
        if (marker == 0xC4) {
            // The position stays put, as the erase moves the next segment to it.
            s.erase(s.begin() + static_cast<std::ptrdiff_t>(at),
                    s.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        } else {
            at += 2 + length;
        }
    }
    return false;
}
