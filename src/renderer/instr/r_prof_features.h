// The profiler: zone times and calls, the counters the drawing code adds to, and the model
// feature counters (per frame, per report period, since the map load and in total), all kept
// only while the profiler is active (r_profile on or a frame trace running).
#pragma once

#include <cstdint>

#include "renderer/instr/r_instr.h"
#include "shared/ref_api.h"

constexpr int PROF_ZONES = 64;   // room for the zones below and those still to come

// The profiler's zones; the numbers are the report's, and the name table gives each zone's
// report name.
enum profzone_t : int {
    PZ_PUSHDLIGHTS = 0,
    PZ_SETUP = 1,
    PZ_WORLD = 2,
    PZ_REFLECTIONS = 3,
    PZ_ENTITIES = 4,
    PZ_DLIGHTS = 5,
    PZ_ALPHA_SURFS = 6,
    PZ_SFX_SPRITES = 7,
    PZ_PARTICLES = 8,
    PZ_MUZZLE_FLASHES = 9,
    PZ_FLASH = 10,
    PZ_LIGHTLEVEL_2D = 11,
    PZ_LIGHTMAP_BUILD = 12,
    PZ_WORLD_SHADER_FLUSH = 13,
    PZ_PARTICLES_NORMAL = 14,
    PZ_PARTICLES_WEATHER = 15,
    PZ_SPRITE_MODELS = 16,
    PZ_BEAMS = 17,
    PZ_ALIAS_MODELS = 18,
    PZ_ALIAS_EXTRA_PASS = 19,
    PZ_BRUSH_MODELS = 20,
    PZ_WATER_POLYS = 21,
    PZ_FLOWING_POLYS = 22,
    PZ_LIGHTMAPPED_POLYS = 23,
    PZ_IMAGE_LOADS = 24,
    PZ_MODEL_LOADS = 25,
    PZ_SETUP_FRAME = 26,
    PZ_SETUP_FRUSTUM = 27,
    PZ_SETUP_MARKLEAVES = 28,
    PZ_SETUP_FOG = 29,
    PZ_GL_VIEWPORT = 30,
    PZ_GL_MODELVIEW = 31,
    PZ_GL_GETFLOATV = 32,
    PZ_GL_STATE = 33,
    PZ_FX_DEPTH_COPY = 34,
    PZ_ALIAS_SETUP = 35,
    PZ_ALIAS_MATRICES = 36,
    PZ_ALIAS_EXTRA_LIGHTING = 37,
    PZ_ALIAS_POSE = 38,
    PZ_ALIAS_SUBMIT = 39,
    PZ_ALIAS_EMITTERS = 40,
    PZ_ALIAS_SHADOW = 41,
    PZ_ALIAS_NORMAL_UPLOAD = 42,
    PZ_PROGRAM_BUILDS = 43,
    PZ_API_BEGIN_FRAME = 44,
    PZ_API_RENDER_FRAME = 45,
    PZ_API_DRAW_2D = 46,
    PZ_API_END_FRAME = 47,
    PZ_API_OTHER = 48,
    PZ_COUNT
};
constexpr const char* prof_zone_names[PZ_COUNT] = {
    "pushdlights", "setup+markleaves", "world", "reflections", "entities", "dlights", "alpha surfs",
    "sfx sprites", "particles", "muzzle flashes", "flash", "lightlevel+2D setup",
    "lightmap build+upload", "world shader flush", "particles normal", "particles weather",
    "sprite models", "beams", "alias models", "alias extra pass", "brush models", "water polys",
    "flowing polys", "lightmapped polys", "image loads", "model loads", "setup: SetupFrame",
    "setup: Frustum+SetupGL", "setup: MarkLeaves", "setup: SetupFog",
    "SetupGL: viewport+projection", "SetupGL: modelview build", "SetupGL: glGetFloatv",
    "SetupGL: state calls", "fx depth copy", "alias: setup+lighting", "alias: matrices+skin",
    "alias: extra lighting", "alias: pose (CPU)", "alias: submit", "alias: emitters",
    "alias: shadow", "alias: normal upload", "program builds", "API BeginFrame", "API RenderFrame",
    "API Draw* (2D)", "API EndFrame", "API other",
};
static_assert(PZ_COUNT <= PROF_ZONES);

// Opens and closes a profiler zone (zones nest); nothing is timed while r_profile is 0.
void Prof_Begin(profzone_t zone);
void Prof_End(profzone_t zone);
// Sets the timing the lower layers call into (program builds); at renderer start.
void Prof_InstallHooks();

// Which zones a frame trace also times on the GPU.
constexpr bool Prof_ZoneGpuTimed(int zone)
{
    return (zone >= PZ_WORLD && zone <= PZ_FLASH) || (zone >= PZ_PARTICLES_NORMAL && zone <= PZ_FLOWING_POLYS) ||
           zone == PZ_FX_DEPTH_COPY || zone == PZ_API_RENDER_FRAME;
}

