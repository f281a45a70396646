// Key events through the one routing entry: bindings with their "+" and "-" texts, repeats,
// shifted releases, the unbound hint, key names; the console line editor with history and
// completion, and the chat line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/keys.h"
#include "client/scene/scene.h"
#include "common/files.h"
#include "tests/support/engine_core.h"
#include "tests/support/paths.h"

namespace {
// Shared by all tests of the fixture and emptied in SetUp; tests that loop over cases clear it
// again themselves.
std::vector<std::string> ran;   // the command lines the test commands saw

// One handler serves every recorded name, so it takes the name from argument 0. The arguments
// follow after a space, as in "+forward 119 1000"; without arguments the name stands alone, with
// no trailing space.
void Record() { ran.push_back(Cmd_ArgLine()[0] ? std::string(Cmd_ArgAt(0)) + " " + Cmd_ArgLine() : Cmd_ArgAt(0)); }

// Key events go in through Press and Release, typed text through Type. A binding's text is only
// queued by a key event, so a test calls Cbuf_ExecuteAll before it looks at ran.
class Keys : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();
        Key_Startup();
        ran.clear();
        // With Record behind these names, a binding or the F12 key can issue "quit" or
        // "vid_restart" and leave nothing but a line in ran.
        for (const char* name :
             {"+forward", "-forward", "+a", "-a", "+b", "-b", "say", "say_team", "vid_restart", "quit", "clear"})
            Cmd_AddCommand(name, Record);
        // Wipes what an earlier test left in the client state. Active play with the keys going to
        // the game is the starting point; console and chat tests change key_dest themselves.
        cls = {};
        cls.state = CA_ACTIVE;
        cls.key_dest = KEY_GAME;
    }
    void TearDown() override { Key_Shutdown(); }
    // Returns what the commands printed, which the bind tests compare.
    static std::string Run(const std::string& text) { return dvxtest::RunCommands(text); }
    static void Press(int key, unsigned time) { Key_HandleEvent(key, true, time); }
    static void Release(int key, unsigned time) { Key_HandleEvent(key, false, time); }
    // The release matters when the same key is used again: without it the next press would count
    // as an auto-repeat.
    static void Tap(int key, unsigned time)
    {
        Press(key, time);
        Release(key, time);
    }
    static void Type(const std::string& text)
    {
        for (char c : text) Key_HandleChar(c);
    }
};

// A "+" binding gets the key number and the event time appended, 119 being 'w'. The release is the
// same text with "-" in front, so the button code can match it to the press by the number.
TEST_F(Keys, HeldKeySendsOnePressAndOneReleaseWithKeyAndTime)
{
    Run("bind w \"+forward\"\n");
    Press('w', 1000);
    Press('w', 1030);   // auto-repeat: dropped
    Press('w', 1060);
    cls.key_dest = KEY_CONSOLE;   // the console opening in between does not keep +forward held
    Release('w', 1500);
    Cbuf_ExecuteAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"+forward 119 1000", "-forward 119 1500"}));
}

// Without a leading "+" the text runs exactly as bound, with no key number or time added.
TEST_F(Keys, PlainBindingRunsOnPressOnly)
{
    Run("bind b \"say hello\"\n");
    Press('b', 10);
    Release('b', 20);
    Cbuf_ExecuteAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"say hello"}));
}

// In the game shift does not choose the '!' binding, so the press runs only +a. The release covers
// both characters of the key, '1' and '!', and both lines carry the number 49 of the key itself,
// even though +b never ran.
TEST_F(Keys, ShiftedPressReleasedWithoutShiftReleasesBothBindings)
{
    Run("bind 1 +a\nbind ! +b\n");
    Press(K_SHIFT, 5);
    Press('1', 10);
    Release(K_SHIFT, 15);
    Release('1', 20);
    Cbuf_ExecuteAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"+a 49 10", "-a 49 20", "-b 49 20"}));
}

