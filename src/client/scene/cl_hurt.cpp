// Damage-direction cues: the server never says where damage came from, so the client keeps a
// short ring of threat events (explosions, other shooters' flashes, weapon sounds, hits near the
// player) and, when a frame shows a loss of health or armour, scores them and the entities
// close by; the winner's direction glows red along the matching screen edge for 1.45 s.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "common/cmodel.h"

// Event recorders write cues into a fixed ring, each stamped with client time and server frame.
// CL_HurtTakeSnapshot copies the player state out of a valid frame; the next CL_Hurt consumes that
// copy, compares it with the values it kept earlier and tries its sources in a fixed order until
// one answers. The answer is stored in cl_hurt_indicator as a world yaw, a start time and a
// strength, from which CL_HurtDrawIndicator builds the edge segments on each draw. The snapshot
// has to come before CL_Hurt, and CL_HurtReset clears the ring, the baseline and the indicator
// together.
hurt_indicator_t cl_hurt_indicator;

namespace {

// Multiply degrees by this to get radians; divide radians by it to get degrees.
constexpr float kDeg = static_cast<float>(M_PI / 180);
// Equals the 35 ms rise plus the 1415 ms fade in CL_HurtDrawIndicator, so the three numbers have
// to change together.
constexpr int kIndicatorMs = 1450;

// Player state is held by value, but the entities are just a start index and a count into
// cl_parse_entities, so they must be read before that ring is overwritten.
struct hurt_snapshot_t {
    int pending;
    int serverframe;
    unsigned first_entity;
    int num_entities;
    vec3_t origin, velocity;
    playerinfo_t ps;
};

// A slot with time 0 is empty, and the scans skip it by testing time <= 0.
hurt_cue_t ring[HURT_CUES];
int ring_index;
hurt_snapshot_t snap;
int last_processed = -1;
// Baseline for the next comparison; the numbers mean nothing until have_prev is set.
int prev_health, prev_armour[3], have_prev;

bool Active() { return cls.state == CA_ACTIVE; }
int EntityLimit() { return CL_MaxEntities(); }
// Player numbers count from 0 and entity numbers from 1.
int LocalEntity() { return cl.playernum + 1; }

// Unsigned subtraction survives a wrap of the clock, and a stamp later than realtime turns into a
// huge age that the age limits reject.
unsigned Age(int time) { return static_cast<unsigned>(cls.realtime) - static_cast<unsigned>(time); }

void Forward(const vec3_t angles, vec3_t out)
{
    vec3_t right, up;
    Vec3_AnglesToAxes(angles, out, right, up);
}

float YawOf(float x, float y) { return CL_NormalizeAngle180(std::atan2(y, x) / kDeg); }

// Finds an entity that was updated in server frame since or later. Numbers below 1, past the limit
// or past the vector's size give null, so callers can pass a cue's entity 0 without a check of
// their own.
const cl_entity_t* SeenEntity(int n, int since)
{
    if (n < 1 || n >= EntityLimit() || n >= static_cast<int>(cl.entities.size())) return nullptr;
    const cl_entity_t& c = cl.entities[static_cast<size_t>(n)];
    return c.serverframe >= since ? &c : nullptr;
}

// Traces a zero-sized box, in effect a ray, from a to b. With no collision map loaded everything
// counts as visible.
int CanSee(const vec3_t a, const vec3_t b)
{
    if (CM_ClusterCount() <= 0) return 1;
    const vec3_t zero = {0, 0, 0};
    const trace_result_t tr = CM_TraceBox(a, b, zero, zero, 0, 3);
    // Stopping in the last 6% of the way still counts as seen, as does hitting a surface with one
    // of these flag bits.
    return tr.fraction >= 0.94f || (tr.surface && (tr.surface->flags & 0x1030)) ? 1 : 0;
}

// One clear line out of three is enough: from 22 units above the source to the eye or the chest,
// or from 6 units above it to the eye. The traces stop at the first success.
int VisibleFrom(const vec3_t s, const vec3_t p, const vec3_t eye)
{
    const vec3_t high = {s[0], s[1], s[2] + 22}, low = {s[0], s[1], s[2] + 6}, chest = {p[0], p[1], p[2] + 8};
    return CanSee(high, eye) || CanSee(high, chest) || CanSee(low, eye);
}

// The facing term: how squarely a source at d from the player faces it.
float Facing(const vec3_t d, float h, float r, const float* facing, bool use)
{
    // A source without a known direction gets a middling 25, so it loses to one aimed at the
    // player but beats one facing away.
    if (!use || !facing) return 25;
    const float e = std::sqrt(facing[0] * facing[0] + facing[1] * facing[1]);
    // A direction that is almost vertical has no usable yaw.
    if (e <= 0.05f) return 20;
    // d runs from player to source, so -d runs from source to player; c is the cosine of the
    // horizontal angle between that line and the facing.
    const float c = (-d[0] / h) * (facing[0] / e) + (-d[1] / h) * (facing[1] / e);
    // Closer than 110 units the source may face up to about 81 degrees away; farther out the limit
    // is 60 degrees.
    if (c < (r < 110 ? 0.15f : 0.5f)) return 0;
    return 55 * c;
}

// Input for ScoreSource. The age is in milliseconds, and blood_yaw is read just when blood is set.
struct score_in_t {
    const float* source;
    const float* facing;
    bool use_facing, valid, fresh;
    float age;
    bool melee, explosive, blood;
    float blood_yaw;
};

// Returns 0 for a rejected source and at least 1 for an accepted one; yaw is written on acceptance
// alone. A fresh, level source 200 units away that squarely faces the player scores 110 + 55 + 20
// - 2.4 = 182.6 before any blood term.
float ScoreSource(const vec3_t p, const score_in_t& in, float* yaw)
{
    if (!in.source || !in.valid || in.age > 280) return 0;
    vec3_t d;
    Vec3_Subtract(in.source, p, d);
    const float h = std::sqrt(d[0] * d[0] + d[1] * d[1]), r = Vec3_Magnitude(d);
    // Under 2 units of horizontal distance the yaw would be noise, for instance with a source
    // directly overhead.
    if (h < 2 || r > 3200 || (in.melee && r > 160) || (in.explosive && r > 180)) return 0;
    const float y = YawOf(d[0], d[1]);
    // A cue that is not fresh starts at 65 and loses 0.2 per millisecond, so at 200 ms it is worth
    // 25.
    float s = (in.fresh ? 110 : 65 - 0.2f * in.age) + Facing(d, h, r, in.facing, in.use_facing);
    if (!in.explosive) s += 20;
    if (in.melee && r < 120) s += 18;
    s -= 0.012f * r;
    // Adds up to 22 when the source lies along the blood direction and takes off up to 22 when it
    // lies opposite.
    if (in.blood) s += 22 * std::cos(std::fabs(CL_NormalizeAngle180(y - in.blood_yaw)) * kDeg);
    *yaw = y;
    // The floor keeps an accepted but poor source above 0, which callers read as no source.
    return std::max(1.0f, s);
}

// Keeps the highest score offered. A tie leaves the earlier offer in place, and a score of 0
// cannot win.
struct best_t {
    float score = 0;
    float yaw = 0;
    void Offer(float s, float y)
    {
        if (s > 0 && s > score) {
            score = s;
            yaw = y;
        }
    }
};

// The muzzle and sound passes: cues of one class scored as shooters.
void ShooterPass(int cls_wanted, const vec3_t p, const vec3_t eye, bool blood, float blood_yaw, bool with_kind, best_t& best)
{
    for (const hurt_cue_t& c : ring) {
        if (c.cls != cls_wanted || c.time <= 0 || Age(c.time) > 260 || c.entity == LocalEntity()) continue;
        const float* s = c.origin;
        const float* facing = c.has_dir ? c.dir : nullptr;
        bool use = c.has_dir != 0;
        // Declared outside the branch below because facing may point at it until ScoreSource has
        // run.
        vec3_t fwd;
        // An entity present in the snapshot frame is scored at its current position and angles,
        // which replace those recorded with the cue.
        const cl_entity_t* seen = SeenEntity(c.entity, snap.serverframe);
        if (seen) {
            s = seen->current.origin;
            Forward(seen->current.angles, fwd);
            facing = fwd;
            use = true;
        }
        score_in_t in = {s, facing, use, VisibleFrom(s, p, eye) != 0, seen || c.serverframe == snap.serverframe,
                         static_cast<float>(Age(c.time)), false, false, blood, blood_yaw};
        // Kinds marked melee are rejected beyond 160 units and gain 18 points inside 120; those
        // marked explosive are rejected beyond 180 and miss the 20-point bonus.
        if (with_kind) {
            in.melee = c.kind == 20 || c.kind == 21 || c.kind == 24 || c.kind == 25;
            in.explosive = c.kind == 7 || c.kind == 8;
        }
        float yaw = 0;
        best.Offer(ScoreSource(p, in, &yaw), yaw);
    }
}

// Calls fn for the snapshot's entities except the local player. The index runs on past the ring's
// end and the mask wraps it, which relies on the mask being a power of two less one: with mask
// 1023, index 1025 reads slot 1.
template <typename Fn>
void ForFrameEntities(Fn fn)
{
    if (snap.num_entities <= 0 || cl_parse_entities.ring.empty()) return;
    for (int i = 0; i < snap.num_entities; i++) {
        const ent_state_t& s =
            cl_parse_entities.ring[(snap.first_entity + static_cast<unsigned>(i)) & static_cast<unsigned>(cl_parse_entities.mask)];
        if (s.number != LocalEntity()) fn(s);
    }
}

float Distance(const vec3_t a, const vec3_t b)
{
    vec3_t d;
    Vec3_Subtract(a, b, d);
    return Vec3_Magnitude(d);
}

// p0 and p1 are the outer corners at the screen edge with alphas a0 and a1; p2 and p3 are the
// inner corners behind p1 and p0, where the gradient reaches alpha 0.
void DrawSegment(const float* p0, const float* p1, const float* p2, const float* p3, float a0, float a1)
{
    const ref_export_t& r = re();
    if (r.Draw_GradientQuad) {
        const float corners[8] = {p0[0], p0[1], p1[0], p1[1], p2[0], p2[1], p3[0], p3[1]};
        const float colours[16] = {0.96f, 0.07f, 0.05f, a0, 0.96f, 0.07f, 0.05f, a1, 0.72f, 0.02f, 0.02f, 0, 0.72f, 0.02f, 0.02f, 0};
        r.Draw_GradientQuad(corners, colours);
        return;
    }
    if (!r.Draw_FillColor) return;
    // Without gradient quads the segment becomes four solid rectangles from the edge inward, at
    // 0.875, 0.625, 0.375 and 0.125 of the mean alpha.
    for (int i = 0; i < 4; i++) {
        const float t0 = static_cast<float>(i) / 4, t1 = static_cast<float>(i + 1) / 4;
        const float q[2] = {p0[0] + t0 * (p3[0] - p0[0]), p0[1] + t0 * (p3[1] - p0[1])};
        const float rr[2] = {p1[0] + t1 * (p2[0] - p1[0]), p1[1] + t1 * (p2[1] - p1[1])};
        const float alpha = (1 - (t0 + t1) / 2) * (a0 + a1) / 2;
        if (alpha <= 0.005f) continue;
        // The extra pixel keeps a rectangle visible when its two corners share a row or column.
        r.Draw_FillColor(static_cast<int>(std::min(q[0], rr[0])), static_cast<int>(std::min(q[1], rr[1])),
                         static_cast<int>(std::fabs(rr[0] - q[0]) + 1), static_cast<int>(std::fabs(rr[1] - q[1]) + 1), 0.94f,
                         0.06f, 0.04f, alpha);
    }
}

// Weighs a point of the screen border, in -1..1 coordinates with y down, against direction r,
// where 0 is up and positive is right. The cosine between them is cut at 0.18, about 80 degrees,
// then rescaled and sharpened: for r = 0 the middle of the top edge gives 1 and a top corner about
// 0.38.
float EdgeWeight(const float* q, float r)
{
    const float l = std::sqrt(q[0] * q[0] + q[1] * q[1]);
    if (l < 0.00001f) return 0;
    const float c = -std::cos(r) * q[1] / l + std::sin(r) * q[0] / l;
    if (c <= 0.18f) return 0;
    return std::pow(std::min(1.0f, (c - 0.18f) / 0.82f), 2.2f);
}

// Shows the cue at a chosen angle to the right of the view, in degrees: 90 lights the right edge
// and no argument the top.
void HurtTest_f()
{
    const float off = Cmd_ArgCount() > 1 ? static_cast<float>(std::atof(Cmd_ArgAt(1))) : 0;
    cl_hurt_indicator.yaw = CL_NormalizeAngle180(cl_refdef.viewangles[1] - off);
    cl_hurt_indicator.start = cls.realtime;
    cl_hurt_indicator.strength = 0.95f;
    cl_hurt_indicator.active = 1;
}

}  // namespace

