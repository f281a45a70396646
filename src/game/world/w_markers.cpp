// Brush, marker and clock entities: area portals, walls and objects that appear, toggle or fall,
// clocks and the segment displays they drive, the invisible markers and path corners, the
// teleporter pad with its destination, and the alarm bell.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "game/ai/ai_services.h"
#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/world/w_services.h"
#include "game/world/w_triggers.h"

namespace {

constexpr int EVENT_TELEPORT = 22;
constexpr int EF_TELEPORTER = 0x20000;
// Room for the longest usual text, hh:mm:ss, which takes eight characters and a terminator.
constexpr int CLOCK_TEXT_SIZE = 16;
constexpr int SEGMENT_BLANK = 12;
constexpr int MOVE_TIMER_TELEPORT = 20;

// Alarm states, kept in the mover state word.
enum : int { ALARM_RINGING = 1, ALARM_SILENT = 2 };

const vec3_t corner_mins = {-8, -8, -8};
const vec3_t corner_maxs = {8, 8, 8};

}  // namespace

// ---------------------------------------------------------------------------------------
// Area portals, walls and objects

void func_areaportal_on_use(edict_t* self, edict_t*, edict_t*)
{
    // The count flips between 0 and 1 and is passed on as the portal's state. It starts at 0, so
    // the first use opens the portal.
    self->count ^= 1;
    gi.set_portal_open(self->style, self->count);
}

void func_areaportal(edict_t* ent)
{
    ent->use = func_areaportal_on_use;
    ent->count = 0;
}

// Solidity serves as the state: a wall that is not solid appears, a solid one vanishes. Without
// spawn flag 2 the callback removes itself, so the wall changes only once.
void func_wall_on_use(edict_t* self, edict_t*, edict_t*)
{
    if (self->solid == ENTSOLID_NONE) {
        self->solid = ENTSOLID_BRUSH;
        self->server_flags &= ~SVFLAG_NOT_SENT;
        // Comes after the wall turns solid, so that nothing is left alive inside the brush.
        G_KillOccupants(self);
    } else {
        self->solid = ENTSOLID_NONE;
        self->server_flags |= SVFLAG_NOT_SENT;
    }
    gi.link_entity(self);
    if (!(self->spawnflags & 2))
        self->use = nullptr;
}

void func_wall(edict_t* ent)
{
    ent->movetype = ENTMOVE_PUSHER;
    if (ent->model)
        gi.set_model(ent, ent->model);
    if (ent->spawnflags & 8)
        ent->state.effects |= EF_ANIM_ALL;
    if (ent->spawnflags & 16)
        ent->state.effects |= EF_ANIM_FAST;
    if (ent->spawnflags & 32)
        ent->state.render_flags2 |= RF2_SHOT_PERMEABLE;
    // With none of the three lowest bits set the wall is plain scenery: solid, visible and without
    // a use callback.
    if (!(ent->spawnflags & 7)) {
        ent->solid = ENTSOLID_BRUSH;
        gi.link_entity(ent);
        return;
    }
    ent->spawnflags |= 1;
    // Starting on makes sense only for a wall that toggles, so the toggle bit is added. Flags of 4
    // end up as 7 once bit 1 has been set above.
    if ((ent->spawnflags & 4) && !(ent->spawnflags & 2)) {
        gi.game_log("func_wall START_ON without TOGGLE\n");
        ent->spawnflags |= 2;
    }
    ent->use = func_wall_on_use;
    if (ent->spawnflags & 4) {
        ent->solid = ENTSOLID_BRUSH;
    } else {
        ent->solid = ENTSOLID_NONE;
        ent->server_flags |= SVFLAG_NOT_SENT;
    }
    gi.link_entity(ent);
}

void func_object_on_touch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t*)
{
    // Hurts only on contact with a flat, upward-facing plane, and only what can take damage.
    // Touches against slopes and walls do nothing.
    if (!plane || plane->normal[2] < 1.0f || !other->damage_mode)
        return;
    const vec3_t zero = {0, 0, 0};
    G_ApplyDamage(other, self, self, zero, self->state.origin, zero, self->dmg, 1, 0, KILL_CRUSH);
}

