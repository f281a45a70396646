// The least client: until the client's own start-up, frame and connection code exist, a start
// without "dedicated" gets a client that binds the ragdoll plug-in, refuses forwarded
// commands while not connected and shuts down exactly once.
#include <cstdio>

#include "client/client.h"
#include "common/common.h"
#include "common/com_services.h"
#include "common/ragdoll.h"

namespace {
int cls_state = CA_UNINITIALIZED;
bool closing;   // a shutdown is running
bool closed;    // and has finished: later calls (Sys_Exit after quit) have nothing to do

void CL_Quit_f() { Com_Quit(); }

bool ClientActive() { return cls_state == CA_ACTIVE; }
}  // namespace

void CL_Startup()
{
    if (com_dedicated && com_dedicated->value != 0) return;
    cls_state = CA_DISCONNECTED;
    Cmd_AddCommand("quit", CL_Quit_f);
    Com_SetRagdollClientActive(ClientActive);
    Com_RagdollLoad();
    FS_RunAutoexec();   // queues "exec autoexec.cfg" when the game folder has one
    Cbuf_ExecuteAll();
}

void CL_RunFrame(int /*msec*/)
{
    // Nothing to pace, read or draw without a connection or a window.
}

void CL_Close()
{
    if (closed) return;
    if (closing) {
        std::fputs("recursive shutdown\n", stdout);
        return;
    }
    closing = true;
    Com_RagdollShutdown();
    closed = true;
}

void CL_DropConnection()
{
    if (cls_state > CA_DISCONNECTED) cls_state = CA_DISCONNECTED;
}

void CL_ForwardCommand()
{
    const char* name = Cmd_ArgAt(0);
    if (cls_state < CA_ACTIVE || name[0] == '-' || name[0] == '+') {
        Com_PrintMessage("Unknown command \"%s\"\n", name);
        return;
    }
}

int CL_ConnectionState() { return cls_state; }
bool CL_Downloading() { return false; }
int CL_TimedemoActive() { return 0; }
// There is no window yet: the loop treats the client as an inactive one.
bool CL_WindowActive() { return false; }
bool CL_WindowMinimised() { return false; }

void SCR_HideLoadingScreen() {}

std::string CL_StartupDetail() { return "sound=off"; }

void CL_ConsoleLevelsChanged() {}
