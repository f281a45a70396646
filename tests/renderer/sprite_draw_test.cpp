// Sprite models drawn as entities in a generated grey room and read back from the window: the
// frame's picture stands where its anchor puts it, facing the view; the frame wraps and is
// written back; a translucent entity and the picture's own alpha let the wall show through.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "renderer/gl/glimp.h"
#include "renderer/r_frame.h"
#include "renderer/models/r_model.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/sp2_writer.h"
#include "tools/lib/wall_pics.h"

namespace sprite_draw {

using rgb_t = std::array<int, 3>;
constexpr int kWidth = 320, kHeight = 240;
constexpr rgb_t kRed = {200, 40, 40}, kGreen = {40, 200, 40}, kBlue = {40, 40, 200};

// A flat picture; with `clear_left`, its left half has alpha 0.
tool_rgba_t Picture(rgb_t colour, bool clear_left = false)
{
    tool_rgba_t pic;
    pic.width = pic.height = 16;
    pic.rgba.resize(16 * 16 * 4);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            uint8_t* p = &pic.rgba[static_cast<size_t>(y * 16 + x) * 4];
            for (int c = 0; c < 3; c++) p[c] = static_cast<uint8_t>(colour[c]);
            p[3] = clear_left && x < 8 ? 0 : 255;
        }
    return pic;
}

class SpriteDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.UseSmallWindow();
        host.SetCvar("intensity", "1");
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
        Write("textures/test/grey.tga",
              Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}, {}, 1), 32, tga_kind_t::Plain));
        Write("sprites/red.tga", Tool_EncodeTga(Picture(kRed), 32, tga_kind_t::Plain));
        Write("sprites/green.tga", Tool_EncodeTga(Picture(kGreen), 32, tga_kind_t::Plain));
        Write("sprites/half.tga", Tool_EncodeTga(Picture(kBlue, true), 32, tga_kind_t::Plain));
        bsp_scene_t scene;
        Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 256});
        for (bsp_brush_t& b : scene.brushes) b.texture = "test/grey";
        scene.lights = {{{0, 0, 128}, 0}};
        std::vector<uint8_t> map;
        std::string error;
        ASSERT_TRUE(Tool_BuildBsp(scene, map, &error)) << error;
        Write("maps/room.bsp", map);
        // Three 64-unit frames: red centred on the entity, green anchored at its left edge, the
        // half-clear blue centred.
        std::vector<sp2_frame_desc_t> frames(3);
        for (sp2_frame_desc_t& f : frames) f = {64, 64, 32, 32, ""};
        frames[0].name = "sprites/red.tga";
        frames[1].name = "sprites/green.tga";
        frames[1].origin_x = 0;
        frames[2].name = "sprites/half.tga";
        const std::string sp2 = Tool_Sp2Bytes(frames);
        Write("sprites/test.sp2", std::vector<uint8_t>(sp2.begin(), sp2.end()));

        host.exports.R_MapRegistrationStart("room");
        model = host.exports.R_MapRegistrationModel("sprites/test.sp2");
        host.exports.R_MapRegistrationEnd();
        ASSERT_NE(model, nullptr) << host.Prints();
        ASSERT_EQ(Mod_KindOf(model), MOD_SPRITE);
    }
    void TearDown() override
    {
        host.Shutdown();
        r_worldmodel = nullptr;
    }
    void Write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(host.WriteGameFile(path, bytes));
    }
    // Draws the entities from (-128, 0, 64) looking along +x: an entity at the room's centre,
    // 128 units ahead, puts 32 units at 40 pixels from the picture's centre.
    void Draw(std::vector<render_entity_t>& entities)
    {
        host.exports.R_BeginFrame(0);
        refdef_t view = HostView(kWidth, kHeight, {-128, 0, 64}, {0, 0, 0}, styles, lights, entities);
        host.exports.R_RenderRefdef(&view);
    }
    rgb_t Pixel(int x, int y)
    {
        uint8_t p[4] = {};
        gl.glReadPixels(x, glimp.height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    render_entity_t Entity(int frame, int flags = 0, float alpha = 1)
    {
        render_entity_t e{};
        e.model = model;
        e.origin[2] = e.oldorigin[2] = 64;
        e.frame = frame;
        e.flags = flags;
        e.alpha = alpha;
        return e;
    }
    static bool Near(rgb_t a, rgb_t b)
    {
        for (int c = 0; c < 3; c++)
            if (std::abs(a[c] - b[c]) > 2) return false;
        return true;
    }

    RefHost host;
    rmodel_t* model = nullptr;
    lightstyle_t styles[256];
    std::vector<dlight_t> lights;
};

std::string Show(rgb_t p) { return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]); }

