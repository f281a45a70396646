// The world vertex buffer and the draw sets: every single-polygon world face once in a static
// buffer built at map load, and per frame the faces the walk meets queued into sets keyed by
// (texture, lightmap page), each set drawn with one indexed draw from a streamed index buffer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/r_local.h"
#include "renderer/props/r_props.h"
#include "renderer/world/r_world.h"
#include "renderer/world/r_worldgpu.h"
#include "shared/bspfile.h"

rw_stats_t rw_stats;

// BuildProgram puts this in front of the vertex main, which calls fog_vertex. Eye-space z is
// negative in front of the viewer, so abs turns it into a depth that grows with distance.
const char* const kWorldFogVertex =
    "varying float v_fogz;\n"
    "void fog_vertex(vec4 eye) { v_fogz = abs(eye.z); }\n";
// The factor f is the share of the face's own colour that is kept: density 0.001 at depth 1000
// gives exp(-1), about 0.37, so 63 percent is fog. With u_fogon at 0 the outer mix returns the
// colour unchanged.
const char* const kWorldFogApply =
    "varying float v_fogz;\n"
    "uniform float u_fogon;\n"
    "vec3 fog_apply(vec3 c)\n"
    "{\n"
    "    float f = clamp(exp(-gl_Fog.density * v_fogz), 0.0, 1.0);\n"
    "    return mix(c, mix(gl_Fog.color.rgb, c, f), u_fogon);\n"
    "}\n";

