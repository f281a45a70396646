// Targets of level flow, sounds and effects: the level change with the followers it carries,
// the cross-level bits, secrets and goals, speakers, temp entities, splashes, explosions,
// earthquakes, blasters, spawners and the players' race timers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/world/w_services.h"
#include "game/world/w_triggers.h"

namespace {

constexpr int DMFLAG_ALLOW_EXIT = 0x1000;
// The low eight bits of the cross-level flags: the part a starred map name clears and
// target_crosslevel_target compares.
constexpr int CROSS_LEVEL_BITS = 0xff;
constexpr float FOLLOWER_RANGE = 512.0f;
constexpr int TIMER_COUNT = 10;
constexpr int TIMER_PLAYERS = 256;

const vec3_t up_dir = {0, 0, 1};
const vec3_t no_dir = {0, 0, 0};

// Start times of each race timer per player slot; 0 is not started.
float timer_starts[TIMER_COUNT][TIMER_PLAYERS];

// Keeps the entity from being sent to clients; it can still be used and can think.
void Hide(edict_t* ent) { ent->server_flags |= SVFLAG_NOT_SENT; }

// Clears the whole buffer, so no old bytes remain after the text. A null source leaves an empty
// string, and text that is too long is cut with its terminator kept.
void CopyText(char* dest, size_t size, const char* src)
{
    std::memset(dest, 0, size);
    if (src)
        std::snprintf(dest, size, "%s", src);
}

// The follower goes into the carried table as the next map's Player_Enter reads it.
void CarryFollower(edict_t* f)
{
    // Takes the next record without a bounds check; CarryFollowers makes sure there is room.
    carried_follower_t& rec = game.carried[game.carried_count++];
    rec = {};
    CopyText(rec.classname, sizeof rec.classname, f->classname);
    CopyText(rec.name, sizeof rec.name, f->name);
    CopyText(rec.art_skins, sizeof rec.art_skins, f->art_skins);
    rec.health = f->health;
    rec.full_health = f->health_max;
    // An entity may report more parts than the table holds, so the count is capped.
    int parts = f->state.part_count < MAX_MODEL_PARTS ? f->state.part_count : MAX_MODEL_PARTS;
    // Skins are stored relative to the part's base skin: base 40 and skin 42 give 2. The offset
    // still holds when the base has another index.
    for (int p = 0; p < parts; p++)
        for (int o = 0; o < 8; o++)
            rec.skin_offsets[p][o] = f->state.parts[p].skins[o] - f->state.parts[p].base_skin;
    rec.head = static_cast<int8_t>(f->head);
    rec.scale = f->scale;
    rec.spawnflags = f->spawnflags;
    rec.count = f->count;
}

void CarryFollowers(edict_t* leader)
{
    // Slot 0 is skipped and the first empty slot ends the search, so the list must have no gaps.
    // The loop also ends when the carried table is full.
    for (int i = 1; i < MAX_CHARACTERS && game.carried_count < MAX_CARRIED_RECORDS; i++) {
        edict_t* c = level.characters[i];
        if (!c)
            break;
        // Only living characters that follow this very leader come along; other players do not.
        if (!c->in_use || G_IsPlayer(c) || c->leader != leader || c->health <= 0 || c->dead_state == DEAD)
            continue;
        if (Vec3_Distance(c->state.origin, leader->state.origin) > FOLLOWER_RANGE)
            continue;
        c->flags |= ENTFLAG_TRAVELLING;
        CarryFollower(c);
    }
}

// For a target whose delay has already run as its fuse: the delay is zeroed so G_FireTargets does
// not apply it again, then put back for the next use. Firing may free the entity itself, hence the
// in_use test before it is written to.
void FireWithoutDelay(edict_t* self, edict_t* activator)
{
    float delay = self->delay;
    self->delay = 0;
    G_FireTargets(self, activator);
    if (self->in_use)
        self->delay = delay;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Level flow

void target_changelevel_on_use(edict_t* self, edict_t* other, edict_t* activator)
{
    // Once the intermission has begun, a second exit must not start it again or carry the
    // followers twice.
    if (level.intermission_time != 0)
        return;
    if (!deathmatch->value) {
        // In single player a dead player cannot leave; coop skips this test.
        if (!coop->value && g_edicts[1].health <= 0)
            return;
    } else {
        // The world entity may end a deathmatch level even when the flag forbids exits.
        bool allowed = (static_cast<int>(dmflags->value) & DMFLAG_ALLOW_EXIT) || other == g_edicts;
        // The damage is ten times full health, so 1000 for a health_max of 100.
        if (!allowed) {
            // Leaving is refused; what tried to leave pays for it.
            if (other)
                G_ApplyDamage(other, self, self, no_dir, other->state.origin, no_dir, 10 * other->health_max, 1000, 0,
                              KILL_EXIT);
            return;
        }
        if (G_IsPlayer(activator))
            gi.print_to_all(PRINT_HIGH, "%s exited the level.\n", activator->client_record->pers.name);
    }
    // A star anywhere in the map string drops the low eight cross-level bits; higher bits stay.
    if (std::strchr(self->map, '*'))
        game.cross_level_flags &= ~CROSS_LEVEL_BITS;
    std::snprintf(g_previous_map, sizeof g_previous_map, "%s", level.mapname);
    // An exit fired by something other than a player is credited to the first client, whose flags
    // and followers then travel.
    if (!G_IsPlayer(activator))
        activator = &g_edicts[1];
    if (activator->client_record)
        activator->client_record->pers.episode_flags |= activator->episode_flags;
    // Deathmatch neither requests a save nor carries followers. Maps whose name begins with "pawn"
    // get the save request but no followers.
    if (!deathmatch->value) {
        game.save_requested = 1;
        if (std::strncmp(self->map, "pawn", 4) != 0)
            CarryFollowers(activator);
    }
    G_StartIntermission(self);
}

void target_changelevel(edict_t* ent)
{
    // Checked at spawn because the use callback searches the map string without testing for null.
    if (!ent->map) {
        gi.game_log("target_changelevel with no map at %s\n", G_VecToText(ent->state.origin));
        ED_Release(ent);
        return;
    }
    Hide(ent);
    ent->use = target_changelevel_on_use;
}

// Adds its bits to those already set and frees itself, so it works once per map.
void target_crosslevel_trigger_on_use(edict_t* self, edict_t*, edict_t*)
{
    game.cross_level_flags |= self->spawnflags;
    ED_Release(self);
}

void target_crosslevel_trigger(edict_t* ent)
{
    Hide(ent);
    ent->use = target_crosslevel_trigger_on_use;
}

// Fires only if every wanted bit is set. Spawnflags 3 against stored bits 1 leave 2, so it
// returns. No new think is set, which makes this a single check: bits set later in the same map
// are not noticed.
void target_crosslevel_target_think(edict_t* self)
{
    if ((self->spawnflags & ~(game.cross_level_flags & CROSS_LEVEL_BITS)) != 0)
        return;
    G_FireTargets(self, self);
    ED_Release(self);
}

// Here delay is the time until that one check; zero becomes 1 second.
void target_crosslevel_target(edict_t* ent)
{
    if (ent->delay == 0)
        ent->delay = 1;
    Hide(ent);
    ent->think = target_crosslevel_target_think;
    ent->think_time = level.level_time + ent->delay;
}

// ---------------------------------------------------------------------------------------
// Secrets and goals

namespace {

// False means the entity has been released and the caller must not touch it. The total is raised
// only for those that stay, so deathmatch counts none.
bool ProgressSpawn(edict_t* ent, int32_t& total)
{
    if (deathmatch->value) {
        ED_Release(ent);
        return false;
    }
    Hide(ent);
    ent->message_sound = gi.sound_index(st.noise ? st.noise : "misc/secret.wav");
    total++;
    return true;
}

}  // namespace

// The release comes last, since the sound and the targets still need the entity. It also means a
// secret counts once.
void target_secret_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    gi.entity_sound(self, CHAN_VOICE, self->message_sound, 1, 1, 0);
    level.secrets_found++;
    G_FireTargets(self, activator);
    ED_Release(self);
}

void target_secret(edict_t* ent)
{
    if (!ProgressSpawn(ent, level.secrets_total))
        return;
    ent->use = target_secret_on_use;
    // One secret on mine3 gets its text here. It is recognised by its exact origin, so moving it
    // in the map would lose the message.
    const vec3_t hidden_room = {280, -2048, -624};
    if (Com_CompareNoCase(level.mapname, "mine3") == 0 && Vec3_Equal(ent->state.origin, hidden_room))
        ent->message = const_cast<char*>("You have found a secret area.");
}

void target_goal_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    gi.entity_sound(self, CHAN_VOICE, self->message_sound, 1, 1, 0);
    level.goals_found++;
    // The new find is counted before the comparison, so the last goal itself switches the track to
    // "0".
    if (level.goals_found == level.goals_total)
        gi.set_configstring(CS_CDTRACK, "0");
    G_FireTargets(self, activator);
    ED_Release(self);
}

