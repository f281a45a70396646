// The render cache's frame: which chunks are visible (areas, PVS clusters, frustum), the
// lightmaps of faces whose styles changed or that a paint made dirty sent again, one merged
// draw per bucket and pass, the faces dynamic lights reach drawn after their pass in place of
// their runs, and the translucent passes back to front by chunk.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "renderer/gl/gl_proc.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/r_local.h"
#include "renderer/world/r_paint.h"
#include "renderer/world/r_rcache_local.h"
#include "renderer/world/r_world.h"
#include "renderer/world/r_worldgpu.h"

namespace {

// Stride of one cached vertex. The two floats of attribute 10 start at byte 28 and end exactly at
// 36 (RC_BindStreams), so the stride and that offset change together with whatever fills
// rc.vertices.
constexpr int kCacheVertexBytes = 36;

bool IsOn(const cvar_t* c) { return c && c->value != 0; }

// The build that failed, so a frame does not try it again for the same world and mode.
const rsurface_t* failed_surfaces;
// Array mode of the refused build. RC_DrawWorld tries again as soon as either the surfaces pointer
// or the wanted mode differs.
bool failed_array;

// Scratch kept between frames so the vectors keep their capacity. RC_DrawWorld sets dlights_wanted
// and pvs, RC_DrawPass refills by_bucket, lit_spans and pieces, and RC_TransSort refills order.
// by_bucket points into the chunks' runs and into pieces, so its pointers hold only until either
// of those changes.
struct rc_frame_t {
    bool dlights_wanted;
    std::vector<uint8_t> pvs;
    std::vector<GLsizei> counts;
    std::vector<const void*> offsets;
    std::vector<std::vector<const rc_run_t*>> by_bucket;
    std::vector<int> order;
    std::vector<std::pair<int, int>> lit_spans;   // index ranges of the lit alpha-mask faces
    std::vector<rc_run_t> pieces;                 // pass 1's runs without them
} frame;

// A cached face's triangles in the index buffer as (first index, index count); a count of 0 when
// the cache holds none of them.
std::pair<int, int> FaceIndexSpan(const rsurface_t* s)
{
    // The pointer difference is the face's index in the cached world; a face from another array
    // falls outside the range and is refused before first_index is read.
    const long face = s - rc.surfaces;
    if (face < 0 || face >= rc.surface_count || rc.first_index[face] < 0) return {0, 0};
    // A convex polygon of n vertices is n - 2 triangles, so a quad gives 3 * (4 - 2) = 6 indices.
    return {rc.first_index[face], 3 * (s->polys->vertex_count - 2)};
}

// Compares the cube reaching intensity to each side of a light with the chunk's box. A light at x
// = 100 with intensity 50 reaches down to 50, so a chunk ending at x = 40 is apart from it. A cube
// corner may touch where the light's sphere would not, which only costs a look at the chunk's
// faces. The lights are read without a null test, so call it only when dlights_wanted is set.
bool ChunkTouchedByDlight(const rc_chunk_t& c)
{
    const int count = std::min(32, rv.view.num_dlights);
    for (int i = 0; i < count; i++) {
        const dlight_t& d = rv.view.dlights[i];
        bool apart = false;
        for (int k = 0; k < 3 && !apart; k++)
            apart = d.origin[k] + d.intensity < c.mins[k] || d.origin[k] - d.intensity > c.maxs[k];
        if (!apart) return true;
    }
    return false;
}

// Gathers what the merged runs of a visible chunk do not cover. A face counts as lit only when its
// dlight_frame is the current frame, so the lights must have marked their faces before this runs;
// MergeStaticBrushEntities does that marking for its models just ahead of the call.
void ChunkExtras(const rc_chunk_t& c)
{
    for (rsurface_t* s : c.sky) R_AddSkySurfaceBounds(s);
    for (rsurface_t* s : c.reflective) R_AddReflSurface(s);
    for (rsurface_t* s : c.special)
        if (!(s->flags & (SURFACE_OVERLAY_HIDDEN | SURFACE_HIDDEN))) rc.specials.push_back(s);
    if (frame.dlights_wanted && ChunkTouchedByDlight(c)) {
        for (rsurface_t* s : c.lit_opaque)
            if (s->dlight_frame == rv.frame_count) rc.dl_opaque.push_back(s);
        for (rsurface_t* s : c.lit_alpha)
            if (s->dlight_frame == rv.frame_count) rc.dl_alpha.push_back(s);
    }
}

// One bit per cluster: cluster 13 is byte 1, bit 5. Negative clusters and those past the end of
// the row count as not visible, and one visible cluster is enough for the whole chunk.
bool InPvs(const rc_chunk_t& c)
{
    for (int cluster : c.clusters)
        if (cluster >= 0 && static_cast<size_t>(cluster >> 3) < frame.pvs.size() &&
            (frame.pvs[cluster >> 3] & (1 << (cluster & 7))))
            return true;
    return false;
}

// Without area bits every chunk passes. The bytes are joined lowest first, so byte 4, bit 5
// becomes bit 5 of word 1 whatever the host's byte order, and c.areas has to use the same layout.
bool AreaVisible(const rc_chunk_t& c)
{
    const byte* bits = rv.view.areabits;
    if (!bits) return true;
    for (int i = 0; i < 8; i++) {
        uint32_t word = 0;
        for (int b = 0; b < 4; b++) word |= static_cast<uint32_t>(bits[i * 4 + b]) << (8 * b);
        if (word & c.areas[i]) return true;
    }
    return false;
}

// Binds behind the back of the r_images.bound record, then makes active again the unit that
// r_images.current_unit names. RC_UnbindStreams invalidates the record for this reason.
void BindArrayOnUnit(int unit, GLuint texture)
{
    glproc.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, texture);
    glproc.glActiveTexture(r_images.current_unit ? GL_TEXTURE1 : GL_TEXTURE0);
}

}  // namespace