// A key that was never bound gives the hint on its press and nothing on its release. An explicit
// unbind silences it, although the key had no binding before either.
TEST_F(Keys, UnboundHintUntilTheKeyIsUnbound)
{
    EXPECT_EQ(Run("bind MOUSE1\n"), "\"MOUSE1\" is not bound\n");
    dvxtest::PrintCapture capture;
    Press(K_MOUSE1, 1);
    Release(K_MOUSE1, 2);
    EXPECT_EQ(capture.Text(), "MOUSE1 is unbound, hit F4 to set.\n");
    capture.Clear();
    Run("unbind MOUSE1\n");
    Press(K_MOUSE1, 3);
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(Keys, BindCommandsReportTheirMistakes)
{
    struct {
        const char* command;
        const char* printed;
    } const cases[] = {
        {"bind\n", "bind <key> [command] : attach a command to a key\n"},
        {"bind NOSUCHKEY x\n", "\"NOSUCHKEY\" isn't a valid key\n"},
        {"unbind\n", "unbind <key> : remove commands from a key\n"},
        {"unbind NOSUCHKEY\n", "\"NOSUCHKEY\" isn't a valid key\n"},
        {"bind k say one two\nbind k\n", "\"k\" = \"say one two\"\n"},
        {"bind SEMICOLON +a\nbind f1 +b\nbindlist\n", "SEMICOLON \"+a\"\nF1 \"+b\"\n"},
        {"bind k x\nunbindall\nbindlist\n", ""},
    };
    for (const auto& c : cases) {
        // Bindings outlast a case: without this, the k bound in the fifth row would show up in the
        // bindlist output of the sixth.
        Run("unbindall\n");
        EXPECT_EQ(Run(c.command), c.printed) << c.command;
    }
}

// Names are found whatever their case, and a single character stands for its own code. In the
// other direction a printable key gives its character unless it has a name: 59 is SEMICOLON and 32
// is SPACE. No key (-1) and a number without a name (190) give different texts.
TEST_F(Keys, NamesAndNumbers)
{
    struct {
        const char* name;
        int number;
    } const rows[] = {
        {"TAB", 9}, {"esc", 27}, {"SEMICOLON", 59}, {"B_SPACE", 127}, {"F12", 146}, {"KP_PLUS", 174},
        {"MOUSE1", 200}, {"JOY4", 206}, {"AUX32", 238}, {"MWHEEL_D", 239}, {"MWHEEL_U", 240}, {"MOUSE5", 242},
        {"MWHEEL_R", 244}, {"PAUSE", 255}, {"x", 'x'}, {"", -1}, {"NOPE", -1},
    };
    for (const auto& r : rows) EXPECT_EQ(Key_NameToNumber(r.name), r.number) << r.name;
    EXPECT_STREQ(Key_NumberToName(-1), "<KEY NOT FOUND>");
    EXPECT_STREQ(Key_NumberToName(59), "SEMICOLON");
    EXPECT_STREQ(Key_NumberToName('w'), "w");
    EXPECT_STREQ(Key_NumberToName(32), "SPACE");
    EXPECT_STREQ(Key_NumberToName(190), "<UNKNOWN KEYNUM>");
}

// The text goes "sax", "sx", "sax", "sa", "say hi". Backspace is not released between its two
// presses, so the second is a repeat; the line editor still acts on it, unlike a binding in the
// game.
TEST_F(Keys, ConsoleLineEditsAndRunsTheLine)
{
    cls.key_dest = KEY_CONSOLE;
    Type("sax");
    Press(K_LEFTARROW, 1);
    Press(K_BACKSPACE, 2);   // removes the a
    Type("a");
    Press(K_END, 3);
    Press(K_BACKSPACE, 4);   // removes the x
    Type("y hi");
    EXPECT_STREQ(key_lines[edit_line], "]say hi");
    Press(K_ENTER, 5);
    Cbuf_ExecuteAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"say hi"}));
    EXPECT_STREQ(key_lines[edit_line], "]");
    // Position 0 holds the "]" prompt, so 1 is the start of an empty line.
    EXPECT_EQ(key_linepos, 1);
}

// Positions count the prompt: in "]one two  three" the words start at 1, 5 and 10. Ctrl stays down
// throughout, while the arrows are released between steps.
TEST_F(Keys, CtrlArrowsMoveByWords)
{
    cls.key_dest = KEY_CONSOLE;
    Type("one two  three");
    Press(K_CTRL, 1);
    Press(K_LEFTARROW, 2);
    EXPECT_EQ(key_linepos, 10);   // start of "three"
    Release(K_LEFTARROW, 3);
    Press(K_LEFTARROW, 4);
    EXPECT_EQ(key_linepos, 5);    // start of "two"
    Release(K_LEFTARROW, 5);
    Press(K_RIGHTARROW, 6);
    EXPECT_EQ(key_linepos, 10);   // over the word and the spaces
}

