// The real dedicated server on the sample box map, reached from outside with only a UDP
// socket: connectionless commands, the connect handshake and the remote console.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/server/sv_udp_env.h"

using namespace udptest;

namespace {

// Sends the connect line through Ask, which takes the first client_connect or print answer and
// gives "" after five seconds without one. The second number is the peer's own port. The options
// go in as bare text right after the quoted player text, so a caller's string must begin with a
// space.
std::string Connect(const Peer& peer, int port, int protocol, int challenge, const std::string& options = " fps snp")
{
    return peer.Ask(port, "connect " + std::to_string(protocol) + " " + std::to_string(peer.Port()) + " " +
                              std::to_string(challenge) + " \"\\name\\udp\\skin\\male_thug/009 019 017\"" + options + " modstack=1 vote=1\n");
}

// Reads the number after the ten characters of "challenge ", so "challenge 123" gives 123. The
// prefix check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
int Challenge(const Peer& peer, int port)
{
    std::string answer = peer.Ask(port, "getchallenge\n");
    EXPECT_EQ(answer.rfind("challenge ", 0), 0u) << answer;
    return std::atoi(answer.c_str() + 10);
}

}  // namespace

// The steps share one server with two slots, so their order matters: a's accepted row takes the
// first slot, b takes the second, and that leaves c to find the server full. An accepted connect
// added earlier would change the later answers.
TEST(ServerOverUdp, ConnectionlessCommandsAndTheHandshake)
{
    Server server(RealModule(), {"+set", "public", "1", "+set", "deathmatch", "1", "+set", "maxclients", "2",
                                 "+set", "hostname", "udp_test", "+map", "box"});
    Peer a, b, c;
    // The text after << is evaluated only when the check fails, so Stop quits the server just then
    // and hands over its output.
    ASSERT_TRUE(server.Ready()) << server.Stop();
    int port = server.Port();

    EXPECT_EQ(a.Ask(port, "ping"), "ack");
    std::string status = a.Ask(port, "status\n");
    EXPECT_EQ(status.rfind("print\n", 0), 0u) << status;
    EXPECT_NE(status.find("\\hostname\\udp_test"), std::string::npos) << status;
    EXPECT_NE(status.find("\\mapname\\box"), std::string::npos) << status;
    // The name is right-aligned to 16 characters and the map to 8, then come players and slots in
    // two each. The count is 0 because nobody has connected yet.
    EXPECT_EQ(a.Ask(port, "info 32"), "info\n        udp_test      box  0/ 2\n");
    EXPECT_EQ(a.Ask(port, "info 33"), "info\nudp_test: wrong version\n");

    // The accepted row must stay last: it takes a slot, and the refusals before it are meant for a
    // peer that holds none.
    struct row_t {
        const char* what;
        int protocol;
        int challenge_delta;   // added to the real challenge; 0 uses it
        bool ask_challenge;
        std::string answer;
    } rows[] = {
        {"protocol 34", 34, 0, true, "print\nServer is version 1.21.\n"},
        {"bad challenge", 32, 1, true, "print\nBad challenge.\n"},
        {"accepted", 32, 0, true, "client_connect"},
    };
    for (const row_t& row : rows) {
        // A fresh challenge for each row; the bad row sends it plus 1, so 500 would go out as 501.
        int challenge = row.ask_challenge ? Challenge(a, port) : 0;
        EXPECT_EQ(Connect(a, port, row.protocol, challenge + row.challenge_delta), row.answer) << row.what;
    }
    // A host that never asked for a challenge.
    EXPECT_EQ(Connect(b, port, 32, 12345), "print\nBad challenge.\n")
        << "b shares a's host: a's challenge decides";

    // The same player again at once: silently ignored.
    int challenge = Challenge(a, port);
    // Send and Answer stand in for Ask so that an answer of whatever kind fails the check, not
    // just client_connect or print. Answer passes over the frames of a's open channel.
    a.Send(port, "connect 32 " + std::to_string(a.Port()) + " " + std::to_string(challenge) + " \"\\name\\udp\"\n");
    EXPECT_EQ(a.Answer(500), "");

    // b takes the second slot; c finds the server full.
    EXPECT_EQ(Connect(b, port, 32, Challenge(b, port)), "client_connect");
    // Challenge runs first, as an argument of Connect, so c holds a valid challenge and the lack
    // of a slot is what refuses it.
    EXPECT_EQ(Connect(c, port, 32, Challenge(c, port)), "print\nServer is full.\n");

}

