// Structured log: level parsing, the gate, line assembly, the console filter, the ring, the
// file line format, the log file and its replay.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "tests/support/engine_core.h"
#include "tests/support/paths.h"

namespace {

// Feeds known settings, prints and events to the structured log and checks what comes out at each
// stage: level tables, console calls, ring records, formatted lines and the log file. Tests on the
// LogTest fixture start from fixed level tables, with no file open and a sink that stores its
// calls in sink_calls, so what the console got can be compared with what the ring kept. The ring
// may still hold records of earlier tests, so counts are taken relative to a Log_RecordCount()
// read first. Direct edits of the level tables reach the gate through Log_UpdateGate(), or when
// the file is opened or closed.
struct sink_call_t {
    int area;
    int level;
    unsigned flags;
    std::string text;
    unsigned index;
};
std::vector<sink_call_t> sink_calls;

void CaptureSink(int area, int level, unsigned flags, const char* text, unsigned index)
{
    // The text becomes a std::string here, so later checks do not depend on how long the caller's
    // buffer lives.
    sink_calls.push_back({area, level, flags, text, index});
}

// Default tables, no file, capturing sink.
class LogTest : public ::testing::Test {
protected:
    // The order matters: the core start and Log_Init come first, so the explicit tables below
    // replace whatever levels they set.
    void SetUp() override
    {
        dvxtest::StartCore();   // no log cvars left set by an earlier test
        Log_Init();
        Log_CloseFile();
        // A level table holds one byte per area, which is why memset with LOG_AREA_COUNT fills it
        // completely.
        std::memset(log_keep_levels, LOG_LEVEL_DEBUG, LOG_AREA_COUNT);
        std::memset(log_console_levels, LOG_LEVEL_INFO, LOG_AREA_COUNT);
        log_console_levels[LOG_AREA_PERF] = LOG_LEVEL_WARN;
        std::memset(log_file_levels, LOG_LEVEL_OFF, LOG_AREA_COUNT);
        // Levels run from off = 0 through error 1, warn 2, info 3 and debug 4 to trace 5. With
        // these tables the gate becomes 4 for each area, so debug lines reach the ring but not the
        // console, and trace lines reach neither.
        Log_UpdateGate();
        // Emptied just before the sink goes in, so calls counted by a test are its own and not
        // those of set-up or of the test before.
        sink_calls.clear();
        log_console_sink = CaptureSink;
    }
    void TearDown() override
    {
        // Without this, a later test outside the fixture would go on filling sink_calls.
        log_console_sink = nullptr;
        Log_CloseFile();
    }
};

// Fetches the newest record and copies its text to *text. At least one record must have been
// written before the call, because the index is the count minus one.
log_record_copy_t LastRecord(std::string* text)
{
    // Static, so the buffer outlives the call, but the next call overwrites it; use *text for
    // anything kept longer.
    static char buffer[LOG_MAX_LINE + 1];
    log_record_copy_t r{};
    EXPECT_EQ(Log_GetRecord(Log_RecordCount() - 1, &r, buffer), 1);
    *text = buffer;
    return r;
}

using dvxtest::ReadFile;

// Turns a level table into a string with one digit per area, so a mismatch shows the whole table.
// It relies on levels being single digits: info everywhere with net off reads "3303333333333".
std::string Table(const unsigned char t[LOG_AREA_COUNT])
{
    std::string s;
    for (int i = 0; i < LOG_AREA_COUNT; i++) s += static_cast<char>('0' + t[i]);
    return s;
}

}  // namespace

