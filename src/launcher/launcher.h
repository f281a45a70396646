// The launcher: finds the game installation, keeps the launch profile and its mod layers, and
// starts the engine or a dedicated server on them. Everything here works without a window: the
// window (or the headless driver in launcher_main.cpp) only edits the state and calls these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/features.h"

constexpr int LAUNCHER_PATH_SIZE = 260;
constexpr int LAUNCHER_VERSION_SIZE = 32;
constexpr const char* LAUNCHER_VERSION = "0.4.21";
constexpr const char* LAUNCHER_TITLE = "Drovack Launcher";
// The name under which the engine opens the active profile (relative to its game folder).
constexpr const char* LAUNCHER_PROFILE_NAME = "profiles/active.cfg";
// Set to a file name, the launcher runs in test mode: message boxes go to standard error as
// "title: text" and every refresh writes the command preview and the profile to that file.
constexpr const char* LAUNCHER_TEST_ENV = "DVX_LAUNCHER_TEST";

struct launcher_settings_t {
    char game_root[LAUNCHER_PATH_SIZE];            // folder that holds main/; empty when unknown
    char latest_version[LAUNCHER_VERSION_SIZE];    // newest version named by an update manifest
    int32_t auto_update = 1;
    // The version an automatic install last started for, kept across the restart that follows
    // it: a package that does not raise our own version is not installed again by itself.
    char last_auto_version[LAUNCHER_VERSION_SIZE];
};

// The one launcher state, owned by the window's thread.
struct launcher_state_t {
    launcher_settings_t settings{};
    launch_profile_t profile{};
    bool profile_changed = false;
    int running_games = 0;                 // engines started by us that have not ended
    char program_dir[LAUNCHER_PATH_SIZE]{};   // the launcher's own folder
    std::string info;                      // the information field's text
    std::string preview;                   // the command preview field's text
    std::string launch_label;              // the launch button's text
};
extern launcher_state_t launcher;

// What a window adds to the core: its refresh of the controls after the core changed the
// profile, and message boxes of its own. Either may be null (headless: standard error).
struct launcher_window_hooks_t {
    void (*refresh)() = nullptr;
    void (*message_box)(const char* title, const char* text, bool error) = nullptr;
};
extern launcher_window_hooks_t launcher_window;
// Called on a worker's thread after it posted a report for Launcher_PumpMessages, so that a
// window's loop wakes; set and cleared under the reports' lock, so a watcher never calls a
// hook the window has taken away.
void Launcher_SetWakeHook(void (*wake)());

// ---- files and folders (launcher_files.cpp)

