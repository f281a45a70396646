// The overlay's pieces as world surfaces: one surface per triangle behind the map's faces,
// each with its texture info, plane, polygon, lightmap rectangle and samples taken from its
// piece's lightmap; their lightmap pages after the map's; the BSP leaves each may be seen from;
// and the per-frame marking that hands the visible ones to the world's drawing.
#include <cgltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "renderer/gl/gl_proc.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/image/r_pic.h"
#include "renderer/world/r_overlay_pages.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/props/r_props.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/world/r_paint.h"
#include "renderer/world/r_world.h"
#include "renderer/world/r_worldgpu.h"
#include "shared/bspfile.h"

namespace {
constexpr int kTile = 16;

struct matref_t {
    int piece, material;
    rtexinfo_t* texinfo;
};
std::vector<matref_t> matrefs;
int room = -1;           // surfaces the map loader kept behind the faces

bool IsOn(const cvar_t* c) { return c && c->value != 0; }

void Cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The material's colour: the glTF image (embedded or beside the overlay), white without one,
// tinted by the material's colour. A file beside the overlay drawn as it is goes through the
// image loader, so every use of the file shares one image.
image_t* ColourImage(const cgltf_data* data, int material_index)
{
    const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(material_index)];
    const bool tinted = m.colour[0] != 1 || m.colour[1] != 1 || m.colour[2] != 1 || m.colour[3] != 1;
    const cgltf_image* image = m.colour_image >= 0 ? &data->images[m.colour_image] : nullptr;
    const bool embedded = image && image->buffer_view && image->buffer_view->buffer && image->buffer_view->buffer->data;
    const bool beside = image && !embedded && image->uri && OVL_IsGamePath(image->uri) && !std::strstr(image->uri, "data:");
    char name[96];
    if (image && !embedded && !tinted && !m.emissive) {
        if (!beside) {
            OVL_Fail("material '%s': the base colour image is neither embedded nor a file beside the overlay", m.name);
            return nullptr;
        }
        std::snprintf(name, sizeof name, "maps/%s", image->uri);
        char path[96];
        std::memcpy(path, name, sizeof path);
        r_load.world_texture = true;   // as the map loader finds its wall textures
        image_t* shared = GL_FindImageTimed(path, IK_WALL);
        r_load.world_texture = false;
        if (!shared || shared == r_notexture) {
            OVL_Fail("material '%s': image %s not found", m.name, name);
            return nullptr;
        }
        return shared;
    }
    pic_rgba_t pic;
    const char* reason = nullptr;
    if (embedded) {
        const cgltf_buffer_view* v = image->buffer_view;
        if (!GL_DecodeImageMemory(static_cast<const uint8_t*>(v->buffer->data) + v->offset, v->size, &pic, &reason)) {
            OVL_Fail("material '%s': its image does not decode (%s)", m.name, reason ? reason : "PNG or JPEG");
            return nullptr;
        }
        if (tinted)
            std::snprintf(name, sizeof name, "%s#%d.m%d", ovl.file_name, m.colour_image, material_index);
        else
            std::snprintf(name, sizeof name, "%s#%d", ovl.file_name, m.colour_image);
    } else if (image) {
        if (!beside) {
            OVL_Fail("material '%s': the image is neither embedded nor a file beside the overlay", m.name);
            return nullptr;
        }
        char path[80];
        std::snprintf(path, sizeof path, "maps/%s", image->uri);
        if (!GL_DecodeImageFile(path, &pic, &reason)) {
            OVL_Fail("material '%s': its image does not decode (%s)", m.name, reason ? reason : "PNG or JPEG");
            return nullptr;
        }
        std::snprintf(name, sizeof name, "maps/%s#m%d", image->uri, material_index);
    } else {
        pic.width = pic.height = 4;
        pic.rgba.assign(64, 255);
        std::snprintf(name, sizeof name, "%s#c%d", ovl.file_name, material_index);
    }
    if (tinted)
        for (size_t i = 0; i < pic.rgba.size(); i++) {
            const float v = std::floor(pic.rgba[i] * m.colour[i % 4] + 0.5f);
            pic.rgba[i] = static_cast<uint8_t>(std::min(255.0f, v));
        }
    // An emission is its own colour: the gamma table alone, not the walls' intensity.
    const bool intensity = r_load.intensity_allowed;
    if (m.emissive) r_load.intensity_allowed = false;
    r_load.world_texture = true;
    image_t* out = GL_UploadDecoded(name, pic.rgba.data(), pic.width, pic.height, pic.width, pic.height, IK_WALL);
    r_load.world_texture = false;
    r_load.intensity_allowed = intensity;
    if (!out) OVL_Fail("material '%s': its image could not be uploaded (%s)", m.name, name);
    return out;
}

rtexinfo_t* MatRef(const cgltf_data* data, int piece, int material)
{
    for (const matref_t& r : matrefs)
        if (r.piece == piece && r.material == material) return r.texinfo;
    const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(material)];
    auto* t = static_cast<rtexinfo_t*>(Mod_ReadAlloc(sizeof(rtexinfo_t)));
    auto* record = static_cast<surfmaterial_t*>(Mod_ReadAlloc(sizeof(surfmaterial_t)));
    if (!t || !record) {
        OVL_Fail("the map's hunk has no room for the overlay's materials");
        return nullptr;
    }
    t->frame_count = 1;
    const rtexinfo_t* match = nullptr;
    if (m.texture[0]) {
        char path[80];
        std::snprintf(path, sizeof path, "textures/%s.tga", m.texture);
        for (char* c = path; *c; c++)
            if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
        // The map's own texture info of that texture, from the piece's hidden faces first: the
        // piece then draws as the faces it replaces (flags, material, animation).
        const rmodel_t* world = ovl.model;
        auto usable = [&](const rtexinfo_t* ti) {
            return ti && ti->image && !(ti->flags & (SURF_SKY | SURF_WARP | SURF_TRANS33 | SURF_TRANS66)) &&
                   !strcasecmp(ti->image->name, path);
        };
        const ovlpiece_t& owner = ovl.pieces[static_cast<size_t>(piece)];
        for (int k = 0; k < owner.hidden_count && !match; k++) {
            const int face = ovl.hidden[static_cast<size_t>(owner.first_hidden + k)];
            if (face >= 0 && face < ovl.first_surface && usable(world->surfaces[face].texinfo))
                match = world->surfaces[face].texinfo;
        }
        for (int k = 0; k < world->texinfo_count && !match; k++)
            if (usable(&world->texinfos[k])) match = &world->texinfos[k];
        if (match) {
            t->image = match->image;
            t->flags = match->flags;
            t->frame_count = match->frame_count;
            t->next = match->next;
            std::memcpy(t->name, match->name, sizeof t->name);
        } else {
            r_load.world_texture = true;   // as the map loader finds its wall textures
            t->image = GL_FindImageTimed(path, IK_WALL);
            r_load.world_texture = false;
        }
        if (!t->image || t->image == r_notexture) {
            OVL_Fail("material '%s': texture %s not found", m.name, path);
            return nullptr;
        }
    } else {
        t->image = ColourImage(data, material);
        if (!t->image) return nullptr;
    }
    if (!match) std::snprintf(t->name, sizeof t->name, "%.31s", m.texture[0] ? m.texture : "(overlay)");
    if (match && match->material) {
        *record = *match->material;
    } else {
        // Its own record, from the image's own settings as a map face without flags would have.
        Props_BuildSurfaceMaterial(record, 0, t->image->props);
        if (record->env_mode == 2) {
            char env[sizeof record->env_path];
            std::snprintf(env, sizeof env, "%s", record->env_path);
            record->env_image = GL_FindImageTimed(env, IK_SKIN);   // an ordinary image
            if (!record->env_image || record->env_image == r_notexture) {
                record->env_image = nullptr;
                record->env_mode = 1;   // the engine's reflection map
            }
        }
    }
    const bool own_record = m.alpha_test || m.water || !match || !match->material;
    if (m.alpha_test) {
        record->alpha_mode = 1;
        record->alpha_value = m.alpha_cutoff;
        record->differs |= 8;
    }
    ovlmaterial_t& own = ovl.materials[static_cast<size_t>(material)];
    if (m.relief && own.relief_map < 0) {
        own.relief_map = OVL_RMap(m.relief_image, m.name, m.relief_image >= 0 ? m.relief_scale : 1, "normal texture");
        if (own.relief_map < 0) return nullptr;
        if (m.detail_image >= 0 && (own.detail_tile = OVL_DetailColour(m.detail_image, m.name)) < 0) return nullptr;
        if (m.detail_normal_image >= 0 &&
            (own.detail_normal_map = OVL_RMap(m.detail_normal_image, m.name, m.detail_normal_scale,
                                              "detail normal texture")) < 0)
            return nullptr;
    }
    if (m.water) {
        if (m.water_normal && !OVL_WaterNormal(material)) return nullptr;
        record->alpha_mode = 2;
        record->alpha_value = m.opacity;
        record->differs |= 8;
        if (m.flow_given) {
            record->flow_speed = m.flow;
            record->differs |= 0x20;
        }
    }
    t->material = own_record ? record : match->material;
    matrefs.push_back({piece, material, t});
    return t;
}

