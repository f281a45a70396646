// DEFLATE decoder: agreement with zlib's raw deflate over levels, strategies and feeding
// patterns; resuming inside items; window-wrap delivery; each failure code on a hand-made stream.
#include "shared/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<unsigned char>;

bytes_t Deflate(const bytes_t& data, int level, int strategy)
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

// Text-like, binary and incompressible samples.
bytes_t Sample(int kind, size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes_t d;
    d.reserve(size);
    static const char* words[] = {"the ", "map ", "player ", "entity ", "origin ", "\"classname\" ", "\n", "{ ", "} ", "weapon_"};
    while (d.size() < size) {
        if (kind == 0) {
            const char* w = words[rng() % 10];
            d.insert(d.end(), w, w + std::strlen(w));
        } else if (kind == 1) {
            uint32_t v = rng() % 64;   // small integers in little-endian records, with runs
            for (int i = 0; i < 4; ++i)
                d.push_back(static_cast<unsigned char>(i == 0 ? v : (rng() % 16 == 0)));
            if (rng() % 50 == 0)
                d.insert(d.end(), rng() % 300, static_cast<unsigned char>(rng()));
        } else {
            d.push_back(static_cast<unsigned char>(rng()));
        }
    }
    d.resize(size);
    return d;
}

struct sink_t {
    bytes_t data;
    std::vector<int> pieces;
    int limit = -1;   // refuse once more than this many bytes would be taken
    int refused = 0;  // calls refused: a decoder stops at the first
};

int Collect(void* user, const unsigned char* bytes, int length)
{
    auto* s = static_cast<sink_t*>(user);
    if (s->limit >= 0 && static_cast<int>(s->data.size()) + length > s->limit) {
        ++s->refused;
        return 0;
    }
    s->data.insert(s->data.end(), bytes, bytes + length);
    s->pieces.push_back(length);
    return 1;
}

// Feeds the stream in pieces of the given sizes (cycled), offering unconsumed bytes again,
// until final input or a result other than "needs more data".
int FeedTo(inflate_state_t* st, const bytes_t& in, const std::vector<int>& sizes, inflate_output_fn output, void* user)
{
    size_t at = 0, next = 0;
    for (size_t k = 0;; ++k) {
        next = std::min(in.size(), next + static_cast<size_t>(sizes[k % sizes.size()]));
        bool final_input = next == in.size();
        int used = 0;
        int result = Inflate_Run(st, in.data() + at, static_cast<int>(next - at), &used, final_input, output, user);
        at += static_cast<size_t>(used);
        if (final_input || result != INFLATE_NEED_MORE)
            return result;
    }
}

int Feed(inflate_state_t* st, const bytes_t& in, const std::vector<int>& sizes, sink_t* sink)
{
    return FeedTo(st, in, sizes, Collect, sink);
}

// The same through the decoder's own buffer sink, whose stored bytes the window copies from
// the buffer; the buffer has room to spare. The decoded bytes, or the result on failure.
bytes_t FeedToBuffer(const bytes_t& in, const std::vector<int>& sizes, size_t expect_size, int* result)
{
    auto st = std::make_unique<inflate_state_t>();
    std::memset(st.get(), 0, sizeof *st);
    bytes_t out(expect_size + 1000);
    inflate_buffer_t buf{out.data(), static_cast<int>(out.size()), 0};
    *result = FeedTo(st.get(), in, sizes, Inflate_ToBuffer, &buf);
    out.resize(static_cast<size_t>(buf.used));
    return out;
}

std::unique_ptr<inflate_state_t> FreshState()
{
    auto st = std::make_unique<inflate_state_t>();
    std::memset(st.get(), 0, sizeof *st);
    return st;
}

TEST(Inflate, AgreesWithZlibAcrossLevelsStrategiesAndPieces)
{
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    std::mt19937 rng(7);
    for (int kind = 0; kind < 3; ++kind) {
        bytes_t data = Sample(kind, 70000 + kind * 1111, 100u + static_cast<unsigned>(kind));
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                bytes_t packed = Deflate(data, level, strategy);
                std::vector<int> random_sizes;
                for (int i = 0; i < 64; ++i)
                    random_sizes.push_back(1 + static_cast<int>(rng() % 3000));
                const std::vector<std::vector<int>> feeds = {{static_cast<int>(packed.size())}, random_sizes, {1400}};
                for (const auto& sizes : feeds) {
                    auto st = FreshState();
                    sink_t sink;
                    int r = Feed(st.get(), packed, sizes, &sink);
                    SCOPED_TRACE(testing::Message() << "kind " << kind << " level " << level << " strategy "
                                                    << strategy << " first piece " << sizes[0]);
                    ASSERT_EQ(r, INFLATE_DONE);
                    ASSERT_EQ(sink.data, data);
                    ASSERT_EQ(FeedToBuffer(packed, sizes, data.size(), &r), data) << "buffer";
                    ASSERT_EQ(r, INFLATE_DONE) << "buffer";
                }
            }
        }
    }
}

TEST(Inflate, OneByteAtATimeNeedsMoreUntilTheLastByte)
{
    bytes_t data = Sample(0, 40000, 3);
    for (int level : {1, 6, 9}) {
        bytes_t packed = Deflate(data, level, Z_DEFAULT_STRATEGY);
        auto st = FreshState();
        sink_t sink;
        size_t at = 0;   // bytes not consumed are offered again with the next one
        for (size_t i = 0; i < packed.size(); ++i) {
            int used = -1;
            bool last = i + 1 == packed.size();
            int r = Inflate_Run(st.get(), packed.data() + at, static_cast<int>(i + 1 - at), &used, last, Collect, &sink);
            ASSERT_EQ(r, last ? INFLATE_DONE : INFLATE_NEED_MORE) << "byte " << i;
            ASSERT_GE(used, 0);
            at += static_cast<size_t>(used);
        }
        EXPECT_EQ(at, packed.size());
        EXPECT_EQ(sink.data, data);
    }
}

