// The client's 2D drawing through the renderer's entries: the console panel, its input
// line, and the notify lines, drawn in 8-pixel character cells.
#include "client/cl_draw.h"

#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/scene/scene.h"

namespace {

constexpr int kCell = 8;   // a console character's cell in pixels

// Stops at count or at the terminator, whichever comes first. Spaces draw nothing, but the column
// comes from i, so the text after them keeps its place. The cast keeps character codes above 127
// from turning negative.
void DrawText(int x, int y, const char* text, int count)
{
    if (!re().Draw_ConChar) return;
    for (int i = 0; i < count && text[i]; i++)
        if (text[i] != ' ') re().Draw_ConChar(x + i * kCell, y, static_cast<unsigned char>(text[i]));
}

}  // namespace

bool scr_shot_request;
int scr_shot_omit;

void CL_DrawConsole(float fraction)
{
    const int height = static_cast<int>(static_cast<float>(viddef.height) * fraction);
    if (height <= 0 || con.linewidth <= 0) return;
    if (re().Draw_FillColor) re().Draw_FillColor(0, 0, viddef.width, height, 0.0f, 0.0f, 0.0f, 0.8f);

    // The input line at the bottom, then the scroll-back above it.
    int y = height - 2 * kCell;
    const char* line = key_lines[edit_line];
    const int shown = con.linewidth;
    // Scrolls the input line so the cursor stays visible: with 78 columns and the cursor at 80,
    // text starts at character 3 and the cursor lands in column 77, the last.
    const int start = key_linepos >= shown ? key_linepos - shown + 1 : 0;
    DrawText(kCell, y, line + start, shown);
    // Bit 8 of the millisecond clock flips every 256 ms, which makes the cursor blink.
    if (re().Draw_ConChar && (cls.realtime >> 8 & 1)) re().Draw_ConChar(kCell + (key_linepos - start) * kCell, y, 11);

    y -= kCell;
    // Walks upward from the display row until the panel's top, the oldest row still held, or row
    // 0.
    for (int row = con.display; y >= 0 && row > con.current - con.totallines && row >= 0; row--, y -= kCell) {
        const char* text = Con_LineText(row);
        if (text) DrawText(kCell, y, text, con.linewidth);
    }
}

void CL_DrawNotify()
{
    if (con.linewidth <= 0) return;
    int y = 0;
    const int now = cls.realtime;
    const int shown = Con_NotifyLinesShown(now);
    for (int row = con.current - shown + 1; row <= con.current; row++) {
        if (row < 0) continue;
        const char* text = Con_LineText(row);
        if (!text) continue;
        DrawText(kCell, y, text, con.linewidth);
        // Advances only after a drawn row, so skipped rows leave no gap.
        y += kCell;
    }
}

void CL_DrawScreen()
{
    const ref_export_t& r = re();
    if (!r.R_BeginFrame || !r.GLimp_EndFrame) return;
    r.R_BeginFrame(0.0f);
    // The omit flag counts only while a screenshot is requested, and it hides the notify lines,
    // not the console.
    const bool messages = !(scr_shot_request && (scr_shot_omit & SCR_SHOT_NOMSG));
    if (scr_con_current > 0)
        CL_DrawConsole(scr_con_current);
    else if (messages)
        CL_DrawNotify();
    // Runs after the drawing and before the frame ends; both values are cleared together so the
    // next frame shows its messages again.
    if (scr_shot_request) {
        Cmd_RunLine("gl_screenshot\n");
        scr_shot_request = false;
        scr_shot_omit = 0;
    }
    r.GLimp_EndFrame();
}
