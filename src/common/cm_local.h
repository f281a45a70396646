// Collision model internals shared by the loader, the queries and the area code: the loaded
// map's arrays and the box model that lives in their spare records.
#pragma once

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/cmodel.h"
#include "common/common.h"

// The walk's record: the children and the split plane's distance and axial type in 16 bytes,
// four to a cache line in a block aligned to lines. A node whose plane lies on no axis reads
// its normal from the node's plane record.
struct cm_node_t {
    int32_t children[2];   // node index, or -1 - leaf index
    float dist;            // copies of the plane's
    int32_t type;
};
static_assert(sizeof(cm_node_t) == 16);

// The rest of a node's plane, by the same index: the plane's number and a copy of its normal.
struct cm_node_plane_t {
    vec3_t normal;
    int32_t plane;   // index into the map's planes
};
static_assert(sizeof(cm_node_plane_t) == 16);

// Padded to 32 bytes so that no record straddles two cache lines.
struct alignas(32) cm_leaf_t {
    int32_t contents;
    int32_t cluster;
    int32_t area;
    int32_t first_leaf_brush;
    int32_t leaf_brush_count;
};

struct cm_brush_t {
    int32_t contents;
    int32_t side_count;
    int32_t first_side;
    int32_t check_count;   // the trace that last tested this brush
};

// The axis of a brush side's plane whose normal has no part on the other two, else 0: such a
// side is clipped on that one axis.
// Brush sides on one axis are clipped on that axis alone; tests turn it off to compare.
extern bool cm_axial_clip;
inline int32_t CM_SideAxis(const plane_t& p)
{
    for (int a = 0; a < 3; a++)
        if (p.normal[(a + 1) % 3] == 0 && p.normal[(a + 2) % 3] == 0 && std::isfinite(p.normal[a])) return a + 1;
    return 0;
}

// An axial side keeps its plane's part on that axis and its distance, so that its clip reads
// one record of 32 bytes and not the plane's too.
struct alignas(32) cm_brushside_t {
    plane_t* plane;
    cm_surface_t* surface;
    int32_t axis;   // 1-3 when the plane's normal has a finite part on that axis alone, else 0
    float axis_normal, axis_dist;   // copies of the plane's, for an axial side
};

inline void CM_CopySideAxis(cm_brushside_t& side)
{
    side.axis = CM_SideAxis(*side.plane);
    side.axis_normal = side.axis ? side.plane->normal[side.axis - 1] : 0;
    side.axis_dist = side.plane->dist;
}

struct cm_area_t {
    int32_t portal_count;
    int32_t first_portal;
    int32_t flood_number;
    int32_t flood_valid;
};

struct cm_areaportal_t {
    int32_t portal_number;
    int32_t other_area;
};

struct cm_free_t {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using cm_block_t = std::unique_ptr<T[], cm_free_t>;

// Allocates count + spare zeroed records; running out of memory is fatal and names the array.
void* CM_AllocBlock(size_t count, size_t record, const char* name);
template <class T>
cm_block_t<T> CM_Alloc(size_t count, const char* name)
{
    return cm_block_t<T>(static_cast<T*>(CM_AllocBlock(count, sizeof(T), name)));
}
// For arrays whose first `count` records the loader writes whole: only the `spare` records
// after them are zeroed, which saves a pass over megabytes of a large map.
void* CM_AllocUnclearedBlock(size_t count, size_t spare, size_t record, const char* name);
template <class T>
cm_block_t<T> CM_AllocFilled(size_t count, size_t spare, const char* name)
{
    return cm_block_t<T>(static_cast<T*>(CM_AllocUnclearedBlock(count, spare, sizeof(T), name)));
}

constexpr int CM_BOX_NODES = 6;
constexpr int CM_BOX_PLANES = 12;
constexpr int CM_BOX_SIDES = 6;
constexpr int CM_MIN_PORTAL_TABLE = 1024;

struct cm_map_t {
    std::string name;
    int32_t checksum = 0;

    cm_block_t<cm_surface_t> surfaces;
    int num_surfaces = 0;
    cm_block_t<plane_t> planes;
    int num_planes = 0;
    int planes_room = 0;   // records allocated (count + spare)
    cm_block_t<cm_node_t> nodes;
    cm_block_t<cm_node_plane_t> node_planes;   // as many as nodes
    int num_nodes = 0;
    // Every node's front child, when a node, is the next record (the order compilers write):
    // a walk then knows the next record's place before this one's children are read.
    bool front_follows = false;
    int nodes_room = 0;
    cm_block_t<cm_leaf_t> leafs;
    // The leafs' contents again, 16 to a cache line: a trace reads every leaf it passes for
    // them, and most leafs hold no brush.
    cm_block_t<int32_t> leaf_contents;   // as many as leafs
    int num_leafs = 0;
    int leafs_room = 0;
    cm_block_t<int32_t> leaf_brushes;
    int num_leaf_brushes = 0;
    int leaf_brushes_room = 0;
    cm_block_t<cm_brush_t> brushes;
    int num_brushes = 0;
    int brushes_room = 0;
    cm_block_t<cm_brushside_t> brush_sides;
    int num_brush_sides = 0;
    int brush_sides_room = 0;
    cm_block_t<cmodel_t> models;
    int num_models = 0;
    cm_block_t<cm_area_t> areas;
    int num_areas = 0;
    cm_block_t<cm_areaportal_t> area_portals;
    int num_area_portals = 0;
    cm_block_t<int32_t> portal_open;
    int portal_open_size = 0;
    cm_block_t<byte> visibility;   // lump bytes, header words in host order
    int vis_size = 0;              // bytes of lump data (0: no visibility)
    int vis_clusters = 0;          // clusters the lump has rows for
    int num_clusters = 0;
    cm_block_t<char> entities;
    int entities_size = 0;

    int empty_leaf = 0;
    bool box_built = false;
    int box_headnode = 0;
    int flood_valid = 0;
};

extern cm_map_t cm;

// Copies node `index`'s plane into its records.
inline void CM_CopySplit(int index)
{
    cm_node_plane_t& np = cm.node_planes[index];
    const plane_t& p = cm.planes[np.plane];
    Vec3_Copy(p.normal, np.normal);
    cm.nodes[index].dist = p.dist;
    cm.nodes[index].type = p.type;
}
extern cm_surface_t cm_null_surface;
extern unsigned cm_load_serial;
extern cvar_t* map_noareas;

// Number of nodes a walk may enter: the map's and, once built, the box model's.
inline int CM_NodeLimit() { return cm.num_nodes + (cm.box_built ? CM_BOX_NODES : 0); }
inline int CM_LeafLimit() { return cm.num_leafs + (cm.box_built ? 1 : 0); }

// Parses a map file held in memory into the collision model (the loader's steps 5 to 11);
// the path is only used in messages.
void CM_LoadFromBytes(const char* name, const byte* data, size_t length);

// Loading and the areas: the flood state of the current map.
void CM_ClearPortals();

