// The client's life cycle: start-up in its order inside the engine's initialisation, the
// client's own cvars and commands, the paced client frame, the headless mode, and the orderly
// shutdown that writes the configuration. Owns the connection record `cls`.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_debuglog.h"
#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/hud/scr_draw.h"
#include "client/cl_cin.h"
#include "client/cl_local.h"
#include "client/cl_mouse.h"
#include "client/cl_netstats.h"
#include "client/cl_ref.h"
#include "client/cl_window.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/menu/menu.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"
#include "common/com_services.h"
#include "client/scene/cl_ragdoll.h"
#include "common/ragdoll.h"
#include "sys/sys.h"

cl_connection_t cls;
int cl_time;

namespace {
constexpr int kMemoryLowMb = 128;       // below this the texture size is limited
constexpr int kMaxFrameMs = 200;        // a frame time is at most this
constexpr int kConnectedPaceMs = 100;   // while connected (loading), at most ten frames a second
constexpr float kConsoleHeight = 0.5f;  // of the screen, while the console has the keys

bool closing;   // a shutdown is running
bool closed;    // and has finished: later calls (Sys_Exit after quit) have nothing to do
// The commands the start-up added (names copied: a plug-in's go with its library), removed
// again at shutdown so that a later start-up adds them anew.
std::vector<std::string> startup_commands;

cvar_t* cl_headless;
cvar_t* cl_maxfps;
cvar_t* r_maxfps;
cvar_t* cl_async;
cvar_t* rate;
cvar_t* timedemo;
cvar_t* scr_conspeed;
cvar_t* parental_password;
std::string lock_password;   // the parental lock's stored password (none on this platform)
bool loop_precise;           // the main loop paces precisely
double loop_interval_ms;     // its last frame interval

struct cvar_row_t {
    const char* name;
    const char* value;
    int flags;
};

// The client's own cvars, registered in this order. The movement buttons' cvars belong to the
// move code; the ragdoll cvar to the plug-in binding.
constexpr cvar_row_t kClientCvars[] = {
    {"cl_animdebug", "0", 0}, {"cl_animlog", "", 0},
    {"cl_casings", "1", CVAR_SAVED}, {"cl_casingmax", "64", CVAR_SAVED},
    {"cl_casingseed", "0", 0}, {"cl_casingdebug", "0", 0}, {"cl_casinglog", "", 0},
    {"cl_casinghandoff", "250", CVAR_SAVED},
};
constexpr cvar_row_t kClientCvarsAfterRagdoll[] = {
    {"dvx_version", "0.4.21", CVAR_WRITE_PROTECTED},
    {"dvx_latest_version", "", CVAR_SAVED},
    {"adr0", "", CVAR_SAVED}, {"adr1", "", CVAR_SAVED}, {"adr2", "", CVAR_SAVED}, {"adr3", "", CVAR_SAVED},
    {"adr4", "", CVAR_SAVED}, {"adr5", "", CVAR_SAVED}, {"adr6", "", CVAR_SAVED}, {"adr7", "", CVAR_SAVED},
    {"adr8", "", CVAR_SAVED},
    {"cl_stereo_separation", "0.4", CVAR_SAVED},
    {"cl_stereo", "0", 0}, {"cl_blend", "1", 0}, {"cl_lights", "1", 0}, {"cl_particles", "1", 0},
    {"cl_entities", "1", 0}, {"cl_gun", "1", 0},
    {"cl_demowait", "1", CVAR_SAVED},
    {"cl_footsteps", "1", 0}, {"cl_noskins", "0", 0}, {"cl_autoskins", "0", 0}, {"cl_predict", "1", 0},
    {"cl_maxfps", "90", 0},
    {"max_download_rate", "0", CVAR_SAVED}, {"download_rate", "0", CVAR_SAVED},
    {"download_pps", "60", CVAR_SAVED},
    {"net_compress", "1", 0},
    {"cl_updaterate", "0", CVAR_SAVED}, {"nocurse", "0", CVAR_SAVED}, {"cl_redownload", "0", CVAR_SAVED},
    {"cl_master", CL_MASTER_DEFAULT, CVAR_SAVED},
    {"cl_async", "1", CVAR_SAVED},
    {"cl_async_smooth", "1", 0},
    {"r_maxfps", "120", CVAR_SAVED},
    {"cl_upspeed", "200", 0}, {"cl_forwardspeed", "160", 0}, {"cl_sidespeed", "160", 0},
    {"cl_yawspeed", "140", 0}, {"cl_pitchspeed", "150", 0}, {"cl_anglespeedkey", "1.5", 0},
    {"cl_run", "0", CVAR_SAVED}, {"freelook", "0", CVAR_SAVED}, {"hudtalk", "1", CVAR_SAVED},
    {"hudguys", "1", CVAR_SAVED}, {"props", "1", CVAR_SAVED}, {"lookspring", "0", CVAR_SAVED},
    {"lookstrafe", "0", CVAR_SAVED},
    {"sensitivity", "3", CVAR_SAVED}, {"m_pitch", "0.022", CVAR_SAVED},
    {"m_yaw", "0.022", 0}, {"m_forward", "1", 0}, {"m_side", "1", 0},
    {"cl_shownet", "0", 0}, {"cl_showmiss", "0", 0}, {"showclamp", "0", 0},
    {"cl_timeout", "120", 0},
    {"paused", "0", 0}, {"timedemo", "0", 0}, {"rcon_password", "", 0}, {"rcon_address", "", 0},
    {"r_lightlevel", "0", 0},
    {"cam_zofs", "30", CVAR_SAVED}, {"cam_speed", "4", CVAR_SAVED}, {"cam_dist", "45", CVAR_SAVED},
    {"r_sfx_pause", "0", 0},
    {"r_lightflares", "1", CVAR_SAVED}, {"cl_fireworks", "1", CVAR_SAVED}, {"cl_bloodtime", "1", CVAR_SAVED},
    {"cl_captions", "0", CVAR_SAVED},
    {"r_directional_lighting", "2", CVAR_SAVED},
    {"cl_parental_lock", "0", CVAR_WRITE_PROTECTED},
    {"parental_password", "", 0},
    {"cl_parental_override", "0", CVAR_WRITE_PROTECTED},
    {"cl_oldchat", "0", CVAR_SAVED},
    {"password", "", CVAR_IN_USERINFO},
    {"name", "unnamed", CVAR_SAVED | CVAR_IN_USERINFO},
    {"skin", "male_thug/001 001 001", CVAR_SAVED | CVAR_IN_USERINFO},
    {"extras", "0", CVAR_SAVED | CVAR_IN_USERINFO}, {"rate", "25000", CVAR_SAVED | CVAR_IN_USERINFO},
    {"msg", "1", CVAR_SAVED | CVAR_IN_USERINFO}, {"hand", "0", CVAR_SAVED | CVAR_IN_USERINFO},
    {"fov", "90", CVAR_SAVED | CVAR_IN_USERINFO},
    {"ver", "121p12", CVAR_IN_USERINFO | CVAR_WRITE_PROTECTED},
    {"cl_vwep", "1", CVAR_SAVED},
};

// Commands the server runs for the client: registered without a handler, so that they are
// forwarded to the server.
constexpr const char* kForwardedCommands[] = {
    "wave", "inven", "kill", "use", "drop", "say", "say_team", "info", "prog", "give", "immortal", "notarget",
    "noclip", "invuse", "invprev", "invnext", "invdrop", "weapnext", "weapprev", "hud", "+activate", "-activate",
    "extracrispy",
};

void RegisterRows(const cvar_row_t* rows, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++) Cvar_FindOrCreate(rows[i].name, rows[i].value, rows[i].flags);
}

