// The render cache as the world's shadow casters: the chunks inside the light's volume (and
// those of static brush entities drawn with the world) from the cache's static buffers, the
// opaque runs in one merged draw, the alpha-mask runs bucket by bucket with their textures.
#include <vector>

#include "renderer/gl/gl_proc.h"
#include "renderer/r_cvars.h"
#include "renderer/world/r_flashlight.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/world/r_rcache_local.h"
#include "renderer/world/r_world.h"
#include "renderer/world/r_worldgpu.h"

namespace {

// Gathers chunk indices in the shared rc_shadow, sorts those chunks' runs into one opaque list and
// one alpha list per bucket, and draws the opaque list first. Every check that can refuse the
// cache comes before the first GL call, so a false result means nothing was drawn or changed.
// Array buckets need a shader of their own, which is made on first use and lives until
// RC_ShutdownShadowProgram.
constexpr const char* kDepthArrayVertex = R"(
attribute vec2 a_layers;
varying vec2 v_st;
varying float v_layer;
void main()
{
    v_st = gl_MultiTexCoord0.xy;
    v_layer = a_layers.x;
    gl_Position = ftransform();
}
)";

// Texels with alpha of 0.60 or less write no depth, so the holes of a grate let light through. The
// layer arrives interpolated, and adding 0.5 before the floor makes 2.9999 select layer 3, not 2.
constexpr const char* kDepthArrayFragment = R"(
uniform sampler2DArray u_tex;
varying vec2 v_st;
varying float v_layer;
void main()
{
    if (texture2DArray(u_tex, vec3(v_st, floor(v_layer + 0.5))).a <= 0.60) discard;
    gl_FragColor = vec4(1.0);
}
)";

// a_layers sits at index 10 with nulls before it; the 11 given to GLP_Build is this array's length
// and must change with it.
constexpr const char* kShadowDepthAttributes[11] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, "a_layers"};

// Kept between calls, so the three vectors reuse their storage from one shadow pass to the next.
struct rc_shadow_t {
    glprogram_t depth_alpha;   // rc_arr_depth_alpha
    int u_tex;
    bool built, failed;
    std::vector<int> chunks;
    std::vector<GLsizei> counts;         // RC_ShMCounts
    std::vector<const void*> offsets;    // RC_ShMOffs
} rc_shadow;

glprogram_t* ShadowArrayDepthProgram()
{
    if (rc_shadow.built) return &rc_shadow.depth_alpha;
    if (rc_shadow.failed) return nullptr;
    if (!GLP_Build(&rc_shadow.depth_alpha, "rc_arr_depth_alpha", kDepthArrayVertex, kDepthArrayFragment,
                   "#extension GL_EXT_texture_array : enable\n", kShadowDepthAttributes, 11)) {
        // Remembered so a failed build is not repeated for every array bucket of every pass; only
        // the shutdown reset clears it.
        rc_shadow.failed = true;
        return nullptr;
    }
    rc_shadow.u_tex = GLP_Uniform(&rc_shadow.depth_alpha, "u_tex");
    rc_shadow.built = true;
    return &rc_shadow.depth_alpha;
}

// Appends without clearing, so the world and the brush entities gather in one list; the caller
// empties it first.
void AddShadowChunks(int first, int count, bool cull)
{
    for (int c = first; c < first + count; c++)
        if (!cull || !FL_BoxCulled(rc.chunks[c].mins, rc.chunks[c].maxs)) rc_shadow.chunks.push_back(c);
}

}  // namespace

bool RC_DrawShadowCasters()
{
    const rmodel_t* world = r_worldmodel;
    // A cache built for another surface array would cast the shadows of other geometry, so both
    // the pointer and the count must match.
    if (!world || !rc.ready || rc.surfaces != world->surfaces || rc.surface_count != world->surface_count ||
        !rc.vertices.name || !rc.indices.name || !(r_worldfast && r_worldfast->value != 0))
        return false;
    rc_shadow.chunks.clear();
    const rc_submodel_t& whole = rc.submodels[0];
    AddShadowChunks(whole.first_chunk, whole.chunk_count, true);
    if ((r_drawentities && r_drawentities->value != 0) && rv.view.entities)
        for (int i = 0; i < rv.view.num_entities; i++) {
            const render_entity_t* e = &rv.view.entities[i];
            // No matrix is set per entity below, so a moved or turned model would cast its shadow
            // from the wrong place.
            if (!R_IsStaticIdentityBModel(e)) continue;
            const int sub = RC_InlineModelOf(world, e->model);
            // Submodel 0 is the world itself, already added, and -1 means no match; both are left
            // out here.
            if (sub >= 1) AddShadowChunks(rc.submodels[sub].first_chunk, rc.submodels[sub].chunk_count, true);
        }
    // These point into the chunks' own run vectors, which must not change until the draws are
    // done.
    std::vector<const rc_run_t*> opaque;
    std::vector<std::vector<const rc_run_t*>> alpha(rc.buckets.size());
    bool any_alpha = false;
    // Runs of passes 2 and 3 are not read: translucent faces cast no shadow.
    for (int c : rc_shadow.chunks) {
        for (const rc_run_t& run : rc.chunks[c].runs[0]) opaque.push_back(&run);
        for (const rc_run_t& run : rc.chunks[c].runs[1]) {
            alpha[run.bucket].push_back(&run);
            any_alpha = true;
        }
    }
    RC_BindStreams();
    FL_UseDepthProgram(false);
    // Opaque depth needs no texture, so runs of different buckets can share one draw.
    RC_DrawRuns(opaque, rc_shadow.counts, rc_shadow.offsets);
    if (any_alpha) {
        // Alpha-mask faces cast from both sides; the earlier culling state is put back after the
        // loop.
        const bool cull = gl.glIsEnabled(GL_CULL_FACE);
        gl.glDisable(GL_CULL_FACE);
        for (size_t b = 0; b < alpha.size(); b++) {
            if (alpha[b].empty()) continue;
            const rc_bucket_t& bucket = rc.buckets[b];
            if (bucket.array) {
                glprogram_t* p = rc.array_mode ? ShadowArrayDepthProgram() : nullptr;
                // Without the array shader the bucket is left out of the shadow, not drawn as
                // solid faces.
                if (!p) continue;
                Prog_Use(static_cast<GLint>(p->program));
                Prog_SetInt(p, rc_shadow.u_tex, 0);
                GL_ActivateTextureUnit(GL_TEXTURE0);
                gl.glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, rc.arrays[bucket.texarray].name);
            } else {
                // Chosen again for each 2D bucket, since an array bucket before it may have left
                // its own program in use.
                FL_UseDepthProgram(true);
                GL_BindTextureOnUnit(GL_TEXTURE0, bucket.texture);
            }
            RC_DrawRuns(alpha[b], rc_shadow.counts, rc_shadow.offsets);
        }
        if (cull) gl.glEnable(GL_CULL_FACE);
    }
    RC_UnbindStreams();
    return true;
}

void RC_ShutdownShadowProgram()
{
    if (rc_shadow.built) Prog_Delete(&rc_shadow.depth_alpha);
    // Also clears `built` and `failed`, so the next array bucket builds the program afresh.
    rc_shadow = rc_shadow_t{};
}
