// Nearest lookups of a replacement build: the table normal nearest to a direction, through
// buckets of directions that each list the few normals that can win in them, and the original
// vertex nearest to each replacement vertex, through a grid over the original's points. Each
// chooses exactly what trying every candidate in order chooses, ties included; that full scan
// stays as the reference and for input the fast paths do not cover.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "renderer/models/gltf/r_gltf.h"
#include "shared/vertex_normals.h"

namespace {

// The exact dot product the scan compares, in this order of operations.
float NormalDot(const float n[3], int i) { return n[0] * vertex_normals[i][0] + n[1] * vertex_normals[i][1] + n[2] * vertex_normals[i][2]; }

// Directions bucketed by the cube face of their largest component and a kCells x kCells grid on
// that face; a bucket lists, in table order, every normal that can be nearest to some direction
// in it (the angular bounds carry a wide margin over float rounding).
constexpr int kCells = 16;
constexpr double kAngleSlack = 1e-3;   // radians

struct normal_buckets_t {
    std::vector<uint16_t> start;   // 6 * kCells * kCells + 1 offsets into list
    std::vector<uint8_t> list;
};

int Face(const float n[3], float* u, float* v)
{
    const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    int axis = 0;
    if (ay > ax && ay >= az) axis = 1;
    else if (az > ax && az > ay) axis = 2;
    const float major = std::fabs(n[axis]);
    *u = n[(axis + 1) % 3] / major;
    *v = n[(axis + 2) % 3] / major;
    return axis * 2 + (n[axis] < 0);
}

int Cell(float c) { return std::clamp(static_cast<int>((c + 1) * 0.5f * kCells), 0, kCells - 1); }

// The unit direction of a point (u, v) on a face.
void FacePoint(int face, double u, double v, double out[3])
{
    const int axis = face / 2;
    out[axis] = face & 1 ? -1 : 1;
    out[(axis + 1) % 3] = u;
    out[(axis + 2) % 3] = v;
    const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    for (int k = 0; k < 3; k++) out[k] /= length;
}

double Angle(const double a[3], const double b[3])
{
    return std::acos(std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0));
}

normal_buckets_t BuildBuckets()
{
    normal_buckets_t b;
    double table[NUM_VERTEX_NORMALS][3];
    for (int i = 0; i < NUM_VERTEX_NORMALS; i++) {
        const double x = vertex_normals[i][0], y = vertex_normals[i][1], z = vertex_normals[i][2];
        const double length = std::sqrt(x * x + y * y + z * z);
        table[i][0] = x / length, table[i][1] = y / length, table[i][2] = z / length;
    }
    for (int face = 0; face < 6; face++)
        for (int cu = 0; cu < kCells; cu++)
            for (int cv = 0; cv < kCells; cv++) {
                b.start.push_back(static_cast<uint16_t>(b.list.size()));
                const double u0 = -1 + 2.0 * cu / kCells, u1 = -1 + 2.0 * (cu + 1) / kCells;
                const double v0 = -1 + 2.0 * cv / kCells, v1 = -1 + 2.0 * (cv + 1) / kCells;
                double centre[3];
                FacePoint(face, (u0 + u1) / 2, (v0 + v1) / 2, centre);
                // The cell is a convex spherical quad: its corners bound its radius about the centre.
                double radius = 0;
                for (double u : {u0, u1})
                    for (double v : {v0, v1}) {
                        double corner[3];
                        FacePoint(face, u, v, corner);
                        radius = std::max(radius, Angle(centre, corner));
                    }
                radius += kAngleSlack;
                double angle[NUM_VERTEX_NORMALS], nearest = 10;
                for (int i = 0; i < NUM_VERTEX_NORMALS; i++) nearest = std::min(nearest, angle[i] = Angle(centre, table[i]));
                // A direction in the cell is within nearest + radius of some normal, and within
                // angle - radius of normal i at best: i can win only when that is no farther.
                for (int i = 0; i < NUM_VERTEX_NORMALS; i++)
                    if (angle[i] - radius <= nearest + radius + kAngleSlack) b.list.push_back(static_cast<uint8_t>(i));
            }
    b.start.push_back(static_cast<uint16_t>(b.list.size()));
    return b;
}

