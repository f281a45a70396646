// The frame AI of the running sets: on every frame it chooses what the character goes to (its
// leader, enemy, combat spot, guard post, goal, hold spot, the one who set it on fire ...) and
// how close it must get, handles arrival, picks between running and walking and sets the step
// length; the step itself follows the navigation graph (ai_route_follow.cpp).
#include <algorithm>
#include <cmath>

#include "game/ai/ai_local.h"
#include "game/g_save.h"

void cast_corner_touch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surf);

// A temporary marker (a shot position, a beam's light spot) lets itself go after its time.
void AI_FreeTempMarker(edict_t* marker)
{
    if (marker->owner && marker->owner->in_use && marker->owner->combat_goalent == marker)
        marker->owner->combat_goalent = nullptr;
    ED_Release(marker);
}

namespace {

constexpr int ORDER_COME_BACK = 3;
constexpr float HOLD_RADIUS = 140, FOLLOW_RADIUS = 140, RIDE_RADIUS = 48, FOLLOW_NEAR = 48;
constexpr float MAX_STEP = 32;
constexpr int MAX_RESTARTS = 8;   // the combat choice restarts when it clears a slot

using ai::Alive;
using ai::Crouched;
using ai::Distance;
using ai::MakePoint;
using ai::Moving;
using ai::Now;
using ai::StandingSet;
using ai::Start;

// A mover the entity stands on (the world is no mover).
edict_t* MoverUnder(const edict_t* e)
{
    edict_t* g = e->groundentity;
    return g && g != g_edicts && g->use ? g : nullptr;
}

bool RidesMovingMover(const edict_t* e)
{
    const edict_t* m = MoverUnder(e);
    return m && Moving(m);
}

// Standing: the stand set, at its first frame when asked.
void Stand(edict_t* e, bool first = false)
{
    if (!e->move_stand)
        return;
    if (first)
        Start(e, e->move_stand);
    else
        e->currentmove = e->move_stand;
}

void DropCombatGoal(edict_t* e)
{
    e->aiflags &= ~AIFL_COMBAT_GOAL;
    e->combat_goalent = nullptr;
}

// The point a character searches for a player it lost, shaped like that player.
edict_t* SearchPoint(edict_t& p, const edict_t* client, const vec3_t at)
{
    MakePoint(p, at);
    p.classname = const_cast<char*>("search_point");
    p.nav_last_node = -1;
    Vec3_Copy(client->mins, p.mins);
    Vec3_Copy(client->maxs, p.maxs);
    p.eye_height = client->eye_height;
    return &p;
}

// What a stage of the route frame decided.
enum class verdict_t {
    go_on,    // nothing settled: the next stage looks
    chosen,   // the choice is made: straight on to the final choice
    done,     // the frame is over
};

// The target being chosen, as the stages leave it for each other.
struct route_choice_t {
    edict_t* leader = nullptr;
    edict_t** slot = nullptr;   // the relation slot the target is held in
    edict_t* point = nullptr;   // or a point searched this frame
    float radius = FOLLOW_RADIUS;
    bool too_close = false;     // a leader on the move is too near to walk up to
};

// Preparation: the step length, posture, roll, forgotten enemy and leader, and the air.
// False when the frame is over (airborne).
bool Prepare(edict_t* e, float d, float& s)
{
    const float now = Now();
    s = d;
    if (e->aiflags & AIFL_HURRY)
        s = std::min(MAX_STEP, 1.5f * d);
    if (Crouched(e)) {
        if (e->move_crwalk && e->currentmove != e->move_crwalk)
            Start(e, e->move_crwalk);
        e->stand_up_time = now + 5;
    }
    float& roll = e->state.angles[2];
    roll = std::fabs(roll) > 1 ? roll * 0.8f : 0;
    if (e->enemy && (!e->enemy->in_use || e->enemy->health < 1)) {
        e->enemy = nullptr;
        if (!(e->aiflags & AIFL_COMBAT_GOAL) && !e->goal_ent && StandingSet(e) && e->start_ent &&
            Distance(e, e->start_ent) > 256)
            e->goal_ent = e->start_ent;
    }
    if (e->leader && !Alive(e->leader))
        e->leader = nullptr;
    // A climber is airborne on purpose: it waits for the ground without the fall set.
    if (e->aiflags & AIFL_CLIMBING) {
        if (!e->groundentity)
            return false;
        e->aiflags &= ~AIFL_CLIMBING;
    } else {
        e->flags &= ~ENTFLAG_FLY;
    }
    if (!e->groundentity) {
        if (e->move_jump && e->currentmove != e->move_jump)
            e->currentmove = e->move_jump;
        return false;
    }
    return true;
}

// Hold position and waiting: a held spot, a hold time, a mover to ride or wait for.
verdict_t HoldAndWait(edict_t* e, route_choice_t& c)
{
    const float now = Now();
    if (edict_t* l = c.leader) {
        if (!l->nav_graph || l->water_level > 1) {
            Stand(e);
            return verdict_t::done;
        }
        bool melee_busy = (e->aiflags & AIFL_MELEE) && e->enemy && Distance(e, e->enemy) < 96;
        if ((e->aiflags & AIFL_HOLD_POSITION) && !melee_busy && !(e->aiflags & AIFL_COMBAT_GOAL) && e->holdpos_ent &&
            Distance(e, e->holdpos_ent) < HOLD_RADIUS && now - e->pain_until > 2) {
            Stand(e, true);
            e->hold_until = now + 1;
            return verdict_t::done;
        }
    }
    if ((e->aiflags & AIFL_HOLD_POSITION) && e->holdpos_ent && !e->enemy &&
        (!(e->aiflags & AIFL_COMBAT_GOAL) || !e->cover_ent || G_IsCharacter(e->cover_ent))) {
        c.slot = &e->holdpos_ent;
        if (Distance(e, e->holdpos_ent) >= HOLD_RADIUS) {
            c.radius = HOLD_RADIUS;
            return verdict_t::chosen;
        }
        e->aiflags &= ~AIFL_COMBAT_GOAL;
        e->cover_ent = nullptr;
        Stand(e, true);
        return verdict_t::done;
    }
    if (now < e->hold_until) {
        Stand(e);
        return verdict_t::done;
    }
    if (RidesMovingMover(e)) {
        e->currentmove = e->move_stand ? e->move_stand : e->currentmove;
        e->hold_until = now + 0.5f;
    }
    if (edict_t* m = e->target_ent) {
        if (Moving(m)) {
            Stand(e);
            e->hold_until = now + 0.2f;
            return verdict_t::done;
        }
        bool about_to_move = m->think && m->think_time > 0 && m->think_time - now <= 0.1f;
        if (!about_to_move)
            e->target_ent = nullptr;
    }
    return verdict_t::go_on;
}

// The leader: kept as the target (the combat choice may still take another), too near while
// it moves, called back by its order, or ridden with on a mover.
verdict_t FollowLeader(edict_t* e, route_choice_t& c)
{
    edict_t* l = c.leader;
    if (!l)
        return verdict_t::go_on;
    const float now = Now();
    c.slot = &e->leader;
    float dist = Distance(e, l);
    edict_t* mover = MoverUnder(l);
    bool still_ride = mover && !Moving(mover);
    if (Vec3_Magnitude(l->velocity) != 0 && !still_ride && dist < FOLLOW_NEAR * 1.5f) {
        c.too_close = true;
        return verdict_t::chosen;
    }
    if (dist > 384)
        e->aiflags |= AIFL_HURRY;
    if (!mover) {
        float since = now - l->order_timestamp;
        if (l->order == ORDER_COME_BACK && (since < 5 || (since < 20 && dist > 256))) {
            c.radius = FOLLOW_RADIUS;
            return verdict_t::chosen;   // enemies wait
        }
    } else {
        if (l->velocity[0] != 0 || l->velocity[1] != 0) {
            e->hold_until = now + 0.2f;
            e->target_ent = mover;
            Stand(e);
            return verdict_t::done;
        }
        c.radius = RIDE_RADIUS;
        return verdict_t::chosen;
    }
    return verdict_t::go_on;
}

// A shot spot toward the subject out of sight becomes the combat goal, held by a temporary
// marker for five seconds.
void TakeShotSpot(edict_t* e, const float* spot)
{
    edict_t* m = ED_Alloc();
    m->classname = const_cast<char*>("shot_marker");
    Vec3_Copy(spot, m->state.origin);
    m->owner = e;
    m->aiflags = AIFL_TEMP_MARKER;
    m->think = AI_FreeTempMarker;
    m->think_time = Now() + 5;
    e->combat_goalent = m;
    e->aiflags &= ~(AIFL_COMBAT_GOAL | AIFL_GOAL_FIRST);
}

// Combat choice: the enemy or the cover, a lost player's last place, the combat goal, an
// attack. A cleared slot restarts the choice.
verdict_t CombatChoice(edict_t* e, route_choice_t& c, edict_t& search_point)
{
    const float now = Now();
    edict_t**& slot = c.slot;
    edict_t*& point = c.point;
    for (int pass = 0; pass < MAX_RESTARTS; pass++) {
        edict_t** subject = nullptr;
        if (!e->enemy) {
            if (e->combat_goalent && e->cover_ent) {
                subject = &e->cover_ent;
            } else if (e->currentmove && e->state.frame == e->currentmove->first_frame && AI_FindEnemyInMemory(e)) {
                continue;
            } else {
                break;
            }
        } else if (!AI_MayEngage(e, e->enemy)) {
            e->enemy = nullptr;
            continue;
        } else {
            subject = &e->enemy;
        }
        if (StandingSet(e) && e->move_run)
            e->currentmove = e->move_run;

        edict_t* sub = *subject;
        if (!sub->in_use) {
            *subject = nullptr;
            continue;
        }
        if (G_IsCharacter(sub) || G_IsPlayer(sub)) {
            aimemory_t* r = AI_Memory(e, sub);
            if (!r) {
                *subject = nullptr;
                continue;
            }
            bool held_marker = e->combat_goalent && e->combat_goalent->think == AI_CombatMarkerThink;
            if (!held_marker && sub->client_record && sub->light < 31 && now - r->last_seen >= 5) {
                if (edict_t* keeper = EP_LostPlayerGoal(e, sub)) {
                    e->goal_ent = keeper;
                    keeper->aiflags |= AIFL_KEEP_AS_GOAL;
                    *subject = nullptr;
                    slot = nullptr;
                    return verdict_t::chosen;
                }
                // Where the player was last seen: go and look unless that spot is in plain view.
                point = SearchPoint(search_point, sub, r->last_pos);
                if (Distance(e, point) >= 128 || !AI_CanSee(e, point, 0)) {
                    slot = &point;
                    return verdict_t::chosen;
                }
                point = nullptr;
                *subject = nullptr;
                continue;
            }
        }
        if (e->combat_goalent && !e->combat_goalent->in_use)
            e->combat_goalent = nullptr;
        if (edict_t* goal = e->combat_goalent) {
            slot = &e->combat_goalent;
            c.radius = 16;
            edict_t* en = e->enemy;
            if (en && Distance(e, en) < 128 && !(e->aiflags & AIFL_GOAL_FIRST) && AI_InViewCone(e, en) &&
                now - e->cover_search_time >= 3 && AI_CanSee(en, e, 0)) {
                DropCombatGoal(e);
                slot = nullptr;
                continue;
            }
            if (!(e->aiflags & (AIFL_COMBAT_GOAL | AIFL_MELEE | AIFL_GOAL_FIRST)) && goal->think == AI_FreeTempMarker &&
                en && AI_CanSee(e, en, 1)) {
                if (e->checkattack && e->checkattack(e)) {
                    DropCombatGoal(e);
                    return verdict_t::done;
                }
            }
            if ((e->aiflags & AIFL_COMBAT_GOAL) && AI_CanSee(sub, goal, 0)) {
                DropCombatGoal(e);   // the spot is in the open
                e->combat_hold_until = now + 10;
                slot = nullptr;
                continue;
            }
            return verdict_t::go_on;
        }
        slot = subject;
        if (!e->checkattack)
            return verdict_t::go_on;
        if (AI_SeekCombatGoal(e)) {
            e->goalentity = nullptr;
            e->wait = -1;
            return verdict_t::done;
        }
        if (!AI_CanSee(e, sub, 1)) {
            const float* spot = nullptr;
            if (now - e->cover_search_time >= 2)
                spot = NAV_FindAttackSpot(e, sub, (e->aiflags & AIFL_MELEE) != 0);
            if (!spot)
                return verdict_t::go_on;
            TakeShotSpot(e, spot);
            continue;
        }
        if (e->checkattack(e)) {
            e->combat_hold_until = now + 5;
            return verdict_t::done;
        }
        return verdict_t::go_on;
    }
    return verdict_t::go_on;
}

// Guard: back to the guard post when nothing else is chosen and the post is far or out of
// sight, or when the chase has left the post's sight.
void Guard(edict_t* e, route_choice_t& c)
{
    edict_t* g = e->guard_ent;
    if (!g)
        return;
    bool outside = Distance(e, g) > static_cast<float>(e->guard_radius);
    if (!c.slot || !*c.slot) {
        if (outside || !AI_CanSee(e, g, 0)) {
            c.slot = &e->guard_ent;
            c.radius = FOLLOW_RADIUS;
        }
    } else if (outside && !gi.points_visible(e->state.origin, g->state.origin)) {
        if (!(e->enemy && AI_CanSee(e, e->enemy, 0))) {
            if (e->enemy)
                if (aimemory_t* r = AI_Memory(e, e->enemy))
                    r->ignore_until = Now() + 3.2f;
            e->enemy = nullptr;
            c.slot = &e->guard_ent;
            c.radius = FOLLOW_RADIUS;
        }
    }
}

// The final choice: a goal, a pressed button's lift and the one who set the character on fire
// come before what the stages chose. The target, or null when none is left.
edict_t* FinalChoice(edict_t* e, route_choice_t& c)
{
    if ((!c.slot || !*c.slot || (e->aiflags & AIFL_GOAL_FIRST)) && e->goal_ent) {
        c.slot = &e->goal_ent;
        edict_t* g = e->goal_ent;
        c.radius = g->solid == ENTSOLID_TRIGGER ? 0 : (g->radius != 0 ? g->radius : 128);
        c.too_close = false;
    }
    if (e->activator) {
        if (e->activator->mover.state == MOVER_BOTTOM) {
            c.slot = &e->activator;
            c.radius = 0;
            c.too_close = false;
        } else {
            e->activator = nullptr;
        }
    }
    if (e->burn_level > 0 && e->onfireent) {
        c.slot = &e->onfireent;
        c.radius = 64;
        c.too_close = false;
    }
    edict_t* t = c.slot ? *c.slot : nullptr;
    if (t && !t->in_use) {
        *c.slot = nullptr;
        t = nullptr;
    }
    e->last_goal = t == c.point && c.point ? nullptr : t;
    return t;
}

// Arrival at a goal, a combat goal or the leader: the set for the way there, a corner's touch,
// standing once near. True when the frame is over.
bool Arrive(edict_t* e, edict_t* t, const route_choice_t& c, float dist)
{
    edict_t* l = c.leader;
    const float R = c.radius;
    if (StandingSet(e)) {
        if (e->move_runwalk && t == l && dist < 256) {
            e->aiflags &= ~AIFL_HURRY;
            if (e->currentmove != e->move_runwalk)
                Start(e, e->move_runwalk);
        } else if ((t == e->enemy || (t->aiflags & AIFL_TEMP_MARKER)) && e->move_run) {
            e->currentmove = e->move_run;
        } else if (e->move_runwalk) {
            e->aiflags &= ~AIFL_HURRY;
            e->currentmove = e->move_runwalk;
        }
    }
    if (t->solid == ENTSOLID_TRIGGER) {
        bool corner = t->touch == cast_corner_touch;
        if (edict_t* en = e->enemy; en && corner && !(e->aiflags & AIFL_GOAL_FIRST) &&
                                    (Distance(en, t) < 256 || (Distance(en, e) < 512 && AI_InViewCone(e, en)))) {
            t->touch(t, e, nullptr, nullptr);
            return true;
        }
        bool crouched = Crouched(e);
        if (dist < 2 * R && NAV_CanSeePoint(e->state.origin, t->state.origin, 1, crouched) &&
            NAV_CanWalk(e->state.origin, t->state.origin, e->water_level, t->water_level, crouched, 32)) {
            e->nav_last_node = -1;
            e->nav_next_node = 0;
            if (dist < R / 2) {
                if (corner && t->target)
                    t->touch(t, e, nullptr, nullptr);
                else
                    Stand(e);
                return true;
            }
        }
    } else if (dist < R) {
        bool arrived = t != l || (!l->client_record && StandingSet(l)) ||
                       (l->client_record && Vec3_Magnitude(l->velocity) < 50);
        if (arrived) {
            Stand(e);
            if (t == e->start_ent && t == e->goal_ent) {
                t->aiflags &= ~AIFL_TEMP_MARKER;
                e->goal_ent = nullptr;
            } else if (t == e->goal_ent && !(t->aiflags & AIFL_KEEP_AS_GOAL)) {
                e->goal_ent = nullptr;
            }
            if (t == e->combat_goalent && !(e->aiflags & AIFL_COMBAT_GOAL))
                e->combat_goalent = nullptr;
            return true;
        }
    } else if (t->solid != ENTSOLID_BOX && dist < 64 &&
               !AI_SpotIsClear(t->state.origin, e->mins, e->maxs, e, MASK_CAST_GROUND)) {
        e->aiflags &= ~AIFL_COMBAT_GOAL;
        *c.slot = nullptr;
        return true;
    }
    return false;
}

// Near a passive target: make room, or wait by it. True when the frame is over.
bool KeepRoom(edict_t* e, edict_t* t, const route_choice_t& c, float dist, float s)
{
    edict_t* l = c.leader;
    if (t == e->enemy || t->touch || c.radius <= 0.1f || dist >= c.radius ||
        !NAV_CanSeePoint(e->state.origin, t->state.origin, 0, 0))
        return false;
    bool moveout = l && t == l->moveout_ent;
    if (!moveout && !(t == l && RidesMovingMover(l)) && AI_LeaderNeedsMove(e, t) && !RidesMovingMover(t)) {
        vec3_t away, to;
        Vec3_Subtract(e->state.origin, t->state.origin, away);
        away[2] = 0;
        if (Vec3_MakeUnit(away) == 0)
            away[0] = 1;
        Vec3_MA(e->state.origin, 64, away, to);
        edict_t step_point;   // the frame's own: nothing keeps it past the step
        MakePoint(step_point, to);
        AI_StepToward(e, &step_point, s);
        if (e->goalentity == &step_point)
            e->goalentity = nullptr;
        return true;
    }
    Stand(e);
    return true;
}

// Step length: a hurry or a close-in toward a person or a hurried marker lengthens the step.
float StepLength(const edict_t* e, const edict_t* t, float s)
{
    bool wounded_civilian = e->cast_group == 1 && e->health <= e->health_max / 2;
    if (!wounded_civilian && (t->client_record || G_IsCharacter(t) || (t->aiflags & AIFL_HURRY))) {
        if (e->aiflags & AIFL_HURRY)
            s = std::min(MAX_STEP, 2.5f * s);
        if (e->aiflags & AIFL_CLOSE_IN)
            s = std::min(MAX_STEP, 2.5f * s);
    }
    return std::min(MAX_STEP, s);
}

}  // namespace

