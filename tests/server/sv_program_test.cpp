// The real program as a dedicated server on the sample box map with the real game module: the
// protocol bot signs on from outside under protocols 32 and 33 and decodes its frames.
#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"

using namespace udptest;

TEST(ProgramClients, BotSignsOnToTheDedicatedServerUnderBothProtocols)
{
    // The bot runs on this process's engine core, started in a folder of its own.
    svtest::StartEngine();
    struct {
        const char* name;
        bool extended;
        int protocol;
    } cases[] = {{"classic", false, 32}, {"extended", true, 33}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", "4", "+set", "sv_dvx_force",
                                     c.extended ? "1" : "0", "+set", "dv_extlimits_game", c.extended ? "1" : "0",
                                     "+map", "box"});
        ASSERT_TRUE(server.Ready()) << server.Output();
        dvxbot::ProtocolBot bot({.name = "outsider", .extended = c.extended});
        ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
        ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();
        EXPECT_EQ(bot.Protocol(), c.protocol) << server.Output();
        EXPECT_EQ(bot.Configstrings().at(CS_NAME), "Box room");   // the map's own title
        EXPECT_GE(bot.PlayerNumber(), 0);

        // Frames keep coming as deltas while the bot moves.
        int first = bot.Frame().number;
        for (int i = 0; i < 20; i++) {
            movecmd_t cmd{};
            cmd.msec = 50;
            bot.SendMove(cmd);
            bot.Pump(60);
        }
        EXPECT_TRUE(bot.Error().empty()) << bot.Error();
        EXPECT_GT(bot.Frame().number, first + 5);
        EXPECT_GT(bot.Frame().delta, 0);
        bot.SendCommand("disconnect");
    }
}
