// Picture readers: PCX and TGA refusals, orientation and packets, the stb entry, and the
// sample game's palette and console font.
#include "renderer/image/r_pic.h"

#include "shared/byteorder.h"
#include "tools/lib/pic_writer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// Each channel follows its own formula, so a swapped channel, a flipped row or a shifted column
// shows up in the bytes. Red steps by 7 along a row and wraps: x 40 in row 0 gives 280 - 256 = 24.
// Without alpha the fourth byte is 255, the value the readers must fill in for files that carry
// none.
tool_rgba_t Gradient(int w, int h, bool alpha)
{
    tool_rgba_t p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* t = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
            t[0] = static_cast<uint8_t>(x * 7 + y);
            t[1] = static_cast<uint8_t>(y * 13);
            t[2] = static_cast<uint8_t>(x ^ y);
            t[3] = alpha ? static_cast<uint8_t>(x * 31 + y * 3) : 255;
        }
    return p;
}

// Entries 25 to 29 are 185 and entries 30 to 34 are 222 (0xDE). A PCX byte with both top bits set
// is a run count, so a pixel of that value has to be stored as a run, even a run of one. At widths
// 7 and 8 the runs of five also cross row ends.
std::vector<uint8_t> Indices(int w, int h)
{
    std::vector<uint8_t> idx(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < idx.size(); i++)
        idx[i] = static_cast<uint8_t>((i / 5) * 37);  // runs of five, some of them >= 0xC0
    return idx;
}

TEST(PcxReader, DecodesOddAndEvenWidthsWithPalette)
{
    std::vector<uint8_t> pal = Tool_SamplePalette();
    // Odd widths matter because PCX lines are commonly padded to an even byte count, and a pad
    // byte must not turn up among the pixels. 640 x 480 is the largest size here; the next test
    // expects one column or one row more to be refused.
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {8, 8}, {639, 2}, {640, 480}}) {
        std::vector<uint8_t> idx = Indices(w, h);
        std::vector<uint8_t> file = Tool_EncodePcx(idx.data(), w, h, pal.data());
        pic_pcx_t pcx;
        ASSERT_EQ(Pic_DecodePcx(file.data(), file.size(), &pcx), pic_status_t::Ok) << w << "x" << h;
        EXPECT_EQ(pcx.width, w);
        EXPECT_EQ(pcx.height, h);
        EXPECT_EQ(pcx.pixels, idx) << w << "x" << h;
        EXPECT_EQ(pcx.palette, pal);
    }
}

TEST(PcxReader, RefusesBadHeadersAndCutFiles)
{
    std::vector<uint8_t> pal = Tool_SamplePalette();
    std::vector<uint8_t> idx = Indices(16, 16);
    const std::vector<uint8_t> good = Tool_EncodePcx(idx.data(), 16, 16, pal.data());
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"manufacturer", 0, 11}, {"version", 1, 4}, {"encoding", 2, 0}, {"bits", 3, 4},
        {"xmax 640", 8, 0x80}, {"ymax 480", 10, 0xE0}, {"bytes per line below width", 66, 15},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so the changes do not add up.
        std::vector<uint8_t> bad = good;
        bad[c.offset] = c.value;
        // The sizes are 16-bit little-endian and the table's byte is only the low half: 0x80 with
        // 0x02 above it is 640, 0xE0 with 0x01 is 480. PCX stores the last column and row, not the
        // count, so these claim 641 columns or 481 rows.
        if (c.offset == 8 || c.offset == 10)
            bad[c.offset + 1] = c.offset == 8 ? 0x02 : 0x01;  // 640, 480
        pic_pcx_t pcx;
        EXPECT_EQ(Pic_DecodePcx(bad.data(), bad.size(), &pcx), pic_status_t::BadHeader) << c.what;
        EXPECT_TRUE(pcx.pixels.empty());
    }
    // Shorter than header and palette: refused before anything is read.
    pic_pcx_t pcx;
    EXPECT_EQ(Pic_DecodePcx(good.data(), kPcxHeaderSize + kPcxPaletteSize - 1, &pcx), pic_status_t::BadHeader);
    // Pixel data that runs out: a big picture claimed by a tiny body.
    std::vector<uint8_t> cut(good.begin(), good.begin() + kPcxHeaderSize);
    // The header now claims 640 x 480 at 640 bytes per line, which passes the header checks, and
    // the palette follows at once. 307200 pixels are wanted and no pixel byte is there, so the
    // answer is Malformed and not BadHeader.
    LE_WriteU16(&cut[8], 639);
    LE_WriteU16(&cut[10], 479);
    LE_WriteU16(&cut[66], 640);
    cut.insert(cut.end(), pal.begin(), pal.end());
    EXPECT_EQ(Pic_DecodePcx(cut.data(), cut.size(), &pcx), pic_status_t::Malformed);
    EXPECT_TRUE(pcx.pixels.empty());
    EXPECT_EQ(pcx.palette.size(), kPcxPaletteSize);  // the palette was already taken
}

