// The real program as a dedicated server: a generated box room with a test module beside the
// program, a map spawn, frames, then killserver and quit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/engine_run.h"
#include "tests/support/paths.h"
#include "tools/lib/bsp_writer.h"

namespace fs = std::filesystem;

namespace {

// The program and a test module in one folder: code loads only from there. A subfolder name,
// when given, puts the installation that much deeper.
std::string Install(const std::string& module, const std::string& subfolder = "")
{
    std::string dir = dvxtest::ScratchDir();
    if (!subfolder.empty()) dir += "/" + subfolder;
    fs::create_directories(dir + "/main/maps");
    dvxtest::PlaceEngine(dir);
    fs::copy_file(dvxtest::BinDir() + "/testmods/" + module + "/rezud86_dvx.so", dir + "/rezud86_dvx.so");
    std::vector<uint8_t> map = Tool_BuildBoxRoom();
    std::ofstream(dir + "/main/maps/box.bsp", std::ios::binary)
        .write(reinterpret_cast<const char*>(map.data()), static_cast<std::streamsize>(map.size()));
    return dir;
}

dvxtest::run_result_t RunServer(const std::string& dir, const std::vector<std::string>& args,
                                const std::string& input)
{
    return dvxtest::RunProgram(dir + "/drovack_dvx", dir, args, input);
}

}  // namespace

TEST(DedicatedServer, SpawnsABoxRoomRunsFramesAndQuitsCleanly)
{
    std::string dir = Install("ext_full");
    // Any free port: other programs may hold the default one.
    auto r = RunServer(dir, {"+set", "dedicated", "1", "+set", "port", "-1", "+set", "public", "0", "+set",
                             "dv_extlimits_game", "1", "+map", "box"},
                       "wait\nwait\nkillserver\nquit\n");
    const std::string& out = r.output;
    EXPECT_EQ(r.exit_code, 0) << out;
    EXPECT_NE(out.find("SV_SpawnServer: 'box' using legacy-compatible Protocol 32 (all clients welcome)"),
              std::string::npos)
        << out;
}

TEST(DedicatedServer, RefusedMapNameIsNeverRun)
{
    std::string dir = Install("ext_full");
    auto r = RunServer(dir, {"+set", "dedicated", "1", "+set", "dv_extlimits_game", "1"},
                       "map \"box;error boom\"\nquit\n");
    const std::string& out = r.output;
    EXPECT_EQ(r.exit_code, 0) << out;
    EXPECT_NE(out.find("Invalid map name"), std::string::npos) << out;
    EXPECT_EQ(out.find("boom"), out.rfind("boom")) << "the tail of the name never runs as a command";
}

// An engine installed deep in a long home folder loads its game module from its own folder.
TEST(DedicatedServer, LoadsTheGameModuleFromAProgramFolderOfAnyLength)
{
    std::string dir = Install("ext_full", std::string(200, 'p'));
    ASSERT_GT(dir.size(), 200u);
    auto r = RunServer(dir, {"+set", "dedicated", "1", "+set", "port", "-1", "+set", "public", "0", "+set",
                             "dv_extlimits_game", "1", "+map", "box"},
                       "wait\nkillserver\nquit\n");
    const std::string& out = r.output;
    EXPECT_EQ(r.exit_code, 0) << out;
    EXPECT_EQ(out.find("failed to load"), std::string::npos) << out;
    EXPECT_NE(out.find("SV_SpawnServer: 'box' using"), std::string::npos) << out;
}
