// The standing character's brain: on every standing frame it decides whether to stay, crouch or
// stand up, wait for a platform, follow its leader, keep to its cover, walk to its goal or guard
// post, react to enemies and noises, play an idle gesture, or start running. The idle chatter
// between characters and with the player, and the choice of a talk partner, live here too.
#include <cmath>
#include <cstring>

#include "game/ai/ai_local.h"

// Each standing frame runs down a ladder of checks, and a check that takes charge returns, so the
// order of the blocks is their priority: posture, ground and movers, leader, cover, goal, guard
// post, enemies, idle gestures, hold order. A decision is usually carried out by changing the
// current move set, which then drives later frames. The height of the box (maxs[2]) doubles as the
// record of crouching, so code that wants to rise raises it, tests the fit and puts it back if
// blocked. The talk half is joined by talk_ent: one function picks the partner and turns to it,
// the other speaks to it and lets it go when contact is lost.
void cast_corner_touch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surf);

namespace {

constexpr float CROUCHED_TOP = 24;
// With a leader at rest the follower is content from 48 to 140 units while in the leader's view,
// but only from 48 to 70 outside it.
constexpr float FOLLOW_NEAR = 48, FOLLOW_FACING = 140, FOLLOW_AWAY = 70;
constexpr float TALK_RANGE = 500, CHAT_RANGE = 600;
constexpr int STORY_NAME_WALKER = 23;

using ai::Crouched;
using ai::Moving;
using ai::Registered;
using ai::StandingSet;
using ai::Start;

bool Cutscene() { return level.cutscene_active != 0; }

// Tests the box as it is now, so a caller that wants to stand up must raise maxs[2] first and
// restore it when the answer is no.
bool BoxClearInPlace(edict_t* e)
{
    return AI_SpotIsClear(e->state.origin, e->mins, e->maxs, e, MASK_CAST_PLAYER_CLIP) != 0;
}

// The legs cycle the run frames while the character stays where it is.
void RunOnTheSpot(edict_t* e)
{
    const moveset_t* run = e->move_run;
    // A set of one frame would make the span 0 and the remainder below a division by zero.
    if (!run || run->last_frame == run->first_frame)
        return;
    int span = run->last_frame > run->first_frame ? run->last_frame - run->first_frame : run->first_frame - run->last_frame;
    // For a set from frame 10 to 15 the span is 5; at level time 2.75 the count is 27, 27 % 5 is
    // 2, and frame 12 shows.
    e->state.frame = run->first_frame + static_cast<int>(level.level_time * 10) % span;
}

void WalkToward(edict_t* e, const vec3_t spot, float distance)
{
    vec3_t d;
    Vec3_Subtract(spot, e->state.origin, d);
    e->ideal_yaw = static_cast<float>(std::atan2(d[1], d[0]) * 180.0 / M_PI);
    AI_TurnToIdealYaw(e);
    // The step follows ideal_yaw and not the present facing, so the path leads to the spot even
    // while the body is still turning.
    AI_MoveByYaw(e, e->ideal_yaw, distance);
}

// Waiting for a mover (step 6 of the standing frame). True when the frame ends here.
bool Waiting(edict_t* e)
{
    // This may be null while the hold still runs, because riding a moving entity also sets
    // hold_until.
    edict_t* m = e->target_ent;
    edict_t* ground = e->groundentity;
    if (m && !Moving(m)) {
        bool on = ground == m;
        bool plat = m->classname && std::strcmp(m->classname, "func_plat") == 0;
        bool done;
        if (plat) {
            done = on ? m->mover.state == 0 : m->mover.state == 1;
        } else {
            vec3_t node;
            // The order of the tests matters: the index minus one is valid only when nav_next_node
            // is above 0, and the distance reads node only after the call has succeeded.
            bool near_node = e->nav_next_node > 0 && NAV_NodeOrigin(e, e->nav_next_node - 1, node) && Vec3_Distance(e->state.origin, node) < 128;
            // Other movers end the wait once the character is off them, when their next think is
            // due within a tenth of a second, or when there is no route node behind or that node
            // is within 128.
            done = !on || m->think_time <= level.level_time + 0.1f || e->nav_next_node <= 0 || near_node;
        }
        if (done) {
            e->target_ent = nullptr;
            e->hold_until = 0;
            return true;
        }
        // Renewed on each pass, so the hold cannot run out while the mover rests without the wait
        // being done.
        e->hold_until = level.level_time + 0.2f;
    }
    if (!ground || !ground->use) {
        if (e->enemy || AI_FindEnemyInMemory(e)) {
            if (e->enemy && AI_CheckAttackReady(e) && e->attack)
                e->attack(e);
            return true;
        }
        // Standing where the awaited mover comes down: step out of its way.
        if (m && m->velocity[2] != 0) {
            // The footprint grows by 20 on each side and is unbounded in practice up and down: a
            // mover from x 100 to 164 blocks 80 to 184. Only x and y are tested here; the heights
            // serve the search for a free spot.
            vec3_t mins, maxs;
            for (int k = 0; k < 2; k++) {
                mins[k] = m->world_box_min[k] - 20;
                maxs[k] = m->world_box_max[k] + 20;
            }
            mins[2] = -9999;
            maxs[2] = 9999;
            bool under = true;
            for (int k = 0; k < 2; k++)
                under = under && e->state.origin[k] >= mins[k] && e->state.origin[k] <= maxs[k];
            if (under) {
                RunOnTheSpot(e);
                vec3_t spot;
                if (NAV_FreeSpotOutside(e, mins, maxs, spot))
                    WalkToward(e, spot, 10);
            }
        }
        return true;
    }
    // Riding a mover: each corner of the feet must stand on it.
    bool off = false;
    // The two low bits of k pick the signs: 0 is (-16, -16), 1 is (16, -16), 2 is (-16, 16) and 3
    // is (16, 16). The first corner found off the mover ends the loop.
    for (int k = 0; k < 4 && !off; k++) {
        vec3_t top, bottom, zero = {0, 0, 0};
        Vec3_Copy(e->state.origin, top);
        top[0] += k & 1 ? 16 : -16;
        top[1] += k & 2 ? 16 : -16;
        // Copied before top is lowered, so both ends are measured from the origin: the probe runs
        // from 23 to 30 units below it.
        Vec3_Copy(top, bottom);
        top[2] -= 23;
        bottom[2] -= 30;
        trace_result_t tr = gi.trace(top, zero, zero, bottom, e, 3);
        // Hitting something other than the ridden mover counts as off it, just like hitting
        // nothing.
        off = tr.fraction >= 1 || tr.ent != ground;
    }
    if (off) {
        RunOnTheSpot(e);
        vec3_t node;
        // Without a last node on the mover there is no direction to take, and the character only
        // runs in place.
        if (ground->nav_last_node >= 0 && NAV_NodeOrigin(e, ground->nav_last_node, node)) {
            node[2] = e->state.origin[2];
            WalkToward(e, node, 15);
        }
    }
    return true;
}

}  // namespace

