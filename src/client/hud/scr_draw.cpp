// The client's 2D drawing through the renderer's entries: the console panel (background,
// scroll-back coloured by level, version, input line), the notify lines with rounded boxes
// for kill messages naming the player, the chat input line, and the screen update that draws
// the whole frame (plaque, cinematic or view, with the HUD, console and menus) and presents it.
#include "client/hud/scr_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/cl_cin.h"
#include "client/cl_demo.h"
#include "client/cl_local.h"
#include "client/cl_netstats.h"
#include "client/hud/hud.h"
#include "client/cl_ref.h"
#include "client/cl_window.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/menu/menu.h"
#include "client/scene/scene.h"
#include "common/log.h"
#include "common/perf.h"

// SCR_DrawFrame runs DrawEye once, or twice for stereo, then takes a requested screenshot and
// presents. DrawEye chooses between plaque, cinematic and game view and lays the HUD, console and
// menus over the view in that order. The console panel, notify lines and chat box read the same
// ring in con, picking lines by their time, level byte and highlight bit. Many renderer entries
// are optional and tested before use, with a simpler drawing or none in their place. A changed 2D
// scale is put back to 1 by the function that set it.
bool scr_shot_request;
// SCR_SHOT_ bits for the layers a requested screenshot leaves out; they count only while
// scr_shot_request is set and are cleared along with it.
int scr_shot_omit;

