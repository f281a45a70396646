// The pbr family of the model programs: glTF metallic-roughness materials lit in linear light
// by the draw's ambient, its twelve lights and the in-shader dynamic lights, with the split-sum
// fit for the ambient specular, normal and occlusion maps; and the preparation of a pbr draw.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "renderer/gl/gl_proc.h"
#include "renderer/r_cvars.h"
#include "renderer/world/r_flashlight.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/r_skel.h"

namespace {

// Indexes both kPbrUniformNames and each program's location table, so the order here must match
// the name list exactly. P_COUNT has to stay last because it sizes both.
enum pbr_uniform_t : int {
    P_FRONTV, P_BACKV, P_MOVE, P_FRAC, P_THIRDV, P_NW, P_BONES, P_FOGON, P_TEX, P_MR, P_NRM, P_EMTEX, P_ENV, P_OCC,
    P_BASEF, P_MRF, P_EMIS, P_EMUSE, P_BXF, P_MXF, P_NXF, P_EXF, P_OXF, P_ALPHA, P_FFRONT, P_EYE, P_LMODE, P_PEAK,
    P_AMB, P_LDIR0, P_LD, P_LR, P_DLPOS, P_DLCOL, P_DLDIV, P_ENVP, P_ASIDE, P_ROT, P_COUNT
};
// The array size is fixed by P_COUNT, so a forgotten name at the end would compile and leave a
// null pointer, while one in the middle would shift every later uniform.
constexpr const char* kPbrUniformNames[P_COUNT] = {
    "u_frontv", "u_backv", "u_move",  "u_frac",  "u_thirdv", "u_nw",   "u_bones", "u_fogon", "u_tex",  "u_mr",
    "u_nrm",    "u_emtex", "u_env",   "u_occ",   "u_basef",  "u_mrf",  "u_emis",  "u_emuse", "u_bxf",  "u_mxf",
    "u_nxf",    "u_exf",   "u_oxf",   "u_alpha", "u_ffront", "u_eye",  "u_lmode", "u_peak",  "u_amb",  "u_ldir0",
    "u_ld",     "u_lr",    "u_dlpos", "u_dlcol", "u_dldiv",  "u_envp", "u_aside", "u_rot",
};
// Texture units of the family's samplers.
constexpr int kUnitEnv = 1, kUnitMr = 2, kUnitEmission = 3, kUnitNormal = 4, kUnitOcclusion = 5;

// The position comes from the bone palette, three weighted frames or two frames, chosen by the
// variant's defines. Normals are left unnormalised for the fragment stage. Under NMAP the tangent
// loses its part along the normal and takes the normal's length: n = (0, 0, 2) and t = (1, 0, 1)
// give g = (1, 0, 0), then t = (2, 0, 0). skin_rows and fog_vertex come from the text put in front
// of this one.
constexpr const char* kPbrVertexText = R"(
attribute vec4 a_position, a_position_old, a_position_3;
attribute vec4 a_normal, a_normal_old, a_normal_3;
attribute vec4 a_tangent, a_tangent_old, a_tangent_3;
attribute vec2 a_texcoord0;
uniform vec3 u_frontv, u_backv, u_thirdv, u_move, u_nw;
uniform float u_frac;
varying vec3 v_pos, v_normal;
varying vec4 v_tangent;
varying vec2 v_st;
invariant gl_Position;

void main()
{
#if defined(SKIN)
    vec4 r0, r1, r2;
    skin_rows(r0, r1, r2);
    vec4 bind = vec4(a_position.xyz, 1.0);
    vec3 p = vec3(dot(r0, bind), dot(r1, bind), dot(r2, bind)) + u_move;
    vec3 n = vec3(dot(r0.xyz, a_normal.xyz), dot(r1.xyz, a_normal.xyz), dot(r2.xyz, a_normal.xyz));
    vec3 t = vec3(dot(r0.xyz, a_tangent.xyz), dot(r1.xyz, a_tangent.xyz), dot(r2.xyz, a_tangent.xyz));
#elif defined(BLEND3)
    vec3 p = a_position.xyz * u_frontv + a_position_old.xyz * u_backv + a_position_3.xyz * u_thirdv + u_move;
    vec3 n = a_normal.xyz * u_nw.x + a_normal_old.xyz * u_nw.y + a_normal_3.xyz * u_nw.z;
    vec3 t = a_tangent.xyz * u_nw.x + a_tangent_old.xyz * u_nw.y + a_tangent_3.xyz * u_nw.z;
#else
    vec3 p = a_position.xyz * u_frontv + a_position_old.xyz * u_backv + u_move;
    vec3 n = mix(a_normal.xyz, a_normal_old.xyz, u_frac);
    vec3 t = mix(a_tangent.xyz, a_tangent_old.xyz, u_frac);
#endif
#ifdef NMAP
    // Perpendicular to this normal and as long: a morph without tangent deltas keeps its base.
    float nn = dot(n, n);
    if (nn > 0.0) {
        vec3 g = t - n * (dot(n, t) / nn);
        if (dot(g, g) > 0.0) t = g * sqrt(nn / dot(g, g));
    }
#endif
    v_pos = p;
    v_normal = n;
    v_tangent = vec4(t, a_tangent.w);
    v_st = a_texcoord0;
    gl_Position = gl_ModelViewProjectionMatrix * vec4(p, 1.0);
    fog_vertex(vec4(p, 1.0));
}
)";

