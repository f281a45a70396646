// Damage: the plain and the locational damage paths with their protection, friendly fire, mode
// scaling, knockback, armour by body region, effect, health targets, pain and death; the kill
// sequence, the reach test of area damage, what a hurt character's memory learns, and the
// damage temp entity. Owns the last damage cause.
#include <cmath>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/player/p_services.h"

// Set by DamageStart once a hit has passed the protections, so a refused hit leaves the previous
// cause here. The value may carry the KILL_FRIENDLY_FIRE bit, which a reader must mask off before
// comparing it with a single cause.
int g_damage_cause;

namespace {

// The skill scales what the game's characters do to a player in death-match too: a gang of a
// death-match map fights a newcomer as it would in the story, not at full strength.
bool ByCharacter(const edict_t* attacker)
{
    return attacker && G_IsCharacter(attacker) && !attacker->client_record;
}

constexpr int DMFLAG_NO_FRIENDLY_FIRE = 0x100;
constexpr unsigned RF2_ROCKET_KILL_CLEARS = 0x400;
constexpr unsigned RF2_KILL_CLEARS = 0x800;
// Floor for the divisor in Knockback: a target of mass 10, or of mass 0, is pushed as if it
// weighed 50.
constexpr int MIN_KNOCKBACK_MASS = 50;
constexpr int EFFECT_BLOOD = TE_BLOOD_SPRAY;

constexpr int PLAYERS_GANG = 1;           // the cast group of the players and their hired men
constexpr float HARD_FRIENDLY_HIT = 40;   // damage that turns a gang member on its boss at once

bool Deathmatch() { return deathmatch->value != 0; }
// Truncates the cvar and does not clamp it, so callers that index by skill have to check the range
// themselves.
int SkillLevel() { return static_cast<int>(skill->value); }

// Moves a memory record to the observer's enemy list. The record must not be null, and it leaves
// its present list before it joins the other.
void MakeEnemyRecord(edict_t* observer, aimemory_t* record)
{
    AI_UnlinkMemory(observer, record);
    AI_LinkMemory(observer, record, MEM_LIST_ENEMY);
}

// The player shot a member of his own gang. Hit hard, or a second time while it has no enemy,
// it turns on him, and the followers of his who know it turn on it; otherwise it complains.
void OwnGangHit(edict_t* target, edict_t* player, float damage)
{
    // Presetting the count makes the test below succeed on this very hit: after a hit of 41 it
    // reads 1 > 0. A first hit of 20 reads 0 > 0 and only raises the count to 1, so the second
    // such hit turns him.
    if (damage > HARD_FRIENDLY_HIT)
        target->missteam = 1;
    bool turns = false;
    // With an enemy in hand nothing is counted and he only complains. The count goes up even when
    // he has no memory of the player, but without that record he cannot turn.
    if (!target->enemy)
        turns = target->missteam++ > 0 && AI_Memory(target, player);
    if (!turns) {
        if (target->voice_kind == 1)   // male
            Voice_SayRandom(target, player, VOICE_MALE_FRIENDLY_FIRE, 2);
        else if (target->voice_kind == 2)   // female
            Voice_SayRandom(target, player, VOICE_FEMALE_PAIN, 4);
        return;
    }
    // Entity 0 is the world, so the scan starts at 1. Only followers led by this player who
    // already hold a memory of the target take sides.
    for (int i = 1; i < g_export.num_edicts; i++) {
        edict_t* f = &g_edicts[i];
        aimemory_t* of_target = f != target && f->in_use && G_IsCharacter(f) && f->cast_group == PLAYERS_GANG &&
                                        f->leader == player
                                    ? AI_Memory(f, target)
                                    : nullptr;
        if (!of_target)
            continue;
        MakeEnemyRecord(f, of_target);
        // The target may not know this follower; then the enmity is recorded on the follower's
        // side alone.
        if (aimemory_t* of_follower = AI_Memory(target, f))
            MakeEnemyRecord(target, of_follower);
        AI_MakeEnemy(f, target, 0);
        f->enemy = target;
    }
    // This lookup needs no null test of its own, because turns is only true when the same record
    // was found above.
    MakeEnemyRecord(target, AI_Memory(target, player));
    // Leaving the gang makes the gang test in G_DamageAlert fail from now on, so further hits by
    // the player no longer come through here.
    target->cast_group = 0;
    target->leader = nullptr;
    AI_MakeEnemy(target, player, 0);
    target->enemy = player;
}

// The armour pieces of a region: light first, the heavy one only when no light piece is held.
struct armour_region_t {
    const char* light;
    float light_share;        // share of the damage that passes through
    const char* heavy;
    float heavy_share;
    float light_fall_share;   // the legs let more of a fall through
    float heavy_fall_share;
};
enum region_t : int { REGION_BODY = 0, REGION_HEAD = 1, REGION_LEGS = 2 };
// Indexed by region_t, so the rows must stay in the order body, head, legs. A share of 0.3 lets 30
// of 100 points through.
const armour_region_t armour_regions[3] = {
    {"Jacket Armor", 0.3f, "Jacket Armor Heavy", 0.1f, 0.3f, 0.1f},
    {"Helmet Armor", 0.3f, "Helmet Armor Heavy", 0.1f, 0.3f, 0.1f},
    {"Legs Armor", 0.3f, "Legs Armor Heavy", 0.1f, 0.5f, 0.25f},
};

// An armour piece takes `cost` of a hit of `whole`, leaving `through`; a piece worn thinner
// than the cost is used up and the rest of the hit passes, the used part at the piece's share.
int PayFromPiece(int& piece, int cost, int through, int whole, float share)
{
    // With a hit of 100 at share 0.3, cost is 70 and through is 30. A piece of 100 drops to 30 and
    // 30 points pass. A piece of 50 is used up: 50 * 0.3 = 15 plus the uncovered 50 gives 65. A
    // piece exactly equal to the cost still protects in full and ends at 0.
    int a = piece;
    if (a < cost) {
        piece = 0;
        return static_cast<int>(static_cast<float>(a) * share + static_cast<float>(whole - a));
    }
    piece -= cost;
    return through;
}

// The piece of a region the player wears and its pass-through share; null when none is held.
int* WornPiece(edict_t* player, int region, bool falling, float& share)
{
    // The inventory count of an armour item is also its remaining strength. The returned pointer
    // leads straight into the player's inventory, so what PayFromPiece subtracts is gone from the
    // item. The region must be 0 to 2 and the player must have a client record; share stays
    // untouched when null is returned.
    const armour_region_t& r = armour_regions[region];
    itemdef_t* light = G_ItemByName(r.light);
    int* inventory = player->client_record->pers.inventory;
    if (light && inventory[G_ItemIndex(light)]) {
        share = falling ? r.light_fall_share : r.light_share;
        return &inventory[G_ItemIndex(light)];
    }
    itemdef_t* heavy = G_ItemByName(r.heavy);
    if (heavy && inventory[G_ItemIndex(heavy)]) {
        share = falling ? r.heavy_fall_share : r.heavy_share;
        return &inventory[G_ItemIndex(heavy)];
    }
    return nullptr;
}

// Picks the armour region for a hit that carries no body part. The cause is compared whole, so it
// must come without the friendly fire bit.
int RegionOf(edict_t* target, edict_t* inflictor, int dflags, int cause)
{
    // A bite is placed by height: a target standing higher than the biter is bitten in the legs, a
    // biter above the target's eyes reaches the head, and anything between lands on the body.
    if (cause == KILL_BITE) {
        if (target->state.origin[2] > inflictor->state.origin[2])
            return REGION_LEGS;
        if (inflictor->state.origin[2] > target->state.origin[2] + static_cast<float>(target->eye_height))
            return REGION_HEAD;
        return REGION_BODY;
    }
    if (cause == KILL_FALLING)
        return REGION_LEGS;
    if (dflags & DMGF_BULLET) {
        // Of the 100 values 0 to 39 are legs, 40 to 59 head and 60 to 99 body, so 40, 20 and 40
        // percent.
        int r = G_Rand() % 100;
        return r < 40 ? REGION_LEGS : r < 60 ? REGION_HEAD : REGION_BODY;
    }
    // The result 0 to 2 is used directly as a region_t, giving each region an equal chance.
    return G_Rand() % 3;
}

// Friendly fire: a team mate's hit does nothing (dmflags 0x100) or carries the friendly bit.
void FriendlyFire(edict_t* target, edict_t* attacker, int dflags, int& damage, int& cause)
{
    // Absolute damage and self-inflicted damage skip the team rules altogether.
    if ((dflags & DMGF_ABSOLUTE) || target == attacker || !Deathmatch())
        return;
    int flags = static_cast<int>(dmflags->value);
    if (!teamplay->value && !(flags & DMFLAG_TEAM_BY_SKIN))
        return;
    if (!G_IsPlayer(target) || !G_IsPlayer(attacker))
        return;
    // A target whose guarding field is set counts as an ordinary opponent, even for his own team.
    if (!G_SameTeam(target, attacker) || target->client_record->pers.guarding)
        return;
    // Only the damage is cancelled. Knockback is a separate value and still applies, so a team
    // mate can be pushed without being hurt.
    if (flags & DMFLAG_NO_FRIENDLY_FIRE)
        damage = 0;
    else
        cause |= KILL_FRIENDLY_FIRE;
}

// What both damage paths do first: the ragdoll note, the velocity before any push, the
// protections and friendly fire, and the cause kept for the obituary. False: nothing more.
bool DamageStart(edict_t* target, edict_t*& inflictor, edict_t*& attacker, const vec3_t dir, const vec3_t point,
                 int& damage, int knockback, int dflags, int& cause, vec3_t saved_velocity)
{
    if (!target || !target->in_use)
        return false;
    // Inflictor and attacker are references, so the callers go on with the world entity in place
    // of null and may dereference both freely.
    if (!inflictor)
        inflictor = g_edicts;
    if (!attacker)
        attacker = g_edicts;
    // Comes before the protection test, so the ragdoll code hears of hits that are then refused.
    // No saved velocity is passed yet; Kill sends a second note that has it.
    G_RagdollNoteHit(target, inflictor, dir, point, damage, knockback, dflags, cause, nullptr);
    // Has to happen before Knockback changes the velocity, since Kill hands this value to the
    // ragdoll code as the motion before the hit.
    Vec3_Copy(target->velocity, saved_velocity);
    if (!target->damage_mode || (target->aiflags & AIFL_SCRIPTED))
        return false;
    FriendlyFire(target, attacker, dflags, damage, cause);
    // Stored after FriendlyFire so that the friendly bit is part of it.
    g_damage_cause = cause;
    return true;
}

// Knockback; a player hurting himself flies further (rocket jumps).
void Knockback(edict_t* target, edict_t* attacker, const vec3_t dir, int knockback)
{
    if (!knockback || target->no_knockback)
        return;
    // These movement types ignore pushes, whatever the mass.
    int mt = target->movetype;
    if (mt == ENTMOVE_STATIC || mt == ENTMOVE_PUSHER || mt == ENTMOVE_STOPPER || mt == ENTMOVE_BOUNCE)
        return;
    float mass = static_cast<float>(target->mass < MIN_KNOCKBACK_MASS ? MIN_KNOCKBACK_MASS : target->mass);
    // Knockback 100 on mass 200 adds 100 * 500 / 200 = 250 units per second. For a player's own
    // hit the factor is 1600 in deathmatch, giving 800, but just 128 elsewhere, giving 64. The
    // direction must be a unit vector or the push scales with its length.
    float push = static_cast<float>(knockback) * 500.0f;
    if (G_IsPlayer(target) && attacker == target)
        push = static_cast<float>(knockback) * (Deathmatch() ? 1600.0f : 128.0f);
    Vec3_MA(target->velocity, push / mass, dir, target->velocity);
}

// The first health pair whose threshold the new health fell below fires, once.
void HealthTargets(edict_t* target)
{
    struct pair_t {
        int32_t edict_t::*threshold;
        char* edict_t::*name;
    };
    static const pair_t pairs[3] = {{&edict_t::health_threshold, &edict_t::health_target},
                                    {&edict_t::health_threshold2, &edict_t::health_target2},
                                    {&edict_t::health_threshold3, &edict_t::health_target3}};
    // One pair at most fires per call. With thresholds 75 and 50, a drop from 100 to 40 fires the
    // first; the second waits for the next hit that takes health. The test is strict, so health
    // equal to the threshold does not fire.
    for (const pair_t& p : pairs) {
        char*& name = target->*p.name;
        if (name && name[0] && target->*p.threshold > target->health) {
            char* fired = name;
            // Cleared before the call, so that a target which hurts this entity again cannot fire
            // the same pair twice.
            name = nullptr;
            G_FireHealthTarget(target, fired);
            return;
        }
    }
}

// The death of a hit: marks, the kill and the ragdoll hand-off.
void Kill(edict_t* target, edict_t* inflictor, edict_t* attacker, int take, const vec3_t point, int part,
          int object, int dflags, int cause, const vec3_t saved_velocity, const vec3_t dir, int knockback)
{
    // G_ApplyLocationalDamage reads this flag and drops the knockback of later hits on the body.
    if (G_IsCharacter(target) || G_IsPlayer(target))
        target->flags |= ENTFLAG_KILLED;
    if (G_IsCharacter(target)) {
        target->server_flags |= SVFLAG_CORPSE;
        if ((cause & ~KILL_FRIENDLY_FIRE) == KILL_ROCKET)
            target->state.render_flags2 &= ~RF2_ROCKET_KILL_CLEARS;
    }
    // Must be read before G_KillEntity, whose die callback may change the state. It tells the
    // blast call below whether this hit made the kill or struck something already dead.
    int was_dead = target->dead_state == DEAD;
    G_RagdollNoteHit(target, inflictor, dir, point, take, knockback, dflags, cause, saved_velocity);
    G_KillEntity(target, inflictor, attacker, take, point, part, object);
    G_RagdollDeathBlast(target, inflictor, take, dflags, cause, !was_dead);
}

// What a survivor does about a hit. A living character is alerted even when nothing got through,
// for instance after losing a hat or while immortal; the pain callback needs a real loss of health
// in all three branches.
void Reactions(edict_t* target, edict_t* attacker, int take, int knockback, int part, int object)
{
    if (G_IsCharacter(target) && target->health > 0) {
        G_DamageAlert(target, attacker, static_cast<float>(take));
        if (take) {
            if (target->pain)
                target->pain(target, attacker, static_cast<float>(knockback), take, part, object);
            // From skill 3 up, this is set to five seconds ahead after the pain callback has run,
            // so the callback still sees the old value.
            if (SkillLevel() >= 3)
                target->pain_until = level.level_time + 5.0f;
        }
    } else if (!G_IsPlayer(target)) {
        if (take && target->pain)
            target->pain(target, attacker, static_cast<float>(knockback), take, part, object);
    } else if (take && !(target->flags & ENTFLAG_IMMORTAL) && target->pain) {
        target->pain(target, attacker, static_cast<float>(knockback), take, part, object);
    }
}

// Adds the hit to the client's running totals. They are summed, so several hits before the totals
// are consumed add up, while damage_from keeps the last point only. A fatal hit returns from the
// damage paths before reaching this.
void Feedback(edict_t* target, int absorbed, int take, int knockback, int cause, const vec3_t point)
{
    game_client_t* client = target->client_record;
    if (!client)
        return;
    client->damage_armour += absorbed;
    // The cause may carry the friendly bit, hence the mask. Burns count four times: a loss of 10
    // adds 40 to the burn total and nothing to blood.
    if ((cause & ~KILL_FRIENDLY_FIRE) == KILL_FLAMETHROWER)
        client->damage_burn += take * 4;
    else
        client->damage_blood += take;
    client->damage_knockback += knockback;
    Vec3_Copy(point, client->damage_from);
}

float Normalised(const vec3_t dir, vec3_t out)
{
    Vec3_Copy(dir, out);
    return Vec3_MakeUnit(out);
}

// The region multiplier of a locational hit: head and body hurt more, outside deathmatch
// at the lower skills more still.
int RegionTake(int part, int take, bool player)
{
    // A head hit of 20 becomes 30 in deathmatch, 60 at skills below 3 and stays 20 at skill 3. A
    // leg hit of 20 becomes 25 only for a target that is no player, outside deathmatch and below
    // skill 3.
    bool dm = Deathmatch();
    bool easy = SkillLevel() < 3;
    switch (part) {
    case PART_HEAD:
        return dm ? static_cast<int>(static_cast<float>(take) * 1.5f) : easy ? take * 3 : take;
    case PART_BODY:
        return dm ? static_cast<int>(static_cast<float>(take) * 1.5f) : easy ? take * 2 : take;
    case PART_LEGS:
        if (player || dm || !easy)
            return take;
        return static_cast<int>(static_cast<float>(take) * 1.25f);
    default:
        return take;
    }
}

}  // namespace

