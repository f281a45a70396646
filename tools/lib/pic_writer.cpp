// Picture writer: PCX and TGA encoders, the sample palette and the console font.
#include "tools/lib/pic_writer.h"

#include "shared/byteorder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

// Turns pixel arrays into PCX and TGA bytes in memory and draws the sample artwork that feeds
// those encoders. One 5 x 7 glyph table supplies the console font, the high-resolution font and
// the text pictures, so a change to a glyph shows in all of them. Pictures travel as top-down RGBA
// until the TGA encoder reorders them, and the two functions that return pak entries wrap the
// encoded bytes in strings under their game paths. Nothing here keeps state between calls, and
// only the last function touches the disk.
constexpr int kPcxHeader = 128;
constexpr int kPcxRunMax = 63;      // low six bits of a run byte
constexpr int kTgaHeader = 18;
constexpr int kTgaPacketMax = 128;  // low seven bits + 1

// 5 x 7 glyphs for codes 32..126, one byte a row, bit 4 the leftmost column.
constexpr uint8_t kGlyphs[95][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11},
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}, {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},
};
// Not in the glyph table: Tool_ConsoleFont gives this code and 127 a solid block instead.
constexpr int kCursorCode = 11;  // the console's block cursor
constexpr int kDeleteCode = 127;

// The menus' own glyphs, whole 8 x 8 cells (bit 7 the leftmost column) so that the slider's
// pieces join up: the two ends, the bar and the knob of a slider, and the two blink phases of
// the menu cursor, a large and a small arrow.
struct cell_glyph_t {
    // The cell's place in the 16 x 16 font grid: the low four bits are the column, the rest the
    // row. From 128 up the glyph is drawn in amber.
    int code;
    uint8_t rows[8];
};
// These codes must stay clear of those the main font pass draws. That pass masks with 127, so 128
// to 131 become 0 to 3, which have no glyph there, as 12 and 13 have none; otherwise both shapes
// would be inked into one cell.
constexpr cell_glyph_t kMenuGlyphs[] = {
    {12, {0x00, 0x60, 0x78, 0x7E, 0x7E, 0x78, 0x60, 0x00}},
    {13, {0x00, 0x00, 0x30, 0x3C, 0x3C, 0x30, 0x00, 0x00}},
    {128, {0x00, 0x06, 0x06, 0x07, 0x07, 0x06, 0x06, 0x00}},
    {129, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00}},
    {130, {0x00, 0x60, 0x60, 0xE0, 0xE0, 0x60, 0x60, 0x00}},
    {131, {0x00, 0x3C, 0x7E, 0x7E, 0x7E, 0x7E, 0x3C, 0x00}},
};

}  // namespace

// Encodes row by row through a padded copy, so that the run search needs no special case for odd
// widths. The caller must supply width * height indices and a full 768-byte palette, as neither
// length is checked.
std::vector<uint8_t> Tool_EncodePcx(const uint8_t* indices, int width, int height, const uint8_t* palette)
{
    // Rounds up to an even count: a width of 5 gives 6 bytes a row, a width of 6 stays 6.
    int bytes_per_line = width + (width & 1);
    std::vector<uint8_t> out(kPcxHeader, 0);
    out[0] = 10;  // manufacturer
    out[1] = 5;   // version
    out[2] = 1;   // run-length encoding
    out[3] = 8;   // bits per pixel
    // The header stores the last column and row, not the size, so a picture 320 wide is written as
    // 319.
    LE_WriteU16(&out[8], static_cast<uint16_t>(width - 1));
    LE_WriteU16(&out[10], static_cast<uint16_t>(height - 1));
    LE_WriteU16(&out[12], 72);
    LE_WriteU16(&out[14], 72);
    out[65] = 1;  // planes
    LE_WriteU16(&out[66], static_cast<uint16_t>(bytes_per_line));
    LE_WriteU16(&out[68], 1);  // colour palette
    std::vector<uint8_t> row(static_cast<size_t>(bytes_per_line));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < bytes_per_line; x++)
            row[static_cast<size_t>(x)] = x < width ? indices[static_cast<size_t>(y) * width + x] : 0;
        for (int x = 0; x < bytes_per_line;) {
            int run = 1;
            // The search stops at the padded row's end, which keeps each row decodable by itself,
            // and at 63, the largest count that six bits hold.
            while (x + run < bytes_per_line && run < kPcxRunMax && row[static_cast<size_t>(x + run)] == row[static_cast<size_t>(x)])
                run++;
            uint8_t v = row[static_cast<size_t>(x)];
            // A byte with both top bits set reads as a run count, so a single value from 0xC0 up
            // needs a count of one before it: 0xC5 alone becomes 0xC1 0xC5, while 0x07 alone stays
            // one byte and three of them become 0xC3 0x07.
            if (run > 1 || v >= 0xC0)
                out.push_back(static_cast<uint8_t>(0xC0 | run));
            out.push_back(v);
            x += run;
        }
    }
    // The marker and the palette must be the file's last 769 bytes, since readers look for them by
    // counting back from the end.
    out.push_back(0x0C);  // palette marker
    out.insert(out.end(), palette, palette + 768);
    return out;
}

