// The query port in process with a controlled clock: exact reply texts with their query ids,
// packet splitting, the secure challenge, heartbeats to a listener standing in for the
// master, and the reply limits under a flood.
#include <chrono>
#include <cstring>

#include "common/oob.h"

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"

using namespace svtest;

namespace {

int fake_ms = 50000;
int FakeMs() { return fake_ms; }

// How long a datagram on the loopback may take on a loaded machine, and how long a quiet
// moment is.
constexpr int kArrivalMs = 10000;
constexpr int kQuietMs = 200;

struct QueryPort : testing::Test {
    udptest::Peer master;   // stands in for the master server
    udptest::Peer querier;
    int port = 0;

    void SetUp() override
    {
        StartEngine();
        NET_SetClock(FakeMs);
        Set("noudp", "1");   // the game port stays free for other tests
        Set("port", "31510");      // what the replies name, whatever an earlier test left
        Set("gamename", "testgame");
        Set("deathmatch", "1");
        Set("maxclients", "64");
        Set("tm_max_edicts", "128");
        UseModule("ext_full");
        WriteMap("box", Tool_BoxRoomScene());
        RunMap("box");
        ASSERT_EQ(sv.state, SS_GAME);
        Set("public", "1");
        Set("dedicated", "1");
        Set("sv_master", ("127.0.0.1:" + std::to_string(master.Port())).c_str());
        // A program beside this one may take the port first: then another is tried.
        port = dvxtest::OnFreePort([](int game_port) { return SV_QueryInit(game_port - 10, "127.0.0.1") == 1; }) - 10;
        ASSERT_GT(port, 0);
        SV_ResetReplyLimits();
    }
    void TearDown() override
    {
        SV_QueryClose();
        Cmd_RunLine("killserver");   // the game started without a game socket ends with the test
        Set("dedicated", "0");
        Set("noudp", "0");
        Set("public", "0");
        NET_SetClock(nullptr);   // back to the real clock the other tests wait on
    }

    // The heartbeat of the first poll, and any other packet the master got. Where none is
    // expected a short wait does: a late one could only hide a fault, never invent one.
    std::string MasterGot(int wait_ms = kArrivalMs)
    {
        std::string packet;
        return master.Receive(packet, wait_ms) ? packet : "";
    }

    // Polls the query port (its clock stands still) until `count` replies came or the time ran
    // out, then a moment more for any beyond; returns the reply packets. A loaded machine may
    // deliver the queries late, so one poll may not see them yet.
    std::vector<std::string> PollReplies(std::size_t count, int wait_ms = kArrivalMs)
    {
        std::vector<std::string> packets;
        std::string packet;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (packets.size() < count && std::chrono::steady_clock::now() < deadline) {
            SV_QueryPoll();
            while (querier.Receive(packet, 20)) packets.push_back(packet);
        }
        SV_QueryPoll();
        while (querier.Receive(packet, kQuietMs)) packets.push_back(packet);
        return packets;
    }

    // Sends a query and returns every reply packet; expect_reply false waits only a moment.
    std::vector<std::string> Query(const std::string& text, bool expect_reply = true)
    {
        querier.SendRaw(port, text);
        return PollReplies(1, expect_reply ? kArrivalMs : kQuietMs);
    }

    int Counter(const std::string& packet)
    {
        std::size_t at = packet.rfind("\\queryid\\");
        return at == std::string::npos ? -1 : std::atoi(packet.c_str() + at + 9);
    }

