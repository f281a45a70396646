// Player movement in generated rooms: standing, jumping, landing, steps, water, ladders,
// no-clip, frozen players, the classic and extended entries, and bit-exact replays.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "common/pmove.h"
#include "tests/common/cm_test_util.h"

using namespace cmtest;

namespace {

// Runs the movement code against small generated maps and checks where the player ends up, how
// fast, and with which flags. A test loads a room, builds a move context with the two callbacks
// for traces and point contents, then advances it step by step, usually after letting the player
// settle on the floor. Position and velocity live in the fixture's 32-bit arrays, in eighths of a
// unit, while the context carries the command, the 16-bit state and the results. Creating a
// context resets those arrays, so one context at a time can use them.
constexpr int kPlayerMask = CONTENTS_SOLID | CONTENTS_WINDOW | CONTENTS_PLAYERCLIP | CONTENTS_MONSTER;
edict_t* const kWorld = reinterpret_cast<edict_t*>(0x1000);   // stands for the world entity

// Adapts the collision trace to the callback the mover expects; note that the box comes before the
// end point here but after it in the collision call. A hit, or a start inside solid, is credited
// to the world entity so that ground checks have something to compare with.
trace_result_t WorldTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end)
{
    trace_result_t t = CM_TraceBox(start, end, mins, maxs, 0, kPlayerMask);
    if (t.fraction < 1 || t.startsolid) t.ent = kWorld;
    return t;
}

int WorldContents(const vec3_t p) { return CM_ContentsAtPoint(p, 0); }

// Holds the one position and velocity that Step hands to the mover. They do not belong to a
// context: stepping an older context after making a new one would continue from the new one's
// position.
class Movement : public CollisionTest {
protected:
    // Room from -512,-512,0 to 512,512,512 with extra brushes.
    void LoadRoom(const std::vector<bsp_brush_t>& extra = {}, std::array<float, 3> offset = {0, 0, 0})
    {
        bsp_scene_t scene;
        Tool_AddRoom(scene, {offset[0] - 512, offset[1] - 512, offset[2]}, {offset[0] + 512, offset[1] + 512, offset[2] + 512});
        for (auto b : extra) scene.brushes.push_back(b);
        Load(Tool_BuildBsp(scene));
    }

    // Builds a resting player with normal movement and gravity 800. Coordinates are given in units
    // and stored in eighths, so a height of 30 becomes 240.
    move_context_t Context(float x, float y, float z)
    {
        move_context_t ctx{};
        ctx.state.move_type = MOVE_NORMAL;
        ctx.state.gravity = 800;
        origin32[0] = static_cast<int32_t>(x * 8);
        origin32[1] = static_cast<int32_t>(y * 8);
        origin32[2] = static_cast<int32_t>(z * 8);
        velocity32[0] = velocity32[1] = velocity32[2] = 0;
        // The 16-bit copy cannot hold every start position: 5000 units are 40000 eighths, above
        // 32767. The 32-bit arrays keep the true value.
        for (int i = 0; i < 3; i++) ctx.state.origin[i] = static_cast<short>(origin32[i]);
        ctx.trace = WorldTrace;
        ctx.point_contents = WorldContents;
        return ctx;
    }

    // Overwrites the duration and the three move values of the command but leaves its angles, so a
    // view direction set beforehand stays in force for the following steps. The duration is stored
    // in a byte, so it has to stay at or below 255.
    void Step(move_context_t& ctx, short forward = 0, short side = 0, short up = 0, int msec = 16)
    {
        ctx.cmd.msec = static_cast<byte>(msec);
        ctx.cmd.forwardmove = forward;
        ctx.cmd.sidemove = side;
        ctx.cmd.upmove = up;
        Move_PlayerExtended(&ctx, origin32, velocity32);
    }