TEST(PcxReader, ZeroRunIsSkippedAndLongRunIsCutAtRowEnd)
{
    std::vector<uint8_t> pal = Tool_SamplePalette();
    std::vector<uint8_t> file(kPcxHeaderSize, 0);
    // Manufacturer 10, version 5, encoding 1 and 8 bits per pixel: the four fields the header test
    // spoils one at a time.
    file[0] = 10, file[1] = 5, file[2] = 1, file[3] = 8;
    LE_WriteU16(&file[8], 3);   // 4 wide
    LE_WriteU16(&file[10], 1);  // 2 high
    LE_WriteU16(&file[66], 4);
    // 0xC0 is a run of 0: its value byte 0x55 must be consumed but draws nothing. 0xC9 is a run of
    // 9 sevens on a row of 4, so four are kept and five dropped. The last four bytes are plain
    // pixels for the second row. If the run carried on, that row would begin with sevens; if 0x55
    // were left unread, it would become the first pixel.
    const uint8_t body[] = {0xC0, 0x55, 0xC9, 0x07, 0x01, 0x02, 0x03, 0x04};
    file.insert(file.end(), std::begin(body), std::end(body));
    file.insert(file.end(), pal.begin(), pal.end());
    pic_pcx_t pcx;
    ASSERT_EQ(Pic_DecodePcx(file.data(), file.size(), &pcx), pic_status_t::Ok);
    EXPECT_EQ(pcx.pixels, (std::vector<uint8_t>{7, 7, 7, 7, 1, 2, 3, 4}));
}

TEST(TgaReader, DecodesBothTypesAndDepthsTopRowFirst)
{
    // A TGA packet holds at most 128 pixels, so a packed row 130 or 256 wide needs more than one
    // packet.
    for (int bits : {24, 32})
        for (tga_kind_t kind : {tga_kind_t::Plain, tga_kind_t::RunLength})
            for (auto [w, h] : {std::pair{1, 1}, {3, 5}, {130, 3}, {256, 2}}) {
                // A 24-bit file cannot store a varying alpha, so its source gets 255 throughout
                // and the whole buffer can still be compared.
                tool_rgba_t pic = Gradient(w, h, bits == 32);
                std::vector<uint8_t> file = Tool_EncodeTga(pic, bits, kind);
                pic_rgba_t out;
                int type = 0;
                ASSERT_EQ(Pic_DecodeTga(file.data(), file.size(), &out, &type), pic_status_t::Ok);
                EXPECT_EQ(type, static_cast<int>(kind));
                EXPECT_EQ(out.width, w);
                EXPECT_EQ(out.height, h);
                EXPECT_EQ(out.rgba, pic.rgba) << bits << " bits, type " << type << ", " << w << "x" << h;
            }
}

