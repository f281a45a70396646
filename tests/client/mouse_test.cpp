// Mouse and joystick arithmetic: interpolation, pitch inversion, walking with the mouse when
// not looking, joystick axes with their dead zones and hat directions, and the keys of the
// joystick's buttons.
#include <gtest/gtest.h>

#include <string>

#include "client/cl_local.h"
#include "client/cl_mouse.h"
#include "client/keys.h"
#include "tests/support/engine_core.h"

namespace {

// Each test starts with keys and input freshly started, a cleared client state and cvars pinned to
// round values, so the expected angles and moves can be worked out by hand. TearDown stops input
// before keys, the reverse of the order in which they started.
class Mouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();
        Key_Startup();
        cls = {};
        cls.state = CA_DISCONNECTED;
        cls.headless = 1;
        // With sensitivity 1, ten mouse counts turn the view by 10 x 0.022 = 0.22 degrees and,
        // when walking, move by exactly 10.
        for (auto [name, value] : {std::pair{"sensitivity", "1"}, {"m_pitch", "0.022"}, {"m_yaw", "0.022"},
                                   {"m_forward", "1"}, {"m_side", "1"}, {"freelook", "1"}, {"lookstrafe", "0"},
                                   {"lookspring", "0"}, {"cl_forwardspeed", "200"}, {"cl_sidespeed", "200"},
                                   {"cl_yawspeed", "140"}, {"cl_pitchspeed", "150"}, {"cl_upspeed", "200"}})
            Cvar_SetString(name, value);
        IN_Startup();
        // The angles sit in the global client state and would otherwise carry over from the test
        // before.
        cl.viewangles[0] = cl.viewangles[1] = cl.viewangles[2] = 0;
    }
    void TearDown() override
    {
        IN_Shutdown();
        Key_Shutdown();
    }
};

TEST_F(Mouse, InterpolationSpreadsAMoveOverTwoReads)
{
    movecmd_t cmd{};
    // The move is averaged with the previous one: (10 + 0) / 2 = 5 now, and (0 + 10) / 2 = 5 on
    // the next read, so the full 10 arrives in the end. Moving right lowers the yaw.
    IN_ApplyMouseMove(10, 0, &cmd, false);
    EXPECT_FLOAT_EQ(cl.viewangles[1], -5 * 0.022f);
    IN_ApplyMouseMove(0, 0, &cmd, false);
    EXPECT_FLOAT_EQ(cl.viewangles[1], -10 * 0.022f);
    Cvar_SetString("m_interpolate", "0");
    // Without interpolation all 10 counts land at once, taking the total from 10 to 20.
    IN_ApplyMouseMove(10, 0, &cmd, false);
    EXPECT_FLOAT_EQ(cl.viewangles[1], -20 * 0.022f);
}

TEST_F(Mouse, PitchFollowsItsSignAndWalksWithoutFreeLook)
{
    Cvar_SetString("m_interpolate", "0");
    movecmd_t cmd{};
    IN_ApplyMouseMove(0, 10, &cmd, false);
    EXPECT_FLOAT_EQ(cl.viewangles[0], 0.22f);
    Cvar_SetString("m_pitch", "-0.022");
    IN_ApplyMouseMove(0, 10, &cmd, false);
    // The same move under the opposite sign cancels the first 0.22.
    EXPECT_FLOAT_EQ(cl.viewangles[0], 0);
    EXPECT_EQ(cmd.forwardmove, 0);
    // Without free look the mouse walks: forward minus the move.
    Cvar_SetString("freelook", "0");
    IN_ApplyMouseMove(0, 10, &cmd, false);
    // The command is never cleared between calls, so the value counts from the 0 checked above.
    EXPECT_EQ(cmd.forwardmove, -10);
    EXPECT_FLOAT_EQ(cl.viewangles[0], 0);
    // Strafe held: x moves sideways instead of turning.
    IN_ApplyMouseMove(7, 0, &cmd, true);
    EXPECT_EQ(cmd.sidemove, 7);
    EXPECT_FLOAT_EQ(cl.viewangles[1], 0);
}

