// Performance window: per-frame timing bookkeeping of the common frame and the periodic
// "perf.window" and "perf.rate" log events. Times are log-clock seconds (Log_Seconds).
#pragma once

constexpr int PERF_MAX_SAMPLES = 8192;

// Counters the system layer keeps: accumulated message-pump time (microseconds, never
// reset), messages dispatched and raw-input messages seen. Set by the system layer; null
// reads as zeros.
struct perf_counters_t {
    double pump_us;
    unsigned messages;
    unsigned raw_messages;
};
using perf_counters_fn = perf_counters_t (*)();
extern perf_counters_fn perf_counters;

// True while the window is measuring (the system layer then times its message pump).
bool Perf_Active();

// Starts a new window at now (Log_Seconds() for the first form).
void Perf_ResetWindow();
void Perf_ResetWindowAt(double now);
// Logs the window ending at now.
void Perf_Report(double now);

// The common frame's steps, in order. Perf_FrameStart decides whether the window is on
// (perf_window above 0 and the perf area passing info), records the frame interval and
// reports when the window is over; it returns whether the window is on for this frame.
bool Perf_FrameStart(double now);
// The same with the settings given instead of read from perf_window and perf_hitch_ms.
bool Perf_FrameStartWith(double now, float window_seconds, float hitch_ms);
void Perf_StampServerStart(double now);
void Perf_StampClientStart(double now);
void Perf_FrameEnd(double now);

// Values supplied by the server, the client and the screen update.
void Perf_AddGameTime(double seconds);       // the game module's part of this server frame
void Perf_AddRendererTime(double seconds);   // the renderer's part of this client frame
void Perf_AddPresent(double now);            // the renderer finished a frame at now
// The client's rate sums (milliseconds): a real-time span and the client clock's advance
// over it; a real-time span and the time covered by movement commands in it.
void Perf_AddClockSpan(double real_ms, double advance_ms);
void Perf_AddCommandSpan(double real_ms, double covered_ms);
