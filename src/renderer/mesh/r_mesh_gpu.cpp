// The model GPU path: the retail program family built per variant key from one vertex and one
// fragment text, each model's buffers (texture coordinates, every frame's positions, normals,
// indices) made once at load, and the preparation of one draw (program, uniforms, streams).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/gl/gl_mirror.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/world/r_flashlight.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/props/r_props_model.h"
#include "renderer/models/r_skel.h"
#include "shared/vertex_normals.h"

// Running totals for the whole model path. RMG_Upload and RMG_EnsureNormals add to the model and
// byte counts, and RMG_Release takes the same amounts off again, so a new buffer has to be entered
// on both sides. The draw and late-build counters only go up here.
rmg_totals_t rmg_totals;

namespace {

// Uniforms of the retail family, looked up once per variant.
enum rmg_uniform_t : int {
    // The order here is the order of kUniformNames: RMG_Program looks up name number u and stores
    // its slot under the same number. A uniform added in one list but not at the same place in the
    // other shifts every slot after it, and draws then set the wrong uniforms without any error.
    U_FRONTV, U_BACKV, U_THIRDV, U_MOVE, U_NW, U_FRAC, U_SHADE, U_LDIR, U_ALPHA, U_DOTS, U_LVEC, U_LCOL,
    U_PFLOOR, U_PDL, U_POPT, U_ROT, U_TRANS, U_VIEWORG, U_LOS, U_SHADEVEC, U_LHEIGHT, U_HEIGHT, U_PROPS,
    U_DLPOS, U_DLCOL, U_TEX, U_USETEX, U_PENV, U_BONES, U_FOGON, U_SHADEB, U_SDIR, U_SCOL, U_EYE, U_MAT, U_MR, U_RF,
    U_ENV, U_BXF, U_MXF, U_EXF, U_EMIS, U_EMUSE, U_EMTEX, U_FFRONT, U_COUNT
};
// Names in the exact order of rmg_uniform_t. Many are absent from a given variant, because the
// defines cut their code out.
constexpr const char* kUniformNames[U_COUNT] = {
    "u_frontv", "u_backv", "u_thirdv", "u_move", "u_nw", "u_frac", "u_shade", "u_ldir", "u_alpha", "u_dots",
    "u_lvec", "u_lcol", "u_pfloor", "u_pdl", "u_popt", "u_rot", "u_trans", "u_vieworg", "u_los", "u_shadevec",
    "u_lheight", "u_height", "u_props", "u_dlpos", "u_dlcol", "u_tex", "u_usetex", "u_penv", "u_bones", "u_fogon", "u_shadeb", "u_sdir", "u_scol", "u_eye", "u_mat", "u_mr", "u_rf", "u_env", "u_bxf",
    "u_mxf", "u_exf", "u_emis", "u_emuse", "u_emtex", "u_ffront",
};

}  // namespace

// The position of a name is its attribute number, which RMG_BindStreams writes as a plain number:
// 0, 1 and 10 for the three positions, 2, 3 and 11 for the normals, 4 for the texture coordinates,
// 7 and 8 for joints and weights, 9 for a_misc, and 12 to 14 for the tangents. Moving a name means
// changing those numbers too.
const char* const rmg_attributes[GLV_ATTRIBS] = {
    "a_position", "a_position_old", "a_normal", "a_normal_old", "a_texcoord0", "a_texcoord1", "a_color", "a_joints",
    "a_weights", "a_misc", "a_position_3", "a_normal_3", "a_tangent", "a_tangent_old", "a_tangent_3",
};

// The skinning part shared by the model programs: the vertex's matrix as the weighted rows of
// its four joints.
const char* const rmg_skin_glsl = R"(
#ifdef SKIN
attribute vec4 a_joints, a_weights;
uniform vec4 u_bones[3 * PAL];
void add_joint(float joint, float weight, inout vec4 r0, inout vec4 r1, inout vec4 r2)
{
    int j = 3 * int(clamp(floor(joint + 0.5), 0.0, float(PAL - 1)));
    r0 += weight * u_bones[j];
    r1 += weight * u_bones[j + 1];
    r2 += weight * u_bones[j + 2];
}
void skin_rows(out vec4 r0, out vec4 r1, out vec4 r2)
{
    r0 = vec4(0.0);
    r1 = vec4(0.0);
    r2 = vec4(0.0);
    add_joint(a_joints.x, a_weights.x, r0, r1, r2);
    add_joint(a_joints.y, a_weights.y, r0, r1, r2);
    add_joint(a_joints.z, a_weights.z, r0, r1, r2);
    add_joint(a_joints.w, a_weights.w, r0, r1, r2);
}
#endif
)";

