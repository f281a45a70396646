// The renderer's map reader: turns a map file's lumps into the world's drawable records
// (planes, texture infos, faces with their light samples and warped sub-polygons, leaves,
// nodes, visibility and submodels) in the model's hunk, and answers the point and visibility
// questions on them. A map comes from a server: every index, offset and run it holds is
// checked before it is followed, and a map that fails is refused whole with the reason.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "renderer/r_local.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props.h"
#include "renderer/world/r_world.h"
#include "shared/bspfile.h"
#include "shared/byteorder.h"

namespace {

// Finite compares with a strict less-than, so a value of exactly 1e6 is already refused.
constexpr float kCoordLimit = 1e6f;       // farther than any map reaches
// Shared by the whole translation unit rather than held in Reader, because Mod_ReadAlloc is a free
// function that code outside the reader can call. Mod_ReadBrushModel sets it before the first
// allocation, so only one map can be read at a time.
size_t read_budget;                       // the hunk the map being read may fill

// State of one map read. Each lump method allocates its array, checks every record while
// converting it, and stores array and count in the model. A method that returns false has already
// put the reason in error. Later methods check their indices against counts stored by earlier
// ones, so the order in Mod_ReadBrushModel matters.
struct Reader {
    rmodel_t* model;
    const uint8_t* file;
    size_t length;
    bsp_read_options_t options;
    char* error;
    size_t error_size;
    // Set for the extended format, whose edges, faces, leaf faces, leaves and nodes have wider
    // fields. The other lumps have the same record size in both formats.
    bool ext;

    // Returns false in every case, so a caller can report and leave with one return statement. The
    // format attribute counts from 2 because the hidden this pointer is argument 1. Text longer
    // than the buffer is cut off by vsnprintf.
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        std::vsnprintf(error, error_size, format, args);
        va_end(args);
        return false;
    }

    void* Alloc(size_t bytes) { return Mod_ReadAlloc(bytes); }

    // The directory starts at byte 8 and gives each lump eight bytes, offset then length: lump 3
    // has its offset at byte 32 and its length at byte 36. Nothing is checked here;
    // Mod_ReadBrushModel must have tested the directory first, and it skips LUMP_RESERVED, so that
    // lump must not be read through these helpers.
    const uint8_t* Lump(int index) const { return file + LE_ReadU32(file + 8 + index * 8); }
    size_t LumpLength(int index) const { return LE_ReadU32(file + 12 + index * 8); }
    // The record count of a lump, or -1 when its length is not a whole number of records.
    int Count(int index, size_t record)
    {
        // Mod_ReadBrushModel refuses lengths that are negative as signed 32-bit numbers, so the
        // quotient fits an int and -1 can only mean a partial record.
        const size_t bytes = LumpLength(index);
        if (bytes % record) return -1;
        return static_cast<int>(bytes / record);
    }
    bool Funny() { return Fail("MOD_LoadBmodel: funny lump size in %s", model->name); }
    bool TooBig() { return Fail("%s is too large for its hunk", model->name); }

    bool Vertices();
    bool Edges();
    bool Surfedges();
    bool Lighting();
    bool Planes();
    bool Texinfos();
    bool Faces();
    bool FaceExtents(rsurface_t* s, int index);
    bool Marks();
    bool Visibility();
    bool Leaves();
    bool Nodes();
    void ClusterIndex();
    bool Submodels();
};

// The isfinite test handles NaN and infinity. Every coordinate read from the file passes through
// here before it is used in arithmetic.
bool Finite(float v) { return std::isfinite(v) && std::fabs(v) < kCoordLimit; }

bool Reader::Vertices()
{
    const int count = Count(LUMP_VERTEXES, 12);
    if (count < 0) return Funny();
    auto* v = static_cast<float(*)[3]>(Alloc(static_cast<size_t>(count) * sizeof(float[3])));
    // A null result is an error only when something was asked for; an empty lump is accepted here.
    // With no vertices, Edges then refuses any edge that names one.
    if (!v && count) return TooBig();
    const uint8_t* in = Lump(LUMP_VERTEXES);
    for (int i = 0; i < count; i++)
        for (int j = 0; j < 3; j++) {
            v[i][j] = LE_ReadFloat(in + i * 12 + j * 4);
            if (!Finite(v[i][j])) return Fail("%s: vertex %d lies outside any world", model->name, i);
        }
    model->vertices = v;
    model->vertex_count = count;
    return true;
}

bool Reader::Edges()
{
    const size_t record = ext ? 8 : 4;
    const int count = Count(LUMP_EDGES, record);
    if (count < 0) return Funny();
    // One record more than the lump holds, so the request is never zero bytes and a null result
    // always means the hunk is full, even for an empty lump.
    auto* e = static_cast<redge_t*>(Alloc((static_cast<size_t>(count) + 1) * sizeof(redge_t)));
    if (!e) return TooBig();
    const uint8_t* in = Lump(LUMP_EDGES);
    for (int i = 0; i < count; i++)
        for (int j = 0; j < 2; j++) {
            // Both widths are read as unsigned, so one comparison against the vertex count covers
            // every bad value.
            const uint32_t v = ext ? LE_ReadU32(in + i * 8 + j * 4) : LE_ReadU16(in + i * 4 + j * 2);
            if (v >= static_cast<uint32_t>(model->vertex_count))
                return Fail("%s: edge %d names vertex %u of %d", model->name, i, v, model->vertex_count);
            e[i].v[j] = static_cast<int32_t>(v);
        }
    model->edges = e;
    model->edge_count = count;
    return true;
}

