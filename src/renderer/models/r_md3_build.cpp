// The alias model built from an MD3 file: the original's game frames, skins, sub-object boxes
// and effect entries over the MD3's geometry with float positions; the tags that carry effect
// entries become marker vertices; and the placeholder original of a model that exists only as
// an MD3. A trial build measures quietly on the heap, the kept build prints its notes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/models/gltf/r_gltf.h"
#include "renderer/r_cvars.h"
#include "renderer/r_local.h"
#include "renderer/models/gltf/gltf_srcmaterial.h"
#include "renderer/models/r_md3.h"
#include "renderer/props/r_props.h"
#include "shared/byteorder.h"
#include "shared/vertex_normals.h"

namespace {

// Converts a parsed MD3 into an alias model. RM_ReplaceFromMD3 runs all checks that can reject the
// file first (parsing, frame mapping, tags, vertex count, sub-object numbers) and only then
// creates the model and fills in frames, render vertices, index runs and materials, before taking
// per-vertex data and effect entries from the original. The frame arrays have room for tag markers
// behind the surface vertices from the start, so num_xyz switches between the count with and
// without markers, and the helpers depend on its value when called. RM_StubFromMD3 makes the
// geometry-free original used when there is no other.
constexpr float kBoundsSlack = 0.0625f;       // stored frame bounds this close to the vertices agree
constexpr float kOffTable = 0.0002f;          // 1 - dot above this: the normal lies off the table
constexpr int kMaxTagDigits = 6;

// A full turn is 256 steps. Bytes 0, 0 give (0, 0, 1), the angle from the z axis being the low
// byte; 64, 0 give (1, 0, 0) and 64, 64 give (0, 1, 0).
void DecodeNormal(const uint8_t* bytes, float out[3])
{
    // Two bytes after the int16 coordinates: longitude low, latitude high.
    const float lat = bytes[1] * (2 * static_cast<float>(M_PI) / 256), lng = bytes[0] * (2 * static_cast<float>(M_PI) / 256);
    out[0] = std::cos(lat) * std::sin(lng);
    out[1] = std::sin(lat) * std::sin(lng);
    out[2] = std::cos(lng);
}

// A vector of almost no length is left as it is, since it has no direction to scale.
void Renormalise(float n[3])
{
    const float length = std::sqrt(Vec3_Dot(n, n));
    if (length > 1e-6f) Vec3_Scale(n, 1 / length, n);
}

// Tags are stored frame by frame: with 3 tags, tag 1 of frame 2 is record 7. The record starts
// with the tag's name, so callers also use the result as a string. The product is 64-bit to avoid
// overflow.
const uint8_t* TagAt(const uint8_t* md3, const md3info_t& info, int frame, int tag)
{
    return md3 + info.ofsTags + (static_cast<int64_t>(frame) * info.numTags + tag) * MD3_TAG_SIZE;
}

// True for an original that is itself marked as MD3 without being a replacement, which is the kind
// RM_StubFromMD3 supplies.
bool IsPlaceholder(const aliasmodel_t* o) { return o->is_md3 && !o->is_replacement; }

}  // namespace