namespace {

// Position is made first, by skinning or by scaling and adding two or three frames, then pushed
// out for shells, then either flattened into a black shadow or lit. shade_dot unpacks a table of
// four values to a vector: index 6 reads row 1, component z. Smooth light is stronger on the lit
// side: a dot of 0.5 gives 1.5 times the shade, -0.5 gives 0.85. Only LIGHT_CONST may reach 2.0 in
// colour; the others stop at 1.0. Reflection replaces the texture coordinates with ones made from
// the mirrored view ray.
constexpr const char* kVertexText = R"(
attribute vec4 a_position, a_position_old, a_position_3;
attribute vec4 a_normal, a_normal_old, a_normal_3;
attribute vec2 a_texcoord0;
attribute float a_misc;
uniform vec3 u_frontv, u_backv, u_thirdv, u_move, u_nw;
uniform float u_frac, u_alpha, u_lheight, u_height;
uniform vec3 u_shade, u_ldir;
uniform vec4 u_dots[64];
uniform vec3 u_lvec[12];
uniform vec3 u_lcol[12];
uniform vec4 u_pfloor, u_popt;
uniform vec3 u_pdl;
uniform vec3 u_rot[3];
uniform vec3 u_trans, u_vieworg, u_los, u_shadevec;
uniform vec4 u_props[2];
uniform vec4 u_dlpos[8];
uniform vec4 u_dlcol[8];
varying vec4 v_colour;
varying vec2 v_st;
uniform vec4 u_fl_model[4];   // model to world, by columns: the flashlights' frame
varying vec3 v_flpos, v_flnormal;
invariant gl_Position;
#ifdef SKIN
vec3 skin_normal = vec3(0.0, 0.0, 1.0);   // set first thing in main; the value only quiets the compiler
#endif
#ifdef SPEC
varying vec3 v_mpos, v_mnormal;
#endif
#ifdef ENV
varying vec3 v_epos, v_enormal;
#endif
#ifdef MATX
uniform vec3 u_shadeb;
varying vec4 v_bcolour;
#endif

vec3 unit(vec3 v) { float l = length(v); return l > 0.0 ? v / l : v; }
vec3 model_normal()
{
#if defined(SKIN)
    return skin_normal;
#elif defined(BLEND3)
    return unit(a_normal.xyz * u_nw.x + a_normal_old.xyz * u_nw.y + a_normal_3.xyz * u_nw.z);
#else
    return unit(mix(a_normal.xyz, a_normal_old.xyz, u_frac));
#endif
}
vec3 to_world(vec3 v) { return vec3(dot(u_rot[0], v), dot(u_rot[1], v), dot(u_rot[2], v)); }
float shade_dot(float index)
{
    int i = int(index + 0.5);
    vec4 row = u_dots[i / 4];
    int k = i - 4 * (i / 4);
    return k == 0 ? row.x : k == 1 ? row.y : k == 2 ? row.z : row.w;
}
vec3 light_set(vec3 n)
{
#ifdef PROPS
    vec3 c = u_props[0].xyz;
#else
    vec3 c = vec3(0.05);
#endif
    for (int j = 0; j < 12; j++) c += u_lcol[j] * clamp(dot(n, u_lvec[j]), 0.0, 1.0);
    if (u_pfloor.w > 0.0) c = max(c, u_pfloor.xyz * (u_pfloor.w * (1.0 + max(n.z, 0.0)) + 0.1));
    c = min(c, vec3(1.0)) + u_pdl;
    if (u_popt.x > 0.0) {
        float m = max(c.r, max(c.g, c.b));
        if (m > 1.0) c /= m;
    }
    c = min(c, vec3(1.0));
    if (u_popt.y > 0.0) c = max(c + u_popt.z, c * u_popt.w);
    return c;
}

void main()
{
#if defined(SKIN)
    vec4 r0, r1, r2;
    skin_rows(r0, r1, r2);
    vec4 bind = vec4(a_position.xyz, 1.0);
    vec3 p = vec3(dot(r0, bind), dot(r1, bind), dot(r2, bind)) + u_move;
    skin_normal = unit(vec3(dot(r0.xyz, a_normal.xyz), dot(r1.xyz, a_normal.xyz), dot(r2.xyz, a_normal.xyz)));
#elif defined(BLEND3)
    vec3 p = a_position.xyz * u_frontv + a_position_old.xyz * u_backv + a_position_3.xyz * u_thirdv + u_move;
#else
    vec3 p = a_position.xyz * u_frontv + a_position_old.xyz * u_backv + u_move;
#endif
#ifdef SHELL
#ifdef PROPS
    p += model_normal() * u_props[1].x;
#else
    p += model_normal() * 4.0;
#endif
#endif
    v_st = a_texcoord0;
#if defined(SHADOW_MD2)
    p = vec3(p.xy - u_shadevec.xy * (p.z + u_lheight), u_height);
    v_colour = vec4(0.0, 0.0, 0.0, u_alpha);
#elif defined(SHADOW_MDX)
    p = vec3(p.xy + (p.z + u_lheight) * u_shadevec.xy, a_misc * 0.01 + u_height);
    v_colour = vec4(0.0, 0.0, 0.0, u_alpha);
#elif defined(SHADOW_MDX_DIR)
    vec3 q = to_world(p);
    p = vec3(q.xy + (q.z + u_lheight) * u_shadevec.xy, a_misc * 0.01 + u_height) + u_trans;
    v_colour = vec4(0.0, 0.0, 0.0, u_alpha);
#else
    vec3 c;
#if defined(LIGHT_BASE)
    c = u_shade * shade_dot(a_position.w);
#elif defined(LIGHT_CONST)
    c = u_shade;
#elif defined(LIGHT_SMOOTH)
    float t = dot(model_normal(), u_ldir);
    c = t >= 0.0 ? u_shade * (1.0 + t) : u_shade * (1.0 + 0.3 * t);
#else
    vec3 n = model_normal();
    c = light_set(n);
#endif
#ifdef MATX
    // The back face, lit with the reversed normal.
    vec3 b;
#if defined(LIGHT_DIR)
    b = light_set(-model_normal());
#elif defined(LIGHT_CONST)
    b = u_shadeb;
#else
    float tb = -dot(model_normal(), u_ldir);
    b = tb >= 0.0 ? u_shade * (1.0 + tb) : u_shade * (1.0 + 0.3 * tb);
#endif
#endif
#if defined(PROPS) && defined(DLIGHTS)
    vec3 dn = model_normal();
    for (int j = 0; j < 8; j++) {
        vec3 d = u_dlpos[j].xyz - p;
        float amount;
        if (u_dlcol[j].w > 1.5) {
            float fdist = dot(d, dn);
            float frad = u_dlpos[j].w - abs(fdist);
            float fd = length(d - dn * fdist);
            amount = frad > 0.0 && fd < frad ? ((frad - fd) / frad) * ((frad - fd) / frad) : 0.0;
        } else {
            amount = max((u_dlpos[j].w - length(d)) / u_props[1].z, 0.0);
        }
        c += amount * u_dlcol[j].rgb;
#ifdef MATX
        b += amount * u_dlcol[j].rgb;
#endif
    }
#endif
#ifdef MATX
    v_bcolour = clamp(vec4(b, u_alpha), 0.0, 1.0);
#endif
#ifdef SPEC
    v_mpos = p;
    v_mnormal = model_normal();
#endif
#ifdef ENV
    v_epos = (gl_ModelViewMatrix * vec4(p, 1.0)).xyz;
    v_enormal = gl_NormalMatrix * model_normal();
#endif
#if defined(LIGHT_CONST)
    v_colour = vec4(clamp(c, 0.0, 2.0), clamp(u_alpha, 0.0, 1.0));
#else
    v_colour = clamp(vec4(c, u_alpha), 0.0, 1.0);
#endif
#if defined(PROPS) && defined(REFL)
    v_colour.rgb *= u_props[1].y;
#endif
#ifdef REFL
    vec3 wp = to_world(p) + u_trans;
#ifdef REFL_VLOS
    vec3 los = unit(wp - u_vieworg);
#else
    vec3 los = u_los;
#endif
#if defined(SKIN)
    vec3 wn = to_world(skin_normal);
#elif defined(BLEND3)
    vec3 wn = to_world(a_normal.xyz) * u_nw.x + to_world(a_normal_old.xyz) * u_nw.y + to_world(a_normal_3.xyz) * u_nw.z;
#else
    vec3 wn = to_world(mix(a_normal.xyz, a_normal_old.xyz, u_frac));
#endif
    vec3 r = unit(los - 2.0 * dot(los, wn) * wn);
    v_st = vec2(r.y * 0.5 + 0.5, 0.5 - r.z * 0.5);
#endif
#endif
#if !defined(SHADOW_MD2) && !defined(SHADOW_MDX) && !defined(SHADOW_MDX_DIR) && !defined(SHELL)
    vec3 fln = model_normal();
    v_flpos = (u_fl_model[0] * p.x + u_fl_model[1] * p.y + u_fl_model[2] * p.z + u_fl_model[3]).xyz;
    v_flnormal = (u_fl_model[0] * fln.x + u_fl_model[1] * fln.y + u_fl_model[2] * fln.z).xyz;
#endif
    gl_Position = gl_ModelViewProjectionMatrix * vec4(p, 1.0);
    fog_vertex(vec4(p, 1.0));
}
)";

// Shadows and shells leave early with fogged vertex colour. With MATX, u_ffront above 1.5 makes
// each face count as front, 1 follows gl_FrontFacing and 0 reverses it; the back uses its own
// colour and a turned normal. With MR the highlight exponent comes from roughness: 0.5 gives 2 /
// 0.0625 - 2 = 30, while 1.0 gives 0 and is raised to 2. The floor of 0.05 on roughness keeps the
// division finite. Emission is added after the highlight and environment, flashlight light after
// that, and fog comes last.
constexpr const char* kFragmentText = R"(
uniform sampler2D u_tex;
uniform float u_usetex;
varying vec4 v_colour;
varying vec2 v_st;
varying vec3 v_flpos, v_flnormal;
#ifdef SPEC
uniform vec3 u_sdir, u_scol, u_eye;
uniform vec4 u_mat;
varying vec3 v_mpos, v_mnormal;
#endif
#ifdef MR
uniform sampler2D u_mr;
uniform float u_rf;
#endif
#ifdef ENV
uniform sampler2D u_env;
uniform float u_penv;
varying vec3 v_epos, v_enormal;
#endif
#ifdef MATX
uniform vec3 u_bxf[2], u_mxf[2], u_exf[2];
uniform vec3 u_emis;
uniform float u_emuse, u_ffront;
uniform sampler2D u_emtex;
varying vec4 v_bcolour;
// A 2 x 3 texture transform applied to (s, t, 1).
vec2 xform(vec3 r0, vec3 r1, vec2 st) { return vec2(dot(r0, vec3(st, 1.0)), dot(r1, vec3(st, 1.0))); }
#endif
void main()
{
#if defined(SHADOW_MD2) || defined(SHADOW_MDX) || defined(SHADOW_MDX_DIR) || defined(SHELL)
    gl_FragColor = vec4(fog_apply(v_colour.rgb), v_colour.a);
#else
#ifdef MATX
    bool front = u_ffront > 1.5 || (gl_FrontFacing == (u_ffront > 0.5));
    vec4 c = front ? v_colour : v_bcolour;
    vec2 st = xform(u_bxf[0], u_bxf[1], v_st);
#else
    bool front = true;
    vec4 c = v_colour;
    vec2 st = v_st;
#endif
    vec4 t = u_usetex > 0.5 ? texture2D(u_tex, st) : vec4(1.0);
    vec4 col = c * t;
#ifdef SPEC
    vec3 N = normalize(v_mnormal);
    if (!front) N = -N;
    vec3 V = normalize(u_eye - v_mpos);
    vec3 H = normalize(u_sdir + V);
#ifdef MR
#ifdef MATX
    vec4 mr = texture2D(u_mr, xform(u_mxf[0], u_mxf[1], v_st));
#else
    vec4 mr = texture2D(u_mr, v_st);
#endif
    float rough = max(mr.g * u_rf, 0.05);
    float metal = mr.b * u_mat.x;
    float shine = clamp(2.0 / pow(rough, 4.0) - 2.0, 2.0, 1024.0);
#else
    float metal = u_mat.x;
    float shine = u_mat.y;
#endif
    float highlight = dot(N, u_sdir) < 0.0 ? 0.0 : pow(max(dot(N, H), 0.0), shine);
    vec3 f0 = mix(vec3(0.04), t.rgb, metal);
    vec3 F = f0 + (1.0 - f0) * pow(1.0 - max(dot(V, H), 0.0), 5.0);
    col.rgb += F * u_scol * highlight * u_mat.z;
#ifdef ENV
    vec3 r = reflect(normalize(v_epos), normalize(v_enormal));
    float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));
    vec3 env = texture2D(u_env, r.xy / m + 0.5).rgb;
