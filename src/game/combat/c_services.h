// What the core of the game module uses of the weapons: the weapon rows' functions of the
// item list, putting a new weapon in hand, and dropping an item from an entity.
#pragma once

#include "game/g_local.h"

int W_PickupWeapon(edict_t* item, edict_t* player);
void W_UseWeapon(edict_t* player, itemdef_t* item);
void W_UseSidearm(edict_t* player, itemdef_t* item);
void W_DropWeapon(edict_t* player, itemdef_t* item);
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
static_assert(CLIP_KINDS == WEAPON_CLIP_KINDS, "the client record keeps one clip per kind");
clipindex_t W_ClipIndex(const itemdef_t* weapon);
int W_ClipSize(clipindex_t clip);
// Chooses the best weapon that still has ammunition, else the crowbar or the pipe.
void W_NoAmmoWeaponChange(edict_t* player);
constexpr unsigned RF2_FLAMING = 0x800;   // the flamethrower is firing
constexpr int CONTENTS_SHOT_PERMEABLE = 0x80;   // brush contents shots pass through
constexpr int SILENCER_SHOTS = 20;              // shots a fitted silencer lasts
// The empty click, at most once a second.
void W_NoAmmoClick(edict_t* player);

// Weapon modifications bought in the shop (pers.weapon_mods).
enum : int {
    MOD_PISTOL_RATE = 1,
    MOD_PISTOL_RELOAD = 2,
    MOD_PISTOL_DAMAGE = 4,
    MOD_HMG_COOLING = 8,
};

enum weaponstate_t : int {
    WEAPON_READY = 0,            // idle frames run; fire requests are taken
    WEAPON_ACTIVATING = 1,       // the raise animation
    WEAPON_DROPPING = 2,         // the lower animation; then the pending weapon comes
    WEAPON_FIRING = 3,
    WEAPON_RELOADING = 4,        // ends (and commits a pending reload) at the last fire frame
    WEAPON_RELOAD_LOOP = 5,      // driven by the weapon think itself (the shotgun's shells)
    WEAPON_RELOAD_SILENCED = 6,  // the silenced pistol's reload, committed at frame 43
};

// The state machine every weapon think drives: activate last a, fire last b, idle last d,
// deactivate last e; pause and fire frames are 0-terminated lists.
void W_WeaponGeneric(edict_t* player, int a, int b, int d, int e, const int* pause, const int* fire,
                     void (*fire_fn)(edict_t* player));
// Clips and reloads: a reload under the cancel rule moves its rounds at the animation's end.
void W_FillEmptyClip(game_client_t* client, itemdef_t* weapon, itemdef_t* ammo);
void W_StartReload(edict_t* player, int frame, int state, int size);
void W_FinishReload(game_client_t* client);
bool W_ReloadCancel();

// The weapon catalogue: frames, view parts and the functions of each player weapon.
struct weapon_view_part_t {
    int slot;
    const char* model;   // null ends the list
    int hidden;          // objects hidden at first
};
struct weapon_def_t {
    const char* name;    // the item's display name
    int a, b, d, e;
    int pause[3];
    int fire[11];
    void (*fire_fn)(edict_t* player);
    weapon_view_part_t parts[4];
};
const weapon_def_t* W_WeaponDef(const itemdef_t* weapon);
void W_PipeThink(edict_t* player);
void W_CrowbarThink(edict_t* player);
void W_PistolThink(edict_t* player);
void W_SPistolThink(edict_t* player);
void W_ShotgunThink(edict_t* player);
void W_TommygunThink(edict_t* player);
void W_HMGThink(edict_t* player);
void W_GrenadeLauncherThink(edict_t* player);
void W_BazookaThink(edict_t* player);
void W_FlamethrowerThink(edict_t* player);
// The point beside the player an offset (forward, right, up) names, mirrored for the left hand.
void W_ProjectSource(edict_t* player, const vec3_t origin, const vec3_t offset, const vec3_t forward,
                     const vec3_t right, vec3_t out);
void W_ShellThink(edict_t* shell);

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
// A muzzle flash message (svc_muzzleflash or svc_muzzlflash3) of an entity, to those who see the point.
void W_MuzzleFlash(int message, edict_t* ent, int kind, const vec3_t at);
// The axes of a shot's direction (any of them null when not wanted).
void W_DirectionAxes(const vec3_t dir, vec3_t forward, vec3_t right, vec3_t up);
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
