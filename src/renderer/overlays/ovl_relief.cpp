// The overlay's relief: normal maps and detail tiles of relief materials, the lamps that reach
// each relief surface, and the passes after the opaque world: one multiplies what the world drew
// by the lamps' relief on the map (1 where no lamp reaches, so a surface without lamps is
// unchanged), with a detail layer near the eye; one adds the lamps' highlights.
#include <cgltf.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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
// One uploaded normal map, keyed by glTF image and scale together, because the scale is baked into
// the texels. A negative image is the flat map that OVL_RMap generates.
struct reliefmap_t {
    int image;
    float scale;
    image_t* uploaded;
    // Average of the decoded texels in -1..1, taken after scaling and halving. The shader
    // subtracts it, so a map's average direction leaves the surface's brightness alone and only
    // deviations from it show.
    float mean[3];
    int width, height;
};
// Materials hold plain indexes into this list. Entries are only appended until OVL_ReleaseRelief
// clears it, so an index stays good for as long as the overlay's maps are loaded.
std::vector<reliefmap_t> maps;

// One uploaded detail colour tile, keyed by image alone. Its mean is in 0..1 and the shader
// divides by it, so a texel equal to the mean multiplies by 1.
struct detailtile_t {
    int image;
    image_t* uploaded;
    float mean[3];
    int width, height;
};
std::vector<detailtile_t> tiles;

// The position in this list is the attribute's location: 10 to 13 here, the same four that
// OVL_DrawRelief enables and points. Position and the two texture coordinates come through the
// built-in gl_ attributes, so the first ten places are left unnamed.
constexpr const char* kReliefAttributes[14] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, "a_nrm",   "a_tan",   "a_l0",  "a_l1"};

// v_pos stays untransformed, in the space that holds the lamps' positions and the eye. The lamp
// slots in a_l0 and a_l1 are equal at each corner of a polygon, so interpolation keeps them
// constant and the fragment shader can round them back to lamp numbers.
constexpr const char* kReliefVertex = R"(
attribute vec3 a_nrm;
attribute vec4 a_tan;
attribute vec4 a_l0;
attribute vec4 a_l1;
varying vec2 v_st;
varying vec2 v_lm;
varying vec3 v_pos;
varying vec3 v_nrm;
varying vec4 v_tan;
varying vec4 v_l0;
varying vec4 v_l1;
varying float v_fogz;
void main()
{
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    v_fogz = abs(eye.z);
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    v_st = gl_MultiTexCoord0.st;
    v_lm = gl_MultiTexCoord1.st;
    v_pos = gl_Vertex.xyz;
    v_nrm = a_nrm;
    v_tan = a_tan;
    v_l0 = a_l0;
    v_l1 = a_l1;
}
)";

// One source, three programs: the relief factor, the same with the detail layer, and the
// highlights.
constexpr const char* kReliefFragment = R"(
uniform sampler2D u_nrm;
uniform vec4 u_lpos[32];
uniform vec4 u_lcol[32];
uniform vec4 u_ldir[32];
uniform float u_loff[32];
uniform vec4 u_mean;
uniform float u_dbg;
uniform float u_fogon;
#ifdef DETAIL
uniform sampler2D u_dcol;
uniform sampler2D u_dnrm;
uniform vec4 u_dmean;
uniform vec4 u_dnmean;
uniform vec4 u_dtile;
uniform vec3 u_eye;
#endif
#ifdef SPEC
uniform sampler2D u_tex;
uniform sampler2D u_lm;
uniform vec3 u_highlight;
uniform vec3 u_eye;
uniform float u_rgh;
)" OVL_GLSL_SRGB R"(
#endif
varying vec2 v_st;
varying vec2 v_lm;
varying vec3 v_pos;
varying vec3 v_nrm;
varying vec4 v_tan;
varying vec4 v_l0;
varying vec4 v_l1;
varying float v_fogz;
)" OVL_GLSL_FALLOFF R"(
void main()
{
    vec3 n = texture2D(u_nrm, v_st).xyz * 2.0 - 1.0;
    vec3 N0 = normalize(v_nrm);
    vec3 T = normalize(v_tan.xyz - N0 * dot(N0, v_tan.xyz));
    vec3 B = cross(N0, T);
    if (v_tan.w < 0.0) B = -B;
    float g = mix(1.0, clamp(exp(-gl_Fog.density * v_fogz), 0.0, 1.0), u_fogon);
#ifdef SPEC
    float A = length(n);
    vec3 N = normalize(T * n.x + B * n.y + N0 * n.z);
    float a2 = clamp(u_rgh + (1.0 - A) / max(A, 0.05), 1e-4, 1.0);
    vec3 V = normalize(u_eye - v_pos);
    float NV = max(dot(N, V), 1e-4);
    vec3 x = vec3(0.0);
#else
    vec3 dn = n - u_mean.xyz;
#ifdef DETAIL
    vec2 dst = v_st * u_dtile.xy;
    float fd = 1.0 - smoothstep(u_dtile.z, u_dtile.w, distance(v_pos, u_eye));
    dn += (texture2D(u_dnrm, dst).xyz * 2.0 - 1.0 - u_dnmean.xyz) * (u_dnmean.w * fd);
    vec3 dc = 1.0 + (texture2D(u_dcol, dst).rgb / u_dmean.rgb - 1.0) * (u_dmean.w * fd);
#endif
    vec3 D = T * dn.x + B * dn.y + N0 * dn.z;
    vec3 num = vec3(0.0), den = vec3(0.0);
#endif
    float used = 0.0;
    for (int k = 0; k < 8; k++) {
        float slot = k < 4 ? v_l0[k] : v_l1[k - 4];
        if (slot > 254.0) break;
        used += 1.0;
        int j = int(slot + 0.5);
        float kind = u_lcol[j].w;
        if (kind < 0.5) continue;
        vec3 L;
        float att = ovl_falloff(u_lpos[j], u_ldir[j], u_loff[j], kind, v_pos, L);
        float c0 = dot(N0, L);
        float w = smoothstep(0.0, 0.1, c0);
        if (w <= 0.0) continue;
        vec3 E = u_lcol[j].rgb * att * w;
#ifdef SPEC
        float NL = dot(N, L);
        if (NL <= 0.0) continue;
        vec3 H = normalize(L + V);
        float NH = clamp(dot(N, H), 0.0, 1.0);
        float F = 0.04 + 0.96 * pow(1.0 - clamp(dot(V, H), 0.0, 1.0), 5.0);
        float q = NH * NH * (a2 - 1.0) + 1.0;
        float Dg = a2 / (3.14159265 * q * q);
        float vv = NL * sqrt(NV * NV * (1.0 - a2) + a2) + NV * sqrt(NL * NL * (1.0 - a2) + a2);
        x += E * F * Dg * (0.5 / vv) * NL;
#else
        num += E * dot(D, L);
        den += E * max(c0, 0.25);
#endif
    }
#ifdef SPEC
    x *= u_highlight;
    vec3 b0 = min(texture2D(u_tex, v_st).rgb * texture2D(u_lm, v_lm).rgb, vec3(0.996));
    vec3 bl = decode(b0);
    vec3 xd = bl / (1.0 - bl) + x;
    vec3 w2 = encode(xd / (1.0 + xd));
    gl_FragColor = vec4(max(w2 - b0, vec3(0.0)) * g, 0.0);
#else
    vec3 f = clamp(1.0 + u_mean.w * num / max(den, vec3(1e-30)), 0.0, 2.0);
#ifdef DETAIL
    f = clamp(f * dc, 0.0, 2.0);
#endif
    if (u_dbg > 2.5) f = vec3(used / 8.0);
    else if (u_dbg > 1.5) f = vec3(0.5);
    f = 1.0 + g * (f - 1.0);
    float a = min(min(f.r, f.g), min(f.b, 1.0));
    gl_FragColor = vec4(clamp(f - a, 0.0, 1.0), a);
#endif
}
)";

