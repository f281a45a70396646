// The shader lighting path of the world: faces whose light styles change or that dynamic
// lights reach are drawn by a program that mixes up to four style lightmaps per texel from
// the raw samples (one texture per page and style slot) and adds up to four dynamic lights per
// pixel, so no lightmap is rebuilt on the CPU for them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/world/r_overlay_pages.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/r_local.h"
#include "renderer/props/r_props.h"
#include "renderer/world/r_worldgpu.h"

namespace {

// The 28-byte world vertex, 4 style bytes at 28, then the two texture axes of 12 bytes each at 32
// and 44. WL_Prepare writes this layout and WL_DrawSets repeats the offsets.
constexpr int kLitVertexBytes = 56;

// Looks up the colours of the face's four styles in u_ls; number 255 means no style and gives
// black. Styles and light indices are the same at all vertices of a face, so interpolation leaves
// them constant across it. The rows of u_fl_xform take the vertex to world space, where the lights
// are.
constexpr const char* kVertexMain = R"(
attribute vec4 a_styles;
attribute vec4 a_dli;
attribute vec3 a_vec0, a_vec1;
uniform vec3 u_ls[256];
uniform vec4 u_fl_xform[3];
varying vec2 v_st, v_lm;
varying vec3 v_wpos, v_sc0, v_sc1, v_sc2, v_sc3, v_ax0, v_ax1;
varying vec4 v_dli;
vec3 style_colour(float s)
{
    int i = int(s + 0.5);
    return i >= 255 ? vec3(0.0) : u_ls[i];
}
void main()
{
    v_st = gl_MultiTexCoord0.xy;
    v_lm = gl_MultiTexCoord1.xy;
    vec4 p = vec4(gl_Vertex.xyz, 1.0);
    v_wpos = vec3(dot(u_fl_xform[0], p), dot(u_fl_xform[1], p), dot(u_fl_xform[2], p));
    v_sc0 = style_colour(a_styles.x);
    v_sc1 = style_colour(a_styles.y);
    v_sc2 = style_colour(a_styles.z);
    v_sc3 = style_colour(a_styles.w);
    v_dli = a_dli;
    v_ax0 = a_vec0;
    v_ax1 = a_vec1;
    fog_vertex(gl_ModelViewMatrix * gl_Vertex);
    gl_Position = ftransform();
}
)";

// Light is summed on a 0 to 255 scale. A light's reach shrinks by its distance from the face's
// plane, and the distance within the plane is taken as the longer axis plus half the shorter.
// Intensity 300 at 100 from the plane leaves 200; offsets 80 and 60 give 110, so the factor is (90
// / 200) squared, about 0.2, and a white light adds about 52. Sums above 255 are scaled down as a
// whole, which keeps the hue. PROPS adds tint, reflection and highlights.
constexpr const char* kFragmentMain = R"(
uniform sampler2D u_tex, u_lm0, u_lm1, u_lm2, u_lm3;
uniform vec4 u_dl[32];
uniform vec4 u_dc[32];
#ifdef PROPS
uniform vec3 u_prgb, u_eye;
uniform vec4 u_penv;
uniform sampler2D u_envtex;
#endif
varying vec2 v_st, v_lm;
varying vec3 v_wpos, v_sc0, v_sc1, v_sc2, v_sc3, v_ax0, v_ax1;
varying vec4 v_dli;
vec3 face_normal()
{
    vec3 n = cross(dFdx(v_wpos), dFdy(v_wpos));
    float l = length(n);
    return l < 1e-6 ? vec3(0.0, 0.0, 1.0) : n / l;
}
float light_index(int k)
{
    return k == 0 ? v_dli.x : k == 1 ? v_dli.y : k == 2 ? v_dli.z : v_dli.w;
}
void main()
{
    vec4 base = texture2D(u_tex, v_st);
    vec3 bl = (texture2D(u_lm0, v_lm).rgb * v_sc0 + texture2D(u_lm1, v_lm).rgb * v_sc1 +
               texture2D(u_lm2, v_lm).rgb * v_sc2 + texture2D(u_lm3, v_lm).rgb * v_sc3) * 255.0;
    vec3 n = face_normal();
    if (v_dli.x < 254.0) {
        for (int k = 0; k < 4; k++) {
            float index = light_index(k);
            if (index > 254.0) break;
            int i = int(index + 0.5);
            vec3 d = u_dl[i].xyz - v_wpos;
            float fdist = dot(d, n);
            float frad = u_dl[i].w - abs(fdist);
            if (frad < 0.0) continue;
            vec3 dp = d - n * fdist;
            float sd = floor(abs(dot(dp, v_ax0)));
            float td = floor(abs(dot(dp, v_ax1)));
            float fd = sd > td ? sd + floor(td * 0.5) : td + floor(sd * 0.5);
            if (fd >= frad) continue;
            float f = (frad - fd) / frad;
            f *= f;
            if (u_dc[i].w > 0.5)
                bl -= floor(max(-(u_dc[i].rgb * bl * f), 0.0));
            else
                bl = min(u_dc[i].rgb * f * 255.0 + bl, vec3(255.0));
        }
    }
    bl = max(bl, vec3(0.0));
    float top = max(bl.r, max(bl.g, bl.b));
    if (top > 255.0) bl *= 255.0 / top;
    bool lit = u_fl_count > 0.5;
    if (lit) {
        vec3 fn = dot(n, u_fl_eye - v_wpos) < 0.0 ? -n : n;
        bl += 255.0 * fl_eval(v_wpos, fn, false);
        top = max(bl.r, max(bl.g, bl.b));
        if (top > 446.0) bl *= 446.0 / top;
    }
#ifdef PROPS
    vec3 c = base.rgb * bl / 255.0 * u_prgb;
    vec3 view = normalize(v_wpos - u_eye);
    vec3 en = dot(n, view) > 0.0 ? -n : n;
    if (u_penv.x > 0.0) {
        vec3 r = reflect(view, en);
        float em = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));
        vec3 env = texture2D(u_envtex, r.xy / em + 0.5).rgb;
        c = mix(c, env * bl / 255.0 * u_prgb * 2.0, u_penv.x);
    }
    if (u_penv.y > 0.0) {
        for (int k = 0; k < 4; k++) {
            float index = light_index(k);
            if (index > 254.0) break;
            int i = int(index + 0.5);
            if (u_dc[i].w > 0.5) continue;
            vec3 d = u_dl[i].xyz - v_wpos;
            if (dot(d, en) <= 0.0) continue;
            float dist = max(length(d), 1.0);
            float att = clamp((u_dl[i].w - dist) / u_dl[i].w, 0.0, 1.0);
            vec3 h = normalize(d / dist - view);
            c += u_dc[i].rgb * att * att * pow(max(dot(en, h), 0.0), u_penv.z);
        }
    }
