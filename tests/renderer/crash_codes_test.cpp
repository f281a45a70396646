// The renderer's crash capture takes a fault's code from the table the engine's crash reports
// use, so that both reports name a signal alike.
#include <gtest/gtest.h>

#include <ucontext.h>

#include <csignal>
#include <cstdint>
#include <cstring>

#include "renderer/report/r_report.h"
#include "shared/fault_codes.h"

TEST(CrashCodes, TheRendererNamesEachSignalAsTheEngineDoes)
{
    struct row_t {
        int signal;
        int si_code;
        long long from_stack;   // the fault address's distance from the stack pointer
    };
    const row_t rows[] = {
        {SIGSEGV, SEGV_MAPERR, 1 << 20}, {SIGSEGV, SEGV_MAPERR, -16},   {SIGBUS, BUS_ADRALN, 0},
        {SIGBUS, BUS_ADRERR, 0},         {SIGILL, ILL_ILLOPC, 0},       {SIGILL, ILL_PRVOPC, 0},
        {SIGFPE, FPE_INTDIV, 0},         {SIGFPE, FPE_FLTDIV, 0},       {SIGFPE, FPE_FLTINV, 0},
        {SIGFPE, FPE_INTOVF, 0},         {SIGFPE, FPE_FLTUND, 0},       {SIGABRT, 0, 0},
    };
    constexpr uintptr_t sp = 0x7ffd00000000ull;
    for (const row_t& row : rows) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        info.si_signo = row.signal;
        info.si_code = row.si_code;
        const uintptr_t address = sp + static_cast<uintptr_t>(row.from_stack);
        info.si_addr = reinterpret_cast<void*>(address);
        ucontext_t uc;
        std::memset(&uc, 0, sizeof uc);
        uc.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(sp);
        EXPECT_EQ(Rep_CodeForSignal(row.signal, &info, &uc), Fault_CodeForSignal(row.signal, row.si_code, address, sp))
            << row.signal << " " << row.si_code;
    }
    // No context: an access violation, never an overflow.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_code = SEGV_MAPERR;
    EXPECT_EQ(Rep_CodeForSignal(SIGSEGV, &info, nullptr), FAULT_ACCESS_VIOLATION);
    EXPECT_EQ(Rep_CodeForSignal(SIGSEGV, nullptr, nullptr), FAULT_ACCESS_VIOLATION);
}
