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

constexpr float kRootMargin = 8;   // the root region reaches past every brush by this much

struct Plane {
    float n[3];
    float d;
};

struct Brush {
    std::vector<int> planes;   // outward planes
    float mins[3], maxs[3];
    int contents;
    int texinfo;
};

struct Node {
    int plane;
    int children[2];
    float mins[3], maxs[3];
};

struct Leaf {
    int contents;
    int cluster;
    int area;
    float mins[3], maxs[3];
    int first_brush;
    int brush_count;
};

struct Region {
    float mins[3], maxs[3];
    std::vector<std::pair<int, int>> constraints;   // plane, side (0 front, 1 back)
};

class Builder {
public:
    explicit Builder(const bsp_scene_t& scene) : scene_(scene) {}
    bool Build(std::vector<uint8_t>& out, std::string* error);
    bool CheckLimits(int area_count, std::string* error) const;

private:
    int FindPlane(float nx, float ny, float nz, float d);
    int FindTexinfo(const bsp_brush_t& b);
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
    std::map<std::tuple<float, float, float, float>, int> plane_index_;
    struct Texinfo {
        std::string name;
        int flags, value;
    };
    std::vector<Texinfo> texinfos_;
    std::map<std::tuple<std::string, int, int>, int> texinfo_index_;
    std::vector<Brush> brushes_;
    std::vector<Node> nodes_;
    std::vector<Leaf> leafs_;
    std::vector<int> leaf_brushes_;
    struct Model {
        float mins[3], maxs[3];
        int headnode;
    };
    std::vector<Model> models_;
    std::map<std::tuple<int, int, int, int>, int> cluster_index_;
    std::vector<int> cluster_area_;
    float world_mins_[3]{}, world_maxs_[3]{};
    std::vector<uint8_t> vis_;
};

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

int Builder::FindTexinfo(const bsp_brush_t& b)
{
    auto key = std::make_tuple(b.texture, b.surface_flags, b.surface_value);
    auto it = texinfo_index_.find(key);
    if (it != texinfo_index_.end()) return it->second;
    int index = static_cast<int>(texinfos_.size());
    texinfos_.push_back({b.texture, b.surface_flags, b.surface_value});
    texinfo_index_.emplace(key, index);
    return index;
}

bool Builder::AddBrush(const bsp_brush_t& b, std::string* error)
{
    Brush brush{};
    for (int i = 0; i < 3; i++) {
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
        brush.planes.push_back(FindPlane(n[0], n[1], n[2], -b.mins[i]));
    }
    for (const auto& p : b.extra_planes) {
        double len = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
        if (!(len > 1e-6)) {
            if (error) *error = "brush plane without a normal";
            return false;
        }
        brush.planes.push_back(FindPlane(float(p[0] / len), float(p[1] / len), float(p[2] / len), float(p[3] / len)));
    }
    brush.contents = b.contents;
    brush.texinfo = FindTexinfo(b);
    brushes_.push_back(std::move(brush));
    return true;
}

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

