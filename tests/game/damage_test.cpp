// Damage, death and respawn through the module: armour by region, the mode's scaling, the
// protections, locational hits, radius damage, falls, drowning, obituaries with their frags,
// the body queue with its sinking and gibbed corpses, telefrags at a spawn spot, the view's
// blend and pitch, and the test character.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"

using gametest::At;
using gametest::game_harness;
using gametest::Join;
using gametest::TempEntities;

namespace {

using cvars_t = std::vector<std::pair<const char*, const char*>>;

// The maps in these tests are built by appending At() blocks to this text, so the worldspawn block
// stays first in each of them.
const std::string world = "{ \"classname\" \"worldspawn\" }\n";

// Two deathmatch starts 512 units apart give two joining players separate places, and the
// single-player start lets the same map serve tests that set deathmatch to 0. It is built from the
// constant above, which must stay defined before it in this file.
const std::string dm_map = world + At("info_player_deathmatch", 0, 0, 0) + At("info_player_deathmatch", 512, 0, 0) +
                           At("info_player_start", 0, 0, 0);

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The item is looked up by its display name, such as "Jacket Armor", not by its classname. The
// result is a reference into the persistent inventory, so a test can set the amount and read back
// what a hit left through the same call. The player must have joined, since the slot lives in the
// client record.
int& Held(edict_t* player, const char* item)
{
    return player->client_record->pers.inventory[G_ItemIndex(G_ItemByName(item))];
}

const vec3_t zero = {0, 0, 0};

// The blow lands at the target's own origin with zero direction and zero knockback, so a test sees
// changes of health, armour and feedback without a push. Tests that need a direction or a push
// call G_ApplyDamage themselves.
void Hurt(edict_t* target, edict_t* inflictor, edict_t* attacker, int damage, int dflags, int cause)
{
    G_ApplyDamage(target, inflictor, attacker, zero, target->state.origin, zero, damage, 0, dflags, cause);
}

// An inflictor level with the target's origin: a bite there strikes the body.
edict_t* LevelBiter(const edict_t* target)
{
    edict_t* e = ED_Alloc();
    e->classname = G_CopyToLevel("biter");
    Vec3_Copy(target->state.origin, e->state.origin);
    return e;
}

// Bob joins, dies and respawns: his body is the first corpse of the queue.
edict_t* FirstCorpse(game_harness& h)
{
    edict_t* p = Join(h, 1, "Bob");
    // The world is both inflictor and attacker, so no other player gains or loses a frag by this
    // death.
    Hurt(p, g_edicts, g_edicts, 500, 0, KILL_HURT);
    Player_Respawn(p);
    // Entity 0 is the world and the client slots follow it, so the body queue begins at maxclients
    // + 1. With maxclients 2 the first corpse is entity 3.
    return &g_edicts[static_cast<int>(maxclients->value) + 1];
}

// A trace over the players' boxes as the engine's world trace sees them: a start inside a
// solid player box that the mask admits is start-solid on that player.
trace_result_t BoxTrace(const float* start, const float* mins, const float* maxs, const float* end, edict_t* pass,
                        int mask)
{
    // The default result is a clear path to the end point that hits the world. The code below
    // looks for overlap at the start and does not sweep, so a player box lying between start and
    // end does not stop the trace.
    trace_result_t tr{};
    tr.fraction = 1.0f;
    Vec3_Copy(end, tr.endpos);
    tr.ent = g_edicts;
    // Counting from 1 skips the world. The lowest-numbered player that overlaps is the one
    // reported.
    for (int i = 1; i < game.maxentities; i++) {
        edict_t* e = &g_edicts[i];
        if (!e->in_use || !e->client_record || e == pass || e->solid == ENTSOLID_NONE)
            continue;
        // A body flagged as a corpse blocks a trace whose mask includes dead monsters and is
        // passed over by others. This is what lets a newcomer stand where an occupant has just
        // been killed.
        if ((e->server_flags & SVFLAG_CORPSE) && !(mask & CONTENTS_DEADMONSTER))
            continue;
        if (!(mask & CONTENTS_MONSTER))
            continue;
        bool overlap = true;
        // The boxes must overlap on all three axes. Boxes that merely touch do not count: with
        // half-widths of 16 and origins 32 apart, hi is 16 and the other box begins at 16, so hi
        // <= 16 rules the overlap out.
        for (int k = 0; k < 3; k++) {
            // Null mins or maxs stand for a zero extent, which makes the trace a point on that
            // side.
            float lo = start[k] + (mins ? mins[k] : 0), hi = start[k] + (maxs ? maxs[k] : 0);
            if (hi <= e->state.origin[k] + e->mins[k] || lo >= e->state.origin[k] + e->maxs[k])
                overlap = false;
        }
        if (overlap) {
            tr.startsolid = 1;
            tr.allsolid = 1;
            tr.fraction = 0;
            tr.ent = e;
            tr.contents = CONTENTS_MONSTER;
            return tr;
        }
    }
    return tr;
}

}  // namespace


// ---------------------------------------------------------------------------------------
// Armour and scaling

using armour_region_name = const char*;
// Both weights of each region are listed because the test clears them between rows. A piece left
// out here would keep its points and could pay for a later row's hit.
const armour_region_name armour_pieces[] = {"Jacket Armor", "Jacket Armor Heavy", "Helmet Armor",
                                            "Helmet Armor Heavy", "Legs Armor", "Legs Armor Heavy"};

TEST(DamageArmour, PiecesOfTheStruckRegionTakeTheirShare)
{
    // A row gives the armour held, the hit, the health it should cost and the points that should
    // remain. The paid column names the piece whose points are checked, which in the row with two
    // jackets is the one that must stay untouched.
    struct row {
        const char* piece;
        int points;
        const char* second;   // a second piece, or null
        int second_points;
        int damage;
        int dflags;
        int cause;
        int take;
        int left;             // points left of the piece that paid
        const char* paid;
    };
    // The light jacket lets 0.3 of a body hit through: 40 costs 12 health and 28 points, so 100
    // points become 72. The heavy jacket lets a tenth through: 4 health and 36 points, so 50
    // become 14. On a fall, light leg armour pays 20 of 40 and heavy pays 30, leaving 80 and 70.
    const row rows[] = {
        // 40 on the body: 12 through, 28 due; 10 points cannot pay: 10 x 0.3 + 30.
        {"Jacket Armor", 10, nullptr, 0, 40, 0, KILL_BITE, 33, 0, "Jacket Armor"},
        {"Jacket Armor", 100, nullptr, 0, 40, 0, KILL_BITE, 12, 72, "Jacket Armor"},
        // The heavy piece only when no light one is held.
        {"Jacket Armor Heavy", 50, nullptr, 0, 40, 0, KILL_BITE, 4, 14, "Jacket Armor Heavy"},
        {"Jacket Armor Heavy", 50, "Jacket Armor", 100, 40, 0, KILL_BITE, 12, 50, "Jacket Armor Heavy"},
        // Falls strike the legs and pass half through light leg armour, a quarter through heavy.
        {"Legs Armor", 100, nullptr, 0, 40, 0, KILL_FALLING, 20, 80, "Legs Armor"},
        {"Legs Armor Heavy", 100, nullptr, 0, 40, 0, KILL_FALLING, 10, 70, "Legs Armor Heavy"},
        // Drowning and anything else marked so skip armour.
        {"Jacket Armor", 100, nullptr, 0, 40, DMGF_NO_ARMOUR, KILL_BITE, 40, 100, "Jacket Armor"},
        // Armour elsewhere does nothing for a bite on the body.
        {"Helmet Armor", 100, nullptr, 0, 40, 0, KILL_BITE, 40, 100, "Helmet Armor"},
    };
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    edict_t* biter = LevelBiter(p);
    for (const row& r : rows) {
        // One player serves the whole table, so the pieces of the row before are taken away first.
        // The row's own points must be set after this, not before.
        for (const armour_region_name& piece : armour_pieces)
            Held(p, piece) = 0;
        Held(p, r.piece) = r.points;
        if (r.second)
            Held(p, r.second) = r.second_points;
        // Health goes back to 100 for each row. The largest expected loss is 40, so the player
        // never dies in the middle of the table.
        p->health = 100;
        // The biter is passed as inflictor because its height decides the struck region for a
        // bite, while the world is the attacker. The fall rows use the same biter, but their cause
        // sends the hit to the legs.
        Hurt(p, biter, g_edicts, r.damage, r.dflags, r.cause);
        EXPECT_EQ(100 - p->health, r.take) << r.piece << " " << r.points << " cause " << r.cause;
        EXPECT_EQ(Held(p, r.paid), r.left) << r.piece << " " << r.points << " cause " << r.cause;
    }
}