// Reached both as a think, when the object falls by itself, and directly from func_object_on_use.
// Touch is set only now, so the object cannot crush anything before it falls.
void func_object_release(edict_t* self)
{
    self->movetype = ENTMOVE_FALL;
    self->touch = func_object_on_touch;
}

void func_object_on_use(edict_t* self, edict_t*, edict_t*)
{
    self->solid = ENTSOLID_BRUSH;
    self->server_flags &= ~SVFLAG_NOT_SENT;
    self->use = nullptr;
    G_KillOccupants(self);
    func_object_release(self);
}

void func_object(edict_t* ent)
{
    if (ent->model)
        gi.set_model(ent, ent->model);
    // Each side is drawn in by one unit, so a 64 unit box becomes 62 and does not catch on brushes
    // it was built flush against.
    for (int i = 0; i < 3; i++) {
        ent->mins[i] += 1;
        ent->maxs[i] -= 1;
    }
    if (!ent->dmg)
        ent->dmg = 100;
    ent->movetype = ENTMOVE_PUSHER;
    // With no flags the object is visible and drops after two frames. Any flag at all makes it
    // start hidden and wait to be used.
    if (ent->spawnflags == 0) {
        ent->solid = ENTSOLID_BRUSH;
        ent->think = func_object_release;
        ent->think_time = level.level_time + 2 * FRAMETIME;
    } else {
        ent->solid = ENTSOLID_NONE;
        ent->server_flags |= SVFLAG_NOT_SENT;
        ent->use = func_object_on_use;
        if (ent->spawnflags & 2)
            ent->state.effects |= EF_ANIM_ALL;
    }
    if (ent->spawnflags & 4)
        ent->state.effects |= EF_ANIM_FAST;
    ent->move_mask = MASK_SOLID | CONTENTS_MONSTERCLIP | CONTENTS_MONSTER;
    gi.link_entity(ent);
}

// ---------------------------------------------------------------------------------------
// Clocks and displays

namespace {

// Up and down select a counter; with neither bit the clock shows the local time of day.
enum : int { CLOCK_UP = 1, CLOCK_DOWN = 2, CLOCK_START_OFF = 4, CLOCK_MULTI_USE = 8 };

// Health holds the seconds now shown and wait the value to stop at. The cleared activator marks
// the clock as idle, which is what func_clock_on_use tests.
void ClockReset(edict_t* self)
{
    self->activator = nullptr;
    if (self->spawnflags & CLOCK_UP) {
        self->health = 0;
        self->wait = static_cast<float>(self->count);
    } else if (self->spawnflags & CLOCK_DOWN) {
        self->health = self->count;
        self->wait = 0;
    }
}

// A blank at a digit position after a colon becomes 0.
void ZeroPad(char* text, int at)
{
    if (at < CLOCK_TEXT_SIZE && text[at] == ' ')
        text[at] = '0';
}

// For 3725 seconds, style 0 gives 3725, style 1 gives 62:05 and the others give 1:02:05 with a
// leading blank. Only fields after a colon are padded with zeros.
void ClockFormat(edict_t* self)
{
    char* text = self->message;
    int h = self->health;
    switch (self->style) {
    case 0:
        std::snprintf(text, CLOCK_TEXT_SIZE, "%2i", h);
        break;
    case 1:
        std::snprintf(text, CLOCK_TEXT_SIZE, "%2i:%2i", h / 60, h % 60);
        ZeroPad(text, 3);
        break;
    default:
        std::snprintf(text, CLOCK_TEXT_SIZE, "%2i:%2i:%2i", h / 3600, (h % 3600) / 60, h % 60);
        ZeroPad(text, 3);
        ZeroPad(text, 6);
        break;
    }
}

void WallClockFormat(edict_t* self)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::snprintf(self->message, CLOCK_TEXT_SIZE, "%2i:%2i:%2i", local.tm_hour, local.tm_min, local.tm_sec);
    ZeroPad(self->message, 3);
    ZeroPad(self->message, 6);
}

}  // namespace

void func_clock_on_use(edict_t* self, edict_t* other, edict_t* activator);