    // Lets a player fall to rest.
    void Settle(move_context_t& ctx)
    {
        // A hundred steps of 16 ms are 1.6 seconds, ample for the six units from a start at 30 to
        // the rest height of 24.
        for (int i = 0; i < 100; i++) Step(ctx);
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(ctx.state.flags & MOVEFLAG_ON_GROUND);
        // The fall may have started a landing timer. Clearing both the flag and the count keeps it
        // from influencing the first step of the real test.
        ctx.state.flags &= static_cast<byte>(~MOVEFLAG_TIMERS);
        ctx.state.timer = 0;
    }

    float Z() const { return origin32[2] * 0.125f; }
    float X() const { return origin32[0] * 0.125f; }

    int32_t origin32[3]{};
    int32_t velocity32[3]{};
};

TEST_F(Movement, StandingStillStaysPut)
{
    LoadRoom();
    move_context_t ctx = Context(0, 0, 30);
    Settle(ctx);
    // The origin rests 24 units above the feet, so 24 is the standing height on a floor at zero.
    EXPECT_NEAR(Z(), 24, 0.25);
    const int32_t rest[3] = {origin32[0], origin32[1], origin32[2]};
    for (int i = 0; i < 200; i++) {
        Step(ctx);
        // The compare is exact on purpose: a drift of one eighth per step would go unnoticed in a
        // tolerance check but add up over time.
        ASSERT_EQ(std::memcmp(rest, origin32, sizeof rest), 0) << "step " << i;
        ASSERT_EQ(ctx.ground_entity, kWorld);
    }
    EXPECT_FLOAT_EQ(ctx.view_height, 36);
    EXPECT_FLOAT_EQ(ctx.maxs[2], 48);
    EXPECT_EQ(ctx.water_level, 0);
}

TEST_F(Movement, JumpNeedsTheKeyReleasedFirst)
{
    LoadRoom();
    move_context_t ctx = Context(0, 0, 30);
    Settle(ctx);
    float ground = Z();
    ctx.cmd.msec = 16;
    ctx.cmd.upmove = 200;
    int32_t before_z = origin32[2];
    Step(ctx, 0, 0, 200);
    EXPECT_TRUE(ctx.state.flags & MOVEFLAG_JUMP_HELD);
    EXPECT_EQ(ctx.ground_entity, nullptr);
    // 270 up, then one step of gravity: 270 - 800 * 0.016.
    EXPECT_NEAR(velocity32[2] / 8.0, 270 - 12.8, 0.2);
    EXPECT_GT(origin32[2], before_z);

    // Holding the key: back on the ground, no second jump.
    for (int i = 0; i < 200 && !(ctx.ground_entity && Z() <= ground + 0.2f); i++) Step(ctx, 0, 0, 200);
    ASSERT_EQ(ctx.ground_entity, kWorld);
    // With the landing timer out of the way, only the held-key flag can be what prevents the
    // second jump.
    ctx.state.flags &= static_cast<byte>(~MOVEFLAG_TIMERS);
    ctx.state.timer = 0;
    Step(ctx, 0, 0, 200);
    EXPECT_LE(velocity32[2], 0) << "held key jumped again";
    // One step without upward input clears the held flag; the next press may then jump again.
    Step(ctx, 0, 0, 0);
    EXPECT_FALSE(ctx.state.flags & MOVEFLAG_JUMP_HELD);
    Step(ctx, 0, 0, 200);
    EXPECT_GT(velocity32[2], 0);
}

