// Engine-core internals shared by the start-up, the frame, the error service and the tests:
// the unwinding error and the start-up services of each core file.
#pragma once

#include "common/common.h"

// The console log file "pelconsole.log".
void Com_CloseConsoleLog();
// The text console's output of the dedicated server.
void Com_RegisterErrorCommands();
void Com_RegisterQuit();

// Time scaling of a frame (fixedtime, timescale); false when the server and client skip it.
bool Com_ScaleTime(int& msec);
