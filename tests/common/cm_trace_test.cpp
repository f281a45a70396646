// Collision queries: point contents, box leafs, traces and their numeric edge cases, traces
// against the box model and rotated brush models, and agreement with clipping every brush.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>

#include "common/cm_local.h"
#include "tests/common/cm_test_util.h"

using namespace cmtest;

namespace {

class CollisionTrace : public CollisionTest {};

const vec3_t kZero = {0, 0, 0};

// A room with one solid block and one water pool.
bsp_scene_t BlockRoom()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 256});
    scene.brushes.push_back(Box(100, -32, 0, 164, 32, 64));
    scene.brushes.push_back(Box(-200, -200, 0, -100, -100, 40, CONTENTS_WATER));
    return scene;
}

// Reference clip of a box move against one axis-aligned brush, the same formulas as the
// tree walk but with no tree: the entering fraction, or 1.
float ClipBox(const bsp_brush_t& b, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
              bool* start_solid)
{
    constexpr float eps = 0.03125f;
    float enter = -1, leave = 1;
    bool start_out = false;
    for (int axis = 0; axis < 3; axis++) {
        for (int sign = 0; sign < 2; sign++) {
            float normal = sign ? -1.0f : 1.0f;
            float plane_dist = sign ? -b.mins[axis] : b.maxs[axis];
            float offset = (normal < 0 ? maxs[axis] : mins[axis]) * normal;
            float dist = plane_dist - offset;
            float d1 = start[axis] * normal - dist;
            float d2 = end[axis] * normal - dist;
            if (d1 > 0) start_out = true;
            if (d1 > 0 && d2 >= d1) return 1;
            if (d1 <= 0 && d2 <= 0) continue;
            if (d1 > d2) {
                enter = std::max(enter, (d1 - eps) / (d1 - d2));
            } else {
                leave = std::min(leave, (d1 + eps) / (d1 - d2));
            }
        }
    }
    if (!start_out) {
        *start_solid = true;
        return 1;
    }
    if (enter < leave && enter > -1) return std::max(enter, 0.0f);
    return 1;
}

TEST_F(CollisionTrace, PointContentsAndLeafs)
{
    Load(Tool_BuildBsp(BlockRoom()));
    const struct {
        vec3_t p;
        int contents;
    } cases[] = {
        {{0, 0, 128}, 0},
        {{0, 0, -8}, CONTENTS_SOLID},      // floor
        {{130, 0, 32}, CONTENTS_SOLID},    // block
        {{-150, -150, 20}, CONTENTS_WATER},
        {{-150, -150, 50}, 0},
        {{0, 264, 128}, CONTENTS_SOLID},   // inside the wall
        {{0, 300, 128}, 0},                // the open outside
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CM_ContentsAtPoint(c.p, 0), c.contents) << c.p[0] << " " << c.p[1] << " " << c.p[2];
        EXPECT_EQ(CM_LeafContents(CM_LeafAtPoint(c.p, 0)), c.contents);
    }
    // Empty leafs carry a cluster and the area; solid ones neither.
    vec3_t air = {0, 0, 128}, wall = {0, 0, -8};
    EXPECT_GE(CM_LeafCluster(CM_LeafAtPoint(air, 0)), 0);
    EXPECT_EQ(CM_LeafArea(CM_LeafAtPoint(air, 0)), 1);
    EXPECT_EQ(CM_LeafCluster(CM_LeafAtPoint(wall, 0)), -1);
    // A node index beyond the tree answers leaf 0.
    EXPECT_EQ(CM_LeafAtPoint(air, 1 << 28), 0);
}

