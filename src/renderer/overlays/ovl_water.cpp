// The overlay's water: drawn in the translucent pass by its own program, its texture flowing
// along s and wobbling when warped, lit by the piece's lightmap page, its opacity the
// material's. Water with a normal texture ripples: two scrolling layers of it tilt the surface
// for the highlights of the nearest lamps that see it, and its opacity rises at grazing angles.
#include <cgltf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/image/r_pic.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/props/r_props.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/world/r_world.h"

namespace {
// Draws overlay water one surface at a time with either of two GLSL programs, a plain one and a
// rippling one, each built on first use and kept until OVL_ReleaseWater. Before drawing,
// OVL_WaterNormal uploads a material's normal texture and OVL_AssignWaterLights gives each framed
// surface its lamps. OVL_DrawWater then finds the surface's record in the shared ovl, has Look
// work out the frame's colour, flow and warp, and passes these to DrawRipples when frame, texture
// and program are all there. Otherwise it draws with the plain program itself.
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

// The warp moves s by a sine of t and t by a sine of s, and the flow is added after it, so the
// wobble pattern stays in place while the texture slides through it. Alpha leaves here straight,
// not multiplied into the colour. With u_fogon at 0 the fog factor becomes 1 and the colour passes
// unchanged.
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

// v_pos is the untransformed vertex position, so the eye, the lamps and the surface frame given to
// the fragment shader must be in that same space.
constexpr const char* kRippleVertex = R"(
varying vec2 v_st;
varying vec2 v_lm;
varying vec3 v_pos;
varying float v_fogz;
void main()
{
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    v_fogz = abs(eye.z);
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    v_st = gl_MultiTexCoord0.st;
    v_lm = gl_MultiTexCoord1.st;
    v_pos = gl_Vertex.xyz;
}
)";

// The normal texture's alpha widens the highlight: 1 adds nothing to a2, while 0.5 in both layers
// at scale 1 adds 0.25 * (1 + 1) = 0.5. Base colour is capped at 0.996 so that bl / (1 - bl) stays
// finite; highlights are added in that open range and compressed back. Only the gain over the base
// is added, outside the multiplication by opacity, so a highlight keeps its strength on nearly
// transparent water. The result is premultiplied and needs the blend function DrawRipples sets.
constexpr const char* kRippleFragment = R"(
uniform sampler2D u_tex;
uniform sampler2D u_lm;
uniform sampler2D u_nrm;
uniform vec4 u_color;
uniform vec4 u_flow;
uniform vec4 u_warp;
uniform vec4 u_ripple;
uniform vec4 u_rtile;
uniform vec3 u_highlight;
uniform vec3 u_eye;
uniform vec3 u_tan;
uniform vec3 u_bit;
uniform vec3 u_nrmg;
uniform vec4 u_lpos[8];
uniform vec4 u_lcol[8];
uniform vec4 u_ldir[8];
uniform float u_loff[8];
uniform float u_fogon;
varying vec2 v_st;
varying vec2 v_lm;
varying vec3 v_pos;
varying float v_fogz;
const float F0 = 0.02;
const float PI = 3.14159265;
vec3 fogged(vec3 c)
{
    float f = clamp(exp(-gl_Fog.density * v_fogz), 0.0, 1.0);
    return mix(c, mix(gl_Fog.color.rgb, c, f), u_fogon);
}
)" OVL_GLSL_SRGB OVL_GLSL_FALLOFF R"(
void main()
{
    vec2 st = v_st + u_warp.xy * sin(vec2(v_st.t * u_warp.w, v_st.s * u_warp.z) + u_flow.y);
    st.s += u_flow.x;
    vec4 colour = texture2D(u_tex, st);
    vec3 light = texture2D(u_lm, v_lm).rgb;
    vec3 base = colour.rgb * light * u_color.rgb;
    vec4 na = texture2D(u_nrm, v_st * u_rtile.x + u_ripple.xy);
    vec4 nb = texture2D(u_nrm, v_st * u_rtile.y + u_ripple.zw);
    vec3 da = na.xyz * 2.0 - 1.0;
    vec3 db = nb.xyz * 2.0 - 1.0;
    vec2 sl = 0.5 * u_rtile.z * (da.xy / max(da.z, 0.05) + db.xy / max(db.z, 0.05));
    vec3 N = normalize(u_nrmg + sl.x * u_tan + sl.y * u_bit);
    float la = max(na.a, 0.05);
    float lb = max(nb.a, 0.05);
    float vtex = 0.25 * u_rtile.z * u_rtile.z * ((1.0 - la) / la + (1.0 - lb) / lb);
    float a2 = clamp(u_rtile.w + vtex, 1e-4, 1.0);
    vec3 V = normalize(u_eye - v_pos);
    float NV = max(dot(N, V), 1e-4);
    vec3 x = vec3(0.0);
    for (int k = 0; k < 8; k++) {
        float kind = u_lcol[k].w;
        if (kind < 0.5) continue;
        vec3 L;
        float att = ovl_falloff(u_lpos[k], u_ldir[k], u_loff[k], kind, v_pos, L);
        float NL = dot(N, L);
        if (NL <= 0.0 || dot(u_nrmg, L) <= 0.0) continue;
        vec3 H = normalize(L + V);
        float NH = clamp(dot(N, H), 0.0, 1.0);
        float F = F0 + (1.0 - F0) * pow(1.0 - clamp(dot(V, H), 0.0, 1.0), 5.0);
        float q = NH * NH * (a2 - 1.0) + 1.0;
        float D = a2 / (PI * q * q);
        float vv = NL * sqrt(NV * NV * (1.0 - a2) + a2) + NV * sqrt(NL * NL * (1.0 - a2) + a2);
        x += u_lcol[k].rgb * F * D * (0.5 / vv) * NL * att;
    }
    x *= u_highlight;
    vec3 b0 = min(base, vec3(0.996));
    vec3 bl = decode(b0);
    vec3 xd = bl / (1.0 - bl) + x;
    vec3 w2 = encode(xd / (1.0 + xd));
    float Fg = F0 + (1.0 - F0) * pow(1.0 - clamp(dot(u_nrmg, V), 0.0, 1.0), 5.0);
    float a = mix(colour.a * u_color.a, 1.0, Fg);
    vec3 wf = fogged(base);
    vec3 add = fogged(w2) - fogged(b0);
    gl_FragColor = vec4(a * wf + max(add, vec3(0.0)), a);
}
)";

