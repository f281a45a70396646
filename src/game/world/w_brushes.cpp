// The smaller brush entities: func_rotating (a spinning brush), func_conveyor (a switchable
// speed), func_killbox (kills what is inside when used), func_timer (fires its targets at
// random intervals), func_water (a door that moves a body of water), func_object_repair (a
// spark emitter) and rotating_light (a spinning warning light that can sound an alarm).
#include <cstring>

#include "game/g_save.h"
#include "game/world/w_services.h"

namespace {

// Bits of func_rotating's spawnflags, set per entity in the map.
enum : int {
    ROTATING_START_ON = 1,
    ROTATING_REVERSE = 2,
    ROTATING_AXIS_ROLL = 4,
    ROTATING_AXIS_PITCH = 8,
    ROTATING_PUSH_TOUCHERS = 16,
    ROTATING_STOP_WHEN_BLOCKED = 32,
    ROTATING_EFFECT_1 = 64,
    ROTATING_EFFECT_2 = 128,
};
// Besides the starting state, this bit records whether the conveyor runs now: each use flips it.
constexpr int CONVEYOR_START_ON = 1;
constexpr int CONVEYOR_TOGGLE = 2;
constexpr int TIMER_START_ON = 1;
constexpr int WATER_START_OPEN = 1;
constexpr int WATER_RENDER_FLAG = 2;
constexpr int WATER_TOGGLE = 32;
constexpr int LIGHT_ALARM = 2;
constexpr int EF_SPINNING_LIGHT = 0x800000;
constexpr unsigned RF_WATER_BIT = 0x20;
constexpr int REPAIR_FULL = 100;

const vec3_t zero = {0, 0, 0};

// The client reads these fields by position, so their order and sizes must stay as they are. The
// last byte picks a random value from 0xe0 to 0xe7, and the multicast sends the message to those
// who can see the origin.
void Sparks(edict_t* ent, int count)
{
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_SPRAY_FLASH);
    gi.msg_byte(count);
    gi.msg_position(ent->state.origin);
    gi.msg_direction(zero);
    gi.msg_byte((G_Rand() & 7) | 0xe0);
    gi.multicast(ent->state.origin, MC_SEE);
}

// A character in the brush's way backs off; nobody is hurt.
void BackAway(edict_t* other)
{
    if (G_IsCharacter(other) && other->move_avoid_reverse_walk)
        other->currentmove = other->move_avoid_reverse_walk;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// func_rotating

void rotating_on_blocked(edict_t* self, edict_t* other)
{
    (void)self;
    // The brush's dmg is not applied here; the blocker is only sent into its backward walk, if it
    // has one.
    BackAway(other);
}
G_SAVED_FUNCTION(rotating_on_blocked);

// Touching the brush matters only while it spins; at rest a character may stand against it.
void rotating_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!Vec3_Equal(self->angular_velocity, zero))
        BackAway(other);
}
G_SAVED_FUNCTION(rotating_on_touch);

// There is no separate on/off flag: a zero angular velocity means stopped. Starting restores the
// loop sound and the spin, and stopping clears both together with the touch handler. A speed of 0
// would therefore never count as running.
void rotating_on_use(edict_t* self, edict_t*, edict_t*)
{
    if (Vec3_Equal(self->angular_velocity, zero)) {
        self->state.sound = self->mover.loop_sound;
        Vec3_Scale(self->move_dir, self->speed, self->angular_velocity);
        if (self->spawnflags & ROTATING_PUSH_TOUCHERS)
            self->touch = rotating_on_touch;
    } else {
        self->state.sound = 0;
        Vec3_Clear(self->angular_velocity);
        self->touch = nullptr;
    }
}
G_SAVED_FUNCTION(rotating_on_use);