TEST_F(CollisionTrace, CollectBoxLeafsFindsTouchedLeafsAndTopNode)
{
    Load(Tool_BuildBsp(BlockRoom()));
    vec3_t mins = {90, -10, 10}, maxs = {110, 10, 20};   // straddles the block's face
    int list[64];
    int top = -2;
    int count = CM_CollectBoxLeafs(mins, maxs, list, 64, &top);
    ASSERT_GE(count, 2);
    EXPECT_GE(top, 0);
    bool solid = false, empty = false;
    for (int i = 0; i < count; i++) {
        solid |= CM_LeafContents(list[i]) == CONTENTS_SOLID;
        empty |= CM_LeafContents(list[i]) == 0;
    }
    EXPECT_TRUE(solid && empty);
    // Leafs beyond the list's room are dropped silently.
    EXPECT_EQ(CM_CollectBoxLeafs(mins, maxs, list, 1, nullptr), 1);
}

TEST_F(CollisionTrace, NumericEdgeCases)
{
    Load(Tool_BuildBsp(BlockRoom()));
    // A box move of 10 toward the block's face 5 units away stops 1/32 short.
    vec3_t mins = {-16, -16, -24}, maxs = {16, 16, 32};
    vec3_t start = {100 - 16 - 5, 0, 40}, end = {100 - 16 + 5, 0, 40};
    trace_result_t t = CM_TraceBox(start, end, mins, maxs, 0, CONTENTS_SOLID);
    EXPECT_FLOAT_EQ(t.fraction, (5 - 0.03125f) / 10);
    EXPECT_FLOAT_EQ(t.plane.normal[0], -1);
    EXPECT_EQ(t.contents, CONTENTS_SOLID);
    EXPECT_STREQ(t.surface->name, "dvx/wall");
    EXPECT_FALSE(t.startsolid);
    EXPECT_FLOAT_EQ(t.endpos[0], start[0] + t.fraction * 10);

    // A point trace from inside the block to outside: start solid, not all solid, fraction 1.
    vec3_t in = {130, 0, 32}, out = {130, 0, 100};
    t = CM_TraceBox(in, out, kZero, kZero, 0, CONTENTS_SOLID);
    EXPECT_EQ(t.startsolid, 1);
    EXPECT_EQ(t.allsolid, 0);
    EXPECT_EQ(t.fraction, 1);

    // Start equals end inside a solid: fraction 0 and all solid.
    t = CM_TraceBox(in, in, mins, maxs, 0, CONTENTS_SOLID);
    EXPECT_EQ(t.fraction, 0);
    EXPECT_EQ(t.allsolid, 1);
    EXPECT_EQ(t.startsolid, 1);
    // ... and in the open: nothing.
    vec3_t air = {0, 0, 128};
    t = CM_TraceBox(air, air, mins, maxs, 0, CONTENTS_SOLID);
    EXPECT_EQ(t.fraction, 1);
    EXPECT_EQ(t.allsolid, 0);
    EXPECT_EQ(t.surface->name[0], 0);

    // A mask without water passes through the pool; one with it stops at its surface.
    vec3_t above = {-150, -150, 60}, below = {-150, -150, 20};
    EXPECT_EQ(CM_TraceBox(above, below, kZero, kZero, 0, CONTENTS_SOLID).fraction, 1);
    t = CM_TraceBox(above, below, kZero, kZero, 0, CONTENTS_WATER);
    EXPECT_FLOAT_EQ(t.fraction, (20 - 0.03125f) / 40);
    EXPECT_EQ(t.contents, CONTENTS_WATER);
}

TEST_F(CollisionTrace, BoxModelTraces)
{
    Load(Tool_BuildBoxRoom());
    vec3_t bmins = {-10, -10, -10}, bmaxs = {10, 10, 10};
    int head = CM_BoxHeadNode(bmins, bmaxs);
    EXPECT_EQ(head, CM_NodeCount());
    vec3_t start = {-50, 0, 0}, end = {50, 0, 0};
    trace_result_t t = CM_TraceBox(start, end, kZero, kZero, head, CONTENTS_MONSTER);
    EXPECT_FLOAT_EQ(t.fraction, (40 - 0.03125f) / 100);
    EXPECT_EQ(t.contents, CONTENTS_MONSTER);
    EXPECT_FLOAT_EQ(t.plane.normal[0], -1);
    EXPECT_FLOAT_EQ(t.plane.dist, 10);   // the -mins x plane

    // Moved: the same box placed at x = 100, approached from the other side.
    vec3_t origin = {100, 0, 0}, start2 = {200, 0, 0}, end2 = {0, 0, 0};
    t = CM_TraceBoxMoved(start2, end2, kZero, kZero, head, CONTENTS_MONSTER, origin, kZero);
    EXPECT_FLOAT_EQ(t.fraction, (90 - 0.03125f) / 200);
    EXPECT_NEAR(t.endpos[0], 110 + 0.03125f, 1e-3);
    EXPECT_EQ(CM_ContentsAtPointMoved(origin, head, origin, kZero), CONTENTS_MONSTER);
}

