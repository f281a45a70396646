// The join-server menu: the servers that answered the client's query, sorted by ping, shown a
// page at a time and connected to with Enter; and the address book of nine server addresses
// that the query also asks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/cl_serverlist.h"
#include "client/keys.h"
#include "client/menu/menu_framework.h"

// Keeps up to 128 servers handed in through M_AddJoinServer and shows a window of them as menu
// rows. M_MenuJoinServer_f lays the page out from the screen size, marks it built and starts a
// search; each answer stored after that sorts the list again and rebuilds the page. The window is
// given by scroll and rows_shown, and the page's cursor counts widgets, so the server under it is
// scroll + cursor - kFirstRow. The address book is a page of its own, loaded from the cvars adr0
// to adr8 when it opens and written back on Escape.
menu_page_t m_joinserver_page;
menu_page_t m_addressbook_page;
menu_query_fn m_join_query = CL_QueryServers;

namespace {

constexpr int kMaxServers = 128;
constexpr int kMaxRows = 40;
constexpr int kFirstRow = 3;   // widgets before the rows: address book, heading, refresh
constexpr int kAddressBookSize = 9;

struct join_entry_t {
    net_address_t address;
    char info[96];
    char address_text[24];
    int ping;   // negative: unknown
    int arrival;
};

join_entry_t servers[kMaxServers];
int server_count;
int arrivals;
// Index in the sorted list of the first server shown. Rebuild holds it between 0 and server_count
// - rows_shown, or at 0 when the whole list fits.
int scroll;
// Set at the first server turned away, so that the log line is printed once per search; Search
// clears it.
bool list_full;
// False until the menu first opens. Rebuild does nothing before that, because the widgets it
// appends have not been filled.
bool built;
int rows_shown = 8;
int text_width = 30;

menu_action_t addressbook_action;
menu_action_t refresh_action;
menu_separator_t heading;
menu_action_t row_actions[kMaxRows];
char row_texts[kMaxRows][96];

// Orders known pings before unknown ones, then by lower ping, then by earlier arrival. std::sort
// does not keep equal elements in order, so without the arrival number servers with the same ping
// could trade places from one rebuild to the next.
bool PingBefore(const join_entry_t& a, const join_entry_t& b)
{
    const bool a_known = a.ping >= 0, b_known = b.ping >= 0;
    if (a_known != b_known) return a_known;
    if (a.ping != b.ping) return a.ping < b.ping;
    return a.arrival < b.arrival;
}

void SortServers()
{
    std::sort(servers, servers + server_count, PingBefore);
}

// Builds a row in fixed columns: 3 of 16 players at ping 45 gives " 3/16   45 " and then the name.
// The clamps to 99 and 9999 keep large numbers from being cut into wrong ones by the column
// widths.
void FormatRow(char* out, const join_entry_t& e)
{
    char name[96];
    int players = -1, maximum = -1;
    CL_SplitServerInfo(e.info, name, sizeof name, nullptr, 0, &players, &maximum);
    char count[16];
    if (players < 0 || maximum < 0)
        std::snprintf(count, sizeof count, "  -  ");
    else
        std::snprintf(count, sizeof count, "%2d/%-2d", std::min(players, 99), std::min(maximum, 99));
    char ping[16];
    if (e.ping < 0)
        std::snprintf(ping, sizeof ping, "  --");
    else
        std::snprintf(ping, sizeof ping, "%4i", std::min(e.ping, 9999));
    char shown[96];
    // The name gets what the row has left after 5 + 1 + 4 + 1 = 11 columns: 19 when text_width is
    // 30.
    CL_SanitizeText(shown, name, std::min(text_width - 11, 64));
    // Players take 5 characters, the ping 4 and the name at most 64: the row's 95 always hold them.
    std::snprintf(out, 96, "%.5s %.4s %.64s", count, ping, shown);
}

void ConnectRow(menu_item_t* item)
{
    // local_data[0] is the row on the screen, not the server, so the scroll is added here. With an
    // empty list the "<no server>" row yields index 0, which the next check turns away.
    const int index = scroll + item->local_data[0];
    if (index < 0 || index >= server_count) return;
    char command[128];
    Com_sprintf(command, sizeof command, "connect %s\n", NET_AddressToText(servers[index].address));
    Cbuf_AddText(command);
    M_CloseAll();
}

// The default argument lets the menu's opening call this directly, while the function still fits
// the refresh action's callback type.
void Search(menu_item_t* = nullptr);

// Sorts the list and refills the page with the rows now in view. With keep_selection the cursor
// follows its server to wherever the sort puts it; otherwise the cursor keeps its row and the
// server under it may change.
void Rebuild(bool keep_selection)
{
    if (!built) return;
    menu_page_t& page = m_joinserver_page;
    const int selected = scroll + page.cursor - kFirstRow;
    if (keep_selection && server_count > 0 && page.cursor >= kFirstRow && selected < server_count) {
        // Copied before the sort, which moves the entries: afterwards the old index may stand for
        // another server.
        const net_address_t address = servers[selected].address;
        SortServers();
        int i = 0;
        while (i < server_count && !NET_SameAddress(servers[i].address, address)) i++;
        if (i < server_count) {
            // Scrolls no further than needed to show the server again. With 8 rows and scroll 0, a
            // server now at index 10 gives scroll 3 and stands in the last row.
            if (i < scroll)
                scroll = i;
            else if (i >= scroll + rows_shown)
                scroll = i - rows_shown + 1;
            page.cursor = i - scroll + kFirstRow;
        }
    } else {
        SortServers();
    }
    // With fewer servers than rows the difference is negative, hence the outer max.
    scroll = std::max(0, std::min(scroll, server_count - rows_shown));

    // This order is the cursor's order, and the three widgets before the rows must agree with
    // kFirstRow. The rows need no refilling: their labels point into row_texts, which is rewritten
    // below.
    page.item_count = 0;
    MenuPage_Append(&page, &addressbook_action);
    MenuPage_Append(&page, &heading);
    MenuPage_Append(&page, &refresh_action);
    const int rows = server_count == 0 ? 1 : std::min(rows_shown, server_count - scroll);
    for (int k = 0; k < rows; k++) {
        if (server_count == 0)
            Com_sprintf(row_texts[k], sizeof row_texts[k], "<no server>");
        else
            FormatRow(row_texts[k], servers[scroll + k]);
        MenuPage_Append(&page, &row_actions[k]);
    }
    page.cursor = std::max(0, std::min(page.cursor, page.item_count - 1));
}

// Empties the list and the page before asking, so that the answers are added to a fresh list. The
// message is drawn and the frame ended before the query starts; otherwise it would not be on the
// screen while the query runs.
void Search(menu_item_t*)
{
    server_count = 0;
    arrivals = 0;
    scroll = 0;
    list_full = false;
    Rebuild(false);
    const menu_page_t& page = m_joinserver_page;
    const int x = M_Screen().column + page.x - 16 - ((M_Screen().width - 320) >> 1);
    M_Print(x, 192, "Searching for servers...");
    M_Print(x, 200, "please be patient.");
    if (re().GLimp_EndFrame) re().GLimp_EndFrame();
    if (m_join_query) m_join_query(0);
}

void JoinDraw()
{
    menu_page_t& page = m_joinserver_page;
    MenuPage_Draw(&page);
    char footer[80];
    if (server_count > rows_shown) {
        // With 20 servers, 8 rows and scroll 3 this reads "^ 4-11 of 20 servers  v"; the marks
        // show on which sides more servers lie.
        Com_sprintf(footer, sizeof footer, "%s%i-%i of %i servers  %s", scroll > 0 ? "^ " : "  ", scroll + 1,
                    scroll + rows_shown, server_count, scroll + rows_shown < server_count ? "v" : "");
    } else if (server_count > 1) {
        Com_sprintf(footer, sizeof footer, "%i servers, by ping", server_count);
    } else {
        return;
    }
    // Rows begin 40 units below the page's top, so this is 4 units under the last one.
    MenuText_Draw(page.x - 16, page.y + MENU_ROW_HEIGHT * rows_shown + 44, footer);
}

// Handles the keys that move the window and leaves the rest to M_DefaultKey. The arrows and Tab
// scroll only from the window's edge rows with more servers beyond; elsewhere they are ordinary
// cursor keys.
const char* JoinKey(int key)
{
    menu_page_t& page = m_joinserver_page;
    const int row = page.cursor - kFirstRow;
    const bool on_row = server_count > 0 && row >= 0 && row < rows_shown;
    const bool below = scroll + rows_shown < server_count;
    const bool longer = server_count > rows_shown;
    int next = scroll;
    bool applies = false;
    switch (key) {
    case K_TAB:
    case K_DOWNARROW:
    case K_KP_DOWNARROW:
        applies = on_row && row == rows_shown - 1 && below;
        if (applies) next = scroll + 1;
        break;
    case K_UPARROW:
    case K_KP_UPARROW:
        applies = on_row && row == 0 && scroll > 0;
        if (applies) next = scroll - 1;
        break;
    case K_PGDN:
    case K_KP_PGDN:
        applies = longer && below;
        // One row less than a full window, so the last server shown becomes the first: with 8
        // rows, scroll 0 becomes 7.
        if (applies) next = scroll + rows_shown - 1;
        break;
    case K_PGUP:
    case K_KP_PGUP:
        applies = longer && scroll > 0;
        if (applies) next = scroll - (rows_shown - 1);
        break;
    case K_MWHEELDOWN:
        applies = below;
        if (applies) next = scroll + 3;
        break;
    case K_MWHEELUP:
        applies = scroll > 0;
        if (applies) next = scroll - 3;
        break;
    default: break;
    }
    if (!applies) return M_DefaultKey(&page, key);
    next = std::max(0, std::min(next, server_count - rows_shown));
    if (next == scroll) return nullptr;
    scroll = next;
    Rebuild(false);
    return MENU_SOUND_MOVE;
}

// ---------------------------------------------------------------------------------------
// Address book

menu_field_t address_fields[kAddressBookSize];

void AddressBookDraw() { MenuPage_Draw(&m_addressbook_page); }

// Edits reach the cvars here and nowhere else. They are stored before M_DefaultKey handles the
// Escape; a page left some other way loses them, as opening it reloads the fields.
const char* AddressBookKey(int key)
{
    if (key == K_ESCAPE)
        for (const menu_field_t& f : address_fields)
            Cvar_SetString(Com_FormatTemp("adr%d", f.generic.local_data[0]), f.text);
    return M_DefaultKey(&m_addressbook_page, key);
}

}  // namespace

