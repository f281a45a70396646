// The world render cache, built once per map: every face the cache can hold goes into one
// static vertex buffer and one index buffer grouped by spatial chunk (4096-unit cells), pass
// and texture bucket; textures are gathered into 2D texture arrays and the lightmap pages into
// one lightmap array where the driver offers them, else buckets are (texture, page) pairs.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "renderer/gl/gl_proc.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/r_local.h"
#include "renderer/props/r_props.h"
#include "renderer/world/r_rcache_local.h"
#include "renderer/world/r_flashlight.h"
#include "renderer/world/r_worldgpu.h"
#include "shared/bspfile.h"

// Turns a loaded map into static buffers that draw in few index runs, and owns the texture arrays,
// the lightmap array and the programs for them. RC_Build drops the old cache, brings stale
// lightmaps up to date, gives each face a pass, an image and a chunk, then sorts the faces so that
// neighbours with equal state merge into one run. Faces it can't hold go to per-chunk lists
// instead. Later light changes rewrite texels through RC_RelightSurface and leave the geometry
// alone. Everything shares rc, which a failed build leaves empty; the programs outlive it.
rc_cache_t rc;
rc_program_t rc_programs[RC_PROGRAMS];

namespace {

// An image's place in the image table is its key here; faces whose image lies at or past this slot
// go to their chunk's special list.
constexpr int kCacheImageSlots = 1024;
constexpr float kCell = 4096;

// Invariant: the dynamic-light redraw tests its depth for equality against the pass's.
constexpr const char* kVertexMain = R"(
invariant gl_Position;
attribute vec2 a_layers;
varying vec2 v_st, v_lm, v_layers;
varying vec3 v_wpos;
void main()
{
    v_st = gl_MultiTexCoord0.xy;
    v_lm = gl_MultiTexCoord1.xy;
    v_layers = a_layers;
    v_wpos = gl_Vertex.xyz;
    fog_vertex(gl_ModelViewMatrix * gl_Vertex);
    gl_Position = ftransform();
}
)";

// Layer numbers arrive interpolated, so they are rounded before use. Lightmap layer 0 means unlit
// and takes a constant instead of a sample, with 2D textures too. With flashlights on, the normal
// comes from screen derivatives and is turned towards the eye. The light is then capped by scaling
// all three channels together, which keeps its hue: (3.5, 1.75, 0) becomes (1.75, 0.875, 0).
constexpr const char* kFragmentMain = R"(
#ifdef TEX_ARRAY
uniform sampler2DArray u_tex, u_lm;
#else
uniform sampler2D u_tex, u_lm;
#endif
uniform float u_inv_intensity, u_alpha;
varying vec2 v_st, v_lm, v_layers;
varying vec3 v_wpos;
void main()
{
#ifdef TEX_ARRAY
    vec4 base = texture2DArray(u_tex, vec3(v_st, floor(v_layers.x + 0.5)));
#else
    vec4 base = texture2D(u_tex, v_st);
#endif
#ifdef ALPHA_MASK
    if (base.a <= 0.60) discard;
#endif
    bool unlit = v_layers.y < 0.5;
    vec3 lm;
    if (unlit) {
        lm = vec3(u_inv_intensity);
    } else {
#ifdef TEX_ARRAY
        lm = texture2DArray(u_lm, vec3(v_lm, floor(v_layers.y + 0.5))).rgb;
#else
        lm = texture2D(u_lm, v_lm).rgb;
#endif
    }
#ifdef FLASHLIGHTS
    bool lit = u_fl_count > 0.5;
#else
    const bool lit = false;
#endif
    if (lit) {
        vec3 n = normalize(cross(dFdx(v_wpos), dFdy(v_wpos)));
        if (dot(n, u_fl_eye - v_wpos) < 0.0) n = -n;
#if defined(ALPHA_MASK) || defined(TRANS_BLEND)
        lm += fl_eval(v_wpos, n, true);
#else
        lm += fl_eval(v_wpos, n, false);
#endif
        float cap = unlit ? max(1.75, 1.75 * u_inv_intensity) : 1.75;
        float top = max(lm.r, max(lm.g, lm.b));
        if (top > cap) lm *= cap / top;
    }
    vec3 c = base.rgb * lm;
    if (lit) c = fl_tonemap(c);
#if defined(ALPHA_MASK)
    float a = base.a;
#elif defined(TRANS_BLEND)
    float a = base.a * u_alpha;
#else
    float a = 1.0;
#endif
    gl_FragColor = vec4(fog_apply(c), a);
}
)";

