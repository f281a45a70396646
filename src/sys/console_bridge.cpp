// Dedicated-server console bridge: the emulated console screen fed by the engine's output,
// the typed-input queue fed by the front end, and the request thread that serves the front
// end's shared block. The request thread never calls into the engine.
#include "sys/console_bridge.h"

#include "shared/byteorder.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

constexpr int DEFAULT_MAX_COLUMNS = 160;   // largest window when there is no terminal to ask
constexpr int DEFAULT_MAX_LINES = 80;
constexpr int TAB_WIDTH = 8;
constexpr uint16_t SCAN_ENTER = 28;
constexpr int SCAN_LETTER_BIAS = 35;   // 'A' (65) is scan code 30
constexpr int SCAN_DIGIT_BIAS = 46;    // '1' (49) is scan code 3

// The console screen buffer; the window always shows the whole buffer.
struct console_screen_t {
    // Stored line by line: column x of line y is at y * columns + x. An empty vector means the
    // screen has not been created yet, which EnsureScreenLocked tests.
    std::vector<char> cells;
    int columns = 0, lines = 0;
    // Between characters the cursor always stands on a cell inside the buffer; PutCharLocked wraps
    // and scrolls at once to keep it so.
    int cursor_x = 0, cursor_y = 0;
    int max_columns = 0, max_lines = 0;   // 0: not asked yet
};

// Guards screen. Functions ending in Locked expect the caller to hold it, and since std::mutex is
// not recursive, a holder must not call the public screen functions.
std::mutex screen_lock;
console_screen_t screen;
std::mutex input_lock;
// Each typed character is queued as a key press followed by its release.
std::deque<frontend_key_t> input;

struct bridge_t {
    int block_fd = -1;
    int parent_fd = -1;   // front end -> engine: a request is waiting
    int child_fd = -1;    // engine -> front end: the answer is in the block
    int done_fd = -1;     // set when the engine exits
    pthread_t thread{};
    bool thread_started = false;
};
// Open fills in the descriptors before it starts the request thread, which then reads them without
// a lock.
bridge_t bridge;
// Keeps opening and closing apart. The request thread must not take this lock, because
// FrontEnd_SignalDone holds it while waiting for that thread to end.
std::mutex bridge_lock;
std::atomic<bool> bridge_active{false};

// Runtime-library standard output, as the front end reads the start-up messages there.
void SayOut(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void AskLargestLocked()
{
    // The terminal is asked once; later changes of its size are not followed.
    if (screen.max_columns > 0) return;
    screen.max_columns = DEFAULT_MAX_COLUMNS;
    screen.max_lines = DEFAULT_MAX_LINES;
    winsize ws{};
    // The defaults stand when standard output is no terminal or reports a zero size.
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        screen.max_columns = ws.ws_col;
        screen.max_lines = ws.ws_row;
    }
}

void EnsureScreenLocked()
{
    if (!screen.cells.empty()) return;
    AskLargestLocked();
    screen.columns = std::min(FRONTEND_CONSOLE_WIDTH, screen.max_columns);
    screen.lines = std::min(FRONTEND_START_LINES, screen.max_lines);
    screen.cells.assign(static_cast<size_t>(screen.columns) * screen.lines, ' ');
    screen.cursor_x = screen.cursor_y = 0;
}

// Also returns to column 0, so a plain '\n' needs no '\r' before it.
void NewLineLocked()
{
    screen.cursor_x = 0;
    if (++screen.cursor_y < screen.lines) return;
    // Past the last line: everything moves up one line.
    const size_t width = static_cast<size_t>(screen.columns);
    // With 80 columns and 25 lines, cells 80-1999 move to 0-1919 and the last 80 are blanked. The
    // ranges overlap, but copying forward to a lower place is well defined.
    std::move(screen.cells.begin() + width, screen.cells.end(), screen.cells.begin());
    std::fill(screen.cells.end() - width, screen.cells.end(), ' ');
    screen.cursor_y = screen.lines - 1;
}

