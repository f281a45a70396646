// Connectionless packets handed to the server in process: the connect handshake step by step,
// challenges and their expiry, the reply limits and the remote console with its throttle.
// Every answer is taken from the network layer's send hook.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/oob.h"
#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"

using namespace svtest;

namespace {

struct sent_t {
    net_address_t to;
    std::string text;   // after the four 0xFF bytes
};
std::vector<sent_t> sent;

// Stands in for the socket: it records the server's connectionless packets and reports them as
// sent. Other server packets are also taken but not recorded, so counts of answers stay free of
// channel traffic.
bool Capture(int side, int length, const void* data, net_address_t to)
{
    if (side != NET_SIDE_SERVER) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (length >= 4 && std::memcmp(bytes, "\xff\xff\xff\xff", 4) == 0)
        sent.push_back({to, std::string(reinterpret_cast<const char*>(bytes) + 4, static_cast<std::size_t>(length - 4))});
    return true;
}

// Milliseconds, moved only by the tests. Rates, challenge expiry and closing times therefore fall
// on exact values, and everything sent between two moves happens at one instant.
int fake_ms = 100000;
int FakeMs() { return fake_ms; }

// Builds an IPv4 address with the port in network byte order. Each part must fit a byte, which is
// why callers with many hosts spread an index over two parts, such as 450 as 450 / 200 = 2 and 450
// % 200 = 50.
net_address_t Host(int a, int b, int c, int d, int port)
{
    net_address_t address{};
    address.type = ADDR_IP;
    address.ip[0] = static_cast<byte>(a);
    address.ip[1] = static_cast<byte>(b);
    address.ip[2] = static_cast<byte>(c);
    address.ip[3] = static_cast<byte>(d);
    address.port = htons(static_cast<uint16_t>(port));
    return address;
}

const net_address_t kPlayer = Host(10, 0, 0, 7, 27901);

// Hands one connectionless packet to the server and returns what it answered.
std::vector<std::string> Send(net_address_t from, const std::string& text)
{
    std::vector<byte> packet = {0xff, 0xff, 0xff, 0xff};
    packet.insert(packet.end(), text.begin(), text.end());
    szbuf_t msg{};
    SZ_Init(&msg, packet.data(), static_cast<int>(packet.size()));
    // The bytes are already in the vector, so the count is set by hand; it tells the server how
    // much there is to read.
    msg.cursize = static_cast<int>(packet.size());
    // Emptied for each packet, so that the result holds this packet's answers alone. The server
    // answers inside the call, so nothing has to be waited for.
    sent.clear();
    SV_HandleOutOfBand(from, &msg);
    std::vector<std::string> answers;
    for (const sent_t& s : sent) answers.push_back(s.text);
    return answers;
}

// Wraps Send for the usual case of one answer. Zero or several come back as a text that gives
// their number, which fails the caller's comparison and shows the count.
std::string One(net_address_t from, const std::string& text)
{
    std::vector<std::string> answers = Send(from, text);
    return answers.size() == 1 ? answers[0] : "<" + std::to_string(answers.size()) + " answers>";
}

// Asks for a challenge as a client would and reads the number behind the ten characters of
// "challenge ". The caller passes it to ConnectLine for the same host.
int ChallengeFor(net_address_t from)
{
    std::string answer = One(from, "getchallenge\n");
    EXPECT_EQ(answer.rfind("challenge ", 0), 0u) << answer;
    return std::atoi(answer.c_str() + 10);
}

// Builds a full connect request. The quotes keep the userinfo one argument, and the options follow
// it; the default asks for snp, which matters only when sv_snap_nearest is on.
std::string ConnectLine(int protocol, int pelport, int challenge, const std::string& options = " fps snp")
{
    return "connect " + std::to_string(protocol) + " " + std::to_string(pelport) + " " + std::to_string(challenge) +
           " \"\\name\\tester\\rate\\9000\"" + options + " modstack=1 vote=1\n";
}

// A deathmatch game for four on a box room, with the answers captured.
void StartGame(const char* module = "ext_full", bool extended = false)
{
    StartEngine();
    FreshTestModule();   // its connect counter counts this test's alone
    fake_ms += 3600 * 1000;   // an hour after the last game: hosts an earlier test closed rcon to are open again
    NET_SetClock(FakeMs);
    NET_SetSendHook(Capture);
    Set("noudp", "1");   // answers are captured; the game port stays free for other tests
    Set("deathmatch", "1");
    Set("maxclients", "4");
    Set("dv_extlimits_game", "1");
    Set("sv_dvx_force", extended ? "1" : "0");
    Set("tm_refuse", "");
    Set("sv_snap_nearest", "0");   // an earlier test may have switched it on
    UseModule(module);
    WriteMap("box", Tool_BoxRoomScene());
    RunMap("box");
    ASSERT_EQ(sv.state, SS_GAME);
    ASSERT_EQ(SV_MaxClients(), 4);
    ASSERT_EQ(sv.extended != 0, extended);
    // Replies are limited per host and in total, so what earlier tests used up is given back here.
    SV_ResetReplyLimits();
}

// Counts slots in the connected state only; free slots, zombies and spawned players do not count.
int ConnectedSlots()
{
    int n = 0;
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state == SVCL_CONNECTED) n++;
    return n;
}

}  // namespace

