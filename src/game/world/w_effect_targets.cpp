// Targets that keep running once used: damaging laser beams (steady and striking at intervals),
// light-style ramps, burning fires and the flamethrower nozzle with its flames.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/combat/c_services.h"
#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/world/w_triggers.h"

namespace {

constexpr int LASER_ON = 1;
constexpr int LASER_FAT = 64;
// This is the top bit of spawnflags, used as a running note between passes. LaserStep clears it
// once the sparks are sent, so a steady beam does not send them every frame.
constexpr int LASER_SPARK = static_cast<int>(0x80000000u);   // the next hit sends sparks
constexpr unsigned RF_LASER_LOOK = RF_BEAM | 0x20;
constexpr int LASER_REACH = 2048;
constexpr int LASER_MASK = CONTENTS_SOLID | CONTENTS_MONSTER | CONTENTS_DEADMONSTER;
constexpr int LASER_IMMUNE = 4;            // entity flag: beams pass without harm
constexpr int DMGF_LASER = 4;
constexpr int LASER_MAX_PIERCE = 64;       // bodies one beam passes through

constexpr int RAMP_TOGGLE = 1;
constexpr int RAMP_CUSTOM = 2;
constexpr int RAMP_LOOP = 4;
// This shares spawnflags with the map's own settings, so target_lightramp clears it at spawn.
constexpr int RAMP_RUNNING = 0x80;         // looping is on

struct laser_colour_t {
    int flag;
    unsigned skin;
};
// The order matters: LaserLook takes the first row whose flag is set, and skin stays 0 if none is.
// The low byte of skin is also sent with the sparks.
const laser_colour_t laser_colours[] = {
    {2, 0xf2f2f0f0}, {4, 0xd0d1d2d3}, {8, 0xf3f3f1f1}, {16, 0xdcdddedf}, {32, 0xe0e1e2e3},
};

const vec3_t no_normal = {0, 0, 0};

const char* const flame_sounds[] = {"weapons/flame_thrower/flame2.wav", "weapons/flame_thrower/flame3.wav",
                                    "weapons/flame_thrower/flame1.wav"};

void LaserLook(edict_t* self)
{
    self->state.render_flags |= RF_LASER_LOOK;
    self->movetype = ENTMOVE_STATIC;
    self->solid = ENTSOLID_NONE;
    self->state.model_index = 1;
    self->state.frame = (self->spawnflags & LASER_FAT) ? 16 : 4;
    self->state.skin = 0;
    for (const laser_colour_t& c : laser_colours) {
        if (self->spawnflags & c.flag) {
            self->state.skin = c.skin;
            break;
        }
    }
    Vec3_Set(self->mins, -8, -8, -8);
    Vec3_Set(self->maxs, 8, 8, 8);
}

// A think time of 0 stops the passes, but think itself stays set, so switching on again only has
// to set a new time.
void LaserOff(edict_t* self)
{
    self->spawnflags &= ~LASER_ON;
    self->server_flags |= SVFLAG_NOT_SENT;
    self->think_time = 0;
}

// One pass of the beam: it hurts what it meets, runs on through bodies and stops at anything else.
void LaserStep(edict_t* self)
{
    // The count is taken before the aim is updated. A beam that has just been switched on sends 8
    // sparks, while one that sets the flag below because its target moved sends 4.
    int sparks = (self->spawnflags & LASER_SPARK) ? 8 : 4;
    // The aim is worked out afresh on each pass, so the beam follows a moving target. The centre
    // is the box minimum plus half the size: a minimum of 100 and a size of 32 give 116.
    if (self->enemy) {
        vec3_t centre, dir;
        Vec3_MA(self->enemy->world_box_min, 0.5f, self->enemy->size, centre);
        Vec3_Subtract(centre, self->state.origin, dir);
        Vec3_UnitCopy(dir, dir);
        if (!Vec3_Equal(dir, self->move_dir))
            self->spawnflags |= LASER_SPARK;
        Vec3_Copy(dir, self->move_dir);
    }
    vec3_t start, end;
    Vec3_Copy(self->state.origin, start);
    Vec3_MA(start, LASER_REACH, self->move_dir, end);
    edict_t* ignore = self;
    vec3_t last;
    // This holds the far end of the beam, which is the full reach unless a trace below stops
    // short.
    Vec3_Copy(end, last);
    for (int pierce = 0; pierce < LASER_MAX_PIERCE; pierce++) {
        trace_result_t tr = gi.trace(start, nullptr, nullptr, end, ignore, LASER_MASK);
        Vec3_Copy(tr.endpos, last);
        if (tr.fraction >= 1.0f || !tr.ent)
            break;
        edict_t* hit = tr.ent;
        if (hit->damage_mode && !(hit->flags & LASER_IMMUNE))
            G_ApplyDamage(hit, self, self->activator, self->move_dir, tr.endpos, no_normal, self->dmg, 1, DMGF_LASER,
                          KILL_TARGET_LASER);
        // A character or player lets the beam through. Anything else ends it, damaged or not, and
        // takes the sparks if they are due.
        if (!G_IsCharacter(hit) && !G_IsPlayer(hit)) {
            if (self->spawnflags & LASER_SPARK) {
                self->spawnflags &= ~LASER_SPARK;
                gi.msg_byte(svc_temp_entity);
                gi.msg_byte(TE_PARTICLE_SPRAY);
                gi.msg_byte(sparks);
                gi.msg_position(tr.endpos);
                gi.msg_direction(tr.plane.normal);
                gi.msg_byte(static_cast<int>(self->state.skin & 0xff));
                gi.multicast(tr.endpos, MC_SEE);
            }
            break;
        }
        // The next trace starts at the hit point and must ignore this body, or it would stop on it
        // again at once.
        ignore = hit;
        Vec3_Copy(tr.endpos, start);
    }
    // A beam entity is drawn from origin to old_origin, so this sets its visible length.
    Vec3_Copy(last, self->state.old_origin);
    self->think_time = level.level_time + FRAMETIME;
}

void LaserOn(edict_t* self)
{
    // A beam that starts switched on has had no user, and the damage call needs someone to credit,
    // so the laser names itself.
    if (!self->activator)
        self->activator = self;
    self->spawnflags |= LASER_ON | LASER_SPARK;
    self->server_flags &= ~SVFLAG_NOT_SENT;
    // The first pass runs at once and also schedules the next one, which keeps the beam going.
    LaserStep(self);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lasers

void target_laser_think(edict_t* self) { LaserStep(self); }

void target_laser_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    self->activator = activator;
    if (self->spawnflags & LASER_ON)
        LaserOff(self);
    else
        LaserOn(self);
}

void target_laser_start(edict_t* self)
{
    LaserLook(self);
    if (!self->enemy) {
        if (self->target) {
            // The lookup by name happens here and not at spawn, because target_laser delays this
            // function by a second to let the target come into being.
            self->enemy = G_FindByField(nullptr, offsetof(edict_t, targetname), self->target);
            if (!self->enemy)
                gi.game_log("%s at %s: %s is a bad target\n", self->classname, G_VecToText(self->state.origin),
                            self->target);
        } else {
            G_MoveDirFromAngles(self->state.angles, self->move_dir);
        }
    }
    self->use = target_laser_on_use;
    self->think = target_laser_think;
    if (!self->dmg)
        self->dmg = 1;
    gi.link_entity(self);
    // The map's own flag decides the first state. LaserOff also hides a beam that starts off until
    // it is used.
    if (self->spawnflags & LASER_ON)
        LaserOn(self);
    else
        LaserOff(self);
}

void target_laser(edict_t* ent)
{
    ent->think = target_laser_start;
    ent->think_time = level.level_time + 1.0f;
}

void target_mal_laser_think(edict_t* self)
{
    // The step has to come first: it clears the spark flag on a solid hit and sets the think time
    // to the next frame. The lines below override both, so every strike sparks and the next comes
    // after the wait.
    LaserStep(self);
    self->spawnflags |= LASER_SPARK;
    self->think_time = level.level_time + self->wait + FRAMETIME;
}

namespace {

void MalLaserOn(edict_t* self)
{
    if (!self->activator)
        self->activator = self;
    self->spawnflags |= LASER_ON | LASER_SPARK;
    self->server_flags &= ~SVFLAG_NOT_SENT;
    // Unlike LaserOn, this does not strike at once. With the default wait and delay of 0.1 each,
    // the first strike comes 0.2 seconds after switching on.
    self->think_time = level.level_time + self->wait + self->delay;
}

}  // namespace

void target_mal_laser_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    self->activator = activator;
    if (self->spawnflags & LASER_ON)
        LaserOff(self);
    else
        MalLaserOn(self);
}

