// Voting with protocol bots: calling, ballots, the tally rule, carrying out map and kick votes,
// timing out, and the lines a vote-capable client receives; the shared count and texts too.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "common/vote.h"
#include "tests/server/sv_bot_env.h"

using namespace svtest;
using namespace svbot;

namespace {

// Compares whole prints, not parts of them, so the text must include its line end.
bool Saw(const dvxbot::ProtocolBot& bot, const std::string& text)
{
    return std::find(bot.Prints().begin(), bot.Prints().end(), text) != bot.Prints().end();
}

// Every bot keeps its channel going (its queued commands leave with its moves) while the
// server runs, until done or the time is up.
std::vector<dvxbot::ProtocolBot*> everyone;
// Drives the server and the bots from one thread: a server step, then a move and a pump for each
// connected bot. The condition is tested before the clock, so one that already holds returns at
// once, and one met by the last step still counts.
bool WaitAll(const std::function<bool()>& done, int ms = dvxbot::ProtocolBot::kPatientMs)
{
    for (auto* b : everyone) b->SetIdle(nullptr);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    movecmd_t idle{};
    idle.msec = 1;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        Step();
        for (auto* b : everyone) {
            // A kicked bot stays in the list until the test ends, so it is skipped here instead of
            // being sent moves.
            if (b->Disconnected()) continue;
            b->SendMove(idle);
            b->Pump(0);
        }
        usleep(1000);
    }
    return true;
}

// Signs the bots on one after another, so on an empty server they take slots in the order of their
// names; tests that index ballots by slot rely on this. The caller owns the bots and must keep the
// returned vector while WaitAll runs, because everyone holds plain pointers to them.
std::vector<std::unique_ptr<dvxbot::ProtocolBot>> Players(int port, std::initializer_list<const char*> names)
{
    std::vector<std::unique_ptr<dvxbot::ProtocolBot>> bots;
    for (const char* name : names) {
        auto bot = Bot({.name = name});
        EXPECT_TRUE(bot->Connect(port)) << bot->Error();
        EXPECT_TRUE(bot->SignOn()) << bot->Error();
        // Moving the unique_ptr on the next line does not move the bot itself, so this pointer
        // stays good.
        everyone.push_back(bot.get());
        bots.push_back(std::move(bot));
    }
    return bots;
}

// Looks through the prints the bot already holds as well as new ones, so a text that came before
// the call counts at once. To prove that something was printed again, a test needs another check.
// On a timeout the bot's prints are reported as failures, to show what came instead.
bool WaitPrint(dvxbot::ProtocolBot& bot, const std::string& text, int ms = dvxbot::ProtocolBot::kPatientMs)
{
    bool ok = WaitAll([&] { return Saw(bot, text); }, ms);
    if (!ok)
        for (const std::string& p : bot.Prints()) ADD_FAILURE() << "printed: " << p;
    return ok;
}

}  // namespace

// The engine lives on from test to test: each test's bots are forgotten and the vote settings
// it changed are put back when it ends.
class Votes : public ::testing::Test {
protected:
    // The engine comes first because the settings read at the end must exist by then. The folder
    // is emptied before the listings are forgotten and the votes reset, so neither can pick up a
    // map that is about to go.
    void SetUp() override
    {
        StartEngine({"+set", "deathmatch", "1"});   // as StartGame does: the settings exist from here on
        // The engine starts once a process: the vote map list is made from this test's maps alone,
        // not from those an earlier test left in the folder.
        std::filesystem::remove_all("main/maps");
        std::filesystem::create_directories("main/maps");
        Sys_ForgetFolderListings();
        SV_ResetVotes();
        for (const char* name : settings) kept.emplace_back(name, Cvar_StringOf(name));
    }
    // Runs after a failed ASSERT as well, so a broken test does not leave its settings to the next
    // one.
    void TearDown() override
    {
        // The test's bots are already destroyed here, so these pointers may be cleared but not
        // followed.
        everyone.clear();
        // A passed vote's map command runs now, as the next frame would, not in the next test's level.
        Cbuf_ExecuteAll();
        for (const auto& [name, value] : kept) Set(name.c_str(), value.c_str());
    }

private:
    // A test that changes another vote setting must add it here, or its value carries over into
    // later tests.
    static constexpr const char* settings[] = {"sv_vote_duration", "sv_allow_vote", "sv_allow_vote_server",
                                               "sv_vote_maplist"};
    std::vector<std::pair<std::string, std::string>> kept;
};