TEST(ConnectHandshake, AcceptedConnectOpensTheSlotWithItsChannelAndBuffers)
{
    StartGame();
    int challenge = ChallengeFor(kPlayer);
    EXPECT_EQ(One(kPlayer, ConnectLine(32, 4321, challenge)), "client_connect");
    const sv_client_t& cl = svs.clients[0];
    EXPECT_EQ(cl.state, SVCL_CONNECTED);
    EXPECT_EQ(cl.protocol, PROTOCOL_LEGACY);
    EXPECT_EQ(cl.challenge, challenge);
    EXPECT_EQ(cl.channel.pelport, 4321);
    EXPECT_TRUE(NET_SameAddress(cl.channel.remote_address, kPlayer));
    EXPECT_EQ(cl.channel.outgoing_sequence, 1);
    EXPECT_EQ(cl.datagram.maxsize, MAX_PACKETLEN);
    EXPECT_TRUE(cl.datagram.allowoverflow);
    EXPECT_EQ(cl.entity, SV_EntityAt(1));
    EXPECT_EQ(cl.vote_maplist_pos, -1);
    EXPECT_EQ(cl.vote_capable, 1);
    EXPECT_EQ(cl.snap_nearest, 0);   // sv_snap_nearest is off
    EXPECT_EQ(cl.rate, 9000);        // the userinfo was applied
    EXPECT_STREQ(cl.name, "tester");
    EXPECT_STREQ(Info_Lookup(cl.userinfo, "ip"), "10.0.0.7:27901");
    EXPECT_EQ(Value("tm_connects"), 1);
}

TEST(ConnectHandshake, RefusalsAnswerTheirTextAndLeaveEverySlotFree)
{
    StartGame();
    int challenge = ChallengeFor(kPlayer);
    // Protocols 31 and 34 lie just outside the accepted 32 and 33. A wrong number from a known
    // host and a host that never asked get different texts. A bare connect has no protocol and is
    // answered as a wrong version.
    struct row_t {
        std::string line;
        net_address_t from;
        std::string answer;
    } rows[] = {
        {ConnectLine(34, 1, challenge), kPlayer, "print\nServer is version 1.21.\n"},
        {ConnectLine(31, 1, challenge), kPlayer, "print\nServer is version 1.21.\n"},
        {ConnectLine(32, 1, challenge + 1), kPlayer, "print\nBad challenge.\n"},
        {ConnectLine(32, 1, challenge), Host(10, 0, 0, 8, 27901), "print\nNo challenge for address.\n"},
        {"connect", kPlayer, "print\nServer is version 1.21.\n"},
    };
    for (const row_t& row : rows) EXPECT_EQ(One(row.from, row.line), row.answer) << row.line;
    EXPECT_EQ(ConnectedSlots(), 0);
}

