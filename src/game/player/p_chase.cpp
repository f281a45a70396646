// Watching instead of playing: the chase camera over a playing player's shoulder, the commands
// that move a player between playing and watching (join, team, spec, spectator), and the
// intermission that freezes everyone at the end of a level.
#include <cstddef>
#include <cstring>

#include "game/player/p_cmds.h"

namespace {

// Ties a watcher to a playing player through client->chase_target. ChaseStep picks the target,
// Player_ChaseCamUpdate reads it to place the view behind that player, and StopChase clears it
// once the target no longer qualifies. The join and spectator commands each branch on teamplay:
// without it they switch the client's spectator state, with it they change pers.team.
// G_StartIntermission goes through the client slots in order, first respawning the dead, then
// stripping unit items, and in deathmatch finally moving everyone to the intermission view.
constexpr float CHASE_MAX_PITCH = 56.0f;
constexpr float CHASE_BACK = 64.0f;
constexpr float CHASE_UP = 24.0f;
constexpr float CHASE_MIN_RISE = 20.0f;     // the camera stays this far above the target's origin
constexpr float CHASE_JUMP_RISE = 16.0f;
constexpr float CHASE_ROLL = 35.0f;
constexpr int REJOIN_FRAMES = 10;           // a spectator rejoins at most once a second
constexpr int TEAM_TEXT = 63;               // characters of a team text compared

bool Deathmatch() { return deathmatch && deathmatch->value != 0; }
bool Teamplay() { return teamplay && teamplay->value != 0; }

// The chaser is excluded, so a lone player finds nobody. Player_ChaseCamUpdate repeats the other
// tests, because a target can stop qualifying after it was picked.
bool Candidate(const edict_t* chaser, const edict_t* e)
{
    return e != chaser && e->in_use && e->client_record && e->solid != ENTSOLID_NONE;
}

// Undoes what a chase leaves on the client: the flag that Player_ChaseCamUpdate sets would
// otherwise stay on after the chase ends.
void StopChase(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    client->chase_target = nullptr;
    client->ps.move.flags &= static_cast<byte>(~MOVEFLAG_MOTORCYCLE);
    HUD_ScoreboardLayout(ent, ent->enemy);
    gi.send_to_client(ent, 1);
}

// Walks the client slots 1 to maxclients as a ring, trying each slot once. With 4 slots, a target
// in slot 4 and direction 1, it tries 1, 2, 3 and then 4 again, so the current target is kept when
// nobody else qualifies.
void ChaseStep(edict_t* ent, int direction)
{
    game_client_t* client = ent->client_record;
    int n = game.maxclients;
    if (n < 1)
        return;
    bool was_chasing = client->chase_target != nullptr;
    // Without a target the start lies just outside the ring, so the first step lands on slot 1
    // going forward or on slot n going back.
    int slot = was_chasing ? G_EntityNumber(client->chase_target) : (direction > 0 ? 0 : n + 1);
    for (int i = 0; i < n; i++) {
        slot += direction;
        if (slot > n)
            slot = 1;
        if (slot < 1)
            slot = n;
        edict_t* e = &g_edicts[slot];
        if (Candidate(ent, e)) {
            client->chase_target = e;
            client->chase_changed = 1;
            HUD_SendScoreboard(ent);
            return;
        }
    }
    // Reached only when no slot qualifies, the former target included.
    client->chase_target = nullptr;
    client->ps.move.flags &= static_cast<byte>(~MOVEFLAG_MOTORCYCLE);
    if (was_chasing) {
        HUD_ScoreboardLayout(ent, ent->enemy);
        gi.send_to_client(ent, 1);
    }
}

// Passing the previous hit as from continues the search behind it; null starts from the beginning.
edict_t* FirstOf(const char* classname, edict_t* from = nullptr)
{
    return G_FindByField(from, offsetof(edict_t, classname), classname);
}

edict_t* IntermissionSpot()
{
    edict_t* spot = FirstOf("info_player_intermission");
    if (spot) {
        // Takes 0 to 3 steps along the spots, wrapping to the first at the end. With two spots and
        // r = 3 it goes second, first, second.
        for (int r = G_Rand() & 3; r > 0; r--) {
            edict_t* next = FirstOf("info_player_intermission", spot);
            spot = next ? next : FirstOf("info_player_intermission");
        }
        return spot;
    }
    // The result can still be null when the map has none of the three classes; G_StartIntermission
    // handles that case.
    spot = FirstOf("info_player_start");
    return spot ? spot : FirstOf("info_player_deathmatch");
}

// Crossing into a new unit takes away what belongs to the old one.
void LeaveUnit(edict_t* ent)
{
    constexpr int IT_UNIT_BOUND = 0x10, IT_KEPT_ACROSS_UNITS = 0x40;
    game_client_t* client = ent->client_record;
    for (int i = 0; i < GAME_ITEM_ROWS; i++) {
        // An item goes only if it has the first bit without the second: flags 0x10 are cleared,
        // 0x50 are kept.
        int flags = g_item_list[i].item_flags;
        if ((flags & IT_UNIT_BOUND) && !(flags & IT_KEPT_ACROSS_UNITS))
            client->pers.inventory[i] = 0;
    }
    client->pers.episode_flags = 0;
    ent->episode_flags = 0;
    level.help_icon = 0;
}

}  // namespace

