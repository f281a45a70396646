// Shell casings: ejections queued by the view weapon's animation or the cl_casingeject command,
// each casing simulated on the client alone in fixed 8 ms steps (gravity, ground contact,
// bounces with friction, restitution and scatter against the world and the frame's brush
// entities), its impact sounds, and its render record, handed from the weapon's projection to
// the world's while young. Owns the pending queue, the view weapon's record of this frame, the
// counters and the debug log.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/cl_debuglog.h"
#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/cl_casings.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"
#include "common/cmodel.h"
#include "common/files.h"

// Turns queued ejections into small physics bodies and render records once per frame.
// CL_CasingsNoteViewWeapon records the gun's pose and queues what its animation ejected;
// CL_CasingsUpdate then spawns the entries that are due, steps every loaded entry's casings, plays
// the impacts they left and adds the survivors to the scene. The pose must be recorded before the
// update, because the update clears its fresh flag at the end and an ejection that comes due
// without a fresh pose is dropped. Stepping code does not make sounds itself: it leaves impact
// records in the shared state, tagged with the casing being stepped, and UpdateEntry plays them
// before it removes or draws that casing.
casing_counters_t cl_casing_counters;

namespace {

// Must stay equal to CASING_STEP_MS in seconds: motion is integrated with this value, while step
// counts and impact times use the other, and a mismatch would make casings move at the wrong
// speed.
constexpr float kStepSeconds = 0.008f;
constexpr float kRestSpeed = 10;          // units/s below which a casing lies still
constexpr float kLandRebound = 20;        // a rebound below this on a floor lands the casing
// A normal with z of 0.7 belongs to a slope of about 45.6 degrees; on anything steeper a casing
// keeps bouncing and cannot land.
constexpr float kFloorNormalZ = 0.7f;
constexpr float kGroundProbe = 0.125f;    // units below the casing that still count as ground
constexpr float kDefaultGravity = 800;
constexpr int kTraceMask = 3;             // solid and window
constexpr uint32_t kGoldenSeed = 0x9E3779B9u;
constexpr int kLogChars = 512;
constexpr int kLogNameChars = 256;

// An ejection waiting for its moment. The entry is an index into the casing cache, not a pointer,
// and the time is compared with cl_time, so an entry may wait here over several frames.
struct casing_queue_entry_t {
    int entry;
    int time;
};

// The frame a casing leaves the gun in: the view's axes and the weapon's record.
struct casing_frame_t {
    vec3_t view_origin, forward, left, up;
    casing_view_weapon_t weapon;
    float k;   // the weapon's projection scale against the world's
};

// What one contact leaves for PlayImpact. The entry pointer leads into the casing cache, so a
// record is good for the current update and must not outlive a cache clear.
struct casing_impact_t {
    eject_cache_entry_t* entry;
    int serial;
    int time;
    vec3_t point, normal;
    // Speed into the surface along its normal, not the casing's full speed; it stays zero for a
    // casing that slid to a stop.
    float speed;
    int surface;   // 0 default, 1..8 the sound slots
    // Settled at the moment of the bounce, since it depends on how many loud bounces the casing
    // had made by then.
    bool may_sound;
    bool rest;
};

struct casing_trace_t {
    float fraction;
    vec3_t end;
    vec3_t normal;
    int surface_flags;
    // True if the box began inside the world or any brush entity tested, even when a later entity
    // supplied the nearest hit.
    bool in_solid;
    bool brush_entity;
    char brush_text[96];
};

// One instance serves all casings, so stepping is not reentrant. The queue lives across frames,
// the impacts are emptied in each update, and the weapon record counts just while its fresh flag
// is set.
struct casings_state_t {
    casing_queue_entry_t queue[CASING_QUEUE];
    int queued;
    casing_view_weapon_t weapon;
    casing_impact_t impacts[CASING_MAX_IMPACTS];
    int impact_count;
    // Which casing is being stepped: impacts and debug lines name it.
    eject_cache_entry_t* stepping_entry;
    int stepping_serial;
    char solid_text[96];   // the brush entity a casing was last found inside, for the debug line
};
casings_state_t state;
cl_debug_log_t casing_log = {"cl_casinglog", kLogNameChars - 1, nullptr, {}};

// Cvars are read by name: the casings run in every client, whichever started them.
float CvarValue(const char* name, float fallback)
{
    const cvar_t* var = Cvar_Lookup(name);
    return var ? var->value : fallback;
}
// The debug log's name; the log itself takes only a relative path inside the game folder.
const char* LogName()
{
    const cvar_t* var = Cvar_Lookup("cl_casinglog");
    return var && var->string ? var->string : "";
}

// Indexed by sound slot, so the order must match the slot numbers in kSurfaceKinds and the
// descriptor's sounds array.
const char* const kSurfaceNames[EJECT_SOUND_SLOTS] = {"default", "concrete", "wood", "metal", "tile",
                                                      "gravel",  "fabric",   "snow", "water"};

// Surface flags to sound slots; the first match wins.
struct surface_row_t {
    int flags;
    int slot;
};
constexpr surface_row_t kSurfaceKinds[] = {
    {0x100000, 1}, {0x200000, 6}, {0x400000, 5}, {0x800000 | 0x1000000, 3},
    {0x2000000, 7}, {0x4000000, 4}, {0x8000000, 2}, {0x80000, 8},
};

// Table order decides for a surface with several flags: 0x300000 carries both 0x100000 and
// 0x200000 and yields slot 1, not 6. Flags without a row give slot 0, the default sound.
int SurfaceKind(int flags)
{
    for (const surface_row_t& r : kSurfaceKinds)
        if (flags & r.flags) return r.slot;
    return 0;
}

// The state is updated in place and must not be zero: zero maps to itself, and every later draw
// would then be zero too.
uint32_t XorShift(uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A standard normal from two xorshift steps, clamped to three deviations.
float Normal(uint32_t& x)
{
    const double u1 = static_cast<double>(XorShift(x) >> 8), u2 = static_cast<double>(XorShift(x) >> 8);
    // The Box-Muller transform on two 24-bit fractions. Adding one to u1 keeps the logarithm's
    // argument between 2^-24 and 1, so it can't be log(0); the largest raw result is about 5.8
    // before the clamp.
    const double n = std::sqrt(-2.0 * std::log((u1 + 1) * 0x1p-24)) * std::cos(2 * M_PI * u2 * 0x1p-24);
    return static_cast<float>(std::clamp(n, -3.0, 3.0));
}

// Model space to world: forward x, left y, up z of the angles (the roll taken negated).
void Rotate(const vec3_t angles, const vec3_t in, vec3_t out)
{
    const vec3_t a = {angles[0], angles[1], -angles[2]};
    vec3_t f, r, u;
    Vec3_AnglesToAxes(a, f, r, u);
    // The y part is subtracted because the axes come with a right vector while model y points
    // left.
    for (int i = 0; i < 3; i++) out[i] = f[i] * in[0] - r[i] * in[1] + u[i] * in[2];
}

// A point and a velocity turned by angles, the point then moved to the offset.
void TurnAndMove(const vec3_t angles, const vec3_t offset, vec3_t p, vec3_t v)
{
    // Both results go through a temporary, since Rotate writes its output component by component
    // while still reading its input. The velocity is turned but not moved, being a direction.
    vec3_t turned;
    Rotate(angles, p, turned);
    Vec3_Add(turned, offset, p);
    Rotate(angles, v, turned);
    Vec3_Copy(turned, v);
}

void CasingTrace(const vec3_t start, const vec3_t end, float radius, casing_trace_t* out)
{
    const vec3_t mins = {-radius, -radius, -radius}, maxs = {radius, radius, radius};
    // The world is traced first and sets the distance that brush entities have to beat.
    trace_result_t best = CM_TraceBox(start, end, mins, maxs, 0, kTraceMask);
    bool in_solid = best.startsolid != 0;
    *out = {};
    if (cls.state == CA_ACTIVE && !cl_parse_entities.ring.empty()) {
        for (int i = 0; i < cl.frame.num_entities && !best.allsolid; i++) {
            // Entities of a frame lie in a ring; masking wraps the running index to its start, so
            // a frame may span the ring's end.
            const unsigned at = (cl.frame.parse_entities + static_cast<unsigned>(i)) &
                                static_cast<unsigned>(cl_parse_entities.mask);
            const ent_state_t& s = cl_parse_entities.ring[at];
            if (s.solid != SOLID_PACKED_BRUSH) continue;
            const cmodel_t* clip = CL_InlineClip(s.model_index);
            if (!clip) continue;
            const trace_result_t moved =
                CM_TraceBoxMoved(start, end, mins, maxs, clip->headnode, kTraceMask, s.origin, s.angles);
            // An entity replaces the best hit if it is strictly nearer or if the box starts inside
            // it. The second case has to count whatever its fraction, or a casing swallowed by a
            // moving door would go unnoticed.
            if (!(moved.allsolid || moved.startsolid || moved.fraction < best.fraction)) continue;
            best = moved;
            out->brush_entity = true;
            if (moved.startsolid || moved.allsolid) {
                // Kept apart from best, because a later entity with a nearer hit may overwrite
                // best and its startsolid flag.
                in_solid = true;
                const int base = cl.caps.cs_models > 0 ? cl.caps.cs_models : CS_SECTIONS_START;
                Com_sprintf(out->brush_text, sizeof out->brush_text, " [brush entity %i model %s]", s.number,
                            CL_ConfigString(base + s.model_index));
                // Copied out of the trace result so that the text is still there when UpdateEntry
                // logs the removal.
                Com_sprintf(state.solid_text, sizeof state.solid_text, "%s", out->brush_text);
            }
        }
    }
    out->fraction = best.fraction;
    Vec3_Copy(best.endpos, out->end);
    Vec3_Copy(best.plane.normal, out->normal);
    out->surface_flags = best.surface ? best.surface->flags : 0;
    out->in_solid = in_solid || best.allsolid;
}

// Levels the pitch in both the current and previous angles, leaving yaw and roll as they were. A
// resting casing is not stepped again; it just waits for its end_time.
void LieStill(cl_casing_t& c)
{
    Vec3_Clear(c.velocity);
    Vec3_Clear(c.spin);
    c.angles[0] = c.previous_angles[0] = 0;
    c.state = CASING_RESTING;
}

casing_impact_t* NewImpact(int time, const vec3_t point, const vec3_t normal)
{
    // A full list loses the record, and with it the sound, count and log line, but not the bounce:
    // callers must accept null and carry on with the motion.
    if (state.impact_count >= CASING_MAX_IMPACTS) return nullptr;
    casing_impact_t& im = state.impacts[state.impact_count++];
    im = {};
    im.entry = state.stepping_entry;
    im.serial = state.stepping_serial;
    im.time = time;
    Vec3_Copy(point, im.point);
    Vec3_Copy(normal, im.normal);
    return &im;
}

// Splits the velocity into a part along the surface, slowed by friction and scattered, and a part
// along the normal, turned back by restitution. With velocity (100, 0, -200), a floor normal (0,
// 0, 1), friction 0.3, restitution 0.4 and no scatter, m is 200, the tangent part becomes (70, 0,
// 0) and the casing leaves at (70, 0, 80). The caller makes sure the casing moves into the
// surface, so m is positive.
void Bounce(cl_casing_t& c, const eject_descriptor_t& d, const casing_trace_t& tr, int time)
{
    float* v = c.velocity;
    const float* n = tr.normal;
    const float m = -CL_Dot3(v, n);
    vec3_t t;
    for (int i = 0; i < 3; i++) t[i] = (v[i] + n[i] * m) * (1 - d.friction);
    const float n1 = Normal(c.random), n2 = Normal(c.random);
    const vec3_t z = {0, 0, 1}, x = {1, 0, 0};
    vec3_t u, w;
    // The helper axis is the one well away from the normal. Crossing a floor's normal with z would
    // give nearly zero, and u could not be made a unit vector.
    Vec3_Cross(n, std::fabs(n[2]) >= 0.9f ? x : z, u);
    Vec3_MakeUnit(u);
    Vec3_Cross(n, u, w);
    // Scatter grows with the impact: at m = 200 and scatter 0.1 each tangent direction gets a
    // deviation of 20 units/s, at most 60 because Normal stops at three deviations.
    const float s = m * d.scatter;
    for (int i = 0; i < 3; i++) t[i] += u[i] * s * n1 + w[i] * s * n2;
    Vec3_Scale(c.spin, d.restitution, c.spin);
    c.impacts++;

    casing_impact_t* im = NewImpact(time, c.position, n);
    if (im) {
        im->speed = m;
        im->surface = SurfaceKind(tr.surface_flags);
    }
    // Quiet contacts don't use up the allowance: with sound_bounces at 2, the first two impacts at
    // or above the threshold may sound however many softer ones come between them. The count goes
    // up even when the impact list is full.
    if (m >= d.sound_speed[0]) c.loud_bounces++;
    if (im) im->may_sound = m >= d.sound_speed[0] && c.loud_bounces <= d.sound_bounces;

    float rebound = d.restitution * m;
    // Ends the endless series of ever smaller hops. At restitution 0.4 an impact of 45 would
    // rebound at 18, below 20, so the casing lands and from then on slides, or lies still at once
    // if it hardly moves sideways.
    if (n[2] >= kFloorNormalZ && rebound < kLandRebound) {
        c.on_ground = 1;
        Vec3_Copy(n, c.ground_normal);
        rebound = 0;
        if (std::sqrt(CL_Dot3(t, t)) < kRestSpeed) {
            LieStill(c);
            if (im) im->rest = true;
            // A resting casing would not follow a brush entity that moves away, so its remaining
            // life is cut to the fade time. The minimum keeps an earlier end from being pushed
            // back.
            if (tr.brush_entity) c.end_time = std::min(c.end_time, time + c.fade);
            // Leaves before the velocity is written below, which would undo LieStill.
            return;
        }
    }
    for (int i = 0; i < 3; i++) v[i] = t[i] + n[i] * rebound;
}

void Step(cl_casing_t& c, const eject_descriptor_t& d, float gravity)
{
    // The position and angles before this step are what DrawCasing blends from.
    Vec3_Copy(c.position, c.previous_position);
    Vec3_Copy(c.angles, c.previous_angles);
    casing_trace_t tr;
    if (c.on_ground) {
        vec3_t below;
        // Probes along the normal of the ground it landed on rather than straight down, so contact
        // on a slope is tested squarely.
        Vec3_MA(c.position, -kGroundProbe, c.ground_normal, below);
        CasingTrace(c.position, below, d.radius, &tr);
        if (tr.in_solid) {
            c.state = CASING_IN_SOLID;
            return;
        }
        // Ground is checked afresh each step: a casing that slides over an edge, or whose support
        // is gone, falls again in this same step.
        if (tr.fraction >= 1) c.on_ground = 0;
        else c.on_brush_entity = tr.brush_entity;
    }
    // At gravity 800 and scale 1 this adds 6.4 units/s downward per step.
    c.velocity[2] -= gravity * d.gravity_scale * kStepSeconds;
    if (c.on_ground) {
        const float into = CL_Dot3(c.velocity, c.ground_normal);
        // Cancels the part of the velocity that points into the ground, which gravity has just
        // added. What lies along a slope remains, so a casing can still slide downhill.
        if (into < 0) Vec3_MA(c.velocity, -into, c.ground_normal, c.velocity);
        // Friction is applied per step, not per second: on a flat floor with friction 0.3, 100
        // units/s falls below the rest speed after seven steps, or 56 ms.
        Vec3_Scale(c.velocity, 1 - d.friction, c.velocity);
        if (std::sqrt(CL_Dot3(c.velocity, c.velocity)) < kRestSpeed) {
            LieStill(c);
            // The end of the current step, since UpdateEntry raises the step count after Step
            // returns: spawned at 1000 with 5 steps done, the rest is timed at 1048.
            const int t_step = c.spawn_time + c.steps * CASING_STEP_MS + CASING_STEP_MS;
            if (c.on_brush_entity) c.end_time = std::min(c.end_time, t_step + c.fade);
            // Reports the rest alone: speed is zero and may_sound false, so PlayImpact counts and
            // logs it without a sound.
            if (casing_impact_t* im = NewImpact(t_step, c.position, c.ground_normal)) im->rest = true;
            return;
        }
        Vec3_Scale(c.spin, 1 - d.friction * 0.5f, c.spin);
    }

    vec3_t to;
    Vec3_MA(c.position, kStepSeconds, c.velocity, to);
    CasingTrace(c.position, to, d.radius, &tr);
    if (tr.in_solid) {
        c.state = CASING_IN_SOLID;
        return;
    }
    Vec3_Copy(tr.end, c.position);
    // Touching a surface while moving along it or away from it is no bounce; without the sign test
    // a sliding casing could bounce off the floor it lies on.
    if (tr.fraction < 1 && CL_Dot3(c.velocity, tr.normal) < 0) {
        if (tr.brush_entity) c.on_brush_entity = 1;
        // Places the hit within the step: spawned at 1000 with 10 steps done, a hit at fraction
        // 0.5 is timed at 1084.
        const int time = c.spawn_time + static_cast<int>(std::floor((static_cast<float>(c.steps) + tr.fraction) * CASING_STEP_MS));
        const float remaining = 1 - tr.fraction;
        Bounce(c, d, tr, time);
        if (c.state == CASING_FLYING && remaining > 0) {
            // Spends the rest of the step on the new velocity, so a bounce costs no time. A second
            // surface met on this stretch just stops the casing there; the next step deals with
            // it.
            Vec3_MA(c.position, kStepSeconds * remaining, c.velocity, to);
            CasingTrace(c.position, to, d.radius, &tr);
            if (tr.in_solid) {
                c.state = CASING_IN_SOLID;
                return;
            }
            Vec3_Copy(tr.end, c.position);
        }
    }
    // Skipped once the casing rests, so the levelled pitch stays.
    if (c.state == CASING_FLYING) Vec3_MA(c.angles, kStepSeconds, c.spin, c.angles);
}

// Each launch value is a mean plus a deviation times a clamped normal: speed {100, 10} gives 70 to
// 130. The array order is the draw order from the entry's generator, so reordering it changes
// every later ejection for a given seed.
void DrawLaunch(eject_cache_entry_t& e, float out[6], uint32_t* seed)
{
    const eject_descriptor_t& d = e.descriptor;
    const float* pairs[6] = {d.speed, d.yaw, d.pitch, d.spin_pitch, d.spin_yaw, d.spin_roll};
    for (int i = 0; i < 6; i++) out[i] = pairs[i][0] + pairs[i][1] * Normal(e.random);
    *seed = XorShift(e.random);
    // Zero would lock the casing's own generator at zero.
    if (!*seed) *seed = kGoldenSeed;
}

void PlacePort(const casing_frame_t& f, const float* port, float inherit, const vec3_t weapon_velocity, float k,
               vec3_t position, vec3_t velocity)
{
    const casing_view_weapon_t& w = f.weapon;
    vec3_t p, v;
    Vec3_Copy(port, p);
    Vec3_Copy(weapon_velocity, v);
    // The kick or sway is applied in the weapon's own space, so it has to come before the weapon's
    // angles and origin take the port into the world.
    if (w.has_request) TurnAndMove(w.request_angles, w.request_offset, p, v);
    TurnAndMove(w.angles, w.origin, p, v);

    vec3_t d;
    Vec3_Subtract(p, f.view_origin, d);
    // Mirroring and scaling are done on the view's axes about the eye. A left-handed gun flips the
    // sideways part, and k spreads sideways and up but not depth, which keeps the port at the same
    // place on the screen under the other projection.
    float along = CL_Dot3(d, f.forward), left = CL_Dot3(d, f.left), up = CL_Dot3(d, f.up);
    if (w.left_hand) left = -left;
    left *= k;
    up *= k;
    for (int i = 0; i < 3; i++)
        position[i] = f.view_origin[i] + f.forward[i] * along + f.left[i] * left + f.up[i] * up;
    along = CL_Dot3(v, f.forward);
    left = CL_Dot3(v, f.left);
    up = CL_Dot3(v, f.up);
    if (w.left_hand) left = -left;
    // The inherited movement is added after mirroring, because the player's own velocity is the
    // same for either hand. The velocity is not scaled by k.
    for (int i = 0; i < 3; i++)
        velocity[i] = f.forward[i] * along + f.left[i] * left + f.up[i] * up + w.velocity[i] * inherit;
}

// The young casing drawn in the weapon's projection, eased into the world's.
void Handoff(render_entity_t& r, int age, float k)
{
    const float handoff = CvarValue("cl_casinghandoff", 0);
    // Nothing to ease when the option is off, the two projections agree or the casing is old
    // enough; the record then keeps its world position and a scale of zero.
    if (handoff <= 0 || k == 1 || static_cast<float>(age) / handoff >= 1) return;
    const float d = std::max(0.0f, static_cast<float>(age) / handoff);
    // Smoothstep from k at birth to 1 at the end of the handoff. With k = 1.4 and 250 ms, an age
    // of 125 ms gives d = 0.5 and s = 1.2.
    const float s = (3 - 2 * d) * d * d * (1 - k) + k;
    vec3_t p;
    Vec3_Subtract(r.origin, cl_refdef.vieworg, p);
    const float along = CL_Dot3(p, cl_view_forward), right = CL_Dot3(p, cl_view_right), up = CL_Dot3(p, cl_view_up);
    for (int i = 0; i < 3; i++)
        r.origin[i] = cl_refdef.vieworg[i] + cl_view_forward[i] * along + s * (cl_view_right[i] * right + cl_view_up[i] * up);
    const double rad = M_PI / 180;
    const double sp = std::sin(r.angles[0] * rad), cp = std::cos(r.angles[0] * rad);
    const double sy = std::sin(r.angles[1] * rad), cy = std::cos(r.angles[1] * rad);
    const double sr = std::sin(r.angles[2] * rad), cr = std::cos(r.angles[2] * rad);
    // The up axis of the casing's angles with the roll negated, the same convention as Rotate.
    const double a[3] = {sp * cr * cy - sr * sy, sr * cy + sp * cr * sy, cp * cr};
    for (int i = 0; i < 3; i++) r.origin[i] -= static_cast<float>(a[i] * 24 * s * (s - 1));
    Vec3_Copy(r.origin, r.oldorigin);
    // Stored as a difference from one, so it runs down to the zero of an untouched record and the
    // size does not jump when the handoff ends.
    r.scale = s - 1;
}

// Closes the gap by shifting, which keeps the casings in order of age with the oldest at 0, as
// eviction relies on. Both arrays must move together, and afterwards index i holds the next
// casing.
void RemoveCasing(eject_cache_entry_t& e, int i)
{
    for (int j = i; j + 1 < e.live; j++) {
        e.casings[j] = e.casings[j + 1];
        e.serials[j] = e.serials[j + 1];
    }
    e.live--;
}

void PlayImpact(const casing_impact_t& im)
{
    cl_casing_counters.impacts++;
    const eject_descriptor_t& d = im.entry->descriptor;
    float gain = 0;
    if (im.may_sound && im.speed >= d.sound_speed[0]) {
        // The cap comes before the volume, which is in decibels: speed 150 against a full speed of
        // 300 gives 0.5, and -6 dB brings that to about 0.25.
        gain = std::min(1.0f, im.speed / d.sound_speed[1]);
        if (d.sound_volume != 0) gain *= std::pow(10.0f, d.sound_volume / 20);
    }
    // Falls back to the default slot if the descriptor names no sound for this surface. A sound
    // that is named but has no handle stays silent instead.
    const int slot = im.surface >= 1 && im.surface <= 8 && im.entry->descriptor.sounds[im.surface][0] ? im.surface : 0;
    bool sounded = false;
    if (gain > 0 && d.sounds[slot][0] && im.entry->sounds[slot] && S_Started()) {
        S_PlaySound(im.point, 0, 0, im.entry->sounds[slot], gain, 1, 0);
        cl_casing_counters.sounds++;
        sounded = true;
    }
    CL_CasingLog("I %i t=%i surf=%s speed=%.3f gain=%.5f%s point=%.3f,%.3f,%.3f", im.serial, im.time,
                 im.surface >= 0 && im.surface < EJECT_SOUND_SLOTS ? kSurfaceNames[im.surface] : "?",
                 static_cast<double>(im.speed), static_cast<double>(gain), sounded ? " sound" : "",
                 static_cast<double>(im.point[0]), static_cast<double>(im.point[1]), static_cast<double>(im.point[2]));
    if (im.rest) {
        cl_casing_counters.rests++;
        CL_CasingLog("R %i t=%i pos=%.3f,%.3f,%.3f", im.serial, im.time, static_cast<double>(im.point[0]),
                     static_cast<double>(im.point[1]), static_cast<double>(im.point[2]));
    }
}

void DrawCasing(const eject_cache_entry_t& e, const cl_casing_t& c, float k)
{
    render_entity_t r = {};
    r.model = e.model;
    float f = 1;
    // Steps are 8 ms apart but frames are not, so a flying casing is drawn between its last two
    // positions: spawned at 1000 with 3 steps done, at 1029 it is 5 ms on and f is 0.625. The
    // picture thus trails the simulation by up to a step. Other states use the final position.
    if (c.state == CASING_FLYING)
        f = std::clamp(static_cast<float>(cl_time - c.spawn_time - c.steps * CASING_STEP_MS) / CASING_STEP_MS, 0.0f, 1.0f);
    for (int i = 0; i < 3; i++) {
        r.origin[i] = c.previous_position[i] + (c.position[i] - c.previous_position[i]) * f;
        r.angles[i] = c.previous_angles[i] + (c.angles[i] - c.previous_angles[i]) * f;
    }
    Vec3_Copy(r.origin, r.oldorigin);
    float alpha = 1;
    const int remaining = c.end_time - cl_time;
    // With a fade of 500 ms and 125 left, alpha is 0.25. The test for a positive fade also guards
    // the division.
    if (c.fade > 0 && remaining < c.fade) alpha = std::clamp(static_cast<float>(remaining) / static_cast<float>(c.fade), 0.0f, 1.0f);
    // Runs on the blended origin and angles, so the handoff changes the picture and not the
    // simulated casing.
    Handoff(r, cl_time - c.spawn_time, k);
    r.backlerp = 0;
    r.flags2 = RENDER2_NO_SHADOW;
    if (alpha < 1) {
        r.flags |= RENDER_TRANSLUCENT;
        r.alpha = alpha;
    }
    // With the scene's entity list full the casing is just not drawn this frame; it lives on.
    if (cl_scene.num_entities < static_cast<int>(cl_scene.entities.size()))
        cl_scene.entities[static_cast<size_t>(cl_scene.num_entities++)] = r;
}

void UpdateEntry(eject_cache_entry_t& e, float gravity, float k)
{
    const eject_descriptor_t& d = e.descriptor;
    // The index advances only for a casing that stays, since removal moves the next one into its
    // place.
    for (int i = 0; i < e.live;) {
        cl_casing_t& c = e.casings[i];
        const int serial = e.serials[i];
        state.stepping_entry = &e;
        state.stepping_serial = serial;
        state.impact_count = std::min(state.impact_count, CASING_MAX_IMPACTS);
        // The impact list is shared by all casings of the frame; this marks where the current
        // one's records begin, so that none is played twice.
        const int first_impact = state.impact_count;
        state.solid_text[0] = 0;
        if (c.state == CASING_FLYING) {
            // Steps owed since birth, taken from the clock rather than the frame length, so the
            // path does not depend on the frame rate while no steps are dropped.
            const int due = (cl_time - c.spawn_time) / CASING_STEP_MS;
            if (c.steps < due) {
                int n = due - c.steps;
                if (n > CASING_MAX_STEPS) {
                    // After a long pause the oldest steps are skipped, not simulated: a 400 ms gap
                    // owes 50 steps, and with a limit of 20, say, 30 would be dropped. The casing
                    // loses that motion but its clock stays true.
                    c.steps = due - CASING_MAX_STEPS;
                    c.hitch_steps += n - CASING_MAX_STEPS;
                    cl_casing_counters.hitch_steps += n - CASING_MAX_STEPS;
                    Vec3_Copy(c.position, c.previous_position);
                    Vec3_Copy(c.angles, c.previous_angles);
                    n = CASING_MAX_STEPS;
                }
                for (; n > 0 && c.state == CASING_FLYING; n--) {
                    Step(c, d, gravity);
                    c.steps++;
                }
            }
        }
        for (int j = first_impact; j < state.impact_count; j++) PlayImpact(state.impacts[j]);
        // Impacts have been played by now, so a casing that hits and expires in the same frame is
        // still heard.
        if (c.state == CASING_IN_SOLID || cl_time >= c.end_time) {
            const bool solid = c.state == CASING_IN_SOLID;
            if (solid) cl_casing_counters.in_solid++;
            else cl_casing_counters.expired++;
            CL_CasingLog("X %i t=%i %s pos=%.3f,%.3f,%.3f vel=%.3f,%.3f,%.3f%s", serial, cl_time,
                         solid ? "removed: in solid" : "life over", static_cast<double>(c.position[0]),
                         static_cast<double>(c.position[1]), static_cast<double>(c.position[2]),
                         static_cast<double>(c.velocity[0]), static_cast<double>(c.velocity[1]),
                         static_cast<double>(c.velocity[2]), solid ? state.solid_text : "");
            RemoveCasing(e, i);
            continue;
        }
        DrawCasing(e, c, k);
        i++;
    }
}

void BuildFrame(casing_frame_t& f, float k)
{
    Vec3_Copy(cl_refdef.vieworg, f.view_origin);
    Vec3_Copy(cl_view_forward, f.forward);
    for (int i = 0; i < 3; i++) f.left[i] = -cl_view_right[i];
    Vec3_Copy(cl_view_up, f.up);
    f.weapon = state.weapon;
    f.k = k;
}

// The live casings of every loaded descriptor.
int LiveCasings(const eject_cache_entry_t& e) { return e.status == EJECT_LOADED ? e.live : 0; }

void List_f()
{
    Com_PrintArea(LOG_AREA_CLIENT, "casings: %s; %i loaded, %i pending\n",
                  CvarValue("cl_casings", 0) != 0 ? "on" : "off (cl_casings 0)", CL_CasingLoadedCount(), state.queued);
    eject_cache_entry_t* cache = CL_CasingCache();
    for (int i = 0; i < CL_CasingCacheCount(); i++) {
        const eject_cache_entry_t& e = cache[i];
        const eject_descriptor_t& d = e.descriptor;
        if (e.status != EJECT_LOADED) {
            Com_PrintArea(LOG_AREA_CLIENT, "%s: rejected\n", e.name);
            continue;
        }
        auto g = [](float v) { return static_cast<double>(v); };
        Com_PrintArea(LOG_AREA_CLIENT, "%s: model %s, port %g %g %g, %i ejected, %i live\n", e.name, d.model,
                      g(d.port[0]), g(d.port[1]), g(d.port[2]), e.ejected, LiveCasings(e));
        Com_PrintArea(LOG_AREA_CLIENT, "  speed %g, %g  yaw %g, %g  pitch %g, %g  spin %g, %g / %g, %g / %g, %g  inherit %g\n",
                      g(d.speed[0]), g(d.speed[1]), g(d.yaw[0]), g(d.yaw[1]), g(d.pitch[0]), g(d.pitch[1]),
                      g(d.spin_pitch[0]), g(d.spin_pitch[1]), g(d.spin_yaw[0]), g(d.spin_yaw[1]), g(d.spin_roll[0]),
                      g(d.spin_roll[1]), g(d.inherit));
        Com_PrintArea(LOG_AREA_CLIENT,
                      "  gravity scale %g  restitution %g  friction %g  scatter %g  radius %g  life %g  fade %g  max %i\n",
                      g(d.gravity_scale), g(d.restitution), g(d.friction), g(d.scatter), g(d.radius), g(d.life),
                      g(d.fade), d.max);
        Com_PrintArea(LOG_AREA_CLIENT, "  sound speed %g, %g  volume %g dB  bounces %i  hide model %s\n",
                      g(d.sound_speed[0]), g(d.sound_speed[1]), g(d.sound_volume), d.sound_bounces,
                      d.hide_model[0] ? d.hide_model : "-");
        for (int slot = 0; slot < EJECT_SOUND_SLOTS; slot++)
            if (d.sounds[slot][0])
                Com_PrintArea(LOG_AREA_CLIENT, "  sound %s = %s\n", slot ? kSurfaceNames[slot] : "(default)",
                              d.sounds[slot]);
    }
    // These totals run from the last CL_CasingsClear.
    const casing_counters_t& n = cl_casing_counters;
    Com_PrintArea(LOG_AREA_CLIENT,
                  "events %i, ejected %i, dropped (no weapon) %i, dropped/removed in solid %i, evicted %i, expired %i, "
                  "impacts %i, sounds %i, rests %i, hitch steps dropped %i, hidden shells %i\n",
                  n.events, n.ejected, n.dropped_no_weapon, n.in_solid, n.evicted, n.expired, n.impacts, n.sounds,
                  n.rests, n.hitch_steps, n.hidden_shells);
}

void Eject_f()
{
    int count = 1;
    if (Cmd_ArgCount() > 1) {
        char* end = nullptr;
        const long n = std::strtol(Cmd_ArgAt(1), &end, 10);
        // The whole argument must be a number: anything left after the digits, as in 5x, is
        // refused, and an empty argument reads as 0 and fails the range.
        if (!end || *end || n < 1 || n > CASING_QUEUE * 2) {
            Com_PrintArea(LOG_AREA_CLIENT, "usage: cl_casingeject [N]   (1 to 64 ejections now from the view weapon's ejector)\n");
            return;
        }
        count = static_cast<int>(n);
    }
    // The ejector of the weapon the tracker follows now, whether or not it has fired yet.
    const cl_anim_tracker_t* gun = CL_AnimTracker(0);
    const char* file = gun && gun->tracked && gun->declaration ? gun->declaration->eject_file : "";
    eject_cache_entry_t* e = file[0] ? CL_CasingLoad(file, true) : nullptr;
    if (!e) {
        Com_PrintArea(LOG_AREA_CLIENT, "the view weapon has no ejector (no eject events in its .frames, or its .eject "
                                       "was rejected, or cl_casings is 0)\n");
        return;
    }
    // The queue holds indices, so the pointer is turned back into its place in the cache.
    const int index = static_cast<int>(e - CL_CasingCache());
    for (int i = 0; i < count; i++) CL_CasingQueue(index, cl_time);
}

}  // namespace

float CL_Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void CL_CasingsStartup()
{
    Cvar_FindOrCreate("cl_casings", "1", CVAR_SAVED);
    Cvar_FindOrCreate("cl_casingmax", "64", CVAR_SAVED);
    Cvar_FindOrCreate("cl_casingseed", "0", 0);
    Cvar_FindOrCreate("cl_casingdebug", "0", 0);
    Cvar_FindOrCreate("cl_casinglog", "", 0);
    Cvar_FindOrCreate("cl_casinghandoff", "250", CVAR_SAVED);
    // The check lets startup run again without adding the commands twice.
    if (!Cmd_Exists("cl_casinglist")) Cmd_AddCommand("cl_casinglist", List_f);
    if (!Cmd_Exists("cl_casingeject")) Cmd_AddCommand("cl_casingeject", Eject_f);
}

void CL_CasingsClear()
{
    CL_CasingCacheClear();
    // The queue holds cache indices and the impacts hold cache pointers, so both must be emptied
    // along with the cache.
    state.queued = 0;
    state.weapon = {};
    state.impact_count = 0;
    cl_casing_counters = {};
    CL_DebugLogClose(&casing_log);
}


// Returns false, and counts no event, if casings are off, the queue is full or the index lies
// outside the cache. A cl_casings cvar that does not exist yet reads as off.
bool CL_CasingQueue(int entry, int time)
{
    if (CvarValue("cl_casings", 0) == 0 || state.queued >= CASING_QUEUE) return false;
    if (entry < 0 || entry >= CL_CasingCacheCount()) return false;
    state.queue[state.queued++] = {entry, time};
    cl_casing_counters.events++;
    return true;
}

void CL_CasingViewWeaponState(const float* gun_origin, const float* gun_angles, int anim_request,
                              const playerinfo_t& ps, const playerinfo_t& previous)
{
    if (CL_CasingLoadedCount() == 0) return;
    const cvar_t* hand = Cvar_Lookup("hand");
    // No record is made for this setting, so the fresh flag stays unset and ejections due this
    // frame are dropped.
    if (hand && hand->value == 2) return;
    casing_view_weapon_t& w = state.weapon;
    Vec3_Copy(gun_origin, w.origin);
    Vec3_Copy(gun_angles, w.angles);
    for (int i = 0; i < 3; i++) {
        // Blends between the two player states, then scales: from 800 to 1600 at a fraction of 0.5
        // gives 1200, which becomes 150.
        const float v = static_cast<float>(previous.move.velocity[i]) +
                        static_cast<float>(ps.move.velocity[i] - previous.move.velocity[i]) * cl_lerpfrac;
        w.velocity[i] = v * 0.125f;
    }
    // The weapon's kick or sway this frame moves the port with the gun.
    int count = 0;
    const anim_request_t* requests = CL_AnimRequests(&count);
    // Requests are numbered from 1, with 0 for none; a number beyond this frame's list is treated
    // as none.
    const anim_request_t* r = anim_request >= 1 && anim_request <= count ? &requests[anim_request - 1] : nullptr;
    w.has_request = r && r->moved;
    Vec3_Clear(w.request_offset);
    Vec3_Clear(w.request_angles);
    if (w.has_request) {
        Vec3_Copy(r->offset, w.request_offset);
        Vec3_Copy(r->angles, w.request_angles);
    }
    w.left_hand = hand && hand->value == 1;
    w.fresh = true;
}

void CL_CasingsNoteViewWeapon()
{
    // The view weapon as the scene drew it, and the ejections its animation asked for.
    const cl_view_weapon_t& gun = CL_ViewWeaponThisFrame();
    if (gun.valid && gun.ps && gun.ops) CL_CasingViewWeaponState(gun.origin, gun.angles, gun.anim_request, *gun.ps, *gun.ops);
    cl_anim_ejection_t ejections[CASING_QUEUE];
    const int count = CL_AnimTakeEjections(ejections, CASING_QUEUE);
    for (int i = 0; i < count; i++) {
        const sidecar_t* declaration = ejections[i].declaration;
        // Weapons without an ejector file are passed over, and so is a file that CL_CasingLoad
        // does not deliver.
        if (!declaration || !declaration->eject_file[0]) continue;
        if (eject_cache_entry_t* e = CL_CasingLoad(declaration->eject_file, true))
            CL_CasingQueue(static_cast<int>(e - CL_CasingCache()), ejections[i].time);
    }
}

void CL_CasingSpawn(eject_cache_entry_t& e, int time, const casing_view_weapon_t* frame_weapon)
{
    const eject_descriptor_t& d = e.descriptor;
    float launch[6];
    uint32_t seed;
    // Drawn before any reason to drop the ejection is checked, so a dropped one uses up the same
    // random numbers and serial and does not shift the values of those after it.
    DrawLaunch(e, launch, &seed);
    const int serial = ++e.ejected;
    CL_CasingLog("E %i t=%i seed=%u speed=%.4f yaw=%.4f pitch=%.4f spin=%.3f,%.3f,%.3f", serial, time, seed,
                 static_cast<double>(launch[0]), static_cast<double>(launch[1]), static_cast<double>(launch[2]),
                 static_cast<double>(launch[3]), static_cast<double>(launch[4]), static_cast<double>(launch[5]));
    if (!frame_weapon) {
        cl_casing_counters.dropped_no_weapon++;
        CL_CasingLog("X %i t=%i dropped: no view weapon this frame", serial, time);
        return;
    }
    const float k_scale = CL_CasingsScale();
    casing_frame_t f;
    BuildFrame(f, k_scale);
    f.weapon = *frame_weapon;
    const double yaw = launch[1] * M_PI / 180, pitch = launch[2] * M_PI / 180;
    // Forward, left and up in the weapon's space, with pitch positive upwards: speed 100 at yaw 90
    // and pitch 0 gives (0, 100, 0), straight to the left.
    const vec3_t local = {static_cast<float>(std::cos(yaw) * std::cos(pitch) * launch[0]),
                          static_cast<float>(std::sin(yaw) * std::cos(pitch) * launch[0]),
                          static_cast<float>(std::sin(pitch) * launch[0])};
    // With the handoff on, the port is placed unscaled because Handoff applies the scale when
    // drawing; scaling here as well would apply it twice.
    const float k = CvarValue("cl_casinghandoff", 0) > 0 ? 1.0f : k_scale;
    vec3_t port, velocity;
    PlacePort(f, d.port, d.inherit, local, k, port, velocity);

    casing_trace_t tr;
    // Traced from the eye because the gun can reach through a wall the player stands against. If
    // something is in the way, the casing starts at the contact on the near side instead of inside
    // or behind it.
    CasingTrace(f.view_origin, port, d.radius, &tr);
    if (tr.in_solid) {
        cl_casing_counters.in_solid++;
        CL_CasingLog("X %i t=%i dropped: the port is in solid", serial, time);
        return;
    }
    cl_casing_t c = {};
    c.state = CASING_FLYING;
    c.spawn_time = time;
    // Seconds to whole milliseconds, rounded to nearest. Life counts from the queued time, which
    // may lie before cl_time; the first update then catches up the missing steps.
    c.end_time = time + static_cast<int>(std::floor(d.life * 1000 + 0.5f));
    c.fade = static_cast<int>(std::floor(d.fade * 1000 + 0.5f));
    Vec3_Copy(tr.fraction < 1 ? tr.end : port, c.position);
    Vec3_Copy(c.position, c.previous_position);
    Vec3_Copy(velocity, c.velocity);
    c.angles[1] = c.previous_angles[1] = frame_weapon->angles[1];
    const float mirror = frame_weapon->left_hand ? -1.0f : 1.0f;
    c.spin[0] = launch[3];
    // Mirroring left and right reverses the turn about the up and forward axes but not about the
    // sideways axis, so the pitch spin keeps its sign.
    c.spin[1] = launch[4] * mirror;
    c.spin[2] = launch[5] * mirror;
    c.random = seed;

    // The lower of the descriptor's and the player's limits, but at least 1 so the new casing has
    // a place; the array size bounds it again below.
    const int cap = std::max(1, std::min(d.max, static_cast<int>(CvarValue("cl_casingmax", CASINGS_PER_FILE))));
    // A loop, since the player may have lowered the limit: with 20 live and a cap of 10, eleven go
    // and the new one makes ten.
    while (e.live >= std::min(cap, CASINGS_PER_FILE)) {
        cl_casing_counters.evicted++;
        CL_CasingLog("X %i t=%i removed: the oldest of %i (max)", e.serials[0], time, cap);
        RemoveCasing(e, 0);
    }
    e.casings[e.live] = c;
    e.serials[e.live] = serial;
    e.live++;
    cl_casing_counters.ejected++;
    CL_CasingLog("S %i t=%i pos=%.3f,%.3f,%.3f vel=%.3f,%.3f,%.3f k=%.5f hand=%i", serial, time,
                 static_cast<double>(c.position[0]), static_cast<double>(c.position[1]),
                 static_cast<double>(c.position[2]), static_cast<double>(c.velocity[0]),
                 static_cast<double>(c.velocity[1]), static_cast<double>(c.velocity[2]), static_cast<double>(k_scale),
                 frame_weapon->left_hand ? 1 : 0);
}

float CL_CasingsScale()
{
    // The ratio of the tangents of the half angles: 90 degrees for the world and 60 for the gun
    // give about 1.73. A gun angle that is unset or equal to the world's gives 1.
    const float fov_y = cl_refdef.fov_y, gun = cl_refdef.gun_fov_y;
    if (gun > 0 && gun != fov_y)
        return static_cast<float>(std::tan(fov_y * M_PI / 360) / std::tan(gun * M_PI / 360));
    return 1;
}

void CL_CasingsUpdate()
{
    if (CL_CasingLoadedCount() == 0) return;
    const float k = CL_CasingsScale();
    // A gravity of zero in the player state is taken as not given.
    const float gravity = cl.frame.playerinfo.move.gravity ? static_cast<float>(cl.frame.playerinfo.move.gravity)
                                                           : kDefaultGravity;
    const bool fresh = state.weapon.fresh;
    int kept = 0;
    for (int i = 0; i < state.queued; i++) {
        // Copied, because the entries kept for later are packed down into the same array as the
        // loop goes.
        const casing_queue_entry_t q = state.queue[i];
        if (q.time > cl_time) {
            state.queue[kept++] = q;
            continue;
        }
        eject_cache_entry_t& e = CL_CasingCache()[q.entry];
        // Entries that are not loaded are discarded silently. Without a fresh weapon record the
        // spawn still runs, to number and count the ejection as dropped.
        if (e.status == EJECT_LOADED) CL_CasingSpawn(e, q.time, fresh ? &state.weapon : nullptr);
    }
    state.queued = kept;
    state.impact_count = 0;
    eject_cache_entry_t* cache = CL_CasingCache();
    for (int i = 0; i < CL_CasingCacheCount(); i++)
        if (cache[i].status == EJECT_LOADED) UpdateEntry(cache[i], gravity, k);
    // A frame that records no view weapon must not eject from last frame's pose.
    state.weapon.fresh = false;
}

void CL_CasingLog(const char* format, ...)
{
    const bool to_console = CvarValue("cl_casingdebug", 0) >= 1;
    const char* file = LogName();
    const bool to_file = file[0] != 0;
    // Leaves before any formatting, so the many log calls cost little when both outputs are off.
    if (!to_console && !to_file) return;
    char line[kLogChars];
    va_list args;
    va_start(args, format);
    // Longer lines are cut to 511 characters and stay terminated.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (to_file) CL_DebugLogAppend(&casing_log, file, line);
    if (to_console) Com_PrintArea(LOG_AREA_CLIENT, "%s\n", line);
}
