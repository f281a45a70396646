// Renderer start-up and shutdown through the loaded library on the test display: the mode
// and feature lines, the driver refusals, the self-test, multisampling and what shutdown
// leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/renderer/ref_host.h"

namespace {

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.Load());
        ASSERT_EQ(host.BindExtended(), 1);
    }
    bool Printed(const std::string& text) const { return host.Prints().find(text) != std::string::npos; }

    RefHost host;
};

TEST_F(Startup, OpensTheWindowAndReportsModeAndFeatures)
{
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    EXPECT_TRUE(Printed("...setting mode 3: 1024 768 W\n"));
    EXPECT_TRUE(Printed("...setting windowed mode\n"));
    EXPECT_TRUE(Printed("...using GL_ARB_multitexture\n"));
    EXPECT_TRUE(Printed("GL_EXT_compiled_vertex_array"));
    EXPECT_TRUE(Printed("...limits: attribs "));
    EXPECT_TRUE(Printed("GL layer: GPU path available\n"));
    EXPECT_EQ(host.window_width, 1024);
    EXPECT_EQ(host.window_height, 768);
    EXPECT_EQ(host.menus_built, 1);
    EXPECT_TRUE(host.HasCommand("screenshot"));
    EXPECT_TRUE(host.HasCommand("gl_selftest"));
    ASSERT_NE(host.Cvar("gl_mode"), nullptr);
    EXPECT_STREQ(host.Cvar("gl_driver")->string, "opengl32");
    EXPECT_EQ(host.Cvar("gl_driver")->flags, CVAR_SAVED);
    EXPECT_EQ(host.Cvar("dv_extlimits_world")->flags, CVAR_WRITE_PROTECTED);

    host.prints.clear();
    host.Shutdown();
    EXPECT_TRUE(Printed("R_Shutdown: GL buffers still allocated 0 (0 static bytes, 0 stream bytes)\n"));
    EXPECT_EQ(host.prints.at(0).kind, PRINT_DEVELOPER);
    // Nothing the renderer registered survives it.
    EXPECT_TRUE(host.commands.empty()) << host.commands.begin()->first;
}

// The test display offers only its own 1280 x 1024, so classic fullscreen at 1024 x 768 is
// refused and a window takes its place: that set is logged as failed, then the windowed set.
TEST_F(Startup, RefusedClassicFullscreenLogsAFailedSetAndFallsBackWindowed)
{
    host.SetCvar("vid_fullscreen", "1");
    host.SetCvar("vid_nativefs", "0");
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    std::vector<std::string> events;
    for (const HostLine& line : host.prints)
        if (line.log && line.area == LOG_AREA_VIDEO && line.text.rfind("video.mode", 0) == 0) events.push_back(line.text);
    ASSERT_FALSE(events.empty()) << host.Prints();
    EXPECT_EQ(events.front(), "video.mode.failed mode=3 fullscreen=1 err=1");
    // At most the windowed set that follows may be logged as a mode (from a second set on).
    ASSERT_LE(events.size(), 2u) << host.Prints();
    if (events.size() == 2) {
        EXPECT_EQ(events[1].rfind("video.mode vid_mode=3 ", 0), 0u) << events[1];
    }
    EXPECT_TRUE(Printed("...calling CDS: failed\n"));
    EXPECT_TRUE(Printed("ref_gl::R_SetMode() - fullscreen unavailable in this mode\n"));
    EXPECT_STREQ(host.Cvar("vid_fullscreen")->string, "0");
    EXPECT_EQ(host.window_width, 1024);
}

// A mode set after the first (here a restart's) logs the mode with the renderer's status line.
TEST_F(Startup, ASecondModeSetLogsTheStatusLine)
{
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    host.Shutdown();
    host.prints.clear();
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    std::string logged;
    for (const HostLine& line : host.prints)
        if (line.log && line.area == LOG_AREA_VIDEO && line.text.rfind("video.mode vid_mode=", 0) == 0) logged = line.text;
    ASSERT_FALSE(logged.empty()) << host.Prints();
    // The window and the driver's vendor are known when the mode is set; the features found
    // after it are not yet.
    char status[1024];
    ASSERT_GT(host.exports.R_StatusLine(0, status, sizeof status), 0);
    const std::string line = status;
    const size_t known = line.find(" gl_renderer=");
    ASSERT_NE(known, std::string::npos) << line;
    EXPECT_EQ(logged.rfind("video.mode vid_mode=3 " + line.substr(0, known) + " gl_renderer=", 0), 0u) << logged;
}

TEST_F(Startup, FlashlightFovOfTheOlderDefaultIsRaised)
{
    const std::pair<const char*, const char*> cases[] = {{"54", "76"}, {"54.0", "54.0"}};
    for (const auto& [saved, expect] : cases) {
        host.SetCvar("r_flashlight_fov", saved);
        ASSERT_EQ(host.Init(), 1);
        EXPECT_STREQ(host.Cvar("r_flashlight_fov")->string, expect);
        host.Shutdown();
    }
}

TEST_F(Startup, MissingDriverLibraryIsRefused)
{
    host.SetCvar("gl_driver", "libdvx_no_such_gl.so");
    EXPECT_EQ(host.Init(), -1);
    EXPECT_TRUE(Printed("ref_gl::R_Init() - could not load \"libdvx_no_such_gl.so\"\n")) << host.Prints();
    EXPECT_TRUE(Printed("libdvx_no_such_gl.so: cannot open shared object file"));
    host.Shutdown();
}

