// Voting: one vote at a time (map change, kick, restart, server move), tallied whenever a
// ballot arrives or the set of players changes, carried out when it passes. Clients with the
// vote interface get machine-readable lines; the others read printed texts.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "common/vote.h"
#include "server/sv_local.h"
#include "shared/collision.h"

// Holds the one vote that can run at a time, the list of maps that can be voted for, and a server
// move that has been agreed but not yet made. Requests come in through SV_VoteClientCommand as
// typed words or through SV_PrivateCommand_f from the vote interface, and both lead to SV_CallVote
// and SV_CastVote. SV_CheckVote tallies, announces and closes the vote, and SV_ExecuteVote carries
// out one that passed. SV_RunVote has to be called regularly, since timeouts, changes among the
// players, the map list and the delayed move all depend on it.
sv_vote_state_t sv_vote;

namespace {

constexpr int MOVE_DELAY_MS = 3000;
// Bounds the ballot arrays. Code that indexes sv_vote.ballots by slot checks against it, because
// the server's client count is not limited to this number here.
constexpr int MAX_SLOTS = 256;

struct vote_map_entry_t {
    std::string name, title;
    int modes;
};

// The cached list. keys records the settings it was built from, so SV_LoadVoteMapList can tell
// when it is out of date.
struct map_list_t {
    std::vector<vote_map_entry_t> maps;
    bool built = false;
    std::string keys;
} vote_maps;

// A cvar that does not exist counts as allowed. SV_CallVote is stricter and also requires it to
// exist.
bool Allowed(const char* name)
{
    cvar_t* v = Cvar_Lookup(name);
    return !v || v->value != 0;
}

bool Live(const sv_client_t& cl) { return cl.state == SVCL_CONNECTED || cl.state == SVCL_SPAWNED; }

int Slots() { return std::min(SV_MaxClients(), MAX_SLOTS); }

// The casts matter: tolower is undefined for a negative char, which letters outside ASCII can be.
bool SameNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void Stuff(sv_client_t* cl, const char* text) { SV_ReliableText(cl, text); }

// ---- map list

void AddFromText(const char* text, bool list_file)
{
    std::string line;
    auto take = [&](const std::string& word) {
        std::string name = word.substr(0, 63);
        if (name.size() > 4 && SameNoCase(name.substr(name.size() - 4), ".bsp")) name.resize(name.size() - 4);
        if (name.find("..") != std::string::npos) return;
        SV_AddVoteMap(name.c_str());
    };
    if (!list_file) {
        std::string word;
        for (const char* p = text;; p++) {
            // The terminating zero is treated as a separator too, so the last name is taken before
            // the loop ends.
            if (!*p || *p == ' ' || *p == ',' || *p == ';' || *p == '\t') {
                if (!word.empty()) take(word);
                word.clear();
                if (!*p) break;
            } else {
                word += *p;
            }
        }
        return;
    }
    for (const char* p = text;;) {
        const char* end = p;
        while (*end && *end != '\n' && *end != '\r') end++;
        std::string l(p, std::min<size_t>(static_cast<size_t>(end - p), 255));
        size_t at = l.find_first_not_of(" \t");
        if (at != std::string::npos) {
            l = l.substr(at);
            if (l.rfind("//", 0) != 0 && l[0] != '#') {
                size_t stop = l.find_first_of(" \t,;");
                take(l.substr(0, stop));
            }
        }
        if (!*end) break;
        // A CR LF pair gives an empty line between the two characters, which the search for text
        // above skips.
        p = end + 1;
    }
}

// Succeeds only if the file added at least one map. A missing file, an empty one or one with no
// usable names returns false, and the caller tries its next source.
bool AddFromFile(const char* path)
{
    if (!path[0] || !FS_ValidGamePath(path)) return false;
    void* data = nullptr;
    int length = FS_ReadWhole(path, &data);
    if (length <= 0 || !data) {
        if (data) Z_Free(data);
        return false;
    }
    // Copied by length, because the loaded data is not assumed to end in a zero.
    std::string text(static_cast<const char*>(data), static_cast<size_t>(length));
    Z_Free(data);
    size_t before = vote_maps.maps.size();
    AddFromText(text.c_str(), true);
    return vote_maps.maps.size() > before;
}

}  // namespace

