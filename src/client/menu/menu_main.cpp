// The menus a player meets first: the main menu (the backdrop with its five picture entries),
// the game menu that starts a single-player game at a skill, the multiplayer menu, the
// scrolling credits and the quit screen; and the registration of the menu commands.
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/keys.h"
#include "client/menu/menu.h"
#include "client/menu/menu_framework.h"

// Supplies the first menus and registers the console commands that open them. Each opening
// function fills its page if it has one and pushes a draw and key pair on the menu stack; from
// then on the stack calls that pair. The main menu, credits and quit screen have no page and
// handle their keys themselves, while the game and multiplayer menus build theirs from entry
// tables and leave keys to M_DefaultKey. StartGame closes the menus and queues the commands for a
// new game.
menu_page_t m_game_page;
menu_page_t m_multiplayer_page;

namespace {

// ---------------------------------------------------------------------------------------
// Main menu

const char* MainKey(int key)
{
    switch (key) {
    case K_ENTER:
    case K_KP_ENTER:
        // The opened menu's sound is played by M_DrawMenus through this flag, so no sound is
        // returned here.
        m_entersound = true;
        switch (m_main_cursor) {
        case 0: M_MenuGame_f(); break;
        case 1: M_MenuMultiplayer_f(); break;
        case 2: M_MenuOptions_f(); break;
        case 3: M_MenuVideo_f(); break;
        case 4: M_MenuQuit_f(); break;
        default: break;
        }
        return nullptr;
    case K_ESCAPE: M_PopMenu(); return nullptr;
    case K_UPARROW:
    case K_KP_UPARROW:
        // Adding MENU_MAIN_ROWS - 1 steps back without going negative: from row 0, (0 + 5 - 1) % 5
        // = 4, the last row.
        m_main_cursor = (m_main_cursor + MENU_MAIN_ROWS - 1) % MENU_MAIN_ROWS;
        return MENU_SOUND_MOVE;
    case K_DOWNARROW:
    case K_KP_DOWNARROW:
        m_main_cursor = (m_main_cursor + 1) % MENU_MAIN_ROWS;
        return MENU_SOUND_MOVE;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------
// Game menu

menu_action_t game_actions[8];
// Both blank lines of the game menu are this one widget, appended twice; it has no label, so the
// two need not differ.
menu_separator_t game_blank;

// Sets the skill and turns deathmatch off directly, while the commands wait in the buffer, so both
// cvars are in place by the time newgame runs.
void StartGame(const char* skill)
{
    Cvar_SetForced("skill", skill);
    cl.servercount = -1;   // whatever server was there, the next one is new
    M_CloseAll();
    Cvar_SetString("deathmatch", "0");
    Cbuf_AddText("loading ; killserver ; wait ; newgame\n");
    cls.key_dest = KEY_GAME;
}

// An entry of the game and multiplayer menus.
struct entry_t {
    const char* label;   // null: the blank line
    int y;
    menu_item_fn effect;   // what choosing the entry does; null on the blank line
};
const entry_t kGameEntries[] = {
    {"novice", 0, [](menu_item_t*) { StartGame("0"); }},
    {"easy", 10, [](menu_item_t*) { StartGame("1"); }},
    {"medium", 20, [](menu_item_t*) { StartGame("2"); }},
    {"hard", 30, [](menu_item_t*) { StartGame("3"); }},
    {"real", 41, [](menu_item_t*) { StartGame("4"); }},   // a unit below the grid, as drawn
    {nullptr, 0, nullptr},                                // the blank line
    {"load game", 70, [](menu_item_t*) { M_MenuLoadGame_f(); }},
    {"save game", 80, [](menu_item_t*) { M_MenuSaveGame_f(); }},
    {nullptr, 0, nullptr},
    {"credits", 95, [](menu_item_t*) { M_MenuCredits_f(); }},
};

void GameDraw()
{
    MenuPage_StepCursor(&m_game_page, 1);
    MenuPage_Draw(&m_game_page);
}

const char* GameKey(int key) { return M_DefaultKey(&m_game_page, key); }

// ---------------------------------------------------------------------------------------
// Multiplayer menu

menu_action_t multiplayer_actions[3];

// The Windows build's fourth entry, shown by the system's language, starts an outside
// online-service program that this platform does not have: it is not offered.
const entry_t kMultiplayerEntries[] = {
    {" join network server", 0, [](menu_item_t*) { M_MenuJoinServer_f(); }},
    {" start network server", 10, [](menu_item_t*) { M_MenuStartServer_f(); }},
    {" player setup", 20, [](menu_item_t*) { M_MenuPlayerConfig_f(); }},
};

void MultiplayerDraw()
{
    MenuPage_StepCursor(&m_multiplayer_page, 1);
    MenuPage_Draw(&m_multiplayer_page);
}

const char* MultiplayerKey(int key) { return M_DefaultKey(&m_multiplayer_page, key); }

// ---------------------------------------------------------------------------------------
// Credits

constexpr const char* kCredits[] = {
    "+DROVACK DVX",
    "",
    "+ENGINE",
    "the Drovack DVX engine team",
    "",
    "+RENDERER",
    "the ref_dvx renderer team",
    "",
    "+GAME",
    "the rezud86_dvx game team",
    "",
    "+MENUS AND SOUND",
    "the client team",
    "",
    "+TOOLS AND CONTENT",
    "the sample game makers",
    "",
    "+THANKS",
    "everyone who played and reported",
};
// Blank lines count too: 19 lines, so the text is 190 units high.
constexpr int kCreditLines = static_cast<int>(sizeof kCredits / sizeof kCredits[0]);
constexpr float kCreditsMsPerUnit = 40.0f;   // the text rises one unit every 40 ms
int credits_start;

// Works out the first line's height from the time since credits_start instead of moving it a step
// per frame, so the speed does not depend on the frame rate. At a height of 480 the first line
// enters at the bottom and reaches the top after 480 * 40 ms = 19.2 seconds.
void CreditsDraw()
{
    const menu_screen_t s = M_Screen();
    const ref_export_t& r = re();
    if (r.Draw_PicScaled) r.Draw_PicScaled(0, 0, s.width, s.height, "/pics/credits.tga");
    int y = static_cast<int>(static_cast<float>(s.height) -
                             static_cast<float>(cls.realtime - credits_start) / kCreditsMsPerUnit);
    for (int i = 0; i < kCreditLines && y < s.height; i++, y += MENU_ROW_HEIGHT) {
        // Characters are 8 units high, so a line at -8 or above is wholly off the screen. The loop
        // still has to run through it to advance y.
        if (y <= -8) continue;
        const char* line = kCredits[i];
        int set = 0;
        // A leading '+' marks a heading: it is skipped, and the line is drawn from the character
        // set's upper 128 glyphs. This comes before the length is taken, so the '+' does not shift
        // the centring.
        if (line[0] == '+') {
            line++;
            set = 128;
        }
        const int n = static_cast<int>(std::strlen(line));
        const int x0 = static_cast<int>(static_cast<unsigned>(s.width - 8 * n) >> 1);
        // The cast keeps characters above 127 from turning negative where char is signed.
        if (r.Draw_ConChar)
            for (int k = 0; k < n; k++) r.Draw_ConChar(x0 + 8 * k, y, static_cast<unsigned char>(line[k]) + set);
    }
    // y is now the height just below the last line, provided the loop ran through all of them; if
    // it stopped at the screen's bottom, y is at least s.height and the test fails. With a height
    // of 480 the credits start over after about 26.8 seconds.
    if (y < 0) credits_start = cls.realtime;   // everything has left the top: again
}

// Every key makes the sound, but only Escape leaves.
const char* CreditsKey(int key)
{
    if (key == K_ESCAPE) M_PopMenu();
    return MENU_SOUND_MOVE;
}

// ---------------------------------------------------------------------------------------
// Quit screen

void QuitDraw()
{
    const menu_screen_t s = M_Screen();
    const ref_export_t& r = re();
    if (r.Draw_FillColor) r.Draw_FillColor(0, 0, s.width, s.height, 0, 0, 0, 1);
    if (!r.Draw_PicSize || !r.Draw_PicAt) return;
    int w = 0, h = 0;
    r.Draw_PicSize(&w, &h, "/pics/quit.tga");
    if (w > 0 && h > 0) r.Draw_PicAt((s.width - w) / 2, (s.height - h) / 2, "/pics/quit.tga");
}

// Other keys are swallowed without a sound, so the screen stays until the player answers.
const char* QuitKey(int key)
{
    switch (key) {
    case K_ESCAPE:
    case 'n':
    case 'N': M_PopMenu(); break;
    case 'y':
    case 'Y':
        // Keys are taken from the menu before quitting starts.
        cls.key_dest = KEY_CONSOLE;
        Com_Quit();
    default: break;
    }
    return nullptr;
}

struct menu_command_t {
    const char* name;
    cmd_handler_fn handler;
};
constexpr menu_command_t kMenuCommands[] = {
    {"menu_main", M_MenuMain_f},         {"menu_game", M_MenuGame_f},       {"menu_loadgame", M_MenuLoadGame_f},
    {"menu_savegame", M_MenuSaveGame_f}, {"menu_credits", M_MenuCredits_f}, {"menu_multiplayer", M_MenuMultiplayer_f},
    {"menu_options", M_MenuOptions_f},   {"menu_keys", M_MenuKeys_f},       {"menu_quit", M_MenuQuit_f},
    {"menu_startserver", M_MenuStartServer_f}, {"menu_dmoptions", M_MenuDmOptions_f},
    {"menu_joinserver", M_MenuJoinServer_f}, {"menu_addressbook", M_MenuAddressBook_f},
    {"menu_video", M_MenuVideo_f}, {"menu_playerconfig", M_MenuPlayerConfig_f},
};

}  // namespace

void M_Startup()
{
    for (const menu_command_t& c : kMenuCommands) Cmd_AddCommand(c.name, c.handler);
}

// A vote menu gives way to the main menu: it is closed and held keys are released before the new
// layer is pushed.
void M_MenuMain_f()
{
    if (Vote_MenuOpen()) {
        Vote_CloseMenu();
        Key_ReleaseAll();
    }
    M_PushMenu(M_DrawBackdrop, MainKey);
}

void M_MenuGame_f()
{
    menu_page_t& page = m_game_page;
    page.x = M_Screen().width / 2;
    page.x_nudge = -50;
    page.y_nudge = 0;
    // Emptied on each opening, since the page keeps its widgets from the last one.
    page.item_count = 0;
    // Counts labelled entries alone, so it falls behind the table index after the first blank
    // line.
    int action = 0;
    for (const entry_t& e : kGameEntries) {
        if (!e.label) {
            game_blank.generic = {};
            game_blank.generic.kind = MITEM_SEPARATOR;
            MenuPage_Append(&page, &game_blank);
            continue;
        }
        MenuPage_AddAction(&page, &game_actions[action++], e.label, e.y, MITEMF_LEFT, e.effect);
    }
    // Done after the last append, so that the centring takes in every row.
    MenuPage_Center(&page);
    // The cursor counts widgets from 0. It is set on each opening, so the menu does not remember
    // the last skill chosen.
    page.cursor = 2;   // "medium"
    M_PushMenu(GameDraw, GameKey);
}

// Unlike the game menu, this one leaves the cursor where it was on the last visit. Its table has
// no blank lines, so entries and actions run in step.
void M_MenuMultiplayer_f()
{
    menu_page_t& page = m_multiplayer_page;
    page.x = M_Screen().width / 2 - 64;
    page.x_nudge = 0;
    page.y_nudge = 15;
    page.status_text = nullptr;
    page.item_count = 0;
    int i = 0;
    for (const entry_t& e : kMultiplayerEntries) {
        MenuPage_AddAction(&page, &multiplayer_actions[i++], e.label, e.y, MITEMF_LEFT, e.effect);
    }
    MenuPage_Center(&page);
    M_PushMenu(MultiplayerDraw, MultiplayerKey);
}

void M_MenuCredits_f()
{
    // Restarts the scroll, so that each opening begins with the text below the screen.
    credits_start = cls.realtime;
    M_PushMenu(CreditsDraw, CreditsKey);
}

void M_MenuQuit_f() { M_PushMenu(QuitDraw, QuitKey); }
