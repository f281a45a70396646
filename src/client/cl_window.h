// The game window's events through SDL on the main thread: keys, text, mouse buttons and
// wheel, focus, minimise, move, size, repaint and close, with one clock for event times and
// the frame; the video start-up and per-frame check; the keyboard grab that keeps Alt+Tab in
// the game when win_allowalttab is 0, and the diagnostics that watch whether Alt+Tab left it.
#pragma once

#include <SDL2/SDL.h>

// Registers the video cvars and commands and loads the first renderer (client start-up).
void VID_Startup();
// Forgets the video cvars it looked up (the client shuts down; the core frees them) and the
// window's focus state.
void VID_WindowShutdown();
// The per-frame video check: the Alt+Tab watch, the keyboard grab's cvar, the renderer, and
// the window position cvars.
void VID_UpdateState();
// Handles one window event; the renderer is started with this as the window procedure.
int VID_WindowProc(const SDL_Event* event);
// Reads every waiting window event (once per frame while a renderer runs).
void VID_PumpEvents();
// Writes "win.state" to the video log at that level.
void VID_LogWindowState(int level);
// Rebuilds the video menu's pages from the display modes and the cvars (the renderer calls it
// at each start, after the window mode is set).
void VID_BuildMenu();
// The game window while a renderer has one open, else null.
SDL_Window* VID_Window();
// A malloc'ed copy of the clipboard text, or null: the system's when it keeps one, else the
// window system's while SDL's video runs.
char* VID_ClipboardText();

// The keyboard grab standing in for the low-level keyboard hook.
void VID_InstallKeyboardHook();
void VID_RemoveKeyboardHook();
struct vid_key_event_t {
    SDL_Keycode key;
    bool alt;        // an Alt key is held
    unsigned time;   // ms on the engine clock
};
enum : int { VID_HOOK_ACTION = 0 };
// Sees every key event before the game does (code VID_HOOK_ACTION, down or up): counts it,
// watches Alt+Tab and Alt+Esc, and returns 1 when the key is swallowed (the game never sees
// it), else 0.
int VID_KeyboardHook(int code, bool down, const vid_key_event_t& event);
// Ends the pending Alt+Tab watch with an outcome: "blocked", "lost" or "switched".
void VID_LogFocusEvent(const char* outcome);
// An activation change: 0 inactive, 1 active, 2 click-active; other_pid the process of the
// window on the other side of the change (0 when unknown).
void VID_NoteActivation(int change, unsigned other_pid, unsigned time);
constexpr int VID_DESCRIPTION_BYTES = 768;
void VID_DescribeWindow(char* text, int size);
// Adds a display mode to the video menu's list (sorted, without duplicate sizes).
void VID_AddMode(int width, int height, int refresh);

struct vid_window_state_t {
    bool active;         // focused and not minimised
    bool minimised;
    bool mouse_grabbed;
    bool mouse_wanted;   // the window wishes the mouse captured
    unsigned last_activation;   // ms of the previous activation change, 0 before the first
    // Running counters, never reset: raw mouse packets, mouse moves, key and text events.
    unsigned raw_msgs, motion_msgs, key_msgs;
};
extern vid_window_state_t vid_window;

struct vid_hook_state_t {
    bool installed;     // the keyboard is grabbed whenever the window exists
    bool swallow;       // Alt+Tab is kept from the system
    unsigned error;     // of the last install, 0 after a good one
    unsigned calls;
    unsigned last_time; // of the last event seen (1 when its time was 0)
    unsigned swallowed;
    bool held[2];       // Tab, Esc pressed with Alt and not released yet
};
extern vid_hook_state_t vid_hook;

struct vid_alttab_watch_t {
    bool pending;
    unsigned sequence;
    unsigned press_time;
    unsigned release_time;   // of Alt, 0 until seen
    int presses;
    const char* key;         // "tab" or "esc"
    bool swallow;            // the decision
    bool warned;             // the "did not leave the game" warning was given
};
extern vid_alttab_watch_t vid_alttab;

constexpr int VID_MAX_MODES = 128;
struct vid_mode_t {
    int width, height, refresh;
};
extern vid_mode_t vid_modes[VID_MAX_MODES];
extern int vid_mode_count;

// A key's position as the PC keyboard reports it: the scan code (set 1) in bits 16 to 23 and
// the extended-key mark; 0 for a key the PC keyboard lacks.
constexpr long VID_KEY_EXTENDED = 1L << 24;
long VID_KeyParam(SDL_Scancode key);
// The engine key number of a key position, 0 for none.
int VID_ScanToKey(long param);