void CL_Quit_f() { Com_Quit(); }

std::vector<std::string> CommandNames()
{
    std::vector<std::string> names;
    Cmd_ForEachName([](const char* name, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(name); },
                    &names);
    return names;
}

bool ClientActive() { return cls.state == CA_ACTIVE; }

// Physical memory in megabytes, rounded up.
long PhysicalMemoryMb()
{
    FILE* f = std::fopen("/proc/meminfo", "r");
    long kb = 0;
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemTotal: %ld kB", &kb) == 1) break;
        std::fclose(f);
    }
    return (kb * 1024 + 1048575) / 1048576;
}

void CheckSystem()
{
    Com_PrintMessage("\n------- Checking System ------------\n");
    long mb = PhysicalMemoryMb();
    char text[32];
    std::snprintf(text, sizeof text, "%ld", mb);
    Cvar_FindOrCreate("cl_physical_memory", "0", CVAR_WRITE_PROTECTED);
    Cvar_SetForced("cl_physical_memory", text);
    if (mb < kMemoryLowMb) {
        Cvar_FindOrCreate("gl_maxtexsize", "128", CVAR_SAVED);
        Cvar_SetForced("gl_maxtexsize", "128");
    } else {
        Cvar_FindOrCreate("gl_maxtexsize", "4096", CVAR_SAVED);
    }
    cvar_t* cfg_version = Cvar_FindOrCreate("cfg_version", "0", CVAR_SAVED);
    if (cfg_version->value < 1) {
        float texsize = Cvar_ValueOf("gl_maxtexsize");
        if (mb >= kMemoryLowMb && (texsize == 128 || texsize == 256)) {
            Com_PrintMessage("gl_maxtexsize %s from config.cfg ignored once: the default is now 4096. Set it again to "
                             "keep a limit.\n",
                             Cvar_StringOf("gl_maxtexsize"));
            Cvar_SetString("gl_maxtexsize", "4096");
        }
        Cvar_SetString("cfg_version", "1");
    }
    Com_PrintDebug("%ldmb Physical Memory detected.\n", mb);
    // Ends with the line: a trailing blank would open a debug-level line that swallows the next print.
    Com_PrintMessage("------------------------------------\n\n");
}

