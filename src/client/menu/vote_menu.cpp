// The vote menu: a panel of its own over the level ("CALL A VOTE" with its five rows, the map
// and server pages with their filter, the kick page), driven by keys, typed characters and
// the pointer; each choice sends the private vote command, or the console one on older
// servers, and closes the menu.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/cl_local.h"
#include "client/cl_mouse.h"
#include "client/cl_ref.h"
#include "client/cl_serverlist.h"
#include "client/keys.h"
#include "client/menu/menu.h"
#include "client/menu/vote.h"
#include "client/scene/scene.h"

namespace {

// DrawMainPage draws this many rows whatever the layout's visible count says, and Vote_MenuHitTest
// uses it as the bound for main page rows.
constexpr int kMainRows = 5;
// An unforced refresh inside this time after the last query is skipped, provided the list already
// holds servers.
constexpr int kQueryRetryMs = 5000;
// For this long after a query an empty server list reads as still searching rather than as a
// failure.
constexpr int kQueryShowMs = 2200;
// Half a blink: the filter's underscore is shown for 450 ms and hidden for the next 450 ms.
constexpr int kBlinkMs = 450;

// A null description marks the row whose second line depends on the server's state; DrawMainPage
// takes that text from ServerRowDescription instead.
struct main_row_t {
    const char* label;
    const char* description;
};
// The order matters: RowEnabled, ChooseMain and DrawMainPage address rows by literal index (1 is
// the server row, 4 is Close), so moving an entry here means changing those numbers too.
constexpr main_row_t kMainRowText[kMainRows] = {
    {"Change Map", "Search and vote for a map allowed in this gamemode"},
    {"Move to Server", nullptr},
    {"Kick Player", "Vote to remove a disruptive player from the server"},
    {"Restart Map", "Restart the current map immediately"},
    {"Close", "Return to game"},
};

// Tint for captions, hints and second lines, between the white of active text and the grey of
// disabled text.
constexpr float kDim[3] = {0.62f, 0.67f, 0.74f};

bool VoteOpen() { return cl_vote.status == VOTE_STATUS_OPEN; }

// The missing vote lines are reported first, because the administrator's setting is only consulted
// on servers that have them.
const char* ServerRowDescription()
{
    if (!cl_vote.has_vote_lines) return "Search live servers (requires a DVX server)";
    if (!cl_vote.server_vote_allowed) return "Disabled by server administrator (sv_allow_vote_server 0)";
    return "Search live public servers and vote to move everyone";
}

// Close works in any state, while the other rows need voting allowed and no vote running. The
// server row stays enabled on a server without vote lines, so its list can still be browsed there;
// choosing an entry then prints a notice instead of calling a vote.
bool RowEnabled(int row)
{
    if (row == 4) return true;
    if (!cl_vote.vote_allowed || VoteOpen()) return false;
    return row != 1 || !cl_vote.has_vote_lines || cl_vote.server_vote_allowed;
}

// Counts the rows of the current page's filtered view, not the full list behind it, since
// selection and scroll are positions in that view. The default case is the server page.
int RowCount()
{
    switch (cl_vote.page) {
    case VOTE_PAGE_MAIN: return kMainRows;
    case VOTE_PAGE_MAPS: return cl_vote.map_view_count;
    case VOTE_PAGE_KICK: return cl_vote.kick_count;
    default: return cl_vote.server_view_count;
    }
}

bool Searchable() { return cl_vote.page == VOTE_PAGE_MAPS || cl_vote.page == VOTE_PAGE_SERVERS; }

// Does nothing on the main and kick pages, which have no filter, so callers need not check the
// page first.
void Refilter()
{
    if (cl_vote.page == VOTE_PAGE_MAPS) Vote_FilterMaps();
    else if (cl_vote.page == VOTE_PAGE_SERVERS) Vote_FilterServers();
}

// Empties the text only. The view still reflects the old filter until the caller rebuilds it, as
// the Del key and the Clear button do through Refilter.
void ClearSearch()
{
    cl_vote.search[0] = 0;
    cl_vote.search_len = 0;
}

// Resets what belongs to a single page: selection, scroll and filter text. It does not build the
// new page's view, so ChooseMain calls the matching filter or build function afterwards; in that
// order the view is made with an empty filter and for the right page.
void GoToPage(int page)
{
    cl_vote.page = page;
    cl_vote.selection = cl_vote.scroll = 0;
    ClearSearch();
}

// Called when the menu opens and when it closes, so motion gathered on one side of that change is
// not applied on the other.
void ForgetMouse()
{
    in_mouse_state.accum_x = in_mouse_state.accum_y = 0;
}

// The state is tested first because the channel's remote address only says where the player is
// while a connection exists.
bool CurrentServer(const vote_server_t& s)
{
    return cls.state >= CA_CONNECTED && NET_SameAddress(s.address, cls.netchan.remote_address);
}

// Map names that may go into the command buffer: letters, digits, '_', '.' and '-'.
bool CommandSafeName(const char* name)
{
    // An empty name would leave the command without its argument. A space, quote, semicolon or
    // newline fails the loop below, so an accepted name stays one argument of one command.
    if (!name[0]) return false;
    for (const char* p = name; *p; p++) {
        // The character functions take values of unsigned char; a plain negative char would be out
        // of their range. The test for 128 and above also keeps the result independent of letters
        // a locale may add.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 128 || (!std::isalnum(c) && c != '_' && c != '.' && c != '-')) return false;
    }
    return true;
}

// Used on servers without vote lines. A refused name does nothing and prints nothing. The buffer
// holds the 14-character prefix, a name of up to 80 characters, the newline that ends the command,
// and the terminator.
void ChangeMapCommand(const char* name)
{
    if (!CommandSafeName(name)) return;
    char line[96];
    std::snprintf(line, sizeof line, "cmd changemap %s\n", name);
    Cbuf_AddText(line);
}

// With vote lines the server is asked for a restart by name. Otherwise the restart is a change to
// the map already running, whose name is worked out from its model path.
void RestartMap()
{
    if (cl_vote.has_vote_lines) {
        Vote_SendCommand("vcall restart");
        return;
    }
    // The string is treated as a path to the map file: "maps/box.bsp" becomes "box.bsp" after the
    // last slash, then "box" once the suffix is cut. A path without a slash is taken whole.
    const char* model = CL_ConfigString(CS_SECTIONS_START + 1);
    const char* slash = std::strrchr(model, '/');
    char name[64];
    std::snprintf(name, sizeof name, "%s", slash ? slash + 1 : model);
    const size_t n = std::strlen(name);
    // Requiring more than four characters keeps the pointer inside the buffer and keeps a bare
    // ".bsp" from turning into an empty name.
    if (n > 4 && !strcasecmp(name + n - 4, ".bsp")) name[n - 4] = 0;
    ChangeMapCommand(name);
}

// Acts on the selected row of the main page. Keys and pointer can select a disabled row, so the
// conditions of RowEnabled are tested again here and such a choice leaves the menu as it is.
void ChooseMain()
{
    const int row = cl_vote.selection;
    if (row == 4) {
        Vote_CloseMenu();
        return;
    }
    if (!cl_vote.vote_allowed || VoteOpen()) return;
    switch (row) {
    case 0:
        GoToPage(VOTE_PAGE_MAPS);
        Vote_FilterMaps();
        break;
    case 1:
        // Returning before GoToPage keeps the player on the main page with the row still selected.
        if (cl_vote.has_vote_lines && !cl_vote.server_vote_allowed) return;
        GoToPage(VOTE_PAGE_SERVERS);
        Vote_FilterServers();
        // Unforced, so going in and out of the page within five seconds reuses the servers already
        // found; an empty list is queried again regardless.
        Vote_RefreshServers(0);
        break;
    case 2:
        GoToPage(VOTE_PAGE_KICK);
        // Rebuilt on entry because players may have come or gone since the menu opened. The page
        // is already set, so the list also settles the selection.
        Vote_BuildKickList();
        break;
    case 3:
        RestartMap();
        Vote_CloseMenu();
        break;
    default: break;
    }
}

// The renderer's fill entry may be absent; boxes are then simply not drawn.
void Fill(int x, int y, int w, int h, float r, float g, float b, float a)
{
    if (re().Draw_FillColor) re().Draw_FillColor(x, y, w, h, r, g, b, a);
}

// Draws only. The clickable rectangles are written out again in Vote_MenuClick, so a button moved
// or resized here must be changed there as well. The label offsets are relative to the button's
// corner.
void DrawButton(int x, int y, int w, int h, const char* label, int label_x, int label_y)
{
    Vote_DrawBox(x, y, w, h, 0.12f, 0.16f, 0.22f, 0.9f, 0.34f, 0.46f, 0.6f, 0.9f);
    Vote_DrawText(x + label_x, y + label_y, label, 0, VOTE_WHITE);
}

void DrawFilter(const vote_layout_t& l, const char* placeholder)
{
    const int cw = Vote_CharWidth();
    const int fx = l.content_x, fy = l.y + 30;
    Vote_DrawBox(fx, fy, l.content_w, 18, 0.04f, 0.05f, 0.08f, 0.9f, 0.3f, 0.4f, 0.52f, 0.85f);
    Vote_DrawText(fx + 6, fy + 5, "Filter:", 0, kDim);
    const bool blink = (Vote_Now() / kBlinkMs) % 2 != 0;
    // "Filter:" takes seven cells, so starting eight cells along leaves one blank before the typed
    // text.
    const int text_x = fx + 6 + 8 * cw;
    // Whole characters that fit before the Clear button, less a 6 pixel gap. With a 380 wide panel
    // and 8 pixel characters the text starts 82 pixels in, so (380 - 49 - 6 - 82) / 8 gives 30.
    const int room = (l.x + l.width - 49 - 6 - text_x) / cw;
    if (cl_vote.search_len > 0) {
        // Room for the longest filter text plus the blinking underscore and the terminator.
        char shown[VOTE_SEARCH_CHARS + 2];
        std::snprintf(shown, sizeof shown, "%s%s", cl_vote.search, blink ? "_" : "");
        Vote_DrawTextFit(text_x, fy + 5, shown, room, VOTE_WHITE);
        // Shown only while there is text to clear; Vote_MenuClick tests the same condition and the
        // same rectangle.
        DrawButton(l.x + l.width - 49, l.y + 32, 34, 14, "Clear", 4, 3);
    } else {
        char shown[96];
        // Two spaces stand in for the hidden cursor, so the placeholder does not jump sideways as
        // it blinks.
        std::snprintf(shown, sizeof shown, "%s%s", blink ? "_ " : "  ", placeholder);
        Vote_DrawTextFit(text_x, fy + 5, shown, room, VOTE_GREY);
    }
}

// Nothing is drawn when all rows fit, so the arithmetic below always has count above visible.
void DrawScrollBar(const vote_layout_t& l, int count)
{
    if (count <= l.visible) return;
    const int track_h = l.visible * l.row_h - 2;
    const int tx = l.content_x + l.content_w - 6 - 4;
    Fill(tx, l.list_top + 1, 4, track_h, 0.1f, 0.12f, 0.16f, 0.9f);
    // The thumb's share of the track equals the visible share of the rows, but never under 14
    // pixels so it stays noticeable in long lists. With 12 of 60 rows visible and a 178 pixel
    // track it is 35 high; scroll 24 of 48 puts it 71 pixels down, and scroll 48 puts it 143 down,
    // exactly at the end.
    const int thumb = std::max(14, l.visible * track_h / count);
    const int at = (track_h - thumb) * cl_vote.scroll / std::max(1, count - l.visible);
    Fill(tx, l.list_top + 1 + at, 4, thumb, 0.5f, 0.62f, 0.76f, 0.95f);
}

// The stripes follow the position in the view rather than the row on screen, so a striped entry
// stays striped while the list scrolls.
void DrawRowBack(const vote_layout_t& l, int row, int index)
{
    const int y = l.list_top + row * l.row_h;
    if (index == cl_vote.selection) Fill(l.content_x, y, l.content_w, l.row_h, 0.2f, 0.32f, 0.48f, 0.85f);
    else if (index % 2) Fill(l.content_x, y, l.content_w, l.row_h, 0.1f, 0.12f, 0.16f, 0.6f);
}

void DrawMainPage(const vote_layout_t& l)
{
    const int cw = Vote_CharWidth();
    // The extra 16 bytes take the "Active vote: " prefix in front of a full vote text.
    char line[VOTE_TEXT_CHARS + 16];
    if (!cl_vote.vote_allowed) {
        Vote_DrawBox(l.content_x, l.y + 28, l.content_w, 16, 0.3f, 0.1f, 0.1f, 0.8f, 0.6f, 0.25f, 0.25f, 0.9f);
        Vote_DrawText(l.content_x + 6, l.y + 32, "Voting is disabled on this server.", 0, VOTE_RED);
    } else if (VoteOpen()) {
        // This box reaches from 30 to 82 below the panel's top. Vote_MenuLayout starts the rows at
        // 90 instead of 42 while a vote is open, so the two must be changed together.
        Vote_DrawBox(l.content_x, l.y + 30, l.content_w, 52, 0.1f, 0.12f, 0.08f, 0.85f, 0.6f, 0.52f, 0.24f, 0.9f);
        std::snprintf(line, sizeof line, "Active vote: %s", cl_vote.text);
        Vote_DrawTextFit(l.x + 20, l.y + 36, line, (l.content_w - 16) / cw, VOTE_AMBER);
        std::snprintf(line, sizeof line, "Yes: %d   No: %d   Score: %d / %d", cl_vote.yes, cl_vote.no, cl_vote.score,
                      cl_vote.needed);
        Vote_DrawTextFit(l.x + 20, l.y + 47, line, (l.content_w - 16) / cw, VOTE_WHITE);
        // Order yes, no, abstain: the click handler turns the button's index into a ballot by
        // adding it to VOTE_YES.
        static const char* const kLabels[3] = {"[F1] Vote Yes", "[F2] Vote No", "[F3] Abstain"};
        // Two 12 pixel margins and two 8 pixel gaps make the 40; a 380 wide panel gives buttons of
        // 113. Vote_MenuClick repeats this formula.
        const int bw = (l.width - 40) / 3;
        for (int i = 0; i < 3; i++)
            DrawButton(l.x + 12 + i * (bw + 8), l.y + 58, bw, 18, kLabels[i], 4, 5);
    }
    for (int row = 0; row < kMainRows; row++) {
        const int y = l.list_top + row * l.row_h;
        // A disabled row is drawn fainter but still shows the selection, since it can be selected
        // though not carried out.
        const bool enabled = RowEnabled(row);
        if (row == cl_vote.selection)
            Vote_DrawBox(l.content_x, y, l.content_w, l.row_h - 3, 0.2f, 0.32f, 0.48f, 0.9f, 0.5f, 0.66f, 0.86f, 0.95f);
        else
            Vote_DrawBox(l.content_x, y, l.content_w, l.row_h - 3, 0.1f, 0.13f, 0.18f, enabled ? 0.85f : 0.5f, 0.24f,
                         0.3f, 0.38f, 0.6f);
        const char* description = row == 1 ? ServerRowDescription() : kMainRowText[row].description;
        Vote_DrawTextFit(l.content_x + 10, y + 4, kMainRowText[row].label, (l.content_w - 20) / cw,
                         enabled ? VOTE_WHITE : VOTE_GREY);
        Vote_DrawTextFit(l.content_x + 10, y + 14, description, (l.content_w - 20) / cw, enabled ? kDim : VOTE_GREY);
    }
    Vote_DrawTextFit(l.content_x, l.y + l.height - 19, "Up/Down or Mouse to select   Enter/Click to choose",
                     l.content_w / cw, kDim);
}

void DrawMapPage(const vote_layout_t& l)
{
    const int cw = Vote_CharWidth();
    DrawFilter(l, "Type BSP name or map title...");
    Vote_DrawText(l.content_x + 6, l.list_top - 13, "BSP NAME", 0, kDim);
    Vote_DrawText(l.content_x + 124, l.list_top - 13, "MAP TITLE", 0, kDim);
    char line[64];
    // The filtered and total counts appear once the list is complete or no request is pending;
    // until then only the number received so far is shown.
    if (cl_vote.maps_complete || !cl_vote.map_request_pending)
        std::snprintf(line, sizeof line, "%d / %d maps", cl_vote.map_view_count, cl_vote.map_count);
    else
        std::snprintf(line, sizeof line, "Loading... %d maps", cl_vote.map_count);
    // The counter ends at the right edge of the content, so its start moves left by its own
    // length.
    Vote_DrawText(l.content_x + l.content_w - static_cast<int>(std::strlen(line)) * cw, l.list_top - 13, line, 0, kDim);
    // The loop ends at the last visible row or at the end of the view, whichever comes first. The
    // view holds indexes into the map array, hence the double lookup.
    for (int row = 0; row < l.visible && cl_vote.scroll + row < cl_vote.map_view_count; row++) {
        const int index = cl_vote.scroll + row;
        const vote_map_t& m = cl_vote.maps[cl_vote.map_view[index]];
        DrawRowBack(l, row, index);
        const int y = l.list_top + row * l.row_h + 4;
        // Cuts the name short of the title column at 124: 14 characters at 8 pixels each, 22 at 5.
        Vote_DrawTextFit(l.content_x + 6, y, m.name, 114 / cw, VOTE_WHITE);
        Vote_DrawTextFit(l.content_x + 124, y, m.title[0] ? m.title : "(untitled)", (l.content_w - 140) / cw,
                         m.title[0] ? kDim : VOTE_GREY);
    }
    if (cl_vote.map_view_count == 0) {
        // With nothing to list, loading is reported only while a request is pending, the list is
        // incomplete and no map has arrived. Otherwise the filter is given as the reason.
        const bool settled = cl_vote.map_count > 0 || cl_vote.maps_complete || !cl_vote.map_request_pending;
        Vote_DrawText(l.content_x + 6, l.list_top + 4, settled ? "No maps match your filter." : "Loading server map list...",
                      0, VOTE_GREY);
    }
    DrawScrollBar(l, cl_vote.map_view_count);
    const int by = l.y + l.height - 23;
    DrawButton(l.content_x, by, 56, 16, "< Back", 8, 4);
    Vote_DrawText(l.content_x + 66, by + 4, "Type to filter   Enter/Click: Start Map Vote", 0, kDim);
}

void DrawServerPage(const vote_layout_t& l)
{
    const int cw = Vote_CharWidth();
    DrawFilter(l, "Type server name, map, mode, or IP...");
    const int count = cl_vote.server_view_count;
    // The columns give up a few more pixels on the right when the list is long enough for
    // DrawScrollBar to draw its bar there.
    const int usable = l.content_w - (count > l.visible ? 8 : 2);
    const int right = l.content_x + usable;
    // Columns are placed from the right edge, and the server name takes what is left. With 416
    // pixels of content, a scroll bar and 8 pixel characters, ping starts at 372, players at 318
    // and map at 208; 13 characters of map end at 312, just before the players.
    const int ping_x = right - 4 * cw - 4;
    const int players_x = ping_x - 6 * cw - 6;
    const int map_x = right - 23 * cw - 16;
    Vote_DrawText(l.content_x + 6, l.list_top - 13, "SERVER", 0, kDim);
    Vote_DrawText(map_x, l.list_top - 13, "MAP", 0, kDim);
    Vote_DrawText(players_x, l.list_top - 13, "PLR", 0, kDim);
    Vote_DrawText(ping_x, l.list_top - 13, "PING", 0, kDim);
    char line[96];
    for (int row = 0; row < l.visible && cl_vote.scroll + row < count; row++) {
        const int index = cl_vote.scroll + row;
        const vote_server_t& s = cl_vote.servers[cl_vote.server_view[index]];
        DrawRowBack(l, row, index);
        const int y = l.list_top + row * l.row_h + 4;
        if (CurrentServer(s)) std::snprintf(line, sizeof line, "[HERE] %s", s.name);
        else std::snprintf(line, sizeof line, "%s", s.name);
        // The name is cut before the map column, but at least ten characters are kept on a narrow
        // screen, even if they then run into it.
        Vote_DrawTextFit(l.content_x + 6, y, line, std::max(10, (map_x - l.content_x - 10) / cw), VOTE_WHITE);
        Vote_DrawTextFit(map_x, y, s.map[0] ? s.map : "-", 13, kDim);
        // Vote_AddServerCandidate stores -1 for numbers it has not been given, and those show as
        // dashes. A maximum below 1 is treated as unknown too.
        if (s.players >= 0 && s.max_players >= 1) std::snprintf(line, sizeof line, "%2d/%-2d", s.players, s.max_players);
        else std::snprintf(line, sizeof line, " -- ");
        Vote_DrawText(players_x, y, line, 0, s.players > 0 ? VOTE_WHITE : VOTE_GREY);
        // Capped at 999 so the number stays three digits wide in its four-cell column.
        if (s.ping >= 0) std::snprintf(line, sizeof line, "%3d", std::min(s.ping, 999));
        else std::snprintf(line, sizeof line, " --");
        // Green marks a known ping under 80; an unknown one must be excluded first, as -1 is also
        // below 80.
        Vote_DrawText(ping_x, y, line, 0, s.ping >= 0 && s.ping < 80 ? VOTE_GREEN : kDim);
    }
    if (count == 0) {
        // The order decides the message: while the query window runs, an empty view counts as
        // still searching, even if servers are held but filtered out. After that the filter is
        // blamed when servers exist, and lack of answers when none do.
        const char* empty = Vote_Now() < cl_vote.query_until ? "Querying public Drovack servers..."
                            : cl_vote.server_count > 0       ? "No servers match your filter."
                                                             : "No public servers responded. Click Refresh to retry.";
        Vote_DrawTextFit(l.content_x + 6, l.list_top + 4, empty, (l.content_w - 12) / cw, VOTE_GREY);
    }
    DrawScrollBar(l, count);
    const int by = l.y + l.height - 23;
    DrawButton(l.content_x, by, 56, 16, "< Back", 8, 4);
    DrawButton(l.content_x + 62, by, 56, 16, "Refresh", 4, 4);
    Vote_DrawText(l.content_x + 128, by + 4,
                  cl_vote.has_vote_lines ? "Enter/Click: Vote to Move Everyone" : "Requires a DVX server", 0, kDim);
}

void DrawKickPage(const vote_layout_t& l)
{
    const int cw = Vote_CharWidth();
    char line[96];
    for (int row = 0; row < l.visible && cl_vote.scroll + row < cl_vote.kick_count; row++) {
        const int index = cl_vote.scroll + row;
        const int slot = cl_vote.kick_view[index];
        DrawRowBack(l, row, index);
        // The slot number is shown beside the name because it is what the kick vote sends, and it
        // tells apart players with equal names.
        std::snprintf(line, sizeof line, "#%d  %s", slot, Vote_PlayerName(slot));
        Vote_DrawTextFit(l.content_x + 6, l.list_top + row * l.row_h + 5, line, (l.content_w - 12) / cw, VOTE_WHITE);
    }
    if (cl_vote.kick_count == 0)
        Vote_DrawText(l.content_x + 6, l.list_top + 5, "No other players connected to kick.", 0, VOTE_GREY);
    DrawScrollBar(l, cl_vote.kick_count);
    const int by = l.y + l.height - 23;
    DrawButton(l.content_x, by, 56, 16, "< Back", 8, 4);
    Vote_DrawText(l.content_x + 66, by + 4, "Enter/Click: Start Kick Vote", 0, kDim);
}

// Two passes of one-row strips: a black shape reaching a pixel past the arrow on each side, then
// the white arrow, whose rows are 1 to 6 pixels wide and then 3, 2 and 1. The black pass must come
// first or it would cover the white.
void DrawPointer()
{
    const int px = static_cast<int>(cl_vote.cursor_x), py = static_cast<int>(cl_vote.cursor_y);
    for (int i = 0; i < 10; i++) Fill(px - 1, py + i - 1, i < 7 ? i + 3 : 12 - i, 3, 0, 0, 0, 0.92f);
    for (int i = 0; i < 9; i++) Fill(px, py + i, i < 6 ? i + 1 : 9 - i, 1, 0.98f, 0.98f, 0.98f, 1);
}

}  // namespace

