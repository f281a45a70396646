// The real program on the sample item room with the real game module: a protocol bot walks
// from its deathmatch spot along the room's diagonal over the jacket armour and picks it up.
#include <algorithm>
#include <cstring>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_bot_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"

using namespace udptest;

namespace {
constexpr int STAT_PICKUP_TEXT = 8;   // the player state's stat naming the last pickup
}  // namespace

TEST(ProgramItems, BotWalkingOverAnItemPicksItUp)
{
    svtest::StartEngine();

    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+map", "items"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot({.name = "picker", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();

    // The configstring that names the jacket armour: what the pickup stat points at.
    int jacket = -1;
    for (const auto& [index, text] : bot.Configstrings())
        if (text == "Jacket Armor")
            jacket = index;
    ASSERT_GT(jacket, 0);

    // Both spots face the room's middle along the diagonal through the armour at (-64, -64).
    bool picked = false;
    for (int t = 0; t < 3000 && !picked; t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        cmd.forwardmove = 300;
        bot.SendMove(cmd);
        if (bot.Pump(50) > 0)
            picked = bot.Frame().ps.stats[STAT_PICKUP_TEXT] == jacket;
    }
    EXPECT_TRUE(picked) << server.Output();
    // Picked up once: it is gone from the frames the bot receives.
    bool armour_seen = false;
    int model = -1;
    for (const auto& [index, text] : bot.Configstrings())
        if (text == "models/pu_icon/armor/tris.md2")
            model = index - EXTLIMITS_CLASSIC.cs_models;
    for (const ent_state_t& e : bot.Frame().entities)
        armour_seen = armour_seen || (model > 0 && e.model_index == model);
    EXPECT_FALSE(armour_seen);
    bot.SendCommand("disconnect");
}

// In process, so that the level can run its 45 seconds of armour respawn at once: the frames a
// bot receives carry the respawn event of the armour once, not in every frame after.
TEST(ItemsOnTheRealServer, RespawnEventShowsInOneFrame)
{
    using namespace svtest;
    StartEngine({"+set", "deathmatch", "1"});
    UseSystemPort();
    Set("maxclients", "2");
    Set("deathmatch", "1");
    Set("sv_dvx_force", "0");
    Set("dv_extlimits_game", "0");
    Com_sprintf(sv_module_dir, sizeof sv_module_dir, "%s", dvxtest::BinDir().c_str());
    WriteMap("items", Tool_ItemRoomScene());
    RunMap("items");
    ASSERT_EQ(sv.state, SS_GAME);

    int jacket = -1;
    for (int i = 0; i < ge->num_edicts; i++) {
        edict_t* e = SV_EntityAt(i);
        if (e && e->in_use && e->classname && std::strcmp(e->classname, "item_armor_jacket") == 0)
            jacket = i;
    }
    ASSERT_GT(jacket, 0);
    edict_t* armour = SV_EntityAt(jacket);

    auto bot = svbot::Bot({.name = "picker", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot->Connect(GamePort())) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();

    movecmd_t walk{};
    walk.msec = 100;
    walk.forwardmove = 300;
    int frame = 0;
    for (; frame < 100 && !(armour->server_flags & SVFLAG_NOT_SENT); frame++) {
        bot->SendMove(walk);
        svbot::Step();
        bot->Pump(20);
    }
    ASSERT_TRUE(armour->server_flags & SVFLAG_NOT_SENT) << "never picked up";
    // On past it and then still, so that the returning armour stays where it is.
    movecmd_t still{};
    still.msec = 100;
    for (int i = 0; i < 10; i++) {
        bot->SendMove(walk);
        svbot::Step();
        bot->Pump(20);
    }
    int shown = -1, with_event = 0, after = 0;
    for (int i = 0; i < 600 && (shown < 0 || after < 40); i++) {
        bot->SendMove(still);
        svbot::Step();
        bot->Pump(20);
        const dvxbot::BotFrame& f = bot->Frame();
        for (const ent_state_t& e : f.entities) {
            if (e.number != jacket) continue;
            if (shown < 0) shown = f.number;
            after++;
            with_event += e.event == 1;
        }
    }
    ASSERT_GT(shown, 0) << "never came back";
    EXPECT_EQ(with_event, 1) << "of " << after << " frames";
}