void AI_FrameStep(edict_t* self, float distance)
{
    AI_MoveByYaw(self, self->state.angles[1], distance);
    if (self->health <= 0) {
        AI_TurnToIdealYaw(self);
        // A dead body falling almost straight down is slowed, but only if its gravity was already
        // reduced; one with a gravity_scale of 1 or more falls as before.
        if (self->velocity[2] < -50 && std::fabs(self->velocity[0]) < 50 && std::fabs(self->velocity[1]) < 50 &&
            !self->groundentity && self->gravity_scale < 1)
            self->gravity_scale = 0.1f;
    }
}

// Nonzero both when the follower is too close and when it is too far; the caller tells the two
// apart by measuring the distance again.
int AI_LeaderNeedsMove(edict_t* f, edict_t* l)
{
    float dist = Vec3_Distance(f->state.origin, l->state.origin);
    bool leader_moves = Vec3_Magnitude(l->velocity) != 0;
    // On a usable entity the distance band does not apply: the follower must share the ground, and
    // then moves only to clear the way of a leader moving within 64 units.
    if (l->groundentity && l->groundentity->use)
        return f->groundentity != l->groundentity || (dist < 64 && leader_moves);
    // A moving leader stretches the band by half: 72 to 210 in its view, 72 to 105 outside it.
    float k = leader_moves ? 1.5f : 1.0f;
    if (dist < FOLLOW_NEAR * k)
        return 1;
    return dist > (AI_InViewCone(l, f) ? FOLLOW_FACING : FOLLOW_AWAY) * k;
}