TEST_F(SpriteDraw, FrameStandsWhereItsAnchorPutsIt)
{
    std::vector<render_entity_t> none;
    Draw(none);
    const rgb_t wall = Pixel(160, 120);
    ASSERT_FALSE(Near(wall, kRed)) << Show(wall);

    struct Case {
        int frame;        // as handed over
        int frame_after;  // as the renderer leaves it
        rgb_t colour;
        int left, right;  // the picture's columns on row 120 (the rows run from 80 to 160)
    };
    const Case cases[] = {
        {0, 0, kRed, 120, 200},
        {7, 1, kGreen, 160, 240},   // 7 of three frames is frame 1, anchored at its left edge
        {-2, 1, kGreen, 160, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        std::vector<render_entity_t> entities = {Entity(c.frame)};
        Draw(entities);
        EXPECT_EQ(entities[0].frame, c.frame_after);
        for (int y : {84, 120, 156}) {
            EXPECT_TRUE(Near(Pixel(c.left + 3, y), c.colour)) << y << ": " << Show(Pixel(c.left + 3, y));
            EXPECT_TRUE(Near(Pixel(c.right - 4, y), c.colour)) << y << ": " << Show(Pixel(c.right - 4, y));
        }
        EXPECT_TRUE(Near(Pixel(c.left - 4, 120), wall)) << Show(Pixel(c.left - 4, 120));
        EXPECT_TRUE(Near(Pixel(c.right + 3, 120), wall)) << Show(Pixel(c.right + 3, 120));
        EXPECT_TRUE(Near(Pixel((c.left + c.right) / 2, 76), wall)) << Show(Pixel((c.left + c.right) / 2, 76));
        EXPECT_TRUE(Near(Pixel((c.left + c.right) / 2, 164), wall)) << Show(Pixel((c.left + c.right) / 2, 164));
    }
}

// The entity's alpha counts only when it is marked translucent; the picture's own alpha always.
TEST_F(SpriteDraw, TranslucencyAndThePicturesAlphaShowTheWall)
{
    std::vector<render_entity_t> none;
    Draw(none);
    const rgb_t wall = Pixel(160, 120);
    struct Case {
        render_entity_t entity;
        rgb_t centre;   // what (180, 120) shows
    };
    const rgb_t half = {(kRed[0] + wall[0]) / 2, (kRed[1] + wall[1]) / 2, (kRed[2] + wall[2]) / 2};
    const Case cases[] = {
        {Entity(0, 0, 0.5f), kRed},
        {Entity(0, RENDER_TRANSLUCENT, 0.5f), half},
        {Entity(0, RENDER_TRANSLUCENT, 0), wall},
        {Entity(2), kBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.entity.flags) + " alpha " + std::to_string(c.entity.alpha) +
                     " frame " + std::to_string(c.entity.frame));
        std::vector<render_entity_t> entities = {c.entity};
        Draw(entities);
        const rgb_t got = Pixel(180, 120);
        EXPECT_TRUE(Near(got, c.centre)) << Show(got) << " want " << Show(c.centre);
        if (c.entity.frame == 2) {
            EXPECT_TRUE(Near(Pixel(140, 120), wall)) << "the clear half: " << Show(Pixel(140, 120));
        }
    }
}

}  // namespace sprite_draw
