// A small ragdoll plug-in for the binding tests. One source builds every case: PLUGIN_VERSION
// and PLUGIN_SIZE choose what its table claims. It registers a command and a cvar and notes
// its shutdown in the working folder, so tests see each step from outside. Its view hooks add
// three parts, keep them in reverse frame order and log each call for in-process tests; its
// other scene hooks log their calls too, and its view override answers what the test asks.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "shared/ragdoll_api.h"
#include "test_ragdoll_view.h"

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

bool quiet_shutdown;

void Shutdown()
{
    if (quiet_shutdown) return;
    if (FILE* f = std::fopen("shutdown.txt", "a")) {
        std::fputs("down\n", f);
        std::fclose(f);
    }
}
testdoll_view_calls_t view;

void Note(const char* what)
{
    if (!view.log.empty()) view.log += ' ';
    view.log += what;
}

void ViewBegin()
{
    Note("begin");
    const float origin[3] = {1, 2, 3}, angles[3] = {};
    for (int frame = 1; frame <= 3; frame++)
        engine->AddPartEntity(1, 0, origin, angles, frame, frame, 0, 1, nullptr, 0, 0, 0, 0, 0);
}

// The engine's order first, then the plug-in's own among equals: the later frame ahead.
void SortEntities(void* list, int count, int size, int (*compare)(const void*, const void*))
{
    Note("sort");
    view.sort_count = count;
    view.sort_size = size;
    view.compare = compare;
    if (size != static_cast<int>(sizeof(render_entity_t))) return;
    auto* first = static_cast<render_entity_t*>(list);
    std::sort(first, first + count, [compare](const render_entity_t& a, const render_entity_t& b) {
        const int order = compare(&a, &b);
        return order != 0 ? order < 0 : a.frame > b.frame;
    });
}

void ViewEnd(double seconds, render_entity_t* entities, int count)
{
    Note("end");
    view.end_seconds = seconds;
    view.end_entities = entities;
    view.end_count = count;
}

void EntitiesBegin(int server_frame, double seconds)
{
    Note("ents_begin");
    view.entities_frame = server_frame;
    view.entities_seconds = seconds;
}
void EntitiesAdded() { Note("ents_added"); }
void EntitiesEnd() { Note("ents_end"); }
void PacketParsed() { Note("packet"); }

void PlayerSkin(int slot, const char* folder, const char* alt_head)
{
    Note("skin");
    view.skin_slot = slot;
    view.skin_folder = folder ? folder : "(null)";
    view.skin_alt_head = alt_head ? alt_head : "";
}

int OverrideView(int entity, float* focus)
{
    Note("override");
    view.override_entity = entity;
    if (view.override_answer)
        for (int i = 0; i < 3; i++) focus[i] = view.override_focus[i];
    return view.override_answer;
}

template <typename Fn>
void Fill(int slot, Fn hook)
{
    table.scene_hooks[slot - RAGDOLL_FIRST_SCENE_SLOT] = reinterpret_cast<ragdoll_hook_fn>(hook);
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
    Fill(RAGDOLL_ON_VIEW_FRAME_BEGIN, ViewBegin);
    Fill(RAGDOLL_SORT_ENTITIES, SortEntities);
    Fill(RAGDOLL_ON_VIEW_FRAME_END, ViewEnd);
    Fill<ragdoll_entities_begin_fn>(RAGDOLL_ON_ENTITIES_BEGIN, EntitiesBegin);
    Fill<ragdoll_entities_added_fn>(RAGDOLL_ON_ENTITIES_ADDED, EntitiesAdded);
    Fill<ragdoll_entities_end_fn>(RAGDOLL_ON_ENTITIES_END, EntitiesEnd);
    Fill<ragdoll_packet_parsed_fn>(RAGDOLL_ON_PACKET_PARSED, PacketParsed);
    Fill<ragdoll_player_skin_fn>(RAGDOLL_ON_PLAYER_SKIN, PlayerSkin);
    Fill<ragdoll_override_view_fn>(RAGDOLL_OVERRIDE_VIEW, OverrideView);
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

// The view hooks' record, cleared; the shutdown goes without its note from here on.
extern "C" __attribute__((visibility("default"))) testdoll_view_calls_t* testdoll_view_calls()
{
    quiet_shutdown = true;
    view = {};
    return &view;
}
