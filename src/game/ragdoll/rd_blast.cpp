// The death blast on a ragdoll body: an explosion that kills a character the plug-in takes
// blows apart only the limbs inside the blast (a sphere or an upright ellipsoid), one per body
// region, each with one gib; a blast that comes before the limbs are known waits a few frames.
#include <cmath>
#include <cstring>

#include "game/ragdoll/rd_local.h"

namespace {

// Sizes the per-region arrays below, which are indexed by what RegionOf returns, 0 to 4.
constexpr int REGIONS = 5;
// A blast noted in frame 100 is still tried in frame 110 and dropped in frame 111.
constexpr uint32_t BLAST_WAIT_FRAMES = 10;

// The two numbers are the starting radii handed to the parser along with the cvar, and the
// fallback text spells the same values, so change them together.
struct radius_row_t {
    int cause;
    const char* cvar;
    const char* fallback;
    float horizontal, vertical;
};

const radius_row_t radius_rows[] = {
    {KILL_GRENADE_SPLASH, "cl_ragdoll_gibradius_grenade_launcher", "85", 85, 85},
    {KILL_ROCKET, "cl_ragdoll_gibradius_bazooka", "80 30", 80, 30},
    {KILL_ROCKET_SPLASH, "cl_ragdoll_gibradius_bazooka", "80 30", 80, 30},
};

// Set only while G_RagdollBlastLimbs is gibbing, so that G_RagdollGibCount and G_RagdollLimbCentre
// can tell a blast's gibs from others. The limb copy beside it is meaningful only while this
// pointer is set.
edict_t* blast_body;
ragdoll_limb_set_t blast_limbs;

// The blast region of a capsule: 0 head, 1 and 2 upper and lower body, 3 and 4 upper and lower
// legs; -1 for limbs a blast never blows.
int RegionOf(const ragdoll_capsule_t& c)
{
    if (c.part == PART_HEAD)
        return 0;
    // Objects 1 to 3 form the first half and 4 to 6 the second. A leg capsule with object 5 gives
    // half 1 and so region 4.
    int half = c.object >= 1 && c.object <= 3 ? 0 : c.object >= 4 && c.object <= 6 ? 1 : -1;
    if (half < 0)
        return -1;
    return c.part == PART_BODY ? 1 + half : c.part == PART_LEGS ? 3 + half : -1;
}

bool StillDead(const edict_t* e) { return e->health < 1 && e->dead_state == DEAD && e->damage_mode == 1; }

}  // namespace

// Returns the squared distance from the point p0 + s*d to an ellipsoid centred on the origin, or 0
// when the point is inside. Outside, it solves for the multiplier l that puts the nearest point on
// the surface. With radii 80 and 30 and the point (0, 0, 60), l is 900, the nearest point is (0,
// 0, 30) and the result is 900.
double G_RagdollEllipsoidDistance(const double p0[3], const double d[3], double s, double rh, double rv,
                                  double point[3], double nearest[3])
{
    double e[3] = {rh, rh, rv};
    double q = 0;
    for (int i = 0; i < 3; i++) {
        point[i] = p0[i] + s * d[i];
        if (e[i] > 0)
            q += point[i] * point[i] / (e[i] * e[i]);
    }
    if (q <= 1) {
        for (int i = 0; i < 3; i++)
            nearest[i] = point[i];
        return 0;
    }
    auto sum = [&](double l, double* derivative) {
        double f = 0, df = 0;
        for (int i = 0; i < 3; i++) {
            if (e[i] <= 0)
                continue;
            double den = e[i] * e[i] + l, t = point[i] * e[i] / den;
            f += t * t;
            df += -2 * t * t / den;
        }
        if (derivative)
            *derivative = df;
        return f;
    };
    // At this upper bound the sum can't exceed 1, and at 0 it is above 1 because the point is
    // outside, so the root is bracketed from the start.
    double lo = 0, hi = std::fabs(point[0]) * rh + std::fabs(point[1]) * rh + std::fabs(point[2]) * rv;
    double l = 0.5 * (lo + hi);
    for (int step = 0; step < 32 && hi - lo > (hi + 1) * 1e-13; step++) {
        double df;
        double f = sum(l, &df);
        if (f > 1)
            lo = l;
        else
            hi = l;
        // A Newton step is taken only if it lands inside the bracket; otherwise the bracket is
        // halved, so the search can't run away.
        double next = df < 0 ? l - (f - 1) / df : -1;
        l = next > lo && next < hi ? next : 0.5 * (lo + hi);
    }
    double dist = 0;
    for (int i = 0; i < 3; i++) {
        // Using hi, the side where the sum is at most 1, keeps the result on the surface or just
        // inside it.
        nearest[i] = e[i] > 0 ? point[i] * e[i] * e[i] / (e[i] * e[i] + hi) : 0;
        dist += (point[i] - nearest[i]) * (point[i] - nearest[i]);
    }
    return dist;
}

