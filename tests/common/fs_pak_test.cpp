// Pak header and directory checks, and the name index that replaces directory scans.
#include "common/fs_pak.h"

#include "shared/byteorder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds raw pak bytes in memory and hands them to the parser, so that a case can hold values no
// proper pak would. One helper lays out the header and another a directory entry, and the tests on
// them check which values are refused and what is reported with the refusal. The last test skips
// the bytes and builds the name index from finished entries, where a lookup gives a position in
// that list or -1.
std::vector<unsigned char> Header(const char* magic, uint32_t offset, uint32_t length)
{
    std::vector<unsigned char> h(PAK_HEADER_SIZE);
    std::memcpy(h.data(), magic, 4);
    LE_WriteU32(h.data() + 4, offset);
    LE_WriteU32(h.data() + 8, length);
    return h;
}

TEST(PakHeader, ChecksMagicEntryLimitAndDirectoryPlace)
{
    const int64_t big = 1 << 20;
    // The count is the length divided by 64, rounded down, so 4096 * 64 + 63 still gives 4096. The
    // directory may not start inside the header and must end within the file: 100 + 64 = 164 fits
    // a file of 164 bytes but not one of 163. Offset 0xffffffff plus 64 would wrap to 63 in 32
    // bits and seem to lie inside the file.
    const struct {
        const char* what;
        const char* magic;
        uint32_t offset, length;
        int64_t file_size;
        pak_status_t status;
        int count;
    } cases[] = {
        {"wrong magic", "PACX", 12, 0, 12, pak_status_t::bad_magic, 0},
        {"empty directory", "PACK", 12, 0, 12, pak_status_t::ok, 0},
        {"4096 entries and a partial one", "PACK", 12, 4096 * 64 + 63, big, pak_status_t::ok, 4096},
        {"4097 entries", "PACK", 12, 4097 * 64, big, pak_status_t::too_many, 4097},
        {"huge length", "PACK", 12, 0xffffffc0u, big, pak_status_t::too_many, 0x3ffffff},
        {"directory past the end", "PACK", 100, 64, 163, pak_status_t::bad_directory, 1},
        {"directory ends at the end", "PACK", 100, 64, 164, pak_status_t::ok, 1},
        {"directory over the header", "PACK", 4, 64, 164, pak_status_t::bad_directory, 1},
        {"offset wraps", "PACK", 0xffffffffu, 64, big, pak_status_t::bad_directory, 1},
    };
    for (const auto& c : cases) {
        pak_header_t h;
        EXPECT_EQ(FS_ParsePakHeader(Header(c.magic, c.offset, c.length).data(), c.file_size, &h), c.status) << c.what;
        // The count must be filled in for too_many and bad_directory as well; only after bad_magic
        // may it be left unset.
        if (c.status != pak_status_t::bad_magic) {
            EXPECT_EQ(h.count, c.count) << c.what;
        }
    }
}

std::vector<unsigned char> Entry(const std::string& name, int32_t position, int32_t length)
{
    std::vector<unsigned char> e(PAK_ENTRY_SIZE);
    // The vector starts zeroed, so a short name is followed by NULs, while one of PAK_NAME_SIZE
    // bytes fills the field and has none.
    std::memcpy(e.data(), name.data(), std::min<size_t>(name.size(), PAK_NAME_SIZE));
    LE_WriteU32(e.data() + PAK_NAME_SIZE, static_cast<uint32_t>(position));
    LE_WriteU32(e.data() + PAK_NAME_SIZE + 4, static_cast<uint32_t>(length));
    return e;
}

TEST(PakDirectory, RefusesEntriesOutsideTheFile)
{
    // The file size passed below is 100, so 12 + 88 just fits. 0x7fffff00 twice makes 0xfffffe00,
    // which is -512 as a signed 32-bit sum and would slip under that limit.
    const struct {
        const char* what;
        int32_t position, length;
        bool ok;
    } cases[] = {
        {"inside", 12, 88, true},
        {"empty at the end", 100, 0, true},
        {"one byte past the end", 12, 89, false},
        {"negative position", -1, 1, false},
        {"negative length", 12, -5, false},
        {"sum past 2 GB", 0x7fffff00, 0x7fffff00, false},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> dir = Entry("good.txt", 12, 1);
        std::vector<unsigned char> e = Entry("x", c.position, c.length);
        dir.insert(dir.end(), e.begin(), e.end());
        std::vector<pak_entry_t> out;
        int bad = -1;
        pak_status_t s = FS_ParsePakDirectory(dir.data(), 2, 100, &out, &bad);
        EXPECT_EQ(s == pak_status_t::ok, c.ok) << c.what;
        if (!c.ok) {
            // The entry under test comes second, after good.txt, so its index is 1.
            EXPECT_EQ(bad, 1) << c.what;
        }
    }
}

TEST(PakDirectory, NamesStopAtNulOrFillTheField)
{
    std::string full(PAK_NAME_SIZE, 'f');
    std::vector<unsigned char> dir = Entry("maps/a.bsp", 0, 0);
    std::vector<unsigned char> e = Entry(full, 0, 0);
    dir.insert(dir.end(), e.begin(), e.end());
    std::vector<pak_entry_t> out;
    ASSERT_EQ(FS_ParsePakDirectory(dir.data(), 2, 10, &out, nullptr), pak_status_t::ok);
    EXPECT_EQ(out[0].name, "maps/a.bsp");
    EXPECT_EQ(out[1].name, full);
}

TEST(PakIndex, FindsWithoutRegardToCaseAndTheFirstDuplicateWins)
{
    std::vector<pak_entry_t> entries = {{"maps/Box.bsp", 12, 1}, {"MAPS/BOX.BSP", 13, 2}, {"sound/a.wav", 15, 3}};
    // Three entries come before these, so gen/2999 sits at 3 + 2999 = 3002.
    for (int i = 0; i < 3000; ++i)
        entries.push_back({"gen/" + std::to_string(i), 0, 0});
    pak_index_t index;
    index.Build(entries);
    const struct { const char* path; int want; } cases[] = {
        {"maps/box.bsp", 0}, {"sound/a.wav", 2}, {"gen/2999", 3002}, {"gen/3000", -1}, {"maps/box.bs", -1}, {"", -1},
    };
    for (const auto& c : cases) {
        std::string lowered = FS_LowerPath(c.path);
        EXPECT_EQ(index.Find(lowered, FS_HashPath(lowered)), c.want) << c.path;
    }
    pak_index_t empty;
    EXPECT_EQ(empty.Find("x", FS_HashPath("x")), -1);
}

}  // namespace
