// File listings and console tools around the search list: path links, `path`, `dir`, name
// lists of folders across paks and disk, player model folders and map entity text.
#include "common/fs_local.h"
#include "common/vote.h"
#include "shared/bspfile.h"
#include "shared/byteorder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace fs;

namespace {

constexpr int kFirstCapacity = 32;   // name lists start with room for this many and double

// Splits a host wildcard path into its folder and its name pattern.
void SplitWildcard(const std::string& wildcard, std::string* folder, std::string* pattern)
{
    size_t slash = wildcard.rfind('/');
    if (slash == std::string::npos) {
        folder->assign(1, '.');
        *pattern = wildcard;
    } else {
        *folder = wildcard.substr(0, slash);
        *pattern = wildcard.substr(slash + 1);
    }
}

// Only SFF_SUBDIR and SFF_HIDDEN are looked at; other bits in canthave have no effect.
bool EntryAllowed(const host_entry_t& e, unsigned canthave)
{
    if ((canthave & SFF_SUBDIR) && e.is_dir)
        return false;
    if ((canthave & SFF_HIDDEN) && e.hidden)
        return false;
    return true;
}

// Names of the host folder's entries matching the wildcard, as found, unsorted.
std::vector<std::string> MatchHost(const std::string& wildcard, unsigned canthave)
{
    std::string folder, pattern;
    SplitWildcard(wildcard, &folder, &pattern);
    std::vector<host_entry_t> entries;
    std::vector<std::string> names;
    if (!ListHostDir(folder, &entries))
        return names;
    for (const host_entry_t& e : entries) {
        // A name ending in a dot is left out, which covers "." and "..".
        if (e.name.back() == '.' || !EntryAllowed(e, canthave) || !WildcardMatch(pattern.c_str(), e.name.c_str()))
            continue;   // a failing entry is skipped; the listing goes on
        names.push_back(folder + "/" + e.name);
    }
    return names;
}

// Duplicates vanish here, so callers may collect the same name from several search paths. "a", "B"
// and "b" give two names and a count of 3, because the closing null is counted.
char** ToNameList(const std::vector<std::string>& names, int* count)
{
    char** list = nullptr;
    int n = 0, capacity = 0;
    for (const std::string& name : names)
        FS_AddUniqueName(&list, &n, &capacity, name.c_str());
    *count = list ? n + 1 : 0;
    return list;
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix)
{
    return prefix.empty() ||
           (s.size() >= prefix.size() && Com_CompareNoCaseN(s.c_str(), prefix.c_str(), static_cast<int>(prefix.size())) == 0);
}

// An empty suffix matches every name. The length test comes first so that the pointer never lands
// before the start of the string.
bool EndsWithNoCase(const std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() >= n && Com_CompareNoCase(s.c_str() + s.size() - n, suffix) == 0;
}

// Adds a link, changes the target of an existing one, or removes it when <to> is empty, as in
// `link a ""`. The source is compared with its letter case.
void MakeLink_f()
{
    if (Cmd_ArgCount() != 3) {
        Com_PrintArea(LOG_AREA_FS, "USAGE: link <from> <to>\n");
        return;
    }
    const char* from = Cmd_ArgAt(1);
    const char* to = Cmd_ArgAt(2);
    // at points to the pointer that owns the current link, so removing the first link works just
    // like removing a later one.
    for (std::unique_ptr<fs_link_t>* at = &links; *at; at = &(*at)->next) {
        if ((*at)->from != from)
            continue;
        // The move takes next out of the old link before that link is destroyed, so the rest of
        // the chain survives.
        if (!*to)
            *at = std::move((*at)->next);
        else
            (*at)->to = to;
        return;
    }
    if (!*to)
        return;   // removing a link that does not exist changes nothing
    auto link = std::make_unique<fs_link_t>();
    link->from = from;
    // length must match from. Changing a link's target leaves from alone, so it is set only here.
    link->length = static_cast<int>(link->from.size());
    link->to = to;
    link->next = std::move(links);
    links = std::move(link);
}

void ShowPaths_f()
{
    Com_PrintArea(LOG_AREA_FS, "Current search path:\n");
    for (search_path_t* sp = searchpaths.get(); sp; sp = sp->next.get()) {
        // The dashes separate the game folder and mod stack above from the base paths below.
        if (sp == base_searchpaths)
            Com_PrintArea(LOG_AREA_FS, "----------\n");
        if (sp->pak)
            Com_PrintArea(LOG_AREA_FS, "%s (%i files)\n", sp->pak->filename.c_str(),
                          static_cast<int>(sp->pak->entries.size()));
        else
            Com_PrintArea(LOG_AREA_FS, "%s\n", sp->folder.c_str());
    }
    Com_PrintArea(LOG_AREA_FS, "\nLinks:\n");
    for (const fs_link_t* link = links.get(); link; link = link->next.get())
        Com_PrintArea(LOG_AREA_FS, "%s : %s\n", link->from.c_str(), link->to.c_str());
}

// Lists each loose folder on its own, game_path first; paks are passed over. Folders that differ
// only in letter case are listed once.
void ListDir_f()
{
    std::string wildcard = Cmd_ArgCount() > 1 ? std::string(Cmd_ArgAt(1)).substr(0, 1023) : "*.*";
    std::vector<std::string> folders{game_path};
    for (search_path_t* sp = searchpaths.get(); sp; sp = sp->next.get()) {
        if (sp->pak)
            continue;
        bool seen = false;
        for (const std::string& f : folders)
            seen = seen || Com_CompareNoCase(f.c_str(), sp->folder.c_str()) == 0;
        if (!seen)
            folders.push_back(sp->folder);
    }
    for (const std::string& folder : folders) {
        std::string pattern = folder + "/" + wildcard;
        // MatchHost splits only at '/', so a typed backslash has to be turned before the pattern
        // is used.
        std::replace(pattern.begin(), pattern.end(), '\\', '/');
        Com_PrintArea(LOG_AREA_FS, "Directory of %s\n", pattern.c_str());
        Com_PrintArea(LOG_AREA_FS, "----\n");
        std::vector<std::string> names = MatchHost(pattern, 0);
        // FS_CompareNames expects pointers to the string pointers, as qsort passes them, hence the
        // two locals.
        std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            const char* pa = a.c_str();
            const char* pb = b.c_str();
            return FS_CompareNames(&pa, &pb) < 0;
        });
        const std::string* previous = nullptr;
        for (const std::string& name : names) {
            // Sorting has put names that differ only in letter case next to each other, so
            // comparing with the last printed one is enough.
            if (previous && Com_CompareNoCase(previous->c_str(), name.c_str()) == 0)
                continue;
            previous = &name;
            Com_PrintArea(LOG_AREA_FS, "%s\n", name.c_str() + name.rfind('/') + 1);
        }
        Com_PrintArea(LOG_AREA_FS, "\n");
    }
}

}  // namespace

