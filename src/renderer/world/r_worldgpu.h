// The world on the GPU: the static world vertex buffer and the draw sets it is drawn from, the
// shader lighting path that mixes light styles and dynamic lights per pixel, and the render
// cache that turns the whole world into chunked static buffers drawn with merged draws.
#pragma once

#include <cstdint>

#include "renderer/models/r_model.h"

struct image_t;
struct glprogram_t;
struct gl_layer_t;
struct surfmaterial_t;

// Set tables of the classic drawing.
enum rw_table_t : int { RW_OPAQUE = 0, RW_LIT_TRANS = 1, RW_UNLIT_TRANS = 2, RW_SHADER = 3, RW_SHADER_PROPS = 4 };

// What the GPU world paths did in the last frame (tests, benchmarks, the status line).
struct rw_stats_t {
    int draws, triangles;          // draw calls and triangles of the sets and the cache
    int set_surfaces;              // surfaces queued into sets
    int shader_surfaces;           // of them on the shader path
    int cache_chunks;              // visible chunks of the cache
    int relit_surfaces;            // style or dirty surfaces whose lightmap the cache sent again
    int cache_dlight_surfaces;     // cached surfaces redrawn for dynamic lights
    int lit_trans_surfaces;        // alpha-tested faces queued into the lit translucent sets
    int unlit_trans_surfaces;      // and into the unlit ones
};
extern rw_stats_t rw_stats;

// The GLSL fog snippets every world program links: fog_vertex sets v_fogz, fog_apply mixes
// towards the GL fog colour when u_fogon is set.
extern const char* const kWorldFogVertex;
extern const char* const kWorldFogApply;

// World vertex buffer and draw sets (r_worldgpu.cpp).
// An alpha-tested face the sets and the cache may batch: its material tests alpha and nothing
// else makes it special.
bool RW_AlphaBatchable(const rsurface_t* surface);
void RW_Build(rmodel_t* model);
bool RW_BufferFor(const rmodel_t* model);    // the buffer was built for this model's surfaces
int RW_BufferVertexCount();
unsigned RW_WorldVertexBuffer();             // its GL buffer, 0 without one
// Opens a collection: 1 the world, 2 one brush entity (after WL_SetEntityTransform). False
// when the sets cannot be used (no buffer for this world, gl_lightmap, no multitexture).
bool RW_BeginCollection(int mode);
int RW_CollectionMode();
bool RW_CollectionWantsShader();
bool RW_AddToSet(int table, rsurface_t* surface, unsigned texture, int page);
void RW_FlushQueued();
void RW_ResetSets(int table);
// Queues a visible alpha-tested face into the lit (with its lightmap page) or the unlit
// translucent sets; false leaves it to the world's alpha chain.
bool RW_QueueAlphaTestSurface(rsurface_t* surface);
// The translucent sets, blended and alpha-tested after the world's opaque drawing.
void RW_DrawLitTranslucentSets(int table);
void RW_DrawUnlitTranslucentSets(int table);
// Draws and empties both translucent tables when the world buffer can serve, else only empties
// them; ends with the second unit off.
void RW_DrawTranslucentSets();
// Draws one set table (mode 0 classic, 1 shader, 2 material shader).
void RW_SubmitSets(int table, int mode);
// Binds a buffer whose vertices begin with the world vertex (position, texture s t, lightmap
// s t) as the fixed-function position and the coordinates of units 0 and 1; the unbinding also
// unbinds the index buffer.
void RW_BindVertexStream(unsigned buffer, int stride);
void RW_UnbindVertexStream();
void RW_ReleaseBuffers();
void RW_Shutdown();

// Shader lighting path (r_worldgpu_light.cpp).
// The reason the CPU lightmap path is taken with these limits, or null when the shader path
// may be tried.
const char* WL_PathRefusal(const gl_layer_t& layer, bool multitexture);
void WL_Prepare(rmodel_t* model);
bool WL_Prepared();
// Whether the shader lighting path was made for this world (at its load, before it is drawn).
bool WL_PreparedFor(const rmodel_t* model);
const char* WL_CpuReason();                  // empty while the shader path is prepared
int WL_OverlayPageCount();                   // the map overlay's pages that got style slots
// The GL texture of a page's style slot (world pages from 1, then the overlay's), 0 for none.
unsigned WL_SlotTexture(int page, int slot);
void WL_UploadSurfaceStyles(rsurface_t* surface, bool build);
bool WL_Wanted();
bool WL_Queue(rsurface_t* surface, const image_t* image);
void WL_DrawSets(int table);
// Binds one set's textures (and, for mode 2, its material) for the shader program; undoes
// what the material set up.
void WL_BindSet(unsigned texture, int page, const surfmaterial_t* material, int mode);
void WL_UnbindSet(const surfmaterial_t* material, int mode);
void WL_SetEntityTransform();
void WL_Release();
void WL_ShutdownPrograms();

// Render cache (r_rcache.cpp, r_rcache_draw.cpp).
bool RC_DrawWorld();
// Whether the cache may draw this world now (cvars, driver, the shader path, the map overlay).
bool RC_UseTest(const rmodel_t* world);
// Builds the cache while the map loads when the cache would draw it.
void RC_BuildAtLoad(rmodel_t* world);
void RC_DrawPass(int pass);
// Draws the cached opaque and alpha-mask runs inside the current flashlight's volume into its
// shadow map; false when the cache cannot serve this world.
bool RC_DrawShadowCasters();
void RC_TransSort();
void RC_Release();
void RC_ShutdownPrograms();
void RC_ApplyArrayFilters();
void RC_UpdateLightmaps();
void RC_AddDirtySurface(rsurface_t* surface);
bool RC_DrewThisFrame();
// The faces of the visible chunks the cache cannot hold: the world's drawing draws them.
int RC_SpecialSurfaces(rsurface_t*** out);
bool RC_ArrayMode();
// Draws, with their dynamic lightmaps, the faces of a pass (0 opaque, 1 alpha mask) that
// dynamic lights reach this frame, which their pass leaves out: drawn once in their place,
// after the pass (the opaque ones within RC_DrawWorld; the world's drawing calls this for the
// alpha-mask ones).
void RC_DrawLitSurfaces(int pass);

// Projected flashlights on the world paths (r_worldgpu_flash.cpp). Faces the classic walk
// draws at once take the flashlight in their own drawing (FL_LitSurfaceBegin).
bool FL_WorldLit();                                   // flashlights light the world this frame
const char* FL_WorldSnippet();                        // GLSL: fl_eval(pos, normal, two_sided), fl_tonemap(c)
void FL_WorldUniforms(glprogram_t* program);          // the flashlight uniforms of a world program
// The lit pass over fixed-function world geometry drawn between begin and end: lightmapped,
// alpha reference (0: none), two-sided, tint.
void FL_WorldLitPassBegin(bool lightmapped, float alpha_ref, bool two_sided, const float* tint);
void FL_WorldLitPassEnd();
