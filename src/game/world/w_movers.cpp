// The mover core shared by every brush entity that moves: linear moves at constant speed or
// with acceleration and braking, angular moves, the last frame that lands exactly on the
// destination, the start rule of teams, door team speeds, the crush rule, the doors' blocked
// handling and the area portals a mover targets. Owns the `mover` record's move in progress;
// the pusher physics moves the entity by its velocity.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "game/ai/ai_services.h"
#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/world/w_services.h"

namespace {

constexpr int CRUSH_DAMAGE = 100000;          // what a mover does to a crate in its way
constexpr float CRUSH_HURT_SIZE = 200.0f;     // movers larger across than this hurt people
constexpr int DOOR_CRUSHER = 4;
const vec3_t no_vector = {0, 0, 0};
constexpr float MOVE_ROUNDING = 0.125f;         // the most a rounded push can leave off
constexpr float CORNER_STOP_FOR_NODES = 0.1f;   // corners a mover waits at longer than this get nodes

// A mover may start its move in this frame when the frame runs it (or its team's master).
bool MayStartNow(const edict_t* ent)
{
    const edict_t* running = level.current_entity;
    if (running == ent)
        return true;
    return (ent->flags & ENTFLAG_TEAM_SLAVE) && running && running == ent->teammaster;
}

void Schedule(edict_t* ent, ent_think_fn fn, float delay)
{
    ent->think = fn;
    ent->think_time = level.level_time + delay;
}

float MoverSize(const edict_t* ent) { return Vec3_Distance(ent->world_box_min, ent->world_box_max); }

}  // namespace

void mover_set_brush_model(edict_t* ent)
{
    if (ent->model)
        gi.set_model(ent, ent->model);
    Vec3_Subtract(ent->maxs, ent->mins, ent->size);
}

float mover_travel(const vec3_t dir, const vec3_t size, float lip)
{
    return std::fabs(dir[0]) * size[0] + std::fabs(dir[1]) * size[1] + std::fabs(dir[2]) * size[2] - lip;
}

void mover_read_speeds(edict_t* ent, float default_speed, float default_wait)
{
    if (ent->speed == 0)
        ent->speed = default_speed;
    if (ent->accel == 0)
        ent->accel = ent->speed;
    if (ent->decel == 0)
        ent->decel = ent->speed;
    if (ent->wait == 0)
        ent->wait = default_wait;
    mover_info_t& m = ent->mover;
    m.speed = ent->speed;
    m.accel = ent->accel;
    m.decel = ent->decel;
    m.wait = ent->wait;
}

// ---------------------------------------------------------------------------------------
// Linear moves

// A mover that carried a player from where it could not walk leaves two nodes for the
// characters' routes: where the player got off, and (a platform node riding the mover) where
// the player got on. Only a mover bound for a stop takes them, once per corner.
static bool LearnsRides(const edict_t* ent)
{
    const edict_t* goal = ent->goalentity;
    if (goal && (goal->nav_marked || !(goal->wait < 0 || goal->wait > CORNER_STOP_FOR_NODES)))
        return false;
    return G_CvarValue("nav_dynamic", "0") && NAV_NodeCount() < MAX_NODES - 2;
}

// The rider stands where he got off, the mover where it carried him; boarded is where he got
// on, with the mover back where the ride began. Answers the landing node, -1 for none.
static int LeaveRideNodes(edict_t* ent, edict_t* rider, const vec3_t boarded)
{
    auto put = [](edict_t* e, const vec3_t at) {
        Vec3_Copy(at, e->state.origin);
        gi.link_entity(e);
    };
    vec3_t here, off;
    Vec3_Copy(ent->state.origin, here);
    Vec3_Copy(rider->state.origin, off);
    if (const nav_node_t* node = NAV_FindClosestNode(rider, 1, 1, 0)) {
        // Reachable already from where the player got on: nothing new to learn.
        put(ent, ent->depart_origin);
        put(rider, boarded);
        int route = NAV_RouteNextNode(rider, nullptr, node, 1, 1, 0, nullptr);
        put(rider, off);
        put(ent, here);
        if (route)
            return -1;
    }
    int land = NAV_CreateNode(rider, off, off, NODE_LAND, -1, rider->water_level);
    put(ent, ent->depart_origin);
    int plat = NAV_CreateNode(rider, boarded, boarded, NODE_PLAT, land, rider->water_level);
    put(ent, here);
    if (ent->goalentity)
        ent->goalentity->nav_marked = 1;
    NAV_AttachEntity(plat, ent);
    ent->nav_node_index = static_cast<int16_t>(land);
    rider->nav_last_node = static_cast<int16_t>(land);
    return land;
}

