// The AI's marker entities: a temporary goal marker frees itself and its owner's goal.
#include "game/ai/ai_local.h"
#include "game/g_save.h"

void AI_FreeGoalMarker(edict_t* marker)
{
    if (marker->owner && marker->owner->goal_ent == marker)
        marker->owner->goal_ent = nullptr;
    ED_Release(marker);
}

G_SAVED_FUNCTION(AI_FreeGoalMarker);
