// The vote lines a server of this engine sends (configuration, map list, status), the private
// commands the client answers with, and the printed vote texts of older servers, read into
// the client's one vote record.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "client/menu/vote.h"

// Every reader here writes to cl_vote, the record that the map list, the panel and the menu share.
// Lines that begin with byte 0x7F and "p " go to Vote_ParseServerLine, which sorts them by
// keyword. Ordinary prints go to Vote_ParsePrint: a running map list collection sees them first,
// then Vote_MatchPrint looks for known phrases and a vote is built from them. An open vote that
// came from a status line is not changed by prints, while a full status line replaces a vote
// guessed from prints.
cl_vote_state_t cl_vote;

namespace {

constexpr int kPrintChars = 512;       // prepared print, terminator included
constexpr int kCountLimit = 1000000;   // status counts beyond this are a broken server's

// "vcfg", "vml0" and "vml1" stand alone: a space, a line feed or the end follows.
const char* Keyword(const char* p, const char* word)
{
    const size_t n = std::strlen(word);
    if (std::strncmp(p, word, n) != 0) return nullptr;
    // The character after the word decides, so "vml1" does not match "vml10". The returned pointer
    // stands on the separator, not past it.
    const char next = p[n];
    return next == 0 || next == ' ' || next == '\n' ? p + n : nullptr;
}

// Reads up to count integers; returns how many were read and where reading stopped.
int ReadNumbers(const char* p, int* out, int count, const char** end)
{
    int read = 0;
    while (read < count) {
        while (*p == ' ' || *p == '\t') p++;
        char* stop = nullptr;
        errno = 0;
        const long long v = std::strtoll(p, &stop, 10);
        // strtoll leaves stop at p when it finds no digits, so the first word or the end of the
        // text ends the reading.
        if (stop == p) break;
        // A number too long for long long is saturated by strtoll and then cut to the int range
        // here. The range is symmetric, so even its lowest value can be negated without overflow.
        out[read++] = static_cast<int>(std::clamp<long long>(v, -2147483647LL, 2147483647LL));
        p = stop;
    }
    *end = p;
    return read;
}

int ClampCount(int v) { return std::clamp(v, -kCountLimit, kCountLimit); }

// The order is status, yes, no, abstain, needed, score, pending, time left, duration, own ballot,
// then the text. "3 1 0 4 2 2 15000 30000" after the status means yes 3, no 1, needed 4, score 2,
// pending 2, and 15 of 30 seconds left.
void ReadStatus(const char* p)
{
    int n[10] = {0, 0, 0, 0, 1, 0, 0, 0, VOTE_DEFAULT_MS, 0};
    const char* rest = p;
    if (ReadNumbers(p, n, 10, &rest) < 10) return;   // an incomplete status changes nothing
    Vote_SetCounts(ClampCount(n[1]), ClampCount(n[2]), ClampCount(n[3]), ClampCount(n[4]), ClampCount(n[5]),
                   ClampCount(n[6]));
    // Held to an hour so that no timer sum overflows.
    cl_vote.time_left_ms = std::clamp(n[7], 0, VOTE_MAX_TIME_MS);
    // A zero or negative duration becomes 30000, so duration_ms stays between 1 and 3600000.
    cl_vote.duration_ms = n[8] > 0 ? std::min(n[8], VOTE_MAX_TIME_MS) : VOTE_DEFAULT_MS;
    cl_vote.has_vote_lines = 1;
    // With from_prints cleared, Vote_ParsePrint leaves this vote alone while it is open.
    cl_vote.from_prints = 0;
    cl_vote.test_mode = 0;
    cl_vote.my_ballot = n[9];
    cl_vote.status = n[0];
    // time_left_ms holds as of this moment, so the two must be set together.
    cl_vote.status_time = Vote_Now();
    // Each status line that is not open sets end_time again, so a repeated result restarts
    // whatever is timed from it.
    if (cl_vote.status != VOTE_STATUS_OPEN) cl_vote.end_time = cl_vote.status_time;
    while (*rest == ' ') rest++;
    int length = 0;
    while (rest[length] && rest[length] != '\r' && rest[length] != '\n' && length < VOTE_TEXT_CHARS - 1) length++;
    // length stops at 159 at the latest, which leaves the last byte for the terminator.
    std::memcpy(cl_vote.text, rest, static_cast<size_t>(length));
    cl_vote.text[length] = 0;
}

// Copies a print for matching: seven bits, no control characters, the first line only.
void PreparePrint(const char* text, char* out)
{
    int n = 0;
    for (const char* p = text; *p && n < kPrintChars - 1; p++) {
        // The top bit goes first so that characters sent with it set still match the plain
        // phrases. The tests below need the masked value: 0x8A becomes a line feed and ends the
        // copy.
        const char c = static_cast<char>(*p & 0x7F);
        if (c == '\r' || c == '\n') break;
        if (c < 32) continue;
        out[n++] = c;
    }
    out[n] = 0;
}

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// Players a recognised vote counts: the named slots, at least 2.
int CountPlayers()
{
    int players = 0;
    for (int slot = 0; slot < Vote_SlotLimit(); slot++)
        if (Vote_PlayerName(slot)[0]) players++;
    // With no names known yet the result is 2, which makes a vote need 2 yes and leaves 1 ballot
    // pending after the caller's.
    return std::max(players, 2);
}

}  // namespace

