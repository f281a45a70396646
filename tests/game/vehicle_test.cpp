// The vehicle test modes: the driven vehicle's gearbox, readout and speeds, a command of no
// time, the wheels after a level change, and the motorcycle modes' engine sounds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/vehicle/v_vehicle.h"
#include "tests/game/game_helpers.h"

using gametest::game_harness;

namespace {

struct vehicle_fixture {
    game_harness h;
    edict_t* player;
    explicit vehicle_fixture(const char* mode) : h(true, {{"g_vehicle_test", mode}, {"developer", "1"}})
    {
        h.Spawn("{ \"classname\" \"worldspawn\" }\n" + gametest::At("info_player_start", 0, 0, 24));
        player = gametest::Join(h, 1, "rider");
    }
    void Drive(int frames, short forward, int msec = 100)
    {
        for (int i = 0; i < frames; i++) {
            movecmd_t cmd{};
            cmd.msec = static_cast<byte>(msec);
            cmd.forwardmove = forward;
            h.api->client_think(player, &cmd);
            h.api->run_frame();
        }
    }
    void Command(const char* word)
    {
        h.engine.args = {word};
        h.api->client_command(player);
    }
    bool Logged(const std::string& text) const { return h.engine.log.find(text) != std::string::npos; }
};

}  // namespace

TEST(DrivenVehicle, FirstGearAtFullThrottleAsksAbout723)
{
    vehicle_fixture f("4");
    ASSERT_TRUE(f.player->flags & ENTFLAG_VEHICLE_DRIVEN);
    f.Drive(3, 0);
    EXPECT_TRUE(f.Logged("G=Neutral "));
    vehicle_t* v = Vehicle_Of(f.player);
    ASSERT_NE(v, nullptr);
    EXPECT_FLOAT_EQ(v->throttle, 1000.0f);   // at rest the engine idles at 1000
    EXPECT_FLOAT_EQ(v->engine_rpm, v->throttle);
    EXPECT_EQ(Vec3_Magnitude(v->velocity), 0.0f);
    for (edict_t* wheel : v->wheels)
        ASSERT_TRUE(wheel && wheel->in_use);

    f.Command("gear_up");
    f.h.engine.log.clear();
    f.Drive(5, 400);   // 2000 rpm a frame up to 8000
    EXPECT_TRUE(f.Logged("G=1st "));
    EXPECT_TRUE(f.Logged("iSpd=723 ")) << f.h.engine.log.substr(f.h.engine.log.size() - 200);
    EXPECT_GT(Vec3_Dot(v->velocity, v->velocity), 0.0f);
}

TEST(DrivenVehicle, GearsStopAtTheTopAndWrapBelowReverse)
{
    vehicle_fixture f("4");
    f.Command("gear_up");
    EXPECT_TRUE(f.Logged("You aren't in a vehicle, can't change gears.\n"));   // not claimed before its first think
    f.Drive(1, 0);
    vehicle_t* v = Vehicle_Of(f.player);
    ASSERT_NE(v, nullptr);
    const struct {
        const char* command;
        int times;
        int gear;
    } steps[] = {{"gear_down", 1, 0}, {"gear_down", 1, VEHICLE_GEARS - 1}, {"gear_up", 3, VEHICLE_GEARS - 1}};
    for (const auto& s : steps) {
        for (int i = 0; i < s.times; i++)
            f.Command(s.command);
        EXPECT_EQ(v->gear, s.gear) << s.command;
    }
}

TEST(DrivenVehicle, NoTimeCommandsAndLevelChangesLeaveNothingBroken)
{
    vehicle_fixture f("4");
    f.Drive(1, 0);
    f.Command("gear_up");
    f.Drive(5, 400);
    vehicle_t* v = Vehicle_Of(f.player);
    ASSERT_NE(v, nullptr);
    vec3_t before;
    Vec3_Copy(v->origin, before);
    f.Drive(3, 400, 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(std::isfinite(v->origin[i]) && std::isfinite(v->velocity[i]));
        EXPECT_EQ(v->origin[i], before[i]);
    }
    // A new map frees the wheels with the old level: the record goes with them.
    f.h.Spawn("{ \"classname\" \"worldspawn\" }\n" + gametest::At("info_player_start", 0, 0, 24), "second");
    EXPECT_EQ(Vehicle_Of(f.player), nullptr);
}

TEST(MotorcycleModes, PressingForwardPlaysTheFirstAccelerationAtOnce)
{
    vehicle_fixture f("3");
    ASSERT_TRUE(f.player->flags & ENTFLAG_VEHICLE_MOTORCYCLE);
    // The movement gets the rider going at 100 units a second.
    f.h.engine.move = [](move_context_t*, int32_t*, int32_t* velocity) {
        if (velocity)
            velocity[0] = 100 * 8;
    };
    f.h.engine.entity_sounds.clear();
    movecmd_t cmd{};
    cmd.msec = 100;
    cmd.forwardmove = 400;
    f.h.api->client_think(f.player, &cmd);
    EXPECT_TRUE(f.player->state.render_flags & 0x2000);   // until the frame's end renews the flags
    ASSERT_FALSE(f.h.engine.entity_sounds.empty());
    EXPECT_EQ(f.h.engine.SoundName(f.h.engine.entity_sounds.back().sound), "motorcycle/accel1.wav");
    EXPECT_EQ(f.player->bikestate, 2);
}

TEST(MotorcycleProps, ParkedRunawayAndRideScenes)
{
    game_harness h;
    h.Spawn("{ \"classname\" \"worldspawn\" }\n" + gametest::At("props_motorcycle", 10, 0, 0) +
            gametest::At("props_motorcycle_runaway", 50, 0, 0));
    edict_t* parked = h.Find("props_motorcycle");
    ASSERT_NE(parked, nullptr);
    EXPECT_EQ(parked->state.part_count, 2);
    EXPECT_EQ(parked->state.parts[1].model_index, 0);
    EXPECT_NE(parked->state.parts[2].model_index, 0);   // the chrome lies in slot 2
    edict_t* runaway = h.Find("props_motorcycle_runaway");
    ASSERT_NE(runaway, nullptr);
    h.Frames(57);   // 56 frames a lap, begun a tenth of a second after the spawn
    EXPECT_EQ(runaway->count, 1);
    h.Frames(56);
    EXPECT_EQ(runaway->count, 2);

    edict_t* ride = ED_Alloc();
    G_SpawnRideMotorcycle(ride);
    EXPECT_EQ(ride->state.part_count, 5);
    h.Frames(19);
    EXPECT_EQ(ride->state.frame, 0);   // still for two seconds
    h.Frames(1);
    EXPECT_EQ(ride->state.frame, 1);
    h.Frames(110);
    EXPECT_TRUE(ride->in_use);
    h.Frames(1);
    EXPECT_FALSE(ride->in_use);   // gone 13.1 s after the battery was used
}

TEST(MotorcycleProps, DeathmatchWithoutPropsHasNone)
{
    game_harness h(true, {{"deathmatch", "1"}, {"dm_props", "0"}});
    h.Spawn("{ \"classname\" \"worldspawn\" }\n" + gametest::At("props_motorcycle", 10, 0, 0));
    EXPECT_EQ(h.Find("props_motorcycle"), nullptr);
}