void PutCharLocked(char c)
{
    switch (c) {
    case '\n': NewLineLocked(); return;
    case '\r': screen.cursor_x = 0; return;
    case '\b':
        if (screen.cursor_x > 0) --screen.cursor_x;
        return;
    case '\a': return;
    case '\t': {
        // Spaces up to the next stop, never past the line's end.
        const int next = std::min((screen.cursor_x / TAB_WIDTH + 1) * TAB_WIDTH, screen.columns);
        // The count is fixed before the loop because each space moves the cursor. From column 5
        // the next stop is 8, so three spaces are written; a tab that reaches the line's end wraps
        // like any other text.
        for (int spaces = next - screen.cursor_x; spaces > 0; --spaces) PutCharLocked(' ');
        return;
    }
    default: break;
    }
    screen.cells[static_cast<size_t>(screen.cursor_y) * screen.columns + screen.cursor_x] = c;
    // Wraps as soon as the last column is filled, so the next write has a valid cell. A '\n' right
    // after a full line therefore moves down a second time.
    if (++screen.cursor_x >= screen.columns) NewLineLocked();
}

// Resizes the buffer keeping its top-left contents.
void ResizeLocked(int columns, int lines)
{
    // A new width changes where every line begins, so the lines are copied one by one into a fresh
    // buffer. Both sizes must be at least 1.
    std::vector<char> cells(static_cast<size_t>(columns) * lines, ' ');
    const int keep_lines = std::min(lines, screen.lines);
    const int keep_columns = std::min(columns, screen.columns);
    for (int y = 0; y < keep_lines; ++y)
        std::memcpy(&cells[static_cast<size_t>(y) * columns], &screen.cells[static_cast<size_t>(y) * screen.columns],
                    static_cast<size_t>(keep_columns));
    screen.cells.swap(cells);
    screen.columns = columns;
    screen.lines = lines;
    // A smaller buffer may have cut off the cursor's cell; this pulls it back to the nearest one
    // left.
    screen.cursor_x = std::min(screen.cursor_x, columns - 1);
    screen.cursor_y = std::min(screen.cursor_y, lines - 1);
}

// Decimal value of the argument after a flag; 0 when absent, last, or not a descriptor.
int DescriptorArg(int argc, char** argv, const char* flag)
{
    const int index = FrontEnd_ArgIndex(argc, argv, flag);
    // Index 0 means the flag was not found, and a flag at the very end has no value to read.
    if (index == 0 || index + 1 >= argc || !argv[index + 1]) return 0;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(argv[index + 1], &end, 10);
    // The whole argument must be a number, so 12x gives 0. As 0 means absent to Bridge_Open,
    // descriptor 0 cannot be passed.
    if (errno || end == argv[index + 1] || *end || value <= 0 || value > INT_MAX) return 0;
    return static_cast<int>(value);
}

// Sets an event: eventfds take a counter increment, pipes one byte.
void SetEvent(int fd)
{
    struct stat st;
    // The front end may hand over either kind of descriptor, and the two need writes of different
    // sizes.
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        const char one = 1;
        while (write(fd, &one, 1) < 0 && errno == EINTR) {}
        return;
    }
    // An eventfd accepts only a full 8-byte integer, which it adds to its counter.
    const uint64_t one = 1;
    while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {}
}

// Spurious means there was nothing to read on a non-blocking descriptor, so waiting goes on; gone
// means end of file or a read error, which ends the request thread.
enum class event_take_t { taken, spurious, gone };

// Takes a set event (up to 8 pipe bytes at once: repeated sets merge, as with an event).
event_take_t TakeEvent(int fd)
{
    // Eight bytes are what an eventfd read requires; reading an ordinary eventfd counter also sets
    // it back to zero.
    uint64_t counter;
    for (;;) {
        const ssize_t n = read(fd, &counter, sizeof(counter));
        if (n > 0) return event_take_t::taken;
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN ? event_take_t::spurious : event_take_t::gone;
    }
}

int32_t ReadInt(const uint8_t* block, size_t offset) { return LE_ReadS32(block + offset); }
void WriteInt(uint8_t* block, size_t offset, int32_t value) { LE_WriteU32(block + offset, static_cast<uint32_t>(value)); }

// Returns the offset just past the text, so the changed line ends are written back with the
// result. Typing "hi" and a newline queues six events and turns the newline into '\r'.
size_t ServeTypeText(uint8_t* block, size_t size)
{
    size_t end = FRONTEND_DATA_OFS;
    bool all_typed = true;
    {
        std::lock_guard<std::mutex> hold(input_lock);
        for (; end < size && block[end]; ++end) {
            if (block[end] == '\n') block[end] = '\r';   // Enter, in the block too
            // Room is needed for both press and release, so a pair is never split. The loop still
            // runs on when the queue is full, to convert the remaining newlines and find the end
            // of the text.
            if (input.size() + 2 > FRONTEND_MAX_PENDING_KEYS) {
                all_typed = false;
                continue;
            }
            const char c = static_cast<char>(block[end]);
            input.push_back(FrontEnd_KeyFor(c, true));
            input.push_back(FrontEnd_KeyFor(c, false));
        }
    }
    // The result takes the place of the request type, so the type must not be read again after
    // this.
    WriteInt(block, FRONTEND_TYPE_OFS, all_typed ? 1 : 0);
    return end;
}