namespace {

// Seven floats: position at byte 0, texture s t at 12, lightmap s t at 20. RW_BindVertexStream
// uses the same offsets, and RW_Build copies polygon rows of this size unchanged.
constexpr int kVertexBytes = 28;
// Half of kHashSlots, so at least half the slots stay empty and the probing in RW_AddToSet is sure
// to meet one.
constexpr int kMaxSets = 16384;
// Must stay 2 to the 15th, because HashKey returns 15 bits and uses them as a slot number
// unmasked.
constexpr int kHashSlots = 32768;

// One queued face, linked to the next of its set by position in the queue and not by pointer, so
// the links outlive a resize of the vector. -1 ends the list.
struct rw_entry_t {
    rsurface_t* surface;
    int next;
};
// The faces that share a texture and lightmap page, as a list from first to last in the queue.
// Page -1 means no lightmap, and the material is that of the face that opened the set.
struct rw_set_t {
    unsigned texture;
    int page;
    int first, last;
    int index_count;
    // Counted in indices, not bytes, and valid only once RW_SubmitSets has written the set's
    // indices.
    int first_index;
    const surfmaterial_t* material;
};
// The vectors are storage that grows and is kept between collections; queued and set_count say how
// much of it is in use.
struct rw_set_table_t {
    std::vector<rw_entry_t> queue;
    int queued = 0;
    std::vector<rw_set_t> sets;
    int set_count = 0;
    std::vector<int> hash;   // 0 empty, else set number + 1
};

struct rw_world_t {
    glb_stream_t vertices{};
    glb_stream_t indices{};
    const rsurface_t* surfaces = nullptr;   // the array the buffer was built for
    int surface_count = 0, vertex_count = 0;
    int mode = 0;                           // 0 idle, 1 the world, 2 one brush entity
    bool want_shader = false;
    rw_set_table_t tables[5];
} rw;

bool IsOn(const cvar_t* c) { return c && c->value != 0; }

unsigned HashKey(unsigned texture, int page)
{
    // Unsigned arithmetic wraps, so page -1 hashes like any other number. The shift leaves 15
    // bits, 0 to 32767: texture 1 on page 0 gives 0x9E3779B1 >> 17, slot 20251.
    return (static_cast<uint32_t>(page) * 0x9E37u - texture * 0x61C8864Fu) >> 17;
}

// Decides which faces own a range in the vertex buffer. RW_Build asks twice, once to count and
// once to copy, so the answer must not change between the two passes.
bool InBuffer(const rsurface_t* s)
{
    const rpoly_t* p = s->polys;
    if (!p || p->next || p->chain || p->vertex_count < 3) return false;
    // RW_AlphaBatchable does not look at SURF_TRANS33, so an alpha-tested face with that flag is
    // still let in here, while one with SURF_TRANS66 stays out.
    return !(s->texinfo->flags & (SURF_SKY | SURF_WARP | SURF_TRANS33 | SURF_TRANS66)) || RW_AlphaBatchable(s);
}

void EnsureTable(rw_set_table_t& t)
{
    // An empty hash marks a table not used yet or emptied by RW_Shutdown. The starting sizes must
    // not be zero, since RW_AddToSet grows the vectors by doubling them.
    if (t.hash.empty()) {
        t.hash.assign(kHashSlots, 0);
        t.queue.resize(4096);
        t.sets.resize(256);
    }
}

bool Multitexture() { return r_images.multitexture && glproc.glMultiTexCoord2f && glproc.glClientActiveTexture; }

// The two units as the world walk draws lightmapped faces.
void ResumeLightmappedPass()
{
    GL_ToggleMultitexture(true);
    GL_ActivateTextureUnit(GL_TEXTURE0);
    GL_SetTexEnvMode(GL_REPLACE);
    GL_ActivateTextureUnit(GL_TEXTURE1);
    GL_SetTexEnvMode(IsOn(gl_lightmap) ? GL_REPLACE : GL_MODULATE);
}

// Makes room in the middle of a walk: RW_AddToSet calls this when a classic table has no set left,
// and the reset at the end lets the refused face be queued again.
void DrawTableOfKind(int table)
{
    if (table == RW_SHADER || table == RW_SHADER_PROPS) {
        WL_DrawSets(table);
    } else if (table == RW_LIT_TRANS || table == RW_UNLIT_TRANS) {
        // Only the walk fills these: it goes on with its own state afterwards.
        GL_ToggleMultitexture(true);
        if (table == RW_LIT_TRANS)
            RW_DrawLitTranslucentSets(table);
        else
            RW_DrawUnlitTranslucentSets(table);
        // The unlit drawing turns the second unit off and both drawings change the texture
        // environments, so the walk's state has to be set again before its next face.
        ResumeLightmappedPass();
    } else {
        RW_SubmitSets(table, 0);
    }
    RW_ResetSets(table);
}

// Blending and the alpha test of both translucent tables; depth writes stay on.
void BeginTranslucentState()
{
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glDepthMask(GL_TRUE);
    gl.glEnable(GL_ALPHA_TEST);
    // The same 0.6 is passed to DrawClassicTable as the flashlight pass's reference; change both
    // together, or the cut edge moves when a flashlight comes on. An alpha of exactly 0.6 fails.
    gl.glAlphaFunc(GL_GREATER, 0.6f);
}

void EndTranslucentState()
{
    gl.glDisable(GL_ALPHA_TEST);
    gl.glDisable(GL_BLEND);
    gl.glColor4f(1, 1, 1, 1);
}

// Draws a classic table from the world vertex buffer, under the flashlight-lit pass while
// flashlights light the world.
void DrawClassicTable(int table, bool lightmapped, float alpha_ref, bool two_sided, const float* tint)
{
    // The flashlight pass has to be open before the sets are submitted and closed after them. With
    // gl_lightmap on it is left out.
    const bool lit_pass = !IsOn(gl_lightmap) && FL_WorldLit();
    if (lit_pass) FL_WorldLitPassBegin(lightmapped, alpha_ref, two_sided, tint);
    RW_BindVertexStream(rw.vertices.name, kVertexBytes);
    RW_SubmitSets(table, 0);
    RW_UnbindVertexStream();
    if (lit_pass) FL_WorldLitPassEnd();
}

const float kWhite[4] = {1, 1, 1, 1};

void DrawOpaqueSets()
{
    if (rw.tables[RW_OPAQUE].set_count) DrawClassicTable(RW_OPAQUE, true, 0, false, kWhite);
}

}  // namespace

bool RW_AlphaBatchable(const rsurface_t* s)
{
    const surfmaterial_t* m = s->texinfo->material;
    return m && m->alpha_mode == 1 && !(s->texinfo->flags & (SURF_SKY | SURF_WARP | SURF_TRANS66)) &&
           !(s->flags & (0x4 | SURFACE_WARPED | SURFACE_OVERLAY));
}

