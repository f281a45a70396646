// The dedicated console's front-end bridge: start-up, the emulated screen and the requests.
#include "sys/console_bridge.h"

#include "tests/support/frontend_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using dvxtest::FrontEndHost;
using dvxtest::Int32Bytes;

// Checks the console bridge both through its descriptors, with a host that plays the front end,
// and by handing request blocks straight to FrontEnd_ServeRequest. A block starts with a four-byte
// request type, which the reply overwrites with a result; the data follow at byte 4. The screen,
// the queue of typed keys and the active bridge are state shared by the whole process, so the
// fixture ends the bridge and resets the console around the tests. Text goes in through Print and
// comes back through Line, typed keys through Typed.
class ConsoleBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        FrontEnd_SignalDone();
        FrontEnd_ResetConsole();
        FrontEnd_SetLargestWindow(160, 80);
    }
    void TearDown() override { FrontEnd_SignalDone(); }

    // Opens the bridge with the given arguments after "exe"; returns what it printed.
    static std::string Open(std::vector<std::string> args)
    {
        // The insert has to come before the pointers are gathered, since it moves the strings they
        // point into. The vector is a copy owned by this call, so the pointers hold until
        // Bridge_Open returns.
        args.insert(args.begin(), "exe");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        // The closing null entry is not part of the count, which is taken from args.
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        Bridge_Open(static_cast<int>(args.size()), argv.data());
        return ::testing::internal::GetCapturedStdout();
    }

    static std::string Typed()
    {
        std::string out;
        // A negative value means that nothing is waiting. Keeping c an int tells that value apart
        // from a character, and the loop leaves the queue empty for the next check.
        for (int c; (c = Bridge_TakeTypedChar()) >= 0;) out += static_cast<char>(c);
        return out;
    }

    static void Print(const std::string& text) { Bridge_ConsoleOutput(text.data(), text.size()); }

    static std::string Line(int line) { return FrontEnd_ReadScreen(line, FRONTEND_CONSOLE_WIDTH); }
};

// The text must not be longer than the width: the subtraction is unsigned and would wrap to a huge
// count.
std::string Padded(const std::string& text) { return text + std::string(FRONTEND_CONSOLE_WIDTH - text.size(), ' '); }

// A block holding one request, served directly.
std::vector<uint8_t> Serve(int32_t type, const std::vector<uint8_t>& data, size_t* changed, size_t size = 0)
{
    // The type takes bytes 0 to 3, so the request's data begin at byte 4.
    std::vector<uint8_t> block = Int32Bytes({type});
    block.insert(block.end(), data.begin(), data.end());
    // The filler is not zero, so a zero found at the end of a reply was written by the service.
    if (size) block.resize(size, 0xAA);
    *changed = FrontEnd_ServeRequest(block.data(), block.size());
    return block;
}

// Reads four bytes, lowest first. The top byte is shifted as unsigned because a value of 128 or
// more would not fit a signed int. The caller makes sure that at + 3 lies inside the block.
int32_t Int32At(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST_F(ConsoleBridge, ArgIndexMatchesExactlyFromOne)
{
    // Argument 0 equals the wanted text and argument 1 differs just in case, so the answer 2
    // proves both rules at once.
    std::string a0 = "-HFILE", a1 = "-hfile", a2 = "-HFILE", a3 = "7";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    EXPECT_EQ(FrontEnd_ArgIndex(4, argv, "-HFILE"), 2);   // argument 0 never matches, case counts
    // With a count of 1 just argument 0 is left. Zero can mean "not found" because a match there
    // does not count.
    EXPECT_EQ(FrontEnd_ArgIndex(1, argv, "-HFILE"), 0);
    EXPECT_EQ(FrontEnd_ArgIndex(4, argv, "-HCHILD"), 0);
}

TEST_F(ConsoleBridge, WithoutAllThreeDescriptorsThereIsNoFrontEnd)
{
    FrontEndHost host;
    ASSERT_TRUE(host.Ready());
    // Args gives three pairs of an option and its value: -HFILE stands at index 0 and -HCHILD at
    // index 4, so the odd indexes are the values.
    std::vector<std::string> good = host.Args();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"+set", "dedicated", "1"},
        {good[0], good[1], good[2], good[3]},                     // no -HCHILD
        {good[2], good[3], good[4], good[5], good[0]},            // -HFILE is the last argument
        {good[0], "fd", good[2], good[3], good[4], good[5]},      // not a number
        {good[0], "-3", good[2], good[3], good[4], good[5]},
        {good[0], "0", good[2], good[3], good[4], good[5]},
    };
    for (const auto& args : cases) {
        EXPECT_EQ(Open(args), "Pelhost not present.\n");
        EXPECT_FALSE(Bridge_Active());
    }
}

