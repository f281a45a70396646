// Machines, small breakables and emitters: the air conditioner, fan and roof vent that loop their
// frames, the fan, phone and radio that burst into metal, the extinguishers that explode, the blimp
// that travels a path once used, and the smoke and steam emitters.
#include <cstring>

#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/props/pr_local.h"
#include "game/world/w_services.h"

namespace {

constexpr int RADIO_UNBREAKABLE = 666;   // a health key of this leaves the radio whole
// Default for the radio and the roof vent when the map gives no health.
constexpr int SMALL_HEALTH = 25;
constexpr int EXTINGUISHER_DMG = 25;
constexpr float BLIMP_SPEED = 20.0f;
constexpr float EMITTER_PERIOD = 0.5f;
constexpr int SPARK_COUNT = 25;

struct smoke_size_t {
    const char* classname;
    int size;
};
// props_smoke copies the size into firetype, which smoke_think sends as one byte.
const smoke_size_t smoke_sizes[] = {{"smoke_esm", 5}, {"smoke_sm", 10}, {"smoke_med", 20}, {"smoke_lg", 30}};

// Opacity in tenths, 0 lets the client choose.
int Opacity(const edict_t* ent) { return ent->alphalevel; }

// The pieces are placed from the entity's box, so they are thrown before it is freed. Contents and
// crash sound are left to props_metal_burst.
void props_small_burst(edict_t* self)
{
    Prop_ThrowMetal(self);
    ED_Release(self);
}

// The targets fire and the sparks show at once, while the burst that frees the entity waits a
// frame.
void props_small_die(edict_t* self, edict_t*, edict_t* attacker, int, float*, int, int)
{
    self->damage_mode = 0;
    self->activator = attacker;
    self->think = props_small_burst;
    self->think_time = level.level_time + FRAMETIME;
    G_FireTargets(self, attacker);
    vec3_t at;
    Vec3_Add(self->state.origin, G_TempVec(0, 0, 8), at);
    // The client reads these fields in the order written, so none may be moved or dropped. The
    // multicast sends the finished message.
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_SPLASH);
    gi.msg_byte(SPARK_COUNT);
    gi.msg_position(at);
    gi.msg_direction(self->move_dir);
    gi.msg_byte(1);
    gi.multicast(at, MC_SEE);
}

// Neither frees the vent nor sets a new think_time, so the pieces fly once and the broken model
// stays in place.
void props_roof_vent_burst(edict_t* self) { Prop_ThrowMetal(self); }

void props_roof_vent_die(edict_t* self, edict_t*, edict_t* attacker, int, float*, int, int)
{
    // Frames counted on the old model mean nothing on the broken one, so it starts from 0.
    // Replacing the think below also ends any looping animation.
    self->state.frame = 0;
    self->damage_mode = 0;
    self->activator = attacker;
    Prop_SetModel(self, "models/props/ventbroke/tris.md2");
    self->think = props_roof_vent_burst;
    self->think_time = level.level_time + FRAMETIME;
}

// The blast comes last: damage_mode is already cleared and the think set, so the radius damage
// cannot start this death a second time.
void props_extinguisher_die(edict_t* self, edict_t*, edict_t* attacker, int, float*, int, int)
{
    self->damage_mode = 0;
    self->activator = attacker;
    self->think = props_metal_burst;
    self->think_time = level.level_time + FRAMETIME;
    Prop_Explosion(self, self->state.origin);
    // The radius grows with the damage: the default dmg of 25 reaches 25 + 40 = 65 units.
    G_DamageInRadius(self, attacker, static_cast<float>(self->dmg), nullptr, static_cast<float>(self->dmg + 40),
                     KILL_EXPLOSIVE);
}

// Runs for the first use only. It makes the blimp visible, then hands this use and later ones to
// train_on_use.
void props_blimp_use(edict_t* self, edict_t* other, edict_t* activator)
{
    self->server_flags &= ~SVFLAG_NOT_SENT;
    self->use = train_on_use;
    train_on_use(self, other, activator);
}

void smoke_think(edict_t* self)
{
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_SMOKE_BURST);
    gi.msg_position(self->state.origin);
    gi.msg_byte(self->firetype);
    gi.msg_byte(Opacity(self));
    gi.multicast(self->state.origin, MC_SEE);
    // Set again after each puff, so the emitter runs for as long as the entity exists.
    self->think_time = level.level_time + EMITTER_PERIOD;
}

