// Submission of one alias draw: the model's runs walked in order, each given its skin image and
// material state, equal neighbours merged into one batch, and each batch drawn with its GL state
// (culling, alpha test, bound image) and its program uniforms (highlight, glTF material, pbr
// material, joint palette set). Also the object skins with their pain variants, the linear
// colour of material factors, and the r_showbbox object boxes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "renderer/gl/gl_proc.h"
#include "renderer/models/gltf/gltf_srcmaterial.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/instr/r_instr.h"
#include "renderer/r_local.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props_model.h"
#include "renderer/mesh/r_skins.h"

namespace {

constexpr int kGlErrorReports = 8;             // per renderer run
constexpr float kDefaultAlphaRef = 0.666f;     // the alpha test every other draw expects
constexpr float kIdentityXf[6] = {1, 0, 0, 0, 1, 0};
constexpr int kObjectSkinSlots = 8;            // objects with their own skin number
constexpr int kEngineSkin = 0;                 // material skin mode: the entity's skin
constexpr int kEnvEngine = 1, kEnvPath = 2;    // material environment modes
constexpr int kAlphaMask = 2;

int gl_errors_reported;

// What one run asks of the batch.
struct run_pick_t {
    const image_t* image = nullptr;
    int specular_material = -1;     // material block of the highlight or pbr material, -1 none
    int palette_set = 0;
    float alpha_ref = -1;           // -1: alpha test off
    int gltf = -1;                  // source material whose features the program draws, -1 none
    bool double_sided = false;
    bool own_base_image = false;
    bool pbr = false;
    int source = -1;                // the run's source material (the pbr material's factors)
};

// The batch being gathered.
struct draw_run_t {
    const aliasmodel_t* model;
    alias_draw_state_t* state;
    bool specular_allowed;
    bool prepared;
    int prepared_material = -2;     // the material block the program state was set for
    bool ready;                     // the preparation let the draw go
    int first_index;
    int count;                      // 0: empty
    run_pick_t run;                 // the state its runs share
    int applied_palette_set = -1;
    bool rebind;                    // an image other than the entity's skin is bound
    float applied_ref = -1;
    int applied_gltf = -1;
    bool applied_double_sided;
    bool culling_saved, culling_was_on;
    GLint cull_mode = GL_FRONT;
    bool applied_pbr;
    const render_entity_t* entity;
};

bool SamePick(const run_pick_t& b, const run_pick_t& p)
{
    return b.image == p.image && b.specular_material == p.specular_material && b.palette_set == p.palette_set &&
           b.alpha_ref == p.alpha_ref && b.gltf == p.gltf && b.double_sided == p.double_sided &&
           b.own_base_image == p.own_base_image && b.pbr == p.pbr;
}

const propsmaterial_t* MaterialAt(const aliasmodel_t* a, int slot)
{
    return a->props && slot >= 0 && slot < a->props->material_count ? &a->props->materials[slot] : nullptr;
}

const srcmaterial_t* SourceAt(const aliasmodel_t* a, int index)
{
    return a->src_materials && index >= 0 && index < a->num_src_materials ? &a->src_materials[index] : nullptr;
}

// A texture slot's transform, identity for a slot without a texture.
void SlotTransform(const srcmaterial_t* g, int slot, float out[6])
{
    if (g && g->slots[slot].texture >= 0)
        std::memcpy(out, &g->slots[slot].transform[0][0], sizeof(float) * 6);
    else
        std::memcpy(out, kIdentityXf, sizeof kIdentityXf);
}

// The skin number a material's overrides answer to: the object's with per-object skins, else the
// entity's (none when it brings its own image).
int OverrideNumber(const render_entity_t* e, bool object_skins, int object)
{
    if (object_skins) {
        const int n = object >= 0 && object < kObjectSkinSlots ? e->object_skins[object] : 0;
        return n >= MAX_SKIN_SLOTS ? 0 : n;
    }
    if (e->skin) return -1;
    return e->skinnum >= 0 && e->skinnum < MAX_SKIN_SLOTS ? e->skinnum : 0;
}

const image_t* SkinOverride(const propsmaterial_t& m, int number)
{
    for (int i = 0; i < std::min(m.skin_n_count, kMaxSkinN); i++)
        if (m.skin_n[i].number == number && m.skin_n[i].image) return m.skin_n[i].image;
    return nullptr;
}

// Whether the material's pbr images were made, so that a pbr program can draw it.
bool PbrReady(const propsmaterial_t& m) { return m.shading == 1 && m.pbr_loaded && m.pbr_colour; }

// The glTF part of a batch that is not pbr: the material's transforms, emission and facing.
void SetGltfUniforms(const draw_run_t& b, alias_draw_state_t* s)
{
    const srcmaterial_t* g = SourceAt(b.model, b.run.gltf);
    s->matx = g != nullptr;
    if (g && b.run.own_base_image)
        SlotTransform(g, SRC_SLOT_COLOUR, s->base_xf);
    else
        std::memcpy(s->base_xf, kIdentityXf, sizeof kIdentityXf);
    SlotTransform(g, SRC_SLOT_MR, s->mr_xf);
    SlotTransform(g, SRC_SLOT_EMISSIVE, s->emis_xf);
    for (int c = 0; c < 3; c++) s->emission[c] = g ? g->emissive[c] : 0.0f;
    // A draw capture records the draw without the images only a texture unit beside the skin shows.
    s->emission_image = g && r_images.multitexture && !rm_test_hooks.capture ? g->emissive_image : nullptr;
    s->face_mode = !b.run.double_sided ? 2.0f : b.cull_mode == GL_BACK ? 1.0f : 0.0f;
}

void SaveCulling(draw_run_t* b)
{
    if (b->culling_saved) return;
    b->culling_saved = true;
    b->culling_was_on = gl.glIsEnabled(GL_CULL_FACE) != GL_FALSE;
    GLint mode = GL_FRONT;
    gl.glGetIntegerv(GL_CULL_FACE_MODE, &mode);
    b->cull_mode = mode;
}

void ReportGlError()
{
    if (!rmg_totals.gl_error_checks) return;
    const GLenum error = gl.glGetError();
    if (error == GL_NO_ERROR) return;
    rmg_totals.gl_errors_seen++;
    if (gl_errors_reported >= kGlErrorReports) return;
    gl_errors_reported++;
    R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "RMG_DrawRun: glGetError 0x%x\n", error);
}

