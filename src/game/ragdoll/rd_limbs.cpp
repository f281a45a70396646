// Ragdoll bodies as shots see them: the limbs (capsules) the plug-in gives for a body, the
// per-frame cache of every body's limbs, the shot trace that tests a swept sphere against those
// capsules instead of the bodies' entity boxes, the limb hit record, and the per-weapon kick table.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/ragdoll/rd_local.h"

namespace {

// Answers where the limbs of a dead ragdoll body are and whether a shot or a point meets them.
// G_RagdollQueryLimbs asks the plug-in's hooks for a body's capsules, checks them and drops those
// of hidden objects, and the other body queries build on that result. G_ShotTrace keeps the limbs
// of the bodies in a cache, takes the bodies' boxes out of the world for the engine's trace, then
// sweeps a sphere over the cached capsules and keeps the nearest hit. The cache holds until
// G_RagdollDropCorpseCache marks it stale, so code that moves or frees a body must call that. The
// kick table at the end is separate: it turns a cause of death into two numbers that a console
// variable can override.
constexpr int CONTENTS_BODY = 0x2000000;        // a ragdoll body that is not a dead character
constexpr int CONTENTS_DEAD_BODY = 0x4000000;   // a dead character's body
// Set in the flags of hit_record, so a receiver can tell that record from a real entity and look
// for the body in its owner.
constexpr int ENTFLAG_RAGDOLL_HIT = 0x200000;

struct corpse_t {
    edict_t* ent;
    ragdoll_limb_set_t limbs;
    // Bounds of the limbs, not of the entity's box; the shot trace uses them to skip bodies far
    // from the shot.
    vec3_t mins, maxs;
    // The hidden-object masks at the time the limbs were fetched. A difference from the entity's
    // present masks means the limbs must be fetched again.
    int hidden[3];
};

struct corpse_cache_t {
    int count;
    bool valid;
    // Set while G_ShotTrace runs, so a trace started from inside it goes straight to the engine.
    bool busy;
    corpse_t bodies[RAGDOLL_ENTITY_SLOTS];
};

corpse_cache_t* cache;   // allocated on first use: it is large
cm_surface_t ragdoll_surface = {"ragdoll", 0, 0, ""};
// One record serves every limb hit, so the next hit found by G_RagdollHitRecord overwrites it.
edict_t hit_record;

// An empty set leaves mins at the largest float and maxs at the smallest, an inside-out box that
// BoxesOverlap finds apart from any ordinary box.
void CapsuleBounds(const ragdoll_limb_set_t& set, float* mins, float* maxs)
{
    for (int i = 0; i < 3; i++) {
        mins[i] = RD_FLT_MAX;
        maxs[i] = -RD_FLT_MAX;
    }
    for (uint32_t k = 0; k < set.count; k++) {
        const ragdoll_capsule_t& c = set.capsules[k];
        for (int i = 0; i < 3; i++) {
            mins[i] = std::fmin(mins[i], std::fmin(c.a[i], c.b[i]) - c.radius);
            maxs[i] = std::fmax(maxs[i], std::fmax(c.a[i], c.b[i]) + c.radius);
        }
    }
}

// The part and object limits matter beyond sanity: part later indexes the entity's three parts and
// object is a shift count into a mask. A NaN radius fails both comparisons.
bool CapsuleValid(const ragdoll_capsule_t& c)
{
    return c.part < 3 && c.object < 8 && c.limb < 32 && RD_FiniteVec(c.a) && RD_FiniteVec(c.b) && c.radius > 0.0f &&
           c.radius < RD_FLT_MAX;
}

void PartMasks(const edict_t* ent, int* out)
{
    for (int p = 0; p < 3; p++)
        out[p] = ent->state.parts[p].hidden_objects;
}

// Boxes that only touch count as overlapping.
bool BoxesOverlap(const float* amin, const float* amax, const float* bmin, const float* bmax)
{
    for (int i = 0; i < 3; i++)
        if (amin[i] > bmax[i] || amax[i] < bmin[i])
            return false;
    return true;
}

// Projects p on the line and clamps the result to the segment. With a at 0, b at 10 and p at 14 on
// one axis, t is 1.4, clamped to 1, and q is b. A segment of almost no length is treated as the
// point a, which avoids dividing by zero.
void ClosestOnSegment(const double a[3], const double b[3], const double p[3], double q[3])
{
    double d[3], w[3];
    for (int i = 0; i < 3; i++) {
        d[i] = b[i] - a[i];
        w[i] = p[i] - a[i];
    }
    double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    double t = len2 <= 1e-16 ? 0.0 : (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / len2;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    for (int i = 0; i < 3; i++)
        q[i] = a[i] + d[i] * t;
}

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Slot 0 is skipped, so there are fewer bodies than slots and the array cannot overflow.
void RebuildCache()
{
    if (!cache)
        cache = static_cast<corpse_cache_t*>(std::calloc(1, sizeof(corpse_cache_t)));
    cache->count = 0;
    int last = g_export.num_edicts < RAGDOLL_ENTITY_SLOTS ? g_export.num_edicts : RAGDOLL_ENTITY_SLOTS;
    for (int n = 1; n < last; n++) {
        edict_t* e = &g_edicts[n];
        // This is the next free record. The count rises only once the limbs are in, so a failed
        // query leaves nothing behind but a record the next body overwrites.
        corpse_t& c = cache->bodies[cache->count];
        if (!e->in_use || e->health >= 1 || !G_RagdollLimbs(e, &c.limbs))
            continue;
        c.ent = e;
        CapsuleBounds(c.limbs, c.mins, c.maxs);
        PartMasks(e, c.hidden);
        cache->count++;
    }
    cache->valid = true;
}

// The cache can outlive a body's state, so use and health are tested again for each trace. The
// pass entity differs from call to call and therefore cannot be left out when the cache is built.
bool Cached(const corpse_t& c, const edict_t* pass) { return c.ent != pass && c.ent->in_use && c.ent->health < 1; }

}  // namespace

// Succeeds only for a dead entity whose slot says a ragdoll death was queued; that state stays
// after the plug-in has taken the death. With alternative set, the hook that works from the queued
// death record is tried first, then a hook that works from the handle. On success out holds at
// least one capsule, with bounds and centre to match. On failure its contents must not be used,
// since it may be partly filled.
bool G_RagdollQueryLimbs(edict_t* ent, ragdoll_limb_set_t* out, bool alternative, bool all_objects)
{
    int n = RD_EntityNumber(ent);
    ragdoll_handle_t handle;
    // The zero test comes first because n indexes the session's slots further on.
    if (!n || !rd_session.enabled || !ent->in_use || ent->health >= 1 || ent->dead_state != DEAD ||
        rd_session.slots[n].death_state != 1 || !RD_CurrentHandle(ent, &handle))
        return false;
    std::memset(out, 0, sizeof *out);
    bool ok = false;
    if (alternative) {
        // The record is found only while this frame's death is still in the queue; otherwise the
        // query by handle below takes over.
        ragdoll_death_t* record = rd_hooks.query_limbs_by_record ? G_RagdollFindQueuedDeath(&handle) : nullptr;
        if (record)
            ok = rd_hooks.query_limbs_by_record(record, ent->state.frame, out) != 0;
        if (!ok) {
            ragdoll_limbs_fn query = rd_hooks.query_limbs_alternative ? rd_hooks.query_limbs_alternative
                                                                      : rd_hooks.query_limbs;
            ok = query && query(&handle, out) != 0;
        }
    } else {
        ok = rd_hooks.query_limbs && rd_hooks.query_limbs(&handle, out) != 0;
    }
    // The count comes from the plug-in, so it is checked before the loops index by it.
    if (!ok || out->count > RAGDOLL_MAX_CAPSULES)
        return false;
    // One bad capsule rejects the whole set. This must run before the filter below, which uses
    // part and object without checking them.
    for (uint32_t k = 0; k < out->count; k++)
        if (!CapsuleValid(out->capsules[k]))
            return false;
    uint32_t kept = 0;
    for (uint32_t k = 0; k < out->count; k++) {
        const ragdoll_capsule_t& c = out->capsules[k];
        // With a mask of 5, bits 0 and 2, the capsules of objects 0 and 2 in that part are dropped
        // and object 1 stays.
        if (!all_objects && (ent->state.parts[c.part].hidden_objects & (1u << c.object)))
            continue;
        // Packs the set in place; kept never passes k, so no capsule is overwritten before it is
        // read.
        out->capsules[kept++] = c;
    }
    out->count = kept;
    if (!kept)
        return false;
    CapsuleBounds(*out, out->mins, out->maxs);
    for (int i = 0; i < 3; i++)
        out->centre[i] = (out->mins[i] + out->maxs[i]) * 0.5f;
    return true;
}

// Keeps the memory and only forces a rebuild at the next shot trace.
void G_RagdollDropCorpseCache()
{
    if (cache)
        cache->valid = false;
}

// Returns the engine's result unless a limb is nearer. The box is swept as a sphere around its
// centre, so limbs are tested with a rounder and larger shape than the world is.
trace_result_t G_ShotTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                           edict_t* pass, int mask)
{
    // A mask without a body bit cannot hit limbs, so such a trace never pays for building the
    // cache.
    if ((cache && cache->busy) || !(mask & (CONTENTS_BODY | CONTENTS_DEAD_BODY)) || !rd_session.enabled ||
        !RD_TableUsable())
        return gi.trace(start, mins, maxs, end, pass, mask);
    if (!cache || !cache->valid)
        RebuildCache();
    cache->busy = true;

    const float zero[3] = {0, 0, 0};
    const float* bmin = mins ? mins : zero;
    const float* bmax = maxs ? maxs : zero;
    vec3_t lo, hi, lo2, hi2, s, e, centre;
    float r2 = 0;
    for (int i = 0; i < 3; i++) {
        // This box covers the path of the traced box with one unit to spare, and picks the bodies
        // whose entity boxes the engine might hit.
        lo[i] = std::fmin(start[i], end[i]) + bmin[i] - 1;
        hi[i] = std::fmax(start[i], end[i]) + bmax[i] + 1;
        float half = (bmax[i] - bmin[i]) * 0.5f;
        // Half the box's diagonal becomes the radius, so the sphere encloses the box. For a box
        // from -1 to 1 on each axis r2 is 3 and r about 1.73; a point trace gives 0.
        r2 += half * half;
        centre[i] = (bmin[i] + bmax[i]) * 0.5f;
        // A lopsided box has its centre away from start. Both ends move by the same offset, so a
        // fraction along this path also holds for start to end.
        s[i] = start[i] + centre[i];
        e[i] = end[i] + centre[i];
    }
    float r = std::sqrt(r2);
    for (int i = 0; i < 3; i++) {
        // A second box for the sphere's path, which can reach further than the first; it is
        // compared with the limb bounds.
        lo2[i] = std::fmin(s[i], e[i]) - r - 1;
        hi2[i] = std::fmax(s[i], e[i]) + r + 1;
    }

    // The bodies' entity boxes never stop a shot: their limbs do.
    int unlinked[RAGDOLL_ENTITY_SLOTS];
    int unlinked_count = 0;
    for (int k = 0; k < cache->count; k++) {
        corpse_t& c = cache->bodies[k];
        if (Cached(c, pass) && BoxesOverlap(c.ent->world_box_min, c.ent->world_box_max, lo, hi)) {
            gi.unlink_entity(c.ent);
            unlinked[unlinked_count++] = k;
        }
    }
    // The bodies must be linked again right after this call, or later traces and area searches
    // would miss them.
    trace_result_t tr = gi.trace(start, mins, maxs, end, pass, mask);
    for (int k = 0; k < unlinked_count; k++)
        gi.link_entity(cache->bodies[unlinked[k]].ent);

    for (int k = 0; k < cache->count; k++) {
        corpse_t& c = cache->bodies[k];
        if (!Cached(c, pass))
            continue;
        int masks[3];
        PartMasks(c.ent, masks);
        // Objects were hidden or shown since the limbs were cached. The query filters by those
        // masks, so only a new one gives the right capsules.
        if (std::memcmp(masks, c.hidden, sizeof masks) != 0) {
            if (!G_RagdollLimbs(c.ent, &c.limbs))
                c.limbs.count = 0;
            // If the query failed, the count of 0 makes these bounds inside-out and the body is
            // skipped below.
            CapsuleBounds(c.limbs, c.mins, c.maxs);
            std::memcpy(c.hidden, masks, sizeof masks);
        }
        // The content bit depends on the corpse flag, so a mask naming one kind of body passes
        // through the other.
        int content = (c.ent->server_flags & SVFLAG_CORPSE) ? CONTENTS_DEAD_BODY : CONTENTS_BODY;
        if (!(mask & content) || !c.limbs.count || !BoxesOverlap(lo2, hi2, c.mins, c.maxs))
            continue;
        int index;
        float t;
        vec3_t normal;
        // Only a strictly nearer hit replaces the result, so a tie keeps the world or the earlier
        // body, and contact at the very end of a free path is no hit.
        if (!G_RagdollSweepLimbs(&c.limbs, s, e, r, &index, &t, normal) || t >= tr.fraction)
            continue;
        tr.allsolid = 0;
        // The sweep gives exactly 0 when the sphere starts in or touching a capsule.
        tr.startsolid = t == 0.0f;
        tr.fraction = t;
        for (int i = 0; i < 3; i++)
            tr.endpos[i] = start[i] + (end[i] - start[i]) * t;
        Vec3_Copy(normal, tr.plane.normal);
        tr.plane.dist = Vec3_Dot(normal, tr.endpos);
        tr.plane.type = 0;
        tr.plane.signbits = 0;
        tr.surface = &ragdoll_surface;
        tr.contents = content;
        tr.ent = c.ent;
    }
    cache->busy = false;
    return tr;
}

