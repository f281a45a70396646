// Test host of the renderer library: loads ref_dvx.so from the program's folder and hands it
// an import block of test services (prints, cvars, commands, a file system over a scratch
// game folder), so renderer tests run without the client. One host at a time: the
// services are plain functions and reach the host through a pointer.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/log_levels.h"
#include "shared/ref_api.h"

// Thrown by the host's error service: the renderer's error never returns.
struct RefHostError : std::runtime_error {
    int code;
    RefHostError(int c, const std::string& text) : std::runtime_error(text), code(c) {}
};

struct HostLine {
    int area;    // LOG_AREA_RENDER for plain prints
    int kind;    // print kind, or the level of log text
    bool log;    // log text or event rather than a print
    std::string text;
};

class RefHost {
public:
    RefHost();
    ~RefHost();
    RefHost(const RefHost&) = delete;
    RefHost& operator=(const RefHost&) = delete;

    // Loads the library (default ref_dvx.so beside the test program).
    bool Load(const std::string& file = "ref_dvx.so");
    void Unload();
    void* Symbol(const char* name) const;

    // The full extended import block of the test services.
    ref_import_t Import();
    // Binds through GetRefAPIEx into `exports` (area of REF_EXPORT_SIZE); returns its result.
    int BindExtended();
    // Binds through GetRefAPI and copies the classic entries into `exports`.
    int BindClassic();

    // Starts the renderer through the bound table; returns R_Init's result.
    int Init();
    void Shutdown();

    // Services' state.
    cvar_t* Cvar(const std::string& name);   // null when missing
    void SetCvar(const std::string& name, const std::string& value);
    // The picture tests' window: 320x240 at its own size, cleared every frame.
    void UseSmallWindow();
    bool HasCommand(const std::string& name) const;
    // Runs a registered command with its arguments split at spaces; false when unknown.
    bool Command(const std::string& line);
    std::string Prints() const;              // every print and log text, in order
    std::filesystem::path GameDir() const { return game_dir; }
    // Writes a file under the game folder, making its folders; false when it cannot.
    bool WriteGameFile(const std::string& path, const std::vector<uint8_t>& bytes) const;
    bool WriteGameFile(const std::string& path, const std::string& bytes) const
    {
        return WriteGameFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }

    ref_export_t exports{};
    ref_classic_export_t classic{};
    std::vector<HostLine> prints;
    std::map<std::string, cmd_handler_fn> commands;
    std::vector<std::string> args;           // of the command being run
    std::vector<std::string> executed;       // Cbuf_ExecuteText texts
    int window_width = 0, window_height = 0; // from VID_SetWindowSize
    int menus_built = 0;
    uint8_t area_levels[LOG_AREA_COUNT];
    // Run when the host goes, after the renderer's shutdown: code that kept pointers into the
    // host's records lets go of them here.
    std::function<void()> on_destroy;

    static RefHost* current;

private:
    struct HostCvar {
        cvar_t var{};
        std::string name, string;
    };
    friend cvar_t* HostCvarFindOrCreate(const char*, const char*, int);
    friend void HostCvarSet(const char*, const char*);
    HostCvar* Find(const std::string& name);
    cvar_t* Create(const std::string& name, const std::string& value, int flags);

    void* library = nullptr;
    bool started = false;   // R_Init called and R_Shutdown not yet
    std::filesystem::path game_dir;
    std::vector<std::unique_ptr<HostCvar>> cvars;
};

// Mesa reads its version and extension overrides once per process. A test that needs them
// calls this first: it runs the current test again in a program of its own with `overrides`
// (NAME=value words) in its environment, checks that run, and returns true, upon which the
// test returns; in that program it returns false and the test goes on.
bool RunAloneWithDriverOverrides(const std::string& overrides);

// The program's own folder (where the test program and the libraries are built).
std::filesystem::path ProgramFolder();

// A 4:3 view of 90 degrees, `width` x `height`, from `origin` at `angles`, with the frame's
// light styles, dynamic lights and entities.
refdef_t HostView(int width, int height, std::array<float, 3> origin, std::array<float, 3> angles, lightstyle_t* styles,
                  std::vector<dlight_t>& lights, std::vector<render_entity_t>& entities);

// A white flashlight from `origin` aimed at `target`.
flashlight_t FlLight(std::array<float, 3> origin, std::array<float, 3> target, float fov, float range);
