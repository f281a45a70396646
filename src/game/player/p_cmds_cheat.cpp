// Cheat and debug commands for testers and map authors: give, immortal, notarget, noclip,
// spawn, extracrispy, hiding and showing a map's optional props, and the navigation debug
// words with their marker entity.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/player/p_cmds.h"

edict_t* nav_debug_marker;
int nav_showpath_on;

namespace {

constexpr int IT_SILENCED_PISTOL = 0x80;
constexpr int IT_NOT_GIVEN = 0x100;          // ammo kinds give all leaves out
constexpr int GIVE_ALL_SKIPS = 0x107;        // weapons, ammo, armour and the kinds above
constexpr int HMG_COOLING_SHOTS = 30;
constexpr int ALL_MODS = MOD_PISTOL_RATE | MOD_PISTOL_RELOAD | MOD_PISTOL_DAMAGE | MOD_HMG_COOLING;
constexpr int GIVE_AMMO = 1000;              // G_GiveAmmo stops at the kind's maximum
constexpr int CASH_GIVEN = 100;
constexpr float SPAWN_AHEAD = 64.0f;
constexpr float SPAWN_RISE = 16.0f;
constexpr int SPAWN_RESERVE = 64;            // entity records a spawned class may still need
constexpr float CRISPY_RADIUS = 512.0f;
constexpr int MARKER_MODEL = 255;
constexpr unsigned RF2_BURN_HIDDEN = 0x400;

bool Deathmatch() { return deathmatch && deathmatch->value != 0; }

bool CheatsRefused(edict_t* ent)
{
    if (Deathmatch() && G_CvarValue("cheats", "0") == 0) {
        gi.print_to_client(ent, PRINT_HIGH, "You must run the server with '+set cheats 1' to enable this command.\n");
        return true;
    }
    return false;
}

// The gate of give and the toggles: they need developer, and cheats in a deathmatch. A refusal
// says why, or a player who typed the word in a single-player game sees nothing happen.
bool CheatGate(edict_t* ent)
{
    if (G_CvarValue("developer", "0") == 0) {
        gi.print_to_client(ent, PRINT_HIGH, "You must run the game with '+set developer 1' to enable this command.\n");
        return false;
    }
    return !CheatsRefused(ent);
}

bool SinglePlayerOnly(edict_t* ent)
{
    if (!Deathmatch())
        return true;
    gi.print_to_client(ent, PRINT_HIGH, "This command only available when deathmatch = 0\n");
    return false;
}

// The marker of an earlier level is gone with its entities.
bool MarkerAlive()
{
    return nav_debug_marker && nav_debug_marker->in_use && nav_debug_marker->classname &&
           std::strcmp(nav_debug_marker->classname, "nav_debug_marker") == 0;
}

int& Count(edict_t* ent, int index) { return ent->client_record->pers.inventory[index]; }

// The amount a give names with its third word, when there is one.
bool Amount(int& out)
{
    if (gi.arg_count() != 3)
        return false;
    out = std::atoi(gi.arg_at(2));
    return true;
}

void GiveOneItem(edict_t* ent, const char* text)
{
    itemdef_t* item = G_ItemByName(text);
    if (!item)
        item = G_ItemByName(gi.arg_at(1));
    if (!item) {
        gi.print_to_client(ent, PRINT_HIGH, "not a valid item\n");
        return;
    }
    if (!item->pickup_fn) {
        gi.print_to_client(ent, PRINT_HIGH, "non-pickup item\n");
        return;
    }
    int index = G_ItemIndex(item);
    if (item->item_flags & IT_AMMO) {
        int amount;
        if (Amount(amount))
            Count(ent, index) = amount;
        else
            Count(ent, index) += item->amount;
        return;
    }
    edict_t* given = ED_Alloc();
    given->classname = const_cast<char*>(item->classname);
    G_SetupItemEntity(given, item);
    G_ItemTouch(given, ent, nullptr, nullptr);
    if (item->item_flags & IT_SILENCED_PISTOL)
        ent->client_record->pers.silencer_shots = SILENCER_SHOTS;
    if (given->in_use)
        ED_Release(given);
}

}  // namespace

