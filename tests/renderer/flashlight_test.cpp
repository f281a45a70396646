// Projected flashlights read back from the window, on each world path (the classic walk, the
// render cache, the shader lighting path): the cone's middle against its rim, a pillar's shadow
// on the wall behind it and its absence without shadow maps, also cast by a brush entity;
// faces without a lightmap (water, an unlit pane of glass) brightened; alias models handed to
// the model drawing's caster when inside the light's volume; and the frame's
// records (the first four kept, fov and range defaults, shadowed lights and their quadrants,
// the atlas size classes, a derived right vector, a cone wider than a half turn).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "renderer/gl/glimp.h"
#include "renderer/world/r_flashlight.h"
#include "renderer/r_frame.h"
#include "renderer/models/r_model.h"
#include "renderer/world/r_worldgpu.h"
#include "shared/bspfile.h"
#include "shared/collision.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/md2_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/wall_pics.h"

namespace flashlight_test {

using fl_rgb_t = std::array<int, 3>;
constexpr int kFlWidth = 320, kFlHeight = 240;

class Flashlight : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.UseSmallWindow();
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
    }
    void TearDown() override
    {
        host.Shutdown();
        r_worldmodel = nullptr;
    }
    // A dim grey room 1024 wide, with extra brushes inside and brush models *1, *2, ...
    void LoadRoom(const std::vector<bsp_brush_t>& inside, const std::vector<bsp_brush_t>& models = {})
    {
        std::filesystem::create_directories(host.GameDir() / "textures/test");
        ASSERT_TRUE(Tool_WriteFile((host.GameDir() / "textures/test/grey.tga").string(),
                                   Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {120, 120, 120}, {}, 1), 32,
                                                  tga_kind_t::Plain)));
        bsp_scene_t scene;
        Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
        for (const bsp_brush_t& b : inside) scene.brushes.push_back(b);
        for (const bsp_brush_t& b : models) scene.models.push_back({b});
        for (bsp_brush_t& b : scene.brushes) b.texture = "test/grey";
        for (auto& model : scene.models) model[0].texture = "test/grey";
        scene.lights = {{{16, 16, 16}, 0}};
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(Tool_BuildBsp(scene, bytes, &error)) << error;
        std::filesystem::create_directories(host.GameDir() / "maps");
        ASSERT_TRUE(Tool_WriteFile((host.GameDir() / "maps/torch.bsp").string(), bytes));
        host.exports.R_MapRegistrationStart("torch");
        host.exports.R_MapRegistrationEnd();
        ASSERT_NE(r_worldmodel, nullptr) << host.Prints();
    }
    // One view from `eye` looking along +x, with the given flashlights.
    void Draw(std::array<float, 3> eye, const std::vector<flashlight_t>& lights)
    {
        host.exports.R_BeginFrame(0);
        host.exports.R_SetFlashlights(lights.data(), static_cast<int>(lights.size()));
        refdef_t view{};
        view.width = kFlWidth;
        view.height = kFlHeight;
        view.fov_x = 90;
        view.fov_y = 73.74f;
        for (int i = 0; i < 3; i++) view.vieworg[i] = eye[i];
        view.lightstyles = styles;
        view.entities = entities.data();
        view.num_entities = static_cast<int>(entities.size());
        host.exports.R_RenderRefdef(&view);
    }
    fl_rgb_t Pixel(int x, int y)
    {
        uint8_t p[4] = {};
        gl.glReadPixels(x, glimp.height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }

    // Picks a world path for the next frames.
    struct FlPath {
        const char* name;
        const char* worldfast;
        const char* worldshader;
        bool cache;
    };
    void UsePath(const FlPath& path)
    {
        host.SetCvar("r_worldfast", path.worldfast);
        host.SetCvar("r_worldshader", path.worldshader);
    }
    // The frame just drawn went the path's way: the cache, or the world program the flashlit
    // faces are queued into.
    void ExpectPathTaken(const FlPath& path)
    {
        EXPECT_EQ(RC_DrewThisFrame(), path.cache);
        if (!path.cache) {
            EXPECT_GT(rw_stats.shader_surfaces, 0);
        }
    }
    static constexpr FlPath kPaths[] = {
        {"classic walk", "0", "0", false}, {"render cache", "1", "0", true}, {"shader path", "1", "1", false}};

    RefHost host;
    lightstyle_t styles[256];
    std::vector<render_entity_t> entities;
};

int FlSum(const fl_rgb_t& c) { return c[0] + c[1] + c[2]; }

}  // namespace flashlight_test

