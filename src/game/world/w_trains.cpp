// Trains and lifts on path corners: func_train slides its mins corner from corner to corner,
// rests for each corner's wait, fires its pathtarget, jumps across teleport corners and can
// be toggled; a noise entity follows it. func_train_rotating runs its origin onto the corners
// and turns on the way. func_lift runs the same chain and carries the buttons of its target2;
// trigger_elevator sends a train to a named corner.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/world/w_services.h"

namespace {

constexpr int TRAIN_RUNNING = 1;
constexpr int TRAIN_TOGGLE = 2;
constexpr int TRAIN_NO_DAMAGE = 4;
constexpr int TRAIN_RENDER_FLAG = 8;
constexpr int CORNER_TELEPORT = 1;
constexpr int EVENT_TELEPORT_SILENT = 23;     // clients do not interpolate the jump
constexpr float BLOCK_DEBOUNCE = 0.5f;
constexpr int ROTATING_TRAIN_KILL = 666;      // a rotating train with this dmg kills what touches it

void CornerSpot(const edict_t* train, const edict_t* corner, vec3_t out)
{
    Vec3_Subtract(corner->state.origin, train->mins, out);
}

// The ramp of the leg that leaves a corner, kept in the train's own accel and decel.
void StoreRamp(edict_t* train, const edict_t* corner)
{
    if (corner->accel != 0) {
        train->accel = 1;
        train->decel = corner->accel;
    } else if (corner->decel != 0) {
        train->accel = corner->decel;
        train->decel = 1;
    } else {
        train->accel = train->decel = train->mover.speed;
    }
}

// Fires a corner's pathtarget; false when that freed the train.
bool FirePathTarget(edict_t* train, edict_t* corner)
{
    if (!corner || !corner->pathtarget)
        return true;
    char* saved = corner->target;
    corner->target = corner->pathtarget;
    G_FireTargets(corner, train->activator);
    corner->target = saved;
    return train->in_use != 0;
}

void Stop(edict_t* train)
{
    Vec3_Clear(train->velocity);
    train->spawnflags &= ~TRAIN_RUNNING;
    train->think = nullptr;
    train->think_time = 0;
}

// The next corner of the chain, taking at most one teleport corner; null ends the chain.
edict_t* NextCorner(edict_t* train, bool ramped, bool& jumped)
{
    jumped = false;
    for (;;) {
        if (!train->target)
            return nullptr;
        edict_t* corner = G_PickTarget(train->target);
        if (!corner) {
            gi.game_log("%s_next: bad target %s\n", std::strcmp(train->classname, "func_lift") == 0 ? "lift" : "train",
                        train->target);
            return nullptr;
        }
        if (ramped) {
            train->mover.accel = train->accel;
            train->mover.decel = train->decel;
            StoreRamp(train, corner);
        }
        train->target = corner->target;
        if (!(corner->spawnflags & CORNER_TELEPORT))
            return corner;
        if (jumped) {
            gi.game_log("connected teleport path_corners, see %s at %s\n", corner->classname,
                        G_VecToText(corner->state.origin));
            return nullptr;
        }
        jumped = true;
        CornerSpot(train, corner, train->state.origin);
        Vec3_Copy(train->state.origin, train->state.old_origin);
        gi.link_entity(train);
    }
}

void BlockedByPeople(edict_t* train, edict_t* other)
{
    if (!G_IsPlayer(other) && !G_IsCharacter(other)) {
        mover_crush(train, other);
        return;
    }
    if (level.level_time < train->touch_time || train->dmg == 0)
        return;
    train->touch_time = level.level_time + BLOCK_DEBOUNCE;
    mover_crush(train, other);
}

// The end of a leg at a corner: its pathtarget fires, then the next leg starts at once, after
// the corner's wait, or (negative wait) on the next use; a toggled one pauses on the new leg.
void CornerWait(edict_t* self, ent_think_fn next)
{
    if (!FirePathTarget(self, self->target_ent))
        return;
    float wait = self->mover.wait;
    if (wait == 0) {
        next(self);
        return;
    }
    if (wait > 0) {
        self->think = next;
        self->think_time = level.level_time + wait;
    } else if (self->spawnflags & TRAIN_TOGGLE) {
        next(self);
        Stop(self);
    }
    mover_end_sounds(self, self->mover.end_sound);
}

// A leg from where the train stands to a corner, its mins corner landing on it.
void HeadFor(edict_t* self, edict_t* corner, ent_think_fn arrive)
{
    Vec3_Copy(self->state.origin, self->mover.from_origin);
    CornerSpot(self, corner, self->mover.to_origin);
    self->mover.state = MOVER_TOP;
    mover_move_to(self, self->mover.to_origin, arrive);
    self->spawnflags |= TRAIN_RUNNING;
}

// The corner a train or lift starts at; null (with the set-up message) when there is none.
edict_t* FirstCorner(edict_t* self, const char* who)
{
    if (!self->target) {
        gi.game_log("%s: no target\n", who);
        return nullptr;
    }
    edict_t* corner = G_PickTarget(self->target);
    if (!corner)
        gi.game_log("%s: target %s not found\n", who, self->target);
    return corner;
}

// The first leg's start, once the corner is found: a train without a targetname runs on its own.
void StartOnPath(edict_t* self, edict_t* corner, ent_think_fn next)
{
    if (!self->targetname)
        self->spawnflags |= TRAIN_RUNNING;
    if (self->spawnflags & TRAIN_RUNNING) {
        self->activator = self;
        self->think = next;
        self->think_time = level.level_time + FRAMETIME;
    }
    self->goalentity = corner;
}

// A use: a running toggle train stops; a stopped one heads for its corner again, or the next.
void UseOnPath(edict_t* self, edict_t* activator, void (*resume)(edict_t*), ent_think_fn next)
{
    Vec3_Copy(self->state.origin, self->depart_origin);
    self->last_goal = self->goalentity;
    self->activator = activator;
    if (self->spawnflags & TRAIN_RUNNING) {
        if (self->spawnflags & TRAIN_TOGGLE)
            Stop(self);
        return;
    }
    if (self->target_ent)
        resume(self);
    else
        next(self);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// func_train

void train_next(edict_t* self);

void train_wait(edict_t* self) { CornerWait(self, train_next); }
G_SAVED_FUNCTION(train_wait);

void train_next(edict_t* self)
{
    bool jumped;
    edict_t* corner = NextCorner(self, true, jumped);
    if (jumped)
        self->state.event = EVENT_TELEPORT_SILENT;
    if (!corner)
        return;
    self->mover.wait = corner->wait;
    self->target_ent = corner;
    mover_start_sounds(self);
    HeadFor(self, corner, train_wait);
    self->goalentity = corner;
}
G_SAVED_FUNCTION(train_next);

void train_resume(edict_t* self) { HeadFor(self, self->target_ent, train_wait); }

void train_find(edict_t* self)
{
    edict_t* corner = FirstCorner(self, "train_find");
    if (!corner)
        return;
    StoreRamp(self, corner);
    self->target = corner->target;
    CornerSpot(self, corner, self->state.origin);
    gi.link_entity(self);
    StartOnPath(self, corner, train_next);
}
G_SAVED_FUNCTION(train_find);

void train_on_use(edict_t* self, edict_t*, edict_t* activator) { UseOnPath(self, activator, train_resume, train_next); }
G_SAVED_FUNCTION(train_on_use);

void train_on_blocked(edict_t* self, edict_t* other) { BlockedByPeople(self, other); }
G_SAVED_FUNCTION(train_on_blocked);

// Where a train's noise plays: the centre of its box, or a rotating train's origin (its turning centre).
static void NoiseSpot(const edict_t* train, bool at_origin, vec3_t out)
{
    for (int i = 0; i < 3; i++)
        out[i] = at_origin ? train->state.origin[i] : (train->world_box_min[i] + train->world_box_max[i]) * 0.5f;
}

// The noise entity plays the train's loop sound while the train moves, every reactdelay seconds.
static void NoiseThink(edict_t* self, bool at_origin, ent_think_fn again)
{
    edict_t* train = self->handle;
    if (!train || !train->in_use || !train->mover.loop_sound)
        return;
    static const vec3_t zero = {0, 0, 0};
    if (!Vec3_Equal(train->velocity, zero) || !Vec3_Equal(train->angular_velocity, zero)) {
        NoiseSpot(train, at_origin, self->state.origin);
        gi.link_entity(self);
        gi.start_sound(self->state.origin, self, 0, train->mover.loop_sound, 1.0f, 1.0f, 0.0f);
        self->think_time = level.level_time + train->reactdelay;
    } else {
        self->think_time = level.level_time + FRAMETIME;
    }
    self->think = again;
}

static void NoiseFollow(edict_t* self, bool at_origin, ent_think_fn again)
{
    edict_t* noise = self->handle;
    if (!noise || !noise->in_use || !noise->handle || !noise->handle->in_use)
        return;
    NoiseSpot(noise->handle, at_origin, noise->state.origin);
    gi.link_entity(noise);
    self->think = again;
    self->think_time = level.level_time + FRAMETIME;
}

void train_noise_think(edict_t* self) { NoiseThink(self, false, train_noise_think); }
G_SAVED_FUNCTION(train_noise_think);

void train_noise_follow(edict_t* self) { NoiseFollow(self, false, train_noise_follow); }
G_SAVED_FUNCTION(train_noise_follow);

void rotating_train_noise_think(edict_t* self) { NoiseThink(self, true, rotating_train_noise_think); }
G_SAVED_FUNCTION(rotating_train_noise_think);

void rotating_train_noise_follow(edict_t* self) { NoiseFollow(self, true, rotating_train_noise_follow); }
G_SAVED_FUNCTION(rotating_train_noise_follow);

// The `noise` key: the loop sound and the noise entity with the follower that keeps it on the train.
static void AddTrainNoise(edict_t* ent, ent_think_fn think, ent_think_fn follow)
{
    if (!st.noise)
        return;
    char name[MAX_ENTITY_KEY + 8];
    std::snprintf(name, sizeof name, "%s%s", st.noise, ".wav");
    ent->mover.loop_sound = gi.sound_index(name);
    if (ent->reactdelay == 0)
        ent->reactdelay = 1;
    edict_t* noise = ED_Alloc();
    noise->handle = ent;
    gi.link_entity(noise);
    edict_t* follower = ED_Alloc();
    follower->handle = noise;
    follower->think = follow;
    follower->think_time = level.level_time + FRAMETIME;
    gi.link_entity(follower);
    think(noise);
}

// What trains and lifts share: a pushing brush at a steady speed that hurts what blocks it
// (100 unless told otherwise, nothing with the no-damage flag).
static void SetUpPathMover(edict_t* ent, ent_blocked_fn blocked)
{
    Vec3_Clear(ent->state.angles);
    ent->movetype = ENTMOVE_PUSHER;
    ent->blocked = blocked;
    if (ent->spawnflags & TRAIN_NO_DAMAGE)
        ent->dmg = 0;
    else if (ent->dmg == 0)
        ent->dmg = 100;
    ent->solid = ENTSOLID_BRUSH;
    mover_set_brush_model(ent);
    if (ent->speed == 0)
        ent->speed = 100;
    ent->mover.speed = ent->mover.accel = ent->mover.decel = ent->speed;
}

void func_train(edict_t* ent)
{
    SetUpPathMover(ent, train_on_blocked);
    ent->use = train_on_use;
    if (ent->spawnflags & TRAIN_RENDER_FLAG)
        ent->state.render_flags2 |= RF2_SHOT_PERMEABLE;
    gi.link_entity(ent);
    if (ent->target) {
        ent->think = train_find;
        ent->think_time = level.level_time + FRAMETIME;
    } else {
        gi.game_log("func_train without a target at %s\n", G_VecToText(ent->world_box_min));
    }
    AddTrainNoise(ent, train_noise_think, train_noise_follow);
}

// ---------------------------------------------------------------------------------------
// func_train_rotating: its origin (the turning centre) runs onto each corner while it turns by
// the corner's rotate, with per-corner speed and duration

void rotating_train_next(edict_t* self);

// A leg that turns in place waits out its duration instead of moving.
void rotating_mover_cruise(edict_t* self)
{
    if (self->turn_in_place) {
        self->think = mover_last_step;
        self->think_time = level.level_time + self->last_duration;
        return;
    }
    mover_cruise(self);
}
G_SAVED_FUNCTION(rotating_mover_cruise);

static void rotating_mover_move_to(edict_t* self, const vec3_t dest, ent_think_fn endfunc)
{
    Vec3_Copy(self->state.origin, self->depart_origin);
    Vec3_Copy(dest, self->arrive_origin);
    mover_move_to(self, dest, endfunc, rotating_mover_cruise);
}

void rotating_train_wait(edict_t* self)
{
    if (!FirePathTarget(self, self->target_ent))
        return;
    float wait = self->mover.wait;
    if (wait == 0) {
        rotating_train_next(self);
        return;
    }
    Vec3_Copy(self->leg_end_angles, self->state.angles);
    Vec3_Clear(self->angular_velocity);
    if (wait > 0) {
        self->think = rotating_train_next;
        self->think_time = level.level_time + wait;
    } else if (self->spawnflags & TRAIN_TOGGLE) {
        rotating_train_next(self);
        self->spawnflags &= ~TRAIN_RUNNING;
        Vec3_Copy(self->angular_velocity, self->paused_angular_velocity);
        self->paused = 1;
        Vec3_Clear(self->angular_velocity);
        Vec3_Clear(self->velocity);
        self->think = nullptr;
        self->think_time = 0;
    }
}
G_SAVED_FUNCTION(rotating_train_wait);

// The speed and turn rate of a leg of length d that the leaving corner gave t seconds (0: none).
static void PlanRotatingLeg(edict_t* self, float d, float t)
{
    mover_info_t& m = self->mover;
    if (t != 0 && d == 0) {
        self->turn_in_place = 1;
        m.speed = m.accel = m.decel = 0;
        for (int i = 0; i < 3; i++)
            self->angular_velocity[i] = self->rotate[i] / t;
        return;
    }
    m.speed = m.accel = m.decel = t == 0 ? self->speed : d / t;
    // A leg shorter than a frame (or without a speed) counts as one frame.
    float frames = m.speed > 0 ? std::floor(d / m.speed / FRAMETIME) : 0.0f;
    float n = frames >= 1 ? frames + 1 : 1;
    for (int i = 0; i < 3; i++)
        self->angular_velocity[i] = self->rotate[i] == 0 ? 0 : self->rotate[i] / n * 10;
}

void rotating_train_next(edict_t* self)
{
    bool jumped = false;
    for (;;) {
        if (!self->target)
            return;
        edict_t* corner = G_PickTarget(self->target);
        if (!corner) {
            gi.game_log("train_next: bad target %s\n", self->target);
            return;
        }
        self->mover.accel = self->accel;
        self->mover.decel = self->decel;
        StoreRamp(self, corner);
        self->turn_in_place = 0;
        float d = Vec3_Distance(self->leg_start, corner->state.origin);
        if (!self->first_leg)
            Vec3_Copy(self->leg_end_angles, self->state.angles);
        PlanRotatingLeg(self, d, self->duration);
        self->first_leg = 0;
        if (corner->speed != 0)
            self->speed = corner->speed;
        self->last_duration = self->duration;
        self->duration = corner->duration;
        Vec3_Copy(corner->state.origin, self->leg_start);
        Vec3_Add(self->state.angles, self->rotate, self->leg_end_angles);
        Vec3_Copy(corner->_color, self->rotate);   // the corner's rotate key
        self->target = corner->target;
        if (corner->spawnflags & CORNER_TELEPORT) {
            if (jumped) {
                gi.game_log("connected teleport path_corners, see %s at %s\n", corner->classname,
                            G_VecToText(corner->state.origin));
                return;
            }
            jumped = true;
            Vec3_Copy(corner->state.origin, self->state.origin);
            Vec3_Copy(corner->state.origin, self->state.old_origin);
            gi.link_entity(self);
            continue;
        }
        self->mover.wait = corner->wait;
        self->target_ent = corner;
        mover_sound(self, self->mover.start_sound);
        Vec3_Copy(self->state.origin, self->mover.from_origin);
        Vec3_Copy(corner->state.origin, self->mover.to_origin);
        self->mover.state = MOVER_TOP;
        rotating_mover_move_to(self, self->mover.to_origin, rotating_train_wait);
        self->spawnflags |= TRAIN_RUNNING;
        return;
    }
}
G_SAVED_FUNCTION(rotating_train_next);

void rotating_train_find(edict_t* self)
{
    edict_t* corner = FirstCorner(self, "train_find");
    if (!corner)
        return;
    self->target = corner->target;
    StoreRamp(self, corner);
    self->speed = corner->speed;
    self->duration = corner->duration;
    Vec3_Copy(corner->_color, self->rotate);
    Vec3_Copy(corner->state.origin, self->leg_start);
    Vec3_Copy(corner->state.origin, self->state.origin);
    self->first_leg = 1;
    if (!self->targetname)
        self->spawnflags |= TRAIN_RUNNING;
    if (self->spawnflags & TRAIN_RUNNING) {
        self->activator = self;
        self->think = rotating_train_next;
        self->think_time = level.level_time + FRAMETIME;
    }
}
G_SAVED_FUNCTION(rotating_train_find);

void rotating_train_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    self->activator = activator;
    if (self->spawnflags & TRAIN_RUNNING) {
        if (self->spawnflags & TRAIN_TOGGLE) {
            // The train stops where it is; it keeps turning.
            self->think = nullptr;
            self->think_time = 0;
            self->spawnflags &= ~TRAIN_RUNNING;
            Vec3_Clear(self->velocity);
        }
        return;
    }
    if (!self->target_ent) {
        rotating_train_next(self);
        return;
    }
    Vec3_Copy(self->state.origin, self->mover.from_origin);
    Vec3_Copy(self->target_ent->state.origin, self->mover.to_origin);
    self->mover.state = MOVER_TOP;
    rotating_mover_move_to(self, self->mover.to_origin, rotating_train_wait);
    if (self->paused) {
        Vec3_Copy(self->paused_angular_velocity, self->angular_velocity);
        self->paused = 0;
    }
    self->spawnflags |= TRAIN_RUNNING;
}
G_SAVED_FUNCTION(rotating_train_on_use);

void rotating_train_on_blocked(edict_t* self, edict_t* other) { BlockedByPeople(self, other); }
G_SAVED_FUNCTION(rotating_train_on_blocked);

void rotating_train_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    static const vec3_t zero = {0, 0, 0};
    if (other->health > 0)
        G_ApplyDamage(other, self, self, zero, other->state.origin, zero, ROTATING_TRAIN_KILL, 1, 0, KILL_CRUSH);
}
G_SAVED_FUNCTION(rotating_train_on_touch);