// Draws and empties the batch.
void RMG_DrawRun(draw_run_t* b)
{
    if (b->count == 0) return;
    alias_draw_state_t* s = b->state;
    const rm_draw_capture_t* capture = rm_test_hooks.capture;
    const bool sides_changed = b->run.double_sided != b->applied_double_sided;
    if (sides_changed && !s->shadow && !capture) {
        SaveCulling(b);
        if (b->run.double_sided)
            gl.glDisable(GL_CULL_FACE);
        else if (b->culling_was_on)
            gl.glEnable(GL_CULL_FACE);
    }
    const run_pick_t& run = b->run;
    const bool again = !b->prepared || run.specular_material != b->prepared_material || run.gltf != b->applied_gltf ||
                       (sides_changed && run.gltf >= 0) || run.pbr != b->applied_pbr || (sides_changed && run.pbr);
    if (again) {
        const propsmaterial_t* m = MaterialAt(b->model, b->run.specular_material);
        if (b->run.pbr && m) {
            const int cull = run.double_sided ? b->cull_mode : -1;
            RMG_SetPbrMaterialUniforms(b->model, s, m, SourceAt(b->model, run.source), cull);
        } else {
            s->pbr = 0;
            RMG_SetSpecularUniforms(b->model, s, m, b->specular_allowed);
            SetGltfUniforms(*b, s);
        }
        b->prepared = true;
        b->prepared_material = b->run.specular_material;
        b->applied_gltf = b->run.gltf;
        b->applied_pbr = b->run.pbr;
        // A new program has none of the joints the last one was sent.
        b->applied_palette_set = -1;
        if (capture) {
            if (capture->prepare) capture->prepare(b->model, s);
            b->ready = true;   // the capture takes the draws
        } else if (rmg_totals.warmup) {
            if (s->pbr)
                RMG_PbrProgram(RMG_PbrVariant(s));
            else
                RMG_Program(RMG_ProgramKey(s));
            b->ready = false;
        } else {
            b->ready = RMG_PrepareDraw(s) != 0;
        }
    }
    b->applied_double_sided = b->run.double_sided;
    if (b->run.alpha_ref != b->applied_ref && !s->shadow) {
        if (b->run.alpha_ref < 0) {
            gl.glDisable(GL_ALPHA_TEST);
            gl.glAlphaFunc(GL_GREATER, kDefaultAlphaRef);
        } else {
            gl.glEnable(GL_ALPHA_TEST);
            gl.glAlphaFunc(GL_GEQUAL, b->run.alpha_ref);
        }
        b->applied_ref = b->run.alpha_ref;
    }
    if (b->ready && capture) {
        if (capture->draw) capture->draw(b->first_index, b->count);
    } else if (b->ready) {
        if (s->skeletal && s->gpu_skinning && b->run.palette_set != b->applied_palette_set) {
            RMG_ApplyPaletteSet(s, b->run.palette_set);
            b->applied_palette_set = b->run.palette_set;
        }
        RMG_BindStreams();
        RMG_DrawIndices(b->model, b->first_index, b->count);
        ReportGlError();
    }
    b->count = 0;
}

