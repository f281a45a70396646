// The world on the classic per-surface path: marking the leaves and nodes of the potentially
// visible set, the front-to-back walk with frustum and area culling that sorts each visible
// face into its kind of drawing (multitextured with its lightmap, per-image chains, sky,
// translucent), brush-model entities, and the frame's translucent faces after the scene.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "renderer/gl/gl_proc.h"
#include "renderer/r_cvars.h"
#include "renderer/r_entries.h"
#include "renderer/world/r_flashlight.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/r_local.h"
#include "renderer/models/r_model.h"
#include "renderer/world/r_paint.h"
#include "renderer/props/r_props.h"
#include "renderer/world/r_world.h"
#include "renderer/world/r_worldgpu.h"
#include "shared/bspfile.h"

// Null until a world is loaded and again after R_ForgetWorld. The marking, the hidden-face list,
// the world draw and the brush-entity draw each test it and return early when it is null.
rmodel_t* r_worldmodel;
r_map_fog_t r_map_fog;
r_world_stats_t r_world_stats;
world_overlay_hooks_t world_overlay;

namespace {

char world_name[64];   // "maps/<map>.bsp" of the last registration; empty before any
// Raised by one for each marking, so stamps left by earlier markings stop matching without any
// clearing pass over the tree.
int vis_counter;
// The cluster pair of the last marking. While the view stays in this pair, R_MarkLeaves can keep
// the old stamps; -1 means nothing can be reused.
int marked_cluster = -1, marked_cluster2 = -1;
bool marked_novis;   // the last marking stamped everything for r_novis
// r_hidefaces, made on first use, and the registration and world it was last applied to.
cvar_t* hidefaces;
// -1 and a null world mean the list has not been applied yet.
int applied_sequence = -1;
const rmodel_t* applied_world;
// Holds the union of two visibility rows while the view touches two clusters. It is kept between
// calls so that its storage is reused.
std::vector<uint8_t> merged_row;
// Head of the frame's translucent faces, linked through texture_chain. The world walk and
// untransformed brush entities push onto it; R_DrawTranslucentSurfaces draws it and sets it back
// to null.
rsurface_t* alpha_chain;
// A translucent face of a moved or turned brush entity, which needs that entity's matrix when it
// is drawn later. The entity is held by pointer, so it must stay alive until
// R_DrawTranslucentSurfaces has run.
struct bmodel_alpha_t {
    rsurface_t* surface;
    const render_entity_t* entity;
};
std::vector<bmodel_alpha_t> bmodel_alpha;
render_entity_t world_entity;
// The view position in the space of the model being drawn: the plain view origin for the world,
// shifted and turned for a placed entity. The facing tests read it, so it has to be set before any
// faces are sorted.
vec3_t model_view_origin;
std::vector<uint8_t> merged_entities;   // one byte per view entity

// Both the setting and the entry point are needed, since R_EmitLightmappedPoly calls
// glMultiTexCoord2f without testing it.
bool Multitexture() { return r_images.multitexture && glproc.glMultiTexCoord2f; }
bool IsOn(const cvar_t* c) { return c && c->value != 0; }

// Puts a value no real texture name is expected to have into both remembered bindings, so the next
// bind on either unit cannot be taken for a repeat and skipped. Needed around code that may have
// bound textures by another route.
void ForgetBindings()
{
    r_images.bound[0] = r_images.bound[1] = static_cast<uint32_t>(-1);
}

// A vertex is a run of floats: 0 to 2 the position, 3 and 4 the texture coordinates, 5 and 6 the
// lightmap coordinates. Only the first five are used here.
void DrawPlainPoly(const rpoly_t* p)
{
    gl.glBegin(GL_POLYGON);
    for (int i = 0; i < p->vertex_count; i++) {
        gl.glTexCoord2f(p->verts[i][3], p->verts[i][4]);
        gl.glVertex3fv(p->verts[i]);
    }
    gl.glEnd();
}

// entity: the one whose face it is (the flashlight pass follows its placement).
void DrawLightmappedPoly(rsurface_t* s, const image_t* image, int page, const render_entity_t* entity)
{
    GL_BindTextureOnUnit(GL_TEXTURE0, image->texnum);
    GL_BindTextureOnUnit(GL_TEXTURE1, page < 0 ? 0 : LM_PageTexture(page));
    const bool flashlit = FL_LitSurfaceBegin(s, page, entity);
    for (const rpoly_t* p = s->polys; p; p = p->next) {
        R_EmitLightmappedPoly(p);
        // A convex polygon of n vertices counts as n - 2 triangles, so five vertices add 3; the
        // clamp keeps a degenerate polygon from lowering the count.
        r_world_stats.triangles += std::max(0, p->vertex_count - 2);
    }
    if (flashlit) FL_EndLitPass();
}

// While a collection is open the face goes to the shader path or into the opaque sets; a
// face on the dynamic page is drawn at once, as the page is rewritten by the next such face.
void DrawLightmappedSurface(rsurface_t* s)
{
    const image_t* image = R_AnimatedTextureFrame(s->texinfo);
    r_world_stats.surfaces++;
    const bool collecting = RW_CollectionMode() != 0;
    // WL_Queue gets the first choice. When it accepts the face, the lightmap update below is
    // skipped, so that step must not be moved above this line.
    if (collecting && WL_Queue(s, image)) return;
    bool updated = false;
    const int page = R_UpdateSurfaceLightmap(s, true, &updated);
    // Only pages above 0 can wait in a set. Page 0, a negative page or a refusal by the set falls
    // through to immediate drawing.
    if (collecting && page > 0 && RW_AddToSet(RW_OPAQUE, s, image->texnum, page)) return;
    // Queued faces get the flashlight in their program or in the sets' lit pass; this one in
    // its own drawing.
    DrawLightmappedPoly(s, image, page, rv.current_entity);
}

// The flashlight-lit pass over a face drawn with the fixed-function colour `tint`: only when
// no program is in use and gl_lightmap is 0.
bool BeginFlashlitFace(bool lightmapped, bool alpha_ge, float alpha_ref, bool two_sided, const float tint[4],
                       const render_entity_t* entity)
{
    if (IsOn(gl_lightmap) || FL_LightCount() <= 0 || Prog_Current() > 0) return false;
    return FL_BeginLitPass(lightmapped, alpha_ge, alpha_ref, two_sided ? 1.0f : 0.0f, tint, entity);
}

// The path without multitexture, and warped faces: the texture now, the lightmap blended later.
void DrawBrushPolyClassic(rsurface_t* s)
{
    r_world_stats.surfaces++;
    const image_t* image = R_AnimatedTextureFrame(s->texinfo);
    GL_BindTexture(image->texnum);
    if (s->flags & SURFACE_WARPED) {
        GL_SetTexEnvMode(GL_MODULATE);
        const surfmaterial_t* m = s->texinfo->material;
        const float k = r_images.inverse_intensity;
        const bool tint = m && (m->differs & 4);
        // Bit 4 of `differs` says whether the material's rgb applies; without it each channel is
        // just the inverse intensity. With k = 0.5 and a red of 0.8 the red sent is 0.4.
        const float colour[4] = {k * (tint ? m->rgb[0] : 1), k * (tint ? m->rgb[1] : 1), k * (tint ? m->rgb[2] : 1), 1};
        gl.glColor4fv(colour);
        const bool flashlit = BeginFlashlitFace(false, false, 0, false, colour, rv.current_entity);
        R_DrawWarpPolys(s);
        if (flashlit) FL_EndLitPass();
        // The plain faces expect replace mode and white, so the warped branch restores both before
        // it returns. It also returns before the lightmap chaining, which warped faces never
        // reach.
        GL_SetTexEnvMode(GL_REPLACE);
        gl.glColor4f(1, 1, 1, 1);
        return;
    }
    GL_SetTexEnvMode(GL_REPLACE);
    for (const rpoly_t* p = s->polys; p; p = p->next) DrawPlainPoly(p);
    // Only chained here: the face stays unlit on screen until R_BlendLightmapChains runs, which
    // the callers do after all their classic faces.
    if (Mod_SurfaceHasLightmap(s)) LM_ChainClassicSurface(s);
}

void ChainOnImage(rsurface_t* s)
{
    // The chain head lives in the image itself, hence the cast. The image is the animation frame
    // chosen now, so an animated face lands on the chain of the frame it shows.
    image_t* image = const_cast<image_t*>(R_AnimatedTextureFrame(s->texinfo));
    s->texture_chain = image->texture_chain;
    image->texture_chain = s;
}

// Sorts one visible face into its drawing, as the walk and the static brush models do.
void ClassifySurface(rsurface_t* s)
{
    const int tflags = s->texinfo->flags;
    const surfmaterial_t* m = s->texinfo->material;
    if (tflags & SURF_SKY) {
        R_AddSkySurfaceBounds(s);
        return;
    }
    R_AddReflSurface(s);
    if (RW_AlphaBatchable(s) && RW_QueueAlphaTestSurface(s)) return;
    if (RW_AlphaBatchable(s) ||
        (tflags & (SURF_TRANS33 | SURF_TRANS66)) || (m && m->alpha_mode == 2)) {
        // Pushing at the head reverses the order of arrival. As the walk goes front to back, the
        // chain comes out with the farther faces first, which is the order blending needs.
        s->texture_chain = alpha_chain;
        alpha_chain = s;
    } else if (Multitexture() && !(s->flags & SURFACE_WARPED)) {
        DrawLightmappedSurface(s);
    } else {
        ChainOnImage(s);
    }
}

// Visits the near child, then this node's faces, then the far child. The leaves reached stamp
// their faces with the frame number, and a node draws only faces with that stamp, so the near side
// has to be walked before the faces are tested. Solid nodes, nodes outside the marked set and
// boxes outside the frustum end the descent.
void WalkWorldNode(rnode_t* node)
{
    if (node->contents == 1 || node->visible_frame != vis_counter) return;
    if (R_BoxOutsideFrustum(node->mins, node->maxs)) return;
    if (node->contents != -1) {
        // Contents of -1 marks an inner node; anything else is a leaf reached through a node
        // pointer. The cast relies on both types beginning with the same fields.
        const rleaf_t* leaf = reinterpret_cast<const rleaf_t*>(node);
        const byte* areas = rv.view.areabits;
        // One bit per area: area 10 is bit 2 of byte 1. Without area bits from the view, or with a
        // negative area, the leaf is not culled.
        if (areas && leaf->area >= 0 && !(areas[leaf->area >> 3] & (1 << (leaf->area & 7)))) return;
        for (int i = 0; i < leaf->mark_count; i++) leaf->first_mark[i]->visible_frame = rv.frame_count;
        r_world_stats.leaves++;
        return;
    }
    const plane_t* plane = node->plane;
    // Types 0 to 2 are planes along an axis, where the type is also the index of the one
    // coordinate needed, so the dot product is saved.
    const float d = plane->type < 3 ? model_view_origin[plane->type] - plane->dist
                                    : Vec3_Dot(model_view_origin, plane->normal) - plane->dist;
    const int side = d < 0 ? 1 : 0;
    // Faces on the node's plane may look either way. From behind the plane (d below 0) only those
    // flagged SURFACE_PLANE_BACK face the view, and from the front only those without the flag.
    const int expected = d < 0 ? SURFACE_PLANE_BACK : 0;
    WalkWorldNode(node->children[side]);
    rsurface_t* surfaces = r_worldmodel->surfaces + node->first_surface;
    for (int i = 0; i < node->surface_count; i++) {
        rsurface_t* s = &surfaces[i];
        if (s->flags & (SURFACE_OVERLAY_HIDDEN | SURFACE_HIDDEN)) continue;
        if (s->visible_frame != rv.frame_count || (s->flags & SURFACE_PLANE_BACK) != expected) continue;
        ClassifySurface(s);
    }
    WalkWorldNode(node->children[!side]);
}

// Goes over each image's chain twice, first for flat faces and then for warped ones, so texture
// binds stay grouped by image within each pass.
void DrawImageChains()
{
    for (int pass = 0; pass < 2; pass++) {
        // Warped faces come second, with the second unit off.
        if (pass == 1) GL_ToggleMultitexture(false);
        for (int i = 0; i < r_images.used; i++) {
            image_t* image = &r_images.table[i];
            if (!image->texnum || !image->texture_chain) continue;
            for (rsurface_t* s = image->texture_chain; s; s = s->texture_chain)
                if (((s->flags & SURFACE_WARPED) != 0) == (pass == 1)) DrawBrushPolyClassic(s);
            // The heads are cleared only now because the first pass leaves the warped faces for
            // the second. A head left set would bring old faces into the next frame, and pushing a
            // face onto a list that already holds it could close the list into a loop.
            if (pass == 1) image->texture_chain = nullptr;
        }
    }
    GL_SetTexEnvMode(GL_REPLACE);
}

void DrawAlphaSurface(rsurface_t* s, float intensity, const render_entity_t* entity)
{
    // The overlay may take its own surfaces first; when its hook returns true nothing else is
    // drawn and no GL state has been touched yet.
    if ((s->flags & SURFACE_OVERLAY) && world_overlay.draw_water && world_overlay.draw_water(s)) return;
    const surfmaterial_t* m = s->texinfo->material;
    const bool alpha_test = m && m->alpha_mode == 1;
    const float alpha = m ? m->alpha_value : 1;
    const bool alpha_ge = alpha_test && (m->differs & 8);
    // Bit 8 of `differs` picks the material's own threshold with "at least"; otherwise the test is
    // "above 0.6". With an alpha_value of 0.5, a texel of 0.5 passes when the bit is set and fails
    // when it is not.
    const float alpha_ref = alpha_test ? (alpha_ge ? m->alpha_value : 0.6f) : 0;
    const bool tinted = m && (m->differs & 4);
    const bool lit = Mod_SurfaceHasLightmap(s) && s->lightmap_page > 0 && !(s->flags & SURFACE_WARPED) && s->polys &&
                     Multitexture();
    if (alpha_test) {
        gl.glEnable(GL_ALPHA_TEST);
        gl.glAlphaFunc(alpha_ge ? GL_GEQUAL : GL_GREATER, alpha_ref);
    } else {
        // Blended faces leave depth alone so that they do not hide translucent faces drawn after
        // them; alpha-tested ones keep writing depth, as their surviving texels are opaque.
        gl.glDepthMask(GL_FALSE);
    }
    // The intensity correction is only for faces without a lightmap; lit ones are modulated by
    // their page instead. The vertex alpha stays 1 under the alpha test so that it does not scale
    // the texture's alpha away from the threshold.
    const float k = lit ? 1 : intensity;
    const float colour[4] = {k * (tinted ? m->rgb[0] : 1), k * (tinted ? m->rgb[1] : 1), k * (tinted ? m->rgb[2] : 1),
                             alpha_test ? 1 : alpha};
    gl.glColor4fv(colour);
    if (lit) {
        GL_ToggleMultitexture(true);
        bool updated = false;
        const int page = R_UpdateSurfaceLightmap(s, false, &updated);
        GL_ActivateTextureUnit(GL_TEXTURE0);
        GL_SetTexEnvMode(GL_MODULATE);
        GL_ActivateTextureUnit(GL_TEXTURE1);
        GL_SetTexEnvMode(IsOn(gl_lightmap) ? GL_REPLACE : GL_MODULATE);
        const bool flashlit = BeginFlashlitFace(true, alpha_ge, alpha_ref, true, colour, entity);
        DrawLightmappedPoly(s, R_AnimatedTextureFrameFor(s->texinfo, entity), page, entity);
        if (flashlit) FL_EndLitPass();
        GL_ToggleMultitexture(false);
    } else {
        GL_BindTexture(R_AnimatedTextureFrameFor(s->texinfo, entity)->texnum);
        const bool flashlit = BeginFlashlitFace(false, alpha_ge, alpha_ref, true, colour, entity);
        if (s->flags & SURFACE_WARPED)
            R_DrawWarpPolys(s);
        else
            for (const rpoly_t* p = s->polys; p; p = p->next) DrawPlainPoly(p);
        if (flashlit) FL_EndLitPass();
    }
    // Undoes whichever state the start changed, including the 0.6 alpha function, so the next face
    // in the chain starts from the same state whatever its material.
    if (alpha_test) {
        gl.glDisable(GL_ALPHA_TEST);
        gl.glAlphaFunc(GL_GREATER, 0.6f);
    } else {
        gl.glDepthMask(GL_TRUE);
    }
    GL_SetTexEnvMode(GL_MODULATE);
}

// Unit 0 replaces with the texture and unit 1 multiplies the lightmap in. With gl_lightmap on,
// unit 1 replaces instead, so the lightmap alone shows.
void BeginLightmappedPass()
{
    GL_ToggleMultitexture(true);
    GL_ActivateTextureUnit(GL_TEXTURE0);
    GL_SetTexEnvMode(GL_REPLACE);
    GL_ActivateTextureUnit(GL_TEXTURE1);
    GL_SetTexEnvMode(IsOn(gl_lightmap) ? GL_REPLACE : GL_MODULATE);
}

// Marks the surfaces of a brush model's tree for the first 32 lights, their origins moved into
// the model's space; the origins are written back after.
void MarkEntityLights(const render_entity_t* e, const rmodel_t* model, bool rotated, const vec3_t forward,
                      const vec3_t right, const vec3_t up)
{
    // Runs only when gl_dynamic is 2 or more and gl_flashblend is off. The axes are read only when
    // `rotated` is set, so callers may leave them unset otherwise.
    if (IsOn(gl_flashblend) || !gl_dynamic || gl_dynamic->value < 2 || !rv.view.dlights) return;
    const int count = std::min(32, rv.view.num_dlights);
    for (int i = 0; i < count; i++) {
        // A local copy is moved, so the view's light keeps its world position for the next entity.
        // Each light owns one bit of an int mask, which is why the count stops at 32.
        dlight_t moved = rv.view.dlights[i];
        vec3_t o;
        Vec3_Subtract(moved.origin, e->origin, o);
        if (rotated)
            Vec3_Set(moved.origin, Vec3_Dot(o, forward), -Vec3_Dot(o, right), Vec3_Dot(o, up));
        else
            Vec3_Copy(o, moved.origin);
        R_MarkDlightSurfacesFrom(&moved, 1 << i, &model->nodes[model->first_node]);
    }
}

// Brush entities that need no transform are drawn with the world: their faces facing the view
// join the walk's chains and sets, and the entity pass leaves them out.
void DrawIdentityStaticBModels()
{
    if (!IsOn(r_drawentities) || rv.view.num_entities <= 0 || !rv.view.entities) return;
    // Sizes and clears the flags before any is set: marking an entity without this would be
    // ignored, because the index would be past the end.
    R_MarkEntityMergedInWorld(-1, rv.view.num_entities);
    Vec3_Copy(rv.origin, model_view_origin);
    const vec3_t none = {0, 0, 0};
    for (int i = 0; i < rv.view.num_entities; i++) {
        const render_entity_t* e = &rv.view.entities[i];
        if (!R_IsStaticIdentityBModel(e)) continue;
        // Flagged before the frustum test, so an entity culled here counts as handled and is not
        // taken up again by the entity pass.
        R_MarkEntityMergedInWorld(i, rv.view.num_entities);
        rmodel_t* model = e->model;
        if (R_BoxOutsideFrustum(model->mins, model->maxs)) continue;
        rv.current_entity = e;
        MarkEntityLights(e, model, false, none, none, none);
        for (int k = 0; k < model->model_surface_count; k++) {
            rsurface_t* s = &model->surfaces[model->first_model_surface + k];
            if (s->flags & (SURFACE_OVERLAY_HIDDEN | SURFACE_HIDDEN)) continue;
            const float d = Vec3_Dot(model_view_origin, s->plane->normal) - s->plane->dist;
            const bool back = (s->flags & SURFACE_PLANE_BACK) != 0;
            // The face is taken only when the view is more than 0.01 in front of its visible side.
            // One seen edge-on, say at d = 0.005, is skipped.
            if ((back && d < -0.01f) || (!back && d > 0.01f)) ClassifySurface(s);
        }
    }
    rv.current_entity = &world_entity;   // the world's own faces follow
}

// After the cache's opaque pass: the faces of the visible chunks it cannot hold, the blended
// lightmaps of the classic chains, then its alpha-mask pass and the dynamic lights on it.
void DrawCacheRemainder()
{
    rsurface_t** specials = nullptr;
    const int count = RC_SpecialSurfaces(&specials);
    if (Multitexture()) BeginLightmappedPass();
    // The tests run left to right, so a collection is opened only when there are faces to put in
    // it, and the flush below is tied to the same flag.
    const bool collecting = count && Multitexture() && RW_BeginCollection(1);
    if (collecting) WL_SetEntityTransform();
    for (int i = 0; i < count; i++) ClassifySurface(specials[i]);
    if (collecting) RW_FlushQueued();
    GL_ToggleMultitexture(false);
    DrawImageChains();
    R_BlendLightmapChains();
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glColor4f(1, 1, 1, 1);
    gl.glDepthMask(GL_TRUE);
    // The masks' own discard is kept, but the fixed-function test decides the edge: a filtered
    // alpha a hair above 0.6 passes the program's compare yet not the test the classic walk's
    // sets use, which rounds it otherwise.
    gl.glEnable(GL_ALPHA_TEST);
    gl.glAlphaFunc(GL_GREATER, 0.6f);
    RC_DrawPass(1);
    RC_DrawLitSurfaces(1);
    gl.glDisable(GL_ALPHA_TEST);
    gl.glDisable(GL_BLEND);
    // The cache's passes may have changed the bindings, so the remembered ones are dropped before
    // classic drawing goes on.
    ForgetBindings();
}

}  // namespace