// Brings an angle into the range above -180 up to and including 180: 270 becomes -90, and -180
// becomes 180.
float CL_NormalizeAngle180(float a)
{
    a = std::fmod(a, 360.0f);
    if (a > 180) a -= 360;
    else if (a <= -180) a += 360;
    return a;
}

void CL_HurtStartup()
{
    Cvar_FindOrCreate("cl_hurt_indicator", "1", CVAR_SAVED);
    Cvar_FindOrCreate("cl_hurt_debug", "0", 0);
    Cmd_AddCommand("cl_hurt_test", HurtTest_f);
}

void CL_HurtReset()
{
    std::memset(ring, 0, sizeof ring);
    ring_index = 0;
    cl_hurt_indicator = {};
    snap = {};
    // Left as it was, a frame that happened to carry the same number after the reset would be
    // skipped.
    last_processed = -1;
    prev_health = 0;
    std::memset(prev_armour, 0, sizeof prev_armour);
    have_prev = 0;
    // Far enough back that the 260 ms wait after an own shot is already over at realtime 0.
    cl_last_own_shot = -10000;
}

const hurt_cue_t* CL_HurtCues() { return ring; }

// Overwrites the oldest slot once the ring is full.
void CL_HurtRecordThreat(const hurt_cue_t& cue)
{
    ring[ring_index] = cue;
    ring_index = (ring_index + 1) % HURT_CUES;
}

