// The game side of the ragdoll plug-in, shared between its files: the session with its entity
// slots and queues, the installed hooks, the per-entity hit and blast slots, the limb queries
// and the capsule geometry.
#pragma once

#include "game/player/p_services.h"
#include "shared/ragdoll_game_api.h"

constexpr float RD_FLT_MAX = 3.4028235e38f;

struct rd_entity_slot_t {
    uint32_t generation;
    int32_t in_use;
    int32_t death_state;          // 0 none, 1 ragdoll death queued, 2 no-ragdoll death queued
    uint32_t generation_frame;    // frame the generation began
    uint32_t last_death_sequence;
};

struct ragdoll_session_t {
    uint32_t id;                  // 0: no session
    int32_t enabled;
    int32_t death_read, death_count;
    uint32_t deaths_dropped;
    uint32_t frame;
    uint32_t death_sequence;
    rd_entity_slot_t slots[RAGDOLL_ENTITY_SLOTS];
    ragdoll_death_t deaths[RAGDOLL_DEATH_RING];
    int32_t impulse_read, impulse_count;
    uint32_t impulses_dropped;
    uint32_t impulse_sequence;
    ragdoll_impulse_t impulses[RAGDOLL_IMPULSE_RING];
};

// The last hit of a body in the frame it died, carried into its death record.
struct rd_pending_hit_t {
    ragdoll_handle_t handle;
    uint32_t frame;
    int32_t hit_present, knockback_present, rocket_mark, rocket_saved, area;
    vec3_t point, dir, knockback_velocity;
    float strength, kick_scale, kick_second;
    vec3_t saved_velocity;
    float saved_gravity;
};

// A blast that came before the plug-in could give the body's limbs.
struct rd_deferred_blast_t {
    ragdoll_handle_t handle;
    uint32_t frame;
    int32_t active;
    vec3_t point;
    float horizontal, vertical;
    int32_t first_death;
};

extern ragdoll_session_t rd_session;
extern ragdoll_game_hooks_t rd_hooks;   // zeroed when none are installed
extern rd_pending_hit_t rd_hits[RAGDOLL_ENTITY_SLOTS];
extern rd_deferred_blast_t rd_blasts[RAGDOLL_ENTITY_SLOTS];

bool RD_Finite(float v);
bool RD_FiniteVec(const float* v);
bool RD_HooksInstalled();
bool RD_TableUsable();
// The entity's number when it is a record of a usable table in 1..2047 (and below the count in
// use); 0 otherwise.
int RD_EntityNumber(const edict_t* ent);
bool G_RagdollHandleValid(const ragdoll_handle_t* h);
bool G_RagdollHandlesEqual(const ragdoll_handle_t* a, const ragdoll_handle_t* b);
// The entity's handle for the current frame; false (and a cleared handle) when it has none.
bool RD_CurrentHandle(const edict_t* ent, ragdoll_handle_t* out);
int G_RagdollQueueDeath(ragdoll_death_t* record);
int G_RagdollQueueImpulse(ragdoll_impulse_t* record);
ragdoll_death_t* G_RagdollFindQueuedDeath(const ragdoll_handle_t* handle);

// Limbs, the corpse cache and the kick table.
bool G_RagdollQueryLimbs(edict_t* ent, ragdoll_limb_set_t* out, bool alternative, bool all_objects);
inline bool G_RagdollLimbs(edict_t* ent, ragdoll_limb_set_t* out) { return G_RagdollQueryLimbs(ent, out, false, false); }
inline bool G_RagdollLimbsAtDeath(edict_t* ent, ragdoll_limb_set_t* out) { return G_RagdollQueryLimbs(ent, out, true, false); }
inline bool G_RagdollAllLimbs(edict_t* ent, ragdoll_limb_set_t* out) { return G_RagdollQueryLimbs(ent, out, false, true); }
void G_RagdollKickForCause(int cause, int area, float out[2]);
bool G_RagdollParsePair(const cvar_t* var, bool negative_second, float out[2]);
float G_RagdollNearestOnLimbs(const ragdoll_limb_set_t* set, const float* point, float* out);
bool G_RagdollSweepLimbs(const ragdoll_limb_set_t* set, const float* start, const float* end, float radius,
                         int* index, float* fraction, float* normal);
double G_RagdollSweepCapsule(const ragdoll_capsule_t* c, const double p0[3], const double p1[3], double r,
                             double normal[3]);

// Death hand-off.
int G_RagdollClassOf(const edict_t* ent);
int G_RagdollDeathVariant(int body_class, const edict_t* ent);

// What the hand-off asks of the character code: the frames of a death move, the death move of
// given frames for a body's type, and whether the body dies by its type's own function. The
// characters' own answer unless a test sets others; null restores them.
struct ragdoll_moves_t {
    bool (*frames_of)(const moveset_t* move, int* first, int* last);
    moveset_t* (*move_of)(const edict_t* ent, int first, int last);
    bool (*own_die)(const edict_t* ent);
};
void G_RagdollSetMoves(const ragdoll_moves_t* moves);

// The death blast.
bool G_RagdollBlastLimbs(edict_t* body, const vec3_t point, float horizontal, float vertical, int first);
void G_RagdollRetryBlasts();
bool G_RagdollCapsuleInBlast(const ragdoll_capsule_t* c, const float* point, float rh, float rv, float* contact,
                             float* distance);
double G_RagdollEllipsoidDistance(const double p0[3], const double d[3], double s, double rh, double rv,
                                  double point[3], double nearest[3]);

extern "C" const ragdoll_game_api_t* DV_RagdollGameAPI(int32_t version, int32_t size);
