// The entropy-coded data of a baseline JPEG scan, walked code by code, to tell a frame whose
// data holds exactly the blocks of its picture from one with bytes added or lost in it.
//
// libjpeg takes bytes between the scan data and a marker in silence when its bit buffer has
// read them ahead, and otherwise with no more than a warning that some bytes were skipped; a
// frame with bytes inserted into its scan data (a stray USB payload, a stretch of data sent
// twice) decodes the same way, its blocks taken from the wrong bits. This walk needs every
// restart interval (the whole scan when there are no restart markers) to end where the
// marker after it starts, apart from what cameras are known to put there:
// - the fill bits of the interval's last byte, which must be ones;
// - before a restart marker, up to MaxBytesBeforeRestart bytes of any value. Many USB cameras
//   send a few before every restart marker: 1 to 5 are common, and up to 10 have been seen;
// - before the end-of-image marker (or the end of the frame, when that marker is missing),
//   zero bytes, any number of them (padding); never another value;
// - 0xFF fill bytes before any marker, which are part of the marker.
// Every code must be one of its table's, every block must fit its 64 coefficients, sizes must
// stay within those of 8-bit samples, and each restart marker must be the next one in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

constexpr int MaxBytesBeforeRestart = 10;

// Whether the scan data at `data` (just past the start-of-scan segment, `size` bytes to the
// end of the frame) holds exactly the blocks of `jpeg`'s scan, as above. `jpeg` is a
// decompressor past jpeg_start_decompress of a frame with one scan, its Huffman tables set.
bool ScanDataIsWhole(const jpeg_decompress_struct& jpeg, const std::uint8_t* data,
                     std::size_t size);
