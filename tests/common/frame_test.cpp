// Frame time: fixed and scaled milliseconds, and the wrapping millisecond clock.
#include <gtest/gtest.h>

#include <vector>

#include "common/com_local.h"
#include "sys/sys.h"
#include "tests/support/engine_core.h"

namespace {
class FrameTime : public ::testing::Test {
protected:
    void SetUp() override { dvxtest::StartCore(); }

    // Runs frames of msec each and returns the scaled msec of those that run (0 = skipped).
    static std::vector<int> Frames(int count, int msec)
    {
        std::vector<int> out;
        for (int i = 0; i < count; i++) {
            int m = msec;
            bool run = Com_ScaleTime(m);
            out.push_back(run ? m : 0);
        }
        return out;
    }
};

TEST_F(FrameTime, QuarterSpeedRunsEveryFourthFrame)
{
    Cvar_SetString("timescale", "0.25");
    EXPECT_EQ(Frames(8, 1), (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 1}));
    // 0.25 x 10 = 2.5 per frame: the fraction carries.
    EXPECT_EQ(Frames(4, 10), (std::vector<int>{2, 3, 2, 3}));
}

TEST_F(FrameTime, TinyScaleForcesAMillisecondEvery100Ms)
{
    Cvar_SetString("timescale", "0.0001");
    std::vector<int> frames = Frames(10, 10);
    EXPECT_EQ(frames, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(FrameTime, FixedTimeAndNormalSpeed)
{
    Cvar_SetString("fixedtime", "50");
    EXPECT_EQ(Frames(3, 7), (std::vector<int>{50, 50, 50}));
    Cvar_SetString("fixedtime", "0");
    Cvar_SetString("timescale", "1");
    EXPECT_EQ(Frames(2, 7), (std::vector<int>{7, 7}));
    Cvar_SetString("timescale", "0");
    EXPECT_EQ(Frames(1, 7), (std::vector<int>{7}));
}

TEST(MillisecondClock, DifferencesSurviveTheWrap)
{
    EXPECT_EQ(Sys_MsSince(5u, 0xfffffffbu), 10);       // after 49.7 days the counter wraps
    EXPECT_EQ(Sys_MsSince(0x80000010u, 0x7ffffff0u), 32);   // past 24.8 days
    EXPECT_EQ(Sys_MsSince(100u, 100u), 0);
}
}  // namespace
