// The batcher: the render-state record that immediate-style callers (effects, particles,
// beams, flash blends) fill, the cache that applies only what changed, one CPU vertex array
// submitted per run of identical state through a streamed vertex buffer, and the effect
// colour, blend, fog and shader functions driven by the effect property table.
#pragma once

#include <cstdint>

struct fx_props_t;
struct glprogram_t;

enum : uint32_t {
    BS_TEXTURE = 0x1,
    BS_TEXTURE_2D = 0x2,
    BS_BLEND = 0x4,
    BS_BLEND_FUNC = 0x8,
    BS_DEPTH_RANGE = 0x10,
    BS_CULL = 0x20,
    BS_ALPHA_TEST = 0x40,
    BS_DEPTH_WRITE = 0x80,
    BS_TEXENV = 0x100,
    BS_SHADE = 0x200,
    BS_ALPHA_FUNC = 0x400,
    BS_PROGRAM = 0x800,
    BS_FOG = 0x1000,
};

struct batch_state_t {
    uint32_t mask;
    uint32_t texture;
    uint8_t texture_2d, blend, cull, alpha_test, depth_write;
    int blend_src, blend_dst;
    double depth_near, depth_far;
    int texenv;
    int shade;
    int alpha_func;
    float alpha_ref;
    int program;          // 0 none, 1..4 the effect programs
    float tint[4];
    float soft;
    int fog;              // 1 off, 2 black, other the normal colour
};

enum batch_prim_t : int { BATCH_TRIANGLES = 0, BATCH_QUADS = 1, BATCH_QUADS_INDEXED = 2, BATCH_STRIP = 3 };
enum batch_format_t : int { BATCH_FLOAT_COLOUR = 0, BATCH_BYTE_COLOUR = 1 };

constexpr int kBatchVertices = 65536;
// A new primitive still joins the batch below this count: room for one more effect of any shape.
constexpr int kBatchJoinLimit = 65473;

// The requested state: callers clear it (Batch_Reset), set fields and begin.
extern batch_state_t batch_request;

// Clears the requested state and the applied-state cache and names the owner.
void Batch_Reset(const char* owner);
void Batch_SetTexture(uint32_t texnum);
void Batch_SetBlendFunc(int source, int destination);
// An effect blend mode: 2 add, 3 modulate, any other alpha blending.
void Batch_SetBlendMode(int mode);
void Batch_SetFlag(uint32_t bit, bool on);   // BS_TEXTURE_2D, BS_BLEND, BS_CULL, BS_ALPHA_TEST, BS_DEPTH_WRITE
void Batch_SetTexEnv(int mode);
void Batch_SetDepthRange(double near_value, double far_value);
void Batch_SetAlphaFunc(int func, float reference);

void Batch_Begin(int kind, int format);
void Batch_TexCoord(float s, float t);
void Batch_Colour4f(float r, float g, float b, float a);
void Batch_Colour4ub(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
void Batch_Vertex(float x, float y, float z);
void Batch_EndPrimitive();
void Batch_Flush();
void Batch_Finish();
void Batch_ApplyState(const batch_state_t* state, bool force);

void Batch_ApplyEffectColor(const fx_props_t* fx);
void Batch_SetEffectBlend(const fx_props_t* fx, int source, int destination);
void Batch_SetEffectShader(const fx_props_t* fx);
glprogram_t* FX_GetProgram(int index);
void FX_SetFog(int mode);
// Copies the scene's depth for soft effects, once per frame; without framebuffer objects soft
// effects are drawn hard (said once).
void FX_CopySceneDepth();
bool FX_SoftReady();
// Forgets the streams and programs (renderer shutdown).
void Batch_Shutdown();

// What the batcher did, for the frame statistics and the tests.
struct batch_stats_t {
    int flushes, sfx_flushes, draws, vertices_drawn;
    int last_draw_vertices;   // vertices of the last draw
};
extern batch_stats_t batch_stats;
// Vertices queued in the batch now, and where the primitive being built starts.
int Batch_QueuedVertices();
int Batch_PrimitiveStart();
// The current colour as floats, for the tests.
void Batch_CurrentColour(float out[4]);
