// Sockets and network addresses on BSD sockets: the address text forms, the loopback rings of
// the two sides, one non-blocking UDP socket per side with its port cvars, the idle wait and the
// socket error names. IPX addresses parse and print; IPX sockets are unavailable here.
#include "common/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/msg.h"
#include "common/net_chan.h"

namespace {

constexpr int SIDES = 2;
constexpr int RECV_BUFFER_BYTES = 262144;
constexpr int RESET_RETRIES = 64;            // connection-reset reports skipped per receive
constexpr int ADDRESS_WORK_CHARS = 128;
constexpr int IPX_TEXT_MIN = 23;             // "nnnnnnnn:nnnnnnnnnnnn:" plus a port

struct loopmsg_t {
    byte data[MAX_PACKETLEN];
    int length;
};

// send and get are running counts, so send - get is the number of packets waiting and get == send
// means an empty ring.
struct loopback_t {
    loopmsg_t msgs[NET_LOOPBACK_SLOTS];
    int get;    // grows without wrapping; the slot is the count modulo the ring
    int send;
};

// Indexed by the receiving side: SendLoopPacket writes to side ^ 1 and GetLoopPacket reads its own
// side, which relies on the two side numbers being 0 and 1.
loopback_t loopbacks[SIDES];
// -1 marks a slot without a socket. OpenIp fills only such slots, and the send, receive, wait and
// port functions test for it before they use the descriptor.
int ip_sockets[SIDES] = {-1, -1};
bool sockets_enabled = false;
bool ipx_reported = false;
int unopened_port_reported = 0;   // the server port a listen server last said it plays without

// Last socket error: an errno value, or a resolver failure (negative EAI code offset).
constexpr int RESOLVER_ERROR_BASE = -100000;
int last_error = 0;

net_clock_fn clock_override = nullptr;
net_send_hook_fn send_hook = nullptr;
// Negative until the first NET_Milliseconds call on the real clock fixes the base; it is not moved
// after that.
int64_t clock_base_ms = -1;

int64_t MonotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool Dedicated() { return Cvar_ValueOf("dedicated") != 0; }

// Error names a peer's operator recognises, by their platform equivalent.
struct error_name_t {
    int code;
    const char* name;
};
// NET_ErrorText searches this from the top for last_error. Resolver codes are shifted by
// RESOLVER_ERROR_BASE so that they cannot collide with errno values: with an EAI_NONAME of -2 the
// entry is -100002.
constexpr error_name_t error_names[] = {
    {EINTR, "WSAEINTR"}, {EBADF, "WSAEBADF"}, {EACCES, "WSAEACCES"}, {EFAULT, "WSAEFAULT"},
    {EINVAL, "WSAEINVAL"}, {EMFILE, "WSAEMFILE"}, {EWOULDBLOCK, "WSAEWOULDBLOCK"},
    {EINPROGRESS, "WSAEINPROGRESS"}, {EALREADY, "WSAEALREADY"}, {ENOTSOCK, "WSAENOTSOCK"},
    {EDESTADDRREQ, "WSAEDESTADDRREQ"}, {EMSGSIZE, "WSAEMSGSIZE"}, {EPROTOTYPE, "WSAEPROTOTYPE"},
    {ENOPROTOOPT, "WSAENOPROTOOPT"}, {EPROTONOSUPPORT, "WSAEPROTONOSUPPORT"},
    {ESOCKTNOSUPPORT, "WSAESOCKTNOSUPPORT"}, {EOPNOTSUPP, "WSAEOPNOTSUPP"},
    {EPFNOSUPPORT, "WSAEPFNOSUPPORT"}, {EAFNOSUPPORT, "WSAEAFNOSUPPORT"},
    {EADDRINUSE, "WSAEADDRINUSE"}, {EADDRNOTAVAIL, "WSAEADDRNOTAVAIL"}, {ENETDOWN, "WSAENETDOWN"},
    {ENETUNREACH, "WSAENETUNREACH"}, {ENETRESET, "WSAENETRESET"},
    {ECONNABORTED, "WSAECONNABORTED"}, {ECONNRESET, "WSAECONNRESET"}, {ENOBUFS, "WSAENOBUFS"},
    {EISCONN, "WSAEISCONN"}, {ENOTCONN, "WSAENOTCONN"}, {ESHUTDOWN, "WSAESHUTDOWN"},
    {ETOOMANYREFS, "WSAETOOMANYREFS"}, {ETIMEDOUT, "WSAETIMEDOUT"},
    {ECONNREFUSED, "WSAECONNREFUSED"}, {ELOOP, "WSAELOOP"}, {ENAMETOOLONG, "WSAENAMETOOLONG"},
    {EHOSTDOWN, "WSAEHOSTDOWN"},
    {RESOLVER_ERROR_BASE + EAI_NONAME, "WSAHOST_NOT_FOUND"},
    {RESOLVER_ERROR_BASE + EAI_AGAIN, "WSATRY_AGAIN"},
    {RESOLVER_ERROR_BASE + EAI_FAIL, "WSANO_RECOVERY"},
    {RESOLVER_ERROR_BASE + EAI_NODATA, "WSANO_DATA"},
};

// Must run straight after the failing call, because a print or a close in between may overwrite
// errno.
void SaveError() { last_error = errno; }

// ---------------------------------------------------------------------------------------
// Addresses

sockaddr_in ToSockaddr(const net_address_t& a)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    if (a.type == ADDR_BROADCAST) {
        s.sin_addr.s_addr = INADDR_BROADCAST;
    } else {
        std::memcpy(&s.sin_addr.s_addr, a.ip, 4);
    }
    s.sin_port = a.port;
    return s;
}