TEST(Inflate, StopsAtTheEndOfTheStreamAndLeavesTrailingBytes)
{
    bytes_t data = Sample(0, 5000, 9);
    bytes_t packed = Deflate(data, 6, Z_DEFAULT_STRATEGY);
    size_t stream_size = packed.size();
    packed.insert(packed.end(), {'T', 'R', 'A', 'I', 'L', 'E', 'R', '!', '!', '!'});
    auto st = FreshState();
    sink_t sink;
    int used = 0;
    EXPECT_EQ(Inflate_Run(st.get(), packed.data(), static_cast<int>(packed.size()), &used, true, Collect, &sink),
              INFLATE_DONE);
    EXPECT_EQ(static_cast<size_t>(used), stream_size);
    EXPECT_EQ(sink.data, data);
    // A finished stream keeps reporting its end and takes nothing.
    EXPECT_EQ(Inflate_Run(st.get(), packed.data(), 4, &used, true, Collect, &sink), INFLATE_DONE);
    EXPECT_EQ(used, 0);
}

TEST(Inflate, DeliversInPiecesEndingAtEachWindowWrap)
{
    bytes_t data = Sample(1, 3 * INFLATE_WINDOW + 5000, 11);
    bytes_t packed = Deflate(data, 6, Z_DEFAULT_STRATEGY);
    auto st = FreshState();
    sink_t sink;
    ASSERT_EQ(Inflate_Run(st.get(), packed.data(), static_cast<int>(packed.size()), nullptr, true, Collect, &sink),
              INFLATE_DONE);
    EXPECT_EQ(sink.data, data);
    EXPECT_EQ(sink.pieces, (std::vector<int>{INFLATE_WINDOW, INFLATE_WINDOW, INFLATE_WINDOW, 5000}));

    // Fed in pieces, each call hands over what it produced; no piece crosses a wrap.
    auto st2 = FreshState();
    sink_t pieces;
    ASSERT_EQ(Feed(st2.get(), packed, {700}, &pieces), INFLATE_DONE);
    EXPECT_EQ(pieces.data, data);
    int64_t at = 0;
    for (int p : pieces.pieces) {
        EXPECT_EQ(at / INFLATE_WINDOW, (at + p - 1) / INFLATE_WINDOW) << "piece at " << at << " crosses a wrap";
        at += p;
    }
}

// Composes hand-made streams: plain values least significant bit first, Huffman codes most
// significant bit first.
struct bit_writer_t {
    bytes_t out;
    int bits = 0;
    void Put(uint32_t value, int n)
    {
        for (int i = 0; i < n; ++i, ++bits) {
            if (bits % 8 == 0)
                out.push_back(0);
            out.back() |= static_cast<unsigned char>(((value >> i) & 1) << (bits % 8));
        }
    }
    void Code(uint32_t code, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            Put((code >> i) & 1, 1);
    }
    // Fixed literal/length codes.
    void FixedLit(int sym)
    {
        if (sym < 144) Code(0x30 + sym, 8);
        else if (sym < 256) Code(0x190 + sym - 144, 9);
        else if (sym < 280) Code(sym - 256, 7);
        else Code(0xc0 + sym - 280, 8);
    }
};

// A final dynamic block's header: counts, the code-length code and the code lengths, written
// as a sequence of code-length symbols with their repeat values.
struct dynamic_t {
    int hlit = 257, hdist = 1;
    std::vector<int> cl_lengths = std::vector<int>(19, 0);   // by symbol
    std::vector<std::pair<int, int>> cl_symbols;              // (symbol, extra value) sequence
};

void WriteDynamic(bit_writer_t* w, const dynamic_t& d)
{
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w->Put(1, 1);
    w->Put(2, 2);
    w->Put(static_cast<uint32_t>(d.hlit - 257), 5);
    w->Put(static_cast<uint32_t>(d.hdist - 1), 5);
    w->Put(15, 4);   // all 19 code-length lengths follow
    for (int i = 0; i < 19; ++i)
        w->Put(static_cast<uint32_t>(d.cl_lengths[order[i]]), 3);
    // Canonical codes of the code-length code.
    int count[8] = {}, next[8] = {};
    for (int l : d.cl_lengths) ++count[l];
    count[0] = 0;
    for (int code = 0, len = 1; len < 8; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<int> codes(19);
    for (int s = 0; s < 19; ++s)
        if (d.cl_lengths[s]) codes[s] = next[d.cl_lengths[s]]++;
    for (auto [sym, extra] : d.cl_symbols) {
        w->Code(static_cast<uint32_t>(codes[sym]), d.cl_lengths[sym]);
        if (sym == 16) w->Put(static_cast<uint32_t>(extra), 2);
        if (sym == 17) w->Put(static_cast<uint32_t>(extra), 3);
        if (sym == 18) w->Put(static_cast<uint32_t>(extra), 7);
    }
}

// A code-length code with 4-bit codes for symbols 0, 1, 2, 16, 17, 18 and lengths 3..12
// (16 symbols of length 4: complete).
dynamic_t BaseDynamic()
{
    dynamic_t d;
    for (int s : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18})
        d.cl_lengths[static_cast<size_t>(s)] = 4;
    return d;
}

int RunWhole(const bytes_t& in, sink_t* sink, bool final_input = true)
{
    auto st = FreshState();
    return Inflate_Run(st.get(), in.data(), static_cast<int>(in.size()), nullptr, final_input, Collect, sink);
}

