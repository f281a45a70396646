// Problem reports: the session record and its file, the reports folder with its README,
// the report text buffer and header, code-address names and stack texts, the reports of
// earlier runs that did not end normally, and the library's load and unload callbacks.
// What the fault path uses (address names, stack texts, the buffer, folders and files) works
// on prepared tables and fixed buffers only: no allocation, no lock.
#include "renderer/report/r_report.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "renderer/r_local.h"

#ifndef DVX_SOURCE_REVISION
// Stands in when the build passes no revision; the text becomes part of the line made by
// Rep_BuildId.
#define DVX_SOURCE_REVISION "000000000000"
#endif

namespace {

// The record while no file is mapped: before OpenSessionFile, after Rep_Shutdown, and for the
// whole session if no file could be opened. rep_session therefore has a valid target from the
// start.
reportsession_t memory_record;

// First bytes of a session file. Rep_CheckPreviousSession drops a record that begins differently
// or has another size.
constexpr char session_magic[8] = {'D', 'V', 'R', 'S', 'E', 'S', '4', '\0'};

// One buffer shared by the reports, so that a crash report needs no allocation. The extra bytes
// leave room for the terminator when REP_TEXT_LIMIT characters are in use.
char report_text[REP_TEXT_LIMIT + 2];
size_t report_used;

// File name of the running program, kept apart because the loader lists the main program with an
// empty name.
char host_program[64];
// Stays open for the whole session, since the lock that marks the record as in use belongs to this
// descriptor.
int session_fd = -1;
// True while rep_session points into the mapped file, which is when there is something to sync and
// to unmap.
bool session_mapped;
char session_path[REP_PATH + 32];
long utc_offset;   // seconds east of UTC, taken at set-up

uintptr_t render_stack_low, render_stack_high;   // the render thread's stack

// Modules: their loaded ranges, taken on the render thread and read by the fault path.
constexpr int max_modules = 256;
// Loadable segments beyond the sixth are left out, and addresses in them then belong to no module.
constexpr int max_segments = 6;
struct module_t {
    uintptr_t base;   // load bias: offsets are file addresses
    // Half-open ranges: low is the first address of a segment and high the first one after it.
    uintptr_t low[max_segments], high[max_segments];
    bool exec[max_segments];
    int segments;
    // Tells Rep_AddressName to use host_program in place of the empty name.
    bool main_program;
    char name[64];
};
struct module_table_t {
    module_t modules[max_modules];
    int count;
};
// One table is published while the other is filled, so the fault path can read without a lock.
module_table_t module_tables[2];
std::atomic<const module_table_t*> modules{nullptr};

// Copies as much as fits and ends the text within size: "abcdef" into 4 bytes gives "abc". A null
// text gives an empty string, and a size of 0 writes nothing.
void Copy(char* out, size_t size, const char* text)
{
    if (!size) return;
    size_t n = 0;
    if (text)
        for (; n + 1 < size && text[n]; n++) out[n] = text[n];
    out[n] = '\0';
}

const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Called by dl_iterate_phdr for each loaded object. Returning 1 stops the walk when the table is
// full; 0 goes on to the next object.
int AddModule(dl_phdr_info* info, size_t, void* data)
{
    auto* table = static_cast<module_table_t*>(data);
    if (table->count >= max_modules) return 1;
    module_t& m = table->modules[table->count];
    // The slot may hold an entry from an earlier filling of this table, so it is cleared before
    // segments are counted.
    m = {};
    m.base = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum && m.segments < max_segments; i++) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD) continue;
        // Addresses in the program header are relative to the load bias, which is added to get the
        // range in memory.
        m.low[m.segments] = info->dlpi_addr + p.p_vaddr;
        m.high[m.segments] = m.low[m.segments] + p.p_memsz;
        m.exec[m.segments] = (p.p_flags & PF_X) != 0;
        m.segments++;
    }
    // Without a loadable segment count does not move, and the next object uses the same slot.
    if (!m.segments) return 0;
    // The loader reports the main program first and without a name; both are required here.
    m.main_program = table->count == 0 && !(info->dlpi_name && info->dlpi_name[0]);
    Copy(m.name, sizeof m.name, info->dlpi_name ? BaseName(info->dlpi_name) : "");
    table->count++;
    return 0;
}

// Gives the module whose segment holds the address, or null in the gaps between segments and
// before the first table. exec is written only on a hit.
const module_t* FindModule(uintptr_t address, bool* exec)
{
    // The acquire pairs with the release in Rep_RefreshModules, so a table that can be seen here
    // has been filled completely.
    const module_table_t* table = modules.load(std::memory_order_acquire);
    if (!table) return nullptr;
    for (int i = 0; i < table->count; i++) {
        const module_t& m = table->modules[i];
        for (int s = 0; s < m.segments; s++)
            if (address >= m.low[s] && address < m.high[s]) {
                if (exec) *exec = m.exec[s];
                return &m;
            }
    }
    return nullptr;
}

