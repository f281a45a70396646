// DEFLATE decoding throughput against zlib's raw inflate on the same streams: text, binary,
// already-compressed data (a level-9 stream deflated again, all dynamic Huffman blocks) and
// random words (mostly stored blocks), 64 KB and 16 MB, fed whole and in 1400-byte pieces.
// Closes with the median of interleaved rounds (zlib, ours, ours, zlib) of each stream, with the
// rounds' min and max: ours against zlib, and pieces against whole.
#include "shared/inflate.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/rounds.h"

namespace {

using bytes_t = std::vector<unsigned char>;

constexpr int kPiece = 1400;

bytes_t Deflate(const bytes_t& data, int level = 6);

enum { K_TEXT, K_BINARY, K_COMPRESSED, K_RANDOM, K_KINDS };

bytes_t Sample(int kind, size_t size, unsigned seed = 1234)
{
    if (kind == K_COMPRESSED) {
        // What a pak or download of already packed files holds: binary records packed at
        // level 9, a megabyte at a time.
        bytes_t d;
        while (d.size() < size) {
            bytes_t packed = Deflate(Sample(K_BINARY, size_t{1} << 20, seed++), 9);
            d.insert(d.end(), packed.begin(), packed.end());
        }
        d.resize(size);
        return d;
    }
    std::mt19937 rng(seed);
    bytes_t d;
    d.reserve(size + 64);
    static const char* words[] = {"the ", "map ", "player ", "entity ", "origin ", "\"classname\" ", "\n",
                                  "{ ", "} ", "weapon_", "info_player_start ", "light ", "0 0 0 ", "angle "};
    while (d.size() < size) {
        if (kind == K_TEXT) {
            const char* w = words[rng() % 14];
            d.insert(d.end(), w, w + std::strlen(w));
        } else if (kind == K_BINARY) {
            // Records of small numbers and floats, as in maps and models.
            float f = static_cast<float>(static_cast<int>(rng() % 512) - 256) * 0.5f;
            unsigned char rec[12] = {};
            std::memcpy(rec, &f, 4);
            rec[4] = static_cast<unsigned char>(rng() % 8);
            rec[8] = static_cast<unsigned char>(d.size() / 12);
            d.insert(d.end(), rec, rec + 12);
        } else {
            uint32_t v = static_cast<uint32_t>(rng());
            d.insert(d.end(), reinterpret_cast<unsigned char*>(&v), reinterpret_cast<unsigned char*>(&v) + 4);
        }
    }
    d.resize(size);
    return d;
}

bytes_t Deflate(const bytes_t& data, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    bytes_t out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<unsigned char*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Output memory on a page boundary. Copy speed depends much on where the destination lies
// against the source, so both decoders write into the same one.
struct page_buffer_t {
    bytes_t raw;
    unsigned char* data;
    size_t size;
    explicit page_buffer_t(size_t n) : raw(n + 4096), size(n)
    {
        data = raw.data() + (4096 - reinterpret_cast<uintptr_t>(raw.data()) % 4096) % 4096;
    }
    bool Holds(const bytes_t& expect) const
    {
        return expect.size() == size && std::memcmp(data, expect.data(), size) == 0;
    }
};

struct corpus_t {
    bytes_t plain;
    bytes_t packed;
    std::unique_ptr<page_buffer_t> out;
};

corpus_t& Corpus(int kind, size_t size)
{
    static std::map<std::pair<int, size_t>, corpus_t> cache;
    auto key = std::make_pair(kind, size);
    auto it = cache.find(key);
    if (it == cache.end()) {
        corpus_t c;
        c.plain = Sample(kind, size);
        c.packed = Deflate(c.plain);
        c.out = std::make_unique<page_buffer_t>(c.plain.size());
        it = cache.emplace(key, std::move(c)).first;
    }
    return it->second;
}

// Ours writes through the decoder's own memory sink, as the client's packet reader does.
size_t OursOnce(inflate_state_t* st, const bytes_t& packed, unsigned char* out, size_t out_size, bool pieces)
{
    Inflate_Reset(st);
    inflate_buffer_t o{out, static_cast<int>(out_size), 0};
    if (!pieces) {
        Inflate_Run(st, packed.data(), static_cast<int>(packed.size()), nullptr, true, Inflate_ToBuffer, &o);
        return static_cast<size_t>(o.used);
    }
    size_t at = 0, next = 0;
    for (;;) {
        next = std::min(packed.size(), next + kPiece);
        int used = 0;
        bool last = next == packed.size();
        int r = Inflate_Run(st, packed.data() + at, static_cast<int>(next - at), &used, last, Inflate_ToBuffer, &o);
        at += static_cast<size_t>(used);
        if (last || r != INFLATE_NEED_MORE)
            return static_cast<size_t>(o.used);
    }
}

size_t ZlibOnce(z_stream* z, const bytes_t& packed, unsigned char* out, size_t out_size, bool pieces)
{
    inflateReset(z);
    z->next_out = out;
    z->avail_out = static_cast<uInt>(out_size);
    z->next_in = const_cast<unsigned char*>(packed.data());
    if (!pieces) {
        z->avail_in = static_cast<uInt>(packed.size());
        inflate(z, Z_FINISH);
        return z->total_out;
    }
    size_t at = 0;
    while (at < packed.size()) {
        size_t n = std::min<size_t>(kPiece, packed.size() - at);
        z->next_in = const_cast<unsigned char*>(packed.data() + at);
        z->avail_in = static_cast<uInt>(n);
        if (inflate(z, Z_NO_FLUSH) == Z_STREAM_END)
            break;
        at += n;
    }
    return z->total_out;
}

const char* kKinds[] = {"text", "binary", "compressed", "random"};

std::string Name(int kind, size_t size, bool pieces)
{
    return std::string(kKinds[kind]) + "/" + (size < 1000000 ? "64K" : "16M") + "/" + (pieces ? "pieces" : "whole");
}

// The stream a benchmark's arguments name (kind, size, pieces), and a cleared decoder state.
struct stream_t {
    int kind;
    size_t size;
    bool pieces;
    corpus_t& c;
    std::unique_ptr<inflate_state_t> st;
    explicit stream_t(const benchmark::State& state)
        : kind(static_cast<int>(state.range(0))), size(static_cast<size_t>(state.range(1))), pieces(state.range(2) != 0),
          c(Corpus(kind, size)), st(std::make_unique<inflate_state_t>())
    {
        std::memset(st.get(), 0, sizeof *st);
    }
};

void BM_Ours(benchmark::State& state)
{
    stream_t stream(state);
    auto& [kind, size, pieces, c, st] = stream;
    page_buffer_t& out = *c.out;
    if (OursOnce(st.get(), c.packed, out.data, out.size, pieces) != c.plain.size() || !out.Holds(c.plain))
        state.SkipWithError("decoded output differs");
    for (auto _ : state)
        benchmark::DoNotOptimize(OursOnce(st.get(), c.packed, out.data, out.size, pieces));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.plain.size()));
}