// Lightmap vectors: across the triangle, the page luxel coordinate's gradient with respect to
// position (x 16), with the offset that puts the first corner at its coordinate on the page.
void LightVectors(const ovltri_t& tri, const ovlpage_t& page, int light_s, int light_t, rtexinfo_t* t)
{
    float e1[3], e2[3];
    for (int k = 0; k < 3; k++) {
        e1[k] = tri.pos[1][k] - tri.pos[0][k];
        e2[k] = tri.pos[2][k] - tri.pos[0][k];
    }
    const double a = Dot(e1, e1), b = Dot(e1, e2), c = Dot(e2, e2), det = a * c - b * b;
    const int size[2] = {page.width, page.height}, at[2] = {light_s, light_t};
    for (int axis = 0; axis < 2; axis++) {
        const double l0 = tri.lm[0][axis] * size[axis], d1 = tri.lm[1][axis] * size[axis] - l0,
                     d2 = tri.lm[2][axis] * size[axis] - l0;
        double x = 0, y = 0;
        if (std::fabs(det) > 1e-12) {
            x = (d1 * c - d2 * b) / det;
            y = (d2 * a - d1 * b) / det;
        }
        float g[3];
        for (int k = 0; k < 3; k++) g[k] = static_cast<float>(x * e1[k] + y * e2[k]);
        for (int k = 0; k < 3; k++) t->vecs[axis][k] = g[k] * 16;
        t->vecs[axis][3] = static_cast<float>((l0 - Dot(tri.pos[0], g) - at[axis] - 0.5) * 16);
    }
}

// A corner of a surface's polygon.
struct corner_t {
    float pos[3], st[2], lm[2];
    float frame[7];   // normal and tangent of a normal-mapped corner (w = 0: none)
};

// What becomes one surface: a triangle, or a run of triangles merged back into the outline of the
// hidden face they cover (its corners in the face's order).
struct group_t {
    int host, piece, material;
    bool merged;
    std::vector<corner_t> corners;   // in drawing order
};

// The page rectangle a polygon's lightmap coordinates cover, inside the page on both sides.
void Rectangle(const std::vector<corner_t>& corners, const ovlpage_t& page, int* s0, int* t0, int* smax, int* tmax)
{
    const int size[2] = {page.width, page.height};
    int lo[2], hi[2];
    for (int axis = 0; axis < 2; axis++) {
        float mn = 1e30f, mx = -1e30f;
        for (const corner_t& c : corners) {
            mn = std::min(mn, c.lm[axis] * size[axis]);
            mx = std::max(mx, c.lm[axis] * size[axis]);
        }
        const double first = std::floor(mn - 0.5 + 1e-4), last = std::ceil(mx - 0.5 - 1e-4);
        lo[axis] = static_cast<int>(std::clamp(first, 0.0, static_cast<double>(size[axis] - 1)));
        hi[axis] = static_cast<int>(std::clamp(last, static_cast<double>(lo[axis]), static_cast<double>(size[axis] - 1)));
    }
    *s0 = lo[0];
    *t0 = lo[1];
    *smax = hi[0] - lo[0] + 1;
    *tmax = hi[1] - lo[1] + 1;
}

void Box(const float p[3], float grow, float mins[3], float maxs[3], bool first)
{
    for (int k = 0; k < 3; k++) {
        mins[k] = first ? p[k] - grow : std::min(mins[k], p[k] - grow);
        maxs[k] = first ? p[k] + grow : std::max(maxs[k], p[k] + grow);
    }
}

int BoxSide(const float mins[3], const float maxs[3], const plane_t* p)
{
    float near_d = 0, far_d = 0;
    for (int k = 0; k < 3; k++) {
        const float a = p->normal[k] * mins[k], b = p->normal[k] * maxs[k];
        near_d += std::min(a, b);
        far_d += std::max(a, b);
    }
    int side = 0;
    if (far_d >= p->dist) side |= 1;
    if (near_d < p->dist) side |= 2;
    return side;
}

void BoxLeafs(const rmodel_t* world, const rnode_t* node, const float mins[3], const float maxs[3], std::vector<int>& out)
{
    while (node->contents == -1) {
        const int side = BoxSide(mins, maxs, node->plane);
        if (side == 3) BoxLeafs(world, node->children[0], mins, maxs, out);
        node = node->children[side == 1 ? 0 : 1];
    }
    const rleaf_t* leaf = reinterpret_cast<const rleaf_t*>(node);
    if (leaf->contents != 1 && leaf->cluster >= 0) out.push_back(static_cast<int>(leaf - world->leaves));
}

// For each hidden face, the open leaves that list it among their surfaces (one pass over the marks).
void FaceLeaves(const rmodel_t* world, std::vector<std::vector<int>>& out)
{
    for (int i = 0; i < world->leaf_count; i++) {
        const rleaf_t& leaf = world->leaves[i];
        if (leaf.contents == 1 || leaf.cluster < 0) continue;
        for (int k = 0; k < leaf.mark_count; k++) {
            const int face = static_cast<int>(leaf.first_mark[k] - world->surfaces);
            const auto at = std::lower_bound(ovl.hidden_sorted.begin(), ovl.hidden_sorted.end(), face);
            if (at == ovl.hidden_sorted.end() || *at != face) continue;
            std::vector<int>& list = out[static_cast<size_t>(at - ovl.hidden_sorted.begin())];
            if (list.empty() || list.back() != i) list.push_back(i);
        }
    }
}

void FaceBox(const rmodel_t* world, int face, float mins[3], float maxs[3])
{
    const rsurface_t& s = world->surfaces[face];
    for (int e = 0; e < s.edge_count; e++) {
        const int edge = world->surfedges[s.first_edge + e];
        const int v = edge >= 0 ? world->edges[edge].v[0] : world->edges[-edge].v[1];
        Box(world->vertices[v], 0, mins, maxs, e == 0);
    }
}

void LeafLists(rmodel_t* world)
{
    const rnode_t* root = &world->nodes[world->first_node];
    std::vector<std::vector<int>> face_leaves(ovl.hidden_sorted.size());
    std::vector<std::array<float, 6>> face_boxes(ovl.hidden_sorted.size());
    FaceLeaves(world, face_leaves);
    for (size_t i = 0; i < ovl.hidden_sorted.size(); i++)
        FaceBox(world, ovl.hidden_sorted[i], &face_boxes[i][0], &face_boxes[i][3]);
    ovl.seen_through_hidden = ovl.seen_inside_solid = ovl.in_no_leaf = ovl.covered_by_map = 0;
    for (ovlsurf_t& s : ovl.surfs) {
        const float grown_min[3] = {s.mins[0] - 1, s.mins[1] - 1, s.mins[2] - 1};
        const float grown_max[3] = {s.maxs[0] + 1, s.maxs[1] + 1, s.maxs[2] + 1};
        std::vector<int> list;
        if (world->node_count > 0) BoxLeafs(world, root, grown_min, grown_max, list);
        const ovlpiece_t& piece = ovl.pieces[static_cast<size_t>(s.piece)];
        const bool touched = !list.empty();
        // Off a hidden face, inside solid or on a piece that replaces faces: the leaves of its
        // nearest hidden faces as well (a surface on a hidden face is seen when its face is).
        std::vector<int> candidates;
        if (s.host < 0 && piece.hidden_count > 0) {
            for (int k = 0; k < piece.hidden_count; k++) candidates.push_back(ovl.hidden[static_cast<size_t>(piece.first_hidden + k)]);
        } else if (s.host < 0 && !touched) {
            candidates = ovl.hidden_sorted;
        }
        std::vector<std::pair<double, size_t>> near;
        for (int face : candidates) {
            const size_t i = static_cast<size_t>(std::lower_bound(ovl.hidden_sorted.begin(), ovl.hidden_sorted.end(), face) -
                                                 ovl.hidden_sorted.begin());
            if (i >= ovl.hidden_sorted.size() || face_leaves[i].empty()) continue;
            double gap = 0;
            for (int k = 0; k < 3; k++) {
                const double g = std::max(face_boxes[i][k] - s.maxs[k], s.mins[k] - face_boxes[i][3 + k]);
                if (g > 0) gap += g * g;
            }
            near.push_back({std::sqrt(gap), i});
        }
        if (!near.empty()) {
            double d = 1e30;
            for (const auto& n : near) d = std::min(d, n.first);
            for (const auto& n : near)
                if (n.first <= d + 64)
                    for (int leaf : face_leaves[n.second])
                        if (std::find(list.begin(), list.end(), leaf) == list.end()) list.push_back(leaf);
            ovl.seen_through_hidden++;   // at least the nearest face gave its leaves
            ovl.seen_inside_solid += !touched;
        }
        if (list.empty()) {
            ovl.in_no_leaf++;
            ovl.covered_by_map += piece.hidden_count == 0;
        }
        const int count = static_cast<int>(list.size());
        // Neighbours with the same list share one copy.
        const ovlsurf_t* previous = &s == &ovl.surfs[0] ? nullptr : &s - 1;
        if (previous && previous->leaf_count == count &&
            std::equal(list.begin(), list.end(), ovl.leaves.begin() + previous->first_leaf)) {
            s.first_leaf = previous->first_leaf;
        } else {
            s.first_leaf = static_cast<int>(ovl.leaves.size());
            ovl.leaves.insert(ovl.leaves.end(), list.begin(), list.end());
        }
        s.leaf_count = count;
    }
}

void SetHiddenFlags(rmodel_t* world, bool on)
{
    for (int face : ovl.hidden_sorted) {
        if (face < 0 || face >= ovl.first_surface) continue;
        if (on)
            world->surfaces[face].flags |= SURFACE_OVERLAY_HIDDEN;
        else
            world->surfaces[face].flags &= ~SURFACE_OVERLAY_HIDDEN;
    }
    ovl.hidden_applied = on;
}

// Takes the overlay's surfaces off the world again (a refusal after they were added).
void Withdraw(rmodel_t* world)
{
    if (ovl.hidden_applied) SetHiddenFlags(world, false);
    if (world->overlay_surface_count > 0) world->surface_count -= world->overlay_surface_count;
    world->overlay_surface_count = 0;
}

