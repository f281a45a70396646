// Structured log: the level tables and the gate, the record ring, print-line assembly,
// events, the file line format and the log file with its write buffer.
#include "common/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/common.h"
#include "common/files.h"
#include "common/log_safetext.h"
#include "sys/sys.h"


// Takes print fragments and named events, filters them by area and level, and keeps the accepted
// ones in an in-memory ring. Prints are assembled into lines first; both kinds are masked, offered
// to the console sink and stored by AppendRecord, which also feeds the buffered log file. Opening
// a file replays what the ring still holds. The gate combines the console, keep and file levels,
// so it must be rebuilt after a table changes or the file opens or closes. A recursive lock guards
// appends, and the functions with Locked in their names leave taking it to the caller.
unsigned char log_gate[LOG_AREA_COUNT];
unsigned char log_file_levels[LOG_AREA_COUNT];
unsigned char log_console_levels[LOG_AREA_COUNT];
unsigned char log_keep_levels[LOG_AREA_COUNT];
log_sink_fn log_console_sink;

namespace {

constexpr const char* area_names[LOG_AREA_COUNT] = {
    "core", "fs", "net", "server", "client", "game", "sound",
    "input", "video", "render", "model", "map", "perf",
};
constexpr const char* level_names[LOG_LEVEL_COUNT] = {"off", "error", "warn", "info", "debug", "trace"};

// Used as a format string by Log_ApplyLevelText: the three arguments are the cvar name, the
// rejected value and the fallback, in that order.
constexpr const char* level_help =
    "WARNING: %s \"%s\": expected levels like \"info,render=debug,net=off\" (levels off error warn "
    "info debug trace; areas core fs net server client game sound input video render model map perf); "
    "using \"%s\"\n";

constexpr int max_token = 64;            // a level token of this length or more fails
constexpr int max_record_length = 65535;
constexpr int quote_buffers = 8;
constexpr int quote_limit = 1018;        // a quoted value stops before this many characters
constexpr int line_limit = 4350;         // characters of a file line before its newline

struct record_t {
    double time;
    int frame;
    int ms;
    unsigned offset;   // running text count when the text began
    // Sixteen bits wide, which is why AppendRecord cuts text at max_record_length before storing
    // it.
    uint16_t length;
    uint8_t level;
    uint8_t area;
    uint8_t flags;
};

// Re-entrant so that appends, record reads and the crash reporter may nest; statically
// initialised so that a print from any static constructor finds it ready.
pthread_mutex_t log_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

bool initialised;
bool clock_running;
double clock_start_us;
int log_frame;

record_t records[LOG_RING_RECORDS];
char text_ring[LOG_RING_TEXT];
// Both counts only grow and are reduced modulo the ring size when used. record_count is therefore
// also the index the next record will get, which is the number handed to the console sink.
unsigned record_count;
unsigned text_count;
unsigned level_counts[LOG_LEVEL_COUNT];

// A print line that may be built over several calls. The fragment that opens it fixes the area and
// flags, while a later fragment can still make the level more severe.
struct pending_line_t {
    bool active;
    int area;
    int level;
    unsigned flags;
    int length;
    char text[LOG_MAX_LINE + 1];
};
pending_line_t pending;

int file_fd = -1;
char file_path[LOG_MAX_PATH];
char file_buffer[LOG_FILE_BUFFER];
// Bytes in file_buffer that have not been written to file_fd yet.
int file_waiting;

char quoted[quote_buffers][LOG_MAX_QUOTED];
unsigned quote_next;

// Developer and verbose as last applied to the console levels.
float applied_developer;
float applied_verbose;

int ClampArea(int area) { return area < 0 || area >= LOG_AREA_COUNT ? LOG_AREA_CORE : area; }
int ClampLevel(int level) { return level < LOG_LEVEL_OFF ? LOG_LEVEL_OFF : level > LOG_LEVEL_TRACE ? LOG_LEVEL_TRACE : level; }

cvar_t* FindCvar(const char* name) { return Cvar_Lookup(name); }

const char* CvarText(const char* name)
{
    cvar_t* var = FindCvar(name);
    return var && var->string ? var->string : nullptr;
}

float CvarValue(const char* name)
{
    cvar_t* var = FindCvar(name);
    return var ? var->value : 0.0f;
}

void PrintWarning(const char* text) { Com_PrintMessage("%s", text); }

// Game output at info or more severe reaches the console whatever con_loglevel says.
// Log_UpdateGate keeps a matching floor for that area, without which such lines would be stopped
// before this test.
bool ConsoleWants(int area, int level)
{
    return (area == LOG_AREA_GAME && level <= LOG_LEVEL_INFO) || level <= log_console_levels[area];
}

// A record is lost when its slot is reused or when newer text overwrites its own, whichever comes
// first. Many short lines exhaust the slots, a few long ones the text. Both tests measure distance
// back from the running counts.
bool RecordValid(unsigned index)
{
    if (index >= record_count || record_count - index > static_cast<unsigned>(LOG_RING_RECORDS)) return false;
    const record_t& r = records[index % LOG_RING_RECORDS];
    return text_count - r.offset <= static_cast<unsigned>(LOG_RING_TEXT);
}

// Copies up to size - 1 bytes of a valid record's text out of the ring and terminates it.
int CopyRecordText(const record_t& r, char* out, int size)
{
    int length = r.length < size - 1 ? r.length : size - 1;
    unsigned at = r.offset % LOG_RING_TEXT;
    int first = LOG_RING_TEXT - static_cast<int>(at);
    // Text may run past the end of the ring and go on at its start: with 10 bytes left before the
    // end and a length of 30, 10 are copied from there and 20 from the front.
    if (first > length) first = length;
    std::memcpy(out, text_ring + at, first);
    std::memcpy(out + first, text_ring, length - first);
    out[length] = 0;
    return length;
}

// Goes on after short writes and retries when a signal interrupts the call. It needs nothing but
// write(), so Log_WriteRing can use it from a signal handler.
void WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;   // a failed write is not reported
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void FlushLocked()
{
    if (file_fd >= 0 && file_waiting > 0) WriteAll(file_fd, file_buffer, file_waiting);
    // Cleared even when no file is open, so leftover bytes cannot turn up in a file opened later.
    file_waiting = 0;
}

void BufferWrite(const char* data, int length)
{
    if (file_fd < 0) return;
    // Flushing comes before the size test so that an oversized line, written directly, still lands
    // after the lines already waiting. It also means a buffered line is not split: with 100 bytes
    // free, a 150-byte line starts in an emptied buffer.
    if (file_waiting + length > LOG_FILE_BUFFER && file_waiting > 0) FlushLocked();
    if (length > LOG_FILE_BUFFER) {
        WriteAll(file_fd, data, length);
        return;
    }
    std::memcpy(file_buffer + file_waiting, data, length);
    file_waiting += length;
}

bool FileTakes(int area, int level, unsigned flags)
{
    return level <= log_file_levels[area] || (flags & LOG_FLAG_FORCE);
}

// Caller holds the lock; text is already masked.
void AppendRecord(int area, int level, unsigned flags, const char* text, int length)
{
    if (length > max_record_length) length = max_record_length;
    record_t& r = records[record_count % LOG_RING_RECORDS];
    r.time = Log_Seconds();
    r.frame = log_frame;
    r.ms = static_cast<int>(Sys_ClockMs());
    r.level = static_cast<uint8_t>(level);
    r.area = static_cast<uint8_t>(area);
    r.flags = static_cast<uint8_t>(flags);
    r.length = static_cast<uint16_t>(length);
    // Taken before text_count advances, so it marks the first byte. Only the text is stored,
    // without a terminator; CopyRecordText adds one.
    r.offset = text_count;
    unsigned at = text_count % LOG_RING_TEXT;
    int first = LOG_RING_TEXT - static_cast<int>(at);
    if (first > length) first = length;
    std::memcpy(text_ring + at, text, first);
    std::memcpy(text_ring, text + first, length - first);
    text_count += static_cast<unsigned>(length);
    record_count++;
    level_counts[level]++;

    // The ring has the record by now, so a line the file does not take can still be replayed into
    // a file opened later with higher levels.
    if (file_fd < 0 || !FileTakes(area, level, flags)) return;
    // Blank print lines stay in the ring but are left out of the file; the replay in Log_OpenPath
    // applies the same two tests.
    if (!(flags & LOG_FLAG_EVENT) && length == 0) return;
    static char line[LOG_MAX_FILE_LINE + 1];
    // Formatted with the record's own time rather than a new clock reading, so a later replay of
    // this record shows the same stamp.
    int n = Log_FormatLine(log_frame, area, level, flags, text, line, r.time);
    BufferWrite(line, n);
    // Errors and warnings go to disk at once, because lines still in the buffer would be lost if
    // the program died. Other levels wait for the buffer to fill unless log_flush is set.
    if (level == LOG_LEVEL_ERROR || level == LOG_LEVEL_WARN || CvarValue("log_flush") != 0.0f) FlushLocked();
}

// Accepts a single digit from 0 to 5 or a level name in either case, so "3" and "info" both give
// 3. Anything else gives -1.
int ParseLevel(const char* text)
{
    if (text[0] >= '0' && text[0] <= '5' && text[1] == 0) return text[0] - '0';
    for (int i = 0; i < LOG_LEVEL_COUNT; i++)
        if (Com_CompareNoCase(text, level_names[i]) == 0) return i;
    return -1;
}

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == ';'; }

