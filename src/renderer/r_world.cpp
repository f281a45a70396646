// What the frame needs of the world until the world is loaded and drawn: a map registration
// keeps the world's name, but its file is not read, so there is no world model; views that
// need one are refused by the frame. The passes over world surfaces, lights, reflections,
// effects and particles draw nothing, and light at any point is full.
#include <cstdio>

#include "renderer/gl_proc.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"

rmodel_t* r_worldmodel;
r_map_fog_t r_map_fog;

namespace {
char world_name[64];   // "maps/<map>.bsp" of the last registration; empty before any
}  // namespace

void R_MapRegistrationStart(const char* map)
{
    std::snprintf(world_name, sizeof world_name, "maps/%s.bsp", map ? map : "");
}

const char* R_WorldName() { return world_name; }

void R_ForgetWorld() { world_name[0] = '\0'; }

// A world's leaves are not read yet: a world given by a test stands for one open leaf.
bool R_PointLeaf(const rmodel_t* world, const vec3_t, int* cluster, int* contents)
{
    if (!world) return false;
    *cluster = 0;
    *contents = 0;
    return true;
}

void R_LightColorAt(const vec3_t, vec3_t out) { Vec3_Set(out, 1, 1, 1); }
void R_PushDlight(const dlight_t*, int) {}
void R_MarkDlightSurfaces(const dlight_t*, int) {}
void RC_MarkDirtySurfaces() {}
void FL_PrepareFrame() {}
void R_MarkLeaves() {}
void R_DrawWorldModel() {}
void R_DrawReflections() {}
void R_DrawDlightGlows() {}
void R_DrawTranslucentSurfaces() {}
void FX_DrawSfx() {}
void FX_DrawParticles() {}
void R_DrawMuzzleFlashes() {}
void R_DrawBrushEntity(const render_entity_t*) {}
bool WL_Active() { return false; }

// The entity's origin and angles, as the models are placed.
void R_ApplyEntityTransform(const render_entity_t* e)
{
    gl.glTranslatef(e->origin[0], e->origin[1], e->origin[2]);
    gl.glRotatef(e->angles[1], 0, 0, 1);
    gl.glRotatef(-e->angles[0], 0, 1, 0);
    gl.glRotatef(-e->angles[2], 1, 0, 0);
}