TEST(LogStartup, RecordsDescribeProcessSystemAndProgram)
{
    Log_Init();
    // The process's first start wrote them once; an earlier test's records may have pushed those
    // out of the ring since, so they are written again here and read from this point.
    unsigned since = Log_RecordCount();
    Log_StartupRecords();
    char text[LOG_MAX_LINE + 1];
    log_record_copy_t r;
    bool process = false, system = false, compat = false, module = false;
    for (unsigned i = since; i < Log_RecordCount(); i++) {
        // A record can already have left the ring, in which case the call gives 0 and text is not
        // usable.
        if (!Log_GetRecord(i, &r, text)) continue;
        std::string t = text;
        // rfind with position 0 can match only at the start, so this is a prefix test that does
        // not search the rest of the line.
        if (t.rfind("process date=", 0) == 0) process = t.find(" pid=") != std::string::npos;
        if (t.rfind("system os=", 0) == 0) system = t.find(" threads=") != std::string::npos;
        // The prefix contains the name of the test program, so renaming the executable makes this
        // check fail.
        if (t.rfind("compat exe=test_common shim_dlls=- compat_layer=", 0) == 0) compat = true;
        if (t.rfind("module name=drovack_dvx base=0x", 0) == 0) {
            size_t at = t.find(" sha256=");
            // " sha256=" is 8 characters long and must be followed by exactly 64 digest
            // characters, so " path=" has to start 72 characters after it. A failed hash, written
            // as "unknown", would put it too early.
            module = at != std::string::npos && t.find(" path=", at) == at + 8 + 64;
        }
    }
    EXPECT_TRUE(process);
    EXPECT_TRUE(system);
    EXPECT_TRUE(compat);
    EXPECT_TRUE(module);
}

