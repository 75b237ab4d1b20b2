#include "jpegimage.h"

#include "graphics.h"
#include "snapshotfile.h"

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo with extended colour spaces is needed (JCS_EXT_BGRX)"
#endif

namespace {

// The encoder reports a fatal error by calling error_exit, which by default ends the process.
// Ours jumps back to Encode, which cleans up and returns the error.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings are not printed; the caller gets the result of the whole encode.
void IgnoreMessage(j_common_ptr) {}

// Collects the compressed stream in a vector that keeps its capacity from frame to frame, so
// a steady stream of pictures of one size allocates nothing here after the first.
struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* out;
};

constexpr std::size_t kInitialOutputSize = 64 * 1024;

bool ResizeOutput(std::vector<std::uint8_t>& out, std::size_t size) {
    try {
        out.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    std::vector<std::uint8_t>& out = *dest->out;
    const std::size_t size =
        out.capacity() > kInitialOutputSize ? out.capacity() : kInitialOutputSize;
    if (!ResizeOutput(out, size)) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    dest->pub.next_output_byte = out.data();
    dest->pub.free_in_buffer = out.size();
}

// Called when the whole buffer is full.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    std::vector<std::uint8_t>& out = *dest->out;
    const std::size_t used = out.size();
    if (!ResizeOutput(out, used * 2)) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    dest->pub.next_output_byte = out.data() + used;
    dest->pub.free_in_buffer = out.size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

// Encodes width x height 32-bit B, G, R, 0 pixels, rows top-down, into `out`. Only plain C
// objects live in this frame, since a longjmp back to the setjmp skips destructors.
int Encode(const std::uint32_t* pixels, int width, int height, int quality, bool progressive,
           std::vector<std::uint8_t>* out) {
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = IgnoreMessage;
    VectorDestination dest;
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    dest.out = out;

    if (setjmp(err.jump)) {
        const int result = err.pub.msg_code == JERR_OUT_OF_MEMORY ? -ENOMEM : -EINVAL;
        jpeg_destroy_compress(&cinfo);
        return result;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    // Four bytes a pixel, taken as blue, green, red and an ignored fourth: the encoder reads
    // the picture's rows as they are and the file has the picture's true colours.
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(
            reinterpret_cast<const JSAMPLE*>(pixels + static_cast<std::size_t>(y) * width));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

} // namespace

TJPEGImage::TJPEGImage() = default;

TJPEGImage::~TJPEGImage() = default;

int TJPEGImage::Assign(const TBitmap& bitmap) {
    data_.clear();
    compressed_ = false;
    const std::size_t count = static_cast<std::size_t>(bitmap.Width()) * bitmap.Height();
    try {
        pixels_.assign(bitmap.Pixels(), bitmap.Pixels() + count);
    } catch (const std::bad_alloc&) {
        pixels_.clear();
        width_ = height_ = 0;
        return -ENOMEM;
    }
    width_ = bitmap.Width();
    height_ = bitmap.Height();
    return 0;
}

int TJPEGImage::Compress() {
    if (compressed_ && compressedQuality_ == CompressionQuality &&
        compressedProgressive_ == ProgressiveEncoding) {
        return 0;
    }
    compressed_ = false;
    if (width_ <= 0 || height_ <= 0) {
        data_.clear();
        return -EINVAL;
    }
    const int result =
        Encode(pixels_.data(), width_, height_, CompressionQuality, ProgressiveEncoding, &data_);
    if (result < 0) {
        data_.clear();
        return result;
    }
    compressed_ = true;
    compressedQuality_ = CompressionQuality;
    compressedProgressive_ = ProgressiveEncoding;
    return 0;
}

int TJPEGImage::SaveToFile(const std::string& path, SnapshotWrite* how, Durability durability) {
    const int result = Compress();
    if (result < 0) {
        return result;
    }
    return WriteSnapshotFile(path, data_.data(), data_.size(), how, durability);
}