size_t ServeReadLines(uint8_t* block, size_t size)
{
    if (size < FRONTEND_DATA_OFS + 8) {
        WriteInt(block, FRONTEND_TYPE_OFS, 0);
        return FRONTEND_DATA_OFS;
    }
    // Widened to 64 bits so that extreme line numbers cannot overflow the subtraction or the
    // multiplication.
    const int64_t first = ReadInt(block, FRONTEND_DATA_OFS);
    const int64_t last = ReadInt(block, FRONTEND_DATA_OFS + 4);
    const int64_t count = (last - first + 1) * FRONTEND_CONSOLE_WIDTH;
    // The characters and their terminator must fit the block.
    if (first < 0 || last < first || count + 1 > static_cast<int64_t>(size - FRONTEND_DATA_OFS)) {
        WriteInt(block, FRONTEND_TYPE_OFS, 0);
        return FRONTEND_DATA_OFS;
    }
    {
        // The lock is released at the end of this scope because FrontEnd_ReadScreen takes it
        // again.
        std::lock_guard<std::mutex> hold(screen_lock);
        EnsureScreenLocked();
        if (first >= screen.lines) {
            WriteInt(block, FRONTEND_TYPE_OFS, 0);
            return FRONTEND_DATA_OFS;
        }
    }
    // May return fewer characters than asked when the last line lies below the screen, so the
    // terminator and the reply length follow text.size().
    const std::string text = FrontEnd_ReadScreen(static_cast<int>(first), static_cast<size_t>(count));
    std::memcpy(block + FRONTEND_DATA_OFS, text.data(), text.size());
    block[FRONTEND_DATA_OFS + text.size()] = 0;
    WriteInt(block, FRONTEND_TYPE_OFS, 1);
    return FRONTEND_DATA_OFS + text.size() + 1;
}

size_t ServeCursor(uint8_t* block, size_t size)
{
    if (size < FRONTEND_DATA_OFS + 4) {
        WriteInt(block, FRONTEND_TYPE_OFS, 0);
        return FRONTEND_DATA_OFS;
    }
    WriteInt(block, FRONTEND_DATA_OFS, FrontEnd_ScreenInfo().cursor_y);
    WriteInt(block, FRONTEND_TYPE_OFS, 1);
    return FRONTEND_DATA_OFS + 4;
}

size_t ServeResize(uint8_t* block, size_t size)
{
    // The line count is read only if the block is long enough to hold it; a short block gets
    // result 0.
    const int result = size < FRONTEND_DATA_OFS + 4 ? 0 : FrontEnd_SetConsoleSize(ReadInt(block, FRONTEND_DATA_OFS));
    WriteInt(block, FRONTEND_TYPE_OFS, result);
    // Only the result is written back; the data after it is unchanged.
    return FRONTEND_DATA_OFS;
}

// Ties a request type to its function. serve returns the number of bytes to write back, counted
// from the start of the block.
struct request_handler_t {
    int32_t type;
    size_t (*serve)(uint8_t* block, size_t size);
};
constexpr request_handler_t request_handlers[] = {
    {FRONTEND_REQ_TYPE_TEXT, ServeTypeText},
    {FRONTEND_REQ_READ_LINES, ServeReadLines},
    {FRONTEND_REQ_CURSOR, ServeCursor},
    {FRONTEND_REQ_RESIZE, ServeResize},
};

// Copies the block in, serves it, writes the changed bytes back. The copy keeps a front end
// that shrinks or rewrites its block meanwhile from reaching our memory. False when the
// block cannot be read or written.
bool ServeBlock(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(FRONTEND_DATA_OFS)) return false;
    const size_t size = std::min(static_cast<size_t>(st.st_size), FRONTEND_MAX_BLOCK);
    std::vector<uint8_t> block(size);
    // pread and pwrite name their offset, so the file position, which may be shared with the front
    // end, is neither used nor moved.
    const ssize_t got = pread(fd, block.data(), size, 0);
    // The signed comparison also catches the -1 of a failed read.
    if (got < static_cast<ssize_t>(FRONTEND_DATA_OFS)) return false;
    // A short read shrinks the copy, so the handlers see only bytes that really came from the
    // block.
    block.resize(static_cast<size_t>(got));
    const size_t changed = FrontEnd_ServeRequest(block.data(), block.size());
    // An unknown request changes nothing and counts as served, so the front end still gets its
    // answer event.
    return changed == 0 || pwrite(fd, block.data(), changed, 0) == static_cast<ssize_t>(changed);
}