TEST(LogStartup, FileSha256)
{
    std::string dir = dvxtest::ScratchDir();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is hashed. No newline is written, so the digest is that of the three bytes
    // "abc".
    std::ofstream(dir + "/abc") << "abc";
    // 64 hex digits and the terminator.
    char out[65];
    Log_FileSha256((dir + "/abc").c_str(), out);
    EXPECT_STREQ(out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The buffer still holds the first digest here, so a failed call must overwrite it and not
    // just return.
    Log_FileSha256((dir + "/missing").c_str(), out);
    EXPECT_STREQ(out, "unknown");
}

// The rows pin down when an argument is a secret: it follows a name containing "password" in
// either case, and that name is given after +set or +seta or is itself the + command. The mask is
// eight stars whatever the value's length, so "pw" and "secret" look alike. A name without a value
// leaves nothing to mask, and a value that is itself the word "password" is masked like another.
TEST(LogStartup, CommandLinePasswordsAreMasked)
{
    struct row_t {
        std::vector<const char*> args;
        const char* expected;
    } rows[] = {
        {{"drovack_dvx", "+set", "rcon_password", "secret", "+map", "box"},
         "drovack_dvx +set rcon_password ******** +map box"},
        {{"x", "+set", "PASSWORD", "pw", "+set", "parental_password", "p2"},
         "x +set PASSWORD ******** +set parental_password ********"},
        {{"x", "+set", "password", "password", "name"}, "x +set password ******** name"},
        {{"x", "+set", "rcon_password"}, "x +set rcon_password"},
        {{"x", "+rcon_password", "pw", "+seta", "Spectator_Password", "pw2"},
         "x +rcon_password ******** +seta Spectator_Password ********"},
        // A value that merely mentions a password is not a password cvar's name.
        {{"x", "+set", "log_file", "/tmp/password.log", "+set", "name", "me"},
         "x +set log_file /tmp/password.log +set name me"},
        {{"x", "+exec", "password.cfg"}, "x +exec password.cfg"},
    };
    for (const row_t& row : rows) {
        char out[256];
        Log_JoinMaskedArgs(row.args.data(), static_cast<int>(row.args.size()), out, sizeof out);
        EXPECT_STREQ(out, row.expected);
    }
    // "abcdef" and the separating space take 7 bytes and the terminator the eighth, so nothing of
    // the second argument fits and the result still ends properly.
    char small[8];
    const char* args[] = {"abcdef", "ghijkl"};
    Log_JoinMaskedArgs(args, 2, small, sizeof small);
    EXPECT_STREQ(small, "abcdef ");
}

// Tokens are split at commas, semicolons and spaces, but not at tabs, and applied from left to
// right. A bare level sets the whole table, so "render=debug info" ends with render at 3 while
// "info render=debug" ends with it at 4. An empty setting is valid and turns each area off.
TEST(LogLevels, ParsesSpecificationsInOrder)
{
    // Areas in order: core fs net server client game sound input video render model map perf.
    struct row_t {
        const char* setting;
        int ok;
        const char* table;
    } rows[] = {
        {"", 1, "0000000000000"},
        {"info", 1, "3333333333333"},
        {"info,render=debug,net=off", 1, "3303333334333"},
        {"render=debug info", 1, "3333333333333"},
        {"info render=debug", 1, "3333333334333"},
        {"*=trace;perf=0", 1, "5555555555550"},
        {"INFO,Net=Warn", 1, "3323333333333"},
        {"2", 1, "2222222222222"},
        {" ,; debug ;, ", 1, "4444444444444"},
        {"7", 0, nullptr},
        {"info,render=loud", 0, nullptr},
        {"info,nosuch=debug", 0, nullptr},
        {"=info", 0, nullptr},
        {"info\tdebug", 0, nullptr},
    };
    for (const row_t& row : rows) {
        // Left uninitialised, so the expected digits can come only from the parser, even for the
        // empty setting.
        unsigned char table[LOG_AREA_COUNT];
        EXPECT_EQ(Log_ParseLevels(row.setting, table), row.ok) << row.setting;
        // Rows that must fail give no table; what a failed parse leaves behind is checked in the
        // next test.
        if (row.table) {
            EXPECT_EQ(Table(table), row.table) << row.setting;
        }
    }
}

TEST(LogLevels, FailureKeepsWhatWasSetSoFar)
{
    unsigned char table[LOG_AREA_COUNT];
    // "warn" fills the table with 2 and "net=debug" then puts 4 at index 2 before "bogus" stops
    // the parse. Callers that want a complete result must check the return value and not rely on
    // the table.
    EXPECT_EQ(Log_ParseLevels("warn,net=debug,bogus", table), 0);
    EXPECT_EQ(Table(table), "2242222222222");
}

TEST(LogLevels, OverlongTokensFail)
{
    unsigned char table[LOG_AREA_COUNT];
    // "3" alone is a valid level, so this shows that a long token is judged as a whole and not by
    // its first character.
    std::string digits(64, '3');
    EXPECT_EQ(Log_ParseLevels(digits.c_str(), table), 0);
    std::string huge = "render=" + std::string(10000, 'd');
    // "info" comes before the overlong token and has already been applied when the parse fails,
    // hence the 3s below.
    EXPECT_EQ(Log_ParseLevels(("info," + huge).c_str(), table), 0);
    EXPECT_EQ(Table(table), "3333333333333");
}

TEST_F(LogTest, BadLevelTextFallsBackWithWarning)
{
    unsigned char table[LOG_AREA_COUNT];
    // The text fails at "render=loud", so the fallback is parsed into the table, and the warning
    // names the setting, the rejected text and the fallback used.
    Log_ApplyLevelText("log_level", "info,render=loud", "info", table);
    EXPECT_EQ(Table(table), "3333333333333");
    std::string text;
    log_record_copy_t r = LastRecord(&text);
    EXPECT_EQ(r.level, LOG_LEVEL_WARN);
    EXPECT_EQ(text,
              "WARNING: log_level \"info,render=loud\": expected levels like \"info,render=debug,net=off\" (levels "
              "off error warn info debug trace; areas core fs net server client game sound input video render model "
              "map perf); using \"info\"");
}

TEST_F(LogTest, GateIsHighestDestinationAndGameNeverBelowInfo)
{
    // Highest of keep 4, console 3 (2 for perf) and file 0 for each area.
    EXPECT_EQ(Table(log_gate), "4444444444444");
    std::memset(log_keep_levels, LOG_LEVEL_OFF, LOG_AREA_COUNT);
    std::memset(log_console_levels, LOG_LEVEL_OFF, LOG_AREA_COUNT);
    log_console_levels[LOG_AREA_NET] = LOG_LEVEL_WARN;
    log_keep_levels[LOG_AREA_FS] = LOG_LEVEL_ERROR;
    log_file_levels[LOG_AREA_MAP] = LOG_LEVEL_TRACE;
    // Expected by index: fs (1) gets 1 from keep, net (2) gets 2 from the console, and game (5)
    // gets 3 although its levels are off. Map (11) stays 0 because its trace level belongs to the
    // file, which is closed.
    Log_UpdateGate();
    EXPECT_EQ(Table(log_gate), "0120030000000");   // the file's levels count only while it is open

    std::string path = dvxtest::ScratchDir() + "/gate.log";
    Log_OpenPath(path.c_str());
    // Opening the file recomputes the gate, so map rises to 5 without a call to Log_UpdateGate();
    // closing it takes that away again.
    EXPECT_EQ(Table(log_gate), "0120030000050");
    Log_CloseFile();
    EXPECT_EQ(Table(log_gate), "0120030000000");
    // The core gate is 0 here. Level off (0) is not above it and passes, while error (1) is above
    // it and does not.
    EXPECT_TRUE(Log_Passes(99, LOG_LEVEL_OFF));   // out-of-range areas read as core
    EXPECT_FALSE(Log_Passes(99, LOG_LEVEL_ERROR));
}

TEST_F(LogTest, PiecesAssembleIntoOneRecord)
{
    unsigned before = Log_RecordCount();
    // No newline yet, so the text is held as a pending line and the record count does not move.
    Log_AddPrint(LOG_AREA_SERVER, LOG_LEVEL_INFO, 0, "first half, ");
    EXPECT_EQ(Log_RecordCount(), before);
    Log_AddPrint(LOG_AREA_NET, LOG_LEVEL_WARN, 0, "second half\n");
    ASSERT_EQ(Log_RecordCount(), before + 1);
    std::string text;
    log_record_copy_t r = LastRecord(&text);
    EXPECT_EQ(text, "first half, second half");
    EXPECT_EQ(r.area, LOG_AREA_SERVER);   // the line keeps its first area
    EXPECT_EQ(r.level, LOG_LEVEL_WARN);   // a warning piece makes the line a warning
    EXPECT_EQ(r.flags & LOG_FLAG_EVENT, 0u);

    // A debug piece does not lower an info line; pieces after a newline start a new line.
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "a");
    // One print that ends a pending line and carries a whole further one: "ab" becomes record
    // before + 1 and "c" becomes before + 2. The line takes the most severe level among its
    // pieces, so info (3) wins over debug (4) in "ab".
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_DEBUG, 0, "b\nc\n");
    ASSERT_EQ(Log_RecordCount(), before + 3);
    char buffer[LOG_MAX_LINE + 1];
    ASSERT_EQ(Log_GetRecord(before + 1, &r, buffer), 1);
    EXPECT_EQ(std::string(r.text), "ab");
    EXPECT_EQ(r.level, LOG_LEVEL_INFO);
    r = LastRecord(&text);
    EXPECT_EQ(text, "c");
    // The info level of the line before must not carry over: "c" consists of a debug piece only.
    EXPECT_EQ(r.level, LOG_LEVEL_DEBUG);
}

