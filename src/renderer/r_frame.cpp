// The spine of one view: the view copy, the frame clock, the view set-up (vectors, clusters,
// frustum, projection and modelview) and the passes in their fixed order; the entity pass with
// its sorting, beams and markers, the screen blend, the 2D set-ups, the screen palette and the
// sky images.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "renderer/gl/gl_mirror.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/batch/r_batch.h"
#include "renderer/r_cvars.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/props/r_props.h"
#include "renderer/world/r_world.h"
#include "renderer/world/r_worldgpu.h"

// One view is drawn from start to end here, with rv carrying the view copy, clock, axes, clusters,
// frustum and counters between the steps. R_RenderRefdef calls R_RenderView, which advances the
// clock, copies the view, marks lights, sets up the camera and runs the passes, and then returns
// GL to 2D. The set-up order is binding: R_BeginViewFrame produces the origin and axes that
// R_BuildFrustum reads. Entities go through an immediate pass and then a sorted one. The remaining
// entry points prepare frame, palette and sky state outside a view.
r_view_t rv;

namespace {

// Looks up a sky image by a formatted path; a path too long for the image table is missing.
image_t* FindSkyImage(const char* format, const char* name, const char* suffix, int kind)
{
    char path[kImageNameSize];
    const int length = std::snprintf(path, sizeof path, format, name, suffix);
    // snprintf returns the length it wanted to write, so a result of sizeof path or more means the
    // path was cut; a negative one means formatting failed.
    image_t* image = length > 0 && length < static_cast<int>(sizeof path) ? GL_FindImage(path, kind) : nullptr;
    return image ? image : r_notexture;
}

// Up to this many entities are sorted in stack arrays; a larger view moves to vectors.
constexpr int SORT_LOCAL = 2048;
// Periods in seconds; entry i drives bit i of rv.tick_mask.
constexpr float TICK_INTERVALS[5] = {0.05f, 0.1f, 0.2f, 0.5f, 1.0f};

// Seconds since the first view of this start: a start (rv cleared) begins a fresh clock, as a
// freshly loaded library would, so that effects spawned before its first view do not age by
// the time an earlier start ran.
double ClockSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    if (!rv.clock_started) {
        rv.clock_base = seconds;
        rv.clock_started = true;
    }
    return seconds - rv.clock_base;
}

// Takes time from the real clock, or from the view itself when r_sfx_gametime is set, and derives
// the frame rate from the step since the last view.
void AdvanceClock(const refdef_t* view)
{
    double t, dt;
    if (!r_sfx_gametime || r_sfx_gametime->value == 0) {
        t = ClockSeconds();
        dt = t - rv.prev_time_d;
        rv.game_time = false;
    } else {
        t = view->time;
        dt = t - rv.prev_time;
        rv.game_time = true;
    }
    rv.time = static_cast<float>(t);
    rv.time_d = t;
    // A step of 0.02 s gives 50 fps. A jump of two seconds or more in either direction, as after a
    // long pause, says nothing about speed and gets a nominal 99. A zero step would divide by
    // zero: game time then reports a very high rate, while the real clock keeps the old one.
    if (std::fabs(dt) < 2) {
        if (dt != 0)
            rv.fps = static_cast<float>(1 / dt);
        else if (rv.game_time)
            rv.fps = 1000000;
    } else {
        rv.fps = 99;
    }
    rv.prev_time = static_cast<float>(t);
    rv.prev_time_d = t;
}

// Applies the map's fog, or the overlay's where OVL_ViewFog changes the colour and density passed
// to it. With fog off it returns early and leaves the clear colour alone.
void SetupFog()
{
    if (!gl_fog || gl_fog->value == 0) {
        gl.glDisable(GL_FOG);
        return;
    }
    // The map overlay's fog replaces the map's while its surfaces are drawn, or turns it off.
    float colour[4] = {r_map_fog.colour[0], r_map_fog.colour[1], r_map_fog.colour[2], 1};
    float density = r_map_fog.density;
    if (OVL_ViewFog(colour, &density) == 2) {
        gl.glDisable(GL_FOG);
        return;
    }
    gl.glEnable(GL_FOG);
    gl.glFogi(GL_FOG_MODE, GL_EXP);
    gl.glFogfv(GL_FOG_COLOR, colour);
    gl.glFogf(GL_FOG_DENSITY, density);
    gl.glHint(GL_FOG_HINT, GL_DONT_CARE);
    // GL_EXP fog depends on density alone; start and end would count only in linear mode.
    gl.glFogf(GL_FOG_START, 1);
    gl.glFogf(GL_FOG_END, 5);
    // Later colour clears use the fog colour until something sets another.
    gl.glClearColor(colour[0], colour[1], colour[2], 1);
}

