// Client voting in-process: the server's vote lines and recognised vote prints, the local
// test vote with the panel's timings and place, and the vote menu's keys with the commands
// its choices send.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/keys.h"
#include "client/menu/menu.h"
#include "client/menu/vote.h"
#include "client/scene/scene.h"
#include "common/msg.h"
#include "tests/support/engine_core.h"

namespace {

std::vector<std::string> forwarded;   // what reached the "cmd" command
void RecordCmd_f() { forwarded.push_back(Cmd_ArgLine()); }

// Holds a connected client in a level without any network: the reliable message writes into the
// fixture's own 2048 bytes, so whatever is sent stays there until Sent reads it.
class Voting : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();
        Cmd_AddCommand("cmd", RecordCmd_f);
        forwarded.clear();
        cls = {};
        cls.state = CA_ACTIVE;
        cls.key_dest = KEY_GAME;
        // A clock well away from zero lets a check such as end_time == realtime tell a stamped
        // time from a field that was merely cleared.
        cls.realtime = 100000;
        // Has to follow the clearing of cls, which would otherwise wipe the buffer set up here.
        // TearDown clears cls again, so the message does not keep pointing into a destroyed
        // fixture.
        SZ_Init(&cls.netchan.message, reliable_, sizeof reliable_);
        cl = cl_level_t{};
        viddef = {SCR_DEFAULT_WIDTH, SCR_DEFAULT_HEIGHT};
        vid_ref_state.re = {};
        Vote_Startup();
    }
    void TearDown() override
    {
        Vote_CloseMenu();
        Vote_ResetState();
        cls = {};
        cl = cl_level_t{};
    }
    // The private commands written to the reliable message since the last call.
    std::vector<std::string> Sent()
    {
        std::vector<std::string> out;
        szbuf_t& m = cls.netchan.message;
        // Walks the commands packed one after another: an opcode byte, the text and its
        // terminating zero. For "vmaps" the text with its three-character prefix is 8 long, so the
        // next command starts 10 bytes on. Clearing the message afterwards makes each call return
        // only what is new.
        for (int at = 0; at < m.cursize;) {
            EXPECT_EQ(m.data[at], clmsg_command);
            const char* text = reinterpret_cast<const char*>(m.data + at + 1);
            EXPECT_EQ(std::strncmp(text, "\x7Fp ", 3), 0);
            out.push_back(text + 3);
            at += 2 + static_cast<int>(std::strlen(text));
        }
        SZ_Clear(&m);
        return out;
    }
    // Console commands are only queued when the vote code issues them, so the buffer must run
    // before the list is read. Unlike Sent this does not empty the list; a test that calls it
    // repeatedly clears forwarded itself.
    static std::vector<std::string> Forwarded()
    {
        Cbuf_ExecuteAll();
        return forwarded;
    }
    // Adds the prefix that marks a private line and returns 1 when the vote code consumed it. The
    // hex escape ends before the p, which is not a hex digit.
    static int Line(const std::string& body) { return Vote_ParseServerLine(("\x7Fp " + body).c_str()); }
    byte reliable_[2048] = {};
};

TEST_F(Voting, ConfigurationLinesSetWhatTheServerAllows)
{
    struct {
        const char* line;
        int taken, allowed, server_allowed;
    } cases[] = {
        {"vcfg 1 0\n", 1, 1, 0}, {"vcfg 0 1\n", 1, 0, 0}, {"vcfg\n", 1, 1, 1}, {"  vcfg 1 1", 1, 1, 1},
        {"vcfgx 0 0\n", 0, 1, 1},   // not a keyword: left to the private command table
    };
    for (const auto& c : cases) {
        // The reset gives each row the defaults, both permissions 1. That is why a bare "vcfg" and
        // the unknown "vcfgx 0 0" both expect 1 and 1, and only the returned value and
        // has_vote_lines tell them apart.
        Vote_ResetState();
        EXPECT_EQ(Line(c.line), c.taken) << c.line;
        EXPECT_EQ(cl_vote.vote_allowed, c.allowed) << c.line;
        EXPECT_EQ(cl_vote.server_vote_allowed, c.server_allowed) << c.line;
        EXPECT_EQ(cl_vote.has_vote_lines, c.taken) << c.line;
    }
    // Without the private prefix the same words are ordinary text and are not consumed.
    EXPECT_EQ(Vote_ParseServerLine("echo vcfg 1 0\n"), 0);
}