// The entity stays 0, so SeenEntity finds nothing for such a cue and its recorded origin stands.
void CL_HurtRecordPoint(int cue_class, const vec3_t origin, const float* dir)
{
    hurt_cue_t c = {};
    c.cls = cue_class;
    c.time = cls.realtime;
    c.serverframe = cl.frame.serverframe;
    Vec3_Copy(origin, c.origin);
    if (dir) {
        Vec3_Copy(dir, c.dir);
        c.has_dir = 1;
    }
    CL_HurtRecordThreat(c);
}

void CL_HurtRecordExplosion(const float* origin)
{
    if (Active() && origin) CL_HurtRecordPoint(HURT_CUE_EXPLOSION, origin, nullptr);
}

// Own shots go into cl_last_own_shot instead of the ring, which holds back the view-kick guess in
// CL_Hurt. The three ignored kinds leave before that, so they do not touch the stamp either.
void CL_HurtRecordMuzzle(int entity, const float* origin, const float* angles, int kind, int own)
{
    if (!Active() || kind == 9 || kind == 10 || kind == 11) return;
    if (own || entity == LocalEntity()) {
        cl_last_own_shot = cls.realtime;
        return;
    }
    // The shooter must have been updated within the last four server frames, or its flash is
    // dropped.
    if (!origin || !SeenEntity(entity, cl.frame.serverframe - 4)) return;
    hurt_cue_t c = {};
    c.cls = HURT_CUE_MUZZLE;
    c.time = cls.realtime;
    c.serverframe = cl.frame.serverframe;
    c.entity = entity;
    c.kind = kind;
    Vec3_Copy(origin, c.origin);
    if (angles) {
        Forward(angles, c.dir);
        c.has_dir = 1;
    }
    CL_HurtRecordThreat(c);
}

