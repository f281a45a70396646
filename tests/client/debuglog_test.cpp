// The debug log files of the animation tracker and the casings: a name is taken only as a
// relative path inside the game folder, anything else is refused and writes nothing, and the
// client's shutdown closes the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "client/cl_debuglog.h"
#include "client/cl_local.h"
#include "client/scene/cl_casings.h"
#include "client/scene/scene.h"
#include "common/files.h"
#include "tests/client/scene_fixture.h"
#include "tests/support/paths.h"

namespace {
namespace fs = std::filesystem;

std::string Read(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DebugLogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = fs::current_path();
        // The game folder sits one level down, so that ".." and absolute names would land
        // somewhere the test can look.
        fs::current_path(dvxtest::ScratchDir());
        fs::create_directories("main");
        dvxtest::StartClassicClient();
        FS_Startup();
        Cvar_FindOrCreate("cl_animlog", "", 0);
        Cvar_FindOrCreate("cl_casinglog", "", 0);
        Cvar_FindOrCreate("cl_casingdebug", "0", 0);
    }
    void TearDown() override
    {
        CL_CloseDebugLogs();
        Cvar_SetString("cl_animlog", "");
        Cvar_SetString("cl_casinglog", "");
        fs::current_path(old_cwd_);
    }
    fs::path old_cwd_;
};

struct logger_t {
    const char* cvar;
    void (*write)(const char* text);
};
const logger_t kLoggers[] = {
    {"cl_animlog", [](const char* text) { CL_AnimLog("%s", text); }},
    {"cl_casinglog", [](const char* text) { CL_CasingLog("%s", text); }},
};

TEST_F(DebugLogs, ARelativeNameWritesInsideTheGameFolderAndOthersAreRefused)
{
    const fs::path game = fs::absolute(FS_GameDirName());
    const std::string outside = dvxtest::ScratchDir("outside");
    struct {
        std::string name;
        std::string written;   // the file that receives the line, "" when refused
    } const rows[] = {
        {"trace.log", (game / "trace.log").string()},
        {"logs/deep/trace.log", (game / "logs/deep/trace.log").string()},
        {"../escaped.log", ""},
        {outside + "/absolute.log", ""},
        {"c:escaped.log", ""},
        {"logs\\escaped.log", ""},
    };
    for (const logger_t& logger : kLoggers) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(logger.cvar) + " " + r.name);
            dvxtest::PrintCapture capture;
            Cvar_SetString(logger.cvar, r.name.c_str());
            logger.write("first line");
            logger.write("second line");
            const std::string text = capture.Text();
            if (!r.written.empty()) {
                EXPECT_EQ(Read(r.written), "first line\nsecond line\n") << text;
                EXPECT_EQ(text.find("refused"), std::string::npos) << text;
                fs::remove(r.written);
                continue;
            }
            // Said once, and nothing written beside or above the game folder.
            const std::string refusal = std::string(logger.cvar) + " \"" + r.name + "\" refused";
            ASSERT_NE(text.find(refusal), std::string::npos) << text;
            EXPECT_EQ(text.find(refusal, text.find(refusal) + 1), std::string::npos) << text;
            for (const char* name : {"escaped.log", "absolute.log", "c:escaped.log", "logs\\escaped.log"}) {
                EXPECT_FALSE(fs::exists(fs::path(outside) / name)) << name;
                EXPECT_FALSE(fs::exists(fs::path(".") / name)) << name;
                EXPECT_FALSE(fs::exists(game / name)) << name;
            }
            EXPECT_FALSE(fs::exists(game / "logs" / "escaped.log"));
        }
    }
}

TEST_F(DebugLogs, TheClientsShutdownClosesTheFiles)
{
    const fs::path game = fs::absolute(FS_GameDirName());
    for (const logger_t& logger : kLoggers) {
        SCOPED_TRACE(logger.cvar);
        const std::string name = std::string(logger.cvar) + ".log";
        Cvar_SetString(logger.cvar, name.c_str());
        logger.write("open");
        ASSERT_EQ(Read(game / name), "open\n");
        EXPECT_EQ(dvxtest::OpenDescriptorsOn(game / name), 1);
    }
    CL_CloseDebugLogs();
    for (const logger_t& logger : kLoggers) EXPECT_EQ(dvxtest::OpenDescriptorsOn(game / (std::string(logger.cvar) + ".log")), 0) << logger.cvar;
    // The next line opens the file again and appends.
    kLoggers[0].write("again");
    EXPECT_EQ(Read(game / "cl_animlog.log"), "open\nagain\n");
}

}  // namespace
