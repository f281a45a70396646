// What the glTF import makes of a mesh beyond reading it: tangents for a normal map when the
// file has none, and the split of a skinned mesh whose joints exceed one draw into runs that
// each name a palette set small enough for the skinning program.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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
    const float axis[3] = {std::fabs(n[0]) < 0.9f ? 1.0f : 0.0f, std::fabs(n[0]) < 0.9f ? 0.0f : 1.0f, 0};
    const float d = Vec3_Dot(axis, n);
    for (int k = 0; k < 3; k++) out[k] = axis[k] - n[k] * d;
    const float l = std::sqrt(Vec3_Dot(out, out));
    for (int k = 0; k < 3; k++) out[k] = l > 0 ? out[k] / l : (k == 0 ? 1.0f : 0.0f);
}

// The triangles handed to MikkTSpace and the tangent it gives each of their corners.
struct mikk_mesh_t {
    const float *normals, *positions, *st;
    const int32_t* triangles;
    std::vector<int32_t> faces;      // triangle numbers without given tangents
    std::vector<float> corners;      // 4 per corner of those faces
};

int MikkFaces(const SMikkTSpaceContext* c) { return static_cast<int>(static_cast<const mikk_mesh_t*>(c->m_pUserData)->faces.size()); }
int MikkCorners(const SMikkTSpaceContext*, const int) { return 3; }
int MikkVertex(const SMikkTSpaceContext* c, int face, int corner)
{
    const auto* m = static_cast<const mikk_mesh_t*>(c->m_pUserData);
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
    out[3] = sign < 0 ? -1.0f : 1.0f;
}

bool SameTangent(const float* a, const float* b)
{
    return a[3] == b[3] && std::fabs(a[0] - b[0]) < 1e-5f && std::fabs(a[1] - b[1]) < 1e-5f && std::fabs(a[2] - b[2]) < 1e-5f;
}

}  // namespace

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

int Gltf_GenerateTangents(const float* normals, const float* positions, const float* st, const float* given, int vertices,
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
        if (!genTangSpace(&context, 180.0f)) {
            std::snprintf(text, size, "MikkTSpace could not generate the tangents (out of memory?)");
            return -1;
        }
        // Copies of each vertex, in the order they were made, so a corner finds one that agrees.
        std::vector<std::vector<int32_t>> copies(static_cast<size_t>(vertices));
        for (size_t i = 0; i < mesh.faces.size(); i++)
            for (int c = 0; c < 3; c++) {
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
                    tangents.insert(tangents.end(), t, t + 4);
                }
                corner = use;
            }
    }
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