// The directions in which TEXCOORD_0's s and t grow across a triangle (zero when it has no area).
void TexGradients(const ovltri_t& tri, float grad[2][3])
{
    float e1[3], e2[3];
    for (int k = 0; k < 3; k++) {
        e1[k] = tri.pos[1][k] - tri.pos[0][k];
        e2[k] = tri.pos[2][k] - tri.pos[0][k];
    }
    const double a = Dot(e1, e1), b = Dot(e1, e2), c = Dot(e2, e2), det = a * c - b * b;
    for (int axis = 0; axis < 2; axis++) {
        for (int k = 0; k < 3; k++) grad[axis][k] = 0;
        const double d1 = tri.st[1][axis] - tri.st[0][axis], d2 = tri.st[2][axis] - tri.st[0][axis];
        if (std::fabs(det) <= 1e-12) continue;
        const double x = (d1 * c - d2 * b) / det, y = (d2 * a - d1 * b) / det;
        for (int k = 0; k < 3; k++) grad[axis][k] = static_cast<float>(x * e1[k] + y * e2[k]);
    }
}

// A rippled water surface's frame: s and the negated t direction in its plane, and its normal.
void WaterFrame(const ovltri_t& tri, const float normal[3], ovlsurf_t* record)
{
    float grad[2][3];
    TexGradients(tri, grad);
    for (int axis = 0; axis < 2; axis++) {
        float v[3];
        const float along = Dot(grad[axis], normal);
        for (int k = 0; k < 3; k++) v[k] = grad[axis][k] - normal[k] * along;
        const float len = std::sqrt(Dot(v, v));
        const float scale = len > 1e-12f ? (axis ? -1 : 1) / len : 0;
        for (int k = 0; k < 3; k++) record->water_frame[axis * 3 + k] = v[k] * scale;
    }
    std::memcpy(record->water_frame + 6, normal, sizeof(float[3]));
    record->water_framed = true;
}

// The face frame of a relief surface on each of its polygon's corners: the plane's normal, the
// direction in which s grows, and the handedness from the direction in which t shrinks.
void ReliefVertices(const ovltri_t& tri, const float normal[3], const rpoly_t* poly, const std::vector<corner_t>& corners,
                    ovlsurf_t* record)
{
    float e1[3], e2[3];
    for (int k = 0; k < 3; k++) {
        e1[k] = tri.pos[1][k] - tri.pos[0][k];
        e2[k] = tri.pos[2][k] - tri.pos[0][k];
    }
    const double a = Dot(e1, e1), b = Dot(e1, e2), c = Dot(e2, e2), det = a * c - b * b;
    float grad[2][3] = {};
    for (int axis = 0; axis < 2; axis++) {
        const double d1 = tri.st[1][axis] - tri.st[0][axis], d2 = tri.st[2][axis] - tri.st[0][axis];
        if (std::fabs(det) <= 1e-12) continue;
        const double x = (d1 * c - d2 * b) / det, y = (d2 * a - d1 * b) / det;
        for (int k = 0; k < 3; k++) grad[axis][k] = static_cast<float>(x * e1[k] + y * e2[k]);
    }
    float t[3] = {grad[0][0], grad[0][1], grad[0][2]}, bit[3] = {-grad[1][0], -grad[1][1], -grad[1][2]};
    const float len = std::sqrt(Dot(t, t));
    if (len <= 1e-12f) {
        t[0] = 1;
        t[1] = t[2] = 0;
    } else {
        for (float& v : t) v /= len;
    }
    float nt[3];
    Cross(normal, t, nt);
    const float w = Dot(nt, bit) < 0 ? -1.0f : 1.0f;
    record->first_relief = static_cast<int>(ovl.relief_verts.size());
    for (int v = 0; v < poly->vertex_count; v++) {
        ovlreliefvert_t r{};
        std::memcpy(r.pos, poly->verts[v], sizeof r.pos);
        r.st[0] = poly->verts[v][3];
        r.st[1] = poly->verts[v][4];
        r.lm[0] = poly->verts[v][5];
        r.lm[1] = poly->verts[v][6];
        // The corner's own frame where the file or MikkTSpace gave it one, else the face's.
        const float* f = corners[static_cast<size_t>(v)].frame;
        if (f[6] != 0 && (f[0] != 0 || f[1] != 0 || f[2] != 0)) {
            std::memcpy(r.normal, f, sizeof r.normal);
            std::memcpy(r.tangent, f + 3, sizeof r.tangent);
        } else {
            std::memcpy(r.normal, normal, sizeof r.normal);
            std::memcpy(r.tangent, t, sizeof t);
            r.tangent[3] = w;
        }
        std::memset(r.slots, 255, sizeof r.slots);
        ovl.relief_verts.push_back(r);
    }
}