void func_train_rotating(edict_t* ent)
{
    Vec3_Clear(ent->state.angles);
    ent->movetype = ENTMOVE_PUSHER;
    ent->solid = ENTSOLID_BRUSH;
    ent->blocked = rotating_train_on_blocked;
    if (ent->spawnflags & TRAIN_NO_DAMAGE)
        ent->dmg = 0;
    else if (ent->dmg == 0)
        ent->dmg = 100;
    ent->mover.speed = ent->mover.accel = ent->mover.decel = ent->speed;
    mover_set_brush_model(ent);
    ent->use = rotating_train_on_use;
    Vec3_Scale(ent->maxs, 2.0f, ent->maxs);
    if (ent->spawnflags & TRAIN_RENDER_FLAG)
        ent->state.render_flags2 |= RF2_SHOT_PERMEABLE;
    gi.link_entity(ent);
    // It turns about its origin: its box is the cube any turn of the brush fits in.
    float r = 0;
    for (int i = 0; i < 3; i++)
        r = std::max({r, std::fabs(ent->mins[i]), std::fabs(ent->maxs[i])});
    for (int i = 0; i < 3; i++) {
        ent->world_box_min[i] = ent->state.origin[i] - r;
        ent->world_box_max[i] = ent->state.origin[i] + r;
    }
    if (ent->dmg == ROTATING_TRAIN_KILL)
        ent->touch = rotating_train_on_touch;
    if (ent->target) {
        ent->think = rotating_train_find;
        ent->think_time = level.level_time + FRAMETIME;
    } else {
        gi.game_log("func_train_rotating without a target at %s\n", G_VecToText(ent->world_box_min));
    }
    AddTrainNoise(ent, rotating_train_noise_think, rotating_train_noise_follow);
}