#else
    vec3 c = base.rgb * bl / 255.0;
#endif
    if (lit) c = fl_tonemap(c);
    gl_FragColor = vec4(fog_apply(c), base.a);
}
)";

// The order must match kUniformNames, since BuildProgram uses one number to read the name and to
// store the location.
enum wl_uniform_t : int {
    U_TEX, U_LM0, U_LM1, U_LM2, U_LM3, U_LS, U_DL, U_DC, U_FOGON, U_FL_XFORM, U_PRGB, U_PENV, U_EYE, U_ENVTEX, U_COUNT
};
// The last four names are used only under PROPS, so the plain world program has no such uniforms;
// they are set only when the props table is drawn.
constexpr const char* kUniformNames[U_COUNT] = {"u_tex", "u_lm0", "u_lm1", "u_lm2", "u_lm3", "u_ls", "u_dl",
                                                "u_dc",  "u_fogon", "u_fl_xform", "u_prgb", "u_penv", "u_eye",
                                                "u_envtex"};
// The position in this array is the attribute location: styles 10, light indices 11, axes 12 and
// 13, the numbers WL_DrawSets enables.
constexpr const char* kAttributes[14] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  nullptr,
                                         nullptr, nullptr, nullptr, "a_styles", "a_dli", "a_vec0", "a_vec1"};

// A failed build is remembered, so it is not tried again for each face or map; WL_ShutdownPrograms
// clears the mark.
struct wl_program_t {
    glprogram_t program;
    int uniform[U_COUNT];
    int sent_frame;          // the frame u_ls, u_dl and u_dc were last sent for
    bool built, failed;
};

// State of the shader path for one map, filled by WL_Prepare and emptied by WL_Release. The two
// programs are the exception: they outlive the map until WL_ShutdownPrograms.
struct wl_state_t {
    wl_program_t world, props;
    bool prepared;
    char reason[96];
    // The surface array the path was prepared for; WL_Prepared compares it with the current
    // world's to notice a map change.
    const rsurface_t* surfaces;
    glb_stream_t lit{};
    // Light indices, the same four bytes at all vertices of a face. WL_Queue edits this copy and
    // WL_DrawSets uploads it when dli_dirty is set.
    std::vector<uint8_t> dli;   // 4 bytes per world-buffer vertex
    GLuint dli_buffer;
    bool dli_dirty;
    int pages;                  // world pages + 1 (page 0 unused), then the overlay's
    int overlay_pages;
    int world_pages;            // pages 1 .. world_pages hold the map's samples
    std::vector<GLuint> slots;  // 4 per page
    std::vector<std::vector<uint8_t>> building;   // the four slot images of the page being built
    int building_page = -1;
    // Three rows of four floats, model space to world space, sent as u_fl_xform.
    float xform[12];
    bool props_failure_said;
} wl;

bool IsOn(const cvar_t* c) { return c && c->value != 0; }

