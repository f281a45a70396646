// The batcher, the renderer's effects, particles and the world services around them, through
// a started renderer: batching rules, spawning and crowding, one-frame effects, and pictures
// read back from the window (a corona, palette particles, map fog, a .pnt darkening mark, an
// effect image's .props and the fog modes); the effect table in the digest file.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "renderer/gl/glimp.h"
#include "renderer/batch/r_batch.h"
#include "renderer/effects/r_effects.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/models/r_model.h"
#include "renderer/world/r_paint.h"
#include "renderer/props/r_props.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/fx_pics.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/wall_pics.h"

namespace {

using fx_rgb_t = std::array<int, 3>;
constexpr int kFxWidth = 640, kFxHeight = 480;

class Effects : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.SetCvar("vid_size", "640x480");
        host.SetCvar("vid_nativefs", "1");
        host.SetCvar("gl_clear", "1");
        host.SetCvar("r_sfx_gametime", "1");   // the effect clock follows the view's time
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        ASSERT_EQ(glimp.width, kFxWidth);
        for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
    }
    void TearDown() override
    {
        host.Shutdown();
        r_worldmodel = nullptr;
    }
    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::filesystem::create_directories((host.GameDir() / name).parent_path());
        ASSERT_TRUE(Tool_WriteFile((host.GameDir() / name).string(), bytes));
    }
    // A closed grey room (texel 100) of half size 256, with a lightmap byte or none.
    void LoadRoom(const std::string& name, std::vector<bsp_light_t> lights = {})
    {
        WriteFile("textures/test/grey.tga",
                  Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}, {}, 1), 32, tga_kind_t::Plain));
        bsp_scene_t scene;
        Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 256});
        for (bsp_brush_t& b : scene.brushes) b.texture = "test/grey";
        scene.lights = std::move(lights);
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(Tool_BuildBsp(scene, bytes, &error)) << error;
        WriteFile("maps/" + name + ".bsp", bytes);
        host.exports.R_MapRegistrationStart(name.c_str());
        host.exports.R_SetMapFog(fog_density, fog_colour, fog_density, fog_colour);
        host.exports.R_MapRegistrationEnd();
        ASSERT_NE(r_worldmodel, nullptr) << host.Prints();
    }
    // One view from (-200, 0, 128) looking along +x at view time `time`.
    void Draw(float time)
    {
        host.exports.R_BeginFrame(0);
        refdef_t view{};
        view.width = kFxWidth;
        view.height = kFxHeight;
        view.fov_x = 90;
        view.fov_y = static_cast<float>(2 * std::atan(std::tan(M_PI / 4) * kFxHeight / kFxWidth) * 180 / M_PI);
        view.vieworg[0] = -200;
        view.vieworg[2] = 128;
        view.time = time;
        view.lightstyles = styles;
        view.particles = particles.data();
        view.num_particles = static_cast<int>(particles.size());
        view.weather = weather.data();
        view.num_weather = static_cast<int>(weather.size());
        host.exports.R_RenderRefdef(&view);
    }
    fx_rgb_t Pixel(int x, int y)
    {
        uint8_t p[4] = {};
        gl.glReadPixels(x, glimp.height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    fx_rgb_t Centre() { return Pixel(kFxWidth / 2, kFxHeight / 2); }
    // How many pixels of the middle row (or column) have red above 200.
    int BrightAcross(bool row)
    {
        std::vector<uint8_t> p(static_cast<size_t>(row ? kFxWidth : kFxHeight) * 4);
        if (row)
            gl.glReadPixels(0, kFxHeight / 2, kFxWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        else
            gl.glReadPixels(kFxWidth / 2, 0, 1, kFxHeight, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        int n = 0;
        for (size_t i = 0; i < p.size(); i += 4) n += p[i] > 200;
        return n;
    }
    void Spawn(unsigned kind, int flags, std::array<float, 3> at, float lifetime, float alpha_start, float alpha_end,
               float width, std::array<float, 3> vector = {0, 0, 0})
    {
        host.exports.R_SpawnEffect(kind, flags, at.data(), vector.data(), 0, lifetime, alpha_start, alpha_end, 0,
                                   width, width, width, width);
    }

    RefHost host;
    lightstyle_t styles[256];
    std::vector<particle_t> particles, weather;
    float fog_density = 0;
    vec3_t fog_colour = {0, 0, 0};
};

void ExpectNearFx(const fx_rgb_t& got, const fx_rgb_t& want, int tolerance, const char* what)
{
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
}

TEST_F(Effects, BatchingJoinsFlushesAndTrimsPrimitives)
{
    const auto fill = [](int kind, int vertices) {
        Batch_Begin(kind, BATCH_FLOAT_COLOUR);
        for (int i = 0; i < vertices; i++) Batch_Vertex(static_cast<float>(i), 0, 0);
        Batch_EndPrimitive();
    };
    struct Case {
        const char* what;
        int kind, queued;      // a first primitive of this kind and size
        int next_kind;         // then a second Begin with the same state
        bool flushes;
        int kept;              // vertices queued after the first primitive ended
    };
    const Case cases[] = {
        {"a strip never merges", BATCH_STRIP, 4, BATCH_STRIP, true, 4},
        {"triangles merge", BATCH_TRIANGLES, 3, BATCH_TRIANGLES, false, 3},
        {"another kind flushes", BATCH_TRIANGLES, 3, BATCH_QUADS, true, 3},
        {"65472 queued still join", BATCH_TRIANGLES, 65472, BATCH_TRIANGLES, false, 65472},
        {"65475 queued flush first", BATCH_TRIANGLES, 65475, BATCH_TRIANGLES, true, 65475},
        {"a 5-vertex quad keeps 4", BATCH_QUADS, 5, BATCH_QUADS, false, 4},
        {"an unfinished triangle is dropped", BATCH_TRIANGLES, 7, BATCH_TRIANGLES, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Batch_Reset("test");
        Batch_SetFlag(BS_BLEND, false);
        fill(c.kind, c.queued);
        EXPECT_EQ(Batch_QueuedVertices(), c.kept);
        const int flushes = batch_stats.flushes;
        Batch_Begin(c.next_kind, BATCH_FLOAT_COLOUR);
        EXPECT_EQ(batch_stats.flushes - flushes, c.flushes ? 1 : 0);
        EXPECT_EQ(Batch_PrimitiveStart(), c.flushes ? 0 : c.kept);
        Batch_Finish();
        EXPECT_EQ(Batch_QueuedVertices(), 0);
    }
    // A changed state flushes even with the same kind.
    Batch_Reset("test");
    fill(BATCH_TRIANGLES, 3);
    Batch_SetFlag(BS_BLEND, true);
    const int flushes = batch_stats.flushes;
    Batch_Begin(BATCH_TRIANGLES, BATCH_FLOAT_COLOUR);
    EXPECT_EQ(batch_stats.flushes, flushes + 1);
    Batch_Finish();
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// One triangle primitive of 32768 particles is 98304 vertices: it goes out in as many draws
// as it needs, and every vertex is drawn.
TEST_F(Effects, APrimitiveLargerThanTheBatchIsDrawnWhole)
{
    Batch_Reset("test");
    const int drawn = batch_stats.vertices_drawn, flushes = batch_stats.flushes;
    Batch_Begin(BATCH_TRIANGLES, BATCH_BYTE_COLOUR);
    for (int i = 0; i < 32768 * 3; i++) Batch_Vertex(static_cast<float>(i % 7), 0, 0);
    Batch_EndPrimitive();
    Batch_Finish();
    EXPECT_EQ(batch_stats.vertices_drawn - drawn, 32768 * 3);
    EXPECT_EQ(batch_stats.flushes - flushes, 2);
    // A strip cannot be cut: past the array its vertices are dropped.
    Batch_Reset("test");
    const int before = batch_stats.vertices_drawn;
    Batch_Begin(BATCH_STRIP, BATCH_FLOAT_COLOUR);
    for (int i = 0; i < kBatchVertices + 10; i++) Batch_Vertex(0, static_cast<float>(i), 0);
    Batch_Finish();
    EXPECT_EQ(batch_stats.vertices_drawn - before, kBatchVertices);
}

TEST_F(Effects, SpawningRefusesUnknownKindsCrowdedSpotsAndRunawayCounts)
{
    LoadRoom("spawn");
    const int live = FX_LiveCount();
    Spawn(256, 0, {0, 0, 64}, 1, 1, 1, 8);
    EXPECT_EQ(FX_LiveCount(), live) << "kind 256";
    for (int kind = 0; kind < kFxKinds; kind++) EXPECT_EQ(FX_KindList(kind), nullptr);

    struct Case {
        unsigned kind;
        float distance;
        bool spawned;
    };
    // Two oriented effects of width 16 crowd each other below (16 + 16) x 0.125 = 4 units.
    const Case cases[] = {{8, 3, false}, {8, 5, true}, {23, 3, true}, {120, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        FX_ClearEffects();
        Spawn(c.kind, FX_ORIENTED, {0, 0, 64}, 5, 1, 1, 16, {1, 0, 0});
        Spawn(c.kind, FX_ORIENTED, {c.distance, 0, 64}, 5, 1, 1, 16, {1, 0, 0});
        EXPECT_EQ(FX_LiveCount(), c.spawned ? 2 : 1);
    }

    // 400 oriented blood marks spread apart: the next retires the oldest.
    FX_ClearEffects();
    for (int i = 0; i < 400; i++) Spawn(0, FX_ORIENTED, {static_cast<float>(i * 10), 0, 64}, 5, 1, 1, 10, {1, 0, 0});
    fx_effect_t* oldest = FX_KindList(0);
    while (oldest->next) oldest = oldest->next;
    EXPECT_GT(oldest->lifetime, 0);
    Spawn(0, FX_ORIENTED, {-1000, 0, 64}, 5, 1, 1, 10, {1, 0, 0});
    EXPECT_EQ(oldest->lifetime, 0);

    // A smoke column of 65025 effects stops at the live cap.
    FX_ClearEffects();
    for (int i = 0; i < 255 * 255; i++) Spawn(8, 0, {0, 0, 64}, 10, 1, 1, 4);
    EXPECT_EQ(FX_LiveCount(), kFxMaxLive);
}

// An effect spawned between two frames with lifetime 0.01 is drawn on the next frame only, at
// the larger of its alphas, and freed on the one after.
TEST_F(Effects, AOneFrameEffectDrawsOnceAtItsLargerAlpha)
{
    LoadRoom("once");
    Draw(1);
    Spawn(8, 0, {0, 0, 128}, 0.01f, 0.2f, 0.8f, 16);
    ASSERT_EQ(FX_LiveCount(), 1);
    Draw(1.1f);
    EXPECT_EQ(fx_stats.drawn, 1);
    EXPECT_FLOAT_EQ(fx_stats.last_alpha, 0.8f);
    Draw(1.2f);
    EXPECT_EQ(fx_stats.drawn, 0);
    EXPECT_EQ(FX_LiveCount(), 0);
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The real-time frame clock of a start runs from its own first view: an effect spawned before
// it lives its lifetime from there, however long an earlier start of the renderer ran.
TEST_F(Effects, ARestartBeginsAFreshRealTimeClock)
{
    host.SetCvar("r_sfx_gametime", "0");
    LoadRoom("clock");
    Draw(0);
    const auto first_view = std::chrono::steady_clock::now();
    host.Shutdown();
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    constexpr float kLife = 0.25f;
    while (std::chrono::steady_clock::now() - first_view < std::chrono::duration<float>(kLife))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    LoadRoom("clock");
    Spawn(8, 0, {0, 0, 128}, kLife, 1, 1, 16);
    Draw(0);
    EXPECT_LT(rv.time_d, kLife);
    EXPECT_EQ(FX_LiveCount(), 1) << "aged by the earlier start's time";
    EXPECT_EQ(fx_stats.drawn, 1);
}

// A white glow 64 units wide, 256 units ahead, covers 64 / 256 x 320 = 80 pixels of a view
// 640 pixels wide at 90 degrees.
TEST_F(Effects, AWhiteCoronaIsABrightSquareOfItsProjectedSize)
{
    tool_rgba_t white = Tool_CoronaPicture(16, 1);   // full alpha to the rim ...
    for (size_t i = 3; i < white.rgba.size(); i += 4) white.rgba[i] = 255;   // ... and in the corners
    WriteFile("sprites/corona.tga", Tool_EncodeTga(white, 32, tga_kind_t::Plain));
    LoadRoom("corona", {{{24, 24, 24}, 0}});
    Draw(1);
    const fx_rgb_t dark = Centre();
    Spawn(10, FX_GLOW | FX_NO_FLIP, {56, 0, 128}, 5, 1, 1, 64, {1, 1, 1});
    Draw(1.05f);
    ExpectNearFx(Centre(), {255, 255, 255}, 2, "centre");
    EXPECT_NEAR(BrightAcross(true), 80, 3);
    EXPECT_NEAR(BrightAcross(false), 80, 3);
    ExpectNearFx(Pixel(kFxWidth / 2 + 60, kFxHeight / 2), dark, 2, "beside the corona");
    // The batch's streams go with the renderer, before it counts the buffers left behind.
    host.prints.clear();
    host.Shutdown();
    EXPECT_NE(host.Prints().find("R_Shutdown: GL buffers still allocated 0 (0 static bytes, 0 stream bytes)\n"),
              std::string::npos)
        << host.Prints();
}

// Dense particles of one palette index cover the grey wall with the palette's colour; the last
// 100 of 32768 particles, all the others behind the eye, still show.
TEST_F(Effects, PaletteParticlesShowOnAGreyWallEvenAtTheEndOfAHugeList)
{
    LoadRoom("parts");
    int index = 1;
    const uint8_t* pal = r_images.palette;
    for (int i = 1; i < 255; i++)   // a colour far from the grey wall
        if (std::abs(pal[i * 4] - pal[i * 4 + 2]) > std::abs(pal[index * 4] - pal[index * 4 + 2])) index = i;
    const fx_rgb_t want = {pal[index * 4], pal[index * 4 + 1], pal[index * 4 + 2]};
    const auto cluster = [&](int count) {
        for (int i = 0; i < count; i++)
            particles.push_back({{-150, -2.0f + (i % 10) * 0.4f, 126.0f + (i / 10) * 0.4f}, index, 1, 0, 0});
    };
    Draw(1);
    const fx_rgb_t wall = Centre();
    ASSERT_GT(std::abs(want[0] - wall[0]) + std::abs(want[2] - wall[2]), 60) << "the colour stands out";
    cluster(100);
    Draw(1.1f);
    ExpectNearFx(Centre(), want, 6, "100 particles");
    particles.assign(32768 - 100, particle_t{{-400, 0, 128}, index, 1, 0, 0});
    cluster(100);
    Draw(1.2f);
    ExpectNearFx(Centre(), want, 6, "the last 100 of 32768");
    particles.clear();
    Draw(1.3f);
    ExpectNearFx(Centre(), wall, 2, "no particles");
}

// Red fog of density 0.002 over a wall 456 units away mixes red in by 1 - exp(-0.002 x 456).
TEST_F(Effects, RedFogTintsByDistance)
{
    fog_density = 0.002f;
    fog_colour[0] = 1;
    LoadRoom("fog");
    Draw(1);
    const float f = std::exp(-0.002f * 456);
    const fx_rgb_t want = {static_cast<int>(std::lround(200 * f + 255 * (1 - f))), static_cast<int>(std::lround(200 * f)),
                        static_cast<int>(std::lround(200 * f))};
    ExpectNearFx(Centre(), want, 3, "fogged wall");
}

// The map fog ends with the renderer that was given it: after a restart the same room, set up
// without a fog of its own, draws clear.
TEST_F(Effects, TheMapFogEndsWithTheRendererThatWasGivenIt)
{
    LoadRoom("clear");
    Draw(1);
    const fx_rgb_t clear = Centre();
    fog_density = 0.002f;
    fog_colour[0] = 1;
    LoadRoom("fog");
    Draw(1);
    ASSERT_GT(Centre()[0], clear[0] + 20) << "the red fog shows";
    host.Shutdown();
    r_worldmodel = nullptr;
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    host.exports.R_MapRegistrationStart("clear");
    host.exports.R_MapRegistrationEnd();
    ASSERT_NE(r_worldmodel, nullptr) << host.Prints();
    Draw(1);
    ExpectNearFx(Centre(), clear, 2, "after the restart");
}

// A .pnt mark with strength byte 0 and white colour brings the light at its centre down to a
// quarter of the map's; NaN origins and short records are skipped.
TEST_F(Effects, ADarkeningPaintMarkQuartersTheLightAtItsCentre)
{
    LoadRoom("plain", {{{128, 128, 128}, 0}});
    Draw(1);
    const fx_rgb_t before = Centre();
    ExpectNearFx(before, {100, 100, 100}, 2, "unpainted");
    std::vector<uint8_t> pnt = Tool_EncodePnt({{{255, 0, 128}, 200, {255, 255, 255}, 0},
                                               {{NAN, 0, 128}, 200, {255, 255, 255}, 254}});
    pnt.resize(pnt.size() + 7);   // a torn last record
    WriteFile("maps/painted.pnt", pnt);
    LoadRoom("painted", {{{128, 128, 128}, 0}});
    Draw(1.1f);
    ExpectNearFx(Centre(), {25, 25, 25}, 2, "painted");

    light_spot_t marks[4];
    EXPECT_EQ(R_ParsePaintRecords(pnt.data(), pnt.size(), marks, 4), 1);
    EXPECT_EQ(marks[0].strength, -1);
    light_spot_t huge{0, {0, 0, 0}, 1e30f, 1, {1, 1, 1}};
    ASSERT_TRUE(R_PaintMarkUsable(&huge));
    EXPECT_EQ(huge.radius, kPaintMaxRadius);
}

// The reflected eye moves along the plane normal by (2048 - nearest distance) x 0.1, to the
// back for a back-side surface, and not at all when every vertex lies beyond 2048 units.
TEST(Reflections, TheReflectedEyeMovesByTheNearestVertex)
{
    struct Case {
        float nearest;   // distance of the nearest of two vertices along x
        int flags;
        float want;
    };
    const Case cases[] = {{100, 0, 194.8f}, {100, SURFACE_PLANE_BACK, -194.8f}, {2100, 0, 0}};
    for (const Case& c : cases) {
        float verts[2][7] = {};
        rpoly_t poly{};
        poly.verts = verts;
        poly.vertex_count = 2;
        poly.verts[0][0] = c.nearest;
        poly.verts[1][0] = c.nearest + 500;
        rsurface_t surface{};
        surface.flags = c.flags;
        const float eye[3] = {0, 0, 0};
        EXPECT_NEAR(R_ReflectedEyeOffset(&surface, &poly, eye), c.want, 1e-3f) << c.nearest << " " << c.flags;
    }
}

// Within its reach a mark of strength 0 leaves samples at or above a quarter of their pristine
// value and raises darker ones to that quarter; a lighting mark adds colour x 255 at its centre.
TEST(LightPaint, MarksDarkenToAQuarterAndLightUpToWhite)
{
    struct Case {
        float strength;
        uint8_t pristine, working, want;
    };
    const Case cases[] = {
        {0, 200, 120, 120},   // above the quarter (50): unchanged
        {0, 200, 10, 50},     // below it: raised to the quarter
        {-1, 200, 200, 50},   // full darkening at the centre: the quarter
        {1, 100, 100, 255},   // full light, white: clamped at 255
        {0.25f, 20, 20, 83},  // a quarter of white light adds 63.75
    };
    for (const Case& c : cases) {
        rtexinfo_t tex{};
        tex.vecs[0][0] = 1;   // s along x, t along y
        tex.vecs[1][1] = 1;
        plane_t plane{};
        plane.normal[2] = 1;
        uint8_t working[3] = {c.working, c.working, c.working}, pristine[3] = {c.pristine, c.pristine, c.pristine};
        rsurface_t s{};
        s.texinfo = &tex;
        s.plane = &plane;
        s.styles[0] = 0;
        s.styles[1] = s.styles[2] = s.styles[3] = 255;
        s.samples = working;
        s.pristine_samples = pristine;
        const light_spot_t mark{0, {0, 0, 8}, 64, c.strength, {1, 1, 1}};
        R_PaintSurface(&mark, &s, 8);
        for (uint8_t v : working) EXPECT_EQ(v, c.want) << "strength " << c.strength << " from " << int(c.working);
    }
}

// A smoke puff 4 units in front of the wall fades into it when its .props ask for softness,
// and covers it fully without.
TEST_F(Effects, ASoftEffectFadesWhereItMeetsTheWall)
{
    tool_rgba_t white = Tool_CoronaPicture(16, 1);
    for (size_t i = 3; i < white.rgba.size(); i += 4) white.rgba[i] = 255;
    WriteFile("sprites/smoke_sm.tga", Tool_EncodeTga(white, 32, tga_kind_t::Plain));
    const auto puff = [&](const char* props) {
        const std::string text = props;
        WriteFile("sprites/effects.props", std::vector<uint8_t>(text.begin(), text.end()));
        LoadRoom(text.empty() ? "hard" : "soft", {{{24, 24, 24}, 0}});
        Draw(1);
        Spawn(8, FX_NO_FLIP, {252, 0, 128}, 5, 1, 1, 64);
        Draw(1.05f);
        return Centre();
    };
    const fx_rgb_t hard = puff("");
    EXPECT_GT(hard[0], 240) << "a hard puff covers the wall";
    const fx_rgb_t soft = puff("effect 8:\nsoft = 64\n");
    EXPECT_TRUE(FX_SoftReady()) << host.Prints();
    EXPECT_NE(host.Prints().find("fx: program fx PROPS SOFT built"), std::string::npos);
    EXPECT_LT(soft[0], 60) << "a soft puff all but vanishes into the wall";
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Rain drops (weather kind 21) are sprites of the rain picture; kinds from 256 on are not drawn.
TEST_F(Effects, RainDropsShowWithTheRainPicture)
{
    tool_rgba_t white = Tool_CoronaPicture(8, 1);
    for (size_t i = 3; i < white.rgba.size(); i += 4) white.rgba[i] = 255;
    WriteFile("sprites/rain.tga", Tool_EncodeTga(white, 32, tga_kind_t::Plain));
    LoadRoom("rain", {{{24, 24, 24}, 0}});
    Draw(1);
    const fx_rgb_t dark = Centre();
    for (const int kind : {256, 21}) {
        weather.clear();
        for (int i = 0; i < 16; i++)
            weather.push_back({{-150, -1.5f + (i % 4), 126.5f + (i / 4)}, 0, 1, kind, 0});
        Draw(1.1f);
        if (kind == 256)
            ExpectNearFx(Centre(), dark, 2, "kind 256");
        else
            ExpectNearFx(Centre(), {255, 255, 255}, 2, "rain");
    }
}

// The sample's blood sprites 50 units ahead: a dark-red splash inside its quad, whose corners
// leave the wall behind as it was, and no wider than the quad (8 units each side of the centre,
// 51 pixels at this distance).
TEST_F(Effects, SampleBloodSpritesAreRedSplashesOverAClearGround)
{
    for (const pak_file_t& file : Tool_SampleEffectFiles())
        WriteFile(file.name, std::vector<uint8_t>(file.data.begin(), file.data.end()));
    LoadRoom("blood");
    Draw(1);
    const fx_rgb_t wall = Centre();
    ASSERT_GT(wall[1], 40) << "a wall that a dark ground would darken";
    for (const int kind : {6, 7}) {
        particles.assign(1, particle_t{{-150, 0, 128}, 0, 1, kind, 0});
        Draw(1.1f);
        const fx_rgb_t centre = Centre();
        if (kind == 6) {
            EXPECT_GT(centre[0], centre[1] + 40) << "red in the middle";
            EXPECT_LT(centre[1], wall[1] - 20) << "over the wall";
        }
        for (const int dx : {-45, 45})
            for (const int dy : {-45, 45})
                ExpectNearFx(Pixel(kFxWidth / 2 + dx, kFxHeight / 2 + dy), wall, 2,
                             ("a corner of kind " + std::to_string(kind)).c_str());
        // Across the middle row, the splash covers part of the quad and nothing beside it.
        std::vector<uint8_t> row(static_cast<size_t>(kFxWidth) * 4);
        gl.glReadPixels(0, kFxHeight / 2, kFxWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
        int first = kFxWidth, last = -1;
        for (int x = 0; x < kFxWidth; x++)
            if (std::abs(row[static_cast<size_t>(x) * 4 + 1] - wall[1]) > 4) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        if (kind == 6) {
            EXPECT_GT(last - first, 40) << "the splash has a footprint";
            EXPECT_GE(first, kFxWidth / 2 - 51);
            EXPECT_LE(last, kFxWidth / 2 + 51);
        } else {
            EXPECT_GE(last, first) << "a drop shows";
            EXPECT_LE(last - first, 8) << "as a speck of half a unit each side (3 pixels)";
        }
    }
}

// A white puff 452 units ahead: its image's own .props colours it, sprites/effects.props wins
// over the image's file for a key both set, and its fog mode decides how the map's red fog
// reaches it.
TEST_F(Effects, ImagePropertiesAndFogModesChangeThePuff)
{
    tool_rgba_t white = Tool_CoronaPicture(16, 1);
    for (size_t i = 3; i < white.rgba.size(); i += 4) white.rgba[i] = 255;
    WriteFile("sprites/smoke_sm.tga", Tool_EncodeTga(white, 32, tga_kind_t::Plain));
    const auto text_file = [&](const char* name, const std::string& text) {
        WriteFile(name, std::vector<uint8_t>(text.begin(), text.end()));
    };
    text_file("sprites/smoke_sm.tga.props", "color = 0, 255, 0\n");
    int map = 0;
    const auto puff = [&](const char* effects, float fog) {
        text_file("sprites/effects.props", effects);
        fog_density = fog;
        fog_colour[0] = fog > 0 ? 1 : 0;
        LoadRoom("puff" + std::to_string(map++), {{{24, 24, 24}, 0}});
        Draw(1);
        Spawn(8, FX_NO_FLIP, {252, 0, 128}, 5, 1, 1, 64);
        Draw(1.05f);
        return Centre();
    };
    ExpectNearFx(puff("", 0), {0, 255, 0}, 2, "the image's own colour");
    ExpectNearFx(puff("effect 8:\ncolor = 0, 0, 255\n", 0), {0, 0, 255}, 2, "the effects file wins");

    text_file("sprites/smoke_sm.tga.props", "fog = off\n");
    image_t* image = FX_KindImage(8);   // kept across maps with the file it was loaded with
    delete image->props;
    image->props = Props_LoadForImage("sprites/smoke_sm.tga");
    const float g = std::exp(-0.002f * 452);
    const int mixed = static_cast<int>(std::lround(255 * g));
    struct Case {
        const char* effects;
        fx_rgb_t want;
    } const cases[] = {
        {"", {255, 255, 255}},                        // the image's fog = off
        {"effect 8:\nfog = auto\n", {255, mixed, mixed}},   // the map's red fog
        {"effect 8:\nfog = fade\n", {mixed, mixed, mixed}}, // fogged toward black
    };
    for (const Case& c : cases) ExpectNearFx(puff(c.effects, 0.002f), c.want, 4, c.effects[0] ? c.effects : "(image)");
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// With r_fxdigest naming a file in the game folder, the next view opens it and writes the effect
// table into it; a name outside the folder is refused.
TEST_F(Effects, TheDigestFileStartsWithTheEffectTable)
{
    const std::string effects = "effect 116:\nsize = 2\nfog = off\neffect particle 51:\nramp = 1,2,3,4,5,6,7,8,9,0.5\n";
    WriteFile("sprites/effects.props", std::vector<uint8_t>(effects.begin(), effects.end()));
    LoadRoom("digest");
    host.SetCvar("r_fxdigest", "/tmp/fx.digest");
    Draw(1);
    EXPECT_NE(host.Prints().find("r_fxdigest: can't write /tmp/fx.digest"), std::string::npos)
        << "a name outside the game folder";
    EXPECT_STREQ(host.Cvar("r_fxdigest")->string, "");
    const std::filesystem::path digest = host.GameDir() / "fx.digest";
    host.SetCvar("r_fxdigest", "fx.digest");
    Draw(1);
    host.SetCvar("r_fxdigest", "");
    Draw(1.1f);   // closes the file
    std::ifstream in(digest);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The table, then the one view's summary: no effects spawned.
    ASSERT_EQ(lines.size(), 3u + FXT_COUNT);
    EXPECT_EQ(lines[0], "# r_fxdigest: frame path state prim nv crc draws; per frame: spawns");
    EXPECT_EQ(lines[1 + FXT_COUNT].find(" spawns n=0 crc=00000000 view="), 1u) << lines[1 + FXT_COUNT];
    EXPECT_EQ(lines[2 + FXT_COUNT], lines[1 + FXT_COUNT].substr(0, 1) + " types");
    EXPECT_EQ(lines[1 + 116],
              "props effect 116: blend=auto(alpha) color=255,255,255 intensity=1 alpha=auto,1 size=2,2 lifetime=1 "
              "near=auto,0,0 far=off,0,0 fog=off soft=0 texture=- frames=4,4 flip=auto "
              "width=1 lines=2 differs=110");
    EXPECT_NE(lines[1 + FXT_PARTICLE_51].find("props effect particle 51: "), std::string::npos);
    EXPECT_NE(lines[1 + FXT_PARTICLE_51].find(" ramp=1,2,3,4,5,6,7,8,9,0.5 lines=1 differs=4000"), std::string::npos)
        << lines[1 + FXT_PARTICLE_51];
    EXPECT_NE(lines[1 + 9].find("blend=auto(additive)"), std::string::npos) << lines[1 + 9];
}

}  // namespace
