// The menu stack: the active menu and the ones it was opened from, the pause a single-player
// game takes while a menu is up, the standard key handling of a page with its click sounds,
// the frame's menu drawing with the version text, and the backdrop every page shares.
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/keys.h"
#include "client/menu/menu.h"
#include "client/menu/menu_framework.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"

// Keeps one active layer, a draw and a key function, above an array of the layers beneath it, with
// depth counting the menus that are up. A push stores the current layer and takes over key input;
// a pop brings the stored one back, and reaching depth 0 closes everything. M_HandleKey hands a
// key to the active layer and plays the sound that layer names. M_DrawMenus runs the active draw
// function in scaled coordinates, then plays the entry sound a push left waiting.
bool m_entersound;
bool m_backdrop_drawn;
int m_main_cursor;
// Brightness of each row, from 0 (not drawn unless under the cursor) up to MENU_FADE_LEVELS.
int m_main_fade[MENU_MAIN_ROWS];

namespace {

menu_layer_t active;
// The first push stores the empty layer in layers[0], so popping back to depth 0 leaves no menu
// active.
menu_layer_t layers[MENU_MAX_DEPTH];
int depth;

// The backdrop's timers, in ms of the engine clock; 0 until first started.
unsigned ambience_due;
unsigned fade_due;
constexpr unsigned kAmbienceMs = 500;
constexpr unsigned kFadeStepMs = 25;

struct backdrop_row_t {
    const char* picture;
    int x, y;   // on a 640 x 480 screen
};
constexpr backdrop_row_t kBackdropRows[MENU_MAIN_ROWS] = {
    {"m_game", 108, 65}, {"m_gang", 64, 105}, {"m_option", 56, 155}, {"m_visuals", 100, 201}, {"m_exit", 98, 237}};

// The signed difference keeps the test right when the unsigned clock wraps: due 0xFFFFFFF0 and now
// 5 differ by 21, so the time has come.
bool Reached(unsigned now, unsigned due) { return due == 0 || static_cast<int>(now - due) >= 0; }

// Draws a picture at (x, y) of the 640 x 480 screen with its size scaled the same way.
void ScaledPic(const char* name, float fw, float fh, int x, int y, bool alpha)
{
    // Only the size is multiplied here; x and y are used as given, so callers scale them first.
    const ref_export_t& r = re();
    if (!r.Draw_PicSize) return;
    int w = 0, h = 0;
    r.Draw_PicSize(&w, &h, name);
    if (w <= 0 || h <= 0) return;
    const int sw = static_cast<int>(static_cast<float>(w) * fw), sh = static_cast<int>(static_cast<float>(h) * fh);
    if (alpha) {
        if (r.Draw_PicScaledAlpha) r.Draw_PicScaledAlpha(x, y, sw, sh, name, 1);
    } else if (r.Draw_PicScaled) {
        r.Draw_PicScaled(x, y, sw, sh, name);
    }
}

void DrawRow(int row, float fw, float fh, int shift)
{
    const int level = m_main_fade[row];
    // Level 7 of the first row, for example, draws /pics/m_game2.tga.
    const char* suffix = level >= 10 ? "3" : level >= 5 ? "2" : "";
    char name[64];
    Com_sprintf(name, sizeof name, "/pics/%s%s.tga", kBackdropRows[row].picture, suffix);
    ScaledPic(name, fw, fh, static_cast<int>(static_cast<float>(kBackdropRows[row].x) * fw) + shift,
              static_cast<int>(static_cast<float>(kBackdropRows[row].y) * fh) + shift, true);
}

}  // namespace

menu_screen_t M_Screen()
{
    // Above scale 1 the menus lay out on a smaller virtual screen: 1280 x 960 at scale 2 becomes
    // 640 x 480.
    menu_screen_t s{viddef.width, viddef.height, SCR_MenuScale(), 0};
    if (s.scale > 1) {
        s.width = static_cast<int>(static_cast<float>(viddef.width) / s.scale);
        s.height = static_cast<int>(static_cast<float>(viddef.height) / s.scale);
    }
    s.column = s.width / 5;
    return s;
}

// The menus' sounds are the listener's own; the sound log records each one.
void M_PlaySound(const char* name)
{
    Com_PrintAreaDebug(LOG_AREA_SOUND, "menu sound %s\n", name);
    S_PlayLocalSound(name);
}

