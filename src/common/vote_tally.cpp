// The vote count and the texts a vote carries, shared by the client and the server.
#include <cctype>
#include <cstring>
#include <strings.h>

#include "common/vote.h"

void Vote_Tally(const vote_ballot_t* ballots, int count, vote_tally_t* out)
{
    if (!out) return;
    *out = vote_tally_t{};
    for (int i = 0; ballots && i < count; i++) {
        const vote_ballot_t& b = ballots[i];
        if (!b.in_use) continue;
        // An apart ballot doesn't raise the number needed, but its choice is still counted in the
        // switch below.
        if (b.apart) out->apart++;
        else out->voters++;
        switch (b.choice) {
        case VOTE_YES: out->yes++; break;
        case VOTE_NO: out->no++; break;
        case VOTE_ABSTAIN: out->abstain++; break;
        default: out->pending++; break;
        }
    }
    // With 5 voters 3 are needed. At 3 yes, 1 no and 1 pending the score is 2, so one more is
    // still needed and yes_to_pass is 4.
    out->needed = out->voters > 0 ? out->voters / 2 + 1 : 1;
    out->score = out->yes - out->no;
    out->still_needed = out->score < out->needed ? out->needed - out->score : 0;
    out->yes_to_pass = out->needed + out->no;
    // The vote fails once even a yes from every pending ballot could not reach the goal. With 4
    // voters, 2 yes and 2 abstaining, the score of 2 stays below 3 and nothing is pending, so it
    // has failed.
    if (out->score >= out->needed) out->outcome = VOTE_STATUS_PASSED;
    else if (out->score + out->pending < out->needed) out->outcome = VOTE_STATUS_FAILED;
    else out->outcome = VOTE_STATUS_OPEN;
}

int Vote_IsValidHostPort(const char* text)
{
    if (!text) return 0;
    size_t length = std::strlen(text);
    // The limit covers the whole text, port included.
    if (length < 1 || length > 60) return 0;
    const char* colon = nullptr;
    for (const char* p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == ':') {
            // A second colon is refused, which also rules out IPv6 addresses.
            if (colon) return 0;
            colon = p;
        } else if (!std::isalnum(c) && c != '.' && c != '-') {
            return 0;
        }
    }
    size_t host = colon ? static_cast<size_t>(colon - text) : length;
    if (host == 0 || host > 63) return 0;
    if (text[0] == '.' || text[0] == '-' || text[host - 1] == '.' || text[host - 1] == '-') return 0;
    for (size_t i = 0; i + 1 < host; i++)
        if (text[i] == '.' && text[i + 1] == '.') return 0;
    // A one-word host could be anything on the local network: only this machine is accepted.
    if (!std::memchr(text, '.', host) && (host != 9 || strncasecmp(text, "localhost", 9) != 0)) return 0;
    if (!colon) return 1;
    const char* port = colon + 1;
    const size_t digits = std::strlen(port);
    // At most five digits keeps the value at 99999 or less, so the sum below can't overflow; the
    // final range test then refuses 0 and anything above 65535.
    if (digits < 1 || digits > 5) return 0;
    int value = 0;
    for (const char* p = port; *p; p++) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
        value = value * 10 + (*p - '0');
    }
    return value >= 1 && value <= 65535 ? 1 : 0;
}

int Vote_TextContains(const char* text, const char* needle)
{
    if (!needle || !needle[0]) return 1;
    if (!text || !text[0]) return 0;
    const size_t n = std::strlen(needle);
    // Each position is tried in turn. Near the end the comparison stops at the text's terminator,
    // so it never reads past it.
    for (const char* p = text; *p; p++)
        if (!strncasecmp(p, needle, n)) return 1;
    return 0;
}

int Vote_CompareNames(const void* a, const void* b)
{
    return strcasecmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

void Vote_CleanText(const char* text, char* out, int out_size)
{
    if (!out || out_size <= 0) return;
    int n = 0;
    for (const char* p = text ? text : ""; *p && n < out_size - 1; p++) {
        // The top bit goes first so that the tests below see the final character: byte 0xA2 turns
        // into a quote and is then dropped.
        char c = static_cast<char>(*p & 0x7F);
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        if (c == '"' || c == '$' || c == ';' || c == '|' || (c < 32 && c != ' ')) continue;
        // Looking at the last character written, not the last one read, also closes gaps left by
        // dropped characters: "a ; b" becomes "a b".
        if (c == ' ' && (n == 0 || out[n - 1] == ' ')) continue;   // no leading blanks, no runs
        out[n++] = c;
    }
    while (n > 0 && out[n - 1] == ' ') n--;
    out[n] = '\0';
}