bool G_ParentalLock() { return cl_parental_lock->value && !cl_parental_override->value; }

void G_DamageEffect(edict_t* ent, int type, const vec3_t point, const vec3_t normal, int count)
{
    (void)ent;
    // Returning before the first byte matters: once a message is begun it has to be completed.
    if (type == EFFECT_BLOOD && G_ParentalLock())
        return;
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(type);
    gi.msg_position(point);
    // The layout depends on the type: blood carries a count and no direction, everything else a
    // direction and no count. The receiver reads by type, so the two must not be mixed.
    if (type == EFFECT_BLOOD) {
        // The count is doubled below and sent as one byte: 127 gives 254, which fits, where 128
        // would give 256. A count of 1 is sent undoubled.
        if (count > 127)
            count = 127;
        gi.msg_byte(count <= 1 ? count : count * 2);
    } else {
        gi.msg_direction(normal);
    }
    gi.multicast(point, MC_SEE);
}

void G_ApplyDamage(edict_t* target, edict_t* inflictor, edict_t* attacker, const vec3_t dir,
                   const vec3_t point, const vec3_t normal, int damage, int knockback, int dflags,
                   int cause)
{
    vec3_t saved_velocity;
    if (!DamageStart(target, inflictor, attacker, dir, point, damage, knockback, dflags, cause, saved_velocity))
        return;
    int base_cause = cause & ~KILL_FRIENDLY_FIRE;
    bool player = G_IsPlayer(target);

    // Kept as a float through the scaling steps and cut to an integer once, so small hits do not
    // lose a fraction at each step.
    float scaled = static_cast<float>(damage);
    if (Deathmatch() && dm_realmode->value && G_IsPlayer(attacker) && attacker != target)
        scaled *= 4.0f;
    if (player && (!Deathmatch() || ByCharacter(attacker))) {
        static const float by_skill[4] = {0.2f, 0.35f, 0.6f, 0.8f};
        int s = SkillLevel();
        // A skill outside 0 to 3 has no table entry and leaves the damage unscaled.
        if (s >= 0 && s <= 3)
            scaled *= by_skill[s];
        // At skill 2 the roll is 0 to 5 and only 5 doubles, one in six; at skill 3 it is 0 to 7
        // and 5, 6 or 7 double, three in eight. A hit of 20 at skill 2 is thus 12 or, now and
        // then, 24.
        if (s >= 2 && G_Rand() % (2 * s + 2) > 4)
            scaled *= 2.0f;
        // A player in this branch loses at least 1 point before armour, even from a hit of 0.
        if (scaled < 1.0f)
            scaled = 1.0f;
    }

    int effect = (base_cause == KILL_BLACKJACK || base_cause == KILL_CROWBAR || base_cause == KILL_BITE)
                     ? TE_IMPACT_NONE
                 : (dflags & DMGF_BULLET) ? TE_BULLET_FLESH
                                          : TE_IMPACT_NONE;

    vec3_t unit_dir;
    Normalised(dir, unit_dir);
    // Setting the flag, not just the value, also passes the ban on to Kill and the ragdoll code.
    if (player && target->client_record->controls_frozen)
        dflags |= DMGF_NO_KNOCKBACK;
    // The value itself is zeroed, so the pain callback and the view feedback see no knockback
    // either.
    if (dflags & DMGF_NO_KNOCKBACK)
        knockback = 0;
    else
        Knockback(target, attacker, unit_dir, knockback);

    int take = static_cast<int>(scaled);
    int absorbed = 0;
    if (player && take && !(dflags & DMGF_NO_ARMOUR)) {
        float share = 0.0f;
        bool falling = base_cause == KILL_FALLING;
        if (int* piece = WornPiece(target, RegionOf(target, inflictor, dflags, base_cause), falling, share)) {
            int through = static_cast<int>(static_cast<float>(take) * share);
            int cost = take - through;
            // Fire wears armour three times as fast without letting more through: of 10 points at
            // share 0.3, 3 pass and the piece pays 21 in place of 7. The minimum of 1 makes even
            // the smallest burn cost 3.
            if (base_cause == KILL_FLAMETHROWER)
                cost = (cost > 1 ? cost : 1) * 3;
            take = PayFromPiece(*piece, cost, through, take, share);
            // Small hits round down to nothing behind armour: 3 at share 0.3 is 0.9, cut to 0.
            // Raising it to 1 keeps the hit felt.
            if (take == 0)
                take = 1;
        }
    }

    // Comes after the armour step, so an immortal player's armour still wears. The effect shows
    // the scaled damage although no health is lost.
    if ((target->flags & ENTFLAG_IMMORTAL) && !(dflags & DMGF_ABSOLUTE)) {
        G_DamageEffect(target, effect, point, normal, static_cast<int>(scaled));
        absorbed = static_cast<int>(scaled);
        take = 0;
    }

    if (take) {
        // Flames hit very often and draw no impact effect here; the health loss below applies to
        // them all the same.
        if (base_cause != KILL_FLAMETHROWER)
            G_DamageEffect(target, (G_IsCharacter(target) || player) ? EFFECT_BLOOD : effect, point, normal, take);
        target->health -= take;
        // Runs before the death test, so a fatal hit can still fire a health target.
        HealthTargets(target);
        if (target->health < 1) {
            Kill(target, inflictor, attacker, take, point, 0, 0, dflags, cause, saved_velocity, unit_dir, knockback);
            return;
        }
    }
    Reactions(target, attacker, take, knockback, 0, 0);
    Feedback(target, absorbed, take, knockback, cause, point);
}