// The skin image, the material state and the glTF features one run asks for.
run_pick_t PickRun(const draw_run_t& b, const rmrun_t& r, bool object_skins, bool materials, bool no_real_skin,
                   const image_t* entity_skin)
{
    const aliasmodel_t* a = b.model;
    const alias_draw_state_t* s = b.state;
    const render_entity_t* e = b.entity;
    run_pick_t p;
    p.palette_set = r.palette_set;
    const propsmaterial_t* m = materials ? MaterialAt(a, r.material_slot) : nullptr;
    if (m) {
        if (m->specular) p.specular_material = r.material_slot;
        if (m->skin_image && (m->skin_mode != kEngineSkin || no_real_skin)) p.image = m->skin_image;
        const image_t* over = SkinOverride(*m, OverrideNumber(e, object_skins, r.object));
        if (over) p.image = over;
        if (m->alpha_mode == kAlphaMask) p.alpha_ref = m->alpha_value;
        if (s->pbr_shading && !s->shell && !s->reflection && !s->shadow && !s->debug_lighting && PbrReady(*m)) {
            p.pbr = true;
            p.specular_material = r.material_slot;
            p.image = over ? over : m->pbr_colour;
        }
    }
    if (object_skins && !p.image) p.image = RM_ObjectSkin(e, r.object);
    const srcmaterial_t* g = SourceAt(a, r.source_material - 1);
    if (g) {
        // A double-sided pbr material draws both faces as well.
        p.double_sided = g->double_sided != 0;
        p.source = r.source_material - 1;
        if (!p.pbr) {
            const image_t* drawn = p.image ? p.image : entity_skin;
            p.own_base_image = drawn && drawn == g->base_image;
            const bool emits = g->emissive[0] > 0 || g->emissive[1] > 0 || g->emissive[2] > 0 || g->emissive_image;
            if (materials && !s->shell && !s->reflection && !s->shadow && (g->double_sided || emits))
                p.gltf = r.source_material - 1;
        }
    }
    return p;
}

}  // namespace

void R_SubmitAliasDraw(const rmodel_t* model, const render_entity_t* e, alias_draw_state_t* s, bool object_skins,
                       bool hiding, int mask, bool materials, bool specular_allowed)
{
    (void)model;
    const aliasmodel_t* a = s->model;
    bool no_real_skin = false;
    const image_t* entity_skin = RM_EntityBoundSkin(&no_real_skin);
    // Each batch's blocks start from what the lighting left in the state; it gets them back after.
    Vec3_Copy(s->spec_colour, s->spec_light);
    s->spec_default_env = s->spec_env;
    s->lit_props_on = s->props_on;
    s->lit_env_gain = s->env_gain;
    draw_run_t b{};
    b.model = a;
    b.state = s;
    b.entity = e;
    b.specular_allowed = specular_allowed;
    bool used_alpha = false;
    for (int i = 0; i < a->num_runs; i++) {
        const rmrun_t& r = a->runs[i];
        if (hiding && (mask & (1 << (r.object & 31)))) {
            RMG_DrawRun(&b);
            continue;
        }
        const run_pick_t p = PickRun(b, r, object_skins, materials, no_real_skin, entity_skin);
        if (b.count && !SamePick(b.run, p)) RMG_DrawRun(&b);
        if (!b.count) {
            b.first_index = r.first_index;
            b.run = p;
            if (p.image) {
                RM_BindSkin(p.image);
                b.rebind = p.image != entity_skin;
            } else if (b.rebind) {
                RM_BindSkin(entity_skin);
                b.rebind = false;
            }
            used_alpha |= p.alpha_ref >= 0;
        }
        b.count += r.num_indices;
    }
    RMG_DrawRun(&b);
    if (b.culling_saved && b.applied_double_sided && b.culling_was_on) gl.glEnable(GL_CULL_FACE);
    if (used_alpha) {
        gl.glDisable(GL_ALPHA_TEST);
        gl.glAlphaFunc(GL_GREATER, kDefaultAlphaRef);
    }
    if (b.prepared && rm_test_hooks.capture) {
        if (rm_test_hooks.capture->finish) rm_test_hooks.capture->finish();
    } else if (b.prepared && !rmg_totals.warmup) {
        GLV_Reset();
    }
    Vec3_Copy(s->spec_light, s->spec_colour);
    s->spec_env = s->spec_default_env;
    s->props_on = s->lit_props_on;
    s->env_gain = s->lit_env_gain;
    s->pbr = 0;
}

