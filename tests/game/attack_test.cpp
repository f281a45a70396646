// Bullets, pellets and blows: spread and its absence, point-blank doubling, gang rivalry,
// impacts off walls and metal, water splashes and bubble trails, blows on players, and the
// model-part boxes a shot is tested against.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <array>
#include <set>
#include <string>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"

// Named, not anonymous: the area's test files are built as one unit.
namespace attack_test {

using gametest::At;
using gametest::game_harness;
using gametest::Join;

// Runs the weapon and hit-test functions with shots that meet a scripted trace, so a test decides
// what lies on the line without building map geometry. A test spawns a small entity string in a
// harness, installs a trace callback on the fake engine, attacks, and then reads the recorded
// messages and sounds or the health that was lost. Order matters: the callback goes in after
// spawning and joining, and a test that counts messages or sounds clears them before the attack,
// so that setup adds nothing to the counts.
const std::string world = "{ \"classname\" \"worldspawn\" }\n";

// Holds both kinds of start spot, so the same map serves the rows with deathmatch "0" and those
// with "1".
const std::string dm_map = world + At("info_player_deathmatch", 0, 0, 0) + At("info_player_deathmatch", 512, 0, 0) +
                           At("info_player_start", 0, 0, 0);

// Returns copies, so clearing the engine's record later does not change them. The kind is compared
// for svc_temp_entity alone; for another message it is ignored, which is why the svc_muzzlflash3
// check can pass 0. The size test runs first because bytes[1] is read after it.
std::vector<std::vector<unsigned char>> Messages(const gametest::fake_engine& e, int message, int kind)
{
    std::vector<std::vector<unsigned char>> out;
    for (const auto& [to, bytes] : e.multicasts)
        if (bytes.size() >= 2 && bytes[0] == message && (message != svc_temp_entity || bytes[1] == kind))
            out.push_back(bytes);
    return out;
}

// The engine records a sound by its handle, so the handle is turned back into a name before
// comparing.
bool Played(const gametest::fake_engine& e, const char* sound)
{
    for (const auto& p : e.entity_sounds)
        if (e.SoundName(p.sound) == sound)
            return true;
    return false;
}

// A shooting range along +x: the shooter's own muzzle check is always clear, and the shot
// line meets what the scene puts on it.
struct range_t {
    // Holds the ends the weapon code asked for, not the points of impact. Spread and reach can
    // therefore be measured even when the wall stops the shot early.
    std::vector<std::array<float, 3>> ends;   // end points of the shot traces from the muzzle
    edict_t* target = nullptr;                // struck at target_distance along the line, or a wall
    float wall_distance = 200.0f;
    int surface_flags = 0;
    int contents = CONTENTS_SOLID;
    // Kept here because a trace result holds a pointer to its surface, which the weapon code reads
    // after the callback has returned.
    cm_surface_t surface{};
};

// Installs the callback that plays the scene. It holds the range by reference and the muzzle as a
// pointer, so both must outlive the traces, and a muzzle given as an entity's origin is read
// afresh at each trace.
void Aim(game_harness& h, range_t& range, const float* muzzle)
{
    h.engine.trace = [&range, muzzle](const float* start, const float*, const float*, const float* end, edict_t* pass,
                                       int) {
        trace_result_t tr{};
        tr.fraction = 1.0f;
        Vec3_Copy(end, tr.endpos);
        tr.ent = g_edicts;
        // A raised muzzle is told from the shooter's origin by its start point; a muzzle that is
        // the origin itself gives a trace of no length. Both count as clear and stay out of ends,
        // so ends holds shots alone.
        if (!Vec3_Equal(start, muzzle) || Vec3_Equal(start, end) || (range.target && pass == range.target))
            return tr;   // the shooter's muzzle check, and anything past the target
        range.ends.push_back({end[0], end[1], end[2]});
        vec3_t dir;
        Vec3_Subtract(end, start, dir);
        float length = Vec3_UnitCopy(dir, dir);
        // The distance runs to the target's origin, not to the face of its box, so a row's
        // distance is exactly what the weapon code sees.
        float d = range.target ? Vec3_Distance(muzzle, range.target->state.origin) : range.wall_distance;
        // Something beyond the end of the trace is not met. With the wall at 200 a 72-unit blow
        // misses; with it at 20 the fraction is 20 / 72, about 0.28, and endpos lies 20 units
        // along.
        if (d >= length)
            return tr;
        tr.fraction = d / length;
        Vec3_MA(start, d, dir, tr.endpos);
        Vec3_Set(tr.plane.normal, -1, 0, 0);
        range.surface.flags = range.surface_flags;
        tr.surface = &range.surface;
        tr.contents = range.target ? CONTENTS_MONSTER : range.contents;
        // Entity 0 is the world, so a hit without a target counts as a wall.
        tr.ent = range.target ? range.target : g_edicts;
        return tr;
    };
}

const vec3_t along_x = {1, 0, 0};

TEST(WeaponBullets, DeathmatchPistolGoesAlongTheAimAndOtherGunsSpread)
{
    struct row {
        const char* dm;
        int cause;
        bool exact;
    };
    // One row differs from the first by the gun and one by the mode, so exact aim is shown to need
    // both: a pistol spreads outside deathmatch, and a tommygun spreads within it.
    const row rows[] = {{"1", KILL_PISTOL, true}, {"1", KILL_SILENCER, true}, {"1", KILL_TOMMYGUN, false},
                        {"0", KILL_PISTOL, false}};
    for (const row& r : rows) {
        game_harness h(true, {{"deathmatch", r.dm}, {"maxclients", "2"}});
        h.Spawn(dm_map);
        edict_t* p = Join(h, 1, "Bob");
        vec3_t muzzle;
        Vec3_Copy(p->state.origin, muzzle);
        // Lifts the muzzle off the player's origin, so that the trace callback can tell the shot
        // from the muzzle check.
        muzzle[2] += 20;
        range_t range;
        Aim(h, range, muzzle);
        // Eight shots, because a single random spread could land on the aim line by chance.
        for (int shot = 0; shot < 8; shot++)
            W_FireBullet(p, muzzle, along_x, 10, 0, 300, 500, r.cause);
        ASSERT_EQ(range.ends.size(), 8u);
        bool all_exact = true;
        for (const auto& end : range.ends) {
            // Spread is a sideways offset at the far end of an 8192-unit line. The 300 bounds y,
            // about 2.1 degrees, and the 500 bounds z, about 3.5 degrees.
            EXPECT_NEAR(end[0], muzzle[0] + 8192, 1.0f);
            EXPECT_LE(std::fabs(end[1] - muzzle[1]), 300.0f);
            EXPECT_LE(std::fabs(end[2] - muzzle[2]), 500.0f);
            // Compares floats for equality on purpose: exact aim must add no offset at all, and a
            // single stray shot turns the flag false.
            all_exact = all_exact && end[1] == muzzle[1] && end[2] == muzzle[2];
        }
        EXPECT_EQ(all_exact, r.exact) << "dm " << r.dm << " cause " << r.cause;
    }
}

TEST(WeaponBullets, PointBlankDoublesAndRivalGangsDoubleAgain)
{
    struct row {
        float distance;
        bool character_shooter;
        int target_group;
        int take;
    };
    // The two factors multiply. At 63 units between rival groups 10 becomes 10 x 2 x 2 = 40, and
    // at 300 only the rivalry counts, giving 20. The close range limit is strict: 63.9 doubles and
    // 64.0 does not. A target in group 3 shares the shooter's group and takes the plain 10.
    const row rows[] = {
        {63.9f, false, 2, 20}, {64.0f, false, 2, 10}, {300.0f, false, 2, 10},
        // Characters of rival gangs hurt each other twice as hard, but not the group 1.
        {300.0f, true, 2, 20}, {300.0f, true, 1, 10}, {300.0f, true, 3, 10}, {63.0f, true, 2, 40},
    };
    for (const row& r : rows) {
        game_harness h(true, {});
        h.Spawn(world + At("info_player_start", -500, 0, 0) + At("cast_thug", 0, 0, 0) +
                At("cast_thug", static_cast<int>(std::lround(r.distance)), 0, 0));
        edict_t* shooter = h.Find("cast_thug");
        edict_t* target = h.Find("cast_thug", shooter);
        ASSERT_TRUE(shooter && target);
        // The entity string takes whole numbers, so 63.9 was spawned at 64; the exact value is set
        // here. The scripted trace reads the origin directly, so no relinking is needed.
        target->state.origin[0] = r.distance;
        shooter->cast_group = 3;
        target->cast_group = r.target_group;
        // Only the flag is cleared and the groups stay 3 against 2. The first three rows thus show
        // that differing groups alone do not double the damage.
        shooter->server_flags = r.character_shooter ? shooter->server_flags : shooter->server_flags & ~SVFLAG_CHARACTER;
        range_t range;
        range.target = target;
        Aim(h, range, shooter->state.origin);
        int before = target->health;
        W_FireBullet(shooter, shooter->state.origin, along_x, 10, 0, 0, 0, KILL_UNKNOWN);
        EXPECT_EQ(before - target->health, r.take) << r.distance << " group " << r.target_group;
    }
}

TEST(WeaponBullets, WallImpactsByMaterialAndMode)
{
    struct row {
        const char* dm;
        int surface_flags;
        int impact;        // temp entity kind, -1 none
        bool ricochet;     // the metal ricochet flash at the shooter
    };
    // A plain wall gives a different impact in each mode. The two flags with a spark shower also
    // send the ricochet message, and 0x4 suppresses the impact altogether.
    const row rows[] = {
        {"0", 0, TE_BULLET_HIT, false},
        {"1", 0, TE_BULLET_SPARKS, false},
        {"0", 0x800000, TE_SPARK_SHOWER, true},
        {"1", 0x1000000, TE_SPARK_SHOWER, true},
        {"0", 0x4, -1, false},
    };
    for (const row& r : rows) {
        game_harness h(true, {{"deathmatch", r.dm}, {"maxclients", "2"}});
        h.Spawn(dm_map);
        edict_t* p = Join(h, 1, "Bob");
        range_t range;
        range.surface_flags = r.surface_flags;
        h.engine.multicasts.clear();
        Aim(h, range, p->state.origin);
        W_FireBullet(p, p->state.origin, along_x, 10, 0, 0, 0, KILL_TOMMYGUN);
        // Adding up the three kinds proves that the expected impact did not come together with one
        // of the others. The check by kind below then proves it is the right one, and is skipped
        // for -1, which is no message kind.
        int impacts = 0;
        for (int kind : {TE_BULLET_HIT, TE_BULLET_SPARKS, TE_SPARK_SHOWER})
            impacts += static_cast<int>(Messages(h.engine, svc_temp_entity, kind).size());
        EXPECT_EQ(impacts, r.impact < 0 ? 0 : 1) << r.dm << " " << r.surface_flags;
        if (r.impact >= 0) {
            EXPECT_EQ(Messages(h.engine, svc_temp_entity, r.impact).size(), 1u) << r.dm << " " << r.surface_flags;
        }
        EXPECT_EQ(Messages(h.engine, svc_muzzlflash3, 0).size(), r.ricochet ? 1u : 0u);
    }
}

TEST(WeaponBullets, CloseImpactsAreThrottledToOnePerTenthOfASecond)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    struct row {
        float wall;
        int shots;
        size_t impacts;
    };
    // Level time does not advance between the three shots, so at 50 units the second and third
    // fall inside the throttle and one impact is left. At 200 units the throttle does not apply
    // and three are sent.
    const row rows[] = {{50.0f, 3, 1}, {200.0f, 3, 3}};
    for (const row& r : rows) {
        range_t range;
        range.wall_distance = r.wall;
        Aim(h, range, p->state.origin);
        h.engine.multicasts.clear();
        // Both rows share one harness and one level time, so the throttle has to be cleared or an
        // earlier impact could swallow this row's first.
        W_ResetEffectTimers();
        for (int i = 0; i < r.shots; i++)
            W_FirePellets(p, p->state.origin, along_x, 4, 0, 0, 0, 1, KILL_SHOTGUN);
        EXPECT_EQ(Messages(h.engine, svc_temp_entity, TE_BULLET_SPARKS).size(), r.impacts) << r.wall;
    }
}