// Whether a point lies on a hidden face: one polygon, not warped, facing the triangle's way,
// within 1.01 units of its plane and inside its outline.
bool PointOnFace(const rsurface_t& face, const float p[3], const float normal[3])
{
    if (!face.polys || face.polys->next || (face.flags & SURFACE_WARPED)) return false;
    float n[3];
    for (int k = 0; k < 3; k++) n[k] = (face.flags & SURFACE_PLANE_BACK) ? -face.plane->normal[k] : face.plane->normal[k];
    if (Dot(n, normal) < 0.99f || std::fabs(Dot(face.plane->normal, p) - face.plane->dist) > 1.01f) return false;
    const rpoly_t* poly = face.polys;
    int sign = 0;
    for (int v = 0; v < poly->vertex_count; v++) {
        const float* a = poly->verts[v];
        const float* b = poly->verts[(v + 1) % poly->vertex_count];
        const float edge[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, to[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
        float c[3];
        Cross(edge, to, c);
        const float t = Dot(n, c);
        if (std::fabs(t) <= 0.001f) continue;
        const int here = t > 0 ? 1 : -1;
        if (sign && here != sign) return false;
        sign = here;
    }
    return sign != 0;
}

float PolygonArea(const rpoly_t* poly)
{
    float sum[3] = {0, 0, 0};
    for (int v = 1; v + 1 < poly->vertex_count; v++) {
        float e1[3], e2[3], c[3];
        for (int k = 0; k < 3; k++) {
            e1[k] = poly->verts[v][k] - poly->verts[0][k];
            e2[k] = poly->verts[v + 1][k] - poly->verts[0][k];
        }
        Cross(e1, e2, c);
        for (int k = 0; k < 3; k++) sum[k] += c[k];
    }
    return 0.5f * std::sqrt(Dot(sum, sum));
}

// The hidden face of the triangle's piece that it lies on: the one whose polygon holds all its
// corners (by texture coordinates when several do), else the one holding its centroid; -1 none.
int FindHostFace(const rmodel_t* world, const ovltri_t& tri, const float normal[3])
{
    const ovlpiece_t& piece = ovl.pieces[static_cast<size_t>(tri.piece)];
    int candidates[8], count = 0;
    float areas[8];
    for (int k = 0; k < piece.hidden_count; k++) {
        const int face = ovl.hidden[static_cast<size_t>(piece.first_hidden + k)];
        if (face < 0 || face >= ovl.first_surface) continue;
        const rsurface_t& s = world->surfaces[face];
        if (!s.polys || s.polys->next) continue;
        int on = 0;
        for (int c = 0; c < 3; c++)
            for (int v = 0; v < s.polys->vertex_count; v++)
                if (s.polys->verts[v][0] == tri.pos[c][0] && s.polys->verts[v][1] == tri.pos[c][1] &&
                    s.polys->verts[v][2] == tri.pos[c][2]) {
                    on++;
                    break;
                }
        if (on < 3 || count >= 8) continue;
        const float area = PolygonArea(s.polys);
        if (area <= 0.001f || std::find(candidates, candidates + count, face) != candidates + count) continue;
        areas[count] = area;
        candidates[count++] = face;
    }
    float centroid[3];
    for (int k = 0; k < 3; k++) centroid[k] = (tri.pos[0][k] + tri.pos[1][k] + tri.pos[2][k]) / 3;
    if (count == 1) return candidates[0];
    if (count > 1) {
        int best = -1;
        float best_error = 1e30f;
        for (int i = 0; i < count; i++) {
            const rsurface_t& s = world->surfaces[candidates[i]];
            const float size[2] = {s.texinfo->image ? static_cast<float>(std::max(s.texinfo->image->width, 1)) : 1,
                                   s.texinfo->image ? static_cast<float>(std::max(s.texinfo->image->height, 1)) : 1};
            float error = 0;
            for (int c = 0; c < 3; c++)
                for (int axis = 0; axis < 2; axis++) {
                    const float* v = s.texinfo->vecs[axis];
                    const float st = (Dot(tri.pos[c], v) + v[3]) / size[axis];
                    error = std::max(error, std::fabs(st - tri.st[c][axis]));
                }
            if (error < best_error) {
                best_error = error;
                best = candidates[i];
            }
        }
        if (best_error < 0.001f) return best;
        for (int i = 0; i < count; i++)
            if (PointOnFace(world->surfaces[candidates[i]], centroid, normal)) return candidates[i];
        int largest = 0;
        for (int i = 1; i < count; i++)
            if (areas[i] > areas[largest]) largest = i;
        return candidates[largest];
    }
    for (int k = 0; k < piece.hidden_count; k++) {
        const int face = ovl.hidden[static_cast<size_t>(piece.first_hidden + k)];
        if (face >= 0 && face < ovl.first_surface && PointOnFace(world->surfaces[face], centroid, normal)) return face;
    }
    return -1;
}

bool SamePoint(const float a[3], const float b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// The cross product of a triangle's two edges from its first corner.
void TriangleCross(const ovltri_t& t, float out[3])
{
    float e1[3], e2[3];
    for (int k = 0; k < 3; k++) {
        e1[k] = t.pos[1][k] - t.pos[0][k];
        e2[k] = t.pos[2][k] - t.pos[0][k];
    }
    Cross(e1, e2, out);
}

// A triangle's unit normal (not degenerate).
void TriangleNormal(const ovltri_t& t, float normal[3])
{
    TriangleCross(t, normal);
    const float len = std::sqrt(Dot(normal, normal));
    for (int k = 0; k < 3; k++) normal[k] /= len;
}

float TriangleArea(const ovltri_t& t)
{
    float c[3];
    TriangleCross(t, c);
    return 0.5f * std::sqrt(Dot(c, c));
}

// A run of triangles on one hidden face as that face's own polygon: every corner one of its
// vertices, their areas adding up to its area, and each vertex's coordinates the same in every
// triangle that has it. False when they are not (the run then stays as triangles).
bool MergeIntoFace(const rmodel_t* world, const std::vector<int>& run, int host, group_t* out)
{
    const rsurface_t& face = world->surfaces[host];
    const rpoly_t* poly = face.polys;
    if (!poly || poly->next || poly->vertex_count < 3 || poly->vertex_count > 64) return false;
    auto on_polygon = [&](const float corner[3]) {
        for (int v = 0; v < poly->vertex_count; v++)
            if (SamePoint(corner, poly->verts[v])) return true;
        return false;
    };
    float area = 0;
    for (int index : run) {
        const ovltri_t& t = ovl.tris[static_cast<size_t>(index)];
        for (const auto& corner : t.pos)
            if (!on_polygon(corner)) {
                ovl.merge_other++;
                return false;
            }
        area += TriangleArea(t);
    }
    const float face_area = PolygonArea(poly);
    if (std::fabs(area - face_area) > 0.1f * face_area + 0.001f) {
        ovl.merge_uncovered++;
        const cvar_t* diag = ri.Cvar_FindOrCreate("r_overlay_diag", "0", 0);
        if (diag && diag->value == 2) {
            char line[478];
            int n = std::snprintf(line, sizeof line, "ovldiag face %d: %d tris, area %.3f of %.3f:", host,
                                  static_cast<int>(run.size()), static_cast<double>(area), static_cast<double>(face_area));
            for (int index : run)
                if (n > 0 && static_cast<size_t>(n) < sizeof line - 16) n += std::snprintf(line + n, sizeof line - n, " %d", index);
            R_PrintArea(LOG_AREA_MAP, PRINT_ALL, "%s\n", line);
        }
        return false;
    }
    const ovltri_t& first_tri = ovl.tris[static_cast<size_t>(run.front())];
    out->corners.clear();
    for (int v = 0; v < poly->vertex_count; v++) {
        bool found = false;
        corner_t c{};
        auto take = [&](const ovltri_t& t, int k) {
            if (found && (c.st[0] != t.st[k][0] || c.st[1] != t.st[k][1] || c.lm[0] != t.lm[k][0] || c.lm[1] != t.lm[k][1]))
                return false;   // a seam
            if (!found) std::memcpy(c.frame, t.frame[k], sizeof c.frame);
            std::memcpy(c.pos, t.pos[k], sizeof c.pos);
            std::memcpy(c.st, t.st[k], sizeof c.st);
            std::memcpy(c.lm, t.lm[k], sizeof c.lm);
            found = true;
            return true;
        };
        for (int index : run) {
            const ovltri_t& t = ovl.tris[static_cast<size_t>(index)];
            for (int k = 0; k < 3; k++)
                if (SamePoint(t.pos[k], poly->verts[v]) && !take(t, k)) {
                    ovl.merge_seam++;
                    return false;
                }
        }
        // A corner no triangle of the run has: a degenerate triangle of the same piece and
        // material lying on the face's corners may lend its coordinates.
        for (size_t i = 0; i < ovl.tris.size() && !found; i++) {
            const ovltri_t& t = ovl.tris[i];
            if (!t.degenerate || t.piece != first_tri.piece || t.material != first_tri.material) continue;
            if (!on_polygon(t.pos[0]) || !on_polygon(t.pos[1]) || !on_polygon(t.pos[2])) continue;
            for (int k = 0; k < 3 && !found; k++)
                if (SamePoint(t.pos[k], poly->verts[v])) take(t, k);
        }
        if (!found) {
            ovl.merge_corner++;
            return false;
        }
        out->corners.push_back(c);
    }
    out->merged = true;
    return true;
}

// The point lights of the view by the leaves they reach: a stamp and a mask of lights per leaf.
std::vector<int> leaf_stamp;
std::vector<uint32_t> leaf_mask;

void MarkLightLeafs(const rmodel_t* world, const dlight_t& light, uint32_t bit, const rnode_t* node)
{
    while (node->contents == -1) {
        const plane_t* p = node->plane;
        const float d = Dot(light.origin, p->normal) - p->dist;
        if (d > light.intensity) {
            node = node->children[0];
        } else if (d < -light.intensity) {
            node = node->children[1];
        } else {
            MarkLightLeafs(world, light, bit, node->children[0]);
            node = node->children[1];
        }
    }
    const size_t leaf = static_cast<size_t>(reinterpret_cast<const rleaf_t*>(node) - world->leaves);
    if (leaf >= leaf_stamp.size()) return;
    if (leaf_stamp[leaf] != rv.frame_count) {
        leaf_stamp[leaf] = rv.frame_count;
        leaf_mask[leaf] = 0;
    }
    leaf_mask[leaf] |= bit;
}

// The lights of a surface's leaves that come nearer its plane than their reach.
void SurfaceLightBits(rsurface_t* s, const ovlsurf_t& r)
{
    uint32_t bits = 0;
    for (int k = 0; k < r.leaf_count; k++) {
        const size_t leaf = static_cast<size_t>(ovl.leaves[static_cast<size_t>(r.first_leaf + k)]);
        if (leaf < leaf_stamp.size() && leaf_stamp[leaf] == rv.frame_count) bits |= leaf_mask[leaf];
    }
    const int count = std::min(32, rv.view.num_dlights);
    for (int i = 0; i < count; i++) {
        if (!(bits & (1u << i))) continue;
        const dlight_t& light = rv.view.dlights[i];
        if (std::fabs(Dot(light.origin, s->plane->normal) - s->plane->dist) > light.intensity) bits &= ~(1u << i);
    }
    if (!bits) return;
    s->dlight_frame = rv.dlight_frame;
    s->dlight_bits = bits;
}

// Builds a surface's block into a page: whole when it fits the block builder, else in tiles.
void BuildIntoPage(rsurface_t* s, uint8_t* page, int page_width)
{
    const int stride = page_width * 4;
    const int smax = Mod_LightWidth(s), tmax = Mod_LightHeight(s);
    if (smax * tmax <= LM_MAX_TEXELS) {
        R_BuildLightMap(s, page + (static_cast<size_t>(s->light_t) * page_width + s->light_s) * 4, stride);
        return;
    }
    const int styles = s->samples ? Mod_StyleCount(s) : 0;
    std::vector<uint8_t> tile_samples;
    for (int ty = 0; ty < tmax; ty += kTile) {
        for (int tx = 0; tx < smax; tx += kTile) {
            const int w = std::min(kTile, smax - tx), h = std::min(kTile, tmax - ty);
            rsurface_t tile = *s;
            tile.extents[0] = static_cast<int16_t>((w - 1) * 16);
            tile.extents[1] = static_cast<int16_t>((h - 1) * 16);
            tile.dlight_frame = -1;
            if (styles) {
                tile_samples.assign(static_cast<size_t>(w) * h * 3 * styles, 0);
                for (int m = 0; m < styles; m++)
                    for (int row = 0; row < h; row++)
                        std::memcpy(&tile_samples[(static_cast<size_t>(m) * w * h + static_cast<size_t>(row) * w) * 3],
                                    s->samples + (static_cast<size_t>(m) * smax * tmax + static_cast<size_t>(ty + row) * smax + tx) * 3,
                                    static_cast<size_t>(w) * 3);
                tile.samples = tile_samples.data();
            }
            R_BuildLightMap(&tile,
                            page + (static_cast<size_t>(s->light_t + ty) * page_width + s->light_s + tx) * 4, stride);
        }
    }
}
// What the overlay does, one line a feature.
void Summary()
{
    const char* name = ovl.file_name;
    int relief = 0;
    for (const ovlsurf_t& r : ovl.surfs) relief += r.first_relief >= 0;
    const int ripples = ovl.ripple_surfaces;
    char lights[64] = "";
    if (ovl.lights_declared && relief)
        std::snprintf(lights, sizeof lights, ", %d lights (relief%s)", ovl.lights_declared,
                      ripples ? " and water highlights" : "");
    else if (ovl.lights_declared && ripples)
        std::snprintf(lights, sizeof lights, ", %d lights (water highlights only)", ovl.lights_declared);
    else if (ovl.lights_declared)
        std::snprintf(lights, sizeof lights, ", %d lights not applied", ovl.lights_declared);
    const int pieces = static_cast<int>(ovl.pieces.size()), hidden = static_cast<int>(ovl.hidden_sorted.size());
    if (ovl.used)
        R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER, "map overlay: %s: %d pieces, %d surfaces, %d faces hidden%s\n", name,
                    pieces, ovl.surface_count, hidden, lights);
    else
        OVL_Print("map overlay: %s: %d pieces, %d surfaces, %d faces hidden%s%s\n", name, pieces, ovl.surface_count, hidden,
                  lights,
                  WL_PreparedFor(ovl.model) ? "; NOT USED: the water program did not build, the map draws as 1999"
                                            : "; NOT USED: the world lighting shader path is not available, the map draws "
                                              "as 1999");
    int water = 0, unlit = 0, big = 0, copies = 0, on_face = 0;
    const rmodel_t* world = ovl.model;
    for (int i = 0; i < ovl.surface_count; i++) {
        const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(ovl.surfs[static_cast<size_t>(i)].material)];
        water += m.water;
        unlit += m.unlit;
        big += (world->surfaces[ovl.first_surface + i].flags & SURFACE_OVERLAY_BIG) != 0;
        copies += ovl.surfs[static_cast<size_t>(i)].merged;
        on_face += ovl.surfs[static_cast<size_t>(i)].host >= 0 && !ovl.surfs[static_cast<size_t>(i)].merged;
    }
    if (water || ovl.fog_mode) {
        char fog[96] = "the map's fog";
        if (ovl.fog_mode == 2) std::snprintf(fog, sizeof fog, "fog off");
        if (ovl.fog_mode == 1)
            std::snprintf(fog, sizeof fog, "fog %g %g %g, density %g", static_cast<double>(ovl.fog_colour[0]),
                          static_cast<double>(ovl.fog_colour[1]), static_cast<double>(ovl.fog_colour[2]),
                          static_cast<double>(ovl.fog_density));
        R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER,
                    "map overlay: %s: %s; %d water surfaces (lit, translucent pass), %d water or translucent face ids "
                    "hidden\n",
                    name, fog, water, ovl.hidden_water);
    }
    if (ovl.bloom_given)
        R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER,
                    "map overlay: %s: bloom asked for: strength %g, threshold %g, radius %g, emissive %g (-1: the cvar's "
                    "value); used while r_bloom is 1\n",
                    name, static_cast<double>(ovl.bloom_strength), static_cast<double>(ovl.bloom_threshold),
                    static_cast<double>(ovl.bloom_radius), static_cast<double>(ovl.bloom_emissive));
    if (ovl.ripple_surfaces)
        R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER,
                    "map overlay: %s: %d water surfaces with ripples, %d lights, %d light-surface pairs (%d left out: the "
                    "map is in between)%s\n",
                    name, ovl.ripple_surfaces, static_cast<int>(ovl.lights.size()), ovl.water_pairs, ovl.water_left_out,
                    OVL_RippleProgram() ? "" : "; the ripple program did not build: the water draws without highlights");
    if (relief) {
        ovlrelieffigures_t fig;
        OVL_ReliefFigures(&fig, ovl.used);
        int pairs = 0, highlights = 0, detail = 0, detail_materials = 0;
        for (const ovlsurf_t& r : ovl.surfs) {
            if (r.first_relief < 0) continue;
            const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(r.material)];
            for (uint8_t slot : ovl.relief_verts[static_cast<size_t>(r.first_relief)].slots) pairs += slot != 255;
            highlights += m.relief_specular;
            detail += m.detail;
        }
        for (const ovlmaterial_t& m : ovl.materials) detail_materials += m.detail;
        const int made = static_cast<int>(ovl.lights.size());
        R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER,
                    "map overlay: %s: relief on %d surfaces, %d normal maps (%.1f MB with mips), %d of %d lights used, %d "
                    "light-surface pairs (%d left out), tangents %d generated / %d from TANGENT, %d triangles without "
                    "TEXCOORD_0 area drawn without relief, %d surfaces with specular%s\n",
                    name, relief, fig.maps, fig.map_bytes / 1048576.0, std::min(made, 32), made, pairs, 0,
                    ovl.tangents_generated, ovl.tangents_given, ovl.tangents_cleared, highlights,
                    fig.relief_built ? "" : "; the relief program did not build: the overlay draws without relief");
        if (detail)
            R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER,
                        "map overlay: %s: detail on %d surfaces of %d materials, %d colour tiles and %d normal tiles "
                        "(%.1f MB with mips)%s\n",
                        name, detail, detail_materials, fig.tiles, fig.detail_normals, fig.tile_bytes / 1048576.0,
                        fig.relief_built && !fig.detail_built
                            ? "; the detail program did not build: detail materials draw without detail"
                            : "");
    }
    R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER,
                "map overlay: %s: %d surfaces: %d copies of a hidden face (%d of those with its lightmap), %d more on "
                "one, %d world-shader only, %d unlit; %d lightmap pages\n",
                name, ovl.surface_count, copies, ovl.copies_lit, on_face, big, unlit, ovl.page_count);
    // Surfaces outside the map's leaves are never drawn: a map without visibility has none.
    R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER,
                "map overlay: %s: visibility: %d surfaces seen through hidden faces (%d of them inside solid), %d in no "
                "leaf (%d inside solid with no hidden face near: covered by the map, never drawn)\n",
                name, ovl.seen_through_hidden, ovl.seen_inside_solid, ovl.in_no_leaf, ovl.covered_by_map);
    if (ovl.degenerate_tris || ovl.merge_other || ovl.merge_uncovered || ovl.merge_seam || ovl.merge_corner)
        R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER,
                    "map overlay: %s: %d degenerate triangles (no area); triangles on a hidden face not merged into its "
                    "polygon: %d groups with other vertices, %d not covering it, %d with a seam, %d missing a corner\n",
                    name, ovl.degenerate_tris, ovl.merge_other, ovl.merge_uncovered, ovl.merge_seam, ovl.merge_corner);
    const cvar_t* diag = ri.Cvar_FindOrCreate("r_overlay_diag", "0", 0);
    if (diag && diag->value == 2)
        R_PrintArea(LOG_AREA_MAP, PRINT_ALL,
                    "ovldiag copies not on the face's page: texinfo %d, no samples %d, styles %d, rectangle %d, samples "
                    "%d%c",
                    ovl.copy_texinfo, ovl.copy_no_samples, ovl.copy_styles, ovl.copy_rect, ovl.copy_samples, '\n');
    if ((ripples || relief) && ovl.ignored[0])
        R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER, "map overlay: %s: not applied in this version: %s; the lights light %s only\n",
                    name, ovl.ignored,
                    ripples && relief ? "the relief and the water highlights" : relief ? "the relief" : "the water highlights");
    else if (!ripples && !relief && (ovl.ignored[0] || ovl.lights_declared))
        R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER, "map overlay: %s: not applied in this version: %s%s%d lights (KHR_lights_punctual)\n",
                    name, ovl.ignored, ovl.ignored[0] ? "; " : "", ovl.lights_declared);
}
}  // namespace

