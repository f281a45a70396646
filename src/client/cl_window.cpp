// The game window's events: SDL's events read on the main thread turned into key events,
// typed characters, activation, moves, sizes, repaints and the close request; the video
// start-up and per-frame check; the keyboard grab with its Alt+Tab watch and the window
// diagnostics ("input.alttab", "win.focus", "win.state"); the display-mode list.
#include "client/cl_window.h"
#include "client/sound/sound.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_mouse.h"
#include "client/cl_netstats.h"
#include "client/cl_ref.h"
#include "client/keys.h"
#include "client/menu/menu.h"
#include "client/scene/scene.h"
#include "common/common.h"
#include "common/log.h"
#include "sys/sys.h"

// Zero-initialised, which is the state the code expects before the first window: not active, not
// minimised, and a last_activation of 0, which is reported as "none yet".
vid_window_state_t vid_window;
// "Installed" is the wish to grab the keyboard and outlives any one window. `grabbed` below
// records the window that wish was last carried out on.
vid_hook_state_t vid_hook;
// There is one watch at a time. VID_KeyboardHook starts it on Alt+Tab or Alt+Esc, and
// VID_LogFocusEvent ends it, called from PollAltTab or, when the focus goes, from
// VID_NoteActivation.
vid_alttab_watch_t vid_alttab;
vid_mode_t vid_modes[VID_MAX_MODES];
// The entries in use, from the front of vid_modes. VID_AddMode keeps them sorted and never lets
// the count pass VID_MAX_MODES.
int vid_mode_count;