    void AddPlayers(int count)
    {
        for (int i = 0; i < count; i++) {
            svs.clients[i].state = SVCL_CONNECTED;
            Com_sprintf(svs.clients[i].name, sizeof svs.clients[i].name, "player%02d_with_a_long_name", i);
            svs.clients[i].ping = 40 + i;
        }
    }
};

TEST_F(QueryPort, RepliesCarryTheirPairsFinalAndQueryId)
{
    (void)MasterGot(kQuietMs);
    std::vector<std::string> basic = Query("\\basic\\\\echo\\abc");
    ASSERT_EQ(basic.size(), 1u);
    int n = Counter(basic[0]);
    EXPECT_EQ(basic[0], "\\gamename\\drovack\\gamever\\1.21\\location\\0\\echo\\abc\\final\\\\queryid\\" +
                            std::to_string(n) + ".1");

    std::vector<std::string> info = Query("\\info\\");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0], "\\hostname\\noname\\hostport\\31510\\mapname\\box\\gametype\\testgame\\numplayers\\0"
                       "\\maxplayers\\64\\gamemode\\openplaying\\final\\\\queryid\\" +
                           std::to_string(n + 1) + ".1");

    std::vector<std::string> rules = Query("\\rules\\");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_NE(rules[0].find("\\mapname\\box"), std::string::npos) << rules[0];
    EXPECT_NE(rules[0].find("\\maxclients\\64"), std::string::npos) << rules[0];

    AddPlayers(2);
    std::vector<std::string> players = Query("\\players\\");
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0], "\\player_0\\player00_with_a_long_name\\frags_0\\0\\ping_0\\40\\deaths_0\\0"
                          "\\player_1\\player01_with_a_long_name\\frags_1\\0\\ping_1\\41\\deaths_1\\0"
                          "\\final\\\\queryid\\" +
                              std::to_string(n + 3) + ".1");

    std::vector<std::string> status = Query("\\status\\");
    ASSERT_EQ(status.size(), 1u);
    std::size_t b = status[0].find("\\gamename\\"), i = status[0].find("\\hostname\\"),
                r = status[0].find("\\protocol\\"), p = status[0].find("\\player_0\\");
    EXPECT_TRUE(b < i && i < r && r < p) << status[0];
}

TEST_F(QueryPort, PacketsQuerySendsEachPartInItsOwnNumberedPacket)
{
    std::vector<std::string> packets = Query("\\packets\\");
    ASSERT_EQ(packets.size(), 4u);
    int n = Counter(packets[0]);
    for (std::size_t k = 0; k < packets.size(); k++) {
        std::string id = "\\queryid\\" + std::to_string(n) + "." + std::to_string(k + 1);
        EXPECT_EQ(packets[k].substr(packets[k].size() - id.size()), id) << packets[k];
    }
    EXPECT_EQ(packets[0].rfind("\\gamename\\", 0), 0u);
    EXPECT_EQ(packets[1].rfind("\\hostname\\", 0), 0u);
    EXPECT_EQ(packets[3].rfind("\\final\\", 0), 0u);
}

TEST_F(QueryPort, SixtyFourPlayersSplitOverPacketsOfWholePairs)
{
    AddPlayers(64);
    std::vector<std::string> packets = Query("\\players\\");
    ASSERT_GE(packets.size(), 3u);
    int n = Counter(packets[0]);
    std::string all;
    for (std::size_t k = 0; k < packets.size(); k++) {
        std::string id = "\\queryid\\" + std::to_string(n) + "." + std::to_string(k + 1);
        ASSERT_GT(packets[k].size(), id.size());
        EXPECT_EQ(packets[k].substr(packets[k].size() - id.size()), id);
        EXPECT_LE(packets[k].size() - id.size(), 1350u);
        EXPECT_EQ(packets[k][0], '\\');
        all += packets[k].substr(0, packets[k].size() - id.size());
    }
    for (int i = 0; i < 64; i++) {
        std::string name = "\\player_" + std::to_string(i) + "\\player" + (i < 10 ? "0" : "") + std::to_string(i);
        EXPECT_NE(all.find(name), std::string::npos) << i;
    }
    EXPECT_EQ(all.substr(all.size() - 7), "\\final\\");
}

TEST_F(QueryPort, SecureChallengeIsAnsweredUpTo128Characters)
{
    struct row_t {
        std::size_t length;
        std::size_t answer;   // 0: no validate pair
    } rows[] = {{1, 4}, {6, 8}, {128, 172}, {129, 0}};
    for (const row_t& row : rows) {
        std::vector<std::string> packets = Query("\\secure\\" + std::string(row.length, 'q'));
        ASSERT_EQ(packets.size(), 1u);
        std::size_t at = packets[0].find("\\validate\\");
        if (!row.answer) {
            EXPECT_EQ(at, std::string::npos) << packets[0];
            EXPECT_EQ(packets[0].rfind("\\final\\", 0), 0u);
            continue;
        }
        ASSERT_NE(at, std::string::npos) << packets[0];
        std::size_t end = packets[0].find('\\', at + 10);
        std::string answer = packets[0].substr(at + 10, end - at - 10);
        char expected[OOB_SECURE_ANSWER_CHARS];
        ASSERT_EQ(SV_QueryChallengeAnswer(std::string(row.length, 'q').c_str(), expected), 1);
        EXPECT_EQ(answer, expected);
        EXPECT_EQ(answer.size(), row.answer);
    }
}

