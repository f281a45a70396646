// Reading the clients' packets (SV_ReadPackets) with 16, 64 and 256 protocol bots connected over
// UDP on 127.0.0.1, each sending one move a frame: the server's CPU time per packet and per
// frame, finding each packet's sender through the sender index and, as the reference, by
// walking every slot. The two arms take turns frame by frame (index, walk, walk, index); the
// figures are medians of the rounds with their min and max.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/rounds.h"
#include "bench/support/sv_arena.h"

namespace {

using namespace svbench;

struct read_figures_t {
    benchrounds::spread_t index_us, walk_us, walk_over_index;
};

std::map<int, read_figures_t>& Figures()
{
    static std::map<int, read_figures_t> f;
    return f;
}

int AcceptedPackets()
{
    int n = 0;
    for (int i = 0; i < SV_MaxClients(); i++)
        n += svs.clients[i].channel.incoming_sequence;
    return n;
}

void BM_ReadPackets(benchmark::State& state)
{
    const int bots = static_cast<int>(state.range(0));
    StartEngineOnce();
    WriteMap("benchbox", Tool_BoxRoomScene());
    Com_sprintf(sv_module_dir, sizeof sv_module_dir, "%s", DVX_MOVER_MODULE_DIR);
    Cvar_SetForced("mm_movers", "0");
    Arena arena("benchbox", bots);
    movecmd_t cmd{};
    cmd.msec = 100;
    // One frame's moves sent untimed, their reading timed: microseconds per accepted packet.
    auto frame = [&](bool walk) {
        cmd.angles[1] = static_cast<short>(sv.frame_num * 300);
        for (auto& b : arena.bots) b->SendMove(cmd);
        sv_read_by_slots = walk;
        int before = AcceptedPackets();
        double c0 = ThreadCpuNs();
        SV_ReadPackets();
        double ns = ThreadCpuNs() - c0;
        int read = AcceptedPackets() - before;
        sv_read_by_slots = false;
        SV_StepGame();
        SV_SendClientMessages();
        arena.Drain();
        return read > 0 ? ns / 1e3 / read : 0.0;
    };
    for (int i = 0; i < 20; i++)   // steady state
        frame(false);
    std::vector<double> index_us, walk_us, ratios;
    for (auto _ : state) {
        for (int round = 0; round < 40; round++) {
            double a = frame(false), b = frame(true);
            double b2 = frame(true), a2 = frame(false);
            index_us.push_back((a + a2) / 2);
            walk_us.push_back((b + b2) / 2);
            ratios.push_back((b + b2) / (a + a2));
        }
    }
    read_figures_t f{benchrounds::Spread(index_us), benchrounds::Spread(walk_us), benchrounds::Spread(ratios)};
    Figures()[bots] = f;
    state.counters["us_per_packet"] = f.index_us.median;
    state.counters["walk_us_per_packet"] = f.walk_us.median;
}

BENCHMARK(BM_ReadPackets)->Arg(16)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

struct summary_t {
    summary_t() { Figures(); }
    ~summary_t()
    {
        if (Figures().empty())
            return;
        std::printf("\nreading client packets, CPU per packet: median of interleaved rounds (min-max)\n");
        std::printf("  %7s %26s %26s %22s %16s\n", "clients", "sender index us", "walking the slots us", "walk/index",
                    "index % of step");
        for (auto& [bots, f] : Figures())
            std::printf("  %7d %10.2f (%5.2f-%6.2f) %10.2f (%5.2f-%6.2f) %6.2fx (%.2f-%.2f) %15.2f%%\n", bots,
                        f.index_us.median, f.index_us.min, f.index_us.max, f.walk_us.median, f.walk_us.min,
                        f.walk_us.max, f.walk_over_index.median, f.walk_over_index.min, f.walk_over_index.max,
                        f.index_us.median * bots / (STEP_MS * 1e3) * 100.0);
    }
} summary;

}  // namespace
