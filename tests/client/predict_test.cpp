// Movement prediction in the box room: the commands in flight that are replayed or freeze the
// prediction, misses corrected or taken as teleports, step-ups recorded and smoothed, the
// angles without prediction, the capped command in progress and boxes of packed solids.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "client/cl_demo.h"
#include "client/cl_local.h"
#include "common/cmodel.h"
#include "tests/support/collision_world.h"
#include "tests/support/engine_core.h"
#include "tools/lib/bsp_writer.h"

namespace {

// The fixture gives each test a fresh core with the box room loaded and then sets the client
// globals by hand. Tests change only what they check, so a global that is not reset in SetUp or
// TearDown can leak from one test into the next.
class Prediction : public testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();   // a fresh command list for the input's buttons
        dvxtest::CollisionLoadMap(Tool_BuildBoxRoom());
        CL_InputStartup();
        CL_PredictStartup();
        CL_EnsureParseEntities(nullptr);
        Cvar_SetString("cl_predict", "1");
        Cvar_SetString("cl_showmiss", "0");
        Cvar_SetString("paused", "0");
        cl.frame = {};
        cl.frame.valid = 1;
        cl.frame.playerinfo.move.move_type = MOVE_NORMAL;
        cl.frame.playerinfo.move.gravity = 800;
        cl.frame.playerinfo.move.flags = MOVEFLAG_ON_GROUND;
        Place(0, 0, 24 * 8 + 2);
        // No command holds a move by default, so any travel a test sees comes from moves it set
        // itself. The 16 ms give a replayed command time to act.
        for (auto& c : cl.cmds) c = movecmd_t{};
        for (auto& c : cl.cmds) c.msec = 16;
        cl.inprogress_ms = 0;
        cl.inprogress_mode = 0;
        cl.clock_correction = 0;
        cls.state = CA_ACTIVE;
        // Together with the 0.02 s frame time this fixes the step time that the step-up test
        // expects.
        cls.realtime = 5000;
        cls.frametime = 0.02f;
        cls.netchan.incoming_acknowledged = 100;
        cls.netchan.outgoing_sequence = 101;
        Run("-forward");
    }
    void TearDown() override
    {
        cls.state = CA_DISCONNECTED;
        CL_PredictShutdown();   // its cvars go with the next core
    }
    // Coordinates are in eighths of a unit: the 24 * 8 + 2 passed in SetUp is 194, or 24.25 units.
    static void Place(int x, int y, int z)
    {
        cl.frame.origin32[0] = x;
        cl.frame.origin32[1] = y;
        cl.frame.origin32[2] = z;
    }
    // Executes the buffer at once, so the command has taken effect when this returns.
    static void Run(const std::string& text)
    {
        Cbuf_AddText((text + "\n").c_str());
        Cbuf_ExecuteAll();
    }
};

TEST_F(Prediction, CommandsInFlightReplayUpToTheRingSize)
{
    struct {
        int in_flight;
        bool replayed;
    } const cases[] = {{64, false}, {63, true}, {2, true}};
    for (const auto& c : cases) {
        // Every slot gets the forward move, so it does not matter which slots the sequence numbers
        // select.
        for (auto& cmd : cl.cmds) cmd.forwardmove = 200;
        cls.netchan.incoming_acknowledged = 500;
        cls.netchan.outgoing_sequence = 500 + c.in_flight;
        // A marker value: if it is still there after the call, the prediction was frozen and wrote
        // no origin.
        cl.predicted_origin[0] = 12345;
        CL_RunPrediction();
        EXPECT_EQ(cl.predicted_origin[0] != 12345, c.replayed) << c.in_flight;
        if (c.replayed) {
            EXPECT_GT(cl.predicted_origin[0], 0.0f) << "the forward moves carry the player";
        }
    }
}

