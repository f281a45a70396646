// Visibility rows, area portals and flooding, the saved portal state and the brush
// enumeration of brush models.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/common/cm_test_util.h"

using namespace cmtest;

namespace {

// Builds a three-room map in memory and checks the collision answers about it: which areas the
// open portals join, what the visibility rows hold, how portal state passes through a file and
// which brushes a model hands out. Tests load the scene from ThreeRooms, some after changing it or
// its built bytes, and then query the one global map, so a load has to come first. ClusterAt turns
// a point into a cluster number and Bit looks that cluster up in a row. Portal state lasts from
// call to call, so the order of calls inside a test matters.
class CollisionArea : public CollisionTest {};

// Three rooms in a row, areas 1-2-3, portals 1 (1-2) and 2 (2-3); a door model.
bsp_scene_t ThreeRooms()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-384, -128, 0}, {384, 128, 128});
    // Each dividing wall is two blocks 16 units thick that leave a doorway from y = -32 to 32.
    for (float x : {-128.0f, 128.0f}) {
        scene.brushes.push_back(Box(x - 8, -128, 0, x + 8, -32, 128));
        scene.brushes.push_back(Box(x - 8, 32, 0, x + 8, 128, 128));
    }
    // The areas meet at x = -128 and 128, the middle of the walls, so each doorway lies on a
    // border. They count from 1 in this order.
    scene.areas.push_back({{-1000, -1000, -1000}, {-128, 1000, 1000}});
    scene.areas.push_back({{-128, -1000, -1000}, {128, 1000, 1000}});
    scene.areas.push_back({{128, -1000, -1000}, {1000, 1000, 1000}});
    scene.portals.push_back({1, 2});
    scene.portals.push_back({2, 3});
    // One model holds both doors. Its brushes are not part of the world, so world queries find the
    // doorways open.
    scene.models.push_back({Box(-136, -32, 0, -120, 32, 128), Box(120, -32, 0, 136, 32, 128)});
    return scene;
}

int ClusterAt(float x, float y, float z)
{
    vec3_t p = {x, y, z};
    return CM_LeafCluster(CM_LeafAtPoint(p, 0));
}

// Eight clusters share a byte, lowest bit first: cluster 10 is bit 2 of byte 1, mask 4.
bool Bit(const byte* row, int cluster) { return row[cluster >> 3] & (1 << (cluster & 7)); }

TEST_F(CollisionArea, PortalsJoinAreasWhenOpen)
{
    Load(Tool_BuildBsp(ThreeRooms()));
    ASSERT_EQ(CM_AreaCount(), 4);
    EXPECT_FALSE(CM_AreasJoined(1, 2));
    EXPECT_TRUE(CM_AreasJoined(2, 2));
    CM_SetPortalOpen(1, 1);
    EXPECT_TRUE(CM_AreasJoined(1, 2));
    EXPECT_FALSE(CM_AreasJoined(1, 3));
    CM_SetPortalOpen(2, 1);
    EXPECT_TRUE(CM_AreasJoined(1, 3));
    CM_SetPortalOpen(1, 0);
    EXPECT_FALSE(CM_AreasJoined(1, 3));
    EXPECT_TRUE(CM_AreasJoined(2, 3));

    // Portal 1 is closed at this point, so it is the cvar that joins 1 with 3, and even area 0,
    // which no portal of the scene reaches.
    Cvar_SetString("map_noareas", "1");
    EXPECT_TRUE(CM_AreasJoined(1, 3));
    EXPECT_TRUE(CM_AreasJoined(0, 3));
}

TEST_F(CollisionArea, BadAreaAndPortalNumbersAreDropErrors)
{
    Load(Tool_BuildBsp(ThreeRooms()));
    int portals = CM_PortalCount();
    // Areas run from 0 to 3, so the count itself is already refused; a negative number gives the
    // same message.
    EXPECT_EQ(ErrorOf([] { CM_AreasJoined(1, 4); }), "area > numareas");
    EXPECT_EQ(ErrorOf([] { CM_AreasJoined(-1, 1); }), "area > numareas");
    EXPECT_EQ(ErrorOf([&] { CM_SetPortalOpen(portals + 1, 1); }), "areaportal > numareaportals");
    EXPECT_EQ(ErrorOf([] { CM_SetPortalOpen(-1, 1); }), "areaportal > numareaportals");
    // Unlike the area check, this one accepts a number equal to the count.
    EXPECT_EQ(ErrorOf([&] { CM_SetPortalOpen(portals, 1); }), "");
}