// GL ties the bound array buffer to a pointer when the pointer is set, so the caller may bind
// another buffer afterwards, as WL_DrawSets does. The stride lets one layout serve both the
// 28-byte and the 56-byte vertices.
void RW_BindVertexStream(unsigned buffer, int stride)
{
    GLB_Bind(GL_ARRAY_BUFFER, buffer);
    gl.glEnableClientState(GL_VERTEX_ARRAY);
    gl.glVertexPointer(3, GL_FLOAT, stride, reinterpret_cast<const void*>(0));
    glproc.glClientActiveTexture(GL_TEXTURE0);
    gl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<const void*>(12));
    glproc.glClientActiveTexture(GL_TEXTURE1);
    gl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<const void*>(20));
}

void RW_UnbindVertexStream()
{
    glproc.glClientActiveTexture(GL_TEXTURE1);
    gl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glproc.glClientActiveTexture(GL_TEXTURE0);
    gl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.glDisableClientState(GL_VERTEX_ARRAY);
    // While a buffer stays bound, GL reads array pointers as offsets into it, which would break
    // later drawing from client memory.
    GLB_Bind(GL_ARRAY_BUFFER, 0);
    GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Compares the identity of the surface array and its length, not the contents: faces changed in
// place after RW_Build still count as matching.
bool RW_BufferFor(const rmodel_t* model)
{
    return model && rw.vertices.name && rw.surfaces == model->surfaces && rw.surface_count == model->surface_count;
}
int RW_BufferVertexCount() { return rw.vertex_count; }
unsigned RW_WorldVertexBuffer() { return rw.vertices.name; }

// Needs the polygons already built. The first pass counts vertices, the second copies them and
// gives each accepted face its range; then both buffers are made, and the shader path and the
// cache are prepared from those ranges. A return on the way leaves RW_BufferFor false, because
// WL_Release has cleared the record of the old map.
void RW_Build(rmodel_t* model)
{
    WL_Release();
    if (!model || model->surface_count <= 0 || !gl_layer.gpu_path) return;
    int64_t count = 0;
    int surfaces = 0;
    for (int i = 0; i < model->surface_count; i++) {
        rsurface_t* s = &model->surfaces[i];
        // A face left out of the buffer keeps a count of 0, by which RW_AddToSet and WL_Queue
        // refuse it.
        s->world_first_vertex = s->world_vertex_count = 0;
        if (!s->texinfo || !InBuffer(s)) continue;
        count += s->polys->vertex_count;
        surfaces++;
    }
    // The byte size is later narrowed to int, so it is capped while still 64-bit: 1500000000 / 28
    // allows 53571428 vertices.
    if (!count || count * kVertexBytes > 1500000000) return;
    std::vector<float> vertices(static_cast<size_t>(count) * 7);
    int at = 0;
    for (int i = 0; i < model->surface_count; i++) {
        rsurface_t* s = &model->surfaces[i];
        if (!s->texinfo || !InBuffer(s)) continue;
        const rpoly_t* p = s->polys;
        // Ranges are counted in vertices: faces of 4 and 5 vertices start at 0 and 4, and the next
        // one at 9.
        s->world_first_vertex = at;
        s->world_vertex_count = p->vertex_count;
        std::memcpy(&vertices[static_cast<size_t>(at) * 7], p->verts, sizeof(float[7]) * p->vertex_count);
        at += p->vertex_count;
    }
    const bool ext = IsOn(dv_extlimits_world);
    if (!GLB_CreateStatic(&rw.vertices, GL_ARRAY_BUFFER, vertices.data(), static_cast<int>(count * kVertexBytes)) ||
        !GLB_CreateStream(&rw.indices, GL_ELEMENT_ARRAY_BUFFER, ext ? 33554432 : 8388608)) {
        GLB_Delete(&rw.vertices);
        GLB_Delete(&rw.indices);
        return;
    }
    GLB_Bind(GL_ARRAY_BUFFER, 0);
    GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Recorded only when both buffers exist, since this is what makes RW_BufferFor answer true.
    rw.surfaces = model->surfaces;
    rw.surface_count = model->surface_count;
    rw.vertex_count = static_cast<int>(count);
    R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER, "world vertex buffer: %d surfaces, %d vertices, %.2f MB\n", surfaces,
                rw.vertex_count, static_cast<double>(count * kVertexBytes) / 1048576.0);
    WL_Prepare(model);
    RC_BuildAtLoad(model);
}

