// Patch snapshots, a developer tool: `patch_snapshot` records every installed file of the base
// folder with its size and MD4 checksum; `patch_create` later lists new or changed files and
// the files since deleted. These name host files beside the working folder, so they read them
// directly instead of through the game-path lookups.
#include "common/fs_local.h"
#include "common/md4.h"

#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

using namespace fs;

namespace {

constexpr const char* kSnapshotRoot = "./main";
constexpr const char* kPatchList = "../patch.txt";
constexpr const char* kDeletedList = "../deleted.bat";

struct snapshot_line_t {
    std::string path;   // relative to the working folder, lower-cased, without "./"
    long mtime = 0;
    int size = 0;
    int checksum = 0;
};

// MD4 fold of a host file; false when it cannot be read.
bool ChecksumFile(const std::string& host, int32_t* checksum)
{
    fs_stream_t f(std::fopen(host.c_str(), "rb"));
    if (!f)
        return false;
    std::vector<unsigned char> data;
    unsigned char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f.get())) > 0)
        data.insert(data.end(), block, block + got);
    if (std::ferror(f.get()))
        return false;
    *checksum = MD4_Checksum32(data.data(), data.size());
    return true;
}

// Snapshot path of a host file listed under "./": lower-cased, without the "./".
std::string SnapshotPath(const std::string& host)
{
    return FS_LowerPath(host.compare(0, 2, "./") == 0 ? host.substr(2) : host);
}

// Visits every file below a folder, folders first, then the folder's own files.
template <typename Visit>
void WalkFiles(const std::string& dir, Visit&& visit)
{
    std::vector<host_entry_t> entries;
    if (!ListHostDir(dir, &entries))
        return;
    for (const host_entry_t& e : entries)
        if (e.is_dir)
            WalkFiles(dir + "/" + e.name, visit);
    for (const host_entry_t& e : entries)
        if (!e.is_dir)
            visit(dir + "/" + e.name, e);
    Com_PrintArea(LOG_AREA_FS, ".");
}

// A quote or line break in a name would make its snapshot line unreadable.
bool Quotable(const std::string& path)
{
    return path.find_first_of("\"\r\n") == std::string::npos;
}

void PatchSnapshot_f()
{
    const char* name = Cvar_StringOf("patch_snapshotfile");
    fs_stream_t out(std::fopen(name, "w"));
    if (!out) {
        Com_PrintArea(LOG_AREA_FS, "Unable to open %s for writing\n", name);
        return;
    }
    Com_PrintArea(LOG_AREA_FS, "Taking snapshot of current files to: %s\n\nThis may take a few minutes.\n\n", name);
    WalkFiles(kSnapshotRoot, [&](const std::string& host, const host_entry_t& e) {
        int32_t checksum = 0;
        std::string path = SnapshotPath(host);
        if (!Quotable(path) || !ChecksumFile(host, &checksum))
            return;
        std::fprintf(out.get(), "\"%s\" %ld %i %i\n", path.c_str(), static_cast<long>(static_cast<int32_t>(e.mtime)),
                     static_cast<int>(e.size), checksum);
    });
    Com_PrintArea(LOG_AREA_FS, "\ndone.\n");
}

// Reads one snapshot line: the path between the first and the last quote, then three numbers.
bool ParseSnapshotLine(const char* line, snapshot_line_t* out)
{
    const char* open = std::strchr(line, '"');
    const char* close = open ? std::strrchr(line, '"') : nullptr;
    if (!open || close == open)
        return false;
    out->path.assign(open + 1, close);
    return std::sscanf(close + 1, "%ld %i %i", &out->mtime, &out->size, &out->checksum) == 3;
}

