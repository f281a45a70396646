// The renderer's diagnostics through its wrapped export table: the profiler's report and its
// command, the map load time, the frame trace's CSV files, shot frames, the effect test and
// its quad area, the sampling thread, the status line, and the game-folder rule every
// diagnostic's file name follows.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "renderer/diag/r_capture.h"
#include "renderer/diag/r_tools.h"
#include "renderer/effects/r_effects.h"
#include "renderer/image/r_image.h"
#include "renderer/instr/r_instr.h"
#include "renderer/diag/r_diag_shot.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/r_frame.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/gltf_writer.h"
#include "tools/lib/md2_writer.h"
#include "tools/lib/md3_writer.h"
#include "tools/lib/overlay_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/wall_pics.h"

namespace {

constexpr int kDiagWidth = 320, kDiagHeight = 240;

std::vector<std::string> DiagReadLines(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

int DiagColumns(const std::string& line) { return static_cast<int>(std::count(line.begin(), line.end(), ',')) + 1; }

class Diag : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.UseSmallWindow();
        // Effects age by the views' time, a tenth of a second a frame, however long a frame
        // takes on this machine.
        host.SetCvar("r_sfx_gametime", "1");
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
    }
    void TearDown() override
    {
        host.Shutdown();
        r_worldmodel = nullptr;
    }
    void LoadRoom(const char* name)
    {
        // One texel of flat grey: the walls need no mips made at every load.
        ASSERT_TRUE(host.WriteGameFile(
            "textures/dvx/wall.tga", Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}, {}, 1), 32, tga_kind_t::Plain)));
        bsp_scene_t scene;
        Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 256});
        scene.lights = {{{128, 128, 128}, 0}};
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(Tool_BuildBsp(scene, bytes, &error)) << error;
        std::filesystem::create_directories(host.GameDir() / "maps");
        ASSERT_TRUE(Tool_WriteFile((host.GameDir() / "maps" / (std::string(name) + ".bsp")).string(), bytes));
        host.exports.R_MapRegistrationStart(name);
        host.exports.R_MapRegistrationEnd();
        ASSERT_NE(r_worldmodel, nullptr) << host.Prints();
    }
    // One whole frame: begin, one view (a world view unless `no_world`), end (unless not `end`).
    void Frame(bool no_world = false, bool end = true)
    {
        host.exports.R_BeginFrame(0);
        refdef_t view{};
        view.width = kDiagWidth;
        view.height = kDiagHeight;
        view.fov_x = 90;
        view.fov_y = 73.74f;
        view.vieworg[2] = 128;
        view.time = view_time += 0.1f;
        view.lightstyles = styles;
        view.rdflags = no_world ? VIEW_MODEL_ONLY : 0;
        view.dlights = lights.data();
        view.num_dlights = static_cast<int>(lights.size());
        view.particles = particles.data();
        view.num_particles = static_cast<int>(particles.size());
        host.exports.R_RenderRefdef(&view);
        host.exports.Draw_Fill(0, 0, 8, 8, 4);
        if (end) host.exports.GLimp_EndFrame();
    }
    // The prints since `from`.
    std::string PrintsSince(size_t from) const { return host.Prints().substr(from); }

    RefHost host;
    lightstyle_t styles[256];
    std::vector<dlight_t> lights;
    std::vector<particle_t> particles;
    float view_time = 0;
};

// r_profile at 10 reports every 10 frames, with a line per zone, per counter (the view's one
// dynamic light counted each frame) and per model feature; a value of 1 to 9 means 1000
// frames, so 11 frames print nothing.
TEST_F(Diag, ProfileReportsEveryPeriodWithItsZoneAndCounterLines)
{
    LoadRoom("prof");
    dlight_t light{};
    light.origin[2] = 64;
    light.colour[0] = light.colour[1] = light.colour[2] = 1;
    light.intensity = 200;
    lights = {light};
    struct Case {
        const char* profile;
        bool reported;
    } const cases[] = {{"10", true}, {"5", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        host.SetCvar("r_profile", c.profile);
        const size_t from = host.Prints().size();
        for (int i = 0; i < 11; i++) Frame();
        const std::string text = PrintsSince(from);
        EXPECT_EQ(text.find("r_profile: 10 frames, ") != std::string::npos, c.reported) << text;
        if (!c.reported) continue;
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(r_profile: 10 frames, \d+\.\d{4} ms/frame \(\d+\.\d fps\)\n)")));
        for (const char* zone : {"world", "setup+markleaves", "API RenderFrame", "API Draw* (2D)", "outside ref_gl"})
            EXPECT_TRUE(std::regex_search(text, std::regex("r_profile: " + std::regex_replace(std::string(zone),
                                                                                              std::regex(R"([+*()])"),
                                                                                              R"(\$&)") +
                                                           R"( +-?\d+\.\d{4} ms +-?\d+\.\d%\n)")))
                << zone;
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(r_profile: refdef width +0\.0 per frame\n)")));
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(r_profile: dlights +1\.0 per frame\n)"))) << text;
        EXPECT_NE(text.find("r_profile: model features (R_DrawAliasModel draws; 10 frames since map load)\n"),
                  std::string::npos);
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(r_profile:   MD2 +0\.000 per frame +0 total\n)")));
    }
    host.SetCvar("r_profile", "0");
}

// r_profreport prints the report of the period so far while r_profile runs, and says why not
// once it is off.
TEST_F(Diag, ProfReportAnswersWithoutFramesCounted)
{
    LoadRoom("report");
    host.SetCvar("r_profile", "1000");
    // A model and an image loaded in the period count as loads without a trace.
    const float mins[3] = {-8, -8, 0}, maxs[3] = {8, 8, 16};
    const std::string md2 = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, "models/prof.tga"));
    ASSERT_TRUE(host.WriteGameFile("models/prof.md2", std::vector<uint8_t>(md2.begin(), md2.end())));
    ASSERT_TRUE(host.WriteGameFile("models/profskin.tga", Tool_EncodeTga(tool_rgba_t{4, 4, std::vector<uint8_t>(64, 90)}, 32, tga_kind_t::Plain)));
    for (int i = 0; i < 4; i++) {
        Frame();
        if (i == 1) {
            ASSERT_NE(host.exports.R_MapRegistrationModel("models/prof.md2"), nullptr);
            ASSERT_NE(host.exports.R_FindSkin("models/profskin.tga"), nullptr);
        }
    }
    size_t from = host.Prints().size();
    ASSERT_TRUE(host.Command("r_profreport"));
    EXPECT_NE(PrintsSince(from).find("r_profile: 3 frames, "), std::string::npos) << PrintsSince(from);
    EXPECT_TRUE(std::regex_search(PrintsSince(from), std::regex(R"(r_profile: models loaded +0\.3 per frame\n)")))
        << PrintsSince(from);
    EXPECT_TRUE(std::regex_search(PrintsSince(from), std::regex(R"(r_profile: images loaded +0\.[3-9] per frame\n)")))
        << PrintsSince(from);
    EXPECT_TRUE(std::regex_search(PrintsSince(from), std::regex(R"(r_profile: image loads +(0\.0*[1-9]|[1-9])\d*)")))
        << PrintsSince(from);
    host.SetCvar("r_profile", "0");
    Frame();
    from = host.Prints().size();
    ASSERT_TRUE(host.Command("r_profreport"));
    EXPECT_EQ(PrintsSince(from), "r_profreport: no frames counted (set r_profile first)\n");
}