TEST_F(Voting, StatusLinesAreReadAndIncompleteOnesSwallowed)
{
    // Nine numbers: consumed, nothing changes.
    EXPECT_EQ(Line("vst 1 2 3 4 5 6 7 8 9\n"), 1);
    EXPECT_EQ(cl_vote.status, VOTE_STATUS_NONE);
    EXPECT_EQ(cl_vote.yes, 0);
    EXPECT_EQ(cl_vote.has_vote_lines, 0);

    // A passed server move: the end is stamped and the countdown has three seconds.
    EXPECT_EQ(Line("vst 2 6 0 0 6 6 4 3000 3000 1 Move server: x\n"), 1);
    EXPECT_EQ(cl_vote.status, VOTE_STATUS_PASSED);
    EXPECT_EQ(cl_vote.end_time, cls.realtime);
    EXPECT_EQ(cl_vote.my_ballot, VOTE_YES);
    EXPECT_STREQ(cl_vote.text, "Move server: x");
    // Starts at a value the countdown cannot give, so the 3000 below must have been written by the
    // call.
    int remaining = -1;
    EXPECT_TRUE(Vote_UpdateHud(cls.realtime, 0.05f, &remaining));
    EXPECT_EQ(remaining, 3000);

    // The eighth and ninth numbers are the time left and the duration. A duration of zero or less
    // becomes 30000, a negative time left becomes 0, and values too large, even beyond 32 bits,
    // stop at VOTE_MAX_TIME_MS. The text must also lose its trailing carriage return and newline.
    struct {
        const char* numbers;
        int time_left, duration;
    } times[] = {
        {"1 0 0 0 1 0 1 5000 0 0", 5000, 30000},
        {"1 0 0 0 1 0 1 5000 -7 0", 5000, 30000},
        {"1 0 0 0 1 0 1 99999999999 2147483647 0", VOTE_MAX_TIME_MS, VOTE_MAX_TIME_MS},
        {"1 0 0 0 1 0 1 -2147483648 4000 0", 0, 4000},
    };
    for (const auto& t : times) {
        EXPECT_EQ(Line(std::string("vst ") + t.numbers + " Change map: dm2\r\n"), 1) << t.numbers;
        EXPECT_EQ(cl_vote.time_left_ms, t.time_left) << t.numbers;
        EXPECT_EQ(cl_vote.duration_ms, t.duration) << t.numbers;
        EXPECT_STREQ(cl_vote.text, "Change map: dm2");
    }
}

TEST_F(Voting, MapListBatchesAddEveryNamedEntry)
{
    EXPECT_EQ(Line("vml0\n"), 1);
    // Entries are split at "|" and each name from its title at the first tab only. An entry
    // without a tab, like dm2, is kept with an empty title.
    EXPECT_EQ(Line("vmlb box\tBox room|dm2|team_x\tTeam\tyard\n"), 1);
    ASSERT_EQ(cl_vote.map_count, 3);
    EXPECT_STREQ(cl_vote.maps[0].name, "box");
    EXPECT_STREQ(cl_vote.maps[0].title, "Box room");
    EXPECT_STREQ(cl_vote.maps[1].name, "dm2");
    EXPECT_STREQ(cl_vote.maps[1].title, "");
    EXPECT_STREQ(cl_vote.maps[2].title, "Team\tyard");   // a tab inside a title stays
    EXPECT_EQ(cl_vote.maps_complete, 0);
    // Set by hand, as no request was made here, to show that the closing vml1 ends a pending
    // request as well as completing the list and filling the view.
    cl_vote.map_request_pending = 1;
    EXPECT_EQ(Line("vml1\n"), 1);
    EXPECT_EQ(cl_vote.maps_complete, 1);
    EXPECT_EQ(cl_vote.map_request_pending, 0);
    EXPECT_EQ(cl_vote.map_view_count, 3);
    EXPECT_EQ(Line("vml0"), 1);
    EXPECT_EQ(cl_vote.map_count, 0);
}