TEST(ConnectHandshake, UnusedChallengeExpires)
{
    StartGame();
    int challenge = ChallengeFor(kPlayer);
    // One millisecond past the lifetime: the same number is then treated as if the host had never
    // asked, and a new challenge works.
    fake_ms += SV_CHALLENGE_LIFETIME_MS + 1;
    EXPECT_EQ(One(kPlayer, ConnectLine(32, 1, challenge)), "print\nNo challenge for address.\n");
    int fresh = ChallengeFor(kPlayer);
    EXPECT_EQ(One(kPlayer, ConnectLine(32, 1, fresh)), "client_connect");
}

TEST(ConnectHandshake, ChallengesKeepTheirRangeAndTheSameHostKeepsItsOwn)
{
    StartGame();
    int first = ChallengeFor(kPlayer);
    EXPECT_GE(first, 0);
    EXPECT_EQ(ChallengeFor(Host(10, 0, 0, 7, 5555)), first);   // the port does not count
    // Distinct hosts get values spread over 31 bits, not 15.
    bool wide = false;
    // 0x7fff is the largest 15-bit value. A number spread over 31 bits has a chance of 1 in 65536
    // to land at or below it, so one of eight lying above is as good as certain.
    for (int i = 0; i < 8; i++) wide = wide || ChallengeFor(Host(10, 1, 0, i, 1)) > 0x7fff;
    EXPECT_TRUE(wide);
}

TEST(ConnectHandshake, OldestChallengeIsReplacedWhenTheTableIsFull)
{
    StartGame();
    for (int i = 0; i < SV_MAX_CHALLENGES; i++) {
        fake_ms++;
        // The table is filled directly with rising times, which makes entry 0 the oldest. The next
        // request must take that entry and leave entry 1 alone.
        svs.challenges[i] = {Host(20, 0, i / 256, i % 256, 1), i + 1, fake_ms};
    }
    fake_ms++;
    (void)ChallengeFor(Host(30, 0, 0, 1, 1));
    EXPECT_TRUE(NET_SameHost(svs.challenges[0].address, Host(30, 0, 0, 1, 1)));
    EXPECT_TRUE(NET_SameHost(svs.challenges[1].address, Host(20, 0, 0, 1, 1)));
}

TEST(ConnectHandshake, ReconnectTooSoonIsSilentExceptFromLoopback)
{
    StartGame();
    int challenge = ChallengeFor(kPlayer);
    ASSERT_EQ(One(kPlayer, ConnectLine(32, 1, challenge)), "client_connect");
    EXPECT_TRUE(Send(kPlayer, ConnectLine(32, 1, challenge)).empty());
    // This limit runs on the server's own clock, not on fake_ms, so svs.real_time is moved by
    // hand. The challenge was already used once and still serves the same host.
    svs.real_time += 3000;   // sv_reconnect_limit 3 seconds
    EXPECT_EQ(One(kPlayer, ConnectLine(32, 1, challenge)), "client_connect");
    EXPECT_EQ(ConnectedSlots(), 1);   // the same slot again

    // A zeroed address counts as loopback. It needs no challenge, so 0 is passed, and it may
    // reconnect without a wait.
    net_address_t loopback{};
    EXPECT_EQ(One(loopback, ConnectLine(32, 2, 0)), "client_connect");
    EXPECT_EQ(One(loopback, ConnectLine(32, 2, 0)), "client_connect");
    EXPECT_EQ(ConnectedSlots(), 2);
}

TEST(ConnectHandshake, ReconnectCallsTheGamesDisconnectWhenItAsksForAllOfThem)
{
    StartGame();
    // The flag is set straight in the server's record, as if the module had asked for every
    // disconnect. The second connect replaces a live client, which gives one disconnect.
    svs.game.features |= GAMEFEAT_ALL_DISCONNECTS;
    net_address_t loopback{};
    ASSERT_EQ(One(loopback, ConnectLine(32, 2, 0)), "client_connect");
    int before = Value("tm_disconnects");
    ASSERT_EQ(One(loopback, ConnectLine(32, 2, 0)), "client_connect");
    EXPECT_EQ(Value("tm_disconnects"), before + 1);
}

TEST(ConnectHandshake, SlotAfterMaxclientsFindsTheServerFull)
{
    StartGame();
    for (int i = 0; i < 4; i++) {
        net_address_t from = Host(10, 0, 1, i, 27901);
        ASSERT_EQ(One(from, ConnectLine(32, 1, ChallengeFor(from))), "client_connect");
    }
    net_address_t fifth = Host(10, 0, 1, 9, 27901);
    EXPECT_EQ(One(fifth, ConnectLine(32, 1, ChallengeFor(fifth))), "print\nServer is full.\n");
}