TEST_F(CollisionArea, PortalStateSurvivesSaveAndLoad)
{
    Load(Tool_BuildBsp(ThreeRooms()));
    CM_SetPortalOpen(2, 1);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    CM_WritePortalState(f);
    // The file holds CM_SAVED_PORTALS entries of four bytes, however few portals the map has.
    EXPECT_EQ(std::ftell(f), CM_SAVED_PORTALS * 4);
    // Closed again, so that the open state seen after the load has to come from the file.
    CM_SetPortalOpen(2, 0);
    ASSERT_FALSE(CM_AreasJoined(2, 3));
    std::rewind(f);
    CM_LoadPortalState(f);
    std::fclose(f);
    EXPECT_TRUE(CM_AreasJoined(2, 3));
    EXPECT_FALSE(CM_AreasJoined(1, 2));
}

TEST_F(CollisionArea, VisibilityRowsFollowAreasAndPortals)
{
    Load(Tool_BuildBsp(ThreeRooms()));
    int left = ClusterAt(-300, 0, 64), middle = ClusterAt(0, 0, 64), right = ClusterAt(300, 0, 64);
    ASSERT_GE(left, 0);
    ASSERT_GE(middle, 0);
    ASSERT_GE(right, 0);
    const byte* pvs = CM_PvsRow(left);
    EXPECT_TRUE(Bit(pvs, left));
    EXPECT_TRUE(Bit(pvs, middle));
    EXPECT_FALSE(Bit(pvs, right));
    const byte* phs = CM_PhsRow(left);
    EXPECT_TRUE(Bit(phs, right));   // two rooms away is heard, not seen

    const byte* none = CM_PvsRow(-1);
    for (int c = 0; c < CM_ClusterCount(); c++) EXPECT_FALSE(Bit(none, c));

    // Any leaf of the world model is visible from the left room; nothing of an empty row.
    EXPECT_TRUE(CM_SubtreeVisible(0, CM_PvsRow(left)));
    EXPECT_FALSE(CM_SubtreeVisible(0, CM_PvsRow(-1)));
}

TEST_F(CollisionArea, MapWithoutVisibilitySeesEverything)
{
    bsp_scene_t scene = ThreeRooms();
    scene.visibility = false;
    Load(Tool_BuildBsp(scene));
    const byte* row = CM_PvsRow(ClusterAt(-300, 0, 64));
    for (int c = 0; c < CM_ClusterCount(); c++) EXPECT_TRUE(Bit(row, c)) << c;
    EXPECT_FALSE(Bit(CM_PvsRow(-1), 0));
}

TEST_F(CollisionArea, RunLengthOverrunStopsAtRowEnd)
{
    // Cluster 0's visible row claims 200 zero bytes, more than the row holds; its hearable row
    // ends in a zero whose count lies past the lump, and cluster 1's row starts there.
    bytes_t map = Tool_BuildBsp(ThreeRooms());
    Load(map);
    int count = CM_ClusterCount();
    ASSERT_GE(count, 3);
    // The lump begins with the count, then two row offsets of four bytes per cluster, visible and
    // hearable. With 3 clusters the rows start at 4 + 24 = 28.
    int header = 4 + count * 8;
    bytes_t vis(header, 0);
    LE_WriteU32(vis.data(), static_cast<uint32_t>(count));
    // A zero byte is followed by the length of its run. With the rows at 28, cluster 0 reads 0,
    // 200 from there, its hearable row starts at 30 with a literal 0xff, and cluster 1's visible
    // row starts at 31, on a final zero without a count.
    bytes_t rows = {0, 200, 0xff, 0};
    for (int c = 0; c < count; c++) {
        LE_WriteU32(vis.data() + 4 + c * 8, static_cast<uint32_t>(c == 1 ? header + 3 : header));
        LE_WriteU32(vis.data() + 8 + c * 8, static_cast<uint32_t>(header + 2));
    }
    vis.insert(vis.end(), rows.begin(), rows.end());
    ReplaceLump(map, LUMP_VISIBILITY, vis);
    Load(map);
    int row_bytes = (count + 7) / 8;
    const byte* row = CM_PvsRow(0);
    for (int i = 0; i < row_bytes; i++) EXPECT_EQ(row[i], 0) << i;
    row = CM_PhsRow(0);
    EXPECT_EQ(row[0], 0xff);
    for (int i = 1; i < row_bytes; i++) EXPECT_EQ(row[i], 0) << i;
    row = CM_PvsRow(1);   // truncated at the lump's end: nothing beyond it is read
    for (int i = 0; i < row_bytes; i++) EXPECT_EQ(row[i], 0) << i;
}