void target_goal(edict_t* ent)
{
    if (ProgressSpawn(ent, level.goals_total))
        ent->use = target_goal_on_use;
}

// ---------------------------------------------------------------------------------------
// Sounds and effects

void target_speaker_on_use(edict_t* self, edict_t*, edict_t*)
{
    // With either of the two lowest bits the speaker is a loop, and each use switches it on or off
    // through state.sound. Otherwise a use plays the sound once.
    if (self->spawnflags & 3) {
        self->state.sound = self->state.sound ? 0 : self->message_sound;
        return;
    }
    int channel = CHAN_VOICE | ((self->spawnflags & 4) ? CHAN_RELIABLE : 0);
    gi.start_sound(self->state.origin, self, channel, self->message_sound, self->volume, self->attenuation, 0);
}

void target_speaker(edict_t* ent)
{
    // Without a sound name the entity stays in the map but gets no use callback.
    if (!st.noise) {
        gi.game_log("target_speaker with no noise set at %s\n", G_VecToText(ent->state.origin));
        return;
    }
    char name[64];   // a sound name keeps 63 characters
    // The extension is added only when missing: "world/hum" becomes "world/hum.wav".
    if (std::strstr(st.noise, ".wav"))
        std::snprintf(name, sizeof name, "%s", st.noise);
    else
        std::snprintf(name, sizeof name, "%s.wav", st.noise);
    ent->message_sound = gi.sound_index(name);
    // Zero means unset here, so silence cannot be asked for with volume 0.
    if (ent->volume == 0)
        ent->volume = 1;
    // As zero already stands for unset, -1 is the way to ask for no attenuation.
    if (ent->attenuation == 0)
        ent->attenuation = 1;
    else if (ent->attenuation == -1)
        ent->attenuation = 0;   // heard everywhere
    // Only the lowest bit starts the loop playing; with the second bit alone it waits for its
    // first use.
    if (ent->spawnflags & 1)
        ent->state.sound = ent->message_sound;
    ent->use = target_speaker_on_use;
    gi.link_entity(ent);
}