// A map load ends with its time in seconds with three decimals.
TEST_F(Diag, MapLoadPrintsItsLoadTime)
{
    const size_t from = host.Prints().size();
    LoadRoom("timed");
    EXPECT_TRUE(std::regex_search(PrintsSince(from), std::regex(R"(DVX_LOAD_TIME map=timed sec=\d+\.\d{3}\n)")))
        << PrintsSince(from);
}

// r_frametrace 300 with r_frametrace_skip 50 starts once 50 world views are drawn and writes
// 300 rows of 132 columns under their header when the buffer is full; r_frametrace goes back
// to 0. GPU columns are -1 or times, never missing.
TEST_F(Diag, FrameTraceWritesAHeaderAndItsRowsAsCsv)
{
    LoadRoom("trace");
    particle_t p{};
    p.origin[0] = 64;
    p.origin[2] = 128;
    p.alpha = 1;
    particles = {p, p};
    host.SetCvar("r_frametrace_skip", "50");
    host.SetCvar("r_frametrace", "300");
    for (int i = 0; i < 50; i++) Frame();
    EXPECT_FALSE(Lag_Tracing());
    for (int i = 0; i < 300; i++) Frame();
    EXPECT_FALSE(Lag_Tracing());
    const std::string text = host.Prints();
    EXPECT_NE(text.find("dvlag: tracing up to 300 frames; GPU timing: "), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(DVLAG_REF_DONE 300 frames, \d+ events \(buffer full\); gpu timing: )")))
        << text;
    EXPECT_STREQ(host.Cvar("r_frametrace")->string, "0");

    const auto lines = DiagReadLines(host.GameDir() / "dvlag_ref.csv");
    ASSERT_EQ(lines.size(), 301u);
    EXPECT_EQ(lines[0].rfind("frame,t_begin_ms,t_end_ms,period_ms,ref_ms,wframe,gpu_frame_ms,cpu_pushdlights,", 0), 0u);
    EXPECT_NE(lines[0].find(",cpu_setup_markleaves,"), std::string::npos);
    EXPECT_NE(lines[0].find(",gpu_API_RenderFrame,n_sprites_visited,"), std::string::npos);
    EXPECT_NE(lines[0].find(",n_dlit_by_5_8,"), std::string::npos);
    for (const std::string& line : lines) EXPECT_EQ(DiagColumns(line), 132) << line;
    // Row 0 is the 51st world view; each row counts the view's width once.
    std::vector<std::string> cells;
    std::stringstream row(lines[1]);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    EXPECT_EQ(cells[0], "0");
    EXPECT_EQ(cells[5], "51");
    EXPECT_EQ(cells[7 + PZ_COUNT + 20 + PC_REFDEF_WIDTH], "320");
    EXPECT_EQ(cells[7 + PZ_COUNT + 20 + PC_ENTITIES], "0");
    EXPECT_EQ(cells[7 + PZ_COUNT + 20 + PC_PARTICLES], "2") << "the view's particles, counted by their drawing";
    EXPECT_EQ(DiagReadLines(host.GameDir() / "dvlag_ref_events.csv").at(0), "t_ms,frame,kind,ms,name");
    EXPECT_EQ(DiagReadLines(host.GameDir() / "dvlag_ref_types.csv").at(0),
              "type,image,frames,quads,max_quads_per_frame,pixels,max_pixels_per_frame,flare_quads");
}

// The trace's effect types: an effect sprite in view counts its quads and pixels each frame;
// the next trace counts its own frames only.
TEST_F(Diag, FrameTraceCountsTheEffectSpritesDrawnByType)
{
    LoadRoom("types");
    host.SetCvar("r_frametrace_skip", "0");
    const float origin[3] = {64, 0, 128}, none[3] = {0, 0, 0};
    host.exports.R_SpawnEffect(8, 4, origin, none, 0, 100, 1, 1, 0, 8, 8, 8, 8);
    for (int trace = 1; trace <= 2; trace++) {
        SCOPED_TRACE(trace);
        host.SetCvar("r_frametrace", "5");
        for (int i = 0; i < 8; i++) Frame();
        EXPECT_FALSE(Lag_Tracing());
        const auto lines = DiagReadLines(host.GameDir() / "dvlag_ref_types.csv");
        ASSERT_EQ(lines.size(), 2u) << host.Prints();
        std::smatch row;
        ASSERT_TRUE(std::regex_match(lines[1], row, std::regex(R"(8,\S+,(\d+),(\d+),1,(\d+),(\d+),0)"))) << lines[1];
        EXPECT_EQ(row[1], "5");
        EXPECT_EQ(row[2], "5");
        EXPECT_GT(std::stoi(row[3]), 0) << "its projected pixels";
    }
}

// The types file names the image each effect type draws with, as the effects know it.
TEST_F(Diag, FrameTraceTypesNameTheImageOfTheirEffects)
{
    LoadRoom("typeimages");
    const float origin[3] = {64, 0, 128}, none[3] = {0, 0, 0};
    host.exports.R_SetMapFog(0, none, 0, none);   // the map set-up loads the effects' images
    host.SetCvar("r_frametrace_skip", "0");
    host.exports.R_SpawnEffect(8, 4, origin, none, 0, 100, 1, 1, 0, 8, 8, 8, 8);
    host.SetCvar("r_frametrace", "3");
    for (int i = 0; i < 5; i++) Frame();
    ASSERT_FALSE(Lag_Tracing());
    const image_t* image = FX_KindImage(8);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->name[0], '\0');
    const auto lines = DiagReadLines(host.GameDir() / "dvlag_ref_types.csv");
    ASSERT_EQ(lines.size(), 2u) << host.Prints();
    EXPECT_EQ(lines[1].rfind("8," + std::string(image->name) + ",", 0), 0u) << lines[1];
}