TEST_F(ConsoleBridge, ServesTheFrontEndThroughItsDescriptors)
{
    for (bool pipes : {false, true}) {
        SCOPED_TRACE(pipes ? "pipes" : "eventfds");
        FrontEndHost host(65536, pipes);
        ASSERT_TRUE(host.Ready());
        // The second pass needs this: the first one leaves a screen of 80 lines with text on it.
        FrontEnd_ResetConsole();
        FrontEnd_SetLargestWindow(160, 80);
        ASSERT_EQ(Open(host.Args()), "Initializing for pelhost.\n");
        ASSERT_TRUE(Bridge_Active());
        EXPECT_EQ(FrontEnd_ScreenInfo().lines, 25);
        EXPECT_EQ(FrontEnd_ScreenInfo().columns, 80);

        // Text typed with a newline arrives as a line ended by Enter.
        ASSERT_TRUE(host.TypeText("status\n"));
        EXPECT_EQ(Typed(), "status\r");
        // The newline is turned into a carriage return in the block itself: seven characters from
        // byte 4 on, then the terminator.
        EXPECT_EQ(host.Block(4, 8), std::vector<uint8_t>({'s', 't', 'a', 't', 'u', 's', '\r', 0}));

        Print("hello\nworld");
        std::string screen;
        ASSERT_TRUE(host.ReadLines(0, 24, &screen));
        ASSERT_EQ(screen.size(), 2000u);   // 25 lines of 80 and the terminator
        EXPECT_EQ(screen.substr(0, 80), Padded("hello"));
        EXPECT_EQ(screen.substr(80, 80), Padded("world"));
        EXPECT_EQ(screen.substr(160), std::string(1840, ' '));

        int32_t cursor = -1;
        ASSERT_TRUE(host.CursorLine(&cursor));
        EXPECT_EQ(cursor, 1);

        // More lines than the screen allows: as many as it allows.
        ASSERT_TRUE(host.Resize(1000));
        EXPECT_EQ(FrontEnd_ScreenInfo().lines, 80);
        ASSERT_TRUE(host.ReadLines(0, 99, &screen));
        EXPECT_EQ(screen.size(), 80u * 80u);   // the read stops at the buffer's end

        // The bridge ends while the host still exists; the host goes out of scope at the end of
        // the pass.
        FrontEnd_SignalDone();
        EXPECT_FALSE(Bridge_Active());
    }
}

TEST_F(ConsoleBridge, TypedKeysCarryTheirCodes)
{
    struct row_t {
        char c;
        uint16_t vk, scan;
        uint32_t shift;
    };
    // Letters have the capital as their key code whatever their case, and scan codes in
    // alphabetical order: 30 for a, 30 + 25 = 55 for z. Space and minus keep the character's own
    // value in both fields.
    const row_t rows[] = {
        {'a', 'A', 30, 0}, {'A', 'A', 30, FRONTEND_SHIFT_PRESSED}, {'z', 'Z', 55, 0},
        {'1', '1', 3, 0},  {'0', '0', 2, 0},  {'\r', '\r', 28, 0},  {' ', ' ', 32, 0}, {'-', '-', '-', 0},
    };
    for (const row_t& row : rows) {
        // Press and release must carry the same codes and differ in the down flag alone.
        for (bool down : {true, false}) {
            const frontend_key_t key = FrontEnd_KeyFor(row.c, down);
            EXPECT_EQ(key.down, down);
            EXPECT_EQ(key.virtual_key, row.vk) << row.c;
            EXPECT_EQ(key.scan_code, row.scan) << row.c;
            EXPECT_EQ(key.ascii, row.c);
            EXPECT_EQ(key.control_state, row.shift) << row.c;
        }
    }
}

TEST_F(ConsoleBridge, ScreenFollowsTheConsoleOutput)
{
    Print("abc\rX");   // carriage return writes over the line
    EXPECT_EQ(Line(0), Padded("Xbc"));
    FrontEnd_ResetConsole();
    Print("ab\b\bZ");   // backspace moves back without erasing
    EXPECT_EQ(Line(0), Padded("Zb"));
    FrontEnd_ResetConsole();
    // The tab moves from column 1 to column 8, which leaves seven blanks between the letters.
    Print("a\tb");
    EXPECT_EQ(Line(0), Padded("a       b"));
    FrontEnd_ResetConsole();
    Print(std::string(78, '.') + "\tc");   // a tab near the end stops at the line's end
    EXPECT_EQ(Line(0), std::string(78, '.') + "  ");
    EXPECT_EQ(Line(1), Padded("c"));
    FrontEnd_ResetConsole();
    Print(std::string(85, 'x'));   // long lines wrap
    EXPECT_EQ(Line(0), std::string(80, 'x'));
    EXPECT_EQ(Line(1), Padded("xxxxx"));

    // Output past the last line scrolls the screen up.
    FrontEnd_ResetConsole();
    for (int i = 0; i < 30; ++i) Print("line " + std::to_string(i) + "\n");
    EXPECT_EQ(Line(0), Padded("line 6"));
    EXPECT_EQ(Line(23), Padded("line 29"));
    EXPECT_EQ(Line(24), Padded(""));
    EXPECT_EQ(FrontEnd_ScreenInfo().cursor_y, 24);

    // Shrinking keeps the top lines and keeps the cursor inside.
    ASSERT_EQ(FrontEnd_SetConsoleSize(10), 1);
    EXPECT_EQ(Line(0), Padded("line 6"));
    // The cursor was on row 24 and is pulled back to the last row of ten.
    EXPECT_EQ(FrontEnd_ScreenInfo().cursor_y, 9);
    EXPECT_EQ(FrontEnd_ReadScreen(10, 80), "");
}

