// Collision queries on the loaded model: the leaf and contents at a point, the leafs a box
// touches, and box traces through the node tree (plain, moved and rotated, and against the
// box model).
#include <cmath>
#include <cstring>

#include "common/cm_local.h"

// Running totals: a trace adds one to traces, a point lookup one to point_queries, and a brush
// with sides one to brush_tests when it is clipped or position-tested. Nothing here resets them.
cm_counters_t cm_counters;
bool cm_axial_clip = true;

namespace {

constexpr float kDistEpsilon = 0.03125f;   // traces stop this far in front of a plane

// The inputs and running result of one trace. extents holds, per axis, the larger reach of the box
// to either side and serves only the tree walk; the brush tests use the exact mins and maxs.
struct trace_state_t {
    vec3_t start, end;
    vec3_t mins, maxs;
    vec3_t extents;
    bool is_point;
    bool finite;   // start, end and box are all finite numbers
    int mask;
    trace_result_t result;
};

// CM_TraceBox fills this and the helpers below read it instead of taking parameters, so only one
// trace can be in progress at a time. The caller gets a copy of the result, which a later trace
// does not disturb.
trace_state_t tr;
// Stamp of the current trace. A brush carrying the same number has already been looked at, so a
// brush listed in several leafs is tested once without clearing any marks between traces.
int check_count;

// Leaf collection state.
int* leaf_list;
int leaf_count;
int leaf_max;
int leaf_top_node;
const float* leaf_mins;
const float* leaf_maxs;

// 1: the box is in front of the plane, 2: behind it, 3: both.
int ClassifyBox(const vec3_t mins, const vec3_t maxs, const plane_t* p)
{
    // d1 is the dot product of the corner farthest along the normal, d2 that of the opposite
    // corner; a set sign bit swaps mins and maxs for that axis. With normal (0.6, -0.8, 0) and a
    // box from 0 to 10 on each axis, d1 is 6 and d2 is -8, so a plane at dist 2 gives 3 and one at
    // dist 7 gives 2.
    float d1 = 0, d2 = 0;
    for (int i = 0; i < 3; i++) {
        if (p->signbits & (1 << i)) {
            d1 += p->normal[i] * mins[i];
            d2 += p->normal[i] * maxs[i];
        } else {
            d1 += p->normal[i] * maxs[i];
            d2 += p->normal[i] * mins[i];
        }
    }
    int sides = 0;
    if (d1 >= p->dist) sides = 1;
    if (d2 < p->dist) sides |= 2;
    return sides;
}

// Loops while the box lies on one side and recurses only into the front child when a plane splits
// it, so front leafs are listed before back ones. Once the list is full, further leafs are dropped
// silently.
void CollectLeafs_r(int node)
{
    while (true) {
        if (node < 0) {
            if (leaf_count >= leaf_max) return;
            // Children below zero encode leafs: -1 is leaf 0 and -5 is leaf 4. An index past the
            // limit is stored as leaf 0, so callers can index the leaf array with what they get.
            int leaf = -1 - node;
            leaf_list[leaf_count++] = leaf < CM_LeafLimit() ? leaf : 0;
            return;
        }
        if (node >= CM_NodeLimit()) {
            if (leaf_count < leaf_max) leaf_list[leaf_count++] = 0;
            return;
        }
        const cm_node_t& n = cm.nodes[node];
        int sides;
        if (n.type < 3) {
            if (n.dist <= leaf_mins[n.type])
                sides = 1;
            else if (n.dist >= leaf_maxs[n.type])
                sides = 2;
            else
                sides = 3;
        } else {
            sides = ClassifyBox(leaf_mins, leaf_maxs, &cm.planes[cm.node_planes[node].plane]);
        }
        if (sides == 1) {
            node = n.children[0];
        } else if (sides == 2) {
            node = n.children[1];
        } else {
            // Only the first split is kept, which is the highest node whose plane cuts the box. It
            // stays -1 when the whole box falls into a single leaf.
            if (leaf_top_node == -1) leaf_top_node = node;
            CollectLeafs_r(n.children[0]);
            node = n.children[1];
        }
    }
}

// Offset of the box corner that reaches farthest against a normal.
inline float CornerDist(const plane_t* p)
{
    float d = 0;
    // Picks maxs where the normal is negative and mins elsewhere, which gives the smallest dot
    // product of any corner. For a box from -16 to 16 and normal (1, 0, 0) that is -16, and
    // subtracting it from a plane's dist moves the plane out by 16, so the box can then be traced
    // as a point.
    for (int j = 0; j < 3; j++) d += (p->normal[j] < 0 ? tr.maxs[j] : tr.mins[j]) * p->normal[j];
    return d;
}

void ClipToBrush(cm_brush_t& brush)
{
    // With no sides the loop below would never set start_out, and the brush would count as solid
    // everywhere.
    if (!brush.side_count) return;
    cm_counters.brush_tests++;
    // enter is the latest crossing into the brush and leave the earliest crossing out of it; the
    // move is inside only between them. The -1 also marks that no entering side has been found
    // yet.
    float enter = -1, leave = 1;
    const plane_t* clip_plane = nullptr;
    const cm_surface_t* clip_surface = nullptr;
    bool start_out = false, end_out = false;
    const cm_brushside_t* sides = &cm.brush_sides[brush.first_side];
    for (int i = 0; i < brush.side_count; i++) {
        const plane_t* p = sides[i].plane;
        float dist, d1, d2;
        if (sides[i].axis && tr.finite && cm_axial_clip) {
            // The other parts of the normal are zero: the sums below reduce to one term, the
            // same value but for the sign of a zero, which no test below tells apart.
            int a = sides[i].axis - 1;
            float n = sides[i].axis_normal;
            dist = tr.is_point ? sides[i].axis_dist : sides[i].axis_dist - (n < 0 ? tr.maxs[a] : tr.mins[a]) * n;
            d1 = tr.start[a] * n - dist;
            d2 = tr.end[a] * n - dist;
        } else {
            dist = tr.is_point ? p->dist : p->dist - CornerDist(p);
            d1 = Vec3_Dot(tr.start, p->normal) - dist;
            d2 = Vec3_Dot(tr.end, p->normal) - dist;
        }
        if (d2 > 0) end_out = true;
        if (d1 > 0) start_out = true;
        if (d1 > 0 && d2 >= d1) return;   // wholly in front of this side
        // Behind this side for the whole move, so it limits neither enter nor leave; the other
        // sides decide.
        if (d1 <= 0 && d2 <= 0) continue;
        if (d1 > d2) {
            // The crossing is pulled back by the epsilon so that the move ends just in front of
            // the plane. With d1 = 10 and d2 = -10 this is 9.96875 / 20, about 0.498 instead of
            // 0.5.
            float f = (d1 - kDistEpsilon) / (d1 - d2);
            if (f > enter) {
                enter = f;
                clip_plane = p;
                clip_surface = sides[i].surface;
            }
        } else {
            // Reached only with d1 <= 0 and d2 > 0, so the divisor is below zero and never zero
            // itself.
            float f = (d1 + kDistEpsilon) / (d1 - d2);
            if (f < leave) leave = f;
        }
    }
    // The start is behind or on every side. The fraction is left alone here, so the walk goes on
    // and other brushes can still shorten the move.
    if (!start_out) {
        tr.result.startsolid = 1;
        if (!end_out) tr.result.allsolid = 1;
        return;
    }
    // The last test keeps the nearest hit over all brushes clipped so far. A start closer to the
    // plane than the epsilon makes enter negative, and it is then stored as 0: d1 = 0.02 and d2 =
    // -1 give about -0.011.
    if (enter < leave && enter > -1 && enter < tr.result.fraction) {
        tr.result.fraction = enter < 0 ? 0 : enter;
        tr.result.plane = *clip_plane;
        tr.result.surface = const_cast<cm_surface_t*>(clip_surface);
        tr.result.contents = brush.contents;
    }
}

bool StartInsideBrush(const cm_brush_t& brush)
{
    if (!brush.side_count) return false;
    cm_counters.brush_tests++;
    const cm_brushside_t* sides = &cm.brush_sides[brush.first_side];
    for (int i = 0; i < brush.side_count; i++) {
        const plane_t* p = sides[i].plane;
        // Always goes through CornerDist, because CM_TraceBox runs the position test before it
        // sets is_point for this trace. For a point box the corner offset is simply 0. A box that
        // just touches a side has d1 = 0 and still counts as inside.
        float d1 = Vec3_Dot(tr.start, p->normal) - (p->dist - CornerDist(p));
        if (d1 > 0) return false;
    }
    return true;
}

void TraceLeaf(int leaf_index)
{
    if (leaf_index >= CM_LeafLimit()) return;
    if (!(cm.leaf_contents[leaf_index] & tr.mask)) return;
    const cm_leaf_t& leaf = cm.leafs[leaf_index];
    for (int k = 0; k < leaf.leaf_brush_count; k++) {
        cm_brush_t& b = cm.brushes[cm.leaf_brushes[leaf.first_leaf_brush + k]];
        if (b.check_count == check_count) continue;
        b.check_count = check_count;
        if (!(b.contents & tr.mask)) continue;
        ClipToBrush(b);
        // No later brush can beat a fraction of 0, and TraceNode_r stops on it as well.
        if (tr.result.fraction == 0) return;
    }
}

// A child's record: a node, or the leaf whose contents are read first.
inline void Prefetch(int child, int node_limit)
{
    if (child >= 0) {
        if (child < node_limit) __builtin_prefetch(&cm.nodes[child]);
    } else if (-1 - child < CM_LeafLimit()) {
        __builtin_prefetch(&cm.leaf_contents[-1 - child]);
    }
}

// p1 and p2 are the ends of the part of the move handed to this subtree, and p1f and p2f are their
// fractions of the whole move. A subtree whose part begins at or beyond the best hit is skipped.
void TraceNode_r(int node, float p1f, float p2f, const vec3_t p1, const vec3_t p2)
{
    const int node_limit = CM_NodeLimit();
    const cm_node_t* n;
    float t1, t2, offset;
    // Walk down while the move stays on one side of each plane; the fraction only changes
    // in a leaf, so it is tested once.
    if (tr.result.fraction <= p1f) return;
    while (true) {
        if (node < 0) {
            TraceLeaf(-1 - node);
            return;
        }
        if (node >= node_limit) return;
        n = &cm.nodes[node];
        // The walk goes on into one child or both: their records are asked for now, so that
        // their memory arrives while this plane is tested.
        Prefetch(n->children[0], node_limit);
        Prefetch(n->children[1], node_limit);
        if (n->type < 3) {
            t1 = p1[n->type] - n->dist;
            t2 = p2[n->type] - n->dist;
            // offset is how far the box reaches from its origin towards the plane. As extents is
            // the larger reach of both sides, the walk may visit a leaf the box misses, but it
            // does not pass over one the box touches.
            offset = tr.extents[n->type];
        } else {
            const float* normal = cm.node_planes[node].normal;
            t1 = Vec3_Dot(normal, p1) - n->dist;
            t2 = Vec3_Dot(normal, p2) - n->dist;
            if (tr.is_point)
                offset = 0;
            else
                offset = std::fabs(tr.extents[0] * normal[0]) + std::fabs(tr.extents[1] * normal[1]) +
                         std::fabs(tr.extents[2] * normal[2]);
        }
        if (t1 >= offset && t2 >= offset) {
            // The same number, but one the next step need not wait for this record to know.
            const int front = n->children[0];
            node = front >= 0 && cm.front_follows ? node + 1 : front;
            continue;
        }
        if (t1 < -offset && t2 < -offset) {
            node = n->children[1];
            continue;
        }
        break;
    }
    int side;
    float frac, frac2;
    // The near side is the one the move starts from, and the two parts overlap so that a box
    // straddling the plane is tested on both sides. With t1 = 10, t2 = -10 and offset 2, the near
    // part ends at about 0.602 and the far part begins at about 0.398.
    if (t1 < t2) {
        float idist = 1.0f / (t1 - t2);
        side = 1;
        frac = (t1 - offset + kDistEpsilon) * idist;
        frac2 = (t1 + offset + kDistEpsilon) * idist;
    } else if (t1 > t2) {
        float idist = 1.0f / (t1 - t2);
        side = 0;
        frac = (t1 + offset + kDistEpsilon) * idist;
        frac2 = (t1 - offset - kDistEpsilon) * idist;
    } else {
        // The move runs parallel to the plane and within reach of it, so both children get all of
        // it.
        side = 0;
        frac = 1;
        frac2 = 0;
    }
    if (frac < 0) frac = 0;
    if (frac > 1) frac = 1;
    if (frac2 < 0) frac2 = 0;
    if (frac2 > 1) frac2 = 1;

    // A leaf needs no part of the move: its brushes are clipped against the whole of it, so
    // a leaf child is clipped here, without a call.
    const int near = n->children[side];
    if (near < 0) {
        TraceLeaf(-1 - near);
    } else {
        vec3_t mid;
        float midf = p1f + (p2f - p1f) * frac;
        for (int i = 0; i < 3; i++) mid[i] = p1[i] + frac * (p2[i] - p1[i]);
        TraceNode_r(near, p1f, midf, p1, mid);
    }

    const int far = n->children[side ^ 1];
    // The near side has been traced by now, so a hit found there before this fraction spares the
    // far side entirely.
    const float midf = p1f + (p2f - p1f) * frac2;
    if (far < 0) {
        if (!(tr.result.fraction <= midf)) TraceLeaf(-1 - far);   // as the call would: a NaN goes on
        return;
    }
    vec3_t mid;
    for (int i = 0; i < 3; i++) mid[i] = p1[i] + frac2 * (p2[i] - p1[i]);
    TraceNode_r(far, midf, p2f, mid, p2);
}

// Into the model's frame: (dot forward, -dot right, dot up).
void RotateInto(vec3_t v, const vec3_t forward, const vec3_t right, const vec3_t up)
{
    // v is both input and output, and all three products need its old value.
    vec3_t t;
    Vec3_Copy(v, t);
    v[0] = Vec3_Dot(t, forward);
    v[1] = -Vec3_Dot(t, right);
    v[2] = Vec3_Dot(t, up);
}

}  // namespace

