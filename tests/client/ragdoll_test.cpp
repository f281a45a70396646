// The ragdoll plug-in binding, with the small test plug-ins the build makes: a good one, one
// of version 2 and ones whose table is too small. Each runs the real program from a folder of
// its own, since plug-ins load only from the program's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shared/ragdoll_api.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {
using dvxtest::ReadFile;

// A folder holding the program (its own folder is this one) and the game.
std::string ProgramFolder()
{
    std::string dir = dvxtest::ScratchDir();
    dvxtest::PlaceEngine(dir);
    dvxtest::WriteSampleGame(dir);
    return dir;
}

// Puts the plug-in built for a binding case (tests/client/area.cmake) into dir.
void PlacePlugin(const std::string& dir, const std::string& binding_case)
{
    std::filesystem::copy_file(std::string(DVX_TEST_PLUGIN_DIR) + "/" + binding_case + "/ragdoll.so",
                               dir + "/ragdoll.so");
}

dvxtest::run_result_t RunFrom(const std::string& dir, const std::vector<std::string>& args)
{
    // Without a window: the plug-in's binding needs no renderer.
    std::vector<std::string> all = {"+set", "cl_headless", "1"};
    all.insert(all.end(), args.begin(), args.end());
    return dvxtest::RunProgram(dir + "/drovack_dvx", dir, all, "");
}

TEST(Ragdoll, GoodPluginLoadsRegistersCommandsAndShutsDownOnce)
{
    std::string dir = ProgramFolder();
    PlacePlugin(dir, "good");
    auto r = RunFrom(dir, {"+rd_hello", "world", "+rd_tuning", "+quit"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("DVX: loaded ragdoll.so (testdoll)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("testdoll init services=" + std::to_string(sizeof(ragdoll_engine_api_t))),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("rd hello world"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"rd_tuning\" is \"3\""), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(dir + "/shutdown.txt"), "down\n");
}

TEST(Ragdoll, RefusedTablesRunWithout)
{
    // Binding cases of tests/client/area.cmake: a table of version 2, one a byte too small,
    // and one of the classic size.
    for (const char* name : {"version2", "too_small", "classic_size"}) {
        std::string dir = ProgramFolder();
        PlacePlugin(dir, name);
        auto r = RunFrom(dir, {"+cl_ragdoll", "+quit"});
        EXPECT_EQ(r.exit_code, 0) << name << r.output;
        EXPECT_NE(r.output.find("DVX: ragdoll.so ABI mismatch; running without ragdoll plugin."), std::string::npos)
            << name << r.output;
        EXPECT_NE(r.output.find("\"cl_ragdoll\" is \"0\""), std::string::npos) << name << r.output;
        EXPECT_EQ(r.output.find("testdoll init"), std::string::npos) << name;
        EXPECT_FALSE(std::filesystem::exists(dir + "/shutdown.txt")) << name;
    }
}

TEST(Ragdoll, MissingPluginKeepsAnExistingValue)
{
    std::string dir = ProgramFolder();
    auto r = RunFrom(dir, {"+set", "cl_ragdoll", "1", "+cl_ragdoll", "+quit"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("DVX: ragdoll.so not found; running without ragdoll plugin."), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\"cl_ragdoll\" is \"1\""), std::string::npos) << r.output;
}

TEST(Ragdoll, LibraryInTheWorkingFolderIsNotLoaded)
{
    // The program runs from the build folder; a plug-in beside the game data is ignored.
    std::string dir = dvxtest::ScratchDir();
    dvxtest::WriteSampleGame(dir);
    PlacePlugin(dir, "good");
    if (std::filesystem::exists(dvxtest::BinDir() + "/ragdoll.so")) GTEST_SKIP() << "a ragdoll.so sits in bin";
    auto r = dvxtest::RunEngine(dir, {"+set", "cl_headless", "1", "+quit"}, "");
    EXPECT_NE(r.output.find("DVX: ragdoll.so not found"), std::string::npos) << r.output;
}
}  // namespace