// Waits for a request or the done event and serves one request at a time. It ends by itself when a
// descriptor fails or the block cannot be used.
void* RequestThread(void*)
{
    for (;;) {
        pollfd fds[2] = {{bridge.parent_fd, POLLIN, 0}, {bridge.done_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Looked at before the request, so that exiting wins when both are set.
        if (fds[1].revents) break;   // the engine is exiting
        if (fds[0].revents & (POLLNVAL | POLLERR)) break;
        // Pending input comes before a hang-up: a request left in a pipe is still served after the
        // front end has closed its end.
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & POLLHUP) break;   // the front end closed its end
            continue;
        }
        // The event is taken before the block is read, so one set during the serving stays pending
        // for the next round.
        const event_take_t taken = TakeEvent(bridge.parent_fd);
        if (taken == event_take_t::gone) break;
        if (taken == event_take_t::spurious) continue;
        if (!ServeBlock(bridge.block_fd)) {
            SayOut("Invalid hfileBuffer\n");
            break;
        }
        // Set only after the block is written, so a front end that waits for it finds the complete
        // answer.
        SetEvent(bridge.child_fd);
    }
    return nullptr;
}

// Adds the flag to those already set, so programs started later through exec do not inherit the
// descriptor and hold a pipe open.
void KeepFromChildren(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace

int FrontEnd_ArgIndex(int argc, char** argv, const char* name)
{
    if (!argv || !name) return 0;
    // Starts after the program name, which leaves 0 free to mean not found.
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], name) == 0) return i;
    return 0;
}

frontend_key_t FrontEnd_KeyFor(char c, bool down)
{
    const auto u = static_cast<unsigned char>(c);
    frontend_key_t key{};
    key.down = down;
    // Both cases of a letter share the upper-case code: 'a' and 'A' give virtual key 65 and scan
    // code 65 - 35 = 30, and only the shift flag and ascii tell them apart.
    key.virtual_key = static_cast<uint16_t>((u >= 'a' && u <= 'z') ? u - ('a' - 'A') : u);
    if (u == '\r') key.scan_code = SCAN_ENTER;
    else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) key.scan_code = static_cast<uint16_t>(key.virtual_key - SCAN_LETTER_BIAS);
    else if (u >= '0' && u <= '9') key.scan_code = static_cast<uint16_t>(u - SCAN_DIGIT_BIAS);
    else key.scan_code = u;
    key.ascii = c;
    key.control_state = (u >= 'A' && u <= 'Z') ? FRONTEND_SHIFT_PRESSED : 0;
    return key;
}

size_t FrontEnd_ServeRequest(uint8_t* block, size_t size)
{
    // Each handler writes its result into the type field without a check of its own, so the block
    // must hold at least that.
    if (!block || size < FRONTEND_DATA_OFS) return 0;
    const int32_t type = ReadInt(block, FRONTEND_TYPE_OFS);
    for (const request_handler_t& handler : request_handlers)
        if (handler.type == type) return handler.serve(block, size);
    return 0;   // unknown request: the block is left as it is
}

int FrontEnd_SetConsoleSize(int lines)
{
    std::lock_guard<std::mutex> hold(screen_lock);
    EnsureScreenLocked();
    // A request above the limit is lowered to it and still succeeds; below 1 line the function
    // returns 0 and the screen stays as it was.
    lines = std::min(lines, screen.max_lines);
    const int columns = std::min(FRONTEND_CONSOLE_WIDTH, screen.max_columns);
    if (lines < 1 || columns < 1) return 0;
    ResizeLocked(screen.columns, lines);
    ResizeLocked(columns, lines);
    return 1;
}

frontend_screen_info_t FrontEnd_ScreenInfo()
{
    std::lock_guard<std::mutex> hold(screen_lock);
    EnsureScreenLocked();
    return {screen.columns, screen.lines, screen.cursor_x, screen.cursor_y, screen.max_columns, screen.max_lines};
}

