// The signal-to-exception-code table the engine's and the renderer's crash reports share.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>

#include "shared/fault_codes.h"

// Runs Fault_CodeForSignal over a table of signals, signal codes and addresses and compares each
// result with the expected exception code. For SIGSEGV the distance between the fault address and
// the stack pointer also matters; the other rows leave both at 0.
TEST(FaultCodes, EachSignalHasItsCode)
{
    constexpr uintptr_t sp = 0x7ffd00000000ull;
    struct row_t {
        int signal;
        int si_code;
        uintptr_t address;
        uintptr_t stack_pointer;
        unsigned code;
    };
    // An unmapped address less than 64 KiB from the stack pointer counts as stack overflow: sp +
    // 65535 does, sp + 65536 does not. In the first row both are 0, yet it gets the plain access
    // code.
    const row_t rows[] = {
        {SIGSEGV, SEGV_MAPERR, 0, 0, 0xC0000005},
        {SIGSEGV, SEGV_ACCERR, 0x1000, sp, 0xC0000005},
        {SIGSEGV, SEGV_MAPERR, sp - 8, sp, 0xC00000FD},
        {SIGSEGV, SEGV_MAPERR, sp + 64 * 1024 - 1, sp, 0xC00000FD},
        {SIGSEGV, SEGV_MAPERR, sp + 64 * 1024, sp, 0xC0000005},
        {SIGSEGV, SEGV_MAPERR, sp - 64 * 1024, sp, 0xC0000005},
        {SIGBUS, BUS_ADRALN, 0, 0, 0x80000002},
        {SIGBUS, BUS_ADRERR, 0, 0, 0xC0000006},
        {SIGILL, ILL_ILLOPC, 0, 0, 0xC000001D},
        {SIGILL, ILL_PRVOPC, 0, 0, 0xC0000096},
        {SIGILL, ILL_PRVREG, 0, 0, 0xC0000096},
        {SIGFPE, FPE_INTDIV, 0, 0, 0xC0000094},
        {SIGFPE, FPE_FLTDIV, 0, 0, 0xC000008E},
        {SIGFPE, FPE_FLTINV, 0, 0, 0xC0000090},
        {SIGFPE, FPE_INTOVF, 0, 0, 0xC0000095},
        {SIGFPE, FPE_FLTOVF, 0, 0, 0xC00002B5},
        {SIGABRT, 0, 0, 0, 0x40000015},
        {SIGTERM, 0, 0, 0, 0x40000015},
    };
    for (const row_t& row : rows)
        EXPECT_EQ(Fault_CodeForSignal(row.signal, row.si_code, row.address, row.stack_pointer), row.code)
            << row.signal << " " << row.si_code << " " << row.address;
}
