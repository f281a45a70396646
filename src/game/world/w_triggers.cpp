// Triggers: the brush volumes and point entities that fire targets when touched or used
// (multiple, once, relay, counter, always, key, unlock, motorcycle), and the volumes that act on
// the body of what enters them (hurt, electric, fire, push, gravity, character jump).
#include <cstdlib>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/world/w_triggers.h"

namespace {

// Spawnflags of trigger_multiple and trigger_once.
enum : int {
    // Lets characters that are not players set off a trigger_multiple. trigger_once swaps this bit
    // for TRIG_START_OFF before it spawns, so there it has another effect.
    TRIG_CHARACTERS = 1,
    TRIG_NO_PLAYERS = 2,
    TRIG_START_OFF = 4,
    // Read by trigger_once alone, when it picks its touch callback.
    TRIG_HOLSTERED = 8,
};

// Spawnflags of the hurt family.
enum : int {
    HURT_START_OFF = 1,
    HURT_TOGGLE = 2,
    // Turned into DMGF_ABSOLUTE by HurtFlags.
    HURT_NO_PROTECTION = 8,
    // Spaces the hurts one second apart instead of one frame.
    HURT_SLOW = 16,
};

enum : int { PUSH_ONCE = 1, PUSH_JUMP_PAD = 2 };

constexpr float KEY_MESSAGE_INTERVAL = 5.0f;   // seconds between "You need" lines
constexpr int ELECTRIC_SPARKS = 4;

// Indexed by the sounds key. Slot 0 is null and must not reach sound_index, so NoiseFromSounds
// accepts 1 to 3 only.
const char* const trigger_sounds[] = {nullptr, "misc/secret.wav", "misc/talk.wav", "misc/trigger1.wav"};

// One index shared by the push triggers: trigger_push fills it at spawn and the touch callback
// plays it.
int windfly_sound;


void NoiseFromSounds(edict_t* ent)
{
    // A value outside 1 to 3 leaves message_sound as it was. For example, sounds 2 picks
    // misc/talk.wav.
    if (ent->sounds >= 1 && ent->sounds <= 3)
        ent->message_sound = gi.sound_index(trigger_sounds[ent->sounds]);
}

bool Developer() { return G_CvarValue("developer", "0") != 0; }

}  // namespace

// Callers that need another solid state, a move_dir component or extra server flags must set them
// after this call, because it overwrites them. It does not link the entity; each spawn function
// does that once its own fields are ready.
void trigger_init(edict_t* ent)
{
    // All-zero angles mean no direction was given, so move_dir is left alone. A heading of exactly
    // 0 therefore has to be written as 360, as trigger_monsterjump does.
    if (ent->state.angles[0] || ent->state.angles[1] || ent->state.angles[2])
        G_MoveDirFromAngles(ent->state.angles, ent->move_dir);
    ent->solid = ENTSOLID_TRIGGER;
    ent->movetype = ENTMOVE_STATIC;
    if (ent->model)
        gi.set_model(ent, ent->model);
    ent->server_flags = SVFLAG_NOT_SENT;
}

// ---------------------------------------------------------------------------------------
// Firing triggers

void trigger_multi_rearm(edict_t* self) { self->think_time = 0; }

// think_time doubles as the lock: non-zero means the trigger has fired and is waiting, either to
// re-arm or to be released. Touches, uses and the counter all come through here, so they share
// that lock. The caller must set activator first.
void trigger_multi_fire(edict_t* self)
{
    if (self->think_time != 0)
        return;   // still waiting to re-arm
    G_FireTargets(self, self->activator);
    // Firing the targets can release this very trigger, and a freed entity must not be given a new
    // think.
    if (!self->in_use)
        return;
    // With wait 0.2, a shot at time 10.0 blocks further ones until trigger_multi_rearm clears
    // think_time at about 10.2. With wait -1 the other branch runs and the trigger is gone a frame
    // later.
    if (self->wait > 0) {
        self->think = trigger_multi_rearm;
        self->think_time = level.level_time + self->wait;
    } else {
        // Not freed at once: the touch that fired it may still be walking the trigger list.
        self->touch = nullptr;
        // The non-zero time also keeps a use in the remaining frame from firing the targets again,
        // since clearing touch stops touches only.
        self->think_time = level.level_time + FRAMETIME;
        self->think = ED_Release;
    }
}