// Entering "say one" again removes its older copy, so the history is "say two", then "say one" as
// the newest. Stepping down past the newest gives the empty line back.
TEST_F(Keys, HistoryStepsBackAndForthAndKeepsOneCopy)
{
    cls.key_dest = KEY_CONSOLE;
    for (const char* line : {"say one", "say two", "say one"}) {
        Type(line);
        Tap(K_ENTER, 1);
    }
    Press(K_UPARROW, 2);
    EXPECT_STREQ(key_lines[edit_line], "]say one");
    Release(K_UPARROW, 2);
    Press(K_UPARROW, 3);
    EXPECT_STREQ(key_lines[edit_line], "]say two");
    Release(K_UPARROW, 3);
    Press(K_UPARROW, 4);   // only two different lines: a full turn lands on the oldest
    EXPECT_STREQ(key_lines[edit_line], "]say two");
    Release(K_UPARROW, 4);
    Press(K_DOWNARROW, 5);
    EXPECT_STREQ(key_lines[edit_line], "]say one");
    Release(K_DOWNARROW, 5);
    Press(K_DOWNARROW, 6);
    EXPECT_STREQ(key_lines[edit_line], "]");
}

// A match is written back with a leading "/" and a trailing space, ready for arguments. A slash
// that was typed is not doubled, and text without a match stays as it was, with no slash added.
TEST_F(Keys, TabCompletesCommandsThenCvars)
{
    cls.key_dest = KEY_CONSOLE;
    Cvar_FindOrCreate("zz_completion_cvar", "0", 0);
    struct {
        const char* typed;
        const char* line;
    } const cases[] = {
        {"vid_re", "]/vid_restart "},
        {"/vid_re", "]/vid_restart "},
        {"zz_compl", "]/zz_completion_cvar "},
        {"nothing_like_it", "]nothing_like_it"},
    };
    for (const auto& c : cases) {
        Key_ClearConsoleLine();
        Type(c.typed);
        Press(K_TAB, 1);
        Release(K_TAB, 1);
        EXPECT_STREQ(key_lines[edit_line], c.line) << c.typed;
    }
}

TEST_F(Keys, ChatLineSaysToAllOrTeamAndGivesKeysBack)
{
    for (bool team : {false, true}) {
        ran.clear();
        // Set in each round, because Enter hands the keys back to the game.
        cls.key_dest = KEY_MESSAGE;
        chat_team = team;
        Type("hello");
        Press(K_ENTER, 1);
        Release(K_ENTER, 1);
        Cbuf_ExecuteAll();
        EXPECT_EQ(ran, (std::vector<std::string>{team ? "say_team \"hello\"" : "say \"hello\""}));
        EXPECT_EQ(cls.key_dest, KEY_GAME);
        EXPECT_STREQ(chat_buffer, "");
    }
}

// key_dest is KEY_GAME both times; the connection state alone decides where the characters go.
TEST_F(Keys, TypingGoesToTheConsoleOnlyWhileNotPlaying)
{
    cls.key_dest = KEY_GAME;
    Type("abc");   // active: the game has the keys
    EXPECT_STREQ(key_lines[edit_line], "]");
    cls.state = CA_DISCONNECTED;
    Type("abc");
    EXPECT_STREQ(key_lines[edit_line], "]abc");
}

// No key event stands behind these releases, so they carry time 0. The movement buttons take that
// as a release without a time and count 10 ms for it.
TEST_F(Keys, ReleaseAllSendsTheHeldReleasesWithTimeZero)
{
    Run("bind w +forward\n");
    Press('w', 100);
    Key_ReleaseAll();
    Cbuf_ExecuteAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"+forward 119 100", "-forward 119 0"}));
    EXPECT_FALSE(keys['w'].down);
}

// With setting 1 the second press must follow within 3000 ms: 2000 quits, 4000 does not. Setting 2
// quits at once and 0 does not quit. A second_press of 0 means that no second tap is sent.
TEST_F(Keys, F12QuitsOnASecondPressWithinThreeSeconds)
{
    struct {
        const char* setting;
        unsigned second_press;
        bool quits;
    } const cases[] = {
        {"1", 2000, true},
        {"1", 4000, false},
        {"2", 0, true},   // the first press already quits
        {"0", 100, false},
    };
    unsigned base = 10000;
    for (const auto& c : cases) {
        ran.clear();
        // The time between cases must exceed the three seconds, or the first tap of one case would
        // complete the pair begun in the case before.
        base += 100000;   // long after the previous case's presses
        Run(std::string("set win_f12quit ") + c.setting + "\n");
        Tap(K_F12, base);
        if (c.second_press) Tap(K_F12, base + c.second_press);
        Cbuf_ExecuteAll();
        bool quit = false;
        for (const std::string& line : ran) quit |= line == "quit";
        EXPECT_EQ(quit, c.quits) << c.setting << " " << c.second_press;
        if (std::string(c.setting) == "1" && !c.quits) {
            EXPECT_STREQ(SCR_CenterText(), "Press F12 again to quit");
        }
    }
}

