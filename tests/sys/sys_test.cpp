// System layer: the command-line split and the dedicated console's typed lines.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "sys/sys.h"

namespace {
// Feeds the system layer raw input and checks what it makes of it: a command line split into
// words, and typed bytes gathered into lines. Sys_ConsoleReset points the console at a pipe or a
// pseudo-terminal, the tests write keys into the other end, and Sys_ReadConsoleLine hands back a
// line once it is complete. The console is shared by the process, so both fixtures return it to
// the standard descriptors.
std::vector<std::string> Split(std::vector<std::string> words)
{
    // The program's path comes back from the split as "exe". The list has no closing null entry,
    // so the split has to go by the count.
    std::vector<char*> argv{const_cast<char*>("/path/to/drovack_dvx")};
    for (std::string& w : words) argv.push_back(w.data());
    return Sys_SplitArgs(static_cast<int>(argv.size()), argv.data());
}

TEST(SysArgs, SeparatorsSplitAndQuotesStay)
{
    // Quotes do not group: the blank inside them still splits, and the quote marks stay on the two
    // halves.
    std::vector<std::string> expected = {"exe", "+set", "basedir", "\"my", "folder\"", "a", "b"};
    EXPECT_EQ(Split({"+set", "basedir", "\"my folder\"", "a\tb"}), expected);
    // Bytes 0xe9 and 0x7f act as separators, and a word made of nothing else yields no argument.
    const char high[] = {'x', static_cast<char>(0xe9), 'y', 0};
    EXPECT_EQ(Split({high, "\x7f"}), (std::vector<std::string>{"exe", "x", "y"}));
}

TEST(SysArgs, AtMost128Arguments)
{
    // With the program's name there are 201 arguments; the name and the first 127 words remain.
    std::vector<std::string> words(200, "w");
    std::vector<std::string> args = Split(words);
    EXPECT_EQ(args.size(), 128u);
    EXPECT_EQ(args[0], "exe");
}

class ConsoleInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(fds_), 0);
        Sys_ConsoleReset(fds_[0], STDOUT_FILENO);
    }
    void TearDown() override
    {
        close(fds_[0]);
        // A test that has already closed the writing end sets it to -1, so it is not closed twice.
        if (fds_[1] >= 0) close(fds_[1]);
        Sys_ConsoleReset(STDIN_FILENO, STDOUT_FILENO);
    }
    void Type(const std::string& text) { ASSERT_EQ(write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        while (const char* line = Sys_ReadConsoleLine()) lines.push_back(line);
        return lines;
    }
    int fds_[2] = {-1, -1};
};

TEST_F(ConsoleInput, CompleteLinesOnlyAndEmptyLinesSkipped)
{
    // The unfinished "sec" is kept between reads until "ond" and its line end arrive.
    Type("first\n\n\r\nsec");
    EXPECT_EQ(Lines(), std::vector<std::string>{"first"});
    Type("ond\r\n");
    EXPECT_EQ(Lines(), std::vector<std::string>{"second"});
    EXPECT_EQ(Lines(), std::vector<std::string>{});   // nothing waiting: no block
}

TEST_F(ConsoleInput, LongLinesKeep254AndBackspaceEdits)
{
    // The 46 characters over the limit are dropped and do not turn up as a second line.
    Type(std::string(300, 'k') + "\n");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(254, 'k'));
    Type("\b\bab\bc\x01\n");   // backspace on an empty line does nothing; control bytes are ignored
    EXPECT_EQ(Lines(), std::vector<std::string>{"ac"});
}

TEST_F(ConsoleInput, EndOfInputMeansNoMoreLines)
{
    Type("last\n");
    close(fds_[1]);
    fds_[1] = -1;
    EXPECT_EQ(Lines(), std::vector<std::string>{"last"});
    EXPECT_EQ(Lines(), std::vector<std::string>{});
}

// A terminal: the console echoes keys itself and keeps a half-typed line below the output.
class TerminalConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // Output goes to a pipe of its own, so Screen sees what the console writes and not an echo
        // made by the terminal.
        ASSERT_EQ(pipe(out_), 0);
        Sys_ConsoleReset(slave_, out_[1]);
    }
    void TearDown() override
    {
        // The console lets go of the descriptors before they are closed.
        Sys_ConsoleReset(STDIN_FILENO, STDOUT_FILENO);
        for (int fd : {master_, slave_, out_[0], out_[1]}) close(fd);
    }
    void Type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    // Reads until the console has been read once after the keys arrive; a loaded machine may
    // take long to pass them through the terminal.
    const char* ReadLine()
    {
        for (auto deadline = Deadline(); std::chrono::steady_clock::now() < deadline;) {
            if (const char* line = Sys_ReadConsoleLine()) return line;
            usleep(1000);
        }
        return nullptr;
    }
    static std::chrono::steady_clock::time_point Deadline() { return std::chrono::steady_clock::now() + std::chrono::seconds(60); }
    std::string Screen()
    {
        std::string out;
        char chunk[512];
        pollfd p{out_[0], POLLIN, 0};
        // A zero timeout ends the loop once the pipe is empty; a plain read would block there, as
        // the writing end is still open.
        while (poll(&p, 1, 0) > 0) {
            ssize_t n = read(out_[0], chunk, sizeof chunk);
            if (n <= 0) break;
            out.append(chunk, static_cast<std::size_t>(n));
        }
        return out;
    }
    int master_ = -1, slave_ = -1;
    int out_[2] = {-1, -1};
};

TEST_F(TerminalConsole, EchoesKeysAndKeepsAHalfTypedLineBelowOutput)
{
    // The literal is split because the hex escape would otherwise take in the c as another digit.
    Type("ab\x7f" "c\n");
    const char* line = ReadLine();
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "ac");
    // An erased character is echoed as back, blank, back, and Enter as a carriage return with a
    // newline.
    EXPECT_EQ(Screen(), "ab\b \bc\r\n");

    Type("par");
    std::string echoed;
    // The keys may arrive in pieces, so the echo is collected over several reads, none of which
    // may return a line.
    for (auto deadline = Deadline(); echoed != "par" && std::chrono::steady_clock::now() < deadline;) {
        EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);
        echoed += Screen();
        usleep(1000);
    }
    EXPECT_EQ(echoed, "par");
    Sys_ConsoleOutput("news\n");
    // The three typed characters are blanked, the output takes their row, and they are written
    // again below it.
    EXPECT_EQ(Screen(), "\r   \rnews\npar");
}
}  // namespace