void target_mal_laser(edict_t* ent)
{
    LaserLook(ent);
    // The direction comes from the angles alone, with no target to look up, so the setup needs no
    // delayed start.
    G_MoveDirFromAngles(ent->state.angles, ent->move_dir);
    // The defaults must be in place before MalLaserOn, which adds wait and delay together.
    if (ent->delay == 0)
        ent->delay = 0.1f;
    if (ent->wait == 0)
        ent->wait = 0.1f;
    if (!ent->dmg)
        ent->dmg = 5;
    ent->use = target_mal_laser_on_use;
    ent->think = target_mal_laser_think;
    gi.link_entity(ent);
    if (ent->spawnflags & LASER_ON)
        MalLaserOn(ent);
    else
        LaserOff(ent);
}

// ---------------------------------------------------------------------------------------
// Light ramps. move_dir holds the progress: standard (current, target, step per frame), custom
// (index into the message, last index, direction).

void target_lightramp_think(edict_t* self)
{
    float* p = self->move_dir;
    char letter;
    bool more;
    if (self->spawnflags & RAMP_CUSTOM) {
        // For the message "abcd" last is 3, and the indices 0 to 3 play one letter a frame. With a
        // negative direction index 0 reads "d" and index 3 reads "a". After the fourth letter p[0]
        // is 4, which ends the run.
        int last = static_cast<int>(p[1]);
        int index = static_cast<int>(p[0]);
        int at = p[2] < 0 ? last - index : index;
        at = at < 0 ? 0 : at > last ? last : at;
        letter = self->message[at];
        p[0] += 1;
        more = static_cast<int>(p[0]) <= last;
    } else {
        // The letter comes from elapsed time, not from adding up steps. If FRAMETIME is 0.1, going
        // from a to z in one second gives a step of 2.5. Three frames in, that is 7.5 above "a",
        // cut to 7, which is "h". Clamping keeps rounding from leaving the alphabet.
        float steps = (level.level_time - self->stamp_time) / FRAMETIME;
        int v = static_cast<int>(steps * p[2] + p[0] + 'a');
        letter = static_cast<char>(v < 'a' ? 'a' : v > 'z' ? 'z' : v);
        more = level.level_time - self->stamp_time < self->speed;
    }
    // The style is an offset into the configstrings, so a value out of range must not be written:
    // it would land on an unrelated string.
    if (self->enemy && self->enemy->style >= 0 && self->enemy->style < CS_LIGHTSTYLES_COUNT) {
        const char text[2] = {letter, '\0'};
        gi.set_configstring(G_Limits().cs_lightstyles + self->enemy->style, text);
    }
    if (more) {
        self->think_time = level.level_time + FRAMETIME;
        return;
    }
    // At the end of a run, toggle prepares the way back. A custom ramp reverses its reading
    // direction; a standard one swaps its ends, so (0, 25, 2.5) becomes (25, 0, -2.5). Without
    // toggle the next run repeats this one.
    if (self->spawnflags & RAMP_CUSTOM) {
        p[0] = 0;
        if (self->spawnflags & RAMP_TOGGLE)
            p[2] = -p[2];
    } else if (self->spawnflags & RAMP_TOGGLE) {
        float t = p[0];
        p[0] = p[1];
        p[1] = t;
        p[2] = -p[2];
    }
    // A loop starts its next run by itself while RAMP_RUNNING is set. The stamp must be renewed,
    // or a standard ramp would count as finished straight away.
    if ((self->spawnflags & RAMP_LOOP) && (self->spawnflags & RAMP_RUNNING)) {
        self->stamp_time = level.level_time;
        self->think_time = level.level_time + FRAMETIME;
        return;
    }
    self->think_time = 0;
    // A count of 2 allows two finished runs, after which the entity is released a second later. A
    // count of 0 sets no limit.
    if (self->count > 0 && --self->count == 0) {
        self->think = ED_Release;
        self->think_time = level.level_time + 1.0f;
    }
}

