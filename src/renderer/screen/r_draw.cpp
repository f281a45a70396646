// 2D drawing in window pixels: pictures by short name (at their size, stretched, tiled,
// blended, tinted), characters of the console fonts, palette and RGBA fills, gradients, the
// dimmed screen and 8-bit raw frames. Every function leaves texturing and alpha testing on,
// blending off and the colour white, except a run of blended console characters, which
// Draw_EndCharRun closes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/r_cvars.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"

// Turns picture names, character codes and colours into immediate-mode quads. A name goes through
// Draw_LookupPic and FindPicture to an image, which DrawAlphaTested or DrawBlended then hands to
// Draw_PicQuad. Characters take a cell from one of the four font images in draw_fonts, which
// Draw_InitFonts must fill first; until then the console font is null and console characters are
// dropped. Between calls the code keeps the fonts, the list of refused pictures and the flag of an
// open character run, whose blended state outlasts the call that set it.
draw_fonts_t draw_fonts;

namespace {

// Null until Draw_InitFonts registers it; HighFontInUse takes null as switched on.
cvar_t* r_hires_font;
cvar_t* r_conchar_high;

constexpr float CELL = 0.0625f;   // one cell of a 16 x 16 font grid
// Eleven cells of 23 texels take 253 of the 256 texels along a side.
constexpr float HIGH_CELL = 23.0f / 256.0f;

// Consecutive blended console characters (high font or filtered console font) share one state: every state change ends
// the driver's batch of quads, so the state is set by the first character of a run and put
// back by Draw_EndCharRun, which every other entry point calls before it draws.
bool char_run_open;

// Pictures whose files the readers refused: drawn as the missing-picture texture without
// reading the file again, so the refusal is said once per start and the frame goes on.
constexpr size_t kRefusedPicsKept = 256;
// Holds lower-cased paths. Once 256 are kept, a further refused picture is read and reported again
// at each use.
std::vector<std::string> refused_pics;

// Has three results: the image, null when the file is missing, and r_notexture when it was
// refused. The path is lower-cased in place, so it must be a writable buffer.
image_t* FindPicture(char* path)
{
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    for (char* c = path; *c; c++) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    if (std::find(refused_pics.begin(), refused_pics.end(), path) != refused_pics.end()) return r_notexture;
    std::string refusal;
    image_t* image = GL_FindImageRefusing(path, IK_PIC, &refusal);
    // Null with an empty refusal means a missing file, which leaves the caller free to try another
    // name.
    if (image || refusal.empty()) return image;
    R_Print("%s", refusal.c_str());
    if (refused_pics.size() < kRefusedPicsKept) refused_pics.emplace_back(path);
    return r_notexture;
}

image_t* FindFont(const char* path)
{
    // A copy is needed because FindPicture writes into its argument.
    char name[kImageNameSize];
    std::snprintf(name, sizeof name, "%s", path);
    image_t* font = FindPicture(name);
    return font == r_notexture ? nullptr : font;   // a refused font falls back as a missing one
}

// Leaves the image bound and records the filter in the image, so that the record agrees with the
// texture.
void SetFilters(image_t* image, int filter)
{
    GL_BindTexture(image->texnum);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    image->min_filter = image->mag_filter = filter;
}

bool HighFontInUse()
{
    // A missing high font was replaced by the console image, so equality means there is none. The
    // cvar is read at each call and acts from the next character on; high_on changes only in
    // Draw_InitFonts.
    return draw_fonts.high_on && draw_fonts.high != draw_fonts.console && (!r_hires_font || r_hires_font->value != 0);
}

void BeginBlended(float alpha)
{
    gl.glDisable(GL_ALPHA_TEST);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Under GL_REPLACE an RGBA texture would ignore the colour, and with it the alpha asked for.
    GL_SetTexEnvMode(GL_MODULATE);
    gl.glColor4f(1, 1, 1, alpha);
}

void EndBlended()
{
    gl.glDisable(GL_BLEND);
    gl.glEnable(GL_ALPHA_TEST);
    GL_SetTexEnvMode(GL_REPLACE);
    gl.glColor4f(1, 1, 1, 1);
}

void TexturedQuad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1)
{
    gl.glBegin(GL_QUADS);
    gl.glTexCoord2f(s0, t0);
    gl.glVertex2f(x0, y0);
    gl.glTexCoord2f(s1, t0);
    gl.glVertex2f(x1, y0);
    gl.glTexCoord2f(s1, t1);
    gl.glVertex2f(x1, y1);
    gl.glTexCoord2f(s0, t1);
    gl.glVertex2f(x0, y1);
    gl.glEnd();
}