void func_clock_think(edict_t* self)
{
    // The display is looked up on the first tick and then kept in enemy. If there is none, the
    // think returns without a new time and the clock stands still.
    if (!self->enemy) {
        self->enemy = G_FindByField(nullptr, offsetof(edict_t, targetname), self->target);
        if (!self->enemy)
            return;
    }
    if (self->spawnflags & CLOCK_UP) {
        // The text is made before the count moves, so the starting value is shown. Counting down
        // from 3 shows 3, 2, 1 and 0, then health reaches -1 and the clock is done.
        ClockFormat(self);
        self->health++;
    } else if (self->spawnflags & CLOCK_DOWN) {
        ClockFormat(self);
        self->health--;
    } else {
        WallClockFormat(self);
    }
    // The display is handed the clock's own buffer, not a copy, so it has to be used again after
    // each change to show the new digits.
    self->enemy->message = self->message;
    if (self->enemy->use)
        self->enemy->use(self->enemy, self, self);

    // Neither test can hold for a time-of-day clock, so that kind keeps ticking.
    bool done = ((self->spawnflags & CLOCK_UP) && self->health > self->wait) ||
                ((self->spawnflags & CLOCK_DOWN) && self->health < self->wait);
    if (done) {
        // G_FireTargets works from the entity's target, so pathtarget is put in its place for the
        // call. The message is taken out meanwhile so the clock text does not go along, and both
        // are restored afterwards.
        if (self->pathtarget) {
            char* saved_target = self->target;
            char* saved_message = self->message;
            self->target = self->pathtarget;
            self->message = nullptr;
            G_FireTargets(self, self->activator);
            // One of the fired targets may have released this clock, in which case its fields must
            // not be written.
            if (!self->in_use)
                return;
            self->target = saved_target;
            self->message = saved_message;
        }
        // Returning without setting think_time is what stops the clock. A multi-use one is reset
        // first, and if it starts off it then waits for its next use.
        if (!(self->spawnflags & CLOCK_MULTI_USE))
            return;
        ClockReset(self);
        if (self->spawnflags & CLOCK_START_OFF)
            return;
    }
    self->think_time = level.level_time + 1.0f;
}

void func_clock_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    if (!(self->spawnflags & CLOCK_MULTI_USE))
        self->use = nullptr;
    // A set activator means the clock is already running, so a further use does not restart it or
    // add a second tick.
    if (self->activator)
        return;
    self->activator = activator;
    self->think(self);
}

void func_clock(edict_t* ent)
{
    if (!ent->target) {
        gi.game_log("%s with no target at %s\n", ent->classname, G_VecToText(ent->state.origin));
        ED_Release(ent);
        return;
    }
    // A countdown needs a value to start from, so it is refused without one. Counting up falls
    // back to 3600 seconds, an hour.
    if ((ent->spawnflags & CLOCK_DOWN) && !ent->count) {
        gi.game_log("%s with no count at %s\n", ent->classname, G_VecToText(ent->state.origin));
        ED_Release(ent);
        return;
    }
    if ((ent->spawnflags & CLOCK_UP) && !ent->count)
        ent->count = 60 * 60;
    ClockReset(ent);
    // Allocated once for the level and rewritten on each tick, so the pointer passed to the
    // display stays good.
    ent->message = static_cast<char*>(gi.zone_alloc(CLOCK_TEXT_SIZE, TAG_LEVEL));
    ent->think = func_clock_think;
    if (ent->spawnflags & CLOCK_START_OFF)
        ent->use = func_clock_on_use;
    else
        ent->think_time = level.level_time + 1.0f;
}

void target_string_on_use(edict_t* self, edict_t*, edict_t*)
{
    const char* text = self->message ? self->message : "";
    size_t len = std::strlen(text);
    edict_t* master = self->teammaster ? self->teammaster : self;
    // Each team member shows one character, chosen by its count from 1. For 12:05, count 1 gets
    // frame 1, count 3 gets the colon in frame 11, and count 6 lies past the end and goes blank.
    for (edict_t* e = master; e; e = e->teamchain) {
        // A count of 0 marks a member that is not a digit, and its frame is left alone.
        if (!e->count)
            continue;
        size_t at = static_cast<size_t>(e->count - 1);
        if (e->count < 0 || at >= len) {
            e->state.frame = SEGMENT_BLANK;
            continue;
        }
        char c = text[at];
        if (c >= '0' && c <= '9')
            e->state.frame = c - '0';
        else if (c == '-')
            e->state.frame = 10;
        else if (c == ':')
            e->state.frame = 11;
        else
            e->state.frame = SEGMENT_BLANK;
    }
}

