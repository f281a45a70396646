// The least of the player code the core and the players' own entry points need until it is
// built: commands, the scoreboard, the intermission, and the ragdoll bridge without a plug-in session.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/player/p_services.h"
#include "game/g_save.h"

namespace {

constexpr float INTERMISSION_SECONDS = 5.0f;   // how long the scoreboard shows before the map changes

void* marks[MAX_MARKS];
int mark_count;

}  // namespace

void Player_Command(edict_t* ent)
{
    if (Player_MoverCommand(ent))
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

void G_ClearMarks() { mark_count = 0; }

void G_FreeMarks()
{
    for (int i = 0; i < mark_count; i++)
        std::free(marks[i]);
    mark_count = 0;
}

int G_MarkCount() { return mark_count; }

void G_AddMark(void* mark)
{
    if (mark_count >= MAX_MARKS) {
        std::free(mark);
        return;
    }
    marks[mark_count++] = mark;
}

int MDX_PartBoxes(edict_t* ent, part_box_t* boxes, int capacity)
{
    (void)ent;
    (void)boxes;
    (void)capacity;
    return 0;   // no hit boxes until models carry object bounds for players and characters
}

void G_RagdollNewEntity(edict_t* ent) { (void)ent; }
void G_RagdollReleaseEntity(edict_t* ent) { (void)ent; }

trace_result_t G_TraceWithRagdolls(const vec3_t start, const vec3_t mins, const vec3_t maxs,
                                   const vec3_t end, edict_t* mover, int mask)
{
    return gi.trace(start, mins, maxs, end, mover, mask);
}

int G_RagdollNearestLimbPoint(edict_t* ent, const vec3_t point, vec3_t nearest)
{
    (void)ent;
    (void)point;
    (void)nearest;
    return 0;
}

// Without a ragdoll session no body has limbs: hits are not recorded, deaths are not handed
// over, nothing vetoes a gib, and every limb question falls back to the entity's own box.
void G_RagdollNoteHit(edict_t* target, edict_t* inflictor, const vec3_t dir, const vec3_t point, int damage,
                      int knockback, int dflags, int cause, const vec3_t saved_velocity)
{
    (void)target, (void)inflictor, (void)dir, (void)point, (void)damage, (void)knockback, (void)dflags;
    (void)cause, (void)saved_velocity;
}

void G_RagdollDeath(edict_t* ent, int first) { (void)ent, (void)first; }

void G_RagdollDeathBlast(edict_t* body, edict_t* inflictor, int damage, int dflags, int cause, int first_death)
{
    (void)body, (void)inflictor, (void)damage, (void)dflags, (void)cause, (void)first_death;
}

bool G_RagdollPreventsGib(edict_t* ent)
{
    (void)ent;
    return false;
}

int G_RagdollDamageReach(edict_t* ent, edict_t* inflictor)
{
    (void)ent, (void)inflictor;
    return -1;
}

void G_RagdollEntityOrigin(edict_t* ent, vec3_t out) { Vec3_Copy(ent->state.origin, out); }

int G_RagdollGibCount(edict_t* ent, int count)
{
    (void)ent;
    return count;
}

bool G_RagdollLimbCentre(edict_t* ent, int part, int object, vec3_t out)
{
    (void)ent, (void)part, (void)object, (void)out;
    return false;
}

bool G_RagdollCentreOrigin(edict_t* ent)
{
    (void)ent;
    return false;
}

trace_result_t G_ShotTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                           edict_t* pass, int mask)
{
    return gi.trace(start, mins, maxs, end, pass, mask);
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