TEST(Inflate, ReportsEachMalformedStream)
{
    struct case_t {
        const char* what;
        bytes_t stream;
        int result;
    };
    std::vector<case_t> cases;

    {   // A literal's code cut after four of its eight bits, as final input.
        bit_writer_t w;
        w.Put(1, 1); w.Put(1, 2);
        w.FixedLit('A');
        w.out.resize(1);   // 3 header bits and 5 of the literal's 8
        cases.push_back({"cut inside a symbol", w.out, INFLATE_CUT_SHORT});
    }
    cases.push_back({"block type 3", {0x07}, INFLATE_BAD_BLOCK});
    cases.push_back({"stored LEN 5 NLEN 5", {0x01, 0x05, 0x00, 0x05, 0x00}, INFLATE_BAD_STORED});
    {
        bit_writer_t w;
        w.Put(1, 1); w.Put(2, 2); w.Put(30, 5); w.Put(0, 5); w.Put(0, 4);
        w.Put(0, 16);
        cases.push_back({"287 literal/length codes", w.out, INFLATE_BAD_TABLE});
    }
    {
        bit_writer_t w;
        w.Put(1, 1); w.Put(2, 2); w.Put(0, 5); w.Put(30, 5); w.Put(0, 4);
        w.Put(0, 16);
        cases.push_back({"31 distance codes", w.out, INFLATE_BAD_TABLE});
    }
    {
        dynamic_t d = BaseDynamic();
        d.cl_lengths[12] = 0;   // one 4-bit code missing: incomplete
        bit_writer_t w;
        WriteDynamic(&w, d);
        w.Put(0, 16);
        cases.push_back({"incomplete code-length code", w.out, INFLATE_BAD_TABLE});
    }
    {
        dynamic_t d = BaseDynamic();
        d.cl_lengths[13] = 4;   // seventeen 4-bit codes: over-subscribed
        bit_writer_t w;
        WriteDynamic(&w, d);
        w.Put(0, 16);
        cases.push_back({"over-subscribed code-length code", w.out, INFLATE_BAD_TABLE});
    }
    {
        dynamic_t d = BaseDynamic();
        d.cl_symbols = {{16, 0}};
        bit_writer_t w;
        WriteDynamic(&w, d);
        w.Put(0, 16);
        cases.push_back({"repeat of nothing", w.out, INFLATE_BAD_TABLE});
    }
    {
        dynamic_t d = BaseDynamic();
        d.cl_symbols = {{18, 127}, {18, 127}, {18, 127}};   // 3 x 138 zeros > 258 lengths
        bit_writer_t w;
        WriteDynamic(&w, d);
        w.Put(0, 16);
        cases.push_back({"more lengths than announced", w.out, INFLATE_BAD_TABLE});
    }
    {
        dynamic_t d = BaseDynamic();
        d.cl_symbols = {{1, 0}, {1, 0}, {18, 127}, {18, 118 - 11}};   // 256 has no code
        bit_writer_t w;
        WriteDynamic(&w, d);
        w.Put(0, 16);
        cases.push_back({"end of block without a code", w.out, INFLATE_BAD_TABLE});
    }
    {
        dynamic_t d = BaseDynamic();
        // Three 1-bit codes (0, 1 and 256): over-subscribed literal/length code.
        d.cl_symbols = {{1, 0}, {1, 0}, {18, 127}, {18, 116 - 11}, {1, 0}, {0, 0}};
        bit_writer_t w;
        WriteDynamic(&w, d);
        w.Put(0, 16);
        cases.push_back({"over-subscribed literal/length code", w.out, INFLATE_BAD_TABLE});
    }
    {
        dynamic_t d = BaseDynamic();
        // 0 and 256 with 2-bit codes: incomplete with two codes.
        d.cl_symbols = {{2, 0}, {18, 127}, {18, 117 - 11}, {2, 0}, {1, 0}};
        bit_writer_t w;
        WriteDynamic(&w, d);
        w.Put(0, 16);
        cases.push_back({"incomplete literal/length code", w.out, INFLATE_BAD_TABLE});
    }
    {
        bit_writer_t w;
        w.Put(1, 1); w.Put(1, 2);
        w.FixedLit(286);
        w.Put(0, 16);
        cases.push_back({"literal/length 286", w.out, INFLATE_BAD_CODE});
    }
    {
        bit_writer_t w;
        w.Put(1, 1); w.Put(1, 2);
        w.FixedLit('a');
        w.FixedLit(257);
        w.Code(30, 5);
        w.Put(0, 16);
        cases.push_back({"distance 30", w.out, INFLATE_BAD_CODE});
    }
    {
        bit_writer_t w;
        w.Put(1, 1); w.Put(1, 2);
        w.FixedLit(257);   // length 3
        w.Code(6, 5);      // distance 9..12
        w.Put(1, 2);       // + 1 = 10
        w.FixedLit(256);
        cases.push_back({"distance 10 as the first item", w.out, INFLATE_TOO_FAR});
    }
    for (const case_t& c : cases) {
        sink_t sink;
        EXPECT_EQ(RunWhole(c.stream, &sink), c.result) << c.what;
    }
}

TEST(Inflate, AcceptsSingleCodeTablesAndCodeLessDistances)
{
    // Dynamic block where only 'x' (1 bit) and 256 (1 bit) have literal codes and no distance
    // has a code: "xx" then the end.
    dynamic_t d = BaseDynamic();
    bit_writer_t w;
    // 120 zeros, length 1 for 'x' (symbol 120), 135 zeros, length 1 for 256, one zero distance.
    d.cl_symbols = {{18, 120 - 11}, {1, 0}, {18, 135 - 11}, {1, 0}, {0, 0}};
    WriteDynamic(&w, d);
    w.Code(0, 1);
    w.Code(0, 1);
    w.Code(1, 1);
    sink_t sink;
    ASSERT_EQ(RunWhole(w.out, &sink), INFLATE_DONE);
    EXPECT_EQ(std::string(sink.data.begin(), sink.data.end()), "xx");

    // One literal code alone (incomplete, allowed): the unused code is a bad code.
    dynamic_t single = BaseDynamic();
    single.cl_symbols = {{18, 138 - 11}, {18, 118 - 11}, {2, 0}, {0, 0}};   // 256 = "00"
    bit_writer_t w2;
    WriteDynamic(&w2, single);
    w2.Code(1, 2);   // no such code
    w2.Put(0, 16);
    sink_t sink2;
    EXPECT_EQ(RunWhole(w2.out, &sink2), INFLATE_BAD_CODE);
}