namespace {

// The shortest time a kill message naming the player stays up; a long con_notifytime extends it.
constexpr int kKeepMs = 12000;
// A marked message younger than this keeps its place when there are more notify lines than fit.
constexpr int kYoungMarkedMs = 3000;
constexpr int kMarkedKept = 64;
constexpr int kFadeMs = 800;
constexpr const char* kBackground = "/pics/conback.tga";

// Indexed by log level, so the rows must stay in level order. DrawConsoleLine uses only the error,
// warn, debug and trace rows.
constexpr float kLevelColours[][3] = {
    {0, 0, 0},             // off
    {1.0f, 0.38f, 0.32f},  // error
    {1.0f, 0.78f, 0.3f},   // warn
    {0, 0, 0},             // info: as printed
    {0.62f, 0.62f, 0.62f}, // debug
    {0.48f, 0.48f, 0.48f}, // trace
};
constexpr float kHighlight[3] = {0.55f, 0.78f, 1.0f};
// Indexed by the line's mention class: 1 has the name inside, 2 starts with it. Class 0 gets no
// box.
constexpr float kBoxColours[][3] = {{0, 0, 0}, {0.74f, 0.63f, 0.2f}, {0.76f, 0.4f, 0.49f}};
constexpr float kBoxText[3] = {0.06f, 0.05f, 0.05f};

// Must agree with the character width in Con_UpdateWidth, which works out from it how many columns
// fit on the screen.
int CharWidth()
{
    cvar_t* high = Cvar_Lookup("r_conchar_high");
    return high && high->value != 0 ? 5 : 8;
}

float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

float CvarOr(const char* name, float fallback)
{
    cvar_t* var = Cvar_Lookup(name);
    return var ? var->value : fallback;
}

void Char(int x, int y, int c)
{
    if (re().Draw_ConChar) re().Draw_ConChar(x, y, c & 0xFF);
}

void SetScale(float s)
{
    if (re().R_Set2DScale) re().R_Set2DScale(s);
}

int SlotOf(int line) { return line % con.totallines; }

// One scroll-back row: coloured by level when the renderer can colour characters.
void DrawConsoleLine(int line, int y, int cw)
{
    const char* text = Con_LineText(line);
    if (!text) return;
    const int slot = SlotOf(line);
    const int level = con.levels[slot] & 0x7F;
    const bool chat = (con.levels[slot] & CON_LEVEL_CHAT) != 0;
    // Limiting this to four known levels also keeps the index into kLevelColours within the table.
    const bool coloured = re().Draw_ConCharEx && (level == LOG_LEVEL_ERROR || level == LOG_LEVEL_WARN ||
                                                  level == LOG_LEVEL_DEBUG || level == LOG_LEVEL_TRACE);
    for (int i = 0; i < con.linewidth; i++) {
        const int c = static_cast<unsigned char>(text[i]);
        const int x = 6 + i * cw;
        // The level's colour wins over the highlight. Highlighted text that is not chat gets the
        // highlight colour, and the rest is drawn with its raw byte, so bit 0x80 picks the
        // renderer's alternate character.
        if (coloured)
            re().Draw_ConCharEx(x, y, c & 0x7F, kLevelColours[level]);
        else if ((c & 0x80) && !chat && re().Draw_ConCharEx)
            re().Draw_ConCharEx(x, y, c & 0x7F, kHighlight);
        else
            Char(x, y, c);
    }
}

// Masks the highlight bit, so trailing blanks of a highlighted line are not counted either.
int LineLength(const char* text)
{
    int n = con.linewidth;
    while (n > 0 && (text[n - 1] & 0x7F) == ' ') n--;
    return n;
}

// The chat box's wrapping: a run of more than `wide` characters breaks before any character
// that is no space; a run of more than `narrow` breaks at a space before a word. Calls
// visit(column, run, wrapped) for each shown character (a ':' in the first column is not
// shown) and returns the rows the line takes.
template <typename Visit>
int WrapChatLine(const char* text, int length, int narrow, int wide, Visit visit)
{
    int rows = 1, run = 0;
    for (int i = 0; i < length; i++) {
        const int c = static_cast<unsigned char>(text[i]) & 0x7F;
        if (i == 0 && c == ':') continue;
        run++;
        bool wrap = false;
        // The last character never wraps, so it cannot end up alone on a row.
        if (i < length - 1) {
            const bool next_space = (static_cast<unsigned char>(text[i + 1]) & 0x7F) == ' ';
            // With narrow 24 and wide 30, a blank that is the 25th or later character of its row
            // breaks before a word, and the 31st character breaks inside one. The character that
            // triggers the break is the first of the new row.
            wrap = (!next_space && run > wide) || (run > narrow && c == ' ' && !next_space);
        }
        if (wrap) {
            rows++;
            run = 1;
        }
        visit(i, run, wrap);
    }
    return rows;
}

// The chat box: the recent chat lines above the HUD's bottom, oldest first, fading out over
// the second notify time.
void DrawChatBox()
{
    // u is the screen pixels per unit of a 640 x 480 layout; at a height of 960 it is 2, which
    // makes rows 18 pixels high. A stretched HUD (hudsize below 0) takes it from the width
    // instead.
    const float u = CvarOr("hudsize", 0) < 0 ? static_cast<float>(viddef.width) / 640.0f
                                               : static_cast<float>(viddef.height) / 480.0f;
    const int H = static_cast<int>(9 * u);
    const int narrow = static_cast<int>(24 * u), wide = static_cast<int>(30 * u);
    const int limit = std::max(1, static_cast<int>(CvarOr("cl_chatlines", 8)));
    const int notify_ms = std::max(1000, static_cast<int>(CvarOr("con_notifytime", 8) * 1000));
    const int chat_ms = static_cast<int>(2 * CvarOr("con_notifytime", 8) * 1000);

    int lines[CON_NOTIFY_CANDIDATES];
    int chosen = 0, count = 0;
    // Goes from the newest line back until enough rows are gathered. A line is taken whole, so its
    // wrapped rows may exceed the limit.
    for (int line = con.current; line >= 0 && con.current - line < con.totallines && count < limit &&
                                 chosen < CON_NOTIFY_CANDIDATES;
         line--) {
        const int slot = SlotOf(line);
        const char* text = Con_LineText(line);
        // Chat is recognised by the highlight bit of the first character, which Con_LogSink sets
        // for chat and highlighted records.
        if (!text || con.times[slot] == 0 || !(static_cast<unsigned char>(text[0]) & 0x80)) continue;
        if (cls.realtime - static_cast<int>(con.times[slot]) > chat_ms) continue;
        lines[chosen++] = line;
        count += WrapChatLine(text, LineLength(text), narrow, wide, [](int, int, bool) {});
    }
    // The box grows upwards from 360 units: three rows at u = 1 start at 360 - 27 = 333. The top
    // is stored even when the renderer cannot draw the text.
    scr_chat_top = static_cast<int>(360 * u) - H * count;
    if (!re().Draw_HighCharColored) return;

    static const float white[3] = {1, 1, 1};
    static const float quote[3] = {1, 1, 0.5f};
    const int step = static_cast<int>(6 * u);
    int y = scr_chat_top;
    for (int k = chosen - 1; k >= 0; k--) {
        const int slot = SlotOf(lines[k]);
        const char* text = Con_LineText(lines[k]);
        const int age = cls.realtime - static_cast<int>(con.times[slot]);
        const float* colour = white;
        float alpha = 0.5f;
        // A line starting with '>' is drawn opaque in its own colour; the others are half
        // transparent, and highlighted lines that are not chat take the highlight colour.
        if ((static_cast<unsigned char>(text[0]) & 0x7F) == '>') {
            colour = quote;
            alpha = 1;
        } else if (!(con.levels[slot] & CON_LEVEL_CHAT)) {
            colour = kHighlight;
        }
        if (age >= notify_ms)
            alpha *= 1 - (static_cast<float>(age) / (2.0f * static_cast<float>(notify_ms)) - 0.5f) * 2;
        // Must wrap with the same widths as the counting pass above, or the rows would no longer
        // end at the box's bottom. y moves down before the wrapped character is drawn.
        WrapChatLine(text, LineLength(text), narrow, wide, [&](int i, int run, bool wrapped) {
            if (wrapped) y += H;
            re().Draw_HighCharColored(run * step, y, static_cast<unsigned char>(text[i]) & 0x7F, colour, 0.5f * u,
                                      alpha);
        });
        y += H;
    }
}

}  // namespace

