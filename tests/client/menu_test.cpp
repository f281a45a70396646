// The menus in-process, drawn through a recording renderer: widget values, drawing positions and
// text-field editing; the menu stack with its pause and sounds; the main menu's entries; the
// key bindings menu, the options menu's cvars and the load and save menus' slots; player setup's
// models, choices and model view, and the engine-features pages.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/cl_serverlist.h"
#include "client/keys.h"
#include "client/menu/menu_framework.h"
#include "client/scene/scene.h"
#include "common/files.h"
#include "tests/support/engine_core.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/player_models.h"
#include "tests/support/paths.h"

namespace {

// One character as the menus passed it to the renderer. The code is kept whole, so values from 128
// up, the alternate character set, can still be told from plain ones.
struct drawn_char_t {
    int x, y, c;
};
std::vector<drawn_char_t> high_chars;   // Draw_HighChar: the framework's characters
std::vector<drawn_char_t> con_chars;    // Draw_ConChar
struct fill_t {
    int x, y, w, h, colour;
};
// Filled rectangles in the order drawn. Like the character lists it only grows until somebody
// clears it, so a test clears the lists before the drawing it wants to examine.
std::vector<fill_t> fills;

// These three have the signatures of the renderer's own drawing functions and are put into its
// function table by SetUp.
void RecordHigh(int x, int y, int c) { high_chars.push_back({x, y, c}); }
void RecordCon(int x, int y, int c) { con_chars.push_back({x, y, c}); }
void RecordFill(int x, int y, int w, int h, int colour) { fills.push_back({x, y, w, h, colour}); }

// The text a row of framework characters spells at height y, left to right.
std::string TextAt(const std::vector<drawn_char_t>& chars, int y)
{
    // Only characters at exactly height y belong to the row. Gaps are not filled in: two
    // characters far apart on the screen still stand side by side in the result.
    std::vector<drawn_char_t> row;
    for (const drawn_char_t& c : chars)
        if (c.y == y) row.push_back(c);
    // A row may be put together by several draw calls in any order, so the position decides and
    // not the order of recording.
    std::sort(row.begin(), row.end(), [](const drawn_char_t& a, const drawn_char_t& b) { return a.x < b.x; });
    std::string text;
    // The mask removes the alternate-set bit: 'a' + 128 is 225, and 225 & 127 is 'a' again.
    // Highlighted and plain text therefore read alike here.
    for (const drawn_char_t& c : row) text += static_cast<char>(c.c & 127);
    return text;
}

// Gives each test a newly started core, file system, key table and menu system in a scratch
// folder, with a renderer that only records. Keys go straight to the menus through Key and console
// text through Run. Much of the state is global, so SetUp resets it and TearDown puts back what
// outlives a test: the log levels, the renderer table and the working directory.
class Menus : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = std::filesystem::current_path();
        // Must come before the core and the file system start, because "main" is created relative
        // to the working directory and the tests write their files below the game folder.
        std::filesystem::current_path(dvxtest::ScratchDir());
        std::filesystem::create_directories("main");
        dvxtest::StartCore();
        for (key_binding_t& key : keys) key.binding = nullptr;   // lived in the dropped zone
        FS_Startup();
        Key_Startup();
        cls = {};
        cls.state = CA_DISCONNECTED;
        cls.key_dest = KEY_CONSOLE;
        viddef = {SCR_DEFAULT_WIDTH, SCR_DEFAULT_HEIGHT};
        // The table is emptied first, so everything but the three recorders stays null. A test
        // that draws pictures, skins or models has to fill in those functions itself.
        vid_ref_state.re = {};
        vid_ref_state.re.Draw_HighChar = RecordHigh;
        vid_ref_state.re.Draw_ConChar = RecordCon;
        vid_ref_state.re.Draw_Fill = RecordFill;
        Cvar_FindOrCreate("paused", "0", 0);
        M_Startup();
        M_CloseAll();
        // Set once more because closing menus can hand the keys to the game.
        // SaveMenuNeedsARunningServer relies on finding KEY_CONSOLE untouched after a refused
        // menu.
        cls.key_dest = KEY_CONSOLE;
        Com_SetServerState(SS_DEAD);
        // The lists are globals and would otherwise still hold what the test before drew.
        high_chars.clear();
        con_chars.clear();
        fills.clear();
        // The menu sounds are on the sound log's debug level.
        std::memcpy(saved_levels_, log_console_levels, sizeof saved_levels_);
        // Without the raised level the sound messages would not be printed, and Sounds would find
        // nothing. The old levels were copied just above and come back in TearDown.
        Cvar_SetString("developer", "1");
        Cvar_SetString("verbose", "1");
        Log_ApplyLevelText("con_loglevel", "info,sound=debug", "info", log_console_levels);
        Log_UpdateGate();
    }
    void TearDown() override
    {
        M_CloseAll();
        Key_Shutdown();   // while their zone is still the live one: the next start drops its list
        Com_SetServerState(SS_DEAD);
        // Leaves no pointer to a recorder in the global table.
        vid_ref_state.re = {};
        std::memcpy(log_console_levels, saved_levels_, sizeof saved_levels_);
        Log_UpdateGate();
        std::filesystem::current_path(old_cwd_);
    }
    static std::string Run(const std::string& text) { return dvxtest::RunCommands(text); }
    // Enters at the menu's own key handler, so key bindings and the key destination play no part
    // in where the key goes.
    static void Key(int key) { M_HandleKey(key); }
    // The menu sounds played since the capture began, in order.
    static std::vector<std::string> Sounds(const std::string& printed)
    {
        std::vector<std::string> sounds;
        const std::string mark = "menu sound ";
        // Each message contributes the text between the mark and its line end: "menu sound x.wav"
        // followed by a line feed gives "x.wav". The search goes on one character after the last
        // hit, so repeated sounds are all kept.
        for (size_t at = printed.find(mark); at != std::string::npos; at = printed.find(mark, at + 1)) {
            const size_t end = printed.find('\n', at);
            sounds.push_back(printed.substr(at + mark.size(), end - at - mark.size()));
        }
        // The ambience is dropped because it does not answer a key; the tests count and order only
        // the sounds that do.
        sounds.erase(std::remove(sounds.begin(), sounds.end(), MENU_SOUND_AMBIENCE), sounds.end());
        return sounds;
    }
    // Also moves the page's cursor to the item found, so the next Key call acts on it. Many tests
    // call it for that effect alone. Items without a name are passed over, and when nothing
    // matches the result is null and the cursor stays where it was.
    static menu_item_t* Find(menu_page_t& page, const char* name)
    {
        for (int i = 0; i < page.item_count; i++)
            if (page.items[i]->name && std::strcmp(page.items[i]->name, name) == 0) {
                page.cursor = i;
                return page.items[i];
            }
        return nullptr;
    }
    static const char* Choice(const menu_item_t* item)
    {
        // The cast is right only for a spin item, and only while the generic part stands at the
        // start of menu_spin_t. The caller must know the kind of the item.
        const auto* spin = reinterpret_cast<const menu_spin_t*>(item);
        return spin->names[spin->index];
    }
    std::filesystem::path old_cwd_;
    unsigned char saved_levels_[LOG_AREA_COUNT] = {};
};

// ---------------------------------------------------------------------------------------
// Widgets

int callbacks;
void Count(menu_item_t*) { callbacks++; }

TEST_F(Menus, SpinStopsAtBothEndsAndItsCallbackStillRuns)
{
    // The null ends the list, so the valid indexes are 0 to 2.
    static const char* const kChoices[] = {"a", "b", "c", nullptr};
    struct row_t {
        int start, delta, index;
    };
    // Start, step and expected index. From 2 a step right stays at 2, since a spin does not wrap;
    // from 1 it reaches 2.
    const row_t rows[] = {{2, 1, 2}, {0, -1, 0}, {1, 1, 2}, {1, -1, 0}};
    for (const row_t& r : rows) {
        menu_page_t page{};
        menu_spin_t spin{};
        spin.generic.kind = MITEM_SPIN;
        spin.generic.callback = Count;
        spin.names = kChoices;
        spin.index = r.start;
        MenuPage_Append(&page, &spin);
        // Set to zero after the append, so that just the callback of the one adjustment is
        // counted, also when the index did not move. The option pages depend on that callback to
        // write their cvars.
        callbacks = 0;
        MenuPage_Adjust(&page, r.delta);
        EXPECT_EQ(spin.index, r.index) << r.start << " " << r.delta;
        EXPECT_EQ(callbacks, 1) << r.start << " " << r.delta;
    }
}

TEST_F(Menus, SliderIsClampedAndItsKnobTravelsSeventyTwoUnits)
{
    struct row_t {
        float value;
        int delta;
        float after;
        int knob;   // units right of the bar's start
    };
    // The knob covers 72 units over the whole range. From 4 a step right gives 5, which is half of
    // 0 to 10, so the knob stands 36 units along; at the ends it stands at 72 and 0.
    const row_t rows[] = {{10, 1, 10, 72}, {0, -1, 0, 0}, {4, 1, 5, 36}};
    for (const row_t& r : rows) {
        menu_page_t page{};
        page.x = 300;
        page.y = 100;
        menu_slider_t slider{};
        slider.generic.kind = MITEM_SLIDER;
        slider.generic.name = "volume";
        slider.generic.x = 10;
        slider.min = 0;
        slider.max = 10;
        slider.value = r.value;
        MenuPage_Append(&page, &slider);
        MenuPage_Adjust(&page, r.delta);
        EXPECT_EQ(slider.value, r.after);
        high_chars.clear();
        MenuPage_Draw(&page);
        // Page positions are relative to a column one fifth of the screen in: 640 / 5 is 128.
        const int column = SCR_DEFAULT_WIDTH / 5;
        const auto knob = std::find_if(high_chars.begin(), high_chars.end(), [](auto& c) { return c.c == 131; });
        ASSERT_NE(knob, high_chars.end());
        // The bar starts 24 units right of the item. For the value 5 that makes 128 + 300 + 10 +
        // 24 + 36, which is 498.
        EXPECT_EQ(knob->x, column + 300 + 10 + 24 + r.knob) << r.value;
        EXPECT_EQ(knob->y, 100);
    }
}

TEST_F(Menus, FieldKeysEditTheText)
{
    struct row_t {
        const char* text;
        int cursor, length, flags;
        std::vector<int> keys;
        const char* after;
        int consumed;   // of the last key
        bool shift;
    };
    // With the cursor at 0 a typed character replaces the whole text, so "20" and then '5' gives
    // "5". The following characters are added behind it, which is how keypad Home, Del and minus
    // build "7.-". A result of 0 tells the caller that the field did not use the key, as for a
    // letter in a digits-only field.
    const row_t rows[] = {
        {"abc", 3, 3, 0, {'d'}, "abc", 1, false},                 // full: dropped, consumed
        {"20", 0, 10, 0, {'5'}, "5", 1, false},                   // typing starts a new text
        {"", 0, 10, 0, {K_KP_INS}, "0", 1, true},                 // keypad Ins types, never pastes
        {"", 0, 10, 0, {K_KP_HOME, K_KP_DEL, K_KP_MINUS}, "7.-", 1, false},
        {"ab", 2, 10, 0, {K_BACKSPACE}, "a", 1, false},
        {"ab", 0, 10, 0, {K_BACKSPACE}, "ab", 1, false},          // nothing before the cursor
        {"abc", 1, 10, 0, {K_DEL}, "ac", 1, false},
        {"12", 2, 10, MITEMF_DIGITS, {'x'}, "12", 0, false},      // digits only: handed back
        {"12", 2, 10, 0, {K_ENTER}, "12", 0, false},
        {"12", 2, 10, 0, {K_F1}, "12", 0, false},
    };
    for (const row_t& r : rows) {
        // The shift state is read from the global key table and not passed in, so the test sets it
        // there for each row and releases it after the loop.
        keys[K_SHIFT].down = r.shift;
        menu_field_t field{};
        field.generic.kind = MITEM_FIELD;
        field.generic.flags = r.flags;
        std::strcpy(field.text, r.text);
        field.cursor = r.cursor;
        field.length = r.length;
        field.visible_length = 10;
        int consumed = -1;
        // Just the last key's result is kept; the earlier keys of a row only build up the text.
        for (int key : r.keys) consumed = MenuField_Key(&field, key);
        EXPECT_STREQ(field.text, r.after) << r.text << " " << r.keys[0];
        EXPECT_EQ(consumed, r.consumed) << r.text << " " << r.keys[0];
    }
    keys[K_SHIFT].down = false;
}

