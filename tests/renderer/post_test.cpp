// Post effects: the bloom levels a view gets, the levels its radius uses, the refusal of
// values outside their range, a bloomed view against a plain one, the picture of the default
// bloom, and the notice (said once) of a driver without framebuffer objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "renderer/gl/glimp.h"
#include "renderer/r_frame.h"
#include "renderer/models/r_model.h"
#include "tests/renderer/gl_context.h"
#include "tests/renderer/ref_host.h"

namespace {

// A minus sign in Mesa's extension override removes an extension. Both names go, as either could
// offer framebuffer objects.
constexpr const char* NO_FBO_OVERRIDE = "-GL_ARB_framebuffer_object -GL_EXT_framebuffer_object";
// Must match the print to the last character, newline included, because Count compares whole
// lines.
constexpr const char* NO_FBO_NOTICE =
    "post effects: no framebuffer objects (OpenGL 3.0 / ARB_framebuffer_object) or no GPU path: bloom off, the frame "
    "is drawn as before\n";

// Brings the renderer up before each test and down after it. Tests set cvars, draw a view, then
// look at the pixels, the captured prints or Post_LastViewBloomed. SetUp reads window_size, so a
// derived fixture has to set it in its constructor.
class Post : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.SetCvar("vid_size", window_size);
        host.SetCvar("vid_nativefs", "1");
        host.SetCvar("gl_clear", "1");
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        // Reached only when Init succeeded: a failed ASSERT leaves SetUp and the test body is
        // skipped, though TearDown still runs.
        r_worldmodel = &stand_in_world.model;
    }
    void TearDown() override
    {
        // The global points into this fixture, so it is cleared before the fixture goes away.
        r_worldmodel = nullptr;
        host.Shutdown();
    }
    void DrawView()
    {
        host.exports.R_BeginFrame(0);
        RenderView();
    }
    // Kept apart from R_BeginFrame so that a test can draw shapes between the two for the bloom to
    // pick up. With 90 degrees across a 4:3 window the vertical angle is 2 * atan(0.75) = 73.74,
    // which fits both window sizes used here.
    void RenderView()
    {
        refdef_t view{};
        view.width = glimp.width;
        view.height = glimp.height;
        view.fov_x = 90;
        view.fov_y = 73.74f;
        host.exports.R_RenderRefdef(&view);
    }
    // A frame cleared to black, to draw bright shapes on before the view.
    void BeginBlackFrame()
    {
        host.exports.R_BeginFrame(0);
        gl.glClearColor(0, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        // The clear colour is lasting GL state. Left at black, it would also change later clears
        // in this context that rely on the colour set here.
        gl.glClearColor(1, 0, 0.5f, 0.5f);
    }
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const auto& line : host.prints) n += line.text == text;
        return n;
    }

    RefHost host;
    empty_world_t stand_in_world;   // a view needs a world; none is drawn here
    const char* window_size = "320x240";
};

// The benchmark's window size, where the default radius uses four levels.
class PostPicture : public Post {
protected:
    PostPicture() { window_size = "640x480"; }
};

TEST(PostLevels, LevelsHalveWhileBothSidesStayAtLeastTwo)
{
    int w[8], h[8];
    // Halving drops the remainder: 10 gives 5, 5 gives 2, and the next would be 1, so there are
    // two levels.
    ASSERT_EQ(Post_LevelSizes(10, 10, w, h), 2);
    EXPECT_EQ(w[0], 5);
    EXPECT_EQ(w[1], 2);
    // 400 x 300, 200 x 150, 100 x 75, 50 x 37, 25 x 18, 12 x 9, 6 x 4 and 3 x 2: eight levels,
    // which fill both arrays.
    EXPECT_EQ(Post_LevelSizes(800, 600, w, h), 8);
    EXPECT_EQ(w[0], 400);
    EXPECT_EQ(h[7], 2);
    // One short side is enough to stop: 3 halves to 1, so not even a first level is made.
    EXPECT_EQ(Post_LevelSizes(4096, 3, w, h), 0);
    EXPECT_EQ(Post_LevelSizes(640, 480, w, h), 7);   // 320 x 240 down to 5 x 3
}

