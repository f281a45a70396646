// Network channel: packet numbering and acknowledgement, the one reliable message in flight and
// its retransmission, extended buffers with fragmented sends and reassembly, and connectionless
// packets. Owns netchan_t and the packet header.
#include "common/net_chan.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/msg.h"
#include "shared/byteorder.h"

namespace {

constexpr uint32_t SEQUENCE_MASK = 0x3FFFFFFF;   // packet numbers travel in 30 bits
// The top two bits of the first header word are flags, so 0xC0000005 is packet 5, reliable and
// fragmented. In the second word bit 31 carries the reliable toggle being acknowledged.
constexpr uint32_t FRAGMENT_BIT = 0x40000000;
constexpr uint32_t RELIABLE_BIT = 0x80000000;
// Fragment length word: 15 bits of length and a flag on top. 0x8400 means 1024 bytes with more to
// follow, 0x0400 the same length as the last piece.
constexpr int FRAGMENT_LENGTH_MASK = 0x7FFF;
constexpr int FRAGMENT_MORE_BIT = 0x8000;
constexpr int HEADER_BYTES = 8;                  // the two words
constexpr int PELPORT_BYTES = 2;                 // client packets only

// Null until Netchan_Init runs, which is why the accessors below test the pointers.
cvar_t* showpackets;
cvar_t* showdrop;
cvar_t* pelport;

bool ShowPackets() { return showpackets && showpackets->value != 0; }
bool ShowDrop() { return showdrop && showdrop->value != 0; }
int PelportValue() { return pelport ? static_cast<int>(pelport->value) & 0xFFFF : 0; }

// Writes 8 bytes, plus 2 on a client channel. Netchan_Receive skips the same amounts, so a change
// to the layout has to be made in both places.
void PutHeader(szbuf_t* sb, const netchan_t* chan, uint32_t w1)
{
    // Acknowledges the peer: its newest accepted packet number with our copy of its reliable
    // toggle on top. Number 12 with toggle 1 gives 0x8000000C.
    uint32_t w2 = (static_cast<uint32_t>(chan->incoming_sequence) & SEQUENCE_MASK) |
                  (static_cast<uint32_t>(chan->incoming_reliable_sequence & 1) << 31);
    MSG_PutLong(sb, static_cast<int>(w1));
    MSG_PutLong(sb, static_cast<int>(w2));
    if (chan->sock == NET_SIDE_CLIENT) MSG_PutShort(sb, PelportValue());
}

byte* ReliableStorage(netchan_t* chan) { return chan->extended ? chan->ext_reliable : chan->reliable_buf; }

// Leaves chan->message pointing at the freed ext_message when the channel was extended, so a
// caller must set that buffer up again before anything is written to it.
void FreeExtended(netchan_t* chan)
{
    std::free(chan->ext_message);
    std::free(chan->ext_reliable);
    std::free(chan->frag_send);
    std::free(chan->frag_recv);
    chan->ext_message = chan->ext_reliable = chan->frag_send = chan->frag_recv = nullptr;
}

// Sequence 0 stands for "nothing being reassembled"; real numbers start at 1, so no fragment can
// match it.
void ClearReassembly(netchan_t* chan)
{
    chan->fragment_sequence = 0;
    chan->fragment_bytes = 0;
    chan->fragment_reliable = 0;
}

// Accounting of an accepted packet: drops, the reliable acknowledgement, the new numbers.
void Accept(netchan_t* chan, int sequence, int reliable, int ack, int ack_reliable)
{
    // With 10 as the last accepted number, packet 13 gives 2 dropped, packet 11 gives 0.
    chan->dropped = sequence - chan->incoming_sequence - 1;
    if (chan->dropped > 0 && ShowDrop())
        Com_PrintArea(LOG_AREA_NET, "%s:Dropped %i packets at %i\n", NET_AddressToText(chan->remote_address),
                      chan->dropped, sequence);
    // The peer echoes the toggle of the last reliable message it took. Equality empties the slot,
    // which lets Netchan_Send load the next pending message.
    if (ack_reliable == chan->reliable_sequence) chan->reliable_length = 0;   // it arrived
    chan->incoming_sequence = sequence;
    chan->incoming_acknowledged = ack;
    chan->incoming_reliable_acknowledged = ack_reliable;
    // The flipped toggle goes out in our next header and is the acknowledgement. Flipping it twice
    // for one message would make the peer resend data already handled.
    if (reliable) chan->incoming_reliable_sequence ^= 1;
    chan->last_received = NET_Milliseconds();
}

// Joins the reliable data and the unreliable data behind it into frag_send, then cuts the result
// into pieces that share one packet number. The receiver hands on the message only when the last
// piece is in.
void SendFragments(netchan_t* chan, bool send_reliable, int length, const byte* data)
{
    int sequence = chan->outgoing_sequence;
    int reliable = send_reliable ? chan->reliable_length : 0;
    // frag_send holds extended_size bytes. Reliable data keeps its full length and the tail of the
    // unreliable data is cut.
    if (reliable + length > chan->extended_size) length = chan->extended_size - reliable;

    byte* whole = chan->frag_send;
    if (reliable) {
        std::memcpy(whole, ReliableStorage(chan), static_cast<size_t>(reliable));
        chan->last_reliable_sequence = sequence;
    }
    if (length > 0) std::memcpy(whole + reliable, data, static_cast<size_t>(length));
    int total = reliable + (length > 0 ? length : 0);
    // Advanced once for the whole message; the loop keeps using the saved number, by which the
    // receiver knows that the pieces belong together.
    chan->outgoing_sequence++;
    chan->last_sent = NET_Milliseconds();

    uint32_t w1 = (static_cast<uint32_t>(sequence) & SEQUENCE_MASK) | FRAGMENT_BIT | (send_reliable ? RELIABLE_BIT : 0);
    // A total of two fragment sizes plus 10 bytes makes three pieces, the last of 10. A total of
    // exactly two sizes makes two: the "more" flag needs strictly more than one size left, so no
    // empty piece follows.
    for (int offset = 0; offset < total; offset += NETCHAN_FRAGMENT_SIZE) {
        byte packet[MAX_SENT_PACKETLEN];
        szbuf_t sb;
        SZ_Init(&sb, packet, sizeof packet);
        PutHeader(&sb, chan, w1);
        int left = total - offset;
        int piece = left > NETCHAN_FRAGMENT_SIZE ? NETCHAN_FRAGMENT_SIZE : left;
        MSG_PutLong(&sb, offset);
        MSG_PutShort(&sb, piece | (left > NETCHAN_FRAGMENT_SIZE ? FRAGMENT_MORE_BIT : 0));
        SZ_Write(&sb, whole + offset, piece);
        NET_SendPacket(chan->sock, sb.cursize, sb.data, chan->remote_address);
    }
    if (ShowPackets())
        Com_PrintArea(LOG_AREA_NET, "send frag %4i : s=%i reliable=%i ack=%i rack=%i\n", total, sequence,
                      send_reliable ? chan->reliable_sequence : 0, chan->incoming_sequence,
                      chan->incoming_reliable_sequence);
}

}  // namespace