trace_result_t G_TraceWithRagdolls(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                                   edict_t* mover, int mask)
{
    // Limbs are tested only for a damaging mover that is neither player nor character and falls,
    // flies or bounces. Other movers keep the engine's trace and meet the entity boxes.
    bool projectile = mover && (mover->dmg >= 1 || mover->radius_dmg >= 1) && !G_IsPlayer(mover) &&
                      !G_IsCharacter(mover) &&
                      (mover->movetype == ENTMOVE_FALL || mover->movetype == ENTMOVE_MISSILE ||
                       mover->movetype == ENTMOVE_BOUNCE);
    return projectile ? G_ShotTrace(start, mins, maxs, end, mover, mask) : gi.trace(start, mins, maxs, end, mover, mask);
}

// True means the body has limbs, not that one was hit. On a miss the fraction stays 1 and the
// entity is the first edict; on a hit it is hit_record, with the body as owner, the part in count
// and the object in dmg.
bool G_RagdollHitRecord(edict_t* body, const vec3_t start, const vec3_t end, trace_result_t* out)
{
    ragdoll_limb_set_t set;
    if (!G_RagdollLimbs(body, &set))
        return false;
    std::memset(out, 0, sizeof *out);
    out->fraction = 1.0f;
    Vec3_Copy(end, out->endpos);
    out->surface = &ragdoll_surface;
    out->ent = g_edicts;
    int index = 0;
    float t = 1.0f;
    vec3_t normal = {0, 0, 0};
    if (G_RagdollSweepLimbs(&set, start, end, 0.0f, &index, &t, normal)) {
        std::memset(static_cast<void*>(&hit_record), 0, sizeof hit_record);
        hit_record.owner = body;
        hit_record.count = static_cast<int32_t>(set.capsules[index].part);
        hit_record.dmg = static_cast<int32_t>(set.capsules[index].object);
        hit_record.flags = ENTFLAG_RAGDOLL_HIT;
        out->ent = &hit_record;
        out->fraction = t;
        for (int i = 0; i < 3; i++)
            out->endpos[i] = start[i] + (end[i] - start[i]) * t;
        Vec3_Copy(normal, out->plane.normal);
    }
    return true;
}

