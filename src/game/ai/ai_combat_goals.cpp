// Combat goals: when a character with an enemy looks for a better position (a hiding spot, a
// friend to fall back to), the pursuit markers toward where a target was, and the think of the
// marker entities that keep, move or drop such a spot as the fight goes on.
#include "game/ai/ai_local.h"
#include "game/g_save.h"

namespace {

// Stored as an absolute level time in combat_hold_until, not as a duration, and compared with
// Now().
constexpr float HOLD_FOR_GOOD = 99999;   // no more spot searches this level
constexpr int CIVILIAN_GROUP = 1;
constexpr float FRIEND_BUSY = 384, FRIEND_RANGE = 2048, FRIEND_ROUTE = 1000;
constexpr float MELEE_EXPOSED = 128;
constexpr float MARKER_FAR = 256, MARKER_STANDING = 128, MARKER_SEARCH = 384, MARKER_MOVE = 96;
constexpr float COVER_LOST = 2000;
constexpr float CROUCH_TOP = 24;

using ai::Alive;
using ai::ArmedWithAmmo;
using ai::Distance;
using ai::Now;
using ai::StandingSet;

bool Melee(const edict_t* e) { return (e->aiflags & AIFL_MELEE) != 0; }

// Health above this is brave enough to stand against `threat`; the more of the character the
// threat looks at, the more health it takes.
float CourageThreshold(const edict_t* e, const edict_t* threat)
{
    // Factor 18, 13 or 8 times (7 - moral). At moral 3 the limits are 72, 52 and 32, so health 60
    // stands firm when merely in the threat's view but not when faced closely. At moral 7 the
    // limit is 0 and any positive health suffices.
    float scale = AI_FacesClosely(threat, e) ? 18 : AI_InViewCone(threat, e) ? 13 : 8;
    return scale * static_cast<float>(7 - e->moral);
}

// Clears the owner's side only; the caller still has to release the marker.
void DropGoal(edict_t* o)
{
    o->combat_goalent = nullptr;
    o->aiflags &= ~AIFL_COMBAT_GOAL;
}

// The route length from e to a friend; false when it has none.
bool RouteLength(edict_t* e, edict_t* f, float* length)
{
    nav_route_t r{};
    if (!NAV_RouteToEntity(e, nullptr, f, 1, 0, &r))
        return false;
    *length = r.route_dist;
    return true;
}

// The friend of e's group to fall back to: a player of the group at once, else the nearest
// gunman (a melee fighter only while no gunman is found) within reach.
edict_t* FallBackFriend(edict_t* e)
{
    edict_t* best = nullptr;
    float best_dist = 0;
    for (int i = 0; i < level.num_characters && i < MAX_CHARACTERS; i++) {
        edict_t* f = level.characters[i];
        if (!f || f == e || !Alive(f) || f->cast_group != e->cast_group)
            continue;
        float d = Distance(e, f);
        // A friend close by who already has an enemy is passed over; this applies to players too.
        if (d < FRIEND_BUSY && f->enemy)
            continue;
        // The first player found ends the search, without the range or route tests below.
        if (f->client_record)
            return f;
        // With the test after it, this ranks gunmen above melee fighters: a gunman is never
        // displaced by a melee fighter, while a melee choice gives way to a gunman whatever the
        // distance.
        if (best && !Melee(best) && Melee(f))
            continue;
        if (best && Melee(best) && !Melee(f)) {
            best = f;
            best_dist = d;
            continue;
        }
        // A gunman's first candidate must be another gunman with a route of at most 1000. Since a
        // melee friend is refused here and again above once a gunman is held, a gunman never falls
        // back to a melee friend. Later candidates are compared by straight distance alone.
        if (!best && !Melee(e)) {
            float length = 0;
            if (Melee(f) || !RouteLength(e, f, &length) || length > FRIEND_ROUTE)
                continue;
        }
        if (d < FRIEND_RANGE && (!best || d < best_dist)) {
            best = f;
            best_dist = d;
        }
    }
    return best;
}

bool ShouldEvade(edict_t* e, edict_t* enemy, bool found)
{
    // At least four seconds lie between evades. If no spot was found, only draws 0, 1 and 2 of ten
    // go on, a chance of about 30 percent.
    if (Now() - e->last_evade_time <= 4 || (!found && G_Rand() % 10 >= 3))
        return false;
    return e->moral < 3 && e->move_evade && e->maxs[2] == static_cast<float>(e->stand_top) &&
           AI_FacesClosely(enemy, e) && AI_CanSee(e, enemy, 0) && e->health > e->health_max / 2;
}

}  // namespace

