// Player movement steps per second in the box room and in a large map of about 10000
// brushes, running a scripted command stream (turning, running, jumping, ducking).
#include <benchmark/benchmark.h>

#include <vector>

#include "common/cmodel.h"
#include "common/common.h"
#include "common/pmove.h"
#include "tools/lib/bsp_writer.h"

namespace {

// Times player steps against a loaded collision map. RunSteps loads the map before the timed loop,
// gives the movement code two callbacks that query it, and derives each command from a step
// counter, so every run starts alike and replays the same input.
constexpr int kPlayerMask = CONTENTS_SOLID | CONTENTS_WINDOW | CONTENTS_PLAYERCLIP | CONTENTS_MONSTER;
edict_t* const kWorld = reinterpret_cast<edict_t*>(0x1000);

trace_result_t WorldTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end)
{
    trace_result_t t = CM_TraceBox(start, end, mins, maxs, 0, kPlayerMask);
    // A hit needs a non-null entity; this made-up address serves as a marker and is not
    // dereferenced here.
    if (t.fraction < 1 || t.startsolid) t.ent = kWorld;
    return t;
}

int WorldContents(const vec3_t p) { return CM_ContentsAtPoint(p, 0); }

void RunSteps(benchmark::State& state, const char* name, const std::vector<uint8_t>& map)
{
    Cvar_SetString("dv_extlimits_world", "1");
    CM_LoadMapFromMemory(name, map.data(), map.size(), nullptr);
    move_context_t ctx{};
    ctx.trace = WorldTrace;
    ctx.point_contents = WorldContents;
    ctx.state.gravity = 800;
    int32_t origin[3] = {64 * 8, 64 * 8, 30 * 8}, velocity[3] = {0, 0, 0};   // between the grid's pillars
    int i = 0;
    for (auto _ : state) {
        ctx.cmd.msec = 16;
        // The cast wraps the growing angle: step 338 gives 32786, stored as -32750.
        ctx.cmd.angles[1] = static_cast<short>(i * 97);
        ctx.cmd.forwardmove = 300;
        ctx.cmd.sidemove = static_cast<short>((i / 50) % 2 ? 150 : -150);
        // The jump test wins where both match: step 0 jumps, 1 to 9 duck, 10 to 69 do neither.
        ctx.cmd.upmove = static_cast<short>(i % 90 == 0 ? 250 : (i % 70 < 10 ? -100 : 0));
        Move_PlayerExtended(&ctx, origin, velocity);
        i++;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StepBoxRoom(benchmark::State& state)
{
    // Static, so repeated calls by the library reuse the built map.
    static const std::vector<uint8_t> map = Tool_BuildBoxRoom();
    RunSteps(state, "maps/box.bsp", map);
}
BENCHMARK(BM_StepBoxRoom);

void BM_StepLargeMap(benchmark::State& state)
{
    static const std::vector<uint8_t> map = Tool_BuildBsp(Tool_GridScene(10000));
    RunSteps(state, "maps/large.bsp", map);
}
BENCHMARK(BM_StepLargeMap);

}  // namespace
