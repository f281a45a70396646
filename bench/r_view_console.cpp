// The player's view of the sample game's box room against the empty console frame, both at
// 640x480 through the renderer as the client draws them (Xvfb with llvmpipe, run by
// scripts/bench.sh): the view frame is the world seen from the player's eye with the light
// styles, the console frame the stretched background with a screen of text. Prints the
// ratio of their best frame times over interleaved rounds (x_view).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench/support/ref_bench_host.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/r_local.h"
#include "shared/ref_api.h"
#include "tools/lib/bsp_writer.h"

namespace {

constexpr int kConsoleRows = 56;   // 8-pixel rows of a full 480-line console
constexpr int kConsoleColumns = 78;
ref_export_t re;
lightstyle_t styles[256];
byte areas_open[32];

// The renderer started once, with the box room registered.
bool Start()
{
    static const bool ok = [] {
        benchhost::AddSampleWorld();
        benchhost::files["maps/box.bsp"] = Tool_BuildBoxRoom();
        for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
        std::fill(std::begin(areas_open), std::end(areas_open), 0xff);
        if (!benchhost::StartRenderer(GetRefAPIEx, re)) return false;
        re.R_MapRegistrationStart("box");
        re.R_MapRegistrationEnd();
        return true;
    }();
    return ok;
}

double Timed(void (*draw)())
{
    const auto t0 = std::chrono::steady_clock::now();
    re.R_BeginFrame(0);
    draw();
    gl.glFinish();
    re.GLimp_EndFrame();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The eye of a player standing in the room (the spot the screenshot test looks from).
void ViewFrame()
{
    refdef_t view{};
    view.width = benchhost::WIDTH;
    view.height = benchhost::HEIGHT;
    view.fov_x = 90;
    view.fov_y = 73.74f;
    view.vieworg[2] = 64.0625f;
    view.vieworg[0] = view.vieworg[1] = 0.0625f;
    view.viewangles[1] = 90;
    view.lightstyles = styles;
    view.areabits = areas_open;
    re.R_RenderRefdef(&view);
}

void ConsoleFrame()
{
    re.Draw_PicScaled(0, 0, benchhost::WIDTH, benchhost::HEIGHT, "/pics/conback.tga");
    for (int row = 0; row < kConsoleRows; row++)
        for (int column = 0; column < kConsoleColumns; column++)
            re.Draw_ConChar(8 + column * 8, row * 8, 'a' + (row + column) % 26);
}

void BM_PlayerViewAgainstConsole(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    double best_view = 1e9, best_console = 1e9;
    for (auto _ : state)
        benchhost::BestOfInterleaved(
            30, [] { return Timed(ViewFrame); }, [] { return Timed(ConsoleFrame); }, &best_view, &best_console);
    state.counters["view_ms"] = best_view * 1000;
    state.counters["console_ms"] = best_console * 1000;
    state.counters["x_view"] = best_view / best_console;
    std::printf("player view of the box room: %.3f ms a frame against %.3f ms for the console: %.2fx\n",
                best_view * 1000, best_console * 1000, best_view / best_console);
}
BENCHMARK(BM_PlayerViewAgainstConsole)->Iterations(1);

}  // namespace
