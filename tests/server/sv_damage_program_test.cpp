// The real program with the real game module and protocol bots: deaths by a deadly drop and
// by lava on the sample hazard room and by drowning in the flooded room, with the server's obituaries, the bots' prints, events,
// sounds and gib bursts, respawns and the corpses they leave; and players who spawn on an
// occupied spot of the box room telefrag its occupant instead of sticking inside it.
#include <cmath>
#include <memory>
#include <set>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"

using namespace udptest;

namespace {

constexpr int kAttack = 1;
constexpr int kEventFall = 20, kEventFarFall = 21, kEventSpawn = 22;
constexpr int kMaxClients = 4;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string AllPrints(const dvxbot::ProtocolBot& bot)
{
    std::string all;
    for (const std::string& p : bot.Prints()) all += p;
    return all;
}

std::unique_ptr<dvxbot::ProtocolBot> Join(Server& server, const std::string& name)
{
    auto bot = std::make_unique<dvxbot::ProtocolBot>(
        dvxbot::BotOptions{.name = name, .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    EXPECT_TRUE(bot->Connect(server.Port())) << bot->Error() << server.Output();
    EXPECT_TRUE(bot->SignOn()) << bot->Error() << server.Output();
    return bot;
}

}  // namespace

TEST(ProgramDamage, DropAndLavaKillWithObituariesAndBotsRespawnLeavingCorpses)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", std::to_string(kMaxClients),
                                 "+map", "hazards"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    std::vector<std::unique_ptr<dvxbot::ProtocolBot>> bots;
    bots.push_back(Join(server, "alpha"));
    bots.push_back(Join(server, "beta"));
    for (auto& bot : bots) ASSERT_TRUE(bot->Error().empty()) << bot->Error();

    const std::string crater = " cratered.\n", lava = " does a back flip into the lava.\n";
    bool corpse_seen = false, respawned = false;
    auto done = [&] {
        std::string prints = AllPrints(*bots[0]);
        return Contains(prints, crater) && Contains(prints, lava) && corpse_seen && respawned;
    };
    // Every bot taps attack: a dead one respawns as soon as it may.
    for (int t = 0; t < 90000 && !done(); t += 50) {
        for (auto& bot : bots) {
            movecmd_t cmd{};
            cmd.msec = 50;
            cmd.buttons = (t / 50) % 2 ? kAttack : 0;
            bot->SendMove(cmd);
        }
        for (auto& bot : bots) {
            if (bot->Pump(25) <= 0) continue;
            for (const ent_state_t& e : bot->Frame().entities)
                if (e.number > kMaxClients && e.number <= kMaxClients + 8 && e.model_index == PLAYER_MODEL_INDEX)
                    corpse_seen = true;
            for (const auto& [number, event] : bot->Events())
                respawned = respawned || (event == kEventSpawn && number == bot->PlayerNumber() + 1);
        }
    }
    std::string output = server.Output();
    ASSERT_TRUE(done()) << AllPrints(*bots[0]) << "\n---\n" << output;

    // What each bot was told matches what the server printed, and the deaths showed on the bots.
    const int lava_in = bots[0]->SoundIndex("actors/player/lava_in.wav");
    ASSERT_GT(lava_in, 0);
    for (auto& bot : bots) {
        const std::string name = bot.get() == bots[0].get() ? "alpha" : "beta";
        const int self = bot->PlayerNumber() + 1;
        for (const std::string& line : bot->Prints())
            if (Contains(line, crater) || Contains(line, lava)) {
                EXPECT_TRUE(Contains(output, line)) << line;
            }
        bool fell = false, heard_lava = false;
        for (const auto& [number, event] : bot->Events())
            fell = fell || (number == self && (event == kEventFall || event == kEventFarFall));
        for (const dvxbot::BotSound& s : bot->Sounds())
            heard_lava = heard_lava || (s.entity == self && s.index == lava_in);
        if (Contains(AllPrints(*bots[0]), name + crater)) {
            EXPECT_TRUE(fell) << name;
        }
        if (Contains(AllPrints(*bots[0]), name + lava)) {
            EXPECT_TRUE(heard_lava) << name;
        }
        // The drop leaves no body whole: its landing sends the gib burst.
        if (Contains(AllPrints(*bots[0]), name + crater)) {
            const auto& kinds = bot->TempEntityKinds();
            EXPECT_NE(std::find(kinds.begin(), kinds.end(), TE_GIB_BURST), kinds.end()) << name;
        }
    }
    for (auto& bot : bots) bot->SendCommand("disconnect");
}

TEST(ProgramDamage, ABotUnderWaterDrownsAfterItsAirRunsOut)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+map", "flooded"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    auto bot = Join(server, "diver");
    const std::string sank = "diver sank like a rock.\n";
    // Twelve seconds of air, then hurts of 4, 6, 8 ... 15 each second: about 21 s in all.
    bool drowned = false;
    for (int t = 0; t < 90000 && !drowned; t += 100) {
        movecmd_t cmd{};
        cmd.msec = 100;
        bot->SendMove(cmd);
        bot->Pump(100);
        drowned = Contains(AllPrints(*bot), sank);
    }
    std::string output = server.Output();
    ASSERT_TRUE(drowned) << AllPrints(*bot) << "\n---\n" << output;
    EXPECT_TRUE(Contains(output, sank));
    // The bot heard itself gurgle before the end.
    std::set<int> gurgles = {bot->SoundIndex("*gurp1.wav"), bot->SoundIndex("*gurp2.wav"),
                             bot->SoundIndex("actors/player/male/drown1.wav")};
    bool heard = false;
    for (const dvxbot::BotSound& s : bot->Sounds())
        heard = heard || (s.entity == bot->PlayerNumber() + 1 && gurgles.count(s.index) && s.index > 0);
    EXPECT_TRUE(heard);
    bot->SendCommand("disconnect");
}

