// Post effects: the bloom levels a view gets, the levels its radius uses, the refusal of
// values outside their range, a bloomed view against a plain one, and the notice (said once)
// of a driver without framebuffer objects.
#include <gtest/gtest.h>

#include <string>

#include "renderer/glimp.h"
#include "renderer/r_frame.h"
#include "renderer/r_model.h"
#include "tests/renderer/gl_context.h"
#include "tests/renderer/ref_host.h"

namespace {

constexpr const char* NO_FBO_OVERRIDE = "-GL_ARB_framebuffer_object -GL_EXT_framebuffer_object";
constexpr const char* NO_FBO_NOTICE =
    "post effects: no framebuffer objects (OpenGL 3.0 / ARB_framebuffer_object) or no GPU path: bloom off, the frame "
    "is drawn as before\n";

class Post : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.SetCvar("vid_size", "320x240");
        host.SetCvar("vid_nativefs", "1");
        host.SetCvar("gl_clear", "1");
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        r_worldmodel = &stand_in_world.model;
    }
    void TearDown() override
    {
        r_worldmodel = nullptr;
        host.Shutdown();
    }
    void DrawView()
    {
        refdef_t view{};
        view.width = glimp.width;
        view.height = glimp.height;
        view.fov_x = 90;
        view.fov_y = 73.74f;
        host.exports.R_BeginFrame(0);
        host.exports.R_RenderRefdef(&view);
    }
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const auto& line : host.prints) n += line.text == text;
        return n;
    }

    RefHost host;
    empty_world_t stand_in_world;   // a view needs a world; none is drawn here
};

}  // namespace

TEST(PostLevels, LevelsHalveWhileBothSidesStayAtLeastTwo)
{
    int w[8], h[8];
    ASSERT_EQ(Post_LevelSizes(10, 10, w, h), 2);
    EXPECT_EQ(w[0], 5);
    EXPECT_EQ(w[1], 2);
    EXPECT_EQ(Post_LevelSizes(800, 600, w, h), 8);
    EXPECT_EQ(w[0], 400);
    EXPECT_EQ(h[7], 2);
    EXPECT_EQ(Post_LevelSizes(4096, 3, w, h), 0);
    EXPECT_EQ(Post_LevelSizes(640, 480, w, h), 7);   // 320 x 240 down to 5 x 3
}

TEST(PostLevels, RadiusChoosesTheLevelsAndTheirWeights)
{
    const post_levels_used_t tall = Post_LevelsUsed(4, 600, 8);
    EXPECT_EQ(tall.count, 4);
    EXPECT_NEAR(tall.last_weight, 0.585f, 0.001f);
    EXPECT_NEAR(tall.normaliser, 3.585f, 0.001f);
    const post_levels_used_t small = Post_LevelsUsed(0.5f, 10, 2);
    EXPECT_EQ(small.count, 1);
    EXPECT_EQ(small.normaliser, 1);
    EXPECT_EQ(Post_LevelsUsed(25, 4000, 3).count, 3);   // never more than the levels made
}

TEST_F(Post, ValuesOutsideTheirRangeAreRefused)
{
    struct Case {
        const char *name, *value, *line, *kept;
    } cases[] = {
        {"r_bloom_threshold", "1.5",
         "r_bloom_threshold \"1.5\" rejected: a number from 0 to 1 (the display value above which a pixel glows); "
         "keeping 0.65\n",
         "0.65"},
        {"r_post", "1.5",
         "r_post \"1.5\" rejected: 0 (never), 1 (when an effect needs it) or 2 (always: the identity test); keeping 0\n",
         "0"},
        {"r_bloom_radius", "fog", nullptr, "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.prints.clear();
        host.SetCvar(c.name, c.value);
        Post_ValidateCvars();
        if (c.line) {
            EXPECT_EQ(host.Prints(), c.line);
        }
        EXPECT_NE(host.Prints().find("rejected"), std::string::npos);
        EXPECT_STREQ(host.Cvar(c.name)->string, c.kept);
    }
    host.prints.clear();
    host.SetCvar("r_bloom_threshold", "0.9 ");   // trailing blanks are allowed
    Post_ValidateCvars();
    EXPECT_EQ(host.Prints(), "");
    host.SetCvar("r_bloom_threshold", "7");
    Post_ValidateCvars();
    EXPECT_NE(host.Prints().find("keeping 0.9\n"), std::string::npos) << host.Prints();
}

TEST_F(Post, BloomRunsOnlyWhenAskedAndLeavesTheFrameDrawable)
{
    host.SetCvar("r_post", "1");
    host.SetCvar("r_bloom", "0");
    DrawView();
    EXPECT_FALSE(Post_LastViewBloomed());
    host.SetCvar("r_bloom", "2");
    DrawView();
    EXPECT_TRUE(Post_LastViewBloomed()) << host.Prints();
    host.SetCvar("r_bloom_strength", "0");   // no strength: like no bloom
    DrawView();
    EXPECT_FALSE(Post_LastViewBloomed());
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(host.Prints().find("bloom off"), std::string::npos) << host.Prints();
}

TEST_F(Post, BrightSquareGlowsIntoItsDarkSurroundings)
{
    host.SetCvar("r_bloom", "2");
    host.SetCvar("r_bloom_radius", "10");
    auto glow_beside_square = [&](const char* post) {
        host.SetCvar("r_post", post);
        host.exports.R_BeginFrame(0);
        gl.glClearColor(0, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        gl.glClearColor(1, 0, 0.5f, 0.5f);
        host.exports.Draw_FillColor(150, 110, 20, 20, 1, 1, 1, 1);
        refdef_t view{};
        view.width = glimp.width;
        view.height = glimp.height;
        view.fov_x = 90;
        view.fov_y = 73.74f;
        host.exports.R_RenderRefdef(&view);
        uint8_t beside[4] = {}, far_away[4] = {};
        gl.glReadPixels(146, glimp.height - 1 - 120, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, beside);
        gl.glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, far_away);
        EXPECT_EQ(far_away[0], 0) << post;
        return static_cast<int>(beside[0]);
    };
    EXPECT_EQ(glow_beside_square("0"), 0);
    EXPECT_GT(glow_beside_square("1"), 8);
    EXPECT_TRUE(Post_LastViewBloomed());
}

TEST_F(Post, WithoutFramebufferObjectsTheNoticeIsSaidOnce)
{
    if (RunAloneWithDriverOverrides("MESA_EXTENSION_OVERRIDE='" + std::string(NO_FBO_OVERRIDE) + "'")) return;
    host.SetCvar("r_post", "2");
    host.SetCvar("r_bloom", "2");
    for (int i = 0; i < 3; i++) DrawView();
    EXPECT_EQ(Count(NO_FBO_NOTICE), 1) << host.Prints();
    EXPECT_FALSE(Post_LastViewBloomed());
}

TEST_F(Post, OffscreenFrameComesBackUnchangedWithoutBloom)
{
    host.SetCvar("r_post", "2");
    host.SetCvar("r_post_frame", "1");
    host.SetCvar("r_bloom", "0");
    DrawView();
    uint8_t p[4] = {};
    gl.glReadPixels(160, 120, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    EXPECT_EQ(p[0], 255);   // the offscreen frame's clear colour (1, 0, 0.5), composited
    EXPECT_EQ(p[1], 0);
    EXPECT_NEAR(p[2], 128, 1);
    EXPECT_FALSE(Post_LastViewBloomed());
    host.SetCvar("r_bloom", "2");
    DrawView();
    EXPECT_TRUE(Post_LastViewBloomed());
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(host.Prints().find("bloom off"), std::string::npos) << host.Prints();
}
