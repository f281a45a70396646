// Projected flashlights: the records the client hands in (R_SetFlashlights), each frame's
// projections and uniform arrays (FL_PrepareFrame), the procedural cookie, the shared depth
// atlas with one quadrant per shadowed light and its caster passes, the GLSL snippet and
// uniform set of the lit programs, and the flashlight-lit classic surface program fl_surf.
#include "renderer/models/r_anim.h"
#include "renderer/world/r_flashlight.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/gl/gl_proc.h"
#include "renderer/r_cvars.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props.h"
#include "renderer/world/r_world.h"
#include "renderer/world/r_worldgpu.h"
#include "shared/bspfile.h"

// Turns client light records into per-frame matrices, uniform arrays and shadow depth that GLSL
// code reads to add light to surfaces. A frame runs in a fixed order: R_SetFlashlights stores the
// records, FL_PrepareFrame derives the lights and draws their depth quadrants, then lit passes
// send the arrays through FL_SetUniforms. Nearly all state lives in the one `fl` object, where a
// light and its record share an index. During the shadow pass, SetupCullVolume must run before the
// caster walks, since they test against the planes and box it leaves in `fl`. Programs and
// textures are built on first use, and some failures are remembered until FL_Shutdown.
const char* const R_GLSL_FOG_VERTEX = R"(
varying float v_fogz;
void fog_vertex(vec4 position) { v_fogz = abs((gl_ModelViewMatrix * position).z); }
)";

// The vertex shader must call fog_vertex, or v_fogz is undefined here. The share of surface colour
// kept is exp(-density * depth): density 0.001 at depth 1000 keeps about 37 percent. With u_fogon
// at 0 the outer mix returns the colour untouched.
const char* const R_GLSL_FOG_APPLY = R"(
varying float v_fogz;
uniform float u_fogon;
vec3 fog_apply(vec3 c)
{
    float f = clamp(exp(-gl_Fog.density * v_fogz), 0.0, 1.0);
    return mix(c, mix(gl_Fog.color.rgb, c, f), u_fogon);
}
)";

// Per light, pos.w is 1/range, col.w the shadow switch, mat four matrix rows, and atlas the
// quadrant's corner, width and texel size. The arrays hold four lights and must agree with
// MAX_FLASHLIGHTS. Falloff at half range is 0.5 * 0.5 * 2 = 0.5, reaching 0 at full range. The
// nine tap weights sum to 1, and taps are clamped 1.5 texels inside the quadrant so that they
// don't read a neighbour's depth. Points are pushed along the normal before the lookup, 1.75 units
// at distance 500, against self-shadowing. fl_tonemap bends peaks above 0.82 towards 1 and keeps
// the hue.
const char* const FL_GLSL_SNIPPET = R"(
uniform float u_fl_count;
uniform vec4 u_fl_pos[4];
uniform vec4 u_fl_col[4];
uniform vec4 u_fl_mat[16];
uniform vec4 u_fl_atlas[4];
uniform sampler2D u_fl_shadow;
uniform sampler2D u_fl_cookie;
uniform vec3 u_fl_eye;
float fl_tap(vec2 at, vec2 lo, vec2 hi, float z)
{
    return z <= texture2D(u_fl_shadow, clamp(at, lo, hi)).r ? 1.0 : 0.0;
}
vec3 fl_eval(vec3 position, vec3 normal, bool two_sided)
{
    vec3 sum = vec3(0.0);
    if (u_fl_count < 0.5) return sum;
    for (int i = 0; i < 4; i++) {
        if (float(i) >= u_fl_count) break;
        vec3 d = u_fl_pos[i].xyz - position;
        float dist = length(d);
        float nr = dist * u_fl_pos[i].w;
        if (nr >= 1.0 || dist < 1.0) continue;
        float ndl = dot(normal, d) / dist;
        vec3 n = normal;
        if (two_sided) {
            if (ndl < 0.0) n = -normal;
            ndl = abs(ndl);
        }
        if (ndl <= -0.05) continue;
        vec4 p = vec4(position + n * (0.85 + 0.0018 * dist), 1.0);
        vec4 c = vec4(dot(u_fl_mat[i * 4], p), dot(u_fl_mat[i * 4 + 1], p), dot(u_fl_mat[i * 4 + 2], p),
                      dot(u_fl_mat[i * 4 + 3], p));
        if (c.w <= 0.0) continue;
        vec3 q = c.xyz / c.w;
        if (abs(q.x) > 1.0 || abs(q.y) > 1.0 || abs(q.z) > 1.0) continue;
        vec2 uv = q.xy * 0.5 + 0.5;
        vec3 cookie = texture2D(u_fl_cookie, uv).rgb;
        if (max(cookie.r, max(cookie.g, cookie.b)) <= 0.001) continue;
        float att = (1.0 - nr) * (1.0 - nr) * (3.0 - 2.0 * nr);
        float shadow = 1.0;
        if (u_fl_col[i].w > 0.5) {
            float z = q.z * 0.5 + 0.5 - 0.00045;
            vec4 a = u_fl_atlas[i];
            vec2 lo = a.xy + vec2(1.5 * a.w), hi = a.xy + vec2(a.z) - vec2(1.5 * a.w);
            vec2 at = a.xy + uv * a.z;
            float t1 = 1.25 * a.w, t2 = 1.75 * a.w;
            shadow = 0.24 * fl_tap(at, lo, hi, z) +
                     0.14 * (fl_tap(at + vec2(t1, t1), lo, hi, z) + fl_tap(at + vec2(-t1, t1), lo, hi, z) +
                             fl_tap(at + vec2(t1, -t1), lo, hi, z) + fl_tap(at + vec2(-t1, -t1), lo, hi, z)) +
                     0.05 * (fl_tap(at + vec2(t2, 0.0), lo, hi, z) + fl_tap(at + vec2(-t2, 0.0), lo, hi, z) +
                             fl_tap(at + vec2(0.0, t2), lo, hi, z) + fl_tap(at + vec2(0.0, -t2), lo, hi, z));
        }
        sum += u_fl_col[i].rgb * cookie * att * (0.22 + 0.78 * max(ndl, 0.0)) * shadow;
    }
    return sum;
}
vec3 fl_tonemap(vec3 c)
{
    float m = max(c.r, max(c.g, c.b));
    if (m <= 0.82) return c;
    return c * ((0.82 + 0.18 * (1.0 - exp(-(m - 0.82) * 2.4))) / m);
}
)";

