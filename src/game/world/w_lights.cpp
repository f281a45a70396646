// The map the changelevel target left, which the next level's spawn points look for.
#include "game/world/w_services.h"

char g_previous_map[MAX_MAP_NAME];
