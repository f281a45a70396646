// Connectionless packets to the server: ping, ack, status, info, getchallenge, connect and the
// remote console. Owns the challenge table's use, the connect handshake that opens a client
// slot, the rcon redirect to the sender, and the reply limits that keep a forged sender from
// turning the server into an amplifier.
#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "common/oob.h"
#include "server/sv_local.h"

namespace {

constexpr int LINE_CHARS = OOB_LINE_CHARS;
// Index of the last byte in an OOB_USERINFO_CHARS buffer, where DirectConnect writes its
// terminator.
constexpr int USERINFO_CHARS = OOB_USERINFO_CHARS - 1;
constexpr int RCON_COMMAND_CHARS = 1023;
constexpr int REDIRECT_BYTES = MAX_MSGLEN;  // one "print" reply's text
constexpr int REDIRECT_TO_SENDER = 2;       // redirect target kind: the packet's sender

// Rcon: this many bad passwords from one host within the window close rcon to it for a while.
constexpr int RCON_BAD_LIMIT = 5;
constexpr int RCON_BAD_WINDOW_MS = 10000;
constexpr int RCON_BLOCK_MS = 60000;
constexpr int RCON_HOSTS = 64;

// Words of the packet's first line, kept apart from the console's arguments: running an rcon
// command splits another line.
struct oob_words_t {
    int count = 0;
    char words[16][LINE_CHARS];
    // Handlers read optional words through this without testing count. A missing word reads as "",
    // which atoi turns into 0.
    const char* at(int i) const { return i < count ? words[i] : ""; }
};

// Refilled for every packet before a handler runs. SV_RconPasswordValid reads it too, so its
// answer refers to the packet being handled.
oob_words_t args;
net_address_t from;

// Null until the first packet arrives. SV_HandleOutOfBand takes a null here as the sign that none
// of these settings are registered yet.
cvar_t* rcon_password;
cvar_t* sv_reconnect_limit;
cvar_t* sv_snap_nearest;
cvar_t* sv_dvx_url;

// A copy of the sender taken when the redirect opens, so flushed text goes there whatever `from`
// holds by then.
net_address_t redirect_to;
char redirect_buf[REDIRECT_BYTES];

void Answer(const char* format, const char* text)
{
    Netchan_SendConnectionlessText(NET_SIDE_SERVER, from, format, text);
}

void FlushToSender(int target, char* buffer)
{
    if (target != REDIRECT_TO_SENDER) return;
    Netchan_SendConnectionlessText(NET_SIDE_SERVER, redirect_to, OOB_PRINT_ANSWER, buffer);
}

void BeginRedirect()
{
    redirect_to = from;
    // The empty first byte is also what EndRedirect tests to tell that nothing was printed.
    redirect_buf[0] = 0;
    Com_BeginRedirect(REDIRECT_TO_SENDER, redirect_buf, sizeof redirect_buf, FlushToSender);
}

// The sender always gets one reply, even when nothing was printed.
void EndRedirect()
{
    if (!redirect_buf[0]) FlushToSender(REDIRECT_TO_SENDER, redirect_buf);
    Com_EndRedirect();
}

// Opens the redirect for its lifetime: a command that raises an error still closes it, so that
// later prints do not go to the sender.
struct redirect_scope_t {
    redirect_scope_t() { BeginRedirect(); }
    ~redirect_scope_t() { EndRedirect(); }
    // A copy would run EndRedirect a second time for a single BeginRedirect.
    redirect_scope_t(const redirect_scope_t&) = delete;
    redirect_scope_t& operator=(const redirect_scope_t&) = delete;
};

bool Active(const sv_client_t& cl) { return cl.state == SVCL_CONNECTED || cl.state == SVCL_SPAWNED; }

// ---------------------------------------------------------------------------------------
// Challenges

// Challenges must not be guessable from the game's own generator: seeded from the system.
std::mt19937& ChallengeGenerator()
{
    // Seeded once, on the first call; later challenges continue the same sequence. A failed or
    // short read replaces all eight seed words from std::random_device, so a partly filled seed is
    // not used.
    static std::mt19937 generator = [] {
        unsigned seed[8] = {};
        if (getrandom(seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
            std::random_device device;
            for (unsigned& s : seed) s = device();
        }
        std::seed_seq sequence(std::begin(seed), std::end(seed));
        return std::mt19937(sequence);
    }();
    return generator;
}

// The mask keeps the value within 0 to 2147483647, so the client can send it back as decimal text
// and DirectConnect's atoi recovers the same int.
int NewChallenge() { return static_cast<int>(ChallengeGenerator()() & 0x7fffffff); }

// Gives the sender's host its existing challenge while that is fresh, without renewing its time,
// so the lifetime counts from when the number was made. A host with no entry takes over the one
// with the lowest time.
void GetChallenge()
{
    int oldest = 0;
    int oldest_time = 0x7fffffff;
    int i;
    // Leaving the loop early means i is the host's own entry; i equal to SV_MAX_CHALLENGES means
    // there was no match and oldest is the one to reuse.
    for (i = 0; i < SV_MAX_CHALLENGES; i++) {
        const sv_challenge_t& c = svs.challenges[i];
        if (NET_SameHost(from, c.address)) break;
        if (c.time < oldest_time) {
            oldest_time = c.time;
            oldest = i;
        }
    }
    if (i == SV_MAX_CHALLENGES) {
        i = oldest;
        svs.challenges[i].address = from;
        svs.challenges[i].challenge = NewChallenge();
        svs.challenges[i].time = NET_Milliseconds();
    } else if (NET_Milliseconds() - svs.challenges[i].time > SV_CHALLENGE_LIFETIME_MS) {
        // An expired challenge is replaced: an old one may have been seen by others.
        svs.challenges[i].challenge = NewChallenge();
        svs.challenges[i].time = NET_Milliseconds();
    }
    Netchan_SendConnectionlessText(NET_SIDE_SERVER, from, OOB_CHALLENGE_ANSWER, svs.challenges[i].challenge);
}

// The first challenge entry of the sender's host, null when it has none or it expired.
const sv_challenge_t* ChallengeOf(net_address_t address)
{
    // The search ends at the host's first entry, even when that one has expired. GetChallenge
    // scans from the same end and refreshes the same entry, so both agree on which challenge
    // counts.
    for (const sv_challenge_t& c : svs.challenges) {
        if (!NET_SameHost(address, c.address)) continue;
        if (NET_Milliseconds() - c.time > SV_CHALLENGE_LIFETIME_MS) return nullptr;
        return &c;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Simple answers

void Ping() { Answer("%s", OOB_ACK); }

// Only logs and sends nothing back, so it needs no reply limit.
void Ack() { Com_PrintMessage("Ping acknowledge from %s\n", NET_AddressToText(from)); }

void Status()
{
    // The print below lands in the redirect buffer, and the scope's end delivers it to the sender.
    redirect_scope_t redirect;
    Com_PrintMessage("%s", SV_BuildStatusText());
}

void Info()
{
    int slots = SV_MaxClients();
    // A server with a single slot stays silent instead of describing itself.
    if (slots <= 1) return;
    char line[OOB_INFO_CHARS];
    const char* hostname = Cvar_StringOf("hostname");
    // A missing version word parses as 0. A version other than PROTOCOL_LEGACY gets a line with
    // the host name but no map or player counts.
    if (std::atoi(args.at(1)) == PROTOCOL_LEGACY) {
        int players = 0;
        for (int i = 0; i < slots; i++)
            if (Active(svs.clients[i])) players++;
        Com_sprintf(line, sizeof line, OOB_INFO_LINE, hostname, sv.name, players, slots);
    } else {
        Com_sprintf(line, sizeof line, OOB_INFO_WRONG_VERSION, hostname);
    }
    Answer(OOB_INFO_ANSWER, line);
}

// ---------------------------------------------------------------------------------------
// Remote console

struct rcon_host_t {
    bool used;
    net_address_t address;
    // Bad passwords since window_start. A valid password does not reset it.
    int bad_count;
    int window_start;
    // Time in milliseconds when the block ends; 0 means no block is set.
    int blocked_until;
    bool block_logged;
    int last_seen;
};
rcon_host_t rcon_hosts[RCON_HOSTS];

// A host still closed out is kept over any other: forged senders must not free it early.
bool Older(const rcon_host_t& a, const rcon_host_t& b, int now)
{
    bool a_blocked = a.blocked_until && now - a.blocked_until < 0;
    bool b_blocked = b.blocked_until && now - b.blocked_until < 0;
    // A blocked host is never the older of a mixed pair, however long ago it was last seen. Only
    // when both or neither are blocked does last_seen decide.
    if (a_blocked != b_blocked) return !a_blocked;
    return a.last_seen - b.last_seen < 0;
}

// Finds the host's record or claims one for it, wiping the previous owner's counts. The reference
// points into the table, so a later call for another host may reuse that record.
rcon_host_t& RconHost(net_address_t address)
{
    int now = NET_Milliseconds();
    rcon_host_t* oldest = &rcon_hosts[0];
    for (rcon_host_t& h : rcon_hosts) {
        if (h.used && NET_SameHost(h.address, address)) {
            h.last_seen = now;
            return h;
        }
        // An unused record beats a used one, and once one is held no used record replaces it. The
        // loop still runs to the end, because the host's own record may lie further on. If every
        // record is blocked, the least recently seen one is given up.
        if (!h.used || (oldest->used && Older(h, *oldest, now))) oldest = &h;
    }
    *oldest = rcon_host_t{};
    oldest->used = true;
    oldest->address = address;
    oldest->last_seen = now;
    return *oldest;
}

// Blocks are lifted here, on the host's first rcon packet after the end time, and the record then
// starts again from no bad passwords.
bool RconBlocked(rcon_host_t& host)
{
    int now = NET_Milliseconds();
    if (!host.blocked_until) return false;
    if (now - host.blocked_until < 0) return true;
    host.blocked_until = 0;
    host.bad_count = 0;
    host.block_logged = false;
    return false;
}

// The window is fixed to the first bad password and does not slide. Bad ones at 0, 2000, 4000,
// 6000 and 8000 ms reach the limit of 5 at 8000 and block the host until 68000. After one at 0,
// the next at 10001 opens a new window and counts as 1.
void RconBadPassword(rcon_host_t& host)
{
    int now = NET_Milliseconds();
    if (!host.bad_count || now - host.window_start > RCON_BAD_WINDOW_MS) {
        host.bad_count = 0;
        host.window_start = now;
    }
    if (++host.bad_count < RCON_BAD_LIMIT) return;
    host.blocked_until = now + RCON_BLOCK_MS;
    if (!host.block_logged)
        Com_PrintMessage("Ignoring rcon from %s for %i seconds after repeated bad passwords\n",
                         NET_AddressToText(host.address), RCON_BLOCK_MS / 1000);
    host.block_logged = true;
}

// The command words from the third on, each followed by a blank, cut to the command room.
void RconCommand(char* out, int size)
{
    out[0] = 0;
    int used = 0;
    // Words 0 and 1 are the rcon word and the password. "rcon pw map base" gives "map base " with
    // the trailing blank.
    for (int i = 2; i < args.count; i++) {
        int n = static_cast<int>(std::strlen(args.words[i]));
        // Counts the word, its blank and the terminator: with size 1024, at most 1023 characters
        // are used. A word that does not fit ends the loop, so words are never split and nothing
        // after the gap is added.
        if (used + n + 1 > size - 1) break;
        std::memcpy(out + used, args.words[i], n);
        used += n;
        out[used++] = ' ';
        out[used] = 0;
    }
}

void RemoteCommand()
{
    rcon_host_t& host = RconHost(from);
    // Comes before the password check, so even the right password gets no reply while the block
    // lasts.
    if (RconBlocked(host)) return;

    bool valid = SV_RconPasswordValid();
    char command[RCON_COMMAND_CHARS + 1];
    RconCommand(command, sizeof command);
    // Logged before the redirect opens, so that this line stays out of the reply. The command text
    // starts after the password word, which is therefore not logged.
    Com_PrintMessage(valid ? "Rcon from %s:\n%s\n" : "Bad rcon from %s:\n%s\n", NET_AddressToText(from), command);
    // Also ahead of the redirect: the notice about ignoring the host is meant for the server's
    // console, not for the sender.
    if (!valid) RconBadPassword(host);

    // EXEC_IMMEDIATE runs the command inside this scope, so what it prints is collected for the
    // sender.
    redirect_scope_t redirect;
    if (valid)
        Cbuf_ExecuteText(EXEC_IMMEDIATE, command);
    else
        Com_PrintMessage("Bad rcon_password.\n");
}

// ---------------------------------------------------------------------------------------
// Connect

bool AnyOption(const char* word)
{
    for (int i = OOB_FIRST_OPTION; i < args.count; i++)
        if (std::strcmp(args.words[i], word) == 0) return true;
    return false;
}

// Same host, and the same pelport or the same port: the same player coming back.
bool SamePeer(const sv_client_t& cl, int pelport)
{
    // The pelport still matches when address translation has changed the UDP port between packets.
    // Two players behind one host stay separate as long as both numbers differ.
    return NET_SameHost(from, cl.channel.remote_address) &&
           (cl.channel.pelport == pelport || cl.channel.remote_address.port == from.port);
}

void RefuseClassicOnExtended(int pelport)
{
    for (int i = 0; i < SV_MaxClients(); i++) {
        sv_client_t& cl = svs.clients[i];
        if (Active(cl) && SamePeer(cl, pelport)) SV_RemoveClient(&cl);
    }
    Netchan_SendConnectionlessText(NET_SIDE_SERVER, from,
                                   "print\nThis server/map requires DVX (Drovack Extended Limits, Protocol %i).\n"
                                   "Get DVX at %s (or select Full DVX in the DVX launcher).\n",
                                   PROTOCOL_DVX, sv_dvx_url->string);
    Com_PrintDebug("    rejected protocol 32 client on DVX map '%s'\n", sv.name);
}

void DirectConnect()
{
    Com_PrintDebug("SVC_DirectConnect ()\n");
    // The words after "connect" are protocol, pelport, challenge and userinfo, with options
    // following. A legacy protocol number together with "dvx=1" also counts as asking for DVX.
    int protocol = std::atoi(args.at(1));
    bool wants_dvx = protocol == PROTOCOL_DVX || AnyOption("dvx=1");
    if (protocol != PROTOCOL_LEGACY && protocol != PROTOCOL_DVX) {
        Netchan_SendConnectionlessText(NET_SIDE_SERVER, from, "print\nServer is version %4.2f.\n", OOB_SERVER_VERSION);
        Com_PrintDebug("    rejected connect from version %i\n", protocol);
        return;
    }
    int pelport = std::atoi(args.at(2));
    if (sv.extended && !wants_dvx) {
        RefuseClassicOnExtended(pelport);
        return;
    }
    int challenge = std::atoi(args.at(3));
    char userinfo[OOB_USERINFO_CHARS];
    Com_sprintf(userinfo, sizeof userinfo, "%s", args.at(4));
    userinfo[USERINFO_CHARS] = 0;
    // Has to come before client_connect below, since the game judges the player by this userinfo.
    if (!SV_StampAddress(userinfo, from)) {
        // A userinfo with no room for the address would pass the game's address filter.
        Answer("%s", "print\nConnection refused.\n");
        Com_PrintDebug("    userinfo from %s has no room for its address\n", NET_AddressToText(from));
        return;
    }

    // A local client skips both the challenge and the reconnect delay.
    bool local = NET_IsLocalAddress(from);
    if (sv.attract_loop) {
        if (!local) {
            Answer("%s", "print\nConnection refused.\n");
            Com_PrintMessage("Remote connect in attract loop.  Ignored.\n");
            return;
        }
    } else if (!local) {
        // The entry is not used up by a match, so a repeated connect with the same number passes
        // until the challenge expires.
        const sv_challenge_t* held = ChallengeOf(from);
        if (!held) {
            Answer("%s", "print\nNo challenge for address.\n");
            return;
        }
        if (held->challenge != challenge) {
            Answer("%s", "print\nBad challenge.\n");
            return;
        }
    }

    int slots = SV_MaxClients();
    sv_client_t* cl = nullptr;
    for (int i = 0; i < slots; i++) {
        sv_client_t& old = svs.clients[i];
        if (old.state == SVCL_FREE || !SamePeer(old, pelport)) continue;
        // Whole seconds only: the default "3" gives 3000 ms, while "2.9" would give 2000. A remote
        // player returning sooner gets no answer at all.
        int limit = static_cast<int>(sv_reconnect_limit->value) * 1000;
        if (!local && svs.real_time - old.last_connect < limit) {
            Com_PrintDebug("%s:reconnect rejected : too soon\n", NET_AddressToText(from));
            return;
        }
        Com_PrintMessage("%s:reconnect\n", NET_AddressToText(from));
        // Games that ask for all disconnects are told the old player left before the entity is
        // handed to the new connection.
        if ((svs.game.features & GAMEFEAT_ALL_DISCONNECTS) && Active(old) && ge && old.entity) {
            if (old.entity->client_record) old.entity->client_record->ping = -1;
            ge->client_disconnect(old.entity);
        }
        cl = &old;
        break;
    }
    // A returning player has already been given the old slot, so only a newcomer needs a free one
    // and can be told the server is full.
    if (!cl) {
        for (int i = 0; i < slots && !cl; i++)
            if (svs.clients[i].state == SVCL_FREE) cl = &svs.clients[i];
        if (!cl) {
            Answer("%s", "print\nServer is full.\n");
            Com_PrintDebug("Rejected a connection.\n");
            return;
        }
    }

    int slot = static_cast<int>(cl - svs.clients);
    // Everything the old connection owns must be released before the slot is overwritten below,
    // which would lose the pointers. In a slot without a buffer, free gets null and does nothing.
    Netchan_DisableDVX(&cl->channel);
    std::free(cl->datagram_buf);
    SV_DropWaitingLayout(cl);
    SV_DropBacklog(cl);
    *cl = sv_client_t{};
    // Entity numbers run one ahead of slots: slot 0 plays entity 1.
    cl->entity = SV_EntityAt(slot + 1);
    cl->challenge = challenge;
    cl->vote_maplist_pos = -1;
    cl->snap_nearest = sv_snap_nearest->value != 0 && AnyOption("snp");
    cl->vote_capable = AnyOption("vote=1");

    // The game has the last word and may leave its reason in the userinfo under "rejmsg". The slot
    // becomes SVCL_CONNECTED only after it agrees.
    if (!ge || !cl->entity || !ge->client_connect(cl->entity, userinfo)) {
        userinfo[USERINFO_CHARS] = 0;   // the module may have written anything
        const char* reason = Info_Lookup(userinfo, "rejmsg");
        if (reason[0])
            Netchan_SendConnectionlessText(NET_SIDE_SERVER, from, "print\n%s\nConnection refused.\n", reason);
        else
            Answer("%s", "print\nConnection refused.\n");
        Com_PrintDebug("Game rejected a connection.\n");
        return;
    }

    userinfo[USERINFO_CHARS] = 0;
    Com_sprintf(cl->userinfo, sizeof cl->userinfo, "%s", userinfo);
    SV_ApplyUserinfo(cl);
    Answer("%s", OOB_CLIENT_CONNECT);
    Netchan_Open(NET_SIDE_SERVER, &cl->channel, from, pelport);
    cl->extended_request = wants_dvx;
    // Both sides must want DVX. A DVX client on a map that is not extended plays the legacy
    // protocol, and extended_request still remembers what it asked for.
    cl->protocol = sv.extended && wants_dvx ? PROTOCOL_DVX : PROTOCOL_LEGACY;
    cl->state = SVCL_CONNECTED;

    int size = cl->protocol == PROTOCOL_DVX ? sv.limits.max_message_size : MAX_PACKETLEN;
    // A configured limit below MAX_PACKETLEN is raised to it. The same size then serves the
    // allocation, the datagram and the DVX channel, which must agree.
    if (size < MAX_PACKETLEN) size = MAX_PACKETLEN;
    cl->datagram_buf = static_cast<byte*>(std::calloc(1, static_cast<std::size_t>(size)));
    if (!cl->datagram_buf) Com_RaiseError(ERR_FATAL, "SVC_DirectConnect: out of memory");
    SZ_Init(&cl->datagram, cl->datagram_buf, size, cl->protocol);
    cl->datagram.allowoverflow = 1;
    cl->channel.message.protocol = cl->protocol;
    if (cl->protocol == PROTOCOL_DVX) Netchan_EnableDVX(&cl->channel, size);

    cl->last_message = svs.real_time;
    // The next connect from this player is measured against this time by the reconnect limit
    // above.
    cl->last_connect = svs.real_time;
    if (Cvar_ValueOf("g_idle") != 0) Cvar_SetForced("g_idle", "0");
}

// ---------------------------------------------------------------------------------------
// Dispatch

// Answers that a forged sender could aim at someone else pass the reply limits first.
enum class reply_t { free, limited };

struct oob_command_t {
    const char* word;
    // Handlers take no parameters; they work from args and from, which must both be set before the
    // call.
    void (*handler)();
    reply_t reply;
};

constexpr oob_command_t oob_commands[] = {
    {OOB_PING, Ping, reply_t::limited},
    {OOB_ACK, Ack, reply_t::free},
    {OOB_STATUS, Status, reply_t::limited},
    {OOB_INFO, Info, reply_t::limited},
    {OOB_GETCHALLENGE, GetChallenge, reply_t::limited},
    {OOB_CONNECT, DirectConnect, reply_t::free},
    {OOB_RCON, RemoteCommand, reply_t::free},
};

void SplitWords(const char* line)
{
    args.count = OOB_SplitWords(line, args.words, static_cast<int>(std::size(args.words)));
}

void RegisterSettings()
{
    rcon_password = Cvar_FindOrCreate("rcon_password", "", 0);
    sv_reconnect_limit = Cvar_FindOrCreate("sv_reconnect_limit", "3", CVAR_SAVED);
    sv_snap_nearest = Cvar_FindOrCreate("sv_snap_nearest", "0", 0);
    sv_dvx_url = Cvar_FindOrCreate("sv_dvx_url", "https://www.drovack.net/dvx", CVAR_SAVED);
}

}  // namespace

// An unset or empty rcon_password refuses everything, including an empty guess.
bool SV_RconPasswordValid()
{
    const char* password = rcon_password ? rcon_password->string : "";
    const char* given = args.at(1);
    std::size_t n = std::strlen(password);
    if (n == 0) return false;
    // Time does not depend on where the texts differ.
    std::size_t m = std::strlen(given);
    // Different lengths already make diff nonzero. Password "abc" against "abcd" gives 3 ^ 4 = 7
    // and fails although all three compared characters match; against "abd" the lengths cancel,
    // but 'c' ^ 'd' leaves 7.
    unsigned diff = static_cast<unsigned>(n ^ m);
    for (std::size_t i = 0; i < n; i++) {
        unsigned char g = i < m ? static_cast<unsigned char>(given[i]) : 0;
        diff |= static_cast<unsigned char>(password[i]) ^ g;
    }
    return diff == 0;
}

void SV_HandleOutOfBand(net_address_t sender, const szbuf_t* packet)
{
    if (!rcon_password) RegisterSettings();
    static char line[LINE_CHARS];
    OOB_FirstLine(packet->data, packet->cursize, line, sizeof line);
    // Set before the limits and handlers below, which all take the sender from here.
    from = sender;
    SplitWords(line);
    const char* word = args.at(0);
    Com_PrintDebug("Packet %s : %s\n", NET_AddressToText(from), word);
    for (const oob_command_t& row : oob_commands) {
        if (std::strcmp(word, row.word) != 0) continue;
        // A packet over the limit is dropped silently and does not reach the bad-packet log.
        if (row.reply == reply_t::limited && !SV_AllowReply(&sv_oob_replies, from)) return;
        row.handler();
        return;
    }
    // Unknown words get no reply, only a log line with a limit of its own.
    if (SV_AllowBadPacketLine(from))
        Com_PrintMessage("bad connectionless packet from %s:\n%s\n", NET_AddressToText(from), line);
}
