#include "frameadapter.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>
#include <linux/videodev2.h>

#include "frameformat.h"
#include "pixelformats.h"
#include "scandata.h"
#include "yuvconverts.h"

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo with extended colour spaces is needed (JCS_EXT_BGRX)"
#endif

namespace {

constexpr int OutRowBytes = FrameWidth * 4;
// Larger modes than any camera offers are refused rather than allocated for.
constexpr int MaxSide = 16384;

// libjpeg reports a fatal error through error_exit and a warning through emit_message with
// level -1. An error, and a warning that libjpeg had to guess at the picture, jump back to the
// decode, which abandons the frame: such a frame is not a true picture.
struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool inScan; // past the frame's headers, in its scan data
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Bytes that may lie between two header segments: a few, as some USB cameras send (one
// before the quantization tables is a common report). libjpeg skips them, and the headers
// and picture are still the camera's.
constexpr int MaxBytesBeforeHeaderMarker = 4;

// The warnings after which the picture is still exactly the one the camera coded:
// - JWRN_EXTRANEOUS_DATA (bytes skipped before a marker) in the headers for a few bytes; in
//   the scan data only in the forms ScanDataIsWhole lets through (a few bytes before each
//   restart marker, zero padding before the end), which it has checked before this warning
//   can come. libjpeg's count there is no guide: it adds up bytes of several intervals, and
//   says nothing of those its bit buffer has read ahead, nor of bytes inserted into the data,
//   which it decodes as blocks;
// - JWRN_JPEG_EOF: the frame ends without its end-of-image marker. The decoder reads ahead,
//   so this comes whenever the data ends at the marker's place, even while the last rows are
//   decoded; when it ends before the scan data does, the entropy decoder, needing bits it
//   does not have, reports JWRN_HIT_MARKER as well, and that warning refuses the frame.
// Every other warning (premature end of a data segment, bad Huffman code, a lost restart
// marker, ...) means libjpeg filled in or skipped part of the picture.
bool HarmlessWarning(const JpegErrors& errors) {
    switch (errors.pub.msg_code) {
    case JWRN_EXTRANEOUS_DATA:
        return errors.inScan || errors.pub.msg_parm.i[0] <= MaxBytesBeforeHeaderMarker;
    case JWRN_JPEG_EOF:
        return true;
    default:
        return false;
    }
}

void OnMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && !HarmlessWarning(*reinterpret_cast<JpegErrors*>(cinfo->err))) {
        JumpBack(cinfo);
    }
}

void IgnoreOutput(j_common_ptr) {}

// 32-bit RGB rows, which the adapter takes besides the formats V4L2 cameras are asked for
// (libcamera's XRGB8888 and XBGR8888 among others): blue, green, red and a byte the picture
// ignores, or red first.
constexpr PixelFormatInfo Rgb32Formats[] = {
    {"XR24", V4L2_PIX_FMT_XBGR32, CompressionRGB32, PixelFormatKind::RGB, false},
    {"XB24", V4L2_PIX_FMT_RGBX32, CompressionRGB32, PixelFormatKind::RGB, true},
};

// The format of `fourcc` as the adapter takes it; null for one it cannot adapt.
const PixelFormatInfo* AdaptedFormatOf(std::uint32_t fourcc) {
    if (const PixelFormatInfo* format = PixelFormatOfFourCC(fourcc)) {
        return format;
    }
    for (const PixelFormatInfo& format : Rgb32Formats) {
        if (format.fourcc == fourcc) {
            return &format;
        }
    }
    return nullptr;
}

// Whether frames of `format` are the adapter's own 32-bit pixels, scaled from as they are.
bool IsScaledAsItIs(const PixelFormatInfo& format) {
    return format.compression == CompressionRGB32 && !format.redFirst;
}

} // namespace

struct FrameAdapter::State {
    enum class Kind { None, Jpeg, Raw };
    Kind kind = Kind::None;
    const PixelFormatInfo* format = nullptr;
    int width = 0;
    int height = 0;

    // Where the picture goes in the 640 x 480 frame: pictureWidth x pictureHeight pixels at
    // column `left`, picture row `top` (rows counted from the top); black around it.
    int pictureWidth = 0;
    int pictureHeight = 0;
    int left = 0;
    int top = 0;