int Builder::MakeLeaf(const Region& region, const std::vector<int>& list, bool world)
{
    Leaf leaf{};
    leaf.first_brush = static_cast<int>(leaf_brushes_.size());
    for (int b : list) {
        if (!ContainsRegion(brushes_[b], region)) continue;
        leaf.contents |= brushes_[b].contents;
        leaf_brushes_.push_back(b);
    }
    leaf.brush_count = static_cast<int>(leaf_brushes_.size()) - leaf.first_brush;
    std::copy(region.mins, region.mins + 3, leaf.mins);
    std::copy(region.maxs, region.maxs + 3, leaf.maxs);
    leaf.cluster = -1;
    leaf.area = 0;
    if (world && !(leaf.contents & CONTENTS_SOLID)) {
        float centre[3];
        int cell[3];
        for (int i = 0; i < 3; i++) {
            centre[i] = (region.mins[i] + region.maxs[i]) * 0.5f;
            cell[i] = static_cast<int>(std::floor((centre[i] - world_mins_[i]) / scene_.cluster_size));
        }
        leaf.area = AreaOf(centre);
        auto key = std::make_tuple(leaf.area, cell[0], cell[1], cell[2]);
        auto it = cluster_index_.find(key);
        if (it == cluster_index_.end()) {
            it = cluster_index_.emplace(key, static_cast<int>(cluster_area_.size())).first;
            cluster_area_.push_back(leaf.area);
        }
        leaf.cluster = it->second;
    }
    leafs_.push_back(leaf);
    return -1 - (static_cast<int>(leafs_.size()) - 1);
}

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
                float d = pl.n[axis] * pl.d;   // coordinate of the plane on its axis
                if (d > region.mins[axis] && d < region.maxs[axis]) coords[axis].push_back(d);
                continue;
            }
            if (slanted >= 0 && slanted <= p) continue;
            bool used = false;
            for (const auto& c : region.constraints)
                if (c.first == p) used = true;
            if (!used && BoxSides(region.mins, region.maxs, pl) == 3) slanted = p;
        }
    }
    for (int i = 0; i < 3; i++) {
        float extent = region.maxs[i] - region.mins[i];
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
            for (int b : list)
                spans.push_back({std::max(brushes_[b].mins[axis], region.mins[axis]),
                                 std::min(brushes_[b].maxs[axis], region.maxs[axis])});
            std::sort(spans.begin(), spans.end());
            float reach = -1e30f;
            size_t n = spans.size();
            for (size_t i = 0; i <= n; i++) {
                float at = i < n ? spans[i].first : reach;
                bool free = i < n ? at >= reach : true;
                if (free && at > region.mins[axis] && at < region.maxs[axis]) {
                    size_t left = i, right = n - i;
                    size_t score = left > right ? left - right : right - left;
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
            c.erase(std::unique(c.begin(), c.end()), c.end());
            d = c[c.size() / 2];
        }
        float n[3] = {0, 0, 0};
        n[best_axis] = 1;
        plane = FindPlane(n[0], n[1], n[2], d);
        front.mins[best_axis] = d;
        back.maxs[best_axis] = d;
    } else {
        plane = slanted;
        front.constraints.push_back({plane, 0});
        back.constraints.push_back({plane, 1});
    }
    const Plane split = planes_[plane];

    std::vector<int> front_list, back_list;
    for (int b : list) {
        const Brush& brush = brushes_[b];
        bool owns = std::find(brush.planes.begin(), brush.planes.end(), plane) != brush.planes.end();
        int sides = owns ? 2 : BoxSides(brush.mins, brush.maxs, split);
        if (!owns) {
            // A brush that owns the flipped plane lies wholly in front of it.
            for (int p : brush.planes) {
                const Plane& q = planes_[p];
                if (q.n[0] == -split.n[0] && q.n[1] == -split.n[1] && q.n[2] == -split.n[2] && q.d == -split.d) sides = 1;
            }
        }
        if ((sides & 1) && !MissesRegion(brush, front)) front_list.push_back(b);
        if ((sides & 2) && !MissesRegion(brush, back)) back_list.push_back(b);
    }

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
    int clusters = static_cast<int>(cluster_area_.size());
    if (!scene_.visibility || clusters == 0) return;
    int areas = 1;
    for (int a : cluster_area_) areas = std::max(areas, a + 1);
    for (const auto& p : scene_.portals) areas = std::max({areas, p.area1 + 1, p.area2 + 1});
    std::vector<std::vector<char>> joined(areas, std::vector<char>(areas, 0));
    for (int a = 0; a < areas; a++) joined[a][a] = 1;
    for (const auto& p : scene_.portals) joined[p.area1][p.area2] = joined[p.area2][p.area1] = 1;
    std::vector<std::vector<char>> hears(areas, std::vector<char>(areas, 0));
    for (int a = 0; a < areas; a++)
        for (int b = 0; b < areas; b++)
            for (int c = 0; c < areas && !hears[a][b]; c++)
                if (joined[a][c] && joined[c][b]) hears[a][b] = 1;

    int row_bytes = (clusters + 7) / 8;
    std::vector<uint8_t> rows;
    std::vector<int32_t> offsets(clusters * 2);
    int header = 4 + clusters * 8;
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
        for (int kind = 0; kind < 2; kind++) {
            std::vector<uint8_t> row(row_bytes, 0);
            for (int o = 0; o < clusters; o++) {
                const auto& table = kind == 0 ? joined : hears;
                if (table[cluster_area_[c]][cluster_area_[o]]) row[o >> 3] |= static_cast<uint8_t>(1 << (o & 7));
            }
            offsets[c * 2 + kind] = header + static_cast<int32_t>(rows.size());
            compress(row);
        }
    }
    vis_.assign(header, 0);
    LE_WriteU32(vis_.data(), static_cast<uint32_t>(clusters));
    for (int i = 0; i < clusters * 2; i++) LE_WriteU32(vis_.data() + 4 + i * 4, static_cast<uint32_t>(offsets[i]));
    vis_.insert(vis_.end(), rows.begin(), rows.end());
}

