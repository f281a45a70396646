// Map builder: scene -> BSP map file (node tree, leafs, brushes, areas, portals, visibility,
// entity text) in the standard or extended layout, written byte for byte deterministically.
#include "tools/lib/bsp_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "shared/bspfile.h"
#include "shared/byteorder.h"
#include "shared/collision.h"

namespace {

// Brush planes on the outer hull must lie strictly inside the root region, since BuildTree ignores
// a plane that sits on the region's border. With a hull ending at x = 272 the region ends at 280,
// so the plane at 272 still cuts it and an empty leaf forms outside.
constexpr float kRootMargin = 8;   // the root region reaches past every brush by this much

// The points p with n·p = d, n being of unit length. Front is where n·p is greater than d; a brush
// lies behind each of its planes.
struct Plane {
    float n[3];
    float d;
};

// A brush prepared for the build. planes and texinfos run in parallel: the first six entries are
// the box sides in the order +x, -x, +y, -y, +z, -z, then come the extra planes. mins and maxs
// hold the plain box and are not tightened by the extra planes, so box tests on a wedge are only a
// first estimate.
struct Brush {
    std::vector<int> planes;   // outward planes
    std::vector<int> texinfos; // per plane: its texture, flags and axes
    float mins[3], maxs[3];
    int contents;
    int group;                 // 0 the world, n brush model *n
    // Points into the caller's scene, which must stay alive and unchanged during the build;
    // FinishFaces reads the brush's own light settings through it.
    const bsp_brush_t* source;
};

// A convex polygon of a face while faces are cut and placed.
using Point = std::array<double, 3>;
using Winding = std::vector<Point>;

// One drawn polygon after cutting. Its index in faces_ becomes meaningful only after BuildFaces
// has sorted the list by node; leafs, nodes and models refer to faces by that index.
struct Face {
    Winding points;
    int plane;        // the node's plane it lies on
    int side;         // 1: it faces away from the plane's normal
    int texinfo;
    int brush;
    int node;
    double normal[3]; // the brush side's outward normal
};

// Declared early because WriteFaces takes a pointer to it before its definition below.
class Out;

// children[0] is the front side and children[1] the back. A value of 0 or more is a node index, a
// negative one is leaf -1 - value, so -1 means leaf 0 and -6 means leaf 5.
struct Node {
    int plane;
    int children[2];
    float mins[3], maxs[3];
};

// An end cell of a tree. Its brushes are the run of brush_count entries from first_brush in
// leaf_brushes_. cluster stays -1 and area 0 for solid leafs and for the leafs of brush models.
struct Leaf {
    int contents;
    int cluster;
    int area;
    float mins[3], maxs[3];
    int first_brush;
    int brush_count;
};

// The part of space a subtree covers. Axial splits shrink the box, while slanted splits leave the
// box as it is and are recorded as constraints, so a test must look at both to know the true
// shape.
struct Region {
    float mins[3], maxs[3];
    std::vector<std::pair<int, int>> constraints;   // plane, side (0 front, 1 back)
};

// Turns one scene into one map. The tables only grow and are never reset, so an instance serves a
// single Build call. Build adds the brushes, makes one tree per model, cuts and places the faces,
// derives edges and light maps, then visibility, and writes the lumps last; each stage reads what
// the earlier ones stored.
class Builder {
public:
    explicit Builder(const bsp_scene_t& scene) : scene_(scene) {}
    bool Build(std::vector<uint8_t>& out, std::string* error);
    bool CheckLimits(int area_count, std::string* error) const;

private:
    int FindPlane(float nx, float ny, float nz, float d);
    int FindTexinfo(const bsp_brush_t& b, const Plane& side);
    void BuildFaces();
    void CarveFace(const Brush& cutter, const double* normal, std::vector<Winding>& pieces) const;
    void SplitLong(const Winding& w, int texinfo, std::vector<Winding>& out) const;
    void PlaceFace(const Winding& w, int node, Face face);
    void MarkLeafs(const Winding& w, int node, int face);
    void FinishFaces();
    void WriteFaces(Out* lumps);
    bool AddBrush(const bsp_brush_t& b, std::string* error);
    int BuildTree(const Region& region, const std::vector<int>& list, bool world);
    int MakeLeaf(const Region& region, const std::vector<int>& list, bool world);
    bool ContainsRegion(const Brush& b, const Region& r) const;
    bool MissesRegion(const Brush& b, const Region& r) const;
    // Box against plane: 1 strictly in front somewhere, 2 strictly behind somewhere.
    int BoxSides(const float* mins, const float* maxs, const Plane& p) const;
    int AreaOf(const float* point) const;
    void BuildVisibility();
    void Write(std::vector<uint8_t>& out);