// The name ends up inside quotes in a console command and between separators in the map list line,
// so quotes, semicolons, pipes, path characters, spaces and control characters are refused, as are
// names of 64 characters or more.
bool SV_IsVoteMapName(const char* name)
{
    size_t n = std::strlen(name);
    if (n == 0 || n >= 64 || std::strstr(name, "..")) return false;
    for (const char* p = name; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 32 || std::strchr("\"/:;\\|", c)) return false;
    }
    return true;
}

// Adds a map only if the name is acceptable, is not listed yet in any letter case, and its map
// information can be read. Otherwise nothing happens, so callers compare the list size to learn
// the result.
void SV_AddVoteMap(const char* name)
{
    if (vote_maps.maps.size() >= VOTE_MAX_MAPS || !SV_IsVoteMapName(name)) return;
    for (const auto& m : vote_maps.maps)
        if (SameNoCase(m.name, name)) return;
    char title[96];
    int modes = 0;
    if (!FS_ReadMapEntityInfo(name, title, 0, &modes)) return;
    // Tab and pipe separate fields and entries in the line SV_SendVoteMapList builds, and a line
    // break would end that line early.
    for (char* p = title; *p; p++)
        if (*p == '\t' || *p == '\n' || *p == '\r' || *p == '|') *p = ' ';
    vote_maps.maps.push_back({name, title, modes});
}

// Also drops a pending server move. The empty map list counts as not built, so the next load
// builds it again.
void SV_ResetVotes()
{
    sv_vote = {};
    vote_maps = {};
}

// Tries its sources in turn and stops at the first that yields maps: sv_vote_maplist as a file
// name, the same text as a list of names, in deathmatch the two list files, and last the maps
// folder. Cheap to call often, since unchanged settings return at once.
void SV_LoadVoteMapList()
{
    int dm = static_cast<int>(Cvar_ValueOf("deathmatch"));
    int team = static_cast<int>(Cvar_ValueOf("teamplay"));
    // Any change in game mode, game directory or list setting gives a different key and forces a
    // rebuild.
    std::string keys = std::to_string(dm) + "|" + std::to_string(team) + "|" + FS_GameDirName() + "|" +
                       Cvar_StringOf("sv_vote_maplist");
    if (vote_maps.built && keys == vote_maps.keys) return;
    vote_maps.maps.clear();
    const char* list = Cvar_StringOf("sv_vote_maplist");
    bool done = false;
    if (list[0]) {
        if (!AddFromFile(list)) AddFromText(list, false);
        done = !vote_maps.maps.empty();
    }
    if (!done && dm != 0) {
        done = AddFromFile(Cvar_StringOf("custom_map_file")) || AddFromFile("maplist.txt");
    }
    if (!done) {
        int count = 0;
        char** names = FS_ListFolder("maps", nullptr, ".bsp", &count);
        std::vector<vote_map_entry_t> all;
        for (int i = 0; names && names[i]; i++) {
            std::string name = names[i];
            name.resize(name.size() - 4);
            // SV_AddVoteMap does the checking, then the entry moves over to all. The full set has
            // to be kept apart until the mode filter below has run.
            size_t before = vote_maps.maps.size();
            SV_AddVoteMap(name.c_str());
            if (vote_maps.maps.size() > before) {
                all.push_back(vote_maps.maps.back());
                vote_maps.maps.pop_back();
            }
        }
        FS_FreeNameList(names, count);
        for (const auto& m : all) {
            std::string low = Lower(m.name);
            // Without deathmatch every map is taken. With teamplay 1 a map needs the team mode bit
            // or a name starting with team_ or bm_; otherwise it needs the deathmatch bit.
            bool take = dm == 0 || (team == 1 ? ((m.modes & VOTE_MODE_TEAM) || low.rfind("team_", 0) == 0 ||
                                                  low.rfind("bm_", 0) == 0)
                                              : (m.modes & VOTE_MODE_DEATHMATCH) != 0);
            if (take) vote_maps.maps.push_back(m);
        }
        // If no map suits the mode, the whole folder is offered instead of an empty list.
        if (vote_maps.maps.empty()) vote_maps.maps = all;
    }
    if (vote_maps.maps.size() > 1)
        std::sort(vote_maps.maps.begin(), vote_maps.maps.end(),
                  [](const vote_map_entry_t& a, const vote_map_entry_t& b) { return Lower(a.name) < Lower(b.name); });
    vote_maps.built = true;
    vote_maps.keys = keys;
}

