// Files of the client's debug tracing cvars (cl_animlog, cl_casinglog): a relative name inside
// the game folder, appended to, reopened when the name changes, and closed at client shutdown.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

struct cl_debug_log_t {
    const char* cvar;        // the cvar that names the file, for the messages
    size_t max_name;         // the longest name taken
    FILE* file = nullptr;
    std::string name;        // the name the file was opened (or refused) for
};

// Appends "line\n" to the file the name asks for and flushes it. False when nothing was written:
// no name, a name refused (said once), or a file that cannot be opened.
bool CL_DebugLogAppend(cl_debug_log_t* log, const char* name, const char* line);
void CL_DebugLogClose(cl_debug_log_t* log);
// Closes every debug log that was opened (client shutdown).
void CL_CloseDebugLogs();