// A trace ends by itself when the world views stop (30 frames without one after 100 traced)
// or when r_frametrace falls to 0, and says which.
TEST_F(Diag, FrameTraceEndsWithItsReason)
{
    LoadRoom("ends");
    struct Case {
        const char* reason;
        int world_frames, other_frames;
        bool turn_off;
        int rows;
    } const cases[] = {{"world ended", 100, 30, false, 130}, {"r_frametrace 0", 5, 0, true, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        host.SetCvar("r_frametrace", "1000");
        for (int i = 0; i < c.world_frames; i++) Frame();
        for (int i = 0; i < c.other_frames; i++) Frame(true);
        if (c.turn_off) {
            host.SetCvar("r_frametrace", "0");
            Frame();
        }
        EXPECT_FALSE(Lag_Tracing());
        EXPECT_NE(host.Prints().find("DVLAG_REF_DONE " + std::to_string(c.rows) + " frames, 0 events (" + c.reason + ")"),
                  std::string::npos)
            << host.Prints();
        EXPECT_EQ(DiagReadLines(host.GameDir() / "dvlag_ref.csv").size(), static_cast<size_t>(c.rows) + 1);
    }
}

// r_lagdump writes what a trace recorded so far with its own reason; without a trace it does
// nothing.
TEST_F(Diag, LagDumpWritesTheTraceSoFar)
{
    LoadRoom("dump");
    size_t from = host.Prints().size();
    ASSERT_TRUE(host.Command("r_lagdump"));
    EXPECT_EQ(PrintsSince(from), "");
    host.SetCvar("r_frametrace", "100");
    for (int i = 0; i < 5; i++) Frame();
    ASSERT_TRUE(Lag_Tracing());
    // An image loaded and a program built meanwhile are timed events of the trace; a lookup of
    // the image already loaded is not one.
    ASSERT_TRUE(host.WriteGameFile("models/lag.tga", Tool_EncodeTga(tool_rgba_t{4, 4, std::vector<uint8_t>(4 * 4 * 4, 200)}, 32, tga_kind_t::Plain)));
    ASSERT_NE(host.exports.R_FindSkin("models/lag.tga"), nullptr);
    ASSERT_NE(host.exports.R_FindSkin("models/lag.tga"), nullptr);
    glprogram_t program{};
    ASSERT_EQ(GLP_Build(&program, "lagprog", "void main() { gl_Position = ftransform(); }\n",
                        "void main() { gl_FragColor = vec4(1.0); }\n", nullptr, nullptr, 0), 1);
    from = host.Prints().size();
    ASSERT_TRUE(host.Command("r_lagdump"));
    EXPECT_NE(PrintsSince(from).find("DVLAG_REF_DONE 5 frames, "), std::string::npos) << PrintsSince(from);
    EXPECT_NE(PrintsSince(from).find("(r_lagdump)"), std::string::npos);
    EXPECT_EQ(DiagReadLines(host.GameDir() / "dvlag_ref.csv").size(), 6u);
    EXPECT_FALSE(Lag_Tracing());
    std::map<std::string, int> kinds;
    const std::regex event(R"(\d+\.\d{4},5,(\w+),\d+\.\d{4},(\S+))");
    for (const std::string& line : DiagReadLines(host.GameDir() / "dvlag_ref_events.csv")) {
        std::smatch m;
        if (std::regex_match(line, m, event)) kinds[m[1].str() + " " + m[2].str()]++;
    }
    EXPECT_EQ(kinds["image models/lag.tga"], 1);
    EXPECT_EQ(kinds["program lagprog"], 1);
}

// With r_fxdigest_range at 5 only world frame 5 gets its draw lines and its summary: the
// spawns of the other frames are counted and let go.
TEST_F(Diag, EffectDigestWritesTheFramesOfItsRange)
{
    LoadRoom("digest");
    host.SetCvar("r_fxdigest", "fx.digest");
    host.SetCvar("r_fxdigest_range", "5");
    particle_t p{};
    p.origin[0] = 64;
    p.origin[2] = 128;
    p.colour = 15;
    p.alpha = 1;
    particles = {p};
    const float origin[3] = {64, 0, 128}, none[3] = {0, 0, 0};
    for (int i = 0; i < 7; i++) {
        host.exports.R_SpawnEffect(8, 4, origin, none, 0, 10, 1, 1, 0, 8, 8, 8, 8);
        Frame();
    }
    host.SetCvar("r_fxdigest", "");
    Frame();
    const auto lines = DiagReadLines(host.GameDir() / "fx.digest");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "# r_fxdigest: frame path state prim nv crc draws; per frame: spawns");
    std::vector<std::string> framed;
    for (const std::string& line : lines)
        if (!line.empty() && line[0] != '#' && line.rfind("props ", 0) != 0) framed.push_back(line);
    ASSERT_GE(framed.size(), 2u);
    for (const std::string& line : framed) EXPECT_EQ(line.rfind("5 ", 0), 0u) << line;
    // The effects of type 8 spawned so far are drawn, one quad each.
    std::smatch types;
    ASSERT_TRUE(std::regex_search(framed.back(), types, std::regex(R"(^5 types 8:1/(\d+)/(\d+)$)"))) << framed.back();
    EXPECT_EQ(types[1], types[2]);
    EXPECT_GE(std::stoi(types[1]), 1);
    EXPECT_TRUE(std::regex_match(framed[framed.size() - 2],
                                 std::regex(R"(5 spawns n=1 crc=[0-9a-f]{8} view=320,240 fov=90,73\.7\d*)")))
        << framed[framed.size() - 2];
    bool drawn = false;
    for (const std::string& line : framed)
        drawn |= std::regex_match(line, std::regex(R"(5 \S+ tex=\S+ blend=\d:[0-9a-f]+,[0-9a-f]+ dr=.* prim=\d+ nv=\d+ crc=[0-9a-f]{8} draws=\d+)"));
    EXPECT_TRUE(drawn) << "the particle's draw line";
    bool sprites = false;
    for (const std::string& line : framed) sprites |= line.rfind("5 sfx tex=", 0) == 0;
    EXPECT_TRUE(sprites) << "the effect sprites' draw line";
}

// r_shot "10,20-22" writes the pictures of world frames 10, 20, 21 and 22 after a map load and
// a light line for each.
TEST_F(Diag, ShotFramesWriteTheirPicturesAndLightLines)
{
    LoadRoom("shots");
    host.SetCvar("r_shot", "10,20-22");
    for (int i = 0; i < 24; i++) Frame();
    host.SetCvar("r_shot", "");
    for (int n : {10, 20, 21, 22}) {
        SCOPED_TRACE(n);
        const auto shot = host.GameDir() / ("dvshot_" + std::to_string(n) + ".tga");
        ASSERT_TRUE(std::filesystem::exists(shot));
        EXPECT_EQ(std::filesystem::file_size(shot), 18u + kDiagWidth * kDiagHeight * 3);
    }
    EXPECT_FALSE(std::filesystem::exists(host.GameDir() / "dvshot_11.tga"));
    const auto lines = DiagReadLines(host.GameDir() / "dvshotlights.log");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "shotlights frame 10: n=0 hash=811c9dc5");
    EXPECT_EQ(lines[3], "shotlights frame 22: n=0 hash=811c9dc5");
}

TEST(DiagShotList, NumbersAndRangesBySpacesOrCommas)
{
    struct Case {
        const char* list;
        int frame;
        bool listed;
    } const cases[] = {
        {"10,20-22", 10, true}, {"10,20-22", 21, true}, {"10,20-22", 11, false}, {"10,20-22", 23, false},
        {"5 7", 7, true},       {"x,3", 3, true},       {"", 1, false},          {"4-", 4, true},
        {"4", 4, true},         {"4", 5, false},        {"1-5", 3, true},        {"1-5", 6, false},
        {"1,3 7-9", 3, true},   {"1,3 7-9", 8, true},   {"1,3 7-9", 2, false},   {"4-", 5, false},
        {"  ,, 6 ,", 6, true},  {"3x,9", 3, true},      {"x3", 3, false},        {"99999999999,2", 2, true},
    };
    for (const Case& c : cases) EXPECT_EQ(Prof_ShotListed(c.list, c.frame), c.listed) << c.list << " " << c.frame;
}

// A test light stands a distance ahead of the view along its pitch and yaw; a malformed text
// makes none.
TEST(DiagTestLight, AheadOfTheViewOrNone)
{
    refdef_t view{};
    view.vieworg[0] = 10;
    view.viewangles[1] = 90;
    dlight_t light{};
    ASSERT_TRUE(Prof_TestLight("100,300,1,0.5,0.25", &view, &light));
    EXPECT_NEAR(light.origin[0], 10, 1e-3);
    EXPECT_NEAR(light.origin[1], 100, 1e-3);
    EXPECT_FLOAT_EQ(light.intensity, 300);
    EXPECT_FLOAT_EQ(light.colour[2], 0.25f);
    EXPECT_EQ(light.segment, 0);
    ASSERT_TRUE(Prof_TestLight("50 200 1 1 1 1", &view, &light));
    EXPECT_EQ(light.segment, 1);
    EXPECT_FLOAT_EQ(light.from[0], 10);
    for (const char* bad : {"", "1 2 3 4", "a b c d e"}) EXPECT_FALSE(Prof_TestLight(bad, &view, &light)) << bad;
}