// Marker and owner point at each other. An earlier marker is not released here: its own think
// notices that combat_goalent now names another and frees itself. The spot is copied, so the
// caller's vector may be temporary.
edict_t* AI_CreateCombatMarker(edict_t* owner, const vec3_t spot, int marker_flags)
{
    edict_t* m = ED_Alloc();
    m->classname = const_cast<char*>("combat_marker");
    Vec3_Copy(spot, m->state.origin);
    m->aiflags = AIFL_TEMP_MARKER | marker_flags;
    m->owner = owner;
    m->think = AI_CombatMarkerThink;
    m->think_time = Now() + 1;
    owner->aiflags |= AIFL_HURRY | AIFL_COMBAT_GOAL;
    owner->combat_goalent = m;
    owner->wait = -1;
    return m;
}

int AI_SeekCombatGoal(edict_t* e)
{
    edict_t* enemy = e->enemy;
    // True for one second after the last search, which limits how often the search is repeated. A
    // time of 0 or one still in the future does not count.
    bool searched = e->cover_search_time > 0 && e->cover_search_time <= Now() && Now() - e->cover_search_time < 1;
    if ((e->aiflags & AIFL_NO_COMBAT_GOAL) || Now() < e->combat_hold_until ||
        (e->leader && !(e->aiflags & AIFL_HOLD_POSITION)) || e->combat_goalent || searched || !enemy ||
        !enemy->in_use || (e->cast_group == CIVILIAN_GROUP && e->leader))
        return 0;

    const float* spot = nullptr;
    bool at_once = false;
    // First choice, for a gunman whose gunman enemy both looks his way and sees him; a player
    // without ammunition is no reason to hide. A spot found here sets at_once, which rules out the
    // evade further down.
    if (!Melee(e) && !Melee(enemy) && !(enemy->client_record && !ArmedWithAmmo(enemy)) && AI_InViewCone(enemy, e) &&
        AI_CanSee(enemy, e, 0)) {
        spot = NAV_FindHideSpot(e, enemy, 0);
        at_once = spot != nullptr;
    }
    // Declared outside the branch that fills it because `spot` may point at it until the marker
    // has copied the position.
    vec3_t friend_spot;
    if (!spot) {
        // A melee fighter against an armed player looks for cover when more than 128 units away,
        // and closer in only on three draws in ten. In the other cases enough health means
        // standing to fight, and the function ends before any friend is sought.
        if (Melee(e) && enemy->client_record && ArmedWithAmmo(enemy)) {
            if (G_Random() < 0.3f || Distance(e, enemy) > MELEE_EXPOSED)
                spot = NAV_FindHideSpot(e, enemy, -1);
        } else if (static_cast<float>(e->health) > CourageThreshold(e, enemy)) {
            return 0;
        }
    }
    if (!spot) {
        // Group 0 means no group, so such characters skip the friend search and go straight to a
        // hiding spot.
        edict_t* f = e->cast_group && level.num_characters > 1 ? FallBackFriend(e) : nullptr;
        if (f) {
            // The marker's think judges the spot against cover_ent and waits on cover_search_time,
            // so both are set before the marker is made.
            e->cover_ent = enemy;
            e->cover_search_time = e->hide_search_time = Now();
            Vec3_Copy(f->state.origin, friend_spot);
            spot = friend_spot;
        } else {
            spot = NAV_FindHideSpot(e, enemy, -1);
        }
    }
    if (spot)
        AI_CreateCombatMarker(e, spot, 0);
    if (!at_once && ShouldEvade(e, enemy, spot != nullptr)) {
        e->currentmove = e->move_evade;
        e->last_evade_time = Now();
        if (e->backoff)
            e->backoff(e, enemy);
    }
    return spot ? 1 : 0;
}

int AI_SetPursuitMarker(edict_t* e, edict_t* target, int pursuit)
{
    if ((e->aiflags & AIFL_NO_COMBAT_GOAL) || !target)
        return 0;
    // The search mode is -1 for a character and 0 for any other target.
    const float* spot = NAV_FindHideSpot(e, target, G_IsCharacter(target) ? -1 : 0);
    if (!spot)
        return 0;
    AI_CreateCombatMarker(e, spot, AIFL_HURRY);
    if (pursuit)
        e->aiflags |= AIFL_PURSUIT;
    if (StandingSet(e) && e->move_run)
        e->currentmove = e->move_run;
    return 1;
}

