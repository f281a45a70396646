// Command buffer and console commands: the pending text with its origin, the line splitter
// and macro expansion, registered commands, aliases, "exec", "echo", "wait", "cmdlist" and the
// command line's "+set" and "+command" arguments.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/common.h"
#include "common/host_hooks.h"
#include "common/com_services.h"

int com_config_protect;

namespace {
constexpr int kCmdBufferBytes = 131072;
constexpr int kMaxLineChars = 1024;     // a line and its expansion stay below this
constexpr int kMaxArgs = 80;
constexpr int kAliasLoopCount = 16;     // the expansion of a pass that is refused, counting from 1
// Past this many expansions a pass expands no alias at all: a second looping chain in the same
// pass (or an alias that uses itself twice) would otherwise never end.
constexpr int kAliasPassLimit = 4096;
constexpr int kMacroLoopCount = 100;
constexpr int kMaxAliasName = 32;

struct command_t {
    command_t* next;
    const char* name;   // the caller's text, kept while the command exists
    cmd_handler_fn handler;
};

struct alias_t {
    alias_t* next;
    char name[kMaxAliasName];
    char* value;   // always ends in a newline
};

// The pending command text, kept as a ring: a line is taken off the front and text goes in
// front or behind at the cost of its own length, however much is pending, so that a pass that
// expands thousands of aliases into a full buffer stays linear in what it runs.
struct command_ring_t {
    byte text[kCmdBufferBytes];
    byte origin[kCmdBufferBytes];   // per byte: 1 when it came from a peer
    int head;                       // where the pending text starts
    int count;                      // pending bytes, always below the capacity
};
command_ring_t cmd_ring;
command_t* cmd_functions;
alias_t* cmd_alias;
bool cmd_wait;
int alias_count;
cmd_origin_t current_origin = cmd_origin_t::local;
cmd_peer_filter_fn peer_filter;

int cmd_argc;
char* cmd_argv[kMaxArgs];
char cmd_args[kMaxLineChars];
char expanded[kMaxLineChars];

constexpr const char* kMainConfigs[] = {"config.cfg", "dvx_config.cfg", "config.cfg.bak"};

bool IsMainConfig(const char* name)
{
    for (const char* c : kMainConfigs)
        if (Com_CompareNoCase(name, c) == 0) return true;
    return false;
}

// Hands `each` the ring's stretches of the `length` bytes that lie `offset` bytes past the
// front, split where the ring wraps: (ring index, bytes before this stretch, stretch length).
template <typename F>
void RingStretches(int offset, int length, F&& each)
{
    int at = cmd_ring.head + offset;
    if (at >= kCmdBufferBytes) at -= kCmdBufferBytes;
    for (int done = 0; done < length; at = 0) {
        int n = length - done < kCmdBufferBytes - at ? length - done : kCmdBufferBytes - at;
        each(at, done, n);
        done += n;
    }
}

// Writes text `offset` bytes past the front with its origin marks (one mark for all when
// `marks` is null).
void RingPut(int offset, const byte* text, const byte* marks, cmd_origin_t origin, int length)
{
    RingStretches(offset, length, [&](int at, int done, int n) {
        std::memcpy(cmd_ring.text + at, text + done, static_cast<std::size_t>(n));
        if (marks)
            std::memcpy(cmd_ring.origin + at, marks + done, static_cast<std::size_t>(n));
        else
            std::memset(cmd_ring.origin + at, origin == cmd_origin_t::peer ? 1 : 0, static_cast<std::size_t>(n));
    });
}

// Copies the first `length` pending bytes out, with their marks when `marks` is given.
void RingGet(byte* text, byte* marks, int length)
{
    RingStretches(0, length, [&](int at, int done, int n) {
        std::memcpy(text + done, cmd_ring.text + at, static_cast<std::size_t>(n));
        if (marks) std::memcpy(marks + done, cmd_ring.origin + at, static_cast<std::size_t>(n));
    });
}

bool RingHasPeerText(int length)
{
    bool peer = false;
    RingStretches(0, length, [&](int at, int, int n) {
        peer = peer || std::memchr(cmd_ring.origin + at, 1, static_cast<std::size_t>(n));
    });
    return peer;
}

// Puts text in front of the pending text; the caller has checked that it fits.
void RingInsert(const byte* text, const byte* marks, cmd_origin_t origin, int length)
{
    cmd_ring.head -= length;
    if (cmd_ring.head < 0) cmd_ring.head += kCmdBufferBytes;
    cmd_ring.count += length;
    RingPut(0, text, marks, origin, length);
}

void RingDrop(int length)
{
    cmd_ring.count -= length;
    cmd_ring.head = cmd_ring.count ? (cmd_ring.head + length) % kCmdBufferBytes : 0;
}

command_t* FindCommandNoCase(const char* name)
{
    for (command_t* cmd = cmd_functions; cmd; cmd = cmd->next)
        if (Com_CompareNoCase(name, cmd->name) == 0) return cmd;
    return nullptr;
}

void Cmd_Wait_f() { cmd_wait = true; }

void Cmd_Echo_f()
{
    std::string text;
    for (int i = 1; i < Cmd_ArgCount(); i++) {
        text += Cmd_ArgAt(i);
        text += ' ';
    }
    Com_PrintMessage("%s\n", text.c_str());
}

void Cmd_Alias_f()
{
    if (Cmd_ArgCount() == 1) {
        Com_PrintMessage("Current alias commands:\n");
        for (const alias_t* a = cmd_alias; a; a = a->next) Com_PrintMessage("%s : %s\n", a->name, a->value);
        return;
    }
    const char* name = Cmd_ArgAt(1);
    if (std::strlen(name) >= kMaxAliasName) {
        Com_PrintMessage("Alias name is too long\n");
        return;
    }
    std::string text;
    for (int i = 2; i < Cmd_ArgCount(); i++) {
        if (i > 2) text += ' ';
        text += Cmd_ArgAt(i);
    }
    text += '\n';

    alias_t* a = cmd_alias;
    while (a && std::strcmp(a->name, name) != 0) a = a->next;
    if (a) {
        Z_Free(a->value);
    } else {
        a = static_cast<alias_t*>(Z_Alloc(sizeof(alias_t)));
        std::strcpy(a->name, name);
        a->next = cmd_alias;
        cmd_alias = a;
    }
    a->value = Z_CopyString(text.c_str());
}

void Cmd_List_f()
{
    int count = 0;
    for (const command_t* cmd = cmd_functions; cmd; cmd = cmd->next, count++) Com_PrintMessage("%s\n", cmd->name);
    Com_PrintMessage("%i commands\n", count);
}

void Cmd_Exec_f()
{
    bool main_config = Cmd_ArgCount() > 1 && IsMainConfig(Cmd_ArgAt(1));
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("exec <filename> : execute a script file\n");
        return;
    }
    const char* name = Cmd_ArgAt(1);
    void* data = nullptr;
    int length = FS_ReadWhole(name, &data);
    if (length < 0) {
        if (main_config) {
            std::string disk = std::string(Com_GameDir()) + "/" + name;
            if (FILE* f = std::fopen(disk.c_str(), "rb")) {
                std::fclose(f);
                com_config_protect = 1;
            }
        }
        Com_PrintMessage("couldn't exec %s\n", name);
        return;
    }
    Com_PrintDebug("execing %s\n", name);
    // A copy ending in a newline and a terminator; stray zero bytes end the text early.
    auto* text = static_cast<char*>(Z_Alloc(length + 2));
    if (length) std::memcpy(text, data, static_cast<std::size_t>(length));
    text[length] = '\n';
    text[length + 1] = 0;
    if (static_cast<long long>(cmd_ring.count) + length + 1 < kCmdBufferBytes) {
        Cbuf_InsertText(text);
    } else {
        Com_PrintMessage("Cmd_Exec_f: %s (%d bytes) exceeds command buffer (%d bytes); not executed\n", name, length,
                         kCmdBufferBytes);
        if (main_config) com_config_protect = 1;
    }
    Z_Free(text);
    Z_Free(data);
}

