// What the core of the game module uses of the players, weapons and combat code: the player
// entry points of the export table, per-frame player steps, damage, hit boxes, persistence
// and the game side's ragdoll hooks.
#pragma once

#include "game/g_local.h"

// Export-table entries.
int Player_Connect(edict_t* ent, char* userinfo);
void Player_Enter(edict_t* ent);
void Player_UserinfoChanged(edict_t* ent, char* userinfo);
void Player_Disconnect(edict_t* ent);
void Player_Command(edict_t* ent);
// The order a follower key's word gives (key1 follow, key2 move out, key3 hold); 0 none.
int Player_OrderOfWord(const char* word);
void Player_Think(edict_t* ent, movecmd_t* command);

// Connection, persistence and spawning, for the other player Parts.
void Player_InitPersistent(game_client_t* client);
void Player_SavePersistent(game_client_t* client);
void Player_SetFullOrigin(game_client_t* client, const vec3_t position);
// Players chasing this one stop and are sent a fresh scoreboard.
void Player_StopChasers(edict_t* ent);
// A player that holds a character slot is forgotten and, above slot 0, gives the slot up.
void Player_LeaveCharacterTable(edict_t* ent);
// The arrival and departure flash at a player, to those who can see it.
constexpr int MZ_ENTER = 9;
constexpr int MZ_LEAVE = 10;
void Player_SendFlash(edict_t* ent, int kind);
constexpr float AIR_SECONDS = 12.0f;      // air a player has once the head is above water
constexpr int DEATH_PRIORITY = 6;         // animation priority of the death animation
constexpr float GESTURE_SHOWN = 2.0f;     // seconds a speech or activate gesture holds
bool Player_IsFemale(const edict_t* ent);
bool Player_IsNeuter(const edict_t* ent);
bool G_CastEnabled();
bool G_AnyCastEnabled();
void Player_EnterDeathmatch(edict_t* ent);
void Player_Spawn(edict_t* ent);
void Spawn_SelectPoint(edict_t* ent, vec3_t origin, vec3_t angles);
float Spawn_NearestPlayerDistance(const edict_t* spot);
void Player_MoveToIntermission(edict_t* ent);
void Player_FreezeAtCutsceneView(edict_t* ent);
void Player_FreezeAtShopView(edict_t* ent);
void Player_Pain(edict_t* self, edict_t* other, float kick, int damage, int part, int object);
trace_result_t Player_MoveTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end);
// The engine's movement on a body's origin and velocity; with a command the snap flag and the
// inputs are set from it, without one the caller (the driven vehicle) has set them.
void Player_RunMovement(game_client_t* client, move_context_t& ctx, vec3_t origin, vec3_t velocity,
                        const movecmd_t* cmd);
void Player_RateNoticeThink(edict_t* self);
// A userinfo number: the value's leading digits, 0 when there are none.
int Player_UserinfoInt(const char* userinfo, const char* key);
// The field of view a userinfo asks for, within the server's rules.
float Player_FieldOfView(const char* userinfo);

// Spawn functions of the spawn-point classes.
void info_player_start(edict_t* ent);
void info_player_deathmatch(edict_t* ent);
void info_player_coop(edict_t* ent);
void info_player_intermission(edict_t* ent);
void info_box_intermission(edict_t* ent);
void Spawn_AddJailSpots(edict_t* self);

// Death, respawn, spectators, the scoreboard and the weapon in hand.
// The player dies by his own hand (the kill command, leaving a team).
void Player_Suicide(edict_t* ent);
void Player_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                int object);
void Player_Respawn(edict_t* ent);
void Player_BecomeSpectator(edict_t* ent, int announce);
void Player_LeaveSpectator(edict_t* ent);
void Body_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part, int object);
void Body_SinkThink(edict_t* self);
void HUD_ScoreboardLayout(edict_t* ent, edict_t* killer);
void HUD_SetStatusValues(edict_t* ent);
void Player_ChaseCamUpdate(edict_t* ent);
void W_RunWeaponFrame(edict_t* ent);
void Player_FlashlightSpot(edict_t* ent);
void G_EmitNoise(edict_t* who, int kind);

// Per-frame and level steps.
void Player_FrameBegin(edict_t* ent);
void Player_EndFrame(edict_t* ent);
// Adds a colour with its alpha over a screen blend of four floats.
void View_AddBlend(float r, float g, float b, float a, float* blend);
void G_StartIntermission(edict_t* target);
void Player_HolsterInSafeMap(edict_t* ent);
void Player_SaveAllPersistent();
void G_InitBodyQueue();
void MDX_CreateHitBoxes();
constexpr int MDX_HIT_BOXES = 32;