namespace {

// FL_CookieTexel divides by 128, half this size, so the two have to change together.
constexpr int COOKIE_SIZE = 256;
// Near plane of the light's projection. Points less than 10 units ahead of the light fall outside
// the clip range, so they neither enter the depth map nor get lit.
constexpr float SHADOW_NEAR = 10;
// The highest two of the eight image units Capable asks for, clear of units 0 and 1, which carry
// the surface texture and lightmap.
constexpr int UNIT_ATLAS = 6, UNIT_COOKIE = 7;

// Lighting happens in world space, so the entity's three rows move each vertex there, while
// ftransform keeps the position identical to fixed-function drawing and the depths agree.
const char* const kSurfVertex = R"(
uniform vec4 u_fl_xform[3];
varying vec2 v_st, v_lm;
varying vec3 v_wpos;
void main()
{
    v_st = gl_MultiTexCoord0.xy;
    v_lm = gl_MultiTexCoord1.xy;
    v_wpos = vec3(dot(u_fl_xform[0], gl_Vertex), dot(u_fl_xform[1], gl_Vertex), dot(u_fl_xform[2], gl_Vertex));
    fog_vertex(gl_Vertex);
    gl_Position = ftransform();
}
)";

// The normal comes from screen derivatives of the world position, so no vertex normals are needed;
// it is then turned towards the eye. The summed light is scaled down as a whole to keep its hue: a
// lightmapped (2.1, 1.4, 0.7) is multiplied by 1.75 / 2.1 and becomes about (1.75, 1.17, 0.58).
// With no lights, both this cap and the tone curve are skipped, leaving the plain textured result.
const char* const kSurfFragment = R"(
uniform sampler2D u_tex, u_lm;
uniform vec4 u_tint, u_params;   // lightmapped, alpha reference, two-sided, greater-or-equal
varying vec2 v_st, v_lm;
varying vec3 v_wpos;
void main()
{
    vec4 base = texture2D(u_tex, v_st);
    if (u_params.y > 0.0 && (u_params.w > 0.5 ? base.a < u_params.y : base.a <= u_params.y)) discard;
    vec3 lm = u_params.x > 0.5 ? texture2D(u_lm, v_lm).rgb * u_tint.rgb : u_tint.rgb;
    bool lit = u_fl_count > 0.5;
    if (lit) {
        vec3 n = normalize(cross(dFdx(v_wpos), dFdy(v_wpos)));
        if (dot(n, u_fl_eye - v_wpos) < 0.0) n = -n;
        lm += fl_eval(v_wpos, n, u_params.z > 0.5);
        float cap = u_params.x > 0.5 ? 1.75 : max(1.75, 1.75 * max(u_tint.r, max(u_tint.g, u_tint.b)));
        float m = max(lm.r, max(lm.g, lm.b));
        if (m > cap) lm *= cap / m;
    }
    vec3 c = base.rgb * lm;
    if (lit) c = fl_tonemap(c);
    gl_FragColor = vec4(fog_apply(c), u_params.y > 0.0 ? base.a : base.a * u_tint.a);
}
)";

// ftransform picks up the light's view and projection, which RenderShadowMaps loads into the
// fixed-function matrices.
const char* const kDepthVertex = R"(
varying vec2 v_st;
void main()
{
    v_st = gl_MultiTexCoord0.xy;
    gl_Position = ftransform();
}
)";
// The colour written doesn't matter, since the shadow pass masks colour off and keeps depth alone.
const char* const kDepthOpaque = "void main() { gl_FragColor = vec4(1.0); }\n";
// Texels with alpha of 0.6 or less leave no depth, so light passes through the holes of grates and
// the like.
const char* const kDepthAlpha = R"(
uniform sampler2D u_tex;
varying vec2 v_st;
void main()
{
    if (texture2D(u_tex, v_st).a <= 0.6) discard;
    gl_FragColor = vec4(1.0);
}
)";

struct fl_state_t {
    flashlight_t records[MAX_FLASHLIGHTS];
    int record_count;
    int light_count;
    fl_light_t lights[MAX_FLASHLIGHTS];
    // Laid out exactly as the snippet's vec4 arrays so they can be sent in one call each; light k
    // owns the rows mat[k * 4] to mat[k * 4 + 3].
    float pos[MAX_FLASHLIGHTS][4], col[MAX_FLASHLIGHTS][4], mat[MAX_FLASHLIGHTS * 4][4], atlas[MAX_FLASHLIGHTS][4];
    GLuint cookie;
    GLuint atlas_texture, framebuffer;
    int atlas_size;
    bool framebuffer_broken;   // an incomplete framebuffer: no more shadows this start
    glprogram_t depth_opaque, depth_alpha;
    int depth_alpha_tex;
    // depth_failed stops a program that didn't build from being tried again every frame;
    // surf_failed does the same for the surface program.
    bool depth_built, depth_failed;
    glprogram_t surf;
    fl_uniforms_t surf_set;
    int surf_u[6];   // u_tex, u_lm, u_fogon, u_tint, u_params, u_fl_xform
    bool surf_built, surf_failed;
    // The shadow pass under way.
    const flashlight_t* shadow_light;
    // World-space sides and far end of the current light's cone, as unit normal plus distance,
    // with inside positive. They are overwritten for each shadowed light.
    float planes[5][4];
    float box_mins[3], box_maxs[3];
};
fl_state_t fl;

// Kept at file scope so their storage is reused from frame to frame; each is cleared before it is
// filled.
std::vector<const rsurface_t*> shadow_alpha, bmodel_shadow_alpha;

bool IsOn(const cvar_t* c) { return c && c->value != 0; }
float CvarOr(const cvar_t* c, float fallback) { return c ? c->value : fallback; }

// Eight image units are needed because the atlas and cookie use units 6 and 7. Framebuffer support
// is not asked for here, as lights can still shine without shadows. The procs must have been
// loaded first, which R_SetFlashlights does.
bool Capable()
{
    const fl_fbo_procs_t& procs = Post_FlashlightProcs();
    return gl_layer.gpu_path && gl_layer.max_texture_image_units >= 8 && procs.glActiveTexture;
}

