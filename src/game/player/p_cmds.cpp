// Client commands: the dispatcher that every text command a player sends and the engine does
// not handle reaches, its gates (intermission, cut-scene, the shop dialogue), and the small
// commands of a few lines each: players, hud, putaway, reload, kill, togglecam, flashlight and
// the gear shift. A word nobody knows is said in chat.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "game/combat/c_services.h"
#include "game/player/p_cmds.h"
#include "game/player/p_vote.h"
#include "game/vehicle/v_vehicle.h"

namespace {

// Turns the first word of a client command into a handler call. Player_Command tries the tables in
// a fixed order and the first match wins, so the table a word stands in decides when it works:
// ungated words act at any time, the shop takes over all others while open, and the rest follow.
// One word may therefore do different things, as the arrows do inside and outside the shop.
// Handlers share one signature, and small wrappers supply fixed arguments where a function needs
// more.
constexpr float KILL_AFTER_SPAWN = 5.0f;   // seconds after a respawn before kill acts
constexpr int PLAYERS_TEXT = 1276;          // the players listing, bytes
constexpr int PLAYERS_TEXT_FULL = 1180;     // a line past this ends the listing with "..."
constexpr int PLAYERS_LINE = 64;

bool Is(const char* word, const char* name) { return strcasecmp(word, name) == 0; }

// The same two keys serve two purposes: they change the watched player during a chase and
// otherwise pass the step to the help layout.
void ChaseNextOrHelp(edict_t* player, int step)
{
    if (player->client_record->chase_target)
        step > 0 ? Player_ChaseNext(player) : Player_ChasePrev(player);
    else
        HUD_HelpLayout(player, step);
}

// Player_ChaseNext would start a chase when there is none, so the test keeps these words from
// turning a playing player into a watcher.
void ChaseOnly(edict_t* player, int step)
{
    if (player->client_record->chase_target)
        step > 0 ? Player_ChaseNext(player) : Player_ChasePrev(player);
}

void SayAll(edict_t* p) { PlayerCmd_Say_f(p, 0, 0); }
void SayTeam(edict_t* p) { PlayerCmd_Say_f(p, 1, 0); }
void Help(edict_t* p) { HUD_HelpLayout(p, 0); }
void InvNext(edict_t* p) { ChaseNextOrHelp(p, 1); }
void InvPrev(edict_t* p) { ChaseNextOrHelp(p, -1); }
void ChaseNextOnly(edict_t* p) { ChaseOnly(p, 1); }
void ChasePrevOnly(edict_t* p) { ChaseOnly(p, -1); }
void Nothing(edict_t*) {}
void ShowProps(edict_t*) { Props_SetOptionalHidden(1); }
void HideProps(edict_t*) { Props_SetOptionalHidden(0); }
// Passes only the first argument; an absent or empty one is left to PlayerCmd_Join_f, which
// ignores it in teamplay.
void Join(edict_t* p) { PlayerCmd_Join_f(p, gi.arg_at(1)); }

void Hud(edict_t* player)
{
    gi.msg_byte(svc_hud);
    gi.send_to_client(player, 1);
}

// The release of the activate key carries no action of its own.
void ActivateRelease(edict_t*) {}

struct command_row_t {
    const char* word;
    void (*run)(edict_t* player);
};

// Before the gates: these act during the intermission and cut-scenes too.
constexpr command_row_t ungated[] = {
    {"players", PlayerCmd_Players_f}, {"say", SayAll},       {"say_team", SayTeam},
    {"score", PlayerCmd_Score_f},     {"help", Help},        {"invnext", InvNext},
    {"invprev", InvPrev},
};

// While the shop dialogue is open only these act.
constexpr command_row_t shop_words[] = {
    {"invuse", Shop_Select},      {"leftarrow", Shop_Left}, {"rightarrow", Shop_Right},
    {"uparrow", Shop_Up},         {"downarrow", Shop_Down}, {"key1", Shop_AcceptDeal},
    {"key3", Shop_DeclineDeal},   {"inven", PlayerCmd_Inven_f},
};

// The arrow words need their empty rows: without them they would fall through every table and be
// said in chat whenever the shop is closed.
constexpr command_row_t gated[] = {
    {"leftarrow", Nothing},
    {"rightarrow", Nothing},
    {"uparrow", Nothing},
    {"downarrow", Nothing},
    {"use", PlayerCmd_Use_f},
    {"drop", PlayerCmd_Drop_f},
    {"give", PlayerCmd_Give_f},
    {"immortal", PlayerCmd_Immortal_f},
    {"notarget", PlayerCmd_Notarget_f},
    {"noclip", PlayerCmd_Noclip_f},
    {"inven", PlayerCmd_Inven_f},
    {"invnextw", ChaseNextOnly},
    {"invnextp", ChaseNextOnly},
    {"invprevw", ChasePrevOnly},
    {"invprevp", ChasePrevOnly},
    {"invuse", PlayerCmd_InvUse_f},
    {"invdrop", PlayerCmd_InvDrop_f},
    {"weapprev", PlayerCmd_WeapPrev_f},
    {"weapnext", PlayerCmd_WeapNext_f},
    {"+activate", PlayerCmd_Activate_f},
    {"-activate", ActivateRelease},
    {"holster", PlayerCmd_Holster_f},
    {"hud", Hud},
    {"flashlight", PlayerCmd_Flashlight_f},
    {"reload", PlayerCmd_Reload_f},
    {"weaplast", PlayerCmd_WeapLast_f},
    {"kill", PlayerCmd_Kill_f},
    {"putaway", PlayerCmd_PutAway_f},
    {"nav_debug_dest", PlayerCmd_NavDebugDest_f},
    {"nav_debug_showpath", PlayerCmd_NavShowPath_f},
    {"nav_showpath", PlayerCmd_NavShowPath_f},
    {"nav_save", PlayerCmd_NavSave_f},
    {"nav_clear", PlayerCmd_NavClear_f},
    {"nav_rebuild", PlayerCmd_NavRebuild_f},
    {"spawn", PlayerCmd_Spawn_f},
};

// After the key words (whose prefix test is case-sensitive).
constexpr command_row_t late[] = {
    {"togglecam", PlayerCmd_ToggleCam_f},
    {"gear_up", PlayerCmd_GearUp_f},
    {"gear_down", PlayerCmd_GearDown_f},
    {"hideprops", HideProps},
    {"showprops", ShowProps},
    {"extracrispy", PlayerCmd_ExtraCrispy_f},
    {"join", Join},
    {"team", Join},
    {"spec", PlayerCmd_Spectator_f},
    {"spectator", PlayerCmd_Spectator_f},
};

// The array size is deduced from the reference, so a table needs no end marker and can grow
// without other changes. The result tells the caller whether the word was handled, not whether the
// handler did anything.
template <size_t N>
bool RunRow(const command_row_t (&rows)[N], const char* word, edict_t* player)
{
    for (const command_row_t& row : rows) {
        if (Is(word, row.word)) {
            row.run(player);
            return true;
        }
    }
    return false;
}

}  // namespace

