// Menus and voting: the least of them. No menu opens; every path that would hand the keys
// to a menu leaves them with the game or the console, and the vote menu takes no key.
#pragma once

void M_Startup();
void M_MenuMain_f();
void M_CloseAll();
void M_HandleKey(int key);

void Vote_Startup();   // the vote cvar and commands, and a cleared vote state
bool Vote_MenuOpen();
void Vote_CloseMenu();   // clears the open flag and the selection
int Vote_MenuKey(int key, int down);
