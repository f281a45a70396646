// Test host of the renderer library: the test services of the import block and the
// loading and binding of ref_dvx.so.
#include "tests/renderer/ref_host.h"
#include "tools/lib/pic_writer.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/paths.h"

// Plain functions stand in for the engine, and those that need state reach the one live host
// through this pointer, which the constructor sets and the destructor clears. A test loads the
// library, binds it through one of two entry points, calls Init and then drives the renderer
// through the exports table. The renderer calls back into the services, which record prints,
// commands and cvars in the host for the test to inspect. Load, bind and Init come in that order,
// and Shutdown has to precede Unload because the exports point into the library.
RefHost* RefHost::current = nullptr;

cvar_t* HostCvarFindOrCreate(const char* name, const char* value, int flags);
void HostCvarSet(const char* name, const char* value);

namespace {

// Text longer than 4095 characters is cut, since vsnprintf stops at the buffer and still
// terminates it. The caller owns the va_list and ends it.
std::string Format(const char* format, va_list args)
{
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

void HostError(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    // The throw leaves through the renderer's frames to the test, so va_end and the formatting
    // have to be finished before it.
    throw RefHostError(code, text);
}

// Registering a name again replaces its handler; removing an unknown name does nothing.
void HostAddCommand(const char* name, cmd_handler_fn handler) { RefHost::current->commands[name] = handler; }
void HostRemoveCommand(const char* name) { RefHost::current->commands.erase(name); }
int HostArgCount() { return static_cast<int>(RefHost::current->args.size()); }
const char* HostArgAt(int i)
{
    // Index 0 is the command itself. An index out of range gives an empty string, not null: after
    // "r_bugreport a b", index 2 is "b" and index 3 is "". The pointer holds until the next
    // Command call refills the list.
    auto& args = RefHost::current->args;
    return i >= 0 && i < static_cast<int>(args.size()) ? args[i].c_str() : "";
}
// The text is only recorded, never run, so a test can check what the renderer asked for.
void HostExecuteText(int, const char* text) { RefHost::current->executed.push_back(text); }

void HostPrintChannel(int area, int kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    RefHost::current->prints.push_back({area, kind, false, Format(format, args)});
    va_end(args);
}
void HostPrint(int kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    RefHost::current->prints.push_back({LOG_AREA_RENDER, kind, false, Format(format, args)});
    va_end(args);
}

// Returns the length, or -1 when the file cannot be opened. A null buffer asks for the length
// alone, which is how HostFileSource tests for a file. The block comes from malloc, so it has to
// go back through HostFree.
int HostReadWhole(const char* path, void** buffer)
{
    // Cleared before the open, so a caller holds null after a failure and not a stale pointer.
    if (buffer) *buffer = nullptr;
    std::ifstream file(RefHost::current->GameDir() / path, std::ios::binary);
    if (!file) return -1;
    // Read in one piece: a byte-at-a-time iterator in the unoptimised test code costs seconds on
    // the larger pictures and maps the renderer loads.
    std::ostringstream whole;
    // An empty file inserts nothing and leaves the string empty, so the result is 0 and not -1.
    whole << file.rdbuf();
    const std::string bytes = std::move(whole).str();
    if (buffer) {
        *buffer = std::malloc(bytes.size() + 1);
        std::memcpy(*buffer, bytes.data(), bytes.size());
        // The extra byte ends the data for code that parses it as text; the returned length does
        // not count it. A file of 3 bytes takes 4 and returns 3.
        static_cast<char*>(*buffer)[bytes.size()] = '\0';
    }
    return static_cast<int>(bytes.size());
}
void HostFree(void* buffer) { std::free(buffer); }

const char* HostGameDirName()
{
    // Static, so the returned pointer outlives the call; the next call overwrites the text.
    static std::string dir;
    dir = RefHost::current->GameDir().string();
    return dir.c_str();
}

void HostSetNumber(const char* name, float value)
{
    char text[64];
    // Whole values are written without a fraction, so 1.0 becomes "1" while 0.5 becomes
    // "0.500000".
    if (value == static_cast<float>(static_cast<int>(value)))
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    else
        std::snprintf(text, sizeof text, "%f", value);
    HostCvarSet(name, text);
}

// The engine's video modes 0 to 6, or vid_size when it holds a usable size.
int HostModeSize(int* width, int* height, int mode)
{
    static const int modes[][2] = {{640, 480}, {800, 600}, {960, 720}, {1024, 768}, {1152, 864}, {1280, 960}, {1600, 1200}};
    if (cvar_t* size = RefHost::current->Cvar("vid_size"); size && size->string[0]) {
        int w = 0, h = 0;
        // The separator is matched but not counted, so "320x240" yields 2 conversions and "320"
        // only 1. A size outside the limits, such as "200x100", falls through to the mode table.
        if (std::sscanf(size->string, "%d%*[xX ]%d", &w, &h) == 2 && w >= 320 && w <= 16384 && h >= 240 &&
            h <= 16384) {
            *width = w;
            *height = h;
            return 1;
        }
    }
    // An unknown mode leaves width and height untouched.
    if (mode < 0 || mode > 6) return 0;
    *width = modes[mode][0];
    *height = modes[mode][1];
    return 1;
}
void HostBuildMenu() { RefHost::current->menus_built++; }
void HostSetWindowSize(int width, int height)
{
    RefHost::current->window_width = width;
    RefHost::current->window_height = height;
}
int HostServerState() { return 0; }
int HostFileSource(const char* path) { return HostReadWhole(path, nullptr) < 0 ? -1 : 1; }

void HostLogEvent(int area, int level, const char* event, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The event name goes in front of the text with a space, so Prints can be searched for either.
    RefHost::current->prints.push_back({area, level, true, std::string(event) + " " + Format(format, args)});
    va_end(args);
}
void HostLogText(int area, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    RefHost::current->prints.push_back({area, level, true, Format(format, args)});
    va_end(args);
}

}  // namespace

// A cvar that exists keeps its value and the given default is ignored; only the flags are added.
// This lets a test set a cvar before Init and have it survive the renderer's own registration.
cvar_t* HostCvarFindOrCreate(const char* name, const char* value, int flags)
{
    RefHost* host = RefHost::current;
    if (auto* found = host->Find(name)) {
        found->var.flags |= flags;
        return &found->var;
    }
    return host->Create(name, value, flags);
}

void HostCvarSet(const char* name, const char* value)
{
    RefHost* host = RefHost::current;
    auto* found = host->Find(name);
    if (!found) {
        // Create parses the value and raises modified itself, so nothing is left to do.
        host->Create(name, value, 0);
        return;
    }
    found->string = value;
    // The assignment may move the characters, so the pointer in the cvar_t is taken again. The
    // cvar_t keeps its address, but a string pointer read from it earlier may no longer be valid.
    found->var.string = found->string.data();
    found->var.value = static_cast<float>(std::atof(value));
    // Raised even when the new value equals the old one.
    found->var.modified = 1;
}

std::filesystem::path ProgramFolder()
{
    char path[4096];
    // readlink does not terminate its result, so one byte is kept back for the zero.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    return std::filesystem::path(path).parent_path();
}

bool RunAloneWithDriverOverrides(const std::string& overrides)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // The child program finds its own test name here and goes on with the test; without this check
    // it would start another child, and so on without end.
    if (const char* alone = std::getenv("DVX_RENDERER_ALONE"); alone && name == alone) return false;
    // The quotes keep the test name and the path whole in the shell. The overrides stay unquoted,
    // so that "A=1 B=2" reaches env as two assignments.
    const std::string command = "env " + overrides + " DVX_RENDERER_ALONE='" + name + "' '" +
                                (ProgramFolder() / "test_renderer").string() + "' --gtest_filter='" + name + "'";
    const int status = std::system(command.c_str());
    // A failed child is recorded as a failure of this test, and the result is still true so that
    // the test does not also run here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run with " << overrides << " failed";
    return true;
}

