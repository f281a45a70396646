// A game module for the frame and client-message tests and the frame benchmark: players that
// connect, begin and move by their commands, and a field of model entities of which a share
// moves every frame. Settings come from cvars ("mm_*"), what it saw goes back through cvars.
// The command "tent" sends temporary entities to every client, for the effect pictures.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/game_api.h"
#include "shared/protocol.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

gameapi_import_t gi;
gameapi_ex_export_t ex_table;
gameapi_export_t ge_table;
gameapi_export_t* live = &ge_table;
edict_t* edicts;
game_client_t* clients;
int maxclients;
int first_mover;
int frame;
int32_t bounds_count;
void* bounds_storage[OBJECT_BOUNDS_ITEMS];

int Setting(const char* name, const char* fallback)
{
    return std::atoi(gi.cvar_find_or_create(name, fallback, 0)->string);
}

void Report(const char* name, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    gi.cvar_force_set(name, text);
}

int Number(const edict_t* ent) { return static_cast<int>(ent - edicts); }

void Init()
{
    maxclients = Setting("maxclients", "1");
    int max = MAX_EDICTS_LEGACY;   // room for any mover count a later map asks for
    edicts = static_cast<edict_t*>(gi.zone_alloc(max * static_cast<int>(sizeof(edict_t)), TAG_GAME));
    clients = static_cast<game_client_t*>(gi.zone_alloc(maxclients * static_cast<int>(sizeof(game_client_t)), TAG_GAME));
    live->edicts = edicts;
    live->max_edicts = max;
    live->num_edicts = maxclients + 1;
    gi.cvar_force_set("g_features", gi.cvar_find_or_create("mm_features", "0", 0)->string);
}

void Shutdown()
{
    gi.zone_free_tag(TAG_LEVEL);
    gi.zone_free_tag(TAG_GAME);
    edicts = nullptr;
}

// Places the movers on a square grid `spread` units wide around the middle of the floor.
void SpawnEntities(const char*, const char*, const char*)
{
    bounds_count = 0;
    frame = 0;
    int movers = Setting("mm_movers", "0");
    first_mover = maxclients + 1;
    if (movers > live->max_edicts - first_mover) movers = live->max_edicts - first_mover;
    int spread = Setting("mm_spread", "400");
    int model = gi.model_index("models/test/mover.md2");
    int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(movers > 0 ? movers : 1))));
    for (int i = 0; i < movers; i++) {
        edict_t* ent = &edicts[first_mover + i];
        *ent = edict_t{};
        ent->in_use = 1;
        ent->state.number = first_mover + i;
        ent->state.model_index = model;
        ent->state.frame = i % 7;
        float step = side > 1 ? static_cast<float>(spread) / static_cast<float>(side - 1) : 0;
        ent->state.origin[0] = -spread / 2.0f + step * static_cast<float>(i % side);
        ent->state.origin[1] = -spread / 2.0f + step * static_cast<float>(i / side);
        ent->state.origin[2] = 16;
        ent->mins[0] = ent->mins[1] = ent->mins[2] = -4;
        ent->maxs[0] = ent->maxs[1] = ent->maxs[2] = 4;
        gi.link_entity(ent);
    }
    live->num_edicts = first_mover + movers;
}

// Three entities in ten move every frame.
void RunFrame()
{
    frame++;
    int moving = Setting("mm_moving_percent", "30");
    for (int e = first_mover; e < live->num_edicts; e++) {
        edict_t* ent = &edicts[e];
        if ((e % 100) >= moving) continue;
        float phase = static_cast<float>(frame) * 0.1f + static_cast<float>(e);
        ent->state.origin[0] += std::sin(phase) * 6.0f;
        ent->state.angles[1] = std::fmod(static_cast<float>(frame * 5 + e), 360.0f);
        ent->state.frame = (ent->state.frame + 1) % 7;
        gi.link_entity(ent);
    }
    for (int i = 0; i < maxclients; i++) {
        edict_t* ent = &edicts[i + 1];
        if (!ent->in_use || !ent->client_record) continue;
        ent->client_record->ps.stats[1] = static_cast<short>(frame);
    }
    Report("mm_frames", frame);
}