bool Vote_MenuOpen() { return cl_vote.menu_open != 0; }

// Mind the argument order: the corner, then the point, then the size. The left and top edges
// belong to the rectangle and the right and bottom ones do not, so a point on the border between
// two touching rectangles hits only one.
int Vote_PointInRect(int x, int y, float px, float py, int w, int h)
{
    return static_cast<float>(x) <= px && px < static_cast<float>(x + w) && static_cast<float>(y) <= py &&
           py < static_cast<float>(y + h);
}

// The one source of panel and list positions for drawing, keys and pointer. It is recomputed on
// each use from the page, the vote status, the UI scale and the screen size, so a stored copy goes
// stale as soon as any of these changes.
void Vote_MenuLayout(vote_layout_t* out)
{
    vote_layout_t l{};
    const float scale = Vote_UiScale();
    // Sizes are in menu units: Vote_DrawMenu draws under the UI scale, so a 1280 pixel wide screen
    // at scale 2 is laid out as 640.
    l.screen_w = static_cast<int>(static_cast<float>(viddef.width) / scale);
    l.screen_h = static_cast<int>(static_cast<float>(viddef.height) / scale);
    // The server page is wider for its extra columns. A margin of 12 on each side is kept on small
    // screens, so at 400 units wide both widths shrink to 376.
    l.width = std::min(cl_vote.page == VOTE_PAGE_SERVERS ? 440 : 380, l.screen_w - 24);
    l.height = std::min(290, l.screen_h - 24);
    l.x = (l.screen_w - l.width) / 2;
    l.y = (l.screen_h - l.height) / 2;
    l.content_x = l.x + 12;
    l.content_w = l.width - 24;
    switch (cl_vote.page) {
    case VOTE_PAGE_MAIN:
        l.row_h = 28;
        l.list_top = l.y + (VoteOpen() ? 90 : 42);
        break;
    case VOTE_PAGE_KICK:
        l.row_h = 18;
        l.list_top = l.y + 36;
        break;
    default:
        l.row_h = 15;
        l.list_top = l.y + 66;
        break;
    }
    // The list stops 8 pixels above the footer, which starts 23 above the bottom. At full height a
    // kick page has 290 - 23 - 36 - 8 = 223 pixels, or 12 rows of 18. The two max calls keep at
    // least one row on a very low screen, so visible can be used as a divisor or step.
    l.list_h = std::max(l.row_h, (l.y + l.height - 23) - l.list_top - 8);
    l.visible = std::max(1, l.list_h / l.row_h);
    *out = l;
}

