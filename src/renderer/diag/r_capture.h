// The GL capture layer of the model tools: while installed, 30 entries of the GL call table
// write what is drawn into a stream of 32-bit words with a kind and a section for each.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/instr/r_instr.h"

enum : int { CAP_INT = 0, CAP_FLOAT = 1 };
enum : int { CAP_SECTION_DRAW = 0, CAP_SECTION_SPAWN = 1, CAP_SECTION_TRAILER = 2 };
// The stream's markers.
enum : uint32_t {
    CAP_OTHER_PRIMITIVE = 4096,
    CAP_OTHER_END = 4097,
    CAP_TRIANGLE = 4099,
    CAP_ENABLE = 4100,
    CAP_DISABLE = 4101,
    CAP_BLEND_FUNC = 4102,
    CAP_DEPTH_RANGE = 4103,
    CAP_CULL_FACE = 4104,
    CAP_SHADE_MODEL = 4105,
    CAP_SCALE = 4106,
    CAP_TRANSLATE = 4107,
    CAP_PUSH_MATRIX = 4108,
    CAP_POP_MATRIX = 4109,
    CAP_MATRIX_MODE = 4110,
    CAP_BIND_TEXTURE = 4111,
    CAP_TEX_ENV = 4112,
    CAP_ROTATE = 4113,
    CAP_LOAD_IDENTITY = 4114,
    CAP_FRUSTUM = 4115,
    CAP_EFFECT_SPAWN = 4116,
    CAP_TRAILER = 4117,
    CAP_MODEL_BEGIN = 8192,   // + 1 for a pbr program
    CAP_MODEL_DRAW = 8194,
    CAP_MODEL_END = 8195,
};

struct cap_stream_t {
    bool on;                  // words are written only while on
    int current_section;
    std::vector<uint32_t> value;
    std::vector<uint8_t> kind;
    std::vector<uint8_t> section;
};
extern cap_stream_t cap_stream;

// Puts the wrappers in (on) or the saved entries back.
void Cap_Install(bool on);
void Cap_Put(uint32_t value, int kind);
void Cap_Clear();
// The wrappers' state at the start of a test draw: colour white, texture coordinates 0, no
// client arrays, 2D texturing on (enabled past the layer, so no word is written).
void Cap_BeginTestDraw();
// The effect-spawn recorder, installed in place of spawning.
void Cap_RecordEffectSpawn(unsigned kind, int flags, const float* origin, const float* vector, int extra, float lifetime,
                           float alpha_start, float alpha_end, float fade, float width_start, float width_end,
                           float height_start, float height_end);
// A model GPU draw: kind 0 or 1 begins (with the draw's program state), 2 draws (with the state
// begun, whose pose each index is written with), 3 ends.
void Cap_RecordModelDraw(int kind, const alias_draw_state_t* state, int first_index, int count);
// The draw capture that writes the model GPU path's draws into the stream.
extern const rm_draw_capture_t cap_model_capture;
