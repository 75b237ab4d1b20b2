// A JPEG image object: takes a copy of a 32-bit picture and saves it as a JFIF file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snapshotfile.h"

class TBitmap;

class TJPEGImage {
  public:
    TJPEGImage();
    ~TJPEGImage();
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;

    // Takes its own copy of the picture and drops any compressed data it held. 0, or -ENOMEM
    // when the copy cannot be made (the object is then empty).
    int Assign(const TBitmap& bitmap);

    int CompressionQuality = 90;
    bool ProgressiveEncoding = false;

    // Compresses the picture (if not compressed yet) and writes it to `path` with
    // WriteSnapshotFile: replaced atomically, or written in place when the folder cannot take a
    // new file; `how` (may be null) tells which, `durability` how far it goes to the disk
    // first. Returns 0 on success or a negative errno. The
    // stream is a JFIF file with three components (YCbCr, the encoder's default sampling),
    // baseline-compatible quantisation tables of CompressionQuality, progressive when
    // ProgressiveEncoding is set.
    int SaveToFile(const std::string& path, SnapshotWrite* how = nullptr,
                   Durability durability = Durability::Data);

    // Compresses the picture into memory, unless it is already compressed with the current
    // settings. 0, -EINVAL for an empty picture or one the encoder rejects, -ENOMEM.
    int Compress();
    const std::vector<std::uint8_t>& Data() const { return data_; }

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
    std::vector<std::uint8_t> data_;
    bool compressed_ = false;
    int compressedQuality_ = 0;
    bool compressedProgressive_ = false;
};
