// Platforms, lifts and buttons: func_plat (rises when stepped on, lowers after 3 s), func_lift
// (runs along path corners carrying the buttons that share its target2), func_button (pushed
// in, fires its targets, comes back out) and trigger_elevator (sends a train to a corner).
#include <cmath>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/g_save.h"
#include "game/world/w_services.h"

namespace {

constexpr float PLAT_REST_AT_TOP = 3.0f;       // seconds a plat stays up
constexpr float PLAT_TRIGGER_INSET = 25.0f;    // the trigger is pulled in this far on each side
constexpr float PLAT_CALL_RADIUS = 512.0f;     // characters this near the toucher ride along
constexpr int PLAT_LOW_TRIGGER = 1;
constexpr int LIFT_RUNNING = 1;
constexpr int LIFT_TOGGLE = 2;
constexpr int LIFT_NO_DAMAGE = 4;
constexpr int BUTTON_NO_ACTIVATE_KEY = 1;
constexpr int EF_FRAMES_01 = 0x400;            // the client alternates texture frames 0 and 1
constexpr int EF_FRAMES_23 = 0x800;


// Two entities that both lack a target2 do not count as a match, so a plain button is not tied to
// a plain lift.
bool SameTarget2(const edict_t* a, const edict_t* b)
{
    return a->target2 && b->target2 && std::strcmp(a->target2, b->target2) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// func_plat

void plat_at_bottom(edict_t* self)
{
    mover_end_sounds(self, self->mover.end_sound);
    // BOTTOM is the state in which the trigger sends the plat up again; touches during the descent
    // do nothing.
    self->mover.state = MOVER_BOTTOM;
}
G_SAVED_FUNCTION(plat_at_bottom);

// Runs as the think set at the top, on a use, or when the plat is blocked on its way up.
// mover_move_to measures the distance from the current origin, so any starting height works.
void plat_go_down(edict_t* self)
{
    mover_start_sounds(self);
    Vec3_Copy(self->state.origin, self->depart_origin);   // a rider's ride is learnt from here
    self->mover.state = MOVER_DOWN;
    mover_move_to(self, self->mover.to_origin, plat_at_bottom);
}
G_SAVED_FUNCTION(plat_go_down);

void plat_at_top(edict_t* self)
{
    mover_end_sounds(self, self->mover.end_sound);
    self->mover.state = MOVER_TOP;
    // The pending think also tells plat_go_down_on_use that a descent is already due, so a use
    // cannot cut the rest short.
    self->think = plat_go_down;
    self->think_time = level.level_time + PLAT_REST_AT_TOP;
}
G_SAVED_FUNCTION(plat_at_top);

void plat_go_up(edict_t* self)
{
    mover_start_sounds(self);
    Vec3_Copy(self->state.origin, self->depart_origin);
    self->mover.state = MOVER_UP;
    mover_move_to(self, self->mover.from_origin, plat_at_top);
}
G_SAVED_FUNCTION(plat_go_up);

void plat_go_down_on_use(edict_t* self, edict_t*, edict_t*)
{
    if (self->think)
        return;   // waiting at the top or moving
    plat_go_down(self);
}
G_SAVED_FUNCTION(plat_go_down_on_use);

void plat_on_blocked(edict_t* self, edict_t* other)
{
    mover_crush(self, other);
    if (!G_IsPlayer(other) && !G_IsCharacter(other))
        return;
    // The state picks the way back. The new move starts from where the plat stands with its ramp
    // speed reset to zero, and the state set by the call makes a second block reverse it again.
    if (self->mover.state == MOVER_UP)
        plat_go_down(self);
    else if (self->mover.state == MOVER_DOWN)
        plat_go_up(self);
}
G_SAVED_FUNCTION(plat_on_blocked);

void plat_trigger_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    edict_t* plat = self->enemy;
    if (!plat || other->health <= 0)
        return;
    if (plat->mover.state == MOVER_BOTTOM) {
        // Characters nearby are told to ride along.
        for (edict_t* c : level.characters) {
            // The list is read up to its first empty slot.
            if (!c)
                break;
            if (G_IsPlayer(c))
                continue;
            if (c == other || Vec3_Distance(c->state.origin, other->state.origin) <= PLAT_CALL_RADIUS)
                c->target_ent = plat;
        }
        plat_go_up(plat);
    } else if (plat->mover.state == MOVER_TOP) {
        // Replaces the time left rather than adding to it, so the plat leaves one second after the
        // last touch. Arriving at 10.0 it would leave at 13.0, but a touch at 10.5 with none after
        // it makes that 11.5.
        plat->think_time = level.level_time + 1.0f;
    }
}
G_SAVED_FUNCTION(plat_trigger_on_touch);

// Builds the touch volume that calls the plat. It reads position1, position2 and st.lip, so
// func_plat must have settled all three first.
static void PlatSpawnTrigger(edict_t* plat)
{
    edict_t* trigger = ED_Alloc();
    trigger->touch = plat_trigger_on_touch;
    trigger->movetype = ENTMOVE_STATIC;
    trigger->solid = ENTSOLID_TRIGGER;
    trigger->enemy = plat;

    vec3_t mins, maxs;
    mins[0] = plat->mins[0] + PLAT_TRIGGER_INSET;
    mins[1] = plat->mins[1] + PLAT_TRIGGER_INSET;
    maxs[0] = plat->maxs[0] - PLAT_TRIGGER_INSET;
    maxs[1] = plat->maxs[1] - PLAT_TRIGGER_INSET;
    maxs[2] = plat->maxs[2] + 8;
    // Spans the whole ride. With mins 0, maxs 64 and lip 8 the travel is 56, so the volume runs
    // from 72 down to 72 - (56 + 8) = 8, which is the lowered plat's top. The low trigger keeps
    // just 8 to 16.
    mins[2] = maxs[2] - (plat->position1[2] - plat->position2[2] + static_cast<float>(st.lip));
    if (plat->spawnflags & PLAT_LOW_TRIGGER)
        maxs[2] = mins[2] + 8;
    for (int i = 0; i < 2; i++) {
        // A side of 50 units or less has nothing left after the inset: 0 to 40 becomes 25 to 15,
        // and is replaced by 20 to 21.
        if (maxs[i] - mins[i] <= 0) {
            // Too narrow to pull in: a sliver in the middle.
            mins[i] = (plat->mins[i] + plat->maxs[i]) * 0.5f;
            maxs[i] = mins[i] + 1;
        }
    }
    Vec3_Copy(mins, trigger->mins);
    Vec3_Copy(maxs, trigger->maxs);
    gi.link_entity(trigger);
}

void func_plat(edict_t* ent)
{
    Vec3_Clear(ent->state.angles);
    ent->solid = ENTSOLID_BRUSH;
    ent->movetype = ENTMOVE_PUSHER;
    mover_set_brush_model(ent);
    ent->blocked = plat_on_blocked;
    if (ent->speed == 0)
        ent->speed = 200;
    // The accelerated move counts speed as distance per frame and accel and decel as its change
    // per frame, hence the scaling; the default 5 is already in that unit. At 20, 5 and 5 the ramp
    // and the braking take 50 units each, so a ride under 100 peaks below full speed.
    ent->speed *= 0.1f;
    if (ent->accel == 0)
        ent->accel = 5;
    else
        ent->accel *= 0.1f;
    if (ent->decel == 0)
        ent->decel = 5;
    else
        ent->decel *= 0.1f;
    if (ent->dmg == 0)
        ent->dmg = 2;
    if (st.lip == 0)
        st.lip = 8;

    Vec3_Copy(ent->state.origin, ent->position1);
    Vec3_Copy(ent->state.origin, ent->position2);
    // The map places the plat at its raised position. An explicit height is the travel itself;
    // otherwise the plat sinks by its own height less the lip, which stays showing.
    if (st.height)
        ent->position2[2] -= static_cast<float>(st.height);
    else
        ent->position2[2] -= (ent->maxs[2] - ent->mins[2]) - static_cast<float>(st.lip);
    ent->use = plat_go_down_on_use;
    PlatSpawnTrigger(ent);

    if (!ent->targetname) {
        Vec3_Copy(ent->position2, ent->state.origin);
        ent->mover.state = MOVER_BOTTOM;
    } else {
        // A named plat waits raised, with no think set. The trigger acts on BOTTOM and TOP alone,
        // so touches are ignored until a use sends the plat down; from then on it works like the
        // others.
        ent->mover.state = MOVER_UP;
    }
    gi.link_entity(ent);

    mover_info_t& m = ent->mover;
    m.speed = ent->speed;
    m.accel = ent->accel;
    m.decel = ent->decel;
    m.wait = ent->wait;
    // For a plat "from" is the raised end and "to" the lowered one, so plat_go_up heads for
    // from_origin.
    Vec3_Copy(ent->position1, m.from_origin);
    Vec3_Copy(ent->position2, m.to_origin);
    Vec3_Copy(ent->state.angles, m.from_angles);
    Vec3_Copy(ent->state.angles, m.to_angles);
    m.start_sound = gi.sound_index("world/plats/pt1_strt.wav");
    m.loop_sound = gi.sound_index("world/plats/pt1_mid.wav");
    m.end_sound = gi.sound_index("world/plats/pt1_end.wav");
}

// ---------------------------------------------------------------------------------------
// func_button

void button_released(edict_t* self)
{
    self->mover.state = MOVER_BOTTOM;
    self->state.effects &= ~EF_FRAMES_23;
    self->state.effects |= EF_FRAMES_01;
}
G_SAVED_FUNCTION(button_released);

// Lets the button out again, once its wait is over. The state becomes DOWN at once, so button_fire
// accepts a new press before the button is fully out.
void button_return(edict_t* self)
{
    self->mover.state = MOVER_DOWN;
    bool moved = false;
    for (int n = 1; n < g_export.num_edicts; n++) {
        edict_t* lift = &g_edicts[n];
        if (!lift->in_use || !G_ClassIs(lift, "func_lift") || !SameTarget2(lift, self))
            continue;
        // The lift may have moved since the press, so the height is taken from where it is now: an
        // offset of 40 with the lift at 96 gives 136. The other two axes keep their spawn values.
        self->mover.from_origin[2] = static_cast<float>(self->lift_offset) + lift->state.origin[2];
        mover_move_to(self, self->mover.from_origin, button_released);
        moved = true;
    }
    if (!moved)
        mover_move_to(self, self->mover.from_origin, button_released);
    self->state.frame = 0;
    // Undoes the damage_mode that button_on_die cleared, so the button can be shot again.
    if (self->health)
        self->damage_mode = 1;
}
G_SAVED_FUNCTION(button_return);

void button_pressed(edict_t* self)
{
    self->mover.state = MOVER_TOP;
    self->state.effects &= ~EF_FRAMES_01;
    self->state.effects |= EF_FRAMES_23;
    // Targets fire when the button reaches the end of its travel, not at the moment of the press.
    G_FireTargets(self, self->activator);
    // Uses up the key press, so a player needs a fresh one for the next push.
    self->activate_flags &= ~ACTIVATE_PRESSED;
    self->state.frame = 1;
    // With a negative wait no return is scheduled. The button stays in TOP, which button_fire
    // refuses, and so works once.
    if (self->mover.wait >= 0) {
        self->think = button_return;
        self->think_time = level.level_time + self->mover.wait;
    }
}
G_SAVED_FUNCTION(button_pressed);

static void button_fire(edict_t* self)
{
    if (self->mover.state == MOVER_UP || self->mover.state == MOVER_TOP)
        return;
    // A player's first press leaves a button node for the characters' routes, the button on it.
    edict_t* presser = self->activator;
    if (!self->dead_state && G_CvarValue("nav_dynamic", "0") && G_IsPlayer(presser)) {
        const vec3_t none = {0, 0, 0};
        int flags = NAV_Crouched(presser) ? NODE_BUTN | NODE_DUCKING : NODE_BUTN;
        int node = NAV_CreateNode(presser, presser->state.origin, none, flags, -1, presser->water_level);
        // Set even when no node could be created, so the attempt is made once per button.
        self->dead_state = 1;
        if (node >= 0) {
            self->nav_node_index = static_cast<int16_t>(node);
            NAV_AttachEntity(node, self);
        }
    }
    self->stamp_time = level.level_time;
    self->mover.state = MOVER_UP;
    mover_sound(self, self->mover.start_sound);
    if (self->target2) {
        for (int n = 1; n < g_export.num_edicts; n++) {
            edict_t* lift = &g_edicts[n];
            if (lift->in_use && G_ClassIs(lift, "func_lift") && SameTarget2(lift, self)) {
                // Aims at the lift's present height, as button_return does, so that a button
                // carried by a lift is pushed in level with it.
                self->mover.to_origin[2] = static_cast<float>(self->lift_offset) + lift->state.origin[2];
                break;
            }
        }
    }
    // The three speeds are normally equal, which selects the constant-speed move. It begins in
    // this frame if the button itself is being run, otherwise on its think a frame later.
    mover_move_to(self, self->mover.to_origin, button_pressed);
}

// The owner test and the activate-key test shared by touching and using a button.
static bool ButtonAccepts(edict_t* self, edict_t* other, edict_t* presser)
{
    // Here other is whoever touched or used the button directly, while the key test below looks at
    // the presser, which on a use is the activator.
    if (self->owner && (self->owner->spawnflags & 8) && G_IsCharacter(other))
        return false;
    // Only players are held to the key; a character or another entity passes without it.
    if ((self->activate_flags & ACTIVATE_REQUIRED) && G_IsPlayer(presser) &&
        !(self->activate_flags & ACTIVATE_PRESSED))
        return false;
    return true;
}

void button_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!ButtonAccepts(self, other, other) || other->health <= 0)
        return;
    self->activator = other;
    button_fire(self);
}
G_SAVED_FUNCTION(button_on_touch);

