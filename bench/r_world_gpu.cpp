// The world's GPU paths on a lit grid of pillars (about 2000 visible faces) in a 320x240 view
// (Xvfb with llvmpipe, run by scripts/bench.sh). The renderer's own CPU time of a frame (the
// main thread's time in the view call, the driver's rasteriser threads left out):
// - the render cache against the classic per-face drawing (x_classic, at most 0.5 wanted);
// - the classic walk's opaque draw sets against the classic per-face drawing (at most 0.8);
// - the shader lighting path with an animated style on every face against its static frame
//   (x_static, at most 1.3).
// Each line prints the frame's draw calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench/support/ref_bench_host.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/world/r_world.h"
#include "renderer/world/r_worldgpu.h"
#include "tools/lib/bsp_writer.h"

namespace {

using benchhost::CvarSet;
ref_export_t re;
lightstyle_t styles[256];
constexpr int kGridStyle = 40;   // an animated style the shader path takes

bool Start()
{
    static bool started, ok;
    if (started) return ok;
    started = true;
    benchhost::AddSampleWorld();
    bsp_scene_t grid;
    Tool_AddRoom(grid, {-1600, -1600, 0}, {1600, 1600, 512});
    for (int x = 0; x < 14; x++)
        for (int y = 0; y < 14; y++) {
            bsp_brush_t pillar;
            pillar.mins = {-1500.0f + x * 215, -1500.0f + y * 215, 0};
            pillar.maxs = {pillar.mins[0] + 48, pillar.mins[1] + 48, 48.0f + 8 * ((x + y) % 5)};
            grid.brushes.push_back(pillar);
        }
    grid.lights = {{{90, 90, 90}, 0}, {{60, 60, 60}, kGridStyle}};
    benchhost::files["maps/grid.bsp"] = Tool_BuildBsp(grid);
    for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
    ok = benchhost::StartRenderer(GetRefAPIEx, re);
    return ok;
}

void LoadGrid()
{
    re.R_MapRegistrationStart("grid");
    re.R_MapRegistrationEnd();
}

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

int frame_number;

// One frame looking down over the grid; the renderer's CPU seconds of the view call.
double FrameSeconds(bool animate)
{
    if (animate) {
        const float v = 0.5f + 0.5f * static_cast<float>((frame_number++ % 8)) / 8;
        styles[kGridStyle] = {{v, v, v}, 3 * v};
    } else {
        styles[kGridStyle] = {{1, 1, 1}, 3};
    }
    refdef_t view{};
    view.width = 320;
    view.height = 240;
    view.fov_x = 90;
    view.fov_y = 73.74f;
    view.vieworg[0] = -1550;
    view.vieworg[1] = -1550;
    view.vieworg[2] = 480;
    view.viewangles[0] = 30;
    view.viewangles[1] = 45;
    view.lightstyles = styles;
    re.R_BeginFrame(0);
    const double t0 = ThreadSeconds();
    re.R_RenderRefdef(&view);
    const double spent = ThreadSeconds() - t0;
    gl.glFinish();
    re.GLimp_EndFrame();
    return spent;
}

struct path_figure_t {
    double seconds;
    int draws, faces;
};

path_figure_t Measure(int rounds, bool animate)
{
    double best = 1e9;
    for (int i = 0; i < 3; i++) FrameSeconds(animate);
    for (int i = 0; i < rounds; i++) best = std::min(best, FrameSeconds(animate));
    return {best, rw_stats.draws, r_world_stats.surfaces};
}

void BM_WorldPathsOnALitGrid(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    path_figure_t classic{}, sets{}, cache{};
    for (auto _ : state) {
        // The classic per-face drawing: no world buffer, so no sets and no cache.
        LoadGrid();
        WL_Release();
        CvarSet("r_worldfast", "0");
        classic = Measure(30, false);
        LoadGrid();
        sets = Measure(30, false);
        CvarSet("r_worldfast", "1");
        cache = Measure(30, false);
    }
    state.counters["classic_ms"] = classic.seconds * 1000;
    state.counters["x_cache"] = cache.seconds / classic.seconds;
    state.counters["x_sets"] = sets.seconds / classic.seconds;
    std::printf("lit grid, %d faces drawn: classic %.3f ms (%d faces drawn one by one)\n", classic.faces,
                classic.seconds * 1000, classic.faces);
    std::printf("  opaque sets %.3f ms, %d draws: %.2fx the classic drawing\n", sets.seconds * 1000, sets.draws,
                sets.seconds / classic.seconds);
    std::printf("  render cache %.3f ms, %d draws: %.2fx the classic drawing\n", cache.seconds * 1000, cache.draws,
                cache.seconds / classic.seconds);
}
BENCHMARK(BM_WorldPathsOnALitGrid)->Iterations(1);

void BM_AnimatedStylesOnEveryFace(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    path_figure_t still{}, animated{}, cache_still{}, cache_animated{};
    auto interleaved = [](path_figure_t* a, path_figure_t* b) {
        a->seconds = b->seconds = 1e9;
        benchhost::BestOfInterleaved(
            60, [] { return FrameSeconds(false); }, [] { return FrameSeconds(true); }, &a->seconds, &b->seconds);
        FrameSeconds(false);
        a->draws = rw_stats.draws;
        FrameSeconds(true);
        b->draws = rw_stats.draws;
    };
    for (auto _ : state) {
        LoadGrid();
        CvarSet("r_worldshader", "1");
        interleaved(&still, &animated);
        CvarSet("r_worldshader", "0");
        interleaved(&cache_still, &cache_animated);
    }
    state.counters["x_static"] = animated.seconds / still.seconds;
    std::printf("shader path: animated style on every face %.3f ms (%d draws) against static %.3f ms (%d draws): "
                "%.2fx\n",
                animated.seconds * 1000, animated.draws, still.seconds * 1000, still.draws,
                animated.seconds / still.seconds);
    std::printf("render cache: animated style on every face %.3f ms (%d draws) against static %.3f ms: %.2fx\n",
                cache_animated.seconds * 1000, cache_animated.draws, cache_still.seconds * 1000,
                cache_animated.seconds / cache_still.seconds);
}
BENCHMARK(BM_AnimatedStylesOnEveryFace)->Iterations(1);

}  // namespace