// A program with its uniform locations. One struct serves the three variants; a uniform that a
// variant does not have is left at -1, which OpenGL ignores when it is set.
struct relief_program_t {
    glprogram_t program;
    GLint nrm, lpos, lcol, ldir, loff, mean, dbg, fogon, dcol, dnrm, dmean, dnmean, dtile, eye, tex, lm, highlight, rgh;
    // A failed build is remembered as well as a good one, so a broken shader is compiled once and
    // not again each frame. Release clears both flags.
    bool tried, built;
};
relief_program_t relief, detail, specular;

// Compiles on the first call and afterwards only returns the remembered result, so callers can use
// it as a test in each frame.
bool Build(relief_program_t* r, const char* name, const char* defines)
{
    if (r->tried) return r->built;
    r->tried = true;
    r->built = GLP_Build(&r->program, name, kReliefVertex, kReliefFragment, defines, kReliefAttributes, 14) != 0;
    if (!r->built) return false;
    const GLuint p = r->program.program;
    // Pairs each location field with its name in the shader. A new uniform needs an entry here,
    // else its field keeps the value 0, which may be another uniform's location.
    const struct {
        GLint* at;
        const char* name;
    } uniforms[] = {{&r->nrm, "u_nrm"},     {&r->lpos, "u_lpos"},   {&r->lcol, "u_lcol"},     {&r->ldir, "u_ldir"},
                    {&r->loff, "u_loff"},   {&r->mean, "u_mean"},   {&r->dbg, "u_dbg"},       {&r->fogon, "u_fogon"},
                    {&r->dcol, "u_dcol"},   {&r->dnrm, "u_dnrm"},   {&r->dmean, "u_dmean"},   {&r->dnmean, "u_dnmean"},
                    {&r->dtile, "u_dtile"}, {&r->eye, "u_eye"},     {&r->tex, "u_tex"},       {&r->lm, "u_lm"},
                    {&r->highlight, "u_highlight"},   {&r->rgh, "u_rgh"}};
    for (const auto& u : uniforms) *u.at = gl2.glGetUniformLocation(p, u.name);
    return true;
}

// Resets the whole struct after deleting, so the next Build tries again, even after an earlier
// failure.
void Release(relief_program_t* r)
{
    if (r->built) Prog_Delete(&r->program);
    *r = relief_program_t{};
}

// The first 32 lamps into a program's arrays (those it has).
void SetLightUniforms(const relief_program_t& r)
{
    // Sized like the shader's arrays and zeroed: a slot without a lamp has kind 0, which the
    // shader's loop skips.
    float lpos[32 * 4] = {}, lcol[32 * 4] = {}, ldir[32 * 4] = {}, loff[32] = {};
    // A lamp's index in ovl.lights is its slot here, and OVL_AssignReliefLights writes the same
    // index into the vertices. Both must keep the same order and the same limit of 32.
    const int lights = std::min(static_cast<int>(ovl.lights.size()), 32);
    for (int l = 0; l < lights; l++) OVL_PackLight(ovl.lights[static_cast<size_t>(l)], l, lpos, lcol, ldir, loff);
    if (r.lpos >= 0) gl2.glUniform4fv(r.lpos, 32, lpos);
    if (r.lcol >= 0) gl2.glUniform4fv(r.lcol, 32, lcol);
    if (r.ldir >= 0) gl2.glUniform4fv(r.ldir, 32, ldir);
    if (r.loff >= 0) gl2.glUniform1fv(r.loff, 32, loff);
}

// A glTF image's pixels: embedded bytes or a file beside the overlay; `embedded` tells which.
// False with no reason when the image is neither.
bool Decode(int index, pic_rgba_t* pic, const char** reason, bool* embedded, std::string* uri)
{
    // The parsed glTF must still be loaded, with its buffers, when relief textures are created,
    // since embedded pixels are read straight from it.
    const cgltf_data* data = static_cast<const cgltf_data*>(ovl.gltf);
    *reason = nullptr;
    if (!data || index < 0 || index >= static_cast<int>(data->images_count)) return false;
    const cgltf_image& image = data->images[index];
    // Embedded data wins over a uri when an image has both. Resolvable makes the same tests in the
    // same order, so a change here belongs there too.
    if (image.buffer_view && image.buffer_view->buffer && image.buffer_view->buffer->data) {
        const cgltf_buffer_view* v = image.buffer_view;
        *embedded = true;
        if (v->size < 8) {
            *reason = "file too short";
            return false;
        }
        return GL_DecodeImageMemory(static_cast<const uint8_t*>(v->buffer->data) + v->offset, v->size, pic, reason);
    }
    // OVL_IsGamePath has to accept the path, and data: URIs are refused, so only an ordinary
    // relative name gets joined to maps/.
    if (image.uri && OVL_IsGamePath(image.uri) && !std::strstr(image.uri, "data:")) {
        *embedded = false;
        *uri = image.uri;
        return GL_DecodeImageFile((std::string("maps/") + image.uri).c_str(), pic, reason);
    }
    uri->clear();
    *embedded = false;
    return false;
}