TEST(TgaReader, FirstFileRowIsTheBottomRow)
{
    // 2 x 2, 24 bits: file row 0 blue, file row 1 red.
    std::vector<uint8_t> file(kTgaHeaderSize, 0);
    // Only the type (2, uncompressed true colour), width, height and depth are set. The zeros left
    // elsewhere mean no id field, no colour map and a bottom-left origin, so the pixels start
    // right after the header.
    file[2] = 2;
    LE_WriteU16(&file[12], 2);
    LE_WriteU16(&file[14], 2);
    file[16] = 24;
    // TGA stores blue, green, red, so 255, 0, 0 is a blue pixel. The output is red, green, blue,
    // alpha with the top row first: file row 1 comes out first, as 255, 0, 0, 255 for each pixel.
    const uint8_t bgr[] = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    file.insert(file.end(), std::begin(bgr), std::end(bgr));
    pic_rgba_t out;
    ASSERT_EQ(Pic_DecodeTga(file.data(), file.size(), &out, nullptr), pic_status_t::Ok);
    EXPECT_EQ(out.rgba, (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255}));
}

TEST(TgaReader, RunPacketContinuesOnTheRowAbove)
{
    // 3 x 2, one run of 4 green then a raw packet of 2: the run spans the row end.
    std::vector<uint8_t> file(kTgaHeaderSize, 0);
    file[2] = 10;
    LE_WriteU16(&file[12], 3);
    LE_WriteU16(&file[14], 2);
    file[16] = 24;
    // In a packet's first byte the top bit marks a run and the low seven bits hold the count less
    // one: 0x83 is a run of 4, 0x01 is 2 raw pixels. The run fills the three pixels of the bottom
    // row and the first of the top row, then raw blue and red finish the top row.
    const uint8_t body[] = {0x83, 0, 255, 0, 0x01, 255, 0, 0, 0, 0, 255};
    file.insert(file.end(), std::begin(body), std::end(body));
    pic_rgba_t out;
    ASSERT_EQ(Pic_DecodeTga(file.data(), file.size(), &out, nullptr), pic_status_t::Ok);
    const std::vector<uint8_t> want = {
        0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255,  // top row: green, blue, red
        0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255,  // bottom row: green
    };
    EXPECT_EQ(out.rgba, want);
}

TEST(TgaReader, RefusesTypesDepthsAndCutFiles)
{
    const std::vector<uint8_t> plain = Tool_EncodeTga(Gradient(16, 8, true), 32, tga_kind_t::Plain);
    const std::vector<uint8_t> packed = Tool_EncodeTga(Gradient(16, 8, true), 32, tga_kind_t::RunLength);
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        pic_status_t want;
    };
    const Case cases[] = {
        {"colour-mapped type", 2, 1, pic_status_t::BadType},
        {"grey type", 2, 3, pic_status_t::BadType},
        {"colour map present", 1, 1, pic_status_t::BadDepth},
        {"16 bits", 16, 16, pic_status_t::BadDepth},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = plain;
        bad[c.offset] = c.value;
        pic_rgba_t out;
        // No header byte can give -1, so the check below proves that the type is reported on a
        // refusal too.
        int type = -1;
        EXPECT_EQ(Pic_DecodeTga(bad.data(), bad.size(), &out, &type), c.want) << c.what;
        EXPECT_EQ(type, bad[2]);
    }
    pic_rgba_t out;
    // A header cut by one byte is BadHeader; a whole header with one pixel byte missing is
    // Corrupt.
    EXPECT_EQ(Pic_DecodeTga(plain.data(), kTgaHeaderSize - 1, &out, nullptr), pic_status_t::BadHeader);
    EXPECT_EQ(Pic_DecodeTga(plain.data(), plain.size() - 1, &out, nullptr), pic_status_t::Corrupt);
    // An encoded picture that ends before its last packet is refused, never read past.
    for (size_t cut = kTgaHeaderSize; cut < packed.size(); cut += 7) {
        EXPECT_EQ(Pic_DecodeTga(packed.data(), cut, &out, nullptr), pic_status_t::Corrupt) << cut;
        EXPECT_TRUE(out.rgba.empty());
    }
    // A huge encoded picture claimed by a few bytes is refused before the output is allocated.
    std::vector<uint8_t> huge = packed;
    // 4096 x 4096 is 16777216 pixels. Even as full runs of 128 they need 131072 packets of 5
    // bytes, far more than the data packed for 16 x 8 pixels, so the length alone is enough to
    // refuse it.
    LE_WriteU16(&huge[12], 4096);
    LE_WriteU16(&huge[14], 4096);
    EXPECT_EQ(Pic_DecodeTga(huge.data(), huge.size(), &out, nullptr), pic_status_t::Corrupt);
    // The body is just as much too short for this size, yet the answer becomes TooLarge: the size
    // limit has to be judged before the length.
    LE_WriteU16(&huge[12], 8193);
    EXPECT_EQ(Pic_DecodeTga(huge.data(), huge.size(), &out, nullptr), pic_status_t::TooLarge);
}