int Connect(edict_t* ent, char* userinfo)
{
    (void)userinfo;
    int n = Number(ent);
    if (n < 1 || n > maxclients) return 0;
    ent->client_record = &clients[n - 1];
    return 1;
}

void StoreOrigin(edict_t* ent)
{
    game_client_t* gc = ent->client_record;
    for (int i = 0; i < 3; i++) {
        gc->full_origin[i] = static_cast<int32_t>(ent->state.origin[i] * 8);
        gc->ps.move.origin[i] = static_cast<short>(gc->full_origin[i]);
    }
}

void Begin(edict_t* ent)
{
    game_client_t* gc = &clients[Number(ent) - 1];
    *gc = game_client_t{};
    ent->client_record = gc;
    ent->in_use = 1;
    ent->state.number = Number(ent);
    ent->state.model_index = 255;
    ent->state.origin[0] = static_cast<float>(Number(ent) * 8);
    ent->state.origin[2] = 24;
    ent->mins[0] = ent->mins[1] = -16;
    ent->mins[2] = -24;
    ent->maxs[0] = ent->maxs[1] = 16;
    ent->maxs[2] = 32;
    gc->ps.viewoffset[2] = 28.5f;
    gc->ps.fov = 90;
    gc->ps.gunindex = 3;
    gc->ps.gun_parts[0].model_index = 3;
    gc->ps.gun_parts[0].skins[2] = 7;
    StoreOrigin(ent);
    gi.link_entity(ent);
    Report("mm_begun", Setting("mm_begun", "0") + 1);
}

void UserinfoChanged(edict_t*, char*) { Report("mm_userinfo", Setting("mm_userinfo", "0") + 1); }

void Disconnect(edict_t* ent)
{
    gi.unlink_entity(ent);
    ent->in_use = 0;
    ent->state.model_index = 0;
}

// One temporary entity of `kind` at `at`, its payload filled field by field with values that
// make each kind show: a rising direction, a second point 96 units along x, rain over a strip
// in front of the spot, a paint spot of a fair size.
void SendTempEntity(int kind, const float* at)
{
    const float up[3] = {0, 0, 1};
    const float along[3] = {at[0] + 96, at[1], at[2]};
    short shorts[5] = {1, 0, 0, 0, 0};   // beams: from the first player
    if (kind == TE_RAIN || kind == TE_SNOW) {
        shorts[0] = 2000;   // drops
        shorts[1] = 256;   // width x
        shorts[2] = 48;    // width y
        shorts[3] = 160;   // height
    } else if (kind == TE_PAINT_SPOT) {
        shorts[0] = 96;   // radius
    }
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(kind);
    int positions = 0, short_at = 0, byte_at = 0;
    for (const char* f = TE_PAYLOAD_FIELDS[kind]; *f; f++) {
        switch (*f) {
        case 'P': gi.msg_position(positions++ == 0 ? at : along); break;
        case 'D': gi.msg_direction(up); break;
        case 's': gi.msg_short(shorts[short_at++]); break;
        case 'a': gi.msg_angle(0); break;
        case 'b': {
            int value = 24;   // counts and sizes
            if (kind == TE_SPLASH && byte_at == 1) value = 1;              // style: sparks
            if (kind == TE_DIRECTED_EFFECT && byte_at == 0) value = 2;     // a smoke kind
            gi.msg_byte(value);
            byte_at++;
            break;
        }
        }
    }
    gi.multicast(at, MC_ALL_RELIABLE);
}