TEST(Inflate, RefusedOutputEndsTheRunAndTheErrorSticks)
{
    bytes_t data(200, 'q');
    bytes_t packed = Deflate(data, 0, Z_DEFAULT_STRATEGY);
    auto st = FreshState();
    sink_t sink;
    sink.limit = 100;
    EXPECT_EQ(Inflate_Run(st.get(), packed.data(), static_cast<int>(packed.size()), nullptr, true, Collect, &sink),
              INFLATE_REFUSED);
    EXPECT_TRUE(sink.data.empty());
    sink.limit = -1;
    EXPECT_EQ(Inflate_Run(st.get(), packed.data(), static_cast<int>(packed.size()), nullptr, true, Collect, &sink),
              INFLATE_REFUSED);
    EXPECT_TRUE(sink.data.empty());

    // Same through the bounded buffer.
    unsigned char room[150];
    inflate_buffer_t buf{room, sizeof room, 0};
    auto st2 = FreshState();
    EXPECT_EQ(Inflate_Run(st2.get(), packed.data(), static_cast<int>(packed.size()), nullptr, true, Inflate_ToBuffer,
                          &buf),
              INFLATE_REFUSED);
    unsigned char big[200];
    inflate_buffer_t fits{big, sizeof big, 0};
    auto st3 = FreshState();
    EXPECT_EQ(Inflate_Run(st3.get(), packed.data(), static_cast<int>(packed.size()), nullptr, true, Inflate_ToBuffer,
                          &fits),
              INFLATE_DONE);
    EXPECT_EQ(fits.used, 200);
    EXPECT_EQ(bytes_t(big, big + 200), data);
}

// A stored block: header bits, padding to the byte, LEN, NLEN and the bytes.
void WriteStored(bit_writer_t* w, const bytes_t& bytes, bool final_block)
{
    w->Put(final_block ? 1 : 0, 1);
    w->Put(0, 2);
    if (w->bits % 8)
        w->Put(0, 8 - w->bits % 8);
    uint32_t len = static_cast<uint32_t>(bytes.size());
    for (uint32_t v : {len & 0xff, len >> 8, ~len & 0xff, (~len >> 8) & 0xff})
        w->out.push_back(static_cast<unsigned char>(v));
    w->out.insert(w->out.end(), bytes.begin(), bytes.end());
    w->bits += 8 * (4 + static_cast<int>(bytes.size()));
}

TEST(Inflate, StoredBytesFedInPiecesStayReachableByLaterMatches)
{
    // A long stored block, a short one right after it, then a fixed block whose matches reach
    // back into the stored bytes: the whole window, and across output position 32768, where
    // the window wrapped inside a piece.
    bytes_t first = Sample(2, 50000, 21), second = {'a', 'b', 'c'};
    bit_writer_t w;
    WriteStored(&w, first, false);
    WriteStored(&w, second, false);
    w.Put(1, 1); w.Put(1, 2);
    bytes_t expect = first;
    expect.insert(expect.end(), second.begin(), second.end());
    for (int distance : {INFLATE_WINDOW, 50003 + 258 - 32700, 1}) {
        w.FixedLit(285);   // length 258
        if (distance == INFLATE_WINDOW) {
            w.Code(29, 5); w.Put(INFLATE_WINDOW - 24577, 13);
        } else if (distance == 1) {
            w.Code(0, 5);
        } else {
            w.Code(28, 5); w.Put(static_cast<uint32_t>(distance - 16385), 13);
        }
        for (int i = 0; i < 258; ++i)
            expect.push_back(expect[expect.size() - static_cast<size_t>(distance)]);
    }
    w.FixedLit(256);

    const std::vector<std::vector<int>> feeds = {
        {static_cast<int>(w.out.size())}, {1400}, {1, 2, 3}, {1400, 33000}, {50004, 1}, {2, 49990, 7}};
    for (const auto& sizes : feeds) {
        auto st = FreshState();
        sink_t sink;
        ASSERT_EQ(Feed(st.get(), w.out, sizes, &sink), INFLATE_DONE) << "first piece " << sizes[0];
        EXPECT_EQ(sink.data, expect) << "first piece " << sizes[0];
        int result = 0;
        EXPECT_EQ(FeedToBuffer(w.out, sizes, expect.size(), &result), expect) << "buffer, first piece " << sizes[0];
        EXPECT_EQ(result, INFLATE_DONE) << "buffer, first piece " << sizes[0];
    }

    // A refusal in the middle of the stored bytes ends the run where it happened and sticks.
    auto st = FreshState();
    sink_t sink;
    sink.limit = 5000;
    size_t at = 0;
    int result = INFLATE_NEED_MORE, used = 0;
    while (result == INFLATE_NEED_MORE) {
        result = Inflate_Run(st.get(), w.out.data() + at, 1400, &used, false, Collect, &sink);
        at += static_cast<size_t>(used);
    }
    EXPECT_EQ(result, INFLATE_REFUSED);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(sink.data, bytes_t(first.begin(), first.begin() + 3 * 1400 - 5));
    EXPECT_EQ(Inflate_Run(st.get(), w.out.data() + at, 1400, &used, false, Collect, &sink), INFLATE_REFUSED);
    EXPECT_EQ(used, 0);
}