TEST(ProgramDamage, PlayersSpawningOnOccupiedSpotsTelefragAndNobodyStaysStuck)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", std::to_string(kMaxClients),
                                 "+map", "box"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    // Four players and two spots: the third arrives on an occupied spot at the latest.
    std::vector<std::unique_ptr<dvxbot::ProtocolBot>> bots;
    for (int i = 0; i < kMaxClients; i++) bots.push_back(Join(server, "p" + std::to_string(i)));

    ASSERT_TRUE(dvxtest::Eventually([&] { return Contains(server.Output(), "couldn't co-exist with"); }, 10))
        << server.Output();

    // Everybody walks (and respawns when dead); each must cover ground while alive.
    std::vector<float> travelled(bots.size(), 0.0f);
    std::vector<std::array<float, 3>> last(bots.size(), {NAN, NAN, NAN});
    for (int t = 0; t < 6000; t += 50) {
        for (auto& bot : bots) {
            movecmd_t cmd{};
            cmd.msec = 50;
            cmd.forwardmove = 300;
            cmd.buttons = (t / 50) % 2 ? kAttack : 0;   // a press respawns the dead
            bot->SendMove(cmd);
        }
        for (size_t i = 0; i < bots.size(); i++) {
            if (bots[i]->Pump(10) <= 0) continue;
            const playerinfo_t& ps = bots[i]->Frame().ps;
            std::array<float, 3> now = {ps.move.origin[0] / 8.0f, ps.move.origin[1] / 8.0f, ps.move.origin[2] / 8.0f};
            bool alive = ps.move.move_type == MOVE_NORMAL;
            if (alive && !std::isnan(last[i][0])) {
                float dx = now[0] - last[i][0], dy = now[1] - last[i][1];
                float step = std::sqrt(dx * dx + dy * dy);
                if (step < 64.0f) travelled[i] += step;   // a respawn is a jump, not a walk
            }
            last[i] = alive ? now : std::array<float, 3>{NAN, NAN, NAN};
        }
    }
    for (size_t i = 0; i < bots.size(); i++) EXPECT_GT(travelled[i], 64.0f) << "p" << i << "\n" << server.Output();
    for (auto& bot : bots) bot->SendCommand("disconnect");
}

namespace {

bool Shows(const dvxbot::ProtocolBot& bot, int model)
{
    for (const ent_state_t& e : bot.Frame().entities)
        if (e.model_index == model) return true;
    return false;
}

}  // namespace

// The props room holds every props class: all spawn without a complaint, and a bot firing from
// its spot breaks the potted plant in front of it into metal pieces.
TEST(ProgramDamage, PropsRoomSpawnsEveryClassAndShotsBreakThePlant)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+map", "props"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    auto bot = Join(server, "shooter");
    const int plant = bot->ModelIndex("models/props/plants/plant_xl.md2");
    const int piece = bot->ModelIndex("models/props/metal/metal1.md2");
    ASSERT_GT(plant, 0);
    ASSERT_GT(piece, 0);
    ASSERT_TRUE(bot->WaitFor([&] { return Shows(*bot, plant); })) << server.Output();
    bool pieces = false;
    for (int t = 0; t < 60000 && (Shows(*bot, plant) || !pieces); t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        cmd.buttons = (t / 50) % 2 ? kAttack : 0;
        bot->SendMove(cmd);
        if (bot->Pump(25) > 0) pieces = pieces || Shows(*bot, piece);
    }
    EXPECT_FALSE(Shows(*bot, plant));
    EXPECT_TRUE(pieces);
    bot->SendCommand("disconnect");
    const std::string output = server.Output();
    for (const char* complaint : {"doesn't have a spawn function", "has bad item", "without a target", "Unable to find MDX",
                                  "is damaged", "WARNING"})
        EXPECT_FALSE(Contains(output, complaint)) << complaint << "\n" << output;
}
