// Network channel over a fake transport with a settable clock: numbering, acknowledgement,
// reliable delivery through loss, reordering and duplication, fragments and their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/msg.h"
#include "common/net_chan.h"
#include "shared/byteorder.h"

namespace {

using bytes_t = std::vector<byte>;

// One packet as it left the channel, with the sending side kept so a test can route it to the
// other end.
struct sent_t {
    int side;
    bytes_t data;
    net_address_t to;
};

// A global, because the send hook is a plain function and has no argument through which the
// fixture could be passed. SetUp points it at the wire of the running test.
std::vector<sent_t>* captured = nullptr;
int fake_now = 0;

// Copies the bytes at once, so the packet stays unchanged whatever the channel later does with its
// send buffer. Returning true reports the send as done.
bool Capture(int side, int length, const void* data, net_address_t to)
{
    const byte* p = static_cast<const byte*>(data);
    captured->push_back({side, bytes_t(p, p + length), to});
    return true;
}
// Time moves only when a test changes fake_now, which makes last_sent and last_received exact.
int FakeClock() { return fake_now; }

// Joins a client and a server channel through a list of captured packets. Nothing arrives by
// itself: a test sends, takes the packets and delivers those it chooses, in any order.
struct Channel : ::testing::Test {
    std::vector<sent_t> wire;
    netchan_t client{};   // the client's channel to the server
    netchan_t server{};   // the server's channel to that client
    byte recv_storage[MAX_PACKETLEN + 64];
    szbuf_t recv{};

    void SetUp() override
    {
        captured = &wire;
        fake_now = 1000;
        NET_SetSendHook(Capture);
        NET_SetClock(FakeClock);
        Netchan_Init();
        // Fixes the value that client packets carry, so tests can check it. The server channel
        // below is opened with the same number.
        Cvar_SetForced("pelport", "4660");
        Netchan_Open(NET_SIDE_CLIENT, &client, net_address_t{}, 0);
        Netchan_Open(NET_SIDE_SERVER, &server, net_address_t{}, 4660);
    }
    void TearDown() override
    {
        // Brings both channels back to their standard buffers. It also runs for tests that never
        // enabled the extended ones, so disabling must accept such a channel.
        Netchan_DisableDVX(&client);
        Netchan_DisableDVX(&server);
        // The hooks are removed before captured is cleared, so no send can reach Capture with a
        // null list.
        NET_SetSendHook(nullptr);
        NET_SetClock(nullptr);
        captured = nullptr;
    }