// Stored and Huffman blocks in turn, each Huffman part repeating bytes of the stored part just
// before it, so that its matches reach back into stored bytes across piece and window edges.
// The first stored part is longer than a megabyte, past which the buffer sink takes stored
// pieces in one pass with the window.
TEST(Inflate, StoredAndHuffmanBlocksInTurnAgreeThroughEitherSink)
{
    std::mt19937 rng(90);
    bytes_t data;
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 0, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    bytes_t packed(4 << 20);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    for (int part = 0; part < 8; ++part) {
        bool stored = part % 2 == 0;
        ASSERT_EQ(deflateParams(&z, stored ? 0 : 6, Z_DEFAULT_STRATEGY), Z_OK);
        size_t from = data.size();
        if (stored) {
            bytes_t noise = Sample(2, part == 0 ? 1200000 : 1000 + rng() % 60000, static_cast<unsigned>(part));
            data.insert(data.end(), noise.begin(), noise.end());
        } else {
            for (int copy = 0; copy < 20; ++copy) {
                size_t length = 3 + rng() % 300;
                size_t back = length + rng() % 32000;
                size_t start = data.size() > back ? data.size() - back : 0;
                for (size_t i = 0; i < length; ++i)
                    data.push_back(data[start + i]);
            }
        }
        z.next_in = data.data() + from;
        z.avail_in = static_cast<uInt>(data.size() - from);
        ASSERT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
    }
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);

    std::vector<int> random_sizes;
    for (int i = 0; i < 200; ++i)
        random_sizes.push_back(1 + static_cast<int>(rng() % 5000));
    const std::vector<std::vector<int>> feeds = {{static_cast<int>(packed.size())}, random_sizes, {1400}, {1, 7, 4000}};
    for (const auto& sizes : feeds) {
        SCOPED_TRACE(testing::Message() << "first piece " << sizes[0]);
        auto st = FreshState();
        sink_t sink;
        ASSERT_EQ(Feed(st.get(), packed, sizes, &sink), INFLATE_DONE);
        EXPECT_EQ(sink.data, data);
        int result = 0;
        EXPECT_EQ(FeedToBuffer(packed, sizes, data.size(), &result), data);
        EXPECT_EQ(result, INFLATE_DONE);
    }

    // A buffer that fills up inside the long stored part, past the first megabyte: the piece
    // that does not fit is refused whole, as the collecting sink refuses it.
    for (int capacity : {1100000, 1199999}) {
        SCOPED_TRACE(testing::Message() << "capacity " << capacity);
        auto st = FreshState();
        bytes_t out(static_cast<size_t>(capacity));
        inflate_buffer_t buf{out.data(), capacity, 0};
        int result = FeedTo(st.get(), packed, {1400}, Inflate_ToBuffer, &buf);
        auto collect_st = FreshState();
        sink_t sink;
        sink.limit = capacity;
        EXPECT_EQ(result, INFLATE_REFUSED);
        EXPECT_EQ(Feed(collect_st.get(), packed, {1400}, &sink), INFLATE_REFUSED);
        ASSERT_EQ(static_cast<size_t>(buf.used), sink.data.size());
        EXPECT_GT(buf.used, capacity - 1400);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + buf.used, data.begin()));
    }
}

int DistanceBase(int code)
{
    return code < 4 ? code + 1 : ((2 + (code & 1)) << (code / 2 - 1)) + 1;
}

// A fixed-code match of any length (3-258) at any distance.
void WriteFixedMatchOf(bit_writer_t* w, int length, int distance)
{
    static const int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    int code = 28;
    while (base[code] > length)
        --code;
    w->FixedLit(257 + code);
    int extra = code < 8 || code == 28 ? 0 : (code - 4) / 4;
    w->Put(static_cast<uint32_t>(length - base[code]), extra);
    int dcode = 29;
    while (DistanceBase(dcode) > distance)
        --dcode;
    w->Code(static_cast<uint32_t>(dcode), 5);
    w->Put(static_cast<uint32_t>(distance - DistanceBase(dcode)), dcode < 4 ? 0 : dcode / 2 - 1);
}

// A fixed-code match of 258 bytes at any distance.
void WriteFixedMatch(bit_writer_t* w, int distance) { WriteFixedMatchOf(w, 258, distance); }

// Feeds the stream in pieces of the given sizes (cycled), as FeedTo does, into a bounded buffer
// and into a collecting sink with the same bound; both see the same calls, so they must give
// the same results, consumed counts and bytes.
struct both_sinks_t {
    int result = INFLATE_NEED_MORE;
    bytes_t data;
};
both_sinks_t FeedBothSinks(const bytes_t& in, const std::vector<int>& sizes, int capacity)
{
    auto buffer_st = FreshState(), collect_st = FreshState();
    bytes_t out(static_cast<size_t>(capacity));
    inflate_buffer_t buf{out.data(), capacity, 0};
    sink_t sink;
    sink.limit = capacity;
    both_sinks_t r;
    size_t at = 0, next = 0;
    for (size_t k = 0;; ++k) {
        next = std::min(in.size(), next + static_cast<size_t>(sizes[k % sizes.size()]));
        bool final_input = next == in.size();
        int length = static_cast<int>(next - at), used = -1, collect_used = -1;
        r.result = Inflate_Run(buffer_st.get(), in.data() + at, length, &used, final_input, Inflate_ToBuffer, &buf);
        int collect_result = Inflate_Run(collect_st.get(), in.data() + at, length, &collect_used, final_input, Collect,
                                         &sink);
        EXPECT_EQ(collect_result, r.result) << "call " << k;
        EXPECT_EQ(collect_used, used) << "call " << k;
        EXPECT_GE(used, 0);
        EXPECT_LE(used, length);
        if (collect_result != r.result || collect_used != used || used < 0 || used > length)
            break;
        at += static_cast<size_t>(used);
        if (final_input || r.result != INFLATE_NEED_MORE)
            break;
    }
    r.data.assign(out.begin(), out.begin() + buf.used);
    EXPECT_TRUE(r.data == sink.data);
    if (r.result < 0) {
        // The error sticks: nothing more is taken.
        int used = -1;
        EXPECT_EQ(Inflate_Run(buffer_st.get(), in.data(), static_cast<int>(in.size()), &used, true, Inflate_ToBuffer,
                              &buf),
                  r.result);
        EXPECT_EQ(used, 0);
        EXPECT_EQ(buf.used, static_cast<int>(r.data.size()));
    }
    return r;
}