#ifdef PROPS
    float gain = u_penv;
#else
    float gain = 1.4;
#endif
#ifdef MR
    col.rgb = mix(col.rgb, f0 * env * gain, u_mat.w * metal * F.g);
#else
    col.rgb = mix(col.rgb, f0 * env * gain, u_mat.w * F.g);
#endif
#endif
#endif
#ifdef MATX
    vec3 emission = u_emis;
    if (u_emuse > 0.5) emission *= texture2D(u_emtex, xform(u_exf[0], u_exf[1], v_st)).rgb;
    col.rgb += emission;
#endif
    if (u_fl_count > 0.5) {
        vec3 n = length(v_flnormal) > 1e-4 ? normalize(v_flnormal) : vec3(0.0, 0.0, 1.0);
        if (!front) n = -n;
        bool two_sided = c.a < 0.99 || t.a < 0.99;
        col.rgb = fl_tonemap(col.rgb + t.rgb * fl_eval(v_flpos, n, two_sided));
    }
    gl_FragColor = vec4(fog_apply(col.rgb), col.a);
#endif
}
)";

}  // namespace

// One compiled variant with its uniform slots. The slots belong to this program alone, so they
// can't be shared between variants even where the names agree.
struct rmgprogram_t {
    // Its address also identifies the program in the palette cache used by RMG_ApplyPaletteSet.
    glprogram_t program;
    int uniform[U_COUNT];
    fl_uniforms_t flashlights;
    int fl_model;   // u_fl_model
    int dots_sent;      // the shade-dot row last sent, -1 none
    // A failed build is remembered, so later draws with the same key return at once instead of
    // compiling again each frame.
    bool built, failed;
};

namespace {

// Indexed directly by the key from RMG_ProgramKey. A slot stays null until its variant is first
// asked for.
rmgprogram_t* retail[RMG_RETAIL_KEYS];
// Raised by RMG_Upload for its whole run. RMG_Program passes it on as the quiet flag and
// RMG_EnsureNormals tests it, so work done at load isn't counted as a late build.
bool uploading;
bool first_variants_built;   // the common variants, built with the first model's buffers   // programs and streams made now are part of a model's load

// Turns a key into the #define lines that select code in the shared texts. Key 2 | RMK_PROPS, for
// example, gives LIGHT_DIR and PROPS. It has to read the key with the same layout that
// RMG_ProgramKey writes.
void Defines(int key, char* out, size_t size)
{
    static const char* const lighting[4] = {"LIGHT_BASE", "LIGHT_CONST", "LIGHT_DIR", "LIGHT_SMOOTH"};
    static const char* const shadows[4] = {nullptr, "SHADOW_MD2", "SHADOW_MDX", "SHADOW_MDX_DIR"};
    static const struct {
        int bit;
        const char* line;
    } flags[] = {{RMK_SHELL, "#define SHELL\n"}, {RMK_REFL, "#define REFL\n"}, {RMK_REFL_VLOS, "#define REFL_VLOS\n"},
                 {RMK_SPEC, "#define SPEC\n"},   {RMK_ENV, "#define ENV\n"},   {RMK_MR, "#define MR\n"},
                 {RMK_SKIN, nullptr},            {RMK_BLEND3, "#define BLEND3\n"}, {RMK_PROPS, "#define PROPS\n"},
                 {RMK_DLIGHTS, "#define DLIGHTS\n"}, {RMK_MATX, "#define MATX\n"}};
    // A shadow define takes the place of the lighting define, so two shadow keys that differ only
    // in their lighting bits produce the same text in separate slots.
    const int shadow = (key >> RMK_SHADOW_SHIFT) & 3;
    int n = std::snprintf(out, size, "#define %s\n", shadow ? shadows[shadow] : lighting[key & 3]);
    for (const auto& f : flags) {
        // snprintf returns the length it wanted, not what it wrote, so n can pass size. Testing
        // that before each append keeps size - n from wrapping round to a huge unsigned value.
        if (!(key & f.bit) || n >= static_cast<int>(size)) continue;
        // The skinning entry has a null line because its text isn't fixed: it also carries PAL,
        // the length of the joint array, which is asked for at run time.
        if (f.line)
            n += std::snprintf(out + n, size - n, "%s", f.line);
        else
            n += std::snprintf(out + n, size - n, "#define SKIN\n#define PAL %d\n", Skel_JointsPerDraw());
    }
}

}  // namespace

// The common build step for model programs, with attribute numbers bound from rmg_attributes so
// that one stream layout serves all variants. Unless quiet, the build is noted as late before it
// is tried. A failure is raised as a fatal error; the false return covers the case where that call
// comes back.
bool RMG_BuildVariant(glprogram_t* program, const char* name, const char* vertex, const char* fragment, const char* defines,
                      bool quiet)
{
    if (!quiet) RMG_NoteLateBuild("program", name);
    if (GLP_Build(program, name, vertex, fragment, defines, rmg_attributes, GLV_ATTRIBS)) return true;
    ri.VID_RefError(ERR_FATAL, "model shader variant %s failed to build (see the log above)", name);
    return false;
}

// Gives the program for a key, building it on first use and returning the stored one afterwards.
// Null means the key is out of range or the build failed, and RMG_PrepareDraw turns that into a
// draw that doesn't happen.
rmgprogram_t* RMG_Program(int key)
{
    if (key < 0 || key >= RMG_RETAIL_KEYS) return nullptr;
    // A reference to the table entry, so that the allocation below is stored in the table itself.
    rmgprogram_t*& slot = retail[key];
    if (slot && slot->built) return slot;
    if (slot && slot->failed) return nullptr;
    if (!slot) slot = static_cast<rmgprogram_t*>(R_Calloc(1, sizeof(rmgprogram_t), "RMG_Program"));
    char defines[512], name[16];
    Defines(key, defines, sizeof defines);
    std::snprintf(name, sizeof name, "rm_%02x", key);
    // Joined once and kept, since every variant differs only in its defines. The skinning text
    // must stand before kVertexText, whose main calls skin_rows, because GLSL needs a function
    // declared before its use.
    static const std::string vertex = std::string(R_GLSL_FOG_VERTEX) + rmg_skin_glsl + kVertexText;
    static const std::string fragment = std::string(R_GLSL_FOG_APPLY) + FL_GLSL_SNIPPET + kFragmentText;
    if (!RMG_BuildVariant(&slot->program, name, vertex.c_str(), fragment.c_str(), defines, uploading)) {
        slot->failed = true;
        return nullptr;
    }
    for (int u = 0; u < U_COUNT; u++) slot->uniform[u] = GLP_Uniform(&slot->program, kUniformNames[u]);
    // Sampler units are part of a program's own state and never change here, so they are set once.
    // They must agree with the draw side: RMG_PrepareDraw binds the environment on unit 1, the MR
    // image on 2 and the emission image on 3.
    Prog_SetInt(&slot->program, slot->uniform[U_TEX], 0);
    Prog_SetInt(&slot->program, slot->uniform[U_ENV], 1);
    Prog_SetInt(&slot->program, slot->uniform[U_MR], 2);
    Prog_SetInt(&slot->program, slot->uniform[U_EMTEX], 3);
    FL_GetUniforms(&slot->program, &slot->flashlights);
    slot->fl_model = GLP_Uniform(&slot->program, "u_fl_model");
    // The zeroed allocation would read as "row 0 already sent", and the first draw with row 0
    // would then use an unset table.
    slot->dots_sent = -1;
    slot->built = true;
    return slot;
}

