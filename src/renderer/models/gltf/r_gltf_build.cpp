// Build machinery shared by the replacement builders (glTF and MD3): the allocator of a build,
// the rejection record, the original's words every replacement copies, and the comparison and
// digest view of a replacement against its original.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cgltf.h>
#include "renderer/models/gltf/r_gltf.h"
#include "renderer/models/gltf/r_gltf_extras.h"
#include "renderer/props/r_props.h"
#include "renderer/r_local.h"
#include "renderer/models/r_md3.h"
#include "shared/vertex_normals.h"

namespace {

// Carries over to a replacement what its original knows (shadow values, object bits, effect
// entries, skin names, boxes) and measures how far the two differ. Points are compared after the
// frame's scale and translation are applied, so a model with float positions can be held against
// one with packed bytes. The matching and the effect attachment need the replacement's float
// positions to be filled in first. The two comparisons at the end pair vertices differently:
// RM_CompareModels by render vertex number, RM_DigestReplacement by position in the index stream.
constexpr uint64_t kFnv64Basis = 14695981039346656037ull;
constexpr uint64_t kFnv64Prime = 1099511628211ull;

// FNV-1a over the word's four bytes, lowest first; taking them by shifts keeps the digest the same
// whatever the machine's byte order.
void Fnv64(uint64_t& hash, int32_t word)
{
    const uint32_t u = static_cast<uint32_t>(word);
    for (int i = 0; i < 4; i++) {
        hash ^= (u >> (8 * i)) & 0xff;
        hash *= kFnv64Prime;
    }
}

// A run with a negative count adds nothing here and no entry in IndexStream, so this equals the
// length of the stream built from the same model.
int IndexCount(const aliasmodel_t* m)
{
    int count = 0;
    for (int r = 0; r < m->num_runs; r++) count += std::max(m->runs[r].num_indices, 0);
    return count;
}

// The vertex at each position of the index stream as the runs give it, with the sub-object of
// the run that holds it; positions outside the model's arrays give vertex -1.
void IndexStream(const aliasmodel_t* m, std::vector<int>& vertex, std::vector<int>& object)
{
    vertex.clear();
    object.clear();
    for (int r = 0; r < m->num_runs; r++) {
        const rmrun_t& run = m->runs[r];
        for (int i = run.first_index; i < run.first_index + run.num_indices; i++) {
            int v = -1;
            if (i >= 0 && i < m->num_indices) {
                const int rv = m->indices[i];
                if (rv >= 0 && rv < m->num_render_verts) v = m->render_verts[rv].xyz;
            }
            // A bad index still takes its place in both lists, so position k stays comparable
            // between the streams of two models.
            vertex.push_back(v >= 0 && v < m->num_xyz ? v : -1);
            object.push_back(run.object);
        }
    }
}

// A vertex's position in a frame, from the float positions or the packed bytes.
void FramePoint(const aliasmodel_t* m, int frame, int v, double out[3])
{
    const aliasframe_t& f = m->frames[frame];
    // The cast comes first so that the product is formed in size_t, as frames times vertices could
    // pass the range of int.
    const size_t at = static_cast<size_t>(frame) * m->num_xyz + v;
    for (int k = 0; k < 3; k++) {
        // Float positions have a stride of 3, packed ones of 4 with the normal's index as fourth
        // byte. Both are stored unscaled: a stored 10 with scale 0.5 and translate -3 gives 2.
        const float packed = m->positions ? m->positions[3 * at + k] : m->verts[4 * at + k];
        out[k] = static_cast<double>(packed) * f.scale[k] + f.translate[k];
    }
}

// Normals kept from the file take precedence over the fourth byte of the packed vertex.
int NormalIndex(const aliasmodel_t* m, int frame, int v)
{
    const size_t at = static_cast<size_t>(frame) * m->num_xyz + v;
    return m->file_normals ? m->file_normals[at] : m->verts[4 * at + 3];
}

}  // namespace

// Either storage will do because the point functions choose between them; they do not repeat this
// test, so it has to hold before they are called.
bool RM_HasFrameGeometry(const aliasmodel_t* m) { return m->num_xyz > 0 && m->frames && (m->positions || m->verts); }