TEST_F(Movement, LandingTimersDependOnFallSpeed)
{
    LoadRoom();
    const struct {
        float speed;
        byte timer;
    } cases[] = {{-500, 25}, {-300, 18}, {-150, 0}};
    for (const auto& c : cases) {
        // A quarter unit above the floor: the step finds the ground before it moves, starts the
        // timer and then runs it down by its own one unit (1 ms rounds up to one 8 ms unit).
        move_context_t ctx = Context(0, 0, 24.25f);
        ctx.state.flags = 0;
        // Speeds are in eighths as well: -500 becomes -4000.
        velocity32[2] = static_cast<int32_t>(c.speed * 8);
        Step(ctx, 0, 0, 0, 1);   // a short step: the speed is hardly changed by gravity
        ASSERT_EQ(ctx.ground_entity, kWorld) << c.speed;
        // A landing at 500 starts the timer at 25 and leaves 24 after this step, one at 300 leaves
        // 17, and one at 150 starts none.
        EXPECT_EQ(ctx.state.timer, c.timer ? c.timer - 1 : 0) << c.speed;
        EXPECT_EQ((ctx.state.flags & MOVEFLAG_TIME_LAND) != 0, c.timer != 0) << c.speed;
        EXPECT_TRUE(ctx.state.flags & MOVEFLAG_ON_GROUND);
    }
}

TEST_F(Movement, StepsUpToEighteenUnits)
{
    const struct {
        float height;
        bool climbed;
    } cases[] = {{16, true}, {19, false}};
    // The two heights lie on either side of the 18-unit limit, and the room is rebuilt for each.
    for (const auto& c : cases) {
        LoadRoom({Box(64, -512, 0, 512, 512, c.height)});
        move_context_t ctx = Context(0, 0, 30);
        Settle(ctx);
        for (int i = 0; i < 60; i++) Step(ctx, 300);
        if (c.climbed) {
            EXPECT_GT(X(), 100) << c.height;
            // On top of the 16-unit step the origin rests at 24 + 16 = 40.
            EXPECT_NEAR(Z(), 24 + c.height, 0.25) << c.height;
        } else {
            // The box reaches 16 units to each side of the origin, so a blocked player stops at 64
            // - 16 = 48.
            EXPECT_LT(X(), 64 - 16 + 0.01) << c.height;
            EXPECT_NEAR(Z(), 24, 0.25) << c.height;
        }
    }
}

TEST_F(Movement, DuckingShrinksTheBoxAndSlowsDown)
{
    LoadRoom();
    move_context_t ctx = Context(0, 0, 30);
    Settle(ctx);
    Step(ctx, 0, 0, -200);
    EXPECT_TRUE(ctx.state.flags & MOVEFLAG_DUCKED);
    EXPECT_FLOAT_EQ(ctx.maxs[2], 24);
    EXPECT_FLOAT_EQ(ctx.view_height, 18);
    for (int i = 0; i < 60; i++) Step(ctx, 400, 0, -200);
    // The command asks for 400, but a ducked player on the ground levels out at 100 units per
    // second.
    EXPECT_NEAR(velocity32[0] / 8.0, 100, 1);
    // A step without downward input stands the player up again, as there is headroom in this room.
    Step(ctx);
    EXPECT_FALSE(ctx.state.flags & MOVEFLAG_DUCKED);
}

TEST_F(Movement, WaterLevelsAndSwimming)
{
    LoadRoom({Box(-512, -512, 0, 512, 512, 200, CONTENTS_WATER)});
    move_context_t ctx = Context(0, 0, 100);
    Step(ctx);
    // The water reaches up to 200, far above a player at 100, which gives the highest level.
    EXPECT_EQ(ctx.water_level, 3);
    EXPECT_TRUE(ctx.water_type & CONTENTS_WATER);
    float start = Z();
    for (int i = 0; i < 30; i++) Step(ctx, 0, 0, 200);
    EXPECT_GT(Z(), start + 20) << "swims up";
    // Without input a swimmer sinks slowly.
    move_context_t sink = Context(0, 0, 100);
    for (int i = 0; i < 30; i++) Step(sink);
    EXPECT_LT(Z(), 100);
    // Thirty steps last 0.48 seconds. A free fall under gravity 800 would cover about 92 units in
    // that time, so staying within 40 shows that the water holds the player back.
    EXPECT_GT(Z(), 100 - 40);

    // Feet only: level 1 and the shallow-water footstep.
    LoadRoom({Box(-512, -512, 0, 512, 512, 8, CONTENTS_WATER)});
    move_context_t wade = Context(0, 0, 30);
    Settle(wade);
    Step(wade);
    // The surface lies only 8 units above the floor, so just the feet are wet.
    EXPECT_EQ(wade.water_level, 1);
    EXPECT_EQ(wade.footstep_surface, 8);
}

