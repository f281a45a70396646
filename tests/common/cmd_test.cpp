// Command buffer and console commands: line splitting, aliases, macros, "wait", "echo",
// "cmdlist", the command line's "+" arguments and the origin of command text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/common.h"
#include "tests/support/engine_core.h"

namespace {
std::vector<std::string> seen;
void Record()
{
    std::string line;
    for (int i = 0; i < Cmd_ArgCount(); i++) line += std::string(i ? "|" : "") + Cmd_ArgAt(i);
    seen.push_back(line);
}
std::vector<cmd_origin_t> origins;
void RecordOrigin() { origins.push_back(Cmd_CurrentOrigin()); }

class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();
        seen.clear();
        origins.clear();
        Cmd_AddCommand("rec", Record);
    }
};

TEST_F(Commands, SemicolonsSplitOnlyOutsideQuotes)
{
    dvxtest::RunCommands("rec \"a;b\" c; rec d\nrec e");
    EXPECT_EQ(seen, (std::vector<std::string>{"rec|a;b|c", "rec|d", "rec|e"}));
}

TEST_F(Commands, LongLinesRunAsTheirFirst1023Characters)
{
    std::string line = "rec " + std::string(2000, 'x');
    dvxtest::RunCommands(line + "\n");
    ASSERT_EQ(seen.size(), 1u);
    // The 1019 x's form one over-long token, which becomes empty.
    EXPECT_EQ(seen[0], "rec|");
    EXPECT_EQ(std::string(Cmd_ArgLine()).size(), 1019u);
}

TEST_F(Commands, AliasesExpandAndASelfRepeatingOneStops)
{
    EXPECT_EQ(dvxtest::RunCommands("alias hi \"rec hi there\"\nhi\n"), "");
    EXPECT_EQ(seen, std::vector<std::string>{"rec|hi|there"});

    seen.clear();
    std::string out = dvxtest::RunCommands("alias a \"rec x; a\"\na\n");
    EXPECT_EQ(out, "ALIAS_LOOP_COUNT\n");
    EXPECT_EQ(seen.size(), 15u);
}

TEST_F(Commands, OnlyTheSixteenthAliasUseOfAPassIsRefused)
{
    // A start-up file using one alias twenty times: every use runs but the sixteenth.
    std::string text = "alias n \"rec n\"\n";
    std::vector<std::string> expected;
    for (int i = 1; i <= 20; i++) {
        text += "rec " + std::to_string(i) + "\nn\n";
        expected.push_back("rec|" + std::to_string(i));
        if (i != 16) expected.push_back("rec|n");
    }
    EXPECT_EQ(dvxtest::RunCommands(text), "ALIAS_LOOP_COUNT\n");
    EXPECT_EQ(seen, expected);

    seen.clear();
    dvxtest::RunCommands("alias once \"rec once\"\nonce\n");   // a new pass counts afresh
    EXPECT_EQ(seen, std::vector<std::string>{"rec|once"});
}

TEST_F(Commands, LoopingAliasesLaterInThePassEndToo)
{
    // After the sixteenth, a second looping chain or a doubling alias runs until the pass's
    // limit of expansions and then stops.
    struct row_t {
        const char* text;
        size_t recorded;
    };
    const row_t rows[] = {
        {"alias a \"rec a; a\"\na\na\n", 4094},   // 15 + the 17th to the 4095th
        {"alias p \"rec p; q\"\nalias q \"rec q; p\"\np\nq\np\n", 4094},
        {"alias b \"rec b; b; b\"\nb\n", 4094},
    };
    for (const row_t& row : rows) {
        seen.clear();
        EXPECT_EQ(dvxtest::RunCommands(row.text), "ALIAS_LOOP_COUNT\nALIAS_LOOP_COUNT\n") << row.text;
        EXPECT_EQ(seen.size(), row.recorded) << row.text;
        seen.clear();
        dvxtest::RunCommands("rec after\n");
        EXPECT_EQ(seen, std::vector<std::string>{"rec|after"}) << row.text;
    }
}

TEST_F(Commands, AliasListingAndNameLimit)
{
    dvxtest::RunCommands("alias e\n");
    EXPECT_EQ(dvxtest::RunCommands("alias\n"), "Current alias commands:\ne : \n\n");
    EXPECT_EQ(dvxtest::RunCommands("alias " + std::string(32, 'n') + " x\n"), "Alias name is too long\n");
    dvxtest::RunCommands("alias e rec one\nalias e rec two\ne\n");
    EXPECT_EQ(seen, std::vector<std::string>{"rec|two"});
}

