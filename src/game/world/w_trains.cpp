// Trains and lifts on path corners: func_train slides its mins corner from corner to corner,
// rests for each corner's wait, fires its pathtarget, jumps across teleport corners and can
// be toggled; a noise entity follows it. func_lift runs the same chain and carries the buttons
// of its target2; trigger_elevator sends a train to a named corner. The path_corner marker
// itself lives here too.
#include <cstdio>
#include <cstring>

#include "game/g_save.h"
#include "game/world/w_services.h"

namespace {

constexpr int TRAIN_RUNNING = 1;
constexpr int TRAIN_TOGGLE = 2;
constexpr int TRAIN_NO_DAMAGE = 4;
constexpr int TRAIN_RENDER_FLAG = 8;
constexpr int CORNER_TELEPORT = 1;
constexpr unsigned RF2_TRAIN_BIT = 0x200;
constexpr int EVENT_TELEPORT_SILENT = 23;     // clients do not interpolate the jump
constexpr float BLOCK_DEBOUNCE = 0.5f;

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

static void CentreOf(const edict_t* e, vec3_t out)
{
    for (int i = 0; i < 3; i++)
        out[i] = (e->world_box_min[i] + e->world_box_max[i]) * 0.5f;
}

void train_noise_think(edict_t* self)
{
    edict_t* train = self->handle;
    if (!train || !train->in_use || !train->mover.loop_sound)
        return;
    static const vec3_t zero = {0, 0, 0};
    if (!Vec3_Equal(train->velocity, zero) || !Vec3_Equal(train->angular_velocity, zero)) {
        CentreOf(train, self->state.origin);
        gi.link_entity(self);
        gi.start_sound(self->state.origin, self, 0, train->mover.loop_sound, 1.0f, 1.0f, 0.0f);
        self->think_time = level.level_time + train->reactdelay;
    } else {
        self->think_time = level.level_time + FRAMETIME;
    }
    self->think = train_noise_think;
}
G_SAVED_FUNCTION(train_noise_think);

void train_noise_follow(edict_t* self)
{
    edict_t* noise = self->handle;
    if (!noise || !noise->in_use || !noise->handle || !noise->handle->in_use)
        return;
    CentreOf(noise->handle, noise->state.origin);
    gi.link_entity(noise);
    self->think = train_noise_follow;
    self->think_time = level.level_time + FRAMETIME;
}
G_SAVED_FUNCTION(train_noise_follow);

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
        ent->state.render_flags2 |= RF2_TRAIN_BIT;
    gi.link_entity(ent);
    if (ent->target) {
        ent->think = train_find;
        ent->think_time = level.level_time + FRAMETIME;
    } else {
        gi.game_log("func_train without a target at %s\n", G_VecToText(ent->world_box_min));
    }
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
    follower->think = train_noise_follow;
    follower->think_time = level.level_time + FRAMETIME;
    gi.link_entity(follower);
    train_noise_think(noise);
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