// First lays the pixels out in file order, then either copies them or packs them. Only 24 and 32
// bits fit the pixel layout used here, and pic.rgba must hold width * height * 4 bytes.
std::vector<uint8_t> Tool_EncodeTga(const tool_rgba_t& pic, int bits, tga_kind_t kind)
{
    int bpp = bits / 8;
    std::vector<uint8_t> out(kTgaHeader, 0);
    // The enum's values are the TGA image type numbers themselves, so renumbering tga_kind_t would
    // change the files.
    out[2] = static_cast<uint8_t>(kind);
    LE_WriteU16(&out[12], static_cast<uint16_t>(pic.width));
    LE_WriteU16(&out[14], static_cast<uint16_t>(pic.height));
    out[16] = static_cast<uint8_t>(bits);
    out[17] = bits == 32 ? 8 : 0;  // alpha bits; bottom-up rows
    // Pixels in file order: bottom row first, each B, G, R(, A).
    std::vector<std::array<uint8_t, 4>> px;
    px.reserve(static_cast<size_t>(pic.width) * pic.height);
    for (int y = pic.height - 1; y >= 0; y--)
        for (int x = 0; x < pic.width; x++) {
            const uint8_t* s = &pic.rgba[(static_cast<size_t>(y) * pic.width + x) * 4];
            px.push_back({s[2], s[1], s[0], s[3]});
        }
    // Writes only the first bpp bytes, which drops alpha, stored last, from 24-bit output.
    auto put = [&](const std::array<uint8_t, 4>& p) { out.insert(out.end(), p.begin(), p.begin() + bpp); };
    // Compares just the bytes that will be written, so in a 24-bit file pixels differing only in
    // alpha still join one run.
    auto same = [&](size_t a, size_t b) { return std::equal(px[a].begin(), px[a].begin() + bpp, px[b].begin()); };
    if (kind == tga_kind_t::Plain) {
        for (const auto& p : px)
            put(p);
        return out;
    }
    // Each pass emits one packet and moves i past the pixels it covers. The search runs over the
    // whole pixel list, not over single rows.
    for (size_t i = 0; i < px.size();) {
        size_t run = 1;
        while (i + run < px.size() && run < kTgaPacketMax && same(i, i + run))
            run++;
        if (run > 1) {
            // The top bit marks a run and the low seven hold its length less one: five equal
            // pixels give 0x84 and then one pixel.
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            put(px[i]);
            i += run;
            continue;
        }
        size_t raw = 1;  // raw packet up to the next pair of equal pixels
        // Stops before a pixel that equals its successor, leaving that pair to a run packet. For A
        // B C C the raw packet takes A and B, and the next pass packs the two Cs. The picture's
        // last pixel has no successor and is taken in.
        while (i + raw < px.size() && raw < kTgaPacketMax && !(i + raw + 1 < px.size() && same(i + raw, i + raw + 1)))
            raw++;
        // With the top bit clear the byte announces literal pixels, again counted less one: two
        // pixels give 0x01.
        out.push_back(static_cast<uint8_t>(raw - 1));
        for (size_t k = 0; k < raw; k++)
            put(px[i + k]);
        i += raw;
    }
    return out;
}