TEST_F(Commands, MacrosExpandOutsideQuotes)
{
    Cvar_FindOrCreate("who", "world", 0);
    dvxtest::RunCommands("rec $who \"$who\"\n");
    EXPECT_EQ(seen, std::vector<std::string>{"rec|world|$who"});

    Cvar_FindOrCreate("loop", "$loop", 0);
    EXPECT_EQ(dvxtest::RunCommands("rec $loop\n"), "Macro expansion loop, discarded.\n");
    EXPECT_EQ(dvxtest::RunCommands("echo \"open\n"), "Line has unmatched quote, discarded.\n");

    Cvar_FindOrCreate("big", std::string(600, 'b').c_str(), 0);
    EXPECT_EQ(dvxtest::RunCommands("rec $big $big\n"), "Expanded line exceeded 1024 chars, discarded.\n");
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Commands, PeerTextNeverExpandsMacros)
{
    Cvar_FindOrCreate("rcon_password", "secret", 0);
    Cmd_AddCommand("origin", RecordOrigin);
    dvxtest::PrintCapture capture;
    Cbuf_AddTextFrom("rec $rcon_password; origin\n", cmd_origin_t::peer);
    Cbuf_AddText("rec $rcon_password; origin\n");
    Cbuf_ExecuteAll();
    EXPECT_EQ(seen, (std::vector<std::string>{"rec|$rcon_password", "rec|secret"}));
    EXPECT_EQ(origins, (std::vector<cmd_origin_t>{cmd_origin_t::peer, cmd_origin_t::local}));

    // An alias run by peer text keeps the peer origin.
    seen.clear();
    dvxtest::RunCommands("alias leak \"rec $rcon_password\"\n");
    Cbuf_AddTextFrom("leak\n", cmd_origin_t::peer);
    Cbuf_ExecuteAll();
    EXPECT_EQ(seen, std::vector<std::string>{"rec|$rcon_password"});
}

// A server's line that ends in an error unwinds through the buffer; whatever is queued after it
// is the local user's again: it runs, and the peer filter never sees it.
std::vector<std::string> filtered;
bool FilterAllowsOnlyFail()
{
    filtered.push_back(Cmd_ArgAt(0));
    return std::string(Cmd_ArgAt(0)) == "fail";
}
void FailWithTheCode() { Com_RaiseError(std::atoi(Cmd_ArgAt(1)), "failed inside a server's line"); }

