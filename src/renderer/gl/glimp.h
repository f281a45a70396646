// The game's window and its OpenGL context through SDL2: video modes, fullscreen and
// windowed, the pixel format through SDL's GL attributes, multisampling with its step-down,
// and the per-frame duties at the frame's start and end.
#pragma once

#include <SDL2/SDL.h>

enum mode_set_result_t : int { MODE_OK = 0, MODE_FULLSCREEN_UNAVAILABLE = 1, MODE_INVALID = 2 };

struct glimp_state_t {
    SDL_Window* window;
    SDL_GLContext context;
    int width, height;        // the drawing area
    bool fullscreen;
    bool display_changed;     // a display mode was set and must be restored
    int multisample;          // samples in use, 0 = none
    bool stereo;
    float camera_separation;
    int last_good_mode = 3;   // the mode of the last successful set
    int mode_sets;
    int ztrick_frame;
    float depth_min, depth_max;
};
extern glimp_state_t glimp;

// Sets the video mode of gl_mode and vid_fullscreen and opens the window and context;
// false when no mode could be set.
bool R_SetMode();
// The renderer's status line that a mode set after the first one logs (set at renderer start;
// while unset the event carries no status).
extern int (*glimp_status_line)(int kind, char* out, int size);
mode_set_result_t GLimp_SetVideoMode(int* width, int* height, int mode, int fullscreen);
void GLimp_CloseWindow();
bool GLimp_HasSwapControl();
// 2D over the whole window: pixel coordinates from the top left, no depth, culling or blending.
void GLimp_Begin2D();
void GL_UpdateSwapInterval();
// The window's part of a frame's start: its size, a mode change to come, the call log, gamma,
// the draw buffer, 2D, the swap interval and the depth clear of gl_ztrick.
void GLimp_BeginFrame(float camera_separation);
// The sample count the driver offers for a request, stepping down by halves; 0 for none.
int GLimp_ProbeMultisample(int requested);
