// SHA-256 (FIPS 180-4) of the map file an overlay was made for.
#pragma once

#include <cstddef>
#include <cstdint>

struct ovlsha256_t {
    uint32_t h[8];
    uint64_t bits;          // message length so far
    uint8_t block[64];
    int filled;             // bytes of the block
};

void OVL_Sha256Start(ovlsha256_t* state);
void OVL_Sha256Update(ovlsha256_t* state, const uint8_t* bytes, size_t length);
// 64 lower-case hexadecimal digits and a NUL.
void OVL_Sha256Finish(ovlsha256_t* state, char hex[65]);
void OVL_Sha256Hex(const uint8_t* bytes, size_t length, char hex[65]);
