// The load and save game menus: the savegame slots listed by the titles their server files
// begin with; choosing a slot queues the server's load or save command and closes the menus.
#include <cstdio>
#include <cstring>

#include "client/cl_local.h"
#include "client/menu/menu_framework.h"
#include "common/files.h"

menu_page_t m_loadgame_page;
menu_page_t m_savegame_page;

namespace {

constexpr int kSlots = 15;          // slot 0 is the automatic save
constexpr int kTitleBytes = 32;     // the title at the start of a slot's server file

char titles[kSlots][kTitleBytes];
bool valid[kSlots];
menu_action_t load_actions[kSlots];
menu_action_t save_actions[kSlots];
menu_separator_t load_heading;
menu_separator_t save_heading;

void RefreshTitles()
{
    for (int s = 0; s < kSlots; s++) {
        char path[128];
        Com_sprintf(path, sizeof path, "%s/save/save%i/server.ssv", FS_GameDirName(), s);
        std::memset(titles[s], 0, kTitleBytes);
        FILE* f = std::fopen(path, "rb");
        if (!f) {
            Com_sprintf(titles[s], kTitleBytes, "<EMPTY>");
            valid[s] = false;
            continue;
        }
        // A file cut short (by a crash, or by hand) gives a shorter title, never an error.
        const size_t got = std::fread(titles[s], 1, kTitleBytes, f);
        std::fclose(f);
        titles[s][got < kTitleBytes ? got : kTitleBytes - 1] = 0;
        valid[s] = true;
    }
}

void LoadSlot(menu_item_t* item)
{
    const int s = item->local_data[0];
    if (s >= 0 && s < kSlots && valid[s]) {
        char line[32];
        Com_sprintf(line, sizeof line, "load save%i\n", s);
        Cbuf_AddText(line);
    }
    M_CloseAll();
}

void SaveSlot(menu_item_t* item)
{
    const int s = item->local_data[0];
    if (s >= 1 && s < kSlots) {
        char line[32];
        Com_sprintf(line, sizeof line, "save save%i\n", s);
        Cbuf_AddText(line);
    }
    M_CloseAll();
}

void StartPage(menu_page_t& page, int x_nudge, menu_separator_t& heading, const char* name)
{
    const menu_screen_t s = M_Screen();
    page.x = s.width / 2 - 120;
    page.y = s.height / 2 - 58;
    page.x_nudge = x_nudge;
    page.y_nudge = -10;
    page.item_count = 0;
    heading.generic = {};
    heading.generic.kind = MITEM_SEPARATOR;
    heading.generic.name = name;
    heading.generic.x = 20;
    MenuPage_Append(&page, &heading);
}

void AddSlot(menu_page_t& page, menu_action_t& action, int slot, int y, menu_item_fn effect)
{
    MenuPage_AddAction(&page, &action, titles[slot], y, MITEMF_LEFT, effect)->local_data[0] = slot;
}

void LoadDraw() { MenuPage_Draw(&m_loadgame_page); }
const char* LoadKey(int key) { return M_DefaultKey(&m_loadgame_page, key); }

void SaveDraw()
{
    MenuPage_StepCursor(&m_savegame_page, 1);
    MenuPage_Draw(&m_savegame_page);
}
const char* SaveKey(int key) { return M_DefaultKey(&m_savegame_page, key); }

}  // namespace

void M_MenuLoadGame_f()
{
    menu_page_t& page = m_loadgame_page;
    StartPage(page, 90, load_heading, "Load Game");
    RefreshTitles();
    for (int s = 0; s < kSlots; s++)
        AddSlot(page, load_actions[s], s, s == 0 ? 30 : 40 + 10 * s, LoadSlot);   // a gap after the automatic save
    MenuPage_Center(&page);
    page.cursor = 1;
    M_PushMenu(LoadDraw, LoadKey);
}

void M_MenuSaveGame_f()
{
    if (Com_GetServerState() == SS_DEAD) return;
    menu_page_t& page = m_savegame_page;
    StartPage(page, 80, save_heading, "Save Game");
    RefreshTitles();
    for (int s = 1; s < kSlots; s++) AddSlot(page, save_actions[s], s, 30 + 10 * (s - 1), SaveSlot);
    MenuPage_Center(&page);
    page.cursor = 1;
    M_PushMenu(SaveDraw, SaveKey);
    RefreshTitles();
}