    const bsp_scene_t& scene_;
    std::vector<Plane> planes_;
    // Equal planes share one index, so the tree code can compare indices instead of normals. The
    // match is exact on the four floats, and a plane and its flipped twin are two entries.
    std::map<std::tuple<float, float, float, float>, int> plane_index_;
    struct Texinfo {
        std::string name;
        int flags, value;
        float vecs[2][4];
        int next;
    };
    std::vector<Texinfo> texinfos_;
    // The main axis is part of the key because the same texture needs different vectors on a floor
    // and on a wall. Animation frames are appended to texinfos_ without an entry here.
    std::map<std::tuple<std::string, int, int, int>, int> texinfo_index_;
    std::vector<Face> faces_;
    std::vector<std::vector<int>> leaf_faces_;   // per leaf
    std::vector<int> node_first_face_, node_face_count_;
    // Tables written from the faces.
    std::vector<std::array<float, 3>> vertices_;
    std::vector<std::array<int, 2>> edges_;
    // Signed edge numbers, the loops of the faces one after another: a positive number walks the
    // edge as stored, a negative one walks it from its second vertex to its first.
    std::vector<int> surfedges_;
    std::vector<int> face_first_edge_, face_light_offset_;
    std::vector<std::array<uint8_t, 4>> face_styles_;
    std::vector<uint8_t> lighting_;
    std::vector<Brush> brushes_;
    std::vector<Node> nodes_;
    std::vector<Leaf> leafs_;
    std::vector<int> leaf_brushes_;
    struct Model {
        float mins[3], maxs[3];
        int headnode;
    };
    std::vector<Model> models_;
    // Area and grid cell to cluster number. It stays empty when the scene turns clusters off,
    // which is what leaves the leafs at cluster -1.
    std::map<std::tuple<int, int, int, int>, int> cluster_index_;
    // The area of cluster i, pushed in step with the numbers handed out in cluster_index_; its
    // size is the cluster count.
    std::vector<int> cluster_area_;
    // The world's root box, margin included. Build sets it before the world's tree is built
    // because MakeLeaf measures the cluster grid from world_mins_.
    float world_mins_[3]{}, world_maxs_[3]{};
    std::vector<uint8_t> vis_;
};

// Returns the index of the plane, adding it when it is new. Adding can move planes_, so a
// reference into that vector must not be held across a call.
int Builder::FindPlane(float nx, float ny, float nz, float d)
{
    // -0 and 0 are one plane.
    nx += 0.0f;
    ny += 0.0f;
    nz += 0.0f;
    d += 0.0f;
    auto key = std::make_tuple(nx, ny, nz, d);
    auto it = plane_index_.find(key);
    if (it != plane_index_.end()) return it->second;
    int index = static_cast<int>(planes_.size());
    planes_.push_back({{nx, ny, nz}, d});
    plane_index_.emplace(key, index);
    return index;
}

// Texture axes by the side's main axis: floors and ceilings map x and -y, walls their
// horizontal axis and -z; one texel per unit.
int Builder::FindTexinfo(const bsp_brush_t& b, const Plane& side)
{
    // Starting from z with a small tolerance lets z win a tie: a 45 degree slope with normal
    // (0.707, 0, 0.707) is textured like a floor. Between x and y a tie goes to x.
    int axis = 2;
    for (int i = 0; i < 2; i++)
        if (std::fabs(side.n[i]) > std::fabs(side.n[axis]) + 1e-4f) axis = i;
    auto key = std::make_tuple(b.texture, b.surface_flags, b.surface_value, axis);
    auto it = texinfo_index_.find(key);
    if (it != texinfo_index_.end()) return it->second;
    // Chain members are never record 0, which the format cannot name as a next frame.
    if (!b.animation.empty() && texinfos_.empty()) texinfos_.push_back({"dvx/none", 0, 0, {{1, 0, 0, 0}, {0, -1, 0, 0}}, -1});
    Texinfo t{b.texture, b.surface_flags, b.surface_value, {}, -1};
    static constexpr float kAxes[3][2][3] = {{{0, 1, 0}, {0, 0, -1}}, {{1, 0, 0}, {0, 0, -1}}, {{1, 0, 0}, {0, -1, 0}}};
    // The fourth number of both vectors stays 0, so textures are anchored at the world's origin
    // and run on without a seam across neighbouring brushes.
    for (int v = 0; v < 2; v++)
        for (int i = 0; i < 3; i++) t.vecs[v][i] = kAxes[axis][v][i];
    int index = static_cast<int>(texinfos_.size());
    texinfos_.push_back(t);
    texinfo_index_.emplace(key, index);
    // Links the frames into a ring. With the base record at 5 and two frames, the frames become 6
    // and 7 and the links run 5 to 6, 6 to 7 and 7 back to 5. Without frames next stays -1. The
    // frames copy the base's flags and vectors and differ in name.
    int previous = index;
    for (const std::string& frame : b.animation) {
        Texinfo f = t;
        f.name = frame;
        texinfos_[previous].next = static_cast<int>(texinfos_.size());
        previous = static_cast<int>(texinfos_.size());
        texinfos_.push_back(f);
    }
    if (previous != index) texinfos_[previous].next = index;
    return index;
}

// Validates one scene brush and appends it with its planes and texture records. The group is left
// at 0 here, so Build sets it right after the call. On failure error is filled if given and no
// brush is appended.
bool Builder::AddBrush(const bsp_brush_t& b, std::string* error)
{
    Brush brush{};
    for (int i = 0; i < 3; i++) {
        // Written as a negated "less than" so that a NaN bound is refused along with a flat or
        // reversed box.
        if (!(b.mins[i] < b.maxs[i])) {
            if (error) *error = "brush with an empty box";
            return false;
        }
        brush.mins[i] = b.mins[i];
        brush.maxs[i] = b.maxs[i];
    }
    for (int i = 0; i < 3; i++) {
        float n[3] = {0, 0, 0};
        n[i] = 1;
        brush.planes.push_back(FindPlane(n[0], n[1], n[2], b.maxs[i]));
        n[i] = -1;
        // The lower side faces the negative axis, so its distance changes sign: mins of -256 gives
        // normal -1 and d = 256.
        brush.planes.push_back(FindPlane(n[0], n[1], n[2], -b.mins[i]));
    }
    for (const auto& p : b.extra_planes) {
        // The distance is divided by the same length as the normal, which keeps the plane in
        // place: (0, 0, 2, 64) becomes (0, 0, 1, 32). The negated comparison below also refuses a
        // NaN length.
        double len = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
        if (!(len > 1e-6)) {
            if (error) *error = "brush plane without a normal";
            return false;
        }
        brush.planes.push_back(FindPlane(float(p[0] / len), float(p[1] / len), float(p[2] / len), float(p[3] / len)));
    }
    brush.contents = b.contents;
    for (int p : brush.planes) brush.texinfos.push_back(FindTexinfo(b, planes_[p]));
    brush.source = &b;
    brushes_.push_back(std::move(brush));
    return true;
}

// Finds the lowest and highest n·p over the box by taking the smaller and larger product on each
// axis, without visiting the eight corners. 3 means the plane cuts the box; mere contact does not
// count, so a box from x = 0 to 64 against the plane x = 64 gives 2.
int Builder::BoxSides(const float* mins, const float* maxs, const Plane& p) const
{
    double lo = 0, hi = 0;
    for (int i = 0; i < 3; i++) {
        double a = double(p.n[i]) * mins[i], b = double(p.n[i]) * maxs[i];
        lo += std::min(a, b);
        hi += std::max(a, b);
    }
    int sides = 0;
    if (hi > p.d) sides |= 1;
    if (lo < p.d) sides |= 2;
    return sides;
}

// True when no part of the region is in front of a plane of the brush. The constraints are
// consulted first because a slanted split does not shrink the box: for a leaf behind a slope the
// box alone would still seem to stick out.
bool Builder::ContainsRegion(const Brush& b, const Region& r) const
{
    for (int p : b.planes) {
        bool behind = false;
        for (const auto& c : r.constraints)
            if (c.first == p && c.second == 1) behind = true;
        if (!behind && (BoxSides(r.mins, r.maxs, planes_[p]) & 1)) return false;
    }
    return true;
}

// True when the brush is shown to have no volume in common with the region. Contact counts as a
// miss, which keeps brushes that merely touch out of the lists. A false answer is not proof of an
// overlap, since the slanted tests work on the region's box.
bool Builder::MissesRegion(const Brush& b, const Region& r) const
{
    for (int i = 0; i < 3; i++)
        if (b.maxs[i] <= r.mins[i] || b.mins[i] >= r.maxs[i]) return true;
    for (int p : b.planes) {
        for (const auto& c : r.constraints)
            if (c.first == p && c.second == 0) return true;
        if (!(BoxSides(r.mins, r.maxs, planes_[p]) & 2)) return true;
    }
    return false;
}

// Areas count from 1, and the first box that holds the point wins, so a point on a shared border
// goes to the area listed first. A point in no box, or a scene without areas, gives area 1.
int Builder::AreaOf(const float* point) const
{
    for (size_t i = 0; i < scene_.areas.size(); i++) {
        const auto& a = scene_.areas[i];
        if (point[0] >= a.mins[0] && point[0] <= a.maxs[0] && point[1] >= a.mins[1] && point[1] <= a.maxs[1] &&
            point[2] >= a.mins[2] && point[2] <= a.maxs[2])
            return static_cast<int>(i) + 1;
    }
    return 1;
}

// Ends a branch: gathers the brushes that fill the region, merges their contents and returns the
// leaf as a child number (leaf 5 as -6). The leaf's brushes are appended in one go, so they form a
// single run.
int Builder::MakeLeaf(const Region& region, const std::vector<int>& list, bool world)
{
    Leaf leaf{};
    leaf.first_brush = static_cast<int>(leaf_brushes_.size());
    for (int b : list) {
        // A brush can be in the list because its box meets the region while its slanted sides
        // leave it outside, so containment is tested once more.
        if (!ContainsRegion(brushes_[b], region)) continue;
        leaf.contents |= brushes_[b].contents;
        leaf_brushes_.push_back(b);
    }
    leaf.brush_count = static_cast<int>(leaf_brushes_.size()) - leaf.first_brush;
    std::copy(region.mins, region.mins + 3, leaf.mins);
    std::copy(region.maxs, region.maxs + 3, leaf.maxs);
    leaf.cluster = -1;
    leaf.area = 0;
    // Clusters and areas describe the space of the world that can be entered; solid leafs and
    // brush model leafs keep -1 and 0.
    if (world && !(leaf.contents & CONTENTS_SOLID)) {
        float centre[3];
        int cell[3];
        for (int i = 0; i < 3; i++) {
            centre[i] = (region.mins[i] + region.maxs[i]) * 0.5f;
            // The leaf's centre picks the cell, so a leaf that reaches over several cells still
            // has one cluster. With cells of 1024, world_mins_ at -520 and a centre at 600, 1120 /
            // 1024 rounds down to cell 1.
            cell[i] = static_cast<int>(std::floor((centre[i] - world_mins_[i]) / scene_.cluster_size));
        }
        leaf.area = AreaOf(centre);
        auto key = std::make_tuple(leaf.area, cell[0], cell[1], cell[2]);
        auto it = cluster_index_.find(key);
        if (scene_.clusters && it == cluster_index_.end()) {
            it = cluster_index_.emplace(key, static_cast<int>(cluster_area_.size())).first;
            cluster_area_.push_back(leaf.area);
        }
        if (it != cluster_index_.end()) leaf.cluster = it->second;
    }
    leafs_.push_back(leaf);
    return -1 - (static_cast<int>(leafs_.size()) - 1);
}

// Splits the region until no brush plane cuts it, then makes a leaf. Axial planes go first and
// slanted ones follow when no axial candidate is left. It ends because axial cuts lie at brush
// bounds strictly inside the shrinking box, and a slanted plane is used at most once on the way
// down.
int Builder::BuildTree(const Region& region, const std::vector<int>& list, bool world)
{
    // Candidate planes: brush planes that strictly cut the region and were not split on above.
    int best_axis = -1;
    float best_extent = 0;
    std::vector<float> coords[3];
    int slanted = -1;
    for (int b : list) {
        for (int p : brushes_[b].planes) {
            const Plane& pl = planes_[p];
            int axis = -1;
            for (int i = 0; i < 3; i++)
                if (pl.n[i] == 1 || pl.n[i] == -1) axis = i;
            if (axis >= 0) {
                // Multiplying by the normal's sign turns the distance back into a coordinate:
                // normal -1 with d = 256 is the plane at -256.
                float d = pl.n[axis] * pl.d;   // coordinate of the plane on its axis
                if (d > region.mins[axis] && d < region.maxs[axis]) coords[axis].push_back(d);
                continue;
            }
            // The lowest plane index wins among the slanted candidates, whatever the order of the
            // list.
            if (slanted >= 0 && slanted <= p) continue;
            bool used = false;
            for (const auto& c : region.constraints)
                if (c.first == p) used = true;
            if (!used && BoxSides(region.mins, region.maxs, pl) == 3) slanted = p;
        }
    }
    for (int i = 0; i < 3; i++) {
        float extent = region.maxs[i] - region.mins[i];
        // Widest axis that has a candidate, the earlier axis on a tie. This choice stands only
        // when no gap is found below.
        if (!coords[i].empty() && (best_axis < 0 || extent > best_extent)) {
            best_axis = i;
            best_extent = extent;
        }
    }
    if (best_axis < 0 && slanted < 0) return MakeLeaf(region, list, world);

    int plane;
    Region front = region, back = region;
    if (best_axis >= 0) {
        // Prefer a plane in a gap between brushes, which cuts none of them, splitting the
        // brushes most evenly; else the median brush face on the widest axis.
        float d = 0;
        int gap_axis = -1;
        size_t gap_score = 0;
        std::vector<std::pair<float, float>> spans;
        for (int axis = 0; axis < 3; axis++) {
            if (coords[axis].empty()) continue;
            spans.clear();
            // Each brush becomes an interval on this axis, clipped to the region; sorted by start,
            // they can be swept once while reach remembers how far the ones so far extend.
            for (int b : list)
                spans.push_back({std::max(brushes_[b].mins[axis], region.mins[axis]),
                                 std::min(brushes_[b].maxs[axis], region.maxs[axis])});
            std::sort(spans.begin(), spans.end());
            float reach = -1e30f;
            size_t n = spans.size();
            for (size_t i = 0; i <= n; i++) {
                // A cut is free where the next interval starts at or after reach; the extra round
                // with i == n tries the end of the last one. For intervals 0..64 and 128..192 in a
                // region from -8 to 200, the cuts at 0, 128 and 192 leave 0 and 2, 1 and 1, 2 and
                // 0 brushes on their sides, so 128 wins with score 0.
                float at = i < n ? spans[i].first : reach;
                bool free = i < n ? at >= reach : true;
                if (free && at > region.mins[axis] && at < region.maxs[axis]) {
                    size_t left = i, right = n - i;
                    size_t score = left > right ? left - right : right - left;
                    // The strict comparison keeps the first of equal scores, so the result does
                    // not depend on anything but the input.
                    if (gap_axis < 0 || score < gap_score) {
                        gap_axis = axis;
                        gap_score = score;
                        d = at;
                    }
                }
                if (i < n) reach = std::max(reach, spans[i].second);
            }
        }
        if (gap_axis >= 0) {
            best_axis = gap_axis;
        } else {
            auto& c = coords[best_axis];
            std::sort(c.begin(), c.end());
            // Duplicates go first so that many brushes with a common face do not pull the median:
            // faces at 0, 16, 240 and 256 give index 2, the cut at 240.
            c.erase(std::unique(c.begin(), c.end()), c.end());
            d = c[c.size() / 2];
        }
        float n[3] = {0, 0, 0};
        // Axial node planes point along the positive axis, so the front child has the greater
        // coordinates: the front box starts at d and the back box ends there.
        n[best_axis] = 1;
        plane = FindPlane(n[0], n[1], n[2], d);
        front.mins[best_axis] = d;
        back.maxs[best_axis] = d;
    } else {
        plane = slanted;
        // The boxes of both halves stay the same; the recorded side is what ContainsRegion and
        // MissesRegion use to tell them apart, and what stops this plane from being picked again.
        front.constraints.push_back({plane, 0});
        back.constraints.push_back({plane, 1});
    }
    const Plane split = planes_[plane];

    std::vector<int> front_list, back_list;
    for (int b : list) {
        const Brush& brush = brushes_[b];
        // A brush lies wholly behind a plane of its own. That has to be known from the index,
        // because the box of a wedge reaches past its slope and BoxSides would put the brush on
        // both sides.
        bool owns = std::find(brush.planes.begin(), brush.planes.end(), plane) != brush.planes.end();
        int sides = owns ? 2 : BoxSides(brush.mins, brush.maxs, split);
        if (!owns) {
            // A brush that owns the flipped plane lies wholly in front of it.
            for (int p : brush.planes) {
                const Plane& q = planes_[p];
                if (q.n[0] == -split.n[0] && q.n[1] == -split.n[1] && q.n[2] == -split.n[2] && q.d == -split.d) sides = 1;
            }
        }
        // A brush that spans the split goes into both lists; it is not cut, both leafs simply
        // refer to it. MissesRegion then drops it where its volume does not reach.
        if ((sides & 1) && !MissesRegion(brush, front)) front_list.push_back(b);
        if ((sides & 2) && !MissesRegion(brush, back)) back_list.push_back(b);
    }

    // The node takes its slot before its children are built, so a tree's root has the lowest index
    // of its run and Build can predict the head node. The recursion can move nodes_, hence the
    // access by index and the children filled in afterwards.
    int index = static_cast<int>(nodes_.size());
    nodes_.push_back({plane, {0, 0}, {}, {}});
    std::copy(region.mins, region.mins + 3, nodes_[index].mins);
    std::copy(region.maxs, region.maxs + 3, nodes_[index].maxs);
    int f = BuildTree(front, front_list, world);
    int k = BuildTree(back, back_list, world);
    nodes_[index].children[0] = f;
    nodes_[index].children[1] = k;
    return index;
}

// Clusters see each other when their areas are the same or share a portal; they hear what
// anything they see sees.
void Builder::BuildVisibility()
{
    // With visibility off or no clusters vis_ stays empty and its lump is written with length 0.
    int clusters = static_cast<int>(cluster_area_.size());
    if (!scene_.visibility || clusters == 0) return;
    int areas = 1;
    // The tables are indexed by area number, so they need one row more than the highest number in
    // use. Build has already checked that the portals name existing areas.
    for (int a : cluster_area_) areas = std::max(areas, a + 1);
    for (const auto& p : scene_.portals) areas = std::max({areas, p.area1 + 1, p.area2 + 1});
    std::vector<std::vector<char>> joined(areas, std::vector<char>(areas, 0));
    for (int a = 0; a < areas; a++) joined[a][a] = 1;
    for (const auto& p : scene_.portals) joined[p.area1][p.area2] = joined[p.area2][p.area1] = 1;
    std::vector<std::vector<char>> hears(areas, std::vector<char>(areas, 0));
    // Hearing reaches two portals far, through a common neighbour c. With portals 1-2 and 2-3,
    // area 1 sees 2 but not 3, and hears both. As joined[a][a] is set, whatever is seen is heard
    // too.
    for (int a = 0; a < areas; a++)
        for (int b = 0; b < areas; b++)
            for (int c = 0; c < areas && !hears[a][b]; c++)
                if (joined[a][c] && joined[c][b]) hears[a][b] = 1;

    int row_bytes = (clusters + 7) / 8;
    std::vector<uint8_t> rows;
    std::vector<int32_t> offsets(clusters * 2);
    // The lump opens with the cluster count and two 32-bit offsets per cluster; the offsets count
    // from the start of the lump, so the rows begin at this value.
    int header = 4 + clusters * 8;
    // Run-length packing of zero bytes: other bytes are copied, a run of zeros becomes a 0 and its
    // length. The row 05 00 00 00 80 is stored as 05 00 03 80. The length has to fit a byte, so a
    // run longer than 255 is written as several.
    auto compress = [&](const std::vector<uint8_t>& row) {
        for (int i = 0; i < row_bytes;) {
            if (row[i]) {
                rows.push_back(row[i++]);
                continue;
            }
            int run = 0;
            while (i < row_bytes && !row[i] && run < 255) {
                i++;
                run++;
            }
            rows.push_back(0);
            rows.push_back(static_cast<uint8_t>(run));
        }
    };
    for (int c = 0; c < clusters; c++) {
        // Kind 0 is the sight row and kind 1 the hearing row of cluster c. Cluster o is bit o & 7
        // of byte o >> 3, so cluster 10 is bit 2 of byte 1.
        for (int kind = 0; kind < 2; kind++) {
            std::vector<uint8_t> row(row_bytes, 0);
            for (int o = 0; o < clusters; o++) {
                const auto& table = kind == 0 ? joined : hears;
                if (table[cluster_area_[c]][cluster_area_[o]]) row[o >> 3] |= static_cast<uint8_t>(1 << (o & 7));
            }
            // Taken before the row is packed, while rows.size() is still the row's start.
            offsets[c * 2 + kind] = header + static_cast<int32_t>(rows.size());
            compress(row);
        }
    }
    vis_.assign(header, 0);
    LE_WriteU32(vis_.data(), static_cast<uint32_t>(clusters));
    for (int i = 0; i < clusters * 2; i++) LE_WriteU32(vis_.data() + 4 + i * 4, static_cast<uint32_t>(offsets[i]));
    vis_.insert(vis_.end(), rows.begin(), rows.end());
}

// Collects the bytes of one lump, low byte first, so the file does not depend on the byte order or
// struct padding of the machine that builds it.
class Out {
public:
    void U8(uint8_t v) { b.push_back(v); }
    // Keeps the low 16 bits without a check. Values up to 65535 survive as a bit pattern, which is
    // why CheckLimits allows 65536 entries in the tables whose indices are written this way.
    void I16(int v) { U8(uint8_t(v)), U8(uint8_t(v >> 8)); }
    void I32(int64_t v)
    {
        uint8_t t[4];
        LE_WriteU32(t, static_cast<uint32_t>(v));
        b.insert(b.end(), t, t + 4);
    }
    void F(float f)
    {
        uint8_t t[4];
        LE_WriteFloat(t, f);
        b.insert(b.end(), t, t + 4);
    }
    // Writes exactly width bytes: the text, then zeros. The last byte is 0 even for a long text,
    // so a 32-byte field keeps at most 31 characters.
    void Text(const std::string& s, size_t width)
    {
        for (size_t i = 0; i < width; i++) U8(i < s.size() && i + 1 < width ? uint8_t(s[i]) : 0);
    }
    std::vector<uint8_t> b;
};

// Bounds outside the 16-bit range stop at its ends instead of wrapping round; fractions go down,
// so -8.5 becomes -9.
int16_t ClampShort(float v)
{
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(std::floor(v));
}

// Faces: every side of a drawn brush, less what solid brushes of its model cover, cut at
// kBspFaceSplit units along its texture axes, then placed on the node whose plane it lies on
// and listed in every open leaf it borders.

constexpr double kOnEpsilon = 0.01;
// Brushes with none of these contents still take part in the tree and in collision, but BuildFaces
// draws nothing for them.
constexpr int kDrawnContents = CONTENTS_SOLID | CONTENTS_WINDOW | CONTENTS_LAVA | CONTENTS_SLIME | CONTENTS_WATER |
                               CONTENTS_MIST;

double Dot(const Point& p, const float* n) { return p[0] * n[0] + p[1] * n[1] + p[2] * n[2]; }

// The start for cutting a brush side: BuildFaces trims this square with the brush's other planes.
// The corners run clockwise seen from the front, and SplitWinding keeps that order.
Winding BaseWinding(const Plane& p)
{
    // A square of 1e6 units on the plane, around the point of the plane nearest the origin.
    int axis = 0;
    for (int i = 1; i < 3; i++)
        if (std::fabs(p.n[i]) > std::fabs(p.n[axis])) axis = i;
    double up[3] = {0, 0, 0};
    // The helper direction must not be parallel to the normal, or nothing would be left after the
    // projection below: a plane that faces mostly along z starts from x, the others from z.
    up[axis == 2 ? 0 : 2] = 1;
    double n[3] = {p.n[0], p.n[1], p.n[2]};
    double d = up[0] * n[0] + up[1] * n[1] + up[2] * n[2];
    for (int i = 0; i < 3; i++) up[i] -= d * n[i];
    double len = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
    for (double& v : up) v /= len;
    double right[3] = {up[1] * n[2] - up[2] * n[1], up[2] * n[0] - up[0] * n[2], up[0] * n[1] - up[1] * n[0]};
    constexpr double kHalf = 1e6;
    Winding w(4);
    for (int i = 0; i < 3; i++) {
        double o = n[i] * p.d;
        w[0][i] = o - right[i] * kHalf + up[i] * kHalf;
        w[1][i] = o + right[i] * kHalf + up[i] * kHalf;
        w[2][i] = o + right[i] * kHalf - up[i] * kHalf;
        w[3][i] = o - right[i] * kHalf - up[i] * kHalf;
    }
    return w;
}

// Splits w by the plane (n, d); on-plane points go to both halves. Returns 0 when w is
// wholly on the plane, else 1.
int SplitWinding(const Winding& w, const float* n, double d, Winding& front, Winding& back)
{
    front.clear();
    back.clear();
    const size_t count = w.size();
    std::vector<double> dist(count);
    std::vector<int> side(count);
    bool any_front = false, any_back = false;
    for (size_t i = 0; i < count; i++) {
        dist[i] = Dot(w[i], n) - d;
        // Points within kOnEpsilon count as lying on the plane, so rounding noise from earlier
        // cuts does not shave off slivers.
        side[i] = dist[i] > kOnEpsilon ? 1 : dist[i] < -kOnEpsilon ? 2 : 0;
        any_front |= side[i] == 1;
        any_back |= side[i] == 2;
    }
    if (!any_front && !any_back) return 0;
    // A polygon that merely touches the plane goes whole to its own side and the other result
    // stays empty; callers test for empty to see whether a real cut took place.
    if (!any_back) {
        front = w;
        return 1;
    }
    if (!any_front) {
        back = w;
        return 1;
    }
    for (size_t i = 0; i < count; i++) {
        const Point& p = w[i];
        if (side[i] != 2) front.push_back(p);
        if (side[i] != 1) back.push_back(p);
        const size_t j = (i + 1) % count;
        // A new point is needed only where an edge runs from one strict side to the other.
        // On-plane corners were already given to both halves and would otherwise appear twice.
        if (side[i] == 0 || side[j] == 0 || side[i] == side[j]) continue;
        // The share of the edge up to the plane: distances 3 and -1 give t = 0.75.
        const double t = dist[i] / (dist[i] - dist[j]);
        Point mid;
        for (int k = 0; k < 3; k++) mid[k] = p[k] + (w[j][k] - p[k]) * t;
        front.push_back(mid);
        back.push_back(mid);
    }
    if (front.size() < 3) front.clear();
    if (back.size() < 3) back.clear();
    return 1;
}

// The mean of the corners, which lies inside a convex polygon; BuildFaces uses it as the sample
// point for the whole piece.
Point Centre(const Winding& w)
{
    Point c{0, 0, 0};
    for (const Point& p : w)
        for (int i = 0; i < 3; i++) c[i] += p[i] / static_cast<double>(w.size());
    return c;
}

// Removes the small error left by cutting, so that corners computed along different ways become
// equal and FinishFaces can share them. 63.9996 becomes 64, while 63.95 is a real position and
// stays.
double Snap(double v)
{
    const double r = std::round(v * 8) / 8;   // eighths: what the wire and the grid use
    return std::fabs(v - r) < 0.001 ? r : v;
}

// Replaces the pieces with what the cutter leaves uncovered. A piece is peeled plane by plane: the
// part in front of a plane is outside the cutter and kept, the part behind goes on to the next
// plane, and what is behind them all is dropped.
void Builder::CarveFace(const Brush& cutter, const double* normal, std::vector<Winding>& pieces) const
{
    std::vector<Winding> kept;
    for (const Winding& piece : pieces) {
        bool apart = false;
        for (int i = 0; i < 3 && !apart; i++) {
            double lo = 1e30, hi = -1e30;
            for (const Point& p : piece) {
                lo = std::min(lo, p[i]);
                hi = std::max(hi, p[i]);
            }
            // Without this test a distant cutter would still split the piece along its endless
            // planes and leave needless fragments.
            apart = hi < cutter.mins[i] - 0.5 || lo > cutter.maxs[i] + 0.5;
        }
        if (apart) {
            kept.push_back(piece);
            continue;
        }
        Winding rest = piece, front, back;
        for (int q : cutter.planes) {
            const Plane& plane = planes_[q];
            if (!SplitWinding(rest, plane.n, plane.d, front, back)) {
                // On the cutter's own side plane: facing the same way it stays outside.
                const double facing = normal[0] * plane.n[0] + normal[1] * plane.n[1] + normal[2] * plane.n[2];
                // Two crates side by side show both cases. Their touching sides face each other,
                // so facing is -1, the piece stays in rest and the other planes decide how much is
                // covered. Their level tops face the same way, facing is 1 and the top is kept.
                if (facing > 0) {
                    kept.push_back(rest);
                    rest.clear();
                }
            } else {
                if (!front.empty()) kept.push_back(front);
                rest = back;
            }
            if (rest.empty()) break;
        }
        // What is left lies inside the cutter: covered.
    }
    pieces.swap(kept);
}

// Cuts at a fixed distance from the low end along a texture axis and calls itself for both halves,
// so a length of 2.5 limits gives 1, 1 and 0.5. The second axis is looked at once the first is
// short enough. Lengths are measured along the texture vectors, so on a slope they are the
// projected ones.
void Builder::SplitLong(const Winding& w, int texinfo, std::vector<Winding>& out) const
{
    for (int axis = 0; axis < 2; axis++) {
        const float* v = texinfos_[texinfo].vecs[axis];
        double lo = 1e30, hi = -1e30;
        for (const Point& p : w) {
            lo = std::min(lo, Dot(p, v));
            hi = std::max(hi, Dot(p, v));
        }
        if (hi - lo <= kBspFaceSplit + kOnEpsilon) continue;
        Winding front, back;
        SplitWinding(w, v, lo + kBspFaceSplit, front, back);
        if (!back.empty()) SplitLong(back, texinfo, out);
        if (!front.empty()) SplitLong(front, texinfo, out);
        return;
    }
    out.push_back(w);
}

// Sends a polygon down the tree until a node's plane holds it, splitting it where a plane cuts
// through. face comes by value, so both halves carry their own copy. The first matching node takes
// the face, which is then stored once.
void Builder::PlaceFace(const Winding& w, int node, Face face)
{
    while (node >= 0) {
        const Node& n = nodes_[node];
        const Plane& plane = planes_[n.plane];
        Winding front, back;
        if (!SplitWinding(w, plane.n, plane.d, front, back)) {
            face.points = w;
            face.plane = n.plane;
            // The plane recorded is the node's, which can face the other way than the brush side:
            // a wall's -x side on a node plane that points to +x gets side 1.
            face.side = face.normal[0] * plane.n[0] + face.normal[1] * plane.n[1] + face.normal[2] * plane.n[2] < 0;
            face.node = node;
            faces_.push_back(face);
            return;
        }
        if (!front.empty() && !back.empty()) {
            PlaceFace(front, n.children[0], face);
            PlaceFace(back, n.children[1], face);
            return;
        }
        node = n.children[front.empty() ? 1 : 0];
    }
    // Reached a leaf without meeting its plane: it lies inside a solid and is never seen.
}

// Lists the face in the open leafs in front of it. The walk starts at the child on the side the
// face looks to, so the leaf behind the face is never entered.
void Builder::MarkLeafs(const Winding& w, int node, int face)
{
    while (node >= 0) {
        const Node& n = nodes_[node];
        const Plane& plane = planes_[n.plane];
        Winding front, back;
        if (!SplitWinding(w, plane.n, plane.d, front, back)) {
            const Face& f = faces_[face];
            // The same plane can come up again further down. The face then follows its own normal,
            // so it still ends in the space it is seen from.
            const bool along = f.normal[0] * plane.n[0] + f.normal[1] * plane.n[1] + f.normal[2] * plane.n[2] > 0;
            node = n.children[along ? 0 : 1];
            continue;
        }
        if (!front.empty() && !back.empty()) {
            MarkLeafs(front, n.children[0], face);
            MarkLeafs(back, n.children[1], face);
            return;
        }
        node = n.children[front.empty() ? 1 : 0];
    }
    const int leaf = -1 - node;
    if (leafs_[leaf].contents & CONTENTS_SOLID) return;
    auto& list = leaf_faces_[leaf];
    // Split parts of one face can reach the same leaf more than once. Faces are handled in rising
    // order, so a repeat can only be the last entry and no search is needed.
    if (list.empty() || list.back() != face) list.push_back(face);
}

void Builder::BuildFaces()
{
    const Model& world = models_[0];
    // Which solid brushes of the same model touch each brush (boxes within half a unit), found
    // by sweeping along x: a side is carved only by those.
    std::vector<std::vector<int>> touching(brushes_.size());
    std::vector<int> order(brushes_.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return brushes_[a].mins[0] < brushes_[b].mins[0]; });
    for (size_t i = 0; i < order.size(); i++) {
        const Brush& a = brushes_[order[i]];
        // The brushes are sorted by their low x, so the first one that starts more than half a
        // unit past a's end closes the search: later ones start no nearer.
        for (size_t j = i + 1; j < order.size() && brushes_[order[j]].mins[0] <= a.maxs[0] + 0.5f; j++) {
            const Brush& c = brushes_[order[j]];
            if (c.group != a.group) continue;
            bool overlap = true;
            for (int k = 1; k < 3; k++) overlap &= c.mins[k] <= a.maxs[k] + 0.5f && c.maxs[k] >= a.mins[k] - 0.5f;
            if (!overlap) continue;
            // Only solid brushes cover faces, so each of the pair is listed as a cutter for the
            // other if it is solid itself. Water in front of a wall therefore does not remove the
            // wall's face.
            if (c.contents & CONTENTS_SOLID) touching[order[i]].push_back(order[j]);
            if (a.contents & CONTENTS_SOLID) touching[order[j]].push_back(order[i]);
        }
    }
    // Brushes with equal low x may come out of the sort above in either order. Sorting by index
    // fixes the carving order and with it the bytes of the file.
    for (auto& list : touching) std::sort(list.begin(), list.end());
    for (size_t b = 0; b < brushes_.size(); b++) {
        const Brush& brush = brushes_[b];
        if (!(brush.contents & kDrawnContents)) continue;
        for (size_t k = 0; k < brush.planes.size(); k++) {
            const Plane& side = planes_[brush.planes[k]];
            Winding w = BaseWinding(side), front, back;
            for (size_t q = 0; q < brush.planes.size() && !w.empty(); q++) {
                if (q == k) continue;
                const Plane& cut = planes_[brush.planes[q]];
                // A plane that coincides with the side returns 0 and leaves the polygon alone. If
                // the polygon is wholly in front, back is empty: this side is cut off completely
                // by others and gives no face.
                if (SplitWinding(w, cut.n, cut.d, front, back)) w = back;
            }
            if (w.size() < 3) continue;
            const double normal[3] = {side.n[0], side.n[1], side.n[2]};
            // Cut first, so that each part is carved only where it lies.
            std::vector<Winding> parts, pieces;
            SplitLong(w, brush.texinfos[k], parts);
            for (const Winding& part : parts) {
                std::vector<Winding> carved{part};
                for (int c : touching[b]) {
                    if (carved.empty()) break;
                    CarveFace(brushes_[c], normal, carved);
                }
                pieces.insert(pieces.end(), carved.begin(), carved.end());
            }
            for (Winding& piece : pieces) {
                if (brush.group == 0) {
                    // A face looking out of the world's hull is seen from nowhere.
                    Point c = Centre(piece);
                    bool inside = true;
                    for (int i = 0; i < 3; i++) {
                        // Looks half a unit out from the piece. A hull ending at x = 272 has its
                        // outer face sampled at 272.5, which is outside, so the face is dropped.
                        // Brush models skip this, since their outer sides are the ones seen.
                        const double at = c[i] + normal[i] * 0.5;
                        inside &= at > world.mins[i] && at < world.maxs[i];
                    }
                    if (!inside) continue;
                }
                for (Point& p : piece)
                    for (double& v : p) v = Snap(v);
                Face face{};
                face.texinfo = brush.texinfos[k];
                face.brush = static_cast<int>(b);
                std::copy(normal, normal + 3, face.normal);
                PlaceFace(piece, models_[brush.group].headnode, face);
            }
        }
    }
    // Nodes and models refer to faces as runs, so faces of a node have to be neighbours. The
    // stable sort keeps their creation order within a node, and from here on the indices are
    // final.
    std::stable_sort(faces_.begin(), faces_.end(), [](const Face& a, const Face& b) { return a.node < b.node; });
    node_first_face_.assign(nodes_.size(), 0);
    node_face_count_.assign(nodes_.size(), 0);
    // Counting down makes the last write for a node its lowest face index, the start of its run.
    for (size_t f = faces_.size(); f-- > 0;) {
        node_first_face_[faces_[f].node] = static_cast<int>(f);
        node_face_count_[faces_[f].node]++;
    }
    leaf_faces_.assign(leafs_.size(), {});
    for (size_t f = 0; f < faces_.size(); f++) {
        const Face& face = faces_[f];
        const Node& n = nodes_[face.node];
        MarkLeafs(face.points, n.children[face.side], static_cast<int>(f));
    }
}

