// Sprite files: a valid one converted to the machine's byte order, and each bad file refused
// with its reason before anything past the file is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/models/r_sprite.h"
#include "shared/byteorder.h"
#include "tools/lib/sp2_writer.h"

namespace {

// Frames builds descriptors whose width, origin and name depend on their index, and Tool_Sp2Bytes
// turns them into file bytes. Convert runs Sp2_Convert on such bytes and hands back its result,
// its reason text and, on request, the filled block. The first test reads the block back through
// sp2header_t, where a frame taken from the wrong position shows as a wrong value; the second
// damages or resizes the bytes and checks only result and text.
std::vector<sp2_frame_desc_t> Frames(int count)
{
    std::vector<sp2_frame_desc_t> frames(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        frames[i].width = 10 + i;
        frames[i].origin_y = -i;
        frames[i].name = "sprites/s2_" + std::to_string(i) + ".tga";
    }
    return frames;
}

bool Convert(const std::string& bytes, std::string* error, std::vector<uint8_t>* out = nullptr)
{
    // Sp2_Convert is not told the block's size, so the block must be large enough beforehand; the
    // 16 extra bytes also keep it non-empty for an empty file.
    std::vector<uint8_t> block(bytes.size() + 16);
    char text[260] = "";
    const bool ok = Sp2_Convert("sprites/s.sp2", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), block.data(),
                                text, sizeof text);
    *error = text;
    if (out) *out = block;
    return ok;
}

TEST(SpriteLoad, FramesAreConvertedWithTheirNames)
{
    std::string error;
    std::vector<uint8_t> block;
    ASSERT_TRUE(Convert(Tool_Sp2Bytes(Frames(64)), &error, &block)) << error;
    // This points into block, so it must not be used after the next Convert call replaces the
    // contents.
    const auto* header = reinterpret_cast<const sp2header_t*>(block.data());
    EXPECT_EQ(header->version, 2);
    ASSERT_EQ(header->num_frames, 64);
    EXPECT_EQ(header->frames[63].width, 73);
    EXPECT_EQ(header->frames[5].origin_y, -5);
    char name[64];
    Sp2_FrameName(header->frames[12], name);
    EXPECT_STREQ(name, "sprites/s2_12.tga");

    // A name filling its 64 characters is cut to 63 when used.
    std::vector<sp2_frame_desc_t> wide = Frames(1);
    std::string bytes = Tool_Sp2Bytes(wide);
    // The first frame's name starts at byte 28, after the 12-byte header and 16 bytes of numbers;
    // filling all 64 bytes leaves no terminator.
    bytes.replace(12 + 16, 64, std::string(64, 'x'));
    ASSERT_TRUE(Convert(bytes, &error, &block));
    Sp2_FrameName(reinterpret_cast<const sp2header_t*>(block.data())->frames[0], name);
    EXPECT_EQ(std::string(name), std::string(63, 'x'));
}

TEST(SpriteLoad, BadFilesAreRefusedWithTheirReason)
{
    std::string short_frames = Tool_Sp2Bytes(Frames(3));
    short_frames.resize(short_frames.size() - 1);
    std::string negative = Tool_Sp2Bytes({});
    // The frame count sits at byte 8; a negative one must load rather than be refused.
    LE_WriteU32(&negative[8], static_cast<uint32_t>(-4));
    std::string large = Tool_Sp2Bytes(Frames(1));
    large.resize(0x10001);
    const struct {
        std::string bytes;
        const char* error;   // empty: loads
    } cases[] = {
        {Tool_Sp2Bytes(Frames(1), 1), "sprites/s.sp2 has wrong version number (1 should be 2)"},
        {Tool_Sp2Bytes(Frames(65)), "sprites/s.sp2 has too many frames (65 > 64)"},
        {short_frames, "sprites/s.sp2 is too short for its 3 frames"},
        {Tool_Sp2Bytes({}).substr(0, 11), "sprites/s.sp2 is too short for a sprite (11 bytes)"},
        {large, "sprites/s.sp2 is too large for a sprite (65537 > 65536 bytes)"},
        {negative, ""},
        {Tool_Sp2Bytes({}), ""},
    };
    for (const auto& c : cases) {
        std::string error;
        const bool ok = Convert(c.bytes, &error);
        EXPECT_EQ(ok, c.error[0] == '\0') << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