net_address_t FromSockaddr(const sockaddr_in& s)
{
    net_address_t a{};
    a.type = ADDR_IP;
    std::memcpy(a.ip, &s.sin_addr.s_addr, 4);
    a.port = s.sin_port;
    return a;
}

// Decimal port text: digits only, at most 65535. An empty text is port 0.
bool ParsePort(const char* text, uint16_t* port_host)
{
    long v = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Testing after each digit also keeps v from overflowing on long digit strings: v is at
        // most 65535 before a step, so it never exceeds 655359. "65536" fails on its last digit.
        if (v > 65535) return false;
    }
    *port_host = static_cast<uint16_t>(v);
    return true;
}

// Reads at fixed offsets, so the caller must first have checked the length and both colons, as
// NET_ParseAddress does. The result is built in a local, and a failure leaves *out untouched.
bool ParseIpx(const char* text, net_address_t* out)
{
    net_address_t a{};
    a.type = ADDR_IPX;
    for (int i = 0; i < 10; i++) {
        // Network: characters 0-7; node: 9-20, past the colon.
        int at = i < 4 ? i * 2 : 9 + (i - 4) * 2;
        // Byte 3 comes from characters 6 and 7, byte 4 from 9 and 10, and byte 9 from 19 and 20;
        // the second colon at 21 is stepped over and the port starts at 22.
        int hi = Com_HexDigit(text[at]), lo = Com_HexDigit(text[at + 1]);
        if (hi < 0 || lo < 0) return false;
        a.ipx[i] = static_cast<byte>(hi * 16 + lo);
    }
    uint16_t port;
    if (!ParsePort(text + 22, &port)) return false;
    a.port = htons(port);
    *out = a;
    return true;
}

