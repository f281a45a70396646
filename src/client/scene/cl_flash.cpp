// The client's flashlights: the flashlight spots of each server frame turned into at most four
// projected-light records for the renderer. The local player's own light is drawn from the
// predicted eye along the predicted aim; the others are tracked in slots, smoothed, and lit
// from the eye of the player whose view ray passes nearest. Without projected lights the
// spots get the classic pair of dynamic lights.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "common/cmodel.h"

namespace {

// Keeps all flashlight state in fs and advances it from CL_AddFlashlights. That call first stores
// the local aim ray, then matches the spots of a new server frame to the local player or to slots,
// and last smooths the slots and hands records to the renderer. The ray has to be stored before
// matching, because CL_SpotIsLocalFlashlight compares spots with the stored rays.
// CL_ResetFlashlights clears everything at once.
constexpr int HISTORY = 32;
constexpr int SLOTS = 16;
constexpr int HISTORY_WINDOW_MS = 480;   // rays this recent may still own a spot
constexpr int HOLD_MS = 220;             // a local spot keeps its light this long unseen
constexpr float SLOT_CATCH = 384;        // a spot this near a slot's target moves that slot
constexpr float SLOT_JUMP = 512;         // beyond this the smoothed light jumps
constexpr float OWNER_REACH = 96;        // a remote light needs an owner's ray this near
constexpr float NOBODY = 1e9f;
constexpr int AIM_MASK = 0x6000003;
constexpr int SEE_THROUGH_CONTENTS = 0x80;
constexpr int SEE_THROUGH_SURFACE = 0x1000;
constexpr int SEE_THROUGH_ENTITY = 0x200;   // render flags 2
constexpr float LIGHT_COLOUR[3] = {1, 0.96f, 0.9f};

struct flashlight_history_t {
    int time;
    vec3_t origin, direction;
};
// The target is the spot as last reported, and smoothed follows it a little each frame. Matching
// uses the target and drawing uses smoothed, so the lag of the drawn light does not disturb the
// matching.
struct flashlight_slot_t {
    int active;
    vec3_t target, smoothed;
    int last_seen;
};
struct flash_state_t {
    flashlight_history_t history[HISTORY];
    int write, count;
    int last_write;
    int hold_until, misses;
    flashlight_slot_t slots[SLOTS];
    // Last server frame whose spots were matched; it keeps several rendered frames from matching
    // the same spots again.
    int matched_frame;
};
flash_state_t fs;

float Dist(const float* a, const float* b)
{
    vec3_t d;
    Vec3_Subtract(a, b, d);
    return Vec3_Magnitude(d);
}

// Distance of a point from a ray that may start up to 24 units beyond it; NOBODY behind that.
float RayDistance(const float* eye, const float* f, const float* point)
{
    vec3_t v;
    Vec3_Subtract(point, eye, v);
    // D is how far along the ray the point lies, with f of unit length. From eye (0,0,0) along x,
    // point (100,30,0) gives 30, point (-10,0,0) gives its full distance 10, and (-30,0,0) gives
    // NOBODY.
    const float D = Vec3_Dot(v, f);
    if (D >= 0)
        for (int i = 0; i < 3; i++) v[i] -= f[i] * D;
    if (D < -24) return NOBODY;
    return Vec3_Magnitude(v);
}

bool Predicting()
{
    const int flags = cl.frame.playerinfo.move.flags;
    return Cvar_ValueOf("cl_predict") != 0 && !(flags & (MOVEFLAG_MOTORCYCLE | MOVEFLAG_CAMERA_TOGGLE)) && !cl.attractloop;
}

void ClassicPair(const float* at)
{
    V_AddLight(at, 300, 0.8f, 0.6f, 0.6f);
    V_AddLight(at, 100, 1, 1, 1);
}

trace_result_t AimTrace(const vec3_t start, const vec3_t end)
{
    static const vec3_t mins = {-8, -8, -8}, maxs = {8, 8, 8};
    trace_result_t t = CM_TraceBox(start, end, mins, maxs, 0, AIM_MASK);
    // Cleared so that an entity found afterwards is the one CL_FlashlightAimPoint sees, and a
    // plain world hit leaves none.
    t.ent = nullptr;
    CL_ClipTraceToEntities(start, mins, maxs, end, &t);
    return t;
}

}  // namespace

void CL_ResetFlashlights()
{
    fs = {};
    CL_ClearFlashlightSpots();
}