// Pair each call with RC_UnbindStreams. The run offsets used by the draws in between are byte
// offsets into rc.indices, so that buffer must stay bound as the element array until then.
void RC_BindStreams()
{
    RW_BindVertexStream(rc.vertices.name, kCacheVertexBytes);
    GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, rc.indices.name);
    gl2.glEnableVertexAttribArray(10);
    gl2.glVertexAttribPointer(10, 2, GL_FLOAT, GL_FALSE, kCacheVertexBytes, reinterpret_cast<const void*>(28));
}

void RC_UnbindStreams()
{
    BindArrayOnUnit(0, 0);
    BindArrayOnUnit(1, 0);
    // The array binds never reached this record. A value that matches no texture name keeps a
    // later bind from being skipped as already done.
    r_images.bound[0] = r_images.bound[1] = static_cast<uint32_t>(-1);
    Prog_Use(0);
    gl2.glDisableVertexAttribArray(10);
    RW_UnbindVertexStream();
    VA_InvalidateState();
}

namespace {

// Makes a program current with its per-program uniforms; the bucket's textures follow.
void UseProgram(rc_program_t* p, float alpha)
{
    Prog_Use(static_cast<GLint>(p->program.program));
    // The sampler units must agree with BindBucket: the image on unit 0, the lightmap on unit 1.
    Prog_SetInt(&p->program, p->u_tex, 0);
    Prog_SetInt(&p->program, p->u_lm, 1);
    // Fog follows the live GL state at the moment the program becomes current, so enabling GL_FOG
    // between two draws with the same program would not reach it.
    Prog_SetFloat(&p->program, p->u_fogon, IsOn(gl_fog) && gl.glIsEnabled(GL_FOG) ? 1.0f : 0.0f);
    Prog_SetFloat(&p->program, p->u_inv_intensity, r_images.inverse_intensity);
    Prog_SetFloat(&p->program, p->u_alpha, alpha);
    if (p >= &rc_programs[RC_VARIANTS]) FL_WorldUniforms(&p->program);   // the flashlights' build
}

void BindBucket(const rc_bucket_t& b)
{
    // An array bucket shares one lightmap array with the others of its kind, while a 2D bucket
    // binds its own page; pages below 1 are raised to 1.
    if (b.array) {
        BindArrayOnUnit(0, rc.arrays[b.texarray].name);
        BindArrayOnUnit(1, rc.lm_array);
    } else {
        GL_BindTextureOnUnit(GL_TEXTURE0, b.texture);
        GL_BindTextureOnUnit(GL_TEXTURE1, LM_PageTexture(std::max(b.page, 1)));
    }
}

// The program for a bucket of a pass: the array one only in array mode with the lightmap array.
rc_program_t* ProgramFor(const rc_bucket_t& b, int pass)
{
    // Indexed by pass: opaque, alpha-mask, then the two translucent passes, which share a program
    // and differ only in the alpha uniform. A null result makes the callers skip the bucket.
    static const int two_d[4] = {RC_2D_OPAQUE, RC_2D_ALPHA, RC_2D_TRANS, RC_2D_TRANS};
    static const int arrays[4] = {RC_ARR_OPAQUE, RC_ARR_ALPHA, RC_ARR_TRANS, RC_ARR_TRANS};
    if (b.array) return rc.array_mode && rc.lm_array ? RC_Program(arrays[pass]) : nullptr;
    return RC_Program(two_d[pass]);
}

// Static brush entities of the world's own faces draw from their chunks with the world; the
// entity pass then leaves them.
void MergeStaticBrushEntities(rmodel_t* world)
{
    const int count = rv.view.num_entities;
    // Index -1 clears the marks of the last frame before any entity is marked anew.
    R_MarkEntityMergedInWorld(-1, count);
    for (int i = 0; i < count; i++) {
        const render_entity_t* e = &rv.view.entities[i];
        if (!R_IsStaticIdentityBModel(e)) continue;
        const int sub = RC_InlineModelOf(world, e->model);
        // Submodel 0 is the world itself and -1 means no match; such an entity stays unmarked and
        // is left to the entity pass.
        if (sub < 1) continue;
        // Marked before the frustum test, so that the entity pass also leaves an entity that is
        // out of view here. The model's bounds can be tested as they stand because the entity has
        // an identity transform.
        R_MarkEntityMergedInWorld(i, count);
        const rmodel_t* model = e->model;
        if (R_BoxOutsideFrustum(model->mins, model->maxs)) continue;
        if (frame.dlights_wanted) {
            const int lights = std::min(32, rv.view.num_dlights);
            for (int k = 0; k < lights; k++) {
                const dlight_t& d = rv.view.dlights[k];
                bool apart = false;
                for (int a = 0; a < 3 && !apart; a++)
                    apart = d.origin[a] + d.intensity < model->mins[a] || d.origin[a] - d.intensity > model->maxs[a];
                // Stamps the model's faces with the light's bit. This has to happen before
                // ChunkExtras below, which picks lit faces by that stamp; the 32 light limit
                // matches the bits of the mask.
                if (!apart) R_MarkDlightSurfacesFrom(&d, 1 << k, &model->nodes[model->first_node]);
            }
        }
        const rc_submodel_t& part = rc.submodels[sub];
        // Chunks of inline models are tested against the frustum only, not against areas or the
        // PVS.
        for (int c = part.first_chunk; c < part.first_chunk + part.chunk_count; c++) {
            if (R_BoxOutsideFrustum(rc.chunks[c].mins, rc.chunks[c].maxs)) continue;
            rc.visible.push_back(c);
            r_world_stats.surfaces += rc.chunks[c].cached_surfaces;
            ChunkExtras(rc.chunks[c]);
        }
    }
}

}  // namespace

