// The world on the classic path, read back from the window: generated rooms drawn with their
// lightmaps (intensity 2 against the lightmap byte, no lighting lump, a style at half, a
// clamped overflow), the sky box's sides, warped water moving with time, a dynamic light on
// a dim wall; and the map loader's refusals of broken maps.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "renderer/instr/r_instr.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/gl/glimp.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/models/r_model.h"
#include "renderer/world/r_world.h"
#include "shared/bspfile.h"
#include "shared/byteorder.h"
#include "shared/collision.h"
#include "tests/renderer/gl_context.h"
#include "renderer/models/r_alias.h"
#include "renderer/props/r_props.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/md2_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/sp2_writer.h"
#include "tools/lib/wall_pics.h"

namespace {

using world_rgb_t = std::array<int, 3>;
// The view fills the window that UseSmallWindow asks for, and SetUp stops a test whose window has
// another width. Pixel positions below rest on this size: the view's centre is (160, 120).
constexpr int kViewWidth = 320, kViewHeight = 240;

// Owns one renderer host per test, with the light styles and dynamic lights that Draw hands to
// each view. A test writes its files first, loads the map, then draws and reads pixels back.
// Styles and lights count from the next Draw on, so they are changed before it.
class World : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.UseSmallWindow();
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        ASSERT_EQ(glimp.width, kViewWidth);
        // Styles start at full strength: 1 in each channel, and 3 as the sum of the three. A test
        // that changes one keeps that sum in step, as in half strength being 0.5 per channel and
        // 1.5 in all.
        for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
    }
    void TearDown() override
    {
        host.Shutdown();
        // The world pointer is a global that outlives the host. Cleared here, it lets the next
        // test begin without a world, which the checks made before any map is loaded depend on.
        r_worldmodel = nullptr;
    }

    // The name may hold a directory, as in "test/t", so the parent of the finished path is created
    // and not just "textures". A failed ASSERT in this helper, as in the others, marks the test
    // failed but returns only from the helper; the caller runs on.
    void WriteTexture(const std::string& name, const tool_rgba_t& pic)
    {
        std::filesystem::create_directories((host.GameDir() / ("textures/" + name)).parent_path());
        ASSERT_TRUE(Tool_WriteFile((host.GameDir() / ("textures/" + name + ".tga")).string(), Tool_EncodeTga(pic, 32, tga_kind_t::Plain)));
    }
    // Builds the scene into map bytes in memory and leaves the writing to WriteBytes, which the
    // test of broken maps calls directly with bytes it has damaged itself.
    void WriteMap(const std::string& name, const bsp_scene_t& scene)
    {
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(Tool_BuildBsp(scene, bytes, &error)) << error;
        WriteBytes(name, bytes);
    }
    void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::filesystem::create_directories(host.GameDir() / "maps");
        ASSERT_TRUE(Tool_WriteFile((host.GameDir() / ("maps/" + name + ".bsp")).string(), bytes));
    }
    // Runs a whole registration with no models asked for between its start and end. Tests that
    // register models call the two functions themselves, because a model not asked for between
    // them is freed at the end.
    void Load(const std::string& name)
    {
        host.exports.R_MapRegistrationStart(name.c_str());
        host.exports.R_MapRegistrationEnd();
        ASSERT_NE(r_worldmodel, nullptr) << host.Prints();
    }
    // Draws one view from `origin` with pitch and yaw (degrees) at view time `time`.
    void Draw(std::array<float, 3> origin, float pitch, float yaw, float time = 0)
    {
        host.exports.R_BeginFrame(0);
        refdef_t view{};
        view.width = kViewWidth;
        view.height = kViewHeight;
        view.fov_x = 90;
        // The vertical angle that goes with 90 degrees across at 320 by 240: twice the arctangent
        // of 240/320 is 73.74 degrees. Another value would stretch the picture and put wall points
        // off the pixels the tests compute for them.
        view.fov_y = 73.74f;
        for (int i = 0; i < 3; i++) view.vieworg[i] = origin[i];
        view.viewangles[0] = pitch;
        view.viewangles[1] = yaw;
        view.time = time;
        // The view points into the fixture's own arrays, which outlive this local refdef. Light
        // queries made after the draw can therefore still be answered from the styles and lights
        // of the last view.
        view.lightstyles = styles;
        view.dlights = lights.data();
        view.num_dlights = static_cast<int>(lights.size());
        host.exports.R_RenderRefdef(&view);
    }
    // The pixel at (x, y) from the window's top left.
    world_rgb_t Pixel(int x, int y)
    {
        uint8_t p[4] = {};
        // OpenGL counts rows from the bottom of the window, so the row is turned over: in a window
        // 240 high, y = 0 reads row 239 and y = 120 reads row 119.
        gl.glReadPixels(x, glimp.height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    world_rgb_t Centre() { return Pixel(kViewWidth / 2, kViewHeight / 2); }

    RefHost host;
    lightstyle_t styles[256];
    std::vector<dlight_t> lights;
};

// Two steps of slack per channel take up the rounding of 8-bit texels and light. For example, 100
// under light byte 128 at intensity 2 comes to 100.4, and 100 under 127 to 99.6; both have to pass
// as 100.
void ExpectNearRgb(const world_rgb_t& got, const world_rgb_t& want, const char* what)
{
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], want[c], 2) << what << " channel " << c;
}

// A closed room of one texture with the given light maps.
bsp_scene_t TestRoom(const std::string& texture, std::vector<bsp_light_t> light_maps, float half = 256)
{
    // The room's inner walls stand at plus and minus `half` in x and y, its floor at 0 and its
    // ceiling at 256. An empty list of light maps gives a map without a lighting lump.
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-half, -half, 0}, {half, half, 256});
    for (bsp_brush_t& b : scene.brushes) b.texture = texture;
    scene.lights = std::move(light_maps);
    return scene;
}

