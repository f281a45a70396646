// Collision map loading: reads a map file's texture infos, leafs, brushes, planes, models,
// nodes, areas, portals, visibility and entity text into the collision model, checks every
// index the queries will follow, computes the map checksum and builds the box model.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/cm_local.h"
#include "common/files.h"
#include "common/md4.h"
#include "shared/byteorder.h"

// Fills the one global cm from a map's bytes and keeps it usable whether or not a load succeeds.
// CMod_LoadBrushModel reuses the current map or reads the file and hands the bytes to
// CM_LoadMapFromMemory, which clears cm, runs the lump loaders through CM_LoadFromBytes, fills
// gaps, adds the box model and floods the areas. The loaders share a loader_t and run in a fixed
// order, since later ones check indices against counts set by earlier ones. An error thrown on the
// way is caught once, and cm falls back to the empty map. CM_BoxHeadNode later moves the box by
// rewriting plane distances in the spare records behind the map's own.
cm_map_t cm;
// Stands in for the surface of brush sides whose texinfo is -1 and of the box model's sides, so a
// loaded side has a surface to point at.
cm_surface_t cm_null_surface;
// Goes up whenever a load or CM_FreeMap clears cm. One load from a file raises it twice, so
// compare it for equality and do not count loads with it.
unsigned cm_load_serial;
// Null until the first load, because both load entry points set it on their way in.
cvar_t* map_noareas;

namespace {

constexpr int kStandard = 0;
constexpr int kExtended = 1;
// Takes the place of the standard count limits when the extended limits are on. The loaders test
// with a greater-than, so a count of exactly this many records still passes.
constexpr int kExtendedLimit = 16777216;
constexpr int kMinVisBytes = 68;   // room for an empty visibility header, zero-filled
// A node tree deeper than this is refused: the walks recurse once per level.
constexpr int kMaxTreeDepth = 1024;

// Record widths of the standard and extended layouts.
struct record_width_t {
    int standard, extended;
};
// Where both widths are equal the layout does not change, which is why those loaders step by the
// standard width without asking Width().
constexpr record_width_t kTexinfoWidth{76, 76};
constexpr record_width_t kLeafWidth{28, 52};
constexpr record_width_t kLeafBrushWidth{2, 4};
constexpr record_width_t kPlaneWidth{20, 20};
constexpr record_width_t kBrushWidth{12, 12};
// The standard side is two 16-bit numbers and the extended side two 32-bit ones.
constexpr record_width_t kBrushSideWidth{4, 8};
constexpr record_width_t kModelWidth{48, 48};
constexpr record_width_t kNodeWidth{28, 44};
constexpr record_width_t kAreaWidth{8, 8};
constexpr record_width_t kAreaPortalWidth{8, 8};

// Texture info fields.
constexpr int kTexinfoFlags = 32;
constexpr int kTexinfoValue = 36;
// The name takes bytes 40 to 71 of the 76-byte record.
constexpr int kTexinfoName = 40;

// Points into the caller's file bytes and owns nothing, so those bytes must stay in place until
// CheckReferences is done.
struct lump_t {
    const byte* data;
    int length;
};

// What the record passes saw of the indices the reference checks follow: when every value
// is in range, those checks need no second pass over the large arrays (a map's leafs and
// nodes run to megabytes); otherwise they walk the records and name the first bad one.
struct seen_t {
    // All of these start at zero through loader_t l{}, so a least value is never above 0 and a
    // most value never below it. Leafs whose first brushes are 5 and 9 leave least_first_brush at
    // 0, which still passes the test for negatives.
    int32_t least_first_brush, least_brush_count, least_area, most_area;
    // 64 bits wide because it holds the sum of two 32-bit numbers from the file.
    int64_t most_brush_end;
    int32_t least_child, most_child;
    bool children_after_parent;   // then index order is an order from roots to leaves
    int32_t deepest;              // the tree's depth, when children_after_parent
};

// Lives for one CM_LoadFromBytes call and carries what the lump loaders share: the format
// switches, the lump table and the index extremes gathered for CheckReferences.
struct loader_t {
    const char* name;
    const byte* file;
    size_t file_length;
    bool ext_records;   // "QBSP"
    // Raises the size limits without changing the record layout. The QBSP layout is refused unless
    // this is on.
    bool ext_limits;    // dv_extlimits_world
    // Needs both cvars and affects the limit on areas alone.
    bool ext_areas;     // and dv_extlimits_game
    lump_t lumps[BSP_LUMP_COUNT];
    seen_t seen;

