// Screen geometry and the level preparation. Keeps the screen flags the
// console reads, the loading plaque, the UI scales, the dirty rectangle, the level-preparation
// mark with the map's registration in the renderer, and the screen cvars.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/hud/scr_draw.h"
#include "client/cl_cin.h"
#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/console.h"
#include "client/hud/hud.h"
#include "client/scene/cl_casings.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"

viddef_t viddef = {SCR_DEFAULT_WIDTH, SCR_DEFAULT_HEIGHT};
bool scr_initialized;
bool scr_disabled = true;
bool scr_loading;
float scr_con_current;
bool cl_level_prepared;
scr_dirty_t scr_dirty = {0, 0, -1, -1};
char scr_loading_status[SCR_LOADING_STATUS_CHARS];
int scr_chat_top;
bool scr_hide_hud;

scr_plaque_mode_t scr_plaque_mode;
bool scr_plaque_request;
float scr_plaque_start;
int scr_plaque_servercount;

namespace {
constexpr float kPlaqueTimeoutMs = 120000;
}  // namespace

// Besides registering the screen's own cvars and commands, this starts the casings, the view, the
// hurt effects and the HUD. scr_initialized is set last, so whoever sees it true can count on
// everything above being registered.
void SCR_Startup()
{
    CL_CasingsStartup();
    Cvar_FindOrCreate("scr_centertime", "2.5", 0);
    Cvar_FindOrCreate("scr_conspeed", "3", 0);
    Cvar_FindOrCreate("con_scale", "0", CVAR_SAVED);
    Cvar_FindOrCreate("viewsize", "100", CVAR_SAVED);
    Cvar_FindOrCreate("scr_drawall", "0", 0);
    V_Startup();
    Cmd_AddCommand("viewpos", V_ViewPos_f);
    Cmd_AddCommand("cam_pos", V_CamPos_f);
    CL_HurtStartup();
    SCR_HudStartup();
    Cmd_AddCommand("gun_next", V_GunNext_f);
    Cmd_AddCommand("gun_prev", V_GunPrev_f);
    Cmd_AddCommand("gun_model", V_GunModel_f);
    Cmd_AddCommand("cl_animstats", CL_AnimStats_f);
    Cvar_FindOrCreate("cl_animdebug", "0", 0);
    Cvar_FindOrCreate("cl_animlog", "", 0);
    scr_initialized = true;
}

void SCR_CalcViewRect()
{
    cvar_t* size = Cvar_FindOrCreate("viewsize", "100", CVAR_SAVED);
    if (size->value < 40) Cvar_SetString("viewsize", "40");
    if (size->value > 100) Cvar_SetString("viewsize", "100");
    // Read after both corrections, because the rectangle has to follow the corrected size and not
    // the one the user typed.
    const int v = static_cast<int>(size->value);
    // The width is rounded down to a multiple of 8 and the height to an even number. With viewsize
    // 51 on 640 x 480 the width is 326, cut to 320, and the height 244, which puts the corner at
    // (160, 118).
    scr_view.width = (v * viddef.width / 100) & ~7;
    scr_view.height = (v * viddef.height / 100) & ~1;
    scr_view.x = (viddef.width - scr_view.width) / 2;
    scr_view.y = (viddef.height - scr_view.height) / 2;
}

namespace {
// What was dirty in the two previous passes of SCR_FillBorders, the newer one first.
scr_dirty_t previous_dirty[2] = {{0, 0, -1, -1}, {0, 0, -1, -1}};

// Grows `into` to cover `r`. Empty rectangles need the two early exits: their placeholder corners
// (0, 0, -1, -1) would otherwise drag the union to the top left of the screen.
void Unite(scr_dirty_t& into, const scr_dirty_t& r)
{
    if (r.x2 < r.x1) return;
    if (into.x2 < into.x1) {
        into = r;
        return;
    }
    into = {std::min(into.x1, r.x1), std::min(into.y1, r.y1), std::max(into.x2, r.x2), std::max(into.y2, r.y2)};
}

// Drops strips without width or height, so SCR_FillBorders can pass the sizes it computes without
// testing each one.
void Tile(int x, int y, int w, int h)
{
    if (re().Draw_TilePic && w > 0 && h > 0) re().Draw_TilePic(x, y, w, h, "/pics/backtile.tga");
}
}  // namespace