TEST(ConnectHandshake, GameModuleRefusalSendsItsReasonOnItsOwnLine)
{
    StartGame();
    int challenge = ChallengeFor(kPlayer);
    // A text is sent as the reason on a line of its own, while the value 1 refuses without one. In
    // both cases the slot stays free.
    Set("tm_refuse", "Banned here.");
    EXPECT_EQ(One(kPlayer, ConnectLine(32, 1, challenge)), "print\nBanned here.\nConnection refused.\n");
    Set("tm_refuse", "1");
    EXPECT_EQ(One(kPlayer, ConnectLine(32, 1, challenge)), "print\nConnection refused.\n");
    EXPECT_EQ(ConnectedSlots(), 0);
}

TEST(ConnectHandshake, ClassicClientOnExtendedMapGetsTheNoticeAndLosesItsOldSlot)
{
    StartGame("ext_full", true);
    Set("sv_dvx_url", "https://example.test/dvx");
    int challenge = ChallengeFor(kPlayer);
    // dvx=1 among the options selects the extended protocol even though the request names 32.
    ASSERT_EQ(One(kPlayer, ConnectLine(32, 77, challenge, " fps snp dvx=1")), "client_connect");
    EXPECT_EQ(svs.clients[0].protocol, PROTOCOL_DVX);
    EXPECT_EQ(svs.clients[0].datagram.maxsize, sv.limits.max_message_size);
    EXPECT_EQ(svs.clients[0].channel.extended, 1);

    // The same host and pelport come back without the option. The notice is sent although no time
    // has passed since the first connect, so this check comes before the reconnect limit. The old
    // client's slot becomes a zombie.
    EXPECT_EQ(One(kPlayer, ConnectLine(32, 77, challenge)),
              "print\nThis server/map requires DVX (Drovack Extended Limits, Protocol 33).\n"
              "Get DVX at https://example.test/dvx (or select Full DVX in the DVX launcher).\n");
    EXPECT_EQ(svs.clients[0].state, SVCL_ZOMBIE);
}

TEST(ConnectHandshake, ExtendedRequestOnClassicMapGetsTheClassicProtocol)
{
    StartGame();
    int challenge = ChallengeFor(kPlayer);
    // Protocol 33 is accepted, but the map decides: the client gets the legacy protocol and packet
    // size, and extended_request remembers what it asked for.
    ASSERT_EQ(One(kPlayer, ConnectLine(33, 1, challenge, " fps snp")), "client_connect");
    EXPECT_EQ(svs.clients[0].protocol, PROTOCOL_LEGACY);
    EXPECT_EQ(svs.clients[0].extended_request, 1);
    EXPECT_EQ(svs.clients[0].datagram.maxsize, MAX_PACKETLEN);
}

TEST(ConnectHandshake, AttractLoopAdmitsOnlyLoopback)
{
    StartGame();
    sv.attract_loop = 1;
    int challenge = ChallengeFor(kPlayer);
    EXPECT_EQ(One(kPlayer, ConnectLine(32, 1, challenge)), "print\nConnection refused.\n");
    net_address_t loopback{};
    EXPECT_EQ(One(loopback, ConnectLine(32, 1, 0)), "client_connect");
}

TEST(ConnectHandshake, SnapOptionNeedsTheServerSetting)
{
    StartGame();
    Set("sv_snap_nearest", "1");
    int challenge = ChallengeFor(kPlayer);
    ASSERT_EQ(One(kPlayer, ConnectLine(32, 1, challenge)), "client_connect");
    EXPECT_EQ(svs.clients[0].snap_nearest, 1);
}

TEST(ConnectHandshake, ConnectEndsGameSuspension)
{
    StartGame();
    // No frame runs here, so the connect itself has to clear g_idle.
    Cvar_SetForced("g_idle", "1");
    net_address_t loopback{};
    ASSERT_EQ(One(loopback, ConnectLine(32, 1, 0)), "client_connect");
    EXPECT_EQ(Value("g_idle"), 0);
}