void target_string(edict_t* ent)
{
    if (!ent->message)
        ent->message = const_cast<char*>("");
    ent->use = target_string_on_use;
}

void target_character(edict_t* ent)
{
    ent->movetype = ENTMOVE_PUSHER;
    if (ent->model)
        gi.set_model(ent, ent->model);
    ent->solid = ENTSOLID_BRUSH;
    ent->state.frame = SEGMENT_BLANK;
    gi.link_entity(ent);
}

// ---------------------------------------------------------------------------------------
// Markers and path corners

void info_null(edict_t* ent)
{
    // Kept only if something can refer to it by name; otherwise it frees its slot at once.
    if (!ent->targetname)
        ED_Release(ent);
}

void info_notnull(edict_t* ent)
{
    // The entity is never linked here, so its world box is filled by hand with the single point.
    Vec3_Copy(ent->state.origin, ent->world_box_min);
    Vec3_Copy(ent->state.origin, ent->world_box_max);
}

namespace {

// Fires the corner's pathtarget with the toucher as activator.
void FirePathTarget(edict_t* corner, edict_t* activator)
{
    if (!corner->pathtarget)
        return;
    // The corner's target names the next corner, so it must be put back after the call or the path
    // would break here.
    char* saved = corner->target;
    corner->target = corner->pathtarget;
    G_FireTargets(corner, activator);
    corner->target = saved;
}

// The corner after this one; a teleport corner moves the toucher there and passes it on.
edict_t* NextCorner(edict_t* corner, edict_t* toucher)
{
    edict_t* next = corner->target ? G_PickTarget(corner->target) : nullptr;
    if (next && (next->spawnflags & 1)) {
        Vec3_Copy(next->state.origin, toucher->state.origin);
        // Lines up the bottoms of the two boxes. With mins of -8 on the corner and -24 on the
        // toucher, the toucher's origin ends up 16 units higher than the corner's.
        toucher->state.origin[2] += next->mins[2] - toucher->mins[2];
        gi.link_entity(toucher);
        // Follows a single teleport only: if the corner found here is a teleport corner too, it is
        // returned as an ordinary goal.
        next = next->target ? G_PickTarget(next->target) : nullptr;
    }
    return next;
}

// Sets only the wanted yaw; the entity's angles are not changed here.
void TurnToward(edict_t* ent, const edict_t* goal)
{
    vec3_t d;
    Vec3_Subtract(goal->state.origin, ent->state.origin, d);
    ent->ideal_yaw = static_cast<float>(G_YawOfVector(d));
}

}  // namespace

void path_corner_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    // Others may brush against the corner, so only an entity that is heading for it counts, and
    // one with an enemy is left to its fight.
    if (other->movetarget != self || other->enemy)
        return;
    FirePathTarget(self, other);
    edict_t* next = NextCorner(self, other);
    other->goalentity = other->movetarget = next;
    // A wait on the corner takes precedence over both other cases. At the end of the path the
    // pause is so long that it amounts to standing for good.
    if (self->wait != 0)
        other->pause_time = level.level_time + self->wait;
    else if (!next)
        other->pause_time = level.level_time + 100000000.0f;
    else
        TurnToward(other, next);
}

void path_corner(edict_t* ent)
{
    if (!ent->targetname) {
        gi.game_log("path_corner with no targetname at %s\n", G_VecToText(ent->state.origin));
        ED_Release(ent);
        return;
    }
    ent->server_flags |= SVFLAG_NOT_SENT;
    ent->solid = ENTSOLID_TRIGGER;
    ent->touch = path_corner_on_touch;
    Vec3_Copy(corner_mins, ent->mins);
    Vec3_Copy(corner_maxs, ent->maxs);
    gi.link_entity(ent);
}