RefHost::RefHost()
{
    current = this;
    game_dir = std::filesystem::path(dvxtest::ScratchDir()) / "main";
    std::filesystem::create_directories(game_dir / "pics");
    // The palette start-up needs, from the sample game's writer.
    Tool_WriteFile((game_dir / "pics/colormap.pcx").string(), Tool_SampleColormapPcx());
    // memset fills bytes, which is right because each level is a single uint8_t.
    std::memset(area_levels, LOG_LEVEL_INFO, sizeof area_levels);
}

RefHost::~RefHost()
{
    // The library must still be mapped and the services reachable here. The cvars are members and
    // outlive this body, so the renderer can still use its cvar pointers while it shuts down.
    if (started) Shutdown();   // a test that stopped early still frees what the renderer holds
    if (on_destroy) on_destroy();
    Unload();
    current = nullptr;
}

bool RefHost::Load(const std::string& file)
{
    // RTLD_NOW makes an unresolved symbol fail here and not at some later call; RTLD_LOCAL keeps
    // the library's symbols out of other lookups.
    library = dlopen((ProgramFolder() / file).c_str(), RTLD_NOW | RTLD_LOCAL);
    return library != nullptr;
}

void RefHost::Unload()
{
    if (library) dlclose(library);
    library = nullptr;
}