// Stored blocks in a row (an empty one and a 5-byte one among them) and stored blocks longer
// than the window, each followed by a fixed block whose matches reach back across the stored
// headers to 32 KB, and a final stored block. Fed a few bytes at a time, every header, length
// and byte is split between calls at every place; the buffer fills at each chunk's edge; the
// stream is cut inside and around each header; a bad length after good blocks is reported.
// Through both sinks, which agree call by call.
TEST(Inflate, StoredBlocksSplitAtEveryByteAcrossCalls)
{
    bit_writer_t w;
    bytes_t expect;
    std::vector<size_t> headers;   // where each stored block's header starts in the stream
    std::vector<size_t> ends;      // the output at the end of each stored block
    auto stored = [&](size_t size, unsigned seed, bool final_block) {
        bytes_t bytes = Sample(2, size, seed);
        headers.push_back(w.out.size());
        WriteStored(&w, bytes, final_block);
        expect.insert(expect.end(), bytes.begin(), bytes.end());
        ends.push_back(expect.size());
    };
    // 4-byte matches from these output positions (0: the farthest back, 32 KB).
    auto matches = [&](std::initializer_list<size_t> starts) {
        w.Put(0, 1);
        w.Put(1, 2);
        for (size_t start : starts) {
            int distance = start ? static_cast<int>(expect.size() - start) : INFLATE_WINDOW;
            WriteFixedMatchOf(&w, 4, distance);
            for (int i = 0; i < 4; ++i)
                expect.push_back(expect[expect.size() - static_cast<size_t>(distance)]);
        }
        w.FixedLit(256);
    };
    stored(20000, 70, false);
    stored(0, 71, false);
    stored(5, 72, false);
    stored(13000, 73, false);
    // Into the first block, from it across the empty block into the short one, from that into
    // the next, and the last bytes.
    matches({0, 19998, 20003, INFLATE_WINDOW, 33003});
    // The oldest byte of a long block that stays reachable, right after it; then across the
    // short block after the next.
    stored(40000, 74, false);
    matches({0});
    stored(3, 75, false);
    matches({0, ends[4] - 2, ends[5] - 1});
    stored(1000, 76, true);
    const int total = static_cast<int>(expect.size());

    // A piece that ends one byte past the window's wrap, inside the fourth block.
    int past_wrap = static_cast<int>(headers[3] + 5 + INFLATE_WINDOW + 1 - ends[2]);
    std::vector<std::vector<int>> feeds = {{static_cast<int>(w.out.size())}, {1400}, {INFLATE_WINDOW},
                                           {INFLATE_WINDOW + 1}, {1399, 1}, {past_wrap - 1400, 1400}};
    for (int piece = 1; piece <= 7; ++piece)
        feeds.push_back({piece});
    for (const auto& sizes : feeds) {
        SCOPED_TRACE(testing::Message() << "pieces of " << sizes[0]);
        both_sinks_t r = FeedBothSinks(w.out, sizes, total);
        EXPECT_EQ(r.result, INFLATE_DONE);
        EXPECT_TRUE(r.data == expect);
    }

    // A buffer that fills just before, at and after each stored block's end refuses the chunk
    // that does not fit, whole.
    const std::vector<std::vector<int>> few_feeds = {{static_cast<int>(w.out.size())}, {1400}, {5}};
    for (size_t end : ends) {
        for (int capacity : {static_cast<int>(end) - 1, static_cast<int>(end), static_cast<int>(end) + 1}) {
            for (const auto& sizes : few_feeds) {
                SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", pieces of " << sizes[0]);
                both_sinks_t r = FeedBothSinks(w.out, sizes, capacity);
                EXPECT_EQ(r.result, capacity >= total ? INFLATE_DONE : INFLATE_REFUSED);
                EXPECT_LE(r.data.size(), static_cast<size_t>(capacity));
                EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), expect.begin()));
            }
        }
    }

    // Cut inside and around each stored header, and inside the bytes after it, as final input.
    for (size_t header : headers) {
        for (size_t cut = header ? header - 1 : 0; cut <= header + 7; ++cut) {
            bytes_t short_stream(w.out.begin(), w.out.begin() + static_cast<std::ptrdiff_t>(cut));
            const std::vector<std::vector<int>> cut_feeds = {{static_cast<int>(cut) + 1}, {1400}, {3}};
            for (const auto& sizes : cut_feeds) {
                SCOPED_TRACE(testing::Message() << "cut at " << cut << ", pieces of " << sizes[0]);
                both_sinks_t r = FeedBothSinks(short_stream, sizes, total);
                EXPECT_EQ(r.result, INFLATE_CUT_SHORT);
                EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), expect.begin()));
            }
        }
    }

    // A length that does not match its complement, in the fourth block's header.
    bytes_t bad = w.out;
    bad[headers[3] + 3] ^= 1;
    for (const auto& sizes : few_feeds) {
        SCOPED_TRACE(testing::Message() << "bad length, pieces of " << sizes[0]);
        both_sinks_t r = FeedBothSinks(bad, sizes, total);
        EXPECT_EQ(r.result, INFLATE_BAD_STORED);
        EXPECT_TRUE(r.data == bytes_t(expect.begin(), expect.begin() + static_cast<std::ptrdiff_t>(ends[2])));
    }
}