void func_rotating(edict_t* ent)
{
    ent->solid = ENTSOLID_BRUSH;
    ent->movetype = (ent->spawnflags & ROTATING_STOP_WHEN_BLOCKED) ? ENTMOVE_STOPPER : ENTMOVE_PUSHER;
    // Exactly one axis is set, and roll wins if both axis flags are given. Reverse then flips its
    // sign, so the default axis at speed 100 spins at (0, 100, 0) or (0, -100, 0).
    Vec3_Clear(ent->move_dir);
    if (ent->spawnflags & ROTATING_AXIS_ROLL)
        ent->move_dir[2] = 1;
    else if (ent->spawnflags & ROTATING_AXIS_PITCH)
        ent->move_dir[0] = 1;
    else
        ent->move_dir[1] = 1;
    if (ent->spawnflags & ROTATING_REVERSE)
        Vec3_Scale(ent->move_dir, -1.0f, ent->move_dir);
    // The default has to be in place before the use call below, which multiplies the axis by the
    // speed.
    if (ent->speed == 0)
        ent->speed = 100;
    if (ent->dmg == 0)
        ent->dmg = 2;
    ent->use = rotating_on_use;
    ent->blocked = rotating_on_blocked;
    // Calling use on a brush at rest switches it on by the same path as a trigger, with sound and
    // touch handler.
    if (ent->spawnflags & ROTATING_START_ON)
        ent->use(ent, nullptr, nullptr);
    if (ent->spawnflags & ROTATING_EFFECT_1)
        ent->state.effects |= EF_ANIM_ALL;
    if (ent->spawnflags & ROTATING_EFFECT_2)
        ent->state.effects |= EF_ANIM_FAST;
    mover_set_brush_model(ent);
    gi.link_entity(ent);
}

// ---------------------------------------------------------------------------------------
// func_conveyor and func_killbox

void conveyor_on_use(edict_t* self, edict_t*, edict_t*)
{
    // While the conveyor is off, count keeps the speed it should have when running, and use swaps
    // between that and 0.
    if (self->spawnflags & CONVEYOR_START_ON) {
        self->speed = 0;
        self->spawnflags &= ~CONVEYOR_START_ON;
    } else {
        self->speed = static_cast<float>(self->count);
        self->spawnflags |= CONVEYOR_START_ON;
    }
    // Without the toggle flag the stored speed is thrown away after the first use, so a conveyor
    // that was started once and then stopped does not move again.
    if (!(self->spawnflags & CONVEYOR_TOGGLE))
        self->count = 0;
}
G_SAVED_FUNCTION(conveyor_on_use);

void func_conveyor(edict_t* ent)
{
    if (ent->speed == 0)
        ent->speed = 100;
    // The speed is parked in count, a whole number, so a speed of 62.5 comes back as 62.
    if (!(ent->spawnflags & CONVEYOR_START_ON)) {
        ent->count = static_cast<int32_t>(ent->speed);
        ent->speed = 0;
    }
    ent->use = conveyor_on_use;
    mover_set_brush_model(ent);
    ent->solid = ENTSOLID_BRUSH;
    gi.link_entity(ent);
}

// Kills only at the moment of use; somebody who enters the box later is not harmed until it is
// used again.
void killbox_on_use(edict_t* self, edict_t*, edict_t*) { G_KillOccupants(self); }
G_SAVED_FUNCTION(killbox_on_use);

void func_killbox(edict_t* ent)
{
    mover_set_brush_model(ent);
    ent->use = killbox_on_use;
    ent->server_flags = SVFLAG_NOT_SENT;
}

// ---------------------------------------------------------------------------------------
// func_timer

void timer_fire(edict_t* self)
{
    // Fires first and then plans the next shot. With wait 5 and random 2, a roll of -0.5 puts it 4
    // seconds ahead.
    G_FireTargets(self, self->activator);
    self->think_time = level.level_time + self->wait + G_CRandom() * self->random;
}
G_SAVED_FUNCTION(timer_fire);

// A think_time other than 0 means the timer is running, so a use then stops it. Otherwise it
// starts, after delay if there is one and at once if not; delay has no part in the later
// intervals.
void timer_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    self->activator = activator;
    if (self->think_time != 0) {
        self->think_time = 0;
        return;
    }
    if (self->delay != 0)
        self->think_time = level.level_time + self->delay;
    else
        timer_fire(self);
}
G_SAVED_FUNCTION(timer_on_use);