namespace {

// False when the toucher may not set the trigger off.
bool MayTouch(edict_t* self, edict_t* other)
{
    // Players pass unless they are barred; others must be characters and need TRIG_CHARACTERS as
    // well. Projectiles and loose objects never set the trigger off.
    if (G_IsPlayer(other)) {
        if (self->spawnflags & TRIG_NO_PLAYERS)
            return false;
    } else if (!G_IsCharacter(other) || !(self->spawnflags & TRIG_CHARACTERS)) {
        return false;
    }
    // A zero move_dir means the trigger works from every side.
    if (self->move_dir[0] || self->move_dir[1] || self->move_dir[2]) {
        vec3_t forward;
        Vec3_AnglesToAxes(other->state.angles, forward, nullptr, nullptr);
        // Refuses a toucher facing more than 90 degrees away from move_dir. With move_dir (1, 0,
        // 0), a yaw of 60 gives 0.5 and passes, while a yaw of 180 gives -1 and is refused. It is
        // the view direction that counts, not the direction of travel.
        if (Vec3_Dot(forward, self->move_dir) < 0)
            return false;
    }
    return true;
}

}  // namespace

void trigger_multi_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!MayTouch(self, other))
        return;
    // Recorded before the lock is tested, so a touch during the wait still replaces the activator
    // although it fires nothing.
    self->activator = other;
    trigger_multi_fire(self);
}

void trigger_once_holstered_on_touch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surf)
{
    // Stops a player who has no holstered weapon on record. The remaining checks, including those
    // for non-players, are left to MayTouch.
    if (G_IsPlayer(other) && !other->client_record->pers.holsteredweapon)
        return;
    trigger_multi_on_touch(self, other, plane, surf);
}

void trigger_multi_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    self->activator = activator;
    trigger_multi_fire(self);
}

// The first use only arms a trigger that starts off; it fires nothing. It swaps the use callback,
// so the second use is the first that fires.
void trigger_enable_on_use(edict_t* self, edict_t*, edict_t*)
{
    self->solid = ENTSOLID_TRIGGER;
    self->use = trigger_multi_on_use;
    // The entity must be linked again after solid changes, or the world's trigger lists would not
    // take it in.
    gi.link_entity(self);
}

// Also serves as the second half of trigger_once, which sets its own touch callback beforehand.
void trigger_multiple(edict_t* ent)
{
    NoiseFromSounds(ent);
    // Zero means the key was not given. It cannot stay zero, since trigger_multi_fire treats any
    // wait that is not positive as fire once and release.
    if (ent->wait == 0)
        ent->wait = 0.2f;
    // Keeps a callback chosen by the caller, such as the holstered check of trigger_once.
    if (!ent->touch)
        ent->touch = trigger_multi_on_touch;
    ent->movetype = ENTMOVE_STATIC;
    ent->server_flags |= SVFLAG_NOT_SENT;
    if (ent->spawnflags & TRIG_START_OFF) {
        ent->solid = ENTSOLID_NONE;
        ent->use = trigger_enable_on_use;
    } else {
        ent->solid = ENTSOLID_TRIGGER;
        ent->use = trigger_multi_on_use;
    }
    if (ent->state.angles[0] || ent->state.angles[1] || ent->state.angles[2])
        G_MoveDirFromAngles(ent->state.angles, ent->move_dir);
    if (ent->model)
        gi.set_model(ent, ent->model);
    gi.link_entity(ent);
}

