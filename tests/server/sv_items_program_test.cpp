// The real program on the sample item room with the real game module: a protocol bot walks
// from its deathmatch spot along the room's diagonal over the jacket armour and picks it up.
#include <algorithm>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"

using namespace udptest;

namespace {
constexpr int STAT_PICKUP_TEXT = 8;   // the player state's stat naming the last pickup
}  // namespace

TEST(ProgramItems, BotWalkingOverAnItemPicksItUp)
{
    svtest::StartEngine();

    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+map", "items"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot({.name = "picker", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn(10000)) << bot.Error() << server.Output();

    // The configstring that names the jacket armour: what the pickup stat points at.
    int jacket = -1;
    for (const auto& [index, text] : bot.Configstrings())
        if (text == "Jacket Armor")
            jacket = index;
    ASSERT_GT(jacket, 0);

    // Both spots face the room's middle along the diagonal through the armour at (-64, -64).
    bool picked = false;
    for (int t = 0; t < 3000 && !picked; t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        cmd.forwardmove = 300;
        bot.SendMove(cmd);
        if (bot.Pump(50) > 0)
            picked = bot.Frame().ps.stats[STAT_PICKUP_TEXT] == jacket;
    }
    EXPECT_TRUE(picked) << server.Output();
    // Picked up once: it is gone from the frames the bot receives.
    bool armour_seen = false;
    int model = -1;
    for (const auto& [index, text] : bot.Configstrings())
        if (text == "models/pu_icon/armor/tris.md2")
            model = index - EXTLIMITS_CLASSIC.cs_models;
    for (const ent_state_t& e : bot.Frame().entities)
        armour_seen = armour_seen || (model > 0 && e.model_index == model);
    EXPECT_FALSE(armour_seen);
    bot.SendCommand("disconnect");
}