// A surface edge is a signed edge number: e >= 0 walks edge e from v[0], and a negative e walks
// edge -e backwards, starting at v[1]. Faces refer to runs of this table, so a face can use an
// edge in either direction without storing it twice.
bool Reader::Surfedges()
{
    const int count = Count(LUMP_SURFEDGES, 4);
    if (count < 0) return Funny();
    const int limit = options.extlimits ? MAX_SURFEDGES_EXTENDED : MAX_SURFEDGES;
    // The limit itself is refused too: the largest accepted count is one less than the constant.
    if (count < 1 || count >= limit) return Fail("MOD_LoadBmodel: bad surfedges count in %s: %i", model->name, count);
    auto* s = static_cast<int32_t*>(Alloc(static_cast<size_t>(count) * 4));
    if (!s) return TooBig();
    const uint8_t* in = Lump(LUMP_SURFEDGES);
    for (int i = 0; i < count; i++) {
        const int32_t e = LE_ReadS32(in + i * 4);
        // INT32_MIN has no positive twin; any edge must exist.
        if (e == INT32_MIN || (e < 0 ? -e : e) >= model->edge_count)
            return Fail("%s: surface edge %d names edge %d of %d", model->name, i, e, model->edge_count);
        s[i] = e;
    }
    model->surfedges = s;
    model->surfedge_count = count;
    return true;
}

bool Reader::Lighting()
{
    const size_t bytes = LumpLength(LUMP_LIGHTING);
    // A map without light data is valid. The sample pointers are then not set here, and Faces
    // gives no face any samples.
    if (!bytes) return true;
    // Two copies of the same bytes. Faces points samples into the first and pristine_samples into
    // the second at the same offset, so the second still holds the file's values if the first is
    // changed.
    auto* working = static_cast<uint8_t*>(Alloc(bytes));
    auto* pristine = static_cast<uint8_t*>(Alloc(bytes));
    if (!working || !pristine) return TooBig();
    std::memcpy(working, Lump(LUMP_LIGHTING), bytes);
    std::memcpy(pristine, Lump(LUMP_LIGHTING), bytes);
    model->light_samples = working;
    model->pristine_samples = pristine;
    model->light_length = static_cast<int32_t>(bytes);
    return true;
}

bool Reader::Planes()
{
    const int count = Count(LUMP_PLANES, 20);
    if (count < 0) return Funny();
    // Room for twice the planes in the file; only the first half is filled, and plane_count counts
    // only that half.
    auto* p = static_cast<plane_t*>(Alloc(static_cast<size_t>(count) * 2 * sizeof(plane_t)));
    if (!p && count) return TooBig();
    const uint8_t* in = Lump(LUMP_PLANES);
    for (int i = 0; i < count; i++) {
        byte bits = 0;
        for (int j = 0; j < 3; j++) {
            p[i].normal[j] = LE_ReadFloat(in + i * 20 + j * 4);
            if (!std::isfinite(p[i].normal[j]) || std::fabs(p[i].normal[j]) > 2)
                return Fail("%s: plane %d has no direction", model->name, i);
            // One bit per axis with a negative component: the normal (-1, 0, -0.5) gives 1 | 4 =
            // 5. Zero counts as not negative.
            if (p[i].normal[j] < 0) bits |= static_cast<byte>(1 << j);
        }
        p[i].dist = LE_ReadFloat(in + i * 20 + 12);
        if (!Finite(p[i].dist)) return Fail("%s: plane %d lies outside any world", model->name, i);
        // Only the low byte of the file's 32-bit type is kept.
        p[i].type = static_cast<byte>(LE_ReadS32(in + i * 20 + 16));
        p[i].signbits = bits;
    }
    model->planes = p;
    model->plane_count = count;
    return true;
}

// The nine texture names that gl_test_specular 1 treats as specular.
constexpr const char* kSpecularNames[] = {"bricks/b_jx_v26", "bricks/b_jx_v27", "bricks/b_jx_v30",
                                          "bricks/b_jx_v31", "floors/dr_jx_v1", "props/w_jx_m6d",
                                          "props/w_jx_m6e", "zvglass/zv_g10",  "wood/wd_zk_m3"};

// Returns 0x400 or 0, which Texinfos ORs into the flags; a 0 therefore does not clear a 0x400 the
// map already set. Mode 1 goes by name alone, while modes 2 and up go by the flags, each higher
// mode accepting more.
int SpecularFlag(int flags, const char* name, int mode)
{
    if (mode == 0) return 0;
    if (mode == 1) {
        for (const char* special : kSpecularNames)
            if (std::strstr(name, special)) return 0x400;
        return 0;
    }
    // None of these bits may be set for the tests of modes 2 and 3. With 0x800000 set, that is
    // enough; without it, mode 2 also wants "metals/" in the name, and mode 3 takes any name.
    const int m = flags & 0x103C;
    if (flags & 0x800000) {
        if (m == 0) return 0x400;
    } else if (m == 0 && (mode == 3 || std::strstr(name, "metals/"))) {
        return 0x400;
    }
    // Mode 4 drops the 0x30 bits from the test. Flags of 0x10 give m = 0x10 and fail above, but
    // 0x10 & 0x100C is 0, so they pass here.
    if (mode >= 4 && !(flags & 0x100C)) return 0x400;
    return 0;
}