// Gives the origin without view height; CL_AddFlashlights adds that when it places the lamp. With
// prediction on, the part of the prediction error not yet blended away is subtracted, so the ray
// matches the drawn view. Otherwise the origin is interpolated between the last two server frames.
void CL_LocalFlashlightRay(vec3_t origin, vec3_t direction)
{
    vec3_t right, up;
    const int flags = cl.frame.playerinfo.move.flags;
    if (Predicting()) {
        for (int i = 0; i < 3; i++) origin[i] = cl.predicted_origin[i] - (1 - cl_lerpfrac) * cl.prediction_error[i];
        Vec3_AnglesToAxes(cl.predicted_angles, direction, right, up);
        return;
    }
    const cl_frame_t& now = cl.frame;
    // The mask picks the previous frame's place in the ring. That place may still hold some other
    // frame, hence the check of its number; when it does not match, both ends are the current
    // frame and nothing is interpolated.
    const cl_frame_t& ring = cl.frames[(now.serverframe - 1) & (CL_FRAME_RING - 1)];
    const cl_frame_t& old = ring.valid && ring.serverframe == now.serverframe - 1 ? ring : now;
    for (int i = 0; i < 3; i++) {
        // These origins are stored in eighths of a unit: 80 means 10 units.
        const float a = old.origin32[i] * 0.125f, b = now.origin32[i] * 0.125f;
        origin[i] = a + (b - a) * cl_position_lerp;
    }
    if (cl.attractloop || (flags & MOVEFLAG_MOTORCYCLE))
        std::memcpy(direction, cl_view_forward, sizeof(vec3_t));
    else
        Vec3_AnglesToAxes(cl.predicted_angles, direction, right, up);
}

void CL_FlashlightAimPoint(const vec3_t origin, const vec3_t direction, vec3_t point)
{
    vec3_t far;
    for (int i = 0; i < 3; i++) far[i] = origin[i] + direction[i] * 8194;
    trace_result_t t = AimTrace(origin, far);
    const ent_state_t* hit = reinterpret_cast<const ent_state_t*>(t.ent);
    // A see-through hit is passed once, from 8 units further on. The second hit is final, even if
    // it is see-through as well.
    if (t.fraction < 1 && ((t.contents & SEE_THROUGH_CONTENTS) || (t.surface && (t.surface->flags & SEE_THROUGH_SURFACE)) ||
                           (hit && (hit->render_flags2 & SEE_THROUGH_ENTITY)))) {
        vec3_t start;
        for (int i = 0; i < 3; i++) start[i] = t.endpos[i] + direction[i] * 8;
        t = AimTrace(start, far);
    }
    std::memcpy(point, t.endpos, sizeof(vec3_t));
}

// Returns the distance from the point to the closest view ray among the other players in this
// frame, or NOBODY. The outputs may be null and are written only when a player is found, so
// callers set them beforehand.
float CL_NearestFlashlightOwner(const cl_frame_t& frame, const vec3_t point, int* owner, vec3_t eye)
{
    float best = NOBODY;
    const int clients = cl.caps.max_clients > 0 ? cl.caps.max_clients : 256;
    for (int n = 1; n <= clients && n < static_cast<int>(cl.entities.size()); n++) {
        // Entity numbers start at 1, so the local player is playernum + 1.
        if (n == cl.playernum + 1) continue;
        const cl_entity_t& c = cl.entities[static_cast<size_t>(n)];
        // Skips entities that were not part of this frame and whose position is stale.
        if (c.serverframe != frame.serverframe) continue;
        vec3_t E, f, right, up;
        std::memcpy(E, c.lerp_origin, sizeof E);
        E[2] += 18;
        Vec3_AnglesToAxes(c.current.angles, f, right, up);
        const float d = RayDistance(E, f, point);
        if (d < best) {
            best = d;
            if (owner) *owner = n;
            if (eye) std::memcpy(eye, E, sizeof(vec3_t));
        }
    }
    return best;
}

// Decides whether a spot may belong to the local player, from its distance to the current aim
// point (b) and to the recent rays (c). While the light is held, the ray limit widens from 48 to
// 88, so a spot near the limit does not flicker. If another player's ray is more than 20 units
// closer, the spot stays local only while held: with b = 60, c = 40 and other = 10, the result is
// 0 unless holding.
int CL_SpotIsLocalFlashlight(int now, const float* aim, const vec3_t spot, float other, bool holding)
{
    const float b = aim ? Dist(aim, spot) : NOBODY;
    float c = NOBODY;
    // The order of entries does not matter here, so the ring can be read from 0 to count even
    // after it has wrapped.
    for (int k = 0; k < fs.count; k++) {
        const flashlight_history_t& h = fs.history[k];
        // The unsigned compare turns a negative age into a huge one, which fails the window as
        // well.
        if (static_cast<unsigned>(now - h.time) > HISTORY_WINDOW_MS) continue;   // future entries too
        c = std::min(c, RayDistance(h.origin, h.direction, spot));
    }
    if (b > 96 && c > (holding ? 88 : 48)) return 0;
    if (other < 1e8f && other + 20 < std::min(b, c)) return holding ? 1 : 0;
    return 1;
}