// Releases the lock on every return path. Guards may nest within a thread because the mutex is
// recursive; Log_OpenPath depends on that when it calls Log_OldestRecord.
struct lock_guard_t {
    lock_guard_t() { Log_Lock(); }
    ~lock_guard_t() { Log_Unlock(); }
    lock_guard_t(const lock_guard_t&) = delete;
    lock_guard_t& operator=(const lock_guard_t&) = delete;
};

}  // namespace

// Out-of-range numbers still yield a name: a bad area reads as the core area, a level above trace
// as "trace" and a negative one as "off".
const char* Log_AreaName(int area) { return area_names[ClampArea(area)]; }
const char* Log_LevelName(int level) { return level_names[ClampLevel(level)]; }

void Log_Lock() { pthread_mutex_lock(&log_lock); }
void Log_Unlock() { pthread_mutex_unlock(&log_lock); }
// Also succeeds when the calling thread already holds the lock, since the mutex is recursive; each
// success needs its own Log_Unlock.
bool Log_TryLock() { return pthread_mutex_trylock(&log_lock) == 0; }

bool Log_IsInitialised() { return initialised; }

namespace {
// A fatal system error is the last record of the log, and the file is closed behind it.
void ReportFatal(const char* text)
{
    if (Log_Passes(LOG_AREA_CORE, LOG_LEVEL_ERROR))
        Log_Event(LOG_AREA_CORE, LOG_LEVEL_ERROR, "sys.error", "msg=%s", Log_QuoteText(text));
    // Closing writes out the waiting lines. They sit in this module's own buffer, which process
    // exit would not flush.
    Log_CloseFile();
}
}  // namespace