void button_on_use(edict_t* self, edict_t* other, edict_t* activator)
{
    if (!ButtonAccepts(self, other, activator))
        return;
    self->activator = activator;
    button_fire(self);
}
G_SAVED_FUNCTION(button_on_use);

// Being shot counts as a press and skips ButtonAccepts, so no key is needed. Health is refilled
// for the next time, and damage stays off until button_return.
void button_on_die(edict_t* self, edict_t*, edict_t* attacker, int, float*, int, int)
{
    self->activator = attacker;
    self->health = self->health_max;
    self->damage_mode = 0;
    button_fire(self);
}
G_SAVED_FUNCTION(button_on_die);

// Pairs a map's sounds number with a start sound; a null start means a silent button.
struct button_sound_t {
    int sounds;
    const char* start;
};
static constexpr button_sound_t button_sound_table[] = {
    {1, nullptr},
    {3, "world/switches/valve.wav"},
    {4, "world/switches/wheel.wav"},
    {5, "world/switches/console switch.wav"},
    {6, "world/switches/pushbutton.wav"},
    {7, "world/switches/thunk switch.wav"},
    {8, "world/switches/wall.wav"},
};

void func_button(edict_t* ent)
{
    G_MoveDirFromAngles(ent->state.angles, ent->move_dir);
    ent->movetype = ENTMOVE_STOPPER;
    ent->solid = ENTSOLID_BRUSH;
    mover_set_brush_model(ent);
    // Kept for numbers the table lacks, such as 0 and 2. Number 1 is listed with null, which
    // becomes index 0, and mover_sound plays nothing for that.
    const char* sound = "world/switches/butn2.wav";
    for (const button_sound_t& row : button_sound_table)
        if (row.sounds == ent->sounds)
            sound = row.start;
    ent->mover.start_sound = sound ? gi.sound_index(sound) : 0;
    // A wait of 0 counts as unset and becomes 3 seconds. Accel and decel left at 0 take the value
    // of speed.
    mover_read_speeds(ent, 40, 3);
    if (st.lip == 0)
        st.lip = 4;

    Vec3_Copy(ent->state.origin, ent->position1);
    // The size along the push direction less the lip: a button 8 deep pushed along x with lip 4
    // travels 4 units.
    float travel = mover_travel(ent->move_dir, ent->size, static_cast<float>(st.lip));
    Vec3_MA(ent->position1, travel, ent->move_dir, ent->position2);
    ent->state.effects |= EF_FRAMES_01;
    ent->use = button_on_use;
    // Health makes the button shootable and rules out touch. Without health, a targetname leaves
    // it to be worked by use alone, and a button with neither reacts to touch.
    if (ent->health) {
        ent->health_max = ent->health;
        ent->die = button_on_die;
        ent->damage_mode = 1;
    } else if (!ent->targetname) {
        ent->touch = button_on_touch;
    }

    mover_info_t& m = ent->mover;
    m.distance = travel;
    m.state = MOVER_BOTTOM;
    Vec3_Copy(ent->position1, m.from_origin);
    Vec3_Copy(ent->position2, m.to_origin);
    Vec3_Copy(ent->state.angles, m.from_angles);
    Vec3_Copy(ent->state.angles, m.to_angles);
    gi.link_entity(ent);
    if (!(ent->spawnflags & BUTTON_NO_ACTIVATE_KEY))
        ent->activate_flags |= ACTIVATE_REQUIRED;
}