void AI_FrameIdle(edict_t* e, float d)
{
    if (d != 0)
        AI_MoveByYaw(e, e->state.angles[1], d);
    // A follower whose leader has no nav_trail stops here, before posture, enemies and everything
    // else in the frame.
    edict_t* l = e->leader;
    if (l && !l->nav_trail)
        return;

    // Posture.
    if (e->aiflags & AIFL_STAND_UP) {
        // The request is used up even if the character turns out not to be crouched, in which case
        // the frame simply goes on.
        e->aiflags &= ~AIFL_STAND_UP;
        if (Crouched(e)) {
            e->maxs[2] = static_cast<float>(e->stand_top);
            Start(e, e->move_stand_up);
            return;
        }
    }
    if (Crouched(e)) {
        if (e->move_crstand && e->currentmove != e->move_crstand) {
            Start(e, e->move_crstand);
        } else if (l && !(e->aiflags & AIFL_COMBAT_GOAL) && l->maxs[2] > CROUCHED_TOP) {
            // Only a follower already in its crouched stand gets here, and only while its leader
            // is upright. The box is raised first because the fit test reads it.
            e->maxs[2] = static_cast<float>(e->stand_top);
            if (BoxClearInPlace(e))
                Start(e, e->move_stand);
            else
                e->maxs[2] = CROUCHED_TOP;
        }
    } else if (e->currentmove == e->move_crstand && e->move_crstand != e->move_stand) {
        Start(e, e->move_stand);
    }

    if (!e->groundentity) {
        if (e->move_jump && e->currentmove != e->move_jump)
            e->currentmove = e->move_jump;
        return;
    }
    // Renewed while the ground moves, so the rider stays in Waiting for the whole ride and up to a
    // second after it, unless the wait is ended sooner.
    if (e->groundentity->use && Moving(e->groundentity))
        e->hold_until = level.level_time + 1;
    if (level.level_time < e->hold_until && Waiting(e))
        return;

    // Following the leader.
    if (l && (!(e->aiflags & AIFL_HOLD_POSITION) || e->enemy) && !(e->aiflags & AIFL_COMBAT_GOAL) &&
        l->water_level == 0 && AI_LeaderNeedsMove(e, l)) {
        e->last_goal = l;
        if (e->move_run) {
            float dist = Vec3_Distance(e->state.origin, l->state.origin);
            // The gentler set serves a leader who is near and slower than 200. Otherwise the
            // character runs, unless the leader is also its goal_ent or guard_ent, since last_goal
            // was just set to the leader.
            if (l != e->enemy && dist < 280 && Vec3_Magnitude(l->velocity) < 200)
                e->currentmove = e->move_runwalk ? e->move_runwalk : e->move_run;
            else if (e->last_goal != e->goal_ent && e->last_goal != e->guard_ent)
                e->currentmove = e->move_run;
        }
        // Under 48 units the need to move means the follower is in the way, so the set chosen
        // above gives way to a step aside.
        if (!StandingSet(e) && Vec3_Distance(e->state.origin, l->state.origin) < FOLLOW_NEAR) {
            float yaw;
            if (NAV_DirectionTowards(e, l, &yaw)) {
                e->ideal_yaw = yaw;
            } else {
                // Away from the leader, on the 16-bit angle grid.
                float away = static_cast<float>(G_YawToward(l, e) + (G_Rand() % 90) - 45);
                // One grid step is 360 / 65536, about 0.0055 degrees: 100 degrees becomes 18204
                // steps, or about 99.998.
                e->ideal_yaw = std::round(away * 65536.0f / 360.0f) * 360.0f / 65536.0f;
            }
            Start(e, e->move_avoid_walk);
        }
        return;
    }

    // Keeping to cover.
    if (e->cover_ent && (e->aiflags & AIFL_COMBAT_GOAL)) {
        if (e->combat_goalent) {
            float to_spot = Vec3_Distance(e->state.origin, e->combat_goalent->state.origin);
            // At 64 units or less the character still runs on if its box does not fit at the spot,
            // for instance because another stands there.
            if (to_spot > 64 ||
                (!AI_SpotIsClear(e->combat_goalent->state.origin, e->mins, e->maxs, e, MASK_CAST_PLAYER_CLIP) && to_spot < 128)) {
                Start(e, e->move_run);
                return;
            }
        }
        // The eye is lowered for one test only, to ask whether cover_ent would see the character
        // crouched. It must be restored before the second test below, which asks the same for the
        // present height: a top of 32 gives 28, a top of 24 gives 20.
        e->eye_height = 20;
        bool seen_low = AI_CanSee(e->cover_ent, e, 0);
        e->eye_height = static_cast<int>(e->maxs[2]) - 4;
        if (!seen_low) {
            if (e->maxs[2] <= CROUCHED_TOP)
                return;
            if (!AI_CanSee(e->cover_ent, e, 0))
                return;
            // Hidden when low but seen at the present height, so this cover works only crouched.
            e->maxs[2] = CROUCHED_TOP;
            if (e->move_crouch_down)
                Start(e, e->move_crouch_down);
            return;
        }
        // Seen even when low, so the cover is given up. Clearing the flag is enough to keep later
        // frames out of this block, although cover_ent stays set.
        e->aiflags &= ~AIFL_COMBAT_GOAL;
        e->combat_goalent = nullptr;
        Start(e, e->move_run);
        return;
    }

    // The goal.
    if (e->goal_ent && !l && !(e->aiflags & AIFL_COMBAT_GOAL) && e->move_run && level.level_time > e->goal_wait_time) {
        edict_t* g = e->goal_ent;
        float dist = Vec3_Distance(e->state.origin, g->state.origin);
        // A path corner is walked to at any distance, as its touch function does the work on
        // arrival; another goal counts as near within 256.
        if (g->touch == cast_corner_touch || dist > 256) {
            if (Cutscene() && e->name_index == STORY_NAME_WALKER && g->touch == cast_corner_touch && dist < 32) {
                // Within 32 units the corner's touch is called directly, without waiting for a
                // collision, and so without a plane or surface.
                cast_corner_touch(g, e, nullptr, nullptr);
            } else {
                e->nav_next_node = -1;
                e->currentmove = e->move_runwalk ? e->move_runwalk : e->move_run;
            }
            return;
        }
        edict_t* face = g->target ? G_PickTarget(g->target) : nullptr;
        if (!face)
            face = g;
        // The goal is not finished until the character faces what it points at. Each frame hands
        // over to the avoid callback until then; a character without one skips the turn.
        if (!AI_FacesClosely(e, face) && e->avoid) {
            e->avoid(e, face, 1);
            return;
        }
        if (!(g->aiflags & AIFL_KEEP_AS_GOAL))
            e->goal_ent = nullptr;
    }
    // The guard post.
    if (e->guard_ent && !(e->aiflags & AIFL_COMBAT_GOAL)) {
        if (Vec3_Distance(e->state.origin, e->guard_ent->state.origin) > static_cast<float>(e->guard_radius) ||
            !AI_CanSee(e, e->guard_ent, 0)) {
            // Leaving the radius and losing sight of the post both send the character back,
            // crouched if its box is low and it has a set for that.
            Start(e, e->maxs[2] <= CROUCHED_TOP && e->move_crwalk ? e->move_crwalk : e->move_run);
            return;
        }
    }
    // Enemies and noises.
    if (AI_HearGunfire(e))
        return;
    if (e->enemy) {
        AI_EngageEnemy(e, e->enemy);
        return;
    }
    if (AI_FindEnemyInMemory(e))
        return;
    // Idle gestures and the first target.
    if (!(e->aiflags & AIFL_COMBAT_GOAL)) {
        if (!(e->spawnflags & 1) && e->idle && level.level_time > e->next_idle_time) {
            // Zero means no gesture is scheduled yet. The first pass only picks a random time, so
            // characters that start together do not all gesture at once.
            if (e->next_idle_time == 0) {
                e->next_idle_time = level.level_time + G_Random() * 15;
            } else {
                e->idle(e);
                e->next_idle_time = level.level_time + 15 + G_Random() * 15;
            }
        }
        if (!e->goal_ent && e->target) {
            e->goal_ent = G_PickTarget(e->target);
            if (!e->goal_ent) {
                gi.game_log("%s can't find target %s at %s\n", e->classname, e->target, G_VecToText(e->state.origin));
                // Clearing the name keeps a bad target from being searched for and logged again on
                // every frame.
                e->target = nullptr;
            }
        }
    }
    // Standing up after a crouch.
    if (Crouched(e) && level.level_time > e->stand_up_time) {
        // Rising is tried for half a second after stand_up_time, then put off by three. With a
        // time of 10 it tries until 10.5; a frame at 10.6 sets the next try to 13.6.
        if (level.level_time < e->stand_up_time + 0.5f) {
            e->maxs[2] = static_cast<float>(e->stand_top);
            if (BoxClearInPlace(e)) {
                if (e->move_stand_up)
                    Start(e, e->move_stand_up);
            } else {
                e->maxs[2] = CROUCHED_TOP;
            }
        } else {
            e->stand_up_time = level.level_time + 3;
        }
    }
    // Holding position.
    if (!(e->aiflags & AIFL_HOLD_POSITION) || e->enemy)
        return;
    if ((e->aiflags & AIFL_COMBAT_GOAL) && !G_IsCharacter(e->cover_ent))
        return;
    if (e->holdpos_ent && Vec3_Distance(e->state.origin, e->holdpos_ent->state.origin) <= 140)
        return;
    // Reached only under the hold order and without an enemy, when the character is over 140 units
    // from its holding place or has none set.
    Start(e, e->move_run);
}

