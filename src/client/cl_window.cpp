// The game window's events: SDL's events read on the main thread turned into key events,
// typed characters, focus and minimise changes and the close request.
#include "client/cl_window.h"

#include <cstdio>

#include "client/cl_local.h"
#include "client/cl_mouse.h"
#include "client/cl_ref.h"
#include "client/keys.h"
#include "common/common.h"
#include "sys/sys.h"

vid_window_state_t vid_window;

namespace {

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

void LoseFocus()
{
    vid_window.active = false;
    Key_ReleaseAll();
    IN_DeactivateMouse();
}

}  // namespace

int VID_MapKey(SDL_Keycode key)
{
    for (const key_row_t& row : kKeys)
        if (row.sdl == key) return row.key;
    if (key >= SDLK_F1 && key <= SDLK_F12) return K_F1 + static_cast<int>(key - SDLK_F1);
    // Printable keys are their lower-case character.
    if (key > 32 && key < 127) return key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : static_cast<int>(key);
    return 0;
}

int VID_WindowProc(const SDL_Event* event)
{
    // Input that reaches an unfocused window (X delivers key repeats to the window under the
    // pointer) is not the player's: the keys were released when the focus went.
    const bool input = event->type == SDL_KEYDOWN || event->type == SDL_KEYUP || event->type == SDL_TEXTINPUT ||
                       event->type == SDL_MOUSEBUTTONDOWN || event->type == SDL_MOUSEBUTTONUP ||
                       event->type == SDL_MOUSEWHEEL || event->type == SDL_MOUSEMOTION;
    if (input && !vid_window.active) return 1;
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const int key = VID_MapKey(event->key.keysym.sym);
        if (key) Key_HandleEvent(key, event->type == SDL_KEYDOWN, EventTime());
        return 1;
    }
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
        switch (event->window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            vid_window.active = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            LoseFocus();
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            vid_window.minimised = true;
            LoseFocus();
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            vid_window.minimised = false;
            break;
        case SDL_WINDOWEVENT_CLOSE:
            Cbuf_AddText("quit\n");
            break;
        default:
            break;
        }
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

void VID_LogWindowState(int why)
{
    Log_Event(LOG_AREA_VIDEO, LOG_LEVEL_DEBUG, "video.window", "why=%d active=%d minimised=%d grabbed=%d", why,
              vid_window.active ? 1 : 0, vid_window.minimised ? 1 : 0, vid_window.mouse_grabbed ? 1 : 0);
}

void VID_BuildMenu() {}