int M_Depth() { return depth; }
menu_layer_t M_ActiveMenu() { return active; }

void M_PushMenu(menu_draw_fn draw, menu_key_fn key)
{
    if (Com_GetServerState() != SS_DEAD) {
        const cvar_t* maxclients = Cvar_Lookup("maxclients");
        if (maxclients && maxclients->value == 1) Cvar_SetString("paused", "1");
    }
    // A menu already on the stack is returned to, not stacked twice. With A, B and C open, layers
    // holds empty, A, B; pushing A finds index 1, so depth becomes 1 and the next pop closes the
    // menus.
    int found = -1;
    for (int i = 0; i < depth; i++)
        if (layers[i].draw_func == draw && layers[i].key_func == key) {
            found = i;
            break;
        }
    if (found >= 0) {
        depth = found;   // back to that menu, forgetting what was opened above it
    } else {
        // Menu commands can come from scripts and servers: a stack too deep is refused, not fatal.
        if (depth >= MENU_MAX_DEPTH) {
            Com_PrintMessage("M_PushMenu: MAX_MENU_DEPTH\n");
            return;
        }
        layers[depth++] = active;
    }
    active = {draw, key};
    m_entersound = true;
    cls.key_dest = KEY_MENU;
}

void M_PopMenu()
{
    M_PlaySound(MENU_SOUND_MOVE);
    if (depth < 1) Com_RaiseError(ERR_FATAL, "M_PopMenu: depth < 1");
    active = layers[--depth];
    if (depth == 0) {
        M_CloseAll();
        m_backdrop_drawn = false;
        M_PlaySound(MENU_SOUND_CLOSE);
    }
}

void M_CloseAll()
{
    m_backdrop_drawn = false;
    active = {};
    depth = 0;
    cls.key_dest = KEY_GAME;
    Key_ReleaseAll();
    Cvar_SetString("paused", "0");
}

const char* M_DefaultKey(menu_page_t* page, int key)
{
    // A text field under the cursor gets the key first; a key it uses makes no sound and never
    // reaches the navigation below.
    if (menu_item_t* item = MenuPage_CursorItem(page); item && item->kind == MITEM_FIELD)
        if (MenuField_Key(reinterpret_cast<menu_field_t*>(item), key)) return nullptr;
    switch (key) {
    case K_ESCAPE: M_PopMenu(); return MENU_SOUND_MOVE;
    case K_UPARROW:
    case K_KP_UPARROW:
        if (!page) return nullptr;
        // The cursor may leave the list for a moment here; MenuPage_StepCursor then gets it with
        // the direction of travel.
        page->cursor--;
        MenuPage_StepCursor(page, -1);
        return MENU_SOUND_MOVE;
    case K_TAB:
    case K_DOWNARROW:
    case K_KP_DOWNARROW:
        if (!page) return nullptr;
        page->cursor++;
        MenuPage_StepCursor(page, 1);
        return MENU_SOUND_MOVE;
    case K_LEFTARROW:
    case K_KP_LEFTARROW:
        if (!page) return nullptr;
        MenuPage_Adjust(page, -1);
        return MENU_SOUND_MOVE;
    case K_RIGHTARROW:
    case K_KP_RIGHTARROW:
        if (!page) return nullptr;
        MenuPage_Adjust(page, 1);
        return MENU_SOUND_MOVE;
    case K_ENTER:
    case K_KP_ENTER:
        if (page) MenuPage_Activate(page);
        return MENU_SOUND_MOVE;
    default:
        // Any code in this range without a case above, mouse buttons included, acts like Enter.
        if (key >= K_MOUSE1 && key <= K_AUX1 + 31) {
            if (page) MenuPage_Activate(page);
            return MENU_SOUND_MOVE;
        }
        return nullptr;
    }
}

void M_HandleKey(int key)
{
    if (!active.key_func) {
        // Keys meant for a menu while none is up go back to the game.
        if (cls.key_dest == KEY_MENU) M_CloseAll();
        return;
    }
    if (const char* sound = active.key_func(key)) M_PlaySound(sound);
}

