// A small ragdoll plug-in for the game module's tests: it binds the game's table by name from
// the library handle it is given, begins a session when a map has spawned, installs its limb and
// push hooks, and each frame advances the session and takes the queued deaths and pushes. The
// tests give it each body's limbs and read back what it received.
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "shared/ragdoll_api.h"
#include "shared/ragdoll_game_api.h"

#define TESTDOLL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

ragdoll_plugin_api_t table;
const ragdoll_game_api_t* game;
uint32_t session;
std::vector<ragdoll_capsule_t> limbs[RAGDOLL_ENTITY_SLOTS];
std::vector<ragdoll_death_t> deaths;
std::vector<ragdoll_impulse_t> impulses;
int pushes;
float last_push[2];
int hook_size = RAGDOLL_HOOKS_MAX_BYTES;

int32_t QueryLimbs(const ragdoll_handle_t* body, ragdoll_limb_set_t* out)
{
    const auto& set = limbs[body->entity % RAGDOLL_ENTITY_SLOTS];
    if (set.empty())
        return 0;
    out->count = static_cast<uint32_t>(set.size());
    std::memcpy(out->capsules, set.data(), set.size() * sizeof set[0]);
    return 1;
}

int32_t QueryByRecord(const ragdoll_death_t* record, int32_t, ragdoll_limb_set_t* out)
{
    return QueryLimbs(&record->handle, out);
}

void Push(const ragdoll_handle_t*, const float*, const float*, float impulse, float second, int32_t)
{
    pushes++;
    last_push[0] = impulse;
    last_push[1] = second;
}

ragdoll_game_hooks_t hooks;

void GameLoaded(void* library)
{
    auto entry = reinterpret_cast<ragdoll_game_entry_fn>(dlsym(library, RAGDOLL_GAME_ENTRY));
    game = entry ? entry(RAGDOLL_GAME_VERSION, RAGDOLL_GAME_API_SIZE) : nullptr;
}

void MapSpawned(int server_frame)
{
    if (!game)
        return;
    game->BeginSession(++session, 1, static_cast<uint32_t>(server_frame));
    if (hook_size) {
        hooks = {RAGDOLL_GAME_VERSION, hook_size, QueryLimbs, Push, QueryLimbs, QueryByRecord};
        game->SetHooks(&hooks);
    }
}

void BeforeGameFrame(int server_frame)
{
    if (!game)
        return;
    game->AdvanceFrame(static_cast<uint32_t>(server_frame));
    ragdoll_death_t got[RAGDOLL_DEATH_RING];
    for (int n = game->TakeDeaths(got, RAGDOLL_DEATH_RING), i = 0; i < n; i++)
        deaths.push_back(got[i]);
    ragdoll_impulse_t pushed[RAGDOLL_IMPULSE_RING];
    for (int n = game->TakeImpulses(pushed, RAGDOLL_IMPULSE_RING), i = 0; i < n; i++)
        impulses.push_back(pushed[i]);
}

}  // namespace

TESTDOLL_EXPORT const ragdoll_plugin_api_t* DVX_GetRagdollPluginAPI(const ragdoll_engine_api_t* engine)
{
    if (!engine || engine->version != RAGDOLL_API_VERSION)
        return nullptr;
    table.version = RAGDOLL_API_VERSION;
    table.size = RAGDOLL_PLUGIN_MIN_BYTES;
    table.name = "testdoll-game";
    table.OnGameLoaded = GameLoaded;
    table.OnServerMapSpawned = MapSpawned;
    table.OnServerBeforeGameFrame = BeforeGameFrame;
    return &table;
}

// Test controls.
TESTDOLL_EXPORT const ragdoll_game_api_t* testdoll_game() { return game; }
// The next map begins the session after `last_session` (the game keeps its newest id).
TESTDOLL_EXPORT void testdoll_reset(int hooks_bytes, uint32_t last_session)
{
    session = last_session;
    for (auto& set : limbs)
        set.clear();
    deaths.clear();
    impulses.clear();
    pushes = 0;
    hook_size = hooks_bytes;
}
TESTDOLL_EXPORT void testdoll_set_limbs(uint32_t entity, const ragdoll_capsule_t* capsules, int count)
{
    limbs[entity % RAGDOLL_ENTITY_SLOTS].assign(capsules, capsules + count);
}
TESTDOLL_EXPORT int testdoll_deaths(ragdoll_death_t* out, int capacity)
{
    int n = 0;
    for (; n < capacity && n < static_cast<int>(deaths.size()); n++)
        out[n] = deaths[static_cast<size_t>(n)];
    return static_cast<int>(deaths.size());
}
TESTDOLL_EXPORT int testdoll_impulses(ragdoll_impulse_t* out, int capacity)
{
    int n = 0;
    for (; n < capacity && n < static_cast<int>(impulses.size()); n++)
        out[n] = impulses[static_cast<size_t>(n)];
    return static_cast<int>(impulses.size());
}
TESTDOLL_EXPORT int testdoll_pushes(float* last)
{
    last[0] = last_push[0];
    last[1] = last_push[1];
    return pushes;
}