void Log_Init()
{
    if (initialised) return;
    // Set before the rest of the work because prints and events call Log_Init when it is false;
    // one made during initialisation would otherwise recurse.
    initialised = true;
    Sys_SetFatalReport(ReportFatal);
    clock_start_us = Sys_Microseconds();
    clock_running = true;
    std::memset(log_keep_levels, LOG_LEVEL_DEBUG, sizeof log_keep_levels);
    std::memset(log_console_levels, LOG_LEVEL_INFO, sizeof log_console_levels);
    log_console_levels[LOG_AREA_PERF] = LOG_LEVEL_WARN;
    std::memset(log_file_levels, LOG_LEVEL_OFF, sizeof log_file_levels);
    // The gate starts at zero, so it must be built before the start-up records, or ordinary events
    // logged there would be dropped.
    Log_UpdateGate();
    Log_StartupRecords();
}

double Log_Seconds()
{
    if (!clock_running) return 0.0;
    return (Sys_Microseconds() - clock_start_us) * 1e-6;
}

int Log_GetFrame() { return log_frame; }
void Log_AdvanceFrame() { log_frame++; }

unsigned Log_CountAtLevel(int level)
{
    if (level < 0 || level >= LOG_LEVEL_COUNT) return 0;
    return level_counts[level];
}

unsigned Log_RecordCount() { return record_count; }

// ---------------------------------------------------------------------------------------
// Level tables and the gate