TEST_F(LogTest, CarriageReturnLineLeavesNoRecord)
{
    unsigned before = Log_RecordCount();
    // A carriage return throws away the line collected so far for the ring, so neither progress
    // text is recorded nor joined to "done".
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "loading 10%\rloading 20%\r");
    EXPECT_EQ(Log_RecordCount(), before);
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "done\n");
    std::string text;
    LastRecord(&text);
    EXPECT_EQ(text, "done");
    // Two pieces ending in a carriage return and the final "done\n"; each arrived at the console
    // separately.
    ASSERT_EQ(sink_calls.size(), 3u);   // the console still saw the rewriting line
    EXPECT_EQ(sink_calls[0].text, "loading 10%\r");
}

TEST_F(LogTest, HighlightMarkerIsRemovedAndFlagged)
{
    // The event flag is passed in on purpose: a print is not an event, so the flag has to be gone
    // from both the record and the sink call below. The leading byte 2 is the marker that is
    // traded for LOG_FLAG_HIGHLIGHT.
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, LOG_FLAG_CHAT | LOG_FLAG_EVENT | 64, "\x02player: hi\n");
    std::string text;
    log_record_copy_t r = LastRecord(&text);
    EXPECT_EQ(text, "player: hi");
    EXPECT_EQ(r.flags, LOG_FLAG_CHAT | LOG_FLAG_HIGHLIGHT | 64u);   // other caller bits stay
    ASSERT_EQ(sink_calls.size(), 1u);
    EXPECT_EQ(sink_calls[0].text, "player: hi\n");
    EXPECT_EQ(sink_calls[0].flags, LOG_FLAG_CHAT | LOG_FLAG_HIGHLIGHT | 64u);
}

