// Collision map loading: generated maps load with their counts, checksum and entity text;
// every malformed field is refused with its message; limits follow the extended-limit cvars;
// a loaded map is reused by name.
#include <gtest/gtest.h>

#include <functional>

#include "common/md4.h"
#include "tests/common/cm_test_util.h"

using namespace cmtest;

// Feeds maps built in memory to the collision loader and checks both outcomes: good maps give the
// expected counts, bounds, checksum and answers, while spoilt ones give an exact error text and
// leave the empty map. TwoAreaMap and the box room are the sources. Tests change bytes of a built
// map, often through LumpData or ReplaceLump, then pass it to LoadError for the message or to Load
// to go on with queries. The loaded map and the cvars are global, so the base fixture resets them
// before each test.
class CollisionLoad : public CollisionTest {};

namespace {

// Two rooms split at x = 0, the middle of a wall 16 units thick, with one portal between areas 1
// and 2. The door is model 1 and stays out of the world, so world queries find the doorway open.
// The extended flag changes the file layout alone, which lets a test compare the two layouts.
bytes_t TwoAreaMap(bool extended = false)
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-256, -128, 0}, {256, 128, 128});
    scene.brushes.push_back(Box(-8, -128, 0, 8, -32, 128));   // a wall with a doorway
    scene.brushes.push_back(Box(-8, 32, 0, 8, 128, 128));
    scene.areas.push_back({{-1000, -1000, -1000}, {0, 1000, 1000}});
    scene.areas.push_back({{0, -1000, -1000}, {1000, 1000, 1000}});
    scene.portals.push_back({1, 2});
    scene.models.push_back({Box(-8, -32, 0, 8, 32, 128)});   // the door
    scene.extended = extended;
    return Tool_BuildBsp(scene);
}

}  // namespace

TEST_F(CollisionLoad, BoxRoomLoadsWithChecksumEntitiesAndCounts)
{
    bytes_t map = Tool_BuildBoxRoom();
    ASSERT_FALSE(map.empty());
    int32_t checksum = 0;
    cmodel_t* world = CM_LoadMapFromMemory("maps/box.bsp", map.data(), map.size(), &checksum);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(checksum, MD4_Checksum32(map.data(), map.size()));
    EXPECT_EQ(CM_MapChecksum(), checksum);
    EXPECT_STREQ(CM_MapName(), "maps/box.bsp");
    EXPECT_EQ(CM_ModelCount(), 1);
    EXPECT_GE(CM_ClusterCount(), 1);
    EXPECT_EQ(CM_AreaCount(), 2);
    EXPECT_NE(std::string(CM_EntityString()).find("\"classname\" \"info_player_start\""), std::string::npos);
    // Model bounds grow by one unit on each side.
    EXPECT_FLOAT_EQ(world->mins[0], -256 - 16 - 1);
    EXPECT_FLOAT_EQ(world->maxs[2], 256 + 16 + 1);
}

TEST_F(CollisionLoad, BuilderIsDeterministicAndBothLayoutsAgree)
{
    EXPECT_EQ(TwoAreaMap(), TwoAreaMap());
    bytes_t standard = TwoAreaMap(false), extended = TwoAreaMap(true);
    ASSERT_EQ(std::memcmp(extended.data(), "QBSP", 4), 0);

    // Extended files are refused while this cvar is 0; the standard file loads under it as well.
    Cvar_SetString("dv_extlimits_world", "1");
    // The points cover the doorway, the left room, the floor, the dividing wall, and the outside
    // beyond the side wall and above the ceiling.
    const vec3_t points[] = {{0, 0, 64}, {-100, 0, 64}, {0, 0, -8}, {0, -64, 64}, {300, 0, 64}, {0, 0, 200}};
    std::vector<int> answers[2];
    for (int layout = 0; layout < 2; layout++) {
        Load(layout ? extended : standard, layout ? "maps/ext.bsp" : "maps/std.bsp");
        for (const auto& p : points) {
            answers[layout].push_back(CM_ContentsAtPoint(p, 0));
            answers[layout].push_back(CM_LeafArea(CM_LeafAtPoint(p, 0)));
        }
        EXPECT_EQ(CM_ModelCount(), 2);
        EXPECT_EQ(CM_AreaCount(), 3);
    }
    EXPECT_EQ(answers[0], answers[1]);
}

