// The real program with the real game module and a probe player on the sample episode's bar:
// the door guard takes his fee and opens the bar door, a hand behind it is hired and follows,
// and the first district's radio draws its cheering crowd.
#include <string>
#include <vector>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"
#include "tools/lib/episode_scene.h"

using namespace udptest;

namespace {

float X(const dvxbot::ProtocolBot& bot) { return static_cast<float>(bot.Frame().ps.move.origin[0]) / 8; }

// Moves the probe (facing east) forward or back for a while.
void Walk(dvxbot::ProtocolBot& bot, short forward, int ms)
{
    for (int t = 0; t < ms; t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        cmd.forwardmove = forward;
        bot.SendMove(cmd);
        bot.Pump(50);
    }
}

// Presses a key word every 1.2 s (the key commands' repeat gate is 1 s) until the output holds
// the text; false when it never comes.
bool PressUntil(dvxbot::ProtocolBot& bot, const Server& server, const char* word, const std::string& text, int ms)
{
    for (int t = 0; t < ms; t += 1200) {
        if (server.Output().find(text) != std::string::npos)
            return true;
        bot.SendCommand(word);
        Walk(bot, 0, 1200);
    }
    return server.Output().find(text) != std::string::npos;
}

// The x of the entity whose origin lies nearest the given point on the y axis line, in the frame.
bool EntityNear(const dvxbot::ProtocolBot& bot, float x, float range, float& found)
{
    for (const ent_state_t& s : bot.Frame().entities) {
        float ex = static_cast<float>(s.origin[0]);
        float ey = static_cast<float>(s.origin[1]);
        if (s.part_count > 0 && ex > x - range && ex < x + range && ey > -64 && ey < 64) {
            found = ex;
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(ProgramEpisode, TheGuardTakesHisFeeAHandIsHiredAndFollowsAndTheRadioCheers)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "0", "+set", "coop", "1", "+set", "maxclients", "2",
                                 "+map", EPISODE_MAP});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot({.name = "probe", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn(10000)) << bot.Error() << server.Output();
    Walk(bot, 100, 300);   // over the cash at the start
    Walk(bot, -100, 300);

    // The guard: met, asked, answered yes, paid; the door opens.
    ASSERT_TRUE(PressUntil(bot, server, "key1", "You want in?", 30000) ||
                server.Output().find("Door money first") != std::string::npos ||
                server.Output().find("Nobody gets in for free") != std::string::npos)
        << server.Output();
    ASSERT_TRUE(PressUntil(bot, server, "key1", "Go on in.", 30000)) << server.Output();
    EXPECT_EQ(server.Output().find("Come back when you've got the cash"), std::string::npos) << server.Output();

    // Through the doorway to the hand behind it.
    for (int t = 0; t < 20000 && X(bot) < EPISODE_HAND_X - 90; t += 50)
        Walk(bot, 200, 50);
    ASSERT_GE(X(bot), EPISODE_HAND_X - 100) << server.Output();
    const std::vector<std::string> hired = {"Lead the way.", "I'm with you.", "Let's go."};
    bool is_hired = false;
    for (int t = 0; t < 20000 && !is_hired; t += 1200) {
        bot.SendCommand("key1");
        Walk(bot, 0, 1200);
        for (const std::string& h : hired)
            is_hired = is_hired || server.Output().find(h) != std::string::npos;
    }
    ASSERT_TRUE(is_hired) << server.Output();

    // The hand follows: back west through the door, he comes after.
    float before = 0;
    ASSERT_TRUE(EntityNear(bot, EPISODE_HAND_X, 48, before)) << server.Output();
    Walk(bot, -200, 4000);
    float after = before;
    bool moved = false;
    for (int t = 0; t < 10000 && !moved; t += 200) {
        Walk(bot, 0, 200);
        moved = EntityNear(bot, before - 100, 60, after);
    }
    EXPECT_TRUE(moved) << server.Output();

    // The radio's crowd was heard.
    int cheer = bot.SoundIndex("world/cheerup.wav");
    EXPECT_GT(cheer, 0);
    EXPECT_EQ(server.Output().find("doesn't have a spawn function"), std::string::npos) << server.Output();
    bot.SendCommand("disconnect");
}
