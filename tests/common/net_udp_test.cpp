// Sockets and addresses: text forms, comparisons, the loopback rings, and real UDP sockets on
// 127.0.0.1 (ports chosen by the system), including two channels talking through them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/msg.h"
#include "common/net.h"
#include "common/net_chan.h"
#include "tests/support/engine_core.h"

namespace {

net_address_t Ip(byte a, byte b, byte c, byte d, int port)
{
    net_address_t n{};
    n.type = ADDR_IP;
    n.ip[0] = a, n.ip[1] = b, n.ip[2] = c, n.ip[3] = d;
    n.port = htons(static_cast<uint16_t>(port));
    return n;
}

TEST(NetAddress, ParsesTextForms)
{
    net_address_t a;
    ASSERT_TRUE(NET_ParseAddress("127.0.0.1:31510", &a));
    EXPECT_EQ(a.type, ADDR_IP);
    EXPECT_TRUE(NET_SameAddress(a, Ip(127, 0, 0, 1, 31510)));
    EXPECT_STREQ(NET_AddressToText(a), "127.0.0.1:31510");

    ASSERT_TRUE(NET_ParseAddress("10.1.2.3", &a));
    EXPECT_EQ(ntohs(a.port), 0) << "no port text leaves port 0";

    ASSERT_TRUE(NET_ParseAddress("localhost", &a));
    EXPECT_EQ(a.type, ADDR_LOOPBACK);
    EXPECT_STREQ(NET_AddressToText(a), "loopback");

    // Only the exact lower-case word is the in-process loopback; the rest go to the resolver.
    for (const char* name : {"localhost:5", "LOCALHOST"}) {
        ASSERT_TRUE(NET_ParseAddress(name, &a)) << name;
        EXPECT_EQ(a.type, ADDR_IP) << name;
        EXPECT_EQ(a.ip[0], 127) << name;
    }
    // The comma operator runs the parse before a.port is read. The parse has to be repeated
    // because the loop above left the result for "LOCALHOST" in a.
    EXPECT_EQ(ntohs((NET_ParseAddress("localhost:5", &a), a.port)), 5);

    ASSERT_TRUE(NET_ParseAddress("0000abcd:00c0ffee1234:27", &a));
    EXPECT_EQ(a.type, ADDR_IPX);
    // The first four bytes are the eight hex digits before the colon and the next six are the
    // twelve after it, both in the order written. The port that follows is read as decimal: "27"
    // gives 27.
    const byte ipx[10] = {0x00, 0x00, 0xab, 0xcd, 0x00, 0xc0, 0xff, 0xee, 0x12, 0x34};
    EXPECT_EQ(std::memcmp(a.ipx, ipx, 10), 0);
    EXPECT_EQ(ntohs(a.port), 27);
    EXPECT_STREQ(NET_AddressToText(a), "0000abcd:00c0ffee1234:27");
}

TEST(NetAddress, RefusesMalformedText)
{
    // None of these may turn into an address, least of all the broadcast one.
    for (const char* text : {"", "1.2.3", "256.1.1.1", "1.2.3.4:99999", "1.2.3.4:x1", "255.255.255.255x",
                             "0000abcg:00c0ffee1234:27", "0000abcd:00c0ffee1234:-1", ":5"}) {
        // A fresh zeroed address for each text, so nothing from an earlier parse carries over.
        net_address_t a{};
        EXPECT_FALSE(NET_ParseAddress(text, &a)) << text;
    }
    EXPECT_FALSE(NET_ParseAddress(nullptr, nullptr));
}

TEST(NetAddress, SameAddressAndSameHost)
{
    // A zeroed address acts as the loopback one; the Loopback tests rely on the same thing when
    // they pass net_address_t{} as the destination.
    net_address_t loop{}, loop2{};
    loop2.port = 77;
    net_address_t bcast{};
    bcast.type = ADDR_BROADCAST;
    net_address_t ipx{};
    ipx.type = ADDR_IPX;
    ipx.ipx[9] = 1;
    net_address_t ipx_port = ipx;
    ipx_port.port = 5;
    // Each row differs in one respect from a matching pair. Loopback ignores the port (0 against
    // 77), IP and IPX need equal ports for the same address but not for the same host, and a
    // broadcast address matches nothing, not even itself.
    struct {
        net_address_t a, b;
        bool same_address, same_host;
    } cases[] = {
        {loop, loop2, true, true},
        {Ip(1, 2, 3, 4, 5), Ip(1, 2, 3, 4, 5), true, true},
        {Ip(1, 2, 3, 4, 5), Ip(1, 2, 3, 4, 6), false, true},
        {Ip(1, 2, 3, 4, 5), Ip(1, 2, 3, 5, 5), false, false},
        {ipx, ipx_port, false, true},
        {bcast, bcast, false, false},
        {loop, Ip(0, 0, 0, 0, 0), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NET_SameAddress(c.a, c.b), c.same_address) << NET_AddressToText(c.a);
        EXPECT_EQ(NET_SameHost(c.a, c.b), c.same_host) << NET_AddressToText(c.a);
    }
}

// Gives each test a packet buffer and empty rings. The rings belong to the engine and not to the
// fixture, so packets left by one test would otherwise be read by the next.
struct Loopback : ::testing::Test {
    byte storage[MAX_PACKETLEN];
    szbuf_t msg{};
    void SetUp() override
    {
        SZ_Init(&msg, storage, sizeof storage);
        net_address_t from;
        // The client side is read only when the server side has nothing, and the loop ends only
        // when both come up empty in the same pass, so both directions are drained.
        while (NET_GetPacket(NET_SIDE_SERVER, &from, &msg) || NET_GetPacket(NET_SIDE_CLIENT, &from, &msg)) {
        }
    }
};

TEST_F(Loopback, OverrunRingKeepsTheNewestSixtyFour)
{
    // Seventy packets go into a ring that holds 64, so the first six are lost: 7 is the oldest
    // left and 70 the newest. The side given to NET_SendPacket is the sender's, so the server side
    // reads these.
    for (int i = 1; i <= 70; i++) NET_SendPacket(NET_SIDE_CLIENT, 4, &i, net_address_t{});
    std::vector<int> got;
    net_address_t from;
    while (NET_GetPacket(NET_SIDE_SERVER, &from, &msg)) {
        ASSERT_EQ(msg.cursize, 4);
        int v;
        std::memcpy(&v, msg.data, 4);
        got.push_back(v);
        EXPECT_EQ(from.type, ADDR_LOOPBACK);
    }
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got.front(), 7);
    EXPECT_EQ(got.back(), 70);
    EXPECT_FALSE(NET_GetPacket(NET_SIDE_CLIENT, &from, &msg)) << "nothing went the other way";
}