int Vote_Now() { return cls.realtime; }

void Vote_SetCounts(int yes, int no, int abstain, int needed, int score, int pending)
{
    cl_vote.yes = yes;
    cl_vote.no = no;
    cl_vote.abstain = abstain;
    cl_vote.needed = needed;
    cl_vote.score = score;
    cl_vote.pending = pending;
}

void Vote_ResetState()
{
    // The server candidates survive: they come from queries, not from the server played on.
    static vote_server_t servers[VOTE_MAX_SERVERS];
    const int server_count = cl_vote.server_count;
    std::memcpy(servers, cl_vote.servers, sizeof servers);
    // This zeroes the whole record, so the candidates must be saved before it and the non-zero
    // defaults set after it.
    cl_vote = cl_vote_state_t{};
    std::memcpy(cl_vote.servers, servers, sizeof servers);
    cl_vote.server_count = server_count;
    // At clock 0 the last query then counts as a minute old, not as just made.
    cl_vote.last_query_time = -60000;
    cl_vote.vote_allowed = 1;
    cl_vote.server_vote_allowed = 1;
}

int Vote_SlotLimit()
{
    const int announced = cl.has_caps ? cl.caps.max_clients : 0;
    // The cap of 256 matches the size of kick_view. An announced count of zero or less is treated
    // as none.
    return announced > 0 ? std::min(announced, VOTE_MAX_SERVERS) : VOTE_MAX_SERVERS;
}

// The result lies in one static buffer that the next call overwrites, so copy it to keep it. A bad
// slot or missing configstrings give an empty name, not null.
const char* Vote_PlayerName(int slot)
{
    // The player-skin configstring holds "name\skin".
    static char name[MAX_CS_CHARS];
    name[0] = 0;
    if (slot < 0 || slot >= Vote_SlotLimit() || cl.configstrings.empty()) return name;
    const char* text = CL_ConfigString(cl.caps.cs_playerskins + slot);
    int n = 0;
    // The name ends at the backslash: "Bob\male/grunt" gives "Bob".
    while (text[n] && text[n] != '\\' && n < MAX_CS_CHARS - 1) {
        name[n] = text[n];
        n++;
    }
    name[n] = 0;
    return name;
}

void Vote_SendCommand(const char* text)
{
    if (cls.state < CA_CONNECTED) return;
    char line[MAX_CS_CHARS * 4];
    // "vmaps" goes out as byte 0x7F followed by "p vmaps", the same prefix Vote_ParseServerLine
    // expects. The hex escape ends before the p, which is no hex digit.
    Com_sprintf(line, sizeof line, "\x7Fp %s", text ? text : "");
    CL_AddReliableCommand(line);
}

// Returns 1 when the line was a vote line and 0 for other text or an unknown keyword, which
// changes nothing.
int Vote_ParseServerLine(const char* text)
{
    if (!text || static_cast<unsigned char>(text[0]) != 0x7F || text[1] != 'p' || text[2] != ' ') return 0;
    const char* p = text + 3;
    while (*p == ' ') p++;
    const char* rest;
    if ((rest = Keyword(p, "vcfg"))) {
        int n[2] = {1, 1};
        const int read = ReadNumbers(rest, n, 2, &rest);
        cl_vote.has_vote_lines = 1;
        cl_vote.vote_allowed = n[0] != 0;
        // Server votes need voting as a whole: "vcfg 1 0" allows votes but no server votes, "vcfg
        // 0 1" allows neither. With one number, it decides both.
        cl_vote.server_vote_allowed = read == 2 ? n[0] != 0 && n[1] != 0 : n[0] != 0;
        return 1;
    }
    if (Keyword(p, "vml0")) {
        cl_vote.has_vote_lines = 1;
        // A new list starts from empty. map_request_pending stays set until "vml1", so the list is
        // not asked for again halfway.
        cl_vote.map_count = 0;
        cl_vote.maps_complete = 0;
        return 1;
    }
    if (!std::strncmp(p, "vmlb ", 5)) {
        cl_vote.has_vote_lines = 1;
        Vote_ParseMapListLine(p + 5);
        return 1;
    }
    if (Keyword(p, "vml1")) {
        cl_vote.has_vote_lines = 1;
        cl_vote.maps_complete = 1;
        cl_vote.map_request_pending = 0;
        // Lines that came while another page was shown were not filtered, so the view is rebuilt
        // once the list is whole.
        Vote_FilterMaps();
        return 1;
    }
    if (!std::strncmp(p, "vst ", 4)) {
        ReadStatus(p + 4);
        // An incomplete status is still reported as taken.
        return 1;
    }
    return 0;
}