TEST_F(LogTest, ConsoleFilterFollowsConsoleLevels)
{
    // With the console level off, game lines are still shown up to info, so the debug row for game
    // stays hidden while its info row appears.
    log_console_levels[LOG_AREA_GAME] = LOG_LEVEL_OFF;
    Log_UpdateGate();
    struct row_t {
        int area;
        int level;
        bool shown;
    } rows[] = {
        {LOG_AREA_CORE, LOG_LEVEL_INFO, true},
        {LOG_AREA_CORE, LOG_LEVEL_DEBUG, false},   // kept in the ring, not shown
        {LOG_AREA_PERF, LOG_LEVEL_INFO, false},
        {LOG_AREA_PERF, LOG_LEVEL_WARN, true},
        {LOG_AREA_GAME, LOG_LEVEL_INFO, true},     // game prints always reach the console
        {LOG_AREA_GAME, LOG_LEVEL_DEBUG, false},
        {LOG_AREA_NET, LOG_LEVEL_TRACE, false},    // beyond the gate: not even kept
    };
    for (const row_t& row : rows) {
        sink_calls.clear();
        unsigned before = Log_RecordCount();
        // The newline completes the line, so each row makes its own record and leaves nothing
        // pending for the next.
        Log_AddPrint(row.area, row.level, 0, "x\n");
        EXPECT_EQ(sink_calls.size(), row.shown ? 1u : 0u) << row.area << " " << row.level;
        if (row.shown) {
            // The sink runs before the record is counted, so it is given the number the record is
            // about to take.
            EXPECT_EQ(sink_calls[0].index, before);   // the index the record gets
            EXPECT_EQ(sink_calls[0].level, row.level);
        }
        // The gate is 4 for these areas, so only the trace row (5) leaves no record.
        EXPECT_EQ(Log_RecordCount(), before + (row.level == LOG_LEVEL_TRACE ? 0u : 1u));
    }
}

// The console does not wait for a whole line. Text is split after each newline and passed on with
// the print it came in, so the second print gives two calls.
TEST_F(LogTest, ConsoleReceivesSegmentsAsTheyArrive)
{
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "one ");
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "two\nthree");
    ASSERT_EQ(sink_calls.size(), 3u);
    EXPECT_EQ(sink_calls[0].text, "one ");
    EXPECT_EQ(sink_calls[1].text, "two\n");
    EXPECT_EQ(sink_calls[2].text, "three");
    // Ends the pending "three", which would otherwise be joined to the next test's first line.
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "\n");
}

TEST_F(LogTest, LongLinesAreCut)
{
    std::string big(6000, 'a');
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, big.c_str());
    // The pending line is already full, so "tail" is dropped, but its newline still completes the
    // record.
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "tail\n");
    std::string text;
    log_record_copy_t r = LastRecord(&text);
    EXPECT_EQ(r.length, LOG_MAX_LINE);
    EXPECT_EQ(text, std::string(LOG_MAX_LINE, 'a'));
    // Only a minimum, since the test leaves open what the console is sent for the dropped tail.
    ASSERT_GE(sink_calls.size(), 1u);
    EXPECT_EQ(sink_calls[0].text.size(), static_cast<size_t>(LOG_MAX_LINE));
}

TEST_F(LogTest, EventsFollowTheGateUnlessForced)
{
    unsigned before = Log_RecordCount();
    // Trace (5) is above the gate (4), so the event reaches neither the ring nor the sink.
    Log_Event(LOG_AREA_NET, LOG_LEVEL_TRACE, "net.skip", "a=%d", 1);
    EXPECT_EQ(Log_RecordCount(), before);
    EXPECT_TRUE(sink_calls.empty());

    Log_Event(LOG_AREA_NET, LOG_LEVEL_INFO, "net.packet", "size=%d from=%s", 42, Log_QuoteText("a b"));
    std::string text;
    log_record_copy_t r = LastRecord(&text);
    EXPECT_EQ(text, "net.packet size=42 from=\"a b\"");
    EXPECT_EQ(r.flags, static_cast<unsigned>(LOG_FLAG_EVENT));
    ASSERT_EQ(sink_calls.size(), 1u);
    // The sink gets the newline that ends the line; the record's text is stored without it.
    EXPECT_EQ(sink_calls[0].text, "net.packet size=42 from=\"a b\"\n");

    Log_Event(LOG_AREA_CORE, LOG_LEVEL_INFO, "bare", "%s", "");
    LastRecord(&text);
    EXPECT_EQ(text, "bare ");   // the separator follows a non-empty format, not its output

    std::memset(log_keep_levels, LOG_LEVEL_OFF, LOG_AREA_COUNT);
    std::memset(log_console_levels, LOG_LEVEL_OFF, LOG_AREA_COUNT);
    Log_UpdateGate();
    // The gate for core is 0 now, and the record is still written. It carries debug level and
    // LOG_FLAG_FORCE, by which forced records can be told from ordinary events.
    Log_ForcedEvent("forced", "x=%d", 7);
    r = LastRecord(&text);
    EXPECT_EQ(text, "forced x=7");
    EXPECT_EQ(r.level, LOG_LEVEL_DEBUG);
    EXPECT_EQ(r.flags, static_cast<unsigned>(LOG_FLAG_EVENT | LOG_FLAG_FORCE));
}

