// System layer of drovack_dvx: clocks, sleeping, process end, the dedicated console's typed
// input, the clipboard and loading libraries from the program's own folder. POSIX stands in
// for the platform services the engine was designed around.
#pragma once

#include <string>

double Sys_Microseconds();     // monotonic, from an arbitrary origin
void Sys_SleepMs(int ms);
std::string Sys_ProgramDir();   // folder of the running program, without a trailing '/'