int SV_VoteMapCount() { return static_cast<int>(vote_maps.maps.size()); }

// Three signs make a spectator: the userinfo key, noclip movement in deathmatch, or team 0 when
// the game reports teams and teamplay is on. A client without a game record yet is judged by its
// userinfo alone.
bool SV_VoteIsSpectator(const sv_client_t* cl)
{
    if (!Live(*cl)) return false;
    if (std::atoi(Info_Lookup(cl->userinfo, "spectator")) != 0) return true;
    const game_client_t* record = cl->entity ? cl->entity->client_record : nullptr;
    if (!record) return false;
    if (static_cast<int>(Cvar_ValueOf("deathmatch")) != 0 && record->ps.move.move_type == MOVE_NOCLIP) return true;
    if (static_cast<int>(Cvar_ValueOf("teamplay")) != 0 && (svs.game.features & GAMEFEAT_TEAM) && record->pers.team == 0)
        return true;
    return false;
}

// Fills one entry per slot, including empty ones, so ballot i belongs to client i. The return
// value is the number filled, at most count.
int SV_VoteFillBallots(vote_ballot_t* out, int count)
{
    int n = std::min(count, Slots());
    for (int i = 0; i < n; i++) {
        const sv_client_t& cl = svs.clients[i];
        out[i] = {Live(cl) ? 1 : 0, SV_VoteIsSpectator(&cl) ? 1 : 0, sv_vote.ballots[i]};
    }
    return n;
}

// Sends the current numbers as one line to each client with the vote interface; the last number
// before the description is that client's own ballot.
void SV_SendVoteStatus(int kind, const vote_tally_t* t)
{
    int remaining = 0, duration = sv_vote.duration;
    if (kind == VOTE_STATUS_OPEN) remaining = std::max(0, sv_vote.start_time + sv_vote.duration - svs.real_time);
    // A passed server vote shows the countdown to the move instead of voting time. SV_CheckVote
    // sets move_pending just before this call for that purpose.
    if (kind == VOTE_STATUS_PASSED && sv_vote.move_pending) remaining = duration = MOVE_DELAY_MS;
    for (int i = 0; i < SV_MaxClients(); i++) {
        sv_client_t* cl = &svs.clients[i];
        if (!Live(*cl) || !cl->vote_capable) continue;
        char line[320];
        std::snprintf(line, sizeof line, "\x7Fp vst %d %d %d %d %d %d %d %d %d %d %s\n", kind, t->yes, t->no, t->abstain,
                      t->needed, t->score, t->pending, remaining, duration, i < MAX_SLOTS ? sv_vote.ballots[i] : 0,
                      sv_vote.description);
        Stuff(cl, line);
    }
}

namespace {

// Only the active flag is cleared. Kind, argument and description must stay, since SV_ExecuteVote
// reads them after the vote has ended.
void EndVote() { sv_vote.active = 0; }

// Tallies and remembers how many voters and spectators were counted. SV_RunVote compares later
// counts with these to notice that the players have changed.
void Tally(vote_tally_t* t)
{
    vote_ballot_t ballots[MAX_SLOTS];
    int n = SV_VoteFillBallots(ballots, MAX_SLOTS);
    Vote_Tally(ballots, n, t);
    sv_vote.last_voters = t->voters;
    sv_vote.last_spectators = t->apart;
}

}  // namespace