void Player_Command(edict_t* ent)
{
    if (!ent || !ent->in_use || !ent->client_record)
        return;
    const char* word = gi.arg_at(0);
    if (RunRow(ungated, word, ent))
        return;
    // Words stopped here are dropped silently; they do not reach the chat fallback either.
    if (level.intermission_time != 0.0f || level.cutscene_active != 0.0f)
        return;
    if (level.shop_open) {
        // The result is ignored on purpose of the gate: a word the shop does not know is
        // swallowed. Here "key1" accepts the deal and never gets to PlayerCmd_Key_f.
        RunRow(shop_words, word, ent);
        return;
    }
    if (RunRow(gated, word, ent))
        return;
    // Any word starting with these three letters is taken, so "keyboard" counts as a key word and
    // is not said in chat, while "KEY1" goes on to the later tables.
    if (std::strncmp(word, "key", 3) == 0) {
        PlayerCmd_Key_f(ent);
        return;
    }
    if (RunRow(late, word, ent))
        return;
    // Voting, the vehicles' gears and the burn marks keep their own table.
    if (Player_ExtraCommand(ent))
        return;
    // The last argument makes the chat line include the command word itself, so "hello there" is
    // said in full, and lets a line of one word through.
    PlayerCmd_Say_f(ent, 0, 1);
}

void PlayerCmd_Players_f(edict_t* ent)
{
    char text[PLAYERS_TEXT] = "";
    size_t length = 0;
    int count = 0;
    bool full = false;
    for (int i = 0; i < game.maxclients; i++) {
        game_client_t* client = &game.client_array[i];
        if (!client->pers.connected)
            continue;
        // Counted before the test for a full listing, so the total stays right when names are left
        // out.
        count++;
        if (full)
            continue;   // counted, no longer listed
        char line[PLAYERS_LINE];
        std::snprintf(line, sizeof line, "%3i - %s (%i frags)\n", i + 1, client->pers.name,
                      client->ps.stats[STAT_FRAGS]);
        size_t n = std::strlen(line);
        // The text never grows past 1180 characters here, so the four characters of the ending and
        // its terminator still fit in the 1276 bytes. Once full is set, a later, shorter line is
        // not added after the dots.
        if (length + n > PLAYERS_TEXT_FULL) {
            std::memcpy(text + length, "...\n", 5);
            full = true;
            continue;
        }
        // Copies the terminator too, so text is a complete string after every line; the next line
        // overwrites it because length does not count it.
        std::memcpy(text + length, line, n + 1);
        length += n;
    }
    gi.print_to_client(ent, PRINT_HIGH, "%s\n%i players\n", text, count);
}

void PlayerCmd_PutAway_f(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    client->show_scores = 0;
    client->show_help = 0;
    client->show_inventory = 0;
}

void PlayerCmd_Reload_f(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    // A request made while the weapon is in another state is dropped, not kept for later.
    if (client->pers.weapon && client->weaponstate == WEAPON_READY)
        client->reload_request = 1;
}

void PlayerCmd_Kill_f(edict_t* ent)
{
    // A player who is not solid, the same test that rules out a chase target, cannot use kill.
    if (ent->solid == ENTSOLID_NONE)
        return;
    // With a respawn at time 100, kill is ignored until 105 and acts from exactly 105 on.
    if (level.level_time - ent->client_record->respawn_time < KILL_AFTER_SPAWN)
        return;
    Player_Suicide(ent);
}

void PlayerCmd_ToggleCam_f(edict_t* ent) { ent->flags ^= ENTFLAG_TOGGLECAM; }

void PlayerCmd_Flashlight_f(edict_t* ent)
{
    if (ent->solid == ENTSOLID_NONE)
        return;
    game_client_t* client = ent->client_record;
    itemdef_t* light = G_ItemByName("Flashlight");
    bool held = light && client->pers.inventory[G_ItemIndex(light)] != 0;
    // Reads as (off and held) ? 1 : 0. Switching on needs the item in the inventory, while
    // switching off works without it. An unknown item name counts as not held.
    client->flashlight_on = !client->flashlight_on && held ? 1 : 0;
}

