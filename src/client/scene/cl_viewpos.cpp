// Where the eye is and where it looks: the predicted (or interpolated) eye of the player, its
// angles with the kick, the chase camera that follows behind with a trace against the world,
// the ride of a vehicle's body, the field of view; and where an entity's sounds come from.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/cl_local.h"
#include "client/scene/cl_ragdoll.h"
#include "client/scene/scene.h"
#include "common/cmodel.h"

// CL_ComputeView fills cl_refdef for the frame: it blends the player state of the current server
// frame with the one before, then either hands the result to ChaseView or keeps it as the
// first-person eye. The view axes are computed before the chase camera runs, because the camera
// places and aims itself by them. The smoothed chase offset and its time persist between calls,
// and any first-person frame resets that time. Field-of-view cvars are validated on the way, and
// only accepted values reach the demo zoom.
float cl_demo_view_offsets[2];
vec3_t cl_view_forward, cl_view_right, cl_view_up;

namespace {

constexpr int kTeleportEighths = 2048;   // 256 units on one axis: no sliding
constexpr int kTeleportStat = 31;
constexpr int kWorldMask = 0x2010003;
constexpr float kChaseBox = 8;

vec3_t chase_offset;
int last_chase_time = -1;
// Last accepted values of cl_demofov and cl_demofov_base. 0 leaves the recorded field of view
// alone; the base can't become 0, so it is usable as a divisor.
float kept_demofov = 0;
float kept_demofov_base = 90;

float CvarOr(const char* name, float fallback)
{
    const cvar_t* var = Cvar_Lookup(name);
    return var ? var->value : fallback;
}

// Blends along the shorter way round: from 350 to 10, the target becomes 370 and half way is 360.
// The result isn't wrapped back into 0..360.
float AngleTowards(float from, float to, float fraction)
{
    if (to - from > 180) to -= 360;
    else if (to - from < -180) to += 360;
    return from + (to - from) * fraction;
}

// The frame to blend from. Returning the current frame itself makes both ends equal, which
// switches blending off after a lost frame, a teleport or a jump of more than 256 units on one
// axis.
const cl_frame_t& OlderFrame()
{
    const cl_frame_t& current = cl.frame;
    const cl_frame_t& o = cl.frames[(current.serverframe - 1) & (CL_FRAME_RING - 1)];
    // The ring slot may still hold an older frame, so its number is checked as well as its valid
    // mark.
    if (!o.valid || o.serverframe != current.serverframe - 1) return current;
    for (int i = 0; i < 3; i++)
        if (std::abs(o.origin32[i] - current.origin32[i]) > kTeleportEighths) return current;
    if (current.playerinfo.stats[kTeleportStat] != 0) return current;
    return o;
}

void Normalise(vec3_t v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0)
        for (int i = 0; i < 3; i++) v[i] /= length;
}

