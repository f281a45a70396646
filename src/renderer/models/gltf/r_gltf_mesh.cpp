// What the glTF import makes of a mesh beyond reading it: tangents for a normal map when the
// file has none, and the joint palettes of a skinned mesh, each small enough for one draw of
// the skinning program.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <mikktspace.h>
#include "renderer/models/gltf/r_gltf.h"
#include "renderer/models/r_skel.h"
#include "shared/shared.h"

namespace {

constexpr float kNoTextureArea = 1e-12f;   // |du1 dv2 - du2 dv1| at or below: no texture area

// Any unit vector perpendicular to n.
void AnyPerpendicular(const float* n, float* out)
{
    // The x axis serves unless n lies close to it, then y does. With |n.x| below 0.9 at least
    // sqrt(1 - 0.81), about 0.44, of the axis survives the projection, so the division stays well
    // conditioned. n must have unit length, since d is not divided by its square.
    const float axis[3] = {std::fabs(n[0]) < 0.9f ? 1.0f : 0.0f, std::fabs(n[0]) < 0.9f ? 0.0f : 1.0f, 0};
    const float d = Vec3_Dot(axis, n);
    for (int k = 0; k < 3; k++) out[k] = axis[k] - n[k] * d;
    const float l = std::sqrt(Vec3_Dot(out, out));
    for (int k = 0; k < 3; k++) out[k] = l > 0 ? out[k] / l : (k == 0 ? 1.0f : 0.0f);
}

// The triangles handed to MikkTSpace and the tangent it gives each of their corners.
struct mikk_mesh_t {
    // Borrowed from the caller and indexed by vertex: 3 floats for a normal or position, 2 for a
    // texture coordinate.
    const float *normals, *positions, *st;
    const int32_t* triangles;
    // MikkTSpace's face number is an index into this list, not a triangle number. MikkVertex
    // translates it, while corners is indexed by the face number directly.
    std::vector<int32_t> faces;      // triangle numbers without given tangents
    std::vector<float> corners;      // 4 per corner of those faces
};

int MikkFaces(const SMikkTSpaceContext* c) { return static_cast<int>(static_cast<const mikk_mesh_t*>(c->m_pUserData)->faces.size()); }
int MikkCorners(const SMikkTSpaceContext*, const int) { return 3; }
int MikkVertex(const SMikkTSpaceContext* c, int face, int corner)
{
    const auto* m = static_cast<const mikk_mesh_t*>(c->m_pUserData);
    // With faces {0, 5, 9}, face 2 and corner 1 read triangles[3 * 9 + 1], which is entry 28.
    return m->triangles[3 * static_cast<size_t>(m->faces[static_cast<size_t>(face)]) + static_cast<size_t>(corner)];
}
void MikkPosition(const SMikkTSpaceContext* c, float out[], const int face, const int corner)
{
    std::memcpy(out, static_cast<const mikk_mesh_t*>(c->m_pUserData)->positions + 3 * static_cast<size_t>(MikkVertex(c, face, corner)),
                3 * sizeof(float));
}
void MikkNormal(const SMikkTSpaceContext* c, float out[], const int face, const int corner)
{
    std::memcpy(out, static_cast<const mikk_mesh_t*>(c->m_pUserData)->normals + 3 * static_cast<size_t>(MikkVertex(c, face, corner)),
                3 * sizeof(float));
}
void MikkTexcoord(const SMikkTSpaceContext* c, float out[], const int face, const int corner)
{
    const float* st = static_cast<const mikk_mesh_t*>(c->m_pUserData)->st + 2 * static_cast<size_t>(MikkVertex(c, face, corner));
    out[0] = st[0];
    out[1] = 1 - st[1];   // glTF's t runs down the image, MikkTSpace's v up
}
void MikkSet(const SMikkTSpaceContext* c, const float tangent[], const float sign, const int face, const int corner)
{
    float* out = &static_cast<mikk_mesh_t*>(c->m_pUserData)->corners[4 * (3 * static_cast<size_t>(face) + static_cast<size_t>(corner))];
    std::memcpy(out, tangent, 3 * sizeof(float));
    // Stored as exactly 1 or -1: SameTangent compares w for equality, and GenerateTangents takes a
    // w of 0 to mean that a vertex has no tangent yet.
    out[3] = sign < 0 ? -1.0f : 1.0f;
}

// Handedness must match exactly, while each direction component may differ by less than 0.00001.
// This decides whether two corners can share one vertex.
bool SameTangent(const float* a, const float* b)
{
    return a[3] == b[3] && std::fabs(a[0] - b[0]) < 1e-5f && std::fabs(a[1] - b[1]) < 1e-5f && std::fabs(a[2] - b[2]) < 1e-5f;
}

}  // namespace

