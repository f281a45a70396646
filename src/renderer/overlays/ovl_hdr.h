// Radiance HDR decoding of the overlay's lightmap files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Three floats a texel, rows as stored; false with the decoder's reason.
bool OVL_DecodeHdr(const uint8_t* bytes, size_t length, int* width, int* height, std::vector<float>* rgb,
                   const char** reason);
