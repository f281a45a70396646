// Starting a game and spawning a map: client slots and the entity ring, the map, demo,
// cinematic and picture change, the classic or extended protocol choice with its reasons, the
// promotion of a classic spawn that outgrows its limits, the per-level buffers, configstring
// sections with their find-or-add services, baselines and the map-load timing record.
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>

#include <cstring>

#include "common/cmodel.h"
#include "common/files.h"
#include "common/msg.h"
#include "server/sv_local.h"
#include "server/sv_parse.h"
#include "common/host_hooks.h"
#include "sys/sys.h"

// Classic and extended limits of a level: the capability record and the configstring sections.
bool sv_promote;
// Another name for the record in the common code, so whatever the spawn writes here can be read
// there without including the server.
sv_map_timing_t& sv_map_timing = com_map_timing;

namespace {

// A hidden argument of SV_FindIndex: ToScratch must have filled it just before. It holds one name
// at a time, so a second lookup overwrites the first.
char scratch[MAX_CS_CHARS];   // the name a find-or-add works on
char nextserver_text[256];
// Set by SV_SpawnServer before the protocol choice. It lives outside sv because sv is wiped in
// each spawn pass while the loaded map is kept.
cmodel_t* world_model;

// Holds the model slot PLAYER_MODEL_INDEX in extended levels, so that no ordinary model is given
// that index.
constexpr const char* RESERVED_PLAYER_NAME = "#dvx_reserved_player";
constexpr int WORLD_LIMIT = 4095;   // classic coordinates reach this far

struct run_state_row_t {
    int state;
    const char* text;
};
constexpr run_state_row_t run_state_texts[] = {
    {SS_DEAD, "dead"}, {SS_LOADING, "loading"}, {SS_GAME, "game"},
    {SS_CINEMATIC, "cinematic"}, {SS_DEMO, "demo"}, {SS_PIC, "pic"},
};

// SV_ChangeMap compares the last four characters of the name, so a suffix in this table must be
// exactly four characters long.
struct level_kind_t {
    const char* suffix;
    int state;
};
constexpr level_kind_t level_kinds[] = {
    {".cin", SS_CINEMATIC}, {".dm2", SS_DEMO}, {".pcx", SS_PIC}, {".tga", SS_PIC},
};

bool Dedicated() { return com_dedicated && com_dedicated->value != 0; }

double Seconds() { return Sys_Microseconds() * 1e-6; }

// The state is kept twice, for the server and for the common code; setting both here keeps them
// equal.
void Publish(int state)
{
    sv.state = state;
    Com_SetServerState(state);
}

// Stores without telling clients and ignores an index outside the table. Spawning uses it for its
// own strings; SV_FindIndex pairs it with a broadcast.
void SetConfigstringRaw(int index, const char* text)
{
    char* cs = SV_Configstring(index);
    if (cs) Com_sprintf(cs, MAX_CS_CHARS, "%s", text);
}

// Sends a changed configstring to every client unless the level is still being spawned.
void BroadcastConfigstring(int index, const char* text, int extra_byte = -1)
{
    if (sv.state == SS_LOADING || !sv.multicast.data) return;
    SZ_Clear(&sv.multicast);
    MSG_PutByte(&sv.multicast, svc_configstring);
    MSG_PutShort(&sv.multicast, index);
    MSG_PutString(&sv.multicast, text);
    // Only skins use the extra byte: it follows the string and carries the length of one name in
    // the list. The default of -1 leaves it out.
    if (extra_byte >= 0) MSG_PutByte(&sv.multicast, extra_byte);
    SV_Multicast(nullptr, MC_ALL_RELIABLE);
}

void SendCommandToAll(const char* text)
{
    // With no level running this does nothing, so SV_ChangeMap can call it before the very first
    // spawn.
    if (sv.state == SS_DEAD || !sv.multicast.data) return;
    SZ_Clear(&sv.multicast);
    MSG_PutByte(&sv.multicast, svc_stufftext);
    MSG_PutString(&sv.multicast, text);
    SV_Multicast(nullptr, MC_ALL_RELIABLE);
}

// A level can move to the extended limits only while it is still loading, and only with a module
// that can run in both modes. Later an overflow is an error.
bool Promotable()
{
    return sv.state == SS_LOADING && !sv.extended && svs.game.extended && svs.game.set_level_mode;
}

// Copies a name into the scratch buffer, lower-cased; false when it does not fit.
bool ToScratch(const char* name)
{
    if (!name) name = "";
    size_t length = std::strlen(name);
    // The length must stay below the buffer size so that the terminator fits too.
    if (length >= sizeof scratch) return false;
    std::memcpy(scratch, name, length + 1);
    Com_LowerCase(scratch);
    return true;
}

bool InPak(const char* path)
{
    return FindFile(path, false).from_pak;
}

void OfferDownload(const char* name)
{
    // The name must contain a directory, must not climb out with ".." and must be a valid game
    // path.
    if (std::strstr(name, "..") || !std::strchr(name, '/') || !FS_ValidGamePath(name)) {
        Com_PrintMessage("WARNING: %s will not be offered for download\n", name);
        return;
    }
    // Only the last extension counts, in any letter case: native code is not offered to clients.
    const char* dot = std::strrchr(name, '.');
    if (dot && (Com_CompareNoCase(dot, ".dll") == 0 || Com_CompareNoCase(dot, ".so") == 0 ||
                Com_CompareNoCase(dot, ".exe") == 0)) {
        Com_PrintMessage("WARNING: %s will not be offered for download\n", name);
        return;
    }
    // Files inside a pak are left out, as are names already on the list; neither is worth a
    // warning.
    if (InPak(name)) return;
    for (int i = 0; i < sv.offer_count; i++)
        if (std::strcmp(sv.offers + i * MAX_CS_CHARS, name) == 0) return;
    // The offer table was allocated with max_images entries, so that is also its limit here.
    if (sv.offer_count >= sv.limits.max_images) {
        Com_PrintMessage("WARNING: no room to offer %s for download\n", name);
        return;
    }
    Com_sprintf(sv.offers + sv.offer_count * MAX_CS_CHARS, MAX_CS_CHARS, "%s", name);
    sv.offer_count++;
}

// Reads just the first four bytes and compares them with the extended ident. A missing or shorter
// file counts as not extended, so the spawn goes on with the other tests.
bool IsQbspMap(const char* path)
{
    fs_found_t found = FindFile(path, false);
    if (!found || found.length < 4) return false;
    char ident[4] = {};
    size_t got = std::fread(ident, 1, sizeof ident, found.stream.get());
    return got == 4 && std::memcmp(ident, BSP_IDENT_EXTENDED, 4) == 0;
}

void CheckPathLength(const char* map)
{
    const char* game = Cvar_StringOf("game");
    // With no game set the directory is "main", which has 4 characters.
    int g = game[0] ? static_cast<int>(std::strlen(game)) : 4;
    // The 13 are the 9 characters of "/navdata/" and the 4 of ".nav". The map cycle file, with its
    // slash, takes over if it is longer.
    int n = static_cast<int>(std::strlen(map)) + 13;
    int cycle = static_cast<int>(std::strlen(Cvar_StringOf("g_mapcycle_file"))) + 1;
    if (cycle > n) n = cycle;
    for (const char* name : {"basedir", "cddir"}) {
        const char* v = Cvar_StringOf(name);
        int length = static_cast<int>(std::strlen(v));
        // A 64-character buffer holds 63 and the terminator. Map "base1" gives n = 18 and "main"
        // gives g = 4, so the directory may have 63 - 1 - 18 - 4 = 40 characters, the same figure
        // the message prints as 62 - n - g. An unset directory is skipped.
        if (!length || n + 1 + length + g <= 63) continue;
        Com_RaiseError(ERR_DROP,
                       "%s is too long for the game DLL: \"%s\" has %i characters. The game builds "
                       "%s/%s/navdata/%s.nav (and other file names) in 64-character buffers, so with "
                       "this game directory and map %s may have at most %i characters. Start the "
                       "server from the game folder without +set %s, or move the game to a shorter "
                       "folder.",
                       name, v, length, name, game[0] ? game : "main", map, name, 62 - n - g, name);
    }
}

void ResetSlotsForSpawn()
{
    for (int i = 0; i < SV_MaxClients(); i++) {
        sv_client_t& cl = svs.clients[i];
        // Clients that were further along fall back to connected and keep their slot, but have to
        // enter the new level again.
        if (cl.state > SVCL_CONNECTED) cl.state = SVCL_CONNECTED;
        // No frame of the old level may serve as the base for a new one, so each slot starts
        // without a last frame.
        cl.last_frame = -1;
    }
}

void LoadInlineModels(int model_count)
{
    // Model 0 is the world and already sits in slot 1, so inline model i normally goes to slot i +
    // 1.
    for (int i = 1; i < model_count; i++) {
        int j = i + 1;
        // Later models move up by one more: model 253 takes slot 254 and model 254 takes slot 256.
        if (sv.extended && i >= PLAYER_MODEL_INDEX - 1) j = i + 2;   // 255 stays the player's
        if (j >= sv.limits.max_models)
            Com_RaiseError(ERR_DROP, "SV_SpawnServer: inline brush model %i exceeds max_models %u", i,
                           static_cast<unsigned>(sv.limits.max_models));
        char* cs = SV_Configstring(sv.limits.cs_models + j);
        Com_sprintf(cs, MAX_CS_CHARS, "*%i", i);
        // Uses the name just written to the configstring, so slot, name and model always agree.
        sv.models[j] = CM_InlineModel(cs);
    }
}

// Records how each entity stands after spawning, as the state later updates can be measured
// against. Must run after the spawn frames, and after the final pass, because each pass allocates
// new baselines.
void MakeBaselines()
{
    if (!ge || !ge->edicts) return;
    // The module's count is limited to the size of the baselines array.
    int count = ge->num_edicts < sv.limits.max_entities ? ge->num_edicts : sv.limits.max_entities;
    for (int e = 1; e < count; e++) {
        edict_t* ent = SV_EntityAt(e);
        if (!ent || !ent->in_use) continue;   // a module may count past its array
        // Entities without model, effect or sound give a client nothing to show or play; their
        // baseline stays zeroed.
        if (!ent->state.model_index && !ent->state.effects && !ent->state.sound) continue;
        // Without this the old origin could still hold a place from before spawning, and the
        // baseline would suggest a movement.
        Vec3_Copy(ent->state.origin, ent->state.old_origin);
        ent->state.number = e;
        sv.baselines[e] = ent->state;
    }
}

}  // namespace