int R_VisCounter() { return vis_counter; }

// Does not look at the hidden flags: the walk and the brush-model loops test them before sorting a
// face, so a caller here has to do the same.
void R_DrawOverlaySurface(rsurface_t* s) { ClassifySurface(s); }

void R_HideFaces()
{
    if (!hidefaces) hidefaces = ri.Cvar_FindOrCreate("r_hidefaces", "", 0);
    rmodel_t* world = r_worldmodel;
    if (!world || !hidefaces) return;
    // Does nothing unless the cvar, the registration or the world has changed, which makes the
    // call in each world draw cheap.
    if (!hidefaces->modified && applied_sequence == mod_registration_sequence && applied_world == world) return;
    hidefaces->modified = 0;
    applied_sequence = mod_registration_sequence;
    applied_world = world;
    // Only the map's own faces can be listed; the overlay's surfaces follow them in the array and
    // keep their flags.
    const int faces = world->surface_count - world->overlay_surface_count;
    // The old list is wiped first, so taking a number out of the cvar shows that face again.
    for (int i = 0; i < faces; i++) world->surfaces[i].flags &= ~SURFACE_HIDDEN;
    int hidden = 0;
    const char* at = hidefaces->string ? hidefaces->string : "";
    // Numbers are parted by spaces or commas. With 30 faces, "12, 40" hides face 12 and reports 40
    // as out of range. In "12 7x 3" the 7 is followed by a letter, so reading stops there: 12
    // stays hidden and 3 is never reached.
    while (true) {
        while (*at == ' ' || *at == ',') at++;
        if (!*at) break;
        char* end = nullptr;
        const long face = std::strtol(at, &end, 10);
        if (end == at || (*end && *end != ' ' && *end != ',')) {
            R_PrintArea(LOG_AREA_MAP, PRINT_ALL, "r_hidefaces: \"%s\" is not a face number (rest ignored)\n", at);
            break;
        }
        at = end;
        if (face < 0 || face >= faces) {
            R_PrintArea(LOG_AREA_MAP, PRINT_ALL, "r_hidefaces: face %ld out of range (0..%d)\n", face, faces - 1);
        } else if (world->surfaces[face].texinfo->flags & SURF_SKY) {
            R_PrintArea(LOG_AREA_MAP, PRINT_ALL, "r_hidefaces: face %ld is sky (not hidden)\n", face);
        } else {
            world->surfaces[face].flags |= SURFACE_HIDDEN;
            hidden++;
        }
    }
    if (hidden) R_PrintArea(LOG_AREA_MAP, PRINT_ALL, "r_hidefaces: %d faces hidden\n", hidden);
}