TEST(ConnectHandshake, UserinfoWithoutRoomForTheAddressIsRefused)
{
    StartGame();
    net_address_t loopback{};
    // The filter reads the address from the userinfo: one that cannot hold it never connects.
    std::string full = "\\name\\x";
    while (full.size() < 500) full += "\\k" + std::to_string(full.size()) + "\\vvvvvvvvvv";
    // The loop ends at 511 characters, and each key holds the length so far, so none repeats. Cut
    // to 505, the info would need 12 more for "\ip\loopback", 517 in all, which does not fit.
    full.resize(505);
    EXPECT_EQ(One(loopback, "connect 32 1 0 \"" + full + "\"\n"), "print\nConnection refused.\n");
    EXPECT_EQ(ConnectedSlots(), 0);
    // A client's own "ip" key is replaced by the real address.
    EXPECT_EQ(One(loopback, "connect 32 1 0 \"\\name\\a\\ip\\1.2.3.4:5\"\n"), "client_connect");
    EXPECT_STREQ(Info_Lookup(svs.clients[0].userinfo, "ip"), "loopback");
}

TEST(OutOfBand, SimpleAnswersAndUnknownCommands)
{
    StartGame();
    EXPECT_EQ(One(kPlayer, "ping"), "ack");
    std::string out = Printed([] { EXPECT_TRUE(Send(kPlayer, "ack").empty()); });
    EXPECT_NE(out.find("Ping acknowledge from 10.0.0.7:27901\n"), std::string::npos) << out;
    // Command names are case-sensitive: PING is not ping, so it is logged as a bad packet and gets
    // no answer.
    out = Printed([] { EXPECT_TRUE(Send(kPlayer, "PING").empty()); });
    EXPECT_NE(out.find("bad connectionless packet from 10.0.0.7:27901:\nPING\n"), std::string::npos) << out;
    EXPECT_EQ(One(kPlayer, "info 32"), "info\n          noname      box  0/ 4\n");
    EXPECT_EQ(One(kPlayer, "info 33"), "info\nnoname: wrong version\n");
    std::string status = One(kPlayer, "status\n");
    EXPECT_EQ(status.rfind("print\n\\", 0), 0u) << status;
}

TEST(OutOfBand, LineWithoutTerminatorOrTooLongIsReadWithinThePacket)
{
    StartGame();
    // A packet of only the marker, one cut inside a word, and one filling the whole packet.
    EXPECT_TRUE(Send(kPlayer, "").empty());
    EXPECT_EQ(One(kPlayer, "ping"), "ack");
    // Four marker bytes, the five of "ping " and MAX_PACKETLEN - 9 more fill the packet to its
    // last byte, leaving no room for a terminator.
    std::string big = "ping " + std::string(MAX_PACKETLEN - 9, 'x');
    EXPECT_EQ(One(kPlayer, big), "ack");
    std::string many;
    for (int i = 0; i < 60; i++) many += "w" + std::to_string(i) + " ";
    EXPECT_EQ(One(kPlayer, "rcon " + many), "print\nBad rcon_password.\n");
}

TEST(OutOfBand, RepliesToOneHostAreLimited)
{
    StartGame();
    int answered = 0;
    // All fifty arrive at one instant, so nothing refills and the answers equal the burst. After
    // exactly one second the host has earned its rate in new answers.
    for (int i = 0; i < 50; i++) answered += static_cast<int>(Send(kPlayer, "ping").size());
    EXPECT_EQ(answered, SV_REPLY_HOST_BURST);
    EXPECT_EQ(One(Host(10, 0, 0, 99, 1), "ping"), "ack") << "another host still gets answers";
    fake_ms += 1000;
    answered = 0;
    for (int i = 0; i < 50; i++) answered += static_cast<int>(Send(kPlayer, "ping").size());
    EXPECT_EQ(answered, SV_REPLY_HOST_RATE);
}

