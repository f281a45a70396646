// The server list: a refresh pings the local network and the address book, queries every
// server of the saved list file and asks the master server over TCP on a thread of its own.
// The thread shares with the main thread only the state word (changed by atomic exchange) and
// the buffers the word hands over; it never prints and never touches cvars. Owns the ping
// table, the list file's checks and rewriting, and the found-server table.
#include "client/cl_serverlist.h"
#include "client/menu/menu.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/cl_local.h"
#include "common/files.h"
#include "common/oob.h"

namespace {

// A longer line is cut to this before parsing, so an address must begin within it; the rest of the
// line is skipped, not read as a new line.
constexpr int kLineLook = 255;              // bytes of a list line that are read
// Room for cl_master with its terminator; the 95 in MasterHostValid is this size less one.
constexpr int kMasterCopyChars = 96;
constexpr int kResultChars = 200;
constexpr int kGreetingBytes = 255;
constexpr int kConnectMs = 6000;
constexpr int kGreetingWaitMs = 6000;
constexpr int kReplyMs = 12000;             // after the connection, for the whole list
// Adds up to 24000 ms. The name lookup runs on the same clock, so a slow one shortens the steps
// after it.
constexpr int kOverallMs = kConnectMs + kGreetingWaitMs + kReplyMs;   // every step together
constexpr int kRestartMs = 5000;            // the master is asked at most this often
// A list whose text does not fit this buffer is not saved at all, rather than saved in part.
constexpr int kSaveBuffer = 17408;
constexpr int kStatusMax = 4096;
constexpr int kChallengeMax = 27;
constexpr const char* kGameName = "drovack";
constexpr const char* kGameVersion = "1.21";

// One entry per address asked in the current refresh, emptied when the next one starts. It is both
// the check against asking twice and the filter that decides whose status replies are accepted.
std::vector<serverlist_entry_t> pings;
// Servers that answered, keyed by game address. A refresh does not empty it, so earlier answers
// stay until a new one from the same address replaces them.
std::vector<serverlist_found_t> found;
// Info replies are timed from here, since a server that answers the broadcast has no entry of its
// own in pings.
unsigned refresh_start;
// Kept after CL_QueryServers returns because the master's answer arrives later and must follow the
// same choice about printing.
bool quiet_refresh;
// Hash of the list file as last read. While it stays the same, the file's warnings are not printed
// again at each refresh.
unsigned list_key;
bool list_key_known;

// Shared with the query thread: the thread writes the result, the reply and its length, then
// publishes READY or FAILED with release; the main thread reads them after an acquire.
std::atomic<int> master_state{MASTERQUERY_IDLE};
// Written by the main thread before the query thread starts and left alone while the state is
// RUNNING.
char master_copy[kMasterCopyChars];
char master_result[kResultChars];
// The extra byte holds the terminator when the reply fills the buffer.
char master_reply[SL_MASTER_REPLY + 1];
int master_reply_length;
unsigned master_last_start;
// Without this flag a query in the first five seconds of the clock would look like a restart that
// comes too soon, as master_last_start begins at 0.
bool master_started_once;

// FNV-1a over the bytes with the length mixed in at the end. It serves to notice a changed list
// file, nothing more.
unsigned Fnv(const char* data, int length)
{
    unsigned h = 0x811c9dc5u;
    for (int i = 0; i < length; i++) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 16777619u;
    }
    return h ^ static_cast<unsigned>(length);
}

// Ports inside net_address_t are in network byte order; these two helpers convert at the edges, so
// all port arithmetic is done in host order.
uint16_t NetPort(int port) { return htons(static_cast<uint16_t>(port)); }
int HostPort(uint16_t port) { return ntohs(port); }

// An address of a list: numeric IPv4 with an optional port only. Host names are never
// resolved on the main thread (a resolver may block for seconds).
bool ListAddress(const char* text, net_address_t* out)
{
    char host[SL_ADDRESS_CHARS];
    std::snprintf(host, sizeof host, "%s", text);
    int port = 0;
    if (char* colon = std::strchr(host, ':')) {
        *colon = 0;
        // Text that is not a number gives 0, which selects the default port below, just as a
        // missing port does.
        port = std::atoi(colon + 1);
    }
    in_addr addr{};
    // The output is untouched on failure, so callers must not use it after a false result.
    if (inet_pton(AF_INET, host, &addr) != 1) return false;
    *out = net_address_t{};
    out->type = ADDR_IP;
    std::memcpy(out->ip, &addr, 4);
    out->port = NetPort(port ? port : SL_DEFAULT_GAME_PORT);
    return true;
}

// Records an address as asked and notes the send time. With the table full nothing is recorded. A
// ping of -1 means no answer yet, and counts of -1 mean unknown, which MenuLine shows as 0.
void AddPing(int kind, net_address_t address)
{
    if (static_cast<int>(pings.size()) >= SL_PING_MAX) return;
    serverlist_entry_t e{};
    e.address = address;
    e.sent = static_cast<int>(Sys_ClockMs());
    e.kind = kind;
    e.ping = -1;
    e.players = e.maxplayers = -1;
    pings.push_back(e);
}

// Compares with entries of both kinds, so an address already asked from the address book is not
// asked again from a list.
bool IsPinged(net_address_t address)
{
    for (const serverlist_entry_t& e : pings)
        if (NET_SameAddress(e.address, address)) return true;
    return false;
}

// Queries each stored address; counts what was sent, already pinged and unresolved.
void QueryAddresses(const std::vector<serverlist_address_t>& list, bool warn, const char* source, int* queried,
                    int* already, int* unresolved)
{
    *queried = *already = *unresolved = 0;
    // The text is 8 characters long and the array has a ninth byte for the terminator; the send
    // below passes 8 so that the terminator stays off the wire.
    static const char status[] = "\\status\\";
    for (const serverlist_address_t& a : list) {
        net_address_t adr;
        if (!ListAddress(a.text, &adr)) {
            (*unresolved)++;
            if (warn && source) Com_PrintArea(LOG_AREA_CLIENT, "%s:%i: cannot resolve %s\n", source, a.number, a.text);
            continue;
        }
        // Because AddPing runs inside this loop, the test also catches two entries of the same
        // list that come to one address, such as one with the default port written out and one
        // without it.
        if (IsPinged(adr)) {
            (*already)++;
            continue;
        }
        NET_SendPacket(NET_SIDE_CLIENT, 8, status, adr);
        AddPing(SERVERPING_STATUS, adr);
        (*queried)++;
    }
}