// Opens on the main page, and only in a running game. A cl_vote_menu of 0 turns the menu off; a
// variable that does not exist counts as on.
void Vote_OpenMenu()
{
    if (cls.state != CA_ACTIVE) return;
    if (cvar_t* menu = Cvar_Lookup("cl_vote_menu"); menu && menu->value == 0) return;
    cl_vote.menu_open = 1;
    GoToPage(VOTE_PAGE_MAIN);
    // The open flag is already set, so this input frame runs with the menu open; ForgetMouse then
    // drops the motion left over.
    IN_RunFrame();
    ForgetMouse();
    vote_layout_t l;
    Vote_MenuLayout(&l);
    // Only the first opening centres the pointer. Later ones keep its last place, clamped below
    // because the screen or scale may have changed in between.
    if (!cl_vote.cursor_placed) {
        cl_vote.cursor_x = static_cast<float>(l.screen_w) / 2;
        cl_vote.cursor_y = static_cast<float>(l.screen_h) / 2;
        cl_vote.cursor_placed = 1;
    }
    cl_vote.cursor_x = std::clamp(cl_vote.cursor_x, 0.0f, static_cast<float>(l.screen_w));
    cl_vote.cursor_y = std::clamp(cl_vote.cursor_y, 0.0f, static_cast<float>(l.screen_h));
    cl_vote.cursor_drawn = in_mouse_state.active;
    // Vote_MenuKey uses up key releases while the menu is open, so a movement key held at this
    // moment would otherwise still count as down after closing.
    Key_ReleaseAll();
    // Asked for now, so the list can already be arriving while the player is still on the main
    // page.
    Vote_RequestMapList();
    Vote_FilterMaps();
    Vote_BuildKickList();
    Com_PrintAreaDebug(LOG_AREA_CLIENT, "vote menu: CALL A VOTE\n");
}

