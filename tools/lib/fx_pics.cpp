// Effect pictures and light-paint files for tests and the sample game.
#include "tools/lib/fx_pics.h"

#include <algorithm>
#include <cmath>

#include "shared/byteorder.h"

// The colour is white throughout and the shape lives in alpha alone. With size 64 and solid 0.35,
// a pixel at 0.675 of the radius gets (1 - 0.675) / 0.65, about half alpha.
tool_rgba_t Tool_CoronaPicture(int size, float solid)
{
    tool_rgba_t pic;
    pic.width = pic.height = size;
    pic.rgba.assign(static_cast<size_t>(size) * size * 4, 0);
    const float centre = size / 2.0f;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            // The half added to x and y measures from the pixel's middle, which keeps the disc
            // symmetric for even sizes. The corners come out above 1.
            const float r = std::hypot(x + 0.5f - centre, y + 0.5f - centre) / centre;
            float a = 1;
            // The rim is tested first, so with solid 1 no pixel reaches the division by 1 - solid,
            // which would be zero.
            if (r >= 1)
                a = 0;
            else if (r > solid)
                a = (1 - r) / (1 - solid);
            uint8_t* p = &pic.rgba[(static_cast<size_t>(y) * size + x) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = static_cast<uint8_t>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255));
        }
    return pic;
}

// Alpha is the product of a tent across the width and a half sine along the height, with 200 as
// its ceiling. At 8 x 32 the pixel (3, 15) gets 0.875 x 0.999 x 200, rounded to 175.
tool_rgba_t Tool_RainPicture(int width, int height)
{
    tool_rgba_t pic;
    pic.width = width;
    pic.height = height;
    pic.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const float across = 1 - std::fabs(x + 0.5f - width / 2.0f) / (width / 2.0f);
            const float along = std::sin((y + 0.5f) / height * 3.14159265f);
            uint8_t* p = &pic.rgba[(static_cast<size_t>(y) * width + x) * 4];
            // The colour is set even where alpha is 0, so filtering between pixels brings in no
            // dark fringe.
            p[0] = 200;
            p[1] = 210;
            p[2] = 255;
            p[3] = static_cast<uint8_t>(std::lround(std::clamp(across * along, 0.0f, 1.0f) * 200));
        }
    return pic;
}

tool_rgba_t Tool_BloodPicture(int size, int variant)
{
    tool_rgba_t pic;
    pic.width = pic.height = size;
    pic.rgba.assign(static_cast<size_t>(size) * size * 4, 0);
    const float centre = size / 2.0f;
    // A few lobes turned by the variant keep the splashes of one burst from looking stamped.
    const float turn = static_cast<float>(variant) * 0.7f;
    // The count cycles through 3, 4 and 5, while the turn keeps growing, so variants 0 and 3 have
    // three lobes each but at different angles.
    const int lobes = 3 + variant % 3;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const float dx = x + 0.5f - centre, dy = y + 0.5f - centre;
            // The rim swings between 0.65 and 0.95 of the half size, so the splash never touches
            // the picture's edge.
            const float rim = 0.8f + 0.15f * std::cos(lobes * std::atan2(dy, dx) + turn);
            // Distance is measured in units of the rim in that direction, so 1 is the lobed edge
            // itself. Alpha is full up to 0.6 and then falls evenly: at 0.8 it is half.
            const float r = std::hypot(dx, dy) / (centre * rim);
            const float a = r >= 1 ? 0 : r < 0.6f ? 1 : (1 - r) / 0.4f;
            uint8_t* p = &pic.rgba[(static_cast<size_t>(y) * size + x) * 4];
            // Red darkens from 150 in the middle to 100 at the rim; the cap stops it falling
            // further in the clear corners, where r passes 1.
            p[0] = static_cast<uint8_t>(std::lround(150 - 50 * std::min(r, 1.0f)));
            p[1] = 8;
            p[2] = 6;
            p[3] = static_cast<uint8_t>(std::lround(std::clamp(a, 0.0f, 1.0f) * 230));
        }
    return pic;
}

// Each record holds three little-endian floats, the radius at byte 12, the colour at 14 to 16 and
// the strength at 17. Byte 13 is not set and stays 0. An empty list gives an empty file.
std::vector<uint8_t> Tool_EncodePnt(const std::vector<pnt_mark_t>& marks)
{
    std::vector<uint8_t> out(marks.size() * 18, 0);
    for (size_t i = 0; i < marks.size(); i++) {
        uint8_t* b = &out[i * 18];
        for (int k = 0; k < 3; k++) LE_WriteFloat(b + 4 * k, marks[i].origin[k]);
        b[12] = marks[i].radius;
        for (int k = 0; k < 3; k++) b[14 + k] = marks[i].colour[k];
        b[17] = marks[i].strength;
    }
    return out;
}

std::vector<pak_file_t> Tool_SampleEffectFiles()
{
    const std::vector<uint8_t> corona = Tool_EncodeTga(Tool_CoronaPicture(), 32, tga_kind_t::Plain);
    const std::vector<uint8_t> rain = Tool_EncodeTga(Tool_RainPicture(), 32, tga_kind_t::Plain);
    std::vector<pak_file_t> files = {{"sprites/corona.tga", std::string(corona.begin(), corona.end())},
                                     {"sprites/rain.tga", std::string(rain.begin(), rain.end())}};
    // Blood: the pool, spot and drop sprites of the particles and the nine splashes of a hit.
    std::vector<std::string> blood = {"sprites/blood1.tga", "sprites/bld_pl.tga", "sprites/bld_spt.tga",
                                      "sprites/bld_dr.tga", "sprites/blood/blood1.tga"};
    // Eight lettered names, which with the plain blood1 in the same folder make the nine splashes.
    for (char c = 'b'; c <= 'i'; c++) blood.push_back(std::string("sprites/blood/blood1") + c + ".tga");
    for (size_t i = 0; i < blood.size(); i++) {
        // The place in the list serves as the variant, so reordering the names changes which shape
        // each file holds.
        const std::vector<uint8_t> pic = Tool_EncodeTga(Tool_BloodPicture(32, static_cast<int>(i)), 32, tga_kind_t::Plain);
        files.push_back({blood[i], std::string(pic.begin(), pic.end())});
    }
    return files;
}
