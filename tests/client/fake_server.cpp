/*
 * Plays the server's end of the client's UDP protocol, and builds small server messages and model
 * files as raw bytes. Incoming packets all pass through Receive, which remembers the sender; the
 * text and sequenced readers filter what it returns, and outgoing packets all leave through
 * SendRaw to that remembered address. A test therefore has to receive something, or adopt another
 * server's peer, before it can send. ReceiveSequenced also records the client's sequence number
 * and reliable toggle, which SendReliable echoes once acknowledging is on. ParseAsPacket uses no
 * socket and feeds bytes straight to the client's parser.
 */
#include "tests/client/fake_server.h"

#include "client/cl_local.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace dvxtest {

MessageBytes& MessageBytes::Byte(int v)
{
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
}
// Low byte first, and negative values keep their two's complement bits: Short(-2) appends FE FF.
MessageBytes& MessageBytes::Short(int v) { return Byte(v & 0xFF).Byte((v >> 8) & 0xFF); }
MessageBytes& MessageBytes::Long(int v) { return Short(v & 0xFFFF).Short((v >> 16) & 0xFFFF); }
MessageBytes& MessageBytes::String(const std::string& s)
{
    for (char c : s) Byte(static_cast<unsigned char>(c));
    return Byte(0);
}
MessageBytes& MessageBytes::Raw(const std::vector<uint8_t>& b)
{
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}

FakeServer::FakeServer()
{
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so several servers can run at once; getsockname
    // then reads back which one it chose.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

FakeServer::~FakeServer()
{
    if (fd_ >= 0) close(fd_);
}

bool FakeServer::Receive(std::vector<uint8_t>* packet, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        // A time-out or an interrupted wait goes back to the deadline check, which alone decides
        // when to give up.
        if (poll(&p, 1, left) <= 0) continue;
        // Larger than the biggest UDP payload over IPv4, so no datagram is cut short.
        uint8_t buf[70000];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        // The latest sender becomes the peer, even when a caller goes on to discard the packet.
        std::memcpy(peer_, &from, sizeof from);
        have_peer_ = true;
        packet->assign(buf, buf + n);
        return true;
    }
}

std::string FakeServer::ReceiveText(const std::string& prefix, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint8_t> p;
    while (std::chrono::steady_clock::now() < deadline) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        // The deadline can pass between the loop test and this call, hence the floor of 1 ms.
        // Skipped packets use up the same time budget instead of restarting it.
        if (!Receive(&p, left > 0 ? left : 1)) return "";
        if (p.size() < 4 || p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF || p[3] != 0xFF) continue;
        std::string text(p.begin() + 4, p.end());
        // Texts with another prefix are dropped, not kept for a later call; an empty prefix
        // accepts any text.
        if (text.compare(0, prefix.size(), prefix) == 0) return text;
    }
    return "";
}

bool FakeServer::ReceiveSequenced(std::vector<uint8_t>* payload, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint8_t> p;
    while (std::chrono::steady_clock::now() < deadline) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (!Receive(&p, left > 0 ? left : 1)) return false;
        if (p.size() >= 4 && p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF) continue;
        if (p.size() < 10) continue;
        // The top byte is shifted as unsigned because shifting it into bit 31 of an int could
        // overflow.
        uint32_t word = static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
        // The low 30 bits are the sequence, and bit 31 marks reliable data. With client_sequence_
        // at 4, word 0x80000005 stores 5 and flips the toggle; the same packet arriving again
        // changes neither, though its payload is still returned.
        if ((word & 0x3FFFFFFF) > client_sequence_) {
            client_sequence_ = word & 0x3FFFFFFF;
            if (word & 0x80000000u) client_reliable_ ^= 1;
        }
        payload->assign(p.begin() + 10, p.end());
        return true;
    }
    return false;
}

bool FakeServer::AwaitMoveAcknowledging(int frame, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint8_t> payload;
    while (std::chrono::steady_clock::now() < deadline) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (!ReceiveSequenced(&payload, left > 0 ? left : 1)) return false;
        // clmsg_move, its checksum byte, then the acknowledged frame as a little-endian long
        for (size_t at = 0; at + 6 <= payload.size(); at++) {
            // The move may follow other messages in the payload, so each offset is tried. Frame
            // 300 matches 02, any checksum, then 2C 01 00 00.
            if (payload[at] == 2 && payload[at + 2] == (frame & 0xFF) && payload[at + 3] == ((frame >> 8) & 0xFF) &&
                payload[at + 4] == ((frame >> 16) & 0xFF) && payload[at + 5] == ((frame >> 24) & 0xFF))
                return true;
        }
    }
    return false;
}

