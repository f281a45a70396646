// Start-up repairs of the game folder's configuration files, in the real drovack_dvx.
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Binary mode leaves the \r\n line ends as given, and the temporary stream closes at the end of
// the statement, so the file is complete before the engine starts.
void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ConfigRepair, StartUpCleansRagdollLinesAndRestoresWeaponBinds)
{
    const std::string dir = dvxtest::ScratchDir();
    dvxtest::WriteSampleGame(dir);
    // The engine's game folder.
    const std::string game = dir + "/main";
    std::string filler;
    for (int i = 0; filler.size() < 20 * 1024; ++i) filler += "set filler_" + std::to_string(i) + " 1\r\n";
    Put(game + "/config.cfg", "set cl_ragdoll_impulse_leg 3\r\n" + filler);
    // The comment line is 3 + 70 + 2 = 75 bytes, which alone lifts the file past the 64 bytes at
    // which dvx_config.cfg counts as missing.
    const std::string pad = "// " + std::string(70, '-') + "\r\n";
    Put(game + "/dvx_config.cfg", pad + "bind 4 \"use rifle\"\r\nbind 5 \"use sniper\"\r\n");

    auto r = dvxtest::RunEngine(dir, {"+set", "dedicated", "1"}, "quit\n");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("DVX: cleaned legacy cl_ragdoll_* entries from config.cfg (preserved in dvx_config.cfg).\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Restored the regular weapon binds in dvx_config.cfg.\n"), std::string::npos) << r.output;
    // Comparing the whole file shows that only the ragdoll line went: the filler, at least 20 KiB
    // of ordinary sets, must survive byte for byte, line ends included.
    EXPECT_EQ(Get(game + "/config.cfg"), filler);
    EXPECT_EQ(Get(game + "/dvx_config.cfg"),
              pad + "bind 4 \"use tommygun\"\r\nbind 5 \"use heavy machinegun\"\r\n");
}