bool ParseIp(const char* text, net_address_t* out)
{
    // A copy, because the colon is overwritten to split host from port. Text beyond 127 characters
    // is cut.
    char work[ADDRESS_WORK_CHARS];
    std::snprintf(work, sizeof work, "%s", text);
    uint16_t port = 0;
    if (char* colon = std::strchr(work, ':')) {
        *colon = 0;
        if (!ParsePort(colon + 1, &port)) return false;
    }
    // Text such as ":500" has a port but no host and is refused.
    if (!work[0]) return false;

    in_addr addr{};
    // The first character alone chooses the path: a host name that starts with a digit is not
    // looked up, it fails as a malformed dotted address.
    if (work[0] >= '0' && work[0] <= '9') {
        // Strict dotted form: malformed text never turns into the broadcast address.
        if (inet_pton(AF_INET, work, &addr) != 1) return false;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        // The lookup is synchronous: the calling thread waits until the resolver answers or gives
        // up.
        int rc = getaddrinfo(work, nullptr, &hints, &found);
        if (rc != 0 || !found) {
            last_error = RESOLVER_ERROR_BASE + rc;
            return false;
        }
        // Only the first result is used. The cast holds because the hints ask for AF_INET alone.
        addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    net_address_t a{};
    a.type = ADDR_IP;
    std::memcpy(a.ip, &addr.s_addr, 4);
    a.port = htons(port);
    *out = a;
    return true;
}

// ---------------------------------------------------------------------------------------
// Sockets

void CloseSocket(int& fd)
{
    // The slot goes back to -1 whether or not it was open, so a repeated call closes nothing and
    // OpenIp can fill it again.
    if (fd >= 0) close(fd);
    fd = -1;
}

// Opens a non-blocking datagram socket on the interface and port (-1: any port).
int OpenUdpSocket(const char* iface, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        SaveError();
        // A system without IPv4 support fails quietly; other errors are printed.
        if (last_error != EAFNOSUPPORT)
            Com_PrintArea(LOG_AREA_NET, "WARNING: UDP_OpenSocket: socket: %s", NET_ErrorText());
        return -1;
    }
    int on = 1;
    // Without this, recvfrom in ReceiveFrom would block the caller whenever no datagram is
    // waiting.
    if (ioctl(fd, FIONBIO, &on) < 0) {
        // The error is saved and printed before close, which could replace errno. The later
        // failure branches keep the same order.
        SaveError();
        Com_PrintArea(LOG_AREA_NET, "WARNING: UDP_OpenSocket: ioctl FIONBIO: %s\n", NET_ErrorText());
        close(fd);
        return -1;
    }
    // The system refuses a sendto to the broadcast address on a socket without this option, so a
    // failure here gives up the socket.
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        SaveError();
        Com_PrintArea(LOG_AREA_NET, "WARNING: UDP_OpenSocket: setsockopt SO_BROADCAST: %s\n", NET_ErrorText());
        close(fd);
        return -1;
    }
    int rcvbuf = RECV_BUFFER_BYTES;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);   // a smaller buffer still works

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = INADDR_ANY;
    // A null, empty or "localhost" interface leaves INADDR_ANY, which listens on all interfaces.
    // So does a name that ParseIp cannot turn into an address; a port within the name is ignored.
    if (iface && iface[0] && Com_CompareNoCase(iface, "localhost") != 0) {
        net_address_t parsed;
        if (ParseIp(iface, &parsed)) std::memcpy(&address.sin_addr.s_addr, parsed.ip, 4);
    }
    // Port 0 lets the system choose a free port; NET_LocalPort can then tell which one it was.
    address.sin_port = port < 0 ? 0 : htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        SaveError();
        Com_PrintArea(LOG_AREA_NET, "WARNING: UDP_OpenSocket: bind: %s\n", NET_ErrorText());
        close(fd);
        return -1;
    }
    return fd;
}

int CvarInt(const char* name, const char* default_value)
{
    return static_cast<int>(Cvar_FindOrCreate(name, default_value, CVAR_WRITE_PROTECTED)->value);
}

// Touches only slots that are still closed, so it can be called again while one side's socket is
// in use.
void OpenIp()
{
    const char* iface = Cvar_FindOrCreate("ip", "localhost", CVAR_WRITE_PROTECTED)->string;
    int ip_hostport = CvarInt("ip_hostport", "0");
    int hostport = CvarInt("hostport", "0");
    int port = CvarInt("port", "31510");
    int ip_clientport = CvarInt("ip_clientport", "0");
    int clientport = CvarInt("clientport", "31501");
    bool dedicated = Dedicated();

    if (ip_sockets[NET_SIDE_SERVER] < 0) {
        // The first non-zero cvar wins: with ip_hostport 0 and hostport 0 the server takes port,
        // 31510 by default; setting hostport to 4000 gives 4000.
        int p = ip_hostport ? ip_hostport : (hostport ? hostport : port);
        const char* chosen_by = ip_hostport ? "ip_hostport" : (hostport ? "hostport" : "port");   // the remedy's cvar
        ip_sockets[NET_SIDE_SERVER] = OpenUdpSocket(iface, p);
        if (ip_sockets[NET_SIDE_SERVER] >= 0) {
            // Forgetting the reported port lets a later failure on the same port be announced
            // again.
            unopened_port_reported = 0;
        } else if (dedicated) {
            // A dedicated server has no use without its port, so this is fatal; a listen server
            // goes on, since its own client reaches it through the loopback ring.
            Com_PrintMessage("The server's UDP port %i cannot be opened (%s): another program may hold it; "
                             "start with +set %s N to serve on port N\n",
                             p, NET_ErrorText(), chosen_by);
            Com_RaiseError(ERR_FATAL, "Couldn't allocate dedicated server IP port");
        } else if (unopened_port_reported != p) {
            // Retried at every game and connect: said once while the same port stays shut.
            unopened_port_reported = p;
            Com_PrintMessage("The server's UDP port %i cannot be opened (%s): this game goes on without a network "
                             "port, so no one else can join it; +set %s N serves on port N\n",
                             p, NET_ErrorText(), chosen_by);
        }
    }
    if (!dedicated && ip_sockets[NET_SIDE_CLIENT] < 0) {
        // When both cvars are 0, p is -1 and the system picks the port.
        int p = ip_clientport ? ip_clientport : (clientport ? clientport : -1);
        ip_sockets[NET_SIDE_CLIENT] = OpenUdpSocket(iface, p);
        // A fixed client port that is taken falls back to any free one. With p at -1 that was
        // already tried, so there is no second attempt.
        if (ip_sockets[NET_SIDE_CLIENT] < 0 && p >= 0) ip_sockets[NET_SIDE_CLIENT] = OpenUdpSocket(iface, -1);
    }
}