using namespace flashlight_test;

TEST_F(Flashlight, ConeIsBrighterInItsMiddleThanAtItsRim)
{
    LoadRoom({});
    const std::array<float, 3> eye = {-200, 0, 128};
    for (const FlPath& path : kPaths) {
        SCOPED_TRACE(path.name);
        UsePath(path);
        Draw(eye, {});
        const fl_rgb_t dark = Pixel(kFlWidth / 2, kFlHeight / 2);
        // A 40 degree cone on the wall 712 units ahead: its rim lies 20 degrees off the axis,
        // about 58 pixels from the middle at 90 degrees across 320 pixels.
        Draw(eye, {FlLight(eye, {512, 0, 128}, 40, 2000)});
        ASSERT_GT(FL_LightCount(), 0) << host.Prints();
        ExpectPathTaken(path);
        const fl_rgb_t middle = Pixel(kFlWidth / 2, kFlHeight / 2);
        const fl_rgb_t rim = Pixel(kFlWidth / 2 + 50, kFlHeight / 2);
        const fl_rgb_t outside = Pixel(kFlWidth / 2 + 80, kFlHeight / 2);
        EXPECT_GT(FlSum(middle), FlSum(dark) + 90);
        EXPECT_GT(FlSum(middle), FlSum(rim) + 30);
        EXPECT_GT(FlSum(rim), FlSum(outside));
        for (int c = 0; c < 3; c++) EXPECT_NEAR(outside[c], dark[c], 2) << "outside the cone, channel " << c;
    }
}

TEST_F(Flashlight, PillarShadowGoesAwayWithoutShadowMaps)
{
    // A light from the side aims at the wall's middle past a pillar half way; the eye looks at
    // the same point from where the pillar does not hide it. The pillar is a world brush, or a
    // brush model drawn as a static entity, which the render cache draws with the world.
    bsp_brush_t pillar;
    pillar.mins = {140, -116, 0};
    pillar.maxs = {172, -84, 256};
    const std::array<float, 3> eye = {-200, 0, 128}, from = {-200, -200, 128};
    const flashlight_t light = FlLight(from, {512, 0, 128}, 40, 2000);
    for (const bool entity : {false, true}) {
        SCOPED_TRACE(entity ? "pillar entity" : "world pillar");
        entities.clear();
        if (entity) {
            LoadRoom({}, {pillar});
            entities.push_back(render_entity_t{});
            entities[0].model = host.exports.R_MapRegistrationModel("*1");
            ASSERT_NE(entities[0].model, nullptr);
        } else {
            LoadRoom({pillar});
        }
        for (const FlPath& path : kPaths) {
            SCOPED_TRACE(path.name);
            UsePath(path);
            host.SetCvar("r_flashlight_shadows", "1");
            Draw(eye, {light});   // a cache left unbuilt at the map's load is built by this frame
            Draw(eye, {light});
            ASSERT_EQ(FL_AtlasSize(), 1024);
            ASSERT_TRUE(FL_Light(0) && FL_Light(0)->shadowed);
            ExpectPathTaken(path);
            EXPECT_EQ(FL_Light(0)->cache_casters, path.worldfast[0] == '1') << "the cache casts where it is kept";
            const fl_rgb_t shadowed = Pixel(kFlWidth / 2, kFlHeight / 2);
            const fl_rgb_t beside = Pixel(kFlWidth / 2 + 30, kFlHeight / 2);
            EXPECT_GT(FlSum(beside), FlSum(shadowed) + 60) << "the pillar's dark patch";
            host.SetCvar("r_flashlight_shadows", "0");
            Draw(eye, {light});
            EXPECT_FALSE(FL_Light(0)->shadowed);
            const fl_rgb_t open = Pixel(kFlWidth / 2, kFlHeight / 2);
            EXPECT_GT(FlSum(open), FlSum(shadowed) + 60) << "no shadow maps, no patch";
        }
    }
}