// Tells whether Decode would find a source, without decoding it. Callers ask this first so that an
// image with no usable source and an image that does not decode give different messages.
bool Resolvable(int index)
{
    const cgltf_data* data = static_cast<const cgltf_data*>(ovl.gltf);
    if (!data || index < 0 || index >= static_cast<int>(data->images_count)) return false;
    const cgltf_image& image = data->images[index];
    if (image.buffer_view && image.buffer_view->buffer && image.buffer_view->buffer->data) return true;
    return image.uri && OVL_IsGamePath(image.uri) && !std::strstr(image.uri, "data:");
}

// Largest side a relief or detail texture may have. The cvar is held to 16..4096, so a setting of
// 0 gives 16 and 10000 gives 4096.
int SizeLimit()
{
    const cvar_t* limit = ri.Cvar_FindOrCreate("r_overlay_reliefmax", "2048", 0);
    return std::clamp(limit ? static_cast<int>(limit->value) : 2048, 16, 4096);
}

// Halves both sides with a 2 x 2 box whose rounding term follows the texel's place.
void Halve(pic_rgba_t& pic)
{
    // An odd side drops its last row or column: 5 texels become 2, made from the first 4. A side
    // of 1 stays 1, so a long thin image can still be halved along its other side.
    const int w = std::max(pic.width / 2, 1), h = std::max(pic.height / 2, 1);
    // Filled with 255 because the loop writes only red, green and blue; alpha keeps this value.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                // Adds 0, 1, 2 or 3 before the division by 4, by position, where a fixed term
                // would round a whole area the same way. Samples 10, 10, 10 and 11 sum to 41:
                // texel (0, 0) gets 41 / 4 = 10 and texel (1, 1) gets 44 / 4 = 11, so flat areas
                // keep their average.
                int sum = (x & 1) + 2 * (y & 1);
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++) {
                        // The clamp matters only for a side of 1, where both samples of the pair
                        // read the same texel.
                        const int sx = std::min(2 * x + dx, pic.width - 1), sy = std::min(2 * y + dy, pic.height - 1);
                        sum += pic.rgba[(static_cast<size_t>(sy) * pic.width + sx) * 4 + c];
                    }
                // The largest sum is 4 * 255 + 3 = 1023, which divides to 255, so the byte cannot
                // overflow.
                out[(static_cast<size_t>(y) * w + x) * 4 + c] = static_cast<uint8_t>(sum / 4);
            }
    // The size changes only after the loops, which still index the old pixels by the old width.
    pic.width = w;
    pic.height = h;
    pic.rgba.swap(out);
}

// What one queued relief surface is drawn with, in the order the draws are sorted.
struct reliefdraw_t {
    // The flag comes first in the order, so plain records precede detail records and the first
    // pass changes program at most once. After it come the map and the material, to keep equal
    // textures together.
    int detail, relief_map, material;
    // Texture names for the highlight pass: the surface's base texture and its lightmap page. Both
    // are 0 for materials without highlights.
    unsigned base, page;
    // Index into ovl.surfs; the world's surface is this plus ovl.first_surface.
    int surface;
    int first_index, index_count;   // in the index stream (-1: drawn from the processor's copy; a
                                    // count of -1: it did not fit)
};
// A strict order for std::sort. The surface index comes last, so records that agree in all else
// still have a fixed order from frame to frame.
bool operator<(const reliefdraw_t& a, const reliefdraw_t& b)
{
    if (a.detail != b.detail) return a.detail < b.detail;
    if (a.relief_map != b.relief_map) return a.relief_map < b.relief_map;
    if (a.material != b.material) return a.material < b.material;
    if (a.base != b.base) return a.base < b.base;
    if (a.page != b.page) return a.page < b.page;
    return a.surface < b.surface;
}

// The relief vertices in a static buffer and the frame's triangles in a streamed index buffer.
glb_stream_t relief_vertices, relief_indices;
// Room for 1048576 four-byte indices, or 349525 triangles, in one allocation.
constexpr int kIndexBytes = 4194304;

void BindThird(unsigned texnum)
{
    // The binding cache keeps two units: the third is bound past it.
    glproc.glActiveTexture(GL_TEXTURE2);
    gl.glBindTexture(GL_TEXTURE_2D, texnum);
    // Puts the active unit back to the one the cache believes is current; otherwise the next
    // cached bind could land on unit 2.
    glproc.glActiveTexture(r_images.current_unit ? GL_TEXTURE1 : GL_TEXTURE0);
}

// One record's triangles: from the index stream when it holds them, else as a fan of the
// processor's copy of its vertices; a record that did not fit the stream is left out.
void DrawFan(const reliefdraw_t& d)
{
    // Relies on the vertex pointers and buffers that OVL_DrawRelief has set; with an index buffer
    // bound, the pointer argument is a byte offset, hence the factor of 4.
    if (d.first_index >= 0) {
        gl.glDrawElements(GL_TRIANGLES, d.index_count, GL_UNSIGNED_INT,
                          reinterpret_cast<const void*>(static_cast<intptr_t>(d.first_index) * 4));
        return;
    }
    // Without streams, first_index is -1 and index_count still 0, which leads on to the fan below.
    // A count of -1 means that the vertex buffer is bound but this record's triangles found no
    // room.
    if (d.index_count < 0) return;
    const ovlsurf_t& r = ovl.surfs[static_cast<size_t>(d.surface)];
    const rsurface_t& s = r_worldmodel->surfaces[ovl.first_surface + d.surface];
    // A polygon's relief vertices lie together from first_relief, in the polygon's own corner
    // order, so they can be drawn directly as a fan.
    gl.glDrawArrays(GL_TRIANGLE_FAN, r.first_relief, s.polys->vertex_count);
}
}  // namespace