    // The two output frames: Adapt fills the one not shown and swaps only on success.
    std::vector<std::uint8_t> frames[2];
    int shown = 0;

    // MJPEG: libjpeg scales by 1/scaleDenom while decoding. `direct`: that lands exactly on
    // the picture's size, so rows are decoded straight into the output frame.
    int scaleDenom = 1;
    int decodeWidth = 0;
    int decodeHeight = 0;
    bool direct = false;
    JpegErrors errors{};
    jpeg_decompress_struct jpeg{};
    JHUFF_TBL standardTables[2][2]{}; // [DC, AC][table 0, 1]
    bool jpegCreated = false;

    // Raw layouts: the driver's row length, and the bytes a frame needs at it.
    std::uint32_t stride = 0;
    std::size_t neededBytes = 0;

    std::vector<std::uint8_t> tight; // the frame with the driver's row padding removed
    std::vector<std::uint32_t> full; // 32-bit pixels at the decoded or camera size

    // The three steps of configuring: where the picture goes, then how frames are decoded or
    // converted. The set-ups may throw std::bad_alloc.
    void PlacePicture();
    bool SetUpJpeg();
    bool SetUpRaw(std::uint32_t driverStride);

    ~State() {
        if (jpegCreated) {
            jpeg_destroy_decompress(&jpeg);
        }
    }
};

namespace {

// Creates the decompressor once, and takes the standard Huffman tables (those of the JPEG
// standard's Annex K, which cameras that send frames without tables use) from a compressor's
// defaults. Only plain C objects live across the setjmp.
bool CreateDecompressor(jpeg_decompress_struct* jpeg, JpegErrors* errors,
                        JHUFF_TBL standard[2][2]) {
    jpeg->err = jpeg_std_error(&errors->pub);
    errors->pub.error_exit = JumpBack;
    errors->pub.emit_message = OnMessage;
    errors->pub.output_message = IgnoreOutput;
    jpeg_compress_struct defaults;
    std::memset(&defaults, 0, sizeof defaults);
    defaults.err = jpeg->err;
    if (setjmp(errors->jump)) {
        jpeg_destroy_compress(&defaults);
        jpeg_destroy_decompress(jpeg);
        return false;
    }
    jpeg_create_compress(&defaults);
    defaults.in_color_space = JCS_RGB;
    defaults.input_components = 3;
    jpeg_set_defaults(&defaults);
    for (int i = 0; i < 2; ++i) {
        standard[0][i] = *defaults.dc_huff_tbl_ptrs[i];
        standard[1][i] = *defaults.ac_huff_tbl_ptrs[i];
    }
    jpeg_destroy_compress(&defaults);
    jpeg_create_decompress(jpeg);
    return true;
}

// The decompressor keeps the Huffman tables a frame defined for the frames after it. Before
// each frame they are all emptied; after its header, table 0 and 1 of each class that the
// frame did not define get the standard tables. A table a frame uses without defining it and
// without a standard one stays empty, and decoding with it fails.
void ForgetHuffmanTables(jpeg_decompress_struct* jpeg) {
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        for (JHUFF_TBL* table : {jpeg->dc_huff_tbl_ptrs[i], jpeg->ac_huff_tbl_ptrs[i]}) {
            if (table) {
                std::memset(table->bits, 0, sizeof table->bits);
            }
        }
    }
}

// The decompressor also keeps the quantization tables a frame defined. Before each frame they
// are emptied (all zero, which no usable table is); a frame whose components use a table that
// is empty or was never defined has no picture of its own, and is refused.
void ForgetQuantizationTables(jpeg_decompress_struct* jpeg) {
    for (JQUANT_TBL* table : jpeg->quant_tbl_ptrs) {
        if (table) {
            std::memset(table->quantval, 0, sizeof table->quantval);
        }
    }
}