// Uniform locations hold meaning only while built is true. tried is kept apart from it so that a
// failed build is not repeated on each draw.
struct water_program_t {
    glprogram_t program;
    int tex, lm, colour, flow, warp, fogon;
    bool tried, built;
} water;

// The last four locations belong to uniform arrays and are set straight through gl2; the int ones
// go through the Prog_ setters.
struct ripple_program_t {
    glprogram_t program;
    int tex, lm, nrm, colour, flow, warp, ripple, rtile, highlight, eye, tan, bit, nrmg, fogon;
    GLint lpos, lcol, ldir, loff;
    bool tried, built;
} ripple;

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Whether a lamp sees a point: the segment to it meets no solid, or meets it within 24 units
// of the lamp (a lamp set into a wall).
bool Sees(const rmodel_t* world, const float point[3], const float lamp[3])
{
    // hit reads as a fraction of the segment from point to lamp, above 1 when nothing is in the
    // way. With a lamp 100 units off, a hit at 0.8 leaves 20 units and still counts as seen; one
    // at 0.7 leaves 30 and does not.
    const float hit = OVL_TraceSolid(&world->nodes[world->first_node], point, 0, lamp, 1);
    if (hit > 1) return true;
    float d[3];
    for (int k = 0; k < 3; k++) d[k] = lamp[k] - point[k];
    return (1 - hit) * std::sqrt(Dot(d, d)) < 24;
}