void OVL_NoRoomForSurfaces(int total)
{
    room = -1;
    OVL_Fail("out of memory for %d surfaces", total);
    OVL_Refuse();
}

int OVL_ReservedSurfaces()
{
    room = ovl.active ? static_cast<int>(ovl.tris.size()) - ovl.degenerate_tris : 0;
    return room;
}

void OVL_BuildSurfaces(rmodel_t* model, int face_count)
{
    model->overlay_surface_count = 0;
    matrefs.clear();
    OVL_ReleaseRelief();
    if (!ovl.active || std::strcmp(model->name, ovl.map_name) != 0) {
        room = -1;
        return;
    }
    if (room != static_cast<int>(ovl.tris.size()) - ovl.degenerate_tris) {
        OVL_Fail("out of memory for %d surfaces", face_count + static_cast<int>(ovl.tris.size()));
        OVL_Refuse();
        return;
    }
    room = -1;
    ovl.model = model;
    ovl.first_surface = face_count;
    for (int face : ovl.hidden_sorted)
        if (face >= face_count) {
            OVL_Fail("hidden face %d is not a face of the map (%d faces)", face, face_count);
            OVL_Refuse();
            return;
        }
    ri.Cvar_FindOrCreate("r_overlay_diag", "0", 0);
    ri.Cvar_FindOrCreate("r_overlay_relief", "1", 0);
    ri.Cvar_FindOrCreate("r_overlay_reliefmax", "2048", 0);
    ri.Cvar_FindOrCreate("r_overlay_detail", "1", 0);
    const cgltf_data* data = static_cast<const cgltf_data*>(ovl.gltf);
    // Hosts first, then runs of one host, piece and material, each merged back into its host's
    // outline when it covers it exactly, else a surface per triangle.
    std::vector<int> order;
    for (size_t i = 0; i < ovl.tris.size(); i++) {
        ovltri_t& tri = ovl.tris[i];
        if (tri.degenerate) continue;
        float normal[3];
        TriangleNormal(tri, normal);
        tri.host = FindHostFace(model, tri, normal);
        order.push_back(static_cast<int>(i));
    }
    std::stable_sort(order.begin(), order.end(), [](int a, int b) {
        const ovltri_t& x = ovl.tris[static_cast<size_t>(a)];
        const ovltri_t& y = ovl.tris[static_cast<size_t>(b)];
        if (x.host != y.host) return x.host < y.host;
        if (x.piece != y.piece) return x.piece < y.piece;
        return x.material < y.material;
    });
    std::vector<group_t> groups;
    for (size_t at = 0; at < order.size();) {
        const ovltri_t& first = ovl.tris[static_cast<size_t>(order[at])];
        size_t end = at;
        while (end < order.size()) {
            const ovltri_t& t = ovl.tris[static_cast<size_t>(order[end])];
            if (t.host != first.host || t.piece != first.piece || t.material != first.material) break;
            end++;
        }
        const std::vector<int> run(order.begin() + static_cast<long>(at), order.begin() + static_cast<long>(end));
        group_t merged{first.host, first.piece, first.material, false, {}};
        if (first.host >= 0 && MergeIntoFace(model, run, first.host, &merged)) {
            groups.push_back(std::move(merged));
        } else {
            for (int index : run) {
                const ovltri_t& t = ovl.tris[static_cast<size_t>(index)];
                group_t g{t.host, t.piece, t.material, false, {}};
                // Map faces wind clockwise seen from their front: the corners go in reverse.
                for (int c : {0, 2, 1}) {
                    corner_t k{};
                    std::memcpy(k.pos, t.pos[c], sizeof k.pos);
                    std::memcpy(k.st, t.st[c], sizeof k.st);
                    std::memcpy(k.lm, t.lm[c], sizeof k.lm);
                    std::memcpy(k.frame, t.frame[c], sizeof k.frame);
                    g.corners.push_back(k);
                }
                groups.push_back(std::move(g));
            }
        }
        at = end;
    }
    int n = 0;
    for (const group_t& group : groups) {
        // The group's largest fan triangle, in the triangles' own winding, stands for it.
        const int count = static_cast<int>(group.corners.size());
        int best = 1;
        float best_area = -1;
        for (int k = 1; k + 1 < count; k++) {
            ovltri_t fan{};
            for (int c = 0; c < 3; c++)
                std::memcpy(fan.pos[c], group.corners[static_cast<size_t>(c == 0 ? 0 : k + (c == 1 ? 1 : 0))].pos, sizeof fan.pos[c]);
            const float area = TriangleArea(fan);
            if (area > best_area) {
                best_area = area;
                best = k;
            }
        }
        ovltri_t tri{};
        const int fan_corners[3] = {0, best + 1, best};
        for (int c = 0; c < 3; c++) {
            const corner_t& k = group.corners[static_cast<size_t>(fan_corners[c])];
            std::memcpy(tri.pos[c], k.pos, sizeof tri.pos[c]);
            std::memcpy(tri.st[c], k.st, sizeof tri.st[c]);
            std::memcpy(tri.lm[c], k.lm, sizeof tri.lm[c]);
        }
        tri.piece = group.piece;
        tri.material = group.material;
        rsurface_t* s = &model->surfaces[face_count + n];
        *s = rsurface_t{};
        const ovlpiece_t& piece = ovl.pieces[static_cast<size_t>(tri.piece)];
        const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(tri.material)];
        rtexinfo_t* shared = MatRef(data, tri.piece, tri.material);
        auto* t = static_cast<rtexinfo_t*>(Mod_ReadAlloc(sizeof(rtexinfo_t)));
        auto* plane = static_cast<plane_t*>(Mod_ReadAlloc(sizeof(plane_t)));
        rpoly_t* poly = Mod_ReadAllocPoly(count);
        if (!shared || !t || !plane || !poly) {
            if (shared) OVL_Fail("the map's hunk has no room for the overlay's surfaces");
            OVL_Refuse();
            return;
        }
        *t = *shared;
        float normal[3];
        TriangleNormal(tri, normal);
        for (int k = 0; k < 3; k++) plane->normal[k] = normal[k];
        plane->dist = Dot(normal, tri.pos[0]);
        plane->type = 5;
        for (int k = 0; k < 3; k++)
            if (std::fabs(normal[k]) == 1) plane->type = static_cast<uint8_t>(k);
        plane->signbits = static_cast<uint8_t>((normal[0] < 0 ? 1 : 0) | (normal[1] < 0 ? 2 : 0) | (normal[2] < 0 ? 4 : 0));
        s->plane = plane;
        s->flags = SURFACE_OVERLAY;
        if (group.merged) {
            // A merged copy lies in its host's plane, on the host's side.
            const rsurface_t& host = model->surfaces[group.host];
            s->plane = host.plane;
            s->flags |= host.flags & SURFACE_PLANE_BACK;
        }
        s->texinfo = t;
        s->lightmap_page = -1;
        const bool lit = piece.lightmap && !m.unlit;
        const int page_index = lit ? piece.page : ovl.full_bright_page >= 0 ? ovl.full_bright_page : piece.page;
        const ovlpage_t& page = ovl.pages[static_cast<size_t>(page_index)];
        int s0 = 0, t0 = 0, smax = 1, tmax = 1;
        if (lit) Rectangle(group.corners, page, &s0, &t0, &smax, &tmax);
        const rsurface_t* host = group.merged ? &model->surfaces[group.host] : nullptr;
        bool host_rect = false, shares_host = false;
        if (lit && host && Mod_SurfaceHasLightmap(host)) {
            // A copy within its host's rectangle takes that rectangle exactly.
            const int hs = host->light_s, ht = host->light_t, hw = Mod_LightWidth(host), hh = Mod_LightHeight(host);
            if (s0 >= hs && t0 >= ht && s0 + smax <= hs + hw && t0 + tmax <= ht + hh && hs >= 0 && ht >= 0 &&
                hs + hw <= page.width && ht + hh <= page.height) {
                s0 = hs;
                t0 = ht;
                smax = hw;
                tmax = hh;
                host_rect = true;
            }
        }
        s->light_s = s0;
        s->light_t = t0;
        s->extents[0] = static_cast<int16_t>((smax - 1) * 16);
        s->extents[1] = static_cast<int16_t>((tmax - 1) * 16);
        if (lit) {
            LightVectors(tri, page, s0, t0, t);
            std::memcpy(s->styles, piece.styles, 4);
            const size_t block = static_cast<size_t>(smax) * tmax * 3;
            auto* samples = static_cast<uint8_t*>(Mod_ReadAlloc(block * static_cast<size_t>(piece.style_count)));
            if (!samples) {
                OVL_Fail("the map's hunk has no room for the overlay's lightmaps");
                OVL_Refuse();
                return;
            }
            for (int style = 0; style < piece.style_count; style++) {
                const ovllightmap_t& file = ovl.lightmaps[static_cast<size_t>(page.files[style])];
                for (int row = 0; row < tmax; row++)
                    std::memcpy(samples + block * style + static_cast<size_t>(row) * smax * 3,
                                &file.rgb[(static_cast<size_t>(t0 + row) * file.width + s0) * 3], static_cast<size_t>(smax) * 3);
            }
            s->samples = samples;
            // A lit opaque copy whose lightmap lines up with its host's draws with the host's own
            // texture info; with the host's samples too it shares the host's lightmap.
            const cvar_t* diag = ri.Cvar_FindOrCreate("r_overlay_diag", "0", 0);
            const int diag_mode = diag ? static_cast<int>(diag->value) : 0;
            if (host && !m.alpha_test && !m.water) {
                const bool same_image = host->texinfo && host->texinfo->image == t->image;
                const bool same_rect = host_rect && host->light_s == s0 && host->light_t == t0;
                bool copy = same_image && same_rect &&
                            !(host->texinfo->flags & (SURF_SKY | SURF_WARP | SURF_TRANS33 | SURF_TRANS66));
                for (int v = 0; copy && v < count; v++)
                    for (int axis = 0; copy && axis < 2; axis++) {
                        const float* p = group.corners[static_cast<size_t>(v)].pos;
                        const float* hv = host->texinfo->vecs[axis];
                        const float* sv = t->vecs[axis];
                        const float theirs = Dot(p, hv) + hv[3] - host->texture_mins[axis];
                        const float ours = Dot(p, sv) + sv[3];
                        copy = std::fabs(theirs - ours) <= 0.16f;
                    }
                if (copy) {
                    s->texinfo = host->texinfo;
                    s->texture_mins[0] = host->texture_mins[0];
                    s->texture_mins[1] = host->texture_mins[1];
                } else if (diag_mode == 2) {
                    R_PrintArea(LOG_AREA_MAP, PRINT_ALL, "ovldiag copy of %d: image %d rect %d,%d/%d,%d ext %d,%d/%d,%d flags %x%c",
                                group.host, same_image ? 1 : 0, host->light_s, host->light_t, s0, t0, host->extents[0],
                                host->extents[1], s->extents[0], s->extents[1],
                                host->texinfo ? static_cast<unsigned>(host->texinfo->flags) : 0u, '\n');
                }
                const bool same_styles = std::memcmp(s->styles, host->styles, 4) == 0;
                const bool same_samples = host->samples && same_styles && same_rect &&
                                          std::memcmp(samples, host->samples, block * static_cast<size_t>(piece.style_count)) == 0;
                if (diag_mode == 2) {
                    ovl.copy_texinfo += !copy;
                    ovl.copy_no_samples += !host->samples;
                    ovl.copy_styles += !same_styles;
                    ovl.copy_rect += !same_rect;
                    ovl.copy_samples += host->samples && same_styles && same_rect && !same_samples;
                }
                shares_host = copy && same_samples && diag_mode != 5;
            }
            // Larger than the block builder holds, or on a page not of the block's size (whose
            // coordinates the dynamic page does not share): rebuilt by the shader path only.
            if (smax * tmax > LM_MAX_TEXELS ||
                (!shares_host && (page.width != lm.block_width || page.height != lm.block_height)))
                s->flags |= SURFACE_OVERLAY_BIG;
        } else {
            s->styles[0] = 0;
            s->styles[1] = s->styles[2] = s->styles[3] = 255;
            float axis[3] = {0, 0, 0};
            axis[std::fabs(normal[2]) > 0.7f ? 0 : 2] = 1;
            float v1[3], v0[3];
            Cross(normal, axis, v1);
            const float l1 = std::sqrt(Dot(v1, v1));
            for (float& c : v1) c /= l1;
            Cross(v1, normal, v0);
            for (int k = 0; k < 3; k++) {
                t->vecs[0][k] = v0[k];
                t->vecs[1][k] = v1[k];
            }
            t->vecs[0][3] = t->vecs[1][3] = 0;
        }
        poly->vertex_count = count;
        ovlsurf_t record{};
        record.piece = tri.piece;
        record.material = tri.material;
        record.page = page_index;
        record.host = group.host;
        record.merged = group.merged;
        record.shares_host = shares_host;
        record.first_relief = -1;
        for (int16_t& l : record.water_lights) l = -1;
        if (m.water && m.water_normal) {
            WaterFrame(tri, normal, &record);
            ovl.ripple_surfaces++;
        }
        for (int c = 0; c < count; c++) {
            const corner_t& k = group.corners[static_cast<size_t>(c)];
            float* v = poly->verts[c];
            std::memcpy(v, k.pos, sizeof(float[3]));
            v[3] = k.st[0];
            v[4] = k.st[1];
            v[5] = lit ? k.lm[0] : 0.5f;
            v[6] = lit ? k.lm[1] : 0.5f;
            Box(k.pos, 0, record.mins, record.maxs, c == 0);
        }
        s->polys = poly;
        // A triangle whose texture coordinates enclose no area has no frame: no relief.
        if (m.relief && (group.merged || group.corners[0].frame[6] != 0))
            ReliefVertices(tri, normal, poly, group.corners, &record);
        ovlpiece_t& owner = ovl.pieces[static_cast<size_t>(tri.piece)];
        if (owner.surface_count == 0) owner.first_surface = face_count + n;
        owner.surface_count++;
        ovl.surfs.push_back(record);
        n++;
    }
    ovl.surface_count = n;
    model->surface_count = face_count + n;
    model->overlay_surface_count = n;
    ovl.face_first.assign(static_cast<size_t>(face_count), -1);
    ovl.face_next.assign(static_cast<size_t>(n), -1);
    for (int i = n - 1; i >= 0; i--)
        if (const int host = ovl.surfs[static_cast<size_t>(i)].host; host >= 0 && host < face_count) {
            ovl.face_next[static_cast<size_t>(i)] = ovl.face_first[static_cast<size_t>(host)];
            ovl.face_first[static_cast<size_t>(host)] = i;
        }
    LeafLists(model);
    SetHiddenFlags(model, true);
    // Drops land on the map or on the pieces just made.
    char failure[256] = "";
    if (!OVL_PlaceDrips(model, failure, sizeof failure)) {
        OVL_Fail("%s", failure);
        Withdraw(model);
        OVL_Refuse();
    }
}

