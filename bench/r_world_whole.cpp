// The whole frame of the box room at 640x480 on llvmpipe (Xvfb, run by scripts/bench.sh): the
// wall time from the frame's start through the driver's finish to the swap, with the render
// cache (r_worldfast 1) against the classic walk (r_worldfast 0); x_classic is their ratio (the
// cache should be no slower, at most 1.0), beside the median of each round's ratio of its two
// frames, and each line prints the frame's draws and triangles; the same again with a dynamic
// light reaching most of the room.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/support/ref_bench_host.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/r_local.h"
#include "renderer/world/r_world.h"
#include "renderer/world/r_worldgpu.h"
#include "tools/lib/bsp_writer.h"

namespace {

using benchhost::CvarSet;
ref_export_t re;
lightstyle_t styles[256];

bool Start()
{
    static bool started, ok;
    if (started) return ok;
    started = true;
    benchhost::AddSampleWorld();
    benchhost::files["maps/benchbox.bsp"] = Tool_BuildBsp(Tool_BoxRoomScene());
    for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
    ok = benchhost::StartRenderer(GetRefAPIEx, re);
    if (ok) {
        re.R_MapRegistrationStart("benchbox");
        re.R_MapRegistrationEnd();
    }
    return ok;
}

// A dynamic light near the wall the view faces, reaching most of the room.
const dlight_t kLight = {{100, 0, 60}, {1, 0.8f, 0.6f}, 300, 0, {0, 0, 0}};

// One whole frame looking across the room, with the light or without; its wall seconds.
double FrameSeconds(bool lit)
{
    refdef_t view{};
    view.width = benchhost::WIDTH;
    view.height = benchhost::HEIGHT;
    view.fov_x = 90;
    view.fov_y = 73.74f;
    view.vieworg[2] = 40;
    view.viewangles[1] = 30;
    view.lightstyles = styles;
    if (lit) {
        view.dlights = &kLight;
        view.num_dlights = 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    re.R_BeginFrame(0);
    re.R_RenderRefdef(&view);
    gl.glFinish();
    re.GLimp_EndFrame();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct figure_t {
    double seconds = 1e9;
    int draws = 0, triangles = 0, surfaces = 0;
};

void BoxRoomWholeFrame(benchmark::State& state, bool lit)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    figure_t cache, classic;
    auto counts = [](figure_t* f) {
        f->draws = rw_stats.draws;
        f->triangles = rw_stats.triangles;
        f->surfaces = r_world_stats.surfaces;
    };
    // The ratio of each round's two frames, drawn one after the other: on a loaded machine
    // their median moves far less than the ratio of the two bests.
    std::vector<double> ratios;
    for (auto _ : state) {
        // Interleaved rounds, the best of each: the display is shared.
        for (int round = 0; round < 300; round++) {
            CvarSet("r_worldfast", "1");
            FrameSeconds(lit);
            const double cached = FrameSeconds(lit);
            cache.seconds = std::min(cache.seconds, cached);
            counts(&cache);
            CvarSet("r_worldfast", "0");
            FrameSeconds(lit);
            const double walked = FrameSeconds(lit);
            classic.seconds = std::min(classic.seconds, walked);
            counts(&classic);
            ratios.push_back(cached / walked);
        }
    }
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    const double median = ratios[ratios.size() / 2];
    state.counters["x_classic"] = cache.seconds / classic.seconds;
    state.counters["x_classic_median"] = median;
    std::printf("box room at 640x480%s: render cache %.3f ms (%d draws, %d triangles), classic walk %.3f ms (%d draws, "
                "%d triangles, %d faces): %.2fx the classic walk, %.2fx by the median of the rounds (at most 1.0 wanted)\n",
                lit ? " with a dynamic light" : "", cache.seconds * 1000, cache.draws, cache.triangles, classic.seconds * 1000, classic.draws,
                classic.triangles, classic.surfaces, cache.seconds / classic.seconds, median);
}
void BM_BoxRoomWholeFrame(benchmark::State& state) { BoxRoomWholeFrame(state, false); }
void BM_BoxRoomWholeFrameDynamicLight(benchmark::State& state) { BoxRoomWholeFrame(state, true); }
BENCHMARK(BM_BoxRoomWholeFrame)->Iterations(1);
BENCHMARK(BM_BoxRoomWholeFrameDynamicLight)->Iterations(1);

}  // namespace
