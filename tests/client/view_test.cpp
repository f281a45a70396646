// The game view through a renderer table that records its calls: level preparation registers
// what the configstrings name and refuses names that would leave the game folders; the frame
// view hands the player's eye (a sixteenth into the cell), its field of view, the test lights
// and blend; the view rectangle follows viewsize and the back tile fills exactly the border.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/cmodel.h"
#include "common/log.h"
#include "common/map_timing.h"
#include "sys/sys.h"
#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "common/common.h"
#include "tests/client/scene_fixture.h"
#include "tests/support/engine_core.h"
#include "tools/lib/bsp_writer.h"

namespace {

std::vector<std::string> registered;
refdef_t drawn;
int draws;
long tiled_area;
rmodel_t* const kModel = reinterpret_cast<rmodel_t*>(0x1000);

void RecStart(const char* map) { registered.push_back(std::string("map ") + map); }
rmodel_t* RecModel(const char* name)
{
    registered.push_back(std::string("model ") + name);
    return kModel;
}
image_t* RecPic(const char* name)
{
    registered.push_back(std::string("pic ") + name);
    return nullptr;
}
void RecSky(const char* name) { registered.push_back(std::string("sky ") + name); }
void RecEnd() { registered.push_back("end"); }
void RecRender(const refdef_t* view)
{
    drawn = *view;
    draws++;
}
void RecTile(int, int, int w, int h, const char*) { tiled_area += static_cast<long>(w) * h; }
struct spawned_effect_t {
    unsigned kind;
    vec3_t origin;
    float life, alpha_start, alpha_end, size;
};
std::vector<spawned_effect_t> spawned_effects;
void RecSpawnEffect(unsigned kind, int, const float* origin, const float*, int, float life, float alpha_start,
                    float alpha_end, float, float size, float, float, float)
{
    spawned_effects.push_back({kind, {origin[0], origin[1], origin[2]}, life, alpha_start, alpha_end, size});
}

class View : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartClassicClient();
        viddef = {SCR_DEFAULT_WIDTH, SCR_DEFAULT_HEIGHT};
        scr_view = {0, 0, SCR_DEFAULT_WIDTH, SCR_DEFAULT_HEIGHT};
        scr_con_current = 0;
        vid_ref_state = {};
        ref_export_t& re = vid_ref_state.re;
        re.R_MapRegistrationStart = RecStart;
        re.R_MapRegistrationModel = RecModel;
        re.Draw_LookupPic = RecPic;
        re.R_LoadSky = RecSky;
        re.R_MapRegistrationEnd = RecEnd;
        re.R_RenderRefdef = RecRender;
        re.Draw_TilePic = RecTile;
        re.R_SpawnEffect = RecSpawnEffect;
        spawned_effects.clear();
        registered.clear();
        draws = 0;
        tiled_area = 0;
    }
    void TearDown() override
    {
        vid_ref_state = {};
        cl_level_prepared = false;
        cl.configstrings.clear();
    }
    static void Set(int index, const char* text) { std::snprintf(CL_ConfigString(index), MAX_CS_CHARS, "%s", text); }
    // An active level with a valid frame: the predicted player at (10, 20, 30), eye 22 up.
    static void Playing()
    {
        cls.state = CA_ACTIVE;
        cl_level_prepared = true;
        cl.frame.valid = 1;
        cl.frame.playerinfo.fov = 90;
        cl.frame.playerinfo.viewoffset[2] = 22;
        cl.predicted_origin[0] = 10;
        cl.predicted_origin[1] = 20;
        cl.predicted_origin[2] = 30;
        cl.predicted_angles[1] = 45;
    }
};