void trigger_once(edict_t* ent)
{
    // Maps mark "characters may fire it" where they meant "starts off".
    if (ent->spawnflags & TRIG_CHARACTERS) {
        if (ent->model)
            gi.set_model(ent, ent->model);   // for the box centre named below
        vec3_t centre;
        Vec3_MA(ent->mins, 0.5f, ent->size, centre);
        // Spawnflags 1 become 4, and 9 become 12. This must happen before trigger_multiple, which
        // reads TRIG_START_OFF to choose the solid state and the use callback.
        ent->spawnflags = (ent->spawnflags & ~TRIG_CHARACTERS) | TRIG_START_OFF;
        gi.game_log("fixed TRIGGERED flag on %s at %s\n", ent->classname, G_VecToText(centre));
    }
    NoiseFromSounds(ent);
    ent->touch = (ent->spawnflags & TRIG_HOLSTERED) ? trigger_once_holstered_on_touch : trigger_multi_on_touch;
    trigger_multiple(ent);
    // Set after trigger_multiple so that neither the map's wait nor the 0.2 default survives. A
    // negative wait makes trigger_multi_fire release the trigger after one shot.
    ent->wait = -1;
}

// Has no wait and no lock: every use passes straight on to the targets with the same activator.
void trigger_relay_on_use(edict_t* self, edict_t*, edict_t* activator) { G_FireTargets(self, activator); }

void trigger_relay(edict_t* ent) { ent->use = trigger_relay_on_use; }

// Counts uses down and fires on the one that reaches zero. With the default count of 2, the first
// use leaves 1 and only reports, and the second fires.
void trigger_counter_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    // The count is spent, so uses arriving before the release a frame later do nothing.
    if (self->count == 0)
        return;
    self->count--;
    // Spawnflag 1 silences the messages, and without the developer cvar they are not shown at all.
    bool quiet = (self->spawnflags & 1) || !Developer();
    if (self->count > 0) {
        if (!quiet)
            gi.print_centered(activator, "%i more to go...", self->count);
        return;
    }
    if (!quiet)
        gi.print_centered(activator, "Armagedon virus installed successfully");
    self->activator = activator;
    trigger_multi_fire(self);
}

void trigger_counter(edict_t* ent)
{
    // One shot only: the shared firing code releases the counter once it has fired.
    ent->wait = -1;
    if (!ent->count)
        ent->count = 2;
    ent->use = trigger_counter_on_use;
}

void trigger_always(edict_t* ent)
{
    // The minimum has to be in place before the call below, which is handed the entity itself as
    // both source and activator. There is no use or touch callback, so it fires once, at spawn.
    if (ent->delay < 0.2f)
        ent->delay = 0.2f;
    G_FireTargets(ent, ent);
}

// ---------------------------------------------------------------------------------------
// Keys and locks

void trigger_key_on_use(edict_t* self, edict_t*, edict_t* activator)
{
    if (!self->item || !G_IsPlayer(activator))
        return;
    int index = G_ItemIndex(self->item);
    client_persistent_t& pers = activator->client_record->pers;
    if (!pers.inventory[index]) {
        // Limits the message, not the check for the key. If it is shown at time 10, further tries
        // stay silent until 15, but a player who brings the key at 12 gets through.
        if (level.level_time < self->touch_time)
            return;
        self->touch_time = level.level_time + KEY_MESSAGE_INTERVAL;
        const char* name = self->item->display_name ? self->item->display_name : "";
        // For these three items the refusal is silent, though the interval above is still started.
        if (std::strcmp(name, "Fuse") != 0 && std::strcmp(name, "Oil Can") != 0 && std::strcmp(name, "Valve") != 0)
            gi.print_centered(activator, "You need the %s", name);
        return;
    }
    // Outside cooperative play the one player who used the lock pays with one item.
    if (!coop->value) {
        pers.inventory[index]--;
    } else if (self->item->classname && std::strcmp(self->item->classname, "key_fuse") == 0) {
        int bit = 0;
        // Finds the lowest fuse bit the activator holds. With fuse_bits 6 (binary 110), bit 0 is
        // clear and bit 1 is set, so the search stops at 1 and the mask is 2.
        while (bit < 8 && !(pers.fuse_bits & (1 << bit)))
            bit++;
        if (bit < 8) {
            int mask = 1 << bit;
            // Player entities occupy slots 1 to maxclients. Everyone who holds this same fuse
            // gives it up together, one item and one bit each, so their other fuses stay usable.
            for (int i = 1; i <= game.maxclients; i++) {
                edict_t* p = &g_edicts[i];
                if (!p->in_use || !p->client_record || !(p->client_record->pers.fuse_bits & mask))
                    continue;
                if (p->client_record->pers.inventory[index] > 0)
                    p->client_record->pers.inventory[index]--;
                p->client_record->pers.fuse_bits &= ~mask;
            }
        }
    } else {
        // Other keys are shared by the whole team, so the lock takes every copy, however many each
        // player holds.
        for (int i = 1; i <= game.maxclients; i++) {
            edict_t* p = &g_edicts[i];
            if (p->in_use && p->client_record)
                p->client_record->pers.inventory[index] = 0;
        }
    }
    G_FireTargets(self, activator);
    // The lock works once; later uses find no callback. Refused tries return earlier and leave it
    // in place.
    self->use = nullptr;
}

