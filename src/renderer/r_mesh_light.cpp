// The lighting blocks of an alias draw that the model programs read: the highlight's light
// (direction, colour, reflection image, eye), the pbr programs' lights in linear light, and the
// model's own lighting block with the dynamic lights lit per vertex in the program.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/r_image.h"
#include "renderer/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/r_mesh.h"
#include "renderer/r_props_model.h"

namespace {

constexpr float kKeyLean = 0.70710677f;   // the key light stands 45 degrees above the horizon
constexpr float kPbrAmbient = 0.05f;      // ambient level of a model that gives none

// The point in the entity's own frame (axes as rows: forward, left, up).
void ToModel(const float axis[3][3], const float* d, float* out)
{
    for (int k = 0; k < 3; k++) out[k] = Vec3_Dot(axis[k], d);
}

// The view origin in the entity's frame.
void ModelEye(const render_entity_t* e, const float axis[3][3], float* out)
{
    vec3_t d;
    Vec3_Subtract(rv.origin, e->origin, d);
    ToModel(axis, d, out);
}

float Luminance(const float* c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

}  // namespace

const modelprops_t& RM_ModelProps(const aliasmodel_t* a)
{
    static const modelprops_t defaults = [] {
        modelprops_t p;
        RM_PropsModelDefaults(&p);
        return p;
    }();
    return a && a->props ? a->props->props : defaults;
}

void RM_EntityAxes(const render_entity_t* e, float axis[3][3])
{
    vec3_t right;
    Vec3_AnglesToAxes(e->angles, axis[0], right, axis[2]);
    Vec3_Scale(right, -1, axis[1]);
}

image_t* RM_DefaultReflectionImage()
{
    char name[] = "textures/reflmap.tga";
    return GL_FindImage(name, IK_SKIN);
}

bool RM_SpecularBlock(const render_entity_t* e, alias_draw_state_t* s)
{
    vec3_t dir = {0, 0, 0}, colour = {0, 0, 0};
    if (s->shading == 2) {
        // The light set's lights, each leaning the highlight by how bright it looks.
        for (int i = 0; i < ALIAS_LIGHTS; i++) {
            Vec3_MA(dir, Luminance(s->light_colour[i]), s->light_dir[i], dir);
            Vec3_Add(colour, s->light_colour[i], colour);
        }
    } else {
        Vec3_Copy(s->table_light, dir);
        Vec3_Copy(s->shade, colour);
    }
    const float length = Vec3_Magnitude(dir);
    if (length <= 1e-6f) return false;
    Vec3_Scale(dir, 1 / length, s->spec_dir);
    Vec3_Copy(colour, s->spec_colour);
    s->spec_bright = std::max({colour[0], colour[1], colour[2]});
    s->spec_env = nullptr;
    if (r_images.multitexture) {
        s->spec_env = RM_DefaultReflectionImage();
        // Warm-up builds the variant with an environment image even before the map is there.
        if (!s->spec_env && rmg_totals.warmup) s->spec_env = r_notexture;
    }
    float axis[3][3];
    RM_EntityAxes(e, axis);
    ModelEye(e, axis, s->spec_eye);
    return true;
}

void RM_PbrLights(const aliasmodel_t* a, const render_entity_t* e, bool directional, alias_draw_state_t* s)
{
    const modelprops_t& p = RM_ModelProps(a);
    // Looked up at each pbr draw: made on first use and kept by the engine.
    const cvar_t* alt_cvar = ri.Cvar_FindOrCreate("r_pbrlightalt", "0", 0);
    const bool alt = alt_cvar && alt_cvar->value != 0;
    int mode;
    std::memset(s->pbr_peak, 0, sizeof s->pbr_peak);
    std::memset(s->pbr_ambient, 0, sizeof s->pbr_ambient);
    std::memset(s->pbr_key_dir, 0, sizeof s->pbr_key_dir);
    std::memset(s->pbr_light_dir, 0, sizeof s->pbr_light_dir);
    std::memset(s->pbr_radiance, 0, sizeof s->pbr_radiance);
    float axis[3][3];
    RM_EntityAxes(e, axis);
    if (s->shading == 2) {
        // The light set over the model's ambient, in linear light.
        mode = 1;
        const bool own = (p.differs & (PD_RGB | PD_AMBIENT)) != 0;
        float amb[3];
        for (int c = 0; c < 3; c++) {
            amb[c] = own ? p.rgb[c] * p.ambient : kPbrAmbient;
            s->pbr_ambient[c] = s->pbr_aside[c] = GL_SrgbDecode(amb[c]);
        }
        for (int i = 0; i < ALIAS_LIGHTS; i++) {
            Vec3_Copy(s->light_dir[i], s->pbr_light_dir[i]);
            for (int c = 0; c < 3; c++) {
                const float l = s->light_colour[i][c];
                s->pbr_radiance[i][c] =
                    alt ? GL_SrgbDecode(l) : GL_SrgbDecode(std::min(l + amb[c], 1.0f)) - s->pbr_ambient[c];
            }
        }
    } else if (p.lighting == 2 && !directional) {
        mode = 2;
        for (int c = 0; c < 3; c++) s->pbr_ambient[c] = s->pbr_aside[c] = GL_SrgbDecode(std::min(s->shade[c], 1.0f));
    } else {
        // One key light from the world's fixed table direction, its peak the shade colour doubled.
        mode = 0;
        for (int c = 0; c < 3; c++) {
            const float peak = std::min(2 * s->shade[c], 1.0f);
            s->pbr_peak[c] = peak;
            s->pbr_aside[c] = GL_SrgbDecode(peak * 0.5f);
            s->pbr_radiance[0][c] = GL_SrgbDecode(peak) - s->pbr_aside[c];
            s->pbr_key_dir[c] = kKeyLean * (axis[c][0] + axis[c][2]);
        }
        Vec3_Copy(s->pbr_key_dir, s->pbr_light_dir[0]);
        if (alt) {
            mode = 1;
            for (int c = 0; c < 3; c++)
                s->pbr_ambient[c] = s->pbr_aside[c] = s->pbr_radiance[0][c] = GL_SrgbDecode(std::min(s->shade[c], 1.0f));
        }
    }
    s->pbr_lmode[0] = mode == 0 ? 1.0f : 0.0f;
    s->pbr_lmode[1] = alt ? 1.0f : 0.0f;
    s->pbr_lmode[2] = s->pbr_lmode[3] = 0;
    std::memcpy(s->axis, axis, sizeof axis);
    ModelEye(e, axis, s->spec_eye);
}

void RMG_SetLightingUniforms(const aliasmodel_t* a, const render_entity_t* e, bool reflection, bool vertex_dlights,
                             alias_draw_state_t* s)
{
    const modelprops_t& p = RM_ModelProps(a);
    const propsmaterial_t* first = a && a->props && a->props->material_count > 0 ? &a->props->materials[0] : nullptr;
    for (int c = 0; c < 3; c++) s->props[0][c] = p.rgb[c] * p.ambient;
    s->props[0][3] = 0;
    s->props[1][0] = p.shell_offset;
    s->props[1][1] = first ? first->reflection_strength : 1.0f;
    s->props[1][2] = p.dlight_divisor;
    s->props[1][3] = 0;
    s->env_gain = 1.4f;
    s->props_on = ((p.differs & (PD_RGB | PD_AMBIENT)) && s->shading == 2) || ((p.differs & PD_SHELL_OFFSET) && s->shell) ||
                  (reflection && first && (first->differs & MD_REFLECTION_STRENGTH));
    s->dlights_on = 0;
    std::memset(s->dl_pos, 0, sizeof s->dl_pos);
    std::memset(s->dl_col, 0, sizeof s->dl_col);
    if (!vertex_dlights || s->shell) return;
    float axis[3][3];
    RM_EntityAxes(e, axis);
    const float modulate = gl_modulate ? gl_modulate->value : 1;
    const int count = rv.view.dlights ? std::min(rv.view.num_dlights, ALIAS_SHADER_DLIGHTS) : 0;
    for (int i = 0; i < count; i++) {
        const dlight_t& l = rv.view.dlights[i];
        vec3_t d;
        Vec3_Subtract(l.origin, e->origin, d);
        ToModel(axis, d, s->dl_pos[i]);
        s->dl_pos[i][3] = l.intensity;
        for (int c = 0; c < 3; c++) s->dl_col[i][c] = l.colour[c] * modulate * p.rgb[c];
        s->dl_col[i][3] = p.dlight_response == 2 ? 2.0f : 1.0f;
    }
    s->props_on = 1;
    s->dlights_on = 1;
}
