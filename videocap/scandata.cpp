#include "scandata.h"

#include <cstring>

namespace {

// Codes of up to this many bits are decoded with one look-up.
constexpr int LookBits = 8;

// A Huffman table ready for decoding: codes of up to LookBits bits straight from the next
// LookBits bits, longer ones by their length (the canonical order of the JPEG standard's
// Annex C).
struct DecodeTable {
    bool defined = false;
    std::uint8_t shortLength[1 << LookBits]; // 0: the code is longer (or none)
    std::uint8_t shortValue[1 << LookBits];
    std::int32_t maxCode[18]; // the largest code of each length, -1 for none
    std::int32_t valueOffset[18];
    std::uint8_t values[256];
};

bool MakeDecodeTable(const JHUFF_TBL* table, DecodeTable* out) {
    out->defined = false;
    if (table == nullptr) {
        return false;
    }
    std::memset(out->shortLength, 0, sizeof out->shortLength);
    int count = 0;
    for (int length = 1; length <= 16; ++length) {
        count += table->bits[length];
    }
    if (count == 0 || count > 256) {
        return false;
    }
    std::memcpy(out->values, table->huffval, sizeof out->values);
    std::int32_t code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = table->bits[length];
        if (n == 0) {
            out->maxCode[length] = -1;
        } else {
            out->valueOffset[length] = index - code;
            if (code + n > 1 << length) { // more codes than the length has room for
                return false;
            }
            for (int i = 0; i < n; ++i, ++code, ++index) {
                if (length <= LookBits) {
                    const int first = code << (LookBits - length);
                    for (int j = 0; j < 1 << (LookBits - length); ++j) {
                        out->shortLength[first + j] = static_cast<std::uint8_t>(length);
                        out->shortValue[first + j] = table->huffval[index];
                    }
                }
            }
            out->maxCode[length] = code - 1;
        }
        code <<= 1;
    }
    out->maxCode[17] = 0x7FFFFFFF;
    out->defined = true;
    return true;
}

// The entropy-coded bytes of one restart interval, read as bits, most significant first, with
// the zero byte after each 0xFF data byte dropped; a marker ends them.
class BitReader {
  public:
    BitReader(const std::uint8_t* data, std::size_t size, std::size_t at)
        : data_(data), size_(size), at_(at) {}

    // The next n bits (1 to 16); false when the data ends before them.
    bool Take(int n, std::uint32_t* value) {
        if (count_ < n && (Fill(), count_ < n)) {
            return false;
        }
        *value = static_cast<std::uint32_t>(buffer_ >> (64 - n));
        buffer_ <<= n;
        count_ -= n;
        return true;
    }

    // One symbol of `table`; false for a code not in it or data that ends.
    bool Decode(const DecodeTable& table, int* symbol) {
        if (count_ < 16) {
            Fill();
        }
        if (count_ >= LookBits) {
            const auto next = static_cast<std::uint32_t>(buffer_ >> (64 - LookBits));
            if (const int length = table.shortLength[next]) {
                *symbol = table.shortValue[next];
                buffer_ <<= length;
                count_ -= length;
                return true;
            }
        }
        std::int32_t code = 0;
        for (int length = 1; length <= 16; ++length) {
            if (count_ < length) {
                return false;
            }
            code = code << 1 | static_cast<std::int32_t>(buffer_ >> (64 - length) & 1);
            if (table.maxCode[length] >= code) {
                const int index = table.valueOffset[length] + code;
                if (index < 0 || index > 255) {
                    return false;
                }
                *symbol = table.values[index];
                buffer_ <<= length;
                count_ -= length;
                return true;
            }
        }
        return false;
    }

    // At the end of an interval's blocks: whether the rest of the byte last read from is all
    // fill bits, which the JPEG standard makes ones (a decoder that took inserted bytes for
    // blocks ends at any bit, and is caught here half the time for each bit left). *strayAt is
    // then where the bytes after the data start, in the frame.
    bool EndOfData(std::size_t* strayAt) const {
        const int fill = count_ % 8;
        if (fill != 0 && (buffer_ >> (64 - fill)) != (std::uint64_t{1} << fill) - 1) {
            return false;
        }
        const int ahead = count_ / 8; // whole bytes read but not used
        *strayAt = ahead == 0 ? at_ : startOf_[(loaded_ - ahead) % 16];
        return true;
    }