// Per game frame and vertex: positions between the mapped MD3 frames, normals from their two
// bytes, frame bounds. True when some normal lies off the table.
static int MD3_BuildFrames(aliasmodel_t* m, const uint8_t* md3, const md3info_t& info, const md3framemap_t& map, bool normals)
{
    int off_table = 0;
    // This is the stride between frames, so the caller sets num_xyz to surface vertices plus
    // markers before the call. The marker slots at the end of each frame are left unwritten here.
    const int nv = m->num_xyz;
    for (int g = 0; g < map.game_frames; g++) {
        aliasframe_t& frame = m->frames[g];
        for (int k = 0; k < 3; k++) {
            // Positions are written in model units, so the scale has nothing left to do. The
            // bounds start inverted so that the first vertex sets both ends.
            frame.scale[k] = 1;
            frame.mins[k] = 1e30f;
            frame.maxs[k] = -1e30f;
        }
        const int a = map.frame_a[g], b = map.frame_b[g];
        const float f = map.fraction[g];
        // The name follows ten floats, 40 bytes, in the frame record. A blended game frame takes
        // the name of its first MD3 frame.
        std::snprintf(frame.name, sizeof frame.name, "%.15s",
                      reinterpret_cast<const char*>(md3 + info.ofsFrames + static_cast<int64_t>(a) * MD3_FRAME_SIZE + 40));
        // Vertices of all surfaces share one numbering; `base` is where the current surface starts
        // in it.
        int base = 0;
        for (const md3surfinfo_t& s : info.surfaces) {
            for (int v = 0; v < s.num_verts; v++) {
                // Within a surface the vertices are stored frame after frame, 8 bytes each: three
                // int16 coordinates, then the normal.
                const uint8_t* pa = md3 + s.ofs_xyznormals + (static_cast<int64_t>(a) * s.num_verts + v) * MD3_XYZN_SIZE;
                const uint8_t* pb = md3 + s.ofs_xyznormals + (static_cast<int64_t>(b) * s.num_verts + v) * MD3_XYZN_SIZE;
                float* out = &m->positions[(static_cast<size_t>(g) * nv + base + v) * 3];
                for (int k = 0; k < 3; k++) {
                    // A stored 96 is 1.5 units and 160 is 2.5; with a fraction of 0.5 the vertex
                    // lands at 2.
                    const float xa = LE_ReadS16(pa + 2 * k) * MD3_XYZ_SCALE, xb = LE_ReadS16(pb + 2 * k) * MD3_XYZ_SCALE;
                    out[k] = f != 0 ? xa + (xb - xa) * f : xa;
                    frame.mins[k] = std::min(frame.mins[k], out[k]);
                    frame.maxs[k] = std::max(frame.maxs[k], out[k]);
                }
                // A build without normals still gets positions and bounds, but it always returns 0
                // for the off-table flag.
                if (!normals) continue;
                float n[3], nb[3];
                DecodeNormal(pa + 6, n);
                if (f != 0) {
                    DecodeNormal(pb + 6, nb);
                    // Blending two unit vectors gives a shorter one, which would spoil the dot
                    // product test below if it were not renormalised.
                    for (int k = 0; k < 3; k++) n[k] += (nb[k] - n[k]) * f;
                    Renormalise(n);
                }
                const int index = RM_NearestNormal(n);
                m->verts[(static_cast<size_t>(g) * nv + base + v) * 4 + 3] = static_cast<uint8_t>(index);
                // The limit corresponds to an angle of a little over one degree. One such normal
                // in any frame marks the whole model.
                if (1 - Vec3_Dot(n, vertex_normals[index]) > kOffTable) off_table = 1;
            }
            base += s.num_verts;
        }
    }
    return off_table;
}