namespace {

constexpr unsigned kAltReleaseMs = 500;   // Alt counts as released, and the watch ends, after this
constexpr int kClassChars = 63;

// The PC keyboard's scan codes (set 1) of SDL's key positions, with the extended-key mark:
// keys go by where they are on the keyboard, whatever its layout.
struct scan_row_t {
    SDL_Scancode sdl;
    unsigned char scan;
    bool extended;
};
// Two positions may share a scan code and differ only in the mark: 72 is keypad 8 without it and
// the Up arrow with it. A key missing here gets parameter 0 from VID_KeyParam and so causes no key
// event.
constexpr scan_row_t kScans[] = {
    {SDL_SCANCODE_ESCAPE, 1, false},     {SDL_SCANCODE_1, 2, false},          {SDL_SCANCODE_2, 3, false},
    {SDL_SCANCODE_3, 4, false},          {SDL_SCANCODE_4, 5, false},          {SDL_SCANCODE_5, 6, false},
    {SDL_SCANCODE_6, 7, false},          {SDL_SCANCODE_7, 8, false},          {SDL_SCANCODE_8, 9, false},
    {SDL_SCANCODE_9, 10, false},         {SDL_SCANCODE_0, 11, false},         {SDL_SCANCODE_MINUS, 12, false},
    {SDL_SCANCODE_EQUALS, 13, false},    {SDL_SCANCODE_BACKSPACE, 14, false}, {SDL_SCANCODE_TAB, 15, false},
    {SDL_SCANCODE_Q, 16, false},         {SDL_SCANCODE_W, 17, false},         {SDL_SCANCODE_E, 18, false},
    {SDL_SCANCODE_R, 19, false},         {SDL_SCANCODE_T, 20, false},         {SDL_SCANCODE_Y, 21, false},
    {SDL_SCANCODE_U, 22, false},         {SDL_SCANCODE_I, 23, false},         {SDL_SCANCODE_O, 24, false},
    {SDL_SCANCODE_P, 25, false},         {SDL_SCANCODE_LEFTBRACKET, 26, false}, {SDL_SCANCODE_RIGHTBRACKET, 27, false},
    {SDL_SCANCODE_RETURN, 28, false},    {SDL_SCANCODE_LCTRL, 29, false},     {SDL_SCANCODE_A, 30, false},
    {SDL_SCANCODE_S, 31, false},         {SDL_SCANCODE_D, 32, false},         {SDL_SCANCODE_F, 33, false},
    {SDL_SCANCODE_G, 34, false},         {SDL_SCANCODE_H, 35, false},         {SDL_SCANCODE_J, 36, false},
    {SDL_SCANCODE_K, 37, false},         {SDL_SCANCODE_L, 38, false},         {SDL_SCANCODE_SEMICOLON, 39, false},
    {SDL_SCANCODE_APOSTROPHE, 40, false}, {SDL_SCANCODE_GRAVE, 41, false},    {SDL_SCANCODE_LSHIFT, 42, false},
    {SDL_SCANCODE_BACKSLASH, 43, false}, {SDL_SCANCODE_Z, 44, false},         {SDL_SCANCODE_X, 45, false},
    {SDL_SCANCODE_C, 46, false},         {SDL_SCANCODE_V, 47, false},         {SDL_SCANCODE_B, 48, false},
    {SDL_SCANCODE_N, 49, false},         {SDL_SCANCODE_M, 50, false},         {SDL_SCANCODE_COMMA, 51, false},
    {SDL_SCANCODE_PERIOD, 52, false},    {SDL_SCANCODE_SLASH, 53, false},     {SDL_SCANCODE_RSHIFT, 54, false},
    {SDL_SCANCODE_KP_MULTIPLY, 55, false}, {SDL_SCANCODE_LALT, 56, false},    {SDL_SCANCODE_SPACE, 57, false},
    {SDL_SCANCODE_CAPSLOCK, 58, false},  {SDL_SCANCODE_F1, 59, false},        {SDL_SCANCODE_F2, 60, false},
    {SDL_SCANCODE_F3, 61, false},        {SDL_SCANCODE_F4, 62, false},        {SDL_SCANCODE_F5, 63, false},
    {SDL_SCANCODE_F6, 64, false},        {SDL_SCANCODE_F7, 65, false},        {SDL_SCANCODE_F8, 66, false},
    {SDL_SCANCODE_F9, 67, false},        {SDL_SCANCODE_F10, 68, false},       {SDL_SCANCODE_PAUSE, 69, false},
    {SDL_SCANCODE_NUMLOCKCLEAR, 69, true}, {SDL_SCANCODE_SCROLLLOCK, 70, false}, {SDL_SCANCODE_KP_7, 71, false},
    {SDL_SCANCODE_KP_8, 72, false},      {SDL_SCANCODE_KP_9, 73, false},      {SDL_SCANCODE_KP_MINUS, 74, false},
    {SDL_SCANCODE_KP_4, 75, false},      {SDL_SCANCODE_KP_5, 76, false},      {SDL_SCANCODE_KP_6, 77, false},
    {SDL_SCANCODE_KP_PLUS, 78, false},   {SDL_SCANCODE_KP_1, 79, false},      {SDL_SCANCODE_KP_2, 80, false},
    {SDL_SCANCODE_KP_3, 81, false},      {SDL_SCANCODE_KP_0, 82, false},      {SDL_SCANCODE_KP_PERIOD, 83, false},
    {SDL_SCANCODE_NONUSBACKSLASH, 86, false}, {SDL_SCANCODE_F11, 87, false},  {SDL_SCANCODE_F12, 88, false},
    {SDL_SCANCODE_KP_ENTER, 28, true},   {SDL_SCANCODE_RCTRL, 29, true},      {SDL_SCANCODE_KP_DIVIDE, 53, true},
    {SDL_SCANCODE_RALT, 56, true},       {SDL_SCANCODE_HOME, 71, true},       {SDL_SCANCODE_UP, 72, true},
    {SDL_SCANCODE_PAGEUP, 73, true},     {SDL_SCANCODE_LEFT, 75, true},       {SDL_SCANCODE_RIGHT, 77, true},
    {SDL_SCANCODE_END, 79, true},        {SDL_SCANCODE_DOWN, 80, true},       {SDL_SCANCODE_PAGEDOWN, 81, true},
    {SDL_SCANCODE_INSERT, 82, true},     {SDL_SCANCODE_DELETE, 83, true},
};

// Key numbers of the scan codes 0 to 127.
constexpr unsigned char kScanKeys[128] = {
    0, K_ESCAPE, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', K_BACKSPACE, K_TAB,
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', K_ENTER, K_CTRL, 'a', 's',
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', K_SHIFT, '\\', 'z', 'x', 'c', 'v',
    'b', 'n', 'm', ',', '.', '/', K_SHIFT, '*', K_ALT, K_SPACE, 0, K_F1, K_F1 + 1, K_F1 + 2, K_F1 + 3, K_F1 + 4,
    K_F1 + 5, K_F1 + 6, K_F1 + 7, K_F1 + 8, K_F1 + 9, K_PAUSE, 0, K_HOME, K_UPARROW, K_PGUP, K_KP_MINUS,
    K_LEFTARROW, K_KP_5, K_RIGHTARROW, K_KP_PLUS, K_END,
    K_DOWNARROW, K_PGDN, K_INS, K_DEL, 0, 0, 0, K_F1 + 10, K_F1 + 11,
};

// Without the extended mark, the keys of the cursor block are the keypad's.
struct key_pair_t {
    int key, keypad;
};
// VID_ScanToKey searches the first column when the extended mark is absent. Keypad 5, plus and
// minus need no row, because kScanKeys already gives their keypad numbers.
constexpr key_pair_t kKeypad[] = {
    {K_UPARROW, K_KP_UPARROW}, {K_DOWNARROW, K_KP_DOWNARROW}, {K_LEFTARROW, K_KP_LEFTARROW},
    {K_RIGHTARROW, K_KP_RIGHTARROW}, {K_INS, K_KP_INS}, {K_DEL, K_KP_DEL}, {K_PGDN, K_KP_PGDN},
    {K_PGUP, K_KP_PGUP}, {K_HOME, K_KP_HOME}, {K_END, K_KP_END},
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

// These four are set together in VID_Startup and cleared together in VID_WindowShutdown.
// VID_UpdateState therefore tests only vid_xpos before it uses the others.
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
    // 0 means no key: VID_WindowProc ignores buttons beyond the five known ones.
    default: return 0;
    }
}