void Player_ChaseNext(edict_t* ent) { ChaseStep(ent, 1); }
void Player_ChasePrev(edict_t* ent) { ChaseStep(ent, -1); }

void Player_ChaseCamUpdate(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    edict_t* target = client->chase_target;
    if (!target || !target->in_use || !target->client_record || target->solid == ENTSOLID_NONE) {
        StopChase(ent);
        return;
    }
    game_client_t* watched = target->client_record;
    vec3_t eye, angles, forward, up, goal;
    Vec3_Copy(target->state.origin, eye);
    eye[2] += static_cast<float>(target->eye_height);
    Vec3_Copy(watched->view_angles, angles);
    // Positive pitch looks down, so a view of 80 degrees places the camera as if it were 56. Only
    // the camera position uses the limited angle; the view angles copied below keep the full
    // pitch.
    if (angles[0] > CHASE_MAX_PITCH)
        angles[0] = CHASE_MAX_PITCH;
    Vec3_AnglesToAxes(angles, forward, nullptr, up);
    Vec3_MakeUnit(forward);
    for (int i = 0; i < 3; i++)
        goal[i] = eye[i] - CHASE_BACK * forward[i] + CHASE_UP * up[i];
    // Looking up swings the camera down behind the target. At pitch -60 with an eye height of 22,
    // the goal is about 55 lower and 12 higher than the eye, some 21 below the origin, and is
    // lifted to 20 above it.
    if (goal[2] < target->state.origin[2] + CHASE_MIN_RISE)
        goal[2] = target->state.origin[2] + CHASE_MIN_RISE;
    if (!target->groundentity)
        goal[2] += CHASE_JUMP_RISE;
    const vec3_t mins = {-10, -10, -10}, maxs = {10, 10, 10};
    // Sweeps a 20-unit box from the eye to the goal, ignoring the target, so the camera stops
    // short of walls instead of ending up inside or behind them.
    trace_result_t tr = gi.trace(eye, mins, maxs, goal, target, CONTENTS_SOLID | CONTENTS_WINDOW);

    client->ps.move.move_type = MOVE_FREEZE;
    Vec3_Copy(tr.endpos, ent->state.origin);
    Player_SetFullOrigin(client, tr.endpos);
    // The delta is what must be added to the watcher's own command angles to give the watched
    // view, in units of 65536 to a full turn. Watched yaw 90 with command yaw 45 gives 45 * 65536
    // / 360 = 8192.
    for (int i = 0; i < 3; i++)
        client->ps.move.delta_angles[i] =
            static_cast<short>(static_cast<int>((watched->view_angles[i] - client->resp.cmd_angles[i]) * 65536.0f / 360.0f));
    Vec3_Copy(watched->view_angles, client->ps.viewangles);
    Vec3_Copy(watched->view_angles, client->view_angles);
    client->view_angles[2] += CHASE_ROLL;
    // The origin already is the camera point, so no eye offset may remain on top of it.
    ent->eye_height = 0;
    client->ps.move.flags |= MOVEFLAG_MOTORCYCLE;   // the client does not predict a chase view
    gi.link_entity(ent);
}