// Prepares for a new map and loads its world. A null or empty name does all the resets but loads
// nothing.
void R_MapRegistrationStart(const char* map)
{
    std::snprintf(world_name, sizeof world_name, "maps/%s.bsp", map ? map : "");
    // A name containing "pawn" leaves both registration sequences as they are. For other maps the
    // raised sequence also makes R_HideFaces apply its list again.
    if (!map || !std::strstr(map, "pawn")) {
        mod_registration_sequence++;
        r_images.registration_sequence++;
    }
    Mod_ReleaseAll();
    // Cluster numbers mean something only within one map, so the marked pair and the view's
    // clusters are reset; otherwise the new world could match an old pair and go unmarked.
    marked_cluster = marked_cluster2 = -1;
    marked_novis = false;
    rv.cluster = rv.cluster2 = rv.old_cluster = rv.old_cluster2 = -1;
    if (map && map[0]) Mod_ForNameTimed(world_name, true);
}

const char* R_WorldName() { return world_name; }

void R_ForgetWorld()
{
    world_name[0] = '\0';
    r_worldmodel = nullptr;
    hidefaces = nullptr;   // the engine's cvar outlives no renderer start
    applied_sequence = -1;
    applied_world = nullptr;
}

// The two outputs are written only on success, so after a false return they hold whatever the
// caller put there.
bool R_PointLeaf(const rmodel_t* world, const vec3_t point, int* cluster, int* contents)
{
    const rleaf_t* leaf = Mod_PointInLeaf(point, world);
    if (!leaf) return false;
    *cluster = leaf->cluster;
    *contents = leaf->contents;
    return true;
}