void target_lightramp_on_use(edict_t* self, edict_t*, edict_t*)
{
    if (self->spawnflags & RAMP_LOOP) {
        if (self->spawnflags & RAMP_RUNNING) {
            // Clearing the flag does not cut the ramp short. The current run plays on to its end
            // and then stops, because the loop test fails.
            self->spawnflags &= ~RAMP_RUNNING;
            if (self->enemy)
                target_lightramp_think(self);
            return;
        }
        self->spawnflags |= RAMP_RUNNING;
    }
    // The light is looked up on the first use and kept. The search goes through all entities with
    // that name, so the last light found is the one whose style is driven, and the others are
    // reported if they are not lights.
    if (!self->enemy) {
        edict_t* e = nullptr;
        while ((e = G_FindByField(e, offsetof(edict_t, targetname), self->target))) {
            if (e->classname && std::strcmp(e->classname, "light") == 0) {
                self->enemy = e;
            } else {
                gi.game_log("%s at %s ", self->classname, G_VecToText(self->state.origin));
                gi.game_log("target %s (%s at %s) is not a light\n", self->target, e->classname,
                            G_VecToText(e->state.origin));
            }
        }
        if (!self->enemy) {
            gi.game_log("%s target %s not found at %s\n", self->classname, self->target,
                        G_VecToText(self->state.origin));
            ED_Release(self);
            return;
        }
    }
    // The stamp must be fresh before the think reads it. Using a standard ramp midway starts it
    // over, while a custom one carries on from its stored index.
    self->stamp_time = level.level_time;
    target_lightramp_think(self);
}