int Log_ParseLevels(const char* setting, unsigned char table[LOG_AREA_COUNT])
{
    // Areas the setting never mentions end up off. Tokens apply from left to right:
    // "info,render=debug" sets all to 3 and then render to 4, while "render=debug,info" puts
    // render back to 3. A failure can leave the table partly filled, so the caller must fill it
    // again.
    std::memset(table, LOG_LEVEL_OFF, LOG_AREA_COUNT);
    if (!setting) return 1;
    const char* p = setting;
    for (;;) {
        while (IsSeparator(*p)) p++;
        if (!*p) return 1;
        const char* start = p;
        while (*p && !IsSeparator(*p)) p++;
        // At most 63 characters pass, which leaves room in token for the terminator.
        if (p - start >= max_token) return 0;
        char token[max_token];
        std::memcpy(token, start, p - start);
        token[p - start] = 0;

        char* equals = std::strchr(token, '=');
        int level = ParseLevel(equals ? equals + 1 : token);
        if (level < 0) return 0;
        // Cutting at the equals sign leaves just the area name for the comparisons below.
        // "*=debug" then acts like a bare "debug".
        if (equals) *equals = 0;
        if (!equals || std::strcmp(token, "*") == 0) {
            std::memset(table, level, LOG_AREA_COUNT);
            continue;
        }
        int area = -1;
        for (int i = 0; i < LOG_AREA_COUNT; i++)
            if (Com_CompareNoCase(token, area_names[i]) == 0) area = i;
        if (area < 0) return 0;
        table[area] = static_cast<unsigned char>(level);
    }
}

void Log_ApplyLevels(const char* cvar_name, const char* fallback, unsigned char table[LOG_AREA_COUNT])
{
    const char* value = CvarText(cvar_name);
    // The fallback stands in only for a missing cvar or one without a string. A cvar whose text
    // holds no tokens is a valid setting and turns all areas off.
    Log_ApplyLevelText(cvar_name, value ? value : fallback, fallback, table);
}

void Log_ApplyLevelText(const char* cvar_name, const char* value, const char* fallback,
                        unsigned char table[LOG_AREA_COUNT])
{
    if (Log_ParseLevels(value, table)) return;
    // Overwrites whatever the failed parse left behind, and does so before the warning is printed,
    // so that print already meets a complete table.
    Log_ParseLevels(fallback, table);
    char text[1024];
    std::snprintf(text, sizeof text, level_help, cvar_name, value, fallback);
    PrintWarning(text);
}

void Log_UpdateGate()
{
    for (int i = 0; i < LOG_AREA_COUNT; i++) {
        unsigned char g = log_console_levels[i];
        if (log_keep_levels[i] > g) g = log_keep_levels[i];
        // File levels count only while a file is open. With console 3, keep 4 and file 5 the gate
        // is 5, and it drops to 4 once the file closes.
        if (file_fd >= 0 && log_file_levels[i] > g) g = log_file_levels[i];
        if (i == LOG_AREA_GAME && g < LOG_LEVEL_INFO) g = LOG_LEVEL_INFO;
        log_gate[i] = g;
    }
}

void Log_ReadConsoleLevels()
{
    Log_ApplyLevels("con_loglevel", "info,perf=warn", log_console_levels);
    applied_developer = CvarValue("developer");
    applied_verbose = CvarValue("verbose");
    // Developer and verbose together raise areas below debug, including perf from its default of
    // warn; areas already at trace stay there. The caller must rebuild the gate afterwards.
    if (applied_developer != 0.0f && applied_verbose != 0.0f)
        for (unsigned char& level : log_console_levels)
            if (level < LOG_LEVEL_DEBUG) level = LOG_LEVEL_DEBUG;
}

bool Log_ReapplySettings()
{
    cvar_t* var = FindCvar("log_file");
    if (var && var->modified) {
        // Cleared before acting on it, so a change made while the file is being reopened is
        // noticed on the next call.
        var->modified = 0;
        {
            lock_guard_t guard;
            Log_CloseFileLocked();
        }
        Log_OpenFile();
    }
    if ((var = FindCvar("log_level")) && var->modified) {
        var->modified = 0;
        Log_ApplyLevels("log_level", "info", log_file_levels);
    }
    if ((var = FindCvar("log_keep")) && var->modified) {
        var->modified = 0;
        Log_ApplyLevels("log_keep", "debug", log_keep_levels);
    }
    bool console = false;
    var = FindCvar("con_loglevel");
    // The developer and verbose values are compared with those last applied, so their modified
    // flags are neither needed nor touched here. The function returns true only when this branch
    // has reread the console levels.
    if ((var && var->modified) || CvarValue("developer") != applied_developer ||
        CvarValue("verbose") != applied_verbose) {
        if (var) var->modified = 0;
        Log_ReadConsoleLevels();
        console = true;
    }
    Log_UpdateGate();
    return console;
}

