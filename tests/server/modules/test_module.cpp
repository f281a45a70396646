// A small game module for the server's tests. One source builds every binding case; the
// variant macros choose which entries exist and what they answer. It reports what the
// engine did to it through cvars ("tm_*") so that tests need no link to it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/game_api.h"

// Both entry points go through FillExports, which copies the engine's import table into gi and
// aims live at the table handed back, so nothing may use gi or live's callbacks before it has run.
// Init then allocates the entities and publishes them through live, SpawnEntities raises the count
// in use, and Shutdown frees the memory by tag. Event counts are kept in cvars rather than in
// variables here, so they carry on when the module is bound again.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

gameapi_import_t gi;
gameapi_export_t ge_table;
[[maybe_unused]] gameapi_ex_export_t ex_table;
gameapi_export_t* live = &ge_table;   // the table the engine reads
edict_t* edicts;
int32_t bounds_count;
void* bounds_storage[OBJECT_BOUNDS_ITEMS];

// A missing cvar is created with the fallback, so tests set only what they care about; text that
// is not a number reads as 0.
int Setting(const char* name, const char* fallback = "0")
{
    return std::atoi(gi.cvar_find_or_create(name, fallback, 0)->string);
}

void Report(const char* name, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    gi.cvar_force_set(name, text);
}

void Init()
{
    int max = Setting("tm_max_edicts", "64");
    edicts = static_cast<edict_t*>(gi.zone_alloc(max * static_cast<int>(sizeof(edict_t)), TAG_GAME));
    // Written through live because an extended binding uses the table inside ex_table, not
    // ge_table.
    live->edicts = edicts;
    live->max_edicts = max;
    // Entity 0 is the world and the clients follow it, so maxclients 8 starts with 9 entities in
    // use.
    live->num_edicts = Setting("maxclients", "1") + 1;
    // Passed on as text, so a test's "777" reaches g_features unchanged.
    const char* features = gi.cvar_find_or_create("tm_features", "0", 0)->string;
    gi.cvar_force_set("g_features", features);
    Report("tm_inits", Setting("tm_inits") + 1);
}

void Shutdown()
{
    gi.zone_free_tag(TAG_LEVEL);
    gi.zone_free_tag(TAG_GAME);
    gi.clear_object_bounds();
    edicts = nullptr;
    Report("tm_shutdowns", Setting("tm_shutdowns") + 1);
}

// Adds the models the test asks for and grows the entities in use.
void SpawnEntities(const char*, const char*, const char*)
{
    bounds_count = 0;
    int models = Setting("tm_models");
    for (int i = 0; i < models; i++) {
        char name[64];
        std::snprintf(name, sizeof name, "models/test/m%d.md2", i);
        gi.model_index(name);
    }
    int want = Setting("tm_edicts");
    // A request outside the range is ignored, not clamped: with 2 in use and room for 64, asking
    // for 10 marks entities 2 to 9, while 65 changes nothing. A later, smaller request does not
    // shrink the count.
    if (want > live->num_edicts && want <= live->max_edicts) {
        for (int i = live->num_edicts; i < want; i++) edicts[i].in_use = 1;
        live->num_edicts = want;
    }
    Report("tm_spawns", Setting("tm_spawns") + 1);
}

void RunFrame() { Report("tm_frames", Setting("tm_frames") + 1); }

[[maybe_unused]] void SetLevelMode(int enable, const extlimits_t* limits)
{
    Report("tm_levelmode", enable && limits ? 1 : 0);
}

void Nothing() {}
void NothingEnt(edict_t*) {}
void NothingEntText(edict_t*, char*) {}
void NothingThink(edict_t*, movecmd_t*) {}
// Refuses while the cvar tm_refuse is set; a text other than "1" becomes the "rejmsg" key.
int Connect(edict_t*, char* userinfo)
{
    const char* refuse = gi.cvar_find_or_create("tm_refuse", "", 0)->string;
    if (!refuse[0]) {
        Report("tm_connects", Setting("tm_connects") + 1);
        return 1;
    }
    if (std::strcmp(refuse, "1") != 0) {
        std::size_t used = std::strlen(userinfo);
        // Appends in place, so userinfo must be a buffer of MAX_INFO_STRING bytes; a longer
        // message is cut to the space left.
        std::snprintf(userinfo + used, MAX_INFO_STRING - used, "\\rejmsg\\%s", refuse);
    }
    return 0;
}

void Disconnect(edict_t*) { Report("tm_disconnects", Setting("tm_disconnects") + 1); }
int32_t* BoundsCount() { return &bounds_count; }
void** BoundsStorage() { return bounds_storage; }
int LightSources() { return 0; }

[[maybe_unused]] gameapi_export_t* FillExports(gameapi_import_t* import, gameapi_export_t* table)
{
    gi = *import;
    // Must precede the assignments below. The clearing that follows also wipes the entity pointer
    // and counts, which Init fills in again.
    live = table;
    *live = gameapi_export_t{};
    live->api_version = GAME_API_VERSION;
    live->init = Init;
    live->shutdown = Shutdown;
    live->spawn_entities = SpawnEntities;
    live->client_connect = Connect;
    live->client_begin = NothingEnt;
    live->client_userinfo_changed = NothingEntText;
    live->client_disconnect = Disconnect;
    live->client_command = NothingEnt;
    live->client_think = NothingThink;
    live->run_frame = RunFrame;
    live->server_command = Nothing;
    live->object_bounds_count = BoundsCount;
    live->object_bounds_storage = BoundsStorage;
    live->light_source_count = LightSources;
    // The engine steps through the entity array by this size.
    live->edict_size = static_cast<int32_t>(sizeof(edict_t));
    return live;
}

}  // namespace

#ifndef TM_NO_CLASSIC
EXPORT gameapi_export_t* GetGameAPI(gameapi_import_t* import)
{
#ifdef TM_CLASSIC_NULL
    (void)import;
    return nullptr;
#else
    gameapi_export_t* e = FillExports(import, &ge_table);
#ifdef TM_CLASSIC_VERSION
    // Overrides the number after a normal fill, so the version is the only thing wrong with the
    // table.
    e->api_version = TM_CLASSIC_VERSION;
#endif
    return e;
#endif
}
#endif

#ifdef TM_EXTENDED
EXPORT gameapi_ex_export_t* GetGameAPIEx(gameapi_ex_import_t* import)
{
#ifdef TM_EX_NULL
    (void)import;
    return nullptr;
#else
    // The null test comes first because the others read through the pointer; an import larger than
    // the expected size is accepted.
    if (!import || import->version != GAME_API_EX_VERSION || import->size < GAME_API_EX_IMPORT_SIZE) return nullptr;
    // Cleared before FillExports, since the exports are part of this record and would be wiped
    // with it.
    ex_table = gameapi_ex_export_t{};
    FillExports(&import->import, &ex_table.exports);
    ex_table.version = GAME_API_EX_VERSION;
    ex_table.size = GAME_API_EX_EXPORT_SIZE;
    ex_table.word = GAME_API_EX_WORD;
    ex_table.client_ext_offset = GAME_CLIENT_EXT_OFFSET;
    ex_table.set_level_mode = SetLevelMode;
#ifdef TM_EX_SIZE
    // Replaces the size set above, leaving a filled table whose header alone is off.
    ex_table.size = TM_EX_SIZE;
#endif
#ifdef TM_EX_VERSION
    ex_table.version = TM_EX_VERSION;
#endif
    return &ex_table;
#endif
}
#endif
