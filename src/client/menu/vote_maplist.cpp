// The vote menu's map list: asked of a server with vote lines, collected from an older
// server's printed "maplist" answer, or scanned from the local maps folder and filtered by the
// game mode being played.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/cl_local.h"
#include "client/menu/vote.h"
#include "common/files.h"

namespace {

// Fills cl_vote.maps and then has Vote_FilterMaps rebuild the menu's view. Vote_RequestMapList
// picks the source. For an older server, legacy_state goes from 0 to 1 with the request, to 2 when
// Vote_LegacyPrint sees the heading, and back to 0 when EndCollection or the local scan finishes.
// Vote_PollMapList has to run regularly, as it ends the waits that no print ends. An answer
// without names falls back to the local scan.
constexpr int kAnswerWaitMs = 750;   // for the first line of the "maplist" answer
constexpr int kSilenceMs = 300;      // without a printed line ends the collection

vote_map_t scratch[VOTE_MAX_MAPS];   // the local scan, before the game mode filters it

// A ".bsp" ending comes off a name longer than it.
void DropBspEnding(char* name)
{
    const size_t n = std::strlen(name);
    if (n > 4 && !strcasecmp(name + n - 4, ".bsp")) name[n - 4] = 0;
}

void SortMaps()
{
    if (cl_vote.map_count > 1)
        std::qsort(cl_vote.maps, static_cast<size_t>(cl_vote.map_count), sizeof(vote_map_t), Vote_CompareNames);
}

void EndCollection()
{
    cl_vote.legacy_state = 0;
    cl_vote.map_request_pending = 0;
    // Stored so that Vote_RequestMapList can tell whether the list still suits the game mode.
    cl_vote.list_mode_class = Vote_GameModeClass();
    SortMaps();
    if (cl_vote.map_count > 0) {
        cl_vote.maps_complete = 1;
        Vote_FilterMaps();
    } else {
        Vote_ScanLocalMaps();
    }
}

bool NameChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    // The slash is not among these, so a printed name cannot carry a folder. The limit of 128
    // keeps isalnum from accepting other letters under some locale.
    return u < 128 && (std::isalnum(u) || c == '_' || c == '-' || c == '.');
}

}  // namespace

// Returns 2 for team play, 1 for deathmatch and 0 for other local games. The team tests come first
// because a team game can also pass the deathmatch test.
int Vote_GameModeClass()
{
    const char* layout = CL_ConfigString(CS_STATUSBAR);
    const bool local_server = Com_GetServerState() != 0;
    const bool deathmatch = Cvar_ValueOf("deathmatch") != 0;
    if (std::strstr(layout, "bagcash")) return 2;
    if (local_server && deathmatch && Cvar_ValueOf("teamplay") == 1) return 2;
    const char* model = CL_ConfigString(CS_SECTIONS_START + 1);
    if (std::strstr(layout, "teams") && (!strncasecmp(model, "maps/team_", 10) || !strncasecmp(model, "maps/bm_", 8)))
        return 2;
    if (deathmatch || std::strstr(layout, "teams") || std::strstr(layout, "frags")) return 1;
    // A remote server that gives no hint counts as deathmatch.
    return local_server ? 0 : 1;
}

void Vote_RequestMapList()
{
    if (cl_vote.has_vote_lines) {
        // Only one request is under way at a time; the "vml1" line clears the pending mark.
        if (!cl_vote.maps_complete && !cl_vote.map_request_pending) {
            Vote_SendCommand("vmaps");
            cl_vote.map_request_pending = 1;
        }
        return;
    }
    // A finished list is kept until the game mode class changes, then it is built anew.
    if (cl_vote.maps_complete && Vote_GameModeClass() == cl_vote.list_mode_class) return;
    if (cl_vote.map_request_pending) return;
    cl_vote.maps_complete = 0;
    // A local game without deathmatch uses this machine's maps, so nothing is asked.
    if (Com_GetServerState() != 0 && Cvar_ValueOf("deathmatch") == 0) {
        Vote_ScanLocalMaps();
        return;
    }
    cl_vote.legacy_state = 1;
    cl_vote.legacy_asked_time = cl_vote.legacy_line_time = Vote_Now();
    cl_vote.map_request_pending = 1;
    // Without a connection nothing is sent, but state 1 still runs out in Vote_PollMapList and
    // leads to the local scan.
    if (cls.state >= CA_CONNECTED) CL_AddReliableCommand("maplist");
}