void target_temp_entity_on_use(edict_t* self, edict_t*, edict_t*)
{
    // The client reads the fields in exactly this order, so type, style and position must not be
    // rearranged.
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(self->style);
    gi.msg_position(self->state.origin);
    gi.multicast(self->state.origin, MC_SEE);
}

void target_temp_entity(edict_t* ent)
{
    Hide(ent);
    ent->use = target_temp_entity_on_use;
}

namespace {

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void SmokeSplash(edict_t* self)
{
    // The settings are corrected on the entity itself, so a second use finds them in range. Zero
    // takes the default, anything else is clamped: firetype 0 becomes 24, 2 becomes 5 and 40
    // becomes 32.
    self->firetype = self->firetype ? Clamp(self->firetype, 5, 32) : 24;
    self->deadticks = self->deadticks ? Clamp(self->deadticks, 1, 60) : 6;
    self->fxdensity = self->fxdensity ? Clamp(self->fxdensity, 1, 100) : 24;
    self->count = self->count ? Clamp(self->count, 1, 10) : 3;
    // Black counts as no colour and widens the scatter: the mask 15 less 8 gives -8 to 7 in x and
    // y, while coloured smoke gets -4 to 3. The height varies by -4 to 3 in both cases.
    bool uncoloured = self->_color[0] == 0 && self->_color[1] == 0 && self->_color[2] == 0;
    for (int i = 0; i < self->count; i++) {
        vec3_t p;
        Vec3_Copy(self->state.origin, p);
        if (uncoloured) {
            p[0] += static_cast<float>((G_Rand() & 15) - 8);
            p[1] += static_cast<float>((G_Rand() & 15) - 8);
        } else {
            p[0] += static_cast<float>((G_Rand() & 7) - 4);
            p[1] += static_cast<float>((G_Rand() & 7) - 4);
        }
        p[2] += static_cast<float>((G_Rand() & 7) - 4);
        // One complete message for each puff. All are multicast from the entity's own origin, not
        // from the scattered point.
        gi.msg_byte(svc_temp_entity);
        gi.msg_byte(TE_SMOKE_JET);
        gi.msg_position(p);
        gi.msg_position(self->_color);
        gi.msg_byte(self->firetype);
        gi.msg_byte(self->deadticks);
        gi.msg_byte(self->fxdensity);
        gi.msg_byte(G_TruncatedByte(self->alphalevel));
        gi.multicast(self->state.origin, MC_SEE);
    }
}

}  // namespace

