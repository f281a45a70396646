// The console: a ring of fixed-width text lines with a time, a level and a name-mention class
// per line, fed by the log's console sink and rebuilt from the log ring on demand; its cvars
// and commands (toggle, chat modes, clear, condump, the kill-highlight test).
#include "client/console.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/cl_local.h"
#include "client/keys.h"
#include "client/menu/menu.h"
#include "client/scene/scene.h"
#include "common/com_services.h"
#include "common/log.h"

// Text comes in through Con_LogSink, which filters a log record by area and level, decides whether
// it is a notify line and whether it names the player, and passes it to Con_AppendLine to be
// wrapped into the ring. Con_RebuildFromLog replays the log's own ring through the same appender
// after a width change or a clear. Both work on con, where a line keeps its growing number and its
// slot is that number modulo totallines. Con_Startup has to come first: until initialized is set
// and a width is known, appended text is dropped. The CL_ functions at the end classify kill
// messages for the highlight.
con_state_t con;

namespace {
constexpr int kEventPrefixArea = 24;   // characters of an area name in an event's prefix
constexpr int kDumpNameChars = 128;

// The range test comes first because area indexes log_console_levels. Game records at info or a
// more severe (lower) level pass whatever the area's console level is.
bool SinkPasses(int area, int level)
{
    if (area < 0 || area >= LOG_AREA_COUNT) return false;
    if (area == LOG_AREA_GAME && level <= LOG_LEVEL_INFO) return true;
    return level <= log_console_levels[area];
}

// Fills with spaces, not zeros: a line has a fixed width and no terminator, so readers find its
// end by trimming spaces.
void ClearLine(int line)
{
    std::memset(con.text + (line % con.totallines) * con.linewidth, ' ', static_cast<size_t>(con.linewidth));
}

// Appends the "[area] " prefix of an event record that starts a line.
void AppendEventPrefix(int area)
{
    // Large enough for the cut name: 24 characters, the bracket before, the bracket and blank
    // after, and the terminator make 28 of the 32 bytes.
    char prefix[kEventPrefixArea + 8];
    std::snprintf(prefix, sizeof prefix, "[%.*s] ", kEventPrefixArea, Log_AreaName(area));
    // Opens the line as plain info without a notify time. Con_LogSink then writes the event's real
    // level and time over these values.
    Con_AppendLine(prefix, 0, LOG_LEVEL_INFO, false, 0);
}

// Leaving the console returns the keys to the game only in an active game; in any other state the
// console stays up.
void Con_ToggleChat_f()
{
    Key_ClearConsoleLine();
    if (cls.key_dest == KEY_CONSOLE) {
        if (cls.state == CA_ACTIVE) {
            M_CloseAll();
            cls.key_dest = KEY_GAME;
        }
    } else {
        M_CloseAll();   // the console takes the keys from any open menu
        cls.key_dest = KEY_CONSOLE;
    }
    Con_ClearNotify();
}

void Con_MessageMode_f()
{
    chat_team = false;
    cls.key_dest = KEY_MESSAGE;
}

void Con_MessageMode2_f()
{
    chat_team = true;
    cls.key_dest = KEY_MESSAGE;
}

void Con_Clear_f()
{
    // Nothing is deleted from the log. The mark makes this and later rebuilds start after the
    // records counted so far, so cleared text does not return when the width changes.
    con.clear_mark = Log_RecordCount();
    Con_RebuildFromLog();
}

void Con_Dump_f()
{
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("usage: condump <filename>\n");
        return;
    }
    // Only a plain name inside the game folder: no folders, no way out of it.
    const char* arg = Cmd_ArgAt(1);
    // The tests refuse an empty name, folder separators, a drive colon and "..". An empty game
    // folder is refused as well, because the name would then begin with a slash.
    if (!arg[0] || std::strpbrk(arg, "/\\:") || std::strstr(arg, "..") || !Com_GameDir()[0]) {
        Com_PrintMessage("condump: give a plain file name; it is written in the game folder\n");
        return;
    }
    char name[kDumpNameChars];
    Com_sprintf(name, sizeof name, "%s/%s.txt", Com_GameDir(), arg);
    Com_PrintMessage("Dumped console text to %s.\n", name);
    FS_MakeDirs(name);
    FILE* f = std::fopen(name, "w");
    if (!f) {
        Com_PrintMessage("ERROR: couldn't open.\n");
        return;
    }
    // Skip the blank lines at the start of the ring.
    int line = con.current - con.totallines + 1;
    // current - totallines + 1 is the oldest line Con_LineText still accepts, so the loops below
    // get text for each number up to current.
    if (line < 0) line = 0;
    for (; line <= con.current; line++) {
        const char* text = Con_LineText(line);
        int x = 0;
        while (x < con.linewidth && text[x] == ' ') x++;
        if (x != con.linewidth) break;
    }
    std::string buffer;
    for (; line <= con.current; line++) {
        const char* text = Con_LineText(line);
        buffer.assign(text, static_cast<size_t>(con.linewidth));
        // The highlight bit goes first, so that a highlighted space is also trimmed as a trailing
        // blank below.
        for (char& c : buffer) c = static_cast<char>(c & 0x7F);
        while (!buffer.empty() && buffer.back() == ' ') buffer.pop_back();
        std::fprintf(f, "%s\n", buffer.c_str());
    }
    std::fclose(f);
}

