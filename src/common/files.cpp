// Virtual file system core: the search list of folders and paks, opening paks (and swapping in
// downloaded ones), looking up, reading and loading game files, and file-system start-up.
#include "common/fs_local.h"
#include "sys/sys.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {

// Finds game files by their virtual path in a list of folders and paks and reads them into memory.
// FS_PushGameDir puts a folder and then its paks at the head of searchpaths, so what was pushed
// last is searched first. FindFile tries the links, then walks that list and returns an open
// stream, which FS_Read reads from. FS_Startup pushes the base folders and marks the head in
// base_searchpaths; FreeGamePart later drops whatever lies ahead of that mark.
std::unique_ptr<search_path_t> searchpaths;
// Does not own anything: it points at an element inside searchpaths, or is null when there is no
// base part.
search_path_t* base_searchpaths;
// The id last given out. A folder and its paks share one id, counted from 1; lookups use 0 for a
// file reached through a link.
int32_t next_folder_id;
int32_t base_folder_id;
char game_path[MAX_OSPATH];
std::unique_ptr<fs_link_t> links;
cvar_t* basedir;
cvar_t* cddir;
cvar_t* game;

namespace {

constexpr int kMaxPaks = 10;                 // pak0.pak .. pak9.pak per folder
constexpr int kMaxBackups = 99;              // .bak1 .. .bak99 beside .bak
constexpr int kReadBlock = 65536;            // FS_Read works in blocks of this many bytes
constexpr int kRememberedPath = MAX_QPATH;   // the path named by FS_Read's messages (63 chars)

char last_path[kRememberedPath];
bool last_path_set;
bool list_commands_added, patch_commands_added;   // by FS_Startup, for FS_Shutdown to remove

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RememberPath(const char* path)
{
    std::snprintf(last_path, sizeof last_path, "%s", path);
    last_path_set = true;
}

// Moves a downloaded "<pak>.new" into place before the pak is opened.
void SwapDownloadedPak(const std::string& pak_name)
{
    std::string new_name = pak_name + ".new";
    if (!FileExists(new_name))
        return;
    if (FileExists(pak_name)) {
        std::string backup = pak_name + ".bak";
        // Looks for the first free name: .bak, then .bak1 to .bak99. When i reaches 100 the name
        // becomes empty, which is no existing file and so ends the loop; the test below takes it
        // to mean that no name is left.
        for (int i = 1; FileExists(backup) && i <= kMaxBackups + 1; ++i)
            backup = i <= kMaxBackups ? pak_name + ".bak" + std::to_string(i) : std::string();
        if (backup.empty() || std::rename(pak_name.c_str(), backup.c_str()) != 0) {
            Com_PrintArea(LOG_AREA_FS,
                          "WARNING: %s was downloaded but %s cannot be moved aside; the old PAK stays in use\n",
                          new_name.c_str(), pak_name.c_str());
            return;
        }
        Com_PrintArea(LOG_AREA_FS, "%s kept as %s\n", pak_name.c_str(), backup.c_str());
    }
    if (std::rename(new_name.c_str(), pak_name.c_str()) != 0)
        Com_PrintArea(LOG_AREA_FS, "WARNING: cannot rename %s to %s\n", new_name.c_str(), pak_name.c_str());
    else
        Com_PrintArea(LOG_AREA_FS, "%s is now in use (downloaded earlier)\n", pak_name.c_str());
}

// Reads a pak's header and directory from an open file of the given size.
pak_status_t ReadPakDirectory(FILE* f, int64_t size, pak_header_t& h, std::vector<pak_entry_t>& entries,
                              int& bad_index)
{
    unsigned char header[PAK_HEADER_SIZE] = {};
    size_t got = std::fread(header, 1, sizeof header, f);
    pak_status_t status = got == sizeof header ? FS_ParsePakHeader(header, size, &h) : pak_status_t::bad_magic;
    // A pak without entries is valid: the status stays ok and entries stays empty, with no
    // directory read.
    if (status != pak_status_t::ok || h.count <= 0)
        return status;
    // The size comes from a count in the file itself, so it is used only after FS_ParsePakHeader
    // has accepted the header.
    std::vector<unsigned char> dir(static_cast<size_t>(h.count) * PAK_ENTRY_SIZE);
    if (std::fseek(f, static_cast<long>(h.dir_offset), SEEK_SET) != 0 ||
        std::fread(dir.data(), 1, dir.size(), f) != dir.size())
        return pak_status_t::bad_directory;
    return FS_ParsePakDirectory(dir.data(), h.count, size, &entries, &bad_index);
}

// What is wrong with a pak, in the words of the fatal error that loading it would raise.
std::string PakStatusText(pak_status_t status, const std::string& name, const pak_header_t& h, int bad_index)
{
    char text[MAX_OSPATH + 96];
    switch (status) {
    case pak_status_t::ok:
        return {};
    case pak_status_t::bad_magic:
        std::snprintf(text, sizeof text, "%s is not a packfile", name.c_str());
        break;
    case pak_status_t::too_many:
        std::snprintf(text, sizeof text, "%s has %i files", name.c_str(), h.count);
        break;
    case pak_status_t::bad_directory:
        std::snprintf(text, sizeof text, "%s is damaged: its directory lies outside the file", name.c_str());
        break;
    case pak_status_t::bad_entry:
        std::snprintf(text, sizeof text, "%s is damaged: file %i runs past the end of the pak", name.c_str(),
                      bad_index);
        break;
    }
    return text;
}

// Opens a pak and reads its directory; null when the file does not exist. A damaged pak
// (wrong magic, too many entries, a directory or entry outside the file) is fatal.
std::unique_ptr<pak_t> LoadPak(const std::string& name)
{
    fs_stream_t stream(std::fopen(name.c_str(), "rb"));
    if (!stream)
        return nullptr;
    FILE* f = stream.get();
    struct stat st;
    // fopen can open a folder for reading, so a folder named like a pak is turned away here and
    // treated as absent.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    pak_header_t h;
    std::vector<pak_entry_t> entries;
    int bad_index = -1;
    pak_status_t status = ReadPakDirectory(f, st.st_size, h, entries, bad_index);
    if (status != pak_status_t::ok) {
        stream.reset();
        // Nothing below handles a bad status: the code relies on Com_RaiseError not returning.
        Com_RaiseError(ERR_FATAL, "%s", PakStatusText(status, name, h, bad_index).c_str());
    }
    auto pak = std::make_unique<pak_t>();
    pak->filename = name;
    pak->handle = std::move(stream);
    pak->entries = std::move(entries);
    // The index gives positions in pak->entries, so it is built after the move, and the entries
    // must not be reordered afterwards.
    pak->index.Build(pak->entries);
    Com_PrintAreaDebug(LOG_AREA_FS, "Added packfile %s (%i files)\n", name.c_str(),
                       static_cast<int>(pak->entries.size()));
    return pak;
}

// Opens a host file as a stream and measures it; null unless it is a regular file whose
// length fits an int.
fs_stream_t OpenMeasured(const std::string& host, int* length)
{
    fs_stream_t f(std::fopen(host.c_str(), "rb"));
    if (!f)
        return nullptr;
    struct stat st;
    // The open stream is measured, not the name, so the length belongs to the very file that will
    // be read. *length is written only on success.
    if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT_MAX)
        return nullptr;
    *length = static_cast<int>(st.st_size);
    return f;
}