// r_fxtest checks its quad area against the known 324 pixels and writes its index and sheets
// under the prefix given.
TEST_F(Diag, FxTestPrintsTheQuadAreaAndWritesItsSheets)
{
    const size_t from = host.Prints().size();
    ASSERT_TRUE(host.Command("r_fxtest fx"));
    const std::string text = PrintsSince(from);
    EXPECT_NE(text.find("r_fxtest: pixel estimate of a 24 x 24 quad at 64 units: 324.0 (expected 324)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("r_fxtest: the same with its left edge at the eye: "), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(r_fxtest: \d+ pictures fx_NNN\.tga\n)"))) << text;
    const auto index = DiagReadLines(host.GameDir() / "fx_index.txt");
    ASSERT_FALSE(index.empty());
    EXPECT_EQ(index[0].rfind("000 sfx type 0x", 0), 0u) << index[0];
    EXPECT_TRUE(std::filesystem::exists(host.GameDir() / "fx_000.tga"));
}

// Each effect type's section holds its twelve variants; "mix" draws its 20 mixed scenes on one
// sheet; every scene's effects stay linked as added.
TEST_F(Diag, FxTestSectionsHoldTheirVariantsAndTheMixItsScenes)
{
    struct Case {
        const char* command;
        const char* first_index;
        const char* printed;
    } const cases[] = {
        {"r_fxtest fxv", R"(000 sfx type 0x[0-9a-f]{2} \(.*\): plain far flip additive colour flare surface upright depthhack closecull alpha\.3 gravity \(12 tiles\))",
         R"(r_fxtest: \d+ pictures fxv_NNN\.tga\n)"},
        {"r_fxtest fxm mix", R"(000 mixed lists: head decides, colour latch, depth hack, then particles and the muzzle flash \(frame order\) \(20 tiles\))",
         R"(r_fxtest: 1 pictures fxm_NNN\.tga \(mix\)\n)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const size_t from = host.Prints().size();
        ASSERT_TRUE(host.Command(c.command));
        const std::string text = PrintsSince(from);
        EXPECT_TRUE(std::regex_search(text, std::regex(c.printed))) << text;
        EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
        const std::string prefix = std::string(c.command).substr(9, 3);
        const auto index = DiagReadLines(host.GameDir() / (prefix + "_index.txt"));
        ASSERT_FALSE(index.empty());
        EXPECT_TRUE(std::regex_match(index[0], std::regex(c.first_index))) << index[0];
    }
    // After the types: the ages, the particles and weather, and the spawned sprites, whose
    // axes are checked.
    const auto index = DiagReadLines(host.GameDir() / "fxv_index.txt");
    std::string titles;
    for (const std::string& line : index) titles += line.substr(4) + "\n";
    for (const char* section : {"fade quads 0x78 / 0x79 / 0x7b, 5 ages each (15 tiles)",
                                "sprite sheets 0x6e / 0x6f / 0x74, 16 ages each; then 0x74 with ALPHA_IS_FRAME (56 tiles)",
                                "particles dv_type 0 5 7 8 50 51 52 x alpha 1 .8 .5 .3 .1 (inherited blend alternates) (35 tiles)",
                                "weather dv_type 0 0x15 0x7c x alpha 1 .5 .2 (9 tiles)",
                                "spawned surface sprites 0x7a / 0x01, normal then 3 angles (8 tiles)",
                                "beams (alpha, width, colour, inherited blend); sprite models (plain, translucent, facing, "
                                "facingup); muzzle (4 types, left hand) (11 tiles)"})
        EXPECT_NE(titles.find(std::string(section) + "\n"), std::string::npos) << section;
    EXPECT_NE(host.Prints().find("r_fxtest: spawned surface sprite axes: ok\n"), std::string::npos);
    // The last sheet's beams, sprite models and flashes each show more than the cleared tile
    // and its backdrop.
    ASSERT_FALSE(index.empty());
    std::ifstream tga(host.GameDir() / ("fxv_" + index.back().substr(0, 3) + ".tga"), std::ios::binary);
    const std::vector<uint8_t> sheet((std::istreambuf_iterator<char>(tga)), std::istreambuf_iterator<char>());
    ASSERT_EQ(sheet.size(), 18u + 960 * 96 * 2 * 3);
    for (int t = 0; t < 11; t++) {
        int drawn = 0;
        for (int y = 0; y < 96; y++)
            for (int x = 0; x < 96; x++) {
                const uint8_t* p = &sheet[18 + (static_cast<size_t>((t / 10) * 96 + y) * 960 + static_cast<size_t>((t % 10) * 96 + x)) * 3];
                const bool clear = std::abs(p[2] - 77) <= 3 && std::abs(p[1] - 82) <= 3 && std::abs(p[0] - 102) <= 3;
                const bool backdrop = std::abs(p[2] - 51) <= 3 && std::abs(p[1] - 36) <= 3 && std::abs(p[0] - 26) <= 3;
                drawn += !clear && !backdrop;
            }
        EXPECT_GT(drawn, 20) << "tile " << t;
    }
}

// The quad area: the facing quad of the check, a quad wholly behind the eye, one half off the
// view's edge.
TEST(DiagQuadArea, ProjectedAndClipped)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        const char* what;
        float x0, x1, z;
        double area;
    } const cases[] = {
        {"facing at 64", -12, 12, -64, 324},
        {"behind the eye", -12, 12, 10, 0},
        {"right half only", 0, 200, -64, 48 * 18},   // from the centre to the right edge, 18 high
    };
    for (const Case& c : cases) {
        const float quad[4][3] = {{c.x0, -12, c.z}, {c.x1, -12, c.z}, {c.x1, 12, c.z}, {c.x0, 12, c.z}};
        EXPECT_NEAR(FX_QuadPixelAreaIn(&quad[0][0], 3, identity, 90, 96, 96), c.area, 1e-3) << c.what;
    }
}

// Every diagnostic's file lies in the game folder: names that would leave it are refused.
TEST_F(Diag, DiagnosticFilesStayInTheGameFolder)
{
    struct Case {
        const char* name;
        bool accepted;
    } const cases[] = {
        {"dvlag_ref.csv", true}, {"sub/fx", true},  {"/tmp/fx", false}, {"../fx", false},
        {"a/../../fx", false},   {"c:fx", false},   {"a\\fx", false},   {"", false},
    };
    char path[512];
    for (const Case& c : cases) {
        EXPECT_EQ(Diag_GamePath(c.name, path, sizeof path), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(std::string(path), host.GameDir().string() + "/" + c.name);
        }
    }
    char tiny[8];
    EXPECT_FALSE(Diag_GamePath("dvlag_ref.csv", tiny, sizeof tiny));
    const size_t from = host.Prints().size();
    ASSERT_TRUE(host.Command("r_fxtest ../outside"));
    EXPECT_EQ(PrintsSince(from), "r_fxtest: can't write ../outside_index.txt\n");
    EXPECT_FALSE(std::filesystem::exists(host.GameDir().parent_path() / "outside_index.txt"));
}

