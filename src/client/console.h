// The console: the scroll-back of printed lines (fed by the log's console sink and rebuilt
// from the log ring), notify lines, and the console's commands.
#pragma once

constexpr int CON_TEXT_BYTES = 262144;
constexpr int CON_MIN_WIDTH = 38;
constexpr int CON_MAX_WIDTH = 240;
constexpr int CON_MAX_LINES = CON_TEXT_BYTES / CON_MIN_WIDTH + 1;   // per-line tables
constexpr unsigned char CON_LEVEL_CHAT = 0x80;                      // level byte: a chat line

struct con_state_t {
    char text[CON_TEXT_BYTES];   // line n lives at slot n % totallines; bit 0x80 highlights
    int linewidth;               // -1 until sized
    int totallines;
    int current;                 // grows without wrapping
    int x;                       // column
    int display;                 // the bottom line shown
    int vislines;
    float times[CON_MAX_LINES];  // real time a notify line started; 0 for other lines
    unsigned char levels[CON_MAX_LINES];
    unsigned char mentions[CON_MAX_LINES];   // 0 none, 1 names the player, 2 starts with the name
    bool carriage_return;
    bool initialized;
    unsigned clear_mark;         // log records below this are not shown
};

extern con_state_t con;

// Registers the cvars and commands, sizes the text and becomes the log's console sink.
void Con_Startup();
void Con_LogSink(int area, int level, unsigned flags, const char* text, unsigned index);
void Con_AppendLine(const char* text, int mask, int level, bool notify, int mention);
void Con_RebuildFromLog();
void Con_UpdateWidth();
void Con_ClearNotify();
// Notify lines still shown at real time now: among the last con_notifylines lines, those
// started less than con_notifytime seconds ago.
int Con_NotifyLinesShown(int now);
// The text of a line (linewidth characters, not terminated); null outside the ring.
const char* Con_LineText(int line);

const char* CL_PlayerName();
bool CL_TextStartsWithWord(const char* text, const char* word);
bool CL_LineIsGameEvent(const char* line, int name_length);
int CL_LineMentionsName(const char* line, const char* name);

void Con_ToggleConsole_f();