void target_lightramp(edict_t* ent)
{
    if (deathmatch->value && G_CvarValue("dm_lightramp", "1") == 0) {
        ED_Release(ent);
        return;
    }
    const char* m = ent->message ? ent->message : "";
    size_t len = std::strlen(m);
    // A custom ramp needs at least two letters. A standard one needs exactly two different
    // lower-case letters, since equal ones would give a step of 0.
    if (ent->spawnflags & RAMP_CUSTOM) {
        if (len < 2) {
            gi.game_log("custom target_lightramp has bad ramp (%s) at %s\n", m, G_VecToText(ent->state.origin));
            ED_Release(ent);
            return;
        }
    } else if (len != 2 || m[0] < 'a' || m[0] > 'z' || m[1] < 'a' || m[1] > 'z' || m[0] == m[1]) {
        gi.game_log("target_lightramp has bad ramp (%s) at %s\n", m, G_VecToText(ent->state.origin));
        ED_Release(ent);
        return;
    }
    if (!ent->target) {
        gi.game_log("%s with no target at %s\n", ent->classname, G_VecToText(ent->state.origin));
        ED_Release(ent);
        return;
    }
    ent->server_flags |= SVFLAG_NOT_SENT;
    ent->use = target_lightramp_on_use;
    ent->think = target_lightramp_think;
    ent->spawnflags &= ~RAMP_RUNNING;
    if (ent->spawnflags & RAMP_CUSTOM) {
        Vec3_Set(ent->move_dir, 0, static_cast<float>(len - 1), 1);
    } else {
        // The speed is a divisor in the step below, so it must be positive by then.
        if (ent->speed <= 0)
            ent->speed = 1;
        float first = static_cast<float>(m[0] - 'a'), second = static_cast<float>(m[1] - 'a');
        Vec3_Set(ent->move_dir, first, second, (second - first) / (ent->speed / FRAMETIME));
    }
}

