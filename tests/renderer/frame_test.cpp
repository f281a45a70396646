// The frame's begin duties: a resizable window adopts sizes from 320 x 240 on, a mode setting
// asks the engine for a restart, the depth trick, the draw buffer of gl_drawbuffer, and the
// texture filter, anisotropy and clarity settings applied in the frame they change.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "renderer/gl/glimp.h"
#include "renderer/image/r_image_table.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/pic_writer.h"

namespace {

// Starts the renderer on a host with a resizable window, changes a setting or the window's size,
// begins a frame, and checks what that frame did. Settings travel through the host's cvars: a
// change leaves a mark in modified, and R_BeginFrame acts on it, either by applying the setting or
// by marking vid_ref. Results are read from glimp, r_images, the driver's own state, the GL log or
// the host's prints. Marks left by start-up would be acted on too, so tests that depend on marks
// or prints first spend or clear the old ones.
class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        // Has to be set before Init, which opens the window in the mode the cvars hold by then.
        host.SetCvar("vid_nativefs", "1");   // windowed and resizable
        ASSERT_EQ(host.Init(), 1) << host.Prints();
    }
    void TearDown() override { host.Shutdown(); }

    // Outlives TearDown, so Shutdown still finds its cvars; the renderer's cvar pointers are set
    // to null when the host goes.
    RefHost host;
};

TEST_F(Frame, ResizableWindowAdoptsSizesFrom320By240)
{
    // Only the width is too small here, one below 320, and that is enough to refuse the whole
    // size: both records stay at 1024.
    SDL_SetWindowSize(glimp.window, 319, 500);
    host.exports.R_BeginFrame(0);
    EXPECT_EQ(glimp.width, 1024);
    EXPECT_EQ(host.window_width, 1024);

    SDL_SetWindowSize(glimp.window, 800, 600);
    host.exports.R_BeginFrame(0);
    EXPECT_EQ(glimp.width, 800);
    EXPECT_EQ(glimp.height, 600);
    EXPECT_EQ(host.window_width, 800);
    EXPECT_STREQ(host.Cvar("vid_size")->string, "800x600");
    // The adopted size is written back without a change mark. A mark on vid_size asks for a
    // restart, so leaving one here would turn a window resize into a restart.
    EXPECT_EQ(host.Cvar("vid_size")->modified, 0);
}

TEST_F(Frame, ModeSettingsAskForARestart)
{
    const char* settings[] = {"gl_mode", "vid_fullscreen", "vid_size", "vid_nativefs", "gl_multisample"};
    for (const char* name : settings) {
        SCOPED_TRACE(name);
        // Clears the marks of all five settings, since any one left over would raise vid_ref by
        // itself and hide which setting caused it. The frame begun next, with nothing marked,
        // proves that baseline.
        for (const char* each : settings) host.Cvar(each)->modified = 0;
        host.Cvar("vid_ref")->modified = 0;
        host.exports.R_BeginFrame(0);
        EXPECT_EQ(host.Cvar("vid_ref")->modified, 0);
        host.Cvar(name)->modified = 1;
        host.exports.R_BeginFrame(0);
        EXPECT_EQ(host.Cvar("vid_ref")->modified, 1);
        host.Cvar(name)->modified = 0;
    }
}

TEST_F(Frame, DepthTrickAlternatesRangesWithoutClearing)
{
    host.SetCvar("gl_ztrick", "1");
    // With gl_clear on, a clear of the colour buffer could put glClear in the log and fail the
    // search below.
    host.SetCvar("gl_clear", "0");
    host.SetCvar("gl_log", "1");
    host.exports.R_BeginFrame(0);
    const float first_min = glimp.depth_min, first_max = glimp.depth_max;
    host.exports.R_BeginFrame(0);
    EXPECT_NE(first_min, glimp.depth_min);
    // Either half may come first, as start-up may have begun frames already. One frame uses 0 to
    // 0.49999, the next 1 down to 0.5 with near and far swapped, so the new frame's depths never
    // compete with the old ones.
    EXPECT_TRUE((first_min == 0 && first_max == 0.49999f) || (first_min == 1 && first_max == 0.5f));
    // Closing flushes the log, so the file read next is complete.
    GLProc_CloseLog();
    std::ifstream file(host.GameDir() / "gl.log");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str().find("glClear"), std::string::npos) << text.str();
    // Guards the check above: an empty or unreadable log would also hold no glClear.
    EXPECT_NE(text.str().find("glDepthRange"), std::string::npos);
}

TEST_F(Frame, DrawBufferFollowsGlDrawbuffer)
{
    host.SetCvar("gl_drawbuffer", "GL_FRONT");
    host.exports.R_BeginFrame(0);
    GLint buffer = 0;
    gl.glGetIntegerv(GL_DRAW_BUFFER, &buffer);
    EXPECT_EQ(buffer, GL_FRONT);
    host.exports.GLimp_EndFrame();
    // Going back to GL_BACK shows that the buffer follows the cvar in both directions and does not
    // stick at the first change.
    host.SetCvar("gl_drawbuffer", "GL_BACK");
    host.exports.R_BeginFrame(0);
    gl.glGetIntegerv(GL_DRAW_BUFFER, &buffer);
    EXPECT_EQ(buffer, GL_BACK);
}