void PlayerCmd_Join_f(edict_t* ent, const char* team_text)
{
    if (!Deathmatch()) {
        gi.print_to_client(ent, PRINT_HIGH, "This command is only available in deathmatch\n");
        return;
    }
    game_client_t* client = ent->client_record;
    if (!Teamplay()) {
        if (!client->spectator)
            return;
        int since = client->spectator_change_frame;
        // Zero means no change was recorded. After a change in frame 100, frames 100 to 109 are
        // refused and 110 passes; a recorded frame later than the current one does not block.
        if (since && level.frame_number >= since && level.frame_number < since + REJOIN_FRAMES) {
            gi.print_to_client(ent, PRINT_HIGH, "Overflow protection: Unable to rejoin yet\n");
            return;
        }
        client->spectator_change_frame = level.frame_number;
        Player_LeaveSpectator(ent);
        return;
    }
    if (!team_text || !team_text[0])
        return;
    int team = 0;
    size_t n = std::strlen(team_text);
    if (n > TEAM_TEXT)
        n = TEAM_TEXT;
    // Matches a case-insensitive prefix, and the first hit wins. For a team named Dragons, "dra"
    // matches but "dragons2" does not, being longer than the name. Index 0 is skipped because it
    // stands for no team.
    for (int i = 1; i < TEAM_COUNT && !team; i++)
        if (std::strlen(team_names[i]) >= n && Com_CompareNoCaseN(team_names[i], team_text, static_cast<int>(n)) == 0)
            team = i;
    if (!team) {
        gi.print_to_client(ent, PRINT_HIGH, "Un-matched team: %s\n", team_text);
        return;
    }
    if (client->pers.team == team) {
        gi.print_to_client(ent, PRINT_HIGH, "Already a member of %s\n", team_names[team]);
        return;
    }
    if (client->pers.team != 0)
        Player_Suicide(ent);   // leaving a team
    Team_Join(ent, team);
}

void PlayerCmd_Spectator_f(edict_t* ent)
{
    if (!Deathmatch()) {
        gi.print_to_client(ent, PRINT_HIGH, "This command is only available in deathmatch\n");
        return;
    }
    game_client_t* client = ent->client_record;
    if (!Teamplay()) {
        if (client->spectator)
            return;
        // PlayerCmd_Join_f reads this same stamp, so a quick return to play is held back for
        // REJOIN_FRAMES.
        client->spectator_change_frame = level.frame_number;
        gi.print_to_all(PRINT_HIGH, "%s became a spectator\n", client->pers.name);
        Player_BecomeSpectator(ent, 1);
        return;
    }
    if (client->pers.team == 0)
        return;
    // Cleared first, so the suicide and the new entry both run with the player already teamless.
    client->pers.team = 0;
    Player_Suicide(ent);   // leaving a team
    Player_EnterDeathmatch(ent);
}

void G_StartIntermission(edict_t* target)
{
    if (level.intermission_time != 0.0f)
        return;   // already running
    game.autosave_flag = 0;
    for (int i = 1; i <= game.maxclients; i++) {
        edict_t* e = &g_edicts[i];
        if (e->in_use && e->health <= 0)
            Player_Respawn(e);
    }
    level.intermission_time = level.level_time;
    level.changemap = target ? target->map : nullptr;
    // An asterisk anywhere in the map name marks the crossing into a new unit.
    if (level.changemap && std::strchr(level.changemap, '*')) {
        for (int i = 1; i <= game.maxclients; i++) {
            edict_t* e = &g_edicts[i];
            if (e->in_use && e->client_record)
                LeaveUnit(e);
        }
        game.carried_count = 0;
    }
    // Outside deathmatch the exit is requested at once and nobody is moved to a spot.
    if (!Deathmatch()) {
        level.exit_intermission = 1;
        return;
    }
    level.exit_intermission = 0;
    // Without any spot the players stay where they stand.
    edict_t* spot = IntermissionSpot();
    for (int i = 1; i <= game.maxclients; i++) {
        edict_t* e = &g_edicts[i];
        if (!e->in_use || !e->client_record)
            continue;
        // The intermission origin and angles are single level-wide values, so they are set again
        // for each player right before the move. Without a spot they hold that player's own place.
        if (!spot) {
            Vec3_Copy(e->state.origin, level.intermission_origin);
            Vec3_Copy(e->client_record->ps.viewangles, level.intermission_angles);
        } else {
            Vec3_Copy(spot->state.origin, level.intermission_origin);
            Vec3_Copy(spot->state.angles, level.intermission_angles);
        }
        Player_MoveToIntermission(e);
        e->state.solid = 0;
    }
}
