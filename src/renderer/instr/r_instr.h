// The renderer's instrumentation as every folder uses it: whether the profiler runs, the model
// tools' hooks into the alias drawing, the histogram of how many dynamic lights reach a rebuilt
// lightmap, the model loads counted, the lag trace's timed events and the effect digest's trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/ref_api.h"

struct refdef_t;
struct image_t;

struct aliasmodel_t;
struct alias_draw_state_t;

// The model tools' hooks into the alias drawing: a test light that sets the shade colour and
// the directional choice, a switch that leaves the ambient block off, and a draw capture that
// receives each batch's preparation, draws and finish in place of the GL calls.
struct rm_draw_capture_t {
    void (*prepare)(const aliasmodel_t* model, const alias_draw_state_t* state);
    void (*draw)(int first_index, int count);
    void (*finish)();
};
constexpr int RM_TEST_LIGHTS = 12;
struct rm_test_light_t {
    bool on;
    int kind;              // 0 table, 1 directional lighting, 2 flat
    float colour[3];
    int count;             // directions and colours given, at most 12
    float dirs[RM_TEST_LIGHTS][3];
    float colours[RM_TEST_LIGHTS][3];
};
// What the alias drawing leaves of an entity's lighting, for the model test's trailer: words
// 16 (skin texture) and 17 (flags) are integers, the others floats (RM_LIGHTING_* below).
constexpr int RM_LIGHTING_WORDS = 30;
enum {
    RM_LIGHTING_SHADE = 0,          // 3: shade colour
    RM_LIGHTING_ALPHA = 3,
    RM_LIGHTING_ORIGIN = 4,         // 3: light origin
    RM_LIGHTING_SPOT = 7,           // 3: ground point of the light sample
    RM_LIGHTING_FLOOR = 10,         // 4: ambient colour and factor
    RM_LIGHTING_GLOW = 14,          // 2: glow pulse and floor
    RM_LIGHTING_SKIN = 16,          // texture number of the skin drawn
    RM_LIGHTING_FLAGS = 17,         // RM_LIT_* bits, shading mode from bit 8
    RM_LIGHTING_TINT = 18,          // 3: dynamic-light tint
    RM_LIGHTING_LIGHT_DIR = 21,     // 3: first light of the set
    RM_LIGHTING_LIGHT_COLOUR = 24,  // 3
    RM_LIGHTING_LIGHTS = 27,        // lights of the set with a colour
    RM_LIGHTING_OPTIONS = 28,       // 2: keep-hue and glow options
};
enum { RM_LIT_DIRECTIONAL = 1, RM_LIT_SPOT = 2, RM_LIT_PBR = 4, RM_LIT_VERTEX_DLIGHTS = 8, RM_LIT_GLOW = 16 };
struct rm_test_hooks_t {
    rm_test_light_t light;
    bool no_ambient;
    const rm_draw_capture_t* capture;   // null: the batches are drawn
    // Set by the model tests: the ambient step takes no light from the world, so a test's
    // words do not depend on where the map put its lights.
    bool model_test;
    uint32_t lighting[RM_LIGHTING_WORDS];   // filled by each alias draw
};
extern rm_test_hooks_t rm_test_hooks;

// True while r_profile is not 0 or a frame trace runs.
bool Prof_Running();

// The path of a diagnostic's file in the game folder: false (nothing written) for a name that
// would leave it (absolute, "..", ':' or '\\'), an empty name or one that does not fit.
bool Diag_GamePath(const char* name, char* out, size_t size);

// A number of a cvar or view as an integer: NaN gives 0, the rest is held to +-1e9 (a value a
// server could set never makes an undefined conversion).
inline int Diag_Int(float value)
{
    if (!(value == value)) return 0;
    return static_cast<int>(value < -1e9f ? -1e9f : value > 1e9f ? 1e9f : value);
}

// World views drawn since the last map registration start.
int Prof_WorldFrame();
void Prof_SetWorldFrame(int frame);

// Lit surfaces by their number of dynamic lights: 1, 2, 3, 4, 5 to 8, more.
constexpr int PROF_LIGHT_BINS = 6;
void Prof_CountLitSurface(int lights);
const int* Prof_LightHistogram();
void Prof_ClearLightHistogram();

// Models loaded while the lag trace ran.
void Prof_CountModelLoad();
int Prof_ModelLoads();

