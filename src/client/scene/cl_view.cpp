// The frame view: the client's state of this frame made into the view record handed to the
// renderer (eye position and angles of the predicted player, field of view, blend, light
// styles), with the test objects, the camera benchmark and the scene counts line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/cl_casings.h"
#include "client/scene/cl_ragdoll.h"
#include "client/scene/scene.h"

// Builds one frame record, cl_refdef, and hands it to the renderer. V_DrawSceneView drives each
// frame: it gathers light flares, lets RebuildScene refill the pools of cl_scene and point
// cl_refdef at them, lets BenchCamera move the eye, then renders. cl_refdef outlives the frame, so
// a paused game skips the rebuild and draws the last record again unless cl_force_refresh is set.
// Steps that add entities must come before the counts are copied and the list is sorted. V_Startup
// creates the cvars and resets what earlier frames left behind.
refdef_t cl_refdef;
scr_view_t scr_view;

namespace {

// RebuildScene writes this many entries of cl_scene.lights, so it must not exceed that array's
// length.
constexpr int kTestLights = 32;
constexpr int kStatsChars = 128;
// The plug-in's view hooks by their slots.
constexpr int kHookViewBegin = 16;
constexpr int kHookSortEntities = 27;
constexpr int kHookViewEnd = 28;
using view_begin_fn = void (*)();
using entity_compare_fn = int (*)(const void*, const void*);
using sort_entities_fn = void (*)(void* list, int count, int element_size, entity_compare_fn compare);
using view_end_fn = void (*)(double seconds, render_entity_t* entities, int count);

// File scope because cl_refdef.areabits keeps a pointer to it after BenchCamera has returned.
byte all_areas_open[32];
// Handed to V_CheckFovCvar by address and kept between frames; RebuildScene takes the gun's field
// of view from here, not from the cvar itself.
float kept_gun_fov = 90;
int bench_quit_frames;
bool bench_quit_queued;
int bench_fly_frames;
char last_stats[kStatsChars];

// Looks the cvar up without creating it, so a switch nobody has registered counts as its fallback:
// cl_particles, for one, is on until it exists and is 0.
float CvarOr(const char* name, float fallback)
{
    const cvar_t* var = Cvar_Lookup(name);
    return var ? var->value : fallback;
}

// Both ends are allowed. The bounds keep the half angle well inside 0 to 90 degrees, where the
// tangent in VerticalFov is positive and finite.
void CheckFov(float fov)
{
    if (fov < 1 || fov > 179) Com_RaiseError(ERR_DROP, "Bad fov: %f", fov);
}

// Width over the tangent of the half angle is the distance to the image plane; the height seen
// from that distance gives the vertical half angle, which is doubled and turned back into degrees.
// For 90 degrees at 4 by 3 the distance is 4 and the result 2 * atan(3/4), about 73.74.
float VerticalFov(float fov_x, float width, float height)
{
    return static_cast<float>(std::atan(height / (width / std::tan(fov_x / 360.0 * M_PI))) * 360.0 / M_PI);
}

// Overrides the eye that RebuildScene left in cl_refdef, so it must run after it and before
// rendering. A valid cl_bench_fly path wins over cl_bench_cam; if neither string parses in full,
// the player's view stays.
void BenchCamera()
{
    cvar_t* cam = Cvar_FindOrCreate("cl_bench_cam", "", 0);
    cvar_t* fly = Cvar_FindOrCreate("cl_bench_fly", "", 0);
    cvar_t* quit = Cvar_FindOrCreate("cl_bench_quit", "0", 0);
    if (quit->modified) {
        quit->modified = 0;
        bench_quit_frames = 0;
        bench_quit_queued = false;
    }
    // Counts drawn scene frames, leaving out views flagged VIEW_MODEL_ONLY. The queued flag keeps
    // later frames from adding the command again while the first waits in the buffer.
    if (quit->value > 0 && !(cl_refdef.rdflags & VIEW_MODEL_ONLY)) {
        if (++bench_quit_frames >= static_cast<int>(quit->value) && !bench_quit_queued) {
            bench_quit_queued = true;
            Cbuf_AddText("quit\n");
        }
    }
    if (fly->modified) {
        fly->modified = 0;
        bench_fly_frames = 0;
    }
    std::memset(all_areas_open, 0xff, sizeof all_areas_open);
    float f[10];
    int n = 0;
    // The fields are start position, two start angles, end position, two end angles and the frame
    // count; all eleven must be read.
    if (fly->string[0] && std::sscanf(fly->string, "%f %f %f %f %f %f %f %f %f %f %d", &f[0], &f[1], &f[2], &f[3],
                                      &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &n) == 11 && n > 0) {
        // Steps run from 0 to n - 1, so both ends are reached and the path then starts over: n = 5
        // gives 0, 0.25, 0.5, 0.75, 1, 0. A count of 1 stays at the start, which avoids dividing
        // by zero.
        const float t = n > 1 ? static_cast<float>(bench_fly_frames % n) / static_cast<float>(n - 1) : 0.0f;
        bench_fly_frames++;
        for (int i = 0; i < 3; i++) cl_refdef.vieworg[i] = f[i] + (f[5 + i] - f[i]) * t;
        cl_refdef.viewangles[0] = f[3] + (f[8] - f[3]) * t;
        cl_refdef.viewangles[1] = f[4] + (f[9] - f[4]) * t;
        cl_refdef.viewangles[2] = 0;
        cl_refdef.areabits = all_areas_open;
        return;
    }
    if (cam->string[0] && std::sscanf(cam->string, "%f %f %f %f %f %f", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) == 6) {
        for (int i = 0; i < 3; i++) {
            cl_refdef.vieworg[i] = f[i];
            cl_refdef.viewangles[i] = f[3 + i];
        }
        cl_refdef.areabits = all_areas_open;
    }
}

// Model first, then skin, as signed numbers: records of one model and skin side by side, so
// that the renderer binds each once.
int V_CompareEntities(const void* a, const void* b)
{
    const auto& x = *static_cast<const render_entity_t*>(a);
    const auto& y = *static_cast<const render_entity_t*>(b);
    // Relational comparison of pointers into unrelated objects has no guaranteed order in C++;
    // integers give the consistent one that sorting needs.
    const auto key = [](const void* p) { return reinterpret_cast<intptr_t>(p); };
    if (x.model != y.model) return key(x.model) < key(y.model) ? -1 : 1;
    if (x.skin != y.skin) return key(x.skin) < key(y.skin) ? -1 : 1;
    return 0;
}

void SortEntities()
{
    if (cl_scene.entities.empty() || cl_scene.num_entities == 0) return;
    // The plug-in may keep its own parts in an order of its choosing; it is told this build's
    // record size, which is what the plug-in reads entities with.
    if (const auto sort = CL_RagdollHook<sort_entities_fn>(kHookSortEntities)) {
        sort(cl_scene.entities.data(), cl_scene.num_entities, RAGDOLL_RENDER_ENTITY_BYTES, V_CompareEntities);
        return;
    }
    // Sorts in place, so the entities pointer already stored in cl_refdef stays good, but an index
    // taken before this may name another record. Records that compare equal can end up in any
    // order.
    std::sort(cl_scene.entities.begin(), cl_scene.entities.begin() + cl_scene.num_entities,
              [](const render_entity_t& a, const render_entity_t& b) { return V_CompareEntities(&a, &b) < 0; });
}

// The order matters: empty the counts, build the scene, add test objects, settle the eye and
// fields of view, add casings, apply the off switches, then publish and sort. Clearing
// cl_force_refresh first uses up the request that let a paused game get here.
void RebuildScene(float separation)
{
    cl_force_refresh = false;
    V_EnsurePools();
    // Resetting the counts empties the pools while their storage stays; old records remain until
    // overwritten.
    cl_scene.num_entities = cl_scene.num_lights = cl_scene.num_particles = cl_scene.num_weather = 0;
    cl_scene.num_light_spots = 0;
    if (const auto begin = CL_RagdollHook<view_begin_fn>(kHookViewBegin)) begin();
    CL_BuildSceneEntities();
    const float* forward = cl_view_forward;
    const float* right = cl_view_right;
    const float* up = cl_view_up;

    if (const float alpha = CvarOr("cl_testparticles", 0); alpha != 0) {
        // Takes over the whole pool, replacing particles the scene has added. They form 8 by 8
        // sheets receding from the eye: number 9 lies 2.25 ahead, 10 to the left and 10 down.
        cl_scene.num_particles = static_cast<int>(cl_scene.particles.size());
        for (int i = 0; i < cl_scene.num_particles; i++) {
            particle_t& p = cl_scene.particles[static_cast<size_t>(i)];
            p = {};
            const float f = static_cast<float>(i) * 0.25f, r = (static_cast<float>(i & 7) - 3.5f) * 4;
            const float u = (static_cast<float>((i >> 3) & 7) - 3.5f) * 4;
            for (int k = 0; k < 3; k++) p.origin[k] = cl_refdef.vieworg[k] + forward[k] * f + right[k] * r + up[k] * u;
            p.colour = 8;
            p.alpha = alpha;
        }
    }
    if (CvarOr("cl_testlights", 0) != 0) {
        cl_scene.num_lights = kTestLights;
        std::memset(cl_scene.lights, 0, sizeof cl_scene.lights);
        for (int i = 0; i < kTestLights; i++) {
            dlight_t& l = cl_scene.lights[i];
            // Eight rows of four, from 128 to 576 units ahead. Light 5 is in the second row, 192
            // ahead and 32 to the left.
            const float f = static_cast<float>((i >> 2) + 2) * 64, r = (static_cast<float>(i & 3) - 1.5f) * 64;
            for (int k = 0; k < 3; k++) l.origin[k] = cl_refdef.vieworg[k] + forward[k] * f + right[k] * r;
            // Cycles through 1 to 6, skipping black (0) and white (7); light 5 gets 6, which is
            // green plus blue.
            const int bits = i % 6 + 1;
            l.colour[0] = static_cast<float>(bits & 1);
            l.colour[1] = static_cast<float>((bits >> 1) & 1);
            l.colour[2] = static_cast<float>((bits >> 2) & 1);
            l.intensity = 200;
        }
    }
    if (CvarOr("cl_testblend", 0) != 0) {
        cl_refdef.blend[0] = 1.0f;
        cl_refdef.blend[1] = 0.5f;
        cl_refdef.blend[2] = 0.25f;
        cl_refdef.blend[3] = 0.5f;
    }
    // Done after the test objects are placed, so they do not shift along with the eye.
    if (separation != 0)
        for (int k = 0; k < 3; k++) cl_refdef.vieworg[k] += right[k] * separation;
    // The eye sits a sixteenth into the cell so that it never lies exactly on a plane.
    for (int k = 0; k < 3; k++)
        cl_refdef.vieworg[k] = static_cast<float>(static_cast<double>(cl_refdef.vieworg[k]) + 1.0 / 16);
    cl_refdef.x = scr_view.x;
    cl_refdef.y = scr_view.y;
    cl_refdef.width = scr_view.width;
    cl_refdef.height = scr_view.height;

    CheckFov(cl_refdef.fov_x);
    cl_refdef.fov_y = VerticalFov(cl_refdef.fov_x, static_cast<float>(cl_refdef.width), static_cast<float>(cl_refdef.height));
    cl_refdef.gun_fov_y = 0;
    if (cl_refdef.width >= 1 && cl_refdef.height >= 1) {
        const float aspect = static_cast<float>(cl_refdef.width) / static_cast<float>(cl_refdef.height);
        // Treats fov_x as meant for a 4 by 3 picture: the vertical angle of that shape is kept and
        // the horizontal one widened or narrowed to fit. At 16 by 9, 90 becomes about 106.26 with
        // 73.74 vertically. The tolerance leaves 4 by 3 sizes such as 640 by 480 untouched.
        if (CvarOr("cl_adjustfov", 1) != 0 && std::fabs(aspect - 1.3333334f) >= 0.002f) {
            CheckFov(cl_refdef.fov_x);
            const float fov_y = VerticalFov(cl_refdef.fov_x, 4, 3);
            cl_refdef.fov_x = static_cast<float>(2 * std::atan(std::tan(fov_y * M_PI / 360) * aspect) * 180 / M_PI);
            cl_refdef.fov_y = fov_y;
        }
        if (CvarOr("cl_gunanyfov", 1) != 0) {
            V_CheckFovCvar(Cvar_FindOrCreate("cl_gunfov", "90", CVAR_SAVED), false, &kept_gun_fov);
            CheckFov(kept_gun_fov);
            // Worked out for 4 by 3 whatever the window's shape; it remains 0 when cl_gunanyfov is
            // off or the view has no size.
            cl_refdef.gun_fov_y = VerticalFov(kept_gun_fov, 4, 3);
        }
    }

    // Casings need the view and both fields of view; they are the last entities added.
    CL_CasingsNoteViewWeapon();
    CL_CasingsUpdate();
    cl_refdef.time = static_cast<float>(cl_time) * 0.001f;
    cl_refdef.areabits = cl.frame.areabits;
    // Must follow everything that adds to the pools and precede the copies below; cl_entities 0
    // thus hides the casings too.
    if (CvarOr("cl_entities", 1) == 0) cl_scene.num_entities = 0;
    if (CvarOr("cl_particles", 1) == 0) cl_scene.num_particles = 0;
    if (CvarOr("cl_lights", 1) == 0) cl_scene.num_lights = 0;
    if (CvarOr("cl_blend", 1) == 0) cl_refdef.blend[0] = cl_refdef.blend[1] = cl_refdef.blend[2] = 0;
    cl_refdef.lightstyles = cl_scene.styles;
    cl_refdef.num_entities = cl_scene.num_entities;
    // The record borrows the pools instead of copying them, so they must not be reallocated before
    // the renderer has run, nor while a paused game redraws this record.
    cl_refdef.entities = cl_scene.entities.data();
    cl_refdef.num_dlights = cl_scene.num_lights;
    cl_refdef.dlights = cl_scene.lights;
    cl_refdef.num_particles = cl_scene.num_particles;
    cl_refdef.particles = cl_scene.particles.data();
    cl_refdef.num_weather = cl_scene.num_weather;
    cl_refdef.weather = cl_scene.weather.data();
    cl_refdef.flare_points = CL_FlarePoints(&cl_refdef.num_flare_points);
    cl_refdef.num_light_spots = cl_scene.num_light_spots;
    cl_refdef.light_spots = cl_scene.light_spots;
    const bool paused = CvarOr("paused", 0) != 0;
    cl_refdef.rdflags = cl.frame.playerinfo.rdflags | (paused ? VIEW_PAUSED : 0);
    SortEntities();
}

void PrintStats()
{
    char line[kStatsChars];
    Com_sprintf(line, sizeof line, "ent:%i  frame:%i  lt:%i  part:%i  wpart:%i", cl_refdef.num_entities,
                cl.frame.serverframe, cl_refdef.num_dlights, cl_refdef.num_particles, cl_refdef.num_weather);
    // The server frame number is part of the line, so repeated client frames of one server frame
    // print once unless a count changes.
    if (std::strcmp(line, last_stats) == 0) return;
    std::memcpy(last_stats, line, sizeof line);
    Com_PrintMessage("%s\n", line);
}

}  // namespace

