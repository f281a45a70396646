// The game window's events: SDL's events read on the main thread turned into key events,
// typed characters, activation, moves, sizes, repaints and the close request; the video
// start-up and per-frame check; the keyboard grab with its Alt+Tab watch and the window
// diagnostics ("input.alttab", "win.focus", "win.state"); the display-mode list.
#include "client/cl_window.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_mouse.h"
#include "client/cl_ref.h"
#include "client/keys.h"
#include "client/scene/scene.h"
#include "common/common.h"
#include "common/log.h"
#include "sys/sys.h"

// The lag trace records focus events when this build has one.
void CL_LagTraceEvent(const char* kind, const char* name, float ms) __attribute__((weak));

vid_window_state_t vid_window;
vid_hook_state_t vid_hook;
vid_alttab_watch_t vid_alttab;
vid_mode_t vid_modes[VID_MAX_MODES];
int vid_mode_count;

namespace {

constexpr unsigned kAltReleaseMs = 500;   // Alt counts as released, and the watch ends, after this
constexpr int kClassChars = 63;

struct key_row_t {
    SDL_Keycode sdl;
    int key;
};

constexpr key_row_t kKeys[] = {
    {SDLK_TAB, K_TAB},           {SDLK_RETURN, K_ENTER},        {SDLK_ESCAPE, K_ESCAPE},
    {SDLK_SPACE, K_SPACE},       {SDLK_BACKSPACE, K_BACKSPACE}, {SDLK_UP, K_UPARROW},
    {SDLK_DOWN, K_DOWNARROW},    {SDLK_LEFT, K_LEFTARROW},      {SDLK_RIGHT, K_RIGHTARROW},
    {SDLK_LALT, K_ALT},          {SDLK_RALT, K_ALT},            {SDLK_LCTRL, K_CTRL},
    {SDLK_RCTRL, K_CTRL},        {SDLK_LSHIFT, K_SHIFT},        {SDLK_RSHIFT, K_SHIFT},
    {SDLK_INSERT, K_INS},        {SDLK_DELETE, K_DEL},          {SDLK_PAGEDOWN, K_PGDN},
    {SDLK_PAGEUP, K_PGUP},       {SDLK_HOME, K_HOME},           {SDLK_END, K_END},
    {SDLK_KP_7, K_KP_HOME},      {SDLK_KP_8, K_KP_UPARROW},     {SDLK_KP_9, K_KP_PGUP},
    {SDLK_KP_4, K_KP_LEFTARROW}, {SDLK_KP_5, K_KP_5},           {SDLK_KP_6, K_KP_RIGHTARROW},
    {SDLK_KP_1, K_KP_END},       {SDLK_KP_2, K_KP_DOWNARROW},   {SDLK_KP_3, K_KP_PGDN},
    {SDLK_KP_ENTER, K_KP_ENTER}, {SDLK_KP_0, K_KP_INS},         {SDLK_KP_PERIOD, K_KP_DEL},
    {SDLK_KP_DIVIDE, K_KP_SLASH}, {SDLK_KP_MINUS, K_KP_MINUS},  {SDLK_KP_PLUS, K_KP_PLUS},
    {SDLK_PAUSE, K_PAUSE},
};

struct cvar_row_t {
    const char* name;
    const char* value;
};
// The video cvars, all saved.
constexpr cvar_row_t kVideoCvars[] = {
    {"vid_ref", "gl"},     {"vid_xpos", "3"},     {"vid_ypos", "22"},  {"vid_fullscreen", "0"},
    {"vid_size", ""},      {"vid_nativefs", "1"}, {"vid_gamma", "-1"}, {"win_allowalttab", "1"},
};

cvar_t* vid_xpos;
cvar_t* vid_ypos;
cvar_t* vid_fullscreen;
cvar_t* win_allowalttab;
SDL_Window* grabbed;   // the window the keyboard grab was last applied to

int MouseKey(int button)
{
    switch (button) {
    case SDL_BUTTON_LEFT: return K_MOUSE1;
    case SDL_BUTTON_RIGHT: return K_MOUSE2;
    case SDL_BUTTON_MIDDLE: return K_MOUSE3;
    case SDL_BUTTON_X1: return K_MOUSE4;
    case SDL_BUTTON_X2: return K_MOUSE5;
    default: return 0;
    }
}

// Event times and the frame read the same clock.
unsigned EventTime() { return Sys_ClockMs(); }

int CvarInt(const char* name, int missing)
{
    cvar_t* var = Cvar_Lookup(name);
    return var ? static_cast<int>(var->value) : missing;
}

bool Fullscreen() { return vid_fullscreen && vid_fullscreen->value != 0; }
bool HookWanted() { return win_allowalttab && win_allowalttab->value == 0; }

// The window's frame: how far its outer top-left corner lies from its client area's.
void FrameOffset(SDL_Window* window, int* left, int* top)
{
    int t = 0, l = 0, b = 0, r = 0;
    if (!window || SDL_GetWindowBordersSize(window, &t, &l, &b, &r) != 0) t = l = 0;
    *left = l;
    *top = t;
}

bool Foreground(SDL_Window* window) { return window && SDL_GetKeyboardFocus() == window; }

// The foreground window's class and process as far as this process can see them: its own
// window by its title and process id; any other application's window is unknown ("-", 0).
void ForegroundOf(SDL_Window* window, char* cls, unsigned* pid)
{
    std::snprintf(cls, kClassChars + 1, "-");
    *pid = 0;
    if (!Foreground(window)) return;
    const char* title = SDL_GetWindowTitle(window);
    if (title && title[0]) std::snprintf(cls, kClassChars + 1, "%s", title);
    *pid = static_cast<unsigned>(getpid());
}

void ApplyGrab()
{
    SDL_Window* window = VID_Window();
    if (grabbed && grabbed != window) grabbed = nullptr;   // that window is gone
    if (!window) return;
    SDL_SetWindowKeyboardGrab(window, vid_hook.installed ? SDL_TRUE : SDL_FALSE);
    grabbed = vid_hook.installed ? window : nullptr;
}

void LagTrace(const char* kind, const char* name, float ms)
{
    if (CL_LagTraceEvent) CL_LagTraceEvent(kind, name, ms);
}

// A fresh capture: the next input frame captures the mouse again.
void RecaptureMouse()
{
    vid_window.mouse_wanted = true;
    in_mouse_state.active = false;
}

// An activation message: change 0 inactive, 1 active.
void Activate(int change, bool minimised, unsigned time)
{
    vid_window.minimised = minimised;
    Key_ReleaseAll();
    if (change && !minimised) {
        vid_window.active = true;
        RecaptureMouse();
        if (HookWanted()) VID_InstallKeyboardHook();
    } else {
        vid_window.active = false;
        vid_window.mouse_wanted = false;
        if (in_mouse_state.initialised) in_mouse_state.active = true;   // so the release runs in full
        IN_DeactivateMouse();
        if (HookWanted()) VID_RemoveKeyboardHook();
    }
    if (vid_ref_state.active && re().GLimp_SetActive) re().GLimp_SetActive(change ? 1 : 0);
    VID_NoteActivation(change, 0, time);
}

void Moved(int x, int y)
{
    if (Fullscreen()) return;
    int left = 0, top = 0;
    FrameOffset(VID_Window(), &left, &top);
    Cvar_SetNumber("vid_xpos", static_cast<float>(x - left));
    Cvar_SetNumber("vid_ypos", static_cast<float>(y - top));
    // Both hold the outer corner now: the next video check must not move the window back.
    vid_xpos->modified = 0;
    vid_ypos->modified = 0;
    if (vid_window.active) RecaptureMouse();
}

void Resized()
{
    if (!vid_window.minimised && !Fullscreen() && vid_window.active) RecaptureMouse();
}

void WindowEvent(const SDL_WindowEvent& e)
{
    const unsigned time = EventTime();
    switch (e.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        Activate(1, vid_window.minimised, time);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        if (vid_window.active) Activate(0, vid_window.minimised, time);
        Key_ReleaseAll();
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        Activate(0, true, time);
        break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
        vid_window.minimised = false;
        break;
    case SDL_WINDOWEVENT_MOVED:
        Moved(e.data1, e.data2);
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        Resized();
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        SCR_DirtyWholeScreen();
        break;
    case SDL_WINDOWEVENT_CLOSE:
        Cbuf_AddText("quit\n");
        break;
    default:
        break;
    }
}

// With Num Lock on, the keypad's digits and operators type characters; at the console and the
// message line they are no key events.
bool KeypadTypes(const SDL_Keysym& key)
{
    if (!(key.mod & KMOD_NUM) || (cls.key_dest != KEY_CONSOLE && cls.key_dest != KEY_MESSAGE)) return false;
    switch (key.sym) {
    case SDLK_KP_0: case SDLK_KP_1: case SDLK_KP_2: case SDLK_KP_3: case SDLK_KP_4:
    case SDLK_KP_5: case SDLK_KP_6: case SDLK_KP_7: case SDLK_KP_8: case SDLK_KP_9:
    case SDLK_KP_MULTIPLY: case SDLK_KP_PLUS: case SDLK_KP_MINUS: case SDLK_KP_PERIOD: case SDLK_KP_DIVIDE:
        return true;
    default:
        return false;
    }
}

// A key event of the window, after the keyboard grab has seen it.
void KeyEvent(const SDL_KeyboardEvent& e)
{
    const bool down = e.type == SDL_KEYDOWN;
    const unsigned time = EventTime();
    const bool alt = (e.keysym.mod & KMOD_ALT) != 0;
    if (VID_KeyboardHook(VID_HOOK_ACTION, down, {e.keysym.sym, alt, time})) return;
    if (down && alt && e.keysym.sym == SDLK_F4) {
        Cbuf_AddText("quit\n");
        return;
    }
    if (down && alt && e.keysym.sym == SDLK_RETURN) {
        if (vid_fullscreen) Cvar_SetNumber("vid_fullscreen", vid_fullscreen->value == 0 ? 1.0f : 0.0f);
        return;
    }
    if (down && KeypadTypes(e.keysym)) return;
    if (const int key = VID_MapKey(e.keysym.sym)) Key_HandleEvent(key, down, time);
}

void Restart_f() { Cvar_FindOrCreate("vid_ref", "gl", CVAR_SAVED)->modified = 1; }

void Front_f()
{
    if (SDL_Window* window = VID_Window()) {
        SDL_SetWindowAlwaysOnTop(window, SDL_TRUE);
        SDL_RaiseWindow(window);
    }
}

void WinState_f() { VID_LogWindowState(LOG_LEVEL_INFO); }

void Minimize_f()
{
    if (SDL_Window* window = VID_Window()) SDL_MinimizeWindow(window);
}

// The Alt+Tab watch's poll at the start of each video check.
void PollAltTab()
{
    if (!vid_alttab.pending) return;
    if (vid_alttab.swallow) {
        VID_LogFocusEvent("blocked");
        return;
    }
    const unsigned now = EventTime();
    if (!vid_alttab.release_time && !(SDL_GetModState() & KMOD_ALT) && now - vid_alttab.press_time >= kAltReleaseMs)
        vid_alttab.release_time = now;
    if (vid_alttab.release_time && now - vid_alttab.release_time >= kAltReleaseMs)
        VID_LogFocusEvent(Foreground(VID_Window()) ? "lost" : "switched");
}

}  // namespace