TEST_F(Voting, PrintsOfOlderServersShowTheVote)
{
    char display[VOTE_TEXT_CHARS];
    int yes = 0, voters = 0;
    struct {
        const char* text;
        int kind;
        const char* display;
    } kinds[] = {
        {"Bob has requested a map change to dm2.\n", 1, "Change map: dm2"},
        {"Ann has requested admin privileges\n", 2, "Elect admin"},
        {"3 out of 4 have voted YES\n", 3, ""},
        {"0 out of 0 have voted YES\n", 0, ""},
        {"The vote has passed\n", 4, ""},
        {"Bob has been voted down\n", 5, ""},
        {"Vote timed out\n", 0, ""},   // texts are matched with their case
    };
    for (const auto& k : kinds) {
        // The display text is written on every call, also when nothing matches: the buffer starts
        // uninitialised and is compared even for kind 0. A count of 0 out of 0 voters is no match.
        EXPECT_EQ(Vote_MatchPrint(k.text, display, &yes, &voters), k.kind) << k.text;
        EXPECT_STREQ(display, k.display) << k.text;
    }

    // Returns 0 although the print was recognised and opened a vote.
    EXPECT_EQ(Vote_ParsePrint(2, "Bob has requested a map change to dm2.\n"), 0);
    EXPECT_EQ(cl_vote.status, VOTE_STATUS_OPEN);
    EXPECT_EQ(cl_vote.from_prints, 1);
    EXPECT_STREQ(cl_vote.text, "Change map: dm2");
    EXPECT_EQ(cl_vote.duration_ms, VOTE_DEFAULT_MS);
    Vote_ParsePrint(2, "3 out of 4 have voted YES\n");
    EXPECT_EQ(cl_vote.yes, 3);
    // Of four voters three said yes: 3 are needed, the score is 3 and 4 - 3 = 1 ballot is still
    // pending.
    EXPECT_EQ(cl_vote.needed, 3);
    EXPECT_EQ(cl_vote.score, 3);
    EXPECT_EQ(cl_vote.pending, 1);
    // Ballots of a recognised vote go out as the console vote.
    Vote_Cast(VOTE_NO);
    EXPECT_EQ(Forwarded(), std::vector<std::string>{"vote no"});
    // This vote was learned from prints, not from a status line, so the ballot must not also go
    // out as a private command.
    EXPECT_TRUE(Sent().empty());
    // With no further print it times out on its own after its 30 seconds.
    EXPECT_TRUE(Vote_UpdateHud(cls.realtime + VOTE_DEFAULT_MS, 0.05f, nullptr));
    EXPECT_EQ(cl_vote.status, VOTE_STATUS_TIMED_OUT);

    // A status line's vote is not touched by prints.
    Line("vst 1 1 0 0 2 1 1 20000 30000 0 Change map: box\n");
    Vote_ParsePrint(2, "The vote failed\n");
    EXPECT_EQ(cl_vote.status, VOTE_STATUS_OPEN);
    EXPECT_EQ(cl_vote.from_prints, 0);
}

TEST_F(Voting, TestVotePassesWithTwoSimulatedYes)
{
    dvxtest::RunCommands("cl_vote_test\n");
    EXPECT_EQ(cl_vote.status, VOTE_STATUS_OPEN);
    EXPECT_EQ(cl_vote.needed, 6);
    EXPECT_EQ(cl_vote.score, 4);
    EXPECT_EQ(cl_vote.pending, 4);
    // Each simulated yes moves one voter from pending to yes. The score is yes minus no: 5 - 1 = 4
    // at the start, then 5, then 7 - 1 = 6, which reaches the 6 needed and passes the vote at
    // once.
    dvxtest::RunCommands("cl_vote_test sim_yes\ncl_vote_test sim_yes\n");
    EXPECT_EQ(cl_vote.yes, 7);
    EXPECT_EQ(cl_vote.no, 1);
    EXPECT_EQ(cl_vote.score, 6);
    EXPECT_EQ(cl_vote.pending, 2);
    EXPECT_EQ(cl_vote.status, VOTE_STATUS_PASSED);
    EXPECT_EQ(cl_vote.end_time, cls.realtime);
    // A passed vote takes no more ballots; clear ends the test.
    Vote_Cast(VOTE_NO);
    EXPECT_EQ(cl_vote.no, 1);
    dvxtest::RunCommands("cl_vote_test clear\n");
    EXPECT_EQ(cl_vote.status, VOTE_STATUS_NONE);
    EXPECT_EQ(cl_vote.test_mode, 0);
}

