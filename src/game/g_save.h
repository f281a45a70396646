// Saving and loading games and levels: the function registry that turns callbacks into stable
// numbers, the file layouts of the saved records, and the checks that read a file whole before
// anything live changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/g_local.h"

// ---------------------------------------------------------------------------------------
// Function registry. A callback is saved as its place in this registry (sorted by name), never
// as an address; each row keeps the callback's signature so a number can only come back into a
// field of the same kind.

enum class fn_kind_t : uint8_t {
    none,
    think,     // void (edict_t*)
    pair,      // void (edict_t*, edict_t*): blocked, sight, talk, catch_fire, backoff, responses
    touch,
    use,
    pain,
    die,
    dodge,
    check,
    avoid,
};

using g_any_fn = void (*)();

struct G_FunctionRegistrar {
    G_FunctionRegistrar(const char* name, ent_think_fn fn);
    G_FunctionRegistrar(const char* name, ent_other_fn fn);
    G_FunctionRegistrar(const char* name, ent_touch_fn fn);
    G_FunctionRegistrar(const char* name, ent_use_fn fn);
    G_FunctionRegistrar(const char* name, ent_pain_fn fn);
    G_FunctionRegistrar(const char* name, ent_die_fn fn);
    G_FunctionRegistrar(const char* name, ent_dodge_fn fn);
    G_FunctionRegistrar(const char* name, ent_check_fn fn);
    G_FunctionRegistrar(const char* name, ent_avoid_fn fn);
};

// Put after a callback's definition, in its own file: the callback can then be saved.
#define G_SAVED_FUNCTION(fn) static const G_FunctionRegistrar g_saved_function_##fn(#fn, fn)

// 1-based registry number of a callback of the given kind; 0 for null, -1 when unregistered.
int G_FunctionNumber(g_any_fn fn, fn_kind_t kind);
// The callback of a registry number and kind; null when there is none of that kind.
g_any_fn G_FunctionOfNumber(int number, fn_kind_t kind);
int G_FunctionCount();
const char* G_FunctionName(int number);   // null outside 1..count
// A 32-bit value of the registry's names and kinds: a level file written by a build with
// another registry holds numbers that mean other functions.
uint32_t G_FunctionMarker();

// ---------------------------------------------------------------------------------------
// File layouts

constexpr int SAVE_HEADER_SIZE = 16;
constexpr char SAVE_HEADER_CLASSIC[SAVE_HEADER_SIZE] = "Sep  8 1999";
constexpr char SAVE_HEADER_EXTENDED[SAVE_HEADER_SIZE] = "Dec  6 2026";
constexpr int SAVED_SESSION_SIZE = 1564;
constexpr int SAVED_CLIENT_CLASSIC_SIZE = 4816;
constexpr int SAVED_CLIENT_SIZE = 4952;
constexpr int SAVED_EDICT_SIZE = 2428;
constexpr int SAVED_LEVEL_SIZE = 31916;
constexpr int SAVED_MEMORY_SIZE = 60;
constexpr uint32_t LEVEL_MARKER_CLASSIC = 0x2007DB80u;
constexpr int CLASSIC_ENTITY_LIMIT = 2048;
// Far above the largest level (every entity with long strings): a larger file is refused unread.
constexpr size_t SAVE_FILE_MAX_BYTES = size_t{256} << 20;

// What a whole-file check found: null when the file may be read, else the reason.
struct save_check_t {
    const char* reason = nullptr;
    bool classic = false;
    const char* error = nullptr;   // the game error's text when not the general refusal
};

// The player and entity counts a file is checked against.
struct save_limits_t {
    int32_t maxclients;
    int32_t maxentities;
};

// The checks run on the file's bytes with the running game's limits, or with the given ones
// (with own_limits a game file only has to agree with itself); nothing is changed.
save_check_t G_CheckGameFile(const std::vector<byte>& bytes, bool own_limits = false);
save_check_t G_CheckLevelFile(const std::vector<byte>& bytes, const save_limits_t* limits = nullptr);

// The module's check_saved_files_fn entry.
extern "C" int DV_CheckSavedFiles(const char* game_file, const char* level_file, char* reason, int reason_size);

// The readers behind the load entries, on a file's bytes (the name only names it in messages):
// checked whole, then read; a refused file raises the game error and changes nothing.
void G_LoadGameBytes(const std::vector<byte>& bytes, const char* file_name);
void G_ReadLevelBytes(const std::vector<byte>& bytes, const char* file_name);

// Builders of the files' bytes from the live records; false (with the log line) when a
// callback cannot be saved.
bool G_BuildGameFile(std::vector<byte>& out, int autosave, bool* classic);
bool G_BuildLevelFile(std::vector<byte>& out, bool* classic);
