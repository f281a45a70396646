// DEFLATE decoder on literal-heavy streams: already-compressed data deflated again (dynamic
// blocks of nearly all literals), codes longer than the first table level, and a refusal at
// the window wrap inside a run of literals.
#include "shared/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace inflate_literals {

using bytes_t = std::vector<unsigned char>;

bytes_t Deflate(const bytes_t& data, int level, int strategy = Z_DEFAULT_STRATEGY)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    bytes_t out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<unsigned char*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Records of small numbers, packed at level 9: what an archive of packed files holds.
bytes_t Packed(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes_t plain;
    while (plain.size() < size * 3) {
        unsigned char rec[12] = {static_cast<unsigned char>(rng() % 8), 0, static_cast<unsigned char>(rng() % 200), 0,
                                 static_cast<unsigned char>(plain.size() / 12)};
        plain.insert(plain.end(), rec, rec + 12);
    }
    bytes_t packed = Deflate(plain, 9);
    packed.resize(std::min(packed.size(), size));
    return packed;
}

// Bytes whose frequencies halve from one value to the next: a Huffman-only stream of them
// has codes of every length up to 15 bits.
bytes_t Skewed(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes_t d(size);
    for (auto& b : d) {
        uint32_t r = rng() | 1u << 20;
        b = static_cast<unsigned char>(__builtin_ctz(r) * 7 + 1);
    }
    return d;
}

struct sink_t {
    bytes_t data;
    int limit = -1;
    int refused = 0;   // calls refused: a decoder stops at the first
};

int Collect(void* user, const unsigned char* bytes, int length)
{
    auto* s = static_cast<sink_t*>(user);
    if (s->limit >= 0 && static_cast<int>(s->data.size()) + length > s->limit) {
        ++s->refused;
        return 0;
    }
    s->data.insert(s->data.end(), bytes, bytes + length);
    return 1;
}

int Feed(inflate_state_t* st, const bytes_t& in, int piece, sink_t* sink)
{
    size_t at = 0, next = 0;
    for (;;) {
        next = std::min(in.size(), next + static_cast<size_t>(piece));
        bool final_input = next == in.size();
        int used = 0;
        int result = Inflate_Run(st, in.data() + at, static_cast<int>(next - at), &used, final_input, Collect, sink);
        at += static_cast<size_t>(used);
        if (final_input || result != INFLATE_NEED_MORE)
            return result;
    }
}

std::unique_ptr<inflate_state_t> FreshState()
{
    auto st = std::make_unique<inflate_state_t>();
    std::memset(st.get(), 0, sizeof *st);
    return st;
}

TEST(InflateLiterals, LiteralHeavyStreamsDecodeWholeAndInEveryPieceSize)
{
    struct stream_case_t {
        const char* what;
        bytes_t plain;
        int level;
        int strategy;
    };
    const stream_case_t cases[] = {
        {"packed data deflated again", Packed(300000, 3), 6, Z_DEFAULT_STRATEGY},
        {"packed data, literals only", Packed(100000, 4), 6, Z_HUFFMAN_ONLY},
        {"skewed bytes, long codes", Skewed(200000, 5), 6, Z_HUFFMAN_ONLY},
        {"skewed bytes with matches", Skewed(200000, 6), 9, Z_DEFAULT_STRATEGY},
    };
    for (const auto& c : cases) {
        bytes_t packed = Deflate(c.plain, c.level, c.strategy);
        for (int piece : {static_cast<int>(packed.size()), 1400, 9, 1}) {
            SCOPED_TRACE(testing::Message() << c.what << ", pieces of " << piece);
            auto st = FreshState();
            sink_t sink;
            ASSERT_EQ(Feed(st.get(), packed, piece, &sink), INFLATE_DONE);
            ASSERT_EQ(sink.data.size(), c.plain.size());
            ASSERT_TRUE(sink.data == c.plain);
        }
    }
}

TEST(InflateLiterals, RefusalAtTheWindowWrapInsideLiteralsEndsTheRun)
{
    bytes_t plain = Skewed(3 * INFLATE_WINDOW, 8);
    bytes_t packed = Deflate(plain, 6, Z_HUFFMAN_ONLY);
    // The first window is taken, the second refused at its wrap.
    auto st = FreshState();
    sink_t sink;
    sink.limit = INFLATE_WINDOW + 100;
    EXPECT_EQ(Inflate_Run(st.get(), packed.data(), static_cast<int>(packed.size()), nullptr, true, Collect, &sink),
              INFLATE_REFUSED);
    ASSERT_EQ(sink.data.size(), static_cast<size_t>(INFLATE_WINDOW));
    EXPECT_TRUE(std::equal(sink.data.begin(), sink.data.end(), plain.begin()));
    EXPECT_EQ(sink.refused, 1);
    sink.limit = -1;
    EXPECT_EQ(Inflate_Run(st.get(), packed.data(), static_cast<int>(packed.size()), nullptr, true, Collect, &sink),
              INFLATE_REFUSED);
    EXPECT_EQ(sink.data.size(), static_cast<size_t>(INFLATE_WINDOW));
    EXPECT_EQ(sink.refused, 1);
}

}  // namespace inflate_literals