// Flow, warp and colour of a water surface this frame, shared by both programs.
struct water_look_t {
    // flow holds the offset along s and then the time used as the sine's phase. warp holds the
    // amplitudes for s and t and then the frequencies along s and t.
    const image_t* image;
    float colour[4], flow[4], warp[4];
};
// Speed, tint and opacity come from the surface's texinfo record, which may be null; the overlay
// material only decides whether the water warps.
water_look_t Look(const rsurface_t* s, const ovlmaterial_t& m)
{
    water_look_t out{};
    out.image = R_AnimatedTextureFrame(s->texinfo);
    const surfmaterial_t* record = s->texinfo->material;
    out.colour[0] = out.colour[1] = out.colour[2] = 1;
    out.colour[3] = record ? record->alpha_value : 1;
    // The record's tint counts only when this bit of differs is set; otherwise the water stays
    // untinted at 1, 1, 1.
    if (record && (record->differs & 4))
        for (int c = 0; c < 3; c++) out.colour[c] = record->rgb[c];
    const float time = rv.view.time;
    // A size of zero or less becomes 1, because both sizes are divisors below.
    const float width = out.image->width > 0 ? static_cast<float>(out.image->width) : 1;
    const float height = out.image->height > 0 ? static_cast<float>(out.image->height) : 1;
    // The speed is in texels, so dividing by the width gives repeats of the texture. Speed 32,
    // width 64 and time 3 give g = 1.5, and the flow becomes -0.5. Dropping whole repeats keeps
    // the offset in -1..0, where it does not lose precision as time grows.
    const float g = record ? record->flow_speed * time / width : 0;
    out.flow[0] = -(g - std::floor(g));
    out.flow[1] = time;
    if (m.warp) {
        // The amplitude is 8 texels and the phase advances one radian every 8 texels: a width of
        // 64 gives 0.125 and 8. Without warp all four stay 0, which cancels the sine in the
        // shader.
        out.warp[0] = 8 / width;
        out.warp[1] = 8 / height;
        out.warp[2] = width / 8;
        out.warp[3] = height / 8;
    }
    return out;
}

// The caller must have checked that the surface has its frame, the normal texture is uploaded and
// the ripple program is built. On return depth writes are on, straight alpha blending is set and
// no program is in use.
void DrawRipples(const rsurface_t* s, const ovlsurf_t& r, const ovlmaterial_t& m, const water_look_t& look)
{
    // Without scrolls in the file the layers drift with the flow, the second slower and aslant.
    float scroll[4];
    if (m.ripple) {
        scroll[0] = m.ripple_scroll[0][0];
        scroll[1] = m.ripple_scroll[0][1];
        scroll[2] = m.ripple_scroll[1][0];
        scroll[3] = m.ripple_scroll[1][1];
    } else {
        // Material flow 32 on a 64-wide texture gives d = 0.5 repeats per unit of time; the second
        // layer then moves 0.275 along s and 0.06 along t.
        const float d = look.image->width >= 1 ? m.flow / static_cast<float>(look.image->width) : 0;
        scroll[0] = d;
        scroll[1] = 0;
        scroll[2] = 0.55f * d;
        scroll[3] = 0.12f * d;
    }
    const float time = rv.view.time;
    float layers[4];
    for (int i = 0; i < 4; i++) {
        // i / 2 picks layer 0 for the first pair and layer 1 for the second. The shader adds this
        // offset after scaling the coordinates by the tiling, so the scroll is scaled by it too.
        // Tiling 4, scroll 0.1 and time 3 give 1.2, stored as -0.2.
        const float v = m.ripple_tiling[i / 2] * scroll[i] * time;
        layers[i] = -(v - std::floor(v));
    }
    // The shader's a2 is the square of the squared roughness, so roughness 0.5 goes in as 0.0625.
    const float r4 = m.water_roughness * m.water_roughness * m.water_roughness * m.water_roughness;
    const float rtile[4] = {m.ripple_tiling[0], m.ripple_tiling[1], m.water_normal_scale, r4};
    // Slots that no lamp fills stay zero; the shader reads a kind of 0 from u_lcol's w there and
    // skips them.
    float lpos[32] = {}, lcol[32] = {}, ldir[32] = {}, loff[8] = {};
    // The lamp list ends at its first negative entry or after eight.
    for (int k = 0; k < 8 && r.water_lights[k] >= 0; k++)
        OVL_PackLight(ovl.lights[static_cast<size_t>(r.water_lights[k])], k, lpos, lcol, ldir, loff);
    glprogram_t* p = &ripple.program;
    Prog_Use(static_cast<GLint>(p->program));
    Prog_SetInt(p, ripple.tex, 0);
    Prog_SetInt(p, ripple.lm, 1);
    Prog_SetInt(p, ripple.nrm, 2);
    Prog_SetVec4(p, ripple.colour, look.colour);
    Prog_SetVec4(p, ripple.flow, look.flow);
    Prog_SetVec4(p, ripple.warp, look.warp);
    Prog_SetVec4(p, ripple.ripple, layers);
    Prog_SetVec4(p, ripple.rtile, rtile);
    Prog_SetVec3(p, ripple.highlight, m.water_specular);
    Prog_SetVec3(p, ripple.eye, rv.origin);
    // water_frame is nine floats: the two axes along which the slopes tilt the surface, then its
    // normal at offset 6.
    Prog_SetVec3(p, ripple.tan, r.water_frame);
    Prog_SetVec3(p, ripple.bit, r.water_frame + 3);
    Prog_SetVec3(p, ripple.nrmg, r.water_frame + 6);
    Prog_SetFloat(p, ripple.fogon, gl.glIsEnabled(GL_FOG) ? 1.0f : 0.0f);
    // All eight slots are sent every time, zeros included, so that no lamp of the previously drawn
    // surface remains.
    gl2.glUniform4fv(ripple.lpos, 8, lpos);
    gl2.glUniform4fv(ripple.lcol, 8, lcol);
    gl2.glUniform4fv(ripple.ldir, 8, ldir);
    gl2.glUniform1fv(ripple.loff, 8, loff);
    // The binding cache keeps two units: the third is bound past it and cleared after.
    glproc.glActiveTexture(GL_TEXTURE2);
    gl.glBindTexture(GL_TEXTURE_2D, m.water_normal_uploaded->texnum);
    // The unit the cache holds as current is made active again before the cached binds, so its
    // record and GL's state agree.
    glproc.glActiveTexture(r_images.current_unit ? GL_TEXTURE1 : GL_TEXTURE0);
    GL_BindTextureOnUnit(GL_TEXTURE1, s->lightmap_page < 0 ? 0 : LM_PageTexture(s->lightmap_page));
    GL_BindTextureOnUnit(GL_TEXTURE0, look.image->texnum);
    // The program's colour is premultiplied by its own opacity.
    gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // The depth test still applies, but translucent water must not write depth, or it would hide
    // what is drawn behind it later.
    gl.glDepthMask(GL_FALSE);
    for (const rpoly_t* poly = s->polys; poly; poly = poly->next) R_EmitLightmappedPoly(poly);
    gl.glDepthMask(GL_TRUE);
    // OVL_DrawWater sets no blend function for the plain program, whose alpha is straight, so the
    // premultiplied one must not outlast this draw.
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    Prog_Use(0);
    glproc.glActiveTexture(GL_TEXTURE2);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    glproc.glActiveTexture(r_images.current_unit ? GL_TEXTURE1 : GL_TEXTURE0);
}
}  // namespace