// Averages the frame rate over fifteen views: fifteen at 60 fps sum to 900, and the sixteenth call
// stores 900 / 15 = 60 and restarts the sum without adding its own rate.
void SpeedsLine()
{
    if (!r_speeds || r_speeds->value == 0 || !r_detail_alpha || r_detail_alpha->value <= 0) return;
    if (rv.speeds_count == 15) {
        rv.speeds_rate = rv.speeds_sum / 15;
        rv.speeds_count = 0;
        rv.speeds_sum = 0;
    } else {
        rv.speeds_count++;
        rv.speeds_sum += rv.fps;
    }
    char text[128];
    std::snprintf(text, sizeof text, "%4lli wpoly %4lli epoly %i tex %i lmaps %i fps", static_cast<long long>(rv.world_polys),
                  static_cast<long long>(rv.entity_polys), 0, 0, static_cast<int>(rv.speeds_rate));
    // Prints only when the text changed, so a steady view does not flood the console.
    if (std::strcmp(text, rv.speeds)) {
        std::memcpy(rv.speeds, text, sizeof text);
        ri.VID_RefPrint(PRINT_ALL, "%s\n", text);
    }
}

// Rotates v about the unit axis by degrees (Rodrigues).
void RotateAbout(const vec3_t axis, const vec3_t v, float degrees, vec3_t out)
{
    // The axis must have length 1. Turning (1, 0, 0) by 90 degrees about (0, 0, 1) gives c = 0, s
    // = 1 and the cross product (0, 1, 0), which is the result. The dot and cross products are
    // taken before out is written, so out may be the same array as v.
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double dot = Vec3_Dot(axis, v);
    vec3_t cross;
    Vec3_Cross(axis, v, cross);
    for (int i = 0; i < 3; i++) out[i] = static_cast<float>(v[i] * c + cross[i] * s + axis[i] * dot * (1 - c));
}

// Draws one entity of the sorted pass. Alias models get only their plain pass here; the extra pass
// belongs to the immediate loop in R_DrawEntityList.
void DispatchSorted(const render_entity_t* entity)
{
    rv.current_entity = entity;
    if (entity->flags & RENDER_BEAM) {
        Prof_Begin(PZ_BEAMS);
        Prof_Count(PC_BEAMS);
        R_DrawBeamEntity(entity);
        Prof_End(PZ_BEAMS);
        return;
    }
    if (!entity->model) {
        R_DrawNullEntity();
        return;
    }
    rv.current_model = entity->model;
    switch (Mod_KindOf(entity->model)) {
    case MOD_BRUSH:
        Prof_Begin(PZ_BRUSH_MODELS);
        rv.entities_counted[2]++;
        Prof_Count(PC_BRUSH_MODELS);
        R_DrawBrushEntity(entity);
        Prof_End(PZ_BRUSH_MODELS);
        break;
    case MOD_SPRITE:
        Prof_Begin(PZ_SPRITE_MODELS);
        rv.entities_counted[1]++;
        Prof_Count(PC_SPRITE_MODELS);
        R_DrawSpriteEntity(const_cast<render_entity_t*>(entity));
        Prof_End(PZ_SPRITE_MODELS);
        break;
    case MOD_ALIAS:
        Prof_Begin(PZ_ALIAS_MODELS);
        rv.entities_counted[3]++;
        Prof_Count(PC_ALIAS_DRAWS);
        R_DrawAliasModel(entity, 0);
        Prof_End(PZ_ALIAS_MODELS);
        break;
    default:
        ri.VID_RefError(ERR_DROP, "Bad modeltype");
    }
}

}  // namespace

// Without extended limits the distance is fixed at 4096. With them dv_zfar counts, but is held in
// range: 1000 becomes 4096 and 100000 becomes 65536.
float R_FarClip()
{
    if (gl_config.extlimits_world && dv_zfar) return std::clamp(dv_zfar->value, 4096.0f, 65536.0f);
    return 4096;
}

void R_RenderRefdef(const refdef_t* view)
{
    if (!glimp.context) return;   // a view handed before the window opened draws nothing
    FX_DigestView();
    R_RenderView(view);
    Prof_Begin(PZ_LIGHTLEVEL_2D);
    // If R_RenderView returned early for r_norefresh, rv.view still holds the previous view and
    // the light is sampled from that.
    if (!NoWorldView(rv.view.rdflags) && r_lightlevel) {
        vec3_t light;
        // The view's own light, no entity's.
        R_LightColorFor(nullptr, rv.view.vieworg, light, true, 256, R_ViewLights());
        // The brightest channel decides: light of (0.2, 0.5, 0.3) gives 75. Only the number is
        // written, not the variable's text.
        r_lightlevel->value = 150 * std::max({light[0], light[1], light[2]});
    }
    // The view leaves perspective matrices and 3D state behind, so 2D drawing needs its own set-up
    // again.
    GLimp_Begin2D();
    rv.current_entity = nullptr;
    Prof_End(PZ_LIGHTLEVEL_2D);
}