// The sounds key selects the effect: 8 is smoke, 7 is debris, and any other value is a splash that
// sends the key as its last byte.
void target_splash_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    if (self->sounds == 8) {
        SmokeSplash(self);
    } else if (self->sounds == 7) {
        gi.msg_byte(svc_temp_entity);
        gi.msg_byte(TE_DEBRIS_ONLY);
        gi.msg_position(self->state.origin);
        gi.msg_direction(up_dir);
        gi.msg_byte(self->count);
        gi.msg_byte(self->fxdensity);
        gi.multicast(self->state.origin, MC_SEE);
    } else {
        gi.msg_byte(svc_temp_entity);
        gi.msg_byte(TE_SPLASH);
        gi.msg_byte(self->count);
        gi.msg_position(self->state.origin);
        gi.msg_direction(self->move_dir);
        gi.msg_byte(self->sounds);
        gi.multicast(self->state.origin, MC_SEE);
    }
    // The damage reaches 40 units farther than its amount: dmg 60 has a radius of 100. With dmg 0
    // the splash is only for show.
    if (self->dmg)
        G_DamageInRadius(self, activator, static_cast<float>(self->dmg), nullptr, static_cast<float>(self->dmg + 40),
                         KILL_SPLASH);
}

void target_splash(edict_t* ent)
{
    Hide(ent);
    ent->use = target_splash_on_use;
    // The direction is worked out once at spawn; the use callback only sends it.
    G_MoveDirFromAngles(ent->state.angles, ent->move_dir);
    if (!ent->count)
        ent->count = 32;
}

void target_explosion_explode(edict_t* self)
{
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_EXPLOSION_PLAIN);
    gi.msg_position(self->state.origin);
    gi.msg_direction(up_dir);
    // Whole-number division, so dmg 75 sends 37.
    gi.msg_byte(self->dmg / 2);
    gi.msg_byte(self->fxdensity);
    gi.multicast(self->state.origin, MC_SEE);

    G_ExplosionSound(self->state.origin);

    G_DamageInRadius(self, self->activator, static_cast<float>(self->dmg), nullptr,
                     static_cast<float>(self->dmg + 40), KILL_EXPLOSIVE);
    // The delay was already spent before the blast, so the targets fire without it.
    FireWithoutDelay(self, self->activator);
}

void target_explosion_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    // Kept on the entity because a think callback receives no activator.
    self->activator = activator;
    if (self->delay == 0) {
        target_explosion_explode(self);
        return;
    }
    // Another use before the blast sets the time anew and so postpones it.
    self->think = target_explosion_explode;
    self->think_time = level.level_time + self->delay;
}

void target_explosion(edict_t* ent)
{
    Hide(ent);
    ent->use = target_explosion_on_use;
}