TEST_F(CollisionArea, ForEachModelBrushHandsOverEveryBrush)
{
    Load(Tool_BuildBsp(ThreeRooms()));
    struct seen_t {
        int brushes = 0;
        int sides = 0;
        double min_x = 1e9, max_x = -1e9;
        int stop_after = 1000;
    } seen;
    auto callback = [](int contents, const double* planes, int side_count, void* user) -> int {
        auto* s = static_cast<seen_t*>(user);
        EXPECT_EQ(contents, CONTENTS_SOLID);
        s->brushes++;
        s->sides += side_count;
        for (int i = 0; i < side_count; i++) {
            // A side is four doubles, normal then distance. A face toward -x at x = -136 has
            // normal -1 and distance 136, so the distance is negated to get the position back.
            if (planes[i * 4] == 1) s->max_x = std::max(s->max_x, planes[i * 4 + 3]);
            if (planes[i * 4] == -1) s->min_x = std::min(s->min_x, -planes[i * 4 + 3]);
        }
        // Nonzero asks for the next brush. With stop_after at 1 the first brush gives 1 < 1, which
        // ends the walk and makes the whole call return false.
        return s->brushes < s->stop_after;
    };
    EXPECT_TRUE(CM_ForEachModelBrush(1, callback, &seen));
    EXPECT_EQ(seen.brushes, 2);
    EXPECT_EQ(seen.sides, 12);
    EXPECT_DOUBLE_EQ(seen.min_x, -136);
    EXPECT_DOUBLE_EQ(seen.max_x, 136);

    seen = {};
    EXPECT_TRUE(CM_ForEachModelBrush(0, callback, &seen));
    // Six room walls and four wall blocks; the doors belong to model 1.
    EXPECT_EQ(seen.brushes, 6 + 4);

    seen = {};
    seen.stop_after = 1;
    EXPECT_FALSE(CM_ForEachModelBrush(1, callback, &seen));
    EXPECT_FALSE(CM_ForEachModelBrush(2, callback, &seen));
    EXPECT_FALSE(CM_ForEachModelBrush(-1, callback, &seen));
    EXPECT_FALSE(CM_ForEachModelBrush(0, nullptr, &seen));
    CMod_LoadBrushModel("", 0, nullptr);
    EXPECT_FALSE(CM_ForEachModelBrush(0, callback, &seen));
}

TEST_F(CollisionArea, OneSidedPortalIsARefloodError)
{
    // Area 1 no longer lists portal 1, while area 2 still leads through it to area 1.
    bytes_t map = Tool_BuildBsp(ThreeRooms());
    // Area records are 8 bytes with the portal count first, so this clears the count of area 1.
    // Portals start closed and the load still passes; once portal 1 opens, the flood comes back to
    // area 1 from area 2.
    LE_WriteU32(LumpData(map, LUMP_AREAS) + 8, 0);
    Load(map);
    EXPECT_EQ(ErrorOf([] { CM_SetPortalOpen(1, 1); }), "FloodArea_r: reflooded");
}

}  // namespace