void R_RenderView(const refdef_t* view)
{
    if (r_norefresh && r_norefresh->value) return;
    if (!view || !glimp.context) return;
    AdvanceClock(view);
    R_CopyView(view, &rv.view);
    if (!r_worldmodel && !NoWorldView(rv.view.rdflags)) ri.VID_RefError(ERR_DROP, "R_RenderView: NULL worldmodel");
    if (r_speeds && r_speeds->value) rv.world_polys = rv.entity_polys = 0;
    rv.current_entity = nullptr;

    Prof_Begin(PZ_PUSHDLIGHTS);
    Prof_Count(PC_DLIGHTS, rv.view.dlights ? rv.view.num_dlights : 0);
    if (gl_flashblend && gl_flashblend->value == 0 && gl_dynamic && gl_dynamic->value >= 2) {
        // R_BeginViewFrame raises frame_count only later, so the marks are stamped with the number
        // this view is about to get.
        rv.dlight_frame = rv.frame_count + 1;
        for (int i = 0; i < rv.view.num_dlights && rv.view.dlights; i++) {
            // The index wraps at 32 to keep the shift inside an int, so light 33 shares bit 1 with
            // light 1.
            const int bit = 1 << (i & 31);
            const dlight_t* light = &rv.view.dlights[i];
            if (light->segment)
                R_PushDlight(light, bit);
            else
                R_MarkDlightSurfaces(light, bit);
        }
    }
    // Comes after the marking loop, and runs even when that loop was skipped.
    RC_MarkDirtySurfaces();
    Prof_End(PZ_PUSHDLIGHTS);

    FL_PrepareFrame();
    // Opens the span that Post_EndView closes, so every 3D pass and the screen blend fall inside
    // it.
    Post_BeginView();
    // glFinish waits for all issued GL work. It needs both gl_finish and a driver name starting
    // with 3, which the default opengl32 does not have.
    if (gl_finish && gl_finish->value && gl_driver && gl_driver->string[0] == '3') gl.glFinish();

    Prof_Begin(PZ_SETUP);
    Prof_Begin(PZ_SETUP_FRAME);
    // Must come first in the set-up: the frustum needs its origin and axes, and its clusters have
    // to be current before R_MarkLeaves runs.
    R_BeginViewFrame();
    Prof_End(PZ_SETUP_FRAME);
    Prof_Begin(PZ_SETUP_FRUSTUM);
    R_BuildFrustum();
    R_Begin3DView();
    Prof_End(PZ_SETUP_FRUSTUM);
    Prof_Begin(PZ_SETUP_MARKLEAVES);
    R_MarkLeaves();
    Prof_End(PZ_SETUP_MARKLEAVES);
    Prof_Begin(PZ_SETUP_FOG);
    SetupFog();
    Prof_End(PZ_SETUP_FOG);
    Prof_End(PZ_SETUP);

    Prof_Begin(PZ_WORLD);
    // The world goes first so that its depth hides what lies behind it; translucent surfaces and
    // effects follow and blend over finished pixels.
    R_DrawWorldModel();
    Prof_End(PZ_WORLD);
    Prof_Begin(PZ_REFLECTIONS);
    R_DrawReflections();
    Prof_End(PZ_REFLECTIONS);
    Prof_Begin(PZ_ENTITIES);
    R_DrawEntityList();
    Prof_End(PZ_ENTITIES);
    Prof_Begin(PZ_DLIGHTS);
    R_DrawDlightGlows();
    Prof_End(PZ_DLIGHTS);
    Prof_Begin(PZ_ALPHA_SURFS);
    R_DrawTranslucentSurfaces();
    Prof_End(PZ_ALPHA_SURFS);
    // Views that show an interface model get no sprites, particles, drips or muzzle flashes.
    if (!(rv.view.rdflags & VIEW_INTERFACE_MODEL)) {
        Prof_Begin(PZ_SFX_SPRITES);
        FX_DrawSfx();
        Prof_End(PZ_SFX_SPRITES);
        Prof_Begin(PZ_PARTICLES);
        FX_DrawParticles();
        OVL_DrawDrips();
        Prof_End(PZ_PARTICLES);
        Prof_Begin(PZ_MUZZLE_FLASHES);
        R_DrawMuzzleFlashes();
        Prof_End(PZ_MUZZLE_FLASHES);
    }
    Prof_Begin(PZ_FLASH);
    // Runs after the other passes because it tints all they drew and replaces the modelview
    // matrix.
    R_DrawScreenBlend();
    Prof_End(PZ_FLASH);
    Post_EndView();
    SpeedsLine();
}