void cast_corner_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    // Decided before NextCorner runs, as it picks which of the two goals moves on. A character
    // below zero health no longer follows the path.
    bool as_goal = other->goal_ent == self;
    if ((!as_goal && other->combat_goalent != self) || other->health < 0)
        return;
    FirePathTarget(self, other);
    if (self->name)
        gi.entity_sound(other, CHAN_VOICE, gi.sound_index(self->name), 1, 1, 0);
    other->next_combattarget = self->combattarget;
    edict_t* next = NextCorner(self, other);
    if (as_goal)
        other->goal_ent = next;
    else
        other->combat_goalent = next;
    // With no wait, a character with no goals left stands. Otherwise it turns to the combat goal,
    // unless that is missing or is this same corner, in which case the normal goal is used.
    if (self->wait == 0) {
        if (!other->goal_ent && !other->combat_goalent) {
            other->target = nullptr;
            other->currentmove = other->move_stand;
        } else if (!other->combat_goalent || other->combat_goalent == self) {
            if (other->goal_ent) {
                other->target = other->goal_ent->target;
                TurnToward(other, other->goal_ent);
            }
        } else {
            TurnToward(other, other->combat_goalent);
            other->combat_goalent->aiflags |= 8;
        }
    } else {
        // The goals have already advanced, so the character stands until idle_until with its next
        // corner in place.
        other->currentmove = other->move_stand;
        other->idle_until = level.level_time + self->wait;
    }
    // The script runs last, so it sees the new goals and can override what was set here.
    if (self->scriptname)
        EP_Script(other, self->scriptname);
}

void path_corner_cast(edict_t* ent)
{
    if (!ent->targetname) {
        gi.game_log("path_corner_cast with no targetname at %s\n", G_VecToText(ent->state.origin));
        ED_Release(ent);
        return;
    }
    // Takes the common class name, so code that looks for a path_corner by class finds these as
    // well.
    ent->classname = const_cast<char*>("path_corner");
    ent->server_flags |= SVFLAG_NOT_SENT;
    Vec3_Set(ent->mins, -16, -16, -24);
    Vec3_Set(ent->maxs, 16, 16, 48);
    ent->solid = ENTSOLID_TRIGGER;
    ent->touch = cast_corner_touch;
    // Needs the box set above to find the floor. The corner is then raised 4 units to stay clear
    // of it.
    AI_DropToFloor(ent);
    ent->state.origin[2] += 4;
    gi.link_entity(ent);
}

// ---------------------------------------------------------------------------------------
// Teleporter

void teleporter_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!G_IsPlayer(other))
        return;
    edict_t* dest = G_FindByField(nullptr, offsetof(edict_t, targetname), self->target);
    if (!dest) {
        gi.game_log("Couldn't find destination\n");
        return;
    }
    game_client_t* cl = other->client_record;
    // Unlinked before the move, so the world does not keep the player listed at the old place
    // while the origin changes.
    gi.unlink_entity(other);
    Vec3_Copy(dest->state.origin, other->state.origin);
    // The old origin moves as well, so the jump is not taken for a path between the two places.
    Vec3_Copy(dest->state.origin, other->state.old_origin);
    other->state.origin[2] += 10;
    Player_SetFullOrigin(cl, other->state.origin);
    Vec3_Clear(other->velocity);
    // The client record keeps velocities of its own. Were they left alone, the movement code would
    // carry the old speed to the destination.
    for (int i = 0; i < 3; i++) {
        cl->full_velocity[i] = 0;
        cl->ps.move.velocity[i] = 0;
    }
    cl->controls_frozen = 0;
    // The timer and the flag belong together: the flag says what kind of hold the timer is
    // counting down.
    cl->ps.move.timer = MOVE_TIMER_TELEPORT;
    cl->ps.move.flags |= MOVEFLAG_TIME_TELEPORT;
    if (self->owner)
        self->owner->state.event = EVENT_TELEPORT;
    other->state.event = EVENT_TELEPORT;
    // Sets the offset that turns the player's current command angles into the destination's, with
    // 65536 units to a circle. A difference of 90 degrees gives 16384; 270 gives 49152, which
    // wraps to -16384, the same heading.
    for (int i = 0; i < 3; i++)
        cl->ps.move.delta_angles[i] =
            static_cast<short>(static_cast<int>((dest->state.angles[i] - cl->resp.cmd_angles[i]) * 65536.0f / 360.0f));
    Vec3_Clear(other->state.angles);
    Vec3_Clear(cl->ps.viewangles);
    Vec3_Clear(cl->view_angles);
    // Runs with the new origin already set, so it clears the destination rather than the place
    // just left.
    G_KillOccupants(other);
    gi.link_entity(other);
}

