// The view state every pass reads, the view and 2D set-ups, the entity pass, the 2D drawing
// and post effects that the frame runs, and the passes whose owners are other parts of the
// renderer (the world, the models, the map overlay, the profiler).
#pragma once

#include <cstdint>

#include "shared/ref_api.h"
#include "shared/shared.h"

struct image_t;

// The renderer's view state.
struct r_view_t {
    refdef_t view;                     // the copy every pass reads
    vec3_t origin, forward, right, up;
    plane_t frustum[4];
    int frame_count;
    int dlight_frame;
    int cluster, cluster2, old_cluster, old_cluster2;
    float world_matrix[16];            // the view's modelview without any entity transform
    float blend[4];
    int64_t world_polys, entity_polys;   // wide: a model's triangle count comes from its file
    // The frame clock.
    float time;
    double time_d;
    bool game_time;
    float prev_time;
    double prev_time_d;
    float fps;
    // Real time counts from the first view of a start, whatever ran before it in the process.
    bool clock_started;
    double clock_base;                 // monotonic seconds at that view
    // Entity ticks.
    int tick_mask;
    float last_tick[5];
    const render_entity_t* current_entity;
    rmodel_t* current_model;
    // The speeds line.
    char speeds[128];
    int speeds_count;
    float speeds_sum, speeds_rate;
    // The sky.
    char sky_name[64];
    image_t* sky_images[6];
    image_t* window_reflection;
    float sky_min, sky_max;
    uint8_t raw_palette[256 * 4];
    // Counted per frame.
    int entities_counted[5];           // beams, sprites, brush, alias, alias extra passes
    int blends_drawn;
};
extern r_view_t rv;

// A view of models only (no world): the interface models and model-only views.
inline bool NoWorldView(int flags) { return (flags & (VIEW_MODEL_ONLY | VIEW_INTERFACE_MODEL)) != 0; }

// The view passes.
void R_RenderView(const refdef_t* view);
void R_BeginViewFrame();
void R_BuildFrustum();
void R_Begin3DView();
void R_SetPerspective(double fov_y, double aspect, double z_near, double z_far, double eye_offset);
void R_SetProjection(float z_near);
void R_DrawEntityList();
void R_DrawBeamEntity(const render_entity_t* entity);
void R_DrawNullEntity();
void R_DrawScreenBlend();
// The far clip of the view: 4096, or dv_zfar within 4096..65536 with extended limits.
float R_FarClip();
// The draw order of the sorted pass: indices into `entities` in drawing order. Keys are the
// squared distance to `eye`, -1 for the view weapon and depth-hacked entities; equal keys keep
// list order. Returns the count written to `order`.
int R_SortEntities(const render_entity_t* entities, const int* indices, int count, const vec3_t eye, float* keys,
                   int* order);

// 2D drawing (r_draw.cpp).
void Draw_InitFonts();
// Puts back the state a run of blended console characters left on; cheap when none is open.
void Draw_EndCharRun();
struct draw_fonts_t {
    image_t* console;
    image_t* second;
    image_t* third;
    image_t* high;
    bool filtered_console;
    bool high_on;
};
extern draw_fonts_t draw_fonts;

// Post effects (r_post.cpp).
void Post_BeginView();
void Post_EndView();
unsigned Post_SceneFramebuffer();
void Post_ValidateCvars();
void Post_Release();
void Post_LoadFramebufferProcs();
// Tests framebuffer support once per renderer start; false when absent (said once).
bool Post_FramebufferSupport();
// The bloom levels made for a view: sizes halve from the view's, both sides at least 2, at
// most 8. Returns the count and fills widths and heights (8 each).
int Post_LevelSizes(int view_width, int view_height, int* widths, int* heights);
struct post_levels_used_t {
    int count;          // c
    float last_weight;  // w
    float normaliser;   // N
};
post_levels_used_t Post_LevelsUsed(float radius, int view_height, int level_count);
// Whether the last view went through the post effects with bloom (for tests and benchmarks).
bool Post_LastViewBloomed();

// The world (r_world.cpp holds what the frame needs of it until the world is drawn).
extern rmodel_t* r_worldmodel;
// The path of the world the last map registration asked for ("maps/<map>.bsp"); empty before
// any registration and after shutdown.
const char* R_WorldName();
void R_ForgetWorld();
// The cluster and contents of the leaf that holds a point; false without a world or nodes.
bool R_PointLeaf(const rmodel_t* world, const vec3_t point, int* cluster, int* contents);
void R_LightColorAt(const vec3_t point, vec3_t out);
// The same with the view's dynamic lights left out, or falling off over `divisor` units (0: 256).
void R_LightColorAtWith(const vec3_t point, vec3_t out, bool dynamic, float divisor);
// What a draw is lit by: the view's light styles, dynamic lights and directional setting, or
// the ones a warm-up lends its draws.
struct draw_lights_t {
    const lightstyle_t* styles;   // 256, or null
    const dlight_t* dlights;      // dlight_count of them, or null
    int dlight_count;
    float directional;            // the value of r_directional_lighting (0 without it)
};
draw_lights_t R_ViewLights();
// The same for the entity given (null: none) under the lights given, instead of the current
// entity under the view's.
void R_LightColorFor(const render_entity_t* entity, const vec3_t point, vec3_t out, bool dynamic, float divisor,
                     const draw_lights_t& lights);
// The console command burn_pickcolor: the colour of the lit wall under the view.
void R_BurnPickColor_f();
void R_PushDlight(const dlight_t* light, int bit);
void R_MarkDlightSurfaces(const dlight_t* light, int bit);
void RC_MarkDirtySurfaces();
void FL_PrepareFrame();
void R_MarkLeaves();
void R_DrawWorldModel();
void R_DrawReflections();
void R_DrawDlightGlows();
void R_DrawTranslucentSurfaces();
void FX_DrawSfx();
void FX_DrawParticles();
void R_DrawMuzzleFlashes();
void R_DrawBrushEntity(const render_entity_t* entity);
void R_ApplyEntityTransform(const render_entity_t* entity);
// The map fog of R_SetMapFog, and the fire-screen image it loads.
struct r_map_fog_t {
    float colour[3];
    float density;
    image_t* firescreen;
};
extern r_map_fog_t r_map_fog;
// Whether the GPU world path draws this frame.
bool WL_Active();

// The models (r_models.cpp holds what the frame needs of them until models are loaded).
enum rmodelkind_t : int { MOD_NONE = 0, MOD_BRUSH = 1, MOD_SPRITE = 2, MOD_ALIAS = 3 };
int Mod_KindOf(const rmodel_t* model);
int RM_DrawsWithAlpha(const rmodel_t* model);
// An alias model whose current material block blends with the entity's alpha.
bool Mod_AlphaFromEntity(const rmodel_t* model);
void R_DrawAliasModel(const render_entity_t* entity, int pass);
void R_DrawSpriteEntity(render_entity_t* entity);

// Sets the model table's hooks for the world (r_register.cpp); at renderer start.
void R_InstallModelHooks();
