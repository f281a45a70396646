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

// Persistence and spawning the team rules use, and the selected item after a drop.
void Player_SavePersistent(game_client_t* client);
void Player_Spawn(edict_t* ent);
void Player_CheckSelectedItem(edict_t* ent);