// Undoes the input side of opening. Pointer position, map list and server list are kept for the
// next time.
void Vote_CloseMenu()
{
    cl_vote.menu_open = 0;
    cl_vote.cursor_drawn = 0;
    ForgetMouse();
    Key_ReleaseAll();
}

// Returns 1 when the key is used up and 0 when the caller should handle it as usual. While the
// menu is closed only presses are offered to Vote_ClosedMenuKey, and releases always pass.
int Vote_MenuKey(int key, int down)
{
    if (!cl_vote.menu_open) return down ? Vote_ClosedMenuKey(key) : 0;
    // Tested before the release check, so both the press and the release of this key get through.
    if (key == K_F12 - 1) return 0;   // F11 stays with its binding
    if (!down) return 1;
    // F4, counted from F1, closes the menu from whichever page is shown; the same key opens it in
    // Vote_ClosedMenuKey.
    if (key == K_F1 + 3) {
        Vote_CloseMenu();
        return 1;
    }
    // One step back: from a list page to the main page, and from the main page out of the menu.
    if (key == K_ESCAPE || key == K_MOUSE2) {
        if (cl_vote.page == VOTE_PAGE_MAIN) Vote_CloseMenu();
        else GoToPage(VOTE_PAGE_MAIN);
        return 1;
    }
    // F1 to F3 map onto yes, no and abstain by their distance from F1, which relies on both sets
    // of values being consecutive. The menu closes even if Vote_Cast ignores a second ballot.
    if (VoteOpen() && key >= K_F1 && key <= K_F1 + 2) {
        Vote_Cast(VOTE_YES + (key - K_F1));
        Vote_CloseMenu();
        return 1;
    }
    const int count = RowCount();
    vote_layout_t l;
    Vote_MenuLayout(&l);
    // Shared by the movement keys: an empty list is left alone, otherwise the new selection is
    // scrolled into view.
    auto move = [&](int selection) {
        if (count <= 0) return;
        cl_vote.selection = selection;
        Vote_KeepSelectionVisible(l.visible, count);
    };
    switch (key) {
    case K_ENTER:
    case K_KP_ENTER: Vote_MenuChoose(); break;
    case K_BACKSPACE:
        // On a page with a filter this only edits the text, even when it is already empty; on the
        // kick page, which has none, it goes back.
        if (Searchable()) {
            if (cl_vote.search_len > 0) cl_vote.search[--cl_vote.search_len] = 0;
            Refilter();
        } else if (cl_vote.page == VOTE_PAGE_KICK) {
            GoToPage(VOTE_PAGE_MAIN);
        }
        break;
    case K_UPARROW:
    // Adding count before the subtraction keeps the remainder non-negative, so going up from row 0
    // of 5 lands on row 4. The test for an empty list has to come before the division, not only
    // inside move.
    case K_KP_UPARROW: move(count > 0 ? (cl_vote.selection + count - 1) % count : 0); break;
    case K_DOWNARROW:
    case K_KP_DOWNARROW: move(count > 0 ? (cl_vote.selection + 1) % count : 0); break;
    case K_PGDN:
    // Paging stops at the ends of the list, unlike the arrow keys, which wrap around.
    case K_KP_PGDN: move(std::min(cl_vote.selection + l.visible, count - 1)); break;
    case K_PGUP:
    case K_KP_PGUP: move(std::max(cl_vote.selection - l.visible, 0)); break;
    case K_HOME:
    case K_KP_HOME: move(0); break;
    case K_END:
    case K_KP_END: move(count - 1); break;
    case K_DEL:
    case K_KP_DEL:
        if (Searchable() && cl_vote.search_len > 0) {
            ClearSearch();
            Refilter();
        }
        break;
    case K_MOUSE1: Vote_MenuClick(); break;
    case K_MWHEELDOWN:
    case K_MWHEELUP:
        if (cl_vote.page != VOTE_PAGE_MAIN && count > l.visible) {
            // The wheel moves the view by three rows, not the selection: with 60 rows and 12
            // visible the scroll stays within 0 to 48. The hit test then selects whichever row has
            // come under the pointer.
            cl_vote.scroll = key == K_MWHEELDOWN ? std::min(cl_vote.scroll + 3, count - l.visible)
                                                 : std::max(cl_vote.scroll - 3, 0);
            Vote_MenuHitTest();
        }
        break;
    default: break;   // every other key is used up while the menu is open
    }
    return 1;
}