// Tags that carry the original's effect entries: emitter_<n> names entry n, tag_flash entry 0
// when no emitter_0 exists. The number of markers, or -1 when a tag names a missing entry.
static int MD3_MapTagEmitters(const char* model_name, const uint8_t* md3, const md3info_t& info, const aliasmodel_t* original,
                       int* marker_of_tag, int* entry_of_tag, bool notes, rmreject_t* reject)
{
    int markers = 0, flash = -1;
    bool emitter0 = false;
    for (int t = 0; t < info.numTags; t++) {
        // -1 marks a tag without a role; the caller's loops skip tags by this value.
        marker_of_tag[t] = entry_of_tag[t] = -1;
        const char* name = reinterpret_cast<const char*>(TagAt(md3, info, 0, t));
        if (!std::strncmp(name, "emitter_", 8)) {
            const char* d = name + 8;
            int digits = 0;
            long entry = 0;
            // Reads up to seven digits, so a number longer than six is noticed and the tag is
            // ignored, while the value still fits a long. Other text may follow the number:
            // "emitter_7_left" names entry 7.
            for (; d[digits] >= '0' && d[digits] <= '9' && digits <= kMaxTagDigits; digits++) entry = entry * 10 + (d[digits] - '0');
            if (digits >= 1 && digits <= kMaxTagDigits && !(d[digits] >= '0' && d[digits] <= '9')) {
                if (entry >= original->num_sfx)
                    return MD3_Reject(reject, model_name, "tag '%s' names sfx entry %i, which the original does not have (%i entries%s)",
                                      name, static_cast<int>(entry), original->num_sfx,
                                      IsPlaceholder(original) ? ": an MD3-only model has none" : "") - 1;
                // Compares numbers, not names, so "emitter_1" and "emitter_01" clash as well.
                for (int u = 0; u < t; u++)
                    if (entry_of_tag[u] == entry)
                        return MD3_Reject(reject, model_name, "two tags for sfx entry %i: '%s' and '%s'", static_cast<int>(entry),
                                          reinterpret_cast<const char*>(TagAt(md3, info, 0, u)), name) - 1;
                entry_of_tag[t] = static_cast<int>(entry);
                // Markers are numbered without gaps in tag order; the number is the marker's place
                // behind the surface vertices.
                marker_of_tag[t] = markers++;
                emitter0 = emitter0 || entry == 0;
                continue;
            }
        }
        // An emitter_ tag without a usable number also gets here and stays unused. If several tags
        // are called tag_flash, the last one counts.
        if (!std::strcmp(name, "tag_flash")) flash = t;
    }
    // Decided after the loop, because emitter_0 may come later in the file than tag_flash.
    if (flash >= 0 && !emitter0 && original->num_sfx > 0) {
        entry_of_tag[flash] = 0;
        marker_of_tag[flash] = markers++;
    }
    if (notes) {
        std::string unused;
        int count = 0;
        for (int t = 0; t < info.numTags; t++) {
            if (marker_of_tag[t] >= 0) continue;
            count++;
            // The list stops growing at about 130 characters, but the count goes on, so the note
            // can report more tags than it names.
            if (unused.size() < 130) {
                if (!unused.empty()) unused += ", ";
                unused += '\'';
                unused += reinterpret_cast<const char*>(TagAt(md3, info, 0, t));
                unused += '\'';
            }
        }
        if (count) {
            char md3_name[72];
            Props_Message(PROPS_MSG_NOTE, Mod_Md3NameFor(model_name, md3_name) ? md3_name : model_name, 0,
                          "%i tag(s) not used: %s (emitter_<n> attaches sfx entry n of the original, tag_flash entry 0 "
                          "when there is no emitter_0; other tags are ignored)",
                          count, unused.c_str());
        }
    }
    return markers;
}

// Marker vertices after the MD3 vertices: each tag's origin, its first axis row as the normal.
static void MD3_AddTagMarkers(aliasmodel_t* m, const uint8_t* md3, const md3info_t& info, const md3framemap_t& map,
                       const int* marker_of_tag, int markers, bool normals)
{
    // num_xyz must still be the surface vertex count on entry. It gives the first marker slot, and
    // together with the markers the stride the arrays were allocated with.
    const int nv = m->num_xyz, total = nv + markers;
    for (int t = 0; t < info.numTags; t++) {
        const int marker = marker_of_tag[t];
        if (marker < 0) continue;
        const int v = nv + marker;
        // The marker is a render vertex with zero texture coordinates that refers to its own
        // position. No triangle is added for it.
        m->render_verts[v] = {0, 0, v, static_cast<uint8_t>(v % 10), 0};
        for (int g = 0; g < map.game_frames; g++) {
            const uint8_t* ta = TagAt(md3, info, map.frame_a[g], t);
            const uint8_t* tb = TagAt(md3, info, map.frame_b[g], t);
            const float f = map.fraction[g];
            float* out = &m->positions[(static_cast<size_t>(g) * total + v) * 3];
            float n[3];
            for (int k = 0; k < 3; k++) {
                // The origin follows the 64-byte name, and the first axis row comes 12 bytes after
                // it. Both are blended between the two mapped frames like the surface vertices.
                const float oa = LE_ReadFloat(ta + 64 + 4 * k), ob = LE_ReadFloat(tb + 64 + 4 * k);
                const float na = LE_ReadFloat(ta + 76 + 4 * k), nb = LE_ReadFloat(tb + 76 + 4 * k);
                out[k] = oa + (ob - oa) * f;
                n[k] = na + (nb - na) * f;
            }
            Renormalise(n);
            if (normals) m->verts[(static_cast<size_t>(g) * total + v) * 4 + 3] = static_cast<uint8_t>(RM_NearestNormal(n));
        }
    }
    // Raised last, when all the marker slots are filled.
    m->num_xyz = m->num_render_verts = total;
    m->num_tag_markers = markers;
}

