// The server frame with a controlled clock: game steps, pause, the low and high clamps, g_idle
// suspension and its resume, time-outs, plus userinfo, uptime, status text and heartbeats.
#include <cstring>

#include "tests/server/sv_test_env.h"

using namespace svtest;

namespace {

// Holds the sleep lengths in milliseconds that server frames ask for. RecordWait stands in for the
// real wait, so a test reads the intended sleep without spending it.
std::vector<int> waits;
void RecordWait(int ms) { waits.push_back(ms); }

// Wall clock in seconds for the uptime test. It moves only when a test assigns it, so each uptime
// is exact.
long long fake_now;
long long FakeClock() { return fake_now; }

// A running single-player game on a box room with the extended test module.
void StartGame()
{
    StartEngine();
    FreshTestModule();
    Set("dv_extlimits_game", "1");
    UseModule("ext_full");
    WriteMap("box", Tool_BoxRoomScene());
    RunMap("box");
    ASSERT_EQ(sv.state, SS_GAME);
    sv_wait_for_packet = RecordWait;
    waits.clear();
}

int Frames() { return Value("tm_frames"); }

}  // namespace

TEST(ServerFrame, SpawnLeavesTheClockOneSecondBehindTheLevel)
{
    StartGame();
    EXPECT_EQ(svs.real_time, 0);
    // The level starts 1000 ms ahead of the clock. Tests that want the two level with each other
    // therefore run a first frame of 1000 ms.
    EXPECT_EQ(sv.time, 1000u);
    EXPECT_EQ(sv.frame_num, 0);
}

TEST(ServerFrame, LowClampPullsTheClockToOneFrameBehind)
{
    StartGame();
    Set("showclamp", "1");
    Set("dedicated", "1");
    int frames = Frames();
    // The clock reaches 50, which is 950 behind the level and more than the one frame allowed. It
    // is pulled up to 1000 - 100 = 900, and no game frame runs because the level is still ahead.
    std::string out = Printed([] { SV_RunFrame(50); });
    EXPECT_NE(out.find("sv lowclamp\n"), std::string::npos) << out;
    EXPECT_EQ(svs.real_time, 900);
    EXPECT_EQ(Frames(), frames);
    ASSERT_EQ(waits.size(), 1u);   // the dedicated server sleeps on its socket for the gap
    EXPECT_EQ(waits[0], 100);
    Set("dedicated", "0");
}

TEST(ServerFrame, HighClampRunsAtMostOneGameFramePerServerFrame)
{
    StartGame();
    Set("showclamp", "1");
    SV_RunFrame(1000);   // caught up with the level: one frame
    int frames = Frames();
    // 5000 ms would be fifty game frames. One runs, then the clock is set back to the level's
    // time, so the remaining time is dropped and not owed.
    std::string out = Printed([] { SV_RunFrame(5000); });
    EXPECT_NE(out.find("sv highclamp\n"), std::string::npos) << out;
    EXPECT_EQ(Frames(), frames + 1);
    EXPECT_EQ(static_cast<uint32_t>(svs.real_time), sv.time);
    EXPECT_EQ(sv.time, static_cast<uint32_t>(sv.frame_num) * 100u);
}

TEST(ServerFrame, PausedSinglePlayerAdvancesTimeButNotTheGame)
{
    StartGame();
    SV_RunFrame(1000);
    Set("paused", "1");
    int frames = Frames();
    int frame_num = sv.frame_num;
    // Each 100 ms frame still steps frame_num and sv.time, five in all, while the module's own
    // counter stands still.
    for (int i = 0; i < 5; i++) SV_RunFrame(100);
    EXPECT_EQ(Frames(), frames);
    EXPECT_EQ(sv.frame_num, frame_num + 5);
    EXPECT_EQ(sv.time, static_cast<uint32_t>(sv.frame_num) * 100u);
    Set("paused", "0");
    SV_RunFrame(100);
    EXPECT_EQ(Frames(), frames + 1);
}