SDL_Window* VID_Window()
{
    if (!vid_ref_state.active || !SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
    return SDL_GL_GetCurrentWindow();
}

int VID_MapKey(SDL_Keycode key)
{
    for (const key_row_t& row : kKeys)
        if (row.sdl == key) return row.key;
    if (key >= SDLK_F1 && key <= SDLK_F12) return K_F1 + static_cast<int>(key - SDLK_F1);
    // Printable keys are their lower-case character.
    if (key > 32 && key < 127) return key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : static_cast<int>(key);
    return 0;
}

void VID_Startup()
{
    for (const cvar_row_t& row : kVideoCvars) Cvar_FindOrCreate(row.name, row.value, CVAR_SAVED);
    vid_xpos = Cvar_Lookup("vid_xpos");
    vid_ypos = Cvar_Lookup("vid_ypos");
    vid_fullscreen = Cvar_Lookup("vid_fullscreen");
    win_allowalttab = Cvar_Lookup("win_allowalttab");
    Cmd_AddCommand("vid_restart", Restart_f);
    Cmd_AddCommand("vid_front", Front_f);
    Cmd_AddCommand("vid_winstate", WinState_f);
    Cmd_AddCommand("minimize", Minimize_f);
    if (HookWanted()) VID_InstallKeyboardHook();
    setenv("FX_GLIDE_NO_SPLASH", "0", 1);
    Cvar_Lookup("vid_ref")->modified = 1;   // the first renderer loads now
    VID_UpdateState();
}

void VID_UpdateState()
{
    if (!vid_xpos) return;   // before the video start-up
    PollAltTab();
    if (win_allowalttab->modified) {
        if (win_allowalttab->value != 0)
            VID_RemoveKeyboardHook();
        else
            VID_InstallKeyboardHook();
        win_allowalttab->modified = 0;
    }
    cvar_t* gl_mode = Cvar_Lookup("gl_mode");
    cvar_t* vid_size = Cvar_Lookup("vid_size");
    // Choosing a numbered mode drops a custom size; the mode's mark stays for the renderer.
    if (gl_mode && gl_mode->modified && vid_size && !vid_size->modified && vid_size->string[0])
        Cvar_SetString("vid_size", "");

    // A headless client loads no renderer and opens no window.
    if (!CL_Headless()) VID_CheckRenderer();
    if (vid_hook.installed && VID_Window() != grabbed) ApplyGrab();

    if (vid_xpos->modified || vid_ypos->modified) {
        SDL_Window* window = VID_Window();
        if (!Fullscreen() && window) {
            int left = 0, top = 0;
            FrameOffset(window, &left, &top);
            SDL_SetWindowPosition(window, static_cast<int>(vid_xpos->value) + left,
                                  static_cast<int>(vid_ypos->value) + top);
            SDL_SetWindowSize(window, viddef.width, viddef.height);
            SCR_DirtyWholeScreen();
        }
        vid_xpos->modified = 0;
        vid_ypos->modified = 0;
    }
}

int VID_WindowProc(const SDL_Event* event)
{
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
        vid_window.key_msgs++;
        break;
    case SDL_MOUSEMOTION:
        vid_window.motion_msgs++;
        if (in_mouse_state.active) vid_window.raw_msgs++;   // relative moves stand for raw packets
        break;
    default:
        break;
    }
    // Input that reaches an unfocused window (X delivers key repeats to the window under the
    // pointer) is not the player's: the keys were released when the focus went.
    const bool input = event->type == SDL_KEYDOWN || event->type == SDL_KEYUP || event->type == SDL_TEXTINPUT ||
                       event->type == SDL_MOUSEBUTTONDOWN || event->type == SDL_MOUSEBUTTONUP ||
                       event->type == SDL_MOUSEWHEEL || event->type == SDL_MOUSEMOTION;
    if (input && !vid_window.active) return 1;
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        KeyEvent(event->key);
        return 1;
    case SDL_TEXTINPUT:
        // Only single-byte characters reach the console's line.
        for (const char* c = event->text.text; *c; c++)
            if (static_cast<unsigned char>(*c) >= 32 && static_cast<unsigned char>(*c) < 127) Key_HandleChar(*c);
        return 1;
    case SDL_MOUSEMOTION:
        IN_MouseMotion(event->motion.xrel, event->motion.yrel);
        return 1;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (const int key = MouseKey(event->button.button); key && in_mouse_state.initialised)
            Key_HandleEvent(key, event->type == SDL_MOUSEBUTTONDOWN, EventTime());
        return 1;
    case SDL_MOUSEWHEEL: {
        // One press and release per event, whatever its amount.
        int key = 0;
        if (event->wheel.y > 0) key = K_MWHEELUP;
        else if (event->wheel.y < 0) key = K_MWHEELDOWN;
        else if (event->wheel.x > 0) key = K_MWHEELRIGHT;
        else if (event->wheel.x < 0) key = K_MWHEELLEFT;
        if (key) {
            Key_HandleEvent(key, true, EventTime());
            Key_HandleEvent(key, false, EventTime());
        }
        return 1;
    }
    case SDL_WINDOWEVENT:
        WindowEvent(event->window);
        return 1;
    case SDL_QUIT:
        Cbuf_AddText("quit\n");
        return 1;
    default:
        return 0;
    }
}