void AI_FrameRoute(edict_t* e, float d)
{
    float s = d;
    if (!Prepare(e, d, s))
        return;

    edict_t search_point;   // a lost player's last place, for this frame only
    route_choice_t c;
    c.leader = e->leader;
    verdict_t v = HoldAndWait(e, c);
    if (v == verdict_t::go_on)
        v = FollowLeader(e, c);
    if (v == verdict_t::go_on)
        v = CombatChoice(e, c, search_point);
    if (v == verdict_t::done)
        return;
    if (v == verdict_t::go_on)
        Guard(e, c);

    edict_t* t = FinalChoice(e, c);
    edict_t* l = c.leader;
    if (!t) {
        Stand(e);
        return;
    }
    if (t == l && RidesMovingMover(l)) {
        e->hold_until = Now() + 2;
        Stand(e, true);
        return;
    }
    float dist = Distance(e, t);
    if ((t == e->goal_ent || t == e->combat_goalent || (t == l && !c.too_close)) && Arrive(e, t, c, dist))
        return;
    if (t == e->guard_ent && !Crouched(e) && e->currentmove == e->move_run && e->move_runwalk)
        e->currentmove = e->move_runwalk;
    if (KeepRoom(e, t, c, dist, s))
        return;

    AI_FollowRoute(e, t, StepLength(e, t, s));
    if (edict_t* point = c.point) {
        if (e->goalentity == point)
            e->goalentity = nullptr;
        if (e->last_goal == point)
            e->last_goal = nullptr;
    }
}