// Eases 0 to 1 with flat ends: 0.25 gives 0.156 and 0.5 gives 0.5. Outside that range the cubic
// runs away, so callers clamp first.
float Smooth(float t) { return t * t * (3 - 2 * t); }
float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// A zero vector is left as it is rather than divided by zero.
void Normalise(float* v)
{
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0)
        for (int i = 0; i < 3; i++) v[i] /= l;
}

// The output must not be one of the inputs, because it is written while they are still being read.
void Cross(const float* a, const float* b, float* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Computes a * b for column vectors, so b is applied first: projection times view takes world
// points to clip space. The output must not overlap an input.
void MultiplyRowMajor(const float* a, const float* b, float* out)
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            float sum = 0;
            for (int k = 0; k < 4; k++) sum += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = sum;
        }
}

// OpenGL reads matrices column by column, so the rows are transposed first. This replaces the
// current matrix of whichever matrix mode is selected.
void LoadRowMajor(const float* m)
{
    float t[16];
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) t[c * 4 + r] = m[r * 4 + c];
    gl.glLoadMatrixf(t);
}

// The bound texture's filtering, clamped at its edges.
void FilterClamped(GLint filter)
{
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The pattern doesn't depend on any setting, so one texture serves all lights until FL_Shutdown,
// and later calls return at once.
void MakeCookie()
{
    if (fl.cookie) return;
    unsigned char* texels = static_cast<unsigned char*>(R_Malloc(COOKIE_SIZE * COOKIE_SIZE * 4, "FL_Cookie"));
    for (int i = 0; i < COOKIE_SIZE; i++)
        for (int j = 0; j < COOKIE_SIZE; j++) FL_CookieTexel(i, j, texels + (i * COOKIE_SIZE + j) * 4);
    gl.glGenTextures(1, &fl.cookie);
    GL_BindTexture(fl.cookie);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, COOKIE_SIZE, COOKIE_SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    FilterClamped(GL_LINEAR);
    std::free(texels);
}

// Both programs are needed, so if either fails, both are deleted and the failure is remembered.
// The alpha sampler reads unit 0, the unit RenderShadowMaps makes active.
void BuildDepthPrograms()
{
    if (fl.depth_built || fl.depth_failed) return;
    if (GLP_Build(&fl.depth_opaque, "fl_depth_opaque", kDepthVertex, kDepthOpaque, nullptr, nullptr, 0) &&
        GLP_Build(&fl.depth_alpha, "fl_depth_alpha", kDepthVertex, kDepthAlpha, nullptr, nullptr, 0)) {
        fl.depth_alpha_tex = GLP_Uniform(&fl.depth_alpha, "u_tex");
        Prog_SetInt(&fl.depth_alpha, fl.depth_alpha_tex, 0);
        fl.depth_built = true;
        return;
    }
    Prog_Delete(&fl.depth_opaque);
    Prog_Delete(&fl.depth_alpha);
    fl.depth_failed = true;
}

void BuildSurfProgram()
{
    if (fl.surf_built || fl.surf_failed) return;
    // GLSL wants functions declared before use, so the fog and light snippets must come ahead of
    // the main functions that call them.
    std::string vertex = R_GLSL_FOG_VERTEX;
    vertex += kSurfVertex;
    std::string fragment = R_GLSL_FOG_APPLY;
    fragment += FL_GLSL_SNIPPET;
    fragment += kSurfFragment;
    if (!GLP_Build(&fl.surf, "fl_surf", vertex.c_str(), fragment.c_str(), nullptr, nullptr, 0)) {
        fl.surf_failed = true;
        return;
    }
    // The position in this list is the index into surf_u that FL_BeginLitPass uses, so the order
    // must match there.
    static const char* const names[6] = {"u_tex", "u_lm", "u_fogon", "u_tint", "u_params", "u_fl_xform"};
    for (int i = 0; i < 6; i++) fl.surf_u[i] = GLP_Uniform(&fl.surf, names[i]);
    FL_GetUniforms(&fl.surf, &fl.surf_set);
    fl.surf_built = true;
}

void DeleteAtlas()
{
    const fl_fbo_procs_t& procs = Post_FlashlightProcs();
    if (fl.framebuffer && procs.glDeleteFramebuffers) procs.glDeleteFramebuffers(1, &fl.framebuffer);
    if (fl.atlas_texture) gl.glDeleteTextures(1, &fl.atlas_texture);
    fl.framebuffer = fl.atlas_texture = 0;
    fl.atlas_size = 0;
    // GL may hand a deleted texture name out again, so the recorded bindings are set to an
    // impossible value and can't match a new texture by accident.
    r_images.bound[0] = r_images.bound[1] = static_cast<uint32_t>(-1);
}

// Needs the light's matrix and range already set by FL_PrepareFrame. The box gives a cheap first
// test: an origin coordinate of 100 with range 900 spans -800 to 1000.
void SetupCullVolume(int index)
{
    const flashlight_t& r = fl.records[index];
    const float range = fl.lights[index].range;
    for (int a = 0; a < 3; a++) {
        fl.box_mins[a] = r.origin[a] - range;
        fl.box_maxs[a] = r.origin[a] + range;
    }
    const float* m = fl.lights[index].matrix;
    // Each pair is a matrix row and a sign. A clip-space point is inside when w + x >= 0, w - x >=
    // 0 and so on, so adding or subtracting a row to the w row yields the plane directly. The last
    // pair is the far plane; the near plane is left out.
    const int rows[5][2] = {{0, 1}, {0, -1}, {1, 1}, {1, -1}, {2, -1}};
    for (int p = 0; p < 5; p++) {
        const int row = rows[p][0];
        const float sign = static_cast<float>(rows[p][1]);
        for (int k = 0; k < 4; k++) fl.planes[p][k] = m[12 + k] + sign * m[row * 4 + k];
        // Dot takes the three normal components alone. Dividing all four values by that length
        // turns plane results into world units, which AliasCasts compares with a radius.
        const float l = std::sqrt(Dot(fl.planes[p], fl.planes[p]));
        if (l > 0)
            for (float& v : fl.planes[p]) v /= l;
    }
}

// Sorts a face into the caster kinds: 0 skipped, 1 opaque, 2 alpha-tested.
int CasterKind(const rsurface_t* s)
{
    const int tflags = s->texinfo->flags;
    // Fewer than three vertices can't form a triangle.
    if (s->world_vertex_count < 3 || (tflags & (SURF_SKY | SURF_WARP | 0x80)))   // 0x80: faces never drawn
        return 0;
    // Tested before the translucent flags, so a face carrying both still casts through its alpha
    // mask.
    if (tflags & SURF_ALPHATEST) return 2;
    if (tflags & (SURF_TRANS33 | SURF_TRANS66)) return 0;
    return 1;
}

std::vector<uint32_t> shadow_idx;

// Casters come from the world vertex buffer: the opaque faces' fans in one draw, then each
// alpha-tested face with its texture.
void DrawCasterLists(const std::vector<const rsurface_t*>& opaque, const std::vector<const rsurface_t*>& alpha)
{
    shadow_idx.clear();
    // Unrolls each fan into triangles. A four-vertex face starting at 100 gives 100, 101, 102 and
    // 100, 102, 103.
    for (const rsurface_t* s : opaque)
        for (int v = 2; v < s->world_vertex_count; v++) {
            const uint32_t base = static_cast<uint32_t>(s->world_first_vertex);
            shadow_idx.insert(shadow_idx.end(), {base, base + v - 1, base + v});
        }
    RW_BindVertexStream(RW_WorldVertexBuffer(), 28);
    // With no element buffer bound, glDrawElements reads the indices from shadow_idx in client
    // memory; with one bound, the pointer would be taken as an offset into it.
    GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, 0);
    FL_UseDepthProgram(false);
    if (!shadow_idx.empty())
        gl.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(shadow_idx.size()), GL_UNSIGNED_INT, shadow_idx.data());
    if (!alpha.empty()) {
        // Cut-out faces must block light from either side, so culling goes off for them. The
        // earlier state is put back because the next entity's opaque faces rely on it.
        const bool cull = gl.glIsEnabled(GL_CULL_FACE);
        gl.glDisable(GL_CULL_FACE);
        FL_UseDepthProgram(true);
        for (const rsurface_t* s : alpha) {
            GL_BindTexture(R_AnimatedTextureFrame(s->texinfo)->texnum);
            gl.glDrawArrays(GL_TRIANGLE_FAN, s->world_first_vertex, s->world_vertex_count);
        }
        if (cull) gl.glEnable(GL_CULL_FACE);
    }
    RW_UnbindVertexStream();
}