// The item name comes from st, the keys of the entity being spawned, so it has to be resolved
// here. Each failed check returns before the use callback is set, leaving an entity that ignores
// uses.
void trigger_key(edict_t* ent)
{
    if (!st.item) {
        gi.game_log("no key item for trigger_key at %s\n", G_VecToText(ent->state.origin));
        return;
    }
    ent->item = G_ItemByClassname(st.item);
    if (!ent->item) {
        gi.game_log("item %s not found for trigger_key at %s\n", st.item, G_VecToText(ent->state.origin));
        return;
    }
    if (!ent->target) {
        gi.game_log("%s at %s has no target\n", ent->classname, G_VecToText(ent->state.origin));
        return;
    }
    ent->use = trigger_key_on_use;
}

// Runs on the helper entity made by UnlockTarget. It keeps that entity for another second after
// starting the sound, then has it released.
void unlock_sound_think(edict_t* self)
{
    gi.entity_sound(self, CHAN_VOICE, gi.sound_index("world/doors/dr_unlock.wav"), 1, 1, 0);
    self->think = ED_Release;
    self->think_time = level.level_time + 1.0f;
}

namespace {

// Unlocks the locked door the trigger names; the unlock sound plays at the given point.
void UnlockTarget(edict_t* self, const float* sound_at)
{
    edict_t* door = nullptr;
    if (self->target) {
        for (int i = 1; i < g_export.num_edicts; i++) {
            edict_t* e = &g_edicts[i];
            // Only the first entity with the name is considered. If that one is not locked, no
            // later match is tried.
            if (e->targetname && std::strcmp(e->targetname, self->target) == 0) {
                door = e;
                break;
            }
        }
    }
    self->target_ent = door;
    // A key of -1 marks a locked door. The check also keeps the sound from playing for a door that
    // is already open to use.
    if (door && door->key == -1) {
        door->key = 0;
        door->targetname = nullptr;
        edict_t* sound = ED_Alloc();
        sound->classname = const_cast<char*>("unlock_sound");
        if (sound_at)
            Vec3_Copy(sound_at, sound->state.origin);
        sound->think = unlock_sound_think;
        // The sound starts a frame later, from the helper's own think, so it does not depend on
        // the trigger, which its callers release straight after this.
        sound->think_time = level.level_time + FRAMETIME;
    }
}

}  // namespace

// The first touch by a player spends the trigger, whether or not a locked door was found.
void trigger_unlock_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!G_ClassIs(other, "player"))
        return;
    UnlockTarget(self, other->state.origin);
    ED_Release(self);
}

void trigger_unlock_on_use(edict_t* self, edict_t* other, edict_t* activator)
{
    // The sound is placed at the entity that used the trigger, but only when there is an activator
    // too.
    UnlockTarget(self, activator && other ? other->state.origin : nullptr);
    self->target = nullptr;
    ED_Release(self);
}

void trigger_unlock(edict_t* ent)
{
    ent->solid = ENTSOLID_TRIGGER;
    if (ent->model)
        gi.set_model(ent, ent->model);
    ent->server_flags |= SVFLAG_NOT_SENT;
    ent->touch = trigger_unlock_on_touch;
    ent->use = trigger_unlock_on_use;
    gi.link_entity(ent);
}