void VID_PumpEvents()
{
    // Without SDL's video (a renderer that opens no window of its own) there are no events.
    if (!vid_ref_state.active || !SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) VID_WindowProc(&event);
}

void VID_InstallKeyboardHook()
{
    vid_hook.swallow = true;
    if (vid_hook.installed) return;
    vid_hook.installed = true;
    vid_hook.error = 0;
    ApplyGrab();
}

void VID_RemoveKeyboardHook()
{
    vid_hook.swallow = false;
    if (!vid_hook.installed) return;
    vid_hook.installed = false;
    ApplyGrab();
}

int VID_KeyboardHook(int code, bool down, const vid_key_event_t& event)
{
    if (code != VID_HOOK_ACTION) return 0;
    const int index = event.key == SDLK_TAB ? 0 : event.key == SDLK_ESCAPE ? 1 : -1;
    vid_hook.calls++;
    vid_hook.last_time = event.time ? event.time : 1;
    if (!down) {
        if (index >= 0) vid_hook.held[index] = false;
        if (vid_alttab.pending && !vid_alttab.release_time && (event.key == SDLK_LALT || event.key == SDLK_RALT))
            vid_alttab.release_time = event.time ? event.time : 1;
    }
    if (!Foreground(VID_Window())) return 0;
    if (event.key == SDLK_LGUI || event.key == SDLK_RGUI) {
        const bool swallow = Fullscreen() || (cls.state == CA_ACTIVE && cls.key_dest == KEY_GAME);
        if (!swallow) return 0;
        if (down) vid_hook.swallowed++;
        return 1;
    }
    if (!event.alt || (index < 0 && event.key != SDLK_RETURN)) return 0;
    const bool swallow = vid_hook.swallow && index != 1;   // Alt+Esc always passes
    if (index >= 0 && down && !vid_hook.held[index]) {
        vid_hook.held[index] = true;
        if (vid_alttab.pending) {
            vid_alttab.presses++;
        } else {
            vid_alttab.sequence++;
            vid_alttab.pending = true;
            vid_alttab.press_time = event.time;
            vid_alttab.key = index == 0 ? "tab" : "esc";
            vid_alttab.release_time = 0;
            vid_alttab.presses = 1;
            vid_alttab.swallow = swallow;
        }
    }
    if (!swallow) return 0;
    if (down) vid_hook.swallowed++;
    return 1;
}