// Each case looks straight at the wall x = 256 and compares the centre pixel with texel times
// light times 2. The whole path is covered this way, from the map file through the lightmap page
// to the window.
TEST_F(World, WallReadsTexelTimesLightmapAtIntensityTwo)
{
    WriteTexture("test/t", Tool_WallTexture(wall_pattern_t::Flat, {100, 50, 25}));
    WriteTexture("test/white", Tool_WallTexture(wall_pattern_t::Flat, {128, 128, 128}));
    // Each light map is a colour and the number of the style that scales it. Style 0 stays at full
    // strength throughout; only style 1 is varied, through `style_one`.
    struct Case {
        const char* what;
        const char* texture;
        std::vector<bsp_light_t> maps;
        float style_one;   // the value of light style 1
        world_rgb_t want;
    };
    // With no lighting lump the wall counts as fully lit, so 100 reads 200. In the last case the
    // two maps sum to 300, 150, 75; scaling all three by 255/300 gives 255, 127, 63, which the
    // grey texel 128 at intensity 2 passes on nearly unchanged. Clamping each channel alone would
    // have left 255, 150, 75 and shifted the hue.
    const Case cases[] = {
        {"lightmap byte 128", "test/t", {{{128, 128, 128}, 0}}, 1, {100, 50, 25}},
        {"no lighting lump", "test/t", {}, 1, {200, 100, 50}},
        {"full light in style 1", "test/t", {{{255, 255, 255}, 1}}, 1, {200, 100, 50}},
        {"style 1 at half", "test/t", {{{255, 255, 255}, 1}}, 0.5f, {100, 50, 25}},
        {"overflowing light is clamped", "test/white", {{{150, 75, 37}, 0}, {{150, 75, 38}, 1}}, 1, {255, 127, 63}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string map = "room" + std::to_string(n++);
        WriteMap(map, TestRoom(c.texture, c.maps));
        Load(map);
        // Set after the load and before the draw: the style's strength belongs to the view, not to
        // the map, so the lightmap has to follow it when the view is drawn. The last member stays
        // the sum of the channels.
        styles[1] = {{c.style_one, c.style_one, c.style_one}, 3 * c.style_one};
        Draw({0, 0, 128}, 0, 0);
        ExpectNearRgb(Centre(), c.want, c.what);
        EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    EXPECT_GT(r_world_stats.surfaces, 0);
}

TEST(WorldLightmap, BlocksScaleClampAndFollowTheMonoSetting)
{
    // One 1 x 1 block built from two style maps of one sample each.
    rtexinfo_t tex{};
    // The zeroed extents are what make the block one sample wide and high: a block has one sample
    // more than its extent has steps of 16.
    rsurface_t s{};
    s.texinfo = &tex;
    lightstyle_t table[256];
    for (lightstyle_t& style : table) style = {{1, 1, 1}, 3};
    struct Case {
        const char* what;
        std::array<uint8_t, 6> samples;
        uint8_t second_style;
        char mono;
        std::array<uint8_t, 4> want;
    };
    // Alpha holds the largest of the three channels, 30 for 10, 20, 30. The alpha-only layout
    // stores the inverse of that, 255 - 100 = 155, with black colour; the intensity layout stores
    // it in red and alpha. The second style's samples follow the first's directly, as bytes 3 to
    // 5.
    const Case cases[] = {
        {"one style copies its samples", {10, 20, 30, 0, 0, 0}, 255, '0', {10, 20, 30, 30}},
        {"two styles sum", {100, 50, 25, 100, 50, 25}, 1, '0', {200, 100, 50, 200}},
        {"over 255 keeps the hue", {150, 75, 37, 150, 75, 38}, 1, '0', {255, 127, 63, 255}},
        {"alpha-only layout", {100, 50, 25, 0, 0, 0}, 255, 'a', {0, 0, 0, 155}},
        {"intensity layout", {100, 50, 25, 0, 0, 0}, 255, 'I', {100, 0, 0, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<uint8_t, 6> samples = c.samples;
        s.samples = samples.data();
        s.styles[0] = 0;
        s.styles[1] = c.second_style;
        // Style 255 ends the list. With 255 in the second slot as well, only the first three
        // sample bytes are read; with 1 there, both maps are summed.
        s.styles[2] = s.styles[3] = 255;
        lm_inputs = {};
        lm_inputs.styles = table;
        // At a modulate of 1 the sample bytes reach the block unscaled, so the wanted values can
        // be worked out from the samples alone. The inputs are a global, reset for each case so
        // that nothing carries over from the one before.
        lm_inputs.modulate = 1;
        lm_inputs.mono = c.mono;
        uint8_t out[4] = {};
        R_BuildLightMap(&s, out, 4);
        for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], c.want[i]) << i;
    }
}

// With r_profile on, one view opens each zone of its passes once, the light level and 2D set-up
// after it once, and the zones of passes it has nothing for not at all; with it off none counts.
TEST_F(World, OneViewOpensEachPassZoneOnce)
{
    // The zone names are a table beside the enum. Checking two entries catches a table that has
    // slipped against it, which would otherwise make the failure messages below name the wrong
    // zones.
    ASSERT_STREQ(prof_zone_names[PZ_ALIAS_MODELS], "alias models");
    ASSERT_STREQ(prof_zone_names[PZ_API_OTHER], "API other");
    WriteTexture("test/t", Tool_WallTexture(wall_pattern_t::Flat, {100, 50, 25}));
    WriteMap("zones", TestRoom("test/t", {{{128, 128, 128}, 0}}));
    Load("zones");
    // Passes such as particles, sprites and muzzle flashes are expected here although the view
    // holds none: their zone opens around the pass itself. The zones in `never` open only when
    // there is an entity of their kind to draw.
    const profzone_t once[] = {PZ_PUSHDLIGHTS, PZ_SETUP, PZ_WORLD, PZ_REFLECTIONS, PZ_ENTITIES, PZ_DLIGHTS,
                               PZ_ALPHA_SURFS, PZ_SFX_SPRITES, PZ_PARTICLES, PZ_MUZZLE_FLASHES, PZ_FLASH,
                               PZ_LIGHTLEVEL_2D, PZ_SETUP_FRAME, PZ_SETUP_FRUSTUM, PZ_SETUP_MARKLEAVES,
                               PZ_SETUP_FOG};
    const profzone_t never[] = {PZ_BEAMS, PZ_BRUSH_MODELS, PZ_SPRITE_MODELS, PZ_ALIAS_MODELS, PZ_ALIAS_EXTRA_PASS};
    for (const char* profile : {"1", "0"}) {
        SCOPED_TRACE(testing::Message() << "r_profile " << profile);
        host.SetCvar("r_profile", profile);
        // Counts add up over draws, so they are cleared right before the single view. Clearing
        // after the cvar is set also keeps anything counted in between out of the result.
        Prof_Clear();
        Draw({0, 0, 128}, 0, 0);
        const int64_t want = profile[0] == '1' ? 1 : 0;
        for (profzone_t z : once) EXPECT_EQ(Prof_Zone(z)->calls, want) << prof_zone_names[z];
        for (profzone_t z : never) EXPECT_EQ(Prof_Zone(z)->calls, 0) << prof_zone_names[z];
    }
    host.SetCvar("r_profile", "0");
}

TEST_F(World, SkySidesShowTheirOwnColours)
{
    const std::array<tool_rgb_t, 6> colours = {{{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 0}, {0, 200, 200},
                                                {200, 0, 200}}};
    for (const pak_file_t& f : Tool_SkyFaceFiles("test", colours)) {
        std::filesystem::create_directories((host.GameDir() / f.name).parent_path());
        ASSERT_TRUE(Tool_WriteFile((host.GameDir() / f.name).string(), std::vector<uint8_t>(f.data.begin(), f.data.end())));
    }
    bsp_scene_t scene = TestRoom("test/sky", {{{128, 128, 128}, 0}});
    // Every brush of the room becomes sky, so whichever way the view turns, its centre falls on
    // the sky box and not on an ordinary wall.
    for (bsp_brush_t& b : scene.brushes) b.surface_flags = SURF_SKY;
    scene.sky = "test";
    WriteMap("sky", scene);
    Load("sky");
    host.exports.R_LoadSky("test");
    struct Case {
        const char* what;
        float pitch, yaw;
        // Index into `colours`, in the order the face files are made. As the six colours all
        // differ, a swapped side shows as a wrong colour: looking up must read image 4, which is
        // 0, 200, 200.
        int image;   // rt, bk, lf, ft, up, dn
    };
    // A pitch of -90 looks straight up. Yaw turns from +x at 0 towards +y at 90, so east, north,
    // west and south fall on images 0 to 3 in turn.
    const Case cases[] = {
        {"up", -90, 0, 4}, {"east", 0, 0, 0}, {"north", 0, 90, 1}, {"west", 0, 180, 2}, {"south", 0, 270, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Draw({0, 0, 128}, c.pitch, c.yaw);
        const tool_rgb_t& want = colours[c.image];
        ExpectNearRgb(Centre(), {want[0], want[1], want[2]}, c.what);
    }
}

// The view looks straight down from z = 200 on the water's surface at z = 64. Stripes are needed
// here, since a flat texture would look the same however far the warp had moved it.
TEST_F(World, WaterMovesWithTimeAndRepeatsAtEqualTimes)
{
    WriteTexture("test/stripes", Tool_WallTexture(wall_pattern_t::Striped, {250, 250, 250}, {0, 0, 0}));
    bsp_scene_t scene = TestRoom("test/stripes", {{{200, 200, 200}, 0}});
    bsp_brush_t water;
    water.mins = {-256, -256, 0};
    water.maxs = {256, 256, 64};
    water.contents = CONTENTS_WATER;
    water.texture = "test/stripes";
    // The warp flag is what makes the surface move; the room around it uses the same texture
    // without the flag and stands still.
    water.surface_flags = SURF_WARP;
    scene.brushes.push_back(water);
    WriteMap("pool", scene);
    Load("pool");
    // Samples 60 pixels along the middle row, from x = 40 to 276 in steps of 4. A whole row is
    // compared because a single pixel could stay on the same stripe while the water moves.
    auto row = [&](float time) {
        Draw({0, 0, 200}, 90, 0, time);
        std::vector<world_rgb_t> pixels;
        for (int x = 40; x < 280; x += 4) pixels.push_back(Pixel(x, kViewHeight / 2));
        return pixels;
    };
    // The two draws at time 10 have to agree to the last bit, so the warp may depend on the view's
    // time alone and not on the number of frames drawn or on a clock.
    const auto first = row(10), again = row(10), later = row(10.25f);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, later);
}

// The room is 512 to each side so that a wall point 300 units from the centre still exists. The
// light stands 32 units before the wall with intensity 200, while that point is about 302 units
// from it and has to stay dark.
TEST_F(World, DynamicLightBrightensTheWallNearItOnly)
{
    WriteTexture("test/grey", Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}));
    WriteMap("dim", TestRoom("test/grey", {{{24, 24, 24}, 0}}, 512));
    Load("dim");
    const std::array<float, 3> eye = {-200, 0, 128};
    // Where a point of the wall x = 512 lies on the screen: fov 90 across 320 pixels.
    auto column = [&](float y) { return static_cast<int>(std::lround(kViewWidth / 2 - y / (512 - eye[0]) * (kViewWidth / 2))); };
    // The usual path, and the two-pass walk whose lit faces are blended from the dynamic page.
    const bool multitexture = r_images.multitexture;
    for (const bool two_pass : {false, true}) {
        SCOPED_TRACE(two_pass ? "two-pass" : "usual path");
        host.SetCvar("r_worldfast", two_pass ? "0" : "1");
        // Clearing this flag makes the renderer act as if there were no second texture unit. The
        // saved value is combined with the case, so a driver that lacks the unit is not told it
        // has one.
        r_images.multitexture = multitexture && !two_pass;
        lights.clear();
        Draw(eye, 0, 0);
        // Both reference pixels are taken without lights on the same path as the lit ones. A
        // difference between the two paths therefore cannot pass for the effect of the light.
        const world_rgb_t dark_impact = Centre(), dark_far = Pixel(column(300), kViewHeight / 2);
        lights.push_back({{480, 0, 128}, {1, 1, 1}, 200, 0, {0, 0, 0}});
        Draw(eye, 0, 0);
        const world_rgb_t lit_impact = Centre(), lit_far = Pixel(column(300), kViewHeight / 2);
        EXPECT_GT(lit_impact[0], dark_impact[0] + 40);
        ExpectNearRgb(lit_far, dark_far, "300 units along the wall");
        // Drawing once more without the light checks that the lit block does not stay behind: the
        // wall has to be back at its own lightmap in the next view.
        lights.clear();
        Draw(eye, 0, 0);
        ExpectNearRgb(Centre(), dark_impact, "the light gone");
        // A segment light marks the faces of the planes its segment crosses: one ending short
        // of the wall leaves it dark, one reaching through it lights it.
        lights = {{{400, 0, 128}, {1, 1, 1}, 200, 1, {300, 0, 128}}};
        Draw(eye, 0, 0);
        ExpectNearRgb(Centre(), dark_impact, "a segment short of the wall");
        lights = {{{480, 0, 128}, {1, 1, 1}, 200, 1, {300, 0, 128}}};
        Draw(eye, 0, 0);
        EXPECT_GT(Centre()[0], dark_impact[0] + 40) << "a segment through the wall";
    }
    // With the profiler on, each lit face the one-pass walk draws counts in the histogram of its
    // number of lights; with it off nothing counts.
    host.SetCvar("r_worldfast", "0");
    // The loop above ended on the two-pass walk with the flag cleared. The histogram is counted by
    // the one-pass walk, so the driver's own setting has to return first, together with the
    // classic walk chosen above.
    r_images.multitexture = multitexture;
    struct HistogramCase {
        const char* profile;
        int lights;
        int bin;   // -1: nothing counted
    };
    // One light counts in bin 0 and two in bin 1, but six count in bin 4, so the bins do not go on
    // one per light without end. With the profiler off all bins have to stay at zero, which -1
    // stands for as it matches no bin.
    const HistogramCase histogram_cases[] = {{"1", 1, 0}, {"1", 2, 1}, {"1", 6, 4}, {"0", 1, -1}};
    for (const HistogramCase& c : histogram_cases) {
        if (!multitexture) break;   // a driver without the second unit has only the two-pass walk
        SCOPED_TRACE(testing::Message() << c.lights << " lights, r_profile " << c.profile);
        host.SetCvar("r_profile", c.profile);
        // All copies stand on the same spot with the same reach, so a face lit by one is lit by
        // all of them. Each lit face then has exactly the case's number of lights, and the other
        // bins can be required to be empty.
        lights.assign(c.lights, {{480, 0, 128}, {1, 1, 1}, 200, 0, {0, 0, 0}});
        Prof_ClearLightHistogram();
        Draw(eye, 0, 0);
        for (int bin = 0; bin < PROF_LIGHT_BINS; bin++)
            if (bin == c.bin)
                EXPECT_GT(Prof_LightHistogram()[bin], 0) << bin;
            else
                EXPECT_EQ(Prof_LightHistogram()[bin], 0) << bin;
    }
    host.SetCvar("r_profile", "0");
    lights.clear();
    r_images.multitexture = multitexture;
    host.SetCvar("r_worldfast", "1");
}

