// A server whose UDP port another program holds: the test takes a port from the system with a
// socket of its own and starts the real program on it. A dedicated server names the port and
// the remedy, then stops with its fatal error and crash report; a listen server says so once
// and plays on without a network port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/sv_udp_env.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

void CopySample(const std::string& dir)
{
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", dir, std::filesystem::copy_options::recursive);
}

std::string PortLine(int port) { return "The server's UDP port " + std::to_string(port) + " cannot be opened"; }

TEST(TakenServerPort, DedicatedServerNamesThePortAndTheRemedyBeforeItsFatalError)
{
    const udptest::Peer held;   // on a loopback port the system chose
    ASSERT_NE(held.Port(), 0);
    const std::string dir = dvxtest::ScratchDir();
    CopySample(dir);
    // The program of its own folder writes its crash report there.
    const std::string engine = dvxtest::PlaceEngine(dir);
    const dvxtest::run_result_t r = dvxtest::RunProgram(
        engine, dir,
        {"+set", "dedicated", "1", "+set", "ip", "127.0.0.1", "+set", "port", std::to_string(held.Port()), "+map", "box"},
        "");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    const size_t named = r.output.find(PortLine(held.Port()));
    const size_t fatal = r.output.find("Couldn't allocate dedicated server IP port");
    ASSERT_NE(named, std::string::npos) << r.output;
    ASSERT_NE(fatal, std::string::npos) << r.output;
    EXPECT_LT(named, fatal) << r.output;
    const std::string line = r.output.substr(named, r.output.find('\n', named) - named);
    EXPECT_NE(line.find("(WSAEADDRINUSE)"), std::string::npos) << line;
    EXPECT_NE(line.find("+set port N"), std::string::npos) << line;

    int reports = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/crash")) {
        if (entry.path().extension() != ".log") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str().rfind("fatal msg=\"Couldn't allocate dedicated server IP port\"", 0), 0u) << text.str();
        EXPECT_NE(text.str().find(PortLine(held.Port())), std::string::npos) << text.str();   // in its log ring
        reports++;
    }
    EXPECT_EQ(reports, 1);
}

// A death-match game of the headless client: its server port is taken at the start, and again
// when the client connects to the next game; the game plays on, and the line comes once.
TEST(TakenServerPort, ListenServerSaysOnceThatItPlaysWithoutANetworkPort)
{
    const udptest::Peer held;   // on a loopback port the system chose
    ASSERT_NE(held.Port(), 0);
    const std::string dir = dvxtest::ScratchDir();
    CopySample(dir);
    const dvxtest::run_result_t r = dvxtest::RunEngine(
        dir,
        {"+set", "cl_headless", "1", "+set", "clientport", "0", "+set", "ip", "127.0.0.1", "+set", "port",
         std::to_string(held.Port()), "+set", "deathmatch", "1", "+map", "box"},
        "killserver\nmap box\necho second game\nquit\n");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(Occurrences(r.output, PortLine(held.Port())), 1u) << r.output;
    EXPECT_EQ(Occurrences(r.output, "WARNING: UDP_OpenSocket: bind: WSAEADDRINUSE"), 2u) << r.output;
    const size_t named = r.output.find(PortLine(held.Port()));
    ASSERT_NE(named, std::string::npos);
    const std::string line = r.output.substr(named, r.output.find('\n', named) - named);
    EXPECT_NE(line.find("without a network port"), std::string::npos) << line;
    EXPECT_NE(line.find("+set port N"), std::string::npos) << line;
    // The local player entered the level (its title shows) and the next game came.
    EXPECT_NE(r.output.find("Box room", named), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("second game"), std::string::npos) << r.output;
}

}  // namespace