void VID_LogFocusEvent(const char* outcome)
{
    vid_alttab.pending = false;
    const unsigned now = EventTime();
    const int ms = static_cast<int>(now - vid_alttab.press_time);
    if (log_gate[LOG_AREA_INPUT] >= LOG_LEVEL_DEBUG) {
        SDL_Window* window = VID_Window();
        char fg_class[kClassChars + 1];
        unsigned fg_pid = 0;
        ForegroundOf(window, fg_class, &fg_pid);
        char description[VID_DESCRIPTION_BYTES];
        VID_DescribeWindow(description, sizeof description);
        const int held = vid_alttab.release_time ? static_cast<int>(vid_alttab.release_time - vid_alttab.press_time) : -1;
        Log_Event(LOG_AREA_INPUT, LOG_LEVEL_DEBUG, "input.alttab",
                  "alttab_seq=%u key=%s decision=%s outcome=%s presses=%d held_ms=%d ms=%d fg_self=%d fg_class=%s "
                  "fg_pid=%u %s",
                  vid_alttab.sequence, vid_alttab.key ? vid_alttab.key : "tab", vid_alttab.swallow ? "swallow" : "pass",
                  outcome, vid_alttab.presses, held, ms, Foreground(window) ? 1 : 0, Log_QuoteText(fg_class), fg_pid,
                  description);
    }
    char name[32];
    std::snprintf(name, sizeof name, "alttab_%s", outcome);
    LagTrace("key", name, static_cast<float>(ms));
    if (std::strcmp(outcome, "lost") == 0 && !vid_alttab.warned) {
        vid_alttab.warned = true;
        const char* shims = Log_ShimDllList();
        if (std::strcmp(shims, "-") != 0)
            Com_PrintArea(LOG_AREA_VIDEO,
                          "WARNING: Alt+Tab did not leave the game. Windows applies its compatibility fixes for the "
                          "original game to this executable (%s), and they block Alt+Tab.\n",
                          shims);
        else
            Com_PrintArea(LOG_AREA_VIDEO,
                          "WARNING: Alt+Tab did not leave the game (vid_winstate shows the window's state).\n");
    }
}