// Copies a value that has no terminator of its own, cutting it to size - 1 characters. Control
// characters become '?', so text sent by a server cannot break a menu or console line; bytes above
// 127 pass unchanged. The size must be at least 1.
void CopyInfoValue(char* out, int size, const char* value, int length)
{
    int n = 0;
    for (; n < length && n < size - 1; n++) {
        unsigned char c = static_cast<unsigned char>(value[n]);
        out[n] = (c < 32 || c == 127) ? '?' : static_cast<char>(c);
    }
    out[n] = 0;
}

// Reads a leading number from a value without a terminator, where atoi could run on into the next
// key. "12abc" gives 12, "-5" gives -5, and an empty or non-numeric value gives 0.
int InfoNumber(const char* value, int length)
{
    int i = 0;
    bool negative = false;
    if (i < length && value[i] == '-') {
        negative = true;
        i++;
    }
    long long v = 0;
    for (; i < length && value[i] >= '0' && value[i] <= '9'; i++) {
        v = v * 10 + (value[i] - '0');
        // Stops after the digit that passes one million, so the result is at most 10000009 and
        // fits an int however many digits were sent.
        if (v > 1000000) break;
    }
    return static_cast<int>(negative ? -v : v);
}

// ---------------------------------------------------------------------------------------
// The query thread. Everything it reads was copied before it started; every failure ends in
// FAILED with its text. No prints, no cvars.

long long NowMs()
{
    // The monotonic clock does not jump when the system time is set, so the deadlines computed
    // from it hold.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Ends the query with an error. The text is written before the exchange, whose release makes it
// visible to the acquire in CL_PollMasterQuery. The thread must return right after this, as the
// buffers then belong to the main thread.
void Fail(const char* text)
{
    std::snprintf(master_result, sizeof master_result, "%s", text);
    master_state.exchange(MASTERQUERY_FAILED, std::memory_order_acq_rel);
}

// 1 readable, 0 time-out, -1 error.
int WaitReadable(int fd, int ms)
{
    // A negative time would make poll wait without limit.
    if (ms < 0) ms = 0;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    // A hang-up or socket error also counts as readable here; the recv that follows then reports
    // it by returning 0 or less.
    return r > 0 ? 1 : 0;
}

// Repeats send until everything is taken, since one call may accept only part of the data.
bool SendAll(int fd, const char* data, int length)
{
    int sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a connection closed by the other side into an error return; otherwise
        // SIGPIPE would end the whole game.
        ssize_t n = send(fd, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<int>(n);
    }
    return true;
}

// Limits the characters before the name goes to the resolver. The cast to unsigned char at the
// test matters, as isalnum is undefined for negative values.
bool MasterHostValid(const char* host, int length)
{
    if (length < 1 || length > 95) return false;
    for (int i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(host[i]);
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

// One whole conversation with the master: resolve, connect, read the challenge, send its answer
// and the list request, then collect the reply. Each way out goes through Fail or the READY
// exchange at the end; a return without either would leave the state RUNNING and block every later
// query.
void MasterQueryThread()
{
    const long long deadline = NowMs() + kOverallMs;
    // Gives a step its own limit or what is left of the overall time, whichever is less. If the
    // lookup took 20000 ms, 4000 of the 24000 remain and the connection gets 4000 instead of 6000.
    auto left = [&](int step) {
        long long remain = deadline - NowMs();
        return static_cast<int>(remain < step ? (remain > 0 ? remain : 0) : step);
    };
    char host[kMasterCopyChars];
    std::snprintf(host, sizeof host, "%s", master_copy);
    int port = SL_DEFAULT_MASTER_PORT;
    if (char* colon = std::strchr(host, ':')) {
        *colon = 0;
        // The port must be one to five digits and nothing else. "host:" and "host:12x" both leave
        // port at 0 and are refused by the range test, while a value without a colon keeps the
        // default.
        const char* p = colon + 1;
        int digits = static_cast<int>(std::strlen(p));
        bool ok = digits >= 1 && digits <= 5;
        for (int i = 0; ok && i < digits; i++) ok = p[i] >= '0' && p[i] <= '9';
        port = ok ? std::atoi(p) : 0;
        if (port < 1 || port > 65535) {
            Fail("cl_master is not host or host:port");
            return;
        }
    }
    if (!MasterHostValid(host, static_cast<int>(std::strlen(host)))) {
        Fail("cl_master is not host or host:port");
        return;
    }
    // Asking for IPv4 alone is what makes the copy of ai_addr into a sockaddr_in below correct.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
        if (res) freeaddrinfo(res);
        Fail("cannot resolve the master's name");
        return;
    }
    sockaddr_in target{};
    std::memcpy(&target, res->ai_addr, sizeof target);
    freeaddrinfo(res);
    // The lookup was made without a service, so the port has to be filled in here.
    target.sin_port = htons(static_cast<uint16_t>(port));

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail("cannot open a TCP socket");
        return;
    }
    // Closes the socket on every return from here on, including the failures.
    struct closer_t {
        int fd;
        ~closer_t() { close(fd); }
    } closer{fd};
    // Connecting in non-blocking mode lets poll limit the wait; a blocking connect could hang far
    // longer than the time allowed.
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINPROGRESS) {
            Fail("cannot connect to the master");
            return;
        }
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, left(kConnectMs));
        if (r == 0) {
            Fail("the master did not answer (connect timed out)");
            return;
        }
        // A socket turns writable when the attempt ends, whether it worked or not. SO_ERROR tells
        // which, so skipping it would take a refused connection for an open one.
        int error = 0;
        socklen_t len = sizeof error;
        if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            Fail("cannot connect to the master");
            return;
        }
    }
    // Back to blocking for SendAll, which treats a send that would block as a failure. The reads
    // still have a time limit because WaitReadable comes before each recv.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The time for the list runs from here and includes the greeting: if that took 5000 ms, 7000
    // of the 12000 are left for the reply.
    const long long start = NowMs();

    // Greeting: "\secure\" and the challenge after it.
    char greeting[kGreetingBytes];
    int held = 0;
    char challenge[16] = {};
    bool have_challenge = false;
    // The greeting may arrive in pieces, so everything held is searched again after each read
    // until a challenge turns up, the buffer is full or the wait ends.
    while (held < kGreetingBytes) {
        if (WaitReadable(fd, left(kGreetingWaitMs)) != 1) break;
        ssize_t n = recv(fd, greeting + held, static_cast<size_t>(kGreetingBytes - held), 0);
        if (n <= 0) break;
        held += static_cast<int>(n);
        // Eight characters for the key and at least one for the value; less cannot hold a
        // challenge.
        if (held < 9) continue;
        // Looks for the key at any position, without regard to case. In "\basic\\secure\ABCDEF"
        // the match is at index 7, the value starts at 15 and the challenge becomes ABCDEF.
        for (int i = 0; i + 8 <= held; i++) {
            if (greeting[i] != '\\' || Com_CompareNoCaseN(greeting + i + 1, "secure\\", 7) != 0) continue;
            int c = 0;
            // Takes letters and digits up to 15, leaving room for the terminator, and stops at the
            // next backslash.
            for (int j = i + 8; j < held && c < 15 && std::isalnum(static_cast<unsigned char>(greeting[j])); j++)
                challenge[c++] = greeting[j];
            challenge[c] = 0;
            have_challenge = c > 0;   // the key alone: its value is still to come
            break;
        }
        if (have_challenge) break;
    }
    if (!have_challenge) {
        // The two texts separate a silent master from one that speaks some other protocol.
        Fail(held == 0 ? "the master sent no greeting" : "the master's greeting has no challenge (unknown protocol)");
        return;
    }
    char answer[OOB_SECURE_ANSWER_CHARS];
    if (!CL_MasterChallengeAnswer(challenge, answer)) {
        Fail("cannot answer the master's challenge");
        return;
    }
    std::string validate = "\\gamename\\";
    validate += kGameName;
    validate += "\\gamever\\";
    validate += kGameVersion;
    validate += "\\location\\0\\validate\\";
    validate += answer;
    validate += "\\final\\";
    // A message of its own with its own end mark. Both are sent in a row, with no wait for a
    // verdict on the validation; a refusal shows up later as an empty reply.
    std::string list = "\\list\\\\gamename\\";
    list += kGameName;
    list += "\\final\\";
    if (!SendAll(fd, validate.data(), static_cast<int>(validate.size())) ||
        !SendAll(fd, list.data(), static_cast<int>(list.size()))) {
        Fail("cannot send the list request to the master");
        return;
    }
    int length = 0;
    // Ends at the closing mark, a full buffer, a time-out, or a closed or failed connection. What
    // has arrived by then is still handed over, and CL_ParseMasterReply finds out whether it is
    // complete.
    for (;;) {
        long long until = std::min<long long>(start + kReplyMs, deadline) - NowMs();
        if (until <= 0 || length >= SL_MASTER_REPLY) break;
        if (WaitReadable(fd, static_cast<int>(until)) != 1) break;
        ssize_t n = recv(fd, master_reply + length, static_cast<size_t>(SL_MASTER_REPLY - length), 0);
        if (n <= 0) break;
        length += static_cast<int>(n);
        master_reply[length] = 0;
        // Searches the whole reply and not just the new bytes, because the mark may be split over
        // two reads.
        if (length >= 7 && memmem(master_reply, static_cast<size_t>(length), "\\final\\", 7)) break;
    }
    master_reply[length] = 0;
    master_reply_length = length;
    if (length == 0) {
        Fail("the master closed the connection without a list (its validation may have refused this client)");
        return;
    }
    // The last act of the thread. The reply and its length must be in place before this, and
    // nothing shared may be touched after it.
    master_state.exchange(MASTERQUERY_READY, std::memory_order_acq_rel);
}

