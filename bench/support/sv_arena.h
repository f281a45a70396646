// A running local server with 32 (or more) protocol bots signed on over UDP on 127.0.0.1, for the server
// frame benchmarks: the engine started once per program in a temporary game folder, a map
// written from a scene, and the bots kept talking while others sign on.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "server/sv_local.h"
#include "tests/support/protocol_bot.h"
#include "tools/lib/bsp_writer.h"

namespace svbench {

constexpr int BOTS = 32;
constexpr double STEP_MS = 100;

inline void StartEngineOnce(const std::vector<std::string>& extra_args = {})
{
    static bool started;
    if (started) return;
    started = true;
    std::string dir = std::filesystem::temp_directory_path() / ("dvx_bench_sv_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/main/maps");
    if (chdir(dir.c_str()) != 0) std::abort();
    std::vector<std::string> args = {"drovack_dvx", "+set", "basedir", ".", "+set", "dedicated", "0",
                                     "+set", "deathmatch", "1", "+set", "port", "0",
                                     "+set", "cl_headless", "1"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Com_StartEngine(static_cast<int>(argv.size()), argv.data());
}

inline void WriteMap(const std::string& name, const bsp_scene_t& scene)
{
    std::vector<uint8_t> bytes = Tool_BuildBsp(scene);
    std::ofstream out("main/maps/" + name + ".bsp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void Step() { SV_RunFrame(100); }

// A running game with `count` bots that have signed on (the map and module set up by the
// caller before it runs "map").
struct Arena {
    std::vector<std::unique_ptr<dvxbot::ProtocolBot>> bots;

    explicit Arena(const std::string& map, int count = BOTS)
    {
        Cvar_SetForced("maxclients", std::to_string(count).c_str());
        Cmd_RunLine(("map " + map).c_str());
        int port = NET_LocalPort(NET_SIDE_SERVER);
        for (int i = 0; i < count; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "b%d", i);
            // Ten bots to a loopback host: each signs on within its host's burst of answers.
            auto bot = std::make_unique<dvxbot::ProtocolBot>(
                dvxbot::BotOptions{.name = name, .userinfo_extra = "", .local_host = "127.0.0." + std::to_string(2 + i / 10)});
            // While one bot signs on the server runs many frames, each 100 ms of its clock: every
            // bot, the one signing on too, talks each frame so that none of them times out.
            dvxbot::ProtocolBot* joining = bot.get();
            bot->SetIdle([this, joining] {
                Step();
                joining->SendRaw({});
                movecmd_t idle{};
                for (auto& b : bots) {
                    b->Pump(0);
                    b->SendMove(idle);
                }
            });
            if (!bot->Connect(port) || !bot->SignOn(10000)) {
                std::fprintf(stderr, "bot %d: %s\n", i, bot->Error().c_str());
                std::abort();
            }
            bot->SetIdle(nullptr);
            bots.push_back(std::move(bot));
        }
    }

    // Moves in (turning in place, with the given buttons), a game step, untimed.
    void Prepare(int buttons = 0)
    {
        movecmd_t cmd{};
        cmd.msec = 100;
        cmd.buttons = static_cast<byte>(buttons);
        cmd.angles[1] = static_cast<short>(sv.frame_num * 300);   // every player stays in the room
        for (auto& b : bots) b->SendMove(cmd);
        SV_ReadPackets();
        SV_StepGame();
    }

    void Drain()
    {
        for (auto& b : bots) b->Pump(0);
    }
};

inline double ThreadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Each iteration: the moves in and a game step untimed, the frame's sending timed on this
// thread's CPU clock, the bots' reading untimed. The mean per frame in ms, also given as the
// counters cpu_ms_per_frame and pct_of_step (its share of the step).
inline double SendFrameMs(benchmark::State& state, Arena& arena, int buttons)
{
    double cpu_ns = 0;
    long long frames = 0;
    for (auto _ : state) {
        double c0 = ThreadCpuNs();
        arena.Prepare(buttons);
        SV_SendClientMessages();
        cpu_ns += ThreadCpuNs() - c0;
        frames++;
        state.PauseTiming();
        arena.Drain();
        state.ResumeTiming();
    }
    const double ms = cpu_ns / static_cast<double>(frames) / 1e6;
    state.counters["cpu_ms_per_frame"] = ms;
    state.counters["pct_of_step"] = ms / STEP_MS * 100.0;
    return ms;
}

}  // namespace svbench