TEST_F(Startup, DriverPathIsRefused)
{
    host.SetCvar("gl_driver", "/tmp/libGL.so.1");
    EXPECT_EQ(host.Init(), -1);
    EXPECT_TRUE(Printed("must be a bare library name")) << host.Prints();
    host.Shutdown();
}

TEST_F(Startup, OpenGL20IsRefused)
{
    if (RunAloneWithDriverOverrides("MESA_GL_VERSION_OVERRIDE=2.0")) return;
    try {
        host.Init();
        ADD_FAILURE() << "started on OpenGL 2.0: " << host.Prints();
    } catch (const RefHostError& error) {
        EXPECT_EQ(error.code, ERR_FATAL);
        // The shading language version is whatever the driver still reports.
        EXPECT_EQ(std::string(error.what()).rfind("OpenGL 2.1 with GLSL 1.20 is required; driver reports OpenGL 2.0, GLSL ", 0),
                  0u)
            << error.what();
    }
    host.Shutdown();
}

TEST_F(Startup, ExtensionsTheDriverDoesNotListFallBack)
{
    if (RunAloneWithDriverOverrides("MESA_EXTENSION_OVERRIDE='-GL_ARB_multitexture -GL_EXT_texture_filter_anisotropic'"))
        return;
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    EXPECT_TRUE(Printed("...Multi-Texture support not found\n"));
    EXPECT_TRUE(Printed("...anisotropic filtering: no (max 0)\n"));
    host.Shutdown();
}

TEST_F(Startup, SelfTestPasses)
{
    ASSERT_EQ(host.Init(), 1);
    host.prints.clear();
    EXPECT_TRUE(host.Command("gl_selftest"));
    EXPECT_TRUE(Printed("gl_selftest: all passed (0 failed)\n")) << host.Prints();
    EXPECT_FALSE(Printed("FAIL\n"));
    host.Shutdown();
}

TEST_F(Startup, SelfTestPassesOnOpenGL21WithGLSL120)
{
    if (RunAloneWithDriverOverrides("MESA_GL_VERSION_OVERRIDE=2.1 MESA_GLSL_VERSION_OVERRIDE=120")) return;
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    EXPECT_TRUE(Printed("GL_VERSION: 2.1, GLSL 1.20\n"));
    host.prints.clear();
    EXPECT_TRUE(host.Command("gl_selftest"));
    EXPECT_TRUE(Printed("gl_selftest: all passed (0 failed)\n")) << host.Prints();
    host.Shutdown();
}

TEST_F(Startup, MultisamplingStepsDownToWhatTheDriverOffers)
{
    host.SetCvar("gl_multisample", "24");
    host.area_levels[LOG_AREA_VIDEO] = LOG_LEVEL_DEBUG;
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    // The probe starts at the 16-sample cap and halves.
    const std::string all = host.Prints();
    const size_t sixteen = all.find("...multisample probe: 16 samples");
    ASSERT_NE(sixteen, std::string::npos) << all;
    const bool used = all.find("...using ") != std::string::npos && all.find("x multisampling\n") != std::string::npos;
    const bool fell_back = all.find("WARNING: multisampling not available") != std::string::npos;
    EXPECT_NE(used, fell_back);
    if (used) {
        const size_t at = all.find("x multisampling\n");
        const size_t start = all.rfind("...using ", at) + 9;
        const int samples = std::atoi(all.c_str() + start);
        EXPECT_TRUE(samples == 2 || samples == 4 || samples == 8 || samples == 16) << samples;
        // Every larger count was tried and refused first.
        for (int n = 16; n > samples; n /= 2)
            EXPECT_NE(all.find("...multisample probe: " + std::to_string(n) + " samples refused"), std::string::npos);
    }
    host.Shutdown();
}

TEST_F(Startup, CallLogFollowsGlLogFromTheFrameStart)
{
    ASSERT_EQ(host.Init(), 1);
    host.SetCvar("gl_log", "0.5");   // truncates to off
    host.exports.R_BeginFrame(0);
    EXPECT_FALSE(std::filesystem::exists(host.GameDir() / "gl.log"));
    host.SetCvar("gl_log", "1");
    host.exports.R_BeginFrame(0);
    host.exports.GLimp_EndFrame();
    host.Shutdown();   // closes the log with the window
    std::ifstream file(host.GameDir() / "gl.log");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("*** R_BeginFrame ***\nglDrawBuffer\nglViewport\n"), std::string::npos) << text.str();
}

TEST(StartupClassic, ClassicEngineStartsDrawsAFrameAndShutsDown)
{
    RefHost host;
    ASSERT_TRUE(host.Load());
    ASSERT_EQ(host.BindClassic(), REF_API_VERSION);
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    // Area prints reach the plain print when the engine has no channel print.
    for (const auto& line : host.prints) EXPECT_EQ(line.area, LOG_AREA_RENDER) << line.text;
    host.exports.R_BeginFrame(0);
    host.exports.GLimp_EndFrame();
    host.Shutdown();
    EXPECT_TRUE(host.commands.empty());
}

}  // namespace