TEST_F(Menus, PasteTakesTheClipboardUpToItsFirstLineEnd)
{
    // The clipboard belongs to SDL's video part. It is started here with the dummy driver when
    // nobody has done so, and in that case alone it is shut down at the end.
    const bool started = !SDL_WasInit(SDL_INIT_VIDEO);
    if (started) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    struct row_t {
        const char* clipboard;
        const char* before;
        const char* after;
    };
    // The second row shows that a paste at cursor 0 replaces the old text. In the third a field of
    // length 10 takes nine of the thirteen characters.
    const row_t rows[] = {{"abc\nxyz", "", "abc"}, {"ab", "hello", "ab"}, {"0123456789abc", "", "012345678"}};
    for (const row_t& r : rows) {
        ASSERT_EQ(SDL_SetClipboardText(r.clipboard), 0);
        menu_field_t field{};
        field.generic.kind = MITEM_FIELD;
        std::strcpy(field.text, r.before);
        field.length = 10;
        field.visible_length = 4;
        keys[K_CTRL].down = true;
        EXPECT_EQ(MenuField_Key(&field, 'v'), 1);
        keys[K_CTRL].down = false;
        EXPECT_STREQ(field.text, r.after);
        EXPECT_EQ(field.cursor, static_cast<int>(std::strlen(r.after)));
        // The view scrolls just far enough to show the cursor: with the cursor at 9 and 4
        // characters visible the offset is 5, with the cursor at 3 it stays 0.
        EXPECT_EQ(field.visible_offset, std::max(field.cursor - 4, 0));
    }
    if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(Menus, CursorSkipsSeparatorsAndWraps)
{
    menu_page_t page{};
    menu_action_t a{}, b{};
    menu_separator_t sep{};
    a.generic.kind = b.generic.kind = MITEM_ACTION;
    sep.generic.kind = MITEM_SEPARATOR;
    // The page becomes separator, a, separator, b, so the cursor may rest on 1 and 3 only.
    MenuPage_Append(&page, &sep);
    MenuPage_Append(&page, &a);
    MenuPage_Append(&page, &sep);
    MenuPage_Append(&page, &b);
    struct row_t {
        int from, direction, to;
    };
    // The cursor may be handed over on a separator or just outside the page. From 4 it wraps to 0,
    // finds a separator and goes on to 1; from -1 going up it wraps to 3. Where it already stands
    // on an action it stays, as the last row shows, so the caller moves it first and this call
    // only settles it.
    const row_t rows[] = {{0, 1, 1}, {2, 1, 3}, {2, -1, 1}, {4, 1, 1}, {-1, -1, 3}, {1, 1, 1}};
    for (const row_t& r : rows) {
        page.cursor = r.from;
        MenuPage_StepCursor(&page, r.direction);
        EXPECT_EQ(page.cursor, r.to) << r.from << " " << r.direction;
    }
    // A page of separators alone still ends its step.
    menu_page_t blank{};
    MenuPage_Append(&blank, &sep);
    MenuPage_StepCursor(&blank, 1);
    EXPECT_EQ(blank.cursor, 0);
}

TEST_F(Menus, ActionLabelsAndStatusBar)
{
    struct row_t {
        int flags;
        int first_x;   // without the column offset
        int set;
    };
    // A left-aligned label has its first letter at 100 - 16 = 84. Without the flag the label is
    // right-aligned and its last letter stands there instead, so "abc" starts 16 units earlier, at
    // 68. The alternate set adds 128 to each code.
    const row_t rows[] = {{MITEMF_LEFT | MITEMF_ALTCHARS, 100 - 16, 128}, {0, 100 - 16 - 16, 0}, {MITEMF_LEFT, 84, 0}};
    for (const row_t& r : rows) {
        menu_page_t page{};
        page.x = 100;
        menu_action_t action{};
        action.generic.kind = MITEM_ACTION;
        action.generic.name = "abc";
        action.generic.flags = r.flags;
        MenuPage_Append(&page, &action);
        high_chars.clear();
        fills.clear();
        MenuPage_Draw(&page);
        const int column = SCR_DEFAULT_WIDTH / 5;
        ASSERT_GE(high_chars.size(), 3u);
        EXPECT_EQ(high_chars[0].x, column + r.first_x) << r.flags;
        EXPECT_EQ(high_chars[0].c, 'a' + r.set) << r.flags;
        // Characters are 8 units wide, so the third one starts 16 units after the first.
        EXPECT_EQ(high_chars[2].x, column + r.first_x + 16) << r.flags;
        EXPECT_TRUE(fills.empty()) << "no status text, no bar";
    }
    menu_page_t page{};
    menu_action_t action{};
    action.generic.kind = MITEM_ACTION;
    page.status_text = "hello";
    // The second page differs by its status text alone, which must bring exactly one filled bar.
    MenuPage_Append(&page, &action);
    MenuPage_Draw(&page);
    ASSERT_EQ(fills.size(), 1u);
    // The bar takes the lowest 8 units of the screen: it starts at 472 on a height of 480.
    EXPECT_EQ(fills[0].y, SCR_DEFAULT_HEIGHT - 8);
    EXPECT_EQ(fills[0].colour, 2);
    EXPECT_EQ(TextAt(high_chars, SCR_DEFAULT_HEIGHT - 8), "hello");
}

// ---------------------------------------------------------------------------------------
// Stack

TEST_F(Menus, ReopeningAMenuOnTheStackReturnsToIt)
{
    // The third command finds the main menu further down the stack and goes back to it, dropping
    // the options above it. A plain push would give a depth of 3.
    Run("menu_main\nmenu_options\nmenu_main\n");
    EXPECT_EQ(M_Depth(), 1);
    EXPECT_EQ(M_ActiveMenu().draw_func, M_DrawBackdrop);
    EXPECT_EQ(cls.key_dest, KEY_MENU);
}

// Nine different menus opened one over the other: the ninth is refused with a message, and
// the program goes on with the eighth.
TEST_F(Menus, ATooDeepStackRefusesTheNextMenu)
{
    // Without this the save menu would refuse to open, one menu fewer would be stacked, and the
    // quit menu would still find room.
    Com_SetServerState(SS_GAME);   // the save menu opens only with a server
    const std::string printed = Run(
        "menu_main\nmenu_game\nmenu_multiplayer\nmenu_options\nmenu_keys\nmenu_loadgame\nmenu_savegame\n"
        "menu_credits\nmenu_quit\n");
    EXPECT_EQ(M_Depth(), MENU_MAX_DEPTH);
    EXPECT_NE(printed.find("M_PushMenu: MAX_MENU_DEPTH"), std::string::npos);
    Key(K_ESCAPE);   // the credits, on top
    EXPECT_EQ(M_Depth(), MENU_MAX_DEPTH - 1);
}

TEST_F(Menus, EscapeFromTheFirstMenuClosesWithBothSounds)
{
    Run("menu_game\n");
    // Set by hand, because opening a menu without a server does not pause. Closing the last menu
    // has to clear it all the same.
    Cvar_SetString("paused", "1");
    // The capture starts after the menu was opened, so the opening sound is not in the list.
    dvxtest::PrintCapture capture;
    Key(K_ESCAPE);
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    EXPECT_STREQ(Cvar_StringOf("paused"), "0");
    EXPECT_EQ(M_Depth(), 0);
    const auto sounds = Sounds(capture.Text());
    ASSERT_GE(sounds.size(), 2u) << capture.Text();
    EXPECT_EQ(sounds[0], MENU_SOUND_MOVE);
    EXPECT_EQ(sounds[1], MENU_SOUND_CLOSE);
}

TEST_F(Menus, OpeningPausesOnlyASinglePlayerGame)
{
    struct row_t {
        int server_state;
        const char* maxclients;
        const char* paused;
    };
    // The pause needs both a running server and a limit of one client. The second row also shows
    // that the pause from the first does not linger.
    const row_t rows[] = {{SS_GAME, "1", "1"}, {SS_GAME, "4", "0"}, {SS_DEAD, "1", "0"}};
    for (const row_t& r : rows) {
        // An open main menu would merely be returned to, so each row starts from an empty stack.
        M_CloseAll();
        Cvar_FindOrCreate("maxclients", "1", 0);
        Cvar_SetForced("maxclients", r.maxclients);
        Com_SetServerState(r.server_state);
        Run("menu_main\n");
        EXPECT_STREQ(Cvar_StringOf("paused"), r.paused) << r.server_state << " " << r.maxclients;
    }
}

TEST_F(Menus, MainMenuArrowsWrapAndAnUnusedKeyIsSilent)
{
    Run("menu_main\n");
    // The main menu's cursor is a global that survives closing, so the test sets its starting
    // point.
    m_main_cursor = 0;
    dvxtest::PrintCapture capture;
    Key(K_UPARROW);
    // Five entries, 0 to 4: up from the first leads to the last, and down leads back.
    EXPECT_EQ(m_main_cursor, 4);
    Key(K_DOWNARROW);
    EXPECT_EQ(m_main_cursor, 0);
    EXPECT_EQ(Sounds(capture.Text()).size(), 2u);
    capture.Clear();
    Key('q');
    EXPECT_TRUE(Sounds(capture.Text()).empty());
    // Enter opens the highlighted entry's menu: the game menu, on "medium".
    Key(K_ENTER);
    EXPECT_EQ(M_Depth(), 2);
    EXPECT_EQ(m_game_page.cursor, 2);
    EXPECT_STREQ(m_game_page.items[4]->name, "real");
    EXPECT_EQ(m_game_page.items[4]->y, 41);
    // "medium" starts a single-player game at skill 2 through the command buffer.
    Cvar_FindOrCreate("skill", "1", 0);
    // Only the growth of the command buffer is compared with the length of the expected text.
    // Nothing is executed, so no game starts.
    const int pending = Cbuf_Pending();
    Key(K_ENTER);
    EXPECT_STREQ(Cvar_StringOf("skill"), "2");
    EXPECT_STREQ(Cvar_StringOf("deathmatch"), "0");
    EXPECT_EQ(cl.servercount, -1);
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    EXPECT_EQ(M_Depth(), 0);
    EXPECT_EQ(Cbuf_Pending() - pending, static_cast<int>(std::strlen("loading ; killserver ; wait ; newgame\n")));
}

TEST_F(Menus, BackdropFadesTheOldEntryOutAndTheNewOneIn)
{
    Run("menu_main\n");
    // Starts from a settled picture: entry 0 fully lit and the others dark. The levels are globals
    // and may hold the state of an earlier menu.
    for (int& level : m_main_fade) level = 0;
    m_main_cursor = 0;
    m_main_fade[0] = MENU_FADE_LEVELS;
    Key(K_UPARROW);   // entry 4 now
    // Each draw at least 25 ms after the last is one fade step.
    for (int step = 1; step <= MENU_FADE_LEVELS + 1; step++) {
        // The fade goes by the real clock and not by cls.realtime, so the test has to wait. 30 ms
        // leaves some room above the 25 ms a step needs.
        const unsigned start = Sys_ClockMs();
        while (Sys_ClockMs() - start < 30) SDL_Delay(5);
        M_DrawBackdrop();
        // After the first step the old entry is one level down and the new one at 1. The loop runs
        // one step further than there are levels, to show that both stop at their ends.
        EXPECT_EQ(m_main_fade[0], std::max(MENU_FADE_LEVELS - step, 0)) << step;
        EXPECT_EQ(m_main_fade[4], std::min(step, MENU_FADE_LEVELS)) << step;
    }
}

std::vector<std::string> pictures_drawn;   // Draw_PicScaledAlpha: the backdrop's pictures
// Gives the same size for each name, so pages can be laid out without any picture file.
void PicSize(int* w, int* h, const char*) { *w = 172, *h = 32; }
void RecordPic(int, int, int, int, const char* name, float) { pictures_drawn.emplace_back(name); }

// A page that runs down into the logo's corner (the options page, 43 rows on a 480-unit
// screen) is drawn without the logo; a short page and the main menu keep it.
TEST_F(Menus, APageReachingTheLogosCornerLeavesTheLogoOut)
{
    vid_ref_state.re.Draw_PicSize = PicSize;
    vid_ref_state.re.Draw_PicScaledAlpha = RecordPic;
    // The start-server menu drops with an error when it finds no map list, and the last row opens
    // that menu.
    std::ofstream(std::string(FS_GameDirName()) + "/maps.lst", std::ios::binary) << "box \"The Box\"\r\n";
    struct row_t {
        const char* command;
        bool logo;
    };
    const row_t rows[] = {{"menu_main", true}, {"menu_options", false}, {"menu_startserver", true}};
    for (const row_t& r : rows) {
        M_CloseAll();
        Run(std::string(r.command) + "\n");
        // Cleared after opening, so the names come from the one drawing below.
        pictures_drawn.clear();
        M_DrawMenus();
        ASSERT_FALSE(pictures_drawn.empty()) << r.command;
        // A count and not a mere search, so a logo drawn twice would fail as well.
        EXPECT_EQ(std::count(pictures_drawn.begin(), pictures_drawn.end(), "/pics/drovack.tga"), r.logo ? 1 : 0)
            << r.command;
    }
}

// Every character the list-style menus draw has ink in the sample font: the high-resolution
// font holds only 33..126, so the cursor (12, 13) and the slider's pieces (128..131) come
// from the 8 x 8 font.
TEST_F(Menus, EveryCharacterTheMenusDrawIsInTheSampleFont)
{
    std::ofstream(std::string(FS_GameDirName()) + "/maps.lst", std::ios::binary) << "box \"The Box\"\r\n";
    const tool_rgba_t font = Tool_ConsoleFont();
    // Tells whether a character's 8 x 8 cell has a pixel with some alpha, the fourth byte. The
    // sheet has 16 cells a row: code 131 is row 8, column 3, so its cell starts at x 24, y 64.
    auto inked = [&font](int code) {
        for (int row = 0; row < 8; row++)
            for (int col = 0; col < 8; col++)
                if (font.rgba[((static_cast<size_t>(code >> 4) * 8 + row) * font.width + (code & 15) * 8 + col) * 4 + 3])
                    return true;
        return false;
    };
    for (int code : {12, 13, 128, 129, 130, 131}) EXPECT_TRUE(inked(code)) << code;
    std::vector<int> codes;
    for (const char* command : {"menu_options", "menu_video", "menu_startserver", "menu_dmoptions", "menu_keys"}) {
        M_CloseAll();
        Run(std::string(command) + "\n");
        high_chars.clear();
        M_DrawMenus();
        ASSERT_FALSE(high_chars.empty()) << command;
        for (const drawn_char_t& c : high_chars) {
            const int code = c.c & 255;
            // Spaces are excused in both sets, 32 and 160, since their cells are meant to be
            // empty. A missing character is reported without ending the loop, so one run names
            // them all.
            if ((code & 127) != ' ' && !inked(code)) ADD_FAILURE() << command << " draws " << code << ", an empty cell";
            codes.push_back(code);
        }
    }
    // The options and video pages have sliders, and the cursor is drawn on each page.
    for (int code : {128, 129, 130, 131}) EXPECT_NE(std::count(codes.begin(), codes.end(), code), 0) << code;
    EXPECT_NE(std::count(codes.begin(), codes.end(), 12) + std::count(codes.begin(), codes.end(), 13), 0);
}

TEST_F(Menus, CreditsRiseOneUnitEvery40MsAndOnlyEscapeLeaves)
{
    // The menu notes the time at which it opens, so a fixed value is set before the command and
    // the rise follows from the difference alone: 400 ms later, at 40 ms a unit, the line is at
    // height 470.
    cls.realtime = 100000;
    Run("menu_credits\n");
    cls.realtime += 40 * 10;   // the first line has risen 10 units from the bottom
    con_chars.clear();
    M_DrawMenus();
    std::string heading;
    // Filters by height and by the alternate set, so other credit lines already on the screen do
    // not mix into the heading.
    for (const drawn_char_t& c : con_chars)
        if (c.y == SCR_DEFAULT_HEIGHT - 10 && c.c >= 128) heading += static_cast<char>(c.c - 128);
    EXPECT_EQ(heading, "DROVACK DVX");   // a heading, without its '+', in the alternate set
    // Eleven characters of 8 units are 88 wide; centred on 640 they start at 276.
    EXPECT_EQ(con_chars.front().x, (SCR_DEFAULT_WIDTH - 8 * 11) / 2);
    // A key other than Escape gets the move sound but leaves the credits open.
    dvxtest::PrintCapture capture;
    Key('x');
    EXPECT_EQ(Sounds(capture.Text()), std::vector<std::string>{MENU_SOUND_MOVE});
    EXPECT_EQ(M_Depth(), 1);
    Key(K_ESCAPE);
    EXPECT_EQ(M_Depth(), 0);
}

TEST_F(Menus, PlayerSetupWithoutModelsStaysInTheMultiplayerMenu)
{
    Run("menu_multiplayer\n");
    ASSERT_EQ(m_multiplayer_page.item_count, 3);
    EXPECT_EQ(m_multiplayer_page.status_text, nullptr);
    // The third entry leads to the player setup. This scratch folder has no player models, so
    // Enter leaves a message in the status text instead of opening the page.
    m_multiplayer_page.cursor = 2;
    Key(K_ENTER);
    EXPECT_STREQ(m_multiplayer_page.status_text, "No valid player models found");
    EXPECT_EQ(M_Depth(), 1);
    Run("menu_multiplayer\n");   // opened again: the status text is cleared
    EXPECT_EQ(m_multiplayer_page.status_text, nullptr);
}

// ---------------------------------------------------------------------------------------
// Player setup

// What the player setup's view hands the renderer, recorded.
std::vector<std::string> registered_models;
// Skin names in the order asked for, which for a player model is legs, body, head.
std::vector<std::string> found_skins;
std::vector<std::string> missing_models;   // registering these finds nothing
std::vector<refdef_t> rendered_views;
std::vector<std::vector<render_entity_t>> rendered_entities;
// Stands for loaded models: each address in it is a non-null handle that the recorders never look
// behind.
char fake_models[64];

// Notes the name before deciding, so a model that is "missing" still shows up as tried. The handle
// follows from the number of names so far and repeats only after 64 of them, so the parts of one
// figure get different handles.
rmodel_t* RecordModel(const char* name)
{
    registered_models.emplace_back(name);
    if (std::find(missing_models.begin(), missing_models.end(), name) != missing_models.end()) return nullptr;
    return reinterpret_cast<rmodel_t*>(&fake_models[registered_models.size() % sizeof fake_models]);
}
// Returns no image, since the tests look at the names alone.
image_t* RecordSkin(const char* name)
{
    found_skins.emplace_back(name);
    return nullptr;
}
// The entities are copied on the spot, because the array behind the view's pointer may be gone or
// reused after the call. Tests must therefore read rendered_entities and not the pointer in the
// stored view.
void RecordView(const refdef_t* view)
{
    rendered_views.push_back(*view);
    rendered_entities.emplace_back(view->entities, view->entities + view->num_entities);
}

// A player model as loose files in the game folder.
void WritePlayerModel(const tool_player_model_t& model)
{
    // Existing files of the same name are overwritten and others are left, so a second call for
    // the same folder adds to what the first wrote.
    for (const pak_file_t& file : Tool_PlayerModelFiles(model)) {
        const std::filesystem::path path = std::filesystem::path(FS_GameDirName()) / file.name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << file.data;
    }
}
// The short form for tests that need just a folder name and skin codes: it gives the model no
// separate skin folder and no extras.
void WritePlayerModel(const char* folder, std::vector<std::string> codes = {"001", "002"})
{
    WritePlayerModel(tool_player_model_t{folder, std::move(codes), "", "", {}, {100, 100, 100}});
}

std::vector<std::string> ModelNames()
{
    std::vector<std::string> names;
    // Covers both a null list and one that is empty apart from its closing null; either gives no
    // names.
    for (const char* const* n = M_PlayerModelNames(); n && *n; n++) names.emplace_back(*n);
    return names;
}

// The player setup page's widgets: 0 name, 2 model, 4/6/8 head/body/legs, 10+2k extras slot k.
menu_spin_t* SetupSpin(int item) { return reinterpret_cast<menu_spin_t*>(M_PlayerConfigPage()->items[item]); }
std::string SetupChoice(int item)
{
    // A spin without names gives an empty text, so the index is not used on an empty list.
    const menu_spin_t* spin = SetupSpin(item);
    return spin->names && spin->names[0] ? spin->names[spin->index] : "";
}

TEST_F(Menus, PlayerModelsNeedABodyAndSkinsAndSortMaleAndFemaleFirst)
{
    // Written in an order that is neither alphabetical nor the expected one, so the result can
    // only come from sorting: male and female first, the rest by name.
    for (const char* folder : {"zeta", "female", "alpha", "male"}) WritePlayerModel(folder);
    WritePlayerModel("evil;quit");   // a name that could leave a command or a game path
    // A folder without a body model, and one without legs skins, offer nothing.
    const std::string game = FS_GameDirName();
    std::filesystem::create_directories(game + "/players/nobody");
    std::ofstream(game + "/players/nobody/head_001.tga") << "x";
    WritePlayerModel("nolegs");
    // The model is complete before this, so the absence of legs skins is the one reason left for
    // refusing it.
    std::filesystem::remove(game + "/players/nolegs/legs_001.tga");
    std::filesystem::remove(game + "/players/nolegs/legs_002.tga");
    // Pictures for the other view of a skin, and names unfit for the skin cvar, are no skins.
    std::ofstream(game + "/players/male/body_001p1.tga") << "x";
    std::ofstream(game + "/players/male/body_0\"1.tga") << "x";
    std::ofstream(game + "/players/male/body_000.tga") << "x";

    // Read directly once, before the menu is opened, so that the result and the list can be
    // checked without a page.
    ASSERT_EQ(M_ReadPlayerChoices(), 1);
    EXPECT_EQ(ModelNames(), (std::vector<std::string>{"male", "female", "alpha", "zeta"}));
    Cvar_SetString("skin", "male/001 001 001");
    Run("menu_playerconfig\n");
    ASSERT_EQ(M_Depth(), 1);
    const menu_spin_t* body = SetupSpin(6);
    std::vector<std::string> bodies;
    for (int i = 0; body->names[i]; i++) bodies.emplace_back(body->names[i]);
    // The hand-written body_000 counts as a skin and sorts first. The picture ending in p1 and the
    // name with a quotation mark are missing from the list.
    EXPECT_EQ(bodies, (std::vector<std::string>{"body_000", "body_001", "body_002"}));
    EXPECT_EQ(SetupChoice(6), "body_001");
}

// The longest folder name offered keeps its whole folder path as the folder of its skins.
TEST_F(Menus, PlayerModelWithTheLongestFolderNameFindsItsSkins)
{
    // 63 characters for the folder, but just the first 15 appear as the model's name. The model
    // can be listed only if its pictures were looked up under the full name, so a path cut short
    // would fail the assertion on the next lines.
    const std::string folder(63, 'm');
    WritePlayerModel(folder.c_str());
    ASSERT_EQ(M_ReadPlayerChoices(), 1);
    EXPECT_EQ(ModelNames(), (std::vector<std::string>{folder.substr(0, 15)}));
}

TEST_F(Menus, PlayerSetupReadsTheSkinCvar)
{
    WritePlayerModel("male_thug");
    WritePlayerModel("female", {"001", "002", "003"});
    struct row_t {
        const char* skin;
        const char* model;
        const char* head;
        const char* body;
        const char* legs;
    };
    // The order of the rows matters, because parts that find no match keep what the row before
    // chose. The third row has too few codes and still shows head_003, body_002 and legs_002 from
    // the second; the fourth has no head 009, keeps head_003 and changes the other two. The last
    // rows fall back to male_thug, whose parts were never changed.
    const row_t rows[] = {
        {"female/002 003 001", "female", "head_002", "body_003", "legs_001"},
        {"FEMALE\\003 002 002", "female", "head_003", "body_002", "legs_002"},   // a backslash, any case
        {"female/001 001", "female", "head_003", "body_002", "legs_002"},        // short: skins stay
        {"female/009 001 003", "female", "head_003", "body_001", "legs_003"},    // no match: that part stays
        {"female 002 002 002", "male_thug", "head_001", "body_001", "legs_001"}, // no slash: the default
        {"nobody/002 002 002", "male_thug", "head_001", "body_001", "legs_001"}, // nothing found: all stay
    };
    for (const row_t& r : rows) {
        M_CloseAll();
        // A value outside the choices, set anew for each row, which opening the page must bring
        // back to 0.
        Cvar_SetString("hand", "2");
        Cvar_SetString("skin", r.skin);
        Run("menu_playerconfig\n");
        ASSERT_EQ(M_Depth(), 1) << r.skin;
        EXPECT_EQ(SetupChoice(2), r.model) << r.skin;
        EXPECT_EQ(SetupChoice(4), r.head) << r.skin;
        EXPECT_EQ(SetupChoice(6), r.body) << r.skin;
        EXPECT_EQ(SetupChoice(8), r.legs) << r.skin;
        EXPECT_STREQ(Cvar_StringOf("hand"), "0");
    }
}

TEST_F(Menus, PlayerSetupWritesNameSkinAndExtrasOnEscape)
{
    tool_player_model_t thug{"male_thug", {"001", "002"}, "", "", {}, {100, 100, 100}};
    // A name line before any slot line adds to slot 1; a name that leaves the folder is dropped.
    thug.extras_text = "+early\n1 hats  and more\n+cap\n+../../x\n+visor\n2\n+shades\n3 averyveryverylongtitle\n";
    WritePlayerModel(thug);
    WritePlayerModel("female");
    Cvar_SetString("name", "Player");
    Cvar_SetString("skin", "male_thug/002 001 002");
    // One digit for each extras slot, counted from 0: the 2 picks "cap" in the first and the 1
    // picks "shades" in the second. The digits left out count as 0.
    Cvar_SetString("extras", "21");
    Run("menu_playerconfig\n");
    ASSERT_EQ(M_Depth(), 1);
    const menu_page_t& page = *M_PlayerConfigPage();
    ASSERT_EQ(page.item_count, 19);
    struct slot_t {
        const char* title;
        std::vector<std::string> entries;
        const char* chosen;
    };
    // The title is one word of at most 15 characters, so "hats  and more" becomes "hats" and the
    // long one is cut. The slot without a title is shown as unused even though it has an entry,
    // and its first choice is then "N/A" instead of "none". The fourth slot is not in the text at
    // all.
    const slot_t slots[] = {{"hats", {"none", "early", "cap", "visor"}, "cap"},
                            {"(unused)", {"N/A", "shades"}, "shades"},
                            {"averyveryverylo", {"none"}, "none"},
                            {"(unused)", {"N/A"}, "N/A"}};
    // Each slot takes two items: its title at 9, 11, 13 and 15, and the spin right behind it.
    for (int s = 0; s < 4; s++) {
        EXPECT_STREQ(page.items[9 + 2 * s]->name, slots[s].title) << s;
        std::vector<std::string> entries;
        for (int i = 0; SetupSpin(10 + 2 * s)->names[i]; i++) entries.emplace_back(SetupSpin(10 + 2 * s)->names[i]);
        EXPECT_EQ(entries, slots[s].entries) << s;
        EXPECT_EQ(SetupChoice(10 + 2 * s), slots[s].chosen) << s;
    }
    auto* name = reinterpret_cast<menu_field_t*>(page.items[0]);
    // The cursor opens behind the last letter of "Player", so the 's' typed below is added. At 0
    // it would start a new name.
    EXPECT_EQ(name->cursor, 6);
    M_PlayerConfigPage()->cursor = 0;
    Key('s');
    Key(K_ESCAPE);
    EXPECT_EQ(M_Depth(), 0);
    EXPECT_STREQ(Cvar_StringOf("name"), "Players");
    EXPECT_STREQ(Cvar_StringOf("skin"), "male_thug/002 001 002");
    // All four digits are written, though two were read.
    EXPECT_STREQ(Cvar_StringOf("extras"), "2100");

    // The model spin brings the skins last chosen for that model; a body named only by its
    // prefix is written as "000".
    std::ofstream(std::string(FS_GameDirName()) + "/players/female/body_.tga") << "x";
    // Forgets the skins remembered for each model, so the female comes up with her first ones and
    // not with a choice from the page before.
    M_ClearPlayerSkinChoices();
    Run("menu_playerconfig\n");
    EXPECT_EQ(ModelNames(), (std::vector<std::string>{"female", "male_thug"}));
    M_PlayerConfigPage()->cursor = 2;
    // The list is female, male_thug, and the skin cvar still names the second, so one step left
    // reaches the female.
    Key(K_LEFTARROW);
    EXPECT_EQ(SetupChoice(2), "female");
    // The bare prefix sorts before body_001 and is therefore the first body.
    EXPECT_EQ(SetupChoice(6), "body_");
    EXPECT_EQ(SetupChoice(10), "N/A");   // the female has no extras: the index falls back
    Key(K_ESCAPE);
    EXPECT_STREQ(Cvar_StringOf("skin"), "female/001 000 001");
    EXPECT_STREQ(Cvar_StringOf("extras"), "0000");
}

TEST_F(Menus, SkinFoldersOutsideTheGamePathsAreRefused)
{
    struct row_t {
        const char* text;   // skinfolder.txt
        const char* head;   // the folder the head skin is drawn from
        const char* body;
    };
    // Each part is judged for itself. In the second row the body's folder climbs out of the game
    // paths and falls back to players/male, while the head keeps the folder named beside it. An
    // absolute path is refused for all parts.
    const row_t rows[] = {
        {"players/male/skins\n", "players/male/skins", "players/male/skins"},
        {"head:players/male/skins body:../../etc legs:players/male/skins", "players/male/skins", "players/male"},
        {"/etc\n", "players/male", "players/male"},
    };
    tool_player_model_t male{"male", {"001"}, "", "", {}, {100, 100, 100}};
    // Written twice, once with the pictures in the model's own folder and once in "skins". Both
    // places then have every picture, so the name asked for shows which folder was chosen.
    WritePlayerModel(male);
    male.skin_folder = "skins";
    WritePlayerModel(male);
    vid_ref_state.re.R_FindSkin = RecordSkin;
    vid_ref_state.re.R_RenderRefdef = RecordView;
    Cvar_SetString("skin", "male/001 001 001");
    for (const row_t& r : rows) {
        // Replaces the text before the menu opens, since that is when the choices are read.
        std::ofstream(std::string(FS_GameDirName()) + "/players/male/skinfolder.txt") << r.text;
        M_CloseAll();
        Run("menu_playerconfig\n");
        found_skins.clear();
        M_DrawMenus();
        // Legs, body and head in that order, which is why the body is looked up at 1 and the head
        // at 2 below.
        ASSERT_EQ(found_skins.size(), 3u) << r.text;
        EXPECT_EQ(found_skins[1], std::string(r.body) + "/body_001.tga") << r.text;
        EXPECT_EQ(found_skins[2], std::string(r.head) + "/head_001.tga") << r.text;
    }
}

TEST_F(Menus, InventoryActorTurnsOnlyInALocalSinglePlayerGame)
{
    vid_ref_state.re.R_MapRegistrationModel = RecordModel;
    vid_ref_state.re.R_RenderRefdef = RecordView;
    rendered_views.clear();
    rendered_entities.clear();
    Cvar_SetString("deathmatch", "0");
    cls.realtime = 50000;
    {
        // The block ends the capture before the drawing that is meant to succeed.
        dvxtest::PrintCapture capture;
        M_DrawPlayerModelView();   // no local server: nothing
        Com_SetServerState(SS_GAME);
        M_DrawPlayerModelView();   // no player model: said, nothing drawn
        EXPECT_NE(capture.Text().find("Unable to load player models"), std::string::npos);
    }
    EXPECT_TRUE(rendered_views.empty());
    WritePlayerModel("male");
    // The failed attempts above may have asked for models too, so the list starts afresh for the
    // check of its first name.
    registered_models.clear();
    M_DrawPlayerModelView();
    cls.realtime += 16;
    M_DrawPlayerModelView();
    Cvar_SetString("deathmatch", "1");
    M_DrawPlayerModelView();
    // Five calls were made. One had no server, one no player model and the last fell in
    // deathmatch, which leaves the two in the middle.
    ASSERT_EQ(rendered_views.size(), 2u);
    EXPECT_EQ(rendered_views[0].width, 320);
    EXPECT_EQ(rendered_views[0].height, 474);
    // The model folder was needed for the view to appear at all, yet the figure drawn is the thug
    // from the actors folder.
    EXPECT_EQ(registered_models[0], "models/actors/thug/legs.mdx");
    ASSERT_EQ(rendered_entities[1].size(), 3u);
    // The figure turns with cls.realtime: the 16 ms added between the two draws make one degree.
    EXPECT_FLOAT_EQ(rendered_entities[1][0].angles[1] - rendered_entities[0][0].angles[1], 1);
    EXPECT_EQ(rendered_entities[1][2].light_count, 2);
}

TEST_F(Menus, PlayerSetupViewShowsTheComposedModelInItsRectangle)
{
    tool_player_model_t male{"male", {"001", "601"}, "skins", "1 hats\n+cap\n", {"cap"}, {100, 100, 100}};
    WritePlayerModel(male);
    Cvar_SetString("skin", "male/601 001 001");
    Cvar_SetString("extras", "1");
    vid_ref_state.re.R_MapRegistrationModel = RecordModel;
    vid_ref_state.re.R_FindSkin = RecordSkin;
    vid_ref_state.re.R_RenderRefdef = RecordView;
    registered_models.clear();
    found_skins.clear();
    rendered_views.clear();
    rendered_entities.clear();
    struct row_t {
        std::vector<std::string> missing;
        const char* head;
    };
    // The head skin 601 asks for the second head model. When that cannot be loaded, the common
    // head takes its place, so the figure is never left without one.
    const row_t rows[] = {{{}, "players/male/head2.mdx"}, {{"players/male/head2.mdx"}, "players/male/head.mdx"}};
    for (const row_t& r : rows) {
        // RecordModel reads this global, so it is set before the menu opens and emptied after the
        // loop for the tests that follow.
        missing_models = r.missing;
        M_CloseAll();
        Run("menu_playerconfig\n");
        // Opening the page may already load models; cleared here, the lists hold what one drawing
        // asks for.
        registered_models.clear();
        rendered_views.clear();
        rendered_entities.clear();
        found_skins.clear();
        cls.realtime = 1000;
        M_DrawMenus();
        ASSERT_EQ(rendered_views.size(), 1u);
        const refdef_t& view = rendered_views[0];
        // 640 x 480 at menu scale 1: beside the page, right of the middle.
        EXPECT_EQ(view.x, 400);
        EXPECT_EQ(view.y, 96);
        EXPECT_EQ(view.width, 220);
        EXPECT_EQ(view.height, 354);
        EXPECT_EQ(view.rdflags, VIEW_INTERFACE_MODEL);
        // Derived from a horizontal view of 40 degrees. Half the width's share gives 220 /
        // tan(20), about 604, and twice the arc tangent of 350 / 604 is about 60.1 degrees.
        // Keeping both angles on one distance is what prevents a stretched figure.
        EXPECT_NEAR(view.fov_y, 2 * std::atan(350.0 / (220.0 / std::tan(20 * M_PI / 180))) * 180 / M_PI, 0.01);
        EXPECT_FLOAT_EQ(view.viewangles[0], 20);
        const std::vector<render_entity_t>& entities = rendered_entities[0];
        // Legs, body, head, weapon and the one extra that was chosen.
        ASSERT_EQ(entities.size(), 5u);
        std::vector<std::string> wanted = {"players/male/legs.mdx", "players/male/body.mdx"};
        if (!r.missing.empty()) wanted.push_back("players/male/head2.mdx");   // tried first
        wanted.push_back(r.head);
        wanted.push_back("players/male/w_shotgun.mdx");
        wanted.push_back("players/male/cap.mdx");
        // Compared as a whole, so the order counts and a model asked for twice would fail.
        EXPECT_EQ(registered_models, wanted);
        EXPECT_EQ(found_skins, (std::vector<std::string>{"players/male/skins/legs_001.tga",
                                                         "players/male/skins/body_001.tga",
                                                         "players/male/skins/head_601.tga"}));
        for (const render_entity_t& e : entities) {
            EXPECT_NE(e.model, nullptr);
            EXPECT_FLOAT_EQ(e.origin[0], 90);
            EXPECT_FLOAT_EQ(e.origin[2], -35);
            EXPECT_FLOAT_EQ(e.angles[1], 180);
            EXPECT_EQ(e.flags, 0x10000);
            // Both bits of the mask have to be set; other bits in flags2 may have any value.
            EXPECT_EQ(e.flags2 & 0x2400, 0x2400);
            EXPECT_EQ(e.light_count, 3);
            EXPECT_FLOAT_EQ(e.light_radius[0], 300);
        }
        EXPECT_EQ(entities[0].frame, 1);   // the first drawing: from the range's start to the next
        EXPECT_EQ(entities[0].oldframe, 0);
    }
    missing_models.clear();
}

// ---------------------------------------------------------------------------------------
// Key bindings

TEST_F(Menus, KeysMenuBindsThroughTheCommandBufferAndAThirdKeyClearsBoth)
{
    Run("menu_keys\n");
    ASSERT_EQ(m_keys_page.item_count, 44);
    m_keys_page.cursor = 0;   // "attack"
    Key(K_ENTER);
    EXPECT_TRUE(m_keys_grab);
    EXPECT_STREQ(m_keys_page.status_text, "press a key or button for this action");
    Key('k');
    EXPECT_FALSE(m_keys_grab);
    EXPECT_EQ(keys['k'].binding, nullptr);   // waits for the command buffer
    Cbuf_ExecuteAll();
    ASSERT_NE(keys['k'].binding, nullptr);
    EXPECT_STREQ(keys['k'].binding, "+attack");
    // The cursor is still on "attack". A second key joins the first, and only a third makes the
    // row start over.
    Key(K_ENTER);
    Key('l');
    Cbuf_ExecuteAll();
    Key(K_ENTER);
    Key('m');
    Cbuf_ExecuteAll();
    // An empty text and not null: the key was bound once and then cleared by command, unlike a key
    // never touched.
    EXPECT_STREQ(keys['k'].binding, "");
    EXPECT_STREQ(keys['l'].binding, "");
    EXPECT_STREQ(keys['m'].binding, "+attack");
    // The row shows its one key.
    high_chars.clear();
    M_DrawMenus();
    const int y = m_keys_page.y + m_keys_page.items[0]->y;
    // The label "attack" has no m, so the letter can come only from the key's name.
    EXPECT_NE(TextAt(high_chars, y).find("m"), std::string::npos) << TextAt(high_chars, y);
    // Escape while waiting binds nothing and stays in the menu.
    Key(K_ENTER);
    Key(K_ESCAPE);
    // Run even though nothing should be queued: a binding made by mistake would only show after
    // this.
    Cbuf_ExecuteAll();
    EXPECT_EQ(cls.key_dest, KEY_MENU);
    EXPECT_FALSE(m_keys_grab);
    EXPECT_STREQ(keys[K_ESCAPE].binding ? keys[K_ESCAPE].binding : "", "");
    // Backspace clears the row.
    Key(K_BACKSPACE);
    EXPECT_STREQ(keys['m'].binding, "");
}

TEST_F(Menus, TheDoubleQuoteKeyCanBeBound)
{
    Run("menu_keys\n");
    m_keys_page.cursor = 1;   // "walk forward"
    Key(K_ENTER);
    // The binding is sent as console text, where a double quote normally encloses an argument, so
    // this key needs its own treatment on the way.
    Key('"');
    Cbuf_ExecuteAll();
    ASSERT_NE(keys['"'].binding, nullptr);
    EXPECT_STREQ(keys['"'].binding, "+forward");
}

// ---------------------------------------------------------------------------------------
// Options

TEST_F(Menus, OptionsReadTheirCvarsWhenTheMenuOpens)
{
    struct row_t {
        const char* cvar;
        const char* value;
        const char* label;
        const char* shown;
        const char* cvar_after;   // null: unchanged
    };
    // A value between two choices shows the nearest one. 0.12 lies midway between 0.10 and 0.14
    // and gives 100ms, 0.13 is nearer to 0.14, and 0.075 is midway between 0.05 and 0.10. For
    // m_pitch the sign decides, since a negative one means inverted. Of these rows just freelook
    // expects the cvar itself to be rewritten, from 5 to 1.
    const row_t rows[] = {
        {"s_mixahead", "0.13", "sound buffer", "140ms", nullptr},
        {"s_mixahead", "0.12", "sound buffer", "100ms", nullptr},   // halfway: a tie goes to the lower
        {"s_mixahead", "0.075", "sound buffer", "50ms", nullptr},
        {"freelook", "5", "free look", "yes", "1"},
        {"m_pitch", "-0.022", "invert mouse", "yes", nullptr},
        {"in_mouse", "2", "raw mouse input", "yes", nullptr},
        {"crosshaircolor", "HEALTH", "crosshair color", "health", nullptr},
        {"screenshot_quality", "91", "screenshot format", "jpeg (90% qual)", nullptr},
        {"win_f12quit", "7", "allow f12 to quit", "no", nullptr},
    };
    for (const row_t& r : rows) {
        M_CloseAll();
        Cvar_FindOrCreate(r.cvar, r.value, 0);
        // The pair leaves the row's value in the cvar whether it existed before or not.
        Cvar_SetForced(r.cvar, r.value);
        Run("menu_options\n");
        const menu_item_t* item = Find(m_options_page, r.label);
        ASSERT_NE(item, nullptr) << r.label;
        EXPECT_STREQ(Choice(item), r.shown) << r.cvar << " " << r.value;
        if (r.cvar_after) { EXPECT_STREQ(Cvar_StringOf(r.cvar), r.cvar_after); }
    }
}

TEST_F(Menus, OptionsWriteTheirCvarsOnEachChange)
{
    Cvar_FindOrCreate("m_pitch", "-0.022", 0);
    Cvar_SetForced("m_pitch", "-0.022");
    Cvar_FindOrCreate("crosshaircolor", "255 0 0", 0);
    // No entry of the list has this colour, so the spin opens on "custom", its last choice.
    Cvar_SetForced("crosshaircolor", "255 0 0");
    Cvar_FindOrCreate("s_volume", "0.5", 0);
    Cvar_SetForced("s_volume", "0.5");
    Run("menu_options\n");
    Find(m_options_page, "invert mouse");
    Key(K_RIGHTARROW);   // already on "yes": stays, and the change still runs
    EXPECT_FLOAT_EQ(Cvar_ValueOf("m_pitch"), 0.022f);
    Find(m_options_page, "crosshair color");
    EXPECT_STREQ(Choice(MenuPage_CursorItem(&m_options_page)), "custom");
    // One step left of "custom" is "health", the second is the colour numbered 7.
    Key(K_LEFTARROW);
    Key(K_LEFTARROW);
    EXPECT_STREQ(Cvar_StringOf("crosshaircolor"), "7");   // red
    Key(K_RIGHTARROW);
    EXPECT_STREQ(Cvar_StringOf("crosshaircolor"), "health");
    Key(K_RIGHTARROW);
    // Going back to "custom" restores the colour the menu found when it opened, so walking through
    // the list does not lose it.
    EXPECT_STREQ(Cvar_StringOf("crosshaircolor"), "255 0 0");
    Find(m_options_page, "effects volume");
    Key(K_LEFTARROW);
    // The slider moves in tenths of the cvar: from 0.5 down to 0.4.
    EXPECT_FLOAT_EQ(Cvar_ValueOf("s_volume"), 0.4f);
    Find(m_options_page, "screenshot format");
    Cvar_FindOrCreate("screenshot_format", "png", 0);
    // More presses than needed do no harm, because a spin stops at its first choice.
    for (int i = 0; i < 5; i++) Key(K_LEFTARROW);
    EXPECT_STREQ(Choice(MenuPage_CursorItem(&m_options_page)), "png");
    Key(K_RIGHTARROW);
    EXPECT_STREQ(Cvar_StringOf("screenshot_format"), "tga");
    Key(K_RIGHTARROW);   // a JPEG choice writes only the quality
    EXPECT_STREQ(Cvar_StringOf("screenshot_format"), "tga");
    // The first JPEG choice, right after "tga", stands for full quality.
    EXPECT_FLOAT_EQ(Cvar_ValueOf("screenshot_quality"), 100);
}

TEST_F(Menus, ParentalLockHidesTheCdRow)
{
    for (const char* lock : {"0", "1"}) {
        M_CloseAll();
        Cvar_FindOrCreate("cl_parental_lock", lock, 0);
        Cvar_SetForced("cl_parental_lock", lock);
        Run("menu_options\n");
        // Find gives null when the row is absent, so the comparison holds in both states of the
        // lock. The count below shows that one row is left out and not just unnamed.
        EXPECT_EQ(Find(m_options_page, "CD music") != nullptr, lock[0] == '0');
        EXPECT_EQ(m_options_page.item_count, lock[0] == '0' ? 37 : 36);
    }
}

// ---------------------------------------------------------------------------------------
// Engine features

class FeaturePages : public Menus {
protected:
    void SetUp() override
    {
        Menus::SetUp();
        // 23 client rows among server rows; row 1 takes effect only at start-up.
        static const char* const kCvars[] = {"ft_a", "ft_b", "ft_c", "ft_d", "ft_e", "ft_f", "ft_g", "ft_h",
                                             "ft_i", "ft_j", "ft_k", "ft_l", "ft_m", "ft_n", "ft_o", "ft_p",
                                             "ft_q", "ft_r", "ft_s", "ft_t", "ft_u", "ft_v", "ft_w"};
        // Builds a table of its own, so the page tests do not depend on how many features the
        // engine really lists.
        rows_.clear();
        for (int i = 0; i < 23; i++) {
            feature_t row{};
            row.cvar = kCvars[i];
            row.label = kCvars[i];
            row.scope = i % 3 == 2 ? FEATURE_SCOPE_BOTH : FEATURE_SCOPE_CLIENT;
            row.apply = i == 1 ? FEATURE_APPLY_RESTART : FEATURE_APPLY_NEXT_MAP;
            row.val_off = "0";
            row.val_on = i == 2 ? "on" : "1";
            rows_.push_back(row);
            // After rows 0, 4, 8, 12, 16 and 20 a copy with a server-side scope is added, by turns
            // of the two kinds. These six must not appear in the menu nor count towards a page.
            if (i % 4 == 0) {
                feature_t server = row;
                server.cvar = server.label = "ft_server";
                server.scope = i % 8 ? FEATURE_SCOPE_SERVER : FEATURE_SCOPE_ZMOD;
                rows_.push_back(server);
            }
        }
        // Assigned after the last push_back, because growing the vector moves its rows.
        m_feature_table = rows_;
    }
    void TearDown() override
    {
        // The real table comes back before anything else is torn down, and so before rows_ itself
        // goes away.
        m_feature_table = feature_table;
        Menus::TearDown();
    }
    // The switches' labels shown and the title drawn.
    static std::vector<std::string> Labels(int kind)
    {
        std::vector<std::string> labels;
        // Spins give the switches and actions give the page links, so one function serves both
        // checks.
        for (int i = 0; i < m_features_page.item_count; i++)
            if (m_features_page.items[i]->kind == kind) labels.emplace_back(m_features_page.items[i]->name);
        return labels;
    }
    static std::string Title()
    {
        // Draws the page and keeps the alternate-set characters 24 units above its first row;
        // taking 128 off gives readable text.
        con_chars.clear();
        M_DrawMenus();
        std::string title;
        for (const drawn_char_t& c : con_chars)
            if (c.y == m_features_page.y - 24 && c.c >= 128) title += static_cast<char>(c.c - 128);
        return title;
    }
    std::vector<feature_t> rows_;
};

TEST_F(FeaturePages, TwentyThreeRowsMakeThreePages)
{
    M_MenuFeatures_f();
    struct page_t {
        const char* title;
        size_t switches;
        const char* first;
        std::vector<std::string> actions;
    };
    // 23 rows at ten a page make 10, 10 and 3. The server rows between them take no place, so the
    // second page starts with the eleventh client row, ft_k.
    const page_t pages[] = {
        {"ENGINE FEATURES (PAGE 1/3)", 10, "ft_a", {"next page >"}},
        {"ENGINE FEATURES (PAGE 2/3)", 10, "ft_k", {"< previous page", "next page >"}},
        {"ENGINE FEATURES (PAGE 3/3)", 3, "ft_u", {"< previous page"}},
    };
    for (const page_t& p : pages) {
        EXPECT_EQ(Title(), p.title);
        const std::vector<std::string> switches = Labels(MITEM_SPIN);
        ASSERT_EQ(switches.size(), p.switches) << p.title;
        EXPECT_EQ(switches[0], p.first);
        EXPECT_EQ(Labels(MITEM_ACTION), p.actions) << p.title;
        // Find puts the cursor on the link and Enter follows it. The third page has no such link,
        // so the loop ends there.
        if (Find(m_features_page, "next page >")) Key(K_ENTER);
    }
    // The last action stays on the page; "< previous page" goes back one.
    EXPECT_EQ(M_FeaturesPage(), 2);
    const menu_item_t* back = Find(m_features_page, "< previous page");
    ASSERT_NE(back, nullptr);
    // The link stands 8 units below the last switch row: three rows of 12 and 8 make 44.
    EXPECT_EQ(back->y, 12 * 3 + 8);
    Key(K_ENTER);
    EXPECT_EQ(M_FeaturesPage(), 1);
    // On a page with both links the second is 10 units lower than the first, so here it is at 138
    // and not at 128.
    EXPECT_EQ(Find(m_features_page, "next page >")->y, 12 * 10 + 18);
    M_CloseAll();
    M_MenuFeatures_f();   // every opening starts at the first page
    EXPECT_EQ(M_FeaturesPage(), 0);
}

TEST_F(FeaturePages, SwitchesShowAndSetTheirCvars)
{
    // Only these two cvars exist before the menu opens. ft_a is left out on purpose, to show that
    // a missing cvar reads as "off".
    Cvar_FindOrCreate("ft_b", "1", 0);
    Cvar_SetString("ft_b", "1");
    Cvar_FindOrCreate("ft_c", "ON", 0);
    Cvar_SetString("ft_c", "ON");
    M_MenuFeatures_f();
    struct row_t {
        const char* label;
        const char* shown;   // before the change
        int delta;
        const char* shown_after;
        const char* cvar_after;   // null: no such cvar
        const char* status;
    };
    // The restart row takes the key but changes neither the choice nor the cvar, and only explains
    // itself in the status text. Switching ft_c off writes the table's off value "0", even though
    // its on value is a word.
    const row_t rows[] = {
        {"ft_b", "on (restart)", -1, "on (restart)", "1", "ft_b: startup-only (change via launcher/profile)"},
        {"ft_c", "on", -1, "off", "0", "ft_c = 0 (Next Map)"},   // the on value in other letters
        {"ft_a", "off", 1, "on", "1", "ft_a = 1 (Next Map)"},    // created by the switch
    };
    ASSERT_EQ(Cvar_Lookup("ft_a"), nullptr);
    for (const row_t& r : rows) {
        const menu_item_t* item = Find(m_features_page, r.label);
        ASSERT_NE(item, nullptr) << r.label;
        EXPECT_STREQ(Choice(item), r.shown) << r.label;
        Key(r.delta > 0 ? K_RIGHTARROW : K_LEFTARROW);
        EXPECT_STREQ(Choice(item), r.shown_after) << r.label;
        EXPECT_STREQ(Cvar_StringOf(r.label), r.cvar_after) << r.label;
        EXPECT_STREQ(m_features_page.status_text, r.status);
    }
}

// ---------------------------------------------------------------------------------------
// Load and save

TEST_F(Menus, LoadMenuListsSlotsByTitleAndAnEmptySlotLoadsNothing)
{
    const std::string slot = std::string(FS_GameDirName()) + "/save/save3";
    std::filesystem::create_directories(slot);
    std::string title = "Box room, 3 minutes";
    // The title is what stands at the start of the save file. 40 characters are more than the menu
    // keeps, so the cut at 31 can be seen.
    title.resize(40, 'x');   // longer than a title: cut at 31
    std::ofstream(slot + "/server.ssv", std::ios::binary) << title;
    std::filesystem::create_directories(std::string(FS_GameDirName()) + "/save/save5");
    std::ofstream(std::string(FS_GameDirName()) + "/save/save5/server.ssv", std::ios::binary) << "short";
    Run("menu_loadgame\n");
    // Item 0 is not a slot, so slot n is item n + 1: save3 is item 4 and save5 is item 6.
    ASSERT_EQ(m_loadgame_page.item_count, 16);
    EXPECT_EQ(m_loadgame_page.cursor, 1);
    EXPECT_STREQ(m_loadgame_page.items[1]->name, "<EMPTY>");
    EXPECT_EQ(m_loadgame_page.items[1]->y, 30);
    EXPECT_EQ(m_loadgame_page.items[2]->y, 50);   // the gap after the automatic save
    EXPECT_EQ(std::string(m_loadgame_page.items[4]->name), title.substr(0, 31));
    EXPECT_STREQ(m_loadgame_page.items[6]->name, "short");
    // The length of the command buffer tells whether a load was queued, without running it.
    const int pending = Cbuf_Pending();
    Key(K_ENTER);   // slot 0, empty
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    // Choosing an empty slot still closes the menu; it just queues nothing.
    EXPECT_EQ(Cbuf_Pending(), pending);
    Run("menu_loadgame\n");
    m_loadgame_page.cursor = 4;   // slot 3
    Key(K_ENTER);
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    EXPECT_GT(Cbuf_Pending(), pending);
}

TEST_F(Menus, SaveMenuNeedsARunningServer)
{
    Run("menu_savegame\n");
    // The refused menu must not take the keys either, so the destination is still the one from
    // SetUp.
    EXPECT_EQ(cls.key_dest, KEY_CONSOLE);
    EXPECT_EQ(M_Depth(), 0);
    Com_SetServerState(SS_GAME);
    Run("menu_savegame\n");
    EXPECT_EQ(cls.key_dest, KEY_MENU);
    ASSERT_EQ(m_savegame_page.item_count, 15);
    // The first slot offered is 1 and not 0, since the automatic save cannot be chosen here. That
    // is also why the page has one item fewer than the load menu.
    EXPECT_EQ(m_savegame_page.items[1]->local_data[0], 1);
    // Rows are 10 units apart and the first is at 30, so the fourteenth is 130 lower.
    EXPECT_EQ(m_savegame_page.items[14]->y, 30 + 130);
}

// ---------------------------------------------------------------------------------------
// Start server and deathmatch flags

void WriteGameFile(const char* name, const std::string& text)
{
    // Binary mode keeps the line ends exactly as the test spells them, which the map list tests
    // need.
    std::ofstream(std::string(FS_GameDirName()) + "/" + name, std::ios::binary) << text;
}

// What "map" was asked to start, caught by a stand-in command.
std::string map_started;
void MapStand()
{
    // Keeps the arguments just as they arrived, so the spelling of the map name can be checked
    // without starting a server.
    map_started = Cmd_ArgLine();
}

TEST_F(Menus, MapListCountsLinesEndingInEitherLineEnd)
{
    struct row_t {
        const char* text;
        std::vector<std::string> entries;
    };
    // An entry is the title over the map name in capitals. Empty lines and lines of blanks add
    // nothing, and the last line counts even without a line end.
    const row_t rows[] = {
        {"box \"The Box\"\nyard Yard\nhall Hall\n", {"The Box\nBOX", "Yard\nYARD", "Hall\nHALL"}},   // line feeds
        {"box \"The Box\"\r\nyard Yard\r\n", {"The Box\nBOX", "Yard\nYARD"}},
        {"box Box\r\n\r\n  \t \r\nyard Yard", {"Box\nBOX", "Yard\nYARD"}},   // no letter, no map
    };
    for (const row_t& r : rows) {
        WriteGameFile("maps.lst", r.text);
        M_CloseAll();
        Run("menu_startserver\n");
        std::vector<std::string> entries;
        for (const char* const* e = M_StartServerMaps(); *e; e++) entries.emplace_back(*e);
        EXPECT_EQ(entries, r.entries) << r.text;
    }
}

TEST_F(Menus, AMissingOrEmptyMapListDropsToTheConsole)
{
    struct row_t {
        const char* file;   // null: none
        const char* error;
    };
    // The second file is not empty but has no letter in it, so no line counts as a map.
    const row_t rows[] = {{nullptr, "couldn't find maps.lst"}, {"\r\n 12 \r\n", "no maps in maps.lst"}};
    for (const row_t& r : rows) {
        std::filesystem::remove(std::string(FS_GameDirName()) + "/maps.lst");
        if (r.file) WriteGameFile("maps.lst", r.file);
        try {
            M_MenuStartServer_f();
            // Reached only if the call returns, which it must not: the error leaves by an
            // exception. The check after the block shows that no half-built menu stays on the
            // stack.
            ADD_FAILURE() << "no drop for " << r.error;
        } catch (const com_unwind_t& drop) {
            EXPECT_EQ(drop.code, ERR_DROP);
            EXPECT_STREQ(Com_LastError(), r.error);
        }
        EXPECT_EQ(M_Depth(), 0);
    }
}

TEST_F(Menus, BeginQueuesTheMapAsListedWithTheChosenRules)
{
    // Two lists with different maps, so the map shown tells which list is in use.
    WriteGameFile("maps.lst", "box \"The Box\"\r\nyard Yard\r\n");
    WriteGameFile("teammaps.lst", "bagYard \"Bag Yard\"\r\n");
    // One player makes no deathmatch, so the page is expected to offer 8 instead of this value.
    Cvar_SetString("maxclients", "1");
    Cvar_SetString("teamplay", "0");
    Cvar_SetString("hostname", "old");
    Cvar_SetString("timelimit", "15");
    // Takes the place of the real command for this test and is removed at the end.
    Cmd_AddCommand("map", MapStand);
    Run("menu_startserver\n");
    ASSERT_EQ(m_startserver_page.item_count, 10);
    auto* maxclients = reinterpret_cast<menu_field_t*>(Find(m_startserver_page, "max players"));
    ASSERT_NE(maxclients, nullptr);
    EXPECT_STREQ(maxclients->text, "8");
    auto* timelimit = reinterpret_cast<menu_field_t*>(Find(m_startserver_page, "time limit"));
    EXPECT_STREQ(timelimit->text, "15");
    Key(K_BACKSPACE);   // the cursor opens at 0: nothing to remove
    EXPECT_STREQ(timelimit->text, "15");
    Key('-');           // digits only
    Key('7');           // the first character typed starts a new text
    // The minus was not taken by the digits-only field and so did not count as the first
    // character; the 7 still replaces "15".
    EXPECT_STREQ(timelimit->text, "7");
    auto* fraglimit = reinterpret_cast<menu_field_t*>(Find(m_startserver_page, "frag limit"));
    fraglimit->text[0] = 0;   // empty: starts with 0

    Find(m_startserver_page, "initial map");
    Key(K_RIGHTARROW);
    EXPECT_STREQ(Choice(m_startserver_page.items[0]), "Yard\nYARD");
    Find(m_startserver_page, "rules");
    Key(K_RIGHTARROW);   // team play: its own list, from its first map
    EXPECT_STREQ(Choice(m_startserver_page.items[0]), "Bag Yard\nBAGYARD");

    Find(m_startserver_page, " begin");
    // Writes the rules into their cvars and queues the map command, which runs only with
    // Cbuf_ExecuteAll below.
    Key(K_ENTER);
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    EXPECT_EQ(M_Depth(), 0);
    map_started.clear();
    Cbuf_ExecuteAll();
    EXPECT_EQ(map_started, "bagYard");   // shown in capitals, started as the list spells it
    struct cvar_row_t {
        const char* name;
        const char* value;
    };
    // The page settles the game type as a whole: team play turns deathmatch on and coop off. The
    // host name was not edited and comes through unchanged.
    const cvar_row_t cvars[] = {{"maxclients", "8"}, {"timelimit", "7"}, {"fraglimit", "0"}, {"cashlimit", "0"},
                                {"hostname", "old"}, {"deathmatch", "1"}, {"teamplay", "1"}, {"coop", "0"},
                                {"dm_realmode", "0"}};
    for (const cvar_row_t& c : cvars) EXPECT_STREQ(Cvar_StringOf(c.name), c.value) << c.name;
    Cmd_RemoveCommand("map");
}

TEST_F(Menus, DeathmatchFlagsWriteTheirBitsAndShowTheNumber)
{
    struct row_t {
        const char* label;
        int before;   // dmflags at opening
        int delta;    // the switch moved to "yes" (+1) or "no" (-1)
        int after;
    };
    // Many labels say "allow" while their bit forbids, so "no" sets the bit and "yes" clears it:
    // health is 1 and armor 2048. "weapons stay" and "fixed FOV" work the plain way round. With 6
    // at the start, switching off team assignment removes 2 and leaves the 4 of another flag
    // alone. The last row steps towards "yes" where it already stands and changes nothing.
    const row_t rows[] = {
        {"allow health", 0, -1, 1},         {"allow health", 1, 1, 0},        {"falling damage", 0, -1, 8},
        {"weapons stay", 0, 1, 4},          {"allow armor", 2048, 1, 0},      {"fixed FOV", 0, 1, 32768},
        {"Friendly Damage", 0, -1, 256},    {"Auto Assign Teams", 6, -1, 4},  {"allow exit", 4096, 1, 4096},
    };
    for (const row_t& r : rows) {
        // The page reads the flags when it is built, so the value is set before it opens.
        Cvar_SetNumber("dmflags", static_cast<float>(r.before));
        M_CloseAll();
        Run("menu_dmoptions\n");
        ASSERT_EQ(m_dmoptions_page.item_count, 13);
        EXPECT_EQ(std::string(m_dmoptions_page.status_text), "dmflags = " + std::to_string(r.before));
        ASSERT_NE(Find(m_dmoptions_page, r.label), nullptr) << r.label;
        Key(r.delta > 0 ? K_RIGHTARROW : K_LEFTARROW);
        EXPECT_EQ(static_cast<int>(Cvar_ValueOf("dmflags")), r.after) << r.label;
        EXPECT_EQ(std::string(m_dmoptions_page.status_text), "dmflags = " + std::to_string(r.after)) << r.label;
    }
}

// ---------------------------------------------------------------------------------------
// Join server and address book

int queries;   // searches asked of the stand-in query: nothing goes out on the network
void CountQuery(int) { queries++; }

// A different address for each number, spread over the last two bytes: 300 gives 1 and 44. The
// port is stored in network byte order.
net_address_t ServerAddress(int i)
{
    net_address_t a{};
    a.type = ADDR_IP;
    a.ip[0] = 10;
    a.ip[2] = static_cast<byte>(i / 256);
    a.ip[3] = static_cast<byte>(i % 256);
    a.port = htons(31510);
    return a;
}

class JoinMenu : public Menus {
protected:
    void SetUp() override
    {
        Menus::SetUp();
        // Swapped in after the base SetUp and before any menu opens, since opening the join menu
        // already starts a search.
        m_join_query = CountQuery;
        queries = 0;
    }
    void TearDown() override
    {
        m_join_query = CL_QueryServers;
        Menus::TearDown();
    }
    static void AddServers(int count, int ping)
    {
        // A negative ping means unknown and is passed on unchanged. Otherwise each server is one
        // slower than the last, so the sorted order is also the order of arrival.
        for (int i = 0; i < count; i++)
            M_AddJoinServer(Com_FormatTemp("server%d box 1/8", i), ping < 0 ? ping : ping + i, ServerAddress(i),
                            nullptr);
    }
    // The names of the rows shown, in order.
    static std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        // The first three items are the page's fixed entries; the server rows start at 3.
        for (int i = 3; i < m_joinserver_page.item_count; i++) rows.emplace_back(m_joinserver_page.items[i]->name);
        return rows;
    }
};