TEST_F(View, PreparationRegistersNamesAndRefusesThoseLeavingTheGameFolders)
{
    const int models = cl.caps.cs_models, images = cl.caps.cs_images;
    Set(models + 1, "maps/box.bsp");
    const char* model_names[] = {"models/in/tris.md2", "models/ok/tris.md2", "../../etc/passwd", "/etc/hosts", "c:models/x.md2",
                                 "#w_gun.mdx", "models/dots..md2", "models/last/tris.md2"};
    for (int i = 0; i < 8; i++) Set(models + 2 + i, model_names[i]);
    Set(images + 1, "i_health");
    Set(images + 2, "/pics/conback.tga");
    Set(images + 3, "@hidden");
    Set(images + 4, "..\\up");
    Set(images + 5, "//etc/hosts");
    Set(CS_SKY, "../sky");
    dvxtest::PrintCapture capture;
    V_PrepareLevel();
    // The world model is registered among the models too.
    std::vector<std::string> want = {"map box"};
    for (int i = 1; i <= 5; i++) want.push_back("model models/props/gibs/gib" + std::to_string(i) + ".mdx");
    for (const char* name : {"maps/box.bsp", "models/in/tris.md2", "models/ok/tris.md2", "models/last/tris.md2"})
        want.push_back(std::string("model ") + name);
    want.insert(want.end(), {"pic i_health", "pic /pics/conback.tga", "end"});
    // The HUD's 44 digit pictures are registered with the level, before its end.
    const auto digits = std::remove_if(registered.begin(), registered.end(), [](const std::string& r) {
        return r.starts_with("pic /pics/") && r.find("hud_") != std::string::npos;
    });
    EXPECT_EQ(registered.end() - digits, 44);
    registered.erase(digits, registered.end());
    EXPECT_EQ(registered, want);
    EXPECT_TRUE(cl_level_prepared);
    EXPECT_EQ(cl_model_draw[3], kModel);
    EXPECT_EQ(cl_model_draw[4], nullptr);   // refused
    for (const char* refused : {"../../etc/passwd", "/etc/hosts", "c:models/x.md2", "../sky"})
        EXPECT_NE(capture.Text().find(std::string("Refused file name from the server: \"") + refused + "\""),
                  std::string::npos)
            << refused;
    // A picture from the game folder's root is kept; one more slash leaves it.
    EXPECT_NE(capture.Text().find("Refused file name from the server: \"//etc/hosts\""), std::string::npos);
    EXPECT_EQ(capture.Text().find("\"/pics/conback.tga\""), std::string::npos);
    EXPECT_STREQ(scr_loading_status, "");
}

// The level's "map.load" event: a local server's finished spawn of the same map (any case)
// adds its own figures and times the load from the spawn's start; the record is read once, and
// a record of another map or without a local server is not used.
TEST_F(View, MapLoadEventCarriesTheLocalSpawnOfTheSameMapOnce)
{
    struct Case {
        const char* record_map;
        int server_state;
        bool spawned;
    };
    for (const Case& c : {Case{"BOX", SS_GAME, true}, Case{"other", SS_GAME, false}, Case{"box", SS_DEAD, false}}) {
        SCOPED_TRACE(c.record_map);
        Set(cl.caps.cs_models + 1, "maps/box.bsp");
        const double now = Sys_Microseconds() * 1e-6;
        com_map_timing = {};
        std::snprintf(com_map_timing.map, sizeof com_map_timing.map, "%s", c.record_map);
        std::snprintf(com_map_timing.state_text, sizeof com_map_timing.state_text, "map");
        com_map_timing.load_game = 1;
        com_map_timing.start_time = now - 2.0;
        com_map_timing.end_time = now - 1.5;
        com_map_timing.collision_ms = 7;
        com_map_timing.entity_ms = 9;
        com_map_timing.inline_models = 3;
        com_map_timing.edicts_in_use = 12;
        com_map_timing.complete = 1;
        Com_SetServerState(c.server_state);
        cl_level_prepared = false;
        const unsigned first = Log_RecordCount();
        V_PrepareLevel();
        std::string line;
        for (unsigned i = first; i < Log_RecordCount(); i++) {
            static char text[LOG_MAX_LINE + 1];
            log_record_copy_t record{};
            if (Log_GetRecord(i, &record, text) == 1 && std::string(text).starts_with("map.load ")) line = text;
        }
        ASSERT_NE(line.find("map.load map=box spawned="), std::string::npos) << line;
        if (c.spawned) {
            EXPECT_NE(line.find("spawned=1 ms="), std::string::npos) << line;
            EXPECT_NE(line.find(" kind=map savegame=1 server_ms=500 collision_ms=7 entities_ms=9 brush_models=3 "
                                "edicts=12 connect_ms="),
                      std::string::npos)
                << line;
            EXPECT_GE(std::atoi(line.c_str() + line.find(" ms=") + 4), 2000) << "timed from the spawn's start";
        } else {
            EXPECT_NE(line.find("spawned=0"), std::string::npos) << line;
            EXPECT_EQ(line.find("kind="), std::string::npos) << line;
        }
        EXPECT_EQ(com_map_timing.complete, 0);
    }
    Com_SetServerState(SS_DEAD);
}

