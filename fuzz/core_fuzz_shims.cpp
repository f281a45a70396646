// The engine services the command and cvar code calls, reduced to what a fuzz run needs:
// prints are dropped, a fatal error is a crash the fuzzer reports.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "client/client.h"
#include "common/common.h"
#include "common/files.h"

void Com_PrintMessage(const char*, ...) {}
void Com_PrintDebug(const char*, ...) {}
void Com_RaiseError(int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::abort();
}
int Com_GetServerState() { return 0; }
int Com_ArgCount() { return 0; }
const char* Com_ArgAt(int) { return ""; }
void Com_ClearArg(int) {}
int FS_ReadWhole(const char*, void** buffer)
{
    if (buffer) *buffer = nullptr;
    return -1;
}
const char* FS_GameDirName() { return "/nonexistent"; }
void FS_ChangeGameDir(const char*) {}
void FS_RunAutoexec() {}
void CL_ForwardCommand() {}