TEST(OutOfBand, RepliesToEveryoneTogetherAreLimited)
{
    StartGame();
    int answered = 0;
    // Every packet comes from a different host, so no host reaches its own limit and only the
    // common one can stop the answers.
    for (int i = 0; i < SV_REPLY_ALL_BURST + 50; i++)
        answered += static_cast<int>(Send(Host(11, 0, i / 200, i % 200, 1), "ping").size());
    EXPECT_EQ(answered, SV_REPLY_ALL_BURST);
}

namespace {

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The numbers of the summary lines ("N more bad connectionless packets ...").
int SummedUp(const std::string& text)
{
    // atoi reads the number that opens a summary line and stops at the space, so "995 more bad
    // ..." adds 995.
    int total = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find("more bad connectionless packets from") != std::string::npos) total += std::atoi(line.c_str());
    return total;
}

}  // namespace

TEST(OutOfBand, BadPacketLinesAreLimitedPerSenderAndCountedOut)
{
    StartGame();
    // One sender's 1000 packets print the burst; the rest are only counted. The packet from the
    // second host comes after the flood and must still show, so the limit is per sender.
    const int flood = 1000;
    std::string out = Printed([&] {
        for (int i = 0; i < flood; i++) Send(kPlayer, "junk\x01\x02");
        Send(Host(10, 0, 0, 99, 1), "other");
    });
    EXPECT_EQ(Count(out, "bad connectionless packet from 10.0.0.7:27901:\n"), SV_BADPACKET_HOST_BURST) << out;
    EXPECT_EQ(Count(out, "bad connectionless packet from 10.0.0.99:1:\nother\n"), 1) << "another sender still shows";

    out = Printed([] { SV_SummariseBadPackets(); });
    EXPECT_NE(out.find(std::to_string(flood - SV_BADPACKET_HOST_BURST) +
                       " more bad connectionless packets from 10.0.0.7:27901 were not logged\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(SummedUp(out), flood - SV_BADPACKET_HOST_BURST);
    // Nothing again until the next period, and nothing held back then.
    EXPECT_EQ(Printed([] { SV_SummariseBadPackets(); }), "");
    fake_ms += SV_BADPACKET_SUMMARY_MS;
    EXPECT_EQ(Printed([] { SV_SummariseBadPackets(); }), "");

    // A second later the sender gets its next line.
    fake_ms += 1000;
    out = Printed([] { Send(kPlayer, "junk"); });
    EXPECT_EQ(Count(out, "bad connectionless packet from 10.0.0.7:27901:\n"), SV_BADPACKET_HOST_RATE) << out;
}

TEST(OutOfBand, BadPacketsFromManySendersAreCappedAndAllCounted)
{
    StartGame();
    const int senders = SV_REPLY_HOSTS + 300;   // more than the table remembers
    std::string out = Printed([&] {
        for (int i = 0; i < senders; i++) Send(Host(12, 0, i / 200, i % 200, 2), "junk");
    });
    int shown = Count(out, "bad connectionless packet from 12.0.");
    EXPECT_EQ(shown, SV_BADPACKET_ALL_BURST);
    fake_ms += SV_BADPACKET_SUMMARY_MS;
    out = Printed([] { SV_SummariseBadPackets(); });
    EXPECT_NE(out.find("more bad connectionless packets from other senders were not logged\n"), std::string::npos)
        << out;
    // Senders the table no longer remembers are summed as other senders. Lines shown plus counts
    // summed must give every packet, so none is lost when an entry is replaced.
    EXPECT_EQ(shown + SummedUp(out), senders) << out;
}

TEST(RemoteConsole, EmptyPasswordRefusesEverything)
{
    StartGame();
    Set("rcon_password", "");
    // An unset password must not match an empty one sent by the client, quoted or left out.
    for (const char* line : {"rcon", "rcon \"\"", "rcon \"\" echo hi", "rcon x echo hi", "rcon  echo"})
        EXPECT_EQ(One(kPlayer, line), "print\nBad rcon_password.\n") << line;
}

TEST(RemoteConsole, ValidPasswordRunsTheCommandAndReturnsItsOutput)
{
    StartGame();
    Set("rcon_password", "Open-Sesame");
    // echo puts a space after each word, hence the one before the newline.
    EXPECT_EQ(One(kPlayer, "rcon Open-Sesame echo one two"), "print\none two \n");
    EXPECT_EQ(One(kPlayer, "rcon open-sesame echo x"), "print\nBad rcon_password.\n") << "case counts";
    // One character more and then one fewer than the password: a shared beginning is not enough.
    EXPECT_EQ(One(kPlayer, "rcon Open-Sesame2 echo x"), "print\nBad rcon_password.\n");
    EXPECT_EQ(One(kPlayer, "rcon Open-Sesam echo x"), "print\nBad rcon_password.\n");
    // Nothing printed still answers once.
    EXPECT_EQ(One(kPlayer, "rcon Open-Sesame set quietvar 1"), "print\n");
}

TEST(RemoteConsole, OperatorCommandsAnswerTheSender)
{
    StartGame();
    Set("rcon_password", "Open-Sesame");
    std::string status = One(kPlayer, "rcon Open-Sesame status");
    EXPECT_EQ(status.rfind("print\nmap              : ", 0), 0u) << status;
    EXPECT_NE(status.find("num score ping name"), std::string::npos) << status;
    EXPECT_EQ(One(kPlayer, "rcon Open-Sesame kick 300"), "print\nBad client slot: 300\n");
    EXPECT_EQ(One(kPlayer, "rcon Open-Sesame kick nobody"), "print\nUserid nobody is not on the server\n");
}

TEST(RemoteConsole, LongOutputGoesBackInSeveralPrints)
{
    StartGame();
    Set("rcon_password", "pw");
    // The variable list is too long for one packet, so the output goes out in parts. Each part
    // carries its own print header.
    std::vector<std::string> answers = Send(kPlayer, "rcon pw cvarlist");
    ASSERT_GE(answers.size(), 2u);
    for (const std::string& a : answers) {
        EXPECT_EQ(a.rfind("print\n", 0), 0u);
        // Capture removed the four marker bytes, so the text may have at most MAX_PACKETLEN - 4.
        EXPECT_LE(a.size(), static_cast<std::size_t>(MAX_PACKETLEN - 4));
    }
}

TEST(RemoteConsole, RepeatedBadPasswordsCloseRconToThatHostForAWhile)
{
    StartGame();
    Set("rcon_password", "right");
    std::string out = Printed([] {
        // Five failures are each answered. After them the host gets silence, even for the right
        // password, until the clock has moved on 60001 ms.
        for (int i = 0; i < 5; i++) EXPECT_EQ(One(kPlayer, "rcon wrong echo x"), "print\nBad rcon_password.\n");
        EXPECT_TRUE(Send(kPlayer, "rcon right echo x").empty());
        EXPECT_TRUE(Send(kPlayer, "rcon wrong echo x").empty());
    });
    std::size_t first = out.find("Ignoring rcon from 10.0.0.7:27901");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("Ignoring rcon", first + 1), std::string::npos) << "logged once";
    EXPECT_EQ(One(Host(10, 0, 0, 8, 1), "rcon right echo y"), "print\ny \n") << "other hosts are not affected";
    fake_ms += 60001;
    EXPECT_EQ(One(kPlayer, "rcon right echo z"), "print\nz \n");
}

TEST(RemoteConsole, BadPasswordsSpreadOverTimeDoNotClose)
{
    StartGame();
    Set("rcon_password", "right");
    // Twelve failures are more than the five that close a host, but at 3 seconds apart older ones
    // run out before enough gather.
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(One(kPlayer, "rcon wrong echo x"), "print\nBad rcon_password.\n");
        fake_ms += 3000;
    }
    EXPECT_EQ(One(kPlayer, "rcon right echo ok"), "print\nok \n");
}