// Empties all five tables, so anything still queued is dropped undrawn: flush the earlier
// collection first. On false the mode and the tables stay as they were.
bool RW_BeginCollection(int mode)
{
    if (!RW_BufferFor(r_worldmodel) || IsOn(gl_lightmap) || !r_images.multitexture || !glproc.glMultiTexCoord2f ||
        !glproc.glClientActiveTexture)
        return false;
    for (int table = 0; table < 5; table++) {
        EnsureTable(rw.tables[table]);
        RW_ResetSets(table);
    }
    rw.mode = mode;
    // Asked once here, so all faces of one collection get the same answer even if a cvar changes.
    rw.want_shader = WL_Wanted();
    return true;
}

int RW_CollectionMode() { return rw.mode; }
bool RW_CollectionWantsShader() { return rw.mode != 0 && rw.want_shader; }

// Finds or opens the set for the texture and page by linear probing, then appends the face to its
// list. False means no collection is open, the face has no range in the buffer, or a shader table
// is full.
bool RW_AddToSet(int table, rsurface_t* s, unsigned texture, int page)
{
    if (!rw.mode || table < 0 || table > RW_SHADER_PROPS || s->world_vertex_count < 3) return false;
    rw_set_table_t& t = rw.tables[table];
    EnsureTable(t);
    unsigned slot = HashKey(texture, page);
    int found = -1;
    while (t.hash[slot]) {
        const rw_set_t& set = t.sets[t.hash[slot] - 1];
        if (set.texture == texture && set.page == page) {
            found = t.hash[slot] - 1;
            break;
        }
        slot = (slot + 1) % kHashSlots;
    }
    if (found < 0) {
        if (t.set_count >= kMaxSets) {
            if (table == RW_SHADER || table == RW_SHADER_PROPS) return false;
            DrawTableOfKind(table);
            // DrawTableOfKind has emptied the table, so this call opens its set at once and does
            // not recurse further.
            return RW_AddToSet(table, s, texture, page);
        }
        if (t.set_count >= static_cast<int>(t.sets.size())) t.sets.resize(t.sets.size() * 2);
        found = t.set_count++;
        t.sets[found] = {texture, page, -1, -1, 0, 0, s->texinfo->material};
        // The set number is stored plus one because 0 marks an empty slot.
        t.hash[slot] = found + 1;
    }
    if (t.queued >= static_cast<int>(t.queue.size())) t.queue.resize(t.queue.size() * 2);
    const int entry = t.queued++;
    t.queue[entry] = {s, -1};
    rw_set_t& set = t.sets[found];
    if (set.last >= 0)
        t.queue[set.last].next = entry;
    else
        set.first = entry;
    set.last = entry;
    // A fan of n vertices makes n - 2 triangles, so 5 vertices add 9 indices. RW_SubmitSets sizes
    // its allocation from this sum and must write exactly as many.
    set.index_count += 3 * (s->world_vertex_count - 2);
    rw_stats.set_surfaces++;
    if (table == RW_LIT_TRANS) rw_stats.lit_trans_surfaces++;
    if (table == RW_UNLIT_TRANS) rw_stats.unlit_trans_surfaces++;
    return true;
}

