// Effects and particles at 640x480 (Xvfb with llvmpipe, run by scripts/bench.sh):
// - a lit room with 32768 particles in view against the same frame without any (x_empty,
//   best of interleaved rounds);
// - an oriented spawn into a crowded kind (400 live blood marks, all walked by the crowding
//   rule) against a plain spawn of a kind without effects (x_plain).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/support/ref_bench_host.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/effects/r_effects.h"
#include "renderer/r_local.h"
#include "tools/lib/bsp_writer.h"

namespace {

// Two benchmarks share one renderer and one clock. Start brings the renderer up with a small lit
// map the first time it is called and hands later callers the same result. The particle benchmark
// times whole frames through FrameSeconds, with and without particles; the spawn benchmark times
// R_SpawnEffect alone through SpawnSeconds and draws nothing. Both keep the best time of their
// rounds and report the ratio. The limits in the printed lines are text: neither benchmark
// compares its ratio with them.
ref_export_t re;
lightstyle_t styles[256];
float clock_time = 1;

// The flag is set before any work, so a failed start leaves ok false and is not tried again. The
// map file must be in place before registration asks for it, and re can be called only after
// StartRenderer has filled it.
bool Start()
{
    static bool started, ok;
    if (started) return ok;
    started = true;
    benchhost::AddSampleWorld();
    bsp_scene_t lit;
    Tool_AddRoom(lit, {-512, -512, 0}, {512, 512, 256});
    lit.lights = {{{96, 96, 96}, 0}};
    benchhost::files["maps/lit.bsp"] = Tool_BuildBsp(lit);
    for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
    benchhost::CvarSet("r_sfx_gametime", "1");
    ok = benchhost::StartRenderer(GetRefAPIEx, re);
    if (ok) {
        re.R_MapRegistrationStart("lit");
        re.R_MapRegistrationEnd();
    }
    return ok;
}

double FrameSeconds(const std::vector<particle_t>& particles)
{
    refdef_t view{};
    view.width = benchhost::WIDTH;
    view.height = benchhost::HEIGHT;
    view.fov_x = 90;
    // This matches fov_x at 640x480: 2 * atan(480 / 640) is 73.74 degrees.
    view.fov_y = 73.74f;
    view.vieworg[0] = -400;
    view.vieworg[2] = 128;
    clock_time += 0.01f;
    view.time = clock_time;
    view.lightstyles = styles;
    // The view only borrows the vector's storage, so particles must outlive the calls below.
    view.particles = particles.data();
    view.num_particles = static_cast<int>(particles.size());
    const auto t0 = std::chrono::steady_clock::now();
    re.R_BeginFrame(0);
    re.R_RenderRefdef(&view);
    // GL may queue commands, so without this wait the time could cover little more than their
    // submission.
    gl.glFinish();
    re.GLimp_EndFrame();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ParticlesAgainstEmptyFrame(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    std::vector<particle_t> particles;
    for (int i = 0; i < 32768; i++) {
        // The grid has 256 columns and 128 rows: i = 0 lies at y -400, z 16 and i = 32767 at y
        // 400, z 240. The plane is 600 units ahead of the eye, where the view reaches 600 to each
        // side and 450 up and down.
        const float y = -400 + 800.0f * (i % 256) / 255, z = 16 + 224.0f * (i / 256) / 127;
        particles.push_back({{200, y, z}, 0xd0 + (i & 7), 0.8f, 0, 0});
    }
    const std::vector<particle_t> none;
    double best_empty = 1e9, best_particles = 1e9;
    for (auto _ : state)
        benchhost::BestOfInterleaved(
            20, [&] { return FrameSeconds(none); }, [&] { return FrameSeconds(particles); }, &best_empty,
            &best_particles);
    state.counters["empty_ms"] = best_empty * 1000;
    state.counters["particles_ms"] = best_particles * 1000;
    state.counters["x_empty"] = best_particles / best_empty;
    std::printf("32768 particles: %.3f ms a frame against %.3f ms without: %.2fx (at most 3x)\n",
                best_particles * 1000, best_empty * 1000, best_particles / best_empty);
}
BENCHMARK(BM_ParticlesAgainstEmptyFrame)->Iterations(1);

double SpawnSeconds(unsigned kind, int flags, int count, float spacing)
{
    const float vector[3] = {1, 0, 0};
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i++) {
        const float origin[3] = {spacing * i, 0, 64};
        re.R_SpawnEffect(kind, flags, origin, vector, 0, 5, 1, 1, 0, 10, 10, 10, 10);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CrowdedSpawnAgainstPlain(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    double best_plain = 1e9, best_crowded = 1e9;
    for (auto _ : state)
        for (int round = 0; round < 20; round++) {
            FX_ClearEffects();
            // This time is dropped; the call only sets up the crowd, and the clear before it keeps
            // the count the same in each round.
            SpawnSeconds(0, FX_ORIENTED, 399, 10);   // the crowd: 399 marks spread apart
            best_crowded = std::min(best_crowded, SpawnSeconds(0, FX_ORIENTED, 1, -7));
            // Without this second clear the plain spawn would be timed with the crowd still
            // present.
            FX_ClearEffects();
            best_plain = std::min(best_plain, SpawnSeconds(8, 0, 1, 0));
        }
    FX_ClearEffects();
    state.counters["plain_us"] = best_plain * 1e6;
    state.counters["crowded_us"] = best_crowded * 1e6;
    state.counters["x_plain"] = best_crowded / best_plain;
    std::printf("a spawn among 399 crowded marks: %.3f us against %.3f us plain: %.2fx (at most 20x)\n",
                best_crowded * 1e6, best_plain * 1e6, best_crowded / best_plain);
}
BENCHMARK(BM_CrowdedSpawnAgainstPlain)->Iterations(1);

}  // namespace
