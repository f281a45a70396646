// The menu widget framework: pages of up to 64 widgets of six kinds, their layout, drawing,
// cursor stepping, activation, value changes and text-field editing; and the menu stack that
// owns the active menu, routes keys to it and draws it once a frame. Every list-style menu is
// built from these records.
#pragma once

#include <cstdint>
#include <span>

#include "client/menu/menu.h"
#include "shared/features.h"

constexpr int MENU_MAX_ITEMS = 64;
constexpr int MENU_MAX_DEPTH = 8;
constexpr int MENU_FIELD_CHARS = 80;   // a text field's buffer, terminator included
constexpr int MENU_CHAR_WIDTH = 8;
constexpr int MENU_ROW_HEIGHT = 10;

enum menu_item_kind_t : int32_t {
    MITEM_SLIDER = 0,
    MITEM_LIST = 1,
    MITEM_ACTION = 2,
    MITEM_SPIN = 3,
    MITEM_SEPARATOR = 4,
    MITEM_FIELD = 5,
};

enum menu_item_flags_t : int32_t {
    MITEMF_LEFT = 1,       // label from x - 16 rightwards; cursor 24 units left
    MITEMF_ALTCHARS = 2,   // an action's label in the alternate character set
    MITEMF_DIGITS = 4,     // a text field takes digits only
};

struct menu_page_t;
struct menu_item_t;
using menu_item_fn = void (*)(menu_item_t* item);
using menu_page_fn = void (*)(menu_page_t* page);

struct menu_item_t {
    int32_t kind;
    const char* name;   // null: no label
    int32_t x, y;
    menu_page_t* parent;
    int32_t cursor_offset;
    int32_t local_data[4];
    int32_t flags;
    const char* status_text;
    menu_item_fn callback;
    menu_item_fn status_hook;
    menu_item_fn owner_draw;
    menu_item_fn cursor_draw;
};

struct menu_slider_t {
    menu_item_t generic;
    float min, max, value;
    float fraction;   // 0..1, written by the drawing
};

struct menu_list_t {
    menu_item_t generic;
    int32_t index;
    const char* const* names;   // ends with a null pointer
};

struct menu_action_t {
    menu_item_t generic;
};

struct menu_separator_t {
    menu_item_t generic;
};

struct menu_spin_t {
    menu_item_t generic;
    int32_t index;
    const char* const* names;   // ends with a null pointer; a choice may hold one line break
};

struct menu_field_t {
    menu_item_t generic;
    char text[MENU_FIELD_CHARS];
    int32_t cursor;           // insertion point; typing there ends the text
    int32_t length;           // most characters typing accepts, below 80
    int32_t visible_length;
    int32_t visible_offset;
};

struct menu_page_t {
    int32_t x, y;
    int32_t cursor;
    int32_t item_count;
    int32_t slot_count;   // rows: a list one per name, every other widget one
    menu_item_t* items[MENU_MAX_ITEMS];
    const char* status_text;
    menu_page_fn cursor_draw;
    int32_t x_nudge, y_nudge;
};

// Widgets: the page keeps pointers to the head of each record.
inline menu_item_t* MenuItem(void* widget) { return static_cast<menu_item_t*>(widget); }

void MenuPage_Append(menu_page_t* page, void* widget);
// Fill a widget's head afresh (x 0, no flags) with its kind, label, row and callback, and a
// spin's or slider's own fields; each returns the head for the rest of its fields.
menu_item_t* MenuItem_Fill(void* widget, int kind, const char* name, int y, menu_item_fn callback);
menu_item_t* MenuSpin_Fill(menu_spin_t* spin, const char* name, int y, const char* const* names, int index,
                           menu_item_fn callback);
menu_item_t* MenuSlider_Fill(menu_slider_t* slider, const char* name, int y, float min, float max, float value,
                             menu_item_fn callback);
// Fills an action afresh (x 0) and appends it; returns its head for the rest of its fields.
menu_item_t* MenuPage_AddAction(menu_page_t* page, menu_action_t* action, const char* name, int y, int flags,
                                menu_item_fn callback);
void MenuPage_Center(menu_page_t* page);
void MenuPage_Draw(menu_page_t* page);
void MenuPage_StepCursor(menu_page_t* page, int direction);
int MenuPage_Activate(menu_page_t* page);
void MenuPage_Adjust(menu_page_t* page, int delta);
int MenuField_Key(menu_field_t* field, int key);
// The widget under the cursor, or null.
menu_item_t* MenuPage_CursorItem(menu_page_t* page);
void MenuText_Draw(int x, int y, const char* text);
void MenuText_DrawAltRight(int x, int y, const char* text);