void Vote_ScanLocalMaps()
{
    cl_vote.map_count = 0;
    cl_vote.list_mode_class = Vote_GameModeClass();
    int count = 0;
    char** names = FS_ListFolder("maps", nullptr, ".bsp", &count);
    int scanned = 0;
    for (int i = 0; names && names[i] && scanned < VOTE_MAX_MAPS; i++) {
        char name[64];
        std::snprintf(name, sizeof name, "%s", names[i]);
        DropBspEnding(name);
        if (!name[0]) continue;
        vote_map_t& m = scratch[scanned++];
        m = vote_map_t{};
        std::memcpy(m.name, name, sizeof m.name);
        FS_ReadMapEntityInfo(m.name, m.title, 0, &m.modes);
    }
    if (names) FS_FreeNameList(names, count);

    const int mode_class = cl_vote.list_mode_class;
    for (int i = 0; i < scanned; i++) {
        const vote_map_t& m = scratch[i];
        // The name prefix also lets in team maps whose entity info does not carry the team bit.
        const bool team_name = !strncasecmp(m.name, "team_", 5) || !strncasecmp(m.name, "bm_", 3);
        const bool wanted = mode_class == 2   ? (m.modes & VOTE_MODE_TEAM) || team_name
                            : mode_class == 1 ? (m.modes & VOTE_MODE_DEATHMATCH) != 0
                                              : true;
        if (wanted) cl_vote.maps[cl_vote.map_count++] = m;
    }
    // If the mode filter leaves nothing, all scanned maps are listed rather than none.
    if (cl_vote.map_count == 0) {
        std::copy(scratch, scratch + scanned, cl_vote.maps);
        cl_vote.map_count = scanned;
    }
    SortMaps();
    cl_vote.maps_complete = 1;
    cl_vote.map_request_pending = 0;
    // Ends a collection under way, so that late prints are no longer taken as map names.
    cl_vote.legacy_state = 0;
    Vote_FilterMaps();
}

void Vote_PollMapList()
{
    if (cl_vote.has_vote_lines || cl_vote.legacy_state == 0) return;
    const int now = Vote_Now();
    if (cl_vote.legacy_state == 1 && now - cl_vote.legacy_asked_time >= kAnswerWaitMs) Vote_ScanLocalMaps();
    else if (cl_vote.legacy_state == 2 && now - cl_vote.legacy_line_time >= kSilenceMs) EndCollection();
}

// Returns how many names the line holds, 1 to 4, or 0 if it is no such line: "  q2dm1  q2dm2.bsp"
// gives 2, "q2dm1" and "q2dm2". On 0, names may already be partly written.
int Vote_ParseMapNamesLine(const char* text, char names[4][64])
{
    if (!text) return 0;
    int indent = 0;
    const char* p = text;
    // One tab is indent enough, as it counts 4; a single space is not.
    for (; *p == ' ' || *p == '\t'; p++) indent += *p == '\t' ? 4 : 1;
    if (indent < 2 || !*p || *p == '\r' || *p == '\n') return 0;
    int count = 0;
    while (*p && *p != '\r' && *p != '\n') {
        if (*p == ' ' || *p == '\t') {
            p++;
            continue;
        }
        char name[64];
        int n = 0;
        for (; *p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n'; p++) {
            // One character outside the set rejects the whole line, so an indented sentence with a
            // comma is not read as maps.
            if (!NameChar(*p) || n >= 63) return 0;
            name[n++] = *p;
        }
        name[n] = 0;
        DropBspEnding(name);
        if (std::strlen(name) < 2 || std::strstr(name, "..")) return 0;
        if (count == 4) return 0;   // a fifth name: not a map-names line
        std::memcpy(names[count++], name, sizeof name);
    }
    return count;
}

int Vote_LegacyPrint(const char* text)
{
    if (cl_vote.legacy_state == 1) {
        if (std::strstr(text, "Valid maps for this server") || std::strstr(text, "valid maps for this server")) {
            cl_vote.legacy_state = 2;
            cl_vote.legacy_line_time = Vote_Now();
            // Names are appended from here on, so whatever the list held before must go first.
            cl_vote.map_count = 0;
            cl_vote.maps_complete = 0;
            return 1;
        }
        if (std::strstr(text, "Any map on this server may be loaded") || std::strstr(text, "Unknown command")) {
            Vote_ScanLocalMaps();
            return 1;
        }
        return 0;
    }
    if (cl_vote.legacy_state != 2) return 0;
    char names[4][64];
    const int count = Vote_ParseMapNamesLine(text, names);
    // The first line without names ends the list. It belongs to something else, so 0 lets it be
    // shown.
    if (count == 0) {
        EndCollection();
        return 0;
    }
    for (int i = 0; i < count; i++) {
        // A full list counts each name as known, which skips the append. Names differing only in
        // case are one map.
        bool known = cl_vote.map_count >= VOTE_MAX_MAPS;
        for (int j = 0; j < cl_vote.map_count && !known; j++) known = !strcasecmp(cl_vote.maps[j].name, names[i]);
        if (known) continue;
        vote_map_t& m = cl_vote.maps[cl_vote.map_count++];
        m = vote_map_t{};
        std::memcpy(m.name, names[i], sizeof m.name);
        FS_ReadMapEntityInfo(m.name, m.title, 0, &m.modes);
    }
    // Restarts the 300 ms of silence, so a long answer is not cut off between its lines.
    cl_vote.legacy_line_time = Vote_Now();
    Vote_FilterMaps();
    return 1;
}
