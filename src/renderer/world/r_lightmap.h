// Lightmap pages and light styles: the packing state, what the block builder reads of the
// view, and the per-draw updates and chains of the classic drawing.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/models/r_model.h"

struct lm_state_t {
    int block_width, block_height;
    std::vector<int> heights;          // per column of the page being filled
    std::vector<uint8_t> buffer;       // the page being filled, RGBA
    int current_page;
    bool extlimits;
    void (*upload)(int page, bool dynamic);   // null: packing only (no driver)
};
extern lm_state_t lm;

// What a block is built from: set from the view before drawing, from full white styles while
// a map loads.
struct lm_inputs_t {
    const lightstyle_t* styles;        // 256
    float modulate;                    // gl_modulate
    char mono;                         // first character of gl_monolightmap
    int dynamic;                       // gl_dynamic
    bool specular;                     // gl_specular
    int frame;                         // the frame counter
    const dlight_t* lights;
    int light_count;
};
extern lm_inputs_t lm_inputs;

void LM_ResetPacking(int block_size);
void LM_ClearHeights();
bool LM_AllocBlock(int w, int h, int* x, int* y);
// Uploads the page being filled (through lm.upload) and, for a static page, moves on; false
// when the pages run out without extended limits.
bool LM_UploadBlock(bool dynamic);
// Places a face's block in the page being filled and builds it there; false when the pages
// run out.
bool LM_CreateSurfaceLightmap(rsurface_t* surface);
void R_BuildLightMap(rsurface_t* surface, uint8_t* dest, int stride);
// The block built from the inputs given instead of the view's.
void LM_BuildBlock(rsurface_t* surface, uint8_t* dest, int stride, const lm_inputs_t& in);
void R_AddDlightsToBlock(const rsurface_t* surface);
void LM_SetCachedStyles(rsurface_t* surface);
// The first style whose value changed since the block was built, or -1.
int LM_ChangedStyle(const rsurface_t* surface);

// Packs the blocks of a chain of faces whose light changes every frame into the page buffer,
// each at a place of its own (dlight_s, dlight_t); whenever the page is full, and at the end,
// flush(first, stop) gets the faces packed so far (up to, not including, stop). False, with the
// block's size, when a block does not fit an empty page.
bool LM_PackDynamicChain(rsurface_t* chain, void (*flush)(rsurface_t* first, rsurface_t* stop), int* failed_w,
                         int* failed_h);

// The driver side (r_lightmap.cpp).
void GL_BeginBuildingLightmaps(rmodel_t* model);
bool GL_EndBuildingLightmaps(char* error, size_t error_size);
unsigned LM_PageTexture(int page);
// The pages were made with an alpha channel (gl_monolightmap A, C or I).
bool LM_PagesCarryAlpha();
int R_UpdateSurfaceLightmap(rsurface_t* surface, bool count, bool* updated);
void R_BlendLightmapChains();
// gl_showtris: white outlines of every fan triangle the lightmap chains hold, over everything.
void R_DrawTriangleOutlines();
void LM_ClearChains();
void LM_ChainSurface(rsurface_t* surface, int page);
// The two-pass drawing's lightmap step: brings the face's block up to date as far as its own
// page goes and chains it where its lightmap is blended from (page 0: built at the blend).
void LM_ChainClassicSurface(rsurface_t* surface);
void LM_ReleasePages();
// Sets lm_inputs from the current view and cvars.
void LM_TakeViewInputs();