TEST(PostLevels, RadiusChoosesTheLevelsAndTheirWeights)
{
    // The levels before the last count in full and the last in part: 1 + 1 + 1 + 0.585 = 3.585,
    // the normaliser.
    const post_levels_used_t tall = Post_LevelsUsed(4, 600, 8);
    EXPECT_EQ(tall.count, 4);
    EXPECT_NEAR(tall.last_weight, 0.585f, 0.001f);
    EXPECT_NEAR(tall.normaliser, 3.585f, 0.001f);
    // A tiny radius on a small view still uses one level, and the normaliser is then exactly 1.
    const post_levels_used_t small = Post_LevelsUsed(0.5f, 10, 2);
    EXPECT_EQ(small.count, 1);
    EXPECT_EQ(small.normaliser, 1);
    EXPECT_EQ(Post_LevelsUsed(25, 4000, 3).count, 3);   // never more than the levels made
}

TEST_F(Post, ValuesOutsideTheirRangeAreRefused)
{
    // A null line means that only the word "rejected" is looked for; kept is the cvar's text
    // afterwards. For r_post, 1.5 lies between the limits but is not one of its whole values.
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
        // Drops earlier prints, so a match can only come from this case.
        host.prints.clear();
        host.SetCvar(c.name, c.value);
        Post_ValidateCvars();
        // A null pointer must not reach the comparison, which would read it as a string.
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
    // The fallback is the last accepted value and not the default: 0.9 was taken above, so 7 goes
    // back to 0.9 rather than 0.65. The blank typed after it is gone from the message.
    host.SetCvar("r_bloom_threshold", "7");
    Post_ValidateCvars();
    EXPECT_NE(host.Prints().find("keeping 0.9\n"), std::string::npos) << host.Prints();
}

TEST_F(Post, BloomRunsOnlyWhenAskedAndLeavesTheFrameDrawable)
{
    // One renderer goes through off, on and off again, so each answer must describe the latest
    // view and not stick from the one before.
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
    // GL keeps an error until it is read, so this check also covers the earlier views unless
    // something read it in between.
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(host.Prints().find("bloom off"), std::string::npos) << host.Prints();
}

