// Printing, errors and quit: the one output sink with its remote-console redirect and the
// console log file, line classification, the error service that unwinds or ends the program,
// the "error" and "quit" commands and the server state word.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/com_local.h"
#include "common/crash.h"
#include "common/com_services.h"
#include "common/host_hooks.h"
#include "sys/sys.h"

namespace {
constexpr int kPrintBytes = 4096;
constexpr int kLastErrorBytes = 256;

// A nonzero rd_target means a redirect is active, and the other three values count only then.
// Com_BeginRedirect sets all four together and Com_EndRedirect clears them together.
int rd_target;
char* rd_buffer;
int rd_size;
rd_flush_fn rd_flush;

// Set on entry to Com_RaiseError and cleared only where that function throws. While it is set,
// another raise ends in Sys_Fatal, quoting the first error from error_text.
bool in_error;
char error_text[kPrintBytes];
char last_error[kLastErrorBytes];
// Only the pointer is kept, so a reason passed to Com_SetDisconnectReason must stay valid until it
// is replaced or an unwinding error clears it. Null means no reason has been given yet.
const char* disconnect_reason;

FILE* console_log;
int server_state;
com_host_hooks_t host_hooks;

bool StartsWithNoCase(const char* text, const char* word)
{
    return Com_CompareNoCaseN(text, word, static_cast<int>(std::strlen(word))) == 0;
}

void WriteRedirected(const char* text)
{
    // Text longer than the buffer goes out in pieces: never past its end.
    std::size_t remaining = std::strlen(text);
    // One byte is held back for the terminator. With rd_size 8 the capacity is 7: if 3 characters
    // are waiting and 10 arrive, the 3 are flushed, then 7 of the new ones are, and the last 3
    // stay in the buffer.
    std::size_t capacity = static_cast<std::size_t>(rd_size - 1);
    while (remaining) {
        std::size_t used = std::strlen(rd_buffer);
        if (used + remaining <= capacity) {
            std::memcpy(rd_buffer + used, text, remaining + 1);
            return;
        }
        // Waiting text goes out first so the order is kept. The next pass then sees an empty
        // buffer and either fits the rest or cuts a full piece from it.
        if (used) {
            rd_flush(rd_target, rd_buffer);
            rd_buffer[0] = 0;
            continue;
        }
        std::memcpy(rd_buffer, text, capacity);
        rd_buffer[capacity] = 0;
        text += capacity;
        remaining -= capacity;
        rd_flush(rd_target, rd_buffer);
        rd_buffer[0] = 0;
    }
}

void WriteConsoleLog(const char* text)
{
    // The variable is looked up on each call, so a changed value works from the next line on. The
    // file is opened by the first line that needs it, replacing an earlier one, and a value above
    // 1 flushes after each write.
    cvar_t* logfile = Cvar_Lookup("logfile");
    if (!logfile || logfile->value == 0) return;
    if (!console_log) {
        std::string path = std::string(Com_GameDir()) + "/pelconsole.log";
        console_log = std::fopen(path.c_str(), "w");
        if (!console_log) return;
    }
    // The console log is a file like the structured log: passwords never reach it in clear.
    char masked[kPrintBytes];
    // Masking edits the text in place, so it works on a copy and leaves the caller's const text
    // alone. The copy holds at most 4095 characters.
    std::snprintf(masked, sizeof masked, "%s", text);
    Log_MaskSecrets(masked, sizeof masked);
    std::fputs(masked, console_log);
    if (logfile->value > 1) std::fflush(console_log);
}

void PrintV(int area, const char* format, va_list args, int level)
{
    // Longer output is cut to 4095 characters. A negative level asks for one derived from the
    // finished text, so words that come in through the arguments count too.
    char text[kPrintBytes];
    std::vsnprintf(text, sizeof text, format, args);
    Com_WriteOutput(area, level < 0 ? Com_ClassifyLine(text) : level, 0, text);
}

bool DebugWanted(int area)
{
    if (!Log_Passes(area, LOG_LEVEL_DEBUG)) return false;
    // Com_WriteOutput sends redirected text on without looking at its level, so debug lines have
    // to be held back here. They reach a remote console only when developer and verbose are both
    // nonzero.
    if (rd_target) return Cvar_ValueOf("developer") != 0 && Cvar_ValueOf("verbose") != 0;
    return true;
}

// The argument goes through "%s", so percent signs typed by the user are not taken as format
// directives.
void Com_Error_f() { Com_RaiseError(ERR_FATAL, "%s", Cmd_ArgAt(1)); }

void Com_Quit_f() { Com_Quit(); }
}  // namespace