void CL_AddFlashlights(const cl_frame_t& frame)
{
    Cvar_FindOrCreate("cl_flashlight_smooth", "1", CVAR_SAVED);
    const int now = cls.realtime;
    const playerinfo_t& ps = frame.playerinfo;
    const bool tracked = !cl.attractloop && ps.move.move_type < 7 && ps.stats[1] > 0;
    vec3_t ray_origin = {}, ray_dir = {};
    if (tracked) {
        CL_LocalFlashlightRay(ray_origin, ray_dir);
        // At one entry per 15 ms the 32 entries span 480 ms, just the window in which rays are
        // considered. A clock that has gone back writes at once instead of waiting to catch up.
        if (now - fs.last_write >= 15 || now < fs.last_write) {
            flashlight_history_t& h = fs.history[fs.write];
            h.time = now;
            std::memcpy(h.origin, ray_origin, sizeof h.origin);
            std::memcpy(h.direction, ray_dir, sizeof h.direction);
            fs.write = (fs.write + 1) % HISTORY;
            fs.count = std::min(fs.count + 1, HISTORY);
            fs.last_write = now;
        }
    } else {
        // Without a tracked player the hold ends at once, so no light lingers.
        fs.hold_until = fs.misses = 0;
    }

    const cvar_t* projected_cvar = Cvar_Lookup("r_flashlight_projected");
    const bool has_slot = re().R_SetFlashlights != nullptr;
    if (Cvar_ValueOf("cl_flashlight_smooth") == 0 && !(has_slot && projected_cvar && projected_cvar->value != 0)) {
        // An empty list removes the records given to the renderer earlier.
        if (has_slot) re().R_SetFlashlights(nullptr, 0);
        return;
    }

    vec3_t aim = {};
    bool aimed = false;
    bool used[SLOTS] = {};
    if (frame.serverframe != fs.matched_frame) {
        // Spots collected for another server frame count as none, which also counts as a miss for
        // the local light.
        const int spots = CL_FlashlightSpotFrame() == frame.serverframe ? cl_scene.num_flashlight_spots : 0;
        int local = -1;
        if (tracked && spots > 0) {
            CL_FlashlightAimPoint(ray_origin, ray_dir, aim);
            aimed = true;
            float nearest = NOBODY;
            // Several spots may pass the local test; the one nearest the aim point wins and the
            // others go to slots.
            for (int i = 0; i < spots; i++) {
                const float* spot = cl_scene.flashlight_spots[i];
                const float other = CL_NearestFlashlightOwner(frame, spot, nullptr, nullptr);
                if (!CL_SpotIsLocalFlashlight(now, aim, spot, other, fs.hold_until >= now)) continue;
                const float d = Dist(aim, spot);
                if (d < nearest) {
                    nearest = d;
                    local = i;
                }
            }
        }
        if (local >= 0) {
            fs.misses = 0;
            fs.hold_until = now + HOLD_MS;
        } else if (fs.hold_until >= now && ++fs.misses >= 2) {
            fs.hold_until = 0;
        }
        for (int i = 0; i < spots; i++) {
            if (i == local) continue;
            const float* spot = cl_scene.flashlight_spots[i];
            int best = -1;
            float best_d = SLOT_CATCH;
            for (int k = 0; k < SLOTS; k++) {
                // A slot already used this frame is skipped, so two spots close together cannot
                // pull on the same one.
                if (!fs.slots[k].active || used[k]) continue;
                const float d = Dist(fs.slots[k].target, spot);
                if (d < best_d) {
                    best_d = d;
                    best = k;
                }
            }
            if (best < 0)
                for (int k = 0; k < SLOTS && best < 0; k++)
                    if (!fs.slots[k].active) {
                        best = k;
                        fs.slots[k].active = 1;
                        // A new slot starts at its spot; otherwise the light would glide in from
                        // wherever the slot was last used.
                        std::memcpy(fs.slots[k].smoothed, spot, sizeof(vec3_t));
                    }
            if (best < 0) continue;   // every slot taken: the spot is dropped
            std::memcpy(fs.slots[best].target, spot, sizeof(vec3_t));
            fs.slots[best].last_seen = now;
            used[best] = true;
        }
        fs.matched_frame = frame.serverframe;
    }

    bool recorded[SLOTS] = {};
    flashlight_t records[MAX_FLASHLIGHTS] = {};
    int count = 0;
    const bool local_on = tracked && fs.hold_until >= now;
    if (local_on) {
        vec3_t forward, right, up;
        const float* angles = Predicting() ? cl.predicted_angles : cl_refdef.viewangles;
        Vec3_AnglesToAxes(angles, forward, right, up);
        vec3_t eye, lamp;
        std::memcpy(eye, ray_origin, sizeof eye);
        eye[2] += ps.viewoffset[2] > 0 ? ps.viewoffset[2] : 22;
        for (int i = 0; i < 3; i++) lamp[i] = eye[i] + right[i] * 6 - up[i] * 5 + forward[i] * 6;
        static const vec3_t mins = {-2, -2, -2}, maxs = {2, 2, 2};
        // Tracing from the eye to the offset lamp stops it at a wall instead of putting it behind
        // one.
        const trace_result_t t = CM_TraceBox(eye, lamp, mins, maxs, 0, 3);
        if (t.fraction < 1) std::memcpy(lamp, t.endpos, sizeof lamp);
        flashlight_t& r = records[count++];
        std::memcpy(r.origin, lamp, sizeof r.origin);
        std::memcpy(r.forward, forward, sizeof r.forward);
        std::memcpy(r.right, right, sizeof r.right);
        std::memcpy(r.up, up, sizeof r.up);
        std::memcpy(r.colour, LIGHT_COLOUR, sizeof r.colour);
        r.near_entity = cl.playernum + 1;
        r.flags = FLASHLIGHT_OWN;
    }
    const float h = std::clamp(cls.frametime, 0.0005f, 0.1f);
    for (int k = 0; k < SLOTS; k++) {
        flashlight_slot_t& s = fs.slots[k];
        if (!s.active) continue;
        // Drops a slot unseen for 220 ms, and also one whose time lies over a second ahead, as
        // after a clock reset.
        if (now - s.last_seen > HOLD_MS || now < s.last_seen - 1000) {
            s.active = 0;
            continue;
        }
        if (Dist(s.smoothed, s.target) > SLOT_JUMP) {
            std::memcpy(s.smoothed, s.target, sizeof s.smoothed);
        } else {
            // The exponential makes the speed independent of frame rate: a 16 ms frame closes
            // about 30 percent of the gap, and two 8 ms frames close the same.
            const float step = std::clamp(1 - std::exp(-h / 0.045f), 0.0f, 1.0f);
            for (int i = 0; i < 3; i++) s.smoothed[i] += (s.target[i] - s.smoothed[i]) * step;
        }
        // Goes on instead of leaving the loop, so the remaining slots still expire and get
        // smoothed.
        if (count >= MAX_FLASHLIGHTS) continue;
        int owner = -1;
        vec3_t E = {};
        const float o = CL_NearestFlashlightOwner(frame, s.smoothed, &owner, E);
        // A slot with no owner near enough gets no record and falls through to the classic pair
        // below.
        if (owner < 0 || o >= OWNER_REACH) continue;
        vec3_t d;
        Vec3_Subtract(s.smoothed, E, d);
        const float n = Vec3_Magnitude(d);
        // Too close to the eye for a reliable direction; it would also lie about level with the
        // lamp, which sits 10 units forward.
        if (n <= 12) continue;
        for (float& v : d) v /= n;
        static const vec3_t x = {1, 0, 0}, z = {0, 0, 1};
        vec3_t A, B;
        // Crossing with the up axis gives the right vector: forward (1,0,0) gives (0,-1,0), and B
        // becomes (0,0,1). Near vertical that product shrinks towards zero, so the x axis takes
        // over.
        Vec3_Cross(d, std::fabs(d[2]) > 0.95f ? x : z, A);
        Vec3_MakeUnit(A);
        Vec3_Cross(A, d, B);
        Vec3_MakeUnit(B);
        flashlight_t& r = records[count++];
        for (int i = 0; i < 3; i++) r.origin[i] = E[i] + A[i] * 8 + d[i] * 10;
        std::memcpy(r.forward, d, sizeof r.forward);
        std::memcpy(r.right, A, sizeof r.right);
        std::memcpy(r.up, B, sizeof r.up);
        std::memcpy(r.colour, LIGHT_COLOUR, sizeof r.colour);
        r.near_entity = owner;
        recorded[k] = true;
    }
    // Zero means that the renderer has no such call or did not take the records; the lights then
    // fall back to the classic pair.
    const int projected = re().R_SetFlashlights ? re().R_SetFlashlights(records, count) : 0;

    if (local_on && !projected) {
        // The aim point was traced above only if spots were matched in this call, so on other
        // frames it is worked out here.
        if (!aimed) CL_FlashlightAimPoint(ray_origin, ray_dir, aim);
        ClassicPair(aim);
    }
    // Even when the renderer projects lights, a slot without a record still gets its pair, so no
    // tracked spot goes dark.
    for (int k = 0; k < SLOTS; k++)
        if (fs.slots[k].active && (!projected || !recorded[k])) ClassicPair(fs.slots[k].smoothed);
}
