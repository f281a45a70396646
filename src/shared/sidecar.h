// A model's animation declaration as the renderer hands it to the engine: one block holding
// the header and its arrays of states, blend lines, rigid layers, events and muted sounds.
// The engine's animation tracker, casing ejector and event sounds read it in place, so the
// member order, widths and strides here are the interface between the two deliverables.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SIDECAR_MAX_STATES = 128;
constexpr int SIDECAR_MAX_BLENDS = 128;
constexpr int SIDECAR_MAX_LAYERS = 16;
constexpr int SIDECAR_MAX_EVENTS = 64;
constexpr int SIDECAR_MAX_MUTES = 8;
constexpr int SIDECAR_NAME = 32;          // state, layer and clip names
constexpr int SIDECAR_SOUND_NAME = 64;    // sound names below sound/
constexpr int SIDECAR_MAX_TRIGGER_FRAMES = 8;
constexpr int SIDECAR_MAX_SHOTS = 8;

enum : int32_t { SIDECAR_STATE_LOOP = 1, SIDECAR_STATE_FREE = 2 };
enum : int32_t { SIDECAR_LAYER_RIGID = 1 };
enum : int32_t { SIDECAR_LAYER_HOLD = 1, SIDECAR_LAYER_SHOT = 2 };
enum : int32_t { SIDECAR_TRIGGER_ENTER = 1, SIDECAR_TRIGGER_FRAMES = 2 };
enum : int32_t { SIDECAR_EVENT_SOUND = 0, SIDECAR_EVENT_EJECT = 1 };
enum : int32_t { SIDECAR_KIND_FRAMES = 3, SIDECAR_KIND_SKELETAL = 4 };

struct sidecarstate_t {
    char name[SIDECAR_NAME];
    int16_t first_frame;
    int16_t frame_count;
    int32_t state_flags;       // SIDECAR_STATE_LOOP, SIDECAR_STATE_FREE
    float free_seconds;
};

struct sidecarblend_t {
    int16_t from_state;        // -1: any state
    int16_t to_state;
    float blend_seconds;
    int32_t blend_interp;      // 0 linear, 1 smooth
};

struct sidecarlayer_t {
    char name[SIDECAR_NAME];
    int32_t layer_type;
    float offset[3];
    float angles[3];           // degrees
    int32_t layer_kind;        // hold or shot
    uint32_t state_set[4];     // bit i of word i / 32 stands for state i
    int32_t trigger;
    int32_t enter_state;
    int16_t trigger_frames[SIDECAR_MAX_TRIGGER_FRAMES];
    int32_t num_trigger_frames;
    int32_t reserved;
    float fade_in;             // seconds
    float fade_out;
    float jitter;
    int32_t fade_interp;       // 0 linear, 1 smooth
    int32_t max_shots;
};

struct sidecarevent_t {
    float position;            // frame position, fractions allowed
    float gain;                // linear
    char sound[SIDECAR_SOUND_NAME];
    char clip[SIDECAR_NAME];
    float clip_seconds;
    int32_t decl_line;
    int32_t event_kind;        // sound or eject
    char eject_source[64];     // the used file the eject line was written in, empty for X.frames
};

struct sidecar_t {
    int32_t num_states;
    sidecarstate_t* states;
    int32_t num_blends;
    sidecarblend_t* blends;
    int32_t num_layers;
    sidecarlayer_t* layers;
    int32_t blend_mode;        // 0 local, 1 linear
    int32_t anim_kind;         // SIDECAR_KIND_FRAMES or SIDECAR_KIND_SKELETAL
    uint32_t digest;           // FNV-1a of the states, blends, layers and blend mode; never 0
    int32_t num_events;
    sidecarevent_t* events;
    int32_t num_mutes;
    char (*mutes)[SIDECAR_SOUND_NAME];
    char eject_file[104];      // the X.eject the eject events use, empty when none
};

static_assert(sizeof(sidecarstate_t) == 44 && sizeof(sidecarblend_t) == 12 && sizeof(sidecarlayer_t) == 132 &&
              sizeof(sidecarevent_t) == 180);
