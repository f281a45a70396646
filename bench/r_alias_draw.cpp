// Alias models on the GPU path at 640x480 (Xvfb with llvmpipe, run by scripts/bench.sh): a
// 1000-triangle model of 10 frames drawn lerping between two frames, with its ground shadow,
// 50 and then 500 instances in a lit room, far enough that each covers few pixels. The calling
// thread's CPU time of a frame per drawn model at 500 against that at 50 (x_per_model, best of
// rounds; flat is 1.0) and the draws a frame issues. llvmpipe shades vertices on the calling
// thread and rasterizes on threads of its own, so the figure holds the renderer's work and the
// driver's vertex work, not the pixels; given a single core, llvmpipe rasterizes on the calling
// thread too, so run it on at least two (taskset -c 4,5). The C library keeps freed memory:
// otherwise it hands llvmpipe's frame memory back to the system between frames and the driver
// faults it in again, which makes the figure swing with the heap rather than the draws.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/ref_bench_host.h"
#include "renderer/r_local.h"
#include "renderer/mesh/r_mesh.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/md2_writer.h"

namespace {

ref_export_t re;
lightstyle_t styles[256];
rmodel_t* model;

// A rippling sheet of 25 x 20 quads (1000 triangles) drawn as 20 strips, 10 frames.
md2_model_t Sheet()
{
    constexpr int kColumns = 25, kRows = 20;
    md2_model_t m;
    m.num_xyz = (kColumns + 1) * (kRows + 1);
    m.skins = {"models/bench.tga"};
    m.texcoords = {{0, 0}};
    auto index = [&](int c, int r) { return r * (kColumns + 1) + c; };
    for (int r = 0; r < kRows; r++) {
        md2_group_t g;
        for (int c = 0; c <= kColumns; c++) {
            g.verts.push_back({c / float(kColumns), r / float(kRows), index(c, r)});
            g.verts.push_back({c / float(kColumns), (r + 1) / float(kRows), index(c, r + 1)});
        }
        m.groups.push_back(g);
        for (int c = 0; c < kColumns; c++) {
            m.tris.push_back({int16_t(index(c, r)), int16_t(index(c, r + 1)), int16_t(index(c + 1, r)), 0, 0, 0});
            m.tris.push_back({int16_t(index(c + 1, r)), int16_t(index(c, r + 1)), int16_t(index(c + 1, r + 1)), 0, 0, 0});
        }
    }
    for (int f = 0; f < 10; f++) {
        md2_frame_t frame;
        frame.name = std::string("f").append(std::to_string(f));
        for (int r = 0; r <= kRows; r++)
            for (int c = 0; c <= kColumns; c++) {
                frame.verts.push_back(static_cast<uint8_t>(c * 10));
                frame.verts.push_back(static_cast<uint8_t>(128 + 100 * std::sin(f * 0.6 + c * 0.4)));
                frame.verts.push_back(static_cast<uint8_t>(r * 12));
                frame.verts.push_back(static_cast<uint8_t>((c + r + f) % 162));
            }
        for (int a = 0; a < 3; a++) frame.scale[a] = 0.2f;
        m.frames.push_back(frame);
    }
    return m;
}

bool Start()
{
    static bool started, ok;
    if (started) return ok;
    started = true;
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    benchhost::AddSampleWorld();
    bsp_scene_t lit;
    Tool_AddRoom(lit, {-512, -1024, 0}, {2048, 1024, 512});
    lit.lights = {{{96, 96, 96}, 0}};
    benchhost::files["maps/models.bsp"] = Tool_BuildBsp(lit);
    const std::string bytes = Tool_Md2Bytes(Sheet());
    benchhost::files["models/bench.md2"] = std::vector<uint8_t>(bytes.begin(), bytes.end());
    for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
    // Shadows always: left to the frame rate they would come and go between the two counts.
    benchhost::CvarSet("gl_shadows", "1");
    ok = benchhost::StartRenderer(GetRefAPIEx, re);
    if (!ok) return false;
    re.R_MapRegistrationStart("models");
    model = re.R_MapRegistrationModel("models/bench.md2");
    re.R_MapRegistrationEnd();
    ok = model != nullptr;
    return ok;
}

// CPU time of this thread alone: the renderer and the driver's work on the calling thread,
// not the time other programs on a shared machine take from it.
double ThreadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// One frame of `count` instances in rows in front of the view; CPU seconds of the frame.
double FrameSeconds(int count, int* draws)
{
    std::vector<render_entity_t> entities(count);
    for (int i = 0; i < count; i++) {
        render_entity_t& e = entities[i];
        e.model = model;
        e.origin[0] = e.oldorigin[0] = 1500 + (i / 25) * 20.0f;
        e.origin[1] = e.oldorigin[1] = -500 + (i % 25) * 40.0f;
        e.origin[2] = e.oldorigin[2] = 16;
        e.frame = i % 10;
        e.oldframe = (i + 1) % 10;
        e.backlerp = 0.5f;
    }
    refdef_t view{};
    view.width = benchhost::WIDTH;
    view.height = benchhost::HEIGHT;
    view.fov_x = 90;
    view.fov_y = 73.74f;
    view.vieworg[2] = 200;
    view.viewangles[0] = 5;
    view.lightstyles = styles;
    view.entities = entities.data();
    view.num_entities = count;
    const int before = rmg_totals.draw_calls;
    re.R_BeginFrame(0);
    const double t0 = ThreadSeconds();
    re.R_RenderRefdef(&view);
    const double seconds = ThreadSeconds() - t0;
    re.GLimp_EndFrame();
    *draws = rmg_totals.draw_calls - before;
    return seconds;
}

void BM_AliasModelsPerModelCost(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    double best_few = 1e9, best_many = 1e9;
    int draws_few = 0, draws_many = 0;
    for (auto _ : state)
        benchhost::BestOfInterleaved(
            10, [&] { return FrameSeconds(50, &draws_few); }, [&] { return FrameSeconds(500, &draws_many); }, &best_few,
            &best_many);
    const double per_few = best_few / 50, per_many = best_many / 500;
    state.counters["us_per_model_50"] = per_few * 1e6;
    state.counters["us_per_model_500"] = per_many * 1e6;
    state.counters["x_per_model"] = per_many / per_few;
    state.counters["draws_50"] = draws_few;
    state.counters["draws_500"] = draws_many;
    std::printf("alias models: %.2f us a model at 500, %.2f us at 50: %.2fx; %d and %d draws a frame\n", per_many * 1e6,
                per_few * 1e6, per_many / per_few, draws_many, draws_few);
}
BENCHMARK(BM_AliasModelsPerModelCost)->Iterations(1);

}  // namespace