bool RW_QueueAlphaTestSurface(rsurface_t* s)
{
    const surfmaterial_t* m = s->texinfo->material;
    if ((m && (m->differs & 0xF)) || !s->polys || !rw.mode || !Multitexture() || (s->flags & SURFACE_WARPED))
        return false;
    const image_t* image = R_AnimatedTextureFrame(s->texinfo);
    bool queued = false;
    if (!(s->texinfo->flags & (SURF_SKY | SURF_WARP)) && Mod_SurfaceHasLightmap(s) && s->lightmap_page > 0) {
        // A lightmap built for this frame alone sits on the dynamic page, which the next such
        // face overwrites: that face is drawn from the alpha chain.
        bool updated = false;
        const int page = R_UpdateSurfaceLightmap(s, true, &updated);
        queued = !updated && RW_AddToSet(RW_LIT_TRANS, s, image->texnum, page);
    } else {
        // Page -1 makes RW_SubmitSets leave unit 1 alone, which the unlit drawing has switched
        // off.
        queued = RW_AddToSet(RW_UNLIT_TRANS, s, image->texnum, -1);
    }
    if (queued) r_world_stats.surfaces++;
    return queued;
}

void RW_DrawLitTranslucentSets(int table)
{
    if (!rw.tables[table].set_count || !rw.vertices.name) return;
    GL_ActivateTextureUnit(GL_TEXTURE0);
    GL_SetTexEnvMode(GL_MODULATE);
    GL_ActivateTextureUnit(GL_TEXTURE1);
    if (IsOn(gl_lightmap)) {
        GL_SetTexEnvMode(GL_REPLACE);
    } else if (LM_PagesCarryAlpha()) {
        // The lightmap's alpha is no coverage: the texture's alpha passes through.
        GL_SetTexEnvMode(GL_COMBINE);
        // Colour is texture times lightmap, while alpha comes from unit 0 alone. With plain
        // modulate a texel alpha of 0.8 and a lightmap alpha of 0.5 would give 0.4 and fail the
        // 0.6 test.
        gl.glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
        gl.glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
        gl.glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
        gl.glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
        gl.glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PREVIOUS);
    } else {
        GL_SetTexEnvMode(GL_MODULATE);
    }
    BeginTranslucentState();
    gl.glColor4fv(kWhite);
    DrawClassicTable(table, true, 0.6f, true, kWhite);
    GL_ActivateTextureUnit(GL_TEXTURE1);
    GL_SetTexEnvMode(GL_REPLACE);
    GL_ActivateTextureUnit(GL_TEXTURE0);
    GL_SetTexEnvMode(GL_MODULATE);
    EndTranslucentState();
}

void RW_DrawUnlitTranslucentSets(int table)
{
    if (!rw.tables[table].set_count || !rw.vertices.name) return;
    GL_ToggleMultitexture(false);
    GL_ActivateTextureUnit(GL_TEXTURE0);
    GL_SetTexEnvMode(GL_MODULATE);
    BeginTranslucentState();
    const float k = r_images.inverse_intensity;
    const float tint[4] = {k, k, k, 1};
    gl.glColor4fv(tint);
    DrawClassicTable(table, false, 0.6f, true, tint);
    EndTranslucentState();
}

// The lit sets go first because they need the second unit, which the unlit drawing turns off. Both
// tables are emptied even when nothing could be drawn, so no face is carried over.
void RW_DrawTranslucentSets()
{
    rw_set_table_t& lit = rw.tables[RW_LIT_TRANS];
    rw_set_table_t& unlit = rw.tables[RW_UNLIT_TRANS];
    if (!lit.set_count && !unlit.set_count) return;
    if (RW_BufferFor(r_worldmodel) && !IsOn(gl_lightmap) && Multitexture()) {
        GL_ToggleMultitexture(true);
        RW_DrawLitTranslucentSets(RW_LIT_TRANS);
        RW_DrawUnlitTranslucentSets(RW_UNLIT_TRANS);
        GL_ToggleMultitexture(false);
    }
    RW_ResetSets(RW_LIT_TRANS);
    RW_ResetSets(RW_UNLIT_TRANS);
}

void RW_ResetSets(int table)
{
    // Only the slots of the sets in use are cleared: every set sits at its own slot.
    rw_set_table_t& t = rw.tables[table];
    for (int i = 0; i < t.set_count; i++) {
        // The search goes on until it meets this set's own number and does not stop at an empty
        // slot, since earlier rounds may have cleared slots on its path. If sets 0 and 1 both hash
        // to 7, set 1 sits at 8 and is found past the cleared 7.
        unsigned slot = HashKey(t.sets[i].texture, t.sets[i].page);
        while (t.hash[slot] != i + 1) slot = (slot + 1) % kHashSlots;
        t.hash[slot] = 0;
    }
    t.queued = t.set_count = 0;
}

