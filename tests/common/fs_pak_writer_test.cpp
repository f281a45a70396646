// The pak writer lays out header, data and directory the way the pak reader expects.
#include "tools/lib/pak_writer.h"

#include "shared/byteorder.h"
#include "tests/support/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// Writes paks to a scratch folder, reads them back as raw bytes and compares them with offsets
// worked out by hand, so the pak reader takes no part in the check. The second test covers what
// the writer refuses and the smallest pak it accepts.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PakWriter, LaysOutHeaderDataAndDirectory)
{
    std::string path = dvxtest::ScratchDir() + "/pak0.pak";
    std::string long_name(56, 'n');
    ASSERT_TRUE(Tool_WritePak(path, {{"maps/a.bsp", "abc"}, {long_name, ""}, {"x", "12345"}}));
    std::string b = Slurp(path);
    ASSERT_EQ(b.size(), 12u + 8u + 3u * 64u);
    EXPECT_EQ(b.substr(0, 4), "PACK");
    uint32_t dir = LE_ReadU32(b.data() + 4);
    EXPECT_EQ(dir, 20u);
    EXPECT_EQ(LE_ReadU32(b.data() + 8), 192u);
    struct Want { std::string name; uint32_t pos, len; };
    // Data follows the 12-byte header without padding: the empty file sits at 12 + 3 = 15 and
    // takes no room, so x starts at 15 too, and the directory at 15 + 5 = 20.
    const Want want[] = {{"maps/a.bsp", 12, 3}, {long_name, 15, 0}, {"x", 15, 5}};
    for (int i = 0; i < 3; ++i) {
        const char* e = b.data() + dir + i * 64;
        // A name of 56 bytes has no NUL, so the field's size must bound the read.
        EXPECT_EQ(std::string(e, strnlen(e, 56)), want[i].name);
        EXPECT_EQ(LE_ReadU32(e + 56), want[i].pos);
        EXPECT_EQ(LE_ReadU32(e + 60), want[i].len);
    }
    EXPECT_EQ(b.substr(12, 8), "abc12345");
}

TEST(PakWriter, RefusesNamesThatDoNotFitAndUnwritablePaths)
{
    std::string dir = dvxtest::ScratchDir();
    EXPECT_FALSE(Tool_WritePak(dir + "/a.pak", {{std::string(57, 'n'), "x"}}));
    EXPECT_FALSE(Tool_WritePak(dir + "/b.pak", {{"", "x"}}));
    EXPECT_FALSE(Tool_WritePak(dir + "/no/such/folder/c.pak", {{"a", "x"}}));
    EXPECT_TRUE(Tool_WritePak(dir + "/empty.pak", {}));
    EXPECT_EQ(Slurp(dir + "/empty.pak").size(), 12u);
}

}  // namespace