int R_BoxOutsideFrustum(const float* mins, const float* maxs)
{
    if (IsOn(r_nocull)) return 0;
    for (const plane_t& p : rv.frustum) {
        vec3_t corner;
        // Picks the corner farthest along the plane's normal; if even that one is behind, the
        // whole box is. For normal (1,0,0), distance 10 and a box from x 2 to 8, the corner gives
        // 8 - 10 = -2, so the box is outside. A box that is outside without lying wholly behind a
        // single plane still counts as visible.
        for (int i = 0; i < 3; i++) corner[i] = p.normal[i] >= 0 ? maxs[i] : mins[i];
        if (Vec3_Dot(corner, p.normal) - p.dist < 0) return 1;
    }
    return 0;
}

const image_t* R_AnimatedTextureFrame(const rtexinfo_t* tex)
{
    return R_AnimatedTextureFrameFor(tex, rv.current_entity);
}

const image_t* R_AnimatedTextureFrameFor(const rtexinfo_t* tex, const render_entity_t* entity)
{
    if (!tex->next) return tex->image;
    // Without an entity the animation runs at two frames a second: time 3.7 gives frame 7.
    const int frame = entity ? entity->frame : static_cast<int>(rv.view.time * 2);
    int steps = frame % tex->frame_count;
    // The remainder keeps the sign of a negative frame: -1 with four frames gives -1, corrected to
    // 3, the last frame.
    if (steps < 0) steps += tex->frame_count;
    while (steps-- > 0 && tex->next) tex = tex->next;
    return tex->image;
}