// Finds the submodel with the same face range as the model. A name such as "*3" is tried first as
// submodel 3, but is accepted only if first face and count agree; otherwise all submodels from 1
// up are searched. It never returns 0.
int RC_InlineModelOf(const rmodel_t* world, const rmodel_t* model)
{
    const int submodels = std::min(world->submodel_count, static_cast<int>(rc.submodels.size()));
    auto matches = [&](int m) {
        return world->submodels[m].first_face == model->first_model_surface &&
               world->submodels[m].face_count == model->model_surface_count;
    };
    if (model->name[0] == '*') {
        const int m = std::atoi(model->name + 1);
        if (m >= 1 && m < submodels && matches(m)) return m;
    }
    for (int m = 1; m < submodels; m++)
        if (matches(m)) return m;
    return -1;
}

// Relights faces for two reasons: a style whose white value moved since the last call, and a face
// queued in rc.dirty. It must run before the world is drawn, or the frame shows the old light.
void RC_UpdateLightmaps()
{
    bool changed[256] = {};
    bool any = false;
    const lightstyle_t* styles = rv.view.lightstyles;
    if (styles)
        for (int i = 0; i < 256; i++)
            if (styles[i].white != rc.style_white[i]) {
                changed[i] = any = true;
                // Remembering the new value makes one change relight its faces once instead of
                // every frame.
                rc.style_white[i] = styles[i].white;
            }
    if (any)
        for (rsurface_t* s : rc.style_surfaces) {
            if (!s->samples || s->lightmap_page < 1) continue;
            bool uses = false;
            // A face has up to four styles, ended early by 255: with {0, 5, 255, 255} only styles
            // 0 and 5 are looked up.
            for (int k = 0; k < 4 && s->styles[k] != 255 && !uses; k++) uses = changed[s->styles[k]];
            if (uses) RC_RelightSurface(s);
        }
    for (rsurface_t* s : rc.dirty)
        if ((s->flags & SURFACE_LIGHT_CHANGED) && s->samples && s->lightmap_page >= 1) {
            // Cleared before relighting, so a face queued twice is skipped the second time.
            s->flags &= ~SURFACE_LIGHT_CHANGED;
            RC_RelightSurface(s);
        }
    rc.dirty.clear();
}