TEST_F(Flashlight, LightsWarpedAndUnlitTranslucentFaces)
{
    // Faces without a lightmap drawn outside the cache's and the sets' programs: water, and a
    // pane of glass whose blend comes from its texture flags. The light's range stops short of
    // the walls, so only the face itself can brighten.
    bsp_brush_t water;
    water.mins = {-150, -300, 0};
    water.maxs = {400, 300, 32};
    water.contents = CONTENTS_WATER;
    water.surface_flags = SURF_WARP;
    bsp_brush_t glass;
    glass.mins = {-54, -100, 0};
    glass.maxs = {-50, 100, 256};
    glass.contents = CONTENTS_WINDOW;
    glass.surface_flags = SURF_TRANS33;
    glass.unlit = true;
    const std::array<float, 3> eye = {-200, 0, 128};
    const struct {
        const char* what;
        bsp_brush_t brush;
        std::array<float, 3> target;
        float range;
        int x, y;   // the target's pixel
    } cases[] = {
        {"water", water, {0, 0, 32}, 600, kFlWidth / 2, 197},
        {"glass", glass, {-54, 0, 128}, 300, kFlWidth / 2, kFlHeight / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoadRoom({c.brush});
        for (const FlPath& path : kPaths) {
            SCOPED_TRACE(path.name);
            UsePath(path);
            Draw(eye, {});
            const fl_rgb_t dark = Pixel(c.x, c.y);
            Draw(eye, {FlLight(eye, c.target, 40, c.range)});
            ASSERT_GT(FL_LightCount(), 0);
            EXPECT_GT(FlSum(Pixel(c.x, c.y)), FlSum(dark) + 60);
        }
    }
}

namespace flashlight_test {
std::vector<const render_entity_t*> fl_alias_casts;
void FlRecordAliasCast(const render_entity_t* e) { fl_alias_casts.push_back(e); }
}  // namespace flashlight_test

TEST_F(Flashlight, AliasModelsInsideTheConeCastThroughTheModelHook)
{
    LoadRoom({});
    // A stand-in alias model: the shadow passes read its radius and that it is loaded; the
    // entity pass is off, so nothing else draws it.
    static int loaded;
    rmodel_t model{};
    model.kind = MOD_ALIAS;
    model.radius = 20;
    model.alias = reinterpret_cast<aliasmodel_t*>(&loaded);
    host.SetCvar("r_drawentities", "0");
    FL_SetAliasCasterHook(FlRecordAliasCast);
    const std::array<float, 3> from = {-200, 0, 128};
    const struct {
        const char* what;
        std::array<float, 3> origin;
        uint32_t flags;
        int near_entity;
        bool casts;
    } cases[] = {
        {"in the cone", {300, 0, 128}, 0, 0, true},
        {"beside the cone", {300, 400, 128}, 0, 0, false},
        {"behind the light", {-400, 0, 128}, 0, 0, false},
        {"beyond the range", {1300, 0, 128}, 0, 0, false},
        {"at another's light", {-190, 0, 128}, 0, 0, true},
        {"at another's light that asks", {-190, 0, 128}, 0, 1, false},
        {"at the viewer's own light", {-190, 0, 128}, FLASHLIGHT_OWN, 0, false},
        {"a step ahead of the own light", {-160, 0, 128}, FLASHLIGHT_OWN, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        flashlight_t light = FlLight(from, {512, 0, 128}, 40, 1000);
        light.flags = c.flags;
        light.near_entity = c.near_entity;
        entities.assign(1, render_entity_t{});
        entities[0].model = &model;
        for (int a = 0; a < 3; a++) entities[0].origin[a] = c.origin[a];
        fl_alias_casts.clear();
        Draw({-300, 0, 128}, {light});
        ASSERT_TRUE(FL_Light(0) && FL_Light(0)->shadowed);
        EXPECT_EQ(fl_alias_casts.size(), c.casts ? 1u : 0u);
    }
    FL_SetAliasCasterHook(nullptr);
    entities.clear();
}

// With no hook set, an alias model in the cone casts through the model drawing's own caster: a
// box model where the pillar of the test above stands leaves its dark patch on the wall.
TEST_F(Flashlight, AliasModelShadowComesFromTheDrawingsCaster)
{
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 256};
    ASSERT_TRUE(host.WriteGameFile("models/fl_box.md2", Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, "models/fl_box.pcx"))));
    LoadRoom({});
    host.SetCvar("r_drawentities", "0");   // only the shadow passes see the box
    entities.assign(1, render_entity_t{});
    entities[0].model = host.exports.R_MapRegistrationModel("models/fl_box.md2");
    ASSERT_NE(entities[0].model, nullptr) << host.Prints();
    entities[0].origin[0] = 156;
    entities[0].origin[1] = -100;
    const std::array<float, 3> eye = {-200, 0, 128}, from = {-200, -200, 128};
    const flashlight_t light = FlLight(from, {512, 0, 128}, 40, 2000);
    host.SetCvar("r_flashlight_shadows", "1");
    Draw(eye, {light});
    Draw(eye, {light});
    ASSERT_TRUE(FL_Light(0) && FL_Light(0)->shadowed);
    const fl_rgb_t shadowed = Pixel(kFlWidth / 2, kFlHeight / 2);
    const fl_rgb_t beside = Pixel(kFlWidth / 2 + 30, kFlHeight / 2);
    EXPECT_GT(FlSum(beside), FlSum(shadowed) + 60) << "the box's dark patch";
    entities.clear();
}