// Each trace is blocked halfway. The first runs from the player to a muzzle 30 units ahead and
// stops at 15, and the count of one shows that no shot goes on from beyond the wall. The contents
// stay 0, so the impact is a dry one and leaves no bubbles.
TEST(WeaponBullets, AWalledOffMuzzleStrikesTheWallInBetween)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    int traces = 0;
    h.engine.trace = [&](const float* start, const float*, const float*, const float* end, edict_t*, int) {
        traces++;
        trace_result_t tr{};
        tr.fraction = 0.5f;
        tr.ent = g_edicts;
        Vec3_Add(start, end, tr.endpos);
        Vec3_Scale(tr.endpos, 0.5f, tr.endpos);
        Vec3_Set(tr.plane.normal, -1, 0, 0);
        return tr;
    };
    vec3_t muzzle = {p->state.origin[0] + 30, p->state.origin[1], p->state.origin[2]};
    h.engine.multicasts.clear();
    W_FireBullet(p, muzzle, along_x, 10, 0, 300, 500, KILL_TOMMYGUN);
    EXPECT_EQ(traces, 1);
    ASSERT_EQ(Messages(h.engine, svc_temp_entity, TE_BULLET_SPARKS).size(), 1u);
    EXPECT_TRUE(Messages(h.engine, svc_temp_entity, TE_BUBBLE_TRAIL).empty());
}