bool InsertFits(int length)
{
    if (static_cast<long long>(cmd_ring.count) + length < kCmdBufferBytes) return true;
    Com_PrintMessage("Cbuf_InsertText: overflow (need %d, max %d)\n", length + cmd_ring.count, kCmdBufferBytes);
    return false;
}

void AppendText(const char* text, cmd_origin_t origin)
{
    int length = static_cast<int>(std::strlen(text));
    if (static_cast<long long>(cmd_ring.count) + length >= kCmdBufferBytes) {
        Com_PrintMessage("Cbuf_AddText: overflow\n");
        return;
    }
    RingPut(cmd_ring.count, reinterpret_cast<const byte*>(text), nullptr, origin, length);
    cmd_ring.count += length;
}

void InsertText(const char* text, cmd_origin_t origin)
{
    int length = static_cast<int>(std::strlen(text));
    if (!InsertFits(length)) return;
    RingInsert(reinterpret_cast<const byte*>(text), nullptr, origin, length);
}

void RunLine(const char* text, cmd_origin_t origin)
{
    // Every way out, an error's unwinding included, hands the origin back: a server's line
    // that drops the client must not leave later text marked as the server's.
    const cmd_origin_scope_t running(origin);
    std::string line = text;
    for (int forwarded = 0; forwarded < 2; forwarded++) {
        // Peer text never expands macros.
        Cmd_SplitLine(line.c_str(), origin == cmd_origin_t::local);
        if (!cmd_argc) break;
        if (origin == cmd_origin_t::peer && peer_filter && !peer_filter()) break;

        if (command_t* cmd = FindCommandNoCase(cmd_argv[0])) {
            if (cmd->handler) {
                cmd->handler();
                break;
            }
            // A name that exists only to be forwarded: hand it to "cmd".
            line = "cmd " + std::string(text);
            continue;
        }

        alias_t* a = cmd_alias;
        while (a && Com_CompareNoCase(cmd_argv[0], a->name) != 0) a = a->next;
        if (a) {
            // Only the sixteenth expansion of a pass is refused: it inserts nothing, so a chain
            // that keeps expanding itself ends there, while later separate uses still run.
            ++alias_count;
            if (alias_count == kAliasLoopCount || alias_count == kAliasPassLimit) {
                Com_PrintMessage("ALIAS_LOOP_COUNT\n");
                break;
            }
            if (alias_count > kAliasPassLimit) break;
            InsertText(a->value, origin);
            break;
        }

        cvar_t* var = Cvar_Lookup(cmd_argv[0]);
        if (!var) {
            Com_ForwardCommand();
            break;
        }
        if (cmd_argc == 1) {
            Com_PrintMessage("\"%s\" is \"%s\"\n", var->name, var->string);
            if (Com_CompareNoCase(var->name, "version") == 0) Com_PrintMessage("release %s\n", DVX_RELEASE);
        } else {
            Cvar_SetString(var->name, cmd_argv[1]);
        }
        break;
    }
}
}  // namespace

