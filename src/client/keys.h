// Keys and bindings: key numbers and names, the routing of key events by destination, the
// bindings and their commands, the console input line with history and completion, and the
// chat line.
#pragma once

#include <cstdio>

enum key_number_t : int {
    K_TAB = 9,
    K_ENTER = 13,
    K_ESCAPE = 27,
    K_SPACE = 32,
    K_SEMICOLON = 59,
    K_BACKSPACE = 127,
    K_UPARROW = 128,
    K_DOWNARROW = 129,
    K_LEFTARROW = 130,
    K_RIGHTARROW = 131,
    K_ALT = 132,
    K_CTRL = 133,
    K_SHIFT = 134,
    K_F1 = 135,
    K_F12 = 146,
    K_INS = 147,
    K_DEL = 148,
    K_PGDN = 149,
    K_PGUP = 150,
    K_HOME = 151,
    K_END = 152,
    K_KP_HOME = 160,
    K_KP_UPARROW = 161,
    K_KP_PGUP = 162,
    K_KP_LEFTARROW = 163,
    K_KP_5 = 164,
    K_KP_RIGHTARROW = 165,
    K_KP_END = 166,
    K_KP_DOWNARROW = 167,
    K_KP_PGDN = 168,
    K_KP_ENTER = 169,
    K_KP_INS = 170,
    K_KP_DEL = 171,
    K_KP_SLASH = 172,
    K_KP_MINUS = 173,
    K_KP_PLUS = 174,
    K_MOUSE1 = 200,
    K_MOUSE2 = 201,
    K_MOUSE3 = 202,
    K_JOY1 = 203,
    K_AUX1 = 207,
    K_MWHEELDOWN = 239,
    K_MWHEELUP = 240,
    K_MOUSE4 = 241,
    K_MOUSE5 = 242,
    K_MWHEELLEFT = 243,
    K_MWHEELRIGHT = 244,
    K_PAUSE = 255,
};

constexpr int KEY_COUNT = 256;
constexpr int KEY_LINES = 32;         // the edit line and the history ring
constexpr int KEY_LINE_CHARS = 256;   // each starts with the prompt ']'
constexpr int KEY_MAX_BINDING = 1024;

struct key_binding_t {
    char* binding;   // zone copy, or null
    bool down;
    int repeats;     // presses since the last release
    bool console_key;
    bool menu_bound;
    int shifted;
};

extern key_binding_t keys[KEY_COUNT];
extern int key_waiting;   // a menu sets -1 to receive the next press

// The console input line and its history.
extern char key_lines[KEY_LINES][KEY_LINE_CHARS];
extern int edit_line;
extern int history_line;
extern int key_linepos;

// The chat line.
extern char chat_buffer[KEY_LINE_CHARS];
extern int chat_linepos;
extern bool chat_team;

void Key_Startup();
// Frees every binding and the saved copy and forgets the key cvars: they live in the core's
// memory, which a core restart gives up, so a new start must begin with none.
void Key_Shutdown();
// Reads the history file of the game folder (once a game folder exists).
void Key_LoadHistory();
void Key_HandleEvent(int key, bool down, unsigned time);
void Key_HandleChar(int c);   // a typed character from the window
void Key_ReleaseAll();
int Key_NameToNumber(const char* name);
const char* Key_NumberToName(int key);
void Key_Bind(int key, const char* text);
void Key_SaveBindings(FILE* f);
// The player's own bindings while the client plays in another game folder.
void Key_SnapshotBindings();
bool Key_HasSnapshot();
const char* Key_SnapshotBinding(int key);
void Key_RestoreSavedBindings(bool free_copy);
void Key_ConsoleLine(int key);
void Key_ChatLine(int key);
void Key_CompleteCommand();
void Key_ClearConsoleLine();
