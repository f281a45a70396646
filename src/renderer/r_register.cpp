// The model table's hooks for a map's world: its load and release as the world's lighting, its
// GPU paths, its light paint and the map overlay take part, in the order each needs.
#include <cstring>

#include "renderer/models/r_model.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/r_frame.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/world/r_paint.h"
#include "renderer/world/r_world.h"
#include "renderer/world/r_worldgpu.h"
#include "shared/bspfile.h"

namespace {

void WorldBegin(rmodel_t* model, const uint8_t* bytes, size_t length)
{
    OVL_Begin(model->name, bytes, length, length >= 4 && !std::memcmp(bytes, BSP_IDENT_EXTENDED, 4));
}

// The overlay's surfaces join the faces' lightmap pages before the pages are closed; its own
// pages follow them, and the GPU paths are built over all of it.
bool WorldBuild(rmodel_t* model, char* error, size_t error_size)
{
    if (!R_BuildWorldFaces(model, error, error_size)) return false;
    OVL_BuildSurfaces(model, model->surface_count);
    if (!GL_EndBuildingLightmaps(error, error_size)) return false;
    OVL_BuildPages();
    RW_Build(model);
    return true;
}

void WorldRead(rmodel_t*) { OVL_Finish(); }

void WorldPlaced(rmodel_t* model) { R_LoadLightPaint(model); }

void WorldRelease(rmodel_t* model, bool world)
{
    if (world || RW_BufferFor(model)) WL_Release();
    if (world) OVL_Release();
}

}  // namespace

void R_InstallModelHooks()
{
    mod_hooks.world_begin = WorldBegin;
    mod_hooks.world_build = WorldBuild;
    mod_hooks.world_read = WorldRead;
    mod_hooks.world_placed = WorldPlaced;
    mod_hooks.world_release = WorldRelease;
}
