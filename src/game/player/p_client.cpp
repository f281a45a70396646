// The least of the player code the core and the players' own entry points need until it is
// built: commands, the scoreboard and the intermission.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/player/p_services.h"
#include "game/g_save.h"
#include "game/player/p_vote.h"

namespace {

constexpr float INTERMISSION_SECONDS = 5.0f;   // how long the scoreboard shows before the map changes

}  // namespace

void Player_Command(edict_t* ent)
{
    if (Player_MoverCommand(ent))
        return;
    if (Player_ExtraCommand(ent))
        return;
    gi.print_to_client(ent, PRINT_HIGH, "Unknown command \"%s\"\n", gi.arg_at(0));
}

void G_StartIntermission(edict_t* target)
{
    if (level.intermission_time != 0.0f)
        return;   // already running
    level.intermission_time = level.level_time;
    level.changemap = target ? target->map : nullptr;
}

void G_IntermissionFrame()
{
    if (level.intermission_time != 0.0f &&
        level.level_time >= level.intermission_time + INTERMISSION_SECONDS)
        level.exit_intermission = 1;
}

void Player_HolsterInSafeMap(edict_t* ent)
{
    (void)ent;
    level.holster_in_safe_map = 0;
}

int MDX_PartBoxes(edict_t* ent, part_box_t* boxes, int capacity)
{
    (void)ent;
    (void)boxes;
    (void)capacity;
    return 0;   // no hit boxes until models carry object bounds for players and characters
}

void HUD_ScoreboardLayout(edict_t* ent, edict_t* killer)
{
    (void)ent;
    (void)killer;
    gi.msg_byte(svc_layout);
    gi.msg_string("");
}

// Until the status bar's values are built: the health, score and deaths the server's save check,
// status replies and scoreboard read.
void HUD_SetStatusValues(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    client->ps.stats[STAT_HEALTH] = static_cast<short>(std::clamp(ent->health, -32768, 32767));
    client->ps.stats[STAT_FRAGS] = static_cast<short>(std::clamp(client->resp.score, -32768, 32767));
    client->ps.stats[STAT_DEATHS] = static_cast<short>(std::clamp(client->resp.deaths, -32768, 32767));
}

void Player_ChaseCamUpdate(edict_t* ent) { (void)ent; }