// ---------------------------------------------------------------------------------------
// func_lift: a train whose legs run at constant speed and carry buttons

void lift_next(edict_t* self);

void lift_wait(edict_t* self) { CornerWait(self, lift_next); }
G_SAVED_FUNCTION(lift_wait);

static void LiftHeadFor(edict_t* self, edict_t* corner)
{
    HeadFor(self, corner, lift_wait);
    self->goalentity = corner;
}

void lift_next(edict_t* self)
{
    bool jumped;
    edict_t* corner = NextCorner(self, false, jumped);
    if (!corner)
        return;
    self->mover.wait = corner->wait;
    self->target_ent = corner;
    mover_start_sounds(self);
    LiftHeadFor(self, corner);
}
G_SAVED_FUNCTION(lift_next);

void lift_find(edict_t* self)
{
    edict_t* corner = FirstCorner(self, "lift_find");
    if (!corner)
        return;
    self->target = corner->target;
    CornerSpot(self, corner, self->state.origin);
    gi.link_entity(self);
    if (self->target2) {
        for (int n = 1; n < g_export.num_edicts; n++) {
            edict_t* b = &g_edicts[n];
            if (b->in_use && b->classname && std::strcmp(b->classname, "func_button") == 0 && b->target2 &&
                std::strcmp(b->target2, self->target2) == 0)
                b->lift_offset = static_cast<int32_t>(self->state.origin[2] - b->state.origin[2]);
        }
    }
    StartOnPath(self, corner, lift_next);
}
G_SAVED_FUNCTION(lift_find);