void Com_InstallHostHooks(const com_host_hooks_t& hooks) { host_hooks = hooks; }

void Com_CloseServer(const char* message, bool reconnect)
{
    if (host_hooks.server_close) host_hooks.server_close(message, reconnect);
}

void Com_DropClient()
{
    if (host_hooks.client_drop) host_hooks.client_drop();
}

void Com_CloseClient()
{
    if (host_hooks.client_close) host_hooks.client_close();
}

void Com_StartKeys()
{
    if (host_hooks.keys_startup) host_hooks.keys_startup();
}

void Com_StopKeys()
{
    if (host_hooks.keys_shutdown) host_hooks.keys_shutdown();
}

void Com_ForwardCommand()
{
    // With no hook installed there is nowhere to forward to, so the command is reported as
    // unknown.
    if (host_hooks.forward_command) {
        host_hooks.forward_command();
        return;
    }
    Com_PrintMessage("Unknown command \"%s\"\n", Cmd_ArgAt(0));
}

void Com_CloseConsoleLog()
{
    if (console_log) std::fclose(console_log);
    console_log = nullptr;
}

int Com_ClassifyLine(const char* text)
{
    // Decoration is skipped before the word tests, so the banner Com_RaiseError prints, a row of
    // stars and then "ERROR:", is still classed as an error. The ": warning:" and ": error:" marks
    // are searched for in the whole text. Warnings are tested first and win when both match.
    const char* p = text;
    while (*p == 1 || *p == 2 || *p == '\n' || *p == ' ' || *p == '*') p++;
    if (StartsWithNoCase(p, "WARNING") || std::strstr(text, ": warning:")) return LOG_LEVEL_WARN;
    if (StartsWithNoCase(p, "ERROR") || std::strstr(text, ": error:")) return LOG_LEVEL_ERROR;
    if (std::strncmp(p, "...", 3) == 0 || std::strncmp(p, "-------", 7) == 0) return LOG_LEVEL_DEBUG;
    return LOG_LEVEL_INFO;
}

void Com_WriteOutput(int area, int level, unsigned flags, const char* text)
{
    // A redirect takes the text completely: the log, standard output and the console log file see
    // none of it.
    if (rd_target) {
        WriteRedirected(text);
        return;
    }
    Log_AddPrint(area, level, flags, text);
    // Text with a level above LOG_LEVEL_INFO goes no further than Log_AddPrint.
    if (level <= LOG_LEVEL_INFO) {
        // The text console of a dedicated server is the process's standard output; without a
        // client console it is also the only place a person sees the engine's messages.
        if (com_dedicated && com_dedicated->value != 0) {
            Sys_ConsoleOutput(text);
        } else if (!log_console_sink) {
            std::fputs(text, stdout);
            std::fflush(stdout);
        }
        WriteConsoleLog(text);
    }
}

void Com_PrintMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintV(LOG_AREA_CORE, format, args, -1);
    va_end(args);
}

void Com_PrintArea(int area, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintV(area, format, args, -1);
    va_end(args);
}

void Com_PrintDebug(const char* format, ...)
{
    if (!DebugWanted(LOG_AREA_CORE)) return;
    va_list args;
    va_start(args, format);
    PrintV(LOG_AREA_CORE, format, args, LOG_LEVEL_DEBUG);
    va_end(args);
}

void Com_PrintAreaDebug(int area, const char* format, ...)
{
    // The area is brought into range before DebugWanted hands it to the log's filter.
    if (area < 0 || area >= LOG_AREA_COUNT) area = LOG_AREA_CORE;
    if (!DebugWanted(area)) return;
    va_list args;
    va_start(args, format);
    PrintV(area, format, args, LOG_LEVEL_DEBUG);
    va_end(args);
}

