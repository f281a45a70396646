// The log driven by its cvars: log_file, log_level, log_keep, con_loglevel with developer and
// verbose, the fallback warnings, and password cvars masked everywhere the log writes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/common.h"
#include "common/crash.h"
#include "common/log.h"
#include "common/perf.h"
#include "tests/support/engine_core.h"
#include "tests/support/paths.h"

namespace {

using dvxtest::ReadFile;

// One digit per area in table order, from 0 for off to 5 for trace. "3333333333332" reads as info
// everywhere except the last area, perf, which is at warn.
std::string Table(const unsigned char t[LOG_AREA_COUNT])
{
    std::string s;
    for (int i = 0; i < LOG_AREA_COUNT; i++) s += static_cast<char>('0' + t[i]);
    return s;
}

// Gives the newest record, so a test must call it before anything else logs. A record that cannot
// be fetched reads as an empty string.
std::string LastText()
{
    char text[LOG_MAX_LINE + 1];
    log_record_copy_t r;
    return Log_GetRecord(Log_RecordCount() - 1, &r, text) ? text : "";
}

// The sink is a plain function with no context argument, so what it collects has to live outside
// the fixture. Each text is copied into a string and stays valid after the call.
std::vector<std::string> console;
void Console(int, int, unsigned, const char* text, unsigned) { console.push_back(text); }

// The start-up order of the common initialisation: cvars registered, then applied.
class LogSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_Init();
        dvxtest::StartCore();
        for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
                 {"developer", "0"}, {"verbose", "0"}, {"log_file", ""}, {"log_level", "info"},
                 {"log_keep", "debug"}, {"log_flush", "0"}, {"con_loglevel", "info,perf=warn"}}) {
            Cvar_FindOrCreate(name, value, 0);
            // Setting the value explicitly gives every test the same start, whatever an earlier
            // one left in the cvar.
            Cvar_SetString(name, value);
        }
        Log_CloseFile();
        // The tables are filled directly, so the starting levels do not depend on which cvars are
        // marked as changed.
        Log_ApplyLevels("log_level", "info", log_file_levels);
        Log_ApplyLevels("log_keep", "debug", log_keep_levels);
        Log_ReadConsoleLevels();
        // The assignments above count as changes. Clearing the marks lets the first
        // Log_ReapplySettings of a test react only to what that test changed.
        for (const char* name : {"log_file", "log_level", "log_keep", "con_loglevel"}) Cvar_Lookup(name)->modified = 0;
        Log_UpdateGate();
        console.clear();
    }
    void TearDown() override
    {
        // The sink is global; left in place, it would go on collecting the prints of later tests.
        log_console_sink = nullptr;
        Log_CloseFile();
    }
};

TEST_F(LogSettingsTest, DeveloperAndVerboseRaiseTheConsoleUntilVerboseDrops)
{
    EXPECT_EQ(Table(log_console_levels), "3333333333332");
    Cvar_SetString("developer", "1");
    // True means that a setting was changed and handled, not that a level moved: the table below
    // is the same as before.
    EXPECT_TRUE(Log_ReapplySettings());
    EXPECT_EQ(Table(log_console_levels), "3333333333332");   // developer alone changes nothing
    Cvar_SetString("verbose", "1");
    EXPECT_TRUE(Log_ReapplySettings());
    // With both cvars on, all areas go to debug, even perf, which con_loglevel holds at warn.
    EXPECT_EQ(Table(log_console_levels), "4444444444444");
    EXPECT_FALSE(Log_ReapplySettings());   // nothing changed since
    Cvar_SetString("verbose", "0");
    EXPECT_TRUE(Log_ReapplySettings());
    EXPECT_EQ(Table(log_console_levels), "3333333333332");

    Cvar_SetString("con_loglevel", "trace,net=off");
    EXPECT_TRUE(Log_ReapplySettings());
    // The bare level covers all areas and the named one then overrides it, so only net, the third
    // digit, is 0.
    EXPECT_EQ(Table(log_console_levels), "5505555555555");
    // An area's gate is the highest level that any output wants. For net the console wants 0 and
    // the ring 4, so records up to debug are still made.
    EXPECT_EQ(Table(log_gate), "5545555555555");   // net still kept at debug
}

