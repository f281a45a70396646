// Renderer loading: finds the renderer library in the program's folder, offers it the
// extended binding and then the classic one, checks what comes back, starts it, and frees it
// again; the choice of library with its driver fallbacks; and the engine's services for it.
#include "client/cl_ref.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/cl_local.h"
#include "client/cl_window.h"
#include "client/console.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"
#include "common/com_services.h"
#include "common/crash.h"
#include "common/files.h"
#include "common/ragdoll.h"
#include "sys/sys.h"

vid_ref_state_t vid_ref_state;

namespace {

constexpr int kNameChars = 260;      // library names are cut to this
constexpr int kTextBytes = 4096;     // a service's formatted text
constexpr int kStatusBytes = 1024;
constexpr int kLibraryNameChars = 100;

constexpr const char* kHardwareMissing =
    "Hardware Device not found.\n\nAn OpenGL supported video card is required\nto run Drovack.\n\nPlease make sure "
    "you have an OpenGL\nsupported card installed, and the latest\ndrivers from the manufacturer.\n";

// Areas numbered past the table count as the renderer's.
int RefArea(int area) { return area < 0 || area >= LOG_AREA_COUNT ? LOG_AREA_RENDER : area; }

void Video(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Video(const char* format, ...)
{
    char text[kTextBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Com_WriteOutput(LOG_AREA_VIDEO, Com_ClassifyLine(text), 0, text);
}

void PrintChannelV(int area, int kind, const char* format, va_list args)
{
    area = RefArea(area);
    char text[kTextBytes];
    std::vsnprintf(text, sizeof text, format, args);
    switch (kind) {
    case PRINT_ALL:
        Com_WriteOutput(area, Com_ClassifyLine(text), 0, text);
        break;
    case PRINT_DEVELOPER:
        if (log_gate[area] >= LOG_LEVEL_DEBUG) Com_WriteOutput(area, LOG_LEVEL_DEBUG, 0, text);
        break;
    case PRINT_ALERT:
        // No message box on this platform: the alert goes to the log, flushed, and to standard error.
        Com_WriteOutput(area, LOG_LEVEL_WARN, 0, text);
        Log_FlushFile();
        std::fprintf(stderr, "PRINT_ALERT: %s", text);
        break;
    default:
        break;
    }
}

// The classic binding's services that differ from the engine's own signatures.
void RefCvarSet(const char* name, const char* value) { Cvar_SetString(name, value); }
int RefFileSource(const char* path) { return FS_FileSource(path); }

void BuildImport(ref_import_t* import)
{
    std::memset(import, 0, sizeof *import);
    import->size = REF_IMPORT_SIZE;
    import->version = REF_IMPORT_VERSION;
    import->capability_flags = REF_CAP_ANIM_REQUESTS;
    import->refdef_size = REFDEF_SIZE;
    import->VID_RefError = VID_RefError;
    import->Cmd_AddCommand = Cmd_AddCommand;
    import->Cmd_RemoveCommand = Cmd_RemoveCommand;
    import->Cmd_ArgCount = Cmd_ArgCount;
    import->Cmd_ArgAt = Cmd_ArgAt;
    import->Cbuf_ExecuteText = Cbuf_ExecuteText;
    import->VID_RefPrint = VID_RefPrint;
    import->FS_ReadWhole = FS_ReadWhole;
    import->Z_Free = Z_Free;
    import->FS_GameDirName = FS_GameDirName;
    import->Cvar_FindOrCreate = Cvar_FindOrCreate;
    import->Cvar_SetString = RefCvarSet;
    import->Cvar_SetNumber = Cvar_SetNumber;
    import->VID_GetModeSize = VID_GetModeSize;
    import->VID_BuildMenu = VID_BuildMenu;
    import->VID_SetWindowSize = VID_SetWindowSize;
    import->Com_GetServerState = Com_GetServerState;
    import->FS_FileSource = RefFileSource;
    import->Log_Event = Log_Event;
    import->VID_RefLogText = VID_RefLogText;
    import->area_levels = log_gate;
    import->VID_RefPrintChannel = VID_RefPrintChannel;
}

// The import block must outlive the binding: the renderer may keep the pointer.
ref_import_t ref_import;

// The program's folder may be as long as the system allows: only the asked name is cut.
void* TryLoad(const std::string& folder, const char* file, std::string* loaded)
{
    void* library = Sys_LoadLibraryFrom(folder, file);
    if (library) *loaded = folder + "/" + file;
    return library;
}

// Writes the forced "module" record of the loaded file.
void LogModule(void* library, const std::string& loaded)
{
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !map->l_name[0]) return;
    char sha[65];
    Log_FileSha256(map->l_name, sha);
    Log_ForcedEvent("module", "name=%s base=0x%08lx sha256=%s path=%s", loaded.c_str(),
                    static_cast<unsigned long>(map->l_addr), sha, Log_QuoteText(map->l_name));
}

// Binds the loaded library into vid_ref_state.re; fatal errors on a library that binds wrongly.
void Bind(const char* requested, const std::string& loaded)
{
    ref_export_t& re = vid_ref_state.re;
    std::memset(&re, 0, sizeof re);
    vid_ref_state.classic = false;
    bool accepted = false;
    if (auto extended = reinterpret_cast<GetRefAPIEx_fn>(Sys_LibraryEntry(vid_ref_state.library, "GetRefAPIEx"))) {
        re.size = REF_EXPORT_SIZE;
        const int result = extended(&ref_import, &re);
        if (result == 1 && re.size >= REF_EXPORT_MIN_SIZE && re.size <= REF_EXPORT_SIZE) {
            accepted = true;
            // Entries past the size the renderer gave stay null.
            std::memset(reinterpret_cast<char*>(&re) + re.size, 0, REF_EXPORT_SIZE - re.size);
        } else {
            Video("%s declined the extended interface (abi %d, size %d); using the retail one\n", loaded.c_str(),
                  re.version, re.size);
            std::memset(&re, 0, sizeof re);
        }
    }
    if (!accepted) {
        auto classic = reinterpret_cast<GetRefAPI_fn>(Sys_LibraryEntry(vid_ref_state.library, "GetRefAPI"));
        if (!classic) Com_RaiseError(ERR_FATAL, "GetProcAddress failed on %s", loaded.c_str());
        const ref_import_t& i = ref_import;
        ref_classic_export_t table =
            classic(i.VID_RefError, i.Cmd_AddCommand, i.Cmd_RemoveCommand, i.Cmd_ArgCount, i.Cmd_ArgAt,
                    i.Cbuf_ExecuteText, i.VID_RefPrint, i.FS_ReadWhole, i.Z_Free, i.FS_GameDirName,
                    i.Cvar_FindOrCreate, i.Cvar_SetString, i.Cvar_SetNumber, i.VID_GetModeSize, i.VID_BuildMenu,
                    i.VID_SetWindowSize, i.Com_GetServerState);
        if (table.api_version != REF_API_VERSION) {
            VID_FreeRenderer();
            Com_RaiseError(ERR_FATAL, "%s has incompatible api_version", requested);
        }
        std::memcpy(&re.R_Init, &table.R_Init, REF_CLASSIC_ENTRIES * sizeof(void*));
        // A classic renderer's last entry is not used.
        re.R_EffectHook = nullptr;
        vid_ref_state.classic = true;
        re.size = REF_EXPORT_MIN_SIZE;
    }
    Video("%s: %s interface (%d-byte export table)\n", requested, vid_ref_state.classic ? "retail" : "extended",
          re.size);
}

bool SameNoCase(const char* a, const char* b) { return Com_CompareNoCase(a, b) == 0; }

bool gamma_was_negative;   // vid_gamma read negative earlier in this check, no load since
int fallbacks_tried;       // driver fallbacks used in this check

}  // namespace

const char* VID_LibraryFolder()
{
    static std::string folder;
    folder = Sys_ProgramDir();
    return folder.c_str();
}

bool VID_LoadRenderer(const char* name_in)
{
    const double start = Log_IsInitialised() ? Log_Seconds() : 0;
    if (vid_ref_state.active) {
        if (vid_ref_state.re.R_Shutdown) vid_ref_state.re.R_Shutdown();
        VID_FreeRenderer();
    }
    char name[kNameChars + 1];
    std::snprintf(name, sizeof name, "%s", name_in);
    Video("------- Loading %s -------\n", name);

    // Code loads from the program's folder first; a plain name last, from the library path.
    std::string loaded;
    const std::string folder = VID_LibraryFolder();
    if (SameNoCase(name, VID_LEGACY_LIBRARY))
        vid_ref_state.library = TryLoad(folder, VID_OWN_LIBRARY, &loaded);
    if (!vid_ref_state.library)
        vid_ref_state.library = TryLoad(folder, name, &loaded);
    if (!vid_ref_state.library) {
        vid_ref_state.library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (vid_ref_state.library) loaded = name;
    }
    if (!vid_ref_state.library) {
        Video("LoadLibrary(\"%s\") failed\n", name);
        return false;
    }
    Video("Loaded renderer: %s\n", loaded.c_str());

    BuildImport(&ref_import);
    LogModule(vid_ref_state.library, loaded);
    Bind(name, loaded);

    const ref_export_t& re = vid_ref_state.re;
    const int started = re.R_Init ? re.R_Init(nullptr, reinterpret_cast<void*>(VID_WindowProc)) : -1;
    if (started == -1) {
        if (re.R_Shutdown) re.R_Shutdown();
        VID_FreeRenderer();
        return false;
    }

    if (Cmd_Exists("screenshot")) Cmd_RemoveCommand("screenshot");
    Cmd_AddCommand("screenshot", SCR_TakeScreenshot_f);
    // The renderer or its driver may have put fault handlers of their own in front.
    Crash_Reinstall();
    Com_RagdollNoteRenderer(vid_ref_state.library);
    if (const ragdoll_plugin_api_t* plugin = Com_RagdollPlugin(); plugin && plugin->OnRendererLoaded)
        plugin->OnRendererLoaded(vid_ref_state.library);

    Video("------------------------------------\n");
    vid_ref_state.active = true;
    // The window has just been opened and shown.
    vid_window.active = true;
    vid_window.minimised = false;
    vid_window.mouse_wanted = true;
    vid_ref_state.loads++;

    if (vid_ref_state.loads > 1 && re.R_StatusLine && log_gate[LOG_AREA_VIDEO] >= LOG_LEVEL_INFO) {
        char status[kStatusBytes] = {};
        re.R_StatusLine(0, status, sizeof status);
        status[sizeof status - 1] = '\0';
        const double ms = Log_IsInitialised() ? (Log_Seconds() - start) * 1000.0 : 0;
        if (log_gate[LOG_AREA_VIDEO] >= LOG_LEVEL_INFO)
            Log_Event(LOG_AREA_VIDEO, LOG_LEVEL_INFO, "video.init", "ref=%s ms=%d %s", Log_QuoteText(name),
                      static_cast<int>(std::lround(ms)), status);
    }
    if (log_gate[LOG_AREA_VIDEO] >= LOG_LEVEL_DEBUG) VID_LogWindowState(4);
    return true;
}

void VID_FreeRenderer()
{
    Com_RagdollNoteRenderer(nullptr);
    if (const ragdoll_plugin_api_t* plugin = Com_RagdollPlugin(); plugin && plugin->OnRendererUnloading)
        plugin->OnRendererUnloading();
    if (!Sys_FreeLibrary(vid_ref_state.library)) Com_RaiseError(ERR_FATAL, "Reflib FreeLibrary failed");
    std::memset(&vid_ref_state.re, 0, sizeof vid_ref_state.re);
    vid_ref_state.library = nullptr;
    vid_ref_state.active = false;
}

void VID_Shutdown()
{
    VID_RemoveKeyboardHook();
    if (!vid_ref_state.active) return;
    if (vid_ref_state.re.R_Shutdown) vid_ref_state.re.R_Shutdown();
    VID_FreeRenderer();
}

void VID_CheckRenderer()
{
    // Looked up at each check: a core restart frees the cvars.
    cvar_t* vid_ref = Cvar_FindOrCreate("vid_ref", "gl", CVAR_SAVED);
    // The engine keeps SDL's video up for the process's life, so a renderer restart does not
    // unload the window system's libraries (the client reads their events too).
    static bool video_up = false;
    if (!video_up) video_up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!vid_ref->modified) return;
    S_StopAll();
    fallbacks_tried = 0;
    while (vid_ref->modified) {
        vid_ref->modified = 0;
        Cvar_FindOrCreate("vid_fullscreen", "0", CVAR_SAVED)->modified = 1;
        cl_level_prepared = false;
        scr_disabled = true;
        // Any setting asks for the one renderer this engine has: a different value costs a pass.
        Cvar_SetString("vid_ref", "gl");
        char library[kLibraryNameChars + 1];
        std::snprintf(library, sizeof library, "ref_%s.so", vid_ref->string);

        cvar_t* gamma = Cvar_FindOrCreate("vid_gamma", "-1", CVAR_SAVED);
        if (gamma->value < 0 || gamma_was_negative) {
            gamma_was_negative = true;
            cvar_t* driver = Cvar_FindOrCreate("gl_driver", "opengl32", 0);
            Cvar_SetString("vid_gamma", SameNoCase(driver->string, "3dfxgl") ? "1.2" : "0.5");
        }
        if (VID_LoadRenderer(library)) {
            gamma_was_negative = false;
        } else {
            Cvar_FindOrCreate("gl_mode", "0", CVAR_SAVED);
            if (fallbacks_tried >= 2) Com_RaiseError(ERR_FATAL, "%s", kHardwareMissing);
            Cvar_SetString("gl_mode", "0");
            Cvar_SetString("gl_driver", fallbacks_tried == 0 ? "3dfxgl" : "opengl32");
            fallbacks_tried++;
            vid_ref->modified = 1;
            if (cls.state == CA_ACTIVE && cls.key_dest != KEY_CONSOLE) Con_ToggleConsole_f();
        }
        scr_disabled = false;
    }
}