// Damage to a known model part and object. It shares DamageStart, Kill, Reactions and Feedback
// with G_ApplyDamage but has its own skill scale, takes the armour region from the part hit, and
// adds hats, gibs and wound skins.
void G_ApplyLocationalDamage(edict_t* target, edict_t* inflictor, edict_t* attacker, const vec3_t dir,
                             const vec3_t point, const vec3_t normal, int damage, int knockback, int dflags,
                             int cause, int part, int object)
{
    // Part and object index the arrays in the entity state further down, so both are forced into
    // range before anything else happens.
    if (part < 0 || part >= MAX_MODEL_PARTS)
        part = PART_WEAPON;   // no region rule
    if (object < 0 || object > 7)
        object = 0;
    vec3_t saved_velocity;
    if (!DamageStart(target, inflictor, attacker, dir, point, damage, knockback, dflags, cause, saved_velocity))
        return;
    int base_cause = cause & ~KILL_FRIENDLY_FIRE;
    bool player = G_IsPlayer(target);
    bool dm = Deathmatch();

    int take = damage;
    if (dm && dm_realmode->value && G_IsPlayer(attacker) && attacker != target)
        take *= 4;
    if (player && (!dm || ByCharacter(attacker))) {
        // Only skills 0 and 1 soften the hit: 50 becomes 5 or 30, and from skill 2 it stays 50.
        // The minimum of 1 holds here too.
        int s = SkillLevel();
        if (s == 0)
            take = static_cast<int>(static_cast<float>(take) * 0.1f);
        else if (s == 1)
            take = static_cast<int>(static_cast<float>(take) * 0.6f);
        if (take < 1)
            take = 1;
    }

    int effect = base_cause == KILL_BLACKJACK ? TE_BULLET_HIT_SILENT
                 : (dflags & DMGF_BULLET)     ? TE_BULLET_FLESH
                                              : TE_IMPACT_NONE;
    vec3_t unit_dir;
    Normalised(dir, unit_dir);
    if (target->flags & ENTFLAG_KILLED)
        knockback = 0;
    // Unlike in G_ApplyDamage the flag only stops the push; the knockback value still reaches pain
    // and feedback.
    if (!(dflags & DMGF_NO_KNOCKBACK))
        Knockback(target, attacker, unit_dir, knockback);

    int absorbed = 0;
    bool armour_hit = false;
    // In deathmatch the region rules, hats and armour included, depend on this cvar being set.
    bool regions = !dm || G_CvarValue("dm_locational_damage", "0");
    if (take && regions) {
        // The hat takes the whole hit. With take at 0 there is no wound or pain, but Reactions
        // still alerts a living character.
        if (part == PART_HEADGEAR || part == PART_HAT) {
            take = 0;
            target->state.parts[part].model_index = 0;
            G_KnockOffHat(target, part, unit_dir);
        } else if (part == PART_HEAD || part == PART_LEGS || part == PART_BODY) {
            // Keeps the hit before the region multiplier, because armour wear is reckoned from
            // this value and not from the boosted one.
            int t = take;
            int boosted = RegionTake(part, t, player);
            take = boosted;
            if (player) {
                // Parts run head, legs, body while regions run body, head, legs, so the number has
                // to be translated. This relies on those parts being numbered 0, 1 and 2.
                static const int region_of_part[3] = {REGION_HEAD, REGION_LEGS, REGION_BODY};
                float share = 0.0f;
                if (int* piece = WornPiece(target, region_of_part[part], false, share)) {
                    // A head hit of 25 at skill 1 is boosted to 75. The light helmet pays 0.7 * 25
                    // = 17 and 75 * 0.3 = 22 points pass. A helmet with 10 left is used up, and 3
                    // + 65 = 68 pass.
                    int cost = static_cast<int>((1.0f - share) * static_cast<float>(t));
                    int through = static_cast<int>(static_cast<float>(part == PART_LEGS ? t : boosted) * share);
                    armour_hit = true;
                    take = PayFromPiece(*piece, cost, through, boosted, share);
                }
            }
        }
    }

    if ((target->flags & ENTFLAG_IMMORTAL) && !(dflags & DMGF_ABSOLUTE)) {
        G_DamageEffect(target, effect, point, normal, damage);
        absorbed = damage;
        take = 0;
    }

    if (take) {
        if (base_cause != KILL_FLAMETHROWER) {
            if (!G_IsCharacter(target) && !player) {
                G_DamageEffect(target, effect, point, normal, take);
            } else if (armour_hit) {
                if (!dm) {
                    static const float speeds[6] = {4, 4, 8, 8, 16, 16};
                    for (float speed : speeds)
                        G_ThrowDebris(target, "models/props/glass/glass2.md2", speed, point);
                }
                // Three sounds at nearly equal odds: 67 to 99, 34 to 66 and 0 to 33.
                int r = G_Rand() % 100;
                const char* sound = r > 66   ? "weapons/bullethit_armor1.wav"
                                    : r >= 34 ? "weapons/bullethit_armor2.wav"
                                              : "weapons/bullethit_armor3.wav";
                gi.entity_sound(target, CHAN_VOICE, gi.sound_index(sound), 1.0f, 1.0f, 0.0f);
            } else {
                G_DamageEffect(target, EFFECT_BLOOD, point, normal, take);
            }
        }
        target->health -= take;
        HealthTargets(target);

        // Blackjack and crowbar hits neither add to the part's wear nor tear it off.
        if (base_cause != KILL_BLACKJACK && base_cause != KILL_CROWBAR) {
            // A reference into the entity state, so the wear of each part and object adds up over
            // successive hits. The sums below are made as int and capped at 255; 200 + 100 would
            // otherwise wrap to 44 in a byte.
            byte& counter = target->state.parts[part].hit_counts[object];
            bool body_part = part == PART_HEAD || part == PART_LEGS || part == PART_BODY;
            if (target->health <= target->gib_health && target->voice_kind && body_part) {
                if (dm) {
                    counter = static_cast<byte>(counter + take > 255 ? 255 : counter + take);
                    // In deathmatch a part comes off only once more than 150 points have piled up
                    // on it; elsewhere health at or under gib_health is enough.
                    if (counter >= 255 || counter > 150)
                        G_GibBodyPart(target, part, object, unit_dir);
                } else {
                    G_GibBodyPart(target, part, object, unit_dir);
                }
            } else if (target->dead_state == 0) {
                counter = static_cast<byte>(counter + take > 255 ? 255 : counter + take);
                // The threshold is random from 25 to 174, so a counter of 100 beats it in half of
                // the cases. The target must also be below 50 health.
                int r = G_Rand() % 150 + 25;
                if (counter > r && target->health < 50) {
                    // Turns the lost part into a death: 40 health of a maximum of 100 becomes -60,
                    // which the death test further down then picks up.
                    target->health -= target->health_max;
                    G_GibBodyPart(target, part, object, unit_dir);
                }
            }
        }

        // With a maximum of 100, health 74 selects the first wound skin and 49 the second, while
        // 75 changes nothing. It precedes the death test, so a body killed by this hit shows its
        // wounds.
        if (target->art_skins && target->art_skins[0] && !G_ParentalLock()) {
            mdxpart_t& p = target->state.parts[part];
            float full = static_cast<float>(target->health_max);
            if (static_cast<float>(target->health) < 0.5f * full)
                p.skins[object] = static_cast<byte>(p.base_skin + 2);
            else if (static_cast<float>(target->health) < 0.75f * full)
                p.skins[object] = static_cast<byte>(p.base_skin + 1);
        }

        if (target->health < 1) {
            Kill(target, inflictor, attacker, take, point, part, object, dflags, cause, saved_velocity, unit_dir,
                 knockback);
            return;
        }
    }
    Reactions(target, attacker, take, knockback, part, object);
    Feedback(target, absorbed, take, knockback, cause, point);
}