// The counterpart of Fail for the main thread, used when no query thread came to life. The next
// poll reports it like any other failure.
void MasterFailStart(const char* text)
{
    std::snprintf(master_result, sizeof master_result, "%s", text);
    master_state.exchange(MASTERQUERY_FAILED, std::memory_order_acq_rel);
}

// Starts a query unless cl_master is empty, the last start was too recent or a query is still
// running. The running test has to come before the buffers are reset, since the thread is using
// them until then.
void StartMasterQuery()
{
    const char* master = Cvar_StringOf("cl_master");
    unsigned now = Sys_ClockMs();
    if (!master[0]) return;
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFF00 to 0x100 is 0x200,
    // that is 512 ms.
    if (master_started_once && now - master_last_start < static_cast<unsigned>(kRestartMs)) return;
    if (master_state.load(std::memory_order_acquire) == MASTERQUERY_RUNNING) return;
    std::snprintf(master_copy, sizeof master_copy, "%s", master);
    master_result[0] = 0;
    master_reply_length = 0;
    // Must happen before the thread exists; set afterwards, it could overwrite a READY or FAILED
    // the thread had already published.
    master_state.exchange(MASTERQUERY_RUNNING, std::memory_order_acq_rel);
    try {
        std::thread(MasterQueryThread).detach();   // ends by itself; never waited for
    } catch (...) {
        MasterFailStart("cannot start the master query thread");
    }
    // Set even when the thread could not be created, so failed starts are spaced out as well.
    master_last_start = now;
    master_started_once = true;
    if (!quiet_refresh)
        Com_PrintArea(LOG_AREA_CLIENT, "asking the master server %s for the server list...\n", master);
}