// Quotes are added for empty or null text and for spaces, equals signs, quotes, backslashes,
// control characters and bytes above 126. The decision is made on the original byte: 0xE9 becomes
// 0x69, a plain "i", yet "cafi" is still quoted.
TEST(LogQuote, QuotesOnlyWhatNeedsIt)
{
    struct row_t {
        const char* in;
        const char* out;
    } rows[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {nullptr, "\"\""},
        {"two words", "\"two words\""},
        {"a=b", "\"a=b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"tab\there", "\"tab\\there\""},
        {"line\nend", "\"line\\nend\""},
        {"bell\x07", "\"bell\\x07\""},
        {"del\x7f", "\"del\\x7f\""},
        {"caf\xe9", "\"cafi\""},          // bytes above 126 lose their top bit
        {"\x80", "\"\\x00\""},
    };
    // A null char pointer must not be streamed into the failure message, hence the substitute
    // text.
    for (const row_t& row : rows) EXPECT_STREQ(Log_QuoteText(row.in), row.out) << (row.in ? row.in : "(null)");
}

TEST(LogQuote, LongValuesAreCutAndResultsRotate)
{
    std::string plain(2000, 'p');
    EXPECT_EQ(std::strlen(Log_QuoteText(plain.c_str())), 1023u);
    std::string spaced(2000, ' ');
    // Copied into a std::string, because the returned buffer is used again by later calls.
    std::string q = Log_QuoteText(spaced.c_str());
    EXPECT_EQ(q.size(), 1018u);
    EXPECT_EQ(q.front(), '"');
    EXPECT_EQ(q.back(), '"');
    std::string escapes(2000, '\x01');
    q = Log_QuoteText(escapes.c_str());
    EXPECT_LE(q.size(), 1018u);
    // Byte 1 is written as four characters, \x01. A full result of 1018 is two quotes around 254
    // such groups, 1016 characters; a remainder here would mean a group was split.
    EXPECT_EQ((q.size() - 2) % 4, 0u);   // escapes are never cut in half
    EXPECT_EQ(q.substr(q.size() - 5), "\\x01\"");

    // The raw pointer is kept on purpose: after seven further calls its buffer must still be
    // untouched.
    const char* first = Log_QuoteText("one");
    for (int i = 0; i < 7; i++) Log_QuoteText("other");
    EXPECT_STREQ(first, "one");   // valid for the next seven quotes
}