void G_KillEntity(edict_t* target, edict_t* inflictor, edict_t* attacker, int damage, const vec3_t point,
                  int part, int object)
{
    // A corpse that is hit again comes through here too. This is read before die can change the
    // state and keeps the one-time steps from running twice.
    bool already_dead = target->dead_state == DEAD;
    if (target->health < -999)
        target->health = -999;
    target->enemy = attacker;

    bool character = G_IsCharacter(target);
    if (character || G_IsPlayer(target))
        target->state.render_flags2 &= ~RF2_KILL_CLEARS;
    if (character && !already_dead) {
        target->maxs[2] = 0;
        // The box has just been flattened, and the world's links still hold the old one until the
        // entity is linked again.
        gi.link_entity(target);
        target->leader = nullptr;
        edict_t* goal = target->combat_goalent;
        if (!target->combattarget && goal && goal->in_use)
            G_FirePathTarget(goal, target);
    }
    AI_ForgetCharacter(target);
    // A killer with no goal and no other enemy left goes back to its starting entity.
    if (G_IsCharacter(attacker) && !attacker->goal_ent && attacker->start_ent &&
        (!attacker->enemy || attacker->enemy == target))
        attacker->goal_ent = attacker->start_ent;
    if (character && target->movetype != ENTMOVE_STATIC && target->movetype != ENTMOVE_PUSHER &&
        target->movetype != ENTMOVE_STOPPER && !already_dead)
        target->touch = nullptr;
    if (character)
        EP_CharacterDied(target);
    // Called for a corpse as well, so a die callback must cope with a target that is already dead.
    if (target->die)
        target->die(target, inflictor, attacker, damage, const_cast<float*>(point), part, object);
    G_RagdollDeath(target, !already_dead);
}

