// Players of the real game module on a real server, driven by the protocol bot: signing on
// at a deathmatch spot of the box room, walking and jumping by its commands, the full-precision
// origin the engine reads, and the slot freed when the player leaves.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "tests/server/sv_bot_env.h"

using namespace svtest;

namespace {

constexpr float ROOM_INSIDE = 256.0f - 16.0f;   // the box room's walls less the player's half width
constexpr float FLOOR_ORIGIN = 24.0f;           // a standing player's origin above the floor
constexpr float JUMP_SPEED = 270.0f;            // the movement's take-off speed
constexpr float GRAVITY = 800.0f;
// A userinfo without a well-formed skin is replaced whole, name and all.
const char* const SKIN = "\\skin\\male_thug/001 002 003\\ver\\120";

float Units(short eighths) { return static_cast<float>(eighths) / 8.0f; }

movecmd_t Move(short forward, short up)
{
    movecmd_t cmd{};
    cmd.msec = 50;
    cmd.forwardmove = forward;
    cmd.upmove = up;
    return cmd;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The height of a jump: the movement takes gravity off the speed before each step of `step`
// seconds.
float JumpApex(float step)
{
    float apex = 0;
    for (float speed = JUMP_SPEED - GRAVITY * step; speed > 0; speed -= GRAVITY * step)
        apex += speed * step;
    return apex;
}

// Sends the command every 50 ms for the given time, calling see() with each frame decoded.
void Drive(dvxbot::ProtocolBot& bot, const movecmd_t& cmd, int ms, const std::function<void(const dvxbot::BotFrame&)>& see)
{
    for (int t = 0; t < ms; t += 50) {
        bot.SendMove(cmd);
        if (bot.Pump(50) > 0)
            see(bot.Frame());
    }
}

}  // namespace

TEST(PlayersOnTheRealServer, SpawnWalkJumpAndLeave)
{
    // The bot runs on this process's engine core; the server is the real program in its own
    // folder.
    StartEngine();
    udptest::Server server(udptest::RealModule(),
                           {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+map", "box"});
    ASSERT_TRUE(server.Ready()) << server.Stop();

    auto walker = std::make_unique<dvxbot::ProtocolBot>(dvxbot::BotOptions{.name = "walker", .userinfo_extra = SKIN});
    ASSERT_TRUE(walker->Connect(server.Port())) << walker->Error();
    ASSERT_TRUE(walker->SignOn()) << walker->Error();
    ASSERT_TRUE(walker->WaitFor([&] { return HasLine(walker->Prints(), "walker entered the game\n"); }))
        << server.Output();

    EXPECT_TRUE(walker->Error().empty()) << walker->Error();
    const std::pair<int, int> arrival = {walker->PlayerNumber() + 1, 9};
    EXPECT_NE(std::find(walker->Flashes().begin(), walker->Flashes().end(), arrival), walker->Flashes().end());

    // At one of the two deathmatch spots, raised off the floor.
    const move_state_t& start = walker->Frame().ps.move;
    float x0 = Units(start.origin[0]), y0 = Units(start.origin[1]);
    EXPECT_EQ(std::fabs(x0), 128.0f);
    EXPECT_EQ(y0, x0);
    EXPECT_EQ(Units(start.origin[2]), 25.0f + 9.0f + 1.0f);

    // Forward, along the spot's facing toward the room's middle: the player advances and stays inside.
    float advanced = 0;
    bool inside = true;
    Drive(*walker, Move(300, 0), 1500, [&](const dvxbot::BotFrame& f) {
        float x = Units(f.ps.move.origin[0]), y = Units(f.ps.move.origin[1]), z = Units(f.ps.move.origin[2]);
        advanced = std::max(advanced, (x - x0) * (x0 < 0 ? 1.0f : -1.0f));
        inside = inside && std::fabs(x) <= ROOM_INSIDE && std::fabs(y) <= ROOM_INSIDE && z >= FLOOR_ORIGIN - 0.125f &&
                 z <= 256.0f - 48.0f;
    });
    EXPECT_GT(advanced, 64.0f);
    EXPECT_TRUE(inside);

    // Standing still on the floor, then one jump: the rise is the take-off speed's height.
    float floor = 0, top = 0;
    Drive(*walker, Move(0, 0), 500, [&](const dvxbot::BotFrame& f) { floor = Units(f.ps.move.origin[2]); });
    EXPECT_NEAR(floor, FLOOR_ORIGIN, 0.125f);
    Drive(*walker, Move(0, 200), 1200, [&](const dvxbot::BotFrame& f) { top = std::max(top, Units(f.ps.move.origin[2])); });
    // Frames come every 100 ms and may fall a step either side of the top.
    float apex = JumpApex(0.05f);
    EXPECT_LE(top - floor, apex + 0.125f);
    EXPECT_GE(top - floor, apex - 2.0f);

    // Both slots are taken; once the player leaves, a newcomer gets one.
    dvxbot::ProtocolBot other({.name = "other", .userinfo_extra = SKIN});
    ASSERT_TRUE(other.Connect(server.Port())) << other.Error();
    dvxbot::ProtocolBot late({.name = "late", .userinfo_extra = SKIN});
    EXPECT_FALSE(late.Connect(server.Port(), 2000));
    walker.reset();
    dvxbot::ProtocolBot next({.name = "next", .userinfo_extra = SKIN});
    // A left slot rests a moment before it is reused.
    bool joined = false;
    for (int attempt = 0; attempt < 40 && !joined; attempt++) {
        joined = next.Connect(server.Port(), 500);
        if (!joined)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(joined) << next.Error();

    std::string out = server.Stop();
    EXPECT_TRUE(out.find("walker fled the scene") != std::string::npos ||
                out.find("walker checked out") != std::string::npos)
        << out;
    EXPECT_NE(out.find("walker connected\n"), std::string::npos) << out;
    EXPECT_NE(out.find("walker entered the game\n"), std::string::npos) << out;
}

// In process, so that the client record can be read: the extension the engine reads agrees with
// what the frames carry under the extended protocol.
TEST(PlayersOnTheRealServer, FullPrecisionOriginAgreesWithTheFrames)
{
    StartEngine({"+set", "deathmatch", "1"});
    UseSystemPort();
    Set("maxclients", "2");
    Set("deathmatch", "1");
    Set("sv_dvx_force", "1");
    Set("dv_extlimits_game", "1");
    Com_sprintf(sv_module_dir, sizeof sv_module_dir, "%s", dvxtest::BinDir().c_str());
    WriteMap("box", Tool_BoxRoomScene());
    RunMap("box");
    ASSERT_EQ(sv.state, SS_GAME);
    ASSERT_EQ(sv.extended, 1);
    const int port = GamePort();

    auto bot = svbot::Bot({.name = "runner", .extended = true, .userinfo_extra = SKIN});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();
    ASSERT_EQ(bot->Protocol(), PROTOCOL_DVX);
    sv_client_t* slot = svbot::Slot("runner");
    ASSERT_TRUE(slot && slot->entity && slot->entity->client_record);
    const game_client_t* client = slot->entity->client_record;

    int compared = 0;
    for (int i = 0; i < 30; i++) {
        bot->SendMove(Move(300, 0));
        svbot::Step();
        bot->Pump(20);
        const dvxbot::BotFrame& f = bot->Frame();
        if (f.number != sv.frame_num)
            continue;   // compare only a frame of the server's current state
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(f.origin32[k], client->full_origin[k]) << "frame " << f.number << " axis " << k;
            EXPECT_EQ(client->full_origin[k], static_cast<int>(slot->entity->state.origin[k] * 8.0f));
        }
        compared++;
    }
    EXPECT_GT(compared, 5);

    // With one 100 ms command per server frame every frame shows a whole step: the top is exact.
    movecmd_t still = Move(0, 0);
    still.msec = 100;
    for (int i = 0; i < 10; i++) {
        bot->SendMove(still);
        svbot::Step();
        bot->Pump(20);
    }
    float floor = static_cast<float>(client->full_origin[2]) / 8.0f, top = floor;
    movecmd_t jump = still;
    jump.upmove = 200;
    for (int i = 0; i < 12; i++) {
        bot->SendMove(jump);
        svbot::Step();
        bot->Pump(20);
        top = std::max(top, static_cast<float>(bot->Frame().origin32[2]) / 8.0f);
    }
    EXPECT_FLOAT_EQ(top - floor, JumpApex(0.1f));
}
