// Fuzz-only stand-ins for the engine services the message and channel code call: size buffers,
// errors (thrown and caught by the target), silent printing and a small cvar table.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "common/common.h"
#include "fuzz/net_fuzz_shims.h"

void SZ_Init(szbuf_t* buf, byte* data, int length)
{
    std::memset(buf, 0, sizeof *buf);
    buf->data = data;
    buf->maxsize = length;
}

void SZ_Clear(szbuf_t* buf)
{
    buf->cursize = 0;
    buf->overflowed = 0;
}

void* SZ_GetSpace(szbuf_t* buf, int length)
{
    if (buf->cursize + length > buf->maxsize) {
        if (!buf->allowoverflow || length > buf->maxsize) throw fuzz_error{};
        SZ_Clear(buf);
        buf->overflowed = 1;
    }
    void* at = buf->data + buf->cursize;
    buf->cursize += length;
    return at;
}

void SZ_Write(szbuf_t* buf, const void* data, int length)
{
    if (length > 0) std::memcpy(SZ_GetSpace(buf, length), data, static_cast<size_t>(length));
}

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
