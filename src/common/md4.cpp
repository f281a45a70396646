// MD4 digest: three rounds of sixteen steps per 64-byte block, little-endian words.
#include "common/md4.h"

#include "shared/byteorder.h"

#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

constexpr uint32_t kRound2 = 0x5a827999u;   // sqrt(2) * 2^30
constexpr uint32_t kRound3 = 0x6ed9eba1u;   // sqrt(3) * 2^30

// Word order and shifts of each round's sixteen steps.
constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
constexpr int kShift1[4] = {3, 7, 11, 19};
constexpr int kShift2[4] = {3, 5, 9, 13};
constexpr int kShift3[4] = {3, 9, 11, 15};

}  // namespace

void MD4_Init(md4_context_t* ctx)
{
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xefcdab89u;
    ctx->state[2] = 0x98badcfeu;
    ctx->state[3] = 0x10325476u;
    ctx->count[0] = ctx->count[1] = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void MD4_Compress(md4_context_t* ctx, const unsigned char block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LE_ReadU32(block + 4 * i);
    uint32_t v[4] = {ctx->state[0], ctx->state[1], ctx->state[2], ctx->state[3]};
    // Step i updates v[(4 - i % 4) % 4] from the other three, in the order a, d, c, b.
    for (int i = 0; i < 16; ++i) {
        int a = (4 - i % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
        v[a] = Rotl(v[a] + F(v[b], v[c], v[d]) + x[i], kShift1[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
        int a = (4 - i % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
        v[a] = Rotl(v[a] + G(v[b], v[c], v[d]) + x[kOrder2[i]] + kRound2, kShift2[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
        int a = (4 - i % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
        v[a] = Rotl(v[a] + H(v[b], v[c], v[d]) + x[kOrder3[i]] + kRound3, kShift3[i % 4]);
    }
    for (int i = 0; i < 4; ++i)
        ctx->state[i] += v[i];
}

void MD4_AddBytes(md4_context_t* ctx, const void* bytes, size_t length)
{
    const auto* in = static_cast<const unsigned char*>(bytes);
    size_t used = (ctx->count[0] >> 3) & 63;
    uint64_t bits = (static_cast<uint64_t>(ctx->count[1]) << 32 | ctx->count[0]) + (static_cast<uint64_t>(length) << 3);
    ctx->count[0] = static_cast<uint32_t>(bits);
    ctx->count[1] = static_cast<uint32_t>(bits >> 32);
    if (used) {
        size_t take = 64 - used < length ? 64 - used : length;
        std::memcpy(ctx->buffer + used, in, take);
        in += take;
        length -= take;
        if (used + take < 64)
            return;
        MD4_Compress(ctx, ctx->buffer);
    }
    for (; length >= 64; in += 64, length -= 64)
        MD4_Compress(ctx, in);
    std::memcpy(ctx->buffer, in, length);
}

void MD4_Finish(md4_context_t* ctx, unsigned char digest[16])
{
    unsigned char length[8];
    LE_WriteU32(length, ctx->count[0]);
    LE_WriteU32(length + 4, ctx->count[1]);
    size_t used = (ctx->count[0] >> 3) & 63;
    static const unsigned char kPadding[64] = {0x80};
    MD4_AddBytes(ctx, kPadding, used < 56 ? 56 - used : 120 - used);
    MD4_AddBytes(ctx, length, 8);
    for (int i = 0; i < 4; ++i)
        LE_WriteU32(digest + 4 * i, ctx->state[i]);
}

int32_t MD4_Checksum32(const void* bytes, size_t length)
{
    md4_context_t ctx;
    MD4_Init(&ctx);
    MD4_AddBytes(&ctx, bytes, length);
    unsigned char digest[16];
    MD4_Finish(&ctx, digest);
    uint32_t fold = LE_ReadU32(digest) ^ LE_ReadU32(digest + 4) ^ LE_ReadU32(digest + 8) ^ LE_ReadU32(digest + 12);
    return static_cast<int32_t>(fold);
}