bool BuildProgram(wl_program_t* p, const char* name, const char* defines)
{
    if (p->built) return true;
    if (p->failed) return false;
    // The snippets go before the mains because GLSL needs a function declared before it is called.
    const std::string vertex = std::string(kWorldFogVertex) + kVertexMain;
    const std::string fragment = std::string(kWorldFogApply) + FL_WorldSnippet() + kFragmentMain;
    if (!GLP_Build(&p->program, name, vertex.c_str(), fragment.c_str(), defines, kAttributes, 14)) {
        p->failed = true;
        return false;
    }
    for (int u = 0; u < U_COUNT; u++) p->uniform[u] = GLP_Uniform(&p->program, kUniformNames[u]);
    // -1 matches no normal frame number, so the first draw sends the frame's uniforms.
    p->sent_frame = -1;
    p->built = true;
    return true;
}

// The four style slots of a face: each slot its raw samples for that style, black for
// styles it does not use; a face without samples has slot 0 white.
void SurfaceSlotBlocks(const rsurface_t* s, std::vector<uint8_t> out[4], bool used[4])
{
    const int w = Mod_LightWidth(s), h = Mod_LightHeight(s), size = w * h;
    for (int i = 0; i < 4; i++) {
        out[i].assign(static_cast<size_t>(size) * 4, 0);
        used[i] = false;
    }
    if (!s->samples) {
        // Pairs with style 254, which WL_Prepare gives to faces without samples and
        // SendFrameUniforms sets to 1.0: white times one is full light.
        std::fill(out[0].begin(), out[0].end(), 255);
        used[0] = true;
        return;
    }
    const uint8_t* in = s->samples;
    // The samples of the styles follow one another at three bytes per texel, and in is not reset
    // between them. For a 4 by 3 block the second style starts at byte 36. The first 255 ends the
    // list.
    for (int i = 0; i < 4 && s->styles[i] != 255; i++) {
        used[i] = true;
        for (int k = 0; k < size; k++, in += 3) {
            out[i][k * 4 + 0] = in[0];
            out[i][k * 4 + 1] = in[1];
            out[i][k * 4 + 2] = in[2];
            out[i][k * 4 + 3] = 255;
        }
    }
}

// Goes past the binding cache, which is why callers end with RestoreUnit.
void BindUnit(int unit, unsigned texture)
{
    glproc.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
}

// Back to the unit the binding cache believes is active.
void RestoreUnit() { glproc.glActiveTexture(r_images.current_unit ? GL_TEXTURE1 : GL_TEXTURE0); }

void MakeSlotTexture(GLuint& t, int width, int height, const uint8_t* rgba)
{
    if (!t) gl.glGenTextures(1, &t);
    gl.glBindTexture(GL_TEXTURE_2D, t);
    // Just level 0 is uploaded, so the filter must be one without mipmaps; otherwise the texture
    // would be incomplete and could not be sampled properly.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The bind above went around the cache, so its entry is made invalid and the next cached bind
    // really reaches GL.
    r_images.bound[r_images.current_unit] = static_cast<uint32_t>(-1);
}

// Uploads all four images of the page in wl.building, including slots no face uses. Those are
// black and add nothing in the shader.
void UploadSlotPage(int page)
{
    for (int i = 0; i < 4; i++)
        MakeSlotTexture(wl.slots[static_cast<size_t>(page) * 4 + i], lm.block_width, lm.block_height,
                        wl.building[i].data());
}

// An overlay page's slots: its images, or lit white in slot 0 for a page without style images;
// a slot without an image is one black texel.
void UploadOverlaySlots(int page, const ovl_page_t& record)
{
    static const uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 4; i++) {
        GLuint& t = wl.slots[static_cast<size_t>(page) * 4 + i];
        const ovl_image_t* image = record.no_style_images ? nullptr : OVL_Image(record.slot_images[i]);
        if (!image) {
            // One texel is enough for a uniform slot, because clamping makes it answer for any
            // coordinate. The shader samples all four slots, so none may be left without a
            // texture.
            MakeSlotTexture(t, 1, 1, record.no_style_images && i == 0 ? white : black);
            continue;
        }
        const size_t texels = static_cast<size_t>(image->width) * image->height;
        rgba.resize(texels * 4);
        for (size_t k = 0; k < texels; k++) {
            std::memcpy(&rgba[k * 4], &image->rgb[k * 3], 3);
            rgba[k * 4 + 3] = 255;
        }
        MakeSlotTexture(t, image->width, image->height, rgba.data());
    }
}

// The dynamic lights of the view that reach a face: their indices (below 32, at most four, in
// increasing order), 255 for the rest. False when more than four reach it.
bool CollectLights(const rsurface_t* s, uint8_t record[4], bool stop_at_four)
{
    std::memset(record, 255, 4);
    // The light bits of a face are valid only in the frame that marked them; older ones must not
    // be read. The record then stays at 255, no lights.
    if (s->dlight_frame != rv.frame_count || !rv.view.dlights || rv.view.num_dlights <= 0) return true;
    const surfmaterial_t* m = s->texinfo->material;
    // Materials that refuse dynamic lights return true with an empty record: the face can still be
    // drawn here, just without them.
    if (m && (m->dlight_mode == 2 ||
              (m->dlight_mode == 0 && IsOn(gl_specular) && m->specular && (s->texinfo->flags & 0x400))))
        return true;
    int n = 0;
    // dlight_bits and the shader's light arrays both end at 32.
    const int count = std::min(32, rv.view.num_dlights);
    for (int i = 0; i < count; i++) {
        if (!(s->dlight_bits & (1u << i))) continue;
        // A fifth light does not fit the record. WL_Queue passes true for material faces, which
        // keep the first four, and false for the others, which are then refused. Bits 0, 3 and 5
        // give the record 0, 3, 5, 255.
        if (n == 4) return stop_at_four;
        record[n++] = static_cast<uint8_t>(i);
    }
    return true;
}

