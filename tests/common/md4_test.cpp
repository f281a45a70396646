// MD4 digests against the RFC 1320 test suite, piecewise feeding, and the 32-bit fold.
#include "common/md4.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Checks the MD4 code by turning digests into hex text and comparing them with known values.
// Digest runs the full sequence of init, add and finish on one string, and its result is also the
// reference for the test that feeds the same bytes in pieces. The fold test goes through
// MD4_Checksum32 instead, which takes text and length in one call.
std::string Hex(const unsigned char* d, int n)
{
    std::string s;
    // Two digits and the terminator that snprintf adds.
    char b[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

std::string Digest(const std::string& text)
{
    md4_context_t ctx;
    MD4_Init(&ctx);
    MD4_AddBytes(&ctx, text.data(), text.size());
    unsigned char d[16];
    MD4_Finish(&ctx, d);
    return Hex(d, 16);
}

const struct { const char* text; const char* digest; } kSuite[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {"message digest", "d9130a8164549fe818874806e1c7014b"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536"},
};

TEST(Md4, MatchesTheRfcSuite)
{
    for (const auto& c : kSuite)
        EXPECT_EQ(Digest(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md4, FeedingInPiecesEqualsFeedingWhole)
{
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data += static_cast<char>(i * 7 + i / 13);
    std::string whole = Digest(data);
    // Piece sizes that straddle, fill and skip whole blocks.
    for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 200u}) {
        // MD4 works on 64-byte blocks, so 63, 64 and 65 fall around a block's end. A context
        // serves one message, hence a new one for each size.
        md4_context_t ctx;
        MD4_Init(&ctx);
        // The last piece may be shorter: with 65, fifteen pieces cover 975 bytes and 25 remain.
        for (size_t at = 0; at < data.size(); at += piece)
            MD4_AddBytes(&ctx, data.data() + at, std::min(piece, data.size() - at));
        unsigned char d[16];
        MD4_Finish(&ctx, d);
        EXPECT_EQ(Hex(d, 16), whole) << "piece " << piece;
    }
}

TEST(Md4, ChecksumFoldsTheDigestWords)
{
    // The xor of the little-endian words of each suite digest, worked out from the hex.
    const struct { const char* text; uint32_t fold; } cases[] = {
        {"abc", 0x7a0148a4u ^ 0x52d821afu ^ 0xe80ac15fu ^ 0x9d72a67au},
        {"", 0xe0cfd631u ^ 0x31e96ad1u ^ 0xd7593cb7u ^ 0xc089c0e0u},
    };
    // Digest bytes a4 48 01 7a form the word 0x7a0148a4; reading them big-endian would change the
    // fold.
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(MD4_Checksum32(c.text, std::string(c.text).size())), c.fold) << c.text;
}

}  // namespace