void PlayerCmd_Give_f(edict_t* ent)
{
    if (!CheatGate(ent))
        return;
    game_client_t* client = ent->client_record;
    const char* text = gi.arg_line();
    const char* word = gi.arg_at(1);
    int amount;

    if (strcasecmp(word, "cash") == 0) {
        client->pers.cash += Amount(amount) ? amount : CASH_GIVEN;
        gi.entity_sound(ent, 0, gi.sound_index("world/pickups/cash.wav"), 1.0f, 1.0f, 0.0f);
        return;
    }
    bool all = strcasecmp(text, "all") == 0;
    if (all || strcasecmp(word, "health") == 0) {
        ent->health = Amount(amount) ? amount : ent->health_max;
        if (!all)
            return;
    }
    if (all || strcasecmp(word, "mods") == 0) {
        client->pers.weapon_mods |= ALL_MODS;
        client->pers.hmg_cooling_shots = HMG_COOLING_SHOTS;
        if (!all)
            return;
    }
    if (all || strcasecmp(text, "weapons") == 0) {
        for (int i = 0; i < GAME_ITEM_ROWS; i++) {
            const itemdef_t& row = g_item_list[i];
            if (!row.pickup_fn || !(row.item_flags & IT_WEAPON))
                continue;
            Count(ent, i) = 1;
            if (row.item_flags & IT_SILENCED_PISTOL)
                client->pers.silencer_shots = SILENCER_SHOTS;
        }
        if (!all)
            return;
    }
    if (all || strcasecmp(text, "ammo") == 0) {
        for (int i = 0; i < GAME_ITEM_ROWS; i++) {
            itemdef_t& row = g_item_list[i];
            if (row.pickup_fn && (row.item_flags & (IT_AMMO | IT_NOT_GIVEN)) == IT_AMMO)
                G_GiveAmmo(ent, &row, GIVE_AMMO);
        }
        if (!all)
            return;
    }
    if (strcasecmp(text, "armor") == 0) {
        for (const char* name : {"Jacket Armor Heavy", "Legs Armor Heavy", "Helmet Armor Heavy"})
            if (itemdef_t* item = G_ItemByName(name))
                Count(ent, G_ItemIndex(item)) = 100;
        return;
    }
    if (all) {
        for (int i = 0; i < GAME_ITEM_ROWS; i++) {
            const itemdef_t& row = g_item_list[i];
            if (row.pickup_fn && !(row.item_flags & GIVE_ALL_SKIPS))
                Count(ent, i) = 1;
        }
        return;
    }
    GiveOneItem(ent, text);
}

void PlayerCmd_Immortal_f(edict_t* ent)
{
    if (!CheatGate(ent))
        return;
    ent->flags ^= ENTFLAG_IMMORTAL;
    gi.print_to_client(ent, PRINT_HIGH, (ent->flags & ENTFLAG_IMMORTAL) ? "Immortal ON\n" : "Immortal OFF\n");
}

void PlayerCmd_Notarget_f(edict_t* ent)
{
    if (!CheatGate(ent))
        return;
    ent->flags ^= ENTFLAG_NOTARGET;
    gi.print_to_client(ent, PRINT_HIGH, (ent->flags & ENTFLAG_NOTARGET) ? "notarget ON\n" : "notarget OFF\n");
}

void PlayerCmd_Noclip_f(edict_t* ent)
{
    if (!CheatGate(ent))
        return;
    bool off = ent->movetype == ENTMOVE_GHOST;
    ent->movetype = off ? ENTMOVE_PLAYER : ENTMOVE_GHOST;
    gi.print_to_client(ent, PRINT_HIGH, off ? "noclip OFF\n" : "noclip ON\n");
}

