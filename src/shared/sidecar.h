// A model's animation declaration as the renderer packs it and the engine's animation tracker
// reads it in place, across the library boundary: a fixed header, then the arrays of states,
// blend lines, layers, events and muted sound names in one block.
#pragma once

#include <cstddef>
#include <cstdint>

struct sidecarstate_t {
    char name[32];
    int16_t first_frame;
    int16_t frame_count;      // at least 1
    int32_t state_flags;      // SIDECAR_STATE_*
    float free_seconds;       // free-play period
};
static_assert(sizeof(sidecarstate_t) == 44);

struct sidecarblend_t {
    int16_t from_state;       // -1 any
    int16_t to_state;         // -1 any
    float blend_seconds;
    int32_t blend_interp;     // 1 smooth
};
static_assert(sizeof(sidecarblend_t) == 12);

struct sidecarlayer_t {
    char name[32];
    int32_t layer_type;       // 1 rigid
    float offset[3];
    float angles[3];
    int32_t layer_kind;       // SIDECAR_LAYER_*
    uint32_t state_set[4];    // bit i of word i/32: state i
    int32_t trigger;          // SIDECAR_TRIGGER_*
    int32_t enter_state;
    int16_t trigger_frames[8];
    int32_t num_trigger_frames;
    int32_t reserved;
    float fade_in;            // seconds
    float fade_out;
    float jitter;
    int32_t fade_interp;      // 1 smooth
    int32_t max_shots;
};
static_assert(sizeof(sidecarlayer_t) == 132);

struct sidecarevent_t {
    float position;           // frame position
    float gain;
    char sound[64];
    char clip[32];
    float clip_seconds;
    int32_t decl_line;
    int32_t event_kind;       // SIDECAR_EVENT_*
    char eject_source[64];
};
static_assert(sizeof(sidecarevent_t) == 180);

struct sidecar_t {
    int32_t num_states;
    sidecarstate_t* states;
    int32_t num_blends;
    sidecarblend_t* blends;
    int32_t num_layers;
    sidecarlayer_t* layers;
    int32_t blend_mode;       // the option word handed on with each request
    int32_t anim_kind;        // 3 frame model, 4 skeletal
    uint32_t digest;          // never 0
    int32_t num_events;
    sidecarevent_t* events;
    int32_t num_mutes;
    char (*mutes)[64];
    char eject_file[104];
};

enum : int32_t { SIDECAR_STATE_LOOP = 1, SIDECAR_STATE_FREE = 2 };
enum : int32_t { SIDECAR_LAYER_RIGID = 1 };
enum : int32_t { SIDECAR_LAYER_HOLD = 1, SIDECAR_LAYER_SHOT = 2 };
enum : int32_t { SIDECAR_TRIGGER_ENTER = 1, SIDECAR_TRIGGER_FRAME = 2 };
enum : int32_t { SIDECAR_EVENT_SOUND = 0, SIDECAR_EVENT_EJECT = 1 };
constexpr int SIDECAR_MAX_STATES = 128;
constexpr int SIDECAR_MAX_LAYERS = 16;
