// The client's voting: its one vote record (server abilities, map list, the running vote,
// the vote menu's page, lists and pointer), the lines and prints it reads, the panel and the
// menu. Only the client's files include this.
#pragma once

#include "common/net.h"
#include "common/vote.h"

constexpr int VOTE_MAX_SERVERS = 256;   // candidates, filtered server view, kick list
constexpr int VOTE_SEARCH_CHARS = 64;   // search text, terminator included
constexpr int VOTE_TEXT_CHARS = 160;    // vote text, terminator included
constexpr int VOTE_TEST_BALLOTS = 16;
constexpr int VOTE_DEFAULT_MS = 30000;  // a vote's duration when the server gives none
constexpr int VOTE_MAX_TIME_MS = 3600000;   // longest time a server's status line may announce

// Text tints (red, green, blue) of the panel and the menu.
inline constexpr float VOTE_WHITE[3] = {0.96f, 0.97f, 0.99f};
inline constexpr float VOTE_GREEN[3] = {0.42f, 0.95f, 0.52f};
inline constexpr float VOTE_RED[3] = {0.98f, 0.42f, 0.42f};
inline constexpr float VOTE_AMBER[3] = {1.0f, 0.86f, 0.42f};
inline constexpr float VOTE_SLATE[3] = {0.65f, 0.70f, 0.76f};
inline constexpr float VOTE_BLUE[3] = {0.52f, 0.86f, 0.98f};
inline constexpr float VOTE_GREY[3] = {0.44f, 0.48f, 0.54f};

enum vote_page_t : int { VOTE_PAGE_MAIN = 0, VOTE_PAGE_MAPS = 1, VOTE_PAGE_KICK = 2, VOTE_PAGE_SERVERS = 3 };

struct vote_map_t {
    char name[64];    // BSP name without folder and ending
    char title[96];   // the world's message, may be empty
    int modes;        // VOTE_MODE_* bits
};

struct vote_server_t {
    char address_text[64];
    char name[64];
    char map[32];
    char mode[32];
    int players, max_players, ping;   // -1 unknown
    net_address_t address;
};

struct cl_vote_state_t {
    // Server abilities.
    int has_vote_lines;
    int vote_allowed;
    int server_vote_allowed;

    // Map list.
    vote_map_t maps[VOTE_MAX_MAPS];
    int map_count;
    int maps_complete;
    int map_request_pending;
    int legacy_state;   // 0 idle, 1 "maplist" sent, 2 collecting printed names
    int legacy_asked_time, legacy_line_time;
    int list_mode_class;

    // The vote shown.
    int status;
    int yes, no, abstain, needed, score, pending;
    int time_left_ms, duration_ms;
    int status_time, end_time;
    int my_ballot;
    char text[VOTE_TEXT_CHARS];
    float hud_slide;
    int from_prints;
    int test_mode;
    vote_ballot_t test_ballots[VOTE_TEST_BALLOTS];
    int test_ballot_count;

    // The vote menu.
    int menu_open;
    int page;
    int selection;
    int scroll;
    char search[VOTE_SEARCH_CHARS];
    int search_len;
    int map_view[VOTE_MAX_MAPS];
    int map_view_count;
    vote_server_t servers[VOTE_MAX_SERVERS];
    int server_count;
    int server_view[VOTE_MAX_SERVERS];
    int server_view_count;
    int last_query_time, query_until;
    int kick_view[VOTE_MAX_SERVERS];
    int kick_count;
    float cursor_x, cursor_y;
    int cursor_placed;
    int cursor_drawn;
};

extern cl_vote_state_t cl_vote;

// The order of the server candidates: more players, a known and lower ping, name, address.
int Vote_CompareServers(const void* a, const void* b);

// Clears everything but the server candidates and allows voting and server votes.
void Vote_ResetState();
// The shown counts of the vote, in tally order.
void Vote_SetCounts(int yes, int no, int abstain, int needed, int score, int pending);
// The client's milliseconds the vote timings run on.
int Vote_Now();

// Lines and prints (vote_lines.cpp).
int Vote_ParseServerLine(const char* text);
void Vote_ParseMapListLine(const char* text);
int Vote_ParsePrint(int level, const char* text);
int Vote_MatchPrint(const char* text, char* display, int* yes, int* voters);
void Vote_SendCommand(const char* text);   // a private command to the server, while connected
// Player slots the server announced (256 when none), and whether a slot holds a player.
int Vote_SlotLimit();
const char* Vote_PlayerName(int slot);

// Map list (vote_maplist.cpp).
int Vote_GameModeClass();
void Vote_RequestMapList();
void Vote_ScanLocalMaps();
void Vote_PollMapList();
int Vote_ParseMapNamesLine(const char* text, char names[4][64]);
// The legacy collection's step on a print of level 2; 1 when it takes (hides) the print.
int Vote_LegacyPrint(const char* text);

// Panel, ballots and commands (vote_panel.cpp).
void Vote_Cast(int choice);
void Vote_RetallyTest();
void Vote_TestCommand(const char* argument);
// Advances the panel's timers and slide for a frame; false when nothing is to be drawn.
// remaining_ms receives the time left shown by the bar and the move countdown.
bool Vote_UpdateHud(int now, float frame_seconds, int* remaining_ms);
// The panel's place in scaled units: left edge, top and width.
struct vote_panel_rect_t {
    int x, top, width;
};
vote_panel_rect_t Vote_PanelRect(int screen_w, int screen_h, int char_width, float notify_top, float slide);
// The countdown of a passed server move ("Moving all players in %ds..." or connecting).
void Vote_MoveText(int remaining_ms, char* out, int size);
int Vote_CharWidth();
float Vote_UiScale();
void Vote_DrawText(int x, int y, const char* text, int max_chars, const float* tint);
void Vote_DrawTextFit(int x, int y, const char* text, int max_chars, const float* tint);
void Vote_DrawBox(int x, int y, int w, int h, float fr, float fg, float fb, float fa, float br, float bg, float bb,
                  float ba);

// The vote menu (vote_menu.cpp).
struct vote_layout_t {
    int screen_w, screen_h;
    int x, y, width, height;
    int content_x, content_w;
    int row_h, list_top, list_h, visible;
};
void Vote_MenuLayout(vote_layout_t* out);
void Vote_OpenMenu();
void Vote_MenuHitTest();
void Vote_MenuClick();
void Vote_MenuChoose();
void Vote_KeepSelectionVisible(int visible, int count);
int Vote_PointInRect(int x, int y, float px, float py, int w, int h);
void Vote_FilterMaps();
void Vote_FilterServers();
void Vote_RefreshServers(int force);
void Vote_BuildKickList();
// Keys with the menu closed: F4 opens it, F1 to F3 vote while a vote is open.
int Vote_ClosedMenuKey(int key);