// Needs no engine, only the shared count. Needed is half the non-spectators, rounded down, plus
// one: 1 voter needs 1, 2 need 2, 4 need 3, and none still gives 1. The score is yes minus no. A
// vote passes once the score reaches needed, and fails once the ballots still out could no longer
// lift it there.
TEST(VoteTally, TheSharedRuleDecides)
{
    // A ballot's three values are whether the entry is in use, whether it is a spectator's, and
    // the choice. In the row with three yes and one no the score is 3 - 1 = 2 against 3 needed,
    // and nobody is left to vote, so it fails.
    struct Case {
        std::vector<vote_ballot_t> ballots;
        int needed, score, outcome;
    } cases[] = {
        {{{1, 0, VOTE_YES}}, 1, 1, VOTE_STATUS_PASSED},
        {{{1, 0, VOTE_YES}, {1, 0, VOTE_NONE}}, 2, 1, VOTE_STATUS_OPEN},
        {{{1, 0, VOTE_YES}, {1, 0, VOTE_YES}}, 2, 2, VOTE_STATUS_PASSED},
        {{{1, 0, VOTE_YES}, {1, 0, VOTE_NO}}, 2, 0, VOTE_STATUS_FAILED},
        {{{1, 0, VOTE_YES}, {1, 0, VOTE_YES}, {1, 0, VOTE_YES}, {1, 0, VOTE_NO}}, 3, 2, VOTE_STATUS_FAILED},
        {{{1, 1, VOTE_YES}, {1, 0, VOTE_NONE}}, 1, 1, VOTE_STATUS_PASSED},   // a spectator's yes counts
        {{{0, 0, VOTE_YES}, {1, 0, VOTE_ABSTAIN}}, 1, 0, VOTE_STATUS_FAILED},  // unused entries are skipped
        {{}, 1, 0, VOTE_STATUS_FAILED},
    };
    for (const Case& c : cases) {
        vote_tally_t t;
        // The last row passes a count of 0, where the vector's pointer may be null.
        Vote_Tally(c.ballots.data(), static_cast<int>(c.ballots.size()), &t);
        EXPECT_EQ(t.needed, c.needed);
        EXPECT_EQ(t.score, c.score);
        EXPECT_EQ(t.outcome, c.outcome);
        // A no cancels one yes, so it raises the yes votes required by one: with 3 needed and 1 no
        // it takes 4.
        EXPECT_EQ(t.yes_to_pass, t.needed + t.no);
    }
}

TEST(VoteTexts, HostPortsAndCleaning)
{
    // Two rows point into this string, so it must outlive the table. The + 1 row skips the first
    // letter.
    const std::string long_host = std::string(58, 'a') + ".bc";   // 61 characters; one fewer passes
    struct {
        const char* text;
        int valid;
    } hosts[] = {{"10.0.0.1:27910", 1}, {"example.org", 1}, {"a-b.c:1", 1}, {"", 0},      {".x:1", 0},
                 {"x-:1", 0},           {"a..b", 0},        {"a:1:2", 0},   {"a b", 0},   {":27910", 0},
                 {"a;quit", 0},         {"255.255.255.255:1", 1}, {"localhost:27910", 1}, {"LOCALHOST", 1},
                 {"gamebox:27910", 0},  {"a.b:0", 0},        {"a.b:65536", 0}, {"a.b:65535", 1}, {"a.b:123456", 0},
                 {"a.b:", 0},           {"a.b:1x", 0},      {long_host.c_str(), 0},
                 {long_host.c_str() + 1, 1}};
    for (const auto& h : hosts) EXPECT_EQ(Vote_IsValidHostPort(h.text), h.valid) << h.text;

    char out[16];
    // The tab becomes a space, runs of spaces shrink to one, and spaces at the end go. Quotes,
    // semicolon, $, | and the control byte are dropped, and 0xC1 loses its high bit to become
    // 0x41, the letter A.
    Vote_CleanText("a\t\"b\";  $c|\x01\xC1  ", out, sizeof out);
    EXPECT_STREQ(out, "a b cA");
    Vote_CleanText("  two  words ;third", out, sizeof out);
    EXPECT_STREQ(out, "two words third");
    Vote_CleanText("   ", out, sizeof out);
    EXPECT_STREQ(out, "");
    // The buffer of 16 holds 15 characters and the closing zero.
    Vote_CleanText("a very long text that is cut", out, sizeof out);
    EXPECT_EQ(std::string(out).size(), 15u);
}