// Nonzero means the sound may come from an attack. Without a name the channel alone decides.
int CL_HurtClassifySound(int channel, const char* name)
{
    if (!name || !name[0]) return channel == 1;
    auto has = [name](std::initializer_list<const char*> words) {
        for (const char* w : words) {
            const size_t n = std::strlen(w);
            // Tries each word at each position without regard to case, so a short word such as
            // "ric" also matches inside "electric".
            for (const char* p = name; *p; p++)
                if (strncasecmp(p, w, n) == 0) return true;
        }
        return false;
    };
    // Rejections come first and beat both the channel and the attack words: "weapons/shell_land"
    // gives 0 because of "land".
    if (has({"pain", "death", "drown", "step", "land", "jump", "bullethit", "ric", "pickup", "item", "cash"})) return 0;
    if (channel == 1) return 1;
    return has({"weapons/", "flame", "swing", "melee", "bite", "punch", "shot", "pistol", "machg", "hmg", "rl_fire", "gl_fire"}) ? 1 : 0;
}

void CL_HurtRecordSound(int entity, int channel, const char* name, const float* fixed_origin)
{
    // The low three bits hold the channel number, so channel 9 is classified as 1.
    if (!Active() || entity == LocalEntity() || !CL_HurtClassifySound(channel & 7, name)) return;
    hurt_cue_t c = {};
    c.cls = HURT_CUE_SOUND;
    c.time = cls.realtime;
    c.serverframe = cl.frame.serverframe;
    c.entity = entity;
    // A fixed origin brings no direction; otherwise position and facing come from the entity, and
    // the sound is dropped if that was not updated within four server frames.
    if (fixed_origin) {
        Vec3_Copy(fixed_origin, c.origin);
    } else {
        const cl_entity_t* seen = SeenEntity(entity, cl.frame.serverframe - 4);
        if (!seen) return;
        Vec3_Copy(seen->current.origin, c.origin);
        Forward(seen->current.angles, c.dir);
        c.has_dir = 1;
    }
    CL_HurtRecordThreat(c);
}