    int Width(record_width_t w) const { return ext_records ? w.extended : w.standard; }
    int Limit(int standard) const { return ext_limits ? kExtendedLimit : standard; }
    // Count of records of a lump; a length that is not a multiple of the width is refused.
    int Count(int lump, record_width_t w) const
    {
        // An empty lump passes with a count of 0, and each loader decides whether that is allowed.
        // A standard leaf lump of 57 bytes is refused, since 57 % 28 leaves 1.
        int width = Width(w);
        if (lumps[lump].length % width) Com_RaiseError(ERR_DROP, "MOD_LoadBmodel: funny lump size: %s", name);
        return lumps[lump].length / width;
    }
};

// The map being loaded: every load error names its file, so that a client can set a fetched
// map aside by the error alone.
const char* loading_map = nullptr;

// The destructor also runs when a load error unwinds the stack, so a later Drop cannot name a map
// that is no longer loading. The pointer is kept and the text is not copied, so the name must
// outlive the scope.
struct loading_scope_t {
    explicit loading_scope_t(const char* name) { loading_map = name; }
    ~loading_scope_t() { loading_map = nullptr; }
    loading_scope_t(const loading_scope_t&) = delete;
    loading_scope_t& operator=(const loading_scope_t&) = delete;
};

// Callers go straight on to use the value they have just tested, so they depend on this not
// returning. The error unwinds to the catch in CM_LoadMapFromMemory.
void Drop(const char* message)
{
    // The message is passed as an argument and not as the format, so a percent sign in a file name
    // does no harm.
    if (loading_map) Com_RaiseError(ERR_DROP, "%s: %s", message, loading_map);
    Com_RaiseError(ERR_DROP, "%s", message);
}

void LoadSurfaces(const loader_t& l)
{
    int count = l.Count(LUMP_TEXINFO, kTexinfoWidth);
    if (count < 1) Drop("Map with no surfaces");
    if (count > l.Limit(8192)) Drop("Map has too many surfaces");
    cm.surfaces = CM_Alloc<cm_surface_t>(count, "map_surfaces");
    cm.num_surfaces = count;
    const byte* in = l.lumps[LUMP_TEXINFO].data;
    for (int i = 0; i < count; i++, in += kTexinfoWidth.standard) {
        cm_surface_t& s = cm.surfaces[i];
        char name[33];
        // The field may use all 32 bytes with no terminator, so it is copied into 33 bytes and
        // closed by hand before being printed.
        std::memcpy(name, in + kTexinfoName, 32);
        name[32] = 0;
        // Two forms are kept: at most 15 characters here and at most 31 in full_name, which is the
        // one CM_SurfaceName returns.
        std::snprintf(s.name, sizeof s.name, "%.15s", name);
        std::snprintf(s.full_name, sizeof s.full_name, "%.31s", name);
        s.flags = LE_ReadS32(in + kTexinfoFlags);
        s.value = LE_ReadS32(in + kTexinfoValue);
    }
}

// Leaf brush and area numbers cannot be checked yet, because their lumps load later. Their
// extremes go into seen for CheckReferences.
void LoadLeafs(loader_t& l)
{
    int count = l.Count(LUMP_LEAFS, kLeafWidth);
    if (count < 1) Drop("Map with no leafs");
    if (count > l.Limit(65536)) Drop("Map has too many leafs");
    // One record more than the map has: CM_BuildBoxTree puts the box leaf at index num_leafs.
    cm.leafs = CM_AllocFilled<cm_leaf_t>(count, 1, "map_leafs");
    cm.leaf_contents = CM_AllocFilled<int32_t>(count, 1, "map_leafcontents");
    cm.num_leafs = count;
    cm.leafs_room = count + 1;
    const byte* in = l.lumps[LUMP_LEAFS].data;
    int width = l.Width(kLeafWidth);
    int highest = -1;
    seen_t& seen = l.seen;
    for (int i = 0; i < count; i++, in += width) {
        cm_leaf_t& leaf = cm.leafs[i];
        leaf.contents = LE_ReadS32(in);
        // Contents are held twice, in the leaf and in this array, so a change to one must be made
        // to the other, as CM_BuildBoxTree does.
        cm.leaf_contents[i] = leaf.contents;
        if (l.ext_records) {
            leaf.cluster = LE_ReadS32(in + 4);
            leaf.area = LE_ReadS32(in + 8);
            leaf.first_leaf_brush = LE_ReadS32(in + 44);
            leaf.leaf_brush_count = LE_ReadS32(in + 48);
        } else {
            // Cluster and area are read signed so that -1 survives, while the brush range is read
            // unsigned so that it can reach 65535.
            leaf.cluster = LE_ReadS16(in + 4);
            leaf.area = LE_ReadS16(in + 6);
            leaf.first_leaf_brush = LE_ReadU16(in + 24);
            leaf.leaf_brush_count = LE_ReadU16(in + 26);
        }
        // Clusters are numbered densely and each holds at least one leaf, so a number at or
        // past the leaf count is damage (and would size every visibility row from it).
        if (leaf.cluster < -1 || leaf.cluster >= count) Drop("CMod_LoadLeafs: bad cluster number");
        highest = std::max(highest, leaf.cluster);
        seen.least_first_brush = std::min(seen.least_first_brush, leaf.first_leaf_brush);
        seen.least_brush_count = std::min(seen.least_brush_count, leaf.leaf_brush_count);
        seen.most_brush_end =
            std::max(seen.most_brush_end, static_cast<int64_t>(leaf.first_leaf_brush) + leaf.leaf_brush_count);
        seen.least_area = std::min(seen.least_area, leaf.area);
        seen.most_area = std::max(seen.most_area, leaf.area);
    }
    // If each leaf has cluster -1 this gives 0. LoadVisibility may raise it, and CM_EnsureEmptyMap
    // makes it at least 1.
    cm.num_clusters = highest + 1;
    if (cm.leafs[0].contents != CONTENTS_SOLID) Drop("Map leaf 0 is not CONTENTS_SOLID");
    // Leaf 0 has just been shown to be solid, so the search starts at 1. CM_BuildBoxTree uses the
    // leaf found here for the space outside the box, so a map without one is refused.
    cm.empty_leaf = -1;
    for (int i = 1; i < count; i++) {
        if (cm.leafs[i].contents == 0) {
            cm.empty_leaf = i;
            break;
        }
    }
    if (cm.empty_leaf < 0) Drop("Map does not have an empty leaf");
}

// Brush numbers are stored unchecked, as the brushes are not loaded yet; CheckReferences walks
// them all.
void LoadLeafBrushes(const loader_t& l)
{
    int count = l.Count(LUMP_LEAFBRUSHES, kLeafBrushWidth);
    if (count < 1) Drop("Map with no leafbrushes");
    if (count > l.Limit(65536)) Drop("Map has too many leafbrushes");
    cm.leaf_brushes = CM_AllocFilled<int32_t>(count, 1, "map_leafbrushes");
    cm.num_leaf_brushes = count;
    // The extra entry will name the box brush.
    cm.leaf_brushes_room = count + 1;
    const byte* in = l.lumps[LUMP_LEAFBRUSHES].data;
    for (int i = 0; i < count; i++)
        cm.leaf_brushes[i] = l.ext_records ? LE_ReadS32(in + i * 4) : LE_ReadU16(in + i * 2);
}

void LoadPlanes(const loader_t& l)
{
    int count = l.Count(LUMP_PLANES, kPlaneWidth);
    if (count < 1) Drop("Map with no planes");
    if (count > l.Limit(65536)) Drop("Map has too many planes");
    // The room behind the map's planes is for the box model, which has two opposed planes for each
    // of its six faces.
    cm.planes = CM_Alloc<plane_t>(count + CM_BOX_PLANES, "map_planes");
    cm.num_planes = count;
    cm.planes_room = count + CM_BOX_PLANES;
    const byte* in = l.lumps[LUMP_PLANES].data;
    for (int i = 0; i < count; i++, in += kPlaneWidth.standard) {
        plane_t& p = cm.planes[i];
        byte bits = 0;
        for (int j = 0; j < 3; j++) {
            p.normal[j] = LE_ReadFloat(in + j * 4);
            // Bit j is set when component j is negative: a normal of (0.6, -0.8, 0) gives 2, and
            // (-1, 0, 0) gives 1.
            if (p.normal[j] < 0) bits |= static_cast<byte>(1 << j);
        }
        p.dist = LE_ReadFloat(in + 12);
        p.type = static_cast<byte>(LE_ReadS32(in + 16));
        p.signbits = bits;
    }
}

void LoadBrushes(const loader_t& l)
{
    int count = l.Count(LUMP_BRUSHES, kBrushWidth);
    // There is no lower limit here, but a map with no brushes still fails in CheckReferences,
    // because it must have at least one leaf brush and that entry would name nothing.
    if (count > l.Limit(8192)) Drop("Map has too many brushes");
    cm.brushes = CM_Alloc<cm_brush_t>(count + 1, "map_brushes");
    cm.num_brushes = count;
    cm.brushes_room = count + 1;
    const byte* in = l.lumps[LUMP_BRUSHES].data;
    for (int i = 0; i < count; i++, in += kBrushWidth.standard) {
        cm.brushes[i].first_side = LE_ReadS32(in);
        cm.brushes[i].side_count = LE_ReadS32(in + 4);
        cm.brushes[i].contents = LE_ReadS32(in + 8);
    }
}

// Must run after LoadSurfaces and LoadPlanes: it checks against their counts and stores pointers
// into their arrays, which therefore must not be reallocated afterwards.
void LoadBrushSides(const loader_t& l)
{
    int count = l.Count(LUMP_BRUSHSIDES, kBrushSideWidth);
    if (count > l.Limit(65536)) Drop("Map has too many brushsides");
    cm.brush_sides = CM_AllocFilled<cm_brushside_t>(count, CM_BOX_SIDES, "map_brushsides");
    cm.num_brush_sides = count;
    cm.brush_sides_room = count + CM_BOX_SIDES;
    const byte* in = l.lumps[LUMP_BRUSHSIDES].data;
    int width = l.Width(kBrushSideWidth);
    for (int i = 0; i < count; i++, in += width) {
        int plane = l.ext_records ? LE_ReadS32(in) : LE_ReadU16(in);
        // The standard texinfo is signed, so the bytes FF FF read as -1, meaning no surface. The
        // plane number beside it is unsigned and can reach 65535.
        int texinfo = l.ext_records ? LE_ReadS32(in + 4) : LE_ReadS16(in + 2);
        if (plane < 0 || plane >= cm.num_planes) Drop("Bad brushside planenum");
        cm.brush_sides[i].plane = &cm.planes[plane];
        // Needs the plane pointer set on the line before, and has to be repeated when that plane
        // changes, as CM_BoxHeadNode does.
        CM_CopySideAxis(cm.brush_sides[i]);
        if (texinfo == -1) {
            cm.brush_sides[i].surface = &cm_null_surface;
        } else {
            if (texinfo < 0 || texinfo >= cm.num_surfaces) Drop("Bad brushside texinfo");
            cm.brush_sides[i].surface = &cm.surfaces[texinfo];
        }
    }
}

void LoadModels(const loader_t& l)
{
    int count = l.Count(LUMP_MODELS, kModelWidth);
    if (count < 1) Drop("Map with no models");
    if (count > l.Limit(1024)) Drop("Map has too many models");
    cm.models = CM_Alloc<cmodel_t>(count, "map_cmodels");
    cm.num_models = count;
    const byte* in = l.lumps[LUMP_MODELS].data;
    for (int i = 0; i < count; i++, in += kModelWidth.standard) {
        cmodel_t& m = cm.models[i];
        for (int j = 0; j < 3; j++) {
            // A little larger than the brushes, so that touching boxes still count.
            m.mins[j] = LE_ReadFloat(in + j * 4) - 1;
            m.maxs[j] = LE_ReadFloat(in + 12 + j * 4) + 1;
            m.origin[j] = LE_ReadFloat(in + 24 + j * 4);
        }
        // May be negative, in which case it names a leaf as -1 - headnode. CheckReferences tests
        // the range once nodes and leafs are both known.
        m.headnode = LE_ReadS32(in + 36);
    }
}

// Reads each node once and, in the same pass, works out depths and child extremes so that
// CheckReferences can usually skip its own walks. Planes must be loaded first.
void LoadNodes(loader_t& l)
{
    int count = l.Count(LUMP_NODES, kNodeWidth);
    if (count < 1) Drop("Map has no nodes");
    if (count > l.Limit(65536)) Drop("Map has too many nodes");
    cm.nodes = CM_AllocFilled<cm_node_t>(count, 2 * CM_BOX_NODES, "map_nodes");
    cm.node_planes = CM_AllocFilled<cm_node_plane_t>(count, 2 * CM_BOX_NODES, "map_nodeplanes");
    cm.num_nodes = count;
    cm.nodes_room = count + 2 * CM_BOX_NODES;
    const byte* in = l.lumps[LUMP_NODES].data;
    int width = l.Width(kNodeWidth);
    // Compilers write a node's children after it, so its depth is known when it is reached.
    std::vector<int32_t> depth(count, 1);
    seen_t& seen = l.seen;
    seen.children_after_parent = true;
    // Both flags start true and are cleared by the first node that breaks the rule.
    cm.front_follows = true;
    constexpr int kAhead = 16;   // planes are read in any order: ask for them early
    for (int i = 0; i < count; i++, in += width) {
        if (i + kAhead < count) {
            // The index test above keeps this read inside the lump. A negative plane number turns
            // into a huge unsigned one and is merely not prefetched; the error is raised when the
            // loop reaches that node.
            const uint32_t ahead = LE_ReadU32(in + kAhead * width);
            if (ahead < static_cast<uint32_t>(cm.num_planes)) __builtin_prefetch(&cm.planes[ahead]);
        }
        int plane = LE_ReadS32(in);
        if (plane < 0 || plane >= cm.num_planes) Drop("CMod_LoadNodes: bad planenum");
        cm_node_t& node = cm.nodes[i];
        cm.node_planes[i].plane = plane;
        // Comes after the plane number is stored, since the split is made from the node's index
        // alone.
        CM_CopySplit(i);
        // While children follow their parents, all parents of node i have been visited by now, so
        // depth[i] is final.
        const int next = depth[i] + 1;
        seen.deepest = std::max(seen.deepest, depth[i]);
        for (int k = 0; k < 2; k++) {
            const int32_t child = LE_ReadS32(in + 4 + k * 4);
            node.children[k] = child;
            // Stays true if each front child that is a node sits directly after its parent. Front
            // children that are leafs do not count against it.
            if (k == 0 && child >= 0 && child != i + 1) cm.front_follows = false;
            seen.least_child = std::min(seen.least_child, child);
            seen.most_child = std::max(seen.most_child, child);
            if (child < 0) continue;
            // With node 0 pointing at 1 and 4, both get depth 2; if node 1 also points at 4,
            // depth[4] becomes 3, the longest way down. A child at or before its parent, or past
            // the end, is not used as an index here and clears the flag instead.
            if (child > i && child < count)
                depth[child] = std::max(depth[child], next);
            else
                seen.children_after_parent = false;
        }
    }
}

void LoadAreas(const loader_t& l)
{
    int count = l.Count(LUMP_AREAS, kAreaWidth);
    if (count > (l.ext_areas ? kExtendedLimit : 256)) Drop("Map has too many areas");
    // Room for one even when the lump is empty. The count stays 0, and CM_EnsureEmptyMap then
    // supplies the single area.
    cm.areas = CM_Alloc<cm_area_t>(std::max(count, 1), "map_areas");
    cm.num_areas = count;
    const byte* in = l.lumps[LUMP_AREAS].data;
    for (int i = 0; i < count; i++, in += kAreaWidth.standard) {
        cm.areas[i].portal_count = LE_ReadS32(in);
        cm.areas[i].first_portal = LE_ReadS32(in + 4);
        cm.areas[i].flood_number = 0;
        cm.areas[i].flood_valid = 0;
    }
}

void LoadAreaPortals(const loader_t& l)
{
    int count = l.Count(LUMP_AREAPORTALS, kAreaPortalWidth);
    if (count > l.Limit(1024)) Drop("Map has too many areaportals");
    cm.area_portals = CM_Alloc<cm_areaportal_t>(std::max(count, 1), "map_areaportals");
    cm.num_area_portals = count;
    const byte* in = l.lumps[LUMP_AREAPORTALS].data;
    for (int i = 0; i < count; i++, in += kAreaPortalWidth.standard) {
        cm.area_portals[i].portal_number = LE_ReadS32(in);
        cm.area_portals[i].other_area = LE_ReadS32(in + 4);
    }
    // One more than the portal count, so numbers 0 to count all fit. CheckReferences tests portal
    // numbers against this size, not against the count.
    cm.portal_open_size = std::max(CM_MIN_PORTAL_TABLE, count + 1);
    cm.portal_open = CM_Alloc<int32_t>(cm.portal_open_size, "portalopen");
}

void LoadVisibility(const loader_t& l)
{
    const lump_t& lump = l.lumps[LUMP_VISIBILITY];
    if (lump.length > (l.ext_limits ? 268435456 : 1048576)) Drop("Map has too large visibility lump");
    cm.visibility = CM_Alloc<byte>(std::max(lump.length, kMinVisBytes), "map_visibility");
    cm.vis_size = lump.length;
    cm.vis_clusters = 0;
    // A map without visibility data is valid and is marked by vis_clusters staying 0.
    if (lump.length == 0) return;
    std::memcpy(cm.visibility.get(), lump.data, lump.length);
    // The header must hold its own row offsets, and every row must start inside the lump.
    if (lump.length < 4) Drop("CMod_LoadVisibility: bad cluster count");
    int clusters = LE_ReadS32(lump.data);
    // After the 4-byte count each cluster needs two 4-byte offsets, so a 68-byte lump can hold at
    // most (68 - 4) / 8 = 8 clusters. Dividing the length avoids an overflow that multiplying the
    // count could cause.
    if (clusters < 0 || clusters > (lump.length - 4) / 8) Drop("CMod_LoadVisibility: bad cluster count");
    for (int i = 0; i < clusters * 2; i++) {
        int offset = LE_ReadS32(lump.data + 4 + i * 4);
        if (offset < 0 || offset > lump.length) Drop("CMod_LoadVisibility: bad row offset");
    }
    // Set after all offsets have passed, so a nonzero count means the header has been checked.
    cm.vis_clusters = clusters;
    // The header may list more clusters than the leafs use. The larger number is kept so that it
    // covers both.
    cm.num_clusters = std::max(cm.num_clusters, clusters);
}

void LoadEntityString(const loader_t& l)
{
    const lump_t& lump = l.lumps[LUMP_ENTITIES];
    if (lump.length > (l.ext_limits ? 67108864 : 262144)) Drop("Map has too large entity lump");
    // The extra byte is for the terminator, which entities_size leaves out.
    cm.entities = CM_Alloc<char>(static_cast<size_t>(lump.length) + 1, "map_entitystring");
    std::memcpy(cm.entities.get(), lump.data, lump.length);
    cm.entities[lump.length] = 0;
    cm.entities_size = lump.length;
}

// Kahn's pass over nodes whose children are all in range: refuses a loop or a tree too deep.
void CheckNodeOrder()
{
    // Counts the links into each node. Indexing by child is allowed here because CheckReferences
    // has already tested the child range.
    std::vector<int32_t> parents(cm.num_nodes, 0);
    for (int i = 0; i < cm.num_nodes; i++)
        for (int32_t child : cm.nodes[i].children)
            if (child >= 0) parents[child]++;
    std::vector<int32_t> order, depth(cm.num_nodes, 1);
    order.reserve(cm.num_nodes);
    for (int i = 0; i < cm.num_nodes; i++)
        if (parents[i] == 0) order.push_back(i);
    // order grows while it is walked, so it serves as the queue as well as the result. A node
    // enters once its last parent has been handled, which makes its depth final when it is read.
    for (size_t k = 0; k < order.size(); k++) {
        int n = order[k];
        if (depth[n] > kMaxTreeDepth) Drop("CMod_LoadNodes: node tree too deep");
        for (int32_t child : cm.nodes[n].children) {
            if (child < 0) continue;
            depth[child] = std::max(depth[child], depth[n] + 1);
            if (--parents[child] == 0) order.push_back(child);
        }
    }
    // Nodes on a loop never drop to zero parents and so never enter order. If 0 points at 1, and 1
    // and 2 point at each other, order holds just node 0, and 1 differs from 3.
    if (static_cast<int>(order.size()) != cm.num_nodes) Drop("CMod_LoadNodes: node loop");
}

// Every index the queries follow must name a record of its array, and the node tree must be
// a tree of bounded depth, so that no walk can leave the arrays or loop.
void CheckReferences(const loader_t& l)
{
    const seen_t& seen = l.seen;
    // Area 0 is accepted even when the map lists no areas, because CM_EnsureEmptyMap adds one.
    const bool leafs_good = seen.least_first_brush >= 0 && seen.least_brush_count >= 0 &&
                            seen.most_brush_end <= cm.num_leaf_brushes && seen.least_area >= 0 &&
                            (seen.most_area < cm.num_areas || seen.most_area == 0);
    for (int i = 0; !leafs_good && i < cm.num_leafs; i++) {
        const cm_leaf_t& leaf = cm.leafs[i];
        if (leaf.first_leaf_brush < 0 || leaf.leaf_brush_count < 0 ||
            static_cast<int64_t>(leaf.first_leaf_brush) + leaf.leaf_brush_count > cm.num_leaf_brushes)
            Drop("CMod_LoadLeafs: leaf brushes out of range");
        if (leaf.area < 0 || (leaf.area >= cm.num_areas && leaf.area != 0)) Drop("CMod_LoadLeafs: bad area number");
    }
    // LoadLeafBrushes gathers no extremes, so this array is walked on each load.
    for (int i = 0; i < cm.num_leaf_brushes; i++)
        if (cm.leaf_brushes[i] < 0 || cm.leaf_brushes[i] >= cm.num_brushes)
            Drop("CMod_LoadLeafBrushes: bad brush number");
    for (int i = 0; i < cm.num_brushes; i++) {
        const cm_brush_t& b = cm.brushes[i];
        // The sum is taken in 64 bits, since a first side near 2147483647 plus a count would
        // overflow an int and could slip past the test.
        if (b.first_side < 0 || b.side_count < 0 ||
            static_cast<int64_t>(b.first_side) + b.side_count > cm.num_brush_sides)
            Drop("CMod_LoadBrushes: brush sides out of range");
    }
    for (int i = 0; i < cm.num_areas; i++) {
        const cm_area_t& a = cm.areas[i];
        if (a.first_portal < 0 || a.portal_count < 0 ||
            static_cast<int64_t>(a.first_portal) + a.portal_count > cm.num_area_portals)
            Drop("CMod_LoadAreas: area portals out of range");
    }
    for (int i = 0; i < cm.num_area_portals; i++) {
        const cm_areaportal_t& p = cm.area_portals[i];
        if (p.portal_number < 0 || p.portal_number >= cm.portal_open_size)
            Drop("CMod_LoadAreaPortals: bad portal number");
        if (p.other_area < 0 || p.other_area >= cm.num_areas) Drop("CMod_LoadAreaPortals: bad area number");
    }

    // Children: a node, or a leaf.
    const bool children_good =
        seen.most_child < cm.num_nodes && -1 - static_cast<int64_t>(seen.least_child) < cm.num_leafs;
    // Negative children name leafs as -1 - child, so -1 is leaf 0 and -5 is leaf 4. Zero and up
    // are node numbers.
    for (int i = 0; !children_good && i < cm.num_nodes; i++) {
        for (int32_t child : cm.nodes[i].children) {
            if (child >= 0) {
                if (child >= cm.num_nodes) Drop("CMod_LoadNodes: bad child node");
            } else if (-1 - static_cast<int64_t>(child) >= cm.num_leafs) {
                Drop("CMod_LoadNodes: bad child leaf");
            }
        }
    }
    // With every child after its parent there is no loop, and the node pass measured the
    // depth; otherwise a topological pass finds loops and the depth.
    if (seen.children_after_parent) {
        if (seen.deepest > kMaxTreeDepth) Drop("CMod_LoadNodes: node tree too deep");
    } else {
        // Reached after the child range test, which this pass relies on for its indexing.
        CheckNodeOrder();
    }

    for (int i = 0; i < cm.num_models; i++) {
        int32_t head = cm.models[i].headnode;
        if (head >= cm.num_nodes || (head < 0 && -1 - static_cast<int64_t>(head) >= cm.num_leafs))
            Drop("CMod_LoadSubmodels: bad headnode");
    }
}

// Also empties cm.name, so the next load cannot take the cleared map for a loaded one. It leaves
// no models or leafs behind, so callers go on to load a map or call CM_EnsureEmptyMap.
void ResetMap()
{
    cm = cm_map_t{};
}

}  // namespace