void Con_DrawText(int x, int y, const char* text)
{
    for (; *text; text++, x += 8) Char(x, y, static_cast<unsigned char>(*text));
}

// Flips the highlight bit rather than setting it, so a character that already has it comes out
// normal.
void Con_DrawTextAlt(int x, int y, const char* text)
{
    for (; *text; text++, x += 8) Char(x, y, static_cast<unsigned char>(*text) ^ 0x80);
}

void Con_DrawTextEx(int x, int y, const char* text, const float rgb[3])
{
    if (!re().Draw_HighCharColored) return;
    for (; *text; text++, x += 10) re().Draw_HighCharColored(x, y, static_cast<unsigned char>(*text), rgb, 1.0f, 1.0f);
}

// corners holds four x, y pairs. Giving each corner the same colour makes the gradient entry draw
// a flat one.
void Con_FillQuad(const float corners[8], const float rgba[4])
{
    if (!re().Draw_GradientQuad) return;
    const float colours[16] = {rgba[0], rgba[1], rgba[2], rgba[3], rgba[0], rgba[1], rgba[2], rgba[3],
                               rgba[0], rgba[1], rgba[2], rgba[3], rgba[0], rgba[1], rgba[2], rgba[3]};
    re().Draw_GradientQuad(corners, colours);
}