// Acts on the stored vote and does not look at the active flag. Arguments are checked again here,
// right before use, and one that fails ends the call without a message.
void SV_ExecuteVote()
{
    char command[128];
    switch (sv_vote.kind) {
    case SV_VOTE_MAP:
    case SV_VOTE_RESTART:
        if (!SV_IsVoteMapName(sv_vote.argument)) return;
        // The name was checked for quotes and semicolons above, so it stays inside its quotes and
        // the line stays one command.
        std::snprintf(command, sizeof command, Cvar_ValueOf("deathmatch") != 0 ? "gamemap \"%s\"\n" : "map \"%s\"\n",
                      sv_vote.argument);
        Cbuf_AddText(command);
        break;
    case SV_VOTE_KICK: {
        int slot = sv_vote.kick_target;
        // The target may have left while the vote ran; a slot that is no longer live ends the kick
        // here.
        if (slot < 0 || slot >= SV_MaxClients() || !Live(svs.clients[slot])) return;
        sv_client_t* cl = &svs.clients[slot];
        char name[64];
        Vote_CleanText(cl->name, name, sizeof name);
        PF_PrintToAll(PRINT_HIGH, "%s was kicked by vote.\n", name);
        SV_RemoveClient(cl);
        break;
    }
    case SV_VOTE_SERVER:
        if (!Vote_IsValidHostPort(sv_vote.argument)) return;
        // Only schedules the move. SV_RunVote sends the players off once move_time is reached,
        // which leaves 3000 ms to read the message.
        sv_vote.move_pending = 1;
        sv_vote.move_time = svs.real_time + MOVE_DELAY_MS;
        std::snprintf(sv_vote.move_address, sizeof sv_vote.move_address, "%s", sv_vote.argument);
        std::snprintf(sv_vote.move_description, sizeof sv_vote.move_description, "%s", sv_vote.description);
        PF_PrintToAll(PRINT_HIGH, "Moving all players to %s in %d seconds...\n", sv_vote.argument, MOVE_DELAY_MS / 1000);
        break;
    default:
        break;
    }
}

// Tallies the running vote and acts on the outcome. Called whenever a ballot or a change of
// players could decide it; while the result is open it just sends fresh numbers.
void SV_CheckVote()
{
    if (!sv_vote.active) return;
    vote_tally_t t;
    Tally(&t);
    if (t.outcome == VOTE_STATUS_PASSED) {
        PF_PrintToAll(PRINT_HIGH, "Vote PASSED (%d Yes, %d No): %s\n", t.yes, t.no, sv_vote.description);
        EndVote();
        // Raised only so that the status line shows the countdown, then lowered again.
        // SV_ExecuteVote sets it for good together with the time and address.
        if (sv_vote.kind == SV_VOTE_SERVER) sv_vote.move_pending = Vote_IsValidHostPort(sv_vote.argument);
        SV_SendVoteStatus(VOTE_STATUS_PASSED, &t);
        sv_vote.move_pending = 0;
        SV_ExecuteVote();
    } else if (t.outcome == VOTE_STATUS_FAILED) {
        PF_PrintToAll(PRINT_HIGH, "Vote FAILED (%d Yes, %d No): %s\n", t.yes, t.no, sv_vote.description);
        SV_SendVoteStatus(VOTE_STATUS_FAILED, &t);
        EndVote();
    } else {
        SV_SendVoteStatus(VOTE_STATUS_OPEN, &t);
    }
}

// Finds a slot by number, then by full name, then by part of a name; -1 means none or more than
// one. With Dan and Ana connected, "an" fits both and gives -1, while "dan" matches exactly and
// wins.
int SV_VoteFindClient(const char* text)
{
    if (!text[0]) return -1;
    bool digits = true;
    for (const char* p = text; *p; p++) digits = digits && std::isdigit(static_cast<unsigned char>(*p));
    // Text made only of digits is a slot number and is not tried as a name. The limit of four
    // digits keeps atoi within range.
    if (digits) {
        if (std::strlen(text) > 4) return -1;
        int slot = std::atoi(text);
        return slot < SV_MaxClients() && Live(svs.clients[slot]) ? slot : -1;
    }
    for (int i = 0; i < SV_MaxClients(); i++)
        if (Live(svs.clients[i]) && SameNoCase(svs.clients[i].name, text)) return i;
    int found = -1;
    std::string want = Lower(text);
    for (int i = 0; i < SV_MaxClients(); i++) {
        if (!Live(svs.clients[i]) || Lower(svs.clients[i].name).find(want) == std::string::npos) continue;
        if (found >= 0) return -1;
        found = i;
    }
    return found;
}

// Joins whole words from index first on; out must hold 64 bytes. A word that would pass 63
// characters ends the joining: after a 40-character word, one of 30 would make 71 and is left out.
// With no words, out becomes an empty string.
void SV_VoteJoinArgs(int first, char* out)
{
    std::string text;
    for (int i = first; i < Cmd_ArgCount(); i++) {
        std::string next = text.empty() ? Cmd_ArgAt(i) : text + " " + Cmd_ArgAt(i);
        if (next.size() > 63) break;
        text = next;
    }
    std::snprintf(out, 64, "%s", text.c_str());
}