// The map's light flares from the last view (the box room, eye at (0, 0, 64) looking along +x):
// one in sight glows with its colour's kind and adds a flare point; one behind the eye and one
// beyond 2000 units are hidden; one behind the wall fades out once, then stays quiet.
TEST_F(View, LightFlaresGlowInSightAndHideOtherwise)
{
    const std::vector<uint8_t> map = Tool_BuildBoxRoom();
    ASSERT_NE(CM_LoadMapFromMemory("maps/box.bsp", map.data(), map.size(), nullptr), nullptr);
    cl_refdef = {};
    cl_refdef.vieworg[2] = 64;
    struct Flare {
        int colour;
        float x;
    };
    const Flare flares[] = {{2, 200}, {3, -200}, {4, 2500}, {5, 600}};
    cl.flares.assign(8, cl_lightflare_t{});
    cl.num_flares = 4;
    for (int i = 0; i < 4; i++) {
        cl.flares[static_cast<size_t>(i)].color = static_cast<byte>(flares[i].colour);
        cl.flares[static_cast<size_t>(i)].origin[0] = flares[i].x;
        cl.flares[static_cast<size_t>(i)].origin[2] = 64;
        cl.flares[static_cast<size_t>(i)].size = 10;
    }
    CL_ClearFlarePoints();
    CL_AddLightFlares();
    ASSERT_EQ(spawned_effects.size(), 2u);
    const spawned_effect_t& glow = spawned_effects[0];
    EXPECT_EQ(glow.kind, 17u);   // colour 2
    EXPECT_FLOAT_EQ(glow.origin[0], 200);
    EXPECT_FLOAT_EQ(glow.life, 0.01f);
    EXPECT_NEAR(glow.alpha_start, (200.0f / 256) * (200.0f / 256), 1e-4);
    EXPECT_NEAR(glow.size, 5 * 200.0f / 384, 1e-4);   // facing straight on: half of twice the size
    const spawned_effect_t& fading = spawned_effects[1];
    EXPECT_EQ(fading.kind, 19u);   // colour 5, behind the wall
    EXPECT_FLOAT_EQ(fading.life, 0.1f);
    EXPECT_FLOAT_EQ(fading.alpha_start, 0.8f);
    EXPECT_FLOAT_EQ(fading.alpha_end, 0);
    int points = 0;
    const dlight_t* point = CL_FlarePoints(&points);
    // Every flare within 2000 units whose cluster the eye sees (this map has no visibility
    // data: all three in reach), whichever way it faces.
    ASSERT_EQ(points, 3);
    EXPECT_FLOAT_EQ(point[0].origin[0], 200);
    EXPECT_FLOAT_EQ(point[2].origin[0], 600);
    EXPECT_FLOAT_EQ(point[0].intensity, 64);
    EXPECT_EQ(cl.flares[0].flags & 1, 0);
    for (int i = 1; i < 4; i++) EXPECT_EQ(cl.flares[static_cast<size_t>(i)].flags & 1, 1) << i;

    // Looking along +y every flare lies to the side: hidden, and nothing spawned.
    spawned_effects.clear();
    cl_refdef.viewangles[1] = 90;
    CL_AddLightFlares();
    EXPECT_TRUE(spawned_effects.empty());
    EXPECT_EQ(cl.flares[0].flags & 1, 1);
    cl.flares.clear();
    cl.num_flares = 0;
}

TEST_F(View, PreparationOfAMapOutsideTheGameFoldersRegistersNothing)
{
    Set(cl.caps.cs_models + 1, "maps/../../x.bsp");
    Set(CS_SKY, "sunny");
    V_PrepareLevel();
    EXPECT_TRUE(registered.empty());
    // Refused once: the level counts as prepared with nothing in it.
    EXPECT_TRUE(cl_level_prepared);
}