// The vertex is not range checked here; RM_AttachSfxEntries clamps it before calling.
void RM_OriginalPoint(const aliasmodel_t* o, int vertex, float out[3])
{
    const aliasframe_t& f = o->frames[0];
    for (int k = 0; k < 3; k++) {
        const float packed = o->positions ? o->positions[3 * vertex + k] : o->verts[4 * vertex + k];
        out[k] = packed * f.scale[k] + f.translate[k];
    }
}

double RM_FrameDistance(const aliasmodel_t* o, int ov, const aliasmodel_t* r, int rv)
{
    double sum = 0;
    // Frames that just one of the models has are left out. The sum stays squared because
    // RM_NearestVertex merely compares such sums.
    for (int f = 0; f < std::min(o->num_frames, r->num_frames); f++) {
        double a[3], b[3];
        FramePoint(o, f, ov, a);
        FramePoint(r, f, rv, b);
        sum += (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
    }
    return sum;
}

int RM_NearestVertex(const aliasmodel_t* r, int count, const float p[3], float* distance, const aliasmodel_t* original, int original_vertex,
                     const int* excluded, int excluded_count)
{
    int best = -1;
    double best_d = 0, best_frames = 0;
    // Without a usable original vertex, near ties are settled by distance alone, and on an exact
    // tie the lower vertex number stays.
    const bool settle = original && original_vertex >= 0 && original_vertex < original->num_xyz && RM_HasFrameGeometry(original);
    for (int v = 0; v < count; v++) {
        if (std::find(excluded, excluded + std::max(excluded_count, 0), v) != excluded + std::max(excluded_count, 0)) continue;
        const float* q = &r->positions[3 * v];
        const double dd = (static_cast<double>(q[0]) - p[0]) * (static_cast<double>(q[0]) - p[0]) +
                          (static_cast<double>(q[1]) - p[1]) * (static_cast<double>(q[1]) - p[1]) +
                          (static_cast<double>(q[2]) - p[2]) * (static_cast<double>(q[2]) - p[2]);
        // A clear win must beat the best squared distance by more than 1e-6: against 0.25, a value
        // of 0.2499 wins at once, while 0.2499995 goes on to the branches below.
        if (best < 0 || dd < best_d - 1e-6) {
            best = v;
            best_d = dd;
            best_frames = settle ? RM_FrameDistance(original, original_vertex, r, v) : 0;
        } else if (settle && dd <= best_d + 1e-6) {
            // A tie: the vertex that follows the original's through the frames wins.
            const double frames = RM_FrameDistance(original, original_vertex, r, v);
            if (frames < best_frames) {
                best = v;
                best_frames = frames;
                // Keeping the smaller distance stops a chain of ties from drifting upward by up to
                // 1e-6 at each step.
                best_d = std::min(best_d, dd);
            }
        } else if (dd < best_d) {
            best = v;
            best_d = dd;
        }
    }
    // When no vertex is found the distance is 0, so a caller must test the returned -1 and not the
    // distance.
    if (distance) *distance = best < 0 ? 0 : static_cast<float>(std::sqrt(best_d));
    return best;
}

void RM_MatchVerticesToOriginal(aliasmodel_t* r, const aliasmodel_t* o, int count, bool quiet)
{
    if (quiet || !RM_HasFrameGeometry(o) || !r->positions) return;
    // The same layout: the shadow values one for one.
    bool same = r->num_render_verts == o->num_render_verts && r->render_verts && o->render_verts;
    // Coordinates are compared bit for bit, so one rounding step in a single value sends the
    // shadow values through the nearest-vertex match instead.
    for (int i = 0; same && i < r->num_render_verts; i++)
        same = !std::memcmp(&r->render_verts[i].s, &o->render_verts[i].s, sizeof(float)) &&
               !std::memcmp(&r->render_verts[i].t, &o->render_verts[i].t, sizeof(float));
    if (same)
        for (int i = 0; i < r->num_render_verts; i++) r->render_verts[i].xyz_mod10 = o->render_verts[i].xyz_mod10;
    // Object bits belong to frame vertices, which equal render vertices say nothing about, so the
    // match is still needed for them.
    if (same && !r->vertex_objects) return;
    // A cap on the work: 10000 by 10000 vertices is exactly 1e8 and still runs, more leaves the
    // values unmatched. The product is a double because it could overflow an int.
    if (static_cast<double>(o->num_xyz) * count > 1e8) return;
    std::vector<int> match(static_cast<size_t>(count), 0);
    RM_NearestOriginalVertices(r, o, count, false, match.data());
    if (r->vertex_objects && o->vertex_objects)
        for (int v = 0; v < count; v++) r->vertex_objects[v] = o->vertex_objects[match[static_cast<size_t>(v)]];
    if (!same)
        for (int i = 0; i < r->num_render_verts; i++) {
            const int v = r->render_verts[i].xyz;
            // The shadow value is the matched original vertex number modulo 10, so original vertex
            // 47 gives 7.
            if (v >= 0 && v < count) r->render_verts[i].xyz_mod10 = static_cast<uint8_t>(match[static_cast<size_t>(v)] % 10);
        }
}

void RM_AttachSfxEntries(rmload_t* ctx, aliasmodel_t* r, const aliasmodel_t* o, const char* model_name, bool print, const cgltf_data* data,
                         const cgltf_node* const* chosen, int chosen_count)
{
    if (o->num_sfx <= 0 || !RM_HasFrameGeometry(o) || !r->positions || r->num_xyz <= 0) return;
    static_assert(sizeof(sfxentry_t::data) == GLTF_FRAME_SET, "an entry's frames are a frame set");
    r->num_sfx = o->num_sfx;
    r->sfx = static_cast<sfxentry_t*>(RM_Alloc(ctx, sizeof(sfxentry_t) * static_cast<size_t>(r->num_sfx)));
    // The table is copied in order, so the `define` number in each copied entry still selects the
    // same row.
    if (o->sfx_defines && o->num_sfx_defines_kept > 0) {
        r->num_sfx_defines_kept = o->num_sfx_defines_kept;
        r->sfx_defines = static_cast<int32_t(*)[17]>(RM_Alloc(ctx, sizeof(int32_t[17]) * static_cast<size_t>(r->num_sfx_defines_kept)));
        std::memcpy(r->sfx_defines, o->sfx_defines, sizeof(int32_t[17]) * static_cast<size_t>(r->num_sfx_defines_kept));
    }
    // Notes name the model's .glb.
    char glb[GLTF_GAME_PATH + 8];
    const size_t n = std::strlen(model_name);
    std::snprintf(glb, sizeof glb, "%s", model_name);
    // The ending is overwritten in place, "a/b.mdx" becoming "a/b.glb"; a name too long for the
    // buffer stays cut as it is.
    if (n >= 5 && n < sizeof glb && glb[n - 4] == '.') std::memcpy(glb + n - 3, "glb", 3);
    int kept = 0;
    for (int i = 0; i < o->num_sfx; i++) {
        // `kept` falls behind `i` once an entry is dropped, so the survivors lie without gaps
        // while the messages keep the original's numbering.
        sfxentry_t& e = r->sfx[kept];
        e = o->sfx[i];
        int32_t* corners[3] = {&e.vert0, &e.vert1, &e.vert2};
        // Saved before the corner pointers write new vertex numbers into the same entry.
        const int32_t originals[3] = {e.vert0, e.vert1, e.vert2};
        const int needed = e.kind == 1 ? 3 : 1;
        float at[3], largest = 0;
        // A triangle entry needs three different vertices.
        const cgltf_node* node = data && r->num_xyz >= needed ? Gltf_FindEmitterNode(data, chosen, chosen_count, i, at) : nullptr;
        bool found = r->num_xyz >= needed;
        if (node) {
            // The node's nearest vertices, each a different one.
            int taken[3] = {-1, -1, -1};
            for (int k = 0; k < needed && found; k++) {
                float d = 0;
                // The k corners found so far are excluded, so a triangle entry cannot collapse
                // onto one vertex. The original's vertex serves here just to settle ties, and is
                // clamped so that it can be looked up.
                taken[k] = RM_NearestVertex(r, r->num_xyz, at, &d, o, std::clamp(originals[k], 0, o->num_xyz - 1), taken, k);
                found = taken[k] >= 0;
                *corners[k] = taken[k];
                largest = std::max(largest, d);
            }
            char list[GLTF_FRAME_LIST_TEXT + 1], why[160];
            uint8_t set[GLTF_FRAME_SET];
            // The entry keeps the original's frame set unless the node has this text and it
            // parses.
            if (Gltf_ExtrasString(node->extras.data, GLTF_EXTRA_EMITTER_FRAMES, list, sizeof list) > 0 &&
                Gltf_ParseFrameList(list, r->num_frames, set, why)) {
                char now[160], before[160];
                Gltf_FormatFrameList(set, r->num_frames, now);
                // Must come before the copy below, which overwrites the old set that the note
                // shows.
                Gltf_FormatFrameList(e.data, r->num_frames, before);
                std::memcpy(e.data, set, sizeof e.data);
                const int type = o->sfx_defines && e.define >= 0 && e.define < o->num_sfx_defines_kept ? o->sfx_defines[e.define][0] : -1;
                if (print)
                    Props_Message(PROPS_MSG_NOTE, glb, 0, "sfx entry %i (type %i) plays on frames %s (extras.drovack.emitter_frames of node '%s'); the original: %s",
                                  i, type, now, node->name ? node->name : "(unnamed)", before);
            }
        } else {
            for (int k = 0; k < needed && found; k++) {
                float p[3], d = 0;
                const int ov = std::clamp(originals[k], 0, o->num_xyz - 1);
                RM_OriginalPoint(o, ov, p);
                *corners[k] = RM_NearestVertex(r, r->num_xyz, p, &d, o, ov);
                found = *corners[k] >= 0;
                largest = std::max(largest, d);
            }
        }
        if (!found) {
            r->stats.dropped_sfx++;
            if (!ctx->quiet) R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "%s: warning: sfx entry %i dropped, no vertex to attach it to\n", model_name, i);
            // Wipes what was copied from the original at the top of the loop; the next entry
            // reuses the slot, and if none follows nothing stale is left behind.
            e = sfxentry_t{};
            continue;
        }
        kept++;
        // The farthest corner counts: corners at 0.1, 0.4 and 0.2 record 0.4.
        e.distance = largest;
        if (print) {
            R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "%s: sfx entry %i (kind %i) -> vertex %i%s at distance %.4f%s%s\n", model_name, i, e.kind,
                        e.vert0, e.kind == 1 ? " (+2)" : "", static_cast<double>(largest), node ? ", explicit node " : ", nearest to the original",
                        node ? (node->name ? node->name : "(unnamed)") : "");
            if (largest > 1)
                R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "%s: warning: sfx entry %i attached %.2f units from the original attachment point\n",
                            model_name, i, static_cast<double>(largest));
        }
    }
    r->num_sfx = kept;
}

