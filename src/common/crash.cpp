// Crash reporter: the fault handlers and their alternate stack, the report files
// (crash_report: .log and .dmp under crash/), kinds of faults and code-address texts.
// Everything reachable from the fault handler uses only open/read/write/close/mkdir and
// plain memory work on buffers prepared in advance.
#include "common/crash.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/log.h"
#include "common/log_safetext.h"
#include "shared/fault_codes.h"

namespace {

// Turns a fatal signal or a fatal message into a report on disk. Crash_Install prepares the
// folder, program name and time offset, then hooks the signals; a fault enters FaultHandler, which
// lets one thread into Crash_WriteReport and afterwards ends the process by the same signal. The
// report takes a snapshot of the process's memory map in maps_text, and the address lookups parse
// that text in place, so ReadMaps must come before them. A fault yields a .log and a .dmp sharing
// one base name, a message only the .log.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Static and separate from the normal stack, since a stack overflow leaves no room there for the
// handler to run.
constexpr size_t alt_stack_size = 256 * 1024;
constexpr size_t max_path = 512;
constexpr size_t max_summary = 1024;
constexpr size_t maps_size = 1 << 20;
// WriteStack looks at no more than 2048 words of 8 bytes, 16 KiB, and stops earlier once
// stack_lines addresses are written.
constexpr int stack_words = 2048;
constexpr int stack_lines = 32;
constexpr size_t dump_stack_bytes = 64 * 1024;
// Words below 64 KiB are taken for small numbers and skipped, which spares a parse of the memory
// map for each.
constexpr unsigned long long min_code_word = 0x10000;

struct kind_t {
    unsigned code;
    const char* name;
};
constexpr kind_t kinds[] = {
    {0xC0000005, "access_violation"},     {0x80000002, "misalignment"},
    {0xC0000006, "in_page_error"},        {0xC000001D, "illegal_instruction"},
    {0xC000008C, "array_bounds"},         {0xC000008E, "float_divide_by_zero"},
    {0xC0000090, "float_invalid"},        {0xC0000094, "divide_by_zero"},
    {0xC0000096, "privileged_instruction"}, {0xC00000FD, "stack_overflow"},
};

alignas(16) char alt_stack[alt_stack_size];
// Set by the first fault and not cleared again, so a process writes at most one fault report.
std::atomic<int> reported;
char folder[max_path];
char program[128] = "drovack_dvx";
// Tells the handler that Prepare has run, so it needn't call the C library's time-zone code during
// a fault.
bool prepared;
long utc_offset;   // seconds east of UTC, taken when the handlers were installed
char last_report[max_path];
char maps_text[maps_size];
size_t maps_length;

// One parsed line of the memory map. The path isn't copied or terminated by a zero, so it must be
// used with path_length and is stale after the next ReadMaps.
struct mapping_t {
    unsigned long long start, end, offset;
    bool read;
    bool exec;
    const char* path;   // points into maps_text, ended by '\n'
    size_t path_length;
};

// ---- small helpers usable in the handler

void WriteAll(int fd, const char* data, size_t length)
{
    // A write may take only part of the data, so the loop moves on by what was accepted. An
    // interrupted call is repeated; any other failure drops the rest, so that reporting can carry
    // on.
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

void ReadMaps()
{
    // Reset first, so that a failed open leaves an empty map and every lookup simply finds
    // nothing.
    maps_length = 0;
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // The kernel hands this file out in pieces, hence the loop. One byte stays reserved for the
    // terminator, and a longer map is cut.
    while (maps_length < maps_size - 1) {
        ssize_t n = read(fd, maps_text + maps_length, maps_size - 1 - maps_length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        maps_length += static_cast<size_t>(n);
    }
    close(fd);
    maps_text[maps_length] = 0;
}

// Leaves p on the first character that isn't a lowercase hex digit: "1f-" gives 31 with p at the
// dash. Without digits the result is 0 and p doesn't move.
unsigned long long ParseHex(const char*& p, const char* end)
{
    unsigned long long v = 0;
    for (; p < end; p++) {
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) break;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

// Parses the line at *cursor ("start-end perms offset dev inode   path") and advances.
bool NextMapping(const char*& cursor, mapping_t& m)
{
    const char* end = maps_text + maps_length;
    if (cursor >= end) return false;
    const char* line_end = static_cast<const char*>(std::memchr(cursor, '\n', end - cursor));
    if (!line_end) line_end = end;
    const char* p = cursor;
    // Moves on before parsing, so a malformed line can't hold up the callers' loops. After an
    // unterminated last line the cursor lies past the end, which the test at the top catches.
    cursor = line_end + 1;
    m.start = ParseHex(p, line_end);
    if (p < line_end && *p == '-') p++;
    m.end = ParseHex(p, line_end);
    while (p < line_end && *p == ' ') p++;
    // The permissions are four characters such as "r-xp": position 0 is read, position 2 execute.
    m.read = line_end - p > 3 && p[0] == 'r';
    m.exec = line_end - p > 3 && p[2] == 'x';
    while (p < line_end && *p != ' ') p++;
    while (p < line_end && *p == ' ') p++;
    m.offset = ParseHex(p, line_end);
    for (int field = 0; field < 2; field++) {   // device and inode
        while (p < line_end && *p == ' ') p++;
        while (p < line_end && *p != ' ') p++;
    }
    while (p < line_end && *p == ' ') p++;
    // An anonymous mapping has nothing after the inode, so its path length is 0.
    m.path = p;
    m.path_length = static_cast<size_t>(line_end - p);
    return true;
}

bool FindMapping(unsigned long long address, mapping_t& found)
{
    const char* cursor = maps_text;
    mapping_t m;
    while (NextMapping(cursor, m))
        if (address >= m.start && address < m.end) {
            found = m;
            return true;
        }
    return false;
}

// The loaded module (a file mapping with code) holding address: its file name and base.
bool FindModule(unsigned long long address, const char*& name, size_t& name_length, unsigned long long& base)
{
    mapping_t hit;
    // Module paths are absolute. This turns away anonymous memory and bracketed entries such as
    // "[stack]".
    if (!FindMapping(address, hit) || hit.path_length == 0 || hit.path[0] != '/') return false;
    bool code = false;
    base = hit.start;
    const char* cursor = maps_text;
    mapping_t m;
    // One module is mapped as several segments, so all lines with the same path are visited to
    // find the lowest start. With segments at 0x1000 and 0x2000, address 0x2010 gets base 0x1000
    // and is later shown as +0x1010.
    while (NextMapping(cursor, m)) {
        if (m.path_length != hit.path_length || std::memcmp(m.path, hit.path, m.path_length) != 0) continue;
        if (m.start < base) base = m.start;
        code = code || m.exec;
    }
    // A data file mapped into memory has no executable segment and isn't a module.
    if (!code) return false;
    name = hit.path;
    name_length = hit.path_length;
    for (size_t i = 0; i < hit.path_length; i++)
        if (hit.path[i] == '/') {
            name = hit.path + i + 1;
            name_length = hit.path_length - i - 1;
        }
    return true;
}

// Gives "name+0xoffset" within a module, which stays the same when the module is loaded elsewhere
// in another run, or the plain address otherwise. ReadMaps must have run.
void AddressText(unsigned long long address, char out[160])
{
    safe_text_t text(out, 160);
    const char* name;
    size_t length;
    unsigned long long base;
    if (FindModule(address, name, length, base)) {
        // The name is cut to 120 characters so that "+0x" and up to 16 digits still fit into the
        // 160 bytes.
        for (size_t i = 0; i < length && i < 120; i++) text.Char(name[i]);
        text.Text("+0x").Hex(address - base, 1);
    } else {
        text.Text("0x").Hex(address, 8);
    }
}

// Local calendar time from seconds, without the C library's time-zone code.
void CivilTime(long long seconds, int& year, int& month, int& day, int& hour, int& minute, int& second)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division rounds towards zero, so a time before 1970 needs correcting: -1 second becomes day
    // -1 with 86399 left, 23:59:59 of the day before.
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    hour = static_cast<int>(rest / 3600);
    minute = static_cast<int>(rest / 60 % 60);
    second = static_cast<int>(rest % 60);
    days += 719468;   // days from 0000-03-01 to 1970-01-01
    // Years are counted from March, which puts the leap day last, and in eras of 400 years, each
    // exactly 146097 days. The adjustment makes negative days round down.
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long doe = days - era * 146097;
    // Takes the leap days out before dividing by 365. Day 0 of 1970 has era 4 and doe 135080,
    // giving yoe 369 and doy 306.
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // From March on, every five months span 153 days. For doy 306 mp is 10, which yields day 1 and
    // month 1.
    long long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March year before, so one is added: 369 + 1600 + 1 =
    // 1970.
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

void Prepare()
{
    char exe[max_path];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        std::strcpy(exe, "./drovack_dvx");
        n = static_cast<ssize_t>(std::strlen(exe));
    }
    // readlink doesn't terminate its result; the read above left one byte free for this.
    exe[n] = 0;
    char* slash = std::strrchr(exe, '/');
    safe_text_t(program, sizeof program).Text(slash ? slash + 1 : exe);
    // A folder already chosen, by Crash_SetFolder or an earlier call, is kept. Otherwise it is
    // "crash" beside the executable: /opt/game/drovack gives /opt/game/crash.
    if (!folder[0]) {
        // Cuts the file name off exe, so it must come after program has been taken from the same
        // buffer.
        if (slash) slash[1] = 0;
        safe_text_t(folder, sizeof folder).Text(slash ? exe : "").Text("crash");
    }
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    utc_offset = local.tm_gmtoff;
    prepared = true;
}

// Creates the .log under a name no earlier report has; returns its descriptor, base in out.
int CreateReportLog(char* base, size_t base_size)
{
    // The result is ignored: an existing folder is the usual case, and a real failure shows when
    // the file is opened.
    mkdir(folder, 0755);
    int year, month, day, hour, minute, second;
    CivilTime(static_cast<long long>(time(nullptr)) + utc_offset, year, month, day, hour, minute, second);
    for (int attempt = 1; attempt < 1000; attempt++) {
        safe_text_t b(base, base_size);
        b.Text(folder).Char('/').Text(program).Char('-').Unsigned(year);
        // Tens and units are written separately to keep leading zeros, so March becomes 03 and
        // names sort by time.
        b.Unsigned(month / 10).Unsigned(month % 10).Unsigned(day / 10).Unsigned(day % 10).Char('-');
        b.Unsigned(hour / 10).Unsigned(hour % 10).Unsigned(minute / 10).Unsigned(minute % 10);
        b.Unsigned(second / 10).Unsigned(second % 10);
        if (attempt > 1) b.Char('-').Unsigned(attempt);
        char path[max_path + 8];
        safe_text_t(path, sizeof path).Text(base).Text(".log");
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // O_EXCL makes the test for an existing name and the creation one step. Only a taken name
        // leads to another attempt, with "-2", "-3" and so on appended; another error would fail
        // for those names too.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

#if defined(__x86_64__)
struct reg_name_t {
    const char* name;
    int index;
};
constexpr reg_name_t registers[] = {
    {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
    {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"rip", REG_RIP}, {"r8", REG_R8},
    {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
    {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL},
};
unsigned long long Register(const ucontext_t* uc, int index)
{
    return static_cast<unsigned long long>(uc->uc_mcontext.gregs[index]);
}
unsigned long long StackPointer(const ucontext_t* uc) { return Register(uc, REG_RSP); }
unsigned long long ProgramCounter(const ucontext_t* uc) { return Register(uc, REG_RIP); }
// Page-fault error code: bit 1 a write, bit 4 an instruction fetch.
const char* AccessKind(const ucontext_t* uc)
{
    unsigned long long error = Register(uc, REG_ERR);
    return (error & 16) ? "execute" : (error & 2) ? "write" : "read";
}
#else
struct reg_name_t {
    const char* name;
    int index;
};
// On other processors one dummy entry keeps the register loops compiling, and its value prints as
// 0.
constexpr reg_name_t registers[] = {{"none", 0}};
unsigned long long Register(const ucontext_t*, int) { return 0; }
unsigned long long StackPointer(const ucontext_t*) { return 0; }
unsigned long long ProgramCounter(const ucontext_t*) { return 0; }
const char* AccessKind(const ucontext_t*) { return "read"; }
#endif

// Raw reads of the faulting thread's stack: its red zones are poisoned for the address
// sanitizer, which must not stop the report.
__attribute__((no_sanitize_address)) unsigned long long StackWord(unsigned long long at)
{
    return *reinterpret_cast<const volatile unsigned long long*>(at);
}

__attribute__((no_sanitize_address)) void CopyStack(char* out, unsigned long long from, size_t length)
{
    // Copied byte by byte through a volatile pointer, since a memcpy call could be intercepted by
    // the address sanitizer and stop on the poisoned zones.
    const volatile char* in = reinterpret_cast<const volatile char*>(from);
    for (size_t i = 0; i < length; i++) out[i] = in[i];
}

// The readable mapping holding the stack pointer, or false.
bool StackMapping(unsigned long long sp, mapping_t& stack) { return sp && FindMapping(sp, stack) && stack.read; }

// Code addresses on the stack, bounded by the mapping that holds the stack.
void WriteStack(int fd, unsigned long long sp)
{
    mapping_t stack;
    if (!StackMapping(sp, stack)) return;
    unsigned long long limit = sp + stack_words * sizeof(unsigned long long);
    if (limit > stack.end) limit = stack.end;
    int lines = 0;
    // This is a scan and not an unwind: each stack word that points into a module with code is
    // listed. The list can therefore hold leftovers of calls that have already returned.
    for (unsigned long long at = sp; at + sizeof(unsigned long long) <= limit && lines < stack_lines;
         at += sizeof(unsigned long long)) {
        unsigned long long word = StackWord(at);
        if (word < min_code_word) continue;
        char where[160];
        const char* name;
        size_t length;
        unsigned long long base;
        if (!FindModule(word, name, length, base)) continue;
        AddressText(word, where);
        char line[256];
        safe_text_t(line, sizeof line).Text("stack rsp+0x").Hex(at - sp, 1).Char(' ').Text(where).Char('\n');
        WriteText(fd, line);
        lines++;
    }
}

void WriteDump(const char* base, const crash_fault_t* fault, unsigned code, bool have_lock)
{
    char path[max_path + 8];
    safe_text_t(path, sizeof path).Text(base).Text(".dmp");
    // Readable by the owner only, because the dump holds raw stack memory.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const auto* info = static_cast<const siginfo_t*>(fault->info);
    const auto* uc = static_cast<const ucontext_t*>(fault->context);
    char line[512];
    WriteText(fd, "DVXDUMP 1\n[fault]\n");
    safe_text_t l(line, sizeof line);
    l.Text("signal=").Signed(fault->signal).Text(" si_code=").Signed(info ? info->si_code : 0);
    l.Text(" code=0x").Hex(code, 8).Text(" kind=").Text(Crash_KindName(code));
    l.Text(" address=0x").Hex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, 8).Char('\n');
    WriteText(fd, line);
    WriteText(fd, "[registers]\n");
    if (uc)
        for (const reg_name_t& r : registers) {
            safe_text_t(line, sizeof line).Text(r.name).Text("=0x").Hex(Register(uc, r.index), 16).Char('\n');
            WriteText(fd, line);
        }
    WriteText(fd, "[maps]\n");
    WriteAll(fd, maps_text, maps_length);
    WriteText(fd, "[stack]\n");
    unsigned long long sp = uc ? StackPointer(uc) : 0;
    mapping_t stack;
    unsigned long long length = 0;
    // The length is capped at the end of the mapping, so the copy doesn't run beyond the stack,
    // and stays 0 when no readable mapping holds the stack pointer.
    if (StackMapping(sp, stack)) length = stack.end - sp < dump_stack_bytes ? stack.end - sp : dump_stack_bytes;
    // The length has to precede the raw bytes: they may contain anything, even text like a section
    // title, so a reader must count them.
    safe_text_t(line, sizeof line).Text("base=0x").Hex(sp, 16).Text(" length=").Unsigned(length).Char('\n');
    WriteText(fd, line);
    // Static, to spare the stack the handler runs on. A length of 10000 goes out as 4096, 4096 and
    // 1808 bytes.
    static char copy[4096];
    for (unsigned long long done = 0; done < length; done += sizeof copy) {
        size_t piece = length - done < sizeof copy ? static_cast<size_t>(length - done) : sizeof copy;
        CopyStack(copy, sp + done, piece);
        WriteAll(fd, copy, piece);
    }
    WriteText(fd, "\n[ring]\n");
    if (have_lock) Log_WriteRing(fd);
    WriteText(fd, "[end]\n");
    close(fd);
}

void FaultHandler(int signal_number, siginfo_t* info, void* context)
{
    // The exchange returns the old value, so just one thread sees 0 however many fault together.
    if (reported.exchange(1) == 0) {
        crash_fault_t fault{signal_number, info, context};
        Crash_WriteReport(nullptr, &fault);
    } else {
        // Another thread is writing the report and will end the process.
        for (;;) pause();
    }
    // The default action must be back before the signal is raised, or the raise would enter this
    // handler again and wait in the pause loop for good.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);   // delivered once the handler returns: the process ends with this signal
}

}  // namespace

const char* Crash_KindName(unsigned code)
{
    for (const kind_t& k : kinds)
        if (k.code == code) return k.name;
    return "exception";
}

unsigned Crash_CodeForSignal(int signal_number, int si_code)
{
    // There is no fault address or stack pointer here, so zeros are passed; Crash_WriteReport
    // passes the real ones when it has them.
    return Fault_CodeForSignal(signal_number, si_code, 0, 0);
}

void Crash_AddressText(unsigned long long address, char out[160])
{
    // Read afresh on each call, since modules may have been loaded or unloaded since the last one.
    ReadMaps();
    AddressText(address, out);
}

void Crash_SetFolder(const char* path)
{
    safe_text_t(folder, sizeof folder).Text(path);
}

const char* Crash_LastReport() { return last_report; }

namespace {
bool installed;
}  // namespace

void Crash_Reinstall()
{
    if (installed) Crash_Install();
}

void Crash_Install()
{
    installed = true;
    // Comes before the handlers are set, so that a fault arriving right afterwards finds the
    // folder and names ready.
    Prepare();
    stack_t stack{};
    stack.ss_sp = alt_stack;
    stack.ss_size = sizeof alt_stack;
    // An alternate stack belongs to the calling thread only; a thread without one of its own runs
    // the handler on its normal stack.
    sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_sigaction = FaultHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int s : fault_signals) sigaddset(&action.sa_mask, s);   // a fault inside the report ends the process
    for (int s : fault_signals) sigaction(s, &action, nullptr);
}

// With a crash_fault_t it describes the fault, with null it reports message, which may itself be
// null. It returns in both cases; ending the process is left to the caller.
void Crash_WriteReport(const char* message, const void* fault_or_null)
{
    const auto* fault = static_cast<const crash_fault_t*>(fault_or_null);
    if (!fault || !prepared) Prepare();   // outside a handler the C library is still ours to use
    ReadMaps();

    char base[max_path];
    int fd = CreateReportLog(base, sizeof base);
    // Keeps the base name without an extension, and only once the .log exists, so a failed attempt
    // doesn't replace the last good name.
    if (fd >= 0) safe_text_t(last_report, sizeof last_report).Text(base);

    static char summary[max_summary];
    safe_text_t line(summary, sizeof summary);
    unsigned code = 0;
    const siginfo_t* info = fault ? static_cast<const siginfo_t*>(fault->info) : nullptr;
    const ucontext_t* uc = fault ? static_cast<const ucontext_t*>(fault->context) : nullptr;
    if (fault) {
        unsigned long long target = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
        code = Fault_CodeForSignal(fault->signal, info ? info->si_code : 0, target, uc ? StackPointer(uc) : 0);
        char at[160];
        AddressText(uc ? ProgramCounter(uc) : 0, at);
        line.Text("crash code=0x").Hex(code, 8).Text(" kind=").Text(Crash_KindName(code)).Text(" at=").Text(at);
        // The access kind and target address are given only for an access violation with both
        // signal records present.
        if (code == FAULT_ACCESS_VIOLATION && info && uc)
            line.Text(" access=").Text(AccessKind(uc)).Text(" target=0x").Hex(target, 8);
        line.Text(" report=").Text(Log_QuoteText(base));
    } else {
        static char masked[max_summary];
        safe_text_t(masked, sizeof masked).Text(message ? message : "");
        // Masked in place before quoting, because the line built from it goes into both the log
        // and the report.
        Log_MaskSecrets(masked, sizeof masked);
        line.Text("fatal msg=").Text(Log_QuoteText(masked)).Text(" report=").Text(Log_QuoteText(base));
    }

    // Never wait for the log: another thread may hold it while this one faulted.
    const bool have_lock = Log_IsInitialised() && Log_TryLock();
    // Logged and flushed before the report is filled, so the log file has the line even if writing
    // the rest fails. Without the lock the summary goes to the report alone.
    if (have_lock) {
        Log_AppendLocked(LOG_AREA_CORE, LOG_LEVEL_ERROR, LOG_FLAG_EVENT, summary);
        Log_FlushFile();
    }
    if (fd >= 0) {
        WriteText(fd, summary);
        WriteText(fd, "\n");
        if (fault && uc) {
            char regs[1024];
            safe_text_t r(regs, sizeof regs);
            r.Text("registers");
            for (const reg_name_t& reg : registers) r.Char(' ').Text(reg.name).Char('=').Hex(Register(uc, reg.index), 16);
            r.Char('\n');
            WriteText(fd, regs);
            WriteStack(fd, StackPointer(uc));
        }
        if (fault)
            WriteText(fd, "dump .dmp: text sections [fault] [registers] [maps] [stack] (raw bytes after its "
                          "base/length line) [ring] [end]\n");
        WriteText(fd, "--- log ring, oldest first ---\n");
        if (have_lock) Log_WriteRing(fd);
        close(fd);
    }
    // Written after the .log is closed, so trouble while copying raw stack memory can't cost the
    // readable report. The lock is held until afterwards because the dump writes the ring too.
    if (fault && fd >= 0) WriteDump(base, fault, code, have_lock);
    if (have_lock) Log_Unlock();
}