static void DropRideNodes(edict_t* ent)
{
    if (!LearnsRides(ent))
        return;
    Vec3_Copy(ent->state.origin, ent->arrive_origin);
    edict_t* rider = nullptr;
    for (int n = 1; n < g_export.num_edicts && !rider; n++) {
        edict_t* e = &g_edicts[n];
        if (e->in_use && e->groundentity == ent && e->classname && std::strcmp(e->classname, "player") == 0)
            rider = e;
    }
    if (!rider)
        return;
    vec3_t delta, boarded;
    Vec3_Subtract(ent->arrive_origin, ent->depart_origin, delta);
    Vec3_Subtract(rider->state.origin, delta, boarded);
    LeaveRideNodes(ent, rider, boarded);
}

int mover_rider_stepped_off(edict_t* ent, edict_t* rider, const vec3_t boarded)
{
    return LearnsRides(ent) ? LeaveRideNodes(ent, rider, boarded) : -1;
}

// The pusher rounds every push to the eighth of a unit positions travel in, so a destination off
// the eighths is reached only to within that rounding: the mover is set on it exactly.
static void SettleOnDestination(edict_t* ent)
{
    const float* dest = ent->arrive_origin;
    if (Vec3_Equal(ent->state.origin, dest))
        return;
    for (int i = 0; i < 3; i++)
        if (std::fabs(ent->state.origin[i] - dest[i]) > MOVE_ROUNDING)
            return;   // held off its way (blocked): not a rounding to mend
    Vec3_Copy(dest, ent->state.origin);
    gi.link_entity(ent);
}

void mover_arrive(edict_t* ent)
{
    SettleOnDestination(ent);
    DropRideNodes(ent);
    Vec3_Clear(ent->velocity);
    if (ent->endfunc)
        ent->endfunc(ent);
}
G_SAVED_FUNCTION(mover_arrive);

void mover_last_step(edict_t* ent)
{
    mover_info_t& m = ent->mover;
    // The distance left is measured from where the mover stands: the rounded pushes before
    // may have left it a little off the planned track.
    vec3_t left;
    Vec3_Subtract(ent->arrive_origin, ent->state.origin, left);
    if (m.remaining == 0 && Vec3_Equal(left, no_vector)) {
        mover_arrive(ent);
        return;
    }
    Vec3_Scale(left, 1.0f / FRAMETIME, ent->velocity);
    Schedule(ent, mover_arrive, FRAMETIME);
}
G_SAVED_FUNCTION(mover_last_step);

void mover_cruise(edict_t* ent)
{
    mover_info_t& m = ent->mover;
    // A mover without a speed covers its move in one last frame rather than never.
    if (!(m.speed > 0) || m.speed * FRAMETIME >= m.remaining) {
        mover_last_step(ent);
        return;
    }
    Vec3_Scale(m.direction, m.speed, ent->velocity);
    float frames = std::floor(m.remaining / m.speed / FRAMETIME);
    m.remaining -= frames * m.speed * FRAMETIME;
    Schedule(ent, mover_last_step, frames * FRAMETIME);
}
G_SAVED_FUNCTION(mover_cruise);

// Plans the ramp at the start of an accelerated move: the top speed it can reach and where
// braking begins.
static void PlanRamp(mover_info_t& m)
{
    m.top_speed = m.speed;
    if (m.remaining < m.accel) {
        m.cur_speed = m.remaining;
        return;
    }
    float accel_dist = m.speed * (m.speed / m.accel + 1) * 0.5f;
    float brake = m.speed * (m.speed / m.decel + 1) * 0.5f;
    if (m.remaining - accel_dist - brake < 0) {
        // Too short to reach full speed: the highest speed whose ramps fit the distance.
        float f = (m.accel + m.decel) / (m.accel * m.decel);
        m.top_speed = (std::sqrt(4 + 8 * f * m.remaining) - 2) / (2 * f);
        brake = m.top_speed * (m.top_speed / m.decel + 1) * 0.5f;
    }
    m.brake_distance = brake;
}