// The constant 0 lets a caller report the reason and fail in a single return statement.
int Gltf_Reject(rmreject_t* reject, const char* model_name, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    RM_RejectV(reject, "GLTF REJECTED: ", model_name, format, args);
    va_end(args);
    return 0;
}

aliasmodel_t* RM_NewReplacement(rmload_t* ctx, const aliasmodel_t* original)
{
    auto* m = static_cast<aliasmodel_t*>(RM_Alloc(ctx, sizeof(aliasmodel_t)));
    m->is_mdx = original->is_mdx;
    m->mdx_layout = original->mdx_layout;
    // These counts describe the original's file and say nothing about the size of the
    // replacement's own geometry, which is left to the builder.
    m->data_size = original->data_size;
    m->num_skins = original->num_skins;
    m->num_glcmds = original->num_glcmds;
    m->num_texcoords = original->num_texcoords;
    m->num_tris = original->num_tris;
    m->num_sfx_defines = original->num_sfx_defines;
    m->num_sfx_entries = original->num_sfx_entries;
    m->num_skin_names = original->num_skin_names;
    if (m->num_skin_names > 0) {
        m->skin_names = static_cast<char(*)[ALIAS_SKIN_NAME]>(RM_Alloc(ctx, ALIAS_SKIN_NAME * static_cast<size_t>(m->num_skin_names)));
        std::memcpy(m->skin_names, original->skin_names, ALIAS_SKIN_NAME * static_cast<size_t>(m->num_skin_names));
    }
    m->num_objects = original->num_objects;
    if (original->bbox_frames && original->num_objects > 0) {
        // Six floats per sub-object in each of the original's frames: 10 frames of 3 sub-objects
        // take 180.
        const size_t boxes = static_cast<size_t>(original->num_frames) * original->num_objects * 6;
        m->bbox_frames = static_cast<float*>(RM_Alloc(ctx, sizeof(float) * boxes));
        std::memcpy(m->bbox_frames, original->bbox_frames, sizeof(float) * boxes);
    }
    // The builder that calls marks its own kind (the MD3 builder sets is_md3).
    m->is_replacement = 1;
    return m;
}

