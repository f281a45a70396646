// Frame pacing against a test clock: waiting to the deadline, sleeping while far from it,
// spinning near it, and no catch-up after a late frame.
#include <gtest/gtest.h>

#include "sys/sys.h"

namespace {
double fake_us;
int sleeps;        // milliseconds slept
int sleep_calls;
double Micro()
{
    fake_us += 100;   // every reading costs 0.1 ms: spinning makes progress
    return fake_us;
}
unsigned Milli() { return static_cast<unsigned>(fake_us / 1000); }
void SleepFake(int ms)
{
    sleeps += ms;
    sleep_calls++;
    fake_us += ms * 1000.0;
}

class Pacing : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = sys_clock;
        sys_clock = {Micro, Milli, SleepFake};
        fake_us = 0;
        sleeps = 0;
        sleep_calls = 0;
    }
    void TearDown() override { sys_clock = saved_; }
    sys_clock_t saved_{};
};

TEST_F(Pacing, WaitsToTheDeadlineSleepingOnlyWhileFarFromIt)
{
    double deadline = 10000;
    fake_us = 1000;
    sys_pace_t pace = Sys_PaceFrame(deadline, 10000, false);
    EXPECT_TRUE(pace.waited);
    EXPECT_GE(fake_us, 10000);
    EXPECT_LT(pace.overshoot_ms, 1.0);
    EXPECT_EQ(deadline, 20000);
    // 9 ms to wait: sleeps while more than 2 ms remain, then spins.
    EXPECT_GE(sleeps, 6);
    EXPECT_LE(sleeps, 8);

    sleeps = 0;
    sleep_calls = 0;
    fake_us = 11000;
    Sys_PaceFrame(deadline, 10000, true);   // cpusleep, no window in front, or headless: sleep throughout
    EXPECT_GE(sleeps, 8);
    EXPECT_LE(sleep_calls, 2);   // in whole milliseconds at once, not one wake-up per millisecond
}

TEST_F(Pacing, ALateFrameDoesNotBuildADebt)
{
    double deadline = 10000;
    fake_us = 40000;   // 30 ms late
    sys_pace_t pace = Sys_PaceFrame(deadline, 10000, false);
    EXPECT_FALSE(pace.waited);
    EXPECT_EQ(pace.overshoot_ms, 0);
    EXPECT_NEAR(deadline, 50100, 1);   // one interval after now, not three catch-up frames
    EXPECT_EQ(sleeps, 0);
}

TEST_F(Pacing, AFirstFrameRunsAtOnce)
{
    double deadline = 0;
    fake_us = 5000;
    sys_pace_t pace = Sys_PaceFrame(deadline, 8000, false);
    EXPECT_FALSE(pace.waited);
    EXPECT_EQ(deadline, 8000);   // the next frame waits for the first interval to pass
}
}  // namespace