TEST_F(CollisionTrace, RotatedBrushModel)
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
    scene.models.push_back({Box(-64, -8, -8, 64, 8, 8)});   // a long bar along x
    Load(Tool_BuildBsp(scene));
    int head = CM_InlineModel("*1")->headnode;
    vec3_t origin = {0, 0, 100}, yaw90 = {0, 90, 0};
    // Turned by 90 degrees the bar lies along y.
    vec3_t on_y = {0, 50, 100}, on_x = {50, 0, 100};
    EXPECT_EQ(CM_ContentsAtPointMoved(on_y, head, origin, yaw90), CONTENTS_SOLID);
    EXPECT_EQ(CM_ContentsAtPointMoved(on_x, head, origin, yaw90), 0);
    EXPECT_EQ(CM_ContentsAtPointMoved(on_x, head, origin, kZero), CONTENTS_SOLID);

    vec3_t start = {100, 50, 100}, end = {-100, 50, 100};
    trace_result_t t = CM_TraceBoxMoved(start, end, kZero, kZero, head, CONTENTS_SOLID, origin, yaw90);
    EXPECT_NEAR(t.fraction, (92 - 0.03125f) / 200, 1e-4);
    // The hit plane comes back in world coordinates: facing +x.
    EXPECT_NEAR(t.plane.normal[0], 1, 1e-5);
    EXPECT_NEAR(t.plane.normal[1], 0, 1e-5);
    EXPECT_NEAR(t.endpos[0], 8 + 0.03125f, 1e-3);
}

TEST_F(CollisionTrace, RampSlopeIsHitAlongItsNormal)
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 256});
    bsp_brush_t ramp = Box(0, -64, 0, 128, 64, 128);
    ramp.extra_planes.push_back({-1, 0, 1, 0});   // z <= x: rises 45 degrees along +x
    scene.brushes.push_back(ramp);
    Load(Tool_BuildBsp(scene));
    vec3_t above = {64, 0, 100}, below = {64, 0, 0};
    trace_result_t t = CM_TraceBox(above, below, kZero, kZero, 0, CONTENTS_SOLID);
    EXPECT_NEAR(t.endpos[2], 64, 0.1);
    EXPECT_NEAR(t.plane.normal[0], -std::sqrt(0.5f), 1e-5);
    EXPECT_NEAR(t.plane.normal[2], std::sqrt(0.5f), 1e-5);
    vec3_t under = {64, 0, 32}, over = {64, 0, 96};
    EXPECT_EQ(CM_ContentsAtPoint(under, 0), CONTENTS_SOLID);
    EXPECT_EQ(CM_ContentsAtPoint(over, 0), 0);
}

