// Least engine services the collision model needs when built alone for fuzzing: errors
// unwind with an exception, cvars are a small table, printing goes nowhere.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "common/common.h"
#include "common/files.h"

struct fuzz_unwind_t {
    int code;
};

namespace {
char last_error[256];
std::map<std::string, cvar_t> cvars;
}  // namespace

// The message is stored before leaving, cut to 255 characters, so Com_LastError can still return
// it after the unwind. ERR_FATAL aborts the process; any other code throws and never returns to
// the caller.
void Com_RaiseError(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(last_error, sizeof last_error, format, args);
    va_end(args);
    if (code == ERR_FATAL) std::abort();
    throw fuzz_unwind_t{code};
}
const char* Com_LastError() { return last_error; }
void Com_PrintAreaDebug(int, const char*, ...) {}

// Map nodes do not move on insertion, so a returned pointer stays valid while more cvars are
// added.
cvar_t* Cvar_Lookup(const char* name)
{
    auto it = cvars.find(name);
    return it == cvars.end() ? nullptr : &it->second;
}
float Cvar_ValueOf(const char* name)
{
    cvar_t* c = Cvar_Lookup(name);
    return c ? c->value : 0;
}
// An existing cvar is returned unchanged: the value and flags passed here count only on creation.
cvar_t* Cvar_FindOrCreate(const char* name, const char* value, int flags)
{
    cvar_t* c = Cvar_Lookup(name);
    if (c) return c;
    cvar_t& n = cvars[name];
    n.name = const_cast<char*>(cvars.find(name)->first.c_str());
    // Only the numeric value is kept; the string stays empty, even after Cvar_SetString.
    n.string = const_cast<char*>("");
    n.flags = flags;
    n.value = static_cast<float>(std::atof(value));
    return &n;
}
cvar_t* Cvar_SetString(const char* name, const char* value)
{
    cvar_t* c = Cvar_FindOrCreate(name, value, 0);
    c->value = static_cast<float>(std::atof(value));
    return c;
}

// Every file reads as absent: length -1 and a null buffer.
int FS_ReadWhole(const char*, void** buffer)
{
    if (buffer) *buffer = nullptr;
    return -1;
}
void FS_Read(void* buffer, int length, FILE*) { std::memset(buffer, 0, length); }
void Z_Free(void* block) { std::free(block); }