TEST(DamageArmour, FlamesCostThreeTimesAndStillHurtOne)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    // Each region gets 100 points because a flame's cost is checked as one total. Two damage at
    // three times is 6 points, so 300 become 294, however the cost is spread over the three
    // pieces.
    Held(p, "Jacket Armor") = Held(p, "Helmet Armor") = Held(p, "Legs Armor") = 100;
    p->health = 100;
    Hurt(p, g_edicts, g_edicts, 2, 0, KILL_FLAMETHROWER);
    // The armour could pay for the whole hit many times over, yet one point of health is still
    // lost.
    EXPECT_EQ(p->health, 99);
    EXPECT_EQ(Held(p, "Jacket Armor") + Held(p, "Helmet Armor") + Held(p, "Legs Armor"), 300 - 6);
    EXPECT_EQ(p->client_record->damage_burn, 4);
    // Flames send no damage effect.
    EXPECT_TRUE(TempEntities(h.engine, TE_BLOOD_SPRAY).empty());
}

TEST(DamageScaling, SinglePlayerSkillScalesHitsOnThePlayer)
{
    struct row {
        const char* skill;
        int damage;
        int take;
    };
    // At skill 1, 10 x 0.35 = 3.5 is cut to 3. The first and last rows hold the lower limit: at
    // skill 0, hits of 3 and of 1 both still take 1, so scaling does not reduce a small hit to
    // nothing.
    const row rows[] = {{"0", 3, 1}, {"0", 10, 2}, {"1", 10, 3}, {"0", 1, 1}};
    for (const row& r : rows) {
        // The harness is built anew for each row, so the skill is already set when the map spawns
        // and the player joins.
        game_harness h(true, {{"skill", r.skill}});
        h.Spawn(world + At("info_player_start", 0, 0, 0));
        edict_t* p = Join(h, 1, "Bob");
        p->health = 100;
        Hurt(p, g_edicts, g_edicts, r.damage, 0, KILL_HURT);
        EXPECT_EQ(100 - p->health, r.take) << "skill " << r.skill << " damage " << r.damage;
    }
}

TEST(DamageScaling, TopSkillDoublesThreeHitsInEight)
{
    game_harness h(true, {{"skill", "3"}});
    h.Spawn(world + At("info_player_start", 0, 0, 0));
    edict_t* p = Join(h, 1, "Bob");
    int doubled = 0;
    // The doubling is random, so the test measures a share. With 4000 hits at 3/8 the standard
    // error is about 0.008, which makes the tolerance of 0.05 more than six times as wide and a
    // chance failure very unlikely.
    const int hits = 4000;
    for (int i = 0; i < hits; i++) {
        // Health is restored before each hit. Left alone, a player at 1000 would be dead after at
        // most 125 hits of 8.
        p->health = 1000;
        Hurt(p, g_edicts, g_edicts, 10, 0, KILL_HURT);
        int take = 1000 - p->health;
        // The hit of 10 becomes 8 at this skill, or 16 when doubled. Any third value ends the test
        // at once, since the share below would then mean nothing.
        ASSERT_TRUE(take == 8 || take == 16) << take;
        doubled += take == 16;
    }
    EXPECT_NEAR(static_cast<double>(doubled) / hits, 3.0 / 8.0, 0.05);
}

TEST(DamageProtection, ImmortalityFriendlyFireAndScriptedImmunity)
{
    // The dmflags value 256 is the 0x100 bit that shields team mates, and teamplay must be on for
    // the team numbers set below to count. Both are in force from the start and the bit is removed
    // again further down.
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}, {"maxclients", "4"}, {"dmflags", "256"}});
    h.Spawn(dm_map);
    edict_t* a = Join(h, 1, "Al");
    edict_t* b = Join(h, 2, "Bob");
    a->client_record->pers.team = b->client_record->pers.team = 1;
    a->health = b->health = 100;
    // A team mate's shot does nothing with dmflags 0x100, but still pushes.
    G_ApplyDamage(b, a, a, G_TempVec(1, 0, 0), b->state.origin, zero, 30, 10, 0, KILL_PISTOL);
    EXPECT_EQ(b->health, 100);
    // The push has to be checked on its own: it runs along the direction (1, 0, 0) with a
    // knockback of 10, although the damage of 30 was refused.
    EXPECT_GT(b->velocity[0], 0.0f);
    // A player guarding his own safe is hurt like anyone else.
    b->client_record->pers.guarding = 1;
    // The attacker and the 0x100 bit are the same as in the refused shot above, so the guarding
    // flag alone makes the difference: 100 - 30 = 70.
    Hurt(b, a, a, 30, 0, KILL_PISTOL);
    EXPECT_EQ(b->health, 70);
    b->client_record->pers.guarding = 0;

    // Immortal: not hurt, the effect still goes and the absorbed feedback counts the damage.
    b->flags |= ENTFLAG_IMMORTAL;
    // The hits above may have sent effects of their own. Clearing the list lets the count of one
    // below stand for the absorbed hit alone.
    h.engine.multicasts.clear();
    Hurt(b, g_edicts, g_edicts, 25, 0, KILL_HURT);
    EXPECT_EQ(b->health, 70);
    EXPECT_EQ(b->client_record->damage_armour, 25);
    EXPECT_EQ(TempEntities(h.engine, TE_IMPACT_NONE).size(), 1u);
    // DMGF_ABSOLUTE goes through immortality: the same 25 that was absorbed above now takes 70
    // down to 45.
    Hurt(b, g_edicts, g_edicts, 25, DMGF_ABSOLUTE, KILL_HURT);
    EXPECT_EQ(b->health, 45);
    b->flags &= ~ENTFLAG_IMMORTAL;

    // Without 0x100 a team mate hurts and the cause carries the friendly bit.
    h.engine.Set("dmflags", "0", 0, false);
    // With the bit gone the team mate's 5 points count: 45 becomes 40. The cause is read from the
    // global that the damage code leaves behind, and the friendly bit is added to it there.
    Hurt(b, a, a, 5, 0, KILL_PISTOL);
    EXPECT_EQ(b->health, 40);
    EXPECT_EQ(g_damage_cause, KILL_PISTOL | KILL_FRIENDLY_FIRE);

    // Scripted immunity and an entity that takes no damage.
    b->aiflags |= 0x8000;
    // Absolute damage is used here and in the next case because it is the strongest kind: it broke
    // immortality above but has to stop at scripted immunity and at a damage mode of 0.
    Hurt(b, g_edicts, g_edicts, 5, DMGF_ABSOLUTE, KILL_HURT);
    EXPECT_EQ(b->health, 40);
    b->aiflags &= ~0x8000;
    b->damage_mode = 0;
    Hurt(b, g_edicts, g_edicts, 5, DMGF_ABSOLUTE, KILL_HURT);
    EXPECT_EQ(b->health, 40);
}

// The two thresholds are spent one per hit, in order, and a spent one does not fire again, however
// low the health goes.
TEST(DamageHealthTargets, OneThresholdFiresPerHit)
{
    game_harness h(true, {});
    h.Spawn(world + At("info_player_start", 0, 0, 0) + At("cast_thug", 200, 0, 0));
    edict_t* c = h.Find("cast_thug");
    ASSERT_NE(c, nullptr);
    c->health_threshold = 80;
    c->health_target = G_CopyToLevel("first");
    c->health_threshold2 = 60;
    c->health_target2 = G_CopyToLevel("second");
    // The counters are static because the use callbacks below capture nothing, and such a lambda
    // can reach only variables that outlive the call. They are set to zero by a separate
    // statement, since a static initialiser would run just once if the test were repeated in one
    // process.
    static int fired_first, fired_second;
    fired_first = fired_second = 0;
    // Two triggers stand in for the targets: a use counts the firing.
    edict_t* t1 = ED_Alloc();
    // The target name must match the character's health_target, as this is how the firing finds
    // the trigger.
    t1->targetname = G_CopyToLevel("first");
    t1->classname = G_CopyToLevel("trigger_once");
    t1->use = [](edict_t*, edict_t*, edict_t*) { fired_first++; };
    edict_t* t2 = ED_Alloc();
    t2->targetname = G_CopyToLevel("second");
    t2->classname = G_CopyToLevel("trigger_once");
    t2->use = [](edict_t*, edict_t*, edict_t*) { fired_second++; };
    // The character starts at 100 and drops to 50, below both 80 and 60.
    Hurt(c, g_edicts, g_edicts, 50, 0, KILL_HURT);   // through both thresholds: only the first fires
    EXPECT_EQ(fired_first, 1);
    EXPECT_EQ(fired_second, 0);
    // One more point, 50 to 49, is enough for the second: the threshold needs health below it at
    // the time of a hit, not a hit that crosses it.
    Hurt(c, g_edicts, g_edicts, 1, 0, KILL_HURT);
    EXPECT_EQ(fired_second, 1);
    // Nothing is left to fire, so the sum stays at 2.
    Hurt(c, g_edicts, g_edicts, 1, 0, KILL_HURT);
    EXPECT_EQ(fired_first + fired_second, 2);
}

