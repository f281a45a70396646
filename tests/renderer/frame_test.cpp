// The frame's begin duties: a resizable window adopts sizes from 320 x 240 on, a mode setting
// asks the engine for a restart, the depth trick, and the draw buffer of gl_drawbuffer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "renderer/glimp.h"
#include "tests/renderer/gl_context.h"

namespace {

class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.SetCvar("vid_nativefs", "1");   // windowed and resizable
        ASSERT_EQ(host.Init(), 1) << host.Prints();
    }
    void TearDown() override { host.Shutdown(); }

    RefHost host;
};

}  // namespace

TEST_F(Frame, ResizableWindowAdoptsSizesFrom320By240)
{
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
    EXPECT_EQ(host.Cvar("vid_size")->modified, 0);
}

TEST_F(Frame, ModeSettingsAskForARestart)
{
    const char* settings[] = {"gl_mode", "vid_fullscreen", "vid_size", "vid_nativefs", "gl_multisample"};
    for (const char* name : settings) {
        SCOPED_TRACE(name);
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
    host.SetCvar("gl_clear", "0");
    host.SetCvar("gl_log", "1");
    host.exports.R_BeginFrame(0);
    const float first_min = glimp.depth_min, first_max = glimp.depth_max;
    host.exports.R_BeginFrame(0);
    EXPECT_NE(first_min, glimp.depth_min);
    EXPECT_TRUE((first_min == 0 && first_max == 0.49999f) || (first_min == 1 && first_max == 0.5f));
    GLProc_CloseLog();
    std::ifstream file(host.GameDir() / "gl.log");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str().find("glClear"), std::string::npos) << text.str();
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
    host.SetCvar("gl_drawbuffer", "GL_BACK");
    host.exports.R_BeginFrame(0);
    gl.glGetIntegerv(GL_DRAW_BUFFER, &buffer);
    EXPECT_EQ(buffer, GL_BACK);
}