// The caller's own yes counts at once, and one player needs one, so no ballot follows. ARENA is
// matched without regard to case and reported by the map's own name.
TEST_F(Votes, OnePlayerPassesAtOnceAndTheMapChanges)
{
    int port = StartGame();
    auto bots = Players(port, {"solo"});
    // The server is already on arena, so the name alone would not show that a map was loaded; the
    // rising spawn count does.
    int spawn = svs.spawn_count;
    bots[0]->SendCommand("callvote map ARENA");
    EXPECT_TRUE(WaitPrint(*bots[0], "Vote PASSED (1 Yes, 0 No): Change map: arena\n"));
    Cbuf_ExecuteAll();
    EXPECT_GT(svs.spawn_count, spawn);
    EXPECT_EQ(std::string(sv.name), "arena");
}

TEST_F(Votes, TwoOfTwoPassAndRefusalsAreTold)
{
    int port = StartGame();
    auto bots = Players(port, {"ann", "bob"});
    bots[0]->SendCommand("votemap nowhere");
    EXPECT_TRUE(WaitPrint(*bots[0], "Map 'nowhere' is not allowed in this gamemode.\n"));
    bots[1]->SendCommand("yes");   // no vote yet: the game gets it
    EXPECT_TRUE(WaitAll([&] {
        // Only the start of the line is compared, because more may follow the command's name.
        return std::any_of(bots[1]->Prints().begin(), bots[1]->Prints().end(),
                           [](const std::string& p) { return p.rfind("game got yes", 0) == 0; });
    }));
    ASSERT_NE(Slot("bob"), nullptr);
    Slot("bob")->vote_capable = 0;  // bob reads the console form
    bots[0]->SendCommand("callvote map arena");
    EXPECT_TRUE(WaitPrint(*bots[1], "ann called a vote: Change map: arena (console: yes / no / abstain)\n"));
    EXPECT_TRUE(sv_vote.active);
    // Calling the vote already cast ann's yes, so her later no is refused and the count stays at 1
    // yes until bob answers.
    bots[0]->SendCommand("vote no");
    EXPECT_TRUE(WaitPrint(*bots[0], "You have already voted.\n"));
    bots[1]->SendCommand("callvote restart");
    EXPECT_TRUE(WaitPrint(*bots[1], "A vote is already in progress.\n"));
    bots[1]->SendCommand("vote yes");
    EXPECT_TRUE(WaitPrint(*bots[0], "Vote PASSED (2 Yes, 0 No): Change map: arena\n"));
    EXPECT_FALSE(sv_vote.active);
}

// Three players need 3 / 2 + 1 = 2 yes votes: carl's from calling and dora's. The target is given
// by the start of a name, and the prompt shows the full one.
TEST_F(Votes, AKickVoteRemovesThePlayer)
{
    int port = StartGame();
    auto bots = Players(port, {"carl", "dora", "eve"});
    bots[0]->SendCommand("votekick ev");
    EXPECT_TRUE(WaitPrint(*bots[1], "carl called a vote: Kick player: eve (F1 Yes / F2 No / F3 Abstain)\n"));
    bots[1]->SendCommand("yes");
    EXPECT_TRUE(WaitPrint(*bots[0], "eve was kicked by vote.\n"));
    EXPECT_EQ(Slot("eve"), nullptr);
}