void VID_RefError(int code, const char* format, ...)
{
    char text[kTextBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Com_RaiseError(code == ERR_FATAL ? ERR_FATAL : ERR_DROP, "%s", text);
}

void VID_RefPrint(int kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintChannelV(LOG_AREA_RENDER, kind, format, args);
    va_end(args);
}

void VID_RefPrintChannel(int area, int kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintChannelV(area, kind, format, args);
    va_end(args);
}

void VID_RefLogText(int area, int level, const char* format, ...)
{
    area = RefArea(area);
    if (level > log_gate[area]) return;
    char text[kTextBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Com_WriteOutput(area, level, 0, text);
}

int VID_GetModeSize(int* width, int* height, int mode)
{
    static const int kModes[][2] = {{640, 480},  {800, 600},  {960, 720},  {1024, 768},
                                    {1152, 864}, {1280, 960}, {1600, 1200}};
    const char* size = Cvar_StringOf("vid_size");
    int w = 0, h = 0;
    if (size[0] && std::sscanf(size, "%d%*[xX ]%d", &w, &h) == 2 && w >= 320 && w <= 16384 && h >= 240 &&
        h <= 16384) {
        *width = w;
        *height = h;
        return 1;
    }
    if (mode < 0 || mode >= static_cast<int>(std::size(kModes))) return 0;
    *width = kModes[mode][0];
    *height = kModes[mode][1];
    return 1;
}

void VID_SetWindowSize(int width, int height)
{
    viddef.width = width;
    viddef.height = height;
    Con_UpdateWidth();
}

void SCR_TakeScreenshot_f()
{
    int omit = 0;
    for (int i = 1; i < Cmd_ArgCount(); i++) {
        const char* option = Cmd_ArgAt(i);
        if (SameNoCase(option, "nomsg")) omit |= SCR_SHOT_NOMSG;
        else if (SameNoCase(option, "nohud")) omit |= SCR_SHOT_NOHUD;
        else if (SameNoCase(option, "nogun")) omit |= SCR_SHOT_NOGUN;
    }
    if (!vid_ref_state.active) {
        Cmd_RunLine("gl_screenshot\n");
        return;
    }
    // The picture is read from a frame being drawn, before it is presented: a presented
    // frame's buffer holds nothing defined any more. A shot with options redraws at once
    // without what they leave out; a plain one waits for the next frame.
    scr_shot_request = true;
    scr_shot_omit = omit;
    if (!omit) return;
    SCR_DrawFrame();
    scr_shot_request = false;
    scr_shot_omit = 0;
}