// Derives the per-view state in rv from the copied view, finds the clusters around the eye and
// clears the view's rectangle where the view type asks for it.
void R_BeginViewFrame()
{
    const refdef_t& v = rv.view;
    Vec3_Copy(v.vieworg, rv.origin);
    rv.frame_count++;
    Vec3_AnglesToAxes(v.viewangles, rv.forward, rv.right, rv.up);

    if (!NoWorldView(v.rdflags)) {
        rv.old_cluster = rv.cluster;
        rv.old_cluster2 = rv.cluster2;
        int cluster = 0, contents = 0;
        if (!R_PointLeaf(r_worldmodel, rv.origin, &cluster, &contents))
            ri.VID_RefError(ERR_DROP, "Mod_PointInLeaf: bad model");
        rv.cluster = rv.cluster2 = cluster;
        vec3_t test;
        Vec3_Copy(rv.origin, test);
        // Probes 16 units down when the eye's leaf has no contents and 16 up when it has some. An
        // eye at height 100 with no contents tests 84, so near the boundary of two volumes
        // cluster2 names the other side. A probe with contents bit 1 set is ignored, and cluster2
        // stays equal to cluster.
        test[2] += contents ? 16 : -16;
        int test_cluster = 0, test_contents = 0;
        if (R_PointLeaf(r_worldmodel, test, &test_cluster, &test_contents) && !(test_contents & 1) &&
            test_cluster != rv.cluster2)
            rv.cluster2 = test_cluster;
    }

    std::memcpy(rv.blend, v.blend, sizeof rv.blend);
    rv.world_polys = rv.entity_polys = 0;

    // The view's y counts from the top of the window and GL's from the bottom: in a window 1080
    // high, a box at y = 100 and 200 high starts at 780.
    const int box_y = glimp.height - v.y - v.height;
    if (v.rdflags & VIEW_INTERFACE_MODEL) {
        // glClear ignores the viewport, so the scissor box keeps it inside the view. Only depth is
        // cleared, which leaves the picture behind the model visible.
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glScissor(v.x, box_y, v.width, v.height);
        gl.glClear(GL_DEPTH_BUFFER_BIT);
        gl.glDisable(GL_SCISSOR_TEST);
    } else if (v.rdflags & VIEW_MODEL_ONLY) {
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glClearColor(0.3f, 0.3f, 0.3f, 1);
        gl.glScissor(v.x, box_y, v.width, v.height);
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Puts back the same clear colour that R_SetScreenPalette restores.
        gl.glClearColor(1, 0, 0.5f, 0.5f);
        gl.glDisable(GL_SCISSOR_TEST);
    }
}

// Turns the forward vector towards each side to get four normals that point into the view. With a
// 90 degree field of view the turn is 45 degrees, and with 120 it is 30, which leaves each normal
// at a right angle to its edge of the view.
void R_BuildFrustum()
{
    const float half_x = 90 - rv.view.fov_x / 2, half_y = 90 - rv.view.fov_y / 2;
    RotateAbout(rv.up, rv.forward, -half_x, rv.frustum[0].normal);
    RotateAbout(rv.up, rv.forward, half_x, rv.frustum[1].normal);
    RotateAbout(rv.right, rv.forward, half_y, rv.frustum[2].normal);
    RotateAbout(rv.right, rv.forward, -half_y, rv.frustum[3].normal);
    for (plane_t& plane : rv.frustum) {
        plane.type = 5;
        plane.dist = Vec3_Dot(rv.origin, plane.normal);
        // One bit per negative component, so a normal with negative x and z gives 1 + 4 = 5. It
        // must be rebuilt whenever the normal changes.
        plane.signbits = static_cast<byte>((plane.normal[0] < 0 ? 1 : 0) | (plane.normal[1] < 0 ? 2 : 0) |
                                           (plane.normal[2] < 0 ? 4 : 0));
    }
}

// Multiplies a perspective matrix onto the current projection and loads the product. GL_PROJECTION
// must be the selected matrix mode, and a caller that wants a plain perspective loads the identity
// first.
void R_SetPerspective(double fov_y, double aspect, double z_near, double z_far, double eye_offset)
{
    // Dividing by 360 halves the angle while converting to radians: 90 degrees with a near plane
    // of 4 gives ymax = 4, and so f[5] = 1.
    const double ymax = z_near * std::tan(fov_y * M_PI / 360), ymin = -ymax;
    // The offset moves both sides equally, so the width stays the same and only f[8] becomes
    // non-zero, skewing the view for one eye.
    const double xmin = ymin * aspect + eye_offset, xmax = ymax * aspect + eye_offset;
    double f[16] = {};
    f[0] = 2 * z_near / (xmax - xmin);
    f[5] = 2 * z_near / (ymax - ymin);
    f[8] = (xmax + xmin) / (xmax - xmin);
    f[9] = (ymax + ymin) / (ymax - ymin);
    f[10] = -(z_far + z_near) / (z_far - z_near);
    f[11] = -1;
    f[14] = -2 * z_far * z_near / (z_far - z_near);
    float m[16];
    std::memcpy(m, GLM_Top(GLM_PROJECTION), sizeof m);
    GLM_MultMatrix(m, f);
    gl.glLoadMatrixf(m);
}

// Uses the weapon's field of view and a near plane chosen by the caller. It loads no identity, so
// the projection already in place is multiplied in.
void R_SetProjection(float z_near)
{
    const refdef_t& v = rv.view;
    if (v.height <= 0) return;
    // The eye offset scales with the near plane; at z_near = 4 the last factor is 1 and it equals
    // the offset in R_Begin3DView.
    R_SetPerspective(R_WeaponFovY(&v), static_cast<double>(v.width) / v.height, z_near, R_FarClip(),
                     -(2 * glimp.camera_separation) * 0.25 * (z_near * 0.25));
}

