// The exception code a fault signal stands for: the one table the engine's crash reports and the
// renderer's crash capture both take their codes from, so that both name a fault alike.
#pragma once

#include <cstdint>

constexpr unsigned FAULT_ACCESS_VIOLATION = 0xC0000005;
constexpr unsigned FAULT_STACK_OVERFLOW = 0xC00000FD;
constexpr unsigned FAULT_APPLICATION_EXIT = 0x40000015;   // abort and any other signal
// A segmentation fault this close to the stack pointer is a stack overflow.
constexpr long long FAULT_OVERFLOW_REACH = 64 * 1024;

// The code of a signal and its si_code. A segmentation fault at `address` near `stack_pointer`
// is an overflow; a stack pointer of 0 (not known) leaves it an access violation. Safe in a
// signal handler.
unsigned Fault_CodeForSignal(int signal_number, int si_code, uintptr_t address, uintptr_t stack_pointer);
