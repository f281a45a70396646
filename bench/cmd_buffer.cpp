// The command buffer's cost per line as more text waits behind the lines being run: the same
// pass of short lines, and the same pass of a command that keeps putting lines in front of the
// buffer (as an alias does), each with 100 KB waiting behind a "wait" and with nothing behind.
// x_behind and x_front are the ratios; the buffer takes lines off its front and puts text in
// front without moving what waits, so both stay near 1 (aim at most 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "common/common.h"
#include "fuzz/fuzz_engine.h"

namespace {

constexpr int kFrontLines = 2048;
int front_runs;

void Nothing() {}
// Puts another line and itself in front, kFrontLines times a pass.
void Front()
{
    if (++front_runs < kFrontLines) Cbuf_InsertText("n; front\n");
}

// The engine core as the fuzz targets start it: zone, command buffer, cvar commands, prints
// going nowhere.
void SetUp()
{
    static bool started;
    if (started) return;
    started = true;
    Fuzz_StartCore();
    Cmd_AddCommand("n", Nothing);
    Cmd_AddCommand("front", Front);
}

// Seconds of the pass that runs `lines` up to its "wait", with `behind` waiting after it; the
// best of `rounds`. The waiting text is one line of spaces, run outside the timing.
double Pass(const std::string& lines, const std::string& behind, int rounds)
{
    const std::string text = lines + "wait\n" + behind;
    double best = 1e9;
    for (int round = 0; round < rounds; round++) {
        front_runs = 0;
        const auto t0 = std::chrono::steady_clock::now();
        Cbuf_AddText(text.c_str());
        Cbuf_ExecuteAll();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        Cbuf_ExecuteAll();
    }
    return best;
}

void BM_LinesWithTextWaitingBehind(benchmark::State& state)
{
    SetUp();
    std::string lines;
    for (int i = 0; i < 4096; i++) lines += "n\n";
    const std::string behind = std::string(100 * 1024, ' ') + "\n";
    double plain = 0, plain_behind = 0, front = 0, front_behind = 0;
    for (auto _ : state) {
        plain = Pass(lines, "", 50);
        plain_behind = Pass(lines, behind, 50);
        front = Pass("front\n", "", 50);
        front_behind = Pass("front\n", behind, 50);
    }
    state.counters["lines_us"] = plain * 1e6;
    state.counters["lines_behind_us"] = plain_behind * 1e6;
    state.counters["front_us"] = front * 1e6;
    state.counters["front_behind_us"] = front_behind * 1e6;
    state.counters["x_behind"] = plain_behind / plain;
    state.counters["x_front"] = front_behind / front;
    std::printf("4096 lines: %.0f us, %.0f us with 100 KB waiting behind: %.2fx; %d lines put in front one by one: "
                "%.0f us, %.0f us with 100 KB behind: %.2fx\n",
                plain * 1e6, plain_behind * 1e6, plain_behind / plain, 2 * kFrontLines, front * 1e6,
                front_behind * 1e6, front_behind / front);
}
BENCHMARK(BM_LinesWithTextWaitingBehind)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