// The renderer's part of the lag trace: events are kept while the engine's cl_lagtrace is at
// least 1 or the renderer's own frame trace (r_frametrace) runs.
constexpr int LAG_MAX_EVENTS = 20000;
struct lag_event_t {
    std::string kind;   // at most 7 characters
    std::string name;   // at most 63 characters
    double value;       // milliseconds
    double t_ms;        // when it was recorded
    int frame;          // trace rows completed then
};
bool Lag_Running();

// The frame trace (r_frametrace): one row a frame of times, GPU times and counter differences.
bool Lag_Tracing();
// Trace start and the frame's GPU start, at each frame begin.
void Lag_FrameBegin();
// The frame's last GPU timestamp, before the swap.
void Lag_FrameBeforeSwap();
// The frame's row and the end conditions, after the swap.
void Lag_FrameEnd();
// What the trace notes of a view before it is drawn.
void Lag_NoteView(const refdef_t* view);
// The GPU entry of a zone that is timed on the GPU: its index, or -1 when none was opened.
int Lag_GpuZoneBegin(int zone);
void Lag_GpuZoneEnd(int entry);
// The counters' values at the previous frame end forgotten.
void Lag_ForgetCounters();
// Ends the trace and writes its three files (when rows were recorded).
void Lag_WriteFiles(const char* reason);
void R_LagDump_f();
// Forgets the GPU queries and the trace (renderer shutdown).
void Lag_Shutdown();
// The GPU timing status of the last initialisation.
const char* Lag_GpuStatus();
// Trace rows completed so far.
int Lag_Rows();

// Effect statistics per effect type: the effect drawing adds this frame's quads and pixels and
// the flare quads; the trace folds the frame in at each frame end.
constexpr int FX_STAT_TYPES = 256;
struct fx_type_stats_t {
    int frames;
    double quads;
    double pixels;
    int max_quads;
    double max_pixels;
    int frame_quads;
    double frame_pixels;
    int flare_quads;
};
extern fx_type_stats_t fx_type_stats[FX_STAT_TYPES];
// The image an effect type draws with, named in the trace's types file: set by the effects.
extern image_t* (*lag_kind_image)(int kind);
// Records one event while the trace runs, and prints it on the render log area's developer
// channel.
void Lag_Event(const char* kind, const char* name, double value);
const std::vector<lag_event_t>& Lag_Events();
// Ends the trace's record: the events are forgotten.
void Lag_Clear();

// The sampling thread (r_sample): started once from a frame begin, it interrupts the render
// thread about every millisecond and counts where it was. Its file is written after each
// r_profile report; the thread is stopped and joined when the renderer shuts down.
void Prof_SamplerStart();
void Prof_SamplerWrite();
void Prof_SamplerStop();
bool Prof_SamplerRunning();
void Prof_SamplerTotals(uint32_t* samples, uint32_t* lost);

// The screen area of effect quads. Clips a polygon to the side n.p + d >= 0; returns the points kept (at most 16).
int FX_ClipPolygon(const float (*points)[3], int count, float (*out)[3], const float normal[3], float distance);
// The pixels a quad covers under a modelview, field of view and viewport; 0 behind the eye.
double FX_QuadPixelAreaIn(const float* corners, int stride, const float modelview[16], float fov_y, int width,
                          int height);
// The same under the current modelview and view.
double FX_QuadPixelArea(const float* corners, int stride);

// The effect digest's draw trace (r_fxdigest, r_fxdigest_range): the view's start and end, each
// batched effect draw and each effect spawned.
void Trace_BeginView(const refdef_t* view);
void Trace_EndView();
void Trace_DrawCall(int prim, const void* vertices, int bytes, int vertex_count, const char* path);
void Trace_EffectSpawn(unsigned kind, int flags, const float* origin, const float* vector, int extra, float lifetime,
                       float alpha_start, float alpha_end, float fade, float width_start, float width_end,
                       float height_start, float height_end);
void Trace_WriteDrawLine();
// One effect quad drawn (corners `stride` floats apart): the digest's per-type drawn and quad
// counts, and while profiling or tracing the type's quads and projected pixels.
void FX_CountQuad(int kind, const float* corners, int stride, bool flare);
// Writes the pending line and closes the file (renderer shutdown).
void Trace_FlushDraws();
// The effect digest file (r_fxdigest, a name in the game folder): opened, switched or closed at
// each view; a new file starts with what trace_digest_head writes (the effect table, set by the
// effects).
void FX_DigestView();
void FX_CloseDigest();
// The open digest file, or null.
FILE* FX_DigestFile();
extern void (*trace_digest_head)();
