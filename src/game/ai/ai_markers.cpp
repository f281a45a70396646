// The invisible markers level designers steer the characters with: trigger volumes for a gang's
// turf and boundary, the places where a gang falls in behind the player or turns on an outsider,
// a locked door to head for, and point markers for guarding, fighting and hiding. A temporary
// goal marker frees itself and its owner's goal.
#include <cstring>

#include "game/ai/ai_local.h"
#include "game/g_save.h"

namespace {

constexpr float TOUCH_DEBOUNCE = 0.5f;
constexpr int SPAWNFLAG_TRIGGERED_BY_MARKER = 0x20;

// The cvar pointer is tested first, so this reads as false while deathmatch is still null.
bool Deathmatch() { return deathmatch && deathmatch->value != 0; }

// In deathmatch without characters the markers are not wanted.
bool Unwanted(edict_t* m)
{
    // A true result means the marker has already been released, so a spawn function must return at
    // once and not touch it again.
    if (Deathmatch() && !G_CvarValue("dm_cast", "0")) {
        ED_Release(m);
        return true;
    }
    return false;
}

// The model is set before linking because the link works out the world box from the bounds the
// model gives. ai_territory reads that box right after this call.
void MakeTrigger(edict_t* m)
{
    m->solid = ENTSOLID_TRIGGER;
    m->movetype = ENTMOVE_STATIC;
    m->server_flags |= SVFLAG_NOT_SENT;
    if (m->model)
        gi.set_model(m, m->model);
    gi.link_entity(m);
}

// The bounds must be in place before the drop, since the floor trace sweeps this 32 by 32 by 72
// box. Linking comes last so that the entity is linked at its final origin.
void MakePoint(edict_t* m)
{
    m->solid = ENTSOLID_NONE;
    m->movetype = ENTMOVE_STATIC;
    Vec3_Set(m->mins, -16, -16, -24);
    Vec3_Set(m->maxs, 16, 16, 48);
    AI_MarkerDropToFloor(m);
    gi.link_entity(m);
}

// True lets the touch through. The stamp moves only on an accepted touch, so steady contact passes
// about twice a second: accepted at 10.0, refused at 10.4, accepted again at 10.5. A stamp later
// than the current time does not block. The stamp belongs to the marker, so all its touchers share
// it.
bool Debounced(edict_t* m)
{
    if (m->last_talk_time > level.level_time - TOUCH_DEBOUNCE && m->last_talk_time <= level.level_time)
        return false;
    m->last_talk_time = level.level_time;
    return true;
}

using ai::Registered;

bool LiveCharacterOf(const edict_t* c, int group)
{
    return c && c->in_use && c->health > 0 && !c->client_record && c->cast_group == group;
}

}  // namespace

void AI_MarkerDropToFloor(edict_t* m)
{
    vec3_t start, end;
    Vec3_Copy(m->state.origin, start);
    // The small lift keeps a box placed exactly on the floor from starting in solid.
    start[2] += 0.1f;
    Vec3_Copy(m->state.origin, end);
    end[2] -= 4000;
    trace_result_t tr = gi.trace(start, m->mins, m->maxs, end, m, MASK_CAST_PLAYER_CLIP);
    // In both warning cases the origin stays as the map gave it; only a clean hit on a floor
    // within 4000 units moves the marker.
    if (tr.startsolid || tr.allsolid)
        gi.game_log("Warning: %s in solid at (%s)\n", m->classname, G_VecToText(m->state.origin));
    else if (tr.fraction >= 1)
        gi.game_log("Warning: %s above ground at (%s)\n", m->classname, G_VecToText(m->state.origin));
    else
        Vec3_Copy(tr.endpos, m->state.origin);
}

// ---------------------------------------------------------------------------------------
// Territory

