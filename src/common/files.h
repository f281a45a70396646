// Virtual file system: search paths of game folders and pak files, the mod stack, links,
// listings and patch snapshots. Game paths use '/', are relative and are checked by
// FS_ValidGamePath before anything from outside the engine is opened.
#pragma once

#include <cstdint>
#include <cstdio>

void FS_Startup();
void FS_PushGameDir(const char* folder);
// Opens a game path; returns its length and a stream at its first byte, or -1 and null.
int FindFile(const char* path, FILE** stream, bool report_miss);
void FS_Read(void* buffer, int length, FILE* stream);
// Loads a whole file into a tag-0 zone block (free with Z_Free); -1 and null when missing.
// With a null out-buffer only the length is returned.
int FS_ReadWhole(const char* path, void** buffer);
int32_t FS_FileSource(const char* path);
bool FS_HasOggMusic();
const char* FS_GameDirName();
void FS_RunAutoexec();
void FS_MakeDirs(const char* path);
void FS_ChangeGameDir(const char* dir);
void FS_ApplyModStack(const char* list);
// True when a game path from outside input is safe to open: relative, no "..", no ':' or '\'.
bool FS_ValidGamePath(const char* path);
extern int fs_last_from_pak;