std::vector<const rsurface_t*> world_opaque, bmodel_opaque;

// Interior nodes have contents of -1, so the loop stops at leaves. It recurses into one child and
// loops on the other to save stack. No visibility from the viewer is consulted, since something
// out of sight can still throw a shadow into view. A culled node drops its whole subtree.
void WalkCasters(const rmodel_t* world, const rnode_t* node)
{
    while (node && node->contents == -1) {
        if (FL_BoxCulled(node->mins, node->maxs)) return;
        WalkCasters(world, node->children[0]);
        for (int i = 0; i < node->surface_count; i++) {
            const rsurface_t* s = &world->surfaces[node->first_surface + i];
            const int kind = CasterKind(s);
            if (kind == 1) world_opaque.push_back(s);
            if (kind == 2) shadow_alpha.push_back(s);
        }
        node = node->children[1];
    }
}

fl_alias_caster_t alias_caster;   // a hook in the drawing's place
fl_alias_caster_t alias_drawer;   // the model drawing's caster, set by it

// An alias model casts unless it stands at the light (the viewer's own light, or another's
// that asks so), lies beyond its reach, or wholly behind a side of its cone.
bool AliasCasts(const render_entity_t* e, const flashlight_t& light, int index)
{
    // A model without a radius is treated as 64 units wide from its centre. Scale is an addition
    // to 1: radius 32 with scale 0.5 becomes 48.
    float radius = e->model->radius > 0 ? e->model->radius : 64;
    if (e->scale > 0) radius *= e->scale + 1;
    float d[3];
    for (int a = 0; a < 3; a++) d[a] = e->origin[a] - light.origin[a];
    const float dist = std::sqrt(Dot(d, d));
    if ((light.flags & FLASHLIGHT_OWN) && dist < 28) return false;
    if (!(light.flags & FLASHLIGHT_OWN) && light.near_entity > 0 && dist < 30) return false;
    if (dist > fl.lights[index].range + radius) return false;
    // The planes are normalised, so this is a signed distance: a sphere of radius 40 is dropped
    // when its centre lies more than 40 units outside one side.
    for (const float* p : fl.planes)
        if (Dot(e->origin, p) + p[3] < -radius) return false;
    return true;
}

// Relies on SetupCullVolume having run for the same index. View weapons, translucent entities and
// beams cast nothing.
void DrawEntityCasters(int index)
{
    const flashlight_t& light = fl.records[index];
    const bool own = (light.flags & FLASHLIGHT_OWN) != 0;
    for (int i = 0; i < rv.view.num_entities && rv.view.entities; i++) {
        const render_entity_t* e = &rv.view.entities[i];
        const rmodel_t* model = e->model;
        if (!model || (e->flags & (RENDER_VIEW_WEAPON | RENDER_TRANSLUCENT | RENDER_BEAM))) continue;
        // The viewer's own body is skipped for the viewer's own light, where it would block the
        // beam at its source; other players' lights still make it cast.
        if (own && (e->flags & RENDER_VIEWER_MODEL)) continue;
        if (model->kind == MOD_ALIAS) {
            if (model->alias && AliasCasts(e, light, index)) {
                // The hook wins when both are set; with neither, alias models cast no shadow.
                const fl_alias_caster_t cast = alias_caster ? alias_caster : alias_drawer;
                if (cast) cast(e);
            }
            continue;
        }
        if (model->kind != MOD_BRUSH) continue;
        const float radius = model->radius > 0 ? model->radius : 128;
        // A rotated model may stick out of its stored bounds, so a cube of its radius around the
        // origin stands in for them.
        const bool turned = e->angles[0] || e->angles[1] || e->angles[2];
        float mins[3], maxs[3];
        for (int a = 0; a < 3; a++) {
            mins[a] = turned ? e->origin[a] - radius : e->origin[a] + model->mins[a];
            maxs[a] = turned ? e->origin[a] + radius : e->origin[a] + model->maxs[a];
        }
        if (!FL_BoxCulled(mins, maxs)) RW_DrawBModelShadowCasters(e);
    }
}