class Out {
public:
    void U8(uint8_t v) { b.push_back(v); }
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
    void Text(const std::string& s, size_t width)
    {
        for (size_t i = 0; i < width; i++) U8(i < s.size() && i + 1 < width ? uint8_t(s[i]) : 0);
    }
    std::vector<uint8_t> b;
};

int16_t ClampShort(float v)
{
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(std::floor(v));
}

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
    };
    for (const auto& l : limits) {
        if (l.count > l.limit) {
            if (error) *error = std::string("too many ") + l.what + " for the standard layout";
            return false;
        }
    }
    return true;
}

bool Builder::Build(std::vector<uint8_t>& out, std::string* error)
{
    if (scene_.brushes.empty()) {
        if (error) *error = "a map needs at least one world brush";
        return false;
    }
    int area_count = std::max<int>(1, static_cast<int>(scene_.areas.size()));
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

    std::vector<std::vector<int>> groups;
    groups.emplace_back();
    for (const auto& b : scene_.brushes) {
        if (!AddBrush(b, error)) return false;
        groups[0].push_back(static_cast<int>(brushes_.size()) - 1);
    }
    for (const auto& model : scene_.models) {
        groups.emplace_back();
        for (const auto& b : model) {
            if (!AddBrush(b, error)) return false;
            groups.back().push_back(static_cast<int>(brushes_.size()) - 1);
        }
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
        if (groups[g].empty()) {
            for (int i = 0; i < 3; i++) region.mins[i] = region.maxs[i] = 0;
        }
        Model m{};
        for (int i = 0; i < 3; i++) {
            m.mins[i] = region.mins[i];
            m.maxs[i] = region.maxs[i];
            region.mins[i] -= kRootMargin;
            region.maxs[i] += kRootMargin;
        }
        if (g == 0) {
            std::copy(region.mins, region.mins + 3, world_mins_);
            std::copy(region.maxs, region.maxs + 3, world_maxs_);
        }
        int head = static_cast<int>(nodes_.size());
        // Every model gets at least one node: a split through the middle of its region.
        int root = BuildTree(region, groups[g], g == 0);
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

    if (!CheckLimits(area_count, error)) return false;
    BuildVisibility();
    Write(out);
    return true;
}

void Builder::Write(std::vector<uint8_t>& out)
{
    const bool ext = scene_.extended;
    Out lumps[BSP_LUMP_COUNT];

    std::string entities = scene_.raw_entities;
    if (entities.empty()) {
        std::vector<bsp_entity_t> list = scene_.entities;
        bool has_world = !list.empty() && !list[0].empty() && list[0][0].first == "classname" &&
                         list[0][0].second == "worldspawn";
        if (!has_world) list.insert(list.begin(), bsp_entity_t{{"classname", "worldspawn"}});
        entities = Tool_EntityText(list);
    }
    for (char c : entities) lumps[LUMP_ENTITIES].U8(uint8_t(c));
    lumps[LUMP_ENTITIES].U8(0);

    for (const auto& p : planes_) {
        for (float f : p.n) lumps[LUMP_PLANES].F(f);
        lumps[LUMP_PLANES].F(p.d);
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
        if (ext) {
            lumps[LUMP_NODES].I32(0);
            lumps[LUMP_NODES].I32(0);
        } else {
            lumps[LUMP_NODES].I16(0);
            lumps[LUMP_NODES].I16(0);
        }
    }

    for (const auto& t : texinfos_) {
        for (int i = 0; i < 8; i++) lumps[LUMP_TEXINFO].F(0);
        lumps[LUMP_TEXINFO].I32(t.flags);
        lumps[LUMP_TEXINFO].I32(t.value);
        lumps[LUMP_TEXINFO].Text(t.name, 32);
        lumps[LUMP_TEXINFO].I32(-1);
    }

    for (const auto& l : leafs_) {
        lumps[LUMP_LEAFS].I32(l.contents);
        if (ext) {
            lumps[LUMP_LEAFS].I32(l.cluster);
            lumps[LUMP_LEAFS].I32(l.area);
            for (int i = 0; i < 3; i++) lumps[LUMP_LEAFS].F(l.mins[i]);
            for (int i = 0; i < 3; i++) lumps[LUMP_LEAFS].F(l.maxs[i]);
            lumps[LUMP_LEAFS].I32(0);
            lumps[LUMP_LEAFS].I32(0);
            lumps[LUMP_LEAFS].I32(l.first_brush);
            lumps[LUMP_LEAFS].I32(l.brush_count);
        } else {
            lumps[LUMP_LEAFS].I16(l.cluster);
            lumps[LUMP_LEAFS].I16(l.area);
            for (int i = 0; i < 3; i++) lumps[LUMP_LEAFS].I16(ClampShort(l.mins[i]));
            for (int i = 0; i < 3; i++) lumps[LUMP_LEAFS].I16(ClampShort(l.maxs[i]));
            lumps[LUMP_LEAFS].I16(0);
            lumps[LUMP_LEAFS].I16(0);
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
        lumps[LUMP_MODELS].I32(0);
        lumps[LUMP_MODELS].I32(0);
    }

    int side = 0;
    for (const auto& b : brushes_) {
        lumps[LUMP_BRUSHES].I32(side);
        lumps[LUMP_BRUSHES].I32(static_cast<int>(b.planes.size()));
        lumps[LUMP_BRUSHES].I32(b.contents);
        side += static_cast<int>(b.planes.size());
        for (int p : b.planes) {
            ext ? lumps[LUMP_BRUSHSIDES].I32(p) : lumps[LUMP_BRUSHSIDES].I16(p);
            ext ? lumps[LUMP_BRUSHSIDES].I32(b.texinfo) : lumps[LUMP_BRUSHSIDES].I16(b.texinfo);
        }
    }

    // Areas: area 0 is never used; each portal appears once from each of its two areas, after
    // an unused record 0.
    int area_count = std::max<int>(1, static_cast<int>(scene_.areas.size()));
    lumps[LUMP_AREAS].I32(0);
    lumps[LUMP_AREAS].I32(0);
    lumps[LUMP_AREAPORTALS].I32(0);
    lumps[LUMP_AREAPORTALS].I32(0);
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
    for (int i = 0; i < BSP_LUMP_COUNT; i++) {
        while (out.size() % 4) out.push_back(0);
        int offset = i == 16 ? 0 : static_cast<int>(out.size());
        LE_WriteU32(out.data() + 8 + i * 8, static_cast<uint32_t>(offset));
        LE_WriteU32(out.data() + 12 + i * 8, static_cast<uint32_t>(lumps[i].b.size()));
        out.insert(out.end(), lumps[i].b.begin(), lumps[i].b.end());
    }
}

}  // namespace

bool Tool_BuildBsp(const bsp_scene_t& scene, std::vector<uint8_t>& out, std::string* error)
{
    Builder builder(scene);
    out.clear();
    return builder.Build(out, error);
}

std::vector<uint8_t> Tool_BuildBsp(const bsp_scene_t& scene)
{
    std::vector<uint8_t> out;
    if (!Tool_BuildBsp(scene, out, nullptr)) out.clear();
    return out;
}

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

bsp_scene_t Tool_BoxRoomScene()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 256});
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Box room"}},
        {{"classname", "info_player_start"}, {"origin", "0 0 25"}, {"angle", "0"}},
        {{"classname", "info_player_deathmatch"}, {"origin", "-128 -128 25"}, {"angle", "45"}},
        {{"classname", "info_player_deathmatch"}, {"origin", "128 128 25"}, {"angle", "225"}},
    };
    return scene;
}

