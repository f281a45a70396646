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
void Player_Think(edict_t* ent, movecmd_t* command);

// Connection, persistence and spawning, for the other player Parts.
void Player_InitPersistent(game_client_t* client);
void Player_SavePersistent(game_client_t* client);
void Player_SetFullOrigin(game_client_t* client, const vec3_t position);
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
void Player_RateNoticeThink(edict_t* self);

// Spawn functions of the spawn-point classes.
void info_player_start(edict_t* ent);
void info_player_deathmatch(edict_t* ent);
void info_player_coop(edict_t* ent);
void info_player_intermission(edict_t* ent);
void info_box_intermission(edict_t* ent);
void Spawn_AddJailSpots(edict_t* self);

// Death, respawn, spectators, the scoreboard and the weapon in hand.
void Player_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                int object);
void Player_Respawn(edict_t* ent);
void Player_BecomeSpectator(edict_t* ent);
void HUD_ScoreboardLayout(edict_t* ent, edict_t* killer);
void Player_ChaseCamUpdate(edict_t* ent);
void W_RunWeaponFrame(edict_t* ent);
void W_FillEmptyClip(edict_t* ent, itemdef_t* weapon);
void Player_FlashlightSpot(edict_t* ent);
void G_EmitNoise(edict_t* who, int kind);

// Per-frame and level steps.
void Player_FrameBegin(edict_t* ent);
void Player_EndFrame(edict_t* ent);
void G_StartIntermission(edict_t* target);
void G_IntermissionFrame();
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

// Damage.
enum : int {
    DAMAGE_NO_ARMOR = 8,
    DAMAGE_NO_PROTECTION = 32,
};
enum : int {
    MOD_TELEFRAG = 21,
    MOD_BURNING = 40,
    MOD_SAFE_CAMPING = 48,
};
void G_ApplyDamage(edict_t* target, edict_t* inflictor, edict_t* attacker, const vec3_t dir,
                   const vec3_t point, const vec3_t normal, int damage, int knockback, int dflags,
                   int cause);

// Per-part bounding boxes of an entity's model, for the burning effects.
struct part_box_t {
    vec3_t base;              // the entity's origin, its height adjusted for a scaled model
    vec3_t mins, maxs;        // the part's box around the base
};
constexpr int MAX_PART_BOXES = 8 * 8;
int MDX_PartBoxes(edict_t* ent, part_box_t* boxes, int capacity);

// Ragdoll hooks of the game side.
void G_RagdollNewEntity(edict_t* ent);
void G_RagdollReleaseEntity(edict_t* ent);
trace_result_t G_TraceWithRagdolls(const vec3_t start, const vec3_t mins, const vec3_t maxs,
                                   const vec3_t end, edict_t* mover, int mask);
int G_RagdollNearestLimbPoint(edict_t* ent, const vec3_t point, vec3_t nearest);

// The selected item after a drop.
void Player_CheckSelectedItem(edict_t* ent);