// The target is a character and not a player, so the skill changes the region's multiplier here
// and not the base damage of 10.
TEST(DamageLocational, RegionsMultiplyByModeAndSkill)
{
    struct row {
        const char* deathmatch;
        const char* skill;
        const char* locational;
        int part;
        int damage;
        int take;
    };
    // At skill 1 in single player the head multiplies by 3, the body by 2 and the legs by 1.2,
    // which turns 10 into 30, 20 and 12. At skill 3 the head multiplies by 1. The weapon part
    // leaves the damage as it is.
    const row rows[] = {
        {"0", "1", "0", PART_HEAD, 10, 30},   // single player below skill 3: a head shot triples
        {"0", "3", "0", PART_HEAD, 10, 10},
        {"0", "1", "0", PART_BODY, 10, 20},
        {"0", "1", "0", PART_LEGS, 10, 12},
        {"1", "1", "1", PART_HEAD, 10, 15},   // deathmatch with locational damage: x 1.5
        {"1", "1", "0", PART_HEAD, 10, 10},   // deathmatch without: neither multiplied nor armoured
        {"0", "1", "0", PART_WEAPON, 10, 10},
        {"0", "1", "0", PART_HAT, 10, 0},     // a hat takes the hit and flies off
    };
    // One character serves all rows, which works because the three switches are set again before
    // each hit.
    game_harness h(true, {});
    h.Spawn(world + At("info_player_start", 0, 0, 0) + At("cast_thug", 200, 0, 0));
    edict_t* c = h.Find("cast_thug");
    ASSERT_NE(c, nullptr);
    for (const row& r : rows) {
        // The damage code reads the mode, the skill and the locational switch at every hit.
        h.engine.Set("deathmatch", r.deathmatch, 0, false);
        h.engine.Set("skill", r.skill, 0, false);
        h.engine.Set("dm_locational_damage", r.locational, 0, false);
        // A pool of 1000 keeps the character alive through the table, so no row strikes a corpse.
        c->health = 1000;
        c->health_max = 1000;
        // Any model index other than 0 will do to mark a hat as worn. The hat row checks that it
        // has become 0.
        c->state.parts[PART_HAT].model_index = 7;
        c->count = 2;   // a fedora
        G_ApplyLocationalDamage(c, g_edicts, g_edicts, G_TempVec(1, 0, 0), c->state.origin, zero, r.damage, 0, 0,
                                KILL_PISTOL, r.part, 1);
        EXPECT_EQ(1000 - c->health, r.take) << "dm " << r.deathmatch << " skill " << r.skill << " part " << r.part;
        // The shot that costs no health still has four results: the part loses its model, the
        // hat's bit leaves count, a separate hat entity appears, and that entity carries the
        // fedora's model.
        if (r.part == PART_HAT) {
            EXPECT_EQ(c->state.parts[PART_HAT].model_index, 0);
            EXPECT_EQ(c->count, 0);
            edict_t* hat = h.Find("hat");
            ASSERT_NE(hat, nullptr);
            EXPECT_EQ(hat->state.parts[0].model_index, h.engine.models["models/props/fedora/fedora.mdx"]);
            // The loose hat is released so that a later search for "hat" cannot find this one.
            ED_Release(hat);
        }
    }
}

TEST(DamageLocational, ArmourOfTheStruckRegionOnAPlayer)
{
    game_harness h(true, {{"skill", "1"}});
    h.Spawn(world + At("info_player_start", 0, 0, 0));
    edict_t* p = Join(h, 1, "Bob");
    // The player stays alive through the hit: 10 of the 100 points are lost. The two truncations
    // matter, as the unrounded values would be 8.4 points of armour and 10.8 of health.
    p->health = 100;
    Held(p, "Helmet Armor") = 100;
    // Single player, skill 1: 20 x 0.6 = 12; the head triples it to 36; the helmet costs
    // truncate(0.7 x 12) = 8 and lets truncate(36 x 0.3) = 10 through.
    G_ApplyLocationalDamage(p, g_edicts, g_edicts, G_TempVec(1, 0, 0), p->state.origin, zero, 20, 0, 0, KILL_PISTOL,
                            PART_HEAD, 0);
    EXPECT_EQ(100 - p->health, 10);
    EXPECT_EQ(Held(p, "Helmet Armor"), 92);
    // An armour hit sends no blood but one of the armour ricochet sounds.
    EXPECT_TRUE(TempEntities(h.engine, TE_BLOOD_SPRAY).empty());
    // The list has to hold something before back() is called on it, hence an assertion that stops
    // the test.
    ASSERT_FALSE(h.engine.entity_sounds.empty());
    EXPECT_TRUE(Has(h.engine.SoundName(h.engine.entity_sounds.back().sound), "bullethit_armor"));
    EXPECT_NE(h.Find("debris"), nullptr);   // glass from the armour in single player
}

// ---------------------------------------------------------------------------------------
// Radius damage

TEST(RadiusDamage, FallsOffWithDistanceAndCharactersGrenadesHurtCharactersHalf)
{
    game_harness h(true, {{"deathmatch", "1"}});
    h.Spawn(dm_map + At("cast_thug", 100, 0, 0) + At("cast_thug", 300, 0, 0));
    edict_t* near = h.Find("cast_thug");
    // Find continues after the entity it is given. The two characters share a class name and are
    // told apart by their order in the map text, the one at x 100 first.
    edict_t* far = h.Find("cast_thug", near);
    ASSERT_NE(far, nullptr);
    h.engine.in_box = nullptr;
    edict_t* blast = ED_Alloc();
    blast->classname = G_CopyToLevel("grenade");
    // The box centre of a character sits 12 above its origin.
    Vec3_Set(blast->state.origin, 100, 0, 12);
    near->health = far->health = 100;
    // Damage falls in a straight line from 80 at the centre to 0 at the radius of 200. The
    // characters stand 0 and 200 units from the blast, so they lose 80 and 0.
    G_DamageInRadius(blast, g_edicts, 80, nullptr, 200, KILL_GRENADE_SPLASH);
    EXPECT_EQ(near->health, 20);   // at the centre: all of it
    EXPECT_EQ(far->health, 100);   // at the edge: nothing

    Vec3_Set(blast->state.origin, 200, 0, 12);
    near->health = far->health = 100;
    // Now both stand 100 units away, half the radius: 80 x (1 - 100/200) = 40, which leaves 60
    // each.
    G_DamageInRadius(blast, g_edicts, 80, nullptr, 200, KILL_GRENADE_SPLASH);
    EXPECT_EQ(near->health, 60);
    EXPECT_EQ(far->health, 60);

    // The same grenade from a character hurts characters half.
    edict_t* thrower = ED_Alloc();
    // The flag alone makes this bare entity count as a character. The damage code looks at the
    // attacker, so the blast itself stays as it was.
    thrower->server_flags |= SVFLAG_CHARACTER;
    near->health = far->health = 100;
    G_DamageInRadius(blast, thrower, 80, nullptr, 200, KILL_GRENADE_SPLASH);
    // The 40 of the case above is halved to 20.
    EXPECT_EQ(near->health, 80);

    // Flames never hurt their owner by area; a character gathers heat before it ignites.
    near->health = 100;
    Vec3_Copy(near->state.origin, blast->state.origin);
    blast->state.origin[2] += 12;
    // Here the victim itself is passed as the attacker, and its heat stays at 0 although the flame
    // is at its very middle.
    G_DamageInRadius(blast, near, 10, nullptr, 200, KILL_FLAMETHROWER);
    EXPECT_EQ(near->burn_level, 0);
    G_DamageInRadius(blast, thrower, 10, nullptr, 200, KILL_FLAMETHROWER);
    EXPECT_EQ(near->burn_level, -9);   // deathmatch: three times three at the centre
    // Heat is counted downwards from 0, by 9 a hit: these two bring -9 to -27.
    for (int i = 0; i < 2; i++)
        G_DamageInRadius(blast, thrower, 10, nullptr, 200, KILL_FLAMETHROWER);
    EXPECT_EQ(near->burn_level, -27);
    // The fourth hit does not give -36. It sets the level to 50, and from then on a positive level
    // means burning. The attacker of that hit is remembered as the one who lit the fire.
    G_DamageInRadius(blast, thrower, 10, nullptr, 200, KILL_FLAMETHROWER);
    EXPECT_EQ(near->burn_level, 50);   // ignited
    EXPECT_EQ(near->onfireent, thrower);
}

namespace {

// A character in a game with the first player near enough to hear it, and a flame at its
// middle thrown by another character.
struct flames_fixture {
    // The harness is the first member because the pointers below refer to entities of its game and
    // are usable only while it lives.
    game_harness h;
    edict_t* victim;
    edict_t* flame;
    edict_t* thrower;
    flames_fixture(const char* classname, const char* dm) : h(true, {{"deathmatch", dm}, {"maxclients", "2"}})
    {
        h.Spawn(dm_map + At(classname, 100, 0, 0));
        Join(h, 1, "Bob");
        // The pointer is null if no such character spawned, so a test must assert on it before
        // touching the victim.
        victim = h.Find(classname);
        h.engine.in_box = nullptr;
        flame = ED_Alloc();
        // The flame sits 12 above the character's origin, at the centre of its box, so the
        // distance is 0 and each Burn() gives the full heat.
        Vec3_Set(flame->state.origin, 100, 0, 12);
        // The thrower is a separate entity because flames do not hurt their owner by area.
        thrower = ED_Alloc();
        thrower->server_flags |= SVFLAG_CHARACTER;
    }
    void Burn() { G_DamageInRadius(flame, thrower, 10, nullptr, 200, KILL_FLAMETHROWER); }
    // The channels and attenuations the victim played the sound on, from the given sound on.
    std::vector<std::pair<int, float>> Heard(size_t from, const std::string& sound) const
    {
        // The caller notes the length of the sound list before the flame and passes it as the
        // start, so that earlier sounds are left out. Other entities and other sounds are skipped,
        // and the order of playing is kept.
        std::vector<std::pair<int, float>> out;
        for (size_t i = from; i < h.engine.entity_sounds.size(); i++) {
            const auto& s = h.engine.entity_sounds[i];
            if (s.ent == victim && h.engine.SoundName(s.sound) == sound)
                out.push_back({s.channel, s.attenuation});
        }
        return out;
    }
};

// Comparing with this whole list also fixes the number and the order of the sounds: the voice
// first, the echo second, and nothing after them.
const std::vector<std::pair<int, float>> scream_and_echo = {{CHAN_VOICE | CHAN_RELIABLE, 1.0f}, {21, 2.0f}};

}  // namespace

