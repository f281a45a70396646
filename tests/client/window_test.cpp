// The game window: window events handed to the window procedure (moves, sizes, repaints) and
// the display-mode list in-process; and on a private display, driven by xdotool, a held key
// runs its "+" command once and its "-" command once, typing at the console runs the line,
// taking the focus away releases the held keys, moving the window keeps its position cvars,
// and the keyboard grab and the Alt+Tab watch report their outcomes; temporary entities a game
// module sends show in the window and fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_mouse.h"
#include "client/cl_window.h"
#include "client/keys.h"
#include "common/common.h"
#include "client/scene/scene.h"
#include "tests/client/live_process.h"
#include "tests/support/engine_core.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"
#include "tests/support/sound_peaks.h"
#include "shared/protocol.h"
#include "tools/lib/anim_sidecars.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/gltf_writer.h"
#include "tools/lib/pak_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/sp2_writer.h"
#include "tools/lib/wall_pics.h"

namespace {

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Script steps that wait on what the engine writes to engine.txt (after the line MARK when
// given), for a whole line (echo ends it with a space), or retype a console query until its
// answer shows: keys sent before the window takes them are lost, and a loaded machine may take
// many seconds for any step.
const char* const kDriveSteps = R"SH(
shown() { sed -n "/^${2:-}/,\$p" engine.txt | grep -q $3 -- "$1"; }
# The first miss ends the run: every later step would only wait out its own time in turn, and
# together they outlast the test's limit.
miss() {
  echo "NOT SEEN: $1"
  kill "$engine" 2>/dev/null; sleep 2; kill -9 "$engine" 2>/dev/null
  cat engine.txt; exit 1
}
seen() { for i in $(seq 600); do shown "$1" "${2:-}" -F && return 0; sleep 0.1; done; miss "$1"; }
seenline() { for i in $(seq 600); do shown "^$1 *\$" "" -E && return 0; sleep 0.1; done; miss "$1"; }
ask() {
  for i in $(seq 30); do
    xdotool type --delay 20 "$1"; xdotool key Return
    for j in $(seq 20); do shown "$2" "${3:-}" -F && return 0; sleep 0.1; done
  done
  miss "$2"
}
# xdotool's own waits have no end: the program's window, and the focus on it, get a minute.
window() { timeout 60 xdotool search --sync --name '^Drovack$' | head -1; }
focus() { timeout 60 xdotool windowfocus --sync "$1" || miss "the focus"; }
# The program's end, within a minute (a quit typed into a window that lost it would leave it on).
ended() { for i in $(seq 600); do kill -0 "$engine" 2>/dev/null || return 0; sleep 0.1; done; miss "the program's end"; }
)SH";

class WindowEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();
        Key_Startup();
        cls = {};
        cls.state = CA_DISCONNECTED;
        cls.headless = 1;   // no renderer: the events come from the test
        viddef = {SCR_DEFAULT_WIDTH, SCR_DEFAULT_HEIGHT};
        scr_dirty = {0, 0, -1, -1};
        vid_window = {};
        IN_Startup();
        VID_Startup();
        vid_window.active = true;
        in_mouse_state.active = true;   // captured
    }
    void TearDown() override
    {
        IN_Shutdown();
        VID_WindowShutdown();   // the window's focus and minimising stay with this test
        Key_Shutdown();
    }

    static void Send(Uint8 what, int data1 = 0, int data2 = 0)
    {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = what;
        event.window.data1 = data1;
        event.window.data2 = data2;
        VID_WindowProc(&event);
    }
};

// A move by hand becomes the position cvars without marking them, so the next video check does
// not move the window back; the mouse is captured afresh. In fullscreen a move changes nothing.
TEST_F(WindowEvents, MoveKeepsThePositionAndRecapturesTheMouse)
{
    Send(SDL_WINDOWEVENT_MOVED, 140, 90);
    EXPECT_STREQ(Cvar_StringOf("vid_xpos"), "140");
    EXPECT_STREQ(Cvar_StringOf("vid_ypos"), "90");
    EXPECT_EQ(Cvar_Lookup("vid_xpos")->modified, 0);
    EXPECT_EQ(Cvar_Lookup("vid_ypos")->modified, 0);
    EXPECT_TRUE(vid_window.mouse_wanted);
    EXPECT_FALSE(in_mouse_state.active);

    Cvar_SetString("vid_fullscreen", "1");
    in_mouse_state.active = true;
    Send(SDL_WINDOWEVENT_MOVED, 7, 8);
    EXPECT_STREQ(Cvar_StringOf("vid_xpos"), "140");
    EXPECT_TRUE(in_mouse_state.active);
}

TEST_F(WindowEvents, SizeRecapturesTheMouseUnlessMinimised)
{
    struct row_t {
        bool minimised, fullscreen, recaptured;
    };
    for (const row_t& row : {row_t{false, false, true}, row_t{true, false, false}, row_t{false, true, false}}) {
        SCOPED_TRACE(row.minimised * 10 + row.fullscreen);
        Cvar_SetString("vid_fullscreen", row.fullscreen ? "1" : "0");
        vid_window.minimised = row.minimised;
        vid_window.mouse_wanted = false;
        in_mouse_state.active = true;
        Send(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600);
        EXPECT_EQ(!in_mouse_state.active, row.recaptured);
        EXPECT_EQ(vid_window.mouse_wanted, row.recaptured);
    }
}

TEST_F(WindowEvents, RepaintMarksTheWholeScreen)
{
    SCR_AddDirtyPoint(10, 20);
    Send(SDL_WINDOWEVENT_EXPOSED);
    EXPECT_EQ(scr_dirty.x1, 0);
    EXPECT_EQ(scr_dirty.y1, 0);
    EXPECT_EQ(scr_dirty.x2, SCR_DEFAULT_WIDTH - 1);
    EXPECT_EQ(scr_dirty.y2, SCR_DEFAULT_HEIGHT - 1);
}

