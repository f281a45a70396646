// Menus and voting as the rest of the client sees them: the menu commands, opening the main
// menu, closing every menu, the keys handed to the active menu and its drawing once a frame.
#pragma once

#include "common/net.h"

// Registers the menu commands.
void M_Startup();
void M_MenuMain_f();
void M_MenuCredits_f();   // the scrolling credits over "/pics/credits.tga", started now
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

// Voting: the vote menu and panel, and the server's vote lines and prints.
void Vote_Startup();   // the vote cvar and commands, and a cleared vote state
bool Vote_MenuOpen();
void Vote_CloseMenu();
// Every key event before the bindings: 1 when the vote menu or the ballot keys took it.
int Vote_MenuKey(int key, int down);
// A typed character for the vote menu's search text.
void Vote_MenuChar(int c);
// The pointer: a mouse motion while captured, else a window position in pixels.
void Vote_MenuPointer(float x, float y, bool captured);
void Vote_DrawHud();    // after the level's HUD
void Vote_DrawMenu();   // after the menus
// A stuffed text (1: a vote line, not to be run) and a printed text (1: to be hidden).
int Vote_ParseServerLine(const char* text);
int Vote_ParsePrint(int level, const char* text);
// A server that answered a query, as a candidate of the server-move page.
void Vote_AddServerCandidate(const char* name, const net_address_t* address, const char* map, const char* mode,
                             int players, int max_players, int ping);