void* RefHost::Symbol(const char* name) const { return library ? dlsym(library, name) : nullptr; }

ref_import_t RefHost::Import()
{
    // Starts zeroed, so an entry without a service below is null.
    ref_import_t import{};
    import.size = REF_IMPORT_SIZE;
    import.version = REF_IMPORT_VERSION;
    import.capability_flags = REF_CAP_ANIM_REQUESTS;
    import.refdef_size = REFDEF_SIZE;
    import.VID_RefError = HostError;
    import.Cmd_AddCommand = HostAddCommand;
    import.Cmd_RemoveCommand = HostRemoveCommand;
    import.Cmd_ArgCount = HostArgCount;
    import.Cmd_ArgAt = HostArgAt;
    import.Cbuf_ExecuteText = HostExecuteText;
    import.VID_RefPrint = HostPrint;
    import.FS_ReadWhole = HostReadWhole;
    import.Z_Free = HostFree;
    import.FS_GameDirName = HostGameDirName;
    import.Cvar_FindOrCreate = HostCvarFindOrCreate;
    import.Cvar_SetString = HostCvarSet;
    import.Cvar_SetNumber = HostSetNumber;
    import.VID_GetModeSize = HostModeSize;
    import.VID_BuildMenu = HostBuildMenu;
    import.VID_SetWindowSize = HostSetWindowSize;
    import.Com_GetServerState = HostServerState;
    import.FS_FileSource = HostFileSource;
    import.Log_Event = HostLogEvent;
    import.VID_RefLogText = HostLogText;
    import.area_levels = area_levels;
    import.VID_RefPrintChannel = HostPrintChannel;
    return import;
}

int RefHost::BindExtended()
{
    auto bind = reinterpret_cast<GetRefAPIEx_fn>(Symbol("GetRefAPIEx"));
    if (!bind) return 0;
    ref_import_t import = Import();
    std::memset(&exports, 0, sizeof exports);
    // The size tells the library how much room the table has, so it is set after the clearing and
    // before the call. The result is 0 when the entry point cannot be found.
    exports.size = REF_EXPORT_SIZE;
    return bind(&import, &exports);
}

int RefHost::BindClassic()
{
    auto bind = reinterpret_cast<GetRefAPI_fn>(Symbol("GetRefAPI"));
    if (!bind) return 0;
    const ref_import_t i = Import();
    // This entry point takes the services one by one, so the log services, the print channel and
    // the capability flags do not reach the renderer this way.
    classic = bind(i.VID_RefError, i.Cmd_AddCommand, i.Cmd_RemoveCommand, i.Cmd_ArgCount, i.Cmd_ArgAt,
                   i.Cbuf_ExecuteText, i.VID_RefPrint, i.FS_ReadWhole, i.Z_Free, i.FS_GameDirName,
                   i.Cvar_FindOrCreate, i.Cvar_SetString, i.Cvar_SetNumber, i.VID_GetModeSize, i.VID_BuildMenu,
                   i.VID_SetWindowSize, i.Com_GetServerState);
    std::memset(&exports, 0, sizeof exports);
    // Copies the classic entries as one run of pointers, which relies on both tables holding them
    // from R_Init on in the same order with no gaps. The later entries stay null.
    std::memcpy(&exports.R_Init, &classic.R_Init, REF_CLASSIC_ENTRIES * sizeof(void*));
    exports.size = REF_EXPORT_MIN_SIZE;
    return classic.api_version;
}

// The host holds the video subsystem and the system GL library for the whole test program:
// each start of the renderer then finds them loaded instead of loading the library again and
// making the probe context that loading it costs.
static void HoldSystemDriver()
{
    static bool held = false;
    if (held) return;
    // Set before the attempt, so a failed start is not tried again in this process.
    held = true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) SDL_GL_LoadLibrary("libGL.so.1");
}

int RefHost::Init()
{
    if (!exports.R_Init) return -1;
    HoldSystemDriver();
    // Set before the call, so a start that fails or throws halfway is still shut down by the
    // destructor.
    started = true;
    return exports.R_Init(nullptr, nullptr);
}

void RefHost::Shutdown()
{
    if (!started) return;   // a test that shut down itself leaves nothing to the fixture
    // Cleared first, so a shutdown that throws is not run a second time.
    started = false;
    if (exports.R_Shutdown) exports.R_Shutdown();
}