// Vertices and edges shared between faces, each face's edge loop, and its light maps: one
// uniform map per light style over the face's 16-unit light grid, laid out as the renderer
// measures the face.
void Builder::FinishFaces()
{
    // Corners match on exact float values, which relies on Snap having evened them out in
    // BuildFaces.
    std::map<std::array<float, 3>, int> vertex_index;
    std::map<std::pair<int, int>, int> edge_index;
    edges_.assign(1, {0, 0});   // edge 0 cannot be named backwards
    bool any_light = !scene_.lights.empty();
    for (const Brush& b : brushes_) any_light |= b.source->own_light;
    for (const Face& face : faces_) {
        face_first_edge_.push_back(static_cast<int>(surfedges_.size()));
        std::vector<int> loop;
        for (const Point& p : face.points) {
            std::array<float, 3> v = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
            auto it = vertex_index.find(v);
            if (it == vertex_index.end()) {
                it = vertex_index.emplace(v, static_cast<int>(vertices_.size())).first;
                vertices_.push_back(v);
            }
            // Corners that become equal as floats would give an edge of length zero; the closing
            // corner gets the same treatment below.
            if (loop.empty() || loop.back() != it->second) loop.push_back(it->second);
        }
        if (loop.size() > 1 && loop.front() == loop.back()) loop.pop_back();
        for (size_t i = 0; i < loop.size(); i++) {
            const int a = loop[i], b = loop[(i + 1) % loop.size()];
            // The key ignores direction, so neighbouring faces that walk the same border in
            // opposite ways find one edge.
            auto it = edge_index.find({std::min(a, b), std::max(a, b)});
            if (it == edge_index.end()) {
                it = edge_index.emplace(std::make_pair(std::min(a, b), std::max(a, b)), static_cast<int>(edges_.size())).first;
                edges_.push_back({a, b});
            }
            // The sign tells the direction: if edge 5 is stored as 2 to 7, a face that goes from 7
            // to 2 writes -5.
            surfedges_.push_back(edges_[it->second][0] == a ? it->second : -it->second);
        }

        const Texinfo& t = texinfos_[face.texinfo];
        const bsp_brush_t& source = *brushes_[face.brush].source;
        // 255 marks a slot without a light map; an offset of -1 below means that the face has none
        // at all.
        std::array<uint8_t, 4> styles = {255, 255, 255, 255};
        int offset = -1;
        // Sky and warped surfaces, unlit brushes and scenes without light get no maps. If just
        // some brushes bring their own light, the rest keep offset -1.
        if (any_light && !(t.flags & (SURF_SKY | SURF_WARP)) && !source.unlit &&
            (source.own_light || !scene_.lights.empty())) {
            float lo[2] = {999999, 999999}, hi[2] = {-99999, -99999};
            for (int v : loop)
                for (int j = 0; j < 2; j++) {
                    const float* x = vertices_[v].data();
                    // The extents decide on which side of a grid line an edge falls. Precision and
                    // order of the sums matter here: another result could change the size by one
                    // and shift the rows of the map against the reader's idea of them.
                    const float val = (x[0] * t.vecs[j][0] + x[1] * t.vecs[j][1]) + x[2] * t.vecs[j][2] + t.vecs[j][3];
                    lo[j] = std::min(lo[j], val);
                    hi[j] = std::max(hi[j], val);
                }
            int size[2];
            for (int j = 0; j < 2; j++)
                size[j] = static_cast<int>(std::ceil(hi[j] / BSP_LIGHT_GRID) - std::floor(lo[j] / BSP_LIGHT_GRID)) + 1;
            std::vector<bsp_light_t> maps = scene_.lights;
            // A brush's own light takes the place of the scene's lights instead of adding to them,
            // and uses style 0.
            if (source.own_light) maps = {{source.light, 0}};
            offset = static_cast<int>(lighting_.size());
            for (size_t m = 0; m < maps.size(); m++) {
                // The maps follow one another from the single offset, in the order of the styles.
                // m stays within the four slots because Build refuses a scene with more lights.
                styles[m] = static_cast<uint8_t>(maps[m].style);
                for (int texel = 0; texel < size[0] * size[1]; texel++)
                    for (float c : maps[m].rgb) lighting_.push_back(static_cast<uint8_t>(std::clamp(std::lround(c), 0L, 255L)));
            }
        }
        face_styles_.push_back(styles);
        face_light_offset_.push_back(offset);
    }
}