// Turns days since 1 January 1970 into a date by arithmetic alone. Years are counted from 1 March,
// which puts the leap day last. Day 0 becomes 719468, era 4, day 135080 of the era, year 369 and
// day 306 of that year; mp is then 10, which gives 1 January, and 369 + 1600 + 1 is 1970.
void CivilFromDays(long long days, int& year, int& month, int& day)
{
    days += 719468;
    // Division rounds toward zero, so a negative count is moved down first to land in the era
    // below. An era is 400 years, or 146097 days.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp 0 is March and mp 10 is January. January and February belong to the year counted from the
    // March before, hence the 1 added to the year.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// The fixed README of the reports folder.
constexpr const char* readme_lines[] = {
    "dv-refgl problem reports",
    "========================",
    "",
    "Each folder here is one problem: a crash, a fatal error, a session that ended unexpectedly, or a report made",
    "with the r_bugreport console command. To report a problem, zip the folder and attach it to your bug report, "
    "with what",
    "you were doing. Nothing is ever sent anywhere by the renderer.",
    "",
    "What the files hold",
    "  report.txt   the renderer version, Windows version, graphics card and driver strings, what the renderer was",
    "               doing (map, model or image being loaded, console command), the renderer's recent console "
    "lines,",
    "               and for a crash the error, the processor registers and the code addresses on the stack.",
    "  symbols.txt  the same addresses with function names, added when the game starts again.",
    "  crash.dmp    a minidump: the state of the game's threads and the memory of their stacks at the crash. It "
    "does",
    "               not hold your files or the whole memory of the game, and folder names (which can contain "
    "your user",
    "               name) are left out of its module list; a stack can still hold any text the game was handling.",
    "  screenshot.tga, cvars.txt, models.txt, images.txt  (r_bugreport only) the screen and the renderer's "
    "settings",
    "               and loaded content.",
    "",
    "session.dat is the record of the session that is running now; it is removed when the game closes normally.",
};

// The format must take exactly six ints, in the order year, month, day, hour, minute, second.
void TimeStamp(char* out, size_t size, const char* format)
{
    const rep_time_t t = Rep_LocalTime();
    std::snprintf(out, size, format, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Every text field of a record read back from a file ends within its width.
void EndTextFields(reportsession_t& r)
{
    // fields and sizes are read by the same index, so a new text field has to be put at the same
    // place in both lists.
    char* fields[] = {r.build,   r.start_time, r.host,      r.system,     r.gl_vendor,     r.gl_renderer,
                      r.gl_version, r.stage,   r.command,   r.map,        r.asset,         r.last_error,
                      r.exit_text, r.exit_stack, r.crash_folder, r.last_exception, r.exception_stack};
    const size_t sizes[] = {sizeof r.build,      sizeof r.start_time, sizeof r.host,         sizeof r.system,
                            sizeof r.gl_vendor,  sizeof r.gl_renderer, sizeof r.gl_version,  sizeof r.stage,
                            sizeof r.command,    sizeof r.map,        sizeof r.asset,        sizeof r.last_error,
                            sizeof r.exit_text,  sizeof r.exit_stack, sizeof r.crash_folder, sizeof r.last_exception,
                            sizeof r.exception_stack};
    // Only the last byte is forced to zero; a text that ended earlier is not changed.
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) fields[i][sizes[i] - 1] = '\0';
}

// The format takes two strings, the folder and then the name. Without a print entry from the
// engine the message is dropped.
void PrintToEngine(const char* format, const char* folder, const char* name)
{
    if (ri.VID_RefPrint) ri.VID_RefPrint(PRINT_ALL, format, folder, name);
}

bool WriteReportFile(const char* folder_path)
{
    char path[REP_PATH + 96];
    std::snprintf(path, sizeof path, "%s/report.txt", folder_path);
    size_t length = 0;
    const char* text = Rep_Text(&length);
    return Rep_WriteFile(path, text, length) != 0;
}

// Maps the session record onto a file, so that what is noted later outlives a process that is
// killed. It tries session.dat and then a name with the process id; if neither can be locked or
// mapped, memory_record stays in use.
void OpenSessionFile()
{
    // Locked before it is touched: a record another running game holds is never truncated.
    const char* names[] = {"session.dat", nullptr};
    char with_pid[40];
    // Gives for example session-4321.dat, which still matches the session*.dat pattern that
    // Rep_Init searches for at the next start.
    std::snprintf(with_pid, sizeof with_pid, "session-%lu.dat", static_cast<unsigned long>(getpid()));
    names[1] = with_pid;
    for (const char* name : names) {
        std::snprintf(session_path, sizeof session_path, "%s/%s", rep_folder, name);
        // Never through a link someone left in the folder: its target is not ours to truncate.
        const int fd = open(session_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        // LOCK_NB fails at once when another running game holds the file, and the next name is
        // tried.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        session_fd = fd;
        break;
    }
    if (session_fd < 0) {
        session_path[0] = '\0';
        return;
    }
    void* view = MAP_FAILED;
    // Cutting the file to 0 and growing it again fills it with zeros, so nothing of an older
    // record is left.
    if (ftruncate(session_fd, 0) == 0 && ftruncate(session_fd, sizeof(reportsession_t)) == 0)
        view = mmap(nullptr, sizeof(reportsession_t), PROT_READ | PROT_WRITE, MAP_SHARED, session_fd, 0);
    if (view == MAP_FAILED) {
        // A file that could not be mapped is removed, so the next start does not find an empty
        // record.
        unlink(session_path);
        close(session_fd);
        session_fd = -1;
        session_path[0] = '\0';
        return;
    }
    // What was noted before the file existed is copied first; only then does rep_session move to
    // the mapping.
    std::memcpy(view, &memory_record, sizeof memory_record);
    rep_session = static_cast<reportsession_t*>(view);
    session_mapped = true;
}

// The render thread's stack, for scans that start on it; and an alternate stack for its
// fault handlers when the engine gave it none.
void PrepareRenderThread()
{
    // Must run on the render thread: it asks for the stack limits of the calling thread.
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) {
            render_stack_low = reinterpret_cast<uintptr_t>(low);
            render_stack_high = render_stack_low + size;
        }
        pthread_attr_destroy(&attr);
    }
    stack_t current{};
    // An alternate stack that is already set is kept. SS_DISABLE means there is none, and then the
    // SA_ONSTACK handlers would have no stack to run on after an overflow.
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        alignas(16) static char alt_stack[256 * 1024];
        stack_t stack{};
        stack.ss_sp = alt_stack;
        stack.ss_size = sizeof alt_stack;
        sigaltstack(&stack, nullptr);
    }
}

// Function symbols of the renderer's own file, for naming its code offsets.
struct symbol_t {
    // The value is an address within the file, so it can be compared directly with an offset from
    // the module's load base.
    uint64_t value, size;
    std::string name;
};