// Tells whether a capsule touches the blast and gives the contact point in world space with its
// distance from the blast centre. Equal radii go through the shared nearest-limb search; unequal
// ones minimise the ellipsoid distance along the capsule's axis.
bool G_RagdollCapsuleInBlast(const ragdoll_capsule_t* c, const float* blast, float rh, float rv, float* contact,
                             float* distance)
{
    double r = c->radius;
    if (rh == rv) {
        ragdoll_limb_set_t one{};
        one.count = 1;
        one.capsules[0] = *c;
        float d = G_RagdollNearestOnLimbs(&one, blast, contact);
        *distance = d;
        return d < RD_FLT_MAX && rh >= d;
    }
    double a[3], b[3];
    for (int i = 0; i < 3; i++) {
        a[i] = static_cast<double>(c->a[i]) - blast[i];
        b[i] = static_cast<double>(c->b[i]) - blast[i];
        double lo = std::fmin(a[i], b[i]) - r, hi = std::fmax(a[i], b[i]) + r;
        double reach = i < 2 ? rh : rv;
        // Cheap box test: a capsule wholly beyond the reach on one axis can't touch the ellipsoid.
        if (hi < -reach || lo > reach)
            return false;
    }
    double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, P[3], Q[3];
    auto g = [&](double s) { return G_RagdollEllipsoidDistance(a, d, s, rh, rv, P, Q); };
    double lo = 0, hi = 1;
    // Golden-section search. The squared distance to a convex shape is convex along a line, so
    // dropping the worse side never loses the minimum. Each step keeps about 0.618 of the range,
    // which gets below 1e-8 in 39 steps.
    for (int step = 0; step < 48 && hi - lo >= 1e-8; step++) {
        double m1 = lo + (hi - lo) * 0.3819660112501051, m2 = lo + (hi - lo) * 0.6180339887498949;
        if (g(m1) <= g(m2))
            hi = m2;
        else
            lo = m1;
    }
    double best = RD_FLT_MAX, bp[3] = {}, bq[3] = {};
    // The search closes in on an end without reaching it, so both ends are tried as well. Each
    // call to g overwrites P and Q, hence the copies of the best pair.
    for (double s : {0.5 * (lo + hi), 0.0, 1.0}) {
        double v = g(s);
        if (v < best) {
            best = v;
            std::memcpy(bp, P, sizeof bp);
            std::memcpy(bq, Q, sizeof bq);
        }
    }
    if (best > r * r + (r * r + 1) * 1e-7)
        return false;
    // Moves from the axis point towards the ellipsoid by the capsule's radius, which gives a
    // contact on the limb's surface. When the axis itself is inside the blast there is no
    // direction to follow, and the axis point is used.
    double k = best <= 1e-20 ? 0 : r / std::sqrt(best);
    double len2 = 0;
    for (int i = 0; i < 3; i++) {
        double off = bp[i] + (bq[i] - bp[i]) * k;
        contact[i] = static_cast<float>(blast[i] + off);
        len2 += off * off;
    }
    *distance = static_cast<float>(std::sqrt(len2));
    return true;
}

