// The host: start-up, the frame with its error recovery, the main loop and quit. It is the
// only caller of both the server's and the client's entry points, and it installs the hooks
// through which the layers below reach them.
#pragma once

// Starts the engine core, then the server and the client, and runs the start-up commands. An
// error during start-up ends the program.
void Com_StartEngine(int argc, char** argv);
// Closes the server and the client and shuts the core down, so that the next start begins
// from nothing of this one. Does nothing when no start is running.
void Com_ShutdownEngine();
// One frame: typed lines and the command buffer, the server, the client and the log upkeep. A
// drop or disconnect error ends the frame here.
void Com_RunFrame(int msec);

// The main loop's per-iteration timing values.
struct host_loop_timing_t {
    double loop_start_us;
    double pump_start_us;
    double pump_end_us;
    double pump_ms;
    double pump_total_us;
    double frame_start_us;
    double frame_interval_ms;
    double pacing_overshoot_ms;
    int waited;
    int precise;
    int last_message_time;
    int messages;
};
extern host_loop_timing_t host_loop_timing;

// Main loop pieces, exposed so that tests can drive them with their own clock.
void Host_RegisterLoopCvars();
void Host_LoopIteration();
// Whether the loop's waits sleep throughout instead of spinning near the deadline: asked for by
// cpusleep, and always when no window is in front or there is no window at all (headless).
bool Host_WaitSleeps(bool cpusleep, bool window_active, bool headless);
// The sleep before a turn's message pump, in milliseconds (0: none): a minimised or inactive
// client sleeps 1 ms, 50 ms once that has lasted 5 s; a dedicated server always 1 ms, since its
// wait for packets blocks until a packet or its next frame, and a longer sleep would only hold
// every packet back (a joining player's sign-on took 50 ms a step).
int Host_SleepBeforePump(bool minimised, bool dedicated, bool active, bool downloading, bool timedemo,
                         int inactive_ms);