// The order of runs and triangles matters, but vertex numbers and positions do not: a model with
// renumbered vertices and the same texture coordinates in the same order digests alike.
uint64_t RM_LayoutDigest(const aliasmodel_t* m)
{
    uint64_t hash = kFnv64Basis;
    // Takes the float's bits, since a conversion to int would turn 0.25 and 0.5 both into 0.
    const auto bits = [](float f) {
        int32_t w;
        std::memcpy(&w, &f, sizeof w);
        return w;
    };
    for (int r = 0; r < m->num_runs; r++) {
        const rmrun_t& run = m->runs[r];
        if (run.num_indices <= 0) continue;
        // Rounded up so that a leftover part counts: 7 indices make 3 groups, the last one hashing
        // its sub-object and a single corner.
        for (int t = 0; t < (run.num_indices + 2) / 3; t++) {
            Fnv64(hash, run.object);
            for (int c = 0; c < 3; c++) {
                const int64_t i = static_cast<int64_t>(run.first_index) + 3 * t + c;
                if (i < run.first_index + static_cast<int64_t>(run.num_indices) && i >= 0 && i < m->num_indices && m->indices[i] >= 0 &&
                    m->indices[i] < m->num_render_verts) {
                    Fnv64(hash, bits(m->render_verts[m->indices[i]].s));
                    Fnv64(hash, bits(m->render_verts[m->indices[i]].t));
                }
            }
        }
    }
    return hash;
}