TEST(WeaponBullets, IntoWaterSplashesOnceBendsAndLeavesABubbleTrail)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    edict_t* p = Join(h, 1, "Bob");
    vec3_t muzzle = {p->state.origin[0], p->state.origin[1], p->state.origin[2] + 20};
    std::vector<std::array<float, 6>> traces;
    static cm_surface_t water{};
    // The surface name decides the splash colour: this one must give the 3 that is checked in the
    // last byte of the message.
    std::strcpy(water.name, "*brwater");
    h.engine.trace = [&](const float* start, const float*, const float*, const float* end, edict_t*, int mask) {
        traces.push_back({start[0], start[1], start[2], end[0], end[1], end[2]});
        trace_result_t tr{};
        tr.fraction = 1.0f;
        tr.ent = g_edicts;
        Vec3_Copy(end, tr.endpos);
        // Both conditions are needed. The muzzle check starts 20 units lower at the player's
        // origin, and the trace that continues under water starts at the surface, so only the shot
        // itself meets the water.
        if (Vec3_Equal(start, muzzle) && (mask & CONTENTS_WATER)) {
            // Water surface 100 units along the shot.
            vec3_t dir;
            Vec3_Subtract(end, start, dir);
            float length = Vec3_UnitCopy(dir, dir);
            tr.fraction = 100.0f / length;
            Vec3_MA(start, 100.0f, dir, tr.endpos);
            Vec3_Set(tr.plane.normal, 0, 0, 1);
            tr.contents = CONTENTS_WATER;
            tr.surface = &water;
        }
        return tr;
    };
    vec3_t down = {0, 0, -1};
    h.engine.multicasts.clear();
    W_FireBullet(p, muzzle, down, 10, 0, 300, 500, KILL_TOMMYGUN);
    auto splashes = Messages(h.engine, svc_temp_entity, TE_SPLASH);
    ASSERT_EQ(splashes.size(), 1u);
    EXPECT_EQ(splashes[0].back(), 3);   // brown water
    EXPECT_EQ(splashes[0][2], 8);
    EXPECT_EQ(Messages(h.engine, svc_temp_entity, TE_BUBBLE_TRAIL).size(), 1u);
    // Muzzle check, the shot, then on from the water surface with a fresh aim of twice the
    // spread around the first line.
    ASSERT_GE(traces.size(), 3u);
    // The first line is rebuilt from the end the shot asked for, because spread has already moved
    // it off straight down. Index 0 is the muzzle check, 1 the shot and 2 the part under water;
    // offset 3 in a record is where its end begins.
    vec3_t first, water_point, from_water, expected;
    Vec3_Subtract(&traces[1][3], muzzle, first);
    Vec3_UnitCopy(first, first);
    Vec3_MA(muzzle, 100.0f, first, water_point);
    Vec3_Copy(&traces[2][0], from_water);
    EXPECT_NEAR(Vec3_Distance(from_water, water_point), 0.0f, 0.01f);
    Vec3_MA(water_point, 8192.0f, first, expected);
    float bend = Vec3_Distance(&traces[2][3], expected);
    // The doubled spread allows 600 and 1000 units on the two axes. Their far corner lies 2 x
    // 583.1 = 1166.2 away, and one more unit allows for rounding.
    EXPECT_LE(bend, 2.0f * std::sqrt(300.0f * 300.0f + 500.0f * 500.0f) + 1.0f);
}