struct rc_program_row_t {
    const char* name;
    const char* defines;
};
// The order is fixed by the index: opaque, alpha and translucent for 2D textures, the same three
// for arrays, then all six again with flashlights, reached by adding RC_VARIANTS. The extension
// line stands first because GLSL wants it ahead of any code.
constexpr rc_program_row_t kPrograms[RC_PROGRAMS] = {
    {"rc_2d_opaque", ""},
    {"rc_2d_alpha", "#define ALPHA_MASK\n"},
    {"rc_2d_trans", "#define TRANS_BLEND\n"},
    {"rc_arr_opaque", "#extension GL_EXT_texture_array : enable\n#define TEX_ARRAY\n"},
    {"rc_arr_alpha", "#extension GL_EXT_texture_array : enable\n#define TEX_ARRAY\n#define ALPHA_MASK\n"},
    {"rc_arr_trans", "#extension GL_EXT_texture_array : enable\n#define TEX_ARRAY\n#define TRANS_BLEND\n"},
    {"rc_2d_opaque_fl", "#define FLASHLIGHTS\n"},
    {"rc_2d_alpha_fl", "#define ALPHA_MASK\n#define FLASHLIGHTS\n"},
    {"rc_2d_trans_fl", "#define TRANS_BLEND\n#define FLASHLIGHTS\n"},
    {"rc_arr_opaque_fl", "#extension GL_EXT_texture_array : enable\n#define TEX_ARRAY\n#define FLASHLIGHTS\n"},
    {"rc_arr_alpha_fl",
     "#extension GL_EXT_texture_array : enable\n#define TEX_ARRAY\n#define ALPHA_MASK\n#define FLASHLIGHTS\n"},
    {"rc_arr_trans_fl",
     "#extension GL_EXT_texture_array : enable\n#define TEX_ARRAY\n#define TRANS_BLEND\n#define FLASHLIGHTS\n"},
};
// Position counts: a_layers is entry 10 of the 11 handed to GLP_Build, and the null entries name
// no attribute.
constexpr const char* kAttributes[11] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, "a_layers"};

// One per distinct image in use, shared by its faces; a negative array means the image is drawn
// from its own 2D texture.
struct rc_texentry_t {
    image_t* image;
    bool mipmapped, anisotropic;
    int array, layer;
};

// One cached face, as indices only, so that sorting moves little data.
struct rc_record_t {
    int surface, chunk, pass, bucket;
};


// Whether an image's own texture samples with anisotropic filtering: the array it joins must
// sample as it does, or a nearest-filtered grate shows other edges from the array than from
// its own texture.
bool SamplesAnisotropic(const image_t* image)
{
    // Binds the texture directly, past the binding tracked in r_images, so the caller has to mark
    // that as unknown afterwards.
    if (gl_layer.max_anisotropy <= 0 || !image->texnum) return false;
    GLint level = 1;
    gl.glBindTexture(GL_TEXTURE_2D, image->texnum);
    gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &level);
    return level > 1;
}

// The array an image joins: the first with its size, filters, mips and anisotropy that has room.
int ArrayFor(std::vector<rc_texarray_t>& arrays, const rc_texentry_t& e, int capacity)
{
    const image_t* image = e.image;
    // Full arrays are passed over, so like images spill into another one: 300 of them at a
    // capacity of 256 make arrays of 256 and 44 layers.
    for (size_t i = 0; i < arrays.size(); i++) {
        const rc_texarray_t& a = arrays[i];
        if (a.width == image->upload_width && a.height == image->upload_height && a.min_filter == image->min_filter &&
            a.mag_filter == image->mag_filter && a.mipmapped == e.mipmapped && a.anisotropic == e.anisotropic &&
            a.layers < capacity)
            return static_cast<int>(i);
    }
    // Starts with no layers; the caller takes one by raising the count, and the GL texture is made
    // later, once the final count is known.
    rc_texarray_t a{};
    a.width = image->upload_width;
    a.height = image->upload_height;
    a.min_filter = image->min_filter;
    a.mag_filter = image->mag_filter;
    a.mipmapped = e.mipmapped;
    a.anisotropic = e.anisotropic;
    // The first image stands for the whole array when anisotropy is read again; its texture name
    // is kept to notice if the image has been given another texture since.
    a.source = image;
    a.source_texture = image->texnum;
    arrays.push_back(a);
    return static_cast<int>(arrays.size() - 1);
}

// Counts down to 1 by 1, so the longer side decides: 256 by 64 has 9 levels. The cap of 14 is
// enough for a side of 8192.
int LevelCount(int width, int height)
{
    int levels = 1;
    while ((width > 1 || height > 1) && levels < 14) {
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        levels++;
    }
    return levels;
}

// A layer's mips made from its level 0 (`texels`, the array's size) by the driver's own mip
// generation on a scratch image, then copied into the layer. Generating them on the array itself
// leaves an array that Mesa's llvmpipe waits on, for its rasteriser threads to drain, at every
// draw that samples it; the scratch image gives the same texels without that.
void GenerateLayerMips(const rc_texarray_t& a, int layer, const std::vector<uint8_t>& texels, GLuint* scratch,
                       std::vector<uint8_t>& mip)
{
    // Made on first use and shared by all layers of a fill; FillArrays deletes it.
    if (!*scratch) gl.glGenTextures(1, scratch);
    gl.glBindTexture(GL_TEXTURE_2D, *scratch);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, a.width, a.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // Set before the generation, so that the driver makes just the levels the array has storage
    // for.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, a.levels - 1);
    gl2.glGenerateMipmap(GL_TEXTURE_2D);
    for (int level = 1, w = a.width, h = a.height; level < a.levels; level++) {
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
        mip.resize(static_cast<size_t>(w) * h * 4);
        gl.glBindTexture(GL_TEXTURE_2D, *scratch);
        gl.glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, mip.data());
        gl.glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, a.name);
        gl2.glTexSubImage3D(GL_TEXTURE_2D_ARRAY_EXT, level, 0, 0, layer, w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            mip.data());
    }
}

