// The overlay's water: drawn in the translucent pass by its own program, its texture flowing
// along s and wobbling when warped, lit by the piece's lightmap page, its opacity the
// material's.
#include <cmath>

#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/props/r_props.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/world/r_world.h"

namespace {
constexpr const char* kWaterVertex = R"(
varying vec2 v_st;
varying vec2 v_lm;
varying float v_fogz;
void main()
{
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    v_fogz = abs(eye.z);
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    v_st = gl_MultiTexCoord0.st;
    v_lm = gl_MultiTexCoord1.st;
}
)";

constexpr const char* kWaterFragment = R"(
uniform sampler2D u_tex;
uniform sampler2D u_lm;
uniform vec4 u_color;
uniform vec4 u_flow;
uniform vec4 u_warp;
uniform float u_fogon;
varying vec2 v_st;
varying vec2 v_lm;
varying float v_fogz;
void main()
{
    vec2 st = v_st + u_warp.xy * sin(vec2(v_st.t * u_warp.w, v_st.s * u_warp.z) + u_flow.y);
    st.s += u_flow.x;
    vec4 colour = texture2D(u_tex, st);
    vec3 light = texture2D(u_lm, v_lm).rgb;
    vec3 rgb = colour.rgb * light * u_color.rgb;
    float g = mix(1.0, clamp(exp(-gl_Fog.density * v_fogz), 0.0, 1.0), u_fogon);
    gl_FragColor = vec4(mix(gl_Fog.color.rgb, rgb, g), colour.a * u_color.a);
}
)";

struct water_program_t {
    glprogram_t program;
    int tex, lm, colour, flow, warp, fogon;
    bool tried, built;
} water;
}  // namespace

void OVL_ReleaseWater()
{
    if (water.built) Prog_Delete(&water.program);
    water = water_program_t{};
}

bool OVL_DrawWater(rsurface_t* s)
{
    const rmodel_t* world = r_worldmodel;
    if (!(s->flags & SURFACE_OVERLAY) || !ovl.in_use || !world || ovl.model != world) return false;
    const int index = static_cast<int>(s - world->surfaces) - ovl.first_surface;
    if (index < 0 || index >= ovl.surface_count) return false;
    const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(ovl.surfs[static_cast<size_t>(index)].material)];
    if (!m.water) return false;
    if (!water.tried) {
        water.tried = true;
        water.built = GLP_Build(&water.program, "overlay water", kWaterVertex, kWaterFragment, "", nullptr, 0) != 0;
        if (water.built) {
            water.tex = GLP_Uniform(&water.program, "u_tex");
            water.lm = GLP_Uniform(&water.program, "u_lm");
            water.colour = GLP_Uniform(&water.program, "u_color");
            water.flow = GLP_Uniform(&water.program, "u_flow");
            water.warp = GLP_Uniform(&water.program, "u_warp");
            water.fogon = GLP_Uniform(&water.program, "u_fogon");
        } else {
            R_PrintArea(LOG_AREA_MAP, PRINT_ALL, "map overlay: the water program did not build: water draws as the world's\n");
        }
    }
    if (!water.built || !glproc.glMultiTexCoord2f) return false;
    const image_t* image = R_AnimatedTextureFrame(s->texinfo);
    const surfmaterial_t* record = s->texinfo->material;
    float colour[4] = {1, 1, 1, record ? record->alpha_value : 1};
    if (record && (record->differs & 4))
        for (int c = 0; c < 3; c++) colour[c] = record->rgb[c];
    const float time = rv.view.time;
    const float width = image->width > 0 ? static_cast<float>(image->width) : 1;
    const float height = image->height > 0 ? static_cast<float>(image->height) : 1;
    const float g = record ? record->flow_speed * time / width : 0;
    const float flow[4] = {-(g - std::floor(g)), time, 0, 0};
    float warp[4] = {0, 0, 0, 0};
    if (m.warp) {
        warp[0] = 8 / width;
        warp[1] = 8 / height;
        warp[2] = width / 8;
        warp[3] = height / 8;
    }
    Prog_Use(static_cast<GLint>(water.program.program));
    Prog_SetInt(&water.program, water.tex, 0);
    Prog_SetInt(&water.program, water.lm, 1);
    Prog_SetVec4(&water.program, water.colour, colour);
    Prog_SetVec4(&water.program, water.flow, flow);
    Prog_SetVec4(&water.program, water.warp, warp);
    Prog_SetFloat(&water.program, water.fogon, gl.glIsEnabled(GL_FOG) ? 1.0f : 0.0f);
    GL_BindTextureOnUnit(GL_TEXTURE1, s->lightmap_page < 0 ? 0 : LM_PageTexture(s->lightmap_page));
    GL_BindTextureOnUnit(GL_TEXTURE0, image->texnum);
    gl.glDepthMask(GL_FALSE);
    for (const rpoly_t* p = s->polys; p; p = p->next) R_EmitLightmappedPoly(p);
    gl.glDepthMask(GL_TRUE);
    Prog_Use(0);
    return true;
}