// Checks that a vote may start, builds it, announces it and tallies at once. display is used by
// server moves alone, as a readable name for the address.
void SV_CallVote(sv_client_t* cl, int kind, const char* argument, const char* display)
{
    if (!Allowed("sv_allow_vote") || !Cvar_Lookup("sv_allow_vote")) {
        SV_ClientPrint(cl, PRINT_HIGH, "Voting is disabled on this server.\n");
        return;
    }
    if (sv_vote.move_pending) {
        SV_ClientPrint(cl, PRINT_HIGH, "A server move is already in progress.\n");
        return;
    }
    if (sv_vote.active) {
        SV_ClientPrint(cl, PRINT_HIGH, "A vote is already in progress.\n");
        return;
    }
    int caller = static_cast<int>(cl - svs.clients);
    if (caller < 0 || caller >= MAX_SLOTS) return;

    // The vote is built aside and stored only when complete, so a refusal on the way leaves
    // sv_vote as it was.
    sv_vote_state_t next{};
    next.kind = kind;
    next.caller = caller;
    next.kick_target = -1;
    char clean[64];
    switch (kind) {
    case SV_VOTE_MAP: {
        SV_LoadVoteMapList();
        const vote_map_entry_t* found = nullptr;
        for (const auto& m : vote_maps.maps)
            if (SameNoCase(m.name, argument)) found = &m;
        if (!found) {
            Vote_CleanText(argument, clean, sizeof clean);
            SV_ClientPrint(cl, PRINT_HIGH, "Map '%s' is not allowed in this gamemode.\n", clean);
            return;
        }
        // The spelling from the list is stored, not the caller's, whose letter case may differ
        // from the file name.
        std::snprintf(next.argument, sizeof next.argument, "%s", found->name.c_str());
        if (!found->title.empty())
            std::snprintf(next.description, sizeof next.description, "Change map: %s (%s)", next.argument, found->title.c_str());
        else
            std::snprintf(next.description, sizeof next.description, "Change map: %s", next.argument);
        break;
    }
    case SV_VOTE_KICK: {
        int target = SV_VoteFindClient(argument);
        if (target < 0) {
            SV_ClientPrint(cl, PRINT_HIGH, "Invalid player to kick.\n");
            return;
        }
        // On a server that is not dedicated, slot 0 is the host's own player.
        if (target == 0 && Cvar_ValueOf("dedicated") == 0) {
            SV_ClientPrint(cl, PRINT_HIGH, "Cannot vote-kick the listen server host.\n");
            return;
        }
        next.kick_target = target;
        Vote_CleanText(svs.clients[target].name, next.argument, sizeof next.argument);
        std::snprintf(next.description, sizeof next.description, "Kick player: %s", next.argument);
        break;
    }
    case SV_VOTE_RESTART: {
        std::snprintf(next.argument, sizeof next.argument, "%s", sv.name);
        std::snprintf(next.description, sizeof next.description, "Restart map: %s", sv.name[0] ? sv.name : "current");
        break;
    }
    case SV_VOTE_SERVER: {
        if (!Allowed("sv_allow_vote_server") || !Cvar_Lookup("sv_allow_vote_server")) {
            SV_ClientPrint(cl, PRINT_HIGH, "Server-move voting is disabled on this server.\n");
            return;
        }
        net_address_t address{};
        // A broadcast address would send every player to whoever answers first.
        bool ok = Vote_IsValidHostPort(argument) && NET_ParseAddress(argument, &address);
        bool all_ones = address.ip[0] == 255 && address.ip[1] == 255 && address.ip[2] == 255 && address.ip[3] == 255;
        if (!ok || address.type == ADDR_BROADCAST || address.type == ADDR_BROADCAST_IPX ||
            (address.type == ADDR_IP && all_ones)) {
            Vote_CleanText(argument, clean, sizeof clean);
            SV_ClientPrint(cl, PRINT_HIGH, "Invalid server address '%s'.\n", clean);
            return;
        }
        std::snprintf(next.argument, sizeof next.argument, "%s", argument);
        Vote_CleanText(display, clean, sizeof clean);
        // A name that only repeats the address is left out of the description.
        if (clean[0] && !SameNoCase(clean, argument))
            std::snprintf(next.description, sizeof next.description, "Move server: %s (%s)", clean, argument);
        else
            std::snprintf(next.description, sizeof next.description, "Move server: %s", argument);
        break;
    }
    default:
        return;
    }

    cvar_t* length = Cvar_Lookup("sv_vote_duration");
    // Seconds are kept between 10 and 120: a setting of 5 gives 10, stored as 10000 ms. Without
    // the cvar a vote lasts 30 seconds.
    int seconds = length ? std::clamp(static_cast<int>(length->value), 10, 120) : 30;
    next.duration = seconds * 1000;
    next.start_time = svs.real_time;
    next.active = 1;
    // Calling a vote counts as voting yes, so SV_CastVote will refuse the caller a second ballot.
    next.ballots[caller] = VOTE_YES;
    sv_vote = next;

    char caller_name[64];
    Vote_CleanText(cl->name, caller_name, sizeof caller_name);
    if (Cvar_ValueOf("dedicated") != 0) Com_PrintMessage("%s called a vote: %s\n", caller_name, sv_vote.description);
    for (int i = 0; i < SV_MaxClients(); i++) {
        sv_client_t* other = &svs.clients[i];
        if (!Live(*other)) continue;
        SV_ClientPrint(other, PRINT_HIGH,
                       other->vote_capable ? "%s called a vote: %s (F1 Yes / F2 No / F3 Abstain)\n"
                                           : "%s called a vote: %s (console: yes / no / abstain)\n",
                       caller_name, sv_vote.description);
    }
    // The caller's yes may already settle the matter, so the vote can be over when this returns.
    SV_CheckVote();
}

