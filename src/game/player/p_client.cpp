// The least of the player code the core needs until the players are built: connecting,
// entering and leaving, the per-frame player steps, persistence across maps, the body
// queue, the hit-box entities and the intermission that ends a level.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/player/p_services.h"

namespace {

constexpr float INTERMISSION_SECONDS = 5.0f;   // how long the scoreboard shows before the map changes
constexpr int PERSISTENT_FLAGS = ENTFLAG_JETPACK;

game_client_t* ClientOf(edict_t* ent) { return ent->client_record; }

edict_t* hit_boxes[MDX_HIT_BOXES];

void* marks[MAX_MARKS];
int mark_count;

// Eighths of a unit, truncated toward zero.
int32_t ToEighths(float v) { return static_cast<int32_t>(v * 8.0f); }

}  // namespace

int Player_Connect(edict_t* ent, char* userinfo)
{
    (void)userinfo;
    int n = G_EntityNumber(ent);
    if (n < 1 || n > game.maxclients)
        return 0;
    ent->client_record = &game.client_array[n - 1];
    ent->client_record->pers.connected = 1;
    return 1;
}

void Player_Enter(edict_t* ent)
{
    ED_InitRecord(ent);
    ent->classname = const_cast<char*>("player");
    ent->movetype = ENTMOVE_PLAYER;
    ent->client_record = &game.client_array[G_EntityNumber(ent) - 1];
    game_client_t* client = ClientOf(ent);
    ent->health = client->pers.health > 0 ? client->pers.health : 100;
    ent->health_max = client->pers.health_max > 0 ? client->pers.health_max : 100;
    ent->flags |= client->pers.saved_flags;
}

void Player_UserinfoChanged(edict_t* ent, char* userinfo)
{
    (void)ent;
    (void)userinfo;
}

void Player_Disconnect(edict_t* ent)
{
    if (!ent->client_record)
        return;
    ent->client_record->pers.connected = 0;
    gi.unlink_entity(ent);
    ent->in_use = 0;
    ent->classname = const_cast<char*>("disconnected");
}

void Player_Command(edict_t* ent)
{
    gi.print_to_client(ent, PRINT_HIGH, "Unknown command \"%s\"\n", gi.arg_at(0));
}

void Player_Think(edict_t* ent, movecmd_t* command)
{
    (void)ent;
    (void)command;
}

void Player_FrameBegin(edict_t* ent) { G_RunThink(ent); }

void Player_EndFrame(edict_t* ent)
{
    game_client_t* client = ClientOf(ent);
    if (!client)
        return;
    std::memcpy(client->ext_old_origin, client->ext_origin, sizeof client->ext_origin);
    std::memcpy(client->ext_old_velocity, client->ext_velocity, sizeof client->ext_velocity);
    for (int i = 0; i < 3; i++) {
        client->ext_origin[i] = ToEighths(ent->state.origin[i]);
        client->ext_velocity[i] = ToEighths(ent->velocity[i]);
        client->ps.move.origin[i] = static_cast<short>(client->ext_origin[i]);
        client->ps.move.velocity[i] = static_cast<short>(client->ext_velocity[i]);
    }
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

void Player_SaveAllPersistent()
{
    for (int i = 1; i <= game.maxclients; i++) {
        edict_t* ent = &g_edicts[i];
        if (!ent->in_use || !ent->client_record)
            continue;
        client_persistent_t& pers = ent->client_record->pers;
        pers.health = ent->health;
        pers.health_max = ent->health_max;
        pers.saved_flags = ent->flags & PERSISTENT_FLAGS;
    }
}

void G_InitBodyQueue()
{
    for (int i = 0; i < MAX_BODY_QUEUE; i++) {
        edict_t* body = ED_Alloc();
        body->classname = const_cast<char*>("bodyque");
    }
}

void MDX_CreateHitBoxes()
{
    for (edict_t*& box : hit_boxes) {
        box = ED_Alloc();
        box->classname = const_cast<char*>("mdx_bbox");
        box->state.model_index = 0;
        box->solid = ENTSOLID_BOX;
        box->flags |= ENTFLAG_MDX_BBOX;
    }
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

void G_ApplyDamage(edict_t* target, edict_t* inflictor, edict_t* attacker, const vec3_t dir,
                   const vec3_t point, const vec3_t normal, int damage, int knockback, int dflags,
                   int cause)
{
    (void)inflictor;
    (void)dir;
    (void)normal;
    (void)knockback;
    (void)dflags;
    (void)cause;
    if (target == g_edicts || !target->in_use || damage <= 0)
        return;
    bool was_alive = target->health > 0;
    target->health -= damage;
    if (was_alive && target->health <= 0 && target->die)
        target->die(target, inflictor, attacker, damage, const_cast<float*>(point), 0, 0);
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
