// Lightmap pages on the driver: the page textures (page 0 the dynamic page for blocks whose
// light changes every frame), packing a map's blocks while it loads, the per-draw update of a
// face's block when its styles change or dynamic lights reach it, and the chains the drawing
// without multitexture blends over the frame.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <vector>

#include "renderer/instr/r_instr.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/r_local.h"
#include "shared/bspfile.h"

namespace {

std::vector<unsigned> page_textures;       // 0: not made yet
std::vector<rsurface_t*> page_chains;
int internal_format = GL_RGB;
lightstyle_t load_styles[256];             // full white while a map loads
uint8_t scratch[LM_BLOCK_CLASSIC * LM_BLOCK_CLASSIC * 4];   // one block; blocks are at most 867 texels

char MonoMode() { return gl_monolightmap && gl_monolightmap->string[0] ? gl_monolightmap->string[0] : '0'; }

void EnsurePages(size_t count)
{
    if (page_textures.size() < count) {
        size_t grown = std::max<size_t>(128, page_textures.size());
        while (grown < count) grown *= 2;
        page_textures.resize(grown, 0);
        page_chains.resize(grown, nullptr);
    }
}

void BindPage(int page)
{
    GL_BindTexture(LM_PageTexture(page));
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

void UploadPage(int page, bool dynamic)
{
    BindPage(page);
    if (dynamic) {
        const int height = *std::max_element(lm.heights.begin(), lm.heights.end());
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, lm.block_width, height, GL_RGBA, GL_UNSIGNED_BYTE, lm.buffer.data());
    } else {
        gl.glTexImage2D(GL_TEXTURE_2D, 0, internal_format, lm.block_width, lm.block_height, 0, GL_RGBA,
                        GL_UNSIGNED_BYTE, lm.buffer.data());
        EnsurePages(static_cast<size_t>(page) + 2);
    }
}

void ReplaceRegion(rsurface_t* s, int page)
{
    const int smax = Mod_LightWidth(s), tmax = Mod_LightHeight(s);
    GL_ActivateTextureUnit(GL_TEXTURE1);
    BindPage(page);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, s->light_s, s->light_t, smax, tmax, GL_RGBA, GL_UNSIGNED_BYTE, scratch);
}

}  // namespace

unsigned LM_PageTexture(int page)
{
    if (page < 0) return 0;
    EnsurePages(static_cast<size_t>(page) + 1);
    if (!page_textures[page]) gl.glGenTextures(1, &page_textures[page]);
    return page_textures[page];
}

void LM_ReleasePages()
{
    for (unsigned& texture : page_textures)
        if (texture) gl.glDeleteTextures(1, &texture);
    page_textures.clear();
    page_chains.clear();
}

void LM_TakeViewInputs()
{
    lm_inputs.styles = rv.view.lightstyles ? rv.view.lightstyles : load_styles;
    lm_inputs.modulate = gl_modulate ? gl_modulate->value : 1;
    lm_inputs.mono = MonoMode();
    lm_inputs.dynamic = gl_dynamic ? static_cast<int>(gl_dynamic->value) : 0;
    lm_inputs.specular = gl_specular && gl_specular->value != 0;
    lm_inputs.frame = rv.frame_count;
    lm_inputs.lights = rv.view.dlights;
    lm_inputs.light_count = rv.view.dlights ? rv.view.num_dlights : 0;
}

void GL_BeginBuildingLightmaps(rmodel_t*)
{
    lm.extlimits = dv_extlimits_world && dv_extlimits_world->value != 0;
    LM_ResetPacking(lm.extlimits ? LM_BLOCK_EXTENDED : LM_BLOCK_CLASSIC);
    std::fill(lm.buffer.begin(), lm.buffer.end(), 0);
    EnsurePages(MAX_LIGHTMAPS);
    rv.frame_count = 1;
    rv.window_reflection = nullptr;
    for (lightstyle_t& style : load_styles) style = {{1, 1, 1}, 3};
    LM_TakeViewInputs();
    lm_inputs.styles = load_styles;
    lm_inputs.lights = nullptr;
    lm_inputs.light_count = 0;
    if (rv.dlight_frame == 0) rv.dlight_frame = 1;
    switch (std::toupper(static_cast<unsigned char>(MonoMode()))) {
    case 'A':
    case 'C': internal_format = 4; break;
    case 'I': internal_format = GL_INTENSITY8; break;
    case 'L': internal_format = GL_LUMINANCE8; break;
    default: internal_format = GL_RGB; break;
    }
    BindPage(0);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, internal_format, lm.block_width, lm.block_height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    lm.buffer.data());
    lm.upload = UploadPage;
}

