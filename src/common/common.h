// Engine core services shared by every area of drovack_dvx: printing and errors, console
// variables, the command buffer and console commands, zone memory and size buffers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "common/log.h"
#include "shared/engine_records.h"   // cvar_t, cvar flags, command handlers, zone tags
#include "shared/protocol.h"
#include "shared/shared.h"

constexpr const char* DVX_RELEASE = "1.22.0-rc.2";

// ---------------------------------------------------------------------------------------
// Printing and errors

// Error codes (error_code_t) live with the engine records: the renderer raises them too.

void Com_PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Com_PrintArea(int area, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Com_PrintDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Com_PrintAreaDebug(int area, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Com_WriteOutput(int area, int level, unsigned flags, const char* text);
int Com_ClassifyLine(const char* text);
[[noreturn]] void Com_RaiseError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The text of the error being raised and the last one, cut to 255 characters.
const char* Com_LastError();
// Why the connection ends ("user", "server", "error"), or null; read by the client's drop.
const char* Com_DisconnectReason();
void Com_SetDisconnectReason(const char* reason);
// The orderly end: server and client shut down, logs closed, exit code 0.
[[noreturn]] void Com_Quit();

// Thrown by Com_RaiseError for drop and disconnect errors; caught only at the host's recovery
// point of the frame (and during start-up, where it becomes fatal).
struct com_unwind_t {
    int code;
};

// Server state word (sv_run_state_t), set by the server, read by everyone else.
enum sv_run_state_t : int { SS_DEAD = 0, SS_LOADING, SS_GAME, SS_CINEMATIC, SS_DEMO, SS_PIC };
int Com_GetServerState();
void Com_SetServerState(int state);

// Remote-console redirect: while active, prints go to the buffer and are flushed in pieces.
using rd_flush_fn = void (*)(int target, char* buffer);
void Com_BeginRedirect(int target, char* buffer, int size, rd_flush_fn flush);
void Com_EndRedirect();

// ---------------------------------------------------------------------------------------
// Console variables

cvar_t* Cvar_Lookup(const char* name);
float Cvar_ValueOf(const char* name);
const char* Cvar_StringOf(const char* name);   // "" when there is none
cvar_t* Cvar_FindOrCreate(const char* name, const char* default_value, int flags);
cvar_t* Cvar_SetString(const char* name, const char* value);
cvar_t* Cvar_SetForced(const char* name, const char* value);
cvar_t* Cvar_SetWithFlags(const char* name, const char* value, int flags);
void Cvar_SetNumber(const char* name, float number);
char* Cvar_BuildInfo(int flag);
void Cvar_ApplyLatched();   // moves latched values into place at a new game
void Cvar_RegisterCommands();   // "set" and "cvarlist"
cvar_t* Cvar_First();           // the registry, newest first
// Frees every cvar: pointers kept to them are stale until the owner looks them up again.
void Cvar_Shutdown();
// The cvar whose name is partial, else the first one whose name begins with it; null when none.
const char* Cvar_CompleteName(const char* partial);
extern int userinfo_modified;

// ---------------------------------------------------------------------------------------
// Command buffer and console commands

enum exec_when_t : int { EXEC_IMMEDIATE = 0, EXEC_FIRST = 1, EXEC_LAST = 2 };

// Where command text came from: text from a peer never expands $ macros.
enum class cmd_origin_t { local, peer };

// Empties the buffer and registers "cmdlist", "exec", "echo", "alias" and "wait".
void Cbuf_Startup();
int Cbuf_Capacity();
int Cbuf_Pending();
// Text added while a line runs takes that line's origin; outside a line it is local.
void Cbuf_AddText(const char* text);
void Cbuf_InsertText(const char* text);
void Cbuf_AddTextFrom(const char* text, cmd_origin_t origin);
void Cbuf_ExecuteText(int when, const char* text);
void Cbuf_ExecuteAll();
// The deferred buffer: the pending text is moved aside while a level spawns (replacing what
// was deferred before) and put back in front of the buffer when the level is ready.
void Cbuf_MoveToDeferred();
void Cbuf_InsertDeferred();
int Cbuf_DeferredSize();
// The command line: "+set name value" pairs (blanked when asked), then the "+command" texts;
// the latter returns whether any command was queued.
void Cbuf_AddStartupSets(bool blank);
bool Cbuf_AddStartupCommands();
// Forgets every command and alias and empties the pending and deferred text.
void Cmd_Shutdown();
void Cmd_AddCommand(const char* name, cmd_handler_fn handler);
void Cmd_RemoveCommand(const char* name);
bool Cmd_Exists(const char* name);
// Hands every command's name to fn, newest first (not aliases).
void Cmd_ForEachName(void (*fn)(const char* name, void* user), void* user);
// A command or alias named partial (commands first), else the first one whose name begins
// with it; null when none.
const char* Cmd_CompleteName(const char* partial);
int Cmd_ArgCount();
const char* Cmd_ArgAt(int index);
const char* Cmd_ArgLine();
void Cmd_SplitLine(const char* text, bool expand);
// Expands "$name" outside quotes; null (with a message) when the line is refused.
const char* Cmd_ExpandMacros(const char* text);
void Cmd_RunLine(const char* text);
void Cmd_RunLineFrom(const char* text, cmd_origin_t origin);
cmd_origin_t Cmd_CurrentOrigin();   // origin of the line now running
// Text queued while one lives has the given origin, whatever line is running: the player's
// input is local even when it arrives while a peer's line runs (the window is pumped during a
// level's preparation, which a server's line can start).
struct cmd_origin_scope_t {
    explicit cmd_origin_scope_t(cmd_origin_t origin);
    ~cmd_origin_scope_t();
    cmd_origin_scope_t(const cmd_origin_scope_t&) = delete;
    cmd_origin_scope_t& operator=(const cmd_origin_scope_t&) = delete;
    cmd_origin_t saved;
};
// Decides whether a split line from a peer may run (Cmd_ArgAt has it); without one every peer
// line runs, still without macros.
using cmd_peer_filter_fn = bool (*)();
void Cmd_SetPeerFilter(cmd_peer_filter_fn filter);
// Bytes a main configuration file needs to count: a smaller one is taken as missing or cut short.
constexpr long kMinConfigBytes = 65;

// Set when a main configuration file exists but was not executed: it must not be overwritten.
extern int com_config_protect;

// ---------------------------------------------------------------------------------------
// Zone memory and size buffers

void Z_Startup();
void Z_RegisterCommands();   // "z_stats"
int Z_BlockCount();
long long Z_ByteCount();
void* Z_Malloc(int size, int tag);
// For a block its caller fills whole at once (a file read): the request is left uncleared,
// which spares a pass over a large file; the guard tail is still zero.
void* Z_MallocUncleared(int size, int tag);
void* Z_Alloc(int size);
void Z_Free(void* block);
void Z_FreeByTag(int tag);
char* Z_CopyString(const char* text);

// A size buffer knows the protocol its messages are written and read under: a listen server
// and its client use different ones at the same moment.
struct szbuf_t {
    int allowoverflow;
    int overflowed;
    byte* data;
    int maxsize;
    int cursize;
    int readcount;
    int protocol = PROTOCOL_LEGACY;   // PROTOCOL_LEGACY or PROTOCOL_DVX
};

void SZ_Init(szbuf_t* buf, byte* data, int length, int protocol = PROTOCOL_LEGACY);
void SZ_Clear(szbuf_t* buf);
void* SZ_GetSpace(szbuf_t* buf, int length);
void SZ_Write(szbuf_t* buf, const void* data, int length);
void SZ_Print(szbuf_t* buf, const char* text);   // appends text, merging terminators

void Com_PrintInfoString(const char* info);
float Com_Rand15();
int Com_Rand();   // 0..32767, the engine's one 15-bit generator
void Com_SeedRand(unsigned seed);

// ---------------------------------------------------------------------------------------
// Start-up and frame

// The core's part of start-up: arguments, command buffer, cvars, file system, configuration,
// logs, the system layer and the network. The host starts the server and the client after it.
void Com_StartCore(int argc, char** argv);
// Undoes the core's start: sockets, file system, commands and cvars are released, so that a
// later start begins as the first did.
void Com_ShutdownCore();
// The start-up record of the log, with the client's part of it (null for none).
void Com_LogStartup(const char* detail);
// The core's part of a frame: time scaling (msec is scaled in place), typed lines and the
// command buffer. False when the server and the client skip this frame; perf tells whether
// the performance monitor samples it.
bool Com_FrameBegin(int& msec, bool& perf);
int Com_ArgCount();
const char* Com_ArgAt(int index);   // "" past the end
void Com_ClearArg(int index);
extern cvar_t* com_dedicated;
extern cvar_t* com_developer;
// Sys_ClockMs stamps around the game module's frame (set by the server) and the renderer's
// frame (set by the client), read by host_speeds.
extern unsigned com_time_game_start, com_time_game_end;
extern unsigned com_time_ref_start, com_time_ref_end;