TEST_F(JoinMenu, TheSameAddressTwiceIsOneEntry)
{
    Run("menu_joinserver\n");
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(Rows(), std::vector<std::string>{"<no server>"});
    M_AddJoinServer("  first box 1/8", 40, ServerAddress(1), nullptr);
    M_AddJoinServer("second box 3/16", 25, ServerAddress(1), nullptr);
    EXPECT_EQ(M_JoinServerCount(), 1);
    // The later answer replaces the whole entry, ping and name included. The player count is taken
    // from the end of the text and shown in front.
    EXPECT_EQ(Rows(), std::vector<std::string>{" 3/16   25 second box"});
}

TEST_F(JoinMenu, UnknownPingsSortLastAndEqualPingsByArrival)
{
    Run("menu_joinserver\n");
    struct row_t {
        const char* info;
        int ping;
    };
    // c and d share a ping and keep their order of arrival, as do a and f, whose ping is unknown
    // and shown as "--". A known ping of 0 is not taken for unknown and comes first. Only c names
    // its players; the others get a dash.
    const row_t rows[] = {{"a", -1}, {"b", 900}, {"c 2/4", 12}, {"d", 12}, {"e", 0}, {"f", -1}};
    for (int i = 0; i < 6; i++) M_AddJoinServer(rows[i].info, rows[i].ping, ServerAddress(i), nullptr);
    const std::vector<std::string> expected = {"  -      0 e", " 2/4    12 c", "  -     12 d",
                                               "  -    900 b", "  -     -- a", "  -     -- f"};
    EXPECT_EQ(Rows(), expected);
}

