// One server frame's output with 32 protocol bots connected over UDP on 127.0.0.1: building,
// writing and sending every client's frame (SV_SendClientMessages), in the box room and in an
// open room with 1024 entities of which 30 % move. Reports per frame: the thread's CPU time
// (what one core spends; the wall time too, which a busy machine inflates), its share of the
// 100 ms game step, the bytes per client, and the heap allocations made while the frames are sent.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "server/sv_local.h"
#include "tests/support/protocol_bot.h"
#include "tools/lib/bsp_writer.h"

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

constexpr int BOTS = 32;
constexpr double STEP_MS = 100;

void StartEngineOnce()
{
    static bool started;
    if (started) return;
    started = true;
    std::string dir = std::filesystem::temp_directory_path() / ("dvx_bench_sv_frame_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/main/maps");
    if (chdir(dir.c_str()) != 0) std::abort();
    std::vector<std::string> args = {"drovack_dvx", "+set", "basedir", ".", "+set", "dedicated", "0",
                                     "+set", "deathmatch", "1", "+set", "port", "0",
                                     "+set", "cl_headless", "1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Com_StartEngine(static_cast<int>(argv.size()), argv.data());
}

void WriteMap(const std::string& name, const bsp_scene_t& scene)
{
    std::vector<uint8_t> bytes = Tool_BuildBsp(scene);
    std::ofstream out("main/maps/" + name + ".bsp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Step() { SV_RunFrame(100); }

// A running game with 32 bots that have signed on.
struct Arena {
    std::vector<std::unique_ptr<dvxbot::ProtocolBot>> bots;

    Arena(const std::string& map, int movers)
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
        Cvar_SetForced("maxclients", std::to_string(BOTS).c_str());
        Cvar_SetForced("mm_movers", std::to_string(movers).c_str());
        Cvar_SetForced("mm_spread", "3600");
        Cvar_SetForced("mm_moving_percent", "30");
        Com_sprintf(sv_module_dir, sizeof sv_module_dir, "%s", DVX_MOVER_MODULE_DIR);
        Cmd_RunLine(("map " + map).c_str());
        int port = NET_LocalPort(NET_SIDE_SERVER);
        for (int i = 0; i < BOTS; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "b%d", i);
            auto bot = std::make_unique<dvxbot::ProtocolBot>(dvxbot::BotOptions{.name = name, .userinfo_extra = ""});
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

    // Moves in, a game step, untimed.
    void Prepare()
    {
        movecmd_t cmd{};
        cmd.msec = 100;
        cmd.angles[1] = static_cast<short>(sv.frame_num * 300);   // turning in place: every player stays in the room
        for (auto& b : bots) b->SendMove(cmd);
        SV_ReadPackets();
        SV_StepGame();
    }

    void Drain()
    {
        for (auto& b : bots) b->Pump(0);
    }
};

double ThreadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void RunFrames(benchmark::State& state, const std::string& map, int movers)
{
    Arena arena(map, movers);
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
    state.counters["bytes_per_client_frame"] = static_cast<double>(bytes) / (per_frame * BOTS);
    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / per_frame;
    state.counters["entities_per_client"] = static_cast<double>(entities) / (per_frame * BOTS);
    std::printf("%s, %d bots: %.3f ms CPU per frame = %.2f %% of the %g ms step (wall %.2f %%), %.1f bytes per "
                "client per frame, %.1f entities per client frame, %.2f allocations per frame\n",
                movers ? "open room" : "box room", BOTS, cpu_ns / per_frame / 1e6,
                cpu_ns / per_frame / (STEP_MS * 1e6) * 100.0, STEP_MS, wall_ns / per_frame / (STEP_MS * 1e6) * 100.0,
                static_cast<double>(bytes) / (per_frame * BOTS), static_cast<double>(entities) / (per_frame * BOTS),
                static_cast<double>(allocations) / per_frame);
}

void BM_ServerFrameBox32Bots(benchmark::State& state) { RunFrames(state, "benchbox", 0); }
void BM_ServerFrameOpen1024Entities32Bots(benchmark::State& state) { RunFrames(state, "benchopen", 1024); }

}  // namespace

BENCHMARK(BM_ServerFrameBox32Bots)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_ServerFrameOpen1024Entities32Bots)->Unit(benchmark::kMicrosecond)->Iterations(300);
