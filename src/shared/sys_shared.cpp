// The shared library's system services: the millisecond clock and the directory search.
// A search lists a whole folder at once and hands out its matching names in sorted order.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "shared/shared.h"

unsigned sys_current_time;

namespace {
// Attribute bits of a found entry, in the runtime library's find convention.
enum : unsigned {
    FOUND_RDONLY = 1,
    FOUND_HIDDEN = 2,
    FOUND_SYSTEM = 4,
    FOUND_SUBDIR = 16,
    FOUND_ARCH = 32,
};

// Pairs of (search mask bit, found bit) for the attribute test.
struct attr_pair_t {
    unsigned search;
    unsigned found;
};
constexpr attr_pair_t kAttrPairs[] = {
    {SFF_RDONLY, FOUND_RDONLY}, {SFF_HIDDEN, FOUND_HIDDEN}, {SFF_SYSTEM, FOUND_SYSTEM},
    {SFF_SUBDIR, FOUND_SUBDIR}, {SFF_ARCH, FOUND_ARCH},
};

bool clock_started;
unsigned clock_base;

unsigned RawMilliseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned>(static_cast<unsigned long long>(ts.tv_sec) * 1000ull +
                                 static_cast<unsigned long long>(ts.tv_nsec / 1000000));
}

struct found_entry_t {
    std::string path;
    unsigned attrs;
};

bool find_open;
std::vector<found_entry_t> find_entries;
std::size_t find_next;
char find_result[MAX_OSPATH];

unsigned EntryAttributes(const std::string& path, const char* name)
{
    unsigned attrs = 0;
    if (name[0] == '.') attrs |= FOUND_HIDDEN;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return attrs | FOUND_SYSTEM;
    if (S_ISDIR(st.st_mode))
        attrs |= FOUND_SUBDIR;
    else if (!S_ISREG(st.st_mode))
        attrs |= FOUND_SYSTEM;   // devices, sockets and pipes are nothing the engine reads
    if (access(path.c_str(), W_OK) != 0) attrs |= FOUND_RDONLY;
    return attrs;
}

const char* NextPassing(unsigned musthave, unsigned canthave)
{
    while (find_next < find_entries.size()) {
        const found_entry_t& e = find_entries[find_next++];
        if (!Sys_FindAttrsAllowed(e.attrs, musthave, canthave)) continue;
        std::memcpy(find_result, e.path.c_str(), e.path.size() + 1);
        return find_result;
    }
    return nullptr;
}
}  // namespace

unsigned Sys_ClockMs()
{
    unsigned now = RawMilliseconds();
    if (!clock_started) {
        clock_base = now & ~0xffffu;   // whole multiples of 65536 ms
        clock_started = true;
    }
    sys_current_time = now - clock_base;   // wraps with the counter
    return sys_current_time;
}

bool Sys_FindAttrsAllowed(unsigned found, unsigned musthave, unsigned canthave)
{
    for (const attr_pair_t& pair : kAttrPairs) {
        if ((canthave & pair.search) && (found & pair.found)) return false;
        if ((musthave & pair.search) && !(found & pair.found)) return false;
    }
    return true;
}

const char* Sys_BeginFind(const char* pattern, unsigned musthave, unsigned canthave)
{
    if (find_open) Shared_Fatal("Sys_BeginFind without close");
    find_open = true;
    find_entries.clear();
    find_next = 0;

    std::string folder;
    const char* name_pattern = pattern;
    if (const char* slash = std::strrchr(pattern, '/')) {
        folder.assign(pattern, static_cast<std::size_t>(slash - pattern));
        name_pattern = slash + 1;
    }
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return nullptr;
    while (dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        if (fnmatch(name_pattern, d->d_name, FNM_CASEFOLD) != 0) continue;
        std::string path = folder.empty() ? std::string(d->d_name) : folder + "/" + d->d_name;
        if (path.size() >= static_cast<std::size_t>(MAX_OSPATH)) {
            char text[200];
            std::snprintf(text, sizeof text, "Sys_BeginFind: path too long (%zu characters), skipped: %.40s...\n",
                          path.size(), path.c_str());
            Shared_Print(text);
            continue;
        }
        find_entries.push_back({path, EntryAttributes(path, d->d_name)});
    }
    closedir(dir);
    std::sort(find_entries.begin(), find_entries.end(),
              [](const found_entry_t& a, const found_entry_t& b) { return a.path < b.path; });
    return NextPassing(musthave, canthave);
}

const char* Sys_ContinueFind(unsigned musthave, unsigned canthave)
{
    if (!find_open) return nullptr;
    return NextPassing(musthave, canthave);
}

void Sys_EndFind()
{
    find_open = false;
    find_entries.clear();
    find_next = 0;
}