// Each malformed field of a standard map and the message it gives.
TEST_F(CollisionLoad, CorruptionTableGivesEachMessage)
{
    struct corruption_t {
        const char* what;
        std::function<void(bytes_t&)> spoil;
        // Written without the file name where the loader puts that last; the loop then appends ":
        // maps/test.bsp".
        const char* message;
    };
    // Offsets follow the standard layout: ident at 0, version at 4, then an offset and a length of
    // four bytes per lump. With 19 lumps the header takes 8 + 19 * 8 = 160 bytes, so 159 is one
    // short. The ident is read as a little-endian number, which makes XBSP 0x50534258, or
    // 1347633752. Adding 28 to a lump's start reaches leaf 1 or node 1, adding 8 reaches area 1. A
    // child of 0 in node 1 leads back to the root; negative children name leafs.
    const corruption_t cases[] = {
        {"truncated", [](bytes_t& b) { b.resize(159); }, "CMod_LoadBrushModel: maps/test.bsp is truncated"},
        {"unknown ident", [](bytes_t& b) { std::memcpy(b.data(), "XBSP", 4); },
         "CMod_LoadBrushModel: maps/test.bsp has unknown ident 1347633752"},
        {"qbsp without cvar", [](bytes_t& b) { std::memcpy(b.data(), "QBSP", 4); },
         "CMod_LoadBrushModel: maps/test.bsp uses QBSP extended format (enable dv_extlimits_world 1)"},
        {"version", [](bytes_t& b) { LE_WriteU32(b.data() + 4, 39); },
         "CMod_LoadBrushModel: maps/test.bsp has wrong version number (39 should be 38)"},
        {"lump past end", [](bytes_t& b) { LE_WriteU32(b.data() + 8 + 4 * 8, static_cast<uint32_t>(b.size())); },
         "CMod_LoadBrushModel: maps/test.bsp lump 4 is out of bounds"},
        {"negative length", [](bytes_t& b) { LE_WriteU32(b.data() + 12 + 1 * 8, 0xffffffffu); },
         "CMod_LoadBrushModel: maps/test.bsp lump 1 is out of bounds"},
        {"offset and length overflow", [](bytes_t& b) {
             // Each value is positive by itself, but the sum 0xffffffe0 is -32 as a signed 32-bit
             // number and would pass a plain comparison with the file size.
             LE_WriteU32(b.data() + 8 + 8 * 8, 0x7ffffff0u);
             LE_WriteU32(b.data() + 12 + 8 * 8, 0x7ffffff0u);
         },
         "CMod_LoadBrushModel: maps/test.bsp lump 8 is out of bounds"},
        {"funny planes", [](bytes_t& b) { LE_WriteU32(b.data() + 12 + LUMP_PLANES * 8, LumpLength(b, LUMP_PLANES) - 1); },
         "MOD_LoadBmodel: funny lump size: maps/test.bsp"},
        {"no surfaces", [](bytes_t& b) { ReplaceLump(b, LUMP_TEXINFO, {}); }, "Map with no surfaces"},
        {"no leafs", [](bytes_t& b) { ReplaceLump(b, LUMP_LEAFS, {}); }, "Map with no leafs"},
        {"leaf 0 not solid", [](bytes_t& b) { LE_WriteU32(LumpData(b, LUMP_LEAFS), 0); }, "Map leaf 0 is not CONTENTS_SOLID"},
        {"no empty leaf", [](bytes_t& b) {
             // Contents come first in the 28 bytes of a leaf. The value 1 is solid, so leaf 0
             // passes its own check and the search for an empty leaf is what fails.
             for (int i = 0; i < LumpLength(b, LUMP_LEAFS) / 28; i++) LE_WriteU32(LumpData(b, LUMP_LEAFS) + i * 28, 1);
         },
         "Map does not have an empty leaf"},
        {"no leaf brushes", [](bytes_t& b) { ReplaceLump(b, LUMP_LEAFBRUSHES, {}); }, "Map with no leafbrushes"},
        {"no planes", [](bytes_t& b) { ReplaceLump(b, LUMP_PLANES, {}); }, "Map with no planes"},
        {"side plane", [](bytes_t& b) { LE_WriteU16(LumpData(b, LUMP_BRUSHSIDES), 60000); }, "Bad brushside planenum"},
        {"side texinfo", [](bytes_t& b) { LE_WriteU16(LumpData(b, LUMP_BRUSHSIDES) + 2, 500); }, "Bad brushside texinfo"},
        {"side texinfo -2", [](bytes_t& b) { LE_WriteU16(LumpData(b, LUMP_BRUSHSIDES) + 2, 0xfffe); }, "Bad brushside texinfo"},
        {"no models", [](bytes_t& b) { ReplaceLump(b, LUMP_MODELS, {}); }, "Map with no models"},
        {"no nodes", [](bytes_t& b) { ReplaceLump(b, LUMP_NODES, {}); }, "Map has no nodes"},
        {"node plane", [](bytes_t& b) { LE_WriteU32(LumpData(b, LUMP_NODES), 70000); }, "CMod_LoadNodes: bad planenum"},
        // Indices the queries follow are checked as well.
        {"node child", [](bytes_t& b) { LE_WriteU32(LumpData(b, LUMP_NODES) + 4, 100000); }, "CMod_LoadNodes: bad child node"},
        {"node child leaf", [](bytes_t& b) { LE_WriteU32(LumpData(b, LUMP_NODES) + 8, static_cast<uint32_t>(-100000)); },
         "CMod_LoadNodes: bad child leaf"},
        {"node loop", [](bytes_t& b) { LE_WriteU32(LumpData(b, LUMP_NODES) + 28 + 4, 0); }, "CMod_LoadNodes: node loop"},
        {"leaf brush number", [](bytes_t& b) { LE_WriteU16(LumpData(b, LUMP_LEAFBRUSHES), 9999); },
         "CMod_LoadLeafBrushes: bad brush number"},
        {"leaf brush range", [](bytes_t& b) { LE_WriteU16(LumpData(b, LUMP_LEAFS) + 28 + 26, 60000); },
         "CMod_LoadLeafs: leaf brushes out of range"},
        {"leaf cluster", [](bytes_t& b) { LE_WriteU16(LumpData(b, LUMP_LEAFS) + 28 + 4, 0xfff0); },
         "CMod_LoadLeafs: bad cluster number"},
        {"leaf cluster past the leafs", [](bytes_t& b) { LE_WriteU16(LumpData(b, LUMP_LEAFS) + 28 + 4, 30000); },
         "CMod_LoadLeafs: bad cluster number"},
        {"leaf area", [](bytes_t& b) { LE_WriteU16(LumpData(b, LUMP_LEAFS) + 28 + 6, 77); }, "CMod_LoadLeafs: bad area number"},
        {"brush sides", [](bytes_t& b) { LE_WriteU32(LumpData(b, LUMP_BRUSHES) + 4, 1000); },
         "CMod_LoadBrushes: brush sides out of range"},
        {"area portals", [](bytes_t& b) { LE_WriteU32(LumpData(b, LUMP_AREAS) + 8, 50); },
         "CMod_LoadAreas: area portals out of range"},
        {"model head node", [](bytes_t& b) { LE_WriteU32(LumpData(b, LUMP_MODELS) + 36, 123456); },
         "CMod_LoadSubmodels: bad headnode"},
        {"vis cluster count", [](bytes_t& b) { LE_WriteU32(LumpData(b, LUMP_VISIBILITY), 1000000); },
         "CMod_LoadVisibility: bad cluster count"},
        {"vis row offset", [](bytes_t& b) { LE_WriteU32(LumpData(b, LUMP_VISIBILITY) + 4, 1000000); },
         "CMod_LoadVisibility: bad row offset"},
    };
    const bytes_t good = Tool_BuildBoxRoom();
    // The base has to load without error, or a message below could come from a fault it already
    // had.
    ASSERT_EQ(LoadError(good), "");
    for (const auto& c : cases) {
        bytes_t map = good;
        c.spoil(map);
        // Every message names the map file.
        const std::string named = std::strstr(c.message, "maps/test.bsp") ? c.message : c.message + std::string(": maps/test.bsp");
        EXPECT_EQ(LoadError(map), named) << c.what;
        // A refused map leaves the empty map behind, never a half-loaded one.
        EXPECT_STREQ(CM_MapName(), "") << c.what;
        EXPECT_EQ(CM_ModelCount(), 1) << c.what;
        vec3_t origin = {0, 0, 64};
        // Start equals end and the mask has every bit set, so a fraction of 1 shows that no brush
        // is left here; inside a solid it would be 0.
        EXPECT_EQ(CM_TraceBox(origin, origin, origin, origin, 0, -1).fraction, 1) << c.what;
    }
}

