// The whole server frame with 8 protocol bots holding the trigger of a Tommygun in a generated
// room among 48 characters (six gangs of every kind of fighter and a dog, spawned with dm_cast 1)
// that warn, draw and fight them, against the same room without the characters. Prints the
// frame's CPU time as a share of the 100 ms step for both, and their ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/support/sv_arena.h"
#include "tools/lib/fight_scene.h"

namespace {

using namespace svbench;

constexpr int ATTACK = 1;
constexpr int PLAYERS = 8;
constexpr int GANGS = 6;
constexpr int WARM_FRAMES = 150;   // the gangs warn, count down and engage first

bsp_scene_t FightHall(bool with_gangs)
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-1024, -1024, 0}, {1024, 1024, 256});
    scene.entities = {{{"classname", "worldspawn"}, {"message", "Fight hall"}}};
    for (int i = 0; i < PLAYERS; i++) {
        char origin[48];
        std::snprintf(origin, sizeof origin, "%d %d 25", -96 + 64 * (i % 4), -32 + 64 * (i / 4));
        scene.entities.push_back({{"classname", "info_player_deathmatch"}, {"origin", origin}, {"angle", "0"}});
    }
    if (!with_gangs) return scene;
    // The gangs stand in a ring around the players, each facing the middle.
    for (int g = 0; g < GANGS; g++) {
        double a = g * 2 * 3.14159265358979 / GANGS;
        float x = static_cast<float>(std::round(560 * std::cos(a))), y = static_cast<float>(std::round(560 * std::sin(a)));
        int yaw = static_cast<int>(std::lround(g * 360.0 / GANGS + 180)) % 360;
        for (bsp_entity_t& e : Tool_FightGangEntities(x, y, 25, yaw)) scene.entities.push_back(e);
    }
    return scene;
}

struct figures_t {
    double empty_ms = 0, fight_ms = 0;
};
figures_t figures;
std::unique_ptr<Arena> arena;
std::string arena_map;

Arena& Hall(bool with_gangs)
{
    StartEngineOnce({"+set", "cheats", "1", "+set", "developer", "1", "+set", "dm_cast", "1"});
    std::string map = with_gangs ? "benchfight" : "benchfight_empty";
    if (arena_map != map) {
        WriteMap(map, FightHall(with_gangs));
        sv_module_dir[0] = 0;   // the real game module beside the program
        arena.reset();
        arena = std::make_unique<Arena>(map, PLAYERS);
        arena_map = map;
        for (auto& b : arena->bots) {
            b->SendCommand("give Tommygun");
            b->SendCommand("give Bullets 999");
            b->SendCommand("use Tommygun");
        }
        for (int i = 0; i < WARM_FRAMES; i++) {
            arena->Prepare(i > 20 ? ATTACK : 0);
            SV_SendClientMessages();
            arena->Drain();
        }
    }
    return *arena;
}

double FrameMs(benchmark::State& state, bool with_gangs)
{
    return SendFrameMs(state, Hall(with_gangs), ATTACK);
}

void BM_ServerFrameEmptyHall(benchmark::State& state) { figures.empty_ms = FrameMs(state, false); }
void BM_ServerFrameFightingGangs(benchmark::State& state)
{
    figures.fight_ms = FrameMs(state, true);
    size_t flashes = 0;   // the characters' shots the players saw: they do fight
    for (auto& b : arena->bots) flashes += b->CharacterFlashes().size();
    std::printf("characters' muzzle flashes seen by the players: %zu\n", flashes);
    std::printf("8 firing players: empty hall %.3f ms (%.2f %% of the step), with 48 fighting characters "
                "%.3f ms (%.2f %% of the step), characters / empty %.2fx\n",
                figures.empty_ms, figures.empty_ms / STEP_MS * 100.0, figures.fight_ms,
                figures.fight_ms / STEP_MS * 100.0, figures.empty_ms > 0 ? figures.fight_ms / figures.empty_ms : 0.0);
}

}  // namespace

BENCHMARK(BM_ServerFrameEmptyHall)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ServerFrameFightingGangs)->Unit(benchmark::kMicrosecond)->Iterations(200);