bool HasAlpha(const image_t* image)
{
    // If the query writes nothing, the image counts as having alpha, which costs memory but loses
    // no transparency.
    GLint bits = 8;
    gl.glBindTexture(GL_TEXTURE_2D, image->texnum);
    gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &bits);
    return bits > 0;
}

// Creates every array and copies its images into their layers, read back from their textures.
void FillArrays(std::vector<rc_texentry_t>& entries)
{
    const bool generate = gl2.glGenerateMipmap != nullptr;
    std::vector<uint8_t> texels, mip;
    GLuint scratch = 0;
    // An array whose images have no alpha holds none either, as their own textures: they sample
    // alike (alpha 1), and a software rasteriser filters three channels a texel, not four.
    std::vector<bool> alpha(rc.arrays.size(), false);
    // One image with alpha gives the whole array an alpha channel, since all layers share a
    // format.
    for (const rc_texentry_t& e : entries)
        if (e.array >= 0 && !alpha[e.array]) alpha[e.array] = HasAlpha(e.image);
    // Storage comes only after every image has joined, as glTexImage3D fixes the number of layers.
    for (size_t i = 0; i < rc.arrays.size(); i++) {
        rc_texarray_t& a = rc.arrays[i];
        a.levels = a.mipmapped ? LevelCount(a.width, a.height) : 1;
        gl.glGenTextures(1, &a.name);
        gl.glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, a.name);
        for (int level = 0, w = a.width, h = a.height; level < a.levels; level++) {
            gl2.glTexImage3D(GL_TEXTURE_2D_ARRAY_EXT, level, alpha[i] ? GL_RGBA8 : GL_RGB8, w, h, a.layers, 0, GL_RGBA,
                             GL_UNSIGNED_BYTE, nullptr);
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
        }
        // Without this limit an array with fewer levels than its size allows would be incomplete
        // under a mipmap filter.
        gl.glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_MAX_LEVEL, a.levels - 1);
    }
    for (rc_texentry_t& e : entries) {
        if (e.array < 0) continue;
        rc_texarray_t& a = rc.arrays[e.array];
        // With mip generation only level 0 is read back, and the rest is made from it; without it
        // every level is copied from the image's texture.
        const int copied = generate ? 1 : a.levels;
        for (int level = 0, w = a.width, h = a.height; level < copied; level++) {
            gl.glBindTexture(GL_TEXTURE_2D, e.image->texnum);
            GLint tw = 0, th = 0;
            gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &tw);
            gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &th);
            // glGetTexImage writes the texture's own size, so a level larger than the array's
            // would overrun the buffer sized below.
            if (tw != w || th != h) break;
            texels.resize(static_cast<size_t>(w) * h * 4);
            gl.glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            gl.glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, a.name);
            gl2.glTexSubImage3D(GL_TEXTURE_2D_ARRAY_EXT, level, 0, 0, e.layer, w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                texels.data());
            if (generate && a.levels > 1) GenerateLayerMips(a, e.layer, texels, &scratch, mip);
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
        }
    }
    if (scratch) gl.glDeleteTextures(1, &scratch);
    gl.glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, 0);
    // Comes last because it also marks the tracked texture binding as unknown after the direct
    // binds above.
    RC_ApplyArrayFilters();
}

// The lightmap array: layer 0 white, layer i the current content of page i.
bool BuildLightmapArray()
{
    const int pages = lm.current_page;
    // Pages count from 1, so a current_page of 5 means pages 1 to 4 and an array of 5 layers, each
    // page at the layer of its own number. No pages, or more than the driver has layers for, sends
    // the build back to 2D textures.
    if (pages <= 1 || pages > gl_layer.texture_array_layers) return false;
    const int w = lm.block_width, h = lm.block_height;
    gl.glGenTextures(1, &rc.lm_array);
    gl.glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, rc.lm_array);
    gl2.glTexImage3D(GL_TEXTURE_2D_ARRAY_EXT, 0, GL_RGBA8, w, h, pages, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_MAX_LEVEL, 0);
    std::vector<uint8_t> texels(static_cast<size_t>(w) * h * 4, 255);
    gl2.glTexSubImage3D(GL_TEXTURE_2D_ARRAY_EXT, 0, 0, 0, 0, w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    for (int page = 1; page < pages; page++) {
        gl.glBindTexture(GL_TEXTURE_2D, LM_PageTexture(page));
        gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        gl.glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, rc.lm_array);
        gl2.glTexSubImage3D(GL_TEXTURE_2D_ARRAY_EXT, 0, 0, 0, page, w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            texels.data());
    }
    gl.glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, 0);
    rc.lm_pages = pages;
    return true;
}