TEST(RemoteConsole, PasswordsNeverReachTheLog)
{
    StartGame();
    Set("rcon_password", "hunter2secret");
    std::string out = Printed([] {
        (void)Send(kPlayer, "rcon hunter2secret echo visible");
        (void)Send(kPlayer, "rcon guessed-pw echo visible");
    });
    EXPECT_NE(out.find("Rcon from 10.0.0.7:27901:\necho visible \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Bad rcon from 10.0.0.7:27901:\necho visible \n"), std::string::npos) << out;
    EXPECT_EQ(out.find("hunter2secret"), std::string::npos) << out;
    EXPECT_EQ(out.find("guessed-pw"), std::string::npos) << out;
}

TEST(RemoteConsole, CommandThatRaisesAnErrorStillClosesTheRedirect)
{
    StartGame();
    Set("rcon_password", "pw");
    // Prints first and raises second, so the reply must hold both the text gathered before the
    // error and the error itself.
    Cmd_AddCommand("tm_drop", [] {
        Com_PrintMessage("before the error\n");
        Com_RaiseError(ERR_DROP, "tm_drop raised");
    });
    sent.clear();
    std::string dropped = DropText([] { (void)Send(kPlayer, "rcon pw tm_drop"); });
    EXPECT_EQ(dropped, "tm_drop raised");
    // The error leaves Send before it can return its answers, so the captured packets are read
    // directly.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text.rfind("print\nbefore the error\n", 0), 0u) << sent[0].text;
    EXPECT_NE(sent[0].text.find("ERROR: tm_drop raised"), std::string::npos) << "the operator sees the error";
    std::string out = Printed([] { Com_PrintMessage("printed locally\n"); });
    EXPECT_NE(out.find("printed locally"), std::string::npos) << "the redirect ended with the error";
}

