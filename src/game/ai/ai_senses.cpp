// What a character does about what it sees and hears: the sighting record is updated, the episode
// rules look first, and then the rules of the streets apply: a gang defends its turf, an armed
// player is warned and given time to holster, friends pass their enemies on, gunfire is heard. The
// small routines that turn a character against another live here too.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "game/ai/ai_local.h"
#include "game/g_save.h"
#include "game/player/p_services.h"

namespace {

constexpr int32_t NO_TARGET = 0x20;
constexpr int ORDER_MOVEOUT = 1, ORDER_STAY_NEAR = 3;   // the leader's orders: attack, stay near the leader
// A marker in combat_hold_until, not a time. AI_FindEnemyInMemory stores it and
// AI_CheckAttackReady finds it by exact comparison, then puts a real value in its place.
constexpr float PINNED = 99999;
// A warning at time 10 sets warn_time to 14. A sighting after 14 and before 19 attacks; from 19 on
// the window has passed and a new countdown starts.
constexpr float WARN_SECONDS = 4, ATTACK_WINDOW = 5;
constexpr float TOO_CLOSE = 200, WARN_RANGE = 384, TURF_RANGE = 800, RUNNING = 210;
constexpr int CHAIN_LIMIT = 1024;   // corners a combat-target chain may hold before the walk gives up

bool Deathmatch() { return deathmatch && deathmatch->value != 0; }
bool Debug() { return G_CvarValue("ai_debug_memory", "0") != 0; }
void DebugLog(const char* text)
{
    if (Debug())
        gi.game_log("%s", text);
}

using ai::Alive;
using ai::Face;
using ai::FiredWithin;
using ai::Registered;
using ai::StandingSet;

bool Female(const edict_t* e) { return e->voice_kind == 2; }
// At the crouch height by its box alone (not ai::Crouched, which reads the standing top).
bool Crouched(const edict_t* e) { return e->maxs[2] <= 24; }

// Asks for a weapon that uses ammunition and ignores the holster, while AI_ArmedPlayer accepts any
// weapon that is not holstered.
bool HasGun(const edict_t* b)
{
    const game_client_t* c = b->client_record;
    return c && c->pers.weapon && c->pers.weapon->ammo_name;
}

bool StoryVoice(const edict_t* e, std::initializer_list<int> names)
{
    for (int n : names)
        if (e->name_index == n)
            return true;
    return false;
}

// Within the window after a countdown ran out. A record's warn_time of 0 is no countdown at all:
// without this a player sighted in a level's first seconds would be attacked unwarned.
bool CountdownRan(const aimemory_t* r)
{
    return r->warn_time != 0 && level.level_time < r->warn_time + ATTACK_WINDOW;
}

void SayAttack(edict_t* o, edict_t* b)
{
    if (AI_ArmedPlayer(b)) {
        if (Female(o))
            Voice_SayRandom(o, b, VOICE_FEMALE_CUSS, 3);
        else
            Voice_SayRandom(o, b, VOICE_MALE_FIGHT, 10);
    } else if (Female(o)) {
        Voice_SayLine(o, b, VOICE_FEMALE_FIGHT, 1);
    } else {
        Voice_SayLine(o, b, VOICE_MALE_FIGHT, 9);
    }
}

void Attacking(edict_t* o, edict_t* b)
{
    AI_MakeEnemy(o, b, 0);
    DebugLog("AI_RecordSighting: Weapon not holstered, attacking!\n");
}

void ComplyLine()
{
    if (Debug())
        gi.game_log("AI_RecordSighting: Weapon not holstered, you have %i seconds to comply\n", static_cast<int>(WARN_SECONDS));
}

// Step 10: the gang's turf. True when the step ran (the sighting ends).
bool DefendTerritory(edict_t* o, edict_t* b, aimemory_t* r, float d)
{
    edict_t* t = b->last_territory_touched;
    // The rule applies on a territory of the character's own cast group whose moral is above 2.
    // Otherwise the later rules of AI_RecordSighting get their turn.
    if (!t || !t->in_use || t->cast_group != o->cast_group || t->moral <= 2)
        return false;
    const float* centre = t->move_origin;   // the territory's centre, kept at its spawn
    bool hostile = r->flags & MEM_HOSTILE;
    bool trespass = FiredWithin(b, 3) || Vec3_Distance(b->state.origin, centre) > t->radius ||
                    (d < TOO_CLOSE && !hostile && (!b->client_record || AI_ArmedPlayer(b)));
    if (trespass) {
        AI_MakeEnemy(o, b, 0);
        SayAttack(o, b);
        DebugLog("AI_RecordSighting: Weapon not holstered, attacking!\n");
    } else if (d < TURF_RANGE && !hostile && r->warn_time < level.level_time) {
        if (CountdownRan(r)) {
            Attacking(o, b);
        } else {
            if (AI_ClearLineOfSight(o, b) && AI_InViewCone(o, b)) {
                if (Female(o))
                    Voice_SayRandom(o, b, VOICE_FEMALE_WARN, 3);
                else if (StoryVoice(o, {52, 67, 85, 35, 86, 51, 50}))
                    Voice_SayLine(o, o->talk_ent, VOICE_NAMED, 10);
                else
                    Voice_SayRandom(o, b, VOICE_MALE_SPECIFIC, 2);
            }
            // The countdown starts even when the line of sight or view cone test kept the spoken
            // line back.
            r->warn_time = level.level_time + WARN_SECONDS;
            ComplyLine();
            if (StandingSet(o) && o->move_avoid_walk && o->move_avoid_crwalk) {
                Face(o, b);
                o->currentmove = Crouched(o) ? o->move_avoid_crwalk : o->move_avoid_walk;
            }
        }
    }
    if (d < TURF_RANGE && StandingSet(o))
        Face(o, b);
    DebugLog("AI_RecordSighting: Get the FUCK off my street!\n");
    // Returned even when nothing was said or done, so on defended turf the later gunfire and
    // weapon rules of AI_RecordSighting do not run.
    return true;
}

void WeaponWarning(edict_t* o, edict_t* b, aimemory_t* r)
{
    if (!(r->flags & MEM_HOSTILE) && r->warn_time < level.level_time) {
        if (CountdownRan(r)) {
            Attacking(o, b);
        } else {
            // MEM_WARNED stays on the record, so the line is spoken once, while the countdown
            // below can start again.
            if (!(r->flags & MEM_WARNED) && AI_InViewCone(o, b) && AI_ClearLineOfSight(o, b)) {
                r->flags |= MEM_WARNED;
                // Said to the armed player, who must hear it loud and read it; said to whoever
                // the character chatted with last, it would be a murmur without a caption.
                edict_t* to = b;
                if (Female(o))
                    Voice_SayRandom(o, to, VOICE_FEMALE_WARN, 3);
                else if (StoryVoice(o, {35, 50}))
                    Voice_SayRandom(o, to, VOICE_NAMED, 10);
                else if (StoryVoice(o, {86, 52}))
                    Voice_SayLine(o, to, VOICE_NAMED, 11);
                else
                    Voice_SayRandom(o, to, VOICE_MALE_WEAPON, 3);
            }
            r->warn_time = level.level_time + WARN_SECONDS;
            ComplyLine();
            if (StandingSet(o) && o->move_avoid_walk && o->move_avoid_crwalk && o->avoid)
                o->avoid(o, b, 1);
        }
    }
    // Tested anew because the avoid call above may have changed the current set.
    if (StandingSet(o)) {
        Face(o, b);
        if (o->move_stand_evade && o->moral < 4) {
            o->currentmove = o->move_stand_evade;
            o->last_evade_time = level.level_time;
        }
    }
}

}  // namespace

