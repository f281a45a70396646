// The screen: its size and flags, the screen update, the console layer, the loading plaque,
// the centre text, the UI scales, the dirty rectangle, the crosshair and the view rectangle.
#pragma once

constexpr int SCR_DEFAULT_WIDTH = 640;   // the screen size while no renderer runs
constexpr int SCR_DEFAULT_HEIGHT = 480;
struct viddef_t {
    int width;
    int height;
};
extern viddef_t viddef;

extern bool scr_disabled;         // screen drawing off until the loading plaque first goes
extern bool scr_loading;          // the loading screen is up
extern float scr_con_current;     // shown console height, 0..1 of the screen
extern bool scr_initialized;      // the screen's cvars and commands are registered
void SCR_Startup();
// The screen update: draws one whole screen (plaque, cinematic, or the view with the HUD,
// console and menus over it) and presents it, when a window shows it. Once per client frame,
// and at once wherever the user must see something now (a step of a long load, a shot).
void SCR_DrawFrame();
// The console as the connection state wants it: full screen while disconnected or connecting,
// the pulled-down panel and notify lines (unless `notify` is false) while playing, half a
// console over black while signing on.
void SCR_DrawConsoleLayer(bool notify);
// The loading plaque: SCR_ShowLoadingScreen draws one frame with it and from then on the screen
// is left alone until SCR_HideLoadingScreen (the first frame of the new map) or two minutes
// pass. A request (the game's) turns the next update into the plaque over black, and the
// frame after it draws the plaque once more over the finished view.
enum scr_plaque_mode_t : int { PLAQUE_NONE = 0, PLAQUE_OVER_FRAME = 1, PLAQUE_OVER_BLACK = 2 };
extern scr_plaque_mode_t scr_plaque_mode;
extern bool scr_plaque_request;
extern float scr_plaque_start;      // Sys_ClockMs when the plaque went up; 0 = none
extern int scr_plaque_servercount;
void SCR_ShowLoadingScreen();
// True while the plaque holds the screen (nothing is drawn); says so when it times out.
bool SCR_PlaqueHoldsScreen();
void SCR_DrawPlaque();
void SCR_SetCenterText(const char* text);
const char* SCR_CenterText();
float SCR_ConsoleScale();
// The menus' UI scale (menusize), at least 1.
float SCR_MenuScale();
// The part of the screen drawn since it was last presented (inclusive corners; empty while
// x2 < x1): text and panels add their rows, a window repaint the whole screen.
struct scr_dirty_t {
    int x1, y1, x2, y2;
};
extern scr_dirty_t scr_dirty;
void SCR_AddDirtyPoint(int x, int y);
void SCR_DirtyWholeScreen();
constexpr int SCR_LOADING_STATUS_CHARS = 128;
extern char scr_loading_status[SCR_LOADING_STATUS_CHARS];   // what the level preparation is doing
extern int scr_chat_top;    // top of the chat box, in HUD pixels
extern bool scr_hide_hud;   // the HUD and the notify lines are hidden
// The crosshair's tint from crosshaircolor and crosshairalpha: "health", three digits, three
// numbers (0..1, or 0..255 when any is above 1) or a palette number 1..8; null when the picture
// is drawn as it is.
struct crosshair_colour_t {
    float r, g, b, a;
};
const crosshair_colour_t* SCR_UpdateCrosshairColor();
// Draws the crosshair picture ("ch%i" of crosshair) centred on the view, tinted and scaled.
void SCR_DrawCrosshair();
// crosshairsize clamped to 0.5..8.
float V_CrosshairSize();

// The 3D view's rectangle on the screen, recomputed every normal frame from `viewsize`.
struct scr_view_t {
    int x, y, width, height;
};
extern scr_view_t scr_view;
// Sets the view rectangle from `viewsize` (corrected to 40..100) and repaints with the back
// tile the border that 2D drawing touched in the last three frames.
void SCR_CalcViewRect();
void SCR_FillBorders();