TEST_F(Frame, TextureSettingsApplyInTheFrameTheyChange)
{
    tool_rgba_t pic{16, 16, std::vector<uint8_t>(16 * 16 * 4, 255)};   // opaque: the wall keeps its levels
    std::filesystem::create_directories(host.GameDir() / "textures");
    ASSERT_TRUE(Tool_WriteFile((host.GameDir() / "textures/wall.tga").string(), Tool_EncodeTga(pic, 32, tga_kind_t::Plain)));
    ASSERT_TRUE(Tool_WriteFile((host.GameDir() / "pics/panel.tga").string(), Tool_EncodeTga(pic, 32, tga_kind_t::Plain)));
    char wall_name[] = "textures/wall.tga", pic_name[] = "pics/panel.tga";
    const image_t* wall = GL_FindImage(wall_name, IK_WALL);
    const image_t* panel = GL_FindImage(pic_name, IK_PIC);
    ASSERT_NE(wall, nullptr);
    ASSERT_NE(panel, nullptr);
    host.exports.R_BeginFrame(0);   // the marks of start-up are spent

    // Written in lower case on purpose: the name is matched without regard to case.
    host.SetCvar("gl_texturemode", "gl_nearest_mipmap_linear");
    host.exports.R_BeginFrame(0);
    EXPECT_EQ(TextureParam(wall, GL_TEXTURE_MIN_FILTER), GL_NEAREST_MIPMAP_LINEAR);
    EXPECT_EQ(TextureParam(wall, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(TextureParam(panel, GL_TEXTURE_MAG_FILTER), GL_LINEAR);   // pictures keep theirs
    EXPECT_EQ(host.Cvar("gl_texturemode")->modified, 0);

    // A misspelt name is reported and the textures keep the filter they had. The second frame
    // prints nothing, so the mark is spent even when the value is refused.
    host.SetCvar("gl_texturemode", "GL_NEAREST_MIPMAP_LINER");
    host.prints.clear();
    host.exports.R_BeginFrame(0);
    EXPECT_EQ(host.Prints(), "bad filter name\n");
    EXPECT_EQ(TextureParam(wall, GL_TEXTURE_MIN_FILTER), GL_NEAREST_MIPMAP_LINEAR);
    host.prints.clear();
    host.exports.R_BeginFrame(0);
    EXPECT_EQ(host.Prints(), "");   // said once, in the frame it changed

    // The "4" case below expects exactly 4, which a driver with a lower limit could not give.
    ASSERT_GE(r_images.max_anisotropy, 4.0f);
    const int panel_anisotropy = TextureParam(panel, GL_TEXTURE_MAX_ANISOTROPY_EXT);
    const int most = static_cast<int>(r_images.max_anisotropy);
    // "4" is taken as it is, "0" is raised to 1, the value that means no anisotropy, and "1000" is
    // cut to the driver's limit. The panel keeps its earlier value throughout, because pictures
    // are left out of this setting.
    for (const auto& [value, expect] : {std::pair{"4", 4}, {"0", 1}, {"1000", most}}) {
        SCOPED_TRACE(value);
        host.SetCvar("gl_anisotropy", value);
        host.exports.R_BeginFrame(0);
        EXPECT_EQ(TextureParam(wall, GL_TEXTURE_MAX_ANISOTROPY_EXT), expect);
        EXPECT_EQ(TextureParam(panel, GL_TEXTURE_MAX_ANISOTROPY_EXT), panel_anisotropy);
        EXPECT_EQ(host.Cvar("gl_anisotropy")->modified, 0);
    }

    // Clarity: a bad value is refused in its frame; a good one is kept for the loads of the
    // next start.
    const float loads_use = r_images.clarity.strength;
    host.SetCvar("gl_tex_clarity", "5");
    host.prints.clear();
    host.exports.R_BeginFrame(0);
    EXPECT_EQ(host.Prints(), "gl_tex_clarity \"5\" rejected: a number from 0 (off) to 4 (the strength of the local "
                             "contrast; 1.4 is the preset); keeping 0\n");
    EXPECT_STREQ(host.Cvar("gl_tex_clarity")->string, "0");
    // The trailing space is accepted without a message. The value reaches clarity_cvars at once,
    // while clarity, which the loads read, stays as it was.
    host.SetCvar("gl_tex_clarity", "2.5 ");
    host.prints.clear();
    host.exports.R_BeginFrame(0);
    EXPECT_EQ(host.Prints(), "");
    EXPECT_EQ(r_images.clarity_cvars.strength, 2.5f);
    EXPECT_EQ(r_images.clarity.strength, loads_use);
    // Only a new start copies the cvar's value into the strength used by loads. The host keeps its
    // cvars across the restart, and TearDown then shuts down this second start.
    host.Shutdown();
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    EXPECT_EQ(r_images.clarity.strength, 2.5f);
}

}  // namespace