// Asks without building, so a caller can test for a variant without causing a compile.
bool RMG_ProgramBuilt(int key) { return key >= 0 && key < RMG_RETAIL_KEYS && retail[key] && retail[key]->built; }

// Deletes each variant and empties its slot. That also forgets failed builds, so a key that failed
// before is tried again after a restart of the renderer.
void RMG_ShutdownPrograms()
{
    for (rmgprogram_t*& p : retail) {
        if (!p) continue;
        Prog_Delete(&p->program);
        std::free(p);
        p = nullptr;
    }
    // Lets the next model upload build the common variants again.
    first_variants_built = false;
}

// Packs the draw state into the bits that Defines expands. Features that a pass can't use are
// dropped here, which keeps the number of variants down: a shadow never gets PROPS, SPEC or MATX,
// whatever the state asks for.
int RMG_ProgramKey(const alias_draw_state_t* s)
{
    // The low two bits hold the lighting mode, in the order of the lighting table in Defines: 0
    // base, 1 constant, 2 directional, 3 smooth.
    int key = s->shading & 3;
    if (s->shell) key |= RMK_SHELL;
    if (s->reflection) key |= RMK_REFL;
    if (s->near_view) key |= RMK_REFL_VLOS;
    key |= (s->shadow & 3) << RMK_SHADOW_SHIFT;
    // Skinning and three-frame blending exclude each other, as in the shader, where SKIN is tested
    // first. A skeletal model that is posed on the CPU can still take the blending branch.
    if (s->skeletal && s->gpu_skinning)
        key |= RMK_SKIN;
    else if (s->three_frame)
        key |= RMK_BLEND3;
    // Dynamic lights are nested inside this test because their shader code reads u_props and
    // exists only when PROPS is defined too.
    if (s->props_on && !s->shadow) {
        key |= RMK_PROPS;
        if (s->dlights_on && !s->shell) key |= RMK_DLIGHTS;
    }
    // Kind 2 adds the environment map to the highlight. The MR texture is a separate choice and
    // works with either kind.
    if (s->spec_kind && !s->shadow) {
        key |= RMK_SPEC;
        if (s->spec_kind == 2) key |= RMK_ENV;
        if (s->spec_mr) key |= RMK_MR;
    }
    if (s->matx && !s->shadow && !s->shell && !s->reflection) key |= RMK_MATX;
    return key;
}

// Counts and logs something made in the middle of play, where it can cost a visible pause. The
// first letter of kind picks the counter: 'p' means a program, anything else a buffer. During
// warmup nothing is counted or printed.
void RMG_NoteLateBuild(const char* kind, const char* what)
{
    if (rmg_totals.warmup) return;
    if (kind[0] == 'p')
        rmg_totals.programs_at_draw++;
    else
        rmg_totals.buffers_at_draw++;
    R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "model %s %s made at a draw (frame %d)\n", kind, what, rv.frame_count);
}

// Binds an image to a unit other than the usual one and leaves the active unit as it was, so code
// that assumes its own unit is still active isn't disturbed. A null image leaves the unit's
// earlier binding in place.
void RMG_BindOnUnit(int unit, const image_t* image)
{
    if (!image || !glproc.glActiveTexture) return;
    GLint active = GL_TEXTURE0;
    gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glproc.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, image->texnum);
    glproc.glActiveTexture(static_cast<GLenum>(active));
    // This bind goes past the image table, so its record for unit 1 is corrected by hand. Without
    // that, a later bind could be skipped as already done.
    if (unit == 1) r_images.bound[1] = image->texnum;   // the image table's second unit
}

// ---------------------------------------------------------------------------------------
// Buffers

namespace {

// Shared by all models for shell normals supplied with a draw. It is created at the first upload,
// so that drawing a shell normally finds it ready.
glb_stream_t shell_stream;

// The joint rows last sent to each skinning program, so that a set sent again costs nothing.
struct sent_palette_t {
    const glprogram_t* program;
    std::vector<float> rows;
};
// At most one entry per program, found by a linear search on the program's address. RMG_Shutdown
// empties it, since a new program could be given an old address and then match rows it never
// received.
std::vector<sent_palette_t> sent_palettes;
// The CPU-posed positions and normals of a draw, copied per render vertex.
glb_stream_t posed_positions_stream, posed_normals_stream;
// 4 << 20 is 4194304 bytes. At 16 bytes a vertex, one copy can hold up to 262144 vertices;
// CopyPosed refuses anything larger.
constexpr int kPosedStreamBytes = 4 << 20;

// Rounds to the nearest step, halves away from zero, so that v and -v pack to opposite numbers:
// 0.5 becomes 16384 and -0.5 becomes -16384. The input must lie in -1 to 1, because the cast to 16
// bits doesn't limit it.
int16_t Pack16(float v)
{
    const float scaled = v * 32767.0f;
    return static_cast<int16_t>(scaled < 0 ? -std::floor(-scaled + 0.5f) : std::floor(scaled + 0.5f));
}

// Writes four values, so out needs room for 8 bytes. The fourth is padding that gives the normal
// streams their stride of 8.
void PackNormal(const float* n, int16_t* out)
{
    for (int a = 0; a < 3; a++) out[a] = Pack16(n[a]);
    out[3] = 0;
}

// Zero when the model has no tangent stream. RMG_Release subtracts this figure, so it must equal
// what RMG_Upload added.
int64_t TangentBytes(const rmgbuffers_t* b)
{
    return b->tangent_stream.name ? static_cast<int64_t>(b->vertices) * b->tangent_frames * 8 : 0;
}

// The parts are 12 + 8 + 4 + 4 bytes at offsets 0, 12, 20 and 24. RMG_Upload writes at those
// offsets and RMG_BindStreams reads from them, so both change together.
constexpr int kSkinnedStride = 28;   // bind position, packed normal, four joints, four weights

// Size of the frame stream before anything is allocated, in 64 bits so that a large model is
// measured correctly. A model of 1000 vertices and 200 frames takes 3200000 bytes with float
// positions (16 each) and 800000 with packed ones (4 each). A skeletal model stores one pose,
// whatever its frame count.
int64_t FrameBytes(const aliasmodel_t* m)
{
    if (m->skel) return static_cast<int64_t>(m->num_render_verts) * kSkinnedStride;
    const int stride = m->positions ? 16 : 4;
    return static_cast<int64_t>(m->num_render_verts) * stride * m->num_frames;
}

}  // namespace

