// Feature table: the engine's optional improvements, their cvars, presets and the JSON
// export the launcher reads. The table and the preset logic carry no engine dependency: the
// engine and the launcher compile the same file. The console commands declared at the end
// belong to the engine core (common/features_cmd.cpp).
#pragma once

#include <cstdint>
#include <string>

enum feature_scope_t : int {
    FEATURE_SCOPE_CLIENT = 1,
    FEATURE_SCOPE_SERVER = 2,
    FEATURE_SCOPE_BOTH = 3,
    FEATURE_SCOPE_DVDED2 = 4,   // the outside dedicated server
    FEATURE_SCOPE_ZMOD = 5,     // the community mod
};

enum feature_apply_t : int {
    FEATURE_APPLY_LIVE = 0,
    FEATURE_APPLY_NEXT_MAP = 1,
    FEATURE_APPLY_VIDEO_RESTART = 2,
    FEATURE_APPLY_AUDIO_RESTART = 3,
    FEATURE_APPLY_RESTART = 4,   // "Restart Required"
};

// One row of the table; null texts mean "none".
struct feature_t {
    const char* cvar;
    const char* label;
    const char* category;
    const char* description;
    const char* contributor;
    feature_scope_t scope;
    feature_apply_t apply;
    uint32_t compat_flags;   // the launcher's bits; exported, never read by the engine
    const char* val_off;
    const char* val_on;
    uint32_t preset_on_mask;   // bit 0 vanilla, bit 1 patched, bit 2 full
    const char* requires_cvar;    // cvar of a feature that must be on ("requires")
    const char* conflicts_cvar;   // cvar of a feature this one switches off ("conflicts")
};

constexpr int FEATURE_COUNT = 54;
constexpr int MAX_PROFILE_FEATURES = 64;   // choice bytes kept in a profile
constexpr int MAX_PROFILE_LAYERS = 256;
constexpr int PROFILE_NAME_SIZE = 64;
constexpr int PROFILE_ARGS_SIZE = 256;
static_assert(FEATURE_COUNT <= MAX_PROFILE_FEATURES);

extern const feature_t feature_table[FEATURE_COUNT];

enum launch_mode_t : int32_t {
    LAUNCH_CLIENT = 0,
    LAUNCH_LISTEN = 1,
    LAUNCH_DEDICATED = 2,
    LAUNCH_STOCK_DEDICATED = 3,
};

enum launch_preset_t : int32_t {
    PRESET_VANILLA = 0,
    PRESET_PATCHED = 1,
    PRESET_FULL = 2,
    PRESET_CUSTOM = 3,
};

// A launch profile; the launcher owns its file form. Text fields are always terminated.
struct launch_profile_t {
    int32_t mode;     // launch_mode_t
    int32_t preset;   // launch_preset_t, recomputed by every normalisation
    char gamedir[PROFILE_NAME_SIZE];
    char map[PROFILE_NAME_SIZE];
    int32_t maxplayers;
    int32_t port;
    char extra_args[PROFILE_ARGS_SIZE];
    uint8_t features[MAX_PROFILE_FEATURES];   // one per table row, non-zero = chosen
    int32_t layer_count;
    char layer_names[MAX_PROFILE_LAYERS][PROFILE_NAME_SIZE];
    uint8_t layer_enabled[MAX_PROFILE_LAYERS];
};

constexpr int PROFILE_DEFAULT_MAXPLAYERS = 32;
constexpr int PROFILE_DEFAULT_PORT = 31510;

// Row index of a cvar (case-insensitive); -1 for a null or empty name or no match.
int Feature_Find(const char* cvar);
const char* Feature_ApplyName(int apply);
const char* Feature_ScopeName(int scope);
const char* Preset_Name(int preset);

// Fills a profile with the defaults of a mode and the preset's choices, then normalises it.
void Feature_BuildPreset(launch_profile_t* profile, launch_mode_t mode, launch_preset_t preset);
// Mode limits, dependencies, number ranges and the preset field of a profile.
void Feature_NormalizeProfile(launch_profile_t* profile);
launch_preset_t Feature_DetectPreset(const launch_profile_t* profile);

// Writes the table as JSON to a new file, or to standard output when the name is null, empty
// or "-". Returns 1 on success, 0 when the file cannot be created or written.
int Feature_DumpJson(const char* path);

// The whole export as text, and one text quoted for JSON (control characters escaped,
// invalid UTF-8 replaced, null written as "").
std::string Feature_JsonText();
std::string Feature_JsonQuote(const char* text);

// The exit code of the features-export mode: 0 written, 1 failed.
inline int Features_DumpJson(const char* path_or_null) { return Feature_DumpJson(path_or_null) ? 0 : 1; }

// Console commands (engine only): "dv_features" lists the table with current values,
// "dv_preset" applies a preset's live rows.
void Feature_List_f();
void Feature_Preset_f();
inline void Features_Cmd_f() { Feature_List_f(); }
inline void Preset_Cmd_f() { Feature_Preset_f(); }
// Registers "dv_features" and "dv_preset".
void Feature_RegisterCommands();
