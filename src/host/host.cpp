// Start-up and frame of drovack_dvx: the engine core first, then the server and the client,
// the start-up commands, and per frame the server and the client between the core's work.
// The hooks that let the core, the system layer and the server reach the client and the
// server are installed here, before anything can call them.
#include <string>

#include "client/cl_demo.h"
#include "client/client.h"
#include "client/hud/hud.h"
#include "client/keys.h"
#include "client/scene/scene.h"
#include "common/common.h"
#include "common/host_hooks.h"
#include "common/perf.h"
#include "host/host.h"
#include "server/server.h"
#include "sys/sys.h"

namespace {
cvar_t* host_speeds;
bool engine_started;   // a start has run and no shutdown has followed it

// A dedicated server has no screen to show it on.
void ShowLoadingScreen()
{
    if (!com_dedicated || com_dedicated->value == 0) SCR_ShowLoadingScreen();
}

void InstallHooks()
{
    Com_InstallHostHooks({SV_Close, CL_DropConnection, CL_Close, CL_ForwardCommand, Key_Startup, Key_Shutdown});
    Sys_SetExitHook(CL_Close);
    // A dedicated server has no local player to wait for.
    SV_SetLocalClient({CL_ActivateButton,
                       [] { return (com_dedicated && com_dedicated->value != 0) || CL_ConnectionState() == CA_ACTIVE; },
                       CL_DemoSeekPacket, ShowLoadingScreen, [] { scr_plaque_request = true; }, SCR_GraphSample});
    // The wheel's demo controls reach the server's demo player.
    CL_SetDemoPlayer({[](int* current, int* count, int* ended) {
                          sv_demo_status_t s;
                          if (!SV_DemoStatus(&s)) return false;
                          *current = s.current;
                          *count = s.count;
                          *ended = s.ended;
                          return true;
                      },
                      SV_DemoStep, SV_DemoSeek});
}

void StartEngine(int argc, char** argv)
{
    // A start always begins from an empty core: nothing of an earlier start survives it.
    Com_ShutdownEngine();
    engine_started = true;
    InstallHooks();
    Com_StartCore(argc, argv);
    host_speeds = Cvar_FindOrCreate("host_speeds", "0", 0);

    SV_Startup();
    CL_Startup();

    if (!Cbuf_AddStartupCommands()) {
        if (com_dedicated->value != 0) {
            Cbuf_AddText("dedicated_start\n");
            Cbuf_ExecuteAll();
        } else if (Cvar_Lookup("con_start") && Cvar_ValueOf("con_start") != 0) {
            SCR_HideLoadingScreen();
            Cbuf_ExecuteAll();
        } else {
            Cbuf_AddText("d1\n");
            Cbuf_ExecuteAll();
        }
    } else {
        SCR_HideLoadingScreen();
    }

    Com_PrintDebug("====== Drovack Initialized ======\n\n");

    std::string detail;
    if (com_dedicated->value == 0) detail = CL_StartupDetail();
    Com_LogStartup(detail.c_str());
}

// The main loop's stamps of this iteration for the lag trace, in milliseconds.
cl_loop_stamps_t LoopStamps()
{
    const host_loop_timing_t& t = host_loop_timing;
    return {t.loop_start_us * 0.001, t.pump_start_us * 0.001, t.pump_end_us * 0.001, t.frame_start_us * 0.001,
            t.pump_ms, t.pacing_overshoot_ms, t.waited};
}

void RunFrame(int msec)
{
    if (com_dedicated->value == 0) CL_LagTraceFrame(msec, LoopStamps());
    unsigned game_end_before = com_time_game_end;   // unchanged: no game frame ran in this one
    bool perf = false;
    if (!Com_FrameBegin(msec, perf)) return;

    unsigned before = 0;
    if (host_speeds->value != 0) before = Sys_ClockMs();
    if (perf) Perf_StampServerStart(Log_Seconds());
    SV_RunFrame(msec);
    CL_LagTraceServerEnd();
    unsigned between = 0;
    if (host_speeds->value != 0) between = Sys_ClockMs();
    if (perf) Perf_StampClientStart(Log_Seconds());
    CL_SetLoopTiming(host_loop_timing.precise != 0, host_loop_timing.frame_interval_ms);
    CL_RunFrame(msec);
    CL_LagTraceFrameEnd(com_time_game_end != game_end_before ? com_time_game_end - com_time_game_start : 0);
    if (perf) Perf_FrameEnd(Log_Seconds());
    if (host_speeds->value != 0) {
        unsigned after = Sys_ClockMs();
        int all = static_cast<int>(after - before);
        int gm = static_cast<int>(com_time_game_end - com_time_game_start);
        int rf = static_cast<int>(com_time_ref_end - com_time_ref_start);
        int sv = static_cast<int>(between - before) - gm;
        int cl = static_cast<int>(after - between) - rf;
        float fps = 1000.0f / static_cast<float>(all ? all : -1);
        Com_PrintMessage("FPS=%3.f, all:%3i sv:%3i gm:%3i cl:%3i rf:%3i\n", static_cast<double>(fps), all, sv, gm, cl,
                         rf);
    }

    Log_AdvanceFrame();
    if (Log_ReapplySettings()) CL_ConsoleLevelsChanged();
    Log_FlushFile();
}
}  // namespace

void Com_StartEngine(int argc, char** argv)
{
    try {
        StartEngine(argc, argv);
    } catch (const com_unwind_t&) {
        Sys_Fatal("Error during initialization");
    }
}

void Com_ShutdownEngine()
{
    if (!engine_started) return;
    engine_started = false;
    SV_Close("Server quit\n", false);
    CL_Close();
    Com_ShutdownCore();
    host_speeds = nullptr;
}

void Com_RunFrame(int msec)
{
    try {
        RunFrame(msec);
    } catch (const com_unwind_t&) {
        // The error service has already cleaned up; this frame simply ends.
    }
}
