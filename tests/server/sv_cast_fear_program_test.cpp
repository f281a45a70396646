// The real program with the real game module and a probe client on the sample game's fear room: a
// gang gunman of little courage, faced closely by the armed probe, leaves his spot at a run for
// the spot behind the wall, out of the probe's sight.
#include <cmath>
#include <string>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"
#include "tools/lib/cast_fear_scene.h"

using namespace udptest;

TEST(ProgramCastFear, AFrightenedGunmanFacedCloselyRunsToCover)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "dm_cast", "1", "+set", "maxclients", "2",
                                 "+set", "nav_debug", "1", "+map", "fear"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    ASSERT_TRUE(dvxtest::Eventually([&] { return server.Output().find("3 nodes loaded") != std::string::npos; }, 30))
        << server.Output();
    dvxbot::ProtocolBot bot({.name = "probe", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();
    const int body = bot.ModelIndex("models/actors/thug/body.mdx");
    ASSERT_GT(body, 0);

    constexpr int kRunFirst = 695, kRunLast = 700;   // the thug's run frames
    bool seen = false, ran = false, hidden = false;
    float start_x = 0, nearest = 1e9f;
    for (int t = 0; t < 30000 && !hidden; t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        cmd.lightlevel = 100;   // he stands in the light, facing the gunman
        bot.SendMove(cmd);
        if (bot.Pump(50) <= 0) continue;
        for (const ent_state_t& s : bot.Frame().entities) {
            if (s.part_count <= 2 || s.parts[2].model_index != body) continue;
            if (!seen) start_x = s.origin[0];
            seen = true;
            ran = ran || (s.frame >= kRunFirst && s.frame <= kRunLast);
            float d = std::hypot(s.origin[0] - FEAR_COVER_X, s.origin[1] - FEAR_COVER_Y);
            nearest = std::fmin(nearest, d);
            hidden = ran && d < 48;
        }
    }
    ASSERT_TRUE(seen) << server.Output();
    EXPECT_NEAR(start_x, FEAR_GUNMAN_X, 8);
    EXPECT_TRUE(ran) << server.Output();
    EXPECT_TRUE(hidden) << "nearest " << nearest << " to the hidden spot\n" << server.Output();
    bot.SendCommand("disconnect");
}
