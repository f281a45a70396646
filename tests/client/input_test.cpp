// Movement buttons and the key part of move commands, driven through the button commands with
// key numbers and event times as the key handling sends them.
#include <gtest/gtest.h>

#include <string>

#include "client/cl_local.h"
#include "tests/support/engine_core.h"

namespace {

// Each test starts at client time 1000 with one command already sent, and Next() sends the
// following one 100 ms later. Event times in the command texts are therefore read against the span
// 1000 to 1100, where each ms held is one percent of the full move.
class ClientInput : public testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();
        CL_InputStartup();
        cls.state = CA_DISCONNECTED;
        // Agrees with the 100 ms step that Next() takes.
        cls.frametime = 0.1f;
        At(1000);
        CL_TransmitMoves();   // the previous command's time: 1000
    }
    void At(int ms) { cls.realtime = ms; }
    // The buffer is run before returning, so the buttons have their new state by the time Next()
    // builds a command.
    void Run(const std::string& text)
    {
        Cbuf_AddText((text + "\n").c_str());
        Cbuf_ExecuteAll();
    }
    // The next command, 100 ms after the previous one.
    movecmd_t Next()
    {
        At(cls.realtime + 100);
        CL_TransmitMoves();
        return cl.cmd;
    }
};

// The move is the held part of the 100 ms times 160: down at 1050 and up at 1075 gives 25 / 100 *
// 160 = 40. Opposite keys subtract, so back held from 1050 takes 80 off forward's 160.
TEST_F(ClientInput, HeldTimeBecomesTheMoveFraction)
{
    struct row_t {
        const char* name;
        std::string lines;
        int forward;
    } const rows[] = {
        {"a quarter of the frame", "+forward 5 1050\n-forward 5 1075", 40},
        {"held through the frame", "+forward 5 1000", 160},
        {"two keys: from the first press to the last release", "+forward 5 1020\n+forward 6 1030\n-forward 5 1040\n"
                                                               "-forward 6 1070", 80},
        {"a release without a time adds 10 ms", "+forward 5 1050\n-forward 5 0", 16},
        {"typed release clears the keys and the held time", "+forward 5 1050\n-forward", 0},
        {"back against forward", "+forward 5 1000\n+back 6 1050", 80},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        At(1000);
        Run(row.lines);
        At(1000);
        EXPECT_EQ(Next().forwardmove, row.forward);
        // Some rows end with a key still down; the typed releases let go of it.
        Run("-forward\n-back");
    }
}

TEST_F(ClientInput, PressWithoutTimeCountsFrom100msBefore)
{
    At(1060);
    Run("+moveright 3 0");   // pressed at 960: the whole next command
    At(1000);
    // The key has been down for 140 ms by then, yet the result is 160 and not 224: the fraction
    // stops at 1.
    EXPECT_EQ(Next().sidemove, 160);
}

TEST_F(ClientInput, RunScalesForwardAndSideByTwoAndAHalfAndUpByTwo)
{
    Run("cl_run 1\n+forward 5 1000\n+moveleft 6 1000\n+moveup 7 1000");
    movecmd_t cmd = Next();
    EXPECT_EQ(cmd.forwardmove, 400);
    EXPECT_EQ(cmd.sidemove, -400);
    EXPECT_EQ(cmd.upmove, 400);
    Run("+speed 8 1000");   // speed inverts cl_run
    // The three keys are still held, so only the speed changes: 400 / 2.5 = 160.
    cmd = Next();
    EXPECT_EQ(cmd.forwardmove, 160);
}

TEST_F(ClientInput, ButtonsImpulseAndMsec)
{
    Run("+attack 5 1050\n-attack 5 1060\nimpulse 7");
    movecmd_t cmd = Next();
    EXPECT_EQ(cmd.buttons & 1, 1);   // pressed and released within the command still counts
    EXPECT_EQ(cmd.impulse, 7);
    EXPECT_EQ(cmd.msec, 100);
    cmd = Next();
    EXPECT_EQ(cmd.buttons & 1, 0);
    EXPECT_EQ(cmd.impulse, 0);
}

TEST_F(ClientInput, ThreeKeysOnOneButtonAreRefused)
{
    dvxtest::PrintCapture capture;
    Run("+forward 1 1000\n+forward 2 1000\n+forward 3 1000");
    EXPECT_NE(capture.Text().find("Three keys down for a button!\n"), std::string::npos);
    Run("-forward 1 1100\n-forward 2 1100");
    At(1000);
    // This command still carries the time for which keys 1 and 2 were down, so its result is
    // ignored. The next one shows whether anything is left holding the button.
    Next();
    EXPECT_EQ(Next().forwardmove, 0);   // the third key never held it
}

TEST_F(ClientInput, PitchStaysWithin89DegreesWhileWalking)
{
    cl.frame.playerinfo.move.move_type = 0;
    cl.frame.playerinfo.move.delta_angles[0] = 0;
    cl.viewangles[0] = 120;
    Next();
    EXPECT_FLOAT_EQ(cl.viewangles[0], 89);
    cl.viewangles[0] = -95;
    Next();
    EXPECT_FLOAT_EQ(cl.viewangles[0], -89);
}
}  // namespace