TEST(TgaReader, CorruptSkinRemovalStaysInsideTheGameFolders)
{
    struct Case {
        const char* path;
        const char* want;
    };
    // An empty result means there is no path to remove. Files under players/ map to main and those
    // under models/ to the game folder passed in. Other folders, absolute paths with either slash,
    // drive letters and a .. step with either slash give nothing. Two dots inside a name, as in
    // a..b, are not a step up and stay allowed.
    const Case cases[] = {
        {"players/male/legs_001.tga", "main/players/male/legs_001.tga"},
        {"models/thug/body_002.tga", "mymod/models/thug/body_002.tga"},
        {"textures/wall.tga", ""},
        {"players/../../etc/head_1.tga", ""},
        {"players/..\\x/head_1.tga", ""},
        {"/tmp/head_1.tga", ""},
        {"\\tmp\\head_1.tga", ""},
        {"c:/head_1.tga", ""},
        {"players/a..b/head_1.tga", "main/players/a..b/head_1.tga"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pic_CorruptSkinRemovalPath(c.path, "mymod"), c.want) << c.path;
}

TEST(StbEntry, DecodesPngAndJpegAndNamesFailures)
{
    tool_rgba_t pic = Gradient(33, 17, true);
    pic_rgba_t out;
    const char* reason = nullptr;
    // PNG is lossless, so the decoded bytes must equal the source exactly, alpha included.
    std::vector<uint8_t> png = Tool_EncodePng(pic, 4);
    ASSERT_TRUE(GL_DecodeImageMemory(png.data(), png.size(), &out, &reason)) << reason;
    EXPECT_EQ(out.width, 33);
    EXPECT_EQ(out.height, 17);
    EXPECT_EQ(out.rgba, pic.rgba);

    // JPEG is lossy, so the picture is one flat colour over whole 8 x 8 blocks, which keeps the
    // error within 3 per channel. It has no alpha either; the source uses 255 because that is what
    // the decoder is expected to supply.
    tool_rgba_t flat{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0)};
    for (size_t i = 0; i < flat.rgba.size(); i += 4)
        flat.rgba[i] = 200, flat.rgba[i + 1] = 100, flat.rgba[i + 2] = 50, flat.rgba[i + 3] = 255;
    std::vector<uint8_t> jpg = Tool_EncodeJpeg(flat, 95);
    ASSERT_TRUE(GL_DecodeImageMemory(jpg.data(), jpg.size(), &out, &reason)) << reason;
    ASSERT_EQ(out.rgba.size(), flat.rgba.size());
    for (size_t i = 0; i < out.rgba.size(); i++)
        EXPECT_NEAR(out.rgba[i], flat.rgba[i], 3) << i;

    // Seven bytes are fewer than the 8-byte PNG signature. A null pointer with size 0 must get the
    // same answer.
    EXPECT_FALSE(GL_DecodeImageMemory(png.data(), 7, &out, &reason));
    EXPECT_STREQ(reason, "file too short");
    EXPECT_FALSE(GL_DecodeImageMemory(nullptr, 0, &out, &reason));
    EXPECT_STREQ(reason, "file too short");
    // A TGA is not among the formats this entry decodes.
    std::vector<uint8_t> tga = Tool_EncodeTga(pic, 32, tga_kind_t::Plain);
    // Cleared so that the text left by the calls above cannot satisfy the null check below.
    reason = nullptr;
    EXPECT_FALSE(GL_DecodeImageMemory(tga.data(), tga.size(), &out, &reason));
    ASSERT_NE(reason, nullptr);
    // The JPEG picture was in out before the failing calls, so this also shows that a failure
    // clears an older result.
    EXPECT_TRUE(out.rgba.empty());
}

