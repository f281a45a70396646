// Lightmap pages and light styles: the packing state, what the block builder reads of the
// view, and the per-draw updates and chains of the classic drawing.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/r_model.h"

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
void R_AddDlightsToBlock(const rsurface_t* surface);
void LM_SetCachedStyles(rsurface_t* surface);
// The first style whose value changed since the block was built, or -1.
int LM_ChangedStyle(const rsurface_t* surface);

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
void LM_ReleasePages();
// Sets lm_inputs from the current view and cvars.
void LM_TakeViewInputs();