TEST_F(Voting, ServerMoveCountsDownHoldsAndSlidesOut)
{
    dvxtest::RunCommands("cl_vote_test server\n");
    // All times below are measured from here. The loop's 10 second limit keeps a panel that never
    // leaves from hanging the test.
    const int start = cls.realtime;
    std::vector<std::string> texts;
    int now = start;
    // 10 ms frames until the panel is gone.
    while (cl_vote.status != VOTE_STATUS_NONE && now - start < 10000) {
        int remaining = 0;
        const bool drawn = Vote_UpdateHud(now, 0.01f, &remaining);
        char text[64];
        Vote_MoveText(remaining, text, sizeof text);
        // Records a text only when it is on screen and differs from the last one, so hundreds of
        // frames shrink to the sequence of messages.
        if (drawn && (texts.empty() || texts.back() != text)) texts.push_back(text);
        now += 10;
    }
    const std::vector<std::string> expected = {"Moving all players in 3s...", "Moving all players in 2s...",
                                               "Moving all players in 1s...", "Connecting to new server..."};
    EXPECT_EQ(texts, expected);
    // Held 4.2 s after its end, then 0.24 s of sliding out (24 frames of 10 ms, give or take one).
    const int gone = now - 10 - start;
    // The loop steps now once more after the last frame, hence the 10 taken off. The nominal end
    // is 4200 + 240 = 4440 ms, and the bounds allow 4430 to 4460.
    EXPECT_GE(gone, 4200 + 230);
    EXPECT_LE(gone, 4200 + 260);
}

TEST_F(Voting, PanelWidthAndSlide)
{
    // UI scale 2 on 1920 x 1080: 284 units, 568 pixels; with 5-unit characters 236.
    vote_panel_rect_t r = Vote_PanelRect(960, 540, 8, 0, 1);
    EXPECT_EQ(r.width, 284);
    EXPECT_EQ(r.x, 8);
    EXPECT_EQ(r.top, static_cast<int>(0.65f * 540) - 54);
    EXPECT_EQ(Vote_PanelRect(960, 540, 5, 0, 1).width, 236);
    EXPECT_EQ(Vote_PanelRect(400, 300, 8, 0, 1).width, 176);
    // With the slide at 0 the panel lies wholly off the left side: x is -294 and its right edge
    // -10.
    EXPECT_EQ(Vote_PanelRect(960, 540, 8, 0, 0).x, -10 - 284);
    // Notify lines low on the screen lift it, but never above a fifth of the height.
    EXPECT_EQ(Vote_PanelRect(960, 540, 8, 300, 1).top, 238);
    // With 300 the top sits 62 units above the notify lines, at 238. The same distance from 50
    // would give -12, so the limit of 540 / 5 = 108 applies.
    EXPECT_EQ(Vote_PanelRect(960, 540, 8, 50, 1).top, 108);
}