// Asks for one rebuild while paused. The request stays pending if the current frame is not valid.
bool cl_force_refresh;

void V_Startup()
{
    // The test objects and the scene counts are switched on from the console, so they exist
    // from the start: a bare "cl_testblend 1" then sets the cvar instead of going to the server.
    Cvar_FindOrCreate("cl_testparticles", "0", 0);
    Cvar_FindOrCreate("cl_testlights", "0", 0);
    Cvar_FindOrCreate("cl_testblend", "0", 0);
    Cvar_FindOrCreate("cl_adjustfov", "1", CVAR_SAVED);
    Cvar_FindOrCreate("cl_gunanyfov", "1", CVAR_SAVED);
    Cvar_FindOrCreate("cl_gunfov", "90", CVAR_SAVED);
    Cvar_FindOrCreate("cl_stats", "0", 0);
    // What the last client's frames kept: a new client prints its first counts line again.
    kept_gun_fov = 90;
    bench_quit_frames = bench_fly_frames = 0;
    bench_quit_queued = false;
    last_stats[0] = 0;
}

// Does nothing until the client is active and the level prepared. Otherwise it renders even when
// no rebuild took place, using the record as it stands.
void V_DrawSceneView(float separation)
{
    if (cls.state != CA_ACTIVE || !cl_level_prepared) return;
    const bool paused = CvarOr("paused", 0) != 0;
    CL_ClearFlarePoints();
    // Must come before RebuildScene, which stores the flare list and its count in cl_refdef.
    if (CvarOr("r_sfx_pause", 0) == 0 && !paused && CvarOr("r_lightflares", 1) != 0) CL_AddLightFlares();
    if (cl.frame.valid && (cl_force_refresh || !paused)) RebuildScene(separation);
    CL_AnimHandRequests();
    // Runs after sorting and before rendering, with the time in seconds, so the hook sees the
    // entities in drawing order.
    if (const auto end = CL_RagdollHook<view_end_fn>(kHookViewEnd))
        end(cl_time * 0.001, cl_refdef.entities, cl_refdef.num_entities);
    // A local game of one player is the only place the camera benchmark may look from.
    const cvar_t* maxclients = Cvar_Lookup("maxclients");
    // A missing maxclients counts as a single player.
    if (Com_GetServerState() != 0 && (!maxclients || maxclients->value <= 1)) BenchCamera();
    const ref_export_t& r = re();
    if (r.R_RenderRefdef) r.R_RenderRefdef(&cl_refdef);
    if (CvarOr("cl_stats", 0) != 0) PrintStats();
    SCR_AddDirtyPoint(scr_view.x, scr_view.y);
    // The last pixel inside the view, hence the minus one: x 0 and width 640 give 639. The two
    // corners span the whole rectangle.
    SCR_AddDirtyPoint(scr_view.x + scr_view.width - 1, scr_view.y + scr_view.height - 1);
    SCR_DrawCrosshair();
}