void trigger_motorcycle_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!G_ClassIs(other, "player") || !G_IsPlayer(other))
        return;
    // Released only when the call reports success; otherwise the trigger stays and a later touch
    // can try again.
    if (EP_MotorcycleBattery(other, self))
        ED_Release(self);
}

void trigger_motorcycle(edict_t* ent)
{
    ent->solid = ENTSOLID_TRIGGER;
    if (ent->model)
        gi.set_model(ent, ent->model);
    ent->server_flags |= SVFLAG_NOT_SENT;
    ent->touch = trigger_motorcycle_on_touch;
    gi.link_entity(ent);
}

// ---------------------------------------------------------------------------------------
// Hurt, push, gravity and jump volumes

namespace {

// False while the trigger rests between hurts.
bool HurtDue(edict_t* self)
{
    // Half a frame of slack: level times are float sums and must not skip a due hurt.
    if (level.level_time + FRAMETIME * 0.5f < self->stamp_time)
        return false;
    // The stamp belongs to the trigger, not to the toucher, and is moved on as soon as a hurt is
    // granted. Callers must therefore call HurtDue last, after the checks that may turn a toucher
    // away, or a refused toucher would use up the turn.
    self->stamp_time = level.level_time + ((self->spawnflags & HURT_SLOW) ? 1.0f : FRAMETIME);
    return true;
}

int HurtFlags(const edict_t* self) { return (self->spawnflags & HURT_NO_PROTECTION) ? DMGF_ABSOLUTE : 0; }

void ToggleSolid(edict_t* self)
{
    // Turning the volume off makes it non-solid, so it gets no touches while its callbacks stay in
    // place for the next use.
    self->solid = self->solid == ENTSOLID_NONE ? ENTSOLID_TRIGGER : ENTSOLID_NONE;
    gi.link_entity(self);
}

const vec3_t no_dir = {0, 0, 0};

// Shared spawn of the three hurt triggers, which differ in their callbacks. A dmg of 0 counts as
// not given and becomes 5.
void HurtSpawn(edict_t* ent, ent_touch_fn touch, ent_use_fn use)
{
    trigger_init(ent);
    ent->touch = touch;
    if (!ent->dmg)
        ent->dmg = 5;
    // Must follow trigger_init, which makes every trigger solid and would undo HURT_START_OFF.
    ent->solid = (ent->spawnflags & HURT_START_OFF) ? ENTSOLID_NONE : ENTSOLID_TRIGGER;
    if (ent->spawnflags & HURT_TOGGLE)
        ent->use = use;
    gi.link_entity(ent);
}

}  // namespace

void trigger_hurt_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!other->damage_mode)
        return;
    // In team play, style 1 or 2 limits the hurt to players of that team; any other style hurts
    // everyone.
    bool filter = teamplay->value != 0 && (self->style == 1 || self->style == 2);
    // In deathmatch, setting dm_modern_entities to 0 switches the team filter off, so the trigger
    // hurts both teams.
    if (deathmatch->value && dm_modern_entities && dm_modern_entities->value == 0)
        filter = false;
    // The player test comes first because only players are sure to have a client record to read
    // the team from.
    if (filter && (!G_IsPlayer(other) || other->client_record->pers.team != self->style))
        return;
    if (!HurtDue(self))
        return;
    G_ApplyDamage(other, self, self, no_dir, other->state.origin, no_dir, self->dmg, self->dmg, HurtFlags(self),
                  KILL_HURT);
}

void trigger_hurt_on_use(edict_t* self, edict_t*, edict_t*) { ToggleSolid(self); }
void trigger_hurt_fire_on_use(edict_t* self, edict_t*, edict_t*) { ToggleSolid(self); }
void trigger_hurt_electric_on_use(edict_t* self, edict_t*, edict_t*) { ToggleSolid(self); }

void trigger_hurt(edict_t* ent) { HurtSpawn(ent, trigger_hurt_on_touch, trigger_hurt_on_use); }