// The counters the drawing code adds to; the numbers are the report's and the trace's columns.
enum profcounter_t : int {
    PC_SPRITES_VISITED, PC_SPRITES_DRAWN, PC_BATCH_FLUSHES, PC_WORLD_SURFS_BATCHED, PC_WORLD_DRAWS,
    PC_WORLD_SURFS_IMMEDIATE, PC_DLIGHTS, PC_SURFS_DLIT, PC_DLIT_1, PC_DLIT_2, PC_DLIT_3, PC_DLIT_4, PC_DLIT_5_8,
    PC_DLIT_9, PC_SURFS_STYLE_REBUILT, PC_LIGHTMAP_UPLOADS, PC_LIGHTMAP_UPLOAD_BYTES, PC_SURFS_WORLD_SHADER,
    PC_WORLD_SHADER_BRUSH, PC_ENTITIES, PC_PARTICLES, PC_PARTICLES_TRIANGLE, PC_PARTICLES_QUAD, PC_WEATHER,
    PC_WEATHER_TRIANGLE, PC_WEATHER_QUAD, PC_SPRITE_MODELS, PC_BEAMS, PC_ALIAS_DRAWS, PC_ALIAS_EXTRA_PASS,
    PC_BRUSH_MODELS, PC_ALPHA_SURFS, PC_WATER_POLYS, PC_FLOWING_POLYS, PC_REFLECTIVE_SURFS, PC_SPECULAR_DLIT,
    PC_FLASHBLEND_CORONAS, PC_POLYBLEND_DRAWS, PC_MUZZLE_QUADS, PC_WORLD_SHADER_UPLOADS, PC_IMAGES_LOADED,
    PC_MODELS_LOADED, PC_REFDEF_X, PC_REFDEF_Y, PC_REFDEF_WIDTH, PC_REFDEF_HEIGHT, PC_REFDEF_FOV_Y,
    PC_SFX_PIXELS, PC_SFX_QUADS, PC_PARTICLE_DRAWS, PC_WEATHER_DRAWS, PC_BEAM_SPRITE_MUZZLE_DRAWS, PC_FX_DRAWS,
    PC_OVERLAY_SURFS, PC_WORLD_TRIS, PC_ALPHA_DRAWS,
    PC_COUNT
};
constexpr const char* prof_counter_names[PC_COUNT] = {
    "sprites visited", "sprites drawn", "batch flushes", "world surfs batched", "world draws",
    "world surfs immediate", "dlights", "surfs dlit", "dlit by 1 light", "dlit by 2", "dlit by 3", "dlit by 4",
    "dlit by 5-8", "dlit by 9+", "surfs style-rebuilt", "lightmap uploads", "lightmap upload bytes",
    "surfs via world shader", "  of them brush entity surfs", "entities", "particles in array",
    "  drawn as triangle", "  drawn as quad", "weather particles in array", "  drawn as triangle",
    "  drawn as quad", "sprite models", "beams", "alias model draws", "  of them extra pass (double-drawn)",
    "brush models", "alpha surfs drawn", "water polys", "flowing polys", "reflective surfs",
    "specular-flag dlit surfs", "flashblend coronas", "polyblend draws", "muzzle quads",
    "world shader lightmap uploads", "images loaded", "models loaded", "refdef x", "refdef y", "refdef width",
    "refdef height", "refdef fov_y x100", "sfx projected pixels", "sfx quads", "particle draws",
    "weather particle draws", "beam/sprite model/muzzle draws", "fx draws", "map overlay surfs drawn",
    "world tris", "alpha draws",
};
static_assert(PC_COUNT == 56);

// The live counters: the drawing code adds to them while the profiler is active.
extern int prof_counters[PC_COUNT];
inline void Prof_Count(profcounter_t counter, int amount = 1)
{
    if (Prof_Running()) prof_counters[counter] += amount;
}

enum profmodelfeature_t : int {
    PMF_MD2,
    PMF_MDX,
    PMF_HAS_PARTS,
    PMF_OBJECT_MASK,
    PMF_OBJECT_8,
    PMF_REFLECTION,
    PMF_DIRECTIONAL,
    PMF_SHELL,
    PMF_TRANSLUCENT,
    PMF_SCALED,
    PMF_WEAPON,
    PMF_SHADOW,
    PMF_EMITTER_SPAWN,
    PMF_MUZZLE_FLASH,
    PMF_SAME_FRAME,
    PMF_FRAME_511,
    PMF_MDX_EMITTERS,
    PMF_COUNT
};

struct prof_zone_t {
    int64_t calls;
    double seconds;        // of the report period
    double trace_seconds;  // of the frame, for the trace row
    int depth;             // open now (zones nest)
    double opened;         // clock of the outermost open
    int gpu_entry;         // the open GPU entry of a trace, -1 when none
};

struct prof_model_features_t {
    int frame_number;  // the renderer frame the per-frame counts belong to
    int frame[PMF_COUNT];
    int period[PMF_COUNT];       // of the report period
    int64_t since_load[PMF_COUNT];
    int64_t total[PMF_COUNT];
};

const char* Prof_ModelFeatureName(int feature);
void Prof_CountModelFeature(profmodelfeature_t feature);
// The counters of one alias draw of the entity pass (none while a warm-up draw runs).
const prof_model_features_t& Prof_ModelFeatures();
const prof_zone_t* Prof_Zone(int zone);
// Forgets every zone and counter (a new profile).
void Prof_Clear();
// The report period's zone times, counters and feature counts zeroed.
void Prof_ResetPeriod();
// A map load starts: the since-load feature counts zeroed.
void Prof_ResetSinceLoad();
// The monotonic clock in seconds.
double Prof_Now();