// r_sample starts one sampling thread that counts samples of the render thread; its file is
// written after an r_profile report, and the renderer's shutdown stops and joins it.
TEST_F(Diag, SamplerCountsSamplesAndIsJoinedAtShutdown)
{
    LoadRoom("sample");
    host.SetCvar("r_sample", "1");
    Frame();
    ASSERT_TRUE(Prof_SamplerRunning());
    uint32_t samples = 0, lost = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (samples < 5 && std::chrono::steady_clock::now() < deadline) {
        Frame();
        Prof_SamplerTotals(&samples, &lost);
    }
    EXPECT_GE(samples, 5u);
    EXPECT_EQ(lost, 0u);
    EXPECT_FALSE(std::filesystem::exists(host.GameDir() / "dvsample.txt")) << "no report, no file";
    host.SetCvar("r_profile", "10");
    for (int i = 0; i < 11; i++) Frame();
    const auto lines = DiagReadLines(host.GameDir() / "dvsample.txt");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(# samples \d+ lost 0)"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\S+ [0-9a-f]{8,} \d+)"))) << lines[1];
    host.SetCvar("r_profile", "0");
    host.SetCvar("r_sample", "0");
    Frame();
    EXPECT_TRUE(Prof_SamplerRunning()) << "turning r_sample off does not stop it";
    host.Shutdown();
    EXPECT_FALSE(Prof_SamplerRunning());
}

// r_modeldigest digests each distinct path of its list once, in sorted order (another letter
// case is another path), says NOT FOUND for a missing file, and gives equal files equal lines.
TEST_F(Diag, ModelDigestListsEachModelOnceInOrder)
{
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    const std::string box = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 2, "models/skin.tga"));
    ASSERT_TRUE(host.WriteGameFile("models/b.md2", box));
    ASSERT_TRUE(host.WriteGameFile("models/a.md2", box));
    ASSERT_TRUE(host.WriteGameFile("models/B.md2", box));
    ASSERT_TRUE(host.WriteGameFile("models/bad.md2", std::string("IDP2 not a model")));
    ASSERT_TRUE(host.WriteGameFile("list.txt", std::string("# models\n  models/b.md2\r\nmodels/a.md2\t\n\nmodels/gone.md2\n"
                                                            "models/B.md2\nmodels/b.md2\nmodels/bad.md2\n")));
    const size_t from = host.Prints().size();
    ASSERT_TRUE(host.Command("r_modeldigest list.txt"));
    EXPECT_NE(PrintsSince(from).find("r_modeldigest: 5 models, 1 not found, written to "), std::string::npos)
        << PrintsSince(from);
    const auto lines = DiagReadLines(host.GameDir() / "dvmodeldigest.txt");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "# dvmodeldigest 1: per model, what the current draw code submits for frame 0");
    std::vector<std::string> order;
    std::map<std::string, std::string> model_line;
    for (size_t i = 2; i < lines.size(); i++) {
        const std::string path = lines[i].substr(0, lines[i].find(" | "));
        if (order.empty() || order.back() != path) order.push_back(path);
        if (lines[i].find(" | md2 | ") != std::string::npos) model_line[path] = lines[i].substr(path.size());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"models/a.md2", "models/B.md2", "models/b.md2", "models/bad.md2",
                                               "models/gone.md2"}));
    EXPECT_EQ(lines.back(), "models/gone.md2 | NOT FOUND");
    ASSERT_EQ(model_line.size(), 3u);
    EXPECT_EQ(model_line["models/a.md2"], model_line["models/b.md2"]);
    EXPECT_TRUE(std::regex_search(model_line["models/a.md2"],
                                  std::regex(R"(^ \| md2 \| file=\d+ ofs_end=\d+ xyz=8 st=\d+ tris=12 frames=2 skins=1 glcmds=\d+ \| groups=\d+ .* \| emit=0 muzzle=0 tri_emit=0 \| geom=[0-9a-f]{16} emit=cbf29ce484222325 file=[0-9a-f]{16} \| notes=-$)")))
        << model_line["models/a.md2"];
    // An MD3 beside a model adds its comparison line; a broken one its rejection.
    ASSERT_TRUE(host.WriteGameFile("models/a.md3", Tool_Md3Bytes(Tool_Md3Box(mins, maxs, 2, {0, 0, 0}, "box", "models/skin.tga"))));
    ASSERT_TRUE(host.WriteGameFile("models/b.md3", std::string("IDP3 broken")));
    ASSERT_TRUE(host.Command("r_modeldigest list.txt with_md3.txt"));
    const auto with = DiagReadLines(host.GameDir() / "with_md3.txt");
    std::vector<std::string> md3_lines;
    for (const std::string& line : with)
        if (line.find(" | md3 | ") != std::string::npos) md3_lines.push_back(line);
    ASSERT_EQ(md3_lines.size(), 2u) << host.Prints();
    EXPECT_TRUE(std::regex_search(md3_lines[0], std::regex(R"(^models/a\.md2 \| md3 \| file=\d+ md3file=[0-9a-f]{16} \| frames=2 verts=\d+/\d+ markers=0 .* \| (NEAR|DIFFERS)$)")))
        << md3_lines[0];
    EXPECT_EQ(md3_lines[1].rfind("models/b.md2 | md3 | file=11 md3file=", 0), 0u) << md3_lines[1];
    ASSERT_TRUE(host.Command("r_modeldigest list.txt ../out.txt"));
    EXPECT_NE(host.Prints().find("r_modeldigest: can't write ../out.txt"), std::string::npos);
}

// The digest's replacement lines: an MD3 whose emitter tag sits 5 units off the original's
// attachment corner gives that marker difference; a glTF morph replacement gives its shadow
// and emitter comparisons.
TEST_F(Diag, ModelDigestMeasuresMarkersShadowsAndEmittersOfReplacements)
{
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    md2_model_t mdx = Tool_Md2Box(mins, maxs, 2, "models/skin.tga");
    mdx.mdx = true;
    mdx.num_objects = 1;
    mdx.vertex_objects.assign(8, 1);
    mdx.sfx_defines.push_back({});
    md2_sfx_entry_t entry;
    entry.anchor = 7;   // the corner (16, 16, 32)
    mdx.sfx_entries.push_back(entry);
    mdx.bbox.assign(2 * 6, 0);
    const std::string original = Tool_Md2Bytes(mdx);
    ASSERT_TRUE(host.WriteGameFile("models/m.mdx", original));
    md3_model_t md3 = Tool_Md3Box(mins, maxs, 2, {0, 0, 0}, "box", "models/skin.tga");
    for (md3_frame_t& f : md3.frames) f.tags = {{"emitter_0", {19, 20, 32}, {1, 0, 0, 0, 1, 0, 0, 0, 1}}};
    ASSERT_TRUE(host.WriteGameFile("models/m.md3", Tool_Md3Bytes(md3)));
    // The glTF square has one frame: so has its original.
    mdx.frames.resize(1);
    mdx.bbox.assign(6, 0);
    ASSERT_TRUE(host.WriteGameFile("models/g.mdx", Tool_Md2Bytes(mdx)));
    ASSERT_TRUE(host.WriteGameFile("models/g.glb", Tool_GltfBytes(Tool_GltfSquare(32))));
    ASSERT_TRUE(host.WriteGameFile("reps.txt", std::string("models/m.mdx\nmodels/g.mdx\n")));
    ASSERT_TRUE(host.Command("r_modeldigest reps.txt reps_digest.txt"));
    std::string md3_line, gltf_line;
    for (const std::string& line : DiagReadLines(host.GameDir() / "reps_digest.txt")) {
        if (line.rfind("models/m.mdx | md3 | ", 0) == 0) md3_line = line;
        if (line.rfind("models/g.mdx | gltf | ", 0) == 0) gltf_line = line;
    }
    std::smatch marker;
    ASSERT_TRUE(std::regex_search(md3_line, marker, std::regex(R"( markers=1 .* marker=([\d.]+) \| (NEAR|DIFFERS)$)"))) << md3_line;
    EXPECT_NEAR(std::stod(marker[1]), 5.0, 0.01) << md3_line;
    EXPECT_TRUE(std::regex_search(gltf_line, std::regex(R"( \| normals=\d+/\d+ shadowz=\d+/\d+ \| maxpos=\S+ maxemit=\S+ attach=[\d.]+ \| (IDENTICAL|DIFFERS)$)")))
        << gltf_line << host.Prints();
}