// Decides whether the cache may draw this world at all. RC_DrawWorld asks every frame, so a
// changed cvar takes effect on the next one. IsOn reads a missing cvar as off: without r_worldfast
// the cache stays unused, while a missing gl_lightmap does not block it. A missing or empty
// gl_monolightmap counts as '0'.
bool RC_UseTest(const rmodel_t* world)
{
    const char mono = gl_monolightmap && gl_monolightmap->string && gl_monolightmap->string[0]
                          ? gl_monolightmap->string[0]
                          : '0';
    const bool hidden_faces = [] {
        const cvar_t* c = ri.Cvar_FindOrCreate("r_hidefaces", "", 0);
        return c && c->string && c->string[0];
    }();
    if (!world || !IsOn(r_worldfast) || !gl_layer.gpu_path || !glproc.glMultiTexCoord2f ||
        !glproc.glClientActiveTexture || IsOn(gl_lightmap) || IsOn(gl_saturatelighting) || mono != '0' ||
        IsOn(r_worldshader) || WL_Active() || hidden_faces || world->overlay_surface_count > 0)
        return false;
    return true;
}

void RC_BuildAtLoad(rmodel_t* world)
{
    failed_surfaces = nullptr;   // a new map may sit where a refused one was
    // A missing r_worldtexarray means the array mode is wanted; only a value of 0 turns it off.
    // RC_DrawWorld must use the same test, or the cache built here would be built again on the
    // first frame.
    if (RC_UseTest(world) && !RC_Build(world, !(r_worldtexarray && r_worldtexarray->value == 0))) {
        failed_surfaces = world->surfaces;
        failed_array = !(r_worldtexarray && r_worldtexarray->value == 0);
    }
}

