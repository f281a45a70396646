// The update package reader: what it extracts, and every refusal with its text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/update/update.h"
#include "tests/launcher_update/zip_build.h"
#include "tests/support/paths.h"

namespace {

using ziptest::Build;
using ziptest::entry_t;

struct extract_t {
    bool ok;
    std::string error;
};

extract_t Extract(const std::string& archive, const std::string& dest)
{
    // Zero-filled, so that the conversion to a string below gives an empty text when no message
    // was written.
    char error[256] = {};
    bool ok = Zip_ExtractBuffer(reinterpret_cast<const unsigned char*>(archive.data()), (int64_t)archive.size(),
                                dest.c_str(), error, sizeof error);
    return {ok, error};
}

// A path that does not exist counts as no directory, because stat fails on it.
bool IsDir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(ZipExtract, ReadsStoredDeflatedAndFolderEntriesBehindAComment)
{
    std::string dest = dvxtest::ScratchDir() + "/stage";
    std::string big(100000, '\0');
    // The eight letters repeat, shifted by 0, 1 or 2 in turn every 977 bytes: at i = 977 the
    // letter is 'b' (977 % 8 = 1) plus 1, so 'c'. The data packs well, yet a block written at the
    // wrong offset can show up in the comparison.
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)("abcdefgh"[i % 8] + (i / 977) % 3);
    // The ten-byte comment moves the end record away from the last 22 bytes, so the reader has to
    // search for it. The backslash name must come out as nested folders.
    std::string archive = Build({{"readme.txt", "plain text", 0},
                                 {"bin/", "", 0},
                                 {"bin/data.bin", big, 8},
                                 {"deep\\win\\path.txt", "backslashes", 8}},
                                "ten bytes!");
    extract_t r = Extract(archive, dest);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(dvxtest::ReadFile(dest + "/readme.txt"), "plain text");
    EXPECT_EQ(dvxtest::ReadFile(dest + "/bin/data.bin"), big);
    EXPECT_EQ(dvxtest::ReadFile(dest + "/deep/win/path.txt"), "backslashes");

    // With no file inside it, the folder can only come from its own entry; "bin/" above could also
    // have been made for the file it holds.
    std::string folder_only = dvxtest::ScratchDir("folder") + "/stage";
    ASSERT_TRUE(Extract(Build({{"empty/", "", 0}}), folder_only).ok);
    EXPECT_TRUE(IsDir(folder_only + "/empty"));
}

