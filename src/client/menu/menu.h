// Menus and voting as the rest of the client sees them: the menu commands, opening the main
// menu, closing every menu, the keys handed to the active menu and its drawing once a frame.
// The vote menu is the least of it: it never opens.
#pragma once

// Registers the menu commands.
void M_Startup();
void M_MenuMain_f();
void M_CloseAll();
void M_HandleKey(int key);
// Draws the active menu while the keys go to the menus.
void M_DrawMenus();

void Vote_Startup();   // the vote cvar and commands, and a cleared vote state
bool Vote_MenuOpen();
void Vote_CloseMenu();   // clears the open flag and the selection
int Vote_MenuKey(int key, int down);
