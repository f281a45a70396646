// The real program with the real game module on the sample cut-scene room: the bot spawns
// inside the cut-scene trigger, its view is held at the two moving cameras, and afterwards it
// stands where it stood; the room's fires, cloud and creatures run without a warning.
#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"
#include "tools/lib/cutscene_scene.h"

using namespace udptest;

TEST(ProgramCutscene, BotWatchesTheCamerasAndReturnsToItsSpot)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+set", "developer", "1",
                                 "+map", "cutscene"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot({.name = "viewer", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();

    // The spot in eighths: the deathmatch spot's x and y, standing on the floor.
    const int spot[3] = {static_cast<int>(CUTSCENE_SPOT_X * 8), static_cast<int>(CUTSCENE_SPOT_Y * 8), 24 * 8};
    bool watched = false, moved_with_camera = false, back = false;
    int first_camera_x = 0;
    for (int t = 0; t < 8000 && !back; t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        bot.SendMove(cmd);
        bot.Pump(50);
        const playerinfo_t& ps = bot.Frame().ps;
        if (ps.move.move_type != MOVE_FREEZE) {
            back = watched;
            if (back) {
                // The cut-scene may have started before the spawn's short drop to the floor ended
                // (a loaded machine): the player is put back where it began and lands from there.
                int origin[3] = {ps.move.origin[0], ps.move.origin[1], ps.move.origin[2]};
                for (int settle = 0; settle < 40; settle++) {
                    bot.SendMove(cmd);
                    bot.Pump(50);
                    const short* now = bot.Frame().ps.move.origin;
                    const bool still = now[0] == origin[0] && now[1] == origin[1] && now[2] == origin[2];
                    for (int i = 0; i < 3; i++) origin[i] = now[i];
                    if (still) break;
                }
                for (int i = 0; i < 3; i++) {
                    EXPECT_NEAR(origin[i], spot[i], 8) << i;
                }
            }
            continue;
        }
        if (ps.move.origin[2] != CUTSCENE_CAMERA_Z * 8)
            continue;   // frozen, but not yet at a camera
        if (!watched)
            first_camera_x = ps.move.origin[0];
        watched = true;
        moved_with_camera = moved_with_camera || ps.move.origin[0] > first_camera_x;
    }
    EXPECT_TRUE(watched) << server.Output();
    EXPECT_TRUE(moved_with_camera);
    EXPECT_TRUE(back) << server.Output();
    bot.SendCommand("disconnect");
    const std::string out = server.Output();
    for (const char* warning : {"doesn't have a spawn function", "Warning", "without a", "couldn't find"})
        EXPECT_EQ(out.find(warning), std::string::npos) << warning << "\n" << out;
}