// The first count records hold garbage and the caller must write every one of them; the spare
// records behind them come back zeroed.
void* CM_AllocUnclearedBlock(size_t count, size_t spare, size_t record, const char* name)
{
    const size_t total = count + spare ? count + spare : 1;
    // Whole cache lines: records of a power-of-two size then never straddle two.
    constexpr size_t kLine = 64;
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 10
    // records of 28 bytes are 280, which becomes 320.
    void* block = std::aligned_alloc(kLine, (total * record + kLine - 1) / kLine * kLine);
    if (!block)
        Com_RaiseError(ERR_FATAL, "cmodel: out of memory allocating %s (%u bytes)", name,
                       static_cast<unsigned>(total * record));
    std::memset(static_cast<byte*>(block) + count * record, 0, (total - count) * record);
    return block;
}

// Gives zeroed memory and turns a count of 0 into one record, so the result is not null. Failure
// is fatal here and not a drop, as in the uncleared version.
void* CM_AllocBlock(size_t count, size_t record, const char* name)
{
    void* block = std::calloc(count ? count : 1, record);
    if (!block)
        Com_RaiseError(ERR_FATAL, "cmodel: out of memory allocating %s (%u bytes)", name,
                       static_cast<unsigned>(count * record));
    return block;
}

// Afterwards the queries see the empty map and not null arrays.
void CM_FreeMap()
{
    ResetMap();
    cm_load_serial++;   // handles into the freed arrays are stale now
    CM_EnsureEmptyMap();
}

