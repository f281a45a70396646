// What the core of the game module uses of the weapons: the weapon rows' functions of the
// item list, putting a new weapon in hand, and dropping an item from an entity.
#pragma once

#include "game/g_local.h"

int W_PickupWeapon(edict_t* item, edict_t* player);
void W_UseWeapon(edict_t* player, itemdef_t* item);
void W_DropWeapon(edict_t* player, itemdef_t* item);
void W_WeaponFrame(edict_t* player);
void W_ApplyNewWeapon(edict_t* player);
edict_t* G_DropDeathWeapon(edict_t* ent, const char* classname);

// The clip kind of a weapon, from its display name, and the rounds a clip of it holds.
enum clipindex_t : int {
    CLIP_NONE = 0,
    CLIP_PISTOL = 1,
    CLIP_SHOTGUN = 2,
    CLIP_TOMMYGUN = 3,
    CLIP_HMG = 4,
    CLIP_GRENADE_LAUNCHER = 5,
    CLIP_BAZOOKA = 6,
    CLIP_FLAMETHROWER = 7,   // fires from the gas count
    CLIP_KINDS = 8,
};
clipindex_t W_ClipIndex(const itemdef_t* weapon);
int W_ClipSize(clipindex_t clip);
// Chooses the best weapon that still has ammunition, else the crowbar or the pipe.
void W_NoAmmoWeaponChange(edict_t* player);

// The model-part hit test. The answer's entity, when it carries ENTFLAG_MDX_BBOX, is a part box
// whose count and dmg name the part and the object; with damage 0 the boxes are only placed.
trace_result_t MDX_HitCheck(edict_t* ent, const vec3_t start, const vec3_t end, int damage);
int MDX_PlacedBoxes();
edict_t* MDX_HitBox(int i);
// The box of a part's object in model axes (first animation frame); false without one.
bool MDX_ObjectBox(const edict_t* ent, int part, int object, vec3_t mins, vec3_t maxs);

// Instant-hit attacks: bullets, pellets and blows. Spreads are in units at 8192 units.
void W_FireBullet(edict_t* shooter, const vec3_t start, const vec3_t aim, int damage, int kick, int hspread,
                  int vspread, int cause);
void W_FirePellets(edict_t* shooter, const vec3_t start, const vec3_t aim, int damage, int kick, int hspread,
                   int vspread, int count, int cause);
void W_TraceBullet(edict_t* shooter, const vec3_t start, const vec3_t aim, int damage, int kick, int impact_kind,
                   int hspread, int vspread, int cause);
int W_MeleeAttack(edict_t* attacker, const vec3_t start, const vec3_t aim, int damage, int kick, int cause);
int W_PlayerMeleeAttack(edict_t* attacker, const vec3_t start, const vec3_t aim, int damage, int kick, int cause);
int W_ShortMeleeAttack(edict_t* attacker, const vec3_t start, const vec3_t aim, int damage);
int W_TraceMelee(edict_t* attacker, const vec3_t start, const vec3_t aim, float reach, int damage, int kick,
                 int cause);
void W_DamageSkin(edict_t* target);
void AI_WarnOfShot(edict_t* shooter, const vec3_t start, const vec3_t dir, float speed);
// The effect timers of the bullets start over with a new game.
void W_ResetEffectTimers();

// Projectiles and their callbacks.
void W_FireGrenade(edict_t* shooter, const vec3_t start, const vec3_t aim, int damage, float speed, float fuse,
                   float radius);
void W_ThrowDynamite(edict_t* thrower, const vec3_t start, const vec3_t aim, int damage, float speed, float fuse,
                     float radius);
void W_FireRocket(edict_t* shooter, const vec3_t start, const vec3_t aim, int damage, int speed, float radius,
                  int area_damage);
// start receives the muzzle point.
void W_FireFlames(edict_t* shooter, vec3_t start, const vec3_t aim, int damage, int kick, int cause);
void W_GrenadeTouch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surface);
void W_GrenadeExplode(edict_t* self);
void W_RocketTouch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surface);
void W_RocketDie(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                 int object);
void W_RocketExpire(edict_t* self);
void W_FireBolt(edict_t* shooter, const vec3_t start, const vec3_t dir, int damage, int speed, int effects,
                int target_bolt);
void W_BoltTouch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surface);
void W_FlameThink(edict_t* self);
// One step of a flame's flight: it moves by its velocity, passes shot-permeable brushes,
// bounces off the rest (halving its speed the first time) and scorches wood no nearer than
// the spacing to the last scorch of the last half second.
using flame_trace_fn = trace_result_t (*)(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                                          edict_t* pass, int mask);
void W_FlameMove(edict_t* self, flame_trace_fn trace, float scorch_spacing);