void PatchCreate_f()
{
    const char* name = Cvar_StringOf("patch_snapshotfile");
    fs_stream_t in(std::fopen(name, "r"));
    if (!in) {
        Com_PrintArea(LOG_AREA_FS, "Unable to open %s for reading\n", name);
        return;
    }
    Com_PrintArea(LOG_AREA_FS, "Creating patch file listing..\n");
    Com_PrintArea(LOG_AREA_FS, "Reading snapshot..");
    std::vector<snapshot_line_t> list;
    std::string line;
    char chunk[1024];
    while (std::fgets(chunk, sizeof chunk, in.get())) {
        line += chunk;
        if (line.back() != '\n' && !std::feof(in.get()))
            continue;   // a long path: keep reading the same line
        snapshot_line_t entry;
        if (ParseSnapshotLine(line.c_str(), &entry))
            list.push_back(std::move(entry));
        line.clear();
        if (list.size() % 100 == 0)
            Com_PrintArea(LOG_AREA_FS, ".");
    }
    in.reset();

    // Changed files leave the list; the scan below finds them again and lists them as new.
    std::vector<snapshot_line_t> kept;
    for (snapshot_line_t& entry : list) {
        std::string host = ResolveLoose(".", entry.path);
        bool changed = false;
        if (!host.empty()) {
            struct stat st;
            int32_t checksum = 0;
            if (stat(host.c_str(), &st) == 0 && st.st_size != entry.size)
                changed = true;
            else if (ChecksumFile(host, &checksum) && checksum != entry.checksum)
                changed = true;
        }
        if (changed)
            Com_PrintArea(LOG_AREA_FS, "\n%s", entry.path.c_str());
        else
            kept.push_back(std::move(entry));
    }
    Com_PrintArea(LOG_AREA_FS, "\n\ndone.\n\n");

    fs_stream_t patch(std::fopen(kPatchList, "w"));
    if (!patch) {
        Com_PrintArea(LOG_AREA_FS, "Unable to open %s for writing\n", kPatchList);
        return;
    }
    std::fprintf(patch.get(), "leave_this_line\n");
    Com_PrintArea(LOG_AREA_FS, "Looking for new/changed files..");
    std::unordered_map<std::string, std::vector<size_t>> by_path;
    for (size_t i = kept.size(); i-- > 0;)
        by_path[kept[i].path].push_back(i);
    std::vector<bool> found(kept.size());
    WalkFiles(kSnapshotRoot, [&](const std::string& host, const host_entry_t&) {
        std::string path = SnapshotPath(host);
        auto it = by_path.find(path);
        if (it != by_path.end() && !it->second.empty()) {
            found[it->second.back()] = true;
            it->second.pop_back();
            return;
        }
        std::fprintf(patch.get(), "%s\n", path.c_str());
        Com_PrintArea(LOG_AREA_FS, "\nAdding %s.", path.c_str());
    });
    patch.reset();
    Com_PrintArea(LOG_AREA_FS, "\n\ndone.\n\n");

    Com_PrintArea(LOG_AREA_FS, "Recording deleted files..");
    fs_stream_t deleted(std::fopen(kDeletedList, "w"));
    if (!deleted) {
        Com_PrintArea(LOG_AREA_FS, "Unable to open %s for writing\n", kDeletedList);
        return;
    }
    for (size_t i = 0; i < kept.size(); ++i)
        if (!found[i])
            std::fprintf(deleted.get(), "del %s\n", kept[i].path.c_str());
    Com_PrintArea(LOG_AREA_FS, " done.\n");
    Com_PrintArea(LOG_AREA_FS, "\nPatch complete.\n\n");
}

}  // namespace

namespace fs {

void RegisterPatchCommands()
{
    Cmd_AddCommand("patch_snapshot", PatchSnapshot_f);
    Cvar_FindOrCreate("patch_snapshotfile", "../snapshot.txt", 0);
    Cmd_AddCommand("patch_create", PatchCreate_f);
}

void RemovePatchCommands()
{
    Cmd_RemoveCommand("patch_snapshot");
    Cmd_RemoveCommand("patch_create");
}

}  // namespace fs