// Takes printable characters from 32 to 125 except the backquote (96); with the menu closed or on
// a page without a filter the character is dropped.
void Vote_MenuChar(int c)
{
    if (!cl_vote.menu_open || c < 32 || c > 125 || c == 96) return;
    // One byte is kept back for the terminator written below.
    if (!Searchable() || cl_vote.search_len >= VOTE_SEARCH_CHARS - 1) return;
    cl_vote.search[cl_vote.search_len++] = static_cast<char>(c);
    cl_vote.search[cl_vote.search_len] = 0;
    // Reset before filtering, so each typed character puts the selection on the first match.
    cl_vote.selection = cl_vote.scroll = 0;
    Refilter();
}

// When captured is set, x and y are motion since the last call; otherwise they are a position in
// real pixels. Either way the pointer ends up in menu units, inside the screen, and the row under
// it is selected.
void Vote_MenuPointer(float x, float y, bool captured)
{
    if (!cl_vote.menu_open) return;
    vote_layout_t l;
    Vote_MenuLayout(&l);
    if (captured) {
        float speed = Cvar_ValueOf("sensitivity");
        // Written as a negation so that a value which is not a number also falls back to 3. The
        // default moves the pointer 0.75 units for each unit of motion, and the clamp limits the
        // factor to between 0.00125 and 25.
        if (!(speed > 0)) speed = 3;
        speed = std::clamp(speed, 0.005f, 100.0f) * 0.25f;
        cl_vote.cursor_x += x * speed;
        cl_vote.cursor_y += y * speed;
        cl_vote.cursor_drawn = 1;
    } else {
        // Real pixels are divided by the scale because the layout is in menu units. The menu's own
        // arrow is switched off, as it is meant for a captured mouse.
        cl_vote.cursor_x = x / Vote_UiScale();
        cl_vote.cursor_y = y / Vote_UiScale();
        cl_vote.cursor_drawn = 0;
    }
    cl_vote.cursor_placed = 1;
    cl_vote.cursor_x = std::clamp(cl_vote.cursor_x, 0.0f, static_cast<float>(l.screen_w));
    cl_vote.cursor_y = std::clamp(cl_vote.cursor_y, 0.0f, static_cast<float>(l.screen_h));
    Vote_MenuHitTest();
}