std::vector<uint8_t> Tool_BuildBoxRoom() { return Tool_BuildBsp(Tool_BoxRoomScene()); }

bsp_scene_t Tool_ItemRoomScene()
{
    bsp_scene_t scene = Tool_BoxRoomScene();
    bsp_brush_t spinner;
    spinner.mins = {-32, -32, 0};   // about its own origin: the entity places it
    spinner.maxs = {32, 32, 16};
    spinner.texture = "dvx/floor";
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

bsp_scene_t Tool_GridScene(int brush_count)
{
    bsp_scene_t scene;
    scene.extended = true;
    int cells = std::max(1, static_cast<int>(std::sqrt(std::max(1, brush_count - 6))));
    float span = cells * 64.0f;
    Tool_AddRoom(scene, {-span, -span, 0}, {span, span, 512});
    // A deterministic mix of pillars, low steps and floating crates on a 128-unit grid.
    unsigned seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int y = 0; y < cells && static_cast<int>(scene.brushes.size()) < brush_count; y++) {
        for (int x = 0; x < cells && static_cast<int>(scene.brushes.size()) < brush_count; x++) {
            bsp_brush_t b;
            float cx = -span + 64 + x * 128.0f, cy = -span + 64 + y * 128.0f;
            float half = 8 + static_cast<float>(next() % 24);
            float z0 = 0, z1;
            switch (next() % 3) {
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
    scene.cluster_size = 1024;
    return scene;
}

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
        if (line[pos] != '"') return false;
        size_t end = line.find('"', pos + 1);
        if (end == std::string::npos) return false;
        words.push_back(line.substr(pos + 1, end - pos - 1));
        pos = end + 1;
    }
    return true;
}

}  // namespace