void target_earthquake_think(edict_t* self)
{
    // Repeats the rumble about every half second. Without the half frame of slack, a rounding
    // error could put it off by a frame.
    if (level.level_time + FRAMETIME * 0.5f > self->fly_sound_time) {   // slack for float level times
        gi.entity_sound(self, 0, self->message_sound, 1, 0, 0);
        self->fly_sound_time = level.level_time + 0.5f;
    }
    for (int i = 1; i <= game.maxclients; i++) {
        edict_t* p = &g_edicts[i];
        // Only players standing on something are shaken; those in the air are left alone.
        if (!p->in_use || !p->client_record || !p->groundentity)
            continue;
        // Taken off the ground first, so the upward speed is not lost to ground movement.
        p->groundentity = nullptr;
        p->velocity[0] += G_CRandom() * 150.0f;
        p->velocity[1] += G_CRandom() * 150.0f;
        // Set, not added, unlike the sideways push. Speed 200 and mass 200 give 100 upwards. A
        // mass of zero or less falls back on PLAYER_MASS, which avoids dividing by zero.
        p->velocity[2] = self->speed * 100.0f / static_cast<float>(p->mass > 0 ? p->mass : PLAYER_MASS);
    }
    // When the time is up no new think is set, and the quake ends.
    if (level.level_time < self->stamp_time)
        self->think_time = level.level_time + FRAMETIME;
}

void target_earthquake_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    // Count is the length in seconds; using it again during a quake starts the time over.
    self->stamp_time = level.level_time + static_cast<float>(self->count);
    self->activator = activator;
    // Zero makes the first think play the sound at once.
    self->fly_sound_time = 0;
    self->think = target_earthquake_think;
    self->think_time = level.level_time + FRAMETIME;
}

void target_earthquake(edict_t* ent)
{
    // Only a log entry: the entity is still set up with its defaults.
    if (!ent->targetname)
        gi.game_log("untargeted %s at %s\n", ent->classname, G_VecToText(ent->state.origin));
    if (!ent->count)
        ent->count = 5;
    if (!ent->speed)
        ent->speed = 200;
    Hide(ent);
    ent->message_sound = gi.sound_index("world/quake.wav");
    ent->use = target_earthquake_on_use;
}

void target_blaster_on_use(edict_t* self, edict_t*, edict_t*)
{
    constexpr int EF_BOLT = 8;
    W_FireBolt(self, self->state.origin, self->move_dir, self->dmg, static_cast<int>(self->speed), EF_BOLT, 1);
    gi.entity_sound(self, CHAN_VOICE, self->message_sound, 1, 1, 0);
}

void target_blaster(edict_t* ent)
{
    Hide(ent);
    // The aim is fixed at spawn, so turning the entity later does not change the shot.
    G_MoveDirFromAngles(ent->state.angles, ent->move_dir);
    ent->message_sound = gi.sound_index("weapons/laser2.wav");
    if (!ent->dmg)
        ent->dmg = 15;
    if (!ent->speed)
        ent->speed = 1000;
    ent->use = target_blaster_on_use;
}

void target_spawner_on_use(edict_t* self, edict_t*, edict_t*)
{
    if (!self->target)
        return;
    edict_t* ent = ED_Alloc();
    // The new entity shares the spawner's target string rather than copying it, so that string
    // must outlive it.
    ent->classname = self->target;
    ent->flags = self->flags;
    Vec3_Copy(self->state.origin, ent->state.origin);
    Vec3_Copy(self->state.angles, ent->state.angles);
    ED_CallSpawn(ent);
    // The spawn function may have released the entity again, in which case it must not be linked
    // or moved.
    if (!ent->in_use)
        return;
    // Unlinked during the kill so that the new entity is not found among the occupants of its own
    // spot.
    gi.unlink_entity(ent);
    G_KillOccupants(ent);
    gi.link_entity(ent);
    // move_dir already includes the speed, so it is copied as a velocity without scaling.
    if (self->speed)
        Vec3_Copy(self->move_dir, ent->velocity);
}