// ---------------------------------------------------------------------------------------
// Prints and events

void Log_AddPrint(int area, int level, unsigned flags, const char* text)
{
    if (!initialised) Log_Init();
    if (!text) return;
    area = ClampArea(area);
    level = ClampLevel(level);
    lock_guard_t guard;
    const char* p = text;
    // Handles one piece per pass, up to and including a line ending. "a\nb" completes the line "a"
    // and leaves "b" pending for the next call.
    while (*p) {
        const char* end = p;
        while (*end && *end != '\n' && *end != '\r') end++;
        char ending = *end;
        if (ending) end++;

        if (!pending.active) {
            pending = {};
            pending.active = true;
            pending.area = area;
            pending.level = level;
            pending.flags = flags & ~LOG_FLAG_EVENT;
            // A leading byte of 1 or 2 marks a highlighted line and is dropped from the text. It
            // is looked for only where a line begins, not in later fragments.
            if (*p == 1 || *p == 2) {
                pending.flags |= LOG_FLAG_HIGHLIGHT;
                p++;
            }
        } else if ((level == LOG_LEVEL_ERROR || level == LOG_LEVEL_WARN) && level < pending.level) {
            // Lower numbers are more severe. A warning (2) added to an info line (3) makes the
            // whole line a warning, while a warning added to an error line (1) changes nothing.
            pending.level = level;
        }
        const int line_area = pending.area;
        const int line_level = pending.level;
        const bool passes = line_level <= log_gate[line_area];

        // The console gets each piece at once, with its line ending, instead of waiting for the
        // line to be complete.
        if (passes && log_console_sink && ConsoleWants(line_area, line_level)) {
            char segment[LOG_MAX_LINE + 1];
            int length = static_cast<int>(end - p) < LOG_MAX_LINE ? static_cast<int>(end - p) : LOG_MAX_LINE;
            std::memcpy(segment, p, length);
            segment[length] = 0;
            // Masked in a copy, because pending.text must keep the raw bytes: a secret split over
            // two prints can be recognised only once the line is joined.
            Log_MaskSecrets(segment, sizeof segment);
            log_console_sink(line_area, line_level, pending.flags, segment, record_count);
        }
        if (passes) {
            int length = static_cast<int>(end - p) - (ending ? 1 : 0);
            // Text beyond LOG_MAX_LINE is dropped, but the scan goes on, so the line still ends at
            // its own newline.
            if (length > LOG_MAX_LINE - pending.length) length = LOG_MAX_LINE - pending.length;
            std::memcpy(pending.text + pending.length, p, length);
            pending.length += length;
            pending.text[pending.length] = 0;
        }
        if (ending == '\n') {
            if (passes) {
                Log_MaskSecrets(pending.text, sizeof pending.text);
                // The length is measured again because masking can make the text shorter or
                // longer.
                AppendRecord(line_area, line_level, pending.flags, pending.text,
                             static_cast<int>(std::strlen(pending.text)));
            }
            pending.active = false;
        } else if (ending == '\r') {
            pending.active = false;   // a line that rewrites itself leaves nothing behind
        }
        p = end;
    }
}

void Log_EventV(int area, int level, unsigned flags, const char* name, const char* format, va_list args)
{
    if (!initialised) Log_Init();
    area = ClampArea(area);
    level = ClampLevel(level);
    flags |= LOG_FLAG_EVENT;
    const bool forced = flags & LOG_FLAG_FORCE;
    // Tested before formatting and without the lock, so an event nobody wants costs little.
    if (!forced && level > log_gate[area]) return;

    char text[LOG_MAX_LINE + 1];   // room for the newline handed to the console
    int n = std::snprintf(text, LOG_MAX_LINE, "%s", name ? name : "");
    // snprintf returns the length the full text would have had, so n is cut back to what was
    // really stored. The formatted part below gets the same treatment.
    if (n > LOG_MAX_LINE - 1) n = LOG_MAX_LINE - 1;
    if (format && *format && n < LOG_MAX_LINE - 1) {
        text[n++] = ' ';
        int more = std::vsnprintf(text + n, LOG_MAX_LINE - n, format, args);
        if (more > 0) n += more < LOG_MAX_LINE - 1 - n ? more : LOG_MAX_LINE - 1 - n;
        text[n] = 0;
    }

    lock_guard_t guard;
    Log_MaskSecrets(text, LOG_MAX_LINE);
    n = static_cast<int>(std::strlen(text));
    if (log_console_sink && ConsoleWants(area, level)) {
        // The newline exists only for the sink and is taken off again before the text becomes a
        // record.
        text[n] = '\n';
        text[n + 1] = 0;
        log_console_sink(area, level, flags, text, record_count);
        text[n] = 0;
    }
    // A forced event is stored whatever the gate says, but the console test above still follows
    // the ordinary levels.
    if (level <= log_gate[area] || forced) AppendRecord(area, level, flags, text, n);
}

