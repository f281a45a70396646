// Start-up records of the structured log: the process (with its command line masked), the
// system, the compatibility layer and loaded modules with the SHA-256 of their files.
#include <cpuid.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/log.h"
#include "shared/shared.h"

namespace {

constexpr int sha_piece = 65536;
// Limits the masked command line to 998 characters; Log_StartupRecords adds one byte for the
// terminator.
constexpr int max_cmdline = 998;
constexpr int max_compat_layer = 256;
constexpr const char* program_module = "drovack_dvx";
constexpr const char* shim_modules[] = {"AcGenral", "AcSpecfc", "AcLayers", "AcXtrnal", "AcWinRT"};

// Closes its descriptor on every return path. A negative descriptor from a failed open is left
// alone, and copying is deleted because two owners would close the same number twice.
struct fd_owner_t {
    int fd;
    explicit fd_owner_t(int f) : fd(f) {}
    ~fd_owner_t() { if (fd >= 0) close(fd); }
    fd_owner_t(const fd_owner_t&) = delete;
    fd_owner_t& operator=(const fd_owner_t&) = delete;
};

// The processor's brand string; empty when it offers none.
void CpuBrand(char out[49])
{
    out[0] = 0;
    unsigned regs[12];
    // Three leaves, 0x80000002 to 0x80000004, carry the brand, so the highest of them must exist
    // before any is queried.
    if (__get_cpuid_max(0x80000000, nullptr) < 0x80000004) return;
    for (unsigned i = 0; i < 3; i++)
        __get_cpuid(0x80000002 + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2], &regs[i * 4 + 3]);
    // Twelve 4-byte registers give 48 bytes of text, stored in the order EAX, EBX, ECX, EDX per
    // leaf. The text may fill all 48, hence the terminator at index 48.
    std::memcpy(out, regs, 48);
    out[48] = 0;
    char* start = out;
    while (*start == ' ') start++;
    // Source and destination overlap when leading spaces are skipped, so this has to be memmove;
    // the + 1 carries the terminator along.
    std::memmove(out, start, std::strlen(start) + 1);
    for (size_t n = std::strlen(out); n > 0 && out[n - 1] == ' '; n--) out[n - 1] = 0;
}

// Kernel release "6.1.0-18-amd64" as three numbers.
void OsVersion(unsigned v[3])
{
    v[0] = v[1] = v[2] = 0;
    utsname name;
    if (uname(&name) != 0) return;
    const char* p = name.release;
    for (int i = 0; i < 3 && *p; i++) {
        char* end;
        v[i] = static_cast<unsigned>(std::strtoul(p, &end, 10));
        // Parsing ends at the first number not followed by a dot. "6.1.0-18-amd64" gives 6, 1, 0
        // and the "-18" is ignored; "6.1-rc2" gives 6, 1 and leaves the third at 0.
        if (*end != '.') break;
        p = end + 1;
    }
}

// Path of the running program; false when it cannot be read.
bool ProgramPath(char* out, size_t size)
{
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", out, size - 1);
    if (n <= 0) return false;
    out[n] = 0;
    return true;
}

// Callback for dl_iterate_phdr that stores the program's load address in the uintptr_t behind
// data. It adds the lowest PT_LOAD address to the load offset: a fixed-address program with offset
// 0 and lowest segment 0x400000 gives 0x400000, while a relocatable one whose segments start at 0
// gives the offset itself.
int FirstModuleBase(dl_phdr_info* info, size_t, void* data)
{
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; i++)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
            lowest = info->dlpi_phdr[i].p_vaddr;
    *static_cast<uintptr_t*>(data) = info->dlpi_addr + (lowest == UINTPTR_MAX ? 0 : lowest);
    // A non-zero return ends the iteration, so later modules can't overwrite the base.
    return 1;   // the program itself comes first
}

}  // namespace