// Teaches a living target who hurt it. Both sides must be characters or players, so damage from
// the world changes nothing here.
void G_DamageAlert(edict_t* target, edict_t* attacker, float damage)
{
    if (target->health <= 0 || !(G_IsCharacter(target) || G_IsPlayer(target)) ||
        !(G_IsCharacter(attacker) || G_IsPlayer(attacker)))
        return;
    if (target->aiflags & AIFL_COMBAT_GOAL) {
        edict_t* goal = target->combat_goalent;
        // A combat goal is given up once it is missing or closer than 48 units; a target still
        // farther away keeps running to it despite the hit.
        if (!goal || Vec3_Distance(goal->state.origin, target->state.origin) < 48.0f) {
            target->aiflags &= ~AIFL_COMBAT_GOAL;
            target->combat_goalent = nullptr;
            target->hop_time = level.level_time + 2.0f;
        }
    }
    if (attacker == target || attacker == target->enemy)
        return;
    if (G_IsCharacter(target) && target->cast_group == PLAYERS_GANG && attacker->cast_group == PLAYERS_GANG &&
        G_IsPlayer(attacker))
        OwnGangHit(target, attacker, damage);
    // Looked up after OwnGangHit, which may have moved the record to the enemy list. If it did
    // not, a friend stays a friend and the test below ends here.
    aimemory_t* r = AI_Memory(target, attacker);
    if (!r) {
        AI_RecordSighting(target, attacker, Vec3_Distance(target->state.origin, attacker->state.origin));
        // The sighting may leave no record behind, so the result is tested again.
        r = AI_Memory(target, attacker);
    }
    if (!r || r->list_kind == MEM_LIST_FRIEND)
        return;
    if (r->list_kind != MEM_LIST_ENEMY || !(r->flags & MEM_HOSTILE))
        AI_MakeEnemy(target, attacker, 0);
    // After OwnGangHit has turned the target, the player is already its enemy and this is skipped.
    if (target->cast_group != attacker->cast_group && attacker != target->enemy && G_IsPlayer(attacker))
        AI_EngageEnemy(target, attacker);
}

