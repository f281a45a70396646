// The least of the world entities the core needs until they are built: the door blocker and
// timer think the physics and target firing compare against, and the map the changelevel
// target left.
#include "game/world/w_services.h"

char g_previous_map[MAX_MAP_NAME];

void door_on_blocked(edict_t* self, edict_t* other)
{
    (void)self;
    (void)other;
}

void func_timer_think(edict_t* self)
{
    G_FireTargets(self, self->activator);
    self->think_time = level.level_time + self->wait;
}