// Returns the index in maps of the normal map for an image at a scale, making it on first use. The
// material and kind serve only the failure messages; a failure adds nothing to the list and
// returns OVL_Fail's result less one.
int OVL_RMap(int image, const char* material, float scale, const char* kind)
{
    // Scales are compared exactly: one image used at 1 and at 0.5 gives two textures, while
    // materials that agree in both share one.
    for (size_t i = 0; i < maps.size(); i++)
        if (maps[i].image == image && maps[i].scale == scale) return static_cast<int>(i);
    pic_rgba_t pic;
    std::string name;
    // The flat map lets a material have a detail layer without a relief map of its own. Its texels
    // decode to about (0.004, 0.004, 1), and as the mean is the same, the shader's difference
    // comes out as zero.
    if (image < 0) {
        pic.width = pic.height = 4;
        for (int i = 0; i < 16; i++) pic.rgba.insert(pic.rgba.end(), {128, 128, 255, 255});
        name = std::string(ovl.file_name) + "#flat";
    } else {
        const char* reason = nullptr;
        bool embedded = false;
        std::string uri;
        if (!Resolvable(image))
            return OVL_Fail("material '%s': the %s's image is neither embedded nor a file beside the overlay", material,
                            kind) -
                   1;
        const bool decoded = Decode(image, &pic, &reason, &embedded, &uri);
        // The list's length goes into the name, so the same image loaded at two scales gets two
        // different names.
        name = embedded ? std::string(ovl.file_name) + "#r" + std::to_string(image) + "." + std::to_string(maps.size())
                        : "maps/" + uri + "#r" + std::to_string(maps.size());
        if (!decoded) return OVL_Fail("material '%s': its %s does not decode (%s)", material, kind, reason ? reason : "PNG or JPEG") - 1;
        char message[256] = "";
        // Each check gives true with its text when the texels are not a usable normal map.
        if (Img_CheckNormalMap(pic.rgba.data(), pic.width, pic.height, message, sizeof message) ||
            Img_CheckNormalGreen(pic.rgba.data(), pic.width, pic.height, message))
            return OVL_Fail("material '%s': %s: %s", material, kind, message) - 1;
        // Scales x and y, keeps z, and makes the length 1 again. At scale 2 a normal of (0.6, 0,
        // 0.8) becomes (1.2, 0, 0.8) with length 1.44, stored as about (0.83, 0, 0.55). This comes
        // before the halving, since normalising afterwards would remove the shortening that
        // averaging leaves for the highlight shader.
        if (scale != 1) {
            for (size_t t = 0; t < pic.rgba.size(); t += 4) {
                float v[3] = {(pic.rgba[t] / 255.0f * 2 - 1) * scale, (pic.rgba[t + 1] / 255.0f * 2 - 1) * scale,
                              pic.rgba[t + 2] / 255.0f * 2 - 1};
                const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                // A scale near 0 on a normal lying in the surface leaves no direction to
                // normalise, so it becomes the straight-up normal instead of dividing by zero.
                if (len < 1e-6f) {
                    v[0] = v[1] = 0;
                    v[2] = 1;
                } else {
                    for (float& c : v) c /= len;
                }
                for (int c = 0; c < 3; c++)
                    pic.rgba[t + c] = static_cast<uint8_t>(std::clamp(static_cast<int>((v[c] * 0.5f + 0.5f) * 255 + 0.5f), 0, 255));
            }
        }
        // Halves until both sides fit: with a limit of 2048, 5000 x 1000 becomes 2500 x 500 and
        // then 1250 x 250. Averaged normals are not made unit length again; where they disagree
        // they come out shorter, and the highlight shader reads that as extra roughness, a length
        // of 0.9 adding about 0.11.
        const int limit = SizeLimit();
        while (pic.width > limit || pic.height > limit) Halve(pic);
    }
    reliefmap_t map{};
    map.image = image;
    map.scale = scale;
    map.width = pic.width;
    map.height = pic.height;
    // Summed in double, since a large map has millions of texels and a float total would lose the
    // small terms.
    double sum[3] = {0, 0, 0};
    const size_t texels = static_cast<size_t>(pic.width) * pic.height;
    for (size_t t = 0; t < texels; t++) {
        pic.rgba[t * 4 + 3] = 255;
        // The same decoding as the shader's texel * 2 - 1, so that the mean can be subtracted
        // there directly.
        for (int c = 0; c < 3; c++) sum[c] += pic.rgba[t * 4 + c] / 255.0 * 2 - 1;
    }
    for (int c = 0; c < 3; c++) map.mean[c] = static_cast<float>(sum[c] / static_cast<double>(texels));
    map.uploaded = GL_LoadPbr(pic.width, pic.height, 6, nullptr, name.c_str(), pic.rgba.data());
    // Only uploaded maps enter the list. The draw code follows the uploaded pointer without
    // testing it, so this return has to stay ahead of the push_back.
    if (!map.uploaded) return OVL_Fail("material '%s': the %s could not be uploaded (%s)", material, kind, name.c_str()) - 1;
    maps.push_back(map);
    return static_cast<int>(maps.size()) - 1;
}

// Returns the index in tiles of a detail colour texture, making it on first use in the same way as
// OVL_RMap. There is no scale, so the image alone identifies it.
int OVL_DetailColour(int image, const char* material)
{
    for (size_t i = 0; i < tiles.size(); i++)
        if (tiles[i].image == image) return static_cast<int>(i);
    if (!Resolvable(image))
        return OVL_Fail("material '%s': the detail texture's image is neither embedded nor a file beside the overlay",
                        material) -
               1;
    pic_rgba_t pic;
    const char* reason = nullptr;
    bool embedded = false;
    std::string uri;
    const bool decoded = Decode(image, &pic, &reason, &embedded, &uri);
    if (!decoded)
        return OVL_Fail("material '%s': its detail texture does not decode (%s)", material, reason ? reason : "PNG or JPEG") - 1;
    // The #d suffix keeps this name apart from the #r name of the same image used as a normal map.
    const std::string name = embedded ? std::string(ovl.file_name) + "#d" + std::to_string(image) : "maps/" + uri + "#d";
    const int limit = SizeLimit();
    while (pic.width > limit || pic.height > limit) Halve(pic);
    detailtile_t tile{};
    tile.image = image;
    tile.width = pic.width;
    tile.height = pic.height;
    double sum[3] = {0, 0, 0};
    const size_t texels = static_cast<size_t>(pic.width) * pic.height;
    for (size_t t = 0; t < texels; t++) {
        pic.rgba[t * 4 + 3] = 255;
        // The mean is taken on the stored values in 0..1, without a colour-space conversion, as
        // the shader divides the sampled values by it.
        for (int c = 0; c < 3; c++) sum[c] += pic.rgba[t * 4 + c] / 255.0;
    }
    static const char* const kChannels[3] = {"red", "green", "blue"};
    for (int c = 0; c < 3; c++) {
        tile.mean[c] = static_cast<float>(sum[c] / static_cast<double>(texels));
        // The shader multiplies by texel / mean: with a mean of 0.5, a texel of 0.75 brightens by
        // 1.5 and one of 0.25 darkens to 0.5. A mean far from the middle would leave little room
        // on one side. The negated test also rejects a mean that is not a number.
        if (!(tile.mean[c] >= 0.35f && tile.mean[c] <= 0.65f))
            return OVL_Fail("material '%s': detail texture: the mean of its %s channel is %.2f; a detail texture "
                            "modulates the surface and must be centred on mid-grey (every channel's mean 0.35..0.65, "
                            "0.5 ideal): a base colour or a normal map?",
                            material, kChannels[c], static_cast<double>(tile.mean[c])) -
                   1;
    }
    tile.uploaded = GL_LoadPbr(pic.width, pic.height, 7, nullptr, name.c_str(), pic.rgba.data());
    if (!tile.uploaded)
        return OVL_Fail("material '%s': the detail texture could not be uploaded (%s)", material, name.c_str()) - 1;
    tiles.push_back(tile);
    return static_cast<int>(tiles.size()) - 1;
}