void G_FireHealthTarget(edict_t* ent, const char* name)
{
    edict_t* found = G_FindByField(nullptr, offsetof(edict_t, targetname), name);
    if (!found)
        return;
    const char* cls = found->classname ? found->classname : "";
    // Cutscenes and triggers are used on the spot, with the entity as both other and activator.
    // Whatever else bears the name is treated as a place to run to.
    if (std::strcmp(cls, "misc_use_cutscene") == 0 || std::strstr(cls, "trigger_")) {
        if (found->use)
            found->use(found, ent, ent);
        return;
    }
    // The old combat goal is dropped in favour of this one, and the run starts at once if the
    // entity has a run move.
    ent->goal_ent = found;
    ent->aiflags = (ent->aiflags & ~AIFL_COMBAT_GOAL) | AIFL_GOAL_FIRST;
    if (ent->move_run)
        ent->currentmove = ent->move_run;
    found->aiflags |= AIFL_TEMP_MARKER;
}

bool G_InFront(const vec3_t angles, const vec3_t from, const vec3_t to)
{
    vec3_t forward, dir;
    Vec3_AnglesToAxes(angles, forward, nullptr, nullptr);
    Vec3_Subtract(to, from, dir);
    Vec3_MakeUnit(dir);
    // A dot product above 0.95 means within about 18 degrees of the view direction, up and down
    // included.
    return Vec3_Dot(forward, dir) > 0.95f;
}