bool Tool_ParseScene(const std::string& text, bsp_scene_t& scene, std::string* error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    std::vector<bsp_brush_t>* target = &scene.brushes;
    bsp_brush_t* last = nullptr;
    auto fail = [&](const char* why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        number++;
        size_t hash = line.find('#');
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
            while (in >> key) {
                if (key == "contents") {
                    if (!(in >> b.contents)) return fail("contents needs a number");
                } else if (key == "texture") {
                    if (!(in >> b.texture)) return fail("texture needs a name");
                } else if (key == "flags") {
                    if (!(in >> b.surface_flags)) return fail("flags needs a number");
                } else if (key == "value") {
                    if (!(in >> b.surface_value)) return fail("value needs a number");
                } else {
                    return fail("unknown brush option");
                }
            }
            target->push_back(b);
            last = &target->back();
        } else if (word == "plane") {
            float v[4];
            if (!last) return fail("plane without a brush");
            if (!ReadFloats(in, v, 4)) return fail("plane needs four numbers");
            last->extra_planes.push_back({v[0], v[1], v[2], v[3]});
        } else if (word == "room") {
            float v[7];
            if (!ReadFloats(in, v, 6)) return fail("room needs six numbers");
            if (!(in >> v[6])) v[6] = 16;
            Tool_AddRoom(scene, {v[0], v[1], v[2]}, {v[3], v[4], v[5]}, v[6]);
            last = nullptr;
        } else if (word == "model") {
            scene.models.emplace_back();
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
