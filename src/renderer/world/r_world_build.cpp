// The driver side of a world that was read: its texture images with their materials, and per
// face its lightmap block and its polygon.
#include <cstdio>

#include "renderer/image/r_image_table.h"
#include "renderer/props/r_props.h"
#include "renderer/r_local.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/world/r_world.h"
#include "shared/bspfile.h"

namespace {

// The driver side of a world face: its lightmap block and its polygon.
bool BuildPolygon(rmodel_t* model, rsurface_t* s)
{
    const int count = s->edge_count;
    rpoly_t* poly = Mod_ReadAllocPoly(count);
    if (!poly) return false;
    poly->next = s->polys;
    poly->flags = s->flags;
    s->polys = poly;
    poly->vertex_count = count;
    const rtexinfo_t* t = s->texinfo;
    const float width = t->image && t->image->width ? static_cast<float>(t->image->width) : 64;
    const float height = t->image && t->image->height ? static_cast<float>(t->image->height) : 64;
    for (int i = 0; i < count; i++) {
        const int e = model->surfedges[s->first_edge + i];
        const float* v = model->vertices[e >= 0 ? model->edges[e].v[0] : model->edges[-e].v[1]];
        float* out = poly->verts[i];
        Vec3_Copy(v, out);
        const float ds = Vec3_Dot(v, t->vecs[0]) + t->vecs[0][3];
        const float dt = Vec3_Dot(v, t->vecs[1]) + t->vecs[1][3];
        out[3] = ds / width;
        out[4] = dt / height;
        out[5] = (ds - s->texture_mins[0] + s->light_s * 16 + 8) / (lm.block_width * 16.0f);
        out[6] = (dt - s->texture_mins[1] + s->light_t * 16 + 8) / (lm.block_height * 16.0f);
    }
    return true;
}

// A texture's own properties file turns into the material of every surface drawn with it.
void ApplyImageMaterial(rtexinfo_t* t)
{
    if (!t->image->props) return;
    surfmaterial_t* m = t->material;
    const int applied = Props_BuildSurfaceMaterial(m, static_cast<uint32_t>(t->flags), t->image->props);
    if (applied && m->differs)
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "%s: material from its .props (differs %x)\n", t->image->name,
                    static_cast<unsigned>(m->differs));
    if (m->env_mode == 2 && m->env_path[0]) m->env_image = GL_FindImage(m->env_path, IK_WALL);
}

}  // namespace

bool R_BuildWorldFaces(rmodel_t* model, char* error, size_t error_size)
{
    // Texture images: missing ones are drawn with the fallback pattern.
    for (int i = 0; i < model->texinfo_count; i++) {
        rtexinfo_t* t = &model->texinfos[i];
        char path[64];
        std::snprintf(path, sizeof path, "textures/%s.tga", t->name);
        r_load.world_texture = !(t->flags & (SURF_SKY | SURF_WARP | SURF_ALPHATEST));
        t->image = GL_FindImage(path, (t->flags & SURF_ALPHATEST) ? IK_ALPHA_WALL : IK_WALL);
        r_load.world_texture = false;
        if (!t->image) {
            R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Couldn't load %s\n", path);
            t->image = r_notexture;
        }
        ApplyImageMaterial(t);
    }
    GL_BeginBuildingLightmaps(model);
    for (int i = 0; i < model->surface_count; i++) {
        rsurface_t* s = &model->surfaces[i];
        if (Mod_SurfaceHasLightmap(s) && !LM_CreateSurfaceLightmap(s)) {
            std::snprintf(error, error_size, "LM_UploadBlock() - MAX_LIGHTMAPS exceeded\n");
            return false;
        }
        if (!(s->flags & SURFACE_WARPED) && !BuildPolygon(model, s)) {
            std::snprintf(error, error_size, "%s is too large for its hunk", model->name);
            return false;
        }
    }
    return true;
}