void R_MarkLeaves()
{
    rmodel_t* world = r_worldmodel;
    if (!world || (rv.view.rdflags & (VIEW_MODEL_ONLY | VIEW_INTERFACE_MODEL))) return;
    // Turning r_novis off marks again too: its marking stamped every leaf.
    if (rv.cluster == marked_cluster && rv.cluster2 == marked_cluster2 && !IsOn(r_novis) && !marked_novis &&
        rv.cluster != -1)
        return;
    // Returns before the counter is raised, so the old stamps stay valid and the visible set is
    // frozen while the view moves.
    if (IsOn(gl_lockpvs)) return;
    vis_counter++;
    marked_cluster = rv.cluster;
    marked_cluster2 = rv.cluster2;
    marked_novis = IsOn(r_novis);
    r_world_stats.markings++;
    // With no usable visibility everything is stamped. Nodes need it as well as leaves, because
    // the walk stops at an unstamped node.
    if (IsOn(r_novis) || rv.cluster == -1 || !world->visibility) {
        for (int i = 0; i < world->leaf_count; i++) world->leaves[i].visible_frame = vis_counter;
        for (int i = 0; i < world->node_count; i++) world->nodes[i].visible_frame = vis_counter;
        return;
    }
    const uint8_t* row = Mod_ClusterPVS(rv.cluster, world);
    if (rv.cluster2 != rv.cluster) {
        // Rows are copied and merged in whole 32-bit words: 33 clusters take 2 words, or 8 bytes.
        // Both rows must be readable to that length.
        const size_t words = (static_cast<size_t>(world->cluster_count) + 31) / 32;
        merged_row.assign(row, row + words * 4);
        const uint8_t* second = Mod_ClusterPVS(rv.cluster2, world);
        for (size_t i = 0; i < words * 4; i++) merged_row[i] |= second[i];
        row = merged_row.data();
    }
    auto mark_up = [](rnode_t* node) {
        // Climbs from a leaf to the root and stops at the first node already stamped, since
        // everything above that one was stamped by an earlier climb.
        for (; node && node->visible_frame != vis_counter; node = node->parent) node->visible_frame = vis_counter;
    };
    if (world->cluster_leaf_offsets) {
        for (int c = 0; c < world->index_cluster_count; c++) {
            if (!(row[c >> 3] & (1 << (c & 7)))) continue;
            // The leaves of cluster c lie between two neighbouring offsets, so the offset array
            // needs one entry more than there are clusters.
            for (int k = world->cluster_leaf_offsets[c]; k < world->cluster_leaf_offsets[c + 1]; k++)
                mark_up(reinterpret_cast<rnode_t*>(&world->leaves[world->cluster_leaves[k]]));
        }
    } else {
        for (int i = 0; i < world->leaf_count; i++) {
            const int c = world->leaves[i].cluster;
            if (c >= 0 && (row[c >> 3] & (1 << (c & 7)))) mark_up(reinterpret_cast<rnode_t*>(&world->leaves[i]));
        }
    }
}

