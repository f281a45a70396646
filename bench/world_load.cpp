// Loading a generated map of about 20000 faces: the renderer's map reader with its lightmap
// packing and blocks, but no uploads (no driver), against the collision model's loader on the
// same bytes. Prints x_collision, how many times the collision load the renderer's read takes
// (best of interleaved rounds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/cmodel.h"
#include "common/common.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/r_local.h"
#include "renderer/models/r_model.h"
#include "shared/bspfile.h"
#include "shared/byteorder.h"
#include "tools/lib/bsp_writer.h"

namespace {

constexpr int kBrushes = 1600;   // about 20000 faces

const std::vector<uint8_t>& Map()
{
    static const std::vector<uint8_t> bytes = [] {
        Cvar_SetString("dv_extlimits_world", "1");
        return Tool_BuildBsp(Tool_GridScene(kBrushes));
    }();
    return bytes;
}

int FaceCount(const std::vector<uint8_t>& map) { return static_cast<int>(LE_ReadU32(map.data() + 12 + LUMP_FACES * 8) / 28); }

// The renderer's load without the driver: read the lumps, pack and build every lightmap block.
void RendererRead(const std::vector<uint8_t>& map)
{
    static lightstyle_t styles[256];
    for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
    rmodel_t model{};
    std::strcpy(model.name, "maps/bench.bsp");
    model.hunk_base = Hunk_Begin(Mod_MapHunkSize(map.size()));
    bsp_read_options_t options{true, 0, LM_BLOCK_EXTENDED};
    char error[256];
    if (!Mod_ReadBrushModel(&model, map.data(), map.size(), options, error, sizeof error)) std::abort();
    lm_inputs = {};
    lm_inputs.styles = styles;
    lm_inputs.modulate = 1;
    lm_inputs.mono = '0';
    lm.extlimits = true;
    lm.upload = nullptr;
    LM_ResetPacking(LM_BLOCK_EXTENDED);
    for (int i = 0; i < model.surface_count; i++)
        if (Mod_SurfaceHasLightmap(&model.surfaces[i])) LM_CreateSurfaceLightmap(&model.surfaces[i]);
    benchmark::DoNotOptimize(lm.current_page);
    Hunk_Free(model.hunk_base);
}

void CollisionLoad(const std::vector<uint8_t>& map)
{
    CM_LoadMapFromMemory("maps/bench.bsp", map.data(), map.size(), nullptr);
}

void BM_RendererRead(benchmark::State& state)
{
    const auto& map = Map();
    for (auto _ : state) RendererRead(map);
    state.counters["faces"] = FaceCount(map);
}
BENCHMARK(BM_RendererRead)->Unit(benchmark::kMillisecond);

void BM_CollisionLoad(benchmark::State& state)
{
    const auto& map = Map();
    for (auto _ : state) CollisionLoad(map);
}
BENCHMARK(BM_CollisionLoad)->Unit(benchmark::kMillisecond);

void BM_RendererAgainstCollision(benchmark::State& state)
{
    const auto& map = Map();
    using clock = std::chrono::steady_clock;
    double best_renderer = 1e9, best_collision = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 10; round++) {
            const auto t0 = clock::now();
            RendererRead(map);
            const auto t1 = clock::now();
            CollisionLoad(map);
            const auto t2 = clock::now();
            best_renderer = std::min(best_renderer, std::chrono::duration<double>(t1 - t0).count());
            best_collision = std::min(best_collision, std::chrono::duration<double>(t2 - t1).count());
        }
    }
    state.counters["faces"] = FaceCount(map);
    state.counters["x_collision"] = best_renderer / best_collision;
}
BENCHMARK(BM_RendererAgainstCollision)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