void Log_Event(int area, int level, const char* name, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log_EventV(area, level, 0, name, format, args);
    va_end(args);
}

// Recorded as a core debug event. The force flag carries it past the gate and the file levels, so
// it reaches the ring and an open file even when debug is off.
void Log_ForcedEvent(const char* name, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log_EventV(LOG_AREA_CORE, LOG_LEVEL_DEBUG, LOG_FLAG_FORCE, name, format, args);
    va_end(args);
}

// ---------------------------------------------------------------------------------------
// Line format

const char* Log_QuoteText(const char* text)
{
    // The result lives in one of eight rotating buffers, so several can be used in one statement,
    // as Log_OpenPath does with three. The eighth call after this one overwrites it.
    char* out = quoted[quote_next++ % quote_buffers];
    if (!text) text = "";
    // Empty text counts as not plain and comes out as a pair of quotes, so a key never stands
    // without a value.
    bool plain = *text != 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && plain; p++)
        if (*p <= 32 || *p >= 127 || *p == '"' || *p == '=' || *p == '\\') plain = false;
    safe_text_t value(out, LOG_MAX_QUOTED);
    if (plain) return value.Text(text).buffer;
    value.Char('"');
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        // The high bit is dropped before escaping: byte 0xE1 becomes 0x61, the letter a, and 0x8A
        // becomes a newline and is written as \n.
        unsigned c = *p & 0x7f;
        char piece[8];
        safe_text_t escaped(piece, sizeof piece);
        if (c == '"' || c == '\\')
            escaped.Char('\\').Char(static_cast<char>(c));
        else if (c == '\n')
            escaped.Text("\\n");
        else if (c == '\t')
            escaped.Text("\\t");
        else if (c < 32 || c == 127)
            escaped.Text("\\x").Hex(c, 2);
        else
            escaped.Char(static_cast<char>(c));
        // A piece is added whole or not at all, so a long value never ends in the middle of an
        // escape such as \x07.
        if (value.length + escaped.length >= static_cast<size_t>(quote_limit)) break;
        value.Text(piece);
    }
    return value.Char('"').buffer;
}

