// Client scene, effects and screen: the least of them. Nothing is drawn and no effect is
// spawned yet; the effect messages are read field for field so that the connection keeps its
// place in the stream, and the level-preparation mark is kept for the frame and the parser.
#pragma once

#include <vector>

#include "client/client.h"
#include "common/common.h"
#include "shared/ref_api.h"

// Screen.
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
void SCR_Startup();
void SCR_DrawFrame();
// The console as the connection state wants it: full screen while disconnected or connecting,
// the pulled-down panel and notify lines (unless `notify` is false) while playing, half a
// console over black while signing on.
void SCR_DrawConsoleLayer(bool notify);
void SCR_ShowLoadingScreen();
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
void SCR_UpdateCrosshairColor();

// The 3D view's rectangle on the screen, recomputed every normal frame from `viewsize`.
struct scr_view_t {
    int x, y, width, height;
};
extern scr_view_t scr_view;
// Sets the view rectangle from `viewsize` (corrected to 40..100) and repaints with the back
// tile the border that 2D drawing touched in the last three frames.
void SCR_CalcViewRect();
void SCR_FillBorders();

// View.
void V_EnsurePools();
// The view last handed to the renderer; kept between frames.
extern refdef_t cl_refdef;
// Rebuild the scene even while paused.
extern bool cl_force_refresh;
// Builds this frame's view from the client's state and has the renderer draw it.
void V_DrawSceneView(float separation);
void V_ViewPos_f();
void V_CamPos_f();
// The level is ready for drawing: set by V_PrepareLevel, cleared when a connection ends or a
// new level's data arrives.
extern bool cl_level_prepared;
void V_PrepareLevel();
// What the registration gave, by model and image configstring index (null: none).
extern std::vector<rmodel_t*> cl_model_draw;
extern std::vector<image_t*> cl_image_draw;
// A name from the server that is to reach the file system: relative, without ".." or ':'.
// A refused name is reported.
bool V_SafeConfigName(const char* name);
void V_ClearLevel();

// Effect messages. Each reads exactly its message's fields from sb (the buffer's protocol
// gives the position width) and raises the drop error of its message on a bad entity or kind.
// entity_limit is the server's entity limit (MAX_EDICTS_LEGACY when it gave none).
void CL_ParseMuzzleFlash(szbuf_t* sb, int entity_limit);
void CL_ParseMuzzleFlash2(szbuf_t* sb, int entity_limit);
// Returns the kind read.
int CL_ParseTEnt(szbuf_t* sb);