// Past the first megabyte the buffer sink's copies go around the caches and the window takes
// stored bytes from the input: stored blocks longer and shorter than the window, then matches
// that reach back into them and across them into earlier Huffman output, fed whole and in
// pieces through either sink; a buffer that fills inside a long stored block refuses as the
// collecting sink does.
TEST(Inflate, StoredBlocksPastTheFirstMegabyteStayReachableByLaterMatches)
{
    bit_writer_t w;
    bytes_t expect;
    auto stored = [&](size_t size, unsigned seed) {
        bytes_t bytes = Sample(2, size, seed);
        WriteStored(&w, bytes, false);
        expect.insert(expect.end(), bytes.begin(), bytes.end());
    };
    auto matches = [&](std::initializer_list<int> distances, bool final_block) {
        w.Put(final_block ? 1 : 0, 1);
        w.Put(1, 2);
        for (int distance : distances) {
            WriteFixedMatch(&w, distance);
            for (int i = 0; i < 258; ++i)
                expect.push_back(expect[expect.size() - static_cast<size_t>(distance)]);
        }
        w.FixedLit(256);
    };
    for (unsigned block = 0; block < 16; ++block)
        stored(65535, 30 + block);   // output passes 1 MB inside the last of these
    stored(40000, 50);
    stored(3, 51);
    matches({INFLATE_WINDOW, 40003 + 258 - INFLATE_WINDOW, 1, 300}, false);
    stored(5000, 52);
    matches({INFLATE_WINDOW, 5000 + 258 * 4 + 1, 5001}, false);
    stored(INFLATE_WINDOW + 5, 53);
    matches({INFLATE_WINDOW, 259, 7}, true);

    const std::vector<std::vector<int>> feeds = {
        {static_cast<int>(w.out.size())}, {1400}, {65536}, {4099, 7}, {1100000, 30000}};
    for (const auto& sizes : feeds) {
        SCOPED_TRACE(testing::Message() << "first piece " << sizes[0]);
        auto st = FreshState();
        sink_t sink;
        ASSERT_EQ(Feed(st.get(), w.out, sizes, &sink), INFLATE_DONE);
        EXPECT_TRUE(sink.data == expect);
        int result = 0;
        EXPECT_TRUE(FeedToBuffer(w.out, sizes, expect.size(), &result) == expect);
        EXPECT_EQ(result, INFLATE_DONE);
    }

    int past_long_block = 16 * 65535 + 20000;   // inside the 40000-byte block
    for (int capacity : {past_long_block, static_cast<int>(expect.size()) - 100}) {
        for (const auto& sizes : feeds) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", first piece " << sizes[0]);
            auto st = FreshState();
            bytes_t out(static_cast<size_t>(capacity));
            inflate_buffer_t buf{out.data(), capacity, 0};
            int result = FeedTo(st.get(), w.out, sizes, Inflate_ToBuffer, &buf);
            auto collect_st = FreshState();
            sink_t sink;
            sink.limit = capacity;
            EXPECT_EQ(result, INFLATE_REFUSED);
            EXPECT_EQ(Feed(collect_st.get(), w.out, sizes, &sink), INFLATE_REFUSED);
            ASSERT_EQ(static_cast<size_t>(buf.used), sink.data.size());
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + buf.used, expect.begin()));
        }
    }
}

TEST(Inflate, ResetMakesAUsedStateFresh)
{
    bytes_t data = Sample(0, 3000, 5);
    bytes_t packed = Deflate(data, 9, Z_DEFAULT_STRATEGY);
    auto st = FreshState();
    sink_t first;
    ASSERT_EQ(RunWhole({0x07}, &first), INFLATE_BAD_BLOCK);
    ASSERT_EQ(Inflate_Run(st.get(), packed.data(), 10, nullptr, false, Collect, &first), INFLATE_NEED_MORE);
    Inflate_Reset(st.get());
    sink_t second;
    ASSERT_EQ(Inflate_Run(st.get(), packed.data(), static_cast<int>(packed.size()), nullptr, true, Collect, &second),
              INFLATE_DONE);
    EXPECT_EQ(second.data, data);
}

TEST(Inflate, ResultTexts)
{
    const struct { int code; const char* text; } cases[] = {
        {0, "needs more data"},
        {1, "end of stream"},
        {-1, "data cut short"},
        {-2, "bad block type"},
        {-3, "bad stored block length"},
        {-4, "bad code table"},
        {-5, "bad code"},
        {-6, "distance too far back"},
        {-7, "output refused (too large or write error)"},
        {-8, "unknown error"},
        {2, "unknown error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Inflate_ResultText(c.code), c.text) << c.code;
}

// Literal-heavy streams: already-compressed data deflated again (dynamic blocks of nearly
// all literals) and codes longer than the first table level.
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
    bytes_t packed = Deflate(plain, 9, Z_DEFAULT_STRATEGY);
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

TEST(Inflate, LiteralHeavyStreamsDecodeWholeAndInEveryPieceSize)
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
            ASSERT_EQ(Feed(st.get(), packed, {piece}, &sink), INFLATE_DONE);
            ASSERT_EQ(sink.data.size(), c.plain.size());
            ASSERT_TRUE(sink.data == c.plain);
        }
    }
}

TEST(Inflate, RefusalAtTheWindowWrapInsideLiteralsEndsTheRun)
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

// A fixed block after a prefix of literals, with the output it decodes to kept beside it.
struct fixed_block_t {
    bit_writer_t w;
    bytes_t expect;
    explicit fixed_block_t(unsigned seed) : expect(Sample(2, 40000, seed))
    {
        w.Put(1, 1);
        w.Put(1, 2);
        for (unsigned char c : expect)
            w.FixedLit(c);
    }
    void Literal(unsigned char c)
    {
        w.FixedLit(c);
        expect.push_back(c);
    }
    void Match(int length, int distance)
    {
        WriteFixedMatchOf(&w, length, distance);
        for (int i = 0; i < length; ++i)
            expect.push_back(expect[expect.size() - static_cast<size_t>(distance)]);
    }
    int WindowPos() const { return static_cast<int>(expect.size() % INFLATE_WINDOW); }
    void End() { w.FixedLit(256); }
};

// Whole, in 1400-byte and in 13-byte pieces, through either sink.
void ExpectDecodesInPieces(const fixed_block_t& block)
{
    for (int piece : {static_cast<int>(block.w.out.size()), 1400, 13}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        auto st = FreshState();
        sink_t sink;
        ASSERT_EQ(Feed(st.get(), block.w.out, {piece}, &sink), INFLATE_DONE);
        EXPECT_TRUE(sink.data == block.expect);
        int result = 0;
        EXPECT_TRUE(FeedToBuffer(block.w.out, {piece}, block.expect.size(), &result) == block.expect);
        EXPECT_EQ(result, INFLATE_DONE);
    }
}