// Event times and the frame read the same clock.
unsigned EventTime() { return Sys_ClockMs(); }

// `missing` is returned when no cvar of that name exists, so the diagnostics can print -1 for "not
// there" as distinct from a real 0.
int CvarInt(const char* name, int missing)
{
    cvar_t* var = Cvar_Lookup(name);
    return var ? static_cast<int>(var->value) : missing;
}

// A null cvar pointer, before start-up or after shutdown, counts as windowed here and as no grab
// wanted in HookWanted.
bool Fullscreen() { return vid_fullscreen && vid_fullscreen->value != 0; }
bool HookWanted() { return win_allowalttab && win_allowalttab->value == 0; }

// The window's frame: how far its outer top-left corner lies from its client area's.
void FrameOffset(SDL_Window* window, int* left, int* top)
{
    // SDL hands the borders over as top, left, bottom, right. Where it can't tell them, the frame
    // counts as zero wide, and outer and client corners are the same.
    int t = 0, l = 0, b = 0, r = 0;
    if (!window || SDL_GetWindowBordersSize(window, &t, &l, &b, &r) != 0) t = l = 0;
    *left = l;
    *top = t;
}

// The null test matters: SDL_GetKeyboardFocus returns null when no window of this program has the
// focus, and a missing window would then compare equal to it.
bool Foreground(SDL_Window* window) { return window && SDL_GetKeyboardFocus() == window; }

// The foreground window's class and process as far as this process can see them: its own
// window by its title and process id; any other application's window is unknown ("-", 0).
void ForegroundOf(SDL_Window* window, char* cls, unsigned* pid)
{
    // `cls` must hold kClassChars + 1 bytes, here 64 with the terminator; longer titles are cut.
    // The "-" and 0 stay in place if our window lacks the focus.
    std::snprintf(cls, kClassChars + 1, "-");
    *pid = 0;
    if (!Foreground(window)) return;
    const char* title = SDL_GetWindowTitle(window);
    if (title && title[0]) std::snprintf(cls, kClassChars + 1, "%s", title);
    *pid = static_cast<unsigned>(getpid());
}

// What the focus events tell of the foreground and of our window.
struct focus_view_t {
    SDL_Window* window;
    char fg_class[kClassChars + 1];
    unsigned fg_pid;
    char description[VID_DESCRIPTION_BYTES];
};

// Takes the window once and describes the focus from it, so the win.focus, win.state and
// input.alttab lines all report the same set of facts.
void SeeFocus(focus_view_t* view)
{
    view->window = VID_Window();
    ForegroundOf(view->window, view->fg_class, &view->fg_pid);
    VID_DescribeWindow(view->description, sizeof view->description);
}