// Losing the focus releases the mouse and ends the wish for it; getting it back asks again.
TEST_F(WindowEvents, FocusFollowsActivation)
{
    Send(SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_FALSE(vid_window.active);
    EXPECT_FALSE(vid_window.mouse_wanted);
    EXPECT_FALSE(in_mouse_state.active);
    Send(SDL_WINDOWEVENT_FOCUS_GAINED);
    EXPECT_TRUE(vid_window.active);
    EXPECT_TRUE(vid_window.mouse_wanted);
    Send(SDL_WINDOWEVENT_MINIMIZED);
    EXPECT_FALSE(vid_window.active);
    EXPECT_TRUE(vid_window.minimised);
}

// With Num Lock on, keypad 8 at the console only types its character; with Num Lock off, or
// in the game, it is the key KP_UPARROW.
TEST_F(WindowEvents, KeypadWithNumLockTypesAtTheConsole)
{
    struct row_t {
        int dest;
        Uint16 mod;
        bool key_event;
    };
    for (const row_t& row : {row_t{KEY_CONSOLE, KMOD_NUM, false}, row_t{KEY_CONSOLE, KMOD_NONE, true},
                             row_t{KEY_GAME, KMOD_NUM, true}}) {
        SCOPED_TRACE(row.dest * 10 + (row.mod != 0));
        cls.key_dest = row.dest;
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = SDLK_KP_8;
        event.key.keysym.scancode = SDL_SCANCODE_KP_8;
        event.key.keysym.mod = row.mod;
        VID_WindowProc(&event);
        EXPECT_EQ(keys[K_KP_UPARROW].down, row.key_event);
        event.type = SDL_KEYUP;
        VID_WindowProc(&event);
        EXPECT_FALSE(keys[K_KP_UPARROW].down);
    }
}

// Alt+Enter turns vid_fullscreen 0 into 1 and any other value into 0, and is no key event;
// F4 without Alt is an ordinary key.
TEST_F(WindowEvents, AltEnterTogglesFullscreen)
{
    cls.key_dest = KEY_GAME;
    auto press = [](SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = sym;
        event.key.keysym.scancode = scancode;
        event.key.keysym.mod = mod;
        VID_WindowProc(&event);
    };
    for (auto [before, after] : {std::pair{"0", "1"}, {"1", "0"}, {"2", "0"}}) {
        Cvar_SetString("vid_fullscreen", before);
        press(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
        EXPECT_STREQ(Cvar_StringOf("vid_fullscreen"), after) << before;
    }
    EXPECT_FALSE(keys[K_ENTER].down);
    press(SDLK_F4, SDL_SCANCODE_F4, KMOD_NONE);
    EXPECT_TRUE(keys[K_F1 + 3].down);
}

// The window is pumped while a server's line prepares a level. A close request then (the
// window's close button, Alt+F4) queues the player's quit, which the filter of server commands
// lets through untouched.
std::vector<cmd_origin_t> quit_origins;
std::vector<std::string> filtered_commands;
TEST_F(WindowEvents, CloseRequestsDuringAServersLineQueueThePlayersQuit)
{
    Cmd_AddCommand("quit", [] { quit_origins.push_back(Cmd_CurrentOrigin()); });
    Cmd_SetPeerFilter([] {
        filtered_commands.push_back(Cmd_ArgAt(0));
        return false;
    });
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_Event alt_f4{};
    alt_f4.type = SDL_KEYDOWN;
    alt_f4.key.keysym.sym = SDLK_F4;
    alt_f4.key.keysym.scancode = SDL_SCANCODE_F4;
    alt_f4.key.keysym.mod = KMOD_LALT;
    for (const auto& [name, event] : {std::pair{"close button", close}, std::pair{"Alt+F4", alt_f4}}) {
        SCOPED_TRACE(name);
        quit_origins.clear();
        filtered_commands.clear();
        {
            const cmd_origin_scope_t server(cmd_origin_t::peer);
            VID_WindowProc(&event);
        }
        Cbuf_ExecuteAll();
        EXPECT_EQ(quit_origins, std::vector<cmd_origin_t>{cmd_origin_t::local});
        EXPECT_TRUE(filtered_commands.empty());
    }
}

// SDL's quit event, which SIGINT and SIGTERM become, ends the program at once, even inside a
// server's line: nothing waits in the command buffer for a filter to refuse.
using WindowEventsDeath = WindowEvents;
TEST_F(WindowEventsDeath, QuitEventEndsTheProgramAtOnce)
{
    EXPECT_EXIT(
        {
            Cmd_SetPeerFilter([] { return false; });
            const cmd_origin_scope_t server(cmd_origin_t::peer);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            VID_WindowProc(&quit);
            Cbuf_ExecuteAll();
            std::exit(2);
        },
        ::testing::ExitedWithCode(0), "");
}

// Keys go by position: the main block's Enter is ENTER and the keypad's KP_ENTER, the cursor
// block's arrows are arrows and the keypad's are KP_ names; keys the PC keyboard lacks are none.
TEST(WindowKeys, ScanCodesGiveThePositionsKeys)
{
    struct row_t {
        SDL_Scancode sdl;
        int key;
    } const rows[] = {
        {SDL_SCANCODE_RETURN, K_ENTER},     {SDL_SCANCODE_KP_ENTER, K_KP_ENTER},
        {SDL_SCANCODE_SLASH, '/'},          {SDL_SCANCODE_KP_DIVIDE, K_KP_SLASH},
        {SDL_SCANCODE_UP, K_UPARROW},       {SDL_SCANCODE_KP_8, K_KP_UPARROW},
        {SDL_SCANCODE_DELETE, K_DEL},       {SDL_SCANCODE_KP_PERIOD, K_KP_DEL},
        {SDL_SCANCODE_HOME, K_HOME},        {SDL_SCANCODE_KP_7, K_KP_HOME},
        {SDL_SCANCODE_Q, 'q'},              {SDL_SCANCODE_GRAVE, '`'},
        {SDL_SCANCODE_KP_MULTIPLY, '*'},    {SDL_SCANCODE_RALT, K_ALT},
        {SDL_SCANCODE_F11, K_F1 + 10},      {SDL_SCANCODE_PAUSE, K_PAUSE},
        {SDL_SCANCODE_NONUSBACKSLASH, 0},   {SDL_SCANCODE_LGUI, 0},
    };
    for (const row_t& row : rows) EXPECT_EQ(VID_ScanToKey(VID_KeyParam(row.sdl)), row.key) << row.sdl;
    EXPECT_EQ(VID_ScanToKey(128L << 16), 0);
    EXPECT_EQ(VID_ScanToKey(58L << 16), 0);   // caps lock
}

TEST(VideoModes, SortedWithoutDuplicateSizes)
{
    vid_mode_count = 0;
    VID_AddMode(800, 600, 75);
    VID_AddMode(640, 480, 60);
    VID_AddMode(640, 480, -1);   // a negative rate keeps the known one
    VID_AddMode(800, 480, 0);
    VID_AddMode(640, 400, 70);
    ASSERT_EQ(vid_mode_count, 4);
    const int expected[][3] = {{640, 400, 70}, {640, 480, 60}, {800, 480, 0}, {800, 600, 75}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(vid_modes[i].width, expected[i][0]) << i;
        EXPECT_EQ(vid_modes[i].height, expected[i][1]) << i;
        EXPECT_EQ(vid_modes[i].refresh, expected[i][2]) << i;
    }
    for (int i = 0; vid_mode_count < VID_MAX_MODES; i++) VID_AddMode(1000 + i, 700, 60);
    VID_AddMode(320, 200, 60);   // the list is full
    EXPECT_EQ(vid_modes[0].width, 640);
    vid_mode_count = 0;
}

TEST(Window, KeysTypingAndFocus)
{
    const std::string dir = dvxtest::ScratchDir();
    dvxtest::PlaceEngine(dir);
    dvxtest::WriteSampleGame(dir);
    std::filesystem::copy_file(dvxtest::BinDir() + "/ref_dvx.so", dir + "/ref_dvx.so");
    std::ofstream(dir + "/main/autoexec.cfg") << "alias +mark \"echo mark down\"\n"
                                                 "alias -mark \"echo mark up\"\n"
                                                 "bind F5 +mark\n"
                                                 "alias +held \"echo held down\"\n"
                                                 "alias -held \"echo held up\"\n"
                                                 "bind F6 +held\n";
    // The engine writes to a file the script shows at the end, with the script's own marks
    // between its lines. Each step waits for what the engine shows, however slowly a loaded
    // machine runs it.
    std::ofstream(dir + "/drive.sh") << R"SH(set -u
./drovack_dvx +set cl_headless 0 +set gl_driver opengl32 >> engine.txt 2>&1 &
engine=$!
)SH" << kDriveSteps << R"SH(
win=$(window); [ -n "$win" ] || miss "the window"
focus "$win"
ask cl_headless '"cl_headless" is'
xdotool keydown F5; seen 'mark down'; xdotool keyup F5
seen 'mark up'
xdotool type --delay 30 "echo hi"; xdotool key Return
seenline hi
xdotool keydown F6; seen 'held down'
echo FOCUS-AWAY >> engine.txt
xdotool windowfocus "$(xwininfo -root | awk '/Window id:/{print $4}')"
seen 'held up'
echo KEY-UP >> engine.txt
xdotool keyup F6
focus "$win"
ask cl_headless '"cl_headless" is' KEY-UP
xdotool type --delay 30 "quit"; xdotool key Return
ended
wait $engine
echo "engine exit $?"
cat engine.txt
)SH";
    auto r = dvxtest::RunProgram(dvxtest::SourceDir() + "/scripts/with_display.sh", dir, {"bash", "drive.sh"}, "", 240);
    const std::string& out = r.output;
    ASSERT_EQ(r.exit_code, 0) << out;
    EXPECT_NE(out.find("engine exit 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
    EXPECT_EQ(Count(out, "mark down"), 1u) << out;
    EXPECT_EQ(Count(out, "mark up"), 1u) << out;
    EXPECT_LT(out.find("mark down"), out.find("mark up")) << out;
    EXPECT_NE(out.find("\nhi"), std::string::npos) << out;
    // Released when the focus went, before the key itself came up; nothing while unfocused.
    EXPECT_EQ(Count(out, "held down"), 1u) << out;
    EXPECT_EQ(Count(out, "held up"), 1u) << out;
    const size_t away = out.find("FOCUS-AWAY"), up = out.find("held up"), key_up = out.find("KEY-UP");
    ASSERT_NE(up, std::string::npos) << out;
    EXPECT_LT(away, up) << out;
    EXPECT_LT(up, key_up) << out;
}

// Moving the window by hand updates vid_xpos and vid_ypos and the next frames leave it there;
// setting vid_xpos moves it. With win_allowalttab 0 the keyboard is grabbed: Alt+Tab is
// swallowed and the next video check logs it "blocked". Without the grab, Alt held over three
// Esc presses is one watch; Alt+Tab and Alt+Esc that do not leave the game are "lost", and
// the warning comes once.
TEST(Window, MovesAndAltTabDiagnostics)
{
    const std::string dir = dvxtest::ScratchDir();
    dvxtest::PlaceEngine(dir);
    dvxtest::WriteSampleGame(dir);
    std::filesystem::copy_file(dvxtest::BinDir() + "/ref_dvx.so", dir + "/ref_dvx.so");
    // Escape opens the main menu: the chat toggle closes it again and gives the console the keys.
    std::ofstream(dir + "/main/autoexec.cfg") << "bind F9 togglechat\n";
    // Alt+Esc waits until the grab is gone, not only until the cvar reads 1: the video check
    // that drops it may come frames later.
    std::ofstream(dir + "/drive.sh") << R"SH(set -u
./drovack_dvx +set cl_headless 0 +set gl_driver opengl32 +set con_loglevel "info,input=debug" \
  +set win_allowalttab 0 >> engine.txt 2>&1 &
engine=$!
)SH" << kDriveSteps << R"SH(
# Repeats a step (a move, or a typed command) until the window stands at the position: a move
# the engine has not seen yet can be undone by its own placement, and typed keys can be lost.
until_at() {
  local where=$1; shift
  for i in $(seq 30); do
    "$@"
    for j in $(seq 20); do xdotool getwindowgeometry "$win" | grep -q "Position: $where" && return 0; sleep 0.1; done
  done
  miss "$where"
}
set_xpos() { xdotool type --delay 20 "vid_xpos $1"; xdotool key Return; }
win=$(window); [ -n "$win" ] || miss "the window"
# The engine places its window while it starts: a move before then is undone.
seen '[core] startup '
focus "$win"
until_at 100,120 xdotool windowmove --sync "$win" 100 120
echo "AFTER-MOVE $(xdotool getwindowgeometry "$win" | grep Position)" >> engine.txt
ask vid_xpos '"vid_xpos" is'
xdotool keydown alt; xdotool key Tab; xdotool keyup alt
until_at 200,120 set_xpos 200
echo "AFTER-SET $(xdotool getwindowgeometry "$win" | grep Position)" >> engine.txt
seen 'alttab_seq=1 '
xdotool type --delay 20 "win_allowalttab 1"; xdotool key Return
ask vid_winstate 'allowalttab=1 alttab_disabled=0 hook=0 '
xdotool keydown alt; xdotool key Escape; xdotool key Escape; xdotool key Escape; xdotool keyup alt
seen 'alttab_seq=2 '
xdotool key F9
xdotool keydown alt; xdotool key Tab; xdotool keyup alt
seen 'alttab_seq=3 '
echo FINAL-STATE >> engine.txt
xdotool type --delay 20 "vid_winstate"; xdotool key Return
seen 'win.state ' FINAL-STATE
xdotool type --delay 20 "quit"; xdotool key Return
ended
wait $engine
echo "engine exit $?"
cat engine.txt
)SH";
    auto r = dvxtest::RunProgram(dvxtest::SourceDir() + "/scripts/with_display.sh", dir, {"bash", "drive.sh"}, "", 240);
    const std::string& out = r.output;
    ASSERT_EQ(r.exit_code, 0) << out;
    EXPECT_NE(out.find("engine exit 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
    EXPECT_NE(out.find("AFTER-MOVE   Position: 100,120"), std::string::npos) << out;
    EXPECT_NE(out.find("\"vid_xpos\" is \"100\""), std::string::npos) << out;
    EXPECT_NE(out.find("AFTER-SET   Position: 200,120"), std::string::npos) << out;
    // Whether Alt's release is recorded before the outcome depends on how fast the events come
    // (held_ms -1 or the few milliseconds it was held): only the decision and outcome are fixed.
    EXPECT_NE(out.find("input.alttab alttab_seq=1 key=tab decision=swallow outcome=blocked presses=1 held_ms="),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("input.alttab alttab_seq=2 key=esc decision=pass outcome=lost presses=3 "), std::string::npos)
        << out;
    EXPECT_NE(out.find("input.alttab alttab_seq=3 key=tab decision=pass outcome=lost presses=1 "), std::string::npos)
        << out;
    EXPECT_EQ(Count(out, "WARNING: Alt+Tab did not leave the game (vid_winstate shows the window's state).\n"), 1u)
        << out;
    // The state after the Alt+Tab that stayed in the game, not the earlier checks of the grab.
    const std::string last = out.substr(std::min(out.find("FINAL-STATE"), out.size()));
    EXPECT_NE(last.find("win.state fg_self=1 fg_class=Drovack "), std::string::npos) << out;
    EXPECT_NE(last.find("window_xywh=200,120,"), std::string::npos) << out;
    EXPECT_NE(last.find("allowalttab=1 alttab_disabled=0 hook=0 hook_err=0 "), std::string::npos) << out;
}

// Menu steps: each writes its mark, presses its keys and waits for what the engine answers
// after the mark; probe repeats a key until its answer shows (keys before the window takes
// them are lost).
const char* const kMenuSteps = R"SH(
step() { local mark=$1 text=$2; shift 2; echo "$mark" >> engine.txt; xdotool key --delay 150 "$@"; seen "$text" "$mark"; }
either() {
  local mark=$1 pattern=$2; shift 2
  echo "$mark" >> engine.txt; xdotool key --delay 150 "$@"
  for i in $(seq 600); do shown "$pattern" "$mark" -E && return 0; sleep 0.1; done; miss "$pattern"
}
probe() {
  local mark=$1 text=$2 key=$3
  echo "$mark" >> engine.txt
  for i in $(seq 30); do
    xdotool key "$key"
    for j in $(seq 20); do shown "$text" "$mark" -F && return 0; sleep 0.1; done
  done
  miss "$text"
}
# A screenshot by the key bound to it (F6 unless given) until its file shows.
shoot() {
  for i in $(seq 30); do
    xdotool key ${2:-F6}
    for j in $(seq 20); do [ -s "main/scrnshot/$1.tga" ] && return 0; sleep 0.1; done
  done
  miss "$1"
}
)SH";

// Copies the sample game into dir: the program runs from its own folder, beside its renderer
// and game module.
void CopySample(const std::string& dir)
{
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", dir, std::filesystem::copy_options::recursive);
}

// Starts the windowed program in dir with the arguments, runs the steps against it on a private
// display and returns what the script and the program wrote (the program's output last).
dvxtest::run_result_t DriveMenus(const std::string& dir, const std::string& args, const std::string& steps)
{
    std::ofstream(dir + "/drive.sh") << "set -u\n"
                                     << dvxtest::BinDir() << "/drovack_dvx +set cl_headless 0 +set gl_driver opengl32 "
                                     << "+set gl_mode 0 +set con_loglevel info,sound=debug " << args
                                     << " >> engine.txt 2>&1 &\nengine=$!\n"
                                     << kDriveSteps << kMenuSteps << steps
                                     << "kill -0 $engine 2>/dev/null && { echo 'NOT SEEN: the end'; kill $engine; }\nended\n"
                                     << "wait $engine\necho \"engine exit $?\"\ncat engine.txt\n";
    return dvxtest::RunProgram(dvxtest::SourceDir() + "/scripts/with_display.sh", dir, {"bash", "drive.sh"}, "", 240);
}

// In a single-player game on the sample box room: Escape opens the main menu and pauses the
// game, Escape again closes it with the two menu sounds and the game runs on; the game menu's
// save entry hands the server its save command and the load menu its load command; Up on the
// first entry of the main menu and Enter bring up the quit screen, whose "y" ends the program.
TEST(Window, MenusPauseTheGameSaveLoadAndQuit)
{
    const std::string dir = dvxtest::ScratchDir();
    CopySample(dir);
    std::ofstream(dir + "/main/autoexec.cfg") << "bind F5 paused\n";
    std::filesystem::create_directories(dir + "/main/save/save2");
    std::ofstream(dir + "/main/save/save2/server.ssv", std::ios::binary) << "MENU TEST SLOT";
    auto r = DriveMenus(dir, "+map box", R"SH(
win=$(window); [ -n "$win" ] || miss "the window"
seen 'Box room'
focus "$win"
probe IN-GAME '"paused" is "0"' F5
step OPEN 'menu sound misc/menu1.wav' Escape
step PAUSED '"paused" is "1"' F5
step CLOSE 'menu sound misc/menu3.wav' Escape
step RUNNING '"paused" is "0"' F5
# main menu, game menu (on "medium"), down past the blank line to "save game", slot 1
step SAVE 'Done.' Escape Return Down Down Down Down Return Return
# the load menu opens on the automatic save; slot 1, just saved, is the next line
step LOAD 'Loading game...' Escape Return Down Down Down Return Down Return
seen 'Box room' LOAD
# The level may still be loading: keys go on once the game answers one again.
probe LOADED '"paused" is "0"' F5
step QUIT-SCREEN 'menu sound misc/menu1.wav' Escape Up Return
echo QUIT >> engine.txt
for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key y; sleep 1; done
)SH");
    const std::string& out = r.output;
    ASSERT_EQ(r.exit_code, 0) << out;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
    EXPECT_NE(out.find("engine exit 0"), std::string::npos) << out;
    auto after = [&out](const char* mark) { return out.substr(std::min(out.find(std::string("\n") + mark), out.size())); };
    // Closing: the click of leaving the menu, then the sound of the last menu closing.
    const std::string closing = after("CLOSE");
    EXPECT_LT(closing.find("menu sound misc/menu1.wav"), closing.find("menu sound misc/menu3.wav")) << out;
    // The game was saved into slot 1 and loaded back from it.
    EXPECT_NE(after("SAVE").find("Saving game...\nDone."), std::string::npos) << out;
    const std::string loading = after("LOAD");
    EXPECT_NE(loading.find("Loading game..."), std::string::npos) << out;
    EXPECT_EQ(loading.find("refused"), std::string::npos) << out;
    EXPECT_EQ(loading.find("No such savegame"), std::string::npos) << out;
}

// Disconnected, with the key bindings menu open: a screenshot shows the version text at the
// bottom left and the status bar's text; Enter and a key bind the key to the row's action, a
// third key clears the two before it; and "menu_main; menu_options; menu_main" leaves one menu
// to close, so one Escape closes them all.
TEST(Window, KeysMenuDrawsBindsAndTheStackReturns)
{
    const std::string dir = dvxtest::ScratchDir();
    CopySample(dir);
    std::ofstream(dir + "/main/autoexec.cfg") << "bind F5 \"bind k; bind l; bind m\"\n"
                                                 "bind F6 screenshot\n"
                                                 "bind F7 \"menu_main; menu_options; menu_main\"\n"
                                                 "bind F8 quit\n";
    // The console font's own 8 x 8 glyphs: the high-resolution font would take their place.
    auto r = DriveMenus(dir, "+set r_hires 0 +set screenshot_quality 0 +set screenshot_format tga +menu_keys", R"SH(
win=$(window); [ -n "$win" ] || miss "the window"
seen '[core] startup '
focus "$win"
for i in $(seq 30); do
  xdotool key F6
  for j in $(seq 20); do [ -s main/scrnshot/drovack000.tga ] && break 2; sleep 0.1; done
done
# A binding takes effect when the command buffer next runs: each waits for the one before.
step FIRST '"k" = "+attack"' Return k F5
step SECOND '"l" = "+attack"' Return l F5
step THIRD '"m" = "+attack"' Return m F5
step CLOSE 'menu sound misc/menu3.wav' Escape
step REOPEN 'menu sound misc/menu1.wav' F7
step STACK 'menu sound misc/menu3.wav' Escape
for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key F8; sleep 1; done
)SH");
    const std::string& out = r.output;
    ASSERT_EQ(r.exit_code, 0) << out;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
    EXPECT_NE(out.find("engine exit 0"), std::string::npos) << out;
    const std::string third = out.substr(std::min(out.find("\nTHIRD"), out.size()));
    EXPECT_NE(third.find("\"k\" = \"\""), std::string::npos) << out;
    EXPECT_NE(third.find("\"l\" = \"\""), std::string::npos) << out;
    // F7 left one menu open over the closed stack: one Escape closed it.
    const std::string stack = out.substr(std::min(out.find("\nSTACK"), out.size()));
    EXPECT_EQ(Count(stack, "menu sound misc/menu3.wav"), 1u) << out;

    std::ifstream in(dir + "/main/scrnshot/drovack000.tga", std::ios::binary);
    const std::string tga((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr size_t kHeader = 18;
    ASSERT_GT(tga.size(), kHeader) << out;
    const int width = static_cast<unsigned char>(tga[12]) | static_cast<unsigned char>(tga[13]) << 8;
    const int height = static_cast<unsigned char>(tga[14]) | static_cast<unsigned char>(tga[15]) << 8;
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);
    ASSERT_EQ(tga.size(), kHeader + 640u * 480u * 3u);
    // Rows are stored bottom first; y counts from the top.
    auto rgb = [&](int x, int y) {
        const char* p = &tga[kHeader + 3 * (static_cast<size_t>(height - 1 - y) * width + x)];
        return std::array<int, 3>{static_cast<unsigned char>(p[2]), static_cast<unsigned char>(p[1]),
                                  static_cast<unsigned char>(p[0])};
    };
    auto white = [&](int x, int y) {
        const auto c = rgb(x, y);
        return c[0] >= 253 && c[1] >= 253 && c[2] >= 253;
    };
    // Each text compared glyph for glyph with the sample font, character i at x + 8 i.
    const tool_rgba_t font = Tool_ConsoleFont();
    auto text_matches = [&](const std::string& text, int x0, int y0) {
        int mismatches = 0, ink = 0;
        for (size_t i = 0; i < text.size(); i++) {
            const int code = static_cast<unsigned char>(text[i]);
            for (int row = 0; row < 8; row++)
                for (int col = 0; col < 8; col++) {
                    const int fx = (code & 15) * 8 + col, fy = (code >> 4) * 8 + row;
                    const bool glyph = font.rgba[(static_cast<size_t>(fy) * font.width + fx) * 4 + 3] != 0;
                    ink += glyph;
                    if (glyph != white(x0 + 8 * static_cast<int>(i) + col, y0 + row)) mismatches++;
                }
        }
        return ink > 0 && mismatches == 0;
    };
    EXPECT_TRUE(text_matches(std::string("v") + DVX_RELEASE, 2, 480 - 10));
    // The framework draws its characters a fifth of the width to the right, in capitals.
    const std::string status = "ENTER TO CHANGE, BACKSPACE TO CLEAR";
    const int status_x = 8 * (640 / 16 - static_cast<int>(status.size()) / 2) + 640 / 5;
    EXPECT_TRUE(text_matches(status, status_x, 480 - 8));
    // The bar itself: an even grey from edge to edge where no text lies.
    const auto bar = rgb(630, 476);
    EXPECT_EQ(bar, rgb(status_x - 20, 476));
    EXPECT_NEAR(bar[0], bar[2], 2);
    EXPECT_NE(bar, rgb(630, 480 - 12));   // the bar is 8 rows high
}

}  // namespace

// A listen server for more than one player on the sample box room, the windowed client
// playing on it: holding the sample's forward key (W) moves the player's view (viewpos before and after).
TEST(Window, ListenServerPlayerWalks)
{
    const std::string dir = dvxtest::ScratchDir();
    CopySample(dir);
    std::ofstream(dir + "/main/autoexec.cfg") << "bind F7 viewpos\nbind F8 quit\n";   // W walks: the sample binds it
    const std::string args = "+set port " + std::to_string(dvxtest::FreeGamePort()) +
                             " +set maxclients 4 +set deathmatch 1 +map box";
    auto r = DriveMenus(dir, args, R"SH(
seen 'entered the game'
win=$(window); [ -n "$win" ] || miss "the window"
focus "$win"
probe BEFORE ') : ' F7
xdotool keydown w; sleep 1.5; xdotool keyup w
probe AFTER ') : ' F7
for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key F8; sleep 1; done
)SH");
    const std::string& out = r.output;
    ASSERT_EQ(r.exit_code, 0) << out;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
    auto position = [&out](const char* mark) {
        const size_t at = out.find(std::string("\n") + mark);
        if (at == std::string::npos) return std::string();
        const size_t open = out.find("\n(", at);
        return open == std::string::npos ? std::string() : out.substr(open + 1, out.find('\n', open + 1) - open - 1);
    };
    const std::string before = position("BEFORE"), after = position("AFTER");
    ASSERT_FALSE(before.empty()) << out;
    ASSERT_FALSE(after.empty()) << out;
    EXPECT_NE(before, after) << out;
}

// Without a game, ` opens the main menu and ` again the console over it; "connect" typed there
// joins a dedicated server, and once the player is in the level the keys are the game's: the
// console has gone up (x, bound to an echo, runs its binding instead of being typed).
TEST(Window, ConnectTypedAtTheConsoleGivesTheKeysToTheGame)
{
    const std::string dir = dvxtest::ScratchDir();
    CopySample(dir);
    std::ofstream(dir + "/main/autoexec.cfg") << "bind x \"echo GAME HAS THE KEYS\"\nbind F8 quit\n";
    const std::vector<int> ports = dvxtest::FreeGamePorts(2);
    ASSERT_EQ(ports.size(), 2u);
    const std::string server = std::to_string(ports[0]);
    // Started at the console, disconnected, rather than in the sample's episode.
    auto r = DriveMenus(dir, "+set con_start 1 +set port " + std::to_string(ports[1]), R"SH(
)SH" + dvxtest::BinDir() + "/drovack_dvx +set dedicated 1 +set port " + server +
                                                              R"SH( +set deathmatch 1 +map box > ded.txt 2>&1 < /dev/null &
ded=$!
win=$(window); [ -n "$win" ] || miss "the window"
focus "$win"
step MENU 'menu sound misc/menu1.wav' grave
echo CONSOLE >> engine.txt; xdotool key grave
ask "connect 127.0.0.1:)SH" + server + R"SH(" 'Connecting to' CONSOLE
seen 'entered the game'
probe GAME 'GAME HAS THE KEYS' x
for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key F8; sleep 1; done
kill $ded; wait $ded
)SH");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("NOT SEEN"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("engine exit 0"), std::string::npos) << r.output;
}

// The pistol's casing on the sample box room, with the view weapon held still at one frame and a
// fixed casing seed whose throw comes to rest in view (`cl_casingeject` throws it as a shot
// would): beside a picture of the room once the view is still, one taken in the frame of the
// ejection shows a brass casing below and right of the middle, at the gun's port; one taken once
// the casing log says it lies still shows it lower and smaller, fallen to the floor ahead.
TEST(Window, PistolCasingLeavesTheGunAndFalls)
{
    const std::string dir = dvxtest::ScratchDir();
    CopySample(dir);
    // The sample's descriptor, but not carried by the player's velocity: a standing player's
    // holds one movement step of gravity, so the throw would follow the machine's frame time.
    std::vector<pak_file_t> eject;
    for (pak_file_t& file : Tool_ViewWeaponSidecarFiles())
        if (file.name == "models/weapons/v_colt/pistol.eject")
            eject.push_back({file.name, file.data + "inherit = 0\n"});
    ASSERT_EQ(eject.size(), 1u);
    ASSERT_TRUE(Tool_WritePak(dir + "/main/pak1.pak", eject));
    // The sample's box gun would hide the casing's flight: it is drawn almost clear.
    std::ofstream(dir + "/main/autoexec.cfg") << "set cl_casingseed 13\ngun_next\nset cl_gunalpha 0.05\n"
                                                 "set cl_casinglog casing.txt\n"
                                                 "bind F5 \"screenshot nomsg nohud\"\n"
                                                 "bind F6 \"cl_casingeject; screenshot nomsg nohud\"\n"
                                                 "bind F8 quit\n";
    const std::string args = "+set port " + std::to_string(dvxtest::FreeGamePort()) +
                             " +set maxclients 4 +set deathmatch 1 +set screenshot_quality 0 "
                             "+set screenshot_format tga +map box";
    // A picture counts once the whole of it is written; the casing log is waited on the same way
    // as the engine's output.
    auto r = DriveMenus(dir, args, R"SH(
shots=main/scrnshot
taken() { [ "$(stat -c %s $shots/drovack$1.tga 2>/dev/null)" = 921618 ]; }
picture() { for i in $(seq 600); do taken $1 && return 0; sleep 0.1; done; echo "NOT SEEN: picture $1"; return 1; }
logged() {
  for i in $(seq 600); do grep -q "$1" main/casing.txt 2>/dev/null && return 0; sleep 0.1; done; echo "NOT SEEN: $1"
}
seen 'entered the game'
win=$(window); [ -n "$win" ] || miss "the window"
focus "$win"
for i in $(seq 30); do
  xdotool key F5
  for j in $(seq 30); do taken 000 && break 2; sleep 0.1; done
done
# The player drops onto the floor after spawning: the picture before is one that a picture
# half a second later matches exactly.
still=
for i in $(seq 60); do
  sleep 0.5
  xdotool key F5
  picture 001 || break
  if cmp -s $shots/drovack000.tga $shots/drovack001.tga; then rm $shots/drovack001.tga; still=1; break; fi
  mv $shots/drovack001.tga $shots/drovack000.tga
done
[ -n "$still" ] || echo "NOT SEEN: a still view"
xdotool key F6
picture 001
logged '^R 1 '
xdotool key F5
picture 002
for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key F8; sleep 1; done
cat main/casing.txt
)SH");
    const std::string& out = r.output;
    ASSERT_EQ(r.exit_code, 0) << out;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
    constexpr int kW = 640, kH = 480;
    constexpr size_t kHeader = 18;
    auto read = [&dir](int n) {
        char name[32];
        std::snprintf(name, sizeof name, "drovack%03i.tga", n);
        std::ifstream in(dir + "/main/scrnshot/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string before = read(0), ejected = read(1);
    ASSERT_EQ(before.size(), kHeader + kW * kH * 3u) << out;
    ASSERT_EQ(ejected.size(), before.size()) << out;
    // The pixels of a picture that differ from the one before by more than 2 levels.
    struct blob_t {
        int count = 0;
        double x = 0, y = 0, red = 0, blue = 0;
    };
    auto differ = [&](const std::string& shot) {
        blob_t b;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                const size_t at = kHeader + 3 * (static_cast<size_t>(kH - 1 - y) * kW + x);   // bottom row first
                bool changed = false;
                for (int c = 0; c < 3; c++)
                    changed |= std::abs(static_cast<unsigned char>(shot[at + c]) - static_cast<unsigned char>(before[at + c])) > 2;
                if (!changed) continue;
                b.count++;
                b.x += x;
                b.y += y;
                b.red += static_cast<unsigned char>(shot[at + 2]);
                b.blue += static_cast<unsigned char>(shot[at]);
            }
        if (b.count) {
            b.x /= b.count;
            b.y /= b.count;
            b.red /= b.count;
            b.blue /= b.count;
        }
        return b;
    };
    const blob_t thrown = differ(ejected);
    ASSERT_GT(thrown.count, 0) << out;
    EXPECT_GT(thrown.x, kW / 2) << "the port is on the gun's right";
    EXPECT_GT(thrown.y, kH / 2) << "and below the eye";
    EXPECT_GT(thrown.red, thrown.blue + 40) << "brass";
    // Lying still on the floor ahead, within its life.
    const std::string lying = read(2);
    ASSERT_EQ(lying.size(), before.size()) << out;
    const blob_t fallen = differ(lying);
    ASSERT_GT(fallen.count, 0) << out;
    EXPECT_GT(fallen.y, thrown.y + 20) << "it fell";
    EXPECT_LT(fallen.count, thrown.count) << "farther away on the floor";
}

// A single player given every weapon and its mods on the sample box room holds the swapped
// pistol view (2) and the crowbar (1): the lower half of the view with the weapon drawn differs
// from the same still view with cl_gun 0.
TEST(Window, SinglePlayerSeesTheWeaponHeHolds)
{
    const std::string dir = dvxtest::ScratchDir();
    CopySample(dir);
    constexpr int kW = 640, kH = 480;
    constexpr size_t kHeader = 18;
    auto read = [&dir](const std::string& name) {
        std::ifstream in(dir + "/main/scrnshot/" + name + ".tga", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::ofstream(dir + "/main/autoexec.cfg") << "bind F5 \"set cl_gun 1; screenshot nomsg nohud\"\n"
                                                 "bind F6 \"set cl_gun 0; screenshot nomsg nohud\"\n"
                                                 "bind F7 \"give all; immortal\"\nbind F8 quit\n";
    const std::string args = "+set deathmatch 0 +set maxclients 1 +set developer 1 +set screenshot_quality 0 "
                             "+set screenshot_format tga +map box";
    // Each weapon: shots with the gun until two half a second apart match (raised and still),
    // then one without it.
    auto r = DriveMenus(dir, args, R"SH(
shots=main/scrnshot
taken() { [ "$(stat -c %s $shots/drovack$1.tga 2>/dev/null)" = 921618 ]; }
picture() { for i in $(seq 600); do taken $1 && return 0; sleep 0.1; done; echo "NOT SEEN: picture $1"; return 1; }
win=$(window); [ -n "$win" ] || miss "the window"
seen 'Box room'
focus "$win"
seen '[map] map.load'
for i in $(seq 30); do xdotool key F7; for j in $(seq 20); do shown 'Immortal ON' "" -F && break 2; sleep 0.1; done; done
seen 'Immortal ON'
# The weapon is in the hand once the view stops changing and is no longer the one before the key.
steady() {
  xdotool key F5; picture 000 || return 1
  mv $shots/drovack000.tga $shots/before.tga
  xdotool key $2
  for i in $(seq 60); do
    xdotool key F5; picture 000 || return 1
    sleep 0.5
    xdotool key F5; picture 001 || return 1
    if cmp -s $shots/drovack000.tga $shots/drovack001.tga && ! cmp -s $shots/drovack000.tga $shots/before.tga; then
      rm $shots/drovack001.tga; mv $shots/drovack000.tga $shots/$1-gun.tga; break
    fi
    rm $shots/drovack000.tga $shots/drovack001.tga
  done
  [ -f $shots/$1-gun.tga ] || { echo "NOT SEEN: a still $1"; return 1; }
  xdotool key F6; picture 000 && mv $shots/drovack000.tga $shots/$1-none.tga
}
steady pistol 2
steady crowbar 1
for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key F8; sleep 1; done
)SH");
    const std::string& out = r.output;
    ASSERT_EQ(r.exit_code, 0) << out;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
    for (const char* weapon : {"pistol", "crowbar"}) {
        const std::string with = read(std::string(weapon) + "-gun"), without = read(std::string(weapon) + "-none");
        ASSERT_EQ(with.size(), kHeader + kW * kH * 3u) << weapon << out;
        ASSERT_EQ(without.size(), with.size()) << weapon;
        int lower = 0, upper = 0;
        for (int y = 0; y < kH; y++)   // rows from the top of the view; the file holds the bottom row first
            for (int x = 0; x < kW; x++) {
                const size_t at = kHeader + 3 * (static_cast<size_t>(kH - 1 - y) * kW + x);
                int d = 0;
                for (int c = 0; c < 3; c++)
                    d = std::max(d, std::abs(static_cast<unsigned char>(with[at + c]) - static_cast<unsigned char>(without[at + c])));
                if (d > 8) (y >= kH / 2 ? lower : upper)++;
            }
        EXPECT_GT(lower, 1500) << weapon << ": the weapon shows in the lower half";
        EXPECT_LT(upper, lower / 4) << weapon << ": and only there";
    }
}

// Voting against the dedicated server on the sample box room, with a second, headless player:
// F4 opens "CALL A VOTE", Enter, "item" and Enter call the map vote, the second player's
// vote_yes passes it and the map changes; then the second player calls a vote back to the box
// room and F1 pressed twice casts the window's one yes ballot, which passes it.
TEST(Window, VoteMenuCallsAMapVoteAndF1CastsOneBallot)
{
    const std::string root = dvxtest::ScratchDir();
    const std::string dir = root + "/window", second_dir = root + "/second", server_dir = root + "/server";
    for (const std::string& d : {dir, second_dir, server_dir}) CopySample(d);
    const int port = dvxtest::FreeGamePort();
    dvxtest::LiveProcess server(dvxtest::BinDir() + "/drovack_dvx", server_dir,
                                {"+set", "dedicated", "1", "+set", "port", std::to_string(port), "+set", "deathmatch",
                                 "1", "+set", "maxclients", "4", "+map", "box"});
    ASSERT_TRUE(server.WaitFor("InitGame", 120)) << server.Output();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    std::ofstream(dir + "/main/autoexec.cfg") << "bind F8 quit\n";
    auto r = DriveMenus(dir, "+set clientport 0 +set name window +set con_loglevel info,client=debug +connect " + address,
                        R"SH(
seen 'window entered the game'
exec 3> >(cd )SH" + second_dir + " && " + dvxtest::BinDir() +
                            "/drovack_dvx +set cl_headless 1 +set clientport 0 +set name second +connect " + address +
                            R"SH( > second.txt 2>&1)
seen 'second entered the game'
win=$(window); [ -n "$win" ] || miss "the window"
focus "$win"
probe OPEN 'vote menu: CALL A VOTE' F4
echo CALL >> engine.txt
xdotool key --delay 150 Return; xdotool type --delay 80 item; xdotool key Return
seen 'window called a vote' CALL
echo vote_yes >&3
seen 'Item room' CALL
echo BALLOT >> engine.txt
echo 'cmd callvote map box' >&3
seen 'second called a vote' BALLOT
xdotool key --delay 300 F1 F1
seen 'Box room' BALLOT
echo quit >&3
for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key F8; sleep 1; done
)SH");
    const std::string& out = r.output;
    server.Poll();
    ASSERT_EQ(r.exit_code, 0) << out;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out << server.Output();
    EXPECT_NE(out.find("engine exit 0"), std::string::npos) << out;
    EXPECT_NE(server.Output().find("window called a vote: "), std::string::npos) << server.Output();
    // One ballot: neither a second one refused nor one after the vote ended.
    const std::string ballot = out.substr(std::min(out.find("\nBALLOT"), out.size()));
    EXPECT_EQ(ballot.find("You have already voted."), std::string::npos) << out;
    EXPECT_EQ(ballot.find("No vote is currently active."), std::string::npos) << out;
    server.Type("quit");
}

namespace {

// A screenshot of the whole 640x480 window (TGA, bottom row first).
struct effect_shot_t {
    std::string tga;
    bool Whole() const { return tga.size() == 18u + 640u * 480u * 3u; }
    std::array<int, 3> Pixel(int x, int y) const
    {
        const char* p = &tga[18 + 3 * (static_cast<size_t>(479 - y) * 640 + static_cast<size_t>(x))];
        return {static_cast<unsigned char>(p[2]), static_cast<unsigned char>(p[1]), static_cast<unsigned char>(p[0])};
    }
};

// Pixels of b beyond 2 levels from a in any channel.
struct effect_diff_t {
    int differing = 0;
};
effect_diff_t DiffShots(const effect_shot_t& a, const effect_shot_t& b)
{
    effect_diff_t d;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            const auto p = a.Pixel(x, y), q = b.Pixel(x, y);
            bool differs = false;
            for (int c = 0; c < 3; c++) differs = differs || std::abs(p[c] - q[c]) > 2;
            d.differing += differs;
        }
    return d;
}

}  // namespace

// The windowed client in a game of the mover module on the box room, its camera fixed facing a
// wall: cl_hurt_test 90 reddens the right edge only, gone after 1450 ms; after a shower of rain
// (whose streaks are too few in some pictures to check) the module sends every kind of temporary
// entity at once, and the client shows them with no error and stays in the game.
TEST(Window, TemporaryEntitiesShowAndFade)
{
    const std::string dir = dvxtest::ScratchDir();
    dvxtest::PlaceEngine(dir);
    dvxtest::WriteSampleGame(dir);
    std::filesystem::copy_file(dvxtest::BinDir() + "/ref_dvx.so", dir + "/ref_dvx.so");
    std::filesystem::copy_file(dvxtest::BinDir() + "/testmods/mover/rezud86_dvx.so", dir + "/rezud86_dvx.so");
    for (const pak_file_t& f : Tool_SampleWorldFiles()) {
        const std::filesystem::path path = dir + "/main/" + f.name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << f.data;
    }
    std::filesystem::create_directories(dir + "/main/maps");
    const std::vector<uint8_t> map = Tool_BuildBoxRoom();
    std::ofstream(dir + "/main/maps/box.bsp", std::ios::binary)
        .write(reinterpret_cast<const char*>(map.data()), static_cast<std::streamsize>(map.size()));
    std::ofstream(dir + "/main/autoexec.cfg") << "bind F6 \"screenshot nomsg nohud\"\n"
                                                 "bind F2 \"cl_hurt_test 90; screenshot nomsg\"\n"
                                                 "bind F3 \"cmd tent 37\"\n"
                                                 "bind F9 \"cmd tent all\"\n"
                                                 "bind F8 quit\n";
    std::ofstream(dir + "/drive.sh")
        << "set -u\n./drovack_dvx +set cl_headless 0 +set gl_driver opengl32 +set gl_mode 0 "
        << "+set screenshot_format tga +set screenshot_quality 0 +set maxclients 1 +set cl_stats 1 "
        << "+set cl_gun 0 +set cl_bench_cam \"0 0 64 0 270 0\" +map box >> engine.txt 2>&1 &\nengine=$!\n"
        << kDriveSteps << kMenuSteps << R"SH(
frames() { grep -c '^ent:' engine.txt; }
later() { local seen=$(frames); for i in $(seq 600); do [ "$(frames)" -ge $((seen + $1)) ] && return; sleep 0.1; done; miss frames; }
shoot() {
  for i in $(seq 30); do
    xdotool key ${2:-F6}
    for j in $(seq 20); do [ -s "main/scrnshot/$1.tga" ] && return; sleep 0.1; done
  done
  miss "$1"
}
for i in $(seq 600); do [ "$(frames)" -ge 5 ] && break; sleep 0.1; done
win=$(window); [ -n "$win" ] || miss "the window"
focus "$win"
shoot drovack000
later 10; shoot drovack001
shoot drovack002 F2
sleep 1.6; shoot drovack003
probe RAIN 'tent sent 37' F3; later 2
shoot drovack004
probe ALL-KINDS 'tent sent' F9; later 3
shoot drovack005
later 5
for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key F8; sleep 1; done
kill -0 $engine 2>/dev/null && kill $engine
ended
wait $engine
echo "engine exit $?"
cat engine.txt
)SH";
    const auto r = dvxtest::RunProgram(dvxtest::SourceDir() + "/scripts/with_display.sh", dir, {"bash", "drive.sh"}, "", 240);
    const std::string& out = r.output;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
    EXPECT_NE(out.find("engine exit 0"), std::string::npos) << out;
    // The first picture is taken once the view has settled (its first frames draw the floor a
    // few levels apart); the second is the room without effects.
    effect_shot_t shots[6];
    for (int i = 0; i < 6; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "/main/scrnshot/drovack%03d.tga", i);
        std::ifstream in(dir + name, std::ios::binary);
        shots[i].tga.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_TRUE(shots[i].Whole()) << name << "\n" << out;
    }
    const effect_shot_t& base = shots[1];
    // The hurt indicator: the right edge red, the left one untouched; nothing once it has ended.
    const auto right = shots[2].Pixel(636, 240), right_base = base.Pixel(636, 240);
    EXPECT_GT(right[0], right_base[0] + 20);
    EXPECT_GT(right[0], right[1] + 20);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(shots[2].Pixel(3, 240)[c], base.Pixel(3, 240)[c], 2);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(shots[3].Pixel(636, 240)[c], right_base[c], 2) << "the indicator has ended";
    // Every kind at once: all sent, all shown, no error, and the game goes on.
    int kinds = 0;
    for (const char* fields : TE_PAYLOAD_FIELDS) kinds += fields != nullptr;
    const std::string all = out.substr(std::min(out.find("ALL-KINDS"), out.size()));
    EXPECT_NE(all.find("tent sent " + std::to_string(kinds) + " kinds"), std::string::npos) << out;
    EXPECT_GT(DiffShots(shots[4], shots[5]).differing, 2000);
    for (const char* bad : {"Bad", "bad ", "ERROR", "rror", "overflow"})
        EXPECT_EQ(all.find(bad), std::string::npos) << bad << "\n" << out;
}

namespace {

// Runs the windowed engine on a copy of the sample game (with `files` added loose) in a local
// game of one player on `map`, by default the box room, its camera fixed facing a wall, with
// `script` driving it (kDriveSteps and `later`, waiting on frames, at hand); returns the output
// and the screenshots the script took. The shots are read across the whole view, so the sample's
// crosshair is off.
struct screen_run_t {
    std::string output;
    std::vector<effect_shot_t> shots;
};
screen_run_t RunBoxRoom(const std::string& binds, const std::string& script, int shots,
                        const std::vector<pak_file_t>& files = {}, const std::string& map = "box")
{
    const std::string dir = dvxtest::ScratchDir();
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", dir, std::filesystem::copy_options::recursive);
    for (const pak_file_t& f : files) {
        const std::filesystem::path path = dir + "/main/" + f.name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << f.data;
    }
    std::ofstream(dir + "/main/autoexec.cfg") << binds << "bind F6 \"screenshot nomsg nohud\"\nbind F8 quit\n"
                                              << "set cl_bench_cam \"0 0 64 0 270 0\"\n";
    std::ofstream(dir + "/drive.sh")
        << "set -u\n" << dvxtest::BinDir() << "/drovack_dvx +set cl_headless 0 +set gl_driver opengl32 +set gl_mode 0 "
        << "+set screenshot_format tga +set screenshot_quality 0 +set maxclients 1 +set cl_stats 1 +set cl_gun 0 "
        << "+set crosshair 0 +set scr_conspeed 100 +map " << map << " >> engine.txt 2>&1 &\nengine=$!\n"
        << kDriveSteps << R"SH(
frames() { grep -c '^ent:' engine.txt; }
later() { local seen=$(frames); for i in $(seq 600); do [ "$(frames)" -ge $((seen + $1)) ] && return; sleep 0.1; done; echo "NOT SEEN: frames"; }
stats() { for i in $(seq 600); do tail -n 1 engine.txt | grep -q -- "$1" && return; sleep 0.1; done; echo "NOT SEEN: $1"; }
shot() { for j in $(seq 100); do [ -s "main/scrnshot/$1.tga" ] && return; sleep 0.1; done; echo "NOT SEEN: $1"; }
shoot() {
  for i in $(seq 30); do
    xdotool key ${2:-F6}
    for j in $(seq 20); do [ -s "main/scrnshot/$1.tga" ] && return; sleep 0.1; done
  done
  echo "NOT SEEN: $1"
}
for i in $(seq 600); do [ "$(frames)" -ge 5 ] && break; sleep 0.1; done
win=$(xdotool search --sync --name '^Drovack$' | head -1)
xdotool windowfocus --sync "$win"
later 10
)SH" << script << R"SH(
for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key F8; sleep 1; done
kill -0 $engine 2>/dev/null && kill $engine
wait $engine
echo "engine exit $?"
cat engine.txt
)SH";
    screen_run_t run;
    run.output = dvxtest::RunProgram(dvxtest::SourceDir() + "/scripts/with_display.sh", dir, {"bash", "drive.sh"}, "", 240).output;
    for (int i = 0; i < shots; i++) {
        char name[48];
        std::snprintf(name, sizeof name, "/main/scrnshot/drovack%03d.tga", i);
        std::ifstream in(dir + name, std::ios::binary);
        run.shots.emplace_back();
        run.shots.back().tga.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return run;
}

// Pixels of `shot` inside the rectangle that differ from `base` by more than 2 levels.
int DifferingIn(const effect_shot_t& base, const effect_shot_t& shot, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const auto p = base.Pixel(x, y), q = shot.Pixel(x, y);
            bool differs = false;
            for (int c = 0; c < 3; c++) differs = differs || std::abs(p[c] - q[c]) > 2;
            n += differs;
        }
    return n;
}

}  // namespace

// The test objects, switched on as typed at the console (the cvars exist from the start, so
// the words set them rather than going to the server): the blend tints every pixel halfway to
// its colour, the 32 lights only brighten the room, the particle block draws in front of it.
TEST(Window, TestObjectsChangeTheView)
{
    const screen_run_t run = RunBoxRoom("bind F2 \"cl_testblend 1\"\n"
                                        "bind F3 \"cl_testblend 0; cl_testlights 1\"\n"
                                        "bind F9 \"cl_testlights 0; cl_testparticles 1\"\n",
                                        R"SH(
shoot drovack000
xdotool key F2; later 3; shoot drovack001
xdotool key F3; stats 'lt:32  part:0 '; later 3; shoot drovack002
xdotool key F9; stats 'lt:0  part:4096 '; later 3; shoot drovack003
)SH",
                                        4);
    const std::string& out = run.output;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
    EXPECT_NE(out.find("engine exit 0"), std::string::npos) << out;
    EXPECT_EQ(out.find(": cl_test"), std::string::npos) << "the words went to the server as talk\n" << out;
    for (const effect_shot_t& shot : run.shots) ASSERT_TRUE(shot.Whole()) << out;
    const effect_shot_t& base = run.shots[0];

    // The blend (1, 0.5, 0.25) at half: every pixel halfway between the room and that colour.
    constexpr int kBlend[3] = {255, 128, 64};
    int off = 0;
    std::string first;
    for (int y = 1; y < 480; y += 6)
        for (int x = 2; x < 640; x += 6) {
            const auto was = base.Pixel(x, y), now = run.shots[1].Pixel(x, y);
            for (int c = 0; c < 3; c++) {
                const int want = (was[c] + kBlend[c]) / 2;
                if (std::abs(now[c] - want) > 2 && off++ == 0)
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " + std::to_string(c) +
                            " got " + std::to_string(now[c]) + " want " + std::to_string(want);
            }
        }
    EXPECT_EQ(off, 0) << first;

    // The lights: many pixels brighter, none darker.
    int brighter = 0, darker = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            const auto was = base.Pixel(x, y), now = run.shots[2].Pixel(x, y);
            brighter += now[0] + now[1] + now[2] > was[0] + was[1] + was[2] + 15;
            darker += now[0] < was[0] - 2 || now[1] < was[1] - 2 || now[2] < was[2] - 2;
        }
    EXPECT_GT(brighter, 2000);
    EXPECT_EQ(darker, 0);

    // The particles: a block of them over the room.
    EXPECT_GT(DifferingIn(base, run.shots[3], 0, 0, 640, 480), 500);
}