TEST_F(Loopback, LengthsAreChecked)
{
    // One byte over the limit, followed by a negative length. Neither may leave an entry in the
    // ring, so the client side must find nothing at all.
    std::vector<byte> big(MAX_PACKETLEN + 1, 1);
    NET_SendPacket(NET_SIDE_SERVER, static_cast<int>(big.size()), big.data(), net_address_t{});
    NET_SendPacket(NET_SIDE_SERVER, -5, big.data(), net_address_t{});
    net_address_t from;
    EXPECT_FALSE(NET_GetPacket(NET_SIDE_CLIENT, &from, &msg));

    // A packet larger than the receiving buffer is skipped, never copied past it.
    NET_SendPacket(NET_SIDE_SERVER, 100, big.data(), net_address_t{});
    NET_SendPacket(NET_SIDE_SERVER, 3, "abc", net_address_t{});
    byte small[10];
    szbuf_t tiny{};
    SZ_Init(&tiny, small, sizeof small);
    // One call has to return the three-byte packet: the 100-byte one in front does not fit the
    // ten-byte buffer and is passed over inside NET_GetPacket instead of being reported as a
    // failure.
    ASSERT_TRUE(NET_GetPacket(NET_SIDE_CLIENT, &from, &tiny));
    EXPECT_EQ(tiny.cursize, 3);
}

TEST_F(Loopback, ReceivedMessageIsRestoredAfterBorrowingAChannelBuffer)
{
    byte borrowed[16];
    // The global net_message is pointed at a small local array. Three bytes would fit there, so
    // the test checks the pointer and maxsize as well as the contents: NET_GetPacket must put back
    // the message's own storage before filling it.
    net_message.data = borrowed;
    net_message.maxsize = sizeof borrowed;
    NET_SendPacket(NET_SIDE_CLIENT, 3, "xyz", net_address_t{});
    net_address_t from;
    ASSERT_TRUE(NET_GetPacket(NET_SIDE_SERVER, &from, &net_message));
    EXPECT_NE(net_message.data, borrowed);
    EXPECT_EQ(net_message.maxsize, MAX_NET_MESSAGE);
    EXPECT_EQ(std::memcmp(net_message.data, "xyz", 3), 0);
}

