// System services on POSIX: the command-line split, start-up checks, the two ways the process
// ends, the dedicated console's typed lines read from standard input without blocking, the
// clipboard and loading libraries from the program's own folder.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sys/console_bridge.h"
#include "sys/sys.h"


namespace {
constexpr int kFatalBytes = 1024;
constexpr int kConsoleLineBytes = 256;   // at most 254 typed characters are kept

std::vector<std::string> sys_args;
sys_exit_hook_fn exit_hook;          // runs first at either end of the process
sys_fatal_report_fn fatal_report;    // records the fatal text before the process ends

// Dedicated console: input from standard input (or a test's descriptor), output to standard
// output, both mirrored for the front-end bridge.
int console_fd = STDIN_FILENO;
int console_out_fd = STDOUT_FILENO;
bool console_closed;
std::string console_pending;   // bytes read but not yet turned into lines
std::string console_echoes;    // per pending byte: 1 when the console echoes it
char console_line[kConsoleLineBytes];
int console_length;
bool console_line_shown;       // the typed part of the line is on the screen

// A terminal is switched to character mode so that the console sees (and echoes) each key
// and can keep a half-typed line below the engine's output; it is restored at exit.
bool terminal_echo;
bool terminal_saved;
int terminal_fd = -1;
termios terminal_mode;

void RestoreTerminal()
{
    if (terminal_saved) tcsetattr(terminal_fd, TCSANOW, &terminal_mode);
    terminal_saved = false;
}

void RestoreTerminalAndDie(int sig)
{
    if (terminal_saved) tcsetattr(terminal_fd, TCSANOW, &terminal_mode);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void OpenTerminal(int fd)
{
    if (!isatty(fd) || tcgetattr(fd, &terminal_mode) != 0) return;
    termios raw = terminal_mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
    static bool hooked;
    if (!hooked) {
        std::atexit(RestoreTerminal);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, RestoreTerminalAndDie);
        hooked = true;
    }
    terminal_fd = fd;
    terminal_saved = true;
    terminal_echo = true;
}

void ConsoleWrite(const char* text, std::size_t length)
{
    std::fflush(stdout);   // keep order with anything written through stdio
    while (length) {
        ssize_t n = write(console_out_fd, text, length);
        if (n <= 0) break;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void Echo(const char* text)
{
    std::size_t length = std::strlen(text);
    ConsoleWrite(text, length);
    Bridge_ConsoleOutput(text, length);
}

void SignalDone() { Bridge_SignalDone(); }

void ReadAvailableInput()
{
    // Characters the front end typed come first; the console echoes them.
    for (int c = Bridge_TakeTypedChar(); c >= 0; c = Bridge_TakeTypedChar()) {
        console_pending += static_cast<char>(c);
        console_echoes += '\1';
    }
    while (!console_closed) {
        pollfd p{console_fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char chunk[4096];
        ssize_t n = read(console_fd, chunk, sizeof chunk);
        if (n <= 0) {
            // End of input: no more lines, the program goes on until "quit".
            console_closed = true;
            return;
        }
        console_pending.append(chunk, static_cast<std::size_t>(n));
        console_echoes.append(static_cast<std::size_t>(n), terminal_echo ? '\1' : '\0');
    }
}
}  // namespace

std::vector<std::string> Sys_SplitArgs(int argc, char** argv)
{
    std::vector<std::string> args{"exe"};
    for (int i = 1; i < argc && args.size() < SYS_MAX_ARGS; i++) {
        const char* p = argv[i];
        while (*p && args.size() < SYS_MAX_ARGS) {
            while (*p && !(*p >= 33 && *p <= 126)) p++;
            if (!*p) break;
            const char* start = p;
            while (*p >= 33 && *p <= 126) p++;
            args.emplace_back(start, static_cast<std::size_t>(p - start));
        }
    }
    return args;
}

void Sys_SetArgs(const std::vector<std::string>& args) { sys_args = args; }

void Sys_SetExitHook(sys_exit_hook_fn hook) { exit_hook = hook; }
void Sys_SetFatalReport(sys_fatal_report_fn report) { fatal_report = report; }

void Sys_Startup(bool dedicated)
{
    if (!dedicated) return;
    // The text console is the process's own standard input and output.
    if (console_fd == STDIN_FILENO) OpenTerminal(STDIN_FILENO);
    std::vector<char*> argv;
    for (std::string& a : sys_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Bridge_Open(static_cast<int>(sys_args.size()), argv.data());
}

void Sys_Fatal(const char* format, ...)
{
    static bool fataling;
    if (fataling) _exit(1);   // a fatal error inside the fatal path ends the process here
    fataling = true;

    if (exit_hook) exit_hook();
    char text[kFatalBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (fatal_report) fatal_report(text);
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", text);
    SignalDone();
    std::exit(1);
}

void Sys_Exit()
{
    if (exit_hook) exit_hook();
    SignalDone();
    std::fflush(stdout);
    std::exit(0);
}

void Sys_PumpMessages()
{
    // No window: nothing to dispatch.
}

const char* Sys_ReadConsoleLine()
{
    ReadAvailableInput();
    std::size_t used = 0;
    const char* result = nullptr;
    while (used < console_pending.size()) {
        bool echo = console_echoes[used] != 0;
        auto c = static_cast<signed char>(console_pending[used++]);
        if (c == 8 || c == 127) {
            if (console_length > 0) {
                console_length--;
                if (echo) Echo("\b \b");
            }
        } else if (c == '\r' || c == '\n') {
            if (echo) Echo("\r\n");
            if (console_length > 0) {
                console_line[console_length] = 0;
                console_length = 0;
                console_line_shown = false;
                result = console_line;
                break;
            }
        } else if (c >= 32 && console_length < kConsoleLineBytes - 2) {
            console_line[console_length++] = static_cast<char>(c);
            if (echo) {
                const char text[2] = {static_cast<char>(c), 0};
                Echo(text);
                console_line_shown = true;
            }
        }
    }
    console_pending.erase(0, used);
    console_echoes.erase(0, used);
    return result;
}

void Sys_ConsoleOutput(const char* text)
{
    // A half-typed line on the screen is erased, the text written, and the line typed again
    // below it, so the operator's input stays on the last line.
    std::string typed = console_line_shown ? std::string(console_line, static_cast<std::size_t>(console_length)) : "";
    std::string out;
    if (!typed.empty()) {
        out += '\r';
        out.append(typed.size(), ' ');
        out += '\r';
    }
    out += text;
    out += typed;
    ConsoleWrite(out.c_str(), out.size());
    Bridge_ConsoleOutput(out.c_str(), out.size());
}

void Sys_ConsoleReset(int in_fd, int out_fd)
{
    RestoreTerminal();
    terminal_echo = false;
    console_fd = in_fd;
    console_out_fd = out_fd;
    console_closed = false;
    console_pending.clear();
    console_echoes.clear();
    console_length = 0;
    console_line_shown = false;
    OpenTerminal(in_fd);
}

char* Sys_ClipboardText() { return nullptr; }

std::string Sys_ProgramDir()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    char* slash = std::strrchr(path, '/');
    if (!slash) return ".";
    if (slash == path) return "/";
    *slash = 0;
    return path;
}

void* Sys_LoadLibraryFile(const char* path)
{
    if (!path || !path[0] || std::strlen(path) >= PATH_MAX) return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* Sys_LoadLibraryFrom(const std::string& folder, const char* name)
{
    return Sys_LoadLibraryFile((folder + "/" + name).c_str());
}

void* Sys_LoadLibrary(const char* name, bool plain_name_fallback)
{
    void* library = Sys_LoadLibraryFrom(Sys_ProgramDir(), name);
    if (!library && plain_name_fallback) library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    return library;
}

void* Sys_LibraryEntry(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

bool Sys_FreeLibrary(void* library)
{
    return !library || dlclose(library) == 0;
}