// Must come before the frame's brush entities and R_DrawTranslucentSurfaces: it empties the entity
// list they share and leaves translucent faces chained for later. The resets come before the early
// return, so a frame without a world still reports zero counts and no merged entities.
void R_DrawWorldModel()
{
    bmodel_alpha.clear();
    merged_entities.clear();
    R_ClearReflections();
    r_world_stats.surfaces = r_world_stats.leaves = r_world_stats.triangles = 0;
    rw_stats = {};
    if (world_overlay.begin_frame) world_overlay.begin_frame();
    R_HideFaces();
    if (!r_worldmodel || !IsOn(r_drawworld) || (rv.view.rdflags & (VIEW_MODEL_ONLY | VIEW_INTERFACE_MODEL))) return;
    LM_TakeViewInputs();
    Vec3_Copy(rv.origin, model_view_origin);
    rv.current_model = r_worldmodel;
    world_entity = {};
    // Carries the time-based frame, so world faces animate at two frames a second through the same
    // entity route as brush models.
    world_entity.frame = static_cast<int>(rv.view.time * 2);
    rv.current_entity = &world_entity;
    ForgetBindings();
    gl.glColor4f(1, 1, 1, 1);
    LM_ClearChains();
    R_ClearSkyBox();
    if (RC_DrawWorld()) {
        DrawCacheRemainder();
    } else {
        if (Multitexture()) BeginLightmappedPass();
        const bool collecting = Multitexture() && RW_BeginCollection(1);
        if (collecting) WL_SetEntityTransform();
        WalkWorldNode(&r_worldmodel->nodes[r_worldmodel->first_node]);
        if (world_overlay.mark_visible) world_overlay.mark_visible();
        // Runs while the collection is still open, so these faces share the world's batches and
        // are sent by the same flush.
        if (Multitexture()) DrawIdentityStaticBModels();
        if (collecting) RW_FlushQueued();
        if (world_overlay.draw_relief) world_overlay.draw_relief();
        GL_ToggleMultitexture(false);
        DrawImageChains();
        R_BlendLightmapChains();
    }
    const bool fog = gl.glIsEnabled(GL_FOG);
    gl.glDisable(GL_FOG);
    // The sky can be drawn only now, as its bounds grow while faces are sorted. Fog is off just
    // for this step and comes back only if it was on.
    R_DrawSkyFaces();
    if (fog) gl.glEnable(GL_FOG);
    RW_DrawTranslucentSets();
    R_DrawTriangleOutlines();
    rv.current_entity = nullptr;   // as the view began: the entity pass sets its own
}

