// Alias model drawing: the model GPU programs and buffers (r_mesh_gpu.cpp), the state of one
// alias draw, and the per-entity driver with its frame checks, culling, lighting, pose and
// ground shadow (r_mesh_draw.cpp), whose runs are drawn in batches by r_mesh_submit.cpp.
#pragma once

#include <cstdint>

#include "renderer/gl/gl_layer.h"
#include "renderer/models/r_alias.h"
#include "shared/ref_api.h"

struct props_model_t;
struct modelprops_t;
struct image_t;

constexpr int ALIAS_LIGHTS = 12;          // lights of the directional light set
constexpr int ALIAS_SHADER_DLIGHTS = 8;   // dynamic lights lit per vertex in the program
constexpr int RMG_RETAIL_KEYS = 32768;
constexpr int RMG_SIZE_LIMIT = 0x10000000;            // 256 MB of frame data on the GPU
constexpr int RMG_SIZE_LIMIT_EXTENDED = 0x20000000;   // with extended world limits

// Program key bits of the retail family.
enum : int {
    RMK_SHELL = 0x4,
    RMK_REFL = 0x8,
    RMK_REFL_VLOS = 0x10,
    RMK_SHADOW_SHIFT = 5,
    RMK_SPEC = 0x80,
    RMK_ENV = 0x100,
    RMK_MR = 0x200,
    RMK_SKIN = 0x400,
    RMK_BLEND3 = 0x800,
    RMK_PROPS = 0x1000,
    RMK_DLIGHTS = 0x2000,
    RMK_MATX = 0x4000,
};

// A model's GPU buffers.
struct rmgbuffers_t {
    glb_stream_t static_stream;   // per render vertex: s, t, shadow height byte
    glb_stream_t frame_stream;    // per frame and render vertex: packed bytes or float positions
    glb_stream_t normal_stream;   // per frame and render vertex: 16-bit normal
    glb_stream_t index_buffer;
    glb_stream_t tangent_stream;
    int32_t tangent_frames;
    int32_t stride;               // 4 or 16
    int32_t index_type;
    int32_t index_size;
    int32_t total_bytes;
    int32_t frames, vertices, skinned;
};

// Process-wide model-buffer totals and draw counts.
struct rmg_totals_t {
    int models;
    int64_t bytes, normal_bytes, tangent_bytes;
    int programs_at_draw, buffers_at_draw;
    int draw_calls;                // index draws issued since start (tests and benchmarks read it)
    int warmup;                    // warm-up draws running: nothing is drawn
    int emitter_spawns;            // effects spawned by model emitters
    // Submission: the model tools ask for a GL error check after each batch.
    int gl_error_checks;
    int gl_errors_seen;            // errors those checks found, reported or not
};
extern rmg_totals_t rmg_totals;