// There is no IPX on this platform: both sides stay without the socket. It is no fault of the
// machine, so it is said once, in words, where the network's debug lines go.
void OpenIpx()
{
    CvarInt("ipx_hostport", "0");
    CvarInt("ipx_clientport", "0");
    if (ipx_reported) return;
    ipx_reported = true;
    Com_PrintAreaDebug(LOG_AREA_NET, "IPX is not available on this system; the network uses UDP only.\n");
}

bool GetLoopPacket(int side, net_address_t* from, szbuf_t* msg)
{
    loopback_t& loop = loopbacks[side];
    // The writer does not wait for the reader, so a full ring loses its oldest packets. The read
    // count jumps to the oldest one still stored: in a ring of 4 with send 9 and get 3, get
    // becomes 5.
    if (loop.send - loop.get > NET_LOOPBACK_SLOTS) loop.get = loop.send - NET_LOOPBACK_SLOTS;
    assert(loop.get <= loop.send && loop.send - loop.get <= NET_LOOPBACK_SLOTS);
    while (loop.get < loop.send) {
        const loopmsg_t& m = loop.msgs[loop.get % NET_LOOPBACK_SLOTS];
        // Counted as read before the size test, so a packet that does not fit is consumed and
        // cannot block those behind it.
        loop.get++;
        if (m.length > msg->maxsize) continue;   // cannot fit: skipped, never overrun
        std::memcpy(msg->data, m.data, static_cast<size_t>(m.length));
        msg->cursize = m.length;
        *from = net_address_t{};
        return true;
    }
    return false;
}

void SendLoopPacket(int side, int length, const void* data)
{
    // The length is checked before the copy because data has exactly MAX_PACKETLEN bytes of room
    // in a slot.
    if (length < 0 || length > MAX_PACKETLEN) {
        Com_PrintAreaDebug(LOG_AREA_NET, "NET_SendPacket: loopback packet of %i bytes dropped\n", length);
        return;
    }
    loopback_t& loop = loopbacks[side ^ 1];
    loopmsg_t& m = loop.msgs[loop.send % NET_LOOPBACK_SLOTS];
    loop.send++;
    // An empty packet still takes a slot; skipping the copy allows data to be null then.
    if (length) std::memcpy(m.data, data, static_cast<size_t>(length));
    m.length = length;
}