TEST(ServerFrame, IdleSuspensionHoldsTheGameAndResumesWithoutCatchUp)
{
    StartGame();
    SV_RunFrame(1000);
    Set("dedicated", "1");
    Set("g_idle", "1");
    int frames = Frames();
    uint32_t level = sv.time;
    std::string out = Printed([] {
        // A hundred frames of 10 seconds add up to 1000000 ms, while the level must not move at
        // all.
        for (int i = 0; i < 100; i++) SV_RunFrame(10000);   // a long quiet spell
    });
    size_t first = out.find("Game suspended until a client connects (g_idle)\n");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("Game suspended", first + 1), std::string::npos) << "printed once per suspension";
    EXPECT_EQ(Frames(), frames);
    EXPECT_EQ(sv.time, level);
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.back(), 100);

    // A client connects: the clock is moved back so nobody times out and no frames are owed.
    sv_client_t& cl = svs.clients[0];
    Netchan_Open(NET_SIDE_SERVER, &cl.channel, net_address_t{}, 0);
    cl.state = SVCL_CONNECTED;
    cl.last_message = svs.real_time;
    cl.last_connect = svs.real_time;
    // The clock goes back by what it leads the level. With the clock at 1002000 and the level at
    // 2000, the gap is 1002000 + 100 - 2000 = 1000100. The client's last_message must drop by the
    // same amount, so its silence still measures 100 ms.
    int gap = svs.real_time + 100 - static_cast<int>(sv.time);   // after this frame's 100 ms
    int last_message = cl.last_message;
    SV_RunFrame(100);
    EXPECT_EQ(Value("g_idle"), 0);
    EXPECT_EQ(cl.state, SVCL_CONNECTED);
    EXPECT_EQ(cl.last_message, last_message - gap);
    EXPECT_LE(Frames(), frames + 1);
    cl.state = SVCL_FREE;
    Set("dedicated", "0");
}

TEST(ServerFrame, SilentClientTimesOutAndZombieIsFreed)
{
    StartGame();
    Set("dedicated", "1");
    sv_client_t& cl = svs.clients[0];
    Netchan_Open(NET_SIDE_SERVER, &cl.channel, net_address_t{}, 0);
    cl.state = SVCL_CONNECTED;
    Com_sprintf(cl.name, sizeof cl.name, "sleeper");
    cl.last_message = svs.real_time + 5000;   // never later than now
    SV_RunFrame(100);
    EXPECT_EQ(cl.state, SVCL_CONNECTED);
    EXPECT_LE(cl.last_message, svs.real_time);
    // The limit is 125000 ms of silence. This client has been silent for 124950 ms, and the 10 ms
    // frame makes it 124960, still inside. The clock is young, so the stored time is negative and
    // must compare as signed.
    cl.last_message = svs.real_time - 125000 + 50;
    SV_RunFrame(10);
    EXPECT_EQ(cl.state, SVCL_CONNECTED);
    cl.last_message = svs.real_time - 125001;
    // A frame of 0 ms adds no time, so the silence is exactly 125001 when it is checked.
    std::string out = Printed([] { SV_RunFrame(0); });
    EXPECT_NE(out.find("sleeper timed out\n"), std::string::npos) << out;
    EXPECT_EQ(cl.state, SVCL_FREE);
    EXPECT_EQ(cl.name[0], 0);

    cl.state = SVCL_ZOMBIE;
    // A zombie slot lasts through 2000 ms and is freed at 2001.
    cl.last_message = svs.real_time - 2000;
    SV_RunFrame(0);
    EXPECT_EQ(cl.state, SVCL_ZOMBIE);
    cl.last_message = svs.real_time - 2001;
    SV_RunFrame(0);
    EXPECT_EQ(cl.state, SVCL_FREE);
    Set("dedicated", "0");
}

TEST(ServerFrame, FrameClearsEntityEvents)
{
    StartGame();
    edict_t* ent = SV_EntityAt(1);
    ent->state.event = 7;
    SV_RunFrame(1000);
    EXPECT_EQ(ent->state.event, 0);
}