void Draw_FillQuad(float x, float y, float width, float height)
{
    gl.glBegin(GL_QUADS);
    gl.glVertex2f(x, y);
    gl.glVertex2f(x + width, y);
    gl.glVertex2f(x + width, y + height);
    gl.glVertex2f(x, y + height);
    gl.glEnd();
}

void Draw_PicQuad(const image_t* image, float x, float y, float width, float height)
{
    GL_BindTexture(image->texnum);
    // The image's own s0 to t1 range is used rather than 0 to 1, so a picture that fills part of
    // its texture samples just that part.
    TexturedQuad(x, y, x + width, y + height, image->s0, image->t0, image->s1, image->t1);
}

// The generic software driver and Rendition test alpha wrongly on pictures without any.
bool AlphaTestOffFor(const image_t* image)
{
    return (gl_config.family == GL_FAMILY_GENERIC || gl_config.family == GL_FAMILY_RENDITION) && !image->has_alpha;
}

void DrawAlphaTested(const image_t* image, float x, float y, float width, float height)
{
    const bool off = AlphaTestOffFor(image);
    if (off) gl.glDisable(GL_ALPHA_TEST);
    Draw_PicQuad(image, x, y, width, height);
    if (off) gl.glEnable(GL_ALPHA_TEST);
}

void DrawBlended(const image_t* image, float x, float y, float width, float height, float alpha)
{
    BeginBlended(alpha);
    Draw_PicQuad(image, x, y, width, height);
    EndBlended();
}

image_t* FindOrSay(const char* name)
{
    // A refused picture comes back as r_notexture and so draws without this message; a missing one
    // is reported at each call.
    image_t* image = Draw_LookupPic(name);
    if (!image) R_Print("Can't find pic: %s\n", name ? name : "");
    return image;
}

void Draw_CharCell(const image_t* font, int x, int y, int c)
{
    GL_BindTexture(font->texnum);
    // The low four bits pick the column and the rest the row, so c must lie in 0 to 255. Code 65
    // is column 1, row 4: s 0.0625, t 0.25.
    const float s = static_cast<float>(c & 15) * CELL, t = static_cast<float>(c >> 4) * CELL;
    TexturedQuad(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + 8), static_cast<float>(y + 8), s,
                 t, s + CELL, t + CELL);
}

// A glyph of the high-resolution font in its 7.2 x 8.8 cell; the caller sets blending and colour.
void HighGlyph(int x, int y, int d)
{
    // Needs d of at least 32. Code 65 gives 33, so column 0 of row 3.
    const int col = (d - 32) % 11, row = (d - 32) / 11;
    GL_BindTexture(draw_fonts.high->texnum);
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // Samples 18 x 22 texels of the 23-texel cell, which keeps the neighbouring glyphs out; at 7.2
    // x 8.8 pixels that is 2.5 texels per pixel both ways. Code 65 reads t from 69/256 to 91/256.
    TexturedQuad(fx, fy, fx + 7.2f, fy + 8.8f, (col * 23 + 0.5f) / 256.0f, (row * 23) / 256.0f,
                 (col * 23 + 18.5f) / 256.0f, (row * 23 + 22) / 256.0f);
}

}  // namespace

void Draw_EndCharRun()
{
    // Without an open run nothing is touched, so callers need not know whether one is open.
    if (!char_run_open) return;
    char_run_open = false;
    EndBlended();
}