  private:
    void Fill() {
        while (count_ <= 56 && !atMarker_ && at_ < size_) {
            const std::uint8_t byte = data_[at_];
            startOf_[loaded_ % 16] = at_;
            if (byte == 0xFF) {
                if (at_ + 1 < size_ && data_[at_ + 1] == 0x00) {
                    at_ += 2;
                } else {
                    atMarker_ = true; // a marker, fill before one, or the frame's last byte
                    break;
                }
            } else {
                ++at_;
            }
            ++loaded_;
            buffer_ |= std::uint64_t{byte} << (56 - count_);
            count_ += 8;
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_;
    std::uint64_t buffer_ = 0; // count_ bits, most significant first
    int count_ = 0;
    bool atMarker_ = false;
    std::size_t startOf_[16]; // where each of the last bytes read starts in the frame
    unsigned loaded_ = 0;     // bytes read
};

// Where the k-th coefficient of a block in the scan's zigzag order lies in the 8 x 8 block.
constexpr std::uint8_t ZigzagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// No DCT coefficient of 8 x 8 samples of 8 bits (each -128 to 127 once level-shifted) lies
// beyond 1024 either way (the DC term reaches it, the largest AC terms stay near 930); a
// quantized one, times its quantizer, by at most half the quantizer more. 16 more leave room
// for encoders whose transform rounds otherwise. A block whose coefficients go further was not
// coded from a picture: such values come from bits taken for codes they are not.
bool InRange(int coefficient, int quantizer) {
    const long limit = 1040 + quantizer;
    const long scaled = static_cast<long>(coefficient) * quantizer;
    return scaled >= -limit && scaled <= limit;
}

// Sign-extends the s-bit value v as the JPEG standard's EXTEND does.
int Extend(std::uint32_t v, int s) {
    return s == 0
               ? 0
               : (v < (1u << (s - 1)) ? static_cast<int>(v) - (1 << s) + 1 : static_cast<int>(v));
}

// One block: a DC difference and up to 63 AC coefficients. `dc` is the component's running
// DC value.
bool WalkBlock(BitReader* bits, const DecodeTable& dcTable, const DecodeTable& acTable,
               const JQUANT_TBL& quantizers, int* dc) {
    int s = 0;
    std::uint32_t v = 0;
    if (!bits->Decode(dcTable, &s) || s > 11 || (s > 0 && !bits->Take(s, &v))) {
        return false;
    }
    *dc += Extend(v, s);
    if (!InRange(*dc, quantizers.quantval[0])) {
        return false;
    }
    for (int k = 1; k < 64;) {
        int rs = 0;
        if (!bits->Decode(acTable, &rs)) {
            return false;
        }
        const int r = rs >> 4;
        s = rs & 15;
        if (s == 0) {
            if (r == 0) {
                break; // end of block
            }
            if (r != 15) {
                return false;
            }
            k += 16; // sixteen zeros
            if (k > 64) {
                return false;
            }
            continue;
        }
        k += r;
        if (s > 10 || k > 63 || !bits->Take(s, &v) ||
            !InRange(Extend(v, s), quantizers.quantval[ZigzagToNatural[k]])) {
            return false;
        }
        ++k;
    }
    return true;
}

// From `at`, the bytes before the next marker: whether they are allowed before a marker of
// the kind `restart` says. *markerAt is where the marker's 0xFF starts (after any fill), or
// `size` when the frame ends first; *code is its code, 0 for none.
bool FindMarker(const std::uint8_t* data, std::size_t size, std::size_t at, bool restart,
                std::size_t* markerAt, int* code) {
    int stray = 0;
    bool allZero = true;
    *code = 0;
    *markerAt = size;
    while (at < size) {
        if (data[at] != 0xFF) {
            allZero = allZero && data[at] == 0;
            ++stray;
            ++at;
            continue;
        }
        std::size_t next = at + 1;
        while (next < size && data[next] == 0xFF) {
            ++next;
        }
        if (next == size) {
            break; // ends in fill: the marker after it is missing
        }
        if (data[next] == 0x00) { // a data byte 0xFF
            allZero = false;
            stray += 2;
            at = next + 1;
            continue;
        }
        *code = data[next];
        *markerAt = next - 1;
        break;
    }
    return restart ? stray <= MaxBytesBeforeRestart : allZero;
}

} // namespace

bool ScanDataIsWhole(const jpeg_decompress_struct& jpeg, const std::uint8_t* data,
                     std::size_t size) {
    const int blocks = jpeg.blocks_in_MCU;
    // Cameras send Huffman-coded frames of 8-bit samples; others are not walked, and refused.
    if (jpeg.arith_code || jpeg.data_precision != 8 || blocks <= 0 ||
        blocks > D_MAX_BLOCKS_IN_MCU || jpeg.comps_in_scan <= 0 ||
        jpeg.comps_in_scan > MAX_COMPS_IN_SCAN) {
        return false;
    }
    DecodeTable dcTables[NUM_HUFF_TBLS];
    DecodeTable acTables[NUM_HUFF_TBLS];
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        dcTables[i].defined = acTables[i].defined = false;
    }
    const DecodeTable* dcOf[D_MAX_BLOCKS_IN_MCU];
    const DecodeTable* acOf[D_MAX_BLOCKS_IN_MCU];
    const JQUANT_TBL* quantizersOf[D_MAX_BLOCKS_IN_MCU];
    int componentOf[D_MAX_BLOCKS_IN_MCU];
    for (int b = 0; b < blocks; ++b) {
        const int ci = jpeg.MCU_membership[b];
        if (ci < 0 || ci >= jpeg.comps_in_scan) {
            return false;
        }
        const jpeg_component_info* component = jpeg.cur_comp_info[ci];
        const int dc = component->dc_tbl_no;
        const int ac = component->ac_tbl_no;
        if (dc < 0 || dc >= NUM_HUFF_TBLS || ac < 0 || ac >= NUM_HUFF_TBLS) {
            return false;
        }
        if (!dcTables[dc].defined && !MakeDecodeTable(jpeg.dc_huff_tbl_ptrs[dc], &dcTables[dc])) {
            return false;
        }
        if (!acTables[ac].defined && !MakeDecodeTable(jpeg.ac_huff_tbl_ptrs[ac], &acTables[ac])) {
            return false;
        }
        if (component->quant_table == nullptr) {
            return false;
        }
        quantizersOf[b] = component->quant_table;
        dcOf[b] = &dcTables[dc];
        acOf[b] = &acTables[ac];
        componentOf[b] = ci;
    }

