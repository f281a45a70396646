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

TEST(LoopWaits, SleepBeforeThePumpByWindowStateAndServer)
{
    struct {
        bool minimised, dedicated, active, downloading, timedemo;
        int inactive_ms, sleep_ms;
    } const cases[] = {
        {false, false, true, false, false, 0, 0},        // the game in front
        {false, false, false, false, false, 4000, 1},    // another program in front
        {false, false, false, false, false, 6000, 50},   // ... for more than 5 s
        {true, false, false, false, false, 6000, 50},    // minimised long
        {true, false, false, true, false, 6000, 50},     // minimised sleeps even while downloading
        {false, false, false, true, false, 6000, 0},     // a download in the background runs flat out
        {false, false, false, false, true, 6000, 0},     // timedemo
        {false, true, false, false, false, 0, 1},        // a dedicated server's first seconds
        {false, true, false, false, false, 600000, 1},   // and ever after: its packets are not held
    };
    for (const auto& c : cases)
        EXPECT_EQ(Host_SleepBeforePump(c.minimised, c.dedicated, c.active, c.downloading, c.timedemo, c.inactive_ms),
                  c.sleep_ms)
            << c.minimised << c.dedicated << c.active << c.downloading << c.timedemo << " " << c.inactive_ms;
}
}  // namespace