// Cuts the dirty area into strips above, below, left and right of the view. After each strip the
// remaining area shrinks to the view's edge, so the corners belong to the upper and lower strips
// and are not tiled twice.
void SCR_FillBorders()
{
    if (Cvar_ValueOf("scr_drawall") != 0) SCR_DirtyWholeScreen();
    // Leaving here touches neither scr_dirty nor the two older rectangles.
    if (scr_con_current >= 1.0f || Cvar_ValueOf("viewsize") == 100) return;
    scr_dirty_t clear = scr_dirty;
    Unite(clear, previous_dirty[0]);
    Unite(clear, previous_dirty[1]);
    // The older slot must be filled first; the other way round, both slots would hold the present
    // rectangle and the one before it would be lost.
    previous_dirty[1] = previous_dirty[0];
    previous_dirty[0] = scr_dirty;
    scr_dirty = {0, 0, -1, -1};
    if (clear.x2 < clear.x1) return;

    // Rows behind the console need no tiles: with 480 lines and the console at 0.5, tiling starts
    // at row 240.
    int top = std::max(clear.y1, static_cast<int>(static_cast<float>(viddef.height) * scr_con_current));
    int bottom = clear.y2, left = clear.x1, right = clear.x2;
    if (bottom <= top) return;
    const int T = scr_view.y, B = scr_view.y + scr_view.height - 1;
    const int L = scr_view.x, R = scr_view.x + scr_view.width - 1;
    // For a fully dirty 640 x 480 screen and a 320 x 244 view at (160, 118), this strip covers
    // rows 0..117, the lower one rows 362..479, and the side strips are 160 wide over rows
    // 118..361.
    if (top < T) {
        Tile(left, top, right - left + 1, std::min(bottom, T - 1) - top + 1);
        top = T;
    }
    if (bottom > B) {
        const int from = std::max(scr_view.y + scr_view.height, top);
        Tile(left, from, right - left + 1, bottom - from + 1);
        bottom = B;
    }
    if (left < L) {
        Tile(left, top, std::min(right, L - 1) - left + 1, bottom - top + 1);
        left = L;
    }
    if (right > R) {
        const int from = std::max(scr_view.x + scr_view.width, left);
        Tile(from, top, right - from + 1, bottom - top + 1);
    }
}

void SCR_DrawConsoleLayer(bool notify)
{
    Con_UpdateWidth();
    if (cls.state == CA_DISCONNECTED || cls.state == CA_CONNECTING) {
        Con_DrawPanel(1.0f);   // nothing else to show: the console fills the screen
        return;
    }
    // An active connection whose level is not prepared yet falls through to the half console
    // below.
    if (cls.state == CA_ACTIVE && cl_level_prepared) {
        bool playing = cls.key_dest == KEY_GAME || cls.key_dest == KEY_MESSAGE;
        if (scr_con_current > 0)
            Con_DrawPanel(scr_con_current);
        // With no console showing, the notify lines need the keys to be in the game or the message
        // line, so an open menu keeps them away.
        if (notify && (scr_con_current > 0 || playing))
            Con_DrawNotify();
        return;
    }
    // Still signing on: half a console over a black lower half.
    Con_DrawPanel(0.5f);
    if (re().Draw_Fill) re().Draw_Fill(0, viddef.height / 2, viddef.width, viddef.height / 2, 0);
}

// Zeroing scr_plaque_start is what releases the screen, since SCR_PlaqueHoldsScreen tests it.
void SCR_HideLoadingScreen()
{
    scr_plaque_start = 0;
    scr_plaque_request = false;
    scr_loading = false;
    scr_disabled = false;
    Con_ClearNotify();
}