// Finds or adds the group of faces that can be drawn without a state change. An array bucket
// ignores the page, because each vertex carries its layers: one texture on pages 1 and 2 needs two
// 2D buckets but a single array bucket.
int BucketFor(bool array, int texarray, unsigned texture, int page)
{
    for (size_t i = 0; i < rc.buckets.size(); i++) {
        const rc_bucket_t& b = rc.buckets[i];
        if (b.array != array) continue;
        if (array ? b.texarray == texarray : (b.texture == texture && b.page == page)) return static_cast<int>(i);
    }
    // Fields that don't apply get fixed values.
    rc.buckets.push_back({array, array ? texarray : -1, array ? 0u : texture, array ? 0 : page});
    return static_cast<int>(rc.buckets.size() - 1);
}

bool HasSamplesAndPage(const rsurface_t* s) { return s->samples && s->lightmap_page >= 1; }

}  // namespace

// Gives the pass: 0 opaque, 1 alpha-tested, 2 and 3 translucent for SURF_TRANS33 and SURF_TRANS66,
// or -1 for a face the cache can't hold.
int RC_ClassifySurface(const rsurface_t* s)
{
    const rpoly_t* p = s->polys;
    // RC_Build writes the vertices of the first polygon only, so a face with more than one must be
    // refused or part of it would vanish.
    if (!s->texinfo || !p || p->next || p->chain || p->vertex_count < 3) return -1;
    const int tf = s->texinfo->flags;
    const surfmaterial_t* m = s->texinfo->material;
    if ((tf & (SURF_SKY | SURF_WARP | 0x40)) || (s->flags & (0x4 | SURFACE_WARPED | 0x200 | 0x400 | SURFACE_OVERLAY)) ||
        s->texinfo->next)
        return -1;
    // These bits bar a face from the alpha and translucent passes but not from the opaque one.
    const int differs = m ? m->differs & 0xF : 0;
    if (RW_AlphaBatchable(s)) return differs ? -1 : 1;
    if (!(tf & (SURF_TRANS33 | SURF_TRANS66)) && !(m && m->alpha_mode == 2)) return 0;
    // A face that blends by its material alone, with neither translucency flag, is refused too.
    if (differs || !(tf & (SURF_TRANS33 | SURF_TRANS66))) return -1;
    return (tf & SURF_TRANS33) ? 2 : 3;
}

// Decides whether a face takes its lightmap or the constant light. Translucent faces are lit only
// with flag 0x10000 or with samples of their own. The texinfo must exist; RC_Build asks only about
// faces that passed RC_ClassifySurface.
bool RC_SurfaceLit(const rsurface_t* s)
{
    const int tf = s->texinfo->flags;
    if ((tf & (SURF_SKY | SURF_WARP)) || (s->flags & SURFACE_WARPED)) return false;
    return !(tf & (SURF_TRANS33 | SURF_TRANS66 | 0x1000)) || (tf & 0x10000) || (s->samples && s->styles[0] != 255);
}

// The flashlights' build is made on the first frame they light; should it fail, the plain one
// draws, unlit by them, rather than no faces at all.
rc_program_t* RC_Program(int index)
{
    rc_program_t* lit = FL_Shining() ? RC_ProgramBuild(index, true) : nullptr;
    return lit ? lit : RC_ProgramBuild(index, false);
}

// Compiles on first request and remembers the outcome both ways, so a program that failed is not
// compiled again at every draw. Null means that this variant can't be used.
rc_program_t* RC_ProgramBuild(int kind, bool flashlights)
{
    const int index = kind + (flashlights ? RC_VARIANTS : 0);
    rc_program_t* p = &rc_programs[index];
    if (p->built) return p;
    if (p->failed) return nullptr;
    // The shared snippets come first, since the main functions call what they define.
    const std::string vertex = std::string(kWorldFogVertex) + kVertexMain;
    const std::string fragment = std::string(kWorldFogApply) + FL_WorldSnippet() + kFragmentMain;
    if (!GLP_Build(&p->program, kPrograms[index].name, vertex.c_str(), fragment.c_str(), kPrograms[index].defines,
                   kAttributes, 11)) {
        p->failed = true;
        return nullptr;
    }
    // Kept with the program, so that drawing needs no lookups by name.
    p->u_tex = GLP_Uniform(&p->program, "u_tex");
    p->u_lm = GLP_Uniform(&p->program, "u_lm");
    p->u_fogon = GLP_Uniform(&p->program, "u_fogon");
    p->u_inv_intensity = GLP_Uniform(&p->program, "u_inv_intensity");
    p->u_alpha = GLP_Uniform(&p->program, "u_alpha");
    p->built = true;
    return p;
}

