// Problem reports: the session record kept in a mapped file so that it outlives a crash,
// report folders of plain text under the game folder, and the crash capture that writes
// one when a fault belongs to the renderer. Nothing is ever sent anywhere.
#pragma once

#include <ucontext.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

// The session record: the same bytes in memory and in session.dat, integers little-endian.
struct reportsession_t {
    char magic[8];   // "DVRSES4"
    uint32_t state;  // 0 before set-up, 1 running, 2 ended normally
    uint32_t process_id;
    char build[192];
    char start_time[24];
    char host[40];
    char system[48];
    char gl_vendor[64];
    char gl_renderer[128];
    char gl_version[96];
    char stage[48];
    char command[48];
    char map[64];
    char asset[128];
    uint32_t frames;
    char last_error[256];
    char exit_text[160];
    char exit_stack[4096];
    char crash_folder[64];
    uint32_t exception_count;   // faults not counted as renderer crashes
    char last_exception[192];
    char exception_stack[3072];
    uint32_t ring_count;   // characters ever noted, wrapping
    char ring[16384];
};
static_assert(sizeof(reportsession_t) == 25132);
static_assert(offsetof(reportsession_t, frames) == 896 && offsetof(reportsession_t, crash_folder) == 5412 &&
              offsetof(reportsession_t, ring_count) == 8744);

constexpr uint32_t REP_STATE_RUNNING = 1;
constexpr uint32_t REP_STATE_ENDED = 2;
constexpr int REP_RING = 16384;
constexpr int REP_TEXT_LIMIT = 131070;
constexpr int REP_PATH = 260;
constexpr int REP_STACK_BUFFER = 6000;
constexpr int REP_NOTED_EXCEPTIONS = 8;

// The record in use: the in-library copy until set-up maps the file, then the mapped view.
extern reportsession_t* rep_session;
// Set while reports are set up.
extern bool rep_ready;
// The reports folder, empty when reports are off.
extern char rep_folder[REP_PATH];
// The renderer library's own code range and file.
extern uintptr_t rep_module_base, rep_module_size;
extern char rep_module_path[REP_PATH];
// Shared by the crash and fatal-error reports.
extern char rep_stack_buffer[REP_STACK_BUFFER];

void Rep_Init();
void Rep_Shutdown();
const char* Rep_BuildId();

// Addresses. The module table is a snapshot taken on the render thread (at set-up, after the
// driver loads, at each map); the fault handler only reads it.
void Rep_RefreshModules();
int Rep_AddressName(uintptr_t address, uintptr_t* base, char* text, int size);
int Rep_IsReturnAddress(uintptr_t word);
int Rep_InRenderer(uintptr_t address);
int Rep_StackText(uintptr_t pc, uintptr_t sp, uintptr_t end, char* out, int capacity);
// The top of the render thread's stack when sp lies in it, else a bound for a scan from sp.
uintptr_t Rep_StackEnd(uintptr_t sp);
// Reads memory that may not be there: 0 when any byte could not be read.
int Rep_SafeRead(uintptr_t address, void* out, size_t size);

void Rep_NoteConsoleLine(const char* text);
void Rep_NoteAsset(const char* name);
void Rep_NoteGlStrings(const char* vendor, const char* renderer, const char* version);
void Rep_SetDriverModule(uintptr_t address_in_driver);
// The loaded extent of the module holding an address: 0 when no module holds it.
int Rep_ModuleExtent(uintptr_t address, uintptr_t* base, uintptr_t* size);
// Writes the mapped record through to its file.
void Rep_FlushRecord();

// The report text buffer.
void Rep_Clear();
void Rep_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Rep_AppendText(const char* text, size_t length);
void Rep_WriteHeader(const reportsession_t& record);
const char* Rep_Text(size_t* length);

int Rep_MakeFolder(const char* kind, char* name, size_t name_size, char* path, size_t path_size);
int Rep_WriteFile(const char* path, const void* bytes, size_t count);
void Rep_AppendToFile(const char* path, const char* text);
int Rep_WriteReadme(const char* folder);
void Rep_CheckPreviousSession(const char* file_name);
void Rep_Symbolize(const char* folder_name);

// Local time as the reports write it, without the C library's time-zone lock (usable while
// another thread faulted holding it).
struct rep_time_t {
    int year, month, day, hour, minute, second;
};
rep_time_t Rep_LocalTime();

// The library's entry callback: 1 on load, 0 on unload or process exit.
int DllMain(void* module, int reason, void* reserved);

// The report commands (r_guard.cpp).
void R_BugReport_f();
void R_CrashTest_f();

// Crash capture (r_crash.cpp).
const char* Rep_ExceptionName(unsigned code);
// The exception code of a fault signal (the engine's crash reports take theirs from the same
// table); abort and other signals give an application exit, which is no error code.
unsigned Rep_CodeForSignal(int signal_number, const siginfo_t* info, const ucontext_t* uc);
int Rep_IsRendererFault(uintptr_t pc, uintptr_t sp, uintptr_t end);
void Rep_ArmCrashCapture();     // handlers in front of the engine's, the writer thread running
void Rep_DisarmCrashCapture();  // handlers and writer gone
void Rep_CheckCrashCapture();   // puts the handlers back in front when something displaced them
void Rep_ResetCrashFlags();
void Rep_WriteCrash(int on_faulting_thread);