// Gibs the nearest unobstructed limb of each region. False means the limbs are not available yet
// and the caller may try again; true means the blast is finished, even if nothing was hit or the
// radii were unusable.
bool G_RagdollBlastLimbs(edict_t* body, const vec3_t point, float rh, float rv, int first)
{
    int health = body->health;
    if (!RD_Finite(rh) || !RD_Finite(rv) || rh < 0 || rv < 0 || (rh == 0 && rv == 0))
        return true;
    ragdoll_limb_set_t set;
    if (!(first ? G_RagdollLimbsAtDeath(body, &set) : G_RagdollLimbs(body, &set)))
        return false;
    int best[REGIONS];
    float best_distance[REGIONS];
    vec3_t best_dir[REGIONS];
    for (int k = 0; k < REGIONS; k++) {
        best[k] = -1;
        best_distance[k] = RD_FLT_MAX;
    }
    for (uint32_t k = 0; k < set.count; k++) {
        const ragdoll_capsule_t& c = set.capsules[k];
        int region = RegionOf(c);
        vec3_t contact;
        float distance;
        // The distance is compared before the trace, so limbs that can't win cost no trace.
        if (region < 0 || !G_RagdollCapsuleInBlast(&c, point, rh, rv, contact, &distance) ||
            !(distance < best_distance[region]))
            continue;
        trace_result_t tr = gi.trace(point, nullptr, nullptr, contact, nullptr, MASK_SOLID);
        if (tr.allsolid || tr.startsolid || !(tr.fraction >= 1.0f || tr.ent == body))
            continue;   // a wall stands between the blast and the limb
        // Recorded only after the trace passes, so a limb behind a wall doesn't keep a farther
        // visible one from being chosen.
        best[region] = static_cast<int>(k);
        best_distance[region] = distance;
        // The gib's direction runs from the blast to the middle of the capsule, not to the contact
        // point.
        for (int i = 0; i < 3; i++)
            best_dir[region][i] = (c.a[i] + c.b[i]) * 0.5f - point[i];
    }
    bool blown = false;
    for (int region = 0; region < REGIONS; region++) {
        if (best[region] < 0)
            continue;
        // Done once, before the first gib, because gib code that asks for a count or a limb centre
        // must already find this body and its limbs.
        if (!blown) {
            blast_body = body;
            blast_limbs = set;
            ragdoll_limb_set_t all;
            if (first && G_RagdollAllLimbs(body, &all))
                blast_limbs = all;
            blown = true;
        }
        const ragdoll_capsule_t& c = set.capsules[best[region]];
        Vec3_MakeUnit(best_dir[region]);
        G_GibBodyPart(body, static_cast<int>(c.part), static_cast<int>(c.object), best_dir[region]);
    }
    blast_body = nullptr;
    // Gibbing must leave no mark on the health, which later checks such as StillDead read.
    body->health = health;
    // Passing 0 reports a body that changed after its death, so a queued record gets its new
    // hidden objects.
    if (blown)
        G_RagdollDeath(body, 0);
    return true;
}

