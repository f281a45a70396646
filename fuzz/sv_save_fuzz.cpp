// Feeds arbitrary server files to the savegame check; a file it passes has its cvars applied,
// which may only touch existing latched settings. The same bytes go through the level file's
// parser for a classic and an extended level, whose tables must fit the level's.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_engine.h"
#include "common/msg.h"
#include "server/sv_local.h"

namespace {
char sink[1024];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    static bool ready = false;
    if (!ready) {
        Fuzz_StartCore();
        Cvar_FindOrCreate("fuzz_latched", "0", CVAR_LATCHED);
        Cvar_FindOrCreate("fuzz_locked", "0", CVAR_LATCHED | CVAR_WRITE_PROTECTED);
        Com_BeginRedirect(1, sink, sizeof sink, [](int, char*) {});
        ready = true;
    }
    std::vector<byte> bytes(data, data + size);
    if (!SV_CheckServerFile(bytes)) SV_ApplyServerFileCvars(bytes);
    if (std::strcmp(Cvar_StringOf("fuzz_locked"), "0") != 0) __builtin_trap();
    for (bool extended : {false, true}) {
        server_caps_t caps{};
        if (extended) MSG_ExtendedServerCaps(&caps);
        else MSG_ClassicServerCaps(&caps);
        std::vector<byte> table, portals;
        if (SV_ParseLevelFile(bytes, caps, extended, table, portals).empty() &&
            (table.size() > static_cast<size_t>(caps.cs_total) * MAX_CS_CHARS || portals.size() != 4096))
            __builtin_trap();
    }
    return 0;
}