// One shot per option at the same moment, the console pulled down and the damage glow on the
// right edge: nomsg leaves out the console (and notify lines), nohud the HUD and the glow, nogun
// neither; the parts each leaves out match the room of the shot taken before.
TEST(Window, ScreenshotOptionsLeaveOutTheirParts)
{
    const screen_run_t run = RunBoxRoom("bind F2 toggleconsole\n", R"SH(
shoot drovack000
xdotool key F2
ask 'echo down' 'down'
xdotool type --delay 20 "cl_hurt_test 90; screenshot nomsg; screenshot nohud; screenshot nogun; screenshot nomsg nohud"
xdotool key Return
shot drovack004
xdotool type --delay 20 "toggleconsole"; xdotool key Return
)SH",
                                        5);
    const std::string& out = run.output;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
    EXPECT_NE(out.find("engine exit 0"), std::string::npos) << out;
    for (const effect_shot_t& shot : run.shots) ASSERT_TRUE(shot.Whole()) << out;
    const effect_shot_t& room = run.shots[0];
    struct Case {
        const char* options;
        bool console, hud, glow;
    };
    const Case cases[] = {
        {"nomsg", false, true, true},
        {"nohud", true, false, false},
        {"nogun", true, true, true},
        {"nomsg nohud", false, false, false},
    };
    for (int i = 0; i < 4; i++) {
        const Case& c = cases[i];
        const effect_shot_t& shot = run.shots[static_cast<size_t>(i) + 1];
        SCOPED_TRACE(c.options);
        // The console's half of the screen, short of the glow and the HUD's top right corner.
        const int console = DifferingIn(room, shot, 0, 0, 440, 230);
        if (c.console) {
            EXPECT_GT(console, 440 * 230 * 9 / 10);
        } else {
            EXPECT_EQ(console, 0);
        }
        // The status bar's health digits.
        const int hud = DifferingIn(room, shot, 80, 410, 160, 460);
        if (c.hud) {
            EXPECT_GT(hud, 40);
        } else {
            EXPECT_EQ(hud, 0);
        }
        const auto edge = shot.Pixel(636, 360), edge_room = room.Pixel(636, 360);
        if (c.glow) {
            EXPECT_GT(edge[0], edge_room[0] + 20);
        } else {
            EXPECT_NEAR(edge[0], edge_room[0], 2);
        }
    }
}