void BM_Zlib(benchmark::State& state)
{
    stream_t stream(state);
    auto& [kind, size, pieces, c, st] = stream;
    z_stream z{};
    inflateInit2(&z, -15);
    page_buffer_t& out = *c.out;
    // The same untimed first run and check as ours, so that both start with warm buffers.
    if (ZlibOnce(&z, c.packed, out.data, out.size, pieces) != c.plain.size() || !out.Holds(c.plain))
        state.SkipWithError("decoded output differs");
    for (auto _ : state)
        benchmark::DoNotOptimize(ZlibOnce(&z, c.packed, out.data, out.size, pieces));
    inflateEnd(&z);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.plain.size()));
}

struct rounds_result_t {
    benchrounds::spread_t vs_zlib;     // zlib's time over ours: above 1 is faster than zlib
    benchrounds::spread_t vs_whole;    // ours in pieces over ours whole (pieces streams only)
};

std::map<std::string, rounds_result_t>& Rounds()
{
    static std::map<std::string, rounds_result_t> r;
    return r;
}

// Interleaved rounds of one stream: each arm of a round decodes it enough times to take a few
// milliseconds, so that a round is not one timer tick.
void BM_Rounds(benchmark::State& state)
{
    stream_t stream(state);
    auto& [kind, size, pieces, c, st] = stream;
    z_stream z{};
    inflateInit2(&z, -15);
    page_buffer_t& out = *c.out;
    int repeat = size < 1000000 ? 40 : 1;
    int rounds = size < 1000000 ? 41 : 15;
    auto ours = [&](bool in_pieces) {
        return [&, in_pieces] {
            for (int i = 0; i < repeat; ++i)
                benchmark::DoNotOptimize(OursOnce(st.get(), c.packed, out.data, out.size, in_pieces));
        };
    };
    auto zlib = [&] {
        for (int i = 0; i < repeat; ++i)
            benchmark::DoNotOptimize(ZlibOnce(&z, c.packed, out.data, out.size, pieces));
    };
    if (OursOnce(st.get(), c.packed, out.data, out.size, pieces) != c.plain.size() || !out.Holds(c.plain))
        state.SkipWithError("decoded output differs");
    rounds_result_t result;
    for (auto _ : state) {
        result.vs_zlib = benchrounds::Interleaved(rounds, zlib, ours(pieces));
        if (pieces)
            result.vs_whole = benchrounds::Interleaved(rounds, ours(true), ours(false));
    }
    inflateEnd(&z);
    Rounds()[Name(kind, size, pieces)] = result;
    state.counters["x_zlib_median"] = result.vs_zlib.median;
}

void Args(benchmark::internal::Benchmark* b)
{
    for (int kind = 0; kind < K_KINDS; ++kind)
        for (int64_t size : {int64_t{64} << 10, int64_t{16} << 20})
            for (int pieces = 0; pieces < 2; ++pieces)
                b->Args({kind, size, pieces});
}

BENCHMARK(BM_Ours)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Zlib)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rounds)->Apply(Args)->Iterations(1)->Unit(benchmark::kMillisecond);

// Prints the medians once every benchmark has run.
struct summary_t {
    summary_t() { Rounds(); }   // built first, so the table outlives this printer
    ~summary_t()
    {
        auto& r = Rounds();
        if (r.empty())
            return;
        std::printf("\nmedian of interleaved rounds (min-max): ours against zlib (throughput, goal >= 1.0x), "
                    "and in pieces against whole (time)\n");
        for (auto& [name, result] : r) {
            std::printf("  %-24s %5.2fx (%.2f-%.2f)", name.c_str(), result.vs_zlib.median, result.vs_zlib.min,
                        result.vs_zlib.max);
            if (result.vs_whole.rounds)
                std::printf("   pieces/whole %5.2fx (%.2f-%.2f)", result.vs_whole.median, result.vs_whole.min,
                            result.vs_whole.max);
            std::printf("\n");
        }
    }
} summary;

}  // namespace