void props_steam_machine_think(edict_t* self)
{
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_SMOKE_COLUMN);
    gi.msg_position(self->state.origin);
    gi.msg_direction(self->state.angles);
    // Four general entity fields serve here as message parameters. They go out in this order with
    // the opacity last, one byte each; props_steam_machine caps them beforehand.
    for (int v : {self->firetype, self->deadticks, self->thudsurf, self->thudsnd, Opacity(self)})
        gi.msg_byte(v);
    gi.multicast(self->state.origin, MC_SEE);
    self->think_time = level.level_time + EMITTER_PERIOD;
}

void StartEmitter(edict_t* ent, ent_think_fn think)
{
    // Only the upper end is limited: 15 becomes 10, while 0 passes through and leaves the choice
    // to the client.
    if (ent->alphalevel > 10)
        ent->alphalevel = 10;
    ent->think = think;
    ent->think_time = level.level_time + FRAMETIME;
    gi.link_entity(ent);
}

// 0 or above the cap takes the default; negative values pass.
void KeyDefault(int32_t& key, int cap, int fallback)
{
    // With cap 100 and fallback 15, a key of 0 or 120 becomes 15, 100 stays, and -5 stays.
    if (key == 0 || key > cap)
        key = fallback;
}

}  // namespace

void props_machine(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    // Of the classes that spawn here only the fan can be broken; the others just stand or loop.
    if (std::strcmp(ent->classname, "props_fan") == 0) {
        ent->damage_mode = 1;
        ent->die = props_small_die;
    }
    gi.link_entity(ent);
}

void props_small_breakable(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    bool radio = std::strcmp(ent->classname, "props_radio") == 0;
    // The default goes in before the test below, so a radio without a health key is breakable.
    if (radio && !ent->health)
        ent->health = SMALL_HEALTH;
    // The special value counts for the radio alone; another class with 666 health still breaks.
    if (!radio || ent->health != RADIO_UNBREAKABLE) {
        ent->damage_mode = 1;
        ent->die = props_small_die;
    }
    gi.link_entity(ent);
}

void props_roof_vent(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    if (!ent->health)
        ent->health = SMALL_HEALTH;
    gi.link_entity(ent);
    ent->damage_mode = 1;
    ent->die = props_roof_vent_die;
}

void props_extinguisher(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    if (!ent->dmg)
        ent->dmg = EXTINGUISHER_DMG;
    ent->damage_mode = 1;
    ent->die = props_extinguisher_die;
    gi.link_entity(ent);
}

void props_blimp(edict_t* ent)
{
    // Checked before the model is set up, because a blimp without a path has nowhere to go. It is
    // logged and freed.
    if (!ent->target) {
        gi.game_log("props_blimp without a target at %s\n", G_VecToText(ent->state.origin));
        ED_Release(ent);
        return;
    }
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    if (!ent->speed)
        ent->speed = BLIMP_SPEED;
    // Acceleration and deceleration equal the speed, so one key sets all three: the default makes
    // each of them 20.
    ent->mover.speed = ent->mover.accel = ent->mover.decel = ent->speed;
    ent->server_flags |= SVFLAG_NOT_SENT;
    // The path is looked up a frame later, so the result does not depend on where the blimp stands
    // in the map's entity order.
    ent->think = train_find;
    ent->think_time = level.level_time + FRAMETIME;
    ent->use = props_blimp_use;
    gi.link_entity(ent);
}

void props_smoke(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    // A class that is not in the table keeps the firetype it already has.
    for (const smoke_size_t& s : smoke_sizes)
        if (std::strcmp(s.classname, ent->classname) == 0)
            ent->firetype = s.size;
    StartEmitter(ent, smoke_think);
}

void props_steam_machine(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    // The map's keys arrive in these fields, and props_steam_machine_think sends them in the same
    // order.
    KeyDefault(ent->firetype, 100, 15);
    KeyDefault(ent->deadticks, 10, 2);
    KeyDefault(ent->thudsurf, 10, 5);
    KeyDefault(ent->thudsnd, 10, 5);
    StartEmitter(ent, props_steam_machine_think);
}

G_SAVED_FUNCTION(props_small_burst);
G_SAVED_FUNCTION(props_small_die);
G_SAVED_FUNCTION(props_roof_vent_burst);
G_SAVED_FUNCTION(props_roof_vent_die);
G_SAVED_FUNCTION(props_extinguisher_die);
G_SAVED_FUNCTION(props_blimp_use);
G_SAVED_FUNCTION(smoke_think);
G_SAVED_FUNCTION(props_steam_machine_think);