TEST_F(Votes, AVoteNobodyAnswersTimesOut)
{
    int port = StartGame();
    // Shortened so that the timeout comes within WaitPrint's own limit. fay's call gives 1 yes of
    // the 2 needed and gus stays silent, so the clock has to end it.
    Set("sv_vote_duration", "10");
    auto bots = Players(port, {"fay", "gus"});
    bots[0]->SendCommand("voterestart");
    EXPECT_TRUE(WaitPrint(*bots[0], "fay called a vote: Restart map: arena (F1 Yes / F2 No / F3 Abstain)\n"));
    EXPECT_TRUE(WaitPrint(*bots[1], "Vote timed out (1 Yes, 0 No): Restart map: arena\n"));
    EXPECT_FALSE(sv_vote.active);
}

TEST_F(Votes, AVoteCapableClientGetsConfigMapListAndStatusInOrder)
{
    int port = StartGame();
    auto bots = Players(port, {"hal", "ivy"});
    auto& bot = *bots[0];   // announced the vote interface when it connected
    ASSERT_NE(Slot("ivy"), nullptr);
    Slot("ivy")->vote_capable = 0;
    // The map list must be complete before the vote is called, or its lines could mix with the
    // status line and the order checked below would mean nothing.
    ASSERT_TRUE(WaitAll([&] {
        return std::find(bot.Stuffed().begin(), bot.Stuffed().end(), "\x7Fp vml1\n") != bot.Stuffed().end();
    }));
    bot.SendCommand("\x7Fp vcall map arena");
    ASSERT_TRUE(WaitAll([&] { return bot.Stuffed().back().rfind("\x7Fp vst ", 0) == 0; }));
    // The first line of each kind, in the order they must come.
    auto first = [&](const std::string& prefix) {
        const auto& all = bot.Stuffed();
        for (size_t i = 0; i < all.size(); i++)
            if (all[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    };
    int config = first("\x7Fp vcfg 1 1\n"), open = first("\x7Fp vml0\n"), body = first("\x7Fp vmlb arena\t\n"),
        close = first("\x7Fp vml1\n"), status = first("\x7Fp vst ");
    // Checking config against -1 is enough: each later index must be larger than the one before,
    // so a missing line fails its own comparison.
    EXPECT_GE(config, 0);
    EXPECT_LT(config, open);
    EXPECT_LT(open, body);
    EXPECT_LT(body, close);
    EXPECT_LT(close, status);
    const std::string& vst = bot.Stuffed()[static_cast<size_t>(status)];
    // The start and the end of the status line are checked apart; what lies between them is not
    // compared.
    EXPECT_EQ(vst.rfind("\x7Fp vst 1 1 0 0 2 1 1 ", 0), 0u) << vst;
    EXPECT_NE(vst.find(" 30000 1 Change map: arena\n"), std::string::npos) << vst;
    EXPECT_TRUE(WaitPrint(*bots[1], "hal called a vote: Change map: arena (console: yes / no / abstain)\n"));
    EXPECT_TRUE(WaitPrint(bot, "hal called a vote: Change map: arena (F1 Yes / F2 No / F3 Abstain)\n"));
    EXPECT_EQ(std::count_if(bots[1]->Stuffed().begin(), bots[1]->Stuffed().end(),
                            [](const std::string& s) { return s.rfind("\x7Fp vst ", 0) == 0; }),
              0);   // the other client gets no vote status

    // Asking again restarts the list after a fresh configuration line.
    size_t before = bot.Stuffed().size();
    bot.SendCommand("\x7Fp vmaps");
    // Four new lines are a whole list for one map: configuration, opening, one body line and
    // closing. The count keeps the closing line of the first list from being taken for the new
    // one.
    ASSERT_TRUE(WaitAll([&] { return bot.Stuffed().size() >= before + 4 && bot.Stuffed().back() == "\x7Fp vml1\n"; }));
    EXPECT_EQ(bot.Stuffed()[before], "\x7Fp vcfg 1 1\n");
}

TEST_F(Votes, FourPlayersVoteAMapChangeAndTheServerChangesMap)
{
    int port = StartGame();
    WriteMap("second", WideRoom(400));
    auto bots = Players(port, {"p1", "p2", "p3", "p4"});
    ASSERT_NE(Slot("p4"), nullptr);
    Slot("p4")->vote_capable = 0;
    // Compared after the map command has run: a higher count shows that the server really loaded a
    // level.
    int spawn = svs.spawn_count;
    bots[0]->SendCommand("callvote map second");
    EXPECT_TRUE(WaitPrint(*bots[3], "p1 called a vote: Change map: second (console: yes / no / abstain)\n"));
    bots[1]->SendCommand("yes");
    // Waits on the server's own record, so that p2's yes is counted before the vote is checked to
    // be still open. Index 1 is p2's slot, the second one filled.
    EXPECT_TRUE(WaitAll([] { return sv_vote.ballots[1] == VOTE_YES; }));
    EXPECT_TRUE(sv_vote.active);   // 2 of the 3 needed
    bots[2]->SendCommand("vote yes");
    EXPECT_TRUE(WaitPrint(*bots[3], "Vote PASSED (3 Yes, 0 No): Change map: second\n"));
    Cbuf_ExecuteAll();
    EXPECT_GT(svs.spawn_count, spawn);
    EXPECT_EQ(std::string(sv.name), "second");
}

TEST_F(Votes, APassedServerMoveSendsEveryoneToTheAddressAfterThreeSeconds)
{
    int port = StartGame();
    auto bots = Players(port, {"mia", "ned"});
    // The name loses its quotes and semicolon before it is shown, so the last word ends up as part
    // of the name.
    bots[0]->SendCommand("voteserver 127.0.0.1:27999 Other \"place\"; quit");
    EXPECT_TRUE(WaitPrint(*bots[1], "mia called a vote: Move server: Other place quit (127.0.0.1:27999) (F1 Yes / F2 No / F3 Abstain)\n"));
    bots[1]->SendCommand("yes");
    // Counted from the frame the vote passed in: the print reaches a player a frame or two
    // later, as the reliable messages ahead of it are acknowledged.
    ASSERT_TRUE(WaitAll([] { return sv_vote.move_pending != 0; }));
    int passed_at = svs.real_time;
    EXPECT_TRUE(WaitPrint(*bots[0], "Moving all players to 127.0.0.1:27999 in 3 seconds...\n"));
    auto connect_sent = [&] {
        return std::find(bots[1]->Stuffed().begin(), bots[1]->Stuffed().end(), "connect 127.0.0.1:27999\n") !=
               bots[1]->Stuffed().end();
    };
    // ned did not call the vote, so this shows that the connect line goes to the other player too.
    EXPECT_TRUE(WaitAll(connect_sent));
    EXPECT_GE(svs.real_time - passed_at, 3000);
    EXPECT_TRUE(Saw(*bots[0], "Moving all players to 127.0.0.1:27999...\n"));

    // The bots do not act on the connect line, so the same connections serve these refusals. The
    // replies differ from one another; a repeated text would be found among the earlier prints and
    // prove nothing.
    struct {
        const char* command;
        const char* reply;
    } refused[] = {
        {"voteserver 255.255.255.255:27910", "Invalid server address '255.255.255.255:27910'.\n"},
        {"voteserver bad..host:1", "Invalid server address 'bad..host:1'.\n"},
        {"voteserver", "Usage: voteserver <address:port> [name]\n"},
        {"votekick", "Usage: votekick <slot or player name>\n"},
        {"votekick nobody", "Invalid player to kick.\n"},
        {"callvote fly", "Usage: callvote <map <name> | server <addr:port> [name] | kick <player> | restart>\n"},
    };
    for (const auto& r : refused) {
        bots[0]->SendCommand(r.command);
        EXPECT_TRUE(WaitPrint(*bots[0], r.reply)) << r.command;
    }
    // The settings are turned off one at a time, so that the server-move refusal comes while
    // voting in general is still allowed.
    Set("sv_allow_vote_server", "0");
    bots[0]->SendCommand("callvote server 127.0.0.1:27999");
    EXPECT_TRUE(WaitPrint(*bots[0], "Server-move voting is disabled on this server.\n"));
    Set("sv_allow_vote", "0");
    bots[0]->SendCommand("voterestart");
    EXPECT_TRUE(WaitPrint(*bots[0], "Voting is disabled on this server.\n"));
}

TEST_F(Votes, AnInlineMapListNamesTheVotableMaps)
{
    int port = StartGame();
    WriteMap("alpha", WideRoom(400));
    WriteMap("beta", WideRoom(400));
    WriteMap("Gamma", WideRoom(400));
    // Commas, semicolons and spaces all separate names, and a .bsp ending is dropped. Of the five
    // entries ../x and nosuchmap are left out, which gives the count of 3 below.
    Set("sv_vote_maplist", "Gamma.bsp, alpha;beta ../x nosuchmap");
    SV_LoadVoteMapList();
    EXPECT_EQ(SV_VoteMapCount(), 3);
    auto bots = Players(port, {"vic"});
    bots[0]->SendCommand("votemap arena");   // on the disk, but not in the list
    EXPECT_TRUE(WaitPrint(*bots[0], "Map 'arena' is not allowed in this gamemode.\n"));
    // The lookup ignores case, and the vote carries the spelling Gamma from the list.
    bots[0]->SendCommand("votemap GAMMA");
    EXPECT_TRUE(WaitPrint(*bots[0], "Vote PASSED (1 Yes, 0 No): Change map: Gamma\n"));
}

TEST_F(Votes, ASpectatorsYesCountsButDoesNotRaiseTheMajority)
{
    int port = StartGame();
    auto bots = Players(port, {"sam", "tia", "uma"});
    ASSERT_NE(Slot("uma"), nullptr);
    // Set directly in the server's copy of the player's information, before the vote is called.
    // sam's call is the first yes and uma's the second, so the vote passes while tia has not
    // answered.
    Info_Store(Slot("uma")->userinfo, "spectator", "1");
    EXPECT_TRUE(SV_VoteIsSpectator(Slot("uma")));
    bots[0]->SendCommand("voterestart");
    EXPECT_TRUE(WaitAll([] { return sv_vote.active != 0; }));
    bots[2]->SendCommand("yes");   // 2 yes of 2 voters needed 2: passes
    EXPECT_TRUE(WaitPrint(*bots[1], "Vote PASSED (2 Yes, 0 No): Restart map: arena\n"));
}

TEST_F(Votes, ABallotLeavesWithItsPlayer)
{
    int port = StartGame();
    Set("sv_vote_duration", "120");   // a late player signs on while the vote is open
    auto bots = Players(port, {"al", "bea", "cy"});
    bots[0]->SendCommand("voterestart");
    EXPECT_TRUE(WaitAll([] { return sv_vote.active != 0; }));
    ASSERT_NE(Slot("cy"), nullptr);
    // The slot number is kept because Slot can no longer find cy by name after the disconnect.
    int slot = static_cast<int>(Slot("cy") - svs.clients);
    bots[2]->SendCommand("abstain");
    // The abstention must be on record before cy leaves, otherwise the test would have no ballot
    // to see cleared.
    EXPECT_TRUE(WaitAll([&] { return sv_vote.ballots[slot] == VOTE_ABSTAIN; }));
    bots[2]->SendCommand("disconnect");
    EXPECT_TRUE(WaitAll([] { return Slot("cy") == nullptr; }));
    // Taken out of the list before the bot is destroyed, since WaitAll follows these pointers.
    everyone.erase(std::find(everyone.begin(), everyone.end(), bots[2].get()));
    bots[2].reset();
    EXPECT_TRUE(sv_vote.active);
    svs.clients[slot].state = SVCL_FREE;   // past its zombie time

    auto late = Players(port, {"dee"});   // takes the slot that emptied
    ASSERT_EQ(Slot("dee") - svs.clients, slot);
    // Accepted because the slot's old abstention is gone; a ballot left there would count as dee's
    // own. With al, bea and dee the vote needs 2, and al's yes from calling plus this one make 2.
    late[0]->SendCommand("yes");
    EXPECT_TRUE(WaitPrint(*late[0], "Vote PASSED (2 Yes, 0 No): Restart map: arena\n"));
}
