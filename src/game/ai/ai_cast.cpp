// A character's life after its spawn function: the common start-up (registration, defaults,
// the map keys' checks), the think that runs every 0.1 s (falls, stepping, ground, water and
// the miss watch), appearing when triggered, use, the world's hazards, and the body: item drop,
// death target, corpse and its removal; and the shots that add the muzzle flash.
#include <cmath>
#include <cstring>

#include "game/ai/ai_local.h"
#include "game/combat/c_services.h"
#include "game/g_save.h"
#include "game/player/p_services.h"

namespace {

constexpr float CAST_AIR_SECONDS = 12, CAST_SWIM_AIR_SECONDS = 9;
constexpr int CIVILIAN_GROUP = 1;
constexpr int SPAWNFLAG_TRIGGERED = 2;     // comes into play when used
constexpr int SPAWNFLAG_HOSTILE_TO_USER = 1;
constexpr float START_RETURN_DISTANCE = 256;
constexpr float CORPSE_WATCH_DISTANCE = 1024;
// The corpse makes this many calls, one second apart, before it starts checking whether a player
// is near.
constexpr int CORPSE_QUIET_CALLS = 60;
constexpr int CORPSE_TRAIL_MARKS = 11;
// Pairs of surface flag and footstep kind. The first flag that matches wins, so order matters for
// a surface with several; with none the kind stays 0.
constexpr int FOOTSTEP_SURFACES[][2] = {{0x100000, 0}, {0x200000, 1}, {0x400000, 2}, {0x800000, 3}, {0x1000000, 4},
                                        {0x2000000, 5}, {0x4000000, 6}, {0x8000000, 7}, {0x80000, 8}};
constexpr int FOOTSTEP_LIQUID = 8;
constexpr float FOOTSTEP_SPACING = 40, FOOTSTEP_SECONDS = 0.2f;
constexpr int DAMAGE_NO_ARMOR = 2;

using ai::Now;

void Whole(const vec3_t v, int out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = static_cast<int>(v[i]);
}

void DropToFloorOnly(edict_t* e)
{
    // Starting one unit up keeps a box that rests flush on the floor from beginning the trace
    // inside it.
    e->state.origin[2] += 1;
    vec3_t end;
    Vec3_Copy(e->state.origin, end);
    end[2] -= 256;
    trace_result_t tr = gi.trace(e->state.origin, e->mins, e->maxs, end, e, MASK_CAST_STEP);
    if (tr.allsolid || tr.fraction >= 1.0f)
        return;
    Vec3_Copy(tr.endpos, e->state.origin);
    // A trigger is moved but neither linked nor given ground and water state.
    if (e->solid == ENTSOLID_TRIGGER)
        return;
    gi.link_entity(e);
    AI_CheckGround(e);
    AI_CheckWater(e);
}

void ReportInSolid(edict_t* e)
{
    // A move of distance 0 tests the present position. A character stuck in solid is only logged,
    // not moved.
    if (!AI_MoveByYaw(e, 0, 0))
        gi.game_log("%s in solid at %s\n", e->classname, G_VecToText(e->state.origin));
}

// A character with spawnflag 2 waits hidden until it is used.
void HideUntilTriggered(edict_t* e)
{
    if (!(e->spawnflags & SPAWNFLAG_TRIGGERED))
        return;
    // Must run after Cast_CheckTargets, which schedules Cast_Think. Clearing the think here keeps
    // the hidden character idle until Cast_TriggeredUse wakes it.
    e->server_flags |= SVFLAG_NOT_SENT;
    e->solid = ENTSOLID_NONE;
    e->movetype = ENTMOVE_STATIC;
    e->think = nullptr;
    e->think_time = 0;
    e->use = Cast_TriggeredUse;
    gi.link_entity(e);
}

void DropDeadEnemy(edict_t* e)
{
    if (e->enemy && (e->enemy->health <= 0 || !e->enemy->in_use))
        e->enemy = nullptr;
}

void MissWatch(edict_t* e)
{
    if (!e->misstime || !e->missent)
        return;
    // Once miss_seen is set, each later call points the goal at the enemy.
    if (e->miss_seen) {
        e->goal_ent = e->enemy;
        return;
    }
    // A clear view resets the count, but only while it has not passed misstime.
    if (AI_ClearLineOfSight(e, e->missent) && e->miss_frames <= e->misstime) {
        e->miss_frames = 0;
        return;
    }
    // With misstime 20, twenty thinks without a clear line only count up; the 21st acts. The
    // character then heads for missent, or sets miss_seen if AI_CanSee already reports it.
    if (++e->miss_frames > e->misstime) {
        if (AI_CanSee(e, e->missent, 0))
            e->miss_seen = 1;
        else
            e->goal_ent = e->missent;
    }
}

void Footsteps(edict_t* e, const trace_result_t& tr)
{
    float dx = e->state.origin[0] - e->footstep_pos[0], dy = e->state.origin[1] - e->footstep_pos[1];
    // A new step needs both more than 0.2 seconds and more than 40 units of horizontal travel
    // since the last one.
    if (Now() - e->footstep_time <= FOOTSTEP_SECONDS || std::sqrt(dx * dx + dy * dy) <= FOOTSTEP_SPACING)
        return;
    if (!G_ClassIs(e, "cast_dog"))
        e->state.event = e->footstep_kind + 2;
    Vec3_Copy(e->state.origin, e->footstep_pos);
    e->footstep_time = Now();
    vec3_t end;
    Vec3_Copy(e->state.origin, end);
    end[2] -= 0.25f;
    trace_result_t floor = gi.trace(e->state.origin, e->mins, e->maxs, end, e, 0x203003b);
    if (floor.contents & MASK_CAST_LIQUID) {
        e->footstep_kind = FOOTSTEP_LIQUID;
        return;
    }
    // Falls back on the surface from the caller's ground trace when this shorter one reports none.
    int flags = floor.surface ? floor.surface->flags : (tr.surface ? tr.surface->flags : 0);
    e->footstep_kind = 0;
    for (const auto& [bit, kind] : FOOTSTEP_SURFACES)
        if (flags & bit) {
            e->footstep_kind = kind;
            break;
        }
}

// The dog's pitch follows the slope under it, by at most 12 degrees a frame.
void DogTilt(edict_t* e)
{
    vec3_t forward;
    // Built from yaw alone, so the current pitch does not shift the two sample points.
    vec3_t flat = {0, e->state.angles[1], 0};
    Vec3_AnglesToAxes(flat, forward, nullptr, nullptr);
    vec3_t mins = {-4, -4, 0}, maxs = {4, 4, 4};
    float reach = e->maxs[0] - 4;
    float z[2];
    for (int i = 0; i < 2; i++) {
        // The first sample lies ahead of the centre and the second behind it, both just inside the
        // box.
        float s = i == 0 ? reach : -reach;
        vec3_t a = {e->state.origin[0] + forward[0] * s, e->state.origin[1] + forward[1] * s, e->state.origin[2]};
        vec3_t b = {a[0], a[1], e->state.origin[2] + e->mins[2] - 32};
        trace_result_t tr = gi.trace(a, mins, maxs, b, e, MASK_CAST_GROUND);
        z[i] = tr.endpos[2];
    }
    // A higher front gives a negative pitch. With reach 12 and the front 12 units higher, atan2(6,
    // 24) is about 14 degrees: from level, the first frame turns to -12 and the next covers the
    // rest.
    float pitch = -std::atan2((z[0] - z[1]) * 0.5f, 2 * reach) * 180.0f / static_cast<float>(M_PI);
    float delta = std::fmax(-12.0f, std::fmin(12.0f, pitch - e->state.angles[0]));
    e->state.angles[0] += delta;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Start-up

static int Cast_Init(edict_t* e)
{
    // In deathmatch the character is removed unless one of the two cvars is non-zero. A return of
    // 0 means the entity has been released, so the caller must not go on using it.
    if (deathmatch->value && !G_CvarValue("dm_cast", "0") && !G_CvarValue("dm_cast_bum", "1")) {
        ED_Release(e);
        return 0;
    }
    // A triggered character is not registered yet; Cast_TriggeredUse does that when it comes into
    // play.
    if (!(e->spawnflags & SPAWNFLAG_TRIGGERED) && !AI_RegisterCharacter(e)) {
        ED_Release(e);
        return 0;
    }
    AI_ClearMemoryLists(e);
    EP_SetNameIndex(e);
    EP_CastSpawned(e);
    e->state.render_flags2 |= RF2_CHARACTER;
    level.num_cast_started++;
    // Taken from the spawn box, as the first think derives the eye height from it.
    e->stand_top = static_cast<int>(e->maxs[2]);
    if (e->moral == 0)
        e->moral = static_cast<int>(e->state.origin[0]) % 7;
    e->state.render_flags |= RF_CHARACTER;
    e->server_flags |= SVFLAG_CHARACTER;
    e->server_flags &= ~SVFLAG_DEAD_CHARACTER;
    e->damage_mode = 2;
    e->think_time = Now() + FRAMETIME;
    e->use = Cast_Use;
    e->air_until = Now() + CAST_AIR_SECONDS;
    // Has to come before health_max is copied, so that the raised health counts as full. A map
    // value of exactly 100 is raised as well.
    if (e->cast_group == CIVILIAN_GROUP && e->health == 100)
        e->health = 200;
    e->aiflags |= AIFL_CAN_TALK;
    e->health_max = e->health;
    e->move_mask = MASK_CAST_STEP;
    e->state.skin = static_cast<unsigned>(e->skin);
    e->dead_state = 0;
    // From here on, defaults fill only what the spawn function or the map left unset.
    if (!e->checkattack)
        e->checkattack = AI_DefaultCheckAttack;
    Vec3_Copy(e->state.origin, e->state.old_origin);
    if (e->attack_range == 0)
        e->attack_range = 1024;
    if (e->sight_range == 0)
        e->sight_range = 2048;
    if (st.item && st.item[0]) {
        e->item = G_ItemByClassname(st.item);
        // A bad name is reported and the character goes on without an item.
        if (!e->item)
            gi.game_log("%s at %s has bad item: %s\n", e->classname, G_VecToText(e->state.origin), st.item);
    }
    if (moveset_t* m = e->currentmove) {
        // A set covering frames 10 to 19 has n = 10 and starts anywhere in 10..19, so neighbours
        // with the same set do not move in step.
        int n = m->last_frame - m->first_frame + 1;
        e->state.frame = m->first_frame + (n > 0 ? G_Rand() % n : 0);
    }
    e->nav_graph = level.nav_graph;
    // No node has been visited yet; 0 could be mistaken for a real one.
    e->nav_last_node = -1;
    return 1;
}

int Cast_Start(edict_t* e)
{
    if (e->scale == 0)
        e->scale = 1;
    e->territory_group = e->cast_group;
    e->think = Cast_FirstThink;
    // Stored as the difference from normal size: scale 1 gives 0 and 1.5 gives 0.5.
    e->state.scale = e->scale - 1;
    return Cast_Init(e);
}

void Cast_FirstThink(edict_t* e)
{
    // Only characters starting in the level's first second are dropped to the floor. Triggered
    // ones are left where they are, and the solid test needs ground to have been found.
    if (!(e->spawnflags & SPAWNFLAG_TRIGGERED) && Now() < 1) {
        DropToFloorOnly(e);
        if (e->groundentity)
            ReportInSolid(e);
    }
    if (e->yaw_speed == 0)
        e->yaw_speed = 40;
    e->eye_height = e->stand_top - 4;
    // Schedules Cast_Think, which HideUntilTriggered below may take away again, so the two calls
    // must stay in this order.
    Cast_CheckTargets(e);
    if (e->cast_group == CIVILIAN_GROUP && !e->name)
        gi.game_log("\n** WARNING: friendly %s without a NAME.\n  All friendly characters MUST have a name.\n\n",
                    e->classname);
    HideUntilTriggered(e);
}

void Cast_CheckTargets(edict_t* e)
{
    // A dead character returns before its think is replaced at the end.
    if (e->dead_state)
        return;
    int at[3], other[3];
    Whole(e->state.origin, at);
    if (e->combattarget) {
        edict_t* t = nullptr;
        // Looks at all entities with this targetname. One that is not a path_corner is logged, but
        // combattarget is kept.
        while ((t = G_FindByField(t, offsetof(edict_t, targetname), e->combattarget)))
            if (!G_ClassIs(t, "path_corner")) {
                Whole(t->state.origin, other);
                gi.game_log("%s at (%i %i %i) has a bad combattarget %s : %s at (%i %i %i)\n", e->classname, at[0],
                            at[1], at[2], e->combattarget, t->classname ? t->classname : "", other[0], other[1],
                            other[2]);
            }
    }
    if (e->guard_target) {
        e->guard_ent = G_FindByField(nullptr, offsetof(edict_t, targetname), e->guard_target);
        if (!e->guard_ent)
            gi.game_log("%s at (%i %i %i) has an un-matched guard_target (%s)\n", e->classname, at[0], at[1], at[2],
                        e->guard_target);
    }
    if (e->target) {
        edict_t* t = G_PickTarget(e->target);
        if (t) {
            if (G_ClassIs(t, "path_corner")) {
                // A path_corner turns the body toward it at once and starts the character
                // standing. A target of another class is accepted without further action.
                e->ideal_yaw = static_cast<float>(G_YawToward(e, t));
                e->state.angles[1] = e->ideal_yaw;
                // Holds the character for 3 seconds, except for triggered ones and the one named
                // "IntroGuy".
                if (!(e->spawnflags & SPAWNFLAG_TRIGGERED) && !(e->name && std::strcmp(e->name, "IntroGuy") == 0))
                    e->hold_until = Now() + 3;
                if (e->move_stand)
                    e->currentmove = e->move_stand;
            }
        } else {
            gi.game_log("%s can't find target %s at %s\n", e->classname, e->target, G_VecToText(e->state.origin));
            // Cleared so that later code does not act on a target that matches nothing.
            e->target = nullptr;
        }
    }
    if (e->leader_target) {
        // Matched by name, whereas guard_target is matched by targetname.
        e->leader = G_FindByField(nullptr, offsetof(edict_t, name), e->leader_target);
        if (!e->leader)
            gi.game_log("%s has un-matched leader_target at: %s\n", e->classname, G_VecToText(e->state.origin));
    }
    // Leaves a marker with the character's position and box. Cast_Think makes it the goal when the
    // character has lost its enemy far from here.
    edict_t* start = ED_Alloc();
    start->classname = const_cast<char*>("cast_origin");
    Vec3_Copy(e->state.origin, start->state.origin);
    Vec3_Copy(e->mins, start->mins);
    Vec3_Copy(e->maxs, start->maxs);
    start->owner = e;
    e->start_ent = start;
    const struct {
        const char* target;
        int threshold;
        const char* target_key;
        const char* threshold_key;
    } health_keys[] = {{e->health_target, e->health_threshold, "health_target", "health_threshold"},
                       {e->health_target2, e->health_threshold2, "health_target2", "health_threshold2"},
                       {e->health_target3, e->health_threshold3, "health_target3", "health_threshold3"}};
    for (const auto& k : health_keys)
        if (k.target && !k.threshold)
            gi.game_log("Warning: %s has %s without a %s at %s\n", e->classname, k.target_key, k.threshold_key,
                        G_VecToText(e->state.origin));
    e->think = Cast_Think;
    e->think_time = Now() + FRAMETIME;
}

void Cast_TriggeredUse(edict_t* e, edict_t* other, edict_t* activator)
{
    (void)other;
    // The character appears one frame after the use, not inside it.
    e->think = Cast_TriggeredAppear;
    e->think_time = Now() + FRAMETIME;
    // If registration fails, the entity is released and must not be touched afterwards.
    if (!AI_RegisterCharacter(e)) {
        ED_Release(e);
        return;
    }
    if (activator && activator->client_record && (e->spawnflags & SPAWNFLAG_HOSTILE_TO_USER))
        AI_MakeEnemy(e, activator, 0);
    // Later uses take the ordinary path, so the appearance is not started twice.
    e->use = Cast_Use;
}

void Cast_TriggeredAppear(edict_t* e)
{
    e->state.origin[2] += 1;
    // Clears the spot while the character is still not solid; only then does it become a box and
    // get linked.
    G_KillOccupants(e);
    e->server_flags &= ~SVFLAG_NOT_SENT;
    e->solid = ENTSOLID_BOX;
    e->movetype = ENTMOVE_STEPPER;
    e->air_until = Now() + CAST_AIR_SECONDS;
    gi.link_entity(e);
    // Also schedules Cast_Think, which replaces this one-time think.
    Cast_CheckTargets(e);
}

void Cast_Use(edict_t* e, edict_t* other, edict_t* activator)
{
    // A queued combat target takes effect on this use and is consumed by it.
    if (e->next_combattarget) {
        e->combattarget = e->next_combattarget;
        e->next_combattarget = nullptr;
    }
    if (e->combattarget)
        AI_UseCombatTarget(e);
    // The combat target above is handled even for a dead or fighting character; only the reactions
    // below are skipped.
    if (e->dead_state || e->enemy)
        return;
    if (EP_NoticeDeadBody(e, other))
        return;
    // The activator must be a registered character: its index is in range and the table entry
    // points back to it. The range test has to come before the lookup.
    if (!activator || !G_IsCharacter(e) || activator->character_index < 0 ||
        activator->character_index >= MAX_CHARACTERS || level.characters[activator->character_index] != activator)
        return;
    const aimemory_t* record = AI_Memory(e, activator);
    // Using a character makes the user its enemy unless the user is already on its friend list.
    if (!record || record->list_kind != MEM_LIST_FRIEND)
        AI_MakeEnemy(e, activator, 0);
}

// ---------------------------------------------------------------------------------------
// Think

void Cast_Think(edict_t* e)
{
    // Cleared before the move frame, so a flash set there lasts until the next think.
    e->state.render_flags2 &= ~RF2_ATTACK_FLASH;
    // During a cutscene civilians skip everything, movement and water included, and look again
    // after 0.3 seconds.
    if (level.cutscene_active > 0 && e->cast_group == CIVILIAN_GROUP) {
        e->think_time = Now() + 0.3f;
        return;
    }
    if (e->enemy && (e->enemy->health <= 0 || !e->enemy->in_use)) {
        e->enemy = nullptr;
        bool standing = e->currentmove && (e->currentmove == e->move_stand || e->currentmove == e->move_crstand);
        // After losing its enemy the character walks back only if it is standing idle with no
        // other goal and more than 256 units from its start marker.
        if (!(e->aiflags & AIFL_COMBAT_GOAL) && !e->goal_ent && standing && e->start_ent) {
            vec3_t d;
            Vec3_Subtract(e->start_ent->state.origin, e->state.origin, d);
            if (Vec3_Magnitude(d) > START_RETURN_DISTANCE)
                e->goal_ent = e->start_ent;
        }
    }
    // Pursuit has no meaning without a combat goal, so the flag goes with it.
    if (!(e->aiflags & AIFL_COMBAT_GOAL))
        e->aiflags &= ~AIFL_PURSUIT;
    if (e->groundentity) {
        e->ground_time = Now();
    } else {
        // Keeps the highest point of the fall. After leaving a ledge at z 200, rising to 210 and
        // dropping to 50, it still holds 210. A gap of more than 0.1 seconds since the last
        // airborne think starts a new fall.
        if (Now() - e->air_time > 0.1f || e->state.origin[2] > e->fall_start_z)
            e->fall_start_z = e->state.origin[2];
        e->air_time = Now();
    }
    ThugSit_CheckStandUp(e);
    if (e->currentmove) {
        M_MoveFrame(e);
    } else if (G_ClassIs(e, "cast_bum_sit")) {
        e->health = 0;
        if (e->die)
            e->die(e, g_edicts, g_edicts, 10, e->state.origin, 0, 0);
        return;
    } else {
        gi.game_log("classname:%s\n", e->classname);
    }
    // The move frame can release the entity, so nothing below may run on it then.
    if (!e->in_use)
        return;
    // A changed link count means the ground entity was linked again and may have moved, so the
    // footing is checked anew.
    if (e->groundentity && e->groundentity->link_count != e->last_linkcount) {
        e->last_linkcount = e->groundentity->link_count;
        AI_CheckGround(e);
        if (e->groundentity)
            Vec3_Clear(e->velocity);
    }
    // Follows the present box, not stand_top, so a lower box lowers the eyes.
    e->eye_height = static_cast<int>(e->maxs[2] - 4);
    // Must come before AI_WorldEffects, which reads the water level and type set here.
    AI_CheckWater(e);
    AI_WorldEffects(e);
    e->state.effects &= ~0x300;
    e->state.render_flags &= ~0x1c00u;
    // Checked again because the frame or the world's damage may have finished the enemy since the
    // top of the function.
    DropDeadEnemy(e);
    MissWatch(e);
}

// ---------------------------------------------------------------------------------------
// Ground and water

void AI_CheckWater(edict_t* e)
{
    // Samples 1, 27 and 49 units above the bottom of the box. Each further sample in liquid raises
    // the level by one, up to 3, and the type comes from the lowest.
    vec3_t p = {e->state.origin[0], e->state.origin[1], e->state.origin[2] + e->mins[2] + 1};
    int contents = gi.point_contents(p);
    if (!(contents & MASK_CAST_LIQUID)) {
        e->water_level = 0;
        e->water_type = 0;
        return;
    }
    e->water_type = contents & MASK_CAST_LIQUID;
    e->water_level = 1;
    p[2] += 26;
    if (gi.point_contents(p) & MASK_CAST_LIQUID) {
        e->water_level = 2;
        p[2] += 22;
        if (gi.point_contents(p) & MASK_CAST_LIQUID)
            e->water_level = 3;
    }
}

void AI_CheckGround(edict_t* e)
{
    if (e->flags & (ENTFLAG_FLY | ENTFLAG_SWIMMING))
        return;
    // Moving up faster than 100 counts as having left the ground, even with the floor still within
    // reach.
    if (e->velocity[2] > 100) {
        e->groundentity = nullptr;
        return;
    }
    vec3_t end = {e->state.origin[0], e->state.origin[1], e->state.origin[2] - 0.25f};
    trace_result_t tr = gi.trace(e->state.origin, e->mins, e->maxs, end, e, MASK_CAST_GROUND);
    // A normal with z below 0.5 is steeper than 60 degrees and does not carry. The body is pushed
    // off along the normal: z = 0.4 gives a speed of (0.4 + 0.1) * 200 = 100.
    if (tr.fraction < 1.0f && tr.plane.normal[2] < 0.5f && !tr.startsolid && !tr.allsolid) {
        e->groundentity = nullptr;
        Vec3_Scale(tr.plane.normal, (tr.plane.normal[2] + 0.1f) * 200, e->velocity);
        return;
    }
    if (tr.fraction >= 1.0f) {
        // Only a living character is freed: a prop resting on the floor's edge stays put.
        if (G_IsCharacter(e) && e->health > 0 && !AI_SpotIsClear(e->state.origin, e->mins, e->maxs, e, MASK_CAST_GROUND)) {
            // Searches around a stuck body at growing distances, so the nearest ring with a clear
            // spot is used.
            static const float offsets[] = {4, 28, 52};
            bool freed = false;
            for (float d : offsets) {
                for (int x = -1; x <= 1 && !freed; x++)
                    for (int y = -1; y <= 1 && !freed; y++)
                        for (int z = -1; z <= 1 && !freed; z++) {
                            vec3_t dir = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
                            // Made unit length so that a diagonal spot is also d units away, not
                            // farther.
                            Vec3_MakeUnit(dir);
                            vec3_t spot;
                            Vec3_MA(e->state.origin, d, dir, spot);
                            if (AI_SpotIsClear(spot, e->mins, e->maxs, e, MASK_CAST_GROUND)) {
                                Vec3_Copy(spot, e->state.origin);
                                freed = true;
                            }
                        }
                if (freed)
                    break;
            }
        }
        // Airborne for now even when just freed; the next check finds the floor from the new
        // place.
        e->groundentity = nullptr;
        return;
    }
    // Another character does not count as ground, so nobody stands on a head.
    if (tr.ent && G_IsCharacter(tr.ent)) {
        e->groundentity = nullptr;
        return;
    }
    // Starting inside solid leaves the previous ground and position as they were.
    if (tr.startsolid || tr.allsolid)
        return;
    Vec3_Copy(tr.endpos, e->state.origin);
    // A trace that names no entity is taken to have hit the world, g_edicts[0].
    e->groundentity = tr.ent ? tr.ent : g_edicts;
    e->ground_link_count = e->groundentity->link_count;
    e->velocity[2] = 0;
    Footsteps(e, tr);
    if ((e->aiflags & AIFL_DOG_TILT) && e->health > 0)
        DogTilt(e);
}

void AI_WorldEffects(edict_t* e)
{
    vec3_t zero = {0, 0, 0};
    bool swimmer = (e->flags & ENTFLAG_SWIMMING) != 0;
    if (e->health > 0) {
        // A swimmer runs short out of the water, anyone else when fully under.
        bool out_of_air = swimmer ? e->water_level == 0 : e->water_level == 3;
        if (out_of_air) {
            if (e->air_until < Now() && e->pain_until < Now()) {
                e->pain_until = Now() + 1;
                // Damage starts at 2 and grows by 2 per full second past the limit, at most 15:
                // 3.4 seconds gives 8, and from 7 seconds on it is 15. pain_until spaces the hits
                // a second apart.
                int past = static_cast<int>(Now() - e->air_until);
                int damage = past * 2 + 2;
                if (damage > 15)
                    damage = 15;
                G_ApplyDamage(e, g_edicts, g_edicts, zero, e->state.origin, zero, damage, 0, DAMAGE_NO_ARMOR,
                              CAUSE_DROWNED);
            }
        } else {
            // Air is refilled at once, to 9 seconds for a swimmer in water and 12 for others.
            e->air_until = Now() + (swimmer && e->water_level ? CAST_SWIM_AIR_SECONDS : CAST_AIR_SECONDS);
        }
    }
    // Damage can release the entity, so this test is repeated after each source of it.
    if (!e->in_use)
        return;
    if (e->water_level == 0) {
        if (e->flags & ENTFLAG_IN_WATER) {
            gi.entity_sound(e, 4, gi.sound_index("actors/player/male/watr_out.wav"), 1, 1, 0);
            e->flags &= ~ENTFLAG_IN_WATER;
        }
        return;
    }
    // Every 0.2 seconds, 10 per water level, so 20 at level 2. Slime below shares the timer, and a
    // lava hit holds it off in the same think.
    if ((e->water_type & CONTENTS_LAVA) && !(e->flags & ENTFLAG_LAVA_IMMUNE) && e->damage_debounce_time < Now()) {
        e->damage_debounce_time = Now() + 0.2f;
        G_ApplyDamage(e, g_edicts, g_edicts, zero, e->state.origin, zero, 10 * e->water_level, 0, 0, CAUSE_LAVA);
    }
    if (!e->in_use)
        return;
    if ((e->water_type & CONTENTS_SLIME) && !(e->flags & ENTFLAG_SLIME_IMMUNE) && e->damage_debounce_time < Now()) {
        e->damage_debounce_time = Now() + 1;
        G_ApplyDamage(e, g_edicts, g_edicts, zero, e->state.origin, zero, 4 * e->water_level, 0, 0, CAUSE_SLIME);
    }
    if (!e->in_use)
        return;
    if (!(e->flags & ENTFLAG_IN_WATER)) {
        bool dead_body = (e->server_flags & SVFLAG_DEAD_CHARACTER) != 0;
        if (!dead_body && !(e->water_type & CONTENTS_LAVA))
            gi.entity_sound(e, 4, gi.sound_index("actors/player/male/watr_in.wav"), 1, 1, 0);
        e->flags |= ENTFLAG_IN_WATER;
        // The damage above has already run in this think, so the reset lets the next one hurt at
        // once.
        e->damage_debounce_time = 0;
    }
}

void AI_DropToFloor(edict_t* ent) { DropToFloorOnly(ent); }

// ---------------------------------------------------------------------------------------
// Death and the body

void AI_DeathCleanup(edict_t* e)
{
    e->flags &= ~(ENTFLAG_FLY | ENTFLAG_SWIMMING);
    // Dropped once: the pointer is cleared so that a second call does not drop it again.
    if (e->item) {
        G_DropItemEntity(e, e->item);
        e->item = nullptr;
    }
    if (e->deathtarget) {
        // The death target replaces the ordinary target before G_FireTargets runs, so the old
        // target is lost.
        e->target = e->deathtarget;
        G_FireTargets(e, e->enemy);
    } else {
        EP_NoticeDeadBody(e, e);
    }
}

void AI_DeadBodyThink(edict_t* e)
{
    if (!e->groundentity)
        return;
    // The kill already marks the body dead for traces: the box and the stop come once.
    if (e->movetype != ENTMOVE_STATIC) {
        e->server_flags |= SVFLAG_DEAD_CHARACTER;
        // A wide, flat box from 24 to 4 units below the origin.
        Vec3_Set(e->mins, -64, -64, -24);
        Vec3_Set(e->maxs, 64, 64, -4);
        e->movetype = ENTMOVE_STATIC;
        gi.link_entity(e);
    }
    if (Vec3_Magnitude(e->velocity) == 0 && !(e->flags & ENTFLAG_FLOOR_MARKED)) {
        // Marked once, when the body has come to rest; the flag prevents a second mark.
        G_CorpseFloorDecal(e);
        e->flags |= ENTFLAG_FLOOR_MARKED;
    }
    // Normally makes itself the think, so the setup above is not repeated.
    AI_CorpseFadeThink(e);
}

void AI_CorpseFadeThink(edict_t* e)
{
    // The old value is compared and then raised. A count of -1 ends at once: the body stays
    // visible but is no longer solid and stops thinking.
    if (e->deadticks++ == -1) {
        e->think = nullptr;
        e->think_time = 0;
        e->solid = ENTSOLID_NONE;
        gi.link_entity(e);
        return;
    }
    e->think = AI_CorpseFadeThink;
    // Starting from 0, calls 1 to 60 only wait, about a minute in all; the 61st goes on to the
    // players.
    if (e->deadticks <= CORPSE_QUIET_CALLS) {
        e->think_time = Now() + 1;
        return;
    }
    for (int i = 1; i <= game.maxclients; i++) {
        edict_t* p = &g_edicts[i];
        if (!p->in_use || !p->client_record)
            continue;
        vec3_t d;
        Vec3_Subtract(p->state.origin, e->state.origin, d);
        // One player looking this way or closer than 1024 units is enough to keep the body, and
        // the test runs again in 2 seconds.
        if (AI_InViewCone(p, e) || Vec3_Magnitude(d) < CORPSE_WATCH_DISTANCE) {
            e->think_time = Now() + 2;
            return;
        }
    }
    static const float dirs[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    vec3_t zero = {0, 0, 0};
    for (const auto& d : dirs) {
        vec3_t far = {e->state.origin[0] + d[0] * 1000, e->state.origin[1] + d[1] * 1000, e->state.origin[2]};
        trace_result_t tr = gi.trace(e->state.origin, zero, zero, far, e, 0x6000003);
        vec3_t run;
        Vec3_Subtract(tr.endpos, e->state.origin, run);
        // The trail needs more than 100 free units. Along x its eleven marks, 10 units apart, span
        // exactly 0 to 100.
        if (Vec3_Magnitude(run) <= 100)
            continue;
        static const float wobble[4] = {-4, -2, 0, 2};
        for (int i = 0; i < CORPSE_TRAIL_MARKS; i++) {
            vec3_t down = {e->state.origin[0], e->state.origin[1], e->state.origin[2] - 40};
            trace_result_t floor = gi.trace(e->state.origin, zero, zero, down, e, MASK_CAST_STEP);
            // A mark is made only where there is floor within 40 units below, so the trail has
            // gaps over drops.
            if (floor.fraction < 1.0f)
                G_MarkWorldSurface(MARK_BLOOD, 8, 8, floor.ent, floor.endpos, floor.plane.normal);
            e->state.origin[0] += d[0] * 10;
            e->state.origin[1] += d[1] * 10;
            // Added to y in all directions: it bends a trail along x and makes the spacing uneven
            // along y.
            e->state.origin[1] += wobble[G_Rand() & 3];
        }
        break;
    }
    // Reached with or without a trail. The body is hidden and inert, but the entity is not
    // released here.
    e->server_flags |= SVFLAG_NOT_SENT;
    e->think = nullptr;
    e->think_time = 0;
    e->solid = ENTSOLID_NONE;
    gi.link_entity(e);
}

// Thinks that only a restored save in the older layout holds.
void Cast_FirstThinkInSolid(edict_t* e)
{
    // Unlike Cast_FirstThink, this does not drop the character to the floor, and its default yaw
    // speed is 10 instead of 40.
    ReportInSolid(e);
    if (e->yaw_speed == 0)
        e->yaw_speed = 10;
    e->eye_height = e->stand_top - 4;
    Cast_CheckTargets(e);
    HideUntilTriggered(e);
}

void Cast_FirstThinkLowEye(edict_t* e)
{
    if (e->yaw_speed == 0)
        e->yaw_speed = 10;
    // A fixed eye height, where the other first thinks use stand_top; Cast_Think later recomputes
    // it from the box.
    e->eye_height = 10;
    Cast_CheckTargets(e);
    HideUntilTriggered(e);
}

void Corpse_FliesOff(edict_t* e)
{
    // Undoes the effect bit and sound set by Corpse_FliesOn, and sets no further think.
    e->state.effects &= ~0x4000;
    e->state.sound = 0;
}

void Corpse_FliesOn(edict_t* e)
{
    // In water nothing starts and no think is scheduled.
    if (e->water_level != 0)
        return;
    e->state.effects |= 0x4000;
    e->state.sound = gi.sound_index("infantry/inflies1.wav");
    e->think = Corpse_FliesOff;
    e->think_time = Now() + 60;
}

// ---------------------------------------------------------------------------------------
// Shots with the muzzle flash

void Cast_FireBullet(edict_t* e, const vec3_t start, const vec3_t dir, int damage, int kick, int hspread,
                     int vspread, int flash)
{
    W_FireBullet(e, start, dir, damage, kick, hspread, vspread, 0);
    // Sent after the shot, from the same start point, so that flash and bullet share an origin.
    W_MuzzleFlash(svc_muzzlflash2, e, flash, start);
}

void Cast_FireRocket(edict_t* e, const vec3_t start, const vec3_t dir, int damage, int speed, int flash)
{
    // The last two arguments are derived from damage: 100 passes 120 and 100.
    W_FireRocket(e, start, dir, damage, speed, static_cast<float>(damage + 20), damage);
    W_MuzzleFlash(svc_muzzlflash2, e, flash, start);
}

void Cast_FirePellets(edict_t* e, const vec3_t start, const vec3_t dir, int damage, int kick, int hspread,
                      int vspread, int count, int flash)
{
    W_FirePellets(e, start, dir, damage, kick, hspread, vspread, count, 0);
    W_MuzzleFlash(svc_muzzlflash2, e, flash, start);
}

G_SAVED_FUNCTION(Cast_FirstThink);
G_SAVED_FUNCTION(Cast_Think);
G_SAVED_FUNCTION(Cast_Use);
G_SAVED_FUNCTION(Cast_TriggeredUse);
G_SAVED_FUNCTION(Cast_TriggeredAppear);
G_SAVED_FUNCTION(AI_DropToFloor);   // the think that settles placed props
G_SAVED_FUNCTION(AI_DeadBodyThink);
G_SAVED_FUNCTION(AI_CorpseFadeThink);
G_SAVED_FUNCTION(Cast_FirstThinkInSolid);
G_SAVED_FUNCTION(Cast_FirstThinkLowEye);
G_SAVED_FUNCTION(Corpse_FliesOn);
G_SAVED_FUNCTION(Corpse_FliesOff);