const char* SV_RunStateText(int state)
{
    for (const auto& row : run_state_texts)
        if (row.state == state) return row.text;
    return "?";
}

// The name ends up inside quotes in console commands and as part of a file path, so quotes,
// semicolons, line breaks, slashes and colons are refused. The characters '*', '$' and '+' pass
// because SV_ChangeMap gives them a meaning.
bool SV_ValidName(const char* name)
{
    if (!name || !name[0]) return false;
    if (std::strstr(name, "..")) return false;
    return std::strpbrk(name, "\";\n\r/\\:") == nullptr;
}

// Strings lie in one block at a fixed stride. The result is null before the buffers exist or
// outside the table, and it becomes invalid when SV_FreeLevelBuffers runs.
char* SV_Configstring(int index)
{
    if (!sv.configstrings || index < 0 || index >= sv.limits.cs_total) return nullptr;
    return sv.configstrings + static_cast<size_t>(index) * MAX_CS_CHARS;
}

// ---------------------------------------------------------------------------------------
// Level buffers

void SV_FreeLevelBuffers()
{
    // Freeing null is harmless, so this may run before any level was allocated or twice in a row.
    std::free(sv.models);
    std::free(sv.configstrings);
    std::free(sv.baselines);
    std::free(sv.multicast_buf);
    std::free(sv.bounds_names);
    std::free(sv.bounds);
    std::free(sv.offers);
    // The pointers are cleared because other functions take a null table to mean that no level is
    // loaded.
    sv.models = nullptr;
    sv.configstrings = nullptr;
    sv.baselines = nullptr;
    sv.multicast_buf = nullptr;
    sv.bounds_names = nullptr;
    sv.bounds = nullptr;
    sv.offers = nullptr;
    sv.bounds_count = sv.bounds_capacity = sv.offer_count = 0;
    // The multicast buffer pointed into the memory just freed and must not keep that address.
    SZ_Init(&sv.multicast, nullptr, 0);
}