// Reads the saved list and queries its servers without waiting for the master, so the menu fills
// even when the master is down.
void LoadServerList()
{
    char path[128];
    if (!CL_ServerListPath(path, sizeof path)) return;
    const char* setting = Cvar_StringOf("cl_serverlist");
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        // A missing file under the default name is normal before the first save, so only a name
        // chosen by the user is reported.
        if (std::strcmp(setting, "servers.txt") != 0)
            Com_PrintArea(LOG_AREA_CLIENT, "cl_serverlist: cannot open %s\n", path);
        return;
    }
    struct stat st;
    // Checked on the open file and before the allocation below, so a directory, a device or an
    // oversized file does not reach the read.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > SL_FILE_MAX) {
        Com_PrintArea(LOG_AREA_CLIENT, "%s: %s (limit 1 MB); no servers from the list\n", path,
                      st.st_size > SL_FILE_MAX ? "file too large" : "unreadable");
        std::fclose(f);
        return;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    if (got != text.size()) {
        Com_PrintArea(LOG_AREA_CLIENT, "%s: read error; no servers from the list\n", path);
        return;
    }
    unsigned key = Fnv(text.data(), static_cast<int>(text.size()));
    // True on the first read and whenever the contents change. A list with a bad line therefore
    // complains once, not at every refresh.
    bool warn = !list_key_known || key != list_key;
    list_key = key;
    list_key_known = true;
    std::vector<serverlist_address_t> stored;
    // The result counts all good entries, while stored holds at most SL_LIST_MAX of them; the
    // difference triggers the message below.
    int accepted = CL_ParseServerListText(text.data(), static_cast<int>(text.size()), &stored,
                                          [&](int line, const char* message) {
                                              if (warn) Com_PrintArea(LOG_AREA_CLIENT, "%s:%i: %s\n", setting, line, message);
                                          });
    if (accepted > static_cast<int>(stored.size()) && warn)
        Com_PrintArea(LOG_AREA_CLIENT, "%s: %i entries, only the first %i are used\n", setting, accepted,
                      static_cast<int>(stored.size()));
    int queried, already, unresolved;
    // Host names pass the parser's check but not ListAddress, so they are counted here as
    // unresolved.
    QueryAddresses(stored, warn, setting, &queried, &already, &unresolved);
    if (!quiet_refresh)
        Com_PrintArea(LOG_AREA_CLIENT, "querying %i servers from %s (%i already pinged, %i unresolved)\n", queried,
                      setting, already, unresolved);
}

// The typed command prints its progress, unlike a quiet refresh.
void PingServers_f() { CL_QueryServers(0); }

