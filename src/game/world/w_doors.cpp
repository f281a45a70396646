// Doors: sliding func_door and swinging func_door_rotating, their sound table, trigger box,
// use, open and close steps, shooting them open and the message on touch. Secret doors,
// sub-doors and func_water reuse door_open and door_close.
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/g_save.h"
#include "game/world/w_services.h"

namespace {

// Bits 2, 64 and 128 mean different things to the two door classes. Swinging doors spend 64 and
// 128 on picking an axis, so they take bit 4, unnamed here, for the RF2_SHOT_PERMEABLE flag that
// func_door gets from 128.
enum : int {
    DOOR_START_OPEN = 1,
    DOOR_NO_ACTIVATE_KEY = 2,      // func_door; swinging doors: reverse
    DOOR_CAST_GROUP_ONLY = 8,      // only cast_group 1 opens it by touch
    DOOR_EFFECT_ALL_FRAMES = 16,
    DOOR_TOGGLE = 32,
    DOOR_EFFECT_FAST_FRAMES = 64,  // swinging doors: turn about the roll axis
    DOOR_RENDER_FLAG = 128,        // swinging doors: turn about the pitch axis
};
constexpr float TRIGGER_WIDEN = 60.0f;   // the door's trigger reaches this far around it in x and y

// A null name becomes sound index 0. closing_end is for doors that end their closing with another
// sound than their opening; where it is null, door_closed falls back to end.
struct door_sounds_t {
    int sounds;
    const char *start, *loop, *end, *closing_end;
};
// The first row must stay first: DoorSetSounds starts from it and keeps it when no number matches.
constexpr door_sounds_t door_sound_table[] = {
    {0, "world/doors/dr1_strt.wav", "world/doors/dr1_mid.wav", "world/doors/dr1_end.wav", nullptr},
    {3, "world/doors/dr2_strt.wav", "world/doors/dr2_mid.wav", nullptr, "world/doors/dr2_endb.wav"},
    {4, "world/doors/dr3_strt.wav", "world/doors/dr3_mid.wav", nullptr, "world/doors/dr3_endb.wav"},
    {5, "world/doors/dr4_strt.wav", "world/doors/dr4_mid.wav", "world/doors/dr4_end.wav", nullptr},
    {6, "world/doors/dr5_strt.wav", "world/doors/dr5_mid.wav", "world/doors/dr5_end.wav", nullptr},
    {7, "world/doors/dr6_strt.wav", "world/doors/dr6_mid.wav", "world/doors/dr6_end.wav", nullptr},
    {8, "world/doors/dr7_strt.wav", "world/doors/dr7_mid.wav", "world/doors/dr7_end.wav", nullptr},
    {9, "world/doors/drawer_w1.wav", nullptr, "world/doors/drawer_w2.wav", nullptr},
    {10, "world/doors/drawer_m1.wav", nullptr, "world/doors/drawer_m2.wav", nullptr},
};

int Sound(const char* name) { return name ? gi.sound_index(name) : 0; }


// Starting from the master and following teamchain reaches the whole team, whichever member was
// used or shot. A door without a master counts as a team of one.
edict_t* Master(edict_t* door) { return door->teammaster ? door->teammaster : door; }

// An unlisted number gets the first row, so sounds 2 plays the dr1 set. The spawn functions skip
// this call for sounds 1, which leaves the mover's sound fields as they were.
void DoorSetSounds(edict_t* ent)
{
    const door_sounds_t* row = &door_sound_table[0];
    for (const door_sounds_t& r : door_sound_table)
        if (r.sounds == ent->sounds)
            row = &r;
    ent->mover.start_sound = Sound(row->start);
    ent->mover.loop_sound = Sound(row->loop);
    ent->mover.end_sound = Sound(row->end);
    ent->mover.closing_end_sound = Sound(row->closing_end);
}

// Turns the door to a fraction of its opening swing and asks whether the user's box still fits.
bool SwingLeavesRoom(edict_t* door, const vec3_t spot, edict_t* user)
{
    // With to_angles of 90 degrees the door is tried at 1.8, 3.6, 5.4 and 7.2 degrees. It has to
    // be linked at each angle for the test to meet it there, and it is left at the last angle
    // tried, so the caller must put it back.
    static const vec3_t mins = {-12, -12, -4}, maxs = {12, 12, 4};
    for (float h : {0.02f, 0.04f, 0.06f, 0.08f}) {
        Vec3_Scale(door->mover.to_angles, h, door->state.angles);
        gi.link_entity(door);
        if (!AI_SpotIsClear(spot, mins, maxs, user, CONTENTS_SOLID))
            return false;
    }
    return true;
}

// A swinging door swings away from whoever opened it.
void ChooseSwingSide(edict_t* door)
{
    static const vec3_t zero = {0, 0, 0};
    // door_on_use stores the activator here just before it calls door_open. A door that is already
    // turning, has no known user or has a nonzero style keeps the side it has.
    edict_t* user = door->target_ent;
    if (!Vec3_Equal(door->angular_velocity, zero) || !user || door->style != 0)
        return;
    static const vec3_t mins = {-12, -12, -4}, maxs = {12, 12, 4};
    vec3_t centre;
    for (int i = 0; i < 3; i++)
        centre[i] = (door->world_box_min[i] + door->world_box_max[i]) * 0.5f;
    // Sweeping the user's box towards the middle of the door gives the spot where the user would
    // stand right up against it. The swing is tested against that spot, not against where the user
    // is now.
    trace_result_t tr = gi.trace(user->state.origin, mins, maxs, centre, user, CONTENTS_SOLID);
    // The negated angles stay in the mover, so the next opening tries this side first and flips
    // again only if that user is in the way.
    if (!SwingLeavesRoom(door, tr.endpos, user))
        Vec3_Scale(door->mover.to_angles, -1.0f, door->mover.to_angles);
    // The trial angles must be undone and the door linked again before mover_turn_to starts the
    // real swing.
    Vec3_Clear(door->state.angles);
    gi.link_entity(door);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Moves

void door_closed(edict_t* self)
{
    mover_end_sounds(self, self->mover.closing_end_sound ? self->mover.closing_end_sound : self->mover.end_sound);
    self->mover.state = MOVER_BOTTOM;
    // Portals shut only when the door has come to rest, while door_open opens them as the move
    // begins. They are therefore open for as long as there is a gap.
    mover_set_portals(self, 0);
}
G_SAVED_FUNCTION(door_closed);

void door_close(edict_t* self)
{
    mover_start_sounds(self);
    // A nonzero health_max marks a door that can be shot. door_on_die switched its damage off, so
    // closing restores both damage and full health for the next time.
    if (self->health_max) {
        self->damage_mode = 1;
        self->health = self->health_max;
    }
    self->mover.state = MOVER_DOWN;
    // The class name picks the kind of move, and a class not listed here gets the sounds and the
    // new state but no motion. mover_turn_to is given no angle, so it has only the entity's own
    // fields to work from.
    if (G_ClassIs(self, "func_door"))
        mover_move_to(self, self->mover.from_origin, door_closed);
    else if (G_ClassIs(self, "func_door_rotating") || G_ClassIs(self, "func_subdoor_base") ||
             G_ClassIs(self, "func_subdoor_handle2"))
        mover_turn_to(self, door_closed);
}
G_SAVED_FUNCTION(door_close);

void door_opened(edict_t* self)
{
    mover_end_sounds(self, self->mover.end_sound);
    self->mover.state = MOVER_TOP;
    // A toggle door waits for its next use, and a negative wait also leaves the door open.
    // Otherwise a door that arrives at time 20 with a wait of 3 starts to close at 23.
    if (self->spawnflags & DOOR_TOGGLE)
        return;
    if (self->mover.wait >= 0) {
        self->think = door_close;
        self->think_time = level.level_time + self->mover.wait;
    }
}
G_SAVED_FUNCTION(door_opened);

// Opening starts from rest or from a closing move. A door already on its way up ignores the call,
// so its sounds and targets are not set off twice.
void door_open(edict_t* self, edict_t* activator)
{
    if (self->mover.state == MOVER_UP)
        return;
    // Using an open door only puts off its closing: with a wait of 3, a door due to close at 23
    // and used at 22 now closes at 25.
    if (self->mover.state == MOVER_TOP) {
        if (self->mover.wait >= 0)
            self->think_time = level.level_time + self->mover.wait;
        return;
    }
    mover_start_sounds(self);
    self->mover.state = MOVER_UP;
    if (G_ClassIs(self, "func_door")) {
        mover_move_to(self, self->mover.to_origin, door_opened);
    } else if (G_ClassIs(self, "func_door_rotating")) {
        // This may negate to_angles, so it has to come before the turn starts.
        ChooseSwingSide(self);
        mover_turn_to(self, door_opened);
    } else if (G_ClassIs(self, "func_subdoor_base") || G_ClassIs(self, "func_subdoor_handle2")) {
        mover_turn_to(self, door_opened);
    }
    G_FireTargets(self, activator);
    mover_set_portals(self, 1);
}

// ---------------------------------------------------------------------------------------
// Use, touch and death

void door_on_use(edict_t* self, edict_t* other, edict_t* activator)
{
    // A use without an activator skips these checks. Where ACTIVATE_REQUIRED is set, a player must
    // have pressed the key, and the press is used up so that it works once. Missiles are turned
    // away in both branches, as are other non-players when the door has a key.
    if (activator) {
        bool player = G_IsPlayer(activator);
        bool missile = activator->movetype == ENTMOVE_MISSILE;
        if (self->activate_flags & ACTIVATE_REQUIRED) {
            if (player) {
                if (!(self->activate_flags & ACTIVATE_PRESSED))
                    return;
                self->activate_flags &= ~ACTIVATE_PRESSED;
            } else if (self->key != 0 || missile) {
                return;
            }
        } else if (missile || (!player && self->key != 0)) {
            return;
        }
    }
    // A sliding slave hands the use to its master, whose flags and state then decide for the team.
    // A swinging slave ignores it.
    if (self->flags & ENTFLAG_TEAM_SLAVE) {
        if (!G_ClassIs(self, "func_door") || !self->teammaster)
            return;
        self = self->teammaster;
    }
    edict_t* master = Master(self);
    if ((self->spawnflags & DOOR_TOGGLE) && (self->mover.state == MOVER_UP || self->mover.state == MOVER_TOP)) {
        for (edict_t* e = master; e; e = e->teamchain) {
            // Once the door has been worked, its touch message no longer applies, so both the text
            // and the callback go.
            e->message = nullptr;
            e->touch = nullptr;
            door_close(e);
        }
        return;
    }
    for (edict_t* e = master; e; e = e->teamchain) {
        // This must be set before door_open, because ChooseSwingSide reads it. The activator ends
        // up pointing at the last door of the chain, since each pass overwrites the one before.
        e->target_ent = activator;
        if (activator)
            activator->target_ent = e;
        e->message = nullptr;
        e->touch = nullptr;
        door_open(e, activator);
    }
    (void)other;
}
G_SAVED_FUNCTION(door_on_use);

void door_trigger_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    edict_t* door = self->owner;
    if (!door || other->health <= 0)
        return;
    if ((door->spawnflags & DOOR_CAST_GROUP_ONLY) && G_IsCharacter(other) && other->cast_group != 1)
        return;
    if (level.level_time < self->touch_time)
        return;
    // The touch callback can run every frame, so attempts are held to one a second, and a refused
    // one counts too. After a touch at 10.0 the next is heard at 11.0.
    self->touch_time = level.level_time + 1.0f;
    door_on_use(door, other, other);
}
G_SAVED_FUNCTION(door_trigger_on_touch);

void door_on_die(edict_t* self, edict_t* inflictor, edict_t* attacker, int, float*, int, int)
{
    (void)inflictor;
    // The whole team gets its health back and stops taking damage, whichever member was shot.
    // door_close makes them shootable again.
    edict_t* master = Master(self);
    for (edict_t* e = master; e; e = e->teamchain) {
        e->health = e->health_max;
        e->damage_mode = 0;
    }
    door_on_use(master, attacker, attacker);
}
G_SAVED_FUNCTION(door_on_die);

void door_message_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!G_IsPlayer(other) && !G_IsCharacter(other))
        return;
    if (level.level_time < self->touch_time)
        return;
    self->touch_time = level.level_time + 5.0f;
    if (self->message)
        gi.print_centered(other, "%s", self->message);
}
G_SAVED_FUNCTION(door_message_on_touch);