// Returns null with the reason in `reject` when the file cannot replace the original. Storage for
// the model comes from `ctx`. A trial build does the same checks and layout as the kept one, but
// skips notes and normals.
aliasmodel_t* RM_ReplaceFromMD3(rmload_t* ctx, const char* model_name, const aliasmodel_t* original, const uint8_t* md3,
                                size_t size, bool final_build, rmreject_t* reject)
{
    std::memset(reject, 0, sizeof *reject);
    // Also decides whether normals are computed: a quiet build leaves the normal bytes unset and
    // smooth_normals at 0.
    const bool quiet = ctx->quiet || !final_build;
    if (!original) {
        MD3_Reject(reject, model_name, "no original model");
        return nullptr;
    }
    md3info_t info;
    if (!MD3_Parse(md3, size, model_name, &info, !quiet, reject)) return nullptr;
    md3framemap_t map;
    if (!MD3_FrameMapping(model_name, info.numFrames, original->num_frames, &map, reject)) return nullptr;
    // Frees the frame mapping on each of the returns that follow, including the rejections.
    struct map_owner_t {
        md3framemap_t* map;
        ~map_owner_t() { MD3_FreeFrameMapping(map); }
    } owner{&map};
    // The extra element keeps the vectors non-empty when the file has no tags.
    std::vector<int> marker_of_tag(static_cast<size_t>(info.numTags) + 1), entry_of_tag(static_cast<size_t>(info.numTags) + 1);
    const int markers = MD3_MapTagEmitters(model_name, md3, info, original, marker_of_tag.data(), entry_of_tag.data(), !quiet, reject);
    if (markers < 0) return nullptr;
    // Markers use the same vertex numbering as surfaces, so they count towards the limit: 32766
    // surface vertices and 3 markers are refused.
    if (info.total_verts + markers > MD3_MAX_VERTS) {
        MD3_Reject(reject, model_name, "too many vertices (%i surface vertices and %i tag markers, more than %i in the model)",
                   info.total_verts, markers, MD3_MAX_VERTS);
        return nullptr;
    }
    int max_subobject = -1;
    std::vector<std::string> unnumbered;
    for (size_t i = 0; i < info.surfaces.size(); i++) {
        const md3surfinfo_t& s = info.surfaces[i];
        if (s.has_subobject && (s.subobject < 0 || s.subobject > MD3_MAX_SUBOBJECT)) {
            MD3_Reject(reject, model_name, "surface %i ('%s'): sub-object number %i is out of range (0 to 31)", static_cast<int>(i),
                       s.name, s.subobject);
            return nullptr;
        }
        if (!s.has_subobject) unnumbered.emplace_back(s.name);
        // Surfaces without triangles do not count, as they produce no run to draw. If none has
        // triangles the value stays -1.
        if (s.num_triangles) max_subobject = std::max(max_subobject, s.subobject);
    }
    // With several sub-objects in the original, an unnumbered surface could belong to any of them,
    // so the build refuses to choose. A placeholder is exempt, because its object count was
    // derived from the MD3's own numbers.
    if (original->num_objects > 1 && !IsPlaceholder(original) && !unnumbered.empty()) {
        std::string list;
        for (size_t i = 0; i < unnumbered.size() && i < 4; i++) list += (i ? ", '" : "'") + unnumbered[i] + "'";
        MD3_Reject(reject, model_name,
                   "the original has %i sub-objects but %i surface(s) of the replacement have no sub-object number (%s%s): "
                   "end the surface's name in .sub<N>",
                   original->num_objects, static_cast<int>(unnumbered.size()), list.c_str(), unnumbered.size() > 4 ? ", ..." : "");
        return nullptr;
    }

    const int frames = map.game_frames, nv = info.total_verts, total = nv + markers;
    aliasmodel_t* m = RM_NewReplacement(ctx, original);
    m->is_md3 = 1;
    m->num_frames = frames;
    m->num_xyz = m->num_render_verts = nv;
    m->frames = static_cast<aliasframe_t*>(RM_Alloc(ctx, sizeof(aliasframe_t) * static_cast<size_t>(frames)));
    // Positions, vertex bytes and render vertices are sized with the markers included, so adding
    // those later needs no reallocation or moving of frames.
    m->positions = static_cast<float*>(RM_Alloc(ctx, sizeof(float) * 3 * static_cast<size_t>(frames) * total));
    m->verts = static_cast<uint8_t*>(RM_Alloc(ctx, 4 * static_cast<size_t>(frames) * total));
    m->render_verts = static_cast<rendervert_t*>(RM_Alloc(ctx, sizeof(rendervert_t) * static_cast<size_t>(total)));
    m->num_indices = 3 * info.total_triangles;
    m->indices = static_cast<int32_t*>(RM_Alloc(ctx, sizeof(int32_t) * static_cast<size_t>(m->num_indices)));
    // One run per surface is the upper bound; merging below can leave fewer in use.
    m->runs = static_cast<rmrun_t*>(RM_Alloc(ctx, sizeof(rmrun_t) * info.surfaces.size()));
    m->num_tris_drawn = info.total_triangles;
    m->max_subobject = max_subobject;
    m->builder_word = frames;

    // The positions are laid out for the markers from the start: build with the full stride.
    m->num_xyz = total;
    m->smooth_normals = MD3_BuildFrames(m, md3, info, map, !quiet);
    // Back to the surface count, which the matching to the original and the marker step expect.
    m->num_xyz = nv;

    int base = 0, index = 0;
    for (const md3surfinfo_t& s : info.surfaces) {
        for (int v = 0; v < s.num_verts; v++) {
            rendervert_t& r = m->render_verts[base + v];
            // Texture coordinates are stored once per surface, two floats for each vertex, and are
            // not repeated per frame.
            r.s = LE_ReadFloat(md3 + s.ofs_st + 8 * static_cast<int64_t>(v));
            r.t = LE_ReadFloat(md3 + s.ofs_st + 8 * static_cast<int64_t>(v) + 4);
            // Each MD3 vertex has a position of its own, so render vertex and position share one
            // number.
            r.xyz = base + v;
            r.xyz_mod10 = static_cast<uint8_t>((base + v) % 10);
        }
        if (s.num_triangles) {
            rmrun_t* last = m->num_runs ? &m->runs[m->num_runs - 1] : nullptr;
            // Neighbouring surfaces with the same sub-object and material extend one run. Surfaces
            // of 10 and 20 triangles that agree become a single run of 90 indices; a different
            // surface between two that agree keeps them apart.
            if (!last || last->object != s.subobject || last->source_material != s.material ||
                last->first_index + last->num_indices != index) {
                last = &m->runs[m->num_runs++];
                last->object = s.subobject;
                last->first_index = index;
                last->source_material = s.material;
            }
            // Triangles in the file number vertices from the start of their surface; adding `base`
            // makes them valid for the whole model.
            for (int t = 0; t < s.num_triangles; t++)
                for (int k = 0; k < 3; k++)
                    m->indices[index++] = base + LE_ReadS32(md3 + s.ofs_triangles + 12 * static_cast<int64_t>(t) + 4 * k);
            // Measured from the start of the run, so it also covers surfaces merged into it
            // earlier.
            last->num_indices = index - last->first_index;
        }
        base += s.num_verts;
    }

    // This check only produces a note and changes nothing in the model. It goes through the frames
    // of the file, not the mapped game frames.
    if (!quiet) {
        int counted = 0, first = -1;
        for (int f = 0; f < info.numFrames; f++) {
            const uint8_t* rec = md3 + info.ofsFrames + static_cast<int64_t>(f) * MD3_FRAME_SIZE;
            float stored[10];
            bool bad = false;
            // Reading stops at the first unusable value and leaves the rest of `stored` unset,
            // which is why the comparison below is skipped for a bad frame.
            for (int k = 0; k < 10; k++) bad = bad || !MD3_FloatOk(stored[k] = LE_ReadFloat(rec + 4 * k));
            float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
            for (const md3surfinfo_t& s : info.surfaces)
                for (int v = 0; v < s.num_verts; v++)
                    for (int k = 0; k < 3; k++) {
                        const float x = LE_ReadS16(md3 + s.ofs_xyznormals + (static_cast<int64_t>(f) * s.num_verts + v) * 8 + 2 * k) *
                                        MD3_XYZ_SCALE;
                        lo[k] = std::min(lo[k], x);
                        hi[k] = std::max(hi[k], x);
                    }
            for (int k = 0; k < 3 && !bad; k++)
                bad = std::fabs(stored[k] - lo[k]) > kBoundsSlack || std::fabs(stored[3 + k] - hi[k]) > kBoundsSlack;
            // The increment runs for each bad frame, but the assignment happens only while the
            // count was still 0, so `first` keeps the earliest.
            if (bad && !counted++) first = f;
        }
        if (counted) {
            char md3_name[72];
            Props_Message(PROPS_MSG_NOTE, Mod_Md3NameFor(model_name, md3_name) ? md3_name : model_name, 0,
                          "%i frame(s) (the first: frame %i) have bounds in the file that do not match their vertices, or "
                          "are not finite: the engine computes its own (other engines cull with the file's)",
                          counted, first);
        }
    }

    // Materials: one per distinct shader image, named by the image's base name.
    m->num_src_materials = static_cast<int32_t>(info.images.size());
    m->src_materials = static_cast<srcmaterial_t*>(RM_Alloc(ctx, sizeof(srcmaterial_t) * info.images.size()));
    for (size_t i = 0; i < info.images.size(); i++) {
        srcmaterial_t& mat = m->src_materials[i];
        RM_SrcMaterialDefaults(&mat);
        const std::string& path = info.images[i];
        const size_t slash = path.rfind('/');
        // "models/x/skin.pcx" becomes "skin". A path without a slash is used whole, and a name
        // without a dot is not shortened.
        std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
        const size_t dot = stem.rfind('.');
        if (dot != std::string::npos) stem.resize(dot);
        std::snprintf(mat.name, sizeof mat.name, "%.31s", stem.c_str());
        // Looks at the materials before this one, which already have their final names.
        auto taken = [&](const char* name) {
            for (size_t k = 0; k < i; k++)
                if (!std::strcmp(m->src_materials[k].name, name)) return true;
            return false;
        };
        // Images of the same base name from different folders get _2, _3 and so on. The stem is
        // cut to make room, to 29 characters for "_2", so the suffix survives the 31-character
        // limit. With at most 64 images a free number is found well before 201.
        for (int n = 2; taken(mat.name) && n <= 201; n++) {
            const std::string suffix = std::string("_").append(std::to_string(n));
            std::snprintf(mat.name, sizeof mat.name, "%.*s%s", static_cast<int>(31 - suffix.size()), stem.c_str(), suffix.c_str());
        }
        std::snprintf(mat.shader_image, sizeof mat.shader_image, "%s", path.c_str());
    }

    // Per-vertex data and effect entries from the original's nearest vertices in frame 0.
    const bool has_original_geometry = RM_HasFrameGeometry(original);
    // Sized with the markers as well, so that marker vertex numbers stay inside the array.
    if (original->vertex_objects && has_original_geometry)
        m->vertex_objects = static_cast<int32_t*>(RM_Alloc(ctx, sizeof(int32_t) * static_cast<size_t>(total)));
    // Matches surface vertices alone; the markers do not have positions yet.
    RM_MatchVerticesToOriginal(m, original, nv, quiet);
    // Has to run before the marker loop, which overwrites the entries that have a tag. The final
    // flag is off when there are markers, as these attachments may still be replaced.
    RM_AttachSfxEntries(ctx, m, original, model_name, final_build && !quiet && !markers);
    if (markers) {
        // MD3_AddTagMarkers takes num_xyz as its first free slot, so it is set to the surface
        // count again right before the call.
        m->num_xyz = nv;
        MD3_AddTagMarkers(m, md3, info, map, marker_of_tag.data(), markers, !quiet);
        for (int t = 0; t < info.numTags; t++) {
            const int entry = entry_of_tag[t];
            // Skips tags without a role, and entry numbers beyond those the new model holds.
            if (entry < 0 || entry >= m->num_sfx) continue;
            sfxentry_t& e = m->sfx[entry];
            float before[3] = {0, 0, 0};
            // The original's vertex number is clamped into range before its position is looked up.
            // Without original geometry `before` stays at the origin, and the distance is measured
            // from there.
            if (has_original_geometry) RM_OriginalPoint(original, std::clamp(original->sfx[entry].vert0, 0, original->num_xyz - 1), before);
            e.kind = 0;
            // All three references name the marker, so the entry is tied to that one point and
            // follows the tag through the animation.
            e.vert0 = e.vert1 = e.vert2 = nv + marker_of_tag[t];
            vec3_t d;
            // Without a frame offset the index falls in frame 0, the frame the original point is
            // meant to be compared in.
            Vec3_Subtract(&m->positions[3 * e.vert0], before, d);
            e.distance = std::sqrt(Vec3_Dot(d, d));
            if (final_build && !quiet) {
                R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER,
                            "%s: sfx entry %i -> tag '%s' (marker vertex %i), %.4f units from the original attachment "
                            "point in frame 0\n",
                            model_name, entry, reinterpret_cast<const char*>(TagAt(md3, info, 0, t)), e.vert0,
                            static_cast<double>(e.distance));
            }
        }
    }
    if (final_build && !quiet)
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER,
                    "%s: MD3 replacement: %i surface(s), %i vertices, %i tag marker(s), %i triangles, %i frames, %i "
                    "meshes, %i material(s), %i emitters%s\n",
                    model_name, info.numSurfaces, nv, markers, info.total_triangles, frames, m->num_runs,
                    m->num_src_materials, m->num_sfx, m->smooth_normals ? ", smooth normals" : "");
    return m;
}