// A skeletal glTF replacement's digest line gives its joints, clips, frame ranges and joint
// palettes: the column of 12 joints needs several palettes of at most 8 joints when a draw takes
// 8, and one of all 12 when a draw takes 64.
TEST_F(Diag, ModelDigestCountsTheJointsClipsAndPalettesOfASkeletalReplacement)
{
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    ASSERT_TRUE(host.WriteGameFile("models/c.md2", Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 11, "models/skin.tga"))));
    ASSERT_TRUE(host.WriteGameFile("models/c.frames", Tool_GltfChainFrames()));
    ASSERT_TRUE(host.WriteGameFile("models/c.glb", Tool_GltfBytes(Tool_GltfChain(12, 4, 6))));
    ASSERT_TRUE(host.WriteGameFile("skel.txt", std::string("models/c.md2\n")));
    struct KeptJointsPerDraw {   // put back however the test ends
        int value = gl_layer.skinning_matrices;
        ~KeptJointsPerDraw() { gl_layer.skinning_matrices = value; }
    } const kept;
    for (int per_draw : {8, 64}) {
        SCOPED_TRACE(per_draw);
        gl_layer.skinning_matrices = per_draw;
        ASSERT_TRUE(host.Command("r_modeldigest skel.txt skel_digest.txt"));
        std::string line;
        for (const std::string& l : DiagReadLines(host.GameDir() / "skel_digest.txt"))
            if (l.rfind("models/c.md2 | gltf | ", 0) == 0) line = l;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            line, m,
            std::regex(R"( \| skeletal frames=11 verts=\d+/\d+ tris=12/\d+ joints=12 clips=1 ranges=1 palettes=(\d+) \(<= (\d+) joints\) emit=0/0 attach=[\d.]+ \| (SKELETAL|DIFFERS)$)")))
            << line << host.Prints();
        const int palettes = std::stoi(m[1]), largest = std::stoi(m[2]);
        if (per_draw == 64) {
            EXPECT_EQ(palettes, 1) << "one draw takes every joint";
            EXPECT_EQ(largest, 12);
        } else {
            EXPECT_GE(palettes, 2);
            EXPECT_GE(largest, 3) << "a box between two rings uses three joints";
            EXPECT_LE(largest, 8);
        }
    }
}

// The capture stream's triangles: the 27 floats after each triangle marker.
std::vector<std::array<float, 27>> CapturedTriangles()
{
    std::vector<std::array<float, 27>> out;
    for (size_t i = 0; i + 27 < cap_stream.value.size(); i++) {
        if (cap_stream.value[i] != CAP_TRIANGLE || cap_stream.kind[i] != CAP_INT) continue;
        std::array<float, 27> t{};
        for (size_t k = 0; k < 27; k++) {
            EXPECT_EQ(cap_stream.kind[i + 1 + k], CAP_FLOAT);
            std::memcpy(&t[k], &cap_stream.value[i + 1 + k], sizeof(float));
        }
        out.push_back(t);
        i += 27;
    }
    return out;
}

// Installing the capture layer swaps 30 entries and removing it puts back exactly the ones
// that were there; the stream is written only while on.
TEST_F(Diag, CaptureLayerSwapsItsEntriesAndPutsThemBack)
{
    const glproc_calls_t before = gl;
    Cap_Install(true);
    int swapped = 0;
    for (size_t i = 0; i < sizeof gl / sizeof(void*); i++)
        swapped += reinterpret_cast<void* const*>(&gl)[i] != reinterpret_cast<const void* const*>(&before)[i];
    EXPECT_EQ(swapped, 30);
    Cap_Clear();
    gl.glEnable(GL_BLEND);   // not on: nothing written
    EXPECT_TRUE(cap_stream.value.empty());
    cap_stream.on = true;
    gl.glEnable(GL_BLEND);
    gl.glDisable(GL_BLEND);
    cap_stream.on = false;
    Cap_Install(false);
    EXPECT_EQ(std::memcmp(&gl, &before, sizeof gl), 0);
    EXPECT_EQ(cap_stream.value, (std::vector<uint32_t>{CAP_ENABLE, GL_BLEND, CAP_DISABLE, GL_BLEND}));
}

// A strip of 5 vertices gives three triangles, the middle one with its first two vertices
// swapped; indexed vertices with a colour array of 3 components get alpha 1; without
// texturing every vertex has s, t 0 even with a coordinate array on.
TEST_F(Diag, CaptureLayerWritesWholeTriangles)
{
    Cap_Install(true);
    Cap_Clear();
    cap_stream.on = true;
    gl.glDisable(GL_TEXTURE_2D);
    gl.glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < 5; i++) gl.glVertex3f(static_cast<float>(i), 0, 0);
    gl.glEnd();
    auto strip = CapturedTriangles();
    ASSERT_EQ(strip.size(), 3u);
    const float want[3][3] = {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}};
    for (int t = 0; t < 3; t++)
        for (int v = 0; v < 3; v++) EXPECT_EQ(strip[static_cast<size_t>(t)][static_cast<size_t>(v * 9)], want[t][v]) << t << v;

    struct Case {
        bool texturing;
        float s;
    } const cases[] = {{false, 0}, {true, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texturing);
        Cap_Clear();
        c.texturing ? gl.glEnable(GL_TEXTURE_2D) : gl.glDisable(GL_TEXTURE_2D);
        const float positions[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        const float colours[3][3] = {{0.25f, 0.5f, 0.75f}, {0.25f, 0.5f, 0.75f}, {0.25f, 0.5f, 0.75f}};
        const float st[3][2] = {{0.5f, 1}, {0.5f, 1}, {0.5f, 1}};
        const uint16_t indices[3] = {2, 1, 0};
        gl.glEnableClientState(GL_VERTEX_ARRAY);
        gl.glEnableClientState(GL_COLOR_ARRAY);
        gl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        gl.glVertexPointer(3, GL_FLOAT, 0, positions);
        gl.glColorPointer(3, GL_FLOAT, 0, colours);
        gl.glTexCoordPointer(2, GL_FLOAT, 0, st);
        gl.glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices);
        gl.glDisableClientState(GL_VERTEX_ARRAY);
        gl.glDisableClientState(GL_COLOR_ARRAY);
        gl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        const auto tris = CapturedTriangles();
        ASSERT_EQ(tris.size(), 1u);
        EXPECT_EQ(tris[0][1], 1.0f) << "the first vertex is index 2";
        for (int v = 0; v < 3; v++) {
            EXPECT_FLOAT_EQ(tris[0][static_cast<size_t>(v * 9 + 5)], 0.75f);
            EXPECT_FLOAT_EQ(tris[0][static_cast<size_t>(v * 9 + 6)], 1.0f) << "alpha";
            EXPECT_FLOAT_EQ(tris[0][static_cast<size_t>(v * 9 + 7)], c.s);
        }
    }
    gl.glDisable(GL_TEXTURE_2D);
    cap_stream.on = false;
    Cap_Install(false);
    Cap_Clear();
}

// The effect-spawn recorder writes the spawn's arguments in call order in section 1.
TEST(DiagCapture, EffectSpawnRecordIsItsOwnSection)
{
    Cap_Clear();
    cap_stream.on = true;
    const float a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    Cap_RecordEffectSpawn(9, 4, a, b, 7, 10, 1, 0.5f, 0, 8, 8, 16, 16);
    cap_stream.on = false;
    ASSERT_EQ(cap_stream.value.size(), 1u + 2 + 6 + 1 + 8);
    EXPECT_EQ(cap_stream.value[0], CAP_EFFECT_SPAWN);
    EXPECT_EQ(cap_stream.value[1], 9u);
    EXPECT_EQ(cap_stream.value[9], 7u);
    float last = 0;
    std::memcpy(&last, &cap_stream.value.back(), sizeof last);
    EXPECT_EQ(last, 16.0f);
    for (uint8_t section : cap_stream.section) EXPECT_EQ(section, CAP_SECTION_SPAWN);
    EXPECT_EQ(cap_stream.current_section, CAP_SECTION_DRAW);
    Cap_Clear();
}