// Clearing the records also clears tried, so the next draw that needs a program builds it again,
// even one that failed before.
void OVL_ReleaseWater()
{
    if (water.built) Prog_Delete(&water.program);
    water = water_program_t{};
    if (ripple.built) Prog_Delete(&ripple.program);
    ripple = ripple_program_t{};
}

bool OVL_WaterProgram()
{
    // A failure is remembered too: later calls return false at once until OVL_ReleaseWater.
    if (water.tried) return water.built;
    water.tried = true;
    water.built = GLP_Build(&water.program, "overlay water", kWaterVertex, kWaterFragment, "", nullptr, 0) != 0;
    if (!water.built) return false;
    water.tex = GLP_Uniform(&water.program, "u_tex");
    water.lm = GLP_Uniform(&water.program, "u_lm");
    water.colour = GLP_Uniform(&water.program, "u_color");
    water.flow = GLP_Uniform(&water.program, "u_flow");
    water.warp = GLP_Uniform(&water.program, "u_warp");
    water.fogon = GLP_Uniform(&water.program, "u_fogon");
    return true;
}

// Keeps its own record, so when only this build fails OVL_DrawWater still draws the same surfaces
// with the plain program.
bool OVL_RippleProgram()
{
    if (ripple.tried) return ripple.built;
    ripple.tried = true;
    ripple.built = GLP_Build(&ripple.program, "overlay water ripples", kRippleVertex, kRippleFragment, "", nullptr, 0) != 0;
    if (!ripple.built) return false;
    glprogram_t* p = &ripple.program;
    ripple.tex = GLP_Uniform(p, "u_tex");
    ripple.lm = GLP_Uniform(p, "u_lm");
    ripple.nrm = GLP_Uniform(p, "u_nrm");
    ripple.colour = GLP_Uniform(p, "u_color");
    ripple.flow = GLP_Uniform(p, "u_flow");
    ripple.warp = GLP_Uniform(p, "u_warp");
    ripple.ripple = GLP_Uniform(p, "u_ripple");
    ripple.rtile = GLP_Uniform(p, "u_rtile");
    ripple.highlight = GLP_Uniform(p, "u_highlight");
    ripple.eye = GLP_Uniform(p, "u_eye");
    ripple.tan = GLP_Uniform(p, "u_tan");
    ripple.bit = GLP_Uniform(p, "u_bit");
    ripple.nrmg = GLP_Uniform(p, "u_nrmg");
    ripple.fogon = GLP_Uniform(p, "u_fogon");
    ripple.lpos = gl2.glGetUniformLocation(p->program, "u_lpos");
    ripple.lcol = gl2.glGetUniformLocation(p->program, "u_lcol");
    ripple.ldir = gl2.glGetUniformLocation(p->program, "u_ldir");
    ripple.loff = gl2.glGetUniformLocation(p->program, "u_loff");
    return true;
}