void CL_SetupLocal()
{
    cls.state = CA_DISCONNECTED;
    cls.realtime = static_cast<int>(Sys_ClockMs());
    Com_sprintf(cls.startup_gamedir, sizeof cls.startup_gamedir, "%s", Cvar_StringOf("game"));

    RegisterRows(kClientCvars, std::size(kClientCvars));
    Com_SetRagdollClientActive(ClientActive);
    CL_RagdollInstallServices();
    Com_RagdollLoad();   // creates cl_ragdoll "0" when the plug-in is missing or refused
    RegisterRows(kClientCvarsAfterRagdoll, std::size(kClientCvarsAfterRagdoll));

    cl_maxfps = Cvar_Lookup("cl_maxfps");
    r_maxfps = Cvar_Lookup("r_maxfps");
    cl_async = Cvar_Lookup("cl_async");
    rate = Cvar_Lookup("rate");
    timedemo = Cvar_Lookup("timedemo");
    parental_password = Cvar_Lookup("parental_password");

    Cmd_AddCommand("quit", CL_Quit_f);
    for (const char* name : kForwardedCommands) Cmd_AddCommand(name, nullptr);
    CL_ConnectStartup();
    CL_PredictStartup();
    CL_DemoStartup();
    CL_LagTraceStartup();

    // No registry here: the lock is never set from outside, so the stored password is empty.
    lock_password.clear();
    parental_password->modified = parental_password->string[0] ? 1 : 0;
}

bool AsyncActive()
{
    return cl_async && cl_async->value != 0 && timedemo->value == 0 && cls.state == CA_ACTIVE;
}

// The send step: every frame, or in the asynchronous mode when the move rate (or, while the
// player is idle, the server's frame rate) says a move is due.
void SendMoves(int pending_ms)
{
    if (!AsyncActive()) {
        cls.move_time = 0;
        cls.move_carry = 0;
        cls.move_early = 0;
        CL_TransmitMoves();
        return;
    }
    move_timing_t t{};
    t.move_interval = cl_maxfps->value > 0 ? 1000.0f / cl_maxfps->value : 0.0f;
    t.idle_interval = CL_IdleMoveInterval(cls.server_rate);
    cls.move_time += pending_ms;
    t.move_time = cls.move_time;
    t.carry = cls.move_carry;
    t.idle = CL_MoveIdle();
    t.new_snapshot = cl.frame.valid && cl.frame.serverframe != cls.last_sent_snapshot;
    t.attack_pressed = CL_AttackPressed();
    move_decision_t d = CL_MoveSendDecision(t);
    cls.move_early = d.early ? 1 : 0;
    if (!d.send) return;
    // The move covers the time gathered since the last one, not this screen frame.
    float frametime = cls.frametime;
    cls.frametime = std::fmin(static_cast<float>(cls.move_time) / 1000.0f, kMaxFrameMs / 1000.0f);
    CL_TransmitMoves();
    cls.frametime = frametime;
    cls.last_sent_snapshot = cl.frame.serverframe;
    cls.move_carry += static_cast<float>(cls.move_time) - d.interval;
    if (cls.move_carry < 0 || cls.move_carry > d.interval) cls.move_carry = 0;
    cls.move_time = 0;
}