TEST_F(Movement, LadderIsClimbed)
{
    LoadRoom({Box(40, -64, 0, 56, 64, 400, CONTENTS_SOLID | CONTENTS_LADDER)});
    move_context_t ctx = Context(0, 0, 30);
    Settle(ctx);
    // Angles are 16-bit fractions of a turn: 30 degrees are about 5461 steps, and a negative pitch
    // looks up.
    ctx.cmd.angles[0] = static_cast<short>(-30 / (360.0 / 65536));   // looking up
    for (int i = 0; i < 60; i++) Step(ctx, 200);
    // There is no upward input here; forward movement against the ladder while looking up has to
    // supply the whole climb.
    EXPECT_GT(Z(), 24 + 100);
    EXPECT_LT(X(), 40 - 16 + 0.01);
}

TEST_F(Movement, NoclipFliesThroughWalls)
{
    LoadRoom({Box(64, -512, 0, 96, 512, 512)});
    move_context_t ctx = Context(0, 0, 100);
    ctx.state.move_type = MOVE_NOCLIP;
    for (int i = 0; i < 40; i++) Step(ctx, 400);
    // The wall ends at 96, so an origin beyond 120 has the whole box on the far side.
    EXPECT_GT(X(), 120);
    EXPECT_FLOAT_EQ(ctx.view_height, 40);
}

// The rounding belongs to the caller (the mover's client), not to the engine: the same step
// ends one eighth further on where the move's fraction is a half or more, and never otherwise.
TEST_F(Movement, NearestRoundingIsAskedPerStep)
{
    LoadRoom();
    int differed = 0;
    for (int msec = 1; msec <= 40; msec++) {
        int32_t ends[2];
        for (int nearest = 0; nearest < 2; nearest++) {
            // A new context for each rounding mode puts the shared arrays back to the same start,
            // so the two ends differ only through the rounding.
            move_context_t ctx = Context(0, 0, 100);
            ctx.state.move_type = MOVE_NOCLIP;
            ctx.cmd.msec = static_cast<byte>(msec);
            ctx.cmd.forwardmove = 150;
            Move_PlayerExtended(&ctx, origin32, velocity32, nearest != 0);
            ends[nearest] = origin32[0];
        }
        ASSERT_GE(ends[1] - ends[0], 0) << msec;
        ASSERT_LE(ends[1] - ends[0], 1) << msec;
        // Counts the durations at which the modes part. None would mean the argument has no
        // effect; all 40 would mean it adds an eighth regardless of the fraction.
        differed += ends[1] != ends[0];
    }
    EXPECT_GT(differed, 0);
    EXPECT_LT(differed, 40);
}

TEST_F(Movement, FreezeChangesNothingButAnglesAndMoves)
{
    LoadRoom();
    move_context_t ctx = Context(10, 20, 100);
    velocity32[0] = 800;
    ctx.state.velocity[0] = 800;
    ctx.cmd.angles[1] = 16384;   // 90 degrees
    // This count and the view height below are stale values planted here, so that the zeros
    // expected later prove the step cleared them.
    ctx.touched_count = 5;
    ctx.view_height = 99;
    ctx.state.move_type = MOVE_FREEZE;
    // A full copy of the state lets the compare below catch a change in any of its fields, not
    // just origin and velocity.
    move_state_t before = ctx.state;
    Step(ctx, 300, 200, 100);
    // The start at 10 and 100 units is still there as 80 and 800 eighths, although the velocity is
    // not zero.
    EXPECT_EQ(origin32[0], 80);
    EXPECT_EQ(origin32[2], 800);
    EXPECT_EQ(velocity32[0], 800);
    EXPECT_EQ(std::memcmp(&before, &ctx.state, sizeof before), 0);
    EXPECT_EQ(ctx.cmd.forwardmove, 0);
    EXPECT_EQ(ctx.cmd.sidemove, 0);
    EXPECT_EQ(ctx.cmd.upmove, 0);
    EXPECT_FLOAT_EQ(ctx.view_angles[1], 90);
    EXPECT_EQ(ctx.touched_count, 0);
    EXPECT_EQ(ctx.view_height, 0);
}