// If two frames arrive before CL_Hurt runs, the later one replaces the earlier. No loss goes
// missing, because the baseline still dates from the last frame CL_Hurt handled.
void CL_HurtTakeSnapshot(const cl_frame_t& frame)
{
    if (!frame.valid || !Active() || frame.serverframe == last_processed) return;
    snap.pending = 1;
    snap.serverframe = frame.serverframe;
    snap.first_entity = frame.parse_entities;
    snap.num_entities = frame.num_entities;
    for (int i = 0; i < 3; i++) {
        // The frame carries eighths of a unit: 800 becomes 100.
        snap.origin[i] = static_cast<float>(frame.origin32[i]) * 0.125f;
        snap.velocity[i] = static_cast<float>(frame.velocity32[i]) * 0.125f;
    }
    snap.ps = frame.playerinfo;
}

// Handles one snapshot at most once: reads the values, decides whether this was damage, then looks
// for a direction.
void CL_Hurt()
{
    if (!snap.pending || !Active()) return;
    snap.pending = 0;
    if (snap.serverframe == last_processed) return;
    last_processed = snap.serverframe;
    const playerinfo_t& ps = snap.ps;
    const int h = ps.stats[1];
    const int fl = ps.stats[15] & 3;
    int armour[3];
    for (int i = 0; i < 3; i++) {
        const int v = ps.stats[4 + i];
        // Values above 1024 carry an offset that is taken off, so 1100 reads as 76. Anything
        // outside 0 to 200 after that counts as no armour.
        const int w = v > 1024 ? v - 1024 : v;
        armour[i] = v > 0 && w >= 0 && w <= 200 ? w : 0;
    }
    // Runs on each way out from here on, so that the next frame is compared with this one and old
    // damage is not reported twice.
    auto keep = [&] {
        prev_health = h;
        std::memcpy(prev_armour, armour, sizeof armour);
        have_prev = 1;
    };
    if (ps.move.move_type == MOVE_NOCLIP) {
        keep();
        return;
    }
    // Has to be worked out before keep() overwrites prev_health.
    const bool compare = have_prev && prev_health >= 1;
    int health_loss = 0, armour_loss = 0;
    if (compare) {
        health_loss = h < prev_health ? prev_health - h : 0;
        // Slots are compared one by one so that a gain cannot hide a loss: going from 50, 0, 0 to
        // 30, 100, 0 still counts as 20 lost.
        for (int i = 0; i < 3; i++)
            if (armour[i] < prev_armour[i]) armour_loss += prev_armour[i] - armour[i];
    }
    // Coming back to life ends the glow left over from the death.
    if (have_prev && prev_health <= 0 && h > 0) {
        cl_hurt_indicator.active = 0;
        keep();
        return;
    }
    keep();
    if (!compare && h <= 0) return;
    // Any of the two flash bits is enough by itself. An armour drop above 150 is not taken as
    // damage unless health or the flash bits confirm it.
    if (!(fl != 0 || health_loss >= 1 || (armour_loss >= 1 && armour_loss <= 150))) return;

    const float* p = snap.origin;
    vec3_t eye;
    Vec3_Add(p, ps.viewoffset, eye);
    // With no view height in the frame, assume an eye 22 units above the origin.
    if (ps.viewoffset[2] == 0) eye[2] = p[2] + 22;

    // Blood near the player points back along the hit.
    bool blood = false;
    float blood_yaw = 0;
    int blood_priority = 0;
    const vec3_t chest = {p[0], p[1], p[2] + 16};
    for (const hurt_cue_t& c : ring) {
        if ((c.cls != HURT_CUE_HIT && c.cls != HURT_CUE_SPRAY) || c.time <= 0 || Age(c.time) > 160) continue;
        if (Distance(c.origin, chest) > 58) continue;
        float w[2];
        const bool directed = c.cls == HURT_CUE_HIT && c.has_dir;
        // A hit with a direction uses that direction itself; other blood uses its offset from the
        // player, which must then be at least 3 units long horizontally.
        if (directed) {
            w[0] = 64 * c.dir[0];
            w[1] = 64 * c.dir[1];
        } else {
            w[0] = c.origin[0] - p[0];
            w[1] = c.origin[1] - p[1];
        }
        if (w[0] * w[0] + w[1] * w[1] < (directed ? 1.0f : 9.0f)) continue;
        // Runs from 1 to 3: a directed hit outranks a spray of equal age, and being from the
        // snapshot's frame adds one. On a tie the first in the ring stays.
        const int priority = (directed ? 2 : 1) + (c.serverframe == snap.serverframe ? 1 : 0);
        if (priority > blood_priority) {
            blood_priority = priority;
            blood_yaw = YawOf(w[0], w[1]);
            blood = true;
        }
    }

    const char* source = nullptr;
    float yaw = 0;
    best_t best;
    for (const hurt_cue_t& c : ring) {
        if (c.cls != HURT_CUE_EXPLOSION || c.time <= 0 || Age(c.time) > 160) continue;
        const float d = Distance(c.origin, p);
        const float dx = c.origin[0] - p[0], dy = c.origin[1] - p[1];
        if (d > 380 || dx * dx + dy * dy < 1) continue;
        const vec3_t lifted = {c.origin[0], c.origin[1], c.origin[2] + 10};
        const int vis = CanSee(lifted, eye);
        // A blast behind cover still counts within 220 units.
        if (!vis && d > 220) continue;
        // Nearness dominates: a visible blast 100 units away in the same frame scores 300 + 120 +
        // 60 = 480.
        best.Offer(400 - d + (c.serverframe == snap.serverframe ? 120.0f : 0.0f) + (vis ? 60.0f : 0.0f), YawOf(dx, dy));
    }
    if (best.score > 0) source = "explosion";
    // The first class with a result wins and the later ones are skipped, so best is still empty at
    // the start of each pass and scores of different classes are not compared.
    if (!source) {
        ShooterPass(HURT_CUE_MUZZLE, p, eye, blood, blood_yaw, true, best);
        if (best.score > 0) source = "muzzle";
    }
    if (!source) {
        ForFrameEntities([&](const ent_state_t& s) {
            // Looks at flagged entities themselves, not at cues, so they are scored as fresh with
            // age 0.
            if (!(s.render_flags2 & 0x800) || Distance(s.origin, p) > 512 || !VisibleFrom(s.origin, p, eye)) return;
            vec3_t fwd;
            Forward(s.angles, fwd);
            const score_in_t in = {s.origin, fwd, true, true, true, 0, false, false, blood, blood_yaw};
            float y = 0;
            best.Offer(ScoreSource(p, in, &y), y);
        });
        if (best.score > 0) source = "flame";
    }
    if (!source) {
        ShooterPass(HURT_CUE_SOUND, p, eye, blood, blood_yaw, false, best);
        if (best.score > 0) source = "sound";
    }
    if (source) {
        yaw = best.yaw;
    } else if (h <= 0) {
        yaw = CL_NormalizeAngle180(ps.viewangles[1]);
        source = "killer_yaw";
    } else if (blood) {
        yaw = blood_yaw;
        source = "blood";
    }
    if (!source) {
        const int max_clients = cl.caps.max_clients > 0 ? cl.caps.max_clients : 256;
        ForFrameEntities([&](const ent_state_t& s) {
            // Leaves out non-solid entities, and those numbered above the client range unless they
            // have model parts.
            if (s.solid == 0 || (s.number > max_clients && s.part_count == 0)) return;
            if (Distance(s.origin, p) > 140 || !VisibleFrom(s.origin, p, eye)) return;
            vec3_t d, fwd;
            Vec3_Subtract(s.origin, p, d);
            const float hh = std::sqrt(d[0] * d[0] + d[1] * d[1]), r = Vec3_Magnitude(d);
            if (hh < 2 || r > 160) return;
            Forward(s.angles, fwd);
            // The 130 matches ScoreSource's 110 for a fresh source plus 20 for a non-explosive
            // one.
            float score = Facing(d, hh, r, fwd, true) + 130 + (r < 120 ? 18.0f : 0.0f) - 0.012f * r;
            best.Offer(std::max(1.0f, score), YawOf(d[0], d[1]));
        });
        if (best.score > 0) {
            yaw = best.yaw;
            source = "melee_ent";
        }
    }
    // Last guess from the frame alone: the view kick. It waits 260 ms after an own shot, whose
    // recoil could be mistaken for a hit.
    if (!source && cls.realtime - cl_last_own_shot >= 260) {
        const float y = ps.viewangles[1] * kDeg;
        // fo is the speed along the view yaw and ri the speed to its right; the next line removes
        // the tilt that goes with that movement from the kick.
        const float fo = snap.velocity[0] * std::cos(y) + snap.velocity[1] * std::sin(y);
        const float ri = snap.velocity[0] * std::sin(y) - snap.velocity[1] * std::cos(y);
        const float kp = ps.kick_angles[0] - 0.002f * fo, kr = ps.kick_angles[2] - 0.005f * ri;
        const float m = std::sqrt(kp * kp + kr * kr);
        const float speed = std::sqrt(snap.velocity[0] * snap.velocity[0] + snap.velocity[1] * snap.velocity[1]);
        // Faster movement demands a stronger kick: 0.18 when nearly still, 1.36 at 300 units per
        // second.
        const float threshold = speed < 20 ? 0.18f : 0.0032f * speed + 0.4f;
        if (m >= threshold) {
            // An upward kick (negative pitch) reads as ahead, a downward one as behind, and
            // positive roll as from the right.
            yaw = CL_NormalizeAngle180(ps.viewangles[1] - std::atan2(kr, -kp) / kDeg);
            source = "kick";
        }
    }
    // Damage without a direction restarts a glow that is still running and keeps its yaw.
    if (!source && cl_hurt_indicator.active && cls.realtime - cl_hurt_indicator.start < kIndicatorMs) {
        yaw = cl_hurt_indicator.yaw;
        source = "sustain";
    }
    if (Cvar_ValueOf("cl_hurt_debug") != 0)
        Com_PrintArea(LOG_AREA_CLIENT, "CL_Hurt: sf=%d hp=%d(-%d) arm=-%d fl=%d kick=(%.2f,%.2f) vel=(%.0f,%.0f) -> %s yaw=%.1f rel=%.1f\n",
                      snap.serverframe, h, health_loss, armour_loss, fl, static_cast<double>(ps.kick_angles[0]),
                      static_cast<double>(ps.kick_angles[2]), static_cast<double>(snap.velocity[0]),
                      static_cast<double>(snap.velocity[1]), source ? source : "none", static_cast<double>(yaw),
                      source ? static_cast<double>(CL_NormalizeAngle180(cl_refdef.viewangles[1] - yaw)) : 999.0);
    if (!source) return;
    cl_hurt_indicator.yaw = yaw;
    cl_hurt_indicator.start = cls.realtime;
    // Grows with the loss: 20 points give 0.89, and from 30 points on it stays at 1.
    cl_hurt_indicator.strength = h <= 0 ? 1 : std::min(1.0f, 0.65f + 0.012f * static_cast<float>(health_loss + armour_loss));
    cl_hurt_indicator.active = 1;
}