namespace {

// Two effect entries alike but for where they are attached.
bool SameEntry(const sfxentry_t& a, const sfxentry_t& b)
{
    // The sub-object and the distance are not compared either; RM_DigestReplacement has its own
    // test, which includes the sub-object.
    return a.kind == b.kind && a.file_index == b.file_index && a.define == b.define && !std::memcmp(a.data, b.data, sizeof a.data);
}

// The farthest any of a replacement's entries was attached from its original point.
float LargestAttachment(const aliasmodel_t* r)
{
    float largest = 0;
    for (int i = 0; i < r->num_sfx; i++) largest = std::max(largest, r->sfx[i].distance);
    return largest;
}

}  // namespace

int RM_CompareModels(const aliasmodel_t* o, const aliasmodel_t* r, rmcompare_t* out)
{
    *out = rmcompare_t{};
    out->layout_original = RM_LayoutDigest(o);
    out->layout_replacement = RM_LayoutDigest(r);
    int differences = 0;
    // A skinned replacement is judged by its frame count and effect entries alone. Its layout
    // digests are filled in but do not count as differences.
    if (r->skel) {
        out->skeletal = 1;
        out->sfx_original = o->num_sfx;
        out->sfx_replacement = r->num_sfx;
        differences = o->num_frames != r->num_frames;
        if (o->num_sfx != r->num_sfx)
            differences++;
        else
            for (int i = 0; i < o->num_sfx; i++) differences += !SameEntry(o->sfx[i], r->sfx[i]);
        out->largest_attachment = LargestAttachment(r);
        return differences;
    }
    // Without equal counts the models cannot be paired by number, so this ends with 1 and just the
    // digests filled in.
    if (o->num_frames != r->num_frames || o->num_indices != r->num_indices || o->num_runs != r->num_runs || !r->positions) return 1;
    out->same_render_vertices = o->num_render_verts == r->num_render_verts;
    out->same_layout = out->layout_original == out->layout_replacement;
    out->same_indices = o->num_indices == r->num_indices && (!o->num_indices || !std::memcmp(o->indices, r->indices, sizeof(int32_t) * static_cast<size_t>(o->num_indices)));
    if (!out->same_render_vertices) return 1;
    if (!RM_HasFrameGeometry(o) || !RM_HasFrameGeometry(r)) return 1;
    // Differences within the float rounding of the replacement's largest bound do not count.
    double bound = 0;
    for (int f = 0; f < r->num_frames; f++)
        for (int k = 0; k < 3; k++) bound = std::max({bound, std::fabs(static_cast<double>(r->frames[f].mins[k])), std::fabs(static_cast<double>(r->frames[f].maxs[k]))});
    // A bound of 1024 units allows about 0.00024; below roughly 419 units the floor of 0.0001
    // applies.
    const double tolerance = std::max(bound * std::ldexp(1.0, -22), 0.0001);
    bool far = false;
    for (int f = 0; f < o->num_frames; f++)
        for (int v = 0; v < o->num_render_verts; v++) {
            const int ov = o->render_verts[v].xyz;
            // The original's vertex is reached through `xyz`, the replacement's by the render
            // vertex number itself. A pair that either side cannot supply is skipped and stays out
            // of `compared`.
            if (ov < 0 || ov >= o->num_xyz || v >= r->num_xyz) continue;
            double a[3], b[3];
            FramePoint(o, f, ov, a);
            FramePoint(r, f, v, b);
            for (int k = 0; k < 3; k++) {
                const double d = std::fabs(a[k] - b[k]);
                out->largest_position = std::max(out->largest_position, d);
                far |= d > tolerance;
            }
            out->compared++;
            out->equal_normals += NormalIndex(o, f, ov) == r->verts[4 * (static_cast<size_t>(f) * r->num_xyz + v) + 3];
            if (f == 0) {
                out->compared_frame0++;
                out->equal_shadows += o->render_verts[v].xyz_mod10 == r->render_verts[v].xyz_mod10;
            }
        }
    // Each group adds one at most, however much in it differs: layout and indices form one,
    // normals and positions the other.
    differences = (!out->same_render_vertices || !out->same_layout || !out->same_indices) + (out->equal_normals != out->compared || far);
    out->sfx_original = o->num_sfx;
    out->sfx_replacement = r->num_sfx;
    if (o->num_sfx != r->num_sfx) return differences + 1 + (far ? 1 : 0);
    bool emitter_far = false;
    out->largest_attachment = LargestAttachment(r);
    for (int i = 0; i < o->num_sfx; i++) {
        const sfxentry_t &a = o->sfx[i], &b = r->sfx[i];
        differences += !SameEntry(a, b);
        const int corners = a.kind == 1 ? 3 : 1;
        const int32_t av[3] = {a.vert0, a.vert1, a.vert2}, bv[3] = {b.vert0, b.vert1, b.vert2};
        // The attachment was chosen in frame 0, so the other frames show whether it also moves
        // like the original's.
        for (int f = 0; f < o->num_frames; f++)
            for (int c = 0; c < corners; c++) {
                if (av[c] < 0 || av[c] >= o->num_xyz || bv[c] < 0 || bv[c] >= r->num_xyz) continue;
                double p[3], q[3];
                FramePoint(o, f, av[c], p);
                FramePoint(r, f, bv[c], q);
                for (int k = 0; k < 3; k++) {
                    const double d = std::fabs(p[k] - q[k]);
                    out->largest_emitter = std::max(out->largest_emitter, d);
                    emitter_far |= d > tolerance;
                }
            }
    }
    return differences + ((far || emitter_far) ? 1 : 0);
}

