// Keys and bindings: the key name table, the 256 key records with their bindings, routing of
// key events to the console line, the chat line, a menu or a binding ("+" commands released
// again on key up), the console line editor with its history file and command completion, the
// chat line editor, and the snapshot of the player's own bindings.
#include "client/keys.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_demo.h"
#include "client/cl_local.h"
#include "client/console.h"
#include "client/menu/menu.h"
#include "client/scene/scene.h"
#include "common/com_services.h"
#include "sys/sys.h"

// Turns raw key presses, releases and typed characters into text for the command buffer or edits
// of an input line. Key_HandleEvent tries its receivers in a fixed order: a waiting menu, the
// console toggle, F12, the vote menu, demo playback, escape, then a line editor or menu, and last
// the binding. Typed characters reach the console and chat lines through Key_HandleChar, while
// Key_HandleEvent delivers the editing keys. Both editors read ctrl from the key records.
// Key_Startup must run before events arrive, as it fills the routing flags and puts the prompt in
// every line.
key_binding_t keys[KEY_COUNT];
int key_waiting;

// A ring: slot edit_line is being typed, the slots behind it hold older lines and slot edit_line +
// 1 is the oldest. With 32 slots, 31 are left for history.
char key_lines[KEY_LINES][KEY_LINE_CHARS];
int edit_line;
// Slot last recalled with the up or down key; equal to edit_line while no old line is recalled.
int history_line;
// Index where the next character goes: from 1, just past the prompt, up to the length of the line.
int key_linepos;

char chat_buffer[KEY_LINE_CHARS];
int chat_linepos;
bool chat_team;