// Sends sample kill messages with the obituary flag, so they take the same highlight path as real
// ones. The first has the player's name inside (class 1), the second starts with it (class 2), and
// the rest are there to stay unmarked.
void Con_KillTest_f()
{
    std::string player = CL_PlayerName();
    if (player.empty()) player = "Player";
    const std::string lines[] = {
        "Nikki Blanco was whacked by " + player + "\n",
        player + "'s tommygun jammed on Moker\n",
        "Momo Rizza filled Tony Bertolli full of lead\n",
        "Kingpin Lenny shot down Bambi Dee\n",
        "Bruno got himself clipped by the Salty Dog crew\n",
    };
    for (const std::string& line : lines)
        Com_WriteOutput(LOG_AREA_GAME, LOG_LEVEL_INFO, LOG_FLAG_OBITUARY, line.c_str());
}

// A copy of text cleaned for the name tests: leading blanks and control characters gone, low
// seven bits, stops at a line end, trailing spaces removed.
std::string CleanForMatch(const char* text, size_t limit)
{
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p && (*p & 0x7F) <= 32) p++;
    // limit counts the characters kept, not those read, so skipped control characters do not use
    // it up.
    for (; *p && out.size() < limit; p++) {
        int c = *p & 0x7F;
        if (c == '\n' || c == '\r') break;
        if (c >= 32) out += static_cast<char>(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}
}  // namespace

// Accepts the last totallines numbers: with 100 lines and current at 250, that is 151 to 250. The
// pointer leads into the ring itself, so its text changes once the slot is used for a newer line.
const char* Con_LineText(int line)
{
    if (con.linewidth <= 0 || line < 0 || line > con.current || line <= con.current - con.totallines) return nullptr;
    return con.text + (line % con.totallines) * con.linewidth;
}

int Con_NotifyLinesShown(int now)
{
    if (con.linewidth <= 0) return 0;
    int lines = static_cast<int>(Cvar_ValueOf("con_notifylines"));
    float keep_ms = Cvar_ValueOf("con_notifytime") * 1000.0f;
    int shown = 0;
    for (int line = con.current - lines + 1; line <= con.current; line++) {
        if (line < 0 || !Con_LineText(line)) continue;
        float time = con.times[line % con.totallines];
        if (time != 0 && static_cast<float>(now) - time < keep_ms) shown++;
    }
    return shown;
}

// Only the overlay forgets these lines; their text and levels stay in the scroll-back.
void Con_ClearNotify()
{
    std::memset(con.times, 0, sizeof con.times);
    std::memset(con.mentions, 0, sizeof con.mentions);
}