// Expects cm to be freshly reset. It may throw with cm half filled, and leaves both the cleanup
// and the box model to CM_LoadMapFromMemory.
void CM_LoadFromBytes(const char* name, const byte* data, size_t length)
{
    if (length < static_cast<size_t>(BSP_HEADER_SIZE)) Com_RaiseError(ERR_DROP, "CMod_LoadBrushModel: %s is truncated", name);
    // Covers the whole file as it was read, so a change in any lump changes the checksum.
    cm.checksum = MD4_Checksum32(data, length);
    const loading_scope_t scope(name);

    loader_t l{};
    l.name = name;
    l.file = data;
    l.file_length = length;
    l.ext_limits = Cvar_ValueOf("dv_extlimits_world") != 0;
    l.ext_areas = l.ext_limits && Cvar_ValueOf("dv_extlimits_game") != 0;
    if (std::memcmp(data, BSP_IDENT_EXTENDED, 4) == 0) {
        if (!l.ext_limits)
            Com_RaiseError(ERR_DROP, "CMod_LoadBrushModel: %s uses QBSP extended format (enable dv_extlimits_world 1)", name);
        l.ext_records = true;
    } else if (std::memcmp(data, BSP_IDENT, 4) != 0) {
        Com_RaiseError(ERR_DROP, "CMod_LoadBrushModel: %s has unknown ident %i", name, LE_ReadS32(data));
    }
    int version = LE_ReadS32(data + 4);
    if (version != BSP_VERSION)
        Com_RaiseError(ERR_DROP, "CMod_LoadBrushModel: %s has wrong version number (%i should be %i)", name, version,
                       BSP_VERSION);
    for (int i = 0; i < BSP_LUMP_COUNT; i++) {
        int32_t offset = LE_ReadS32(data + 8 + i * 8);
        int32_t size = LE_ReadS32(data + 12 + i * 8);
        // The reserved lump's offset and size are ignored, so odd values there do not stop a load.
        if (i == LUMP_RESERVED) {
            l.lumps[i] = {data, 0};
            continue;
        }
        // Both numbers are known to be non-negative here, and the 64-bit sum cannot wrap, so two
        // values near 2147483647 are still compared correctly with the length.
        if (offset < 0 || size < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(size) > length)
            Com_RaiseError(ERR_DROP, "CMod_LoadBrushModel: %s lump %d is out of bounds", name, i);
        l.lumps[i] = {data + offset, size};
    }

    // The order matters: brush sides need surfaces and planes, nodes need planes, visibility
    // raises the cluster count set by the leafs, and the reference check needs every array.
    LoadSurfaces(l);
    LoadLeafs(l);
    LoadLeafBrushes(l);
    LoadPlanes(l);
    LoadBrushes(l);
    LoadBrushSides(l);
    LoadModels(l);
    LoadNodes(l);
    LoadAreas(l);
    LoadAreaPortals(l);
    LoadVisibility(l);
    LoadEntityString(l);
    CheckReferences(l);
}