TEST_F(Keys, CtrlLQueuesClearAndEscapeNeverRunsABinding)
{
    cls.key_dest = KEY_CONSOLE;
    Run("bind ESC say escaped\n");
    Press(K_CTRL, 1);
    Tap('l', 2);
    Release(K_CTRL, 3);
    cls.key_dest = KEY_GAME;
    // Escape is tapped while the game has the keys, where another key's binding would run.
    Tap(K_ESCAPE, 4);
    Cbuf_ExecuteAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"clear"}));
}

// A key pressed while a server's line runs (the window is pumped during a level's preparation)
// runs its binding as the player's own command, not as the server's.
TEST_F(Keys, ABindingPressedWhileAServersLineRunsIsThePlayers)
{
    // Static because the command handlers are lambdas without captures and could not reach a plain
    // local. It is cleared since it would keep its contents if the test ran again in the same
    // process.
    static std::vector<cmd_origin_t> origins;
    origins.clear();
    Cmd_AddCommand("pumpwindow", [] { Tap('p', 5); });
    Cmd_AddCommand("origin_probe", [] { origins.push_back(Cmd_CurrentOrigin()); });
    Run("bind p origin_probe\n");
    cls.key_dest = KEY_GAME;
    // pumpwindow runs with the peer origin, and the tap inside it queues origin_probe. The probe
    // must keep the origin of the key press, not inherit that of the line being run.
    Cbuf_AddTextFrom("pumpwindow\n", cmd_origin_t::peer);
    Cbuf_ExecuteAll();
    ASSERT_EQ(origins.size(), 1u);
    EXPECT_EQ(origins[0], cmd_origin_t::local);
    EXPECT_EQ(Cmd_CurrentOrigin(), cmd_origin_t::local);
}

// The snapshot is a separate copy: binding w again does not alter it. Restoring puts the copy back
// and also ends the snapshot.
TEST_F(Keys, SnapshotKeepsThePlayersOwnBindings)
{
    Run("bind w +forward\n");
    Key_SnapshotBindings();
    Run("bind w +b\n");
    EXPECT_STREQ(Key_SnapshotBinding('w'), "+forward");
    Key_RestoreSavedBindings(true);
    EXPECT_STREQ(keys['w'].binding, "+forward");
    EXPECT_FALSE(Key_HasSnapshot());
}
}  // namespace

namespace {
// Does without the fixture because the working directory and the file system must be set up before
// Key_Startup, which reads the history. The working directory belongs to the whole process, so it
// is put back at the end; the checks are EXPECT ones, which let the test reach that line after a
// failure.
TEST(KeyHistory, FileKeepsOneCopyOfARepeatedLineAndIsReadAtStartUp)
{
    std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dvxtest::ScratchDir());
    std::filesystem::create_directories("main");
    dvxtest::StartCore();
    FS_Startup();
    Key_Startup();
    cls = {};
    cls.state = CA_DISCONNECTED;
    cls.key_dest = KEY_CONSOLE;
    for (const char* line : {"echo a", "echo b", "echo a"}) {
        for (const char* c = line; *c; c++) Key_HandleChar(*c);
        Key_HandleEvent(K_ENTER, true, 1);
        Key_HandleEvent(K_ENTER, false, 1);
    }
    // Read before Key_Shutdown, so the lines must reach the file as they are entered. The first
    // "echo a" gives way to the later one, leaving "echo b" and then "echo a".
    std::ifstream in(std::string(FS_GameDirName()) + "/conhist.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "echo b\necho a\n");

    // A new start of the engine reads the file back.
    Key_Shutdown();
    dvxtest::StartCore();
    FS_Startup();
    Key_Startup();
    Key_HandleEvent(K_UPARROW, true, 2);
    Key_HandleEvent(K_UPARROW, false, 2);
    // The last line of the file is the newest entry, so the first step up finds it.
    EXPECT_STREQ(key_lines[edit_line], "]echo a");
    Key_HandleEvent(K_UPARROW, true, 3);
    EXPECT_STREQ(key_lines[edit_line], "]echo b");
    Key_Shutdown();
    std::filesystem::current_path(old_cwd);
}
}  // namespace