// Built from pieces that meet without overlapping, because a translucent colour would show darker
// where two of them covered the same pixels.
void Con_DrawRoundedBox(float x, float y, float w, float h, float radius, float r, float g, float b, float alpha)
{
    if (w <= 0 || h <= 0 || alpha <= 0.002f) return;
    const float rgba[4] = {r, g, b, alpha};
    if (re().Draw_GradientQuad) {
        // The radius is held to half the shorter side, so opposite corners cannot cross.
        const float rr = std::min({h / 2, w / 2, radius});
        auto rect = [&](float x0, float y0, float x1, float y1) {
            const float q[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
            Con_FillQuad(q, rgba);
        };
        rect(x + rr, y, x + w - rr, y + h);
        // When the corners already take up the full height, nothing is left for the side strips.
        if (h > 2 * rr) {
            rect(x, y + rr, x + rr, y + h - rr);
            rect(x + w - rr, y + rr, x + w, y + h - rr);
        }
        // Each corner: two quads from its centre along the circle at 22.5-degree steps.
        const float c[3] = {0.92388f, 0.70711f, 0.38268f};
        const float s[3] = {0.38268f, 0.70711f, 0.92388f};
        const float centres[4][2] = {{x + rr, y + rr}, {x + w - rr, y + rr}, {x + w - rr, y + h - rr}, {x + rr, y + h - rr}};
        // The signs mirror one quarter circle into the four corners, in the order of centres.
        const float dirs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int k = 0; k < 4; k++) {
            const float cx = centres[k][0], cy = centres[k][1], dx = dirs[k][0] * rr, dy = dirs[k][1] * rr;
            const float first[8] = {cx, cy, cx + dx, cy, cx + dx * c[0], cy + dy * s[0], cx + dx * c[1], cy + dy * s[1]};
            const float second[8] = {cx, cy, cx + dx * c[1], cy + dy * s[1], cx + dx * c[2], cy + dy * s[2], cx, cy + dy};
            Con_FillQuad(first, rgba);
            Con_FillQuad(second, rgba);
        }
        return;
    }
    if (!re().Draw_FillColor) return;
    const int ix = static_cast<int>(x), iy = static_cast<int>(y), iw = static_cast<int>(w), ih = static_cast<int>(h);
    auto fill = [&](int fx, int fy, int fw, int fh) { re().Draw_FillColor(fx, fy, fw, fh, r, g, b, alpha); };
    // Without the quad entry the corners are stepped: rows inset by 2, 1, 0, 1 and 2 pixels. A
    // height of 11 is made up of 1 + 1 + 7 + 1 + 1. Smaller boxes stay plain rectangles, since the
    // middle would have no size left.
    if (ih > 4 && iw > 5) {
        fill(ix + 2, iy, iw - 4, 1);
        fill(ix + 1, iy + 1, iw - 2, 1);
        fill(ix, iy + 2, iw, ih - 4);
        fill(ix + 1, iy + ih - 2, iw - 2, 1);
        fill(ix + 2, iy + ih - 1, iw - 4, 1);
    } else {
        fill(ix, iy, iw, ih);
    }
}