TEST(ZipExtract, RefusesWithItsText)
{
    std::string good = Build({{"a.txt", "alpha", 8}});
    std::string bomb_data(200000, 'x');
    std::string broken_deflate = Build({{"z.bin", "some text to squeeze", 8}});
    // The local header is 30 bytes and the name "z.bin" 5, so the data starts at 35. The low three
    // bits of 0xFF are the final-block flag and type 3, which DEFLATE reserves.
    broken_deflate[30 + 5] = (char)0xFF;   // first byte of the compressed data: block type 3
    struct row_t {
        const char* what;
        std::string archive;
        const char* error;
    };
    // The values after the data are method, flags, bad_crc and declared_size. Flag 1 is ZIP's
    // encryption bit. The last size rows lie in both directions: 1000 declared for 200000 real
    // bytes, and 9 for 4. In each row the exact text matters, since it shows which check refused
    // the archive.
    const std::vector<row_t> rows = {
        {"trailing byte", good + "x", "Invalid ZIP directory footer."},
        {"end record only", Build({}), "Update archive has invalid size."},
        {"parent part first", Build({{"../x", "x", 0}}), "Unsafe or invalid path in update archive."},
        {"parent part inside", Build({{"a/../x", "x", 0}}), "Unsafe or invalid path in update archive."},
        {"absolute", Build({{"/x", "x", 0}}), "Unsafe or invalid path in update archive."},
        {"absolute backslash", Build({{"\\x", "x", 0}}), "Unsafe or invalid path in update archive."},
        {"empty part", Build({{"a//b", "x", 0}}), "Unsafe or invalid path in update archive."},
        {"drive colon", Build({{"c:x", "x", 0}}), "Unsafe or invalid path in update archive."},
        {"method 12", Build({{"x", "x", 12}}), "Unsupported ZIP compression method 12 for x."},
        {"encrypted", Build({{"x", "x", 0, 1}}), "Encrypted ZIP entries are not supported."},
        {"stored bad crc", Build({{"x", "data", 0, 0, true}}), "CRC/size mismatch extracting x."},
        {"deflated bad crc", Build({{"x", "data", 8, 0, true}}), "CRC/size mismatch extracting x."},
        {"stored size", Build({{"x", "data", 0, 0, false, 3}}), "Corrupt stored entry size for x."},
        {"inflate bomb", Build({{"x", bomb_data, 8, 0, false, 1000}}), "CRC/size mismatch extracting x."},
        {"short output", Build({{"x", "data", 8, 0, false, 9}}), "CRC/size mismatch extracting x."},
        {"bad deflate", broken_deflate, "ZIP inflate failed for z.bin (bad block type)."},
    };
    for (const row_t& row : rows) {
        std::string dest = dvxtest::ScratchDir(row.what) + "/stage";
        extract_t r = Extract(row.archive, dest);
        EXPECT_FALSE(r.ok) << row.what;
        EXPECT_EQ(r.error, row.error) << row.what;
    }
}

TEST(ZipExtract, BrokenDirectoryRecordsAreRefused)
{
    std::string good = Build({{"a.txt", "alpha", 0}});
    // The end record without a comment is 22 bytes, and the only central record is 46 plus the 5
    // of "a.txt". Here the local part takes 30 + 5 + 5 = 40 bytes, so central is 40, end is 91 and
    // the archive is 113 bytes long.
    size_t end = good.size() - 22;
    size_t central = end - (46 + 5);
    // Overwrites bytes in a copy from the given offset on. The length never changes and good stays
    // intact for the next row, so each archive has just one damaged field.
    auto with = [&](size_t at, std::initializer_list<unsigned char> bytes) {
        std::string s = good;
        for (unsigned char b : bytes) s[at++] = (char)b;
        return s;
    };
    struct row_t {
        const char* what;
        std::string archive;
        const char* error;
    };
    // Offsets follow the record layouts. In the end record 4 is the disk number, 8 the entry count
    // of this disk and 12 the directory size; in the central record 20 is the compressed size and
    // 28 the name length; in the local header 26 is the name length. The last row's 255 also
    // disagrees with the stored size of 5, so its text requires the bounds check to come before
    // that comparison.
    const std::vector<row_t> rows = {
        {"second disk", with(end + 4, {1, 0}), "Multi-disk ZIP archives are not supported."},
        {"entry counts differ", with(end + 8, {2, 0}), "Update archive contains no entries."},
        {"directory past end", with(end + 12, {0xFF, 0xFF}), "Corrupt ZIP central directory bounds."},
        {"entry signature", with(central, {0, 0, 0, 0}), "Corrupt ZIP central directory entry."},
        {"name too long", with(central + 28, {0xFF, 0}), "Corrupt ZIP entry header length."},
        {"local signature", with(0, {0, 0}), "Corrupt ZIP local file header."},
        {"local name too long", with(26, {0xFF, 0}), "ZIP local header extends past directory."},
        {"data past directory", with(central + 20, {0xFF, 0}), "ZIP compressed entry extends past archive."},
    };
    for (const row_t& row : rows) {
        extract_t r = Extract(row.archive, dvxtest::ScratchDir(row.what) + "/stage");
        EXPECT_FALSE(r.ok) << row.what;
        EXPECT_EQ(r.error, row.error) << row.what;
    }
}