// Writes the tables FinishFaces made. Face records take 20 bytes in the standard layout and 28 in
// the extended one, because plane, side, edge count and texture record grow from 16 to 32 bits.
void Builder::WriteFaces(Out* lumps)
{
    const bool ext = scene_.extended;
    for (const auto& v : vertices_)
        for (float f : v) lumps[LUMP_VERTEXES].F(f);
    for (const auto& e : edges_)
        for (int v : e) ext ? lumps[LUMP_EDGES].I32(v) : lumps[LUMP_EDGES].I16(v);
    for (int e : surfedges_) lumps[LUMP_SURFEDGES].I32(e);
    for (size_t f = 0; f < faces_.size(); f++) {
        const Face& face = faces_[f];
        const int first = face_first_edge_[f];
        // The loops lie one after another, so a face ends where the next one begins, and the last
        // ends with the table.
        const int count = (f + 1 < faces_.size() ? face_first_edge_[f + 1] : static_cast<int>(surfedges_.size())) - first;
        Out& o = lumps[LUMP_FACES];
        if (ext) {
            o.I32(face.plane);
            o.I32(face.side);
            o.I32(first);
            o.I32(count);
            o.I32(face.texinfo);
        } else {
            o.I16(face.plane);
            o.I16(face.side);
            o.I32(first);
            o.I16(count);
            o.I16(face.texinfo);
        }
        for (uint8_t s : face_styles_[f]) o.U8(s);
        o.I32(face_light_offset_[f]);
    }
    lumps[LUMP_LIGHTING].b = lighting_;
}

