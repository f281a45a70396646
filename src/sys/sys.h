// System layer of drovack_dvx: clocks, sleeping, process end, the dedicated console's typed
// input, the clipboard and loading libraries from the program's own folder. POSIX stands in
// for the platform services the engine was designed around.
#pragma once

#include <string>
#include <vector>

constexpr int SYS_MAX_ARGS = 128;   // the split command line holds at most this many

// Milliseconds from then to now on a wrapping 32-bit clock: compared by unsigned difference,
// so nothing breaks when the counter wraps.
inline int Sys_MsSince(unsigned now, unsigned then) { return static_cast<int>(now - then); }

double Sys_Microseconds();     // monotonic, from an arbitrary origin
void Sys_SleepMs(int ms);
std::string Sys_ProgramDir();   // folder of the running program, without a trailing '/'

// Splits the command line: argument 0 is "exe"; separators are every byte outside 33-126;
// quotes have no meaning. At most SYS_MAX_ARGS arguments are kept.
std::vector<std::string> Sys_SplitArgs(int argc, char** argv);
void Sys_SetArgs(const std::vector<std::string>& args);   // remembered for the front-end bridge

void Sys_Startup();
[[noreturn]] void Sys_Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Sys_Exit();
void Sys_PumpMessages();

// The next complete line typed into the dedicated console, or null. Standard input is read
// without blocking; its end means no more lines. The text lives until the next call.
const char* Sys_ReadConsoleLine();
// Writes text to the dedicated console, keeping a half-typed line below it.
void Sys_ConsoleOutput(const char* text);
// Reads the console from in_fd and writes it to out_fd from now on, forgetting any buffered
// input; a terminal is put into character mode (tests, and the start-up of the console).
void Sys_ConsoleReset(int in_fd, int out_fd);

// A new malloc'ed copy of the clipboard text, or null (there is none without a window).
char* Sys_ClipboardText();

// Loads a shared library from the program's folder (then by plain name when asked);
// null when neither loads.
void* Sys_LoadLibrary(const char* name, bool plain_name_fallback);
void* Sys_LibraryEntry(void* library, const char* name);
void Sys_FreeLibrary(void* library);

// The main loop's per-iteration timing values.
struct sys_loop_timing_t {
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
extern sys_loop_timing_t sys_loop_timing;

// Main loop pieces, exposed so that tests can drive them with their own clock.
void Sys_RegisterLoopCvars();
void Sys_LoopIteration();

// The clocks and the sleep the loop paces with; tests put their own in.
struct sys_clock_t {
    double (*microseconds)();
    unsigned (*milliseconds)();
    void (*sleep_ms)(int ms);
};
extern sys_clock_t sys_clock;

// Waits until deadline_us (sleeping 1 ms at a time while more than 2 ms remain, or always
// when sleep_always, spinning for the rest), then moves the deadline one interval on; a late
// frame schedules the next one interval after now instead of catching up.
struct sys_pace_t {
    bool waited;
    double overshoot_ms;
};
sys_pace_t Sys_PaceFrame(double& deadline_us, double interval_us, bool sleep_always);