// Returns model 0 of the map. An empty or null name selects the empty map with checksum 0.
cmodel_t* CMod_LoadBrushModel(const char* name, int client_load, int32_t* checksum)
{
    map_noareas = Cvar_FindOrCreate("map_noareas", "0", 0);
    cvar_t* flushmap = Cvar_Lookup("flushmap");
    const char* wanted = name ? name : "";

    // A map already loaded under the same name is reused unless flushmap is set, and a client_load
    // of 1 ignores flushmap.
    if (!cm.name.empty() && cm.name == wanted && (client_load == 1 || !flushmap || flushmap->value == 0)) {
        CM_EnsureEmptyMap();
        if (checksum) *checksum = cm.checksum;
        // Client and server share cm, so a client's reuse must leave the portal state alone; a
        // call with client_load 0 starts with the portals cleared.
        if (!client_load) {
            CM_ClearPortals();
            CM_FloodAllAreas();
        }
        return &cm.models[0];
    }

    // The old map goes before the file is read, so a missing file leaves the empty map and not the
    // previous one.
    ResetMap();
    cm_load_serial++;

    if (!*wanted) {
        CM_EnsureEmptyMap();
        if (checksum) *checksum = 0;
        return &cm.models[0];
    }

    void* buffer = nullptr;
    int length = FS_ReadWhole(wanted, &buffer);
    if (!buffer || length < 0) {
        // Done before the raise, because nothing after it would run.
        CM_EnsureEmptyMap();
        Com_RaiseError(ERR_DROP, "Couldn't load %s", wanted);
    }
    // Frees the file on return and also when the load throws. The loaders copy what they need into
    // cm, so no pointer into the buffer remains.
    std::unique_ptr<void, void (*)(void*)> owner(buffer, Z_Free);
    return CM_LoadMapFromMemory(wanted, static_cast<const byte*>(buffer), static_cast<size_t>(length), checksum);
}