void FrontEnd_SetLargestWindow(int columns, int lines)
{
    std::lock_guard<std::mutex> hold(screen_lock);
    EnsureScreenLocked();
    // Only the limits change here; the present buffer keeps its size until the next
    // FrontEnd_SetConsoleSize.
    screen.max_columns = std::max(columns, 1);
    screen.max_lines = std::max(lines, 1);
}

std::string FrontEnd_ReadScreen(int first_line, size_t count)
{
    std::lock_guard<std::mutex> hold(screen_lock);
    EnsureScreenLocked();
    if (first_line < 0 || first_line >= screen.lines) return {};
    const size_t start = static_cast<size_t>(first_line) * screen.columns;
    // The count may run across lines, which follow each other without line breaks. The start lies
    // inside the buffer, so the subtraction cannot wrap.
    const size_t n = std::min(count, screen.cells.size() - start);
    return std::string(screen.cells.data() + start, n);
}

void FrontEnd_ResetConsole()
{
    {
        std::lock_guard<std::mutex> hold(screen_lock);
        // The limits go back to 0 as well, so the next use asks the terminal again and builds a
        // blank screen.
        screen = console_screen_t{};
    }
    std::lock_guard<std::mutex> hold(input_lock);
    input.clear();
}

void Bridge_ConsoleOutput(const char* text, size_t length)
{
    if (!text) return;
    // Held for the whole text, so a reader never sees half of one call's output.
    std::lock_guard<std::mutex> hold(screen_lock);
    EnsureScreenLocked();
    for (size_t i = 0; i < length; ++i) PutCharLocked(text[i]);
}

int Bridge_TakeTypedChar()
{
    std::lock_guard<std::mutex> hold(input_lock);
    while (!input.empty()) {
        const frontend_key_t key = input.front();
        input.pop_front();
        // Presses are dropped, so each typed character comes out once. The unsigned cast keeps a
        // byte such as 0xE9 at 233, apart from the -1 for an empty queue.
        if (!key.down) return static_cast<unsigned char>(key.ascii);   // the console reads key releases
    }
    return -1;
}

bool Bridge_Active() { return bridge_active.load(); }

void Bridge_Open(int argc, char** argv)
{
    std::lock_guard<std::mutex> hold(bridge_lock);
    // A second call while the bridge is running changes nothing.
    if (bridge_active.load()) return;
    const int block_fd = DescriptorArg(argc, argv, "-HFILE");
    const int parent_fd = DescriptorArg(argc, argv, "-HPARENT");
    const int child_fd = DescriptorArg(argc, argv, "-HCHILD");
    // All three descriptors are needed; with one missing the engine runs on without a bridge.
    if (!block_fd || !parent_fd || !child_fd) {
        SayOut("Pelhost not present.\n");
        return;
    }
    SayOut("Initializing for pelhost.\n");
    bridge.block_fd = block_fd;
    bridge.parent_fd = parent_fd;
    bridge.child_fd = child_fd;
    for (int fd : {block_fd, parent_fd, child_fd}) KeepFromChildren(fd);

    // This event is the way to wake the request thread from its endless poll when the engine
    // exits.
    bridge.done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (bridge.done_fd < 0) {
        SayOut("Couldn't create heventDone\n");
        return;
    }
    if (pthread_create(&bridge.thread, nullptr, RequestThread, nullptr) != 0) {
        close(bridge.done_fd);
        // Back to -1, so a later FrontEnd_SignalDone finds nothing to close.
        bridge.done_fd = -1;
        SayOut("Couldn't create PELHOST thread\n");
        return;
    }
    bridge.thread_started = true;
    bridge_active.store(true);
    FrontEnd_SetConsoleSize(FRONTEND_START_LINES);
}

void FrontEnd_SignalDone()
{
    std::lock_guard<std::mutex> hold(bridge_lock);
    // Covers both a bridge that never opened and a second call, since closing sets the descriptor
    // to -1.
    if (bridge.done_fd < 0) return;
    SetEvent(bridge.done_fd);
    // A thread cannot join itself, so the wait is skipped when the request thread is the caller.
    if (bridge.thread_started && !pthread_equal(bridge.thread, pthread_self())) {
        pthread_join(bridge.thread, nullptr);
        bridge.thread_started = false;
    }
    // Closed only after the join, because until then the thread may still be polling this
    // descriptor.
    close(bridge.done_fd);
    bridge.done_fd = -1;
    bridge_active.store(false);
}