// Many random box traces through a cluttered map agree with clipping every brush, and no
// trace ends inside a brush.
TEST_F(CollisionTrace, AgreesWithBruteForceAndNeverEndsInside)
{
    bsp_scene_t scene = Tool_GridScene(300);
    scene.extended = false;
    Load(Tool_BuildBsp(scene));
    std::mt19937 rng(7);
    float span = 0;
    for (const auto& b : scene.brushes) span = std::max(span, b.maxs[0]);
    std::uniform_real_distribution<float> xy(-span, span), z(-20, 540), size(0, 24);
    int hits = 0;
    for (int i = 0; i < 3000; i++) {
        vec3_t start = {xy(rng), xy(rng), z(rng)};
        vec3_t end = {start[0] + (xy(rng) / 4), start[1] + (xy(rng) / 4), z(rng)};
        float s = i % 3 == 0 ? 0 : size(rng);
        vec3_t mins = {-s, -s, -s}, maxs = {s, s, s * 2};
        trace_result_t t = CM_TraceBox(start, end, mins, maxs, 0, CONTENTS_SOLID);

        float expect = 1;
        bool start_solid = false;
        for (const auto& b : scene.brushes) expect = std::min(expect, ClipBox(b, start, end, mins, maxs, &start_solid));
        ASSERT_EQ(t.startsolid != 0, start_solid) << "trace " << i;
        ASSERT_NEAR(t.fraction, expect, 1e-5) << "trace " << i;
        if (start_solid) continue;
        hits += t.fraction < 1;
        trace_result_t at_end = CM_TraceBox(t.endpos, t.endpos, mins, maxs, 0, CONTENTS_SOLID);
        ASSERT_EQ(at_end.startsolid, 0) << "trace " << i << " ends inside a brush";
    }
    EXPECT_GT(hits, 500);
}

// The grid of boxes with a ramp in its middle, in the classic limits.
bsp_scene_t GridWithRamp()
{
    bsp_scene_t scene = Tool_GridScene(200);
    scene.extended = false;
    bsp_brush_t ramp = Box(-40, -40, 0, 40, 40, 80);
    ramp.extra_planes.push_back({-1, 0, 1, 0});
    scene.brushes.push_back(ramp);
    return scene;
}

// Brush sides on one axis clipped on that axis alone give every trace, byte for byte, what the
// plain clip over the whole normal gives: random moves of points and boxes through a grid with
// ramps, the box model, and moves with non-finite numbers.
TEST_F(CollisionTrace, AxialSideClipMatchesThePlainClip)
{
    bsp_scene_t scene = GridWithRamp();
    Load(Tool_BuildBsp(scene));
    float span = 0;
    for (const auto& b : scene.brushes) span = std::max(span, b.maxs[0]);
    std::mt19937 rng(19);
    std::uniform_real_distribution<float> xy(-span, span), z(-20, 540), size(0, 24);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const vec3_t box_mins = {-20, -20, -20}, box_maxs = {20, 20, 40};
    const int box = CM_BoxHeadNode(box_mins, box_maxs);
    for (int i = 0; i < 3000; i++) {
        vec3_t start = {xy(rng), xy(rng), z(rng)};
        vec3_t end = {start[0] + xy(rng) / 4, start[1] + xy(rng) / 4, z(rng)};
        if (i % 100 == 7) end[i % 3] = i % 2 ? inf : nan;
        float s = i % 3 == 0 ? 0 : size(rng);
        vec3_t mins = {-s, -s, -s}, maxs = {s, s, s * 2};
        const int head = i % 5 == 4 ? box : 0;
        if (head) {
            Vec3_Set(start, xy(rng) / 8, xy(rng) / 8, 10);
            Vec3_Set(end, -start[0], -start[1], 30);
        }
        cm_axial_clip = false;
        trace_result_t plain = CM_TraceBox(start, end, mins, maxs, head, CONTENTS_SOLID | CONTENTS_MONSTER);
        cm_axial_clip = true;
        trace_result_t axial = CM_TraceBox(start, end, mins, maxs, head, CONTENTS_SOLID | CONTENTS_MONSTER);
        ASSERT_EQ(std::memcmp(&axial, &plain, sizeof plain), 0) << "trace " << i;
    }
}