TEST_F(Voting, MenuKeysCallAMapVoteAndCastOneBallot)
{
    // A configuration line marks the server as one that speaks the private vote lines, so the menu
    // answers with vmaps, vcall and vcast rather than console commands.
    Line("vcfg 1 1\n");
    EXPECT_EQ(Vote_MenuKey(K_F1 + 3, 1), 1);   // F4
    ASSERT_TRUE(Vote_MenuOpen());
    EXPECT_EQ(Sent(), std::vector<std::string>{"vmaps"});
    Line("vml0\n");
    Line("vmlb box\tBox room|dm2\tThe Yard|dm3\tWarehouse\n");
    Line("vml1\n");
    // Typing on the main page does nothing; Enter takes "Change Map".
    Vote_MenuChar('x');
    EXPECT_EQ(cl_vote.search_len, 0);
    EXPECT_EQ(Vote_MenuKey(K_ENTER, 1), 1);
    EXPECT_EQ(cl_vote.page, VOTE_PAGE_MAPS);
    Vote_MenuChar('D');
    Vote_MenuChar('m');
    // The capital D still finds dm2 and dm3, as the search ignores case. Adding 3 leaves one row,
    // and each edit rebuilds the view.
    EXPECT_EQ(cl_vote.map_view_count, 2);
    Vote_MenuChar('3');
    EXPECT_EQ(cl_vote.map_view_count, 1);
    Vote_MenuKey(K_BACKSPACE, 1);
    EXPECT_EQ(cl_vote.map_view_count, 2);
    Vote_MenuKey(K_DOWNARROW, 1);
    Vote_MenuKey(K_DOWNARROW, 1);   // wraps to the first row
    EXPECT_EQ(cl_vote.selection, 0);
    Vote_MenuKey(K_PGDN, 1);        // stops at the last
    EXPECT_EQ(cl_vote.selection, 1);
    // Delete clears the whole search, where Backspace took one character, so all three maps
    // return.
    Vote_MenuKey(K_DEL, 1);
    EXPECT_EQ(cl_vote.map_view_count, 3);
    Vote_MenuKey(K_HOME, 1);
    Vote_MenuKey(K_DOWNARROW, 1);
    EXPECT_EQ(Vote_MenuKey(K_ENTER, 1), 1);
    EXPECT_FALSE(Vote_MenuOpen());
    EXPECT_EQ(Sent(), std::vector<std::string>{"vcall map dm2"});

    // The server's status: F1 twice sends one ballot; F1 without a vote passes on.
    Line("vst 1 1 0 0 2 1 1 20000 30000 0 Change map: dm2\n");
    EXPECT_EQ(Vote_MenuKey(K_F1, 1), 1);
    // The second press is still taken, so it does not reach the key's binding, but it sends
    // nothing because a ballot is already cast.
    EXPECT_EQ(Vote_MenuKey(K_F1, 1), 1);
    EXPECT_EQ(Sent(), std::vector<std::string>{"vcast yes"});
    EXPECT_EQ(cl_vote.my_ballot, VOTE_YES);
    Line("vst 2 2 0 0 2 2 0 0 30000 1 Change map: dm2\n");
    // Once the vote has passed, F1 is no longer the menu's and 0 leaves it to its binding.
    EXPECT_EQ(Vote_MenuKey(K_F1, 1), 0);
    // Nothing is sent while not connected, and no key is taken outside a level.
    cls.state = CA_DISCONNECTED;
    Vote_SendCommand("vmaps");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Vote_MenuKey(K_F1 + 3, 1), 0);
}

// The current map's name is the file part of its model path, without the extension in either case.
// A name with a semicolon or a space is refused, since it would travel as console text, where a
// semicolon starts another command. The menu closes even when nothing is sent.
TEST_F(Voting, RestartOnAnOlderServerSendsOnlyPlainMapNames)
{
    struct {
        const char* model;
        std::vector<std::string> forwarded;
    } cases[] = {
        {"maps/dm2.bsp", {"changemap dm2"}},
        {"maps/sub/Team_1-a.BSP", {"changemap Team_1-a"}},
        {"maps/x;quit.bsp", {}},
        {"maps/a b.bsp", {}},
        {"", {}},
    };
    cl.caps.cs_total = 3104;
    // The strings are stored flat, MAX_CS_CHARS each, and must be allocated before CL_ConfigString
    // can give a place to copy into.
    cl.configstrings.assign(static_cast<size_t>(3104) * MAX_CS_CHARS, 0);
    for (const auto& c : cases) {
        forwarded.clear();
        std::strcpy(CL_ConfigString(CS_SECTIONS_START + 1), c.model);
        // Leaves has_vote_lines at 0, which makes this an older server for the menu and sends the
        // choice through "cmd".
        Vote_ResetState();
        cl_vote.maps_complete = 1;   // no map list request
        // Together with the complete flag this makes the list count as current for the game mode.
        cl_vote.list_mode_class = Vote_GameModeClass();
        ASSERT_EQ(Vote_MenuKey(K_F1 + 3, 1), 1);
        for (int i = 0; i < 3; i++) Vote_MenuKey(K_DOWNARROW, 1);
        Vote_MenuKey(K_ENTER, 1);
        EXPECT_FALSE(Vote_MenuOpen()) << c.model;
        EXPECT_EQ(Forwarded(), c.forwarded) << c.model;
    }
}

