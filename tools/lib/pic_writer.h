// Writes pictures: PCX (8-bit, run-length), TGA (types 2 and 10, 24 or 32 bits), PNG and JPEG,
// plus the sample game's own palette and console font. Every test picture and every picture of
// the sample game comes from here.
#pragma once

#include "tools/lib/pak_writer.h"

#include <cstdint>
#include <string>
#include <vector>

// An RGBA picture, row 0 at the top.
struct tool_rgba_t {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4
};

// PCX: indices row 0 first, palette 768 bytes of RGB. Rows are padded to an even byte count
// (the bytes-per-line field); runs never cross a row.
std::vector<uint8_t> Tool_EncodePcx(const uint8_t* indices, int width, int height, const uint8_t* palette);

enum class tga_kind_t { Plain = 2, RunLength = 10 };
// TGA of 24 or 32 bits, rows stored bottom first as the readers expect. Run-length packets run
// on across row ends.
std::vector<uint8_t> Tool_EncodeTga(const tool_rgba_t& pic, int bits, tga_kind_t kind);

// PNG with 3 or 4 channels; JPEG with quality 1..100 (alpha dropped).
std::vector<uint8_t> Tool_EncodePng(const tool_rgba_t& pic, int channels);
std::vector<uint8_t> Tool_EncodeJpeg(const tool_rgba_t& pic, int quality);

// The sample palette: 768 bytes; entry 0 black, 15 white, 255 the transparent key colour.
std::vector<uint8_t> Tool_SamplePalette();
// "pics/colormap.pcx": a 16 x 16 swatch of the palette, carrying it in its last 768 bytes.
std::vector<uint8_t> Tool_SampleColormapPcx();
// The console font: 128 x 128, 16 x 16 cells of 8 x 8; white glyphs on transparent black;
// codes 128..255 repeat 0..127 in amber. The menus' glyphs fill whole cells: the cursor's two
// blink phases (12 and 13, arrows) and the slider's pieces (128 and 130 its ends, 129 the bar,
// 131 the knob, in amber).
tool_rgba_t Tool_ConsoleFont();
// The high-resolution font: 256 x 256, 11 columns of 23 x 23 cells for codes 32..126 from
// the top left (cell index code - 32); each glyph is the console font's drawn twice as wide
// and three times as high, white on transparent black, kHighFontInset pixels in from its cell's
// top left corner: ten texels wide, as the layouts step their high-resolution text by ten.
constexpr int kHighFontCell = 23;
constexpr int kHighFontScale[2] = {2, 3};
constexpr int kHighFontInset[2] = {2, 1};
tool_rgba_t Tool_HighResFont();
// The console background: 32 x 32 of one dark blue-grey, kSampleConbackRgb.
constexpr uint8_t kSampleConbackRgb[3] = {20, 24, 36};
tool_rgba_t Tool_ConsoleBackground();
// The tile around a reduced game view: 64 x 64, a checker of 8-pixel cells in two browns.
tool_rgba_t Tool_BackTile();
// The pictures the renderer wants at start, as pak entries: pics/colormap.pcx,
// pics/conchars.tga, pics/conchars_high_11x11.tga and pics/conback.tga.
std::vector<pak_file_t> Tool_SamplePictureFiles();

// Text drawn with the console font's glyphs, each glyph pixel a scale x scale block of ink,
// on paper, with pad pixels of paper around it.
tool_rgba_t Tool_TextPicture(const char* text, int scale, const uint8_t ink[4], const uint8_t paper[4], int pad);
// The menu pictures as pak entries: the backdrop (pics/backround.tga, pics/main.tga,
// pics/drovack.tga), the main menu's five entries (pics/m_game.tga and the others) each with
// its brighter fades "2" and "3", the credits background and the quit screen.
std::vector<pak_file_t> Tool_MenuPictureFiles();

bool Tool_WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
