// The real program as a dedicated server: a generated box room with a test module beside the
// program, a map spawn, frames, then killserver and quit.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/paths.h"
#include "tools/lib/bsp_writer.h"

namespace fs = std::filesystem;

namespace {

// Copies the program and a test module into one folder: code loads only from there.
std::string Install(const std::string& module)
{
    std::string dir = dvxtest::ScratchDir();
    fs::create_directories(dir + "/main/maps");
    fs::copy_file(dvxtest::BinDir() + "/drovack_dvx", dir + "/drovack_dvx");
    fs::copy_file(dvxtest::BinDir() + "/testmods/" + module + "/rezud86_dvx.so", dir + "/rezud86_dvx.so");
    std::vector<uint8_t> map = Tool_BuildBoxRoom();
    std::ofstream(dir + "/main/maps/box.bsp", std::ios::binary)
        .write(reinterpret_cast<const char*>(map.data()), static_cast<std::streamsize>(map.size()));
    return dir;
}

int RunProgram(const std::string& dir, const std::string& args, const std::string& input, std::string& output)
{
    std::string command = "cd '" + dir + "' && printf '" + input + "' | ./drovack_dvx " + args + " > out.txt 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(dir + "/out.txt");
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(DedicatedServer, SpawnsABoxRoomRunsFramesAndQuitsCleanly)
{
    std::string dir = Install("ext_full");
    std::string out;
    int code = RunProgram(dir, "+set dedicated 1 +set dv_extlimits_game 1 +map box", "wait\\nwait\\nkillserver\\nquit\\n", out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("SV_SpawnServer: 'box' using legacy-compatible Protocol 32 (all clients welcome)"),
              std::string::npos)
        << out;
}

TEST(DedicatedServer, RefusedMapNameIsNeverRun)
{
    std::string dir = Install("ext_full");
    std::string out;
    int code = RunProgram(dir, "+set dedicated 1 +set dv_extlimits_game 1", "map \"box;error boom\"\\nquit\\n", out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("Invalid map name"), std::string::npos) << out;
    EXPECT_EQ(out.find("boom"), out.rfind("boom")) << "the tail of the name never runs as a command";
}