// Adds a server or refreshes the one with the same address, which keeps its arrival number and so
// its place among equal pings. Once 128 are held, new addresses are dropped but known ones are
// still updated.
void M_AddJoinServer(const char* info, int ping, net_address_t address, const char* address_text)
{
    if (!info) info = "";
    while (*info == ' ') info++;
    int i = 0;
    while (i < server_count && !NET_SameAddress(servers[i].address, address)) i++;
    if (i == server_count) {
        if (server_count == kMaxServers) {
            if (!list_full)
                Com_PrintArea(LOG_AREA_CLIENT, "server list full (%i servers); the others are not shown\n",
                              kMaxServers);
            list_full = true;
            return;
        }
        servers[i].arrival = arrivals++;
        server_count++;
    }
    join_entry_t& e = servers[i];
    e.address = address;
    Com_sprintf(e.info, sizeof e.info, "%s", info);
    e.ping = ping;
    Com_sprintf(e.address_text, sizeof e.address_text, "%s", address_text ? address_text : "");
    Rebuild(true);
}

void M_MenuJoinServer_f()
{
    const menu_screen_t s = M_Screen();
    // Between 8 and 40 rows: a height of 480 gives (480 - 128) / 10 = 35, and any height below 208
    // gives 8.
    rows_shown = s.height - 128 < 80 ? 8 : std::min((s.height - 128) / MENU_ROW_HEIGHT, kMaxRows);
    int w = 0, h = 0;
    if (re().Draw_PicSize) re().Draw_PicSize(&w, &h, "/pics/main.tga");
    if (w <= 0) w = 347;
    // The text starts 8 units right of the picture's width, scaled by screen width / 640.
    int left = static_cast<int>(static_cast<float>(s.width) * 0.0015625f * static_cast<float>(w)) + 8;
    text_width = std::max(30, std::min((s.width - left - 8) / MENU_CHAR_WIDTH, 64));
    // When 30 columns do not fit beside the picture, the text moves left over it. At width 320
    // with a 347-wide picture, left is 181, but 30 columns need 240 units, so it becomes 320 - 240
    // - 8 = 72.
    if (left + MENU_CHAR_WIDTH * text_width > s.width - 8) left = s.width - MENU_CHAR_WIDTH * text_width - 8;

    menu_page_t& page = m_joinserver_page;
    page.y = 50;
    // Cancels what drawing adds: the screen's column offset, and the 16 units by which a
    // MITEMF_LEFT label starts before its x.
    page.x = left - s.column + 16;
    page.cursor = 0;
    page.item_count = 0;
    MenuPage_AddAction(&page, &addressbook_action, "address book", 0, MITEMF_LEFT,
                       [](menu_item_t*) { M_MenuAddressBook_f(); });
    MenuPage_AddAction(&page, &refresh_action, "refresh server list", 10, MITEMF_LEFT, Search)->status_text =
        "search for servers";
    heading.generic = {};
    heading.generic.kind = MITEM_SEPARATOR;
    heading.generic.name = "connect to... (players, ping)";
    heading.generic.x = 208;
    heading.generic.y = 30;
    MenuPage_Append(&page, &heading);
    for (int k = 0; k < kMaxRows; k++) {
        menu_item_t* row = MenuPage_AddAction(&page, &row_actions[k], row_texts[k], 40 + MENU_ROW_HEIGHT * k,
                                              MITEMF_LEFT, ConnectRow);
        row->local_data[0] = k;
        row->status_text = "press ENTER to connect";
    }
    Com_sprintf(row_texts[0], sizeof row_texts[0], "<no server>");
    // Must come before Search, whose Rebuild would otherwise return early and leave all 40 rows on
    // the page.
    built = true;
    Search();
    M_PushMenu(JoinDraw, JoinKey);
}