// Moves the selection to the row under the pointer. Off the list the selection stays as it was, so
// a row chosen by keys is not lost.
void Vote_MenuHitTest()
{
    if (!cl_vote.menu_open || !cl_vote.cursor_placed) return;
    vote_layout_t l;
    Vote_MenuLayout(&l);
    if (!Vote_PointInRect(l.content_x, l.list_top, cl_vote.cursor_x, cl_vote.cursor_y, l.content_w,
                          l.visible * l.row_h))
        return;
    // The rectangle test has ruled out a pointer above the list, so the cast rounds down: 31.5
    // units below the top with rows of 15 gives row 2.
    const int row = static_cast<int>(cl_vote.cursor_y - static_cast<float>(l.list_top)) / l.row_h;
    if (cl_vote.page == VOTE_PAGE_MAIN) {
        // The main list's area can be taller than its five rows, so the row needs its own bound
        // here, as the view's end does in the branch below.
        if (row >= 0 && row < kMainRows) cl_vote.selection = row;
    } else if (cl_vote.scroll + row < RowCount()) {
        cl_vote.selection = cl_vote.scroll + row;
    }
}

// The tests run from the outside in: a click outside the panel closes the menu, then come the
// buttons, and the list rows last. The button rectangles mirror the ones the draw functions use.
void Vote_MenuClick()
{
    vote_layout_t l;
    Vote_MenuLayout(&l);
    const float px = cl_vote.cursor_x, py = cl_vote.cursor_y;
    if (!Vote_PointInRect(l.x, l.y, px, py, l.width, l.height)) {
        Vote_CloseMenu();
        return;
    }
    if (cl_vote.page == VOTE_PAGE_MAIN && VoteOpen()) {
        const int bw = (l.width - 40) / 3;
        for (int i = 0; i < 3; i++)
            if (Vote_PointInRect(l.x + 12 + i * (bw + 8), l.y + 58, px, py, bw, 18)) {
                Vote_Cast(VOTE_YES + i);
                Vote_CloseMenu();
                return;
            }
    }
    // The button is drawn only while the filter has text, so without text a click here falls
    // through to the tests below.
    if (Searchable() && cl_vote.search_len > 0 && Vote_PointInRect(l.x + l.width - 49, l.y + 32, px, py, 34, 14)) {
        ClearSearch();
        Refilter();
        return;
    }
    const int by = l.y + l.height - 23;
    if (cl_vote.page == VOTE_PAGE_SERVERS && Vote_PointInRect(l.content_x + 62, by, px, py, 56, 16)) {
        // Forced, so the button sends a new query even within the retry time.
        Vote_RefreshServers(1);
        return;
    }
    if (cl_vote.page != VOTE_PAGE_MAIN && Vote_PointInRect(l.content_x, by, px, py, 56, 16)) {
        GoToPage(VOTE_PAGE_MAIN);
        return;
    }
    if (Vote_PointInRect(l.content_x, l.list_top, px, py, l.content_w, l.visible * l.row_h)) {
        // The selection may have been moved by keys since the pointer last moved; the hit test
        // brings it back to the clicked row before it is carried out.
        Vote_MenuHitTest();
        Vote_MenuChoose();
    }
}