TEST_F(QueryPort, HeartbeatsAtStartOnCommandAndAfterTheInterval)
{
    std::string beat = "\\heartbeat\\" + std::to_string(port) + "\\gamename\\drovack";
    SV_QueryPoll();
    EXPECT_EQ(MasterGot(), beat) << "the first poll after opening";
    SV_QueryPoll();
    EXPECT_EQ(MasterGot(kQuietMs), "");
    fake_ms += 300000;
    SV_QueryPoll();
    EXPECT_EQ(MasterGot(kQuietMs), "") << "not before more than 300 s";
    fake_ms += 1;
    SV_QueryPoll();
    EXPECT_EQ(MasterGot(), beat);
    Cmd_RunLine("heartbeat");
    SV_QueryPoll();
    EXPECT_EQ(MasterGot(), beat);
    Set("public", "0");
    Cmd_RunLine("heartbeat");
    SV_QueryPoll();
    EXPECT_EQ(MasterGot(kQuietMs), "") << "nothing while not public";
}

TEST_F(QueryPort, FloodOfQueriesGetsOnlyTheBucketsReplies)
{
    (void)MasterGot(kQuietMs);
    // The clock stands still while the polls read the flood: only the tokens it holds answer.
    for (int i = 0; i < 100; i++) querier.SendRaw(port, "\\basic\\");
    EXPECT_EQ(PollReplies(SV_REPLY_HOST_BURST).size(), static_cast<std::size_t>(SV_REPLY_HOST_BURST));
    fake_ms += 1000;   // a second refills the host's rate
    for (int i = 0; i < 100; i++) querier.SendRaw(port, "\\basic\\");
    EXPECT_EQ(PollReplies(SV_REPLY_HOST_RATE).size(), static_cast<std::size_t>(SV_REPLY_HOST_RATE));
}

TEST_F(QueryPort, OversizeDatagramIsSkipped)
{
    EXPECT_TRUE(Query(std::string(1024, 'x') + "\\basic\\", false).empty());
    EXPECT_EQ(Query(std::string(1000, 'x') + "\\basic\\").size(), 1u);
}

TEST_F(QueryPort, TakenQueryPortIsReported)
{
    udptest::Peer holder;
    std::string out = Printed([&] { EXPECT_EQ(SV_QueryInit(holder.Port(), "127.0.0.1"), 0); });
    EXPECT_NE(out.find("GameSpy: cannot use query port " + std::to_string(holder.Port()) + "\n"), std::string::npos)
        << out;
}

TEST(QueryValue, FindsTheValueAfterTheWrappedKey)
{
    char value[256];
    EXPECT_TRUE(SV_QueryValue("\\echo\\abc\\basic\\", "echo", value));
    EXPECT_STREQ(value, "abc");
    EXPECT_TRUE(SV_QueryValue("\\basic\\", "basic", value));
    EXPECT_STREQ(value, "");
    EXPECT_FALSE(SV_QueryValue("\\basicx\\", "basic", value));
    EXPECT_TRUE(SV_QueryValue(("\\echo\\" + std::string(400, 'v')).c_str(), "echo", value));
    EXPECT_EQ(std::strlen(value), 255u);
    EXPECT_FALSE(SV_QueryValue("\\x\\", std::string(70, 'k').c_str(), value));
}

TEST_F(QueryPort, UnreachableMasterStopsOnlyHeartbeats)
{
    Set("sv_master", "master.invalid");
    std::string out = Printed([&] { EXPECT_EQ(SV_QueryInit(port, "localhost"), 1); });
    EXPECT_NE(out.find("GameSpy: cannot reach master.invalid, no heartbeats\n"), std::string::npos) << out;
    EXPECT_EQ(SV_QueryPort(), port);
    EXPECT_EQ(Query("\\basic\\").size(), 1u);
}

TEST_F(QueryPort, ListenServerOpensNoQueryPort)
{
    Set("dedicated", "0");
    EXPECT_EQ(SV_QueryInit(port, "127.0.0.1"), 0);
    EXPECT_EQ(SV_QueryPort(), 0);
}

TEST_F(QueryPort, ReplyCutByTheLimitsStopsCleanly)
{
    AddPlayers(64);
    for (int i = 0; i < SV_REPLY_HOST_BURST - 1; i++) querier.SendRaw(port, "\\basic\\");
    ASSERT_EQ(PollReplies(SV_REPLY_HOST_BURST - 1).size(), static_cast<std::size_t>(SV_REPLY_HOST_BURST - 1));
    // One token left: the first packet of a long reply goes, the rest is dropped whole.
    std::vector<std::string> packets = Query("\\packets\\");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].rfind("\\gamename\\", 0), 0u);
    EXPECT_TRUE(Query("\\players\\", false).empty());
}

}  // namespace