// Returns 1 for a usable tangent, or 0 with the reason in text. The text is left alone on success.
int Gltf_CheckTangent(const float t[4], int vertex, char* text, size_t size)
{
    for (int k = 0; k < 4; k++)
        if (!(std::fabs(t[k]) < 1e6f)) {
            std::snprintf(text, size, "TANGENT of vertex %i is not finite", vertex);
            return 0;
        }
    const double length = std::sqrt(static_cast<double>(t[0]) * t[0] + static_cast<double>(t[1]) * t[1] + static_cast<double>(t[2]) * t[2]);
    if (length < 0.99 || length > 1.01) {
        std::snprintf(text, size, "TANGENT of vertex %i has an xyz length of %g (1 +- 0.01 is required)", vertex, length);
        return 0;
    }
    if (t[3] != 1 && t[3] != -1) {
        std::snprintf(text, size, "TANGENT of vertex %i has w = %g (glTF: +1 or -1, the handedness)", vertex, static_cast<double>(t[3]));
        return 0;
    }
    return 1;
}

namespace {

// Returns how many vertices were added, or -1 with a reason in text. Given tangents are kept,
// MikkTSpace makes the others, and a vertex whose corners disagree is copied: new vertex vertices
// + i duplicates source[i]. tangents grows to cover the copies, and out_triangles is the index
// list that refers to them.
int GenerateTangents(const float* normals, const float* positions, const float* st, const float* given, int vertices,
                     const int32_t* triangles, int triangle_count, std::vector<float>& tangents, std::vector<int32_t>& source,
                     std::vector<int32_t>& out_triangles, char* text, size_t size)
{
    tangents.assign(4 * static_cast<size_t>(vertices), 0.0f);
    source.clear();
    out_triangles.assign(triangles, triangles + 3 * static_cast<size_t>(triangle_count));
    mikk_mesh_t mesh{normals, positions, st, triangles, {}, {}};
    for (int f = 0; f < triangle_count; f++) {
        const int32_t* tri = &triangles[3 * static_cast<size_t>(f)];
        const float* first = given ? &given[4 * static_cast<size_t>(tri[0])] : nullptr;
        // A w of 0 marks a vertex without a given tangent, and the first corner decides for the
        // whole triangle.
        if (!first || first[3] == 0) {
            mesh.faces.push_back(f);
            continue;
        }
        for (int c = 0; c < 3; c++) {
            const float* g = &given[4 * static_cast<size_t>(tri[c])];
            if (g[3] != first[3]) {
                std::snprintf(text, size,
                              "TANGENT: the vertices %i, %i, %i of one triangle have different handedness (w); glTF leaves its tangent space "
                              "undefined",
                              tri[0], tri[1], tri[2]);
                return -1;
            }
            // Given tangents go in before any generated one. A vertex shared with a generated
            // triangle is therefore already taken below, and the generated tangent gets a copy
            // rather than overwriting it.
            std::memcpy(&tangents[4 * static_cast<size_t>(tri[c])], g, 4 * sizeof(float));
        }
    }
    if (!mesh.faces.empty()) {
        mesh.corners.assign(12 * mesh.faces.size(), 0.0f);
        SMikkTSpaceInterface calls{};
        calls.m_getNumFaces = MikkFaces;
        calls.m_getNumVerticesOfFace = MikkCorners;
        calls.m_getPosition = MikkPosition;
        calls.m_getNormal = MikkNormal;
        calls.m_getTexCoord = MikkTexcoord;
        calls.m_setTSpaceBasic = MikkSet;
        SMikkTSpaceContext context{&calls, &mesh};
        // A threshold of 180 degrees is MikkTSpace's own default. A zero return means failure.
        if (!genTangSpace(&context, 180.0f)) {
            std::snprintf(text, size, "MikkTSpace could not generate the tangents (out of memory?)");
            return -1;
        }
        // Copies of each vertex, in the order they were made, so a corner finds one that agrees.
        std::vector<std::vector<int32_t>> copies(static_cast<size_t>(vertices));
        // The first tangent to reach a vertex claims the vertex itself, an agreeing one shares it,
        // and a different one looks for a matching copy before making a new one. With 4 vertices,
        // a second tangent on vertex 2 makes vertex 4 with source[0] = 2, and a third makes vertex
        // 5 with source[1] = 2.
        for (size_t i = 0; i < mesh.faces.size(); i++)
            for (int c = 0; c < 3; c++) {
                // A reference into the output list, so assigning to it below redirects this corner
                // alone. Each corner is visited once and still holds its original vertex number
                // here.
                int32_t& corner = out_triangles[3 * static_cast<size_t>(mesh.faces[i]) + static_cast<size_t>(c)];
                const float* t = &mesh.corners[4 * (3 * i + static_cast<size_t>(c))];
                float* own = &tangents[4 * static_cast<size_t>(corner)];
                if (own[3] == 0) {
                    std::memcpy(own, t, 4 * sizeof(float));
                    continue;
                }
                if (SameTangent(own, t)) continue;
                int32_t use = -1;
                for (int32_t copy : copies[static_cast<size_t>(corner)])
                    if (SameTangent(&tangents[4 * static_cast<size_t>(copy)], t)) {
                        use = copy;
                        break;
                    }
                if (use < 0) {
                    use = static_cast<int32_t>(tangents.size() / 4);
                    copies[static_cast<size_t>(corner)].push_back(use);
                    source.push_back(corner);
                    // The insertion may move the array, after which own is invalid and is not used
                    // again in this round. t points into mesh.corners, so it stays valid while
                    // tangents grows.
                    tangents.insert(tangents.end(), t, t + 4);
                }
                corner = use;
            }
    }
    // Vertices that still have w 0, such as those no triangle uses, get a plain axis away from
    // their normal. It is not made perpendicular. Copies need no such pass, since they were made
    // with a w of 1 or -1.
    for (int v = 0; v < vertices; v++) {
        float* t = &tangents[4 * static_cast<size_t>(v)];
        if (t[3] != 0) continue;
        const bool x = std::fabs(normals[3 * static_cast<size_t>(v)]) < 0.9f;
        t[0] = x ? 1.0f : 0.0f;
        t[1] = x ? 0.0f : 1.0f;
        t[2] = 0;
        t[3] = 1;
    }
    return static_cast<int>(source.size());
}

}  // namespace