// Sends the style colours and lights once per frame and program. The program must be in use
// already, as WL_DrawSets sees to.
void SendFrameUniforms(wl_program_t* p)
{
    if (p->sent_frame == rv.frame_count) return;
    p->sent_frame = rv.frame_count;
    static float ls[256 * 3], dl[32 * 4], dc[32 * 4];
    const float modulate = gl_modulate ? gl_modulate->value : 1;
    // Style 254 stays at 1.0 whatever gl_modulate says, so faces without samples keep full light.
    // Without a style table the other styles fall back to the modulate value.
    for (int i = 0; i < 256; i++)
        for (int c = 0; c < 3; c++)
            ls[i * 3 + c] = i == 254 ? 1.0f : (rv.view.lightstyles ? rv.view.lightstyles[i].rgb[c] * modulate : modulate);
    // The arrays are static and still hold the last frame's lights.
    std::memset(dl, 0, sizeof dl);
    std::memset(dc, 0, sizeof dc);
    const int count = rv.view.dlights ? std::min(32, rv.view.num_dlights) : 0;
    for (int i = 0; i < count; i++) {
        const dlight_t& d = rv.view.dlights[i];
        for (int c = 0; c < 3; c++) {
            dl[i * 4 + c] = d.origin[c];
            dc[i * 4 + c] = d.colour[c];
        }
        dl[i * 4 + 3] = d.intensity;
        // Marks a light with a negative channel as one that darkens. The shader then takes away a
        // share of the light already there: red -1 at factor 0.25 lowers a red of 200 by 50.
        dc[i * 4 + 3] = (d.colour[0] < 0 || d.colour[1] < 0 || d.colour[2] < 0) ? 1.0f : 0.0f;
    }
    Prog_SetVec3Array(&p->program, p->uniform[U_LS], ls, 256);
    Prog_SetVec4Array(&p->program, p->uniform[U_DL], dl, 32);
    Prog_SetVec4Array(&p->program, p->uniform[U_DC], dc, 32);
}

}  // namespace

// Returns the first limit that is not met. Five units are the texture and four style slots, 14
// attributes reach location 13, u_ls alone takes 768 uniform components, and the two light arrays
// take 256. The sixth unit for reflections is not required, since WL_BindSet can do without it.
const char* WL_PathRefusal(const gl_layer_t& layer, bool multitexture)
{
    if (!layer.gpu_path) return "GL 2.1 / GLSL 1.20 not available";
    if (!multitexture) return "no multitexture";
    if (layer.max_texture_image_units < 5) return "fewer than 5 texture image units";
    if (layer.max_vertex_attribs < 14) return "fewer than 14 vertex attributes";
    if (layer.max_vertex_uniforms < 832) return "vertex uniform limit too low for the lightstyle table";
    if (layer.max_fragment_uniforms < 320) return "fragment uniform limit too low for the light arrays";
    if (layer.max_varyings < 32) return "fewer than 32 varying floats";
    return nullptr;
}