// Between the paced frames of a sign-on: the server answers each request at once, so its answer
// is read, the command it stuffs run and the next request sent now instead of a frame later.
void SignOnStep()
{
    if (cls.state != CA_CONNECTED || timedemo->value != 0 || CL_DownloadPending()) return;
    cls.realtime = static_cast<int>(Sys_ClockMs());
    CL_ReadPackets();
    Cbuf_ExecuteAll();
    if (cls.state == CA_CONNECTED) CL_SendSignOnPacket();
}

void CheckParentalPassword()
{
    if (!parental_password->modified) return;
    parental_password->modified = 0;
    if (lock_password == parental_password->string) {
        Com_PrintMessage("Password Matched, parental lock TEMPORARILY disabled.\n");
        Cvar_SetForced("cl_parental_override", "1");
    } else {
        Com_PrintMessage("Password incorrect, parental lock un-changed.\n");
    }
}
}  // namespace

bool CL_FrameWaits(int pending_ms, bool loop_precise)
{
    if (timedemo->value != 0) return false;
    if (cls.state == CA_CONNECTED && pending_ms < kConnectedPaceMs && !CL_DownloadPending()) return true;
    bool async = AsyncActive();
    if (loop_precise) return !async && pending_ms < 1;
    if (async) return r_maxfps->value > 0 && static_cast<float>(pending_ms) < 1000.0f / r_maxfps->value;
    if (cl_maxfps->value > 0 && static_cast<float>(pending_ms) < 1000.0f / cl_maxfps->value) return true;
    // A slow connection to a remote server: no more frames than its rate carries.
    return Com_GetServerState() == SS_DEAD && rate->value < 15000 &&
           pending_ms < static_cast<int>(1000.0f / (rate->value * 0.004f + 20.0f));
}

void CL_SetLoopTiming(bool precise, double frame_interval_ms)
{
    loop_precise = precise;
    loop_interval_ms = frame_interval_ms;
}

const char* CL_OwnPlayerName() { return nullptr; }

void CL_Startup()
{
    if (com_dedicated && com_dedicated->value != 0) return;
    closing = closed = false;   // a new start is a new client to close
    cl_headless = Cvar_FindOrCreate("cl_headless", "0", 0);
    cls.headless = cl_headless->value != 0 ? 1 : 0;
    const std::vector<std::string> before = CommandNames();

    Con_Startup();
    CheckSystem();
    VID_Startup();
    CL_SoundStartup();
    S_Startup();
    V_EnsurePools();
    M_Startup();
    M_ClearPlayerSkinChoices();
    SCR_Startup();
    Music_Startup();
    CDAudio_Init();
    CL_SetupLocal();
    SCR_UpdateCrosshairColor();
    Vote_Startup();
    scr_conspeed = Cvar_Lookup("scr_conspeed");
    Key_LoadHistory();   // the game folder exists only now
    IN_Startup();

    startup_commands.clear();
    for (const std::string& name : CommandNames())
        if (std::find(before.begin(), before.end(), name) == before.end()) startup_commands.push_back(name);

    FS_RunAutoexec();   // queues "exec autoexec.cfg" when the game folder has one
    Cbuf_ExecuteAll();
    cls.config_allowed = 1;
}