void mover_accel_think(edict_t* ent)
{
    mover_info_t& m = ent->mover;
    m.remaining -= m.cur_speed;
    if (m.cur_speed == 0)
        PlanRamp(m);

    if (m.remaining <= m.brake_distance) {
        if (m.remaining < m.brake_distance) {
            if (m.queued_speed != 0) {
                m.cur_speed = m.queued_speed;
                m.queued_speed = 0;
            } else if (m.cur_speed > m.decel) {
                m.cur_speed -= m.decel;
            }
        }
    } else if (m.cur_speed == m.top_speed) {
        if (m.remaining - m.cur_speed < m.brake_distance) {
            float p1 = m.remaining - m.brake_distance;
            float p2 = m.top_speed * (1 - p1 / m.top_speed);
            m.queued_speed = m.top_speed - m.decel * p2 / (p1 + p2);
        }
    } else if (m.cur_speed < m.speed) {
        float old = m.cur_speed;
        m.cur_speed += m.accel;
        if (m.cur_speed > m.speed)
            m.cur_speed = m.speed;
        if (m.remaining - m.cur_speed < m.brake_distance) {
            // This frame straddles the braking point: blend the two speeds over it.
            float p1 = m.remaining - m.brake_distance;
            float average = (old + m.top_speed) * 0.5f;
            float p2 = m.top_speed * (1 - p1 / average);
            float d = p1 + p2;
            m.cur_speed = average * p1 / d + m.top_speed * p2 / d;
            m.queued_speed = m.top_speed - m.decel * p2 / d;
        }
    }

    if (m.cur_speed >= m.remaining) {
        mover_last_step(ent);
        return;
    }
    // Aim at the planned point of this frame rather than adding the frame's distance, so that
    // the pushes' rounding never adds up over the ramp.
    vec3_t planned;
    Vec3_MA(ent->arrive_origin, -(m.remaining - m.cur_speed), m.direction, planned);
    Vec3_Subtract(planned, ent->state.origin, ent->velocity);
    Vec3_Scale(ent->velocity, 1.0f / FRAMETIME, ent->velocity);
    Schedule(ent, mover_accel_think, FRAMETIME);
}
G_SAVED_FUNCTION(mover_accel_think);

void mover_move_to(edict_t* ent, const vec3_t dest, ent_think_fn endfunc, ent_think_fn cruise)
{
    mover_info_t& m = ent->mover;
    Vec3_Clear(ent->velocity);
    Vec3_Subtract(dest, ent->state.origin, m.direction);
    m.remaining = Vec3_UnitCopy(m.direction, m.direction);
    Vec3_Copy(dest, ent->arrive_origin);   // the last frame steers for it
    ent->endfunc = endfunc;
    if (m.speed == m.accel && m.speed == m.decel) {
        if (MayStartNow(ent))
            cruise(ent);
        else
            Schedule(ent, cruise, FRAMETIME);
        return;
    }
    m.cur_speed = 0;
    Schedule(ent, mover_accel_think, FRAMETIME);
}

// ---------------------------------------------------------------------------------------
// Angular moves: always at constant speed, in degrees a second

static void TurnDelta(const edict_t* ent, vec3_t delta)
{
    const float* goal = ent->mover.state == MOVER_UP ? ent->mover.to_angles : ent->mover.from_angles;
    Vec3_Subtract(goal, ent->state.angles, delta);
}

void mover_turn_arrive(edict_t* ent)
{
    Vec3_Clear(ent->angular_velocity);
    if (ent->endfunc)
        ent->endfunc(ent);
}
G_SAVED_FUNCTION(mover_turn_arrive);

void mover_turn_last_step(edict_t* ent)
{
    vec3_t delta;
    TurnDelta(ent, delta);
    if (delta[0] == 0 && delta[1] == 0 && delta[2] == 0) {
        mover_turn_arrive(ent);
        return;
    }
    Vec3_Scale(delta, 1.0f / FRAMETIME, ent->angular_velocity);
    Schedule(ent, mover_turn_arrive, FRAMETIME);
}
G_SAVED_FUNCTION(mover_turn_last_step);

void mover_turn_cruise(edict_t* ent)
{
    vec3_t delta;
    TurnDelta(ent, delta);
    float t = ent->mover.speed > 0 ? Vec3_Magnitude(delta) / ent->mover.speed : 0.0f;
    if (t < FRAMETIME) {
        mover_turn_last_step(ent);
        return;
    }
    Vec3_Scale(delta, 1.0f / t, ent->angular_velocity);
    float frames = std::floor(t / FRAMETIME);
    Schedule(ent, mover_turn_last_step, frames * FRAMETIME);
}
G_SAVED_FUNCTION(mover_turn_cruise);

void mover_turn_to(edict_t* ent, ent_think_fn endfunc)
{
    Vec3_Clear(ent->angular_velocity);
    ent->endfunc = endfunc;
    if (MayStartNow(ent))
        mover_turn_cruise(ent);
    else
        Schedule(ent, mover_turn_cruise, FRAMETIME);
}

// ---------------------------------------------------------------------------------------
// Sounds, portals and teams

void mover_sound(edict_t* ent, int sound)
{
    if (sound && !(ent->flags & ENTFLAG_TEAM_SLAVE))
        gi.entity_sound(ent, MOVER_SOUND_CHANNEL, sound, 1.0f, MOVER_SOUND_ATTENUATION, 0.0f);
}

