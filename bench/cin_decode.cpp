// Decoding one movie frame against the time a frame is on screen (1/14 s): a 320 x 240 frame
// of soft gradients with noise, coded by the movie writer. Prints the share of the frame time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "shared/cin_codec.h"
#include "tools/lib/cin_writer.h"

namespace {
struct fixture_t {
    std::unique_ptr<cin_huffman_t> tables = std::make_unique<cin_huffman_t>();
    std::vector<uint8_t> coded;
    std::vector<uint8_t> out;
};

fixture_t& Fixture()
{
    static fixture_t f = [] {
        fixture_t made;
        tool_cin_t movie;
        movie.width = 320;
        movie.height = 240;
        std::mt19937 rng(5);
        std::vector<uint8_t> pixels(320 * 240);
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++) pixels[static_cast<size_t>(y * 320 + x)] = static_cast<uint8_t>((x + y) / 3 + rng() % 6);
        movie.frames.push_back(pixels);
        std::vector<uint8_t> file = Tool_EncodeCin(movie);
        CIN_BuildHuffmanTables(file.data() + CIN_HEADER_BYTES, *made.tables);
        made.coded = Tool_CinEncodeFrame(*made.tables, pixels);
        made.out.resize(pixels.size());
        return made;
    }();
    return f;
}

void BM_DecodeFrame(benchmark::State& state)
{
    fixture_t& f = Fixture();
    for (auto _ : state) {
        cin_decode_result_t r = CIN_HuffmanDecode(*f.tables, f.coded.data(), static_cast<int>(f.coded.size()),
                                                  f.out.data(), static_cast<int>(f.out.size()));
        benchmark::DoNotOptimize(r);
    }
    // Seconds a decode takes times frames a second: the share of a frame's time on screen.
    state.counters["share_of_frame_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / CIN_FRAMES_PER_SECOND,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecodeFrame)->Unit(benchmark::kMicrosecond);
}  // namespace