TEST_F(Mouse, MovesCountOnlyWhileCaptured)
{
    // Nothing has captured the mouse yet, so this move must leave no trace.
    IN_MouseMotion(5, 5);
    EXPECT_EQ(in_mouse_state.packets, 0u);
    in_mouse_state.active = true;
    IN_MouseMotion(5, -3);
    IN_MouseMotion(1, 1);
    // The two moves add up: 5 + 1 = 6 across and -3 + 1 = -2 down.
    EXPECT_EQ(in_mouse_state.accum_x, 6);
    EXPECT_EQ(in_mouse_state.total_y, -2);
    movecmd_t cmd{};
    Cvar_SetString("m_interpolate", "0");
    // Reading applies the gathered 6 counts and empties the accumulator, so the same move cannot
    // turn the view twice.
    IN_ReadMouse(&cmd, false);
    EXPECT_FLOAT_EQ(cl.viewangles[1], -6 * 0.022f);
    EXPECT_EQ(in_mouse_state.accum_x, 0);
    // The flag was set by hand, so it is cleared again before TearDown shuts input down.
    in_mouse_state.active = false;
}

TEST_F(Mouse, JoystickAxesTurnAndMoveBeyondTheirDeadZones)
{
    cls.frametime = 0.1f;
    Cvar_SetString("freelook", "0");
    IN_JoyAdvancedUpdate_f();   // X turns, Y moves forward
    movecmd_t cmd{};
    // A push of 0.1 either way lies within the dead zones and must give neither a move nor a turn.
    const float inside[6] = {0.1f, -0.1f, 0, 0, 0, 0};
    IN_ApplyJoystickAxes(inside, &cmd, false, false);
    EXPECT_EQ(cmd.forwardmove, 0);
    EXPECT_FLOAT_EQ(cl.viewangles[1], 0);
    const float pushed[6] = {0.5f, -0.5f, 0, 0, 0, 0};
    // The last argument brings in the factor 2 of the sums below; the later call passes false and
    // gets 1.
    IN_ApplyJoystickAxes(pushed, &cmd, false, true);
    // Forward: -0.5 x -1 x 2 x 200; turn: 0.5 x -1 x 2 x 0.1 x 140.
    EXPECT_EQ(cmd.forwardmove, 200);
    EXPECT_FLOAT_EQ(cl.viewangles[1], -14.0f);
    // Under free look the forward axis looks, inverted with a negative m_pitch.
    Cvar_SetString("freelook", "1");
    Cvar_SetString("m_pitch", "-0.022");
    IN_ApplyJoystickAxes(pushed, &cmd, false, false);
    EXPECT_FLOAT_EQ(cl.viewangles[0], 0.5f * 1 * 0.1f * 150);
}

TEST(Joystick, PointOfViewDirections)
{
    struct row_t {
        // Angles count hundredths of a degree. The four quarter turns give one bit each, while the
        // diagonals 4500 and 31500 and the value 65535 give none.
        int angle;
        int bits;
    } const rows[] = {{0, 1}, {9000, 2}, {18000, 4}, {27000, 8}, {4500, 0}, {65535, 0}, {31500, 0}};
    for (const row_t& row : rows) EXPECT_EQ(IN_PovBits(row.angle), row.bits) << row.angle;
}

TEST_F(Mouse, JoystickButtonsAndHatBecomeKeys)
{
    cls.state = CA_ACTIVE;
    cls.key_dest = KEY_GAME;
    Key_Bind(K_JOY1, "echo joy1");
    Key_Bind(K_AUX1 + 4, "echo aux5");
    Key_Bind(K_AUX1, "echo aux1");
    Key_Bind(235, "echo hat up");
    // Bit 0 must press K_JOY1 and not K_AUX1, bit 4 must press K_AUX1 + 4, and the hat at angle 0
    // must press key 235.
    IN_JoyButtonEvents(1u | 1u << 4, 0);
    const std::string out = dvxtest::RunCommands("");
    EXPECT_NE(out.find("joy1"), std::string::npos) << out;
    EXPECT_NE(out.find("aux5"), std::string::npos) << out;
    EXPECT_EQ(out.find("aux1"), std::string::npos) << out;
    EXPECT_NE(out.find("hat up"), std::string::npos) << out;
    // A diagonal releases the direction and presses none.
    IN_JoyButtonEvents(1u | 1u << 4, 4500);
    EXPECT_FALSE(keys[235].down);
}

}  // namespace