bool HasQuantizationTables(const jpeg_decompress_struct* jpeg) {
    for (int c = 0; c < jpeg->num_components; ++c) {
        const int slot = jpeg->comp_info[c].quant_tbl_no;
        if (slot < 0 || slot >= NUM_QUANT_TBLS) {
            return false;
        }
        const JQUANT_TBL* table = jpeg->quant_tbl_ptrs[slot];
        if (table == nullptr || std::all_of(table->quantval, table->quantval + DCTSIZE2,
                                            [](UINT16 q) { return q == 0; })) {
            return false;
        }
    }
    return true;
}

void FillMissingHuffmanTables(jpeg_decompress_struct* jpeg, const JHUFF_TBL standard[2][2]) {
    for (int i = 0; i < 2; ++i) {
        JHUFF_TBL** slots[2] = {&jpeg->dc_huff_tbl_ptrs[i], &jpeg->ac_huff_tbl_ptrs[i]};
        for (int c = 0; c < 2; ++c) {
            JHUFF_TBL*& table = *slots[c];
            if (table == nullptr) {
                table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(jpeg));
            } else if (std::any_of(table->bits + 1, table->bits + 17,
                                   [](UINT8 n) { return n != 0; })) {
                continue; // defined by this frame
            }
            std::memcpy(table->bits, standard[c][i].bits, sizeof table->bits);
            std::memcpy(table->huffval, standard[c][i].huffval, sizeof table->huffval);
        }
    }
}

// Decodes one JPEG frame into 32-bit pixels, top row first: straight into `out` at the
// picture's place when `direct`, else into `full`. False on any error or on a warning
// other than a harmless one, for scan data that does not hold exactly the frame's blocks
// (ScanDataIsWhole), for a frame without its own quantization tables, or for a frame of
// another size. Only plain C objects live across the setjmp, since the longjmp back skips
// destructors.
bool DecodeJpeg(jpeg_decompress_struct* jpeg, JpegErrors* errors, const JHUFF_TBL standard[2][2],
                const std::uint8_t* data, std::size_t size, int width, int height, int scaleDenom,
                bool direct, std::uint8_t* out, int left, int top, std::uint32_t* full,
                int decodeWidth, int decodeHeight) {
    if (setjmp(errors->jump)) {
        jpeg_abort_decompress(jpeg);
        return false;
    }
    errors->inScan = false;
    jpeg_mem_src(jpeg, data, static_cast<unsigned long>(size));
    ForgetHuffmanTables(jpeg);
    ForgetQuantizationTables(jpeg);
    // Cameras send baseline frames. A progressive one would need a whole-frame coefficient
    // buffer allocated for it and may hold any number of scans to decode, so it is refused.
    if (jpeg_read_header(jpeg, TRUE) != JPEG_HEADER_OK ||
        jpeg->image_width != static_cast<JDIMENSION>(width) ||
        jpeg->image_height != static_cast<JDIMENSION>(height) || jpeg_has_multiple_scans(jpeg) ||
        !HasQuantizationTables(jpeg)) {
        jpeg_abort_decompress(jpeg);
        return false;
    }
    errors->inScan = true;
    const std::size_t scanAt = static_cast<std::size_t>(jpeg->src->next_input_byte - data);
    FillMissingHuffmanTables(jpeg, standard);
    jpeg->out_color_space = JCS_EXT_BGRX;
    jpeg->scale_num = 1;
    jpeg->scale_denom = static_cast<unsigned int>(scaleDenom);
    jpeg->dct_method = JDCT_ISLOW;
    jpeg_start_decompress(jpeg);
    if (jpeg->output_width != static_cast<JDIMENSION>(decodeWidth) ||
        jpeg->output_height != static_cast<JDIMENSION>(decodeHeight) ||
        !ScanDataIsWhole(*jpeg, data + scanAt, size - scanAt)) {
        jpeg_abort_decompress(jpeg);
        return false;
    }
    constexpr int Batch = 16;
    JSAMPROW rows[Batch];
    while (jpeg->output_scanline < jpeg->output_height) {
        const int first = static_cast<int>(jpeg->output_scanline);
        const int count = std::min(Batch, decodeHeight - first);
        for (int i = 0; i < count; ++i) {
            const int r = first + i;
            rows[i] =
                direct
                    ? out + (static_cast<std::size_t>(top + r) * FrameWidth + left) * 4
                    : reinterpret_cast<JSAMPROW>(full + static_cast<std::size_t>(r) * decodeWidth);
        }
        jpeg_read_scanlines(jpeg, rows, static_cast<JDIMENSION>(count));
    }
    jpeg_finish_decompress(jpeg);
    return true;
}

} // namespace