void AI_CombatMarkerThink(edict_t* m)
{
    edict_t* o = m->owner;
    // An owner that is gone or dead (a slot reused since counts as gone) needs no spot.
    if (!o || !o->in_use || o->health <= 0 || !G_IsCharacter(o)) {
        // Cleared only while it still names this marker; the owner may have been given a newer
        // one.
        if (o && o->combat_goalent == m)
            o->combat_goalent = nullptr;
        ED_Release(m);
        return;
    }
    bool mine = o->combat_goalent == m;
    edict_t* cover = o->cover_ent;
    // The spot matters while cover_ent is still the enemy or has made noise within three seconds.
    // A null cover passes here but is dropped by the clearance test below.
    bool relevant = (o->aiflags & AIFL_COMBAT_GOAL) &&
                    (!cover || (cover->in_use && (cover == o->enemy || cover->noise_time > Now() - 3)));
    if (!relevant) {
        if (mine)
            DropGoal(o);
        ED_Release(m);
        return;
    }
    // An owner in the middle of an evade is switched to running and the spot is not judged until a
    // second later.
    if (o->move_evade && o->currentmove == o->move_evade) {
        if (o->move_run)
            o->currentmove = o->move_run;
        m->think_time = Now() + 1;
        return;
    }
    static const vec3_t low_box = {16, 16, 4};
    // Beyond 256 units the spot is kept untested. Nearer, it must be clear for the owner's box cut
    // down to a top of 4.
    if (!mine || !cover ||
        !(Vec3_Distance(o->state.origin, m->state.origin) > MARKER_FAR ||
          AI_SpotIsClear(m->state.origin, o->mins, low_box, o, MASK_CAST_GROUND))) {
        if (mine)
            DropGoal(o);
        ED_Release(m);
        return;
    }
    float cover_dist = Distance(o, cover);
    if (StandingSet(o) && Vec3_Distance(o->state.origin, m->state.origin) < MARKER_STANDING) {
        vec3_t flat;
        Vec3_Subtract(cover->state.origin, o->state.origin, flat);
        // Height is removed so that the yaw comes from the horizontal direction alone.
        flat[2] = 0;
        o->ideal_yaw = static_cast<float>(G_YawOfVector(flat));
        AI_TurnToIdealYaw(o);
        AI_RecordSighting(o, cover, cover_dist);
        if (AI_CanSee(cover, o, 0)) {
            // Seen here: the spot is no cover at all.
            DropGoal(o);
            // A gunman gives up cover for the rest of the level; a melee fighter may search again.
            if (!Melee(o))
                o->combat_hold_until = HOLD_FOR_GOOD;
            o->aiflags &= ~AIFL_PURSUIT;
            ED_Release(m);
            return;
        }
        bool stay = (o->aiflags & AIFL_PURSUIT) != 0;
        // A melee fighter stays put while an armed target has him in view, or while the target is
        // over 256 units off with no route of 256 or less.
        if (!stay && Melee(o)) {
            float length = 0;
            bool faced_armed = ArmedWithAmmo(cover) && AI_InViewCone(cover, o);
            bool out_of_reach = cover_dist > MARKER_FAR && (!RouteLength(o, cover, &length) || length > MARKER_FAR);
            stay = faced_armed || out_of_reach;
        }
        if (!stay && !o->cast_group && AI_InViewCone(cover, o))
            stay = true;
        // With no reason left to stay and enough health for the threat, the owner leaves cover and
        // stops looking for more.
        if (!stay && static_cast<float>(o->health) > CourageThreshold(o, cover)) {
            DropGoal(o);
            o->combat_hold_until = HOLD_FOR_GOOD;
            ED_Release(m);
            return;
        }
    }
    m->think_time = Now() + 0.2f;
    if (cover_dist >= COVER_LOST)
        return;
    // A better spot is sought only near the marker and at most every two seconds or so; until then
    // the think just repeats at the 0.2 second pace set above.
    if (Vec3_Distance(o->state.origin, m->state.origin) > MARKER_SEARCH || Now() - o->cover_search_time <= 2)
        return;
    int mode;
    // 13 is the middle factor of CourageThreshold: at moral 3, health below 52 searches with mode
    // -1 and 52 or more with mode 1. Healthy owners with moral under 3 keep the spot they have.
    if (Melee(o) || static_cast<float>(o->health) < 13 * static_cast<float>(7 - o->moral))
        mode = -1;
    else if (o->moral >= 3)
        mode = 1;
    else
        return;
    const float* spot = NAV_FindHideSpot(o, cover, mode);
    if (!spot)
        return;
    if (Vec3_Distance(spot, m->state.origin) <= MARKER_MOVE) {
        m->think_time = 0;   // the spot stands; the route AI takes it from here
        return;
    }
    // The same marker is moved rather than replaced, so the owner's pointer stays valid; the
    // owner's goal flags and wait are set again as for a new marker.
    Vec3_Copy(spot, m->state.origin);
    m->aiflags |= AIFL_TEMP_MARKER;
    o->aiflags |= AIFL_COMBAT_GOAL | AIFL_HURRY;
    o->combat_goalent = m;
    if (o->move_run)
        o->currentmove = o->move_run;
    o->wait = -1;
    m->think_time = Now() + 1;
}

void AI_SetRunSet(edict_t* self)
{
    // Box height decides between running and crawling. If the wanted set is missing the other one
    // serves, and with neither the current move stays.
    moveset_t* want = self->maxs[2] > CROUCH_TOP ? self->move_run : self->move_crwalk;
    if (!want)
        want = self->move_run ? self->move_run : self->move_crwalk;
    if (want)
        self->currentmove = want;
}

G_SAVED_FUNCTION(AI_CombatMarkerThink);
