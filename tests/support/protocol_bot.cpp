// The protocol bot: handshake, sign-on chain, moves and string commands out, and every server
// record it knows decoded in (prints, stuffed text, server data, configstrings, baselines,
// sounds, frames with their player state and entity deltas).
#include "tests/support/protocol_bot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "client/scene/scene.h"
#include "shared/game_api.h"
#include "common/common.h"
#include "common/net.h"
#include "common/oob.h"
#include "shared/protocol.h"

namespace dvxbot {

namespace {

// The bot whose packet the engine's channel is sending right now.
ProtocolBot* sending;
// SendPacket sets these just before it calls the engine and SendHook reads them back during that
// call; a descriptor of -1 means no bot is sending. They are plain globals shared by all bots, so
// two bots must not send from different threads at once.
int sending_fd = -1;
int sending_port = 0;
int next_pelport = 40000;
// After this much silence on a connected channel, Service and WaitFor send an empty packet.
constexpr int KEEPALIVE_MS = 20;
constexpr int RESEND_MS = 250;

void SendDatagram(int fd, int port, const void* data, int length)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// The steady clock keeps timeouts and resend periods right even if the system time is changed
// during a test.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The low 16 bits are taken as signed, a full turn being 65536 steps: 0x4000 gives 90 degrees and
// 0xC000 gives -90.
float Angle16(int v) { return static_cast<float>(static_cast<int16_t>(v)) * (360.0f / 65536.0f); }
// A signed byte in quarter steps: 0xFC is -4 and gives -1.0, so the range is -32 to 31.75.
float Quarter(int v) { return static_cast<float>(static_cast<int8_t>(v)) * 0.25f; }

// Saturates instead of wrapping, so 40000 becomes 32767 and not a negative number.
int16_t Clamp16(int v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace

// The seed is read from options_ because the parameter has already been moved from; this relies on
// options_ being declared before random_. The same seed and the same order of Chance calls repeat
// the same faults.
ProtocolBot::ProtocolBot(BotOptions options) : options_(std::move(options)), random_(options_.seed * 2654435761u + 1)
{
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // A local_host that does not parse falls back to 127.0.0.1. The port stays zero, so the system
    // picks a free one and bots never compete for it; Port() asks for it later.
    if (inet_pton(AF_INET, options_.local_host.c_str(), &a.sin_addr) != 1) a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Asks for a larger receive buffer, since packets pile up in the socket while the test does
    // other work between pumps.
    int size = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // The mask keeps the number within 16 bits as the counter grows, so bots made one after
    // another get different values until it wraps.
    pelport_ = next_pelport++ & 0xFFFF;
    NET_SetSendHook(SendHook);
}

// Takes a packet only while SendPacket is running and only for the client side; server packets of
// the same process are declined with false. The address is ignored because the port of the current
// bot was stored beforehand.
bool ProtocolBot::SendHook(int side, int length, const void* data, net_address_t to)
{
    (void)to;
    if (side != NET_SIDE_CLIENT || sending_fd < 0) return false;
    // Only channel packets meet the link faults. Handshake packets go straight to the socket,
    // which is why they do not depend on send_loss, duplicate or reorder.
    if (sending && sending->sending_channel_) sending->Transmit(data, length);
    else SendDatagram(sending_fd, sending_port, data, length);
    return true;
}

// Draws only when the share is set, so a link without faults keeps the loss sequence it had.
bool ProtocolBot::Chance(double share)
{
    if (share <= 0) return false;
    random_ = random_ * 1103515245u + 12345u;
    // Compares 15 bits of the generator state, 0 to 32767, with the scaled share: 0.25 accepts
    // values below 8192, and 1.0 accepts every value.
    return ((random_ >> 16) & 0x7FFF) < share * 32768;
}

// The bot's side of the lossy link: a packet may be lost, sent twice, or held back to go out
// after the next one.
void ProtocolBot::Transmit(const void* data, int length)
{
    // Loss is decided first, so a lost packet is neither held back nor able to release the one
    // that is waiting.
    if (Chance(options_.send_loss)) return;
    const byte* bytes = static_cast<const byte*>(data);
    std::vector<byte> packet(bytes, bytes + (length > 0 ? length : 0));
    // At most one packet is held at a time. If A is held, the next packet B that is not lost goes
    // out first and A follows it; without such a B, A stays in held_out_.
    if (held_out_.empty() && Chance(options_.reorder)) {
        held_out_ = std::move(packet);
        return;
    }
    int copies = Chance(options_.duplicate) ? 2 : 1;
    for (int i = 0; i < copies; i++) SendDatagram(fd_, server_port_, packet.data(), static_cast<int>(packet.size()));
    if (!held_out_.empty()) {
        SendDatagram(fd_, server_port_, held_out_.data(), static_cast<int>(held_out_.size()));
        held_out_.clear();
    }
}

ProtocolBot::~ProtocolBot()
{
    // The goodbye needs both the channel and the socket, so it has to come before they are shut
    // down below. It passes through Transmit like other channel packets and may therefore be lost
    // on a faulty link.
    if (connected_ && !disconnected_) SendCommand("disconnect");
    Netchan_DisableDVX(&chan_);
    if (fd_ >= 0) close(fd_);
}

int ProtocolBot::Port() const
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// Keeps the first text only, since later failures often follow from the first; the counter still
// goes up for each one.
void ProtocolBot::Fail(const std::string& text)
{
    failures_++;
    if (error_.empty()) error_ = text;
}

// Every send of the bot goes through the engine's packet layer with this bot's socket and
// its own pelport in the header.
void ProtocolBot::SendPacket(const void* data, int length, bool connectionless)
{
    // Any send counts as a sign of life, so it also puts off the next keepalive.
    last_send_ms_ = NowMs();
    sending = this;
    sending_fd = fd_;
    sending_port = server_port_;
    sending_channel_ = !connectionless;
    char tag[16];
    std::snprintf(tag, sizeof tag, "%d", pelport_);
    // The cvar is shared by the whole process, so it is set again before each send; otherwise the
    // packet could carry the number of whichever bot sent last.
    Cvar_SetForced("pelport", tag);
    if (connectionless) {
        net_address_t to{};
        NET_ParseAddress("127.0.0.1", &to);
        to.port = htons(static_cast<uint16_t>(server_port_));
        Netchan_SendConnectionless(NET_SIDE_CLIENT, length, data, to);
    } else {
        // With no data and length 0 this still sends a packet, which is how SendCommand,
        // SendUserinfo and the keepalives get queued reliable data out.
        Netchan_Send(&chan_, length, data);
    }
    sending = nullptr;
    sending_fd = -1;
    sending_channel_ = false;
}

// Never blocks: false means nothing is waiting or the read failed. An empty datagram returns true
// with an empty packet, so callers check the size before looking at the bytes.
bool ProtocolBot::ReceiveOne(std::vector<byte>& packet)
{
    byte buf[MAX_NET_MESSAGE];
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return false;
    packet.assign(buf, buf + n);
    return true;
}

// Runs in two stages told apart by have_challenge: ask for a challenge, then send the connect line
// built from it. Success leaves an open channel, and packets still waiting in the socket are left
// for Pump.
bool ProtocolBot::Connect(int port, int timeout_ms)
{
    server_port_ = port;
    std::string get = OOB_GETCHALLENGE_REQUEST;
    SendPacket(get.data(), static_cast<int>(get.size()), true);
    bool have_challenge = false;
    // Lives outside the loop so that a resend repeats exactly the line built from the accepted
    // challenge.
    char connect[OOB_LINE_CHARS] = "";
    long long until = NowMs() + timeout_ms;
    std::vector<byte> packet;
    long long asked = NowMs();
    while (NowMs() < until) {
        if (idle_) idle_();
        // Beside an in-process server each step ages its game: waiting out a withheld answer
        // with steps back to back would time out the players already on it.
        pollfd p{fd_, POLLIN, 0};
        poll(&p, 1, idle_ ? 1 : 10);
        while (ReceiveOne(packet)) {
            // Only connectionless packets, marked by four 0xFF bytes, matter before the channel
            // exists.
            if (packet.size() < 4 || std::memcmp(packet.data(), "\xff\xff\xff\xff", 4) != 0) continue;
            char line[OOB_LINE_CHARS];
            OOB_FirstLine(packet.data(), static_cast<int>(packet.size()), line, sizeof line);
            std::string text(line);
            // Only the first challenge is used. A resent question can bring a second answer, and
            // acting on it would change challenge_ after the connect line has gone out. The offset
            // 10 below is the length of "challenge ".
            if (!have_challenge && text.rfind("challenge ", 0) == 0) {
                have_challenge = true;
                challenge_ = std::atoi(text.c_str() + 10);
                char userinfo[OOB_USERINFO_CHARS];
                std::snprintf(userinfo, sizeof userinfo, "\\name\\%s\\rate\\%d\\msg\\0%s", options_.name.c_str(),
                              options_.rate, options_.userinfo_extra.c_str());
                OOB_FormatConnect(connect, sizeof connect, options_.protocol_word, pelport_, challenge_, userinfo,
                                  {false, options_.extended});
                SendPacket(connect, static_cast<int>(std::strlen(connect)), true);
                // Restarts the resend clock, so the connect gets its own full period before it is
                // repeated.
                asked = NowMs();
            } else if (text == OOB_CLIENT_CONNECT) {
                net_address_t to{};
                NET_ParseAddress("127.0.0.1", &to);
                to.port = htons(static_cast<uint16_t>(server_port_));
                // The channel must be open before connected_ is set, because Pump starts handing
                // packets to it from then on.
                Netchan_Open(NET_SIDE_CLIENT, &chan_, to, pelport_);
                connected_ = true;
                return true;
            } else if (text.rfind("print", 0) == 0) {
                // Skips the four marker bytes, then keeps what follows the first newline:
                // "print\nServer is full.\n" leaves "Server is full.\n" in error_. Without a
                // newline the text is empty. A refusal does not go through Fail, so Failures()
                // does not count it.
                const char* body = reinterpret_cast<const char*>(packet.data()) + 4;
                std::string all(body, packet.size() - 4);
                error_ = all.substr(all.find('\n') == std::string::npos ? all.size() : all.find('\n') + 1);
                return false;
            }
        }
        // Either question or its answer may be lost, and servers limit their answers per host:
        // ask again now and then, as a client does. Only after reading what came, so that an
        // answer already here is not asked for twice.
        if (NowMs() - asked >= RESEND_MS) {
            if (have_challenge) SendPacket(connect, static_cast<int>(std::strlen(connect)), true);
            else SendPacket(get.data(), static_cast<int>(get.size()), true);
            asked = NowMs();
        }
    }
    Fail(have_challenge ? "no answer to the connect" : "no answer to getchallenge");
    return false;
}

// Only the first command is sent here; the later ones are sent by Stuff as the server's texts are
// read inside WaitFor. A disconnect ends the wait early, and the last test then turns it into
// false unless a valid frame is held.
bool ProtocolBot::SignOn(int timeout_ms)
{
    SendCommand("new");
    return WaitFor([&] { return frame_.valid || disconnected_; }, timeout_ms) && frame_.valid;
}

// The record is built in a buffer of its own and then appended whole to the channel's message
// queue. The empty packet after it sends the queue at once instead of waiting for the next
// keepalive.
void ProtocolBot::SendCommand(const std::string& text)
{
    byte storage[MAX_PACKETLEN];
    szbuf_t sb;
    SZ_Init(&sb, storage, sizeof storage);
    MSG_PutByte(&sb, clmsg_command);
    MSG_PutString(&sb, text.c_str());
    SZ_Write(&chan_.message, sb.data, sb.cursize);
    SendPacket(nullptr, 0, false);
}

void ProtocolBot::SendUserinfo(const std::string& userinfo)
{
    MSG_PutByte(&chan_.message, clmsg_userinfo);
    MSG_PutString(&chan_.message, userinfo.c_str());
    SendPacket(nullptr, 0, false);
}

// The bytes travel as the packet's own data and are not put in chan_.message, unlike the string
// commands.
void ProtocolBot::SendRaw(const std::vector<byte>& bytes)
{
    SendPacket(bytes.data(), static_cast<int>(bytes.size()), false);
}

// Each move repeats the two commands before it, so the server can still run them if earlier
// packets were lost. The oldest is written against an all-zero command and each later one against
// its predecessor, so the order of the writes matters.
void ProtocolBot::SendMove(const movecmd_t& command)
{
    history_[0] = history_[1];
    history_[1] = history_[2];
    history_[2] = command;
    byte storage[MAX_PACKETLEN];
    szbuf_t sb;
    SZ_Init(&sb, storage, sizeof storage);
    MSG_PutByte(&sb, clmsg_move);
    int checksum_at = sb.cursize;
    // Holds the place of the checksum, which can be computed only when everything after it has
    // been written.
    MSG_PutByte(&sb, 0);
    // Names the newest frame decoded with a valid base, or -1 when there is none yet.
    MSG_PutLong(&sb, frame_.valid ? frame_.number : -1);
    movecmd_t zero{};
    MSG_PutMoveDelta(&sb, &zero, &history_[0]);
    MSG_PutMoveDelta(&sb, &history_[0], &history_[1]);
    MSG_PutMoveDelta(&sb, &history_[1], &history_[2]);
    // Covers the bytes after the checksum itself, mixed with the outgoing sequence number and the
    // challenge. No other packet may go out between this and SendPacket, or the sequence number
    // would no longer match.
    sb.data[checksum_at] = static_cast<byte>(Com_MoveChecksum(sb.data + checksum_at + 1, sb.cursize - checksum_at - 1,
                                                              chan_.outgoing_sequence, challenge_));
    SendPacket(sb.data, sb.cursize, false);
}

// Waits for the first packet only, then drains the socket. The result counts frames with a valid
// base; a frame read against a missing base does not add to it.
int ProtocolBot::Pump(int wait_ms)
{
    int before = frames_decoded_;
    if (wait_ms > 0) {
        pollfd p{fd_, POLLIN, 0};
        poll(&p, 1, wait_ms);
    }
    std::vector<byte> packet;
    while (ReceiveOne(packet)) {
        if (!connected_ || packet.size() < 8) continue;
        // Late handshake answers, such as a second client_connect after a resend, are not channel
        // packets and must not reach Netchan_Receive.
        if (std::memcmp(packet.data(), "\xff\xff\xff\xff", 4) == 0) continue;
        // Faults are applied before the channel sees the packet, so its own sequence handling has
        // to cope with the gap, the copy or the late arrival.
        if (Chance(options_.loss)) continue;
        // The server's side of the lossy link.
        if (held_in_.empty() && Chance(options_.reorder)) {
            held_in_ = std::move(packet);
            continue;
        }
        int copies = Chance(options_.duplicate) ? 2 : 1;
        for (int i = 0; i < copies; i++) Deliver(packet);
        if (!held_in_.empty()) {
            // The held packet is moved out and the member cleared before delivery, so the slot is
            // empty again for the next packet of this loop.
            std::vector<byte> late = std::move(held_in_);
            held_in_.clear();
            Deliver(late);
        }
    }
    return frames_decoded_ - before;
}

void ProtocolBot::Deliver(const std::vector<byte>& packet)
{
    // One static buffer serves all bots, so bots must not be pumped from different threads. The
    // copy fits because ReceiveOne reads no more than MAX_NET_MESSAGE bytes.
    static byte storage[MAX_NET_MESSAGE];
    szbuf_t msg;
    SZ_Init(&msg, storage, sizeof storage, protocol_);
    std::memcpy(storage, packet.data(), packet.size());
    msg.cursize = static_cast<int>(packet.size());
    if (!Netchan_Receive(&chan_, &msg)) return;
    msg.protocol = protocol_;
    // What remains after the channel has read its header is the payload size; recording stops once
    // a valid frame has been decoded.
    if (frames_decoded_ == 0) signon_packets_.push_back(msg.cursize - msg.readcount);
    ParseMessage(&msg);
}

void ProtocolBot::Service()
{
    Pump(0);
    if (connected_ && !disconnected_ && NowMs() - last_send_ms_ >= KEEPALIVE_MS) SendPacket(nullptr, 0, false);
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. Each turn steps the server, reads its answer and only then sends.
bool ProtocolBot::WaitFor(const std::function<bool()>& done, int timeout_ms)
{
    long long until = NowMs() + timeout_ms;
    while (!done()) {
        if (NowMs() >= until) return false;
        if (idle_) idle_();
        // Beside an in-process server each step moves its clock on: wait a moment for the
        // answer rather than spin, so a loaded machine does not age the game while we wait.
        Pump(idle_ ? 1 : 10);
        // Like a client's frame: a packet carries queued reliable data, resends and what arrived.
        // The server counts our silence in its own time; beside an in-process server that time
        // is the steps, which may run far faster than any wall-clock period: answer each one.
        if (connected_ && !disconnected_ && (idle_ || NowMs() - last_send_ms_ >= KEEPALIVE_MS))
            SendPacket(nullptr, 0, false);
    }
    return true;
}

// Carries the sign-on forward by doing what a client's console would: "cmd baselines 5 0\n" sends
// "baselines 5 0", and "precache 5\n" sends "begin 5". Other texts are only recorded. The stored
// copy keeps its newline.
void ProtocolBot::Stuff(const std::string& text)
{
    stuffed_.push_back(text);
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.rfind("cmd ", 0) == 0) {
        SendCommand(line.substr(4));
    } else if (line.rfind("precache ", 0) == 0) {
        SendCommand("begin " + line.substr(9));
    }
}

// Records carry no length, so each must be read to its last byte even when the bot has no use for
// it; one byte too few or too many would make the next type byte wrong. The overrun test at the
// top of the loop catches a record cut short by the end of the message.
void ProtocolBot::ParseMessage(szbuf_t* msg)
{
    for (;;) {
        if (MSG_ReadPastEnd(msg)) {
            Fail("message ended inside a record");
            return;
        }
        int type = MSG_GetByte(msg);
        if (type == -1) return;
        switch (type) {
        case svc_nop:
            break;
        case svc_disconnect:
            disconnected_ = true;
            return;
        case svc_reconnect:
            stuffed_.push_back("reconnect");
            break;
        case svc_print: {
            MSG_GetByte(msg);
            prints_.push_back(MSG_GetString(msg));
            break;
        }
        case svc_centerprint:
            center_prints_.push_back(MSG_GetString(msg));
            break;
        case svc_stufftext:
            Stuff(MSG_GetString(msg));
            break;
        case svc_layout:
            layouts_.push_back(MSG_GetString(msg));
            break;
        case svc_muzzleflash: {
            int entity = MSG_GetShort(msg);
            flashes_.push_back({entity, MSG_GetByte(msg)});
            effects_++;
            break;
        }
        case svc_muzzlflash2: {
            int entity = MSG_GetShort(msg);
            character_flashes_.push_back({entity, MSG_GetByte(msg)});
            effects_++;
            break;
        }
        case svc_muzzlflash3:
            MSG_GetShort(msg);   // shooter
            MSG_GetByte(msg);    // kind
            effects_++;
            break;
        case svc_temp_entity:
            // Peeks at the kind without moving the read position, because CL_ParseTEnt has to read
            // that byte itself.
            if (msg->readcount < msg->cursize) temp_entity_kinds_.push_back(msg->data[msg->readcount]);
            CL_ParseTEnt(msg);   // the client's own reader keeps the payload sizes in one place
            effects_++;
            break;
        case svc_inventory:
            for (int i = 0; i < MAX_ITEMS; i++) MSG_GetShort(msg);
            break;
        case svc_hud:
            break;
        case svc_serverdata: {
            protocol_ = MSG_GetLong(msg);
            // Must be set before the rest is read, as the fields that follow are read from this
            // same message.
            msg->protocol = protocol_;
            // Protocol 33 sends its limits in the message, and the channel is switched over to the
            // size they allow. Otherwise nothing more is on the wire and the limits are filled in
            // locally.
            if (protocol_ == PROTOCOL_DVX) {
                MSG_GetServerCaps(msg, &caps_);
                Netchan_EnableDVX(&chan_, caps_.max_message_size);
            } else {
                MSG_ClassicServerCaps(&caps_);
                MSG_ComputeConfigLayout(&caps_);
            }
            spawn_count_ = MSG_GetLong(msg);
            MSG_GetByte(msg);
            MSG_GetString(msg);
            player_num_ = MSG_GetShort(msg);
            configstrings_[CS_NAME] = MSG_GetString(msg);
            break;
        }
        case svc_configstring: {
            int index = MSG_GetShort(msg);
            configstrings_[index] = MSG_GetString(msg);
            break;
        }
        case svc_spawnbaseline: {
            uint32_t bits;
            int number = MSG_GetEntityHeader(msg, &bits);
            static const ent_state_t none{};
            ent_state_t state{};
            MSG_GetEntityDelta(msg, &none, &state, number, bits);
            // ReadPacketEntities uses these as the starting state for an entity that the base
            // frame does not hold.
            baselines_[number] = state;
            break;
        }
        case svc_sound: {
            BotSound s{};
            // The flags decide which fields follow, and absent ones get defaults: full volume and
            // an attenuation of 1. An attenuation byte of 128 gives 2.0. Delay, advance and origin
            // are read only to step past them.
            s.flags = MSG_GetByte(msg);
            s.index = (s.flags & SOUNDMSG_WIDE_INDEX) ? MSG_GetShort(msg) : MSG_GetByte(msg);
            s.volume = (s.flags & SOUNDMSG_VOLUME) ? MSG_GetByte(msg) / 255.0f : 1.0f;
            s.attenuation = (s.flags & SOUNDMSG_ATTENUATION) ? MSG_GetByte(msg) / 64.0f : 1.0f;
            if (s.flags & SOUNDMSG_DELAY) MSG_GetByte(msg);
            if (s.flags & SOUNDMSG_ADVANCE) MSG_GetByte(msg);
            // Entity and channel share one number, the channel in the low three bits: 83 is entity
            // 10 on channel 3. The mask stops a short from turning negative, as entity 5000 packs
            // to 40000 or more.
            int value = (s.flags & SOUNDMSG_WIDE_ENTITY) ? MSG_GetLong(msg) : (MSG_GetShort(msg) & 0xFFFF);
            s.entity = value >> 3;
            s.channel = value & 7;
            if (s.flags & SOUNDMSG_ORIGIN)
                for (int i = 0; i < 3; i++) MSG_GetCoordFrom(msg);
            sounds_.push_back(s);
            break;
        }
        case svc_download:
        case svc_pushdownload: {
            BotDownload d;
            d.type = type;
            d.size = MSG_GetShort(msg);
            // A refusal carries one more byte and no data; it is still stored, with its negative
            // size, so that a test can see it.
            if (d.size < 0) {
                MSG_GetByte(msg);
            } else {
                if (type == svc_download) {
                    d.percent = MSG_GetByte(msg);
                } else {
                    d.total = MSG_GetLong(msg);
                    d.id = MSG_GetLong(msg);
                    d.chunk = MSG_GetLong(msg);
                }
                d.data.resize(static_cast<size_t>(d.size));
                MSG_GetData(msg, d.data.data(), d.size);
            }
            downloads_.push_back(std::move(d));
            break;
        }
        case svc_frame:
            if (!ParseFrame(msg)) return;
            break;
        default:
            // Without knowing the record's length there is no way to find the next one, so the
            // rest of the message is given up.
            Fail("unknown server record " + std::to_string(type));
            return;
        }
    }
}

// A frame whose base is missing is still read to its end, so that the records after it stay
// readable; it is stored as invalid and does not become the current frame.
bool ProtocolBot::ParseFrame(szbuf_t* msg)
{
    BotFrame frame;
    frame.number = MSG_GetLong(msg);
    frame.delta = MSG_GetLong(msg);
    frame.suppressed = MSG_GetByte(msg);
    int areas = MSG_GetByte(msg);
    frame.area_bytes = areas;
    for (int i = 0; i < areas; i++) {
        int b = MSG_GetByte(msg);
        // Keeps the first 32 bytes but reads them all, so a longer list cannot write past the
        // array or upset the reading position.
        if (i < 32) frame.area_bits[i] = static_cast<byte>(b);
    }
    const BotFrame* base = nullptr;
    if (frame.delta <= 0) {
        frame.valid = true;
    } else {
        // Sixteen slots are reused in turn: frame 37 sits in slot 5, where 21 was and 53 will be.
        // The number must therefore be compared as well, or a newer or older frame would pass for
        // the base.
        const BotFrame& old = frames_[frame.delta & 15];
        base = &old;
        frame.valid = old.valid && old.number == frame.delta;
        if (!frame.valid) bad_bases_++;
    }
    if (MSG_GetByte(msg) != svc_playerinfo) {
        Fail("CL_ParseFrame: not playerinfo");
        return false;
    }
    ReadPlayerInfo(msg, base, frame);
    if (MSG_GetByte(msg) != svc_packetentities) {
        Fail("CL_ParseFrame: not packetentities");
        return false;
    }
    if (!ReadPacketEntities(msg, base, frame)) return false;
    // Stored only after reading is done, because base may point into this very slot: frame 40
    // built on 24 shares slot 8. Invalid frames are stored too, so a later frame that builds on
    // one is found invalid in turn.
    frames_[frame.number & 15] = frame;
    if (frame.valid) {
        frame_ = frame;
        frames_decoded_++;
        for (const ent_state_t& e : frame.entities)
            if (e.event) events_.emplace_back(e.number, e.event);
    }
    return true;
}

// Starts from a copy of the base frame's values, or from zeros for a full frame, and overwrites
// only what the flags announce. The order of the reads is the wire order and cannot be changed.
void ProtocolBot::ReadPlayerInfo(szbuf_t* msg, const BotFrame* base, BotFrame& frame)
{
    if (base) {
        frame.ps = base->ps;
        std::memcpy(frame.origin32, base->origin32, sizeof frame.origin32);
        std::memcpy(frame.velocity32, base->velocity32, sizeof frame.velocity32);
    }
    playerinfo_t& ps = frame.ps;
    bool wide = protocol_ == PROTOCOL_DVX;
    int bits = MSG_GetShort(msg) & 0xFFFF;
    if (bits & PI_MOVETYPE) ps.move.move_type = MSG_GetByte(msg);
    // Keeps the full value beside the clamped one, as the player state holds only shorts: 40000
    // eighths, or 5000 units, stays 40000 in origin32 but becomes 32767 in move.origin.
    auto position = [&](int* full, short* narrow) {
        for (int i = 0; i < 3; i++) {
            full[i] = wide ? MSG_GetLong(msg) : MSG_GetShort(msg);
            narrow[i] = Clamp16(full[i]);
        }
    };
    if (bits & PI_ORIGIN) position(frame.origin32, ps.move.origin);
    if (bits & PI_VELOCITY) position(frame.velocity32, ps.move.velocity);
    if (bits & PI_TIMER) ps.move.timer = static_cast<byte>(MSG_GetByte(msg));
    if (bits & PI_MOVEFLAGS) ps.move.flags = static_cast<byte>(MSG_GetByte(msg));
    if (bits & PI_GRAVITY) ps.move.gravity = static_cast<short>(MSG_GetShort(msg));
    if (bits & PI_DELTAANGLES)
        for (short& a : ps.move.delta_angles) a = static_cast<short>(MSG_GetShort(msg));
    if (bits & PI_VIEWOFFSET) {
        ps.viewoffset[0] = Quarter(MSG_GetByte(msg));
        ps.viewoffset[1] = Quarter(MSG_GetByte(msg));
        ps.viewoffset[2] = Angle16(MSG_GetShort(msg));
    }
    if (bits & PI_VIEWANGLES)
        for (float& a : ps.viewangles) a = Angle16(MSG_GetShort(msg));
    if (bits & PI_KICKANGLES)
        for (float& a : ps.kick_angles) a = Quarter(MSG_GetByte(msg));
    // The gun index and the parts mask have no flag of their own and are read in each frame.
    ps.gunindex = wide ? MSG_GetShort(msg) : MSG_GetByte(msg);
    int mask = MSG_GetByte(msg);
    for (int i = 0; i < MAX_MODEL_PARTS; i++) {
        if (!(mask & (1 << i))) continue;
        mdxpart_t& part = ps.gun_parts[i];
        int sub = MSG_GetByte(msg);
        if (sub & GUNPART_MODEL) part.model_index = wide ? MSG_GetShort(msg) : MSG_GetByte(msg);
        if (sub & GUNPART_BASE_SKIN) part.hidden_objects = static_cast<byte>(MSG_GetByte(msg));
        if (sub & GUNPART_SKINS) {
            // One byte follows for each set bit, lowest first: a mask of 0x05 brings new values
            // for skins 0 and 2, and the others keep those of the base.
            int skins = MSG_GetByte(msg);
            for (int k = 0; k < 8; k++)
                if (skins & (1 << k)) part.skins[k] = static_cast<byte>(MSG_GetByte(msg));
        }
    }
    if (bits & PI_GUNFRAME) {
        ps.gunframe = wide ? MSG_GetShort(msg) : MSG_GetByte(msg);
        for (float& v : ps.gunoffset) v = Quarter(MSG_GetByte(msg));
        for (float& v : ps.gunangles) v = Quarter(MSG_GetByte(msg));
    }
    if (bits & PI_BLEND)
        for (float& v : ps.blend) v = static_cast<float>(MSG_GetByte(msg)) / 255.0f;
    if (bits & PI_FOV) ps.fov = static_cast<float>(MSG_GetByte(msg));
    if (bits & PI_RDFLAGS) ps.rdflags = MSG_GetByte(msg);
    // This mask is also present in each frame; a stat without its bit keeps the value from the
    // base.
    uint32_t stats = static_cast<uint32_t>(MSG_GetLong(msg));
    for (int i = 0; i < MAX_STATS; i++)
        if (stats & (1u << i)) ps.stats[i] = static_cast<short>(MSG_GetShort(msg));
}

// Merges two lists sorted by entity number. With 1, 2 and 5 in the base and records for 2 and 7,
// it carries 1, updates 2, carries 5 and adds 7, so the result is sorted too, as the next merge
// needs.
bool ProtocolBot::ReadPacketEntities(szbuf_t* msg, const BotFrame* base, BotFrame& frame)
{
    static const std::vector<ent_state_t> none_list;
    const std::vector<ent_state_t>& old = base ? base->entities : none_list;
    size_t oi = 0;
    int limit = protocol_ == PROTOCOL_DVX ? caps_.max_entities : MAX_EDICTS_LEGACY;
    // Past the end of the old list this gives a number above any real one, so the comparisons
    // below need no end test of their own.
    auto old_number = [&] { return oi < old.size() ? old[oi].number : 0x7FFFFFFF; };
    // An entity the server left out is read as a delta without bits, as the client reads it:
    // its event lasted one frame and its previous origin is the origin it had.
    auto carry = [&] {
        ent_state_t state{};
        MSG_GetEntityDelta(msg, &old[oi], &state, old[oi].number, 0);
        frame.entities.push_back(state);
        oi++;
    };
    for (;;) {
        uint32_t bits;
        int number = MSG_GetEntityHeader(msg, &bits);
        // Checked before the number is used, since a header read past the end means nothing.
        if (MSG_ReadPastEnd(msg)) {
            Fail("CL_ParsePacketEntities: end of message");
            return false;
        }
        if (number >= limit) {
            Fail("CL_ParsePacketEntities: bad number:" + std::to_string(number));
            return false;
        }
        // Zero ends the list; base entities not yet reached are carried over after the loop.
        if (number == 0) break;
        while (old_number() < number) carry();
        if (bits & EDB_REMOVE) {
            // A removed entity is dropped by stepping over it in the old list; removing one that
            // is not there changes nothing.
            if (old_number() == number) oi++;
            continue;
        }
        ent_state_t state{};
        if (old_number() == number) {
            MSG_GetEntityDelta(msg, &old[oi], &state, number, bits);
            oi++;
        } else {
            // An entity new to this frame starts from its baseline, or from an all-zero state if
            // the server sent none.
            auto found = baselines_.find(number);
            static const ent_state_t zero{};
            MSG_GetEntityDelta(msg, found != baselines_.end() ? &found->second : &zero, &state, number, bits);
        }
        frame.entities.push_back(state);
    }
    while (oi < old.size()) carry();
    return true;
}

namespace {

// The range is half open and the result counts from its start, so a name stored at first + 3 gives
// 3. The map is ordered, so the lowest index wins if a name occurs twice.
int IndexIn(const std::map<int, std::string>& strings, const std::string& name, int first, int end)
{
    for (const auto& [index, text] : strings)
        if (text == name && index >= first && index < end) return index - first;
    return -1;
}

}  // namespace

int ProtocolBot::ModelIndex(const std::string& name) const
{
    // The start of the sounds serves as the end of the models. The classic layout is used whatever
    // protocol the server chose.
    return IndexIn(configstrings_, name, EXTLIMITS_CLASSIC.cs_models, EXTLIMITS_CLASSIC.cs_sounds);
}

int ProtocolBot::SoundIndex(const std::string& name) const
{
    return IndexIn(configstrings_, name, EXTLIMITS_CLASSIC.cs_sounds, EXTLIMITS_CLASSIC.cs_images);
}

}  // namespace dvxbot
