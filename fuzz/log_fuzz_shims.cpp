// Fuzz-only stand-ins for the engine services the log reads: no cvars, prints go straight
// to the log, and no start-up records (they read the running process, not input).
#include <cstdarg>
#include <cstdio>

#include "common/common.h"
#include "common/files.h"
#include "common/log.h"

void Log_StartupRecords() {}
cvar_t* Cvar_Lookup(const char*) { return nullptr; }
cvar_t* Cvar_First() { return nullptr; }
unsigned Sys_ClockMs() { return 0; }
const char* FS_GameDirName() { return "."; }

void Com_PrintMessage(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, text);
}