void RMG_SetSpecularUniforms(const aliasmodel_t* model, alias_draw_state_t* s, const propsmaterial_t* m, bool allowed)
{
    (void)model;
    s->props_on = s->lit_props_on;
    s->env_gain = 1.4f;
    s->spec_env = nullptr;
    s->spec_mr = nullptr;
    s->spec_roughness = 0;
    if (!m || !m->specular || !allowed) {
        s->spec_kind = 0;
        return;
    }
    const bool multi = r_images.multitexture && !rm_test_hooks.capture;
    const image_t* env = nullptr;
    if (multi && m->env_mode == kEnvEngine) env = s->spec_default_env ? s->spec_default_env : RM_DefaultReflectionImage();
    if (multi && m->env_mode == kEnvPath) env = m->env_image;
    // The highlight keeps the light's hue; its brightness follows the light above the floor.
    const float* light = s->spec_light;
    const float b = std::max(light[0], std::max(light[1], light[2]));
    const float e = std::min(b, 1.0f);
    const float floor = RM_MaterialGiven(*m, PK_SPECULAR_FLOOR) ? m->specular_floor : 0.35f;
    for (int c = 0; c < 3; c++) s->spec_colour[c] = b <= 1e-4f ? floor : ((1 - floor) * e + floor) * light[c] / b;
    s->spec_kind = env ? 2 : 1;
    s->spec_env = env;
    const float r = std::max(m->roughness, 0.05f);
    s->spec_mat[0] = m->metallic;
    s->spec_mat[1] = std::clamp(2 / (r * r * r * r) - 2, 2.0f, 1024.0f);
    s->spec_mat[2] = 1.0f;
    s->spec_mat[3] = env ? m->env_strength * m->metallic : 0.0f;
    if (m->mr_image && multi) {
        // The map brings the metallic per texel.
        s->spec_mr = m->mr_image;
        s->spec_roughness = m->roughness;
        s->spec_mat[3] = env ? m->env_strength : 0.0f;
    }
    if (env && RM_MaterialGiven(*m, PK_ENV_GAIN)) {
        s->props_on = 1;
        s->env_gain = m->env_gain;
    }
}

void RMG_SetPbrMaterialUniforms(const aliasmodel_t* model, alias_draw_state_t* s, const propsmaterial_t* m,
                                const srcmaterial_t* g, int cull_mode)
{
    s->pbr = 1;
    s->spec_kind = 0;
    s->matx = 0;
    s->props_on = 0;
    // A material whose skin is a file of its own takes none of the glTF colour.
    const srcmaterial_t* colour = m->skin_mode != 2 ? g : nullptr;
    for (int c = 0; c < 3; c++) s->pbr_base[c] = colour ? RMG_LinearColour(colour->base_colour[c]) : 1.0f;
    s->pbr_base[3] = colour ? colour->base_colour[3] : 1.0f;
    s->pbr_mrf[0] = m->metallic;
    s->pbr_mrf[1] = m->roughness;
    s->pbr_mrf[2] = g ? g->normal_scale : 1.0f;
    const bool tangents = model->gpu && model->gpu->tangent_stream.name;
    s->pbr_normal_map = g && tangents ? g->slots[SRC_SLOT_NORMAL].pbr_image : nullptr;
    s->pbr_occlusion = g ? g->slots[SRC_SLOT_OCCLUSION].pbr_image : nullptr;
    if (g && g->occlusion_shares_mr && !s->pbr_occlusion) s->pbr_occlusion = g->slots[SRC_SLOT_MR].pbr_image;
    s->pbr_envp[3] = g ? g->occlusion_strength : 1.0f;
    for (int c = 0; c < 3; c++) s->emission[c] = g ? g->emissive[c] : 0.0f;
    s->emission_image = g ? g->slots[SRC_SLOT_EMISSIVE].pbr_image : nullptr;
    const image_t* embedded_mr = g ? g->slots[SRC_SLOT_MR].pbr_image : nullptr;
    s->pbr_mr = m->pbr_mr ? m->pbr_mr : embedded_mr;
    s->pbr_env = m->pbr_env;
    // The ambient highlight: as strong as the material's environment strength; shaped by its
    // environment map, brightened so that the map's mean gives the plain level, and blurred
    // toward the map's last level as the surface gets rough. Without a map it is uniform.
    s->pbr_envp[0] = m->env_strength;
    const bool shaped = s->pbr_env && s->pbr_env->mean_luminance > 0;
    s->pbr_envp[1] = shaped ? 1.0f / s->pbr_env->mean_luminance : 0.0f;
    s->pbr_envp[2] = shaped ? static_cast<float>(std::max(s->pbr_env->mip_levels - 1, 0)) : 0.0f;
    SlotTransform(g, SRC_SLOT_COLOUR, s->base_xf);
    if (s->pbr_mr && s->pbr_mr == embedded_mr)
        SlotTransform(g, SRC_SLOT_MR, s->mr_xf);
    else
        std::memcpy(s->mr_xf, kIdentityXf, sizeof kIdentityXf);
    SlotTransform(g, SRC_SLOT_EMISSIVE, s->emis_xf);
    SlotTransform(g, SRC_SLOT_NORMAL, s->normal_xf);
    SlotTransform(g, SRC_SLOT_OCCLUSION, s->occlusion_xf);
    s->face_mode = cull_mode < 0 ? 2.0f : cull_mode == GL_BACK ? 1.0f : 0.0f;
}

