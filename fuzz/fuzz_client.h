// A connected client for fuzz targets that feed the client's message readers: the engine core,
// a file system over a folder that cannot exist (nothing is ever found or written, even for a
// run with the rights to create folders anywhere), the entity ring, a loopback channel, and
// stuffed text queued but never run.
#pragma once

#include "client/cl_local.h"
#include "common/files.h"
#include "fuzz/fuzz_engine.h"

inline void Fuzz_StartClient()
{
    static bool started;
    if (started) return;
    started = true;
    Fuzz_StartCore();
    Cvar_FindOrCreate("basedir", "/dev/null/dvx-fuzz", CVAR_WRITE_PROTECTED);   // under a device: never a folder
    FS_Startup();
    CL_EnsureParseEntities(nullptr);
    net_address_t loopback{};
    Netchan_Open(NET_SIDE_CLIENT, &cls.netchan, loopback, 0);
    Cmd_SetPeerFilter([] { return false; });
}
