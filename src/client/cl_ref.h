// The renderer library as the client holds it: the bound export table, loading and freeing,
// the choice of library with its fallbacks, and the services the engine hands the renderer.
#pragma once

#include "shared/ref_api.h"

// The library name that asks for the engine's own renderer (ref_dvx.so in the program's folder).
constexpr const char* VID_LEGACY_LIBRARY = "ref_gl.so";
constexpr const char* VID_OWN_LIBRARY = "ref_dvx.so";

struct vid_ref_state_t {
    ref_export_t re;      // the bound table; entries past its size are null
    void* library;
    bool active;          // bound and started
    bool classic;         // bound through GetRefAPI
    int loads;            // successful loads of this process
};
extern vid_ref_state_t vid_ref_state;
// The bound renderer's entries (all null while none is active).
inline const ref_export_t& re() { return vid_ref_state.re; }

// Loads and starts a renderer library: true when it is bound and started, false when it does
// not load or its start fails; a library that binds wrongly is a fatal error.
bool VID_LoadRenderer(const char* name);
void VID_FreeRenderer();
// Shuts the active renderer down and frees it (client shutdown).
void VID_Shutdown();
// The renderer part of the per-frame video check: loads the renderer vid_ref asks for, falling
// back through the drivers, until one starts.
void VID_CheckRenderer();

// The engine's services for the renderer.
[[noreturn]] void VID_RefError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void VID_RefPrint(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void VID_RefPrintChannel(int area, int kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
void VID_RefLogText(int area, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
int VID_GetModeSize(int* width, int* height, int mode);
void VID_SetWindowSize(int width, int height);
// The engine's screenshot command: options nomsg, nohud, nogun, else the renderer's own shot.
void SCR_TakeScreenshot_f();
enum : int { SCR_SHOT_NOMSG = 1, SCR_SHOT_NOHUD = 2, SCR_SHOT_NOGUN = 4 };
// The shot the screen update takes before it presents, without the parts the options omit.
extern bool scr_shot_request;
extern int scr_shot_omit;

// The folder libraries are loaded from: the program's folder.
const char* VID_LibraryFolder();