// Collects the function names from the symbol table of a 64-bit ELF file and returns an empty list
// when it cannot be read. It allocates, so it must stay off the fault path.
std::vector<symbol_t> ReadFunctionSymbols(const char* path)
{
    std::vector<symbol_t> symbols;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return symbols;
    struct stat st {};
    Elf64_Ehdr header{};
    // The section count and entry size come from the file, so they are checked before they decide
    // how much is allocated and read.
    const bool headers_ok = fstat(fd, &st) == 0 && pread(fd, &header, sizeof header, 0) == sizeof header &&
                            !std::memcmp(header.e_ident, ELFMAG, SELFMAG) && header.e_ident[EI_CLASS] == ELFCLASS64 &&
                            header.e_shentsize == sizeof(Elf64_Shdr) && header.e_shnum > 0 &&
                            header.e_shoff + uint64_t(header.e_shnum) * sizeof(Elf64_Shdr) <= uint64_t(st.st_size);
    std::vector<Elf64_Shdr> sections;
    if (headers_ok) {
        sections.resize(header.e_shnum);
        const ssize_t want = static_cast<ssize_t>(sections.size() * sizeof(Elf64_Shdr));
        if (pread(fd, sections.data(), static_cast<size_t>(want), static_cast<off_t>(header.e_shoff)) != want)
            sections.clear();
    }
    const auto inside = [&](const Elf64_Shdr& s) { return s.sh_offset + s.sh_size <= uint64_t(st.st_size); };
    for (const Elf64_Shdr& table : sections) {
        // A stripped file has no SHT_SYMTAB section and yields no names. For such a table sh_link
        // is the index of the section that holds its strings.
        if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size() || !inside(table) ||
            table.sh_entsize != sizeof(Elf64_Sym))
            continue;
        const Elf64_Shdr& strings = sections[table.sh_link];
        if (!inside(strings)) continue;
        std::vector<Elf64_Sym> entries(table.sh_size / sizeof(Elf64_Sym));
        // The additional zero byte ends the last name even if the string table does not.
        std::vector<char> names(strings.sh_size + 1, '\0');
        const ssize_t entry_bytes = static_cast<ssize_t>(entries.size() * sizeof(Elf64_Sym));
        if (pread(fd, entries.data(), static_cast<size_t>(entry_bytes), static_cast<off_t>(table.sh_offset)) !=
                entry_bytes ||
            pread(fd, names.data(), strings.sh_size, static_cast<off_t>(strings.sh_offset)) !=
                static_cast<ssize_t>(strings.sh_size))
            continue;
        for (const Elf64_Sym& sym : entries)
            if (ELF64_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_value && sym.st_name < strings.sh_size)
                symbols.push_back({sym.st_value, sym.st_size, names.data() + sym.st_name});
    }
    close(fd);
    return symbols;
}

// A name that is not a mangled C++ name comes back as it was. The demangler allocates its result
// with malloc, which is why it is freed here.
std::string Demangled(const std::string& name)
{
    int status = 0;
    char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !plain) return name;
    std::string result = plain;
    std::free(plain);
    return result;
}

}  // namespace

// Moves to the mapping in OpenSessionFile and back in Rep_Shutdown, so a copy of this pointer must
// not be kept across either call.
reportsession_t* rep_session = &memory_record;
// Set as the last step of Rep_Init and cleared by Rep_Shutdown. While it is true, Rep_Init stops
// after refreshing the general fields.
bool rep_ready;
// Empty until Rep_WriteReadme has succeeded; Rep_MakeFolder makes no folder while it is empty.
char rep_folder[REP_PATH];
uintptr_t rep_module_base, rep_module_size;
char rep_module_path[REP_PATH];
// Static, so that the stack text of a crash report does not use the stack of the thread that
// writes it.
char rep_stack_buffer[REP_STACK_BUFFER];

// Adds the offset taken at set-up to the clock instead of calling localtime, which may take a lock
// and is therefore kept out of the fault path. A change of the offset during the session is not
// followed.
rep_time_t Rep_LocalTime()
{
    const long long seconds = static_cast<long long>(time(nullptr)) + utc_offset;
    long long days = seconds / 86400, rest = seconds % 86400;
    // The remainder of a negative number is negative. One second before the epoch gives day 0 and
    // rest -1, which become day -1 and 86399, or 23:59:59.
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    rep_time_t t{};
    CivilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600);
    // For a rest of 3725 the hour is 1, the minute is 62 % 60 = 2 and the second is 5.
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

// Makes the line once and returns the same buffer afterwards. rep_module_base must be set before
// the first call, which the load callback does through Rep_RefreshModules; otherwise the text
// without a build id would be kept.
const char* Rep_BuildId()
{
    static char line[192];
    if (line[0]) return line;
    // The identity of the symbols: the build id note of the renderer's own file.
    struct note_search_t {
        uintptr_t base;
        char text[80];
    } search{rep_module_base, "none"};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<note_search_t*>(data);
            // Objects with another load address are passed over; the walk ends at the renderer
            // whether or not a build id is found.
            if (info->dlpi_addr != s->base) return 0;
            for (int i = 0; i < info->dlpi_phnum; i++) {
                const ElfW(Phdr)& p = info->dlpi_phdr[i];
                if (p.p_type != PT_NOTE) continue;
                const auto* at = reinterpret_cast<const uint8_t*>(info->dlpi_addr + p.p_vaddr);
                const uint8_t* end = at + p.p_memsz;
                while (at + sizeof(ElfW(Nhdr)) <= end) {
                    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
                    const uint8_t* name = at + sizeof *note;
                    // Names and descriptors in a note are padded to a multiple of 4: a name size
                    // of 5 takes 8 bytes.
                    const uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
                    if (desc + note->n_descsz > end) break;
                    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && !std::memcmp(name, "GNU", 4)) {
                        size_t used = 0;
                        // Each byte adds two hex digits, and the condition keeps room for them and
                        // the terminator. A 20-byte id becomes 40 characters.
                        for (unsigned b = 0; b < note->n_descsz && used + 3 < sizeof s->text; b++)
                            used += static_cast<size_t>(std::snprintf(s->text + used, sizeof s->text - used, "%02X",
                                                                      desc[b]));
                        return 1;
                    }
                    at = desc + ((note->n_descsz + 3) & ~3u);
                }
            }
            return 1;
        },
        &search);
    std::snprintf(line, sizeof line, "%s (%s, g++ %d.%d.%d, pdb %s)", REF_VERSION_TEXT, DVX_SOURCE_REVISION,
                  __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__, search.text);
    return line;
}

