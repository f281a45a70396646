// A scripted server on a UDP socket for client tests: it answers the handshake by hand and
// sends hand-built server messages, so each test controls every byte the client reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dvxtest {

// Little-endian message bytes.
struct MessageBytes {
    std::vector<uint8_t> bytes;
    MessageBytes& Byte(int v);
    MessageBytes& Short(int v);
    MessageBytes& Long(int v);
    MessageBytes& String(const std::string& s);
    MessageBytes& Raw(const std::vector<uint8_t>& b);
};

// Runs the bytes through the client's packet parser as one received packet; the error text it
// raised, "" when none.
std::string ParseAsPacket(const MessageBytes& m);

class FakeServer {
public:
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // How long a receive waits by default: a client on a loaded machine may take many seconds
    // to start or to answer.
    static constexpr int kPatientMs = 60000;

    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Next packet from anyone, within the time; false when none came.
    bool Receive(std::vector<uint8_t>* packet, int timeout_ms = kPatientMs);
    // Next connectionless text (packets without the 0xFF header are skipped), "" on time-out.
    std::string ReceiveText(const std::string& prefix, int timeout_ms = kPatientMs);
    // Next sequenced packet's payload after the client header (10 bytes); false on time-out.
    bool ReceiveSequenced(std::vector<uint8_t>* payload, int timeout_ms = kPatientMs);

    // Reads the client's sequenced packets until a move (clmsg_move) acknowledges the frame:
    // the client is active. False when none came in time.
    bool AwaitMoveAcknowledging(int frame, int timeout_ms = kPatientMs);

    void SendText(const std::string& text);
    void SendRaw(const std::vector<uint8_t>& bytes);
    // A sequenced packet whose data is reliable.
    void SendReliable(const MessageBytes& message);

    // Sends to the client another fake server talks to.
    void AdoptPeer(const FakeServer& other);

    // From now on every sent packet acknowledges the client's last sequenced packet and its
    // reliable data, so that the client's next reliable message goes out.
    void AcknowledgeClient() { acknowledge_ = true; }

    // Answers getchallenge and connect, on a fresh channel; returns the connect line.
    std::string Handshake(int challenge = 1234);

private:
    int fd_ = -1;
    int port_ = 0;
    bool have_peer_ = false;
    uint8_t peer_[16] = {};   // sockaddr_in of the client
    int sequence_ = 1;
    int reliable_bit_ = 0;
    bool acknowledge_ = false;
    uint32_t client_sequence_ = 0;
    int client_reliable_ = 0;   // toggles with each reliable packet received
};

// A model file of size bytes that is only an MD2 header (68 bytes) and a table of count skin
// names at offset.
std::string Md2(int count, int offset, const std::vector<std::string>& skins, size_t size);

// Server data under protocol 32 with game folder "" and the level "box".
MessageBytes ServerData(int protocol, int player = 0);
// A frame without delta, the player state with only the gun index, and no entities.
MessageBytes EmptyFrame(int number, bool wide = false);

}  // namespace dvxtest