bool Reader::Texinfos()
{
    const int count = Count(LUMP_TEXINFO, 76);
    if (count < 0) return Funny();
    auto* t = static_cast<rtexinfo_t*>(Alloc(static_cast<size_t>(count) * sizeof(rtexinfo_t)));
    auto* materials = static_cast<surfmaterial_t*>(Alloc(static_cast<size_t>(count) * sizeof(surfmaterial_t)));
    if ((!t || !materials) && count) return TooBig();
    const uint8_t* in = Lump(LUMP_TEXINFO);
    for (int i = 0; i < count; i++) {
        const uint8_t* r = in + i * 76;
        for (int v = 0; v < 2; v++)
            for (int j = 0; j < 4; j++) {
                t[i].vecs[v][j] = LE_ReadFloat(r + v * 16 + j * 4);
                if (!Finite(t[i].vecs[v][j])) return Fail("%s: texture info %d has no axes", model->name, i);
            }
        t[i].flags = LE_ReadS32(r + 32);
        std::memcpy(t[i].name, r + 40, BSP_TEXINFO_NAME);
        // The file's name may fill its whole field without a terminator, and SpecularFlag searches
        // it with strstr.
        t[i].name[BSP_TEXINFO_NAME - 1] = '\0';
        const int32_t next = LE_ReadS32(r + 72);
        if (next >= count) return Fail("%s: texture info %d chains to %d of %d", model->name, i, next, count);
        // Zero or a negative number ends the chain, so entry 0 can never be the target of a link.
        // The entry pointed to may not be filled yet; only its address is taken here, which is why
        // frames are counted in a second loop.
        t[i].next = next > 0 ? &t[next] : nullptr;
        // From here on alpha-tested surfaces also count as translucent. This and the specular flag
        // come before Props_BuildSurfaceMaterial so that the material is built from the final
        // flags.
        if (t[i].flags & SURF_ALPHATEST) t[i].flags |= SURF_TRANS33;
        t[i].flags |= SpecularFlag(t[i].flags, t[i].name, options.test_specular);
        t[i].material = &materials[i];
        Props_BuildSurfaceMaterial(t[i].material, static_cast<uint32_t>(t[i].flags), nullptr);
    }
    // A chain that never returns to its start is walked no farther than the table is long.
    for (int i = 0; i < count; i++) {
        // Counts the entry itself, then follows the links until the end or its own start. With 0
        // -> 1 -> 2 -> 0, entry 0 gets 3. If entry 3 of a table of four leads into that ring, it
        // never meets itself again and stops at 4.
        int frames = 1;
        for (const rtexinfo_t* step = t[i].next; step && step != &t[i] && frames < count; step = step->next) frames++;
        t[i].frame_count = frames;
    }
    model->texinfos = t;
    model->texinfo_count = count;
    return true;
}

// Finds the face's range in texture space and widens it to whole steps of 16. A range of -5 to 70
// gives bmin = -1 and bmax = 5, so texture_mins is -16 and extents is 96. Surface edges, edges,
// vertices and s->texinfo must be in place before the call.
bool Reader::FaceExtents(rsurface_t* s, int index)
{
    const rtexinfo_t* tex = s->texinfo;
    float mins[2] = {999999, 999999}, maxs[2] = {-99999, -99999};
    for (int i = 0; i < s->edge_count; i++) {
        const int e = model->surfedges[s->first_edge + i];
        // Takes the starting corner of each edge in walking order, as Mod_SurfaceVertices does.
        // The sign of the surface edge selects the end.
        const float* v = model->vertices[e >= 0 ? model->edges[e].v[0] : model->edges[-e].v[1]];
        for (int j = 0; j < 2; j++) {
            const float val = (v[0] * tex->vecs[j][0] + v[1] * tex->vecs[j][1]) + v[2] * tex->vecs[j][2] + tex->vecs[j][3];
            mins[j] = std::min(mins[j], val);
            maxs[j] = std::max(maxs[j], val);
        }
    }
    // Without corners the starting values would survive, with the minimum above the maximum, and
    // give a negative size.
    if (s->edge_count == 0) mins[0] = mins[1] = maxs[0] = maxs[1] = 0;   // nothing to light
    for (int j = 0; j < 2; j++) {
        // Within the coordinate limit the grid numbers fit easily in an int.
        const int bmin = static_cast<int>(std::floor(mins[j] / 16)), bmax = static_cast<int>(std::ceil(maxs[j] / 16));
        const int lo = bmin * 16, size = (bmax - bmin) * 16;
        // Both results are stored in 16 bits. A face without a lightmap accepts the clamped
        // numbers; for a lit one, a value changed by clamping would put the light in the wrong
        // place, so the face is refused.
        s->texture_mins[j] = static_cast<int16_t>(std::clamp(lo, -32768, 32767));
        s->extents[j] = static_cast<int16_t>(std::clamp(size, 0, 32767));
        if (Mod_SurfaceHasLightmap(s) && (lo != s->texture_mins[j] || size != s->extents[j]))
            return Fail("%s: face %d is too large to light", model->name, index);
    }
    return true;
}