// One ballot per slot, and it cannot be changed. Each accepted ballot is tallied right away and
// may end the vote inside this call.
void SV_CastVote(sv_client_t* cl, int ballot)
{
    if (!sv_vote.active) {
        SV_ClientPrint(cl, PRINT_HIGH, "No vote is currently active.\n");
        return;
    }
    int slot = static_cast<int>(cl - svs.clients);
    if (slot < 0 || slot >= MAX_SLOTS) return;
    if (sv_vote.ballots[slot] != VOTE_NONE) {
        SV_ClientPrint(cl, PRINT_HIGH, "You have already voted.\n");
        return;
    }
    sv_vote.ballots[slot] = ballot;
    SV_CheckVote();
}

namespace {

// 0 means the word is no ballot, so callers can test the result directly. This relies on none of
// the three ballot values being 0.
int BallotWord(const char* word)
{
    if (!strcasecmp(word, "yes")) return VOTE_YES;
    if (!strcasecmp(word, "no")) return VOTE_NO;
    if (!strcasecmp(word, "abstain")) return VOTE_ABSTAIN;
    return 0;
}

}  // namespace

// Returns true when the word was a vote command, even if it was refused or only got a usage text.
// False passes it on to the game.
bool SV_VoteClientCommand(sv_client_t* cl)
{
    const char* word = Cmd_ArgAt(0);
    int argc = Cmd_ArgCount();
    char joined[64];
    // Ballot words are taken only while a vote is running. At other times "yes" or "vote" goes to
    // the game, which may have a use for it.
    if (sv_vote.active) {
        if (int b = BallotWord(word)) {
            SV_CastVote(cl, b);
            return true;
        }
        if (!strcasecmp(word, "vote")) {
            if (int b = BallotWord(Cmd_ArgAt(1))) {
                SV_CastVote(cl, b);
                return true;
            }
        }
    }
    if (!strcasecmp(word, "votemap")) {
        if (argc < 2) SV_ClientPrint(cl, PRINT_HIGH, "Usage: votemap <mapname>\n");
        else SV_CallVote(cl, SV_VOTE_MAP, Cmd_ArgAt(1), "");
        return true;
    }
    if (!strcasecmp(word, "voteserver") || !strcasecmp(word, "votemove")) {
        if (argc < 2) {
            SV_ClientPrint(cl, PRINT_HIGH, "Usage: voteserver <address:port> [name]\n");
        } else {
            // Word 1 is the address, so the optional name starts at word 2 and may contain spaces.
            SV_VoteJoinArgs(2, joined);
            SV_CallVote(cl, SV_VOTE_SERVER, Cmd_ArgAt(1), joined);
        }
        return true;
    }
    if (!strcasecmp(word, "votekick")) {
        if (argc < 2) {
            SV_ClientPrint(cl, PRINT_HIGH, "Usage: votekick <slot or player name>\n");
        } else {
            SV_VoteJoinArgs(1, joined);
            SV_CallVote(cl, SV_VOTE_KICK, joined, "");
        }
        return true;
    }
    if (!strcasecmp(word, "voterestart")) {
        SV_CallVote(cl, SV_VOTE_RESTART, "", "");
        return true;
    }
    // The longer form of the commands above, with each argument one place further on. A kind
    // without its argument, such as "callvote map", falls through to the usage text.
    if (!strcasecmp(word, "callvote")) {
        const char* kind = Cmd_ArgAt(1);
        if (!strcasecmp(kind, "map") && argc >= 3) {
            SV_CallVote(cl, SV_VOTE_MAP, Cmd_ArgAt(2), "");
        } else if ((!strcasecmp(kind, "server") || !strcasecmp(kind, "move")) && argc >= 3) {
            SV_VoteJoinArgs(3, joined);
            SV_CallVote(cl, SV_VOTE_SERVER, Cmd_ArgAt(2), joined);
        } else if (!strcasecmp(kind, "kick") && argc >= 3) {
            SV_VoteJoinArgs(2, joined);
            SV_CallVote(cl, SV_VOTE_KICK, joined, "");
        } else if (!strcasecmp(kind, "restart")) {
            SV_CallVote(cl, SV_VOTE_RESTART, "", "");
        } else {
            SV_ClientPrint(cl, PRINT_HIGH,
                           "Usage: callvote <map <name> | server <addr:port> [name] | kick <player> | restart>\n");
        }
        return true;
    }
    return false;
}

