// The main loop's waits: where they sleep and where they may spin near the frame's deadline.
#include <gtest/gtest.h>

#include "host/host.h"

namespace {
TEST(LoopWaits, SpinOnlyForAWindowInFrontWithoutCpusleep)
{
    struct {
        bool cpusleep;
        bool window_active;
        bool headless;
        bool sleeps;
    } const cases[] = {
        {false, true, false, false},   // the game in front: the last moments of a wait spin
        {true, true, false, true},     // cpusleep asks to sleep throughout
        {false, false, false, true},   // another program in front
        {false, true, true, true},     // headless: nobody looks at its frames
        {true, true, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Host_WaitSleeps(c.cpusleep, c.window_active, c.headless), c.sleeps)
            << c.cpusleep << c.window_active << c.headless;
}
}  // namespace
