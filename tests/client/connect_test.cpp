// The client's connection against a scripted server on a UDP socket: the connect line, the
// refusals of server data, runt packets, the update gate, time-outs, what stuffed text may do,
// and a connection that becomes active and sends moves.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/client/fake_server.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {
using dvxtest::FakeServer;
using dvxtest::MessageBytes;

// Runs the client program inside a prepared folder. Tests declare it after the FakeServer because
// Args() needs the server's address, so it is also destroyed before the server.
struct Client {
    std::string dir;
    dvxtest::ProgramProcess process;
    Client(const std::string& folder, const std::vector<std::string>& args)
        : dir(folder), process(folder + "/drovack_dvx", folder, args)
    {
    }
};

using dvxtest::ReadFile;

// The result is the folder a Client starts in: its constructor runs "drovack_dvx" from there, so
// the engine and the sample game have to be in place first.
std::string ProgramFolder()
{
    std::string dir = dvxtest::ScratchDir();
    dvxtest::PlaceEngine(dir);
    dvxtest::WriteSampleGame(dir);
    return dir;
}

// Builds the command line with "+connect" and the address last, so that every setting in extra
// stands before the connection attempt. For example, extra {"+set", "cl_timeout", "0.5"} gives
// +set cl_headless 1 +set cl_timeout 0.5 +connect and the address.
std::vector<std::string> Args(const FakeServer& server, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"+set", "cl_headless", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("+connect");
    args.push_back(server.Address());
    return args;
}

TEST(ClientConnect, ConnectLineCarriesTheOptionsOfTheCvars)
{
    // The tail begins at the quote that closes the userinfo and runs to the newline, so an option
    // that is added, missing or out of order fails the comparison.
    struct row_t {
        std::vector<std::string> sets;
        std::string tail;
    } const rows[] = {
        {{"+set", "net_compress", "0"}, "\" fps snp modstack=1 vote=1\n"},
        {{"+set", "net_compress", "1"}, "\" fps snp cmp=1 modstack=1 vote=1\n"},
        {{"+set", "net_compress", "1", "+set", "dv_extlimits_game", "1"}, "\" fps snp cmp=1 dvx=1 modstack=1 vote=1\n"},
    };
    std::string dir = ProgramFolder();
    // Each row starts its own server and client process; only the folder is shared.
    for (const auto& row : rows) {
        FakeServer server;
        std::vector<std::string> extra = row.sets;
        extra.insert(extra.end(), {"+set", "pelport", "4321", "+set", "name", "MrX"});
        Client client(dir, Args(server, extra));
        // The number passed in is the challenge the server hands out, and it has to come back as
        // the third number of the connect line.
        std::string line = server.Handshake(1234);
        // Protocol, pelport, challenge, the quoted userinfo, then the options.
        EXPECT_EQ(line.rfind("connect 32 4321 1234 \"\\", 0), 0u) << line;
        // Only the presence of the pair is checked, because its place among the other userinfo
        // keys does not matter here.
        EXPECT_NE(line.find("\\name\\MrX"), std::string::npos) << line;
        // Stops before the subtraction below, which would wrap around for a line shorter than the
        // tail and make substr throw.
        ASSERT_GE(line.size(), row.tail.size());
        EXPECT_EQ(line.substr(line.size() - row.tail.size()), row.tail) << line;
    }
}

TEST(ClientConnect, FirstAttemptPrintsConnectingAndAsksForStatus)
{
    std::string dir = ProgramFolder();
    FakeServer server;
    Client client(dir, Args(server));
    EXPECT_EQ(server.ReceiveText("getchallenge"), "getchallenge\n");
    EXPECT_EQ(server.ReceiveText("status"), "status\n");
    EXPECT_TRUE(client.process.WaitForOutput("Connecting to " + server.Address() + "...\n"));
    // No answer: the request goes out again three seconds later.
    EXPECT_EQ(server.ReceiveText("getchallenge"), "getchallenge\n");
}