// Fills in counts and estimated texture memory for the loaded overlay. With build set it also
// compiles the programs that the surfaces need, so it then needs a current GL context.
void OVL_ReliefFigures(ovlrelieffigures_t* out, bool build)
{
    *out = ovlrelieffigures_t{};
    out->maps = static_cast<int>(maps.size());
    // Four bytes per texel, and a third more for the smaller mip levels: 1024 x 1024 comes to
    // about 5.6 million bytes.
    for (const reliefmap_t& m : maps) out->map_bytes += static_cast<double>(m.width) * m.height * 4 * 4 / 3;
    out->tiles = static_cast<int>(tiles.size());
    for (const detailtile_t& t : tiles) out->tile_bytes += static_cast<double>(t.width) * t.height * 4 * 4 / 3;
    // Detail normals are entries of maps that materials may share, so each is counted once. Their
    // bytes are in map_bytes already and are added to tile_bytes too, so the two totals overlap.
    std::vector<int> normals;
    for (const ovlmaterial_t& m : ovl.materials) {
        if (m.detail_normal_map < 0 || std::find(normals.begin(), normals.end(), m.detail_normal_map) != normals.end()) continue;
        normals.push_back(m.detail_normal_map);
        const reliefmap_t& map = maps[static_cast<size_t>(m.detail_normal_map)];
        out->tile_bytes += static_cast<double>(map.width) * map.height * 4 * 4 / 3;
    }
    out->detail_normals = static_cast<int>(normals.size());
    // Without build these stay true, meaning only that no failure is known.
    out->relief_built = out->detail_built = out->specular_built = true;
    if (!build) return;
    out->relief_built = Build(&relief, "overlay relief", "");
    bool any_detail = false, any_specular = false;
    for (const ovlsurf_t& r : ovl.surfs) {
        // Only surfaces that have relief vertices count, so a material used nowhere as relief does
        // not cause a program to be compiled.
        if (r.first_relief < 0) continue;
        const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(r.material)];
        any_detail = any_detail || m.detail;
        any_specular = any_specular || m.relief_specular;
    }
    // A program that no surface needs is not compiled and is reported as built, which keeps the
    // message below for real failures.
    out->detail_built = !any_detail || Build(&detail, "overlay relief detail", "#define DETAIL\n");
    out->specular_built = !any_specular || Build(&specular, "overlay relief specular", "#define SPEC\n");
    if (!out->detail_built)
        R_PrintArea(LOG_AREA_MAP, PRINT_ALL,
                    "map overlay: the relief detail program did not build: detail materials draw without detail\n");
    if (!out->specular_built)
        R_PrintArea(LOG_AREA_MAP, PRINT_ALL,
                    "map overlay: the relief specular program did not build: relief draws without highlights\n");
}

// Ranks the lamps for each relief surface and writes the best eight into its vertices. It must run
// before OVL_CreateReliefStreams, which copies the vertices into a static buffer once; later
// changes to the slots would not reach the buffer.
void OVL_AssignReliefLights()
{
    const rmodel_t* world = ovl.model;
    const int count = std::min(static_cast<int>(ovl.lights.size()), 32);
    for (int i = 0; i < ovl.surface_count; i++) {
        const ovlsurf_t& r = ovl.surfs[static_cast<size_t>(i)];
        if (r.first_relief < 0) continue;
        const rsurface_t& s = world->surfaces[ovl.first_surface + i];
        const rpoly_t* poly = s.polys;
        if (!poly || poly->vertex_count < 3) continue;
        float n[3], c[3] = {0, 0, 0};
        // A plane can serve surfaces on both of its sides, so the flag turns the normal towards
        // the side this surface faces.
        for (int k = 0; k < 3; k++) n[k] = (s.flags & SURFACE_PLANE_BACK) ? -s.plane->normal[k] : s.plane->normal[k];
        for (int v = 0; v < poly->vertex_count; v++)
            for (int k = 0; k < 3; k++) c[k] += poly->verts[v][k] / static_cast<float>(poly->vertex_count);
        std::vector<std::pair<float, int>> weights;
        for (int l = 0; l < count; l++) {
            const ovllight_t& light = ovl.lights[static_cast<size_t>(l)];
            // Brightness by the Rec. 709 weights, so a green lamp ranks above a blue one of equal
            // value. The test below drops black lamps and also a value that is not a number.
            const float lum = 0.2126f * light.colour[0] + 0.7152f * light.colour[1] + 0.0722f * light.colour[2];
            if (!(lum > 0)) continue;
            float weight = 0;
            // Kind 3 has a direction and no position, so neither distance nor range counts. The
            // direction is that of the light's travel: a floor with normal (0, 0, 1) under light
            // going (0, 0, -1) gives o = 1.
            if (light.kind == 3) {
                const float o = -(n[0] * light.direction[0] + n[1] * light.direction[1] + n[2] * light.direction[2]);
                if (o <= 0) continue;
                weight = std::max(o, 0.2f) * lum;
            } else {
                // A lamp behind the surface's plane cannot light it, and the shader would give it
                // no weight, so it must not take up one of the eight slots. One corner with the
                // lamp in front is enough.
                bool front = false;
                for (int v = 0; v < poly->vertex_count && !front; v++) {
                    float d = 0;
                    for (int k = 0; k < 3; k++) d += (light.position[k] - poly->verts[v][k]) * n[k];
                    front = d > 0;
                }
                if (!front) continue;
                float to[3], dd = 0;
                for (int k = 0; k < 3; k++) {
                    to[k] = light.position[k] - c[k];
                    dd += to[k] * to[k];
                }
                const float d = std::sqrt(dd);
                // The distance is measured to the centre, so 64 units of slack keep a lamp that
                // reaches an edge of the polygon but not its middle. A range of 0 or less sets no
                // limit.
                if (light.range > 0 && d > light.range + 64) continue;
                // A lamp exactly at the centre has no direction to measure, so it counts as facing
                // fully.
                float facing = 1;
                if (d > 0) {
                    facing = 0;
                    for (int k = 0; k < 3; k++) facing += n[k] * to[k] / d;
                }
                // Inverse-square falloff, with the squared distance held to at least 1 so a very
                // near lamp stays finite. Facing is held to at least 0.2 because the centre may
                // see a lamp at a flat angle while a corner sees it better.
                weight = lum / std::max(dd, 1.0f) * std::max(facing, 0.2f);
                if (light.range > 0) {
                    const float q = dd / (light.range * light.range);
                    // Fades with the fourth power of distance over range: at half the range q is
                    // 0.25 and the factor 0.9375. Past the range the lamp, kept by the slack
                    // above, stays in the list with a hundredth of its weight.
                    weight *= q < 1 ? 1 - q * q : 0.01f;
                }
                if (light.kind == 2) {
                    // The cosine between the direction to the lamp and the lamp's own direction,
                    // so it is negative inside the cone. With spot_scale 4 and spot_offset -2, a
                    // value of -0.625 gives sv = 0.5 and a factor of 0.25.
                    float along = 0;
                    for (int k = 0; k < 3; k++) along += (d > 0 ? to[k] / d : 0) * light.direction[k];
                    const float sv = std::clamp(light.spot_offset - along * light.spot_scale, 0.0f, 1.0f);
                    weight *= std::max(sv * sv, 0.01f);
                }
            }
            weights.push_back({weight, l});
        }
        // The sort is stable, so lamps of equal weight keep their order in ovl.lights and the
        // choice does not vary between loads.
        std::stable_sort(weights.begin(), weights.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // 255 marks an empty slot. The shader stops at the first one, so the filled slots have to
        // come first; lamp numbers end at 31 and cannot be mistaken for the mark.
        uint8_t slots[8];
        std::memset(slots, 255, sizeof slots);
        for (size_t k = 0; k < weights.size() && k < 8; k++) slots[k] = static_cast<uint8_t>(weights[k].second);
        // Each corner gets the same eight bytes, as the shader reads them from interpolated
        // values.
        for (int v = 0; v < poly->vertex_count; v++)
            std::memcpy(ovl.relief_verts[static_cast<size_t>(r.first_relief + v)].slots, slots, sizeof slots);
    }
}

// Creates both buffers on first use and then just confirms them, so it can be called in each
// frame. False makes the draw code use the vertices in main memory instead.
bool OVL_CreateReliefStreams()
{
    if (relief_vertices.name && relief_indices.name) return true;
    if (!gl2.glBindBuffer || ovl.relief_verts.empty()) return false;
    const int bytes = static_cast<int>(ovl.relief_verts.size() * sizeof(ovlreliefvert_t));
    // Both buffers or neither: if one cannot be made, the other is deleted too, and the next call
    // starts afresh.
    if (!GLB_CreateStatic(&relief_vertices, GL_ARRAY_BUFFER, ovl.relief_verts.data(), bytes) ||
        !GLB_CreateStream(&relief_indices, GL_ELEMENT_ARRAY_BUFFER, kIndexBytes)) {
        GLB_Delete(&relief_vertices);
        GLB_Delete(&relief_indices);
        return false;
    }
    // A buffer left bound would make later client-memory pointers be read as offsets into it.
    GLB_Bind(GL_ARRAY_BUFFER, 0);
    GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, 0);
    return true;
}