// Marks left on players; the list holds at most this many.
constexpr int MAX_MARKS = 65535;
void G_ClearMarks();
void G_FreeMarks();
int G_MarkCount();
void G_AddMark(void* mark);

// Damage flags passed with every hit; other bits pass through untouched.
enum damage_flags_t : int {
    DMGF_AREA = 0x1,            // radius damage
    DMGF_NO_ARMOUR = 0x2,
    DMGF_NO_KNOCKBACK = 0x8,
    DMGF_BULLET = 0x10,         // bullet effect, armour piece by the bullet roll
    DMGF_ABSOLUTE = 0x20,       // ignores immortality and friendly fire
};

// The cause of a death, passed with every hit.
enum killcause_t : int {
    KILL_UNKNOWN = 0,
    KILL_SHOTGUN = 2,
    KILL_TOMMYGUN = 4,
    KILL_GRENADE_SPLASH = 7,
    KILL_ROCKET = 8,
    KILL_ROCKET_SPLASH = 9,
    KILL_TARGET_BOLT = 10,
    KILL_WATER = 17,
    KILL_SLIME = 18,
    KILL_LAVA = 19,
    KILL_CRUSH = 20,
    KILL_TELEFRAG = 21,
    KILL_FALLING = 22,
    KILL_SUICIDE = 23,
    KILL_EXPLOSIVE = 25,
    KILL_BARREL = 26,
    KILL_EXIT = 28,
    KILL_SPLASH = 29,
    KILL_TARGET_LASER = 30,
    KILL_HURT = 31,
    KILL_FLAMETHROWER = 40,
    KILL_BLACKJACK = 41,
    KILL_SILENCER = 42,
    KILL_CROWBAR = 43,
    KILL_BITE = 44,
    KILL_PISTOL = 46,
    KILL_HMG = 47,
    KILL_SAFE = 48,
    KILL_ELECTRIC = 49,
    KILL_FRIENDLY_FIRE = 0x8000000,   // a team mate did it
};

// The cause of the hit being applied; the obituary reads it.
extern int g_damage_cause;

// Entity flag bits of the damage and death code.
enum : int {
    ENTFLAG_IN_WATER = 0x8,
    ENTFLAG_IMMORTAL = 0x10,
    ENTFLAG_NOTARGET = 0x20,
    ENTFLAG_KILLED = 0x800,
    ENTFLAG_TOGGLECAM = 0x100000,
    ENTFLAG_VEHICLE_MODES = 0xe000,   // the vehicle test modes 1 to 3
    ENTFLAG_THRUST = 0x8000,
};

// Model parts of characters and players as body regions.
enum : int { PART_HEAD = 0, PART_LEGS = 1, PART_BODY = 2, PART_WEAPON = 3, PART_HEADGEAR = 5, PART_HAT = 6 };

void G_ApplyDamage(edict_t* target, edict_t* inflictor, edict_t* attacker, const vec3_t dir,
                   const vec3_t point, const vec3_t normal, int damage, int knockback, int dflags,
                   int cause);
void G_ApplyLocationalDamage(edict_t* target, edict_t* inflictor, edict_t* attacker, const vec3_t dir,
                             const vec3_t point, const vec3_t normal, int damage, int knockback, int dflags,
                             int cause, int part, int object);
int G_DamageCanReach(edict_t* target, edict_t* inflictor);
bool G_InFront(const vec3_t angles, const vec3_t from, const vec3_t to);
void G_KillEntity(edict_t* target, edict_t* inflictor, edict_t* attacker, int damage, const vec3_t point,
                  int part, int object);
void G_DamageAlert(edict_t* target, edict_t* attacker, float damage);
void G_FireHealthTarget(edict_t* ent, const char* name);
void G_DamageEffect(edict_t* ent, int type, const vec3_t point, const vec3_t normal, int count);

// Radius damage and the pieces that fly when bodies come apart.
void G_DamageInRadius(edict_t* inflictor, edict_t* attacker, float damage, edict_t* ignore, float radius,
                      int cause);
void G_DamageCharactersInRadius(edict_t* inflictor, edict_t* attacker, float damage, edict_t* ignore,
                                float radius);
void G_GibBodyPart(edict_t* ent, int part, int object, const vec3_t dir);
void G_SpawnBodyGib(edict_t* ent, int part, int object, const vec3_t dir);
void G_KnockOffHat(edict_t* ent, int part, const vec3_t dir);
void G_CorpseFloorDecal(edict_t* corpse);
void G_ThrowDebris(edict_t* ent, const char* model, float speed, const vec3_t origin);
bool G_ParentalLock();

