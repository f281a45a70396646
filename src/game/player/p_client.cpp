// The least of the player code the core and the players' own entry points need until it is
// built: commands, the end-of-frame view, death and respawn, spectators, the scoreboard,
// the weapon in hand, the body queue, the hit-box entities and the intermission.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/player/p_services.h"
#include "game/g_save.h"

namespace {

constexpr float INTERMISSION_SECONDS = 5.0f;   // how long the scoreboard shows before the map changes
constexpr float RESPAWN_DELAY = 1.0f;

game_client_t* ClientOf(edict_t* ent) { return ent->client_record; }

edict_t* hit_boxes[MDX_HIT_BOXES];

void* marks[MAX_MARKS];
int mark_count;

// Eighths of a unit, truncated toward zero, inside the int32 range.
int32_t ToEighths(float v)
{
    float e = v * 8.0f;
    if (!(e > -2147483520.0f))
        return e != e ? 0 : -2147483520;
    return e >= 2147483520.0f ? 2147483520 : static_cast<int32_t>(e);
}

}  // namespace

void Player_Command(edict_t* ent)
{
    gi.print_to_client(ent, PRINT_HIGH, "Unknown command \"%s\"\n", gi.arg_at(0));
}

void Player_EndFrame(edict_t* ent)
{
    game_client_t* client = ClientOf(ent);
    if (!client)
        return;
    // The previous values belong to the movement: it compares them to see a moved player.
    Player_SetFullOrigin(client, ent->state.origin);
    for (int i = 0; i < 3; i++) {
        client->full_velocity[i] = ToEighths(ent->velocity[i]);
        int32_t v = client->full_velocity[i];
        client->ps.move.velocity[i] = static_cast<short>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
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

void Player_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                int object)
{
    (void)inflictor, (void)attacker, (void)damage, (void)point, (void)part, (void)object;
    self->dead_state = 2;
    if (self->client_record)
        self->client_record->respawn_time = level.level_time + RESPAWN_DELAY;
}

void Player_Respawn(edict_t* ent)
{
    if (ent->client_record && deathmatch->value)
        Player_Spawn(ent);
}

void Player_BecomeSpectator(edict_t* ent)
{
    if (!ent->client_record)
        return;
    ent->client_record->spectator = 1;
    ent->server_flags |= SVFLAG_NOT_SENT;
    ent->movetype = ENTMOVE_GHOST;
    ent->solid = ENTSOLID_NONE;
    gi.link_entity(ent);
}

void HUD_ScoreboardLayout(edict_t* ent, edict_t* killer)
{
    (void)ent;
    (void)killer;
    gi.msg_byte(svc_layout);
    gi.msg_string("");
}

void Player_ChaseCamUpdate(edict_t* ent) { (void)ent; }
void W_RunWeaponFrame(edict_t* ent) { (void)ent; }

void W_FillEmptyClip(edict_t* ent, itemdef_t* weapon)
{
    (void)ent;
    (void)weapon;
}

void Player_FlashlightSpot(edict_t* ent) { (void)ent; }

void G_EmitNoise(edict_t* who, int kind)
{
    (void)who;
    (void)kind;
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(Player_Die);