// One socket's next datagram: 1 got one, 0 nothing waiting, -1 refused (try the next socket).
int ReceiveFrom(int fd, net_address_t* from, szbuf_t* msg)
{
    // Reset and refused reports carry no datagram and are skipped, but the limit keeps a long run
    // of them from holding the caller. After 64 the socket counts as having nothing waiting.
    for (int attempt = 0; attempt < RESET_RETRIES; attempt++) {
        sockaddr_in source{};
        socklen_t source_len = sizeof source;
        ssize_t n = recvfrom(fd, msg->data, static_cast<size_t>(msg->maxsize), 0,
                             reinterpret_cast<sockaddr*>(&source), &source_len);
        if (n < 0) {
            SaveError();
            if (last_error == ECONNRESET || last_error == ECONNREFUSED) continue;
            if (last_error == EWOULDBLOCK || last_error == EAGAIN) return 0;
            // Outside a dedicated server an unexpected socket error raises ERR_DROP; a dedicated
            // server logs it and carries on.
            if (!Dedicated()) Com_RaiseError(ERR_DROP, "NET_GetPacket: %s", NET_ErrorText());
            Com_PrintArea(LOG_AREA_NET, "NET_GetPacket: %s\n", NET_ErrorText());
            return -1;
        }
        *from = FromSockaddr(source);
        // recvfrom cuts a longer datagram to the buffer, so a result equal to maxsize may be
        // incomplete. The largest packet accepted is therefore maxsize - 1 bytes.
        if (n >= msg->maxsize) {
            Com_PrintArea(LOG_AREA_NET, "Oversize packet from %s\n", NET_AddressToText(*from));
            return -1;
        }
        msg->cursize = static_cast<int>(n);
        return 1;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Interface

void NET_Init()
{
    last_error = 0;   // an error of sockets closed before is not this start's
    unopened_port_reported = 0;
    Cvar_FindOrCreate("noudp", "0", CVAR_WRITE_PROTECTED);
    Cvar_FindOrCreate("noipx", "0", CVAR_WRITE_PROTECTED);
    Cvar_FindOrCreate("net_shownet", "0", 0);
    NET_Milliseconds();   // starts the clock, so pelport below takes its value
    Netchan_Init();
    Com_PrintAreaDebug(LOG_AREA_NET, "Winsock Initialized\n");
}

void NET_Shutdown()
{
    NET_EnableSockets(false);
}

int NET_Milliseconds()
{
    if (clock_override) return clock_override();
    int64_t now = MonotonicMs();
    // Rounds the base down to a multiple of 65536, so the low 16 bits of the system clock survive
    // in the result. A first call at 200000 ms sets the base to 196608 and returns 3392, not 0.
    if (clock_base_ms < 0) clock_base_ms = now & ~static_cast<int64_t>(0xFFFF);
    return static_cast<int>(now - clock_base_ms);
}

// A null clock goes back to the monotonic clock, whose base is kept.
void NET_SetClock(net_clock_fn clock) { clock_override = clock; }
void NET_SetSendHook(net_send_hook_fn hook) { send_hook = hook; }

// Ports are compared as stored, both in network order. Broadcast addresses match nothing, not even
// themselves.
bool NET_SameAddress(net_address_t a, net_address_t b)
{
    if (a.type != b.type) return false;
    switch (a.type) {
    case ADDR_LOOPBACK: return true;
    case ADDR_IP: return std::memcmp(a.ip, b.ip, 4) == 0 && a.port == b.port;
    case ADDR_IPX: return std::memcmp(a.ipx, b.ipx, 10) == 0 && a.port == b.port;
    default: return false;
    }
}

// Like NET_SameAddress but without the port, so two sockets on one machine count as the same host.
bool NET_SameHost(net_address_t a, net_address_t b)
{
    if (a.type != b.type) return false;
    switch (a.type) {
    case ADDR_LOOPBACK: return true;
    case ADDR_IP: return std::memcmp(a.ip, b.ip, 4) == 0;
    case ADDR_IPX: return std::memcmp(a.ipx, b.ipx, 10) == 0;
    default: return false;
    }
}

bool NET_IsLocalAddress(net_address_t a) { return a.type == ADDR_LOOPBACK; }

const char* NET_AddressToText(net_address_t a)
{
    // One static buffer serves all calls: the next call overwrites the text, so two addresses
    // cannot go into the same print without copying the first.
    static char text[64];
    if (a.type == ADDR_LOOPBACK) {
        std::snprintf(text, sizeof text, "loopback");
    } else if (a.type == ADDR_IP) {
        std::snprintf(text, sizeof text, "%i.%i.%i.%i:%i", a.ip[0], a.ip[1], a.ip[2], a.ip[3], ntohs(a.port));
    } else {
        std::snprintf(text, sizeof text, "%02x%02x%02x%02x:%02x%02x%02x%02x%02x%02x:%i", a.ipx[0], a.ipx[1],
                      a.ipx[2], a.ipx[3], a.ipx[4], a.ipx[5], a.ipx[6], a.ipx[7], a.ipx[8], a.ipx[9], ntohs(a.port));
    }
    return text;
}

bool NET_ParseAddress(const char* text, net_address_t* out)
{
    if (!text) return false;
    // "localhost" yields the zeroed address, the same one GetLoopPacket hands out as the sender.
    // The comparison is case-sensitive, and a port after the name sends the text to ParseIp
    // instead.
    if (std::strcmp(text, "localhost") == 0) {
        *out = net_address_t{};
        return true;
    }
    // The length test comes first so that characters 8 and 21 exist. 8 + 1 + 12 + 1 characters
    // plus one port digit make 23.
    if (std::strlen(text) >= IPX_TEXT_MIN && text[8] == ':' && text[21] == ':') return ParseIpx(text, out);
    return ParseIp(text, out);
}

bool NET_GetPacket(int side, net_address_t* from, szbuf_t* msg)
{
    if (side != NET_SIDE_CLIENT && side != NET_SIDE_SERVER) return false;
    // A completed fragmented message borrowed a channel's buffer; receive into our own again.
    if (msg == &net_message) MSG_ResetNetMessage();
    // The loopback ring is emptied before the socket is read. A datagram that ReceiveFrom refuses
    // gives false, just like an empty socket.
    if (GetLoopPacket(side, from, msg)) return true;
    if (ip_sockets[side] >= 0 && ReceiveFrom(ip_sockets[side], from, msg) == 1) return true;
    return false;
}

void NET_SendPacket(int side, int length, const void* data, net_address_t to)
{
    if (side != NET_SIDE_CLIENT && side != NET_SIDE_SERVER) return;
    // The hook sees each packet before the length and address type are looked at; returning true
    // means it has taken the packet and nothing is sent.
    if (send_hook && send_hook(side, length, data, to)) return;
    switch (to.type) {
    case ADDR_LOOPBACK:
        SendLoopPacket(side, length, data);
        return;
    case ADDR_BROADCAST:
    case ADDR_IP: {
        int fd = ip_sockets[side];
        if (fd < 0 || length < 0) return;
        if (length > MAX_SENT_PACKETLEN) {   // the receiver would refuse it as oversize
            Com_PrintAreaDebug(LOG_AREA_NET, "NET_SendPacket: packet of %i bytes not sent\n", length);
            return;
        }
        sockaddr_in address = ToSockaddr(to);
        if (sendto(fd, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
            SaveError();
            // A full send buffer drops the packet without a message, as the network itself might;
            // callers get no result in either case.
            if (last_error == EWOULDBLOCK || last_error == EAGAIN) return;
            if (last_error == EADDRNOTAVAIL && to.type == ADDR_BROADCAST) return;
            Com_PrintArea(LOG_AREA_NET, "NET_SendPacket ERROR: %s\n", NET_ErrorText());
        }
        return;
    }
    case ADDR_IPX:
    case ADDR_BROADCAST_IPX:
        return;   // no IPX socket exists: dropped
    default:
        Com_RaiseError(ERR_FATAL, "NET_SendPacket: bad address type");
    }
}

void NET_EnableSockets(bool on)
{
    if (!on) {
        // Only closing depends on the flag. Enabling goes past it and relies on the descriptors to
        // know what is still to be opened.
        if (!sockets_enabled) return;
        sockets_enabled = false;
        for (int& fd : ip_sockets) CloseSocket(fd);
        return;
    }
    // Opens whatever is not open yet, also when already enabled: a socket that noudp held back
    // or that failed to open is tried again at the next game or connect, not never.
    sockets_enabled = true;
    if (!Cvar_FindOrCreate("noudp", "0", CVAR_WRITE_PROTECTED)->value) OpenIp();
    if (!Cvar_FindOrCreate("noipx", "0", CVAR_WRITE_PROTECTED)->value) OpenIpx();
}

void NET_WaitForPacket(int msec)
{
    int fd = ip_sockets[NET_SIDE_SERVER];
    // A negative time would make poll wait without limit, so it returns at once. Only the server
    // socket ends the wait early; loopback packets do not.
    if (!Dedicated() || fd < 0 || msec < 0) return;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, msec);
}

// Tells the last recorded failure, not the current errno. Later successes do not clear it, so it
// is meaningful only right after a failing call.
const char* NET_ErrorText()
{
    for (const error_name_t& e : error_names)
        if (e.code == last_error) return e.name;
    return "NO ERROR";
}

int NET_LocalPort(int side)
{
    if ((side != NET_SIDE_CLIENT && side != NET_SIDE_SERVER) || ip_sockets[side] < 0) return 0;
    sockaddr_in address{};
    socklen_t len = sizeof address;
    // Asks the system rather than the cvars, because the socket may have been bound to port 0. A
    // return of 0 means no socket or no answer.
    if (getsockname(ip_sockets[side], reinterpret_cast<sockaddr*>(&address), &len) < 0) return 0;
    return ntohs(address.sin_port);
}
