// Compresses pictures into JPEG frames as MJPEG cameras send them, for the virtual camera.
#pragma once

#include <cstdint>
#include <vector>

struct MjpegEncoding {
    int quality = 80;
    bool subsample420 = false; // chroma halved both ways (4:2:0); else across only (4:2:2)
    bool huffmanTables = true; // false: no DHT segment, as most USB cameras send their frames
};

// Compresses width x height pixels of 24-bit rows, top row first, each pixel blue, green, red,
// into `out` (replacing its contents). False when libjpeg fails.
bool EncodeMjpeg(const std::uint8_t* bgr, int width, int height, const MjpegEncoding& encoding,
                 std::vector<std::uint8_t>* out);

// Removes the DHT segments of a JPEG stream in place (a decoder then uses the standard
// tables, which the encoder used). False when the stream's markers cannot be followed.
bool StripHuffmanTables(std::vector<std::uint8_t>* jpeg);