FrameAdapter::FrameAdapter() : state_(std::make_unique<State>()) {
    for (std::vector<std::uint8_t>& frame : state_->frames) {
        frame.assign(FrameBytes, 0);
    }
}

FrameAdapter::~FrameAdapter() = default;

// Where the camera's whole picture goes in the frame: at its own shape, as large as fits. 4:3
// fills the frame, a wider one lies between black bands above and below, a taller one between
// bands left and right. Sizes are rounded to even numbers so the bands are equal.
void FrameAdapter::State::PlacePicture() {
    const std::int64_t w = width, h = height;
    if (w * FrameHeight == h * FrameWidth) {
        pictureWidth = FrameWidth;
        pictureHeight = FrameHeight;
    } else if (w * FrameHeight > h * FrameWidth) {
        pictureWidth = FrameWidth;
        pictureHeight = static_cast<int>(std::max<std::int64_t>(1, (h * 320 + w / 2) / w) * 2);
    } else {
        pictureHeight = FrameHeight;
        pictureWidth = static_cast<int>(std::max<std::int64_t>(1, (w * 240 + h / 2) / h) * 2);
    }
    left = (FrameWidth - pictureWidth) / 2;
    top = (FrameHeight - pictureHeight) / 2;
}

// Sets up decoding JPEG frames of the camera's size: the decompressor (made once), the
// largest reduction libjpeg makes while decoding that still leaves at least the picture's
// size, and the buffer the decoded picture is scaled from unless it lands on the picture's
// size exactly. May throw std::bad_alloc.
bool FrameAdapter::State::SetUpJpeg() {
    if (!jpegCreated) {
        jpegCreated = CreateDecompressor(&jpeg, &errors, standardTables);
        if (!jpegCreated) {
            return false;
        }
    }
    scaleDenom = 1;
    for (const int k : {8, 4, 2}) {
        if ((width + k - 1) / k >= pictureWidth && (height + k - 1) / k >= pictureHeight) {
            scaleDenom = k;
            break;
        }
    }
    decodeWidth = (width + scaleDenom - 1) / scaleDenom;
    decodeHeight = (height + scaleDenom - 1) / scaleDenom;
    direct = decodeWidth == pictureWidth && decodeHeight == pictureHeight;
    tight.clear();
    if (direct) {
        full.clear();
    } else {
        full.assign(static_cast<std::size_t>(decodeWidth) * decodeHeight, 0);
    }
    return true;
}

// Sets up converting raw frames whose rows lie `driverStride` bytes apart (0: the layout's own row
// length): false for a stride shorter than a row, or one the chroma rows could not follow.
// RGB rows are read at any stride; the other layouts are repacked into tight rows when padded.
// May throw std::bad_alloc.
bool FrameAdapter::State::SetUpRaw(std::uint32_t driverStride) {
    const PixelFormatInfo& layout = *format;
    const std::uint32_t rowBytes = layout.RowBytes(width);
    const int n = layout.ChromaDivisor();
    stride = driverStride == 0 ? rowBytes : driverStride;
    if (stride < rowBytes || (n != 0 && stride % n != 0)) {
        return false;
    }
    neededBytes = StridedFrameBytes(layout.compression, width, height, stride);
    if (layout.kind != PixelFormatKind::RGB && stride != rowBytes) {
        tight.assign(layout.FrameBytes(width, height), 0);
    } else {
        tight.clear();
    }
    if (IsScaledAsItIs(layout)) {
        full.clear();
    } else {
        full.assign(static_cast<std::size_t>(width) * height, 0);
    }
    return true;
}