// Angles are in degrees, and any output may be null. Zero angles give forward (1, 0, 0), right (0,
// -1, 0) and up (0, 0, 1); angles[1] = 90 turns forward to (0, 1, 0), and a positive angles[0]
// tips it downwards.
void CM_AnglesToAxes(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up)
{
    constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
    float sy = static_cast<float>(std::sin(angles[1] * kDegToRad));
    float cy = static_cast<float>(std::cos(angles[1] * kDegToRad));
    float sp = static_cast<float>(std::sin(angles[0] * kDegToRad));
    float cp = static_cast<float>(std::cos(angles[0] * kDegToRad));
    float sr = static_cast<float>(std::sin(angles[2] * kDegToRad));
    float cr = static_cast<float>(std::cos(angles[2] * kDegToRad));
    if (forward) Vec3_Set(forward, cp * cy, cp * sy, -sp);
    if (right) Vec3_Set(right, -1 * sr * sp * cy + -1 * cr * -sy, -1 * sr * sp * sy + -1 * cr * cy, -1 * sr * cp);
    if (up) Vec3_Set(up, cr * sp * cy + -sr * -sy, cr * sp * sy + -sr * cy, cr * cp);
}

int CM_LeafAtPoint(const vec3_t point, int headnode)
{
    cm_counters.point_queries++;
    if (cm.num_nodes == 0) return 0;
    int node = headnode;
    while (node >= 0) {
        if (node >= CM_NodeLimit()) return 0;
        const cm_node_t& n = cm.nodes[node];
        float d = n.type < 3 ? point[n.type] - n.dist : Vec3_Dot(cm.node_planes[node].normal, point) - n.dist;
        // A point exactly on the plane goes to the front child. A negative headnode skips the loop
        // and names its leaf directly.
        node = n.children[d < 0 ? 1 : 0];
    }
    int leaf = -1 - node;
    return leaf < CM_LeafLimit() ? leaf : 0;
}