void OVL_BuildPages()
{
    rmodel_t* world = const_cast<rmodel_t*>(ovl.model);
    if (!ovl.active || !world || world->overlay_surface_count <= 0) return;
    const int first = lm.current_page;
    const int pages = static_cast<int>(ovl.pages.size());
    if (!IsOn(ri.Cvar_FindOrCreate("dv_extlimits_world", "0", 0)) && first + pages > MAX_LIGHTMAPS) {
        OVL_Fail("the map has %d lightmap pages and the overlay %d: more than 128", first - 1, pages);
        Withdraw(world);
        OVL_Refuse();
        return;
    }
    ovl.first_page = first;
    ovl.page_count = pages;
    ovl.copies_lit = 0;
    for (int i = 0; i < ovl.surface_count; i++) {
        rsurface_t* s = &world->surfaces[ovl.first_surface + i];
        ovlsurf_t& r = ovl.surfs[static_cast<size_t>(i)];
        const rsurface_t* host = r.shares_host ? &world->surfaces[r.host] : nullptr;
        r.shares_host = host && host->lightmap_page > 0;
        s->lightmap_page = r.shares_host ? host->lightmap_page : first + r.page;
        ovl.copies_lit += r.shares_host;
        LM_SetCachedStyles(s);
    }
    std::vector<uint8_t> buffer;
    for (int p = 0; p < pages; p++) {
        const ovlpage_t& page = ovl.pages[static_cast<size_t>(p)];
        buffer.assign(static_cast<size_t>(page.width) * page.height * 4, 0);
        for (int i = 0; i < ovl.surface_count; i++) {
            rsurface_t* s = &world->surfaces[ovl.first_surface + i];
            if (s->lightmap_page == first + p) BuildIntoPage(s, buffer.data(), page.width);
        }
        GL_BindTexture(LM_PageTexture(first + p));
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, LM_PagesCarryAlpha() ? GL_RGBA8 : GL_RGB8, page.width, page.height, 0, GL_RGBA,
                        GL_UNSIGNED_BYTE, buffer.data());
    }
    // The shader path's style slots: the lightmap files themselves.
    OVL_ClearPages();
    ovl_pages.model = world;
    for (const ovllightmap_t& file : ovl.lightmaps) ovl_pages.images.push_back({file.width, file.height, file.rgb});
    for (const ovlpage_t& page : ovl.pages) {
        ovl_page_t out{};
        out.width = page.width;
        out.height = page.height;
        out.no_style_images = page.full_bright;
        for (int k = 0; k < 4; k++) out.slot_images[k] = page.files[k];
        ovl_pages.pages.push_back(out);
    }
}