// The console font is found first because the other three fall back to it. r_notexture must
// already exist, being the console font's own fallback.
void Draw_InitFonts()
{
    char_run_open = false;   // the default state was just set again
    draw_fonts = {};
    // Files refused before a restart get another try.
    refused_pics.clear();
    draw_fonts.console = FindFont("pics/conchars.tga");
    if (!draw_fonts.console) draw_fonts.console = r_notexture;
    r_conchars = draw_fonts.console;
    if (!draw_fonts.console) return;   // no image system
    SetFilters(draw_fonts.console, GL_NEAREST);
    draw_fonts.second = FindFont("pics/conchars2.tga");
    if (!draw_fonts.second) draw_fonts.second = draw_fonts.console;
    draw_fonts.third = FindFont("pics/conchars3.tga");
    if (!draw_fonts.third) draw_fonts.third = draw_fonts.console;
    draw_fonts.high = FindFont("pics/conchars_high_11x11.tga");
    if (!draw_fonts.high) draw_fonts.high = draw_fonts.console;
    // A font that fell back shares the console's texture, so these calls must come before the
    // GL_LINEAR choice below or they would undo it.
    SetFilters(draw_fonts.second, GL_NEAREST);
    SetFilters(draw_fonts.third, GL_NEAREST);

    if (r_hires && r_hires->value) {
        // A wide console font wins over the high font, so filtered_console and high_on are not
        // both set. An upload width of 256 is filtered; at 128 the high font is tried, which needs
        // at least 256.
        if (draw_fonts.console != r_notexture && draw_fonts.console->upload_width > 128) {
            SetFilters(draw_fonts.console, GL_LINEAR);
            draw_fonts.filtered_console = true;
        } else if (draw_fonts.high != draw_fonts.console && draw_fonts.high->upload_width > 255) {
            GL_BindTexture(draw_fonts.high->texnum);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
            draw_fonts.high_on = true;
        }
    }
    // When the third font is the console image it is skipped, so that the console keeps the filter
    // chosen above.
    if (draw_fonts.third != draw_fonts.console && draw_fonts.third->upload_width > 128)
        SetFilters(draw_fonts.third, GL_LINEAR);

    r_hires_font = ri.Cvar_FindOrCreate("r_hires_font", "1", CVAR_SAVED);
    r_conchar_high = ri.Cvar_FindOrCreate("r_conchar_high", "0", 0);
    // Publishes the outcome at start. A later change of r_hires_font alters the drawing but not
    // this value.
    ri.Cvar_SetString("r_conchar_high", draw_fonts.high_on && r_hires_font->value != 0 ? "1" : "0");
}

// A leading slash or backslash means a full path with its extension: "/models/Foo.tga" looks up
// "models/foo.tga". Other names are tried as .pcx, then .tga; a refused .pcx ends the search with
// r_notexture.
image_t* Draw_LookupPic(const char* name)
{
    if (!name || !name[0]) return nullptr;
    char path[kImageNameSize];
    if (name[0] == '/' || name[0] == '\\') {
        std::snprintf(path, sizeof path, "%s", name + 1);
        return FindPicture(path);
    }
    std::snprintf(path, sizeof path, "pics/%s.pcx", name);
    if (image_t* image = FindPicture(path)) return image;
    std::snprintf(path, sizeof path, "pics/%s.tga", name);
    return FindPicture(path);
}

// A missing picture gives -1 for both sizes, a refused one the size of r_notexture. Either pointer
// may be null.
void Draw_PicSize(int* width, int* height, const char* name)
{
    const image_t* image = Draw_LookupPic(name);
    if (width) *width = image ? image->width : -1;
    if (height) *height = image ? image->height : -1;
}

void Draw_PicAt(int x, int y, const char* name)
{
    const image_t* image = FindOrSay(name);
    if (!image) return;
    if (r_picblend && r_picblend->value)
        DrawBlended(image, x, y, image->width, image->height, 1);
    else
        DrawAlphaTested(image, x, y, image->width, image->height);
}

