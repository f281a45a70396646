// The ragdoll plug-in's binary interface: the engine's service table handed to the plug-in
// and the plug-in's hook table read back. Both are in-memory records of this build's layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/engine_records.h"   // cvar_t, command handlers
#include "shared/ref_api.h"          // render_entity_t

constexpr int RAGDOLL_API_VERSION = 1;
// Bytes of a render entity record as the plug-in reads it: the record the renderer hands over.
constexpr int RAGDOLL_RENDER_ENTITY_BYTES = static_cast<int>(sizeof(render_entity_t));
constexpr int RAGDOLL_MAX_COMMANDS = 32;   // command names remembered for removal
constexpr int RAGDOLL_COMMAND_CHARS = 64;

using ragdoll_brush_fn = int (*)(const void* brush, void* user);
using ragdoll_brush_entity_fn = int (*)(int entity, int model, int server_frame, double t0, double t1,
                                        const float* prev_origin, const float* prev_angles, const float* origin,
                                        const float* angles, int moving, void* user);

struct ragdoll_engine_api_t {
    int32_t version;
    int32_t size;
    int32_t render_entity_size;
    void (*Print)(const char* format, ...);
    cvar_t* (*CvarGet)(const char* name, const char* default_value, int flags);
    cvar_t* (*CvarSet)(const char* name, const char* value);
    float (*CvarValue)(const cvar_t* var);
    const char* (*CvarString)(const cvar_t* var);
    int (*CvarModified)(const cvar_t* var);
    cvar_t* (*CvarClearModified)(cvar_t* var);
    float (*CvarValueByName)(const char* name);
    void (*AddCommand)(const char* name, cmd_handler_fn handler);
    int (*ArgCount)();
    const char* (*ArgAt)(int index);
    int (*LoadFile)(const char* path, void** buffer);
    void (*FreeFile)(void* block);
    const char* (*GameDirName)();
    int (*ClientActive)();
    int (*ServerRunning)();
    double (*ClientTime)();
    int (*ServerFrame)();
    float (*LerpFraction)();
    int (*PlayerNum)();
    int (*MaxEntities)();
    int (*MaxModels)();
    int (*ModelConfigBase)();
    void (*PlayerOrigin)(float* out);
    int (*EntityPose)(int entity, float* origin, float* angles);
    const char* (*ConfigString)(int index);
    int (*IsTeamGame)();
    int (*InlineModelCount)();
    int (*PointContents)(const float* point, int head_node);
    int (*Trace)(const float* start, const float* end, const float* mins, const float* maxs, int head_node, int mask,
                 float* fraction, float* end_point);
    int (*ForEachBrush)(int model, ragdoll_brush_fn callback, void* user);
    void (*ImpactEffect)(const float* origin, const float* direction, int count, float push, float scatter,
                         float speed);
    int (*AddPartEntity)(int client, int part, const float* origin, const float* angles, int frame, int old_frame,
                         int interpolate, float scale, const void* lighting, int lighting_size, int use_lighting,
                         int renderfx2_request, int shell, int object_mask);
    void (*ReadEntity)(const void* entity, float* origin, float* old_origin, float* angles, int* frame, int* old_frame,
                       float* backlerp, float* scale);
    int (*ForEachBrushEntity)(ragdoll_brush_entity_fn callback, void* user);
};
constexpr int RAGDOLL_ENGINE_SERVICES = 35;
static_assert((sizeof(ragdoll_engine_api_t) - offsetof(ragdoll_engine_api_t, Print)) / sizeof(void*) ==
              RAGDOLL_ENGINE_SERVICES);

using ragdoll_hook_fn = void (*)();