// On false nothing is cached and the caller has to draw the world another way. A wish for arrays
// that can't be met is no failure: the build goes on with 2D textures.
bool RC_Build(rmodel_t* world, bool array_mode)
{
    RC_Release();
    // The wish is stored beside the outcome, so a fallback to 2D can be told from a request for
    // 2D.
    const bool requested = array_mode;
    if (!world || world->surface_count <= 0 || !gl_layer.gpu_path || world->overlay_surface_count > 0) return false;
    auto builds = [](int first, int last) {
        for (int i = first; i <= last; i++)
            if (!RC_ProgramBuild(i, false)) return false;
        return true;
    };
    // Needed in array mode as well: an image with a side over 1024 joins no array and is drawn
    // from its own texture.
    if (!builds(RC_2D_OPAQUE, RC_2D_TRANS)) return false;
    if (array_mode && (!gl_layer.texture_array || !builds(RC_ARR_OPAQUE, RC_ARR_TRANS))) array_mode = false;
    // Lightmaps a paint left to be rebuilt are brought up to date first.
    for (int i = 0; i < world->surface_count; i++) {
        rsurface_t* s = &world->surfaces[i];
        if ((s->flags & SURFACE_LIGHT_CHANGED) && HasSamplesAndPage(s)) {
            s->flags &= ~SURFACE_LIGHT_CHANGED;
            RC_RelightSurface(s);
        }
    }
    // Must follow the relighting, because it copies the page textures as they stand now.
    if (array_mode && !BuildLightmapArray()) array_mode = false;

    // Texture entries and arrays.
    const int faces = world->surface_count;
    // Both tables run parallel to the map's surfaces; -1 marks a face that isn't cached or has no
    // image entry.
    std::vector<int> pass(faces, -1), entry_of(faces, -1);
    std::vector<int> entry_by_slot(kCacheImageSlots, -1);
    std::vector<rc_texentry_t> entries;
    const int capacity = std::min(gl_layer.texture_array_layers, 256);
    for (int i = 0; i < faces; i++) {
        const rsurface_t* s = &world->surfaces[i];
        pass[i] = RC_ClassifySurface(s);
        if (pass[i] < 0) continue;
        image_t* image = s->texinfo->image;
        // An image outside the table gives a slot out of range and is refused below, before the
        // slot is used as an index.
        const long slot = image ? image - r_images.table : -1;
        if (slot < 0 || slot >= kCacheImageSlots || !image->texnum) {
            pass[i] = -1;
            continue;
        }
        // The first face to use an image makes its entry; later ones reuse it, so no image takes
        // two layers.
        if (entry_by_slot[slot] < 0) {
            rc_texentry_t e{image, image->mip_levels > 1, false, -1, 0};
            if (array_mode && image->upload_width >= 1 && image->upload_width <= 1024 && image->upload_height >= 1 &&
                image->upload_height <= 1024) {
                e.anisotropic = SamplesAnisotropic(image);
                e.array = ArrayFor(rc.arrays, e, capacity);
                // The count before the increment is the new layer, so an array's first image gets
                // layer 0.
                e.layer = rc.arrays[e.array].layers++;
            }
            entry_by_slot[slot] = static_cast<int>(entries.size());
            entries.push_back(e);
        }
        entry_of[i] = entry_by_slot[slot];
    }
    if (array_mode) FillArrays(entries);

    // Submodels and chunks.
    std::vector<int> submodel(faces, 0);
    const int submodels = std::max(1, world->submodel_count);
    // Starts at 1 because faces no submodel claims keep 0, the world itself.
    for (int m = 1; m < world->submodel_count; m++) {
        const rsubmodel_t& sub = world->submodels[m];
        for (int k = 0; k < sub.face_count; k++)
            if (sub.first_face + k >= 0 && sub.first_face + k < faces) submodel[sub.first_face + k] = m;
    }
    rc.submodels.assign(submodels, {0, 0});
    std::vector<std::vector<std::pair<std::array<int, 3>, int>>> cells(submodels);
    std::vector<int> chunk_of(faces, -1);
    for (int i = 0; i < faces; i++) {
        const rsurface_t* s = &world->surfaces[i];
        if (!s->polys || !s->texinfo) continue;
        const int m = submodel[i];
        // The world and submodels of more than 512 faces are split by cell; a smaller one stays
        // whole, in cell (0, 0, 0).
        const bool celled = m == 0 || (m < world->submodel_count && world->submodels[m].face_count > 512);
        std::array<int, 3> cell = {0, 0, 0};
        if (celled) {
            double centre[3] = {0, 0, 0};
            int n = 0;
            for (const rpoly_t* p = s->polys; p; p = p->next)
                for (int v = 0; v < p->vertex_count; v++, n++)
                    for (int c = 0; c < 3; c++) centre[c] += p->verts[v][c];
            // A face goes by the mean of its vertices. Rounding down keeps cells of equal size
            // across the origin: -100 falls in cell -1 and 100 in cell 0, where truncation would
            // put both in 0.
            for (int c = 0; c < 3; c++) cell[c] = static_cast<int>(std::floor(centre[c] / std::max(n, 1) / kCell));
        }
        int chunk = -1;
        for (const auto& known : cells[m])
            if (known.first == cell) chunk = known.second;
        if (chunk < 0) {
            chunk = static_cast<int>(rc.chunks.size());
            cells[m].push_back({cell, chunk});
            rc_chunk_t c{};
            // Inverted bounds, so that the first vertex sets both ends.
            for (int k = 0; k < 3; k++) c.mins[k] = 99999, c.maxs[k] = -99999;
            rc.chunks.push_back(std::move(c));
        }
        chunk_of[i] = chunk;
        rc_chunk_t& c = rc.chunks[chunk];
        for (const rpoly_t* p = s->polys; p; p = p->next)
            for (int v = 0; v < p->vertex_count; v++)
                for (int k = 0; k < 3; k++) {
                    // The box takes in whole faces, though they were placed by their centres, so
                    // boxes of neighbouring chunks can overlap.
                    c.mins[k] = std::min(c.mins[k], p->verts[v][k]);
                    c.maxs[k] = std::max(c.maxs[k], p->verts[v][k]);
                }
    }
    // Chunks are numbered per submodel in order.
    {
        // Chunks were made in face order, which can mix submodels. Afterwards each submodel owns
        // one unbroken range: if chunks 0 and 2 are the world's and 1 is a door's, they become 0,
        // 1 and 2 in that order.
        std::vector<rc_chunk_t> ordered;
        std::vector<int> renumber(rc.chunks.size());
        for (int m = 0; m < submodels; m++) {
            rc.submodels[m].first_chunk = static_cast<int>(ordered.size());
            for (const auto& known : cells[m]) {
                renumber[known.second] = static_cast<int>(ordered.size());
                ordered.push_back(std::move(rc.chunks[known.second]));
            }
            rc.submodels[m].chunk_count = static_cast<int>(ordered.size()) - rc.submodels[m].first_chunk;
        }
        rc.chunks = std::move(ordered);
        // Without this the faces would still point at the old numbers.
        for (int& c : chunk_of)
            if (c >= 0) c = renumber[c];
    }
    // The margin gives the box of a flat face some thickness.
    for (rc_chunk_t& c : rc.chunks)
        for (int k = 0; k < 3; k++) c.mins[k] -= 1, c.maxs[k] += 1;

    // Build records, buckets and the per-chunk lists.
    std::vector<rc_record_t> records;
    std::vector<int> vertex_base(faces, -1);
    int vertices = 0, indices = 0;
    for (int i = 0; i < faces; i++) {
        rsurface_t* s = &world->surfaces[i];
        // A face without polygons or texinfo has no chunk and ends up in none of the lists.
        if (chunk_of[i] < 0) continue;
        rc_chunk_t& c = rc.chunks[chunk_of[i]];
        // Tested before the pass, because RC_ClassifySurface refuses sky too and it would land
        // among the special faces.
        if (s->texinfo->flags & SURF_SKY) {
            c.sky.push_back(s);
            continue;
        }
        if (pass[i] < 0 || entry_of[i] < 0) {
            c.special.push_back(s);
            continue;
        }
        if (s->texinfo->material && s->texinfo->material->reflection_strength > 0) c.reflective.push_back(s);
        const rc_texentry_t& e = entries[entry_of[i]];
        const bool lit = RC_SurfaceLit(s);
        // Page 0 stands for unlit, so unlit faces of one texture share a bucket whatever page they
        // hold.
        const int page = lit && s->lightmap_page > 0 ? s->lightmap_page : 0;
        const bool array = e.array >= 0 && rc.lm_array;
        const int bucket = BucketFor(array, e.array, e.image->texnum, page);
        records.push_back({i, chunk_of[i], pass[i], bucket});
        vertex_base[i] = vertices;
        vertices += s->polys->vertex_count;
        // A fan of n vertices makes n - 2 triangles: 5 vertices need 9 indices.
        indices += 3 * (s->polys->vertex_count - 2);
        if (pass[i] <= 1) c.cached_surfaces++;
        if (lit && pass[i] == 0) c.lit_opaque.push_back(s);
        if (lit && pass[i] == 1) c.lit_alpha.push_back(s);
        // Faces lit by more than style 0 alone are listed, as their light can change with the
        // styles.
        if (s->samples && (s->styles[0] != 0 || s->styles[1] != 255)) rc.style_surfaces.push_back(s);
    }
    // With nothing to put in the buffers the build counts as failed.
    if (records.empty()) {
        RC_Release();
        return false;
    }

    // Clusters and areas of the world's chunks. A map without visibility has no clusters (its
    // leaves' numbers describe nothing), yet its leaves still lie in areas: the area mask comes
    // from every leaf the walk could reach, as the walk tests each leaf's area whatever its
    // cluster, or the view's area bits would hide every chunk.
    const int world_chunks = rc.submodels[0].chunk_count;
    for (int l = 0; l < world->leaf_count; l++) {
        const rleaf_t& leaf = world->leaves[l];
        if (leaf.cluster < 0 && leaf.contents == 1) continue;   // solid: the walk never enters it
        for (int k = 0; k < leaf.mark_count; k++) {
            const long index = leaf.first_mark[k] - world->surfaces;
            // Chunks past the world's belong to submodels, which get no clusters or areas here.
            if (index < 0 || index >= faces || chunk_of[index] < 0 || chunk_of[index] >= world_chunks) continue;
            rc_chunk_t& c = rc.chunks[chunk_of[index]];
            // 32 areas to a word: area 37 sets bit 5 of word 1.
            if (leaf.area >= 0 && leaf.area < 256) c.areas[leaf.area >> 5] |= 1u << (leaf.area & 31);
            // Comparing with the last entry catches the common case of one leaf adding the same
            // cluster for face after face; the sort below removes the other repeats.
            if (leaf.cluster >= 0 && (c.clusters.empty() || c.clusters.back() != leaf.cluster))
                c.clusters.push_back(leaf.cluster);
        }
    }
    for (rc_chunk_t& c : rc.chunks) {
        std::sort(c.clusters.begin(), c.clusters.end());
        c.clusters.erase(std::unique(c.clusters.begin(), c.clusters.end()), c.clusters.end());
    }

    // Buffers in record order, and the runs.
    std::sort(records.begin(), records.end(), [](const rc_record_t& a, const rc_record_t& b) {
        if (a.chunk != b.chunk) return a.chunk < b.chunk;
        if (a.pass != b.pass) return a.pass < b.pass;
        if (a.bucket != b.bucket) return a.bucket < b.bucket;
        return a.surface < b.surface;
    });
    // Nine floats a vertex: seven copied from the polygon, then the texture layer and the lightmap
    // layer. Vertices stay where vertex_base put them, in face order; only the indices follow the
    // sort.
    std::vector<float> vbo(static_cast<size_t>(vertices) * 9);
    std::vector<uint32_t> ibo;
    ibo.reserve(static_cast<size_t>(indices));
    // Faces outside the cache keep -1.
    rc.first_index.assign(static_cast<size_t>(faces), -1);
    for (size_t r = 0; r < records.size(); r++) {
        const rc_record_t& rec = records[r];
        const rsurface_t* s = &world->surfaces[rec.surface];
        const rpoly_t* p = s->polys;
        const rc_texentry_t& e = entries[entry_of[rec.surface]];
        const float tex_layer = rc.buckets[rec.bucket].array ? static_cast<float>(e.layer) : 0.0f;
        // Written in 2D mode too, where it picks no layer but still tells the shader that the face
        // is lit.
        const float lm_layer = RC_SurfaceLit(s) && s->lightmap_page > 0 ? static_cast<float>(s->lightmap_page) : 0.0f;
        const uint32_t base = static_cast<uint32_t>(vertex_base[rec.surface]);
        for (int v = 0; v < p->vertex_count; v++) {
            float* out = &vbo[(static_cast<size_t>(base) + v) * 9];
            std::memcpy(out, p->verts[v], sizeof(float[7]));
            out[7] = tex_layer;
            out[8] = lm_layer;
        }
        const int first = static_cast<int>(ibo.size());
        rc.first_index[rec.surface] = first;
        // Every triangle starts at the first vertex: four vertices from 10 on give 10, 11, 12 and
        // 10, 12, 13.
        for (int k = 1; k + 1 < p->vertex_count; k++) {
            ibo.push_back(base);
            ibo.push_back(base + k);
            ibo.push_back(base + k + 1);
        }
        std::vector<rc_run_t>& runs = rc.chunks[rec.chunk].runs[rec.pass];
        // Equal state in the previous record means its indices end where these begin, so the run
        // can simply grow. A new run also stores its byte offset, four times its first index, as
        // indices are 32 bits wide.
        const bool joins = r > 0 && records[r - 1].chunk == rec.chunk && records[r - 1].pass == rec.pass &&
                           records[r - 1].bucket == rec.bucket;
        if (joins)
            runs.back().count += static_cast<int>(ibo.size()) - first;
        else
            runs.push_back({rec.pass, rec.bucket, first, static_cast<int>(ibo.size()) - first,
                            static_cast<intptr_t>(first) * 4});
    }
    if (!GLB_CreateStatic(&rc.vertices, GL_ARRAY_BUFFER, vbo.data(), static_cast<int>(vbo.size() * sizeof(float))) ||
        !GLB_CreateStatic(&rc.indices, GL_ELEMENT_ARRAY_BUFFER, ibo.data(),
                          static_cast<int>(ibo.size() * sizeof(uint32_t)))) {
        RC_Release();
        return false;
    }
    // Unbound so that later draws from client memory don't have their pointers taken as offsets
    // into these buffers.
    GLB_Bind(GL_ARRAY_BUFFER, 0);
    GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, 0);
    std::fill(std::begin(rc.style_white), std::end(rc.style_white), 3.0f);
    // Set only once nothing can fail any more; until then RC_AddDirtySurface ignores what it is
    // given.
    rc.ready = true;
    rc.array_mode = array_mode;
    rc.requested_array = requested;
    rc.drawn_frame = -1;
    rc.surfaces = world->surfaces;
    rc.surface_count = world->surface_count;
    rc.vertex_count = vertices;
    rc.triangle_count = static_cast<int>(ibo.size() / 3);
    // Textures were bound directly above, so the tracked bindings are stale; this value matches no
    // texture and forces the next bind through.
    r_images.bound[0] = r_images.bound[1] = static_cast<uint32_t>(-1);
    R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER,
                "chunked world: %d chunks (%d submodels), %d tex arrays, %d buckets, lm_pages=%d lm_arr=%u multi=%d, "
                "%d verts, %d tris (%s)\n",
                static_cast<int>(rc.chunks.size()), world->submodel_count, static_cast<int>(rc.arrays.size()),
                static_cast<int>(rc.buckets.size()), lm.current_page, rc.lm_array, gl_layer.multi_draw ? 1 : 0,
                vertices, rc.triangle_count, array_mode ? "texture arrays" : "2D batches");
    return true;
}