void Con_DrawPanel(float fraction)
{
    int h = static_cast<int>(static_cast<float>(viddef.height) * fraction);
    if (h <= 0) return;
    if (h > viddef.height) h = viddef.height;
    const int cw = CharWidth();

    const float b = Clamp01(CvarOr("con_brightness", 1));
    // con_alpha counts only over an active game; in other states the panel is opaque.
    const float a = Clamp01(cls.state == CA_ACTIVE ? CvarOr("con_alpha", 1) : 1);
    const float p = b * a;
    if (p < 1) {
        // A black layer of opacity d under the picture at p leaves 1 - a of the scene. With
        // brightness 0.5 and alpha 0.8, p is 0.4 and d is 1 - 0.2 / 0.6 = 0.67, so 0.33 * 0.6 =
        // 0.2 of the scene shows through. The test for p < 1 also keeps the division away from
        // zero.
        const float d = 1 - (1 - a) / (1 - p);
        if (d > 0 && re().Draw_FillColor) re().Draw_FillColor(0, 0, viddef.width, h, 0, 0, 0, d);
        if (p > 0 && re().Draw_PicScaledAlpha)
            re().Draw_PicScaledAlpha(0, h - viddef.height, viddef.width, viddef.height, kBackground, p);
    } else if (re().Draw_PicScaled) {
        re().Draw_PicScaled(0, h - viddef.height, viddef.width, viddef.height, kBackground);
    }
    SCR_AddDirtyPoint(0, 0);
    SCR_AddDirtyPoint(viddef.width - 1, h - 1);

    const float s = SCR_ConsoleScale();
    int width = viddef.width;
    // The background was drawn in screen pixels; from here on positions are in scaled units. A
    // half-open panel on 1080 rows at scale 2 has h = 540 / 2 = 270.
    if (s > 1) {
        SetScale(s);
        const int scaled_height = static_cast<int>(static_cast<float>(viddef.height) / s);
        h = std::min(static_cast<int>(static_cast<float>(scaled_height) * fraction), scaled_height);
        width = static_cast<int>(static_cast<float>(viddef.width) / s);
    }

    char version[64];
    Com_sprintf(version, sizeof version, "v%s", DVX_RELEASE);
    const int length = static_cast<int>(std::strlen(version));
    for (int i = 0; i < length; i++)
        Char(width - 16 - cw * length + i * cw, h - 12, static_cast<unsigned char>(version[i]) | 0x80);

    CL_DrawDownloadBar(h, con.linewidth, cw);
    con.vislines = h;
    if (con.linewidth > 0) {
        // Text rows are 8 units high above the input line: h = 240 gives 27 rows, the lowest at y
        // = 210. The marker or status row below takes one of them.
        int rows = (h - 22) / 8;
        int y = h - 30;
        if (con.display != con.current && rows > 0) {
            // One marker for every four characters at either character width (4 * 5 or 4 * 8).
            const int step = Cvar_ValueOf("r_conchar_high") != 0 ? 20 : 32;
            for (int x = 6; x < 6 + con.linewidth * cw; x += step) Char(x, y, '^');
            y -= 8;
            rows--;
        } else if (scr_loading_status[0] && !cl_level_prepared && rows > 0) {
            // What the level preparation is doing, while it runs.
            for (int i = 0; i < con.linewidth && i < SCR_LOADING_STATUS_CHARS && scr_loading_status[i]; i++)
                Char(6 + i * cw, y, static_cast<unsigned char>(scr_loading_status[i]));
            y -= 8;
            rows--;
        }
        // Counts the distance from current, not from display, so a view scrolled far back stops at
        // the oldest line still held.
        for (int line = con.display; rows > 0 && line >= 0 && con.current - line < con.totallines;
             line--, rows--, y -= 8)
            DrawConsoleLine(line, y, cw);
    }

    // The input line, scrolled so that the cursor stays in view.
    if (cls.key_dest != KEY_MENU && (cls.key_dest == KEY_CONSOLE || cls.state != CA_ACTIVE) && con.linewidth > 0) {
        const char* line = key_lines[edit_line];
        const int len = static_cast<int>(std::strlen(line));
        // With 78 columns and the cursor at 80, the line is shown from character 3 on and the
        // cursor sits in the last column, 77.
        const int first = std::min(std::max(0, key_linepos - con.linewidth + 1), len);
        for (int i = 0; i < con.linewidth; i++) {
            const int at = first + i;
            if (at < len) Char(6 + i * cw, h - 22, static_cast<unsigned char>(line[at]));
        }
        // The bit changes every 256 ms, which makes the cursor blink.
        if (cls.realtime & 0x100) Char(6 + (key_linepos - first) * cw, h - 22, 11);
    }
    if (s > 1) SetScale(1);
}

// Candidates come oldest first and are written to out in that order. out needs room for the
// smaller of maximum and CON_NOTIFY_MAX; the return value is how many lines were written.
int CL_SelectNotifyLines(const notify_candidate_t* candidates, int count, int maximum, int notify_ms, int keep_ms,
                         int* out)
{
    const int limit = std::min(maximum, CON_NOTIFY_MAX);
    if (limit <= 0) return 0;
    notify_candidate_t listed[CON_NOTIFY_CANDIDATES];
    int n = 0;
    for (int i = 0; i < count; i++) {
        const notify_candidate_t& c = candidates[i];
        // Marked lines live for keep_ms, the others for notify_ms. A negative age, a line stamped
        // later than the clock now reads, is skipped.
        if (c.age < 0 || c.age > (c.marked ? keep_ms : notify_ms)) continue;
        // When the list is full the oldest entry makes room, so the newest ones survive.
        if (n == CON_NOTIFY_CANDIDATES) {
            std::memmove(listed, listed + 1, sizeof listed[0] * (CON_NOTIFY_CANDIDATES - 1));
            n--;
        }
        listed[n++] = c;
    }
    if (n <= limit) {
        for (int i = 0; i < n; i++) out[i] = listed[i].line;
        return n;
    }
    // Young kill messages that would be cut keep their place first.
    int young[CON_NOTIFY_CANDIDATES];
    int young_count = 0;
    for (int i = 0; i < n - limit; i++)
        if (listed[i].marked && listed[i].age < kYoungMarkedMs) young[young_count++] = i;
    const int first_young = std::max(0, young_count - kMarkedKept);
    int shown = 0;
    for (int i = first_young; i < young_count && shown < limit; i++) out[shown++] = listed[young[i]].line;
    const int rest = limit - shown;
    for (int i = n - rest; i < n; i++) out[shown++] = listed[i].line;
    return shown;
}

