// State records that cross the engine and the game module: the movement command, the movement
// state, the entity state with its model parts and the player's own state. The protocol
// constants they are sent under live in protocol.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/protocol.h"
#include "shared/shared.h"

constexpr int MAX_MODEL_PARTS = 8;
constexpr int MAX_ENTITY_LIGHTS = 3;

// ---------------------------------------------------------------------------------------
// Movement

// One movement command; 16 bytes, the same on the wire in its delta form.
struct movecmd_t {
    byte msec;          // milliseconds the command covers
    byte buttons;       // MOVEBTN_ bits
    short angles[3];    // 65536 units to 360 degrees
    short forwardmove;
    short sidemove;
    short upmove;
    byte impulse;
    byte lightlevel;    // light level at the player
};
static_assert(sizeof(movecmd_t) == 16);

// Button bits of a movement command.
enum : int { MOVEBTN_ATTACK = 1, MOVEBTN_USE = 2, MOVEBTN_ACTIVATE = 4, MOVEBTN_ANYKEY = 128 };


// Movement state kept in the player state; positions in eighths of a unit.
struct move_state_t {
    int move_type;          // move_type_t (collision.h)
    short origin[3];        // eighths of a unit
    short velocity[3];      // eighths of a unit per second
    byte flags;             // movement flags
    byte timer;             // units of 8 ms
    short gravity;
    short delta_angles[3];  // 65536 units to 360 degrees
};

// ---------------------------------------------------------------------------------------
// Entity state

// One model part of an entity or of the view weapon. Only the model index, the hidden-object
// byte and the eight skins travel; the rest belongs to the engine's object-bounds service and
// the game.
struct mdxpart_t {
    int model_index;
    byte hidden_objects;      // the part's base-skin byte: bit j hides object j, 255 the part
    byte skins[8];            // one skin number per object
    byte spare[3];
    int object_bounds[8];     // 1-based object-bounds ids, 0 ends the list
    char* object_bounds_file; // zone copy of the object-bounds file name (level tag)
    int base_skin;            // damage base skin, read by the healing code
    byte hit_counts[8];       // per-object hit counters
    byte reserved[12];        // no tail padding: every byte of the record is a member
};
static_assert(sizeof(mdxpart_t) == 80, "mdxpart_t must not carry padding");

// Render-flag bit that makes an entity a beam: its old origin is its far end and always travels.
constexpr unsigned RF_BEAM = 0x80;
// Second render-flag word: the player reloads, so other clients play his reload animation.
constexpr unsigned RF2_RELOADING = 0x10000;

// The state of one entity as sent to clients; the first member of the game's edict_t.
struct ent_state_t {
    int number;                // entity number; 0 is the world and is never sent
    vec3_t origin;
    vec3_t angles;             // degrees
    vec3_t old_origin;         // previous position, or the far end of a beam
    int model_index;           // model configstring index; 255 marks a player model
    int frame;
    unsigned skin;
    int effects;
    unsigned render_flags;     // render_flags_t
    int solid;                 // packed bounding box (16 bits on the wire)
    int sound;                 // looping sound index
    int event;                 // one-frame event number
    unsigned render_flags2;    // render_flags2_t
    int part_count;
    mdxpart_t parts[MAX_MODEL_PARTS];

    // Lighting block: only the references travel; the receiver fills the rest from its
    // light-source table.
    int light_index[MAX_ENTITY_LIGHTS];
    vec3_t light_dir[MAX_ENTITY_LIGHTS];        // from the origin toward the light
    vec3_t light_color[MAX_ENTITY_LIGHTS];
    float light_intensity[MAX_ENTITY_LIGHTS];   // the light's radius
    byte light_style[MAX_ENTITY_LIGHTS];
    byte light_spare;
    int num_lights;                             // 0 to 3
    vec3_t light_origin[MAX_ENTITY_LIGHTS];

    // Game data, never sent.
    vec3_t lit_origin;         // origin at which lights were last chosen
    float scale;               // scale - 1
    float alpha;               // the client's alpha cache
    int game_words[3];
    int emitter_words[3];      // the client's beam and emitter timing
    int game_word_last;

    float shade;               // -1 to 1, handed to the renderer; a byte on the wire
};

// The lighting block compared byte for byte by the entity delta: references through origins.
constexpr size_t ENT_LIGHT_BLOCK_OFFSET = offsetof(ent_state_t, light_index);
constexpr size_t ENT_LIGHT_BLOCK_SIZE =
    offsetof(ent_state_t, light_origin) + sizeof(ent_state_t::light_origin) - ENT_LIGHT_BLOCK_OFFSET;
static_assert(ENT_LIGHT_BLOCK_SIZE == 140, "the lighting block holds no padding");

// Bits of ent_state_t::effects as the client's scene reads them.
enum : int {
    EFX_ROTATE = 0x1,             // auto-spinning item
    EFX_BLOOD_TRAIL = 0x2,
    EFX_BLASTER = 0x8,
    EFX_ROCKET = 0x10,
    EFX_GRENADE = 0x20,
    EFX_HYPERBLASTER = 0x40,
    EFX_BFG = 0x80,
    EFX_COLOR_SHELL = 0x100,
    EFX_SHIELD = 0x200,
    EFX_ANIM01 = 0x400,           // frames chosen by the client from its clock
    EFX_ANIM23 = 0x800,
    EFX_ANIM_ALL = 0x1000,
    EFX_ANIM_ALLFAST = 0x2000,
    EFX_FLIES = 0x4000,
    EFX_SHELL_BLUE = 0x8000,
    EFX_SHELL_RED = 0x10000,
    EFX_TRAIL_RED = 0x40000,
    EFX_TRAIL_BLUE = 0x80000,
    EFX_ZIGZAG = 0x100000,
    EFX_FLASHLIGHT_SPOT = 0x200000,   // where a player's flashlight lands; never drawn
    EFX_GREY_LIGHT = 0x400000,
    EFX_BEACON = 0x800000,
    EFX_GLOW = 0x1000000,
    EFX_FOUNTAIN = 0x2000000,
    EFX_SMOKE_PUFFS = 0x8000000,
    EFX_ANIM_FAST2 = 0x10000000,
};

// ---------------------------------------------------------------------------------------
// Player state

// The player's own state; the head of the game's client record, copied whole into each frame.
struct playerinfo_t {
    move_state_t move;
    vec3_t viewangles;
    vec3_t viewoffset;         // eye position relative to the origin
    vec3_t kick_angles;
    vec3_t gunangles;
    vec3_t gunoffset;
    int gunindex;              // model configstring index of the view weapon
    int gunframe;
    float blend[4];            // screen blend colour and alpha, 0..1
    float fov;
    int rdflags;               // view render flags
    short stats[MAX_STATS];    // HUD values
    int gun_part_count;        // not sent
    mdxpart_t gun_parts[MAX_MODEL_PARTS];
    int game_word;             // kept by the game module; never sent
};

// Casings and ragdoll services: the packed solid word of an inline brush model.
constexpr int SOLID_PACKED_BRUSH = 31;