// The camera behind the eye: follows the wanted offset at cam_speed, traced against the world.
void ChaseView(const playerinfo_t& ps, refdef_t& view)
{
    const float S = CvarOr("cam_dist", 45);
    vec3_t forward, right, up;
    const int type = ps.move.move_type;
    if (type == MOVE_LOWGRAVITY || type == MOVE_THRUST) {
        Vec3_AnglesToAxes(cl.body_angles, forward, right, up);
    } else {
        std::memcpy(forward, cl_view_forward, sizeof forward);
        std::memcpy(up, cl_view_up, sizeof up);
    }
    vec3_t u;
    const int t = cl_time;
    // Starts straight behind on the first chase frame, when the clock has gone back, or after a
    // gap of over a second, instead of swinging in from a stale offset.
    if (last_chase_time == -1 || last_chase_time > t || last_chase_time < t - 1000) {
        for (int i = 0; i < 3; i++) {
            chase_offset[i] = -forward[i] * S;
            u[i] = -forward[i];
        }
    } else {
        // With cam_speed 4, a 16 ms frame closes 0.064 of the remaining gap; from 250 ms on, the
        // clamp makes it close fully without overshooting.
        const float k = std::clamp(static_cast<float>(t - last_chase_time) * 0.001f * CvarOr("cam_speed", 4), 0.0f, 1.0f);
        for (int i = 0; i < 3; i++) chase_offset[i] += (-forward[i] * std::fabs(S) - chase_offset[i]) * k;
        // Only the direction of the eased offset is used. Its length shrinks while the view turns,
        // so the distance is applied afresh below.
        std::memcpy(u, chase_offset, sizeof u);
        Normalise(u);
    }
    if (type == MOVE_THRUST) view.vieworg[2] += 8;

    const float rise = CvarOr("cam_zofs", 30) - 12;
    static const vec3_t mins = {-kChaseBox, -kChaseBox, -kChaseBox}, maxs = {kChaseBox, kChaseBox, kChaseBox};
    vec3_t focus = {0, 0, 0};
    const auto override_view = CL_RagdollHook<ragdoll_override_view_fn>(RAGDOLL_OVERRIDE_VIEW);
    const bool dead = type == MOVE_DEAD || ps.stats[STAT_HEALTH] < 1;
    trace_result_t trace;
    if (dead && override_view && override_view(cl.playernum + 1, focus)) {
        // The plug-in's camera: from just above its focus (or the focus, or the eye, whichever
        // is out of the walls), aimed back at the focus.
        const auto solid = [](const vec3_t p) {
            // The leaf count is tested first, so no leaf is looked up while no map is loaded.
            return CM_LeafCount() > 0 && (CM_LeafContents(CM_LeafAtPoint(p, 0)) & CONTENTS_SOLID) != 0;
        };
        vec3_t start = {focus[0], focus[1], focus[2] + 8};
        if (solid(start)) {
            std::memcpy(start, focus, sizeof start);
            if (solid(start)) std::memcpy(start, view.vieworg, sizeof start);
        }
        vec3_t end;
        for (int i = 0; i < 3; i++) end[i] = start[i] + u[i] * S + (i == 2 ? rise : 0);
        trace = CM_TraceBox(start, end, mins, maxs, 0, kWorldMask);
        vec3_t look;
        for (int i = 0; i < 3; i++) look[i] = focus[i] - trace.endpos[i];
        // With the camera practically on the focus there is no direction to aim in, so the angles
        // already in the view stay.
        if (std::sqrt(look[0] * look[0] + look[1] * look[1] + look[2] * look[2]) > 0.0001f)
            Vec3_DirectionToAngles(look, view.viewangles);
    } else {
        vec3_t end;
        for (int i = 0; i < 3; i++) end[i] = view.vieworg[i] + u[i] * S + (i == 2 ? rise : 0);
        trace = CM_TraceBox(view.vieworg, end, mins, maxs, 0, kWorldMask);
        vec3_t look;
        // Aims at a point 64 units ahead of the eye and 12 below it, seen from where the trace
        // stopped.
        for (int i = 0; i < 3; i++) look[i] = view.vieworg[i] + forward[i] * 64 - up[i] * 12 - trace.endpos[i];
        Normalise(look);
        Vec3_DirectionToAngles(look, view.viewangles);
    }
    // Written only now, since the trace and the aim above still need the eye's own position.
    std::memcpy(view.vieworg, trace.endpos, sizeof view.vieworg);
    last_chase_time = t;
    cl_chase_distance = trace.fraction * S;
}

}  // namespace

// Cheap to call every frame: a null or unmodified cvar returns at once, leaving the kept value
// alone.
bool V_CheckFovCvar(cvar_t* var, bool zero_allowed, float* kept)
{
    if (!var || !var->modified) return false;
    var->modified = 0;
    char* end = nullptr;
    const double value = std::strtod(var->string, &end);
    // The whole text must parse, so "90x" and an empty string are refused.
    const bool number = end != var->string && *end == 0;
    if (number && ((zero_allowed && value == 0) || (value >= 1 && value <= 179))) {
        *kept = static_cast<float>(value);
        return true;
    }
    Com_PrintArea(LOG_AREA_CLIENT, "%s \"%s\" rejected: %s; keeping %g\n", var->name, var->string,
                  zero_allowed ? "0 (play demos at the recorded fov) or a fov from 1 to 179" : "a fov from 1 to 179",
                  static_cast<double>(*kept));
    char text[32];
    Com_sprintf(text, sizeof text, "%g", static_cast<double>(*kept));
    Cvar_SetString(var->name, text);
    // Cleared again so that the restored text isn't examined as a new entry on the next call.
    var->modified = 0;
    return false;
}