TEST_F(Commands, AnErrorInsideAPeerLineGivesTheBufferBackToTheUser)
{
    Cmd_AddCommand("origin", RecordOrigin);
    Cmd_AddCommand("fail", FailWithTheCode);
    Cmd_SetPeerFilter(FilterAllowsOnlyFail);
    dvxtest::PrintCapture capture;   // the drop's banner
    const struct {
        const char* name;
        int code;
        bool immediate;   // run at once rather than from the buffer
    } cases[] = {{"drop", ERR_DROP, false}, {"disconnect", ERR_DISCONNECT, false}, {"drop at once", ERR_DROP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        filtered.clear();
        origins.clear();
        const std::string line = "fail " + std::to_string(c.code) + "\n";
        try {
            if (c.immediate) {
                Cmd_RunLineFrom(line.c_str(), cmd_origin_t::peer);
            } else {
                Cbuf_AddTextFrom(line.c_str(), cmd_origin_t::peer);
                Cbuf_ExecuteAll();
            }
            ADD_FAILURE() << "the error returned";
        } catch (const com_unwind_t& e) {
            EXPECT_EQ(e.code, c.code);
        }
        EXPECT_EQ(Cmd_CurrentOrigin(), cmd_origin_t::local);
        Cbuf_AddText("origin\n");
        Cbuf_ExecuteAll();
        EXPECT_EQ(origins, std::vector<cmd_origin_t>{cmd_origin_t::local});
        EXPECT_EQ(filtered, std::vector<std::string>{"fail"});
    }
}

TEST_F(Commands, WaitStopsThePass)
{
    Cbuf_AddText("rec 1; wait; rec 2\n");
    Cbuf_ExecuteAll();
    EXPECT_EQ(seen, std::vector<std::string>{"rec|1"});
    Cbuf_ExecuteAll();
    EXPECT_EQ(seen, (std::vector<std::string>{"rec|1", "rec|2"}));
}

TEST_F(Commands, LookupIgnoresCaseButRegistrationIsExact)
{
    dvxtest::RunCommands("REC upper\n");
    EXPECT_EQ(seen, std::vector<std::string>{"REC|upper"});
    dvxtest::PrintCapture capture;
    Cmd_AddCommand("rec", Record);
    EXPECT_EQ(capture.Text(), "WARNING: Cmd_AddCommand: rec already defined\n");
    capture.Clear();
    Cmd_AddCommand("REC", RecordOrigin);   // differs only in case: accepted, and found first
    EXPECT_EQ(capture.Text(), "");
    Cmd_AddCommand("origin", RecordOrigin);
    Cbuf_AddText("rec x\n");
    Cbuf_ExecuteAll();
    EXPECT_EQ(origins.size(), 1u);
    Cvar_FindOrCreate("taken", "1", 0);
    Cmd_AddCommand("taken", Record);
    EXPECT_EQ(capture.Text(), "WARNING: Cmd_AddCommand: taken already defined as a var\n");
    capture.Clear();
    Cmd_RemoveCommand("nothing");
    EXPECT_EQ(capture.Text(), "Cmd_RemoveCommand: nothing not added\n");
    Cmd_RemoveCommand("REC");
    EXPECT_FALSE(Cmd_Exists("REC"));
    EXPECT_TRUE(Cmd_Exists("rec"));
}

TEST_F(Commands, ArgumentsBeyondEightyAreDroppedButTheLineKeepsThem)
{
    std::string line = "rec";
    for (int i = 0; i < 100; i++) line += " w" + std::to_string(i);
    Cmd_SplitLine(line.c_str(), true);
    EXPECT_EQ(Cmd_ArgCount(), 80);
    EXPECT_STREQ(Cmd_ArgAt(79), "w78");
    EXPECT_STREQ(Cmd_ArgAt(80), "");
    EXPECT_EQ(std::string(Cmd_ArgLine()), line.substr(4));
}

TEST_F(Commands, EchoAndCmdlist)
{
    EXPECT_EQ(dvxtest::RunCommands("echo hello   world\n"), "hello world \n");
    std::string list = dvxtest::RunCommands("cmdlist\n");
    EXPECT_EQ(list.rfind("rec\n", 0), 0u);   // newest first
    EXPECT_NE(list.find("\nwait\n"), std::string::npos);
    EXPECT_NE(list.find(" commands\n"), std::string::npos);
}

TEST_F(Commands, BufferRefusesTextThatDoesNotFit)
{
    std::string big(Cbuf_Capacity() - 1, 'x');
    dvxtest::PrintCapture capture;
    Cbuf_AddText(big.c_str());
    EXPECT_EQ(Cbuf_Pending(), Cbuf_Capacity() - 1);
    Cbuf_AddText("y");
    EXPECT_EQ(capture.Text(), "Cbuf_AddText: overflow\n");
    capture.Clear();
    Cbuf_InsertText("y");
    EXPECT_EQ(capture.Text(), "Cbuf_InsertText: overflow (need 131072, max 131072)\n");
}

TEST_F(Commands, InsertPutsTextInFront)
{
    Cbuf_AddText("rec later\n");
    Cbuf_ExecuteText(EXEC_FIRST, "rec first\n");
    Cbuf_ExecuteText(EXEC_LAST, "rec last\n");
    Cbuf_ExecuteText(EXEC_IMMEDIATE, "rec now");
    Cbuf_ExecuteAll();
    EXPECT_EQ(seen, (std::vector<std::string>{"rec|now", "rec|first", "rec|later", "rec|last"}));
}

// A line of spaces runs nothing and the "wait" after it ends the pass: what follows then
// starts `bytes` into the buffer.
void MoveTheFrontAlong(int bytes, const char* rest)
{
    Cbuf_AddText((std::string(static_cast<size_t>(bytes) - 6, ' ') + "\nwait\n" + rest).c_str());
    Cbuf_ExecuteAll();
}

TEST_F(Commands, LinesKeepTheirOrderAndOriginWhereTheBufferWrapsAround)
{
    Cvar_FindOrCreate("m", "M", 0);
    MoveTheFrontAlong(Cbuf_Capacity() - 1000, "rec first\n");
    ASSERT_TRUE(seen.empty());
    // About 4 KB of lines from the local user and a peer by turns, so that one of them spans
    // the end of the buffer and its start; peer text keeps its macros unexpanded.
    std::vector<std::string> expected = {"rec|first"};
    for (int i = 0; i < 400; i++) {
        bool peer = i % 2;
        Cbuf_AddTextFrom(("rec $m " + std::to_string(i) + "\n").c_str(), peer ? cmd_origin_t::peer : cmd_origin_t::local);
        expected.push_back(std::string(peer ? "rec|$m|" : "rec|M|") + std::to_string(i));
    }
    Cbuf_ExecuteAll();
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Cbuf_Pending(), 0);
}

