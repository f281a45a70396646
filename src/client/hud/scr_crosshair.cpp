// The crosshair: its tint from crosshaircolor and crosshairalpha, its size, and its picture
// drawn centred on the view.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/hud/scr_screen.h"

// SCR_DrawCrosshair decides whether a crosshair is shown, refreshes the cached picture name and
// size when the cvar has changed, then takes size and tint from the two functions above it and
// picks a renderer entry that can do both. The tint is parsed anew on each call, and the first
// form that fits wins: health, three digits, three numbers, palette index. It is kept in one
// static colour, so a returned pointer shows the newest call's result. Null stands for an opaque
// picture without a tint.
const crosshair_colour_t* SCR_UpdateCrosshairColor()
{
    static crosshair_colour_t colour;
    const char* text = Cvar_FindOrCreate("crosshaircolor", "0", CVAR_SAVED)->string;
    const float alpha = std::clamp(Cvar_FindOrCreate("crosshairalpha", "1", CVAR_SAVED)->value, 0.0f, 1.0f);
    colour = {1, 1, 1, alpha};
    const float number = static_cast<float>(std::atof(text));
    if (strcasecmp(text, "health") == 0 || (number == 8 && !std::strchr(text, ' '))) {
        const int h = cl.frame.playerinfo.stats[1];
        // Runs from green through yellow to red: 75 gives red 0.5 with full green, 25 gives full
        // red with green 0.5, and both formulas meet at yellow for 50.
        if (h >= 100) colour = {0, 1, 0, alpha};
        else if (h >= 50) colour = {static_cast<float>(100 - h) / 50, 1, 0, alpha};
        else if (h >= 1) colour = {1, static_cast<float>(h) / 50, 0, alpha};
        else colour = {1, 0, 0, alpha};
        return &colour;
    }
    // One digit per channel, 9 being full: "905" gives 1, 0 and 5/9. It is tested before the
    // palette, so "007" is a dark blue and not index 7.
    if (std::strlen(text) == 3 && std::isdigit(static_cast<unsigned char>(text[0])) &&
        std::isdigit(static_cast<unsigned char>(text[1])) && std::isdigit(static_cast<unsigned char>(text[2]))) {
        colour = {static_cast<float>(text[0] - '0') / 9, static_cast<float>(text[1] - '0') / 9,
                  static_cast<float>(text[2] - '0') / 9, alpha};
        return &colour;
    }
    float rgb[3];
    if (std::strchr(text, ' ') && std::sscanf(text, "%f %f %f", &rgb[0], &rgb[1], &rgb[2]) == 3) {
        // One channel above 1 makes the whole triple count as 0..255: "255 128 0" becomes about 1,
        // 0.5, 0, while "1 1 0" is used as it stands.
        const float scale = rgb[0] > 1 || rgb[1] > 1 || rgb[2] > 1 ? 1.0f / 255 : 1.0f;
        colour = {std::clamp(rgb[0] * scale, 0.0f, 1.0f), std::clamp(rgb[1] * scale, 0.0f, 1.0f),
                  std::clamp(rgb[2] * scale, 0.0f, 1.0f), alpha};
        return &colour;
    }
    static const float palette[7][3] = {{1, 1, 1}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 0, 0}};
    const int index = static_cast<int>(number);
    if (!std::strchr(text, ' ') && index >= 1 && index <= 7) {
        colour = {palette[index - 1][0], palette[index - 1][1], palette[index - 1][2], alpha};
        return &colour;
    }
    // No form matched. A partly transparent crosshair still needs the white colour for its alpha;
    // an opaque one is drawn plain.
    return alpha == 1 ? nullptr : &colour;
}

float V_CrosshairSize()
{
    return std::clamp(Cvar_FindOrCreate("crosshairsize", "1", CVAR_SAVED)->value, 0.5f, 8.0f);
}

namespace {
char crosshair_pic[16];
int crosshair_width, crosshair_height;
}  // namespace

void SCR_DrawCrosshair()
{
    cvar_t* crosshair = Cvar_FindOrCreate("crosshair", "0", CVAR_SAVED);
    const playerinfo_t& ps = cl.frame.playerinfo;
    if (crosshair->value == 0 || ps.stats[30] != 0) return;
    if (scr_shot_request && (scr_shot_omit & SCR_SHOT_NOGUN)) return;
    if (ps.move.move_type == MOVE_NOCLIP && !(ps.move.flags & MOVEFLAG_CAMERA_TOGGLE) && !ps.gunindex) return;
    const ref_export_t& r = re();
    // The picture's size is asked for only when the cvar changed or nothing is cached yet.
    if (crosshair->modified || !crosshair_pic[0]) {
        crosshair->modified = 0;
        Com_sprintf(crosshair_pic, sizeof crosshair_pic, "ch%i", static_cast<int>(crosshair->value));
        crosshair_width = crosshair_height = 0;
        if (r.Draw_PicSize) r.Draw_PicSize(&crosshair_width, &crosshair_height, crosshair_pic);
    }
    if (!crosshair_pic[0]) return;
    const float size = V_CrosshairSize();
    const crosshair_colour_t* colour = SCR_UpdateCrosshairColor();
    const scr_view_t& v = scr_view;
    const int x = v.x + ((v.width - crosshair_width) >> 1), y = v.y + ((v.height - crosshair_height) >> 1);
    // Sizes below 1, and renderers without these entries, go on to the untinted drawing below,
    // which keeps only the alpha.
    if (colour && r.Draw_PicTinted && (size == 1 || (size > 1 && r.R_Set2DScale))) {
        const float rgba[4] = {colour->r, colour->g, colour->b, colour->a};
        if (size == 1) {
            r.Draw_PicTinted(x, y, crosshair_pic, rgba);
        } else {
            r.R_Set2DScale(size);
            // Positions are divided by the scale in force. For a view 800 wide at 0, size 2 and a
            // 32-pixel picture, x is 400 / 2 - 16 = 184, which lands at 368, half the doubled
            // width left of the centre. The scale goes back to 1 so that later drawing is not
            // enlarged.
            r.Draw_PicTinted(static_cast<int>((static_cast<float>(v.x) + static_cast<float>(v.width) * 0.5f) / size -
                                              static_cast<float>(crosshair_width) * 0.5f),
                             static_cast<int>((static_cast<float>(v.y) + static_cast<float>(v.height) * 0.5f) / size -
                                              static_cast<float>(crosshair_height) * 0.5f),
                             crosshair_pic, rgba);
            r.R_Set2DScale(1);
        }
        return;
    }
    const float alpha = colour ? colour->a : 1.0f;
    if (size == 1) {
        if (alpha < 1 && r.Draw_PicAtAlpha) r.Draw_PicAtAlpha(x, y, crosshair_pic, alpha);
        else if (r.Draw_PicAt) r.Draw_PicAt(x, y, crosshair_pic);
        return;
    }
    const int w = static_cast<int>(static_cast<float>(crosshair_width) * size);
    const int h = static_cast<int>(static_cast<float>(crosshair_height) * size);
    const int sx = v.x + (v.width - w) / 2, sy = v.y + (v.height - h) / 2;
    if (alpha < 1 && r.Draw_PicScaledAlpha) r.Draw_PicScaledAlpha(sx, sy, w, h, crosshair_pic, alpha);
    else if (r.Draw_PicScaled) r.Draw_PicScaled(sx, sy, w, h, crosshair_pic);
}