// Each face is checked, then linked to its plane and texture info, measured, given its light
// samples and, if warped, subdivided. The steps build on each other: Mod_LightWidth and
// Mod_LightHeight are asked only after the extents are set, and Mod_SurfaceHasLightmap can depend
// on samples.
bool Reader::Faces()
{
    const size_t record = ext ? 28 : 20;
    const int count = Count(LUMP_FACES, record);
    if (count < 0) return Funny();
    // The map overlay's surfaces follow the faces in the same array; without room for them the
    // overlay is refused, not the map.
    const int extra = world_overlay.reserved_surfaces ? world_overlay.reserved_surfaces() : 0;
    auto* surfaces = static_cast<rsurface_t*>(Alloc((static_cast<size_t>(count) + static_cast<size_t>(extra)) * sizeof(rsurface_t)));
    if (!surfaces && extra > 0) {
        // The overlay is told the total that did not fit, then the array is requested again for
        // the map's own faces only.
        world_overlay.no_room_for_surfaces(count + extra);
        surfaces = static_cast<rsurface_t*>(Alloc(static_cast<size_t>(count) * sizeof(rsurface_t)));
    }
    if (!surfaces && count) return TooBig();
    model->surfaces = surfaces;
    model->surface_count = count;
    const uint8_t* in = Lump(LUMP_FACES);
    for (int i = 0; i < count; i++) {
        const uint8_t* r = in + i * record;
        rsurface_t* s = &surfaces[i];
        const uint32_t plane = ext ? LE_ReadU32(r) : LE_ReadU16(r);
        const int32_t side = ext ? LE_ReadS32(r + 4) : LE_ReadS16(r + 2);
        const int32_t first_edge = LE_ReadS32(r + (ext ? 8 : 4));
        const int32_t edge_count = ext ? LE_ReadS32(r + 12) : LE_ReadS16(r + 8);
        const int32_t texinfo = ext ? LE_ReadS32(r + 16) : LE_ReadS16(r + 10);
        const uint8_t* styles = r + (ext ? 20 : 12);
        const int32_t light_offset = LE_ReadS32(r + (ext ? 24 : 16));

        if (plane >= static_cast<uint32_t>(model->plane_count))
            return Fail("%s: face %d names plane %u of %d", model->name, i, plane, model->plane_count);
        // Written as a subtraction because first_edge + edge_count could overflow an int;
        // first_edge is known not to be negative by then. With 100 surface edges, a run of 3
        // starting at 98 fails, as 3 > 2.
        if (first_edge < 0 || edge_count < 0 || edge_count > model->surfedge_count - first_edge)
            return Fail("%s: face %d has edges %d..%lld of %d", model->name, i, first_edge,
                        static_cast<long long>(first_edge) + edge_count, model->surfedge_count);
        if (texinfo < 0 || texinfo >= model->texinfo_count) return Fail("MOD_LoadBmodel: bad texinfo number");
        // The sky clipper takes 62 corners and each of its six planes may add one.
        if ((model->texinfos[texinfo].flags & SURF_SKY) && edge_count > SKY_MAX_EDGES)
            return Fail("%s: sky face %d has %d edges (at most %d)", model->name, i, edge_count, SKY_MAX_EDGES);
        s->first_edge = first_edge;
        s->edge_count = edge_count;
        s->flags = side ? SURFACE_PLANE_BACK : 0;
        s->plane = &model->planes[plane];
        s->texinfo = &model->texinfos[texinfo];
        std::memcpy(s->styles, styles, 4);
        // No lightmap page yet. Zero would not do as the mark if pages are numbered from zero.
        s->lightmap_page = -1;

        const int tflags = s->texinfo->flags;
        if (tflags & SURF_WARP) {
            s->flags |= SURFACE_WARPED;
            // Warped faces have no lightmap, so they are not measured; they get a fixed square
            // from -8192 to 8192 on both axes.
            s->texture_mins[0] = s->texture_mins[1] = -8192;
            s->extents[0] = s->extents[1] = 16384;
        } else if (!FaceExtents(s, i)) {
            return false;
        }
        // Samples of sky and warped faces are never read; others must lie inside the lump.
        if (light_offset >= 0 && model->light_samples && !(tflags & (SURF_SKY | SURF_WARP))) {
            s->samples = model->light_samples + light_offset;   // tried for the rule below
            // Three bytes per texel for each style in use: two styles on a 5 by 3 block need 90
            // bytes. The offset is compared with the lump's length first, so the subtraction after
            // it cannot wrap.
            const size_t need = static_cast<size_t>(Mod_StyleCount(s)) * Mod_LightWidth(s) * Mod_LightHeight(s) * 3;
            if (static_cast<size_t>(light_offset) > static_cast<size_t>(model->light_length) ||
                need > static_cast<size_t>(model->light_length) - light_offset)
                return Fail("%s: face %d has light samples past the lighting lump", model->name, i);
            s->pristine_samples = model->pristine_samples + light_offset;
        }
        // Asked after the samples are set, because a translucent face can count as lit only
        // through them.
        if (Mod_SurfaceHasLightmap(s)) {
            const int w = Mod_LightWidth(s), h = Mod_LightHeight(s);
            // A block as wide as a page never fits one.
            if (w * h > LM_MAX_TEXELS || w >= options.block_size || h > options.block_size)
                return Fail("%s: face %d needs a lightmap of %dx%d texels", model->name, i, w, h);
        }
        if (s->flags & SURFACE_WARPED) {
            // The error buffer is handed on, since nothing is reported here when the subdivision
            // fails.
            if (!R_SubdivideWarpSurface(model, s, error, error_size)) return false;
        }
    }
    return true;
}

