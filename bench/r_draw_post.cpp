// 2000 console characters a frame through the renderer's entry against the same quads drawn
// straight through OpenGL, and a whole frame (clear, a 3D view, a screen of console text, the
// swap) with bloom against the same frame without, at 640x480 on the same display (run by
// scripts/bench.sh on Xvfb with llvmpipe). Prints both ratios at the end as medians of
// interleaved rounds (A, B, B, A) with their min and max, and how many rounds passed the goal,
// the bloom also with its frames interleaved one by one, then the frame with bloom of one, two
// and four levels against the plain one.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/r_frame.h"
#include "renderer/models/r_model.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "bench/support/ref_bench_host.h"
#include "bench/support/rounds.h"

namespace {

constexpr int CHARS = 2000;
using benchhost::WIDTH;
using benchhost::HEIGHT;
using benchhost::CvarSet;
double chars_renderer_ns, chars_direct_ns, frame_bloom_ns, frame_plain_ns;

// Each benchmark runs a few times; the fastest run stands for it (the display is shared).
void Keep(double* slot, std::chrono::steady_clock::time_point start, benchmark::State& state)
{
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
    if (*slot == 0 || ns < *slot) *slot = ns;
}


ref_export_t re;
empty_world_t stand_in_world;   // a view needs a world; none is drawn here

bool Start()
{
    static bool started, ok;
    if (started) return ok;
    started = true;
    benchhost::AddSamplePictures();
    ok = benchhost::StartRenderer(GetRefAPIEx, re);
    return ok;
}

void ConsoleScreen()
{
    for (int i = 0; i < CHARS; i++) re.Draw_ConChar((i % 80) * 8, (i / 80) * 8, 33 + i % 90);
}

refdef_t WholeView()
{
    refdef_t view{};
    view.width = WIDTH;
    view.height = HEIGHT;
    view.fov_x = 90;
    view.fov_y = 73.74f;
    return view;
}

void DrawFrame(const refdef_t& view)
{
    re.R_BeginFrame(0);
    re.R_RenderRefdef(&view);
    ConsoleScreen();
    re.GLimp_EndFrame();
}

void ConCharsRenderer(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    re.R_BeginFrame(0);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ConsoleScreen();
        gl.glFinish();
    }
    Keep(&chars_renderer_ns, start, state);
    re.GLimp_EndFrame();
}

// The same quads with the font bound once and nothing else changed between them.
void DirectChars()
{
    for (int i = 0; i < CHARS; i++) {
        const int c = 33 + i % 90;
        const float x = static_cast<float>((i % 80) * 8), y = static_cast<float>((i / 80) * 8);
        const float s = (c & 15) * 0.0625f, t = (c >> 4) * 0.0625f;
        gl.glBegin(GL_QUADS);
        gl.glTexCoord2f(s, t);
        gl.glVertex2f(x, y);
        gl.glTexCoord2f(s + 0.0625f, t);
        gl.glVertex2f(x + 8, y);
        gl.glTexCoord2f(s + 0.0625f, t + 0.0625f);
        gl.glVertex2f(x + 8, y + 8);
        gl.glTexCoord2f(s, t + 0.0625f);
        gl.glVertex2f(x, y + 8);
        gl.glEnd();
    }
}

void ConCharsDirect(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    re.R_BeginFrame(0);
    gl.glBindTexture(GL_TEXTURE_2D, draw_fonts.console->texnum);
    r_images.bound[r_images.current_unit] = draw_fonts.console->texnum;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        DirectChars();
        gl.glFinish();
    }
    Keep(&chars_direct_ns, start, state);
    re.GLimp_EndFrame();
}

void Frame(benchmark::State& state, bool bloom, double* ns)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    r_worldmodel = &stand_in_world.model;
    CvarSet("r_post", bloom ? "1" : "0");
    CvarSet("r_bloom", bloom ? "2" : "0");
    const refdef_t view = WholeView();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) DrawFrame(view);
    Keep(ns, start, state);
    if (bloom && !Post_LastViewBloomed()) state.SkipWithError("the view was not bloomed");
    r_worldmodel = nullptr;
}

void FrameWithBloom(benchmark::State& state) { Frame(state, true, &frame_bloom_ns); }
void FrameWithoutBloom(benchmark::State& state) { Frame(state, false, &frame_plain_ns); }

benchrounds::spread_t chars_rounds, bloom_rounds, bloom_frame_rounds;

// One arm of a round: bloom at that radius (null: none), one frame untimed (a change of the
// post settings may remake its targets), then ten timed.
double TenFrames(const refdef_t& view, const char* bloom_radius)
{
    CvarSet("r_post", bloom_radius ? "1" : "0");
    CvarSet("r_bloom", bloom_radius ? "2" : "0");
    if (bloom_radius) CvarSet("r_bloom_radius", bloom_radius);
    DrawFrame(view);
    return benchrounds::Seconds([&] {
        for (int i = 0; i < 10; i++) DrawFrame(view);
    });
}

// One frame with bloom at that radius (null: none), timed on its own; the post targets are
// kept across the change, so a frame may follow one of the other kind at once.
double OneFrame(const refdef_t& view, const char* bloom_radius)
{
    CvarSet("r_post", bloom_radius ? "1" : "0");
    CvarSet("r_bloom", bloom_radius ? "2" : "0");
    if (bloom_radius) CvarSet("r_bloom_radius", bloom_radius);
    return benchrounds::Seconds([&] { DrawFrame(view); });
}