void Log_FileSha256(const char* path, char out[65])
{
    // Set first so that each early return below leaves a printable value instead of a digest.
    std::strcpy(out, "unknown");
    if (!path) return;
    fd_owner_t file(open(path, O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return;
    std::unique_ptr<unsigned char[]> piece(new unsigned char[sha_piece]);
    for (;;) {
        ssize_t n = read(file.fd, piece.get(), sha_piece);
        // A read interrupted by a signal is retried, not taken as the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (EVP_DigestUpdate(ctx.get(), piece.get(), static_cast<size_t>(n)) != 1) return;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 32) return;
    // Each pass writes two digits and a terminator, which the next pass overwrites. The last one
    // starts at out + 62 and ends at out[64], filling the 65 bytes exactly.
    for (unsigned i = 0; i < 32; i++) std::snprintf(out + i * 2, 3, "%02x", digest[i]);
}

// Returns the comma-separated names of those shim_modules already loaded, or "-" for none. The
// text lives in a static buffer that the next call rewrites.
const char* Log_ShimDllList()
{
    static char list[128];
    list[0] = 0;
    for (const char* name : shim_modules) {
        char file[32];
        std::snprintf(file, sizeof file, "%s.so", name);
        // RTLD_NOLOAD yields a handle only for a library already in the process, so the probe
        // loads nothing. A successful probe still takes a reference, which dlclose gives back.
        void* handle = dlopen(file, RTLD_LAZY | RTLD_NOLOAD);
        if (!handle) continue;
        dlclose(handle);
        if (list[0]) std::strcat(list, ",");
        // All five names with their commas take 43 characters, well within the buffer; enlarge it
        // if shim_modules grows much.
        std::strcat(list, name);
    }
    if (!list[0]) std::strcpy(list, "-");
    return list;
}

void Log_ModuleRecord(const char* name, const void* address)
{
    char path[1024];
    uintptr_t base = 0;
    if (address) {
        Dl_info info;
        // An address belonging to no known module produces no record at all.
        if (!dladdr(address, &info) || !info.dli_fname || !info.dli_fname[0]) return;
        std::snprintf(path, sizeof path, "%s", info.dli_fname);
        base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    } else {
        if (!ProgramPath(path, sizeof path)) return;
        dl_iterate_phdr(FirstModuleBase, &base);
    }
    char sha[65];
    Log_FileSha256(path, sha);
    Log_ForcedEvent("module", "name=%s base=0x%08" PRIxPTR " sha256=%s path=%s", name, base, sha,
                    Log_QuoteText(path));
}

namespace {

// "set", "+set" and their flagged forms ("+seta", "+sets", "+setu") take a name and a value.
bool IsSetCommand(const char* arg)
{
    if (*arg == '+') arg++;
    if (Com_CompareNoCaseN(arg, "set", 3) != 0) return false;
    // Accepts nothing or exactly one letter after "set": "+seta" passes, "settle" does not.
    return arg[3] == 0 || (std::isalpha(static_cast<unsigned char>(arg[3])) && arg[4] == 0);
}

}  // namespace

// Decides masking argument by argument, before joining, so a value containing spaces is hidden
// whole. For "+set", a secret name and its value, the name sets mask_next and the next pass prints
// eight asterisks, whatever the value's length.
void Log_JoinMaskedArgs(const char* const* args, int count, char* out, int size)
{
    if (size <= 0) return;
    int o = 0;
    bool mask_next = false;
    out[0] = 0;
    for (int i = 0; i < count; i++) {
        const char* arg = mask_next ? "********" : args[i];
        // A password cvar named after a set command, or given as a "+name value" command.
        const bool names_cvar = i > 0 && (IsSetCommand(args[i - 1]) || args[i][0] == '+');
        // The !mask_next test keeps a value that was just masked from being taken as a name
        // itself.
        mask_next = !mask_next && names_cvar && Log_IsSecretName(args[i]);
        int n = std::snprintf(out + o, size - o, "%s%s", o ? " " : "", arg);
        // snprintf returns the length it wanted, so a result reaching the remaining space means
        // the text was cut. o then moves to the last byte and joining stops.
        if (n < 0 || n >= size - o) {
            o = size - 1;
            break;
        }
        o += n;
    }
    out[o] = 0;
}

// Leaves out empty when the command line can't be opened. The static buffers are shared between
// calls, so two calls must not overlap.
void Log_MaskedCommandLine(char* out, int size)
{
    if (size <= 0) return;
    out[0] = 0;
    fd_owner_t file(open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return;
    static char raw[8192];
    static const char* args[512];
    size_t total = 0;
    for (;;) {
        // One byte stays free for the terminator set after the loop, which keeps the strlen walk
        // inside raw even if the last argument was cut.
        ssize_t n = read(file.fd, raw + total, sizeof raw - 1 - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<size_t>(n);
        if (total == sizeof raw - 1) break;
    }
    raw[total] = 0;
    int count = 0;
    // The kernel separates arguments with zero bytes, so each step skips one string and its
    // terminator. An empty argument still counts as one.
    for (size_t at = 0; at < total && count < 512; at += std::strlen(raw + at) + 1) args[count++] = raw + at;
    Log_JoinMaskedArgs(args, count, out, size);
}

void Log_StartupRecords()
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char cmdline[max_cmdline + 1];
    Log_MaskedCommandLine(cmdline, sizeof cmdline);
    Log_ForcedEvent("process", "date=%04d-%02d-%02dT%02d:%02d:%02d pid=%u cmdline=%s", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                    static_cast<unsigned>(getpid()), Log_QuoteText(cmdline));

    unsigned os[3];
    OsVersion(os);
    char brand[49];
    CpuBrand(brand);
    // sysconf returns -1 for a value it can't supply; the checks below turn that into 0 instead of
    // a huge unsigned number.
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    unsigned long long ram = pages > 0 && page_size > 0
                                 ? static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size)
                                 : 0;
    // Shifting by 20 converts bytes to units of 1,048,576: 4,194,304 pages of 4096 bytes are
    // reported as 16384.
    Log_ForcedEvent("system", "os=%u.%u.%u cpu=%s threads=%u ram_mb=%u", os[0], os[1], os[2], Log_QuoteText(brand),
                    processors > 0 ? static_cast<unsigned>(processors) : 0u, static_cast<unsigned>(ram >> 20));

    char path[1024];
    const char* exe = "";
    if (ProgramPath(path, sizeof path)) {
        const char* slash = std::strrchr(path, '/');
        exe = slash ? slash + 1 : path;
    }
    const char* layer = std::getenv("__COMPAT_LAYER");
    // An unset layer, or one of 256 characters or more, is reported as "-" and not shortened.
    if (!layer || std::strlen(layer) >= static_cast<size_t>(max_compat_layer)) layer = "-";
    // The three quoted texts are used together in one record, so each must still be intact when
    // the event is formatted.
    const char* q_exe = Log_QuoteText(exe);
    const char* q_shims = Log_QuoteText(Log_ShimDllList());
    const char* q_layer = Log_QuoteText(layer);
    Log_ForcedEvent("compat", "exe=%s shim_dlls=%s compat_layer=%s", q_exe, q_shims, q_layer);

    // A null address selects the running program, hashed through its own path.
    Log_ModuleRecord(program_module, nullptr);
}