struct ragdoll_plugin_api_t {
    int32_t version;
    int32_t size;
    const char* name;
    void (*OnInit)();
    void (*OnShutdown)();
    void (*OnClientDisconnected)();
    void (*OnRendererLoaded)(void* library);
    void (*OnRendererUnloading)();
    void (*OnGameLoaded)(void* library);
    void (*OnGameUnloading)();
    void (*OnServerMapSpawning)(const char* map_model);
    void (*OnServerMapSpawned)(int server_frame);
    void (*OnServerBeforeGameFrame)(int server_frame);
    void (*OnServerPacketsRead)();
    void (*OnServerAfterGameFrame)();
    void (*OnServerShutdown)();
    void (*OnClientMapLoaded)(const char* map_model);
    void (*OnServerRagdollTuning)(const char* tuning);
    ragdoll_hook_fn scene_hooks[21];   // slots 15-35, called by the scene code
};
constexpr int RAGDOLL_PLUGIN_HOOKS = 36;
// Slots of the hooks that the scene code calls (scene_hooks[slot - RAGDOLL_FIRST_SCENE_SLOT]).
enum ragdoll_scene_slot_t : int {
    RAGDOLL_FIRST_SCENE_SLOT = 15,
    RAGDOLL_ON_PLAYER_SKIN = 15,
    RAGDOLL_ON_VIEW_FRAME_BEGIN = 16,
    RAGDOLL_ON_ENTITIES_BEGIN = 17,
    RAGDOLL_UNCALLED_SLOT = 18,   // nothing calls it
    RAGDOLL_ON_SPECIAL_MODEL_ENTITY = 19,
    RAGDOLL_ON_ENTITY_STATE_BLOCK = 20,
    RAGDOLL_ON_ENTITY_ADDED = 21,
    RAGDOLL_GET_ENTITY_POSE = 22,
    RAGDOLL_IS_ENTITY_OWNED = 23,
    RAGDOLL_ON_ENTITY_PART_ADDED = 24,
    RAGDOLL_ON_ENTITIES_ADDED = 25,
    RAGDOLL_ON_ENTITIES_END = 26,
    RAGDOLL_SORT_ENTITIES = 27,
    RAGDOLL_ON_VIEW_FRAME_END = 28,
    RAGDOLL_ON_MUZZLE_FLASH = 29,
    RAGDOLL_ON_TEMP_ENTITY_IMPACT = 30,
    RAGDOLL_ON_PACKET_PARSED = 31,
    RAGDOLL_ON_TEMP_ENTITY_EXPLOSION = 32,
    RAGDOLL_CLAIM_IMPACT_EFFECT = 33,
    RAGDOLL_DRAW_IMPACT_EFFECT = 34,
    RAGDOLL_OVERRIDE_VIEW = 35,
};
// The scene hooks' types, as the engine calls them and a plug-in fills them in.
// The player's slot (-1: not one of the player records), its model folder and the alternative
// head model's path (null: none).
using ragdoll_player_skin_fn = void (*)(int slot, const char* model_folder, const char* alt_head);
using ragdoll_entities_begin_fn = void (*)(int server_frame, double seconds);
using ragdoll_entities_added_fn = void (*)();
using ragdoll_entities_end_fn = void (*)();
using ragdoll_packet_parsed_fn = void (*)();
// Non-zero: the camera looks at the focus point (world units).
using ragdoll_override_view_fn = int (*)(int entity, float* focus);
using ragdoll_muzzle_flash_fn = void (*)(int entity, const float* position, const float* angles, int kind,
                                         int silenced, int local);
static_assert((sizeof(ragdoll_plugin_api_t) - offsetof(ragdoll_plugin_api_t, OnInit)) / sizeof(void*) ==
              RAGDOLL_PLUGIN_HOOKS);
// A plug-in table must reach the last hook slot.
constexpr int RAGDOLL_PLUGIN_MIN_BYTES = static_cast<int>(sizeof(ragdoll_plugin_api_t));

using ragdoll_entry_fn = const ragdoll_plugin_api_t* (*)(const ragdoll_engine_api_t* engine);
constexpr const char* RAGDOLL_ENTRY = "DVX_GetRagdollPluginAPI";
constexpr const char* RAGDOLL_LIBRARY = "ragdoll.so";