// Writes at the cursor and opens a line only when a character arrives at column 0. Level, notify
// time and mention are stored at that moment, so text that continues a line does not change them.
void Con_AppendLine(const char* text, int mask, int level, bool notify, int mention)
{
    if (!con.initialized || con.linewidth <= 0) return;
    // A leading byte 1 or 2 highlights the whole text, replacing the caller's mask, and is not
    // printed itself.
    if (text[0] == 1 || text[0] == 2) {
        mask = 0x80;
        text++;
    }
    for (; *text; text++) {
        int l = 0;
        // Measures the rest of the current word, a hyphen ending it. With width 40 and the cursor
        // at 36, a word of 6 would reach 42, so it moves to a new line. A word that fills a whole
        // line is not moved, since it would fit no better there.
        while (l < con.linewidth && static_cast<unsigned char>(text[l]) > 32) {
            if (text[l++] == '-') break;
        }
        if (l != con.linewidth && con.x + l > con.linewidth) con.x = 0;

        // A carriage return takes effect only with the next character: stepping back here and
        // forward again below lands on the same line, which is then blanked and overwritten.
        if (con.carriage_return) {
            con.current--;
            con.carriage_return = false;
        }
        if (con.x == 0) {
            // The view follows new lines only while it is at the bottom; when scrolled back it
            // stays where it is.
            if (con.display == con.current) con.display++;
            con.current++;
            ClearLine(con.current);
            int slot = con.current % con.totallines;
            con.times[slot] = notify ? static_cast<float>(cls.realtime) : 0.0f;
            con.levels[slot] = static_cast<unsigned char>(level);
            con.mentions[slot] = static_cast<unsigned char>(notify ? mention : 0);
        }
        char c = *text;
        if (c == '\n') {
            con.x = 0;
        } else if (c == '\r') {
            con.x = 0;
            con.carriage_return = true;
        } else {
            con.text[(con.current % con.totallines) * con.linewidth + con.x] = static_cast<char>(c | mask);
            if (++con.x >= con.linewidth) con.x = 0;
        }
    }
}