bool GL_EndBuildingLightmaps(char* error, size_t error_size)
{
    const bool fits = LM_UploadBlock(false);
    if (!fits) std::snprintf(error, error_size, "LM_UploadBlock() - MAX_LIGHTMAPS exceeded\n");
    GL_ToggleMultitexture(false);
    return fits;
}

void LM_ClearChains() { std::fill(page_chains.begin(), page_chains.end(), nullptr); }

void LM_ChainSurface(rsurface_t* surface, int page)
{
    if (page < 0) return;
    EnsurePages(static_cast<size_t>(page) + 1);
    surface->lightmap_chain = page_chains[page];
    page_chains[page] = surface;
}

namespace {

enum class lm_change_t { none, per_frame, fixed };

// What a face's block needs before it is drawn: nothing, a block on the dynamic page (its light
// changes every frame) or a rebuild in its own page. A face whose samples changed forgets its
// cached styles and, when lit this frame, has its dynamic light held back while its own page is
// rebuilt (*lit_held); the caller then lights it on the dynamic page.
lm_change_t DecideChange(rsurface_t* s, bool* lit_held)
{
    const int changed = LM_ChangedStyle(s);
    const bool lit = s->dlight_frame == rv.frame_count;
    *lit_held = false;
    // An overlay lightmap larger than the block builder holds is rebuilt by the shader path only.
    if (s->flags & SURFACE_OVERLAY_BIG) return lm_change_t::none;
    if (s->flags & SURFACE_LIGHT_CHANGED) {
        s->flags &= ~SURFACE_LIGHT_CHANGED;
        if (lit) {
            *lit_held = true;
            s->dlight_frame = 0;
        }
        for (float& cached : s->cached_light) cached = -99999;
    } else if ((changed < 0 && !lit) || !gl_dynamic || gl_dynamic->value == 0 ||
               (s->texinfo->flags & (SURF_SKY | SURF_WARP)) || !Mod_SurfaceHasLightmap(s)) {
        return lm_change_t::none;
    }
    const int style = changed >= 0 ? s->styles[changed] : 0;
    const bool animated = style >= 1 && style <= 31;
    if ((!*lit_held && lit) || animated) return lm_change_t::per_frame;
    return lm_change_t::fixed;
}

// Rebuilds the face's block without the light held back and sends it to its own page.
void RebuildInOwnPage(rsurface_t* s)
{
    R_BuildLightMap(s, scratch, Mod_LightWidth(s) * 4);
    LM_SetCachedStyles(s);
    ReplaceRegion(s, s->lightmap_page);
}

}  // namespace

int R_UpdateSurfaceLightmap(rsurface_t* s, bool count, bool* updated)
{
    if (count && s->dlight_frame == rv.frame_count && Prof_Running())
        Prof_CountLitSurface(std::popcount(s->dlight_bits));
    bool lit_held = false;
    const lm_change_t change = DecideChange(s, &lit_held);
    *updated = change != lm_change_t::none;
    if (change == lm_change_t::none) return s->lightmap_page;
    if (change == lm_change_t::fixed) {
        RebuildInOwnPage(s);
        if (!lit_held) return s->lightmap_page;
    }
    if (lit_held) s->dlight_frame = rv.frame_count;
    R_BuildLightMap(s, scratch, Mod_LightWidth(s) * 4);
    ReplaceRegion(s, 0);
    return 0;
}

void LM_ChainClassicSurface(rsurface_t* s)
{
    bool lit_held = false;
    const lm_change_t change = DecideChange(s, &lit_held);
    if (change == lm_change_t::fixed) RebuildInOwnPage(s);
    if (lit_held) s->dlight_frame = rv.frame_count;
    LM_ChainSurface(s, change == lm_change_t::none || (change == lm_change_t::fixed && !lit_held) ? s->lightmap_page : 0);
}