// A texture's own properties file sets the material of the surfaces drawn with it: "dlight = off"
// keeps a dynamic light off the wall, "alpha = blend 0.5" draws the wall half over what lies behind.
TEST_F(World, TexturePropertiesSetTheMaterialOfTheirSurfaces)
{
    WriteTexture("test/grey", Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}));
    WriteTexture("test/unlit", Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}));
    WriteTexture("test/glass", Tool_WallTexture(wall_pattern_t::Flat, {200, 100, 0}));
    // The properties file lies beside the texture under its full name plus ".props". The stream is
    // a temporary, closed at the end of the statement, so the text is on disk before the map load
    // reads it. It creates no directories and relies on WriteTexture having made them.
    auto write_props = [&](const std::string& name, const std::string& text) {
        std::ofstream(host.GameDir() / ("textures/" + name + ".tga.props")) << text;
    };
    write_props("test/unlit", "dlight = off\n");
    write_props("test/glass", "alpha = blend 0.5\n");
    host.SetCvar("developer", "1");
    const std::array<float, 3> eye = {-200, 0, 128};
    const dlight_t light = {{480, 0, 128}, {1, 1, 1}, 200, 0, {0, 0, 0}};
    world_rgb_t impact[2];
    int n = 0;
    // Both rooms have the same grey, light map and light; only the properties file differs. The
    // plain room comes first and fills impact[0], the unlit one impact[1], and the counter also
    // gives each map a name of its own.
    for (const char* texture : {"test/grey", "test/unlit"}) {
        const std::string map = std::string("lit") + std::to_string(n);
        WriteMap(map, TestRoom(texture, {{{24, 24, 24}, 0}}, 512));
        Load(map);
        lights.clear();
        Draw(eye, 0, 0);
        const world_rgb_t dark = Centre();
        lights = {light};
        Draw(eye, 0, 0);
        impact[n++] = Centre();
        // Only the second room is held to its dark value, taken in the same room just before the
        // light was added. That the same light does show on the plain wall is checked after the
        // loop.
        if (n == 2) ExpectNearRgb(impact[1], dark, "dlight off: the wall stays as dark as without the light");
    }
    EXPECT_GT(impact[0][0], impact[1][0] + 40) << "the same wall without its file is lit";
    EXPECT_NE(host.Prints().find("textures/test/unlit.tga: material from its .props (differs 40)"), std::string::npos)
        << host.Prints();

    // A room of the opaque texture, then of the blended one: without a lighting lump the wall
    // reads twice its texel, and the blended wall lies half over the cleared frame.
    lights.clear();
    WriteTexture("test/solid", Tool_WallTexture(wall_pattern_t::Flat, {200, 100, 0}));
    WriteMap("solid", TestRoom("test/solid", {}));
    Load("solid");
    Draw({0, 0, 128}, 0, 0);
    const world_rgb_t solid = Centre();
    WriteMap("glass", TestRoom("test/glass", {}));
    Load("glass");
    Draw({0, 0, 128}, 0, 0);
    const world_rgb_t glass = Centre();
    // The bounds are wide on purpose, since only the kind of drawing is in question. The opaque
    // wall's red is 200 doubled, which stops at 255; the blended one has to lie more than 40 below
    // what was read there and still above 40.
    EXPECT_LT(glass[0], solid[0] - 40) << "blended, not drawn opaque";
    EXPECT_GT(glass[0], 40) << "blended, not hidden";
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Takes one good map and damages a single place in each copy, so every refusal can be traced to
// one check. The same file name serves all cases and each expects a different text, so a refused
// map must be read afresh the next time.
TEST_F(World, BrokenMapsAreRefusedWithTheirReason)
{
    const std::vector<uint8_t> good = Tool_BuildBsp(TestRoom("test/t", {{{128, 128, 128}, 0}}));
    ASSERT_FALSE(good.empty());
    // The header starts with four bytes of ident and four of version; then comes one pair of
    // offset and length per lump. Lump n thus has its offset at byte 8 + 8n and its length at 12 +
    // 8n, so the planes, lump 1, have their length at byte 20.
    auto lump_length = [&](std::vector<uint8_t>& b, int lump, uint32_t length) { LE_WriteU32(b.data() + 12 + lump * 8, length); };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* text;
    };
    std::vector<Case> cases;
    {
        auto b = good;
        LE_WriteU32(b.data() + 4, 37);
        cases.push_back({"wrong version", b, "Mod_LoadBrushModel: maps/broken.bsp has wrong version number (37 should be 38)"});
    }
    {
        auto b = good;
        // One byte less and the length is no longer a whole number of face records. The data still
        // lies inside the file, so only the check of the record size can object.
        lump_length(b, LUMP_FACES, LE_ReadU32(b.data() + 12 + LUMP_FACES * 8) - 1);
        cases.push_back({"funny lump size", b, "MOD_LoadBmodel: funny lump size in maps/broken.bsp"});
    }
    // The first 100 bytes still carry the ident and the version, so those two checks pass and the
    // refusal has to come from the file's length.
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 100),
                     "Mod_LoadBrushModel: maps/broken.bsp is truncated"});
    {
        auto b = good;
        // The ident decides which loader gets the file. With it spoiled no loader is chosen, which
        // is why this message comes from the model lookup and not from the brush loader.
        b[0] = 'X';
        cases.push_back({"unknown ident", b, "Mod_NumForName: unknown fileid for maps/broken.bsp"});
    }
    {
        auto b = good;
        // The length is huge but still positive as a signed 32-bit number, so a test for negative
        // lengths alone would let it through; it has to be compared with the size of the file.
        lump_length(b, LUMP_PLANES, 0x7fff0000);
        cases.push_back({"lump past the end", b, "Mod_LoadBrushModel: maps/broken.bsp lump 1 is out of bounds"});
    }
    {
        auto b = good;
        // The first face's texture info number (classic face record, offset 10).
        LE_WriteU16(b.data() + LE_ReadU32(b.data() + 8 + LUMP_FACES * 8) + 10, 0x7000);
        cases.push_back({"face texture info", b, "MOD_LoadBmodel: bad texinfo number"});
    }
    {
        auto b = good;
        // Offset 16 of the face record is where its light samples start. The value is 16 below the
        // end of the signed 32-bit range, so adding the face's sample size in 32 bits would wrap;
        // the bound has to hold without that sum going negative.
        LE_WriteU32(b.data() + LE_ReadU32(b.data() + 8 + LUMP_FACES * 8) + 16, 0x7ffffff0);
        cases.push_back({"light offset past the lump", b, "maps/broken.bsp: face 0 has light samples past the lighting lump"});
    }
    {
        auto b = good;
        // An edge is two 16-bit vertex numbers, so byte 4 is the first vertex of edge 1. The
        // number written is 65520; the expected text stops at "of" because the vertex count after
        // it depends on the built map.
        LE_WriteU16(b.data() + LE_ReadU32(b.data() + 8 + LUMP_EDGES * 8) + 4, 0xfff0);
        cases.push_back({"edge vertex", b, "maps/broken.bsp: edge 1 names vertex 65520 of"});
    }
    {
        auto b = good;
        // The visibility lump begins with its cluster count, followed by two 32-bit offsets per
        // cluster. This count times 8 bytes is 2 to the 31st, past the signed 32-bit range, so the
        // size check must not be done in that type.
        LE_WriteU32(b.data() + LE_ReadU32(b.data() + 8 + LUMP_VISIBILITY * 8), 0x10000000);
        cases.push_back({"cluster count past the visibility", b, "visibility clusters do not fit the visibility lump"});
    }
    {
        auto b = good;
        // Node 0's front child made node 0 itself: a loop.
        LE_WriteU32(b.data() + LE_ReadU32(b.data() + 8 + LUMP_NODES * 8) + 4, 0);
        cases.push_back({"node loop", b, "maps/broken.bsp: node 0 has node 0 as a child"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes("broken", c.bytes);
        std::string text;
        // If nothing is thrown, `text` stays empty and the search below fails, so a map that loads
        // by mistake is reported too. The code has to be ERR_DROP, which ends the map load and
        // leaves the renderer running.
        try {
            host.exports.R_MapRegistrationStart("broken");
        } catch (const RefHostError& e) {
            EXPECT_EQ(e.code, ERR_DROP);
            text = e.what();
        }
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        // A refused map must leave no world behind: a pointer to a half-loaded model would be
        // drawn or asked for light by the next call that uses it.
        EXPECT_EQ(r_worldmodel, nullptr);
    }
    // The renderer goes on: a good map loads after them.
    WriteBytes("good", good);
    Load("good");
}

// Two closed rooms lie 16 units apart along x. The eye stands at the far end of the first and
// looks through the wall at the second, so the second is inside the view's frustum and only the
// visibility data can keep it from being drawn.
TEST_F(World, VisibilityHidesTheClosedRoomNextDoor)
{
    WriteTexture("test/grey", Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}));
    bsp_scene_t two;
    Tool_AddRoom(two, {-1032, -256, 0}, {-8, 256, 256});
    Tool_AddRoom(two, {8, -256, 0}, {1032, 256, 256});
    for (bsp_brush_t& b : two.brushes) b.texture = "test/grey";
    // The dividing plane x = 0 runs inside the wall between the rooms, so each area holds one
    // whole room.
    two.areas = {{{-2000, -2000, -2000}, {0, 2000, 2000}}, {{0, -2000, -2000}, {2000, 2000, 2000}}};
    two.lights = {{{128, 128, 128}, 0}};
    WriteMap("two", two);
    Load("two");
    auto drawn = [&](const char* novis) {
        host.SetCvar("r_novis", novis);
        Draw({-1000, 0, 128}, 0, 0);
        return r_world_stats.surfaces;
    };
    // The eye does not move between the three draws. A renderer that marked leaves again only on a
    // change of cluster would keep the old marks, so the change of r_novis has to trigger the
    // marking as well.
    const int with_vis = drawn("0"), without = drawn("1");
    EXPECT_GT(with_vis, 0);
    EXPECT_GT(without, with_vis);
    EXPECT_EQ(drawn("0"), with_vis) << "r_novis turned off marks again";
}