void trigger_hurt_electric_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!HurtDue(self))
        return;
    vec3_t spark;
    Vec3_Copy(other->state.origin, spark);
    for (int i = 0; i < ELECTRIC_SPARKS; i++) {
        spark[2] += static_cast<float>(other->eye_height) + G_CRandom() * 16.0f - 8.0f;
        // The order of these writes is the message layout the client reads: type, count, position,
        // direction, colour. Changing it would garble this message and what follows it.
        gi.msg_byte(svc_temp_entity);
        gi.msg_byte(TE_SPLASH);
        gi.msg_byte(self->count);
        gi.msg_position(spark);
        gi.msg_direction(self->move_dir);
        gi.msg_byte(G_IsPlayer(other) ? 7 : 1);
        gi.multicast(other->state.origin, MC_SEE);
    }
    // Anything that is not a player gets the sparks alone, without the push, the sound or the
    // damage.
    if (!G_IsPlayer(other))
        return;
    // Replaces the player's velocity instead of adding to it, so the throw is the same however
    // fast they came in.
    Vec3_Scale(self->move_dir, self->speed, other->velocity);
    gi.entity_sound(other, CHAN_VOICE, gi.sound_index("world/shock.wav"), 1, 1, 0);
    int cause = deathmatch->value && dm_modern_entities && dm_modern_entities->value == 0 ? KILL_FALLING
                                                                                           : KILL_ELECTRIC;
    // The player is passed as inflictor and attacker too, so the death counts as their own, unlike
    // trigger_hurt, which names the trigger.
    G_ApplyDamage(other, other, other, no_dir, other->state.origin, no_dir, self->dmg, self->dmg, HurtFlags(self),
                  cause);
}

void trigger_hurt_electric(edict_t* ent)
{
    HurtSpawn(ent, trigger_hurt_electric_on_touch, trigger_hurt_electric_on_use);
    // The count sent with each splash message. It overrides whatever count the map gave.
    ent->count = 5;
}

void trigger_hurt_fire_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!HurtDue(self))
        return;
    G_ApplyDamage(other, other, other, no_dir, other->state.origin, no_dir, self->dmg, self->dmg, HurtFlags(self),
                  KILL_FLAMETHROWER);
}

void trigger_hurt_fire(edict_t* ent) { HurtSpawn(ent, trigger_hurt_fire_on_touch, trigger_hurt_fire_on_use); }

void trigger_push_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    // Grenades are tested by class first, so they are pushed whatever their health; everything
    // else must be alive.
    if (G_ClassIs(other, "grenade")) {
        Vec3_Scale(self->move_dir, self->speed * 10.0f, other->velocity);
    } else if (other->health > 0) {
        // The speed is multiplied by ten: the default of 1000 gives 10000 units per second along
        // move_dir, replacing the old velocity.
        Vec3_Scale(self->move_dir, self->speed * 10.0f, other->velocity);
        if (G_IsPlayer(other)) {
            game_client_t* cl = other->client_record;
            // Keeps the stored velocity equal to the new one, so comparing the two does not show
            // the push as a sudden change.
            Vec3_Copy(other->velocity, cl->old_velocity);
            // A jump pad freezes the player's controls. Only in deathmatch can dm_jumppad_lock 0
            // prevent that; elsewhere the cvar has no say.
            bool lock = (self->spawnflags & PUSH_JUMP_PAD) &&
                        !(deathmatch->value && G_CvarValue("dm_jumppad_lock", "1") == 0);
            if (lock)
                cl->controls_frozen = 1;
            // Touches repeat for as long as the player is inside, so the sound is held to one
            // start per 1.5 seconds and player.
            if (level.level_time > other->fly_sound_time) {
                other->fly_sound_time = level.level_time + 1.5f;
                gi.entity_sound(other, 0, windfly_sound, 1, 1, 0);
            }
        }
    }
    if (self->spawnflags & PUSH_ONCE)
        ED_Release(self);
}