namespace {

// Shared by pad and destination, which differ in skin. The box is a slab 8 units high, from -24 to
// -16, low enough to stand on.
void TeleporterLook(edict_t* ent, int skin)
{
    gi.set_model(ent, "models/objects/dmspot/tris.md2");
    ent->state.skin = static_cast<unsigned>(skin);
    if (!deathmatch->value || G_ModernEntities())
        ent->state.render_flags2 |= RF2_SHADOW;
    ent->solid = ENTSOLID_BOX;
    Vec3_Set(ent->mins, -32, -32, -24);
    Vec3_Set(ent->maxs, 32, 32, -16);
}

}  // namespace

void misc_teleporter(edict_t* ent)
{
    if (!ent->target) {
        gi.game_log("teleporter without a target.\n");
        ED_Release(ent);
        return;
    }
    TeleporterLook(ent, 1);
    ent->state.effects = EF_TELEPORTER;
    ent->state.sound = gi.sound_index("world/amb10.wav");
    gi.link_entity(ent);

    // The pad itself is solid, so a separate trigger above it detects the player. Its box begins
    // at height 8, while the top of the pad is at -16.
    edict_t* trig = ED_Alloc();
    trig->classname = const_cast<char*>("teleporter_trigger");
    Vec3_Copy(ent->state.origin, trig->state.origin);
    Vec3_Set(trig->mins, -8, -8, 8);
    Vec3_Set(trig->maxs, 8, 8, 24);
    trig->solid = ENTSOLID_TRIGGER;
    // The owner lets the touch function play the event on the pad. The target is copied because
    // the destination is looked up from the trigger.
    trig->owner = ent;
    trig->target = ent->target;
    trig->touch = teleporter_on_touch;
    trig->server_flags |= SVFLAG_NOT_SENT;
    gi.link_entity(trig);
}

void misc_teleporter_dest(edict_t* ent)
{
    TeleporterLook(ent, 0);
    gi.link_entity(ent);
}

// ---------------------------------------------------------------------------------------
// Alarm bell

void misc_alarm_think(edict_t* self)
{
    // Wait is the ringing time left. The default of 60 drops by 4.8 a time, so the sound plays 13
    // times, the last with 2.4 left, and the next think stops.
    if (self->wait < 0)
        return;
    gi.entity_sound(self, CHAN_VOICE, gi.sound_index("world/alarm.wav"), 1, 1, 0);
    self->think_time = level.level_time + 4.8f;
    self->wait -= 4.8f;
}

// Switches between ringing and silent. The first sound comes three seconds after use, and the
// activator is handed to the script call when ringing starts.
void misc_alarm_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    self->think = misc_alarm_think;
    self->think_time = level.level_time + 3.0f;
    self->delay = self->speed;
    if (self->sounds == ALARM_SILENT) {
        self->sounds = ALARM_RINGING;
        self->wait = static_cast<float>(self->count);
        EP_Script(activator, "alarm");
    } else {
        self->sounds = ALARM_SILENT;
        // A negative wait makes the next misc_alarm_think return before it plays or reschedules
        // anything.
        self->wait = -1;
    }
}

void misc_alarm(edict_t* ent)
{
    ent->use = misc_alarm_on_use;
    if (!ent->count)
        ent->count = 60;
    if (ent->speed <= 0) {
        ent->speed = 3;
        ent->delay = 3;
    }
    ent->sounds = ALARM_SILENT;
    // The class name is replaced, so code that checks it treats the alarm as a button. The name
    // field still tells it apart.
    ent->classname = const_cast<char*>("func_button");
    ent->name = const_cast<char*>("misc_alarm");
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(func_areaportal_on_use);
G_SAVED_FUNCTION(func_wall_on_use);
G_SAVED_FUNCTION(func_object_on_touch);
G_SAVED_FUNCTION(func_object_release);
G_SAVED_FUNCTION(func_object_on_use);
G_SAVED_FUNCTION(func_clock_think);
G_SAVED_FUNCTION(func_clock_on_use);
G_SAVED_FUNCTION(target_string_on_use);
G_SAVED_FUNCTION(path_corner_on_touch);
G_SAVED_FUNCTION(cast_corner_touch);
G_SAVED_FUNCTION(teleporter_on_touch);
G_SAVED_FUNCTION(misc_alarm_think);
G_SAVED_FUNCTION(misc_alarm_on_use);