void Cbuf_Startup()
{
    cmd_ring.head = cmd_ring.count = 0;
    cmd_wait = false;
    Cmd_AddCommand("cmdlist", Cmd_List_f);
    Cmd_AddCommand("exec", Cmd_Exec_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("alias", Cmd_Alias_f);
    Cmd_AddCommand("wait", Cmd_Wait_f);
}

// Text held back while a level spawns, with its origin marks; it goes back in front of the
// buffer once the level is ready.
namespace {
byte defer_text[kCmdBufferBytes];
byte defer_origin[kCmdBufferBytes];
int defer_size;
}  // namespace

void Cbuf_MoveToDeferred()
{
    RingGet(defer_text, defer_origin, cmd_ring.count);
    defer_size = cmd_ring.count;
    cmd_ring.head = cmd_ring.count = 0;
}

void Cbuf_InsertDeferred()
{
    int length = defer_size;
    defer_size = 0;
    if (!length) return;
    if (!InsertFits(length)) return;
    RingInsert(defer_text, defer_origin, cmd_origin_t::local, length);
}

int Cbuf_DeferredSize() { return defer_size; }

int Cbuf_Capacity() { return kCmdBufferBytes; }
int Cbuf_Pending() { return cmd_ring.count; }

void Cbuf_AddText(const char* text) { AppendText(text, current_origin); }
void Cbuf_InsertText(const char* text) { InsertText(text, current_origin); }
void Cbuf_AddTextFrom(const char* text, cmd_origin_t origin) { AppendText(text, origin); }
cmd_origin_t Cmd_CurrentOrigin() { return current_origin; }
cmd_origin_scope_t::cmd_origin_scope_t(cmd_origin_t origin) : saved(current_origin) { current_origin = origin; }
cmd_origin_scope_t::~cmd_origin_scope_t() { current_origin = saved; }
void Cmd_SetPeerFilter(cmd_peer_filter_fn filter) { peer_filter = filter; }

void Cbuf_ExecuteText(int when, const char* text)
{
    switch (when) {
    case EXEC_IMMEDIATE: Cmd_RunLine(text); break;
    case EXEC_FIRST: Cbuf_InsertText(text); break;
    case EXEC_LAST: Cbuf_AddText(text); break;
    default: Com_RaiseError(ERR_FATAL, "Cbuf_ExecuteText: bad exec_when");
    }
}

void Cbuf_ExecuteAll()
{
    alias_count = 0;
    char line[kMaxLineChars];
    while (cmd_ring.count) {
        unsigned char quotes = 0;
        int i = 0;
        bool ended = false;
        RingStretches(0, cmd_ring.count, [&](int at, int, int n) {
            for (const byte* c = cmd_ring.text + at; !ended && n > 0; c++, n--, i++) {
                if (*c == '"') quotes++;
                ended = (!(quotes & 1) && *c == ';') || *c == '\n';
            }
        });
        if (ended) i--;   // the terminator itself is not part of the line
        int copy = i < kMaxLineChars - 1 ? i : kMaxLineChars - 1;
        RingGet(reinterpret_cast<byte*>(line), nullptr, copy);
        line[copy] = 0;
        cmd_origin_t origin = RingHasPeerText(i) ? cmd_origin_t::peer : cmd_origin_t::local;
        RingDrop(ended ? i + 1 : i);

        RunLine(line, origin);
        if (cmd_wait) {
            // The rest waits for the next frame's pass.
            cmd_wait = false;
            break;
        }
    }
}

void Cbuf_AddStartupSets(bool blank)
{
    int argc = Com_ArgCount();
    for (int i = 0; i < argc; i++) {
        if (std::strcmp(Com_ArgAt(i), "+set") != 0) continue;
        std::string name = Com_ArgAt(i + 1);
        std::string value = Com_ArgAt(i + 2);
        char text[2 * MAX_OSPATH + 16];
        // The shell has already taken the value's quotes off: a value of several words, or one
        // holding ';', is quoted again so that it stays one value and one command.
        if (!name.empty() && !value.empty() && value.find_first_of("; \t") != std::string::npos &&
            value.find('"') == std::string::npos)
            std::snprintf(text, sizeof text, "set %s \"%s\"\n", name.c_str(), value.c_str());
        else
            std::snprintf(text, sizeof text, "set %s %s\n", name.c_str(), value.c_str());
        Cbuf_AddText(text);
        if (blank) {
            Com_ClearArg(i);
            Com_ClearArg(i + 1);
            Com_ClearArg(i + 2);
        }
        i += 2;
    }
}

bool Cbuf_AddStartupCommands()
{
    std::string joined;
    for (int i = 1; i < Com_ArgCount(); i++) {
        if (i > 1) joined += ' ';
        joined += Com_ArgAt(i);
    }
    std::string commands;
    for (std::size_t i = 0; i < joined.size(); i++) {
        if (joined[i] != '+') continue;
        // A '+' or '-' inside double quotes belongs to the text (+bind w "+forward").
        std::size_t end = i + 1;
        bool quoted = false;
        while (end < joined.size() && (quoted || (joined[end] != '+' && joined[end] != '-'))) {
            if (joined[end] == '"') quoted = !quoted;
            end++;
        }
        commands += joined.substr(i + 1, end - i - 1);
        commands += '\n';
        i = end - 1;
    }
    if (commands.empty()) return false;
    Cbuf_AddText(commands.c_str());
    return true;
}

// ---------------------------------------------------------------------------------------
// Commands and arguments

void Cmd_AddCommand(const char* name, cmd_handler_fn handler)
{
    if (cvar_t* var = Cvar_Lookup(name); var && var->string[0]) {
        Com_PrintMessage("WARNING: Cmd_AddCommand: %s already defined as a var\n", name);
        return;
    }
    for (const command_t* cmd = cmd_functions; cmd; cmd = cmd->next) {
        if (std::strcmp(name, cmd->name) == 0) {
            Com_PrintMessage("WARNING: Cmd_AddCommand: %s already defined\n", name);
            return;
        }
    }
    auto* cmd = static_cast<command_t*>(Z_Alloc(sizeof(command_t)));
    cmd->name = name;
    cmd->handler = handler;
    cmd->next = cmd_functions;
    cmd_functions = cmd;
}

void Cmd_Shutdown()
{
    while (command_t* cmd = cmd_functions) {
        cmd_functions = cmd->next;
        Z_Free(cmd);
    }
    while (alias_t* a = cmd_alias) {
        cmd_alias = a->next;
        Z_Free(a->value);
        Z_Free(a);
    }
    cmd_ring.head = cmd_ring.count = 0;
    defer_size = 0;
    cmd_wait = false;
    current_origin = cmd_origin_t::local;
    peer_filter = nullptr;
}

void Cmd_RemoveCommand(const char* name)
{
    for (command_t** link = &cmd_functions; *link; link = &(*link)->next) {
        if (std::strcmp(name, (*link)->name) == 0) {
            command_t* cmd = *link;
            *link = cmd->next;
            Z_Free(cmd);
            return;
        }
    }
    Com_PrintMessage("Cmd_RemoveCommand: %s not added\n", name);
}

const char* Cmd_CompleteName(const char* partial)
{
    // Whole names first, commands before aliases; then the first name the text begins.
    for (const command_t* cmd = cmd_functions; cmd; cmd = cmd->next)
        if (std::strcmp(partial, cmd->name) == 0) return cmd->name;
    for (const alias_t* a = cmd_alias; a; a = a->next)
        if (std::strcmp(partial, a->name) == 0) return a->name;
    size_t n = std::strlen(partial);
    for (const command_t* cmd = cmd_functions; cmd; cmd = cmd->next)
        if (std::strncmp(partial, cmd->name, n) == 0) return cmd->name;
    for (const alias_t* a = cmd_alias; a; a = a->next)
        if (std::strncmp(partial, a->name, n) == 0) return a->name;
    return nullptr;
}

void Cmd_ForEachName(void (*fn)(const char* name, void* user), void* user)
{
    for (const command_t* cmd = cmd_functions; cmd; cmd = cmd->next) fn(cmd->name, user);
}

bool Cmd_Exists(const char* name)
{
    for (const command_t* cmd = cmd_functions; cmd; cmd = cmd->next)
        if (std::strcmp(name, cmd->name) == 0) return true;
    return false;
}

int Cmd_ArgCount() { return cmd_argc; }
const char* Cmd_ArgAt(int index) { return index >= 0 && index < cmd_argc ? cmd_argv[index] : ""; }
const char* Cmd_ArgLine() { return cmd_args; }

const char* Cmd_ExpandMacros(const char* text)
{
    std::size_t length = std::strlen(text);
    if (length >= kMaxLineChars) {
        Com_PrintMessage("Line exceeded %i chars, discarded.\n", kMaxLineChars);
        return nullptr;
    }
    std::memcpy(expanded, text, length + 1);

    bool inquote = false;
    int count = 0;
    for (std::size_t i = 0; i < length;) {
        if (expanded[i] == '"') inquote = !inquote;
        if (inquote || expanded[i] != '$') {
            i++;
            continue;
        }
        const char* cursor = expanded + i + 1;
        const char* token = Com_NextToken(&cursor);
        if (!cursor) {
            i++;
            continue;
        }
        std::string name = token;
        const char* value = Cvar_StringOf(name.c_str());
        std::size_t value_length = std::strlen(value);
        std::size_t tail_at = static_cast<std::size_t>(cursor - expanded);
        std::size_t tail_length = length - tail_at;
        if (i + value_length + tail_length >= kMaxLineChars) {
            Com_PrintMessage("Expanded line exceeded %i chars, discarded.\n", kMaxLineChars);
            return nullptr;
        }
        std::string tail(expanded + tail_at, tail_length);
        std::memcpy(expanded + i, value, value_length);
        std::memcpy(expanded + i + value_length, tail.c_str(), tail_length + 1);
        length = i + value_length + tail_length;
        if (++count == kMacroLoopCount) {
            Com_PrintMessage("Macro expansion loop, discarded.\n");
            return nullptr;
        }
        // Scanning goes on at the inserted value, so values expand again.
    }
    if (inquote) {
        Com_PrintMessage("Line has unmatched quote, discarded.\n");
        return nullptr;
    }
    return expanded;
}

void Cmd_SplitLine(const char* text, bool expand)
{
    for (int i = 0; i < cmd_argc; i++) {
        Z_Free(cmd_argv[i]);
        cmd_argv[i] = nullptr;
    }
    cmd_argc = 0;
    cmd_args[0] = 0;
    if (!text) return;
    if (expand) {
        text = Cmd_ExpandMacros(text);
        if (!text) return;
    }

    int tokens = 0;
    for (;;) {
        while (*text && *text != '\n' && static_cast<unsigned char>(*text) <= ' ') text++;
        if (*text == '\n' || *text == 0) return;
        if (tokens == 1) {
            std::size_t n = std::strlen(text);
            if (n > kMaxLineChars - 1) n = kMaxLineChars - 1;
            std::memcpy(cmd_args, text, n);
            cmd_args[n] = 0;
            while (n > 0 && static_cast<unsigned char>(cmd_args[n - 1]) < 33) cmd_args[--n] = 0;
        }
        const char* token = Com_NextToken(&text);
        if (!text) return;
        if (cmd_argc < kMaxArgs) cmd_argv[cmd_argc++] = Z_CopyString(token);
        tokens++;
    }
}

void Cmd_RunLine(const char* text) { RunLine(text, current_origin); }
void Cmd_RunLineFrom(const char* text, cmd_origin_t origin) { RunLine(text, origin); }