// A line counts only when indented by a tab or at least two spaces and when every word is a plain
// map name. One bad word, or more than the four names the array holds, rejects the whole line
// instead of returning part of it.
TEST_F(Voting, PrintedMapNameLines)
{
    char names[4][64];
    struct {
        const char* line;
        std::vector<std::string> names;
    } cases[] = {
        {"  box dm2.bsp team_x\n", {"box", "dm2", "team_x"}},
        {" box dm2.bsp team_x\n", {}},
        {"\tbox", {"box"}},
        {"  a b c d e\n", {}},
        {"  aa bb cc dd ee\n", {}},
        {"  box maps/dm2\n", {}},
        {"  x..y\n", {}},
    };
    for (const auto& c : cases) {
        const int n = Vote_ParseMapNamesLine(c.line, names);
        std::vector<std::string> got(names, names + n);
        EXPECT_EQ(got, c.names) << c.line;
    }
}

}  // namespace

namespace {

TEST_F(Voting, ServerCandidatesAreOrderedAndFiltered)
{
    // The assertion inside leaves only this lambda, so a bad address skips its server and the
    // count check further down also fails.
    auto add = [](const char* name, const char* address, int players, int ping) {
        net_address_t a{};
        ASSERT_TRUE(NET_ParseAddress(address, &a)) << address;
        Vote_AddServerCandidate(name, &a, "box", "dm", players, 8, ping);
    };
    add("Quiet", "127.0.0.1:31510", 0, 20);
    add("Busy far", "127.0.0.2:31510", 5, 200);
    add("Busy near", "127.0.0.3:31510", 5, 40);
    add("Unknown", "127.0.0.4:31510", 5, -1);
    add(" \"Bad;name\" ", "127.0.0.5:31510", -1, -1);
    add("Quiet again", "127.0.0.1:31510", -1, 25);   // the same server: updated, not added
    ASSERT_EQ(cl_vote.server_count, 5);
    // More players come first, then the lower ping. An unknown ping goes after the known ones of
    // equal player count, and an unknown player count goes after a known 0. Quotes, semicolons and
    // outer spaces are dropped from names, which gives Badname.
    const char* order[] = {"Busy near", "Busy far", "Unknown", "Quiet again", "Badname"};
    for (int i = 0; i < 5; i++) EXPECT_STREQ(cl_vote.servers[i].name, order[i]) << i;
    EXPECT_EQ(cl_vote.servers[3].players, 0);   // an unknown count keeps the known one
    EXPECT_EQ(cl_vote.servers[3].ping, 25);

    // Written straight into the search buffer, so the view has to be rebuilt by hand. The filter
    // looks at addresses as well as names, as the next search shows.
    std::strcpy(cl_vote.search, "BUSY");
    Vote_FilterServers();
    EXPECT_EQ(cl_vote.server_view_count, 2);
    std::strcpy(cl_vote.search, "127.0.0.4");
    Vote_FilterServers();
    EXPECT_EQ(cl_vote.server_view_count, 1);
    // An empty search matches everything, while an empty text contains no letter.
    EXPECT_EQ(Vote_TextContains("dm2", ""), 1);
    EXPECT_EQ(Vote_TextContains("", "a"), 0);
    EXPECT_EQ(Vote_TextContains("team_yard", "YARD"), 1);
}

}  // namespace
