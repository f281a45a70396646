// The least client: until the client's own start-up, frame and connection code exist, a start
// without "dedicated" gets a client that binds the ragdoll plug-in, refuses forwarded
// commands while not connected and shuts down exactly once.
#include <cstdio>

#include "client/cl_local.h"
#include "client/client.h"
#include "common/common.h"
#include "common/com_services.h"
#include "common/ragdoll.h"

namespace {
bool closing;   // a shutdown is running
bool closed;    // and has finished: later calls (Sys_Exit after quit) have nothing to do

void CL_Quit_f() { Com_Quit(); }

bool ClientActive() { return cls.state == CA_ACTIVE; }
}  // namespace

void CL_Startup()
{
    if (com_dedicated && com_dedicated->value != 0) return;
    Cmd_AddCommand("quit", CL_Quit_f);
    CL_ConnectStartup();
    Com_SetRagdollClientActive(ClientActive);
    Com_RagdollLoad();
    FS_RunAutoexec();   // queues "exec autoexec.cfg" when the game folder has one
    Cbuf_ExecuteAll();
}

void CL_RunFrame(int msec)
{
    if (cls.state == CA_UNINITIALIZED) return;
    CL_NetFrame(msec);
}

void CL_Close()
{
    if (closed) return;
    if (closing) {
        std::fputs("recursive shutdown\n", stdout);
        return;
    }
    closing = true;
    CL_EndConnection();
    Com_RagdollShutdown();
    closed = true;
}

bool CL_Downloading() { return false; }
int CL_TimedemoActive() { return 0; }
// There is no window yet: the loop treats the client as an inactive one.
bool CL_WindowActive() { return false; }
bool CL_WindowMinimised() { return false; }

void SCR_HideLoadingScreen() {}

std::string CL_StartupDetail() { return "sound=off"; }

void CL_ConsoleLevelsChanged() {}
