// Secret doors and sub-doors: func_door_secret slides sideways (or down), then along its facing,
// waits and comes back by the same two slides, every slide a constant-speed move of the mover
// core; a sub-door turns its handle before it swings open for good.
#include <cmath>
#include <cstring>

#include "game/g_save.h"
#include "game/world/w_services.h"

// Declared ahead because SetUpHandleBrush takes its address before the definition further down.
void subdoor_handle_idle(edict_t* self);
void subdoor_trigger_on_touch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surf);

namespace {

constexpr int SECRET_SHOOTABLE = 1;     // shootable even with a targetname
constexpr int SECRET_FIRST_LEFT = 2;
constexpr int SECRET_FIRST_DOWN = 4;
// Fixed for every secret door: the spawn function puts it in speed, accel and decel and does not
// read a speed key.
constexpr float SECRET_SPEED = 50.0f;
constexpr float SECRET_PAUSE = 1.0f;    // between the two slides

// Closed means origin 0 0 0, the point secret_door_move4 returns to. The comparison is exact, so a
// door any fraction away from it counts as under way and cannot be used.
bool AtRest(const edict_t* door)
{
    return door->state.origin[0] == 0 && door->state.origin[1] == 0 && door->state.origin[2] == 0;
}

// Arms the next step of the cycle. An entity has one think slot, so this replaces whatever was
// pending.
void Later(edict_t* door, ent_think_fn fn, float delay)
{
    door->think = fn;
    door->think_time = level.level_time + delay;
}

// A door with no targetname has nothing to fire it by name, so a shot must be able to open it.
// With a targetname the spawn flag has to ask for it.
bool ShootableAtRest(const edict_t* door) { return !door->targetname || (door->spawnflags & SECRET_SHOOTABLE); }

}  // namespace

// End of the cycle. It turns damage back on, which secret_door_on_die switched off, and restores
// the health: 0 for a door that opens at any shot, health_max for one that had a health key. The
// portals close only here, after the last slide, because the gap is open until then.
void secret_door_done(edict_t* self)
{
    if (ShootableAtRest(self)) {
        self->health = 0;
        self->damage_mode = 1;
    } else if (self->health_max) {
        self->health = self->health_max;
        self->damage_mode = 1;
    }
    mover_set_portals(self, 0);
}
G_SAVED_FUNCTION(secret_door_done);

// The last slide, from position1 back to the zero origin that AtRest tests for. Any other end
// point would leave the door unusable.
void secret_door_move4(edict_t* self)
{
    static const vec3_t rest = {0, 0, 0};
    mover_move_to(self, rest, secret_door_done);
}
G_SAVED_FUNCTION(secret_door_move4);

void secret_door_move3_done(edict_t* self) { Later(self, secret_door_move4, SECRET_PAUSE); }
G_SAVED_FUNCTION(secret_door_move3_done);

// Returns by way of position1 so that the door retraces its two slides in reverse instead of
// cutting diagonally.
void secret_door_move3(edict_t* self) { mover_move_to(self, self->position1, secret_door_move3_done); }
G_SAVED_FUNCTION(secret_door_move3);

// With wait -1 no further think is set. The door then stays at position2, where AtRest is false,
// so later uses do nothing.
void secret_door_move2_done(edict_t* self)
{
    if (self->wait == -1)
        return;   // stays open for good
    Later(self, secret_door_move3, self->wait);
}
G_SAVED_FUNCTION(secret_door_move2_done);

void secret_door_move2(edict_t* self) { mover_move_to(self, self->position2, secret_door_move2_done); }
G_SAVED_FUNCTION(secret_door_move2);

void secret_door_move1_done(edict_t* self) { Later(self, secret_door_move2, SECRET_PAUSE); }
G_SAVED_FUNCTION(secret_door_move1_done);

// Starts the whole cycle. Each slide ends in its done function, which uses Later to set the next
// one, until secret_door_done. Uses during the cycle are ignored, since restarting it would send a
// half-open door back towards position1.
void secret_door_on_use(edict_t* self, edict_t*, edict_t*)
{
    if (!AtRest(self))
        return;
    mover_move_to(self, self->position1, secret_door_move1_done);
    mover_set_portals(self, 1);
}
G_SAVED_FUNCTION(secret_door_on_use);