void door_spawn_trigger(edict_t* self)
{
    // Only the master goes on, so a team shares one trigger instead of having one for each door.
    if (self->flags & ENTFLAG_TEAM_SLAVE)
        return;
    mover_spawn_team_trigger(self, TRIGGER_WIDEN, door_trigger_on_touch);
    if (self->spawnflags & DOOR_START_OPEN)
        mover_set_portals(self, 1);
    door_team_sync_speeds(self);
}
G_SAVED_FUNCTION(door_spawn_trigger);

// ---------------------------------------------------------------------------------------
// Spawning

static void DoorDefaults(edict_t* ent)
{
    mover_read_speeds(ent, 100, 3);
    if (ent->dmg == 0)
        ent->dmg = 2;
}

// MOVER_BOTTOM means resting at position1, so it also suits a door that starts open, whose two
// positions have been swapped.
static void DoorMoverRecord(edict_t* ent, float distance)
{
    ent->mover.distance = distance;
    ent->mover.state = MOVER_BOTTOM;
}

void func_door(edict_t* ent)
{
    if (ent->sounds != 1)
        DoorSetSounds(ent);
    G_MoveDirFromAngles(ent->state.angles, ent->move_dir);
    ent->movetype = ENTMOVE_PUSHER;
    ent->solid = ENTSOLID_BRUSH;
    // The model comes before the travel is worked out, because mover_travel needs ent->size.
    mover_set_brush_model(ent);
    ent->blocked = door_on_blocked;
    ent->use = door_on_use;
    DoorDefaults(ent);
    if (st.lip == 0)
        st.lip = 8;

    Vec3_Copy(ent->state.origin, ent->position1);
    float distance = mover_travel(ent->move_dir, ent->size, static_cast<float>(st.lip));
    Vec3_MA(ent->position1, distance, ent->move_dir, ent->position2);
    // The swap uses state.origin as its spare. With position1 at 0 and position2 at 56, the door
    // is placed at 56, position2 becomes 0 and position1 becomes 56, so using it moves it to where
    // the map drew it.
    if (ent->spawnflags & DOOR_START_OPEN) {
        Vec3_Copy(ent->position2, ent->state.origin);
        Vec3_Copy(ent->position1, ent->position2);
        Vec3_Copy(ent->state.origin, ent->position1);
    }

    DoorMoverRecord(ent, distance);
    if (ent->health) {
        ent->health_max = ent->health;
        ent->damage_mode = 1;
        ent->die = door_on_die;
    } else if (ent->targetname && ent->message) {
        gi.sound_index("misc/talk.wav");
        ent->touch = door_message_on_touch;
    }
    // These copies must follow the swap, or a door that starts open would move the wrong way. Both
    // angles are equal because a sliding door does not turn.
    Vec3_Copy(ent->position1, ent->mover.from_origin);
    Vec3_Copy(ent->position2, ent->mover.to_origin);
    Vec3_Copy(ent->state.angles, ent->mover.from_angles);
    Vec3_Copy(ent->state.angles, ent->mover.to_angles);

    if (ent->spawnflags & DOOR_EFFECT_ALL_FRAMES)
        ent->state.effects |= EF_ANIM_ALL;
    if (ent->spawnflags & DOOR_EFFECT_FAST_FRAMES)
        ent->state.effects |= EF_ANIM_FAST;
    if (ent->spawnflags & DOOR_RENDER_FLAG)
        ent->state.render_flags2 |= RF2_SHOT_PERMEABLE;
    if (!ent->team)
        ent->teammaster = ent;
    gi.link_entity(ent);

    // The rest of the setup waits a frame because door_spawn_trigger reads the team slave flag,
    // which is not set here. Doors with health or a targetname get no touch trigger, as they are
    // meant to be shot or targeted.
    ent->think_time = level.level_time + FRAMETIME;
    ent->think = (ent->health || ent->targetname) ? door_team_sync_speeds : door_spawn_trigger;
    if (!(ent->spawnflags & DOOR_NO_ACTIVATE_KEY))
        ent->activate_flags |= ACTIVATE_REQUIRED;
}

