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
static_assert((sizeof(ragdoll_plugin_api_t) - offsetof(ragdoll_plugin_api_t, OnInit)) / sizeof(void*) ==
              RAGDOLL_PLUGIN_HOOKS);
// A plug-in table must reach the last hook slot.
constexpr int RAGDOLL_PLUGIN_MIN_BYTES = static_cast<int>(sizeof(ragdoll_plugin_api_t));

using ragdoll_entry_fn = const ragdoll_plugin_api_t* (*)(const ragdoll_engine_api_t* engine);
constexpr const char* RAGDOLL_ENTRY = "DVX_GetRagdollPluginAPI";
constexpr const char* RAGDOLL_LIBRARY = "ragdoll.so";