TEST_F(JoinMenu, AFullListDropsTheRestAndSaysSoOncePerSearch)
{
    Run("menu_joinserver\n");
    const char* message = "server list full (128 servers); the others are not shown";
    for (int search = 0; search < 2; search++) {
        dvxtest::PrintCapture capture;
        // Three more than the list holds, so the message has three occasions to appear and may use
        // just one.
        AddServers(131, 10);
        EXPECT_EQ(M_JoinServerCount(), 128);
        const std::string printed = capture.Text();
        const size_t first = printed.find(message);
        EXPECT_NE(first, std::string::npos);
        EXPECT_EQ(printed.find(message, first + 1), std::string::npos);
        m_joinserver_page.cursor = 2;   // refresh server list
        Key(K_ENTER);
        // The refresh empties the list and also allows the message again, which the second round
        // checks.
        EXPECT_EQ(M_JoinServerCount(), 0);
    }
    // One search on opening and one for each of the two refreshes.
    EXPECT_EQ(queries, 3);
}

TEST_F(JoinMenu, RowsFollowTheScreenHeight)
{
    struct row_t {
        int height, rows;
    };
    // A row takes 10 units and the rest of the page 128: 328 gives (328 - 128) / 10 = 20, and 480
    // gives 35 after rounding down. The result is held between 8 and 40, which the heights of 200
    // and 600 show.
    const row_t rows[] = {{200, 8}, {207, 8}, {208, 8}, {328, 20}, {480, 35}, {600, 40}, {1080, 40}};
    for (const row_t& r : rows) {
        viddef.height = r.height;
        M_CloseAll();
        Run("menu_joinserver\n");
        EXPECT_EQ(M_JoinRowsShown(), r.rows) << r.height;
    }
}

