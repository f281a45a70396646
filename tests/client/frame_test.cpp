// The client frame's pacing: how much pending time a full frame needs under cl_maxfps, the
// asynchronous screen rate, the loop's precise pacing, a slow rate to a remote server and a
// connection that is still loading.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/cl_local.h"
#include "client/keys.h"
#include "client/scene/scene.h"
#include "common/files.h"
#include "common/log.h"
#include "common/net_chan.h"
#include "tests/support/engine_core.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {
class ClientFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dvxtest::ScratchDir());   // the shutdown writes the configuration
        std::filesystem::create_directories("main");
        dvxtest::StartCore();
        FS_Startup();
        cls = {};   // the frame counts start again with each test's client
        Cvar_FindOrCreate("cl_headless", "1", 0);   // these frames need no window
        Log_Init();
        Key_Startup();
        CL_Startup();
    }
    void TearDown() override
    {
        CL_Close();
        Key_Shutdown();
        log_console_sink = nullptr;
        std::filesystem::current_path(old_cwd_);
    }
    std::filesystem::path old_cwd_;
    // The least pending time with which a full frame runs.
    static int FirstRunningMs(bool precise)
    {
        for (int ms = 0; ms < 1000; ms++)
            if (!CL_FrameWaits(ms, precise)) return ms;
        return -1;
    }
};

TEST_F(ClientFrame, StartsDisconnectedAndAllowsTheConfiguration)
{
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    EXPECT_EQ(cls.config_allowed, 1);
    EXPECT_TRUE(CL_Headless());
    EXPECT_TRUE(CL_WindowActive());
}

// The shutdown takes away every command the start-up added, so the client starts again in the
// same process without warnings, and sound that never found a device has nothing to remove.
TEST_F(ClientFrame, StartingAndStoppingAgainLeavesNoCommandBehind)
{
    dvxtest::PrintCapture capture;
    for (int round = 0; round < 2; round++) {
        CL_Close();
        for (const char* name : {"quit", "play", "soundlist", "ogg", "+attack", "cl_lagdump", "say"})
            EXPECT_FALSE(Cmd_Exists(name)) << name << " after shutdown " << round;
        EXPECT_TRUE(Cmd_Exists("exec")) << "the core's commands stay";
        EXPECT_TRUE(Cmd_Exists("bind")) << "and the key handler's";
        CL_Startup();
        for (const char* name : {"quit", "play", "soundlist", "ogg", "+attack", "cl_lagdump", "say"})
            EXPECT_TRUE(Cmd_Exists(name)) << name << " after start-up " << round;
    }
    const std::string text = capture.Text();
    EXPECT_EQ(text.find("already defined"), std::string::npos) << text;
    EXPECT_EQ(text.find("not added"), std::string::npos) << text;
}

// The animation tracker's debug file is closed by the client's shutdown.
TEST_F(ClientFrame, ShutdownClosesTheAnimationLog)
{
    const std::string file = std::string(FS_GameDirName()) + "/anim.log";
    Cvar_SetString("cl_animlog", "anim.log");
    CL_AnimLog("traced");
    ASSERT_EQ(dvxtest::OpenDescriptorsOn(file), 1);
    CL_Close();
    EXPECT_EQ(dvxtest::OpenDescriptorsOn(file), 0);
    Cvar_SetString("cl_animlog", "");
    CL_Startup();   // for the fixture's own shutdown
}

TEST_F(ClientFrame, PacingFollowsTheRates)
{
    struct {
        const char* settings;
        int state;
        bool precise;
        int first_ms;
    } const cases[] = {
        {"set cl_maxfps 90\n", CA_DISCONNECTED, false, 12},     // 11.11 ms: from 12 whole ms
        {"set cl_maxfps 90\n", CA_DISCONNECTED, true, 1},
        {"set cl_maxfps 0\n", CA_DISCONNECTED, false, 0},
        {"set cl_maxfps 90\nset rate 5000\n", CA_DISCONNECTED, false, 25},   // 1000 / 40
        {"set cl_maxfps 90\n", CA_CONNECTED, true, 100},        // loading: ten frames a second
        {"set cl_maxfps 90\nset r_maxfps 50\n", CA_ACTIVE, false, 20},   // asynchronous: the screen rate
        {"set cl_maxfps 90\nset r_maxfps 50\n", CA_ACTIVE, true, 0},     // and no limit when precise
        {"set cl_async 0\nset cl_maxfps 90\n", CA_ACTIVE, false, 12},
        {"set timedemo 1\n", CA_CONNECTED, false, 0},
    };
    for (const auto& c : cases) {
        dvxtest::RunCommands("set cl_maxfps 90\nset r_maxfps 120\nset rate 25000\nset cl_async 1\nset timedemo 0\n");
        dvxtest::RunCommands(c.settings);
        cls.state = c.state;
        EXPECT_EQ(FirstRunningMs(c.precise), c.first_ms) << c.settings << " state " << c.state;
    }
}

TEST_F(ClientFrame, FrameAdvancesTheClockByThePendingTime)
{
    dvxtest::RunCommands("set cl_maxfps 0\n");
    int before = cl_time;
    CL_SetLoopTiming(false, 0);
    CL_RunFrame(7);
    EXPECT_EQ(cl_time, before + 7);
    EXPECT_FLOAT_EQ(cls.frametime, 0.007f);
    EXPECT_EQ(cls.framecount, 1);
    CL_RunFrame(500);
    EXPECT_FLOAT_EQ(cls.frametime, 0.2f);   // at most 0.2 s
}