TEST(WeaponMelee, BlowsOnPlayersKickTheViewAndSoundByCause)
{
    struct row {
        int cause;
        bool facing;      // the victim faces the attacker
        float pitch;
        bool body_sound;
    };
    // The sign of the kick follows the side that was struck: 30 from behind and -30 from the
    // front. A bite still hurts but neither kicks the view nor plays the body sound.
    const row rows[] = {{KILL_CROWBAR, false, 30, true}, {KILL_CROWBAR, true, -30, true},
                        {KILL_BLACKJACK, false, 30, true}, {KILL_BITE, false, 0, false}};
    for (const row& r : rows) {
        game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
        h.Spawn(dm_map);
        edict_t* a = Join(h, 1, "Al");
        edict_t* v = Join(h, 2, "Vic");
        Vec3_Set(a->state.origin, 0, 0, 0);
        Vec3_Set(v->state.origin, 40, 0, 0);
        // The attacker stands at x = 0 and the victim at x = 40, so yaw 180 looks back at the
        // attacker and yaw 0 looks away.
        Vec3_Set(v->state.angles, 0, r.facing ? 180.0f : 0.0f, 0);
        // Cleared so that the pitch read afterwards comes from this blow alone.
        v->client_record->kick_angles[0] = 0;
        range_t range;
        range.target = v;
        Aim(h, range, a->state.origin);
        h.engine.entity_sounds.clear();
        int before = v->health;
        EXPECT_EQ(W_PlayerMeleeAttack(a, a->state.origin, along_x, 30, 0, r.cause), 0);
        EXPECT_GT(before, v->health);
        EXPECT_FLOAT_EQ(v->client_record->kick_angles[0], r.pitch) << r.cause;
        EXPECT_EQ(Played(h.engine, "weapons/melee/pipehitbody.wav"), r.body_sound) << r.cause;
    }
}