// Sizes every level table from the capability record, which therefore has to be filled first. It
// does not attach the multicast buffer; SV_SpawnServer does that afterwards, with the protocol.
void SV_AllocLevelBuffers(bool extended)
{
    SV_FreeLevelBuffers();
    if (extended)
        MSG_ExtendedServerCaps(&sv.limits);
    else
        MSG_ClassicServerCaps(&sv.limits);
    sv.extended = extended ? 1 : 0;
    const server_caps_t& l = sv.limits;
    sv.bounds_capacity = extended ? l.max_models : LIMITS_CLASSIC.max_models;
    // Zeroed memory matters here: an empty configstring is how SV_FindIndex recognises the end of
    // a section.
    sv.models = static_cast<cmodel_t**>(std::calloc(l.max_models, sizeof(cmodel_t*)));
    sv.configstrings = static_cast<char*>(std::calloc(l.cs_total, MAX_CS_CHARS));
    sv.baselines = static_cast<ent_state_t*>(std::calloc(l.max_entities, sizeof(ent_state_t)));
    sv.multicast_buf = static_cast<byte*>(std::calloc(l.max_message_size, 1));
    sv.bounds_names = static_cast<char*>(std::calloc(sv.bounds_capacity, MAX_CS_CHARS));
    sv.bounds = static_cast<sv_bounds_record_t*>(std::calloc(sv.bounds_capacity, sizeof(sv_bounds_record_t)));
    sv.offers = static_cast<char*>(std::calloc(l.max_images, MAX_CS_CHARS));
    if (!sv.models || !sv.configstrings || !sv.baselines || !sv.multicast_buf || !sv.bounds_names ||
        !sv.bounds || !sv.offers)
        Com_RaiseError(ERR_FATAL, "SV_AllocLevelBuffers: out of memory");
}