// Filters a damage event down to a blast on a freshly dead, plug-in-held body, reads the radii and
// blows the limbs. If they are not known yet, the blast is stored in the body's slot for
// G_RagdollRetryBlasts.
void G_RagdollDeathBlast(edict_t* body, edict_t* inflictor, int damage, int dflags, int cause, int first)
{
    int n = RD_EntityNumber(body);
    // The friendly-fire bit is removed so that the cause can match a table row.
    int cause_only = cause & ~KILL_FRIENDLY_FIRE;
    if (!n || !rd_session.enabled || damage <= 0 || !((dflags & DMGF_AREA) || cause_only == KILL_ROCKET) || !inflictor ||
        !RD_FiniteVec(inflictor->state.origin) || !StillDead(body) || rd_session.slots[n].death_state != 1 ||
        !G_RagdollClassOf(body))
        return;
    const radius_row_t* row = nullptr;
    for (const radius_row_t& r : radius_rows)
        if (r.cause == cause_only)
            row = &r;
    if (!row)
        return;
    float radii[2] = {row->horizontal, row->vertical};
    G_RagdollParsePair(gi.cvar_find_or_create(row->cvar, row->fallback, 1), false, radii);
    ragdoll_handle_t handle;
    // Setting both radii to 0 turns the effect off for that weapon.
    if ((radii[0] == 0 && radii[1] == 0) || !RD_CurrentHandle(body, &handle))
        return;
    if (!G_RagdollBlastLimbs(body, inflictor->state.origin, radii[0], radii[1], first)) {
        // One slot per entity: a later blast that also has to wait replaces the earlier one.
        rd_deferred_blast_t& b = rd_blasts[n];
        b.handle = handle;
        b.frame = rd_session.frame;
        b.active = 1;
        Vec3_Copy(inflictor->state.origin, b.point);
        b.horizontal = radii[0];
        b.vertical = radii[1];
        b.first_death = first;
        return;
    }
    if (first)
        if (ragdoll_death_t* queued = G_RagdollFindQueuedDeath(&handle))
            for (int p = 0; p < 3; p++)
                queued->part_hidden[p] = body->state.parts[p].hidden_objects;
}

// Runs the stored blasts again. An entry survives only while its body is unchanged and its limbs
// are still unknown.
void G_RagdollRetryBlasts()
{
    int last = g_export.num_edicts < RAGDOLL_ENTITY_SLOTS ? g_export.num_edicts : RAGDOLL_ENTITY_SLOTS;
    for (int n = 1; n < last; n++) {
        rd_deferred_blast_t& b = rd_blasts[n];
        if (!b.active)
            continue;
        edict_t* body = &g_edicts[n];
        ragdoll_handle_t now;
        // The order matters: the frame comparison guards the subtraction, and the handle check
        // keeps a blast off a new entity that reuses the slot. The last term does the actual work,
        // and its false result is what keeps the entry.
        bool keep = rd_session.frame >= b.frame && rd_session.frame - b.frame <= BLAST_WAIT_FRAMES &&
                    RD_CurrentHandle(body, &now) && G_RagdollHandlesEqual(&now, &b.handle) && StillDead(body) &&
                    !G_RagdollBlastLimbs(body, b.point, b.horizontal, b.vertical, b.first_death);
        if (!keep)
            b.active = 0;
    }
}

// Limits a limb to one gib during a blast and passes the caller's count through at other times.
int G_RagdollGibCount(edict_t* ent, int count) { return ent && ent == blast_body ? 1 : count; }

// Finds where a gib of the given part and object should appear. During a blast it reads the limbs
// captured beforehand instead of asking again.
bool G_RagdollLimbCentre(edict_t* ent, int part, int object, vec3_t out)
{
    ragdoll_limb_set_t own;
    const ragdoll_limb_set_t* set = nullptr;
    if (ent && ent == blast_body)
        set = &blast_limbs;
    else if (G_RagdollAllLimbs(ent, &own))
        set = &own;
    if (!set || !set->count)
        return false;
    for (uint32_t k = 0; k < set->count; k++) {
        const ragdoll_capsule_t& c = set->capsules[k];
        if (static_cast<int>(c.part) == part && static_cast<int>(c.object) == object) {
            for (int i = 0; i < 3; i++)
                out[i] = (c.a[i] + c.b[i]) * 0.5f;
            return true;
        }
    }
    // No capsule matches this part and object, so the centre of the whole body stands in, and the
    // call still succeeds.
    Vec3_Copy(set->centre, out);
    return true;
}
