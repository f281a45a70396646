// The module's side of the binding: GetGameAPI, GetGameAPIEx and SetLevelMode, the limits
// block with its extended flag, the export table's accessors and ShutdownGame.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/g_ipfilter.h"
#include "game/g_local.h"
#include "game/player/p_services.h"
#include "game/player/p_vote.h"
#include "game/vehicle/v_vehicle.h"
#include "game/world/w_services.h"

// Filled by value from the engine's table in BindImports, so engine calls work only after
// GetGameAPI or GetGameAPIEx has bound the module.
gameapi_import_t gi;
gameapi_ex_export_t g_ex_export;
// One table serves both bindings: the extended record embeds it, the classic entry returns it.
gameapi_export_t& g_export = g_ex_export.exports;
game_level_t level;
game_session_t game;
spawnextra_t st;
edict_t* g_edicts;

namespace {

// G_Limits ignores this copy while extended is false, so the two are set together wherever either
// changes.
extlimits_t limits = EXTLIMITS_CLASSIC;
bool extended = false;
// Null after a classic binding; callers of G_MoveEntry must be ready for that.
move_player_extended_fn move_entry = nullptr;

int32_t object_bounds_count;
void* object_bounds_storage[OBJECT_BOUNDS_ITEMS];

// The text goes through "%s" so that a percent sign inside it is not read as a format directive.
void SharedPrint(const char* text) { gi.game_log("%s", text); }
void SharedFatal(const char* text) { gi.game_error("%s", text); }

void BindImports(const gameapi_import_t* import)
{
    gi = *import;
    // Resets what an earlier extended binding may have left, so a later classic one starts from
    // the classic limits.
    limits = EXTLIMITS_CLASSIC;
    extended = false;
    move_entry = nullptr;
    // The helper library reports through the engine from now on.
    Shared_Print = SharedPrint;
    Shared_Fatal = SharedFatal;

    // Clears the whole extended record, g_export included, so it must come before the assignments
    // below. After a classic binding the extended fields stay zero.
    g_ex_export = {};
    g_export.api_version = GAME_API_VERSION;
    g_export.init = InitGame;
    g_export.shutdown = ShutdownGame;
    g_export.spawn_entities = ED_LoadFromFile;
    g_export.write_game = G_SaveGameState;
    g_export.read_game = G_LoadGameState;
    g_export.write_level = G_SaveLevelState;
    g_export.read_level = ReadLevel;
    g_export.client_connect = Player_Connect;
    g_export.client_begin = Player_Enter;
    g_export.client_userinfo_changed = Player_UserinfoChanged;
    g_export.client_disconnect = Player_Disconnect;
    g_export.client_command = Player_Command;
    g_export.client_think = Player_Think;
    g_export.run_frame = G_RunServerFrame;
    g_export.server_command = G_ServerConsoleCommand;
    g_export.object_bounds_count = G_ObjectBoundsCount;
    g_export.object_bounds_storage = G_ObjectBoundsStorage;
    g_export.light_source_count = G_LightSourceCount;
    g_export.edict_size = EDICT_SIZE;
}

}  // namespace

// Which object the reference names depends on the mode, so one kept across SetLevelMode may show
// the wrong block.
const extlimits_t& G_Limits() { return extended ? limits : EXTLIMITS_CLASSIC; }
bool G_ExtendedLimits() { return extended; }
move_player_extended_fn G_MoveEntry() { return move_entry; }

// The engine gets accessors for the count and the array, and reaches the module's own storage
// through the addresses they return.
int32_t* G_ObjectBoundsCount() { return &object_bounds_count; }
void** G_ObjectBoundsStorage() { return object_bounds_storage; }

void G_ClearObjectBounds()
{
    object_bounds_count = 0;
    std::memset(object_bounds_storage, 0, sizeof object_bounds_storage);
}

void Com_GamePrint(const char* format, ...)
{
    // Longer text is cut to 1023 characters and the terminator.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    gi.game_log("%s", text);
}

void ShutdownGame()
{
    gi.game_log("==== ShutdownGame ====\n");
    NAV_FreeNodes(level.nav_graph);
    level.nav_graph = nullptr;
    G_FreeMarks();
    // Votes, vehicles and their wheels, and the shots' corpse list point into the entity array
    // being freed.
    KickVote_Forget();
    G_RagdollDropCorpseCache();
    Vehicle_ClearAll();
    gi.zone_free_tag(TAG_LEVEL);
    gi.zone_free_tag(TAG_GAME);
    AI_ReleaseMemoryPool();
    G_FreePushedList();
    // The entity array has gone with the tagged memory, so both the module's pointer and the
    // exported copy are cleared.
    g_edicts = nullptr;
    g_export.edicts = nullptr;
    game.client_array = nullptr;
    gi.clear_object_bounds();
    G_ClearIpFilters();
}

extern "C" {

// The returned table is static: the caller must not free it, and a second binding rewrites it in
// place.
__attribute__((visibility("default"))) gameapi_export_t* GetGameAPI(gameapi_import_t* import)
{
    if (!import)
        return nullptr;
    BindImports(import);
    return &g_export;
}

__attribute__((visibility("default"))) gameapi_ex_export_t* GetGameAPIEx(gameapi_ex_import_t* import)
{
    // A record of another version, or one too short to hold what we read, binds nothing.
    if (!import || import->version != GAME_API_EX_VERSION || import->size < GAME_API_EX_IMPORT_SIZE)
        return nullptr;
    BindImports(&import->import);
    // Must follow BindImports, which sets these three back to their classic values.
    limits = import->limits;
    extended = true;
    move_entry = import->move_player_extended;

    g_ex_export.version = GAME_API_EX_VERSION;
    g_ex_export.size = GAME_API_EX_EXPORT_SIZE;
    g_ex_export.word = GAME_API_EX_WORD;
    g_ex_export.client_ext_offset = GAME_CLIENT_EXT_OFFSET;
    g_ex_export.set_level_mode = SetLevelMode;
    return &g_ex_export;
}

// Enabling without a block counts as switching off. The block is copied, so the caller need not
// keep it; move_entry is left as bound.
__attribute__((visibility("default"))) void SetLevelMode(int enable, const extlimits_t* block)
{
    if (enable && block) {
        limits = *block;
        extended = true;
    } else {
        limits = EXTLIMITS_CLASSIC;
        extended = false;
    }
}

}  // extern "C"
