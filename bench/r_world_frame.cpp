// The world on the classic path at 640x480 (Xvfb with llvmpipe, run by scripts/bench.sh):
// - two closed rooms side by side, seen from one of them: the faces drawn with visibility
//   against those drawn with r_novis 1 (x_faces, a count ratio);
// - a lit room drawn with 32 dynamic lights against the same frame without lights
//   (x_unlit, best of interleaved rounds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/ref_bench_host.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/models/r_model.h"
#include "renderer/world/r_world.h"
#include "shared/bspfile.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/wall_pics.h"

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
    // Two closed rooms sharing a wall, each its own area, no portal between them.
    bsp_scene_t two;
    Tool_AddRoom(two, {-1032, -256, 0}, {-8, 256, 256});
    Tool_AddRoom(two, {8, -256, 0}, {1032, 256, 256});
    two.areas = {{{-2000, -2000, -2000}, {0, 2000, 2000}}, {{0, -2000, -2000}, {2000, 2000, 2000}}};
    two.lights = {{{128, 128, 128}, 0}};
    const auto two_bytes = Tool_BuildBsp(two);
    benchhost::files["maps/two.bsp"] = two_bytes;
    bsp_scene_t lit;
    Tool_AddRoom(lit, {-512, -512, 0}, {512, 512, 256});
    lit.lights = {{{96, 96, 96}, 0}};
    benchhost::files["maps/lit.bsp"] = Tool_BuildBsp(lit);
    for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
    ok = benchhost::StartRenderer(GetRefAPIEx, re);
    return ok;
}

refdef_t View(float x, float yaw, const std::vector<dlight_t>& lights)
{
    refdef_t view{};
    view.width = benchhost::WIDTH;
    view.height = benchhost::HEIGHT;
    view.fov_x = 90;
    view.fov_y = 73.74f;
    view.vieworg[0] = x;
    view.vieworg[2] = 128;
    view.viewangles[1] = yaw;
    view.lightstyles = styles;
    view.dlights = lights.data();
    view.num_dlights = static_cast<int>(lights.size());
    return view;
}

int FacesDrawn(bool novis)
{
    CvarSet("r_novis", novis ? "1" : "0");
    const refdef_t view = View(-1000, 0, {});
    re.R_BeginFrame(0);
    re.R_RenderRefdef(&view);
    re.GLimp_EndFrame();
    return r_world_stats.surfaces;
}

void BM_TwoRoomsFacesDrawn(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    re.R_MapRegistrationStart("two");
    re.R_MapRegistrationEnd();
    int with_vis = 0, without = 0;
    for (auto _ : state) {
        with_vis = FacesDrawn(false);
        without = FacesDrawn(true);
    }
    CvarSet("r_novis", "0");
    state.counters["faces_vis"] = with_vis;
    state.counters["faces_novis"] = without;
    state.counters["x_faces"] = without ? static_cast<double>(with_vis) / without : 0;
    std::printf("two rooms: %d faces drawn with visibility, %d with r_novis 1: %.3f\n", with_vis, without,
                without ? static_cast<double>(with_vis) / without : 0.0);
}
BENCHMARK(BM_TwoRoomsFacesDrawn)->Iterations(3);

// 32 lights along the walls in front of the view, each reaching the walls and floor.
std::vector<dlight_t> Lights(int count)
{
    std::vector<dlight_t> lights;
    for (int i = 0; i < count; i++) {
        const float y = -480 + 960.0f * i / std::max(1, count - 1);
        lights.push_back({{static_cast<float>(400 - (i % 4) * 100), y, 64}, {1, 0.8f, 0.6f}, 200, 0, {0, 0, 0}});
    }
    return lights;
}

double FrameSeconds(const std::vector<dlight_t>& lights)
{
    const refdef_t view = View(-400, 0, lights);
    const auto t0 = std::chrono::steady_clock::now();
    re.R_BeginFrame(0);
    re.R_RenderRefdef(&view);
    gl.glFinish();
    re.GLimp_EndFrame();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DynamicLightsAgainstUnlit(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    re.R_MapRegistrationStart("lit");
    re.R_MapRegistrationEnd();
    const std::vector<dlight_t> none, lights = Lights(32);
    double best_unlit = 1e9, best_lit = 1e9;
    for (auto _ : state)
        benchhost::BestOfInterleaved(
            20, [&] { return FrameSeconds(none); }, [&] { return FrameSeconds(lights); }, &best_unlit, &best_lit);
    state.counters["unlit_ms"] = best_unlit * 1000;
    state.counters["lit_ms"] = best_lit * 1000;
    state.counters["x_unlit"] = best_lit / best_unlit;
    std::printf("32 dynamic lights: %.3f ms a frame against %.3f ms unlit: %.2fx\n", best_lit * 1000,
                best_unlit * 1000, best_lit / best_unlit);
}
BENCHMARK(BM_DynamicLightsAgainstUnlit)->Iterations(1);

}  // namespace
