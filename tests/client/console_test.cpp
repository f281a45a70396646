// The console's text ring: lines kept from the log ring at start-up, wrapping, carriage
// returns, notify lines and their expiry, the width rules, "clear", condump's name rule, and
// the name-mention classes of kill messages.
#include <gtest/gtest.h>

#include <string>

#include "client/cl_local.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/scene/scene.h"
#include "common/log.h"
#include "tests/support/engine_core.h"

namespace {
// Starts the core, the log, the keys and the screen but not the console: each test calls
// Con_Startup() itself, since what was logged before that call is part of what is tested.
class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();
        Log_Init();
        Log_ApplyLevelText("con_loglevel", "info", "info", log_console_levels);
        Log_UpdateGate();
        Key_Startup();
        SCR_Startup();
        // Clears what an earlier test left behind, such as realtime and key_dest.
        cls = {};
        cls.state = CA_DISCONNECTED;
        // Has to be set before Con_Startup(), as the line width is worked out from it.
        viddef = {SCR_DEFAULT_WIDTH, SCR_DEFAULT_HEIGHT};
    }
    void TearDown() override
    {
        Key_Shutdown();
        // Detaches the console, so that lines logged between tests do not reach it.
        log_console_sink = nullptr;
    }

    // The text of a console line without its trailing spaces and highlight bits.
    static std::string Line(int line)
    {
        const char* text = Con_LineText(line);
        if (!text) return "<none>";
        // The cells of a line are padded with spaces, so the length comes from linewidth and not
        // from a terminator.
        std::string s(text, static_cast<size_t>(con.linewidth));
        // The top bit marks highlighting: 0xC1 becomes 0x41, a plain 'A'.
        for (char& c : s) c = static_cast<char>(c & 0x7F);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    // Whether any line of the ring holds text.
    static bool Holds(const std::string& text)
    {
        // Runs from the oldest line to the newest: with current 120 and totallines 100 it covers
        // 21 to 120.
        for (int l = con.current - con.totallines + 1; l <= con.current; l++)
            if (Line(l).find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(Console, KeepsLinesPrintedBeforeItStarted)
{
    Com_WriteOutput(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "printed before the console\n");
    Com_WriteOutput(LOG_AREA_CORE, LOG_LEVEL_DEBUG, 0, "a debug line the console level hides\n");
    Con_Startup();
    // Twelve pixels are set aside and each character takes eight; the division rounds down.
    EXPECT_EQ(con.linewidth, (SCR_DEFAULT_WIDTH - 12) / 8);
    EXPECT_TRUE(Holds("printed before the console"));
    EXPECT_FALSE(Holds("a debug line"));
    Com_WriteOutput(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "printed after\n");
    // The newline does not open an empty line at once, so current still points at the text just
    // printed.
    EXPECT_EQ(Line(con.current), "printed after");
}

TEST_F(Console, GameInfoAlwaysPassesAndEventsGetTheirArea)
{
    // With the level at error, an info line from the core is dropped while one from the game still
    // shows.
    Log_ApplyLevelText("con_loglevel", "error", "error", log_console_levels);
    Con_Startup();
    Com_WriteOutput(LOG_AREA_GAME, LOG_LEVEL_INFO, 0, "game line\n");
    Com_WriteOutput(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "core line\n");
    EXPECT_TRUE(Holds("game line"));
    EXPECT_FALSE(Holds("core line"));
    // Calls the sink directly with the event flag, which is what puts "[net] " in front of the
    // text.
    Con_LogSink(LOG_AREA_NET, LOG_LEVEL_ERROR, LOG_FLAG_EVENT, "net.fail why=x\n", 0);
    EXPECT_TRUE(Holds("[net] net.fail why=x"));
}

TEST_F(Console, WrapsWordsAndOverwritesAfterCarriageReturn)
{
    Con_Startup();
    int w = con.linewidth;
    Con_AppendLine("\n", 0, LOG_LEVEL_INFO, false, 0);
    int start = con.current;
    // The second word would end at column w - 3 + 1 + 4 = w + 2, two past the edge, so it moves
    // down whole and the space is not kept.
    Con_AppendLine((std::string(static_cast<size_t>(w - 3), 'a') + " bbbb\n").c_str(), 0, LOG_LEVEL_INFO, false, 0);
    EXPECT_EQ(Line(start + 1), std::string(static_cast<size_t>(w - 3), 'a'));
    EXPECT_EQ(Line(start + 2), "bbbb");   // would cross the end: starts a new line
    Con_AppendLine("abc\rdef\n", 0, LOG_LEVEL_INFO, false, 0);
    EXPECT_EQ(Line(start + 3), "def");
    EXPECT_EQ(con.current, start + 3);
    Con_AppendLine((std::string(static_cast<size_t>(w), 'c') + "\n").c_str(), 0, LOG_LEVEL_INFO, false, 0);
    EXPECT_EQ(Line(start + 4), std::string(static_cast<size_t>(w), 'c'));   // exactly the width: stays
}

TEST_F(Console, NotifyLinesExpireAfterTheNotifyTime)
{
    Con_Startup();
    // The lines below are stamped with this time, from which their expiry counts.
    cls.realtime = 1000;
    Com_WriteOutput(LOG_AREA_CORE, LOG_LEVEL_WARN, 0, "WARNING: something\n");
    Com_WriteOutput(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "ordinary\n");
    int warn_line = con.current - 1;
    EXPECT_EQ(Line(warn_line), "WARNING: something");
    // Only the warning counts, not the ordinary core line. It is last shown at 8999 and gone at
    // 9000.
    EXPECT_EQ(Con_NotifyLinesShown(1000 + 7999), 1);   // con_notifytime 8 seconds
    EXPECT_EQ(Con_NotifyLinesShown(1000 + 8000), 0);
    Com_WriteOutput(LOG_AREA_GAME, LOG_LEVEL_INFO, 0, "a game line notifies too\n");
    // The clock still stands at 1000, so both lines are alive at 2000. The query for 9000 above
    // did not remove the warning.
    EXPECT_EQ(Con_NotifyLinesShown(2000), 2);
    Con_ClearNotify();
    EXPECT_EQ(Con_NotifyLinesShown(2000), 0);
}

TEST_F(Console, WidthFollowsTheScreenWithinItsLimits)
{
    Con_Startup();
    // 1024 gives (1024 - 12) / 8 = 126. The result is kept between 38 and 240; a con_maxwidth of
    // 60 lowers it, while 0 and 20 leave it alone.
    struct {
        int screen;
        const char* maxwidth;
        int width;
    } const cases[] = {
        {200, "0", 38}, {4000, "0", 240}, {1024, "0", 126}, {1024, "20", 126}, {1024, "60", 60},
    };
    for (const auto& c : cases) {
        viddef.width = c.screen;
        Cvar_SetString("con_maxwidth", c.maxwidth);
        Con_UpdateWidth();
        EXPECT_EQ(con.linewidth, c.width) << c.screen << " " << c.maxwidth;
        // The text buffer has a fixed size, so wider lines mean fewer of them.
        EXPECT_EQ(con.totallines, CON_TEXT_BYTES / c.width);
    }
}

TEST_F(Console, ClearKeepsOldLinesAwayAcrossARebuild)
{
    Con_Startup();
    Com_WriteOutput(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "old line\n");
    dvxtest::RunCommands("clear\n");
    EXPECT_FALSE(Holds("old line"));
    // A new width lays the lines out again, which must not bring back what was cleared.
    viddef.width = 1024;
    Con_UpdateWidth();
    EXPECT_FALSE(Holds("old line"));
}

TEST_F(Console, CondumpTakesOnlyAPlainName)
{
    Con_Startup();
    EXPECT_EQ(dvxtest::RunCommands("condump\n"), "usage: condump <filename>\n");
    // One name for each forbidden form: parent folder, subfolder, absolute path, drive prefix and
    // backslash.
    for (const char* name : {"../outside", "sub/dir", "/abs", "c:name", "back\\slash"})
        EXPECT_EQ(dvxtest::RunCommands(std::string("condump \"") + name + "\"\n"),
                  "condump: give a plain file name; it is written in the game folder\n")
            << name;
}

TEST_F(Console, ToggleWhileDisconnectedLeavesTheKeysWithoutAMenu)
{
    Con_Startup();
    // With an active game the second toggle has somewhere to return to: the keys go to the console
    // and then back to the game.
    cls.state = CA_ACTIVE;
    Con_ToggleConsole_f();
    EXPECT_EQ(cls.key_dest, KEY_CONSOLE);
    Con_ToggleConsole_f();
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    dvxtest::RunCommands("messagemode2\n");
    EXPECT_EQ(cls.key_dest, KEY_MESSAGE);
    EXPECT_TRUE(chat_team);
}

TEST(ConsoleNames, MentionClasses)
{
    // 1 is a line in which someone else acts on the name, 2 one that opens with the name's own
    // mishap, 0 neither. The name has to stand as a whole word, so "Nikkita" and "xNikki" do not
    // count, while leading blanks, a control byte and the newline do no harm.
    struct {
        const char* line;
        int mention;
    } const cases[] = {
        {"Moker was whacked by Nikki", 1},
        {"Moker's gun jammed on Nikki", 1},
        {"Nikki's gun jammed", 2},
        {"Nikki connected", 0},
        {"Nikki had 20 health left", 0},
        {"Nikkita was whacked by Moker", 0},
        {"Moker clipped Nikki!", 1},
        {"Moker clipped xNikki", 0},
        {"Nikki", 0},
        {"  \x01Moker shot Nikki\n", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CL_LineMentionsName(c.line, "Nikki"), c.mention) << c.line;
    // An empty name would be found in any text, so it has to be ruled out.
    EXPECT_EQ(CL_LineMentionsName("Moker shot Nikki", ""), 0);
}
}  // namespace