TEST_F(LogSettingsTest, BadLevelsFallBackAndWarnOnce)
{
    struct row_t {
        const char* cvar;
        const char* value;
        const char* fallback;
        unsigned char* table;
        const char* expected;
    } rows[] = {
        {"log_level", "info,bogus=debug", "info", log_file_levels, "3333333333333"},
        {"log_keep", "7", "debug", log_keep_levels, "4444444444444"},
        {"con_loglevel", "loud", "info,perf=warn", log_console_levels, "3333333333332"},
    };
    for (const row_t& row : rows) {
        // Trace appears in none of the expected tables, so a match proves that the fallback was
        // really written and not left over from before.
        std::memset(row.table, LOG_LEVEL_TRACE, LOG_AREA_COUNT);
        Cvar_SetString(row.cvar, row.value);
        unsigned before = Log_RecordCount();
        Log_ReapplySettings();
        EXPECT_EQ(Table(row.table), row.expected) << row.cvar;
        // The warning has to be the newest record. It names the cvar, quotes the rejected text and
        // says which levels are used in its place.
        EXPECT_EQ(LastText(), std::string("WARNING: ") + row.cvar + " \"" + row.value +
                                  "\": expected levels like \"info,render=debug,net=off\" (levels off error warn info "
                                  "debug trace; areas core fs net server client game sound input video render model "
                                  "map perf); using \"" + row.fallback + "\"");
        before = Log_RecordCount();
        Log_ReapplySettings();   // the cvar keeps its bad text; no new warning until it changes again
        EXPECT_EQ(Log_RecordCount(), before) << row.cvar;
    }
}

TEST_F(LogSettingsTest, LogFileFollowsItsCvar)
{
    std::string dir = dvxtest::ScratchDir();
    // No file is open yet, so these records exist only in the ring until the file is opened and
    // they are replayed.
    for (int i = 0; i < 1000; i++) Log_AddPrint(LOG_AREA_SERVER, LOG_LEVEL_INFO, 0, ("record " + std::to_string(i) + "\n").c_str());
    Log_AddPrint(LOG_AREA_NET, LOG_LEVEL_DEBUG, 0, "net detail\n");

    Cvar_SetString("log_level", "info,net=debug");
    Log_ReapplySettings();
    EXPECT_EQ(log_gate[LOG_AREA_NET], LOG_LEVEL_DEBUG);
    Cvar_SetString("log_file", (dir + "/first.log").c_str());
    Log_ReapplySettings();
    ASSERT_TRUE(Log_FileIsOpen());
    EXPECT_EQ(log_gate[LOG_AREA_NET], LOG_LEVEL_DEBUG);
    // With log_flush at 0, info records may still sit in the buffer, so they are written out
    // before the file is read.
    Log_FlushFile();
    std::string first = ReadFile(dir + "/first.log");
    EXPECT_NE(first.find("ev=log.start file=" + dir + "/first.log log_level=\"info,net=debug\" log_keep=debug replay_from="),
              std::string::npos);
    // Opened after the records were made: the replay holds them, in order.
    size_t r0 = first.find("msg=\"record 0\"");
    size_t r999 = first.find("msg=\"record 999\"");
    ASSERT_NE(r0, std::string::npos);
    ASSERT_NE(r999, std::string::npos);
    EXPECT_LT(r0, r999);
    // This record was made while the file level for net was still info. It appears because the
    // replay goes by the levels in force when the file is opened.
    EXPECT_NE(first.find("area=net ev=print msg=\"net detail\""), std::string::npos);

    // A relative name lands under the game folder (created as needed); the old file is closed.
    std::filesystem::current_path(dir);
    // Before the file system starts there is no game folder: the current folder stands in.
    const std::string game = FS_GameDirName()[0] ? FS_GameDirName() : ".";
    // Only a relative game folder keeps the second file inside the scratch folder, which is now
    // the current one.
    ASSERT_NE(game[0], '/') << game;
    Cvar_SetString("log_file", "logs/second.log");
    Log_ReapplySettings();
    const std::string second = game + "/logs/second.log";
    EXPECT_EQ(Log_FilePath(), second);
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_WARN, 0, "WARNING: into the second\n");
    // Read back without a flush: a warning reaches the disk at once even though log_flush is 0.
    // The info record further down needs log_flush 1 for that.
    EXPECT_NE(ReadFile(second).find("into the second"), std::string::npos);
    EXPECT_EQ(ReadFile(dir + "/first.log").find("into the second"), std::string::npos);

    Cvar_SetString("log_flush", "1");
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "flushed at once\n");
    EXPECT_NE(ReadFile(second).find("flushed at once"), std::string::npos);

    Cvar_SetString("log_file", "");
    Log_ReapplySettings();
    EXPECT_FALSE(Log_FileIsOpen());
    EXPECT_EQ(log_gate[LOG_AREA_NET], LOG_LEVEL_DEBUG);   // kept at debug, no longer for the file
}