TEST_F(JoinMenu, ScrollingShowsTheFooterAndKeepsTheCursorRow)
{
    viddef.height = 328;   // 20 rows
    Run("menu_joinserver\n");
    AddServers(50, 10);
    ASSERT_EQ(M_JoinRowsShown(), 20);
    m_joinserver_page.cursor = 3 + 19;   // the last row shown
    // On the last row a further step moves the list and not the cursor, so ten presses scroll by
    // ten.
    for (int i = 0; i < 10; i++) Key(K_DOWNARROW);
    EXPECT_EQ(M_JoinScroll(), 10);
    EXPECT_EQ(m_joinserver_page.cursor, 3 + 19);
    // The first 11 characters hold the player count, the ping and a space.
    EXPECT_EQ(std::string(m_joinserver_page.items[3]->name).substr(11), "server10 box");
    high_chars.clear();
    M_DrawMenus();
    const int column = M_Screen().column;
    const std::string footer = TextAt(high_chars, m_joinserver_page.y + 10 * 20 + 44);
    EXPECT_EQ(footer, "^ 11-30 of 50 servers  v");
    // Finds the leftmost character of the footer row, at 10 * 20 + 44 = 244 below the page's
    // start. Characters of other rows count as far right, so they never win.
    const auto first = std::min_element(high_chars.begin(), high_chars.end(), [&](auto& a, auto& b) {
        const int y = m_joinserver_page.y + 244;
        return (a.y == y ? a.x : 1 << 30) < (b.y == y ? b.x : 1 << 30);
    });
    EXPECT_EQ(first->x, column + m_joinserver_page.x - 16);

    struct key_row_t {
        int key, scroll;
    };
    // Each row goes on from the scroll before it, starting at 10. A page is 19 rows, one less than
    // shown: 10 becomes 29, then the end at 50 - 20 = 30 stops it. The wheel moves by 3, to 27; a
    // page back gives 8, and the next stops at 0.
    const key_row_t keys_and_scrolls[] = {{K_PGDN, 29}, {K_PGDN, 30}, {K_MWHEELUP, 27},
                                          {K_KP_PGUP, 8}, {K_PGUP, 0},  {K_MWHEELDOWN, 3}};
    for (const key_row_t& k : keys_and_scrolls) {
        Key(k.key);
        EXPECT_EQ(M_JoinScroll(), k.scroll) << k.key;
    }
}