// r_framecap copies a run of frames and then writes them under framecap/NNN with a log line
// each (the picture hash, the pixels changed from the frame before and their box); without
// pictures only the view's fields are logged. r_framecap goes back to 0 when written.
TEST_F(Diag, FrameCaptureWritesItsFramesAndLog)
{
    LoadRoom("cap");
    struct Case {
        const char* pics;
        const char* folder;
        bool pictures;
    } const cases[] = {{"1", "framecap/000", true}, {"-1", "framecap/001", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pics);
        host.SetCvar("r_framecap_pics", c.pics);
        host.SetCvar("r_framecap", "3");
        for (int i = 0; i < 5; i++) Frame();
        EXPECT_STREQ(host.Cvar("r_framecap")->string, "0");
        const auto lines = DiagReadLines(host.GameDir() / c.folder / "framecap.log");
        ASSERT_EQ(lines.size(), 4u) << host.Prints();
        EXPECT_EQ(lines[0], "# r_framecap 3 frames 320x240: frame dt_us time org ang ents dlights parts styles hash diffpx bbox");
        for (int k = 1; k <= 3; k++) {
            const std::string& line = lines[static_cast<size_t>(k)];
            if (c.pictures)
                EXPECT_TRUE(std::regex_match(line, std::regex(R"( +\d+ +[\d.]+ +[\d.-]+ [\d.,-]+ [\d.,-]+ \d+ \d+ \d+ [0-9a-f]{8} [0-9a-f]{8} \d+( \d+,\d+-\d+,\d+)?)")))
                    << line;
            else
                EXPECT_EQ(line.substr(line.size() - 4), " - -") << line;
        }
        EXPECT_EQ(std::filesystem::exists(host.GameDir() / c.folder / "cap_002.tga"), c.pictures);
        if (c.pictures) {
            EXPECT_EQ(std::filesystem::file_size(host.GameDir() / c.folder / "cap_000.tga"), 18u + 320 * 240 * 3);
            EXPECT_EQ(lines[1].substr(lines[1].size() - 2), " 0") << "the first frame has no frame before";
        }
    }
    EXPECT_NE(host.Prints().find("r_framecap: 3 frames written to "), std::string::npos);
}

// One pixel changed at the top left between two frames: the second line counts one differing
// pixel boxed 0,0-0,0 and the third none; the pictures are stored bottom row first.
TEST_F(Diag, FrameCaptureBoxesTheOnePixelThatChanged)
{
    LoadRoom("capdiff");
    host.SetCvar("r_framecap_pics", "1");
    host.SetCvar("r_framecap", "3");
    Frame();   // the capture starts at this frame's end
    for (int i = 0; i < 3; i++) {
        Frame(false, false);
        if (i > 0) host.exports.Draw_FillColor(0, 0, 1, 1, 1, 0, 1, 1);
        host.exports.GLimp_EndFrame();
    }
    EXPECT_STREQ(host.Cvar("r_framecap")->string, "0");
    const auto lines = DiagReadLines(host.GameDir() / "framecap/000/framecap.log");
    ASSERT_EQ(lines.size(), 4u) << host.Prints();
    EXPECT_EQ(lines[2].substr(lines[2].size() - 10), " 1 0,0-0,0") << lines[2];
    EXPECT_EQ(lines[3].substr(lines[3].size() - 2), " 0") << lines[3];
    std::ifstream tga(host.GameDir() / "framecap/000/cap_001.tga", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(tga)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 18u + kDiagWidth * kDiagHeight * 3);
    const uint8_t* top_left = &bytes[18 + static_cast<size_t>(kDiagHeight - 1) * kDiagWidth * 3];
    EXPECT_EQ(top_left[0], 255);   // blue, green, red
    EXPECT_EQ(top_left[1], 0);
    EXPECT_EQ(top_left[2], 255);
}

// A driver without the sub-image read (before GL 4.5 and its extension) has the frames read
// back whole: the log's hashes, counts and boxes and the pictures are those of the strips.
int cap_whole_reads;
void(GLAPIENTRY* cap_saved_get_image)(GLenum, GLint, GLenum, GLenum, void*);
void GLAPIENTRY CapCountingGetImage(GLenum target, GLint level, GLenum format, GLenum type, void* pixels)
{
    cap_whole_reads++;
    cap_saved_get_image(target, level, format, type, pixels);
}

TEST_F(Diag, FrameCaptureReadsWholeFramesAsItsStrips)
{
    LoadRoom("capwhole");
    const bool offered = gl_layer.gl_major > 4 || (gl_layer.gl_major == 4 && gl_layer.gl_minor >= 5) ||
                         GL_HasExtension("GL_ARB_get_texture_sub_image");
    if (!offered) GTEST_SKIP() << "the driver reads no sub-images: there are no strips to compare with";
    const std::string extensions = GL_ExtensionString();
    std::string without = " " + extensions + " ";
    for (size_t at; (at = without.find(" GL_ARB_get_texture_sub_image ")) != std::string::npos;) without.erase(at, 29);
    host.SetCvar("r_framecap_pics", "1");
    struct Case {
        const char* what;
        bool whole;
    } const cases[] = {{"strips", false}, {"whole", true}};
    std::vector<std::string> logs[2];
    std::vector<uint8_t> pictures[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.SetCvar("r_framecap", "3");
        Frame();   // the capture starts at this frame's end
        cap_whole_reads = 0;
        for (int i = 0; i < 3; i++) {
            Frame(false, false);
            // Changes past the first strip of 64 rows, and one across strips.
            if (i == 1) host.exports.Draw_FillColor(7, 100, 1, 1, 0, 1, 0, 1);
            if (i == 2) host.exports.Draw_FillColor(250, 50, 30, 120, 1, 1, 0, 1);
            const int major = gl_layer.gl_major, minor = gl_layer.gl_minor;
            cap_saved_get_image = gl.glGetTexImage;
            gl.glGetTexImage = CapCountingGetImage;
            if (c.whole) {
                gl_layer.gl_major = 4;
                gl_layer.gl_minor = 4;
                GL_SetExtensionString(without.c_str());
            }
            host.exports.GLimp_EndFrame();
            gl_layer.gl_major = major;
            gl_layer.gl_minor = minor;
            GL_SetExtensionString(extensions.c_str());
            gl.glGetTexImage = cap_saved_get_image;
        }
        ASSERT_STREQ(host.Cvar("r_framecap")->string, "0");
        EXPECT_EQ(cap_whole_reads, c.whole ? 3 : 0);
        const std::filesystem::path folder = host.GameDir() / "framecap" / (c.whole ? "001" : "000");
        for (const std::string& line : DiagReadLines(folder / "framecap.log")) {
            // From the picture hash on: the frame's own columns before it hold times.
            std::istringstream words(line);
            std::string word, tail;
            for (int w = 0; words >> word; w++)
                if (w >= 9 || line[0] == '#') tail += word + " ";
            logs[c.whole].push_back(tail);
        }
        for (int k = 0; k < 3; k++) {
            std::ifstream tga(folder / ("cap_00" + std::to_string(k) + ".tga"), std::ios::binary);
            pictures[c.whole].insert(pictures[c.whole].end(), std::istreambuf_iterator<char>(tga),
                                     std::istreambuf_iterator<char>());
        }
    }
    ASSERT_EQ(logs[0].size(), 4u) << host.Prints();
    EXPECT_EQ(logs[0][2].substr(9), "1 7,100-7,100 ") << logs[0][2];
    EXPECT_EQ(logs[0][3].substr(9), "3601 7,50-279,169 ") << logs[0][3];
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_EQ(pictures[0].size(), 3 * (18u + kDiagWidth * kDiagHeight * 3));
    EXPECT_TRUE(pictures[1] == pictures[0]);
}