bool AI_ArmedPlayer(const edict_t* e)
{
    const game_client_t* c = e ? e->client_record : nullptr;
    return c && c->pers.weapon && !c->pers.holsteredweapon;
}

// Rules run in a fixed order and the first that applies ends the sighting. The result is 0 for an
// invalid pair or when no record can be had, otherwise 1, whether or not a rule acted.
int AI_RecordSighting(edict_t* o, edict_t* b, float d)
{
    if (!o || !b || o == b)
        return 0;
    if (Debug())
        NAV_DebugLine(o->state.origin, b->state.origin);
    aimemory_t* r = AI_Memory(o, b);
    if (!r && !(r = AI_NewMemory(o, b)))
        return 0;
    // Reads last_seen before it is overwritten below. An enemy not seen for over ten seconds sends
    // the character to his sight_target first, and AIFL_GOAL_FIRST makes AI_DefaultCheckAttack
    // keep running until he is within 256 of it.
    if (r->list_kind == MEM_LIST_ENEMY && o->sight_target && !o->goal_ent && r->last_seen < level.level_time - 10) {
        if (edict_t* goal = G_FindByField(nullptr, offsetof(edict_t, targetname), o->sight_target)) {
            o->goal_ent = goal;
            o->aiflags |= AIFL_GOAL_FIRST;
            gi.game_log("AI: Going for sight_target\n");
        }
    }
    // The answer is held back until the record is up to date and friends have been dealt with, so
    // an episode rule cannot leave a stale position or time behind.
    int episode = EP_CheckSighting(o, b, r);
    Vec3_Copy(b->state.origin, r->last_pos);
    r->last_seen = level.level_time;
    r->distance = d;
    r->node = b->nav_last_node;

    if (r->list_kind == MEM_LIST_FRIEND) {
        // Outside cast group 1 a friend is always told. A member of group 1 tells a friend whose
        // record is marked hired, or a non-player who has a leader.
        if (o->cast_group != 1 || (!b->client_record && b->leader) || (r->flags & MEM_HIRED))
            AI_ShareEnemies(o, b);
        return 1;
    }
    if (episode)
        return 1;
    // The attack itself is not started here: AI_FindEnemyInMemory picks hostile records up later.
    // This branch just adjusts pursuit and the combat goal.
    if (r->flags & MEM_HOSTILE) {
        if (!(o->aiflags & AIFL_COMBAT_GOAL)) {
            if ((o->aiflags & AIFL_HOLD_POSITION) && (o->aiflags & AIFL_MELEE))
                AI_SetPursuitMarker(o, b, 1);
        } else if (b != o->cover_ent) {
            // Seeing a hostile other than cover_ent cancels the combat goal, which frees the
            // character to fight.
            o->aiflags &= ~(AIFL_COMBAT_GOAL | AIFL_PURSUIT);
        }
        return 1;
    }
    if (o->leader && (o->aiflags & AIFL_ORDER_FOLLOW) && o->leader->order == ORDER_MOVEOUT &&
        b == o->leader->moveout_ent && b->health > 0) {
        AI_MakeEnemy(o, b, 0);
        o->enemy = b;
        return 1;
    }
    if (DefendTerritory(o, b, r, d))
        return 1;
    // The one seen is fighting a player who is this character's friend. MEM_ENGAGED, set by
    // AI_EngageEnemy, shows that the fight has really begun and is not mere dislike.
    if (edict_t* e = b->enemy; e && Alive(e) && e->client_record) {
        aimemory_t* theirs = AI_Memory(b, e);
        aimemory_t* mine = AI_Memory(o, e);
        if (theirs && (theirs->flags & MEM_ENGAGED) && mine && mine->list_kind == MEM_LIST_FRIEND &&
            (o->cast_group != 1 || (mine->flags & MEM_HIRED))) {
            AI_MakeEnemy(o, b, 0);
            DebugLog("AI_RecordSighting: Hey, leave our homie alone!\n");
            return 1;
        }
    }
    // Shots not aimed at this character. He must have no enemy, no goal and a moral below 7, and
    // be near any combat goal he holds, so a scripted errand is not dropped for distant noise.
    if (!o->enemy && (o->cast_group == 0 || o->cast_group != b->territory_group) && o->moral < 7 &&
        FiredWithin(b, 5) && (!o->leader || (o->aiflags & AIFL_HOLD_POSITION)) && !o->goal_ent &&
        (!(o->aiflags & AIFL_COMBAT_GOAL) || !o->combat_goalent ||
         Vec3_Distance(o->state.origin, o->combat_goalent->state.origin) < 256) &&
        !AI_NoiseAimedAt(b->noise_angles, b, o)) {
        // Going to look comes first, and evading is the fallback when no pursuit marker could be
        // set. A set that ends in AI_EndEvade counts as evading already and is not restarted.
        if (!AI_SetPursuitMarker(o, b, 1) && !Crouched(o) && o->move_evade && o->currentmove != o->move_evade &&
            (!o->currentmove || o->currentmove->endfunc != AI_EndEvade)) {
            o->currentmove = o->move_evade;
            o->avoid_ent = b;
            o->last_avoid_time = level.level_time;
            if (o->backoff)
                o->backoff(o, b);
        }
        return 1;
    }
    // Shots aimed at him, from a player he can be seen by, need no warning.
    if (FiredWithin(b, 3) && StandingSet(o) && AI_ArmedPlayer(b) && HasGun(b) && r->list_kind != MEM_LIST_FRIEND &&
        AI_NoiseAimedAt(b->noise_angles, b, o) && AI_CanSee(b, o, 0)) {
        AI_MakeEnemy(o, b, 0);
        return 1;
    }
    if (!b->client_record || !AI_ArmedPlayer(b) || r->list_kind == MEM_LIST_FRIEND)
        return 1;
    // With a drawn weapon, a player at 150 is attacked at once and one at 300 is warned. At 500 he
    // is merely faced, and that if he moves faster than 210; at 900 he is ignored.
    if (d < TOO_CLOSE && !(r->flags & MEM_HOSTILE)) {
        Attacking(o, b);
        return 1;
    }
    if (d >= WARN_RANGE) {
        if (d < TURF_RANGE && Vec3_Magnitude(b->velocity) > RUNNING && StandingSet(o))
            Face(o, b);
        return 1;
    }
    WeaponWarning(o, b, r);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Turning against another

namespace {

// Counts the delay down in steps of 0.1 second. A delay of 0.25 goes to 0.15, 0.05 and then below
// zero, so the third think acts and releases the timer.
void AI_ReactDelayThink(edict_t* t)
{
    t->delay -= 0.1f;
    if (t->delay > 0) {
        t->think_time = level.level_time + 0.1f;
        return;
    }
    edict_t* c = t->handle;
    edict_t* b = t->handle2;
    // Either one may have died during the wait, and the pair may have become hostile by another
    // way, in which case nothing is left to do.
    if (Alive(c) && Alive(b)) {
        aimemory_t* r = AI_Memory(c, b);
        if (!r || !(r->flags & MEM_HOSTILE))
            AI_MakeEnemy(c, b, t->count);
    }
    ED_Release(t);
}

void AI_DelayedEnemyThink(edict_t* t)
{
    if (Alive(t->owner) && t->enemy && t->enemy->in_use) {
        AI_MakeEnemy(t->owner, t->enemy, 0);
        // Cleared on both paths, since AI_HearGunfire ignores all shots while the flag is set.
        t->owner->aiflags &= ~AIFL_GUNFIRE_PENDING;
    } else if (t->owner) {
        t->owner->aiflags &= ~AIFL_GUNFIRE_PENDING;
    }
    ED_Release(t);
}

}  // namespace

// Makes b a hostile enemy in o's memory and, when b is a player, rouses o's local team too. The
// returned bits always include MEM_HOSTILE, even when no record could be made.
int AI_MakeEnemy(edict_t* o, edict_t* b, int bits)
{
    if (!o || !b || o == b)
        return bits | MEM_HOSTILE;
    if (b->client_record && o->localteam) {
        char* team = o->localteam;
        for (int i = 1; i < g_export.num_edicts; i++) {
            edict_t* e = &g_edicts[i];
            // Teams match by the text of the name. Equal pointers are skipped, which also leaves
            // out o himself.
            if (!e->in_use || e->dead_state || !e->localteam || e->localteam == team ||
                std::strcmp(e->localteam, team) != 0)
                continue;
            aimemory_t* mine = AI_Memory(o, b);
            // If o is hostile to b already, the walk over the team stops here.
            if (mine && (mine->flags & MEM_HOSTILE))
                break;
            // Cleared before the call below, so the nested AI_MakeEnemy skips its own team walk
            // and the members cannot call each other without end.
            e->localteam = nullptr;
            if (e->reactdelay == 0) {
                AI_MakeEnemy(e, b, bits);
            } else {
                edict_t* t = ED_Alloc();
                t->classname = const_cast<char*>("react_delay");
                t->handle = e;
                t->handle2 = b;
                t->count = bits;
                t->delay = e->reactdelay;
                t->think = AI_ReactDelayThink;
                t->think_time = level.level_time + 0.1f;
            }
        }
        o->localteam = nullptr;
    }
    aimemory_t* r = AI_Memory(o, b);
    if (!r) {
        // Creates the missing record. The sighting rules may call back into AI_MakeEnemy, but the
        // record exists by then, so the recursion ends.
        AI_RecordSighting(o, b, Vec3_Distance(o->state.origin, b->state.origin));
        r = AI_Memory(o, b);
    }
    if (!r)
        return bits | MEM_HOSTILE;
    if (r->list_kind != MEM_LIST_ENEMY) {
        AI_UnlinkMemory(o, r);
        AI_LinkMemory(o, r, MEM_LIST_ENEMY);
    }
    r->flags |= bits | MEM_HOSTILE;
    return bits | MEM_HOSTILE;
}

// Passes enemies one way, from a to b. A character of cast group 1 without a leader neither gives
// nor receives.
void AI_ShareEnemies(edict_t* a, edict_t* b)
{
    auto lone_hired = [](const edict_t* e) { return G_IsCharacter(e) && e->cast_group == 1 && !e->leader; };
    if (lone_hired(a) || lone_hired(b) || !Registered(a) || !Registered(b))
        return;
    aimemory_t* pool = AI_MemoryPool();
    // Each record is visited once: the list cannot hold more than its row.
    int n_seen = 0;
    for (aimemory_t* n = a->enemy_memory; n && n_seen < MAX_CHARACTERS; n = n->next, n_seen++) {
        if (n->ent_num <= 0 || n->ent_num >= g_export.num_edicts || (n->flags & MEM_NO_SHARE))
            continue;
        edict_t* enemy = &g_edicts[n->ent_num];
        if (enemy == b || !Registered(enemy))
            continue;
        aimemory_t* r = AI_Memory(b, enemy);
        bool copied = false;
        if (!r) {
            // A pair's slot is fixed by both indices: b's row starts at b's index times
            // MAX_CHARACTERS, and the enemy's index picks the place in it.
            r = &pool[b->character_index * MAX_CHARACTERS + enemy->character_index];
            *r = *n;
            // The copy also brought the links of a's list. They must be cleared before linking, or
            // b's list would run on into a's.
            r->next = r->prev = nullptr;
            level.aimemory_matrix[b->character_index][enemy->character_index] = r;
            AI_LinkMemory(b, r, MEM_LIST_ENEMY);
            copied = true;
        } else if (r->list_kind != MEM_LIST_ENEMY) {
            AI_UnlinkMemory(b, r);
            AI_LinkMemory(b, r, MEM_LIST_ENEMY);
            copied = true;
        }
        if (copied && Debug())
            gi.game_log("ai_debug_memory: #%i is now an enemy of #%i (copied from #%i)\n", enemy->character_index,
                        b->character_index, a->character_index);
        // When b already had a record, this bit is all that is merged, and his own last_seen and
        // distance stay.
        r->flags |= n->flags & MEM_HOSTILE;
    }
}

void AI_EngageEnemy(edict_t* c, edict_t* e)
{
    // A pain_until other than zero tells AI_FindEnemyInMemory that the character has fought
    // before, so his cautious branch is not taken again. The value 0.1 does this without a real
    // pain delay.
    if (c->pain_until == 0)
        c->pain_until = 0.1f;
    c->enemy = e;
    if (aimemory_t* r = AI_Memory(c, e))
        r->flags |= MEM_ENGAGED;
    if (c->combattarget) {
        if (c->delay == 0) {
            if (AI_UseCombatTarget(c))
                return;
        } else {
            edict_t* t = ED_Alloc();
            t->classname = const_cast<char*>("combat_target_delay");
            t->owner = c;
            t->think = AI_CombatTargetThink;
            t->think_time = level.level_time + c->delay;
        }
    }
    // Remembers the set so that the run is used just when checkattack chose nothing new.
    moveset_t* before = c->currentmove;
    if (c->checkattack)
        c->checkattack(c);
    if (c->currentmove == before && c->move_run)
        c->currentmove = c->move_run;
}

int AI_UseCombatTarget(edict_t* c)
{
    if (!c->combattarget)
        return 0;
    edict_t* e = nullptr;
    while ((e = G_FindByField(e, offsetof(edict_t, targetname), c->combattarget))) {
        if (!e->classname || std::strcmp(e->classname, "path_corner") != 0)
            continue;
        // A living character heads for the corner and uses up his combattarget, so it works once.
        if (c->health > 0) {
            c->combat_goalent = e;
            e->aiflags |= AIFL_TEMP_MARKER;
            c->aiflags |= AIFL_HURRY;
            if (c->move_run)
                c->currentmove = c->move_run;
            c->combattarget = nullptr;
            return 1;
        }
        // A dead character fires the chain's path targets. Every corner is visited once: a chain
        // that loops back on a later corner (A->B->C->B) ends instead of spinning.
        std::vector<edict_t*> visited;
        for (edict_t* corner = e; corner && visited.size() < CHAIN_LIMIT;) {
            for (edict_t* v : visited)
                if (v == corner)
                    return 0;
            visited.push_back(corner);
            if (corner->pathtarget)
                G_FirePathTarget(corner, c);
            if (!corner->target)
                return 0;
            corner = G_FindByField(nullptr, offsetof(edict_t, targetname), corner->target);
        }
        return 0;
    }
    return 0;
}

void AI_CombatTargetThink(edict_t* t)
{
    if (Alive(t->owner))
        AI_UseCombatTarget(t->owner);
    ED_Release(t);
}

// Limits apply just under the order to stay near the leader. Beyond 512 from him nothing is
// engaged. Within that, a melee fighter takes targets up to 256 from the leader, and others need
// to see the target.
int AI_MayEngage(edict_t* c, edict_t* t)
{
    edict_t* l = c->leader;
    if (!l || l->order != ORDER_STAY_NEAR)
        return 1;
    if (Vec3_Distance(c->state.origin, l->state.origin) > 512)
        return 0;
    if (c->aiflags & AIFL_MELEE)
        return Vec3_Distance(t->state.origin, l->state.origin) > 256 ? 0 : 1;
    return AI_CanSee(c, t, 0) ? 1 : 0;
}

// Picks the nearest hostile seen in the last three seconds, by the distance stored at the
// sighting, not measured now. The result is 1 when an enemy was taken up.
int AI_FindEnemyInMemory(edict_t* c)
{
    if (c->aiflags & AIFL_SCRIPTED)
        return 0;
    edict_t* best = nullptr;
    aimemory_t* best_record = nullptr;
    int n_seen = 0;
    for (aimemory_t* r = c->enemy_memory; r && n_seen < MAX_CHARACTERS; r = r->next, n_seen++) {
        if (r->ent_num <= 0 || r->ent_num >= g_export.num_edicts)
            continue;
        edict_t* t = &g_edicts[r->ent_num];
        if (!Alive(t) || (t->flags & NO_TARGET) || r->last_seen < level.level_time - 3 || !(r->flags & MEM_HOSTILE) ||
            r->ignore_until >= level.level_time || !AI_MayEngage(c, t))
            continue;
        // A combat goal is given up just for an enemy in plain sight. Once it is cleared, the
        // remaining records are judged without this test.
        if (c->aiflags & AIFL_COMBAT_GOAL) {
            if (!AI_CanSee(c, t, 0))
                continue;
            c->combat_goalent = nullptr;
            c->aiflags &= ~AIFL_COMBAT_GOAL;
            if (r->distance < 128)
                c->combat_hold_until = PINNED;
        }
        if (!best_record || r->distance < best_record->distance) {
            best = t;
            best_record = r;
        }
    }
    if (!best)
        return 0;
    // The cautious branch below is for a player facing a character of group 0 with moral up to 3,
    // who has an evade set and has not fought yet. All other cases attack.
    if (!best->client_record || !c->move_evade || c->cast_group != 0 || c->moral > 3 || c->pain_until != 0) {
        AI_EngageEnemy(c, best);
        if (c->sight)
            c->sight(c, best);
        if (best->leader)
            AI_MakeEnemy(c, best->leader, 0);
        return 1;
    }
    if (!AI_ArmedPlayer(best))
        return 0;
    // Set without AI_EngageEnemy, so pain_until stays 0 and the choice between fleeing and
    // fighting is made again next time.
    c->enemy = best;
    float d = Vec3_Distance(c->state.origin, best->state.origin);
    // Moral 3 turns to fight within 200; a lower moral evades even there. Beyond 800 he goes back
    // to standing.
    if (d < TOO_CLOSE && c->moral == 3) {
        AI_EngageEnemy(c, best);
        if (c->sight)
            c->sight(c, best);
    } else if (d > TURF_RANGE) {
        c->currentmove = c->move_stand;
    } else if (Crouched(c)) {
        if (c->move_stand_up)
            c->currentmove = c->move_stand_up;
    } else {
        c->currentmove = c->move_evade;
    }
    // Must follow the Crouched test, which reads this same height; raised earlier, it would hide
    // the crouch.
    c->maxs[2] = static_cast<float>(c->stand_top);
    return 1;
}

void AI_TrackEnemies()
{
    for (int i = 1; i < level.num_characters && i < MAX_CHARACTERS; i++) {
        edict_t* c = level.characters[i];
        if (!c || !c->in_use || c->client_record || !c->enemy || c->health <= 0)
            continue;
        edict_t* e = c->enemy;
        if (!e->in_use || e->health <= 0) {
            if (Deathmatch() && !e->in_use)
                c->enemy = nullptr;
            continue;
        }
        if (AI_CanSee(c, e, 0)) {
            c->enemy_seen_time = level.level_time;
            Vec3_Copy(e->state.origin, c->enemy_seen_pos);
            continue;
        }
        bool shooter = e->client_record ? HasGun(e) : !(e->aiflags & AIFL_MELEE);
        // Sight was lost within the last half second, to an enemy who can shoot.
        if (!(c->aiflags & AIFL_COMBAT_GOAL) && c->enemy_seen_time >= level.level_time - 0.5f && shooter && c->moral < 7) {
            vec3_t real;
            Vec3_Copy(e->state.origin, real);
            // The marker call takes an entity, not a point, so the enemy is moved for a moment to
            // where he was last seen and put back right after. The real position must be restored
            // on every path.
            Vec3_Copy(c->enemy_seen_pos, e->state.origin);
            AI_SetPursuitMarker(c, e, 1);
            Vec3_Copy(real, e->state.origin);
            if (c->moral > 2)
                c->aiflags &= ~AIFL_PURSUIT;
        }
    }
}

void AI_NoiseAlert(edict_t* s)
{
    if (Deathmatch() && level.num_cast_started <= 0)
        return;
    // Raised for the reach and sight tests and lowered again at the end. Nothing in the loop may
    // return early, or the source would stay lifted and the clock shifted.
    s->state.origin[2] += 4;
    float saved_time = level.level_time;
    for (int i = 1; i < level.num_characters && i < MAX_CHARACTERS; i++) {
        edict_t* c = level.characters[i];
        if (!c || c == s || !Alive(c) || c->client_record)
            continue;
        float d = Vec3_Distance(c->state.origin, s->state.origin);
        if (!s->client_record && d > 2 * s->radius)
            continue;
        if ((c->aiflags & AIFL_COMBAT_GOAL) && c->combat_goalent && !G_DamageCanReach(c->combat_goalent, s))
            continue;
        if (!gi.points_visible(c->state.origin, s->state.origin))
            continue;
        if (d > 64 && !G_DamageCanReach(c, s))
            continue;
        c->hide_search_time = 0;
        // The clock goes back a further 0.1 second for each character alerted, so the third gets a
        // time 0.3 earlier than the real one. It is restored after the loop.
        level.level_time -= 0.1f;
        AI_SetPursuitMarker(c, s, s->client_record ? 0 : 1);
        s->noise_time = level.level_time;
    }
    level.level_time = saved_time;
    s->state.origin[2] -= 4;
}

int AI_HearGunfire(edict_t* c)
{
    // A pending delay blocks a second timer. Cast groups 0 and 1 do not react to gunfire here.
    if ((c->aiflags & (AIFL_SCRIPTED | AIFL_GUNFIRE_PENDING)) || c->cast_group == 0 || c->cast_group == 1)
        return 0;
    constexpr float HEARD = 1538;
    edict_t* p = nullptr;
    // Outside deathmatch just the first player slot is checked. In deathmatch the lowest slot that
    // qualifies wins, not the nearest shooter.
    int last = Deathmatch() ? game.maxclients : 1;
    for (int n = 1; n <= last && !p; n++) {
        edict_t* q = &g_edicts[n];
        if (!q->in_use || !q->client_record || !q->client_record->fired_this_frame)
            continue;
        if (Deathmatch() && (q->health <= 0 || q->solid == ENTSOLID_NONE || !Registered(q)))
            continue;
        if (gi.points_visible(c->state.origin, q->state.origin) &&
            Vec3_Distance(c->state.origin, q->state.origin) < HEARD)
            p = q;
    }
    if (!p)
        return 0;
    if (c->gun_noise_delay == 0) {
        AI_MakeEnemy(c, p, 0);
    } else {
        c->aiflags |= AIFL_GUNFIRE_PENDING;
        edict_t* t = ED_Alloc();
        t->classname = const_cast<char*>("gunfire_delay");
        t->owner = c;
        t->enemy = p;
        t->think = AI_DelayedEnemyThink;
        t->think_time = level.level_time + c->gun_noise_delay;
    }
    return 1;
}

// Switches to an attacker of another cast group who has this character as his enemy and is already
// in memory. A melee fighter with an enemy ignores attackers at 128 or farther.
void AI_RetargetAttacker(edict_t* c, edict_t* a)
{
    if (!a || a == c->enemy || a->cast_group == c->cast_group || a->enemy != c)
        return;
    if ((c->aiflags & AIFL_MELEE) && c->enemy && Vec3_Distance(c->state.origin, a->state.origin) >= 128)
        return;
    if (AI_Memory(c, a))
        c->enemy = a;
}

// Returns 1 when the attack may go ahead. On 0 a different set has usually been chosen, such as
// standing, a side step or a walk.
int AI_CheckAttackReady(edict_t* c)
{
    if (c->enemy && c->enemy->leader)
        AI_MakeEnemy(c, c->enemy->leader, 0);
    edict_t* e = c->enemy;
    if (!e || e->health <= 0) {
        c->currentmove = c->move_stand;
        return 0;
    }
    if ((c->aiflags & AIFL_LOBS_GRENADES) && e->state.origin[2] - c->state.origin[2] > 256) {
        if (c->currentmove != c->move_avoid_run)
            AI_EndMove(c);
        return 0;
    }
    if (!(c->aiflags & AIFL_MOVING_FIRE) && !AI_FacesClosely(c, e)) {
        c->ideal_yaw = static_cast<float>(G_YawToward(c, e));
        // Far from the enemy he steps aside or walks and gives up this attack. Nearer, or
        // crouched, he turns on the spot and goes on with the checks.
        if (Vec3_Distance(c->state.origin, e->state.origin) > 384 && !Crouched(c)) {
            int side = AI_FindClearSide(c, 48, 90, 0);
            if (!side || !c->move_lside_step)
                c->currentmove = c->move_avoid_walk;
            else
                c->currentmove = side < 0 ? c->move_lside_step : c->move_rside_step;
            return 0;
        }
        AI_TurnToIdealYaw(c);
    }
    if (!AI_CanSee(c, e, 1)) {
        vec3_t start, end, mins = {-8, -8, -4}, maxs = {8, 8, 4};
        Vec3_Copy(c->state.origin, start);
        start[2] += static_cast<float>(c->eye_height - 8);
        Vec3_Copy(e->state.origin, end);
        end[2] += static_cast<float>(e->eye_height - 8);
        trace_result_t tr = gi.trace(start, mins, maxs, end, c, MASK_CAST_PLAYER_CLIP);
        if (tr.fraction < 1 && tr.ent != e) {
            // A hostile character in the way does not stop the shot, but a wall, a friend or a
            // neutral does. The first entity is the world, so it is never a foe.
            bool foe = tr.ent && tr.ent != g_edicts && (G_IsCharacter(tr.ent) || tr.ent->client_record) &&
                       (AI_MemoryFlags(c, tr.ent) & MEM_HOSTILE);
            if (!foe) {
                if (c->currentmove != c->move_avoid_run)
                    AI_EndMove(c);
                return 0;
            }
        }
    }
    // Replaces the marker left by AI_FindEnemyInMemory: no hold for a melee fighter, and a random
    // stay of at least two seconds for a shooter.
    if (c->combat_hold_until == PINNED)
        c->combat_hold_until = (c->aiflags & AIFL_MELEE) ? 0 : level.level_time + 2 + G_Random() * 4;
    return 1;
}

int AI_DefaultCheckAttack(edict_t* c)
{
    if ((c->aiflags & AIFL_GOAL_FIRST) && c->goal_ent && Vec3_Distance(c->state.origin, c->goal_ent->state.origin) > 256) {
        c->currentmove = c->move_run;
        return 0;
    }
    // A hold lasts one second past its time: with hold_until at 10, attacks are possible from 11
    // on.
    if (!c->attack || !c->long_attack || !c->move_run || c->hold_until > level.level_time - 1)
        return 0;
    if (c->combat_goalent && Vec3_Distance(c->state.origin, c->combat_goalent->state.origin) > 128)
        return 0;
    edict_t* e = c->enemy;
    if (e && !AI_MayEngage(c, e))
        return 0;
    if (!e || e->health <= 0 || !e->in_use) {
        c->enemy = nullptr;
        return 0;
    }
    if (AI_CanSee(c, e, 1)) {
        float d = Vec3_Distance(c->state.origin, e->state.origin);
        if (c->aiflags & AIFL_MELEE) {
            // A melee fighter needs the target within 32 in height and 96 in distance, whatever
            // his attack_range says.
            if (std::fabs(e->state.origin[2] - c->state.origin[2]) > 32 || d > 96)
                return 0;
        }
        if (d <= c->attack_range)
            return c->attack(c);   // 0: a melee fighter closes in first
        if (!(c->aiflags & AIFL_MELEE))
            c->long_attack(c);
        return 0;
    }
    // Out of sight, he runs if a route to the enemy exists; otherwise his current set stays.
    if (NAV_RouteToEntity(c, nullptr, e, 1, 0, nullptr))
        AI_SetRunSet(c);
    return 0;
}

// A hit where the inflictor is a player never gibs. When inflictor and attacker are the same,
// damage must exceed 80; with a separate inflictor 50 is enough, so 60 gibs just in the second
// case.
int AI_ShouldGib(edict_t* c, edict_t* inflictor, edict_t* attacker, int damage)
{
    if (G_RagdollPreventsGib(c) || (cl_parental_lock && cl_parental_lock->value) ||
        (inflictor && inflictor->client_record))
        return 0;
    if (inflictor == attacker)
        return damage > 80;
    return damage >= 50;
}

G_SAVED_FUNCTION(AI_ReactDelayThink);
G_SAVED_FUNCTION(AI_DelayedEnemyThink);
G_SAVED_FUNCTION(AI_CombatTargetThink);
G_SAVED_FUNCTION(AI_DefaultCheckAttack);