void RenderShadowMaps()
{
    const fl_fbo_procs_t& procs = Post_FlashlightProcs();
    // The draw buffer, read buffer and viewport are saved here and restored at the end. Matrices,
    // depth function, cull face, blending, alpha test and fog stay as the pass sets them, so the
    // drawing that follows has to set its own.
    GLint draw_buffer = GL_BACK, read_buffer = GL_BACK, viewport[4] = {};
    gl.glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
    gl.glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    gl.glGetIntegerv(GL_VIEWPORT, viewport);
    procs.glBindFramebuffer(GL_FRAMEBUFFER, fl.framebuffer);
    // The framebuffer has a depth attachment alone, so there is no colour buffer to draw to or
    // read from.
    gl.glDrawBuffer(GL_NONE);
    gl.glReadBuffer(GL_NONE);
    gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_TRUE);
    gl.glDepthFunc(GL_LEQUAL);
    gl.glDepthRange(0, 1);
    gl.glEnable(GL_CULL_FACE);
    gl.glCullFace(GL_FRONT);
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_ALPHA_TEST);
    gl.glDisable(GL_FOG);
    gl.glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes the stored depth away from the light, more so on steep slopes. Together with the
    // small depth bias in the shader this keeps lit faces from shadowing themselves.
    gl.glPolygonOffset(2.2f, 4.0f);
    // glClear ignores the viewport but obeys the scissor. Without it, clearing one light's
    // quadrant would wipe the maps already drawn for the lights before it.
    gl.glEnable(GL_SCISSOR_TEST);
    GL_ToggleMultitexture(false);
    GL_ActivateTextureUnit(GL_TEXTURE0);
    const int half = fl.atlas_size / 2;
    for (int k = 0; k < fl.light_count; k++) {
        if (!fl.lights[k].shadowed) continue;
        gl.glViewport(fl.lights[k].quadrant_x, fl.lights[k].quadrant_y, half, half);
        gl.glScissor(fl.lights[k].quadrant_x, fl.lights[k].quadrant_y, half, half);
        gl.glClearDepth(1.0);
        gl.glClear(GL_DEPTH_BUFFER_BIT);
        float view[16], projection[16];
        FL_BuildProjection(&fl.records[k], fl.lights[k].fov, fl.lights[k].range, view, projection);
        gl.glMatrixMode(GL_PROJECTION);
        LoadRowMajor(projection);
        gl.glMatrixMode(GL_MODELVIEW);
        LoadRowMajor(view);
        SetupCullVolume(k);
        // Lets the caster code ask FL_ShadowLight which light is being drawn; outside this pass
        // the pointer is null.
        fl.shadow_light = &fl.records[k];
        // When this call reports that it drew the world's casters, the walk of the world tree is
        // skipped; entities are drawn either way.
        fl.lights[k].cache_casters = RC_DrawShadowCasters();
        if (!fl.lights[k].cache_casters) RW_DrawWorldShadowCasters();
        DrawEntityCasters(k);
        LoadRowMajor(view);
    }
    fl.shadow_light = nullptr;
    Prog_Use(0);
    r_images.bound[0] = r_images.bound[1] = static_cast<uint32_t>(-1);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_POLYGON_OFFSET_FILL);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Draw and read buffers belong to the bound framebuffer, so the default one must be bound
    // again before its saved values are restored.
    procs.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDrawBuffer(draw_buffer);
    gl.glReadBuffer(read_buffer);
    gl.glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

// The entity transform of the brush-model drawing (pitch and roll turned), as three rows.
void EntityRows(const render_entity_t* e, float rows[3][4])
{
    std::memset(rows, 0, sizeof(float) * 12);
    // No entity means world geometry, whose vertices are already in world space, so the identity
    // is returned.
    if (!e) {
        rows[0][0] = rows[1][1] = rows[2][2] = 1;
        return;
    }
    float turn[3][3];
    // Takes yaw, pitch and roll in that order, whereas angles stores pitch first. The result has
    // to match the matrix the surface is drawn with, or the light would land in the wrong place on
    // it.
    R_TurnRows(e->angles[1], e->angles[0], e->angles[2], turn);
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) rows[r][c] = turn[r][c];
        rows[r][3] = e->origin[r];
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records and the frame

int R_SetFlashlights(const flashlight_t* records, int count)
{
    fl.record_count = records && count > 0 ? std::min(count, MAX_FLASHLIGHTS) : 0;   // the first ones stay
    // The records are copied, so the caller's array need not outlive the call. They are stored
    // even when the return value says projected lights are off.
    if (fl.record_count) std::memcpy(fl.records, records, sizeof(flashlight_t) * fl.record_count);
    // Must come before Capable, which looks at the loaded entry points.
    Post_LoadFramebufferProcs();
    return IsOn(r_flashlight_projected) && Capable() ? 1 : 0;
}

void FL_SetAliasCasterHook(fl_alias_caster_t draw) { alias_caster = draw; }
void FL_SetAliasShadowDrawer(fl_alias_caster_t draw) { alias_drawer = draw; }

int FL_RecordCount() { return fl.record_count; }
int FL_LightCount() { return fl.light_count; }
int FL_AtlasSize() { return fl.atlas_texture ? fl.atlas_size : 0; }
// Gives null for an index outside this frame's lights, which includes every index after a frame
// that prepared none.
const fl_light_t* FL_Light(int index) { return index >= 0 && index < fl.light_count ? &fl.lights[index] : nullptr; }
const flashlight_t* FL_ShadowLight() { return fl.shadow_light; }

// Rounds the setting to one of three sizes: 512 and below gives 512, 600 or 2047 gives 1024, and
// 2048 or more gives 2048. Each light gets half of that per side.
int FL_AtlasSizeFor(float value)
{
    if (value <= 512) return 512;
    if (value > 2047) return 2048;
    return 1024;
}