RefHost::HostCvar* RefHost::Find(const std::string& name)
{
    for (auto& c : cvars)
        if (c->name == name) return c.get();
    return nullptr;
}

cvar_t* RefHost::Create(const std::string& name, const std::string& value, int flags)
{
    // Each cvar has its own heap block, so the cvar_t pointers handed out stay valid while the
    // list grows.
    auto c = std::make_unique<HostCvar>();
    c->name = name;
    c->string = value;
    c->var.name = c->name.data();
    c->var.string = c->string.data();
    c->var.flags = flags;
    c->var.modified = 1;
    c->var.value = static_cast<float>(std::atof(value.c_str()));
    cvars.push_back(std::move(c));
    return &cvars.back()->var;
}

cvar_t* RefHost::Cvar(const std::string& name)
{
    auto* found = Find(name);
    return found ? &found->var : nullptr;
}

void RefHost::SetCvar(const std::string& name, const std::string& value) { HostCvarSet(name.c_str(), value.c_str()); }

// 320x240 is the smallest size HostModeSize accepts. Call this before Init, while the mode is
// still to be chosen.
void RefHost::UseSmallWindow()
{
    SetCvar("vid_size", "320x240");
    SetCvar("vid_nativefs", "1");
    SetCvar("gl_clear", "1");
}

bool RefHost::HasCommand(const std::string& name) const { return commands.count(name) != 0; }

bool RefHost::Command(const std::string& line)
{
    // Only white space splits words; quotes have no meaning. "r_crashtest error" gives two
    // arguments, the command name first.
    std::istringstream words(line);
    args.clear();
    for (std::string word; words >> word;) args.push_back(word);
    if (args.empty()) return false;
    auto found = commands.find(args[0]);
    if (found == commands.end()) return false;
    // A RefHostError thrown in the handler passes through to the test.
    found->second();
    return true;
}

// The texts are joined without separators, so line ends are those the renderer printed.
std::string RefHost::Prints() const
{
    std::string all;
    for (const auto& p : prints) all += p.text;
    return all;
}

namespace {
// Mesa unloads its rasteriser when a display closes; keeping it mapped lets the leak checker
// name its frames (and the suppressions match them) instead of reporting unknown code.
struct KeepDriverMapped {
    // Runs before main, as the object is at namespace scope. RTLD_NODELETE keeps a library mapped
    // after its last close, and one that is absent is passed over.
    KeepDriverMapped()
    {
        for (const char* file : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libGLX_mesa.so.0"})
            dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
} keep_driver_mapped;
}  // namespace

// The view points into the caller's vectors, which must outlive it and not grow while it is in
// use.
refdef_t HostView(int width, int height, std::array<float, 3> origin, std::array<float, 3> angles, lightstyle_t* styles,
                  std::vector<dlight_t>& lights, std::vector<render_entity_t>& entities)
{
    refdef_t view{};
    view.width = width;
    view.height = height;
    view.fov_x = 90;
    // The vertical angle of a 4:3 view 90 degrees wide: atan(tan(45) * 3 / 4) is 36.87 degrees,
    // doubled 73.74. It does not follow width and height.
    view.fov_y = 73.74f;
    for (int i = 0; i < 3; i++) {
        view.vieworg[i] = origin[i];
        view.viewangles[i] = angles[i];
    }
    view.lightstyles = styles;
    view.dlights = lights.data();
    view.num_dlights = static_cast<int>(lights.size());
    view.entities = entities.data();
    view.num_entities = static_cast<int>(entities.size());
    return view;
}

flashlight_t FlLight(std::array<float, 3> origin, std::array<float, 3> target, float fov, float range)
{
    flashlight_t f{};
    float length = 0;
    for (int i = 0; i < 3; i++) {
        f.origin[i] = origin[i];
        f.forward[i] = target[i] - origin[i];
        length += f.forward[i] * f.forward[i];
    }
    // length holds the sum of squares, so the root is taken here. From the origin to (3, 4, 0) it
    // is 25, and dividing by 5 gives (0.6, 0.8, 0). The target must differ from the origin.
    for (float& v : f.forward) v /= std::sqrt(length);
    f.colour[0] = f.colour[1] = f.colour[2] = 1;
    f.fov = fov;
    f.range = range;
    return f;
}

bool RefHost::WriteGameFile(const std::string& path, const std::vector<uint8_t>& bytes) const
{
    // A folder that cannot be made is not reported here; the write below then fails and gives the
    // false result.
    std::error_code ignored;
    std::filesystem::create_directories((game_dir / path).parent_path(), ignored);
    return Tool_WriteFile((game_dir / path).string(), bytes);
}