int G_DamageCanReach(edict_t* target, edict_t* inflictor)
{
    // Only 0 and 1 are final answers; another value hands the question on to the traces below.
    int ragdoll = G_RagdollDamageReach(target, inflictor);
    if (ragdoll == 0 || ragdoll == 1)
        return ragdoll;
    if (target == inflictor)
        return 0;
    const vec3_t& from = inflictor->state.origin;
    // A pusher's origin need not lie inside its shape, so the middle of its world box is aimed at,
    // and striking the pusher itself counts as reaching it.
    if (target->movetype == ENTMOVE_PUSHER) {
        vec3_t centre;
        for (int i = 0; i < 3; i++)
            centre[i] = (target->world_box_min[i] + target->world_box_max[i]) * 0.5f;
        trace_result_t tr = G_ShotTrace(from, nullptr, nullptr, centre, inflictor, MASK_SOLID);
        return tr.fraction == 1.0f || tr.ent == target;
    }
    // The origin and four points 15 units off it sideways. One clear line is enough, so a target
    // half behind a corner is still reached.
    static const float shifts[5][2] = {{0, 0}, {15, 15}, {15, -15}, {-15, 15}, {-15, -15}};
    vec3_t along;
    Vec3_Subtract(target->state.origin, from, along);
    Vec3_MakeUnit(along);
    for (const auto& s : shifts) {
        vec3_t dest = {target->state.origin[0] + s[0], target->state.origin[1] + s[1], target->state.origin[2]};
        trace_result_t tr = G_ShotTrace(from, nullptr, nullptr, dest, inflictor, MASK_SOLID);
        if (tr.fraction == 1.0f)
            return 1;
        bool shoot_through = tr.ent && (tr.ent->state.render_flags2 & RF2_SHOT_PERMEABLE);
        if (!shoot_through && !(tr.contents & CONTENTS_SHOT_PERMEABLE))
            continue;
        vec3_t beyond;
        // Restarts the trace a little behind the permeable surface, 12 units for an entity and 8
        // for world contents, along the line to the unshifted origin.
        Vec3_MA(tr.endpos, shoot_through ? 12.0f : 8.0f, along, beyond);
        trace_result_t again = G_ShotTrace(beyond, nullptr, nullptr, target->state.origin,
                                           G_IsPlayer(target) ? nullptr : inflictor, MASK_SHOT);
        // This second trace must strike the target itself; an unobstructed end is not enough.
        if (again.ent == target)
            return 1;
    }
    return 0;
}
