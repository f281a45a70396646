// The real program with the real game module and protocol bots: a bot rides the test motorcycle
// across the sample room, and bots vote a player out.
#include <chrono>
#include <memory>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"

using namespace udptest;

namespace {

constexpr const char* kRiderInfo = "\\skin\\male_thug/001 002 003\\ver\\120";

// Keeps the bot moving (each move acknowledges what arrived, so reliable text keeps flowing)
// until one of its prints holds the text, with a deadline for a loaded machine.
bool PrintSeen(dvxbot::ProtocolBot& bot, const std::string& text)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& p : bot.Prints())
            if (p.find(text) != std::string::npos)
                return true;
        movecmd_t idle{};
        idle.msec = 50;
        bot.SendMove(idle);
        bot.Pump(50);
    }
    return false;
}

std::string All(const dvxbot::ProtocolBot& bot)
{
    std::string text;
    for (const std::string& p : bot.Prints())
        text += p;
    return text;
}

}  // namespace

TEST(ProgramVehicles, BotRidesTheTestMotorcycle)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "g_vehicle_test", "3", "+set", "maxclients", "2", "+map", "box"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot({.name = "rider", .userinfo_extra = kRiderInfo});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();

    int start[3] = {bot.Frame().ps.move.origin[0], bot.Frame().ps.move.origin[1], bot.Frame().ps.move.origin[2]};
    bool riding = false, moved = false;
    for (int t = 0; t < 5000 && !(riding && moved); t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        cmd.forwardmove = 400;
        bot.SendMove(cmd);
        if (bot.Pump(50) > 0) {
            const move_state_t& m = bot.Frame().ps.move;
            riding = riding || m.move_type == MOVE_THRUST;
            moved = moved || m.origin[0] != start[0] || m.origin[1] != start[1];
        }
    }
    EXPECT_TRUE(riding) << server.Output();
    EXPECT_TRUE(moved) << server.Output();
    bot.SendCommand("disconnect");
}

TEST(ProgramVoting, BotsVoteAPlayerOutWithEnoughYes)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", "4", "+map", "box"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    std::vector<std::unique_ptr<dvxbot::ProtocolBot>> bots;
    for (const char* name : {"alice", "bob", "carol", "dave"}) {
        bots.push_back(std::make_unique<dvxbot::ProtocolBot>(dvxbot::BotOptions{.name = name, .userinfo_extra = kRiderInfo}));
        ASSERT_TRUE(bots.back()->Connect(server.Port())) << bots.back()->Error() << server.Output();
        ASSERT_TRUE(bots.back()->SignOn()) << bots.back()->Error() << server.Output();
    }
    dvxbot::ProtocolBot& alice = *bots[0];
    dvxbot::ProtocolBot& bob = *bots[1];
    dvxbot::ProtocolBot& dave = *bots[3];
    alice.SendCommand("vote ban carol");
    ASSERT_TRUE(PrintSeen(alice, "You have voted to kick/ban carol.")) << server.Output();
    // Four players need three yes votes: the caller's and two more.
    bob.SendCommand("yes");
    EXPECT_TRUE(PrintSeen(bob, "Vote recorded, awaiting votes from other players.")) << All(bob) << server.Output();
    dave.SendCommand("yes");
    EXPECT_TRUE(PrintSeen(dave, "carol was kicked by unanimous vote")) << All(dave) << server.Output();
    for (auto& b : bots)
        b->SendCommand("disconnect");
}