TEST(LogFormat, LinesCarryTimeFrameLevelAreaAndText)
{
    char line[LOG_MAX_FILE_LINE + 1];
    struct row_t {
        int area;
        int level;
        unsigned flags;
        const char* text;
        const char* expected;
    } rows[] = {
        {LOG_AREA_NET, LOG_LEVEL_WARN, 0, "hello world", "t=1.250 f=7 lvl=warn area=net ev=print msg=\"hello world\"\n"},
        {LOG_AREA_GAME, LOG_LEVEL_INFO, LOG_FLAG_CHAT, "hi", "t=1.250 f=7 lvl=info area=game ev=print chat=1 msg=hi\n"},
        {LOG_AREA_PERF, LOG_LEVEL_INFO, LOG_FLAG_EVENT, "perf.window fps=60.0",
         "t=1.250 f=7 lvl=info area=perf ev=perf.window fps=60.0\n"},
        {40, LOG_LEVEL_TRACE, 0, "", "t=1.250 f=7 lvl=trace area=core ev=print msg=\"\"\n"},
    };
    for (const row_t& row : rows) {
        // The time is the last argument, and 1.25 prints as t=1.250. A print is wrapped as
        // ev=print with its text quoted into msg, while an event's text goes directly after ev=,
        // since it already begins with its name. Area 40 is out of range and shows as core.
        int n = Log_FormatLine(7, row.area, row.level, row.flags, row.text, line, 1.25);
        EXPECT_STREQ(line, row.expected);
        EXPECT_EQ(n, static_cast<int>(std::strlen(row.expected)));
    }
    std::string huge(5000, 'e');
    int n = Log_FormatLine(1, 0, 3, LOG_FLAG_EVENT, huge.c_str(), line, 0.0);
    // When the text is too long it is cut so that the newline still fits as the last character;
    // otherwise the next line would run into this one. The terminator follows it, which is why the
    // buffer is one byte larger than the limit.
    EXPECT_EQ(n, LOG_MAX_FILE_LINE);
    EXPECT_EQ(line[n - 1], '\n');
    EXPECT_EQ(line[n], 0);
}

TEST_F(LogTest, FileTakesOnlyItsLevelsAndReplaysOnOpen)
{
    std::string dir = dvxtest::ScratchDir();
    // In the ring as a fresh start leaves them: an earlier test's records may have pushed the
    // process's own out.
    Log_StartupRecords();
    Log_AddPrint(LOG_AREA_NET, LOG_LEVEL_DEBUG, 0, "early net debug\n");
    // Kept in the ring like the net line, but core's file level is info, so the replay must leave
    // it out.
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_DEBUG, 0, "early core debug\n");
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "\n");   // empty prints are not written
    // Fills the file's table directly; the gate takes it into account once the file is open.
    Log_ParseLevels("info,net=debug", log_file_levels);
    // The test creates neither of the two folders, so opening the file has to do it.
    std::string path = dir + "/sub/folder/dvx.log";
    Log_OpenPath(path.c_str());
    ASSERT_TRUE(Log_FileIsOpen());
    EXPECT_EQ(log_gate[LOG_AREA_NET], LOG_LEVEL_DEBUG);

    // Read while the log is still open, so the start line and the replayed records must already be
    // on disk.
    std::string content = ReadFile(path);
    EXPECT_EQ(content.rfind("t=", 0), 0u);
    EXPECT_NE(content.find(" f=" + std::to_string(Log_GetFrame()) + " lvl=info area=core ev=log.start file=" + path +
                           " log_level=\"\" log_keep=\"\" replay_from="),
              std::string::npos);
    EXPECT_NE(content.find("lvl=debug area=net ev=print msg=\"early net debug\"\n"), std::string::npos);
    EXPECT_EQ(content.find("early core debug"), std::string::npos);
    EXPECT_NE(content.find("ev=process date="), std::string::npos);   // forced start-up records
    EXPECT_EQ(content.find("msg=\"\""), std::string::npos);

    // Warnings are written at once, info lines wait for the flush.
    size_t size = content.size();
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "buffered\n");
    // The unchanged size shows that the info line is still in the buffer. The warning after it
    // forces both out, in order.
    EXPECT_EQ(ReadFile(path).size(), size);
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_WARN, 0, "WARNING: now\n");
    content = ReadFile(path);
    EXPECT_NE(content.find("msg=buffered\n"), std::string::npos);
    EXPECT_NE(content.find("lvl=warn area=core ev=print msg=\"WARNING: now\"\n"), std::string::npos);
    size = content.size();
    Log_AddPrint(LOG_AREA_NET, LOG_LEVEL_DEBUG, 0, "later\n");
    Log_FlushFile();
    EXPECT_GT(ReadFile(path).size(), size);
    // Map has file level info (3), so this debug line goes to the ring only. The check comes after
    // closing, so its absence cannot be due to a buffer not yet written.
    Log_AddPrint(LOG_AREA_MAP, LOG_LEVEL_DEBUG, 0, "not for the file\n");
    Log_CloseFile();
    EXPECT_EQ(ReadFile(path).find("not for the file"), std::string::npos);
    EXPECT_FALSE(Log_FileIsOpen());
}