// The menu's virtual screen: the video size divided by the menu scale when that is above 1.
struct menu_screen_t {
    int width, height;
    float scale;
    int column;   // the column offset every framework character is moved right by
};
menu_screen_t M_Screen();

// The menu stack.
using menu_draw_fn = void (*)();
using menu_key_fn = const char* (*)(int key);   // returns the sound to play, or null
struct menu_layer_t {
    menu_draw_fn draw_func;
    menu_key_fn key_func;
};

constexpr const char* MENU_SOUND_MOVE = "misc/menu1.wav";
constexpr const char* MENU_SOUND_CLOSE = "misc/menu3.wav";
constexpr const char* MENU_SOUND_AMBIENCE = "misc/menuamb.wav";

void M_PushMenu(menu_draw_fn draw, menu_key_fn key);
void M_PopMenu();
const char* M_DefaultKey(menu_page_t* page, int key);
void M_DrawBackdrop();
// The backdrop under a page whose rows end at `page_bottom` (menu units): a page that runs
// down into the logo's corner has the logo left out, so that its lowest rows stay legible.
void M_DrawBackdropUnder(int page_bottom);
void M_Print(int cx, int cy, const char* text);
void M_PlaySound(const char* name);
// The number of layers below the active menu, and the active pair.
int M_Depth();
menu_layer_t M_ActiveMenu();
// Set when a menu opens; M_DrawMenus plays the sound and clears it.
extern bool m_entersound;
// Set while the backdrop is drawn: the view does not render the world then.
extern bool m_backdrop_drawn;

// The backdrop's main-menu rows: the highlighted row (0 to 4) and the fade levels (0 to 11).
constexpr int MENU_MAIN_ROWS = 5;
constexpr int MENU_FADE_LEVELS = 11;
extern int m_main_cursor;
extern int m_main_fade[MENU_MAIN_ROWS];

// The menus (commands of the same names).
void M_MenuGame_f();
void M_MenuMultiplayer_f();
void M_MenuCredits_f();
void M_MenuQuit_f();
void M_MenuKeys_f();
void M_MenuOptions_f();
void M_MenuLoadGame_f();
void M_MenuSaveGame_f();
void M_MenuStartServer_f();
void M_MenuJoinServer_f();
void M_MenuVideo_f();
void M_MenuAddressBook_f();
void M_MenuDmOptions_f();
// The page and status text of the multiplayer menu, and the pages of the others (tests read them).
extern menu_page_t m_game_page;
extern menu_page_t m_multiplayer_page;
extern menu_page_t m_keys_page;
extern menu_page_t m_options_page;
extern menu_page_t m_loadgame_page;
extern menu_page_t m_savegame_page;
extern bool m_keys_grab;
extern menu_page_t m_startserver_page;
extern menu_page_t m_dmoptions_page;
// The start-server menu's map list: "title\nFILE" entries ending with a null pointer.
const char* const* M_StartServerMaps();
extern menu_page_t m_joinserver_page;
extern menu_page_t m_addressbook_page;
// The join menu's search asks the client's server-list query (tests put their own here).
using menu_query_fn = void (*)(int quiet);
extern menu_query_fn m_join_query;
int M_JoinRowsShown();
int M_JoinScroll();
int M_JoinServerCount();
extern menu_page_t m_video_soft_page;
extern menu_page_t m_video_gl_page;
// A display mode's name: "W x H - A:B" when within 1% of a common aspect ratio, else "W x H".
void VID_ModeName(int width, int height, char* out, int size);
// Player setup: the model table is scanned from players/ and the choices read from `skin` and
// `extras`; 0 when no model is usable. The model spin's names end with a null pointer.
void M_MenuPlayerConfig_f();
int M_PlayerConfigInit();
int M_ReadPlayerChoices();
void M_ScanPlayerModels();
menu_page_t* M_PlayerConfigPage();
const char* const* M_PlayerModelNames();
// The engine-features pages over the feature table's client rows (tests put their own table).
void M_MenuFeatures_f();
extern menu_page_t m_features_page;
extern std::span<const feature_t> m_feature_table;
int M_FeaturesPage();