void Con_LogSink(int area, int level, unsigned flags, const char* text, unsigned /*index*/)
{
    if (!SinkPasses(area, level)) return;
    bool chat = (flags & LOG_FLAG_CHAT) != 0;
    // Errors, warnings, game text and chat also appear as notify lines; other records go to the
    // scroll-back alone.
    bool notify = level == LOG_LEVEL_ERROR || level == LOG_LEVEL_WARN || area == LOG_AREA_GAME || chat;
    int mention = 0;
    if (area == LOG_AREA_GAME && (flags & LOG_FLAG_OBITUARY)) {
        const cvar_t* highlight = Cvar_Lookup("cl_kill_highlight");   // on until the console registers it
        if (!highlight || highlight->value != 0) mention = CL_LineMentionsName(text, CL_PlayerName());
    }

    // Chat shares the byte with the level as its top bit, so readers mask with 0x7F before using
    // the level.
    int level_byte = level | (chat ? CON_LEVEL_CHAT : 0);
    if ((flags & LOG_FLAG_EVENT) && con.x == 0 && con.initialized && con.linewidth > 0) {
        AppendEventPrefix(area);
        // The event's text continues the line the prefix opened, so Con_AppendLine will not store
        // its level and time; they are set here. The prefix has at most 27 characters and the
        // narrowest console 38, so current is still the prefix's line.
        int slot = con.current % con.totallines;
        con.levels[slot] = static_cast<unsigned char>(level_byte);
        con.mentions[slot] = 0;
        con.times[slot] = notify ? static_cast<float>(cls.realtime) : 0.0f;
    }
    int mask = (flags & (LOG_FLAG_CHAT | LOG_FLAG_HIGHLIGHT)) ? 0x80 : 0;
    Con_AppendLine(text, mask, level_byte, notify, mention);
    // Standard output shows what the console receives (the terminal the game was started
    // from), unless the server's text console already writes it there (dedicated may be
    // switched on after start-up).
    if (!(com_dedicated && com_dedicated->value != 0)) {
        if (flags & LOG_FLAG_EVENT) std::printf("[%s] ", Log_AreaName(area));
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

// Replayed lines get no notify time, so a rebuild does not put old messages back over the game.
void Con_RebuildFromLog()
{
    if (!con.initialized || con.linewidth <= 0) return;
    std::memset(con.text, ' ', sizeof con.text);
    Con_ClearNotify();
    std::memset(con.levels, LOG_LEVEL_INFO, sizeof con.levels);
    // Starts as if a full ring of blank lines had been printed. The first replayed line gets
    // number totallines and so slot 0.
    con.current = con.totallines - 1;
    con.display = con.current;
    con.x = 0;
    con.carriage_return = false;

    unsigned first = Log_OldestRecord();
    if (con.clear_mark > first) first = con.clear_mark;
    unsigned end = Log_RecordCount();
    // The two extra bytes are for the newline added below and the terminator.
    static char scratch[LOG_MAX_LINE + 2];
    for (unsigned i = first; i < end; i++) {
        log_record_copy_t record{};
        if (!Log_GetRecord(i, &record, scratch)) continue;
        if (!SinkPasses(record.area, record.level)) continue;
        std::strcat(scratch, "\n");
        bool chat = (record.flags & LOG_FLAG_CHAT) != 0;
        if ((record.flags & LOG_FLAG_EVENT) && con.x == 0) AppendEventPrefix(record.area);
        int mask = (record.flags & (LOG_FLAG_CHAT | LOG_FLAG_HIGHLIGHT)) ? 0x80 : 0;
        Con_AppendLine(scratch, mask, record.level | (chat ? CON_LEVEL_CHAT : 0), false, 0);
    }
}

// With 1280 pixels, scale 1 and 8-pixel characters, (1280 - 12) / 8 gives 158 columns, and 262144
// / 158 gives 1659 lines. The minimum width gives 6898 lines, which the per-line tables still
// hold.
void Con_UpdateWidth()
{
    cvar_t* high = Cvar_Lookup("r_conchar_high");
    int char_width = high && high->value != 0 ? 5 : 8;
    float scale = SCR_ConsoleScale();
    int width = (static_cast<int>(static_cast<float>(viddef.width) / scale) - 12) / char_width;
    // A con_maxwidth below CON_MIN_WIDTH, such as its default 0, sets no limit.
    float most = Cvar_ValueOf("con_maxwidth");
    if (most >= CON_MIN_WIDTH && width > static_cast<int>(most)) width = static_cast<int>(most);
    if (width < CON_MIN_WIDTH) width = CON_MIN_WIDTH;
    if (width > CON_MAX_WIDTH) width = CON_MAX_WIDTH;
    // Stops before the rebuild, which would wipe the notify times for nothing.
    if (width == con.linewidth) return;
    con.linewidth = width;
    con.totallines = CON_TEXT_BYTES / width;
    Con_RebuildFromLog();
}

void Con_Startup()
{
    // No real width equals -1, so Con_UpdateWidth below is sure to size the ring and load the
    // earlier log records. initialized must already be set then, or the rebuild returns at once.
    con.linewidth = -1;
    con.initialized = true;
    Cvar_FindOrCreate("con_notifytime", "8", 0);
    cvar_t* driver = Cvar_FindOrCreate("gl_driver", "", 0);
    Cvar_FindOrCreate("con_scale", "0", CVAR_SAVED);
    Cvar_FindOrCreate("con_highres", "0", 0);
    Cvar_FindOrCreate("con_brightness", "1", CVAR_SAVED);
    Cvar_FindOrCreate("con_alpha", "1", CVAR_SAVED);
    Cvar_FindOrCreate("con_maxwidth", "0", CVAR_SAVED);
    Cvar_FindOrCreate("con_start", "0", CVAR_SAVED);
    Cvar_FindOrCreate("con_notifylines", "4", CVAR_SAVED);
    Cvar_FindOrCreate("cl_chatlines", "8", CVAR_SAVED);
    Cvar_FindOrCreate("cl_kill_highlight", "1", CVAR_SAVED);
    Cvar_FindOrCreate("con_autosize", driver->string[0] == '3' ? "0" : "1", 0);
    Con_UpdateWidth();
    log_console_sink = Con_LogSink;
    Com_PrintDebug("Console initialized.\n");

    Cmd_AddCommand("toggleconsole", Con_ToggleConsole_f);
    Cmd_AddCommand("togglechat", Con_ToggleChat_f);
    Cmd_AddCommand("messagemode", Con_MessageMode_f);
    Cmd_AddCommand("messagemode2", Con_MessageMode2_f);
    Cmd_AddCommand("clear", Con_Clear_f);
    Cmd_AddCommand("condump", Con_Dump_f);
    Cmd_AddCommand("con_killtest", Con_KillTest_f);
}

void Con_ToggleConsole_f()
{
    if (Vote_MenuOpen()) {
        Vote_CloseMenu();
        Key_ReleaseAll();
    }
    scr_disabled = false;
    scr_loading = false;
    Con_ClearNotify();
    // Without a connection the key leads to the main menu, unless a menu already has the keys.
    if (cls.state == CA_DISCONNECTED && cls.key_dest != KEY_MENU) {
        M_MenuMain_f();
        return;
    }
    Key_ClearConsoleLine();
    Con_ClearNotify();
    if (cls.key_dest == KEY_CONSOLE) {
        M_CloseAll();
        Cvar_SetString("paused", "0");
    } else {
        M_CloseAll();
        cls.key_dest = KEY_CONSOLE;
        // Opening the console pauses only a one-player game on a running server that is not
        // playing a demo; closing it clears the pause.
        if (Cvar_ValueOf("maxclients") == 1 && Com_GetServerState() != SS_DEAD && Com_GetServerState() != SS_DEMO)
            Cvar_SetString("paused", "1");
    }
}

const char* CL_PlayerName()
{
    if (const char* name = CL_OwnPlayerName(); name && name[0]) return name;
    cvar_t* name = Cvar_Lookup("name");
    return name ? name->string : "";
}

// The word must end at the end of the text, a blank, '!' or '.': "left." matches "left",
// "leftover" does not.
bool CL_TextStartsWithWord(const char* text, const char* word)
{
    size_t n = std::strlen(word);
    if (std::strncmp(text, word, n) != 0) return false;
    char next = text[n];
    return next == 0 || next == ' ' || next == '!' || next == '.';
}

// Recognises status lines that are not kills. name_length is the length of a name known to start
// the line: with 4, "Tony left the game" is tested from "left". 0 skips that test.
bool CL_LineIsGameEvent(const char* line, int name_length)
{
    if (std::strstr(line, " had ") && std::strstr(line, " health")) return true;
    if (std::strcmp(line, "You received a bonus hit") == 0) return true;
    for (const char* part : {" deposited $", " stole $", " dropped ", " picked up ", " has requested ", " vote ",
                             " voted "})
        if (std::strstr(line, part)) return true;
    if (name_length > 0 && static_cast<size_t>(name_length) < std::strlen(line) && line[name_length] == ' ') {
        const char* rest = line + name_length + 1;
        for (const char* word : {"connected", "disconnected", "entered", "left", "joined", "changed", "is"})
            if (CL_TextStartsWithWord(rest, word)) return true;
    }
    return false;
}

// Returns 2 when the line starts with the name, 1 when the name stands as a word further in, and 0
// for no mention or a status line. A name that only begins a longer word, such as "Al" in "Alan
// shot Al", fails the first test but is still looked for further on.
int CL_LineMentionsName(const char* line_text, const char* name_text)
{
    std::string line = CleanForMatch(line_text, 511);
    std::string name = CleanForMatch(name_text, 127);
    if (name.empty() || line.size() <= name.size() + 1) return 0;
    if (line.compare(0, name.size(), name) == 0) {
        const char* after = line.c_str() + name.size();
        if (after[0] == ' ' || std::strncmp(after, "'s ", 3) == 0)
            return CL_LineIsGameEvent(line.c_str(), static_cast<int>(name.size())) ? 0 : 2;
    }
    if (CL_LineIsGameEvent(line.c_str(), 0)) return 0;
    // Starting at 1 keeps at - 1 inside the string. A match at the very end reads the string's
    // terminator as next, which counts as a word end.
    for (size_t at = line.find(name, 1); at != std::string::npos; at = line.find(name, at + 1)) {
        if (line[at - 1] != ' ') continue;
        char next = line[at + name.size()];
        if (next == 0 || std::strchr(" !',.:;", next)) return 1;
    }
    return 0;
}