namespace fs {

void RegisterListCommands()
{
    Cmd_AddCommand("path", ShowPaths_f);
    Cmd_AddCommand("link", MakeLink_f);
    Cmd_AddCommand("dir", ListDir_f);
}

void RemoveListCommands()
{
    Cmd_RemoveCommand("path");
    Cmd_RemoveCommand("link");
    Cmd_RemoveCommand("dir");
}

}  // namespace fs

int FS_CompareNames(const void* a, const void* b)
{
    return Com_CompareNoCase(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

// Adds a lower-cased copy unless the list already has the name in any letter case. It scans the
// whole list for each name. When memory runs out the name is dropped and the list stays valid.
void FS_AddUniqueName(char*** list, int* count, int* capacity, const char* name)
{
    for (int i = 0; i < *count; ++i)
        if (Com_CompareNoCase((*list)[i], name) == 0)
            return;
    // One slot is kept for the closing null. With capacity 32 the list holds 31 names, and the
    // next one grows it to 64.
    if (!*list || *count + 1 >= *capacity) {
        int grown = *capacity ? *capacity * 2 : kFirstCapacity;
        // The result goes into a separate pointer because a failed realloc leaves the old block
        // allocated and still owned by the list.
        auto** bigger = static_cast<char**>(std::realloc(*list, sizeof(char*) * static_cast<size_t>(grown)));
        if (!bigger)
            return;
        *list = bigger;
        *capacity = grown;
    }
    char* copy = strdup(name);
    if (!copy)
        return;
    Com_LowerCase(copy);
    (*list)[(*count)++] = copy;
    (*list)[*count] = nullptr;
}

// Stops at the count or at the null, whichever comes first, so the count from the list functions,
// which includes the null, can be passed as it is.
void FS_FreeNameList(char** list, int count)
{
    if (!list)
        return;
    for (int i = 0; i < count && list[i]; ++i)
        std::free(list[i]);
    std::free(list);
}

// Works on a host path, not a game path, so paks and the search list play no part.
char** FS_ListMatching(const char* wildcard, int* count, unsigned /*unused*/, unsigned canthave)
{
    return ToNameList(MatchHost(wildcard, canthave), count);
}

// Gathers folder names below players/ from all search paths. A pak has no folder entries to list,
// so the names are cut out of its file paths; loose folders are read from disk. ToNameList merges
// the repeats.
char** FS_ListPlayerModels(int* count)
{
    std::vector<std::string> names;
    std::vector<host_entry_t> entries;
    for (search_path_t* sp = searchpaths.get(); sp; sp = sp->next.get()) {
        if (sp->pak) {
            for (const pak_entry_t& e : sp->pak->entries) {
                if (!StartsWithNoCase(e.name, "players/"))
                    continue;
                // The search starts at 8, the length of "players/". In "players/male/tris.md2" the
                // next slash is at 12, so 4 characters are taken: "male". A file directly in
                // players/ has no such slash and is skipped.
                size_t slash = e.name.find('/', 8);
                if (slash == std::string::npos)
                    continue;
                std::string model = e.name.substr(8, slash - 8);
                if (!model.empty() && model.size() < MAX_QPATH && model[0] != '.')
                    names.push_back(model);
            }
            continue;
        }
        std::string dir = ResolveLooseDir(sp->folder, "players");
        if (dir.empty() || !ListHostDir(dir, &entries))
            continue;
        for (const host_entry_t& e : entries)
            if (e.is_dir && e.name[0] != '.')
                names.push_back(e.name);
    }
    return ToNameList(names, count);
}

// Lists files directly in one game folder, across paks and disk, by name without the folder. A
// null prefix or suffix matches everything, and a refused folder gives null with count 0.
char** FS_ListFolder(const char* folder, const char* prefix, const char* suffix, int* count)
{
    std::vector<std::string> names;
    std::vector<host_entry_t> entries;
    if (!FS_ValidGamePath(folder)) {
        *count = 0;
        return nullptr;
    }
    // The trailing slash keeps "maps" from also matching "mapsold/x.bsp".
    std::string want = std::string(folder) + "/";
    std::string pre = prefix ? prefix : "";
    const char* suf = suffix ? suffix : "";
    for (search_path_t* sp = searchpaths.get(); sp; sp = sp->next.get()) {
        if (sp->pak) {
            for (const pak_entry_t& e : sp->pak->entries) {
                if (!StartsWithNoCase(e.name, want))
                    continue;
                std::string rest = e.name.substr(want.size());
                // A further slash means the entry lies in a subfolder: for "maps", "maps/a.bsp" is
                // kept and "maps/old/a.bsp" is not.
                if (rest.empty() || rest.find('/') != std::string::npos)
                    continue;
                if (!StartsWithNoCase(rest, pre) || !EndsWithNoCase(rest, suf))
                    continue;
                names.push_back(rest);
            }
            continue;
        }
        std::string dir = ResolveLooseDir(sp->folder, folder);
        if (dir.empty() || !ListHostDir(dir, &entries))
            continue;
        for (const host_entry_t& e : entries) {
            // Prefix and suffix are tested separately and may overlap: "abc" passes with prefix
            // "ab" and suffix "bc".
            if (e.is_dir || e.hidden || !StartsWithNoCase(e.name, pre) || !EndsWithNoCase(e.name, suf))
                continue;
            names.push_back(e.name);
        }
    }
    return ToNameList(names, count);
}

// Both outputs are reset before anything can fail, so after an early false the caller sees an
// empty title and no mode bits. The file closes itself on every return.
bool FS_ReadMapEntityInfo(const char* map, char* message, int unused, int* modes)
{
    constexpr int kHeaderBytes = 8 + (LUMP_ENTITIES + 1) * 8;   // ident, version, entity lump offset and length
    constexpr int kMaxEntityText = 131072;    // longer entity text is cut
    if (message)
        message[0] = '\0';
    if (modes)
        *modes = 0;
    char path[MAX_QPATH];
    int n = std::snprintf(path, sizeof path, "maps/%s.bsp", map);
    // A map name too long for the buffer is refused, since a cut path could name a different file.
    if (n < 0 || n >= static_cast<int>(sizeof path))
        return false;
    fs_found_t found = FindFile(path, false);
    if (!found)
        return false;
    FILE* f = found.stream.get();
    const int length = found.length;
    unsigned char header[kHeaderBytes];
    // The length has to be checked against found.length: in a pak the stream runs on into other
    // data, so a full read alone does not prove that the map is long enough.
    if (length < kHeaderBytes || std::fread(header, 1, sizeof header, f) != sizeof header)
        return false;
    if ((std::memcmp(header, BSP_IDENT, 4) != 0 && std::memcmp(header, BSP_IDENT_EXTENDED, 4) != 0) ||
        LE_ReadS32(header + 4) != BSP_VERSION)
        return false;
    int32_t offset = LE_ReadS32(header + 8);
    int32_t size = LE_ReadS32(header + 12);
    // Both values come from the file. The sum is made in 64 bits, so 2000000000 + 2000000000 stays
    // 4000000000 and is refused instead of wrapping below length. Offsets up to 15 would point
    // into the header fields just read.
    if (offset <= 15 || size <= 0 || static_cast<int64_t>(offset) + size > length)
        return false;
    // Cut only after the bounds test, so a lump reaching past the end of the file is refused even
    // if its first part could be read.
    if (size > kMaxEntityText)
        size = kMaxEntityText;
    std::string text(static_cast<size_t>(size), '\0');
    // The stream stands at the file's first byte plus the header: entries of a pak start later.
    if (std::fseek(f, offset - kHeaderBytes, SEEK_CUR) != 0 ||
        std::fread(text.data(), 1, text.size(), f) != text.size())
        return false;
    Vote_ClassifyMap(text.c_str(), static_cast<int>(text.size()), message, unused, modes);
    return true;
}
