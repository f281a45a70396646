// Fuzz-only stand-ins for the engine services the message and channel code call: errors
// (thrown and caught by the target), silent printing and a small cvar table.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "common/common.h"
#include "fuzz/net_fuzz_shims.h"

// The real size buffers (zone.cpp) are linked; their one command registration is a no-op here.
void Cmd_AddCommand(const char*, cmd_handler_fn) {}

void Com_RaiseError(int, const char*, ...) { throw fuzz_error{}; }
void Com_PrintArea(int, const char*, ...) {}
void Com_PrintAreaDebug(int, const char*, ...) {}
void Com_PrintMessage(const char*, ...) {}

namespace {
std::map<std::string, cvar_t*>& Cvars()
{
    static std::map<std::string, cvar_t*> table;
    return table;
}
}  // namespace

cvar_t* Cvar_Lookup(const char* name)
{
    auto it = Cvars().find(name);
    return it == Cvars().end() ? nullptr : it->second;
}

cvar_t* Cvar_FindOrCreate(const char* name, const char* value, int flags)
{
    if (cvar_t* c = Cvar_Lookup(name)) return c;
    auto* c = new cvar_t{strdup(name), strdup(value ? value : ""), nullptr, flags, 1,
                         static_cast<float>(std::atof(value ? value : "")), nullptr};
    Cvars()[name] = c;
    return c;
}

float Cvar_ValueOf(const char* name)
{
    cvar_t* c = Cvar_Lookup(name);
    return c ? c->value : 0;
}