// Returns false when the cache did not draw and the caller has to draw the world another way. On
// success the opaque pass is done, and the lists of visible chunks, lit faces and specials stay
// filled for the later passes of the same frame.
bool RC_DrawWorld()
{
    rmodel_t* world = r_worldmodel;
    if (!RC_UseTest(world)) return false;
    const bool want_array = !(r_worldtexarray && r_worldtexarray->value == 0);
    // Compares the mode that was asked for, not rc.array_mode, so a cache that ended up in another
    // mode than requested is not rebuilt every frame.
    if (!rc.ready || rc.surfaces != world->surfaces || rc.surface_count != world->surface_count ||
        rc.requested_array != want_array) {
        if (failed_surfaces == world->surfaces && failed_array == want_array) return false;
        if (!RC_Build(world, want_array)) {
            failed_surfaces = world->surfaces;
            failed_array = want_array;
            return false;
        }
        failed_surfaces = nullptr;
    }
    rw_stats.cache_chunks = 0;
    RC_UpdateLightmaps();
    rc.visible.clear();
    rc.dl_opaque.clear();
    rc.dl_alpha.clear();
    rc.specials.clear();
    // Lit faces are drawn only with gl_flashblend at 0 and gl_dynamic at 2 or more; a missing cvar
    // also turns them off.
    frame.dlights_wanted = gl_flashblend && gl_flashblend->value == 0 && gl_dynamic && gl_dynamic->value >= 2 &&
                           rv.view.dlights && rv.view.num_dlights > 0;
    const bool use_pvs = !IsOn(r_novis) && rv.cluster != -1 && world->visibility;
    if (use_pvs) {
        // The row is rounded up to whole 32-bit words: 33 clusters give (33 + 31) / 32 * 4 = 8
        // bytes.
        const size_t bytes = (static_cast<size_t>(world->cluster_count) + 31) / 32 * 4;
        const uint8_t* row = Mod_ClusterPVS(rv.cluster, world);
        frame.pvs.assign(row, row + bytes);
        // With the view in two clusters, a chunk seen from either is kept. The first row is
        // already copied by now, so it does not matter whether Mod_ClusterPVS reuses its buffer.
        if (rv.cluster2 != rv.cluster) {
            const uint8_t* second = Mod_ClusterPVS(rv.cluster2, world);
            for (size_t i = 0; i < bytes; i++) frame.pvs[i] |= second[i];
        }
    }
    const rc_submodel_t& sub = rc.submodels[0];
    for (int i = sub.first_chunk; i < sub.first_chunk + sub.chunk_count; i++) {
        const rc_chunk_t& c = rc.chunks[i];
        if (!AreaVisible(c)) continue;
        if (use_pvs && !InPvs(c)) continue;
        if (R_BoxOutsideFrustum(c.mins, c.maxs)) continue;
        // RC_DrawPass and RC_TransSort read this list later, so the visibility tests run once per
        // frame.
        rc.visible.push_back(i);
        r_world_stats.surfaces += c.cached_surfaces;
        ChunkExtras(c);
    }
    if (IsOn(r_drawentities) && rv.view.entities && rv.view.num_entities > 0) MergeStaticBrushEntities(world);
    rw_stats.cache_chunks = static_cast<int>(rc.visible.size());
    // Tested before any GL state is changed, but after entities were marked as merged, which is
    // why the marks are taken back on failure.
    if (!RC_Program(RC_2D_OPAQUE) || (rc.array_mode && !RC_Program(RC_ARR_OPAQUE))) {
        R_MarkEntityMergedInWorld(-1, 0);   // the classic walk leaves them to the entity pass
        return false;
    }
    // Set before the draws because RC_DrawLitSurfaces returns at once unless RC_DrewThisFrame is
    // true.
    rc.drawn_frame = rv.frame_count;
    gl.glDisable(GL_BLEND);
    gl.glDepthMask(GL_TRUE);
    RC_DrawPass(0);
    RC_DrawLitSurfaces(0);
    return true;
}

// Guards the later passes against drawing lists left over from an earlier frame, when RC_DrawWorld
// refused the current one.
bool RC_DrewThisFrame() { return rc.ready && rc.drawn_frame == rv.frame_count; }

void RC_DrawLitSurfaces(int pass)
{
    const std::vector<rsurface_t*>& list = pass == 0 ? rc.dl_opaque : rc.dl_alpha;
    if (!RC_DrewThisFrame() || list.empty()) return;
    // The lit faces were left out of their pass (RC_DrawPass) and are drawn here in their place,
    // once, with the pass's depth test: an opaque face drawn twice cost a software rasteriser
    // its fill again, and an alpha-mask face blended once more over itself would show the
    // unlit face under the lit one at the edges its mask lets partly through. Drawn after the
    // rest of the pass, a lit face wins a depth tie as its redraw over the pass did.
    rc_program_t* p = RC_Program(pass == 0 ? RC_2D_OPAQUE : RC_2D_ALPHA);
    if (!p) return;
    gl.glDepthMask(GL_TRUE);
    if (pass == 1) {
        gl.glEnable(GL_BLEND);
        gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        gl.glDisable(GL_BLEND);
    }
    RC_BindStreams();
    UseProgram(p, 1);
    int drawn = 0;
    for (rsurface_t* s : list) {
        const auto [first, count] = FaceIndexSpan(s);
        // A face without triangles in the cache was not cut out of any run either.
        if (count == 0) continue;
        bool updated = false;
        const int page = R_UpdateSurfaceLightmap(s, pass == 0, &updated);
        // Cached faces have no animation chain: their image is the texture's own.
        GL_BindTextureOnUnit(GL_TEXTURE0, s->texinfo->image->texnum);
        // Page 0 is bound as it is here, while BindBucket raises it to 1; only negative pages are
        // changed.
        GL_BindTextureOnUnit(GL_TEXTURE1, LM_PageTexture(std::max(page, 0)));
        // The offset is in bytes and an index takes 4, so first index 300 is byte 1200.
        gl.glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT,
                          reinterpret_cast<const void*>(static_cast<intptr_t>(first) * 4));
        rw_stats.draws++;
        rw_stats.triangles += count / 3;
        drawn++;
    }
    RC_UnbindStreams();
    rw_stats.cache_dlight_surfaces += drawn;
    if (pass == 1) gl.glDisable(GL_BLEND);
    gl.glDepthMask(GL_TRUE);
}