// A victim that catches fire screams through its voice: the flame line of its pain table by the
// health it has left, played once more on channel 21 at attenuation 2. A character says nothing
// from then on.
TEST(RadiusDamage, CatchingFireScreamsThePainTablesFlameLine)
{
    struct row_t {
        const char* classname;
        int health;
        int table, line;
        const char* sound;
    } rows[] = {
        {"cast_thug", 100, VOICE_MALE_PAIN, 12, "actors/male/flamedeath3.wav"},
        {"cast_thug", 60, VOICE_MALE_PAIN, 11, "actors/male/flamedeath2.wav"},
        {"cast_thug", 30, VOICE_MALE_PAIN, 10, "actors/male/flamedeath1.wav"},
        {"cast_bitch", 100, VOICE_FEMALE_PAIN, 8, "actors/female/f_flamedeath2.wav"},
        {"cast_bitch", 60, VOICE_FEMALE_PAIN, 7, "actors/female/f_flamedeath2.wav"},
        {"cast_bitch", 30, VOICE_FEMALE_PAIN, 6, "actors/female/f_flamedeath1.wav"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(std::string(r.classname) + " at " + std::to_string(r.health));
        flames_fixture f(r.classname, "0");
        ASSERT_NE(f.victim, nullptr);
        f.victim->health = r.health;
        // The heat is set just short of catching fire, so that one Burn() is enough. Starting from
        // 0 would take several and could mix in other sounds.
        f.victim->burn_level = -21;
        // A muted character would not scream, so this has to hold before the flame for the later
        // check of the flag to show that catching fire set it.
        ASSERT_FALSE(f.victim->aiflags & AIFL_MUTE);
        size_t before = f.h.engine.entity_sounds.size();
        f.Burn();
        EXPECT_EQ(f.victim->burn_level, 50);
        EXPECT_EQ(f.victim->last_talk_line, Voice_Line(r.table, r.line));
        EXPECT_EQ(f.Heard(before, r.sound), scream_and_echo);
        EXPECT_TRUE(f.victim->aiflags & AIFL_MUTE);
    }
}

// Burning on, a victim screams again in deathmatch once its pain time runs low; in single player
// the flames that keep it burning leave it quiet.
TEST(RadiusDamage, ABurningVictimScreamsAgainOnlyInDeathmatch)
{
    // The mode is the only difference between the two runs.
    for (const char* dm : {"0", "1"}) {
        SCOPED_TRACE(dm);
        flames_fixture f("cast_thug", dm);
        ASSERT_NE(f.victim, nullptr);
        f.victim->health = 100;
        f.victim->burn_level = 5;   // burning already
        // Two seconds of pain time are left. In deathmatch that is low enough for a new scream,
        // which moves the end to five seconds from now; in single player the value must stay as
        // set here.
        f.victim->pain_until = level.level_time + 2;
        // The mute flag is cleared so that silence in single player comes from the mode and not
        // from the flag.
        f.victim->aiflags &= ~AIFL_MUTE;
        size_t before = f.h.engine.entity_sounds.size();
        f.Burn();
        bool again = std::string(dm) == "1";
        const std::vector<std::pair<int, float>> none;
        EXPECT_EQ(f.Heard(before, "actors/male/flamedeath3.wav"), again ? scream_and_echo : none);
        EXPECT_FLOAT_EQ(f.victim->pain_until, level.level_time + (again ? 5.0f : 2.0f));
    }
}

// ---------------------------------------------------------------------------------------
// Falls and water

TEST(PlayerFalls, LandingSpeedDecidesEventAndDamage)
{
    struct row {
        const char* deathmatch;
        float landing;   // downward speed stopped by the floor
        int event;       // with footstep kind 3
        int damage;      // taken
    };
    // The rows fit a delta of speed squared x 0.0001, with the speed first multiplied by 0.9 in
    // deathmatch, and damage of half the delta. For 667: 600.3 squared gives about 36.04, and half
    // of it is cut to 18. The footstep kind 3 is added to the base events 2 and 11, but not to 20
    // and 21.
    const row rows[] = {
        {"0", 500, 11 + 3, 0},   // delta 25: short fall
        {"0", 600, 20, 6},       // delta 36: a fall of 18, a third of it at skill 1 (x 0.35)
        {"1", 600, 11 + 3, 0},   // 0.9 in deathmatch: 29.16
        {"1", 667, 20, 18},      // deathmatch takes the 18 whole
        {"1", 1000, 21, 40},     // 0.9 x 1000: delta 81, a far fall
        {"0", 300, 2 + 3, 0},    // delta 9: a footstep
        {"0", 90, 0, 0},         // delta below 1: nothing
    };
    for (const row& r : rows) {
        game_harness h(true, {{"deathmatch", r.deathmatch}, {"skill", "1"}});
        h.Spawn(dm_map);
        edict_t* p = Join(h, 1, "Bob");
        p->health = 100;
        p->footstep_kind = 3;
        // A ground entity says that the player is standing on something now, which is what turns
        // the lost speed into a landing.
        p->groundentity = g_edicts;
        p->state.event = 0;
        // The landing is read from the change between the old downward velocity and the present
        // one. With the present one at 0, the whole speed was stopped by the floor.
        p->client_record->old_velocity[2] = -r.landing;
        p->velocity[2] = 0;
        Player_EndFrame(p);
        EXPECT_EQ(p->state.event, r.event) << r.landing << " dm " << r.deathmatch;
        EXPECT_EQ(100 - p->health, r.damage) << r.landing << " dm " << r.deathmatch;
        // The cause is a global written when damage is dealt, so it says something about this
        // landing only if the landing hurt.
        if (r.damage) {
            EXPECT_EQ(g_damage_cause, KILL_FALLING);
        }
    }
}

// The numbers are chosen to kill: 0.9 x 700 = 630 gives a delta of 39.69 and so 19 points of
// damage, against a health of 10.
TEST(PlayerFalls, AFatalFallCraters)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    p->health = 10;
    p->groundentity = g_edicts;
    p->client_record->old_velocity[2] = -700;
    h.engine.log.clear();
    Player_EndFrame(p);
    EXPECT_TRUE(Has(h.engine.log, "Bob cratered.\n")) << h.engine.log;
    // A fall has no killer, so the frag is taken from the player himself.
    EXPECT_EQ(p->client_record->resp.score, -1);
    EXPECT_EQ(p->dead_state, 2);
}

TEST(PlayerWater, DrowningHurtsFromTwelveSecondsOnAndSinks)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    // The first seven hurts add up to 69, so 90 points of health last long enough to see each of
    // them and an eighth, and still run out within the loop.
    p->health = 90;
    p->water_level = 3;
    p->water_type = CONTENTS_WATER;
    float under = level.level_time;
    std::vector<int> hurts;
    float first_hurt = 0;
    h.engine.log.clear();
    // The frame limit ends the loop if the player does not drown. The checks after it then fail
    // instead of the test running on.
    for (int f = 0; f < 300 && p->health > 0; f++) {
        int before = p->health;
        h.Frames(1);
        // The level is set again after each frame, so that the next one finds him under water
        // whatever this one made of it.
        p->water_level = 3;
        // A hurt is recognised by the drop in health over one frame, and the size of the drop is
        // kept for the table below.
        if (p->health < before) {
            if (hurts.empty())
                first_hurt = level.level_time - under;
            hurts.push_back(before - p->health);
        }
    }
    ASSERT_GE(hurts.size(), 8u);
    EXPECT_GT(first_hurt, 12.0f);
    EXPECT_LE(first_hurt, 12.25f);
    // Each hurt is two points worse than the last until it levels off at 15: after 14 comes 15 and
    // not 16.
    const int expected[] = {4, 6, 8, 10, 12, 14, 15};
    for (size_t i = 0; i < 7; i++)
        EXPECT_EQ(hurts[i], expected[i]) << i;
    EXPECT_TRUE(Has(h.engine.log, "Bob sank like a rock.\n")) << h.engine.log;
}

