/*
 * Turns JPEG bytes into RGB pixels and header facts through libjpeg, and supplies encoder settings
 * to compare them with. A file goes through ReadWholeFile into DecodeJpeg, where fatal libjpeg
 * errors come back by longjmp and warnings are counted, so either makes the decode fail with a
 * message. DefaultsForQuality sets up an encoder only to read its tables, and FrameMarkers walks
 * the header segments without libjpeg.
 */
#include "jpegdecode.h"

#include <cstdlib>

#include <cerrno>
#include <csetjmp>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

namespace {

// pub has to stay the first member: libjpeg hands the callbacks a pointer to it, which they cast
// back to the whole struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this never returns. The text is formatted before the jump because the
// handler destroys cinfo.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    cinfo->err->format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Counts warnings (corrupt or truncated data) and keeps the first one's text.
void OnMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // Negative levels are warnings; trace messages, from 0 up, are dropped. The post-increment
    // lets only the first warning write its text.
    if (level < 0 && cinfo->err->num_warnings++ == 0) {
        cinfo->err->format_message(cinfo, err->message);
    }
}

} // namespace

int DecodeJpeg(const std::uint8_t* data, std::size_t size, DecodedJpeg* out) {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = OnMessage;
    err.message[0] = '\0';
    out->ok = false;
    // Set before jpeg_create_decompress so that its errors land here too. Fields of out filled
    // before an error keep their values.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        out->problem = std::string("decoding failed: ") + err.message;
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    out->width = static_cast<int>(cinfo.image_width);
    out->height = static_cast<int>(cinfo.image_height);
    out->components = cinfo.num_components;
    out->progressive = cinfo.progressive_mode;
    out->arithmetic = cinfo.arith_code;
    out->jfif = cinfo.saw_JFIF_marker;
    out->ycbcr = cinfo.jpeg_color_space == JCS_YCbCr;
    for (int c = 0; c < cinfo.num_components && c < 3; ++c) {
        out->hSampling[c] = cinfo.comp_info[c].h_samp_factor;
        out->vSampling[c] = cinfo.comp_info[c].v_samp_factor;
        out->quantTable[c] = cinfo.comp_info[c].quant_tbl_no;
    }
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < 64; ++i) {
            // -1 marks a table the stream had not defined by its first scan, often table 1 of a
            // greyscale image.
            out->quant[t][i] = cinfo.quant_tbl_ptrs[t] ? cinfo.quant_tbl_ptrs[t]->quantval[i] : -1;
        }
    }
    // Must follow jpeg_read_header, which picks a default, and precede jpeg_start_decompress; the
    // buffer below counts on three bytes a pixel.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out->rgb.resize(static_cast<std::size_t>(out->width) * out->height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline, which ends the loop. At width 640, row 2
        // starts at byte 2 * 640 * 3 = 3840.
        JSAMPROW row = &out->rgb[static_cast<std::size_t>(cinfo.output_scanline) * out->width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    // A stream cut short decodes with a warning (premature end of data) and grey rows.
    const long warnings = err.pub.num_warnings;
    jpeg_destroy_decompress(&cinfo);
    out->ok = warnings == 0;
    if (warnings != 0) {
        out->problem = std::string("decoded with a warning: ") + err.message;
    }
    return warnings == 0 ? 0 : -1;
}

EncoderDefaults DefaultsForQuality(int quality) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space set first, and must precede jpeg_set_quality, which replaces the tables
    // installed here.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    EncoderDefaults defaults;
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < 64; ++i) {
            defaults.quant[t][i] = cinfo.quant_tbl_ptrs[t]->quantval[i];
        }
    }
    for (int c = 0; c < 3; ++c) {
        defaults.hSampling[c] = cinfo.comp_info[c].h_samp_factor;
        defaults.vSampling[c] = cinfo.comp_info[c].v_samp_factor;
        defaults.quantTable[c] = cinfo.comp_info[c].quant_tbl_no;
    }
    jpeg_destroy_compress(&cinfo);
    return defaults;
}

std::vector<int> FrameMarkers(const std::vector<std::uint8_t>& data) {
    std::vector<int> markers;
    std::size_t i = 2; // after SOI
    while (i + 4 <= data.size() && data[i] == 0xFF) {
        const int marker = data[i + 1];
        if (marker == 0xDA) { // start of scan: the headers end here
            break;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            markers.push_back(marker);
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length
        // 0x0010 puts the next one at 2 + 2 + 16 = 20.
        i += 2 + (static_cast<std::size_t>(data[i + 2]) << 8 | data[i + 3]);
    }
    return markers;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            // 0 is the end of the file, a negative count an error. close may change errno, so the
            // caller gets read's value back.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return got == 0;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    ReadWholeFile(path, &bytes);
    return bytes;
}

DecodedJpeg DecodeJpegFile(const std::string& path) {
    DecodedJpeg result;
    const std::vector<std::uint8_t> data = ReadWholeFile(path);
    if (data.empty()) {
        result.problem = "missing or empty file";
    } else {
        DecodeJpeg(data.data(), data.size(), &result);
    }
    return result;
}

int ColourDistance(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        // The casts to int let the difference go negative. For 0x102030 and 0x112B2F the channels
        // differ by 1, 11 and 1, giving 11.
        const int d = std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF));
        worst = d > worst ? d : worst;
    }
    return worst;
}