    std::vector<sent_t> Take()
    {
        // Swapping leaves wire empty, so each call returns only the packets sent since the last
        // one.
        std::vector<sent_t> out;
        out.swap(wire);
        return out;
    }
    // Hands one packet to a channel the way the owners do: the server reads past the pelport.
    int Deliver(netchan_t* to, const bytes_t& packet)
    {
        // Initialised for every packet, because a reassembled message leaves recv.data pointing at
        // the channel's own fragment buffer and not at recv_storage.
        SZ_Init(&recv, recv_storage, sizeof recv_storage);
        if (!packet.empty()) SZ_Write(&recv, packet.data(), static_cast<int>(packet.size()));
        return Netchan_Receive(to, &recv);
    }
    bytes_t Payload() const { return bytes_t(recv.data + recv.readcount, recv.data + recv.cursize); }
    void SendText(netchan_t* from, const std::string& text)
    {
        Netchan_Send(from, static_cast<int>(text.size()), text.data());
    }
};

// The 15 bytes are a 4-byte sequence word, a 4-byte acknowledgement word, a 2-byte pelport, then
// "rel" and "un". Reliable data precedes unreliable data.
TEST_F(Channel, PacketHeaderCarriesNumbersAndClientPelport)
{
    SZ_Write(&client.message, "rel", 3);
    SendText(&client, "un");
    auto sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    const bytes_t& p = sent[0].data;
    ASSERT_EQ(p.size(), 15u);
    EXPECT_EQ(LE_ReadU32(&p[0]), 0x80000001u) << "sequence 1 with the reliable bit";
    EXPECT_EQ(LE_ReadU32(&p[4]), 0u);
    EXPECT_EQ(LE_ReadU16(&p[8]), 4660) << "client packets carry the pelport";
    EXPECT_EQ(std::string(p.begin() + 10, p.end()), "relun");
    EXPECT_EQ(client.last_sent, 1000);

    // The server side reads past the pelport and sees the payload.
    fake_now = 1500;
    ASSERT_EQ(Deliver(&server, p), 1);
    EXPECT_EQ(std::string(recv.data + recv.readcount, recv.data + recv.cursize), "relun");
    EXPECT_EQ(server.incoming_sequence, 1);
    EXPECT_EQ(server.incoming_reliable_sequence, 1);
    EXPECT_EQ(server.last_received, 1500);

    // Server packets have no pelport; the acknowledgement carries the reliable bit back.
    SendText(&server, "x");
    sent = Take();
    ASSERT_EQ(sent[0].data.size(), 9u);
    // Acknowledges sequence 1, with the top bit telling the client that its reliable data arrived.
    EXPECT_EQ(LE_ReadU32(&sent[0].data[4]), 0x80000001u);
}

TEST_F(Channel, GapsInSequenceCountAsDropped)
{
    for (int i = 0; i < 5; i++) SendText(&client, "m");
    auto sent = Take();
    ASSERT_EQ(Deliver(&server, sent[0].data), 1);
    EXPECT_EQ(server.dropped, 0);
    ASSERT_EQ(Deliver(&server, sent[4].data), 1);
    // Sequence 5 after 1 leaves 2, 3 and 4 unseen, so three are counted.
    EXPECT_EQ(server.dropped, 3);
    // Late and repeated packets are refused.
    EXPECT_EQ(Deliver(&server, sent[2].data), 0);
    EXPECT_EQ(Deliver(&server, sent[4].data), 0);
    EXPECT_EQ(server.incoming_sequence, 5);
}

TEST_F(Channel, AcknowledgedReliableDataIsFreed)
{
    SZ_Write(&client.message, "abc", 3);
    SendText(&client, "");
    // The send moved the three bytes out of message into the reliable copy, which is kept until
    // the peer confirms it.
    EXPECT_EQ(client.reliable_length, 3);
    ASSERT_EQ(Deliver(&server, Take()[0].data), 1);

    // New reliable data waits while the first is in flight.
    SZ_Write(&client.message, "def", 3);
    SendText(&client, "");
    auto sent = Take();
    // No reliable bit: "abc" is neither repeated nor joined by "def" while its acknowledgement is
    // still open.
    EXPECT_EQ(LE_ReadU32(&sent[0].data[0]) & 0x80000000u, 0u);
    EXPECT_EQ(client.message.cursize, 3);

    SendText(&server, "");
    ASSERT_EQ(Deliver(&client, Take()[0].data), 1);
    EXPECT_EQ(client.reliable_length, 0);
    SendText(&client, "");
    sent = Take();
    EXPECT_NE(LE_ReadU32(&sent[0].data[0]) & 0x80000000u, 0u);
    EXPECT_EQ(std::string(sent[0].data.begin() + 10, sent[0].data.end()), "def");
}

// The server gets packet 2 but not packet 1, so its reply acknowledges a later sequence without
// confirming the reliable data. That tells the client the data was lost, and packet 3 carries
// "abc" again ahead of its own "3".
TEST_F(Channel, LostReliableDataGoesAgainOnceThePeerMovesOn)
{
    SZ_Write(&client.message, "abc", 3);
    SendText(&client, "1");   // lost
    SendText(&client, "2");
    auto sent = Take();
    ASSERT_EQ(Deliver(&server, sent[1].data), 1);
    SendText(&server, "");
    ASSERT_EQ(Deliver(&client, Take()[0].data), 1);
    SendText(&client, "3");
    sent = Take();
    EXPECT_EQ(std::string(sent[0].data.begin() + 10, sent[0].data.end()), "abc3");
}

TEST_F(Channel, UnreliableDataThatDoesNotFitIsLeftOut)
{
    std::string reliable(MAX_MSGLEN, 'r');
    SZ_Write(&client.message, reliable.data(), MAX_MSGLEN);
    SendText(&client, std::string(100, 'u'));
    auto sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    // The ten header bytes and the reliable block remain. The 100 unreliable bytes are left out
    // whole, not cut.
    EXPECT_EQ(sent[0].data.size(), static_cast<size_t>(10 + MAX_MSGLEN));
}

TEST_F(Channel, OverflowedMessageMarksTheChannelAndSendsNothing)
{
    std::string big(1000, 'x');
    SZ_Write(&client.message, big.data(), 1000);
    SZ_Write(&client.message, big.data(), 1000);   // overflow is allowed: the buffer empties
    ASSERT_TRUE(client.message.overflowed);
    SendText(&client, "u");
    // The send reports the overflow only through this field, so the channel's owner has to look at
    // it.
    EXPECT_EQ(client.fatal_error, 1);
    EXPECT_TRUE(Take().empty());
}

// The header needs 8 bytes, and 10 on the server side. The nine-byte packet has both sequence
// words but only half a pelport.
TEST_F(Channel, ShortPacketsAreRefused)
{
    for (size_t n : {0u, 3u, 7u}) EXPECT_EQ(Deliver(&client, bytes_t(n, 0xFF)), 0) << n;
    EXPECT_EQ(Deliver(&server, bytes_t{2, 0, 0, 0, 0, 0, 0, 0, 1}), 0) << "no room for the pelport";
    EXPECT_EQ(client.incoming_sequence, 0);
    EXPECT_EQ(server.incoming_sequence, 0);
}

TEST_F(Channel, ClientRecoversOutOfOrderDownloadPackets)
{
    // Builds a server packet by hand: a sequence word, a zero acknowledgement and one payload
    // byte. That first payload byte decides whether a late packet is still accepted.
    auto packet = [](int sequence, byte first) {
        bytes_t p(8, 0);
        LE_WriteU32(&p[0], static_cast<uint32_t>(sequence));
        p.push_back(first);
        return p;
    };
    ASSERT_EQ(Deliver(&client, packet(5, svc_nop)), 1);
    // Sequence 3 is older than 5 and would normally be refused. The client lets it through because
    // the payload starts with svc_pushdownload.
    EXPECT_EQ(Deliver(&client, packet(3, svc_pushdownload)), 1);
    EXPECT_EQ(Deliver(&client, packet(4, svc_xdownload)), 1);
    EXPECT_EQ(client.incoming_sequence, 5) << "recovered packets leave the numbers alone";
    EXPECT_EQ(Deliver(&client, packet(4, svc_download)), 0);
    // The server side has no such exception.
    bytes_t s = packet(5, svc_nop);
    // Two bytes for the pelport go in after the 8-byte header. They are zero although the channel
    // was opened with 4660, and the packet is still accepted.
    s.insert(s.begin() + 8, {0, 0});
    ASSERT_EQ(Deliver(&server, s), 1);
    bytes_t late = packet(2, svc_pushdownload);
    late.insert(late.begin() + 8, {0, 0});
    EXPECT_EQ(Deliver(&server, late), 0);
}

TEST_F(Channel, EnableWithSmallSizeUsesStandardPacketSize)
{
    Netchan_EnableDVX(&client, 1000);
    EXPECT_EQ(client.extended, 1);
    // The requested 1000 is raised to 1400, and the message buffer gets 16 bytes less: 1384.
    EXPECT_EQ(client.extended_size, 1400);
    EXPECT_EQ(client.message.maxsize, 1384);
}

TEST_F(Channel, SwitchingBuffersKeepsPendingDataThatFits)
{
    SZ_Write(&client.message, "pending", 7);
    Netchan_EnableDVX(&client, 8192);
    EXPECT_EQ(client.message.maxsize, 8192 - 16);
    ASSERT_EQ(client.message.cursize, 7);
    EXPECT_EQ(std::memcmp(client.message.data, "pending", 7), 0);

    // With "pending" still queued this makes 3007 bytes, which the extended buffer holds and the
    // standard one does not.
    std::string big(3000, 'b');
    SZ_Write(&client.message, big.data(), 3000);
    Netchan_DisableDVX(&client);
    EXPECT_EQ(client.extended, 0);
    EXPECT_EQ(client.message.data, client.message_buf);
    EXPECT_EQ(client.message.cursize, 0) << "too big for the standard buffer: dropped";

    SZ_Write(&client.message, "again", 5);
    Netchan_EnableDVX(&client, 4096);
    SendText(&client, "");   // the reliable copy now sits in the extended buffer
    EXPECT_EQ(client.reliable_length, 5);
    Netchan_DisableDVX(&client);
    // Reliable data in flight must survive the switch, or it could not be sent again after a loss.
    EXPECT_EQ(client.reliable_length, 5);
    EXPECT_EQ(std::memcmp(client.reliable_buf, "again", 5), 0);
    // A null channel must be accepted as well.
    Netchan_DisableDVX(nullptr);
}

// Both ends are switched, since a channel without the extension refuses fragments.
struct Fragments : Channel {
    void SetUp() override
    {
        Channel::SetUp();
        Netchan_EnableDVX(&client, 65536);
        Netchan_EnableDVX(&server, 65536);
    }
};

TEST_F(Fragments, TwoThousandReliableBytesGoAsTwoFragments)
{
    bytes_t reliable(2000);
    // The pattern repeats every 256 bytes, and 1300 is not a multiple of that: byte 1300 is 4
    // while byte 0 is 0. A fragment copied to the wrong place therefore shows.
    for (size_t i = 0; i < reliable.size(); i++) reliable[i] = static_cast<byte>(i * 13);
    SZ_Write(&server.message, reliable.data(), 2000);
    Netchan_Send(&server, 0, nullptr);
    auto sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    for (const sent_t& s : sent) EXPECT_EQ(LE_ReadU32(&s.data[0]), 0xC0000001u) << "one sequence, reliable, fragment";
    EXPECT_EQ(LE_ReadS32(&sent[0].data[8]), 0);
    // The low bits of this word hold the fragment's length, and 0x8000 says that more follow. The
    // last fragment, 2000 - 1300 = 700, goes without the flag.
    EXPECT_EQ(LE_ReadU16(&sent[0].data[12]), 0x8000 | 1300);
    EXPECT_EQ(sent[0].data.size(), 14u + 1300);
    EXPECT_EQ(LE_ReadS32(&sent[1].data[8]), 1300);
    EXPECT_EQ(LE_ReadU16(&sent[1].data[12]), 700);
    // Both fragments share sequence 1, so the message used up a single number.
    EXPECT_EQ(server.outgoing_sequence, 2);

    EXPECT_EQ(Deliver(&client, sent[0].data), 0);
    ASSERT_EQ(Deliver(&client, sent[1].data), 1);
    // The finished message is handed over in the channel's reassembly buffer with the headers
    // already gone, so reading starts at 0.
    EXPECT_EQ(recv.data, client.frag_recv);
    EXPECT_EQ(recv.readcount, 0);
    ASSERT_EQ(recv.cursize, 2000);
    EXPECT_EQ(bytes_t(recv.data, recv.data + 2000), reliable);
    EXPECT_EQ(client.incoming_sequence, 1);
    EXPECT_EQ(client.incoming_reliable_sequence, 1);
    // Zero means that no reassembly is under way.
    EXPECT_EQ(client.fragment_sequence, 0);
}

TEST_F(Fragments, ExactlyThirteenHundredBytesGoWhole)
{
    std::string data(1300, 'z');
    SendText(&server, data);
    auto sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(LE_ReadU32(&sent[0].data[0]) & 0x40000000u, 0u);
    // One byte more, 1301, is enough to split the message in two.
    SendText(&server, data + "z");
    EXPECT_EQ(Take().size(), 2u);
}

TEST_F(Fragments, ClientFragmentsCarryThePelport)
{
    SendText(&client, std::string(1500, 'c'));
    auto sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    // The pelport sits between the acknowledgement and the fragment header, which moves the offset
    // from byte 8 to byte 10.
    EXPECT_EQ(LE_ReadU16(&sent[0].data[8]), 4660);
    EXPECT_EQ(LE_ReadS32(&sent[1].data[10]), 1300);
    EXPECT_EQ(Deliver(&server, sent[0].data), 0);
    ASSERT_EQ(Deliver(&server, sent[1].data), 1);
    EXPECT_EQ(recv.cursize, 1500);
}

// Fragments are accepted only in order, each starting where the last one ended. After the one at 0
// the next must start at 1300, so 2600 is a gap that discards what was gathered.
TEST_F(Fragments, RepeatIsIgnoredAndGapResetsReassembly)
{
    SendText(&server, std::string(3000, 'a'));   // fragments at 0, 1300, 2600
    auto first = Take();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(Deliver(&client, first[0].data), 0);
    EXPECT_EQ(Deliver(&client, first[0].data), 0);
    EXPECT_EQ(client.fragment_bytes, 1300) << "the repeat added nothing";
    EXPECT_EQ(Deliver(&client, first[2].data), 0);
    EXPECT_EQ(client.fragment_sequence, 0) << "a gap resets the reassembly";
    EXPECT_EQ(Deliver(&client, first[1].data), 0) << "nothing to continue";
    // An unfinished message must not advance the sequence.
    EXPECT_EQ(client.incoming_sequence, 0);

    // The next message starts clean even when its first fragment never came.
    SendText(&server, std::string(2000, 'b'));
    auto second = Take();
    EXPECT_EQ(Deliver(&client, second[1].data), 0);
    EXPECT_EQ(client.fragment_bytes, 0);
}

TEST_F(Fragments, BadFragmentHeadersAreRefused)
{
    // The length word and the real payload size are separate arguments, so a row can make them
    // disagree. The sequence word is 1 with the fragment bit 0x40000000.
    auto fragment = [](int offset, int word, int payload) {
        bytes_t p(8, 0);
        LE_WriteU32(&p[0], 0x40000001u);
        p.resize(14 + static_cast<size_t>(payload), 0x55);
        LE_WriteU32(&p[8], static_cast<uint32_t>(offset));
        LE_WriteU16(&p[12], static_cast<uint16_t>(word));
        return p;
    };
    struct {
        const char* what;
        bytes_t packet;
    } cases[] = {
        {"zero length", fragment(0, 0, 10)},
        {"longer than the packet", fragment(0, 11, 10)},
        {"past the buffer", fragment(65536 - 5, 10, 10)},
        {"negative offset", fragment(-1300, 10, 10)},
        {"header cut short", bytes_t{1, 0, 0, 0x40, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Deliver(&client, c.packet), 0) << c.what;
        EXPECT_EQ(client.fragment_bytes, 0) << c.what;
    }
    // A whole fragment is fine; on a standard channel it is refused.
    EXPECT_EQ(Deliver(&client, fragment(0, 10, 10)), 1);
    Netchan_DisableDVX(&client);
    bytes_t p = fragment(0, 10, 10);
    // A new sequence, so that the refusal comes from the missing extension and not from a repeated
    // number.
    LE_WriteU32(&p[0], 0x40000002u);
    EXPECT_EQ(Deliver(&client, p), 0);
}

// Deterministic lossy link: drops, duplicates and reorders packets in flight.
struct Lossy {
    // A fixed seed: every run loses, doubles and swaps the same packets, so a failure can be
    // repeated.
    uint32_t state = 12345;
    int Next(int n)
    {
        // A linear congruential step that relies on unsigned wraparound. The result is taken from
        // the upper half, since the low bits of such a generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % static_cast<uint32_t>(n));
    }
    // Out of 100 rolls, 25 lose the packet, 10 send it twice and 65 send it once. A doubled packet
    // is first copied and then falls through to the move.
    std::vector<bytes_t> Mangle(std::vector<bytes_t> in)
    {
        std::vector<bytes_t> out;
        for (bytes_t& p : in) {
            int roll = Next(100);
            if (roll < 25) continue;                 // lost
            if (roll < 35) out.push_back(p);         // duplicated
            out.push_back(std::move(p));
        }
        // One pass over neighbours. A packet swapped forward is considered again in the next step,
        // so it can fall several places behind.
        for (size_t i = 1; i < out.size(); i++)
            if (Next(100) < 40) std::swap(out[i - 1], out[i]);   // overtaken
        return out;
    }
};

struct DeliveryCase {
    bool extended;
    int filler;   // bytes added to each reliable record
};

// A new record joins the pending data while there is room; a fragmented link takes one at a
// time, since a block of many fragments rarely survives a link this bad in one piece.
bool Room(const netchan_t& chan, const DeliveryCase& c)
{
    if (c.extended) return chan.message.cursize == 0 && chan.reliable_length == 0;
    // A record costs 7 bytes besides its filler: type, id and length. The 16 covers that with some
    // margin, so the queue never overflows, which would stop the channel for good.
    return chan.message.cursize + c.filler + 16 < chan.message.maxsize;
}

class ReliableDelivery : public Channel, public ::testing::WithParamInterface<DeliveryCase> {};

// Records: 1 = reliable (id, filler length, filler), 2 = unreliable (tick).
void PutReliable(szbuf_t* sb, int id, int filler)
{
    MSG_PutByte(sb, 1);
    MSG_PutLong(sb, id);
    MSG_PutShort(sb, filler);
    // The filler depends on both id and position, so mixed-up or shifted records are noticed when
    // read.
    for (int i = 0; i < filler; i++) MSG_PutByte(sb, (id + i) & 0xFF);
}

// Returns void because the ASSERT macros need it. A failed check leaves this function only, and
// the calling test goes on.
void ReadRecords(szbuf_t* msg, std::vector<int>* ids)
{
    while (msg->readcount < msg->cursize) {
        int type = MSG_GetByte(msg);
        if (type == 2) {
            // The tick is read just to step over it. Unreliable records may be lost, so nothing is
            // expected of them.
            MSG_GetLong(msg);
            continue;
        }
        ASSERT_EQ(type, 1);
        int id = MSG_GetLong(msg);
        int filler = MSG_GetShort(msg);
        for (int i = 0; i < filler; i++) ASSERT_EQ(MSG_GetByte(msg), (id + i) & 0xFF);
        ids->push_back(id);
    }
    ASSERT_FALSE(MSG_ReadPastEnd(msg));
}

TEST_P(ReliableDelivery, EveryReliableRecordArrivesOnceInOrder)
{
    const DeliveryCase c = GetParam();
    if (c.extended) {
        Netchan_EnableDVX(&client, 16384);
        Netchan_EnableDVX(&server, 16384);
    }
    constexpr int RECORDS = 40;
    Lossy link;
    std::vector<int> got_by_server, got_by_client;
    int next_client = 0, next_server = 0;
    int fragments = 0;
    // The limit turns a stalled link into a failed comparison below instead of an endless loop.
    for (int tick = 0; tick < 3000; tick++) {
        fake_now += 10;
        // Each side queues a new record every other tick while it has room.
        if (next_client < RECORDS && tick % 2 == 0 && Room(client, c)) PutReliable(&client.message, next_client++, c.filler);
        if (next_server < RECORDS && tick % 2 == 1 && Room(server, c)) PutReliable(&server.message, next_server++, c.filler);
        byte unreliable[5] = {2};
        LE_WriteU32(unreliable + 1, static_cast<uint32_t>(tick));
        // Both sides send on every tick, even with nothing queued, because these packets also
        // carry the acknowledgements and give the channel its chance to repeat lost data.
        Netchan_Send(&client, 5, unreliable);
        Netchan_Send(&server, 5, unreliable);

        std::vector<bytes_t> to_server, to_client;
        for (sent_t& s : Take()) {
            uint32_t w1 = LE_ReadU32(s.data.data());
            fragments += (w1 & 0x40000000u) != 0;
            (s.side == NET_SIDE_CLIENT ? to_server : to_client).push_back(std::move(s.data));
        }
        // Only a nonzero result leaves a message in recv. Refused packets and unfinished fragments
        // return 0 and must not be parsed.
        for (const bytes_t& p : link.Mangle(std::move(to_server)))
            if (Deliver(&server, p)) ReadRecords(&recv, &got_by_server);
        for (const bytes_t& p : link.Mangle(std::move(to_client)))
            if (Deliver(&client, p)) ReadRecords(&recv, &got_by_client);
        if (static_cast<int>(got_by_server.size()) == RECORDS && static_cast<int>(got_by_client.size()) == RECORDS)
            break;
    }
    std::vector<int> expected(RECORDS);
    for (int i = 0; i < RECORDS; i++) expected[static_cast<size_t>(i)] = i;
    // Comparing the whole list finds a lost, repeated or misplaced record alike.
    EXPECT_EQ(got_by_server, expected);
    EXPECT_EQ(got_by_client, expected);
    EXPECT_EQ(client.fatal_error, 0);
    EXPECT_EQ(server.fatal_error, 0);
    // A 2000-byte filler exceeds the 1300-byte fragment size, so the extended case must split
    // messages, and the standard cases must never do so.
    EXPECT_EQ(fragments > 0, c.extended);
}

INSTANTIATE_TEST_SUITE_P(Links, ReliableDelivery,
                         ::testing::Values(DeliveryCase{false, 0}, DeliveryCase{false, 300},
                                           DeliveryCase{true, 2000}),
                         [](const auto& info) {
                             // Gives names such as StandardFiller300. googletest needs them unique
                             // and made of letters and digits.
                             return std::string(info.param.extended ? "Extended" : "Standard") + "Filler" +
                                    std::to_string(info.param.filler);
                         });

// Prints captured through the console redirect.
struct Printed {
    char buffer[4096] = {};
    // Static, because the redirect callback is a lambda without captures and can reach the
    // collected text only this way. Just one capture can be active at a time.
    static std::string* sink;
    std::string text;
    Printed()
    {
        sink = &text;
        // Each flush appends the buffer to the text and then empties it, so the same output is not
        // collected twice.
        Com_BeginRedirect(1, buffer, sizeof buffer, [](int, char* b) { *sink += b; b[0] = 0; });
    }
    // Ends the redirect before the text is handed out. The reference points into this object, so
    // it must not outlive it.
    const std::string& Done()
    {
        Com_EndRedirect();
        return text;
    }
};
std::string* Printed::sink = nullptr;

TEST_F(Channel, ShowPacketsAndShowDropDescribeTraffic)
{
    Cvar_SetForced("showpackets", "1");
    Cvar_SetForced("showdrop", "1");
    Printed out;
    SZ_Write(&client.message, "abc", 3);
    SendText(&client, "u");
    SendText(&client, "u");
    SendText(&client, "u");
    auto sent = Take();
    // Delivered as 1, 3, 2: the jump to 3 gives the dropped line, and the late 2 gives the
    // out-of-order line.
    Deliver(&server, sent[0].data);
    Deliver(&server, sent[2].data);
    Deliver(&server, sent[1].data);
    Netchan_EnableDVX(&server, 4096);
    Netchan_EnableDVX(&client, 4096);
    SendText(&server, std::string(1400, 'f'));
    // Only the second fragment arrives, starting at 1300 while the client expects 0. It has 14
    // header bytes and 100 bytes of payload, hence the 114 in the log.
    Deliver(&client, Take()[1].data);
    const std::string& text = out.Done();
    // The settings are global, so they are switched off again before the next test.
    Cvar_SetForced("showpackets", "0");
    Cvar_SetForced("showdrop", "0");
    for (const char* line : {"send   14 : s=1 reliable=1 ack=0 rack=0\n", "send   11 : s=2 ack=0 rack=0\n",
                             "recv   14 : s=1 reliable=1 ack=0 rack=0\n", "recv   11 : s=3 ack=0 rack=0\n",
                             "loopback:Dropped 1 packets at 3\n", "loopback:Out of order packet 2 at 3\n",
                             "send frag 1400 : s=1 reliable=0 ack=3 rack=1\n", "recv  114 : s=1(frag) ack=3 rack=1\n",
                             "loopback:Out-of-order fragment (1300 != 0)\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

TEST_F(Channel, ConnectionlessPacketsStartWithFourMarkerBytes)
{
    Netchan_SendConnectionless(NET_SIDE_SERVER, 4, "ping", net_address_t{});
    Netchan_SendConnectionlessText(NET_SIDE_CLIENT, net_address_t{}, "info %i", 33);
    // Text too long for one packet is cut to fit rather than ending the program.
    Netchan_SendConnectionlessText(NET_SIDE_CLIENT, net_address_t{}, "%s", std::string(2000, 't').c_str());
    auto sent = Take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].data, (bytes_t{0xFF, 0xFF, 0xFF, 0xFF, 'p', 'i', 'n', 'g'}));
    EXPECT_EQ(sent[0].side, NET_SIDE_SERVER);
    EXPECT_EQ(std::string(sent[1].data.begin() + 4, sent[1].data.end()), "info 33");
    // 2000 characters do not fit, so the packet is filled exactly to its limit, marker included.
    EXPECT_EQ(sent[2].data.size(), static_cast<size_t>(MAX_SENT_PACKETLEN));
}

// Receivers refuse a datagram that fills their 1400-byte buffer, so no send reaches 1400:
// unreliable data that would make the packet that long is left out, one byte less goes along.
TEST_F(Channel, NoPacketFillsTheReceiversBuffer)
{
    struct {
        const char* name;
        bool from_client;   // the client's header carries the pelport too
        int reliable;
        // The unreliable size is worked out from this. The first row has 8 header and 600 reliable
        // bytes, which leaves 1400 - 608 = 792.
        int total;          // the packet's length were everything sent
        bool unreliable_goes;
    } cases[] = {
        {"server, full length", false, 600, MAX_PACKETLEN, false},
        {"server, one byte less", false, 600, MAX_PACKETLEN - 1, true},
        {"client, full length", true, MAX_MSGLEN, MAX_PACKETLEN, false},
        {"client, one byte less", true, 0, MAX_PACKETLEN - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs newly opened channels, so the fixture's own steps are called by hand,
        // with a matching TearDown at the end of the row.
        SetUp();
        netchan_t* from = c.from_client ? &client : &server;
        int header = c.from_client ? 10 : 8;
        std::string reliable(static_cast<size_t>(c.reliable), 'r');
        if (c.reliable) SZ_Write(&from->message, reliable.data(), c.reliable);
        SendText(from, std::string(static_cast<size_t>(c.total - header - c.reliable), 'u'));
        auto sent = Take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_LT(sent[0].data.size(), static_cast<size_t>(MAX_PACKETLEN));
        EXPECT_EQ(sent[0].data.size(), static_cast<size_t>(c.unreliable_goes ? c.total : header + c.reliable));
        TearDown();
    }
    // The framework runs TearDown once more after the body, so the fixture is set up again to
    // match it.
    SetUp();
}

}  // namespace