TEST(StbEntry, EmptyImageDataChunkIsReadSafely)
{
    // A 3x2 PNG whose first image data chunk is empty (the decoder copies zero bytes from no
    // buffer); found by the fuzz target, kept as its seed.
    const std::vector<uint8_t> png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 'I', 'H', 'D', 'R', 0, 0, 0, 3, 0, 0, 0, 2,
        8, 6, 0, 0, 0, 0x9d, 0x74, 0x66, 0x1a, 0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x78, 0x9c, 0x63, 0x60, 0x60,
        0x19, 0, 0, 0x60, 0x60, 0, 0, 0xc0, 0x60, 0x03, 0xe4, 0, 0x71, 0, 0x10, 0x03, 0, 0x6f, 0x37, 0x09,
        0xbb, 0x12, 0xd7, 0x15, 0xda, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x70, 0x82};
    pic_rgba_t out;
    const char* reason = nullptr;
    EXPECT_FALSE(GL_DecodeImageMemory(png.data(), png.size(), &out, &reason));
    // A reason is required but its text is left open; what counts is an ordinary failure that
    // leaves no pixels.
    EXPECT_NE(reason, nullptr);
    EXPECT_TRUE(out.rgba.empty());
}

TEST(StbEntry, ChunkPastTheEndIsRefusedBeforeAnyAllocation)
{
    // A 3x2 PNG whose image data chunk claims 27 bytes and then a header chunk claims 6 MB:
    // the decoder would size its buffer from that claim.
    tool_rgba_t one{3, 2, std::vector<uint8_t>(3 * 2 * 4, 7)};
    std::vector<uint8_t> png = Tool_EncodePng(one, 4);
    pic_rgba_t out;
    const char* reason = nullptr;
    // The untouched file must decode first, or the refusal below would prove nothing about the
    // replaced chunk.
    ASSERT_TRUE(GL_DecodeImageMemory(png.data(), png.size(), &out, &reason)) << reason;
    // 8 bytes of signature and 25 of IHDR: length 4, name 4, data 13, checksum 4.
    std::vector<uint8_t> cut(png.begin(), png.begin() + 33);   // signature and IHDR
    // Chunk lengths are big-endian, so 00 60 00 00 claims 6291456 bytes, of which 4 follow.
    const uint8_t huge_chunk[] = {0x00, 0x60, 0x00, 0x00, 'I', 'D', 'A', 'T', 0x78, 0x9c, 0x63, 0x60};
    cut.insert(cut.end(), std::begin(huge_chunk), std::end(huge_chunk));
    EXPECT_FALSE(GL_DecodeImageMemory(cut.data(), cut.size(), &out, &reason));
    EXPECT_STREQ(reason, "PNG chunk runs past the end of the file");
    EXPECT_TRUE(out.rgba.empty());
}

TEST(StbEntry, HuffmanTableOfTooManySymbolsIsRefused)
{
    // Found by the fuzz target (kept as its seed): a Huffman table declaring 4 + 64 + 228 + ...
    // symbols, more than the 256 a table holds.
    const std::vector<uint8_t> jpg = {0xff, 0xd8, 0xff, 0xff, 0xff, 0xc4, 0x03, 0x5b, 0x00, 0x00, 0xc0, 0xcc,
                                      0xe4, 0xc4, 0x00, 0x40, 0x03, 0x00, 0x00, 0x61, 0x30, 0x00, 0x00, 0x81,
                                      0xc0, 0x5b, 0x60, 0x80};
    pic_rgba_t out;
    const char* reason = nullptr;
    EXPECT_FALSE(GL_DecodeImageMemory(jpg.data(), jpg.size(), &out, &reason));
    // The text is compared and not just the failure, since data like this could be rejected for
    // other causes too.
    EXPECT_STREQ(reason, "JPEG Huffman table of more than 256 symbols");
    // The same table cut by the end of the file: the decoder reads the missing counts as zero.
    const std::vector<uint8_t> cut = {0xff, 0xd8, 0xff, 0xff, 0xff, 0xc4, 0x03, 0x5b, 0x00, 0x00, 0xc0,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0xc0, 0x4e, 0x44, 0xae};
    EXPECT_FALSE(GL_DecodeImageMemory(cut.data(), cut.size(), &out, &reason));
    EXPECT_STREQ(reason, "JPEG Huffman table of more than 256 symbols");
    // Fill bytes before the start-of-image marker: the decoder still reads it as a JPEG.
    const std::vector<uint8_t> filled = {0xff, 0xff, 0xd8, 0xff, 0xff, 0xff, 0xc4,
                                         0xd8, 0x03, 0x03, 0x5b, 0x00, 0xff};
    EXPECT_FALSE(GL_DecodeImageMemory(filled.data(), filled.size(), &out, &reason));
    EXPECT_STREQ(reason, "JPEG Huffman table of more than 256 symbols");
    // A real picture still decodes.
    tool_rgba_t flat{8, 8, std::vector<uint8_t>(8 * 8 * 4, 128)};
    std::vector<uint8_t> good = Tool_EncodeJpeg(flat, 90);
    EXPECT_TRUE(GL_DecodeImageMemory(good.data(), good.size(), &out, &reason)) << reason;
}

