// The real program with the real game module and a probe player on the sample episode's bar:
// the door guard takes his fee and opens the bar door, a hand behind it is hired and follows the
// probe back out to the street, and the first district's radio draws its cheering crowd. The
// lines are recorded: the server's captions show what is said.
#include <algorithm>
#include <chrono>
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
float Y(const dvxbot::ProtocolBot& bot) { return static_cast<float>(bot.Frame().ps.move.origin[1]) / 8; }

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

// One move of 100 ms at (vx, vy) units a second (facing east: forward +x, side + toward -y),
// then the next frame or, with `shown`, the frame after the one that may have been on its way:
// that one was made with the move.
bool MoveProbe(dvxbot::ProtocolBot& bot, float vx, float vy, bool shown = true)
{
    movecmd_t cmd{};
    cmd.msec = 100;
    cmd.forwardmove = static_cast<short>(vx);
    cmd.sidemove = static_cast<short>(-vy);
    cmd.lightlevel = 100;   // seen in the light
    const int sent_at = bot.Frame().number;
    bot.SendMove(cmd);
    return bot.WaitFor([&] { return bot.Frame().number >= sent_at + (shown ? 2 : 1); });
}

// Steers the probe to within a few units of (x, y), re-aimed after every move from the
// position the server sent back. Near the spot each move waits for the frame that shows it, so
// late frames never pile moves up past it, and a move covers less than the way left. A probe
// that makes no way (a character or a door in the path) steps aside, left and right in turn,
// and goes on. False when the spot is not reached within a generous time.
bool SteerTo(dvxbot::ProtocolBot& bot, float x, float y)
{
    constexpr float kNear = 6, kTopSpeed = 250, kAsideSpeed = 150;
    constexpr int kStuckMoves = 8, kAsideMoves = 3;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    float best = 1e9f;
    int idle = 0, aside = 1;
    while (std::chrono::steady_clock::now() < until) {
        const float dx = x - X(bot), dy = y - Y(bot), way = std::hypot(dx, dy);
        if (way <= kNear) return true;
        if (way < best - 2) {
            best = way;
            idle = 0;
        } else if (++idle >= kStuckMoves) {
            for (int i = 0; i < kAsideMoves; i++)
                if (!MoveProbe(bot, -dy / way * kAsideSpeed * aside, dx / way * kAsideSpeed * aside)) return false;
            aside = -aside;
            idle = 0;
            best = 1e9f;
            continue;
        }
        const float speed = std::min(kTopSpeed, way * 7.5f);   // three quarters of the way in one move
        const bool near = way < kTopSpeed * 0.3f;                // within three full moves
        if (!MoveProbe(bot, dx / way * speed, dy / way * speed, near)) return false;
    }
    return false;
}

std::string ProbeAt(const dvxbot::ProtocolBot& bot)
{
    return "probe at " + std::to_string(X(bot)) + " " + std::to_string(Y(bot));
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

    // Round the guard by the doorway's edge, open the door and through the doorway to the hand
    // behind it, in his line.
    constexpr float kEdge = -56;   // clear of the guard, inside the doorway
    ASSERT_TRUE(SteerTo(bot, X(bot), kEdge)) << ProbeAt(bot) << "\n" << server.Output();
    ASSERT_TRUE(SteerTo(bot, -60, kEdge)) << ProbeAt(bot) << "\n" << server.Output();
    bot.SendCommand("+activate");
    Walk(bot, 0, 2500);   // the door rises
    ASSERT_TRUE(SteerTo(bot, 60, kEdge)) << "the bar door stays shut: " << ProbeAt(bot) << "\n" << server.Output();
    ASSERT_TRUE(SteerTo(bot, 60, 0)) << ProbeAt(bot) << "\n" << server.Output();
    ASSERT_TRUE(SteerTo(bot, EPISODE_HAND_X - 70, 0)) << ProbeAt(bot) << "\n" << server.Output();
    const std::vector<std::string> hired = {"Lead the way.", "I'm with you.", "Let's go."};
    const bool is_hired = PressUntil(bot, server, "key1", hired, 60000);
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
        return ProbeAt(bot) + ", hand at " + std::to_string(hand_at[0]) + " " + std::to_string(hand_at[1]) + "\n" + server.Output();
    };
    ASSERT_TRUE(SteerTo(bot, -50, 0)) << where();
    ASSERT_TRUE(SteerTo(bot, -50, 250)) << where();
    ASSERT_TRUE(SteerTo(bot, EPISODE_PLAYER_X, 250)) << where();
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