// Fills the table that is not published and then publishes it in one store, so a fault in the
// middle still finds the earlier table whole. Two calls must not run at once, since both would
// fill the same spare table.
void Rep_RefreshModules()
{
    const module_table_t* in_use = modules.load(std::memory_order_acquire);
    module_table_t* next = in_use == &module_tables[0] ? &module_tables[1] : &module_tables[0];
    next->count = 0;
    dl_iterate_phdr(AddModule, next);
    modules.store(next, std::memory_order_release);
    // The address of this very function lies in the renderer, so its module gives the renderer's
    // own range.
    Rep_ModuleExtent(reinterpret_cast<uintptr_t>(&Rep_RefreshModules), &rep_module_base, &rep_module_size);
}

// Gives the name of the module that holds the address and its load base; callers print address
// minus base. It returns 0 and leaves the outputs alone when no module holds it. The name is
// host_program for the main program, then the file name, then a text made of the base.
int Rep_AddressName(uintptr_t address, uintptr_t* base, char* text, int size)
{
    const module_t* m = FindModule(address, nullptr);
    if (!m) return 0;
    if (base) *base = m->base;
    if (text && size > 0) {
        if (m->main_program && host_program[0])
            Copy(text, static_cast<size_t>(size), host_program);
        else if (m->name[0])
            Copy(text, static_cast<size_t>(size), m->name);
        else
            std::snprintf(text, static_cast<size_t>(size), "image@%08lX", static_cast<unsigned long>(m->base));
    }
    return 1;
}

// The size runs from the load base to the highest segment end, so gaps between segments are
// counted in. The outputs are not touched when the address is in no module.
int Rep_ModuleExtent(uintptr_t address, uintptr_t* base, uintptr_t* size)
{
    const module_t* m = FindModule(address, nullptr);
    if (!m) return 0;
    uintptr_t high = 0;
    for (int s = 0; s < m->segments; s++) high = m->high[s] > high ? m->high[s] : high;
    *base = m->base;
    *size = high - m->base;
    return 1;
}

void Rep_FlushRecord()
{
    if (session_mapped) msync(rep_session, sizeof *rep_session, MS_SYNC);
}

