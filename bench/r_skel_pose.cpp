// Posing a frame's worth of skeletal models: 256 entities of a 64-joint skeleton, each posed
// from its animation request (one sample, and two samples blended in local space), against
// posing the same number of MD2 entities from two packed frames of a 512-vertex model on the
// CPU. Prints the time a frame and the ratio to the MD2 poses.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "renderer/models/r_skel.h"

namespace {

// A synthetic skeleton and two synthetic MD2 frames are posed for 256 entities in each benchmark
// iteration. Each timed benchmark takes its own clock around the loop and stores the seconds per
// iteration in bench_frame_seconds. BM_Report measures nothing: it reads that map and prints the
// ratios, so it has to run after the others.
constexpr int kEntities = 256;
constexpr int kJoints = 64;
constexpr int kKeys = 21;          // 2 s of clip at 10 keys a second
constexpr int kFrames = 20;
constexpr int kMd2Vertices = 512;

// The model, clip and channels point into this object's own arrays and vectors. A copied or moved
// object would still point at the old one, and resizing the vectors after the constructor would
// leave the channels dangling.
struct bench_skeleton_t {
    int32_t parents[kJoints], order[kJoints];
    float fixed[kJoints][16], inverse_bind[kJoints][16];
    skel_trs_t rest[kJoints];
    float times[kKeys];
    std::vector<float> rotations, translations;
    // Each joint has three slots: translation at 3 * j, rotation at 3 * j + 1, and a third that
    // stays zeroed, without keys.
    skelchannel_t channels[3 * kJoints] = {};
    skelclip_t clip{};
    skelrange_t range{0, kFrames, 0, 0, 1.9f};
    int32_t frame_range[kFrames];
    float frame_time[kFrames];
    skelmodel_t model{};

    bench_skeleton_t()
    {
        // Key 20 falls at 2.0 s, the clip's duration, so the 20 intervals need 21 keys.
        for (int k = 0; k < kKeys; k++) times[k] = 0.1f * k;
        rotations.resize(static_cast<size_t>(kJoints) * kKeys * 4);
        translations.resize(static_cast<size_t>(kJoints) * kKeys * 3);
        for (int j = 0; j < kJoints; j++) {
            // The joints form a binary tree: 1 and 2 hang from 0, and 63 from 31. A parent's index
            // is lower than its child's, so the plain order below visits parents first.
            parents[j] = j ? (j - 1) / 2 : -1;
            order[j] = j;
            // Elements 0, 5, 10 and 15 are the diagonal, which makes both matrices the identity.
            for (int e = 0; e < 16; e++) fixed[j][e] = inverse_bind[j][e] = e % 5 == 0 ? 1.0f : 0.0f;
            rest[j] = {{0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1}};
            for (int k = 0; k < kKeys; k++) {
                const float angle = 0.05f * std::sin(0.3f * k + j), h = 0.5f * angle;
                // The axis (0.6, 0, 0.8) has length 1, so sin and cos of the half angle give a
                // unit quaternion, stored with w last.
                float* q = &rotations[(static_cast<size_t>(j) * kKeys + k) * 4];
                q[0] = std::sin(h) * 0.6f;
                q[1] = 0;
                q[2] = std::sin(h) * 0.8f;
                q[3] = std::cos(h);
                float* t = &translations[(static_cast<size_t>(j) * kKeys + k) * 3];
                t[0] = 0.01f * k;
                t[1] = 1;
                t[2] = 0;
            }
            channels[3 * j] = {kKeys, SKEL_INTERP_LINEAR, times, &translations[static_cast<size_t>(j) * kKeys * 3]};
            channels[3 * j + 1] = {kKeys, SKEL_INTERP_LINEAR, times, &rotations[static_cast<size_t>(j) * kKeys * 4]};
        }
        std::snprintf(clip.name, sizeof clip.name, "walk");
        clip.duration = 2;
        clip.channels = channels;
        // Frame f maps to range 0 at 0.1 * f seconds; the last, frame 19, gives the 1.9 that ends
        // the range.
        for (int f = 0; f < kFrames; f++) {
            frame_range[f] = 0;
            frame_time[f] = 0.1f * f;
        }
        model = {kJoints, parents, order, fixed, rest, inverse_bind, 1, &clip, 1, &range, kFrames, frame_range, frame_time, 0, nullptr, 0, nullptr, nullptr};
    }
};

// Seconds per iteration by kind. The library may call a benchmark several times while it settles
// the iteration count; each call overwrites the entry, so the last one stands.
std::map<std::string, double> bench_frame_seconds;

void SkeletalFrame(benchmark::State& state, int samples)
{
    // Built once and shared by both skeletal benchmarks, outside the timed section.
    static bench_skeleton_t skeleton;
    char message[160];
    if (!Skel_CheckModel(&skeleton.model, message, sizeof message)) state.SkipWithError(message);
    anim_request_t request{};
    request.sample_count = samples;
    float sink = 0;
    int frame = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int e = 0; e < kEntities; e++) {
            // The position stays below 19, the last frame, and differs between entities: entity 60
            // in iteration 0 gets 22.2 - 19 = 3.2. Adding frame shifts the positions along from
            // one iteration to the next.
            const float position = std::fmod(0.37f * (e + frame), kFrames - 1.0f);
            request.samples[0] = {position, 0, kFrames, 1, 0.7f};
            // The second sample runs 5.5 frames ahead and wraps the same way: 3.2 gives 8.7, and
            // 16 gives 2.5. It is filled in even when sample_count is 1.
            request.samples[1] = {std::fmod(position + 5.5f, kFrames - 1.0f), 0, kFrames, 1, 0.3f};
            Skel_PoseForEntity(&skeleton.model, kFrames, &request);
            // Reading a value of the last joint after each call, and handing the sum to
            // DoNotOptimize, keeps the results in use.
            sink += skel_current_palette[kJoints - 1][3];
        }
        frame++;
    }
    benchmark::DoNotOptimize(sink);
    bench_frame_seconds[samples == 1 ? "skeletal" : "skeletal blend"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
}

