// Frame pacing of the main loop: the clocks it reads (replaceable by tests) and the wait until
// the next frame's deadline, classic by milliseconds or precise by microseconds.
#include <algorithm>

#include "shared/shared.h"   // Sys_ClockMs
#include "sys/sys.h"

sys_clock_t sys_clock = {Sys_Microseconds, Sys_ClockMs, Sys_SleepMs};

namespace {
constexpr double kSpinUs = 2000.0;        // the last 2 ms of a precise wait spin

double Now() { return sys_clock.microseconds(); }
void Sleep(int ms) { sys_clock.sleep_ms(ms); }
}  // namespace

sys_pace_t Sys_PaceFrame(double& deadline_us, double interval_us, bool sleep_always)
{
    sys_pace_t pace{false, 0.0};
    double now = Now();
    pace.waited = deadline_us > now;
    // Whole milliseconds are slept in one call: a wait of many 1 ms sleeps costs a wake-up each.
    while (deadline_us > now) {
        double sleep_us = sleep_always ? deadline_us - now : deadline_us - now - kSpinUs;
        if (sleep_always || deadline_us - now > kSpinUs) Sleep(std::max(1, static_cast<int>(sleep_us / 1000.0)));
        now = Now();
    }
    if (pace.waited) pace.overshoot_ms = (now - deadline_us) * 0.001;
    deadline_us += interval_us;
    if (now > deadline_us) deadline_us = now + interval_us;
    return pace;
}
