// Virtual file system: search paths of game folders and pak files, the mod stack, links,
// listings and patch snapshots. Game paths use '/', are relative and are checked by
// FS_ValidGamePath before anything from outside the engine is opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

void FS_Startup();
// Closes every pak and forgets the search list and the links (a later FS_Startup begins anew).
void FS_Shutdown();
void FS_PushGameDir(const char* folder);
// An open host file that closes itself.
struct fs_file_closer_t {
    void operator()(FILE* f) const { std::fclose(f); }
};
using fs_stream_t = std::unique_ptr<FILE, fs_file_closer_t>;

// Everything a lookup learns about a game path.
struct fs_found_t {
    fs_stream_t stream;       // at the file's first byte; null when nothing was found
    int length = -1;          // bytes of the file; -1 when nothing was found
    bool from_pak = false;    // the file is an entry of a pak
    std::string host_path;    // the pak, the loose file or the link target it was read from
    int32_t folder_id = -1;   // the game folder of the search path that held it (0 for a link)
    explicit operator bool() const { return stream != nullptr; }
};

// Opens a game path. Paths that FS_ValidGamePath refuses are never found.
fs_found_t FindFile(const char* path, bool report_miss);
void FS_Read(void* buffer, int length, FILE* stream);
// Loads a whole file into a tag-0 zone block (free with Z_Free); -1 and null when missing.
// With a null out-buffer only the length is returned.
int FS_ReadWhole(const char* path, void** buffer);
// Folder id of the first search path holding the path (larger = searched earlier); 0 for a
// link, -1 when nothing holds it.
int32_t FS_FileSource(const char* path);
bool FS_HasOggMusic();
const char* FS_GameDirName();
void FS_RunAutoexec();
void FS_MakeDirs(const char* path);
// True when the file at the host path would open as a pak (the checks that make a bad pak
// fatal at start-up); else the fatal error's text in reason. names receives its entries.
bool FS_CheckPakFile(const char* path, std::string* reason, std::vector<std::string>* names);
// Whether a pak put at the host path (pak0.pak .. pak9.pak of a folder) would hide a file of
// another pak the search list has open from that folder: one searched after it (a lower number)
// holding one of names that the pak now at that name does not hold already. Fills the name and
// the other pak's host path.
bool FS_PakWouldHide(const char* pak_path, const std::vector<std::string>& names, std::string* hidden,
                     std::string* by);
// True when a game path from outside input is safe to open: relative, no "..", no ':' or '\'.
bool FS_ValidGamePath(const char* path);

// Game folder and mod stack.
void FS_ChangeGameDir(const char* dir);
// True when a game folder of this name fits the path limit under basedir (and cddir); else
// says why it is refused and returns false. Checked before the game cvar takes a value.
bool FS_GameDirFits(const char* dir);
bool FS_ModStackEntryValid(const char* entry);
void FS_ApplyModStack(const char* list);
void FS_ModStackFromCvar();
// Takes over the mod stack a server sends (an empty text is a stack too), or drops it (null).
void FS_SetServerModStack(const char* text);
void FS_RebuildSearchPaths(const char* name);
// Where a mod's own game module may be: the current game folder, then the mod stack's folders
// in search order, each under the base folder (never main, the working folder or the CD).
std::vector<std::string> FS_GameModuleFolders();

// Listings. A name list is a null-terminated array of lower-cased names, each allocated on
// its own; count receives the number of names plus 1 (0 and null when empty). Free it with
// FS_FreeNameList.
char** FS_ListMatching(const char* wildcard, int* count, unsigned unused, unsigned canthave);
char** FS_ListPlayerModels(int* count);
char** FS_ListFolder(const char* folder, const char* prefix, const char* suffix, int* count);
void FS_AddUniqueName(char*** list, int* count, int* capacity, const char* name);
void FS_FreeNameList(char** list, int count);
int FS_CompareNames(const void* a, const void* b);
// Reads a map's entity text and classifies it (title up to 95 characters, game-mode bits).
bool FS_ReadMapEntityInfo(const char* map, char* message, int unused, int* modes);
