// MD4 digest: three rounds of sixteen steps per 64-byte block, little-endian words.
#include "common/md4.h"

#include "shared/byteorder.h"

#include <cstring>

namespace {

// Map checksums run MD4 over whole files, so the steps are written out with constant
// rotates, the four chaining words stay in registers across blocks and each word is read
// straight from the input (one load on little-endian machines) instead of a copied block.
template <int S>
inline uint32_t Rotl(uint32_t x) { return (x << S) | (x >> (32 - S)); }

constexpr uint32_t kRound2 = 0x5a827999u;   // sqrt(2) * 2^30
constexpr uint32_t kRound3 = 0x6ed9eba1u;   // sqrt(3) * 2^30

// Round functions in forms with the fewest operations after b, the word computed last, so that
// the chain from step to step is short: F picks c or d by b; G, the majority, is c & d where c
// and d agree and b where they differ, two terms that share no bit and so add, the first one
// summed with a, the word and the constant before b is known.
template <int S>
inline void Step1(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x)
{
    a = Rotl<S>((a + x) + (((c ^ d) & b) ^ d));
}
template <int S>
inline void Step2(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x)
{
    a = Rotl<S>((a + x + kRound2 + (c & d)) + (b & (c ^ d)));
}
template <int S>
inline void Step3(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x)
{
    a = Rotl<S>((a + x + kRound3) + (b ^ (c ^ d)));
}

// Compresses `blocks` consecutive 64-byte blocks into the chaining state.
void CompressBlocks(uint32_t state[4], const unsigned char* p, size_t blocks)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, p += 64) {
        auto x = [p](int i) { return LE_ReadU32(p + 4 * i); };
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        Step1<3>(a, b, c, d, x(0));
        Step1<7>(d, a, b, c, x(1));
        Step1<11>(c, d, a, b, x(2));
        Step1<19>(b, c, d, a, x(3));
        Step1<3>(a, b, c, d, x(4));
        Step1<7>(d, a, b, c, x(5));
        Step1<11>(c, d, a, b, x(6));
        Step1<19>(b, c, d, a, x(7));
        Step1<3>(a, b, c, d, x(8));
        Step1<7>(d, a, b, c, x(9));
        Step1<11>(c, d, a, b, x(10));
        Step1<19>(b, c, d, a, x(11));
        Step1<3>(a, b, c, d, x(12));
        Step1<7>(d, a, b, c, x(13));
        Step1<11>(c, d, a, b, x(14));
        Step1<19>(b, c, d, a, x(15));

        Step2<3>(a, b, c, d, x(0));
        Step2<5>(d, a, b, c, x(4));
        Step2<9>(c, d, a, b, x(8));
        Step2<13>(b, c, d, a, x(12));
        Step2<3>(a, b, c, d, x(1));
        Step2<5>(d, a, b, c, x(5));
        Step2<9>(c, d, a, b, x(9));
        Step2<13>(b, c, d, a, x(13));
        Step2<3>(a, b, c, d, x(2));
        Step2<5>(d, a, b, c, x(6));
        Step2<9>(c, d, a, b, x(10));
        Step2<13>(b, c, d, a, x(14));
        Step2<3>(a, b, c, d, x(3));
        Step2<5>(d, a, b, c, x(7));
        Step2<9>(c, d, a, b, x(11));
        Step2<13>(b, c, d, a, x(15));

        Step3<3>(a, b, c, d, x(0));
        Step3<9>(d, a, b, c, x(8));
        Step3<11>(c, d, a, b, x(4));
        Step3<15>(b, c, d, a, x(12));
        Step3<3>(a, b, c, d, x(2));
        Step3<9>(d, a, b, c, x(10));
        Step3<11>(c, d, a, b, x(6));
        Step3<15>(b, c, d, a, x(14));
        Step3<3>(a, b, c, d, x(1));
        Step3<9>(d, a, b, c, x(9));
        Step3<11>(c, d, a, b, x(5));
        Step3<15>(b, c, d, a, x(13));
        Step3<3>(a, b, c, d, x(3));
        Step3<9>(d, a, b, c, x(11));
        Step3<11>(c, d, a, b, x(7));
        Step3<15>(b, c, d, a, x(15));

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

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
    CompressBlocks(ctx->state, block, 1);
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
    size_t blocks = length / 64;
    CompressBlocks(ctx->state, in, blocks);
    in += blocks * 64;
    length -= blocks * 64;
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
