// Map builder: scenes parse, refuse what cannot be built, and give maps whose tree answers
// the contents of every point as the brushes say; the command-line tool writes the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <array>
#include <cstring>

#include "common/cmodel.h"
#include "common/common.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"
#include "shared/bspfile.h"
#include "shared/byteorder.h"
#include "tools/lib/bsp_writer.h"
#include "tests/tools/map_faces.h"

namespace {

// Contents of a point from the scene's brushes directly.
int SceneContents(const bsp_scene_t& scene, const float* p)
{
    // The result is the OR of all brushes holding the point, so overlapping brushes add up and a
    // point in none gives 0. The comparisons are strict, so a point exactly on a brush's face
    // counts as outside it.
    int contents = 0;
    for (const auto& b : scene.brushes) {
        bool inside = true;
        for (int i = 0; i < 3; i++) inside &= p[i] > b.mins[i] && p[i] < b.maxs[i];
        for (const auto& q : b.extra_planes) {
            // Normals in a scene need not be of unit length, so both sides are divided by the same
            // length. A point is inside where it lies behind the plane: with "-1 0 1 -100" the
            // ramp is solid where z < x - 100, so at x = 150 only below z = 50.
            float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
            inside &= (p[0] * q[0] + p[1] * q[1] + p[2] * q[2]) / len < q[3] / len;
        }
        if (inside) contents |= b.contents;
    }
    return contents;
}

// The room statement gives brushes 0 to 5, so the textured brush with flags 2 and value 7 is brush
// 7. The last brush follows "model" and goes to that model, not to the world's list, which leaves
// the doorway between the rooms open for the world's contents.
const char* kScene = R"(# two rooms, a ramp, a pool, a door
room -256 -128 0 256 128 128
brush -8 -128 0 8 -32 128
brush -8 32 0 8 128 128 texture dvx/door flags 2 value 7
brush 100 -64 0 200 64 64
plane -1 0 1 -100
brush -200 -100 0 -100 100 40 contents 32
area -1000 -1000 -1000 0 1000 1000
area 0 -1000 -1000 1000 1000 1000
portal 1 2
model
brush -8 -32 0 8 32 128
world
entity "classname" "worldspawn" "message" "two rooms"
entity "classname" "info_player_start" "origin" "-64 0 25"
)";

}  // namespace

// The brush list is the reference here: the built tree must give the same contents as
// SceneContents for random points, in the standard and the extended layout.
TEST(MapBuilder, TreeAnswersTheBrushesContents)
{
    bsp_scene_t scene;
    std::string error;
    ASSERT_TRUE(Tool_ParseScene(kScene, scene, &error)) << error;
    ASSERT_EQ(scene.brushes.size(), 6u + 4u);
    ASSERT_EQ(scene.models.size(), 1u);
    EXPECT_EQ(scene.brushes[7].surface_flags, 2);
    EXPECT_EQ(scene.brushes[7].surface_value, 7);
    for (bool extended : {false, true}) {
        scene.extended = extended;
        std::vector<uint8_t> map;
        ASSERT_TRUE(Tool_BuildBsp(scene, map, &error)) << error;
        // The cvar is set to match the layout before the map is loaded.
        Cvar_SetString("dv_extlimits_world", extended ? "1" : "0");
        CM_LoadMapFromMemory(extended ? "maps/x.bsp" : "maps/s.bsp", map.data(), map.size(), nullptr);
        // The generator starts from the same seed in each pass, so both layouts are asked about
        // the same points. The ranges reach past the room's inside (x to 300 against 256, z from
        // -30 against 0), so the walls are tested as well as the open space.
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> x(-300, 300), y(-160, 160), z(-30, 160);
        for (int i = 0; i < 5000; i++) {
            vec3_t p = {x(rng), y(rng), z(rng)};
            ASSERT_EQ(CM_ContentsAtPoint(p, 0), SceneContents(scene, p)) << p[0] << " " << p[1] << " " << p[2];
        }
        EXPECT_NE(std::string(CM_EntityString()).find("\"message\" \"two rooms\""), std::string::npos);
        // The world counts as a model too, so one "model" statement gives two.
        EXPECT_EQ(CM_ModelCount(), 2);
    }
}

