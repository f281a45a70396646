// The master-server query layer of a public dedicated server: its own UDP query port (the game
// port - 10), heartbeats to the master server, the query keywords with their key/value replies
// split into packets that carry a query id, and the answer to the master's secure challenge.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/oob.h"
#include "server/sv_local.h"

namespace {

// Poll skips datagrams of 1024 bytes or more, so the longest query accepted is 1023 bytes and its
// zero.
constexpr int QUERY_RECEIVE_BYTES = 1024;    // one query, with its terminating zero
constexpr int QUERY_PACKET_BYTES = 1350;     // pairs in one reply packet
// Counts both backslashes around the key, so a key of up to 62 characters can be looked up.
constexpr int QUERY_KEY_CHARS = 64;          // a wrapped key
constexpr int QUERY_VALUE_CHARS = 255;
constexpr int QUERY_PLAYER_CHARS = 192;
constexpr int QUERY_MAX_PACKETS = 32;        // one reply never grows past this many packets
constexpr int QUERY_POLL_LIMIT = 256;        // queries answered per poll; the rest wait a frame
constexpr int HEARTBEAT_MS = 300000;
constexpr const char* GAME_NAME = "drovack";

// State shared by init, poll, dispatch and flush. A descriptor of -1 means closed, and master_fd
// may be -1 while the layer still answers queries.
struct query_layer_t {
    int query_fd = -1;
    int master_fd = -1;
    bool initialised = false;
    int port = 0;
    bool heartbeat_due = false;
    int last_heartbeat = 0;
    int counter = 0;
} layer;

cvar_t* master_host;

// Takes the descriptor by reference and resets it to -1, so a second close does nothing and cannot
// hit a number the system has since reused.
void CloseSocket(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

net_address_t ToAddress(const sockaddr_in& a)
{
    net_address_t address{};
    address.type = ADDR_IP;
    std::memcpy(address.ip, &a.sin_addr, 4);
    // The port is copied as it came, still in network byte order.
    address.port = a.sin_port;
    return address;
}

bool Active(const sv_client_t& cl) { return cl.state == SVCL_CONNECTED || cl.state == SVCL_SPAWNED; }

// ---------------------------------------------------------------------------------------
// Reply packets

struct query_packet_t {
    sockaddr_in to;
    net_address_t address;
    // Pairs stop at QUERY_PACKET_BYTES; the 64 bytes beyond are kept for the query id and the
    // final zero, so a full packet can still be numbered.
    char text[QUERY_PACKET_BYTES + 64];   // pairs and the query id
    int length;
    int number;     // packets sent so far
    bool stopped;   // the reply ran into its limits: nothing more goes out
};

void AppendPiece(query_packet_t& packet, const char* piece, int n);

// Numbers, rate-limits and sends what has been gathered, then empties the buffer. An empty packet
// returns early and so uses up neither a number nor a token from the reply limit.
void SV_QueryFlush(query_packet_t& packet)
{
    if (packet.length == 0) return;
    if (!packet.stopped) {
        packet.number++;
        int room = static_cast<int>(sizeof packet.text) - packet.length;
        // The second packet of the fifth query ends in \queryid\5.2, which lets the receiver group
        // and order the packets of one reply.
        int n = std::snprintf(packet.text + packet.length, static_cast<std::size_t>(room), "\\queryid\\%i.%i",
                              layer.counter, packet.number);
        if (n > 0 && n < room) packet.length += n;
        // The count is tested first: packets 1 to 32 may go out, and number 33 stops the reply
        // without taking a token. Each packet is charged on its own, so a long reply can also stop
        // part way.
        if (packet.number > QUERY_MAX_PACKETS || !SV_AllowReply(&sv_query_replies, packet.address))
            packet.stopped = true;   // the rest of this reply is dropped, never half of a packet
        else if (layer.query_fd >= 0)
            sendto(layer.query_fd, packet.text, static_cast<std::size_t>(packet.length), 0,
                   reinterpret_cast<const sockaddr*>(&packet.to), sizeof packet.to);
    }
    // Emptied even when the reply is stopped: builders go on appending, and the next piece needs
    // the room.
    packet.length = 0;
    packet.text[0] = 0;
}

// Adds text of whole pairs, one pair at a time, sending a packet whenever the next pair would
// not fit.
void SV_QueryAppend(query_packet_t& packet, const char* text)
{
    const char* p = text;
    while (*p) {
        // A piece runs from a backslash up to the third one (backslash, key, backslash, value).
        const char* end = p;
        int slashes = 0;
        while (*end) {
            // In \a\1\b\2 the third backslash is the one before b, so the first piece is \a\1. The
            // last piece ends at the terminating zero instead.
            if (*end == '\\' && ++slashes == 3) break;
            end++;
        }
        AppendPiece(packet, p, static_cast<int>(end - p));
        // The backslash that ended this piece opens the next one, so it is not skipped.
        p = end;
    }
}

void AppendPiece(query_packet_t& packet, const char* piece, int n)
{
    if (n > QUERY_PACKET_BYTES) return;   // a pair that never fits is dropped
    // With 1300 bytes held and a piece of 60, the sum of 1360 is over 1350: the held pairs are
    // sent and the piece starts a new packet at offset 0.
    if (packet.length > 0 && packet.length + n > QUERY_PACKET_BYTES) SV_QueryFlush(packet);
    std::memcpy(packet.text + packet.length, piece, static_cast<std::size_t>(n));
    packet.length += n;
    packet.text[packet.length] = 0;
}

// The attribute makes the compiler check the arguments against the format string, as it does for
// printf.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // Longer text is cut to this buffer by vsnprintf, still with its terminating zero.
    char text[MAX_PACKETLEN];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

const char* CvarOrZero(const char* name) { return Cvar_FindOrCreate(name, "0", 0)->string; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Reply builders

void SV_QueryBasic(std::string& out)
{
    out += Format("\\gamename\\%s\\gamever\\%3.2f\\location\\%s", GAME_NAME, OOB_SERVER_VERSION, CvarOrZero("location"));
}

void SV_QueryInfo(std::string& out)
{
    int players = 0;
    for (int i = 0; i < SV_MaxClients(); i++)
        if (Active(svs.clients[i])) players++;
    out += Format("\\hostname\\%s", CvarOrZero("hostname"));
    // The setting goes through atoi, so text that is not a number is reported as 0.
    out += Format("\\hostport\\%d", std::atoi(CvarOrZero("port")));
    out += Format("\\mapname\\%s", CvarOrZero("mapname"));
    out += Format("\\gametype\\%s", CvarOrZero("gamename"));
    out += Format("\\numplayers\\%d", players);
    out += Format("\\maxplayers\\%d", std::atoi(CvarOrZero("maxclients")));
    out += Format("\\gamemode\\%s", "openplaying");
}

// The uptime text is appended unchanged, so it has to be in backslash pairs already.
void SV_QueryRules(std::string& out) { out += SV_FormatUptime(); }

void SV_QueryPlayers(std::string& out)
{
    // Numbers the listed players without gaps: active clients in slots 0 and 3 become player_0 and
    // player_1.
    int n = 0;
    for (int i = 0; i < SV_MaxClients(); i++) {
        const sv_client_t& cl = svs.clients[i];
        if (!Active(cl)) continue;
        // A client without an entity or a game record is still listed, with zero frags and deaths
        // and no team.
        const game_client_t* record = cl.entity ? cl.entity->client_record : nullptr;
        // The cast reads the low 16 bits as signed, so 0xFFFF is reported as -1.
        int frags = record ? static_cast<int16_t>(record->ps.stats[STAT_FRAGS]) : 0;
        int deaths = record ? static_cast<int16_t>(record->ps.stats[STAT_DEATHS]) : 0;
        char player[QUERY_PLAYER_CHARS];
        int used = std::snprintf(player, sizeof player, "\\player_%d\\%s\\frags_%d\\%d\\ping_%d\\%d\\deaths_%d\\%d", n,
                                 cl.name, n, frags, n, cl.ping, n, deaths);
        // snprintf returns the length it wanted, not what it wrote. Without the upper check a cut
        // line would put the team pair past the end of the buffer.
        if ((svs.game.features & GAMEFEAT_TEAM) && record && used >= 0 && used < static_cast<int>(sizeof player))
            std::snprintf(player + used, sizeof player - static_cast<std::size_t>(used), "\\team_%d\\%d", n,
                          record->pers.team);
        out += player;
        n++;
    }
}

namespace {

// Builds the whole text first and splits it afterwards, so builders need to know nothing about
// packet sizes.
void SV_QueryAppendFrom(query_packet_t& packet, void (*builder)(std::string&))
{
    std::string text;
    builder(text);
    SV_QueryAppend(packet, text.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Queries

bool SV_QueryValue(const char* query, const char* key, char* value)
{
    // Set first, so that value is an empty string on both failure paths. The caller must give room
    // for QUERY_VALUE_CHARS + 1 bytes.
    value[0] = 0;
    char wrapped[QUERY_KEY_CHARS + 1];
    int n = std::snprintf(wrapped, sizeof wrapped, "\\%s\\", key);
    // A key too long for the buffer is refused, since its cut form could match something else.
    if (n < 0 || n >= static_cast<int>(sizeof wrapped)) return false;
    const char* found = std::strstr(query, wrapped);
    if (!found) return false;
    const char* p = found + n;
    int length = 0;
    while (p[length] && p[length] != '\\' && length < QUERY_VALUE_CHARS) length++;
    std::memcpy(value, p, static_cast<std::size_t>(length));
    value[length] = 0;
    return true;
}

int SV_QueryChallengeAnswer(const char* challenge, char* answer)
{
    return OOB_SecureAnswer(challenge, OOB_GAME_KEY, answer) ? 1 : 0;
}

void SV_QueryDispatch(const char* query, const sockaddr_in& from, socklen_t from_length)
{
    // A shorter address would leave part of the structure unfilled, and the reply is sent to it.
    if (from_length < static_cast<socklen_t>(sizeof from)) return;
    // Raised once per query, before anything is flushed, because each flush reads it for the query
    // id.
    layer.counter++;
    query_packet_t packet{};
    packet.to = from;
    packet.address = ToAddress(from);
    char value[QUERY_VALUE_CHARS + 1];

    struct keyword_t {
        const char* word;
        // Unused places are null and end the builder loop early; a row with four builders ends at
        // the count instead.
        void (*builders[4])(std::string&);
        bool own_packets;   // each builder's pairs go in a packet of their own
    };
    static const keyword_t keywords[] = {
        {"basic", {SV_QueryBasic}, false},
        {"info", {SV_QueryInfo}, false},
        {"rules", {SV_QueryRules}, false},
        {"players", {SV_QueryPlayers}, false},
        {"status", {SV_QueryBasic, SV_QueryInfo, SV_QueryRules, SV_QueryPlayers}, false},
        {"packets", {SV_QueryBasic, SV_QueryInfo, SV_QueryRules, SV_QueryPlayers}, true},
    };
    // There is no stop at the first match: a query with several keywords gets all their replies,
    // in table order rather than the order asked.
    for (const keyword_t& k : keywords) {
        if (!SV_QueryValue(query, k.word, value)) continue;
        for (int i = 0; i < 4 && k.builders[i]; i++) {
            SV_QueryAppendFrom(packet, k.builders[i]);
            if (k.own_packets && i < 3) SV_QueryFlush(packet);
        }
    }
    if (SV_QueryValue(query, "echo", value)) SV_QueryAppend(packet, Format("\\echo\\%s", value).c_str());
    // A secure keyword with an empty value gets no validate pair.
    if (SV_QueryValue(query, "secure", value) && value[0]) {
        char answer[OOB_SECURE_ANSWER_CHARS];
        if (SV_QueryChallengeAnswer(value, answer)) SV_QueryAppend(packet, Format("\\validate\\%s", answer).c_str());
    }
    // Added after everything else to mark the end of the reply. It is sent even when no keyword
    // matched, so an unknown query still gets one small packet if the limits allow.
    SV_QueryAppend(packet, "\\final\\");
    SV_QueryFlush(packet);
}

// ---------------------------------------------------------------------------------------
// The layer

// A dotted address as it is, the broadcast address, else a host name lookup; 0 when unknown.
bool SV_QueryResolve(const char* host, int port, sockaddr_in* out)
{
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<uint16_t>(port));
    if (std::strcmp(host, "255.255.255.255") == 0) {
        out->sin_addr.s_addr = INADDR_BROADCAST;
        return true;
    }
    if (inet_pton(AF_INET, host, &out->sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // The lookup blocks the calling thread until the resolver answers or gives up.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    // The hints ask for IPv4 only, which makes this cast valid. Just the first result is used, and
    // it is copied out before the list is freed.
    out->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// The master host setting: a host name, with an optional ":port" (27900 when none).
bool SV_QueryMasterAddress(sockaddr_in* out, std::string* host_text)
{
    if (!master_host) master_host = Cvar_FindOrCreate("sv_master", "master.drovack.net", CVAR_SAVED);
    std::string host = master_host->string;
    int port = SV_MASTER_PORT;
    if (std::size_t colon = host.rfind(':'); colon != std::string::npos) {
        // Read before the resize below cuts the text off at the colon. A bare "host:" gives port
        // 0, which the range check refuses.
        port = std::atoi(host.c_str() + colon + 1);
        host.resize(colon);
    }
    // Filled in before the checks, so a caller can name the host in its message even when this
    // fails.
    if (host_text) *host_text = host;
    if (host.empty() || port <= 0 || port > 65535) return false;
    return SV_QueryResolve(host.c_str(), port, out);
}

// Also clears initialised, which stops polling and makes SV_QueryPort return 0.
void SV_QueryClose()
{
    CloseSocket(layer.query_fd);
    CloseSocket(layer.master_fd);
    layer.initialised = false;
}

int SV_QueryInit(int port, const char* bind_address)
{
    // Closing first lets a repeated init start afresh without leaking the old sockets.
    SV_QueryClose();
    if (Cvar_ValueOf("dedicated") == 0) return 0;
    if (!master_host) master_host = Cvar_FindOrCreate("sv_master", "master.drovack.net", CVAR_SAVED);

    layer.query_fd = socket(AF_INET, SOCK_DGRAM, 0);
    layer.master_fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (layer.query_fd < 0 || layer.master_fd < 0) {
        SV_QueryClose();
        return 0;
    }
    sockaddr_in bind_to{};
    // No address, "localhost" or a name that does not resolve all fall back to the zeroed address,
    // which means every interface.
    if (!bind_address || !*bind_address || Com_CompareNoCase(bind_address, "localhost") == 0 ||
        !SV_QueryResolve(bind_address, port, &bind_to))
        bind_to = sockaddr_in{};
    if (bind_to.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) bind_to.sin_addr.s_addr = INADDR_ANY;
    bind_to.sin_family = AF_INET;
    bind_to.sin_port = htons(static_cast<uint16_t>(port));
    // The range is tested before bind because the 16-bit cast above would wrap, turning 65546 into
    // 10. Non-blocking mode is required: the poll loop reads until nothing is left, and a blocking
    // socket would hang the frame there.
    if (port <= 0 || port > 65535 ||
        bind(layer.query_fd, reinterpret_cast<sockaddr*>(&bind_to), sizeof bind_to) != 0 ||
        fcntl(layer.query_fd, F_SETFL, O_NONBLOCK) != 0) {
        Com_PrintMessage("GameSpy: cannot use query port %i\n", port);
        SV_QueryClose();
        return 0;
    }
    sockaddr_in master{};
    std::string host;
    // Connecting a UDP socket sends nothing; it fixes the destination so that heartbeats can use
    // plain send. Failure here only turns heartbeats off, and queries are still answered.
    if (!SV_QueryMasterAddress(&master, &host) ||
        connect(layer.master_fd, reinterpret_cast<sockaddr*>(&master), sizeof master) != 0) {
        Com_PrintMessage("GameSpy: cannot reach %s, no heartbeats\n", host.c_str());
        CloseSocket(layer.master_fd);
    }
    layer.port = port;
    // Makes the first poll of a public server announce it at once instead of after five minutes.
    layer.heartbeat_due = true;
    layer.initialised = true;
    return 1;
}

void SV_QueryPoll()
{
    if (!layer.initialised || !sv_public || sv_public->value == 0) return;
    int now = NET_Milliseconds();
    if (layer.master_fd >= 0 && (layer.heartbeat_due || now - layer.last_heartbeat > HEARTBEAT_MS)) {
        std::string beat = Format("\\heartbeat\\%i\\gamename\\%s", layer.port, GAME_NAME);
        (void)!send(layer.master_fd, beat.data(), beat.size(), 0);
        // Updated whether or not the send worked, so a failed heartbeat waits for the next
        // interval.
        layer.last_heartbeat = now;
        layer.heartbeat_due = false;
    }
    // Skipped datagrams and interrupted reads count towards the limit too, which bounds the work
    // of one frame.
    for (int answered = 0; answered < QUERY_POLL_LIMIT; answered++) {
        char query[QUERY_RECEIVE_BYTES + 1];
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        // MSG_TRUNC gives the datagram's whole length, so one too large for the buffer is told apart.
        ssize_t n = recvfrom(layer.query_fd, query, QUERY_RECEIVE_BYTES, MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Usually the queue is empty; any other error also ends this frame's reading, and the
            // next poll tries again.
            break;
        }
        if (n > QUERY_RECEIVE_BYTES - 1 || from.sin_family != AF_INET) continue;   // too large: skipped
        query[n] = 0;
        SV_QueryDispatch(query, from, from_length);
    }
}

// Test seams: the query port, and a heartbeat due at the next poll.
int SV_QueryPort() { return layer.initialised ? layer.port : 0; }
// Sends nothing itself: the next poll does, provided the server is public and the master socket is
// open.
void SV_QueryHeartbeatNow() { layer.heartbeat_due = true; }