void ai_territory_touch(edict_t* m, edict_t* e, plane_t*, cm_surface_t*)
{
    if (!(e->server_flags & SVFLAG_CHARACTER) && !e->client_record)
        return;
    vec3_t dir;
    Vec3_Subtract(e->state.origin, m->move_origin, dir);
    dir[2] = 0;
    Vec3_MakeUnit(dir);
    // The side is judged in the horizontal plane from the centre of the volume. With move_dir (1,
    // 0, 0), an entity offset by (30, 40, 10) flattens to (0.6, 0.8, 0), and the dot product of
    // 0.6 puts it on the front side.
    if (Vec3_Dot(dir, m->move_dir) > 0) {
        // A second marker of the same group changes nothing, so the first one touched stays
        // recorded.
        if (!e->last_territory_touched || e->last_territory_touched->cast_group != m->cast_group) {
            e->last_territory_touched = m;
            e->territory_group = m->cast_group;
        }
    } else if (e->last_territory_touched) {
        e->last_territory_touched = nullptr;
        e->territory_group = m->cast_group;
    }
    e->territory_time = level.level_time;
}

void ai_territory(edict_t* m)
{
    if (Unwanted(m))
        return;
    if (m->cast_group == 0)
        m->cast_group = 2;
    if (m->radius == 0)
        m->radius = 512;
    // Zero counts as an unset key, so a map cannot ask for a moral of 0.
    if (m->moral == 0) {
        gi.game_log("\n\nWARNING: ai_territory without a 'moral' (defaulting to 7)\nUse a 'moral' = 1 to PREVENT the gang "
                    "members getting hostile when you enter their turf\n\n");
        m->moral = 7;
    }
    m->touch = ai_territory_touch;
    MakeTrigger(m);
    // The middle of the linked box stands in for the position, because a brush model's own origin
    // need not lie inside its volume. This must follow MakeTrigger.
    for (int k = 0; k < 3; k++)
        m->move_origin[k] = (m->world_box_min[k] + m->world_box_max[k]) * 0.5f;
    Vec3_AnglesToAxes(m->state.angles, m->move_dir, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------
// Boundary

void ai_boundary_think(edict_t* t)
{
    // Looks again each second while the living owner still has a combat goal. Once that goal is
    // gone, an owner with an enemy is sent in pursuit unless both goal flags are already set, and
    // the timer frees itself.
    edict_t* c = t->owner;
    if (c && c->in_use && c->combat_goalent && c->health > 0) {
        t->think_time = level.level_time + 1;
        return;
    }
    if (c && c->in_use && !c->combat_goalent && (c->aiflags & (AIFL_COMBAT_GOAL | AIFL_PURSUIT)) != (AIFL_COMBAT_GOAL | AIFL_PURSUIT) &&
        c->enemy)
        AI_SetPursuitMarker(c, c->enemy, 1);
    ED_Release(t);
}

void ai_boundary_touch(edict_t* m, edict_t* c, plane_t*, cm_surface_t*)
{
    // Only the marker's own gang is held back, and only up to its moral: with a marker of 3, a
    // character of 3 is stopped and one of 4 passes.
    if (!(c->server_flags & SVFLAG_CHARACTER) || c->cast_group != m->cast_group || c->moral > m->moral)
        return;
    c->aiflags &= ~AIFL_COMBAT_GOAL;
    c->combat_goalent = nullptr;
    float wait;
    // Without an enemy the character heads back to its start entity. No combat goal is set here,
    // so the timer's first run ends it, after starting a pursuit if an enemy has turned up in that
    // second.
    if (!c->enemy) {
        c->goal_ent = c->start_ent;
        if (c->start_ent)
            c->start_ent->aiflags |= AIFL_TEMP_MARKER;
        wait = 1;
    } else {
        // A pursuit that could be set up replaces the retreat, and no timer is needed.
        if (AI_SetPursuitMarker(c, c->enemy, 1))
            return;
        aimemory_t* r = AI_Memory(c, c->enemy);
        if (!r)
            return;
        // The enemy is given up for a while. At time 100 the record says last seen at 95 and
        // ignored until 102, while the timer first looks at 103, after the ignoring has run out.
        r->flags |= MEM_GAVE_UP;
        r->last_seen = level.level_time - 5;
        r->ignore_until = level.level_time + 2;
        c->enemy = nullptr;
        // Setting the combat goal as well is what keeps the timer waiting until the character's
        // retreat is over.
        c->goal_ent = c->combat_goalent = c->start_ent;
        if (c->start_ent)
            c->start_ent->aiflags |= AIFL_TEMP_MARKER;
        wait = 3;
    }
    edict_t* t = ED_Alloc();
    t->classname = const_cast<char*>("ai_boundary_timer");
    t->owner = c;
    t->think = ai_boundary_think;
    t->think_time = level.level_time + wait;
}

void ai_boundary(edict_t* m)
{
    if (Unwanted(m))
        return;
    m->touch = ai_boundary_touch;
    MakeTrigger(m);
}

// ---------------------------------------------------------------------------------------
// Follow and hostile events

void ai_event_follow_touch(edict_t* m, edict_t* p, plane_t*, cm_surface_t*)
{
    // The debounce is tested last, so touches by others do not use up the marker's half second.
    // The same order holds in ai_event_hostile_touch.
    if (!p->client_record || p->cast_group != m->cast_group || !Debounced(m))
        return;
    for (int i = 1; i < level.num_characters && i < MAX_CHARACTERS; i++) {
        edict_t* c = level.characters[i];
        // A character that already has a leader keeps it.
        if (LiveCharacterOf(c, m->cast_group) && !c->leader)
            c->leader = p;
    }
}

void ai_event_hostile_touch(edict_t* m, edict_t* e, plane_t*, cm_surface_t*)
{
    if ((!(e->server_flags & SVFLAG_CHARACTER) && !e->client_record) || e->cast_group == m->cast_group || !Debounced(m))
        return;
    for (int i = 1; i < level.num_characters && i < MAX_CHARACTERS; i++) {
        edict_t* c = level.characters[i];
        if (!LiveCharacterOf(c, m->cast_group))
            continue;
        // Tested before each gang member, so the pass stops as soon as the outsider is no longer
        // in use or registered.
        if (!e->in_use || !Registered(e))
            return;
        aimemory_t* r = AI_Memory(c, e);
        // Only members who saw the outsider in the last 6 seconds and are not yet hostile to it
        // react.
        if (!r || r->last_seen < level.level_time - 6 || (r->flags & MEM_HOSTILE))
            continue;
        AI_MakeEnemy(c, e, 0);
        // A sighting up to 3 seconds old counts as current; an older one needs a clear line now.
        // At time 50, last seen at 48 is recorded without the visibility test, 45 needs it, and 43
        // was skipped above.
        if (r->last_seen >= level.level_time - 3 || gi.points_visible(c->state.origin, e->state.origin))
            AI_RecordSighting(c, e, Vec3_Distance(c->state.origin, e->state.origin));
    }
}

namespace {
void EventMarker(edict_t* m, const char* warning, ent_touch_fn touch)
{
    if (Unwanted(m))
        return;
    // Unlike ai_territory there is no default group: the marker stays without a touch function and
    // is never linked, so it does nothing.
    if (m->cast_group < 1) {
        gi.game_log("%s", warning);
        return;
    }
    m->touch = touch;
    MakeTrigger(m);
}
}  // namespace

void ai_event_follow(edict_t* m)
{
    EventMarker(m, "Warning: ai_event_follow without a valid cast_group\n", ai_event_follow_touch);
}

void ai_event_hostile(edict_t* m)
{
    EventMarker(m, "Warning: ai_event_hostile without a valid cast_group\n", ai_event_hostile_touch);
}

// ---------------------------------------------------------------------------------------
// Locked door, reset, character trigger

void ai_locked_door_touch(edict_t* m, edict_t* c, plane_t*, cm_surface_t*)
{
    if (!(c->server_flags & SVFLAG_CHARACTER) || !m->goal_ent || c->goal_ent == m->goal_ent)
        return;
    int state = m->goal_ent->mover.state;
    // The door becomes the goal only while its mover is in state 1 or 3; in other states the
    // character's goal is left alone.
    if (state == 1 || state == 3) {
        c->goal_ent = m->goal_ent;
        c->aiflags |= AIFL_GOAL_FIRST;
    }
}

// Without a valid pathtarget the door is not even looked up, so goal_ent stays unset and the touch
// function ignores everyone.
void ai_locked_door_think(edict_t* m)
{
    m->target_ent = m->pathtarget ? G_FindByField(nullptr, offsetof(edict_t, targetname), m->pathtarget) : nullptr;
    if (!m->target_ent) {
        gi.game_log("ai_locked_door has invalid pathtarget (should point to a path_corner_cast)\n");
        return;
    }
    m->goal_ent = m->target ? G_FindByField(nullptr, offsetof(edict_t, targetname), m->target) : nullptr;
    if (!m->goal_ent)
        gi.game_log("ai_locked_door has invalid target (should point to a door)\n");
}

void ai_locked_door(edict_t* m)
{
    if (Unwanted(m))
        return;
    m->touch = ai_locked_door_touch;
    MakeTrigger(m);
    m->think = ai_locked_door_think;
    // The lookup by name waits a moment so that entities spawned after this one can be found.
    m->think_time = level.level_time + 0.1f;
}

void misc_jaxmere_ai_reset_touch(edict_t* m, edict_t* other, plane_t*, cm_surface_t*)
{
    EP_ResetAmbushers(m, other);
}

void misc_jaxmere_ai_reset(edict_t* m)
{
    if (Unwanted(m))
        return;
    m->touch = misc_jaxmere_ai_reset_touch;
    MakeTrigger(m);
}

void ai_trigger_character_touch(edict_t* m, edict_t* p, plane_t*, cm_surface_t*)
{
    if (!p->client_record || !m->target)
        return;
    edict_t* e = nullptr;
    // Every entity of that name gets the bit. Setting it again changes nothing, so this touch
    // needs no debounce.
    while ((e = G_FindByField(e, offsetof(edict_t, targetname), m->target)))
        e->spawnflags |= SPAWNFLAG_TRIGGERED_BY_MARKER;
}

void ai_trigger_character(edict_t* m)
{
    if (Unwanted(m))
        return;
    if (m->cast_group == 0)
        m->cast_group = 2;
    m->touch = ai_trigger_character_touch;
    MakeTrigger(m);
}

// ---------------------------------------------------------------------------------------
// Point markers

void ai_guard(edict_t* m)
{
    if (Unwanted(m))
        return;
    if (m->guard_radius == 0)
        m->guard_radius = 512;
    MakePoint(m);
}

void ai_combat_spot(edict_t* m)
{
    if (!Unwanted(m))
        MakePoint(m);
}

void ai_safespot(edict_t* m)
{
    if (!Unwanted(m))
        MakePoint(m);
}

void AI_FreeGoalMarker(edict_t* marker)
{
    // The owner's goal is cleared before the release so that it does not point at a freed entity.
    // An owner that has since taken another goal keeps it.
    if (marker->owner && marker->owner->goal_ent == marker)
        marker->owner->goal_ent = nullptr;
    ED_Release(marker);
}

// The touch and think functions that entities here can hold are all registered for saved games; a
// new one needs its own line.
G_SAVED_FUNCTION(AI_FreeGoalMarker);
G_SAVED_FUNCTION(ai_territory_touch);
G_SAVED_FUNCTION(ai_boundary_touch);
G_SAVED_FUNCTION(ai_boundary_think);
G_SAVED_FUNCTION(ai_event_follow_touch);
G_SAVED_FUNCTION(ai_event_hostile_touch);
G_SAVED_FUNCTION(ai_locked_door_touch);
G_SAVED_FUNCTION(ai_locked_door_think);
G_SAVED_FUNCTION(misc_jaxmere_ai_reset_touch);
G_SAVED_FUNCTION(ai_trigger_character_touch);
