// What the host installs at start-up so that lower layers reach the client in the same process
// and the console: the server's hold on the local activate button, on whether the local
// player is in the game and on the client's catching up in a demo seek, and the shared
// helpers' warnings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/cl_local.h"
#include "client/scene/scene.h"
#include "host/host.h"
#include "server/sv_local.h"
#include "tests/support/engine_core.h"
#include "tests/support/paths.h"

namespace {

constexpr int kActivateBit = 4;   // the activate bit of a move's buttons

void StartHeadlessEngine()
{
    ASSERT_EQ(chdir(dvxtest::ScratchDir().c_str()), 0);
    std::string exe = "exe", set = "+set", headless = "cl_headless", one = "1";
    char* argv[] = {exe.data(), set.data(), headless.data(), one.data(), nullptr};
    Com_StartEngine(4, argv);
}

TEST(LocalClientHooks, ForwardedActivatePressesAndReleasesTheLocalButton)
{
    StartHeadlessEngine();
    CL_TransmitMoves();
    EXPECT_EQ(cl.cmd.buttons & kActivateBit, 0);

    SV_ExecuteClientCommand("+activate");
    CL_TransmitMoves();
    EXPECT_EQ(cl.cmd.buttons & kActivateBit, kActivateBit);
    CL_TransmitMoves();   // still held
    EXPECT_EQ(cl.cmd.buttons & kActivateBit, kActivateBit);

    SV_ExecuteClientCommand("-activate");
    CL_TransmitMoves();
    EXPECT_EQ(cl.cmd.buttons & kActivateBit, 0);
}

TEST(LocalClientHooks, ServerSeesWhetherTheLocalPlayerIsInTheGame)
{
    StartHeadlessEngine();
    ASSERT_NE(sv_local_client_active, nullptr);
    EXPECT_FALSE(sv_local_client_active());   // not connected
    int state = cls.state;
    cls.state = CA_ACTIVE;
    EXPECT_TRUE(sv_local_client_active());
    cls.state = state;
}

// A demo of centre prints "0".."19", one per packet, each length-prefixed.
FILE* CenterPrintDemo()
{
    FILE* file = std::tmpfile();
    for (int i = 0; i < 20; i++) {
        std::string text = std::to_string(i);
        byte packet[8] = {svc_centerprint};
        std::memcpy(packet + 1, text.c_str(), text.size() + 1);
        byte word[4];
        int length = 1 + static_cast<int>(text.size()) + 1;
        LE_WriteU32(word, static_cast<uint32_t>(length));
        std::fwrite(word, 1, sizeof word, file);
        std::fwrite(packet, 1, static_cast<size_t>(length), file);
    }
    std::rewind(file);
    return file;
}

TEST(LocalClientHooks, DemoSeekReplaysPacketsThroughTheLocalClient)
{
    StartHeadlessEngine();
    ASSERT_NE(sv_demo_seek_hook, nullptr);
    int state = cls.state;
    cls.state = CA_ACTIVE;   // the local player is in: packet 0 is the first playable one
    sv.state = SS_DEMO;
    sv.demo_file = CenterPrintDemo();
    SV_ResetDemoSeek();
    Cvar_SetString("paused", "0");
    for (int i = 0; i < 15; i++) SV_SendClientMessages();   // packets 0..14 shown

    SCR_SetCenterText("");
    SV_DemoSeek(-10, false);   // back to packet 4: 0..3 are parsed again, the last shows
    EXPECT_STREQ(SCR_CenterText(), "3");

    std::fclose(sv.demo_file);
    sv.demo_file = nullptr;
    SV_ResetDemoSeek();
    sv.state = SS_DEAD;
    cls.state = state;
}

TEST(SharedPrints, HelperWarningsReachTheConsole)
{
    StartHeadlessEngine();
    dvxtest::PrintCapture capture;
    char info[MAX_INFO_STRING] = "";
    Info_Store(info, "bad;key", "1");
    EXPECT_NE(capture.Text().find("Can't use keys or values with a semicolon"), std::string::npos) << capture.Text();
    EXPECT_STREQ(info, "");
}

}  // namespace