void FakeServer::SendRaw(const std::vector<uint8_t>& bytes)
{
    if (!have_peer_) return;
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(peer_), sizeof(sockaddr_in));
}

void FakeServer::SendText(const std::string& text)
{
    std::vector<uint8_t> b = {0xFF, 0xFF, 0xFF, 0xFF};
    b.insert(b.end(), text.begin(), text.end());
    SendRaw(b);
}

void FakeServer::SendReliable(const MessageBytes& message)
{
    reliable_bit_ ^= 1;
    MessageBytes packet;
    packet.Long(static_cast<int>((static_cast<uint32_t>(sequence_++) & 0x3FFFFFFF) |
                                 (static_cast<uint32_t>(reliable_bit_) << 31)));
    // Sequence 5 with the toggle set goes out as 0x80000005. The values date from the last
    // ReceiveSequenced, so client packets still waiting unread are not acknowledged.
    packet.Long(acknowledge_ ? static_cast<int>(client_sequence_ | (static_cast<uint32_t>(client_reliable_) << 31)) : 0);
    packet.Raw(message.bytes);
    SendRaw(packet.bytes);
}

void FakeServer::AdoptPeer(const FakeServer& other)
{
    // Copies the address as it is now; later changes in the other server are not followed. The
    // client sees these packets come from a different port.
    std::memcpy(peer_, other.peer_, sizeof peer_);
    have_peer_ = other.have_peer_;
}

std::string FakeServer::Handshake(int challenge)
{
    if (ReceiveText("getchallenge").empty()) return "";
    // A client that connects again opens a fresh channel.
    sequence_ = 1;
    reliable_bit_ = 0;
    // A count left from the old channel would make the new channel's low numbers look like
    // repeats, and the toggle would stop following the client.
    client_sequence_ = 0;
    client_reliable_ = 0;
    SendText("challenge " + std::to_string(challenge));
    std::string line = ReceiveText("connect ");
    if (line.empty()) return "";
    SendText("client_connect");
    return line;
}

MessageBytes ServerData(int protocol, int player)
{
    MessageBytes m;
    m.Byte(14).Long(protocol).Long(7).Byte(0).String("").Short(player).String("box");
    return m;
}

MessageBytes EmptyFrame(int number, bool wide)
{
    MessageBytes m;
    m.Byte(22).Long(number).Long(-1).Byte(0).Byte(0);
    m.Byte(19).Short(0x2000);
    // The width must match what the client expects, or the fields after it are read one byte off.
    if (wide)
        m.Short(0);
    else
        m.Byte(0);
    m.Byte(0).Long(0);
    m.Byte(20).Short(0);
    return m;
}

std::string Md2(int count, int offset, const std::vector<std::string>& skins, size_t size)
{
    // The size must be at least 48, since the header writes below reach byte 47 unchecked.
    std::string b(size, '\0');
    std::memcpy(b.data(), "IDP2", 4);
    auto put = [&](size_t at, int v) {
        for (int i = 0; i < 4; i++) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    put(20, count);
    put(44, offset);
    // Name slots are 64 bytes apart: with offset 68, the second name starts at 132. The count in
    // the header is independent of the names given, so a file can promise more than it holds.
    for (size_t i = 0; i < skins.size(); i++)
        if (offset + 64 * i + skins[i].size() <= size)   // a short file keeps what fits
            std::memcpy(b.data() + offset + 64 * i, skins[i].c_str(), skins[i].size());
    return b;
}

std::string ParseAsPacket(const MessageBytes& m)
{
    MSG_ResetNetMessage();
    // Writing appends to the shared net_message, so it is emptied first to keep an earlier
    // packet's bytes out of this parse.
    SZ_Clear(&net_message);
    SZ_Write(&net_message, m.bytes.data(), static_cast<int>(m.bytes.size()));
    MSG_BeginReading(&net_message);
    try {
        CL_ProcessPacket(&net_message);
    } catch (const com_unwind_t&) {
        return Com_LastError();
    }
    return "";
}

}  // namespace dvxtest