    const long mcus = static_cast<long>(jpeg.MCUs_per_row) * jpeg.MCU_rows_in_scan;
    const long interval =
        jpeg.restart_interval > 0 ? static_cast<long>(jpeg.restart_interval) : mcus;
    std::size_t at = 0;
    int nextRestart = 0;
    for (long first = 0; first < mcus; first += interval) {
        BitReader bits(data, size, at);
        int dc[MAX_COMPS_IN_SCAN] = {};
        const long end = first + interval < mcus ? first + interval : mcus;
        for (long mcu = first; mcu < end; ++mcu) {
            for (int b = 0; b < blocks; ++b) {
                if (!WalkBlock(&bits, *dcOf[b], *acOf[b], *quantizersOf[b], &dc[componentOf[b]])) {
                    return false;
                }
            }
        }
        std::size_t strayAt = 0;
        if (!bits.EndOfData(&strayAt)) {
            return false;
        }
        const bool last = end == mcus;
        std::size_t markerAt = size;
        int code = 0;
        if (!FindMarker(data, size, strayAt, !last, &markerAt, &code)) {
            return false;
        }
        if (last) {
            // The end-of-image marker, or the frame's end where it is missing; some encoders
            // put one more restart marker before it, which libjpeg passes over.
            if (code == 0xD0 + nextRestart) {
                return FindMarker(data, size, markerAt + 2, false, &markerAt, &code) &&
                       (code == 0xD9 || code == 0);
            }
            return code == 0xD9 || code == 0;
        }
        if (code != 0xD0 + nextRestart) {
            return false;
        }
        nextRestart = (nextRestart + 1) % 8;
        at = markerAt + 2;
    }
    return false;
}
