// Shared helper library: tokenizer, bounded formatting, comparison and info strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/shared.h"

namespace {
// Tests the text helpers: tokenizer, bounded formatting, case-blind comparison and info strings.
// Library messages arrive through the Shared_Print hook and are gathered in this string, so tests
// can compare the exact wording. The fixture empties it and installs the hook before each test; a
// test with several steps clears it again in between.
std::string printed;
void CapturePrint(const char* text) { printed += text; }

class SharedText : public ::testing::Test {
protected:
    void SetUp() override
    {
        printed.clear();
        Shared_Print = CapturePrint;
    }
};

TEST_F(SharedText, TokensSkipCommentsAndKeepQuotedWords)
{
    const char* text = "// a comment line\n  \"two words\" next";
    const char* cursor = text;
    EXPECT_STREQ(Com_NextToken(&cursor), "two words");
    EXPECT_STREQ(Com_NextToken(&cursor), "next");
    // At the end of the text the token is empty and the cursor becomes null. The null cursor is
    // what tells the end apart from an empty token.
    EXPECT_STREQ(Com_NextToken(&cursor), "");
    EXPECT_EQ(cursor, nullptr);
    EXPECT_STREQ(Com_NextToken(&cursor), "");   // a null cursor stays null
    EXPECT_EQ(cursor, nullptr);
}

TEST_F(SharedText, OverlongTokensBecomeEmptyButArePassedOver)
{
    std::string text(200, 'a');
    text += " tail";
    const char* cursor = text.c_str();
    EXPECT_STREQ(Com_NextToken(&cursor), "");
    // The cursor stops right behind the 200 characters, so the rest of an overlong word is not
    // read as another token.
    EXPECT_EQ(cursor, text.c_str() + 200);
    EXPECT_STREQ(Com_NextToken(&cursor), "tail");

    // 127 characters is the longest token that fits; the quoted word of 128 below is already
    // refused.
    std::string fits(127, 'b');
    cursor = fits.c_str();
    EXPECT_EQ(std::string(Com_NextToken(&cursor)), fits);

    std::string quoted = "\"" + std::string(128, 'c') + "\" x";
    cursor = quoted.c_str();
    EXPECT_STREQ(Com_NextToken(&cursor), "");
    EXPECT_STREQ(Com_NextToken(&cursor), "x");
}

TEST_F(SharedText, OpenQuoteEndsTheText)
{
    const char* text = "\"left open";
    const char* cursor = text;
    EXPECT_STREQ(Com_NextToken(&cursor), "left open");
    // The missing quote leaves the cursor on the terminator, not null; only the next call reports
    // the end.
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(*cursor, 0);
    EXPECT_STREQ(Com_NextToken(&cursor), "");
    EXPECT_EQ(cursor, nullptr);
}

TEST_F(SharedText, HighBytesSeparateTokens)
{
    // The byte 0xe9 acts like a space between the tokens. The cast is needed because the value
    // does not fit a signed char.
    const char text[] = {'a', 'b', static_cast<char>(0xe9), 'c', 0};
    const char* cursor = text;
    EXPECT_STREQ(Com_NextToken(&cursor), "ab");
    EXPECT_STREQ(Com_NextToken(&cursor), "c");
}

TEST_F(SharedText, SprintfNeverWritesPastItsDestination)
{
    char dest[8];
    std::memset(dest, 'x', sizeof dest);
    Com_sprintf(dest, sizeof dest, "%s", "abcdefghijklmnopqrst");
    EXPECT_STREQ(dest, "abcdefg");
    // The message gives the full length of 20 and the buffer size of 8; seven characters and the
    // terminator were kept.
    EXPECT_EQ(printed, "Com_sprintf: overflow of 20 in 8\n");

    printed.clear();
    // A text this long is reported with the length -1, yet the buffer still receives its first 15
    // characters.
    std::string huge(70000, 'h');
    char big[16];
    Com_sprintf(big, sizeof big, "%s", huge.c_str());
    EXPECT_EQ(std::string(big), std::string(15, 'h'));
    EXPECT_EQ(printed, "Com_sprintf: overflow of -1 in 16\n");

    printed.clear();
    // With size 0 there is no room even for a terminator, and no overflow is reported.
    Com_sprintf(dest, 0, "%s", "ignored");
    EXPECT_EQ(printed, "");
}

TEST_F(SharedText, FormatTempCutsAt1023)
{
    std::string huge(2000, 'z');
    // 1023 characters and the terminator make 1024 bytes.
    EXPECT_EQ(std::strlen(Com_FormatTemp("%s", huge.c_str())), 1023u);
}

TEST_F(SharedText, ComparisonFoldsLettersAndOrdersByUnsignedCharacters)
{
    struct row_t {
        const char* a;
        const char* b;
        int result;
    };
    // "Z" becomes "z" (122) and so sorts after "[" (91), while unfolded it would be 90 and sort
    // before it. "\xe9" counts as 233, not as a negative number, and so comes after "a".
    const row_t rows[] = {
        {"Hello", "hELLO", 0}, {"Hello", "Help", -1}, {"Use Rifle", "use rifle", 0}, {"a", "b", -1},
        {"b", "A", 1},         {"ab", "abc", -1},    {"abc", "ab", 1},                {"", "", 0},
        {"\xe9", "a", 1},      {"Z", "[", 1},         // letters fold to lower case before ordering
        {"[", "{", -1},        {"_", "a", -1},        // only A-Z fold
        {"abc", "ABD", -1},    {"Map", "mAP", 0},
    };
    for (const row_t& row : rows) EXPECT_EQ(Com_CompareNoCase(row.a, row.b), row.result) << row.a << " vs " << row.b;
    EXPECT_EQ(Com_CompareNoCaseN("abcX", "ABCy", 3), 0);
    // The fourth character is now compared, and x sorts before y.
    EXPECT_EQ(Com_CompareNoCaseN("abcX", "ABCy", 4), -1);
    char text[] = "MiXeD 1";
    EXPECT_STREQ(Com_LowerCase(text), "mixed 1");
    char out[32];
    // The cut is made at the first dot, so both extensions go.
    Com_CutExtension("maps/box.bsp.bak", out);
    EXPECT_STREQ(out, "maps/box");
}

TEST_F(SharedText, ByteOrderHelpers)
{
    EXPECT_EQ(Com_ReverseBytes16(0x1234), 0x3412);
    // The value comes back unchanged, as expected on a little-endian machine.
    EXPECT_EQ(Com_NativeLong(0x12345678), 0x12345678);
}

TEST_F(SharedText, InfoStoreRefusesUnsafeText)
{
    struct row_t {
        const char* key;
        const char* value;
        const char* message;
    };
    // 64 characters is one too many, as the limit is below 64. The string is named because the
    // table keeps only a pointer into it.
    const std::string long_value(64, 'v');
    const row_t rows[] = {
        {"a\\b", "v", "Can't use keys or values with a \\\n"},
        {"k", "v\\w", "Can't use keys or values with a \\\n"},
        {"k;", "v", "Can't use keys or values with a semicolon\n"},
        {"k\"", "v", "Can't use keys or values with a \"\n"},
        {"k", "v\"", "Can't use keys or values with a \"\n"},
        {"k", long_value.c_str(), "Keys and values must be < 64 characters.\n"},
    };
    for (const row_t& row : rows) {
        // Each row starts from a fresh string, which a refused store must leave as it was.
        char info[MAX_INFO_STRING] = "\\name\\player";
        printed.clear();
        Info_Store(info, row.key, row.value);
        EXPECT_EQ(printed, row.message) << row.key << " " << row.value;
        EXPECT_STREQ(info, "\\name\\player");
    }
}

TEST_F(SharedText, InfoStoreReplacesRemovesAndReduces)
{
    char info[MAX_INFO_STRING] = "";
    Info_Store(info, "name", "one");
    Info_Store(info, "rate", "25000");
    // Replacing removes the old pair and appends the new one, so name moves behind rate.
    Info_Store(info, "name", "two");
    EXPECT_STREQ(info, "\\rate\\25000\\name\\two");
    Info_Store(info, "msg", "a;b");   // only keys refuse semicolons
    EXPECT_STREQ(Info_Lookup(info, "msg"), "a;b");
    // An empty value removes the key and stores nothing in its place.
    Info_Store(info, "rate", "");
    EXPECT_STREQ(info, "\\name\\two\\msg\\a;b");
    const char accented[] = {'c', 'a', 'f', static_cast<char>(0xe9), 0};   // 0xe9 & 127 = 'i'
    Info_Store(info, "cafe", accented);
    EXPECT_STREQ(Info_Lookup(info, "cafe"), "cafi");
}

TEST_F(SharedText, InfoStoreRefusesPastTheLengthLimit)
{
    char info[MAX_INFO_STRING] = "";
    std::string value(60, 'v');
    // Each pair takes 64 characters: two backslashes, a two-letter key and 60 of value. Seven make
    // 448, and an eighth would make 512, over the limit of 511.
    for (int i = 0; i < 7; i++) Info_Store(info, ("k" + std::to_string(i)).c_str(), value.c_str());
    std::size_t before = std::strlen(info);
    printed.clear();
    Info_Store(info, "k7", value.c_str());
    // The old k0 pair is taken out first, so the length drops to 384 and returns to 448.
    Info_Store(info, "k0", value.c_str());   // replacing an existing key still fits
    EXPECT_EQ(printed, "Info string length exceeded\n");
    EXPECT_EQ(std::strlen(info), before);
    EXPECT_LE(std::strlen(info), 511u);
}

TEST_F(SharedText, InfoLookupMatchesKeysOnly)
{
    const char* info = "\\name\\player\\skin\\name";
    EXPECT_STREQ(Info_Lookup(info, "name"), "player");
    // "player" is present only as a value, so looking it up as a key finds nothing.
    EXPECT_STREQ(Info_Lookup(info, "player"), "");
    EXPECT_STREQ(Info_Lookup(info, "skin"), "name");
    // A key with no value after it gives an empty string.
    EXPECT_STREQ(Info_Lookup("\\dangling", "dangling"), "");
    // Two results stay valid together.
    const char* a = Info_Lookup(info, "name");
    // a is checked only after this second lookup; with one shared result buffer it would read
    // "name".
    const char* b = Info_Lookup(info, "skin");
    EXPECT_STREQ(a, "player");
    EXPECT_STREQ(b, "name");
}

TEST_F(SharedText, HexDigitsInEitherCase)
{
    // Besides valid digits the table holds the characters just outside each range, such as "/" and
    // ":" around 0 to 9, where an off-by-one bound would show.
    const struct {
        char c;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1}, {'\xff', -1}};
    for (const auto& c : cases) EXPECT_EQ(Com_HexDigit(c.c), c.value) << static_cast<int>(c.c);
}
}  // namespace