void CL_RunFrame(int msec)
{
    if (com_dedicated && com_dedicated->value != 0) return;
    if (cls.state == CA_UNINITIALIZED) return;

    // Headless: the console is standard input.
    if (cls.headless) {
        while (const char* line = Sys_ReadConsoleLine()) Cbuf_AddText((std::string(line) + "\n").c_str());
    } else {
        VID_PumpEvents();
    }

    cls.pending_ms += msec;
    cls.pending_precise_ms += loop_interval_ms > 0 ? loop_interval_ms : msec;
    if (CL_FrameWaits(cls.pending_ms, loop_precise)) {
        SignOnStep();
        return;
    }

    CL_LagTraceStamp(LAG_CL_START);
    cls.realtime = static_cast<int>(Sys_ClockMs());
    cls.frametime = static_cast<float>(cls.pending_ms) / 1000.0f;
    cl_time += cls.pending_ms;
    const int pending_ms = cls.pending_ms;
    cls.pending_ms = 0;
    cls.pending_precise_ms = 0;
    if (cls.frametime > kMaxFrameMs / 1000.0f) cls.frametime = kMaxFrameMs / 1000.0f;

    CL_NetStatsRun();
    IN_RunFrame();
    CL_ReceivePackets();
    IN_JoyButtons();
    Cbuf_ExecuteAll();
    CL_SendUpdateRate();
    SendMoves(pending_ms);
    CL_DownloadFrame();
    CL_RetryConnect();
    CL_RunPrediction();
    CL_LagTraceStamp(LAG_CL_NET);
    if (!cl_level_prepared && cls.state == CA_ACTIVE) {
        V_PrepareLevel();
        CL_NetStatsReset();   // a new level starts a new statistics window
    }
    VID_UpdateState();
    CL_LagTraceStamp(LAG_CL_PREP);
    CL_RunDLights();
    CL_RunLightStyles();
    SCR_DrawFrame();
    CIN_RunFrame();
    CL_LagTraceStamp(LAG_CL_SCR);
    CL_AnimPredictViewWeapon();
    CL_UpdateSound();
    CL_LagTraceStamp(LAG_CL_SND);

    // Console slide.
    float target = cls.key_dest == KEY_CONSOLE ? kConsoleHeight : 0.0f;
    float step = scr_conspeed->value * cls.frametime;
    if (scr_con_current < target)
        scr_con_current = std::fmin(target, scr_con_current + step);
    else if (scr_con_current > target)
        scr_con_current = std::fmax(target, scr_con_current - step);

    cls.framecount++;
    CheckParentalPassword();
}

void CL_Close()
{
    if (closed) return;
    if (closing) {
        std::fputs("recursive shutdown\n", stdout);
        return;
    }
    closing = true;
    CL_LagTraceDump("quit");
    CL_EndConnection();
    CL_FreeParticles();
    if (cls.folder_switched) {
        Key_RestoreSavedBindings(true);
        cls.folder_switched = 0;
        FS_ChangeGameDir(cls.startup_gamedir[0] ? cls.startup_gamedir : "main");
    }
    CL_SaveConfig();
    Com_RagdollShutdown();
    CDAudio_Shutdown();
    S_Close();
    IN_Shutdown();
    VID_Shutdown();
    for (const std::string& name : startup_commands)
        if (Cmd_Exists(name.c_str())) Cmd_RemoveCommand(name.c_str());
    startup_commands.clear();
    CL_PredictShutdown();
    CL_ConnectShutdown();
    CL_LagTraceShutdown();
    VID_WindowShutdown();
    CL_CloseDebugLogs();
    // The core frees its cvars after this; no pointer to one may outlive the client.
    cl_headless = cl_maxfps = r_maxfps = cl_async = rate = timedemo = scr_conspeed = parental_password = nullptr;
    closed = true;
}

bool CL_Downloading() { return CL_DownloadPending() != 0; }
int CL_TimedemoActive() { return timedemo ? static_cast<int>(timedemo->value) : 0; }
// A headless client has no window to lose: it counts as active, so the loop never idles it.
bool CL_WindowActive() { return cls.headless != 0 || vid_window.active; }
bool CL_WindowMinimised() { return cls.headless == 0 && vid_window.minimised; }
bool CL_Headless() { return cls.headless != 0; }

std::string CL_StartupDetail() { return S_Started() ? "sound=on" : "sound=off"; }

void CL_ConsoleLevelsChanged() { Con_RebuildFromLog(); }