void VID_NoteActivation(int change, unsigned other_pid, unsigned time)
{
    const bool alttab =
        vid_alttab.pending && !vid_alttab.swallow && other_pid != static_cast<unsigned>(getpid());
    const char* cause = alttab ? "alttab" : "other";
    if (log_gate[LOG_AREA_VIDEO] >= LOG_LEVEL_DEBUG) {
        SDL_Window* window = VID_Window();
        char fg_class[kClassChars + 1];
        unsigned fg_pid = 0;
        ForegroundOf(window, fg_class, &fg_pid);
        char description[VID_DESCRIPTION_BYTES];
        VID_DescribeWindow(description, sizeof description);
        const int since = vid_window.last_activation ? static_cast<int>(time - vid_window.last_activation) : -1;
        // The other window belongs to another application: this process cannot name it.
        Log_Event(LOG_AREA_VIDEO, LOG_LEVEL_DEBUG, "win.focus",
                  "change=%s cause=%s alttab_seq=%u since_ms=%d other_class=%s other_pid=%u fg_class=%s fg_pid=%u %s",
                  change == 0 ? "inactive" : change == 2 ? "click" : "active", cause,
                  alttab ? vid_alttab.sequence : 0u, since, Log_QuoteText("-"), other_pid, Log_QuoteText(fg_class),
                  fg_pid, description);
    }
    vid_window.last_activation = time;
    vid_hook.held[0] = vid_hook.held[1] = false;
    LagTrace("focus", change ? "activate" : "deactivate", 0);
    if (change == 0 && alttab) VID_LogFocusEvent("switched");
}

