// The game's kick/ban vote: the votes a kick needs, the time limits, objections, and the
// IP filter line after a second kick of the same address.
#include <gtest/gtest.h>

#include <string>

#include "game/player/p_vote.h"
#include "tests/game/game_helpers.h"

using gametest::game_harness;

namespace {

struct vote_fixture {
    game_harness h;
    // The address last kicked by vote lives as long as the module: each game its own addresses.
    static inline int games;
    int network = ++games;
    explicit vote_fixture(int players) : h(true, {{"maxclients", "8"}, {"deathmatch", "1"}})
    {
        h.Spawn("{ \"classname\" \"worldspawn\" }\n" + gametest::At("info_player_deathmatch", 0, 0, 0));
        for (int i = 1; i <= players; i++)
            Join(i);
        h.Frames(1);   // a vote at level time 0 would not be remembered
    }
    edict_t* Join(int n)
    {
        std::string name = "p" + std::to_string(n);
        edict_t* e = gametest::Join(h, n, name.c_str());
        std::string ip = "10." + std::to_string(network) + ".0." + std::to_string(n);
        Info_Store(e->client_record->pers.userinfo, "ip", ip.c_str());
        return e;
    }
    void Say(int n, std::vector<std::string> words)
    {
        h.engine.args = std::move(words);
        h.api->client_command(&g_edicts[n]);
    }
    bool Logged(const std::string& text) const { return h.engine.log.find(text) != std::string::npos; }
};

}  // namespace

TEST(GameVote, YesVotesNeededFollowTheEligibleCount)
{
    struct row {
        int players;
        int needed;
    };
    for (const row& r : {row{8, 4}, row{7, 3}, row{4, 3}}) {
        vote_fixture f(r.players);
        f.Say(1, {"vote", "ban", "p2"});
        EXPECT_TRUE(f.Logged("You have voted to kick/ban p2.")) << r.players;
        f.Say(2, {"yes"});   // the target's own answer is ignored
        for (int n = 3; n <= r.needed + 1; n++) {
            EXPECT_TRUE(f.h.engine.commands.empty()) << r.players << " after voter " << n - 1;
            f.Say(n, {"yes"});
        }
        EXPECT_EQ(f.h.engine.commands, "kick 1\n") << r.players << " players";
        EXPECT_TRUE(f.Logged("p2 was kicked by unanimous vote")) << r.players;
    }
}

TEST(GameVote, OneVotePerCallerMinuteAndPerServerTwentySeconds)
{
    vote_fixture f(4);
    f.Say(1, {"vote", "ban", "3"});
    f.h.Frames(160);   // the vote times out after 15 s without enough votes
    EXPECT_TRUE(f.Logged("Vote did not succeed.\n"));
    f.h.engine.log.clear();
    f.Say(1, {"vote", "ban", "p3"});
    EXPECT_TRUE(f.Logged("You can only VOTE once per 60 seconds\n"));
    f.Say(2, {"vote", "ban", "p3"});
    EXPECT_TRUE(f.Logged("Only one VOTE per 20 seconds allowed\n"));
    f.h.Frames(50);
    f.h.engine.log.clear();
    f.Say(2, {"vote", "ban", "p3"});
    EXPECT_TRUE(f.Logged("You have voted to kick/ban p3."));
}

TEST(GameVote, ObjectionLowersTheCountAndVotingTwiceIsRefused)
{
    vote_fixture f(4);
    f.Say(1, {"vote", "ban", "P2"});   // names match without regard to case
    f.Say(3, {"NO"});
    EXPECT_TRUE(f.Logged("The vote did not succeed.\n"));
    EXPECT_TRUE(f.Logged("Objection noted.\n"));
    f.Say(3, {"yes"});
    EXPECT_TRUE(f.Logged("You've already voted once.\n"));
    f.Say(4, {"yes"});
    EXPECT_TRUE(f.h.engine.commands.empty());   // 1 - 1 + 1 yes of 3
    f.h.engine.log.clear();
    f.Say(1, {"vote", "kick", "p2"});
    EXPECT_TRUE(f.Logged("Unknown voting command.\n"));
    f.Say(1, {"vote", "ban"});
    EXPECT_TRUE(f.Logged("You must supply a name\n"));
}

TEST(GameVote, SecondKickOfTheSameAddressQueuesTheFilterLine)
{
    vote_fixture f(5);
    auto kick_p2 = [&](int caller) {
        f.Say(caller, {"vote", "ban", "2"});
        for (int n = 3; n <= 5; n++)
            if (n != caller)
                f.Say(n, {"yes"});
    };
    kick_p2(3);
    EXPECT_EQ(f.h.engine.commands, "kick 1\n");
    f.h.engine.commands.clear();
    f.h.Frames(210);   // past both the server's and the caller's limits
    kick_p2(4);
    EXPECT_EQ(f.h.engine.commands, "sv addip 10." + std::to_string(f.network) + ".0.2\nkick 1\n");
    EXPECT_TRUE(f.Logged("Blocking p2 from returning to game.\n"));
    // The address last kicked may no longer vote.
    f.h.Frames(210);
    f.Say(5, {"vote", "ban", "p4"});
    f.h.engine.log.clear();
    f.Say(2, {"yes"});
    EXPECT_TRUE(f.Logged("You cannot vote.\n"));
    // Nor talk, by say or by a bare word; the others still do.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"say", "hello"}, {"wave"}}) {
        f.h.engine.log.clear();
        f.Say(2, words);
        EXPECT_TRUE(f.Logged("You cannot talk.\n")) << words[0];
        EXPECT_FALSE(f.Logged(":p2:")) << words[0];
    }
    f.Say(3, {"say", "hello"});
    EXPECT_TRUE(f.Logged(":p3: "));
}
