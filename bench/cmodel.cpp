// Collision queries on a generated map of about 10000 brushes: box traces and point contents
// per second, against clipping every brush of the map (x_brute is how many times faster the
// tree is); map load time against reading the file's bytes (x_read) and against reading them
// and running OpenSSL's MD4 over them (x_read_md4); md4_share is the part of the load spent
// on the map checksum.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/cmodel.h"
#include "common/common.h"
#include "common/md4.h"
#include "tools/lib/bsp_writer.h"

// The low-level MD4() is deprecated in OpenSSL 3 but still built, and needs no provider.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md4.h>

namespace {

constexpr int kBrushes = 10000;
constexpr int kTraces = 4096;

struct fixture_t {
    bsp_scene_t scene;
    std::vector<uint8_t> bytes;
    std::vector<std::array<float, 6>> moves;   // start, end
    float span = 0;
};

fixture_t& Fixture()
{
    static fixture_t f = [] {
        fixture_t f;
        f.scene = Tool_GridScene(kBrushes);
        f.bytes = Tool_BuildBsp(f.scene);
        for (const auto& b : f.scene.brushes) f.span = std::max(f.span, b.maxs[0]);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> xy(-f.span, f.span), z(4, 500), d(-256, 256);
        for (int i = 0; i < kTraces; i++) {
            float x = xy(rng), y = xy(rng), h = z(rng);
            f.moves.push_back({x, y, h, x + d(rng), y + d(rng), z(rng)});
        }
        return f;
    }();
    Cvar_SetString("dv_extlimits_world", "1");
    return f;
}

void LoadFixture()
{
    fixture_t& f = Fixture();
    if (std::string(CM_MapName()) != "maps/bench.bsp")
        CM_LoadMapFromMemory("maps/bench.bsp", f.bytes.data(), f.bytes.size(), nullptr);
}

// Reference: the same clip formulas applied to every brush of the map, no tree.
float BruteForce(const fixture_t& f, const float* start, const float* end, const vec3_t mins, const vec3_t maxs)
{
    constexpr float eps = 0.03125f;
    float best = 1;
    for (const auto& b : f.scene.brushes) {
        float enter = -1, leave = 1;
        bool start_out = false, miss = false;
        for (int axis = 0; axis < 3 && !miss; axis++) {
            for (int sign = 0; sign < 2; sign++) {
                float normal = sign ? -1.0f : 1.0f;
                float dist = (sign ? -b.mins[axis] : b.maxs[axis]) - (normal < 0 ? maxs[axis] : mins[axis]) * normal;
                float d1 = start[axis] * normal - dist, d2 = end[axis] * normal - dist;
                if (d1 > 0) start_out = true;
                if (d1 > 0 && d2 >= d1) {
                    miss = true;
                    break;
                }
                if (d1 <= 0 && d2 <= 0) continue;
                if (d1 > d2)
                    enter = std::max(enter, (d1 - eps) / (d1 - d2));
                else
                    leave = std::min(leave, (d1 + eps) / (d1 - d2));
            }
        }
        if (!miss && start_out && enter < leave && enter > -1) best = std::min(best, std::max(enter, 0.0f));
    }
    return best;
}

const vec3_t kMins = {-16, -16, -24}, kMaxs = {16, 16, 32};

void BM_BoxTrace(benchmark::State& state)
{
    LoadFixture();
    fixture_t& f = Fixture();
    size_t i = 0;
    float sum = 0;
    for (auto _ : state) {
        const auto& m = f.moves[i++ & (kTraces - 1)];
        trace_result_t t = CM_TraceBox(&m[0], &m[3], kMins, kMaxs, 0, CONTENTS_SOLID);
        sum += t.fraction;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());

    // The reference on a sample of the same traces against the tree on that sample, in
    // interleaved rounds; the ratio is the median of the rounds', so that a burst of load on
    // a shared machine moves it little.
    constexpr int kSample = 256, kRounds = 7;
    using clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    for (int r = 0; r < kRounds; r++) {
        auto t0 = clock::now();
        for (int k = 0; k < kSample; k++) sum += BruteForce(f, &f.moves[k][0], &f.moves[k][3], kMins, kMaxs);
        auto t1 = clock::now();
        double brute_per_trace = std::chrono::duration<double>(t1 - t0).count() / kSample;
        t0 = clock::now();
        for (int rep = 0; rep < 16; rep++)
            for (int k = 0; k < kSample; k++)
                sum += CM_TraceBox(&f.moves[k][0], &f.moves[k][3], kMins, kMaxs, 0, CONTENTS_SOLID).fraction;
        t1 = clock::now();
        double tree_per_trace = std::chrono::duration<double>(t1 - t0).count() / (16 * kSample);
        ratios.push_back(brute_per_trace / tree_per_trace);
    }
    benchmark::DoNotOptimize(sum);
    std::sort(ratios.begin(), ratios.end());
    state.counters["x_brute"] = ratios[kRounds / 2];
    state.counters["brushes"] = static_cast<double>(f.scene.brushes.size());
}
BENCHMARK(BM_BoxTrace);

// Movement-sized moves: at most 16 units on each axis.
void BM_ShortBoxTrace(benchmark::State& state)
{
    LoadFixture();
    fixture_t& f = Fixture();
    size_t i = 0;
    float sum = 0;
    for (auto _ : state) {
        const auto& m = f.moves[i++ & (kTraces - 1)];
        vec3_t end = {m[0] + (m[3] - m[0]) / 16, m[1] + (m[4] - m[1]) / 16, m[2] + (m[5] - m[2]) / 32};
        sum += CM_TraceBox(&m[0], end, kMins, kMaxs, 0, CONTENTS_SOLID).fraction;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShortBoxTrace);

void BM_PointTrace(benchmark::State& state)
{
    LoadFixture();
    fixture_t& f = Fixture();
    const vec3_t zero = {0, 0, 0};
    size_t i = 0;
    float sum = 0;
    for (auto _ : state) {
        const auto& m = f.moves[i++ & (kTraces - 1)];
        sum += CM_TraceBox(&m[0], &m[3], zero, zero, 0, CONTENTS_SOLID).fraction;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointTrace);

void BM_PointContents(benchmark::State& state)
{
    LoadFixture();
    fixture_t& f = Fixture();
    size_t i = 0;
    int sum = 0;
    for (auto _ : state) sum += CM_ContentsAtPoint(&f.moves[i++ & (kTraces - 1)][0], 0);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointContents);

void BM_PositionTest(benchmark::State& state)
{
    LoadFixture();
    fixture_t& f = Fixture();
    size_t i = 0;
    float sum = 0;
    for (auto _ : state) {
        const auto& m = f.moves[i++ & (kTraces - 1)];
        sum += CM_TraceBox(&m[0], &m[0], kMins, kMaxs, 0, CONTENTS_SOLID).fraction;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PositionTest);

// Load = read the file + parse it; the reference reads the file alone.
void BM_MapLoad(benchmark::State& state)
{
    fixture_t& f = Fixture();
    std::string path = "/tmp/dvx_bench_cmodel.bsp";
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
        std::fclose(out);
    }
    auto read = [&] {
        std::vector<uint8_t> data(f.bytes.size());
        std::FILE* in = std::fopen(path.c_str(), "rb");
        size_t got = in ? std::fread(data.data(), 1, data.size(), in) : 0;
        if (in) std::fclose(in);
        data.resize(got);
        return data;
    };
    for (auto _ : state) {
        std::vector<uint8_t> data = read();
        CM_LoadMapFromMemory("maps/bench_load.bsp", data.data(), data.size(), nullptr);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));

    // Best of interleaved rounds: reading alone, reading and OpenSSL's MD4 (the least a load
    // that checksums the file can cost), the load, and our MD4 alone.
    constexpr int kRounds = 20;
    using clock = std::chrono::steady_clock;
    double best_read = 1e9, best_read_md4 = 1e9, best_load = 1e9, best_md4 = 1e9;
    auto seconds = [](clock::time_point a, clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    size_t total = 0;
    unsigned char digest[MD4_DIGEST_LENGTH];
    for (int r = 0; r < kRounds; r++) {
        auto t0 = clock::now();
        total += read().size();
        auto t1 = clock::now();
        {
            std::vector<uint8_t> data = read();
            MD4(data.data(), data.size(), digest);
            total += digest[0];
        }
        auto t2 = clock::now();
        {
            std::vector<uint8_t> data = read();
            CM_LoadMapFromMemory("maps/bench_load.bsp", data.data(), data.size(), nullptr);
        }
        auto t3 = clock::now();
        total += static_cast<size_t>(MD4_Checksum32(f.bytes.data(), f.bytes.size()));
        auto t4 = clock::now();
        best_read = std::min(best_read, seconds(t0, t1));
        best_read_md4 = std::min(best_read_md4, seconds(t1, t2));
        best_load = std::min(best_load, seconds(t2, t3));
        best_md4 = std::min(best_md4, seconds(t3, t4));
    }
    benchmark::DoNotOptimize(total);
    state.counters["md4_share"] = best_md4 / best_load;
    state.counters["x_read"] = best_load / best_read;
    state.counters["x_read_md4"] = best_load / best_read_md4;
    state.counters["file_bytes"] = static_cast<double>(f.bytes.size());
    std::remove(path.c_str());
}
BENCHMARK(BM_MapLoad)->Unit(benchmark::kMillisecond);

}  // namespace
