// Projected flashlights: the frame's lights, their cookie and shadow atlas, the GLSL snippet
// every lit program links (fl_eval, fl_tonemap) with its uniform set, the flashlight-lit
// version of the classic world surface drawing, and the shadow-map caster passes.
#pragma once

#include "renderer/gl/gl_layer.h"
#include "shared/ref_api.h"

// The flashlights' framebuffer entry points (core or EXT names), loaded once per start.
struct fl_fbo_procs_t {
    PFNGLGENFRAMEBUFFERSPROC glGenFramebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC glDeleteFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC glBindFramebuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC glFramebufferTexture2D;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC glCheckFramebufferStatus;
    PFNGLACTIVETEXTUREPROC glActiveTexture;
    bool available;
    bool loaded;
};
const fl_fbo_procs_t& Post_FlashlightProcs();

// GLSL texts shared by the lit programs: the fog factor (vertex: v_fogz; fragment: fog_apply
// with u_fogon) and the flashlight snippet (fl_eval(position, normal, two_sided), fl_tonemap).
extern const char* const R_GLSL_FOG_VERTEX;
extern const char* const R_GLSL_FOG_APPLY;
extern const char* const FL_GLSL_SNIPPET;

// The flashlight uniforms of one program that links the snippet.
struct fl_uniforms_t {
    int count, pos, col, mat, atlas, shadow, cookie, eye;   // slots of the program, -1 missing
    int frame_sent;                                          // -1 none
    int count_sent;                                          // -1 none
};
void FL_GetUniforms(glprogram_t* program, fl_uniforms_t* set);
// Binds the atlas and the cookie and sends the light set once per frame; without lights (or
// with enable false) sends a count of 0.
void FL_SetUniforms(fl_uniforms_t* set, glprogram_t* program, bool enable);
// Whether flashlights light this frame's draws: FL_SetUniforms then sends them, else a count of 0.
bool FL_Shining();

// The flashlight-lit classic surface drawing: true when fl_surf is current (the caller draws,
// then calls FL_EndLitPass); false leaves the fixed-function drawing alone.
bool FL_BeginLitPass(bool lightmapped, bool alpha_ge, float alpha_ref, float two_sided, const float tint[4],
                     const render_entity_t* entity);
void FL_EndLitPass();
// The lit pass for one classic lightmapped face drawn with its page (negative: none) of the
// entity given; true when fl_surf is current. Only when no program is in use and gl_lightmap is 0.
struct rsurface_s;
bool FL_LitSurfaceBegin(const rsurface_s* surface, int page, const render_entity_t* entity);

// Shadow-map helpers, also for the world paths' and the models' casters.
bool FL_EnsureShadowAtlas();
void FL_UseDepthProgram(bool alpha);
bool FL_BoxCulled(const float* mins, const float* maxs);
// The shadow passes hand every alias-model entity inside the light's volume to the model
// drawing's caster (R_DrawAliasShadowCaster, which the drawing sets at renderer start); a hook
// set here takes its place, null gives it back.
using fl_alias_caster_t = void (*)(const render_entity_t* entity);
void FL_SetAliasCasterHook(fl_alias_caster_t draw);
void FL_SetAliasShadowDrawer(fl_alias_caster_t draw);
// The light being rendered into the atlas (its record), or null outside the shadow passes.
const flashlight_t* FL_ShadowLight();

// The frame's lights: above 0 when projected flashlights are active.
int FL_LightCount();

// What the frame made of each record, for the renderer's own checks and tests.
struct fl_light_t {
    float fov, range;
    bool shadowed;
    bool cache_casters;           // its world casters came from the render cache
    int quadrant_x, quadrant_y;   // pixels of the atlas
    float matrix[16];             // projection x view, row-major
};
const fl_light_t* FL_Light(int index);
int FL_RecordCount();
int FL_AtlasSize();   // 0 without an atlas
// The atlas size a value of r_flashlight_shadow_res asks for.
int FL_AtlasSizeFor(float value);
// One cookie texel (row i, column j of 256) as RGBA bytes.
void FL_CookieTexel(int i, int j, unsigned char out[4]);
void FL_BuildProjection(const flashlight_t* record, float fov, float range, float view[16], float projection[16]);

void FL_Shutdown();

// The classic world's and brush models' casters, drawn into the bound shadow map.
void RW_DrawWorldShadowCasters();
void RW_DrawBModelShadowCasters(const render_entity_t* entity);