int Gltf_GenerateTangents(const float* normals, const float* positions, const float* st, const float* given, int vertices,
                          const int32_t* triangles, int triangle_count, std::vector<float>& tangents, std::vector<int32_t>& source,
                          std::vector<int32_t>& out_triangles, char* text, size_t size)
{
    // Turns a failed vector allocation into the ordinary -1 result. The three outputs are cleared
    // so that no half-filled list is left with the caller.
    try {
        return GenerateTangents(normals, positions, st, given, vertices, triangles, triangle_count, tangents, source, out_triangles, text,
                                size);
    } catch (const std::bad_alloc&) {
        tangents.clear();
        source.clear();
        out_triangles.clear();
        std::snprintf(text, size, "out of memory (tangents)");
        return -1;
    }
}

// Gives each vertex one tangent from the summed texture directions of its triangles, without
// copying vertices where they disagree. tangents must have room for 4 floats per vertex. Returns
// the number of triangles skipped for having no texture area.
int RM_GenerateTangents(int vertices, const float* positions, const float* normals, const float* st, int index_count,
                        const int32_t* indices, float* tangents)
{
    std::vector<float> along_s(3 * static_cast<size_t>(vertices)), along_t(3 * static_cast<size_t>(vertices));
    int zero_area = 0;
    for (int i = 0; i + 2 < index_count; i += 3) {
        const int v[3] = {indices[i], indices[i + 1], indices[i + 2]};
        // A triangle with an index outside the vertices is dropped and does not count toward the
        // returned number.
        if (std::min({v[0], v[1], v[2]}) < 0 || std::max({v[0], v[1], v[2]}) >= vertices) continue;
        const float* p0 = &positions[3 * v[0]];
        const float* p1 = &positions[3 * v[1]];
        const float* p2 = &positions[3 * v[2]];
        const float du1 = st[2 * v[1]] - st[2 * v[0]], dv1 = st[2 * v[1] + 1] - st[2 * v[0] + 1];
        const float du2 = st[2 * v[2]] - st[2 * v[0]], dv2 = st[2 * v[2] + 1] - st[2 * v[0] + 1];
        const float area = du1 * dv2 - du2 * dv1;
        // area is the divisor below, so a triangle whose texture coordinates coincide or lie on a
        // line must leave before it.
        if (std::fabs(area) <= kNoTextureArea) {
            zero_area++;
            continue;
        }
        float e1[3], e2[3], ds[3], dt[3];
        for (int k = 0; k < 3; k++) {
            e1[k] = p1[k] - p0[k];
            e2[k] = p2[k] - p0[k];
            // Solves e1 = du1 * ds + dv1 * dt and e2 = du2 * ds + dv2 * dt for the directions in
            // which s and t grow. With e1 = (2,0,0), e2 = (0,2,0), du1 = dv2 = 1 and du2 = dv1 =
            // 0, ds is (2,0,0) and dt is (0,2,0). They are summed unnormalized, so triangles with
            // more stretched texture weigh more.
            ds[k] = (e1[k] * dv2 - e2[k] * dv1) / area;
            dt[k] = (e2[k] * du1 - e1[k] * du2) / area;
        }
        for (int c : v)
            for (int k = 0; k < 3; k++) {
                along_s[3 * static_cast<size_t>(c) + k] += ds[k];
                along_t[3 * static_cast<size_t>(c) + k] += dt[k];
            }
    }
    for (int v = 0; v < vertices; v++) {
        const float* n = &normals[3 * static_cast<size_t>(v)];
        const float* s = &along_s[3 * static_cast<size_t>(v)];
        const float* t = &along_t[3 * static_cast<size_t>(v)];
        float* out = &tangents[4 * static_cast<size_t>(v)];
        const float nn = Vec3_Dot(n, n);
        // Dividing by the squared length lets the normal have any length. A zero normal removes
        // nothing from s.
        const float d = nn > 0 ? Vec3_Dot(n, s) / nn : 0;
        for (int k = 0; k < 3; k++) out[k] = s[k] - n[k] * d;
        const float l = std::sqrt(Vec3_Dot(out, out));
        // Too little is left when no textured triangle touches the vertex, when the sums cancel,
        // or when s runs along the normal. Any perpendicular then serves, with z standing in for a
        // zero normal.
        if (l > 1e-12f) {
            for (int k = 0; k < 3; k++) out[k] /= l;
        } else {
            float unit[3] = {0, 0, 1};
            if (nn > 0)
                for (int k = 0; k < 3; k++) unit[k] = n[k] / std::sqrt(nn);
            AnyPerpendicular(unit, out);
        }
        // The map's green points up the picture, toward falling t: the bitangent cross(n, tangent)
        // times w must point that way.
        float b[3];
        Vec3_Cross(n, out, b);
        // With n = (0,0,1), tangent (1,0,0) and t growing along (0,2,0), b is (0,1,0) and the dot
        // product is 2. w becomes -1, which turns the bitangent to (0,-1,0), where t falls.
        out[3] = Vec3_Dot(b, t) > 0 ? -1.0f : 1.0f;
    }
    return zero_area;
}