// Every light goes through add_light, which sums irradiance in e besides diffuse and specular.
// Unless u_lmode.y is set, diffuse is then scaled by min(e, 1) / e: a total of 2 halves it, a
// total up to 1 leaves it alone. Roughness is read from green and metalness from blue; roughness
// is held at 0.045 or more, so a2 never reaches zero, and 0.5 gives a2 = 0.0625. The array sizes
// 12 and 8 are written out here and must agree with ALIAS_LIGHTS and ALIAS_SHADER_DLIGHTS, which
// set the upload counts.
constexpr const char* kPbrFragmentText = R"(
uniform sampler2D u_tex, u_mr, u_nrm, u_emtex, u_env, u_occ;
uniform vec4 u_basef;
uniform vec3 u_mrf, u_emis;
uniform float u_emuse, u_alpha, u_ffront, u_dldiv;
uniform vec3 u_bxf[2], u_mxf[2], u_nxf[2], u_exf[2], u_oxf[2];
uniform vec3 u_eye;
uniform vec4 u_lmode;
uniform vec3 u_peak, u_amb, u_ldir0;
uniform vec3 u_ld[12];
uniform vec3 u_lr[12];
uniform vec4 u_dlpos[8];
uniform vec4 u_dlcol[8];
uniform vec4 u_envp;
uniform vec3 u_aside;
uniform vec3 u_rot[3];
varying vec3 v_pos, v_normal;
varying vec4 v_tangent;
varying vec2 v_st;
const float PI = 3.14159265;
const float A[36] = float[36](
    0.70433653, 0.081904194, -0.024523457, -0.015756065, 0.010826082, -0.0011995771,
    -0.05186135, -0.4030163, 0.089752218, 0.021991247, -0.020059215, 0.0035798192,
    -0.097944593, 0.018409471, -0.051277571, 0.0073229699, 0.0067792791, -0.0028920784,
    0.0012566997, 0.013016337, 0.0087552422, -0.01624058, 0.0043954008, 0.00040559939,
    0.015137312, -0.0058331504, 0.011401406, 0.0057078761, -0.0074014624, 0.0023616546,
    -0.003921719, 0.0053626107, -0.0064954989, 0.0043760627, 0.0011790466, -0.0015576244);