// Frames of each kind in turn: an arm sets its cvars, draws one frame untimed (a change of
// the post settings may remake its targets), then times ten. The console characters likewise,
// five screens through the renderer against five drawn straight.
void InterleavedRounds(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    r_worldmodel = &stand_in_world.model;
    const refdef_t view = WholeView();
    for (auto _ : state) {
        std::vector<double> ratios;
        for (int round = 0; round < 31; round++) {
            double times[4];
            const bool order[4] = {true, false, false, true};
            for (int k = 0; k < 4; k++) times[k] = TenFrames(view, order[k] ? "4" : nullptr);
            ratios.push_back((times[0] + times[3]) / (times[1] + times[2]));
        }
        bloom_rounds = benchrounds::Spread(ratios, 2.5);
        // The same comparison taken frame by frame: each round is ten times a frame with bloom,
        // two without and one with, so that the machine's own swings of a few frames' length
        // fall on both kinds alike instead of on one arm of ten.
        ratios.clear();
        OneFrame(view, "4");
        for (int round = 0; round < 31; round++) {
            double with = 0, without = 0;
            for (int i = 0; i < 10; i++) {
                with += OneFrame(view, "4");
                without += OneFrame(view, nullptr);
                without += OneFrame(view, nullptr);
                with += OneFrame(view, "4");
            }
            ratios.push_back(with / without);
        }
        bloom_frame_rounds = benchrounds::Spread(ratios, 2.5);
        re.R_BeginFrame(0);
        chars_rounds = benchrounds::Interleaved(
            31,
            [] {
                for (int i = 0; i < 5; i++) {
                    ConsoleScreen();
                    gl.glFinish();
                }
            },
            [] {
                gl.glBindTexture(GL_TEXTURE_2D, draw_fonts.console->texnum);
                r_images.bound[r_images.current_unit] = draw_fonts.console->texnum;
                for (int i = 0; i < 5; i++) {
                    DirectChars();
                    gl.glFinish();
                }
            },
            1.15);
        re.GLimp_EndFrame();
    }
    r_worldmodel = nullptr;
    state.counters["bloom_x_median"] = bloom_rounds.median;
}

// Where the bloom's time goes: frames with one, two and all four levels that the default
// radius uses (radius 0.5, 1.5 and 4 at this height) against frames without, in rounds of
// plain, 1, 2, 4, 4, 2, 1, plain. The first level carries the copy of the view, the prefilter
// and the composite; each further level a downsample, a blur and an enlargement.
constexpr const char* LEVEL_RADII[] = {"0.5", "1.5", "4"};
constexpr int LEVEL_COUNTS[] = {1, 2, 4};
benchrounds::spread_t level_rounds[3];

void BloomLevelRounds(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    r_worldmodel = &stand_in_world.model;
    const refdef_t view = WholeView();
    for (auto _ : state) {
        std::vector<double> ratios[3];
        for (int round = 0; round < 31; round++) {
            double plain = TenFrames(view, nullptr), times[3] = {};
            for (int k = 0; k < 3; k++) times[k] += TenFrames(view, LEVEL_RADII[k]);
            for (int k = 2; k >= 0; k--) times[k] += TenFrames(view, LEVEL_RADII[k]);
            plain += TenFrames(view, nullptr);
            for (int k = 0; k < 3; k++) ratios[k].push_back(times[k] / plain);
        }
        for (int k = 0; k < 3; k++) level_rounds[k] = benchrounds::Spread(ratios[k], 2.5);
    }
    CvarSet("r_bloom_radius", "4");
    r_worldmodel = nullptr;
}

}  // namespace

BENCHMARK(ConCharsRenderer)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(ConCharsDirect)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(FrameWithBloom)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(FrameWithoutBloom)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(InterleavedRounds)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BloomLevelRounds)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (chars_renderer_ns > 0 && chars_direct_ns > 0)
        std::printf("%d console characters: renderer %.1f us, direct %.1f us (fastest runs)\n", CHARS,
                    chars_renderer_ns / 1000, chars_direct_ns / 1000);
    if (frame_bloom_ns > 0 && frame_plain_ns > 0)
        std::printf("frame at %dx%d: with bloom %.1f us, without %.1f us (fastest runs)\n", WIDTH, HEIGHT,
                    frame_bloom_ns / 1000, frame_plain_ns / 1000);
    if (chars_rounds.rounds)
        std::printf("console characters, renderer / direct: %.2fx (%.2f-%.2f) median of %d interleaved rounds, %d above "
                    "the 1.15x goal\n",
                    chars_rounds.median, chars_rounds.min, chars_rounds.max, chars_rounds.rounds, chars_rounds.above);
    if (bloom_rounds.rounds)
        std::printf("frame with bloom / without: %.2fx (%.2f-%.2f) median of %d interleaved rounds, %d above the 2.5x "
                    "goal\n",
                    bloom_rounds.median, bloom_rounds.min, bloom_rounds.max, bloom_rounds.rounds, bloom_rounds.above);
    if (bloom_frame_rounds.rounds)
        std::printf("frame with bloom / without, interleaved frame by frame: %.2fx (%.2f-%.2f) median of %d rounds, %d "
                    "above the 2.5x goal\n",
                    bloom_frame_rounds.median, bloom_frame_rounds.min, bloom_frame_rounds.max, bloom_frame_rounds.rounds,
                    bloom_frame_rounds.above);
    for (int k = 0; k < 3; k++)
        if (level_rounds[k].rounds)
            std::printf("  bloom of %d level%s (radius %s) / without: %.2fx (%.2f-%.2f), %d of %d rounds above 2.5x\n",
                        LEVEL_COUNTS[k], LEVEL_COUNTS[k] > 1 ? "s" : "", LEVEL_RADII[k], level_rounds[k].median,
                        level_rounds[k].min, level_rounds[k].max, level_rounds[k].above, level_rounds[k].rounds);
    if (re.R_Shutdown) re.R_Shutdown();
    return 0;
}