// Appends to the list, entries split by '|' and title after a tab: "q2dm1\tThe Edge|q2dm2" adds a
// titled map and one with an empty title. A full list ends the reading.
void Vote_ParseMapListLine(const char* text)
{
    const char* p = text;
    while (*p && *p != '\n' && *p != '\r' && cl_vote.map_count < VOTE_MAX_MAPS) {
        vote_map_t entry{};
        int n = 0;
        for (; *p && *p != '\t' && *p != '|' && *p != '\n' && *p != '\r'; p++)
            if (n < 63) entry.name[n++] = *p;
        if (*p == '\t') {
            n = 0;
            for (p++; *p && *p != '|' && *p != '\n' && *p != '\r'; p++)
                if (n < 95) entry.title[n++] = *p;
        }
        if (*p == '|') p++;
        // An empty name is dropped, so "||" adds nothing.
        if (entry.name[0]) cl_vote.maps[cl_vote.map_count++] = entry;
    }
    if (cl_vote.menu_open && cl_vote.page == VOTE_PAGE_MAPS) Vote_FilterMaps();
}

// Returns 1 for a map change, 2 for an admin election, 3 for a tally, 4 for passed, 5 for failed
// and 0 for no match. The outputs may be null; display needs room for VOTE_TEXT_CHARS.
int Vote_MatchPrint(const char* text, char* display, int* yes, int* voters)
{
    if (display) display[0] = 0;
    if (yes) *yes = 0;
    if (voters) *voters = 0;
    if (!text) return 0;
    char s[kPrintChars];
    PreparePrint(text, s);

    static const char kMapChange[] = " has requested a map change to ";
    if (const char* at = std::strstr(s, kMapChange)) {
        const char* map = at + sizeof kMapChange - 1;
        int n = 0;
        while (map[n] && map[n] != '.' && map[n] != ' ' && n < 63) n++;
        if (display) std::snprintf(display, VOTE_TEXT_CHARS, "Change map: %.*s", n, map);
        return 1;
    }
    if (Contains(s, " has requested admin privil")) {
        if (display) std::snprintf(display, VOTE_TEXT_CHARS, "Elect admin");
        return 2;
    }
    int y = 0, v = 0, end = 0;
    // sscanf does not count %n, so a match returns 2, and end stays 0 unless the words after the
    // numbers matched too.
    if (std::sscanf(s, "%d out of %d have voted YES%n", &y, &v, &end) == 2 && end > 0 && v > 0) {
        if (yes) *yes = ClampCount(y);
        if (voters) *voters = ClampCount(v);
        return 3;
    }
    if (Contains(s, "vote has passed") || Contains(s, "has been elected admin")) return 4;
    if (Contains(s, "has been voted down") || Contains(s, "vote failed") || Contains(s, "vote timed out")) return 5;
    return 0;
}

int Vote_ParsePrint(int level, const char* text)
{
    if (!text) return 0;
    if (!cl_vote.has_vote_lines && cl_vote.legacy_state != 0 && level == 2 && Vote_LegacyPrint(text)) return 1;
    if (cl_vote.test_mode) return 0;
    const bool open = cl_vote.status == VOTE_STATUS_OPEN;
    if (open && !cl_vote.from_prints) return 0;   // a status line rules its vote
    char display[VOTE_TEXT_CHARS];
    int yes = 0, voters = 0;
    const int kind = Vote_MatchPrint(text, display, &yes, &voters);
    switch (kind) {
    case 1:
    case 2: {
        const int players = CountPlayers();
        cl_vote.from_prints = 1;
        cl_vote.status = VOTE_STATUS_OPEN;
        // With 5 players this gives 1 yes, 3 needed and 4 pending.
        Vote_SetCounts(1, 0, 0, players / 2 + 1, 1, players - 1);   // the caller said yes
        cl_vote.duration_ms = cl_vote.time_left_ms = VOTE_DEFAULT_MS;
        cl_vote.status_time = Vote_Now();
        cl_vote.my_ballot = VOTE_NONE;
        std::snprintf(cl_vote.text, sizeof cl_vote.text, "%s", display);
        break;
    }
    case 3:
        if (!open) break;
        cl_vote.yes = yes;
        // "3 out of 7 have voted YES" gives 4 needed, score 3 and 4 pending, as no print reports a
        // no and it stays 0.
        cl_vote.needed = voters / 2 + 1;
        cl_vote.score = yes - cl_vote.no;
        cl_vote.pending = std::max(0, voters - cl_vote.no - yes);
        break;
    case 4:
    case 5:
        if (!open) break;
        cl_vote.status = kind == 4 ? VOTE_STATUS_PASSED : VOTE_STATUS_FAILED;
        cl_vote.end_time = Vote_Now();
        break;
    default: break;
    }
    // Vote prints are read but not taken, so they still reach the player.
    return 0;
}