static void LiftResume(edict_t* self) { LiftHeadFor(self, self->target_ent); }

void lift_on_use(edict_t* self, edict_t*, edict_t* activator) { UseOnPath(self, activator, LiftResume, lift_next); }
G_SAVED_FUNCTION(lift_on_use);

void lift_on_blocked(edict_t* self, edict_t* other) { BlockedByPeople(self, other); }
G_SAVED_FUNCTION(lift_on_blocked);

void func_lift(edict_t* ent)
{
    SetUpPathMover(ent, lift_on_blocked);
    if (st.noise)
        ent->mover.loop_sound = gi.sound_index(st.noise);
    ent->use = lift_on_use;
    gi.link_entity(ent);
    if (ent->target) {
        ent->think = lift_find;
        ent->think_time = level.level_time + FRAMETIME;
    } else {
        gi.game_log("func_lift without a target at %s\n", G_VecToText(ent->world_box_min));
    }
}


// ---------------------------------------------------------------------------------------
// trigger_elevator: sends its train to the corner named by the user's pathtarget

void trigger_elevator_on_use(edict_t* self, edict_t* other, edict_t*)
{
    edict_t* train = self->movetarget;
    if (!train || !train->in_use || train->think_time > 0)
        return;
    if (!other || !other->pathtarget) {
        gi.game_log("elevator used with no pathtarget\n");
        return;
    }
    edict_t* corner = G_PickTarget(other->pathtarget);
    if (!corner) {
        gi.game_log("elevator used with bad pathtarget: %s\n", other->pathtarget);
        return;
    }
    train->target_ent = corner;
    train_resume(train);
}
G_SAVED_FUNCTION(trigger_elevator_on_use);

void trigger_elevator_init(edict_t* self)
{
    if (!self->target) {
        gi.game_log("trigger_elevator has no target\n");
        return;
    }
    self->movetarget = G_PickTarget(self->target);
    if (!self->movetarget) {
        gi.game_log("trigger_elevator unable to find target %s\n", self->target);
        return;
    }
    if (!self->movetarget->classname || std::strcmp(self->movetarget->classname, "func_train") != 0) {
        gi.game_log("trigger_elevator target %s is not a train\n", self->target);
        return;
    }
    self->use = trigger_elevator_on_use;
    self->server_flags = SVFLAG_NOT_SENT;
}
G_SAVED_FUNCTION(trigger_elevator_init);

void trigger_elevator(edict_t* ent)
{
    ent->think = trigger_elevator_init;
    ent->think_time = level.level_time + FRAMETIME;
}