// The default wall at 200 lies beyond both reaches, so the blow misses and the recorded end minus
// the origin is the reach itself. The single recorded end also shows that a miss is not tried
// again.
TEST(WeaponMelee, ReachIsLongerForTheDeathmatchCrowbar)
{
    struct row {
        const char* dm;
        float reach;
    };
    for (const row& r : {row{"0", 48}, row{"1", 72}}) {
        game_harness h(true, {{"deathmatch", r.dm}, {"maxclients", "2"}});
        h.Spawn(dm_map);
        edict_t* a = Join(h, 1, "Al");
        range_t range;
        Aim(h, range, a->state.origin);
        W_PlayerMeleeAttack(a, a->state.origin, along_x, 10, 0, KILL_CROWBAR);
        ASSERT_EQ(range.ends.size(), 1u);
        EXPECT_NEAR(range.ends[0][0] - a->state.origin[0], r.reach, 0.01f);
    }
}

TEST(WeaponMelee, AWallTakesTheMeleeImpactAndTheMaterialSound)
{
    struct row {
        int flags;
        const char* sound;
    };
    const row rows[] = {{0x100000, "weapons/melee/pipehitcement.wav"}, {0x800000, "weapons/melee/pipehittin.wav"},
                        {0x8000000, "weapons/melee/pipehitwood.wav"}, {0, "weapons/melee/pipehitcement.wav"}};
    for (const row& r : rows) {
        game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
        h.Spawn(dm_map);
        edict_t* a = Join(h, 1, "Al");
        range_t range;
        range.wall_distance = 20;
        range.surface_flags = r.flags;
        Aim(h, range, a->state.origin);
        h.engine.multicasts.clear();
        h.engine.entity_sounds.clear();
        EXPECT_EQ(W_PlayerMeleeAttack(a, a->state.origin, along_x, 10, 0, KILL_CROWBAR), 0);
        EXPECT_EQ(Messages(h.engine, svc_temp_entity, TE_BULLET_HIT_SILENT).size(), 1u);
        ASSERT_EQ(h.engine.entity_sounds.size(), 1u);
        EXPECT_EQ(h.engine.SoundName(h.engine.entity_sounds[0].sound), r.sound);
        // An unflagged wall plays the same cement sound as 0x100000 but on the voice channel, so
        // the channel is what tells the fallback from a recognised material.
        EXPECT_EQ(h.engine.entity_sounds[0].channel, r.flags ? 0 : CHAN_VOICE);
    }
}