TEST_F(LogTest, UnopenableFileWarns)
{
    std::string dir = dvxtest::ScratchDir();
    // A regular file stands where a folder is needed, which gives error 20, ENOTDIR on Linux.
    std::ofstream(dir + "/blocker") << "x";
    std::string path = dir + "/blocker/dvx.log";
    Log_OpenPath(path.c_str());
    EXPECT_FALSE(Log_FileIsOpen());
    std::string text;
    LastRecord(&text);
    EXPECT_EQ(text, "WARNING: log_file: cannot open " + path + " (error 20)");

    std::string long_path = dir + "/" + std::string(LOG_MAX_PATH, 'n');   // never cut to another name
    Log_OpenPath(long_path.c_str());
    EXPECT_FALSE(Log_FileIsOpen());
    LastRecord(&text);
    EXPECT_NE(text.find("cannot open"), std::string::npos);
}

TEST_F(LogTest, RingKeepsTheLastRecordsWithinItsTextSize)
{
    unsigned start = Log_RecordCount();
    // The texts are a few bytes each, so the number of record slots is the limit reached here and
    // not the text space.
    for (int i = 0; i < 20000; i++) Log_Event(LOG_AREA_CORE, LOG_LEVEL_INFO, "n", "%d", i);
    unsigned oldest = Log_OldestRecord();
    EXPECT_EQ(Log_RecordCount() - oldest, static_cast<unsigned>(LOG_RING_RECORDS));
    char text[LOG_MAX_LINE + 1];
    log_record_copy_t r;
    EXPECT_EQ(Log_GetRecord(oldest - 1, &r, text), 0);
    ASSERT_EQ(Log_GetRecord(oldest, &r, text), 1);
    // Event i got record number start + i, so the oldest record's text must carry oldest - start.
    // With 16384 slots that is 20000 - 16384 = 3616.
    EXPECT_EQ(std::string(text), "n " + std::to_string(oldest - start));
    EXPECT_EQ(Log_GetRecord(Log_RecordCount(), &r, text), 0);

    // Long texts: the 1 MB of text runs out before the record slots do.
    std::string big(3999, 'b');
    // The text is the 3999 letters, a space and the number: 4003 bytes once i has three digits.
    // With 1048576 bytes of text space 261 such records fit, fewer than the last 300, so the
    // shorter early ones are gone and the division below is exact.
    for (int i = 0; i < 400; i++) Log_Event(LOG_AREA_CORE, LOG_LEVEL_INFO, big.c_str(), "%d", i);
    oldest = Log_OldestRecord();
    unsigned kept = Log_RecordCount() - oldest;
    EXPECT_EQ(kept, static_cast<unsigned>(LOG_RING_TEXT / 4003));   // the last 300 texts are 4003 bytes each
    ASSERT_EQ(Log_GetRecord(oldest, &r, text), 1);
    EXPECT_EQ(r.length, 4003);
    // The text of a record that has left the ring can no longer be copied, which is reported as
    // -1.
    EXPECT_EQ(Log_CopyText(oldest - 1, text, sizeof text), -1);
}

TEST_F(LogTest, WriteRingDumpsKeptRecordsOldestFirst)
{
    std::string path = dvxtest::ScratchDir() + "/ring.txt";
    // 17000 lines into 16384 slots push out the first 616, numbered 0 to 615, so the dump must
    // start at 616.
    for (int i = 0; i < 17000; i++) Log_AddPrint(LOG_AREA_FS, LOG_LEVEL_DEBUG, 0, ("line " + std::to_string(i) + "\n").c_str());
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Log_WriteRing is called with the log lock held, so the ring does not change while it is
    // walked.
    Log_Lock();
    // Writes straight to the descriptor; nothing passes through the buffer of f.
    Log_WriteRing(fileno(f));
    Log_Unlock();
    std::fclose(f);
    std::string content = ReadFile(path);
    size_t lines = 0;
    for (char c : content) lines += c == '\n';
    EXPECT_EQ(lines, static_cast<size_t>(LOG_RING_RECORDS));
    EXPECT_EQ(content.find("msg=\"line 615\""), std::string::npos);
    size_t first = content.find("msg=\"line 616\"");
    size_t last = content.find("msg=\"line 16999\"");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(first, last);
    EXPECT_EQ(content.rfind("t=", 0), 0u);
}