TEST_F(JoinMenu, EnterOnARowConnectsAndClosesTheMenus)
{
    Run("menu_joinserver\n");
    const int pending = Cbuf_Pending();
    m_joinserver_page.cursor = 3;
    Key(K_ENTER);   // "<no server>": nothing happens
    EXPECT_EQ(Cbuf_Pending(), pending);
    EXPECT_EQ(cls.key_dest, KEY_MENU);
    AddServers(3, 10);
    // The second server row. The pings rise with the number, so this is the server with address 1.
    m_joinserver_page.cursor = 4;
    Key(K_ENTER);
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    EXPECT_EQ(M_Depth(), 0);
    const std::string command = std::string("connect ") + NET_AddressToText(ServerAddress(1)) + "\n";
    // The command's length is compared instead of running it, so no connection is tried.
    EXPECT_EQ(Cbuf_Pending() - pending, static_cast<int>(command.size()));
}

TEST_F(JoinMenu, AddressBookEditsNineAddressesAndEscapeStoresThem)
{
    Cvar_SetString("adr2", "10.0.0.2");
    Run("menu_joinserver\n");
    m_joinserver_page.cursor = 0;
    Key(K_ENTER);
    ASSERT_EQ(m_addressbook_page.item_count, 9);
    EXPECT_EQ(m_addressbook_page.items[8]->y, 18 * 8);
    auto* third = reinterpret_cast<menu_field_t*>(m_addressbook_page.items[2]);
    EXPECT_STREQ(third->text, "10.0.0.2");
    m_addressbook_page.cursor = 2;
    // The cursor opens at 0, so the first letter replaces the old address and the others follow
    // it.
    for (char c : std::string("host:31510")) Key(c);
    EXPECT_STREQ(Cvar_StringOf("adr2"), "10.0.0.2");   // kept until the book is left
    Key(K_ESCAPE);
    EXPECT_STREQ(Cvar_StringOf("adr2"), "host:31510");
    EXPECT_STREQ(Cvar_StringOf("adr0"), "");
    // Leaving the book stores all nine fields, so the cvar of an untouched one exists as well.
    EXPECT_NE(Cvar_Lookup("adr8"), nullptr);
    EXPECT_EQ(M_Depth(), 1);   // back in the join menu
    EXPECT_EQ(cls.key_dest, KEY_MENU);
}

