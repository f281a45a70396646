// The map overlay (extra geometry, materials, fog and bloom stored beside a map) as the map
// loader and the world drawing call it. Overlays are not read yet: every map loads without
// one, and each hook then leaves the map as it is.
#pragma once

#include <cstdint>

#include "renderer/models/r_model.h"

struct mapoverlay_t {
    char map_name[64];        // the map whose load began last
    const rmodel_t* model;    // the map it belongs to, once its faces are read
    bool active;              // an overlay was found and accepted
    bool ready;               // its streams and programs exist
    int surface_count;        // overlay surfaces behind the map's faces
    int page_count;           // lightmap pages after the map's own
};
extern mapoverlay_t ovl;

// A map begins: any previous overlay is forgotten and the map's own is looked for.
void OVL_Begin(const char* map_name, const uint8_t* header, bool extended);
// The overlay's surfaces behind the map's face_count faces.
void OVL_BuildSurfaces(rmodel_t* model, int face_count);
void OVL_BuildPages();
void OVL_Finish();
// After the world walk: the visible overlay surfaces and the faces they hide.
void OVL_MarkVisible();
void OVL_DrawRelief();
void OVL_DrawDrips();
// The world it belongs to goes.
void OVL_Release();