// ---------------------------------------------------------------------------------------
// Talk

int AI_FindTalkPartner(edict_t* e)
{
    if (!e->talk || e->goal_ent || e->enemy)
        return 0;
    edict_t* best = nullptr;
    float best_distance = TALK_RANGE;
    if (edict_t* t = e->talk_ent) {
        aimemory_t* r = AI_Memory(e, t);
        // A partner that is no longer valid costs this call: the search for another starts with
        // the next one.
        if (!e->in_use || !t->in_use || !Registered(e) || !Registered(t) || !r) {
            e->talk_ent = nullptr;
            return 0;
        }
        float dist = Vec3_Distance(e->state.origin, t->state.origin);
        // A partner that fails this test is not forgotten, but it gets no head start over the
        // candidates below.
        if (r->last_seen >= level.level_time - 1 && AI_InViewCone(t, e) && dist < TALK_RANGE) {
            best = t;
            best_distance = dist;
        }
    }
    // Entity 0 is the world, and the clients take the numbers from 1 to maxclients.
    for (int n = 1; n <= game.maxclients; n++) {
        edict_t* p = &g_edicts[n];
        if (!p->in_use || !p->client_record || p->health <= 0 || p->solid == ENTSOLID_NONE || !Registered(p))
            continue;
        aimemory_t* r = AI_Memory(e, p);
        if (!r || r->distance >= 300 || r->last_seen < level.level_time - 3)
            continue;
        bool qualifies = AI_FacesClosely(p, e) || (p == e->leader && p->last_talk_time < level.level_time - 4);
        if (!qualifies)
            continue;
        // A player displaces a partner who is not one, whatever the distances. Among players the
        // latest speaker wins: 15 beats 12.
        if (!best || !best->client_record || p->last_talk_time > best->last_talk_time)
            best = p;
    }
    if (!best) {
        if (level.level_time < e->talk_search_time)
            return 0;
        // Walking the memory lists is limited to once in two seconds; the check of players above
        // runs on each call.
        e->talk_search_time = level.level_time + 2;
        for (aimemory_t* head : {e->friend_memory, e->neutral_memory, e->enemy_memory}) {
            int n_seen = 0;
            // The count bounds the walk, so even a list linked into a ring comes to an end.
            for (aimemory_t* r = head; r && n_seen < MAX_CHARACTERS; r = r->next, n_seen++) {
                if (r->ent_num <= 0 || r->ent_num >= g_export.num_edicts)
                    continue;
                edict_t* c = &g_edicts[r->ent_num];
                if (c->client_record || !c->in_use || r->last_seen < level.level_time - 1 || !AI_InViewCone(c, e) ||
                    !(c->aiflags & AIFL_CAN_TALK) || (c->aiflags & AIFL_MUTE))
                    continue;
                float dist = Vec3_Distance(e->state.origin, c->state.origin);
                if (dist < best_distance) {
                    best = c;
                    best_distance = dist;
                }
            }
            // A friend ends the search, however near a neutral may be. Neutrals and enemies
            // compete on distance alone, as best_distance carries over between their lists.
            if (best && head == e->friend_memory)
                break;
        }
        if (!best)
            return 0;
    }
    if (AI_FacesClosely(e, best) || !e->move_avoid_walk) {
        e->talk(e, best);
        // Set after the callback, so best is the partner whatever the callback did with the field.
        e->talk_ent = best;
    } else if (e->aiflags & AIFL_TALK_IN_PLACE) {
        // The flag is good for one use: the partner is noted without a turn, and a later call may
        // turn as usual.
        e->talk_ent = best;
        e->aiflags &= ~AIFL_TALK_IN_PLACE;
        e->aiflags |= AIFL_CAN_TALK;
    } else {
        // Nothing is said yet. The character turns first, and a later call that finds it facing
        // the partner starts the talk.
        e->ideal_yaw = static_cast<float>(G_YawToward(e, best));
        e->aiflags |= AIFL_CAN_TALK;
        e->currentmove = e->move_avoid_walk;
        e->talk_ent = best;
    }
    return 1;
}

