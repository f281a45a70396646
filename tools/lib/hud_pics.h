// The sample game's HUD pictures: the four styles of digits (0..9 and the minus sign) the
// layouts draw numbers with, the body figure, the pause and lagged-link pictures.
#pragma once

#include <vector>

#include "tools/lib/pak_writer.h"
#include "tools/lib/pic_writer.h"

constexpr int kHudDigitWidth = 16;
constexpr int kHudDigitHeight = 24;
// Ink of each style: plain, green, red, dark red. Every digit is its ink, fully opaque, on
// transparent paper; the glyph fills the cell's middle rows.
constexpr uint8_t kHudDigitInk[4][4] = {{240, 220, 120, 255}, {80, 230, 80, 255}, {230, 60, 40, 255}, {140, 20, 20, 255}};
// A digit picture of one style (0..3) for c in "0123456789-".
tool_rgba_t Tool_HudDigit(int style, char c);
// The crosshairs ch1 (a cross), ch2 (a dot) and ch3 (an angle): white on clear, kCrosshairSize
// square, tinted by the crosshair colour when drawn.
constexpr int kCrosshairSize = 16;
tool_rgba_t Tool_Crosshair(int number);
// pics/hud_0.tga .. pics/rrhud_-.tga (44 files), pics/armor.tga, pics/pause.tga, pics/net.tga,
// pics/ch1.tga .. pics/ch3.tga.
std::vector<pak_file_t> Tool_HudPictureFiles();