// Carries out the selected row for Enter and for a click. The list pages check the selection
// against their view first, because an empty view leaves it at 0 with nothing there.
void Vote_MenuChoose()
{
    const int s = cl_vote.selection;
    switch (cl_vote.page) {
    case VOTE_PAGE_MAIN: ChooseMain(); return;
    case VOTE_PAGE_MAPS: {
        if (s < 0 || s >= cl_vote.map_view_count) return;
        const vote_map_t& m = cl_vote.maps[cl_vote.map_view[s]];
        if (!m.name[0]) return;
        // The same choice takes one of two forms: a vote call where the server has vote lines, or
        // the plain changemap command where it does not.
        if (cl_vote.has_vote_lines) {
            char line[96];
            std::snprintf(line, sizeof line, "vcall map %s", m.name);
            Vote_SendCommand(line);
        } else {
            ChangeMapCommand(m.name);
        }
        Vote_CloseMenu();
        return;
    }
    case VOTE_PAGE_SERVERS: {
        if (s < 0 || s >= cl_vote.server_view_count) return;
        const vote_server_t& v = cl_vote.servers[cl_vote.server_view[s]];
        if (!Vote_IsValidHostPort(v.address_text)) return;
        // Returns without closing, so the player can pick another server straight away.
        if (CurrentServer(v)) {
            Com_PrintArea(LOG_AREA_CLIENT, "You are already connected to %s.\n", v.address_text);
            return;
        }
        if (cl_vote.has_vote_lines) {
            char line[160];
            // The name goes last because it may contain spaces, and it is left out when empty so
            // the line does not end in a stray separator.
            if (v.name[0]) std::snprintf(line, sizeof line, "vcall server %s %s", v.address_text, v.name);
            else std::snprintf(line, sizeof line, "vcall server %s", v.address_text);
            Vote_SendCommand(line);
        } else {
            Com_PrintArea(LOG_AREA_CLIENT, "Server-move voting requires a DVX server.\n");
        }
        Vote_CloseMenu();
        return;
    }
    case VOTE_PAGE_KICK: {
        if (s < 0 || s >= cl_vote.kick_count) return;
        if (cl_vote.has_vote_lines) {
            char line[32];
            // Sends the slot number taken from the view, not the row number: the view skips empty
            // slots and the player's own.
            std::snprintf(line, sizeof line, "vcall kick %d", cl_vote.kick_view[s]);
            Vote_SendCommand(line);
        } else {
            Com_PrintArea(LOG_AREA_CLIENT, "Kick voting requires a DVX server.\n");
        }
        Vote_CloseMenu();
        return;
    }
    default: return;
    }
}

// Scrolls as little as needed. With 12 visible rows, scroll 0 and selection 20 the scroll becomes
// 20 - 12 + 1 = 9, showing rows 9 to 20. The last clamp prevents blank rows at the end when the
// list has become shorter.
void Vote_KeepSelectionVisible(int visible, int count)
{
    if (count <= 0) {
        cl_vote.selection = cl_vote.scroll = 0;
        return;
    }
    visible = std::max(1, visible);
    cl_vote.selection = std::clamp(cl_vote.selection, 0, count - 1);
    if (cl_vote.selection < cl_vote.scroll) cl_vote.scroll = cl_vote.selection;
    else if (cl_vote.selection >= cl_vote.scroll + visible) cl_vote.scroll = cl_vote.selection - visible + 1;
    cl_vote.scroll = std::clamp(cl_vote.scroll, 0, std::max(0, count - visible));
}

namespace {

// Clamps the selection to a rebuilt view with the scroll at most the selection.
void SettleView(int count)
{
    // Handled apart, because clamping to the range 0 to -1 would have no valid result.
    if (count == 0) {
        cl_vote.selection = cl_vote.scroll = 0;
        return;
    }
    cl_vote.selection = std::clamp(cl_vote.selection, 0, count - 1);
    // The number of visible rows is not known here, so only this bound is kept: selection 5 with
    // scroll 9 pulls the scroll back to 5.
    cl_vote.scroll = std::clamp(cl_vote.scroll, 0, cl_vote.selection);
}

}  // namespace

// Rebuilds the view as indexes into the map array, in that array's order. An empty filter lets
// each map through; otherwise a match in either the name or the title is enough. Maps added later
// appear only after another call.
void Vote_FilterMaps()
{
    cl_vote.map_view_count = 0;
    for (int i = 0; i < cl_vote.map_count && i < VOTE_MAX_MAPS; i++) {
        const vote_map_t& m = cl_vote.maps[i];
        if (!cl_vote.search[0] || Vote_TextContains(m.name, cl_vote.search) || Vote_TextContains(m.title, cl_vote.search))
            cl_vote.map_view[cl_vote.map_view_count++] = i;
    }
    SettleView(cl_vote.map_view_count);
}

// Works like the map filter, with the address and mode searched too. The view holds positions in
// the server array, so it has to be rebuilt after that array is sorted.
void Vote_FilterServers()
{
    cl_vote.server_view_count = 0;
    for (int i = 0; i < cl_vote.server_count && i < VOTE_MAX_SERVERS; i++) {
        const vote_server_t& s = cl_vote.servers[i];
        const char* search = cl_vote.search;
        if (!search[0] || Vote_TextContains(s.name, search) || Vote_TextContains(s.address_text, search) ||
            Vote_TextContains(s.map, search) || Vote_TextContains(s.mode, search))
            cl_vote.server_view[cl_vote.server_view_count++] = i;
    }
    SettleView(cl_vote.server_view_count);
}

// Lists the slots that have a name, leaving out the player's own.
void Vote_BuildKickList()
{
    cl_vote.kick_count = 0;
    for (int slot = 0; slot < Vote_SlotLimit(); slot++)
        if (slot != cl.playernum && Vote_PlayerName(slot)[0]) cl_vote.kick_view[cl_vote.kick_count++] = slot;
    // Opening the menu also builds this list while the main page is shown, and the selection then
    // belongs to that page, so it must not be clamped to the number of players.
    if (cl_vote.page == VOTE_PAGE_KICK) SettleView(cl_vote.kick_count);
}

// Order for qsort: more players first, then known pings before unknown ones, then the lower ping,
// then name and address without regard to case. The address at the end gives servers with equal
// names a fixed order, which qsort does not promise for ties.
int Vote_CompareServers(const void* a, const void* b)
{
    const vote_server_t& x = *static_cast<const vote_server_t*>(a);
    const vote_server_t& y = *static_cast<const vote_server_t*>(b);
    // Any negative count is reduced to -1, so unknown counts tie with each other and sort after an
    // empty server's 0.
    const int px = std::max(x.players, -1), py = std::max(y.players, -1);
    if (px != py) return px > py ? -1 : 1;
    if ((x.ping >= 0) != (y.ping >= 0)) return x.ping >= 0 ? -1 : 1;
    // Past the line above, either both pings are known or neither is, so testing one of them is
    // enough.
    if (x.ping >= 0 && x.ping != y.ping) return x.ping < y.ping ? -1 : 1;
    if (const int names = strcasecmp(x.name, y.name)) return names;
    return strcasecmp(x.address_text, y.address_text);
}

