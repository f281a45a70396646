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

// Opens the text console (standard input and output) and the front-end bridge of a
// dedicated server; nothing without one.
void Sys_Startup(bool dedicated);
// The layers above take part in the two ends of the process without the system layer knowing
// them: the exit hook runs first in Sys_Fatal and Sys_Exit (the host closes the client), the
// fatal report receives the error text (the engine core logs it and closes its log).
using sys_exit_hook_fn = void (*)();
using sys_fatal_report_fn = void (*)(const char* text);
void Sys_SetExitHook(sys_exit_hook_fn hook);
void Sys_SetFatalReport(sys_fatal_report_fn report);
[[noreturn]] void Sys_Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Sys_Exit();
void Sys_PumpMessages();

// The next complete line typed into the dedicated console, or null (only a dedicated server
// reads it). Standard input is read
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
// Loads the library file name from folder. The path may take the platform's whole path
// length: an engine installed deep in a long home folder still finds its own code.
void* Sys_LoadLibraryFrom(const std::string& folder, const char* name);
// Loads a shared library by its full path; the callers decide which folders are safe.
void* Sys_LoadLibraryFile(const char* path);
void* Sys_LibraryEntry(void* library, const char* name);
// False when the library could not be released.
bool Sys_FreeLibrary(void* library);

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