void FL_CookieTexel(int i, int j, unsigned char out[4])
{
    // Texel centres map to -1 to 1 across the beam: column 0 is at -0.996 and column 255 at 0.996.
    const float x = (j + 0.5f) / 128 - 1, y = (i + 0.5f) / 128 - 1;
    const float r = std::sqrt(x * x + y * y), theta = std::atan2(y, x);
    out[3] = 255;
    // Black from here to the border, so edge clamping yields no light and the shader can skip
    // those points early.
    if (r >= 0.99f) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    // Small waves around the angle: `a` shifts the radius so rings aren't perfectly round, and `b`
    // varies their brightness about 1.
    const float a = 0.003f * std::cos(5 * theta - 1.3f) + 0.006f * std::sin(3 * theta + 0.5f);
    const float b = 1 + 0.06f * std::sin(2 * theta + 0.4f) + 0.04f * std::cos(3 * theta - 0.8f);
    // Fades everything out towards the rim: 1 up to radius 0.66, 0.5 at 0.825 and 0 at 0.99.
    const float E = Smooth(Clamp01((r - 0.99f) / -0.33f));
    const float core = 0.5f * std::pow(1 - r / 0.99f, 0.95f) * E;
    const float D = r + 0.4f * a;
    // A faint wide glow plus a plateau that is full up to 0.16 and gone by 0.62.
    const float body = 0.14f * std::exp(-3.2f * D * D) + 0.68f * Smooth(Clamp01((D - 0.62f) / -0.46f));
    auto sq = [](float v) { return v * v; };
    const float G = std::exp(-sq(r / 0.165f)), I = std::exp(-sq((r - 0.55f) / 0.085f));
    const float Q = std::exp(-sq((r - 0.34f) / 0.16f));
    // Two soft rings near radii 0.635 and 0.795. One is weighted by b and the other by 2 - b, so
    // where the first is bright the second is dim.
    const float K = 0.095f * b * E * std::exp(-sq((r + a - 0.635f) / 0.082f));
    const float L = 0.082f * (2 - b) * E * std::exp(-sq((r + a - 0.795f) / 0.076f));
    const float N = Smooth(Clamp01((r - 0.36f) / 0.34f)) * E;
    const float P = 0.06f * Q + 1.12f * (K + L);
    const float S = (1 - 0.21f * G) * body + (1 - 0.06f * I) * core;
    // The N terms lower red by up to 22 percent and raise blue by up to 24 towards the outside,
    // making the spill cooler, while the P weights (1.12, 1.02, 0.68) make the rings warmer.
    const float rgb[3] = {Clamp01((1 - 0.08f * G) * S * (1 - 0.22f * N) + 1.12f * P),
                          Clamp01((0.98f - 0.05f * G) * S * (1 - 0.04f * N) + 1.02f * P),
                          Clamp01((0.94f + 0.07f * G) * S * (1 + 0.24f * N) + 0.68f * P)};
    for (int c = 0; c < 3; c++) out[c] = static_cast<unsigned char>(std::floor(rgb[c] * 255 + 0.5f));
}

// Writes row-major matrices for a light looking down its negative z axis. The shadow pass and the
// lighting matrix both come from here, so shader depths match the stored ones.
void FL_BuildProjection(const flashlight_t* record, float fov, float range, float view[16], float projection[16])
{
    float forward[3], right[3], up[3];
    std::memcpy(forward, record->forward, sizeof forward);
    Normalise(forward);
    std::memcpy(right, record->right, sizeof right);
    if (std::sqrt(Dot(right, right)) < 0.01f) {
        const float x[3] = {1, 0, 0}, z[3] = {0, 0, 1};
        // A missing right vector is derived from the world's up axis: forward (1, 0, 0) gives
        // right (0, -1, 0) and up (0, 0, 1). For a nearly vertical beam that product would vanish,
        // so the x axis is used instead.
        Cross(forward, std::fabs(forward[2]) > 0.95f ? x : z, right);
    }
    Normalise(right);
    Cross(right, forward, up);
    Normalise(up);
    const float* o = record->origin;
    const float v[16] = {right[0],    right[1],    right[2],    -Dot(right, o), up[0], up[1], up[2], -Dot(up, o),
                         -forward[0], -forward[1], -forward[2], Dot(forward, o), 0,     0,     0,     1};
    std::memcpy(view, v, sizeof v);
    // The clamp keeps the cone below a half turn, where the tangent turns over.
    const float angle = std::min(fov, 179.0f);
    // Cotangent of half the angle, as dividing by 360 both halves it and converts to radians; 90
    // degrees gives 1 and 76 gives about 1.28.
    const float s = 1 / std::tan(angle * static_cast<float>(M_PI) / 360);
    // Keeps far at least one unit beyond near, so n - f can't be zero. Depth then runs from -1 at
    // 10 units to 1 at the range.
    const float n = SHADOW_NEAR, f = std::max(range, n + 1);
    const float p[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, (n + f) / (n - f), 2 * f * n / (n - f), 0, 0, -1, 0};
    std::memcpy(projection, p, sizeof p);
}

void FL_PrepareFrame()
{
    // Cleared first so that each early return below leaves the frame without projected lights.
    fl.light_count = 0;
    if (!fl.record_count || !IsOn(r_flashlight_projected) || !Capable() || !r_worldmodel ||
        (rv.view.rdflags & (VIEW_MODEL_ONLY | VIEW_INTERFACE_MODEL)))
        return;
    MakeCookie();
    const float intensity = std::max(0.1f, CvarOr(r_flashlight_intensity, 1.65f));
    const float default_fov = std::clamp(CvarOr(r_flashlight_fov, 76), 20.0f, 115.0f);
    const float default_range = std::max(128.0f, CvarOr(r_flashlight_range, 900));
    int shadow_limit = std::clamp(static_cast<int>(CvarOr(r_flashlight_max_shadows, 4)), 0, MAX_FLASHLIGHTS);
    // The atlas is created when shadows are wanted and the limit isn't 0. If it can't be made, the
    // lights still shine, unshadowed.
    if ((r_flashlight_shadows && r_flashlight_shadows->value == 0) || (shadow_limit && !FL_EnsureShadowAtlas()))
        shadow_limit = 0;
    const int size = fl.atlas_texture ? fl.atlas_size : 0;
    const int half = size / 2;
    bool any_shadow = false;
    for (int k = 0; k < fl.record_count; k++) {
        const flashlight_t& r = fl.records[k];
        fl_light_t& light = fl.lights[k];
        // Small values in a record count as unset: a field of view of 10 or less, or a range of 64
        // or less, falls back to the cvar defaults.
        light.fov = r.fov > 10 ? r.fov : default_fov;
        light.range = r.range > 64 ? r.range : default_range;
        float view[16], projection[16];
        FL_BuildProjection(&r, light.fov, light.range, view, projection);
        MultiplyRowMajor(projection, view, light.matrix);
        // Shadows go to the first records, so with a limit of 2 the lights 0 and 1 cast and the
        // rest shine through walls.
        light.shadowed = k < shadow_limit;
        light.cache_casters = false;
        // Pixel corner of the light's quadrant: in a 1024 atlas light 1 is at (512, 0), light 2 at
        // (0, 512) and light 3 at (512, 512). The halves stored in fl.atlas below name the same
        // corners in texture coordinates and must stay in step.
        light.quadrant_x = (k & 1) * half;
        light.quadrant_y = (k & 2) ? half : 0;
        any_shadow |= light.shadowed;
        for (int a = 0; a < 3; a++) {
            fl.pos[k][a] = r.origin[a];
            fl.col[k][a] = intensity * r.colour[a];
        }
        fl.pos[k][3] = 1 / light.range;
        fl.col[k][3] = light.shadowed ? 1.0f : 0.0f;
        std::memcpy(fl.mat[k * 4], light.matrix, sizeof light.matrix);
        fl.atlas[k][0] = (k == 1 || k == 3) ? 0.5f : 0;
        fl.atlas[k][1] = (k == 2 || k == 3) ? 0.5f : 0;
        fl.atlas[k][2] = 0.5f;
        // One texel in texture coordinates. The 1024 avoids a division by zero when there is no
        // atlas.
        fl.atlas[k][3] = 1.0f / (size ? size : 1024);
    }
    // Must be set before RenderShadowMaps, which loops up to light_count.
    fl.light_count = fl.record_count;
    if (any_shadow && fl.framebuffer && fl.depth_built) RenderShadowMaps();
}

