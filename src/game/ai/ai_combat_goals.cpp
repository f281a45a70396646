// Combat goals: when a character looks for a better position, the pursuit markers, and the
// think of the marker entities. Least behaviour for now: no combat goal is ever set.
#include "game/ai/ai_local.h"

int AI_SeekCombatGoal(edict_t* self)
{
    (void)self;
    return 0;
}

int AI_SetPursuitMarker(edict_t* c, edict_t* other, int mode)
{
    (void)c;
    (void)other;
    (void)mode;
    return 0;
}