void R_Begin3DView()
{
    const refdef_t& v = rv.view;
    Prof_Begin(PZ_GL_VIEWPORT);
    gl.glViewport(v.x, glimp.height - v.y - v.height, v.width, v.height);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    // A view of zero height falls back to an aspect of 1 instead of dividing by zero.
    const double aspect = v.height ? static_cast<double>(v.width) / v.height : 1;
    R_SetPerspective(v.fov_y, aspect, 4, R_FarClip(), -(2 * glimp.camera_separation) * 0.25);
    gl.glCullFace(GL_FRONT);
    Prof_End(PZ_GL_VIEWPORT);

    Prof_Begin(PZ_GL_MODELVIEW);
    gl.glMatrixMode(GL_MODELVIEW);
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The first two turns map world axes, x ahead and z up, to GL's, which look down negative z
    // with y up. Then roll, pitch and yaw are undone and the eye is moved to the origin. With zero
    // angles and the eye at the origin, a point at (10, 0, 0) lands at (0, 0, -10). The order of
    // the calls cannot change without changing the view.
    GLM_RotateMatrix(m, -90, 1, 0, 0);
    GLM_RotateMatrix(m, 90, 0, 0, 1);
    GLM_RotateMatrix(m, -v.viewangles[2], 1, 0, 0);
    GLM_RotateMatrix(m, -v.viewangles[0], 0, 1, 0);
    GLM_RotateMatrix(m, -v.viewangles[1], 0, 0, 1);
    const double translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -v.vieworg[0], -v.vieworg[1], -v.vieworg[2], 1};
    GLM_MultMatrix(m, translate);
    gl.glLoadMatrixf(m);
    std::memcpy(rv.world_matrix, m, sizeof m);
    Prof_End(PZ_GL_MODELVIEW);

    Prof_Begin(PZ_GL_STATE);
    if (gl_cull && gl_cull->value)
        gl.glEnable(GL_CULL_FACE);
    else
        gl.glDisable(GL_CULL_FACE);
    // Starts the passes from opaque drawing with depth testing, whatever 2D drawing left set.
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_ALPHA_TEST);
    gl.glEnable(GL_DEPTH_TEST);
    Prof_End(PZ_GL_STATE);
}


// A 1920 by 1080 window at scale 2 is addressed as 960 by 540, with y running down from the top.
// Scales below 1 count as 1.
void R_Set2DScale(float scale)
{
    const float s = std::max(1.0f, scale);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    gl.glOrtho(0, glimp.width / s, glimp.height / s, 0, -99999, 99999);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();
}

// glClear obeys the depth mask, so depth writes must be on; R_DrawEntityList turns them back on
// when it ends.
void R_ClearDepth() { gl.glClear(GL_DEPTH_BUFFER_BIT); }

void R_BeginFrame(float camera_separation)
{
    GL_ValidateClarityCvars();
    GLimp_BeginFrame(camera_separation);
    // The binding cache must agree with the unit selected here, or the frame's first
    // multitexture draw enables texturing on the wrong unit.
    if (glproc.glActiveTexture) {
        glproc.glActiveTexture(GL_TEXTURE0);
        r_images.current_unit = 0;
    }
    // Filters set at the console apply in the frame they change, not only at the next start.
    if (gl_texturemode->modified) {
        // Clearing the flag afterwards makes this run once per change, and the array textures are
        // then refreshed to match.
        GL_SetTextureFilterMode(gl_texturemode->string);
        gl_texturemode->modified = 0;
        RC_ApplyArrayFilters();
    }
    if (gl_anisotropy->modified) {
        gl_anisotropy->modified = 0;
        GL_ApplyAnisotropy();
        RC_ApplyArrayFilters();
    }
}

// Insertion sort into order, farthest first; keys and order must each have room for count entries.
// Squared distances of 100, 400 and 100 for indices 0, 1 and 2 give the order 1, 0, 2: the second
// 100 is not strictly greater than the first, so equal entries keep their list order.
int R_SortEntities(const render_entity_t* entities, const int* indices, int count, const vec3_t eye, float* keys,
                   int* order)
{
    int n = 0;
    for (int k = 0; k < count; k++) {
        const render_entity_t& e = entities[indices[k]];
        float key;
        if (e.flags & (RENDER_VIEW_WEAPON | RENDER_DEPTH_HACK)) {
            // Squared distances are never negative, so -1 places the weapon and depth-hack
            // entities behind all others in the order and they draw last, on top.
            key = -1;
        } else {
            vec3_t d;
            Vec3_Subtract(e.origin, eye, d);
            key = Vec3_Dot(d, d);
        }
        // Descending keys; an entry passes another only with a strictly greater key.
        int at = n;
        while (at > 0 && key > keys[at - 1]) {
            keys[at] = keys[at - 1];
            order[at] = order[at - 1];
            at--;
        }
        keys[at] = key;
        order[at] = indices[k];
        n++;
    }
    return n;
}