// Builds the static buffers of one model. On any early return m->gpu stays null, which
// RMG_PrepareDraw reads as "not drawable here". Data is expanded from shared positions to render
// vertices, so that one index serves texture coordinates, positions and normals alike.
void RMG_Upload(aliasmodel_t* m, const props_model_t* props)
{
    // A model that already has buffers is left alone, so calling this twice neither leaks nor
    // counts the model twice.
    if (m->gpu || !gl_layer.gpu_path || m->num_render_verts <= 0 || m->num_indices <= 0 || m->num_frames <= 0) return;
    const int64_t bytes = FrameBytes(m);
    const int64_t limit = gl_config.extlimits_world ? RMG_SIZE_LIMIT_EXTENDED : RMG_SIZE_LIMIT;
    if (bytes > limit) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "RMG_Upload: model too large for the GPU path (%u MB), not drawn\n",
                    static_cast<unsigned>(bytes / 1048576));
        return;
    }
    // Must be set before the programs and normals below are made, or they would be reported as
    // built at a draw.
    uploading = true;
    rmgbuffers_t* b = static_cast<rmgbuffers_t*>(R_Calloc(1, sizeof(rmgbuffers_t), "RMG_Upload"));
    const int nv = m->num_render_verts;
    b->vertices = nv;
    b->frames = m->num_frames;
    b->stride = m->skel ? kSkinnedStride : m->positions ? 16 : 4;
    b->skinned = m->skel ? 1 : 0;
    b->tangent_frames = 1;

    // Three floats a vertex: s, t and xyz_mod10. The last arrives as a_misc, and the MDX shadow
    // variants add a hundredth of it to the height, so a value of 3 lifts that vertex by 0.03 and
    // keeps overlapping shadow triangles at slightly different depths.
    float* st = static_cast<float*>(R_Malloc(sizeof(float) * 3 * nv, "RMG_Upload"));
    for (int i = 0; i < nv; i++) {
        st[3 * i] = m->render_verts[i].s;
        st[3 * i + 1] = m->render_verts[i].t;
        st[3 * i + 2] = m->render_verts[i].xyz_mod10;
    }
    GLB_CreateStatic(&b->static_stream, GL_ARRAY_BUFFER, st, static_cast<int>(sizeof(float) * 3 * nv));
    std::free(st);

    uint8_t* frames = static_cast<uint8_t*>(R_Malloc(static_cast<size_t>(bytes), "RMG_Upload"));
    if (m->skel) {
        // One pose: the bind pose with each vertex's joints and weights.
        b->frames = 1;
        for (int i = 0; i < nv; i++) {
            uint8_t* out = frames + static_cast<size_t>(i) * kSkinnedStride;
            // A render vertex that points outside the skeleton's vertices takes the zeroed entry
            // instead of reading past the array.
            const int v = m->render_verts[i].xyz;
            static const skelvertex_t none{};
            const skelvertex_t& sv = v >= 0 && v < m->skel->num_vertices ? m->skel->vertices[v] : none;
            int16_t normal[4];
            PackNormal(sv.normal, normal);
            std::memcpy(out, sv.position, 12);
            std::memcpy(out + 12, normal, 8);
            // A mesh split into palette sets names its joints within the run's set.
            std::memcpy(out + 20, m->skel->render_joints ? m->skel->render_joints[i] : sv.joints, 4);
            std::memcpy(out + 24, sv.weights, 4);
        }
    }
    for (int f = 0; f < m->num_frames && !m->skel; f++)
        for (int i = 0; i < nv; i++) {
            // Frames in the model are num_xyz apart, while frames in the stream are nv apart; the
            // render vertex's xyz maps one to the other.
            const size_t p = static_cast<size_t>(f) * m->num_xyz + m->render_verts[i].xyz;
            const uint8_t* packed = m->verts + 4 * p;
            if (m->positions) {
                float* out = reinterpret_cast<float*>(frames + (static_cast<size_t>(f) * nv + i) * 16);
                for (int a = 0; a < 3; a++) out[a] = m->positions[3 * p + a];
                // The normal's table index travels as the w of the position. The base lighting
                // reads it back through shade_dot, so this slot isn't free for other use.
                out[3] = packed[3];
            } else {
                // The packed form already ends in the same normal index, so all four bytes are
                // copied and reach the shader as plain numbers.
                std::memcpy(frames + (static_cast<size_t>(f) * nv + i) * 4, packed, 4);
            }
        }
    GLB_CreateStatic(&b->frame_stream, GL_ARRAY_BUFFER, frames, static_cast<int>(bytes));
    std::free(frames);

    // Indices go up to nv - 1, so a model of 65535 vertices still fits in 16 bits, its highest
    // index being 65534.
    if (nv > 65535) {
        b->index_type = GL_UNSIGNED_INT;
        b->index_size = 4;
        GLB_CreateStatic(&b->index_buffer, GL_ELEMENT_ARRAY_BUFFER, m->indices, m->num_indices * 4);
    } else {
        b->index_type = GL_UNSIGNED_SHORT;
        b->index_size = 2;
        uint16_t* small = static_cast<uint16_t*>(R_Malloc(sizeof(uint16_t) * m->num_indices, "RMG_Upload"));
        for (int i = 0; i < m->num_indices; i++) small[i] = static_cast<uint16_t>(m->indices[i]);
        GLB_CreateStatic(&b->index_buffer, GL_ELEMENT_ARRAY_BUFFER, small, m->num_indices * 2);
        std::free(small);
    }
    b->total_bytes = static_cast<int32_t>(12 * nv + bytes + static_cast<int64_t>(m->num_indices) * b->index_size);
    // Has to come before RMG_EnsureNormals, which finds the buffers through m->gpu and does
    // nothing without them.
    m->gpu = b;
    rmg_totals.models++;
    rmg_totals.bytes += b->total_bytes;
    // Made here, with the first model, so that the first shell drawn doesn't have to make it.
    if (!shell_stream.name) GLB_CreateStream(&shell_stream, GL_ARRAY_BUFFER, 1 << 20);

    // Compiles the common variants once, each with and without three-frame blending, while
    // uploading is still set. The flag is raised first, and RMG_ShutdownPrograms lowers it again.
    if (!first_variants_built) {
        first_variants_built = true;
        static const int keys[] = {0, 1, 2, 3, 4, 5, 6, 7, 0x20, 0x40, 0x60};
        for (int k : keys) {
            RMG_Program(k);
            RMG_Program(k | RMK_BLEND3);
        }
    }
    // Must be chosen before the next call, which reads it. A null source means that normals come
    // from the shared table through each vertex's index.
    m->normals_source = props && props->props.normals != 0 ? props->smooth_normals : nullptr;
    RMG_EnsureNormals(m);
    // Tangents cost 8 bytes per vertex and frame, so they are packed only for a model whose
    // properties include a normal map.
    if (m->tangents && props && RM_HasNormalMappedPbr(props)) {
        // At least one frame is stored, even if the model reports none. With exactly one,
        // RMG_TangentOffset uses it for any animation frame.
        b->tangent_frames = std::max(m->num_tangent_frames, 1);
        const size_t count = static_cast<size_t>(nv) * b->tangent_frames;
        int16_t* packed = static_cast<int16_t*>(R_Malloc(count * 8, "RMG_Upload"));
        for (size_t i = 0; i < count; i++) RMG_PackTangent(m->tangents + 4 * i, packed + 4 * i);
        GLB_CreateStatic(&b->tangent_stream, GL_ARRAY_BUFFER, packed, static_cast<int>(count * 8));
        std::free(packed);
        b->total_bytes += static_cast<int32_t>(count * 8);
        rmg_totals.bytes += static_cast<int64_t>(count * 8);
        rmg_totals.tangent_bytes += static_cast<int64_t>(count * 8);
    }
    uploading = false;
    R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER,
                "model buffers: %d vertices x %d frames, %.2f MB (%d bytes, tangent stream %d bytes)%s\n", nv,
                m->num_frames, b->total_bytes / 1048576.0, b->total_bytes, static_cast<int>(TangentBytes(b)),
                m->skel ? " (skinned: bind pose, joints, weights)" : m->positions ? " (float positions)" : "");
}

// Makes the normal stream of a model that isn't skinned, once; later calls return at the first
// test. RMG_Upload calls it at load, and RMG_ChooseStreams calls it again before a draw that needs
// normals, as a fallback that is logged as late.
void RMG_EnsureNormals(aliasmodel_t* m)
{
    rmgbuffers_t* b = m->gpu;
    if (!b || b->normal_stream.name || b->skinned) return;
    if (!uploading) RMG_NoteLateBuild("buffer", "normal stream");
    Prof_Begin(PZ_ALIAS_NORMAL_UPLOAD);
    const int nv = b->vertices;
    // One normal per render vertex and frame, in the same order as the frame stream, so the frame
    // offsets match apart from the stride.
    const size_t count = static_cast<size_t>(nv) * b->frames;
    int16_t* normals = static_cast<int16_t*>(R_Malloc(count * 8, "RMG_EnsureNormals_"));
    for (int f = 0; f < b->frames; f++)
        for (int i = 0; i < nv; i++) {
            const size_t p = static_cast<size_t>(f) * m->num_xyz + m->render_verts[i].xyz;
            static const float zero[3] = {0, 0, 0};
            // The smooth normals win if there are any. Otherwise the index picks from the table,
            // and an index past its end gives a zero normal, which the shader's unit() passes
            // through without dividing by its length.
            const int index = m->verts[4 * p + 3];
            const float* n = m->normals_source ? m->normals_source + 3 * p
                             : index < NUM_VERTEX_NORMALS ? vertex_normals[index]
                                                           : zero;
            PackNormal(n, normals + 4 * (static_cast<size_t>(f) * nv + i));
        }
    GLB_CreateStatic(&b->normal_stream, GL_ARRAY_BUFFER, normals, static_cast<int>(count * 8));
    std::free(normals);
    // Added here and not in RMG_Upload's total, because the stream may be made at either moment.
    // RMG_Release relies on total_bytes including it.
    b->total_bytes += static_cast<int32_t>(count * 8);
    rmg_totals.bytes += static_cast<int64_t>(count * 8);
    rmg_totals.normal_bytes += static_cast<int64_t>(count * 8);
    Prof_End(PZ_ALIAS_NORMAL_UPLOAD);
}