namespace {

constexpr int STORY_OWN_OPENING[] = {35, 50, 51, 52, 67, 85, 86};

bool OwnOpening(const edict_t* e)
{
    for (int n : STORY_OWN_OPENING)
        if (e->name_index == n)
            return true;
    return false;
}

// The one-time openings of the gangs, said once per level.
bool opening_said[2];

}  // namespace

void AI_IdleChatThink(edict_t* e, int male)
{
    edict_t* t = e->talk_ent;
    if (Cutscene() || !(e->aiflags & AIFL_CAN_TALK) || e->enemy || !t)
        return;
    float now = level.level_time;
    // The limit is wider than the 500 units used for picking, so a partner chosen near the edge is
    // not dropped at the first step away.
    if (Vec3_Distance(e->state.origin, t->state.origin) > CHAT_RANGE || !AI_FacesClosely(t, e)) {
        e->talk_ent = nullptr;
        return;
    }
    // The first player is not pressed for a reply: at time 20, if the player last spoke before
    // 16.8 and this character after 11, it stays quiet.
    if (t == &g_edicts[1] && t->last_talk_time < now - 3.2f && e->last_talk_time > now - 9)
        return;
    // Near its leader a follower holds no idle chat; only a male below half health complains, at
    // most about every 9 seconds.
    if (e->leader && Vec3_Distance(e->state.origin, e->leader->state.origin) < 384) {
        if (e->last_talk_time < now - 9 && e->health < e->health_max / 2 && male)
            Voice_SayRandom(e, e->leader, VOICE_MALE_HURT, 2);
        return;
    }
    vec3_t a, b, zero = {0, 0, 0};
    Vec3_Copy(e->state.origin, a);
    a[2] += static_cast<float>(e->eye_height);
    Vec3_Copy(t->state.origin, b);
    b[2] += static_cast<float>(t->eye_height);
    trace_result_t tr = gi.trace(a, zero, zero, b, e, 25);
    // The trace runs from eye to eye, and a hit on the partner itself counts as a free line.
    if ((tr.fraction < 1 && tr.ent != t) || !AI_InViewCone(t, e) || !Registered(e) || !Registered(t)) {
        e->talk_ent = nullptr;
        return;
    }
    aimemory_t* r = AI_Memory(e, t);
    if (!r || (r->flags & MEM_ORDERED))
        return;
    if (e->last_talk_time > now - 9) {
        // Within 9 seconds of its own line the character may only answer someone who spoke after
        // it and to it. With own line at 17 and the partner's at 18, this allows a reply before
        // 20.4, and the pause required below holds it back until 19.6.
        bool answer = (t->client_record || t->last_talk_time > 0) && t->last_talk_time > now - 2.4f && t->talk_ent == e &&
                      t->last_talk_time > e->last_talk_time && e->last_talk_time < now - 1.6f;
        if (!answer)
            return;
    }
    if (t->last_talk_time > now - 1.6f)
        return;

    bool female = !male;
    if (!t->client_record) {
        if (!EP_SpeechHook(e, t, SPEECH_OPENS))
            Voice_SayRandom(e, t, female ? VOICE_FEMALE_NEUTRAL : VOICE_MALE_CHAT, female ? 16 : 20);
    } else if (e->cast_group) {
        bool said = false;
        // The episode rules are asked first, and a nonzero answer means the ordinary lines are
        // skipped. A player of the same cast_group gets no line here.
        if (t->cast_group != e->cast_group && !EP_SpeechHook(e, t, r->flags & MEM_ABUSED ? SPEECH_ANSWERS_INSULT : SPEECH_OPENS)) {
            said = true;
            if (OwnOpening(e)) {
                Voice_SayLine(e, t, VOICE_NAMED, 10);
            } else if (!opening_said[female ? 1 : 0]) {
                // Marked per voice, 0 for male and 1 for female, so once one member has spoken the
                // opening, the others go straight to the lines chosen by profanity_level.
                opening_said[female ? 1 : 0] = true;
                if (female)
                    Voice_SayRandom(e, t, VOICE_FEMALE_OPENING, 4);
                else
                    Voice_SayLine(e, t, VOICE_MALE_OPENING, 0);
            } else if (t->profanity_level < 2) {
                Voice_SayRandom(e, t, female ? VOICE_FEMALE_CURSE1 : VOICE_MALE_CALM, female ? 5 : 11);
            } else if (t->profanity_level == 2) {
                Voice_SayRandom(e, t, female ? VOICE_FEMALE_CURSE2 : VOICE_MALE_RUDE, female ? 4 : 17);
            } else if (t->profanity_level == 3) {
                Voice_SayRandom(e, t, female ? VOICE_FEMALE_CURSE3 : VOICE_MALE_INSULTED, female ? 3 : 2);
                // At level 3 words are not the end of it: the player also becomes an enemy.
                AI_MakeEnemy(e, t, 0);
            }
        }
        if (said)
            voice_last_talk_time = now + 3;
    } else if (!EP_SpeechHook(e, t, SPEECH_ANSWERS_INSULT)) {
        if (!(r->flags & MEM_ABUSED))
            Voice_SayRandom(e, t, VOICE_STRANGER, 16);
        else
            Voice_SayRandom(e, t, female ? VOICE_FEMALE_KNOWN : VOICE_MALE_KNOWN, female ? 5 : 2);
    }
    // The exact comparison is intended: now is a copy of level_time, so the two match only if a
    // line was stamped at this very time. The turn or gesture then goes with the speech.
    if (e->last_talk_time == now) {
        if (!AI_FacesClosely(e, t)) {
            if (e->avoid)
                e->avoid(e, t, 1);
        } else if (e->currentmove == e->move_stand && e->talk) {
            e->talk(e, t);
        }
    }
}

// A new level: the gangs' openings are unsaid.
void AI_ForgetOpenings() { opening_said[0] = opening_said[1] = false; }