TEST_F(LogSettingsTest, PasswordValuesNeverReachRingFileOrConsole)
{
    std::string dir = dvxtest::ScratchDir();
    Cvar_SetString("rcon_password", "secret");
    // The capital P shows that password cvars are recognised by name without regard to case.
    Cvar_SetString("my_Password", "hunter2");
    Cvar_SetString("log_file", (dir + "/masked.log").c_str());
    Log_ReapplySettings();
    log_console_sink = Console;

    // Only whole words are masked. Quotes, spaces, "=", ";" and "," end a word, so "secretary" and
    // "hunter22" stay. The mask is always eight characters, so it does not give away the length:
    // "secret" has six and "hunter2" seven.
    struct row_t {
        const char* text;
        const char* kept;
    } rows[] = {
        {"\"rcon_password\" is \"secret\"\n", "\"rcon_password\" is \"********\""},
        {"rcon secret status\n", "rcon ******** status"},
        {"pw=hunter2;secret,x\n", "pw=********;********,x"},
        {"secretary and hunter22 stay\n", "secretary and hunter22 stay"},
        {"secret\n", "********"},
    };
    for (const row_t& row : rows) {
        console.clear();
        Log_AddPrint(LOG_AREA_SERVER, LOG_LEVEL_INFO, 0, row.text);
        EXPECT_EQ(LastText(), row.kept);
        ASSERT_EQ(console.size(), 1u);
        // The console text keeps its line end, while the ring record is stored without it.
        EXPECT_EQ(console[0], std::string(row.kept) + "\n");
    }
    // Events take another way in than prints, so a password passed as a format argument is checked
    // as well.
    Log_Event(LOG_AREA_NET, LOG_LEVEL_WARN, "rcon.bad", "password=%s", "secret");
    EXPECT_EQ(LastText(), "rcon.bad password=********");

    std::string crash_dir = dir + "/crash";
    Crash_SetFolder(crash_dir.c_str());
    // The fatal message goes two ways, as a record into the open log file and as the first line of
    // the report. Closing the file afterwards makes its content complete for reading.
    Crash_WriteReport("bad rcon secret", nullptr);
    Log_CloseFile();
    std::string file = ReadFile(dir + "/masked.log");
    EXPECT_NE(file.find("rcon ******** status"), std::string::npos);
    EXPECT_NE(file.find("ev=fatal msg=\"bad rcon ********\""), std::string::npos);
    std::string report = ReadFile(std::string(Crash_LastReport()) + ".log");
    EXPECT_EQ(report.rfind("fatal msg=\"bad rcon ********\" report=", 0), 0u) << report.substr(0, 100);
    for (const std::string& text : {file, report}) {
        // The bare word would also match "secretary", which is rightly in the file. With the
        // character that follows it in the inputs, the search finds only unmasked values.
        EXPECT_EQ(text.find("secret "), std::string::npos);
        EXPECT_EQ(text.find("secret\""), std::string::npos);
        EXPECT_EQ(text.find("hunter2;"), std::string::npos);
    }
}

TEST_F(LogSettingsTest, PerfWindowFollowsItsCvars)
{
    Cvar_FindOrCreate("perf_window", "10", 0);
    Cvar_FindOrCreate("perf_hitch_ms", "50", 0);
    Cvar_SetString("perf_window", "0");
    EXPECT_FALSE(Perf_FrameStart(1.0));
    Cvar_SetString("perf_window", "1");
    // The fraction shows how the threshold is reported: 20.7 appears as 20, cut off and not
    // rounded.
    Cvar_SetString("perf_hitch_ms", "20.7");
    Cvar_SetString("mapname", "big box");
    EXPECT_TRUE(Perf_FrameStart(1.0));
    EXPECT_TRUE(Perf_FrameStart(1.5));
    // The third start completes the 1 s window and reports at once, without Perf_FrameEnd or
    // Perf_Report. Its two frames last 500 ms each, so both count as hitches.
    EXPECT_TRUE(Perf_FrameStart(2.0));
    std::string e = LastText();
    EXPECT_EQ(e.rfind("perf.window seconds=1.0 frames=2 ", 0), 0u) << e;
    EXPECT_NE(e.find(" hitches=2 hitch_ms=20 "), std::string::npos) << e;
    // A value with a space is put in quotes so that the line can still be split into fields.
    EXPECT_NE(e.find(" map=\"big box\""), std::string::npos) << e;
}

}  // namespace