void VID_DescribeWindow(char* text, int size)
{
    SDL_Window* window = VID_Window();
    Uint32 flags = 0;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_Rect monitor = {0, 0, 0, 0};
    bool covers = false;
    if (window) {
        flags = SDL_GetWindowFlags(window);
        int left = 0, top = 0, t = 0, l = 0, b = 0, r = 0;
        FrameOffset(window, &left, &top);
        SDL_GetWindowPosition(window, &x, &y);
        SDL_GetWindowSize(window, &w, &h);
        if (SDL_GetWindowBordersSize(window, &t, &l, &b, &r) != 0) t = l = b = r = 0;
        x -= l;
        y -= t;
        w += l + r;
        h += t + b;
        const int display = SDL_GetWindowDisplayIndex(window);
        if (display >= 0 && SDL_GetDisplayBounds(display, &monitor) == 0)
            covers = monitor.x == x && monitor.y == y && monitor.w == w && monitor.h == h;
        else
            monitor = {0, 0, 0, 0};
    }
    const int idle = vid_hook.last_time ? static_cast<int>(EventTime() - vid_hook.last_time) : -1;
    // The window's style is SDL's window flags; there is no extended style beyond always-on-top.
    std::snprintf(text, static_cast<size_t>(size),
                  "fullscreen=%d nativefs=%d topmost=%d iconic=%d visible=%d covers_monitor=%d style=0x%08x "
                  "exstyle=0x%08x window_xywh=%d,%d,%d,%d monitor_xywh=%d,%d,%d,%d allowalttab=%d alttab_disabled=%d "
                  "hook=%d hook_err=%u hook_calls=%u hook_idle_ms=%d hook_swallowed=%u active_app=%d minimized=%d "
                  "shim_dlls=%s",
                  CvarInt("vid_fullscreen", -1), CvarInt("vid_nativefs", -1),
                  (flags & SDL_WINDOW_ALWAYS_ON_TOP) ? 1 : 0, (flags & SDL_WINDOW_MINIMIZED) ? 1 : 0,
                  (flags & SDL_WINDOW_SHOWN) && !(flags & SDL_WINDOW_HIDDEN) ? 1 : 0, covers ? 1 : 0, flags,
                  (flags & SDL_WINDOW_ALWAYS_ON_TOP) ? 0x8u : 0u, x, y, w, h, monitor.x, monitor.y, monitor.w, monitor.h,
                  CvarInt("win_allowalttab", -1), vid_hook.swallow ? 1 : 0, vid_hook.installed ? 1 : 0, vid_hook.error,
                  vid_hook.calls, idle, vid_hook.swallowed, vid_window.active ? 1 : 0, vid_window.minimised ? 1 : 0,
                  Log_ShimDllList());
}