// Formats into a fixed buffer, cut to its capacity and terminated: the launcher's texts are cut
// quietly wherever they do not fit.
void Launcher_Format(char* out, int capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Folder and cvar names compare without regard to case, as on the game's own system.
bool Launcher_SameName(const char* a, const char* b);
// Removes trailing blanks, tabs, CR and LF.
void Launcher_TrimRight(char* text);

bool Launcher_DirExists(const char* path);
bool Launcher_FileExists(const char* path);
// Creates every missing folder along path, then path itself; errors are ignored.
void Launcher_MakeDirs(const char* path);
// The names of the folders directly under path, sorted.
std::vector<std::string> Launcher_ListFolders(const char* path);
// Sets the launcher's own folder from the program path (argv[0] when /proc names none).
void Launcher_SetProgramDir(const char* argv0);
// A message box: standard error, "title: text", and the window's box when there is one.
void Launcher_MessageBox(const char* title, const char* text, bool error = false);
// The test mode's output file, or null outside test mode.
const char* Launcher_TestFile();

// ---- settings and the game root (launcher_settings.cpp)

bool Settings_Read(char* root, int capacity);
// Whether a version text may be kept and handed to the engine between double quotes: a
// version (Ver_Parse) holding no double quote and no control byte.
bool Launcher_VersionIsSafe(const char* version);
// Whether a version text can be kept in the settings file as it is: a version (Ver_Parse) that
// fits the field and holds no control byte.
bool Launcher_VersionIsRecordable(const char* version);
bool Settings_Write();   // false when the file could not be written whole
void Launcher_FindGameRoot();

// ---- profiles (launcher_profile.cpp)

bool Profile_Read(launch_profile_t* profile, const char* path);
bool Profile_Write(const launch_profile_t* profile, const char* path);
// The profile file's text, as Profile_Write writes it.
void Profile_WriteStream(const launch_profile_t* profile, FILE* f);
void Profile_ReadValue(const char* text, char* buffer, int capacity);
bool Profile_FeatureApplies(const launch_profile_t* profile, int row);
bool Launcher_ArgIsSafe(const char* name);
void Profile_ApplyPreset(int preset);
bool Launcher_ProfilePaths(char* path, int path_capacity, char* engine_name, int engine_name_capacity, bool create);
void Profile_LoadActive();
void Profile_SaveActive();
// The enabled, safe layers in stack order joined by ';' (at most 511 characters).
std::string Profile_PackDirs(const launch_profile_t* profile);

// ---- mod and pack layers (launcher_layers.cpp)

bool Profile_AddLayer(const char* name);
void Launcher_ScanPacks();
void Profile_OrderLayers(launch_profile_t* profile);
// Moves the layer at row one place up (-1) or down (+1); false when either place is outside.
bool Launcher_MoveLayer(int row, int delta);
// "Add Folder" with the chosen folder: false (and a warning) when it is not inside the root.
bool Launcher_AddPackFolder(const char* chosen);
const char* Mod_Kind(const char* name);
const char* Mod_DvxCompatibility(const char* name);
void Mod_ReadContributor(const char* name, char* buffer, int capacity);
bool Mod_HasAssets(const char* root, const char* folder);
bool Mod_ReadIniCredit(const char* path, char* buffer, int capacity);
// Whether a shared library of this platform's kind exports a defined dynamic symbol of that
// name; the file is read, never loaded.
bool Elf_HasExport(const char* path, const char* symbol);
// The base-mod list, sorted: "main", the mod folders with a game library, "zmod" and the
// profile's own game folder.
std::vector<std::string> Launcher_BaseMods();
std::string Launcher_DescribeBaseMod();
// "%s - %s | DVX: %s | By: %s" of one layer.
std::string Launcher_LayerInfo(const char* name);

// ---- command line and launch (launcher_launch.cpp)

bool Launcher_BuildCommandLine(const launch_profile_t* profile, const char* profile_name, char* stock_name,
                               int stock_capacity, char* out, int out_capacity);
bool Launcher_FindExecutable(int mode, char* out, int capacity);
void Launcher_InstallDir(char* out, int capacity);
// The launch action; true when a program was started.
bool Launcher_Launch();
std::string Launcher_CommandPreview();
// Splits a command line into program arguments at blanks outside double quotes (the quotes
// stay, as the engine reads them).
std::vector<std::string> Launcher_SplitCommandLine(const char* line);
// Handles the messages of the process watchers; waits up to wait_ms for one first.
void Launcher_PumpMessages(int wait_ms);

// ---- the window's part that needs no window (launcher_state.cpp)

// Copies the fields into the profile: mode 2 stays, else 1 with a map, else 0; normalises.
void Profile_ReadControls();
// Fills the fields from the profile; in test mode writes the preview and the profile out.
void Launcher_RefreshUi();
// Test mode: the command preview, the profile and the launch button's text to the test file.
void Launcher_TestDump();
// The mode list's choice: 0 "Play Game", 1 "Host Dedicated Server".
void Launcher_SelectMode(int entry);
// A new game root chosen by the user.
void Launcher_SetGameRoot(const char* root);

// ---- updates (launcher_update.cpp)

// Starts the updater for the launcher saved at launcher_path: the version, install folder and
// automatic-update choice come from the launcher; check starts the first, unforced check.
struct update_ui_t;
void Launcher_StartUpdates(const char* launcher_path, const update_ui_t& ui, bool check);
// Waits for a running check or install; drops what it would still report.
void Launcher_StopUpdates();
bool Launcher_UpdatesStarted();
// A new game root may move the folder updates install into.
void Launcher_UpdateInstallDir();
// The launcher's updater state (valid once started).
struct update_state_t;
update_state_t* Launcher_Updates();

// ---- the program (launcher_main.cpp, launcher_window.cpp)

// Saves the profile when it changed and starts the launcher at path in place of this process.
void Launcher_Restart(void* user, const char* path);
// Runs the window until it closes and returns the exit code; -1 when no display opens (the
// caller then runs without a window).
int Launcher_RunWindow(const char* saved_path, int* argc, char*** argv);