TEST_F(CollisionLoad, PortalFieldsAreChecked)
{
    bytes_t good = TwoAreaMap();
    ASSERT_EQ(LoadError(good), "");
    bytes_t map = good;
    // Portal records are 8 bytes, portal number then other area, and the + 8 skips record 0. The
    // map has areas 0 to 2, so 9 is out of range.
    LE_WriteU32(LumpData(map, LUMP_AREAPORTALS) + 8 + 4, 9);
    EXPECT_EQ(LoadError(map), "CMod_LoadAreaPortals: bad area number: maps/test.bsp");
    map = good;
    LE_WriteU32(LumpData(map, LUMP_AREAPORTALS) + 8, 5000);
    EXPECT_EQ(LoadError(map), "CMod_LoadAreaPortals: bad portal number: maps/test.bsp");
}

TEST_F(CollisionLoad, ReservedLumpIsIgnored)
{
    bytes_t map = Tool_BuildBoxRoom();
    // In a lump that is read, these values would be out of bounds; they pass because the loader
    // skips this one.
    LE_WriteU32(map.data() + 8 + LUMP_RESERVED * 8, 0x7fffffff);
    LE_WriteU32(map.data() + 12 + LUMP_RESERVED * 8, 0x7fffffff);
    EXPECT_EQ(LoadError(map), "");
}

