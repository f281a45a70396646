// One server frame's output with 32 and with 256 protocol bots connected over UDP on 127.0.0.1:
// building, writing and sending every client's frame (SV_SendClientMessages), in the box room and
// in an open room with 1024 entities of which 30 % move. Only the server's own work is timed; the
// bots' moves and reading are not. Reports per frame: the thread's CPU time
// (what one core spends; the wall time too, which a busy machine inflates), its share of the
// 100 ms game step, the bytes per client, and the heap allocations made while the frames are sent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/sv_arena.h"

// Allocations counted while `counting` is set (the program's own malloc family wraps glibc's).
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
namespace {
bool counting;
long long allocations;
}  // namespace
extern "C" void* malloc(size_t n)
{
    if (counting) allocations++;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b)
{
    if (counting) allocations++;
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n)
{
    if (counting) allocations++;
    return __libc_realloc(p, n);
}

namespace {

using namespace svbench;

// The box room, or an open room with the mover module's entities, 30 % of them moving.
Arena MakeArena(const std::string& map, int movers, int bots)
{
    StartEngineOnce();
    bsp_scene_t scene;
    if (movers == 0) {
        scene = Tool_BoxRoomScene();
    } else {
        Tool_AddRoom(scene, {-2048, -2048, 0}, {2048, 2048, 512}, 16);
        scene.entities.push_back({{"classname", "info_player_start"}, {"origin", "0 0 24"}});
    }
    WriteMap(map, scene);
    Cvar_SetForced("mm_movers", std::to_string(movers).c_str());
    Cvar_SetForced("mm_spread", "3600");
    Cvar_SetForced("mm_moving_percent", "30");
    Com_sprintf(sv_module_dir, sizeof sv_module_dir, "%s", DVX_MOVER_MODULE_DIR);
    return Arena(map, bots);
}

void RunFrames(benchmark::State& state, const std::string& map, int movers, int bots)
{
    Arena arena = MakeArena(map, movers, bots);
    long long bytes = 0, frames = 0, entities = 0;
    double wall_ns = 0, cpu_ns = 0;
    allocations = 0;
    for (int i = 0; i < 20; i++) {   // steady state: every client has an acknowledged base
        arena.Prepare();
        SV_SendClientMessages();
        arena.Drain();
    }
    for (auto _ : state) {
        state.PauseTiming();
        arena.Prepare();
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        double c0 = ThreadCpuNs();
        counting = true;
        SV_SendClientMessages();
        counting = false;
        cpu_ns += ThreadCpuNs() - c0;
        wall_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        for (int i = 0; i < SV_MaxClients(); i++) {
            bytes += svs.clients[i].message_size[sv.frame_num % 10];
            entities += svs.clients[i].frames[sv.frame_num % SV_FRAME_RING].entity_count;
        }
        frames++;
        arena.Drain();
        state.ResumeTiming();
    }
    double per_frame = static_cast<double>(frames);
    state.counters["cpu_ms_per_frame"] = cpu_ns / per_frame / 1e6;
    state.counters["pct_of_step"] = cpu_ns / per_frame / (STEP_MS * 1e6) * 100.0;
    state.counters["wall_pct_of_step"] = wall_ns / per_frame / (STEP_MS * 1e6) * 100.0;
    state.counters["bytes_per_client_frame"] = static_cast<double>(bytes) / (per_frame * bots);
    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / per_frame;
    state.counters["entities_per_client"] = static_cast<double>(entities) / (per_frame * bots);
    std::printf("%s, %d bots: %.3f ms CPU per frame = %.2f %% of the %g ms step (wall %.2f %%), %.1f bytes per "
                "client per frame, %.1f entities per client frame, %.2f allocations per frame\n",
                movers ? "open room" : "box room", bots, cpu_ns / per_frame / 1e6,
                cpu_ns / per_frame / (STEP_MS * 1e6) * 100.0, STEP_MS, wall_ns / per_frame / (STEP_MS * 1e6) * 100.0,
                static_cast<double>(bytes) / (per_frame * bots), static_cast<double>(entities) / (per_frame * bots),
                static_cast<double>(allocations) / per_frame);
}

void BM_ServerFrameBox32Bots(benchmark::State& state) { RunFrames(state, "benchbox", 0, BOTS); }
void BM_ServerFrameOpen1024Entities32Bots(benchmark::State& state) { RunFrames(state, "benchopen", 1024, BOTS); }
void BM_ServerFrameBox256Bots(benchmark::State& state) { RunFrames(state, "benchbox", 0, 256); }
void BM_ServerFrameOpen1024Entities256Bots(benchmark::State& state) { RunFrames(state, "benchopen", 1024, 256); }

}  // namespace

BENCHMARK(BM_ServerFrameBox32Bots)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_ServerFrameOpen1024Entities32Bots)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_ServerFrameBox256Bots)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_ServerFrameOpen1024Entities256Bots)->Unit(benchmark::kMicrosecond)->Iterations(100);