// Draws what it can at once with depth writes on, and collects the rest for a second pass that
// runs from far to near with depth writes off.
void R_DrawEntityList()
{
    if (!r_drawentities || r_drawentities->value == 0) return;
    // Each view starts with no ticks, and one view may set several bits. The absolute difference
    // lets ticks go on after the clock has jumped backwards.
    rv.tick_mask = 0;
    for (int i = 0; i < 5; i++)
        if (std::fabs(rv.time - rv.last_tick[i]) >= TICK_INTERVALS[i]) {
            rv.tick_mask |= 1 << i;
            rv.last_tick[i] = rv.time;
        }
    // A null list or a negative count becomes zero, and both passes then do nothing.
    const int count = rv.view.entities ? std::max(0, rv.view.num_entities) : 0;
    render_entity_t* entities = rv.view.entities;

    float local_keys[SORT_LOCAL];
    int local_order[SORT_LOCAL], local_left[SORT_LOCAL];
    std::vector<float> big_keys;
    std::vector<int> big_order, big_left;
    float* keys = local_keys;
    int *order = local_order, *left = local_left;
    if (count > SORT_LOCAL) {
        big_keys.resize(count);
        big_order.resize(count);
        big_left.resize(count);
        // The vectors are not resized again, so these pointers stay valid for the whole function.
        keys = big_keys.data();
        order = big_order.data();
        left = big_left.data();
    }

    gl.glDepthMask(GL_TRUE);
    int left_count = 0;
    for (int i = 0; i < count; i++) {
        render_entity_t* e = &entities[i];
        rv.current_entity = e;
        if (R_EntityMergedInWorld(i)) {   // the render cache drew it with the world
            e->drawn = 1;
            continue;
        }
        e->drawn = 0;
        // This flag, written into the entity itself, takes a translucent entity out of the sorted
        // group below unless another condition holds it there, and makes an alias model draw
        // twice.
        if (e->model && RM_DrawsWithAlpha(e->model)) e->flags |= RENDER_EXTRA_PASS;
        const bool sorted = (e->flags2 & (RENDER2_DEFER | RENDER2_FORCE_TRANSLUCENT)) ||
                            ((e->flags & RENDER_TRANSLUCENT) && !(e->flags & RENDER_EXTRA_PASS)) ||
                            (e->model && Mod_AlphaFromEntity(e->model));
        if (sorted) {
            left[left_count++] = i;
            continue;
        }
        if (e->flags & RENDER_BEAM) {
            e->drawn = 1;
            Prof_Begin(PZ_BEAMS);
            R_DrawBeamEntity(e);
            Prof_End(PZ_BEAMS);
            continue;
        }
        if (!e->model) {
            e->drawn = 1;
            R_DrawNullEntity();
            continue;
        }
        rv.current_model = e->model;
        switch (Mod_KindOf(e->model)) {
        case MOD_BRUSH:
            e->drawn = 1;
            Prof_Begin(PZ_BRUSH_MODELS);
            rv.entities_counted[2]++;
            R_DrawBrushEntity(e);
            Prof_End(PZ_BRUSH_MODELS);
            break;
        case MOD_SPRITE:
            // Sprites wait for the sorted pass even when no flag marks them as translucent.
            left[left_count++] = i;
            break;
        case MOD_ALIAS:
            e->drawn = 1;
            if (e->flags & RENDER_EXTRA_PASS) {
                Prof_Begin(PZ_ALIAS_EXTRA_PASS);
                rv.entities_counted[4]++;
                // The pass with argument 1 precedes the ordinary one.
                R_DrawAliasModel(e, 1);
                Prof_End(PZ_ALIAS_EXTRA_PASS);
            }
            Prof_Begin(PZ_ALIAS_MODELS);
            rv.entities_counted[3]++;
            R_DrawAliasModel(e, 0);
            Prof_End(PZ_ALIAS_MODELS);
            break;
        default:
            ri.VID_RefError(ERR_DROP, "Bad modeltype");
        }
    }
    // Blended entities still test depth but no longer write it, so one does not cut out another
    // behind it.
    gl.glDepthMask(GL_FALSE);

    for (int k = 0; k < left_count; k++) entities[left[k]].drawn = 1;
    const int n = R_SortEntities(entities, left, left_count, rv.origin, keys, order);
    for (int k = 0; k < n; k++) DispatchSorted(&entities[order[k]]);
    gl.glDepthMask(GL_TRUE);
}