int CM_ContentsAtPoint(const vec3_t point, int headnode)
{
    return cm.leafs ? cm.leafs[CM_LeafAtPoint(point, headnode)].contents : 0;
}

int CM_ContentsAtPointMoved(const vec3_t point, int headnode, const vec3_t origin, const vec3_t angles)
{
    vec3_t local;
    Vec3_Subtract(point, origin, local);
    // The box model is only moved and never rotated, so it stays aligned to the axes whatever
    // angles are passed.
    if (headnode != cm.box_headnode && (angles[0] || angles[1] || angles[2])) {
        vec3_t forward, right, up;
        CM_AnglesToAxes(angles, forward, right, up);
        RotateInto(local, forward, right, up);
    }
    return CM_ContentsAtPoint(local, headnode);
}

int CM_CollectBoxLeafsFrom(int headnode, const vec3_t mins, const vec3_t maxs, int* list, int max, int* top_node)
{
    // The search state is shared, and list, mins and maxs are kept as pointers, so they must stay
    // valid and unchanged until the walk below is done.
    leaf_list = list;
    leaf_count = 0;
    leaf_max = max;
    leaf_mins = mins;
    leaf_maxs = maxs;
    leaf_top_node = -1;
    if (cm.num_nodes == 0) {
        if (max > 0) list[leaf_count++] = 0;
    } else {
        CollectLeafs_r(headnode);
    }
    if (top_node) *top_node = leaf_top_node;
    return leaf_count;
}