void R_DrawBrushEntity(const render_entity_t* e)
{
    rmodel_t* model = e->model;
    if (!model || !model->model_surface_count || !r_worldmodel) return;
    ForgetBindings();
    rv.current_entity = e;
    const bool rotated = e->angles[0] || e->angles[1] || e->angles[2];
    vec3_t mins, maxs;
    for (int i = 0; i < 3; i++) {
        // A turned model is bounded by its radius in each direction, as its own box fits only the
        // unturned placement.
        mins[i] = rotated ? e->origin[i] - model->radius : e->origin[i] + model->mins[i];
        maxs[i] = rotated ? e->origin[i] + model->radius : e->origin[i] + model->maxs[i];
    }
    if (R_BoxOutsideFrustum(mins, maxs)) return;
    gl.glColor4f(1, 1, 1, 1);
    LM_ClearChains();
    LM_TakeViewInputs();
    vec3_t forward, right, up;
    Vec3_Subtract(rv.origin, e->origin, model_view_origin);
    if (rotated) {
        Vec3_AnglesToAxes(e->angles, forward, right, up);
        const vec3_t o = {model_view_origin[0], model_view_origin[1], model_view_origin[2]};
        Vec3_Set(model_view_origin, Vec3_Dot(o, forward), -Vec3_Dot(o, right), Vec3_Dot(o, up));
    }
    MarkEntityLights(e, model, rotated, forward, right, up);
    gl.glPushMatrix();
    render_entity_t turned = *e;
    // R_ApplyEntityTransform negates these two angles itself, so the two signs cancel and brush
    // models turn by the plain pitch and roll.
    turned.angles[0] = -turned.angles[0];
    turned.angles[2] = -turned.angles[2];
    R_ApplyEntityTransform(&turned);
    const bool translucent = (e->flags & RENDER_TRANSLUCENT) != 0;
    if (translucent) {
        gl.glEnable(GL_BLEND);
        gl.glColor4f(1, 1, 1, 0.25f);
    }
    if (Multitexture()) BeginLightmappedPass();
    // A collection that is already open is left to its owner: this entity neither opens a second
    // one nor flushes the first.
    const bool collecting = Multitexture() && !translucent && !RW_CollectionMode() && RW_BeginCollection(2);
    if (collecting) WL_SetEntityTransform();
    for (int i = 0; i < model->model_surface_count; i++) {
        rsurface_t* s = &model->surfaces[model->first_model_surface + i];
        if (s->flags & (SURFACE_OVERLAY_HIDDEN | SURFACE_HIDDEN)) continue;
        const float d = Vec3_Dot(model_view_origin, s->plane->normal) - s->plane->dist;
        const bool back = (s->flags & SURFACE_PLANE_BACK) != 0;
        if (!((back && d < -0.01f) || (!back && d > 0.01f))) continue;
        const surfmaterial_t* m = s->texinfo->material;
        if (!(s->texinfo->flags & (SURF_TRANS33 | SURF_TRANS66)) && !(m && m->alpha_mode == 2)) {
            if (Multitexture() && !(s->flags & SURFACE_WARPED)) {
                DrawLightmappedSurface(s);
            } else {
                GL_ToggleMultitexture(false);
                DrawBrushPolyClassic(s);
                if (Multitexture()) BeginLightmappedPass();
            }
        } else if (!rotated && !e->origin[0] && !e->origin[1] && !e->origin[2]) {
            // An entity at the origin needs no matrix, so its translucent faces can join the
            // world's chain; placed ones go to the list that remembers their entity.
            s->texture_chain = alpha_chain;
            alpha_chain = s;
        } else {
            bmodel_alpha.push_back({s, e});
        }
    }
    if (collecting) RW_FlushQueued();
    GL_ToggleMultitexture(false);
    R_BlendLightmapChains();
    if (translucent) {
        gl.glDisable(GL_BLEND);
        gl.glColor4f(1, 1, 1, 1);
    }
    gl.glPopMatrix();
}