bool IsDigits(const char* s, int n)
{
    if (n < 1) return false;
    for (int i = 0; i < n; i++)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// A server's menu line "name map players/max", counts below 0 shown as 0. Formatted whole
// (names and maps of at most 63 characters, any counts), then cut to the line's 95 characters.
void MenuLine(char (&line)[96], const char* name, const char* map, int players, int maximum)
{
    // The longest case is 63 + 1 + 63 + 1 + 10 + 1 + 10 = 149 characters, as the counts are not
    // negative by then, so nothing is lost before the final cut.
    char whole[160];
    std::snprintf(whole, sizeof whole, "%.63s %.63s %2i/%2i", name, map, players < 0 ? 0 : players,
                  maximum < 0 ? 0 : maximum);
    std::snprintf(line, sizeof line, "%.95s", whole);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Texts

const char* CL_CheckHostPort(const char* text)
{
    // Returns null for an acceptable text, else the reason, worded so that callers can add ";
    // ignored". It checks the form alone and looks nothing up.
    const char* colon = std::strchr(text, ':');
    if (colon && std::strchr(colon + 1, ':')) return "more than one ':' (IPv6 is not supported)";
    int host_length = colon ? static_cast<int>(colon - text) : static_cast<int>(std::strlen(text));
    if (host_length == 0) return "no host before the ':'";
    // Stays true for a host made of digits and dots, which must then be a full IPv4 address and
    // not a name.
    bool digits_dots = true;
    for (int i = 0; i < host_length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_')
            return "not an address (allowed: letters, digits, '.', '-', '_', then an optional :port)";
        if (!std::isdigit(c) && c != '.') digits_dots = false;
    }
    if (text[0] == '.' || text[host_length - 1] == '.') return "empty part in the host name";
    for (int i = 0; i + 1 < host_length; i++)
        if (text[i] == '.' && text[i + 1] == '.') return "empty part in the host name";
    if (digits_dots) {
        int parts = 0, start = 0;
        bool ok = true;
        for (int i = 0; i <= host_length; i++) {
            if (i < host_length && text[i] != '.') continue;
            int n = i - start;
            // The length test comes first, so atoi sees at most three digits.
            if (n < 1 || n > 3 || std::atoi(std::string(text + start, static_cast<size_t>(n)).c_str()) > 255) ok = false;
            parts++;
            start = i + 1;
        }
        if (!ok || parts != 4) return "not a valid IPv4 address (four numbers 0 to 255)";
    } else if (!std::memchr(text, '.', static_cast<size_t>(host_length)) && !std::isalpha(static_cast<unsigned char>(text[0]))) {
        // A name without a dot must start with a letter: "lan1" is accepted, "1lan" is not.
        return "not an address";
    }
    if (colon) {
        const char* p = colon + 1;
        int n = static_cast<int>(std::strlen(p));
        if (n == 0) return "empty port after the ':'";
        for (int i = 0; i < n; i++)
            if (p[i] < '0' || p[i] > '9') return "the port is not a number";
        // Five digits at most reach atoi, so the number cannot overflow; "70000" is then refused
        // by its value.
        if (n > 5 || std::atoi(p) < 1 || std::atoi(p) > 65535) return "the port is out of range (1 to 65535)";
    }
    return nullptr;
}

// Reads one address per line and appends the good ones to stored, which it does not empty first.
// Returns how many were good, including those beyond SL_LIST_MAX that are not stored. The warn
// callback may be empty.
int CL_ParseServerListText(const char* text, int length, std::vector<serverlist_address_t>* stored,
                           const std::function<void(int, const char*)>& warn)
{
    auto say = [&](int line, const char* message) {
        if (warn) warn(line, message);
    };
    int at = 0;
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first address and
    // get it refused.
    if (length >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
        at = 3;
    int accepted = 0, number = 0;
    std::vector<std::string> seen;
    while (at < length) {
        // Counts blank and comment lines too, so the number in a message matches what an editor
        // shows.
        number++;
        int end = at;
        while (end < length && text[end] != '\n') end++;
        int full = end - at;
        int look = full < kLineLook ? full : kLineLook;
        std::string line(text + at, static_cast<size_t>(look));
        // Moves on before the checks, because each continue below relies on it; the full line is
        // skipped even when only part of it was read.
        at = end + 1;
        // The checks below work on C strings and would see only the text before the NUL.
        if (line.find('\0') != std::string::npos) {
            say(number, "contains a NUL byte; the line is ignored");
            continue;
        }
        // Comments go first, so an address may be followed by a remark on the same line.
        size_t cut = line.find("//");
        if (cut != std::string::npos) line.resize(cut);
        cut = line.find('#');
        if (cut != std::string::npos) line.resize(cut);
        // The carriage return is trimmed as well, so files with Windows line ends work.
        size_t b = line.find_first_not_of(" \t\r");
        size_t e = line.find_last_not_of(" \t\r");
        line = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
        if (line.empty()) {
            if (full >= 256) say(number, "line too long; ignored");
            continue;
        }
        // An entry must leave room for the terminator in buffers of this size, such as the one in
        // ListAddress, where a longer one would be cut to a different address.
        if (line.size() >= SL_ADDRESS_CHARS) {
            say(number, "entry too long; ignored");
            continue;
        }
        if (line.find_first_of(" \t") != std::string::npos) {
            say(number, "more than one word on the line (expected ip:port); ignored");
            continue;
        }
        if (const char* reason = CL_CheckHostPort(line.c_str())) {
            say(number, (std::string(reason) + "; ignored").c_str());
            continue;
        }
        bool repeat = false;
        for (const std::string& s : seen)
            if (Com_CompareNoCase(s.c_str(), line.c_str()) == 0) repeat = true;
        if (repeat) {
            say(number, "repeats an earlier line; ignored");
            continue;
        }
        seen.push_back(line);
        accepted++;
        if (static_cast<int>(stored->size()) < SL_LIST_MAX) {
            serverlist_address_t a{};
            std::snprintf(a.text, sizeof a.text, "%s", line.c_str());
            a.number = number;
            stored->push_back(a);
        }
    }
    return accepted;
}

int CL_ParseMasterReply(const char* reply, int length, std::vector<serverlist_address_t>* stored, int* accepted,
                        int* complete)
{
    *accepted = 0;
    *complete = 0;
    stored->clear();
    if (length < 2 || reply[0] != '\\') {
        Com_PrintArea(LOG_AREA_CLIENT, "master list, entry %i: %s\n", 0,
                      "the master's reply does not start with a backslash; no list");
        return 0;
    }
    int at = 0, pair = 0;
    while (at < length && reply[at] == '\\') {
        pair++;
        int key_start = at + 1, key_end = key_start;
        while (key_end < length && reply[key_end] != '\\') key_end++;
        int key_length = key_end - key_start;
        if (key_length > 23) {
            Com_PrintArea(LOG_AREA_CLIENT, "master list, entry %i: %s\n", pair,
                          "key too long; the rest of the reply is ignored");
            break;
        }
        std::string key(reply + key_start, static_cast<size_t>(key_length));
        // Tested before a value is read, since the end mark has none. A reply that stops without
        // it leaves complete at 0.
        if (Com_CompareNoCase(key.c_str(), "final") == 0) {
            *complete = 1;
            break;
        }
        // When the key is the last thing in the reply the value comes out empty, and the length
        // test below refuses it.
        int value_start = key_end < length ? key_end + 1 : length, value_end = value_start;
        while (value_end < length && reply[value_end] != '\\') value_end++;
        // Leaves the position on the backslash of the next key, so each continue below resumes at
        // the next pair.
        at = value_end;
        if (Com_CompareNoCase(key.c_str(), "ip") != 0) continue;
        int value_length = value_end - value_start;
        if (value_length < 1 || value_length > 63) {
            Com_PrintArea(LOG_AREA_CLIENT, "master list, entry %i: %s\n", pair, "address missing or too long; ignored");
            continue;
        }
        std::string value(reply + value_start, static_cast<size_t>(value_length));
        // With a NUL inside, the check below would judge only the first part of the value.
        if (value.find('\0') != std::string::npos) {
            Com_PrintArea(LOG_AREA_CLIENT, "master list, entry %i: %s\n", pair, "address missing or too long; ignored");
            continue;
        }
        const char* reason = CL_CheckHostPort(value.c_str());
        // A port is required here, while the saved file may leave it out and get the default.
        if (!reason && value.find(':') == std::string::npos) reason = "no port";
        if (reason) {
            Com_PrintArea(LOG_AREA_CLIENT, "master list, entry %i: \"%.64s\": %s; ignored\n", pair, value.c_str(), reason);
            continue;
        }
        bool repeat = false;
        for (const serverlist_address_t& a : *stored)
            if (Com_CompareNoCase(a.text, value.c_str()) == 0) repeat = true;
        if (repeat) {
            Com_PrintArea(LOG_AREA_CLIENT, "master list, entry %i: %s\n", pair, "repeated address; ignored");
            continue;
        }
        (*accepted)++;
        if (static_cast<int>(stored->size()) < SL_LIST_MAX) {
            serverlist_address_t a{};
            std::snprintf(a.text, sizeof a.text, "%s", value.c_str());
            a.number = pair;
            stored->push_back(a);
        }
    }
    return static_cast<int>(stored->size());
}

// Fills the entry from one status packet and returns the number of known keys, or -1 if the text
// is not a reply. Fields the packet does not mention keep their values, so a reply spread over
// several packets builds up in the same entry.
int CL_ParseStatusReply(serverlist_entry_t* entry, const char* text, int length)
{
    if (length < 2 || length > kStatusMax || text[0] != '\\') return -1;
    int count = 0, at = 0;
    while (at < length && text[at] == '\\') {
        int ks = at + 1, ke = ks;
        while (ke < length && text[ke] != '\\') ke++;
        if (ke >= length) break;   // a key without its value ends the reading
        int vs = ke + 1, ve = vs;
        while (ve < length && text[ve] != '\\') ve++;
        std::string key(text + ks, static_cast<size_t>(ke - ks));
        const char* v = text + vs;
        int vl = ve - vs;
        // Set before the key is examined, so an unknown key is skipped together with its value.
        at = ve;
        auto is = [&](const char* name) { return Com_CompareNoCase(key.c_str(), name) == 0; };
        if (is("hostname")) CopyInfoValue(entry->hostname, sizeof entry->hostname, v, vl);
        else if (is("mapname") || is("map")) CopyInfoValue(entry->map, sizeof entry->map, v, vl);
        else if (is("gametype")) CopyInfoValue(entry->gametype, sizeof entry->gametype, v, vl);
        else if (is("numplayers")) entry->players = InfoNumber(v, vl);
        else if (is("maxplayers")) entry->maxplayers = InfoNumber(v, vl);
        else if (is("hostport")) {
            int port = InfoNumber(v, vl);
            // A port out of range leaves the old value, and CL_HandleStatusReply then works the
            // port out from the sender.
            if (port >= 1 && port <= 65535) entry->hostport = port;
        } else if (is("gamename") || is("gamever") || is("queryid")) {
        } else if (is("final")) {
            // The closing "\final\" counts as a key with an empty value, because its second
            // backslash is there; "\final" without it ends the loop above.
            entry->final = 1;
        } else {
            continue;
        }
        count++;
    }
    if (count) entry->valid = 1;
    return count;
}

// Splits "name map players/max" from the right, since the name may contain spaces. "My Arena dm1
// 3/16" gives "My Arena", "dm1", 3 and 16 and returns 1. Without valid counts it returns 0, with
// the whole text as the name, an empty map and both counts -1. Pass a null map to keep the map in
// the name.
int CL_SplitServerInfo(const char* text, char* name, int name_size, char* map, int map_size, int* players,
                       int* maximum)
{
    char work[160];
    std::snprintf(work, sizeof work, "%s", text);
    int n = static_cast<int>(std::strlen(work));
    while (n > 0 && (work[n - 1] == '\n' || work[n - 1] == '\r' || work[n - 1] == ' ')) work[--n] = 0;
    *players = *maximum = -1;
    if (map && map_size > 0) map[0] = 0;
    int result = 0;
    // The last slash is the one between the counts, so a name may contain others.
    char* slash = std::strrchr(work, '/');
    std::string rest = work;
    if (slash) {
        // Counts may be padded to two places, as in " 3/ 8", so spaces after the slash are
        // allowed.
        char* after = slash + 1;
        while (*after == ' ') after++;
        int after_len = static_cast<int>(std::strlen(after));
        char* before = slash;
        while (before > work && before[-1] >= '0' && before[-1] <= '9') before--;
        int before_len = static_cast<int>(slash - before);
        // The first count must stand alone: in "ab3/16" the digits follow a letter, so the text is
        // taken as a name.
        if (after_len >= 1 && after_len <= 5 && IsDigits(after, after_len) && before_len >= 1 &&
            (before == work || before[-1] == ' ')) {
            *players = std::atoi(std::string(before, static_cast<size_t>(before_len)).c_str());
            *maximum = std::atoi(after);
            char* end = before;
            while (end > work && end[-1] == ' ') end--;
            rest.assign(work, static_cast<size_t>(end - work));
            result = 1;
            if (map && map_size > 0) {
                // The last word is the map. If just one word is left, it becomes the map and the
                // name stays empty, for which CL_AddInfoServer shows the address.
                size_t space = rest.rfind(' ');
                std::string word = space == std::string::npos ? rest : rest.substr(space + 1);
                rest = space == std::string::npos ? std::string() : rest.substr(0, space);
                std::snprintf(map, static_cast<size_t>(map_size), "%s", word.c_str());
            }
        }
    }
    size_t b = rest.find_first_not_of(' ');
    size_t e = rest.find_last_not_of(' ');
    rest = b == std::string::npos ? std::string() : rest.substr(b, e - b + 1);
    std::snprintf(name, static_cast<size_t>(name_size), "%s", rest.c_str());
    return result;
}

// Cuts text to a column width and returns its length. Width 10 turns "Long server name" into "Long
// se..."; at 3 or less there is no room for the dots and the text is simply cut. The output needs
// width + 1 bytes, at most 65.
int CL_SanitizeText(char* out, const char* text, int width)
{
    width = width < 0 ? 0 : width > 64 ? 64 : width;
    int n = static_cast<int>(std::strlen(text));
    std::string s;
    if (n <= width) s = text;
    else if (width > 3) s = std::string(text, static_cast<size_t>(width - 3)) + "...";
    else s = std::string(text, static_cast<size_t>(width));
    // Replaces one character by one, so the width worked out above still holds.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) == 127) c = '?';
    std::memcpy(out, s.c_str(), s.size() + 1);
    return static_cast<int>(s.size());
}

// Returns the length of the answer, or 0 if there is none. It runs on the query thread, so it must
// stay free of prints and cvars.
int CL_MasterChallengeAnswer(const char* challenge, char* answer)
{
    answer[0] = 0;
    size_t n = std::strlen(challenge);
    if (n < 1 || n > static_cast<size_t>(kChallengeMax)) return 0;
    if (!OOB_SecureAnswer(challenge, OOB_GAME_KEY, answer)) return 0;
    return static_cast<int>(std::strlen(answer));
}

// The list file: a plain file name in the base folder, never a path (a configuration that names
// some other file would have it overwritten at the next refresh).
int CL_ServerListPath(char* out, int size)
{
    // Every failure leaves an empty path and returns 0, so no caller is handed half a name.
    out[0] = 0;
    const char* name = Cvar_StringOf("cl_serverlist");
    if (!name[0]) return 0;
    // Any ".." is refused, even inside a name such as "a..b".
    bool plain = std::strcmp(name, ".") != 0 && !std::strstr(name, "..");
    for (const char* p = name; *p && plain; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':') plain = false;
    }
    if (!plain) {
        Com_PrintArea(LOG_AREA_CLIENT, "cl_serverlist \"%s\" is not a plain file name in the base folder; no list file\n",
                      name);
        return 0;
    }
    const char* base = Cvar_StringOf("basedir");
    // A result as long as the buffer or longer means the path was cut and would name a different
    // file, so it is dropped.
    if (std::snprintf(out, static_cast<size_t>(size), "%s/%s", base[0] ? base : ".", name) >= size) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

// Returns 1 when the file was replaced, 0 when it already held this text and -1 on failure. The
// text goes to a temporary file first, so a full disk or a failed write leaves the old list as it
// was.
int CL_SaveServerList(const char* path, const char* text, int length)
{
    if (std::strlen(path) >= 131) {
        Com_PrintArea(LOG_AREA_CLIENT, "%s: the path is too long to save the list\n", path);
        return -1;
    }
    // An unchanged list is left alone; rewriting it would also replace the backup with a copy of
    // the same text. Reading stops once the old file proves longer than the new text.
    if (FILE* f = std::fopen(path, "rb")) {
        std::string old;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && old.size() <= static_cast<size_t>(length))
            old.append(buffer, n);
        std::fclose(f);
        if (old.size() == static_cast<size_t>(length) && std::memcmp(old.data(), text, old.size()) == 0) return 0;
    }
    std::string temp = std::string(path) + ".tmp", backup = std::string(path) + ".bak";
    FILE* f = std::fopen(temp.c_str(), "wb");
    // The flush brings out errors of buffered data here, while the old file is still untouched.
    bool ok = f && std::fwrite(text, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length) &&
              std::fflush(f) == 0;
    // Taken now because the fclose and remove below may change errno before the message is
    // printed.
    int saved_errno = errno;
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) {
        Com_PrintArea(LOG_AREA_CLIENT, "%s: cannot write the server list (%s); the old file is kept\n", temp.c_str(),
                      std::strerror(saved_errno));
        std::remove(temp.c_str());
        return -1;
    }
    bool existed = access(path, F_OK) == 0;
    // On the first save there is nothing to back up, and a missing file would make the rename
    // fail.
    if (existed) {
        std::remove(backup.c_str());
        if (std::rename(path, backup.c_str()) != 0) {
            Com_PrintArea(LOG_AREA_CLIENT, "%s: cannot keep the old list as %s; the new list is not saved\n", path,
                          backup.c_str());
            std::remove(temp.c_str());
            return -1;
        }
    }
    if (std::rename(temp.c_str(), path) != 0) {
        Com_PrintArea(LOG_AREA_CLIENT, "%s: cannot put the new list in place (%s)\n", path, std::strerror(errno));
        // Puts the old list back under its name, so a failure at the last step does not leave the
        // game without one.
        if (existed) std::rename(backup.c_str(), path);
        std::remove(temp.c_str());
        return -1;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Refresh

void CL_QueryServers(int quiet)
{
    // Set first, since LoadServerList, StartMasterQuery and later CL_PollMasterQuery all read it.
    quiet_refresh = quiet != 0;
    NET_EnableSockets(true);
    // Status replies to an earlier refresh find no entry from here on, unless the same address is
    // asked again.
    pings.clear();
    refresh_start = Sys_ClockMs();
    if (!quiet_refresh) Com_PrintArea(LOG_AREA_CLIENT, "pinging broadcast...\n");
    char info[32];
    std::snprintf(info, sizeof info, OOB_INFO_REQUEST, PROTOCOL_LEGACY);
    if (Cvar_ValueOf("noudp") == 0) {
        // The broadcast gets no entry in pings, as it is not known who will answer.
        net_address_t b{};
        b.type = ADDR_BROADCAST;
        b.port = NetPort(SL_DEFAULT_GAME_PORT);
        Netchan_SendConnectionlessText(NET_SIDE_CLIENT, b, "%s", info);
    }
    for (int i = 0; i < 16; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "adr%i", i);
        const char* text = Cvar_StringOf(name);
        if (!text[0]) continue;
        if (!quiet_refresh) Com_PrintArea(LOG_AREA_CLIENT, "pinging %s...\n", text);
        net_address_t adr;
        // Beyond numeric addresses just the literal name "localhost" goes to the general parser;
        // any other name could make the main thread wait for a resolver.
        if (!ListAddress(text, &adr) && !(std::strcmp(text, "localhost") == 0 && NET_ParseAddress(text, &adr))) {
            if (!quiet_refresh) Com_PrintArea(LOG_AREA_CLIENT, "Bad address: %s\n", text);
            continue;
        }
        // ListAddress has already filled in a default port; this is for an address that came from
        // the general parser without one.
        if (adr.type != ADDR_LOOPBACK && adr.port == 0) adr.port = NetPort(SL_DEFAULT_GAME_PORT);
        Netchan_SendConnectionlessText(NET_SIDE_CLIENT, adr, "%s", info);
        AddPing(SERVERPING_INFO, adr);
    }
    // Runs after the address book, so servers asked there are counted as already pinged and not
    // asked twice. The master comes last, as its answer arrives through a later poll.
    LoadServerList();
    StartMasterQuery();
}

// Takes over the result of the query thread and does all the printing, saving and querying for it.
// It does nothing until a query has ended, so it can be called as often as wanted, from the main
// thread.
void CL_PollMasterQuery()
{
    int state = master_state.load(std::memory_order_acquire);
    if (state == MASTERQUERY_IDLE || state == MASTERQUERY_RUNNING) return;
    const char* master = Cvar_StringOf("cl_master");
    if (state == MASTERQUERY_FAILED) {
        // Copied before the state goes back to idle, because from then on a new query may reuse
        // the buffer.
        std::string text = master_result;
        master_state.exchange(MASTERQUERY_IDLE, std::memory_order_acq_rel);
        if (!quiet_refresh)
            Com_PrintArea(LOG_AREA_CLIENT, "master server %s: %s; the saved list is used\n", master, text.c_str());
        return;
    }
    std::vector<serverlist_address_t> stored;
    int accepted = 0, complete = 0;
    // Parsing also has to finish before the state is released, for the same reason.
    CL_ParseMasterReply(master_reply, master_reply_length, &stored, &accepted, &complete);
    master_state.exchange(MASTERQUERY_IDLE, std::memory_order_acq_rel);
    if (stored.empty()) {
        if (!quiet_refresh)
            Com_PrintArea(LOG_AREA_CLIENT, "master server %s: no servers in the reply; the saved list is used\n", master);
        return;
    }
    if (!quiet_refresh) {
        Com_PrintArea(LOG_AREA_CLIENT, "master server %s: %i servers%s\n", master, accepted,
                      complete ? "" : " (the reply was cut off)");
        if (accepted > static_cast<int>(stored.size()))
            Com_PrintArea(LOG_AREA_CLIENT, "master server: only the first %i are used\n", static_cast<int>(stored.size()));
    }
    char path[128];
    // A reply that was cut off is used for this refresh but not saved, so a short list cannot
    // replace a full one.
    if (complete && CL_ServerListPath(path, sizeof path)) {
        char text[kSaveBuffer];
        // The heading lines start with "//", which CL_ParseServerListText removes when the file is
        // read back.
        int n = std::snprintf(text, sizeof text,
                              "// servers.txt: the live server list from %s, written by the game at each refresh.\n"
                              "// GameSpy query ports, one host:port per line. Used when the master server cannot be "
                              "reached.\n// The previous copy is kept as servers.txt.bak.\n",
                              master);
        // snprintf returns the length it needed, so a value of the buffer size or more means the
        // text was cut.
        bool fits = n > 0 && n < static_cast<int>(sizeof text);
        for (const serverlist_address_t& a : stored) {
            if (!fits) break;
            int m = std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s\n", a.text);
            if (m < 0 || n + m >= static_cast<int>(sizeof text)) fits = false;
            else n += m;
        }
        // The message appears for a real change alone, as an unchanged file returns 0.
        if (fits && CL_SaveServerList(path, text, n) == 1 && !quiet_refresh)
            Com_PrintArea(LOG_AREA_CLIENT, "saved the list to %s (the previous one is %s.bak)\n", path, path);
    }
    int queried, already, unresolved;
    // Servers of the saved list were asked at the start of the refresh, so usually just the new
    // ones are sent a query here.
    QueryAddresses(stored, false, nullptr, &queried, &already, &unresolved);
    if (!quiet_refresh)
        Com_PrintArea(LOG_AREA_CLIENT, "querying %i more servers from the master (%i already pinged, %i unresolved)\n",
                      queried, already, unresolved);
}

// Returns 1 when the packet was taken as a status reply, even if nothing in it was usable, and 0
// when the caller should treat it as something else.
int CL_HandleStatusReply(net_address_t from)
{
    const char* data = reinterpret_cast<const char*>(net_message.data);
    int length = net_message.cursize;
    if (length < 2 || data[0] != '\\') return 0;
    // The game server's own packets may begin with the same byte (a sequence number).
    if (cls.state >= CA_CONNECTED && NET_SameAddress(from, cls.netchan.remote_address)) return 0;
    serverlist_entry_t* entry = nullptr;
    // A reply counts only from an address that was sent a status query in this refresh; packets
    // nobody asked for stop here.
    for (serverlist_entry_t& e : pings)
        if (e.kind == SERVERPING_STATUS && NET_SameAddress(e.address, from)) entry = &e;
    if (!entry) return 0;
    if (CL_ParseStatusReply(entry, data, length) <= 0) return 1;
    // Later packets of the same reply do not change the ping, which would otherwise grow with each
    // one.
    if (entry->ping < 0) {
        int ping = static_cast<int>(Sys_ClockMs()) - entry->sent;
        entry->ping = ping < 0 ? 0 : ping;
    }
    // The reply comes from the query port, but players join on the game port. The server's own
    // hostport is used if given, else the query port plus 10: 27000 gives 27010. From 65530 the
    // sum is over the limit and the port stays as it is.
    net_address_t game = from;
    if (entry->hostport >= 1 && entry->hostport <= 65535) {
        game.port = NetPort(entry->hostport);
    } else {
        int port = HostPort(from.port) + 10;
        if (port <= 65535) game.port = NetPort(port);
    }
    char name[64];
    std::snprintf(name, sizeof name, "%s", entry->hostname[0] ? entry->hostname : NET_AddressToText(game));
    char line[96];
    MenuLine(line, name, entry->map[0] ? entry->map : "-", entry->players, entry->maxplayers);
    M_AddJoinServer(line, entry->ping, game, nullptr);
    Vote_AddServerCandidate(entry->hostname, &game, entry->map, entry->gametype, entry->players, entry->maxplayers,
                            entry->ping);
    // Further packets or a later refresh update the entry in place, so a server appears once.
    for (serverlist_found_t& f : found)
        if (NET_SameAddress(f.address, game)) {
            f = serverlist_found_t{line, entry->ping, game, entry->gametype};
            return 1;
        }
    found.push_back(serverlist_found_t{line, entry->ping, game, entry->gametype});
    return 1;
}

// Handles the one-line answer to an info request. The sender's address is already the game address
// here, so no port has to be worked out.
void CL_AddInfoServer(net_address_t from, const char* text)
{
    char name[64], map[32];
    int players, maximum;
    CL_SplitServerInfo(text, name, sizeof name, map, sizeof map, &players, &maximum);
    // Measured from the start of the refresh, the one time known for broadcast answers too.
    int ping = static_cast<int>(Sys_ClockMs() - refresh_start);
    char line[96];
    MenuLine(line, name[0] ? name : NET_AddressToText(from), map[0] ? map : "-", players, maximum);
    M_AddJoinServer(text, ping, from, nullptr);
    Vote_AddServerCandidate(name, &from, map, "", players, maximum, ping);
    for (serverlist_found_t& f : found)
        if (NET_SameAddress(f.address, from)) {
            // The game type stays empty because the info line does not carry one.
            f = serverlist_found_t{line, ping, from, ""};
            return;
        }
    if (static_cast<int>(found.size()) < SL_PING_MAX) found.push_back(serverlist_found_t{line, ping, from, ""});
}

// Returns the live table. A new answer may move its entries, so do not keep pointers or iterators
// into it between packets.
const std::vector<serverlist_found_t>& CL_FoundServers() { return found; }

void CL_ServerListStartup()
{
    // This default is the name LoadServerList compares with to stay silent about a missing file;
    // change both together.
    Cvar_FindOrCreate("cl_serverlist", "servers.txt", 0);
    Cvar_FindOrCreate("noudp", "0", CVAR_WRITE_PROTECTED);
    Cvar_FindOrCreate("noipx", "0", CVAR_WRITE_PROTECTED);
    Cmd_AddCommand("pingservers", PingServers_f);
}