TEST_F(Movement, PitchIsLimited)
{
    LoadRoom();
    move_context_t ctx = Context(0, 0, 100);
    ctx.cmd.angles[0] = static_cast<short>(80 / (360.0 / 65536));
    // The view pitch is the command angle plus this delta: 80 and 20 degrees would make 100, which
    // is cut to 89.
    ctx.state.delta_angles[0] = static_cast<short>(20 / (360.0 / 65536));
    Step(ctx);
    EXPECT_FLOAT_EQ(ctx.view_angles[0], 89);
}

TEST_F(Movement, ClassicAndExtendedEntriesAgreeInsideSixteenBits)
{
    LoadRoom({Box(64, -512, 0, 512, 512, 16)});
    move_context_t classic = Context(0, 0, 30), extended = classic;
    // The extended run gets its own arrays, copied from the common start, because the classic
    // entry works only on the state inside its context.
    int32_t o32[3] = {origin32[0], origin32[1], origin32[2]}, v32[3] = {0, 0, 0};
    for (int i = 0; i < 80; i++) {
        for (move_context_t* c : {&classic, &extended}) {
            c->cmd.msec = 16;
            // Fifty steps of walking with a jump at step 20, then thirty without input, take both
            // entries over the ledge, through the air and back to rest.
            c->cmd.forwardmove = static_cast<short>(i < 50 ? 300 : 0);
            c->cmd.upmove = static_cast<short>(i == 20 ? 200 : 0);
        }
        Move_Player(&classic);
        Move_PlayerExtended(&extended, o32, v32);
        // Comparing after each step names the first one at which the entries diverge.
        ASSERT_EQ(std::memcmp(&classic.state, &extended.state, sizeof classic.state), 0) << "step " << i;
        // While the position fits in 16 bits, the wide array and the state must hold the same
        // number.
        for (int k = 0; k < 3; k++) ASSERT_EQ(o32[k], extended.state.origin[k]);
    }
    // Null arrays work on the state's own values: the same as the classic entry.
    move_context_t a = classic, b = classic;
    Move_Player(&a);
    Move_PlayerExtended(&b, nullptr, nullptr);
    EXPECT_EQ(std::memcmp(&a.state, &b.state, sizeof a.state), 0);
}

TEST_F(Movement, ExtendedEntryKeepsPositionsBeyondSixteenBits)
{
    // Moves the whole room out to x = 5000, which is 40000 eighths and more than a 16-bit
    // coordinate can hold.
    LoadRoom({}, {5000, 0, 0});
    move_context_t ctx = Context(5000, 0, 30);
    Settle(ctx);
    for (int i = 0; i < 30; i++) Step(ctx, 300);
    EXPECT_GT(X(), 5000 + 50);
    // The state's copy stops at the largest 16-bit value instead of wrapping to a negative one,
    // while the wide array carries on with the real position.
    EXPECT_EQ(ctx.state.origin[0], 32767);
    EXPECT_NEAR(Z(), 24, 0.25);
}