TEST(PlayerWater, LavaBurnsByDepthAndSlimeMelts)
{
    struct row {
        int contents;
        int level;
        int take;
        const char* words;
    };
    // Lava takes three points per level of depth, 3 at level 1 and 9 at level 3, while slime takes
    // one per level, 2 at level 2.
    const row rows[] = {{CONTENTS_LAVA, 1, 3, "does a back flip into the lava"},
                        {CONTENTS_LAVA, 3, 9, "does a back flip into the lava"},
                        {CONTENTS_SLIME, 2, 2, "melted"}};
    for (const row& r : rows) {
        game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
        h.Spawn(dm_map);
        edict_t* p = Join(h, 1, "Bob");
        p->health = 100;
        p->water_level = r.level;
        p->water_type = r.contents;
        Player_EndFrame(p);
        EXPECT_EQ(100 - p->health, r.take);
        // One point of health is less than any row takes, so a second frame in the same liquid
        // kills and brings out the obituary.
        p->health = 1;
        h.engine.log.clear();
        Player_EndFrame(p);
        EXPECT_TRUE(Has(h.engine.log, std::string("Bob ") + r.words + ".\n")) << h.engine.log;
        // The burning sound still belongs to the body after the fatal frame.
        EXPECT_EQ(p->state.sound, g_fry_sound);
    }
}

// ---------------------------------------------------------------------------------------
// Obituaries

TEST(Obituary, WordsAndFrags)
{
    struct row {
        bool deathmatch;
        int voice;          // the victim's voice kind
        bool by_other;      // the other player did it, else the victim himself or the world
        bool self;
        int cause;
        const char* line;
        int victim_score, killer_score;
    };
    // In deathmatch a death by oneself or the world costs the victim a frag, and a kill gives the
    // killer one. The friendly bit turns the killer's gain into a loss but leaves the words alone.
    // A bite from another player has no words of its own here, and the victim pays as if by
    // accident. Single player keeps no score.
    const row rows[] = {
        {true, 1, false, true, KILL_ROCKET_SPLASH, "Bob blew himself up.\n", -1, 0},
        {true, 2, false, true, KILL_ROCKET_SPLASH, "Bob blew herself up.\n", -1, 0},
        {true, 0, false, true, KILL_ROCKET_SPLASH, "Bob blew itself up.\n", -1, 0},
        {true, 1, false, true, KILL_GRENADE_SPLASH, "Bob tripped on his own grenade.\n", -1, 0},
        {true, 1, false, true, KILL_PISTOL, "Bob killed himself.\n", -1, 0},
        {true, 1, false, false, KILL_WATER, "Bob sank like a rock.\n", -1, 0},
        {true, 1, true, false, KILL_PISTOL, "Bob was busted by Al's cap\n", 0, 1},
        {true, 1, true, false, KILL_TELEFRAG, "Bob couldn't co-exist with Al\n", 0, 1},
        {true, 1, true, false, KILL_PISTOL | KILL_FRIENDLY_FIRE, "Bob was busted by Al's cap\n", 0, -1},
        {true, 1, true, false, KILL_BITE, "Bob died.\n", -1, 0},
        {false, 1, false, true, KILL_ROCKET_SPLASH, "Bob died.\n", 0, 0},
        {false, 1, true, false, KILL_PISTOL, "Bob died.\n", 0, 0},
    };
    // Each mode gets one game, and the rows of the other mode are skipped in it.
    for (bool dm : {true, false}) {
        game_harness h(true, {{"deathmatch", dm ? "1" : "0"}, {"maxclients", "2"}});
        h.Spawn(dm_map);
        edict_t* victim = Join(h, 1, "Bob");
        edict_t* killer = Join(h, 2, "Al");
        for (const row& r : rows) {
            if (r.deathmatch != dm)
                continue;
            // The rows share two players, so the scores start from 0 each time and the expected
            // values need not add up over the table.
            victim->client_record->resp.score = killer->client_record->resp.score = 0;
            victim->voice_kind = r.voice;
            h.engine.log.clear();
            // Player_Obituary takes no cause as an argument. It reads this global, which the
            // damage code normally sets, so it has to be in place before the call.
            g_damage_cause = r.cause;
            // The flag by_other is looked at first, then self. With neither set, the world is the
            // attacker, as in the drowning row.
            edict_t* attacker = r.by_other ? killer : r.self ? victim : g_edicts;
            Player_Obituary(victim, attacker, attacker);
            // The whole log is compared, so a second message would fail the row as well as a wrong
            // one.
            EXPECT_EQ(h.engine.log, r.line);
            EXPECT_EQ(victim->client_record->resp.score, r.victim_score) << r.line;
            EXPECT_EQ(killer->client_record->resp.score, r.killer_score) << r.line;
        }
    }
}

TEST(Obituary, TeamScoresFollowFragsOnlyInTeamModeFour)
{
    for (const char* mode : {"1", "4"}) {
        game_harness h(true, {{"deathmatch", "1"}, {"teamplay", mode}, {"maxclients", "2"}});
        h.Spawn(dm_map);
        edict_t* victim = Join(h, 1, "Bob");
        victim->client_record->pers.team = 2;
        // The team scores are global and outlast a harness, so the count is cleared before the
        // suicide. In mode 4 the frag the victim loses is also taken from team 2, giving -1; in
        // mode 1 the team stays at 0.
        team_score[2] = 0;
        g_damage_cause = KILL_SUICIDE;
        Player_Obituary(victim, victim, victim);
        EXPECT_EQ(team_score[2], std::string(mode) == "4" ? -1 : 0) << mode;
    }
}

// ---------------------------------------------------------------------------------------
// Death, respawn and the body queue

TEST(PlayerDeath, BodyBecomesACorpseThatRespawnsLeaveBehind)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    // The duck flag is set before the blow because the death animation is picked by posture: for
    // this player it runs from frame 373 to 385.
    p->client_record->ps.move.flags = MOVEFLAG_DUCKED;
    Hurt(p, g_edicts, g_edicts, 500, 0, KILL_HURT);
    EXPECT_EQ(p->dead_state, 2);
    EXPECT_TRUE(p->server_flags & SVFLAG_CORPSE);
    // The top of the box drops below the origin, so the body lies flat and no longer fills a
    // standing player's space.
    EXPECT_EQ(p->maxs[2], -8.0f);
    EXPECT_EQ(p->state.frame, 373);   // a ducking player's death
    EXPECT_EQ(p->client_record->anim_end, 385);
    EXPECT_EQ(p->client_record->ps.move.move_type, MOVE_DEAD);
    EXPECT_FLOAT_EQ(p->client_record->respawn_time, level.level_time + 1.0f);
    EXPECT_TRUE(Has(h.engine.SoundName(h.engine.entity_sounds.back().sound), "*death"));
    // Further damage to the dead body repeats no obituary.
    h.engine.log.clear();
    Hurt(p, g_edicts, g_edicts, 5, 0, KILL_HURT);
    EXPECT_FALSE(Has(h.engine.log, "wrong place"));
}

TEST(BodyQueue, TheNinthRespawnReusesTheFirstCorpse)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    int first = static_cast<int>(maxclients->value) + 1;
    // Nine deaths are one more than the queue holds, so the last must come round to the first slot
    // again.
    for (int i = 0; i < 9; i++) {
        Hurt(p, g_edicts, g_edicts, 500, 0, KILL_HURT);
        // Each body is moved to a place of its own before it is left behind, so its x tells which
        // death it came from: 1000 for the first, 1100 for the second, 1800 for the ninth.
        p->state.origin[0] = static_cast<float>(1000 + 100 * i);
        Player_Respawn(p);
        // These hold for each respawn: the teleport event, the short hold on movement with its
        // timer, and a player who is alive again.
        EXPECT_EQ(p->state.event, 22);
        EXPECT_EQ(p->client_record->ps.move.flags, MOVEFLAG_TIME_TELEPORT);
        EXPECT_EQ(p->client_record->ps.move.timer, 14);
        EXPECT_EQ(p->dead_state, 0);
    }
    EXPECT_STREQ(g_edicts[first].classname, "bodyque");
    EXPECT_FLOAT_EQ(g_edicts[first].state.origin[0], 1800.0f);       // the ninth
    EXPECT_FLOAT_EQ(g_edicts[first + 1].state.origin[0], 1100.0f);   // the second stays
    // The corpse takes over the player's looks and place but must keep its own entity number, or
    // it would be taken for the player.
    EXPECT_EQ(g_edicts[first].state.number, first);
    EXPECT_TRUE(g_edicts[first].server_flags & SVFLAG_CORPSE);
}

TEST(BodyQueue, CorpsesSinkAfterFiveSecondsAndHideBelowTwentyFour)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* body = FirstCorpse(h);
    body->movetype = ENTMOVE_STATIC;   // the stand-in world has no floor for it to lie on
    float start = body->state.origin[2];
    float respawned = level.level_time;
    int steps = 0;
    float hidden_at = 0;
    // The loop ends when the body is hidden, or after 200 frames if it never is, in which case the
    // checks below fail.
    for (int f = 0; f < 200 && !hidden_at; f++) {
        float before = body->state.origin[2];
        h.Frames(1);
        // A frame in which the body moved down counts as one step, and none may come in the first
        // five seconds.
        if (body->state.origin[2] < before) {
            steps++;
            EXPECT_GT(level.level_time - respawned, 5.0f);
        }
        if (body->server_flags & SVFLAG_NOT_SENT)
            hidden_at = level.level_time - respawned;
    }
    // Each step is half a unit. After 48 steps the body is exactly 24 down, which is not yet below
    // the limit; the 49th makes 24.5 and hides it. At five steps a second that takes 9.8 seconds
    // after the first five.
    EXPECT_EQ(steps, 49);
    EXPECT_FLOAT_EQ(start - body->state.origin[2], 24.5f);
    EXPECT_NEAR(hidden_at, 5.0f + 9.8f, 0.25f);
}