namespace {

// Draws the polygons of faces [first, stop) with lightmap coordinates moved from their own
// place to their place on the dynamic page.
void DrawDynamicRun(rsurface_t* first, rsurface_t* stop)
{
    LM_UploadBlock(true);
    const float ds_unit = 1.0f / static_cast<float>(lm.block_width), dt_unit = 1.0f / static_cast<float>(lm.block_height);
    for (rsurface_t* s = first; s != stop; s = s->lightmap_chain) {
        const float ds = static_cast<float>(s->light_s - s->dlight_s) * ds_unit;
        const float dt = static_cast<float>(s->light_t - s->dlight_t) * dt_unit;
        for (const rpoly_t* p = s->polys; p; p = p->next) {
            gl.glBegin(GL_POLYGON);
            for (int i = 0; i < p->vertex_count; i++) {
                gl.glTexCoord2f(p->verts[i][5] - ds, p->verts[i][6] - dt);
                gl.glVertex3fv(p->verts[i]);
            }
            gl.glEnd();
        }
    }
}

void DrawChainPolys(const rsurface_t* chain)
{
    for (const rsurface_t* s = chain; s; s = s->lightmap_chain)
        for (const rpoly_t* p = s->polys; p; p = p->next) {
            gl.glBegin(GL_POLYGON);
            for (int i = 0; i < p->vertex_count; i++) {
                gl.glTexCoord2f(p->verts[i][5], p->verts[i][6]);
                gl.glVertex3fv(p->verts[i]);
            }
            gl.glEnd();
        }
}

}  // namespace

void R_BlendLightmapChains()
{
    if ((r_fullbright && r_fullbright->value != 0) || !r_worldmodel || !r_worldmodel->light_samples) return;
    gl.glDepthMask(GL_FALSE);
    const bool replace = gl_lightmap && gl_lightmap->value != 0;
    if (!replace) {
        gl.glEnable(GL_BLEND);
        const char mono = static_cast<char>(std::toupper(static_cast<unsigned char>(MonoMode())));
        if (gl_saturatelighting && gl_saturatelighting->value != 0)
            gl.glBlendFunc(GL_ONE, GL_ONE);
        else if (MonoMode() == '0' || mono == 'I' || mono == 'L')
            gl.glBlendFunc(GL_ZERO, GL_SRC_COLOR);
        else
            gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    for (size_t page = 1; page < page_chains.size(); page++) {
        if (!page_chains[page]) continue;
        GL_BindTexture(LM_PageTexture(static_cast<int>(page)));
        DrawChainPolys(page_chains[page]);
    }
    // Faces whose light changes every frame share the dynamic page, a pageful at a time.
    if (gl_dynamic && gl_dynamic->value != 0 && !page_chains.empty() && page_chains[0]) {
        GL_BindTexture(LM_PageTexture(0));
        int w = 0, h = 0;
        if (!LM_PackDynamicChain(page_chains[0], DrawDynamicRun, &w, &h))
            ri.VID_RefError(ERR_DROP, "Consecutive calls to LM_AllocBlock(%d,%d) failed (dynamic)\n", w, h);
    }
    gl.glDisable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glDepthMask(GL_TRUE);
}

void R_DrawTriangleOutlines()
{
    if (!gl_showtris || gl_showtris->value == 0) return;
    gl.glDisable(GL_TEXTURE_2D);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glColor4f(1, 1, 1, 1);
    for (rsurface_t* chain : page_chains)
        for (rsurface_t* s = chain; s; s = s->lightmap_chain)
            for (const rpoly_t* p = s->polys; p; p = p->next)
                for (int i = 2; i < p->vertex_count; i++) {
                    gl.glBegin(GL_LINE_STRIP);
                    gl.glVertex3fv(p->verts[0]);
                    gl.glVertex3fv(p->verts[i - 1]);
                    gl.glVertex3fv(p->verts[i]);
                    gl.glVertex3fv(p->verts[0]);
                    gl.glEnd();
                }
    gl.glEnable(GL_DEPTH_TEST);
    gl.glEnable(GL_TEXTURE_2D);
}

bool LM_PagesCarryAlpha() { return internal_format == 4 || internal_format == GL_INTENSITY8; }