void M_DrawMenus()
{
    if (cls.key_dest != KEY_MENU) return;
    const ref_export_t& r = re();
    SCR_DirtyWholeScreen();
    if (Com_GetServerState() == SS_CINEMATIC) {
        // The fill and the dimming come before the 2D scale is set, so the fill takes the real
        // screen size.
        if (r.Draw_Fill) r.Draw_Fill(0, 0, viddef.width, viddef.height, 0);
    } else if (r.Draw_DimScreen) {
        r.Draw_DimScreen();
    }
    const menu_screen_t s = M_Screen();
    const bool scaled = s.scale > 1 && r.R_Set2DScale;
    if (scaled) r.R_Set2DScale(s.scale);
    if (active.draw_func) active.draw_func();
    // Set again so that a scale changed by the page's draw function can't misplace the version
    // text, which is positioned by s.height.
    if (scaled) r.R_Set2DScale(s.scale);
    char version[32];
    Com_sprintf(version, sizeof version, "v%s", DVX_RELEASE);
    if (r.Draw_ConChar)
        for (int i = 0; version[i]; i++) r.Draw_ConChar(2 + 8 * i, s.height - 10, static_cast<unsigned char>(version[i]));
    if (scaled) r.R_Set2DScale(1);
    if (m_entersound) {
        M_PlaySound(MENU_SOUND_MOVE);
        m_entersound = false;
    }
}

void M_DrawBackdrop() { M_DrawBackdropUnder(0); }

void M_DrawBackdropUnder(int page_bottom)
{
    const menu_screen_t s = M_Screen();
    // The factors are 1/640 and 1/480, turning positions on the 640 x 480 design into menu-screen
    // ones.
    const float fw = static_cast<float>(s.width) * 0.0015625f, fh = static_cast<float>(s.height) * 0.0020833334f;
    m_backdrop_drawn = true;
    const unsigned now = Sys_ClockMs();
    if (Reached(now, ambience_due)) {
        M_PlaySound(MENU_SOUND_AMBIENCE);
        ambience_due = now + kAmbienceMs;
    }
    const bool fade_step = Reached(now, fade_due);
    // Counted from now, so a slow frame moves the fade by one step and missed steps are not made
    // up.
    if (fade_step) fade_due = now + kFadeStepMs;
    const int r = Com_Rand() & 31;

    const ref_export_t& re_ = re();
    if (re_.Draw_PicScaled) re_.Draw_PicScaled(0, 0, s.width, s.height, "/pics/backround.tga");
    ScaledPic("/pics/main.tga", fw, fh, 0, 0, false);
    const int logo_top = static_cast<int>(349 * fh);
    // The logo is left out when the page reaches below its top edge: at height 480, a page ending
    // at 400 hides it.
    if (page_bottom <= logo_top) ScaledPic("/pics/drovack.tga", fw, fh, static_cast<int>(373 * fw), logo_top, true);

    // Wraps the cursor both ways before it is used as an index; with five rows, -1 becomes 4 and 5
    // becomes 0.
    m_main_cursor = (m_main_cursor % MENU_MAIN_ROWS + MENU_MAIN_ROWS) % MENU_MAIN_ROWS;
    for (int row = 0; row < MENU_MAIN_ROWS; row++) {
        // The cursor's row is drawn last, at any level; the others fade out and are skipped once
        // they reach 0.
        if (row == m_main_cursor || m_main_fade[row] <= 0) continue;
        DrawRow(row, fw, fh, 0);
        if (fade_step) m_main_fade[row]--;
    }
    if (fade_step && m_main_fade[m_main_cursor] < MENU_FADE_LEVELS) m_main_fade[m_main_cursor]++;
    DrawRow(m_main_cursor, fw, fh, r == 22 ? 2 : 0);   // a rare flicker of the lit entry
}

void M_Print(int cx, int cy, const char* text)
{
    const menu_screen_t s = M_Screen();
    const auto draw = re().Draw_ConChar;
    if (!draw) return;
    // Positions are relative to a 320 x 240 block centred on the menu screen: at width 640, cx 16
    // starts at 176. Adding 128 picks the upper half of the character set.
    for (int i = 0; text[i]; i++)
        draw(((s.width - 320) >> 1) + cx + 8 * i, ((s.height - 240) >> 1) + cy,
             static_cast<unsigned char>(text[i]) + 128);
}