// Writes the indices of as many sets as fit in half the stream, commits them, draws those sets,
// and repeats. The vertex stream must be bound already; its vertex numbering must be that of
// RW_Build.
void RW_SubmitSets(int table, int mode)
{
    rw_set_table_t& t = rw.tables[table];
    if (!t.set_count || !rw.indices.name) return;
    const int half = rw.indices.capacity / 2;
    int i = 0;
    while (i < t.set_count) {
        const int first_bytes = t.sets[i].index_count * 4;
        if (first_bytes > rw.indices.capacity) break;
        int j = i + 1, bytes = first_bytes;
        // With an 8 MB stream, sets of 3, 1 and 1 MB go out as 3 + 1 and then 1. A set larger than
        // half goes alone.
        if (first_bytes <= half)
            while (j < t.set_count && bytes + t.sets[j].index_count * 4 <= half) bytes += t.sets[j++].index_count * 4;
        int offset = 0;
        auto* out = reinterpret_cast<uint32_t*>(GLB_Alloc(&rw.indices, bytes, 4, &offset));
        if (!out) break;
        int written = 0;
        for (int k = i; k < j; k++) {
            rw_set_t& set = t.sets[k];
            set.first_index = offset / 4 + written;
            for (int e = set.first; e >= 0; e = t.queue[e].next) {
                const rsurface_t* s = t.queue[e].surface;
                const uint32_t base = static_cast<uint32_t>(s->world_first_vertex);
                // Turns the polygon into a fan around its first vertex: a quad at base 100 gives
                // 100 101 102 and 100 102 103.
                for (int v = 2; v < s->world_vertex_count; v++) {
                    out[written++] = base;
                    out[written++] = base + v - 1;
                    out[written++] = base + v;
                }
            }
        }
        GLB_Commit(&rw.indices);
        GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, rw.indices.name);
        for (int k = i; k < j; k++) {
            const rw_set_t& set = t.sets[k];
            if (mode == 0) {
                GL_BindTextureOnUnit(GL_TEXTURE0, set.texture);
                if (set.page >= 0) GL_BindTextureOnUnit(GL_TEXTURE1, LM_PageTexture(set.page));
            } else {
                WL_BindSet(set.texture, set.page, set.material, mode);
            }
            gl.glDrawElements(GL_TRIANGLES, set.index_count, GL_UNSIGNED_INT,
                              reinterpret_cast<const void*>(static_cast<intptr_t>(set.first_index) * 4));
            if (mode != 0) WL_UnbindSet(set.material, mode);
            rw_stats.draws++;
            rw_stats.triangles += set.index_count / 3;
        }
        i = j;
    }
}

// Draws the two shader tables, then the opaque one. The translucent tables stay queued for
// RW_DrawTranslucentSets.
void RW_FlushQueued()
{
    if (!rw.mode) return;
    WL_DrawSets(RW_SHADER);
    WL_DrawSets(RW_SHADER_PROPS);
    DrawOpaqueSets();
    for (int table : {RW_SHADER, RW_SHADER_PROPS, RW_OPAQUE}) RW_ResetSets(table);
    // Cleared after the drawing, because FL_WorldLitPassBegin reads the mode to tell a brush
    // entity from the world.
    rw.mode = 0;
}

void RW_ReleaseBuffers()
{
    GLB_Delete(&rw.vertices);
    GLB_Delete(&rw.indices);
    rw.surfaces = nullptr;
    rw.surface_count = rw.vertex_count = 0;
    rw.mode = 0;
}

void RW_Shutdown()
{
    WL_Release();
    WL_ShutdownPrograms();
    RC_ShutdownPrograms();
    // Assigning a fresh table drops the old vectors; EnsureTable allocates them again on the next
    // use.
    for (rw_set_table_t& t : rw.tables) t = rw_set_table_t{};
}
