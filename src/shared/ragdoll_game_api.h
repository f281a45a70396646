// The game module's side of the ragdoll plug-in: the table the plug-in binds from the game
// library by name, the death and push records it takes, and the hooks through which the game
// asks it for a body's limbs. These records are a binary format: every offset and size holds.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RAGDOLL_GAME_VERSION = 9;
constexpr const char* RAGDOLL_GAME_ENTRY = "DV_RagdollGameAPI";
constexpr int RAGDOLL_MAX_CAPSULES = 32;
constexpr int RAGDOLL_ENTITY_SLOTS = 2048;   // entity numbers the bridge can name
constexpr int RAGDOLL_DEATH_RING = 64;
constexpr int RAGDOLL_IMPULSE_RING = 128;
constexpr int RAGDOLL_DEATH_BYTES = 212;
constexpr int RAGDOLL_IMPULSE_BYTES = 60;

enum ragdoll_death_kind_t : int32_t {
    RAGDOLL_DEATH_TAKE = 1,      // the plug-in takes the body
    RAGDOLL_DEATH_KEEP = 2,      // the body keeps its death animation (or loses its ragdoll)
};

struct ragdoll_handle_t {
    uint32_t session;            // non-zero
    uint32_t entity;             // 1..2047
    uint32_t generation;         // non-zero
};
static_assert(sizeof(ragdoll_handle_t) == 12);

struct ragdoll_capsule_t {
    float a[3];
    float b[3];
    float radius;
    uint32_t limb;               // < 32
    uint32_t part;               // < 3: 0 head, 1 legs, 2 body
    uint32_t object;             // < 8
};
static_assert(sizeof(ragdoll_capsule_t) == 40);

struct ragdoll_limb_set_t {
    uint32_t count;
    ragdoll_capsule_t capsules[RAGDOLL_MAX_CAPSULES];
    float mins[3];               // filled by the game
    float maxs[3];
    float centre[3];
};
static_assert(sizeof(ragdoll_limb_set_t) == 1320);
static_assert(offsetof(ragdoll_limb_set_t, mins) == 1284);

struct ragdoll_death_t {
    int32_t version;
    int32_t size;
    int32_t kind;                // ragdoll_death_kind_t
    ragdoll_handle_t handle;
    int32_t body_class;
    int32_t variant;
    uint32_t frame;
    int32_t part_models[8];
    int32_t part_hidden[8];
    float origin[3];
    float angles[3];
    float velocity[3];
    float scale_offset;          // model scale minus 1
    int32_t hit_present;
    float hit_point[3];
    float hit_dir[3];
    float hit_strength;
    uint32_t sequence;           // set when queued
    int32_t knockback_present;
    float knockback_velocity[3];
    int32_t kick_present;
    float kick_scale;
    int32_t area_hit;
    int32_t kick_second_present;
    float kick_second_scale;
};
static_assert(sizeof(ragdoll_death_t) == RAGDOLL_DEATH_BYTES);
static_assert(offsetof(ragdoll_death_t, scale_offset) == 136);
static_assert(offsetof(ragdoll_death_t, sequence) == 172);

struct ragdoll_impulse_t {
    int32_t version;
    int32_t size;
    uint32_t session;
    uint32_t frame;
    uint32_t sequence;           // set when queued
    uint32_t death_reference;    // the newest death sequence when the shot was fired
    float start[3];
    float end[3];                // where the shot stopped
    float impulse;
    int32_t second_present;
    float second;
};
static_assert(sizeof(ragdoll_impulse_t) == RAGDOLL_IMPULSE_BYTES);

using ragdoll_limbs_fn = int32_t (*)(const ragdoll_handle_t* body, ragdoll_limb_set_t* out);
using ragdoll_push_fn = void (*)(const ragdoll_handle_t* body, const float point[3], const float dir[3],
                                 float impulse, float second, int32_t area);
using ragdoll_record_limbs_fn = int32_t (*)(const ragdoll_death_t* record, int32_t frame, ragdoll_limb_set_t* out);

// Given by the plug-in in three lengths: the two required hooks, plus the alternative limb
// query, plus the query by death record. The size word is this build's length of each.
struct ragdoll_game_hooks_t {
    int32_t version;
    int32_t size;
    ragdoll_limbs_fn query_limbs;
    ragdoll_push_fn apply_impulse;
    ragdoll_limbs_fn query_limbs_alternative;    // size 20 or more
    ragdoll_record_limbs_fn query_limbs_by_record;   // size 24
};

struct ragdoll_game_api_t {
    int32_t version;
    int32_t size;
    int32_t (*BeginSession)(uint32_t session, int32_t enabled, uint32_t start_frame);
    int32_t (*AdvanceFrame)(uint32_t frame);
    int32_t (*TakeDeaths)(ragdoll_death_t* buffer, int32_t count);
    int32_t (*EntityHandle)(uint32_t entity, uint32_t frame, ragdoll_handle_t* out);
    int32_t (*TakeImpulses)(ragdoll_impulse_t* buffer, int32_t count);
    int32_t (*SetHooks)(const ragdoll_game_hooks_t* hooks);
};

constexpr int RAGDOLL_HOOKS_MIN_BYTES = static_cast<int>(offsetof(ragdoll_game_hooks_t, query_limbs_alternative));
constexpr int RAGDOLL_HOOKS_ALT_BYTES = static_cast<int>(offsetof(ragdoll_game_hooks_t, query_limbs_by_record));
constexpr int RAGDOLL_HOOKS_MAX_BYTES = static_cast<int>(sizeof(ragdoll_game_hooks_t));
// The table's size word and the size the export is asked for: this build's length.
constexpr int RAGDOLL_GAME_API_SIZE = static_cast<int>(sizeof(ragdoll_game_api_t));

using ragdoll_game_entry_fn = const ragdoll_game_api_t* (*)(int32_t version, int32_t size);
