// The shared library's system services: the millisecond clock, the directory search and the
// lookup of host files without regard to case. A search lists a whole folder at once and hands
// out its matching names in sorted order.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/shared.h"

// Keeps the state of three host services in file-level variables: a clock counted from a rounded
// base, one open directory search, and a cache of folder listings. A search runs in the order
// Sys_BeginFind, Sys_ContinueFind, Sys_EndFind; the first call collects and sorts the names, and
// the attribute masks are applied only as entries are handed out. Path lookup tries each
// component's exact name first and turns to the cached listings only when that fails.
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
// The two sets of bits differ in value, so masks can't be compared directly: SFF_SYSTEM is 16,
// while 16 among the found bits means a subfolder.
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
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days.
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
    // stat follows symbolic links, so a link to a folder counts as a folder, and a dangling link
    // ends up here as a system entry.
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
        // The index moves on before the test, so a rejected entry isn't looked at again, even if a
        // later call passes other masks.
        const found_entry_t& e = find_entries[find_next++];
        if (!Sys_FindAttrsAllowed(e.attrs, musthave, canthave)) continue;
        // Fits with its terminator because Sys_BeginFind drops paths of MAX_OSPATH characters or
        // more. The next match overwrites this buffer.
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
        // Rounding down keeps the low 16 bits of the raw count: a first reading of 200000 gives
        // base 196608 and a clock value of 3392.
        clock_base = now & ~0xffffu;   // whole multiples of 65536 ms
        clock_started = true;
    }
    sys_current_time = now - clock_base;   // wraps with the counter
    return sys_current_time;
}

bool Sys_FindAttrsAllowed(unsigned found, unsigned musthave, unsigned canthave)
{
    for (const attr_pair_t& pair : kAttrPairs) {
        // A bit set in both masks rejects every entry, since one that has it fails here and one
        // that lacks it fails below.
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
    // The search still counts as open after a null result, so Sys_EndFind is due before the next
    // Sys_BeginFind.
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
    // readdir promises no order; sorting makes results repeatable.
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

// ---------------------------------------------------------------------------------------
// Lookup without regard to case

namespace {

// Cached listings of host folders: one hash probe per path component instead of a scan. A
// folder's listing is rebuilt when its change time moves.
struct folder_listing_t {
    struct timespec mtime {};
    std::unordered_map<std::string, std::string> by_lower;   // lowered name -> name on disk
};
std::unordered_map<std::string, folder_listing_t> folder_listings;

std::string Lowered(std::string_view name)
{
    std::string s(name);
    Com_LowerCase(s.data());
    return s;
}

// Returns a pointer into the cache, good until that folder's entry is erased or the cache is
// cleared. Null means the path isn't a folder.
const folder_listing_t* ListingOf(const std::string& dir)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        folder_listings.erase(dir);
        return nullptr;
    }
    auto it = folder_listings.find(dir);
    if (it != folder_listings.end() && it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
        it->second.mtime.tv_nsec == st.st_mtim.tv_nsec)
        return &it->second;
    folder_listing_t& listing = folder_listings[dir];
    listing.mtime = st.st_mtim;
    listing.by_lower.clear();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            // emplace keeps the first entry, so of two names differing only in case the one
            // readdir gave first wins.
            listing.by_lower.emplace(Lowered(e->d_name), e->d_name);
        }
        closedir(d);
    }
    return &listing;
}

}  // namespace

std::string Sys_ResolveNoCase(std::string_view folder, std::string_view relative)
{
    std::string host(folder);
    size_t start = 0;
    while (start <= relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == std::string_view::npos) slash = relative.size();
        std::string_view part = relative.substr(start, slash - start);
        start = slash + 1;
        // An empty relative path, a doubled slash or a trailing slash ends here with an empty
        // result.
        if (part.empty()) return {};
        std::string exact = host + (host.empty() || host.back() == '/' ? "" : "/") + std::string(part);
        struct stat st;
        if (stat(exact.c_str(), &st) == 0) {
            host = std::move(exact);
            continue;
        }
        const folder_listing_t* listing = ListingOf(host.empty() ? std::string(".") : host);
        if (!listing) return {};
        auto it = listing->by_lower.find(Lowered(part));
        if (it == listing->by_lower.end()) return {};
        // With "maps" on disk, "Maps" below "base" fails the exact test, is found as "maps" and
        // extends host to "base/maps".
        host += (host.empty() || host.back() == '/' ? "" : "/") + it->second;
    }
    return host;
}

void Sys_ForgetFolderListings() { folder_listings.clear(); }