// ---------------------------------------------------------------------------------------
// Fires

void target_fire_think(edict_t* self)
{
    self->burn_elapsed += FRAMETIME;
    float size = static_cast<float>(self->firetype);
    // This comes to a tenth of the size. With size 10 and a reactdelay of 1, each puff is shifted
    // by 0 to 3 units along x and y. deadticks is the number of puffs per pass.
    float j = size * 0.2f - size * 0.1f;
    for (int i = 0; i < self->deadticks; i++) {
        vec3_t p;
        Vec3_Copy(self->state.origin, p);
        p[0] += j * static_cast<float>(G_Rand() & 3) * self->reactdelay;
        p[1] += j * static_cast<float>(G_Rand() & 3) * self->reactdelay;
        gi.msg_byte(svc_temp_entity);
        gi.msg_byte(TE_SMOKE_PUFF_B);
        gi.msg_position(p);
        gi.msg_byte(self->firetype);
        gi.msg_byte(G_TruncatedByte(self->alphalevel));
        gi.multicast(p, MC_SEE);
    }
    // The smoke is sent every frame, but damage is dealt at most once a second, within a radius
    // equal to the fire's size.
    if (self->dmg && level.level_time >= self->stamp_time) {
        self->stamp_time = level.level_time + 1.0f;
        G_DamageCharactersInRadius(self, self, static_cast<float>(self->dmg), nullptr, size);
    }
    // A duration of -1 burns without end. The entity is gone after the release, so the function
    // must return before touching it again.
    if (self->duration != -1 && self->burn_elapsed >= self->duration) {
        ED_Release(self);
        return;
    }
    self->think_time = level.level_time + FRAMETIME;
}

namespace {

void FireStart(edict_t* self, edict_t* activator)
{
    int size = self->fxdensity ? self->fxdensity : 10;
    if (!self->deadticks)
        self->deadticks = 3;
    self->alphalevel = 5;
    // The think reads the size from firetype, both as the damage radius and as the byte sent with
    // each puff.
    self->firetype = size;
    // Starting from 0 gives a fire that was put out and lit again its full duration.
    self->burn_elapsed = 0;
    if (self->duration == 0)
        self->duration = 5;
    // A dmg of 0 cannot make a harmless fire: it becomes the size, so a default fire deals 10.
    if (!self->dmg)
        self->dmg = size;
    if (self->reactdelay == 0)
        self->reactdelay = 1;
    self->state.origin[2] += static_cast<float>(size) * 0.6f;
    gi.link_entity(self);
    self->think = target_fire_think;
    self->think_time = level.level_time + FRAMETIME;
    G_AddLightSource(self);
    G_FireTargets(self, activator);
}

}  // namespace

void target_fire_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    // The think pointer doubles as the sign that the fire is lit, so putting it out must clear the
    // pointer as well as the time.
    if (self->think) {
        self->think = nullptr;
        self->think_time = 0;
        return;
    }
    FireStart(self, activator);
}

void target_fire(edict_t* ent)
{
    // A named fire also burns from the start, so its first use puts it out. Without a name it
    // cannot be switched.
    if (ent->targetname)
        ent->use = target_fire_on_use;
    FireStart(ent, nullptr);
}

// ---------------------------------------------------------------------------------------
// Flamethrower nozzle

void target_flame_think(edict_t* self)
{
    // Plain traces of the world and entities, and a scorch spacing that does not grow in deathmatch.
    W_FlameMove(self, gi.trace, 32.0f);
    G_DamageCharactersInRadius(self, self->owner, static_cast<float>(self->dmg), nullptr, 128.0f);
    // For a flame, wait is an absolute end time. The damage above comes before this test, so the
    // last pass still hurts.
    if (level.level_time >= self->wait) {
        ED_Release(self);
        return;
    }
    self->think_time = level.level_time + FRAMETIME;
}