// A misc_model of the map naming a sprite: the game gives it the model, the client registers
// and hands it over, and its frame's red picture stands in the middle of the view.
TEST(Window, SpriteOfAMiscModelShows)
{
    bsp_scene_t scene = Tool_BoxRoomScene();
    scene.entities.push_back({{"classname", "misc_model"}, {"model", "sprites/dvxtest.sp2"}, {"origin", "0 -128 64"}});
    const std::vector<uint8_t> map = Tool_BuildBsp(scene);
    ASSERT_FALSE(map.empty());
    tool_rgba_t red;
    red.width = red.height = 8;
    red.rgba.resize(8 * 8 * 4);
    for (size_t i = 0; i < red.rgba.size(); i += 4) {
        red.rgba[i] = 220;
        red.rgba[i + 1] = red.rgba[i + 2] = 20;
        red.rgba[i + 3] = 255;
    }
    const std::vector<uint8_t> tga = Tool_EncodeTga(red, 32, tga_kind_t::Plain);
    sp2_frame_desc_t frame;
    frame.width = frame.height = 64;
    frame.origin_x = frame.origin_y = 32;
    frame.name = "sprites/dvxtest.tga";
    const std::vector<pak_file_t> files = {{"maps/spritebox.bsp", std::string(map.begin(), map.end())},
                                           {"sprites/dvxtest.tga", std::string(tga.begin(), tga.end())},
                                           {"sprites/dvxtest.sp2", Tool_Sp2Bytes({frame})}};
    const screen_run_t run = RunBoxRoom("", "shoot drovack000\n", 1, files, "spritebox");
    const std::string& out = run.output;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
    ASSERT_TRUE(run.shots[0].Whole()) << out;
    // 128 units ahead the 64-unit picture spans 160 pixels about the centre; the wall beyond is grey.
    for (const auto& [x, y] : {std::pair{320, 240}, std::pair{250, 170}, std::pair{390, 310}}) {
        const auto p = run.shots[0].Pixel(x, y);
        EXPECT_GT(p[0], p[1] + 80) << x << "," << y;
        EXPECT_GT(p[0], p[2] + 80) << x << "," << y;
    }
    const auto wall = run.shots[0].Pixel(320, 100);
    EXPECT_LT(wall[0], wall[1] + 40) << "above the picture the wall shows";
}