// Turns face numbers into pointers, so that a leaf needs only the address of its first entry and a
// count. Must run after Faces, whose array the pointers lead into, and before Leaves.
bool Reader::Marks()
{
    const size_t record = ext ? 4 : 2;
    const int count = Count(LUMP_LEAFFACES, record);
    if (count < 0) return Funny();
    auto* marks = static_cast<rsurface_t**>(Alloc(static_cast<size_t>(count) * sizeof(rsurface_t*)));
    if (!marks && count) return TooBig();
    const uint8_t* in = Lump(LUMP_LEAFFACES);
    for (int i = 0; i < count; i++) {
        const uint32_t face = ext ? LE_ReadU32(in + i * 4) : LE_ReadU16(in + i * 2);
        if (face >= static_cast<uint32_t>(model->surface_count)) return Fail("Mod_ParseMarksurfaces: bad surface number");
        marks[i] = &model->surfaces[face];
    }
    model->marks = marks;
    model->mark_count = count;
    return true;
}

bool Reader::Visibility()
{
    const size_t bytes = LumpLength(LUMP_VISIBILITY);
    if (!bytes) return true;
    if (bytes < 4) return Fail("%s: visibility lump of %zu bytes", model->name, bytes);
    auto* vis = static_cast<uint8_t*>(Alloc(bytes));
    if (!vis) return TooBig();
    std::memcpy(vis, Lump(LUMP_VISIBILITY), bytes);
    const int32_t clusters = LE_ReadS32(vis);
    // After the four-byte cluster count come two four-byte row offsets per cluster. A lump of 20
    // bytes has room for (20 - 4) / 8 = 2 clusters. This bound also keeps clusters * 2 within an
    // int.
    if (clusters < 0 || static_cast<size_t>(clusters) > (bytes - 4) / 8)
        return Fail("%s: %d visibility clusters do not fit the visibility lump", model->name, clusters);
    for (int32_t i = 0; i < clusters * 2; i++) {
        const uint32_t offset = LE_ReadU32(vis + 4 + i * 4);
        // Offsets count from the start of the lump. Only the start of a row is checked; its
        // compressed length is unknown until it is unpacked, so Mod_ClusterPVS watches the lump's
        // end itself.
        if (offset >= bytes) return Fail("%s: visibility row %d starts past the lump", model->name, i / 2);
        std::memcpy(vis + 4 + i * 4, &offset, 4);   // native order from here on
    }
    std::memcpy(vis, &clusters, 4);
    model->visibility = vis;
    model->visibility_length = static_cast<int32_t>(bytes);
    model->cluster_count = clusters;
    return true;
}

bool Reader::Leaves()
{
    const size_t record = ext ? 52 : 28;
    const int count = Count(LUMP_LEAFS, record);
    if (count < 0) return Funny();
    auto* leaves = static_cast<rleaf_t*>(Alloc(static_cast<size_t>(count) * sizeof(rleaf_t)));
    if (!leaves && count) return TooBig();
    const uint8_t* in = Lump(LUMP_LEAFS);
    for (int i = 0; i < count; i++) {
        const uint8_t* r = in + i * record;
        rleaf_t* l = &leaves[i];
        l->contents = LE_ReadS32(r);
        int32_t cluster = ext ? LE_ReadS32(r + 4) : LE_ReadS16(r + 4);
        l->area = ext ? LE_ReadS32(r + 8) : LE_ReadS16(r + 6);
        uint32_t first, marks;
        for (int j = 0; j < 3; j++) {
            l->mins[j] = ext ? LE_ReadFloat(r + 12 + j * 4) : LE_ReadS16(r + 8 + j * 2);
            l->maxs[j] = ext ? LE_ReadFloat(r + 24 + j * 4) : LE_ReadS16(r + 14 + j * 2);
            if (!Finite(l->mins[j]) || !Finite(l->maxs[j])) return Fail("%s: leaf %d lies outside any world", model->name, i);
        }
        first = ext ? LE_ReadU32(r + 36) : LE_ReadU16(r + 20);
        marks = ext ? LE_ReadU32(r + 40) : LE_ReadU16(r + 22);
        // An empty run may start right at the end of the list, hence > and not >= for first.
        if (first > static_cast<uint32_t>(model->mark_count) || marks > static_cast<uint32_t>(model->mark_count) - first)
            return Fail("%s: leaf %d lists faces %u..%llu of %d", model->name, i, first,
                        static_cast<unsigned long long>(first) + marks, model->mark_count);
        // A cluster the visibility does not describe is none.
        if (cluster < 0 || cluster >= model->cluster_count) cluster = -1;
        l->cluster = cluster;
        l->first_mark = model->marks + first;
        l->mark_count = static_cast<int32_t>(marks);
    }
    model->leaves = leaves;
    model->leaf_count = count;
    return true;
}

