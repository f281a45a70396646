// The map overlay's hooks into the map load and the world drawing. No overlay is read yet, so
// a map's overlay is always absent: the hooks record which map loads and change nothing of it.
#include "renderer/overlays/r_overlay_map.h"

#include <cstdio>
#include <cstring>

mapoverlay_t ovl;

void OVL_Begin(const char* map_name, const uint8_t*, bool)
{
    ovl = {};
    std::snprintf(ovl.map_name, sizeof ovl.map_name, "%s", map_name ? map_name : "");
}

void OVL_BuildSurfaces(rmodel_t* model, int)
{
    ovl.model = model;
    if (!ovl.active) ovl.surface_count = 0;
    model->overlay_surface_count = ovl.surface_count;
}

void OVL_BuildPages()
{
    if (!ovl.active) ovl.page_count = 0;
}

void OVL_Finish() { ovl.ready = ovl.active && ovl.model; }

void OVL_MarkVisible() {}

void OVL_DrawRelief() {}

void OVL_DrawDrips() {}

void OVL_Release() { ovl = {}; }