// Runs after RW_Build has set the faces' vertex ranges. It builds the program, the lit vertex
// buffer and the style textures of the pages, then adds the overlay's pages. Prepared is set last,
// so an early return leaves the world on the CPU lightmap path.
void WL_Prepare(rmodel_t* model)
{
    wl.prepared = false;
    const bool multitexture = glproc.glActiveTexture && glproc.glClientActiveTexture && glproc.glMultiTexCoord2f;
    const char* refusal = WL_PathRefusal(gl_layer, multitexture);
    if (refusal) {
        std::snprintf(wl.reason, sizeof wl.reason, "%s", refusal);
        R_PrintArea(LOG_AREA_MAP, PRINT_ALL, "world lighting: CPU lightmap path (%s)\n", refusal);
        return;
    }
    if (!BuildProgram(&wl.world, "world", "")) {
        std::snprintf(wl.reason, sizeof wl.reason, "shader did not build");
        R_PrintArea(LOG_AREA_MAP, PRINT_ALL, "world lighting: CPU lightmap path (shader did not build)\n");
        return;
    }
    // The lit vertex buffer: the world vertex, the style numbers and the two texture axes.
    const int vertices = RW_BufferVertexCount();
    // Vertices keep the numbers they have in the world buffer, so the indices RW_SubmitSets writes
    // serve both buffers.
    std::vector<uint8_t> lit(static_cast<size_t>(vertices) * kLitVertexBytes);
    for (int i = 0; i < model->surface_count; i++) {
        const rsurface_t* s = &model->surfaces[i];
        if (s->world_vertex_count < 3) continue;
        uint8_t styles[4];
        // A face without samples gets style 254 in slot 0, matching the white block
        // SurfaceSlotBlocks makes for it.
        if (s->samples)
            std::memcpy(styles, s->styles, 4);
        else
            styles[0] = 254, styles[1] = styles[2] = styles[3] = 255;
        for (int v = 0; v < s->world_vertex_count; v++) {
            uint8_t* out = &lit[static_cast<size_t>(s->world_first_vertex + v) * kLitVertexBytes];
            std::memcpy(out, s->polys->verts[v], 28);
            std::memcpy(out + 28, styles, 4);
            std::memcpy(out + 32, s->texinfo->vecs[0], 12);
            std::memcpy(out + 44, s->texinfo->vecs[1], 12);
        }
    }
    if (!GLB_CreateStatic(&wl.lit, GL_ARRAY_BUFFER, lit.data(), static_cast<int>(lit.size()))) {
        std::snprintf(wl.reason, sizeof wl.reason, "shader did not build");
        return;
    }
    // 255 means no light. The buffer has a name but no storage yet, and the dirty mark makes the
    // first WL_DrawSets create it.
    wl.dli.assign(static_cast<size_t>(vertices) * 4, 255);
    gl2.glGenBuffers(1, &wl.dli_buffer);
    wl.dli_dirty = true;
    GLB_Bind(GL_ARRAY_BUFFER, 0);
    // Style slots for the world's pages from 1 up.
    const int limit = IsOn(dv_extlimits_world) ? 1 << 30 : MAX_LIGHTMAPS;
    wl.pages = std::min(lm.current_page, limit);
    // Page 0 is not used: with wl.pages at 5 the map has pages 1 to 4, so this is 4. The max keeps
    // it from going negative when there are no pages.
    wl.world_pages = std::max(wl.pages, 1) - 1;
    wl.slots.assign(static_cast<size_t>(std::max(wl.pages, 1)) * 4, 0);
    // Grouping the faces by page lets one page at a time be put together and uploaded, with four
    // images in memory instead of four per page.
    std::vector<std::vector<const rsurface_t*>> by_page(static_cast<size_t>(std::max(wl.pages, 1)));
    for (int i = 0; i < model->surface_count; i++) {
        const rsurface_t* s = &model->surfaces[i];
        if (s->world_vertex_count >= 3 && s->lightmap_page >= 1 && s->lightmap_page < wl.pages)
            by_page[s->lightmap_page].push_back(s);
    }
    wl.building.assign(4, std::vector<uint8_t>());
    for (int page = 1; page < wl.pages; page++) {
        // Cleared for each page, or texels no face covers would keep the samples of the page
        // before.
        for (auto& image : wl.building) image.assign(static_cast<size_t>(lm.block_width) * lm.block_height * 4, 0);
        wl.building_page = page;
        for (const rsurface_t* s : by_page[page]) WL_UploadSurfaceStyles(const_cast<rsurface_t*>(s), true);
        UploadSlotPage(page);
    }
    wl.building.clear();
    wl.building_page = -1;
    // The map overlay's pages follow the map's last page while they stay within the limit.
    const int world_pages = wl.world_pages;
    const int overlay = OVL_PageCount(model);
    // The overlay is taken whole or not at all: if its pages would pass the limit, the count is 0
    // and no slots are made for it.
    wl.overlay_pages =
        overlay > 0 && (IsOn(dv_extlimits_world) || world_pages + 1 + overlay <= MAX_LIGHTMAPS) ? overlay : 0;
    if (wl.overlay_pages) {
        const int first = world_pages + 1;
        // Overlay page k gets number world_pages + 1 + k. With 4 map pages and 3 overlay pages
        // they are 5 to 7, and wl.pages becomes 8.
        wl.slots.resize(static_cast<size_t>(first + wl.overlay_pages) * 4, 0);
        for (int k = 0; k < wl.overlay_pages; k++) UploadOverlaySlots(first + k, *OVL_Page(k));
        wl.pages = first + wl.overlay_pages;
    }
    wl.surfaces = model->surfaces;
    wl.reason[0] = '\0';
    wl.prepared = true;
    if (wl.overlay_pages)
        R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER,
                    "world lighting: shader path (%d lightmap pages + %d of the map overlay x 4 style slots)\n",
                    world_pages, wl.overlay_pages);
    else
        R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER, "world lighting: shader path (%d lightmap pages x 4 style slots)\n",
                    world_pages);
}

int WL_OverlayPageCount() { return wl.prepared ? wl.overlay_pages : 0; }

// Checks the range first, so page 0, a page past the end or a bad slot gives 0 and not a read
// outside the array.
unsigned WL_SlotTexture(int page, int slot)
{
    if (page < 1 || page >= wl.pages || slot < 0 || slot > 3) return 0;
    return wl.slots[static_cast<size_t>(page) * 4 + slot];
}