void OVL_Finish()
{
    if (!ovl.active || !ovl.model) {
        OVL_FlushPrint();
        return;
    }
    ovl.ready = true;
    // The pages and water need the shader lighting path (and water its program): without them
    // the overlay stays loaded but the map draws as it does without one.
    bool water = false;
    for (const ovlsurf_t& r : ovl.surfs) water = water || ovl.materials[static_cast<size_t>(r.material)].water;
    ovl.used = WL_PreparedFor(ovl.model) && (!water || OVL_WaterProgram());
    std::snprintf(ovl.status.name, sizeof ovl.status.name, "%s", ovl.file_name);
    ovl.status.pieces = static_cast<int>(ovl.pieces.size());
    ovl.status.surfaces = ovl.surface_count;
    ovl.status.hidden = static_cast<int>(ovl.hidden_sorted.size());
    ovl.status.lights = ovl.lights_declared;
    ovl.status.drips = static_cast<int>(ovl.drips.size());
    ovl.status.used = ovl.surface_count == 0 ? !ovl.drips.empty() : ovl.used;
    OVL_AssignWaterLights();
    OVL_AssignReliefLights();
    if (ovl.surface_count == 0) {
        if (!ovl.drips.empty())
            OVL_Print("map overlay: %s: no pieces, %d drip emitters\n", ovl.file_name, static_cast<int>(ovl.drips.size()));
    } else {
        Summary();
    }
    // The file is no longer needed once built.
    if (ovl.gltf) cgltf_free(static_cast<cgltf_data*>(ovl.gltf));
    ovl.gltf = nullptr;
    ovl.bytes = std::vector<uint8_t>();
    ovl.tris = std::vector<ovltri_t>();
    matrefs.clear();
}

bool OVL_InUse()
{
    const rmodel_t* world = r_worldmodel;
    if (!ovl.ready || !ovl.used || !world || ovl.model != world || world->overlay_surface_count <= 0) return false;
    // The processor's lightmaps cannot draw the overlay's pages: it needs the shader path.
    if (!WL_Prepared()) return false;
    const char mono = gl_monolightmap && gl_monolightmap->string && gl_monolightmap->string[0] ? gl_monolightmap->string[0] : '0';
    return !IsOn(gl_lightmap) && !IsOn(gl_saturatelighting) && mono == '0' && !(gl_dynamic && gl_dynamic->value == 0);
}

void OVL_BeginWorldFrame()
{
    OVL_FlushPrint();
    ovl.drawn = 0;
    ovl.relief_queue.clear();
    ovl.emissive_queue.clear();
    // The marks of this view were applied before its world is drawn.
    ovl.marks_taken_over = ovl.marks_pending;
    ovl.marks_pending = 0;
    rmodel_t* world = r_worldmodel;
    const bool ours = ovl.ready && world && ovl.model == world && world->overlay_surface_count > 0;
    ovl.in_use = OVL_InUse();
    if (!ours || ovl.in_use == ovl.hidden_applied) return;
    SetHiddenFlags(world, ovl.in_use);
    if (!ovl.used) return;   // said once, at the load
    if (ovl.in_use)
        R_PrintArea(LOG_AREA_MAP, PRINT_ALL, "map overlay: on again\n");
    else
        R_PrintArea(LOG_AREA_MAP, PRINT_ALL,
                    "map overlay: off while the CPU lightmap path is selected (gl_dynamic 0, gl_lightmap, "
                    "gl_saturatelighting or gl_monolightmap): the map draws as 1999\n");
}