void PlayerCmd_Spawn_f(edict_t* ent)
{
    if (CheatsRefused(ent))
        return;
    const char* text = gi.arg_line();
    if (!text[0])
        return;
    // Spawning again and again would end the server at the entity limit.
    if (g_export.num_edicts + SPAWN_RESERVE > game.maxentities) {
        gi.print_to_client(ent, PRINT_HIGH, "Too many entities to spawn %s\n", text);
        return;
    }
    edict_t* spawned = ED_Alloc();
    spawned->classname = G_CopyToLevel(text);
    vec3_t forward;
    Vec3_AnglesToAxes(ent->state.angles, forward, nullptr, nullptr);
    Vec3_MA(ent->state.origin, SPAWN_AHEAD, forward, spawned->state.origin);
    spawned->state.origin[2] += SPAWN_RISE;
    Vec3_Copy(ent->state.angles, spawned->state.angles);
    ED_CallSpawn(spawned);
}

// Every character near the player catches fire and cries out a flame-death line of its voice;
// one without a voice burns silently.
void PlayerCmd_ExtraCrispy_f(edict_t* ent)
{
    if (Deathmatch())
        return;
    for (edict_t* e = nullptr; (e = G_FindInRadius(e, ent->state.origin, CRISPY_RADIUS));) {
        if (!G_IsCharacter(e))
            continue;
        e->burn_level = 100;
        e->onfireent = e;
        if (e->voice_kind == 2)   // female
            Voice_SayRandom(e, e, VOICE_FEMALE_FLAME_DEATH, 2);
        else if (e->voice_kind == 1)   // male
            Voice_SayRandom(e, e, VOICE_MALE_FLAME_DEATH, 2);
        e->pain_until = level.level_time + 5.0f;
        if (e->catch_fire)
            e->catch_fire(e, e);
        e->state.render_flags2 &= ~RF2_BURN_HIDDEN;
    }
}

void Props_SetOptionalHidden(int hide)
{
    for (int i = 1; i < g_export.num_edicts; i++) {
        edict_t* e = &g_edicts[i];
        if (!(e->server_flags & SVFLAG_PROP) || !e->option)
            continue;
        if (hide) {
            e->server_flags |= SVFLAG_NOT_SENT;
            e->solid = ENTSOLID_NONE;
        } else {
            e->server_flags &= ~SVFLAG_NOT_SENT;
            e->solid = e->spawn_solid;
        }
    }
}

void PlayerCmd_NavDebugDest_f(edict_t* ent)
{
    if (!SinglePlayerOnly(ent))
        return;
    if (!MarkerAlive()) {
        nav_debug_marker = ED_Alloc();
        nav_debug_marker->classname = const_cast<char*>("nav_debug_marker");
        nav_debug_marker->state.model_index = MARKER_MODEL;
    }
    Vec3_Copy(ent->state.origin, nav_debug_marker->state.origin);
    gi.link_entity(nav_debug_marker);
}

void PlayerCmd_NavShowPath_f(edict_t* ent)
{
    if (!SinglePlayerOnly(ent))
        return;
    if (!nav_showpath_on) {
        PlayerCmd_NavDebugDest_f(ent);
        nav_showpath_on = 1;
        return;
    }
    nav_showpath_on = 0;
    if (MarkerAlive())
        ED_Release(nav_debug_marker);
    nav_debug_marker = nullptr;
}

// Erasing the level's routes closes the server, so it is a cheat like give.
void PlayerCmd_NavClear_f(edict_t* ent)
{
    if (!CheatGate(ent) || !SinglePlayerOnly(ent))
        return;
    NAV_ForgetChanges();   // the graph is not saved on its way out
    NAV_FreeNodes(level.nav_graph);
    NAV_InitNodes(level.nav_graph);   // the entities keep pointing at the emptied record
    NAV_SaveNodes(level.nav_graph, level.mapname);
    gi.add_command_text("echo \necho Cleared Navigational Data, closing down server.\necho \ndisconnect\n");
}

void PlayerCmd_NavSave_f(edict_t* ent) { NAV_SaveNodes(ent->nav_graph ? ent->nav_graph : level.nav_graph, level.mapname); }

void PlayerCmd_NavRebuild_f(edict_t*) { NAV_RebuildRoutes(level.nav_graph); }