// Also guarantees that r_worldmodel is not null, which WL_Wanted and WL_Active rely on when they
// read it further along the same condition.
bool WL_Prepared() { return wl.prepared && r_worldmodel && wl.surfaces == r_worldmodel->surfaces; }
bool WL_PreparedFor(const rmodel_t* model) { return wl.prepared && model && wl.surfaces == model->surfaces; }
const char* WL_CpuReason() { return wl.reason; }

// With build set, copies the face's samples into the page images WL_Prepare is filling; otherwise
// replaces its rectangle in the finished textures. Faces without a range in the vertex buffer are
// passed over, as this path never draws them.
void WL_UploadSurfaceStyles(rsurface_t* s, bool build)
{
    // The overlay's pages hold its images, not samples.
    if (!s || s->lightmap_page < 1 || s->lightmap_page > wl.world_pages || s->world_vertex_count < 3) return;
    if (!build && !WL_Prepared()) return;
    std::vector<uint8_t> blocks[4];
    bool used[4];
    SurfaceSlotBlocks(s, blocks, used);
    const int w = Mod_LightWidth(s), h = Mod_LightHeight(s);
    for (int i = 0; i < 4; i++) {
        // A slot the face does not use stays as the page was built, and its style number 255 gives
        // it no weight.
        if (!used[i]) continue;
        if (build) {
            if (wl.building_page != s->lightmap_page || wl.building.size() != 4) continue;
            // The block is copied row by row because page rows are wider. With a page width of
            // 128, a block at s 16, t 2 starts at texel 272, byte 1088.
            for (int t = 0; t < h; t++)
                std::memcpy(&wl.building[i][(static_cast<size_t>(s->light_t + t) * lm.block_width + s->light_s) * 4],
                            &blocks[i][static_cast<size_t>(t) * w * 4], static_cast<size_t>(w) * 4);
        } else {
            gl.glBindTexture(GL_TEXTURE_2D, wl.slots[static_cast<size_t>(s->lightmap_page) * 4 + i]);
            gl.glTexSubImage2D(GL_TEXTURE_2D, 0, s->light_s, s->light_t, w, h, GL_RGBA, GL_UNSIGNED_BYTE,
                               blocks[i].data());
        }
    }
    if (!build) r_images.bound[r_images.current_unit] = static_cast<uint32_t>(-1);
}

namespace {
// The per-frame conditions of the shader path without the flashlight alternative.
bool LightingAllowsShader()
{
    // A cvar that does not exist counts as off for the first tests, but gl_dynamic must exist and
    // be nonzero. gl_monolightmap is judged by its first character, since its value is text.
    return WL_Prepared() && !IsOn(gl_lightmap) && !IsOn(gl_saturatelighting) &&
           (!gl_monolightmap || !gl_monolightmap->string || gl_monolightmap->string[0] == '0' ||
            !gl_monolightmap->string[0]) &&
           gl_dynamic && gl_dynamic->value != 0;
}
}  // namespace

bool WL_Wanted()
{
    return LightingAllowsShader() && (IsOn(r_worldshader) || r_worldmodel->overlay_surface_count > 0 || FL_WorldLit());
}

// Stricter than WL_Wanted: a flashlight alone does not count, and the vertex buffer and
// multitexture must be there as well.
bool WL_Active()
{
    return LightingAllowsShader() && (IsOn(r_worldshader) || r_worldmodel->overlay_surface_count > 0) &&
           RW_BufferFor(r_worldmodel) && glproc.glMultiTexCoord2f && glproc.glClientActiveTexture;
}

// Chooses the table for a face, records its lights and queues it. False means the face is not
// queued here and its caller has to draw it another way.
bool WL_Queue(rsurface_t* s, const image_t* image)
{
    if (!RW_CollectionWantsShader() || s->world_vertex_count < 3 || s->lightmap_page < 1 ||
        s->lightmap_page >= wl.pages || (s->flags & SURFACE_LIGHT_CHANGED))
        return false;
    const surfmaterial_t* m = s->texinfo->material;
    int table = RW_SHADER;
    uint8_t record[4];
    // Material faces go to the props program even with steady light, because that program is what
    // applies their material. If it does not build, they are treated below like plain faces.
    const bool material = m && ((m->differs & 0x7) || ((m->differs & 8) && m->alpha_mode == 1));
    if (material && BuildProgram(&wl.props, "world_props", "#define PROPS\n")) {
        table = RW_SHADER_PROPS;
        CollectLights(s, record, true);
    } else {
        if (material && wl.props.failed && !wl.props_failure_said) {
            wl.props_failure_said = true;
            R_PrintArea(LOG_AREA_MAP, PRINT_ALL,
                        "world lighting: the PROPS program did not build: texture .props are not drawn\n");
        }
        const bool lit = s->dlight_frame == rv.frame_count;
        if (s->flags & SURFACE_OVERLAY_BIG) {
            if (!lit && LM_ChangedStyle(s) < 0) return false;
        } else if (!FL_WorldLit() && !lit) {
            // With no flashlight and no dynamic light, a face is taken only when one of its styles
            // has changed. The result is a position in s->styles, negative for none. A changed
            // style from 1 to 31 is refused as well: 5 is turned away, 40 is taken.
            const int changed = LM_ChangedStyle(s);
            if (changed < 0) return false;
            const int style = s->styles[changed];
            if (style >= 1 && style <= 31) return false;
        }
        if (!CollectLights(s, record, false)) return false;
    }
    uint8_t* stored = &wl.dli[static_cast<size_t>(s->world_first_vertex) * 4];
    // Comparing the first vertex is enough, since the loop below writes the same record to the
    // whole face. An unchanged record avoids a new upload.
    if (std::memcmp(stored, record, 4) != 0) {
        for (int v = 0; v < s->world_vertex_count; v++) std::memcpy(stored + v * 4, record, 4);
        wl.dli_dirty = true;
    }
    if (!RW_AddToSet(table, s, image->texnum, s->lightmap_page)) return false;
    rw_stats.shader_surfaces++;
    return true;
}