int CM_CollectBoxLeafs(const vec3_t mins, const vec3_t maxs, int* list, int max, int* top_node)
{
    return CM_CollectBoxLeafsFrom(cm.models ? cm.models[0].headnode : 0, mins, maxs, list, max, top_node);
}

trace_result_t CM_TraceBox(const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                           int headnode, int content_mask)
{
    // Must come before any brush is looked at: with the old stamp, brushes seen by the previous
    // trace would be skipped.
    check_count++;
    cm_counters.traces++;
    std::memset(&tr.result, 0, sizeof tr.result);
    tr.result.fraction = 1;
    tr.result.surface = &cm_null_surface;
    if (cm.num_nodes == 0) return tr.result;

    tr.mask = content_mask;
    Vec3_Copy(start, tr.start);
    Vec3_Copy(end, tr.end);
    Vec3_Copy(mins, tr.mins);
    Vec3_Copy(maxs, tr.maxs);

    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
        // Position test: is the box at start inside any brush?
        int leafs[CM_MAX_POSITION_LEAFS];
        vec3_t c1, c2;
        for (int i = 0; i < 3; i++) {
            // One unit of margin on each side also brings in the leafs next to the box, so that a
            // brush which only touches it is still found.
            c1[i] = start[i] + mins[i] - 1;
            c2[i] = start[i] + maxs[i] + 1;
        }
        int count = CM_CollectBoxLeafsFrom(headnode, c1, c2, leafs, CM_MAX_POSITION_LEAFS, nullptr);
        // The break below leaves only the brush loop; the allsolid test here then ends the leaf
        // loop.
        for (int i = 0; i < count && !tr.result.allsolid; i++) {
            const cm_leaf_t& leaf = cm.leafs[leafs[i]];
            if (!(leaf.contents & tr.mask)) continue;
            for (int k = 0; k < leaf.leaf_brush_count; k++) {
                cm_brush_t& b = cm.brushes[cm.leaf_brushes[leaf.first_leaf_brush + k]];
                if (b.check_count == check_count) continue;
                b.check_count = check_count;
                if (!(b.contents & tr.mask)) continue;
                if (StartInsideBrush(b)) {
                    tr.result.startsolid = tr.result.allsolid = 1;
                    tr.result.fraction = 0;
                    tr.result.contents = b.contents;
                    break;
                }
            }
        }
        Vec3_Copy(start, tr.result.endpos);
        return tr.result;
    }

    tr.is_point = mins[0] == 0 && mins[1] == 0 && mins[2] == 0 && maxs[0] == 0 && maxs[1] == 0 && maxs[2] == 0;
    tr.finite = true;
    // The one-axis shortcut in ClipToBrush drops the terms with a zero normal part. Zero times
    // infinity is not zero but NaN, so with such input the full sums must be used to get the same
    // answer.
    for (int i = 0; i < 3; i++)
        tr.finite = tr.finite && std::isfinite(start[i]) && std::isfinite(end[i]) && std::isfinite(mins[i]) &&
                    std::isfinite(maxs[i]);
    // For mins -24 and maxs 32 on an axis the extent is 32.
    for (int i = 0; i < 3; i++) tr.extents[i] = -mins[i] > maxs[i] ? -mins[i] : maxs[i];

    TraceNode_r(headnode, 0, 1, start, end);

    // A move without a hit ends exactly at end, free of the rounding that the sum below could add.
    if (tr.result.fraction == 1) {
        Vec3_Copy(end, tr.result.endpos);
    } else {
        for (int i = 0; i < 3; i++) tr.result.endpos[i] = start[i] + tr.result.fraction * (end[i] - start[i]);
    }
    return tr.result;
}