// A file of a folder element: the folder, a slash and the path within 127 characters.
std::string LooseName(const search_path_t* sp, const char* path)
{
    // Counts folder, slash and path: a folder of 100 characters leaves 26 for the path, since 100
    // + 1 + 26 is 127. A longer name counts as not found, so the search goes on with the next
    // element.
    if (sp->folder.size() + 1 + std::strlen(path) >= MAX_OSPATH)
        return {};
    return ResolveLoose(sp->folder, path);
}

}  // namespace

// tail is the number of characters the caller will still append to value, such as 5 for "/main";
// kPathTail is the room kept for what follows that. The limit in the message has both taken off,
// so it is the greatest length value itself may have.
void CheckPathLength(const char* what, const char* value, int tail)
{
    int length = static_cast<int>(std::strlen(value));
    if (length + tail + kPathTail > MAX_OSPATH - 1)
        Sys_Fatal("%s is too long: \"%s\" has %i characters, the limit is %i. Move the game to a "
                  "shorter folder or give a shorter %s.",
                  what, value, length, MAX_OSPATH - 1 - kPathTail - tail, what);
}

// Takes elements off the head until it meets the base mark; with a null mark it empties the whole
// list. Each step moves next out before the element is destroyed, so the destructors do not nest.
// Ids start again after the base ones, so an id kept from an earlier game folder may later stand
// for another folder.
void FreeGamePart()
{
    while (searchpaths && searchpaths.get() != base_searchpaths)
        searchpaths = std::move(searchpaths->next);
    next_folder_id = base_folder_id;
}