namespace {
constexpr int kMaxLine = KEY_LINE_CHARS - 1;   // characters a line may hold
constexpr int kHistoryPathChars = 128;
constexpr unsigned kF12QuitWindowMs = 3000;

struct keyname_t {
    std::string name;
    int number;
};

// The F, JOY and AUX names are counted up from their first key number, so those numbers must stay
// in unbroken runs: F12 is 135 + 11 = 146, and AUX32 is 207 + 31 = 238, just below K_MWHEELDOWN.
std::vector<keyname_t> BuildNames()
{
    std::vector<keyname_t> t = {
        {"TAB", K_TAB},         {"ENTER", K_ENTER},         {"ESC", K_ESCAPE},           {"SPACE", K_SPACE},
        {"B_SPACE", K_BACKSPACE}, {"U_ARROW", K_UPARROW},   {"D_ARROW", K_DOWNARROW},    {"L_ARROW", K_LEFTARROW},
        {"R_ARROW", K_RIGHTARROW}, {"ALT", K_ALT},          {"CTRL", K_CTRL},            {"SHIFT", K_SHIFT},
    };
    for (int i = 0; i < 12; i++) t.push_back({std::string("F").append(std::to_string(i + 1)), K_F1 + i});
    for (auto [n, k] : {std::pair{"INS", K_INS}, {"DEL", K_DEL}, {"PGDN", K_PGDN}, {"PGUP", K_PGUP},
                        {"HOME", K_HOME}, {"END", K_END}, {"MOUSE1", K_MOUSE1}, {"MOUSE2", K_MOUSE2},
                        {"MOUSE3", K_MOUSE3}, {"MOUSE4", K_MOUSE4}, {"MOUSE5", K_MOUSE5}})
        t.push_back({n, k});
    for (int i = 0; i < 4; i++) t.push_back({std::string("JOY").append(std::to_string(i + 1)), K_JOY1 + i});
    for (int i = 0; i < 32; i++) t.push_back({std::string("AUX").append(std::to_string(i + 1)), K_AUX1 + i});
    for (auto [n, k] :
         {std::pair{"KP_HOME", K_KP_HOME}, {"KP_UPARROW", K_KP_UPARROW}, {"KP_PGUP", K_KP_PGUP},
          {"KP_LEFTARROW", K_KP_LEFTARROW}, {"KP_5", K_KP_5}, {"KP_RIGHTARROW", K_KP_RIGHTARROW},
          {"KP_END", K_KP_END}, {"KP_DOWNARROW", K_KP_DOWNARROW}, {"KP_PGDN", K_KP_PGDN},
          {"KP_ENTER", K_KP_ENTER}, {"KP_INS", K_KP_INS}, {"KP_DEL", K_KP_DEL}, {"KP_SLASH", K_KP_SLASH},
          {"KP_MINUS", K_KP_MINUS}, {"KP_PLUS", K_KP_PLUS}, {"MWHEEL_U", K_MWHEELUP}, {"MWHEEL_D", K_MWHEELDOWN},
          {"MWHEEL_L", K_MWHEELLEFT}, {"MWHEEL_R", K_MWHEELRIGHT}, {"PAUSE", K_PAUSE},
          {"SEMICOLON", K_SEMICOLON}})
        t.push_back({n, k});
    return t;
}
// The table is built at the first call and then kept, so the name pointers that Key_NumberToName
// returns from it stay valid.
const std::vector<keyname_t>& KeyNames()
{
    static const std::vector<keyname_t> names = BuildNames();
    return names;
}

// Unshifted and shifted characters of a US keyboard. Letters are missing here because Key_Startup
// computes them.
constexpr std::pair<char, char> kShiftPairs[] = {
    {'1', '!'}, {'2', '@'}, {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'}, {'7', '&'}, {'8', '*'},
    {'9', '('}, {'0', ')'}, {'-', '_'}, {'=', '+'}, {',', '<'}, {'.', '>'}, {'/', '?'}, {';', ':'},
    {'\'', '"'}, {'[', '{'}, {']', '}'}, {'`', '~'}, {'\\', '|'},
};

int keys_held;
bool shift_down;
unsigned last_f12_time;
bool f12_armed;
// Both cvar pointers are null before Key_Startup and after Key_Shutdown, so their readers test the
// pointer before the value.
cvar_t* cl_sendarrows;
cvar_t* con_history;

// The saved copy of the player's own bindings.
std::string saved_bindings[KEY_COUNT];
bool saved_valid;

bool ctrl_down() { return keys[K_CTRL].down; }

// Queues the "-" form of a "+" binding with the key number and time. If 'w' (119) is bound to
// "+forward", a release at 5200 queues "-forward 119 5200". Bindings without a leading "+" need no
// release and queue nothing.
void AddReleaseFor(int key, unsigned time)
{
    const char* b = keys[key].binding;
    if (b && b[0] == '+') Cbuf_AddText((std::string("-").append(b + 1) + " " + std::to_string(key) + " " +
                                        std::to_string(static_cast<int>(time)) + "\n")
                                           .c_str());
    // The binding of the shifted key is ended as well, still under the number of the physical key:
    // if '!' holds "+attack", releasing '1' queues "-attack 49".
    int shifted = keys[key].shifted;
    if (shifted != key) {
        const char* s = keys[shifted].binding;
        if (s && s[0] == '+') Cbuf_AddText((std::string("-").append(s + 1) + " " + std::to_string(key) + " " +
                                            std::to_string(static_cast<int>(time)) + "\n")
                                               .c_str());
    }
}

// Decides whether a held key may act again after its first press. Paging, backspace and pause
// repeat everywhere; arrows and delete do so outside the game or in the vote menu, so that in play
// a held arrow runs its binding once.
bool RepeatAllowed(int key)
{
    switch (key) {
    case K_PAUSE: case K_BACKSPACE: case K_PGUP: case K_KP_PGUP: case K_PGDN: case K_KP_PGDN:
        return true;
    case K_UPARROW: case K_DOWNARROW: case K_LEFTARROW: case K_RIGHTARROW:
    case K_KP_UPARROW: case K_KP_DOWNARROW: case K_KP_LEFTARROW: case K_KP_RIGHTARROW:
    case K_DEL: case K_KP_DEL:
        return cls.key_dest != KEY_GAME || Vote_MenuOpen();
    default:
        return false;
    }
}

// Callers check first that the game folder is set and not empty, as the path is built from it
// without a test.
std::string HistoryPath()
{
    char path[kHistoryPathChars];
    Com_sprintf(path, sizeof path, "%s/conhist.txt", Com_GameDir());
    return path;
}

// Starts at edit_line + 1, the oldest slot, and walks forward, so the file runs from oldest to
// newest, the order in which Key_LoadHistory fills the ring. Empty slots are skipped and the
// prompt is left out.
void WriteHistory()
{
    FILE* f = std::fopen(HistoryPath().c_str(), "w");
    if (!f) return;
    int written = 0;
    for (int i = 1; i < KEY_LINES && written < KEY_LINES - 1; i++) {
        const char* line = key_lines[(edit_line + i) % KEY_LINES];
        if (!line[1]) continue;
        std::fprintf(f, "%s\n", line + 1);
        written++;
    }
    std::fclose(f);
}

// Drops an older copy of the edit line from the history: older lines move up into its place.
void RemoveEarlierCopy()
{
    // Age counts back from the edit line, so the newest copy is found first. Adding KEY_LINES
    // keeps the index from going negative: edit_line 2 and age 5 give slot 29.
    for (int age = 1; age < KEY_LINES; age++) {
        int slot = (edit_line - age + KEY_LINES) % KEY_LINES;
        if (std::strcmp(key_lines[slot], key_lines[edit_line]) != 0) continue;
        for (int a = age; a < KEY_LINES - 1; a++) {
            int to = (edit_line - a + KEY_LINES) % KEY_LINES;
            int from = (edit_line - a - 1 + KEY_LINES) % KEY_LINES;
            std::memcpy(key_lines[to], key_lines[from], KEY_LINE_CHARS);
        }
        // The shift leaves the oldest slot duplicated in its neighbour, so it is emptied.
        // Returning after one removal is enough while this runs for every entered line, since at
        // most one older copy can then exist.
        std::strcpy(key_lines[(edit_line + 1) % KEY_LINES], "]");
        return;
    }
}

// Inserts text at the cursor and moves the cursor past it. The cursor is first brought into the
// range from first to the line's length. Text that does not fit is cut: with 250 characters
// present and a limit of 255, only 5 of 10 go in.
void InsertAt(char* line, int& cursor, int first, const char* text, int max_length)
{
    int length = static_cast<int>(std::strlen(line));
    if (cursor < first) cursor = first;
    if (cursor > length) cursor = length;
    int n = static_cast<int>(std::strlen(text));
    if (length + n > max_length) n = max_length - length;
    if (n <= 0) return;
    // The + 1 carries the terminator along with the tail, so the line needs room for max_length +
    // 1 characters.
    std::memmove(line + cursor + n, line + cursor, static_cast<size_t>(length - cursor + 1));
    std::memcpy(line + cursor, text, static_cast<size_t>(n));
    cursor += n;
}

// Cursor moves shared by both line editors; first is the first editable column.
bool MoveCursor(int key, const char* line, int& cursor, int first)
{
    int length = static_cast<int>(std::strlen(line));
    if (key == K_LEFTARROW || key == K_KP_LEFTARROW) {
        // With ctrl the cursor skips spaces, then the word before them. In "]say hello there" it
        // goes from 16 to 11, then to 5.
        if (ctrl_down()) {
            while (cursor > first && line[cursor - 1] == ' ') cursor--;
            while (cursor > first && line[cursor - 1] != ' ') cursor--;
        } else if (cursor > first) {
            cursor--;
        }
        return true;
    }
    if (key == K_RIGHTARROW || key == K_KP_RIGHTARROW) {
        // Forward the order is reversed, word first and then spaces, so the cursor lands on the
        // start of the next word: from 5 to 11 in the same line.
        if (ctrl_down()) {
            while (cursor < length && line[cursor] != ' ') cursor++;
            while (cursor < length && line[cursor] == ' ') cursor++;
        } else if (cursor < length) {
            cursor++;
        }
        return true;
    }
    return false;
}

// Closes the gap by moving the rest of the line, terminator included: for "ab" and index 0, two
// bytes move. An index at the end of the line moves nothing, but one past it is not allowed.
void DeleteAt(char* line, int at)
{
    std::memmove(line + at, line + at + 1, std::strlen(line + at));
}

void Key_Bind_f()
{
    int c = Cmd_ArgCount();
    if (c < 2) {
        Com_PrintMessage("bind <key> [command] : attach a command to a key\n");
        return;
    }
    int b = Key_NameToNumber(Cmd_ArgAt(1));
    if (b == -1) {
        Com_PrintMessage("\"%s\" isn't a valid key\n", Cmd_ArgAt(1));
        return;
    }
    if (c == 2) {
        if (keys[b].binding)
            Com_PrintMessage("\"%s\" = \"%s\"\n", Cmd_ArgAt(1), keys[b].binding);
        else
            Com_PrintMessage("\"%s\" is not bound\n", Cmd_ArgAt(1));
        return;
    }
    // The arguments are joined with single spaces, so a command typed without quotes binds as a
    // whole. It is then cut to 1023 characters, which leaves room for a terminator within
    // KEY_MAX_BINDING.
    std::string cmd;
    for (int i = 2; i < c; i++) {
        if (i > 2) cmd += ' ';
        cmd += Cmd_ArgAt(i);
    }
    if (cmd.size() > KEY_MAX_BINDING - 1) cmd.resize(KEY_MAX_BINDING - 1);
    Key_Bind(b, cmd.c_str());
}

void Key_Unbind_f()
{
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("unbind <key> : remove commands from a key\n");
        return;
    }
    int b = Key_NameToNumber(Cmd_ArgAt(1));
    if (b == -1) {
        Com_PrintMessage("\"%s\" isn't a valid key\n", Cmd_ArgAt(1));
        return;
    }
    // The key ends up with an empty string, not a null binding, so code that reads bindings has to
    // test for both.
    Key_Bind(b, "");
}

void Key_Unbindall_f()
{
    for (int i = 0; i < KEY_COUNT; i++)
        if (keys[i].binding) Key_Bind(i, "");
}

void Key_Bindlist_f()
{
    for (int i = 0; i < KEY_COUNT; i++)
        if (keys[i].binding && keys[i].binding[0])
            Com_PrintMessage("%s \"%s\"\n", Key_NumberToName(i), keys[i].binding);
}

// Keys that edit or scroll the console while it has the keys; the others, such as the function
// keys, run their bindings even then. The range up to 127 takes in space and backspace.
bool IsConsoleKey(int k)
{
    if (k >= 32 && k <= 127) return k != '`' && k != '~';
    switch (k) {
    case K_ENTER: case K_KP_ENTER: case K_TAB: case K_LEFTARROW: case K_KP_LEFTARROW: case K_RIGHTARROW:
    case K_KP_RIGHTARROW: case K_UPARROW: case K_KP_UPARROW: case K_DOWNARROW: case K_KP_DOWNARROW:
    case K_HOME: case K_KP_HOME: case K_END: case K_KP_END: case K_PGUP: case K_KP_PGUP: case K_PGDN:
    case K_KP_PGDN: case K_SHIFT: case K_INS: case K_KP_INS: case K_DEL: case K_KP_DEL: case K_MWHEELUP:
    case K_MWHEELDOWN: case K_KP_SLASH: case K_KP_PLUS: case K_KP_MINUS: case K_KP_5:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void BadKeyDest() { Com_RaiseError(ERR_FATAL, "Bad cls.key_dest"); }
}  // namespace

// ---------------------------------------------------------------------------------------
// Names and bindings

int Key_NameToNumber(const char* name)
{
    if (!name || !name[0]) return -1;
    // A single character is its own key number and keeps its case, so "a" is 97 and "A" is 65.
    // Longer names are compared without regard to case.
    if (!name[1]) return static_cast<unsigned char>(name[0]);
    for (const keyname_t& k : KeyNames())
        if (Com_CompareNoCase(name, k.name.c_str()) == 0) return k.number;
    return -1;
}

const char* Key_NumberToName(int key)
{
    if (key == -1) return "<KEY NOT FOUND>";
    if (key > 32 && key < 127 && key != K_SEMICOLON) {
        // The next call for a printable key overwrites this buffer, so a caller that needs two
        // names at once must copy the first.
        static char one[2];
        one[0] = static_cast<char>(key);
        one[1] = 0;
        return one;
    }
    for (const keyname_t& k : KeyNames())
        if (k.number == key) return k.name.c_str();
    return "<UNKNOWN KEYNUM>";
}

// Replaces the binding with a fresh copy that the key record owns. The old one is freed first, so
// text must not point into the same key's binding. Null text is stored as an empty string, and a
// number outside the table is ignored.
void Key_Bind(int key, const char* text)
{
    if (key < 0 || key >= KEY_COUNT) return;
    if (keys[key].binding) Z_Free(keys[key].binding);
    keys[key].binding = Z_CopyString(text ? text : "");
}

// Writes lines that the bind command reads back. Space and semicolon are not written as bare
// characters, because Key_NumberToName gives their table names.
void Key_SaveBindings(FILE* f)
{
    for (int i = 0; i < KEY_COUNT; i++)
        if (keys[i].binding && keys[i].binding[0])
            std::fprintf(f, "bind %s \"%s\"\n", Key_NumberToName(i), keys[i].binding);
}

void Key_SnapshotBindings()
{
    // An existing snapshot is kept, so a second call cannot replace the player's own bindings with
    // those set up since.
    if (saved_valid) return;
    for (int i = 0; i < KEY_COUNT; i++) saved_bindings[i] = keys[i].binding ? keys[i].binding : "";
    saved_valid = true;
}

bool Key_HasSnapshot() { return saved_valid; }

const char* Key_SnapshotBinding(int key)
{
    if (!saved_valid || key < 0 || key >= KEY_COUNT) return "";
    return saved_bindings[key].c_str();
}

void Key_RestoreSavedBindings(bool free_copy)
{
    if (!saved_valid) return;
    // Keys that had no binding at the snapshot get an empty string here, since the snapshot does
    // not tell null from empty.
    for (int i = 0; i < KEY_COUNT; i++) Key_Bind(i, saved_bindings[i].c_str());
    // Without free_copy the snapshot remains, so the same bindings can be restored again, and
    // Key_SnapshotBindings keeps doing nothing until it is freed.
    if (free_copy) {
        for (std::string& s : saved_bindings) s.clear();
        saved_valid = false;
    }
}

// ---------------------------------------------------------------------------------------
// Start-up and history

void Key_Startup()
{
    for (auto& line : key_lines) std::strcpy(line, "]");
    edit_line = 0;
    history_line = 0;
    key_linepos = 1;
    chat_buffer[0] = 0;
    chat_linepos = 0;
    key_waiting = 0;
    keys_held = 0;
    shift_down = false;
    for (int i = 0; i < KEY_COUNT; i++) {
        keys[i].down = false;   // no key is held over a new start
        keys[i].repeats = 0;
        // Both flags steer Key_HandleEvent: console_key sends a press to the console editor, while
        // menu_bound lets escape and the function keys past an open menu.
        keys[i].console_key = IsConsoleKey(i);
        keys[i].menu_bound = i == K_ESCAPE || (i >= K_F1 && i <= K_F12);
        keys[i].shifted = i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i;
    }
    // Must follow the loop above, which sets shifted for every key and would overwrite these
    // pairs.
    for (auto [k, s] : kShiftPairs) keys[static_cast<unsigned char>(k)].shifted = static_cast<unsigned char>(s);

    cl_sendarrows = Cvar_FindOrCreate("cl_sendarrows", "0", CVAR_SAVED);
    con_history = Cvar_FindOrCreate("con_history", "1", CVAR_SAVED);
    // Needs con_history from the line above and the emptied ring; without a game folder it returns
    // at once.
    Key_LoadHistory();
    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
    Cmd_AddCommand("bindlist", Key_Bindlist_f);
}

void Key_Shutdown()
{
    for (key_binding_t& k : keys) {
        Z_Free(k.binding);
        k.binding = nullptr;
        k.down = false;
        k.repeats = 0;
    }
    for (std::string& s : saved_bindings) s.clear();
    saved_valid = false;
    cl_sendarrows = con_history = nullptr;
}

void Key_LoadHistory()
{
    if (!con_history || con_history->value == 0 || !Com_GameDir() || !Com_GameDir()[0]) return;
    FILE* f = std::fopen(HistoryPath().c_str(), "r");
    if (!f) return;
    char line[KEY_LINE_CHARS + 2];
    // The buffer takes 257 characters of a file line. What exceeds a ring slot is cut by the
    // sprintf below, after the prompt is put in front.
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        bool whole = n > 0 && line[n - 1] == '\n';
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
        if (!whole) {   // a longer line: keep its start, skip the rest
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {}
        }
        if (!n) continue;
        Com_sprintf(key_lines[edit_line], KEY_LINE_CHARS, "]%s", line);
        // The ring wraps, so if a file has more lines than there are history slots, the newest
        // ones remain.
        edit_line = (edit_line + 1) % KEY_LINES;
    }
    std::fclose(f);
    history_line = edit_line;
    std::strcpy(key_lines[edit_line], "]");
    key_linepos = 1;
}

// ---------------------------------------------------------------------------------------
// Line editors

void Key_ClearConsoleLine()
{
    std::strcpy(key_lines[edit_line], "]");
    key_linepos = 1;
}

// Completes the typed name, trying commands before cvars, and leaves the line alone without a
// match. If the match is "bindlist", the line becomes "]/bindlist " with the cursor at 11, ready
// for arguments.
void Key_CompleteCommand()
{
    const char* text = key_lines[edit_line] + 1;
    if (*text == '\\' || *text == '/') text++;
    if (!*text) return;
    const char* match = Cmd_CompleteName(text);
    if (!match) match = Cvar_CompleteName(text);
    if (!match) return;
    char line[KEY_LINE_CHARS];
    Com_sprintf(line, sizeof line, "]/%s ", match);
    std::strcpy(key_lines[edit_line], line);
    key_linepos = static_cast<int>(std::strlen(line));
}

void Key_ConsoleLine(int key)
{
    char* line = key_lines[edit_line];
    int length = static_cast<int>(std::strlen(line));
    if (key_linepos < 1) key_linepos = 1;
    if (key_linepos > length) key_linepos = length;

    bool ctrl = ctrl_down();
    if ((ctrl && (key == 'v' || key == 'V')) || (shift_down && (key == K_INS || key == K_KP_INS))) {
        if (char* clip = Sys_ClipboardText()) {
            // Cutting at the first line break keeps a paste of several lines from bringing more
            // than its first line into the editor.
            clip[std::strcspn(clip, "\n\r\b")] = 0;
            InsertAt(line, key_linepos, 1, clip, kMaxLine);
            std::free(clip);
        }
        return;
    }
    if (key == K_TAB) {
        Key_CompleteCommand();
        key_linepos = static_cast<int>(std::strlen(key_lines[edit_line]));
        return;
    }
    if (key == K_ENTER || key == K_KP_ENTER) {
        // One leading slash is dropped from the command, yet the line goes into the history and
        // the printed echo as typed.
        const char* text = line + 1;
        if (*text == '\\' || *text == '/') text++;
        Cbuf_AddText((std::string(text) + "\n").c_str());
        Com_PrintMessage("%s\n", line);
        // A bare prompt is not stored, so pressing enter on an empty line leaves the ring unmoved.
        if (line[1]) {
            // Has to run before edit_line advances, because it compares older slots with the line
            // just entered.
            RemoveEarlierCopy();
            edit_line = (edit_line + 1) % KEY_LINES;
            if (con_history && con_history->value != 0 && Com_GameDir() && Com_GameDir()[0]) {
                std::strcpy(key_lines[edit_line], "]");
                WriteHistory();
            }
        }
        history_line = edit_line;
        std::strcpy(key_lines[edit_line], "]");
        key_linepos = 1;
        // Draws at once while disconnected, so the echoed line shows before control goes back to
        // the caller.
        if (cls.state == CA_DISCONNECTED) SCR_DrawFrame();
        return;
    }
    if (key == K_BACKSPACE || (ctrl && key == 'h')) {
        if (key_linepos > 1) DeleteAt(line, --key_linepos);
        return;
    }
    if (ctrl && key == 'l') {
        Cbuf_AddText("clear\n");
        return;
    }
    if (key == K_UPARROW || key == K_KP_UPARROW || (ctrl && key == 'p')) {
        // Steps back over empty slots. With edit_line 3 and lines in slots 0 to 2, three presses
        // recall 2, 1 and 0. A fourth wraps round to 3, and the search forward from slot 4 finds
        // slot 0 again, so the oldest line stays. With no history at all the typed text is kept.
        do {
            history_line = (history_line - 1 + KEY_LINES) % KEY_LINES;
        } while (history_line != edit_line && !key_lines[history_line][1]);
        if (history_line == edit_line) {   // a full turn: the oldest line
            history_line = (edit_line + 1) % KEY_LINES;
            while (history_line != edit_line && !key_lines[history_line][1])
                history_line = (history_line + 1) % KEY_LINES;
        }
        if (history_line != edit_line)
            std::memcpy(key_lines[edit_line], key_lines[history_line], KEY_LINE_CHARS);
        key_linepos = static_cast<int>(std::strlen(key_lines[edit_line]));
        return;
    }
    if (key == K_DOWNARROW || key == K_KP_DOWNARROW || (ctrl && key == 'n')) {
        // Without a recalled line there is nothing newer to show, and the text being typed must
        // not be wiped.
        if (history_line == edit_line) return;
        do {
            history_line = (history_line + 1) % KEY_LINES;
        } while (history_line != edit_line && !key_lines[history_line][1]);
        if (history_line == edit_line) {
            std::strcpy(key_lines[edit_line], "]");
        } else {
            std::memcpy(key_lines[edit_line], key_lines[history_line], KEY_LINE_CHARS);
        }
        key_linepos = static_cast<int>(std::strlen(key_lines[edit_line]));
        return;
    }
    if (MoveCursor(key, line, key_linepos, 1)) return;
    if (key == K_DEL || key == K_KP_DEL) {
        if (key_linepos < length) DeleteAt(line, key_linepos);
        return;
    }
    if (key == K_PGUP || key == K_KP_PGUP || key == K_MWHEELUP) {
        con.display -= key == K_MWHEELUP ? 3 : 2;
        return;
    }
    if (key == K_PGDN || key == K_KP_PGDN || key == K_MWHEELDOWN) {
        con.display += key == K_MWHEELDOWN ? 3 : 2;
        // Scrolling down stops at the newest console line.
        if (con.display > con.current) con.display = con.current;
        return;
    }
    if (key == K_HOME || key == K_KP_HOME) {
        if (ctrl)
            con.display = con.current - con.totallines + 10;
        else
            key_linepos = 1;
        return;
    }
    if (key == K_END || key == K_KP_END) {
        if (ctrl)
            con.display = con.current;
        else
            key_linepos = length;
        return;
    }
}

void Key_ChatLine(int key)
{
    int length = static_cast<int>(std::strlen(chat_buffer));
    if (chat_linepos < 0) chat_linepos = 0;
    if (chat_linepos > length) chat_linepos = length;
    if (key == K_ENTER || key == K_KP_ENTER) {
        Cbuf_AddText((std::string(chat_team ? "say_team" : "say") + " \"" + chat_buffer + "\"\n").c_str());
        // Sending ends like a cancel: the key becomes escape, so the block below closes and
        // empties the chat line in both cases.
        key = K_ESCAPE;
    }
    if (key == K_ESCAPE) {
        cls.key_dest = KEY_GAME;
        chat_buffer[0] = 0;
        chat_linepos = 0;
        return;
    }
    if (key == K_HOME || key == K_KP_HOME) {
        chat_linepos = 0;
    } else if (key == K_END || key == K_KP_END) {
        chat_linepos = length;
    } else if (key == K_BACKSPACE) {
        if (chat_linepos > 0) DeleteAt(chat_buffer, --chat_linepos);
    } else if (key == K_DEL || key == K_KP_DEL) {
        if (chat_linepos < length) DeleteAt(chat_buffer, chat_linepos);
    } else {
        MoveCursor(key, chat_buffer, chat_linepos, 0);
    }
}

void Key_HandleChar(int c)
{
    const cmd_origin_scope_t player(cmd_origin_t::local);
    if (c < 32 || c > 126 || c == '`' || c == '~') return;
    // Ctrl and alt combinations are commands, not text; the console editor gets its ctrl shortcuts
    // through Key_HandleEvent instead.
    if (keys[K_CTRL].down || keys[K_ALT].down) return;
    if (Vote_MenuOpen()) {   // the vote menu's search text belongs to the menu
        Vote_MenuChar(c);
        return;
    }
    const char text[2] = {static_cast<char>(c), 0};
    if (cls.key_dest == KEY_MESSAGE) {
        InsertAt(chat_buffer, chat_linepos, 0, text, kMaxLine);
    } else if (cls.key_dest == KEY_CONSOLE || (cls.key_dest == KEY_GAME && cls.state != CA_ACTIVE)) {
        InsertAt(key_lines[edit_line], key_linepos, 1, text, kMaxLine);
    }
}

// ---------------------------------------------------------------------------------------
// Routing

void Key_HandleEvent(int key, bool down, unsigned time)
{
    const cmd_origin_scope_t player(cmd_origin_t::local);
    if (key < 0 || key >= KEY_COUNT) return;
    // A menu is waiting for a key to bind: the next press is stored as its number and has no other
    // effect, and releases are swallowed until then.
    if (key_waiting == -1) {
        if (down) key_waiting = key;
        return;
    }
    key_binding_t& k = keys[key];
    if (down) {
        // Counted before any receiver can take the key, so a repeat is recognised even for keys
        // that leave this function early.
        k.repeats++;
        if (k.repeats > 1 && !RepeatAllowed(key)) return;
        if ((key >= K_MOUSE1 && k.repeats == 1) || key == K_PAUSE) {
            if (!k.binding) Com_PrintMessage("%s is unbound, hit F4 to set.\n", Key_NumberToName(key));
        }
    } else {
        k.repeats = 0;
    }

    if (key == K_SHIFT) shift_down = down;
    if (key == '`' || key == '~') {
        if (down) Con_ToggleConsole_f();
        return;
    }

    if (key == K_F12 && down) {
        cvar_t* quit = Cvar_FindOrCreate("win_f12quit", "0", CVAR_SAVED);
        if (quit->value >= 2) {
            Cbuf_AddText("quit\n");
            return;
        }
        if (quit->value >= 1) {
            // With a value of 1, a press at 10000 arms the quit and one at 12500 quits, being 2500
            // ms later; one at 13500 would only arm it anew. The unsigned difference stays right
            // when the clock wraps.
            if (f12_armed && time - last_f12_time <= kF12QuitWindowMs) {
                Cbuf_AddText("quit\n");
            } else {
                SCR_SetCenterText("Press F12 again to quit");
                f12_armed = true;
                last_f12_time = time;
            }
            return;
        }
    }

    if (down && k.repeats == 1 && cl_sendarrows && cl_sendarrows->value != 0) {
        static constexpr std::pair<int, const char*> kArrows[] = {{K_LEFTARROW, "cmd leftarrow\n"},
                                                                  {K_RIGHTARROW, "cmd rightarrow\n"},
                                                                  {K_UPARROW, "cmd uparrow\n"},
                                                                  {K_DOWNARROW, "cmd downarrow\n"}};
        for (auto [arrow, text] : kArrows)
            if (key == arrow) Cbuf_AddText(text);
    }

    // Gets releases as well as presses, and comes ahead of the bindings so that a key it takes
    // does not also run a command.
    if (Vote_MenuKey(key, down ? 1 : 0)) return;

    // The wheel drives demo playback while the game has the keys.
    if (down && (key == K_MWHEELUP || key == K_MWHEELDOWN) && cls.key_dest == KEY_GAME && CL_DemoPlaying()) {
        CL_DemoWheel(key == K_MWHEELUP ? 1 : -1, ctrl_down(), shift_down);
        return;
    }

    if (key == K_ESCAPE) {
        if (!down) return;
        // An open inventory is put away first; the main menu then takes another press.
        if (cls.key_dest == KEY_GAME && CL_LayoutShowsInventory()) {
            Cbuf_AddText("cmd putaway\n");
            return;
        }
        switch (cls.key_dest) {
        case KEY_GAME:
        case KEY_CONSOLE: M_MenuMain_f(); break;
        case KEY_MESSAGE: Key_ChatLine(key); break;
        case KEY_MENU: M_HandleKey(key); break;
        default: BadKeyDest();
        }
        return;
    }

    k.down = down;
    if (!down) {
        if (keys_held > 0) keys_held--;
        // Releases go out whatever has the keys now, because a "+" command begun in the game must
        // end even if a menu or the console opened meanwhile.
        AddReleaseFor(key, time);
        return;
    }
    if (k.repeats == 1) keys_held++;

    // A menu gets all but its exempt keys, the console just the console keys, and the chat line
    // everything. Before the game is active, game keys are treated like console keys.
    bool editor = (cls.key_dest == KEY_MENU && !k.menu_bound) || (cls.key_dest == KEY_CONSOLE && k.console_key) ||
                  cls.key_dest == KEY_MESSAGE ||
                  (cls.key_dest == KEY_GAME && cls.state != CA_ACTIVE && k.console_key);
    if (editor) {
        int typed = shift_down ? k.shifted : key;
        switch (cls.key_dest) {
        case KEY_GAME:
        case KEY_CONSOLE: Key_ConsoleLine(typed); break;
        case KEY_MESSAGE: Key_ChatLine(typed); break;
        case KEY_MENU: M_HandleKey(typed); break;
        default: BadKeyDest();
        }
        return;
    }
    const char* b = k.binding;
    if (!b || !b[0]) return;
    // A "+" command carries the key number and time, as its release will: "+forward 119 5000" is
    // later matched by "-forward 119 5200".
    if (b[0] == '+')
        Cbuf_AddText((std::string(b) + " " + std::to_string(key) + " " + std::to_string(static_cast<int>(time)) + "\n")
                         .c_str());
    else
        Cbuf_AddText((std::string(b) + "\n").c_str());
}

void Key_ReleaseAll()
{
    keys_held = 0;
    for (int i = 0; i < KEY_COUNT; i++) {
        key_binding_t& k = keys[i];
        // Some keys are counted in repeats but never marked down, for example those taken by the
        // vote menu, so both fields are tested.
        if (!k.down && !k.repeats) continue;
        if (key_waiting != -1) {
            if (i == K_SHIFT) {
                shift_down = false;
            } else if (i != '`' && i != '~' && i != K_ESCAPE) {
                AddReleaseFor(i, 0);
            }
        }
        k.down = false;
        k.repeats = 0;
    }
}