// Hands out a pointer into rc.specials, not a copy. It holds until the next RC_DrawWorld clears
// and refills the list; with a count of 0 it must not be read.
int RC_SpecialSurfaces(rsurface_t*** out)
{
    *out = rc.specials.data();
    return static_cast<int>(rc.specials.size());
}

// Takes only the opaque pass 0 and the alpha-mask pass 1; RC_TransSort draws the rest. Runs of all
// visible chunks are regrouped by bucket, so textures are bound once per bucket however many
// chunks use it.
void RC_DrawPass(int pass)
{
    if (!rc.ready || pass < 0 || pass > 1) return;
    const size_t buckets = rc.buckets.size();
    frame.by_bucket.resize(buckets);
    for (auto& list : frame.by_bucket) list.clear();
    bool any = false;
    // The faces dynamic lights reach this frame are cut out of the runs: the lit draw draws
    // them instead (RC_DrawLitSurfaces).
    frame.lit_spans.clear();
    for (const rsurface_t* s : pass == 0 ? rc.dl_opaque : rc.dl_alpha)
        if (const auto span = FaceIndexSpan(s); span.second > 0) frame.lit_spans.push_back(span);
    // The binary search below needs the spans in index order.
    std::sort(frame.lit_spans.begin(), frame.lit_spans.end());
    frame.pieces.clear();
    for (int chunk : rc.visible)
        for (const rc_run_t& run : rc.chunks[chunk].runs[pass]) {
            // Finds the first lit face starting at or after the run's start. This relies on a
            // face's indices lying wholly inside one run, since a span that began before the run
            // would be missed.
            auto span = std::lower_bound(frame.lit_spans.begin(), frame.lit_spans.end(), std::pair<int, int>{run.first, 0});
            if (span == frame.lit_spans.end() || span->first >= run.first + run.count) {
                frame.by_bucket[run.bucket].push_back(&run);
                any = true;
                continue;
            }
            int at = run.first;
            const int end = run.first + run.count;
            // Keeps the gaps between lit faces. A run of 60 indices from 100 with spans (112, 6)
            // and (130, 12) leaves pieces 100 to 111, 118 to 129 and 142 to 159. Neighbouring
            // spans leave no empty piece between them.
            for (; span != frame.lit_spans.end() && span->first < end; ++span) {
                if (span->first > at)
                    frame.pieces.push_back({run.pass, run.bucket, at, span->first - at, static_cast<intptr_t>(at) * 4});
                // Taking the maximum keeps the position from moving back when the same face is
                // listed twice.
                at = std::max(at, span->first + span->second);
            }
            if (at < end) frame.pieces.push_back({run.pass, run.bucket, at, end - at, static_cast<intptr_t>(at) * 4});
        }
    // Pointers into the pieces only once they are all made.
    for (const rc_run_t& piece : frame.pieces) {
        frame.by_bucket[piece.bucket].push_back(&piece);
        any = true;
    }
    if (!any) return;
    RC_BindStreams();
    rc_program_t* current = nullptr;
    for (size_t b = 0; b < buckets; b++) {
        const auto& runs = frame.by_bucket[b];
        if (runs.empty()) continue;
        rc_program_t* p = ProgramFor(rc.buckets[b], pass);
        if (!p) continue;
        if (p != current) {
            UseProgram(p, 1);
            current = p;
        }
        BindBucket(rc.buckets[b]);
        rw_stats.triangles += RC_DrawRuns(runs, frame.counts, frame.offsets);
    }
    RC_UnbindStreams();
}