cmodel_t* CM_LoadMapFromMemory(const char* name, const byte* data, size_t length, int32_t* checksum)
{
    map_noareas = Cvar_FindOrCreate("map_noareas", "0", 0);
    // Needed although CMod_LoadBrushModel has just reset cm, because this function can also be
    // called directly.
    ResetMap();
    cm_load_serial++;
    try {
        CM_LoadFromBytes(name, data, length);
        // Fills what the map left out before the calls below, so that flooding finds an area and a
        // portal table.
        CM_EnsureEmptyMap();
        CM_BuildBoxTree();
        CM_ClearPortals();
        CM_FloodAllAreas();
    } catch (...) {
        // Nothing of a refused map stays: the queries fall back to the empty map.
        ResetMap();
        CM_EnsureEmptyMap();
        throw;
    }
    // Set last, so a refused map leaves the name empty and the next request for it loads again.
    cm.name = name;
    if (checksum) *checksum = cm.checksum;
    return &cm.models[0];
}

cmodel_t* CM_InlineModel(const char* name)
{
    if (!name || name[0] != '*') Com_RaiseError(ERR_DROP, "CM_InlineModel: bad name");
    // Text that is not a number gives 0 and is refused along with *0; model 0 is what the load
    // functions return. With 5 models, *1 to *4 are valid.
    int number = std::atoi(name + 1);
    if (number < 1 || number >= cm.num_models)
        Com_RaiseError(ERR_DROP, "CM_InlineModel: bad number: %s, map \"%s\" has %d brush models", name,
                       cm.name.c_str(), cm.num_models);
    return &cm.models[number];
}