int Log_FormatLine(int frame, int area, int level, unsigned flags, const char* text, char* buffer, double time)
{
    if (!text) text = "";
    safe_text_t line(buffer, line_limit + 1);
    line.Text("t=").Fixed(time, 3).Text(" f=").Signed(frame).Text(" lvl=").Text(Log_LevelName(level));
    line.Text(" area=").Text(Log_AreaName(area));
    // Event text already consists of a name and its fields and goes in as it is; print text
    // becomes one quoted value. A core info print of hi in frame 7 at 1.5 seconds gives "t=1.500
    // f=7 lvl=info area=core ev=print msg=hi".
    if (flags & LOG_FLAG_EVENT)
        line.Text(" ev=").Text(text);
    else
        line.Text(" ev=print").Text((flags & LOG_FLAG_CHAT) ? " chat=1" : "").Text(" msg=").Text(Log_QuoteText(text));
    size_t n = line.length;
    // Added by hand after the limited text, so even a line that was cut short ends in a newline.
    // The buffer needs room for this and the terminator beyond line_limit.
    buffer[n++] = '\n';
    buffer[n] = 0;
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------
// The ring

unsigned Log_OldestRecord()
{
    lock_guard_t guard;
    unsigned i = record_count > static_cast<unsigned>(LOG_RING_RECORDS) ? record_count - LOG_RING_RECORDS : 0;
    while (i < record_count && !RecordValid(i)) i++;
    // Equals record_count when no record is left, so a loop from here up to the count simply does
    // nothing.
    return i;
}

int Log_GetRecord(unsigned index, log_record_copy_t* out, char* text_buffer)
{
    lock_guard_t guard;
    if (!RecordValid(index)) return 0;
    const record_t& r = records[index % LOG_RING_RECORDS];
    out->index = index;
    out->time = r.time;
    out->frame = r.frame;
    out->ms = r.ms;
    out->level = r.level;
    out->area = r.area;
    out->flags = r.flags;
    // The text is copied out under the lock into the caller's buffer, which must hold LOG_MAX_LINE
    // + 1 bytes. The copy stays intact when the ring later overwrites the record.
    out->length = CopyRecordText(r, text_buffer, LOG_MAX_LINE + 1);
    out->text = text_buffer;
    return 1;
}

int Log_CopyText(unsigned index, char* buffer, int size)
{
    if (size <= 0) return -1;
    lock_guard_t guard;
    // A return of -1 means the record is gone or the buffer has no size; 0 is a valid record with
    // empty text.
    if (!RecordValid(index)) return -1;
    return CopyRecordText(records[index % LOG_RING_RECORDS], buffer, size);
}

// Goes straight to the ring and the file, past the gate, the masking and the console sink. The
// caller must hold the lock and pass text that is not null.
void Log_AppendLocked(int area, int level, unsigned flags, const char* text)
{
    AppendRecord(ClampArea(area), ClampLevel(level), flags, text, static_cast<int>(std::strlen(text)));
}

void Log_WriteRing(int fd)
{
    // Static buffers: the crash reporter calls this from a signal handler.
    static char text[LOG_MAX_LINE + 1];
    static char line[LOG_MAX_FILE_LINE + 1];
    // Takes no lock itself and writes straight to fd, past the log file's buffer and levels, so
    // every record still valid is written.
    unsigned i = record_count > static_cast<unsigned>(LOG_RING_RECORDS) ? record_count - LOG_RING_RECORDS : 0;
    for (; i < record_count; i++) {
        if (!RecordValid(i)) continue;
        const record_t& r = records[i % LOG_RING_RECORDS];
        CopyRecordText(r, text, sizeof text);
        int n = Log_FormatLine(r.frame, r.area, r.level, r.flags, text, line, r.time);
        WriteAll(fd, line, n);
    }
}

// ---------------------------------------------------------------------------------------
// The log file

bool Log_FileIsOpen() { return file_fd >= 0; }
const char* Log_FilePath() { return file_fd >= 0 ? file_path : ""; }

void Log_OpenFile()
{
    const char* name = CvarText("log_file");
    if (!name || !*name) return;
    char path[1024];
    // An absolute path or one with a colon is used as given; other names are placed under the game
    // folder, or the working folder when that name is empty.
    if (name[0] == '/' || name[0] == '\\' || std::strchr(name, ':'))
        std::snprintf(path, sizeof path, "%s", name);
    else
        std::snprintf(path, sizeof path, "%s/%s", FS_GameDirName()[0] ? FS_GameDirName() : ".", name);
    Log_OpenPath(path);
}

void Log_OpenPath(const char* host_path)
{
    if (!initialised) Log_Init();
    if (file_fd >= 0) Log_CloseFile();
    char path[1024];
    std::snprintf(path, sizeof path, "%s", host_path);
    for (char* c = path; *c; c++)
        if (*c == '\\') *c = '/';

    // A path cut to fit would name some other file: refuse it instead.
    int fd = -1;
    // Preset so that a path refused for its length, for which open() is never called, still
    // reports a fitting error.
    int error = ENAMETOOLONG;
    if (std::strlen(path) < LOG_MAX_PATH) {
        // Creates the parent folders one by one: "/a/b/x.log" makes "/a" and then "/a/b". Starting
        // at the second character avoids an empty path for the leading slash. Results are ignored
        // because a folder may already exist, and a real failure shows up in open().
        for (char* c = path + 1; *c; c++) {
            if (*c != '/') continue;
            *c = 0;
            mkdir(path, 0755);
            *c = '/';
        }
        fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        error = errno;
    }
    if (fd < 0) {
        char text[1200];
        std::snprintf(text, sizeof text, "WARNING: log_file: cannot open %s (error %u)\n", path,
                      static_cast<unsigned>(error));
        PrintWarning(text);
        return;
    }

    // Held from here to the end, so no other thread can append between the replay and live
    // logging; records are neither missed nor written twice.
    lock_guard_t guard;
    // Must be set before Log_UpdateGate, which counts the file levels only while a file is open.
    file_fd = fd;
    std::snprintf(file_path, sizeof file_path, "%.*s", LOG_MAX_PATH - 1, path);   // longer paths were refused above
    file_waiting = 0;
    Log_UpdateGate();

    unsigned oldest = Log_OldestRecord();
    static char line[LOG_MAX_FILE_LINE + 1 + LOG_MAX_QUOTED * 3];
    const char* quoted_path = Log_QuoteText(file_path);
    const char* quoted_level = Log_QuoteText(CvarText("log_level"));
    const char* quoted_keep = Log_QuoteText(CvarText("log_keep"));
    int n = std::snprintf(line, sizeof line,
                          "t=%.3f f=%d lvl=info area=core ev=log.start file=%s log_level=%s log_keep=%s replay_from=%u\n",
                          Log_Seconds(), log_frame, quoted_path, quoted_level, quoted_keep, oldest);
    BufferWrite(line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);

    static char text[LOG_MAX_LINE + 1];
    for (unsigned i = oldest; i < record_count; i++) {
        if (!RecordValid(i)) continue;
        const record_t& r = records[i % LOG_RING_RECORDS];
        // Uses the file levels as they stand now, not those in force when the record was made.
        if (!FileTakes(r.area, r.level, r.flags)) continue;
        if (!(r.flags & LOG_FLAG_EVENT) && r.length == 0) continue;
        CopyRecordText(r, text, sizeof text);
        n = Log_FormatLine(r.frame, r.area, r.level, r.flags, text, line, r.time);
        BufferWrite(line, n);
    }
    FlushLocked();
}

// Leaves the gate alone, so the caller must rebuild it; Log_ReapplySettings does so at its end and
// Log_CloseFile directly afterwards.
void Log_CloseFileLocked()
{
    FlushLocked();
    if (file_fd >= 0) close(file_fd);
    file_fd = -1;
    file_path[0] = 0;
}

void Log_CloseFile()
{
    if (!initialised) return;
    lock_guard_t guard;
    Log_CloseFileLocked();
    Log_UpdateGate();
}

void Log_FlushFile()
{
    lock_guard_t guard;
    FlushLocked();
}

// ---------------------------------------------------------------------------------------
// Secrets

namespace {

constexpr const char secret_mask[] = "********";

// The end of the string counts as a boundary, as do spaces, quotes and the separators found in
// settings and commands.
bool SecretBoundary(char c)
{
    return c == 0 || std::isspace(static_cast<unsigned char>(c)) || std::strchr("\"'=\\;,", c) != nullptr;
}

// Masks the secret only where it stands as a whole word: abc is replaced in "x=abc;" but not in
// "abcd". The secret must not be empty, as strstr would then match at every position.
void MaskValue(char* text, int size, const char* secret)
{
    const size_t length = std::strlen(secret);
    char* p = text;
    while ((p = std::strstr(p, secret)) != nullptr) {
        if ((p != text && !SecretBoundary(p[-1])) || !SecretBoundary(p[length])) {
            p++;
            continue;
        }
        // Replace in place, moving the tail; the text stays within size.
        const size_t mask = sizeof secret_mask - 1;
        size_t tail = std::strlen(p + length);
        // Room is what remains for mask and tail before the terminator. With size 16 and a match
        // at offset 10 it is 5, so five asterisks are written and the tail is dropped.
        size_t room = static_cast<size_t>(size) - 1 - static_cast<size_t>(p - text);
        size_t put = mask < room ? mask : room;
        size_t keep = tail < room - put ? tail : room - put;
        std::memmove(p + put, p + length, keep);
        std::memcpy(p, secret_mask, put);
        p[put + keep] = 0;
        // Searching resumes behind the mask, so a secret made of asterisks cannot match its own
        // replacement for ever.
        p += put;
    }
}

}  // namespace

bool Log_IsSecretName(const char* name)
{
    if (!name) return false;
    // Matches anywhere in the name and in either case, so a name with a prefix or suffix around
    // the word counts too.
    return strcasestr(name, "password") != nullptr;
}

void Log_MaskSecrets(char* text, int size)
{
    if (!text || size <= 0) return;
    // Works from the values the cvars hold at this moment, so text has to be masked before it is
    // stored; a value changed since then would no longer be recognised.
    for (const cvar_t* var = Cvar_First(); var; var = var->next)
        if (var->string && var->string[0] && Log_IsSecretName(var->name)) MaskValue(text, size, var->string);
}
