// The signal-to-exception-code table of the crash reports.
#include "shared/fault_codes.h"

#include <csignal>

unsigned Fault_CodeForSignal(int signal_number, int si_code, uintptr_t address, uintptr_t stack_pointer)
{
    switch (signal_number) {
    case SIGSEGV: {
        // The unsigned difference wraps below zero and the cast makes it signed, so a fault 0x1000
        // bytes under the stack pointer gives -4096 and counts as an overflow. Both limits are
        // exclusive: exactly 65536 bytes away is still an access violation.
        const long long distance = static_cast<long long>(address - stack_pointer);
        return stack_pointer && distance > -FAULT_OVERFLOW_REACH && distance < FAULT_OVERFLOW_REACH
                   ? FAULT_STACK_OVERFLOW
                   : FAULT_ACCESS_VIOLATION;
    }
    case SIGBUS: return si_code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
    case SIGILL: return si_code == ILL_PRVOPC || si_code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
    case SIGFPE:
        if (si_code == FPE_INTDIV) return 0xC0000094;
        if (si_code == FPE_FLTDIV) return 0xC000008E;
        if (si_code == FPE_FLTINV) return 0xC0000090;
        if (si_code == FPE_INTOVF) return 0xC0000095;
        return 0xC00002B5;
    // SIGABRT has no case of its own and ends up here.
    default: return FAULT_APPLICATION_EXIT;
    }
}