void CL_ComputeView()
{
    refdef_t& view = cl_refdef;
    const cl_frame_t& current = cl.frame;
    const cl_frame_t& o = OlderFrame();
    const playerinfo_t& ps = current.playerinfo;
    const playerinfo_t& ops = o.playerinfo;
    const float lerp = cl_lerpfrac, pos = cl_position_lerp;

    if (CvarOr("cl_predict", 1) != 0 && !(ps.move.flags & (MOVEFLAG_MOTORCYCLE | MOVEFLAG_CAMERA_TOGGLE))) {
        // The prediction error is taken out in full at lerp 0 and fades to nothing at lerp 1, so a
        // correction doesn't show as a jump.
        for (int i = 0; i < 3; i++)
            view.vieworg[i] = cl.predicted_origin[i] + ops.viewoffset[i] + (ps.viewoffset[i] - ops.viewoffset[i]) * pos -
                              (1 - lerp) * cl.prediction_error[i];
        view.vieworg[2] -= CL_StepOffset(cls.realtime);
    } else {
        // Server origins are in eighths of a unit: 800 is 100 units.
        for (int i = 0; i < 3; i++) {
            const float a = static_cast<float>(o.origin32[i]) * 0.125f + ops.viewoffset[i];
            const float b = static_cast<float>(current.origin32[i]) * 0.125f + ps.viewoffset[i];
            view.vieworg[i] = a + (b - a) * pos;
        }
    }
    for (int i = 0; i < 3; i++) {
        // From MOVE_DEAD upwards the angles come from the server frames, not from prediction.
        view.viewangles[i] = ps.move.move_type >= MOVE_DEAD ? AngleTowards(ops.viewangles[i], ps.viewangles[i], pos)
                                                            : cl.predicted_angles[i];
        view.viewangles[i] += AngleTowards(ops.kick_angles[i], ps.kick_angles[i], pos);
    }
    if (cl.attractloop) {
        view.viewangles[0] = std::clamp(view.viewangles[0] + cl_demo_view_offsets[0], -89.0f, 89.0f);
        view.viewangles[1] += cl_demo_view_offsets[1];
    }
    Vec3_AnglesToAxes(view.viewangles, cl_view_forward, cl_view_right, cl_view_up);
    CL_ViewFlashlightBeam();

    const int type = ps.move.move_type;
    const bool chase = (ps.move.flags & MOVEFLAG_CAMERA_TOGGLE) != 0;
    if (chase) {
        ChaseView(ps, view);
    } else {
        // Makes the next chase view start directly behind the player.
        last_chase_time = -1;
        cl_chase_distance = -1;
        if (type == MOVE_LOWGRAVITY || type == MOVE_THRUST) {
            view.viewangles[0] = ps.kick_angles[0] + cl.body_angles[0];
            view.viewangles[1] = ps.kick_angles[1] + cl.body_angles[1];
            view.viewangles[2] = ps.kick_angles[2] - cl.body_angles[2];
            Vec3_AnglesToAxes(view.viewangles, cl_view_forward, cl_view_right, cl_view_up);
            const float h = ps.viewoffset[2];
            // Moves the view height from the world's vertical to the body's up axis. Upright
            // nothing changes; lying on its side with a height of 20, the eye goes 20 down and 20
            // sideways.
            for (int i = 0; i < 3; i++) view.vieworg[i] += cl_view_up[i] * h - (i == 2 ? h : 0);
        }
    }
    view.fov_x = ops.fov + (ps.fov - ops.fov) * lerp;
    V_CheckFovCvar(Cvar_FindOrCreate("cl_demofov", "0", CVAR_SAVED), true, &kept_demofov);
    V_CheckFovCvar(Cvar_FindOrCreate("cl_demofov_base", "90", 0), false, &kept_demofov_base);
    // Scales the tangent of the half angle, so a zoomed view keeps its zoom relative to the base.
    // With cl_demofov 120 and base 90, a recorded 90 becomes 120 and a recorded 60 becomes 90.
    if (cl.attractloop && kept_demofov > 0 && view.fov_x >= 1 && view.fov_x <= 179) {
        const double k = M_PI / 360;
        view.fov_x = static_cast<float>(std::atan(std::tan(kept_demofov * k) * std::tan(view.fov_x * k) /
                                                  std::tan(kept_demofov_base * k)) * 360 / M_PI);
    }
    for (int i = 0; i < 4; i++) view.blend[i] = ps.blend[i];
    if (!chase) CL_AddGunModel(ps, ops);
}

// A number outside the entity limit or the allocated list raises a drop error.
void CL_GetEntitySoundOrigin(int number, vec3_t out)
{
    if (number < 0 || number >= CL_MaxEntities() || number >= static_cast<int>(cl.entities.size()))
        Com_RaiseError(ERR_DROP, "CL_GetEntitySoundOrigin: bad ent");
    const ent_state_t& s = cl.entities[static_cast<size_t>(number)].current;
    std::memcpy(out, s.origin, sizeof(vec3_t));
    const int model_limit = cl.caps.max_models > 0 ? cl.caps.max_models : 256;
    // For a brush model the middle of its bounds is added to the origin: mins (64, 0, 0) and maxs
    // (128, 64, 128) add (96, 32, 64). Without a clip model the plain origin stands.
    if (s.solid == 31 && s.model_index >= 1 && s.model_index < model_limit) {
        if (const cmodel_t* clip = CL_InlineClip(s.model_index))
            for (int i = 0; i < 3; i++) out[i] += (clip->mins[i] + clip->maxs[i]) * 0.5f;
    }
}