// Unlike the other untinted picture calls, this one says nothing about a missing picture.
void Draw_PicAtAlpha(int x, int y, const char* name, float alpha)
{
    const image_t* image = Draw_LookupPic(name);
    if (image) DrawBlended(image, x, y, image->width, image->height, alpha);
}

void Draw_PicScaled(int x, int y, int width, int height, const char* name)
{
    if (const image_t* image = FindOrSay(name)) DrawAlphaTested(image, x, y, width, height);
}

void Draw_PicScaledAlpha(int x, int y, int width, int height, const char* name, float alpha)
{
    if (const image_t* image = FindOrSay(name)) DrawBlended(image, x, y, width, height, alpha);
}

void Draw_PicTinted(int x, int y, const char* name, const float* rgba)
{
    image_t* image = Draw_LookupPic(name);
    if (!image || !rgba) return;
    // The grey copy gives the texture and the original the size; without a grey copy the original
    // itself is tinted.
    image_t* grey = GL_FindTintImage(image);
    BeginBlended(rgba[3]);
    // Must follow BeginBlended, which sets the colour to white.
    gl.glColor4f(rgba[0], rgba[1], rgba[2], rgba[3]);
    Draw_PicQuad(grey ? grey : image, x, y, image->width, image->height);
    EndBlended();
}

void Draw_TilePic(int x, int y, int width, int height, const char* name)
{
    const image_t* image = FindOrSay(name);
    if (!image) return;
    const bool off = AlphaTestOffFor(image);
    if (off) gl.glDisable(GL_ALPHA_TEST);
    GL_BindTexture(image->texnum);
    // One repeat covers 64 window pixels whatever the picture's size, and counts from the window's
    // origin, so neighbouring tiled areas join without a seam. With x 32 and width 128, s runs
    // from 0.5 to 2.5.
    TexturedQuad(x, y, x + width, y + height, x / 64.0f, y / 64.0f, (x + width) / 64.0f, (y + height) / 64.0f);
    if (off) gl.glEnable(GL_ALPHA_TEST);
}

namespace {

// A console character drawn blended in the given colour, in the run's state.
void CharRunColour(float r, float g, float b)
{
    // The state is set by the first character; later ones change the colour alone.
    if (!char_run_open) {
        BeginBlended(1);
        char_run_open = true;
    }
    gl.glColor4f(r, g, b, 1);
}

void ConChar(int x, int y, int c, const float* rgb)
{
    if (!draw_fonts.console) return;
    c &= 255;   // only the low byte selects a cell
    const int d = c & 127;
    // Skips the space in both halves (32 and 160) and characters wholly above the window.
    if (d == 32 || y < -8) return;

    // Codes the high font lacks, such as 127 or the other control codes, fall through to the
    // console font.
    if (HighFontInUse() && (c == 10 || c == 11 || (d >= 32 && d <= 126))) {
        if (c == 10) return;
        // A colour from the caller wins; otherwise the upper half of the codes is drawn amber and
        // the lower half white.
        if (rgb)
            CharRunColour(rgb[0], rgb[1], rgb[2]);
        else if (c >= 128)
            CharRunColour(1.0f, 0.86f, 0.45f);
        else
            CharRunColour(1, 1, 1);
        HighGlyph(x, y, c == 11 ? '_' : d);
        return;
    }
    if (draw_fonts.filtered_console) {
        if (rgb)
            CharRunColour(rgb[0], rgb[1], rgb[2]);
        else
            CharRunColour(1, 1, 1);
        Draw_CharCell(draw_fonts.console, x, y, c);
        return;
    }
    // The plain path counts on the default state; an open run would blend this character.
    Draw_EndCharRun();
    if (rgb) {
        GL_SetTexEnvMode(GL_MODULATE);
        gl.glColor4f(rgb[0], rgb[1], rgb[2], 1);
    }
    Draw_CharCell(draw_fonts.console, x, y, c);
    // Used here for putting back GL_REPLACE and white; blending is off and alpha testing on
    // already.
    if (rgb) EndBlended();
}

}  // namespace