// "tent <kind> [x y z]": one kind at the point (in front of the box room's camera by default);
// "tent all": every kind a server sends, spread over a wall of points.
void TentCommand(edict_t* ent)
{
    float at[3] = {0, -160, 64};
    if (std::strcmp(gi.arg_at(1), "all") == 0) {
        int sent = 0;
        for (int kind = 0; kind < TE_KIND_COUNT; kind++) {
            if (!TE_PAYLOAD_FIELDS[kind]) continue;
            const float spot[3] = {-160 + static_cast<float>(kind % 8) * 40, -160, 24 + static_cast<float>(kind / 8) * 24};
            SendTempEntity(kind, spot);
            sent++;
        }
        gi.print_to_client(ent, 2, "tent sent %d kinds\n", sent);
        return;
    }
    const int kind = std::atoi(gi.arg_at(1));
    if (kind < 0 || kind >= TE_KIND_COUNT || !TE_PAYLOAD_FIELDS[kind]) {
        gi.print_to_client(ent, 2, "tent: no kind %s\n", gi.arg_at(1));
        return;
    }
    if (gi.arg_count() >= 5)
        for (int i = 0; i < 3; i++) at[i] = static_cast<float>(std::atof(gi.arg_at(2 + i)));
    SendTempEntity(kind, at);
    gi.print_to_client(ent, 2, "tent sent %d\n", kind);
}

// Unknown string commands come here: answered so tests can see which reached the game.
void Command(edict_t* ent)
{
    if (std::strcmp(gi.arg_at(0), "tent") == 0) return TentCommand(ent);
    gi.print_to_client(ent, 2, "game got %s %s\n", gi.arg_at(0), gi.arg_at(1));
}

// Moves the player forward along x by its command and keeps its view angles.
void Think(edict_t* ent, movecmd_t* command)
{
    game_client_t* gc = ent->client_record;
    if (!gc) return;
    ent->state.origin[0] += static_cast<float>(command->forwardmove) * static_cast<float>(command->msec) / 1000.0f;
    for (int i = 0; i < 3; i++) gc->ps.viewangles[i] = static_cast<float>(command->angles[i]) * (360.0f / 65536.0f);
    gc->ps.stats[2] = static_cast<short>(gc->ps.stats[2] + 1);   // commands run
    StoreOrigin(ent);
    gi.link_entity(ent);
    Report("mm_thinks", Setting("mm_thinks", "0") + 1);
}

void Nothing() {}
int32_t* BoundsCount() { return &bounds_count; }
void** BoundsStorage() { return bounds_storage; }
int LightSources() { return 0; }

gameapi_export_t* FillExports(gameapi_import_t* import, gameapi_export_t* table)
{
    gi = *import;
    live = table;
    *live = gameapi_export_t{};
    live->api_version = GAME_API_VERSION;
    live->init = Init;
    live->shutdown = Shutdown;
    live->spawn_entities = SpawnEntities;
    live->client_connect = Connect;
    live->client_begin = Begin;
    live->client_userinfo_changed = UserinfoChanged;
    live->client_disconnect = Disconnect;
    live->client_command = Command;
    live->client_think = Think;
    live->run_frame = RunFrame;
    live->server_command = Nothing;
    live->object_bounds_count = BoundsCount;
    live->object_bounds_storage = BoundsStorage;
    live->light_source_count = LightSources;
    live->edict_size = static_cast<int32_t>(sizeof(edict_t));
    return live;
}

void SetLevelMode(int, const extlimits_t*) {}

}  // namespace

EXPORT gameapi_export_t* GetGameAPI(gameapi_import_t* import) { return FillExports(import, &ge_table); }

EXPORT gameapi_ex_export_t* GetGameAPIEx(gameapi_ex_import_t* import)
{
    if (!import || import->version != GAME_API_EX_VERSION || import->size < GAME_API_EX_IMPORT_SIZE) return nullptr;
    ex_table = gameapi_ex_export_t{};
    FillExports(&import->import, &ex_table.exports);
    ex_table.version = GAME_API_EX_VERSION;
    ex_table.size = GAME_API_EX_EXPORT_SIZE;
    ex_table.word = GAME_API_EX_WORD;
    ex_table.client_ext_offset = GAME_CLIENT_EXT_OFFSET;
    ex_table.set_level_mode = SetLevelMode;
    return &ex_table;
}