// ---------------------------------------------------------------------------------------
// Configstring sections

int SV_FindIndex(int base, int size)
{
    // Index 0 means no resource, so an empty name maps to it and slot 0 of a section is never
    // handed out.
    if (!scratch[0]) return 0;
    if (!sv.configstrings) return 0;
    int i = 1;
    for (; i < size; i++) {
        const char* cs = SV_Configstring(base + i);
        // Entries are added without gaps, so the first empty slot ends the search and becomes the
        // new one. The reserved player name fills its slot in advance, which makes the search walk
        // past it.
        if (!cs[0]) break;
        if (std::strcmp(cs, scratch) == 0) return i;
    }
    // Slots 1 to size - 1 are all taken. Returning 0 in the promotable case lets the module finish
    // this pass, whose result is then discarded.
    if (i == size) {
        if (Promotable()) {
            sv_promote = true;   // the spawn is redone under the extended limits
            return 0;
        }
        Com_RaiseError(ERR_DROP, "*Index: overflow [%i]", base);
    }
    // Stored first, then announced; while the level loads the broadcast does nothing.
    SetConfigstringRaw(base + i, scratch);
    BroadcastConfigstring(base + i, scratch);
    return i;
}

int SV_FindOrAddModel(const char* name)
{
    if (!ToScratch(name)) return 0;
    // The reserved name is answered without a search, since its slot is fixed.
    if (sv.extended && std::strcmp(scratch, RESERVED_PLAYER_NAME) == 0) return PLAYER_MODEL_INDEX;
    // A section ends where the next one begins, so its size is the difference of the two bases.
    return SV_FindIndex(sv.limits.cs_models, sv.limits.cs_sounds - sv.limits.cs_models);
}

int SV_FindOrAddSound(const char* name)
{
    if (!ToScratch(name)) return 0;
    return SV_FindIndex(sv.limits.cs_sounds, sv.limits.cs_images - sv.limits.cs_sounds);
}

int SV_FindOrAddImage(const char* name)
{
    int size = sv.limits.cs_skins - sv.limits.cs_images;
    // Modules without feature bits, and empty names, take the plain lookup like models and sounds.
    if (!svs.game.features || !name || !name[0]) {
        if (!ToScratch(name)) return 0;
        return SV_FindIndex(sv.limits.cs_images, size);
    }
    // A module with feature bits names images by path: only pictures get an index, anything
    // else referenced while spawning may be offered for download.
    if (!ToScratch(name) || !std::strchr(name + 1, '/')) return 0;
    int index = 0;
    if (std::strncmp(scratch, "/pics/", 6) == 0) index = SV_FindIndex(sv.limits.cs_images, size);
    // Offers are collected only during the spawn. The leading slash is dropped because game paths
    // are relative: "/pics/a.pcx" is offered as "pics/a.pcx".
    if (sv.state == SS_LOADING && sv_allow_download && sv_allow_download->value != 0)
        OfferDownload(scratch[0] == '/' ? scratch + 1 : scratch);
    return index;
}

// All skins of a model share one configstring, joined without separators, and the result is a
// character offset, not a count. This works only if the skin names of a model have the same
// length: with four-character names the first three get offsets 0, 4 and 8.
int PF_FindOrAddSkin(int model, const char* skin)
{
    if (!sv.configstrings || model < 0 || model >= sv.limits.cs_lightstyles - sv.limits.cs_skins) return 0;
    char lowered[MAX_CS_CHARS];
    if (!skin || !skin[0] || std::strlen(skin) >= sizeof lowered) return 0;
    std::memcpy(lowered, skin, std::strlen(skin) + 1);
    Com_LowerCase(lowered);
    int index = sv.limits.cs_skins + model;
    char* list = SV_Configstring(index);
    int step = static_cast<int>(std::strlen(lowered));
    int used = static_cast<int>(std::strlen(list));
    // Steps by the length of the new name, so comparisons fall on the starts of entries.
    for (int offset = 0; offset + step <= used; offset += step)
        if (std::strncmp(list + offset, lowered, step) == 0) return offset;
    // A full list yields offset 0, which is the model's first skin.
    if (used + step >= MAX_CS_CHARS) return 0;   // the list is one configstring
    std::memcpy(list + used, lowered, step + 1);
    // Clients get the whole list again together with the entry length, which they need to cut it
    // apart.
    BroadcastConfigstring(index, list, step);
    return used;
}