TEST_F(CollisionLoad, SurfaceLimitFollowsExtendedLimits)
{
    bytes_t map = Tool_BuildBoxRoom();
    // One record more than the standard limit of 8192, at 76 bytes each, left at zero because the
    // count is what matters here.
    bytes_t texinfo(8193 * 76, 0);
    ReplaceLump(map, LUMP_TEXINFO, texinfo);
    EXPECT_EQ(LoadError(map), "Map has too many surfaces: maps/test.bsp");

    Cvar_SetString("dv_extlimits_world", "1");
    // The cvar lifts the limit by itself: this file is still in the standard layout.
    EXPECT_EQ(LoadError(map), "");
    bytes_t ext = Tool_BuildBsp([] {
        bsp_scene_t s = Tool_BoxRoomScene();
        s.extended = true;
        return s;
    }());
    ReplaceLump(ext, LUMP_TEXINFO, texinfo);
    EXPECT_EQ(LoadError(ext), "");
}

TEST_F(CollisionLoad, ManyAreasNeedBothExtendedCvars)
{
    bytes_t map = Tool_BuildBoxRoom();
    // 300 records of 8 bytes, none with a portal. The room's leafs keep pointing at area 1, which
    // stays in range.
    ReplaceLump(map, LUMP_AREAS, bytes_t(300 * 8, 0));
    EXPECT_EQ(LoadError(map), "Map has too many areas: maps/test.bsp");
    Cvar_SetString("dv_extlimits_world", "1");
    EXPECT_EQ(LoadError(map), "Map has too many areas: maps/test.bsp");
    Cvar_SetString("dv_extlimits_game", "1");
    EXPECT_EQ(LoadError(map), "");
    EXPECT_EQ(CM_AreaCount(), 300);
}

TEST_F(CollisionLoad, EmptyLeafIsFirstNonSolidAfterLeafZero)
{
    bytes_t map = Tool_BuildBoxRoom();
    uint8_t* leafs = LumpData(map, LUMP_LEAFS);
    int count = LumpLength(map, LUMP_LEAFS) / 28;
    ASSERT_GE(count, 3);
    // Leaf 1 becomes solid and leaf 2 empty, at 28 bytes a record, so the loader has to pass over
    // leaf 1 and settle on leaf 2.
    LE_WriteU32(leafs + 28, 1);
    LE_WriteU32(leafs + 56, 0);
    Load(map);
    // The box model's outside children are the empty leaf.
    vec3_t mins = {-1, -1, -1}, maxs = {1, 1, 1}, outside = {10, 0, 0};
    int head = CM_BoxHeadNode(mins, maxs);
    EXPECT_EQ(CM_LeafAtPoint(outside, head), 2);
    vec3_t inside = {0, 0, 0};
    EXPECT_EQ(CM_ContentsAtPoint(inside, head), CONTENTS_MONSTER);
}