// Takes off the totals before deleting anything, because the stream names tell which optional
// streams were counted. Clearing m->gpu lets the model be uploaded again.
void RMG_Release(aliasmodel_t* m)
{
    rmgbuffers_t* b = m->gpu;
    if (!b) return;
    rmg_totals.bytes -= b->total_bytes;
    if (b->normal_stream.name) rmg_totals.normal_bytes -= static_cast<int64_t>(b->vertices) * b->frames * 8;
    rmg_totals.tangent_bytes -= TangentBytes(b);
    rmg_totals.models--;
    GLB_Delete(&b->static_stream);
    GLB_Delete(&b->frame_stream);
    GLB_Delete(&b->normal_stream);
    GLB_Delete(&b->index_buffer);
    GLB_Delete(&b->tangent_stream);
    std::free(b);
    m->gpu = nullptr;
}

// Frees what the models share: streams, palette cache and programs. A model's own buffers go
// through RMG_Release.
void RMG_Shutdown()
{
    sent_palettes.clear();
    GLB_Delete(&shell_stream);
    RMG_ShutdownPosed();
    GLB_Delete(&posed_positions_stream);
    GLB_Delete(&posed_normals_stream);
    RMG_ShutdownPbrPrograms();
    RMG_ShutdownPrograms();
}

// ---------------------------------------------------------------------------------------
// Draw preparation

// The flashlight part of a lit model draw: the model-to-world columns from the modelview in
// force and the frame's light set; true when the lights need the model's normals.
static bool RMG_SetFlashlights(glprogram_t* g, fl_uniforms_t* set, int model_slot)
{
    const bool lit = FL_LightCount() > 0;
    if (lit) {
        // The view's world matrix is rigid: its inverse is the transposed rotation with the
        // turned-back translation.
        const float* w = rv.world_matrix;
        // The modelview is world matrix times model matrix, so multiplying it by the inverse of
        // the world matrix from the left leaves the model-to-world matrix.
        const float* m = GLM_Top(GLM_MODELVIEW);
        // Matrices are stored by columns, so listing w[0], w[4], w[8] as the first column writes
        // the transposed rotation.
        float inverse[16] = {w[0], w[4], w[8], 0, w[1], w[5], w[9], 0, w[2], w[6], w[10], 0, 0, 0, 0, 1};
        // The translation is turned by the transposed rotation and negated. With no rotation and a
        // translation of (5, 0, 0), the result is (-5, 0, 0).
        for (int r = 0; r < 3; r++)
            inverse[12 + r] = -(inverse[r] * w[12] + inverse[4 + r] * w[13] + inverse[8 + r] * w[14]);
        float columns[16];
        for (int c = 0; c < 4; c++)
            for (int r = 0; r < 4; r++) {
                float sum = 0;
                for (int k = 0; k < 4; k++) sum += inverse[k * 4 + r] * m[c * 4 + k];
                columns[c * 4 + r] = sum;
            }
        Prog_SetVec4Array(g, model_slot, columns, 4);
    }
    // Called without lights too, because a program keeps its uniforms between draws and would
    // otherwise go on using the light set of an earlier one.
    FL_SetUniforms(set, g, lit);
    return lit;
}

namespace {

// The choice of streams of the last preparation.
struct {
    const rmgbuffers_t* buffers;
    // Frame numbers for the current, old and third frame. RMG_BindStreams turns them into byte
    // offsets.
    int front, back, third;
    bool three;
    int normals;   // 0 none, 1 the model's normal stream, 2 the shell stream, 3 the posed normals
    int shell_offset;
    bool skinned;              // skinned in the program: the frame stream's one pose
    glprogram_t* program;      // the prepared program and its joint palette uniform
    int bones_slot;
    bool posed;                // positions from the posed-positions stream
    int posed_offset, posed_normals_offset;
    bool tangents;             // the tangent stream, for a normal map
} chosen;



// Copies `components` floats of each render vertex's posed vertex (`stride` floats apart,
// through its position index) into `out_components` floats of the stream, the rest zero; the
// offset of the copy, or -1 when it does not fit.
int CopyPosed(glb_stream_t* stream, const aliasmodel_t* m, const float* posed, int stride, int components,
              int out_components)
{
    // The stream is created on first use, so models that are never posed on the CPU don't pay for
    // it.
    if (!stream->name && !GLB_CreateStream(stream, GL_ARRAY_BUFFER, kPosedStreamBytes)) return -1;
    const int nv = m->gpu->vertices;
    const int64_t size = static_cast<int64_t>(nv) * out_components * 4;
    if (size > kPosedStreamBytes) return -1;
    int offset = 0;
    unsigned char* out = GLB_Alloc(stream, static_cast<int>(size), 16, &offset);
    if (!out) return -1;
    for (int i = 0; i < nv; i++) {
        // Clamped to the posed vertices, so a bad position index repeats an end vertex instead of
        // reading outside the array.
        const int v = std::clamp(m->render_verts[i].xyz, 0, std::max(m->num_xyz - 1, 0));
        float* to = reinterpret_cast<float*>(out + static_cast<size_t>(i) * out_components * 4);
        // Going from 3 components to 4 leaves w at 0; with equal counts it is a plain copy.
        for (int k = 0; k < out_components; k++) to[k] = k < components ? posed[static_cast<size_t>(v) * stride + k] : 0.0f;
    }
    GLB_Commit(stream);
    return offset;
}

}  // namespace