TEST(WorldLightmap, PackingPlacesBlocksAsTheColumnScanDoes)
{
    // The column scan over every run of w columns, written out plainly, against the packer;
    // narrow blocks break the skyline into many stretches of their own.
    struct Case {
        int block, widest, tallest, blocks;
    };
    const Case cases[] = {{LM_BLOCK_CLASSIC, 20, 20, 4000}, {LM_BLOCK_EXTENDED, 40, 20, 4000}, {LM_BLOCK_EXTENDED, 4, 9, 6000}};
    for (const Case& c : cases) {
        const int block = c.block;
        SCOPED_TRACE(testing::Message() << block << " wide, blocks up to " << c.widest);
        // Sets the page width for this case and starts with an empty skyline, matching the zeroed
        // `heights` of the plain version.
        LM_ResetPacking(block);
        std::vector<int> heights(block, 0);
        unsigned seed = 7;
        // A small generator with a fixed seed, so every run and platform gets the same blocks and
        // a failing index can be found again. The unsigned product wraps by definition, and the
        // high half is used because the low bits of such a generator repeat quickly.
        auto next = [&seed](int n) {
            seed = seed * 1103515245u + 12345u;
            return static_cast<int>((seed >> 16) % n);
        };
        for (int n = 0; n < c.blocks; n++) {
            const int w = 1 + next(c.widest), h = 1 + next(c.tallest);
            int best = block, want_x = 0, want_y = 0;
            // The bound is strict, so a block may not start at column block - w even though it
            // would just fit there. A packer that allowed it would place blocks differently, and a
            // block as wide as the page finds no start at all.
            for (int i = 0; i < block - w; i++) {
                int tallest = 0, j;
                // The scan gives up on a start as soon as a column reaches the best height so far.
                // Only a strictly lower place replaces the best, so the leftmost of equally low
                // ones wins: on an empty page column 0 gives 0 and no later start can beat it.
                for (j = 0; j < w && heights[i + j] < best; j++) tallest = std::max(tallest, heights[i + j]);
                if (j == w) {
                    want_x = i;
                    want_y = best = tallest;
                }
            }
            // If no start was found, `best` is still the page size, and with a height of at least
            // 1 the sum is too large. The same test thus covers a page with no place and a place
            // too close to the bottom edge.
            const bool fits = best + h <= block;
            int x = -1, y = -1;
            ASSERT_EQ(LM_AllocBlock(w, h, &x, &y), fits) << n;
            if (!fits) {
                // A full page is emptied on both sides and the run goes on, so the cases pass
                // through several pages. The block that did not fit is dropped and not tried
                // again; both sides skip it alike.
                LM_ClearHeights();
                std::fill(heights.begin(), heights.end(), 0);
                continue;
            }
            ASSERT_EQ(x, want_x) << n;
            ASSERT_EQ(y, want_y) << n;
            // All columns under the block rise to its far edge, including those that were lower
            // than the tallest. The gap beneath is given up, and the packer has to give it up as
            // well for later places to agree.
            for (int i = 0; i < w; i++) heights[want_x + i] = want_y + h;
        }
        int x, y;
        EXPECT_FALSE(LM_AllocBlock(block, 1, &x, &y)) << "a block as wide as the page never fits";
    }
}