void OVL_MarkVisible()
{
    rmodel_t* world = r_worldmodel;
    if (!ovl.in_use || !world || ovl.model != world) return;
    if (IsOn(ri.Cvar_FindOrCreate("r_overlay_diag", "0", 0)) &&
        ri.Cvar_FindOrCreate("r_overlay_diag", "0", 0)->value == 1)
        return;
    const int stamp = R_VisCounter();
    const byte* areas = rv.view.areabits;
    bool lights = false;
    if (gl_flashblend && gl_flashblend->value == 0 && rv.view.dlights && rv.view.num_dlights > 0) {
        leaf_stamp.resize(static_cast<size_t>(world->leaf_count), -1);
        leaf_mask.resize(static_cast<size_t>(world->leaf_count), 0);
        const int count = std::min(32, rv.view.num_dlights);
        for (int i = 0; i < count; i++)
            if (!rv.view.dlights[i].segment) {
                MarkLightLeafs(world, rv.view.dlights[i], 1u << i, &world->nodes[world->first_node]);
                lights = true;
            }
    }
    int last_first = -1, last_count = -1;
    bool last_visible = false;
    for (int i = 0; i < ovl.surface_count; i++) {
        const ovlsurf_t& r = ovl.surfs[static_cast<size_t>(i)];
        rsurface_t* s = &world->surfaces[ovl.first_surface + i];
        // On a hidden face: seen exactly when that face would be, and lit as it is.
        if (r.host >= 0) {
            const rsurface_t& host = world->surfaces[r.host];
            if (host.visible_frame != rv.frame_count || R_BoxOutsideFrustum(r.mins, r.maxs)) continue;
            const float d = Dot(rv.origin, s->plane->normal) - s->plane->dist;
            if ((d < 0) != ((s->flags & SURFACE_PLANE_BACK) != 0)) continue;
            s->visible_frame = rv.frame_count;
            if (gl_flashblend && gl_flashblend->value == 0 && host.dlight_frame == rv.dlight_frame) {
                s->dlight_frame = host.dlight_frame;
                s->dlight_bits = host.dlight_bits;
            }
            R_DrawOverlaySurface(s);
            ovl.drawn++;
            if (r.first_relief >= 0) ovl.relief_queue.push_back(i);
            if (ovl.materials[static_cast<size_t>(r.material)].emissive) ovl.emissive_queue.push_back(i);
            continue;
        }
        if (r.first_leaf != last_first || r.leaf_count != last_count) {
            last_first = r.first_leaf;
            last_count = r.leaf_count;
            last_visible = false;
            for (int k = 0; k < r.leaf_count && !last_visible; k++) {
                const rleaf_t& leaf = world->leaves[ovl.leaves[static_cast<size_t>(r.first_leaf + k)]];
                if (leaf.visible_frame != stamp) continue;
                if (areas && leaf.area >= 0 && !(areas[leaf.area >> 3] & (1 << (leaf.area & 7)))) continue;
                last_visible = true;
            }
        }
        if (!last_visible || R_BoxOutsideFrustum(r.mins, r.maxs)) continue;
        const float d = Dot(rv.origin, s->plane->normal) - s->plane->dist;
        if ((d < 0) != ((s->flags & SURFACE_PLANE_BACK) != 0)) continue;
        s->visible_frame = rv.frame_count;
        if (lights) SurfaceLightBits(s, r);
        R_DrawOverlaySurface(s);
        ovl.drawn++;
        if (r.first_relief >= 0) ovl.relief_queue.push_back(i);
        if (ovl.materials[static_cast<size_t>(r.material)].emissive) ovl.emissive_queue.push_back(i);
    }
}

void OVL_LogShotLights(int frame)
{
    const rmodel_t* world = r_worldmodel;
    if (!world || ovl.model != world || world->overlay_surface_count <= 0 || !ri.FS_GameDirName) return;
    const char* dir = ri.FS_GameDirName();
    if (!dir || !dir[0]) return;
    char path[512];
    const int n = std::snprintf(path, sizeof path, "%s/dvshotlights.log", dir);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return;
    FILE* log = std::fopen(path, "a");
    if (!log) return;
    std::fprintf(log, "map overlay: world frame %d: %s, %d of %d overlay surfaces drawn, %d faces hidden\n", frame,
                 ovl.in_use ? "on" : "off", ovl.drawn, ovl.surface_count,
                 ovl.in_use ? static_cast<int>(ovl.hidden_sorted.size()) : 0);
    const cvar_t* diag = ri.Cvar_FindOrCreate("r_overlay_diag", "0", 0);
    int drawn = 0, differ = 0;
    for (int i = 0; i < ovl.surface_count; i++) {
        const rsurface_t& s = world->surfaces[ovl.first_surface + i];
        if (s.visible_frame != rv.frame_count || !ovl.in_use) continue;
        drawn++;
        if (!diag || diag->value != 2) continue;
        const ovlsurf_t& r = ovl.surfs[static_cast<size_t>(i)];
        if (r.host < 0) {
            std::fprintf(log, "  surf %d: no host\n", ovl.first_surface + i);
            continue;
        }
        const rsurface_t& h = world->surfaces[r.host];
        char words[160] = "";
        auto word = [&](const char* w) {
            const size_t have = std::strlen(words);
            if (have < 159) std::snprintf(words + have, sizeof words - have, "%s", w);
        };
        if (std::memcmp(s.styles, h.styles, 4) != 0) word(" styles");
        for (int k = 0; k < 4 && s.styles[k] != 255; k++)
            if (s.cached_light[k] != h.cached_light[k]) word(" cached_light");
        const bool lit = s.dlight_frame == rv.dlight_frame, host_lit = h.dlight_frame == rv.dlight_frame;
        if (lit != host_lit || (lit && s.dlight_bits != h.dlight_bits)) word(" dlights");
        if (s.texinfo->material != h.texinfo->material) word(" wmat");
        if (s.texinfo->image != h.texinfo->image || s.texinfo->next != h.texinfo->next) word(" image");
        if (s.texinfo->flags != h.texinfo->flags) word(" flags");
        int texels = 0;
        if (!s.samples != !h.samples) {
            word(" samples-null");
        } else if (s.samples) {
            // Each luxel against the host's at the same place of the page.
            const int sw = Mod_LightWidth(&s), sh = Mod_LightHeight(&s), hw = Mod_LightWidth(&h), hh = Mod_LightHeight(&h);
            const int dx = s.light_s - h.light_s, dy = s.light_t - h.light_t;
            bool first = true;
            for (int style = 0; style < 4 && s.styles[style] != 255 && h.styles[style] != 255; style++)
                for (int y = 0; y < sh; y++)
                    for (int x = 0; x < sw; x++) {
                        const int hx = x + dx, hy = y + dy;
                        if (hx < 0 || hy < 0 || hx >= hw || hy >= hh) continue;
                        const uint8_t* a = s.samples + ((static_cast<size_t>(style) * sh + y) * sw + x) * 3;
                        const uint8_t* b = h.samples + ((static_cast<size_t>(style) * hh + hy) * hw + hx) * 3;
                        if (!std::memcmp(a, b, 3)) continue;
                        texels++;
                        if (!first) continue;
                        first = false;
                        char text[64];
                        std::snprintf(text, sizeof text, " sample-texels [%d %d %d vs %d %d %d]", a[0], a[1], a[2], b[0], b[1],
                                      b[2]);
                        word(text);
                    }
        }
        if (!words[0]) continue;
        differ++;
        std::fprintf(log,
                     "  surf %d host %d %s:%s (rect %d,%d %dx%d host %d,%d %dx%d, lm %d host %d, %d texels, styles %d %d %d "
                     "%d host %d %d %d %d)\n",
                     ovl.first_surface + i, r.host, h.texinfo->image ? h.texinfo->image->name : "", words, s.light_s,
                     s.light_t, Mod_LightWidth(&s), Mod_LightHeight(&s), h.light_s, h.light_t, Mod_LightWidth(&h),
                     Mod_LightHeight(&h), s.lightmap_page, h.lightmap_page, texels, s.styles[0], s.styles[1], s.styles[2],
                     s.styles[3], h.styles[0], h.styles[1], h.styles[2], h.styles[3]);
    }
    std::fprintf(log, "  %d drawn, %d differ from their host face; %d zedirorazos taken over\n", drawn, differ,
                 ovl.in_use ? ovl.marks_taken_over : 0);
    std::fclose(log);
}

const std::vector<int>& OVL_EmissiveQueue() { return ovl.emissive_queue; }

void OVL_PaintHiddenFace(const light_spot_t* mark, int face)
{
    rmodel_t* world = r_worldmodel;
    if (!world || ovl.model != world || face < 0 || static_cast<size_t>(face) >= ovl.face_first.size()) return;
    for (int i = ovl.face_first[static_cast<size_t>(face)]; i >= 0; i = ovl.face_next[static_cast<size_t>(i)]) {
        rsurface_t* s = &world->surfaces[ovl.first_surface + i];
        // A lightmap the processor cannot rebuild, or none, keeps its light.
        if ((s->flags & SURFACE_OVERLAY_BIG) || !s->samples || !s->texinfo) continue;
        R_PaintSurface(mark, s, Dot(mark->origin, s->plane->normal) - s->plane->dist);
        s->flags |= SURFACE_LIGHT_CHANGED;
        RC_AddDirtySurface(s);
        WL_UploadSurfaceStyles(s, false);
        if (ovl.in_use) ovl.marks_pending++;
    }
}

int OVL_ViewFog(float colour[3], float* density)
{
    if (ovl.fog_mode == 0 || !OVL_InUse()) return 0;
    if (ovl.fog_mode == 1) {
        std::memcpy(colour, ovl.fog_colour, sizeof(float[3]));
        *density = ovl.fog_density;
    }
    return ovl.fog_mode;
}

bool OVL_ViewBloom(float out[4])
{
    if (!ovl.bloom_given || !OVL_InUse()) return false;
    out[0] = ovl.bloom_strength;
    out[1] = ovl.bloom_threshold;
    out[2] = ovl.bloom_radius;
    out[3] = ovl.bloom_emissive;
    return true;
}

void OVL_Release()
{
    leaf_stamp.clear();
    leaf_mask.clear();
    OVL_FlushPrint();
    matrefs.clear();
    room = -1;
    OVL_ReleaseWater();
    OVL_ReleaseRelief();
    OVL_Free();
}

void OVL_InstallHooks()
{
    world_overlay = {OVL_ReservedSurfaces, OVL_NoRoomForSurfaces, OVL_DrawWater, OVL_BeginWorldFrame,
                     OVL_MarkVisible,      OVL_DrawRelief,        OVL_PaintHiddenFace};
}