const float B[36] = float[36](
    0.12575074, -0.17621231, 0.045253945, 0.015358548, -0.011906289, 0.0015419626,
    -0.15648048, 0.22415848, -0.062610787, -0.019866097, 0.018206459, -0.0031261959,
    0.050555061, -0.080136025, 0.033951881, 0.001134438, -0.0082727544, 0.0029126916,
    -0.002163963, 0.0090853376, -0.013426981, 0.007434834, 0.00021852683, -0.0014869005,
    -0.0060138469, 0.0065973651, 0.0032733774, -0.0065668298, 0.0029744373, -4.6324334e-05,
    0.0025994796, -0.0035799792, -8.2757881e-05, 0.0025262776, -0.0019534938, 0.00044540342);

vec2 xform(vec3 r0, vec3 r1) { return vec2(dot(r0, vec3(v_st, 1.0)), dot(r1, vec3(v_st, 1.0))); }
vec3 decode(vec3 x)
{
    return vec3(x.r < 0.04045 ? x.r / 12.92 : pow((x.r + 0.055) / 1.055, 2.4),
                x.g < 0.04045 ? x.g / 12.92 : pow((x.g + 0.055) / 1.055, 2.4),
                x.b < 0.04045 ? x.b / 12.92 : pow((x.b + 0.055) / 1.055, 2.4));
}
vec3 encode(vec3 x)
{
    x = clamp(x, 0.0, 1.0);
    return vec3(x.r < 0.0031308 ? 12.92 * x.r : 1.055 * pow(x.r, 1.0 / 2.4) - 0.055,
                x.g < 0.0031308 ? 12.92 * x.g : 1.055 * pow(x.g, 1.0 / 2.4) - 0.055,
                x.b < 0.0031308 ? 12.92 * x.b : 1.055 * pow(x.b, 1.0 / 2.4) - 0.055);
}
// The split-sum fit of the specular reflectance under a uniform environment: (scale, bias).
vec2 split_sum(float roughness, float nv)
{
    float x = (2.0 * clamp(roughness, 0.045, 1.0) - 1.045) / 0.955;
    float y = (2.0 * clamp(sqrt(max(nv, 0.0)), 0.14142136, 1.0) - 1.14142136) / 0.85857864;
    float tx[6];
    float ty[6];
    tx[0] = 1.0; tx[1] = x; ty[0] = 1.0; ty[1] = y;
    for (int k = 2; k < 6; k++) {
        tx[k] = 2.0 * x * tx[k - 1] - tx[k - 2];
        ty[k] = 2.0 * y * ty[k - 1] - ty[k - 2];
    }
    vec2 r = vec2(0.0);
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++) r += vec2(A[6 * i + j], B[6 * i + j]) * tx[i] * ty[j];
    return r;
}
// One light of radiance R from direction L.
void add_light(vec3 N, vec3 V, vec3 L, vec3 R, float nv, vec3 f0, vec3 cdiff, float a2, inout vec3 e, inout vec3 diffuse,
               inout vec3 specular)
{
    float nl = dot(N, L);
    if (nl <= 0.0) return;
    vec3 H = normalize(L + V);
    float s5 = pow(1.0 - abs(dot(V, H)), 5.0);
    vec3 F = f0 + (1.0 - f0) * s5;
    float fd = 0.04 + 0.96 * s5;
    float nh = clamp(dot(N, H), 0.0, 1.0);
    float dd = nh * nh * (a2 - 1.0) + 1.0;
    float D = a2 / (PI * dd * dd);
    float den = nl * sqrt(nv * nv * (1.0 - a2) + a2) + nv * sqrt(nl * nl * (1.0 - a2) + a2);
    float vis = den > 0.0 ? 0.5 / den : 0.0;
    e += R * nl;
    diffuse += cdiff * (1.0 - fd) * R * nl;
    specular += F * vis * D * PI * nl * R;
}