// Returns 1 once the material has its normal texture, or 0 with the cause left in ovl.reason. The
// argument must already be a valid index into ovl.materials, and the glTF data must still be
// loaded.
int OVL_WaterNormal(int material)
{
    ovlmaterial_t& m = ovl.materials[static_cast<size_t>(material)];
    if (m.water_normal_uploaded) return 1;
    const cgltf_data* data = static_cast<const cgltf_data*>(ovl.gltf);
    if (!data || m.water_normal_image < 0 || m.water_normal_image >= static_cast<int>(data->images_count))
        return OVL_Fail("material '%s': the normal texture's image is neither embedded nor a file beside the overlay",
                        m.name);
    const cgltf_image& image = data->images[m.water_normal_image];
    pic_rgba_t pic;
    const char* reason = nullptr;
    char name[96];
    bool decoded = false;
    if (image.buffer_view && image.buffer_view->buffer && image.buffer_view->buffer->data) {
        const cgltf_buffer_view* v = image.buffer_view;
        decoded = GL_DecodeImageMemory(static_cast<const uint8_t*>(v->buffer->data) + v->offset, v->size, &pic, &reason);
        // An embedded image has no path, so its name is made from the overlay's file name and the
        // image index, ending in #n3 for image 3.
        std::snprintf(name, sizeof name, "%s#n%d", ovl.file_name, m.water_normal_image);
    } else if (image.uri && OVL_IsGamePath(image.uri) && !std::strstr(image.uri, "data:")) {
        // The URI is taken relative to the maps directory: water_n.png is looked for as
        // maps/water_n.png.
        std::snprintf(name, sizeof name, "maps/%s", image.uri);
        decoded = GL_DecodeImageFile(name, &pic, &reason);
    } else {
        return OVL_Fail("material '%s': the normal texture's image is neither embedded nor a file beside the overlay",
                        m.name);
    }
    if (!decoded)
        return OVL_Fail("material '%s': its normal texture does not decode (%s)", m.name, reason ? reason : "PNG or JPEG");
    char message[256] = "";
    // A nonzero result means the picture was turned down, with the cause in message; this comes
    // before the upload, so a rejected picture never becomes a texture.
    if (Img_CheckNormalMap(pic.rgba.data(), pic.width, pic.height, message, sizeof message))
        return OVL_Fail("material '%s': normal texture: %s", m.name, message);
    // The stored pointer also marks the work as done: the early return above and the choice of
    // ripples in OVL_DrawWater both test it.
    m.water_normal_uploaded = GL_LoadPbr(pic.width, pic.height, 5, nullptr, name, pic.rgba.data());
    if (!m.water_normal_uploaded)
        return OVL_Fail("material '%s': the normal texture could not be uploaded (%s)", m.name, name);
    return 1;
}