// Damage goes off first so that further shots do not kill the door again while it moves;
// secret_door_done turns it on again. The use callback ignores its last two arguments, so the
// attacker in both places only fills them.
void secret_door_on_die(edict_t* self, edict_t*, edict_t* attacker, int, float*, int, int)
{
    self->damage_mode = 0;
    secret_door_on_use(self, attacker, attacker);
}
G_SAVED_FUNCTION(secret_door_on_die);

// Players and characters are crushed at most once in half a second, or a blocked door would hurt
// them on every call. Anything else is crushed each time.
void secret_door_on_blocked(edict_t* self, edict_t* other)
{
    if (G_IsPlayer(other) || G_IsCharacter(other)) {
        if (level.level_time < self->touch_time)
            return;
        self->touch_time = level.level_time + 0.5f;
    }
    mover_crush(self, other);
}
G_SAVED_FUNCTION(secret_door_on_blocked);

void func_door_secret(edict_t* ent)
{
    ent->mover.start_sound = gi.sound_index("doors/dr1_strt.wav");
    ent->mover.loop_sound = gi.sound_index("doors/dr1_mid.wav");
    ent->mover.end_sound = gi.sound_index("doors/dr1_end.wav");
    ent->movetype = ENTMOVE_PUSHER;
    ent->solid = ENTSOLID_BRUSH;
    // Has to come before the travel is worked out, since it sets the size measured below.
    mover_set_brush_model(ent);
    ent->blocked = secret_door_on_blocked;
    ent->use = secret_door_on_use;
    // The health key is discarded here, so the health block further down serves only doors that
    // have a targetname and lack the shootable flag.
    if (ShootableAtRest(ent)) {
        ent->health = 0;
        ent->damage_mode = 1;
        ent->die = secret_door_on_die;
    }
    if (ent->dmg == 0)
        ent->dmg = 2;
    // Zero means unset and becomes 5 seconds; -1 passes through and keeps the door open.
    if (ent->wait == 0)
        ent->wait = 5;
    ent->mover.speed = ent->mover.accel = ent->mover.decel = SECRET_SPEED;

    vec3_t forward, right, up;
    // The angles serve only as a facing. The axes are taken first, then the angles are cleared, or
    // the brush itself would be turned by them.
    Vec3_AnglesToAxes(ent->state.angles, forward, right, up);
    Vec3_Clear(ent->state.angles);
    bool down = (ent->spawnflags & SECRET_FIRST_DOWN) != 0;
    // The dot product with the size gives the brush's extent along an axis, and fabs drops the
    // sign. For size 64 8 96 with forward (1,0,0) and right (0,-1,0), width is 8 and length 64.
    // From origin 0, position1 is (0,-8,0) and position2 (64,-8,0). Going down first, width is 96
    // and the points are (0,0,-96) and (64,0,-96).
    float width = std::fabs(Vec3_Dot(down ? up : right, ent->size));
    float length = std::fabs(Vec3_Dot(forward, ent->size));
    // Down takes precedence over left when both flags are set.
    if (down) {
        Vec3_MA(ent->state.origin, -width, up, ent->position1);
    } else {
        float side = (ent->spawnflags & SECRET_FIRST_LEFT) ? -1.0f : 1.0f;
        Vec3_MA(ent->state.origin, side * width, right, ent->position1);
    }
    // Measured from position1, not from the start, so the second slide keeps the offset of the
    // first.
    Vec3_MA(ent->position1, length, forward, ent->position2);

    if (ent->health) {
        // Shot to death it opens through the door rules and takes its health back on closing.
        ent->damage_mode = 1;
        ent->die = secret_door_on_die;
        ent->health_max = ent->health;
    } else if (ent->targetname && ent->message) {
        gi.sound_index("misc/talk.wav");
        ent->touch = door_message_on_touch;
    }
    // From here on, code that asks for the class name sees an ordinary door.
    ent->classname = const_cast<char*>("func_door");
    gi.link_entity(ent);
}

// ---------------------------------------------------------------------------------------
// Sub-doors: a swinging base whose handle turns before it opens. Two handle brushes share the
// base's team: the first as it looks on the closed door, the second (hidden at first) as it
// looks on the open one. Something living near the door turns the first handle; then the
// handles swap and the base swings open with the second, and both stay open.

