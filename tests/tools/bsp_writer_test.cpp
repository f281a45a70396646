// Map builder: scenes parse, refuse what cannot be built, and give maps whose tree answers
// the contents of every point as the brushes say; the command-line tool writes the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "common/cmodel.h"
#include "common/common.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"
#include "tools/lib/bsp_writer.h"

namespace {

// Contents of a point from the scene's brushes directly.
int SceneContents(const bsp_scene_t& scene, const float* p)
{
    int contents = 0;
    for (const auto& b : scene.brushes) {
        bool inside = true;
        for (int i = 0; i < 3; i++) inside &= p[i] > b.mins[i] && p[i] < b.maxs[i];
        for (const auto& q : b.extra_planes) {
            float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
            inside &= (p[0] * q[0] + p[1] * q[1] + p[2] * q[2]) / len < q[3] / len;
        }
        if (inside) contents |= b.contents;
    }
    return contents;
}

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
        Cvar_SetString("dv_extlimits_world", extended ? "1" : "0");
        CM_LoadMapFromMemory(extended ? "maps/x.bsp" : "maps/s.bsp", map.data(), map.size(), nullptr);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> x(-300, 300), y(-160, 160), z(-30, 160);
        for (int i = 0; i < 5000; i++) {
            vec3_t p = {x(rng), y(rng), z(rng)};
            ASSERT_EQ(CM_ContentsAtPoint(p, 0), SceneContents(scene, p)) << p[0] << " " << p[1] << " " << p[2];
        }
        EXPECT_NE(std::string(CM_EntityString()).find("\"message\" \"two rooms\""), std::string::npos);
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
    auto error_of = [](const bsp_scene_t& scene) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(Tool_BuildBsp(scene, out, &error));
        EXPECT_TRUE(Tool_BuildBsp(scene).empty());
        return error;
    };
    EXPECT_EQ(error_of(bsp_scene_t{}), "a map needs at least one world brush");

    bsp_scene_t flat = Tool_BoxRoomScene();
    flat.brushes[0].maxs[2] = flat.brushes[0].mins[2];
    EXPECT_EQ(error_of(flat), "brush with an empty box");

    bsp_scene_t portal = Tool_BoxRoomScene();
    portal.portals.push_back({1, 2});   // only one area
    EXPECT_EQ(error_of(portal), "portal joins a missing area");

    bsp_scene_t big = Tool_GridScene(9000);
    big.extended = false;
    EXPECT_EQ(error_of(big), "too many brushes for the standard layout");
}

TEST(MapBuilder, CommandLineToolWritesTheLibrarysBytes)
{
    std::string dir = dvxtest::ScratchDir();
    {
        std::ofstream scene(dir + "/scene.txt");
        scene << kScene;
    }
    const std::string tool = dvxtest::BinDir() + "/dvx_mkmap";
    auto r = dvxtest::RunProgram(tool, dir, {"scene.txt", "out.bsp"}, "");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::ifstream in(dir + "/out.bsp", std::ios::binary);
    std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bsp_scene_t scene;
    ASSERT_TRUE(Tool_ParseScene(kScene, scene, nullptr));
    EXPECT_EQ(written, Tool_BuildBsp(scene));

    r = dvxtest::RunProgram(tool, dir, {"missing.txt", "x.bsp"}, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "dvx_mkmap: cannot read missing.txt\n");
}
