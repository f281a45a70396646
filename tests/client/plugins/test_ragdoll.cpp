// A small ragdoll plug-in for the binding tests. One source builds every case: PLUGIN_VERSION
// and PLUGIN_SIZE choose what its table claims. It registers a command and a cvar and notes
// its shutdown in the working folder, so tests see each step from outside.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "shared/ragdoll_api.h"

namespace {
const ragdoll_engine_api_t* engine;
ragdoll_plugin_api_t table;

void Hello() { engine->Print("rd hello %s\n", engine->ArgAt(1)); }

void Init()
{
    engine->Print("testdoll init services=%d\n", engine->size);
    engine->AddCommand("rd_hello", Hello);
    engine->CvarGet("rd_tuning", "3", 0);
}

void Shutdown()
{
    if (FILE* f = std::fopen("shutdown.txt", "a")) {
        std::fputs("down\n", f);
        std::fclose(f);
    }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const ragdoll_plugin_api_t* DVX_GetRagdollPluginAPI(
    const ragdoll_engine_api_t* e)
{
    engine = e;
    if (e->version != 1) return nullptr;
    table.version = PLUGIN_VERSION;
    table.size = PLUGIN_SIZE;
    table.name = "testdoll";
    table.OnInit = Init;
    table.OnShutdown = Shutdown;
    return &table;
}

// For the in-process tests: one part entity added through the engine table, with a lighting
// block of the given size whose light count is 1, asking for directional light.
extern "C" __attribute__((visibility("default"))) int testdoll_add_part(int client, int part, int block_size, int shell)
{
    unsigned char block[sizeof(render_entity_t)] = {};
    const int light_count = 1;
    const size_t count_at = offsetof(render_entity_t, light_count) - RENDER_ENTITY_LIGHT_BLOCK;
    std::memcpy(block + count_at, &light_count, sizeof light_count);
    const float origin[3] = {1, 2, 3}, angles[3] = {0, 90, 0};
    return engine->AddPartEntity(client, part, origin, angles, 4, 3, 1, 0, block, block_size, 1, RENDER2_DIRECTIONAL,
                                 shell, 0x1ff);
}

// The plug-in's impact effect, through the engine table.
extern "C" __attribute__((visibility("default"))) void testdoll_impact(const float* origin, int count)
{
    engine->ImpactEffect(origin, nullptr, count, 1, 1, 100);
}