void mover_start_sounds(edict_t* ent)
{
    if (ent->flags & ENTFLAG_TEAM_SLAVE)
        return;
    mover_sound(ent, ent->mover.start_sound);
    ent->state.sound = ent->mover.loop_sound;
}

void mover_end_sounds(edict_t* ent, int sound)
{
    if (ent->flags & ENTFLAG_TEAM_SLAVE)
        return;
    mover_sound(ent, sound);
    ent->state.sound = 0;
}

void mover_set_portals(edict_t* ent, int open)
{
    if (!ent->target)
        return;
    for (edict_t* t = nullptr; (t = G_FindByField(t, offsetof(edict_t, targetname), ent->target));) {
        if (t->classname && strcasecmp(t->classname, "func_areaportal") == 0)
            gi.set_portal_open(t->style, open);
    }
}

edict_t* mover_spawn_team_trigger(edict_t* master, float widen, ent_touch_fn touch)
{
    vec3_t mins, maxs;
    Vec3_Copy(master->world_box_min, mins);
    Vec3_Copy(master->world_box_max, maxs);
    for (edict_t* e = master->teamchain; e; e = e->teamchain) {
        Vec3_GrowBounds(e->world_box_min, mins, maxs);
        Vec3_GrowBounds(e->world_box_max, mins, maxs);
    }
    for (int i = 0; i < 2; i++) {
        mins[i] -= widen;
        maxs[i] += widen;
    }
    edict_t* trigger = ED_Alloc();
    Vec3_Copy(mins, trigger->mins);
    Vec3_Copy(maxs, trigger->maxs);
    trigger->owner = master;
    trigger->solid = ENTSOLID_TRIGGER;
    trigger->movetype = ENTMOVE_STATIC;
    trigger->touch = touch;
    gi.link_entity(trigger);
    return trigger;
}

void door_team_sync_speeds(edict_t* ent)
{
    if (ent->flags & ENTFLAG_TEAM_SLAVE)
        return;
    // A leaf that travels nothing (or less) keeps its speeds: it would divide by zero.
    float shortest = 0;
    for (edict_t* e = ent; e; e = e->teamchain) {
        float d = e->mover.distance;
        if (d > 0 && (shortest == 0 || d < shortest))
            shortest = d;
    }
    if (shortest <= 0 || !(ent->mover.speed > 0))
        return;
    float time = shortest / ent->mover.speed;
    for (edict_t* e = ent; e; e = e->teamchain) {
        mover_info_t& m = e->mover;
        if (!(m.distance > 0) || !(m.speed > 0))
            continue;
        float speed = m.distance / time;
        float ratio = speed / m.speed;
        m.accel = m.accel == m.speed ? speed : m.accel * ratio;
        m.decel = m.decel == m.speed ? speed : m.decel * ratio;
        m.speed = speed;
    }
}
G_SAVED_FUNCTION(door_team_sync_speeds);

// ---------------------------------------------------------------------------------------
// Blocking

void mover_crush(edict_t* mover, edict_t* other)
{
    if (!G_IsPlayer(other) && !G_IsCharacter(other)) {
        G_ApplyDamage(other, mover, mover, no_vector, other->state.origin, no_vector, CRUSH_DAMAGE, 1, 0,
                      KILL_CRUSH);
        G_ExplodeAndFree(other);
        return;
    }
    if (MoverSize(mover) > CRUSH_HURT_SIZE)
        G_ApplyDamage(other, mover, mover, no_vector, other->state.origin, no_vector, mover->dmg, 1, 0,
                      KILL_CRUSH);
}

void door_on_blocked(edict_t* self, edict_t* other)
{
    if (!G_IsPlayer(other) && !G_IsCharacter(other)) {
        mover_crush(self, other);
        return;
    }
    if (!self->classname || std::strcmp(self->classname, "func_door_rotating") != 0) {
        if (G_CvarValue("developer", "0") && other->groundentity == self)
            gi.game_log("%s inflicting damage on %s\n", self->classname ? self->classname : "",
                        other->classname ? other->classname : "");
        mover_crush(self, other);
    }
    if ((self->spawnflags & DOOR_CRUSHER) || self->mover.wait < 0)
        return;
    edict_t* master = self->teammaster ? self->teammaster : self;
    if (self->mover.state == MOVER_DOWN) {
        for (edict_t* e = master; e; e = e->teamchain)
            door_open(e, e->activator);
    } else {
        for (edict_t* e = master; e; e = e->teamchain)
            door_close(e);
    }
}
G_SAVED_FUNCTION(door_on_blocked);