// ---------------------------------------------------------------------------------------
// The atlas and the caster passes

bool FL_EnsureShadowAtlas()
{
    const fl_fbo_procs_t& procs = Post_FlashlightProcs();
    if (!procs.available || fl.framebuffer_broken || !gl_layer.gpu_path || gl_layer.max_texture_image_units < 8)
        return false;
    MakeCookie();
    BuildDepthPrograms();
    const int size = FL_AtlasSizeFor(CvarOr(r_flashlight_shadow_res, 1024));
    // An atlas of the right size is kept from frame to frame; a change of the resolution cvar
    // falls through and rebuilds it.
    if (fl.atlas_texture && fl.atlas_size == size) return true;
    DeleteAtlas();
    gl.glGenTextures(1, &fl.atlas_texture);
    GL_BindTexture(fl.atlas_texture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
    // Nearest filtering, because blending neighbouring depths would produce a depth that belongs
    // to no surface.
    FilterClamped(GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // With comparison off, the shader's texture2D returns the stored depth and fl_tap does the
    // comparing.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    GLint draw_buffer = GL_BACK, read_buffer = GL_BACK;
    gl.glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
    gl.glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    procs.glGenFramebuffers(1, &fl.framebuffer);
    procs.glBindFramebuffer(GL_FRAMEBUFFER, fl.framebuffer);
    procs.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, fl.atlas_texture, 0);
    gl.glDrawBuffer(GL_NONE);
    gl.glReadBuffer(GL_NONE);
    const GLenum status = procs.glCheckFramebufferStatus(GL_FRAMEBUFFER);
    procs.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDrawBuffer(draw_buffer);
    gl.glReadBuffer(read_buffer);
    fl.atlas_size = size;
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "FL_EnsureShadowAtlas: incomplete FBO (0x%x)\n", status);
        DeleteAtlas();
        // Remembered until FL_Shutdown; otherwise every frame would create the atlas again and
        // print the message again.
        fl.framebuffer_broken = true;
        return false;
    }
    return true;
}

void FL_UseDepthProgram(bool alpha)
{
    if (!fl.depth_built) {
        Prog_Use(0);   // fixed-function depth drawing
        return;
    }
    Prog_Use(static_cast<GLint>(alpha ? fl.depth_alpha.program : fl.depth_opaque.program));
}

bool FL_BoxCulled(const float* mins, const float* maxs)
{
    for (int a = 0; a < 3; a++)
        if (mins[a] > fl.box_maxs[a] || maxs[a] < fl.box_mins[a]) return true;
    for (const float* p : fl.planes) {
        float corner[3];
        // Picks the corner furthest along the plane's normal. If even that one is outside, the
        // whole box is. A box near an edge of the cone may be kept though it lies outside, which
        // costs drawing time but loses no shadow.
        for (int a = 0; a < 3; a++) corner[a] = p[a] >= 0 ? maxs[a] : mins[a];
        if (Dot(corner, p) + p[3] < 0) return true;
    }
    return false;
}

void RW_DrawWorldShadowCasters()
{
    const rmodel_t* world = r_worldmodel;
    // Faces are drawn from the world's vertex buffer, so without it there is nothing to cast.
    if (!world || !world->nodes || !RW_BufferFor(world)) return;
    world_opaque.clear();
    shadow_alpha.clear();
    WalkCasters(world, &world->nodes[world->first_node]);
    DrawCasterLists(world_opaque, shadow_alpha);
}

void RW_DrawBModelShadowCasters(const render_entity_t* e)
{
    const rmodel_t* model = e->model;
    // Surface vertex offsets point into the world's buffer, so this accepts just those brush
    // models that share the world's surface array.
    if (!model || !model->surfaces || !RW_BufferFor(r_worldmodel) || model->surfaces != r_worldmodel->surfaces) return;
    bmodel_opaque.clear();
    bmodel_shadow_alpha.clear();
    for (int i = 0; i < model->model_surface_count; i++) {
        const rsurface_t* s = &model->surfaces[model->first_model_surface + i];
        const int kind = CasterKind(s);
        if (kind == 1) bmodel_opaque.push_back(s);
        if (kind == 2) bmodel_shadow_alpha.push_back(s);
    }
    gl.glPushMatrix();
    // Pitch and roll are negated on a copy, leaving the view's entity unchanged. The push and pop
    // around the draw bring back the light's view for the next caster.
    render_entity_t turned = *e;
    turned.angles[0] = -turned.angles[0];
    turned.angles[2] = -turned.angles[2];
    R_ApplyEntityTransform(&turned);
    DrawCasterLists(bmodel_opaque, bmodel_shadow_alpha);
    gl.glPopMatrix();
}

// ---------------------------------------------------------------------------------------
// The uniform set and the lit pass

