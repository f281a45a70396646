// The sample game's HUD pictures, drawn with the console font's glyphs.
#include "tools/lib/hud_pics.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {
constexpr uint8_t kClear[4] = {0, 0, 0, 0};
// Indexed by the same style number as kHudDigitInk, so the two tables must keep the same order:
// style 1 is "ghud" and green.
constexpr const char* kStylePrefixes[4] = {"hud", "ghud", "rhud", "rrhud"};

// Encodes at 32 bits a pixel because the pictures rely on their alpha: clear paper and
// half-transparent plates would be lost at 24.
std::string Tga(const tool_rgba_t& pic)
{
    std::vector<uint8_t> bytes = Tool_EncodeTga(pic, 32, tga_kind_t::RunLength);
    return std::string(bytes.begin(), bytes.end());
}

// Gives a w by h picture filled with one colour. The width is widened to size_t first, so the
// product is not computed in int.
tool_rgba_t Solid(int w, int h, const uint8_t rgba[4])
{
    tool_rgba_t pic;
    pic.width = w;
    pic.height = h;
    pic.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < pic.rgba.size(); i += 4) std::copy(rgba, rgba + 4, &pic.rgba[i]);
    return pic;
}
}  // namespace

// Draws the glyph as its own small picture, then copies it into a clear cell of fixed size, so
// every digit takes the same width in a number. The style is masked to 0..3, so 4 would use the
// ink of style 0.
tool_rgba_t Tool_HudDigit(int style, char c)
{
    const char text[2] = {c, 0};
    // A glyph at twice its size is 12 x 14: it stands in the cell with 2 pixels left and 5 above.
    const tool_rgba_t glyph = Tool_TextPicture(text, 2, kHudDigitInk[style & 3], kClear, 0);
    tool_rgba_t cell = Solid(kHudDigitWidth, kHudDigitHeight, kClear);
    // Columns that would pass the cell's right edge are dropped, but rows are not checked: with
    // the offset of 5 a glyph may be at most 19 high. The 14 rows of a doubled glyph land on rows
    // 5 to 18 of 24.
    for (int y = 0; y < glyph.height; y++)
        for (int x = 0; x < glyph.width && x + 2 < kHudDigitWidth; x++)
            std::copy_n(&glyph.rgba[(static_cast<size_t>(y) * glyph.width + x) * 4], 4,
                        &cell.rgba[(static_cast<size_t>(y + 5) * kHudDigitWidth + x + 2) * 4]);
    return cell;
}

tool_rgba_t Tool_Crosshair(int number)
{
    tool_rgba_t pic = Solid(kCrosshairSize, kCrosshairSize, kClear);
    // The size is even, so no single pixel is the centre: it lies between pixels 7 and 8, and the
    // shapes use both to stay symmetric.
    constexpr int kMid = kCrosshairSize / 2;
    for (int y = 0; y < kCrosshairSize; y++)
        for (int x = 0; x < kCrosshairSize; x++) {
            // Two pixels thick: columns 7 and 8 and rows 7 and 8, running to the edges.
            const bool cross = x == kMid - 1 || x == kMid || y == kMid - 1 || y == kMid;
            // 2 * x + 1 - 16 is the distance of the pixel's middle from the centre in half pixels,
            // always odd. Up to 3 admits x and y from 6 to 9, a square of 4 by 4.
            const bool dot = std::abs(2 * x + 1 - kCrosshairSize) <= 3 && std::abs(2 * y + 1 - kCrosshairSize) <= 3;
            // The angle: a chevron whose point is the middle, opening downwards.
            const bool angle = y >= kMid - 1 && y < kMid + 5 && std::abs(std::abs(2 * x + 1 - kCrosshairSize) - 2 * (y - kMid + 1)) <= 1;
            // A number other than 1 or 2 gives the angle. Its arms move out one pixel a row: row 7
            // has columns 7 and 8, row 9 has 5, 6, 9 and 10, row 12 has 2, 3, 12 and 13.
            const bool ink = number == 1 ? cross : number == 2 ? dot : angle;
            if (ink) std::fill_n(&pic.rgba[(static_cast<size_t>(y) * kCrosshairSize + x) * 4], 4, uint8_t{255});
        }
    return pic;
}

std::vector<pak_file_t> Tool_HudPictureFiles()
{
    std::vector<pak_file_t> files;
    for (int number = 1; number <= 3; number++)
        files.push_back({"pics/ch" + std::to_string(number) + ".tga", Tga(Tool_Crosshair(number))});
    // The character goes into the file name as it is, so the minus sign of style 0 becomes
    // pics/hud_-.tga.
    for (int style = 0; style < 4; style++)
        for (const char c : std::string("0123456789-"))
            files.push_back({std::string("pics/") + kStylePrefixes[style] + "_" + c + ".tga", Tga(Tool_HudDigit(style, c))});
    constexpr uint8_t kFigure[4] = {90, 110, 140, 200};
    constexpr uint8_t kPauseInk[4] = {250, 250, 250, 255};
    constexpr uint8_t kNetInk[4] = {250, 60, 40, 255};
    files.push_back({"pics/armor.tga", Tga(Solid(48, 80, kFigure))});
    files.push_back({"pics/pause.tga", Tga(Tool_TextPicture("PAUSED", 3, kPauseInk, kClear, 2))});
    files.push_back({"pics/processing.tga", Tga(Tool_TextPicture("LOADING", 3, kPauseInk, kClear, 2))});
    files.push_back({"pics/net.tga", Tga(Tool_TextPicture("NET", 2, kNetInk, kClear, 2))});
    // The items' icons, which the game's layouts and pickups name: a label on a dark plate.
    constexpr uint8_t kIconInk[4] = {230, 210, 150, 255};
    constexpr uint8_t kIconPlate[4] = {40, 36, 30, 200};
    // The name becomes the path pics/<name>.tga by which the icon is looked up, so changing it
    // breaks the lookup; the label is only what gets drawn.
    constexpr struct {
        const char* name;
        const char* label;
    } kIcons[] = {
        {"a_ammo", "AM"},     {"h_adrenaline", "AD"}, {"h_bazooka", "BZ"},  {"h_cash", "$"},
        {"h_cbar", "CB"},     {"h_flamethrower", "FT"}, {"h_grenade_l", "GL"}, {"h_head", "HD"},
        {"h_health", "+"},    {"h_heavymachinegun_cooling", "HC"}, {"h_hmg", "HM"}, {"h_jetpack", "JP"},
        {"h_key", "K"},       {"h_pack", "PK"},        {"h_pistol", "PS"},    {"h_pistol_mag", "PM"},
        {"h_pistol_rl", "PR"}, {"h_pistol_rof", "PF"}, {"h_shotgun", "SG"},  {"h_silencer", "SL"},
        {"h_tgun", "TG"},     {"i_armor", "AR"},
        // The key items the inventory bar shows.
        {"h_bat", "BT"},      {"h_coil", "CL"},        {"h_watch", "WA"},     {"h_safedocs", "SD"},
        {"h_fuse", "FU"},     {"h_valve", "VA"},       {"h_mirelhead", "MH"}, {"h_bottle", "BO"},
        {"h_oilcan", "OC"},   {"h_ticket", "TI"},      {"h_money", "MO"},     {"h_notepad3", "NP"},
    };
    for (const auto& icon : kIcons)
        files.push_back({std::string("pics/") + icon.name + ".tga", Tga(Tool_TextPicture(icon.label, 2, kIconInk, kIconPlate, 4))});
    return files;
}