// First step of a draw: selects the program, sends its uniforms and picks the streams. Returns 0
// if the model can't be drawn this way, and the caller must then not go on. After a 1,
// RMG_BindStreams attaches the streams, RMG_ApplyPaletteSet sends the joints of a skinned model,
// and RMG_DrawIndices draws.
int RMG_PrepareDraw(const alias_draw_state_t* s)
{
    const aliasmodel_t* m = s->model;
    if (!m->gpu) return 0;
    if (s->pbr) return RMG_PreparePbrDraw(s);
    rmgprogram_t* p = RMG_Program(RMG_ProgramKey(s));
    if (!p) return 0;
    glprogram_t* g = &p->program;
    const int* u = p->uniform;
    Prog_Use(static_cast<GLint>(g->program));
    Prog_SetVec3(g, u[U_FRONTV], s->front);
    Prog_SetVec3(g, u[U_BACKV], s->back);
    Prog_SetVec3(g, u[U_MOVE], s->move);
    // Needs both the setting and the GL state at this moment, so fog has to be switched on or off
    // before the draw is prepared.
    Prog_SetFloat(g, u[U_FOGON], gl_fog && gl_fog->value != 0 && gl.glIsEnabled(GL_FOG) ? 1.0f : 0.0f);
    if (s->three_frame) {
        Prog_SetVec3(g, u[U_THIRDV], s->third_scale);
        Prog_SetVec3(g, u[U_NW], s->weights);
    }
    // Collects whether some part of the chosen lighting reads normals; it decides the streams at
    // the end.
    bool normals = false;
    if (s->shadow) {
        Prog_SetFloat(g, u[U_ALPHA], s->alpha);
        Prog_SetVec3(g, u[U_SHADEVEC], s->shadow_vec);
        Prog_SetFloat(g, u[U_LHEIGHT], s->light_height);
        Prog_SetFloat(g, u[U_HEIGHT], s->shadow_height);
        // This kind of shadow is cast after turning the model into world space in the shader, so
        // it alone needs the axes and origin.
        if (s->shadow == 3) {
            Prog_SetVec3Array(g, u[U_ROT], &s->axis[0][0], 3);
            Prog_SetVec3(g, u[U_TRANS], s->origin);
        }
    } else {
        Prog_SetVec3(g, u[U_SHADE], s->shade);
        Prog_SetFloat(g, u[U_ALPHA], s->alpha);
        Prog_SetFloat(g, u[U_USETEX], s->shell || s->debug_lighting ? 0.0f : 1.0f);
        // The 256 shade values are sent only when the row changes for this program. The record is
        // kept per program because uniforms are too.
        if (s->shading == 0 && p->dots_sent != s->dots_row && u[U_DOTS] >= 0) {
            Prog_SetVec4Array(g, u[U_DOTS], R_ShadeDotRow(s->dots_row), 64);
            p->dots_sent = s->dots_row;
        } else if (s->shading == 2) {
            // The shader's arrays and loop are fixed at 12 lights, so ALIAS_LIGHTS must agree with
            // them. Unused entries need a zero colour, as the loop has no count.
            Prog_SetVec3Array(g, u[U_LVEC], &s->light_dir[0][0], ALIAS_LIGHTS);
            Prog_SetVec3Array(g, u[U_LCOL], &s->light_colour[0][0], ALIAS_LIGHTS);
            Prog_SetVec4(g, u[U_PFLOOR], s->floor);
            Prog_SetVec3(g, u[U_PDL], s->added);
            Prog_SetVec4(g, u[U_POPT], s->options);
        }
        // With MATX the back face uses this direction as well, except under directional or
        // constant lighting.
        if (s->shading == 3 || s->matx) Prog_SetVec3(g, u[U_LDIR], s->table_light);
        if (s->matx) {
            Prog_SetVec3Array(g, u[U_BXF], s->base_xf, 2);
            Prog_SetVec3Array(g, u[U_MXF], s->mr_xf, 2);
            Prog_SetVec3Array(g, u[U_EXF], s->emis_xf, 2);
            Prog_SetVec3(g, u[U_EMIS], s->emission);
            // Without an image the shader adds the plain emission colour and doesn't read unit 3.
            Prog_SetFloat(g, u[U_EMUSE], s->emission_image ? 1.0f : 0.0f);
            Prog_SetFloat(g, u[U_FFRONT], s->face_mode);
            Prog_SetVec3(g, u[U_SHADEB], s->back_shade);
            if (s->emission_image) RMG_BindOnUnit(3, s->emission_image);
        }
        if (s->spec_kind) {
            Prog_SetVec3(g, u[U_SDIR], s->spec_dir);
            Prog_SetVec3(g, u[U_SCOL], s->spec_colour);
            Prog_SetVec3(g, u[U_EYE], s->spec_eye);
            Prog_SetVec4(g, u[U_MAT], s->spec_mat);
            if (s->spec_mr) {
                Prog_SetFloat(g, u[U_RF], s->spec_roughness);
                RMG_BindOnUnit(2, s->spec_mr);
            }
            if (s->spec_kind == 2) RMG_BindOnUnit(1, s->spec_env);
        }
        // This list follows the shader: each feature that calls model_normal() or reads a normal
        // must appear here, or it would be lit from an attribute with no stream. The flashlight
        // result is joined with |=, which doesn't skip its right side, so the flashlight uniforms
        // are set even when normals are already wanted.
        normals = s->shading == 2 || s->shading == 3 || s->reflection || s->spec_kind ||
                  (!s->shell && ((s->props_on && s->dlights_on) || s->matx));
        // The view weapon and the flashlight casters take no flashlight light.
        if (!s->shell && !s->weapon)
            normals |= RMG_SetFlashlights(g, &p->flashlights, p->fl_model);
        else
            FL_SetUniforms(&p->flashlights, g, false);
        // Blends the two frames' normals: 0 takes the current frame, 1 the old one.
        if (normals) Prog_SetFloat(g, u[U_FRAC], s->lerp);
        if (s->props_on) {
            Prog_SetVec4Array(g, u[U_PROPS], &s->props[0][0], 2);
            Prog_SetFloat(g, u[U_PENV], s->env_gain);
            if (s->dlights_on) {
                Prog_SetVec4Array(g, u[U_DLPOS], &s->dl_pos[0][0], ALIAS_SHADER_DLIGHTS);
                Prog_SetVec4Array(g, u[U_DLCOL], &s->dl_col[0][0], ALIAS_SHADER_DLIGHTS);
            }
        }
        if (s->reflection) {
            Prog_SetVec3Array(g, u[U_ROT], &s->axis[0][0], 3);
            Prog_SetVec3(g, u[U_TRANS], s->origin);
            Prog_SetVec3(g, u[U_VIEWORG], s->vieworg);
            Prog_SetVec3(g, u[U_LOS], s->view_dir);
        }
    }
    // The program and its joint slot are handed on so that RMG_ApplyPaletteSet can send joints
    // later, once per palette set.
    return RMG_ChooseStreams(s, normals, g, u[U_BONES]);
}

// Sends the joint matrices for one run of a skinned mesh. It works on the draw last prepared, so
// it must follow RMG_PrepareDraw and does nothing for draws that aren't skinned. A mesh too rich
// in joints for one array is split into sets, and its vertices name joints by their place in the
// set.
void RMG_ApplyPaletteSet(const alias_draw_state_t* s, int set)
{
    if (!chosen.skinned || !chosen.program || !s->palette || chosen.bones_slot < 0) return;
    const skelmodel_t* k = s->model->skel;
    // Without sets, or with a number out of range, the model's own joints are used in order from
    // the first.
    const skelpaletteset_t* p = k->palette_sets && set >= 0 && set < k->num_palette_sets ? &k->palette_sets[set] : nullptr;
    // Limited to the array length compiled into the shader as PAL. That length must not exceed
    // SKEL_MAX_SET_JOINTS, which sizes the local array below.
    const int joints = std::min(p ? p->num_joints : k->num_joints, Skel_JointsPerDraw());
    float rows[SKEL_MAX_SET_JOINTS * 12];
    for (int j = 0; j < joints; j++) {
        const int joint = p ? p->joints[j] : j;
        // Each joint is 12 floats, three rows of four, matching the three u_bones entries that
        // add_joint reads.
        std::memcpy(&rows[12 * j], s->palette[std::min(joint, SKEL_MAX_JOINTS - 1)], sizeof(float) * 12);
    }
    auto cached = std::find_if(sent_palettes.begin(), sent_palettes.end(),
                               [](const sent_palette_t& e) { return e.program == chosen.program; });
    if (cached == sent_palettes.end()) cached = sent_palettes.insert(sent_palettes.end(), sent_palette_t{chosen.program, {}});
    const size_t n = static_cast<size_t>(joints) * 12;
    // Both length and content must match. Comparing a few hundred floats is cheaper than sending
    // them, which pays when one pose is drawn in several passes.
    if (cached->rows.size() == n && !std::memcmp(cached->rows.data(), rows, n * sizeof(float))) return;
    cached->rows.assign(rows, rows + n);
    // The GLSL layer keeps no copy of an array this long: send it as it is.
    Prog_SetVec4Array(chosen.program, chosen.bones_slot, rows, 3 * joints);
}

// Keeps only the sign of the fourth component, as full -1 or 1 after normalising; zero counts as
// positive. Inputs are clamped first, since Pack16 has no limit of its own.
void RMG_PackTangent(const float* t, int16_t out[4])
{
    for (int a = 0; a < 3; a++) out[a] = Pack16(std::clamp(t[a], -1.0f, 1.0f));
    out[3] = t[3] < 0 ? -32767 : 32767;
}

// Byte offset of a frame in the tangent stream, at 8 bytes a vertex: frame 2 of a 100-vertex model
// starts at 1600. A single-frame stream, or a frame outside the range, gives 0.
int64_t RMG_TangentOffset(const rmgbuffers_t* b, int frame)
{
    if (b->tangent_frames < 2 || frame < 0 || frame >= b->tangent_frames) return 0;
    return static_cast<int64_t>(frame) * b->vertices * 8;
}

// Must be called after RMG_ChooseStreams, which resets the whole choice, and before
// RMG_BindStreams. Asking for tangents on a model without them leaves them off.
void RMG_ChooseTangents(bool on) { chosen.tangents = on && chosen.buffers && chosen.buffers->tangent_stream.name; }