int RM_GenerateTangents(int vertices, const float* positions, const float* normals, const float* st, int index_count,
                        const int32_t* indices, float* tangents)
{
    std::vector<float> along_s(3 * static_cast<size_t>(vertices)), along_t(3 * static_cast<size_t>(vertices));
    int zero_area = 0;
    for (int i = 0; i + 2 < index_count; i += 3) {
        const int v[3] = {indices[i], indices[i + 1], indices[i + 2]};
        if (std::min({v[0], v[1], v[2]}) < 0 || std::max({v[0], v[1], v[2]}) >= vertices) continue;
        const float* p0 = &positions[3 * v[0]];
        const float* p1 = &positions[3 * v[1]];
        const float* p2 = &positions[3 * v[2]];
        const float du1 = st[2 * v[1]] - st[2 * v[0]], dv1 = st[2 * v[1] + 1] - st[2 * v[0] + 1];
        const float du2 = st[2 * v[2]] - st[2 * v[0]], dv2 = st[2 * v[2] + 1] - st[2 * v[0] + 1];
        const float area = du1 * dv2 - du2 * dv1;
        if (std::fabs(area) <= kNoTextureArea) {
            zero_area++;
            continue;
        }
        float e1[3], e2[3], ds[3], dt[3];
        for (int k = 0; k < 3; k++) {
            e1[k] = p1[k] - p0[k];
            e2[k] = p2[k] - p0[k];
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
        const float d = nn > 0 ? Vec3_Dot(n, s) / nn : 0;
        for (int k = 0; k < 3; k++) out[k] = s[k] - n[k] * d;
        const float l = std::sqrt(Vec3_Dot(out, out));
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
        out[3] = Vec3_Dot(b, t) > 0 ? -1.0f : 1.0f;
    }
    return zero_area;
}

bool RM_SplitPaletteSets(rmload_t* ctx, aliasmodel_t* m, skelmodel_t* skel, int limit)
{
    limit = std::clamp(limit, 1, SKEL_MAX_SET_JOINTS);
    if (!skel || skel->num_joints <= limit || m->num_runs <= 0) return true;
    std::vector<skelpaletteset_t> sets;
    std::vector<rmrun_t> runs;
    // Per set, where each joint sits in it (-1 absent); per (vertex, set) its render vertex.
    std::vector<std::vector<int>> slot_of;
    std::vector<std::vector<int>> render_of;   // by set, per position vertex, -1 none
    std::vector<rendervert_t> render(m->render_verts, m->render_verts + m->num_render_verts);
    std::vector<int> render_set(static_cast<size_t>(m->num_render_verts), -1);
    std::vector<int32_t> indices(m->indices, m->indices + m->num_indices);
    const int tangent_frames = m->tangents ? std::max(m->num_tangent_frames, 1) : 0;
    std::vector<int> source_of;   // per render vertex, the render vertex it copies
    for (int i = 0; i < m->num_render_verts; i++) source_of.push_back(i);

    auto joints_of = [&](int rv, int* out) {
        const int v = render[static_cast<size_t>(rv)].xyz;
        int n = 0;
        if (v < 0 || v >= skel->num_vertices) return 0;
        const skelvertex_t& sv = skel->vertices[v];
        for (int k = 0; k < 4; k++)
            if (sv.weights[k]) out[n++] = sv.joints[k];
        return n;
    };
    // The joints of a triangle that a set lacks; -1 when it cannot take them.
    auto missing = [&](int set, const int* tri_joints, int count) {
        int add = 0;
        for (int k = 0; k < count; k++) {
            const int j = tri_joints[k];
            bool seen = slot_of[static_cast<size_t>(set)][static_cast<size_t>(j)] >= 0;
            for (int q = 0; q < k && !seen; q++) seen = tri_joints[q] == j;
            if (!seen) add++;
        }
        return sets[static_cast<size_t>(set)].num_joints + add <= limit ? add : -1;
    };
    auto new_set = [&]() {
        sets.push_back(skelpaletteset_t{});
        slot_of.emplace_back(static_cast<size_t>(skel->num_joints), -1);
        render_of.emplace_back(static_cast<size_t>(m->num_xyz), -1);
        return static_cast<int>(sets.size()) - 1;
    };

    for (int r = 0; r < m->num_runs; r++) {
        const rmrun_t source = m->runs[r];
        int current = -1;
        for (int i = source.first_index; i + 2 < source.first_index + source.num_indices; i += 3) {
            int tri_joints[12], count = 0;
            for (int c = 0; c < 3; c++) count += joints_of(indices[static_cast<size_t>(i + c)], tri_joints + count);
            int set = current >= 0 && missing(current, tri_joints, count) >= 0 ? current : -1;
            // An earlier set that holds every joint already; else a new one (larger than a draw
            // only for a triangle whose own joints are more: the model is then skinned on the CPU).
            for (int k = 0; set < 0 && k < static_cast<int>(sets.size()); k++)
                if (missing(k, tri_joints, count) == 0) set = k;
            if (set < 0) set = new_set();
            for (int k = 0; k < count; k++) {
                std::vector<int>& slots = slot_of[static_cast<size_t>(set)];
                skelpaletteset_t& p = sets[static_cast<size_t>(set)];
                if (slots[static_cast<size_t>(tri_joints[k])] < 0) {
                    slots[static_cast<size_t>(tri_joints[k])] = p.num_joints;
                    p.joints[p.num_joints++] = static_cast<uint8_t>(tri_joints[k]);
                }
            }
            if (set != current || runs.empty()) {
                rmrun_t run = source;
                run.first_index = i;
                run.num_indices = 0;
                run.palette_set = set;
                runs.push_back(run);
                current = set;
            }
            runs.back().num_indices += 3;
            // A render vertex belongs to one set: one already in another set is copied.
            for (int c = 0; c < 3; c++) {
                int32_t& index = indices[static_cast<size_t>(i + c)];
                const int v = render[static_cast<size_t>(index)].xyz;
                int& mine = render_of[static_cast<size_t>(set)][static_cast<size_t>(std::clamp(v, 0, std::max(m->num_xyz - 1, 0)))];
                if (render_set[static_cast<size_t>(index)] == set || render_set[static_cast<size_t>(index)] < 0) {
                    render_set[static_cast<size_t>(index)] = set;
                    if (mine < 0) mine = index;
                    continue;
                }
                if (mine < 0 || render[static_cast<size_t>(mine)].s != render[static_cast<size_t>(index)].s ||
                    render[static_cast<size_t>(mine)].t != render[static_cast<size_t>(index)].t) {
                    render.push_back(render[static_cast<size_t>(index)]);
                    render_set.push_back(set);
                    source_of.push_back(source_of[static_cast<size_t>(index)]);
                    mine = static_cast<int>(render.size()) - 1;
                }
                index = mine;
            }
        }
        // A run without whole triangles keeps its place.
        if (current < 0) {
            runs.push_back(source);
            runs.back().palette_set = sets.empty() ? new_set() : 0;
        }
    }
    // Past 256 sets the caller says so by their count.
    if (sets.size() > static_cast<size_t>(GLTF_MAX_PALETTES)) {
        skel->num_palette_sets = static_cast<int32_t>(sets.size());
        return false;
    }
    const int limit_verts = ctx->extlimits ? ALIAS_RENDER_VERTS_EXTENDED : ALIAS_RENDER_VERTS;
    if (static_cast<int64_t>(render.size()) > limit_verts) return false;

    const int nv = static_cast<int>(render.size());
    auto* out_render = static_cast<rendervert_t*>(Gltf_Alloc(ctx, sizeof(rendervert_t) * nv));
    std::copy(render.begin(), render.end(), out_render);
    auto* local = static_cast<uint8_t(*)[4]>(Gltf_Alloc(ctx, 4 * static_cast<size_t>(nv)));
    for (int i = 0; i < nv; i++) {
        const int v = render[static_cast<size_t>(i)].xyz;
        const int set = std::max(render_set[static_cast<size_t>(i)], 0);
        if (v < 0 || v >= skel->num_vertices) continue;
        const skelvertex_t& sv = skel->vertices[v];
        for (int k = 0; k < 4; k++)
            local[i][k] = sv.weights[k] ? static_cast<uint8_t>(std::max(slot_of[static_cast<size_t>(set)][sv.joints[k]], 0)) : 0;
    }
    if (tangent_frames) {
        auto* tangents = static_cast<float*>(Gltf_Alloc(ctx, sizeof(float) * 4 * static_cast<size_t>(nv) * tangent_frames));
        for (int f = 0; f < tangent_frames; f++)
            for (int i = 0; i < nv; i++)
                std::memcpy(&tangents[4 * (static_cast<size_t>(f) * nv + i)],
                            &m->tangents[4 * (static_cast<size_t>(f) * m->num_render_verts + source_of[static_cast<size_t>(i)])],
                            sizeof(float) * 4);
        m->tangents = tangents;
    }
    auto* out_sets = static_cast<skelpaletteset_t*>(Gltf_Alloc(ctx, sizeof(skelpaletteset_t) * sets.size()));
    std::copy(sets.begin(), sets.end(), out_sets);
    auto* out_runs = static_cast<rmrun_t*>(Gltf_Alloc(ctx, sizeof(rmrun_t) * runs.size()));
    std::copy(runs.begin(), runs.end(), out_runs);
    std::copy(indices.begin(), indices.end(), m->indices);
    m->render_verts = out_render;
    m->num_render_verts = nv;
    m->runs = out_runs;
    m->num_runs = static_cast<int32_t>(runs.size());
    skel->num_palette_sets = static_cast<int32_t>(sets.size());
    skel->palette_sets = out_sets;
    skel->render_joints = local;
    return true;
}
