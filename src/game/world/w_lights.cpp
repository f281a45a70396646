// The least of the world entities the core needs until they are built: the light-source
// registry the run frame and the spawn export consult, and the map the changelevel target left.
#include "game/world/w_services.h"

char g_previous_map[MAX_MAP_NAME];

namespace {
int light_source_count;
int light_flare_count;
bool light_flares_seen;
}  // namespace

void G_SelectEntityLights(edict_t* ent)
{
    ent->state.num_lights = 0;   // no light sources are registered yet
}

int G_LightSourceCount() { return light_source_count; }

void G_PublishLightSources()
{
    const extlimits_t& lim = G_Limits();
    for (int i = 0; i < light_source_count && i < lim.max_light_sources; i++)
        gi.set_configstring(lim.cs_lightsources + i, "");
}

void G_ClearLightSources()
{
    light_source_count = 0;
    light_flare_count = 0;
    light_flares_seen = false;
}
