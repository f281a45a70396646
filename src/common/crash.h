// Crash reporter: reports for faults (POSIX signals, caught on an alternate stack) and for
// fatal errors, written to "crash/" beside the program as <program>-YYYYMMDD-HHMMSS.log and,
// for faults, .dmp. A report never replaces an earlier one: a second report of the same
// second is named <base>-2, <base>-3 ...
//
// The .log: one summary line ("crash code=..." or "fatal msg=..."), for faults the
// registers and the code addresses found on the stack, then "--- log ring, oldest first ---"
// and the log ring as log-file lines.
//
// The .dmp (faults only) is text sections, each opened by a line "[name]":
//   "DVXDUMP 1" first line; [fault] signal, si_code, code, kind, address;
//   [registers] one "name=0x..." per line; [maps] the process's memory map as the system
//   lists it; [stack] "base=0x... length=N" then N raw bytes of stack from the stack pointer
//   and a newline; [ring] the log ring as log-file lines; [end].
#pragma once

// Installs the fault handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) with an alternate
// stack for the calling thread, and prepares the report folder and names in advance.
void Crash_Install();
// Puts the fault handlers back in front after a loaded library may have replaced them; does
// nothing in a process that never installed them.
void Crash_Reinstall();
// Writes a report: a fault report with a signal context (siginfo_t*, ucontext_t* pair in
// a crash_fault_t), or a fatal-error report for message when fault is null.
struct crash_fault_t {
    int signal;
    const void* info;      // siginfo_t*
    const void* context;   // ucontext_t*
};
void Crash_WriteReport(const char* message, const void* fault_or_null);

// Folder the reports go to (default: "crash" beside the program); for tests and tools.
void Crash_SetFolder(const char* folder);
// The base path (without extension) of the last report written, "" when none.
const char* Crash_LastReport();

// Texts of the report.
const char* Crash_KindName(unsigned code);
// "file+0xoffset" of the loaded module holding address, else "0x%016x".
void Crash_AddressText(unsigned long long address, char out[160]);
// Windows-style exception code the summary line uses for a signal and its si_code.
unsigned Crash_CodeForSignal(int signal, int si_code);
