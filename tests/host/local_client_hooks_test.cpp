// What the host installs at start-up so that lower layers reach the client in the same process
// and the console: the server's hold on the local activate button and on whether the local
// player is in the game, and the shared helpers' warnings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "client/cl_local.h"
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
