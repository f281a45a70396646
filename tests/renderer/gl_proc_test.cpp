// OpenGL entry points: the driver library and its refusals, the whole-word extension test,
// the driver gamma handed to 3dfx drivers, and the call log against the real driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/renderer/gl_context.h"

namespace {

// A file that cannot be opened gives an empty string, so a log that was never written shows up as
// a failed match in the caller.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

TEST(GLExtensions, WholeWordsOnly)
{
    // GL_EXT_texture first occurs as the front of GL_EXT_texture3D, so the search has to go on
    // after a partial hit. The names also cover a tail (multitexture), text across a space and the
    // empty string, none of which is a word of the list.
    const char* list = "GL_EXT_texture3D GL_ARB_multitexture GL_EXT_texture";
    struct Case {
        const char* name;
        int expect;
    };
    const Case cases[] = {
        {"GL_EXT_texture", 1},          // found only as the last word
        {"GL_EXT_tex", 0},
        {"GL_EXT_texture3D", 1},        // the first word
        {"GL_ARB_multitexture", 1},
        {"multitexture", 0},
        {"GL_ARB_multitexture GL", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(GL_HasExtensionIn(list, c.name), c.expect) << c.name;
    EXPECT_EQ(GL_HasExtensionIn(nullptr, "GL_EXT_texture"), 0);
}

TEST(GLDriver, RefusesPathsAndMissingLibraries)
{
    RefHost host;
    BindObjects(host);
    struct Case {
        const char* driver;
        const char* message;
    };
    // The first two names hold a slash and are refused for that; the third is a bare name, so it
    // gets as far as the system loader, and the message must name the library.
    const Case cases[] = {
        {"/usr/lib/x86_64-linux-gnu/libGL.so.1", "must be a bare library name"},
        {"../libGL.so.1", "must be a bare library name"},
        {"libdvx_no_such_driver.so", "libdvx_no_such_driver.so"},
    };
    for (const auto& c : cases) {
        host.prints.clear();
        EXPECT_EQ(GLProc_LoadDriver(c.driver), 0) << c.driver;
        EXPECT_NE(host.Prints().find(c.message), std::string::npos) << host.Prints();
        EXPECT_EQ(host.prints.at(0).area, LOG_AREA_VIDEO);
        EXPECT_EQ(glproc.module, nullptr);
    }
}

TEST(GLDriver, SetsTheDriverGammaBeforeLoading)
{
    RefHost host;
    BindObjects(host);
    // Half a unit less vid_gamma gives a full unit more: 1.0 becomes 1.6 and 0.5 becomes 2.6. The
    // load itself fails, so finding the variables set shows that they do not depend on the library
    // being opened.
    const std::pair<const char*, const char*> cases[] = {{"1.0", "1.600000"}, {"0.5", "2.600000"}};
    for (const auto& [gamma, expect] : cases) {
        host.SetCvar("vid_gamma", gamma);
        EXPECT_EQ(GLProc_LoadDriver("libdvx_no_such_driver.so"), 0);
        EXPECT_STREQ(std::getenv("SST_GAMMA"), expect);
        EXPECT_STREQ(std::getenv("SSTV2_GAMMA"), expect);
    }
}

TEST_F(GLTest, TakesEveryEntryFromTheSystemLibrary)
{
    int found = 0;
    for (void* entry : glproc.driver_all) found += entry != nullptr;
    EXPECT_EQ(found, GL11_NAME_COUNT);
    // Reads the call table as an array of pointers, which holds only while the struct is nothing
    // but GL_CALL_COUNT function pointers in a row.
    const auto* calls = reinterpret_cast<void* const*>(&glproc.driver);
    for (int i = 0; i < GL_CALL_COUNT; i++) EXPECT_NE(calls[i], nullptr) << i;
    EXPECT_EQ(glproc.glActiveTexture, nullptr);   // extension entries wait for start-up
    const char* version = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
}

TEST_F(GLTest, CallLogWritesHeaderAndCalls)
{
    GLProc_SetLogging(1);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    GLProc_SetLogging(0);
    gl.glClear(GL_DEPTH_BUFFER_BIT);   // not logged
    gl.glEnable(GL_BLEND);             // not logged
    // Logging again has to go on in the same file: the pattern below expects one date header with
    // the calls of both spells under it.
    GLProc_SetLogging(1);
    gl.glEnable(GL_FOG);
    gl.glLoadIdentity();               // through the mirror's hook, then the log
    GLProc_CloseLog();

    const std::string text = ReadFile(host.GameDir() / "gl.log");
    // glClear takes an argument but is logged by name alone, while GL_LINEAR (9729) reaches
    // glTexParameterf as a float and so prints with six decimals.
    const std::regex expected(
        "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n\n"
        "glBlendFunc\\( 0x302, 0x303 \\)\n"
        "glClear\n"
        "glTexParameterf\\( 0xde1, 0x2801, 9729\\.000000 \\)\n"
        "glEnable\\( 0xb60 \\)\n"
        "glLoadIdentity\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    EXPECT_EQ(glm.fog, 1);   // the mirror still saw the call
}

TEST_F(GLTest, CallLogOffAgainUsesTheDriverEntries)
{
    GLProc_SetLogging(1);
    GLProc_SetLogging(0);
    // Unhooked entries point straight at the driver; hooked ones at the mirror, which passes on
    // to the driver.
    EXPECT_EQ(gl.glClear, glproc.driver.glClear);
    EXPECT_EQ(gl.glViewport, glproc.driver.glViewport);
    EXPECT_NE(gl.glLoadIdentity, glproc.driver.glLoadIdentity);
}

TEST_F(GLTest, CallLogThatCannotBeCreatedStaysOff)
{
    std::filesystem::remove_all(host.GameDir());   // nowhere to write gl.log
    host.prints.clear();
    GLProc_SetLogging(1);
    EXPECT_EQ(glproc.log, nullptr);
    EXPECT_EQ(gl.glClear, glproc.driver.glClear);
    EXPECT_NE(host.Prints().find("gl.log"), std::string::npos);
}