// Faces on the dynamic page, recorded as each full page is handed over.
std::vector<std::vector<rsurface_t*>> dynamic_page_runs;
// The page's texels, copied as each page is handed over. The packer goes on filling the same
// buffer for the next page, so looking at it afterwards would show only the last one. Both lists
// are globals, and a case clears them before it packs.
std::vector<std::vector<uint8_t>> dynamic_page_copies;

// The callback for a full page. The run goes from `first` along lightmap_chain up to `stop`, which
// is not part of it. Runs and copies grow together, so the same index finds both.
void RecordDynamicRun(rsurface_t* first, rsurface_t* stop)
{
    dynamic_page_runs.emplace_back();
    for (rsurface_t* s = first; s != stop; s = s->lightmap_chain) dynamic_page_runs.back().push_back(s);
    dynamic_page_copies.push_back(lm.buffer);
}

TEST(WorldLightmap, ABlockBuiltFromGivenInputsLeavesTheViewsAlone)
{
    // The render cache relights a face from inputs of its own: they make the block, and the
    // view's inputs are the same before and after.
    rtexinfo_t tex{};
    rsurface_t s{};
    s.texinfo = &tex;
    uint8_t samples[3] = {100, 60, 20};
    s.samples = samples;
    s.styles[0] = 0;
    s.styles[1] = s.styles[2] = s.styles[3] = 255;
    lightstyle_t full[256], half[256];
    for (lightstyle_t& style : full) style = {{1, 1, 1}, 3};
    for (lightstyle_t& style : half) style = {{0.5f, 0.5f, 0.5f}, 1.5f};
    lm_inputs = {};
    lm_inputs.styles = full;
    lm_inputs.modulate = 1;
    lm_inputs.mono = '0';
    // A copy of the view's inputs with only the styles replaced. At half strength the samples 100,
    // 60, 20 become 50, 30, 10 with alpha 50, so the result tells which of the two sets was used.
    lm_inputs_t given = lm_inputs;
    given.styles = half;
    uint8_t out[4] = {};
    LM_BuildBlock(&s, out, 4, given);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{50, 30, 10, 50}));
    EXPECT_EQ(lm_inputs.styles, full);
    // The same face built through the view's path gives the full samples again. The call before
    // would show here if it had left its own inputs, or sums from its block, in use.
    R_BuildLightMap(&s, out, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{100, 60, 20, 100}));
}