// The reason set in tm_refuse comes back as the first line of the print answer, ahead of
// "Connection refused."
TEST(ServerOverUdp, GameModuleRefusalCarriesItsReason)
{
    Server server(TestModule("ext_full"), {"+set", "deathmatch", "1", "+set", "maxclients", "4", "+set",
                                           "tm_refuse", "Not_today.", "+map", "box"});
    Peer peer;
    ASSERT_TRUE(server.Ready()) << server.Stop();
    EXPECT_EQ(Connect(peer, server.Port(), 32, Challenge(peer, server.Port())),
              "print\nNot_today.\nConnection refused.\n");
}

// The peer connects twice from one port with one challenge: with dvx=1 in the options it is
// accepted, without it refused. Protocol number and challenge are the same both times, so the
// option decides.
TEST(ServerOverUdp, ClassicClientOnExtendedMapIsToldWhereToGetTheExtendedEngine)
{
    Server server(TestModule("ext_full"), {"+set", "deathmatch", "1", "+set", "maxclients", "4", "+set",
                                           "dv_extlimits_game", "1", "+set", "sv_dvx_force", "1", "+set",
                                           "sv_dvx_url", "https://example.test/get", "+map", "box"});
    Peer peer;
    ASSERT_TRUE(server.Ready()) << server.Stop();
    int port = server.Port();
    int challenge = Challenge(peer, port);
    ASSERT_EQ(Connect(peer, port, 32, challenge, " fps snp dvx=1"), "client_connect");
    EXPECT_EQ(Connect(peer, port, 32, challenge),
              "print\nThis server/map requires DVX (Drovack Extended Limits, Protocol 33).\n"
              "Get DVX at https://example.test/get (or select Full DVX in the DVX launcher).\n");
    // The old slot was dropped: its channel got the disconnect, and the slot is free to reuse
    // once the zombie time passed; the status list no longer names the player.
    std::string status = peer.Ask(port, "status\n");
    EXPECT_EQ(status.find("\"udp\""), std::string::npos) << status;
}