// Lets the kernel copy from our own memory: a bad address makes the call fail instead of raising
// another fault in the handler. A partial copy counts as failure.
int Rep_SafeRead(uintptr_t address, void* out, size_t size)
{
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// Tells a likely return address from other words on the stack: the bytes just before it must look
// like a call instruction in executable memory. Values below 8 are refused first because a - 8
// would wrap.
int Rep_IsReturnAddress(uintptr_t a)
{
    if (a < 8) return 0;
    bool exec_low = false, exec_high = false;
    if (!FindModule(a - 7, &exec_low) || !FindModule(a - 1, &exec_high) || !exec_low || !exec_high) return 0;
    uint8_t code[8];
    if (!Rep_SafeRead(a - 8, code, sizeof code)) return 0;
    const auto at = [&](int back) { return code[8 - back]; };   // the byte at a - back
    // 0xE8 is the direct call: one opcode byte and a 4-byte distance, so it starts 5 bytes back.
    if (at(5) == 0xE8) return 1;
    // 0xFF with 2 in the middle field of the next byte is an indirect call, 2 to 7 bytes long. For
    // FF D0 the loop sees 0xFF at 2 and 0xD0 at 1; 0xD0 >> 3 is 26, and 26 & 7 is 2.
    for (int i = 2; i <= 7; i++)
        if (at(i) == 0xFF && ((at(i - 1) >> 3) & 7) == 2) return 1;
    return 0;
}

int Rep_InRenderer(uintptr_t address)
{
    // A size of 0, before the first module table, makes the answer 0 for any address.
    return rep_module_size && address >= rep_module_base && address - rep_module_base < rep_module_size;
}

// The exact end is known for the render thread only. For another stack the result is 16384 words,
// 128 KB, above sp, and the scans stop earlier if memory ends there.
uintptr_t Rep_StackEnd(uintptr_t sp)
{
    if (sp >= render_stack_low && sp < render_stack_high) return render_stack_high;
    return sp + 16384 * sizeof(uintptr_t);
}

// Writes the pc and then the likely return addresses from sp upward, which puts the newest call
// first. It ends at 80 stack lines, 16384 words, unreadable memory or a full buffer, and returns
// how many of the lines lie in the renderer. A pc of 0 leaves the rip line out.
int Rep_StackText(uintptr_t pc, uintptr_t sp, uintptr_t end, char* out, int capacity)
{
    if (!out || capacity <= 0) return 0;
    out[0] = '\0';
    int used = 0, in_renderer = 0;
    char line[192], name[64];
    const auto add = [&](const char* text) {
        const int n = static_cast<int>(std::strlen(text));
        // A line is added whole or not at all, and one byte stays free for the terminator.
        if (used + n >= capacity) return false;
        std::memcpy(out + used, text, static_cast<size_t>(n) + 1);
        used += n;
        return true;
    };
    if (pc) {
        uintptr_t base = 0;
        if (Rep_AddressName(pc, &base, name, sizeof name)) {
            std::snprintf(line, sizeof line, "  rip      %s+0x%08lX\r\n", name, static_cast<unsigned long>(pc - base));
            in_renderer += Rep_InRenderer(pc);
        } else {
            std::snprintf(line, sizeof line, "  rip      %08lX (not in a module)\r\n", static_cast<unsigned long>(pc));
        }
        if (!add(line)) return in_renderer;
    }
    sp &= ~static_cast<uintptr_t>(sizeof(uintptr_t) - 1);
    uintptr_t page[512];
    int lines = 0;
    for (uintptr_t at = sp, words = 0; at < end && words < 16384 && lines < 80;) {
        const size_t want = static_cast<size_t>(end - at) < sizeof page ? static_cast<size_t>(end - at) : sizeof page;
        const size_t count = want / sizeof(uintptr_t);
        if (!count || !Rep_SafeRead(at, page, count * sizeof(uintptr_t))) break;   // the stack ends here
        for (size_t i = 0; i < count && words < 16384 && lines < 80; i++, words++) {
            const uintptr_t word = page[i];
            uintptr_t base = 0;
            // The cheap comparison comes first: small numbers are common on a stack, and the
            // return-address test costs a system call for words that lie in code.
            if (word < 0x10000 || !Rep_IsReturnAddress(word) || !Rep_AddressName(word, &base, name, sizeof name))
                continue;
            const bool ours = Rep_InRenderer(word);
            // The bracket holds the distance from sp in bytes, so the third word of the stack
            // shows as [00010].
            std::snprintf(line, sizeof line, "  [%05lX]  %s+0x%08lX%s\r\n",
                          static_cast<unsigned long>(at + i * sizeof(uintptr_t) - sp), name,
                          static_cast<unsigned long>(word - base), ours ? "  *" : "");
            if (!add(line)) return in_renderer;
            lines++;
            in_renderer += ours;
        }
        at += count * sizeof(uintptr_t);
    }
    return in_renderer;
}

// ring_count is the total number of characters noted, not a position: the remainder gives the
// place to write, and readers tell from the total whether the ring has wrapped. The ring has no
// terminator.
void Rep_NoteConsoleLine(const char* text)
{
    if (!text) return;
    reportsession_t* r = rep_session;
    for (; *text; text++) {
        // Carriage returns are dropped here; Rep_AppendText puts one before each line feed when
        // the ring goes into a report.
        if (*text == '\r') continue;
        r->ring[r->ring_count % REP_RING] = *text;
        r->ring_count++;
    }
}

void Rep_NoteAsset(const char* name) { Copy(rep_session->asset, sizeof rep_session->asset, name); }

// The strings are copied into the record, so a crash report can name the driver without calling
// GL. A null string leaves its field empty.
void Rep_NoteGlStrings(const char* vendor, const char* renderer, const char* version)
{
    Copy(rep_session->gl_vendor, sizeof rep_session->gl_vendor, vendor);
    Copy(rep_session->gl_renderer, sizeof rep_session->gl_renderer, renderer);
    Copy(rep_session->gl_version, sizeof rep_session->gl_version, version);
}

// Each report starts with this call, since the buffer still holds the text of the last one.
void Rep_Clear()
{
    report_used = 0;
    report_text[0] = '\0';
}

void Rep_Printf(const char* format, ...)
{
    char scratch[1100];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    if (n < 0) return;
    // A piece longer than the scratch buffer is cut to 1099 characters.
    const size_t length = static_cast<size_t>(n) < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch - 1;
    if (report_used + length > REP_TEXT_LIMIT) return;   // a piece that does not fit whole is dropped
    std::memcpy(report_text + report_used, scratch, length);
    report_used += length;
    report_text[report_used] = '\0';
}

// Unlike Rep_Printf this takes as much as fits, so a long console text is cut at the limit instead
// of being dropped.
void Rep_AppendText(const char* text, size_t length)
{
    for (size_t i = 0; i < length && report_used < REP_TEXT_LIMIT; i++) {
        if (text[i] == '\n') {
            report_text[report_used++] = '\r';
            // The added carriage return may take the last free byte, and the line feed must then
            // not follow.
            if (report_used >= REP_TEXT_LIMIT) break;
        }
        report_text[report_used++] = text[i];
    }
    report_text[report_used] = '\0';
}

// The pointer leads into the shared buffer, so the text has to be used before the next report is
// begun.
const char* Rep_Text(size_t* length)
{
    if (length) *length = report_used;
    return report_text;
}

// Takes the record as a parameter because it serves both the running session and one read back
// from a file. The texts must end within their fields, which EndTextFields sees to for a record
// from a file.
void Rep_WriteHeader(const reportsession_t& r)
{
    Rep_Printf("build      %s\r\n", r.build);
    Rep_Printf("started    %s\r\n", r.start_time);
    Rep_Printf("host       %s\r\n", r.host);
    Rep_Printf("windows    %s\r\n", r.system);
    Rep_Printf("gl         %s | %s | %s\r\n", r.gl_vendor, r.gl_renderer, r.gl_version);
    Rep_Printf("stage      %s\r\n", r.stage);
    Rep_Printf("command    %s\r\n", r.command);
    Rep_Printf("map        %s\r\n", r.map);
    Rep_Printf("asset      %s\r\n", r.asset);
    Rep_Printf("frames     %lu\r\n", static_cast<unsigned long>(r.frames));
    Rep_Printf("last error %s\r\n", r.last_error);
    if (r.exit_text[0]) Rep_Printf("exit       %s\r\n", r.exit_text);
    if (r.last_exception[0]) {
        Rep_Printf("exceptions %lu not reported as a renderer crash; the last of the first %d: %s\r\n",
                   static_cast<unsigned long>(r.exception_count), REP_NOTED_EXCEPTIONS, r.last_exception);
        Rep_Printf("\r\nits stack (code addresses, newest first; * = renderer):\r\n");
        Rep_AppendText(r.exception_stack, std::strlen(r.exception_stack));
    }
    if (r.exit_stack[0]) {
        Rep_Printf("\r\nstack at exit (code addresses, newest first; * = renderer):\r\n");
        Rep_AppendText(r.exit_stack, std::strlen(r.exit_stack));
    }
    Rep_Printf("\r\nrecent renderer console lines:\r\n");
    const uint32_t count = r.ring_count;
    const uint32_t kept = count < REP_RING ? count : REP_RING;
    // For a ring of 8 and a count of 5, start is 0, first is 5 and the second part is empty. With
    // a count of 11, start is 3, first is 5, and 3 more characters come from the front.
    const uint32_t start = (count - kept) % REP_RING;
    const uint32_t first = kept < REP_RING - start ? kept : REP_RING - start;
    Rep_AppendText(r.ring + start, first);
    Rep_AppendText(r.ring, kept - first);
    Rep_Printf("\r\n");
}

// Makes a new folder named after the time and the kind, and returns both its bare name, for the
// session record, and its full path. An existing folder is not reused.
int Rep_MakeFolder(const char* kind, char* name, size_t name_size, char* path, size_t path_size)
{
    if (!rep_folder[0]) return 0;
    char stamp[32];
    TimeStamp(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d");
    for (int i = 0; i < 10; i++) {
        char candidate[64];
        if (i == 0)
            std::snprintf(candidate, sizeof candidate, "%s-%s", stamp, kind);
        else
            std::snprintf(candidate, sizeof candidate, "%s-%s-%d", stamp, kind, i);
        char full[REP_PATH + 64];
        std::snprintf(full, sizeof full, "%s/%s", rep_folder, candidate);
        // mkdir fails if the name exists, so two reports within one second get different folders:
        // the first try has no number and the next nine end in -1 to -9.
        if (mkdir(full, 0755) == 0) {
            Copy(name, name_size, candidate);
            Copy(path, path_size, full);
            return 1;
        }
    }
    return 0;
}

// Written under a new name and renamed over the file: a link left at the name is replaced
// itself, its target never written.
int Rep_WriteFile(const char* path, const void* bytes, size_t count)
{
    char temporary[REP_PATH + 128];
    // The temporary file lies in the same folder as its target, because rename works only within
    // one file system. A name that would be cut off is refused.
    if (std::snprintf(temporary, sizeof temporary, "%s.%lu.tmp", path, static_cast<unsigned long>(getpid())) >=
        static_cast<int>(sizeof temporary))
        return 0;
    // Removes what a run with the same process id may have left, since O_EXCL refuses an existing
    // file.
    unlink(temporary);
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    const auto* at = static_cast<const char*>(bytes);
    size_t left = count;
    while (left > 0) {
        const ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += n;
        left -= static_cast<size_t>(n);
    }
    const bool closed = close(fd) == 0;
    // An error that shows only at close counts too. On any failure the temporary file goes and a
    // file already at path keeps its old contents.
    if (left != 0 || !closed || rename(temporary, path) != 0) {
        unlink(temporary);
        return 0;
    }
    return 1;
}

void Rep_AppendToFile(const char* path, const char* text)
{
    // Without O_CREAT nothing is made when the report has been deleted; the line is added to an
    // existing file only.
    const int fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t ignored = write(fd, text, std::strlen(text));
    (void)ignored;
    close(fd);
}

// Makes the folder and its README, and takes the folder as the reports folder only when both
// worked. Rep_Init uses the result to learn whether it can write there.
int Rep_WriteReadme(const char* folder)
{
    if (std::strlen(folder) > 200) return 0;
    // An existing folder is fine. Parent folders are not made.
    if (mkdir(folder, 0755) != 0 && errno != EEXIST) return 0;
    std::string text;
    for (const char* line : readme_lines) text.append(line).append("\r\n");
    char path[REP_PATH + 16];
    std::snprintf(path, sizeof path, "%s/README.txt", folder);
    if (!Rep_WriteFile(path, text.data(), text.size())) return 0;
    Copy(rep_folder, sizeof rep_folder, folder);
    return 1;
}

// Looks at the record an earlier run left behind. If that run made a crash report, the outcome and
// function names are added to it; if it just stopped, an "exit" report is written from the record.
void Rep_CheckPreviousSession(const char* file_name)
{
    char path[REP_PATH + 64];
    std::snprintf(path, sizeof path, "%s/%s", rep_folder, file_name);
    const int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {   // a running game holds it
        close(fd);
        return;
    }
    static reportsession_t old;
    std::memset(&old, 0, sizeof old);
    size_t got = 0;
    while (got < sizeof old) {
        const ssize_t n = read(fd, reinterpret_cast<char*>(&old) + got, sizeof old - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // Removed while the lock is still held, so another game starting now cannot report the same
    // session a second time.
    unlink(path);
    close(fd);
    // Only a complete record of this layout that still says running is reported; one that reached
    // REP_STATE_ENDED was shut down normally.
    if (got != sizeof old || std::memcmp(old.magic, session_magic, sizeof session_magic) != 0 ||
        old.state != REP_STATE_RUNNING)
        return;
    EndTextFields(old);

    // The name comes from a file and becomes part of a path, so a name with a separator or ".." is
    // emptied. The session is then handled as one without a crash report.
    if (std::strchr(old.crash_folder, '\\') || std::strchr(old.crash_folder, '/') || std::strstr(old.crash_folder, ".."))
        old.crash_folder[0] = '\0';
    if (old.crash_folder[0]) {
        char report[REP_PATH + 96];
        std::snprintf(report, sizeof report, "%s/%s/report.txt", rep_folder, old.crash_folder);
        Rep_AppendToFile(report,
                         "outcome    the game ended without shutting the renderer down after this exception\r\n");
        PrintToEngine("^1The previous session crashed. A report was written to %s/%s\n", rep_folder, old.crash_folder);
        Rep_Symbolize(old.crash_folder);
        return;
    }
    char name[64], folder[REP_PATH + 64];
    if (!Rep_MakeFolder("exit", name, sizeof name, folder, sizeof folder)) return;
    Rep_Clear();
    Rep_Printf("dv-refgl report: the previous session ended unexpectedly\r\n\r\n");
    Rep_Printf("The game stopped without shutting the renderer down and the renderer saw no crash of its own. ");
    // exit_text is filled in by the unload callback, so if it is set the process ran its exit
    // code; if it is empty the process was stopped without that.
    if (old.exit_text[0])
        Rep_Printf("It exited normally from Windows' point of view (see \"exit\" below and the stack at exit).\r\n\r\n");
    else
        Rep_Printf("The process was ended from outside (Task Manager, a debugger, a crash outside the renderer that "
                   "the game caught, or a hang that was ended), so the renderer had no chance to record anything "
                   "else.\r\n\r\n");
    Rep_WriteHeader(old);
    WriteReportFile(folder);
    PrintToEngine("^1The previous session ended unexpectedly. A report was written to %s/%s\n", rep_folder, name);
}

// Reads the renderer's addresses out of a report and writes symbols.txt beside it. This is done at
// a later start because it needs allocation and file reading, which the fault path must do
// without.
void Rep_Symbolize(const char* folder_name)
{
    char path[REP_PATH + 96];
    std::snprintf(path, sizeof path, "%s/%s/report.txt", rep_folder, folder_name);
    std::string report;
    if (FILE* f = std::fopen(path, "rb")) {
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && report.size() < 16777215) report.append(chunk, n);
        std::fclose(f);
    }
    // The build line must appear in the report: the offsets fit only the file that made them, and
    // another build would give wrong function names.
    if (report.empty() || report.size() > 16777215 || report.find(Rep_BuildId()) == std::string::npos) return;
    if (!rep_module_path[0]) return;
    const std::vector<symbol_t> symbols = ReadFunctionSymbols(rep_module_path);
    if (symbols.empty()) return;

    const std::string module = BaseName(rep_module_path);
    const std::string prefix = module + "+0x";
    Rep_Clear();
    Rep_Printf("renderer addresses of report.txt with function and line (from %s)\r\n\r\n", module.c_str());
    std::vector<unsigned long> seen;
    // Finds each "module+0x" in the text and lists up to 64 different offsets in the order they
    // appear.
    for (size_t at = report.find(prefix); at != std::string::npos && seen.size() < 64;
         at = report.find(prefix, at + prefix.size())) {
        const unsigned long offset = std::strtoul(report.c_str() + at + prefix.size(), nullptr, 16);
        bool known = false;
        for (unsigned long s : seen) known = known || s == offset;
        if (known) continue;
        seen.push_back(offset);
        const symbol_t* hit = nullptr;
        // An offset belongs to the function whose range holds it: 0x1234 falls into a function at
        // 0x1200 with size 0x80 and is printed as that name +0x34. A symbol without a size matches
        // its first address only.
        for (const symbol_t& s : symbols)
            if (offset >= s.value && offset < s.value + (s.size ? s.size : 1)) hit = &s;
        if (hit)
            Rep_Printf("%s+0x%08lX  %.256s+0x%lX\r\n", module.c_str(), offset, Demangled(hit->name).c_str(),
                       static_cast<unsigned long>(offset - hit->value));
        else
            Rep_Printf("%s+0x%08lX  ?\r\n", module.c_str(), offset);
    }
    if (seen.empty()) return;
    std::snprintf(path, sizeof path, "%s/%s/symbols.txt", rep_folder, folder_name);
    size_t length = 0;
    const char* text = Rep_Text(&length);
    Rep_WriteFile(path, text, length);
}

// Commands and general fields are set on each call. The rest, from the stack limits to crash
// capture, is done once until Rep_Shutdown. It must run on the render thread, whose stack it
// records.
void Rep_Init()
{
    ri.Cmd_AddCommand("r_bugreport", R_BugReport_f);
    ri.Cmd_AddCommand("r_crashtest", R_CrashTest_f);

    reportsession_t* r = rep_session;
    Copy(r->build, sizeof r->build, Rep_BuildId());
    utsname names{};
    if (uname(&names) == 0) {
        char text[2 * sizeof names.release + 2];
        std::snprintf(text, sizeof text, "%s %s", names.sysname, names.release);
        Copy(r->system, sizeof r->system, text);
    } else
        Copy(r->system, sizeof r->system, "system (version unknown)");
    {
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        utc_offset = local.tm_gmtoff;
    }
    // A start time already in the record stays, so a renderer that is shut down and started again
    // in one process keeps the first one.
    if (!r->start_time[0]) TimeStamp(r->start_time, sizeof r->start_time, "%04d-%02d-%02d %02d:%02d:%02d");
    r->process_id = static_cast<uint32_t>(getpid());
    if (rep_ready) return;

    // Comes before arming, so that the alternate stack is there when the handlers are installed.
    PrepareRenderThread();
    Rep_RefreshModules();

    const char* game = ri.FS_GameDirName ? ri.FS_GameDirName() : nullptr;
    if (!game || !*game) game = ".";
    char folder[REP_PATH + 32];
    std::snprintf(folder, sizeof folder, "%s/dv-refgl-reports", game);
    // The game's folder may not be writable; the user's data folder is tried next. If that fails
    // too, Rep_Init returns with no session file, no crash capture and rep_ready still false.
    if (!Rep_WriteReadme(folder)) {
        // The per-user data folder stands in for the local application data folder.
        const char* data = std::getenv("XDG_DATA_HOME");
        std::string base = data && *data ? data : "";
        if (base.empty()) {
            const char* home = std::getenv("HOME");
            if (home && *home) base = std::string(home) + "/.local/share";
        }
        if (base.empty() || base.size() > 227) return;
        const std::string own = base + "/dv-refgl";
        mkdir(own.c_str(), 0755);
        if (!Rep_WriteReadme((own + "/reports").c_str())) return;
    }

    if (DIR* dir = opendir(rep_folder)) {
        // The names are collected before they are handled, because Rep_CheckPreviousSession
        // deletes these files and the folder should not change while it is read.
        std::vector<std::string> names_found;
        while (const dirent* entry = readdir(dir))
            if (!fnmatch("session*.dat", entry->d_name, 0)) names_found.push_back(entry->d_name);
        closedir(dir);
        for (const std::string& name : names_found) Rep_CheckPreviousSession(name.c_str());
    }

    // Must come after the check of earlier sessions, since opening session.dat empties it.
    OpenSessionFile();
    // rep_session may now point to the mapped file, so the old pointer is not used further.
    r = rep_session;
    std::memcpy(r->magic, session_magic, sizeof session_magic);
    // From here on a process that ends without Rep_Shutdown leaves a running record for the next
    // start to find.
    r->state = REP_STATE_RUNNING;
    // These may still hold texts from an earlier session of this process, and a leftover crash
    // folder would be reported again.
    r->crash_folder[0] = r->exit_text[0] = r->exit_stack[0] = '\0';

    Rep_ResetCrashFlags();
    Rep_ArmCrashCapture();
    rep_ready = true;
}

void Rep_Shutdown()
{
    // First of all, so that no handler or writer uses the record while it is moved and unmapped
    // below.
    Rep_DisarmCrashCapture();
    if (ri.Cmd_RemoveCommand) {
        ri.Cmd_RemoveCommand("r_bugreport");
        ri.Cmd_RemoveCommand("r_crashtest");
    }
    if (!rep_ready) return;
    rep_ready = false;
    reportsession_t* r = rep_session;
    // Getting here with a crash folder noted means the game survived the fault, and the report is
    // given that outcome. Faults that were only noted get a report of their own.
    if (r->crash_folder[0]) {
        char report[REP_PATH + 96];
        std::snprintf(report, sizeof report, "%s/%s/report.txt", rep_folder, r->crash_folder);
        Rep_AppendToFile(report, "outcome    the game carried on after this exception and later shut the renderer "
                                 "down normally\r\n");
    } else if (r->last_exception[0]) {
        char name[64], folder[REP_PATH + 64];
        if (Rep_MakeFolder("exception", name, sizeof name, folder, sizeof folder)) {
            Rep_Clear();
            Rep_Printf("dv-refgl report: the game shut down after an exception the renderer did not count as its "
                       "own crash\r\n\r\n");
            Rep_WriteHeader(*r);
            WriteReportFile(folder);
        }
    }
    // Set before the file is removed: if the removal fails, the next start sees an ended session
    // and reports nothing.
    r->state = REP_STATE_ENDED;
    if (session_mapped) {
        // The record is copied back and rep_session moved before the unmapping, so later notes do
        // not write to memory that is gone.
        std::memcpy(&memory_record, r, sizeof memory_record);
        rep_session = &memory_record;
        munmap(r, sizeof *r);
        session_mapped = false;
    }
    if (session_fd >= 0) {
        // The name is removed while the lock is held; after the close another game could already
        // be using the file.
        unlink(session_path);
        close(session_fd);   // the lock goes with it
        session_fd = -1;
    }
}

// Reason 1 is loading, and any other value is treated as unloading; the constructor and destructor
// below make these calls. Loading finds the renderer's file and the program's name, and unloading
// records an end without Rep_Shutdown.
int DllMain(void*, int reason, void* reserved)
{
    if (reason == 1) {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&DllMain), &info) && info.dli_fname) {
            char resolved[PATH_MAX];
            // The full path still leads to the file if the game changes its working directory
            // later, when Rep_Symbolize reads it.
            Copy(rep_module_path, sizeof rep_module_path, realpath(info.dli_fname, resolved) ? resolved : info.dli_fname);
        }
        char exe[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            // readlink does not end its text, which is why one byte was kept back above.
            exe[n] = '\0';
            Copy(host_program, sizeof host_program, BaseName(exe));
        }
        Rep_RefreshModules();
        return 1;
    }
    // The handlers must go before the library's code is unmapped, or the next fault would jump to
    // an address without code.
    Rep_DisarmCrashCapture();
    // Rep_Shutdown clears rep_ready, so after a normal shutdown nothing is recorded.
    if (rep_ready && rep_session->state == REP_STATE_RUNNING) {
        reportsession_t* r = rep_session;
        if (reserved) {
            Copy(r->exit_text, sizeof r->exit_text, "the process called ExitProcess without shutting the renderer down");
            const uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
            // The pc is 0 because there is no faulting instruction; the scan starts at this
            // function's own frame.
            Rep_StackText(0, sp, Rep_StackEnd(sp), r->exit_stack, sizeof r->exit_stack);
        } else {
            Copy(r->exit_text, sizeof r->exit_text, "the renderer was unloaded without being shut down");
        }
        // The file stays in place and still says running, which makes the next start write an
        // "exit" report with this text and stack.
        Rep_FlushRecord();
    }
    return 1;
}

namespace {
// The library's load and unload. An unload without a shutdown cannot be told from an exit
// here: both run the destructors, so both are taken as the process ending.
__attribute__((constructor)) void LibraryLoaded() { DllMain(nullptr, 1, nullptr); }
// Only the address of the static matters: DllMain tests reserved for null, and a non-null value
// selects the text for a process that is ending.
__attribute__((destructor)) void LibraryUnloaded()
{
    static int ending = 1;
    DllMain(nullptr, 0, &ending);
}
}  // namespace