void func_timer(edict_t* ent)
{
    if (ent->wait == 0)
        ent->wait = 1;
    ent->use = timer_on_use;
    ent->think = timer_fire;
    // random must stay below wait, or a low roll could plan a shot for the past. With wait 1 and
    // random 3 it becomes one frame less than 1. The check needs the default wait set above.
    if (ent->random >= ent->wait) {
        ent->random = ent->wait - FRAMETIME;
        gi.game_log("func_timer at %s has random >= wait\n", G_VecToText(ent->state.origin));
    }
    if (ent->spawnflags & TIMER_START_ON) {
        // The first shot comes a second after spawning at the earliest, plus pausetime, delay and
        // one normal interval. Nobody used the timer, so it stands as its own activator.
        ent->think_time = level.level_time + 1.0f + st.pausetime + ent->delay + ent->wait + G_CRandom() * ent->random;
        ent->activator = ent;
    }
    ent->server_flags = SVFLAG_NOT_SENT;
}

// ---------------------------------------------------------------------------------------
// func_water: the door machinery moving a body of water

void func_water(edict_t* ent)
{
    G_MoveDirFromAngles(ent->state.angles, ent->move_dir);
    ent->movetype = ENTMOVE_PUSHER;
    ent->solid = ENTSOLID_BRUSH;
    mover_set_brush_model(ent);
    if (ent->sounds == 1 || ent->sounds == 2) {
        ent->mover.start_sound = gi.sound_index("world/mov_watr.wav");
        ent->mover.end_sound = gi.sound_index("world/stp_watr.wav");
    }
    Vec3_Copy(ent->state.origin, ent->position1);
    float distance = mover_travel(ent->move_dir, ent->size, static_cast<float>(st.lip));
    Vec3_MA(ent->position1, distance, ent->move_dir, ent->position2);
    // For a body that starts open the two ends change places: it spawns at the far end, which
    // becomes position1, and the first use moves it to where the map drew it.
    if (ent->spawnflags & WATER_START_OPEN) {
        Vec3_Copy(ent->position2, ent->state.origin);
        Vec3_Copy(ent->position1, ent->position2);
        Vec3_Copy(ent->state.origin, ent->position1);
    }
    mover_info_t& m = ent->mover;
    Vec3_Copy(ent->position1, m.from_origin);
    Vec3_Copy(ent->position2, m.to_origin);
    Vec3_Copy(ent->state.angles, m.from_angles);
    Vec3_Copy(ent->state.angles, m.to_angles);
    // True for both kinds of start, because position1 is by now the place where the body stands.
    m.state = MOVER_BOTTOM;
    m.distance = distance;
    if (ent->speed == 0)
        ent->speed = 25;
    m.speed = m.accel = m.decel = ent->speed;
    // An unset wait becomes -1, which also switches on the toggle flag: the water then stays where
    // it went until it is used again.
    if (ent->wait == 0)
        ent->wait = -1;
    m.wait = ent->wait;
    if (ent->wait == -1)
        ent->spawnflags |= WATER_TOGGLE;
    ent->use = door_on_use;
    ent->classname = const_cast<char*>("func_door");   // door_open and door_close move it linearly
    if (ent->spawnflags & WATER_RENDER_FLAG)
        ent->state.render_flags |= RF_WATER_BIT;
    gi.link_entity(ent);
}

// ---------------------------------------------------------------------------------------
// func_object_repair

void repair_heal(edict_t* self)
{
    self->think_time = level.level_time + self->delay;
    if (self->health > REPAIR_FULL)
        Sparks(self, 10);
    else
        self->health++;
}
G_SAVED_FUNCTION(repair_heal);

// Passes through once, between breaking and healing: fires the targets with the object as its own
// activator and hands over to repair_heal one frame later.
void repair_fire(edict_t* self)
{
    G_FireTargets(self, self);
    self->think = repair_heal;
    self->think_time = level.level_time + FRAMETIME;
}
G_SAVED_FUNCTION(repair_fire);