// Draws this frame's queued relief surfaces over the world already drawn: it sorts them, streams
// their triangles, multiplies by the relief factor and adds the highlights. It needs the world's
// depth in the buffer and leaves a fixed GL state behind.
void OVL_DrawRelief()
{
    std::vector<int> queue;
    // The queue is taken before any early return, so surfaces do not pile up across frames while
    // relief is off.
    queue.swap(ovl.relief_queue);
    const cvar_t* on = ri.Cvar_FindOrCreate("r_overlay_relief", "1", 0);
    if (queue.empty() || !ovl.in_use || !on || on->value == 0 || !Build(&relief, "overlay relief", "")) return;
    const cvar_t* detail_on = ri.Cvar_FindOrCreate("r_overlay_detail", "1", 0);
    bool any_detail = false, any_specular = false;
    for (int index : queue) {
        const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(ovl.surfs[static_cast<size_t>(index)].material)];
        any_detail = any_detail || m.detail;
        any_specular = any_specular || m.relief_specular;
    }
    // Build stands last in the chain, so the detail program is compiled only when a queued surface
    // wants it and the cvar allows it. If it fails, those surfaces are drawn by the plain relief
    // program.
    const bool detail_enabled =
        any_detail && detail_on && detail_on->value != 0 && Build(&detail, "overlay relief detail", "#define DETAIL\n");
    const bool specular_enabled = any_specular && Build(&specular, "overlay relief specular", "#define SPEC\n");
    const rmodel_t* world = r_worldmodel;
    std::vector<reliefdraw_t> draws;
    draws.reserve(queue.size());
    for (int index : queue) {
        const ovlsurf_t& r = ovl.surfs[static_cast<size_t>(index)];
        const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(r.material)];
        // Materials without a valid relief map are dropped here, which lets the passes below index
        // maps by relief_map without checking again.
        if (m.relief_map < 0 || m.relief_map >= static_cast<int>(maps.size())) continue;
        const rsurface_t& s = world->surfaces[ovl.first_surface + index];
        reliefdraw_t d{};
        d.detail = detail_enabled && m.detail ? 1 : 0;
        d.relief_map = m.relief_map;
        d.material = r.material;
        // The base texture is picked for this frame of its animation, since the highlight shader
        // recomputes the colour the world drew. Other materials leave both names at 0, so they do
        // not split the sorted runs.
        if (m.relief_specular) {
            d.base = R_AnimatedTextureFrame(s.texinfo)->texnum;
            d.page = s.lightmap_page > 0 ? LM_PageTexture(s.lightmap_page) : 0;
        }
        d.surface = index;
        d.first_index = -1;
        draws.push_back(d);
    }
    std::sort(draws.begin(), draws.end());
    // The frame's triangles into the index stream, as many as it holds.
    const bool streams = OVL_CreateReliefStreams();
    if (streams) {
        // A fan of n corners makes n - 2 triangles, so each queued surface needs a polygon with at
        // least three corners.
        size_t total = 0;
        for (const reliefdraw_t& d : draws)
            total += static_cast<size_t>(world->surfaces[ovl.first_surface + d.surface].polys->vertex_count - 2) * 3;
        // Asks for no more than the stream's whole size; whatever exceeds it is dealt with record
        // by record below.
        const size_t reserved = std::min<size_t>(total, kIndexBytes / 4);
        int offset = 0;
        auto* out = reinterpret_cast<uint32_t*>(GLB_Alloc(&relief_indices, static_cast<int>(reserved * 4), 4, &offset));
        size_t written = 0;
        for (reliefdraw_t& d : draws) {
            const ovlsurf_t& r = ovl.surfs[static_cast<size_t>(d.surface)];
            const int corners = world->surfaces[ovl.first_surface + d.surface].polys->vertex_count;
            const size_t need = static_cast<size_t>(corners - 2) * 3;
            // A record that does not fit whole is marked and skipped, and a smaller one after it
            // may still find room. When the allocation gives no memory, each record is marked this
            // way.
            if (!out || written + need > reserved) {
                d.index_count = -1;
                continue;
            }
            // The allocation's offset is in bytes and DrawFan counts in indices, hence the
            // division by 4.
            d.first_index = offset / 4 + static_cast<int>(written);
            d.index_count = static_cast<int>(need);
            // Indices count from the start of the shared vertex buffer, so the vertex pointers are
            // set once for all records.
            const uint32_t base = static_cast<uint32_t>(r.first_relief);
            // Turns the fan into triangles round the first corner: five corners give (0, 1, 2),
            // (0, 2, 3) and (0, 3, 4), nine indices in all.
            for (int v = 2; v < corners; v++) {
                out[written++] = base;
                out[written++] = base + static_cast<uint32_t>(v) - 1;
                out[written++] = base + static_cast<uint32_t>(v);
            }
        }
        GLB_Commit(&relief_indices);
    }

    // Alpha test and blending are remembered to be put back at the end; the depth and colour mask
    // settings are returned to fixed values instead.
    const GLboolean alpha_test = gl.glIsEnabled(GL_ALPHA_TEST), blend = gl.glIsEnabled(GL_BLEND);
    GLint blend_src = GL_SRC_ALPHA, blend_dst = GL_ONE_MINUS_SRC_ALPHA;
    gl.glGetIntegerv(GL_BLEND_SRC, &blend_src);
    gl.glGetIntegerv(GL_BLEND_DST, &blend_dst);
    gl.glDisable(GL_ALPHA_TEST);
    // Only pixels at exactly the depth the world wrote are touched, so hidden parts get no relief.
    // The relief vertices must therefore land on the same depths as the world's own polygons.
    gl.glDepthFunc(GL_EQUAL);
    gl.glDepthMask(GL_FALSE);
    // The shader's alpha is a blend factor and not a colour, so it is kept out of the frame
    // buffer.
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    gl.glEnable(GL_BLEND);
    // The result is drawn * rgb + drawn * alpha, so it is the drawn colour times (rgb + alpha).
    // The shader splits its factor between them to go beyond 1: a factor of 1.5 is sent as rgb 0.5
    // with alpha 1, and 0.7 as rgb 0 with alpha 0.7.
    gl.glBlendFunc(GL_DST_COLOR, GL_SRC_ALPHA);
    GLB_Bind(GL_ARRAY_BUFFER, streams ? relief_vertices.name : 0);
    GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, streams ? relief_indices.name : 0);
    // With the vertex buffer bound the pointers are offsets into it.
    const uintptr_t origin = streams ? 0 : reinterpret_cast<uintptr_t>(ovl.relief_verts.data());
    auto at = [origin](size_t offset) { return reinterpret_cast<const void*>(origin + offset); };
    const int stride = static_cast<int>(sizeof(ovlreliefvert_t));
    gl.glEnableClientState(GL_VERTEX_ARRAY);
    gl.glVertexPointer(3, GL_FLOAT, stride, at(offsetof(ovlreliefvert_t, pos)));
    glproc.glClientActiveTexture(GL_TEXTURE1);
    gl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.glTexCoordPointer(2, GL_FLOAT, stride, at(offsetof(ovlreliefvert_t, lm)));
    glproc.glClientActiveTexture(GL_TEXTURE0);
    gl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.glTexCoordPointer(2, GL_FLOAT, stride, at(offsetof(ovlreliefvert_t, st)));
    for (int a = 10; a <= 13; a++) gl2.glEnableVertexAttribArray(static_cast<GLuint>(a));
    gl2.glVertexAttribPointer(10, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(ovlreliefvert_t, normal)));
    gl2.glVertexAttribPointer(11, 4, GL_FLOAT, GL_FALSE, stride, at(offsetof(ovlreliefvert_t, tangent)));
    // Not normalised, so a slot byte of 7 arrives in the shader as 7.0 and the mark 255 as 255.0.
    // The next call takes the last four of the eight slots.
    gl2.glVertexAttribPointer(12, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, at(offsetof(ovlreliefvert_t, slots)));
    gl2.glVertexAttribPointer(13, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, at(offsetof(ovlreliefvert_t, slots) + 4));
    // With fog on, the shader pulls the factor towards 1 and scales the highlights down by
    // exp(-density * depth), so relief fades as the surface does.
    const float fog = gl.glIsEnabled(GL_FOG) ? 1.0f : 0.0f;

    // The relief factor: runs of one relief map without detail (the flat map changes nothing),
    // then the detail records with their tiles.
    Prog_Use(static_cast<GLint>(relief.program.program));
    gl2.glUniform1i(relief.nrm, 0);
    // The cvar's value also picks a debug view: above 1.5 the factor is a constant 0.5, and above
    // 2.5 it is the number of lamps in the slots divided by 8.
    gl2.glUniform1f(relief.dbg, on->value);
    gl2.glUniform1f(relief.fogon, fog);
    SetLightUniforms(relief);
    // The sort puts detail records last, so once the detail program is in use the loop does not
    // need to go back.
    bool in_detail = false;
    for (const reliefdraw_t& d : draws) {
        const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(d.material)];
        const reliefmap_t& map = maps[static_cast<size_t>(d.relief_map)];
        // The fourth value scales the relief's strength. The factor is 1 + strength * (lamp light
        // on the deviation) / (lamp light on the plain surface): for one white lamp with terms of
        // 0.2 and 0.8 at strength 1, it is 1.25. The lower term counts each lamp's cosine as at
        // least 0.25, so grazing light does not exaggerate the relief.
        const float mean[4] = {map.mean[0], map.mean[1], map.mean[2], m.relief_direct};
        if (!d.detail) {
            if (map.image < 0) continue;
            gl2.glUniform4fv(relief.mean, 1, mean);
            GL_BindTextureOnUnit(GL_TEXTURE0, map.uploaded->texnum);
            DrawFan(d);
            continue;
        }
        if (!in_detail) {
            in_detail = true;
            Prog_Use(static_cast<GLint>(detail.program.program));
            gl2.glUniform1i(detail.nrm, 0);
            gl2.glUniform1i(detail.dcol, 1);
            gl2.glUniform1i(detail.dnrm, 2);
            gl2.glUniform1f(detail.dbg, on->value);
            gl2.glUniform1f(detail.fogon, fog);
            gl2.glUniform3fv(detail.eye, 1, rv.origin);
            SetLightUniforms(detail);
        }
        // Without a tile the relief map is bound in its place and a mean of 1 avoids a division by
        // zero; the colour layer is then neutral only if detail_strength[0] is 0. The detail
        // normal falls back to the relief map in the same way, governed by detail_strength[1].
        const detailtile_t* tile = m.detail_tile >= 0 ? &tiles[static_cast<size_t>(m.detail_tile)] : nullptr;
        const reliefmap_t& dn = m.detail_normal_map >= 0 ? maps[static_cast<size_t>(m.detail_normal_map)] : map;
        const float dmean[4] = {tile ? tile->mean[0] : 1, tile ? tile->mean[1] : 1, tile ? tile->mean[2] : 1,
                                m.detail_strength[0]};
        const float dnmean[4] = {dn.mean[0], dn.mean[1], dn.mean[2], m.detail_strength[1]};
        // Repeats per base texture coordinate, then the distances where the fade begins and ends.
        // With a fade of 200 to 400, a point 300 units from the eye gets half the detail.
        const float dtile[4] = {m.detail_tiling[0], m.detail_tiling[1], m.detail_fade[0], m.detail_fade[1]};
        gl2.glUniform4fv(detail.mean, 1, mean);
        gl2.glUniform4fv(detail.dmean, 1, dmean);
        gl2.glUniform4fv(detail.dnmean, 1, dnmean);
        gl2.glUniform4fv(detail.dtile, 1, dtile);
        BindThird(dn.uploaded->texnum);
        GL_BindTextureOnUnit(GL_TEXTURE1, tile ? tile->uploaded->texnum : map.uploaded->texnum);
        GL_BindTextureOnUnit(GL_TEXTURE0, map.uploaded->texnum);
        DrawFan(d);
    }

    // The lamps' highlights, added.
    if (specular_enabled) {
        // The shader rebuilds the surface colour from base texture and lightmap, undoes the x / (1
        // + x) curve, adds the highlight, applies the curve again and returns only the gain. A
        // decoded value of 0.5 becomes 1, plus a highlight of 1 makes 2, and that returns as 0.67,
        // so bright spots level off instead of clipping.
        gl.glBlendFunc(GL_ONE, GL_ONE);
        Prog_Use(static_cast<GLint>(specular.program.program));
        gl2.glUniform1i(specular.tex, 0);
        gl2.glUniform1i(specular.lm, 1);
        // In this program the normal map is on unit 2 and the base texture on unit 0, unlike the
        // relief programs, which have the normal map on unit 0.
        gl2.glUniform1i(specular.nrm, 2);
        gl2.glUniform1f(specular.fogon, fog);
        gl2.glUniform3fv(specular.eye, 1, rv.origin);
        SetLightUniforms(specular);
        for (const reliefdraw_t& d : draws) {
            const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(d.material)];
            if (!m.relief_specular) continue;
            // The shader takes the fourth power of roughness, the squared alpha of the GGX
            // distribution: 0.5 gives 0.0625.
            const float r2 = m.relief_roughness * m.relief_roughness;
            gl2.glUniform3fv(specular.highlight, 1, m.relief_specular_colour);
            gl2.glUniform1f(specular.rgh, r2 * r2);
            BindThird(maps[static_cast<size_t>(d.relief_map)].uploaded->texnum);
            GL_BindTextureOnUnit(GL_TEXTURE1, d.page);
            GL_BindTextureOnUnit(GL_TEXTURE0, d.base);
            DrawFan(d);
        }
    }

    // Unit 2 is outside the binding cache, so it is cleared by hand here.
    BindThird(0);
    GLB_Bind(GL_ARRAY_BUFFER, 0);
    GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (int a = 13; a >= 10; a--) gl2.glDisableVertexAttribArray(static_cast<GLuint>(a));
    glproc.glClientActiveTexture(GL_TEXTURE1);
    gl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glproc.glClientActiveTexture(GL_TEXTURE0);
    gl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.glDisableClientState(GL_VERTEX_ARRAY);
    Prog_Use(0);
    GL_ActivateTextureUnit(GL_TEXTURE0);
    // The blend function is put back whether or not blending was on, because it was changed in
    // either case. Blending itself is on by now, so only the off state needs restoring.
    gl.glBlendFunc(static_cast<GLenum>(blend_src), static_cast<GLenum>(blend_dst));
    if (!blend) gl.glDisable(GL_BLEND);
    if (alpha_test) gl.glEnable(GL_ALPHA_TEST);
    // These masks and the depth test go to fixed values without having been read first, so a
    // caller that runs with others must set them again.
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glDepthMask(GL_TRUE);
    gl.glDepthFunc(GL_LEQUAL);
}