void M_MenuAddressBook_f()
{
    const menu_screen_t s = M_Screen();
    menu_page_t& page = m_addressbook_page;
    page.x = s.width / 2 - 142;
    page.y = s.height / 2 - 58;
    page.cursor = 0;
    page.item_count = 0;
    for (int i = 0; i < kAddressBookSize; i++) {
        char name[20];
        Com_sprintf(name, sizeof name, "adr%d", i);
        const cvar_t* cvar = Cvar_FindOrCreate(name, "", CVAR_SAVED);
        menu_field_t& f = address_fields[i];
        f.generic = {};
        f.generic.kind = MITEM_FIELD;
        f.generic.y = 18 * i;
        // The number of the cvar this field is written back to.
        f.generic.local_data[0] = i;
        Com_sprintf(f.text, sizeof f.text, "%s", cvar ? cvar->string : "");
        f.length = 60;
        f.visible_length = 30;
        f.cursor = 0;
        f.visible_offset = 0;
        MenuPage_Append(&page, &f);
    }
    M_PushMenu(AddressBookDraw, AddressBookKey);
}

// Tests read the rows shown and the scroll.
int M_JoinRowsShown() { return rows_shown; }
int M_JoinScroll() { return scroll; }
int M_JoinServerCount() { return server_count; }
