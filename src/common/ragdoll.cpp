// Ragdoll plug-in binding: loading ragdoll.so from the program's folder, checking its table,
// the engine's service table it receives, and its shutdown with the commands it registered.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/com_services.h"
#include "common/ragdoll.h"
#include "shared/game_api.h"
#include "sys/sys.h"

namespace {
constexpr int kPrintBytes = 4096;

void* plugin_library;
ragdoll_client_active_fn client_active;
// Null until a table has passed the checks in Com_RagdollBind, and null again after shutdown. The
// other functions take it as the sign that a plug-in is held.
const ragdoll_plugin_api_t* plugin;
// These handles are only remembered, to be passed to the plug-in when it binds. Nothing in this
// binding frees them.
void* renderer_library;
void* game_library;

char command_names[RAGDOLL_MAX_COMMANDS][RAGDOLL_COMMAND_CHARS];
int command_count;

void Ragdoll_Print(const char* format, ...)
{
    if (!format) return;
    char text[kPrintBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text is passed as an argument, so percent signs in it are not expanded a second
    // time.
    Com_PrintMessage("%s", text);
}

float Ragdoll_CvarValue(const cvar_t* var) { return var ? var->value : 0.0f; }
const char* Ragdoll_CvarString(const cvar_t* var) { return var && var->string ? var->string : ""; }
int Ragdoll_CvarModified(const cvar_t* var) { return var && var->modified ? 1 : 0; }
cvar_t* Ragdoll_CvarClearModified(cvar_t* var)
{
    if (var) var->modified = 0;
    return var;
}
float Ragdoll_CvarValueByName(const char* name) { return Cvar_ValueOf(name); }

void Ragdoll_AddCommand(const char* name, cmd_handler_fn handler)
{
    if (name && name[0] && command_count < RAGDOLL_MAX_COMMANDS) {
        // The command is registered under this copy, cut to fit the slot, and not under the
        // plug-in's own string. Com_RagdollShutdown later walks the same slots to remove the
        // commands.
        char* slot = command_names[command_count++];
        std::snprintf(slot, RAGDOLL_COMMAND_CHARS, "%s", name);
        Cmd_AddCommand(slot, handler);
        return;
    }
    Cmd_AddCommand(name, handler);
}

int Ragdoll_LoadFile(const char* path, void** buffer)
{
    if (!buffer) return FS_ReadWhole(path, nullptr);
    *buffer = nullptr;
    int length = FS_ReadWhole(path, buffer);
    // A failed read leaves the plug-in with a null pointer, whatever the reader stored there, so
    // it can test the pointer or the negative length.
    if (length < 0) *buffer = nullptr;
    return length;
}

// Client state services: without a connection they give their stated defaults.
int Ragdoll_ClientActive() { return client_active && client_active() ? 1 : 0; }
// Only SS_GAME counts as running; every other server state gives 0.
int Ragdoll_ServerRunning() { return Com_GetServerState() == SS_GAME ? 1 : 0; }
double Ragdoll_ClientTime() { return 0.0; }
int Ragdoll_ServerFrame() { return 0; }
float Ragdoll_LerpFraction() { return 0.0f; }
int Ragdoll_PlayerNum() { return 0; }
int Ragdoll_MaxEntities() { return LIMITS_CLASSIC.max_entities; }
int Ragdoll_MaxModels() { return LIMITS_CLASSIC.max_models; }
int Ragdoll_ModelConfigBase() { return EXTLIMITS_CLASSIC.cs_models; }
void Ragdoll_PlayerOrigin(float* out)
{
    if (out) out[0] = out[1] = out[2] = 0;
}
// Returning 0 leaves the output arrays untouched, so a caller must check the result before reading
// them.
int Ragdoll_EntityPose(int, float*, float*) { return 0; }
const char* Ragdoll_ConfigString(int) { return ""; }
int Ragdoll_IsTeamGame() { return 0; }
int Ragdoll_InlineModelCount() { return 0; }
int Ragdoll_PointContents(const float*, int) { return 0; }
int Ragdoll_Trace(const float*, const float* end, const float*, const float*, int, int, float* fraction,
                  float* end_point)
{
    // No collision map: the trace runs its whole length.
    if (fraction) *fraction = 1.0f;
    // The end point matches the fraction of 1, and either output may be null.
    if (end_point && end) Vec3_Copy(end, end_point);
    return 0;
}
int Ragdoll_ForEachBrush(int, ragdoll_brush_fn, void*) { return 0; }
void Ragdoll_ImpactEffect(const float*, const float*, int, float, float, float) {}
int Ragdoll_AddPartEntity(int, int, const float*, const float*, int, int, int, float, const void*, int, int, int, int,
                          int)
{
    return -1;
}
void Ragdoll_ReadEntity(const void*, float*, float*, float*, int*, int*, float*, float*) {}
int Ragdoll_ForEachBrushEntity(ragdoll_brush_entity_fn callback, void*) { return callback ? 1 : 0; }

// The client replaces the services that read its state before the plug-in loads.
ragdoll_engine_api_t kEngineTable = {
    RAGDOLL_API_VERSION,
    static_cast<int32_t>(sizeof(ragdoll_engine_api_t)),
    RAGDOLL_RENDER_ENTITY_BYTES,
    Ragdoll_Print,
    Cvar_FindOrCreate,
    Cvar_SetString,
    Ragdoll_CvarValue,
    Ragdoll_CvarString,
    Ragdoll_CvarModified,
    Ragdoll_CvarClearModified,
    Ragdoll_CvarValueByName,
    Ragdoll_AddCommand,
    Cmd_ArgCount,
    Cmd_ArgAt,
    Ragdoll_LoadFile,
    Z_Free,
    Com_GameDir,
    Ragdoll_ClientActive,
    Ragdoll_ServerRunning,
    Ragdoll_ClientTime,
    Ragdoll_ServerFrame,
    Ragdoll_LerpFraction,
    Ragdoll_PlayerNum,
    Ragdoll_MaxEntities,
    Ragdoll_MaxModels,
    Ragdoll_ModelConfigBase,
    Ragdoll_PlayerOrigin,
    Ragdoll_EntityPose,
    Ragdoll_ConfigString,
    Ragdoll_IsTeamGame,
    Ragdoll_InlineModelCount,
    Ragdoll_PointContents,
    Ragdoll_Trace,
    Ragdoll_ForEachBrush,
    Ragdoll_ImpactEffect,
    Ragdoll_AddPartEntity,
    Ragdoll_ReadEntity,
    Ragdoll_ForEachBrushEntity,
};

void RunWithout() { Cvar_FindOrCreate("cl_ragdoll", "0", 0); }
}  // namespace

const ragdoll_plugin_api_t* Com_RagdollPlugin() { return plugin; }
const ragdoll_engine_api_t* Com_RagdollEngineTable() { return &kEngineTable; }
// The table can be changed only until a plug-in holds it. Services put in later could not be
// relied on, since the plug-in receives the table in its entry call and may already have used it.
ragdoll_engine_api_t* Com_RagdollServicesToFill() { return plugin ? nullptr : &kEngineTable; }
bool Com_RagdollLoaded() { return plugin != nullptr; }
const char* Com_RagdollName() { return plugin && plugin->name ? plugin->name : "unknown"; }
// The handle must be noted before Com_RagdollBind runs, because the bind is the only place that
// passes it on.
void Com_RagdollNoteRenderer(void* library) { renderer_library = library; }
void Com_RagdollNoteGame(void* library) { game_library = library; }
void Com_SetRagdollClientActive(ragdoll_client_active_fn active) { client_active = active; }

void Com_RagdollLoad()
{
    if (plugin) return;
    // Code is loaded only from the program's own folder, never by a searched plain name.
    Com_RagdollBind(Sys_LoadLibrary(RAGDOLL_LIBRARY, false));
}

void Com_RagdollBind(void* library)
{
    if (plugin) {
        // One plug-in is already held. The binding owns each handle it is given, so the extra one
        // is released here and the held one stays as it is.
        Sys_FreeLibrary(library);
        return;
    }
    plugin_library = library;
    if (!plugin_library) {
        RunWithout();
        Com_PrintMessage("DVX: %s not found; running without ragdoll plugin.\n", RAGDOLL_LIBRARY);
        return;
    }
    // A library without the entry point yields a null table and takes the same refusal path as one
    // with a wrong version. The engine table is static, so the pointer given out stays valid.
    auto entry = reinterpret_cast<ragdoll_entry_fn>(Sys_LibraryEntry(plugin_library, RAGDOLL_ENTRY));
    const ragdoll_plugin_api_t* table = entry ? entry(&kEngineTable) : nullptr;
    // The version must match exactly, while the size only has a lower bound, so a table with more
    // fields at its end is accepted. The null test comes first because the other two read the
    // table.
    if (!table || table->version != RAGDOLL_API_VERSION || table->size < RAGDOLL_PLUGIN_MIN_BYTES) {
        Com_PrintMessage("DVX: %s ABI mismatch; running without ragdoll plugin.\n", RAGDOLL_LIBRARY);
        // The global plugin has not been set yet, so no pointer into the library is left behind
        // when it is freed.
        Sys_FreeLibrary(plugin_library);
        plugin_library = nullptr;
        RunWithout();
        return;
    }
    // This is set before the message and the hooks: Com_RagdollName reads the name through it, and
    // code called from OnInit already finds the plug-in loaded.
    plugin = table;
    Com_PrintMessage("DVX: loaded %s (%s)\n", RAGDOLL_LIBRARY, Com_RagdollName());
    if (plugin->OnInit) plugin->OnInit();
    // OnInit comes first, then the renderer and the game, each only if its library was noted and
    // the plug-in has the hook.
    if (renderer_library && plugin->OnRendererLoaded) plugin->OnRendererLoaded(renderer_library);
    if (game_library && plugin->OnGameLoaded) plugin->OnGameLoaded(game_library);
}

void Com_RagdollShutdown()
{
    if (!plugin) return;
    // The hook runs while the library is still loaded and its commands still exist.
    if (plugin->OnShutdown) plugin->OnShutdown();
    // The handlers are code inside the library, so the commands must be gone before
    // Sys_FreeLibrary; otherwise typing one would jump into unloaded memory. Names that no longer
    // exist are skipped.
    for (int i = 0; i < command_count; i++)
        if (Cmd_Exists(command_names[i])) Cmd_RemoveCommand(command_names[i]);
    // Resetting the count frees the name slots for a later bind.
    command_count = 0;
    plugin = nullptr;
    Sys_FreeLibrary(plugin_library);
    plugin_library = nullptr;
}