void ApplyGrab()
{
    SDL_Window* window = VID_Window();
    // Cleared before the early return, so that VID_UpdateState sees a later window as not yet
    // grabbed and calls here again.
    if (grabbed && grabbed != window) grabbed = nullptr;   // that window is gone
    if (!window) return;
    SDL_SetWindowKeyboardGrab(window, vid_hook.installed ? SDL_TRUE : SDL_FALSE);
    // Null after a release. While the hook is installed, a difference between this and
    // VID_Window() is the sign that the grab has to be applied anew.
    grabbed = vid_hook.installed ? window : nullptr;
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
    // Stored first, because the window description logged at the end of this method reads it.
    vid_window.minimised = minimised;
    // Key-up events that arrive while the window is inactive are dropped in VID_WindowProc, so a
    // key held across the switch would otherwise stay down.
    Key_ReleaseAll();
    // Gaining focus while still marked minimised takes the inactive branch: `active` is true only
    // for a window that is both focused and not minimised.
    if (change && !minimised) {
        vid_window.active = true;
        RecaptureMouse();
        if (HookWanted()) VID_InstallKeyboardHook();
    } else {
        vid_window.active = false;
        vid_window.mouse_wanted = false;
        if (in_mouse_state.initialised) in_mouse_state.active = true;   // so the release runs in full
        IN_DeactivateMouse();
        // The grab is given up with the focus and taken again on the next activation, but only
        // while win_allowalttab is 0. Otherwise VID_UpdateState has charge of removing it.
        if (HookWanted()) VID_RemoveKeyboardHook();
    }
    if (vid_ref_state.active && re().GLimp_SetActive) re().GLimp_SetActive(change ? 1 : 0);
    S_WindowActive(vid_window.active);
    // Comes last so that the logged description shows the new active, minimised and grab state.
    VID_NoteActivation(change, 0, time);
}

void Moved(int x, int y)
{
    // A fullscreen move says nothing about where the player wants the window, so the saved
    // windowed position is left alone.
    if (Fullscreen()) return;
    int left = 0, top = 0;
    FrameOffset(VID_Window(), &left, &top);
    // SDL reports the client area's corner, while the cvars hold the frame's. With a frame 1 wide
    // and 30 high, a client area at 101,130 is saved as 100,100; VID_UpdateState adds the same
    // offset back when it places the window.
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
        // Minimising has usually made the window inactive already when this arrives. The test
        // avoids a second deactivation, which would log the change twice and reset since_ms; the
        // keys are released either way.
        if (vid_window.active) Activate(0, vid_window.minimised, time);
        Key_ReleaseAll();
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        Activate(0, true, time);
        break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
        // Only the mark is cleared here. The window becomes active through the focus event, which
        // reads this mark.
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
        // Goes through the command buffer, so the window isn't torn down from inside its own event
        // handler.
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
    // Elsewhere, in the game or the menus, the keypad keeps acting as bound keys whatever Num Lock
    // says. Keypad Enter isn't in the list below, so it is a key event at the console too.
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
    // The hook must come first: it keeps the Alt+Tab watch and its counters up to date, and a key
    // it swallows must reach neither the shortcuts below nor the game.
    if (VID_KeyboardHook(VID_HOOK_ACTION, down, {e.keysym.sym, alt, time})) return;
    if (down && alt && e.keysym.sym == SDLK_F4) {
        Cbuf_AddText("quit\n");
        return;
    }
    if (down && alt && e.keysym.sym == SDLK_RETURN) {
        // Any value other than 0 counts as fullscreen and turns to 0. While the hook swallows
        // Alt+Return, this line isn't reached, so the shortcut works only with win_allowalttab
        // other than 0.
        if (vid_fullscreen) Cvar_SetNumber("vid_fullscreen", vid_fullscreen->value == 0 ? 1.0f : 0.0f);
        return;
    }
    // Only the press is dropped, since the character arrives as its own text event. The release
    // still goes through, so a key that was pressed before the console opened can come up.
    if (down && KeypadTypes(e.keysym)) return;
    // The position, not the symbol, picks the key, so bindings stay in place on any layout. The
    // two shortcuts above go by symbol instead.
    if (const int key = VID_ScanToKey(VID_KeyParam(e.keysym.scancode))) Key_HandleEvent(key, down, time);
}

