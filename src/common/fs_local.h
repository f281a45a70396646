// Records shared by the file-system files (search list, paks, links, host folder access);
// nothing outside files.cpp, fs_gamedir.cpp and fs_list.cpp includes this.
#pragma once

#include "common/common.h"
#include "common/files.h"
#include "common/fs_pak.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The engine's pak records live in their own namespace: the tools' pak writer has a
// pak_file_t of its own, and tests link both.
namespace fs {

struct pak_t {
    std::string filename;   // host path of the pak, as built from its folder
    fs_stream_t handle;     // kept open while the pak is searched
    std::vector<pak_entry_t> entries;
    pak_index_t index;
};

// One element of the search list; each owns the rest of the list behind it.
struct search_path_t {
    std::string folder;             // meaningful only without a pak
    std::unique_ptr<pak_t> pak;
    int32_t folder_id = 0;          // the game folder that added this element
    std::unique_ptr<search_path_t> next;
};

struct fs_link_t {
    std::unique_ptr<fs_link_t> next;
    std::string from;
    int length = 0;
    std::string to;
};

// One entry of a host folder listing.
struct host_entry_t {
    std::string name;       // as on disk
    bool is_dir = false;
    bool hidden = false;    // begins with '.'
    int64_t size = 0;
    time_t mtime = 0;
};

extern std::unique_ptr<search_path_t> searchpaths;   // head of the search list, owning it
extern search_path_t* base_searchpaths;              // first element of the base folders
extern int32_t next_folder_id;
extern int32_t base_folder_id;           // next_folder_id saved with the base mark
extern char game_path[MAX_OSPATH];
extern std::unique_ptr<fs_link_t> links;
extern cvar_t* basedir;
extern cvar_t* cddir;
extern cvar_t* game;

constexpr int kPathTail = 10;   // "/pakN.pak" and the terminator

// Ends the program when value plus tail more characters leaves no room for pak names.
void CheckPathLength(const char* what, const char* value, int tail);
// Frees every element in front of the base mark and restarts the folder ids.
void FreeGamePart();
// Drops the mod stack a server gave, so that a new start uses the local one.
void ForgetServerStack();

// Host path of a regular file named by folder and a relative path, found by exact name or
// else without regard to case; empty when there is none.
std::string ResolveLoose(const std::string& folder, std::string_view relative);
// Host path of a folder found the same way; empty when there is none.
std::string ResolveLooseDir(const std::string& folder, std::string_view relative);
// Lists a host folder (without "." and ".."); false when it cannot be read.
bool ListHostDir(const std::string& dir, std::vector<host_entry_t>* out);
// Wildcard match without regard to case; "x.*" also matches "x", as on the original host.
bool WildcardMatch(const char* pattern, const char* name);

// Registers the listing and patch commands (path, link, dir, patch_snapshot, patch_create).
void RegisterListCommands();
void RegisterPatchCommands();
void RemoveListCommands();
void RemovePatchCommands();

}  // namespace fs