// Fills the table in four blocks: greys at 0 to 15, hue ramps at 16 to 239, browns at 240 to 254
// and the key at 255. Together they cover every entry, so none keeps its initial zero.
std::vector<uint8_t> Tool_SamplePalette()
{
    std::vector<uint8_t> pal(768);
    auto set = [&](int i, double r, double g, double b) {
        pal[static_cast<size_t>(i) * 3 + 0] = static_cast<uint8_t>(std::lround(std::clamp(r, 0.0, 1.0) * 255));
        pal[static_cast<size_t>(i) * 3 + 1] = static_cast<uint8_t>(std::lround(std::clamp(g, 0.0, 1.0) * 255));
        pal[static_cast<size_t>(i) * 3 + 2] = static_cast<uint8_t>(std::lround(std::clamp(b, 0.0, 1.0) * 255));
    };
    for (int i = 0; i < 16; i++)  // grey ramp, black to white
        set(i, i / 15.0, i / 15.0, i / 15.0);
    // Fourteen hue ramps of sixteen shades, dark to light.
    for (int h = 0; h < 14; h++) {
        // Spreads the hues over a circle of six units. h = 0 gives pure red; h = 7 gives hue 3,
        // where r is 0 and g and b are both 1, which is cyan.
        double hue = h / 14.0 * 6.0;
        double r = std::clamp(std::fabs(hue - 3.0) - 1.0, 0.0, 1.0);
        double g = std::clamp(2.0 - std::fabs(hue - 2.0), 0.0, 1.0);
        double b = std::clamp(2.0 - std::fabs(hue - 4.0), 0.0, 1.0);
        for (int s = 0; s < 16; s++) {
            // Starts at 1/16 rather than 0, so the darkest shade of a ramp still carries its hue.
            double v = (s + 1) / 16.0;
            // Reaches 4 / 8 = 0.5 at s = 15, so red's lightest shade is (1, 0.5, 0.5), stored as
            // 255, 128, 128.
            double w = s > 11 ? (s - 11) / 8.0 : 0.0;  // the lightest shades fade towards white
            set(16 + h * 16 + s, (r * (1 - w) + w) * v, (g * (1 - w) + w) * v, (b * (1 - w) + w) * v);
        }
    }
    // The steps are small enough to need no clamping: entry 254 comes to 0.88, 0.64, 0.36.
    for (int i = 240; i < 255; i++)  // warm browns
        set(i, 0.25 + (i - 240) * 0.045, 0.15 + (i - 240) * 0.035, 0.08 + (i - 240) * 0.02);
    set(255, 0.62, 0.36, 0.33);  // the transparent key: its colour is never seen
    return pal;
}

