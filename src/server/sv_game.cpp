// Game module binding: finding the module file (the program's own folder, then for a mod's
// classic module the game and mod-stack folders under the base folder), the extended attempt
// through GetGameAPIEx and the classic one through GetGameAPI with their acceptance rules, the
// game feature bits a module declares, and unbinding in order.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/files.h"
#include "common/pmove.h"
#include "server/sv_local.h"
#include "sys/sys.h"

gameapi_export_t* ge;
gameapi_import_t sv_import;
char sv_module_dir[PATH_MAX];

namespace {

void* game_library;
// A module released while an error unwinds may still have frames on the stack: its file is
// closed at the next safe point (a new binding or the next server frame), never under them.
void* retired_library;
gameapi_ex_import_t ex_import;

constexpr const char* CLASSIC_MODULE_FILE = "rezud86.so";
// A game folder's module path keeps the engine's path buffer: the folder, a slash, the file name
// and the terminator. A folder this long or longer cannot hold the module.
constexpr int kGameFolderLimit =
    MAX_OSPATH - 1 - static_cast<int>(std::char_traits<char>::length(CLASSIC_MODULE_FILE)) - 1;

// Cvars that ask for the extended module in a multiplayer game.
constexpr const char* multiplayer_extras[] = {
    "dm_lightramp", "dm_cast_bum", "dm_cast", "dm_jumppad_lock", "dm_props", "dm_modern_entities",
};

struct feature_text_t {
    int bit;
    const char* text;
};
constexpr feature_text_t feature_texts[] = {
    {GAMEFEAT_POV, " pov"},
    {GAMEFEAT_ALL_DISCONNECTS, " all-disconnects"},
    {GAMEFEAT_TEAM, " team"},
    {GAMEFEAT_NO_ENTITIES, " no-entities"},
};

bool IsSet(const char* name) { return Cvar_ValueOf(name) != 0; }

bool ExtendedWanted()
{
    bool multiplayer = IsSet("dedicated") || IsSet("deathmatch") || IsSet("coop");
    if (IsSet("dv_extlimits_game") || IsSet("g_weapon_cancel")) return true;
    if (multiplayer)
        for (const char* name : multiplayer_extras)
            if (IsSet(name)) return true;
    // Ragdolls need the engine's own module.
    return !multiplayer && Com_RagdollLoaded() && IsSet("cl_ragdoll");
}

bool GameIsMain()
{
    const char* game = Cvar_StringOf("game");
    return !game[0] || Com_CompareNoCase(game, "main") == 0;
}

std::string ModuleFolder() { return sv_module_dir[0] ? std::string(sv_module_dir) : Sys_ProgramDir(); }

// The program's folder is the platform's to limit, as for the renderer and the plug-in.
void* TryLoad(const std::string& folder, const char* file)
{
    void* handle = Sys_LoadLibraryFrom(folder, file);
    if (handle) Com_PrintDebug("LoadLibrary (%s/%s)\n", folder.c_str(), file);
    return handle;
}

// A game folder too long for the module's path is never skipped in silence: the mod's module
// might be there.
void* TryGameFolder(const std::string& folder)
{
    if (folder.size() >= static_cast<std::size_t>(kGameFolderLimit))
        Sys_Fatal("game directory path is too long to load %s from: \"%s\" (the limit is %i characters)",
                  CLASSIC_MODULE_FILE, folder.c_str(), kGameFolderLimit);
    return TryLoad(folder, CLASSIC_MODULE_FILE);
}

void* Lookup(const char* name) { return Sys_LibraryEntry(game_library, name); }

void NoteLoaded()
{
    Com_RagdollNoteGame(game_library);
    const ragdoll_plugin_api_t* ragdoll = SV_Ragdoll();
    if (ragdoll && ragdoll->OnGameLoaded) ragdoll->OnGameLoaded(game_library);
}

void ResetBinding()
{
    ge = nullptr;
    svs.game = sv_binding_t{};
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void FailBinding(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A refused module is released first, so the next game start can load one again.
    Sys_UnloadingGame();
    ResetBinding();
    Com_RaiseError(ERR_DROP, "%s", text);
}

void ReadFeatures()
{
    Cvar_SetForced("g_features", "0");
    ge->init();
    if (!Cvar_Lookup("g_features")) return;
    int value = static_cast<int>(Cvar_ValueOf("g_features"));
    int bits = value & GAMEFEAT_SUPPORTED;
    svs.game.features = bits;
    if (bits) {
        const char* texts[4];
        for (int i = 0; i < 4; i++) texts[i] = (bits & feature_texts[i].bit) ? feature_texts[i].text : "";
        Com_PrintMessage("Game features:%s%s%s%s\n", texts[0], texts[1], texts[2], texts[3]);
    }
    if (value & ~GAMEFEAT_SUPPORTED)
        Com_PrintMessage("Game features not supported by this server: %i\n", value & ~GAMEFEAT_SUPPORTED);
}

// Returns true when bound, false when the module offers no extended entry (fall back).
bool BindExtended()
{
    ex_import = gameapi_ex_import_t{};
    ex_import.version = GAME_API_EX_VERSION;
    ex_import.size = GAME_API_EX_IMPORT_SIZE;
    ex_import.import = sv_import;
    ex_import.limits = EXTLIMITS_ENGINE;
    ex_import.move_player_extended = SV_MovePlayerExtended;

    Sys_GetGameAPI();
    auto entry = reinterpret_cast<get_game_api_ex_fn>(Lookup("GetGameAPIEx"));
    if (!entry) {
        if (game_library) Sys_UnloadingGame();
        Com_PrintMessage(
            "dv_extlimits_game: game DLL does not export GetGameAPIEx (classic mod) - falling back to "
            "standard protocol %i.\n",
            PROTOCOL_LEGACY);
        return false;
    }
    NoteLoaded();
    gameapi_ex_export_t* result = entry(&ex_import);
    if (!result) FailBinding("failed to load DVX game DLL");
    if (result->version != GAME_API_EX_VERSION || result->size < GAME_API_EX_EXPORT_MIN_SIZE)
        FailBinding("DVX game DLL is version %i (size %i), expected %i", result->version, result->size,
                    GAME_API_EX_VERSION);
    svs.game.extended = 1;
    svs.game.client_ext_offset = result->client_ext_offset;
    svs.game.limits = EXTLIMITS_ENGINE;
    svs.game.set_level_mode = result->size >= GAME_API_EX_EXPORT_SIZE ? result->set_level_mode : nullptr;
    ge = &result->exports;
    return true;
}

void BindClassic()
{
    svs.game = sv_binding_t{};
    Sys_GetGameAPI();
    auto entry = reinterpret_cast<get_game_api_fn>(Lookup("GetGameAPI"));
    if (!entry) FailBinding("failed to load game DLL");
    NoteLoaded();
    gameapi_export_t* result = entry(&sv_import);
    if (!result) FailBinding("failed to load game DLL");
    if (result->api_version != GAME_API_VERSION)
        FailBinding("game is version %i, not %i", result->api_version, GAME_API_VERSION);
    ge = result;
}

}  // namespace

void SV_CloseRetiredModule()
{
    if (!retired_library) return;
    void* handle = retired_library;
    retired_library = nullptr;
    if (!Sys_FreeLibrary(handle)) Com_RaiseError(ERR_FATAL, "FreeLibrary failed for game library");
}

void* Sys_GetGameAPI()
{
    SV_CloseRetiredModule();
    if (game_library) Com_RaiseError(ERR_FATAL, "Sys_GetGameAPI without Sys_UnloadingGame");
    std::string folder = ModuleFolder();
    // The engine's own code loads only from the program's folder. A game folder other than main
    // means a community module, which is never the engine's own; a mod's classic module may also
    // sit in its game or mod-stack folders under the base folder, where downloads never write a
    // library.
    if (ExtendedWanted() && GameIsMain()) game_library = TryLoad(folder, GAME_MODULE_FILE);
    if (!game_library) game_library = TryLoad(folder, CLASSIC_MODULE_FILE);
    if (!game_library)
        for (const std::string& mod_folder : FS_GameModuleFolders())
            if ((game_library = TryGameFolder(mod_folder))) break;
    // Without a community module the engine's own module serves the classic interface too.
    if (!game_library && GameIsMain()) game_library = TryLoad(folder, GAME_MODULE_FILE);
    return game_library;
}

void Sys_UnloadingGame()
{
    if (!game_library) return;
    Com_RagdollNoteGame(nullptr);
    const ragdoll_plugin_api_t* ragdoll = SV_Ragdoll();
    if (ragdoll && ragdoll->OnGameUnloading) ragdoll->OnGameUnloading();
    SV_CloseRetiredModule();
    retired_library = game_library;
    game_library = nullptr;
}

void SV_LoadGameModule()
{
    if (ge) SV_ShutdownGameModule();
    SV_FillImportTable(&sv_import);
    bool bound = false;
    if (IsSet("dv_extlimits_game")) bound = BindExtended();
    if (!bound) BindClassic();
    svs.game.check_saved = reinterpret_cast<check_saved_files_fn>(Lookup(GAME_CHECK_SAVED_ENTRY));
    ReadFeatures();
}

void SV_ShutdownGameModule()
{
    if (!ge) return;
    ge->shutdown();
    Sys_UnloadingGame();
    ResetBinding();
    Cvar_SetForced("g_features", "0");
    Cvar_SetForced("g_idle", "0");
}
