// Release version parsing and ordering.
#include "shared/version.h"

#include <gtest/gtest.h>

// Pins down which version texts are accepted and how two of them are ordered. Parsing takes two or
// three dotted numbers of up to four digits, with optional leading blanks, one v, and a tail after
// a dash, plus or blank. Comparing uses just the numbers.
TEST(VersionParse, AcceptsAndRefuses)
{
    struct row_t {
        const char* text;
        bool ok;
        int major = 0, minor = 0, patch = 0;
    };
    const row_t rows[] = {
        {"v1.2", true, 1, 2, 0},
        {"V1.2", true, 1, 2, 0},
        {"  1.22.0-rc.2", true, 1, 22, 0},
        {"1.2.3+build.7", true, 1, 2, 3},
        {"1.2.3-", true, 1, 2, 3},
        {"1.2.3 \t", true, 1, 2, 3},
        {"1.2.3 -tail", true, 1, 2, 3},
        {"9999.0.9999", true, 9999, 0, 9999},
        {"0.0", true, 0, 0, 0},
        {"1.2.3x", false},
        {"1", false},
        {"1.", false},
        {"1.2.", false},
        {"12345.0", false},
        {"1.23456", false},
        {"", false},
        {"v", false},
        {"vv1.2", false},
        {"1.2.3.4", false},
        {"-1.2", false},
        {"1 .2", false},
        {"1.2 3", false},
    };
    for (const row_t& row : rows) {
        // Starting from -1 makes an output that was never written stand out, even where the
        // expected number is zero, as for the patch of "1.2".
        int major = -1, minor = -1, patch = -1;
        EXPECT_EQ(Ver_Parse(row.text, &major, &minor, &patch), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(major, row.major) << row.text;
            EXPECT_EQ(minor, row.minor) << row.text;
            EXPECT_EQ(patch, row.patch) << row.text;
        }
    }
    EXPECT_FALSE(Ver_Parse(nullptr, nullptr, nullptr, nullptr));
}

TEST(VersionCompare, OrdersByMajorMinorPatch)
{
    struct row_t {
        const char* a;
        const char* b;
        int result;
    };
    const row_t rows[] = {
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"1.2", "1.2.0", 0},
        {"v1.2.3", "1.2.3-rc.1", 0},   // the tail does not take part
        {"2.0", "1.9999.9999", 1},
        {"1.2.3", "1.2.4", -1},
        {"0.4.21", "0.4.3", 1},
        {"1.2", "garbage", 0},          // a text that does not parse counts as equal
        {"", "1.0", 0},
        {nullptr, "1.0", 0},
    };
    // Parts compare as numbers, not as text: 0.4.21 is newer than 0.4.3 because 21 exceeds 3.
    for (const row_t& row : rows)
        EXPECT_EQ(Ver_Compare(row.a, row.b), row.result) << (row.a ? row.a : "(null)") << " vs " << row.b;
}
