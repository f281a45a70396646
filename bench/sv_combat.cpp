// The whole server frame (moves read, the game step, every client's frame sent) with 32
// protocol bots in the sample deathmatch room running the real game module: standing idle, and
// every bot holding the trigger of a Tommygun. Prints the frame's CPU time as a share of the
// 100 ms step for both, and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/support/sv_arena.h"

namespace {

using namespace svbench;

constexpr int ATTACK = 1;   // the attack button of a move

struct figures_t {
    double idle_ms = 0, firing_ms = 0;
};
figures_t figures;

Arena& Deathmatch()
{
    static Arena* arena = [] {
        StartEngineOnce({"+set", "cheats", "1"});
        WriteMap("benchdm", Tool_BoxRoomScene());
        sv_module_dir[0] = 0;   // the real game module beside the program
        auto* made = new Arena("benchdm");
        for (auto& b : made->bots) {
            b->SendCommand("give Tommygun");
            b->SendCommand("give Bullets 999");
            b->SendCommand("use Tommygun");
        }
        for (int i = 0; i < 20; i++) {   // the weapons come up and every client has a base
            made->Prepare();
            SV_SendClientMessages();
            made->Drain();
        }
        return made;
    }();
    return *arena;
}

double FrameMs(benchmark::State& state, int buttons)
{
    return SendFrameMs(state, Deathmatch(), buttons);
}

void BM_ServerFrameIdleBots(benchmark::State& state) { figures.idle_ms = FrameMs(state, 0); }
void BM_ServerFrameFiringBots(benchmark::State& state)
{
    figures.firing_ms = FrameMs(state, ATTACK);
    std::printf("32 bots: idle %.3f ms (%.2f %% of the step), firing %.3f ms (%.2f %% of the step), "
                "firing / idle %.2fx\n",
                figures.idle_ms, figures.idle_ms / STEP_MS * 100.0, figures.firing_ms,
                figures.firing_ms / STEP_MS * 100.0, figures.idle_ms > 0 ? figures.firing_ms / figures.idle_ms : 0.0);
}

}  // namespace

BENCHMARK(BM_ServerFrameIdleBots)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ServerFrameFiringBots)->Unit(benchmark::kMicrosecond)->Iterations(200);
