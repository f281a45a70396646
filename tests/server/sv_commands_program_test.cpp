// The real program with the real game module and twenty protocol bots: the players listing,
// the scoreboard, chat with flood protection and bare words, a spectator's chase camera and the
// intermission at the frag limit.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"

using namespace udptest;

namespace {

constexpr int kCommandBots = 20;

bool SawPrint(const dvxbot::ProtocolBot& bot, const std::string& line)
{
    for (const std::string& p : bot.Prints())
        if (p == line) return true;
    return false;
}

bool SawLayout(const dvxbot::ProtocolBot& bot, const std::function<bool(const std::string&)>& match)
{
    for (const std::string& layout : bot.Layouts())
        if (match(layout)) return true;
    return false;
}

int CountOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

struct bot_game {
    std::vector<std::unique_ptr<dvxbot::ProtocolBot>> bots;

    // Every bot moves and reads what arrived, so that none falls behind on its reliable messages.
    void PumpAll()
    {
        for (auto& bot : bots) {
            movecmd_t cmd{};
            cmd.msec = 20;
            bot->SendMove(cmd);
            bot->Pump(0);
        }
    }
    // Until the condition holds or a generous deadline passes.
    bool Until(const std::function<bool()>& done, int seconds = 30)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            PumpAll();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
};

}  // namespace

TEST(ProgramCommands, TwentyBotsListScoreChatAndSpectate)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", std::to_string(kCommandBots),
                                 "+map", "box"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    bot_game game;
    for (int i = 0; i < kCommandBots; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "b%02d", i);
        auto bot = std::make_unique<dvxbot::ProtocolBot>(
            dvxbot::BotOptions{.name = name, .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
        // The bots already in keep up while this one signs on.
        bot->SetIdle([&game] {
            game.PumpAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        ASSERT_TRUE(bot->Connect(server.Port())) << bot->Error() << server.Output();
        ASSERT_TRUE(bot->SignOn()) << bot->Error() << server.Output();
        bot->SetIdle(nullptr);
        game.bots.push_back(std::move(bot));
    }
    auto& bots = game.bots;

    bots[0]->SendCommand("players");
    ASSERT_TRUE(game.Until([&] {
        for (const std::string& p : bots[0]->Prints())
            if (p.find("20 players\n") != std::string::npos && p.find("  1 - b00 (") != std::string::npos) return true;
        return false;
    })) << server.Output();

    // The last bot in was telefragged by nobody: its table is closed and "score" opens it (a
    // dead player's table is up already, and the word would close it).
    auto& viewer = bots[kCommandBots - 1];
    viewer->SendCommand("score");
    ASSERT_TRUE(game.Until([&] {
        return SawLayout(*viewer, [](const std::string& l) {
            return CountOf(l, " ds ") == 14 && l.ends_with(" ( 20 total players )\" ");
        });
    })) << (viewer->Layouts().empty() ? std::string() : viewer->Layouts().back()) << server.Output();

    // Five lines at once: the fifth is refused; a bare word is said as a line of its own.
    for (int i = 0; i < 5; i++) bots[1]->SendCommand("say hello " + std::to_string(i));
    bots[3]->SendCommand("wave");
    ASSERT_TRUE(game.Until([&] {
        return SawPrint(*bots[1], "Flood protection:  You can't talk for 10 seconds.\n") &&
               SawPrint(*bots[2], ":b01: hello 3\n") && SawPrint(*bots[2], ":b03: wave \n");
    }));
    EXPECT_FALSE(SawPrint(*bots[2], ":b01: hello 4\n"));

    bots[4]->SendCommand("spec");
    ASSERT_TRUE(game.Until([&] { return SawPrint(*bots[5], "b04 became a spectator\n"); }));
    bots[4]->SendCommand("+activate");
    ASSERT_TRUE(game.Until([&] {
        return SawLayout(*bots[4], [](const std::string& l) { return l.find("dmstr 773 \"Chasing b") != std::string::npos; });
    }));

    // The frag limit ends the level: every player, the spectator too, is frozen and shown the
    // whole table. The telefrags of the two-spot room gave frags while the bots came in.
    std::vector<size_t> layouts_before;
    for (auto& bot : bots) layouts_before.push_back(bot->Layouts().size());
    server.Command("fraglimit 1");
    ASSERT_TRUE(game.Until([&] { return SawPrint(*bots[0], "Fraglimit hit.\n"); }))
        << (bots[0]->Prints().empty() ? std::string() : bots[0]->Prints().back()) << server.Output();
    auto intermission_table = [&](size_t i) {
        const std::vector<std::string>& layouts = bots[i]->Layouts();
        for (size_t k = layouts_before[i]; k < layouts.size(); k++)
            if (CountOf(layouts[k], " ds ") == 14 && layouts[k].ends_with(" ( 20 total players )\" ")) return true;
        return false;
    };
    ASSERT_TRUE(game.Until([&] {
        for (size_t i = 0; i < bots.size(); i++)
            if (!intermission_table(i) || bots[i]->Frame().ps.move.move_type != MOVE_FREEZE) return false;
        return true;
    })) << [&] {
        std::string why;
        for (size_t i = 0; i < bots.size(); i++)
            why += bots[i]->Frame().ps.move.move_type != MOVE_FREEZE ? " moving" + std::to_string(i)
                   : !intermission_table(i) ? " no-table" + std::to_string(i) : "";
        return why + "\n" + (bots[0]->Layouts().empty() ? std::string() : bots[0]->Layouts().back());
    }() << server.Output();
    for (auto& bot : bots) EXPECT_EQ(bot->Frame().ps.stats[13] & 1, 1);

    for (auto& bot : bots) bot->SendCommand("disconnect");
}