// Plans palettes, runs and vertices in local lists first, and writes to the model only after the
// last check that can return false, so a refused model keeps its vertices, indices and runs.
// Returns true without changes when there is no skeleton, run, index or complete triangle to work
// on.
bool RM_SplitPaletteSets(rmload_t* ctx, aliasmodel_t* m, skelmodel_t* skel, int limit)
{
    limit = std::clamp(limit, 1, SKEL_MAX_SET_JOINTS);
    if (!skel || m->num_runs <= 0 || !m->indices) return true;
    const int joints = std::clamp(skel->num_joints, 0, SKEL_MAX_JOINTS);
    std::vector<skelpaletteset_t> sets;
    std::vector<rmrun_t> runs;
    std::vector<int32_t> indices(m->indices, m->indices + m->num_indices);
    // Per render vertex made: the one it copies and its palette. The current palette's slot of
    // each joint and render vertex of each position vertex (-1 none).
    std::vector<int32_t> source_of, palette_of;
    // render_in records which palette an entry of render_of belongs to. Entries of an earlier
    // palette are thereby stale at once, and render_of needs no clearing when a new palette
    // starts.
    std::vector<int> slot(static_cast<size_t>(joints), -1), render_of(static_cast<size_t>(std::max(m->num_xyz, 0)), -1),
        render_in(render_of.size(), -1);
    // Null for an index out of range, and such a corner then asks for no joints.
    const auto vertex_of = [&](int32_t index) -> const skelvertex_t* {
        if (index < 0 || index >= m->num_render_verts) return nullptr;
        const int v = m->render_verts[index].xyz;
        return v >= 0 && v < skel->num_vertices ? &skel->vertices[v] : nullptr;
    };

    // Triangle by triangle in draw order: a palette takes joints until the next triangle's new
    // ones would overflow it, then the next palette starts empty.
    for (int r = 0; r < m->num_runs; r++) {
        const rmrun_t source = m->runs[r];
        // Reset for each source run, so two source runs are never merged even if they share a
        // palette. The palette itself carries on from one run to the next.
        bool open = false;
        const int end = std::min(source.first_index + source.num_indices, m->num_indices);
        for (int i = std::max(source.first_index, 0); i + 2 < end; i += 3) {
            // Three corners with four joints each give at most 12 new joints.
            int fresh[12], count = 0;
            for (int c = 0; c < 3; c++)
                if (const skelvertex_t* sv = vertex_of(indices[static_cast<size_t>(i + c)]))
                    for (int k = 0; k < 4; k++) {
                        const int j = sv->joints[k];
                        // Joints without weight take no slot, nor do those the current palette
                        // already holds.
                        if (!sv->weights[k] || j >= joints || (!sets.empty() && slot[static_cast<size_t>(j)] >= 0)) continue;
                        if (std::find(fresh, fresh + count, j) == fresh + count) fresh[count++] = j;
                    }
            // With a limit of 24 and 22 joints held, a triangle with 2 new joints still fits,
            // while one with 3 would make 25 and starts the next palette.
            if (sets.empty() || sets.back().num_joints + count > limit) {
                if (sets.size() >= static_cast<size_t>(GLTF_MAX_PALETTES)) {
                    // One more than the maximum tells the caller that the palettes ran out, as
                    // opposed to the render vertices, whose failure below leaves this count alone.
                    skel->num_palette_sets = GLTF_MAX_PALETTES + 1;
                    return false;
                }
                sets.push_back(skelpaletteset_t{});
                std::fill(slot.begin(), slot.end(), -1);
                // Joints the old palette held come back as new ones.
                count = 0;
                for (int c = 0; c < 3; c++)
                    if (const skelvertex_t* sv = vertex_of(indices[static_cast<size_t>(i + c)]))
                        for (int k = 0; k < 4; k++) {
                            const int j = sv->joints[k];
                            if (sv->weights[k] && j < joints && std::find(fresh, fresh + count, j) == fresh + count) fresh[count++] = j;
                        }
            }
            skelpaletteset_t& palette = sets.back();
            const int number = static_cast<int>(sets.size()) - 1;
            for (int k = 0; k < count; k++) {
                slot[static_cast<size_t>(fresh[k])] = palette.num_joints;
                palette.joints[palette.num_joints++] = static_cast<uint8_t>(fresh[k]);
            }
            // The output run copies the source run's other fields and narrows its range. A source
            // run of 300 indices from 0 whose palette changes at triangle 60 becomes one run of
            // 180 indices from 0 and one of 120 from 180.
            if (!open || runs.back().palette_set != number) {
                rmrun_t run = source;
                run.first_index = i;
                run.num_indices = 0;
                run.palette_set = number;
                runs.push_back(run);
                open = true;
            }
            runs.back().num_indices += 3;
            for (int c = 0; c < 3; c++) {
                int32_t& index = indices[static_cast<size_t>(i + c)];
                const int v = index >= 0 && index < m->num_render_verts ? m->render_verts[index].xyz : -1;
                if (v < 0 || v >= m->num_xyz) {
                    index = 0;
                    continue;
                }
                int& mine = render_of[static_cast<size_t>(v)];
                // A position vertex drawn under two palettes needs a render vertex for each,
                // because the same joint can sit in a different slot in each palette.
                if (render_in[static_cast<size_t>(v)] != number) {
                    render_in[static_cast<size_t>(v)] = number;
                    mine = static_cast<int>(source_of.size());
                    source_of.push_back(index);
                    palette_of.push_back(number);
                }
                index = mine;
            }
        }
    }
    if (sets.empty()) return true;
    // Checked before the first allocation and before any change to the model.
    if (static_cast<int64_t>(source_of.size()) > (ctx->extlimits ? ALIAS_RENDER_VERTS_EXTENDED : ALIAS_RENDER_VERTS)) return false;

    // One palette: the render vertices stay the vertices, in their order.
    const bool single = sets.size() == 1;
    const int nv = single ? m->num_render_verts : static_cast<int>(source_of.size());
    auto* local = static_cast<uint8_t(*)[4]>(RM_Alloc(ctx, 4 * static_cast<size_t>(std::max(nv, 1))));
    // Has to run before render_verts is replaced, since vertex_of looks up the old indices that
    // source_of holds. Entries for joints without weight are not written here.
    for (int i = 0; i < nv; i++) {
        const skelvertex_t* sv = vertex_of(single ? i : source_of[static_cast<size_t>(i)]);
        if (!sv) continue;
        const skelpaletteset_t& palette = sets[single ? 0 : static_cast<size_t>(palette_of[static_cast<size_t>(i)])];
        for (int k = 0; k < 4; k++) {
            if (!sv->weights[k]) continue;
            // Turns a skeleton joint number into its slot: in a palette of joints 4, 9 and 17,
            // joint 17 becomes 2. A joint that is not in the palette becomes 0.
            const uint8_t* at = std::find(palette.joints, palette.joints + palette.num_joints, sv->joints[k]);
            local[i][k] = static_cast<uint8_t>(at == palette.joints + palette.num_joints ? 0 : at - palette.joints);
        }
    }
    // With one palette the planned indices are dropped, because they number vertices by first use
    // while the model keeps its own order. The model's index list then stays as it was.
    if (!single) {
        auto* render = static_cast<rendervert_t*>(RM_Alloc(ctx, sizeof(rendervert_t) * static_cast<size_t>(nv)));
        for (int i = 0; i < nv; i++) render[i] = m->render_verts[source_of[static_cast<size_t>(i)]];
        if (m->tangents) {
            const int frames = std::max(m->num_tangent_frames, 1);
            auto* tangents = static_cast<float*>(RM_Alloc(ctx, sizeof(float) * 4 * static_cast<size_t>(nv) * frames));
            for (int f = 0; f < frames; f++)
                for (int i = 0; i < nv; i++)
                    std::memcpy(&tangents[4 * (static_cast<size_t>(f) * nv + i)],
                                &m->tangents[4 * (static_cast<size_t>(f) * m->num_render_verts + source_of[static_cast<size_t>(i)])],
                                sizeof(float) * 4);
            m->tangents = tangents;
        }
        // Renumbering keeps the number of indices, so they fit back into the model's own array.
        std::copy(indices.begin(), indices.end(), m->indices);
        m->render_verts = render;
        m->num_render_verts = nv;
    }
    auto* out_sets = static_cast<skelpaletteset_t*>(RM_Alloc(ctx, sizeof(skelpaletteset_t) * sets.size()));
    std::copy(sets.begin(), sets.end(), out_sets);
    auto* out_runs = static_cast<rmrun_t*>(RM_Alloc(ctx, sizeof(rmrun_t) * std::max<size_t>(runs.size(), 1)));
    std::copy(runs.begin(), runs.end(), out_runs);
    // The new runs cover whole triangles only: one or two leftover indices at the end of a source
    // run are left out, and a run without a complete triangle disappears.
    m->runs = out_runs;
    m->num_runs = static_cast<int32_t>(runs.size());
    skel->num_palette_sets = static_cast<int32_t>(sets.size());
    skel->palette_sets = out_sets;
    skel->render_joints = local;
    return true;
}