trace_result_t CM_TraceBoxMoved(const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                                int headnode, int content_mask, const vec3_t origin, const vec3_t angles)
{
    vec3_t local_start, local_end;
    Vec3_Subtract(start, origin, local_start);
    Vec3_Subtract(end, origin, local_end);
    bool rotated = headnode != cm.box_headnode && (angles[0] || angles[1] || angles[2]);
    if (rotated) {
        vec3_t forward, right, up;
        CM_AnglesToAxes(angles, forward, right, up);
        RotateInto(local_start, forward, right, up);
        RotateInto(local_end, forward, right, up);
    }
    trace_result_t result = CM_TraceBox(local_start, local_end, mins, maxs, headnode, content_mask);
    // With a fraction of 1 the plane is still all zeros, and there is no normal to turn back.
    if (rotated && result.fraction != 1) {
        vec3_t back = {-angles[0], -angles[1], -angles[2]};
        vec3_t forward, right, up;
        CM_AnglesToAxes(back, forward, right, up);
        RotateInto(result.plane.normal, forward, right, up);
    }
    // The endpos from CM_TraceBox is in the model's frame. The fraction is the same in both
    // frames, so the end point is worked out again from the caller's own start and end.
    for (int i = 0; i < 3; i++) result.endpos[i] = start[i] + result.fraction * (end[i] - start[i]);
    return result;
}