// Commands from the client's vote interface rather than typed ones. Unknown words are ignored
// without an answer.
void SV_PrivateCommand_f()
{
    sv_client_t* cl = sv_client;
    if (Cmd_ArgCount() < 2) return;
    const char* what = Cmd_ArgAt(1);
    char joined[64];
    // Asking for the maps is how a client shows that it has the vote interface. It gets the
    // settings now, and position 0 makes SV_RunVote start sending the list.
    if (!std::strcmp(what, "vmaps")) {
        cl->vote_capable = 1;
        SV_SendVoteConfig(cl);
        cl->vote_maplist_pos = 0;
    } else if (!std::strcmp(what, "vcall") && Cmd_ArgCount() >= 3) {
        cl->vote_capable = 1;
        const char* kind = Cmd_ArgAt(2);
        if (!std::strcmp(kind, "map")) {
            SV_CallVote(cl, SV_VOTE_MAP, Cmd_ArgAt(3), "");
        } else if (!std::strcmp(kind, "kick")) {
            SV_CallVote(cl, SV_VOTE_KICK, Cmd_ArgAt(3), "");
        } else if (!std::strcmp(kind, "restart")) {
            SV_CallVote(cl, SV_VOTE_RESTART, "", "");
        } else if (!std::strcmp(kind, "server")) {
            SV_VoteJoinArgs(4, joined);
            SV_CallVote(cl, SV_VOTE_SERVER, Cmd_ArgAt(3), joined);
        }
    } else if (!std::strcmp(what, "vcast")) {
        // A word that is no ballot is dropped silently; a valid one with no vote running gets its
        // answer from SV_CastVote.
        if (int b = BallotWord(Cmd_ArgAt(2))) SV_CastVote(cl, b);
    }
}