int RM_DigestReplacement(const aliasmodel_t* o, const aliasmodel_t* r, rmdigest_t* out)
{
    *out = rmdigest_t{};
    rmcompare_t compare;
    // Called for its two layout digests; its count is dropped because this view has its own
    // pairing and tolerance.
    RM_CompareModels(o, r, &compare);
    out->layout_original = compare.layout_original;
    out->layout_replacement = compare.layout_replacement;
    out->indices_original = IndexCount(o);
    out->indices_replacement = IndexCount(r);
    int result = (r->smooth_normals ? 1 : 0) + (out->layout_original != out->layout_replacement ? 1 : 0);
    // The walk below uses one frame number and one stream position for both models and reads
    // packed normals, so it needs equal counts and these arrays. `identical` stays 0 on this path.
    if (o->num_frames != r->num_frames || out->indices_original != out->indices_replacement || !r->positions || !o->verts ||
        !r->verts || !o->frames || !r->frames)
        return result + 1;

    std::vector<int> ov, oo, rv, ro;
    IndexStream(o, ov, oo);
    IndexStream(r, rv, ro);
    out->same_layout = 1;
    bool far_or_normal = false;
    // Both streams are equally long because the index counts matched. A vertex is measured at each
    // use, so 6 valid indices over 10 frames make 60 compared positions.
    for (size_t k = 0; k < ov.size(); k++) {
        if (oo[k] != ro[k]) out->same_layout = 0;
        if (ov[k] < 0 || rv[k] < 0) {
            out->same_layout = 0;
            continue;
        }
        for (int f = 0; f < o->num_frames; f++) {
            double a[3], b[3], largest = 0;
            FramePoint(o, f, ov[k], a);
            FramePoint(r, f, rv[k], b);
            for (int i = 0; i < 3; i++) largest = std::max(largest, std::fabs(a[i] - b[i]));
            out->largest_difference = std::max(out->largest_difference, largest);
            out->compared_positions++;
            // Judged by axis: 0.005 on all three axes passes, although the straight distance is
            // about 0.0087.
            if (largest > RM_DIGEST_TOLERANCE) {
                out->far_positions++;
                far_or_normal = true;
            }
            if (NormalIndex(o, f, ov[k]) == r->verts[4 * (static_cast<size_t>(f) * r->num_xyz + rv[k]) + 3])
                out->equal_normals++;
            else
                far_or_normal = true;
        }
    }
    result += (out->same_layout ? 0 : 1) + (far_or_normal ? 1 : 0);

    out->same_entries = o->num_sfx == r->num_sfx;
    for (int i = 0; out->same_entries && i < o->num_sfx; i++) {
        const sfxentry_t &a = o->sfx[i], &b = r->sfx[i];
        out->same_entries = a.kind == b.kind && a.file_index == b.file_index && a.define == b.define && a.object == b.object &&
                            !std::memcmp(a.data, b.data, sizeof a.data);
    }
    // Pairs that both models have are measured even when the counts differ, so the distance is
    // reported although the test after the loop fails anyway.
    for (int i = 0; i < std::min(o->num_sfx, r->num_sfx); i++) {
        const sfxentry_t &a = o->sfx[i], &b = r->sfx[i];
        const int oc[3] = {a.vert0, a.vert1, a.vert2}, rc[3] = {b.vert0, b.vert1, b.vert2};
        for (int c = 0; c < (a.kind == 1 ? 3 : 1); c++) {
            if (oc[c] < 0 || oc[c] >= o->num_xyz || rc[c] < 0 || rc[c] >= r->num_xyz) continue;
            for (int f = 0; f < o->num_frames; f++) {
                double p[3], q[3];
                FramePoint(o, f, oc[c], p);
                FramePoint(r, f, rc[c], q);
                // A straight distance, unlike the axis difference used for the positions above,
                // but held to the same tolerance.
                out->largest_attachment = std::max(
                    out->largest_attachment, std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2])));
            }
        }
    }
    // Differing entries and distant attachments together add a single difference.
    if (!out->same_entries || out->largest_attachment > RM_DIGEST_TOLERANCE) return result + 1;
    out->identical = result == 0;
    return result;
}