namespace {

// The base and the handles carry their own spawnflags, read with these same bits. Reverse on the
// base flips the swing and the handle's set-up turn; on the first handle it flips the spin.
enum : int {
    SUBDOOR_START_OPEN = 1,
    SUBDOOR_REVERSE = 2,            // the first handle: spin reversed
    SUBDOOR_NO_CHARACTERS = 8,      // characters do not open it by touch
    SUBDOOR_ANIM_ALL = 16,
    SUBDOOR_ROLL = 64,              // swing (or spin) about the third angle
    SUBDOOR_PITCH = 128,            // swing (or spin) about the first angle
    SUBDOOR_NO_ACTIVATE_KEY = 256,
};
constexpr float SUBDOOR_TRIGGER_WIDEN = 60.0f;
constexpr float HANDLE_TURN_DEFAULT = 0.5f;
// Serves both as the set-up offset of the first handle and as the angle its spin covers in the
// turn time.
constexpr float HANDLE_SETUP_TURN = 90.0f;
constexpr float MESSAGE_REPEAT = 5.0f;


// The axis a swing or spin turns about: roll, pitch or (by default) yaw.
int SwingAxis(int spawnflags) { return (spawnflags & SUBDOOR_ROLL) ? 2 : (spawnflags & SUBDOOR_PITCH) ? 0 : 1; }

// Both handles spawn through here with their angles cleared; subdoor_setup poses them later, once
// the team can be walked.
void SetUpHandleBrush(edict_t* ent)
{
    Vec3_Clear(ent->state.angles);
    ent->movetype = ENTMOVE_PUSHER;
    ent->solid = ENTSOLID_BRUSH;
    mover_set_brush_model(ent);
    gi.link_entity(ent);
    ent->think = subdoor_handle_idle;
}

// The second handle swings with the base, from the same closed angles to the same open ones.
void FollowTheBase(edict_t* base, edict_t* h)
{
    Vec3_Clear(h->state.angles);
    Vec3_Copy(base->move_dir, h->move_dir);
    Vec3_Clear(h->position1);
    Vec3_Scale(h->move_dir, base->mover.distance, h->position2);
    h->mover.distance = base->mover.distance;
    h->speed = base->speed;
    h->accel = base->accel;
    h->decel = base->decel;
    h->dmg = base->dmg;
    if (base->spawnflags & SUBDOOR_START_OPEN) {
        Vec3_Copy(h->position2, h->state.angles);
        Vec3_Copy(h->position1, h->position2);
        Vec3_Copy(h->state.angles, h->position1);
        Vec3_Scale(h->move_dir, -1.0f, h->move_dir);
    }
    mover_info_t& m = h->mover;
    // Start and end origin are the same, because the handle only turns and does not travel.
    Vec3_Copy(h->state.origin, m.from_origin);
    Vec3_Copy(h->state.origin, m.to_origin);
    Vec3_Copy(h->position1, m.from_angles);
    Vec3_Copy(h->position2, m.to_angles);
    m.speed = base->speed;
    m.accel = base->accel;
    m.decel = base->decel;
    // Kept in both the entity and the mover record; -1 means no return.
    h->wait = m.wait = -1;
    m.state = MOVER_BOTTOM;
    gi.link_entity(h);
}

// The message and touch callback go before the door opens, so an opening door no longer shows its
// text. When the base and second handle open one after the other, the activator's target_ent ends
// up as the handle.
void OpenWith(edict_t* door, edict_t* activator)
{
    door->message = nullptr;
    door->touch = nullptr;
    door_open(door, activator);
    if (activator)
        activator->target_ent = door;
}

}  // namespace

void subdoor_handle_idle(edict_t*) {}
G_SAVED_FUNCTION(subdoor_handle_idle);

// Serves a direct use as well as the end of the handle turn. Base and second handle are opened in
// the same call so that they swing together.
void subdoor_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    OpenWith(self, activator);
    if (self->handle2)
        OpenWith(self->handle2, activator);
}
G_SAVED_FUNCTION(subdoor_on_use);