void RC_RelightSurface(rsurface_t* s)
{
    static uint8_t block[34 * 34 * 4];
    const int w = Mod_LightWidth(s), h = Mod_LightHeight(s);
    // The static block has room for 34 * 34 samples of 4 bytes; a larger face is left as it is.
    if (w * h > 34 * 34) return;
    // A copy, so that leaving out the dynamic light affects this block alone and not the shared
    // inputs.
    lm_inputs_t inputs = lm_inputs;
    inputs.dynamic = 0;   // the cache's faces take their dynamic light in the program
    LM_BuildBlock(s, block, w * 4, inputs);
    LM_SetCachedStyles(s);
    GL_BindTexture(LM_PageTexture(s->lightmap_page));
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, s->light_s, s->light_t, w, h, GL_RGBA, GL_UNSIGNED_BYTE, block);
    // The array holds its own copy of the pages, so the block goes to both. While RC_Build
    // relights faces there is no array yet, and BuildLightmapArray picks the change up from the
    // page.
    if (rc.lm_array && s->lightmap_page < rc.lm_pages && s->extents[0] <= 2047 && s->extents[1] <= 2047) {
        gl.glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, rc.lm_array);
        gl2.glTexSubImage3D(GL_TEXTURE_2D_ARRAY_EXT, 0, s->light_s, s->light_t, s->lightmap_page, w, h, 1, GL_RGBA,
                            GL_UNSIGNED_BYTE, block);
        gl.glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, 0);
    }
    rw_stats.relit_surfaces++;
}