float RMG_LinearColour(float v)
{
    if (v <= 0) return 0;
    float c = RM_LinearToSrgb(std::min(v, 1.0f));
    const bool fixed_gamma = (gl_driver && !Com_CompareNoCase(gl_driver->string, "3dfxgl")) || !vid_gamma ||
                             vid_gamma->value == 1;
    if (!fixed_gamma) c = std::clamp(std::pow((c * 255 + 0.5f) / 255.5f, vid_gamma->value), 0.0f, 1.0f);
    return GL_SrgbDecode(c) * std::max(v, 1.0f);
}

image_t* RM_ObjectSkin(const render_entity_t* e, int object)
{
    const rmodel_t* model = e->model;
    int n = object >= 0 && object < kObjectSkinSlots ? e->object_skins[object] : 0;
    if (n >= MAX_SKIN_SLOTS) n = 0;
    if (!e->skin) {
        if (model->skins[n]) return model->skins[n];
        if (model->skins[0]) return model->skins[0];
        if (image_t* actor = RM_ActorDefaultSkin(model)) return actor;
        return r_notexture;
    }
    image_t* base = e->skin;
    if ((n != 1 && n != 2) || !base->name[0]) return base;
    const int level = n - 1;
    if (base->pain_looked_up[level]) {
        image_t* v = base->pain_variant[level];
        if (!v) return base;
        if (v->registration_sequence != 0) {
            v->registration_sequence = r_images.registration_sequence;
            return v;
        }
        base->pain_variant[level] = nullptr;
        base->pain_looked_up[level] = 0;
    }
    const char* dot = std::strrchr(base->name, '.');
    const size_t length = std::strlen(base->name);
    if (!dot || length > 61) return base;
    char name[kImageNameSize + 8];
    std::snprintf(name, sizeof name, "%.*sp%d%s", static_cast<int>(dot - base->name), base->name, n, dot);
    image_t* v = GL_FindImage(name, IK_SKIN);
    if (v == r_notexture) v = nullptr;
    base->pain_looked_up[level] = 1;
    base->pain_variant[level] = v;
    return v ? v : base;
}

void R_DrawObjectBoxes(const aliasmodel_t* a, const render_entity_t* e)
{
    if (!a->bbox_frames || a->num_objects <= 0 || a->num_frames <= 0) return;
    const int frame = std::clamp(e->frame, 0, a->num_frames - 1);
    Prog_Use(0);   // drawn by the fixed pipeline
    RM_BindSkin(r_particle_image);
    GL_SetTexEnvMode(GL_MODULATE);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glColor4f(0.5f, 0.5f, 0.5f, 0.3f);
    // Corner k of a box: bit 0 picks x, bit 1 y, bit 2 z from the maxs.
    static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (int i = 0; i < a->num_objects; i++) {
        const float* box = a->bbox_frames + (static_cast<size_t>(i) * a->num_frames + frame) * 6;
        gl.glBegin(GL_QUADS);
        for (const auto& face : faces)
            for (int k : face) {
                gl.glTexCoord2f(0.4f, 0.4f);
                gl.glVertex3f(box[(k & 1) ? 3 : 0], box[(k & 2) ? 4 : 1], box[(k & 4) ? 5 : 2]);
            }
        gl.glEnd();
    }
    gl.glColor4f(1, 1, 1, 1);
}

void RM_BindSkin(const image_t* image)
{
    GL_BindTexture(image ? image->texnum : (r_notexture ? r_notexture->texnum : 0));
}

void RM_SubmitShutdown() { gl_errors_reported = 0; }
