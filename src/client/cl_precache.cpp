// The server's "precache": the least of it. This build fetches no files, so with a spawn count
// the level is prepared at once and "begin" goes back to the server; without one the level is
// only prepared again.
#include <cstdio>
#include <cstdlib>

#include "client/cl_local.h"
#include "client/scene/scene.h"

namespace {
void CL_Precache_f()
{
    if (Cmd_ArgCount() < 2) {
        V_PrepareLevel();
        return;
    }
    if (cls.state < CA_CONNECTED) return;   // no server to answer
    int spawn_count = std::atoi(Cmd_ArgAt(1));
    V_PrepareLevel();
    char text[32];
    std::snprintf(text, sizeof text, "begin %i\n", spawn_count);
    CL_AddReliableCommand(text);
}
}  // namespace

void CL_PrecacheStartup() { Cmd_AddCommand("precache", CL_Precache_f); }