// ---------------------------------------------------------------------------------------
// Video menu

TEST_F(Menus, ModeNamesShowCommonAspectRatios)
{
    struct row_t {
        int width, height;
        const char* name;
    };
    // A ratio is named when it lies within 1%: 1366 / 768 is 1.779 against 1.778 for 16:9. A
    // square mode matches none and is shown by its size alone.
    const row_t rows[] = {
        {2560, 1440, "2560 x 1440 - 16:9"}, {1366, 768, "1366 x 768 - 16:9"},  {1280, 1024, "1280 x 1024 - 5:4"},
        {640, 480, "640 x 480 - 4:3"},       {1680, 1050, "1680 x 1050 - 16:10"}, {2520, 1080, "2520 x 1080 - 21:9"},
        {5120, 1440, "5120 x 1440 - 32:9"},  {1440, 960, "1440 x 960 - 3:2"},    {1000, 1000, "1000 x 1000"},
        {2560, 1080, "2560 x 1080"},   // 2.37: more than 1% from 21:9
    };
    for (const row_t& r : rows) {
        char name[32];
        VID_ModeName(r.width, r.height, name, sizeof name);
        EXPECT_STREQ(name, r.name);
    }
}

TEST_F(Menus, VideoMenuReadsItsCvarsWhenBuilt)
{
    struct row_t {
        const char* cvar;
        const char* value;
        const char* label;
        const char* shown;
    };
    // Uneven values still find a choice. 110 lies midway between 100 and 120 and takes the first,
    // 115 is nearer to 120. The lighting switches drop the fraction, so 1.9 counts as 1,
    // "partial". A size may be written with blanks and a capital X.
    const row_t rows[] = {
        {"r_maxfps", "110", "fps limit", "100"},        // halfway: the earlier entry
        {"r_maxfps", "115", "fps limit", "120"},
        {"r_maxfps", "0", "fps limit", "no limit"},
        {"gl_swapinterval", "-1", "vertical sync", "adaptive"},
        {"gl_swapinterval", "3", "vertical sync", "on"},
        {"hudsize", "-5", "hud size", "classic"},
        {"gl_anisotropy", "3", "anisotropic filter", "2x"},
        {"r_directional_lighting", "1.4", "directional lighting", "on"},
        {"gl_dynamic", "1.9", "dynamic lighting", "partial"},
        {"vid_size", "100x100", "windowed resolution", "1024 x 768 - 4:3"},   // too small: gl_mode 3 holds
        {"vid_size", "2560 X 1440", "windowed resolution", "2560 x 1440 - 16:9"},
    };
    for (const row_t& r : rows) {
        // Both size cvars are reset before the row's own is set; the other way round the reset
        // would wipe out the vid_size rows.
        Cvar_SetString("gl_mode", "3");
        Cvar_SetString("vid_size", "");
        Cvar_SetString(r.cvar, r.value);
        M_CloseAll();
        Run("menu_video\n");
        ASSERT_EQ(M_Depth(), 1);
        const menu_item_t* item = Find(m_video_gl_page, r.label);
        ASSERT_NE(item, nullptr) << r.label;
        EXPECT_STREQ(Choice(item), r.shown) << r.cvar << " " << r.value;
    }
    Cvar_SetString("gl_shadows", "5");
    Run("menu_video\n");
    // Opening the page also writes back a value that is out of range: 5 becomes the highest
    // choice, 2.
    EXPECT_STREQ(Cvar_StringOf("gl_shadows"), "2");
    EXPECT_EQ(Find(m_video_gl_page, "accept changes")->y, 270);
}