// The nearest search returns RD_FLT_MAX when it cannot answer, in which case out is not written.
int G_RagdollNearestLimbPoint(edict_t* ent, const vec3_t point, vec3_t out)
{
    ragdoll_limb_set_t set;
    return G_RagdollLimbs(ent, &set) && G_RagdollNearestOnLimbs(&set, point, out) < RD_FLT_MAX;
}

void G_RagdollEntityOrigin(edict_t* ent, vec3_t out)
{
    ragdoll_limb_set_t set;
    if (G_RagdollLimbs(ent, &set))
        Vec3_Copy(set.centre, out);
    else
        Vec3_Copy(ent->state.origin, out);
}

// Moves the origin to the middle of the limbs. Setting the old origin as well leaves no movement
// between the two.
bool G_RagdollCentreOrigin(edict_t* ent)
{
    ragdoll_limb_set_t set;
    if (!G_RagdollLimbs(ent, &set))
        return false;
    Vec3_Copy(set.centre, ent->state.origin);
    Vec3_Copy(set.centre, ent->state.old_origin);
    G_RagdollDropCorpseCache();
    return true;
}

// Gives -1 when the body has no limbs to test, 1 when some limb point can be reached from the
// inflictor, and 0 when every tested point is blocked.
int G_RagdollDamageReach(edict_t* ent, edict_t* inflictor)
{
    ragdoll_limb_set_t set;
    if (!G_RagdollLimbs(ent, &set))
        return -1;
    auto clear = [&](const float* to) {
        trace_result_t tr = gi.trace(inflictor->state.origin, nullptr, nullptr, to, inflictor, MASK_SOLID);
        // Reaching the point or striking the body itself both count as a free path.
        return !tr.allsolid && !tr.startsolid && (tr.fraction >= 1.0f || tr.ent == ent);
    };
    vec3_t nearest;
    if (G_RagdollNearestOnLimbs(&set, inflictor->state.origin, nearest) < RD_FLT_MAX && clear(nearest))
        return 1;
    // The nearest point may be behind cover while another limb is in the open, so the middle of
    // each capsule is tried too.
    for (uint32_t k = 0; k < set.count; k++) {
        const ragdoll_capsule_t& c = set.capsules[k];
        vec3_t mid = {(c.a[0] + c.b[0]) * 0.5f, (c.a[1] + c.b[1]) * 0.5f, (c.a[2] + c.b[2]) * 0.5f};
        if (clear(mid))
            return 1;
    }
    return 0;
}