// Build calls this twice: before the trees, when brushes, planes and texture records are known,
// and again after the faces, when splits have added planes and the other tables are filled. The
// extended layout stores 32-bit indices and passes at once.
bool Builder::CheckLimits(int area_count, std::string* error) const
{
    if (scene_.extended) return true;
    // The standard layout stores these in 16 bits or caps them.
    struct Limit {
        const char* what;
        size_t count, limit;
    } limits[] = {
        {"planes", planes_.size(), 65536},       {"nodes", nodes_.size(), 65536},
        {"leafs", leafs_.size(), 65536},         {"leaf brushes", leaf_brushes_.size(), 65536},
        {"brushes", brushes_.size(), 8192},      {"texture infos", texinfos_.size(), 8192},
        {"models", scene_.models.size() + 1, 1024}, {"areas", size_t(area_count) + 1, 256},
        {"faces", faces_.size(), 65536},         {"vertices", vertices_.size(), 65536},
        {"edges", edges_.size(), 65536},
    };
    for (const auto& l : limits) {
        // The limit itself is allowed: 65536 entries have 65535 as their highest index, which
        // still fits 16 bits.
        if (l.count > l.limit) {
            if (error) *error = std::string("too many ") + l.what + " for the standard layout";
            return false;
        }
    }
    return true;
}