void SCR_ShowLoadingScreen()
{
    // Sound and music stop before the checks below, so they go quiet even when no plaque is put
    // up.
    S_StopAll();
    cl.sound_ready = false;
    CDAudio_StopTrack();
    // If a plaque is already up, its start time stays, so repeated calls do not prolong the
    // timeout.
    if (scr_plaque_start != 0 || Cvar_ValueOf("developer") != 0 || cls.state == CA_DISCONNECTED ||
        cls.key_dest == KEY_CONSOLE)
        return;
    scr_plaque_mode = CIN_View().time > 0 ? PLAQUE_OVER_BLACK : PLAQUE_OVER_FRAME;
    // The mode must be chosen before this frame, and the start time set after it: once
    // scr_plaque_start is nonzero, SCR_PlaqueHoldsScreen reports the screen as held.
    SCR_DrawFrame();
    scr_plaque_start = static_cast<float>(Sys_ClockMs());
    scr_plaque_servercount = cl.servercount;
    scr_loading = true;
}

bool SCR_PlaqueHoldsScreen()
{
    if (scr_plaque_start == 0) return false;
    // The call that finds the time used up still returns true; the next one sees the zero and lets
    // drawing resume.
    if (static_cast<float>(Sys_ClockMs()) - scr_plaque_start > kPlaqueTimeoutMs) {
        scr_plaque_start = 0;
        scr_loading = false;
        Com_PrintArea(LOG_AREA_CLIENT, "Loading plaque timed out.\n");
    }
    return true;
}

void SCR_DrawPlaque()
{
    const ref_export_t& r = re();
    if (r.Draw_PicScaled) r.Draw_PicScaled(0, 0, viddef.width, viddef.height, "/pics/conback.tga");
    int w = 0, h = 0;
    if (r.Draw_PicSize) r.Draw_PicSize(&w, &h, "/pics/processing.tga");
    if (r.Draw_PicAt) r.Draw_PicAt((viddef.width - w) / 2, (viddef.height - h) / 2, "/pics/processing.tga");
}

float SCR_ConsoleScale()
{
    // Looked up by name: the console draws before the screen starts and after a core restart.
    if (float chosen = Cvar_ValueOf("con_scale"); chosen >= 1) return chosen;
    // Derived from the screen height: one step per 480 lines.
    float scale = static_cast<float>(viddef.height) / SCR_DEFAULT_HEIGHT;
    // Fractions are cut off to keep whole steps: 1080 lines give 2.25 and so 2, 720 lines give 1.
    return scale < 1 ? 1.0f : static_cast<float>(static_cast<int>(scale));
}

float SCR_MenuScale()
{
    const float w = static_cast<float>(viddef.width), h = static_cast<float>(viddef.height);
    const float fit = std::min(h * 0.0020833334f, w * 0.0015625f);   // the 640 x 480 fit
    const bool scalable = h > 600 && re().R_Set2DScale;
    const float size = Cvar_FindOrCreate("menusize", "0", CVAR_SAVED)->value;
    if (size >= 1) return scalable ? std::max(1.0f, std::min(fit, size)) : 1.0f;
    // A menusize below 1 means automatic, one step per 600 lines. At 1920 x 1080 that is 1.8,
    // while a menusize of 3 is held to the fit of 2.25.
    return scalable ? std::max(1.0f, std::min(fit, h * 0.0016666667f)) : 1.0f;
}

void SCR_AddDirtyPoint(int x, int y)
{
    if (scr_dirty.x2 < scr_dirty.x1) {
        scr_dirty = {x, y, x, y};
        return;
    }
    scr_dirty.x1 = std::min(scr_dirty.x1, x);
    scr_dirty.y1 = std::min(scr_dirty.y1, y);
    scr_dirty.x2 = std::max(scr_dirty.x2, x);
    scr_dirty.y2 = std::max(scr_dirty.y2, y);
}

void SCR_DirtyWholeScreen()
{
    // Corners are inclusive, so two opposite ones are enough to cover everything.
    SCR_AddDirtyPoint(0, 0);
    SCR_AddDirtyPoint(viddef.width - 1, viddef.height - 1);
}

void V_ClearLevel()
{
    cl_level_prepared = false;
    CL_ResetVehicleBody();
}