void target_flamethrower_burst(edict_t* self)
{
    // fxdensity is the nozzle's on switch. Returning here without a new think time ends the chain
    // of bursts.
    if (!self->fxdensity)
        return;
    vec3_t forward;
    Vec3_AnglesToAxes(self->state.angles, forward, nullptr, nullptr);
    edict_t* f = ED_Alloc();
    f->classname = const_cast<char*>("flame");
    f->movetype = ENTMOVE_STATIC;
    f->server_flags |= SVFLAG_NOT_SENT;
    // The velocity also serves as an offset below: added to the nozzle's origin, it puts the end
    // of the trace 100 units ahead. The flame starts there, or where its box first meets something
    // solid.
    Vec3_Scale(forward, 100.0f, f->velocity);
    Vec3_Copy(forward, f->move_angles);   // the flame's direction, as the weapon's flames keep it
    f->owner = self;
    f->dmg = self->dmg;
    f->wait = level.level_time + 0.3f;    // its end time
    const vec3_t mins = {-16, -16, 0}, maxs = {16, 16, 24};
    vec3_t end;
    Vec3_Add(self->state.origin, f->velocity, end);
    trace_result_t tr = gi.trace(self->state.origin, mins, maxs, end, self, MASK_SOLID);
    Vec3_Copy(tr.endpos, f->state.origin);
    Vec3_Copy(tr.endpos, f->state.old_origin);
    f->think = target_flame_think;
    f->think_time = level.level_time + FRAMETIME;
    gi.link_entity(f);

    self->state.render_flags2 = 3;
    // One sound plays per burst, going round the table in order: flame2, flame3, flame1 and then
    // flame2 again.
    const char* sound = flame_sounds[self->flame_sound_turn % 3];
    self->flame_sound_turn = (self->flame_sound_turn + 1) % 3;
    gi.entity_sound(self, 0, gi.sound_index(sound), 1, 1, 0);
    self->think = target_flamethrower_burst;
    self->think_time = level.level_time + FRAMETIME;
}

void target_flamethrower_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    self->activator = activator;
    if (!self->fxdensity) {
        // The switch must be on before the call, or the burst would return at once.
        self->fxdensity = 1;
        target_flamethrower_burst(self);
        return;
    }
    self->state.render_flags2 = 0;
    self->fxdensity = 0;
    // This cancels the next burst. Flames already in the air are entities of their own and burn
    // out within their 0.3 seconds.
    self->think_time = 0;
}

void target_flamethrower(edict_t* ent)
{
    ent->use = target_flamethrower_on_use;
    ent->state.model_index = gi.model_index("models/weapons/sshell_md2/tris.md2");
    ent->state.render_flags |= RF_BEAM;
    gi.link_entity(ent);
    if (!ent->dmg)
        ent->dmg = 2;
    // deadticks supplies the nozzle's pitch and replaces the one in its angles. Each burst reads
    // these angles for its direction.
    ent->state.angles[0] = static_cast<float>(ent->deadticks);
    // A nonzero fxdensity from the map starts the nozzle switched on, with its first burst 0.2
    // seconds after spawning.
    if (ent->fxdensity) {
        ent->think = target_flamethrower_burst;
        ent->think_time = level.level_time + 0.2f;
    }
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(target_laser_think);
// Listed here are functions stored in think or use. Helpers such as LaserStep and FireStart are
// only called directly, so they need no entry.
G_SAVED_FUNCTION(target_laser_on_use);
G_SAVED_FUNCTION(target_laser_start);
G_SAVED_FUNCTION(target_mal_laser_think);
G_SAVED_FUNCTION(target_mal_laser_on_use);
G_SAVED_FUNCTION(target_lightramp_think);
G_SAVED_FUNCTION(target_lightramp_on_use);
G_SAVED_FUNCTION(target_fire_think);
G_SAVED_FUNCTION(target_fire_on_use);
G_SAVED_FUNCTION(target_flame_think);
G_SAVED_FUNCTION(target_flamethrower_burst);
G_SAVED_FUNCTION(target_flamethrower_on_use);