TEST(WeaponParts, BoxesFollowTheEntityScaleAndSkipHiddenAndHeldParts)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(dm_map);
    gametest::object_bounds_scope bounds;
    edict_t* e = ED_Alloc();
    Vec3_Set(e->state.origin, 100, 0, 0);
    gametest::object_bounds_scope::GiveParts(e);   // the second leg object is hidden
    struct row {
        float scale;
        float head_z;        // centre height of the head box
        float head_half_z;
    };
    // Scale is not a plain factor here. Going from 1 to 0.5 moves the head's centre from 48 to 0
    // and cuts its half height from 8 to 2, a quarter.
    for (const row& r : {row{1.0f, 48.0f, 8.0f}, row{0.5f, 0.0f, 2.0f}}) {
        e->scale = r.scale;
        int links = h.engine.links;
        trace_result_t tr = MDX_HitCheck(e, e->state.origin, e->state.origin, 0);
        EXPECT_EQ(tr.fraction, 0.0f);
        EXPECT_EQ(h.engine.links, links);   // no damage: placed, not linked
        ASSERT_EQ(MDX_PlacedBoxes(), 2) << r.scale;   // head and one leg object; the held weapon never
        edict_t* head = MDX_HitBox(0);
        // A placed box carries its part number in count; the bullet test below finds its box by
        // the same field.
        EXPECT_EQ(head->count, 0);
        EXPECT_EQ(head->dmg, 0);
        EXPECT_FLOAT_EQ(head->state.origin[2], r.head_z) << r.scale;
        EXPECT_FLOAT_EQ(head->maxs[2], r.head_half_z);
        EXPECT_FLOAT_EQ(head->mins[2], -r.head_half_z);
        EXPECT_EQ(MDX_HitBox(1)->count, 1);
        EXPECT_EQ(MDX_HitBox(1)->dmg, 0);
    }
    // With damage the boxes are linked for the one trace and unlinked again.
    e->scale = 1.0f;
    int links = h.engine.links, unlinks = h.engine.unlinks;
    MDX_HitCheck(e, e->state.origin, e->state.origin, 10);
    EXPECT_EQ(h.engine.links - links, 2);
    EXPECT_EQ(h.engine.unlinks - unlinks, 2);
    // A box must not stay solid after the test, or later traces could strike it where it was left.
    EXPECT_EQ(MDX_HitBox(0)->solid, ENTSOLID_NONE);
}