TEST(WorldLightmap, DynamicFacesArePackedAPageAtATime)
{
    // Faces that all sit at the same place of their own pages: on the dynamic page each gets a
    // place of its own, holding its own block, and a full page is handed over before the next.
    struct Case {
        const char* what;
        int faces, side;   // blocks of side x side texels
        size_t pages;
    };
    // Blocks of 25 fit five by five, 25 to a page, so 30 faces fill one page and leave five for
    // the second. Three blocks of 8 stay on one page.
    const Case cases[] = {
        {"a few fit one page", 3, 8, 1},
        {"more than a page takes two", 30, 25, 2},   // five to a row, five rows
    };
    lightstyle_t table[256];
    for (lightstyle_t& style : table) style = {{1, 1, 1}, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LM_ResetPacking(LM_BLOCK_CLASSIC);
        lm_inputs = {};
        lm_inputs.styles = table;
        lm_inputs.modulate = 1;
        lm_inputs.mono = '0';
        rtexinfo_t tex{};
        // Sized once, because the chain keeps pointers to its elements and a growing vector would
        // move them.
        std::vector<rsurface_t> faces(c.faces);
        std::vector<std::vector<uint8_t>> samples(c.faces);
        rsurface_t* chain = nullptr;
        for (int i = 0; i < c.faces; i++) {
            rsurface_t& f = faces[i];
            f.texinfo = &tex;
            // Extents count texels at 16 to a light sample, and there is one sample more than
            // steps: 8 samples come from 112 and 25 from 384.
            f.extents[0] = f.extents[1] = static_cast<int16_t>((c.side - 1) * 16);
            f.styles[0] = 0;
            f.styles[1] = f.styles[2] = f.styles[3] = 255;
            // Each face has its own value, 10 for the first and 39 at most, in all of its samples.
            // At full style and modulate 1 the value arrives unchanged, so every texel on the page
            // tells whose block it belongs to.
            samples[i].assign(static_cast<size_t>(c.side) * c.side * 3, static_cast<uint8_t>(10 + i));
            f.samples = samples[i].data();
            // Each face is put before the last, so the chain runs from the highest index down to
            // face 0. The order handed over is later compared with the chain and not with the
            // vector.
            f.lightmap_chain = chain;
            chain = &f;
        }
        dynamic_page_runs.clear();
        dynamic_page_copies.clear();
        int w = 0, h = 0;
        ASSERT_TRUE(LM_PackDynamicChain(chain, RecordDynamicRun, &w, &h));
        ASSERT_EQ(dynamic_page_runs.size(), c.pages);
        std::vector<rsurface_t*> handed;
        for (size_t page = 0; page < dynamic_page_runs.size(); page++) {
            const auto& run = dynamic_page_runs[page];
            for (size_t a = 0; a < run.size(); a++) {
                const rsurface_t* f = run[a];
                handed.push_back(run[a]);
                const uint8_t want = f->samples[0];
                for (int t = 0; t < c.side; t++)
                    for (int s = 0; s < c.side; s++) {
                        // A page row is LM_BLOCK_CLASSIC texels of four bytes, and dlight_s and
                        // dlight_t are the place the packer gave the face. Only the first byte is
                        // compared, which is enough since the samples are grey.
                        const size_t at = ((static_cast<size_t>(f->dlight_t) + t) * LM_BLOCK_CLASSIC + f->dlight_s + s) * 4;
                        ASSERT_EQ(dynamic_page_copies[page][at], want) << "face " << a << " texel " << s << "," << t;
                    }
                for (size_t b = 0; b < a; b++) {
                    const rsurface_t* g = run[b];
                    // Two squares are apart if one ends at or before the other's start on at least
                    // one axis. Blocks that touch are allowed: with side 8, places 0 and 8 pass
                    // and 0 and 7 do not.
                    const bool apart = f->dlight_s + c.side <= g->dlight_s || g->dlight_s + c.side <= f->dlight_s ||
                                       f->dlight_t + c.side <= g->dlight_t || g->dlight_t + c.side <= f->dlight_t;
                    EXPECT_TRUE(apart) << "faces " << a << " and " << b << " overlap on page " << page;
                }
            }
        }
        // The runs of all pages laid end to end must equal the chain. This finds a face lost,
        // repeated or moved at the change of page, where one run stops and the next begins.
        std::vector<rsurface_t*> in_order;
        for (rsurface_t* f = chain; f; f = f->lightmap_chain) in_order.push_back(f);
        EXPECT_EQ(handed, in_order) << "every face is handed over once, in chain order";
    }
    // A block wider than the page has no place at all.
    rtexinfo_t tex{};
    rsurface_t wide{};
    wide.texinfo = &tex;
    // This extent gives LM_BLOCK_CLASSIC + 1 samples, one more than the page is wide. Packing has
    // to give up with false and report the block's size through `w`, instead of handing over empty
    // pages without end.
    wide.extents[0] = LM_BLOCK_CLASSIC * 16;
    wide.styles[0] = 255;
    int w = 0, h = 0;
    EXPECT_FALSE(LM_PackDynamicChain(&wide, RecordDynamicRun, &w, &h));
    EXPECT_EQ(w, LM_BLOCK_CLASSIC + 1);
}

// A warm-up lights its draws with lights of its own: the sample takes those, the view's stay.
TEST_F(World, LightSampledUnderLightsGivenLeavesTheViewsAside)
{
    WriteTexture("test/grey", Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}));
    WriteMap("lamp", TestRoom("test/grey", {{{128, 64, 32}, 0}}));
    Load("lamp");
    lights.clear();
    // Light queries use the styles and lights of the last view, so one is drawn first to have
    // something the lent lights could wrongly replace.
    Draw({0, 0, 128}, 0, 0);
    // Zeroed styles switch the floor's lightmap off. Whatever the first query finds can only come
    // from the lent red light, which stands on the sampled point and so gives its whole colour, 1
    // in red.
    static const lightstyle_t dark[256] = {};
    const dlight_t red = {{0, 0, 64}, {1, 0, 0}, 256, 0, {}};
    const draw_lights_t lent = {dark, &red, 1, 0};
    const vec3_t point = {0, 0, 64};
    vec3_t out;
    R_LightColorFor(nullptr, point, out, true, 256, lent);
    EXPECT_NEAR(out[0], 1, 1e-4) << "the lent light alone: the floor is dark under the lent styles";
    EXPECT_NEAR(out[1], 0, 1e-4);
    // The same point asked again without lent lights must give the floor's 128 and 64 over 255,
    // with no red added and nothing darkened. These values carry no factor of 2, unlike a wall in
    // the window.
    R_LightColorAt(point, out);
    EXPECT_NEAR(out[0], 128 / 255.0f, 1e-4) << "the view's own: the floor alone";
    EXPECT_NEAR(out[1], 64 / 255.0f, 1e-4);
}

TEST_F(World, LightAtAPointComesFromTheFloorBelowAndTheLights)
{
    WriteTexture("test/grey", Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}));
    vec3_t out;
    const vec3_t above_floor = {0, 0, 64};
    // Asked before any map is loaded, which works only because the fixture clears the world
    // pointer after each test.
    R_LightColorAt(above_floor, out);
    EXPECT_EQ(out[0], 1) << "without a world every point is fully lit";
    WriteMap("lamp", TestRoom("test/grey", {{{128, 64, 32}, 0}}));
    Load("lamp");
    Draw({0, 0, 128}, 0, 0);
    struct Case {
        const char* what;
        std::array<float, 3> point;
        std::vector<dlight_t> lights;
        std::array<float, 3> want;
    };
    // In the second case the search down from 5000 ends at 2952, still far above the room, and
    // gives black. In the last, the light is 336 units away with an intensity of 300, so it falls
    // short and must not subtract anything. A sum may pass 1, as in 1 + 128/255; it is not clamped
    // here.
    const Case cases[] = {
        {"the floor's samples", {0, 0, 64}, {}, {128 / 255.0f, 64 / 255.0f, 32 / 255.0f}},
        {"nothing within 2048 below", {0, 0, 5000}, {}, {0, 0, 0}},
        {"a light on the point adds its colour", {0, 0, 64}, {{{0, 0, 64}, {1, 0, 0}, 256, 0, {}}},
         {1 + 128 / 255.0f, 64 / 255.0f, 32 / 255.0f}},
        {"a light farther than its intensity adds nothing", {0, 0, 64}, {{{0, 0, 400}, {1, 0, 0}, 300, 0, {}}},
         {128 / 255.0f, 64 / 255.0f, 32 / 255.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lights = c.lights;
        // The new lights reach the query only through a view, so each case draws before it asks.
        Draw({0, 0, 128}, 0, 0);
        const vec3_t point = {c.point[0], c.point[1], c.point[2]};
        R_LightColorAt(point, out);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i], c.want[i], 1e-4) << i;
    }
    // burn_pickcolor takes the colour of the lit wall under the view, and says so when none.
    lights.clear();
    Draw({0, 0, 128}, 0, 0);
    // The command works from the last view, which here faces a wall under light 128, 64, 32. For
    // the second try the view stands far above the room looking up, where there is no wall to
    // find.
    ASSERT_TRUE(host.Command("burn_pickcolor"));
    EXPECT_NEAR(host.Cvar("burn_r")->value, 128 / 255.0f, 1e-3);
    EXPECT_NEAR(host.Cvar("burn_b")->value, 32 / 255.0f, 1e-3);
    Draw({0, 0, 5000}, -90, 0);
    host.prints.clear();
    ASSERT_TRUE(host.Command("burn_pickcolor"));
    EXPECT_EQ(host.Prints(), "Couldn't find a color\n");
}