// A socket of the test's own on a loopback port the system picks, which the engine then finds
// taken; -1 when none could be had.
int HoldLoopbackPort(int* port)
{
    // sin_port stays zero, which makes bind choose a free port; getsockname then tells which one
    // it was.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    // The order matters: bind is skipped when there is no socket, and getsockname is only useful
    // after a successful bind. On failure *port is left untouched.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    // The port stays taken only while this descriptor is open, so the caller keeps it for as long
    // as needed and then closes it.
    return fd;
}

// Real sockets bound to 127.0.0.1 on ports the system picks.
struct Udp : ::testing::Test {
    void SetUp() override
    {
        NET_Init();
        Cvar_SetForced("ip", "127.0.0.1");
        Cvar_SetForced("port", "0");
        Cvar_SetForced("hostport", "0");
        Cvar_SetForced("ip_hostport", "0");
        Cvar_SetForced("clientport", "0");
        Cvar_SetForced("ip_clientport", "0");
        Cvar_SetForced("noipx", "1");
        Cvar_SetForced("dedicated", "0");
        // Sockets already open are kept by NET_EnableSockets(true), so they are closed first to
        // make the cvars above take effect.
        NET_EnableSockets(false);
        NET_EnableSockets(true);
        // A local port of 0 means that side has no socket; the tests below use it the same way.
        ASSERT_NE(NET_LocalPort(NET_SIDE_SERVER), 0);
        ASSERT_NE(NET_LocalPort(NET_SIDE_CLIENT), 0);
    }
    // Only the sockets are undone here. Forced cvars keep their values: SetUp resets the ones it
    // lists, and a test that changes another, such as noudp, must set it back itself.
    void TearDown() override { NET_EnableSockets(false); }

    // The port is looked up at each call, because closing and reopening the sockets can change it.
    net_address_t SideAddress(int side) { return Ip(127, 0, 0, 1, NET_LocalPort(side)); }

    // Loopback datagrams arrive at once in practice; the bound only stops a broken test.
    bool Receive(int side, net_address_t* from, szbuf_t* msg)
    {
        // Up to 2000 tries with a one-millisecond sleep after each miss, so about two seconds
        // before giving up. poll with no descriptors is just the sleep.
        for (int i = 0; i < 2000; i++) {
            if (NET_GetPacket(side, from, msg)) return true;
            poll(nullptr, 0, 1);
        }
        return false;
    }
};

TEST_F(Udp, DatagramsTravelBetweenTheSides)
{
    NET_SendPacket(NET_SIDE_CLIENT, 5, "hello", SideAddress(NET_SIDE_SERVER));
    byte storage[MAX_PACKETLEN + 1];
    szbuf_t msg{};
    SZ_Init(&msg, storage, sizeof storage);
    net_address_t from;
    ASSERT_TRUE(Receive(NET_SIDE_SERVER, &from, &msg));
    // The length is passed explicitly because the five bytes sent carry no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(msg.data), static_cast<size_t>(msg.cursize)), "hello");
    EXPECT_TRUE(NET_SameAddress(from, SideAddress(NET_SIDE_CLIENT)));
}