// The state of one alias draw; the ground shadow works on a copy.
struct alias_draw_state_t {
    const aliasmodel_t* model;
    int frame, oldframe;
    int three_frame, third_frame;
    float third_scale[3];
    float weights[3];
    int shading;                   // 0 table, 1 flat, 2 light set, 3 table with light vector
    int shell, reflection, near_view, shadow, debug_lighting;
    float front[3], back[3], move[3];
    float shade[3];
    float alpha;
    int dots_row;
    float lerp;
    float light_dir[ALIAS_LIGHTS][3], light_colour[ALIAS_LIGHTS][3];
    float axis[3][3], origin[3], vieworg[3], view_dir[3];
    float shadow_vec[3], light_height, shadow_height;
    float table_light[3];
    const float* shell_normals;    // per render vertex, or null
    int props_on;
    float props[2][4];
    float env_gain;
    int dlights_on;
    float dl_pos[ALIAS_SHADER_DLIGHTS][4], dl_col[ALIAS_SHADER_DLIGHTS][4];
    float floor[4], added[3], options[4];   // the ambient block: colour and factor, tint, options
    int weapon;
    // A ragdoll body: the plug-in's skinned positions (x, y, z per model vertex) drawn in
    // place of the frames.
    int ragdoll_skinned;
    const float* skinned_positions;
    // Skeletal draws: the joint palette of the pose; skinned in the program when the model's
    // joints fit one draw, else skinned here into the posed streams (positions and normals per
    // position index, already moved, so the program takes them with unit front scale).
    int skeletal, gpu_skinning;
    const float (*palette)[12];
    const float* posed_positions;   // 4 floats per vertex
    const float* posed_normals;     // 3 floats per vertex
    // The highlight: kind 0 none, 1 highlight, 2 with the environment map; its direction,
    // colour and the eye in model space; metallic, shininess, highlight and environment scales;
    // the metallic-roughness image with its roughness factor.
    int spec_kind;
    float spec_dir[3], spec_colour[3], spec_eye[3];
    float spec_mat[4];
    const image_t* spec_env;
    const image_t* spec_mr;
    float spec_roughness;
    // glTF material features: texture transforms (2 x 3) of the base, metallic-roughness and
    // emission textures, emission, facing (1 front is GL front, 0 back, 2 single-sided) and the
    // back face's colour under flat light.
    int matx;
    float base_xf[6], mr_xf[6], emis_xf[6];
    float emission[3];
    const image_t* emission_image;
    float face_mode;
    float back_shade[3];
    // A pbr draw: its material factors (base colour, metallic / roughness / normal scale), the
    // textures beside the base image, the normal-map and occlusion transforms, and the lighting
    // block (mode, peak, ambient, key direction, 12 lights, environment terms, divisor). The
    // eye is the highlight's, the emission and other transforms the glTF material's.
    int pbr_shading;               // a normal draw of a model with pbr shading: runs may take pbr materials
    int pbr;
    float pbr_base[4], pbr_mrf[3];
    const image_t* pbr_mr;
    const image_t* pbr_normal_map;
    const image_t* pbr_occlusion;
    const image_t* pbr_env;
    float normal_xf[6], occlusion_xf[6];
    float pbr_lmode[4], pbr_peak[3], pbr_ambient[3], pbr_key_dir[3];
    float pbr_light_dir[ALIAS_LIGHTS][3], pbr_radiance[ALIAS_LIGHTS][3];
    float pbr_envp[4], pbr_aside[3];
    // Submission: what the lighting left for the highlight and the model-lighting block, from
    // which each batch's blocks start (the light colour, the default reflection image).
    float spec_light[3];
    const image_t* spec_default_env;
    int lit_props_on;
    float lit_env_gain;
};

// Programs.
struct rmgprogram_t;
rmgprogram_t* RMG_Program(int key);
int RMG_ProgramKey(const alias_draw_state_t* s);
bool RMG_ProgramBuilt(int key);
void RMG_ShutdownPrograms();

// Buffers and draw preparation.
void RMG_Upload(aliasmodel_t* model, const props_model_t* props);
void RMG_EnsureNormals(aliasmodel_t* model);
void RMG_Release(aliasmodel_t* model);
int RMG_PrepareDraw(const alias_draw_state_t* s);
// Records the streams of a prepared draw (skinned pose, posed copies, frames and normals); 0
// when a posed copy does not fit its stream.
int RMG_ChooseStreams(const alias_draw_state_t* s, bool normals, glprogram_t* program, int bones_slot);
// The pbr family: key 0x1 skinned in the program, 0x2 three frames, 0x4 normal map, 0x8 occlusion.
enum : int { RMP_SKIN = 0x1, RMP_BLEND3 = 0x2, RMP_NMAP = 0x4, RMP_OCC = 0x8, RMG_PBR_KEYS = 16 };
struct rmgpbr_t;
rmgpbr_t* RMG_PbrProgram(int key);
int RMG_PbrVariant(const alias_draw_state_t* s);
int RMG_PreparePbrDraw(const alias_draw_state_t* s);
void RMG_ShutdownPbrPrograms();
// Compiles and links one model program variant (a build at a draw is noted unless quiet);
// false after the fatal error when it fails.
bool RMG_BuildVariant(glprogram_t* program, const char* name, const char* vertex, const char* fragment, const char* defines,
                      bool quiet);
// The vertex attribute names of every model program, by location.
extern const char* const rmg_attributes[GLV_ATTRIBS];
extern const char* const rmg_skin_glsl;
void RMG_BindStreams();
// Sends the joints of the run's palette set to the program of the last preparation, when that
// draw is skinned in the program.
void RMG_ApplyPaletteSet(const alias_draw_state_t* s, int set);
void RMG_DrawIndices(const aliasmodel_t* model, int first_index, int count);
// glTF tangents: a tangent packed for the tangent stream (handedness +-32767), the byte offset of
// a frame's tangents (frame 0's when the stream has one frame), and the choice of the tangent
// stream by the pbr preparation.
void RMG_PackTangent(const float* tangent, int16_t out[4]);
int64_t RMG_TangentOffset(const rmgbuffers_t* buffers, int frame);
void RMG_ChooseTangents(bool on);
void RMG_NoteLateBuild(const char* kind, const char* what);
// Binds an image on a texture unit of the model programs (1..5), leaving the active unit as it was.
void RMG_BindOnUnit(int unit, const image_t* image);
void RMG_Shutdown();

