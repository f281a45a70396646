// Collision records that cross into the game module: surfaces, inline models, trace results,
// content bits and the movement context the engine's player movement works on.
#pragma once

#include <cstdint>

#include "shared/shared.h"
#include "shared/state.h"

struct edict_t;   // the game's entity record; traces and movement treat it as opaque

// Content bits of leafs and brushes. Masks are built from them by the callers.
enum : int32_t {
    CONTENTS_SOLID = 0x1,
    CONTENTS_WINDOW = 0x2,
    CONTENTS_AUX = 0x4,
    CONTENTS_LAVA = 0x8,
    CONTENTS_SLIME = 0x10,
    CONTENTS_WATER = 0x20,
    CONTENTS_MIST = 0x40,
    CONTENTS_AREAPORTAL = 0x8000,
    CONTENTS_PLAYERCLIP = 0x10000,
    CONTENTS_MONSTERCLIP = 0x20000,
    CONTENTS_CURRENT_0 = 0x40000,     // +x
    CONTENTS_CURRENT_90 = 0x80000,    // +y
    CONTENTS_CURRENT_180 = 0x100000,  // -x
    CONTENTS_CURRENT_270 = 0x200000,  // -y
    CONTENTS_CURRENT_UP = 0x400000,
    CONTENTS_CURRENT_DOWN = 0x800000,
    CONTENTS_ORIGIN = 0x1000000,
    CONTENTS_MONSTER = 0x2000000,     // also the box model's brush
    CONTENTS_DEADMONSTER = 0x4000000,
    CONTENTS_DETAIL = 0x8000000,
    CONTENTS_TRANSLUCENT = 0x10000000,
    CONTENTS_LADDER = 0x20000000,
};
constexpr int32_t MASK_LIQUID = CONTENTS_WATER | CONTENTS_LAVA | CONTENTS_SLIME;
constexpr int32_t MASK_SOLID = CONTENTS_SOLID | CONTENTS_WINDOW;       // walls: what every mover stops at
constexpr int32_t MASK_DEADSOLID = MASK_SOLID | CONTENTS_PLAYERCLIP;   // bodies and blood
constexpr int32_t MASK_MONSTERSOLID = MASK_SOLID | CONTENTS_MONSTERCLIP | CONTENTS_MONSTER;
constexpr int32_t MASK_PLAYERSOLID = MASK_SOLID | CONTENTS_PLAYERCLIP | CONTENTS_MONSTER;
constexpr int32_t MASK_CHARACTER = MASK_PLAYERSOLID | CONTENTS_MONSTERCLIP;  // any walker
constexpr int32_t MASK_CURRENTS = CONTENTS_CURRENT_0 | CONTENTS_CURRENT_90 | CONTENTS_CURRENT_180 |
                                  CONTENTS_CURRENT_270 | CONTENTS_CURRENT_UP | CONTENTS_CURRENT_DOWN;

// Surface flag bits of texture infos that the movement reads.
enum : int32_t {
    SURF_SLICK = 0x2,
};

// One texture info of the map.
struct cm_surface_t {
    char name[16];        // texture name cut to 15 characters
    int32_t flags;        // surface flags
    int32_t value;
    char full_name[32];   // texture name cut to 31 characters
};

// A brush model of the map; model 0 is the world.
struct cmodel_t {
    vec3_t mins, maxs;
    vec3_t origin;
    int32_t headnode;
};

// Result of a trace; the game module reads it, so the member order is fixed.
struct trace_result_t {
    int32_t allsolid;         // the whole move lay inside a solid
    int32_t startsolid;       // the start lay inside a solid
    float fraction;           // 0 to 1: how much of the move was completed
    vec3_t endpos;
    plane_t plane;            // the plane hit
    cm_surface_t* surface;    // the null surface when nothing was hit
    int32_t contents;         // contents of the brush hit
    edict_t* ent;             // filled in by the server's world trace
};

// Movement kinds (the move type of move_state_t).
enum move_type_t : int32_t {
    MOVE_NORMAL = 0,
    MOVE_JETPACK = 1,
    MOVE_FLY = 2,
    MOVE_LOWGRAVITY = 3,
    MOVE_THRUST = 4,
    MOVE_MOTORCYCLE = 5,   // moved by the game itself
    MOVE_NOCLIP = 6,
    MOVE_DEAD = 7,
    MOVE_GIB = 8,
    MOVE_FREEZE = 9,
};

// Movement flags (the flags byte of move_state_t). The timer byte counts 8 ms units.
enum : uint8_t {
    MOVEFLAG_DUCKED = 0x01,
    MOVEFLAG_JUMP_HELD = 0x02,
    MOVEFLAG_ON_GROUND = 0x04,
    MOVEFLAG_TIME_WATERJUMP = 0x08,
    MOVEFLAG_TIME_LAND = 0x10,
    MOVEFLAG_TIME_TELEPORT = 0x20,
    MOVEFLAG_TIMERS = 0x38,
    MOVEFLAG_MOTORCYCLE = 0x40,   // set by the game; the movement ignores it
    MOVEFLAG_CAMERA_TOGGLE = 0x80,   // mirrors the player's toggled camera; the movement ignores it
};

constexpr int MOVE_MAX_TOUCHED = 32;

// Callbacks of a movement step: the world (and entity) trace and the contents at a point.
using move_trace_fn = trace_result_t (*)(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end);
using move_contents_fn = int (*)(const vec3_t point);

// One movement step's in/out record.
struct move_context_t {
    move_state_t state;                     // in/out
    movecmd_t cmd;                          // in
    int32_t snap_initial;                   // in: first find a free position near the start
    int32_t touched_count;                  // out
    edict_t* touched[MOVE_MAX_TOUCHED];     // out: entities hit (may repeat)
    vec3_t view_angles;                     // out
    float view_height;                      // out: eye height above the origin
    vec3_t mins, maxs;                      // out: the box used
    edict_t* ground_entity;                 // out: null when in the air
    int32_t water_type;                     // out
    int32_t water_level;                    // out: 0 dry, 1 feet, 2 waist, 3 under
    move_trace_fn trace;                    // in
    move_contents_fn point_contents;        // in
    int32_t footstep_surface;               // out: 0-7 from surface bits, 8 other/shallow water
    int32_t steep_contact;                  // out: met a plane with |normal z| below 0.6
};