void main()
{
    bool front = u_ffront > 1.5 || (gl_FrontFacing == (u_ffront > 0.5));
    vec4 base = texture2D(u_tex, xform(u_bxf[0], u_bxf[1])) * u_basef;
    vec4 mr = texture2D(u_mr, xform(u_mxf[0], u_mxf[1]));
    float roughness = clamp(mr.g * u_mrf.y, 0.045, 1.0);
    float metallic = clamp(mr.b * u_mrf.x, 0.0, 1.0);
    vec3 geometric = normalize(v_normal);
    if (!front) geometric = -geometric;
#ifdef NMAP
    vec3 n = v_normal, t = v_tangent.xyz;
    vec3 b = v_tangent.w * cross(n, t);
    if (!front) { n = -n; t = -t; b = -b; }
    vec3 m = texture2D(u_nrm, xform(u_nxf[0], u_nxf[1])).xyz * 2.0 - 1.0;
    m.xy *= u_mrf.z;
    vec3 N = normalize(m.x * t + m.y * b + m.z * n);
#else
    vec3 N = geometric;
#endif
    vec3 V = normalize(u_eye - v_pos);
    float nv = clamp(dot(N, V), 0.0, 1.0);
    vec3 cdiff = base.rgb * (1.0 - metallic);
    vec3 f0 = mix(vec3(0.04), base.rgb, metallic);
    float a2 = roughness * roughness * roughness * roughness;
    vec3 ambient = u_amb;
    if (u_lmode.x > 0.5) ambient = decode(0.5 * u_peak * (1.0 + 0.3 * min(dot(N, u_ldir0), 0.0)));
    vec3 e = ambient, diffuse = vec3(0.0), specular = vec3(0.0);
    for (int j = 0; j < 12; j++) add_light(N, V, u_ld[j], u_lr[j], nv, f0, cdiff, a2, e, diffuse, specular);
    for (int j = 0; j < 8; j++) {
        vec3 d = u_dlpos[j].xyz - v_pos;
        float amount;
        if (u_dlcol[j].w > 1.5) {
            float fdist = dot(d, geometric);
            float frad = u_dlpos[j].w - abs(fdist);
            float fdd = length(d - geometric * fdist);
            amount = frad > 0.0 && fdd < frad ? ((frad - fdd) / frad) * ((frad - fdd) / frad) : 0.0;
        } else {
            amount = max((u_dlpos[j].w - length(d)) / u_dldiv, 0.0);
        }
        if (amount > 0.0 && length(d) > 0.0)
            add_light(N, V, normalize(d), decode(amount * u_dlcol[j].rgb), nv, f0, cdiff, a2, e, diffuse, specular);
    }
    float ao = 1.0;
#ifdef OCC
    ao = 1.0 + u_envp.w * (texture2D(u_occ, xform(u_oxf[0], u_oxf[1])).r - 1.0);
#endif
    vec2 fit = split_sum(roughness, nv);
    diffuse += cdiff * (1.0 - (0.04 * fit.x + fit.y)) * ambient * ao;
    vec3 shaping = vec3(1.0);
    if (u_envp.y > 0.0) {
        vec3 r = reflect(-V, N);
        r = vec3(dot(u_rot[0], r), dot(u_rot[1], r), dot(u_rot[2], r));
        shaping = texture2D(u_env, vec2(r.y * 0.5 + 0.5, 0.5 - r.z * 0.5), roughness * u_envp.z).rgb * u_envp.y;
    }
    specular += (f0 * fit.x + fit.y) * u_aside * shaping * ao * u_envp.x;
    if (u_lmode.y <= 0.5) diffuse *= min(e, vec3(1.0)) / max(e, vec3(1e-6));
    vec3 emission = u_emis;
    if (u_emuse > 0.5) emission *= texture2D(u_emtex, xform(u_exf[0], u_exf[1])).rgb;
    vec3 colour = encode(diffuse + specular + emission);
    gl_FragColor = vec4(fog_apply(colour), base.a * u_alpha);
}
)";

}  // namespace