void R_DrawTranslucentSurfaces()
{
    world_entity = {};
    world_entity.frame = static_cast<int>(rv.view.time * 2);
    // Chained faces are in world coordinates, so the world matrix is loaded afresh instead of
    // relying on what earlier drawing left.
    gl.glLoadMatrixf(rv.world_matrix);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GL_SetTexEnvMode(GL_MODULATE);
    const float intensity = r_images.inverse_intensity;
    RC_TransSort();
    for (rsurface_t* s = alpha_chain; s; s = s->texture_chain) DrawAlphaSurface(s, intensity, &world_entity);
    for (size_t i = 0; i < bmodel_alpha.size();) {
        const render_entity_t* e = bmodel_alpha[i].entity;
        gl.glPushMatrix();
        render_entity_t turned = *e;
        turned.angles[0] = -turned.angles[0];
        turned.angles[2] = -turned.angles[2];
        R_ApplyEntityTransform(&turned);
        // The faces of one entity were pushed together, so each run of equal pointers is drawn
        // under a single matrix. This inner loop also advances the outer index.
        for (; i < bmodel_alpha.size() && bmodel_alpha[i].entity == e; i++)
            DrawAlphaSurface(bmodel_alpha[i].surface, intensity, e);
        gl.glPopMatrix();
    }
    bmodel_alpha.clear();
    GL_SetTexEnvMode(GL_REPLACE);
    gl.glColor4f(1, 1, 1, 1);
    gl.glDisable(GL_BLEND);
    alpha_chain = nullptr;
}

// The entity's origin and angles, as the models are placed.
void R_ApplyEntityTransform(const render_entity_t* e)
{
    // Each call multiplies onto the current matrix, so a vertex is rolled about x first, then
    // pitched about y, turned about z and finally moved.
    gl.glTranslatef(e->origin[0], e->origin[1], e->origin[2]);
    gl.glRotatef(e->angles[1], 0, 0, 1);
    gl.glRotatef(-e->angles[0], 0, 1, 0);
    gl.glRotatef(-e->angles[2], 1, 0, 0);
}

void R_MarkEntityMergedInWorld(int index, int count)
{
    if (index < 0) {
        merged_entities.assign(static_cast<size_t>(std::max(count, 0)), 0);
        return;
    }
    if (index < count && index < static_cast<int>(merged_entities.size())) merged_entities[index] = 1;
}

bool R_EntityMergedInWorld(int index)
{
    return index >= 0 && index < static_cast<int>(merged_entities.size()) && merged_entities[index];
}

bool R_IsStaticIdentityBModel(const render_entity_t* e)
{
    const rmodel_t* m = e->model;
    return m && m->kind == MOD_BRUSH && m->model_surface_count > 0 && r_worldmodel &&
           m->surfaces == r_worldmodel->surfaces && !e->origin[0] && !e->origin[1] && !e->origin[2] &&
           !e->angles[0] && !e->angles[1] && !e->angles[2] &&
           !(e->flags & (RENDER_TRANSLUCENT | RENDER_BEAM | RENDER_EXTRA_PASS)) &&
           !(e->flags2 & (RENDER2_DEFER | RENDER2_FORCE_TRANSLUCENT));
}

void R_EmitLightmappedPoly(const rpoly_t* p)
{
    gl.glBegin(GL_POLYGON);
    for (int i = 0; i < p->vertex_count; i++) {
        glproc.glMultiTexCoord2f(GL_TEXTURE0, p->verts[i][3], p->verts[i][4]);
        glproc.glMultiTexCoord2f(GL_TEXTURE1, p->verts[i][5], p->verts[i][6]);
        gl.glVertex3fv(p->verts[i]);
    }
    gl.glEnd();
}