// Each pixel's index equals its position, so the swatch shows entry 0 at the top left and entry
// 255 at the bottom right.
std::vector<uint8_t> Tool_SampleColormapPcx()
{
    std::vector<uint8_t> pal = Tool_SamplePalette();
    std::vector<uint8_t> idx(256);
    for (int i = 0; i < 256; i++)
        idx[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return Tool_EncodePcx(idx.data(), 16, 16, pal.data());
}

// Draws in two passes over a transparent sheet: the 8 x 8 menu cells first, then the 5 x 7 glyphs
// for every code that has one. Cells that neither pass inks stay fully transparent.
tool_rgba_t Tool_ConsoleFont()
{
    tool_rgba_t f;
    f.width = 128;
    f.height = 128;
    f.rgba.assign(128u * 128u * 4u, 0);
    // Expects a code already reduced to 0 to 127 and returns seven rows, or null where the cell is
    // to be left alone.
    auto glyph = [](int c) -> const uint8_t* {
        static constexpr uint8_t kBlock[7] = {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F};
        if (c == kCursorCode || c == kDeleteCode)
            return kBlock;
        if (c >= 32 && c < 127)
            return kGlyphs[c - 32];
        return nullptr;
    };
    // Takes sheet coordinates without a bounds check; both passes stay within 128 x 128 because a
    // code's column and row are at most 15.
    auto ink = [&f](int x, int y, bool amber) {
        uint8_t* p = &f.rgba[(static_cast<size_t>(y) * 128 + x) * 4];
        p[0] = 255;
        p[1] = amber ? 176 : 255;
        p[2] = amber ? 48 : 255;
        p[3] = 255;
    };
    // Code 130 has column 2 and row 8, so its cell starts at x 16, y 64. The full eight columns
    // are used, with no margin, or the slider's pieces would show gaps.
    for (const cell_glyph_t& m : kMenuGlyphs)
        for (int row = 0; row < 8; row++)
            for (int col = 0; col < 8; col++)
                if (m.rows[row] & (0x80 >> col)) ink((m.code & 15) * 8 + col, (m.code >> 4) * 8 + row, m.code >= 128);
    for (int code = 0; code < 256; code++) {
        // Dropping the top bit makes the upper half reuse the lower half's shapes: 193 draws the
        // same A as 65, in amber.
        const uint8_t* g = glyph(code & 127);
        if (!g)
            continue;
        bool amber = code >= 128;
        int cx = (code & 15) * 8, cy = (code >> 4) * 8;
        for (int row = 0; row < 7; row++)
            for (int col = 0; col < 5; col++) {
                // The glyph sits one pixel in from the cell's left, leaving columns 0, 6 and 7 and
                // row 7 blank, which keeps neighbouring characters and lines apart. Code 65 has
                // its cell at 8, 32 and its first glyph column at x 9.
                if (g[row] & (0x10 >> col))
                    ink(cx + 1 + col, cy + row, amber);
            }
    }
    return f;
}

tool_rgba_t Tool_ConsoleBackground()
{
    // The pixel list starts empty and the loop appends to it, so the loop's count must match the
    // 32 x 32 size given here.
    tool_rgba_t b{32, 32, {}};
    for (int i = 0; i < 32 * 32; i++)
        b.rgba.insert(b.rgba.end(), {kSampleConbackRgb[0], kSampleConbackRgb[1], kSampleConbackRgb[2], 255});
    return b;
}

// Enlarges the shared glyphs by whole-number repetition, without smoothing. Eleven cells of 23
// take 253 of the 256 pixels across, and the nine rows needed take 207 down; larger cells or
// scales must still fit.
tool_rgba_t Tool_HighResFont()
{
    tool_rgba_t f;
    f.width = f.height = 256;
    f.rgba.assign(256u * 256u * 4u, 0);
    // Begins after the space, whose cell is blank anyway; the cell index below still counts from
    // 32, so that cell stays reserved.
    for (int code = 33; code < 127; code++) {
        // For A, code 65, the index is 33: column 0 and row 3, so the glyph starts at x 2 and,
        // below, at y 70.
        const int x0 = (code - 32) % 11 * kHighFontCell + kHighFontInset[0];
        const int y0 = (code - 32) / 11 * kHighFontCell + kHighFontInset[1];
        for (int row = 0; row < 7 * kHighFontScale[1]; row++)
            for (int col = 0; col < 5 * kHighFontScale[0]; col++) {
                // Dividing by the scale maps each output pixel back to its glyph pixel: columns 0
                // and 1 read glyph column 0, rows 0 to 2 read glyph row 0.
                if (!(kGlyphs[code - 32][row / kHighFontScale[1]] & (0x10 >> (col / kHighFontScale[0])))) continue;
                uint8_t* p = &f.rgba[((static_cast<size_t>(y0) + row) * 256 + x0 + col) * 4];
                p[0] = p[1] = p[2] = p[3] = 255;
            }
    }
    return f;
}

// The two fonts go out with 32 bits because their transparency lives in alpha; the background and
// the tile are opaque, so 24 bits lose nothing.
std::vector<pak_file_t> Tool_SamplePictureFiles()
{
    auto text = [](const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
    return {{"pics/colormap.pcx", text(Tool_SampleColormapPcx())},
            {"pics/conchars.tga", text(Tool_EncodeTga(Tool_ConsoleFont(), 32, tga_kind_t::RunLength))},
            {"pics/conchars_high_11x11.tga", text(Tool_EncodeTga(Tool_HighResFont(), 32, tga_kind_t::RunLength))},
            {"pics/conback.tga", text(Tool_EncodeTga(Tool_ConsoleBackground(), 24, tga_kind_t::Plain))},
            {"pics/backtile.tga", text(Tool_EncodeTga(Tool_BackTile(), 24, tga_kind_t::Plain))}};
}

tool_rgba_t Tool_BackTile()
{
    tool_rgba_t pic;
    pic.width = pic.height = 64;
    pic.rgba.resize(64 * 64 * 4);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // The parity of the cell's column plus its row picks the colour: (0, 0) is light, (8,
            // 0) dark and (8, 8) light again. With eight cells each way the pattern continues
            // unbroken when the tile repeats.
            const bool dark = ((x >> 3) + (y >> 3)) & 1;
            uint8_t* p = &pic.rgba[static_cast<size_t>(y * 64 + x) * 4];
            p[0] = dark ? 56 : 88;
            p[1] = dark ? 44 : 70;
            p[2] = dark ? 34 : 52;
            p[3] = 255;
        }
    return pic;
}

// Fills the picture with paper, then overwrites the inked blocks. Ink replaces paper, alpha
// included, and is not blended with it. The text must be zero terminated, and scale and pad must
// not be negative.
tool_rgba_t Tool_TextPicture(const char* text, int scale, const uint8_t ink[4], const uint8_t paper[4], int pad)
{
    const int n = static_cast<int>(std::char_traits<char>::length(text));
    tool_rgba_t pic;
    // Every character advances six glyph columns, five drawn and one blank, the last included.
    // QUIT at scale 3 with pad 2 is 4 * 6 * 3 + 4 = 76 wide and 7 * 3 + 4 = 25 high.
    pic.width = n * 6 * scale + 2 * pad;
    pic.height = 7 * scale + 2 * pad;
    pic.rgba.resize(static_cast<size_t>(pic.width) * pic.height * 4);
    for (size_t i = 0; i < pic.rgba.size(); i += 4) std::copy(paper, paper + 4, &pic.rgba[i]);
    for (int i = 0; i < n; i++) {
        // Going through unsigned char keeps bytes above 127 from turning negative where char is
        // signed.
        const int c = static_cast<unsigned char>(text[i]);
        // A character without a glyph still takes up its cell, so it shows as a blank and the rest
        // keep their places.
        if (c < 32 || c > 126) continue;
        for (int row = 0; row < 7; row++)
            for (int col = 0; col < 5; col++) {
                if (!(kGlyphs[c - 32][row] & (0x10 >> col))) continue;
                for (int dy = 0; dy < scale; dy++)
                    for (int dx = 0; dx < scale; dx++) {
                        // The second character's glyph column 2, at scale 3 and pad 2, covers x 26
                        // to 28: 2 + (6 + 2) * 3 and the two pixels after it.
                        const size_t x = static_cast<size_t>(pad + (i * 6 + col) * scale + dx);
                        const size_t y = static_cast<size_t>(pad + row * scale + dy);
                        std::copy(ink, ink + 4, &pic.rgba[(y * pic.width + x) * 4]);
                    }
            }
    }
    return pic;
}

// Draws every label through Tool_TextPicture and keeps alpha in all the files, since most labels
// lie on clear paper. The main picture is composed first because the file list encodes it.
std::vector<pak_file_t> Tool_MenuPictureFiles()
{
    auto tga = [](const tool_rgba_t& pic) {
        std::vector<uint8_t> bytes = Tool_EncodeTga(pic, 32, tga_kind_t::RunLength);
        return std::string(bytes.begin(), bytes.end());
    };
    // A vertical ramp between two colours, stretched over the screen when drawn.
    auto ramp = [](const uint8_t top[3], const uint8_t bottom[3]) {
        tool_rgba_t pic{64, 64, {}};
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                // Dividing by 63 makes row 0 exactly the top colour and row 63 exactly the bottom
                // one. The sum is done in int, so a falling channel works: from 60 to 8, row 31
                // gives 60 - 25 = 35.
                for (int k = 0; k < 3; k++)
                    pic.rgba.push_back(static_cast<uint8_t>(top[k] + (bottom[k] - top[k]) * y / 63));
                pic.rgba.push_back(255);
            }
        return pic;
    };
    static constexpr uint8_t kClear[4] = {0, 0, 0, 0};
    static constexpr uint8_t kAmber[4] = {236, 160, 40, 255};
    static constexpr uint8_t kBandInk[4] = {200, 196, 180, 255};
    static constexpr uint8_t kBandPaper[4] = {40, 12, 8, 200};
    static constexpr uint8_t kBackTop[3] = {60, 18, 10}, kBackBottom[3] = {8, 4, 4};
    static constexpr uint8_t kCreditsTop[3] = {10, 14, 40}, kCreditsBottom[3] = {2, 2, 8};
    // The entries unlit, half lit and lit: "", "2" and "3".
    static constexpr uint8_t kFades[3][4] = {{120, 110, 100, 255}, {190, 170, 140, 255}, {255, 220, 120, 255}};
    static constexpr const char* kFadeSuffix[3] = {"", "2", "3"};
    struct entry_t {
        const char* name;
        const char* label;
    };
    static constexpr entry_t kEntries[] = {
        {"m_game", "GAME"}, {"m_gang", "MULTIPLAYER"}, {"m_option", "OPTIONS"}, {"m_visuals", "VIDEO"}, {"m_exit", "QUIT"}};
    // The main picture covers the 640 x 480 screen: the title band and every entry unlit at
    // its place, so that the lit entries are drawn over their own unlit copies.
    static constexpr int kEntryPlaces[5][2] = {{108, 65}, {64, 105}, {56, 155}, {100, 201}, {98, 237}};
    tool_rgba_t main{640, 480, std::vector<uint8_t>(640u * 480u * 4u, 0)};
    // Copies pixels outright, alpha included, so clear paper erases what lay beneath it. Clipping
    // covers the right and bottom edges only; at_x and at_y must not be negative.
    auto blit = [&main](const tool_rgba_t& pic, int at_x, int at_y) {
        for (int y = 0; y < pic.height && at_y + y < main.height; y++)
            for (int x = 0; x < pic.width && at_x + x < main.width; x++)
                std::copy_n(&pic.rgba[(static_cast<size_t>(y) * pic.width + x) * 4], 4,
                            &main.rgba[(static_cast<size_t>(at_y + y) * main.width + at_x + x) * 4]);
    };
    // Eleven characters at scale 2 with pad 6 make a band 144 x 26, which ends well above the
    // first entry at y 65.
    blit(Tool_TextPicture("DROVACK DVX", 2, kBandInk, kBandPaper, 6), 0, 0);
    for (int i = 0; i < 5; i++)
        blit(Tool_TextPicture(kEntries[i].label, 3, kFades[0], kClear, 2), kEntryPlaces[i][0], kEntryPlaces[i][1]);
    std::vector<pak_file_t> files = {
        {"pics/backround.tga", tga(ramp(kBackTop, kBackBottom))},
        {"pics/main.tga", tga(main)},
        {"pics/drovack.tga", tga(Tool_TextPicture("DROVACK", 4, kAmber, kClear, 2))},
        {"pics/credits.tga", tga(ramp(kCreditsTop, kCreditsBottom))},
        {"pics/quit.tga", tga(Tool_TextPicture("QUIT? Y/N", 3, kBandInk, kBandPaper, 12))},
    };
    // Adds fifteen files, such as m_game.tga, m_game2.tga and m_game3.tga. Scale and pad must
    // match those used for the main picture, or the lit text would not cover its unlit copy
    // exactly.
    for (const entry_t& e : kEntries)
        for (int f = 0; f < 3; f++)
            files.push_back({std::string("pics/") + e.name + kFadeSuffix[f] + ".tga",
                             tga(Tool_TextPicture(e.label, 3, kFades[f], kClear, 2))});
    return files;
}

bool Tool_WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();   // an empty file is written too
    // Closing comes before the test of ok so that the handle is released even when the write fell
    // short, and a failure while flushing still counts.
    ok = (std::fclose(fp) == 0) && ok;
    return ok;
}