// A misc_model whose only file is a glTF model the import refuses (a clip of 102.4 s makes
// 1025 frames) drops the player during the level's precache, a server's line. SIGTERM then
// still ends the windowed program, as the player's quit, within a generous minute.
TEST(Window, TermEndsTheGameAfterADropInsideAServersLine)
{
    const std::string dir = dvxtest::ScratchDir();
    CopySample(dir);
    bsp_scene_t scene = Tool_BoxRoomScene();
    scene.entities.push_back({{"classname", "misc_model"}, {"model", "models/dvxtest/tris.md2"}, {"origin", "0 -128 64"}});
    const std::vector<uint8_t> map = Tool_BuildBsp(scene);
    ASSERT_FALSE(map.empty());
    gltf_model_t model = Tool_GltfTwoBone();
    for (gltf_channel_t& channel : model.clips[0].channels)
        for (float& t : channel.times) t *= 102.4f;
    std::filesystem::create_directories(dir + "/main/maps");
    std::filesystem::create_directories(dir + "/main/models/dvxtest");
    std::ofstream(dir + "/main/maps/glbbox.bsp", std::ios::binary).write(reinterpret_cast<const char*>(map.data()),
                                                                         static_cast<std::streamsize>(map.size()));
    std::ofstream(dir + "/main/models/dvxtest/tris.glb", std::ios::binary) << Tool_GltfBytes(model);
    const dvxtest::run_result_t r = DriveMenus(dir, "+set maxclients 1 +map glbbox", R"SH(
seen "1025 frames (1 to 1024)"
kill -TERM $engine
ended
)SH");
    EXPECT_EQ(r.output.find("NOT SEEN"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("engine exit 0"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ignored"), std::string::npos) << r.output;
}

namespace {

// Lines the engine prints when the sample game lacks something it asks for.
constexpr const char* kMissingContent[] = {"isn't a valid key",       "could not be loaded", "Can't find",
                                           "can't find",              "no such frame",       "Unable to find MDX file",
                                           "Couldn't load textures"};

// Bursts of sound in the left channel of 16-bit stereo output: 10 ms windows whose peak rises
// above `floor` after at least 60 ms below it.
int SoundBursts(const std::string& raw, int rate, int floor)
{
    int bursts = 0, quiet = 6;
    for (int peak : dvxtest::WindowPeaks(raw, rate)) {
        if (peak > floor) {
            bursts += quiet >= 6;
            quiet = 0;
        } else {
            quiet++;
        }
    }
    return bursts;
}

// Frames of 16-bit stereo output with a side at the mixer's clamp.
int ClampedFrames(const std::string& raw)
{
    int clamped = 0;
    for (size_t at = 0; at + 4 <= raw.size(); at += 4) {
        int16_t s[2];
        std::memcpy(s, raw.data() + at, 4);
        clamped += s[0] == 32767 || s[0] == -32768 || s[1] == 32767 || s[1] == -32768;
    }
    return clamped;
}

}  // namespace

// Every sample map played ten seconds in the window, all at once, each on a display and with
// SDL's disk audio of its own, in a death-match game with its characters and the sample's own
// settings: none prints a line of missing content. In the box room the player holds W (a run in
// the sample) for three seconds: the mixer's capture log
// starts at least four step sounds and the disk output holds as many bursts; a screenshot
// shows the crosshair's cross at the middle of the view. In the arena a second player joins
// without asking for a file, and a screenshot shows the scoreboard's heading in the
// high-resolution font. In the fight room the gang's fire stays within the output's range.
TEST(SampleGame, EveryMapPlaysWithAllItsContent)
{
    // Every map of the sample, each for as long as its content takes to play out (the cast's
    // room: its calm and the blasts that end every type; the fight: the gang's attack and the
    // dog's run), with the characters a death-match leaves out spawned as in the run command.
    const std::vector<std::string> maps = {"arena",   "box",   "items",   "lit",     "hazards", "flooded",
                                           "triggers", "families", "props", "cutscene", "cast",   "turf",
                                           "navwall", "fear",  "navplat", "fight"};
    const std::string root = dvxtest::ScratchDir();
    std::string all = "set -u\n";
    // A port for every server and the joining player, none twice: the servers start together.
    const std::vector<int> ports = dvxtest::FreeGamePorts(static_cast<int>(maps.size()) + 1);
    ASSERT_EQ(ports.size(), maps.size() + 1);
    for (const std::string& map : maps) {
        const std::string dir = root + "/" + map;
        std::filesystem::create_directories(dir);
        CopySample(dir);
        // Steps sound at a run, which the sample's W is: the walk turns in a circle, so that no
        // wall stops it. The crosshair is the sample's own too.
        // F7 and F9 show and stop showing the server's messages as they arrive.
        std::ofstream(dir + "/main/autoexec.cfg") << "bind F6 screenshot\nbind F8 quit\nbind R_ARROW +right\n"
                                                     "bind F7 \"cl_shownet 2\"\nbind F9 \"cl_shownet 0\"\n";
        const bool walk = map == "box", arena = map == "arena";
        const int port = ports[static_cast<size_t>(&map - maps.data())];
        // A second player joins the arena from a game folder of its own, headless.
        const std::string join = root + "/join";
        if (arena) {
            std::filesystem::create_directories(join);
            CopySample(join);
        }
        std::ofstream(dir + "/drive.sh")
            << "set -u\ncd " << dir << "\n"
            << dvxtest::BinDir() << "/drovack_dvx +set cl_headless 0 +set gl_driver opengl32 +set gl_mode 0 "
            << "+set ogg_enable 0 +set s_volume 1 +set screenshot_format tga "
            << "+set screenshot_quality 0 " << (walk ? "+set s_capture steps.wav " : "")
            << "+set port " << port << " +set maxclients 4 +set deathmatch 1 +set dm_cast 1 +map " << map
            << " >> engine.txt 2>&1 &\nengine=$!\n"
            << kDriveSteps << "seen 'entered the game'\nwin=$(window); [ -n \"$win\" ] || miss 'the window'\nfocus \"$win\"\n"
            << (arena ? "(cd " + join + " && exec " + dvxtest::BinDir() + "/drovack_dvx +set cl_headless 1 +set port " +
                            std::to_string(ports.back()) + " +connect 127.0.0.1:" + std::to_string(port) +
                            " > join.txt 2>&1) &\njoiner=$!\n"
                            "for i in $(seq 600); do [ $(grep -c 'entered the game' engine.txt) -ge 2 ] && break; sleep 0.1; done\n"
                      : "")
            // The walk lasts until four steps sounded (a slow machine takes longer to make them).
            // The scoreboard is open once its layout has reached the client: on a loaded
            // machine one frame can outlast any fixed wait, and a shot taken in the frame that
            // sends the Tab's command would show the view without it.
            << (walk ? "sleep 2; xdotool keydown w Right; sleep 3\n"
                       "for i in $(seq 600); do [ $(grep -c 'actors/player/step ' main/steps.wav.log) -ge 4 ] && break; "
                       "sleep 0.1; done\nxdotool keyup w Right; sleep 5\n"
                : arena ? "sleep 8; echo BOARD >> engine.txt; xdotool key F7 Tab; seen ':svc_layout' BOARD; xdotool key F9\n"
                        : "sleep 10\n")
            << (walk || arena
                    ? "for i in $(seq 30); do xdotool key F6\n"
                      "  for j in $(seq 20); do [ -s main/scrnshot/drovack000.tga ] && break 2; sleep 0.1; done\ndone\n"
                    : "")
            << "for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key F8; sleep 1; done\n"
            << "ended\nwait $engine\necho \"engine exit $?\"\n" << (arena ? "kill $joiner; wait $joiner\n" : "")
            << "cat engine.txt\n";
        all += "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + dir + "/audio.raw " + dvxtest::SourceDir() +
               "/scripts/with_display.sh bash " + dir + "/drive.sh > " + dir + "/out.txt 2>&1 &\n";
    }
    all += "wait\n";
    std::ofstream(root + "/all.sh") << all;
    const dvxtest::run_result_t r = dvxtest::RunProgram("bash", root, {"all.sh"}, "", 240);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const std::string& map : maps) {
        SCOPED_TRACE(map);
        const std::string out = dvxtest::ReadFile(root + "/" + map + "/out.txt");
        EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
        EXPECT_NE(out.find("engine exit 0"), std::string::npos) << out;
        for (const char* line : kMissingContent) EXPECT_EQ(out.find(line), std::string::npos) << line << "\n" << out;
    }

    // The joining player finds every file the arena names in its own sample game.
    const std::string joined = dvxtest::ReadFile(root + "/join/join.txt");
    EXPECT_NE(joined.find("entered the game"), std::string::npos) << joined;
    EXPECT_EQ(joined.find("Requesting Download"), std::string::npos) << joined;
    EXPECT_EQ(Count(dvxtest::ReadFile(root + "/arena/out.txt"), "entered the game"), 2u);

    // The gang's fire and shouts on the player at full volume leave the mix within the output's
    // range but for moments (a hundredth of a second of output in all at most, where the clamp
    // used to hold for seconds); which shots meet in one frame is the run's own.
    EXPECT_LE(ClampedFrames(dvxtest::ReadFile(root + "/fight/audio.raw")), 220);

    const std::string box = root + "/box";
    const std::string log = dvxtest::ReadFile(box + "/main/steps.wav.log");
    EXPECT_GE(Count(log, "actors/player/step "), 4u) << log;
    EXPECT_GE(SoundBursts(dvxtest::ReadFile(box + "/audio.raw"), 22050, 300), 4);

    effect_shot_t shot{dvxtest::ReadFile(box + "/main/scrnshot/drovack000.tga")};
    ASSERT_TRUE(shot.Whole());
    // The cross's two-pixel arms through the middle (columns and rows 319 and 320) are white
    // to 8 pixels out; beside them the view shows through.
    auto white = [&shot](int x, int y) {
        const auto p = shot.Pixel(x, y);
        return p[0] > 200 && p[1] > 200 && p[2] > 200;
    };
    for (int d = -8; d < 8; d++) {
        EXPECT_TRUE(white(320 + d, 239) && white(320 + d, 240)) << d;
        EXPECT_TRUE(white(319, 240 + d) && white(320, 240 + d)) << d;
    }
    for (const auto& [x, y] : {std::pair{316, 236}, std::pair{323, 236}, std::pair{316, 243}, std::pair{323, 243}})
        EXPECT_FALSE(white(x, y)) << x << "," << y;

    // The arena's scoreboard, opened with Tab: the "NA" of its heading, drawn with dmstr in
    // 0.3 0.3 0.1 (442), matches the high-resolution font's cells of those letters within 2
    // levels wherever the texels the filter blends for a pixel agree (the ink takes the
    // colour, clear texels let the view show).
    effect_shot_t board{dvxtest::ReadFile(root + "/arena/main/scrnshot/drovack000.tga")};
    ASSERT_TRUE(board.Whole());
    const tool_rgba_t font = Tool_HighResFont();
    const int ink[3] = {77, 77, 26};
    auto inked = [&font](int code, int tx, int ty) {
        if (tx < 0 || ty < 0 || tx >= kHighFontCell || ty >= kHighFontCell) return false;
        const int x = (code - 32) % 11 * kHighFontCell + tx, y = (code - 32) / 11 * kHighFontCell + ty;
        return font.rgba[(static_cast<size_t>(y) * font.width + x) * 4 + 3] != 0;
    };
    // The pixels of a glyph drawn at the origin as a 22-pixel square over 22.26 texels whose
    // blended texels agree, with their ink, in the columns its neighbours ten pixels to either
    // side leave alone; inked pixels first, as they rule out most places at once.
    struct glyph_pixel_t {
        int x, y;
        bool ink;
    };
    auto pixels_of = [&](int code) {
        std::vector<glyph_pixel_t> out;
        for (int py = 0; py < 22; py++)
            for (int px = kHighFontInset[0]; px < 10 + kHighFontInset[0]; px++) {
                const int tx = static_cast<int>(std::floor((px + 0.5) * 22.26 / 22 - 0.5));
                const int ty = static_cast<int>(std::floor((py + 0.5) * 22.26 / 22 - 0.5));
                const bool centre = inked(code, tx, ty);
                if (inked(code, tx + 1, ty) == centre && inked(code, tx, ty + 1) == centre && inked(code, tx + 1, ty + 1) == centre)
                    out.push_back({px, py, centre});
            }
        std::stable_sort(out.begin(), out.end(), [](const glyph_pixel_t& a, const glyph_pixel_t& b) { return a.ink > b.ink; });
        return out;
    };
    const std::vector<glyph_pixel_t> n_pixels = pixels_of('N'), a_pixels = pixels_of('A');
    for (const auto* glyph : {&n_pixels, &a_pixels})
        ASSERT_GE(std::count_if(glyph->begin(), glyph->end(), [](const glyph_pixel_t& p) { return p.ink; }), 20);
    auto matches = [&](const std::vector<glyph_pixel_t>& glyph, int x, int y) {
        for (const glyph_pixel_t& g : glyph) {
            const auto p = board.Pixel(x + g.x, y + g.y);
            bool near = true;
            for (int c = 0; c < 3; c++) near = near && std::abs(p[c] - ink[c]) <= 2;
            if (near != g.ink) return false;
        }
        return true;
    };
    bool found = false;
    for (int y = 0; y + 22 <= 480 && !found; y++)
        for (int x = 0; x + 32 <= 640 && !found; x++) found = matches(n_pixels, x, y) && matches(a_pixels, x + 10, y);
    EXPECT_TRUE(found) << "no \"NA\" of the scoreboard's heading in the font's cells";
}

namespace {

// Green pixels of the cash counter's digits at the HUD's top right, as a mask over that corner.
std::vector<bool> CashDigits(const effect_shot_t& shot)
{
    std::vector<bool> mask;
    for (int y = 0; y < 40; y++)
        for (int x = 520; x < 640; x++) {
            const auto p = shot.Pixel(x, y);
            mask.push_back(p[1] > p[0] + 30 && p[1] > p[2] + 30);
        }
    return mask;
}

long Lit(const std::vector<bool>& mask) { return std::count(mask.begin(), mask.end(), true); }

// The tallest run of near-black pixels (the box figures' colour) in a column of the middle of
// the view: how near the nearest figure ahead stands.
// A pixel of a character in the bar: the hand's and the guard's lit thug skin (red well above
// green and blue, where the bar's beige walls are nearly even), or a body in shadow.
bool FigurePixel(int r, int g, int b)
{
    return (r - g > 28 && r - b > 40) || (r < 40 && g < 40 && b < 40);
}

int NearestFigure(const effect_shot_t& shot)
{
    int tallest = 0;
    for (int x = 200; x < 440; x++)
        for (int y = 0, run = 0; y < 400; y++) {
            const auto p = shot.Pixel(x, y);
            run = FigurePixel(p[0], p[1], p[2]) ? run + 1 : 0;
            tallest = std::max(tallest, run);
        }
    return tallest;
}

// Whether the sample font's 8 x 8 cell of `code` shows at (x0, y0) of the shot in `rgb`: every
// inked texel within 3 levels of it; with `whole`, every other pixel of the cell away from it.
bool CellShows(const effect_shot_t& shot, const tool_rgba_t& font, int code, int x0, int y0,
               const std::array<int, 3>& rgb, bool whole)
{
    int ink = 0;
    for (int row = 0; row < 8; row++)
        for (int col = 0; col < 8; col++) {
            const int fx = (code & 15) * 8 + col, fy = (code >> 4) * 8 + row;
            const bool inked = font.rgba[(static_cast<size_t>(fy) * font.width + fx) * 4 + 3] != 0;
            const auto p = shot.Pixel(x0 + col, y0 + row);
            bool near = true;
            for (int c = 0; c < 3; c++) near = near && std::abs(p[c] - rgb[c]) <= 3;
            if (inked && !near) return false;
            if (whole && !inked && near) return false;
            ink += inked;
        }
    return ink > 0;
}

// Pixels of the logo's amber, dimmed under a page, in its corner of the 640 x 480 backdrop:
// the backdrop there is a dark brown, the page's text grey.
int LogoPixels(const effect_shot_t& shot)
{
    int n = 0;
    for (int y = 349; y < 349 + 32; y++)
        for (int x = 373; x < 373 + 172; x++) {
            const auto p = shot.Pixel(x, y);
            n += p[0] > p[1] && p[1] > p[2] && p[0] - p[2] > 25;
        }
    return n;
}

}  // namespace

// The sample episode as a player meets it: the client started without a map runs d1, the bar in
// single player. Z (key1) at the door guard plays his recorded lines and he takes his fee, E opens
// the bar door, three presses at the hand behind it hire him and he follows the player back out;
// the HUD's cash counter shows its changes and comes back after a save and a load, and nothing
// the bar names is missing.
TEST(SampleBar, TheGuardsFeeTheHireAndTheCashCounterThroughASave)
{
    constexpr int kSideSpeed = 24;   // a slow sidestep (60 units a second, running) for the taps that line him up
    const std::string dir = dvxtest::ScratchDir();
    CopySample(dir);
    std::ofstream(dir + "/main/autoexec.cfg") << "bind F5 \"save bar\"\nbind F6 screenshot\nbind F7 \"load bar\"\n"
                                                 "bind F8 quit\nbind F9 viewpos\nset cl_captions 1\nset cl_sidespeed " << kSideSpeed << "\n";
    std::ofstream(dir + "/drive.sh")
        << "set -u\n"
        << dvxtest::BinDir() << "/drovack_dvx +set cl_headless 0 +set gl_driver opengl32 +set gl_mode 0 "
        << "+set con_loglevel info,server=debug,sound=debug +set ogg_enable 0 +set s_volume 1 +set s_capture bar.wav "
        << "+set screenshot_format tga +set screenshot_quality 0 +set port " << dvxtest::FreeGamePort()
        << " >> engine.txt 2>&1 &\nengine=$!\n"
        << kDriveSteps << R"SH(
probes=0
# The player's spot, "x y", from viewpos (run in a subshell: the mark is new each time).
pos() {
  local mark="POS$(date +%s%N)" line
  echo "$mark" >> engine.txt
  for i in $(seq 30); do
    xdotool key F9
    for j in $(seq 20); do
      line=$(sed -n "/^$mark\$/,\$p" engine.txt | grep -m1 -E '^\(-?[0-9]+ -?[0-9]+ -?[0-9]+\) : ') &&
        { echo "$line" | sed -E 's/^\((-?[0-9]+) (-?[0-9]+).*/\1 \2/'; return 0; }
      sleep 0.1
    done
  done
  miss "the position"
}
# Short steps with a key until the axis (x or y) passes the mark (gt or lt).
walk() {
  local key=$1 axis=$2 cmp=$3 mark=$4 at
  for i in $(seq 150); do
    at=$(pos)
    [ "$axis" = x ] && at=${at% *} || at=${at#* }
    if [ "$cmp" = gt ] && [ "$at" -gt "$mark" ]; then return 0; fi
    if [ "$cmp" = lt ] && [ "$at" -lt "$mark" ]; then return 0; fi
    xdotool keydown "$key"; sleep 0.15; xdotool keyup "$key"
  done
  miss "$key until $axis $cmp $mark"
}
# Taps right or left, each once the player is at rest and held for three quarters of the way
# to the middle of the marks at the speed the last tap showed, until y lies between them. The
# sidestep is slow (autoexec): a loaded machine stretches a tap to whole long frames, and one of
# them still moves the player less than the span, so he cannot hop across it for ever. Frames
# longer than a tap move him one frame's worth only: the taps then grow, up to seconds.
rate=60   # units a second a held sidestep covers, as last seen
line() {
  local low=$1 high=$2 at last=none way hold=0 from key
  for i in $(seq 200); do
    at=$(pos); at=${at#* }
    if [ "$at" = "$last" ]; then
      if [ $hold -gt 0 ]; then
        way=$(( at - from )); way=${way#-}
        [ $way -gt 0 ] && rate=$(( way * 1000 / hold )); [ $rate -lt 10 ] && rate=10
      fi
      [ "$at" -gt "$high" ] || [ "$at" -lt "$low" ] || return 0
      way=$(( at - (low + high) / 2 )); way=${way#-}
      hold=$(( way * 750 / rate )); [ $hold -lt 50 ] && hold=50; [ $hold -gt 3000 ] && hold=3000
      from=$at; key=a; [ "$at" -gt "$high" ] && key=d
      xdotool keydown $key sleep "$(printf '%d.%03d' $((hold / 1000)) $((hold % 1000)))" keyup $key
    fi
    last=$at
    sleep 0.2
  done
  miss "y between $low and $high"
}
# Z until the character's answer shows: he takes his turn before the next press counts.
talk() {
  local mark="TALK$((++probes))"
  echo "$mark" >> engine.txt
  for i in $(seq 15); do
    xdotool key z
    for j in $(seq 35); do shown "$1" "$mark" -E && return 0; sleep 0.1; done
  done
  miss "$1"
}
shots=0
shot() {
  local file=$(printf 'main/scrnshot/drovack%03d.tga' $shots)
  for i in $(seq 30); do xdotool key F6
    for j in $(seq 20); do [ -s "$file" ] && { shots=$((shots + 1)); return 0; }; sleep 0.1; done
  done
  miss "$file"
}
seen 'The bar'
win=$(window); [ -n "$win" ] || miss 'the window'
focus "$win"
# In the game once the player stands on his spot (the first answers come before the spawn).
for i in $(seq 100); do [ "$(pos)" != "0 0" ] && break; sleep 0.2; done
sleep 1
shot
talk 'Hurlo : Go on in\.'
sleep 2   # the frames that carry the new cash
shot
# Round the guard to the doorway, open the door and go in to the hand, in his line. The guard
# may have stepped towards the player: the way round keeps to the doorway's edge.
line -78 -56
walk w x gt -50
xdotool key e; sleep 3
walk w x gt 50
line -10 10
walk w x gt 110
line -10 10
talk "Arbo : (Lead the way\.|I'm with you\.|Let's go\.)"
sleep 2
shot
# Back out through the doorway, facing him: he comes after. A figure close ahead stands taller
# than 120 pixels in the middle of the view (the test measures the same).
near() {
  od -An -tu1 -v -w3 -j 18 "$1" | awk '{ p = NR - 1; x = p % 640; y = 479 - int(p / 640)
    if (x < 200 || x >= 440 || y >= 400) next
    if (($3 - $2 > 28 && $3 - $1 > 40) || ($1 < 40 && $2 < 40 && $3 < 40)) { run[x]++; if (run[x] > best) best = run[x] } else run[x] = 0 }
    END { exit !(best > 120) }'
}
walk s x lt -60
for i in $(seq 30); do
  shot
  near "$(printf 'main/scrnshot/drovack%03d.tga' $((shots - 1)))" && break
  sleep 1
done
echo SAVE >> engine.txt; xdotool key F5; seen 'Done.' SAVE
echo LOAD >> engine.txt; xdotool key F7; seen 'Loading game' LOAD
sleep 1; pos > /dev/null; sleep 2
shot
for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key F8; sleep 1; done
ended
wait $engine
echo "engine exit $?"
cat engine.txt
)SH";
    const dvxtest::run_result_t r =
        dvxtest::RunProgram("env", dir,
                            {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir + "/audio.raw",
                             dvxtest::SourceDir() + "/scripts/with_display.sh", "bash", "drive.sh"},
                            "", 240);
    ASSERT_EQ(r.output.find("NOT SEEN"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("engine exit 0"), std::string::npos) << r.output;
    for (const char* line : kMissingContent) EXPECT_EQ(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    for (const char* line : {"can't find", "Can't find"}) EXPECT_EQ(r.output.find(line), std::string::npos) << line;
    // The guard spoke from his recordings, and they reached the output.
    const std::string started = dvxtest::ReadFile(dir + "/main/bar.wav.log");
    EXPECT_NE(started.find("actors/story/18/"), std::string::npos) << started;
    EXPECT_GE(SoundBursts(dvxtest::ReadFile(dir + "/audio.raw"), 22050, 300), 2);

    // The start, after the fee, after the hire, as many as it took him to come close, and the
    // load's: the follower's shot is the last but one.
    std::vector<effect_shot_t> shots;
    for (int i = 0;; i++) {
        char name[64];
        std::snprintf(name, sizeof name, "/main/scrnshot/drovack%03d.tga", i);
        if (!std::filesystem::exists(dir + name)) break;
        shots.push_back({dvxtest::ReadFile(dir + name)});
        ASSERT_TRUE(shots.back().Whole()) << name;
    }
    ASSERT_GE(shots.size(), 5u);
    shots.erase(shots.begin() + 3, shots.end() - 2);
    // The counter at the start, after the fee, after the hire, before and after the load.
    std::vector<std::vector<bool>> cash;
    for (const effect_shot_t& s : shots) cash.push_back(CashDigits(s));
    for (size_t i = 0; i < cash.size(); i++) EXPECT_GT(Lit(cash[i]), 40) << "no cash counter in shot " << i;
    EXPECT_TRUE(cash[0] != cash[1]) << "the fee left the cash as it was";
    EXPECT_TRUE(cash[1] != cash[2]) << "the hire left the cash as it was";
    EXPECT_NEAR(Lit(cash[3]), Lit(cash[4]), 10) << "the load changed the cash";
    // He stands close in front after the walk back, and after the load: a figure left in the
    // bar would be a few dozen pixels tall at this distance.
    EXPECT_GT(NearestFigure(shots[3]), 120);
    EXPECT_GT(NearestFigure(shots[4]), 120);
    std::printf("figures %d %d %d, cash digits %ld %ld %ld %ld %ld\n", NearestFigure(shots[2]), NearestFigure(shots[3]),
                NearestFigure(shots[4]), Lit(cash[0]), Lit(cash[1]), Lit(cash[2]), Lit(cash[3]), Lit(cash[4]));
}

// The options menu in the window: the effects volume slider shows its two ends, its bar and
// its knob at half the travel, and the blinking cursor stands beside the row; the page runs
// down into the logo's corner, so the logo is left out under it, while the shorter
// start-server page keeps it. There Right steps the map list on to the arena, and begin starts
// the arena under the name the map list gives it.
TEST(Window, MenuSlidersCursorLogoAndStartServerMap)
{
    const std::string dir = dvxtest::ScratchDir();
    CopySample(dir);
    std::ofstream(dir + "/main/autoexec.cfg") << "bind F6 screenshot\nbind F5 mapname\n"
                                                 "bind F7 \"menu_startserver\"\nbind F8 quit\n";
    auto r = DriveMenus(dir, "+set s_volume 0.5 +set screenshot_quality 0 +set screenshot_format tga +menu_options", R"SH(
win=$(window); [ -n "$win" ] || miss "the window"
seen '[core] startup '
focus "$win"
shoot drovack000
step SERVER 'menu sound misc/menu1.wav' F7
shoot drovack001
step ARENA 'menu sound misc/menu1.wav' Right Right Right
# Up from the first row wraps to begin.
step BEGIN 'menu sound misc/menu1.wav' Up Return
probe STARTED '"mapname" is "arena"' F5
for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key F8; sleep 1; done
)SH");
    const std::string& out = r.output;
    ASSERT_EQ(r.exit_code, 0) << out;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
    EXPECT_NE(out.find("engine exit 0"), std::string::npos) << out;

    effect_shot_t options, server;
    for (auto [shot, name] : {std::pair{&options, "drovack000"}, std::pair{&server, "drovack001"}}) {
        std::ifstream in(dir + "/main/scrnshot/" + name + ".tga", std::ios::binary);
        shot->tga.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_TRUE(shot->Whole()) << name << "\n" << out;
    }
    const tool_rgba_t font = Tool_ConsoleFont();
    // The page: x half the width plus its nudge of 30; too tall to centre, it starts at y 4.
    // Characters lie a fifth of the width to the right.
    const int px = 640 / 2 + 30 + 640 / 5, py = 4;
    // The alternate set's amber as the renderer shows it: the first inked texel of the bar's
    // left end (column 5 of its fourth row).
    const std::array<int, 3> amber = options.Pixel(px + 16 + 5, py + 3), white = {255, 255, 255};
    EXPECT_GT(amber[0], amber[2] + 60) << amber[0] << " " << amber[1] << " " << amber[2];
    EXPECT_TRUE(CellShows(options, font, 128, px + 16, py, amber, true));
    for (int i = 0; i < 4; i++)   // the bar short of the knob
        EXPECT_TRUE(CellShows(options, font, 129, px + 24 + 8 * i, py, amber, true)) << i;
    EXPECT_TRUE(CellShows(options, font, 130, px + 104, py, amber, true));
    EXPECT_TRUE(CellShows(options, font, 131, px + 24 + 36, py, amber, false));   // 5 of 0..10
    // The cursor in either phase of its blink, beside the first row.
    EXPECT_TRUE(CellShows(options, font, 12, px, py, white, true) || CellShows(options, font, 13, px, py, white, true));
    EXPECT_EQ(LogoPixels(options), 0);
    EXPECT_GT(LogoPixels(server), 500);
}