TEST_F(Movement, ReplayGivesIdenticalBytes)
{
    LoadRoom({Box(64, -512, 0, 512, 512, 16), Box(-300, -300, 0, -200, -200, 300),
              Box(-512, 200, 0, 512, 512, 40, CONTENTS_WATER)});
    struct frame_t {
        move_state_t state;
        int32_t origin[3], velocity[3];
    };
    // Plays one fixed sequence of inputs and records the result of each step. The context made
    // inside resets the shared arrays, so the second run does not start where the first one ended.
    auto run = [&] {
        std::vector<frame_t> frames;
        move_context_t ctx = Context(0, 0, 30);
        for (int i = 0; i < 400; i++) {
            // The product outgrows 16 bits and wraps, which just continues the turn: step 106
            // gives 32966, stored as -32570.
            ctx.cmd.angles[1] = static_cast<short>(i * 311);
            ctx.cmd.angles[0] = static_cast<short>((i % 50) * 40 - 1000);
            // Input is a pure function of the step number: forward runs from -200 to 399, side
            // from -200 to 199, and the duration from 8 to 47 ms, with jumps every 40 steps and
            // ducking on other multiples of seven.
            Step(ctx, static_cast<short>((i * 37) % 600 - 200), static_cast<short>((i * 53) % 400 - 200),
                 static_cast<short>(i % 40 == 0 ? 250 : (i % 7 == 0 ? -100 : 0)), 8 + i % 40);
            frame_t f;
            f.state = ctx.state;
            std::memcpy(f.origin, origin32, sizeof f.origin);
            std::memcpy(f.velocity, velocity32, sizeof f.velocity);
            frames.push_back(f);
        }
        return frames;
    };
    auto first = run();
    auto second = run();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(frame_t)), 0);
    // The walk went somewhere: the replay compares real movement.
    EXPECT_NE(first.front().origin[0], first.back().origin[0]);
}

TEST_F(Movement, SnapInitialFindsAFreePositionNearby)
{
    LoadRoom();
    move_context_t ctx = Context(0, 0, 24);   // feet exactly on the floor: not free
    ctx.snap_initial = 1;
    Step(ctx, 0, 0, 0, 1);
    // The start touches the floor, so the search settles one eighth higher, at 193.
    EXPECT_EQ(origin32[2], 24 * 8 + 1);
}

// The game's movement kinds: each keeps the player inside the room and shows its own trait.
TEST_F(Movement, MoveKindsTable)
{
    LoadRoom();
    // One row per movement kind: the constant input for 60 steps and a check that receives the
    // context, origin and velocity left after the last step.
    struct kind_t {
        int type;
        short forward, side, up;
        int msec;
        std::function<void(const move_context_t&, const int32_t* origin, const int32_t* velocity)> check;
    };
    const kind_t kinds[] = {
        {MOVE_JETPACK, 0, 0, 300, 16,
         [](const move_context_t& c, const int32_t* o, const int32_t*) {
             EXPECT_GT(o[2], 24 * 8 + 100 * 8) << "the jet pack lifts";
             EXPECT_FLOAT_EQ(c.maxs[0], 16);
         }},
        // Flying picks up speed slowly: from rest, 16 ms steps gain less than the 1 unit per
        // second that friction zeroes, so this one runs 50 ms steps.
        {MOVE_FLY, 300, 0, 0, 50,
         [](const move_context_t& c, const int32_t* o, const int32_t*) {
             EXPECT_FLOAT_EQ(c.mins[0], -32);
             EXPECT_FLOAT_EQ(c.mins[2], -2);
             EXPECT_GT(o[0], 20 * 8);
         }},
        {MOVE_LOWGRAVITY, 0, 0, 0, 16,
         [](const move_context_t& c, const int32_t*, const int32_t*) {
             EXPECT_LT(c.state.gravity, 800);
             EXPECT_GE(c.state.gravity, 0);
         }},
        {MOVE_THRUST, 0, 400, 0, 16,
         [](const move_context_t&, const int32_t* o, const int32_t*) {
             EXPECT_EQ(o[1], 0) << "thrust ignores the side move";
         }},
        {MOVE_DEAD, 300, 0, 0, 16,
         [](const move_context_t& c, const int32_t* o, const int32_t*) {
             EXPECT_TRUE(c.state.flags & MOVEFLAG_DUCKED);
             EXPECT_EQ(o[0], 0) << "the dead do not walk";
         }},
        {MOVE_GIB, 0, 0, 0, 16,
         [](const move_context_t& c, const int32_t*, const int32_t*) {
             EXPECT_FLOAT_EQ(c.mins[2], 0);
             EXPECT_FLOAT_EQ(c.maxs[2], 16);
             EXPECT_FLOAT_EQ(c.view_height, 8);
         }},
        {MOVE_MOTORCYCLE, 300, 0, 0, 16,
         [](const move_context_t&, const int32_t* o, const int32_t*) {
             EXPECT_EQ(o[0], 0) << "the game moves the motorcycle itself";
         }},
    };
    for (const auto& k : kinds) {
        move_context_t ctx = Context(0, 0, 30);
        Settle(ctx);
        // The kind is set only after settling, because Settle needs normal movement to bring the
        // player to the floor.
        ctx.state.move_type = k.type;
        for (int i = 0; i < 60; i++) {
            // This kind lowers the gravity stored in the state. Restoring it before each step
            // keeps the reductions from adding up, so the check sees the effect of a single step.
            if (k.type == MOVE_LOWGRAVITY) ctx.state.gravity = 800;
            Step(ctx, k.forward, k.side, k.up, k.msec);
        }
        for (int i = 0; i < 3; i++) {
            // Bounds are in eighths, so 512 units are 4096. The lower one is loose for height,
            // where the floor is at zero.
            ASSERT_GT(origin32[i], -512 * 8) << k.type;
            ASSERT_LT(origin32[i], 512 * 8) << k.type;
        }
        k.check(ctx, origin32, velocity32);
    }
}