TEST_F(Flashlight, RecordsGiveTheFrameItsLights)
{
    LoadRoom({});
    const std::array<float, 3> eye = {-200, 0, 128};
    // Five records keep the first four; fov 8 and range 50 take the cvars, fov 150 and range
    // 100 stay; a cone wider than a half turn stays a cone.
    std::vector<flashlight_t> five;
    const float fovs[5] = {8, 150, 30, 200, 60}, ranges[5] = {50, 100, 1000, 900, 700};
    for (int k = 0; k < 5; k++) five.push_back(FlLight(eye, {512, 0, 128}, fovs[k], ranges[k]));
    host.SetCvar("r_flashlight_fov", "70");
    host.SetCvar("r_flashlight_range", "500");
    host.SetCvar("r_flashlight_max_shadows", "2");
    Draw(eye, five);
    EXPECT_EQ(FL_RecordCount(), 4);
    ASSERT_EQ(FL_LightCount(), 4);
    EXPECT_EQ(FL_Light(4), nullptr);
    const struct {
        float fov, range;
        bool shadowed;
        int qx, qy;
    } want[4] = {{70, 500, true, 0, 0}, {150, 100, true, 512, 0}, {30, 1000, false, 0, 512}, {200, 900, false, 512, 512}};
    for (int k = 0; k < 4; k++) {
        const fl_light_t* l = FL_Light(k);
        EXPECT_FLOAT_EQ(l->fov, want[k].fov) << k;
        EXPECT_FLOAT_EQ(l->range, want[k].range) << k;
        EXPECT_EQ(l->shadowed, want[k].shadowed) << k;
        EXPECT_EQ(l->quadrant_x, want[k].qx) << k;
        EXPECT_EQ(l->quadrant_y, want[k].qy) << k;
        for (float v : l->matrix) EXPECT_TRUE(std::isfinite(v)) << k;
    }
    // The widest cone still projects: its x scale (the length of the first row's axis part)
    // stays positive and tiny.
    const float* row = FL_Light(3)->matrix;
    const float scale = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    EXPECT_GT(scale, 0);
    EXPECT_LT(scale, 0.05f);
    // None at all: no lights this frame.
    Draw(eye, {});
    EXPECT_EQ(FL_LightCount(), 0);
}

TEST_F(Flashlight, ShadowResolutionPicksItsSizeClass)
{
    LoadRoom({});
    const std::array<float, 3> eye = {-200, 0, 128};
    const struct {
        const char* value;
        int size;
    } cases[] = {{"700", 1024}, {"3000", 2048}, {"512", 512}, {"2047", 1024}, {"1024", 1024}};
    for (const auto& c : cases) {
        host.SetCvar("r_flashlight_shadow_res", c.value);
        Draw(eye, {FlLight(eye, {512, 0, 128}, 40, 2000)});
        EXPECT_EQ(FL_AtlasSize(), c.size) << c.value;
    }
}

TEST(FlashlightMath, DerivedRightVectorAndCookie)
{
    // Straight down with no right vector still gives an orthonormal view.
    flashlight_t down{};
    down.forward[2] = -1;
    float view[16], projection[16];
    FL_BuildProjection(&down, 60, 900, view, projection);
    const float* right = &view[0];
    const float* up = &view[4];
    EXPECT_NEAR(right[0] * right[0] + right[1] * right[1] + right[2] * right[2], 1, 1e-5);
    EXPECT_NEAR(up[0] * up[0] + up[1] * up[1] + up[2] * up[2], 1, 1e-5);
    EXPECT_NEAR(right[0] * up[0] + right[1] * up[1] + right[2] * up[2], 0, 1e-5);
    EXPECT_NEAR(right[2], 0, 1e-5) << "right lies level";
    // The cookie: bright in the middle, dimmer towards the rim, black outside the disc.
    unsigned char middle[4], ring[4], corner[4];
    FL_CookieTexel(128, 128, middle);
    FL_CookieTexel(128, 128 + 110, ring);
    FL_CookieTexel(0, 0, corner);
    EXPECT_GT(middle[0], ring[0]);
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 0);
    EXPECT_EQ(corner[3], 255);
}