TEST(StbEntry, RefusesPicturesBeyondTheLimits)
{
    // A PNG header claiming 8192 x 8192: within the side limit, beyond the texel limit.
    tool_rgba_t one{1, 1, {1, 2, 3, 255}};
    std::vector<uint8_t> png = Tool_EncodePng(one, 4);
    // PNG stores width at byte 16 and height at byte 20, big-endian: 00 00 20 00 is 8192, and the
    // two make 67108864 texels. The header's checksum is not recomputed, so the refusal for size
    // must not depend on it matching.
    png[16] = 0, png[17] = 0, png[18] = 0x20, png[19] = 0;
    png[20] = 0, png[21] = 0, png[22] = 0x20, png[23] = 0;
    pic_rgba_t out;
    const char* reason = nullptr;
    EXPECT_FALSE(GL_DecodeImageMemory(png.data(), png.size(), &out, &reason));
    EXPECT_STREQ(reason, "picture too large");
    png[18] = 0x40;  // 16384 wide: beyond the side limit
    EXPECT_FALSE(GL_DecodeImageMemory(png.data(), png.size(), &out, &reason));
    EXPECT_TRUE(out.rgba.empty());
}

TEST(SampleContent, PaletteAndConsoleFontLoad)
{
    std::vector<uint8_t> colormap = Tool_SampleColormapPcx();
    pic_pcx_t pcx;
    ASSERT_EQ(Pic_DecodePcx(colormap.data(), colormap.size(), &pcx), pic_status_t::Ok);
    EXPECT_EQ(pcx.palette, Tool_SamplePalette());
    // The sample picture is every index from 0 to 255 in order, so a misread byte shows at its own
    // place. From 192 on each value has to be stored as a run of one.
    std::vector<uint8_t> all(256);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(pcx.pixels, all);

    tool_rgba_t font = Tool_ConsoleFont();
    std::vector<uint8_t> tga = Tool_EncodeTga(font, 32, tga_kind_t::RunLength);
    pic_rgba_t out;
    ASSERT_EQ(Pic_DecodeTga(tga.data(), tga.size(), &out, nullptr), pic_status_t::Ok);
    EXPECT_EQ(out.width, 128);
    EXPECT_EQ(out.height, 128);
    EXPECT_EQ(out.rgba, font.rgba);
    // 'A' (code 65: column 1, row 4) has ink; the space (32) has none.
    auto ink = [&](int code) {
        int n = 0;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                n += out.rgba[((static_cast<size_t>(code >> 4) * 8 + y) * 128 + (code & 15) * 8 + x) * 4 + 3] != 0;
        return n;
    };
    EXPECT_GT(ink('A'), 10);
    EXPECT_EQ(ink(' '), 0);
    // Code 193 sits in row 12 of the same column. Only the amount of ink is compared, not the
    // shape.
    EXPECT_EQ(ink('A' + 128), ink('A'));
}

}  // namespace