TEST(ZipExtract, NothingAfterAnUnsafeEntryIsWritten)
{
    std::string dest = dvxtest::ScratchDir() + "/stage";
    // Entries are extracted in order and a refusal undoes nothing: the first file stays, the third
    // is never reached. The second name climbs out of "x" and then out of the stage folder, so it
    // would land beside the stage as "evil". All three contents are non-empty, so an empty read
    // means that nothing was written.
    extract_t r = Extract(Build({{"first.txt", "1", 0}, {"x/../../evil", "2", 0}, {"last.txt", "3", 0}}), dest);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(dvxtest::ReadFile(dest + "/first.txt"), "1");
    EXPECT_EQ(dvxtest::ReadFile(dest + "/last.txt"), "");
    EXPECT_EQ(dvxtest::ReadFile(dvxtest::ScratchDir() + "/evil"), "");
}

TEST(ZipExtract, ArchiveFileLimits)
{
    std::string dir = dvxtest::ScratchDir();
    char error[256] = {};
    EXPECT_FALSE(Zip_ExtractAll((dir + "/missing.zip").c_str(), (dir + "/stage").c_str(), error, sizeof error));
    EXPECT_STREQ(error, "Could not open downloaded update archive.");
    std::string archive = Build({{"a.txt", "alpha", 8}});
    FILE* f = std::fopen((dir + "/ok.zip").c_str(), "wb");
    std::fwrite(archive.data(), 1, archive.size(), f);
    // Closing flushes the buffered bytes; the extraction below opens the file by name and needs it
    // complete.
    std::fclose(f);
    EXPECT_TRUE(Zip_ExtractAll((dir + "/ok.zip").c_str(), (dir + "/stage").c_str(), error, sizeof error)) << error;
    EXPECT_EQ(dvxtest::ReadFile(dir + "/stage/a.txt"), "alpha");
}

TEST(ZipSafePath, KeepsRelativePathsInside)
{
    struct row_t {
        const char* name;
        bool ok;
        const char* out;
        bool folder;
    };
    // Backslashes become slashes, and one trailing slash is removed and reported as a folder. Only
    // a part that is exactly ".." is refused, so "..x" and "y.." pass, while "a/.." fails even
    // though it would not leave the root.
    const row_t rows[] = {
        {"a.txt", true, "a.txt", false},     {"a/b/c", true, "a/b/c", false}, {"a\\b", true, "a/b", false},
        {"dir/", true, "dir", true},         {"..x/y..", true, "..x/y..", false},
        {"..", false, "", false},            {"a/..", false, "", false},      {"/", false, "", false},
        {"a//b", false, "", false},          {"d:", false, "", false},        {"", false, "", false},
    };
    for (const row_t& row : rows) {
        char out[260];
        bool folder = false;
        bool ok = Zip_SafePath(row.name, (int)std::strlen(row.name), out, sizeof out, &folder);
        EXPECT_EQ(ok, row.ok) << row.name;
        // After a refusal neither the output text nor the folder flag is compared; callers can
        // rely on them only when the result is true.
        if (ok) {
            EXPECT_STREQ(out, row.out) << row.name;
            EXPECT_EQ(folder, row.folder) << row.name;
        }
    }
    // The output holds 260 bytes with its terminator, so 259 characters just fit and 260 must be
    // refused instead of cut short. The length argument decides how much of the name is read,
    // which lets one string serve both calls.
    std::string long_name(260, 'a');
    char out[260];
    bool folder;
    EXPECT_FALSE(Zip_SafePath(long_name.c_str(), 260, out, sizeof out, &folder));
    EXPECT_TRUE(Zip_SafePath(long_name.c_str(), 259, out, sizeof out, &folder));
    // The length covers the NUL, so the name must be refused; read as a C string it would pass as
    // plain "a".
    const char with_nul[] = {'a', '\0', 'b'};
    EXPECT_FALSE(Zip_SafePath(with_nul, 3, out, sizeof out, &folder));
}

}  // namespace
