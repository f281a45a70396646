// Menus and voting as the rest of the client sees them: the menu commands, opening the main
// menu, closing every menu, the keys handed to the active menu and its drawing once a frame.
// The vote menu is the least of it: it never opens.
#pragma once

#include "common/net.h"

// Registers the menu commands.
void M_Startup();
void M_MenuMain_f();
void M_CloseAll();
void M_HandleKey(int key);
// Draws the active menu while the keys go to the menus.
void M_DrawMenus();
// Forgets the skins chosen for each player model (at the client's set-up).
void M_ClearPlayerSkinChoices();
// The inventory's turning actor, while a local single-player game runs.
void M_DrawPlayerModelView();
// A server's answer for the join-server menu: info text ("name map players/max"), ping
// (negative when unknown), its address and the address text it was asked by (or null).
void M_AddJoinServer(const char* info, int ping, net_address_t address, const char* address_text);

void Vote_Startup();   // the vote cvar and commands, and a cleared vote state
bool Vote_MenuOpen();
void Vote_CloseMenu();   // clears the open flag and the selection
int Vote_MenuKey(int key, int down);