// Runs the stages in order and stops at the first error with a reason. out is touched only by
// Write at the end, so a refused scene leaves it as it was.
bool Builder::Build(std::vector<uint8_t>& out, std::string* error)
{
    if (scene_.brushes.empty()) {
        if (error) *error = "a map needs at least one world brush";
        return false;
    }
    int area_count = std::max<int>(1, static_cast<int>(scene_.areas.size()));
    // BuildVisibility uses these numbers as table indices without a further check, so a bad portal
    // has to be refused here.
    for (const auto& p : scene_.portals) {
        if (p.area1 < 1 || p.area2 < 1 || p.area1 > area_count || p.area2 > area_count || p.area1 == p.area2) {
            if (error) *error = "portal joins a missing area";
            return false;
        }
    }
    if (!(scene_.cluster_size > 0)) {
        if (error) *error = "cluster size must be positive";
        return false;
    }

    // Leaf 0 stands for the solid outside and is never reached through the tree.
    leafs_.push_back({CONTENTS_SOLID, -1, 0, {}, {}, 0, 0});

    // groups[0] holds the world's brush indices and groups[n] those of model n, the model that
    // entities name as "*n".
    std::vector<std::vector<int>> groups;
    groups.emplace_back();
    for (const auto& b : scene_.brushes) {
        if (!AddBrush(b, error)) return false;
        brushes_.back().group = 0;
        groups[0].push_back(static_cast<int>(brushes_.size()) - 1);
    }
    for (const auto& model : scene_.models) {
        groups.emplace_back();
        for (const auto& b : model) {
            if (!AddBrush(b, error)) return false;
            brushes_.back().group = static_cast<int>(groups.size()) - 1;
            groups.back().push_back(static_cast<int>(brushes_.size()) - 1);
        }
    }
    // FinishFaces writes one style per light into an array of four, which makes this a
    // precondition for it.
    if (scene_.lights.size() > BSP_MAX_LIGHT_STYLES) {
        if (error) *error = "a face carries at most 4 light styles";
        return false;
    }

    // Counts known before the tree is built are checked first: the tree of a big scene is slow.
    if (!CheckLimits(area_count, error)) return false;
    for (size_t g = 0; g < groups.size(); g++) {
        Region region{};
        for (int i = 0; i < 3; i++) {
            region.mins[i] = 1e30f;
            region.maxs[i] = -1e30f;
        }
        for (int b : groups[g]) {
            for (int i = 0; i < 3; i++) {
                region.mins[i] = std::min(region.mins[i], brushes_[b].mins[i]);
                region.maxs[i] = std::max(region.maxs[i], brushes_[b].maxs[i]);
            }
        }
        // A model without brushes would keep the reversed starting box; it becomes a point at the
        // origin, which the margin then widens to 16 units.
        if (groups[g].empty()) {
            for (int i = 0; i < 3; i++) region.mins[i] = region.maxs[i] = 0;
        }
        Model m{};
        for (int i = 0; i < 3; i++) {
            // The model keeps its true bounds, taken before the margin is added; BuildFaces tests
            // against these when it drops the outer hull.
            m.mins[i] = region.mins[i];
            m.maxs[i] = region.maxs[i];
            region.mins[i] -= kRootMargin;
            region.maxs[i] += kRootMargin;
        }
        if (g == 0) {
            std::copy(region.mins, region.mins + 3, world_mins_);
            std::copy(region.maxs, region.maxs + 3, world_maxs_);
        }
        // BuildTree stores its root before its children, and the fallback node below is the first
        // one pushed when there was no split, so in both cases the root lands on this index.
        int head = static_cast<int>(nodes_.size());
        // Every model gets at least one node: a split through the middle of its region.
        int root = BuildTree(region, groups[g], g == 0);
        // With no plane to split on, as in a model without brushes, the tree is a lone leaf, but a
        // head node has to be a node. Both sides get the same contents, and the second leaf has
        // its own copy of the brush run.
        if (root < 0) {
            float mid = (region.mins[0] + region.maxs[0]) * 0.5f;
            int plane = FindPlane(1, 0, 0, mid);
            nodes_.push_back({plane, {root, 0}, {}, {}});
            std::copy(region.mins, region.mins + 3, nodes_.back().mins);
            std::copy(region.maxs, region.maxs + 3, nodes_.back().maxs);
            Leaf copy = leafs_[-1 - root];
            copy.first_brush = static_cast<int>(leaf_brushes_.size());
            for (int i = 0; i < leafs_[-1 - root].brush_count; i++)
                leaf_brushes_.push_back(leaf_brushes_[leafs_[-1 - root].first_brush + i]);
            leafs_.push_back(copy);
            nodes_.back().children[1] = -1 - (static_cast<int>(leafs_.size()) - 1);
        }
        m.headnode = head;
        models_.push_back(m);
    }
    if (leaf_brushes_.empty()) leaf_brushes_.push_back(0);   // the format wants at least one

    // BuildFaces needs the finished trees and head nodes, and FinishFaces needs the faces in their
    // final order, as its tables run in step with faces_.
    BuildFaces();
    FinishFaces();
    if (!CheckLimits(area_count, error)) return false;
    BuildVisibility();
    Write(out);
    return true;
}