// One compiled variant with its uniform locations. A slot with both flags clear has not been tried
// yet; at most one of them is ever set.
struct rmgpbr_t {
    glprogram_t program;
    // Locations belong to this one program, indexed by pbr_uniform_t; they cannot be shared
    // between variants.
    int uniform[P_COUNT];
    bool built, failed;
};

namespace {

// Indexed directly by the RMP_ bit key; a null entry is a variant nobody has asked for yet.
rmgpbr_t* pbr_programs[RMG_PBR_KEYS];
int pbr_built_count;

}  // namespace

// Returns the program for a variant key, building it on first use, or null when the key is out of
// range or the build failed. The caller does not own the result, which lives until
// RMG_ShutdownPbrPrograms.
rmgpbr_t* RMG_PbrProgram(int key)
{
    if (key < 0 || key >= RMG_PBR_KEYS) return nullptr;
    rmgpbr_t*& slot = pbr_programs[key];
    if (slot && slot->built) return slot;
    // A failed variant is remembered, so a broken program costs one build attempt and not one per
    // draw.
    if (slot && slot->failed) return nullptr;
    // Zeroed memory leaves both flags false, and the slot is stored before the build so that a
    // failure can be recorded in it.
    if (!slot) slot = static_cast<rmgpbr_t*>(R_Calloc(1, sizeof(rmgpbr_t), "RMG_PbrProgram"));
    // All four blocks together take 66 characters plus the digits of the palette size, so they
    // fit. snprintf returns the length it wanted to write, so if the text ever outgrew the buffer,
    // n would point past its end; enlarge the buffer when adding longer defines.
    char defines[128], name[16];
    int n = 0;
    // The palette size is compiled into the program, so the bone array in the skinning text
    // matches what one draw may carry.
    if (key & RMP_SKIN) n += std::snprintf(defines + n, sizeof defines - n, "#define SKIN\n#define PAL %d\n", Skel_JointsPerDraw());
    if (key & RMP_BLEND3) n += std::snprintf(defines + n, sizeof defines - n, "#define BLEND3\n");
    if (key & RMP_NMAP) n += std::snprintf(defines + n, sizeof defines - n, "#define NMAP\n");
    if (key & RMP_OCC) n += std::snprintf(defines + n, sizeof defines - n, "#define OCC\n");
    // Needed for key 0, where none of the lines above has written anything.
    defines[n] = '\0';
    std::snprintf(name, sizeof name, "rm_pbr_%x", key);
    // Building and setting the samplers can change the current program, so both ways out below
    // restore the caller's.
    const GLint previous = Prog_Current();
    // The helper functions go in front because GLSL needs them declared before main uses them.
    // Both texts are the same for every variant, so they are joined just once.
    static const std::string vertex = std::string(R_GLSL_FOG_VERTEX) + rmg_skin_glsl + kPbrVertexText;
    static const std::string fragment = std::string(R_GLSL_FOG_APPLY) + kPbrFragmentText;
    if (!RMG_BuildVariant(&slot->program, name, vertex.c_str(), fragment.c_str(), defines, false)) {
        slot->failed = true;
        Prog_Use(previous);
        return nullptr;
    }
    for (int u = 0; u < P_COUNT; u++) slot->uniform[u] = GLP_Uniform(&slot->program, kPbrUniformNames[u]);
    // Sampler units are part of a program's state, so setting them once here is enough. Only the
    // occlusion sampler is set again per draw, since it may share the unit of the
    // metallic-roughness image.
    const int units[][2] = {{P_TEX, 0}, {P_ENV, kUnitEnv}, {P_MR, kUnitMr}, {P_EMTEX, kUnitEmission}, {P_NRM, kUnitNormal},
                            {P_OCC, kUnitOcclusion}};
    for (const auto& s : units) Prog_SetInt(&slot->program, slot->uniform[s[0]], s[1]);
    Prog_Use(previous);
    // Set last, so a slot marked built always has its locations and samplers in place.
    slot->built = true;
    pbr_built_count++;
    return slot;
}