TEST_F(World, InlineModelsAndTheModelList)
{
    WriteMap("items", Tool_ItemRoomScene());
    EXPECT_THROW(host.exports.R_MapRegistrationModel("*1"), RefHostError) << "no world yet";
    Load("items");
    rmodel_t* door = host.exports.R_MapRegistrationModel("*1");
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->kind, MOD_BRUSH);
    EXPECT_GT(door->model_surface_count, 0);
    EXPECT_EQ(door->leaf_count, 0);
    EXPECT_EQ(r_worldmodel->first_model_surface, 0);
    // The map has one inline model, so 2 is past the end. Number 0 is the world itself and may not
    // be asked for this way, and a star without a number is refused with the same text.
    for (const char* bad : {"*0", "*2", "*"}) {
        SCOPED_TRACE(bad);
        try {
            host.exports.R_MapRegistrationModel(bad);
            ADD_FAILURE() << "accepted";
        } catch (const RefHostError& e) {
            EXPECT_STREQ(e.what(), "bad inline model number");
        }
    }
    EXPECT_EQ(host.exports.R_MapRegistrationModel("models/missing.md2"), nullptr);
    host.prints.clear();
    ASSERT_TRUE(host.Command("modellist"));
    const std::string list = host.Prints();
    // A search from the back limited to position 0 finds the heading only at the very start of the
    // output. The total has to equal the world's own memory, so the inline door and the missing
    // file add nothing to it.
    EXPECT_EQ(list.rfind("Loaded models:\n", 0), 0u) << list;
    EXPECT_NE(list.find(" : maps/items.bsp\n"), std::string::npos) << list;
    EXPECT_NE(list.find("Total resident: " + std::to_string(r_worldmodel->hunk_used) + "\n"), std::string::npos) << list;

    // No overlay lies beside the map: it carries no overlay surfaces and no overlay belongs to it.
    EXPECT_STREQ(ovl.map_name, "maps/items.bsp");
    EXPECT_EQ(ovl.model, nullptr);
    EXPECT_FALSE(ovl.active);
    EXPECT_FALSE(ovl.ready);
    EXPECT_EQ(r_worldmodel->overlay_surface_count, 0);

    // While the lag trace runs, a load of a name not yet in the table is timed as a model event.
    Lag_Clear();
    struct LagCase {
        const char* trace;
        const char* name;
        bool recorded;
    };
    const LagCase lag_cases[] = {
        {"0", "models/quiet.md2", false}, {"1", "models/late.md2", true},   // missing files load too
        {"1", "*1", false},               {"1", "maps/items.bsp", false},   // inline, and in the table
    };
    for (const LagCase& c : lag_cases) {
        SCOPED_TRACE(std::string(c.name) + " with cl_lagtrace " + c.trace);
        host.SetCvar("cl_lagtrace", c.trace);
        const size_t events = Lag_Events().size();
        const int loads = Prof_ModelLoads();
        host.exports.R_MapRegistrationModel(c.name);
        // Fatal on purpose: the checks below look at the last event, which must exist. Events and
        // loads are compared with their counts before the call, so the cases need no clearing
        // between them.
        ASSERT_EQ(Lag_Events().size(), events + (c.recorded ? 1 : 0));
        EXPECT_EQ(Prof_ModelLoads(), loads + (c.recorded ? 1 : 0));
        if (!c.recorded) continue;
        EXPECT_EQ(Lag_Events().back().kind, "model");
        EXPECT_EQ(Lag_Events().back().name, c.name);
        EXPECT_GE(Lag_Events().back().value, 0);
    }
    host.SetCvar("cl_lagtrace", "0");
    Lag_Clear();
}

TEST_F(World, HiddenFacesAreReadFromTheirList)
{
    WriteTexture("test/grey", Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}));
    bsp_scene_t scene = TestRoom("test/grey", {{{128, 128, 128}, 0}});
    scene.brushes[5].surface_flags = SURF_SKY;   // the ceiling
    WriteMap("hide", scene);
    Load("hide");
    const int faces = r_worldmodel->surface_count;
    int sky = -1;
    for (int i = 0; i < faces && sky < 0; i++)
        if (r_worldmodel->surfaces[i].texinfo->flags & SURF_SKY) sky = i;
    ASSERT_GE(sky, 0);
    // Two faces to hide, moved off the first sky face when it sits at 12 or 40, because a sky face
    // is refused. Face 3 also takes the second place in a map with 40 faces or fewer.
    const int other = sky == 12 ? 13 : 12, also = sky == 40 ? 3 : (faces > 40 ? 40 : 3);
    struct Case {
        std::string value;
        std::vector<int> hidden;
        std::string said;
    };
    // The first value is read up to its first bad word: both numbers before it still count, and
    // the 7 after it does not. The face count itself is the first number out of range. A list that
    // hides nothing prints no summary, and the empty one says nothing at all.
    const std::vector<Case> cases = {
        {std::to_string(other) + ", " + std::to_string(also) + " x 7", {other, also},
         "r_hidefaces: \"x 7\" is not a face number (rest ignored)\nr_hidefaces: 2 faces hidden\n"},
        {std::to_string(faces), {},
         "r_hidefaces: face " + std::to_string(faces) + " out of range (0.." + std::to_string(faces - 1) + ")\n"},
        {std::to_string(sky), {}, "r_hidefaces: face " + std::to_string(sky) + " is sky (not hidden)\n"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        host.SetCvar("r_hidefaces", c.value);
        // The list is applied when a view is drawn and not when the cvar is set, so the output is
        // emptied just before the draw and then compared whole.
        host.prints.clear();
        Draw({0, 0, 128}, 0, 0);
        EXPECT_EQ(host.Prints(), c.said);
        // All faces are checked, not just the listed ones: every new value replaces the list
        // before it, so faces hidden by the previous case must be visible again.
        for (int i = 0; i < faces; i++) {
            const bool want = std::find(c.hidden.begin(), c.hidden.end(), i) != c.hidden.end();
            EXPECT_EQ((r_worldmodel->surfaces[i].flags & SURFACE_HIDDEN) != 0, want) << i;
        }
        host.prints.clear();
        Draw({0, 0, 128}, 0, 0);
        EXPECT_EQ(host.Prints(), "") << "applied once per change";
    }
}