TEST_F(Movement, DeadPlayerSlidesToAStop)
{
    LoadRoom();
    move_context_t ctx = Context(0, 0, 30);
    Settle(ctx);
    ctx.state.move_type = MOVE_DEAD;
    velocity32[0] = 100 * 8;
    Step(ctx);
    // 20 off for being dead, then ground friction.
    EXPECT_LT(velocity32[0] / 8.0, 80);
    EXPECT_GT(velocity32[0] / 8.0, 60);
    for (int i = 0; i < 10; i++) Step(ctx);
    // Friction has to bring the speed to exactly zero, not merely close to it.
    EXPECT_EQ(velocity32[0], 0);
}

TEST_F(Movement, WaterJumpOutOverALedge)
{
    // A pool beside a ledge whose top is a little above the water.
    LoadRoom({Box(-512, -512, 0, 0, 512, 64, CONTENTS_WATER), Box(0, -512, 0, 512, 512, 66)});
    move_context_t ctx = Context(-20, 0, 50);
    bool jumped = false;
    for (int i = 0; i < 40 && !jumped; i++) {
        Step(ctx, 200);
        // Stops at the first step that starts the water jump, so the velocity check below sees the
        // push while it is fresh.
        jumped = ctx.state.flags & MOVEFLAG_TIME_WATERJUMP;
    }
    ASSERT_TRUE(jumped);
    EXPECT_GT(velocity32[2], 0);
    for (int i = 0; i < 60; i++) Step(ctx, 200);
    // The ledge begins at zero and the box reaches 16 units to each side, so beyond 16 the player
    // stands on it entirely.
    EXPECT_GT(X(), 16) << "landed on the ledge";
    EXPECT_NEAR(Z(), 66 + 24, 0.5);
}

TEST_F(Movement, SteepWallIsReportedAndTouched)
{
    LoadRoom({Box(40, -512, 0, 64, 512, 512)});
    move_context_t ctx = Context(0, 0, 30);
    Settle(ctx);
    bool steep = false;
    for (int i = 0; i < 40; i++) {
        Step(ctx, 300);
        // The contact is collected over all steps, since it need not be reported in the last one.
        steep |= ctx.steep_contact != 0;
    }
    EXPECT_TRUE(steep);
    EXPECT_GE(ctx.touched_count, 1);
    // The wall face is at 40 and half the box is 16 wide, so the origin may not pass 24.
    EXPECT_LE(X(), 40 - 16);
}

}  // namespace