TEST(Userinfo, RateVersionNameAndMessageLevel)
{
    StartGame();
    sv_client_t& cl = svs.clients[0];
    // Rates are held to 100 to 15000 and versions to at least 100; an empty rate gives 5000. The
    // 40-digit name is cut to 31 characters. The last name loses its high bits: 0xc1 becomes 0x41
    // 'A' and 0xe2 becomes 0x62 'b'.
    struct {
        const char* info;
        int rate;
        int version;
        const char* name;
    } cases[] = {
        {"\\name\\a\\rate\\50\\ver\\90", 100, 100, "a"},
        {"\\name\\b\\rate\\20000\\ver\\121", 15000, 121, "b"},
        {"\\name\\c\\rate\\", 5000, 100, "c"},
        {"\\name\\0123456789012345678901234567890123456789", 5000, 100, "0123456789012345678901234567890"},
        {"\\name\\\xc1\xe2", 5000, 100, "Ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        Com_sprintf(cl.userinfo, sizeof cl.userinfo, "%s", c.info);
        SV_ApplyUserinfo(&cl);
        EXPECT_EQ(cl.rate, c.rate);
        EXPECT_EQ(cl.version, c.version);
        EXPECT_STREQ(cl.name, c.name);
    }
    // An empty msg value keeps the old level of 2; only a value replaces it.
    cl.message_level = 2;
    Com_sprintf(cl.userinfo, sizeof cl.userinfo, "\\msg\\");
    SV_ApplyUserinfo(&cl);
    EXPECT_EQ(cl.message_level, 2);
    Com_sprintf(cl.userinfo, sizeof cl.userinfo, "\\msg\\1");
    SV_ApplyUserinfo(&cl);
    EXPECT_EQ(cl.message_level, 1);
}

TEST(StatusText, UptimeForms)
{
    StartEngine();
    sv_wallclock = FakeClock;
    sv_start_time = 1000;
    Set("sv_uptime", "1");
    // Seconds appear only below a minute, so 61 prints as 1m, and 90061 seconds print as 1d 1h 1m
    // with the last second dropped.
    struct {
        long long seconds;
        const char* text;
    } cases[] = {
        {86400 + 3600 + 60 + 1, "\\uptime\\1d 1h 1m"},
        {3600 * 2 + 60 * 5, "\\uptime\\2h 5m"},
        {61, "\\uptime\\1m"},
        {59, "\\uptime\\59s"},
    };
    for (const auto& c : cases) {
        fake_now = sv_start_time + c.seconds;
        EXPECT_NE(std::string(SV_FormatUptime()).find(c.text), std::string::npos) << SV_FormatUptime();
    }
    Set("sv_uptime", "0");
    EXPECT_EQ(std::string(SV_FormatUptime()).find("uptime"), std::string::npos);
}

TEST(StatusText, ManyPlayersStopBeforeTheLimit)
{
    StartEngine();
    Set("dv_extlimits_game", "0");   // the classic entity ring is the smaller one
    UseModule("ext_full");
    WriteMap("box", Tool_BoxRoomScene());
    Set("deathmatch", "1");
    Set("maxclients", "64");
    Set("tm_max_edicts", "128");
    RunMap("box");
    ASSERT_EQ(svs.client_count, 64);
    // Each player line takes 35 characters, so 64 of them need 2240 and cannot fit in 1400. The
    // slots are filled by hand, without a handshake.
    for (int i = 0; i < svs.client_count; i++) {
        svs.clients[i].state = SVCL_SPAWNED;
        Com_sprintf(svs.clients[i].name, sizeof svs.clients[i].name, "player-with-a-long-name-%02d", i);
        svs.clients[i].ping = 999;
    }
    std::string status = SV_BuildStatusText();
    EXPECT_LT(status.size(), 1400u);
    // A closing newline shows that the text stopped after a whole line, not inside one.
    EXPECT_EQ(status.back(), '\n');
    EXPECT_NE(status.find("0 999 \"player-with-a-long-name-00\"\n"), std::string::npos);
    EXPECT_EQ(status.find("player-with-a-long-name-63"), std::string::npos);
    for (int i = 0; i < svs.client_count; i++) svs.clients[i].state = SVCL_FREE;
}

namespace {
std::vector<std::string> sent;
bool CaptureSend(int, int length, const void* data, net_address_t)
{
    sent.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
    return true;
}
}  // namespace

TEST(Heartbeat, SentEveryFiveMinutesToEachMaster)
{
    StartGame();
    Set("dedicated", "1");
    Set("public", "1");
    NET_SetSendHook(CaptureSend);
    std::memset(sv_masters, 0, sizeof sv_masters);
    ASSERT_TRUE(NET_ParseAddress("127.0.0.1:27900", &sv_masters[0]));
    // Slot 3 leaves two empty entries between the masters; they are skipped and do not end the
    // list.
    ASSERT_TRUE(NET_ParseAddress("127.0.0.1:27901", &sv_masters[3]));
    svs.real_time = 0;
    // At 200000 the interval is 299999 ms and nothing is sent; at 200001 it is 300000 and due.
    svs.last_heartbeat = -99999;
    sent.clear();
    svs.real_time = 200000;
    SV_SendHeartbeat();
    EXPECT_TRUE(sent.empty());
    svs.real_time = 200001;
    std::string out = Printed(SV_SendHeartbeat);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].compare(0, 14, "\xff\xff\xff\xffheartbeat\n"), 0);
    EXPECT_NE(out.find("Sending heartbeat to 127.0.0.1:27900\n"), std::string::npos) << out;
    svs.real_time += 299999;
    SV_SendHeartbeat();
    EXPECT_EQ(sent.size(), 2u);
    svs.real_time += 1;
    SV_SendHeartbeat();
    EXPECT_EQ(sent.size(), 4u);

    // The command makes the next call send at once, although the clock has not moved.
    Cmd_RunLine("heartbeat");
    SV_SendHeartbeat();
    EXPECT_EQ(sent.size(), 6u);
    NET_SetSendHook(nullptr);
    std::memset(sv_masters, 0, sizeof sv_masters);
    Set("dedicated", "0");
}