void Con_DrawNotify()
{
    if (con.linewidth <= 0 || scr_hide_hud) return;
    const float s = SCR_ConsoleScale();
    if (s > 1) SetScale(s);
    const int cw = CharWidth();
    int y = 0;

    if (cls.key_dest != KEY_CONSOLE) {
        const int notify_ms = std::max(1000, static_cast<int>(CvarOr("con_notifytime", 8) * 1000));
        // con_notifytime 8 keeps marked lines for 12000 ms; 10 raises that to 14000, so they
        // always outlast ordinary lines by at least 4 seconds.
        const int keep_ms = std::max(kKeepMs, notify_ms + 4000);
        const int lines = std::clamp(static_cast<int>(CvarOr("con_notifylines", 4)), 1, CON_NOTIFY_MAX);
        const bool highlight = CvarOr("cl_kill_highlight", 1) != 0;
        const bool old_chat = CvarOr("cl_oldchat", 0) != 0;

        notify_candidate_t found[CON_NOTIFY_CANDIDATES];
        int count = 0;
        for (int line = con.current; line >= 0 && con.current - line < con.totallines && count < CON_NOTIFY_CANDIDATES;
             line--) {
            const int slot = SlotOf(line);
            const float time = con.times[slot];
            const char* text = Con_LineText(line);
            if (time == 0 || !text) continue;
            // Highlighted lines are left to DrawChatBox unless cl_oldchat asks for them here.
            if (!old_chat && (static_cast<unsigned char>(text[0]) & 0x80)) continue;
            const int age = cls.realtime - static_cast<int>(time);
            // Lines get older going back through the ring, so the first one past the longest
            // lifetime ends the search. Lines with time 0 were skipped before this and do not end
            // it.
            if (age > keep_ms) break;
            const int marked = highlight ? con.mentions[slot] : 0;
            if (marked || age <= notify_ms) found[count++] = {line, age, marked};
        }
        // Gathered newest first; CL_SelectNotifyLines needs the oldest first.
        std::reverse(found, found + count);
        int chosen[CON_NOTIFY_MAX];
        const int shown = CL_SelectNotifyLines(found, count, lines, notify_ms, keep_ms, chosen);
        for (int i = 0; i < shown; i++) {
            const int line = chosen[i];
            const int slot = SlotOf(line);
            const char* text = Con_LineText(line);
            const int mark = highlight ? con.mentions[slot] : 0;
            if (mark == 1 || mark == 2) {
                const int age = cls.realtime - static_cast<int>(con.times[slot]);
                // The box stays at full strength until the last 800 ms: with keep_ms 12000, an age
                // of 11600 gives 0.5. The text on it does not fade.
                const float fade = age <= keep_ms - kFadeMs ? 1.0f : Clamp01(static_cast<float>(keep_ms - age) / kFadeMs);
                const int j = LineLength(text);
                Con_DrawRoundedBox(3, static_cast<float>(y), static_cast<float>(std::max(cw * j + 10, 24)), 11, 3.4f,
                                   kBoxColours[mark][0], kBoxColours[mark][1], kBoxColours[mark][2], 0.9f * fade);
                for (int k = 0; k < j; k++) {
                    const int c = static_cast<unsigned char>(text[k]) & 0x7F;
                    if (re().Draw_ConCharEx)
                        re().Draw_ConCharEx(8 + k * cw, y + 1, c, kBoxText);
                    else
                        Char(8 + k * cw, y + 1, c);
                }
                y += 13;
            } else {
                for (int k = 0; k < con.linewidth; k++) Char(6 + k * cw, y, static_cast<unsigned char>(text[k]));
                y += 8;
            }
        }
    }

    // The chat box works out its own sizes from the screen, so the console scale must be off while
    // it is drawn. It is switched on again for the input line.
    if (s > 1) SetScale(1);
    if (CvarOr("cl_oldchat", 0) == 0) DrawChatBox();

    // The chat input line.
    if (s > 1) SetScale(s);
    if (cls.key_dest == KEY_MESSAGE && re().Draw_HighCharColored) {
        static const float white[3] = {1, 1, 1};
        const char* prompt = chat_team ? "say_team:" : "say:";
        const int plen = static_cast<int>(std::strlen(prompt));
        for (int i = 0; i < plen; i++) re().Draw_HighCharColored(8 + i * 6, y, prompt[i], white, 0.5f, 1.0f);
        const int width = static_cast<int>(static_cast<float>(viddef.width) / std::max(1.0f, s));
        // room is how far the cursor may move from the prompt. At width 640 with "say:", it is
        // (640 - 8) / 6 - 5 - 1 = 99, so a cursor at 120 shows the text from character 21 on.
        const int room = std::max(1, (width - 8) / 6 - (plen + 1) - 1);
        const int first = chat_linepos > room ? chat_linepos - room : 0;
        const int x0 = 6 * (plen + 1) + 8;
        for (int i = 0; i <= room && chat_buffer[first + i]; i++)
            re().Draw_HighCharColored(x0 + i * 6, y, static_cast<unsigned char>(chat_buffer[first + i]), white, 0.5f,
                                      1.0f);
        Char(x0 + (chat_linepos - first) * 6, y + 1, 10 + ((cls.realtime >> 8) & 1));
        y += 11;
    }
    if (s > 1) SetScale(1);
    if (y > 0) {
        SCR_AddDirtyPoint(0, 0);
        // The dirty area is in screen pixels while y is in scaled units, hence the multiplication.
        SCR_AddDirtyPoint(viddef.width - 1, static_cast<int>(static_cast<float>(y) * std::max(1.0f, s)));
    }
}