TEST_F(CollisionLoad, SameNameIsReusedAndServerClosesPortals)
{
    bytes_t map = TwoAreaMap();
    int32_t first = 0;
    cmodel_t* world = CM_LoadMapFromMemory("maps/two.bsp", map.data(), map.size(), &first);
    unsigned serial = CM_LoadSerial();
    CM_SetPortalOpen(1, 1);
    ASSERT_TRUE(CM_AreasJoined(1, 2));

    int32_t again = 0;
    // The loaded map already carries this name, so the call answers from memory and needs no such
    // file. The client goes first because the server's call below closes the portal that this
    // check needs open.
    EXPECT_EQ(CMod_LoadBrushModel("maps/two.bsp", 1, &again), world);
    EXPECT_EQ(again, first);
    EXPECT_EQ(CM_LoadSerial(), serial);
    EXPECT_TRUE(CM_AreasJoined(1, 2)) << "the client keeps the portal state";

    EXPECT_EQ(CMod_LoadBrushModel("maps/two.bsp", 0, &again), world);
    EXPECT_EQ(again, first);
    EXPECT_FALSE(CM_AreasJoined(1, 2)) << "the server closes every portal";
}

TEST_F(CollisionLoad, NoNameGivesTheEmptyMap)
{
    Load(Tool_BuildBoxRoom());
    int32_t checksum = 7;
    cmodel_t* world = CMod_LoadBrushModel("", 0, &checksum);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(checksum, 0);
    EXPECT_EQ(CM_ModelCount(), 1);
    EXPECT_EQ(CM_LeafCount(), 1);
    EXPECT_EQ(CM_AreaCount(), 1);
    vec3_t p = {0, 0, 0};
    EXPECT_EQ(CM_LeafAtPoint(p, 0), 0);
    EXPECT_EQ(CM_ContentsAtPoint(p, 0), 0);
    // In the empty map cluster 0 sees nothing, not even itself.
    EXPECT_EQ(CM_PvsRow(0)[0], 0);
}

TEST_F(CollisionLoad, InlineModelNames)
{
    Load(TwoAreaMap(), "maps/two.bsp");
    cmodel_t* door = CM_InlineModel("*1");
    EXPECT_FLOAT_EQ(door->mins[1], -33);
    EXPECT_FLOAT_EQ(door->maxs[1], 33);
    // With two models, *1 is the one valid name. The world as *0 is refused too, and a name
    // without the star or a null pointer gets the shorter message.
    const struct {
        const char* name;
        const char* message;
    } bad[] = {
        {"*0", "CM_InlineModel: bad number: *0, map \"maps/two.bsp\" has 2 brush models"},
        {"*-1", "CM_InlineModel: bad number: *-1, map \"maps/two.bsp\" has 2 brush models"},
        {"*2", "CM_InlineModel: bad number: *2, map \"maps/two.bsp\" has 2 brush models"},
        {"1", "CM_InlineModel: bad name"},
        {nullptr, "CM_InlineModel: bad name"},
    };
    for (const auto& b : bad) EXPECT_EQ(ErrorOf([&] { CM_InlineModel(b.name); }), b.message) << (b.name ? b.name : "null");
}

TEST_F(CollisionLoad, LeafQueriesRefuseBadNumbers)
{
    Load(Tool_BuildBoxRoom());
    EXPECT_EQ(ErrorOf([] { CM_LeafCluster(-1); }), "CM_LeafCluster: bad number");
    EXPECT_EQ(ErrorOf([] { CM_LeafArea(CM_LeafCount() + 1); }), "CM_LeafArea: bad number");
    EXPECT_EQ(CM_LeafContents(0), CONTENTS_SOLID);
}