// The capture copies through texture unit 0 whichever unit the frame left active, and gives
// that unit back after.
std::vector<GLint> cap_bind_units;
void(GLAPIENTRY* cap_saved_bind)(GLenum, GLuint);
void GLAPIENTRY CapRecordingBind(GLenum target, GLuint texture)
{
    if (texture >= 0x7F000000u) {
        GLint unit = 0;
        gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        cap_bind_units.push_back(unit);
    }
    cap_saved_bind(target, texture);
}

TEST_F(Diag, FrameCaptureCopiesThroughTheFirstTextureUnit)
{
    LoadRoom("capunit");
    ASSERT_NE(glproc.glActiveTexture, nullptr);
    host.SetCvar("r_framecap_pics", "0");
    host.SetCvar("r_framecap", "2");
    cap_bind_units.clear();
    for (int i = 0; i < 4; i++) {
        Frame(false, false);
        glproc.glActiveTexture(GL_TEXTURE1);
        cap_saved_bind = gl.glBindTexture;
        gl.glBindTexture = CapRecordingBind;
        host.exports.GLimp_EndFrame();
        gl.glBindTexture = cap_saved_bind;
        GLint unit = 0;
        gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        EXPECT_EQ(unit, GL_TEXTURE1) << "the frame's unit is given back";
        glproc.glActiveTexture(GL_TEXTURE0);
    }
    EXPECT_STREQ(host.Cvar("r_framecap")->string, "0");
    ASSERT_FALSE(cap_bind_units.empty());
    for (GLint unit : cap_bind_units) EXPECT_EQ(unit, GL_TEXTURE0);
}

// A capture still running when the renderer shuts down is forgotten: the next renderer's
// capture counts its own frames (and r_framecap going to 0 does not end a running one).
TEST_F(Diag, FrameCaptureRunningAtShutdownIsForgotten)
{
    LoadRoom("capstop");
    host.SetCvar("r_framecap_pics", "-1");
    host.SetCvar("r_framecap", "100");
    for (int i = 0; i < 3; i++) Frame();
    host.SetCvar("r_framecap", "0");
    host.Shutdown();
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    LoadRoom("capstop");
    host.SetCvar("r_framecap", "2");
    for (int i = 0; i < 4; i++) Frame();
    EXPECT_STREQ(host.Cvar("r_framecap")->string, "0");
    EXPECT_NE(host.Prints().find("r_framecap: 2 frames written to "), std::string::npos) << host.Prints();
}

// A test light from r_testlp is used once: the cvar empties after the view that took it.
TEST_F(Diag, TestLightSpotIsUsedOnce)
{
    LoadRoom("testlp");
    host.SetCvar("r_testlp", "64,100,1,1,1,1");
    Frame();
    EXPECT_STREQ(host.Cvar("r_testlp")->string, "");
}

// Numbers a server could set that are no numbers (nan, huge) start nothing and upset nothing.
TEST_F(Diag, CvarsThatAreNoNumbersStartNothing)
{
    LoadRoom("nan");
    for (const char* value : {"nan", "1e30", "-1e30"}) {
        SCOPED_TRACE(value);
        for (const char* name : {"r_profile", "r_frametrace", "r_frametrace_skip", "r_framecap"}) host.SetCvar(name, value);
        for (int i = 0; i < 3; i++) Frame();
        EXPECT_FALSE(Lag_Tracing());
        for (const char* name : {"r_profile", "r_frametrace", "r_frametrace_skip", "r_framecap"}) host.SetCvar(name, "0");
        Frame();
    }
    host.SetCvar("r_frametrace", "1e30");
    Frame();
    EXPECT_FALSE(Lag_Tracing());
    EXPECT_NE(host.Prints().find("dvlag: out of memory for 1000000000 frames\n"), std::string::npos) << host.Prints();
    EXPECT_STREQ(host.Cvar("r_frametrace")->string, "0");
    pbr_tile_t tile;
    EXPECT_FALSE(Pbr_ParseTile("tile a 1 0 0 dir nan 1 1 1 1 1 1", &tile));
}

// The map line names the map's overlay with its pieces, surfaces, hidden faces, pages and use.
TEST_F(Diag, StatusLineNamesTheMapOverlay)
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 256});
    scene.lights = {{{128, 128, 128}, 0}};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(Tool_BuildBsp(scene, bytes, &error)) << error;
    ASSERT_TRUE(host.WriteGameFile("maps/ovl.bsp", bytes));
    overlay_file_t f;
    f.map_sha256 = Tool_MapSha256(bytes);
    f.materials.push_back({});
    f.materials[0].drovack = "\"unlit\": true";
    f.pieces.push_back(Tool_OverlayQuad("wall", 0, {255, -64, 0}, {0, 0, 64}, {0, 128, 0}, false, ""));
    ASSERT_TRUE(host.WriteGameFile("maps/ovl.overlay.glb", Tool_OverlayBytes(f)));
    host.exports.R_MapRegistrationStart("ovl");
    host.exports.R_MapRegistrationEnd();
    ASSERT_NE(r_worldmodel, nullptr) << host.Prints();
    char line[1024];
    host.exports.R_StatusLine(1, line, sizeof line);
    EXPECT_TRUE(std::regex_search(line, std::regex(R"( overlay=maps/ovl\.overlay\.glb overlay_pieces=1 overlay_surfs=[1-9]\d* overlay_hidden_faces=0 overlay_pages=\d+ overlay_used=1)")))
        << line << "\n" << host.Prints();
    EXPECT_EQ(std::string(line).find("overlay_drips="), std::string::npos) << line;
}

// The status line: the video and map kinds, an unknown kind, and capacities too small.
TEST_F(Diag, StatusLineIsBoundedByItsCapacity)
{
    char line[1024];
    EXPECT_GT(host.exports.R_StatusLine(0, line, sizeof line), 0);
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^mode=320x240 fullscreen=0 msaa=\d+ gl_vendor=.* glsl=\d+\.\d\d gpu_path=[01] pbr=[01].* aniso=\d+$)")))
        << line;
    LoadRoom("status");
    const int n = host.exports.R_StatusLine(1, line, sizeof line);
    EXPECT_EQ(n, static_cast<int>(std::strlen(line)));
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^world_surfs=\d+ world_verts=\d+ world_mb=\d+\.\d\d)"))) << line;
    EXPECT_EQ(std::string(line).find("overlay="), std::string::npos);
    struct Case {
        int kind, capacity;
        int written;
    } const cases[] = {{0, 1, 0}, {0, 6, 5}, {2, 64, 0}, {1, 0, 0}};
    for (const Case& c : cases) {
        char small[64];
        std::memset(small, 'x', sizeof small);
        EXPECT_EQ(host.exports.R_StatusLine(c.kind, small, c.capacity), c.written) << c.kind << " " << c.capacity;
        if (c.capacity > 0) {
            EXPECT_EQ(std::strlen(small), static_cast<size_t>(c.written));
        } else {
            EXPECT_EQ(small[0], 'x');
        }
        if (c.kind == 0 && c.capacity == 6) {
            EXPECT_STREQ(small, "mode=");
        }
    }
}

}  // namespace