TEST_F(Udp, DatagramFillingTheBufferIsOversize)
{
    // From a socket of the test's own: the engine's sender never makes one this long.
    std::vector<byte> data(MAX_PACKETLEN, 7);
    int raw = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(raw, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(NET_LocalPort(NET_SIDE_SERVER)));
    sendto(raw, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(raw);
    NET_SendPacket(NET_SIDE_CLIENT, 2, "ok", SideAddress(NET_SIDE_SERVER));
    byte storage[MAX_PACKETLEN];
    szbuf_t msg{};
    SZ_Init(&msg, storage, sizeof storage);
    net_address_t from;
    ASSERT_TRUE(Receive(NET_SIDE_SERVER, &from, &msg)) << "the oversize one is refused, the next arrives";
    EXPECT_EQ(msg.cursize, 2);
}

// What the receiver would refuse is never sent: a packet of 1400 bytes stays home, one of 1399
// arrives whole.
TEST_F(Udp, SendsStopOneByteShortOfTheReceiversBuffer)
{
    // The different fill bytes show which packet arrived: the first one received must be 1399
    // bytes long and start with 2.
    std::vector<byte> full(MAX_PACKETLEN, 1), fits(MAX_SENT_PACKETLEN, 2);
    NET_SendPacket(NET_SIDE_CLIENT, MAX_PACKETLEN, full.data(), SideAddress(NET_SIDE_SERVER));
    NET_SendPacket(NET_SIDE_CLIENT, MAX_SENT_PACKETLEN, fits.data(), SideAddress(NET_SIDE_SERVER));
    byte storage[MAX_PACKETLEN + 1];   // room to take in a 1400-byte packet, were one sent
    szbuf_t msg{};
    SZ_Init(&msg, storage, sizeof storage);
    net_address_t from;
    ASSERT_TRUE(Receive(NET_SIDE_SERVER, &from, &msg));
    ASSERT_EQ(msg.cursize, MAX_SENT_PACKETLEN);
    EXPECT_EQ(msg.data[0], 2);
}

TEST_F(Udp, TakenClientPortFallsBackToAnyPort)
{
    int taken = 0;
    const int blocker = HoldLoopbackPort(&taken);
    ASSERT_GE(blocker, 0);

    NET_EnableSockets(false);
    Cvar_SetForced("clientport", std::to_string(taken).c_str());
    NET_EnableSockets(true);
    // The fallback succeeds, yet the error text still records that the port asked for was in use.
    EXPECT_STREQ(NET_ErrorText(), "WSAEADDRINUSE");
    EXPECT_NE(NET_LocalPort(NET_SIDE_CLIENT), 0);
    EXPECT_NE(NET_LocalPort(NET_SIDE_CLIENT), taken);
    close(blocker);
}

// A listen server whose port is taken plays on without it and says so once while the port stays
// taken, naming the port and the cvar that chose it; once the port is free it is opened.
TEST_F(Udp, TakenListenServerPortIsNamedOnceWithTheCvarThatChoseIt)
{
    // Each cvar is tried alone: the end of the loop body sets it back to "0", so the message can
    // only name the one under test.
    for (const char* cvar : {"port", "hostport", "ip_hostport"}) {
        SCOPED_TRACE(cvar);
        int port = 0;
        const int blocker = HoldLoopbackPort(&port);
        ASSERT_GE(blocker, 0);
        const std::string taken = std::to_string(port);

        NET_EnableSockets(false);
        Cvar_SetForced(cvar, taken.c_str());
        // Capturing starts before the first attempt and covers all four enable calls, with a close
        // among them, so a repeated message would show up.
        dvxtest::PrintCapture capture;
        NET_EnableSockets(true);
        NET_EnableSockets(true);   // the next game or connect tries again
        NET_EnableSockets(false);
        NET_EnableSockets(true);
        EXPECT_EQ(NET_LocalPort(NET_SIDE_SERVER), 0);
        EXPECT_NE(NET_LocalPort(NET_SIDE_CLIENT), 0);
        const std::string said = "The server's UDP port " + taken + " cannot be opened (WSAEADDRINUSE): this game goes on "
                                 "without a network port, so no one else can join it; +set " + std::string(cvar) +
                                 " N serves on port N\n";
        const std::string text = capture.Text();
        EXPECT_NE(text.find(said), std::string::npos) << text;
        // The first and the last occurrence are at the same place, so the message was printed
        // exactly once.
        EXPECT_EQ(text.find(said), text.rfind(said)) << text;

        close(blocker);
        // The client socket is already open here; this call only has to add the missing server
        // socket, now on the port the cvar names.
        NET_EnableSockets(true);
        EXPECT_EQ(std::to_string(NET_LocalPort(NET_SIDE_SERVER)), taken);
        NET_EnableSockets(false);
        Cvar_SetForced(cvar, "0");
    }
}

TEST_F(Udp, DedicatedServerOpensOnlyItsOwnSocket)
{
    NET_EnableSockets(false);
    Cvar_SetForced("dedicated", "1");
    NET_EnableSockets(true);
    EXPECT_NE(NET_LocalPort(NET_SIDE_SERVER), 0);
    EXPECT_EQ(NET_LocalPort(NET_SIDE_CLIENT), 0);
    // Sends through the missing socket are dropped quietly.
    NET_SendPacket(NET_SIDE_CLIENT, 2, "hi", SideAddress(NET_SIDE_SERVER));
    Cvar_SetForced("dedicated", "0");
}

TEST_F(Udp, EnablingAgainOpensTheSocketsNoudpHeldBack)
{
    NET_EnableSockets(false);
    Cvar_SetForced("noudp", "1");
    NET_EnableSockets(true);
    EXPECT_EQ(NET_LocalPort(NET_SIDE_SERVER), 0);
    // The next game finds UDP allowed again: it gets its socket, the client side keeps none twice.
    Cvar_SetForced("noudp", "0");
    // No close comes before this call: enabling must open whatever is missing, not only work from
    // a fully closed state.
    NET_EnableSockets(true);
    int server = NET_LocalPort(NET_SIDE_SERVER);
    int client = NET_LocalPort(NET_SIDE_CLIENT);
    EXPECT_NE(server, 0);
    EXPECT_NE(client, 0);
    NET_EnableSockets(true);   // already open: the same sockets stay
    EXPECT_EQ(NET_LocalPort(NET_SIDE_SERVER), server);
    EXPECT_EQ(NET_LocalPort(NET_SIDE_CLIENT), client);
}

TEST_F(Udp, DedicatedServerWithoutItsPortIsFatal)
{
    // In this style the child process runs the test again from its start, so it goes through SetUp
    // and holds a taken port of its own. The cvar changes in the block below happen in that child
    // and do not reach this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int taken = 0;
    const int blocker = HoldLoopbackPort(&taken);
    ASSERT_GE(blocker, 0);
    EXPECT_DEATH(
        {
            NET_EnableSockets(false);
            Cvar_SetForced("dedicated", "1");
            Cvar_SetForced("port", std::to_string(taken).c_str());
            NET_EnableSockets(true);
        },
        "Couldn't allocate dedicated server IP port");
    close(blocker);
}

TEST_F(Udp, ChannelsExchangeReliableAndUnreliableData)
{
    netchan_t client, server;
    Netchan_Open(NET_SIDE_CLIENT, &client, SideAddress(NET_SIDE_SERVER), 0);
    Netchan_Open(NET_SIDE_SERVER, &server, SideAddress(NET_SIDE_CLIENT), 0);
    Netchan_EnableDVX(&client, 8192);
    Netchan_EnableDVX(&server, 8192);

    // 3000 bytes exceed the 1399 that one packet may carry, so at least three datagrams are
    // needed.
    std::string reliable(3000, 'R');   // goes as fragments
    // Queued in the channel's reliable buffer; the Netchan_Send below carries it along with the
    // unreliable "tick".
    SZ_Write(&server.message, reliable.data(), static_cast<int>(reliable.size()));
    Netchan_Send(&server, 4, "tick");
    Netchan_Send(&client, 4, "move");

    net_address_t from;
    bool server_got = false, client_got = false;
    // After any packet the loop goes round again at once, and it sleeps only when both sides are
    // empty, so a run of fragments is read without delay.
    for (int i = 0; i < 2000 && !(server_got && client_got); i++) {
        if (NET_GetPacket(NET_SIDE_CLIENT, &from, &net_message)) {
            // False while fragments are still missing, so client_got is set only when the whole
            // message has been put together.
            if (Netchan_Receive(&client, &net_message)) {
                std::string payload(reinterpret_cast<char*>(net_message.data) + net_message.readcount,
                                    static_cast<size_t>(net_message.cursize - net_message.readcount));
                // The payload begins at readcount, past the channel header, with the reliable data
                // ahead of the unreliable.
                EXPECT_EQ(payload, reliable + "tick");
                client_got = true;
            }
            continue;
        }
        if (NET_GetPacket(NET_SIDE_SERVER, &from, &net_message)) {
            if (Netchan_Receive(&server, &net_message)) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(net_message.data) + net_message.readcount, 4), "move");
                server_got = true;
            }
            continue;
        }
        poll(nullptr, 0, 1);
    }
    EXPECT_TRUE(server_got);
    EXPECT_TRUE(client_got);
    EXPECT_EQ(client.incoming_reliable_sequence, 1);
    // Done before the channels are disabled, so that net_message is not left pointing into a
    // buffer borrowed from one of them.
    MSG_ResetNetMessage();
    Netchan_DisableDVX(&client);
    Netchan_DisableDVX(&server);
}


// IPX does not exist on this platform: opening the sockets is no socket error, and nothing at
// the default levels mentions it.
TEST(NetIpx, MissingIpxIsNoSocketError)
{
    dvxtest::StartCore();
    NET_Init();
    Cvar_SetForced("ip", "127.0.0.1");
    // noipx is 0 here, unlike in the Udp fixture, so IPX is not switched off and its absence is
    // really met.
    for (const char* name : {"port", "hostport", "ip_hostport", "clientport", "ip_clientport", "noipx", "dedicated"})
        Cvar_SetForced(name, "0");
    dvxtest::PrintCapture capture;
    // The second round checks that reopening after a close stays just as quiet.
    for (int i = 0; i < 2; i++) {
        NET_EnableSockets(true);
        NET_EnableSockets(false);
    }
    std::string text = capture.Text();
    EXPECT_EQ(text.find("IPX_Socket"), std::string::npos) << text;
    // Socket errors are named in the style of WSAEADDRINUSE, so this prefix catches any of them in
    // the printed text.
    EXPECT_EQ(text.find("WSAE"), std::string::npos) << text;
    EXPECT_STREQ(NET_ErrorText(), "NO ERROR");
}
}  // namespace