TEST_F(Prediction, MissesUpToEightyUnitsAreCorrectedLongerOnesAreTeleports)
{
    // Offsets are in eighths, so 640 is 80 units. The limit applies to the sum of the absolute
    // offsets, not the straight distance: 320 and -320 add up to 640 and are corrected, while one
    // more eighth in z makes 641, a teleport.
    struct {
        int dx, dy, dz;
        bool corrected;
    } const cases[] = {
        {640, 0, 0, true}, {641, 0, 0, false}, {320, -320, 0, true}, {320, -320, 1, false}, {-8, 0, 0, true},
    };
    for (const auto& c : cases) {
        // The miss is measured against the origin predicted for the acknowledged command, which is
        // kept in this ring slot.
        int index = cls.netchan.incoming_acknowledged & (CMD_BACKUP - 1);
        cl.predicted_origins32[index][0] = 800;
        cl.predicted_origins32[index][1] = 800;
        cl.predicted_origins32[index][2] = 800;
        // A stale error, so the teleport cases prove that it is cleared and not just left alone.
        cl.prediction_error[0] = 99;
        Place(800 + c.dx, 800 + c.dy, 800 + c.dz);
        CL_CheckPredictionMiss();
        if (c.corrected) {
            EXPECT_FLOAT_EQ(cl.prediction_error[0], c.dx / 8.0f);
            EXPECT_FLOAT_EQ(cl.prediction_error[1], c.dy / 8.0f);
            EXPECT_EQ(cl.predicted_origins32[index][0], 800 + c.dx) << "the ring takes the server's origin";
        } else {
            EXPECT_FLOAT_EQ(cl.prediction_error[0], 0.0f);
            EXPECT_EQ(cl.predicted_origins32[index][0], 800) << "a teleport leaves the ring";
        }
    }
}

TEST_F(Prediction, StepsFromEightToUnderTwentyUnitsOnTheGroundAreRecorded)
{
    // Heights are in eighths: 64 is 8 units and is recorded, 159 is 19.875 and still counts, 160
    // is 20 and does not. The last case has a fitting height but is off the ground.
    struct {
        int height;
        int flags;
        int recorded;
    } const cases[] = {
        {63, MOVEFLAG_ON_GROUND, 0}, {64, MOVEFLAG_ON_GROUND, 1}, {159, MOVEFLAG_ON_GROUND, 1},
        {160, MOVEFLAG_ON_GROUND, 0}, {100, 0, 0},
    };
    for (const auto& c : cases) {
        move_context_t ctx{};
        ctx.state.flags = static_cast<byte>(c.flags);
        cl.predicted_step = -1;
        EXPECT_EQ(CL_RecordStepUp(c.height, &ctx), c.recorded) << c.height;
        EXPECT_FLOAT_EQ(cl.predicted_step, c.recorded ? c.height / 8.0f : -1.0f);
    }
    // Half a frame earlier than now.
    EXPECT_EQ(cl.step_time, cls.realtime - 10);
}