TEST_F(View, EyeSitsASixteenthIntoTheCellWithTheFourByThreeFov)
{
    Playing();
    CL_RunLightStyles();   // the client frame evaluates the styles before the view is drawn
    V_DrawSceneView(0);
    ASSERT_EQ(draws, 1);
    EXPECT_FLOAT_EQ(drawn.vieworg[0], 10.0625f);
    EXPECT_FLOAT_EQ(drawn.vieworg[1], 20.0625f);
    EXPECT_FLOAT_EQ(drawn.vieworg[2], 52.0625f);
    EXPECT_FLOAT_EQ(drawn.viewangles[1], 45);
    EXPECT_FLOAT_EQ(drawn.fov_x, 90);
    EXPECT_NEAR(drawn.fov_y, 73.7398f, 1e-3);
    EXPECT_EQ(drawn.width, 640);
    EXPECT_EQ(drawn.height, 480);
    EXPECT_EQ(drawn.num_dlights, 0);
    EXPECT_NE(drawn.lightstyles, nullptr);
    EXPECT_FLOAT_EQ(drawn.lightstyles[0].rgb[0], 1);   // no pattern: full light

    // A wide view keeps the 4:3 vertical field and widens the horizontal one.
    scr_view = {0, 0, 800, 400};
    V_DrawSceneView(0);
    EXPECT_NEAR(drawn.fov_y, 73.7398f, 1e-3);
    EXPECT_NEAR(drawn.fov_x, 2 * std::atan(std::tan(73.7398 * M_PI / 360) * 2) * 180 / M_PI, 1e-3);
}

TEST_F(View, NothingIsDrawnBeforeTheLevelIsPrepared)
{
    Playing();
    cl_level_prepared = false;
    V_DrawSceneView(0);
    cls.state = CA_CONNECTED;
    cl_level_prepared = true;
    V_DrawSceneView(0);
    EXPECT_EQ(draws, 0);
}

TEST_F(View, TestLightsBlendAndStatsLine)
{
    Playing();
    Cvar_SetString("cl_testblend", "1");
    Cvar_SetString("cl_testlights", "1");
    Cvar_SetString("cl_stats", "1");
    cl.frame.serverframe = 7;
    dvxtest::PrintCapture capture;
    V_DrawSceneView(0);
    V_DrawSceneView(0);   // the same line is printed once
    EXPECT_FLOAT_EQ(drawn.blend[0], 1);
    EXPECT_FLOAT_EQ(drawn.blend[1], 0.5f);
    EXPECT_FLOAT_EQ(drawn.blend[2], 0.25f);
    EXPECT_FLOAT_EQ(drawn.blend[3], 0.5f);
    ASSERT_EQ(drawn.num_dlights, 32);
    // Light 0: two steps of 64 ahead (yaw 45), 1.5 steps to the left (right is (1, -1) / sqrt 2);
    // colour 1 0 0.
    EXPECT_NEAR(drawn.dlights[0].origin[0], 10 + 32 / std::sqrt(2.0f), 0.01);
    EXPECT_NEAR(drawn.dlights[0].origin[1], 20 + 224 / std::sqrt(2.0f), 0.01);
    EXPECT_NEAR(drawn.dlights[0].origin[2], 52, 0.01);
    EXPECT_FLOAT_EQ(drawn.dlights[0].colour[0], 1);
    EXPECT_FLOAT_EQ(drawn.dlights[0].colour[1], 0);
    EXPECT_FLOAT_EQ(drawn.dlights[5].colour[2], 1);   // k = 6: 0 1 1
    EXPECT_FLOAT_EQ(drawn.dlights[5].intensity, 200);
    const std::string text = capture.Text();
    const std::string line = "ent:0  frame:7  lt:32  part:0  wpart:0\n";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
    Cvar_SetString("cl_testblend", "0");
    Cvar_SetString("cl_testlights", "0");
    Cvar_SetString("cl_stats", "0");
}