// Each of these server data blocks ends the connection with its own text.
TEST(ClientConnect, RefusedServerData)
{
    // Differs from the protocol 33 block accepted in FirstFrameMakesTheClientActiveAndItSendsMoves
    // in its two shorts (2 and 16 instead of 1 and 32) and in its nine capability numbers, which
    // are all zero here.
    MessageBytes bad_caps;
    bad_caps.Byte(14).Long(33).Short(2).Short(16);
    for (int i = 0; i < 9; i++) bad_caps.Long(0);
    bad_caps.Long(7).Byte(0).String("").Short(0).String("box");

    // Protocol 32 carries no capability numbers, so the fields after the version follow directly;
    // the first string is the game folder, here one that climbs out with "..".
    MessageBytes bad_folder;
    bad_folder.Byte(14).Long(32).Long(7).Byte(0).String("../evil").Short(0).String("box");

    // The capabilities row has to turn dv_extlimits_game on: without it, protocol 33 is already
    // refused with the text of the row above and the capabilities are not reported.
    struct row_t {
        const char* name;
        MessageBytes message;
        std::vector<std::string> sets;
        std::string text;
    } const rows[] = {
        {"protocol 34", dvxtest::ServerData(34), {}, "Server returned version 34, not 32"},
        {"extended without the cvar", dvxtest::ServerData(33), {}, "Server uses extended protocol 33 (dv_extlimits_game is 0)"},
        {"bad capabilities", bad_caps, {"+set", "dv_extlimits_game", "1"}, "Invalid DVX server capabilities"},
        {"bad game folder", bad_folder, {}, "Server sent a bad game folder \"../evil\""},
    };
    std::string dir = ProgramFolder();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeServer server;
        Client client(dir, Args(server, row.sets));
        // An empty line means that no connect request came, and the rest of the row would have
        // nothing to talk to.
        ASSERT_FALSE(server.Handshake().empty());
        std::vector<uint8_t> payload;
        ASSERT_TRUE(server.ReceiveSequenced(&payload));   // "new"
        server.SendReliable(row.message);
        EXPECT_TRUE(client.process.WaitForOutput(row.text)) << client.process.Output();
    }
}