// Draws a six-sided tube from origin to oldorigin in a colour from the palette. It leaves the
// batch in its textured, unblended, depth-writing state for the next user.
void R_DrawBeamEntity(const render_entity_t* entity)
{
    vec3_t d;
    Vec3_Subtract(entity->oldorigin, entity->origin, d);
    const float length = Vec3_Magnitude(d);
    // A beam without length has no direction, and the scaling below would divide by zero.
    if (length == 0) return;
    rv.entities_counted[0]++;
    vec3_t n, p;
    Vec3_Scale(d, 1 / length, n);
    // Any unit vector perpendicular to the beam, scaled to the radius.
    vec3_t helper = {0, 0, 1};
    // Within about 26 degrees of vertical, a cross product with the z axis becomes too short to
    // normalise well, so the x axis serves instead.
    if (std::fabs(n[2]) > 0.9f) Vec3_Set(helper, 1, 0, 0);
    Vec3_Cross(n, helper, p);
    Vec3_MakeUnit(p);
    // The frame field carries the beam's width: a value of 8 gives a radius of 4.
    float radius = static_cast<float>(entity->frame / 2);
    // The mask keeps the index within 256 entries of four bytes each.
    const uint8_t* palette = &r_images.palette[(entity->skinnum & 255) * 4];
    float colour[4] = {palette[0] / 255.0f, palette[1] / 255.0f, palette[2] / 255.0f, entity->alpha};
    unsigned source_blend = GL_SRC_ALPHA, dest_blend = GL_ONE;
    // May change all four values, so it has to run before the radius scales p and the colour and
    // blend reach the batch.
    FX_BeamSettings(&radius, colour, &source_blend, &dest_blend);   // the beam's .props
    Vec3_Scale(p, radius, p);
    vec3_t start[6], end[6];
    for (int i = 0; i < 6; i++) {
        RotateAbout(n, p, i * 60.0f, start[i]);
        Vec3_Add(start[i], entity->origin, start[i]);
        Vec3_Add(start[i], d, end[i]);
    }
    // Anything still pending is sent before the state below changes.
    Batch_Flush();
    Batch_Reset("beam");
    Batch_SetFlag(BS_TEXTURE_2D, false);
    Batch_SetFlag(BS_BLEND, true);
    Batch_SetBlendFunc(static_cast<int>(source_blend), static_cast<int>(dest_blend));
    Batch_SetFlag(BS_DEPTH_WRITE, false);
    Batch_Colour4f(colour[0], colour[1], colour[2], colour[3]);
    Batch_Begin(BATCH_STRIP, BATCH_FLOAT_COLOUR);
    for (int i = 0; i < 6; i++) {
        // The modulo closes the tube: side 5 joins corner 5 to corner 0. Repeating two corners
        // between sides yields only triangles without area in the strip.
        const float* corners[4] = {start[i], end[i], start[(i + 1) % 6], end[(i + 1) % 6]};
        for (const float* v : corners) Batch_Vertex(v[0], v[1], v[2]);
    }
    Batch_EndPrimitive();
    Batch_SetFlag(BS_TEXTURE_2D, true);
    Batch_SetFlag(BS_BLEND, false);
    Batch_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    Batch_SetFlag(BS_DEPTH_WRITE, true);
    Batch_Colour4f(1, 1, 1, 1);
    Batch_Finish();
}

// Marks an entity without a model by an eight-sided shape reaching 16 units from its centre. It
// takes no argument and reads rv.current_entity, which the caller must set first.
void R_DrawNullEntity()
{
    const render_entity_t* e = rv.current_entity;
    if (!e) return;
    vec3_t colour;
    if (e->flags & RENDER_FULL_BRIGHT)
        Vec3_Set(colour, 1, 1, 1);
    else if (e->flags & RENDER_NO_LIGHT_SAMPLE)
        Vec3_Set(colour, 0.6f, 0.6f, 0.6f);
    else
        R_LightColorAt(e->origin, colour);
    gl.glPushMatrix();
    R_ApplyEntityTransform(e);
    gl.glDisable(GL_TEXTURE_2D);
    gl.glColor3f(colour[0], colour[1], colour[2]);
    gl.glBegin(GL_TRIANGLE_FAN);
    gl.glVertex3f(0, 0, -16);
    // Index 4 repeats the corner at index 0 to close the fan; the second fan runs backwards so
    // that both halves face outwards.
    for (int i = 0; i <= 4; i++)
        gl.glVertex3f(16 * std::cos(i * M_PI / 2), 16 * std::sin(i * M_PI / 2), 0);
    gl.glEnd();
    gl.glBegin(GL_TRIANGLE_FAN);
    gl.glVertex3f(0, 0, 16);
    for (int i = 4; i >= 0; i--)
        gl.glVertex3f(16 * std::cos(i * M_PI / 2), 16 * std::sin(i * M_PI / 2), 0);
    gl.glEnd();
    gl.glColor3f(1, 1, 1);
    gl.glPopMatrix();
    gl.glEnable(GL_TEXTURE_2D);
}