// Fills just the parts that are missing, so it can be called on a loaded map without disturbing
// it.
void CM_EnsureEmptyMap()
{
    if (cm.num_models < 1 || !cm.models) {
        cm.models = CM_Alloc<cmodel_t>(1, "map_cmodels");
        cm.num_models = 1;
    }
    if (cm.num_leafs < 1 || !cm.leafs) {
        // One real leaf and one spare, matching the layout of a loaded map.
        cm.leafs = CM_Alloc<cm_leaf_t>(2, "map_leafs");
        cm.leaf_contents = CM_Alloc<int32_t>(2, "map_leafcontents");
        cm.num_leafs = 1;
        cm.leafs_room = 2;
    }
    if (cm.num_clusters < 1) cm.num_clusters = 1;
    if (cm.num_areas < 1 || !cm.areas) {
        cm.areas = CM_Alloc<cm_area_t>(1, "map_areas");
        cm.num_areas = 1;
    }
    if (!cm.portal_open || cm.portal_open_size < CM_MIN_PORTAL_TABLE) {
        cm.portal_open = CM_Alloc<int32_t>(CM_MIN_PORTAL_TABLE, "portalopen");
        cm.portal_open_size = CM_MIN_PORTAL_TABLE;
    }
    if (!cm.entities) {
        cm.entities = CM_Alloc<char>(1, "map_entitystring");
        cm.entities_size = 0;
    }
    // Comes last because the cluster count must be settled first.
    CM_EnsureVisRows();
}