// Adds a server or updates the entry with the same address. A negative number means not known and
// leaves an earlier value in place, so a reply carrying less detail does not erase it. A missing
// or invalid address is dropped.
void Vote_AddServerCandidate(const char* name, const net_address_t* address, const char* map, const char* mode,
                             int players, int max_players, int ping)
{
    if (!address || address->type == 0) return;
    char text[64];
    std::snprintf(text, sizeof text, "%s", NET_AddressToText(*address));
    if (!Vote_IsValidHostPort(text)) return;
    // Sorting gives the servers new positions, so while the page is shown the selected one is
    // remembered by its address text and looked up again at the end.
    const bool showing = cl_vote.menu_open && cl_vote.page == VOTE_PAGE_SERVERS;
    char selected[64] = {};
    if (showing && cl_vote.selection < cl_vote.server_view_count)
        std::memcpy(selected, cl_vote.servers[cl_vote.server_view[cl_vote.selection]].address_text, sizeof selected);

    vote_server_t* entry = nullptr;
    for (int i = 0; i < cl_vote.server_count && !entry; i++)
        if (NET_SameAddress(cl_vote.servers[i].address, *address)) entry = &cl_vote.servers[i];
    if (!entry) {
        // A full list takes no new servers, but those already in it were found above and are still
        // updated.
        if (cl_vote.server_count >= VOTE_MAX_SERVERS) return;
        entry = &cl_vote.servers[cl_vote.server_count++];
        *entry = vote_server_t{};
        // The cleared entry would claim 0 players and a ping of 0; -1 marks these as unknown for
        // the comparison and the display.
        entry->players = entry->max_players = entry->ping = -1;
    }
    entry->address = *address;
    std::memcpy(entry->address_text, text, sizeof entry->address_text);
    Vote_CleanText(name && name[0] ? name : text, entry->name, sizeof entry->name);
    // If cleaning leaves nothing of the name, the address stands in for it, so the row is never
    // blank. This copy needs a name field no longer than the 64 byte text.
    if (!entry->name[0]) std::memcpy(entry->name, text, sizeof entry->name);
    Vote_CleanText(map, entry->map, sizeof entry->map);
    Vote_CleanText(mode, entry->mode, sizeof entry->mode);
    if (players >= 0) entry->players = players;
    if (max_players >= 0) entry->max_players = max_players;
    if (ping >= 0) entry->ping = ping;
    // After this the entry pointer and the positions in the server view no longer refer to the
    // same servers. With the page not shown the view can wait, because ChooseMain rebuilds it on
    // entry.
    std::qsort(cl_vote.servers, static_cast<size_t>(cl_vote.server_count), sizeof(vote_server_t), Vote_CompareServers);
    if (!showing) return;
    Vote_FilterServers();
    // If the filter hides the remembered server, no address matches and the selection stays where
    // filtering settled it.
    for (int i = 0; i < cl_vote.server_view_count; i++)
        if (!std::strcmp(cl_vote.servers[cl_vote.server_view[i]].address_text, selected)) cl_vote.selection = i;
}

// With force 0 a query is skipped while servers are held and the last one is under five seconds
// old; an empty list always asks again.
void Vote_RefreshServers(int force)
{
    const int now = Vote_Now();
    if (!force && cl_vote.server_count > 0 && now - cl_vote.last_query_time < kQueryRetryMs) return;
    cl_vote.last_query_time = now;
    // Starts the window in which the page and its title report a search in progress.
    cl_vote.query_until = now + kQueryShowMs;
    CL_QueryServers(1);
}

// Draws the panel, title and current page. The 2D scale is set before the layout is drawn and put
// back at the very end, so there must be no return in between, or later drawing would keep the
// menu's scale.
void Vote_DrawMenu()
{
    if (!cl_vote.menu_open || cls.state != CA_ACTIVE) return;
    Vote_PollMapList();
    // Taken afresh on each draw, because the mouse can be captured or released while the menu is
    // open.
    cl_vote.cursor_drawn = in_mouse_state.active;
    const float scale = Vote_UiScale();
    if (scale > 1 && re().R_Set2DScale) re().R_Set2DScale(scale);
    vote_layout_t l;
    Vote_MenuLayout(&l);
    const int cw = Vote_CharWidth();

    // Darkens the level over the whole screen before the panel goes on top.
    Fill(0, 0, l.screen_w, l.screen_h, 0, 0, 0, 0.35f);
    Vote_DrawBox(l.x, l.y, l.width, l.height, 0.07f, 0.09f, 0.13f, 0.92f, 0.36f, 0.48f, 0.62f, 0.9f);
    Fill(l.x + 1, l.y + 1, l.width - 2, 22, 0.11f, 0.15f, 0.22f, 0.96f);
    Fill(l.x + 1, l.y + 23, l.width - 2, 1, 0.34f, 0.48f, 0.65f, 0.85f);
    char title[96];
    switch (cl_vote.page) {
    case VOTE_PAGE_MAPS: std::snprintf(title, sizeof title, "VOTE: CHANGE MAP"); break;
    case VOTE_PAGE_KICK: std::snprintf(title, sizeof title, "VOTE: KICK PLAYER"); break;
    case VOTE_PAGE_SERVERS:
        if (cl_vote.server_count == 0 && Vote_Now() < cl_vote.query_until)
            std::snprintf(title, sizeof title, "VOTE: MOVE TO SERVER  (Searching...)");
        else
            std::snprintf(title, sizeof title, "VOTE: MOVE TO SERVER  (%d/%d)", cl_vote.server_view_count,
                          cl_vote.server_count);
        break;
    default: std::snprintf(title, sizeof title, "CALL A VOTE"); break;
    }
    Vote_DrawText(l.x + 10, l.y + 7, title, 0, VOTE_WHITE);
    static const char kCloseHint[] = "F4 / Esc: Close";
    // Right-aligned: sizeof counts the terminator, so one is taken off, leaving 15 characters or
    // 120 units at a width of 8.
    Vote_DrawText(l.x + l.width - 10 - static_cast<int>(sizeof kCloseHint - 1) * cw, l.y + 7, kCloseHint, 0, kDim);

    switch (cl_vote.page) {
    case VOTE_PAGE_MAPS: DrawMapPage(l); break;
    case VOTE_PAGE_KICK: DrawKickPage(l); break;
    case VOTE_PAGE_SERVERS: DrawServerPage(l); break;
    default: DrawMainPage(l); break;
    }
    // Drawn last to lie over the page, and before the scale is reset because its position is in
    // menu units.
    if (cl_vote.cursor_drawn && cl_vote.cursor_placed) DrawPointer();
    if (scale > 1 && re().R_Set2DScale) re().R_Set2DScale(1.0f);
}