void target_spawner(edict_t* ent)
{
    Hide(ent);
    ent->use = target_spawner_on_use;
    // Here move_dir is a direction times speed, not a unit vector: forward (1,0,0) with speed 300
    // stores (300,0,0).
    if (ent->speed) {
        vec3_t forward;
        Vec3_AnglesToAxes(ent->state.angles, forward, nullptr, nullptr);
        Vec3_Scale(forward, ent->speed, ent->move_dir);
    }
}

// ---------------------------------------------------------------------------------------
// Race timers

namespace {

// The timer number of the entity's team key; -1 without one.
int TimerNumber(const edict_t* ent) { return ent->team ? std::atoi(ent->team) : -1; }

}  // namespace

void target_timer_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    // atoi gives 0 for text that is not a number, so such a team key means timer 0; a missing key
    // gives -1 and is refused below.
    int n = TimerNumber(self);
    if (n < 0 || n >= TIMER_COUNT || !G_IsPlayer(activator))
        return;
    // Entity 0 is the world and clients begin at 1, so the first player uses slot 0.
    int slot = G_EntityNumber(activator) - 1;
    if (slot < 0 || slot >= TIMER_PLAYERS)
        return;
    // A reference, so the assignments below change the table itself.
    float& start = timer_starts[n][slot];
    const char* name = activator->client_record->pers.name;
    // With this flag the target stops the timer, otherwise it starts it. Start and stop targets
    // are paired by having the same number in their team key.
    if (self->spawnflags & 1) {
        if (start == 0) {
            gi.print_to_client(activator, PRINT_HIGH, "you haven't started timer %i yet!\n", n);
            return;
        }
        gi.print_to_all(PRINT_HIGH, "%s stopped timer %i in %.1fs\n", name, n, level.level_time - start);
        start = 0;
        return;
    }
    // Starting a running timer simply begins it again from now.
    start = level.level_time;
    gi.print_to_all(PRINT_HIGH, "%s started timer %i\n", name, n);
}

void target_timer(edict_t* ent)
{
    // In deathmatch the timers exist only while G_ModernEntities allows them.
    if (deathmatch->value && !G_ModernEntities()) {
        ED_Release(ent);
        return;
    }
    Hide(ent);
    if (!ent->team)
        gi.game_log("timer: no team %s at %s\n", ent->classname, G_VecToText(ent->state.origin));
    if (!ent->targetname)
        gi.game_log("timer: no targetname %s at %s\n", ent->classname, G_VecToText(ent->state.origin));
    ent->use = target_timer_on_use;
    // Without a team key there is no row to clear; the entity stays, but its use callback returns
    // on the number -1.
    if (!ent->team)
        return;
    int n = TimerNumber(ent);
    if (n >= 0 && n < TIMER_COUNT) {
        // The table is static and outlasts a map, so each timer target clears its row at spawn.
        // Otherwise a start time from an earlier map could be taken for a running timer.
        for (float& t : timer_starts[n])
            t = 0;
    } else {
        // The entity is kept, and its use callback refuses the number by the same range test.
        gi.game_log("timer: id %s out of range at %s\n", ent->team, G_VecToText(ent->state.origin));
    }
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(target_changelevel_on_use);
G_SAVED_FUNCTION(target_crosslevel_trigger_on_use);
G_SAVED_FUNCTION(target_crosslevel_target_think);
G_SAVED_FUNCTION(target_secret_on_use);
G_SAVED_FUNCTION(target_goal_on_use);
G_SAVED_FUNCTION(target_speaker_on_use);
G_SAVED_FUNCTION(target_temp_entity_on_use);
G_SAVED_FUNCTION(target_splash_on_use);
G_SAVED_FUNCTION(target_explosion_explode);
G_SAVED_FUNCTION(target_explosion_on_use);
G_SAVED_FUNCTION(target_earthquake_think);
G_SAVED_FUNCTION(target_earthquake_on_use);
G_SAVED_FUNCTION(target_blaster_on_use);
G_SAVED_FUNCTION(target_spawner_on_use);
G_SAVED_FUNCTION(target_timer_on_use);