TEST_F(Menus, VideoMenuAppliesOnEnterAndEscapeLeavesTheCvars)
{
    Cvar_SetString("vid_ref", "gl");
    Cvar_SetString("gl_mode", "3");
    Cvar_SetString("vid_size", "2560x1440");
    Cvar_SetString("r_maxfps", "60");
    Cvar_SetString("showfps", "0");
    Run("menu_video\n");
    Find(m_video_gl_page, "driver");
    Key(K_LEFTARROW);   // the software choice springs back
    EXPECT_STREQ(Choice(Find(m_video_gl_page, "driver")), "[default OpenGL]");
    Key(K_RIGHTARROW);
    Find(m_video_gl_page, "fps limit");
    Key(K_RIGHTARROW);
    Key(K_ESCAPE);
    EXPECT_EQ(M_Depth(), 0);
    // The limit had been moved on the page, but Escape throws that away.
    EXPECT_STREQ(Cvar_StringOf("r_maxfps"), "60");
    EXPECT_STREQ(Cvar_StringOf("gl_driver"), "opengl32");

    Run("menu_video\n");
    Find(m_video_gl_page, "fps limit");
    Key(K_RIGHTARROW);
    // Cleared right before Enter, so a mark found afterwards can only come from accepting the
    // page.
    Cvar_Lookup("vid_ref")->modified = 0;
    Key(K_ENTER);   // Enter on a spin accepts everything
    EXPECT_EQ(M_Depth(), 0);
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    EXPECT_NE(Cvar_Lookup("vid_ref")->modified, 0);   // the renderer restarts
    // The entry after 60 in the list of limits.
    EXPECT_STREQ(Cvar_StringOf("r_maxfps"), "75");
    EXPECT_STREQ(Cvar_StringOf("vid_size"), "2560x1440");
    EXPECT_STREQ(Cvar_StringOf("gl_mode"), "3");
    EXPECT_STREQ(Cvar_StringOf("vid_ref"), "gl");
    EXPECT_STREQ(Cvar_StringOf("showfps"), "0");

    Run("menu_video\n");
    Find(m_video_gl_page, "windowed resolution");
    Key(K_LEFTARROW);   // below 2560 x 1440 on a list of the built-in modes: 1600 x 1200
    Find(m_video_gl_page, "screen size");
    Key(K_LEFTARROW);
    // Read before the page is accepted, since this slider does not wait for that.
    EXPECT_STREQ(Cvar_StringOf("viewsize"), "100");   // set as the slider moves
    Find(m_video_gl_page, "accept changes");
    Key(K_ENTER);
    // The size chosen is one of the built-in modes, so its number is stored and vid_size is
    // emptied. A size left there would take precedence over the mode the next time the page is
    // built.
    EXPECT_STREQ(Cvar_StringOf("gl_mode"), "6");
    EXPECT_STREQ(Cvar_StringOf("vid_size"), "");
}

}  // namespace