TEST_F(ConsoleBridge, ResizeStaysWithinTheLargestWindow)
{
    struct row_t {
        int max_columns, max_lines, wanted;
        int result, columns, lines;
    };
    // A height above the limit is cut to it and still succeeds. Zero or less returns 0 and leaves
    // the 80 by 25 screen of the reset.
    const row_t rows[] = {
        {160, 80, 1000, 1, 80, 80},
        {160, 80, 25, 1, 80, 25},
        {60, 40, 30, 1, 60, 30},   // a narrow screen narrows the console
        {160, 80, 0, 0, 80, 25},
        {160, 80, -7, 0, 80, 25},
    };
    for (const row_t& row : rows) {
        FrontEnd_ResetConsole();
        FrontEnd_SetLargestWindow(row.max_columns, row.max_lines);
        EXPECT_EQ(FrontEnd_SetConsoleSize(row.wanted), row.result) << row.wanted;
        const frontend_screen_info_t info = FrontEnd_ScreenInfo();
        EXPECT_EQ(info.columns, row.columns) << row.wanted;
        EXPECT_EQ(info.lines, row.lines) << row.wanted;
    }
}

TEST_F(ConsoleBridge, HostileBlocksAreRefusedWithinTheirBounds)
{
    Print("data");
    size_t changed = 0;
    struct row_t {
        const char* what;
        int32_t type;
        std::vector<uint8_t> data;
        size_t size;   // 0: just the request
        int32_t result;
    };
    // A block of 4096 bytes could hold all 25 * 80 = 2000 characters, so the reversed, negative
    // and past-the-screen rows fail for their line numbers and not for lack of room.
    const row_t rows[] = {
        {"lines reversed", 3, Int32Bytes({5, 4}), 4096, 0},
        {"negative line", 3, Int32Bytes({-1, 3}), 4096, 0},
        {"line count overflows", 3, Int32Bytes({0, 0x7fffffff}), 4096, 0},
        {"past the screen", 3, Int32Bytes({25, 25}), 4096, 0},
        {"does not fit the block", 3, Int32Bytes({0, 1}), 4 + 160, 0},   // no room for the terminator
        {"numbers cut off", 3, Int32Bytes({0}), 0, 0},
        {"cursor with no room", 4, {1, 2}, 0, 0},
        {"resize with no number", 5, {}, 0, 0},
    };
    for (const row_t& row : rows) {
        std::vector<uint8_t> block = Serve(row.type, row.data, &changed, row.size);
        EXPECT_EQ(Int32At(block, 0), row.result) << row.what;
        // The count of changed bytes must stay within the block even when the request is refused.
        EXPECT_LE(changed, block.size()) << row.what;
    }

    // Exactly enough room: 160 characters and the terminator.
    std::vector<uint8_t> block = Serve(3, Int32Bytes({0, 1}), &changed, 4 + 161);
    EXPECT_EQ(Int32At(block, 0), 1);
    EXPECT_EQ(changed, block.size());
    EXPECT_EQ(std::string(block.begin() + 4, block.begin() + 8), "data");
    EXPECT_EQ(block.back(), 0);

    // Text without a terminator ends at the block's end.
    block = Serve(2, {'a', 'b', '\n'}, &changed);
    EXPECT_EQ(Int32At(block, 0), 1);
    EXPECT_EQ(changed, block.size());
    // The newline was the block's last byte, so it is converted without a terminator after it.
    EXPECT_EQ(block.back(), '\r');
    EXPECT_EQ(Typed(), "ab\r");

    // An unknown request leaves the block alone; a block too small for a type is ignored.
    block = Serve(9, {1, 2, 3}, &changed);
    // Nothing is written, not even a result, so the type 9 is still in place.
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(Int32At(block, 0), 9);
    uint8_t tiny[3] = {3, 0, 0};
    EXPECT_EQ(FrontEnd_ServeRequest(tiny, sizeof(tiny)), 0u);
}

TEST_F(ConsoleBridge, TypedTextBeyondTheQueueIsRefused)
{
    // A character takes up two queue entries, which fits a press and a release, so half the limit
    // is how many characters go in. Ten more overflow it.
    const size_t chars = FRONTEND_MAX_PENDING_KEYS / 2 + 10;
    std::vector<uint8_t> text(chars, 'k');
    text.push_back(0);
    size_t changed = 0;
    std::vector<uint8_t> block = Serve(2, text, &changed);
    // The result reports the refusal, yet the characters that did fit stay queued and can be
    // taken.
    EXPECT_EQ(Int32At(block, 0), 0);
    EXPECT_EQ(Typed().size(), FRONTEND_MAX_PENDING_KEYS / 2);
}

}  // namespace