const normal_buckets_t& Buckets()
{
    static const normal_buckets_t buckets = BuildBuckets();
    return buckets;
}

}  // namespace

int RM_NearestNormalScan(const float n[3])
{
    int best = 0;
    float best_dot = -2;
    for (int i = 0; i < NUM_VERTEX_NORMALS; i++) {
        const float d = NormalDot(n, i);
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return best;
}

int RM_NearestNormal(const float n[3])
{
    // The buckets hold for directions of about unit length; anything else (zero, tiny, huge,
    // not finite) takes the scan, whose rounding and ties decide there.
    const float length2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    if (!(length2 >= 0.25f && length2 <= 4.0f)) return RM_NearestNormalScan(n);
    float u, v;
    const int face = Face(n, &u, &v);
    const normal_buckets_t& b = Buckets();
    const int cell = (face * kCells + Cell(u)) * kCells + Cell(v);
    int best = 0;
    float best_dot = -2;
    for (int at = b.start[static_cast<size_t>(cell)]; at < b.start[static_cast<size_t>(cell) + 1]; at++) {
        const int i = b.list[static_cast<size_t>(at)];
        const float d = NormalDot(n, i);
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return best;
}

namespace {

double Distance2(const float q[3], const float p[3])
{
    return (static_cast<double>(q[0]) - p[0]) * (static_cast<double>(q[0]) - p[0]) +
           (static_cast<double>(q[1]) - p[1]) * (static_cast<double>(q[1]) - p[1]) +
           (static_cast<double>(q[2]) - p[2]) * (static_cast<double>(q[2]) - p[2]);
}

// The scan's choice for replacement vertex v among the original's points `order` (ascending
// vertex numbers; every point when null): nearest in frame 0, ties within 1e-6 of the best so
// far to the one that stays nearest through the frames.
int ChooseOriginal(const aliasmodel_t* r, const aliasmodel_t* o, int v, const float* points, const int* order, int n)
{
    const float* p = &r->positions[3 * v];
    int best = 0;
    double best_d = 1e300, best_frames = 0;
    for (int at = 0; at < n; at++) {
        const int k = order ? order[at] : at;
        const double dd = Distance2(&points[3 * static_cast<size_t>(k)], p);
        if (dd < best_d - 1e-6 || at == 0) {
            best = k;
            best_d = dd;
            best_frames = -1;
        } else if (dd <= best_d + 1e-6) {
            if (best_frames < 0) best_frames = RM_FrameDistance(o, best, r, v);
            const double frames = RM_FrameDistance(o, k, r, v);
            if (frames < best_frames) {
                best = k;
                best_frames = frames;
            }
        }
    }
    return best;
}

// The original's frame-0 points bucketed in cubic cells, about one point a cell.
struct point_grid_t {
    double lo[3] = {};
    double cell = 1;
    int dims[3] = {1, 1, 1};
    std::vector<int> start;   // per cell, into items; one more at the end
    std::vector<int> items;   // point numbers, cell by cell
};

int CellOf(const point_grid_t& g, int axis, double x)
{
    const double c = std::floor((x - g.lo[axis]) / g.cell);
    return static_cast<int>(std::clamp(c, 0.0, static_cast<double>(g.dims[axis] - 1)));
}

// The squared distance from coordinate x to a slab of cells along one axis, a little less for
// the rounding of the cells.
double SlabDistance2(const point_grid_t& g, int axis, double x, int cell)
{
    const double slack = g.cell * 1e-9 + 1e-9;
    const double lo = g.lo[axis] + cell * g.cell - slack, hi = g.lo[axis] + (cell + 1) * g.cell + slack;
    const double d = x < lo ? lo - x : x > hi ? x - hi : 0;
    return d * d * (1 - 1e-9);
}

int CellIndex(const point_grid_t& g, int x, int y, int z) { return (z * g.dims[1] + y) * g.dims[0] + x; }

void BuildGrid(point_grid_t& g, const float* points, int n)
{
    double hi[3];
    for (int k = 0; k < 3; k++) g.lo[k] = hi[k] = points[k];
    for (int i = 0; i < n; i++)
        for (int k = 0; k < 3; k++) {
            g.lo[k] = std::min<double>(g.lo[k], points[3 * i + k]);
            hi[k] = std::max<double>(hi[k], points[3 * i + k]);
        }
    // About one point a cell over the box, also for long thin and flat models: the cell shrinks
    // from the longest side's share until there are about as many cells as points.
    const double extent = std::max({hi[0] - g.lo[0], hi[1] - g.lo[1], hi[2] - g.lo[2]});
    const auto cells_for = [&](double cell) {
        double total = 1;
        for (int k = 0; k < 3; k++) total *= std::floor((hi[k] - g.lo[k]) / cell) + 1;
        return total;
    };
    g.cell = extent > 0 ? extent / std::clamp(std::ceil(std::cbrt(static_cast<double>(n))), 1.0, 64.0) : 1;
    for (int i = 0; i < 32 && extent > 0 && cells_for(g.cell * 0.8) <= std::max(2.0 * n, 8.0); i++) g.cell *= 0.8;
    for (int k = 0; k < 3; k++) g.dims[k] = static_cast<int>((hi[k] - g.lo[k]) / g.cell) + 1;
    const size_t cells = static_cast<size_t>(g.dims[0]) * g.dims[1] * g.dims[2];
    std::vector<int> cell_of(static_cast<size_t>(n));
    g.start.assign(cells + 1, 0);
    for (int i = 0; i < n; i++) {
        const float* q = &points[3 * static_cast<size_t>(i)];
        cell_of[static_cast<size_t>(i)] = CellIndex(g, CellOf(g, 0, q[0]), CellOf(g, 1, q[1]), CellOf(g, 2, q[2]));
        g.start[static_cast<size_t>(cell_of[static_cast<size_t>(i)]) + 1]++;
    }
    for (size_t c = 0; c < cells; c++) g.start[c + 1] += g.start[c];
    g.items.resize(static_cast<size_t>(n));
    std::vector<int> fill(g.start.begin(), g.start.end() - 1);
    for (int i = 0; i < n; i++) g.items[static_cast<size_t>(fill[static_cast<size_t>(cell_of[static_cast<size_t>(i)])]++)] = i;
}

// Calls visit(point) for every point in the cells whose Chebyshev distance from `centre` lies
// in [inner, outer].
template <typename Visit>
void VisitShell(const point_grid_t& g, const int centre[3], int inner, int outer, Visit visit)
{
    int from[3], to[3];
    for (int k = 0; k < 3; k++) {
        from[k] = std::max(centre[k] - outer, 0);
        to[k] = std::min(centre[k] + outer, g.dims[k] - 1);
    }
    for (int z = from[2]; z <= to[2]; z++)
        for (int y = from[1]; y <= to[1]; y++)
            for (int x = from[0]; x <= to[0]; x++) {
                const int ring = std::max({std::abs(x - centre[0]), std::abs(y - centre[1]), std::abs(z - centre[2])});
                if (ring < inner) continue;
                const int c = CellIndex(g, x, y, z);
                for (int at = g.start[static_cast<size_t>(c)]; at < g.start[static_cast<size_t>(c) + 1]; at++) visit(g.items[static_cast<size_t>(at)]);
            }
}

// The points that can decide the scan's choice for p, in ascending order. The scan's choice
// rests on its last strict improvement and the ties after it, all within 2e-6 of the nearest
// squared distance D; the points kept are all those below a gap wider than 2e-6 that lies above
// D + 3e-6, so the scan's walk enters them at the first of them and never leaves them.
void DecidingPoints(const point_grid_t& g, const float* points, const float p[3], std::vector<std::pair<double, int>>& near,
                    std::vector<int>& order, std::vector<double> slab[3])
{
    int centre[3];
    for (int k = 0; k < 3; k++) centre[k] = CellOf(g, k, p[k]);
    double bound = 1e300;
    const auto closest = [&](int i) { bound = std::min(bound, Distance2(&points[3 * static_cast<size_t>(i)], p)); };
    const int widest = std::max({g.dims[0], g.dims[1], g.dims[2]});
    for (int ring = 0; bound == 1e300 && ring <= widest; ring++) VisitShell(g, centre, ring, ring, closest);
    for (double window = 1e-5;; window *= 8) {
        double limit = bound + window;
        // Cells are found by a rounding that only grows with the coordinate, so the box of cells
        // about p's reach holds every point within it; the reach covers the rounding of dd.
        const double radius = std::sqrt(limit) * (1 + 1e-9) + 1e-9;
        int from[3], to[3];
        for (int k = 0; k < 3; k++) {
            from[k] = CellOf(g, k, p[k] - radius);
            to[k] = CellOf(g, k, p[k] + radius);
        }
        near.clear();
        // The reach shrinks to the nearest point found so far; a row or cell wholly beyond it is
        // passed, by the squared distances of its slabs along each axis.
        for (int k = 0; k < 3; k++) {
            slab[k].clear();
            for (int c = from[k]; c <= to[k]; c++) slab[k].push_back(SlabDistance2(g, k, p[k], c));
        }
        for (int z = from[2]; z <= to[2]; z++) {
            const double dz = slab[2][static_cast<size_t>(z - from[2])];
            if (dz > limit) continue;
            for (int y = from[1]; y <= to[1]; y++) {
                const double dyz = dz + slab[1][static_cast<size_t>(y - from[1])];
                if (dyz > limit) continue;
                for (int x = from[0]; x <= to[0]; x++) {
                    if (dyz + slab[0][static_cast<size_t>(x - from[0])] > limit) continue;
                    const int c = CellIndex(g, x, y, z);
                    for (int at = g.start[static_cast<size_t>(c)]; at < g.start[static_cast<size_t>(c) + 1]; at++) {
                        const int i = g.items[static_cast<size_t>(at)];
                        const double dd = Distance2(&points[3 * static_cast<size_t>(i)], p);
                        if (dd > limit) continue;
                        near.emplace_back(dd, i);
                        limit = std::min(limit, dd + window);
                    }
                }
            }
        }
        // Points gathered before the reach shrank may lie beyond it now.
        std::erase_if(near, [limit](const std::pair<double, int>& e) { return e.first > limit; });
        std::sort(near.begin(), near.end());
        const double nearest = near.front().first;
        for (size_t i = 0; i < near.size(); i++) {
            // Points not gathered lie beyond the limit.
            const double next = i + 1 < near.size() ? near[i + 1].first : limit;
            if (next - near[i].first > 2e-6 && next >= nearest + 3e-6) {
                order.clear();
                for (size_t j = 0; j <= i; j++) order.push_back(near[j].second);
                std::sort(order.begin(), order.end());
                return;
            }
        }
    }
}

bool Finite(const float* values, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (!std::isfinite(values[i])) return false;
    return true;
}

}  // namespace

void RM_NearestOriginalVertices(const aliasmodel_t* r, const aliasmodel_t* o, int count, bool scan, int* match)
{
    std::vector<float> points(3 * static_cast<size_t>(o->num_xyz));
    for (int v = 0; v < o->num_xyz; v++) RM_OriginalPoint(o, v, &points[3 * static_cast<size_t>(v)]);
    // The grid's bounds hold for finite points only; anything else keeps the scan.
    if (scan || !Finite(points.data(), points.size()) || !Finite(r->positions, 3 * static_cast<size_t>(count))) {
        for (int v = 0; v < count; v++) match[v] = ChooseOriginal(r, o, v, points.data(), nullptr, o->num_xyz);
        return;
    }
    point_grid_t grid;
    BuildGrid(grid, points.data(), o->num_xyz);
    std::vector<std::pair<double, int>> near;
    std::vector<int> order;
    std::vector<double> slab[3];
    for (int v = 0; v < count; v++) {
        DecidingPoints(grid, points.data(), &r->positions[3 * v], near, order, slab);
        match[v] = ChooseOriginal(r, o, v, points.data(), order.data(), static_cast<int>(order.size()));
    }
}
