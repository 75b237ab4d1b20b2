// Realistic frame content for the benchmarks: smooth gradients, hard edges and sensor noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A 640 x 480 YUY2 frame.
std::vector<std::uint8_t> RealisticYuy2Frame();

// The same scene as the 640 x 498 32-bit picture the encoder sees (strip included).
std::vector<std::uint32_t> RealisticPicture();

// Encodes a 640 x 498 B, G, R, 0 picture as a progressive quality-85 JPEG straight through
// libjpeg-turbo, the yardstick of the snapshot encode, into `buffer` (grown as needed and
// reused). Returns the compressed size.
std::size_t BareProgressiveEncode(const std::uint32_t* pixels, std::vector<unsigned char>& buffer);