TEST_F(Prediction, TheEyeDropsByTheStepAndRisesOverAHundredMilliseconds)
{
    // The drop shrinks linearly: 50 ms after the step half of the 16 units is left, after 75 ms a
    // quarter. A time before the step, such as 999, gives no drop.
    cl.predicted_step = 16;
    cl.step_time = 1000;
    struct {
        int now;
        float drop;
    } const cases[] = {{1000, 16}, {1050, 8}, {1075, 4}, {1100, 0}, {999, 0}, {5000, 0}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(CL_StepOffset(c.now), c.drop) << c.now;
}

TEST_F(Prediction, WithoutPredictionTheAnglesFollowTheViewAndTheDeltaAngles)
{
    Cvar_SetString("cl_predict", "0");
    cl.viewangles[0] = 10;
    cl.viewangles[1] = 20;
    cl.viewangles[2] = 0;
    cl.frame.playerinfo.move.delta_angles[1] = 16384;   // 90 degrees
    cl.predicted_origin[0] = 12345;
    CL_RunPrediction();
    EXPECT_FLOAT_EQ(cl.predicted_angles[0], 10);
    // The view's yaw of 20 plus the delta of 90.
    EXPECT_FLOAT_EQ(cl.predicted_angles[1], 110);
    EXPECT_FLOAT_EQ(cl.predicted_origin[0], 12345) << "nothing else is predicted";
}

TEST_F(Prediction, ACommandInProgressCountsAtMostTwoHundredMilliseconds)
{
    Run("+forward 5 1000");
    // With no moves in the command ring, the distance comes from the command in progress alone.
    // Each call sets its duration anew, so 350 ms must end exactly where 200 ms does.
    auto predicted_x = [](int ms) {
        cl.inprogress_ms = ms;
        CL_RunPrediction();
        return cl.predicted_origin[0];
    };
    float capped = predicted_x(350);
    EXPECT_FLOAT_EQ(capped, predicted_x(200));
    EXPECT_GT(capped, predicted_x(100));
    EXPECT_GT(predicted_x(100), 0.0f);
    Run("-forward");
}

TEST_F(Prediction, PackedSolidsAreBoxesThatStopTraces)
{
    vec3_t mins, maxs;
    // The low five bits hold 1, times 8 is 8 units to each side; the next five hold 2, so 16 down;
    // the six above hold 11, and 88 - 32 gives 56 up.
    CL_UnpackSolid(0x2C41, mins, maxs);
    EXPECT_FLOAT_EQ(mins[0], -8);
    EXPECT_FLOAT_EQ(mins[2], -16);
    EXPECT_FLOAT_EQ(maxs[1], 8);
    EXPECT_FLOAT_EQ(maxs[2], 56);

    // One such entity in the frame, one unit above the floor: a move through it ends at its side.
    ent_state_t& ent = cl_parse_entities.ring[0];
    ent = ent_state_t{};
    ent.number = 5;
    ent.solid = 0x2C41;
    ent.origin[0] = 64;
    ent.origin[2] = 40;
    // The frame names its entities by ring position, so start 0 and count 1 select just the entry
    // filled above.
    cl.frame.parse_entities = 0;
    cl.frame.num_entities = 1;
    const vec3_t start = {0, 0, 40}, end = {128, 0, 40}, box_min = {-16, -16, -24}, box_max = {16, 16, 32};
    trace_result_t t = CL_TraceBox(start, box_min, box_max, end);
    // The entity's near side is at 64 - 8 and the moving box reaches 16 ahead of its origin, so it
    // stops at 40.
    EXPECT_NEAR(t.endpos[0], 64 - 8 - 16, 0.1f);
    EXPECT_EQ(reinterpret_cast<void*>(t.ent), reinterpret_cast<void*>(&ent));
    // The own player's entity is never in the way.
    ent.number = cl.playernum + 1;
    EXPECT_FLOAT_EQ(CL_TraceBox(start, box_min, box_max, end).fraction, 1.0f);
    CL_SetTraceMode(0, 0);
    // The number is no longer the player's own, so only the trace mode can explain the free path.
    ent.number = 5;
    EXPECT_FLOAT_EQ(CL_TraceBox(start, box_min, box_max, end).fraction, 1.0f) << "entity clipping off";
    // The trace mode outlives the test, so clipping is switched back on.
    CL_SetTraceMode(1, 0);
    cl.frame.num_entities = 0;
}

}  // namespace

namespace {

TEST(ClientRecord, OnlyPlainNamesInsideTheDemoFolderAreTaken)
{
    dvxtest::StartCore();
    CL_DemoStartup();
    // The client must count as in a level, or the refusal would be about that and not the name.
    cls.state = CA_ACTIVE;
    const char* const refused[] = {"../t", "a/b", "..", ".hidden", "a\\b", "c:t", "t;quit", "t t"};
    for (const char* name : refused) {
        // The quotes keep names with a space or semicolon in one argument, so the check sees them
        // whole.
        std::string out = dvxtest::RunCommands(std::string("record \"") + name + "\"\n");
        EXPECT_EQ(out, std::string("Invalid demo name \"") + name + "\".\n") << name;
        EXPECT_EQ(cls.demo_recording, 0) << name;
    }
    EXPECT_EQ(dvxtest::RunCommands("record\n"), "record <demoname>\n");
    EXPECT_EQ(dvxtest::RunCommands("stop\n"), "Not recording a demo.\n");
    // Connected but not yet active: even a plain name is refused.
    cls.state = CA_CONNECTED;
    EXPECT_EQ(dvxtest::RunCommands("record t\n"), "You must be in a level to record.\n");
    cls.state = CA_DISCONNECTED;
}

}  // namespace