// Measures to the capsules' surfaces and writes the nearest surface point. A point inside a
// capsule has distance 0 and is returned itself.
float G_RagdollNearestOnLimbs(const ragdoll_limb_set_t* set, const float* point, float* out)
{
    if (set->count < 1 || set->count > RAGDOLL_MAX_CAPSULES || !RD_FiniteVec(point))
        return RD_FLT_MAX;
    for (uint32_t k = 0; k < set->count; k++) {
        const ragdoll_capsule_t& c = set->capsules[k];
        // A single unusable capsule makes the whole answer RD_FLT_MAX.
        if (!RD_FiniteVec(c.a) || !RD_FiniteVec(c.b) || !(c.radius > 0.0f))
            return RD_FLT_MAX;
    }
    double p[3] = {point[0], point[1], point[2]};
    double best = RD_FLT_MAX;
    for (uint32_t k = 0; k < set->count; k++) {
        const ragdoll_capsule_t& c = set->capsules[k];
        double a[3] = {c.a[0], c.a[1], c.a[2]}, b[3] = {c.b[0], c.b[1], c.b[2]}, q[3];
        ClosestOnSegment(a, b, p, q);
        double v[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
        double d = std::sqrt(Dot(v, v));
        double dist = d - c.radius > 0 ? d - c.radius : 0;
        if (dist < best) {
            best = dist;
            // Goes from the axis toward the point by one radius. With radius 4 and the point 10
            // from the axis, the distance is 6 and the result lies 4/10 of the way out.
            for (int i = 0; i < 3; i++)
                out[i] = static_cast<float>(dist > 0 ? q[i] + v[i] * c.radius / d : p[i]);
        }
    }
    return static_cast<float>(best);
}

// Shrinks the sphere to a point and grows the capsule by its radius, then finds the first t where
// the moving point meets the side or a round end. A result above 1 means no hit, and normal is
// then not written.
double G_RagdollSweepCapsule(const ragdoll_capsule_t* cap, const double p0[3], const double p1[3], double r,
                             double normal[3])
{
    double a[3] = {cap->a[0], cap->a[1], cap->a[2]}, b[3] = {cap->b[0], cap->b[1], cap->b[2]};
    double R = cap->radius + r;
    double d[3], v[3], q[3];
    for (int i = 0; i < 3; i++) {
        d[i] = b[i] - a[i];
        v[i] = p1[i] - p0[i];
    }
    double L = std::sqrt(Dot(d, d));
    ClosestOnSegment(a, b, p0, q);
    double w0[3] = {p0[0] - q[0], p0[1] - q[1], p0[2] - q[2]};
    // A start within reach is a hit at 0. Otherwise 2 stands for no hit, as it lies beyond the end
    // of the path.
    double best = Dot(w0, w0) <= R * R ? 0.0 : 2.0;

    if (L > 1e-12) {
        double u[3] = {d[0] / L, d[1] / L, d[2] / L}, w[3] = {p0[0] - a[0], p0[1] - a[1], p0[2] - a[2]};
        double vu = Dot(v, u), wu = Dot(w, u);
        // The motion along the axis is taken out, leaving a circle problem. For an axis along z
        // through the origin, R of 2 and a path from x -10 to 10, A is 400, B -400 and C 96, so
        // the first root is 0.4, at x -2.
        double A = Dot(v, v) - vu * vu, B = 2 * (Dot(w, v) - wu * vu), C = Dot(w, w) - wu * wu - R * R;
        double disc = B * B - 4 * A * C;
        // A near zero means the path runs along the axis and cannot cross the side; the ends are
        // tested below.
        if (A > 1e-16 && disc >= 0) {
            double root = std::sqrt(disc);
            for (double t : {(-B - root) / (2 * A), (-B + root) / (2 * A)}) {
                // The formula describes an endless cylinder, so a root counts only if it falls
                // between the two ends.
                double axial = t * vu + wu;
                if (t >= 0 && t <= best && axial >= 0 && axial <= L)
                    best = t;
            }
        }
    }
    for (const double* P : {a, b}) {
        double w[3] = {p0[0] - P[0], p0[1] - P[1], p0[2] - P[2]};
        double A = Dot(v, v), B = 2 * Dot(w, v), C = Dot(w, w) - R * R;
        double disc = B * B - 4 * A * C;
        if (A > 1e-16 && disc >= 0) {
            double root = std::sqrt(disc);
            for (double t : {(-B - root) / (2 * A), (-B + root) / (2 * A)})
                if (t >= 0 && t < best)
                    best = t;
        }
    }
    if (best <= 1) {
        double h[3] = {p0[0] + v[0] * best, p0[1] + v[1] * best, p0[2] + v[2] * best}, c[3];
        ClosestOnSegment(a, b, h, c);
        double n[3] = {h[0] - c[0], h[1] - c[1], h[2] - c[2]};
        double nl = std::sqrt(Dot(n, n)), vl = std::sqrt(Dot(v, v));
        // The normal points from the axis to the contact. When the contact lies on the axis it
        // opposes the motion, and without motion it points up the third axis, so it has unit
        // length in every case.
        for (int i = 0; i < 3; i++)
            normal[i] = nl > 1e-12 ? n[i] / nl : vl > 1e-12 ? -v[i] / vl : (i == 2 ? 1.0 : 0.0);
    }
    return best;
}

// Finds the first capsule along the path. Equal fractions keep the lower index, and fraction,
// index and normal are written only on a hit.
bool G_RagdollSweepLimbs(const ragdoll_limb_set_t* set, const float* start, const float* end, float radius,
                         int* index, float* fraction, float* normal)
{
    if (set->count < 1 || set->count > RAGDOLL_MAX_CAPSULES || !RD_FiniteVec(start) || !RD_FiniteVec(end) ||
        !RD_Finite(radius) || radius < 0.0f || !index || !fraction || !normal)
        return false;
    // All capsules are checked before any is swept, so a bad one late in the set cannot leave a
    // half-made answer.
    for (uint32_t k = 0; k < set->count; k++)
        if (!CapsuleValid(set->capsules[k]))
            return false;
    double p0[3] = {start[0], start[1], start[2]}, p1[3] = {end[0], end[1], end[2]};
    double best = 2.0;
    for (uint32_t k = 0; k < set->count; k++) {
        double n[3];
        double t = G_RagdollSweepCapsule(&set->capsules[k], p0, p1, radius, n);
        if (t <= 1.0 && t < best) {
            best = t;
            *index = static_cast<int>(k);
            for (int i = 0; i < 3; i++)
                normal[i] = static_cast<float>(n[i]);
        }
    }
    if (best > 1.0)
        return false;
    *fraction = static_cast<float>(best);
    return true;
}

namespace {

struct kick_row_t {
    int cause;
    const char* key;          // null: no variable
    const char* fallback;
};

const kick_row_t kick_rows[] = {
    {KILL_SHOTGUN, "shotgun", "0.27 0.25"},
    {KILL_TOMMYGUN, "tommygun", "20 10"},
    {KILL_GRENADE_SPLASH, "grenade_launcher", "0.8 0.2"},
    {KILL_ROCKET, "bazooka", "1 0.3"},
    {KILL_ROCKET_SPLASH, "bazooka", "1 0.3"},
    {KILL_FLAMETHROWER, "flamethrower", "0 1"},
    {KILL_BLACKJACK, "blackjack", "20 1"},
    {KILL_SILENCER, "silenced_pistol", "15 4"},
    {KILL_CROWBAR, "crowbar", "15 1"},
    {KILL_PISTOL, "pistol", "20 5"},
    {KILL_HMG, "hmg", "1.5 0.3"},
};
// For causes without a row. It shares its key with a row above, so the code tells it apart by
// address and not by key.
const kick_row_t kick_default = {0, "tommygun", "20 10"};

// One or two numbers and nothing else; false when the text is not that.
bool ParseNumbers(const char* text, float out[2])
{
    char* rest;
    double first = std::strtod(text, &rest);
    if (rest == text)
        return false;
    const char* p = rest;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        p++;
    if (!*p) {
        // A lone number serves for both values: "15" gives 15 and 15. This is written even when
        // the number is not finite and the result is false.
        out[0] = out[1] = static_cast<float>(first);
        return std::isfinite(first);
    }
    // Text such as "20-10" ends here, as the second number would start right where the first
    // ended.
    if (p == rest)
        return false;   // the numbers must be apart
    double second = std::strtod(p, &rest);
    if (rest == p)
        return false;
    for (p = rest; *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'; p++) {}
    if (*p || !std::isfinite(first) || !std::isfinite(second))
        return false;
    out[0] = static_cast<float>(first);
    out[1] = static_cast<float>(second);
    return true;
}

}  // namespace

// Leaves out untouched on failure, so a caller can put defaults there first.
bool G_RagdollParsePair(const cvar_t* var, bool negative_second, float out[2])
{
    if (!var)
        return false;
    float pair[2];
    // With no text the variable's numeric value is used for both.
    if (!var->string || !var->string[0])
        pair[0] = pair[1] = var->value;
    else if (!ParseNumbers(var->string, pair))
        return false;
    float second_low = negative_second ? -RD_FLT_MAX : 0.0f;
    // Written as negated ranges so that NaN fails too.
    if (!(pair[0] >= 0.0f && pair[0] <= RD_FLT_MAX) || !(pair[1] >= second_low && pair[1] <= RD_FLT_MAX))
        return false;
    out[0] = pair[0];
    out[1] = pair[1];
    return true;
}

void G_RagdollKickForCause(int cause, int area, float out[2])
{
    cause &= ~KILL_FRIENDLY_FIRE;
    const kick_row_t* row = &kick_default;
    for (const kick_row_t& r : kick_rows)
        if (r.cause == cause)
            row = &r;
    // Area damage and explosions without a row of their own get a plain 1 and 1, with no console
    // variable.
    if (row == &kick_default && (area || cause == KILL_EXPLOSIVE || cause == KILL_BARREL)) {
        out[0] = out[1] = 1.0f;
        return;
    }
    // The table's text goes in first and stays if the variable is missing or malformed.
    ParseNumbers(row->fallback, out);
    char name[64];
    // For KILL_ROCKET this is cl_ragdoll_kick_bazooka, created with "1 0.3".
    std::snprintf(name, sizeof name, "cl_ragdoll_kick_%s", row->key);
    G_RagdollParsePair(gi.cvar_find_or_create(name, row->fallback, 1), true, out);
}
