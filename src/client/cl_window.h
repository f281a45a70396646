// The game window's events through SDL on the main thread: keys, text, mouse buttons and
// wheel, focus, minimise, size and close, with one clock for event times and the frame.
#pragma once

#include <SDL2/SDL.h>

// Handles one window event; the renderer is started with this as the window procedure.
int VID_WindowProc(const SDL_Event* event);
// Reads every waiting window event (once per frame while a renderer runs).
void VID_PumpEvents();
// Writes the window state to the video log at debug level (why: 4 after a renderer load).
void VID_LogWindowState(int why);
// Rebuilds the video menu's mode list (the menu has none to rebuild yet).
void VID_BuildMenu();

struct vid_window_state_t {
    bool active;       // the window has the input focus
    bool minimised;
    bool mouse_grabbed;
};
extern vid_window_state_t vid_window;

// The engine key number of an SDL key, 0 for a key the engine has no number for.
int VID_MapKey(SDL_Keycode key);