// Sends at most one group of entries per call and keeps its place in vote_maplist_pos, so the full
// list takes several calls. The position goes back to -1 when the list is done or voting is off.
void SV_SendVoteMapList(sv_client_t* cl)
{
    // Position 0: the opening line is due; 1 + n: entry n is next; past the list: the closing line.
    if (cl->vote_maplist_pos < 0 || cl->state != SVCL_SPAWNED) return;
    if (!Allowed("sv_allow_vote")) {
        cl->vote_maplist_pos = -1;
        return;
    }
    szbuf_t& m = cl->channel.message;
    // The list trickles out only while the reliable stream is quiet: nothing in flight,
    // nothing waiting, little gathered.
    if (cl->last_frame <= 0 || cl->channel.reliable_length > 0 || cl->backlog_size || m.cursize >= 128) return;
    SV_LoadVoteMapList();
    if (cl->vote_maplist_pos == 0) {
        if (m.maxsize - m.cursize < 24) return;
        Stuff(cl, "\x7Fp vml0\n");
        cl->vote_maplist_pos = 1;
    }
    int count = static_cast<int>(vote_maps.maps.size());
    // The limit is at most 320 and a line may need 280, so entries go out only while fewer than 40
    // bytes are gathered: 39 + 280 is 319 and passes, 40 + 280 is not.
    int budget = std::min(m.maxsize / 3, 320);
    if (cl->vote_maplist_pos - 1 < count) {
        if (m.cursize + 280 >= budget) return;
        std::string line = "\x7Fp vmlb ";
        int taken = 0;
        while (cl->vote_maplist_pos - 1 < count && taken < 16) {
            const vote_map_entry_t& e = vote_maps.maps[static_cast<size_t>(cl->vote_maplist_pos - 1)];
            std::string entry = (taken ? "|" : "") + e.name + "\t" + e.title;
            // An entry that does not fit waits for the next line. The prefix is 8 characters and
            // an entry at most 63 + 1 + 95, so at least one fits on a fresh line and the position
            // moves on.
            if (line.size() + entry.size() >= 278) break;
            line += entry;
            taken++;
            cl->vote_maplist_pos++;
        }
        line += "\n";
        Stuff(cl, line.c_str());
        return;
    }
    Stuff(cl, "\x7Fp vml1\n");
    cl->vote_maplist_pos = -1;
}

// Periodic upkeep: passes on changed settings, clears ballots of empty slots, feeds the map lists,
// makes a pending move and closes a vote that ran out of time.
void SV_RunVote()
{
    cvar_t* allow = Cvar_Lookup("sv_allow_vote");
    cvar_t* allow_server = Cvar_Lookup("sv_allow_vote_server");
    // The flags are cleared before sending, so one change of a setting is announced once.
    if ((allow && allow->modified) || (allow_server && allow_server->modified)) {
        if (allow) allow->modified = 0;
        if (allow_server) allow_server->modified = 0;
        for (int i = 0; i < SV_MaxClients(); i++) SV_SendVoteConfig(&svs.clients[i]);
    }
    for (int i = 0; i < SV_MaxClients(); i++) {
        // A ballot belongs to the player who cast it: a slot that emptied loses it.
        if (i < MAX_SLOTS && !Live(svs.clients[i])) sv_vote.ballots[i] = VOTE_NONE;
        if (svs.clients[i].vote_maplist_pos >= 0) SV_SendVoteMapList(&svs.clients[i]);
    }
    if (sv_vote.move_pending) {
        // The difference is tested, not the two times, and until it reaches 0 the rest of the
        // function is skipped.
        if (svs.real_time - sv_vote.move_time < 0) return;
        sv_vote.move_pending = 0;
        PF_PrintToAll(PRINT_HIGH, "Moving all players to %s...\n", sv_vote.move_address);
        if (!Vote_IsValidHostPort(sv_vote.move_address)) return;
        char line[96];
        std::snprintf(line, sizeof line, "connect %s\n", sv_vote.move_address);
        // Runs from the last slot down, so slot 0, the host on a server that is not dedicated, is
        // sent away last.
        for (int i = SV_MaxClients() - 1; i >= 0; i--)
            if (Live(svs.clients[i])) Stuff(&svs.clients[i], line);
        return;
    }
    if (!sv_vote.active) return;
    if (svs.real_time - sv_vote.start_time < sv_vote.duration) {
        // Vote_Tally is called directly because Tally would overwrite the remembered counts before
        // they are compared. SV_CheckVote runs only if voters or spectators changed, which keeps
        // status lines from going out on every call.
        vote_ballot_t ballots[MAX_SLOTS];
        int n = SV_VoteFillBallots(ballots, MAX_SLOTS);
        vote_tally_t t;
        Vote_Tally(ballots, n, &t);
        if (t.voters != sv_vote.last_voters || t.apart != sv_vote.last_spectators) SV_CheckVote();
        return;
    }
    // Time is up with no decision, so the vote closes without SV_ExecuteVote, whatever the yes
    // count is.
    vote_tally_t t;
    Tally(&t);
    PF_PrintToAll(PRINT_HIGH, "Vote timed out (%d Yes, %d No): %s\n", t.yes, t.no, sv_vote.description);
    SV_SendVoteStatus(VOTE_STATUS_TIMED_OUT, &t);
    EndVote();
}