void Draw_ConChar(int x, int y, int c) { ConChar(x, y, c, nullptr); }
void Draw_ConCharEx(int x, int y, int c, const float* rgb) { ConChar(x, y, c, rgb); }

void Draw_HighChar(int x, int y, int c)
{
    if (!draw_fonts.console) return;
    c &= 255;
    const int d = c & 127;
    if (HighFontInUse()) {
        if (d == 32 || y < -8) return;
        if (d >= 33 && d <= 126) {
            BeginBlended(1);
            // Codes with the high bit set are drawn in the darker grey.
            const float grey = (c & 128) ? 0.58f : 0.96f;
            gl.glColor4f(grey, grey, grey, 1);
            HighGlyph(x, y, d);
            EndBlended();
            return;
        }
    }
    // Lower case becomes upper case in both halves for the second font: 97 becomes 65, 225 becomes
    // 193. The high font has returned before this.
    if ((c >= 97 && c <= 122) || (c >= 225 && c <= 250)) c -= 32;
    if ((c & 127) == 32 || y < -7) return;
    BeginBlended(1);
    Draw_CharCell(draw_fonts.second, x, y, c);
    EndBlended();
}

void Draw_ConChar2(int x, int y, int c)
{
    if (!draw_fonts.console) return;
    c &= 255;
    if ((c & 127) == 32 || y <= -8) return;
    Draw_CharCell(draw_fonts.third, x, y, c);
}

void Draw_HighCharColored(int x, int y, int c, const float* rgb, float scale, float alpha)
{
    if (!draw_fonts.high || !rgb) return;
    // Spaces and control codes give zero or less and are dropped.
    const int f = (c & 127) - 32;
    if (f <= 0 || y < -10) return;
    GL_SetTexEnvMode(GL_MODULATE);
    const bool blended = alpha != 1;
    if (blended) {
        BeginBlended(alpha);
        gl.glColor4f(rgb[0], rgb[1], rgb[2], alpha);
    } else {
        gl.glColor3f(rgb[0], rgb[1], rgb[2]);
    }
    GL_BindTexture(draw_fonts.high->texnum);
    // At scale 1 the glyph is 22 pixels square. Code 65 gives f 33, so s is 0 and t is 3 x 23/256;
    // the span of about 22.3 texels stays inside the cell.
    const float s = (f % 11) * HIGH_CELL, t = (f / 11) * HIGH_CELL, side = 22 * scale;
    TexturedQuad(x, y, x + side, y + side, s, t, s + 0.08695652f, t + 0.08695652f);
    // Also ends the opaque case, which changed the texture mode and the colour.
    EndBlended();
}

void Draw_Fill(int x, int y, int width, int height, int palette_index)
{
    // Negative indexes are refused like those above 255: both lie outside the palette.
    if (palette_index < 0 || palette_index > 255) R_FatalError("Draw_Fill: bad color");
    // Four bytes per entry, the fourth unused here: index 200 reads bytes 800 to 802.
    const uint8_t* colour = &r_images.palette[palette_index * 4];
    gl.glDisable(GL_TEXTURE_2D);
    gl.glColor3f(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f);
    Draw_FillQuad(x, y, width, height);
    gl.glColor3f(1, 1, 1);
    gl.glEnable(GL_TEXTURE_2D);
}

void Draw_FillColor(int x, int y, int width, int height, float r, float g, float b, float a)
{
    gl.glDisable(GL_TEXTURE_2D);
    gl.glDisable(GL_ALPHA_TEST);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GL_SetTexEnvMode(GL_MODULATE);
    gl.glColor4f(r, g, b, a);
    Draw_FillQuad(x, y, width, height);
    gl.glEnable(GL_ALPHA_TEST);
    gl.glDisable(GL_BLEND);
    GL_SetTexEnvMode(GL_REPLACE);
    gl.glColor4f(1, 1, 1, 1);
    gl.glEnable(GL_TEXTURE_2D);
}

