// Dedicated-server console bridge: a front-end program (pelhost) that started the engine
// with a shared block and two event descriptors types text into the dedicated console and
// reads its screen back. The console's screen is mirrored here from what the engine writes
// to standard output; typed text is queued for Sys_ReadConsoleLine.
//
// Descriptors arrive in the arguments in place of handles: "-HFILE <fd>" a shared-memory
// descriptor of the block, "-HPARENT <fd>" an eventfd (or pipe read end) the front end
// signals when a request is in the block, "-HCHILD <fd>" an eventfd (or pipe write end) the
// engine signals when it has answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Block layout: a 32-bit request type in, the 32-bit result out, then the request data.
constexpr size_t FRONTEND_TYPE_OFS = 0;
constexpr size_t FRONTEND_DATA_OFS = 4;
constexpr int FRONTEND_CONSOLE_WIDTH = 80;   // character cells of a screen line
constexpr int FRONTEND_START_LINES = 25;

enum frontend_request_t : int32_t {
    FRONTEND_REQ_TYPE_TEXT = 2,    // zero-terminated text typed into the console
    FRONTEND_REQ_READ_LINES = 3,   // first and last line in, the characters out
    FRONTEND_REQ_CURSOR = 4,       // the cursor's line out
    FRONTEND_REQ_RESIZE = 5,       // lines wanted in
};

// Start-up of the dedicated console's bridge (Sys_Startup): looks for the three flags and
// starts the request thread, or prints "Pelhost not present." and leaves the console alone.
void Bridge_Open(int argc, char** argv);
// Sets the done event, ending the request thread (Sys_Exit, Sys_Fatal). Safe to call twice
// or when the bridge never opened.
void FrontEnd_SignalDone();
inline void Bridge_SignalDone() { FrontEnd_SignalDone(); }
bool Bridge_Active();

// Everything the engine writes to the dedicated console's output, byte for byte (erasing
// and echo sequences included), so the front end reads the same screen the operator sees.
void Bridge_ConsoleOutput(const char* text, size_t length);
// The next character the front end typed (a key release) as 0..255, or -1 when none is
// waiting. Called by the main thread's console reader.
int Bridge_TakeTypedChar();

// Index (1 or more) of the first argument equal to name; 0 when there is none.
int FrontEnd_ArgIndex(int argc, char** argv, const char* name);
// Resizes the console to lines high and 80 wide, within the largest size allowed.
int FrontEnd_SetConsoleSize(int lines);
// Answers the request in a copy of the shared block; returns how many bytes from the start
// of the block must be written back (0: the block is unchanged).
size_t FrontEnd_ServeRequest(uint8_t* block, size_t size);
// Blocks larger than this are served from their first FRONTEND_MAX_BLOCK bytes.
constexpr size_t FRONTEND_MAX_BLOCK = 4u << 20;
// Typed key events waiting at most; text beyond is refused.
constexpr size_t FRONTEND_MAX_PENDING_KEYS = 65536;

// A key event put into the console input for one typed character.
struct frontend_key_t {
    bool down;
    uint16_t virtual_key;
    uint16_t scan_code;
    char ascii;
    uint32_t control_state;   // FRONTEND_SHIFT_PRESSED for an upper-case letter
};
constexpr uint32_t FRONTEND_SHIFT_PRESSED = 0x0010;
frontend_key_t FrontEnd_KeyFor(char c, bool down);

// The emulated console screen, for the request thread and the tests.
struct frontend_screen_info_t {
    int columns, lines;        // buffer size
    int cursor_x, cursor_y;
    int max_columns, max_lines;   // largest window allowed
};
frontend_screen_info_t FrontEnd_ScreenInfo();
// Largest window size, from the terminal when standard output is one; settable for tests.
void FrontEnd_SetLargestWindow(int columns, int lines);
// Characters of the screen from column 0 of a line on, stopping at the buffer's end.
std::string FrontEnd_ReadScreen(int first_line, size_t count);
// Clears the screen and the typed-input queue (start-up and tests).
void FrontEnd_ResetConsole();