// Drops all that belongs to the loaded overlay; the buffers and programs are made again on next
// use. Indexes that materials hold into maps and tiles are void afterwards. The lists only forget
// their image pointers, and the textures themselves are not deleted here.
void OVL_ReleaseRelief()
{
    GLB_Delete(&relief_vertices);
    GLB_Delete(&relief_indices);
    relief_vertices = glb_stream_t{};
    relief_indices = glb_stream_t{};
    Release(&relief);
    Release(&detail);
    Release(&specular);
    maps.clear();
    tiles.clear();
}

// Writes one lamp in the layout the shaders read: four floats per slot in three arrays and one in
// the fourth, so slot 2 fills elements 8 to 11. The slot is not checked, so the caller's arrays
// must be long enough.
void OVL_PackLight(const ovllight_t& light, int slot, float* lpos, float* lcol, float* ldir, float* loff)
{
    for (int k = 0; k < 3; k++) {
        lpos[slot * 4 + k] = light.position[k];
        lcol[slot * 4 + k] = light.colour[k];
        ldir[slot * 4 + k] = light.direction[k];
    }
    // The fourth components carry the range, the kind and the cone's scale. The kind travels as a
    // float, and the shader takes anything below 0.5 as no lamp.
    lpos[slot * 4 + 3] = light.range;
    lcol[slot * 4 + 3] = static_cast<float>(light.kind);
    ldir[slot * 4 + 3] = light.spot_scale;
    loff[slot] = light.spot_offset;
}