// Runs on the base when the turn time is over. With both handles present, the first stops, turns
// non-solid and is hidden while the second appears. Each is linked again after its change so that
// the server's records match.
void subdoor_handle_turned(edict_t* self)
{
    edict_t* h1 = self->handle;
    edict_t* h2 = self->handle2;
    if (h1 && h2) {
        Vec3_Clear(h1->angular_velocity);
        h1->solid = ENTSOLID_NONE;
        h1->server_flags |= SVFLAG_NOT_SENT;
        gi.link_entity(h1);
        h2->server_flags &= ~SVFLAG_NOT_SENT;
        gi.link_entity(h2);
    }
    // The base comes back through the trigger saved at the touch, whose owner it is; the one who
    // touched is passed on as activator.
    edict_t* base = self->save_self ? self->save_self->owner : nullptr;
    if (base)
        subdoor_on_use(base, self->save_other, self->save_other);
}
G_SAVED_FUNCTION(subdoor_handle_turned);

// Starts the handle turn. The dead and the excluded characters are turned away before touch_time
// is set, so they do not use up the one-second pause for others.
void subdoor_trigger_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    edict_t* base = self->owner;
    if (!base || other->health <= 0)
        return;
    if (G_IsCharacter(other) && (base->spawnflags & SUBDOOR_NO_CHARACTERS))
        return;
    if (level.level_time < self->touch_time)
        return;
    self->touch_time = level.level_time + 1.0f;
    // Nothing in the sub-door code clears handle_turning, so the touch sequence runs once per
    // door.
    if (!G_ClassIs(base, "func_subdoor_base") || base->handle_turning)
        return;
    // A team without a first handle still opens, after the default turn time.
    edict_t* h = base->handle;
    float t = h && h->duration != 0 ? h->duration : HANDLE_TURN_DEFAULT;
    base->handle_turning = 1;
    base->save_self = self;
    base->save_other = other;
    if (h) {
        // Degrees per second that cover 90 degrees in t seconds: 180 at the default of 0.5.
        float spin = HANDLE_SETUP_TURN / t;
        h->angular_velocity[SwingAxis(h->spawnflags)] =
            (h->spawnflags & SUBDOOR_REVERSE) ? -spin : spin;
    }
    // A turn shorter than one frame is finished at once, with the same entity the think would
    // receive.
    if (t < FRAMETIME) {
        subdoor_handle_turned(base);
        return;
    }
    base->think = subdoor_handle_turned;
    // Rounds down to whole frames and adds one. If a frame were 0.1 s, a t of 0.25 would give 2 +
    // 1 frames, or 0.3 s.
    base->think_time = level.level_time + (std::floor(t / FRAMETIME) + 1) * FRAMETIME;
}
G_SAVED_FUNCTION(subdoor_trigger_on_touch);

void subdoor_message_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!G_IsPlayer(other) || level.level_time < self->touch_time)
        return;
    self->touch_time = level.level_time + MESSAGE_REPEAT;
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    if (self->message)
        gi.print_centered(other, "%s", self->message);
}
G_SAVED_FUNCTION(subdoor_message_on_touch);

// Runs one frame after the base spawned, when the rest of the team exists. A base that is not the
// head of its team stops here and gets no trigger.
void subdoor_setup(edict_t* self)
{
    if (self->flags & ENTFLAG_TEAM_SLAVE)
        return;
    edict_t* master = self->teammaster ? self->teammaster : self;
    // If a team holds several handles of one class, the last in the chain is kept.
    for (edict_t* e = master; e; e = e->teamchain) {
        if (G_ClassIs(e, "func_subdoor_handle1"))
            self->handle = e;
        else if (G_ClassIs(e, "func_subdoor_handle2"))
            self->handle2 = e;
    }
    if (edict_t* h = self->handle) {
        // The set-up turn: about the handle's first angle for a rolling base, its second for a
        // pitching one, else its third.
        int axis = (self->spawnflags & SUBDOOR_ROLL) ? 0 : (self->spawnflags & SUBDOOR_PITCH) ? 1 : 2;
        // Added to angles cleared at spawn, so the handle starts at -90, or at +90 when the base
        // is reversed.
        h->state.angles[axis] += (self->spawnflags & SUBDOOR_REVERSE) ? HANDLE_SETUP_TURN : -HANDLE_SETUP_TURN;
        gi.link_entity(h);
    }
    if (self->handle2)
        FollowTheBase(self, self->handle2);
    // The trigger's owner is how subdoor_trigger_on_touch finds its way back to this base.
    mover_spawn_team_trigger(self, SUBDOOR_TRIGGER_WIDEN, subdoor_trigger_on_touch);
    if (self->spawnflags & SUBDOOR_START_OPEN)
        mover_set_portals(self, 1);
}
G_SAVED_FUNCTION(subdoor_setup);