// Makes a model with frame and sub-object counts but no vertices or triangles, to stand in as the
// original in a later RM_ReplaceFromMD3. Returns null with the reason when the file is rejected.
aliasmodel_t* RM_StubFromMD3(rmload_t* ctx, const char* model_name, const uint8_t* md3, size_t size, rmreject_t* reject)
{
    md3info_t info;
    if (!MD3_Parse(md3, size, model_name, &info, false, reject)) return nullptr;
    int highest = 0;
    for (size_t i = 0; i < info.surfaces.size(); i++) {
        const md3surfinfo_t& s = info.surfaces[i];
        // Tested for all surfaces, whether or not the name carried a number.
        if (s.subobject < 0 || s.subobject > MD3_MAX_SUBOBJECT) {
            MD3_Reject(reject, model_name, "surface %i ('%s'): sub-object number %i is out of range (0 to 31)", static_cast<int>(i),
                       s.name, s.subobject);
            return nullptr;
        }
        highest = std::max(highest, s.subobject);
    }
    md3framemap_t map;
    // The 0 stands for the original's frame count, since there is no original; the mapping then
    // supplies the number of game frames.
    if (!MD3_FrameMapping(model_name, info.numFrames, 0, &map, reject)) return nullptr;
    auto* m = static_cast<aliasmodel_t*>(RM_Alloc(ctx, sizeof(aliasmodel_t)));
    m->is_mdx = 1;
    m->mdx_layout = 1;
    m->num_frames = map.game_frames;
    // Numbers count from 0 and gaps are included: sub-objects 0 and 3 make 4 objects.
    m->num_objects = highest + 1;
    m->max_subobject = highest;
    m->is_md3 = 1;
    // Only the frame count was needed. It is freed by hand, as no return lies between the mapping
    // and this point.
    MD3_FreeFrameMapping(&map);
    return m;
}
