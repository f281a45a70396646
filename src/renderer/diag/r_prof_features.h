// The profiler's least form: zone times and calls, and the model feature counters (per frame
// and in total), all kept only while r_profile is on. The reports that read them come later.
#pragma once

#include <cstdint>

#include "shared/ref_api.h"

struct aliasmodel_t;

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
    double seconds;
    int depth;         // open now (zones nest)
    double opened;     // clock of the outermost open
};

struct prof_model_features_t {
    int frame_number;  // the renderer frame the per-frame counts belong to
    int frame[PMF_COUNT];
    int64_t total[PMF_COUNT];
};

const char* Prof_ModelFeatureName(int feature);
void Prof_CountModelFeature(profmodelfeature_t feature);
// The counters of one alias draw of the entity pass (none while a warm-up draw runs).
void Prof_CountAliasDraw(const aliasmodel_t* model, const render_entity_t* entity, int reflection, bool directional);
const prof_model_features_t& Prof_ModelFeatures();
const prof_zone_t* Prof_Zone(int zone);
// Forgets every zone and counter (a new profile).
void Prof_Clear();