TEST(MapBuilder, SceneErrorsNameTheLine)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"room 0 0 0 1 1 1\nbrush 1 2 3\n", "line 2: brush needs six numbers"},
        {"teleport 1 2\n", "line 1: unknown statement"},
        {"plane 0 0 1 0\n", "line 1: plane without a brush"},
        {"brush 0 0 0 1 1 1 shiny\n", "line 1: unknown brush option"},
        {"entity \"a\"\n", "line 1: entity needs \"key\" \"value\" pairs"},
        {"cluster_size -4\n", "line 1: cluster_size needs a positive size"},
    };
    for (const auto& c : cases) {
        bsp_scene_t scene;
        std::string error;
        EXPECT_FALSE(Tool_ParseScene(c.text, scene, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST(MapBuilder, RefusesScenesItCannotBuild)
{
    // Runs both forms of the builder on the scene: the one with an error text must return false,
    // the short one must return an empty map. The message goes back to the caller for comparison.
    auto error_of = [](const bsp_scene_t& scene) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(Tool_BuildBsp(scene, out, &error));
        EXPECT_TRUE(Tool_BuildBsp(scene).empty());
        return error;
    };
    EXPECT_EQ(error_of(bsp_scene_t{}), "a map needs at least one world brush");

    bsp_scene_t flat = Tool_BoxRoomScene();
    // Equal mins and maxs on one axis are enough to make the box empty; the other two axes keep
    // their size.
    flat.brushes[0].maxs[2] = flat.brushes[0].mins[2];
    EXPECT_EQ(error_of(flat), "brush with an empty box");

    bsp_scene_t portal = Tool_BoxRoomScene();
    portal.portals.push_back({1, 2});   // only one area
    EXPECT_EQ(error_of(portal), "portal joins a missing area");

    bsp_scene_t big = Tool_GridScene(9000);
    // The brush limit under test belongs to the standard layout, so the extended one is switched
    // off.
    big.extended = false;
    EXPECT_EQ(error_of(big), "too many brushes for the standard layout");
}

TEST(MapBuilder, CommandLineToolWritesTheLibrarysBytes)
{
    std::string dir = dvxtest::ScratchDir();
    {
        // The inner block closes the stream, which writes the text out to disk before the tool is
        // started.
        std::ofstream scene(dir + "/scene.txt");
        scene << kScene;
    }
    const std::string tool = dvxtest::BinDir() + "/dvx_mkmap";
    auto r = dvxtest::RunProgram(tool, dir, {"scene.txt", "out.bsp"}, "");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::ifstream in(dir + "/out.bsp", std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bsp_scene_t scene;
    ASSERT_TRUE(Tool_ParseScene(kScene, scene, nullptr));
    EXPECT_EQ(written, Tool_BuildBsp(scene));

    // An unreadable scene ends the tool with code 1 and one line naming the file; code 2 is kept
    // for wrong usage.
    r = dvxtest::RunProgram(tool, dir, {"missing.txt", "x.bsp"}, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "dvx_mkmap: cannot read missing.txt\n");
}


TEST(MapBuilder, FacesCoverTheInsideOfARoomInPiecesOfAtMost240Units)
{
    const MapFaces map(Tool_BuildBoxRoom());
    // Four walls of 512 x 256 and floor and ceiling of 512 x 512, nothing of the outside.
    double area = 0;
    for (const auto& face : map.faces) {
        area += map.Area(face);
        EXPECT_EQ(face.edge_count, 4);
        const auto corners = map.Corners(face);
        for (int axis = 0; axis < 2; axis++) {
            const auto& a = map.texinfo_axes[face.texinfo];
            float lo = 1e9f, hi = -1e9f;
            for (const auto& c : corners) {
                // The face's extent along a texture axis is the spread of the corners' dot
                // products with it. The axis's offset is left out because it would shift lo and hi
                // alike.
                const float v = c[0] * a[axis * 4] + c[1] * a[axis * 4 + 1] + c[2] * a[axis * 4 + 2];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            EXPECT_LE(hi - lo, 240.0f);
        }
        for (const auto& c : corners)
            for (int k = 0; k < 3; k++) EXPECT_LE(std::fabs(c[k]), 256.0f) << "a corner outside the room";
    }
    EXPECT_NEAR(area, 4 * 512.0 * 256 + 2 * 512.0 * 512, 1e-3);
    // At 240 units a piece, 512 needs three pieces and 256 needs two: 3 x 2 = 6 faces on each wall
    // and 3 x 3 = 9 on the floor and on the ceiling, 42 in all.
    EXPECT_EQ(map.faces.size(), 4u * 6 + 2 * 9);
    // Each face on one node and in the one open leaf it faces; edges are shared.
    EXPECT_EQ(map.node_faces, static_cast<int>(map.faces.size()));
    EXPECT_EQ(map.leaf_faces, static_cast<int>(map.faces.size()));
    // A negative entry walks an edge against its stored direction, as happens when a second face
    // reuses it. Without sharing there would be as many edges as the 42 x 4 = 168 entries.
    int backwards = 0;
    for (int e : map.surfedges) backwards += e < 0;
    EXPECT_GT(backwards, 0);
    EXPECT_LT(map.edges.size(), map.surfedges.size());
}

// Each light statement adds one map to every face of the plain room; without any, the faces have
// no samples and the lighting lump is empty.
TEST(MapBuilder, LightMapsFollowTheLightStatements)
{
    struct Case {
        const char* what;
        const char* scene;
        size_t styles;           // maps per lit face
        bool lump;
    };
    const Case cases[] = {
        {"no light", "room 0 0 0 64 64 64\n", 0, false},
        {"one light", "room 0 0 0 64 64 64\nlight 10 20 30\n", 1, true},
        {"two styles", "room 0 0 0 64 64 64\nlight 10 20 30\nlight 40 50 60 style 5\n", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bsp_scene_t scene;
        ASSERT_TRUE(Tool_ParseScene(c.scene, scene, nullptr));
        const MapFaces map(Tool_BuildBsp(scene));
        EXPECT_EQ(map.lighting > 0, c.lump);
        for (const auto& face : map.faces) {
            // A face has four style slots and 255 marks the first unused one, so the count stops
            // there or at four.
            size_t styles = 0;
            while (styles < 4 && face.styles[styles] != 255) styles++;
            EXPECT_EQ(styles, c.styles);
            if (!c.lump) {
                EXPECT_EQ(face.light_offset, -1);
                continue;
            }
            ASSERT_GE(face.light_offset, 0);
            // The first sample belongs to the first light statement, and its red and blue bytes
            // must come out as written, 10 and 30.
            EXPECT_EQ(map.light_bytes[face.light_offset], 10);
            EXPECT_EQ(map.light_bytes[face.light_offset + 2], 30);
            if (styles == 2) {
                EXPECT_EQ(face.styles[1], 5);
            }
        }
    }
    // Unlit brushes, sky and water carry no samples; a brush of its own light has one map.
    bsp_scene_t scene;
    ASSERT_TRUE(Tool_ParseScene("room 0 0 0 256 256 64\nlight 10 20 30\n"
                                "brush 8 8 0 24 24 16 unlit\n"
                                "brush 40 40 0 56 56 16 flags 4\n"
                                "brush 72 72 0 88 88 16 light 200 100 50\n",
                                scene, nullptr));
    const MapFaces map(Tool_BuildBsp(scene));
    // Faces are told apart by their first sample byte: the room's light begins with 10 and the
    // third box's own light with 200. The boxes stand on the floor, so their undersides give no
    // faces.
    int unlit = 0, own = 0;
    for (const auto& face : map.faces) {
        if (face.light_offset < 0) {
            unlit++;
            EXPECT_EQ(face.styles[0], 255);
        } else if (map.light_bytes[face.light_offset] == 200) {
            own++;
        }
    }
    EXPECT_EQ(unlit, 5 + 5);   // the top and four sides of each of the two boxes
    EXPECT_EQ(own, 5);
}

// Texture "a" with frames "b" and "c" must form a ring: from any of the three, three steps lead
// back to the start.
TEST(MapBuilder, AnimationChainsAndTheSkyKey)
{
    bsp_scene_t scene;
    ASSERT_TRUE(Tool_ParseScene("room 0 0 0 64 64 64 \nbrush 8 8 0 24 24 16 texture a anim b anim c\nsky dusk\n", scene, nullptr));
    const auto bytes = Tool_BuildBsp(scene);
    const MapFaces map(bytes);
    int chained = 0;
    for (size_t i = 0; i < map.texinfo_next.size(); i++) {
        int at = static_cast<int>(i), steps = 0;
        // A next value of 0 or less ends the walk. The limit of ten steps stops a chain that runs
        // into a ring without passing its start again, which the check on "at" then reports.
        while (map.texinfo_next[at] > 0 && steps < 10) {
            at = map.texinfo_next[at];
            steps++;
            if (at == static_cast<int>(i)) break;
        }
        if (steps) {
            EXPECT_EQ(at, static_cast<int>(i)) << "a chain returns to its start";
            EXPECT_EQ(steps, 3);
            chained++;
        }
    }
    // Without this the test would pass on a map with no chain at all, since the checks above run
    // only for linked entries.
    EXPECT_GT(chained, 0);
    CM_LoadMapFromMemory("maps/anim.bsp", bytes.data(), bytes.size(), nullptr);
    // The scene has no entity statement, so this pair must come from the "sky" statement.
    EXPECT_NE(std::string(CM_EntityString()).find("\"sky\" \"dusk\""), std::string::npos);
}

TEST(MapBuilder, LightStatementsAreChecked)
{
    // Style 255 is refused because that value marks an unused slot in a face. The five equal
    // lights show that the limit of four counts statements, even when they repeat a style.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"light 1 2\n", "line 1: light needs three numbers"},
        {"light 1 2 3 style 255\n", "line 1: light takes style 0..254"},
        {"light 1 1 1\nlight 1 1 1\nlight 1 1 1\nlight 1 1 1\nlight 1 1 1\n", "line 5: at most 4 light styles"},
        {"brush 0 0 0 1 1 1 light 4\n", "line 1: light needs three numbers"},
        {"sky\n", "line 1: sky needs a name"},
    };
    for (const auto& c : cases) {
        bsp_scene_t scene;
        std::string error;
        EXPECT_FALSE(Tool_ParseScene(c.text, scene, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}