TEST(BodyQueue, MoreThanFiftyGibsACorpse)
{
    // The two values stand on either side of the limit: exactly 50 leaves the corpse whole, and 60
    // tears it.
    for (int damage : {50, 60}) {
        game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
        h.Spawn(dm_map);
        edict_t* body = FirstCorpse(h);
        float z = body->state.origin[2];
        // The effects of the player's own death came before this point and must not be counted as
        // the corpse's.
        h.engine.multicasts.clear();
        Hurt(body, g_edicts, g_edicts, damage, 0, KILL_ROCKET_SPLASH);
        auto bursts = TempEntities(h.engine, TE_GIB_BURST);
        if (damage == 50) {
            EXPECT_TRUE(bursts.empty());
            EXPECT_FLOAT_EQ(body->state.origin[2], z);
            continue;
        }
        ASSERT_EQ(bursts.size(), 1u);
        const std::vector<unsigned char>& m = bursts[0];
        // kind, position (6 bytes here), direction (1), then 20, 0, 16, 200
        ASSERT_EQ(m.size(), 2u + 6u + 1u + 4u);
        // The four values start at byte 9, after the two leading bytes, six of position and one of
        // direction.
        EXPECT_EQ(m[9], 20);
        EXPECT_EQ(m[10], 0);
        EXPECT_EQ(m[11], 16);
        EXPECT_EQ(m[12], 200);
        EXPECT_FLOAT_EQ(body->state.origin[2], z - 48.0f + 32.0f);   // lowered, then raised as a gib head
        // With the damage mode at 0 the torn corpse takes no more damage, so it cannot be gibbed
        // twice.
        EXPECT_EQ(body->damage_mode, 0);
        EXPECT_EQ(body->state.model_index, h.engine.models["models/props/gibs/gib3.mdx"]);
    }
}

TEST(PlayerRespawn, SinglePlayerOpensTheLoadMenuInstead)
{
    game_harness h;
    h.Spawn(world + At("info_player_start", 0, 0, 0));
    edict_t* p = Join(h, 1, "Bob");
    h.engine.log.clear();
    Hurt(p, g_edicts, g_edicts, 1000, 0, KILL_HURT);
    EXPECT_TRUE(Has(h.engine.log, "Bob died.\n"));
    // The command list is emptied after the death, so what is found below was sent by the respawn.
    h.engine.commands.clear();
    Player_Respawn(p);
    EXPECT_EQ(h.engine.commands, "menu_loadgame\n");
    // The player stays dead: in this mode the respawn sends the menu command and does not bring
    // him back into the game.
    EXPECT_EQ(p->dead_state, 2);
}

TEST(Spectators, LeavingAnnouncesAndBecomingWithoutAnnounceSendsNoFlash)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    h.engine.multicasts.clear();
    // The second argument chooses the announcement. With 0 the player vanishes without a
    // multicast, and with 1, as at the end of this test, exactly one goes out.
    Player_BecomeSpectator(p, 0);
    EXPECT_TRUE(h.engine.multicasts.empty());
    // A spectator can neither touch nor be seen: he passes through things, is not solid and is not
    // sent to others. Leaving has to bring the solid box back.
    EXPECT_EQ(p->client_record->spectator, 1);
    EXPECT_EQ(p->movetype, ENTMOVE_GHOST);
    EXPECT_EQ(p->solid, ENTSOLID_NONE);
    EXPECT_TRUE(p->server_flags & SVFLAG_NOT_SENT);
    EXPECT_EQ(p->client_record->show_scores, 1);
    h.engine.log.clear();
    Player_LeaveSpectator(p);
    EXPECT_EQ(p->client_record->spectator, 0);
    EXPECT_EQ(p->solid, ENTSOLID_BOX);
    EXPECT_TRUE(Has(h.engine.log, "Bob entered the game\n"));
    h.engine.multicasts.clear();
    Player_BecomeSpectator(p, 1);
    ASSERT_EQ(h.engine.multicasts.size(), 1u);
    // The announcement is a muzzle flash message, whose first byte is the message kind and whose
    // last is the effect.
    EXPECT_EQ(h.engine.multicasts[0].second[0], svc_muzzleflash);
    EXPECT_EQ(h.engine.multicasts[0].second.back(), 10);
}

TEST(Spectators, BecomingOneLowersTheWeaponAndPutsOutTheFlashlightAndInventory)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    game_client_t* c = p->client_record;
    // The three states are set by hand to what a busy player could have, so that their defaults
    // cannot make the test pass.
    c->weaponstate = WEAPON_RELOADING;
    c->flashlight_on = 1;
    c->show_inventory = 1;
    Player_BecomeSpectator(p, 0);
    EXPECT_EQ(c->weaponstate, WEAPON_READY);
    EXPECT_EQ(c->flashlight_on, 0);
    EXPECT_EQ(c->show_inventory, 0);
    // Nothing of the weapon goes on into the spectator's frames.
    Player_EndFrame(p);
    // The reload bit is worked out from the weapon state at the end of a frame, so a state left at
    // reloading would show up here.
    EXPECT_EQ(p->state.render_flags2 & RF2_RELOADING, 0u);
}

TEST(Telefrag, SpawningOnAnOccupiedSpotKillsTheOccupant)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    // The trace that sees players has to be in place before anyone joins, because spawning uses it
    // to find who stands on the spot.
    h.engine.trace = BoxTrace;
    // There is a single start, so the second player has to arrive on top of the first.
    h.Spawn(world + At("info_player_deathmatch", 0, 0, 0));
    edict_t* al = Join(h, 1, "Al");
    // Al's own entry messages are cleared, which leaves the log to what Bob's arrival causes.
    h.engine.log.clear();
    edict_t* bob = Join(h, 2, "Bob");
    EXPECT_TRUE(Has(h.engine.log, "Al couldn't co-exist with Bob\n")) << h.engine.log;
    EXPECT_EQ(al->dead_state, 2);
    EXPECT_EQ(bob->dead_state, 0);
    // The occupant's body no longer blocks the newcomer.
    trace_result_t tr = BoxTrace(bob->state.origin, bob->mins, bob->maxs, bob->state.origin, bob, MASK_PLAYERSOLID);
    // Bob is passed as the entity to ignore, so the trace could only be blocked by Al. A body that
    // is not solid, or is a corpse that the player mask does not admit, is skipped.
    EXPECT_FALSE(tr.startsolid);
}

// ---------------------------------------------------------------------------------------
// The view

TEST(PlayerView, BlendsPitchAndPain)
{
    float blend[4] = {0, 0, 0, 0};
    View_AddBlend(1, 0.3f, 0, 0.6f, blend);
    EXPECT_FLOAT_EQ(blend[0], 1.0f);
    EXPECT_FLOAT_EQ(blend[1], 0.3f);
    EXPECT_FLOAT_EQ(blend[3], 0.6f);
    // The new alpha is 0.6 + 0.4 x 1.0 = 1.0 and the old colour keeps 0.6 / 1.0 of it, so red
    // falls from 1 to 0.6 and is not replaced outright by the black.
    View_AddBlend(0, 0, 0, 1.0f, blend);   // over a blend the old colour keeps its share
    EXPECT_FLOAT_EQ(blend[3], 1.0f);
    EXPECT_FLOAT_EQ(blend[0], 0.6f);
    float black[4] = {0, 0, 0, 0};
    // With nothing underneath there is no old share to keep, and the added colour is taken as it
    // is.
    View_AddBlend(0, 0, 0, 1.0f, black);
    EXPECT_FLOAT_EQ(black[3], 1.0f);
    EXPECT_FLOAT_EQ(black[0], 0.0f);

    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    struct pitch_row {
        float view;
        float entity;
    };
    // The rows fit a third of the view pitch, cut towards zero to a step of ten: 60 gives 20, 44
    // gives 14.7 and so 10. Angles above 180 count as negative: 350 is -10, a third of which is
    // cut to 0.
    for (pitch_row r : {pitch_row{60, 20}, pitch_row{44, 10}, pitch_row{-44, -10}, pitch_row{350, 0}}) {
        p->client_record->view_angles[0] = r.view;
        Player_EndFrame(p);
        EXPECT_FLOAT_EQ(p->state.angles[0], r.entity) << r.view;
    }

    // Health 60 when hurt: a pain sound of the 75 set, none again within 0.7 s.
    h.Frames(2);
    // The hit of 20 leaves 60. The pain sound goes by the health after the hit, and 60 falls in
    // the set named 75.
    p->health = 80;
    h.engine.entity_sounds.clear();
    Hurt(p, g_edicts, g_edicts, 20, 0, KILL_HURT);
    Player_EndFrame(p);
    int pains = 0;
    for (const auto& s : h.engine.entity_sounds) {
        std::string name = h.engine.SoundName(s.sound);
        if (Has(name, "*pain")) {
            pains++;
            // One of two variants is picked, so either name is accepted.
            EXPECT_TRUE(name == "*pain75_1.wav" || name == "*pain75_2.wav") << name;
        }
    }
    EXPECT_EQ(pains, 1);
    EXPECT_EQ(p->client_record->ps.stats[15], 1);
    EXPECT_GT(p->client_record->ps.blend[3], 0.0f);
    // No game frame runs between the two hits, so the level time has not moved and the second
    // falls within the quiet time. The sound list is not cleared, and the count therefore has to
    // stay at 1.
    Hurt(p, g_edicts, g_edicts, 5, 0, KILL_HURT);
    Player_EndFrame(p);
    pains = 0;
    for (const auto& s : h.engine.entity_sounds)
        pains += Has(h.engine.SoundName(s.sound), "*pain");
    EXPECT_EQ(pains, 1);

    // Standing still: no bob, the view height is the eye height.
    Vec3_Clear(p->velocity);
    // The fall time is cleared so that no landing dip lowers the view. What remains is the eye
    // height alone.
    p->client_record->fall_time = 0;
    Player_EndFrame(p);
    EXPECT_FLOAT_EQ(p->client_record->bob_time, 0.0f);
    EXPECT_FLOAT_EQ(p->client_record->ps.viewoffset[2], static_cast<float>(p->eye_height));
}

