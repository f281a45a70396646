// Map classification for vote lists: the title and the game modes a map's entities allow,
// read with the entity text's own tokenizer (quoted values with escaped line breaks).
#include "common/vote.h"

#include <cstring>

namespace {

constexpr int kTitleChars = 96;   // title buffer, terminator included
constexpr int kKeyChars = 128;
constexpr int kValueChars = 256;

// Mode bits each spawn class grants.
constexpr struct {
    // The bits of all matching entities are combined, so a map with an info_player_start and a
    // dm_cashspawn ends up with all three modes.
    const char* classname;
    int modes;
} kModeClasses[] = {
    {"info_player_start", VOTE_MODE_SINGLE},
    {"info_player_deathmatch", VOTE_MODE_DEATHMATCH},
    {"dm_safebag", VOTE_MODE_DEATHMATCH | VOTE_MODE_TEAM},
    {"team_cash_spawner", VOTE_MODE_DEATHMATCH | VOTE_MODE_TEAM},
    {"dm_cashspawn", VOTE_MODE_DEATHMATCH | VOTE_MODE_TEAM},
};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A token being built: only printable characters, within the buffer.
struct token_out_t {
    char* out;
    int size;
    int length = 0;
    // Characters that don't fit are dropped without an error, and one byte stays free for the
    // terminator. The tokenizer still reads on to the token's end, so a long value can't spill
    // into the next token.
    void Put(char c)
    {
        if (c >= 32 && c <= 126 && out && length < size - 1) out[length++] = c;
    }
    void TrimSpaces()
    {
        while (length > 0 && out && out[length - 1] == ' ') length--;
    }
};

}  // namespace

const char* Vote_NextEntityToken(const char* position, const char* end, char* out, int size)
{
    // With a null out the size becomes 0: the token is stepped over and nothing is stored.
    token_out_t t{out, out ? size : 0};
    const char* p = position;
    while (p < end && Blank(*p)) p++;
    // Null means the text is used up. An empty quoted value is still a token and returns a
    // position with an empty string.
    if (p >= end) {
        if (out && size > 0) out[0] = 0;
        return nullptr;
    }
    if (*p == '{' || *p == '}') {
        t.Put(*p++);
    } else if (*p == '"') {
        for (p++; p < end && *p != '"'; p++) {
            const char c = *p;
            if (c == '\\' && p + 1 < end && (p[1] == 'n' || p[1] == 'r')) {
                // One separator for a run of escaped line breaks.
                while (p + 1 < end && p[0] == '\\' && (p[1] == 'n' || p[1] == 'r')) p += 2;
                // The loop's own p++ must land on the first character after the run, so one step
                // is taken back. A value written as A\n\nB becomes "A - B".
                p--;
                t.TrimSpaces();
                // The separator goes in whole or not at all. A break at the start of the value
                // adds nothing, and text already ending in a dash gets no second one.
                if (t.out && t.length > 0 && t.out[t.length - 1] != '-' && t.length + 3 < t.size) {
                    t.Put(' ');
                    t.Put('-');
                    t.Put(' ');
                }
            } else if (c == '\\' && p + 1 < end && p[1] == 't') {
                t.Put(' ');
                p++;
            } else {
                // Put would drop raw line ends and tabs, which would join the words on either
                // side, so they become blanks first.
                t.Put(c == '\r' || c == '\n' || c == '\t' ? ' ' : c);
            }
        }
        if (p < end) p++;   // the closing quote
        t.TrimSpaces();
        // A break at the very end has left a separator with nothing after it: "A -" is cut back to
        // "A".
        if (t.out && t.length >= 2 && t.out[t.length - 2] == ' ' && t.out[t.length - 1] == '-') t.length -= 2;
    } else {
        for (; p < end && !Blank(*p) && *p != '{' && *p != '}'; p++) t.Put(*p);
    }
    if (out && size > 0) out[t.length] = 0;
    return p;
}

void Vote_ClassifyMap(const char* text, int length, char* title, int /*unused*/, int* modes)
{
    if (title) title[0] = '\0';
    if (modes) *modes = 0;
    if (!text || length <= 0) return;
    // The text ends at its first zero byte, even if length reaches further.
    const char* end = text + strnlen(text, static_cast<size_t>(length));
    int flags = 0;
    int entity = -1;
    bool inside = false, world = false;
    char message[kTitleChars] = {};
    char key[kKeyChars], value[kValueChars];
    for (const char* p = text; (p = Vote_NextEntityToken(p, end, key, sizeof key));) {
        if (!std::strcmp(key, "{")) {
            entity++;
            inside = true;
            world = false;
            message[0] = 0;
            continue;
        }
        if (!std::strcmp(key, "}")) {
            // The title is stored only at the closing brace, because "message" may come before the
            // "classname" that marks the world. The first world entity with a message wins, and
            // title must have room for kTitleChars bytes.
            if (inside && world && message[0] && title && !title[0]) std::memcpy(title, message, sizeof message);
            inside = false;
            continue;
        }
        if (!inside) continue;
        // Inside an entity the tokens come in pairs, so the value is read right after its key.
        // Text that ends between the two stops the scan, and the modes found so far are still
        // returned.
        p = Vote_NextEntityToken(p, end, value, sizeof value);
        if (!p) break;
        if (!std::strcmp(key, "classname")) {
            if (!std::strcmp(value, "worldspawn")) world = true;
            for (const auto& m : kModeClasses)
                if (!std::strcmp(value, m.classname)) flags |= m.modes;
        } else if (!std::strcmp(key, "message") && (world || entity == 0)) {
            std::strncpy(message, value, sizeof message - 1);
            message[sizeof message - 1] = 0;
        }
    }
    if (modes) *modes = flags;
}
