// The real program as a dedicated deathmatch server: a crowd of protocol bots joins in one
// burst through a lossy link (loss both ways, duplicates, reordering) and every one of them
// signs on and plays; none is dropped for the reliable data the others' joins queue for it.
#include <chrono>
#include <memory>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"

using namespace udptest;

namespace {

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr int kBots = 64;
constexpr int kMoveMs = 50;
constexpr int kPlayMs = 3000;          // played together after the last one signed on
constexpr int kPatientMs = 180000;     // a checked build on a loaded machine is slow

}  // namespace

TEST(ProgramJoinBurst, SixtyFourBotsJoinAtOnceThroughALossyLinkAndNoneIsDropped)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", std::to_string(kBots), "+map", "box"});
    ASSERT_TRUE(server.Ready()) << server.Output();

    std::vector<std::unique_ptr<dvxbot::ProtocolBot>> bots;
    for (int i = 0; i < kBots; i++) {
        bots.push_back(std::make_unique<dvxbot::ProtocolBot>(dvxbot::BotOptions{.name = "burst" + std::to_string(i),
                                                                               .userinfo_extra = "\\skin\\male_thug/009 019 017",
                                                                               .local_host = "127.0.1." + std::to_string(1 + i),
                                                                               .loss = 0.20,
                                                                               .seed = 1000u + static_cast<unsigned>(i),
                                                                               .send_loss = 0.20,
                                                                               .duplicate = 0.05,
                                                                               .reorder = 0.05}));
        ASSERT_TRUE(bots.back()->Connect(server.Port())) << bots.back()->Error() << server.Output();
    }
    // The burst: every sign-on starts at once.
    for (auto& bot : bots) bot->SendCommand("new");

    std::vector<long long> last_move(kBots, 0);
    long long until = NowMs() + kPatientMs;
    long long all_in_at = 0;
    for (;;) {
        long long now = NowMs();
        int signed_on = 0, gone = 0;
        for (int i = 0; i < kBots; i++) {
            dvxbot::ProtocolBot& bot = *bots[i];
            bot.Service();
            if (bot.Disconnected()) gone++;
            if (bot.FramesDecoded() == 0) continue;
            signed_on++;
            if (now - last_move[i] >= kMoveMs) {
                movecmd_t cmd{};
                cmd.msec = kMoveMs;
                cmd.forwardmove = static_cast<int16_t>(i % 2 ? 200 : -200);
                bot.SendMove(cmd);
                last_move[i] = now;
            }
        }
        if (gone) break;
        if (signed_on == kBots && !all_in_at) all_in_at = now;
        if (all_in_at && now - all_in_at >= kPlayMs) break;
        if (now >= until) break;
        usleep(1000);
    }

    std::string output = server.Output();
    for (int i = 0; i < kBots; i++) {
        const dvxbot::ProtocolBot& bot = *bots[i];
        SCOPED_TRACE(i);
        EXPECT_FALSE(bot.Disconnected());
        EXPECT_GT(bot.FramesDecoded(), 0);
        EXPECT_EQ(bot.Failures(), 0) << bot.Error();
        EXPECT_EQ(bot.BadDeltaBases(), 0);
    }
    EXPECT_NE(all_in_at, 0) << "not every bot signed on in time";
    EXPECT_EQ(output.find("overflowed"), std::string::npos) << output;
    EXPECT_EQ(output.find("SZ_GetSpace"), std::string::npos) << output;
}