TEST(PlayerView, ReloadingBitFollowsTheWeaponStateOfALivingPlayer)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    // Three states count as reloading: the plain reload, its loop and the silenced one. The other
    // four must leave the bit clear, and as it is read after each frame, a bit left over from an
    // earlier state would show.
    const struct {
        int state;
        bool reloading;
    } rows[] = {{WEAPON_READY, false},     {WEAPON_ACTIVATING, false}, {WEAPON_DROPPING, false},
                {WEAPON_FIRING, false},    {WEAPON_RELOADING, true},   {WEAPON_RELOAD_LOOP, true},
                {WEAPON_RELOAD_SILENCED, true}};
    for (const auto& r : rows) {
        p->client_record->weaponstate = r.state;
        Player_EndFrame(p);
        EXPECT_EQ((p->state.render_flags2 & RF2_RELOADING) != 0, r.reloading) << "weapon state " << r.state;
    }
    // A dead player shows no reload, whatever the weapon was doing.
    p->client_record->weaponstate = WEAPON_RELOADING;
    Player_EndFrame(p);
    // The bit has to be set just before the death. Otherwise finding it clear afterwards would
    // prove nothing.
    ASSERT_NE(p->state.render_flags2 & RF2_RELOADING, 0u);
    p->health = 0;
    Player_EndFrame(p);
    EXPECT_EQ(p->state.render_flags2 & RF2_RELOADING, 0u);
}

TEST(PlayerView, RunningOnWoodStepsWithEachBobCycle)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    p->groundentity = g_edicts;
    p->footstep_kind = 7;
    int steps = 0;
    for (int f = 0; f < 40; f++) {
        // Velocity is set again for each frame, so the running speed stays at 300 throughout.
        Vec3_Set(p->velocity, 300, 0, 0);
        // An old vertical speed of 0 keeps the frame from being taken for a landing, which would
        // send an event of its own.
        p->client_record->old_velocity[2] = 0;
        // The event is cleared each time, so one found after the frame is a new step.
        p->state.event = 0;
        Player_EndFrame(p);
        if (p->state.event) {
            // A footstep event is 2 plus the kind underfoot: 2 + 7 = 9.
            EXPECT_EQ(p->state.event, 9);
            steps++;
        }
    }
    // Between 8 and 12 steps in 40 frames means one for about every four frames. The range leaves
    // room for where the cycle begins and ends.
    EXPECT_GE(steps, 8);
    EXPECT_LE(steps, 12);
}

// ---------------------------------------------------------------------------------------
// The test character

TEST(Characters, AThugFromTheMapIsRegisteredAndDiesToDamage)
{
    game_harness h;
    h.Spawn(world + At("info_player_start", 0, 0, 0) + At("cast_thug", 100, 0, 0));
    edict_t* c = h.Find("cast_thug");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->health, 100);
    EXPECT_EQ(c->state.part_count, 5);   // head, legs, body and the two pistols
    EXPECT_TRUE(c->server_flags & SVFLAG_CHARACTER);
    // The index kept on the character has to lead back to it through the level's table.
    EXPECT_EQ(level.characters[c->character_index], c);
    Hurt(c, g_edicts, g_edicts, 40, 0, KILL_HURT);
    EXPECT_EQ(c->health, 60);
    EXPECT_EQ(TempEntities(h.engine, TE_BLOOD_SPRAY).size(), 1u);
    // The second hit takes exactly what is left, 60 of 60, and health of 0 already counts as dead.
    Hurt(c, g_edicts, g_edicts, 60, 0, KILL_ROCKET);
    EXPECT_EQ(c->dead_state, 2);
    EXPECT_TRUE(c->server_flags & SVFLAG_CORPSE);
    EXPECT_TRUE(c->flags & ENTFLAG_KILLED);
    EXPECT_EQ(c->maxs[2], 0.0f);
    // The attacker becomes the enemy even when it is the world.
    EXPECT_EQ(c->enemy, g_edicts);
}

// ---------------------------------------------------------------------------------------
// Death effects

TEST(DeathEffects, BlownHeadsSpawnGibsInSinglePlayerAndBurstsInDeathmatch)
{
    for (const char* dm : {"0", "1"}) {
        game_harness h(true, {{"deathmatch", dm}});
        h.Spawn(dm_map + At("cast_thug", 200, 0, 0));
        edict_t* c = h.Find("cast_thug");
        ASSERT_NE(c, nullptr);
        h.engine.multicasts.clear();
        // The third argument names the model object that was struck, and the two bits set in
        // hidden_objects show that more than that one object disappears with it.
        G_GibBodyPart(c, PART_HEAD, 0, G_TempVec(1, 0, 0));
        EXPECT_EQ(c->state.parts[PART_HEAD].hidden_objects, 3);
        int gibs = 0;
        // Passing the last gib found makes the search go on behind it, so each is counted once.
        for (edict_t* g = h.Find("gib"); g; g = h.Find("gib", g))
            gibs++;
        auto bursts = TempEntities(h.engine, TE_GIB_BURST);
        auto sprays = TempEntities(h.engine, TE_SPLASH);
        if (std::string(dm) == "1") {
            EXPECT_EQ(gibs, 0);
            ASSERT_EQ(bursts.size(), 2u);
            const std::vector<unsigned char>& m = bursts[0];
            ASSERT_EQ(m.size(), 13u);
            // The layout is that of the torn corpse's burst, so bytes 9 and 12 are the first and
            // last of its four closing values. A head sends smaller ones: 2 and 10 where the
            // corpse has 20 and 200.
            EXPECT_EQ(m[9], 2);
            EXPECT_EQ(m[12], 10);
        } else {
            EXPECT_EQ(gibs, 4);
            EXPECT_TRUE(bursts.empty());
            ASSERT_EQ(sprays.size(), 1u);   // four gibs in one frame: one spray
            // The count of a splash follows directly on the two leading bytes.
            EXPECT_EQ(sprays[0][2], 25);
        }
    }
}

TEST(DeathEffects, TheFinalBlowTakesTheBodyOnlyWhenBothHalvesOfLegsAndBodyAreGone)
{
    game_harness h(true, {{"deathmatch", "1"}});
    // A thug under its other class name, which no ragdoll takes: the rule here is the gibbing's
    // alone, whatever ragdoll an earlier case left bound.
    h.Spawn(dm_map + At("misc_grunt", 200, 0, 0));
    edict_t* c = h.Find("misc_grunt");
    ASSERT_NE(c, nullptr);
    // The first blow to the body opens one half of it, and the character stays visible.
    G_GibBodyPart(c, PART_BODY, 0, G_TempVec(1, 0, 0));
    EXPECT_FALSE(c->server_flags & SVFLAG_NOT_SENT);
    // The two blows to the legs together hide objects 1 to 6, which is the mask 0x7e checked
    // below. One struck object takes its neighbours with it.
    G_GibBodyPart(c, PART_LEGS, 2, G_TempVec(1, 0, 0));
    G_GibBodyPart(c, PART_LEGS, 5, G_TempVec(1, 0, 0));
    G_GibBodyPart(c, PART_BODY, 1, G_TempVec(1, 0, 0));
    EXPECT_EQ(c->state.parts[PART_LEGS].hidden_objects, 0x7e);
    EXPECT_EQ(c->health, 0);
    // The character is already at 0 health and its legs are gone, but this blow still does not
    // remove it.
    G_GibBodyPart(c, PART_BODY, 0, G_TempVec(1, 0, 0));
    EXPECT_FALSE(c->server_flags & SVFLAG_NOT_SENT);   // the body's lower half is still there
    // This blow takes the half that was left. With legs and both halves of the body hidden, the
    // character is no longer sent or solid once the blow after it has landed.
    G_GibBodyPart(c, PART_BODY, 4, G_TempVec(1, 0, 0));
    G_GibBodyPart(c, PART_BODY, 0, G_TempVec(1, 0, 0));
    EXPECT_TRUE(c->server_flags & SVFLAG_NOT_SENT);
    EXPECT_EQ(c->solid, ENTSOLID_NONE);
}