// The directional light set of the entity: its strongest model lights and, unless the program
// lights them per vertex, the view's dynamic lights, in the entity's frame; returns the count.
int R_AliasLight(const render_entity_t* e, const modelprops_t& p, const vec3_t light_origin, bool vertex_dlights,
                 alias_draw_state_t* s);
// The three lighting steps under the lights given instead of the view's.
struct draw_lights_t;
int R_AliasLightFrom(const render_entity_t* e, const modelprops_t& p, const vec3_t light_origin, bool vertex_dlights,
                     alias_draw_state_t* s, const draw_lights_t& lights);
// The light set's ambient block: the floor from the world below, the tint of lights at the
// entity (and the view weapon's muzzle flash), keep-hue and the glow pulse.
void R_AliasLightAmbient(const render_entity_t* e, const vec3_t light_origin, float glow_pulse, float glow_floor,
                         alias_draw_state_t* s);
void R_AliasLightAmbientFrom(const render_entity_t* e, const vec3_t light_origin, float glow_pulse, float glow_floor,
                             alias_draw_state_t* s, const draw_lights_t& lights);
// The light set's colour of a vertex with unit normal n (ambient, lights, floor, tint, hue, glow).
void R_AliasVertexLight(const float* n, float ambient, const alias_draw_state_t& s, float* out);
// The shade-dot table: 16 yaw rows of 256 brightness values by normal index.
const float* R_ShadeDotRow(int row);
int R_ShadeDotRowForYaw(float yaw_degrees);
// The md2 ground shadow's alpha for a model h units above its ground point; 0 for none.
float R_AliasShadowAlpha(float height, bool warmup);
// Frame checks: the draw's (both reset together) and the culling's (each on its own).
void R_CheckAliasFrames(render_entity_t* e, int count);
int R_ClampAliasFrame(const char* function, const char* field, int frame, int count, int flags2);
int R_CullAliasModel(const aliasmodel_t* model, render_entity_t* e);
void R_WarmAliasModel(rmodel_t* model);
// Frees the programs, shared streams and scratch; the next start begins afresh.
void R_AliasShutdown();
// The model's properties (resolved at load) and their release with the model.
void RM_AliasRelease(aliasmodel_t* model);

// Posed vertices, ragdoll bodies and flashlight casters (r_mesh_shadow.cpp, r_mesh_posed.cpp).
// The draw's vertex v in model space, its frames blended and its origin delta moved.
void RM_PoseVertex(const alias_draw_state_t& s, int v, float* out);
// Positions posed before the draw (skinned or moved already) go through the program unchanged:
// unit front scale, no back frame, no move, no lerp and no third frame.
void RM_TakePositionsAsPosed(alias_draw_state_t* s);
// The front and back scales and the move of a two-frame pose (the origin delta turned into the
// entity's frame), as the draw and the flashlight caster share them.
void RM_PoseTwoFrames(const aliasmodel_t* a, const render_entity_t* e, float lerp, bool single, alias_draw_state_t* s);
// A ragdoll body: the plug-in skins the posed vertices of a normal draw; true when the state
// now carries its positions (and the lerp is neutralised).
bool RM_RagdollPose(rmodel_t* model, const render_entity_t* e, alias_draw_state_t* s);
// Draws the model's runs in batches of equal state; the draw state takes each batch's material
// uniform blocks.
void R_SubmitAliasDraw(const rmodel_t* model, const render_entity_t* e, alias_draw_state_t* s, bool object_skins,
                       bool hiding, int mask, bool materials, bool specular_allowed);
// Submission (r_mesh_submit.cpp): the uniform blocks of a batch's material. The highlight of
// material m (none unless it is specular and allowed); the pbr material m with its glTF material
// g (or null) drawn with the cull-face mode, or -1 single-sided.
struct propsmaterial_t;
struct srcmaterial_t;
void RMG_SetSpecularUniforms(const aliasmodel_t* model, alias_draw_state_t* s, const propsmaterial_t* m, bool allowed);
void RMG_SetPbrMaterialUniforms(const aliasmodel_t* model, alias_draw_state_t* s, const propsmaterial_t* m,
                                const srcmaterial_t* g, int cull_mode);