void trigger_push(edict_t* ent)
{
    trigger_init(ent);
    windfly_sound = gi.sound_index("misc/windfly.wav");
    ent->touch = trigger_push_on_touch;
    if (!ent->speed)
        ent->speed = 1000;
    gi.link_entity(ent);
}

void trigger_gravity_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    // Sets the value outright, and leaving the volume does not restore the old one. Another
    // trigger_gravity is the way to change it back.
    other->gravity_scale = self->gravity_scale;
}

void trigger_gravity(edict_t* ent)
{
    // Tested before the conversion below, since atoi must not be given a null pointer.
    if (!st.gravity) {
        gi.game_log("trigger_gravity without gravity set at %s\n", G_VecToText(ent->state.origin));
        ED_Release(ent);
        return;
    }
    trigger_init(ent);
    // Read as a whole number: "0.5" is 0.
    ent->gravity_scale = static_cast<float>(std::atoi(st.gravity));
    ent->touch = trigger_gravity_on_touch;
    gi.link_entity(ent);
}

void trigger_monsterjump_on_touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    // Flyers and swimmers are not affected, and the next check leaves only living characters.
    if (other->flags & (ENTFLAG_FLY | ENTFLAG_SWIMMING))
        return;
    if ((other->server_flags & SVFLAG_CORPSE) || !(other->server_flags & SVFLAG_CHARACTER))
        return;
    other->velocity[0] = self->move_dir[0] * self->speed;
    other->velocity[1] = self->move_dir[1] * self->speed;
    // A character already in the air has its horizontal course corrected but gets no second lift.
    if (!other->groundentity)
        return;
    other->groundentity = nullptr;
    // The height is used directly as upward speed and is not multiplied by speed. With the
    // defaults, a jump is 200 forward and 200 up.
    other->velocity[2] = self->move_dir[2];
}

void trigger_monsterjump(edict_t* ent)
{
    if (!ent->speed)
        ent->speed = 200;
    if (!st.height)
        st.height = 200;
    // A yaw of 0 would look like no direction to trigger_init. 360 is the same heading and passes
    // its test.
    if (ent->state.angles[1] == 0)
        ent->state.angles[1] = 360;
    trigger_init(ent);
    ent->touch = trigger_monsterjump_on_touch;
    // Must come after trigger_init, which works out move_dir from the angles and would overwrite
    // the height.
    ent->move_dir[2] = static_cast<float>(st.height);
    gi.link_entity(ent);
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(ED_Release);
// Every touch, use and think function assigned above has an entry in this list, and a newly
// assigned callback needs one too.
G_SAVED_FUNCTION(trigger_multi_fire);
G_SAVED_FUNCTION(trigger_multi_on_touch);
G_SAVED_FUNCTION(trigger_once_holstered_on_touch);
G_SAVED_FUNCTION(trigger_multi_on_use);
G_SAVED_FUNCTION(trigger_enable_on_use);
G_SAVED_FUNCTION(trigger_multi_rearm);
G_SAVED_FUNCTION(trigger_relay_on_use);
G_SAVED_FUNCTION(trigger_counter_on_use);
G_SAVED_FUNCTION(trigger_key_on_use);
G_SAVED_FUNCTION(trigger_unlock_on_touch);
G_SAVED_FUNCTION(trigger_unlock_on_use);
G_SAVED_FUNCTION(unlock_sound_think);
G_SAVED_FUNCTION(trigger_motorcycle_on_touch);
G_SAVED_FUNCTION(trigger_hurt_on_touch);
G_SAVED_FUNCTION(trigger_hurt_on_use);
G_SAVED_FUNCTION(trigger_hurt_electric_on_touch);
G_SAVED_FUNCTION(trigger_hurt_electric_on_use);
G_SAVED_FUNCTION(trigger_hurt_fire_on_touch);
G_SAVED_FUNCTION(trigger_hurt_fire_on_use);
G_SAVED_FUNCTION(trigger_push_on_touch);
G_SAVED_FUNCTION(trigger_gravity_on_touch);
G_SAVED_FUNCTION(trigger_monsterjump_on_touch);