namespace {
// The active flag limits the palette change to the first call after a movie; the null palette
// brings back the normal one.
void ResetCinematicPalette(const cin_view_t& cv)
{
    if (!cv.palette_active) return;
    if (re().R_SetScreenPalette) re().R_SetScreenPalette(nullptr);
    CIN_SetPaletteActive(false);
}

// A movie frame in its own palette, or a still with its fades; the menus and the console
// take the screen (in the normal palette) while they are up.
void DrawCinematic(const cin_view_t& cv)
{
    const ref_export_t& r = re();
    const int w = viddef.width, h = viddef.height;
    if (cls.key_dest == KEY_MENU) {
        ResetCinematicPalette(cv);
        M_DrawMenus();
        return;
    }
    if (cls.key_dest == KEY_CONSOLE) {
        ResetCinematicPalette(cv);
        SCR_DrawConsoleLayer(true);
        return;
    }
    if (cv.file_open) {
        // A movie's palette is set once, when its first frame is drawn or after a menu or the
        // console had reset it.
        if (!cv.palette_active) {
            if (r.R_SetScreenPalette) r.R_SetScreenPalette(cv.palette);
            CIN_SetPaletteActive(true);
        }
        if (cv.picture && r.Draw_RawImage) r.Draw_RawImage(0, 0, w, h, cv.width, cv.height, cv.picture);
        return;
    }
    const bool credits = std::strcmp(cv.still_name, "/pics/credits.tga") == 0;
    // A still whose time has run out, and the credits picture at once, give way to the main menu
    // over a black screen.
    if (credits || cv.time < cls.realtime) {
        if (r.Draw_FillColor) r.Draw_FillColor(0, 0, w, h, 0, 0, 0, 1);
        M_MenuMain_f();
        if (credits) M_MenuCredits_f();   // scrolling over the same picture, from now
        return;
    }
    // In from black over the first 3 s, 3 s shown, out to black over the last 3 s.
    const int d = cv.time - cls.realtime;
    float alpha = 0;
    if (d > 6000)
        alpha = static_cast<float>(d - 6000) * 0.000333f;
    else if (d < 3000)
        alpha = 1 - static_cast<float>(d) * 0.000333f;
    if (r.Draw_PicScaled) r.Draw_PicScaled(0, 0, w, h, cv.still_name);
    if (r.Draw_FillColor) r.Draw_FillColor(0, 0, w, h, 0, 0, 0, alpha);
}
}  // namespace