// Tints the view with rv.blend, and skips the work at zero alpha. It overwrites the modelview
// matrix without restoring it, so nothing that needs the camera can follow.
void R_DrawScreenBlend()
{
    if (!gl_polyblend || gl_polyblend->value == 0 || rv.blend[3] == 0) return;
    rv.blends_drawn++;
    const float* b = rv.blend;
    // Picks out orange: (1, 0.6, 0) qualifies while pure red (1, 0, 0) fails on green. The map
    // must also have a fire image.
    const bool fire = r_map_fog.firescreen && b[0] > 0.8f && b[1] > 0.5f && b[0] > b[1] && b[2] < 0.2f;
    gl.glDisable(GL_ALPHA_TEST);
    gl.glEnable(GL_BLEND);
    gl.glDisable(GL_DEPTH_TEST);
    // Only the axis turn stays, so the quad sits 10 units ahead of the eye whatever way the view
    // faces. Reaching 100 units to each side, it covers about 84 degrees either way.
    gl.glLoadIdentity();
    gl.glRotatef(-90, 1, 0, 0);
    gl.glRotatef(90, 0, 0, 1);
    if (fire) {
        gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        GL_BindTexture(r_map_fog.firescreen->texnum);
        // Fivefold alpha makes a weak blend visible: 0.2 already gives full strength.
        gl.glColor4f(1, 1, 1, 5 * b[3]);
        // A random shift of up to 0.2 in each direction makes the fire flicker; with the 0.8 wide
        // window the coordinates never pass 1.
        const float u = (std::rand() & 32767) / 32767.0f * 0.2f, v = (std::rand() & 32767) / 32767.0f * 0.2f;
        gl.glBegin(GL_QUADS);
        gl.glTexCoord2f(u + 0.8f, v + 0.8f);
        gl.glVertex3f(10, 50, 50);
        gl.glTexCoord2f(u, v + 0.8f);
        gl.glVertex3f(10, -50, 50);
        gl.glTexCoord2f(u, v);
        gl.glVertex3f(10, -50, -50);
        gl.glTexCoord2f(u + 0.8f, v);
        gl.glVertex3f(10, 50, -50);
        gl.glEnd();
        gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        gl.glDisable(GL_TEXTURE_2D);
        gl.glColor4f(b[0], b[1], b[2], b[3]);
        gl.glBegin(GL_QUADS);
        gl.glVertex3f(10, 100, 100);
        gl.glVertex3f(10, -100, 100);
        gl.glVertex3f(10, -100, -100);
        gl.glVertex3f(10, 100, -100);
        gl.glEnd();
    }
    gl.glDisable(GL_BLEND);
    gl.glEnable(GL_TEXTURE_2D);
    gl.glEnable(GL_ALPHA_TEST);
    gl.glColor4f(1, 1, 1, 1);
}

// Expands 256 RGB triples, 768 bytes in all, to four-byte entries with full alpha, then clears the
// screen to black and puts the usual clear colour back.
void R_SetScreenPalette(const byte* palette)
{
    for (int i = 0; i < 256; i++) {
        uint8_t* entry = &rv.raw_palette[i * 4];
        if (palette) {
            entry[0] = palette[3 * i];
            entry[1] = palette[3 * i + 1];
            entry[2] = palette[3 * i + 2];
        } else {
            std::memcpy(entry, &r_images.palette[i * 4], 3);
        }
        entry[3] = 255;
    }
    GL_LoadSharedPalette(rv.raw_palette);
    gl.glClearColor(0, 0, 0, 0);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glClearColor(1, 0, 0.5f, 0.5f);
}

void R_LoadSky(const char* name)
{
    static const char* const suffixes[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
    std::snprintf(rv.sky_name, sizeof rv.sky_name, "%s", name ? name : "");
    // The palette extension and its console variable must both be present; together they decide
    // the file type and the image kind for all six sides.
    const bool paletted = glproc.glColorTableEXT && gl_ext_palettedtexture && gl_ext_palettedtexture->value;
    // A sky called desert loads env/desertrt.tga first. A side that cannot be found gets
    // r_notexture, so one missing file does not stop the rest.
    for (int i = 0; i < 6; i++)
        rv.sky_images[i] = FindSkyImage(paletted ? "env/%s%s.pcx" : "env/%s%s.tga", rv.sky_name, suffixes[i],
                                        paletted ? IK_PALETTED_SKY : IK_SKY);
    // Insets the coordinates by 1/512, half a texel of a 256-pixel image, so filtering at the
    // seams does not reach across the edge.
    rv.sky_min = 1.0f / 512;
    rv.sky_max = 511.0f / 512;
    char renderer[1000];
    std::snprintf(renderer, sizeof renderer, "%s", gl_config.renderer_string);
    // The comparison below is in lower case, so the driver's own spelling does not matter.
    Com_LowerCase(renderer);
    if (std::strstr(renderer, "riva 128")) {
        // Null here means no reflection image at all, unlike a missing file, which yields
        // r_notexture.
        rv.window_reflection = nullptr;
    } else {
        rv.window_reflection = FindSkyImage("env/%s%s.tga", rv.sky_name, "winrefl", IK_SKY);
    }
}
