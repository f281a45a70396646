// The real program on the sample game's arena, the map the run command starts: the player finds a
// flashlight where it spawns, and the flashlight command then lights a spot ahead of it.
#include <string>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_bot_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"

using namespace udptest;

namespace {
constexpr int kPickupTextStat = 8;           // the player state's stat naming the last pickup
constexpr unsigned kSpotRenderFlag = 0x80;   // the game's flashlight spot: render flag and effect
constexpr int kSpotEffect = 0x200000;

bool SpotInFrame(const dvxbot::ProtocolBot& bot)
{
    for (const ent_state_t& e : bot.Frame().entities)
        if ((e.render_flags & kSpotRenderFlag) && (e.effects & kSpotEffect))
            return true;
    return false;
}
}  // namespace

TEST(ProgramFlashlight, APlayerStartsBesideAFlashlightAndItLights)
{
    svtest::StartEngine();
    for (const char* map : {"arena"}) {
        SCOPED_TRACE(map);
        Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+map", map});
        ASSERT_TRUE(server.Ready()) << server.Output();
        dvxbot::ProtocolBot bot({.name = "lamp", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
        ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
        ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();
        int flashlight = -1;
        for (const auto& [index, text] : bot.Configstrings())
            if (text == "Flashlight")
                flashlight = index;
        ASSERT_GT(flashlight, 0) << "no flashlight on the map";

        // Standing still on its spot, the player picks it up; then the command lights it.
        bool picked = false, lit = false;
        for (int t = 0; t < 6000 && !lit; t += 50) {
            movecmd_t cmd{};
            cmd.msec = 50;
            bot.SendMove(cmd);
            if (bot.Pump(50) <= 0)
                continue;
            if (!picked && bot.Frame().ps.stats[kPickupTextStat] == flashlight) {
                picked = true;
                bot.SendCommand("flashlight");
            }
            lit = picked && SpotInFrame(bot);
        }
        EXPECT_TRUE(picked) << server.Output();
        EXPECT_TRUE(lit) << server.Output();
        bot.SendCommand("disconnect");
    }
}