TEST_F(Commands, TextPutInFrontAndDeferredTextWrapBelowTheStart)
{
    Cmd_AddCommand("origin", RecordOrigin);
    Cbuf_AddText("rec 1;; wait; rec 4\n");
    Cbuf_ExecuteAll();   // the front is now 13 bytes in: longer text in front of it wraps
    ASSERT_EQ(seen, std::vector<std::string>{"rec|1"});
    Cbuf_InsertText("rec 2\n\nrec 3 is longer than the thirteen bytes in front of the rest\n");
    Cbuf_AddTextFrom("origin\n", cmd_origin_t::peer);

    // Held back while a level spawns, then put in front of what is left of the next text, whose
    // first lines moved the front along: the held text's end, from the peer, wraps to the start.
    Cbuf_MoveToDeferred();
    EXPECT_EQ(Cbuf_Pending(), 0);
    Cbuf_AddText("rec 5; wait; rec 6; origin\n");
    Cbuf_ExecuteAll();
    Cbuf_InsertDeferred();
    EXPECT_EQ(Cbuf_DeferredSize(), 0);
    Cbuf_ExecuteAll();
    EXPECT_EQ(seen, (std::vector<std::string>{"rec|1", "rec|5", "rec|2", "rec|3|is|longer|than|the|thirteen|bytes|in|front|of|the|rest",
                                              "rec|4", "rec|6"}));
    EXPECT_EQ(origins, (std::vector<cmd_origin_t>{cmd_origin_t::peer, cmd_origin_t::local}));
}

TEST_F(Commands, ALineWhosePeerPartLiesPastTheWrapIsPeerText)
{
    Cmd_AddCommand("origin", RecordOrigin);
    // The local start of the line reaches the very end of the buffer; the peer's end follows
    // at its start.
    MoveTheFrontAlong(Cbuf_Capacity() - 10, "origin   ");
    ASSERT_EQ(Cbuf_Pending(), 9);
    Cbuf_AddText(" ");
    Cbuf_AddTextFrom("x\n", cmd_origin_t::peer);
    Cbuf_ExecuteAll();
    EXPECT_EQ(origins, std::vector<cmd_origin_t>{cmd_origin_t::peer});
}

TEST_F(Commands, AFullBufferWrappedAroundStillRefusesTextThatDoesNotFit)
{
    MoveTheFrontAlong(Cbuf_Capacity() / 2, "rec kept\n");
    std::string fill(static_cast<size_t>(Cbuf_Capacity() - 1 - Cbuf_Pending()), ' ');
    dvxtest::PrintCapture capture;
    Cbuf_AddText(fill.c_str());
    EXPECT_EQ(Cbuf_Pending(), Cbuf_Capacity() - 1);
    Cbuf_InsertText("y");
    Cbuf_AddText("y");
    EXPECT_EQ(capture.Text(), "Cbuf_InsertText: overflow (need 131072, max 131072)\nCbuf_AddText: overflow\n");
    Cbuf_ExecuteAll();
    EXPECT_EQ(seen, std::vector<std::string>{"rec|kept"});
    EXPECT_EQ(Cbuf_Pending(), 0);
}

TEST_F(Commands, UnknownCommandsAreRefusedWhileNotConnected)
{
    EXPECT_EQ(dvxtest::RunCommands("nosuch thing\n"), "Unknown command \"nosuch\"\n");
}

using CommandsDeath = Commands;
TEST_F(CommandsDeath, BadExecWhenIsFatal)
{
    EXPECT_EXIT(Cbuf_ExecuteText(7, "x"), ::testing::ExitedWithCode(1), "Cbuf_ExecuteText: bad exec_when");
}
}  // namespace
