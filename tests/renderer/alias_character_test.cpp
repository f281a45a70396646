// Characters of the sample game (head, body and legs parts with their 001 skins, as the
// engine names them) standing in a lit room, read back from the window on the classic world
// walk and on the shader path: each body shows its skin lit by the light below it, by the
// light source the game chose for it, and by a gunman's muzzle flash, as the alias lighting
// formulas give; the flash also lights the floor beneath it orange.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "renderer/gl/glimp.h"
#include "renderer/models/r_model.h"
#include "renderer/r_frame.h"
#include "shared/vertex_normals.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/character_models.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/wall_pics.h"

namespace {

using cast_rgb_t = std::array<int, 3>;
constexpr int kCastWidth = 320, kCastHeight = 240;
constexpr float kCastEye[3] = {-200, 0, 43};   // level with the middle of a body
constexpr float kCastFloorLight = 128 / 255.0f;
constexpr float kCastFrontFace = 1.23f;         // table brightness of a front face at yaw 0
constexpr int kCastFlag = 0x40;        // what the game sets on every character

struct cast_member_t {
    const char* type;
    float y;           // the character stands at (0, y, 24), facing the eye
    cast_rgb_t body;        // its body skin
};
const cast_member_t kCastMembers[] = {{"thug", 30, {160, 110, 90}}, {"runt", -30, {120, 120, 180}}};

struct cast_world_path_t {
    const char* what;
    const char* worldfast;
    const char* worldshader;
};
constexpr cast_world_path_t kCastPaths[] = {{"classic walk", "0", "0"}, {"shader path", "1", "1"}};

class AliasCharacters : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.UseSmallWindow();
        host.SetCvar("intensity", "1");
        host.SetCvar("gl_shadows", "0");   // the floor under the flash stays clear
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
        ASSERT_TRUE(host.WriteGameFile("textures/test/grey.tga",
                                       Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}, {}, 1), 32,
                                                      tga_kind_t::Plain)));
        for (const pak_file_t& f : Tool_CharacterModelFiles()) ASSERT_TRUE(host.WriteGameFile(f.name, f.data));
        bsp_scene_t scene;
        Tool_AddRoom(scene, {-384, -256, 0}, {256, 256, 256});
        for (bsp_brush_t& b : scene.brushes) b.texture = "test/grey";
        scene.lights = {{{128, 128, 128}, 0}};
        std::vector<uint8_t> map;
        std::string error;
        ASSERT_TRUE(Tool_BuildBsp(scene, map, &error)) << error;
        ASSERT_TRUE(host.WriteGameFile("maps/room.bsp", map));
        host.exports.R_MapRegistrationStart("room");
        for (const cast_member_t& c : kCastMembers)
            for (const char* part : {"head", "legs", "body"}) {
                const std::string name = std::string("models/actors/") + c.type + "/" + part + ".mdx";
                rmodel_t* m = host.exports.R_MapRegistrationModel(name.c_str());
                ASSERT_NE(m, nullptr) << name << host.Prints();
                // The engine's skin list of the part: the name, then its two pain skins.
                for (const char* skin : {"001", "001p1", "001p2"}) host.exports.R_ModelAddSkin(m, skin);
                parts.push_back(m);
            }
        host.exports.R_MapRegistrationEnd();
    }
    void TearDown() override
    {
        host.Shutdown();
        r_worldmodel = nullptr;
    }
    // The parts of every character, as the client adds a character's parts: the part's
    // skin numbers (offset 0, the 001 skin), no skin image, the character flag.
    std::vector<render_entity_t> Characters(int flags2, const std::vector<std::array<float, 3>>& lights_at = {})
    {
        std::vector<render_entity_t> out;
        for (size_t k = 0; k < parts.size(); k++) {
            const cast_member_t& c = kCastMembers[k / 3];
            render_entity_t e{};
            e.model = parts[k];
            Vec3_Set(e.origin, 0, c.y, 24);
            Vec3_Copy(e.origin, e.oldorigin);
            e.flags = kCastFlag;
            e.flags2 = flags2;
            e.has_parts = 1;
            if (!lights_at.empty()) {
                e.light_count = 1;
                Vec3_Set(e.light_colour[0], 1, 1, 1);
                for (int i = 0; i < 3; i++) e.light_origin[0][i] = lights_at[k / 3][i];
                e.light_radius[0] = 100 + 0.5f * 255;   // strength one half at 100 units
            }
            out.push_back(e);
        }
        return out;
    }
    // The world path the room is drawn on.
    void UsePath(const cast_world_path_t& path)
    {
        host.SetCvar("r_worldfast", path.worldfast);
        host.SetCvar("r_worldshader", path.worldshader);
    }
    void Draw(std::vector<render_entity_t>& entities)
    {
        host.exports.R_BeginFrame(0);
        refdef_t view = HostView(kCastWidth, kCastHeight, {kCastEye[0], kCastEye[1], kCastEye[2]}, {0, 0, 0}, styles, lights, entities);
        host.exports.R_RenderRefdef(&view);
    }
    // Where a world point is drawn, looking along +x from the eye.
    static std::array<int, 2> Project(float x, float y, float z)
    {
        const float depth = x - kCastEye[0];
        return {static_cast<int>(kCastWidth / 2 - (y - kCastEye[1]) / depth * kCastWidth / 2),
                static_cast<int>(kCastHeight / 2 - (z - kCastEye[2]) / depth * kCastWidth / 2)};
    }
    cast_rgb_t Pixel(std::array<int, 2> at)
    {
        uint8_t p[4] = {};
        gl.glReadPixels(at[0], glimp.height - 1 - at[1], 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    // The middle of the front of a character's body.
    cast_rgb_t Body(const cast_member_t& c) { return Pixel(Project(-8, c.y, 43)); }
    static cast_rgb_t Lit(const cast_rgb_t& skin, const std::array<float, 3>& light)
    {
        cast_rgb_t out;
        for (int k = 0; k < 3; k++) out[k] = static_cast<int>(std::lround(skin[k] * std::clamp(light[k], 0.0f, 1.0f)));
        return out;
    }
    static void ExpectNear(const cast_rgb_t& got, const cast_rgb_t& want, const std::string& what)
    {
        for (int k = 0; k < 3; k++) EXPECT_NEAR(got[k], want[k], 2) << what << " channel " << k;
    }

    RefHost host;
    lightstyle_t styles[256];
    std::vector<dlight_t> lights;
    std::vector<rmodel_t*> parts;
};


// Without light sources on the level a character is lit by the floor below it, shaded by the
// table of its yaw; with one chosen for it, by that light alone (the character flag keeps the
// floor's ambient out) over the model's own ambient of 0.05.
TEST_F(AliasCharacters, BodiesShowTheirSkinsLitByTheFloorOrTheirLightSource)
{
    for (const cast_world_path_t& path : kCastPaths) {
        SCOPED_TRACE(path.what);
        UsePath(path);
        std::vector<render_entity_t> below = Characters(0);
        Draw(below);
        const float floor = kCastFloorLight * kCastFrontFace;
        for (const cast_member_t& c : kCastMembers) ExpectNear(Body(c), Lit(c.body, {floor, floor, floor}), c.type);

        // The light source straight before each character, 100 units off at its origin's height.
        std::vector<render_entity_t> sourced =
            Characters(RENDER2_DIRECTIONAL, {{-100, kCastMembers[0].y, 24}, {-100, kCastMembers[1].y, 24}});
        Draw(sourced);
        // The sample's parts give every vertex normal 0 of the table; the light comes along -x.
        const float lit = 0.05f + 0.5f * std::max(0.0f, -vertex_normals[0][0]);
        for (const cast_member_t& c : kCastMembers)
            ExpectNear(Body(c), Lit(c.body, {lit, lit, lit}), std::string(c.type) + " by its light source");
    }
}

// A gunman's flash: the client's orange light of radius 215 at the muzzle, 60 units before the
// runt. Each body gains (215 - distance) / 256 of its colour over the floor's light; the floor
// right under it is lit red to full and green part way, its blue left as it was.
TEST_F(AliasCharacters, MuzzleFlashLightsTheFloorAndTheCharactersNearIt)
{
    const float flash[3] = {-60, kCastMembers[1].y, 24};
    const float colour[3] = {0.95f, 0.45f, 0};
    lights = {{{flash[0], flash[1], flash[2]}, {colour[0], colour[1], colour[2]}, 215, 0, {}}};
    const auto foot = Project(flash[0], flash[1], 0);
    for (const cast_world_path_t& path : kCastPaths) {
        SCOPED_TRACE(path.what);
        UsePath(path);
        std::vector<render_entity_t> e = Characters(0);
        Draw(e);
        for (const cast_member_t& c : kCastMembers) {
            const float d = std::hypot(flash[0], flash[1] - c.y);
            const float add = std::max(0.0f, (215 - d) / 256);
            std::array<float, 3> light;
            for (int k = 0; k < 3; k++) light[k] = (kCastFloorLight + add * colour[k]) * kCastFrontFace;
            ExpectNear(Body(c), Lit(c.body, light), c.type);
        }
        const cast_rgb_t floor = Pixel(foot);
        EXPECT_NEAR(floor[0], 100, 2) << "red to full";
        EXPECT_GT(floor[1], 50 + 20) << "green raised";
        EXPECT_LT(floor[1], floor[0]) << "orange, not yellow";
        EXPECT_NEAR(floor[2], 50, 2) << "blue as the room's light leaves it";
        // Beyond its reach the floor keeps the room's light.
        ExpectNear(Pixel(Project(200, flash[1], 0)), {50, 50, 50}, "the floor out of reach");
    }
}

}  // namespace