// Builds a six-node chain, one brush and one leaf in the spare records past the map's own. The
// counts are not raised, so the box stays out of the map's numbering. The plane distances are left
// at 0 for CM_BoxHeadNode to set.
void CM_BuildBoxTree()
{
    if (cm.nodes_room < cm.num_nodes + CM_BOX_NODES || cm.brushes_room < cm.num_brushes + 1 ||
        cm.leafs_room < cm.num_leafs + 1 || cm.leaf_brushes_room < cm.num_leaf_brushes + 1 ||
        cm.brush_sides_room < cm.num_brush_sides + CM_BOX_SIDES || cm.planes_room < cm.num_planes + CM_BOX_PLANES)
        Com_RaiseError(ERR_DROP, "Not enough room for box tree");

    int box_leaf = cm.num_leafs;
    cm.box_headnode = cm.num_nodes;

    cm_brush_t& brush = cm.brushes[cm.num_brushes];
    brush.contents = CONTENTS_MONSTER;
    brush.side_count = CM_BOX_SIDES;
    brush.first_side = cm.num_brush_sides;
    brush.check_count = 0;

    cm_leaf_t& leaf = cm.leafs[box_leaf];
    leaf.contents = CONTENTS_MONSTER;
    cm.leaf_contents[box_leaf] = leaf.contents;
    leaf.cluster = -1;
    leaf.area = 0;
    leaf.first_leaf_brush = cm.num_leaf_brushes;
    leaf.leaf_brush_count = 1;
    cm.leaf_brushes[cm.num_leaf_brushes] = cm.num_brushes;

    plane_t* planes = &cm.planes[cm.num_planes];
    for (int i = 0; i < 6; i++) {
        int axis = i >> 1;
        // Each pass makes a pair of planes, positive normal first. Passes 0 and 1 serve axis 0,
        // passes 2 and 3 axis 1, passes 4 and 5 axis 2.
        plane_t& p = planes[i * 2];
        p = plane_t{};
        p.normal[axis] = 1;
        p.type = static_cast<byte>(axis);
        plane_t& q = planes[i * 2 + 1];
        q = plane_t{};
        q.normal[axis] = -1;
        q.type = static_cast<byte>(axis + 3);

        cm_brushside_t& side = cm.brush_sides[cm.num_brush_sides + i];
        // Picks the outward-facing plane of the pair: pass 0 takes plane 0 with normal +1, and
        // pass 1 takes plane 3 with normal -1.
        side.plane = &planes[i * 2 + (i & 1)];
        side.surface = &cm_null_surface;
        CM_CopySideAxis(side);

        cm_node_t& node = cm.nodes[cm.box_headnode + i];
        cm.node_planes[cm.box_headnode + i].plane = cm.num_planes + i * 2;
        CM_CopySplit(cm.box_headnode + i);
        // Nodes split on the positive plane of each pair. On even passes that is the upper face,
        // so the front child is outside; on odd passes it is the lower face, so the back child is.
        // The other child leads to the next node, and on pass 5 to the box leaf.
        node.children[i & 1] = -1 - cm.empty_leaf;
        node.children[(i & 1) ^ 1] = i != 5 ? cm.box_headnode + i + 1 : -1 - box_leaf;
    }
    cm.box_built = true;
}

// There is one box for all callers, so the returned head node describes these bounds until the
// next call moves the planes.
int CM_BoxHeadNode(const vec3_t mins, const vec3_t maxs)
{
    if (!cm.box_built) return 0;
    plane_t* planes = &cm.planes[cm.num_planes];
    // Planes 4i..4i+3 of axis i: maxs, -maxs, mins, -mins.
    for (int axis = 0; axis < 3; axis++) {
        // A plane with a reversed normal needs a negated distance to lie in the same place: with
        // maxs 16 and mins -16 on an axis, the four values are 16, -16, -16 and 16.
        planes[axis * 4 + 0].dist = maxs[axis];
        planes[axis * 4 + 1].dist = -maxs[axis];
        planes[axis * 4 + 2].dist = mins[axis];
        planes[axis * 4 + 3].dist = -mins[axis];
    }
    // Nodes and sides hold copies made from the planes, so both must be refreshed or traces would
    // use the previous box.
    for (int i = 0; i < CM_BOX_NODES; i++) CM_CopySplit(cm.box_headnode + i);
    for (int i = 0; i < CM_BOX_SIDES; i++) CM_CopySideAxis(cm.brush_sides[cm.num_brush_sides + i]);
    return cm.box_headnode;
}

const char* CM_MapName() { return cm.name.c_str(); }
int CM_ModelCount() { return cm.num_models; }
// Leaves out the box leaf, which sits at this index once the box is built.
int CM_LeafCount() { return cm.num_leafs; }
int CM_NodeCount() { return cm.num_nodes; }
int CM_ClusterCount() { return cm.num_clusters; }
int CM_AreaCount() { return cm.num_areas; }
int CM_PortalCount() { return cm.num_area_portals; }
// The text belongs to the map, so the pointer goes stale at the next load or CM_FreeMap.
const char* CM_EntityString() { return cm.entities ? cm.entities.get() : ""; }
int32_t CM_MapChecksum() { return cm.checksum; }
unsigned CM_LoadSerial() { return cm_load_serial; }

int CM_LeafContents(int leaf)
{
    // The bound is CM_LeafLimit() and not the leaf count, here and in the two functions below.
    if (leaf < 0 || leaf >= CM_LeafLimit() || !cm.leafs) Com_RaiseError(ERR_DROP, "CM_LeafContents: bad number");
    return cm.leafs[leaf].contents;
}

int CM_LeafCluster(int leaf)
{
    if (leaf < 0 || leaf >= CM_LeafLimit() || !cm.leafs) Com_RaiseError(ERR_DROP, "CM_LeafCluster: bad number");
    // Can be -1 for a leaf that belongs to no cluster, as the box leaf does, so test it before
    // using it as an index.
    return cm.leafs[leaf].cluster;
}

int CM_LeafArea(int leaf)
{
    if (leaf < 0 || leaf >= CM_LeafLimit() || !cm.leafs) Com_RaiseError(ERR_DROP, "CM_LeafArea: bad number");
    return cm.leafs[leaf].area;
}

int CM_SurfaceCount() { return cm.num_surfaces; }

const char* CM_SurfaceName(int index)
{
    // A bad index gives an empty string and no error, unlike the leaf queries above.
    return index >= 0 && index < cm.num_surfaces ? cm.surfaces[index].full_name : "";
}