namespace {
// A plaque, a cinematic or the game view with everything laid over it, for one eye.
void DrawEye(float separation)
{
    const ref_export_t& r = re();
    r.R_BeginFrame(separation);
    if (scr_plaque_mode == PLAQUE_OVER_BLACK) {
        if (r.R_SetScreenPalette) r.R_SetScreenPalette(nullptr);
        // The plaque covers a black screen for one drawing; the next goes through the normal path
        // and lays it over the view.
        scr_plaque_mode = PLAQUE_OVER_FRAME;
        SCR_DrawPlaque();
        return;
    }
    const cin_view_t cv = CIN_View();
    if (cv.time > 0) {
        DrawCinematic(cv);
        return;
    }
    // A movie may have left its palette in force, so it is reset before the view is drawn.
    ResetCinematicPalette(cv);
    SCR_CalcViewRect();
    SCR_FillBorders();
    V_DrawSceneView(separation);
    // Omit flags left without a request have no effect on a normal frame.
    const int omit = scr_shot_request ? scr_shot_omit : 0;
    if (!(omit & SCR_SHOT_NOHUD)) CL_HurtDrawIndicator();
    SCR_DrawHudLayers(omit);
    if (!(omit & SCR_SHOT_NOMSG)) {
        SCR_DrawConsoleLayer(true);
        Vote_DrawHud();
    }
    if (!(omit & (SCR_SHOT_NOMSG | SCR_SHOT_NOHUD)) && CL_DemoStatusShown()) SCR_DrawDemoStatus();
    // A screenshot that leaves out a layer also goes without menus and plaque.
    if (omit) return;
    M_DrawMenus();
    Vote_DrawMenu();
    if (scr_plaque_mode != PLAQUE_NONE) {
        // Cleared before drawing, so a plaque over the view appears once per request.
        scr_plaque_mode = PLAQUE_NONE;
        SCR_DrawPlaque();
    }
}
}  // namespace

void SCR_DrawFrame()
{
    const ref_export_t& r = re();
    // Nothing shows the picture without a renderer or while the window is minimised; a redraw
    // asked for from inside a frame (a command run by a drawn menu) waits for the next one.
    static bool drawing = false;
    if (!r.R_BeginFrame || !r.GLimp_EndFrame || vid_window.minimised || drawing) return;
    if (SCR_PlaqueHoldsScreen()) return;
    if (scr_plaque_request) scr_plaque_mode = PLAQUE_OVER_BLACK;
    if (!scr_initialized || !con.initialized) return;
    // A drop error in the view ends the frame; the next one may draw again.
    struct guard_t {
        // The destructor clears the flag on each way out of the function, including an exception
        // passing through.
        guard_t() { drawing = true; }
        ~guard_t() { drawing = false; }
    } guard;
    const float s = Cvar_FindOrCreate("cl_stereo_separation", "0.4", CVAR_SAVED)->value;
    // Out-of-range values are written back to the cvar, which is read again below, so the
    // separation used lies between 0 and 1.
    if (s > 1) Cvar_SetNumber("cl_stereo_separation", 1);
    if (s < 0) Cvar_SetNumber("cl_stereo_separation", 0);
    if (Cvar_ValueOf("cl_stereo") != 0) {
        const float separation = Cvar_ValueOf("cl_stereo_separation");
        // The eyes sit half the separation to either side of the view's centre.
        DrawEye(-separation / 2);
        DrawEye(separation / 2);
    } else {
        DrawEye(0);
    }
    // Taken after drawing and before GLimp_EndFrame, so it shows this frame with its layers left
    // out. Clearing the request and flags brings those layers back in the next frame.
    if (scr_shot_request) {
        Cmd_RunLine("gl_screenshot\n");
        scr_shot_request = false;
        scr_shot_omit = 0;
    }
    // The present's own time goes to the lag trace and the performance window.
    const double present_start = CL_PerfNowMs();
    r.GLimp_EndFrame();
    const double present_end = CL_PerfNowMs();
    CL_LagTracePresent(present_start, present_end);
    if (Perf_Active()) Perf_AddPresent(Log_Seconds());
}
