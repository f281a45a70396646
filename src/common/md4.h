// MD4 message digest (RFC 1320) and its fold to the 32-bit content checksum used for maps,
// patch snapshots and move messages. No engine services: usable by any deliverable.
#pragma once

#include <cstddef>
#include <cstdint>

struct md4_context_t {
    uint32_t state[4];
    uint32_t count[2];        // bits fed so far, low word first
    unsigned char buffer[64]; // partial block
};

void MD4_Init(md4_context_t* ctx);
void MD4_AddBytes(md4_context_t* ctx, const void* bytes, size_t length);
void MD4_Compress(md4_context_t* ctx, const unsigned char block[64]);
// Pads, appends the bit length and writes the 16-byte digest.
void MD4_Finish(md4_context_t* ctx, unsigned char digest[16]);
// Digest of the bytes folded to one number: the xor of its four little-endian words.
int32_t MD4_Checksum32(const void* bytes, size_t length);