// Needs ovl.model set and the surfaces' polygons built. It writes just the slots it fills, so the
// rest of water_lights must already be negative for DrawRipples to stop there. The centre and
// corners come from the first polygon of each surface.
void OVL_AssignWaterLights()
{
    const rmodel_t* world = ovl.model;
    if (!world || world->node_count <= 0) return;
    // Lamps after the first 256 are not considered, which bounds the traces made for each surface.
    const size_t lights = std::min<size_t>(ovl.lights.size(), 256);
    for (int i = 0; i < ovl.surface_count; i++) {
        ovlsurf_t& r = ovl.surfs[static_cast<size_t>(i)];
        const rsurface_t& s = world->surfaces[ovl.first_surface + i];
        if (!r.water_framed || !s.polys || s.polys->vertex_count < 3) continue;
        const rpoly_t* poly = s.polys;
        const float* n = r.water_frame + 6;
        float c[3] = {0, 0, 0};
        for (int v = 0; v < poly->vertex_count; v++)
            for (int k = 0; k < 3; k++) c[k] += poly->verts[v][k] / static_cast<float>(poly->vertex_count);
        std::vector<std::pair<float, int>> near;
        for (size_t l = 0; l < lights; l++) {
            const ovllight_t& light = ovl.lights[l];
            if (light.kind == 3) {
                // A directional lamp has no position, so it counts when it shines against the
                // normal, without a trace. Distance 0 places it ahead of all positioned lamps.
                if (Dot(light.direction, n) < 0) near.push_back({0.0f, static_cast<int>(l)});
                continue;
            }
            float to[3];
            for (int k = 0; k < 3; k++) to[k] = light.position[k] - c[k];
            const float distance = std::sqrt(Dot(to, to));
            // Lamps on or behind the surface's plane are dropped. A range of 0 means no limit;
            // otherwise 64 units are allowed on top, since distance is measured from the centre
            // and an edge may be nearer. Range 200 keeps lamps up to 264 away.
            if (Dot(to, n) <= 0 || (light.range > 0 && distance > light.range + 64)) continue;
            // Seen from the centre or from any corner, each lifted off the surface.
            bool seen = false;
            // Index -1 stands for the centre; the search ends at the first point that sees the
            // lamp.
            for (int v = -1; v < poly->vertex_count && !seen; v++) {
                const float* at = v < 0 ? c : poly->verts[v];
                // Half a unit along the normal keeps the trace from starting in the surface
                // itself.
                const float lifted[3] = {at[0] + n[0] * 0.5f, at[1] + n[1] * 0.5f, at[2] + n[2] * 0.5f};
                seen = Sees(world, lifted, light.position);
            }
            // water_left_out counts just the lamps whose view is blocked, not those dropped by
            // plane or range.
            if (seen)
                near.push_back({distance, static_cast<int>(l)});
            else
                ovl.water_left_out++;
        }
        // Only distance is compared, and the stable sort leaves equal ones, such as several
        // directional lamps, in the order of ovl.lights.
        std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t k = 0; k < near.size() && k < 8; k++) {
            r.water_lights[k] = static_cast<int16_t>(near[k].second);
            ovl.water_pairs++;
        }
    }
}

// Returns true only when it has drawn the surface; each false comes before any drawing state is
// set.
bool OVL_DrawWater(rsurface_t* s)
{
    const rmodel_t* world = r_worldmodel;
    // Surface indices in ovl hold only for the model they were made for, so another current world
    // is turned away.
    if (!(s->flags & SURFACE_OVERLAY) || !ovl.in_use || !world || ovl.model != world) return false;
    // Overlay surfaces are a run within the world's array: with first_surface 1200, world surface
    // 1203 is record 3.
    const int index = static_cast<int>(s - world->surfaces) - ovl.first_surface;
    if (index < 0 || index >= ovl.surface_count) return false;
    const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(ovl.surfs[static_cast<size_t>(index)].material)];
    // The plain program is required even where ripples will be drawn, as it is the fallback. Both
    // shaders read lightmap coordinates from the second texture coordinate set, hence the check
    // for glMultiTexCoord2f.
    if (!m.water || !OVL_WaterProgram() || !glproc.glMultiTexCoord2f) return false;
    const ovlsurf_t& r = ovl.surfs[static_cast<size_t>(index)];
    const water_look_t look = Look(s, m);
    if (r.water_framed && m.water_normal_uploaded && OVL_RippleProgram()) {
        DrawRipples(s, r, m, look);
        return true;
    }
    const image_t* image = look.image;
    const float* colour = look.colour;
    const float* flow = look.flow;
    const float* warp = look.warp;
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