// Prints the eye as last drawn, including the sixteenth offset and any benchmark camera. The casts
// cut toward zero, so an eye at -100 before the offset is -99.9375 and shows as -99.
void V_ViewPos_f()
{
    Com_PrintMessage("(%i %i %i) : %i\n", static_cast<int>(cl_refdef.vieworg[0]), static_cast<int>(cl_refdef.vieworg[1]),
                     static_cast<int>(cl_refdef.vieworg[2]), static_cast<int>(cl_refdef.viewangles[1]));
}

// Gives the six numbers in the order cl_bench_cam reads them, cut to whole numbers, so a pasted
// view can be off by up to a unit or degree.
void V_CamPos_f()
{
    Com_PrintMessage("pos : (%i %i %i) : ang : (%i %i %i)\n", static_cast<int>(cl_refdef.vieworg[0]),
                     static_cast<int>(cl_refdef.vieworg[1]), static_cast<int>(cl_refdef.vieworg[2]),
                     static_cast<int>(cl_refdef.viewangles[0]), static_cast<int>(cl_refdef.viewangles[1]),
                     static_cast<int>(cl_refdef.viewangles[2]));
}

// Opens the file's own formula to other code. No range check happens here, so fov_x should already
// be within the limits of CheckFov.
float V_CalcFov(float fov_x, float width, float height) { return VerticalFov(fov_x, width, height); }
