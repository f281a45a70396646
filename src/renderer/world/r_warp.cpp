// Warped faces (water, slime, lava) as the map loads: each is cut on a 64-unit grid into
// small polygons drawn as fans around their centre, so their wobbling texture bends smoothly.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "renderer/r_local.h"
#include "renderer/models/r_model.h"

namespace {

// Checks a face's vertex count and extent, then halves it recursively at grid planes until no axis
// has a worthwhile cut left. Each final piece becomes an rpoly_t linked onto the surface, with
// texture coordinates left in texels for R_DrawWarpPolys to wobble and divide by 64. Failure
// travels back up the recursion as false, and R_SubdivideWarpSurface puts the reason in the
// caller's buffer.
constexpr float kWarpCell = 64;
// At 64 units a cell this is 256 cells along an axis, which bounds the recursion and the polygons
// one face can ask for.
constexpr float kWarpSpanLimit = 16384;   // a warped face's texture area

struct Cutter {
    rmodel_t* model;
    rsurface_t* surface;
};

// Expects a convex polygon. False means an allocation failed; pieces linked before that stay on
// the surface.
bool WarpPolygon(Cutter& c, const std::vector<std::array<float, 3>>& verts)
{
    const int count = static_cast<int>(verts.size());
    float mins[3] = {9999, 9999, 9999}, maxs[3] = {-9999, -9999, -9999};
    for (const auto& v : verts)
        for (int j = 0; j < 3; j++) {
            mins[j] = std::min(mins[j], v[j]);
            maxs[j] = std::max(maxs[j], v[j]);
        }
    for (int i = 0; i < 3; i++) {
        // The grid plane nearest the middle of the extent: 0..200 has its middle at 100 and is cut
        // at 128.
        const float m = kWarpCell * std::floor((mins[i] + maxs[i]) * 0.5f / kWarpCell + 0.5f);
        // Refuses cuts that would leave a sliver under 8 units, so a piece can stay wider than a
        // cell: 0..71 is not cut at 64.
        if (maxs[i] - m < 8 || m - mins[i] < 8) continue;
        std::vector<std::array<float, 3>> front, back;
        std::vector<float> d(count + 1);
        for (int j = 0; j < count; j++) d[j] = verts[j][i] - m;
        d[count] = d[0];
        for (int j = 0; j < count; j++) {
            const auto& v = verts[j];
            // A vertex exactly on the plane goes into both halves, so its edges need no cut point.
            if (d[j] >= 0) front.push_back(v);
            if (d[j] <= 0) back.push_back(v);
            if (d[j] == 0 || d[j + 1] == 0) continue;
            if ((d[j] > 0) != (d[j + 1] > 0)) {
                const auto& n = verts[(j + 1) % count];
                const float frac = d[j] / (d[j] - d[j + 1]);
                std::array<float, 3> mid;
                for (int k = 0; k < 3; k++) mid[k] = v[k] + frac * (n[k] - v[k]);
                front.push_back(mid);
                back.push_back(mid);
            }
        }
        // Both halves start again from the first axis. Each is at least 8 units narrower on the
        // cut axis, which makes the recursion end.
        return WarpPolygon(c, front) && WarpPolygon(c, back);
    }
    // A piece without area makes no polygon but is not a failure, so an empty face passes as well.
    if (count < 3) return true;
    // The two extra vertices are the centre and a repeat of the first corner: a square stores six
    // and draws four triangles.
    rpoly_t* poly = Mod_ReadAllocPoly(count + 2);
    if (!poly) return false;
    poly->next = c.surface->polys;
    poly->flags = c.surface->flags;
    c.surface->polys = poly;
    poly->vertex_count = count + 2;
    const rtexinfo_t* t = c.surface->texinfo;
    float total[3] = {0, 0, 0}, total_s = 0, total_t = 0;
    for (int i = 0; i < count; i++) {
        float* out = poly->verts[i + 1];
        for (int k = 0; k < 3; k++) {
            out[k] = verts[i][k];
            total[k] += verts[i][k];
        }
        // Plain projections onto the texture axes, not divided by any texture size.
        out[3] = Vec3_Dot(out, t->vecs[0]);
        out[4] = Vec3_Dot(out, t->vecs[1]);
        total_s += out[3];
        total_t += out[4];
    }
    for (int k = 0; k < 3; k++) poly->verts[0][k] = total[k] / count;
    // Texture coordinates are linear in position, so their average is the right value at the
    // averaged centre.
    poly->verts[0][3] = total_s / count;
    poly->verts[0][4] = total_t / count;
    // Closes the fan; the copy takes position and texture coordinates together.
    std::memcpy(poly->verts[count + 1], poly->verts[1], sizeof poly->verts[0]);
    return true;
}

}  // namespace

bool R_SubdivideWarpSurface(rmodel_t* model, rsurface_t* surface, char* error, size_t error_size)
{
    // Refused before any vertex is gathered.
    if (surface->edge_count > WARP_MAX_VERTS) {
        std::snprintf(error, error_size, "numverts = %i", surface->edge_count);
        return false;
    }
    float verts[WARP_MAX_VERTS][3];
    const int count = Mod_SurfaceVertices(model, surface, verts, WARP_MAX_VERTS);
    std::vector<std::array<float, 3>> list(count);
    float mins[3] = {1e30f, 1e30f, 1e30f}, maxs[3] = {-1e30f, -1e30f, -1e30f};
    for (int i = 0; i < count; i++)
        for (int k = 0; k < 3; k++) {
            list[i][k] = verts[i][k];
            mins[k] = std::min(mins[k], verts[i][k]);
            maxs[k] = std::max(maxs[k], verts[i][k]);
        }
    // Tested before cutting starts, so an oversized face is refused with no polygons allocated.
    for (int k = 0; k < 3 && count; k++)
        if (maxs[k] - mins[k] > kWarpSpanLimit) {
            std::snprintf(error, error_size, "%s: warped face spans %.0f units", model->name, maxs[k] - mins[k]);
            return false;
        }
    Cutter c{model, surface};
    if (!WarpPolygon(c, list)) {
        std::snprintf(error, error_size, "%s is too large for its hunk", model->name);
        return false;
    }
    return true;
}