void Netchan_Init()
{
    showpackets = Cvar_FindOrCreate("showpackets", "0", 0);
    showdrop = Cvar_FindOrCreate("showdrop", "0", 0);
    char port[16];
    // The clock's low 16 bits become the default, which fits the two-byte header field.
    std::snprintf(port, sizeof port, "%i", NET_Milliseconds() & 0xFFFF);
    pelport = Cvar_FindOrCreate("pelport", port, CVAR_WRITE_PROTECTED);
}

void Netchan_SendConnectionless(int sock, int length, const void* data, net_address_t to)
{
    byte packet[MAX_SENT_PACKETLEN];
    szbuf_t sb;
    SZ_Init(&sb, packet, sizeof packet);
    // Sets all 32 bits of the word where a channel packet has its number and flags, marking the
    // packet as connectionless.
    MSG_PutLong(&sb, -1);
    if (length > sb.maxsize - sb.cursize) {
        Com_PrintAreaDebug(LOG_AREA_NET, "Netchan_SendConnectionless: %i bytes do not fit a packet; not sent\n", length);
        return;
    }
    if (length > 0) SZ_Write(&sb, data, length);
    NET_SendPacket(sock, sb.cursize, sb.data, to);
}

void Netchan_SendConnectionlessText(int sock, net_address_t to, const char* format, ...)
{
    // Cut to what fits after the four marker bytes, so long text is shortened, never fatal.
    char text[MAX_SENT_PACKETLEN - 4 + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the uncut text would have had, so the length is measured from
    // the buffer. The terminator is not sent.
    Netchan_SendConnectionless(sock, static_cast<int>(std::strlen(text)), text, to);
}

// Clears the whole record without freeing anything. A channel that is still extended must go
// through Netchan_DisableDVX first, or its four buffers are lost.
void Netchan_Open(int sock, netchan_t* chan, net_address_t address, int port_tag)
{
    *chan = {};
    chan->sock = sock;
    chan->remote_address = address;
    chan->pelport = port_tag & 0xFFFF;
    chan->last_received = NET_Milliseconds();
    // The receiving side starts at 0 and accepts only higher numbers, so a first packet numbered 0
    // would be rejected as old.
    chan->outgoing_sequence = 1;
    SZ_Init(&chan->message, chan->message_buf, MAX_MSGLEN);
    chan->message.allowoverflow = 1;
}

// Switches to heap buffers, or resizes them if the channel is already extended. The size is
// clamped first, and asking for the current size changes nothing.
void Netchan_EnableDVX(netchan_t* chan, int size)
{
    if (size < MAX_PACKETLEN) size = MAX_PACKETLEN;
    if (size > MAX_NET_MESSAGE) size = MAX_NET_MESSAGE;
    if (chan->extended && chan->extended_size == size) return;

    // All four buffers are allocated before the channel is touched, so a failure leaves it as it
    // was.
    byte* fresh[4];
    bool failed = false;
    for (byte*& b : fresh) {
        b = static_cast<byte*>(std::calloc(static_cast<size_t>(size), 1));
        failed |= !b;
    }
    if (failed) {
        for (byte* b : fresh) std::free(b);
        Com_RaiseError(ERR_FATAL, "Netchan_EnableDVX: out of memory (%i)", size);
    }

    // Room for headers is held back, so a full message buffer is smaller than the extended size.
    int capacity = size - NETCHAN_HEADER_ROOM;
    // Pending data moves along when it fits; otherwise it is dropped.
    int pending = chan->message.cursize <= capacity ? chan->message.cursize : 0;
    if (pending) std::memcpy(fresh[0], chan->message.data, static_cast<size_t>(pending));
    int reliable = chan->reliable_length <= capacity ? chan->reliable_length : 0;
    // Both copies must precede FreeExtended: on a resize the sources are the old heap buffers, and
    // ReliableStorage still chooses by the old extended flag.
    if (reliable) std::memcpy(fresh[1], ReliableStorage(chan), static_cast<size_t>(reliable));

    FreeExtended(chan);
    chan->ext_message = fresh[0];
    chan->ext_reliable = fresh[1];
    chan->frag_send = fresh[2];
    chan->frag_recv = fresh[3];
    // Carried across SZ_Init so that an overflow before the switch still reaches Netchan_Send.
    int overflowed = chan->message.overflowed;
    SZ_Init(&chan->message, chan->ext_message, capacity, chan->message.protocol);
    chan->message.allowoverflow = 1;
    chan->message.overflowed = overflowed;
    chan->message.cursize = pending;
    chan->reliable_length = reliable;
    chan->extended = 1;
    chan->extended_size = size;
    ClearReassembly(chan);
}

// Moves the channel back to its built-in buffers. Pending or reliable data longer than MAX_MSGLEN
// is dropped whole, not cut.
void Netchan_DisableDVX(netchan_t* chan)
{
    if (!chan || !chan->extended) return;
    int pending = chan->message.cursize <= MAX_MSGLEN ? chan->message.cursize : 0;
    if (pending) std::memcpy(chan->message_buf, chan->ext_message, static_cast<size_t>(pending));
    int reliable = chan->reliable_length <= MAX_MSGLEN ? chan->reliable_length : 0;
    if (reliable) std::memcpy(chan->reliable_buf, chan->ext_reliable, static_cast<size_t>(reliable));

    FreeExtended(chan);
    chan->extended = 0;
    chan->extended_size = 0;
    ClearReassembly(chan);
    int overflowed = chan->message.overflowed;
    SZ_Init(&chan->message, chan->message_buf, MAX_MSGLEN, chan->message.protocol);
    chan->message.allowoverflow = 1;
    chan->message.overflowed = overflowed;
    chan->message.cursize = pending;
    chan->reliable_length = reliable;
}

// Sends one numbered message, even with no data, since the header alone carries acknowledgements.
// Reliable data goes first; what is written to chan->message while an earlier reliable message is
// unacknowledged waits there.
void Netchan_Send(netchan_t* chan, int length, const void* data)
{
    if (length < 0 || !data) length = 0;
    if (chan->message.overflowed) {
        chan->fatal_error = 1;
        Com_PrintArea(LOG_AREA_NET, "%s:Outgoing message overflow\n", NET_AddressToText(chan->remote_address));
        return;
    }

    // The peer saw a packet sent after our reliable data without acknowledging it: resend.
    bool send_reliable = chan->last_reliable_sequence < chan->incoming_acknowledged &&
                         chan->incoming_reliable_acknowledged != chan->reliable_sequence;

    // The slot is free only after Accept has seen the acknowledgement. Flipping the toggle from 0
    // to 1 marks the new message, and the peer confirms it by returning 1.
    if (!chan->reliable_length && chan->message.cursize) {
        // The reliable copy has the message buffer's size.
        assert(chan->message.cursize <= chan->message.maxsize);
        std::memcpy(ReliableStorage(chan), chan->message.data, static_cast<size_t>(chan->message.cursize));
        chan->reliable_length = chan->message.cursize;
        chan->message.cursize = 0;
        chan->reliable_sequence ^= 1;
        assert(chan->reliable_sequence == 0 || chan->reliable_sequence == 1);
        send_reliable = true;
    }

    int total = (send_reliable ? chan->reliable_length : 0) + length;
    if (chan->extended && total > NETCHAN_FRAGMENT_SIZE) {
        SendFragments(chan, send_reliable, length, static_cast<const byte*>(data));
        return;
    }

    byte packet[MAX_SENT_PACKETLEN];
    szbuf_t sb;
    SZ_Init(&sb, packet, sizeof packet);
    int sequence = chan->outgoing_sequence;
    PutHeader(&sb, chan, (static_cast<uint32_t>(sequence) & SEQUENCE_MASK) | (send_reliable ? RELIABLE_BIT : 0));
    chan->outgoing_sequence++;
    chan->last_sent = NET_Milliseconds();

    if (send_reliable) {
        SZ_Write(&sb, ReliableStorage(chan), chan->reliable_length);
        // Basis of the resend test. If reliable data left in packet 7 and the peer acknowledges 8
        // with the old toggle, 7 < 8 triggers a resend; an acknowledgement of 6 does not.
        chan->last_reliable_sequence = sequence;
    }
    // Unreliable data that does not fit behind the reliable part is left out whole; the packet
    // still goes out.
    if (length && sb.maxsize - sb.cursize >= length) SZ_Write(&sb, data, length);

    NET_SendPacket(chan->sock, sb.cursize, sb.data, chan->remote_address);

    if (ShowPackets()) {
        if (send_reliable)
            Com_PrintArea(LOG_AREA_NET, "send %4i : s=%i reliable=%i ack=%i rack=%i\n", sb.cursize, sequence,
                          chan->reliable_sequence, chan->incoming_sequence, chan->incoming_reliable_sequence);
        else
            Com_PrintArea(LOG_AREA_NET, "send %4i : s=%i ack=%i rack=%i\n", sb.cursize, sequence,
                          chan->incoming_sequence, chan->incoming_reliable_sequence);
    }
}

// Returns 1 when msg is ready to parse from readcount, 0 when the packet is to be ignored or is a
// fragment of an unfinished message. A finished fragmented message leaves msg pointing into the
// channel's own buffer.
int Netchan_Receive(netchan_t* chan, szbuf_t* msg)
{
    MSG_BeginReading(msg);
    uint32_t w1 = static_cast<uint32_t>(MSG_GetLong(msg));
    uint32_t w2 = static_cast<uint32_t>(MSG_GetLong(msg));
    msg->readcount = chan->sock == NET_SIDE_SERVER ? HEADER_BYTES + PELPORT_BYTES : HEADER_BYTES;
    // A packet too short for its header carries no numbers worth trusting.
    if (msg->cursize < msg->readcount) return 0;

    int sequence = static_cast<int>(w1 & SEQUENCE_MASK);
    int reliable = (w1 & RELIABLE_BIT) ? 1 : 0;
    bool fragment = (w1 & FRAGMENT_BIT) != 0;
    int ack = static_cast<int>(w2 & SEQUENCE_MASK);
    int ack_reliable = (w2 & RELIABLE_BIT) ? 1 : 0;
    const char* from = NET_AddressToText(chan->remote_address);

    if (ShowPackets()) {
        if (reliable)
            Com_PrintArea(LOG_AREA_NET, "recv %4i : s=%i%s reliable=%i ack=%i rack=%i\n", msg->cursize, sequence,
                          fragment ? "(frag)" : "", chan->incoming_reliable_sequence ^ 1, ack, ack_reliable);
        else
            Com_PrintArea(LOG_AREA_NET, "recv %4i : s=%i%s ack=%i rack=%i\n", msg->cursize, sequence,
                          fragment ? "(frag)" : "", ack, ack_reliable);
    }

    if (sequence <= chan->incoming_sequence) {
        // Download pieces may overtake each other; the client takes them anyway.
        if (chan->sock == NET_SIDE_CLIENT && !reliable && !fragment && msg->readcount < msg->cursize) {
            // Peeks without moving readcount, so the parser still reads this command byte.
            int first = msg->data[msg->readcount];
            if (first == svc_pushdownload || first == svc_xdownload) {
                if (ShowDrop()) Com_PrintArea(LOG_AREA_NET, "Recovered out of order download packet\n");
                chan->dropped = 0;
                // Accept is skipped, so an old packet cannot turn back the sequence numbers or the
                // acknowledgements.
                return 1;
            }
        }
        if (ShowDrop())
            Com_PrintArea(LOG_AREA_NET, "%s:Out of order packet %i at %i\n", from, sequence, chan->incoming_sequence);
        return 0;
    }

    if (!fragment) {
        Accept(chan, sequence, reliable, ack, ack_reliable);
        return 1;
    }

    if (!chan->extended) return 0;
    int offset = MSG_GetLong(msg);
    int word = MSG_GetShort(msg);
    int length = word & FRAGMENT_LENGTH_MASK;
    bool more = (word & FRAGMENT_MORE_BIT) != 0;
    // The offset is taken as unsigned and summed in 64 bits: 0xFFFFFFFF plus 10 would wrap to 9 in
    // 32 bits and pass the size limit.
    bool bad = MSG_ReadPastEnd(msg) || length == 0 || msg->cursize - msg->readcount < length ||
               static_cast<uint64_t>(static_cast<uint32_t>(offset)) + static_cast<uint64_t>(length) >
                   static_cast<uint64_t>(chan->extended_size);
    if (bad) {
        if (ShowDrop()) Com_PrintArea(LOG_AREA_NET, "%s:Bad fragment header\n", from);
        return 0;
    }

    // Only one message is gathered at a time; a fragment with another number discards what was
    // collected.
    if (sequence != chan->fragment_sequence) {
        chan->fragment_sequence = sequence;
        chan->fragment_reliable = reliable;
        chan->fragment_bytes = 0;
    }
    if (offset < chan->fragment_bytes) return 0;   // a repeat
    if (offset > chan->fragment_bytes) {
        if (ShowDrop())
            Com_PrintArea(LOG_AREA_NET, "%s:Out-of-order fragment (%u != %i)\n", from, static_cast<unsigned>(offset),
                          chan->fragment_bytes);
        // Later pieces of this message fail here too, as their offsets are above 0. Nothing was
        // acknowledged, so the peer will send any reliable part again.
        ClearReassembly(chan);
        return 0;
    }

    std::memcpy(chan->frag_recv + chan->fragment_bytes, msg->data + msg->readcount, static_cast<size_t>(length));
    chan->fragment_bytes += length;
    msg->readcount += length;
    if (more) return 0;

    // Accepted only with the last piece. Advancing incoming_sequence earlier would make the
    // remaining pieces, which have the same number, look old.
    Accept(chan, sequence, reliable, ack, ack_reliable);
    msg->data = chan->frag_recv;
    msg->maxsize = chan->extended_size;
    msg->cursize = chan->fragment_bytes;
    msg->readcount = 0;
    chan->fragment_sequence = 0;
    return 1;
}
