// Debug log files of the client's tracing cvars. The cvars may be set by a configuration or a
// server's stuffed text, so a name is taken only as a plain relative path inside the game folder.
#include "client/cl_debuglog.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/cl_local.h"
#include "common/files.h"

namespace {
std::vector<cl_debug_log_t*> opened;   // every log that holds a file, for the shutdown
}  // namespace

bool CL_DebugLogAppend(cl_debug_log_t* log, const char* name, const char* line)
{
    if (!name || !name[0]) {
        CL_DebugLogClose(log);
        return false;
    }
    if (log->name != name) {
        CL_DebugLogClose(log);
        log->name = name;
        const char* folder = FS_GameDirName();
        if (std::strlen(name) > log->max_name || !FS_ValidGamePath(name)) {
            Com_PrintMessage("%s \"%s\" refused: give a relative path inside the game folder (no \"..\", \":\", \"\\\" "
                             "or leading \"/\", at most %i characters)\n",
                             log->cvar, name, static_cast<int>(log->max_name));
            return false;
        }
        if (!folder || !folder[0]) {
            Com_PrintMessage("%s: no game folder to write %s in\n", log->cvar, name);
            return false;
        }
        const std::string path = std::string(folder) + "/" + name;
        FS_MakeDirs(path.c_str());
        log->file = std::fopen(path.c_str(), "a");
        if (!log->file) {
            Com_PrintMessage("%s: cannot open %s\n", log->cvar, path.c_str());
            return false;
        }
        if (std::find(opened.begin(), opened.end(), log) == opened.end()) opened.push_back(log);
    }
    if (!log->file) return false;
    std::fprintf(log->file, "%s\n", line);
    std::fflush(log->file);
    return true;
}

void CL_DebugLogClose(cl_debug_log_t* log)
{
    if (log->file) std::fclose(log->file);
    log->file = nullptr;
    log->name.clear();
}

void CL_CloseDebugLogs()
{
    for (cl_debug_log_t* log : opened) CL_DebugLogClose(log);
    opened.clear();
}