void CL_HurtDrawIndicator()
{
    const cvar_t* enabled = Cvar_FindOrCreate("cl_hurt_indicator", "1", CVAR_SAVED);
    if (enabled->value == 0 || !cl_hurt_indicator.active || !Active()) return;
    // As an unsigned value, a start later than realtime becomes huge and ends the glow below.
    const unsigned e = static_cast<unsigned>(cls.realtime - cl_hurt_indicator.start);
    if (e > kIndicatorMs - 1) {
        cl_hurt_indicator.active = 0;
        return;
    }
    const float fe = static_cast<float>(e);
    float a = 0;
    // Starts at 55%, is full at 35 ms, then falls along a curve; halfway through the fade about
    // 32% is left.
    if (cl_hurt_indicator.strength > 0)
        a = std::min(1.0f, cl_hurt_indicator.strength) *
            (e < 35 ? 0.55f + 0.45f * fe / 35 : std::pow(1 - std::min(1.0f, (fe - 35) / 1415), 1.65f));
    const float alpha = 0.8f * a;
    if (alpha <= 0.004f) return;
    // Worked out anew on each draw, so the glow moves along the edge while the player turns.
    const float r = CL_NormalizeAngle180(cl_refdef.viewangles[1] - cl_hurt_indicator.yaw) * kDeg;
    const float w = static_cast<float>(viddef.width), hgt = static_cast<float>(viddef.height);
    // 151 pixels on a 1920 by 1080 screen; the minimum of 36 takes over when the shorter side is
    // 257 or less.
    const float depth = std::max(36.0f, 0.14f * std::min(w, hgt));
    for (int k = 0; k < 4; k++)
        for (int j = 0; j < 20; j++) {
            const float u0 = 2.0f * static_cast<float>(j) / 20, u1 = 2.0f * static_cast<float>(j + 1) / 20;
            float pa[2], pb[2];
            // Walks clockwise along top, right, bottom and left in -1..1 coordinates, so
            // neighbouring segments share their end points.
            switch (k) {
            case 0: pa[0] = u0 - 1, pa[1] = -1, pb[0] = u1 - 1, pb[1] = -1; break;
            case 1: pa[0] = 1, pa[1] = u0 - 1, pb[0] = 1, pb[1] = u1 - 1; break;
            case 2: pa[0] = 1 - u0, pa[1] = 1, pb[0] = 1 - u1, pb[1] = 1; break;
            default: pa[0] = -1, pa[1] = 1 - u0, pb[0] = -1, pb[1] = 1 - u1; break;
            }
            const float wa = EdgeWeight(pa, r), wb = EdgeWeight(pb, r);
            if (wa <= 0.002f && wb <= 0.002f) continue;
            const float sa[2] = {(pa[0] / 2 + 0.5f) * w, (pa[1] / 2 + 0.5f) * hgt};
            const float sb[2] = {(pb[0] / 2 + 0.5f) * w, (pb[1] / 2 + 0.5f) * hgt};
            // The band narrows to 42% of its depth where the weight falls to 0.
            const float da = (0.42f + 0.58f * wa) * depth, db = (0.42f + 0.58f * wb) * depth;
            // Shifting by the point's own coordinates moves it toward the centre, so two edges
            // that meet in a corner get the same inner point and leave no gap.
            const float ib[2] = {sb[0] - db * pb[0], sb[1] - db * pb[1]};
            const float ia[2] = {sa[0] - da * pa[0], sa[1] - da * pa[1]};
            DrawSegment(sa, sb, ib, ia, wa * alpha, wb * alpha);
        }
}