namespace {

// Bytes of a node in the standard layout: the plane at 0 and the two children at 4 and 8. The rest
// is copied unchanged.
constexpr int kStdNodeWidth = 28;

// Nodes stored in the opposite order: children come before their parents.
bytes_t ReverseNodes(bytes_t map)
{
    // Node i moves to count - 1 - i: with 5 nodes the root goes from 0 to 4 and a child number of
    // 1 becomes 3. The map comes in by value, so the caller's bytes stay as they were.
    const int count = LumpLength(map, LUMP_NODES) / kStdNodeWidth;
    uint8_t* nodes = LumpData(map, LUMP_NODES);
    // A second buffer is needed, as writing straight into the lump would overwrite nodes not yet
    // copied.
    bytes_t reversed(nodes, nodes + count * kStdNodeWidth);
    for (int i = 0; i < count; i++) {
        uint8_t* to = reversed.data() + (count - 1 - i) * kStdNodeWidth;
        std::memcpy(to, nodes + i * kStdNodeWidth, kStdNodeWidth);
        for (int k = 0; k < 2; k++) {
            int32_t child = LE_ReadS32(to + 4 + k * 4);
            // Negative numbers name leafs, which do not move.
            if (child >= 0) LE_WriteU32(to + 4 + k * 4, static_cast<uint32_t>(count - 1 - child));
        }
    }
    std::memcpy(nodes, reversed.data(), reversed.size());
    uint8_t* models = LumpData(map, LUMP_MODELS);
    for (int m = 0; m < LumpLength(map, LUMP_MODELS) / 48; m++) {
        // A model keeps its head node at byte 36 of 48. It has to follow the move, or walks would
        // start at the wrong node.
        int32_t head = LE_ReadS32(models + m * 48 + 36);
        if (head >= 0) LE_WriteU32(models + m * 48 + 36, static_cast<uint32_t>(count - 1 - head));
    }
    return map;
}

}  // namespace

TEST_F(CollisionLoad, NodesStoredChildrenFirstAnswerAlike)
{
    const bytes_t map = TwoAreaMap();
    std::vector<int> answers[2];
    for (int reversed = 0; reversed < 2; reversed++) {
        const bytes_t bytes = reversed ? ReverseNodes(map) : map;
        // The queries below start from this head, since node 0 is no longer the root once the
        // nodes are reversed.
        const int head = CM_LoadMapFromMemory("maps/test.bsp", bytes.data(), bytes.size(), nullptr)->headnode;
        EXPECT_EQ(head, reversed ? CM_NodeCount() - 1 : 0);
        for (float x = -300; x <= 300; x += 50)
            for (float z = -20; z <= 150; z += 34) {
                const vec3_t p = {x, 10, z}, end = {-x, -40, z + 8}, zero = {0, 0, 0};
                answers[reversed].push_back(CM_ContentsAtPoint(p, head));
                answers[reversed].push_back(CM_LeafArea(CM_LeafAtPoint(p, head)));
                const float fraction = CM_TraceBox(p, end, zero, zero, head, CONTENTS_SOLID).fraction;
                // Kept as whole thousandths, so that all three kinds of answer fit one list of
                // ints.
                answers[reversed].push_back(static_cast<int>(fraction * 1000));
            }
    }
    EXPECT_EQ(answers[0], answers[1]);
}

// A chain of nodes as deep as the walks allow loads; one more is refused, whichever way the
// chain is stored.
TEST_F(CollisionLoad, NodeChainDepthIsLimitedInEitherOrder)
{
    // Both lengths are tried in both orders, since a depth count made in one pass over the stored
    // nodes could be right for one order and wrong for the other.
    const struct {
        int length;
        bool children_first;
        const char* message;
    } cases[] = {
        {1024, false, ""},
        {1025, false, "CMod_LoadNodes: node tree too deep: maps/test.bsp"},
        {1024, true, ""},
        {1025, true, "CMod_LoadNodes: node tree too deep: maps/test.bsp"},
    };
    for (const auto& c : cases) {
        bytes_t nodes(static_cast<size_t>(c.length) * kStdNodeWidth, 0);
        for (int i = 0; i < c.length; i++) {
            // Position i of the chain, stored at i or at the mirrored place.
            const int at = c.children_first ? c.length - 1 - i : i;
            const int next = c.children_first ? at - 1 : at + 1;
            uint8_t* node = nodes.data() + at * kStdNodeWidth;
            // The first child leads to the next node of the chain. The last node ends in leaf 1,
            // as -2 stands for leaf -1 - (-2) = 1, and the second child is leaf 0 throughout.
            // Stored children first at length 1024, position 0 lies at 1023 and its child at 1022.
            LE_WriteU32(node + 4, i + 1 < c.length ? static_cast<uint32_t>(next) : static_cast<uint32_t>(-2));
            LE_WriteU32(node + 8, static_cast<uint32_t>(-1));
        }
        bytes_t map = Tool_BuildBoxRoom();
        ReplaceLump(map, LUMP_NODES, nodes);
        EXPECT_EQ(LoadError(map), c.message) << c.length << (c.children_first ? " children first" : "");
    }
}