bool Reader::Nodes()
{
    const size_t record = ext ? 44 : 28;
    const int count = Count(LUMP_NODES, record);
    if (count < 0) return Funny();
    if (count < 1) return Fail("%s has no nodes", model->name);
    auto* nodes = static_cast<rnode_t*>(Alloc(static_cast<size_t>(count) * sizeof(rnode_t)));
    if (!nodes) return TooBig();
    const uint8_t* in = Lump(LUMP_NODES);
    for (int i = 0; i < count; i++) {
        const uint8_t* r = in + i * record;
        rnode_t* n = &nodes[i];
        // The value by which Mod_PointInLeaf recognizes a record it must walk through.
        n->contents = -1;
        const uint32_t plane = LE_ReadU32(r);
        if (plane >= static_cast<uint32_t>(model->plane_count))
            return Fail("%s: node %d names plane %u of %d", model->name, i, plane, model->plane_count);
        n->plane = &model->planes[plane];
        for (int c = 0; c < 2; c++) {
            const int32_t child = LE_ReadS32(r + 4 + c * 4);
            if (child >= 0) {
                // Children come after their parent, so no walk can return to a node.
                if (child <= i || child >= count)
                    return Fail("%s: node %d has node %d as a child", model->name, i, child);
                n->children[c] = &nodes[child];
            } else {
                // Leaves are numbered downwards from -1: child -1 is leaf 0 and child -5 is leaf
                // 4.
                const int64_t leaf = -1 - static_cast<int64_t>(child);
                if (leaf >= model->leaf_count) return Fail("%s: node %d has leaf %lld as a child", model->name, i,
                                                           static_cast<long long>(leaf));
                // Nodes and leaves share one child pointer type. Mod_PointInLeaf reads contents
                // through it and the loop below writes parent, so rnode_t and rleaf_t must keep
                // these fields at the same place.
                n->children[c] = reinterpret_cast<rnode_t*>(&model->leaves[leaf]);
            }
        }
        for (int j = 0; j < 3; j++) {
            n->mins[j] = ext ? LE_ReadFloat(r + 12 + j * 4) : LE_ReadS16(r + 12 + j * 2);
            n->maxs[j] = ext ? LE_ReadFloat(r + 24 + j * 4) : LE_ReadS16(r + 18 + j * 2);
            if (!Finite(n->mins[j]) || !Finite(n->maxs[j])) return Fail("%s: node %d lies outside any world", model->name, i);
        }
        const uint32_t first = ext ? LE_ReadU32(r + 36) : LE_ReadU16(r + 24);
        const uint32_t faces = ext ? LE_ReadU32(r + 40) : LE_ReadU16(r + 26);
        if (first > static_cast<uint32_t>(model->surface_count) || faces > static_cast<uint32_t>(model->surface_count) - first)
            return Fail("%s: node %d has faces %u..%llu of %d", model->name, i, first,
                        static_cast<unsigned long long>(first) + faces, model->surface_count);
        n->first_surface = static_cast<int32_t>(first);
        n->surface_count = static_cast<int32_t>(faces);
    }
    // Parents from the top: a record reached twice keeps its last parent.
    for (int i = 0; i < count; i++)
        for (rnode_t* child : nodes[i].children) child->parent = &nodes[i];
    // Node 0 cannot be a child, because every child number is greater than its parent's. It is the
    // top of the tree, and a walk up the parents ends at this null.
    nodes[0].parent = nullptr;
    model->nodes = nodes;
    model->node_count = count;
    return true;
}

// Lists the leaves of each cluster in one array: those of cluster c lie from offsets[c] up to
// offsets[c + 1]. If leaves 0 to 3 have clusters -1, 1, 0, 1, the counts are {1, 2}, the offsets
// {0, 1, 3} and the list {2, 1, 3}. Running out of room here does not refuse the map, so nothing
// is returned.
void Reader::ClusterIndex()
{
    const int clusters = model->cluster_count;
    if (!model->visibility || clusters <= 0 || model->leaf_count <= 0) return;
    auto* offsets = static_cast<int32_t*>(Alloc((static_cast<size_t>(clusters) + 1) * 4));
    std::vector<int32_t> counts(static_cast<size_t>(clusters), 0);
    int listed = 0;
    for (int i = 0; i < model->leaf_count; i++)
        if (model->leaves[i].cluster >= 0) {
            counts[model->leaves[i].cluster]++;
            listed++;
        }
    // The four extra bytes keep the request above zero when no leaf has a cluster.
    auto* list = static_cast<int32_t*>(Alloc(static_cast<size_t>(listed) * 4 + 4));
    if (!offsets || !list) return;   // the marking walks every leaf instead
    // offsets[0] is never written; it relies on the hunk memory being zero.
    for (int c = 0; c < clusters; c++) offsets[c + 1] = offsets[c] + counts[c];
    // A copy of the row starts that moves forward as leaves are placed, leaving offsets itself
    // intact. Leaves are visited in order, so each row is sorted.
    std::vector<int32_t> fill(offsets, offsets + clusters);
    for (int i = 0; i < model->leaf_count; i++)
        if (model->leaves[i].cluster >= 0) list[fill[model->leaves[i].cluster]++] = i;
    model->cluster_leaf_offsets = offsets;
    model->cluster_leaves = list;
    model->index_cluster_count = clusters;
}

bool Reader::Submodels()
{
    const int count = Count(LUMP_MODELS, 48);
    if (count < 0) return Funny();
    if (count < 1) return Fail("%s has no world model", model->name);
    auto* subs = static_cast<rsubmodel_t*>(Alloc(static_cast<size_t>(count) * sizeof(rsubmodel_t)));
    if (!subs) return TooBig();
    const uint8_t* in = Lump(LUMP_MODELS);
    for (int i = 0; i < count; i++) {
        const uint8_t* r = in + i * 48;
        rsubmodel_t* m = &subs[i];
        float extent[3];
        for (int j = 0; j < 3; j++) {
            // The box is widened by one unit on each side, and the widened values are what Finite
            // tests.
            m->mins[j] = LE_ReadFloat(r + j * 4) - 1;
            m->maxs[j] = LE_ReadFloat(r + 12 + j * 4) + 1;
            m->origin[j] = LE_ReadFloat(r + 24 + j * 4);
            if (!Finite(m->mins[j]) || !Finite(m->maxs[j]) || !Finite(m->origin[j]))
                return Fail("%s: model %d lies outside any world", model->name, i);
            // The farther side on each axis, so the radius covers the box from the coordinate
            // origin, not from m->origin. A file box of (-16, -16, -24) to (16, 16, 32) is widened
            // to reaches of 17, 17 and 33, giving about 40.8.
            extent[j] = std::max(std::fabs(m->mins[j]), std::fabs(m->maxs[j]));
        }
        m->radius = std::sqrt(extent[0] * extent[0] + extent[1] * extent[1] + extent[2] * extent[2]);
        m->head_node = LE_ReadS32(r + 36);
        m->first_face = LE_ReadS32(r + 40);
        m->face_count = LE_ReadS32(r + 44);
        // Must be a real node: a negative number, which in a node's children would mean a leaf, is
        // refused.
        if (m->head_node < 0 || m->head_node >= model->node_count)
            return Fail("Inline model %i has bad firstnode", i);
        if (m->first_face < 0 || m->face_count < 0 || m->face_count > model->surface_count - m->first_face)
            return Fail("%s: model %d has faces %d..%lld of %d", model->name, i, m->first_face,
                        static_cast<long long>(m->first_face) + m->face_count, model->surface_count);
    }
    model->submodels = subs;
    model->submodel_count = count;
    return true;
}

}  // namespace