void FL_GetUniforms(glprogram_t* p, fl_uniforms_t* set)
{
    set->count = GLP_Uniform(p, "u_fl_count");
    set->pos = GLP_Uniform(p, "u_fl_pos");
    set->col = GLP_Uniform(p, "u_fl_col");
    set->mat = GLP_Uniform(p, "u_fl_mat");
    set->atlas = GLP_Uniform(p, "u_fl_atlas");
    set->shadow = GLP_Uniform(p, "u_fl_shadow");
    set->cookie = GLP_Uniform(p, "u_fl_cookie");
    set->eye = GLP_Uniform(p, "u_fl_eye");
    // No frame or light count equals -1, so the first FL_SetUniforms call sends everything.
    set->frame_sent = set->count_sent = -1;
}

bool FL_Shining() { return fl.light_count > 0 && fl.cookie && Post_FlashlightProcs().glActiveTexture; }

void FL_SetUniforms(fl_uniforms_t* set, glprogram_t* p, bool enable)
{
    const fl_fbo_procs_t& procs = Post_FlashlightProcs();
    if (enable && FL_Shining()) {
        GLint active = GL_TEXTURE0;
        // The active unit is put back afterwards, so callers can go on binding to the unit they
        // had selected.
        gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        if (fl.atlas_texture) {
            procs.glActiveTexture(GL_TEXTURE0 + UNIT_ATLAS);
            gl.glBindTexture(GL_TEXTURE_2D, fl.atlas_texture);
        }
        procs.glActiveTexture(GL_TEXTURE0 + UNIT_COOKIE);
        gl.glBindTexture(GL_TEXTURE_2D, fl.cookie);
        procs.glActiveTexture(static_cast<GLenum>(active));
        // Textures are bound on every call because units are shared, but uniforms stay in the
        // program, so they are sent once per frame. Switching a program off and on again within a
        // frame changes count_sent and forces a resend.
        if (set->frame_sent == rv.frame_count && set->count_sent == fl.light_count) return;
        Prog_SetFloat(p, set->count, static_cast<float>(fl.light_count));
        Prog_SetVec4Array(p, set->pos, &fl.pos[0][0], MAX_FLASHLIGHTS);
        Prog_SetVec4Array(p, set->col, &fl.col[0][0], MAX_FLASHLIGHTS);
        Prog_SetVec4Array(p, set->mat, &fl.mat[0][0], MAX_FLASHLIGHTS * 4);
        Prog_SetVec4Array(p, set->atlas, &fl.atlas[0][0], MAX_FLASHLIGHTS);
        Prog_SetInt(p, set->shadow, UNIT_ATLAS);
        Prog_SetInt(p, set->cookie, UNIT_COOKIE);
        Prog_SetVec3(p, set->eye, rv.origin);
        set->frame_sent = rv.frame_count;
        set->count_sent = fl.light_count;
        return;
    }
    if (set->frame_sent == rv.frame_count && set->count_sent == 0) return;
    // A count of 0 makes fl_eval return at once, so the other arrays needn't be sent.
    Prog_SetFloat(p, set->count, 0);
    Prog_SetInt(p, set->shadow, UNIT_ATLAS);
    Prog_SetInt(p, set->cookie, UNIT_COOKIE);
    set->frame_sent = rv.frame_count;
    set->count_sent = 0;
}

// On true the program is bound with all uniforms set, and FL_EndLitPass must follow the drawing.
// On false nothing was bound and the caller draws the classic way.
bool FL_BeginLitPass(bool lightmapped, bool alpha_ge, float alpha_ref, float two_sided, const float tint[4],
                     const render_entity_t* entity)
{
    if (fl.light_count <= 0) return false;
    BuildSurfProgram();
    if (!fl.surf_built) return false;
    glprogram_t* p = &fl.surf;
    Prog_Use(static_cast<GLint>(p->program));
    Prog_SetInt(p, fl.surf_u[0], 0);
    Prog_SetInt(p, fl.surf_u[1], 1);
    // A bound program bypasses fixed-function fog, so the shader follows the GL switch instead.
    Prog_SetFloat(p, fl.surf_u[2], gl.glIsEnabled(GL_FOG) ? 1.0f : 0.0f);
    Prog_SetVec4(p, fl.surf_u[3], tint);
    const float params[4] = {lightmapped ? 1.0f : 0.0f, alpha_ref, two_sided, alpha_ge ? 1.0f : 0.0f};
    Prog_SetVec4(p, fl.surf_u[4], params);
    float rows[3][4];
    EntityRows(entity, rows);
    Prog_SetVec4Array(p, fl.surf_u[5], &rows[0][0], 3);
    FL_SetUniforms(&fl.surf_set, p, true);
    return true;
}

void FL_EndLitPass() { Prog_Use(0); }

bool FL_LitSurfaceBegin(const rsurface_t* s, int page, const render_entity_t* entity)
{
    // Backs off when another program is already in use, which it would replace, and in the
    // gl_lightmap view.
    if (fl.light_count <= 0 || Prog_Current() > 0 || IsOn(gl_lightmap)) return false;
    const bool lightmapped = Mod_SurfaceHasLightmap(s) && page >= 0 && s->lightmap_page > 0;
    const surfmaterial_t* m = s->texinfo->material;
    const bool translucent_entity = entity && (entity->flags & RENDER_TRANSLUCENT);
    // Faces seen from both sides are lit from both: the shader flips the normal towards the light
    // instead of leaving the far side dark.
    const bool two_sided = (s->texinfo->flags & (SURF_TRANS33 | SURF_TRANS66 | SURF_ALPHATEST)) ||
                           (m && m->alpha_mode != 0) || translucent_entity;
    const float t = lightmapped ? 1 : r_images.inverse_intensity;
    const float tint[4] = {t, t, t, translucent_entity ? 0.25f : 1.0f};
    // An alpha reference of 0 turns the shader's discard off and lets the tint alpha through, 0.25
    // for translucent entities.
    return FL_BeginLitPass(lightmapped, false, 0, two_sided ? 1.0f : 0.0f, tint, entity);
}

void FL_Shutdown()
{
    DeleteAtlas();
    if (fl.cookie) gl.glDeleteTextures(1, &fl.cookie);
    // Programs that failed to build were already deleted by BuildDepthPrograms.
    if (fl.depth_built) {
        Prog_Delete(&fl.depth_opaque);
        Prog_Delete(&fl.depth_alpha);
    }
    if (fl.surf_built) Prog_Delete(&fl.surf);
    // Also clears the failure flags, so the next start tries again. The two alias caster pointers
    // live outside `fl` and survive.
    fl = {};
    world_opaque.clear();
    shadow_alpha.clear();
    bmodel_opaque.clear();
    bmodel_shadow_alpha.clear();
}