// Queues the surface without checking for repeats, so several marks on one face queue it several
// times.
void RC_AddDirtySurface(rsurface_t* s)
{
    if (rc.ready && s) rc.dirty.push_back(s);
}

// Also runs on an empty cache, as RC_Build calls it first. Resetting rc drops the dirty queue and
// the chunk lists, which point into the map's surfaces, so it has to run before those are freed.
void RC_Release()
{
    GLB_Delete(&rc.vertices);
    GLB_Delete(&rc.indices);
    if (rc.lm_array) gl.glDeleteTextures(1, &rc.lm_array);
    for (rc_texarray_t& a : rc.arrays)
        if (a.name) gl.glDeleteTextures(1, &a.name);
    rc = rc_cache_t{};
}

void RC_ShutdownPrograms()
{
    RC_ShutdownShadowProgram();
    for (rc_program_t& p : rc_programs) {
        Prog_Delete(&p.program);
        // Clears the failed mark as well, so the next request compiles every program afresh.
        p = rc_program_t{};
    }
}

bool RC_ArrayMode() { return rc.ready && rc.array_mode; }

void RC_ApplyArrayFilters()
{
    // Anisotropy follows the arrays' images, which a change of gl_anisotropy has just set anew.
    for (rc_texarray_t& a : rc.arrays)
        if (a.source && a.source->texnum == a.source_texture) a.anisotropic = SamplesAnisotropic(a.source);
    // The check above binds textures directly, so the tracked binding of this unit no longer
    // holds.
    r_images.bound[r_images.current_unit] = static_cast<uint32_t>(-1);
    for (const rc_texarray_t& a : rc.arrays) {
        if (!a.name) continue;
        gl.glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, a.name);
        // World texture coordinates run past 0 to 1 and rely on tiling.
        gl.glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_WRAP_S, GL_REPEAT);
        gl.glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_WRAP_T, GL_REPEAT);
        // A filter of 0 means the image asked for none of its own and follows the current default.
        const int mag = a.mag_filter ? a.mag_filter : r_images.filter_max;
        // Without mips the default minification is the magnification filter, as for 2D images.
        const int min = a.min_filter ? a.min_filter : a.mipmapped ? r_images.filter_min : r_images.filter_max;
        gl.glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_MAG_FILTER, mag);
        gl.glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_MIN_FILTER, min);
        // The setting is kept between 1 and the driver's limit: 16 on a driver that allows 8 gives
        // 8, and 0 gives 1. An array with neither mips nor anisotropic images is left alone.
        if ((a.mipmapped || a.anisotropic) && gl_layer.max_anisotropy > 0)
            gl.glTexParameterf(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                               std::min(gl_layer.max_anisotropy, std::max(1.0f, gl_anisotropy ? gl_anisotropy->value : 1)));
    }
    gl.glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, 0);
}
