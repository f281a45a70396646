// The real game module in the real program: a dedicated server spawns a generated map with
// entities through the module, runs frames and quits; the log shows what spawning said.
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

// The program and the module side by side (code loads only from the program's folder), and
// a map whose entity text exercises the spawn rules.
std::string Install()
{
    std::string dir = dvxtest::ScratchDir();
    fs::create_directories(dir + "/main/maps");
    fs::copy_file(dvxtest::BinDir() + "/drovack_dvx", dir + "/drovack_dvx");
    fs::copy_file(dvxtest::BinDir() + "/rezud86_dvx.so", dir + "/rezud86_dvx.so");
    bsp_scene_t scene = Tool_BoxRoomScene();
    scene.entities.clear();
    scene.raw_entities =
        "{\n\"classname\" \"worldspawn\"\n\"message\" \"Spawn Rules\"\n\"sky\" \"dusk\"\n}\n"
        "{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 24\"\n}\n"
        // Kept out of medium skill and out of deathmatch, whichever the server runs.
        "{\n\"classname\" \"light\"\n\"origin\" \"0 0 100\"\n\"spawnflags\" \"2560\"\n}\n"
        "{\n\"classname\" \"misc_thing\"\n\"bogus\" \"1\"\n}\n"
        "{\n}\n";
    std::vector<uint8_t> map = Tool_BuildBsp(scene);
    EXPECT_FALSE(map.empty());
    std::ofstream(dir + "/main/maps/rules.bsp", std::ios::binary)
        .write(reinterpret_cast<const char*>(map.data()), static_cast<std::streamsize>(map.size()));
    return dir;
}

// Any free port on the loopback address: other tests run servers at the same time.
int RunProgram(const std::string& dir, const std::string& args, const std::string& input, std::string& output)
{
    std::string command = "cd '" + dir + "' && printf '" + input +
                          "' | ./drovack_dvx +set ip 127.0.0.1 +set port -1 " + args + " > out.txt 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(dir + "/out.txt");
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Has(const std::string& out, const char* line) { return out.find(line) != std::string::npos; }

}  // namespace

TEST(GameModuleInEngine, SpawnsTheMapThroughTheExtendedInterface)
{
    std::string dir = Install();
    std::string out;
    int code = RunProgram(dir, "+set dedicated 1 +set dv_extlimits_game 1 +map rules",
                          "wait\\nwait\\ndm_cast\\nkillserver\\nquit\\n", out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(Has(out, "==== InitGame ====")) << out;
    EXPECT_TRUE(Has(out, "1 entities inhibited")) << out;
    EXPECT_TRUE(Has(out, "bogus is not a field")) << out;
    EXPECT_TRUE(Has(out, "misc_thing doesn't have a spawn function")) << out;
    EXPECT_TRUE(Has(out, "ED_CallSpawn: NULL classname")) << out;
    EXPECT_TRUE(Has(out, "SV_SpawnServer: 'rules' using legacy-compatible Protocol 32")) << out;
    EXPECT_TRUE(Has(out, "==== ShutdownGame ====")) << out;
    // The module registers dm_cast as "1" only when bound through the extended interface.
    EXPECT_TRUE(Has(out, "\"dm_cast\" is \"1\"")) << out;
}

TEST(GameModuleInEngine, ClassicBindingPlaysOnTheLegacyProtocol)
{
    std::string dir = Install();
    std::string out;
    int code = RunProgram(dir, "+set dedicated 1 +set dv_extlimits_game 0 +map rules",
                          "wait\\nwait\\ndm_cast\\nkillserver\\nquit\\n", out);
    EXPECT_EQ(code, 0) << out;
    // Only an extended binding makes the server name the protocol it chose.
    EXPECT_FALSE(Has(out, "legacy-compatible")) << out;
    EXPECT_FALSE(Has(out, "DVX Protocol")) << out;
    EXPECT_TRUE(Has(out, "1 entities inhibited")) << out;
    EXPECT_TRUE(Has(out, "ED_CallSpawn: NULL classname")) << out;
    EXPECT_TRUE(Has(out, "\"dm_cast\" is \"0\"")) << out;
}
