// The real program with the real game module on the sample trigger room: the map's light source
// and flare reach the bot as configstrings, and a bot walking along +x passes the welcome
// trigger (its centre line, and the lamp it switches off) and then loses health on the hurting
// floor.
#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"

using namespace udptest;

namespace {

// Walks the bot along its facing, a 50 ms step at a time, until `done` holds or 4 s have passed.
template <typename F>
void WalkForward(dvxbot::ProtocolBot& bot, F done)
{
    for (int t = 0; t < 4000; t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        cmd.forwardmove = 200;
        bot.SendMove(cmd);
        bot.Pump(50);
        if (done())
            return;
    }
}

bool Centred(dvxbot::ProtocolBot& bot, const std::string& text)
{
    for (const std::string& line : bot.CenterPrints())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST(ProgramTriggers, BotWalksThroughTheTriggersOfTheTriggerRoom)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+map", "triggers"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot({.name = "walker", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();

    const auto& cs = bot.Configstrings();
    const extlimits_t& lim = EXTLIMITS_CLASSIC;
    ASSERT_TRUE(cs.count(lim.cs_lightsources)) << server.Output();
    EXPECT_EQ(cs.at(lim.cs_lightsources), "  -10     3    64 1.0 0.5 0.3  300  33");
    EXPECT_EQ(cs.count(lim.cs_lightsources + 1), 0u);   // the lamp is no light source
    ASSERT_TRUE(cs.count(lim.cs_lightflares));
    EXPECT_EQ(cs.at(lim.cs_lightflares).substr(0, 6), "-54 0 ");
    EXPECT_EQ(cs.at(lim.cs_lightstyles + 34), "m");

    int start_health = bot.Frame().ps.stats[STAT_HEALTH];
    ASSERT_GT(start_health, 0);
    bool welcomed = false, hurt = false;
    WalkForward(bot, [&] {
        welcomed = welcomed || Centred(bot, "Welcome to the trigger room");
        hurt = bot.Frame().ps.stats[STAT_HEALTH] < start_health;
        return welcomed && hurt;
    });
    EXPECT_TRUE(welcomed) << server.Output();
    EXPECT_TRUE(hurt) << server.Output();
    EXPECT_EQ(bot.Configstrings().at(lim.cs_lightstyles + 34), "a");   // the trigger used the lamp
    // The hurt comes in steps of the floor's damage.
    EXPECT_EQ((start_health - bot.Frame().ps.stats[STAT_HEALTH]) % 5, 0);
    bot.SendCommand("disconnect");
}

// The family room holds one of every trigger, target, marker, clock and light class: the real
// program loads it without a single set-up message, and a bot walking in is welcomed.
TEST(ProgramTriggers, FamilyRoomLoadsWithoutSetUpMessagesAndWelcomesTheBot)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+set", "developer", "1",
                                 "+map", "families"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot({.name = "visitor", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();
    const auto& cs = bot.Configstrings();
    const extlimits_t& lim = EXTLIMITS_CLASSIC;
    EXPECT_EQ(cs.count(lim.cs_lightsources + 1), 1u);   // the light and the junior
    EXPECT_EQ(cs.count(lim.cs_lightsources + 2), 0u);
    EXPECT_EQ(cs.count(lim.cs_lightflares), 1u);

    bool welcomed = false;
    WalkForward(bot, [&] { return welcomed = welcomed || Centred(bot, "Welcome to the family room"); });
    EXPECT_TRUE(welcomed) << server.Output();
    const std::string out = server.Output();
    EXPECT_NE(out.find(" teams with "), std::string::npos) << out;   // the game's set-up lines are shown
    for (const char* part : {" at (", "Warning", "Too many", "Not a valid", "without", "Couldn't", "no key item"})
        EXPECT_EQ(out.find(part), std::string::npos) << part << "\n" << out;
    bot.SendCommand("disconnect");
}