// Gibbing whole bodies. The gib burst temp entity goes to those who see the origin, with the
// four bytes of its payload.
void G_GibBurst(const vec3_t origin, const vec3_t dir, int byte1, int byte2, int byte3, int byte4);
void G_GibVelocity(int damage, vec3_t out);
void G_GibBody(edict_t* body, edict_t* inflictor, float damage);
void G_BecomeGibHead(edict_t* body, int damage);
// A flying piece's countdown: false once it is freed; fade_from thinks before the end it turns
// see-through and grows fainter by step each think.
bool G_FadeStep(edict_t* ent, int32_t* countdown, int fade_from, int step);
void Debris_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                int object);
// Debris chunks thrown from a source: low and short-lived, or high and longer.
void G_SpawnDebris(edict_t* source, const char* model, float speed, const vec3_t origin);
void G_SpawnDebrisHigh(edict_t* source, const char* model, float speed, const vec3_t origin);
void Debris_Fade(edict_t* self);
// The explosion effect (a size of dmg / 2) and the sound entity it leaves for 5 s.
void G_ExplosionEffect(const vec3_t at, int dmg, int fxdensity);
void G_ExplosionSound(const vec3_t at);

// Obituaries and the player's death.
void Player_Obituary(edict_t* victim, edict_t* inflictor, edict_t* attacker);

// Per-object bounding boxes of an entity's model parts as it stands, for the burning effects.
struct part_box_t {
    vec3_t base;              // the box's centre in the world
    vec3_t mins, maxs;        // the box around the base, along the world's axes
};
constexpr int MAX_PART_BOXES = 8 * 8;
int MDX_PartBoxes(edict_t* ent, part_box_t* boxes, int capacity);

// What the characters tell the ragdoll hand-off: the frames of a death move (false for any other
// move), the death move of given frames of a body's type (null when the type has none), and
// whether a body still dies by its type's own die function.
bool Cast_DeathMoveFrames(const moveset_t* move, int* first, int* last);
moveset_t* Cast_DeathMoveOf(const edict_t* ent, int first, int last);
bool Cast_DiesOwnWay(const edict_t* ent);

// Ragdoll hooks of the game side.
void G_RagdollNewEntity(edict_t* ent);
// Without a ragdoll session these answer as for a body the plug-in does not hold.
void G_RagdollNoteHit(edict_t* target, edict_t* inflictor, const vec3_t dir, const vec3_t point, int damage,
                      int knockback, int dflags, int cause, const vec3_t saved_velocity);
void G_RagdollDeath(edict_t* ent, int first);
void G_RagdollDeathBlast(edict_t* body, edict_t* inflictor, int damage, int dflags, int cause, int first_death);
bool G_RagdollPreventsGib(edict_t* ent);
int G_RagdollDamageReach(edict_t* ent, edict_t* inflictor);
void G_RagdollEntityOrigin(edict_t* ent, vec3_t out);
int G_RagdollGibCount(edict_t* ent, int count);
bool G_RagdollLimbCentre(edict_t* ent, int part, int object, vec3_t out);
bool G_RagdollCentreOrigin(edict_t* ent);
trace_result_t G_ShotTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                           edict_t* pass, int mask);
// Forgets the bodies G_ShotTrace tests limbs on; they are rebuilt from the entities at the next shot.
void G_RagdollDropCorpseCache();
void G_RagdollReleaseEntity(edict_t* ent);
trace_result_t G_TraceWithRagdolls(const vec3_t start, const vec3_t mins, const vec3_t maxs,
                                   const vec3_t end, edict_t* mover, int mask);
int G_RagdollNearestLimbPoint(edict_t* ent, const vec3_t point, vec3_t nearest);
// A shot line against a ragdoll body's limbs; false when the body has none (not a ragdoll).
bool G_RagdollHitRecord(edict_t* body, const vec3_t start, const vec3_t end, trace_result_t* out);
// The newest ragdoll death when a shot is fired, and the push its line gives the bodies on it.
uint32_t G_RagdollDeathSequence();
void G_RagdollImpulse(edict_t* shooter, const vec3_t start, const vec3_t end, float kick, int cause,
                      uint32_t reference);

// The selected item after a drop.
void Player_CheckSelectedItem(edict_t* ent);

// The activate key and the dialogue keys.
void PlayerCmd_Activate_f(edict_t* player);
void PlayerCmd_Key_f(edict_t* player);
// Key speech: talk (key1) and abuse (key3) of characters in single player; voice lines between
// deathmatch players (the key word is argument 0 of the current command).
void Player_TalkToCharacter(edict_t* player, edict_t* target, const char* word);
void Player_DeathmatchSpeech(edict_t* speaker, edict_t* target);
void Player_ProfanityResetThink(edict_t* timer);

// Client commands: team mates for chat and friendly fire, choosing the chased player.
int G_SameTeam(const edict_t* a, const edict_t* b);
void Player_ChaseNext(edict_t* ent);
void Player_ChasePrev(edict_t* ent);