TEST(DeathEffects, CharactersWeaponsDropAsThePlainItemWithTheirModel)
{
    game_harness h(true, {{"deathmatch", "1"}});
    h.Spawn(dm_map + At("cast_thug", 200, 0, 0));
    edict_t* c = h.Find("cast_thug");
    ASSERT_NE(c, nullptr);
    // The ending _e is dropped to find the item, so the pistol can be picked up as a common one,
    // while the model stays that of the character's weapon.
    edict_t* pistol = G_DropDeathWeapon(c, "weapon_pistol_e");
    ASSERT_NE(pistol, nullptr);
    EXPECT_STREQ(pistol->classname, "weapon_pistol");
    EXPECT_EQ(pistol->state.model_index, h.engine.models["models/weapons/e_pistol/tris.md2"]);
    // The weapon does not carry the dropped flag, although it was let fall.
    EXPECT_EQ(pistol->spawnflags & ITEM_DROPPED, 0);
    edict_t* tommy = G_DropDeathWeapon(c, "weapon_tommygun");
    ASSERT_NE(tommy, nullptr);
    EXPECT_STREQ(tommy->classname, "weapon_tommygun");
    // A name with no item behind it gives null, so a caller has to check the result.
    EXPECT_EQ(G_DropDeathWeapon(c, "weapon_nothing_e"), nullptr);
}

TEST(DeathEffects, HatsFlyOffInTurnAndHeadgearOnlyLosesItsBit)
{
    game_harness h(true, {});
    h.Spawn(world + At("info_player_start", 0, 0, 0) + At("cast_thug", 200, 0, 0));
    edict_t* c = h.Find("cast_thug");
    ASSERT_NE(c, nullptr);
    // The count field is a set of bits: 1 is headgear, 2 the fedora and 4 the stetson. With all
    // three set, each call below should remove just one.
    c->count = 1 | 2 | 4;
    // Headgear clears bit 1, turning 7 into 6, and no hat entity appears.
    G_KnockOffHat(c, PART_HEADGEAR, G_TempVec(1, 0, 0));
    EXPECT_EQ(c->count, 2 | 4);
    EXPECT_EQ(h.Find("hat"), nullptr);
    // The lower bit goes first, so the fedora flies off and the stetson's 4 is left for the next
    // hit.
    G_KnockOffHat(c, PART_HAT, G_TempVec(1, 0, 0));
    EXPECT_EQ(c->count, 4);
    edict_t* fedora = h.Find("hat");
    ASSERT_NE(fedora, nullptr);
    EXPECT_EQ(fedora->state.parts[0].model_index, h.engine.models["models/props/fedora/fedora.mdx"]);
    // The hat moves at 100 along the direction of the hit and 300 upwards, whatever the slope of
    // the shot.
    EXPECT_FLOAT_EQ(fedora->velocity[0], 100.0f);
    EXPECT_FLOAT_EQ(fedora->velocity[2], 300.0f);
    G_KnockOffHat(c, PART_HAT, G_TempVec(1, 0, 0));
    // The search starts behind the fedora, which is still in the level, and so finds the second
    // hat.
    edict_t* stetson = h.Find("hat", fedora);
    ASSERT_NE(stetson, nullptr);
    EXPECT_EQ(stetson->state.parts[0].model_index, h.engine.models["models/props/stetson/stetson.mdx"]);
}

TEST(DeathEffects, DebrisFadesAndGoesAfterTwentyThinks)
{
    game_harness h;
    h.Spawn(world + At("info_player_start", 0, 0, 0));
    G_ThrowDebris(g_edicts, "models/props/glass/glass2.md2", 8, G_TempVec(0, 0, 64));
    edict_t* chunk = h.Find("debris");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->movetype, ENTMOVE_BOUNCE);
    chunk->movetype = ENTMOVE_STATIC;   // the stand-in world has no floor
    int frames = 0;
    // The limit of 40 frames ends the loop if the chunk is never freed, and the checks below then
    // fail.
    while (chunk->in_use && frames < 40) {
        h.Frames(1);
        frames++;
        if (frames == 6) {
            EXPECT_TRUE(chunk->state.render_flags2 & 0x1000);   // fading from countdown 15
        }
    }
    EXPECT_FALSE(chunk->in_use);
    // The count is one frame more than the twenty thinks.
    EXPECT_EQ(frames, 21);
}

TEST(RadiusDamage, ReachGoesAroundCornersAndThroughSeeThroughSurfaces)
{
    game_harness h(true, {});
    h.Spawn(world + At("info_player_start", 0, 0, 0) + At("cast_thug", 200, 0, 0));
    edict_t* c = h.Find("cast_thug");
    ASSERT_NE(c, nullptr);
    edict_t* blast = ED_Alloc();
    Vec3_Set(blast->state.origin, 0, 0, 0);
    struct row {
        const char* what;
        int blocked_shifts;   // how many of the five traces a wall stops (in order)
        bool see_through;     // the wall is a see-through surface, and beyond it the target is struck
        bool reached;
    };
    // In the second row the first trace is stopped and the next one arrives, which is enough. In
    // the third all five are stopped by a solid wall. In the last they are stopped as well, but
    // each may go on behind the surface.
    const row rows[] = {
        {"clear", 0, false, true},
        {"the centre blocked, a corner clear", 1, false, true},
        {"all five blocked", 5, false, false},
        {"all five stop on a see-through surface", 5, true, true},
    };
    for (const row& r : rows) {
        // The count starts again for each row, and the trace below is set anew so that it uses
        // this row's values.
        int calls = 0;
        h.engine.trace = [&](const float* start, const float*, const float*, const float* end, edict_t*, int) {
            trace_result_t tr{};
            Vec3_Copy(end, tr.endpos);
            tr.fraction = 1.0f;
            tr.ent = g_edicts;
            // The blast stands at x 0, so a first trace starts there. A start anywhere else must
            // be the continuation from the point where a see-through surface stopped the trace.
            bool continued = start[0] != 0.0f;   // the second trace starts beyond the surface
            if (continued) {
                // The continued trace stops short but on the target itself, and that has to count
                // as reaching it.
                tr.fraction = 0.5f;
                tr.ent = c;
                return tr;
            }
            // The first blocked_shifts traces are stopped half way and the rest arrive. Continued
            // traces have returned above and do not use up the count.
            if (calls++ < r.blocked_shifts) {
                tr.fraction = 0.5f;
                tr.contents = r.see_through ? 0x80 : CONTENTS_SOLID;
            }
            return tr;
        };
        EXPECT_EQ(G_DamageCanReach(c, blast) != 0, r.reached) << r.what;
    }
    EXPECT_EQ(G_DamageCanReach(blast, blast), 0);   // never itself
}

TEST(PlayerView, RunningAnimationsKeepTheirStepPhaseAcrossAPoseChange)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    game_client_t* client = p->client_record;
    p->groundentity = g_edicts;
    // Velocity is given again for each frame, and the old vertical speed is cleared so that no
    // landing interferes. The sign of vx chooses between running forward and walking backwards.
    auto frame_with = [&](float vx) {
        Vec3_Set(p->velocity, vx, 0, 0);
        client->old_velocity[2] = 0;
        Player_EndFrame(p);
    };
    // A pistol fired a moment ago, running forward: the pistol run.
    client->pers.weapon = G_ItemByClassname("weapon_pistol");
    // A noise time that lies ahead keeps the weapon raised for the frames that follow.
    p->noise_time = level.level_time + 2.0f;
    frame_with(250);
    EXPECT_EQ(p->state.frame, 153);
    EXPECT_EQ(client->anim_end, 158);
    frame_with(250);
    frame_with(250);
    // The first frame started the run at 153 and two more have brought it to 155.
    EXPECT_EQ(p->state.frame, 155);
    // A gun with ammunition: the gun run, three frames on as the pistol run had three left.
    client->pers.weapon = G_ItemByClassname("weapon_tommygun");
    frame_with(250);
    // The pistol run would have gone on to 156, two short of its end at 158. The gun run takes up
    // at 128, two short of its own end at 130, so the legs do not start their step again.
    EXPECT_EQ(p->state.frame, 128);
    EXPECT_EQ(client->anim_end, 130);
    // No noise for a while: no weapon raised; walking backwards plays the walk from its end.
    p->noise_time = 0;
    frame_with(-150);
    // In reverse the end is the lower number: the walk starts at 114 and counts down to 105, as
    // the next frame's 113 shows.
    EXPECT_EQ(client->anim_reverse, 1);
    EXPECT_EQ(p->state.frame, 114);
    EXPECT_EQ(client->anim_end, 105);
    frame_with(-150);
    EXPECT_EQ(p->state.frame, 113);
    // Off the ground: the jump.
    p->groundentity = nullptr;
    // The jump needs no speed: with no ground under the player it starts at once, although the
    // backward walk has not finished.
    frame_with(0);
    EXPECT_EQ(p->state.frame, 215);
    EXPECT_EQ(client->anim_priority, 3);
}