// Tries the spelling as given first and only then ignores case, so an exact match wins where two
// names differ in case alone. An empty result means not found.
std::string ResolveLoose(const std::string& folder, std::string_view relative)
{
    std::string exact = folder + "/" + std::string(relative);
    if (IsRegularFile(exact))
        return exact;
    std::string host = Sys_ResolveNoCase(folder, relative);
    return !host.empty() && IsRegularFile(host) ? host : std::string();
}

std::string ResolveLooseDir(const std::string& folder, std::string_view relative)
{
    std::string host = relative.empty() ? folder : Sys_ResolveNoCase(folder, relative);
    struct stat st;
    return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? host : std::string();
}

// The list is cleared even when the folder cannot be opened. Entries come in the order readdir
// gives them, unsorted, and a link is described by its target because stat follows it.
bool ListHostDir(const std::string& dir, std::vector<host_entry_t>* out)
{
    out->clear();
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        host_entry_t entry;
        entry.name = e->d_name;
        entry.hidden = e->d_name[0] == '.';
        struct stat st;
        std::string full = dir + "/" + entry.name;
        if (stat(full.c_str(), &st) != 0)
            continue;   // vanished or a dangling link: not listed, the rest still is
        entry.is_dir = S_ISDIR(st.st_mode);
        entry.size = st.st_size;
        entry.mtime = st.st_mtime;
        out->push_back(std::move(entry));
    }
    closedir(d);
    return true;
}

// Ignores case. A pattern ending in ".*" also matches a name without a dot: "*.*" against "readme"
// fails in the first fnmatch, is then cut to "*" and matches.
bool WildcardMatch(const char* pattern, const char* name)
{
    if (fnmatch(pattern, name, FNM_CASEFOLD) == 0)
        return true;
    size_t len = std::strlen(pattern);
    if (len >= 2 && std::strcmp(pattern + len - 2, ".*") == 0 && !std::strchr(name, '.')) {
        std::string shorter(pattern, len - 2);
        return fnmatch(shorter.c_str(), name, FNM_CASEFOLD) == 0;
    }
    return false;
}

}  // namespace fs

using namespace fs;