TEST(RemoteConsole, ManyOtherHostsDoNotReopenAClosedHost)
{
    StartGame();
    Set("rcon_password", "right");
    for (int i = 0; i < 5; i++) (void)Send(kPlayer, "rcon wrong echo x");
    // Two hundred other hosts fail once each; their records must not push out the closed host's.
    for (int i = 0; i < 200; i++) (void)Send(Host(12, 0, 0, i, 1), "rcon wrong echo x");
    EXPECT_TRUE(Send(kPlayer, "rcon right echo x").empty());
}

TEST(OutOfBand, SinglePlayerServerDoesNotAnswerInfo)
{
    // Sets the game up itself, because StartGame always makes a deathmatch for four.
    StartEngine();
    NET_SetSendHook(Capture);
    Set("deathmatch", "0");
    Set("coop", "0");
    UseModule("ext_full");
    WriteMap("box", Tool_BoxRoomScene());
    RunMap("box");
    ASSERT_EQ(SV_MaxClients(), 1);
    SV_ResetReplyLimits();   // an earlier test may have spent the replies to everyone
    EXPECT_TRUE(Send(kPlayer, "info 32").empty());
    // The ping shows that the silence above belongs to info and not to a used-up reply limit.
    EXPECT_EQ(One(kPlayer, "ping"), "ack");
}

TEST(OutOfBand, FloodOnTheGamePortIsReadInPiecesAcrossFrames)
{
    StartEngine();
    UseSystemPort();
    Set("deathmatch", "1");
    Set("maxclients", "4");
    UseModule("ext_full");
    WriteMap("box", Tool_BoxRoomScene());
    RunMap("box");
    const int port = GamePort();
    ASSERT_GT(port, 0);
    udptest::Peer flood;
    for (int i = 0; i < 30; i++) flood.Send(port, "ack");
    // With 30 packets and ten per read, at least 30 / 10 = 3 reads are needed.
    sv_read_limit = 10;
    auto handled = [] {
        // Each packet read prints one acknowledge line, so the lines of one call count the packets
        // it handled.
        std::string out = Printed([] { SV_ReadPackets(); });
        int n = 0;
        for (std::size_t at = out.find("Ping acknowledge"); at != std::string::npos; at = out.find("Ping acknowledge", at + 1)) n++;
        return n;
    };
    // A loaded machine may deliver the flood late: read frames until all of it was handled,
    // never more than the limit in one.
    std::vector<int> reads;
    int total = 0;
    EXPECT_TRUE(dvxtest::Eventually(
        [&] {
            reads.push_back(handled());
            total += reads.back();
            return total >= 30;
        },
        10));
    EXPECT_EQ(total, 30);
    EXPECT_GE(reads.size(), 3u);
    EXPECT_EQ(*std::max_element(reads.begin(), reads.end()), 10) << "the limit was reached and nothing more was read";
    EXPECT_EQ(handled(), 0);
    // The limit is a global, so it is put back for the tests that follow.
    sv_read_limit = SV_READ_LIMIT;
}