// MD2 models registered by path: counts, skins and record bounds from the file; the same path
// gives the same record; a broken file ends the map load with its reason; a hires/ copy is
// drawn only when its frames match.
TEST_F(World, AliasModelsRegisterFromTheirFiles)
{
    WriteMap("items", Tool_ItemRoomScene());
    tool_rgba_t skin{8, 8, std::vector<uint8_t>(8 * 8 * 4, 200)};
    WriteTexture("box", skin);
    const float mins[3] = {-4, -4, 0}, maxs[3] = {4, 4, 100};
    auto write_model = [&](const std::string& path, int frames) {
        ASSERT_TRUE(host.WriteGameFile(path, Tool_Md2Bytes(Tool_Md2Box(mins, maxs, frames, "textures/box.tga"))));
    };
    write_model("models/box.md2", 4);
    write_model("models/tall.md2", 2);
    write_model("hires/models/tall.md2", 2);
    write_model("models/short.md2", 2);
    write_model("hires/models/short.md2", 3);
    std::string broken = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, ""));
    // The file is valid but for its frame count, so the refusal has to come from that field alone.
    Tool_PatchInt(broken, MD2_OFS_NUM_FRAMES, 0);
    ASSERT_TRUE(Tool_WriteFile((host.GameDir() / "models/broken.md2").string(), std::vector<uint8_t>(broken.begin(), broken.end())));

    // The registration is left open while the models are asked for, as a map load would do it; its
    // end comes only after the broken file has been refused.
    host.exports.R_MapRegistrationStart("items");
    host.prints.clear();
    rmodel_t* box = host.exports.R_MapRegistrationModel("models/box.md2");
    ASSERT_NE(box, nullptr) << host.Prints();
    EXPECT_EQ(box->kind, MOD_ALIAS);
    ASSERT_NE(box->alias, nullptr);
    EXPECT_EQ(box->alias->num_frames, 4);
    EXPECT_EQ(box->alias->num_indices, 36);
    // The box's top is 100 in the first frame and has risen by 3 in the fourth, so the bounds are
    // shown to be kept per frame.
    EXPECT_FLOAT_EQ(box->alias->frames[3].maxs[2], 103);
    ASSERT_NE(box->skins[0], nullptr);
    EXPECT_STREQ(box->skins[0]->name, "textures/box.tga");
    EXPECT_EQ(box->skins[1], nullptr);
    // The record's own bounds are 64 units on each axis although the box measures 8 by 8 by 100,
    // so they are not taken from its vertices. The real sizes are in the frames.
    for (int a = 0; a < 3; a++) EXPECT_EQ(box->maxs[a] - box->mins[a], 64);
    EXPECT_GT(box->hunk_used, 0);
    EXPECT_EQ(host.exports.R_MapRegistrationModel("models/box.md2"), box);

    rmodel_t* tall = host.exports.R_MapRegistrationModel("models/tall.md2");
    ASSERT_NE(tall, nullptr);
    rmodel_t* shrt = host.exports.R_MapRegistrationModel("models/short.md2");
    ASSERT_NE(shrt, nullptr);
    const std::string said = host.Prints();
    EXPECT_NE(said.find("Mod_ForName: models/tall.md2 replaced by hires/models/tall.md2\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Mod_ForName: hires/models/short.md2 rejected: its frame count differs from the original's "
                        "(using the original)\n"),
              std::string::npos)
        << said;
    // The rejected copy has three frames, so two shows that the original was drawn from and not
    // merely named in the message.
    EXPECT_EQ(shrt->alias->num_frames, 2);

    try {
        host.exports.R_MapRegistrationModel("models/broken.md2");
        ADD_FAILURE() << "accepted";
    } catch (const RefHostError& e) {
        EXPECT_STREQ(e.what(), "model models/broken.md2 has no frames");
    }
    host.exports.R_MapRegistrationEnd();
    // The refusal in the middle must not cost the models already registered: the box was asked for
    // in this map and so survives the registration's end.
    EXPECT_EQ(box->kind, MOD_ALIAS) << "registered in this map";

    // The next map does not ask for the box: its record is freed at the registration's end.
    host.exports.R_MapRegistrationStart("items");
    host.exports.R_MapRegistrationEnd();
    EXPECT_EQ(host.exports.R_MapRegistrationModel("models/missing.md2"), nullptr);
    host.prints.clear();
    ASSERT_TRUE(host.Command("modellist"));
    EXPECT_EQ(host.Prints().find("models/box.md2"), std::string::npos) << host.Prints();
}

// Sprites registered by path: one image per frame, the effect settings of their .props only
// when something differs, and a bad file ending the map load with its reason.
TEST_F(World, SpritesRegisterWithTheirFrameImagesAndProperties)
{
    WriteMap("items", Tool_ItemRoomScene());
    WriteTexture("flame", tool_rgba_t{4, 4, std::vector<uint8_t>(4 * 4 * 4, 255)});
    auto write = [&](const std::string& path, const std::string& bytes) {
        ASSERT_TRUE(host.WriteGameFile(path, bytes));
    };
    std::vector<sp2_frame_desc_t> frames(2);
    frames[0].name = "textures/flame.tga";
    frames[1].name = "textures/flame.tga";
    write("sprites/plain.sp2", Tool_Sp2Bytes(frames));
    write("sprites/tinted.sp2", Tool_Sp2Bytes(frames));
    write("sprites/tinted.sp2.props", "blend = modulate\n");
    // One frame more than the 64 a sprite may have.
    write("sprites/bad.sp2", Tool_Sp2Bytes(std::vector<sp2_frame_desc_t>(65)));

    host.exports.R_MapRegistrationStart("items");
    rmodel_t* plain = host.exports.R_MapRegistrationModel("sprites/plain.sp2");
    ASSERT_NE(plain, nullptr) << host.Prints();
    EXPECT_EQ(plain->kind, MOD_SPRITE);
    ASSERT_NE(plain->skins[1], nullptr);
    EXPECT_STREQ(plain->skins[1]->name, "textures/flame.tga");
    EXPECT_EQ(plain->skins[2], nullptr);
    // A sprite without a properties file gets no record at all, so code that draws sprites has to
    // expect a null pointer here.
    EXPECT_EQ(plain->sprite_props, nullptr);
    rmodel_t* tinted = host.exports.R_MapRegistrationModel("sprites/tinted.sp2");
    ASSERT_NE(tinted, nullptr);
    ASSERT_NE(tinted->sprite_props, nullptr) << host.Prints();
    // Only the blend was named in the file, so only its flag may be set. The texture name was not
    // given there; it is that of the sprite's own frame.
    EXPECT_EQ(tinted->sprite_props->differs, FXD_BLEND);
    EXPECT_EQ(tinted->sprite_props->blend, 3);
    EXPECT_STREQ(tinted->sprite_props->texture, "textures/flame.tga");
    try {
        host.exports.R_MapRegistrationModel("sprites/bad.sp2");
        ADD_FAILURE() << "accepted";
    } catch (const RefHostError& e) {
        EXPECT_STREQ(e.what(), "sprites/bad.sp2 has too many frames (65 > 64)");
    }
    host.exports.R_MapRegistrationEnd();
    // Registered again in the next map, its frames are found again.
    host.exports.R_MapRegistrationStart("items");
    rmodel_t* again = host.exports.R_MapRegistrationModel("sprites/plain.sp2");
    host.exports.R_MapRegistrationEnd();
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->skins[0], nullptr);
    EXPECT_STREQ(again->skins[0]->name, "textures/flame.tga");
}

// gl_showtris outlines in white every fan triangle the two-pass path drew: a grey room shows
// no white pixel without it and many with it; faces drawn in one multitexture pass are left.
TEST_F(World, TriangleOutlinesCoverTheTwoPassFacesOnly)
{
    WriteTexture("test/grey", Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}));
    WriteMap("tris", TestRoom("test/grey", {{{128, 128, 128}, 0}}));
    Load("tris");
    // The outlines belong to the classic walk; the render cache draws without them.
    host.SetCvar("r_worldfast", "0");
    // Counts the pixels that are exactly white. The grey walls read about 100 under light byte
    // 128, so none of them can be mistaken for an outline. The read starts at the window's height
    // less the view's, which picks the top rows where the view lies.
    auto white_pixels = [this] {
        std::vector<uint8_t> rgba(static_cast<size_t>(kViewWidth) * kViewHeight * 4);
        gl.glReadPixels(0, glimp.height - kViewHeight, kViewWidth, kViewHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        int n = 0;
        for (size_t i = 0; i < rgba.size(); i += 4) n += rgba[i] == 255 && rgba[i + 1] == 255 && rgba[i + 2] == 255;
        return n;
    };
    const bool multitexture = r_images.multitexture;
    struct Case {
        const char* showtris;
        bool two_pass;
        bool outlined;
    };
    for (const Case& c : {Case{"0", true, false}, Case{"1", true, true}, Case{"1", false, false}}) {
        SCOPED_TRACE(std::string("gl_showtris ") + c.showtris + (c.two_pass ? " two-pass" : " multitexture"));
        host.SetCvar("gl_showtris", c.showtris);
        // Each case sets the path anew from the driver's saved ability. The third needs the second
        // texture unit and is passed over without it, as the two-pass walk would draw outlines
        // there.
        r_images.multitexture = multitexture && !c.two_pass;
        if (!c.two_pass && !multitexture) continue;   // a driver without the second unit has one path
        Draw({0, 0, 128}, 20, 30);
        const int white = white_pixels();
        if (c.outlined)
            EXPECT_GT(white, kViewWidth);   // at least a line's worth across the view
        else
            EXPECT_EQ(white, 0);
    }
    r_images.multitexture = multitexture;
    host.SetCvar("gl_showtris", "0");
    host.SetCvar("r_worldfast", "1");
}

}  // namespace