// Takes four x, y pairs and four RGBA colours, both in order around the quad.
void Draw_GradientQuad(const float* corners, const float* colours)
{
    if (!corners || !colours) return;
    gl.glDisable(GL_TEXTURE_2D);
    gl.glDisable(GL_ALPHA_TEST);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GL_SetTexEnvMode(GL_MODULATE);
    // Flat shading would give the whole quad one vertex's colour.
    gl.glShadeModel(GL_SMOOTH);
    gl.glBegin(GL_QUADS);
    for (int i = 0; i < 4; i++) {
        gl.glColor4fv(colours + 4 * i);
        gl.glVertex2f(corners[2 * i], corners[2 * i + 1]);
    }
    gl.glEnd();
    gl.glShadeModel(GL_FLAT);
    gl.glEnable(GL_ALPHA_TEST);
    gl.glDisable(GL_BLEND);
    GL_SetTexEnvMode(GL_REPLACE);
    gl.glColor4f(1, 1, 1, 1);
    gl.glEnable(GL_TEXTURE_2D);
}

void Draw_DimScreen()
{
    gl.glEnable(GL_BLEND);
    gl.glDisable(GL_TEXTURE_2D);
    // Black at alpha 0.8 leaves a fifth of the picture's brightness.
    gl.glColor4f(0, 0, 0, 0.8f);
    Draw_FillQuad(0, 0, glimp.width, glimp.height);
    gl.glColor4f(1, 1, 1, 1);
    gl.glEnable(GL_TEXTURE_2D);
    gl.glDisable(GL_BLEND);
}

// Resamples the frame to a 256 x 256 texture on texture 0 and draws that stretched. The pixels
// must hold columns x rows bytes.
void Draw_RawImage(int x, int y, int width, int height, int columns, int rows, const byte* pixels)
{
    // A frame without pixels or with no columns or rows has nothing to sample.
    if (!pixels || columns <= 0 || rows <= 0) return;
    // The two buffers take 320 KB, too much for a stack frame; each call overwrites them.
    static uint32_t texels[256 * 256];
    static uint8_t indices[256 * 256];
    const bool paletted = glproc.glColorTableEXT != nullptr;

    GL_BindTexture(0);
    float scale = 1;
    int rows_used = rows;
    float t = 1;
    if (rows <= 256) {
        // Up to 256 rows are copied one to one and t cuts off the unused rest: 240 rows give
        // 0.9375. Taller frames skip rows: with 480 the scale is 1.875.
        t = rows / 256.0f;
    } else {
        scale = rows / 256.0f;
        rows_used = 256;
    }
    // The column step in 16.16 fixed point. For 320 columns it is 81920, or 1.25 source pixels;
    // starting half a step in, the 256 samples run from column 0 to 319.
    const int64_t step = static_cast<int64_t>(columns) * 256;
    for (int i = 0; i < rows_used; i++) {
        const int row = static_cast<int>(i * scale);
        if (row >= rows) break;
        const byte* source = pixels + static_cast<int64_t>(row) * columns;
        int64_t frac = step >> 1;
        for (int j = 0; j < 256; j++, frac += step) {
            // With colour tables the index itself is uploaded; otherwise it is turned into a
            // colour through rv.raw_palette here.
            const byte index = source[frac >> 16];
            if (paletted)
                indices[i * 256 + j] = index;
            else
                std::memcpy(&texels[i * 256 + j], &rv.raw_palette[index * 4], 4);
        }
    }
    if (paletted)
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_COLOR_INDEX8_EXT, 256, 256, 0, GL_COLOR_INDEX, GL_UNSIGNED_BYTE, indices);
    else
        gl.glTexImage2D(GL_TEXTURE_2D, 0, 3, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    const image_t frame{};   // a frame has no alpha
    const bool off = AlphaTestOffFor(&frame);
    if (off) gl.glDisable(GL_ALPHA_TEST);
    TexturedQuad(x, y, x + width, y + height, 0, 0, 1, t);
    if (off) gl.glEnable(GL_ALPHA_TEST);
}