// ---------------------------------------------------------------------------------------
// Protocol choice

int SV_ChooseProtocol(int state, const char** reason)
{
    *reason = nullptr;
    // Returns 1 for the extended protocol and 0 for the classic one, with a reason only for the
    // former. A module without the extended interface can run only the classic form.
    if (!svs.game.extended) return 0;
    if (!svs.game.set_level_mode) {
        *reason = "v4 game DLL without SetLevelMode";
        // Such a module cannot be switched per level, so each level is extended, including
        // cinematics and demos; that is why this test precedes the one on the state.
        return 1;
    }
    // Cinematics, demos and pictures have no map whose size could call for more.
    if (state != SS_GAME) return 0;
    if (sv_dvx_force && sv_dvx_force->value != 0) {
        *reason = "sv_dvx_force";
        return 1;
    }
    if (Cvar_ValueOf("maxclients") > 256) {
        *reason = "maxclients > 256";
        return 1;
    }
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof path, "maps/%s.bsp", sv.name);
    if (IsQbspMap(path)) {
        *reason = "QBSP extended map";
        return 1;
    }
    if (world_model && CM_ModelCount() > 0) {
        // The loaded bounds are one unit wider than the map's own on every side.
        for (int i = 0; i < 3; i++) {
            // Loaded mins of -4096 stand for -4095 in the map and still fit; -4097 stands for
            // -4096 and does not.
            if (world_model->mins[i] + 1 < -WORLD_LIMIT || world_model->maxs[i] - 1 > WORLD_LIMIT) {
                *reason = "world bounds exceed +-4095";
                return 1;
            }
        }
    }
    if (CM_ModelCount() >= 254) {
        *reason = "inline brush models >= 254";
        return 1;
    }
    if (CM_AreaCount() > 256) {
        *reason = "BSP areas > 256";
        return 1;
    }
    // The map's author can ask for the extended protocol in the worldspawn entity even if no limit
    // is exceeded.
    if (SV_WorldspawnWantsDvx(CM_EntityString())) {
        *reason = "worldspawn dvx_only";
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Game start, map change and spawn

void SV_BeginGame()
{
    // A running server is closed first, with a message to its clients; otherwise only the local
    // client's connection is dropped.
    if (svs.initialised) SV_Close("Server restarted\n", true);
    else Com_DropClient();
    // Latched settings such as maxclients take effect here, after the old game has ended and
    // before the slots are sized from them.
    Cvar_ApplyLatched();
    svs.initialised = 1;
    if (sv_local_screen.show_loading) sv_local_screen.show_loading();

    if (Cvar_ValueOf("coop") != 0 && Cvar_ValueOf("deathmatch") != 0) {
        Com_PrintMessage("Deathmatch and Coop both set, disabling Coop\n");
        Cvar_SetWithFlags("coop", "0", CVAR_IN_SERVERINFO | CVAR_LATCHED);
    }
    if (Dedicated() && Cvar_ValueOf("coop") == 0)
        Cvar_SetWithFlags("deathmatch", "1", CVAR_IN_SERVERINFO | CVAR_LATCHED);

    // Entities per client and frame that the ring allows for. The extended setting raises it to
    // 256, or to 128 with more than 64 clients to keep the memory in bounds.
    int allowance = 64;
    if (Cvar_ValueOf("dv_extlimits_game") != 0) allowance = Cvar_ValueOf("maxclients") > 64 ? 128 : 256;

    float maxclients = Cvar_ValueOf("maxclients");
    // Deathmatch turns 1 or less into 8 and caps at 256; coop turns anything outside 2 to 256 into
    // 4; single player always gets 1.
    const char* forced = nullptr;
    if (Cvar_ValueOf("deathmatch") != 0) {
        if (maxclients <= 1) forced = "8";
        else if (maxclients > 256) forced = "256";
    } else if (Cvar_ValueOf("coop") != 0) {
        if (maxclients <= 1 || maxclients > 256) forced = "4";
    } else {
        forced = "1";
    }
    if (forced) Cvar_SetWithFlags("maxclients", forced, CVAR_IN_SERVERINFO | CVAR_LATCHED);
    int slots = static_cast<int>(Cvar_ValueOf("maxclients"));
    if (slots < 1) slots = 1;

    svs.spawn_count = Com_Rand();
    svs.client_count = slots;
    svs.clients = static_cast<sv_client_t*>(std::calloc(slots, sizeof(sv_client_t)));
    // One ring serves all clients and holds 16 frames each: 8 slots at 64 entities give 8 * 64 *
    // 16 = 8192 records.
    svs.client_entity_count = slots * allowance * 16;
    svs.client_entities =
        static_cast<sv_frame_entity_t*>(std::calloc(svs.client_entity_count, sizeof(sv_frame_entity_t)));
    if (!svs.clients || !svs.client_entities) Com_RaiseError(ERR_FATAL, "SV_BeginGame: out of memory");

    if (slots > 1) {
        NET_EnableSockets(true);
        Cvar_FindOrCreate("ip", "localhost", CVAR_WRITE_PROTECTED);
        Cvar_FindOrCreate("port", "31510", CVAR_WRITE_PROTECTED);
        // The query service listens ten below the game port: 31510 gives 31500.
        if (sv_public && sv_public->value != 0 &&
            SV_QueryInit(static_cast<int>(Cvar_ValueOf("port")) - 10, Cvar_StringOf("ip"))) {
            sockaddr_in master{};
            if (SV_QueryMasterAddress(&master, nullptr)) {
                sv_masters[0] = net_address_t{};
                sv_masters[0].type = ADDR_IP;
                // Address and port are copied as they stand in the socket address, that is in
                // network byte order.
                std::memcpy(sv_masters[0].ip, &master.sin_addr, 4);
                sv_masters[0].port = master.sin_port;
            }
            svs.last_heartbeat = -99999;
        }
    } else {
        NET_EnableSockets(false);
    }

    // The module must be loaded before the loop below, because SV_EntityAt reads the entity array
    // it provides.
    SV_LoadGameModule();

    for (int i = 0; i < slots; i++) {
        // Slot i owns entity i + 1, as entity 0 is the world. ClientNumber in the game services
        // relies on this pairing.
        svs.clients[i].entity = SV_EntityAt(i + 1);
        if (svs.clients[i].entity) svs.clients[i].entity->state.number = i + 1;
        svs.clients[i].last_command = movecmd_t{};
    }
}

// Takes "*map$spawnpoint+next" apart and starts the map. For "*base2$start+base3" the map is
// "base2", the spawn point is "start" and nextserver becomes gamemap "base3". The leading star is
// dropped.
void SV_ChangeMap(bool attract_loop, const char* levelstring, bool load_game)
{
    if (!levelstring || std::strlen(levelstring) >= MAX_QPATH) {
        Com_PrintMessage("Level name too long: at most %i characters.\n", MAX_QPATH - 1);
        return;
    }
    if (!SV_ValidName(levelstring)) {
        Com_PrintMessage("Invalid level name \"%s\".\n", levelstring);
        return;
    }
    sv.load_game = load_game;
    sv.attract_loop = attract_loop;
    // Only a stopped server starts a new game here; with a level running, the slots and the module
    // stay as they are.
    if (sv.state == SS_DEAD && !load_game) SV_BeginGame();

    char level[MAX_QPATH];
    Com_sprintf(level, sizeof level, "%s", levelstring);
    // The plus is split off before the dollar, so a spawn point in the following part stays with
    // it: "a+b$c" leaves nextserver with "b$c".
    if (char* plus = std::strchr(level, '+')) {
        *plus = 0;
        Com_sprintf(nextserver_text, sizeof nextserver_text, "gamemap \"%s\"", plus + 1);
    } else {
        nextserver_text[0] = 0;
    }
    Cvar_FindOrCreate("nextserver", "", 0);
    Cvar_SetForced("nextserver", nextserver_text);
    char spawnpoint[MAX_QPATH] = "";
    if (char* dollar = std::strchr(level, '$')) {
        *dollar = 0;
        Com_sprintf(spawnpoint, sizeof spawnpoint, "%s", dollar + 1);
    }
    const char* name = level[0] == '*' ? level + 1 : level;
    char map[MAX_QPATH];
    Com_sprintf(map, sizeof map, "%s", name);

    int state = SS_GAME;
    size_t length = std::strlen(map);
    // At least one character must precede the suffix. The comparison respects letter case, and a
    // name without a known suffix is a game map.
    if (length > 4)
        for (const auto& kind : level_kinds)
            if (std::strcmp(map + length - 4, kind.suffix) == 0) state = kind.state;

    if (sv_local_screen.show_loading) sv_local_screen.show_loading();
    SendCommandToAll("changing\n");
    // Sends out "changing" now, since no messages go out while the spawn below runs.
    if (state == SS_GAME) SV_SendClientMessages();
    SV_SpawnServer(map, spawnpoint, state, attract_loop, load_game);
    // What followed the map command waits until the local player has begun in the new level.
    // A dedicated server has no local player: its commands go on at once, after the spawn.
    if (state == SS_GAME && !Dedicated()) Cbuf_MoveToDeferred();
    // Comes after the spawn because it needs the new multicast buffer and has to bring clients
    // into the new level.
    SendCommandToAll("reconnect\n");
}

// Loads the map, chooses the protocol, and then builds the level in one or two passes: buffers,
// configstrings, world, entities. The second pass happens only if a classic spawn outgrew its
// limits. Baselines, saved state and the public cvars follow once the protocol is final.
void SV_SpawnServer(const char* map, const char* spawnpoint, int state, bool attract_loop, bool load_game)
{
    // Timing record and the log's view of the load.
    sv_map_timing = sv_map_timing_t{};
    Com_sprintf(sv_map_timing.map, sizeof sv_map_timing.map, "%s", map);
    Com_sprintf(sv_map_timing.state_text, sizeof sv_map_timing.state_text, "%s", SV_RunStateText(state));
    sv_map_timing.load_game = load_game;
    sv_map_timing.start_time = Seconds();
    // Totals from before the load, so that warnings and errors caused by it can be told from older
    // ones.
    sv_map_timing.warnings = Log_CountAtLevel(LOG_LEVEL_WARN);
    sv_map_timing.errors = Log_CountAtLevel(LOG_LEVEL_ERROR);
    Log_Event(LOG_AREA_MAP, LOG_LEVEL_DEBUG, "map.begin", "map=%s kind=%s", Log_QuoteText(map),
              SV_RunStateText(state));

    // May raise an error, so it runs before the current level is touched.
    if (state == SS_GAME) CheckPathLength(map);
    if (attract_loop) Cvar_SetString("paused", "0");

    Com_PrintMessage("------- Server Initialization -------\n");
    Com_PrintDebug("SpawnServer: %s\n", map);
    // Has to be closed while the handle is known; the reset of sv below would lose it.
    if (sv.demo_file) {
        std::fclose(sv.demo_file);
        sv.demo_file = nullptr;
    }

    // A new count for each spawn tells this level apart from the one before.
    svs.spawn_count++;
    Publish(SS_DEAD);

    char mapfile[MAX_QPATH] = "";
    // Only a game level has a map file; for the other kinds the path stays empty.
    if (state == SS_GAME) Com_sprintf(mapfile, sizeof mapfile, "maps/%s.bsp", map);
    double collision_start = Seconds();
    int32_t checksum = 0;
    world_model = CMod_LoadBrushModel(mapfile, 0, &checksum);
    sv_map_timing.collision_ms = static_cast<int>((Seconds() - collision_start) * 1000);
    sv_map_timing.inline_models = CM_ModelCount();
    Log_Event(LOG_AREA_MAP, LOG_LEVEL_DEBUG, "map.collision", "ms=%d", sv_map_timing.collision_ms);

    Com_sprintf(sv.name, sizeof sv.name, "%s", map);   // the protocol choice reads it
    const char* reason = nullptr;
    bool extended = SV_ChooseProtocol(state, &reason) != 0;
    double entity_start = Seconds();

    // The second pass starts extended, and promotion requires a classic first pass, so the loop
    // cannot go round again.
    for (int pass = 0; pass < 2; pass++) {
        sv_promote = false;
        // The module must know the mode before it spawns anything; limits are handed over only for
        // an extended level.
        if (svs.game.extended && svs.game.set_level_mode)
            svs.game.set_level_mode(extended ? 1 : 0, extended ? &svs.game.limits : nullptr);

        // Must precede the reset of sv, which would otherwise drop the pointers and leak the
        // buffers.
        SV_FreeLevelBuffers();
        sv = sv_level_t{};
        SV_AllocLevelBuffers(extended);

        svs.real_time = 0;
        // The reset also wiped what SV_ChangeMap had stored in sv, so both values are set again
        // from the arguments.
        sv.load_game = load_game;
        sv.attract_loop = attract_loop;
        SetConfigstringRaw(CS_NAME, map);
        // The protocol given here decides the width of positions written through this buffer.
        SZ_Init(&sv.multicast, sv.multicast_buf, sv.limits.max_message_size,
                sv.extended ? PROTOCOL_DVX : PROTOCOL_LEGACY);
        // Reserved before the module asks for models, or an ordinary model could take the slot.
        if (sv.extended && sv.limits.max_models > PLAYER_MODEL_INDEX)
            SetConfigstringRaw(sv.limits.cs_models + PLAYER_MODEL_INDEX, RESERVED_PLAYER_NAME);

        Com_sprintf(sv.name, sizeof sv.name, "%s", map);
        ResetSlotsForSpawn();

        sv.time = 1000;
        // The world takes model slot 1, which is why inline models begin at slot 2.
        if (state == SS_GAME) SetConfigstringRaw(sv.limits.cs_models + 1, mapfile);
        sv.models[1] = world_model;
        const ragdoll_plugin_api_t* ragdoll = SV_Ragdoll();
        if (ragdoll && ragdoll->OnServerMapSpawning) ragdoll->OnServerMapSpawning(SV_Configstring(sv.limits.cs_models + 1));

        char text[32];
        Com_sprintf(text, sizeof text, "%i", checksum);
        SetConfigstringRaw(CS_MAPCHECKSUM, text);
        SetConfigstringRaw(CS_CDTRACK_VERSION, "121");

        // Links from the previous level or pass must be gone before entities link themselves into
        // the new one.
        SV_ClearWorld();
        LoadInlineModels(CM_ModelCount());

        // From here the index services store without broadcasting, and an overflow asks for
        // promotion instead of raising an error.
        Publish(SS_LOADING);
        if (ge) {
            ge->spawn_entities(sv.name, CM_EntityString(), spawnpoint ? spawnpoint : "");
            // Two frames let the entities carry out their first actions, so the baselines made
            // later show them settled.
            ge->run_frame();
            ge->run_frame();
        }

        // Growth shows in two ways: a full configstring section set the flag, or the module
        // counted more entities than the classic limit.
        bool grew = sv_promote || (ge && ge->num_edicts > LIMITS_CLASSIC.max_entities);
        if (pass == 0 && !extended && svs.game.extended && svs.game.set_level_mode && grew) {
            Com_PrintMessage("SV_SpawnServer: '%s' exceeded stock limits during spawn (edicts=%i) - promoting "
                             "to DVX Protocol %i.\n",
                             map, ge ? ge->num_edicts : 0, PROTOCOL_DVX);
            reason = "spawn limits exceeded";
            // The loaded collision map is kept; buffers, configstrings and entities are built
            // anew.
            extended = true;
            continue;
        }
        break;
    }

    if (sv.extended)
        Com_PrintMessage("SV_SpawnServer: '%s' using DVX Protocol %i (%s)\n", map, PROTOCOL_DVX,
                         reason ? reason : "extended limits");
    else if (state == SS_GAME && svs.game.extended)
        Com_PrintMessage("SV_SpawnServer: '%s' using legacy-compatible Protocol %i (all clients welcome)\n", map,
                         PROTOCOL_LEGACY);

    // Clients can be told of changes from now on: a configstring set after this point is
    // broadcast.
    Publish(state);
    MakeBaselines();
    // Runs after the entities exist, since saved state replaces what the spawn has set up.
    if (state == SS_GAME) SV_ReloadSavedLevel();
    const ragdoll_plugin_api_t* ragdoll = SV_Ragdoll();
    if (ragdoll && ragdoll->OnServerMapSpawned) ragdoll->OnServerMapSpawned(sv.frame_num);

    Cvar_FindOrCreate("mapname", "", CVAR_IN_SERVERINFO | CVAR_WRITE_PROTECTED);
    // The cvar is write-protected, so the server itself has to use the forced setter.
    Cvar_SetForced("mapname", sv.name);
    Cvar_FindOrCreate("dvx", "0", CVAR_IN_SERVERINFO | CVAR_WRITE_PROTECTED);
    Cvar_SetForced("dvx", sv.extended ? "1" : "0");

    sv_map_timing.end_time = Seconds();
    // Measured from before the loop, so a promoted level counts both passes.
    sv_map_timing.entity_ms = static_cast<int>((sv_map_timing.end_time - entity_start) * 1000);
    sv_map_timing.edicts_in_use = ge ? ge->num_edicts : 0;
    // Set after the other fields, so a reader can tell a finished record from one of a load that
    // broke off.
    sv_map_timing.complete = 1;
    Log_Event(LOG_AREA_MAP, LOG_LEVEL_DEBUG, "map.entities", "ms=%d", sv_map_timing.entity_ms);
    Com_PrintMessage("-------------------------------------\n");
}