// Loads nothing itself: it marks vid_ref as changed, and VID_CheckRenderer acts on that at the
// next video check.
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
    // A swallowed press can't leave the game, so there is nothing to wait for and the watch ends
    // at the first check after it.
    if (vid_alttab.swallow) {
        VID_LogFocusEvent("blocked");
        return;
    }
    const unsigned now = EventTime();
    // The Alt release may go to another window and never be seen here. Once SDL no longer reports
    // Alt as held and 500 ms have passed since the press, the release is taken to be now. The
    // unsigned differences stay right when the clock wraps.
    if (!vid_alttab.release_time && !(SDL_GetModState() & KMOD_ALT) && now - vid_alttab.press_time >= kAltReleaseMs)
        vid_alttab.release_time = now;
    // Another 500 ms are left for the focus to move. With a press at 1000 and no release seen, the
    // release is assumed at 1500 and the outcome settled at 2000: "lost" if our window still has
    // the focus, else "switched". A focus loss in between ends the watch earlier.
    if (vid_alttab.release_time && now - vid_alttab.release_time >= kAltReleaseMs)
        VID_LogFocusEvent(Foreground(VID_Window()) ? "lost" : "switched");
}

}  // namespace

SDL_Window* VID_Window()
{
    if (!vid_ref_state.active || !SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
    // Asked afresh on each call, since a renderer restart can replace the window. SDL keeps the
    // current window per thread, so call this on the thread that holds the GL context.
    return SDL_GL_GetCurrentWindow();
}

long VID_KeyParam(SDL_Scancode key)
{
    // Keypad Enter, scan code 28 with the mark, becomes 0x011C0000. No row has scan code 0, so a
    // result of 0 can only mean "no such key".
    for (const scan_row_t& row : kScans)
        if (row.sdl == key) return static_cast<long>(row.scan) << 16 | (row.extended ? VID_KEY_EXTENDED : 0);
    return 0;
}

int VID_ScanToKey(long param)
{
    const int scan = static_cast<int>((param >> 16) & 0xFF);
    // Guards the 128-entry table, as the mask lets through values up to 255. Parameter 0 reads
    // entry 0 and gives no key.
    if (scan >= 128) return 0;
    const int key = kScanKeys[scan];
    // Enter and slash are the two keys whose keypad twin carries the mark. Other marked keys keep
    // their plain number, so right Ctrl and left Ctrl are the same key to the game.
    if (param & VID_KEY_EXTENDED) {
        if (key == K_ENTER) return K_KP_ENTER;
        if (key == '/') return K_KP_SLASH;
        return key;
    }
    // Unmarked cursor-block codes come from the keypad: scan code 72 reads K_UPARROW from the
    // table and leaves as K_KP_UPARROW.
    for (const key_pair_t& pair : kKeypad)
        if (pair.key == key) return pair.keypad;
    return key;
}

void VID_WindowShutdown()
{
    // The pointers must not outlive the cvars. A null vid_xpos also makes VID_UpdateState do
    // nothing until the next VID_Startup.
    vid_xpos = vid_ypos = vid_fullscreen = win_allowalttab = nullptr;
    // The next client opens its window anew: nothing of this one's focus or minimising holds.
    vid_window.active = vid_window.minimised = vid_window.mouse_grabbed = vid_window.mouse_wanted = false;
    vid_window.last_activation = 0;
}

void VID_Startup()
{
    // Creation must come before the lookups below, whose results are used without a null test.
    for (const cvar_row_t& row : kVideoCvars) Cvar_FindOrCreate(row.name, row.value, CVAR_SAVED);
    vid_xpos = Cvar_Lookup("vid_xpos");
    vid_ypos = Cvar_Lookup("vid_ypos");
    vid_fullscreen = Cvar_Lookup("vid_fullscreen");
    win_allowalttab = Cvar_Lookup("win_allowalttab");
    Cmd_AddCommand("vid_restart", Restart_f);
    Cmd_AddCommand("vid_front", Front_f);
    Cmd_AddCommand("vid_winstate", WinState_f);
    Cmd_AddCommand("minimize", Minimize_f);
    // No renderer has been started by this method yet. If there is no window, only the wish is
    // recorded, and VID_UpdateState applies the grab once one is open.
    if (HookWanted()) VID_InstallKeyboardHook();
    // The final 1 overwrites any value inherited from the environment. It is set before the
    // renderer loads, so that libraries loaded with it can read it.
    setenv("FX_GLIDE_NO_SPLASH", "0", 1);
    Cvar_Lookup("vid_ref")->modified = 1;   // the first renderer loads now
    VID_UpdateState();
}

void VID_UpdateState()
{
    if (!vid_xpos) return;   // before the video start-up
    // Runs before the steps below, which can change the grab or replace the window that the watch
    // is asking about.
    PollAltTab();
    if (win_allowalttab->modified) {
        if (win_allowalttab->value != 0)
            VID_RemoveKeyboardHook();
        else
            VID_InstallKeyboardHook();
        win_allowalttab->modified = 0;
    }
    // Looked up each time and tested for null, unlike the four kept pointers. If both the mode and
    // the size changed since the last check, the size is kept.
    cvar_t* gl_mode = Cvar_Lookup("gl_mode");
    cvar_t* vid_size = Cvar_Lookup("vid_size");
    // Choosing a numbered mode drops a custom size; the mode's mark stays for the renderer.
    if (gl_mode && gl_mode->modified && vid_size && !vid_size->modified && vid_size->string[0])
        Cvar_SetString("vid_size", "");

    // A headless client loads no renderer and opens no window.
    if (!CL_Headless()) VID_CheckRenderer();
    // Comes after the renderer check, which may have opened a new window that doesn't have the
    // grab yet.
    if (vid_hook.installed && VID_Window() != grabbed) ApplyGrab();

    if (vid_xpos->modified || vid_ypos->modified) {
        SDL_Window* window = VID_Window();
        // In fullscreen or without a window the change isn't applied, yet the marks below are
        // cleared all the same, so it isn't caught up later; the cvars keep their values.
        if (!Fullscreen() && window) {
            int left = 0, top = 0;
            FrameOffset(window, &left, &top);
            // SDL places the client area, so the frame is added to the outer corner: 3,22 with a
            // frame 1 wide and 30 high puts the client area at 4,52. Moved subtracts the same
            // amounts, so the pair doesn't drift.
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
    // The window is pumped while a server's line prepares a level: what its events queue is
    // still the player's.
    const cmd_origin_scope_t player(cmd_origin_t::local);
    // Counted ahead of the focus test, so the diagnostics also show events that arrived and were
    // then dropped as unfocused.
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
    // Returns 1, as for a handled event. Window events and SDL_QUIT aren't in the list, so an
    // inactive window can still be activated, repainted or closed.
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
        // A free pointer over the vote menu places the menu's own pointer.
        if (Vote_MenuOpen() && !in_mouse_state.active)
            Vote_MenuPointer(static_cast<float>(event->motion.x), static_cast<float>(event->motion.y), false);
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
        // Vertical movement wins: an event with both y and x set turns only into the up or down
        // key.
        if (event->wheel.y > 0) key = K_MWHEELUP;
        else if (event->wheel.y < 0) key = K_MWHEELDOWN;
        else if (event->wheel.x > 0) key = K_MWHEELRIGHT;
        else if (event->wheel.x < 0) key = K_MWHEELLEFT;
        if (key) {
            Key_HandleEvent(key, true, EventTime());
            // The wheel has no release of its own; without this one the key would stay down and
            // the next notch would look like a repeat.
            Key_HandleEvent(key, false, EventTime());
        }
        return 1;
    }
    case SDL_WINDOWEVENT:
        WindowEvent(event->window);
        return 1;
    case SDL_QUIT:
        // SDL's word for SIGINT and SIGTERM too: the program ends here and now, never through
        // the command buffer, which a server's line or a full buffer could hold up.
        Com_Quit();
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
    // Set ahead of the early return, so swallowing is switched on even when the grab is already
    // installed.
    vid_hook.swallow = true;
    if (vid_hook.installed) return;
    vid_hook.installed = true;
    vid_hook.error = 0;
    // ApplyGrab reads `installed`, so that must be set first; the same holds in
    // VID_RemoveKeyboardHook.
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
    // The index into vid_hook.held: 0 Tab, 1 Esc, -1 for a key that starts no watch.
    const int index = event.key == SDLK_TAB ? 0 : event.key == SDLK_ESCAPE ? 1 : -1;
    vid_hook.calls++;
    // 0 is kept for "no event yet", so an event at time 0 is stored as 1. The Alt release time
    // below follows the same rule.
    vid_hook.last_time = event.time ? event.time : 1;
    if (!down) {
        // Done ahead of the focus test, so a release is noted even if the focus has just gone.
        if (index >= 0) vid_hook.held[index] = false;
        if (vid_alttab.pending && !vid_alttab.release_time && (event.key == SDLK_LALT || event.key == SDLK_RALT))
            vid_alttab.release_time = event.time ? event.time : 1;
    }
    if (!Foreground(VID_Window())) return 0;
    if (event.key == SDLK_LGUI || event.key == SDLK_RGUI) {
        // The system's own keys are held back in fullscreen or while playing, whatever
        // win_allowalttab says. Press and release are both swallowed, but only presses are
        // counted.
        const bool swallow = Fullscreen() || (cls.state == CA_ACTIVE && cls.key_dest == KEY_GAME);
        if (!swallow) return 0;
        if (down) vid_hook.swallowed++;
        return 1;
    }
    // Alt+Return gets past this test with index -1: it is swallowed like Alt+Tab but never starts
    // a watch.
    if (!event.alt || (index < 0 && event.key != SDLK_RETURN)) return 0;
    const bool swallow = vid_hook.swallow && index != 1;   // Alt+Esc always passes
    // `held` filters out key repeats. Holding Alt and pressing Tab twice gives one watch with
    // presses = 2, however long each Tab is held down. The watch keeps the key and decision of its
    // first press.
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
    // Only the mark is cleared. The sequence, times and decision stay readable for the log line
    // below until the next watch overwrites them.
    vid_alttab.pending = false;
    const unsigned now = EventTime();
    const int ms = static_cast<int>(now - vid_alttab.press_time);
    // Describing the window takes several SDL calls, so it is skipped unless the line will be
    // written. The lag trace and the warning below don't depend on the log level.
    if (log_gate[LOG_AREA_INPUT] >= LOG_LEVEL_DEBUG) {
        focus_view_t view;
        SeeFocus(&view);
        // -1 stands for an Alt release that was never seen or assumed, as when the focus goes
        // while Alt is still down.
        const int held = vid_alttab.release_time ? static_cast<int>(vid_alttab.release_time - vid_alttab.press_time) : -1;
        Log_Event(LOG_AREA_INPUT, LOG_LEVEL_DEBUG, "input.alttab",
                  "alttab_seq=%u key=%s decision=%s outcome=%s presses=%d held_ms=%d ms=%d fg_self=%d fg_class=%s "
                  "fg_pid=%u %s",
                  vid_alttab.sequence, vid_alttab.key ? vid_alttab.key : "tab", vid_alttab.swallow ? "swallow" : "pass",
                  outcome, vid_alttab.presses, held, ms, Foreground(view.window) ? 1 : 0, Log_QuoteText(view.fg_class),
                  view.fg_pid, view.description);
    }
    char name[32];
    std::snprintf(name, sizeof name, "alttab_%s", outcome);
    CL_LagTraceEvent("key", name, static_cast<float>(ms));
    // Only the first "lost" prints a warning; later ones go just to the log and the lag trace.
    if (std::strcmp(outcome, "lost") == 0 && !vid_alttab.warned) {
        vid_alttab.warned = true;
        const char* shims = Log_ShimDllList();
        // "-" is the list's word for no entries, which selects the general text instead.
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
    // Worked out before the watch is ended below. An other_pid of 0, which Activate passes, counts
    // as a foreign process, so a focus change during a passed Alt+Tab is credited to it.
    const bool alttab =
        vid_alttab.pending && !vid_alttab.swallow && other_pid != static_cast<unsigned>(getpid());
    const char* cause = alttab ? "alttab" : "other";
    if (log_gate[LOG_AREA_VIDEO] >= LOG_LEVEL_DEBUG) {
        focus_view_t view;
        SeeFocus(&view);
        // Read before last_activation is overwritten below; -1 means there is no earlier change to
        // measure from.
        const int since = vid_window.last_activation ? static_cast<int>(time - vid_window.last_activation) : -1;
        // The other window belongs to another application: this process cannot name it.
        Log_Event(LOG_AREA_VIDEO, LOG_LEVEL_DEBUG, "win.focus",
                  "change=%s cause=%s alttab_seq=%u since_ms=%d other_class=%s other_pid=%u fg_class=%s fg_pid=%u %s",
                  change == 0 ? "inactive" : change == 2 ? "click" : "active", cause,
                  alttab ? vid_alttab.sequence : 0u, since, Log_QuoteText("-"), other_pid, Log_QuoteText(view.fg_class),
                  view.fg_pid, view.description);
    }
    vid_window.last_activation = time;
    // The Tab or Esc release may go to the other window. A stale mark would make the next Alt+Tab
    // look like a repeat and start no watch.
    vid_hook.held[0] = vid_hook.held[1] = false;
    CL_LagTraceEvent("focus", change ? "activate" : "deactivate", 0);
    // Leaving the window is the proof that Alt+Tab worked, so the watch ends here without waiting
    // for PollAltTab. Both log lines carry the same alttab_seq.
    if (change == 0 && alttab) VID_LogFocusEvent("switched");
}

void VID_DescribeWindow(char* text, int size)
{
    // Without a window, its flags and rectangles print as zeros; the cvar, hook and counter fields
    // still hold real values.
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
        // Turns the client rectangle into the outer one. A client area of 800x600 at 104,130 with
        // borders of 4 at the sides and bottom and 30 on top becomes 808x634 at 100,100.
        x -= l;
        y -= t;
        w += l + r;
        h += t + b;
        const int display = SDL_GetWindowDisplayIndex(window);
        // All four values must match exactly, so a window that is larger than the monitor or one
        // pixel off doesn't count as covering it.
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
    // Tested first, so that a gated-off level costs no SDL calls. vid_winstate asks at info level.
    if (log_gate[LOG_AREA_VIDEO] < level) return;
    focus_view_t view;
    SeeFocus(&view);
    SDL_Window* window = view.window;
    const bool focus = Foreground(window);
    // Either SDL flag counts as capture: the mouse confined to the window, or its events delivered
    // beyond the window's edge.
    const bool capture = window && (SDL_GetWindowFlags(window) & (SDL_WINDOW_MOUSE_CAPTURE | SDL_WINDOW_MOUSE_GRABBED));
    Log_Event(LOG_AREA_VIDEO, level, "win.state",
              "fg_self=%d fg_class=%s fg_pid=%u focus_self=%d active_self=%d capture_self=%d key_msgs=%u %s",
              focus ? 1 : 0, Log_QuoteText(view.fg_class), view.fg_pid, focus ? 1 : 0, focus && vid_window.active ? 1 : 0,
              capture ? 1 : 0, vid_window.key_msgs, view.description);
}

void VID_AddMode(int width, int height, int refresh)
{
    // A size is listed once. Seen again, it only takes over the new refresh rate, and a negative
    // one leaves the old rate alone. This comes before the full-list test, so known sizes can
    // still be updated when no more fit.
    for (int i = 0; i < vid_mode_count; i++)
        if (vid_modes[i].width == width && vid_modes[i].height == height) {
            if (refresh >= 0) vid_modes[i].refresh = refresh;
            return;
        }
    if (vid_mode_count == VID_MAX_MODES) return;
    int at = 0;
    // Finds the first larger entry, by width and then by height. With 640x480 and 1024x768 listed,
    // 800x600 goes to index 1, and 1024x600 would also land before 1024x768.
    while (at < vid_mode_count && !(vid_modes[at].width > width ||
                                    (vid_modes[at].width == width && vid_modes[at].height > height)))
        at++;
    // The ranges overlap, hence memmove. The full-list test above guarantees room for the one
    // entry pushed up at the end; for an insert at the end the length is 0.
    std::memmove(vid_modes + at + 1, vid_modes + at, sizeof vid_modes[0] * (vid_mode_count - at));
    vid_modes[at] = {width, height, refresh};
    vid_mode_count++;
}

char* VID_ClipboardText()
{
    // The system's text is passed on as it is, and the caller owns it.
    if (char* text = Sys_ClipboardText()) return text;
    if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_HasClipboardText()) return nullptr;
    char* sdl_text = SDL_GetClipboardText();
    if (!sdl_text) return nullptr;
    // SDL's memory must go back through SDL_free, while callers release the result with free, so
    // the text is copied. If the copy can't be allocated, the result is null, the same as for no
    // text.
    char* copy = strdup(sdl_text);
    SDL_free(sdl_text);
    return copy;
}
