// Start-up repairs of the configuration files in the game folder: legacy ragdoll cvars moved
// out of config.cfg, and leaked foreign weapon binds in dvx_config.cfg restored. Files are
// only ever replaced through a temporary file renamed over them.
#pragma once

#include <string>

constexpr int CFG_MAX_BINDS = 256;
constexpr int CFG_BIND_KEY_SIZE = 64;        // at most 63 characters kept
constexpr int CFG_BIND_COMMAND_SIZE = 256;   // at most 255 characters kept
constexpr long CFG_SMALL_MIN = 65;           // bytes: "small" configuration files
constexpr long CFG_SMALL_MAX = 524288;

struct cfg_bind_t {
    char key[CFG_BIND_KEY_SIZE];
    char command[CFG_BIND_COMMAND_SIZE];
};

// Case-insensitive ordering by unsigned characters: -1, 0 or 1.
// Foreign weapon command bit (1, 2, 4, 8, 16) of a whole bind command, or 0.
int Cfg_WeaponBindKind(const char* command);
// Parses one line (without its line end); true with key and command when it is a bind.
bool Cfg_ParseBindLine(const char* line, size_t length, cfg_bind_t* out);
// How many different foreign weapon commands the text binds.
int Cfg_CountForeignBinds(const char* text, size_t length);
// Reads a file of CFG_SMALL_MIN..CFG_SMALL_MAX bytes whole; false otherwise.
bool Cfg_ReadSmallFile(const char* path, std::string* out);
// The binds of a file, a later bind of a key replacing the earlier one. False when the file
// is unreadable or binds two or more different foreign weapon commands itself.
bool Cfg_ReadBinds(const char* path, cfg_bind_t* list, int* count);

// Both take the game folder's path on disk and return true when they replaced a file.
bool Cfg_CleanLegacyRagdoll(const char* gamedir);
bool Cfg_RepairWeaponBinds(const char* gamedir);