void func_door_rotating(edict_t* ent)
{
    Vec3_Clear(ent->state.angles);
    Vec3_Clear(ent->move_dir);
    // move_dir serves as a turning axis here: index 0 is pitch, 1 yaw and 2 roll. Roll wins if
    // both flags are set.
    if (ent->spawnflags & DOOR_EFFECT_FAST_FRAMES)
        ent->move_dir[2] = 1;
    else if (ent->spawnflags & DOOR_RENDER_FLAG)
        ent->move_dir[0] = 1;
    else
        ent->move_dir[1] = 1;
    if (ent->spawnflags & DOOR_NO_ACTIVATE_KEY)
        Vec3_Scale(ent->move_dir, -1.0f, ent->move_dir);
    if (st.distance == 0) {
        gi.game_log("%s at %s with no distance set\n", ent->classname, G_VecToText(ent->state.origin));
        st.distance = 90;
    }
    float distance = static_cast<float>(st.distance);
    Vec3_Copy(ent->state.angles, ent->position1);
    Vec3_MA(ent->position1, distance, ent->move_dir, ent->position2);

    ent->movetype = ENTMOVE_PUSHER;
    ent->solid = ENTSOLID_BRUSH;
    mover_set_brush_model(ent);
    ent->blocked = door_on_blocked;
    ent->use = door_on_use;
    DoorDefaults(ent);
    if (ent->sounds != 1)
        DoorSetSounds(ent);

    // The same swap as in func_door, done on angles. A 90 degree yaw door starts at 90 with
    // position2 at 0, and move_dir is negated so that it still points from position1 to position2.
    if (ent->spawnflags & DOOR_START_OPEN) {
        Vec3_Copy(ent->position2, ent->state.angles);
        Vec3_Copy(ent->position1, ent->position2);
        Vec3_Copy(ent->state.angles, ent->position1);
        Vec3_Scale(ent->move_dir, -1.0f, ent->move_dir);
    }
    if (ent->health) {
        ent->health_max = ent->health;
        ent->damage_mode = 1;
        ent->die = door_on_die;
    }
    if (ent->targetname && ent->message) {
        gi.sound_index("misc/talk.wav");
        ent->touch = door_message_on_touch;
    }
    DoorMoverRecord(ent, distance);
    Vec3_Copy(ent->state.origin, ent->mover.from_origin);
    Vec3_Copy(ent->state.origin, ent->mover.to_origin);
    Vec3_Copy(ent->position1, ent->mover.from_angles);
    Vec3_Copy(ent->position2, ent->mover.to_angles);

    if (ent->spawnflags & DOOR_EFFECT_ALL_FRAMES)
        ent->state.effects |= EF_ANIM_ALL;
    if (ent->spawnflags & 4)
        ent->state.render_flags2 |= RF2_SHOT_PERMEABLE;
    if (!ent->team)
        ent->teammaster = ent;
    gi.link_entity(ent);

    ent->think_time = level.level_time + FRAMETIME;
    // A key of -1 gives even a named door its touch trigger. Unlike func_door, health plays no
    // part in this choice.
    ent->think = (ent->key == -1 || !ent->targetname) ? door_spawn_trigger : door_team_sync_speeds;
    ent->activate_flags |= ACTIVATE_REQUIRED;
}
