// Least combat marker until the combat-goal code brings its own: a point at the spot, owned by
// the character, that lets itself go once its owner no longer holds it.
#include "game/ai/ai_local.h"
#include "game/g_save.h"

void AI_CombatMarkerThink(edict_t* marker)
{
    edict_t* owner = marker->owner;
    if (!owner || !owner->in_use || owner->combat_goalent != marker) {
        ED_Release(marker);
        return;
    }
    marker->think_time = level.level_time + 1;
}

edict_t* AI_CreateCombatMarker(edict_t* owner, const vec3_t spot, int marker_flags)
{
    edict_t* m = ED_Alloc();
    m->classname = const_cast<char*>("combat_marker");
    Vec3_Copy(spot, m->state.origin);
    m->owner = owner;
    m->aiflags = marker_flags;
    m->think = AI_CombatMarkerThink;
    m->think_time = level.level_time + 1;
    gi.link_entity(m);
    return m;
}

G_SAVED_FUNCTION(AI_CombatMarkerThink);