void VID_LogWindowState(int level)
{
    SDL_Window* window = VID_Window();
    char fg_class[kClassChars + 1];
    unsigned fg_pid = 0;
    ForegroundOf(window, fg_class, &fg_pid);
    char description[VID_DESCRIPTION_BYTES];
    VID_DescribeWindow(description, sizeof description);
    if (log_gate[LOG_AREA_VIDEO] < level) return;
    const bool focus = Foreground(window);
    const bool capture = window && (SDL_GetWindowFlags(window) & (SDL_WINDOW_MOUSE_CAPTURE | SDL_WINDOW_MOUSE_GRABBED));
    Log_Event(LOG_AREA_VIDEO, level, "win.state",
              "fg_self=%d fg_class=%s fg_pid=%u focus_self=%d active_self=%d capture_self=%d key_msgs=%u %s",
              focus ? 1 : 0, Log_QuoteText(fg_class), fg_pid, focus ? 1 : 0, focus && vid_window.active ? 1 : 0,
              capture ? 1 : 0, vid_window.key_msgs, description);
}

void VID_AddMode(int width, int height, int refresh)
{
    for (int i = 0; i < vid_mode_count; i++)
        if (vid_modes[i].width == width && vid_modes[i].height == height) {
            if (refresh >= 0) vid_modes[i].refresh = refresh;
            return;
        }
    if (vid_mode_count == VID_MAX_MODES) return;
    int at = 0;
    while (at < vid_mode_count && !(vid_modes[at].width > width ||
                                    (vid_modes[at].width == width && vid_modes[at].height > height)))
        at++;
    std::memmove(vid_modes + at + 1, vid_modes + at, sizeof vid_modes[0] * (vid_mode_count - at));
    vid_modes[at] = {width, height, refresh};
    vid_mode_count++;
}

void VID_BuildMenu() {}
