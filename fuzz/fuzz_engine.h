// Set-up of the engine core for fuzz targets that link it: the zone, the command buffer and the
// cvar commands, with every print redirected to nowhere so that a run stays quiet and fast.
// Drop errors unwind as com_unwind_t; a fatal error ends the process, which the fuzzer reports.
#pragma once

#include "common/common.h"
#include "common/net.h"

inline void Fuzz_StartCore()
{
    static bool started;
    if (started) return;
    started = true;
    Z_Startup();
    Cbuf_Startup();
    Cvar_RegisterCommands();
    static char sink[1024];
    Com_BeginRedirect(1, sink, sizeof sink, [](int, char*) {});
}

// The network for targets that send: a clock the target advances itself and every send swallowed.
inline int fuzz_now;
inline void Fuzz_QuietNetwork()
{
    NET_SetClock([] { return fuzz_now; });
    NET_SetSendHook([](int, int, const void*, net_address_t) { return true; });
}