TEST(ClientConnect, RuntPacketIsReportedAndIgnored)
{
    std::string dir = ProgramFolder();
    FakeServer server;
    Client client(dir, Args(server));
    ASSERT_FALSE(server.Handshake().empty());
    std::vector<uint8_t> payload;
    ASSERT_TRUE(server.ReceiveSequenced(&payload));
    // The first four bytes are not all 0xFF, so this is not taken for connectionless text. At
    // seven bytes it is one short of the two 32-bit sequence numbers a sequenced packet starts
    // with.
    server.SendRaw({1, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(client.process.WaitForOutput("127.0.0.1:" + std::to_string(server.Port()) + ": Runt packet"))
        << client.process.Output();
    // Still connected: the data that follows is read.
    server.SendReliable(dvxtest::ServerData(32));
    EXPECT_TRUE(client.process.WaitForOutput("\nbox\n")) << client.process.Output();
}

TEST(ClientConnect, ServerThatStopsAnsweringTimesOut)
{
    std::string dir = ProgramFolder();
    FakeServer server;
    // The short time-out keeps the test quick. After the handshake the server sends nothing more,
    // so the silence alone has to end the connection.
    Client client(dir, Args(server, {"+set", "cl_timeout", "0.5"}));
    ASSERT_FALSE(server.Handshake().empty());
    EXPECT_TRUE(client.process.WaitForOutput("\nServer connection timed out.\n")) << client.process.Output();
}

TEST(ClientConnect, StatusAskingForANewerClientStopsTheConnection)
{
    std::string dir = ProgramFolder();
    FakeServer server;
    Client client(dir, Args(server));
    // Waits for the request first, so that the server knows where to send its reply and the client
    // is expecting one.
    ASSERT_EQ(server.ReceiveText("status"), "status\n");
    server.SendText("print\n\\dvx_minversion\\1.0.0\\dvx_minversion_msg\\see the site\n");
    // The expected text contains the client's own version, so it has to be changed together with
    // the version number. 1.0.0 is above 0.4.21, which is what triggers the message.
    EXPECT_TRUE(client.process.WaitForOutput("DVX update required: this server requires DVX v1.0.0 or newer (you "
                                             "have v0.4.21).\nOpen the DVX Launcher and click Update.\nServer note: "
                                             "see the site"))
        << client.process.Output();
}

TEST(ClientConnect, ChallengeOnlyFromTheServerAndNoEcho)
{
    std::string dir = ProgramFolder();
    FakeServer server, stranger;
    Client client(dir, Args(server));
    ASSERT_EQ(server.ReceiveText("getchallenge"), "getchallenge\n");
    // The client never writes to the stranger, so the stranger has to take over the address that
    // the server learnt from getchallenge.
    stranger.AdoptPeer(server);
    stranger.SendText("challenge 999");
    // An empty result means that no connect line arrived within the wait. The stranger's 999
    // differs from the server's 1234, so the line below also shows which challenge was used.
    EXPECT_EQ(stranger.ReceiveText("connect", 1500), "");
    server.SendText("challenge 1234");
    std::string line = server.ReceiveText("connect ");
    EXPECT_NE(line.find(" 1234 \""), std::string::npos) << line;
    // The answer to ping shows that the client still handles connectionless text, so the silence
    // after echo is a refusal and not a dead client.
    server.SendText("ping");
    EXPECT_EQ(server.ReceiveText("ack"), "ack");
    // An echo request is not answered.
    server.SendText("echo reflected");
    EXPECT_EQ(server.ReceiveText("reflected", 1500), "");
}

TEST(ClientConnect, StuffedTextRunsOnlyServerCommandsWithoutMacros)
{
    std::string dir = ProgramFolder();
    FakeServer server;
    Client client(dir, Args(server, {"+set", "rcon_password", "hunter2"}));
    ASSERT_FALSE(server.Handshake().empty());
    std::vector<uint8_t> payload;
    ASSERT_TRUE(server.ReceiveSequenced(&payload));
    MessageBytes stuffed;
    // Each command is a message of its own: two ways to change the password, one attempt to print
    // it through a macro, and a command that a server may not run.
    stuffed.Byte(13).String("set rcon_password x\n");
    stuffed.Byte(13).String("rcon_password y\n");
    stuffed.Byte(13).String("echo [$rcon_password]\n");
    stuffed.Byte(13).String("alias a b\n");
    server.SendReliable(stuffed);
    // The alias command was stuffed last, so once its refusal is printed the output of the three
    // before it is there as well.
    EXPECT_TRUE(client.process.WaitForOutput("Server command \"alias\" ignored")) << client.process.Output();
    const std::string& out = client.process.Output();
    EXPECT_NE(out.find("Server command \"set\" ignored"), std::string::npos) << out;
    EXPECT_NE(out.find("Server command \"rcon_password\" ignored"), std::string::npos) << out;
    // The macro has to come through as plain text. The search below covers the whole output, so
    // the password's value would be noticed wherever it was printed.
    EXPECT_NE(out.find("[$rcon_password]"), std::string::npos) << out;
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
}

TEST(ClientConnect, FirstFrameMakesTheClientActiveAndItSendsMoves)
{
    // The cvar is on for both rounds: it permits protocol 33 but must not get in the way of a
    // server that speaks 32.
    for (int protocol : {32, 33}) {
        SCOPED_TRACE(protocol);
        std::string dir = ProgramFolder();
        FakeServer server;
        // log_flush matters because the log is read below while the client may still be running.
        Client client(dir, Args(server, {"+set", "dv_extlimits_game", "1", "+set", "log_file", "client.log", "+set",
                                         "log_flush", "1"}));
        ASSERT_FALSE(server.Handshake().empty());
        std::vector<uint8_t> payload;
        ASSERT_TRUE(server.ReceiveSequenced(&payload));
        MessageBytes data;
        if (protocol == 33) {
            data.Byte(14).Long(33).Short(1).Short(32);
            for (int v : {2048, 256, 384, 256, 128, 512, 256, 1400, 0}) data.Long(v);
            data.Long(7).Byte(0).String("").Short(0).String("box");
        } else {
            data = dvxtest::ServerData(32);
        }
        // The frame travels in the same reliable message, right behind the server data that it
        // depends on. Its number, 1, is what the move messages have to acknowledge.
        data.Raw(dvxtest::EmptyFrame(1, protocol == 33).bytes);
        server.SendReliable(data);
        // Active: move messages (clmsg_move) acknowledge frame 1.
        EXPECT_TRUE(server.AwaitMoveAcknowledging(1)) << client.process.Output();
        // The server ends it: the client reports the disconnect.
        MessageBytes bye;
        bye.Byte(9);
        server.SendReliable(bye);
        std::string log;
        // The file is read afresh on each try, so log ends up with the latest contents even if the
        // text never appears, and the checks below can show it.
        dvxtest::Eventually(
            [&] {
                log = ReadFile(dir + "/main/client.log");
                return log.find("client.disconnect") != std::string::npos;
            },
            60);
        std::string quoted = server.Address();   // a plain address needs no quotes in the log
        // attempts=1 holds because the server answers the first request.
        EXPECT_NE(log.find("client.connect server=" + quoted + " address=" + quoted + " loopback=0 attempts=1"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("client.disconnect reason=server server=" + quoted), std::string::npos) << log;
        EXPECT_NE(log.find("msg=\"Server disconnected\""), std::string::npos) << log;
    }
}
}  // namespace

namespace {
TEST(ClientConnect, RconGoesToTheRconAddressWithItsZeroByte)
{
    std::string dir = ProgramFolder();
    dvxtest::FakeServer server;
    // Started without Client and Args(), which would add "+connect": the command has to reach
    // rcon_address with no connection at all.
    dvxtest::ProgramProcess client(dir + "/drovack_dvx", dir,
                                   {"+set", "cl_headless", "1", "+set", "rcon_password", "pw", "+set",
                                    "rcon_address", server.Address(), "+rcon", "status", "now"});
    std::vector<uint8_t> packet;
    ASSERT_TRUE(server.Receive(&packet));
    // Four 0xFF bytes mark a connectionless packet, and each argument is followed by a space, the
    // last one too. The zero byte is appended separately because a string built from a literal
    // ends before its terminator.
    std::string expected = std::string("\xff\xff\xff\xffrcon pw status now ") + '\0';
    EXPECT_EQ(std::string(packet.begin(), packet.end()), expected);
}
}  // namespace