// Draws runs that share one bucket; the caller has already bound the streams, program and
// textures. counts and offsets are the caller's scratch and are overwritten. Returns the
// triangles, while the draw statistic counts GL calls: five runs add 1 with multi-draw and 5
// without.
int RC_DrawRuns(const std::vector<const rc_run_t*>& runs, std::vector<GLsizei>& counts,
                std::vector<const void*>& offsets)
{
    int triangles = 0;
    for (const rc_run_t* run : runs) triangles += run->count / 3;
    if (runs.empty()) return 0;
    if (gl_layer.multi_draw) {
        counts.clear();
        offsets.clear();
        for (const rc_run_t* run : runs) {
            counts.push_back(run->count);
            offsets.push_back(reinterpret_cast<const void*>(run->offset));
        }
        gl2.glMultiDrawElements(GL_TRIANGLES, counts.data(), GL_UNSIGNED_INT, offsets.data(),
                                static_cast<GLsizei>(runs.size()));
        rw_stats.draws++;
        return triangles;
    }
    for (const rc_run_t* run : runs) {
        gl.glDrawElements(GL_TRIANGLES, run->count, GL_UNSIGNED_INT, reinterpret_cast<const void*>(run->offset));
        rw_stats.draws++;
    }
    return triangles;
}

// Blending depends on order, so whole chunks are sorted from far to near. Faces inside a chunk are
// not sorted: they come in run order, pass 2 before pass 3.
void RC_TransSort()
{
    if (!RC_DrewThisFrame()) return;
    frame.order.clear();
    for (int chunk : rc.visible)
        if (!rc.chunks[chunk].runs[2].empty() || !rc.chunks[chunk].runs[3].empty()) frame.order.push_back(chunk);
    if (frame.order.empty()) return;
    // Squared distance from the view to the centre of the box, enough for comparing: a centre 30
    // and 40 units away on two axes gives 2500.
    auto distance = [](int chunk) {
        const rc_chunk_t& c = rc.chunks[chunk];
        float d = 0;
        for (int k = 0; k < 3; k++) {
            const float v = (c.mins[k] + c.maxs[k]) * 0.5f - rv.origin[k];
            d += v * v;
        }
        return d;
    };
    // The stable sort leaves equally distant chunks in their visible order instead of an arbitrary
    // one.
    std::stable_sort(frame.order.begin(), frame.order.end(), [&](int a, int b) { return distance(a) > distance(b); });
    // Without depth writes a translucent face cannot hide another one drawn after it.
    gl.glDepthMask(GL_FALSE);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    RC_BindStreams();
    rc_program_t* current = nullptr;
    for (int chunk : frame.order)
        for (int pass = 2; pass <= 3; pass++) {
            const float alpha = pass == 2 ? 0.33f : 0.66f;
            for (const rc_run_t& run : rc.chunks[chunk].runs[pass]) {
                rc_program_t* p = ProgramFor(rc.buckets[run.bucket], pass);
                if (!p) continue;
                if (p != current) {
                    UseProgram(p, alpha);
                    current = p;
                }
                // UseProgram sets alpha only when the program changes. Passes 2 and 3 share
                // theirs, so without this line a pass 3 run could keep 0.33 instead of 0.66.
                Prog_SetFloat(&p->program, p->u_alpha, alpha);
                BindBucket(rc.buckets[run.bucket]);
                // Drawn one run at a time, since merging by bucket across chunks would break the
                // back to front order.
                gl.glDrawElements(GL_TRIANGLES, run.count, GL_UNSIGNED_INT, reinterpret_cast<const void*>(run.offset));
                rw_stats.draws++;
                rw_stats.triangles += run.count / 3;
            }
        }
    RC_UnbindStreams();
    gl.glDepthMask(GL_TRUE);
    // Puts back the fixed-function state for whatever draws next: unit 0 active, modulating by
    // plain white. Blending is left enabled.
    GL_ActivateTextureUnit(GL_TEXTURE0);
    GL_SetTexEnvMode(GL_MODULATE);
    gl.glColor4f(1, 1, 1, 1);
}