void Builder::Write(std::vector<uint8_t>& out)
{
    const bool ext = scene_.extended;
    Out lumps[BSP_LUMP_COUNT];

    // Raw entity text is written as given and replaces the entity list, so the sky name is not
    // added to it either.
    std::string entities = scene_.raw_entities;
    if (entities.empty()) {
        std::vector<bsp_entity_t> list = scene_.entities;
        // The world entity has to come first, so one is put in front if the list does not open
        // with it. A sky key already set there wins over scene_.sky.
        bool has_world = !list.empty() && !list[0].empty() && list[0][0].first == "classname" &&
                         list[0][0].second == "worldspawn";
        if (!has_world) list.insert(list.begin(), bsp_entity_t{{"classname", "worldspawn"}});
        if (!scene_.sky.empty()) {
            bool has_sky = false;
            for (const auto& kv : list[0]) has_sky |= kv.first == "sky";
            if (!has_sky) list[0].push_back({"sky", scene_.sky});
        }
        entities = Tool_EntityText(list);
    }
    for (char c : entities) lumps[LUMP_ENTITIES].U8(uint8_t(c));
    lumps[LUMP_ENTITIES].U8(0);

    for (const auto& p : planes_) {
        for (float f : p.n) lumps[LUMP_PLANES].F(f);
        lumps[LUMP_PLANES].F(p.d);
        // Types 0 to 2 are given to normals along a positive axis, where a reader can take one
        // coordinate in place of the full product. Others get 3 or more: (0, -1, 0) is written as
        // 4.
        int type = 3;
        for (int i = 0; i < 3; i++) {
            if (p.n[i] == 1) type = i;
            if (p.n[i] == -1) type = 3 + i;
        }
        lumps[LUMP_PLANES].I32(type);
    }

    lumps[LUMP_VISIBILITY].b = vis_;

    for (const auto& n : nodes_) {
        lumps[LUMP_NODES].I32(n.plane);
        lumps[LUMP_NODES].I32(n.children[0]);
        lumps[LUMP_NODES].I32(n.children[1]);
        for (int i = 0; i < 3; i++) ext ? lumps[LUMP_NODES].F(n.mins[i]) : lumps[LUMP_NODES].I16(ClampShort(n.mins[i]));
        for (int i = 0; i < 3; i++) ext ? lumps[LUMP_NODES].F(n.maxs[i]) : lumps[LUMP_NODES].I16(ClampShort(n.maxs[i]));
        // The position in the vector is the node's index, which selects its run of faces.
        const int node = static_cast<int>(&n - nodes_.data());
        if (ext) {
            lumps[LUMP_NODES].I32(node_first_face_[node]);
            lumps[LUMP_NODES].I32(node_face_count_[node]);
        } else {
            lumps[LUMP_NODES].I16(node_first_face_[node]);
            lumps[LUMP_NODES].I16(node_face_count_[node]);
        }
    }

    for (const auto& t : texinfos_) {
        for (int v = 0; v < 2; v++)
            for (int i = 0; i < 4; i++) lumps[LUMP_TEXINFO].F(t.vecs[v][i]);
        lumps[LUMP_TEXINFO].I32(t.flags);
        lumps[LUMP_TEXINFO].I32(t.value);
        lumps[LUMP_TEXINFO].Text(t.name, 32);
        lumps[LUMP_TEXINFO].I32(t.next);
    }
    WriteFaces(lumps);

    // The face lists are written leaf by leaf into one lump, and this running total is the start
    // of the next leaf's run.
    int leaf_face = 0;
    for (const auto& l : leafs_) {
        const auto& marks = leaf_faces_[&l - leafs_.data()];
        const int first_mark = leaf_face, mark_count = static_cast<int>(marks.size());
        leaf_face += mark_count;
        for (int f : marks) ext ? lumps[LUMP_LEAFFACES].I32(f) : lumps[LUMP_LEAFFACES].I16(f);
        lumps[LUMP_LEAFS].I32(l.contents);
        if (ext) {
            lumps[LUMP_LEAFS].I32(l.cluster);
            lumps[LUMP_LEAFS].I32(l.area);
            for (int i = 0; i < 3; i++) lumps[LUMP_LEAFS].F(l.mins[i]);
            for (int i = 0; i < 3; i++) lumps[LUMP_LEAFS].F(l.maxs[i]);
            lumps[LUMP_LEAFS].I32(first_mark);
            lumps[LUMP_LEAFS].I32(mark_count);
            lumps[LUMP_LEAFS].I32(l.first_brush);
            lumps[LUMP_LEAFS].I32(l.brush_count);
        } else {
            lumps[LUMP_LEAFS].I16(l.cluster);
            lumps[LUMP_LEAFS].I16(l.area);
            for (int i = 0; i < 3; i++) lumps[LUMP_LEAFS].I16(ClampShort(l.mins[i]));
            for (int i = 0; i < 3; i++) lumps[LUMP_LEAFS].I16(ClampShort(l.maxs[i]));
            lumps[LUMP_LEAFS].I16(first_mark);
            lumps[LUMP_LEAFS].I16(mark_count);
            lumps[LUMP_LEAFS].I16(l.first_brush);
            lumps[LUMP_LEAFS].I16(l.brush_count);
        }
    }

    for (int b : leaf_brushes_) ext ? lumps[LUMP_LEAFBRUSHES].I32(b) : lumps[LUMP_LEAFBRUSHES].I16(b);

    for (const auto& m : models_) {
        for (float f : m.mins) lumps[LUMP_MODELS].F(f);
        for (float f : m.maxs) lumps[LUMP_MODELS].F(f);
        for (int i = 0; i < 3; i++) lumps[LUMP_MODELS].F(0);
        lumps[LUMP_MODELS].I32(m.headnode);
        // The model's nodes are one run and faces are ordered by node: its faces are one run.
        const size_t next = &m - models_.data() + 1;
        const int end_node = next < models_.size() ? models_[next].headnode : static_cast<int>(nodes_.size());
        // Starting first at the end and last at the same value marks an empty run; a model without
        // faces is written as 0, 0.
        int first = static_cast<int>(faces_.size()), last = first;
        for (size_t f = 0; f < faces_.size(); f++)
            if (faces_[f].node >= m.headnode && faces_[f].node < end_node) {
                first = std::min(first, static_cast<int>(f));
                last = static_cast<int>(f) + 1;
            }
        lumps[LUMP_MODELS].I32(first < last ? first : 0);
        lumps[LUMP_MODELS].I32(first < last ? last - first : 0);
    }

    // Sides are written brush by brush in the same pass, so the running total is the index of the
    // brush's first side.
    int side = 0;
    for (const auto& b : brushes_) {
        lumps[LUMP_BRUSHES].I32(side);
        lumps[LUMP_BRUSHES].I32(static_cast<int>(b.planes.size()));
        lumps[LUMP_BRUSHES].I32(b.contents);
        side += static_cast<int>(b.planes.size());
        for (size_t k = 0; k < b.planes.size(); k++) {
            ext ? lumps[LUMP_BRUSHSIDES].I32(b.planes[k]) : lumps[LUMP_BRUSHSIDES].I16(b.planes[k]);
            ext ? lumps[LUMP_BRUSHSIDES].I32(b.texinfos[k]) : lumps[LUMP_BRUSHSIDES].I16(b.texinfos[k]);
        }
    }

    // Areas: area 0 is never used; each portal appears once from each of its two areas, after
    // an unused record 0.
    int area_count = std::max<int>(1, static_cast<int>(scene_.areas.size()));
    lumps[LUMP_AREAS].I32(0);
    lumps[LUMP_AREAS].I32(0);
    lumps[LUMP_AREAPORTALS].I32(0);
    lumps[LUMP_AREAPORTALS].I32(0);
    // With one portal between areas 1 and 2, record 1 is portal 1 leading to area 2 and record 2
    // is portal 1 leading to area 1. The shared number ties the two ends together; area 1 is
    // written as count 1 from record 1, area 2 as count 1 from record 2.
    int record = 1;
    for (int a = 1; a <= area_count; a++) {
        int first = record;
        for (size_t i = 0; i < scene_.portals.size(); i++) {
            const auto& p = scene_.portals[i];
            if (p.area1 != a && p.area2 != a) continue;
            lumps[LUMP_AREAPORTALS].I32(static_cast<int>(i) + 1);
            lumps[LUMP_AREAPORTALS].I32(p.area1 == a ? p.area2 : p.area1);
            record++;
        }
        lumps[LUMP_AREAS].I32(record - first);
        lumps[LUMP_AREAS].I32(first);
    }

    out.assign(BSP_HEADER_SIZE, 0);
    std::memcpy(out.data(), ext ? BSP_IDENT_EXTENDED : BSP_IDENT, 4);
    LE_WriteU32(out.data() + 4, BSP_VERSION);
    // Each lump starts on a multiple of 4, and the padding is not part of the length. Lump i has
    // its offset at byte 8 + i * 8 and its length 4 bytes later, so lump 2 uses bytes 24 and 28.
    // data() is fetched anew each time because the insert can move the buffer.
    for (int i = 0; i < BSP_LUMP_COUNT; i++) {
        while (out.size() % 4) out.push_back(0);
        int offset = i == 16 ? 0 : static_cast<int>(out.size());
        LE_WriteU32(out.data() + 8 + i * 8, static_cast<uint32_t>(offset));
        LE_WriteU32(out.data() + 12 + i * 8, static_cast<uint32_t>(lumps[i].b.size()));
        out.insert(out.end(), lumps[i].b.begin(), lumps[i].b.end());
    }
}

}  // namespace

// The builder keeps a reference to the scene, which is enough as it lives only for this call. out
// is emptied first, so it is empty whenever the result is false.
bool Tool_BuildBsp(const bsp_scene_t& scene, std::vector<uint8_t>& out, std::string* error)
{
    Builder builder(scene);
    out.clear();
    return builder.Build(out, error);
}

// For callers who do not need the reason: a refused scene comes back as an empty vector.
std::vector<uint8_t> Tool_BuildBsp(const bsp_scene_t& scene)
{
    std::vector<uint8_t> out;
    if (!Tool_BuildBsp(scene, out, nullptr)) out.clear();
    return out;
}

// mins and maxs are the hollow inside; six slabs go around it. Each slab also covers the thickness
// on the other two axes, so they overlap along the edges and leave no gap in the corners. For a
// room from -256 to 256 on floor 0 with thickness 16, the floor slab spans -272 to 272 and -16 to
// 0. The thickness must be positive, or AddBrush refuses the flat slabs.
void Tool_AddRoom(bsp_scene_t& scene, std::array<float, 3> mins, std::array<float, 3> maxs, float thickness)
{
    for (int axis = 0; axis < 3; axis++) {
        for (int side = 0; side < 2; side++) {
            bsp_brush_t b;
            for (int i = 0; i < 3; i++) {
                b.mins[i] = mins[i] - thickness;
                b.maxs[i] = maxs[i] + thickness;
            }
            if (side == 0) {
                b.maxs[axis] = mins[axis];
            } else {
                b.mins[axis] = maxs[axis];
            }
            b.texture = axis == 2 ? (side == 0 ? "dvx/floor" : "dvx/ceiling") : "dvx/wall";
            scene.brushes.push_back(b);
        }
    }
}

// Also the base of Tool_ItemRoomScene, which replaces entities[0] and therefore needs the world
// entity to stay first here.
bsp_scene_t Tool_BoxRoomScene()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 256});
    scene.lights = {{{150, 150, 150}, 0}};
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Box room"}, {"sounds", "2"}},   // music track 2
        {{"classname", "info_player_start"}, {"origin", "0 0 25"}, {"angle", "0"}},
        {{"classname", "info_player_deathmatch"}, {"origin", "-128 -128 25"}, {"angle", "45"}},
        {{"classname", "info_player_deathmatch"}, {"origin", "128 128 25"}, {"angle", "225"}},
    };
    return scene;
}

std::vector<uint8_t> Tool_BuildBoxRoom() { return Tool_BuildBsp(Tool_BoxRoomScene()); }

bsp_scene_t Tool_LitRoomScene()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-384, -384, 0}, {384, 384, 256});
    // The ceiling slab becomes the sky. The flag matters as much as the texture, as it is what
    // makes FinishFaces leave out the light maps; SURF_WARP does the same for the water below.
    for (bsp_brush_t& b : scene.brushes)
        if (b.texture == "dvx/ceiling") {
            b.texture = "dvx/sky";
            b.surface_flags = SURF_SKY;
        }
    bsp_brush_t water;
    water.mins = {-128, -128, 0};
    water.maxs = {128, 128, 32};
    // As the contents are not solid, the leafs inside the pool stay open: they get a cluster and
    // list the faces around them.
    water.contents = CONTENTS_WATER;
    water.texture = "dvx/water";
    water.surface_flags = SURF_WARP;
    scene.brushes.push_back(water);
    bsp_brush_t crate;
    crate.mins = {200, 200, 0};
    crate.maxs = {264, 264, 64};
    crate.texture = "dvx/crate";
    scene.brushes.push_back(crate);
    scene.lights = {{{160, 150, 140}, 0}};
    scene.sky = "dvxsky";
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Lit room"}},
        {{"classname", "info_player_start"}, {"origin", "-256 0 25"}, {"angle", "0"}},
    };
    return scene;
}

bsp_scene_t Tool_ItemRoomScene()
{
    bsp_scene_t scene = Tool_BoxRoomScene();
    bsp_brush_t spinner;
    spinner.mins = {-32, -32, 0};   // about its own origin: the entity places it
    spinner.maxs = {32, 32, 16};
    spinner.texture = "dvx/floor";
    // The first model of the scene, hence the "*1" in the func_rotating entity below; a model
    // added before it would shift that number.
    scene.models.push_back({spinner});
    scene.entities[0] = {{"classname", "worldspawn"}, {"message", "Item room"}};
    std::vector<bsp_entity_t> more = {
        {{"classname", "item_health_lg"}, {"origin", "64 0 16"}},
        {{"classname", "ammo_bullets"}, {"origin", "96 0 120"}},               // falls to the floor
        {{"classname", "item_armor_jacket"}, {"origin", "-64 -64 16"}},
        {{"classname", "weapon_shotgun"}, {"origin", "0 -96 16"}},
        {{"classname", "ammo_shells"}, {"origin", "264 0 64"}},                // inside the east wall
        {{"classname", "func_rotating"}, {"model", "*1"}, {"origin", "-128 128 0"}, {"spawnflags", "1"}, {"speed", "90"}},
        {{"classname", "dm_cashspawn"}, {"origin", "0 128 64"}, {"type", "cashroll"}, {"angle", "90"}},
        {{"classname", "dm_cashspawn"}, {"origin", "0 -128 64"}, {"angle", "270"}},
        {{"classname", "dm_safebag"}, {"origin", "-200 0 16"}, {"style", "1"}},
        {{"classname", "dm_safebag"}, {"origin", "200 0 16"}, {"style", "2"}},
        {{"classname", "dm_props_banner"}, {"origin", "-200 64 32"}, {"style", "1"}},
        {{"classname", "dm_props_banner"}, {"origin", "200 64 32"}, {"style", "2"}},
    };
    scene.entities.insert(scene.entities.end(), more.begin(), more.end());
    return scene;
}

