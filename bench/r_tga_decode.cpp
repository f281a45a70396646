// TGA decoding against stb_image's TGA decoder on the same files: 24 and 32 bits, plain and
// run-length encoded, a noisy and a flat picture. Prints time ratios (ours / stb) at the end.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "renderer/image/r_pic.h"
#include "tools/lib/pic_writer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

// Five TGA files are encoded in memory from generated pictures and decoded by both decoders, with
// the table index as the benchmark argument. File builds each picture once, and the benchmarks
// fetch it before starting their clocks. Mean seconds per decode go into the map behind Seconds,
// under "ours/" or "stb/" plus the case name. The static summary object prints the ratios from
// that map when the program exits.
struct file_case_t {
    const char* name;
    int bits;
    tga_kind_t kind;
    bool flat;
};
// The benchmarks pick entries by index, so the DenseRange bounds at the registrations must follow
// this table's length.
constexpr file_case_t kFiles[] = {
    {"24/plain/noise", 24, tga_kind_t::Plain, false}, {"32/plain/noise", 32, tga_kind_t::Plain, false},
    {"24/rle/noise", 24, tga_kind_t::RunLength, false}, {"32/rle/noise", 32, tga_kind_t::RunLength, false},
    {"32/rle/flat", 32, tga_kind_t::RunLength, true},
};
constexpr int kSide = 512;

// Returns a reference into the cache. It stays valid while other files are added, because std::map
// does not move its elements.
const std::vector<uint8_t>& File(int i)
{
    static std::map<int, std::vector<uint8_t>> files;
    auto it = files.find(i);
    if (it != files.end())
        return it->second;
    // Seeded afresh for each file, so all noise cases encode the same texels and differ only in
    // format.
    std::mt19937 rng(77);
    tool_rgba_t pic{kSide, kSide, std::vector<uint8_t>(static_cast<size_t>(kSide) * kSide * 4)};
    for (size_t t = 0; t < pic.rgba.size(); t += 4) {
        // The column decides the flat colour: column 20 is in band 1 and gets 13, 14, 15, 16.
        // Values wrap past 255, but neighbouring bands still differ by 13.
        size_t x = (t / 4) % kSide;
        for (int k = 0; k < 4; k++)
            // Flat: bands of 16 equal texels, as painted textures have; noise: every texel differs.
            pic.rgba[t + static_cast<size_t>(k)] = kFiles[i].flat ? static_cast<uint8_t>((x / 16) * 13 + k) : static_cast<uint8_t>(rng());
    }
    return files[i] = Tool_EncodeTga(pic, kFiles[i].bits, kFiles[i].kind);
}

std::map<std::string, double>& Seconds()
{
    static std::map<std::string, double> s;
    return s;
}

void BM_Ours(benchmark::State& state)
{
    const std::vector<uint8_t>& f = File(static_cast<int>(state.range(0)));
    pic_rgba_t out;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (Pic_DecodeTga(f.data(), f.size(), &out, nullptr) != pic_status_t::Ok)
            state.SkipWithError("does not decode");
        benchmark::DoNotOptimize(out.rgba.data());
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Written at the end of each run, so the library's last run of a case replaces its earlier
    // trial runs.
    Seconds()[std::string("ours/") + kFiles[state.range(0)].name] = took.count() / static_cast<double>(state.iterations());
    state.SetLabel(kFiles[state.range(0)].name);
}

void BM_Stb(benchmark::State& state)
{
    const std::vector<uint8_t>& f = File(static_cast<int>(state.range(0)));
    // Both decoders give the same texels (stb flips the bottom-up rows as we do).
    {
        pic_rgba_t ours;
        Pic_DecodeTga(f.data(), f.size(), &ours, nullptr);
        int w, h, c;
        // Asking for 4 channels makes stb expand 24-bit files to RGBA, the layout the comparison
        // with our texels needs.
        stbi_uc* px = stbi_load_from_memory(f.data(), static_cast<int>(f.size()), &w, &h, &c, 4);
        // The null test comes first because w and h are not to be relied on when decoding fails.
        if (!px || std::vector<uint8_t>(px, px + static_cast<size_t>(w) * h * 4) != ours.rgba)
            state.SkipWithError("stb and ours differ");
        stbi_image_free(px);
    }
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int w, h, c;
        stbi_uc* px = stbi_load_from_memory(f.data(), static_cast<int>(f.size()), &w, &h, &c, 4);
        benchmark::DoNotOptimize(px);
        // Each load allocates a new picture, so it is freed inside the loop and the measured time
        // includes both.
        stbi_image_free(px);
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    Seconds()[std::string("stb/") + kFiles[state.range(0)].name] = took.count() / static_cast<double>(state.iterations());
    state.SetLabel(kFiles[state.range(0)].name);
}

BENCHMARK(BM_Ours)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stb)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

struct summary_t {
    // Touching the map here finishes its construction before this object's. Statics are destroyed
    // in reverse order, so the map still exists when the destructor below reads it.
    summary_t() { Seconds(); }
    ~summary_t()
    {
        auto& s = Seconds();
        // Nothing was timed, for example when the benchmarks were only listed, so no table is
        // printed.
        if (s.empty())
            return;
        std::printf("\n%-18s %12s\n", "512x512 file", "ours/stb");
        for (const file_case_t& f : kFiles) {
            // A case that only one benchmark ran reads 0 for the other; the test on stb then
            // avoids a division by zero.
            double ours = s[std::string("ours/") + f.name], stb = s[std::string("stb/") + f.name];
            std::printf("%-18s %11.2fx\n", f.name, stb > 0 ? ours / stb : 0.0);
        }
    }
} summary;

}  // namespace