void WL_SetEntityTransform()
{
    static const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const render_entity_t* e = rv.current_entity;
    std::memcpy(wl.xform, identity, sizeof wl.xform);
    // The world's own faces are already in world space and keep the identity.
    if (!e || !e->model || e->model == r_worldmodel) return;
    vec3_t forward, right, up;
    Vec3_AnglesToAxes(e->angles, forward, right, up);
    // Model space to the world: columns forward, left (-right), up, then the origin.
    for (int r = 0; r < 3; r++) {
        // One output coordinate per row: model point (0, 2, 0) lands at the origin minus twice
        // right, and (1, 0, 0) at the origin plus forward.
        wl.xform[r * 4 + 0] = forward[r];
        wl.xform[r * 4 + 1] = -right[r];
        wl.xform[r * 4 + 2] = up[r];
        wl.xform[r * 4 + 3] = e->origin[r];
    }
}

// Called by RW_SubmitSets before each draw with the program in use. The page must lie below
// wl.pages, which WL_Queue has checked. Unit 0 goes through the binding cache, units 1 to 4 take
// the page's style slots directly.
void WL_BindSet(unsigned texture, int page, const surfmaterial_t* m, int mode)
{
    GL_BindTextureOnUnit(GL_TEXTURE0, texture);
    for (int i = 0; i < 4; i++) BindUnit(1 + i, wl.slots[static_cast<size_t>(page) * 4 + i]);
    r_images.bound[1] = static_cast<uint32_t>(-1);
    if (mode == 2 && m) {
        wl_program_t* p = &wl.props;
        const image_t* env = m->env_mode == 2 ? m->env_image : m->env_mode == 1 ? rv.window_reflection : nullptr;
        // The reflection sits on unit 5, the sixth. Without it the strength stays 0 and the shader
        // skips the lookup.
        if (gl_layer.max_texture_image_units < 6) env = nullptr;
        float penv[4] = {0, 0, 0, 0};
        if (env && (m->differs & 2)) penv[0] = m->env_strength;
        if (m->specular && (m->differs & 1)) penv[1] = 1;
        const float r = std::max(m->roughness, 0.05f);
        // Turns roughness into the highlight exponent: 0.5 gives 2 / 0.0625 - 2 = 30, and 1 gives
        // 0, raised to 2. The floor of 0.05 above prevents a division by zero, and its result is
        // cut to 1024.
        penv[2] = std::clamp(2.0f / (r * r * r * r) - 2.0f, 2.0f, 1024.0f);
        Prog_SetVec3(&p->program, p->uniform[U_PRGB], m->rgb);
        Prog_SetVec4(&p->program, p->uniform[U_PENV], penv);
        if (penv[0] > 0) BindUnit(5, env->texnum);
        if (m->alpha_mode == 1) {
            gl.glEnable(GL_ALPHA_TEST);
            gl.glAlphaFunc(GL_GEQUAL, m->alpha_value);
        }
    }
    RestoreUnit();
}

// Must test the same condition under which WL_BindSet turned the alpha test on, or the next set
// would be drawn with this material's threshold.
void WL_UnbindSet(const surfmaterial_t* m, int mode)
{
    if (mode == 2 && m && m->alpha_mode == 1) {
        gl.glDisable(GL_ALPHA_TEST);
        gl.glAlphaFunc(GL_GREATER, 0.666f);
    }
}