// Makes a big room with one brush per grid cell, for maps of a wanted size. brush_count is an
// upper bound for the cells' brushes, but the six room slabs are added in any case.
bsp_scene_t Tool_GridScene(int brush_count)
{
    bsp_scene_t scene;
    scene.extended = true;
    // Six brushes go to the room and the rest fill a square: 106 gives 10 by 10 cells and a room
    // from -640 to 640. With 110 the root is rounded down, so the result is still 106 brushes.
    int cells = std::max(1, static_cast<int>(std::sqrt(std::max(1, brush_count - 6))));
    float span = cells * 64.0f;
    Tool_AddRoom(scene, {-span, -span, 0}, {span, span, 512});
    // A deterministic mix of pillars, low steps and floating crates on a 128-unit grid.
    unsigned seed = 12345;
    // Unsigned arithmetic wraps in a defined way, so the numbers are the same on every platform.
    // The order of the calls is part of the result: one more call in the loop changes the brushes
    // that follow.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int y = 0; y < cells && static_cast<int>(scene.brushes.size()) < brush_count; y++) {
        for (int x = 0; x < cells && static_cast<int>(scene.brushes.size()) < brush_count; x++) {
            bsp_brush_t b;
            float cx = -span + 64 + x * 128.0f, cy = -span + 64 + y * 128.0f;
            // Half widths run from 8 to 31, less than the 64 from a cell's centre to its border,
            // so brushes of neighbouring cells never touch.
            float half = 8 + static_cast<float>(next() % 24);
            float z0 = 0, z1;
            switch (next() % 3) {
            // At most 447 high, which stays below the ceiling at 512. Steps reach 23, and crates
            // hang from 64 to at most 351.
            case 0: z1 = 64 + static_cast<float>(next() % 384); break;      // pillar
            case 1: z1 = 8 + static_cast<float>(next() % 16); break;        // step
            default: z0 = 64 + static_cast<float>(next() % 256); z1 = z0 + 32; break;   // crate
            }
            b.mins = {cx - half, cy - half, z0};
            b.maxs = {cx + half, cy + half, z1};
            scene.brushes.push_back(b);
        }
    }
    scene.entities = {{{"classname", "info_player_start"}, {"origin", "0 0 25"}}};
    // A cluster covers 8 grid cells along an axis. The visibility rows grow with the square of the
    // cluster count, so small cells would cost a lot on a wide map.
    scene.cluster_size = 1024;
    return scene;
}

// One block in braces per entity, one quoted pair per line, in the given order. Nothing is
// escaped, so keys and values must be free of double quotes.
std::string Tool_EntityText(const std::vector<bsp_entity_t>& entities)
{
    std::string text;
    for (const auto& e : entities) {
        text += "{\n";
        for (const auto& kv : e) text += "\"" + kv.first + "\" \"" + kv.second + "\"\n";
        text += "}\n";
    }
    return text;
}

namespace {

// Stops at the first number that is missing or malformed; the ones read before it are already in
// out, so callers use the values only on success.
bool ReadFloats(std::istringstream& in, float* out, int count)
{
    for (int i = 0; i < count; i++)
        if (!(in >> out[i])) return false;
    return true;
}

// Reads "quoted words" of an entity line.
bool ReadQuoted(const std::string& line, size_t pos, std::vector<std::string>& words)
{
    while (pos < line.size()) {
        if (line[pos] == ' ' || line[pos] == '\t') {
            pos++;
            continue;
        }
        // Between the words only blanks and tabs may stand. There is no escape for a quote inside
        // a word, and "" gives an empty word.
        if (line[pos] != '"') return false;
        size_t end = line.find('"', pos + 1);
        if (end == std::string::npos) return false;
        words.push_back(line.substr(pos + 1, end - pos - 1));
        pos = end + 1;
    }
    return true;
}

}  // namespace

// Adds the statements to the scene as they are read, one per line. On an error it stops and names
// the line, and the scene keeps what came before it. Limits that need the whole scene, such as
// portal numbers, are left to Builder::Build.
bool Tool_ParseScene(const std::string& text, bsp_scene_t& scene, std::string* error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // Where "brush" adds to: the world, or the newest model after a "model" statement, until
    // "world" switches back.
    std::vector<bsp_brush_t>* target = &scene.brushes;
    // The brush that "plane" extends. It points into a vector, so it is set anew after each brush
    // and cleared by statements that can move the vector or change the target.
    bsp_brush_t* last = nullptr;
    auto fail = [&](const char* why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        number++;
        size_t hash = line.find('#');
        // On a line with a quote the # is left alone, as it may belong to an entity's value.
        if (hash != std::string::npos && line.find('"') == std::string::npos) line.resize(hash);
        std::istringstream in(line);
        std::string word;
        if (!(in >> word)) continue;
        if (word == "extended") {
            scene.extended = true;
        } else if (word == "novis") {
            scene.visibility = false;
        } else if (word == "cluster_size") {
            if (!(in >> scene.cluster_size) || !(scene.cluster_size > 0)) return fail("cluster_size needs a positive size");
        } else if (word == "brush") {
            bsp_brush_t b;
            float v[6];
            if (!ReadFloats(in, v, 6)) return fail("brush needs six numbers");
            b.mins = {v[0], v[1], v[2]};
            b.maxs = {v[3], v[4], v[5]};
            std::string key;
            // The options can come in any order and run to the end of the line; "anim" can be
            // repeated and adds one frame each time.
            while (in >> key) {
                if (key == "contents") {
                    if (!(in >> b.contents)) return fail("contents needs a number");
                } else if (key == "texture") {
                    if (!(in >> b.texture)) return fail("texture needs a name");
                } else if (key == "flags") {
                    if (!(in >> b.surface_flags)) return fail("flags needs a number");
                } else if (key == "value") {
                    if (!(in >> b.surface_value)) return fail("value needs a number");
                } else if (key == "anim") {
                    std::string frame;
                    if (!(in >> frame)) return fail("anim needs a texture name");
                    b.animation.push_back(frame);
                } else if (key == "unlit") {
                    b.unlit = true;
                } else if (key == "light") {
                    if (!ReadFloats(in, b.light.data(), 3)) return fail("light needs three numbers");
                    b.own_light = true;
                } else {
                    return fail("unknown brush option");
                }
            }
            target->push_back(b);
            last = &target->back();
        } else if (word == "light") {
            bsp_light_t light;
            if (!ReadFloats(in, light.rgb.data(), 3)) return fail("light needs three numbers");
            std::string key;
            // The style is optional. It ends at 254 because 255 is the mark for an unused slot in
            // a face's styles.
            if (in >> key) {
                if (key != "style" || !(in >> light.style) || light.style < 0 || light.style > 254)
                    return fail("light takes style 0..254");
            }
            if (scene.lights.size() >= BSP_MAX_LIGHT_STYLES) return fail("at most 4 light styles");
            scene.lights.push_back(light);
        } else if (word == "sky") {
            if (!(in >> scene.sky)) return fail("sky needs a name");
        } else if (word == "plane") {
            float v[4];
            if (!last) return fail("plane without a brush");
            if (!ReadFloats(in, v, 4)) return fail("plane needs four numbers");
            last->extra_planes.push_back({v[0], v[1], v[2], v[3]});
        } else if (word == "room") {
            float v[7];
            if (!ReadFloats(in, v, 6)) return fail("room needs six numbers");
            // The default is set after the failed read because the extraction itself may have
            // written a 0 into the value.
            if (!(in >> v[6])) v[6] = 16;
            Tool_AddRoom(scene, {v[0], v[1], v[2]}, {v[3], v[4], v[5]}, v[6]);
            // Rooms go to the world even while a model is the target, and their slabs can move the
            // world's brushes, so a "plane" after a room has no brush to extend.
            last = nullptr;
        } else if (word == "model") {
            scene.models.emplace_back();
            // Adding a model can move the earlier ones, so the address is taken after the
            // insertion.
            target = &scene.models.back();
            last = nullptr;
        } else if (word == "world") {
            target = &scene.brushes;
            last = nullptr;
        } else if (word == "area") {
            float v[6];
            if (!ReadFloats(in, v, 6)) return fail("area needs six numbers");
            scene.areas.push_back({{v[0], v[1], v[2]}, {v[3], v[4], v[5]}});
        } else if (word == "portal") {
            bsp_portal_t p;
            if (!(in >> p.area1 >> p.area2)) return fail("portal needs two area numbers");
            scene.portals.push_back(p);
        } else if (word == "entity") {
            std::vector<std::string> words;
            // Reads from just behind the word "entity". An odd number of words means a key without
            // a value and is refused, so the loop below can take them in pairs.
            if (!ReadQuoted(line, line.find("entity") + 6, words) || words.size() % 2)
                return fail("entity needs \"key\" \"value\" pairs");
            bsp_entity_t e;
            for (size_t i = 0; i < words.size(); i += 2) e.push_back({words[i], words[i + 1]});
            scene.entities.push_back(e);
        } else {
            return fail("unknown statement");
        }
    }
    return true;
}
