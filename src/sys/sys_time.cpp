// Monotonic clocks and sleeping.
#include <ctime>

#include "sys/sys.h"

double Sys_Microseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
}

void Sys_SleepMs(int ms)
{
    if (ms <= 0) return;
    // 1500 ms becomes 1 s plus 500000000 ns.
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // When a signal interrupts it, nanosleep leaves the unslept remainder in ts for the retry.
    while (nanosleep(&ts, &ts) != 0) {
    }
}
