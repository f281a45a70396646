// The least of the episodes' help icon and the navigation trail until they are built.
#include "game/ai/ai_services.h"

void EP_ShowHelpIcon() {}

void NAV_UpdatePlayerTrail(edict_t* player) { (void)player; }

int NAV_OptimizeRoutes(nav_graph_t* graph)
{
    (void)graph;
    return 0;
}
