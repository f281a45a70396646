// The real game module in the real program: a dedicated server spawns a generated map with
// entities through the module, runs frames and quits; the log shows what spawning said.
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

// The program and the module side by side (code loads only from the program's folder), and
// a map whose entity text exercises the spawn rules.
std::string Install()
{
    std::string dir = dvxtest::ScratchDir();
    fs::create_directories(dir + "/main/maps");
    dvxtest::PlaceEngine(dir);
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
dvxtest::run_result_t RunServer(const std::string& dir, const std::string& extended)
{
    return dvxtest::RunProgram(dir + "/drovack_dvx", dir,
                               {"+set", "ip", "127.0.0.1", "+set", "port", "-1", "+set", "dedicated", "1", "+set",
                                "dv_extlimits_game", extended, "+map", "rules"},
                               "wait\nwait\ndm_cast\nkillserver\nquit\n");
}

bool Has(const std::string& out, const char* line) { return out.find(line) != std::string::npos; }

}  // namespace

TEST(GameModuleInEngine, SpawnsTheMapThroughTheExtendedInterface)
{
    std::string dir = Install();
    auto r = RunServer(dir, "1");
    const std::string& out = r.output;
    EXPECT_EQ(r.exit_code, 0) << out;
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
    auto r = RunServer(dir, "0");
    const std::string& out = r.output;
    EXPECT_EQ(r.exit_code, 0) << out;
    // Only an extended binding makes the server name the protocol it chose.
    EXPECT_FALSE(Has(out, "legacy-compatible")) << out;
    EXPECT_FALSE(Has(out, "DVX Protocol")) << out;
    EXPECT_TRUE(Has(out, "1 entities inhibited")) << out;
    EXPECT_TRUE(Has(out, "ED_CallSpawn: NULL classname")) << out;
    EXPECT_TRUE(Has(out, "\"dm_cast\" is \"0\"")) << out;
}

// The furnished room of the map builder in a team deathmatch: items drop to the floor (one
// stuck in a wall is refused), the spinning brush turns, the cash spawners throw cash and the
// safe bags guard for some three seconds of game time, then the server shuts down cleanly.
TEST(GameModuleInEngine, ItemRoomRunsItsEntities)
{
    std::string dir = dvxtest::ScratchDir();
    fs::create_directories(dir + "/main/maps");
    dvxtest::PlaceEngine(dir);
    fs::copy_file(dvxtest::BinDir() + "/rezud86_dvx.so", dir + "/rezud86_dvx.so");
    std::vector<uint8_t> map = Tool_BuildBsp(Tool_ItemRoomScene());
    ASSERT_FALSE(map.empty());
    std::ofstream(dir + "/main/maps/items.bsp", std::ios::binary)
        .write(reinterpret_cast<const char*>(map.data()), static_cast<std::streamsize>(map.size()));
    std::string input;
    for (int i = 0; i < 60; i++)
        input += "wait\n";
    input += "killserver\nquit\n";
    dvxtest::run_result_t r = dvxtest::RunProgram(
        dir + "/drovack_dvx", dir,
        {"+set", "ip", "127.0.0.1", "+set", "port", "-1", "+set", "dedicated", "1", "+set", "deathmatch", "1", "+set",
         "teamplay", "1", "+set", "g_cashspawndelay", "1", "+map", "items"},
        input);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "droptofloor: ammo_shells startsolid at (264 0 64)")) << r.output;
    for (const char* c : {"func_rotating", "dm_cashspawn", "dm_safebag", "dm_props_banner", "item_health_lg"})
        EXPECT_FALSE(Has(r.output, (std::string(c) + " doesn't have a spawn function").c_str())) << c;
    EXPECT_FALSE(Has(r.output, "bad movetype")) << r.output;
    EXPECT_TRUE(Has(r.output, "==== ShutdownGame ====")) << r.output;
}
