// Connectionless texts shared by both sides: the connect line, the first-line reader, the
// word splitter and the secure challenge answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/oob.h"

// Checks four helpers for connectionless packets: building the connect line, taking the first line
// out of a packet, splitting a line into words, and answering a secure challenge. Each test stands
// alone and passes its own character buffers, so the results depend only on the arguments. Limits
// get as much attention as normal input: short buffers, truncated headers, too many words and
// challenges that are too long.
TEST(ConnectLine, CarriesTheOptionsTheClientAnnounces)
{
    char line[1024];
    ASSERT_TRUE(OOB_FormatConnect(line, sizeof line, 32, 4321, 99, "\\name\\a", {false, false}));
    EXPECT_STREQ(line, "connect 32 4321 99 \"\\name\\a\" fps snp modstack=1 vote=1\n");
    ASSERT_TRUE(OOB_FormatConnect(line, sizeof line, 32, 1, 2, "", {true, true}));
    EXPECT_STREQ(line, "connect 32 1 2 \"\" fps snp cmp=1 dvx=1 modstack=1 vote=1\n");
    // Twenty bytes cannot hold the finished line, and the formatter reports that by returning
    // false.
    EXPECT_FALSE(OOB_FormatConnect(line, 20, 32, 1, 2, "\\name\\a", {}));
}

TEST(ConnectionlessLine, FirstLineStopsAtNewlineZeroOrTheEnd)
{
    struct row_t {
        std::string packet;
        int size;
        std::string line;
    } rows[] = {
        {"\xff\xff\xff\xffping\nrest", 64, "ping"},
        {"\xff\xff\xff\xffstatus", 64, "status"},
        {std::string("\xff\xff\xff\xff" "ab\0cd", 9), 64, "ab"},
        {"\xff\xff\xff\xff", 64, ""},
        {"\xff\xff", 64, ""},
        {"\xff\xff\xff\xff" "abcdefgh", 4, "abc"},
    };
    for (const row_t& row : rows) {
        char out[64];
        // The fill leaves no zero byte in the buffer, so the string compare below only works if
        // the reader writes its own terminator, even for an empty line.
        std::memset(out, 'Z', sizeof out);
        // The size counts the terminator: with size 4, "abcdefgh" gives "abc" and a return value
        // of 3. A packet of two bytes is shorter than the four-byte marker and gives an empty
        // line.
        int n = OOB_FirstLine(reinterpret_cast<const unsigned char*>(row.packet.data()),
                              static_cast<int>(row.packet.size()), out, row.size);
        EXPECT_EQ(std::string(out), row.line);
        EXPECT_EQ(n, static_cast<int>(row.line.size()));
    }
}

TEST(ConnectionlessLine, WordsKeepQuotedBlanksAndWholeLongWords)
{
    static char words[8][OOB_LINE_CHARS];
    std::string info = "\\name\\" + std::string(600, 'n');
    std::string line = "connect  32 \"a b\"\t\"" + info + "\" \"unterminated";
    // Runs of blanks and tabs separate words without making empty ones, and a quote that is never
    // closed still yields its word, hence five.
    ASSERT_EQ(OOB_SplitWords(line.c_str(), words, 8), 5);
    EXPECT_STREQ(words[0], "connect");
    EXPECT_STREQ(words[1], "32");
    EXPECT_STREQ(words[2], "a b");
    EXPECT_EQ(std::string(words[3]), info);
    EXPECT_STREQ(words[4], "unterminated");
    // The last argument caps the count: ten words are offered, three are stored.
    EXPECT_EQ(OOB_SplitWords("a b c d e f g h i j", words, 3), 3);
    EXPECT_EQ(OOB_SplitWords("   ", words, 3), 0);
}

TEST(SecureChallenge, AnswerLengthsAndAlphabet)
{
    struct row_t {
        std::size_t length;
        bool ok;
        std::size_t answer;
    } rows[] = {{0, true, 0}, {1, true, 4}, {2, true, 4}, {3, true, 4}, {4, true, 8}, {128, true, 172}, {129, false, 0}};
    for (const row_t& row : rows) {
        char answer[OOB_SECURE_ANSWER_CHARS];
        std::string challenge(row.length, 'k');
        EXPECT_EQ(OOB_SecureAnswer(challenge.c_str(), OOB_GAME_KEY, answer), row.ok) << row.length;
        // Three challenge bytes become four characters and a partial group is filled up: 128 bytes
        // make 43 groups, so 172 characters. A refused challenge of 129 still leaves a terminated,
        // empty answer.
        EXPECT_EQ(std::strlen(answer), row.answer) << row.length;
        EXPECT_EQ(std::strspn(answer, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
                  std::strlen(answer));
    }
}

TEST(SecureChallenge, LastGroupEncodesZeroBytesAndTheKeyMatters)
{
    char a[OOB_SECURE_ANSWER_CHARS], b[OOB_SECURE_ANSWER_CHARS], c[OOB_SECURE_ANSWER_CHARS];
    ASSERT_TRUE(OOB_SecureAnswer("A", "abcdef", a));
    // One scrambled byte then two zero bytes: the last two characters are the zero sextets.
    EXPECT_EQ(std::string(a + 2), "AA");
    ASSERT_TRUE(OOB_SecureAnswer("A", "abcdeg", b));
    ASSERT_TRUE(OOB_SecureAnswer("AB", "abcdef", c));
    EXPECT_NE(std::string(a, 2), std::string(b, 2)) << "a different key scrambles differently";
    EXPECT_EQ(std::string(c).size(), 4u);
    // Two bytes leave one zero byte in the group, so only the fourth character is a pure zero
    // sextet.
    EXPECT_EQ(c[3], 'A');
}