void repair_think(edict_t* self)
{
    // Health must fall below zero; at exactly 0 the object goes on sparking as before.
    if (self->health < 0) {
        self->think = repair_fire;
        self->think_time = level.level_time + FRAMETIME;
        return;
    }
    Sparks(self, 10);
    self->think_time = level.level_time + self->delay;
}
G_SAVED_FUNCTION(repair_think);

void func_object_repair(edict_t* ent)
{
    ent->classname = const_cast<char*>("object_repair");
    ent->solid = ENTSOLID_BOX;
    Vec3_Set(ent->mins, -8, -8, 8);
    Vec3_Set(ent->maxs, 8, 8, 8);
    ent->health = REPAIR_FULL;
    // The delay spaces out both the sparks and the healing; with 0 each think would be planned for
    // the current time.
    if (ent->delay == 0)
        ent->delay = 1;
    ent->think = repair_think;
    ent->think_time = level.level_time + 1.0f;
    gi.link_entity(ent);
}

// ---------------------------------------------------------------------------------------
// rotating_light

void rotating_light_alarm(edict_t* self)
{
    if (self->spawnflags & LIGHT_START_OFF)
        return;
    gi.entity_sound(self, MOVER_SOUND_CHANNEL, self->mover.start_sound, 1.0f, MOVER_SOUND_ATTENUATION, 0.0f);
    self->think_time = level.level_time + 1.0f;
}
G_SAVED_FUNCTION(rotating_light_alarm);

// LIGHT_START_OFF doubles as the current state: set means dark. Switching on also starts the alarm
// a frame later if the light has one.
void rotating_light_on_use(edict_t* self, edict_t*, edict_t*)
{
    if (self->spawnflags & LIGHT_START_OFF) {
        self->spawnflags &= ~LIGHT_START_OFF;
        self->state.effects |= EF_SPINNING_LIGHT;
        if (self->spawnflags & LIGHT_ALARM) {
            self->think = rotating_light_alarm;
            self->think_time = level.level_time + FRAMETIME;
        }
    } else {
        self->spawnflags |= LIGHT_START_OFF;
        self->state.effects &= ~EF_SPINNING_LIGHT;
    }
}
G_SAVED_FUNCTION(rotating_light_on_use);

void rotating_light_free(edict_t* self) { ED_Release(self); }
G_SAVED_FUNCTION(rotating_light_free);

void rotating_light_on_die(edict_t* self, edict_t*, edict_t*, int, float*, int, int)
{
    Sparks(self, 30);
    self->state.effects &= ~EF_SPINNING_LIGHT;
    // Without a use handler a trigger can't light the dying lamp again or replace the think that
    // frees it.
    self->use = nullptr;
    // Takes the place of a running alarm. The entity is released a frame later and not here, so it
    // still exists while the code that called the die handler finishes.
    self->think = rotating_light_free;
    self->think_time = level.level_time + FRAMETIME;
}
G_SAVED_FUNCTION(rotating_light_on_die);

void rotating_light(edict_t* ent)
{
    ent->movetype = ENTMOVE_STOPPER;
    ent->solid = ENTSOLID_BOX;
    gi.set_model(ent, "models/objects/light/tris.md2");
    ent->state.frame = 0;
    ent->use = rotating_light_on_use;
    if (!(ent->spawnflags & LIGHT_START_OFF))
        ent->state.effects |= EF_SPINNING_LIGHT;
    if (ent->speed == 0)
        ent->speed = 32;
    // Set before health_max is copied from it, so the maximum also gets the default of 10.
    if (ent->health == 0)
        ent->health = 10;
    ent->health_max = ent->health;
    ent->die = rotating_light_on_die;
    ent->damage_mode = 1;
    if (ent->spawnflags & LIGHT_ALARM)
        ent->mover.start_sound = gi.sound_index("misc/alarm.wav");
    gi.link_entity(ent);
}