// Hunk memory for the map being read (zero: each map's hunk is fresh from the system), or null
// when the map would outgrow its hunk.
void* Mod_ReadAlloc(size_t bytes)
{
    // The first test keeps read_budget - bytes from wrapping, and the last keeps the size within
    // an int for the cast below. The budget is zero until a map read has started, so any request
    // above zero bytes fails before that.
    if (bytes > read_budget || Hunk_Used() > read_budget - bytes || bytes > 0x7fffffe0) return nullptr;
    return Hunk_Alloc(static_cast<int>(bytes));
}

// Header and vertices share one block, with seven floats per vertex right behind the header: four
// vertices take 112 bytes after it. A count of zero or less still gets room for one. Only verts is
// set; the caller fills in the rest.
rpoly_t* Mod_ReadAllocPoly(int vertex_count)
{
    const size_t count = static_cast<size_t>(std::max(1, vertex_count));
    void* block = Mod_ReadAlloc(sizeof(rpoly_t) + sizeof(float[7]) * count);
    if (!block) return nullptr;
    auto* poly = static_cast<rpoly_t*>(block);
    poly->verts = reinterpret_cast<float(*)[7]>(static_cast<char*>(block) + sizeof(rpoly_t));
    return poly;
}

size_t Mod_MapHunkSize(size_t file_length)
{
    // Eight times the file plus 32 MB: a 10 MB map gets 112 MB, and a 70 MB map would come to 592
    // MB and is held at 512 MB. Mod_ReadBrushModel uses the result as the read budget.
    const uint32_t size = static_cast<uint32_t>(file_length) * 8u + (32u << 20);
    return std::clamp<size_t>(size, 16u << 20, 512u << 20);
}

bool Mod_SurfaceHasLightmap(const rsurface_t* s)
{
    const int flags = s->texinfo->flags;
    if (flags & (SURF_SKY | SURF_WARP)) return false;
    // Translucent and alpha-tested surfaces are lit only on request by flag, or when they have
    // samples and at least one style. Opaque ones count as lit even without samples.
    if (flags & (SURF_TRANS33 | SURF_TRANS66 | SURF_ALPHATEST))
        return (flags & SURF_TRANS_LIT) || (s->samples && s->styles[0] != 255);
    return true;
}

// Counts up to the first 255, which ends the list: {0, 5, 255, 3} gives 2, and the 3 is ignored.
int Mod_StyleCount(const rsurface_t* surface)
{
    int n = 0;
    while (n < BSP_MAX_LIGHT_STYLES && surface->styles[n] != 255) n++;
    return n;
}

// Writes the corners in walking order and returns how many were written. A face with more corners
// than capacity is cut short without notice, so compare the result with edge_count where that
// matters.
int Mod_SurfaceVertices(const rmodel_t* model, const rsurface_t* surface, float (*out)[3], int capacity)
{
    const int count = std::min(surface->edge_count, capacity);
    for (int i = 0; i < count; i++) {
        const int e = model->surfedges[surface->first_edge + i];
        const float* v = model->vertices[e >= 0 ? model->edges[e].v[0] : model->edges[-e].v[1]];
        Vec3_Copy(v, out[i]);
    }
    return count;
}