// Reads a pak as LoadPak does, but answers false with a reason where LoadPak raises a fatal error.
// reason and names may be null; names is added to, not cleared, and only when the whole directory
// was accepted.
bool FS_CheckPakFile(const char* path, std::string* reason, std::vector<std::string>* names)
{
    fs_stream_t stream(std::fopen(path, "rb"));
    struct stat st;
    if (!stream || fstat(fileno(stream.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (reason)
            *reason = std::string(path) + " cannot be read";
        return false;
    }
    pak_header_t h;
    std::vector<pak_entry_t> entries;
    int bad_index = -1;
    pak_status_t status = ReadPakDirectory(stream.get(), st.st_size, h, entries, bad_index);
    if (status != pak_status_t::ok) {
        if (reason)
            *reason = PakStatusText(status, path, h, bad_index);
        return false;
    }
    if (names)
        for (auto& e : entries)
            names->push_back(std::move(e.name));
    return true;
}

namespace {

// The number of a pak the search list opens ("pak3.pak" is 3), or -1 for any other name.
int PakNumber(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string base = FS_LowerPath(slash == std::string::npos ? path : path.substr(slash + 1));
    // Takes exactly eight characters with one digit at position 3: "PAK3.PAK" is lowered first and
    // gives 3, while "pak10.pak" has nine characters and gives -1.
    if (base.size() != 8 || base.compare(0, 3, "pak") != 0 || base.compare(4, 4, ".pak") != 0 || base[3] < '0' ||
        base[3] > '9')
        return -1;
    return base[3] - '0';
}

// Whether two host paths lie in the same folder on disk, however their paths are written.
bool SameFolder(const std::string& a, const std::string& b)
{
    const auto folder = [](const std::string& path) {
        const size_t slash = path.rfind('/');
        // A path without a slash lies in "."; for "/pak0.pak" the slash is at 0, and one character
        // is kept so that the folder is "/" and not empty.
        return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
    };
    // Device and inode together identify a folder, so a relative path or a link compares equal to
    // the full path. The answer is false when either folder cannot be read.
    struct stat sa, sb;
    return stat(folder(a).c_str(), &sa) == 0 && stat(folder(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

// Tells whether a pak placed at pak_path would cover a file of a lower-numbered pak in the same
// folder, as higher numbers are searched first. For pak5.pak only pak0 to pak4 are compared, not
// loose files or other folders. hidden and by are optional and are set only when the result is
// true.
bool FS_PakWouldHide(const char* pak_path, const std::vector<std::string>& names, std::string* hidden,
                     std::string* by)
{
    const std::string target = pak_path ? pak_path : "";
    const int number = PakNumber(target);
    if (number < 0) return false;
    std::vector<const pak_t*> below;
    const pak_t* replaced = nullptr;
    for (const search_path_t* sp = searchpaths.get(); sp; sp = sp->next.get()) {
        if (!sp->pak || !SameFolder(sp->pak->filename, target)) continue;
        const int other = PakNumber(sp->pak->filename);
        if (other == number) replaced = sp->pak.get();
        else if (other >= 0 && other < number) below.push_back(sp->pak.get());
    }
    for (const std::string& name : names) {
        const std::string lowered = FS_LowerPath(name);
        // FindFile does not look in paks for a path this long, so such a name can hide nothing.
        if (lowered.size() > PAK_NAME_SIZE) continue;
        const uint32_t hash = FS_HashPath(lowered);
        // The loaded pak of the same number covers this name already, so replacing it hides
        // nothing new.
        if (replaced && replaced->index.Find(lowered, hash) >= 0) continue;
        for (const pak_t* pak : below) {
            if (pak->index.Find(lowered, hash) < 0) continue;
            if (hidden) *hidden = name;
            if (by) *by = pak->filename;
            return true;
        }
    }
    return false;
}

// Accepts only relative paths with forward slashes. ".." is refused anywhere in the text, so a
// plain name such as "a..b" is refused too.
bool FS_ValidGamePath(const char* path)
{
    if (!path || !*path || path[0] == '/')
        return false;
    if (std::strstr(path, "..") || std::strchr(path, ':') || std::strchr(path, '\\'))
        return false;
    return true;
}

// Each element goes to the head, so the search order becomes pak9 down to pak0, then the loose
// files of this folder, then everything pushed before. A missing number is skipped and does not
// end the loop: pak0 and pak5 both load without the ones between.
void FS_PushGameDir(const char* folder)
{
    CheckPathLength("game directory path", folder, 0);
    std::snprintf(game_path, sizeof game_path, "%s", folder);
    int32_t id = ++next_folder_id;
    auto sp = std::make_unique<search_path_t>();
    sp->folder = folder;
    sp->folder_id = id;
    sp->next = std::move(searchpaths);
    searchpaths = std::move(sp);
    for (int n = 0; n < kMaxPaks; ++n) {
        std::string pak_name = std::string(folder) + "/pak" + std::to_string(n) + ".pak";
        SwapDownloadedPak(pak_name);
        std::unique_ptr<pak_t> pak = LoadPak(pak_name);
        if (!pak)
            continue;
        auto pe = std::make_unique<search_path_t>();
        pe->pak = std::move(pak);
        pe->folder_id = id;
        pe->next = std::move(searchpaths);
        searchpaths = std::move(pe);
    }
}

// Returns the first match as an open stream with its length; a miss gives an empty result. For a
// file in a pak the stream stands at the file's first byte inside the pak, so the caller must read
// no more than length bytes, or it runs on into other data of the pak.
fs_found_t FindFile(const char* path, bool report_miss)
{
    fs_found_t found;
    // FS_Read gets only a stream and takes the name for its error message from here, so the
    // message fits only while no other lookup comes between.
    RememberPath(path ? path : "");
    // Paths come from maps, configurations and peers: nothing may leave the game folders.
    if (!FS_ValidGamePath(path)) {
        if (report_miss)
            Com_PrintAreaDebug(LOG_AREA_FS, "FindFile: can't find %s\n", path ? path : "");
        return found;
    }
    size_t path_len = std::strlen(path);
    for (const fs_link_t* link = links.get(); link; link = link->next.get()) {
        // A link replaces the first length characters of the path, and case matters. With from
        // "maps/", length 5 and to "/data/m/", the path "maps/a.bsp" becomes "/data/m/a.bsp".
        if (std::strncmp(path, link->from.c_str(), static_cast<size_t>(link->length)) != 0)
            continue;
        std::string name = link->to + (path + link->length);
        int length = -1;
        fs_stream_t f = name.size() < MAX_OSPATH ? OpenMeasured(name, &length) : nullptr;
        if (!f)
            return found;   // a link hides the search paths even when its target is missing
        Com_PrintAreaDebug(LOG_AREA_FS, "link file: %s\n", name.c_str());
        found.stream = std::move(f);
        found.length = length;
        found.host_path = std::move(name);
        found.folder_id = 0;
        return found;
    }
    std::string lowered;
    uint32_t hash = 0;
    bool hashed = false;
    for (search_path_t* sp = searchpaths.get(); sp; sp = sp->next.get()) {
        if (sp->pak) {
            if (path_len > PAK_NAME_SIZE)
                continue;
            // Done once, at the first pak met, and kept for the later ones, since neither value
            // depends on the pak.
            if (!hashed) {
                lowered = FS_LowerPath(path);
                hash = FS_HashPath(lowered);
                hashed = true;
            }
            int i = sp->pak->index.Find(lowered, hash);
            if (i < 0)
                continue;
            const pak_entry_t& e = sp->pak->entries[static_cast<size_t>(i)];
            Com_PrintAreaDebug(LOG_AREA_FS, "PackFile: %s : %s\n", sp->pak->filename.c_str(), path);
            // Opens a stream of its own instead of using the pak's handle, so that files found in
            // the same pak can be read side by side without moving each other's position.
            fs_stream_t f(std::fopen(sp->pak->filename.c_str(), "rb"));
            if (!f || std::fseek(f.get(), e.position, SEEK_SET) != 0)
                Com_RaiseError(ERR_FATAL, "Couldn't reopen %s", sp->pak->filename.c_str());
            found.stream = std::move(f);
            found.length = e.length;
            found.from_pak = true;
            found.host_path = sp->pak->filename;
            found.folder_id = sp->folder_id;
            return found;
        }
        std::string host = LooseName(sp, path);
        if (host.empty())
            continue;
        int length = -1;
        fs_stream_t f = OpenMeasured(host, &length);
        if (!f)
            continue;
        Com_PrintAreaDebug(LOG_AREA_FS, "FindFile: %s\n", host.c_str());
        found.stream = std::move(f);
        found.length = length;
        found.host_path = std::move(host);
        found.folder_id = sp->folder_id;
        return found;
    }
    if (report_miss)
        Com_PrintAreaDebug(LOG_AREA_FS, "FindFile: can't find %s\n", path);
    return found;
}

// Fills all length bytes or raises a fatal error, so callers need not check for a short read.
// 150000 bytes are asked for as 65536, 65536 and 18928; a block that comes back short only lowers
// remaining, and the loop goes on. A length of 0 reads nothing.
void FS_Read(void* buffer, int length, FILE* stream)
{
    auto* out = static_cast<unsigned char*>(buffer);
    int remaining = length;
    bool retried = false;
    while (remaining > 0) {
        int block = remaining < kReadBlock ? remaining : kReadBlock;
        size_t got = std::fread(out, 1, static_cast<size_t>(block), stream);
        if (got == 0) {
            if (std::ferror(stream))
                Com_RaiseError(ERR_FATAL, "FS_Read: -1 bytes read");
            if (!retried) {
                // No music track shares the disk here, so a second try is all there is.
                retried = true;
                // The end-of-file mark has to be cleared, or the second fread could return 0
                // without trying. retried is not reset, so a call gets one such retry in total.
                std::clearerr(stream);
                continue;
            }
            if (last_path_set)
                Com_RaiseError(ERR_FATAL, "FS_Read: 0 bytes read ('%s', remaining: %i)", last_path, remaining);
            Com_RaiseError(ERR_FATAL, "FS_Read: 0 bytes read");
        }
        out += got;
        remaining -= static_cast<int>(got);
    }
}

// Returns the length, or -1 when the file is not found. A null buffer asks for the length alone.
// The block passes to the caller and gets no closing zero, so text in it must be handled by its
// length.
int FS_ReadWhole(const char* path, void** buffer)
{
    fs_found_t found = FindFile(path, true);   // its stream closes also when a short read raises an error
    if (!found) {
        if (buffer)
            *buffer = nullptr;
        return -1;
    }
    if (!buffer)
        return found.length;
    void* block = Z_MallocUncleared(found.length, TAG_GENERAL);
    FS_Read(block, found.length, found.stream.get());
    *buffer = block;
    return found.length;
}

// Searches in the same order as FindFile but opens nothing. The result is the folder id, 0 for a
// link, or -1 when nothing is found; a link whose target is missing ends the search, as it does
// there.
int32_t FS_FileSource(const char* path)
{
    if (!FS_ValidGamePath(path))
        return -1;
    for (const fs_link_t* link = links.get(); link; link = link->next.get()) {
        if (std::strncmp(path, link->from.c_str(), static_cast<size_t>(link->length)) != 0)
            continue;
        std::string name = link->to + (path + link->length);
        return name.size() < MAX_OSPATH && IsRegularFile(name) ? 0 : -1;
    }
    std::string lowered = FS_LowerPath(path);
    uint32_t hash = FS_HashPath(lowered);
    for (search_path_t* sp = searchpaths.get(); sp; sp = sp->next.get()) {
        if (sp->pak) {
            if (lowered.size() <= PAK_NAME_SIZE && sp->pak->index.Find(lowered, hash) >= 0)
                return sp->folder_id;
        } else if (!LooseName(sp, path).empty()) {
            return sp->folder_id;
        }
    }
    return -1;
}

bool FS_HasOggMusic()
{
    std::vector<host_entry_t> entries;
    for (search_path_t* sp = searchpaths.get(); sp; sp = sp->next.get()) {
        if (sp->pak) {
            for (const pak_entry_t& e : sp->pak->entries) {
                const std::string& n = e.name;
                // "music/" and ".ogg" take 10 characters, so more than 10 demands a name between
                // them. Tracks in subfolders of music count here, while the loose search below
                // looks only at music itself.
                if (n.size() > 10 && Com_CompareNoCaseN(n.c_str(), "music/", 6) == 0 &&
                    Com_CompareNoCase(n.c_str() + n.size() - 4, ".ogg") == 0)
                    return true;
            }
            continue;
        }
        std::string dir = ResolveLooseDir(sp->folder, "music");
        if (dir.empty() || !ListHostDir(dir, &entries))
            continue;
        for (const host_entry_t& e : entries)
            if (!e.is_dir && !e.hidden && WildcardMatch("*.ogg", e.name.c_str()))
                return true;
    }
    return false;
}

// The folder pushed last, or empty after FS_Shutdown. The pointer leads to a shared buffer that
// the next push overwrites.
const char* FS_GameDirName()
{
    return game_path;
}

// Queues the command only when a loose file exists; a copy inside a pak does not count. With
// basedir "." and an empty gamedir the file tested is "./main/autoexec.cfg". basedir is null
// outside the time between start-up and shutdown, hence the fallback.
void FS_RunAutoexec()
{
    const char* dir = Cvar_StringOf("gamedir");
    char path[MAX_QPATH];
    int n = std::snprintf(path, sizeof path, "%s/%s/autoexec.cfg", basedir ? basedir->string : ".",
                          *dir ? dir : "main");
    if (n < 0 || n >= static_cast<int>(sizeof path))
        return;   // a cut path names no file
    std::string p(path);
    size_t slash = p.rfind('/');
    if (!ResolveLoose(p.substr(0, slash), p.substr(slash + 1)).empty())
        Cbuf_AddText("exec autoexec.cfg\n");
}

void FS_MakeDirs(const char* path)
{
    std::string p(path);
    // Makes the parent folders, outermost first: "a/b/c.txt" creates "a" and "a/b" but not the
    // last part. Starting at 1 passes over a leading slash, which would give an empty prefix.
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/')
            continue;
        std::string prefix = p.substr(0, i);
        mkdir(prefix.c_str(), 0777);   // failures (already there, no right) are ignored
    }
}

void FS_Shutdown()
{
    // A second start-up shuts the first down: its commands go with it, so none is added twice.
    if (list_commands_added) RemoveListCommands();
    if (patch_commands_added) RemovePatchCommands();
    list_commands_added = patch_commands_added = false;
    basedir = cddir = nullptr;   // the core frees the cvars after this
    // Must be cleared before FreeGamePart, which would otherwise stop at the mark and keep the
    // base folders. The zero id below makes the numbering start at 1 again.
    base_searchpaths = nullptr;
    base_folder_id = 0;
    FreeGamePart();
    ForgetServerStack();
    links.reset();
    Sys_ForgetFolderListings();
    game_path[0] = '\0';
}

void FS_Startup()
{
    FS_Shutdown();   // a second start begins with an empty search list, not stacked on the first
    RegisterListCommands();
    list_commands_added = true;
    // A basedir set earlier is kept, as "." is used only when the cvar does not exist yet. From
    // here on Assign refuses plain changes to it.
    basedir = Cvar_FindOrCreate("basedir", ".", CVAR_WRITE_PROTECTED);
    CheckPathLength("basedir", basedir->string, 5);
    cddir = Cvar_FindOrCreate("cddir", "", CVAR_WRITE_PROTECTED);
    // cddir is pushed first, so that basedir, pushed after it, is searched before it.
    if (cddir->string[0]) {
        CheckPathLength("cddir", cddir->string, 5);
        FS_PushGameDir((std::string(cddir->string) + "/main").c_str());
    }
    FS_PushGameDir((std::string(basedir->string) + "/main").c_str());
    // The head at this moment is the mark: whatever is pushed later belongs to the game part, and
    // FreeGamePart can drop it.
    base_searchpaths = searchpaths.get();
    base_folder_id = next_folder_id;

    game = Cvar_FindOrCreate("game", "", CVAR_IN_SERVERINFO | CVAR_LATCHED);
    if (game->string[0] && !FS_GameDirFits(game->string)) {
        // A "+set game" too long to be a folder: refused once, and not set again from the
        // command line later in the start-up.
        for (int i = 0; i + 2 < Com_ArgCount(); i++)
            if (std::strcmp(Com_ArgAt(i), "+set") == 0 && std::strcmp(Com_ArgAt(i + 1), "game") == 0)
                for (int j = i; j < i + 3; j++) Com_ClearArg(j);
        // A forced set replaces the text without calling SwitchGameFolder, so no folder change or
        // autoexec is set off in the middle of the start-up.
        Cvar_SetForced("game", "");
    }
    if (game->string[0])
        FS_ChangeGameDir(game->string);
    else
        FS_ModStackFromCvar();
    RegisterPatchCommands();
    patch_commands_added = true;
}