// Once the window has gone round, the bytes just past a match's end still hold the output of
// a window ago, which a match reaching nearly 32 KB back reads: a short match must not write
// past its end. Every short length at near distances, each followed by far matches, fed
// whole and in pieces through either sink.
TEST(Inflate, FarMatchesRightAfterAShortMatchReadTheOutputOfAWindowAgo)
{
    fixed_block_t block(60);
    for (int length = 3; length <= 40; ++length) {
        for (int near : {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 300}) {
            block.Match(length, near);
            block.Match(3, INFLATE_WINDOW - 1 - length % 7);
            block.Literal(static_cast<unsigned char>(length));
            block.Match(4, INFLATE_WINDOW - 2 - length % 5);
        }
    }
    block.End();
    ExpectDecodesInPieces(block);
}

// Once the window has gone round, a match reaching back past the window's start reads from
// its end: sources that end before the window's end, right at it and a few bytes past it
// (which continue at its start), the farthest distances, and near distances at the first
// positions of a window; fed whole and in pieces through either sink.
TEST(Inflate, MatchesReachingPastTheWindowStartReadItsEnd)
{
    fixed_block_t block(61);
    // The source ends `past` bytes beyond the window's end.
    for (int length : {3, 4, 7, 8, 9, 15, 16, 17, 31, 258})
        for (int past = -9; past <= 9; ++past)
            if (length > past)
                block.Match(length, block.WindowPos() + length - past);
    for (int length : {3, 8, 9, 100, 258})
        for (int distance = INFLATE_WINDOW - 9; distance <= INFLATE_WINDOW; ++distance)
            block.Match(length, distance);
    // Near distances in the first bytes of a window, whose source is at the end of the last.
    while (block.WindowPos() != 0)
        block.Literal(static_cast<unsigned char>(block.expect.size() % 251));
    for (int past : {0, 0, 1, 0, 2, 0, -1, -4, 0})
        block.Match(3, block.WindowPos() + 3 - past);
    block.End();
    ExpectDecodesInPieces(block);
}

// Canonical codes for the given code lengths.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths)
{
    int count[16] = {}, next[16] = {};
    for (int l : lengths)
        ++count[l];
    count[0] = 0;
    for (int code = 0, len = 1; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s])
            codes[s] = static_cast<uint32_t>(next[lengths[s]]++);
    return codes;
}

// The longest item, a 15-bit length code with 5 extra bits and a 15-bit distance code with
// 13, right after two 15-bit literals: after the literals the bits read at once no longer
// hold it, so it must not be decoded from what is left of them. Fed whole and in pieces
// through either sink.
TEST(Inflate, LongestMatchRightAfterTwoLongestLiteralsHasAllItsBits)
{
    // Literals 'a'..'m' with codes of 1..13 bits; 'X', 'Y', the end and length 284 with 15.
    std::vector<int> lit(286, 0), dist(30, 0);
    for (int i = 0; i < 13; ++i)
        lit[static_cast<size_t>('a' + i)] = i + 1;
    for (int s : {int{'X'}, int{'Y'}, 256, 284})
        lit[static_cast<size_t>(s)] = 15;
    // Distances 1..13 bits, and codes 13, 14, 28 and 29 with 15.
    for (int i = 0; i < 13; ++i)
        dist[static_cast<size_t>(i)] = i + 1;
    for (int s : {13, 14, 28, 29})
        dist[static_cast<size_t>(s)] = 15;
    dynamic_t d;
    d.hlit = 286;
    d.hdist = 30;
    for (int s = 0; s < 16; ++s)
        d.cl_lengths[static_cast<size_t>(s)] = 4;
    for (int l : lit)
        d.cl_symbols.push_back({l, 0});
    for (int l : dist)
        d.cl_symbols.push_back({l, 0});
    bit_writer_t w;
    WriteDynamic(&w, d);
    std::vector<uint32_t> lit_codes = CanonicalCodes(lit), dist_codes = CanonicalCodes(dist);
    bytes_t expect;
    auto literal = [&](int c) {
        w.Code(lit_codes[static_cast<size_t>(c)], lit[static_cast<size_t>(c)]);
        expect.push_back(static_cast<unsigned char>(c));
    };
    // Length 227 + extra (code 284), distance 24577 + extra (code 29).
    auto match = [&](int length_extra, int distance_extra) {
        w.Code(lit_codes[284], 15);
        w.Put(static_cast<uint32_t>(length_extra), 5);
        w.Code(dist_codes[29], 15);
        w.Put(static_cast<uint32_t>(distance_extra), 13);
        int distance = 24577 + distance_extra;
        for (int i = 0; i < 227 + length_extra; ++i)
            expect.push_back(expect[expect.size() - static_cast<size_t>(distance)]);
    };
    std::mt19937 rng(62);
    while (expect.size() < 33000)
        literal('a' + static_cast<int>(rng() % 13));
    for (int i = 0; i < 60; ++i) {
        match(static_cast<int>(rng() % 31), static_cast<int>(rng() % 8192));
        literal('X');
        literal('Y');
        match(static_cast<int>(rng() % 31), static_cast<int>(rng() % 8192));
        for (int n = i % 4; n > 0; --n)   // then runs of 0-3 short literals before the pair
            literal('a' + static_cast<int>(rng() % 13));
    }
    w.Code(lit_codes[256], 15);

    for (int piece : {static_cast<int>(w.out.size()), 1400, 13}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        auto st = FreshState();
        sink_t sink;
        ASSERT_EQ(Feed(st.get(), w.out, {piece}, &sink), INFLATE_DONE);
        EXPECT_TRUE(sink.data == expect);
        int result = 0;
        EXPECT_TRUE(FeedToBuffer(w.out, {piece}, expect.size(), &result) == expect);
        EXPECT_EQ(result, INFLATE_DONE);
    }
}

}  // namespace