// A map whose nodes are in the order compilers write (each front child next) walks by that
// order; the same map with its nodes stored backwards walks by the children's numbers. Every
// trace, of points and boxes, in any direction, comes out the same from both.
TEST_F(CollisionTrace, NodeOrderDoesNotChangeTraces)
{
    bsp_scene_t scene = GridWithRamp();
    scene.models.push_back({Box(-64, -8, -8, 64, 8, 8)});
    const bytes_t ordered = Tool_BuildBsp(scene);

    // Node i becomes node count - 1 - i; children and model head nodes follow it.
    constexpr int kNode = 28, kModel = 48;
    bytes_t reversed = ordered;
    const int count = LumpLength(ordered, LUMP_NODES) / kNode;
    const uint8_t* in = ordered.data() + LumpOffset(ordered, LUMP_NODES);
    uint8_t* out = LumpData(reversed, LUMP_NODES);
    auto moved = [count](int32_t n) { return static_cast<uint32_t>(n >= 0 ? count - 1 - n : n); };
    for (int i = 0; i < count; i++) {
        uint8_t* record = out + (count - 1 - i) * kNode;
        std::memcpy(record, in + i * kNode, kNode);
        for (int k = 0; k < 2; k++) LE_WriteU32(record + 4 + k * 4, moved(LE_ReadS32(record + 4 + k * 4)));
    }
    uint8_t* models = LumpData(reversed, LUMP_MODELS);
    for (int m = 0; m < LumpLength(reversed, LUMP_MODELS) / kModel; m++)
        LE_WriteU32(models + m * kModel + 36, moved(LE_ReadS32(models + m * kModel + 36)));

    float span = 0;
    for (const auto& b : scene.brushes) span = std::max(span, b.maxs[0]);
    struct move_t {
        vec3_t start, end, mins, maxs;
    };
    std::vector<move_t> moves;
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> xy(-span, span), z(-20, 540), size(0, 24);
    for (int i = 0; i < 2000; i++) {
        move_t m;
        Vec3_Set(m.start, xy(rng), xy(rng), z(rng));
        Vec3_Set(m.end, m.start[0] + xy(rng) / 4, m.start[1] + xy(rng) / 4, z(rng));
        float s = i % 3 == 0 ? 0 : size(rng);
        Vec3_Set(m.mins, -s, -s, -s);
        Vec3_Set(m.maxs, s, s, s * 2);
        moves.push_back(m);
    }
    // The results with the surface hit as its name, which is the same in both loads.
    auto run = [&](const bytes_t& map, bool in_order) {
        Load(map);
        EXPECT_EQ(cm.front_follows, in_order);
        const int world = cm.models[0].headnode, model = CM_InlineModel("*1")->headnode;
        const vec3_t origin = {0, 0, 100}, angles = {0, 30, 0};
        std::vector<std::pair<trace_result_t, std::string>> results;
        auto keep = [&](trace_result_t t) {
            std::string surface = t.surface->name;
            t.surface = nullptr;
            results.emplace_back(t, surface);
        };
        for (const move_t& m : moves) {
            keep(CM_TraceBox(m.start, m.end, m.mins, m.maxs, world, CONTENTS_SOLID));
            keep(CM_TraceBoxMoved(m.start, m.end, m.mins, m.maxs, model, CONTENTS_SOLID, origin, angles));
        }
        return results;
    };
    const auto expect = run(ordered, true);
    const auto got = run(reversed, false);
    ASSERT_EQ(got.size(), expect.size());
    int hits = 0;
    for (size_t i = 0; i < got.size(); i++) {
        // Byte for byte up to the surface (flags, fraction, end and plane), then the rest.
        ASSERT_EQ(std::memcmp(&got[i].first, &expect[i].first, offsetof(trace_result_t, surface)), 0) << "trace " << i;
        ASSERT_EQ(got[i].first.contents, expect[i].first.contents) << "trace " << i;
        ASSERT_EQ(got[i].second, expect[i].second) << "trace " << i;
        hits += expect[i].first.fraction < 1;
    }
    EXPECT_GT(hits, 300);
}

TEST_F(CollisionTrace, CountersCountTracesAndQueries)
{
    Load(Tool_BuildBsp(BlockRoom()));
    cm_counters = {};
    vec3_t a = {0, 0, 128}, b = {200, 0, 32};
    CM_TraceBox(a, b, kZero, kZero, 0, CONTENTS_SOLID);
    CM_LeafAtPoint(a, 0);
    EXPECT_EQ(cm_counters.traces, 1);
    EXPECT_GE(cm_counters.brush_tests, 1);
    EXPECT_EQ(cm_counters.point_queries, 1);
}

}  // namespace