// Checks the header and lump directory, then runs the lump readers in order of dependence. On
// false, error holds the reason and the model keeps whatever was stored before the failure, so it
// must not be used as a finished map.
bool Mod_ReadBrushModel(rmodel_t* model, const uint8_t* file, size_t length, const bsp_read_options_t& options,
                        char* error, size_t error_size)
{
    Reader r{model, file, length, options, error, error_size, false};
    read_budget = Mod_MapHunkSize(length);
    model->kind = 1;
    // Comes before any other read, since the ident, the version and the directory all lie within
    // the header.
    if (length < BSP_HEADER_SIZE) return r.Fail("Mod_LoadBrushModel: %s is truncated", model->name);
    if (!std::memcmp(file, BSP_IDENT_EXTENDED, 4)) {
        if (!options.extlimits)
            return r.Fail("Mod_LoadBrushModel: %s uses QBSP extended format (enable dv_extlimits_world 1)", model->name);
        r.ext = true;
    } else if (std::memcmp(file, BSP_IDENT, 4)) {
        return r.Fail("Mod_LoadBrushModel: %s has unknown ident", model->name);
    }
    const int32_t version = LE_ReadS32(file + 4);
    if (version != BSP_VERSION)
        return r.Fail("Mod_LoadBrushModel: %s has wrong version number (%i should be %i)", model->name, version,
                      BSP_VERSION);
    model->extended = r.ext;
    for (int i = 0; i < BSP_LUMP_COUNT; i++) {
        if (i == LUMP_RESERVED) continue;
        const int32_t offset = LE_ReadS32(file + 8 + i * 8), bytes = LE_ReadS32(file + 12 + i * 8);
        // Offset and length are both known not to be negative here, and they are added as size_t,
        // so the sum cannot overflow an int.
        if (offset < 0 || bytes < 0 || static_cast<size_t>(offset) + static_cast<size_t>(bytes) > length)
            return r.Fail("Mod_LoadBrushModel: %s lump %d is out of bounds", model->name, i);
    }
    // Faces needs surface edges, light, planes and texture infos; Marks needs faces; Leaves needs
    // marks and the cluster count; Nodes needs planes, faces and leaves. The chain stops at the
    // first failure, so its message is the one reported.
    if (!r.Vertices() || !r.Edges() || !r.Surfedges() || !r.Lighting() || !r.Planes() || !r.Texinfos() ||
        !r.Faces() || !r.Marks() || !r.Visibility() || !r.Leaves() || !r.Nodes())
        return false;
    r.ClusterIndex();
    if (!r.Submodels()) return false;
    model->frame_count = 2;
    // Submodel 0 is the world, so the finished model starts out showing that.
    Mod_TakeSubmodel(model, model->submodels[0]);
    return true;
}

// Selects which part of the map the model stands for by copying a face range, a top node and
// bounds. The arrays themselves are untouched, so the same records can serve every submodel.
void Mod_TakeSubmodel(rmodel_t* model, const rsubmodel_t& sub)
{
    model->first_model_surface = sub.first_face;
    model->model_surface_count = sub.face_count;
    model->first_node = sub.head_node;
    Vec3_Copy(sub.mins, model->mins);
    Vec3_Copy(sub.maxs, model->maxs);
    model->radius = sub.radius;
}

// Walks down from the model's own first node, so it answers for the submodel last taken. Returns
// null without a model or nodes.
rleaf_t* Mod_PointInLeaf(const vec3_t point, const rmodel_t* model)
{
    if (!model || !model->nodes) return nullptr;
    const rnode_t* node = &model->nodes[model->first_node];
    while (node->contents == -1) {
        const float d = Vec3_Dot(point, node->plane->normal) - node->plane->dist;
        // A point exactly on the plane goes to child 1: at height 64 over a plane with normal (0,
        // 0, 1) and dist 64, d is 0.
        node = node->children[d > 0 ? 0 : 1];
    }
    return reinterpret_cast<rleaf_t*>(const_cast<rnode_t*>(node));
}

namespace {
// Mod_ClusterPVS returns pointers into these buffers. A later call overwrites pvs_row and may move
// either buffer, so a caller that needs two rows at once must copy the first.
std::vector<uint8_t> pvs_row, all_visible(8192, 0xFF);
}

// Returns one bit per cluster, the lowest bit of the first byte being cluster 0 in the usual
// layout of this format. Without a valid cluster or visibility data everything is visible. The
// result is a shared buffer, not the caller's to free.
const uint8_t* Mod_ClusterPVS(int cluster, const rmodel_t* world)
{
    const int leaves = world ? world->leaf_count : 65536;
    const int clusters = world && world->visibility ? world->cluster_count : 65536;
    // Large enough for leaves as well as clusters, in whole 32-bit words: 65 gives (65 + 31) / 32
    // * 4 = 12 bytes. The fallback of 65536 gives 8192, the starting size of all_visible.
    const size_t bytes = (static_cast<size_t>(std::max(1, std::max(leaves, clusters))) + 31) / 32 * 4;
    if (cluster < 0 || !world || !world->visibility || cluster >= world->cluster_count) {
        if (all_visible.size() < bytes) all_visible.assign(bytes, 0xFF);
        return all_visible.data();
    }
    if (pvs_row.size() < bytes) pvs_row.resize(bytes);
    // The unpacking below only steps over zero runs, so the previous row must be cleared first. A
    // row that ends early leaves its remaining clusters invisible.
    std::fill(pvs_row.begin(), pvs_row.end(), 0);
    const uint8_t* vis = world->visibility;
    int32_t offset;
    // Takes the first of the cluster's two offsets, already in native order since
    // Reader::Visibility.
    std::memcpy(&offset, vis + 4 + cluster * 8, 4);
    const size_t row = (static_cast<size_t>(world->cluster_count) + 7) / 8;
    const size_t end = static_cast<size_t>(world->visibility_length);
    size_t in = static_cast<size_t>(offset), out = 0;
    // Runs are cut at the row's end and the lump's.
    while (out < row && in < end) {
        // A nonzero byte stands for itself; a zero is followed by the number of zero bytes it
        // replaces. For 40 clusters a row is 5 bytes, and 05 00 03 80 unpacks to 05 00 00 00 80.
        if (vis[in]) {
            pvs_row[out++] = vis[in++];
            continue;
        }
        if (in + 1 >= end) break;
        size_t run = vis[in + 1];
        in += 2;
        // A run of length zero adds nothing to the output, but the input has still moved on by
        // two, so the loop ends at the lump's end at the latest.
        out += std::min(run, row - out);
    }
    return pvs_row.data();
}