// Sets up the program, vertex arrays and frame data for one shader table, then lets RW_SubmitSets
// draw it, which calls back WL_BindSet and WL_UnbindSet for each set. Afterwards the state is put
// back for fixed-function drawing.
void WL_DrawSets(int table)
{
    wl_program_t* p = table == RW_SHADER_PROPS ? &wl.props : &wl.world;
    if (!p->built) return;
    Prof_Begin(PZ_WORLD_SHADER_FLUSH);
    // Uniforms go to the program in use, so this comes before all the sends below.
    Prog_Use(static_cast<GLint>(p->program.program));
    SendFrameUniforms(p);
    // The sampler numbers are the units WL_BindSet fills: the texture on 0, the style slots on 1
    // to 4, the reflection on 5.
    Prog_SetInt(&p->program, p->uniform[U_TEX], 0);
    Prog_SetInt(&p->program, p->uniform[U_LM0], 1);
    Prog_SetInt(&p->program, p->uniform[U_LM1], 2);
    Prog_SetInt(&p->program, p->uniform[U_LM2], 3);
    Prog_SetInt(&p->program, p->uniform[U_LM3], 4);
    Prog_SetFloat(&p->program, p->uniform[U_FOGON], gl.glIsEnabled(GL_FOG) ? 1.0f : 0.0f);
    if (table == RW_SHADER_PROPS) {
        Prog_SetInt(&p->program, p->uniform[U_ENVTEX], 5);
        Prog_SetVec3(&p->program, p->uniform[U_EYE], rv.origin);
    }
    // Sent at each draw and not once per frame, because the transform changes from one entity to
    // the next.
    Prog_SetVec4Array(&p->program, p->uniform[U_FL_XFORM], wl.xform, 3);
    FL_WorldUniforms(&p->program);

    RW_BindVertexStream(wl.lit.name, kLitVertexBytes);
    gl2.glEnableVertexAttribArray(10);
    // Not normalised, so the bytes reach the shader as 0 to 255. Scaled to 0 to 1 they could not
    // index the style table or match the 255 marker.
    gl2.glVertexAttribPointer(10, 4, GL_UNSIGNED_BYTE, GL_FALSE, kLitVertexBytes, reinterpret_cast<const void*>(28));
    gl2.glEnableVertexAttribArray(12);
    gl2.glVertexAttribPointer(12, 3, GL_FLOAT, GL_FALSE, kLitVertexBytes, reinterpret_cast<const void*>(32));
    gl2.glEnableVertexAttribArray(13);
    gl2.glVertexAttribPointer(13, 3, GL_FLOAT, GL_FALSE, kLitVertexBytes, reinterpret_cast<const void*>(44));
    // Has to follow the pointers above, which belong to the lit buffer; only attribute 11 reads
    // from this one.
    gl2.glBindBuffer(GL_ARRAY_BUFFER, wl.dli_buffer);
    if (wl.dli_dirty) {
        // Giving the buffer new storage first lets the driver keep the old one for draws still
        // reading it, instead of waiting for them.
        gl2.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(wl.dli.size()), nullptr, GL_STREAM_DRAW);
        gl2.glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(wl.dli.size()), wl.dli.data());
        wl.dli_dirty = false;
    }
    gl2.glEnableVertexAttribArray(11);
    gl2.glVertexAttribPointer(11, 4, GL_UNSIGNED_BYTE, GL_FALSE, 4, reinterpret_cast<const void*>(0));

    RW_SubmitSets(table, table == RW_SHADER_PROPS ? 2 : 1);

    // Enabled generic arrays would be fetched by later draws too, even from buffers that have
    // since been deleted.
    for (int a : {10, 11, 12, 13}) gl2.glDisableVertexAttribArray(a);
    RW_UnbindVertexStream();
    // RestoreUnit goes back to unit 0 or 1 only, so the higher units are emptied here.
    for (int unit = 4; unit >= 2; unit--) BindUnit(unit, 0);
    if (table == RW_SHADER_PROPS) BindUnit(5, 0);
    RestoreUnit();
    Prog_Use(0);
    VA_InvalidateState();
    Prof_End(PZ_WORLD_SHADER_FLUSH);
}

// Frees all that belongs to the map: the cache, the world buffers, the style textures and the lit
// buffers. RW_Build calls it first, so it also has to work when nothing has been made yet. The
// programs are kept for the next map.
void WL_Release()
{
    RC_Release();
    RW_ReleaseBuffers();
    for (GLuint& t : wl.slots)
        if (t) gl.glDeleteTextures(1, &t);
    wl.slots.clear();
    wl.pages = wl.overlay_pages = wl.world_pages = 0;
    GLB_Delete(&wl.lit);
    if (wl.dli_buffer) gl2.glDeleteBuffers(1, &wl.dli_buffer);
    wl.dli_buffer = 0;
    wl.dli.clear();
    wl.prepared = false;
    wl.surfaces = nullptr;
    // Makes both programs send styles and lights again, even if the next map is drawn under the
    // same frame number.
    wl.world.sent_frame = wl.props.sent_frame = -1;
}

// Resetting the whole struct also clears the failed mark, so the next WL_Prepare or WL_Queue may
// try to build again.
void WL_ShutdownPrograms()
{
    for (wl_program_t* p : {&wl.world, &wl.props}) {
        Prog_Delete(&p->program);
        *p = wl_program_t{};
    }
    wl.props_failure_said = false;
}
