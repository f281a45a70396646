// The engine's main loop: process priority, sleeping while there is no active window, frame
// pacing (classic by milliseconds or precise by microseconds) and one common frame per turn.
#include <sys/resource.h>

#include "client/client.h"
#include "common/common.h"
#include "common/perf.h"
#include "host/host.h"
#include "sys/sys.h"

// Runs one turn of the main loop: it sets the process priority, sleeps when no window is in front,
// pumps messages, waits for the next frame and passes the elapsed milliseconds to Com_RunFrame.
// Host_RegisterLoopCvars has to run before the first turn, because Host_LoopIteration uses the
// cvar pointers it sets. Time is kept twice: previous_ms gives each frame its length, while the
// microsecond values serve the pacing and the figures in host_loop_timing.
host_loop_timing_t host_loop_timing;

namespace {
constexpr int kInactiveLongMs = 5000;     // inactive this long: sleep 50 ms per turn

cvar_t* timedemo;
cvar_t* precise_timing;
cvar_t* cpusleep;
cvar_t* win_priority;

unsigned previous_ms;
int applied_priority = -999;
// Becomes 0 or 1 once applied; -1 equals neither, so the first call that has the cvar reaches
// setpriority.
int applied_active = -1;
unsigned inactive_since;
double deadline_us;
double previous_frame_us;

// The priority classes as nice values; raising needs privileges and may be refused.
struct priority_row_t {
    int setting;
    int nice;
};
constexpr priority_row_t kPriorities[] = {{-2, 19}, {-1, 5}, {0, 0}, {1, -5}};
constexpr int kHighNice = -10;

void ApplyPriority(bool active)
{
    if (!win_priority) return;
    int p = static_cast<int>(win_priority->value);
    if (!win_priority->modified && p == applied_priority && static_cast<int>(active) == applied_active) return;
    win_priority->modified = 0;
    applied_priority = p;
    applied_active = active;
    // A setting without a row in kPriorities keeps kHighNice, so 2 gives -10 while 1 gives -5.
    // Without an active window a positive setting falls to 0, and the others keep their row.
    int nice = kHighNice;
    if (!active && p > 0) {
        nice = 0;
    } else {
        for (const priority_row_t& row : kPriorities)
            if (row.setting == p) nice = row.nice;
    }
    setpriority(PRIO_PROCESS, 0, nice);
}

float CvarOr(const char* name, float fallback)
{
    cvar_t* var = Cvar_Lookup(name);
    return var ? var->value : fallback;
}

int ElapsedMs(unsigned now) { return Sys_MsSince(now, previous_ms); }

double Now() { return sys_clock.microseconds(); }
unsigned NowMs() { return sys_clock.milliseconds(); }
void Sleep(int ms) { sys_clock.sleep_ms(ms); }
}  // namespace

namespace {
perf_counters_t LoopCounters()
{
    return {host_loop_timing.pump_total_us, static_cast<unsigned>(host_loop_timing.messages), 0};
}
}  // namespace

bool Host_WaitSleeps(bool cpusleep, bool window_active, bool headless)
{
    return cpusleep || !window_active || headless;
}

int Host_SleepBeforePump(bool minimised, bool dedicated, bool active, bool downloading, bool timedemo,
                         int inactive_ms)
{
    if (dedicated) return 1;
    // A minimised window sleeps even during a download or a timedemo; one that is merely inactive
    // does not.
    if (!minimised && (active || downloading || timedemo)) return 0;
    return inactive_ms > kInactiveLongMs ? 50 : 1;
}

void Host_RegisterLoopCvars()
{
    perf_counters = LoopCounters;
    timedemo = Cvar_FindOrCreate("timedemo", "0", 0);
    precise_timing = Cvar_FindOrCreate("sys_precisetiming", "1", CVAR_SAVED);
    cpusleep = Cvar_FindOrCreate("cpusleep", "0", CVAR_SAVED);
    win_priority = Cvar_FindOrCreate("win_priority", "1", CVAR_SAVED);
    // Without this the first turn would measure its length from 0 instead of from here.
    previous_ms = NowMs();
}

void Host_LoopIteration()
{
    host_loop_timing_t& t = host_loop_timing;
    t.loop_start_us = Now();
    t.pump_start_us = t.loop_start_us;

    bool minimised = CL_WindowMinimised();
    bool active = CL_WindowActive() && !minimised;
    bool dedicated = com_dedicated && com_dedicated->value != 0;
    ApplyPriority(active);

    // Only the first inactive turn records the time, so the span grows until the window is active
    // again and the sleep can rise from 1 to 50 ms.
    if (active)
        inactive_since = 0;
    else if (inactive_since == 0)
        inactive_since = NowMs();

    bool downloading = CL_ConnectionState() == CA_CONNECTED && CL_Downloading();
    bool wait_sleeps = Host_WaitSleeps(cpusleep->value != 0, active, CL_Headless());
    bool timedemo_on = timedemo->value != 0;
    const int inactive_ms = inactive_since ? Sys_MsSince(NowMs(), inactive_since) : 0;
    if (int ms = Host_SleepBeforePump(minimised, dedicated, active, downloading, timedemo_on, inactive_ms)) {
        Sleep(ms);
        t.pump_start_us = Now();
    }

    Sys_PumpMessages();
    t.pump_end_us = Now();
    t.pump_ms = (t.pump_end_us - t.pump_start_us) * 0.001;
    t.pump_total_us += t.pump_end_us - t.pump_start_us;

    unsigned now_ms;
    int msec;
    if (timedemo_on) {
        now_ms = NowMs();
        msec = ElapsedMs(now_ms);
        if (msec < 1) msec = 1;
    } else if (downloading) {
        t.precise = 0;
        Sleep(1);
        now_ms = NowMs();
        msec = ElapsedMs(now_ms);
        if (msec < 1) msec = 1;
    } else if (precise_timing->value != 0 && !dedicated && !minimised) {
        float rate;
        // r_maxfps applies only in an active connection with cl_async on and no timedemo;
        // otherwise cl_maxfps does, and its fallback of 0 means no pacing.
        if (CvarOr("cl_async", 1) != 0 && CL_TimedemoActive() == 0 && CL_ConnectionState() == CA_ACTIVE) {
            rate = CvarOr("r_maxfps", 120);
            if (rate < 0) rate = 0;
        } else {
            rate = CvarOr("cl_maxfps", 0);
        }
        t.pacing_overshoot_ms = 0;
        if (rate > 0) {
            // The period is in microseconds: a rate of 120 gives 1000000 / 120, about 8333.
            sys_pace_t pace = Sys_PaceFrame(deadline_us, 1000000.0 / rate, wait_sleeps);
            t.waited = pace.waited;
            t.pacing_overshoot_ms = pace.overshoot_ms;
        }
        t.precise = 1;
        now_ms = NowMs();
        msec = ElapsedMs(now_ms);
    } else {
        t.precise = 0;
        // Repeats until the millisecond clock has moved on, so this path runs at most one frame
        // per millisecond; it spins unless wait_sleeps is set.
        for (;;) {
            now_ms = NowMs();
            msec = ElapsedMs(now_ms);
            if (msec >= 1) break;
            if (wait_sleeps) Sleep(1);
        }
    }

    // Keeps the same reading that gave msec, so time spent after it counts towards the next frame
    // and none is lost.
    previous_ms = now_ms;
    t.frame_start_us = Now();
    t.frame_interval_ms = previous_frame_us != 0 ? (t.frame_start_us - previous_frame_us) * 0.001 : msec;
    previous_frame_us = t.frame_start_us;

    Com_RunFrame(msec);
}
