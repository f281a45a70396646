// The real program with the real game module on the sample box room: a protocol bot walks onto
// the plat, which rises with the bot aboard, then walks into the wall button, which raises the
// panel door.
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"
#include "tools/lib/arena_scene.h"

using namespace udptest;

namespace {

struct mover_bot_pos_t {
    float x, y, z;
};

mover_bot_pos_t MoverBotOrigin(const dvxbot::ProtocolBot& bot)
{
    const short* o = bot.Frame().ps.move.origin;
    return {o[0] / 8.0f, o[1] / 8.0f, o[2] / 8.0f};
}

// Runs toward a point on the floor plan until within reach (or until stop holds) or out of time.
bool MoverBotWalkTo(dvxbot::ProtocolBot& bot, float x, float y, float reach, int timeout_ms,
                    const std::function<bool()>& stop = nullptr, short forward = 200)
{
    for (int t = 0; t < timeout_ms; t += 50) {
        mover_bot_pos_t p = MoverBotOrigin(bot);
        float dx = x - p.x, dy = y - p.y;
        if (std::sqrt(dx * dx + dy * dy) <= reach || (stop && stop())) return true;
        movecmd_t cmd{};
        cmd.msec = 50;
        float yaw = std::atan2(dy, dx) * 180.0f / 3.14159265f;
        cmd.angles[1] = static_cast<short>(static_cast<int>(yaw * 65536.0f / 360.0f) - bot.Frame().ps.move.delta_angles[1]);
        cmd.forwardmove = forward;
        bot.SendMove(cmd);
        bot.Pump(50);
    }
    return false;
}

// Stands still for a while, calling a check after each frame; true once it holds.
bool MoverBotWaitFor(dvxbot::ProtocolBot& bot, const std::function<bool()>& done, int timeout_ms)
{
    for (int t = 0; t < timeout_ms; t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        bot.SendMove(cmd);
        bot.Pump(50);
        if (done()) return true;
    }
    return false;
}

const ent_state_t* MoverEntity(const dvxbot::ProtocolBot& bot, const std::string& model)
{
    int index = -1;
    for (const auto& [cs, text] : bot.Configstrings())
        if (text == model && cs >= EXTLIMITS_CLASSIC.cs_models && cs < EXTLIMITS_CLASSIC.cs_sounds)
            index = cs - EXTLIMITS_CLASSIC.cs_models;
    for (const ent_state_t& e : bot.Frame().entities)
        if (e.model_index == index) return &e;
    return nullptr;
}

}  // namespace

TEST(ProgramMovers, BotRidesThePlatAndPressesTheButtonThatRaisesTheDoor)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+map", "box"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot(dvxbot::BotOptions{.name = "rider", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.WaitFor([&] { return bot.Frame().valid; }, 10000));

    // The plat (model *3) rests lowered in the north-west corner; stepping on it raises it.
    const ent_state_t* plat = MoverEntity(bot, "*3");
    ASSERT_NE(plat, nullptr);
    float plat_low = plat->origin[2];
    ASSERT_TRUE(MoverBotWalkTo(bot, -192, 192, 8, 20000)) << server.Output();
    // Standing on the lowered plat puts the bot 64 + 24 above the plat's origin; the plat rises 58.
    float low_stand = plat_low + 64 + 24;
    EXPECT_TRUE(MoverBotWaitFor(bot, [&] { return MoverBotOrigin(bot).z > low_stand + 50; }, 10000))
        << "rider at " << MoverBotOrigin(bot).z << ", standing low at " << low_stand;
    plat = MoverEntity(bot, "*3");
    ASSERT_NE(plat, nullptr);
    EXPECT_GT(plat->origin[2], plat_low + 50);
    // Carried with it: standing on its top (64 above its origin) with the player box's bottom at -24.
    EXPECT_NEAR(MoverBotOrigin(bot).z - plat->origin[2], 64 + 24, 2.0f);

    // Along the south side to the button on the east wall (model *2), which raises the door (*1).
    ASSERT_TRUE(MoverBotWalkTo(bot, 0, -96, 16, 20000));
    auto door_raised = [&] {
        const ent_state_t* door = MoverEntity(bot, "*1");
        return door && door->origin[2] > 50;
    };
    // Runs into the wall (the point lies beyond it): the button is touched.
    EXPECT_TRUE(MoverBotWalkTo(bot, 300, -96, 0, 10000, door_raised)) << server.Output();
    EXPECT_TRUE(door_raised());
    EXPECT_TRUE(bot.Error().empty()) << bot.Error();
}

// In the arena, a player coming in at the player start walks the ground floor's route to the
// east hall and onto the lift in its corner, which carries him up to the upper floor, where he
// walks off into the upper east hall.
TEST(ProgramMovers, BotRidesTheArenaLiftToTheUpperFloor)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "maxclients", "2", "+map", "arena"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot(dvxbot::BotOptions{.name = "lifter", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.WaitFor([&] { return bot.Frame().valid; }, 10000));

    // The route's first points lead from the west hall to the east hall.
    for (const arena_waypoint_t& p : Tool_ArenaRoute()) {
        ASSERT_TRUE(MoverBotWalkTo(bot, p.x, p.y, 16, 20000, nullptr, 400))
            << p.x << " " << p.y << ", the bot at " << MoverBotOrigin(bot).x << " " << MoverBotOrigin(bot).y;
        if (p.room && std::string(p.room) == "east hall") break;
    }
    const ent_state_t* lift = MoverEntity(bot, "*1");
    ASSERT_NE(lift, nullptr);
    const float low = lift->origin[2];
    ASSERT_TRUE(MoverBotWalkTo(bot, 832, 320, 8, 20000, nullptr, 400));
    // Standing on the upper floor: the soles at its height, the origin 24 above them.
    const float upper = Tool_ArenaRooms()[5].mins[2];
    EXPECT_TRUE(MoverBotWaitFor(bot, [&] { return MoverBotOrigin(bot).z > upper + 24 - 2; }, 15000))
        << "the bot at " << MoverBotOrigin(bot).z;
    lift = MoverEntity(bot, "*1");
    ASSERT_NE(lift, nullptr);
    EXPECT_NEAR(lift->origin[2] - low, upper, 2.0f);
    ASSERT_TRUE(MoverBotWalkTo(bot, 700, -100, 16, 20000, nullptr, 400));
    EXPECT_NEAR(MoverBotOrigin(bot).z, upper + 24, 2.0f) << "walked off onto the upper floor";
    EXPECT_TRUE(bot.Error().empty()) << bot.Error();
}
