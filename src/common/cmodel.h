// Collision model: loading a map's brushes, planes, BSP tree, areas, portals, visibility and
// entity text, and the queries on it (leafs, contents, traces, visibility rows, area
// connectivity, brush enumeration). One map is loaded at a time; main thread only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "shared/bspfile.h"
#include "shared/collision.h"

constexpr int CM_MAX_POSITION_LEAFS = 2048;   // leafs a position test looks at
constexpr int CM_SAVED_PORTALS = 1024;         // portal entries in a saved level

// Loads the map at a game path (null or "" gives the empty map); client_load is 1 for the
// client. Returns the world model and stores the map checksum. Format problems are drop errors.
cmodel_t* CMod_LoadBrushModel(const char* name, int client_load, int32_t* checksum);
// Loads a map file already in memory as if read from the named path (steps after the read).
cmodel_t* CM_LoadMapFromMemory(const char* name, const byte* data, size_t length, int32_t* checksum);
// The brush model "*n", n from 1 to the model count - 1.
cmodel_t* CM_InlineModel(const char* name);
// Drops the loaded map, leaving the empty map: the next load of any name reads its file again.
void CM_FreeMap();
void CM_EnsureEmptyMap();
void CM_EnsureVisRows();
void CM_BuildBoxTree();

// What is loaded.
const char* CM_MapName();          // "" when no map is loaded
int CM_ModelCount();
int CM_LeafCount();
int CM_NodeCount();
int CM_ClusterCount();
int CM_AreaCount();
int CM_PortalCount();
const char* CM_EntityString();     // never null
int32_t CM_MapChecksum();
// The map's surfaces (texture names the client may fetch); a number outside gives "".
int CM_SurfaceCount();
const char* CM_SurfaceName(int index);
// Increases at every real load; handles taken from the map are stale once it changes.
unsigned CM_LoadSerial();

// Per-leaf values; a leaf number outside the map is a drop error naming the query.
int CM_LeafContents(int leaf);
int CM_LeafCluster(int leaf);
int CM_LeafArea(int leaf);

// Point and box queries.
int CM_LeafAtPoint(const vec3_t point, int headnode);
int CM_ContentsAtPoint(const vec3_t point, int headnode);
int CM_ContentsAtPointMoved(const vec3_t point, int headnode, const vec3_t origin, const vec3_t angles);
// Collects the leafs a box touches (at most max; more are dropped) below the world's head
// node; top_node (may be null) receives the first node at which the box splits.
int CM_CollectBoxLeafs(const vec3_t mins, const vec3_t maxs, int* list, int max, int* top_node);
// Same from a given head node.
int CM_CollectBoxLeafsFrom(int headnode, const vec3_t mins, const vec3_t maxs, int* list, int max, int* top_node);

// Sets the twelve box planes from a box and returns the box model's head node, for traces
// against an entity without a brush model.
int CM_BoxHeadNode(const vec3_t mins, const vec3_t maxs);

trace_result_t CM_TraceBox(const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                           int headnode, int content_mask);
trace_result_t CM_TraceBoxMoved(const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                                int headnode, int content_mask, const vec3_t origin, const vec3_t angles);

// Decompressed visible / hearable sets of a cluster; valid until the next call of either.
const byte* CM_PvsRow(int cluster);
const byte* CM_PhsRow(int cluster);
bool CM_SubtreeVisible(int node, const byte* row);
// 1 when b's cluster is in a's visible (or, with hearing, hearable) set and their areas join.
int CM_PointsConnected(const vec3_t a, const vec3_t b, bool hearing);

// Areas and portals.
void CM_SetPortalOpen(int portal, int open);
int CM_AreasJoined(int area1, int area2);
void CM_FloodAllAreas();
void CM_LoadPortalState(FILE* stream);
// Writes the first 1024 portal entries, the counterpart of CM_LoadPortalState.
void CM_WritePortalState(FILE* stream);

// Hands every brush of a model to a callback as its contents and side count x 4 doubles
// (normal x, y, z, distance per side). Returns false on any inconsistency or a callback's 0.
using cm_brush_fn = int (*)(int contents, const double* planes, int side_count, void* user);
bool CM_ForEachModelBrush(int model, cm_brush_fn callback, void* user);

// Counters shown by the frame's showtrace.
struct cm_counters_t {
    int traces;
    int brush_tests;
    int point_queries;
};
extern cm_counters_t cm_counters;

// Axes of view angles in degrees (forward, right, up; any may be null), in double-precision
// trigonometry so collision and movement agree bit for bit.
void CM_AnglesToAxes(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