void AI_FrameRouteBeam(edict_t* self, float distance)
{
    AI_FrameRoute(self, distance);
    if (!self->in_use)
        return;
    vec3_t angles, forward, start, end;
    for (int i = 0; i < 3; i++)
        angles[i] = self->state.angles[i] + (G_Random() * 3 - 1.5f);
    Vec3_AnglesToAxes(angles, forward, nullptr, nullptr);
    Vec3_Copy(self->state.origin, start);
    Vec3_MA(start, 8194, forward, end);
    vec3_t mins = {-8, -8, -8}, maxs = {8, 8, 8};
    trace_result_t tr = gi.trace(start, mins, maxs, end, self, 0x6000003);
    if (edict_t* hit = tr.ent; hit && hit != g_edicts && (G_IsPlayer(hit) || G_IsCharacter(hit)) && !(hit->flags & 0x20))
        EP_SpeechHook(self, hit, SPEECH_AIM_MET);
    edict_t* spot = ED_Alloc();
    spot->classname = const_cast<char*>("beam_spot");
    Vec3_Copy(tr.endpos, spot->state.origin);
    spot->state.effects |= 0x200000;
    spot->state.render_flags |= 0x80;
    gi.link_entity(spot);
    spot->think = AI_FreeTempMarker;
    spot->think_time = level.level_time + 0.1f;
}

void AI_FrameStepToGoal(edict_t* self, float distance)
{
    if (self->goal_ent)
        AI_StepToward(self, self->goal_ent, distance);
}

G_SAVED_FUNCTION(AI_FreeTempMarker);