// Records which streams the next RMG_BindStreams will attach, in order of preference: skinning in
// the program, positions posed on the CPU, then the stored frames. Returns 0 when posed data
// doesn't fit its stream, because the stored frames would show the wrong pose.
int RMG_ChooseStreams(const alias_draw_state_t* s, bool normals, glprogram_t* g, int bones_slot)
{
    const aliasmodel_t* m = s->model;
    // Clears everything, so nothing from the last draw, such as tangents or offsets, carries over.
    chosen = {};
    chosen.buffers = m->gpu;
    chosen.front = s->frame;
    chosen.back = s->oldframe;
    chosen.third = s->third_frame;
    chosen.three = s->three_frame != 0;
    chosen.program = g;
    chosen.bones_slot = bones_slot;
    // Nothing more to choose: the bind pose and its normals share one stream, and the palette does
    // the rest.
    if (s->skeletal && s->gpu_skinning) {
        chosen.skinned = true;
        chosen.three = false;
        return 1;
    }
    if (s->posed_positions) {
        chosen.posed_offset = CopyPosed(&posed_positions_stream, m, s->posed_positions, 4, 4, 4);
        if (chosen.posed_offset < 0) return 0;
        chosen.posed = true;
        // The pose is final, so there is no third frame to blend.
        chosen.three = false;
        if ((normals || s->shell) && s->posed_normals) {
            chosen.posed_normals_offset = CopyPosed(&posed_normals_stream, m, s->posed_normals, 3, 3, 3);
            if (chosen.posed_normals_offset < 0) return 0;
            chosen.normals = 3;
        }
        return 1;
    }
    // A ragdoll body's skinned positions, lit by the model's own normals; unposed when they do
    // not fit the stream.
    if (s->ragdoll_skinned && s->skinned_positions) {
        chosen.posed_offset = CopyPosed(&posed_positions_stream, m, s->skinned_positions, 3, 3, 4);
        chosen.posed = chosen.posed_offset >= 0;
    }
    if (normals) {
        RMG_EnsureNormals(const_cast<aliasmodel_t*>(m));
        chosen.normals = 1;
    } else if (s->shell) {
        // Normals given with the draw are copied as three floats per render vertex. If the stream
        // has no room, the test below falls back to the model's own normals and the shell is still
        // drawn.
        if (s->shell_normals) {
            if (!shell_stream.name) {
                RMG_NoteLateBuild("buffer", "shell stream");
                GLB_CreateStream(&shell_stream, GL_ARRAY_BUFFER, 1 << 20);
            }
            const int size = m->gpu->vertices * 12;
            int offset = 0;
            unsigned char* out = GLB_Alloc(&shell_stream, size, 16, &offset);
            if (out) {
                std::memcpy(out, s->shell_normals, size);
                GLB_Commit(&shell_stream);
                chosen.normals = 2;
                chosen.shell_offset = offset;
            }
        }
        if (!chosen.normals) {
            RMG_EnsureNormals(const_cast<aliasmodel_t*>(m));
            chosen.normals = 1;
        }
    }
    return 1;
}

// Attaches the streams recorded by RMG_ChooseStreams to the attribute numbers of rmg_attributes.
// Each entry lists attribute, component count, type, whether integers are normalised, and byte
// offset. Does nothing until a draw has been prepared.
void RMG_BindStreams()
{
    const rmgbuffers_t* b = chosen.buffers;
    if (!b) return;
    const int nv = b->vertices;
    va_layout_t layout{};
    layout.count = 2;
    layout.stride = 12;
    layout.entries[0] = {4, 2, GL_FLOAT, 0, 0};
    layout.entries[1] = {9, 1, GL_FLOAT, 0, 8};
    GLV_SetStream(&layout, &b->static_stream, 0);
    if (chosen.tangents) {
        va_layout_t t{};
        t.count = 1;
        t.stride = 8;
        const int frames[3] = {chosen.front, chosen.back, chosen.third};
        // A skinned model has one tangent frame to read; the others need as many as the positions
        // they blend.
        for (int k = 0; k < (chosen.skinned ? 1 : chosen.three ? 3 : 2); k++) {
            t.entries[0] = {static_cast<unsigned char>(12 + k), 4, GL_SHORT, 1, 0};
            GLV_SetStream(&t, &b->tangent_stream, static_cast<int>(RMG_TangentOffset(b, frames[k])));
        }
    }
    if (chosen.skinned) {
        va_layout_t skin{};
        skin.count = 4;
        skin.stride = kSkinnedStride;
        skin.entries[0] = {0, 3, GL_FLOAT, 0, 0};
        skin.entries[1] = {2, 4, GL_SHORT, 1, 12};
        // Joints are passed as plain numbers because add_joint uses them as indices, while the
        // weights on the next entry are normalised, so a byte of 255 becomes 1.0.
        skin.entries[2] = {7, 4, GL_UNSIGNED_BYTE, 0, 20};
        skin.entries[3] = {8, 4, GL_UNSIGNED_BYTE, 1, 24};
        GLV_SetStream(&skin, &b->frame_stream, 0);
        return;
    }
    if (chosen.posed) {
        va_layout_t posed{};
        posed.count = 2;
        posed.stride = 16;
        // Current and old position read the same copy, so the shader computes position * (u_frontv
        // + u_backv) + u_move. The caller's two scales have to add up to the scale it wants.
        posed.entries[0] = {0, 4, GL_FLOAT, 0, 0};
        posed.entries[1] = {1, 4, GL_FLOAT, 0, 0};
        GLV_SetStream(&posed, &posed_positions_stream, chosen.posed_offset);
        // Normals posed along with the positions end the work here. A ragdoll body goes on, to
        // take its normals from the streams below.
        if (chosen.normals == 3) {
            posed.stride = 12;
            posed.entries[0] = {2, 3, GL_FLOAT, 0, 0};
            posed.entries[1] = {3, 3, GL_FLOAT, 0, 0};
            GLV_SetStream(&posed, &posed_normals_stream, chosen.posed_normals_offset);
            return;
        }
    }

    // Packed bytes aren't normalised: the shader gets 0 to 255 and the frame scales in u_frontv
    // and u_backv turn them into model units.
    const GLenum type = b->stride == 16 ? GL_FLOAT : GL_UNSIGNED_BYTE;
    va_layout_t one{};
    one.count = 1;
    one.stride = b->stride;
    const int frames[3] = {chosen.front, chosen.back, chosen.third};
    const int position_attrib[3] = {0, 1, 10}, normal_attrib[3] = {2, 3, 11};
    if (!chosen.posed) {
        // Each blended frame is the same buffer at another offset. With 200 packed vertices, frame
        // 3 starts at 3 * 200 * 4 = 2400 bytes.
        for (int k = 0; k < (chosen.three ? 3 : 2); k++) {
            one.entries[0] = {static_cast<unsigned char>(position_attrib[k]), 4, type, 0, 0};
            GLV_SetStream(&one, &b->frame_stream, frames[k] * nv * b->stride);
        }
    }
    // Uses the same frame numbers as the positions, so light and shape blend together.
    if (chosen.normals == 1) {
        va_layout_t n{};
        n.count = 1;
        n.stride = 8;
        for (int k = 0; k < (chosen.three ? 3 : 2); k++) {
            n.entries[0] = {static_cast<unsigned char>(normal_attrib[k]), 4, GL_SHORT, 1, 0};
            GLV_SetStream(&n, &b->normal_stream, frames[k] * nv * 8);
        }
    } else if (chosen.normals == 2) {
        va_layout_t n{};
        n.count = 1;
        n.stride = 12;
        n.entries[0] = {2, 3, GL_FLOAT, 0, 0};
        GLV_SetStream(&n, &shell_stream, chosen.shell_offset);
    }
}

// Draws a run of the model's indices with the program and streams already set. first_index counts
// indices, not bytes: 300 becomes offset 600 with 16-bit indices and 1200 with 32-bit ones. An
// empty run isn't drawn or counted.
void RMG_DrawIndices(const aliasmodel_t* m, int first_index, int count)
{
    const rmgbuffers_t* b = m->gpu;
    if (!b || count <= 0) return;
    GLV_Draw(count, b->index_type, &b->index_buffer, first_index * b->index_size);
    rmg_totals.draw_calls++;
}
