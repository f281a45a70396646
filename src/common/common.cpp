// Start-up and frame of the engine core: the argument copy, the configuration choice with
// its backup restore, the core cvars and commands, the start of the core's subsystems, and
// the first half of the frame (time scaling and typed lines). The host runs the server and
// the client around them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/com_local.h"
#include "common/map_timing.h"
#include "common/host_hooks.h"
#include "common/cmodel.h"
#include "common/com_services.h"
#include "common/net.h"
#include "common/perf.h"
#include "sys/sys.h"


// Brings the engine core up in a fixed order, runs the opening half of each frame and takes the
// core down again. Com_StartCore copies the arguments, runs the command-line sets, starts the file
// system, queues the configuration files and only then settles the remaining cvars, the logs and
// the network. Com_FrameBegin and Com_LogStartup use cvar pointers stored there, so they need a
// completed start. Com_ShutdownCore clears those pointers because the cvars behind them are freed.
cvar_t* com_dedicated;
cvar_t* com_developer;
unsigned com_time_game_start, com_time_game_end;
unsigned com_time_ref_start, com_time_ref_end;
sv_map_timing_t com_map_timing;

namespace {
constexpr int kMaxNumArgvs = 50;
constexpr int kMaxArgChars = 127;          // an argument of 128 characters or more is refused
constexpr int kCopyChunkBytes = 4096;
constexpr const char* kVersionDate = "Sep  5 1999";

// Owned copies, so blanking an entry leaves the caller's argv alone and the positions of the other
// arguments unchanged.
std::vector<std::string> com_argv;

// Time scaling: real milliseconds and scaled milliseconds carried between frames.
int scale_real_ms;
// Holds the part of a scaled millisecond not yet handed out; Com_ScaleTime keeps it below 1
// between calls.
double scale_sum_ms;

FILE* stats_file;

cvar_t* showtrace;
cvar_t* log_stats;
cvar_t* timescale;
cvar_t* fixedtime;

// The build identifier: 12 hex digits, fixed when this file is compiled.
constexpr unsigned long long HashText(const char* text)
{
    // Each byte is xored in before the multiplication. Unsigned arithmetic wraps modulo 2^64 by
    // definition, which lets the loop run inside a constant expression.
    unsigned long long h = 1469598103934665603ull;
    for (; *text; text++) h = (h ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
    return h;
}
// The mask keeps the low 48 bits, exactly the 12 hex digits BuildText prints.
constexpr unsigned long long kBuildHash = HashText(__DATE__ " " __TIME__) & 0xffffffffffffull;

const char* BuildText()
{
    // Static, so the returned pointer stays valid; every call writes the same text again.
    static char text[16];
    std::snprintf(text, sizeof text, "%012llx", kBuildHash);
    return text;
}

// Returns -1 for a file that can't be opened or measured and 0 for an empty one. Both lie below
// kMinConfigBytes, so ChooseConfig needs no separate test for existence.
long DiskFileSize(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);
    return size;
}

// Copies the backup over the main file through a temporary file, so that a failed copy
// leaves the main file as it was.
bool RestoreFromBackup(const std::string& backup, const std::string& target)
{
    // The temporary file sits beside the target, so the rename stays within one file system and
    // replaces the target in a single step.
    std::string temp = target + ".tmp";
    FILE* in = std::fopen(backup.c_str(), "rb");
    if (!in) return false;
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char chunk[kCopyChunkBytes];
    bool ok = true;
    for (;;) {
        std::size_t n = std::fread(chunk, 1, sizeof chunk, in);
        if (n && std::fwrite(chunk, 1, n, out) != n) ok = false;
        // A short read means either the end of the file or an error; the ferror test after the
        // loop tells them apart.
        if (n < sizeof chunk || !ok) break;
    }
    if (std::ferror(in) || std::ferror(out)) ok = false;
    std::fclose(in);
    // Closing flushes the last buffered bytes, so a full disk may show only here. The result must
    // be known before the rename.
    if (std::fclose(out) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

// Takes the first candidate of at least kMinConfigBytes, so a 64-byte dvx_config.cfg counts as
// missing. Only the dvx_config.cfg backup is copied back; config.cfg.bak is returned to be
// executed under its own name. With no usable candidate the answer is still config.cfg, never
// null.
const char* ChooseConfig()
{
    std::string dir = Com_GameDir();
    if (DiskFileSize(dir + "/dvx_config.cfg") >= kMinConfigBytes) return "dvx_config.cfg";
    // The size is tested before the copy, so a truncated backup can't replace the main file.
    if (DiskFileSize(dir + "/dvx_config.cfg.bak") >= kMinConfigBytes &&
        RestoreFromBackup(dir + "/dvx_config.cfg.bak", dir + "/dvx_config.cfg")) {
        Com_PrintMessage("Restored empty/missing dvx_config.cfg from dvx_config.cfg.bak.\n");
        return "dvx_config.cfg";
    }
    if (DiskFileSize(dir + "/config.cfg") >= kMinConfigBytes) return "config.cfg";
    if (DiskFileSize(dir + "/config.cfg.bak") >= kMinConfigBytes) return "config.cfg.bak";
    return "config.cfg";
}

void ApplyLogSettingsAtStart()
{
    Log_ApplyLevels("log_level", "info", log_file_levels);
    Log_ApplyLevels("log_keep", "debug", log_keep_levels);
    Log_ReadConsoleLevels();
    // The current values have just been applied, so their change flags are cleared. The lookup
    // result is used unchecked: all four cvars must have been created before this function runs.
    for (const char* name : {"con_loglevel", "log_keep", "log_level", "log_file"}) Cvar_Lookup(name)->modified = 0;
    Log_OpenFile();
    Log_UpdateGate();
}

void UpdateStatsFile()
{
    // Acts only on a change of log_stats. Any change closes the file, and a non-zero value reopens
    // it with "w", which discards the earlier rows.
    if (!log_stats->modified) return;
    log_stats->modified = 0;
    if (stats_file) std::fclose(stats_file);
    stats_file = nullptr;
    if (log_stats->value != 0) {
        stats_file = std::fopen("stats.log", "w");
        if (stats_file) std::fputs("entities,dlights,parts,frame time\n", stats_file);
    }
}

}  // namespace

bool Com_ScaleTime(int& msec)
{
    // Looked up on demand, because the pointers are null before Com_StartCore and again after
    // Com_ShutdownCore.
    if (!timescale) timescale = Cvar_FindOrCreate("timescale", "1", 0);
    if (!fixedtime) fixedtime = Cvar_FindOrCreate("fixedtime", "0", 0);
    if (fixedtime->value != 0) {
        // Replaces the measured time altogether and drops fractions: 16.7 gives 16.
        msec = static_cast<int>(fixedtime->value);
        scale_real_ms = 0;
        scale_sum_ms = 0;
        return true;
    }
    // Both 0 and 1 leave msec as it came. The carry is cleared so that an old remainder can't leak
    // into a later scaled frame.
    if (timescale->value == 0 || timescale->value == 1) {
        scale_real_ms = 0;
        scale_sum_ms = 0;
        return true;
    }
    int real = msec > 0 ? msec : 0;
    double scale = timescale->value > 0 ? timescale->value : 0.0;
    scale_real_ms += real;
    scale_sum_ms += scale * real;
    // Whole milliseconds are handed out and the fraction is kept. With timescale 0.25 and 10 ms
    // frames the sum is 2.5, giving 2 and keeping 0.5; the next frame reaches 3.0 and gives 3.
    if (scale_sum_ms >= 1.0) {
        msec = static_cast<int>(scale_sum_ms);
        scale_sum_ms -= msec;
        scale_real_ms = 0;
        return true;
    }
    // After 100 real milliseconds without a whole scaled one, a single millisecond is forced. A
    // negative timescale counts as 0 and advances only this way.
    if (scale_real_ms >= 100) {
        msec = 1;
        scale_sum_ms = 0;
        scale_real_ms = 0;
        return true;
    }
    msec = 0;
    return false;
}

void Com_StartCore(int argc, char** argv)
{
    // The helper library's warnings (info strings, file finds) belong on the console.
    Shared_Print = [](const char* text) { Com_PrintMessage("%s", text); };
    Shared_Fatal = [](const char* text) { Sys_Fatal("%s", text); };
    Z_Startup();
    Log_Init();

    if (argc > kMaxNumArgvs) Com_RaiseError(ERR_FATAL, "argc > MAX_NUM_ARGVS");
    com_argv.clear();
    for (int i = 0; i < argc; i++) {
        const char* arg = argv[i] ? argv[i] : "";
        int length = static_cast<int>(std::strlen(arg));
        if (length > kMaxArgChars)
            Sys_Fatal("command line argument %i is too long (%i characters, the limit is %i): %.40s... Shorten it (a "
                      "long folder name for basedir or cddir, a long path in +exec).",
                      i, length, kMaxArgChars, arg);
        com_argv.emplace_back(arg);
    }

    Cbuf_Startup();
    Cvar_RegisterCommands();
    Com_StartKeys();

    // The sets run before FS_Startup so that values given on the command line exist when the file
    // system starts. They aren't blanked, because a second pass must apply them again over the
    // configuration files.
    Cbuf_AddStartupSets(false);
    Cbuf_ExecuteAll();

    FS_Startup();
    std::string gamedir = Com_GameDir();
    Cfg_CleanLegacyRagdoll(gamedir.c_str());
    const char* mod = Cvar_StringOf("gamedir");
    if (!mod[0] && Cfg_RepairWeaponBinds(gamedir.c_str()))
        Com_PrintMessage("Restored the regular weapon binds in dvx_config.cfg.\n");

    const char* config = ChooseConfig();
    // Only queued here. Later text overrides earlier: defaults, the chosen configuration, the
    // profile, then the command line.
    Cbuf_AddText("exec default.cfg\n");
    Cbuf_AddText(("exec " + std::string(config) + "\n").c_str());

    // Read before the queued files run, so a dv_profile set inside one of them doesn't affect this
    // start.
    cvar_t* profile = Cvar_FindOrCreate("dv_profile", "", 0);
    if (profile->string[0]) {
        if (std::strstr(profile->string, "..") || std::strchr(profile->string, ':'))
            Com_PrintMessage("WARNING: ignoring unsafe dv_profile path \"%s\"\n", profile->string);
        else
            Cbuf_AddText(("exec \"" + std::string(profile->string) + "\"\n").c_str());
    }

    Cbuf_AddStartupSets(true);
    Cbuf_ExecuteAll();
    Cvar_FindOrCreate("dv_profile", "", CVAR_WRITE_PROTECTED);

    // No server can have given a mod stack yet at start-up.
    cvar_t* packdirs = Cvar_FindOrCreate("dv_packdirs", "", 0);
    if (packdirs->string[0]) FS_ApplyModStack(packdirs->string);

    Cvar_FindOrCreate("dv_extlimits_world", "0", CVAR_WRITE_PROTECTED);
    Cvar_FindOrCreate("dv_extlimits_game", "0", CVAR_WRITE_PROTECTED);
    Cvar_FindOrCreate("dv_zfar", "4096", CVAR_SAVED);
    Z_RegisterCommands();
    Com_RegisterErrorCommands();
    Cmd_AddCommand("dv_features", Features_Cmd_f);
    Cmd_AddCommand("dv_preset", Preset_Cmd_f);
    Cvar_FindOrCreate("host_speeds", "0", 0);   // read by the host's frame
    log_stats = Cvar_FindOrCreate("log_stats", "0", 0);
    com_developer = Cvar_FindOrCreate("developer", "0", 0);
    Cvar_FindOrCreate("verbose", "0", 0);
    timescale = Cvar_FindOrCreate("timescale", "1", 0);
    fixedtime = Cvar_FindOrCreate("fixedtime", "0", 0);
    Cvar_FindOrCreate("logfile", "0", 0);
    Cvar_FindOrCreate("log_file", "", 0);
    Cvar_FindOrCreate("log_level", "info", 0);
    Cvar_FindOrCreate("log_keep", "debug", 0);
    Cvar_FindOrCreate("log_flush", "0", 0);
    Cvar_FindOrCreate("con_loglevel", "info,perf=warn", 0);
    ApplyLogSettingsAtStart();

    Cvar_FindOrCreate("perf_window", "10", 0);
    Cvar_FindOrCreate("perf_hitch_ms", "50", 0);
    showtrace = Cvar_FindOrCreate("showtrace", "0", 0);
    // Asked for after the command line has run, so a value set there is found and the default
    // isn't used.
    com_dedicated = Cvar_FindOrCreate("dedicated", "0", CVAR_WRITE_PROTECTED);
    Cvar_FindOrCreate("deathmatch", "0", CVAR_LATCHED);
    char version[128];
    std::snprintf(version, sizeof version, "%4.2f %s %s %s", 1.21, "x86", kVersionDate, "Win32 RELEASE");
    Cvar_FindOrCreate("version", version, CVAR_IN_SERVERINFO | CVAR_WRITE_PROTECTED);
    Com_PrintMessage("Drovack release %s+%s (version %s)\n", DVX_RELEASE, BuildText(), version);

    if (com_dedicated->value != 0) Com_RegisterQuit();

    Sys_Startup(com_dedicated->value != 0);

    // Sockets, the network clock and the network cvars (noudp ... pelport).
    NET_Init();
}

void Com_ShutdownCore()
{
    Com_StopKeys();   // the bindings are zone blocks: the next start's zone would not know them
    NET_Shutdown();
    FS_Shutdown();
    Cmd_Shutdown();
    Cvar_Shutdown();
    com_dedicated = com_developer = nullptr;
    showtrace = log_stats = timescale = fixedtime = nullptr;
    if (stats_file) std::fclose(stats_file);
    stats_file = nullptr;
    scale_real_ms = 0;
    scale_sum_ms = 0;
}

// Needs com_dedicated, so it must follow Com_StartCore. Adding 0.5 rounds the time to the nearest
// millisecond: 1.2346 s becomes 1235.
void Com_LogStartup(const char* detail)
{
    if (Log_Passes(LOG_AREA_CORE, LOG_LEVEL_INFO)) {
        const char* game = Cvar_StringOf("game");
        Log_Event(LOG_AREA_CORE, LOG_LEVEL_INFO, "startup",
                  "release=%s build=%s ms=%d game=%s dedicated=%d %s warnings=%u errors=%u", DVX_RELEASE, BuildText(),
                  static_cast<int>(Log_Seconds() * 1000.0 + 0.5), Log_QuoteText(game[0] ? game : "main"),
                  com_dedicated->value != 0 ? 1 : 0, detail ? detail : "", Log_CountAtLevel(LOG_LEVEL_WARN),
                  Log_CountAtLevel(LOG_LEVEL_ERROR));
    }
}

bool Com_FrameBegin(int& msec, bool& perf)
{
    perf = Perf_FrameStart(Log_Seconds());
    UpdateStatsFile();
    bool run = Com_ScaleTime(msec);

    // The counters are cleared only while showtrace is on, so the first line after switching it on
    // shows everything counted since the last clear.
    if (showtrace->value != 0) {
        Com_PrintMessage("%4i traces  %4i points\n", cm_counters.traces, cm_counters.point_queries);
        cm_counters = {};
    }

    // Only the dedicated server has a text console to type into.
    if (com_dedicated && com_dedicated->value != 0)
        while (const char* line = Sys_ReadConsoleLine()) Cbuf_AddText((std::string(line) + "\n").c_str());
    // Runs even when time scaling skips the frame, so typed commands still work at a very small
    // timescale.
    Cbuf_ExecuteAll();
    return run;
}

int Com_ArgCount() { return static_cast<int>(com_argv.size()); }

const char* Com_ArgAt(int index)
{
    if (index < 0 || index >= static_cast<int>(com_argv.size())) return "";
    return com_argv[static_cast<std::size_t>(index)].c_str();
}

void Com_ClearArg(int index)
{
    if (index >= 0 && index < static_cast<int>(com_argv.size())) com_argv[static_cast<std::size_t>(index)].clear();
}

