// Vote code shared by the client and the server: a map's title and game modes from its entity
// text, the ballot count, and the checks and cleaning of the texts a vote carries.
#pragma once

constexpr int VOTE_MODE_SINGLE = 1;       // has an info_player_start
constexpr int VOTE_MODE_DEATHMATCH = 2;   // has deathmatch starts or cash spots
constexpr int VOTE_MODE_TEAM = 4;         // has the cash spots of team games

// Reads the map's title (the worldspawn "message", at most 95 characters) and game-mode bits
// from its entity text. Outputs start empty and 0; never fails.
void Vote_ClassifyMap(const char* text, int length, char* title, int unused, int* modes);
// One token of entity text from position up to end into out (size bytes): a brace, a quoted
// value (escaped line breaks become " - ") or a bare word. Null when only blanks remain.
const char* Vote_NextEntityToken(const char* position, const char* end, char* out, int size);

// Ballots and the count that client and server share, so both agree on what passes.
enum vote_choice_t : int { VOTE_NONE = 0, VOTE_YES = 1, VOTE_NO = 2, VOTE_ABSTAIN = 3 };
enum vote_status_t : int {
    VOTE_STATUS_NONE = 0,
    VOTE_STATUS_OPEN = 1,
    VOTE_STATUS_PASSED = 2,
    VOTE_STATUS_FAILED = 3,
    VOTE_STATUS_TIMED_OUT = 4,
};

struct vote_ballot_t {
    int in_use;   // 0: the entry is skipped
    int apart;    // counted, but not towards the majority (spectators)
    int choice;   // vote_choice_t; anything else is pending
};

struct vote_tally_t {
    int voters, apart, yes, no, abstain, pending;
    int needed;         // voters / 2 + 1, or 1 without voters
    int score;          // yes - no
    int still_needed;   // needed - score while below needed
    int yes_to_pass;    // needed + no
    int outcome;        // VOTE_STATUS_OPEN, _PASSED or _FAILED
};

constexpr int VOTE_MAX_MAPS = 4096;

// Counts count ballots into out; a null out does nothing, null ballots count nothing.
void Vote_Tally(const vote_ballot_t* ballots, int count, vote_tally_t* out);
// 1 when needle occurs in text ignoring case; an empty needle is in every text, and an empty
// text holds no other needle.
int Vote_TextContains(const char* text, const char* needle);
// Case-insensitive order of the names at the start of two list entries (qsort's form).
int Vote_CompareNames(const void* a, const void* b);
// 1 when text is a server-move target: a dotted host or "localhost", with an optional port
// 1..65535 (letters, digits, '.', '-'; sane dots).
int Vote_IsValidHostPort(const char* text);
// Copies text for printing: top bits cleared, tabs and line ends as blanks, blank runs
// collapsed, quotes, '$', ';', '|' and control characters dropped, trailing blanks cut.
void Vote_CleanText(const char* text, char* out, int out_size);