void BM_SkeletalPose256(benchmark::State& state) { SkeletalFrame(state, 1); }
void BM_SkeletalBlend256(benchmark::State& state) { SkeletalFrame(state, 2); }

// The MD2 pose: two packed frames decoded, scaled and blended into float positions.
void BM_Md2Frames256(benchmark::State& state)
{
    std::vector<uint8_t> frames(2 * kMd2Vertices * 4);
    // Bytes repeat every 256 and a frame is 2048 bytes long, so both frames hold the same bytes
    // and differ only in scale and translation.
    for (size_t i = 0; i < frames.size(); i++) frames[i] = static_cast<uint8_t>(i * 37 + 11);
    const float scale[2][3] = {{0.1f, 0.1f, 0.2f}, {0.11f, 0.1f, 0.19f}}, translate[2][3] = {{-12, -12, -24}, {-13, -12, -23}};
    std::vector<float> out(kMd2Vertices * 3);
    float sink = 0;
    int frame = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int e = 0; e < kEntities; e++) {
            const float lerp = std::fmod(0.37f * (e + frame), 1.0f);
            const uint8_t* a = frames.data();
            const uint8_t* b = frames.data() + kMd2Vertices * 4;
            for (int v = 0; v < kMd2Vertices; v++)
                for (int k = 0; k < 3; k++)
                    out[3 * v + k] = (1 - lerp) * (a[4 * v + k] * scale[0][k] + translate[0][k]) +
                                     lerp * (b[4 * v + k] * scale[1][k] + translate[1][k]);
            sink += out[3 * (e % kMd2Vertices)];
        }
        frame++;
    }
    benchmark::DoNotOptimize(sink);
    bench_frame_seconds["md2"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
}

void BM_Report(benchmark::State& state)
{
    // The empty loop is there for the library, which expects a benchmark to run through its state.
    for (auto _ : state) {
    }
    // A benchmark left out by a filter has no entry; operator[] then yields 0, and without the MD2
    // time the ratio prints as 0.00.
    const double md2 = bench_frame_seconds["md2"];
    for (const char* kind : {"skeletal", "skeletal blend"}) {
        const double t = bench_frame_seconds[kind];
        std::printf("%s: %d models of %d joints pose in %.3f ms a frame; %d MD2 poses of %d vertices take %.3f ms: %.2fx\n",
                    kind, kEntities, kJoints, t * 1e3, kEntities, kMd2Vertices, md2 * 1e3, md2 > 0 ? t / md2 : 0.0);
    }
}

}  // namespace

BENCHMARK(BM_SkeletalPose256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkeletalBlend256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md2Frames256)->Unit(benchmark::kMillisecond);
// Registered last, since benchmarks run in registration order by default and the report needs
// their times.
BENCHMARK(BM_Report)->Iterations(1);