// The camera benchmark looks from where it is told only in a local game of one player: the
// fly path visits t = 0, 0.5, 1 and starts again; the quit is queued once after its frames.
TEST_F(View, BenchCameraFliesAndQuitsOnce)
{
    Playing();
    Com_SetServerState(SS_GAME);
    Cvar_SetString("cl_bench_cam", "1 2 3 10 20 30");
    V_DrawSceneView(0);
    EXPECT_FLOAT_EQ(drawn.vieworg[0], 1);
    EXPECT_FLOAT_EQ(drawn.vieworg[2], 3);
    EXPECT_FLOAT_EQ(drawn.viewangles[2], 30);
    for (int b : {0, 1, 2, 3, 4, 5, 6, 7}) EXPECT_EQ(drawn.areabits[b], 0xff) << b;

    Cvar_SetString("cl_bench_fly", "0 0 0 0 0 100 0 0 0 90 3");
    const float want_x[] = {0, 50, 100, 0};
    for (float x : want_x) {
        V_DrawSceneView(0);
        EXPECT_FLOAT_EQ(drawn.vieworg[0], x);
        EXPECT_FLOAT_EQ(drawn.viewangles[1], x * 0.9f);
        EXPECT_FLOAT_EQ(drawn.viewangles[2], 0);
    }
    // A fly text that does not scan falls back to the camera.
    Cvar_SetString("cl_bench_fly", "0 0 0 x");
    V_DrawSceneView(0);
    EXPECT_FLOAT_EQ(drawn.vieworg[0], 1);

    Cbuf_ExecuteAll();
    ASSERT_EQ(Cbuf_Pending(), 0);
    Cvar_SetString("cl_bench_quit", "3");
    for (int frame = 1; frame <= 5; frame++) {
        V_DrawSceneView(0);
        EXPECT_EQ(Cbuf_Pending(), frame < 3 ? 0 : 5) << frame;   // "quit\n"
    }

    // More than one player: the view is the player's own.
    Cvar_SetString("cl_bench_quit", "0");
    Cvar_SetString("cl_bench_fly", "");
    Cvar_SetString("maxclients", "4");
    V_DrawSceneView(0);
    EXPECT_FLOAT_EQ(drawn.vieworg[0], 10.0625f);
    Cvar_SetString("cl_bench_cam", "");
    Com_SetServerState(SS_DEAD);
}

TEST_F(View, BadFovEndsTheGame)
{
    Playing();
    for (float fov : {0.0f, 180.0f, -5.0f}) {
        cl.frame.playerinfo.fov = fov;
        EXPECT_THROW(V_DrawSceneView(0), com_unwind_t) << fov;
    }
}

TEST_F(View, ViewsizeSetsTheRectangleAndTheTileFillsTheBorder)
{
    struct Case {
        const char* viewsize;
        const char* corrected;
        scr_view_t want;
    };
    const Case cases[] = {
        {"40", "40", {192, 144, 256, 192}},
        {"30", "40", {192, 144, 256, 192}},
        {"100", "100", {0, 0, 640, 480}},
        {"110", "100", {0, 0, 640, 480}},
        {"75", "75", {80, 60, 480, 360}},
        {"43", "43", {184, 137, 272, 206}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewsize);
        Cvar_SetString("viewsize", c.viewsize);
        SCR_CalcViewRect();
        EXPECT_STREQ(Cvar_Lookup("viewsize")->string, c.corrected);
        EXPECT_EQ(scr_view.x, c.want.x);
        EXPECT_EQ(scr_view.y, c.want.y);
        EXPECT_EQ(scr_view.width, c.want.width);
        EXPECT_EQ(scr_view.height, c.want.height);
    }
    // With scr_drawall the whole border is tiled, never the view (after three frames that
    // touched nothing, so no earlier test's drawing is repainted).
    Cvar_SetString("viewsize", "40");
    SCR_CalcViewRect();
    scr_dirty = {0, 0, -1, -1};
    for (int frame = 0; frame < 3; frame++) SCR_FillBorders();
    Cvar_SetString("scr_drawall", "1");
    tiled_area = 0;
    SCR_FillBorders();
    EXPECT_EQ(tiled_area, 640L * 480 - 256L * 192);
    // Without it, only what 2D drawing touched in the last three frames is repainted.
    Cvar_SetString("scr_drawall", "0");
    for (int frame = 0; frame < 3; frame++) SCR_FillBorders();
    tiled_area = 0;
    SCR_AddDirtyPoint(0, 0);
    SCR_AddDirtyPoint(639, 7);
    SCR_FillBorders();
    EXPECT_EQ(tiled_area, 640L * 8);
    // Under the console nothing is tiled.
    scr_con_current = 1.0f;
    tiled_area = 0;
    SCR_DirtyWholeScreen();
    SCR_FillBorders();
    EXPECT_EQ(tiled_area, 0);
    Cvar_SetString("viewsize", "100");
}

}  // namespace