TEST(ServerOverUdp, RemoteConsole)
{
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+set", "rcon_password",
                                 "s3cret-pw", "+set", "logfile", "2", "+set", "log_file", "dvx.log", "+set",
                                 "log_level", "debug", "+map", "box"});
    Peer peer;
    ASSERT_TRUE(server.Ready()) << server.Stop();
    int port = server.Port();

    // echo puts one space after each argument, so the double space shrinks to one and a space
    // stands before the line end.
    EXPECT_EQ(peer.Ask(port, "rcon s3cret-pw echo hello  there"), "print\nhello there \n");
    std::string answer = peer.Ask(port, "rcon s3cret-pw mapname");
    EXPECT_EQ(answer.rfind("print\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("box"), std::string::npos) << answer;
    // The engine hands "sv" lines to the game module, whose answers come back the same way.
    EXPECT_EQ(peer.Ask(port, "rcon s3cret-pw sv addip 192.168"), "print\n");
    // The address was given as two parts; the missing ones are listed as 0, padded to three
    // characters.
    EXPECT_EQ(peer.Ask(port, "rcon s3cret-pw sv listip"), "print\nFilter list:\n192.168.  0.  0\n");
    EXPECT_EQ(peer.Ask(port, "rcon s3cret-pw sv writeip"), "print\nWriting main/listip.cfg.\n");
    EXPECT_EQ(server.File("main/listip.cfg"), "set filterban 1\nsv addip 192.168.0.0\n");
    EXPECT_EQ(peer.Ask(port, "rcon wrong echo hi"), "print\nBad rcon_password.\n");
    EXPECT_EQ(peer.Ask(port, "rcon"), "print\nBad rcon_password.\n");

    // The program has ended before its output and log files are read. The destructor calls Stop
    // again, which then finds no process to quit and no pipe to close.
    std::string out = server.Stop();
    EXPECT_NE(out.find("Bad rcon from 127.0.0.1:"), std::string::npos) << out;
    for (const std::string& text : {out, server.File("main/pelconsole.log"), server.File("main/dvx.log")}) {
        // This check also proves the text is not empty: File gives "" for a missing file, and the
        // password search below would pass on that.
        EXPECT_NE(text.find("Rcon from"), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
    }
}

TEST(ServerOverUdp, RemoteConsoleIsClosedWithoutAPassword)
{
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+map", "box"});
    Peer peer;
    ASSERT_TRUE(server.Ready()) << server.Stop();
    // rcon_password is not set here, and these forms must get the same refusal: an empty quoted
    // password, a doubled space, a command in the password's place, and no arguments.
    for (const char* line : {"rcon \"\" status", "rcon  status", "rcon status", "rcon"})
        EXPECT_EQ(peer.Ask(server.Port(), line), "print\nBad rcon_password.\n") << line;
}

// What an operator sees from outside after starting the server as the README says, public.
TEST(ServerOverUdp, PublicServerAnswersGamePortQueryPortAndHeartbeats)
{
    // The master socket must exist before the server, because its port goes into the sv_master
    // argument.
    Peer master, peer, player;   // the player's socket also hears its channel once connected
    Server server(RealModule(), {"+set", "public", "1", "+set", "sv_master",
                                 "127.0.0.1:" + std::to_string(master.Port()), "+set", "rcon_password", "op-pw",
                                 "+map", "box"});
    ASSERT_TRUE(server.Ready()) << server.Stop();
    int port = server.Port();
    // The query port lies 10 below the game port: 27910 would give 27900.
    int query_port = port - 10;

    std::string beat;
    // Receive and not Answer, since a heartbeat lacks the four 0xFF bytes and Answer would pass it
    // over.
    ASSERT_TRUE(master.Receive(beat)) << server.Stop();
    EXPECT_EQ(beat, "\\heartbeat\\" + std::to_string(query_port) + "\\gamename\\drovack");

    EXPECT_EQ(peer.Ask(port, "ping"), "ack");
    EXPECT_EQ(peer.Ask(port, "status\n").rfind("print\n\\", 0), 0u);
    EXPECT_EQ(peer.Ask(port, "info 32"), "info\n          noname      box  0/ 8\n");
    EXPECT_EQ(Connect(player, port, 32, Challenge(player, port)), "client_connect");
    EXPECT_EQ(peer.Ask(port, "rcon op-pw echo from outside"), "print\nfrom outside \n");
    EXPECT_EQ(peer.Ask(port, "rcon echo from outside"), "print\nBad rcon_password.\n");

    std::string reply;
    // Queries go out without the 0xFF bytes too, and the port filter below keeps out datagrams
    // from the game port.
    peer.SendRaw(query_port, "\\basic\\");
    ASSERT_TRUE(peer.Receive(reply, 5000, query_port)) << server.Stop();
    EXPECT_EQ(reply, "\\gamename\\drovack\\gamever\\1.21\\location\\0\\final\\\\queryid\\1.1");
    peer.SendRaw(query_port, "\\status\\");
    ASSERT_TRUE(peer.Receive(reply, 5000, query_port)) << server.Stop();
    // numplayers is 1 because the player joined above; the info answer before that still showed 0.
    EXPECT_EQ(reply.rfind("\\gamename\\drovack\\gamever\\1.21\\location\\0\\hostname\\noname\\hostport\\" +
                              std::to_string(port) + "\\mapname\\box\\gametype\\main\\numplayers\\1\\maxplayers\\8"
                              "\\gamemode\\openplaying\\",
                          0),
              0u)
        << reply;
    EXPECT_NE(reply.find("\\player_0\\udp\\frags_0\\0\\ping_0\\"), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 19), "\\final\\\\queryid\\2.1") << reply;
}
