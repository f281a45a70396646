// The inventory overlay: the items the player holds, each with the key bound to use it and
// its count, the selected one bright, over the layout's background picture.
#include <cstdio>

#include "client/hud/scr_draw.h"
#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/keys.h"
#include "client/menu/menu.h"
#include "client/scene/scene.h"

namespace {

constexpr int kRows = 40;
constexpr int kRowsAbove = 20;          // the selected row stays this far below the first
constexpr int kBoxWidth = 256;
constexpr int kBoxHeight = 240;
constexpr int kStatSelectedItem = 12;
constexpr int kClassicItemsBase = 1440;
constexpr const char* kBackground = "/pics/backround.tga";

void DrawRow(int x, int y, const char* text, bool dimmed)
{
    if (!re().Draw_HighChar) return;
    for (; *text; text++, x += 8) {
        const int c = static_cast<unsigned char>(*text);
        re().Draw_HighChar(x, y, dimmed ? c | 0x80 : c);
    }
}

// The lowest key whose binding is the command, ignoring case; null for none.
const char* KeyFor(const char* command)
{
    for (int k = 0; k < KEY_COUNT; k++)
        if (keys[k].binding && Com_CompareNoCase(keys[k].binding, command) == 0) return Key_NumberToName(k);
    return "";
}

}  // namespace

bool CL_LayoutShowsInventory()
{
    return cls.state == CA_ACTIVE && (cl.frame.playerinfo.stats[CL_STAT_LAYOUTS] & CL_LAYOUT_INVENTORY) != 0;
}

void CL_DrawInventory()
{
    const int selected = cl.frame.playerinfo.stats[kStatSelectedItem];
    int listed[CL_INVENTORY_ITEMS];
    int n = 0, selected_position = 0;
    for (int i = 0; i < CL_INVENTORY_ITEMS; i++) {
        if (cl.inventory[i] == 0) continue;
        if (i < selected) selected_position++;
        listed[n++] = i;
    }
    int top = selected_position - kRowsAbove;
    if (n - top < kRows) top = n - kRows;
    if (top < 0) top = 0;

    const int x = 2 * ((viddef.width - kBoxWidth) / 2);
    int y = (viddef.height - kBoxHeight) / 4;
    if (re().Draw_PicScaled) re().Draw_PicScaled(0, 0, viddef.width, viddef.height, kBackground);
    M_DrawPlayerModelView();
    DrawRow(x, y, "hotkey ### item", false);
    DrawRow(x, y + 8, "------ --- ----", false);
    y += 16;

    const int items_base = cl.caps.cs_items > 0 ? cl.caps.cs_items : kClassicItemsBase;
    for (int row = 0; row < kRows && top + row < n; row++, y += 8) {
        const int item = listed[top + row];
        const char* name = CL_ConfigString(items_base + item);
        char command[1024];
        std::snprintf(command, sizeof command, "use %s", name);
        char text[1024];
        std::snprintf(text, sizeof text, "%6s %3i %s", KeyFor(command), cl.inventory[item], name);
        DrawRow(x, y, text, item != selected);
    }
}