void func_subdoor_handle1(edict_t* ent) { SetUpHandleBrush(ent); }

void func_subdoor_handle2(edict_t* ent)
{
    SetUpHandleBrush(ent);
    // Stays hidden until subdoor_handle_turned clears the flag.
    ent->server_flags |= SVFLAG_NOT_SENT;
}

void func_subdoor_base(edict_t* ent)
{
    Vec3_Clear(ent->state.angles);
    Vec3_Clear(ent->move_dir);
    // A signed unit vector with one angle set: by default (0,1,0), which with distance 90 makes
    // position2 (0,90,0).
    ent->move_dir[SwingAxis(ent->spawnflags)] = (ent->spawnflags & SUBDOOR_REVERSE) ? -1.0f : 1.0f;
    if (st.distance == 0) {
        gi.game_log("%s at %s with no distance set\n", ent->classname, G_VecToText(ent->state.origin));
        // Written back to st.distance because position2 and mover.distance both read it below.
        st.distance = 90;
    }
    Vec3_Clear(ent->position1);
    Vec3_Scale(ent->move_dir, static_cast<float>(st.distance), ent->position2);
    ent->movetype = ENTMOVE_PUSHER;
    ent->solid = ENTSOLID_BRUSH;
    ent->mover.distance = static_cast<float>(st.distance);
    mover_set_brush_model(ent);
    ent->blocked = door_on_blocked;
    ent->use = subdoor_on_use;
    // The speed default comes first, since accel and decel fall back on it.
    if (ent->speed == 0)
        ent->speed = 100;
    if (ent->accel == 0)
        ent->accel = ent->speed;
    if (ent->decel == 0)
        ent->decel = ent->speed;
    // Overrides any wait key: a sub-door does not swing back.
    ent->wait = -1;
    if (ent->dmg == 0)
        ent->dmg = 2;
    if (ent->sounds != 1) {
        ent->mover.start_sound = gi.sound_index("doors/dr1_strt.wav");
        ent->mover.loop_sound = gi.sound_index("doors/dr1_mid.wav");
        ent->mover.end_sound = gi.sound_index("doors/dr1_end.wav");
    }
    // Swaps the two ends so that opening turns the door the other way. With distance 90 the base
    // stands at (0,90,0) and position2 becomes zero. state.angles carries the old position2 across
    // the swap, so the order of the copies matters.
    if (ent->spawnflags & SUBDOOR_START_OPEN) {
        Vec3_Copy(ent->position2, ent->state.angles);
        Vec3_Copy(ent->position1, ent->position2);
        Vec3_Copy(ent->state.angles, ent->position1);
        Vec3_Scale(ent->move_dir, -1.0f, ent->move_dir);
    }
    if (ent->health) {
        ent->damage_mode = 1;
        ent->die = door_on_die;
        ent->health_max = ent->health;
    }
    if (ent->targetname && ent->message) {
        gi.sound_index("misc/talk.wav");
        ent->touch = subdoor_message_on_touch;
    }
    mover_read_speeds(ent, ent->speed, ent->wait);
    mover_info_t& m = ent->mover;
    // Equal origins make this a pure turn; only the angles differ.
    Vec3_Copy(ent->state.origin, m.from_origin);
    Vec3_Copy(ent->state.origin, m.to_origin);
    Vec3_Copy(ent->position1, m.from_angles);
    Vec3_Copy(ent->position2, m.to_angles);
    m.state = MOVER_BOTTOM;
    if (ent->spawnflags & SUBDOOR_ANIM_ALL)
        ent->state.effects |= EF_ANIM_ALL;
    // A base without a team leads itself, so code that goes through teammaster finds an entity.
    if (!ent->team)
        ent->teammaster = ent;
    gi.link_entity(ent);
    ent->think = subdoor_setup;
    ent->think_time = level.level_time + FRAMETIME;
    // Needing the activate key is the default; the spawn flag opts out.
    if (!(ent->spawnflags & SUBDOOR_NO_ACTIVATE_KEY))
        ent->activate_flags |= ACTIVATE_REQUIRED;
}
