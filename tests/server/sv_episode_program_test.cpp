// The real program with the real game module and a probe player on the sample episode's bar:
// the door guard takes his fee and opens the bar door, a hand behind it is hired and follows the
// probe back out to the street, and the first district's radio draws its cheering crowd. The
// lines are recorded: the server's captions show what is said.
#include <cmath>
#include <string>
#include <vector>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"
#include "tools/lib/episode_scene.h"

using namespace udptest;

namespace {

std::string Prints(const dvxbot::ProtocolBot& bot)
{
    std::string out;
    for (const std::string& p : bot.Prints()) out += p;
    return out;
}

float X(const dvxbot::ProtocolBot& bot) { return static_cast<float>(bot.Frame().ps.move.origin[0]) / 8; }

// Moves the probe (facing east) forward or back for a while.
void Walk(dvxbot::ProtocolBot& bot, short forward, int ms)
{
    for (int t = 0; t < ms; t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        cmd.forwardmove = forward;
        cmd.lightlevel = 100;   // seen in the light
        bot.SendMove(cmd);
        bot.Pump(50);
    }
}

float Y(const dvxbot::ProtocolBot& bot) { return static_cast<float>(bot.Frame().ps.move.origin[1]) / 8; }

// Moves (facing east: forward +x, side +300 toward -y) until the axis passes the mark; false
// when the probe gets stuck.
bool MoveUntil(dvxbot::ProtocolBot& bot, short forward, short side, int axis, float mark, bool up)
{
    for (int t = 0; t < 15000; t += 50) {
        float at = axis == 0 ? X(bot) : Y(bot);
        if (up ? at >= mark : at <= mark)
            return true;
        movecmd_t cmd{};
        cmd.msec = 50;
        cmd.forwardmove = forward;
        cmd.sidemove = side;
        cmd.lightlevel = 100;
        bot.SendMove(cmd);
        bot.Pump(50);
    }
    return false;
}

// Presses a key word, then leaves the character his turn before pressing again: he answers a
// line only once it is 1.6 s old (and, having spoken lately himself, before it is 2.4 s old),
// and a yes counts for 5 s. Pressing sooner talks over him for as long as the presses go on.
// The turn is counted in server frames, so a slow server does not crowd the presses. False
// when none of the texts comes.
bool PressUntil(dvxbot::ProtocolBot& bot, const Server& server, const char* word, const std::vector<std::string>& texts,
                int ms)
{
    constexpr int kTurnFrames = 35;   // 3.5 s of game time
    auto heard = [&] {
        for (const std::string& text : texts)
            if (server.Output().find(text) != std::string::npos)
                return true;
        return false;
    };
    for (int t = 0; t < ms && !heard();) {
        bot.SendCommand(word);
        const int pressed = bot.Frame().number;
        for (; t < ms && !heard() && bot.Frame().number - pressed < kTurnFrames; t += 100)
            Walk(bot, 0, 100);
    }
    return heard();
}

}  // namespace

TEST(ProgramEpisode, TheGuardTakesHisFeeAHandIsHiredAndTheRadioCheers)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "0", "+set", "coop", "1", "+set", "maxclients", "2",
                                 "+set", "nav_debug", "1", "+set", "cl_captions", "1", "+map", EPISODE_MAP});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot({.name = "probe", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();
    Walk(bot, 100, 300);   // over the cash at the start
    Walk(bot, -100, 300);

    // The guard: met, asked, answered yes, paid; the door opens.
    ASSERT_TRUE(PressUntil(bot, server, "key1", {"You want in?", "Door money first", "Nobody gets in for free"}, 60000))
        << server.Output() << "--- prints:\n" << Prints(bot) << " at x " << X(bot);
    ASSERT_TRUE(PressUntil(bot, server, "key1", {"Go on in."}, 60000)) << server.Output();
    EXPECT_EQ(server.Output().find("Come back when you've got the cash"), std::string::npos) << server.Output();

    // Round the guard, open the door and through the doorway to the hand behind it.
    ASSERT_TRUE(MoveUntil(bot, 0, 80, 1, -50, false)) << server.Output();
    Walk(bot, 0, 500);   // come to rest beside the guard
    ASSERT_TRUE(MoveUntil(bot, 250, 0, 0, -60, true)) << server.Output();
    bot.SendCommand("+activate");
    Walk(bot, 0, 2500);   // the door rises
    ASSERT_TRUE(MoveUntil(bot, 250, 0, 0, 60, true)) << "the bar door stays shut at " << X(bot) << " " << Y(bot) << "\n" << server.Output();
    ASSERT_TRUE(MoveUntil(bot, 0, -80, 1, -4, true)) << server.Output();
    Walk(bot, 0, 500);
    MoveUntil(bot, 250, 0, 0, EPISODE_HAND_X - 70, true);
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
    // The hire cost the hand's price after the guard's fee.
    EXPECT_NE(server.Output().find("I'll do it for next to nothing."), std::string::npos) << server.Output();

    // The hand follows: the probe walks back out through the doorway, past the guard and north
    // along the street; the hand comes after him over the bar's graph and ends near him.
    const int thug_model = bot.ModelIndex("models/actors/thug/body.mdx");
    ASSERT_GT(thug_model, 0);
    int hand = -1;
    vec3_t hand_at = {0, 0, 0};
    auto look = [&] {
        for (const ent_state_t& s : bot.Frame().entities) {
            if (s.part_count <= 2 || s.parts[2].model_index != thug_model) continue;
            if (hand < 0 && s.origin[0] > 16) hand = s.number;   // in the bar: not the guard
            if (s.number == hand) Vec3_Copy(s.origin, hand_at);
        }
    };
    look();
    ASSERT_GE(hand, 0);
    auto where = [&] {
        return "probe at " + std::to_string(X(bot)) + " " + std::to_string(Y(bot)) + ", hand at " +
               std::to_string(hand_at[0]) + " " + std::to_string(hand_at[1]) + "\n" + server.Output();
    };
    ASSERT_TRUE(MoveUntil(bot, -250, 0, 0, -50, false)) << where();
    ASSERT_TRUE(MoveUntil(bot, 0, -250, 1, 250, true)) << where();
    ASSERT_TRUE(MoveUntil(bot, -250, 0, 0, EPISODE_PLAYER_X, false)) << where();
    bool followed = false;
    for (int t = 0; t < 60000 && !followed; t += 50) {
        Walk(bot, 0, 50);
        look();
        followed = hand_at[0] < -16 && std::hypot(hand_at[0] - X(bot), hand_at[1] - Y(bot)) < 300;
    }
    EXPECT_TRUE(followed) << where();

    // The bar's navigation file was read with the map.
    EXPECT_NE(server.Output().find(std::to_string(EPISODE_NAV_NODES) + " nodes loaded"), std::string::npos)
        << server.Output();
    // The radio's crowd was heard.
    int cheer = bot.SoundIndex("world/cheerup.wav");
    EXPECT_GT(cheer, 0);
    EXPECT_EQ(server.Output().find("doesn't have a spawn function"), std::string::npos) << server.Output();
    bot.SendCommand("disconnect");
}