// Frees failed slots as well as built ones, which also clears the memory of the failure: the next
// request for that key builds again.
void RMG_ShutdownPbrPrograms()
{
    // Iterates by reference so that the null written below lands in the table and not in a copy.
    for (rmgpbr_t*& p : pbr_programs) {
        if (!p) continue;
        Prog_Delete(&p->program);
        std::free(p);
        p = nullptr;
    }
    pbr_built_count = 0;
}

// Derives the variant key from the draw state alone. RMG_PreparePbrDraw calls it twice, for the
// program and for the bindings, and relies on getting the same key both times.
int RMG_PbrVariant(const alias_draw_state_t* s)
{
    int key = 0;
    // GPU skinning wins over three-frame blending, in the same order as the #if and #elif in the
    // vertex text, so the two bits are never set together.
    if (s->skeletal && s->gpu_skinning)
        key |= RMP_SKIN;
    else if (s->three_frame)
        key |= RMP_BLEND3;
    // A normal map without a tangent stream is ignored, and the draw falls back to the geometric
    // normal.
    if (s->pbr_normal_map && s->model->gpu && s->model->gpu->tangent_stream.name) key |= RMP_NMAP;
    if (s->pbr_occlusion) key |= RMP_OCC;
    return key;
}

// Selects the variant, uploads the draw's state and binds its images and vertex streams. Returns 1
// when the draw can go ahead, or 0 when there is no program or no streams. In the second case the
// program is already current and stays so. The lighting fields must have been filled before this
// call.
int RMG_PreparePbrDraw(const alias_draw_state_t* s)
{
    rmgpbr_t* p = RMG_PbrProgram(RMG_PbrVariant(s));
    if (!p) return 0;
    glprogram_t* g = &p->program;
    const int* u = p->uniform;
    // Has to come before the uploads, as a GL uniform call writes to the program in use.
    Prog_Use(static_cast<GLint>(g->program));
    Prog_SetVec3(g, u[P_FRONTV], s->front);
    Prog_SetVec3(g, u[P_BACKV], s->back);
    Prog_SetVec3(g, u[P_MOVE], s->move);
    Prog_SetFloat(g, u[P_FRAC], s->lerp);
    // The negation mirrors the variant choice: a skinned draw never gets the BLEND3 program, so it
    // has no use for these two.
    if (s->three_frame && !(s->skeletal && s->gpu_skinning)) {
        Prog_SetVec3(g, u[P_THIRDV], s->third_scale);
        Prog_SetVec3(g, u[P_NW], s->weights);
    }
    // Fog needs both the cvar and the GL state, so a pass that has disabled GL_FOG is drawn
    // without it.
    Prog_SetFloat(g, u[P_FOGON], gl_fog && gl_fog->value != 0 && gl.glIsEnabled(GL_FOG) ? 1.0f : 0.0f);
    Prog_SetVec4(g, u[P_BASEF], s->pbr_base);
    Prog_SetVec3(g, u[P_MRF], s->pbr_mrf);
    Prog_SetVec3(g, u[P_EMIS], s->emission);
    // With no emission image the flag keeps the program from multiplying the emission factor by
    // whatever unit 3 holds.
    Prog_SetFloat(g, u[P_EMUSE], s->emission_image ? 1.0f : 0.0f);
    Prog_SetVec3Array(g, u[P_BXF], s->base_xf, 2);
    Prog_SetVec3Array(g, u[P_MXF], s->mr_xf, 2);
    Prog_SetVec3Array(g, u[P_NXF], s->normal_xf, 2);
    Prog_SetVec3Array(g, u[P_EXF], s->emis_xf, 2);
    Prog_SetFloat(g, u[P_ALPHA], s->alpha);
    // Above 1.5 every fragment counts as front. Otherwise 1 means GL's front faces are the front
    // and 0 means its back faces are; on the other side the normal is flipped.
    Prog_SetFloat(g, u[P_FFRONT], s->face_mode);
    Prog_SetVec3(g, u[P_EYE], s->spec_eye);
    // With x at 1 the program derives its ambient from the peak and key direction instead of
    // u_amb. A peak of 0.8 gives 0.4 on the lit side, falling to 0.4 * 0.7 = 0.28 facing straight
    // away, before decoding.
    Prog_SetVec4(g, u[P_LMODE], s->pbr_lmode);
    Prog_SetVec3(g, u[P_PEAK], s->pbr_peak);
    Prog_SetVec3(g, u[P_AMB], s->pbr_ambient);
    Prog_SetVec3(g, u[P_LDIR0], s->pbr_key_dir);
    Prog_SetVec3Array(g, u[P_LD], &s->pbr_light_dir[0][0], ALIAS_LIGHTS);
    Prog_SetVec3Array(g, u[P_LR], &s->pbr_radiance[0][0], ALIAS_LIGHTS);
    // Uniforms keep their values from the last draw and the program always loops over all eight
    // lights, so a draw without them has to upload zeros.
    static const float no_lights[ALIAS_SHADER_DLIGHTS][4] = {};
    Prog_SetVec4Array(g, u[P_DLPOS], s->dlights_on ? &s->dl_pos[0][0] : &no_lights[0][0], ALIAS_SHADER_DLIGHTS);
    Prog_SetVec4Array(g, u[P_DLCOL], s->dlights_on ? &s->dl_col[0][0] : &no_lights[0][0], ALIAS_SHADER_DLIGHTS);
    // The program divides by this value, so zero or less is replaced by 256. A light of intensity
    // 300 at distance 172 then has an amount of 128 / 256 = 0.5.
    Prog_SetFloat(g, u[P_DLDIV], s->props[1][2] > 0 ? s->props[1][2] : 256.0f);
    // x scales the whole ambient specular, y is the environment image's gain and turns it off at
    // 0, z times roughness is its mip bias, and w is the occlusion strength. With w at 0.5, an
    // occlusion sample of 0.4 gives 1 + 0.5 * (0.4 - 1) = 0.7.
    Prog_SetVec4(g, u[P_ENVP], s->pbr_envp);
    // The ambient specular uses this colour and not u_amb, which is zero in the key light mode.
    Prog_SetVec3(g, u[P_ASIDE], s->pbr_aside);
    // Turns the reflection vector from the model's frame into the world's before the environment
    // lookup, so the reflection does not rotate with the entity.
    Prog_SetVec3Array(g, u[P_ROT], &s->axis[0][0], 3);
    const int key = RMG_PbrVariant(s);
    RMG_BindOnUnit(kUnitMr, s->pbr_mr);
    RMG_BindOnUnit(kUnitEmission, s->emission_image);
    if (key & RMP_NMAP) RMG_BindOnUnit(kUnitNormal, s->pbr_normal_map);
    RMG_BindOnUnit(kUnitEnv, s->pbr_env);
    if (key & RMP_OCC) {
        Prog_SetVec3Array(g, u[P_OXF], s->occlusion_xf, 2);
        // Occlusion is read from red while roughness and metalness use green and blue, so one
        // image can serve both. Its sampler then points at the unit already bound, which saves a
        // binding.
        const bool shared = s->pbr_occlusion == s->pbr_mr;
        // Set on every occluded draw, since the program still holds the choice made for the
        // previous material.
        Prog_SetInt(g, u[P_OCC], shared ? kUnitMr : kUnitOcclusion);
        if (!shared) RMG_BindOnUnit(kUnitOcclusion, s->pbr_occlusion);
    }
    // A pbr draw always reads the model's normals (a skinned one from its pose).
    if (!RMG_ChooseStreams(s, true, g, u[P_BONES])) return 0;
    // Also called for variants without normal mapping, with false, so the tangent choice is made
    // anew for each draw.
    RMG_ChooseTangents((key & RMP_NMAP) != 0);
    return 1;
}
