// Menus and voting, the least of them: no menu opens, so the keys stay with the game or the
// console; closing gives them back to the game and releases held keys.
#include "client/cl_local.h"
#include "client/keys.h"
#include "client/menu/menu.h"

namespace {
bool vote_open;
}

void M_Startup() {}

void M_MenuMain_f()
{
    if (vote_open) {
        Vote_CloseMenu();
        Key_ReleaseAll();
    }
}

void M_CloseAll()
{
    cls.key_dest = KEY_GAME;
    Key_ReleaseAll();
    Cvar_SetString("paused", "0");
}

void M_HandleKey(int)
{
    // With no menu to take it, a key sent to the menu gives the keys back.
    cls.key_dest = KEY_GAME;
}

void Vote_Startup() { vote_open = false; }
bool Vote_MenuOpen() { return vote_open; }
void Vote_CloseMenu() { vote_open = false; }
int Vote_MenuKey(int, int) { return 0; }