TEST_F(Post, BrightSquareGlowsIntoItsDarkSurroundings)
{
    host.SetCvar("r_bloom", "2");
    host.SetCvar("r_bloom_radius", "10");
    // r_bloom stays 2 for both calls, so r_post alone decides. The square covers x 150 to 169 and
    // y 110 to 129 from the top; x 146 is four pixels to its left. GL counts rows from the bottom,
    // so row 120 becomes 240 - 1 - 120 = 119. The far pixel must stay black, or a frame brightened
    // all over would pass for a glow.
    auto glow_beside_square = [&](const char* post) {
        host.SetCvar("r_post", post);
        BeginBlackFrame();
        host.exports.Draw_FillColor(150, 110, 20, 20, 1, 1, 1, 1);
        RenderView();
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
    // The checks below hold only for a driver without these extensions, so this run stops here
    // when the helper returns true.
    if (RunAloneWithDriverOverrides("MESA_EXTENSION_OVERRIDE='" + std::string(NO_FBO_OVERRIDE) + "'")) return;
    host.SetCvar("r_post", "2");
    host.SetCvar("r_bloom", "2");
    // All three views ask for bloom, so a notice printed per view would be counted three times.
    for (int i = 0; i < 3; i++) DrawView();
    EXPECT_EQ(Count(NO_FBO_NOTICE), 1) << host.Prints();
    EXPECT_FALSE(Post_LastViewBloomed());
}

TEST_F(Post, OffscreenFrameComesBackUnchangedWithoutBloom)
{
    // With r_post at 2 the offscreen path is used though no effect is on, so any change in the
    // picture comes from that path itself. The world is empty, which leaves the clear colour to be
    // seen.
    host.SetCvar("r_post", "2");
    host.SetCvar("r_post_frame", "1");
    host.SetCvar("r_bloom", "0");
    DrawView();
    uint8_t p[4] = {};
    gl.glReadPixels(160, 120, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    EXPECT_EQ(p[0], 255);   // the offscreen frame's clear colour (1, 0, 0.5), composited
    EXPECT_EQ(p[1], 0);
    // 0.5 of 255 is 127.5, which may be rounded either way.
    EXPECT_NEAR(p[2], 128, 1);
    EXPECT_FALSE(Post_LastViewBloomed());
    host.SetCvar("r_bloom", "2");
    DrawView();
    EXPECT_TRUE(Post_LastViewBloomed());
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(host.Prints().find("bloom off"), std::string::npos) << host.Prints();
}

// Today's bloom at the default values, read back along a row through four squares (white,
// orange, just above the threshold, below it) and a column through the white one, every 2
// pixels, as "rrggbb" per pixel. A cheaper bloom must stay within 2 levels of it everywhere.
constexpr const char* BLOOM_ROW[] = {
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000101010101010101010101010202020303030404040505050707070909090d0d0d121212191919",
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "ffffffffffffffffffffffffffffffffffffffffffffffff2323231515150f0f0f0b0b0b080808060606040404030303",
    "020202020202010101010101010101010101000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000100000100000101000101000201000302010302010503010704010a06020e0803130c04241607ffbb3e",
    "ffc140ffc441ffc642ffc742ffc843ffc843ffc843ffc843ffc843ffc742ffc642ffc441ffc140ffbd3f211407130c04",
    "0e0803090602070401050301030201020100020100010100010100010000010000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000010101010101010101020202030303b2b2b2",
    "b3b3b3b3b3b3b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b3b3b3b3b3b3b2b2b2030303",
    "020202010101010101010101000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000808080808080808080808080808080808080",
    "808080808080808080808080808080808080808080808080808080808080000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
};
// A line holds 96 digits, that is 16 samples of 6 digits or 32 screen pixels. 15 lines make the
// 240 samples of a column 480 high; the row needs 20 lines for its 320.
constexpr const char* BLOOM_COLUMN[] = {
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000010101",
    "0101010101010101010202020303030404040505050707070909090d0d0d121212191919ffffffffffffffffffffffff",
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "ffffffffffffffffffffffff2323231515150f0f0f0b0b0b080808060606040404030303020202020202010101010101",
    "010101010101000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
};

TEST_F(PostPicture, DefaultBloomKeepsTodaysPicture)
{
    host.SetCvar("r_post", "1");
    host.SetCvar("r_bloom", "2");
    BeginBlackFrame();
    // All four squares cross y 240, while x 120 meets only the white one, which spans x 96 to 143.
    // 0.68 is just over the default threshold of 0.65 and 0.5 is under it, so the last square must
    // show no glow.
    struct Square {
        int x, y, size;
        float r, g, b;
    } squares[] = {
        {96, 216, 48, 1, 1, 1},
        {285, 225, 31, 1, 0.6f, 0.2f},   // odd edges: they split the half-size blocks
        {445, 223, 33, 0.68f, 0.68f, 0.68f},
        {564, 224, 32, 0.5f, 0.5f, 0.5f},
    };
    for (const Square& q : squares) host.exports.Draw_FillColor(q.x, q.y, q.size, q.size, q.r, q.g, q.b, 1);
    RenderView();
    ASSERT_TRUE(Post_LastViewBloomed()) << host.Prints();
    // The buffer size and the offsets below are fixed for 640 x 480, so another window size has to
    // stop the test here.
    ASSERT_EQ(glimp.width, 640);
    ASSERT_EQ(glimp.height, 480);
    std::vector<uint8_t> frame(640 * 480 * 4);
    gl.glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    // The buffer has the bottom row first: y 240 from the top is row 479 - 240 = 239.
    auto pixel = [&](int x, int y) { return &frame[((479 - y) * 640 + x) * 4]; };   // y from the top

    // Writes the sampled pixels in the same hex form as the reference and tracks the largest
    // channel difference, so a changed picture gives one report per line of samples instead of a
    // failure per pixel.
    auto check = [&](const char* what, const char* const* lines, size_t line_count, bool along_row) {
        std::string expected;
        for (size_t i = 0; i < line_count; i++) expected += lines[i];
        std::string seen;
        const int count = along_row ? 320 : 240;
        int worst = 0, worst_at = -1;
        for (int i = 0; i < count; i++) {
            const uint8_t* p = along_row ? pixel(i * 2, 240) : pixel(120, i * 2);
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02x%02x%02x", p[0], p[1], p[2]);
            seen += hex;
            // A reference that is too short is not read past its end; the length comparison after
            // the loop reports it.
            if (expected.size() < seen.size()) continue;
            for (int c = 0; c < 3; c++) {
                // Sample i starts at digit 6 * i and each channel takes two digits: green of
                // sample 48 is at 48 * 6 + 2 = 290.
                const int want = std::stoi(expected.substr(i * 6 + c * 2, 2), nullptr, 16);
                const int diff = std::abs(want - p[c]);
                // Strictly greater keeps the first place where the worst difference occurs. It is
                // stored as a screen coordinate, twice the sample number.
                if (diff > worst) {
                    worst = diff;
                    worst_at = i * 2;
                }
            }
        }
        EXPECT_EQ(expected.size(), seen.size()) << what;
        EXPECT_LE(worst, 2) << what << ": worst difference at " << worst_at << "\nseen:\n" << seen;
    };
    check("row at y 240", BLOOM_ROW, std::size(BLOOM_ROW), true);
    check("column at x 120", BLOOM_COLUMN, std::size(BLOOM_COLUMN), false);
}

}  // namespace
