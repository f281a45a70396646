// The vote menu, the least of it: it never opens and takes no key.
#include "client/menu/menu.h"

namespace {
bool vote_open;
}

void Vote_Startup() { vote_open = false; }
bool Vote_MenuOpen() { return vote_open; }
void Vote_CloseMenu() { vote_open = false; }
int Vote_MenuKey(int, int) { return 0; }