TEST(WeaponParts, APlayersBulletThatStrikesAPartBoxHurtsByThatRegion)
{
    struct row {
        const char* dm;
        const char* locational;
        int part;
        int take;   // of a 10-point bullet
    };
    // From 10 points the factors are 3 for the head and 1.2 for the legs in single player, and 1.5
    // for the head in the deathmatch row.
    const row rows[] = {
        {"0", "0", PART_HEAD, 30},   // a head shot triples at skill 1 in single player
        {"0", "0", PART_LEGS, 12},
        {"1", "1", PART_HEAD, 15},   // x 1.5 with locational damage in deathmatch
    };
    game_harness h(true, {{"skill", "1"}});
    h.Spawn(world + At("info_player_start", 0, 0, 0) + At("cast_thug", 200, 0, 0));
    edict_t* p = Join(h, 1, "Bob");
    edict_t* c = h.Find("cast_thug");
    ASSERT_NE(c, nullptr);
    static float head_box[6] = {-4, -4, 40, 4, 4, 56};
    static float leg_box[6] = {-8, -6, -24, 8, 6, 10};
    void** storage = G_ObjectBoundsStorage();
    int32_t* count = G_ObjectBoundsCount();
    // The bounds table is global, so its first two entries and its count are saved here and put
    // back at the end. From here on the test uses EXPECT and not ASSERT, because a failed ASSERT
    // would return before the table is restored.
    const int32_t saved_count = *count;
    void* saved[2] = {storage[0], storage[1]};
    storage[0] = head_box;
    storage[1] = leg_box;
    *count = 2;
    c->state.part_count = 3;
    for (int part : {PART_HEAD, PART_LEGS, PART_BODY}) {
        c->state.parts[part] = {};
        c->state.parts[part].model_index = 1;
    }
    // These indices count from 1, so 1 means storage[0] and 2 means storage[1]. The body keeps 0
    // and has no bounds of its own.
    c->state.parts[PART_HEAD].object_bounds[0] = 1;
    c->state.parts[PART_LEGS].object_bounds[0] = 2;

    vec3_t muzzle = {0, 0, 20};
    for (const row& r : rows) {
        h.engine.Set("deathmatch", r.dm, 0, false);
        h.engine.Set("dm_locational_damage", r.locational, 0, false);
        // The shot line meets the character's box; the part test behind it meets the row's part box.
        int part_tests = 0;
        h.engine.trace = [&](const float* start, const float*, const float*, const float* end, edict_t* pass, int) {
            trace_result_t tr{};
            tr.fraction = 1.0f;
            Vec3_Copy(end, tr.endpos);
            tr.ent = g_edicts;
            // The shot stops at x = 184, 16 units short of where the character was spawned, which
            // is about 0.02 of an 8192-unit line.
            if (pass == p && Vec3_Equal(start, muzzle)) {
                tr.fraction = 0.02f;
                Vec3_Set(tr.endpos, 184, 0, 20);
                Vec3_Set(tr.plane.normal, -1, 0, 0);
                tr.ent = c;
                tr.contents = CONTENTS_MONSTER;
            } else if (pass == c && part_tests++ == 0) {
                // Looks for the row's box among those placed at this moment. The solid check holds
                // because the bullet carries damage; a test without damage places the boxes but
                // does not link them.
                for (int i = 0; i < MDX_PlacedBoxes(); i++)
                    if (MDX_HitBox(i)->count == r.part && MDX_HitBox(i)->solid == ENTSOLID_BOX) {
                        tr.fraction = 0.01f;
                        Vec3_Copy(MDX_HitBox(i)->state.origin, tr.endpos);
                        tr.ent = MDX_HitBox(i);
                    }
            }
            return tr;
        };
        // Restored for each row, and high enough that no row kills the character the next one
        // needs.
        c->health = c->health_max = 1000;
        W_FireBullet(p, muzzle, along_x, 10, 0, 0, 0, KILL_TOMMYGUN);
        // Without this check, damage dealt by the first hit on the character's own box could pass
        // for a part hit.
        EXPECT_GE(part_tests, 1) << r.dm;
        EXPECT_EQ(1000 - c->health, r.take) << "dm " << r.dm << " part " << r.part;
    }
    // The callback refers to locals of the loop that are gone by now, so it must not be called
    // again, not even while the harness shuts down.
    h.engine.trace = nullptr;
    storage[0] = saved[0];
    storage[1] = saved[1];
    *count = saved_count;
}

}  // namespace attack_test
