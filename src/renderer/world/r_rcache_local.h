// The render cache's own records, shared by its build (r_rcache.cpp) and its frame
// (r_rcache_draw.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/gl/gl_layer.h"
#include "renderer/models/r_model.h"

struct rc_texarray_t {
    GLuint name;
    int width, height, layers, levels;
    int min_filter, mag_filter;   // the image's own, 0 follows gl_texturemode
    bool mipmapped;
    // Its images were uploaded with anisotropic filtering (the alpha walls without mips are
    // too); `source` is one of them, followed while it keeps `source_texture`.
    bool anisotropic;
    const image_t* source;
    GLuint source_texture;
};

struct rc_bucket_t {
    bool array;
    int texarray;                 // array buckets
    unsigned texture;             // 2D buckets
    int page;
};

struct rc_run_t {
    int pass, bucket, first, count;
    intptr_t offset;              // bytes
};

struct rc_chunk_t {
    float mins[3], maxs[3];
    std::vector<int> clusters;    // sorted, distinct
    uint32_t areas[8];            // 256 bits
    std::vector<rc_run_t> runs[4];
    int cached_surfaces;          // of passes 0 and 1
    std::vector<rsurface_t*> sky, reflective, special, lit_opaque, lit_alpha;
};

struct rc_submodel_t {
    int first_chunk, chunk_count;
};

struct rc_program_t {
    glprogram_t program;
    int u_tex, u_lm, u_fogon, u_inv_intensity, u_alpha;
    bool built, failed;
};

// Each program in two builds: without the flashlight lighting, which a software rasteriser
// would otherwise pay for on every fragment, and with it (from RC_VARIANTS on) for the frames
// that flashlights light.
enum rc_program_index_t : int {
    RC_2D_OPAQUE, RC_2D_ALPHA, RC_2D_TRANS, RC_ARR_OPAQUE, RC_ARR_ALPHA, RC_ARR_TRANS, RC_VARIANTS,
    RC_PROGRAMS = 2 * RC_VARIANTS
};

struct rc_cache_t {
    bool ready, array_mode;
    bool requested_array;         // the mode asked for at the build (the driver may have dropped it)
    int drawn_frame;              // the last frame the cache drew the world
    const rsurface_t* surfaces;   // the surface array it was built for
    int surface_count;
    glb_stream_t vertices, indices;
    GLuint lm_array;
    int lm_pages;
    std::vector<rc_texarray_t> arrays;
    std::vector<rc_bucket_t> buckets;
    std::vector<rc_chunk_t> chunks;
    std::vector<rc_submodel_t> submodels;
    std::vector<rsurface_t*> style_surfaces;
    std::vector<rsurface_t*> dirty;
    std::vector<int> first_index;   // of each face's triangles in the index buffer, -1 uncached
    float style_white[256];
    int vertex_count, triangle_count;
    // Per frame.
    std::vector<int> visible;
    std::vector<rsurface_t*> dl_opaque, dl_alpha, specials;
};
extern rc_cache_t rc;
extern rc_program_t rc_programs[RC_PROGRAMS];

// The pass of a face in the cache (0 opaque, 1 alpha mask, 2 and 3 translucent), -1 when the
// cache cannot hold it.
int RC_ClassifySurface(const rsurface_t* surface);
bool RC_SurfaceLit(const rsurface_t* surface);
bool RC_Build(rmodel_t* world, bool array_mode);
// The program of a kind (below RC_VARIANTS) in the build this frame's flashlights ask for;
// RC_ProgramBuild names the build.
rc_program_t* RC_Program(int kind);
rc_program_t* RC_ProgramBuild(int kind, bool flashlights);
// Sends a face's lightmap, built without dynamic lights, to its page and its array layer.
void RC_RelightSurface(rsurface_t* surface);
// The cache's submodel a static brush entity draws (by its "*N" name when the face range
// matches, else by first face and count), -1 when none.
int RC_InlineModelOf(const rmodel_t* world, const rmodel_t* model);
// The cache's vertex buffer bound for drawing (position, both coordinate sets, a_layers).
void RC_BindStreams();
void RC_UnbindStreams();
void RC_ShutdownShadowProgram();
// Draws runs of the bound cache buffers: one merged draw where the driver offers it, else one
// draw a run; returns the triangles and counts the draws.
int RC_DrawRuns(const std::vector<const rc_run_t*>& runs, std::vector<GLsizei>& counts,
                std::vector<const void*>& offsets);