bool FrameAdapter::Configure(std::uint32_t pixelformat, int width, int height,
                             std::uint32_t stride) {
    State& s = *state_;
    s.kind = State::Kind::None;
    const PixelFormatInfo* format = AdaptedFormatOf(pixelformat);
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide || !format) {
        return false;
    }
    const bool jpeg = format->kind == PixelFormatKind::Compressed;
    s.format = format;
    s.width = width;
    s.height = height;
    s.PlacePicture();
    try {
        for (std::vector<std::uint8_t>& frame : s.frames) {
            frame.assign(FrameBytes, 0);
        }
        if (!(jpeg ? s.SetUpJpeg() : s.SetUpRaw(stride))) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    s.kind = jpeg ? State::Kind::Jpeg : State::Kind::Raw;
    return true;
}

bool FrameAdapter::Adapt(const std::uint8_t* data, std::size_t size) {
    State& s = *state_;
    if (s.kind == State::Kind::None || data == nullptr || size == 0) {
        return false;
    }
    std::uint8_t* out = s.frames[1 - s.shown].data();
    // What is scaled into the picture: `full`, unless the camera's rows are taken as they are.
    const std::uint8_t* source = reinterpret_cast<const std::uint8_t*>(s.full.data());
    int sourceStride = (s.kind == State::Kind::Jpeg ? s.decodeWidth : s.width) * 4;
    bool topDown = true; // orientation of `source`
    if (s.kind == State::Kind::Jpeg) {
        if (!DecodeJpeg(&s.jpeg, &s.errors, s.standardTables, data, size, s.width, s.height,
                        s.scaleDenom, s.direct, out, s.left, s.top, s.full.data(), s.decodeWidth,
                        s.decodeHeight)) {
            return false;
        }
        if (s.direct) {
            s.shown = 1 - s.shown;
            return true;
        }
    } else {
        if (size < s.neededBytes) {
            return false;
        }
        const auto stride = static_cast<int>(s.stride);
        std::uint8_t* pixels = reinterpret_cast<std::uint8_t*>(s.full.data());
        // libyuv names byte orders from the top byte down: its RAW is R, G, B in memory, its
        // ABGR R, G, B, A, its ARGB B, G, R, A.
        if (IsScaledAsItIs(*s.format)) {
            source = data;
            sourceStride = stride;
        } else if (s.format->compression == CompressionRGB32) {
            libyuv::ABGRToARGB(data, stride, pixels, s.width * 4, s.width, s.height);
        } else if (s.format->kind == PixelFormatKind::RGB && s.format->redFirst) {
            libyuv::RAWToARGB(data, stride, pixels, s.width * 4, s.width, s.height);
        } else if (s.format->kind == PixelFormatKind::RGB) {
            libyuv::RGB24ToARGB(data, stride, pixels, s.width * 4, s.width, s.height);
        } else {
            const std::uint8_t* layout = data;
            if (!s.tight.empty()) {
                RepackFrame(*s.format, data, s.stride, s.width, s.height, s.tight.data());
                layout = s.tight.data();
            }
            const TVideoCodec codec = VideoCodecFromCompression(s.format->compression);
            ConvertCodecToRGB(codec, layout, s.full.data(), s.width, s.height);
            topDown = codec == vcBTYUV; // the other converters write bottom-up
        }
    }
    const int sourceWidth = s.kind == State::Kind::Jpeg ? s.decodeWidth : s.width;
    const int sourceHeight = s.kind == State::Kind::Jpeg ? s.decodeHeight : s.height;
    // Scaled straight into the picture's place; a bottom-up picture is turned over on the way.
    std::uint8_t* place = out + (static_cast<std::size_t>(s.top) * FrameWidth + s.left) * 4;
    libyuv::ARGBScale(source, sourceStride, sourceWidth, topDown ? sourceHeight : -sourceHeight,
                      place, OutRowBytes, s.pictureWidth, s.pictureHeight, libyuv::kFilterBox);
    s.shown = 1 - s.shown;
    return true;
}

const std::uint8_t* FrameAdapter::Frame() const {
    return state_->frames[state_->shown].data();
}

std::string FrameAdapter::Description() const {
    const State& s = *state_;
    switch (s.kind) {
    case State::Kind::Jpeg:
        return s.width == FrameWidth && s.height == FrameHeight ? "decoded"
                                                                : "decoded and scaled to 640x480";
    case State::Kind::Raw:
        return "converted and scaled to 640x480";
    default:
        return "";
    }
}
