// Client prediction per frame: the player replayed through the most commands the ring replays
// (63 in flight) plus one command in progress, in the box room and in a large map of about
// 10000 brushes. pct_of_16ms is one predicted frame's time as a share of a 16 ms frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "client/cl_local.h"
#include "common/cmodel.h"
#include "tools/lib/bsp_writer.h"

namespace {

void PredictFrames(benchmark::State& state, const char* name, const std::vector<uint8_t>& map)
{
    Cvar_SetString("dv_extlimits_world", "1");
    CM_LoadMapFromMemory(name, map.data(), map.size(), nullptr);
    static bool started = false;
    if (!started) {
        started = true;
        CL_InputStartup();
        CL_PredictStartup();
    }
    CL_EnsureParseEntities(nullptr);
    cl.frame = {};
    cl.frame.valid = 1;
    cl.frame.playerinfo.move.gravity = 800;
    int start[3] = {64 * 8, 64 * 8, 30 * 8};   // between the grid's pillars
    for (int i = 0; i < 3; i++) cl.frame.origin32[i] = start[i];
    for (int i = 0; i < CMD_BACKUP; i++) {
        movecmd_t& c = cl.cmds[i];
        c = movecmd_t{};
        c.msec = 16;
        c.angles[1] = static_cast<short>(i * 97);
        c.forwardmove = 300;
        c.sidemove = static_cast<short>((i / 8) % 2 ? 150 : -150);
        c.upmove = static_cast<short>(i % 20 == 0 ? 250 : 0);
    }
    cls.state = CA_ACTIVE;
    cls.netchan.incoming_acknowledged = 1000;
    // The most the ring replays: 64 in flight freezes the prediction.
    cls.netchan.outgoing_sequence = 1000 + CMD_BACKUP - 1;
    cl.inprogress_ms = 8;
    for (auto _ : state) {
        CL_RunPrediction();
        benchmark::DoNotOptimize(cl.predicted_origin[0]);
    }
    state.SetItemsProcessed(state.iterations());
    // (seconds per frame) / 16 ms x 100
    state.counters["pct_of_16ms"] =
        benchmark::Counter(0.016 / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PredictBoxRoom(benchmark::State& state)
{
    static const std::vector<uint8_t> map = Tool_BuildBoxRoom();
    PredictFrames(state, "maps/box.bsp", map);
}
BENCHMARK(BM_PredictBoxRoom);

void BM_PredictLargeMap(benchmark::State& state)
{
    static const std::vector<uint8_t> map = Tool_BuildBsp(Tool_GridScene(10000));
    PredictFrames(state, "maps/large.bsp", map);
}
BENCHMARK(BM_PredictLargeMap);

}  // namespace
