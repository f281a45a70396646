// Zone memory, size buffers, the info string print and the random generator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/common.h"
#include "tests/support/engine_core.h"

namespace {
// Covers the tagged zone allocator, the size buffer, the info string printer and the random
// generator on a started engine core. The allocator is checked through its block and byte totals,
// measured against the values at the start of the test because the core may hold blocks already.
// Requests that break a rule end the process with a message, so those cases run in child
// processes.
class Zone : public ::testing::Test {
protected:
    void SetUp() override { dvxtest::StartCore(); }
};

TEST_F(Zone, EmptyRequestsCountTheirOverheadAndFreeByTagKeepsOthers)
{
    int blocks = Z_BlockCount();
    long long bytes = Z_ByteCount();
    void* empty = Z_Malloc(0, TAG_GENERAL);
    ASSERT_NE(empty, nullptr);
    // The empty block holds no payload, so the growth in bytes is exactly the bookkeeping cost of
    // one block.
    long long overhead = Z_ByteCount() - bytes;
    EXPECT_GT(overhead, 0);

    auto* level = static_cast<char*>(Z_Malloc(100, TAG_LEVEL));
    auto* game = static_cast<char*>(Z_Malloc(50, TAG_GAME));
    for (int i = 0; i < 100; i++) EXPECT_EQ(level[i], 0);   // zero-filled
    Z_FreeByTag(TAG_LEVEL);
    // Freeing the level tag removes one of three blocks; the empty one and the game one remain.
    EXPECT_EQ(Z_BlockCount(), blocks + 2);
    // Two blocks of overhead plus 50 bytes of payload are left.
    EXPECT_EQ(Z_ByteCount(), bytes + overhead + 50 + overhead);
    Z_FreeByTag(1234);   // no block has it
    EXPECT_EQ(Z_BlockCount(), blocks + 2);
    Z_Free(game);
    Z_Free(empty);
    EXPECT_EQ(Z_BlockCount(), blocks);
    EXPECT_EQ(Z_ByteCount(), bytes);

    Z_RegisterCommands();
    EXPECT_THAT(dvxtest::RunCommands("z_stats\n"), ::testing::MatchesRegex("[0-9]+ bytes in [0-9]+ blocks\n"));
}

TEST_F(Zone, BlocksAreAlignedForAnyType)
{
    for (int size : {1, 7, 24, 100}) {
        void* p = Z_Alloc(size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
        Z_Free(p);
    }
}

TEST_F(Zone, CopyStringIsAZoneBlock)
{
    char* copy = Z_CopyString("hello");
    EXPECT_STREQ(copy, "hello");
    Z_Free(copy);
}

using ZoneDeath = Zone;

TEST_F(ZoneDeath, BadMagicStopsBeforeAnythingChanges)
{
    EXPECT_EXIT(
        {
            char fake[64] = {};
            Z_Free(fake + 32);
        },
        ::testing::ExitedWithCode(1), "Z_Free: bad magic");
}

TEST_F(ZoneDeath, SizesThatWouldOverflowAreRefused)
{
    EXPECT_EXIT(Z_Malloc(-1, 0), ::testing::ExitedWithCode(1), "Z_Malloc: bad size -1");
    // The largest int leaves no room for the block's overhead, so the sum would overflow.
    EXPECT_EXIT(Z_Malloc(0x7fffffff, 0), ::testing::ExitedWithCode(1), "Z_Malloc: bad size");
}

TEST_F(Zone, AllowedOverflowEmptiesTheBuffer)
{
    byte data[1400];
    szbuf_t buf;
    SZ_Init(&buf, data, sizeof data);
    buf.allowoverflow = 1;
    dvxtest::PrintCapture capture;
    SZ_GetSpace(&buf, 1000);
    void* second = SZ_GetSpace(&buf, 500);
    // 1000 + 500 exceeds 1400, so the buffer is emptied and the second request starts at the
    // beginning; the first 1000 bytes are given up.
    EXPECT_EQ(second, data);
    EXPECT_EQ(buf.cursize, 500);
    EXPECT_EQ(buf.overflowed, 1);
    EXPECT_EQ(capture.Text(), "SZ_GetSpace: overflow\n");
}

TEST_F(ZoneDeath, OverflowsThatCannotBeAllowedAreFatal)
{
    byte data[1400];
    szbuf_t buf;
    SZ_Init(&buf, data, sizeof data);
    EXPECT_EXIT(SZ_GetSpace(&buf, 1401), ::testing::ExitedWithCode(1), "overflow without allowoverflow set");
    buf.allowoverflow = 1;
    // A request larger than the whole buffer cannot be met even by emptying it, so allowing
    // overflow does not help.
    EXPECT_EXIT(SZ_GetSpace(&buf, 1500), ::testing::ExitedWithCode(1), "1500 is > full buffer size");
    EXPECT_EXIT(SZ_GetSpace(&buf, -4), ::testing::ExitedWithCode(1), "SZ_GetSpace: negative length -4");
}

TEST_F(Zone, PrintJoinsTexts)
{
    byte data[64];
    szbuf_t buf;
    SZ_Init(&buf, data, sizeof data);
    SZ_Print(&buf, "abc");
    SZ_Print(&buf, "def");
    EXPECT_STREQ(reinterpret_cast<char*>(data), "abcdef");
    // Six letters and one terminator: the second text overwrites the terminator of the first.
    EXPECT_EQ(buf.cursize, 7);
}

TEST_F(Zone, InfoStringPrintPadsKeysAndReportsAMissingValue)
{
    dvxtest::PrintCapture capture;
    // Keys are padded to 20 columns. The long key has 24 characters and is printed whole, with its
    // value directly behind it, and the last key has no value at all.
    Com_PrintInfoString("\\name\\player\\averyveryverylongkeyname\\v\\last");
    EXPECT_EQ(capture.Text(), "name                player\n"
                              "averyveryverylongkeynamev\n"
                              "last                MISSING VALUE\n");
}

TEST_F(Zone, RandomIsFifteenBitsAndUnitRange)
{
    Com_SeedRand(7);
    int high = 0;
    for (int i = 0; i < 10000; i++) {
        int r = Com_Rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        high = std::max(high, r);
        float f = Com_Rand15();
        ASSERT_GE(f, 0.0f);
        ASSERT_LE(f, 1.0f);
    }
    // The range check alone would pass for a generator stuck at small numbers; this shows the
    // upper end is reached.
    EXPECT_GT(high, 30000);
    Com_SeedRand(7);
    int a = Com_Rand();
    // Seeding again with the same value has to restart the same sequence.
    Com_SeedRand(7);
    EXPECT_EQ(Com_Rand(), a);
}
}  // namespace