void Com_BeginRedirect(int target, char* buffer, int size, rd_flush_fn flush)
{
    // A refused call leaves the redirect state as it was. Size 2 is the least that works: with
    // size 1 the capacity would be 0 and WriteRedirected would never get through its text.
    if (!target || !buffer || size < 2 || !flush) return;
    rd_target = target;
    rd_buffer = buffer;
    rd_size = size;
    rd_flush = flush;
    rd_buffer[0] = 0;
}

void Com_EndRedirect()
{
    // What is still waiting is flushed before the target and callback are forgotten. The buffer
    // itself stays the caller's.
    if (rd_target && rd_buffer[0]) rd_flush(rd_target, rd_buffer);
    rd_target = 0;
    rd_buffer = nullptr;
    rd_size = 0;
    rd_flush = nullptr;
}

const char* Com_LastError() { return last_error; }
const char* Com_DisconnectReason() { return disconnect_reason; }
void Com_SetDisconnectReason(const char* reason) { disconnect_reason = reason; }

int Com_GetServerState() { return server_state; }
void Com_SetServerState(int state) { server_state = state; }

void Com_RaiseError(int code, const char* format, ...)
{
    if (in_error) Sys_Fatal("recursive error after: %s", error_text);
    in_error = true;

    if (Cvar_FindOrCreate("win_allowalttab", "1", 0)->value == 0) {
        // No keyboard hook exists on this platform; nothing to remove.
    }

    va_list args;
    va_start(args, format);
    std::vsnprintf(error_text, sizeof error_text, format, args);
    va_end(args);
    // last_error keeps at most 255 characters and loses trailing line ends and blanks, while
    // error_text keeps the longer message for the output below.
    std::size_t cut = std::strlen(error_text);
    if (cut > sizeof last_error - 1) cut = sizeof last_error - 1;
    std::memcpy(last_error, error_text, cut);
    last_error[cut] = 0;
    for (std::size_t n = std::strlen(last_error); n > 0 && (last_error[n - 1] == '\n' || last_error[n - 1] == ' ');)
        last_error[--n] = 0;

    char message[kPrintBytes + 64];
    if (code == ERR_DROP) {
        // Without an earlier reason the error is shown to everyone; with one, the disconnect is
        // already explained and the text is only a debug line.
        if (!disconnect_reason) {
            disconnect_reason = "error";
            Com_PrintMessage("********************\nERROR: %s\n********************\n", error_text);
        } else {
            Com_PrintDebug("********************\nERROR: %s\n********************\n", error_text);
        }
        std::snprintf(message, sizeof message, "Server crashed: %s\n", error_text);
        Com_CloseServer(message, false);
    }
    // ERR_DISCONNECT arrives here without printing or closing the server. The reason is filled in
    // before Com_DropClient, so the client's hook can still read it.
    if (code == ERR_DROP || code == ERR_DISCONNECT) {
        if (!disconnect_reason) disconnect_reason = "server";
        Com_DropClient();
        // Both are reset before the throw because nothing after it runs. If in_error stayed set,
        // the next ordinary error would be treated as recursive and end the program.
        disconnect_reason = nullptr;
        in_error = false;
        throw com_unwind_t{code};
    }

    // Any other code is fatal. in_error stays set, so an error raised during this shutdown goes
    // straight to Sys_Fatal.
    std::snprintf(message, sizeof message, "Server fatal crashed: %s\n", error_text);
    Com_CloseServer(message, false);
    Com_CloseClient();
    Com_CloseConsoleLog();
    Crash_WriteReport(error_text, nullptr);
    Sys_Fatal("%s", error_text);   // logs its sys.error event, then closes the log file
}

void Com_Quit()
{
    // The server closes before the client, and the quit event is logged before Log_CloseFile so
    // that it still lands in the file.
    Com_CloseServer("Server quit\n", false);
    Com_CloseClient();
    Com_CloseConsoleLog();
    if (Log_Passes(LOG_AREA_CORE, LOG_LEVEL_INFO))
        Log_Event(LOG_AREA_CORE, LOG_LEVEL_INFO, "quit", "frames=%d seconds=%.1f", Log_GetFrame(), Log_Seconds());
    Log_CloseFile();
    Sys_Exit();
}

void Com_RegisterErrorCommands() { Cmd_AddCommand("error", Com_Error_f); }
void Com_RegisterQuit() { Cmd_AddCommand("quit", Com_Quit_f); }