// A linear material factor as the pbr program takes it: through sRGB and vid_gamma and back.
float RMG_LinearColour(float v);
// The skin of an MDX object: its skin number's slot, or with an entity image that image's pain
// variant (name + "p1" / "p2", looked up once per image and level).
image_t* RM_ObjectSkin(const render_entity_t* e, int object);
// r_showbbox: the boxes of the model's objects in the entity's frame.
void R_DrawObjectBoxes(const aliasmodel_t* model, const render_entity_t* e);
// Binds a skin (the missing-texture image for none).
void RM_BindSkin(const image_t* image);
// The skin the current alias draw bound for its entity, and whether it is a real one.
const image_t* RM_EntityBoundSkin(bool* no_real_skin);
void RM_SubmitShutdown();
// The entity's silhouette in the shadow map being rendered.
void R_DrawAliasShadowCaster(const render_entity_t* e);
// Hands the flashlights' shadow passes the caster above, and the model table what the drawing
// does with the alias models it loads and frees; at renderer start.
void RM_InstallHooks();
// Frees the scratch the ragdoll pose is built in.
void RMG_ShutdownPosed();
// The view weapon's muzzle flash (r_alias_emit_flash.cpp): flash emitter types, and the quad a
// flash vertex queues in the weapon's model space (drawn by R_DrawMuzzleFlashes).
bool R_IsMuzzleFlashType(int type);
void R_QueueMuzzleFlash(const alias_draw_state_t& s, const render_entity_t* e, int vertex, int32_t* define);
bool R_MuzzleFlashPending();
// The effect test's flashes: the frame's queued flash kept aside (keep) and put back, and a flash
// of a type queued at a point of the current model-view.
void R_KeepMuzzleFlash(bool keep);
void R_QueueTestMuzzleFlash(int type, const float position[3], float scale);
// Skeletal drawing (r_mesh_skin.cpp).
// Whether the model's joints fit one draw of the skinning program.
bool RMG_SkinsOnGpu(const aliasmodel_t* model);
// Poses a skeletal model for the entity (its animation request, else its frames) into the
// current joint palette and marks the draw state skeletal; without GPU skinning it also skins
// every vertex into the pose scratch and points the state at it.
void R_PoseSkeletal(const aliasmodel_t* model, const render_entity_t* e, float backlerp, bool single,
                    alias_draw_state_t* s);
// The pose scratch: posed positions (4 floats) and normals (3 floats) of `count` vertices.
void RM_EnsurePoseScratch(int count);
void RM_FreePoseScratch();

// Alias lighting of a draw (r_mesh_light.cpp).
// The model's resolved lighting properties, or the defaults for a model without any.
const modelprops_t& RM_ModelProps(const aliasmodel_t* a);
// The entity's axes as rows (forward, left, up): dot products with them give its own frame.
void RM_EntityAxes(const render_entity_t* e, float axis[3][3]);
// The rows of the entity's model-to-world rotation, times `grow`: the axes the draw state
// carries for the programs, which turn model directions into the world with them.
void RM_ModelToWorld(const render_entity_t* e, float grow, float rows[3][3]);
// The engine's reflection map, textures/reflmap.tga, looked up once per registration; null when
// missing. Forgotten with the images at shutdown.
image_t* RM_DefaultReflectionImage();
void RM_ForgetReflectionImage();
// The highlight's light of a normal draw: direction and colour from the light set (shading 2)
// or the table light and shade colour, the reflection map and the eye in model space; false,
// leaving the block, when the light has no direction.
bool RM_SpecularBlock(const render_entity_t* e, alias_draw_state_t* s);
// The pbr programs' lights from the draw's shading: the light set, flat light or the key light
// of the shade colour, in linear light (r_pbrlightalt converts the lights otherwise); also the
// entity axes and the eye in model space.
void RM_PbrLights(const aliasmodel_t* a, const render_entity_t* e, bool directional, alias_draw_state_t* s);
// The model's own lighting block (ambient, shell offset, reflection strength, dynamic-light
// falloff) and, with dynamic lights lit per vertex, the first 8 of the view's in model space.
void RMG_SetLightingUniforms(const aliasmodel_t* a, const render_entity_t* e, bool reflection, bool vertex_dlights,
                             alias_draw_state_t* s);
void RMG_SetLightingUniformsFrom(const aliasmodel_t* a, const render_entity_t* e, bool reflection, bool vertex_dlights,
                                 alias_draw_state_t* s, const draw_lights_t& lights);