TEST_F(ClientFrame, ParentalPasswordNeverMatchesWithoutAStoredLock)
{
    dvxtest::RunCommands("set parental_password secret\nset cl_maxfps 0\n");
    CL_SetLoopTiming(false, 0);
    dvxtest::PrintCapture capture;
    CL_RunFrame(5);
    EXPECT_EQ(capture.Text(), "Password incorrect, parental lock un-changed.\n");
    EXPECT_STREQ(Cvar_StringOf("cl_parental_override"), "0");
}

TEST_F(ClientFrame, InputFrameRunsInEveryFrame)
{
    struct {
        const char* every;
        int frames;
        int prints;
    } const cases[] = {{"1", 3, 3}, {"2", 4, 2}, {"0", 3, 0}};
    for (const auto& c : cases) {
        dvxtest::RunCommands(std::string("set cl_maxfps 0\nset in_statsframes ") + c.every + "\n");
        CL_SetLoopTiming(false, 0);
        cls.framecount = 0;
        dvxtest::PrintCapture capture;
        for (int i = 0; i < c.frames; i++) CL_RunFrame(5);
        int prints = 0;
        for (size_t at = capture.Text().find("in_stats: "); at != std::string::npos;
             at = capture.Text().find("in_stats: ", at + 1))
            prints++;
        EXPECT_EQ(prints, c.prints) << "in_statsframes " << c.every;
    }
    dvxtest::RunCommands("set in_statsframes 0\n");
}

TEST(MoveSending, IdleIntervalFollowsTheServerRate)
{
    EXPECT_FLOAT_EQ(CL_IdleMoveInterval(0), 60);    // not announced
    EXPECT_FLOAT_EQ(CL_IdleMoveInterval(10), 60);
    EXPECT_FLOAT_EQ(CL_IdleMoveInterval(11), 1000.0f / 11);
    EXPECT_FLOAT_EQ(CL_IdleMoveInterval(20), 50);
    EXPECT_FLOAT_EQ(CL_IdleMoveInterval(40), 25);
}

TEST(MoveSending, DecisionFollowsTheIntervalInUse)
{
    constexpr float k90 = 1000.0f / 90;
    struct {
        const char* what;
        move_timing_t in;
        bool send;
        bool early;
        float interval;
    } const cases[] = {
        {"moving, interval not reached", {8, 0, k90, 60, false, true, false}, false, false, k90},
        {"moving, interval reached", {12, 0, k90, 60, false, false, false}, true, false, k90},
        {"moving, the carry completes it", {8, 3.5f, k90, 60, false, false, false}, true, false, k90},
        {"idle: the longer idle interval", {30, 0, k90, 60, true, false, false}, false, false, 60},
        {"idle: a new server frame goes at once", {30, 0, k90, 60, true, true, false}, true, false, 60},
        {"idle: the idle interval reached", {60, 0, k90, 60, true, false, false}, true, false, 60},
        {"idle, the server faster than the move rate", {5, 0, k90, 10, true, true, false}, false, false, k90},
        {"attack pressed before the interval", {3, 0, k90, 60, false, false, true}, true, true, k90},
        {"attack pressed after the interval", {12, 0, k90, 60, false, false, true}, true, false, k90},
        {"never below one millisecond", {0, 20, k90, 60, true, true, true}, false, false, 60},
        {"no move limit", {1, 0, 0, 60, false, false, false}, true, false, 0},
        {"no move limit, idle", {1, 0, 0, 60, true, false, false}, false, false, 60},
    };
    for (const auto& c : cases) {
        move_decision_t d = CL_MoveSendDecision(c.in);
        EXPECT_EQ(d.send, c.send) << c.what;
        EXPECT_EQ(d.early, c.early) << c.what;
        EXPECT_FLOAT_EQ(d.interval, c.interval) << c.what;
    }
}
// A dedicated server never starts the client's sound or music: its quit has none of their
// commands to remove.
TEST(DedicatedQuit, RemovesNoCommandItNeverAdded)
{
    const std::string dir = dvxtest::ScratchDir();
    dvxtest::WriteSampleGame(dir);
    const dvxtest::run_result_t r = dvxtest::RunEngine(dir, {"+set", "dedicated", "1", "+quit"}, "");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("not added"), std::string::npos) << r.output;
}

// While the sign-on is paced at ten frames a second, the server's answer is still read and the
// request it stuffs sent back between those frames: each piece of the level costs a round trip,
// not a loading frame.
TEST_F(ClientFrame, SignOnRequestsGoOutBetweenLoadingFrames)
{
    net_address_t loopback{};
    netchan_t server{};
    Netchan_Open(NET_SIDE_SERVER, &server, loopback, 0);
    Netchan_Open(NET_SIDE_CLIENT, &cls.netchan, loopback, 0);
    cls.state = CA_CONNECTED;
    cls.last_reliable_ack = cls.netchan.incoming_reliable_sequence;
    net_address_t from{};
    while (NET_GetPacket(NET_SIDE_SERVER, &from, &net_message)) {}   // nothing of an earlier test

    MSG_PutByte(&server.message, svc_stufftext);
    MSG_PutString(&server.message, "cmd configstrings 7 3\n");
    Netchan_Send(&server, 0, nullptr);
    CL_RunFrame(1);   // far below the loading pace: no full frame runs
    EXPECT_EQ(cls.framecount, 0);

    std::string heard;
    while (NET_GetPacket(NET_SIDE_SERVER, &from, &net_message))
        if (Netchan_Receive(&server, &net_message))
            heard.append(reinterpret_cast<const char*>(net_message.data + net_message.readcount),
                         static_cast<size_t>(net_message.cursize - net_message.readcount));
    EXPECT_NE(heard.find("configstrings 7 3"), std::string::npos) << "the request waited for the next frame";
    EXPECT_EQ(server.reliable_length, 0) << "the answer was not acknowledged";
    cls.state = CA_DISCONNECTED;
}

}  // namespace
