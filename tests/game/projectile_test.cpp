// Projectiles: rockets with their lifetime, direct hit and burst, rockets shot down, grenades
// that bounce off characters and burst at their fuse, and the flamethrower burning its user
// against a wall.
#include <gtest/gtest.h>

#include <string>

#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"

// Named, not anonymous: the area's test files are built as one unit.
namespace projectile_test {

using gametest::game_harness;
using gametest::TempEntities;

edict_t* Join(game_harness& h) { return gametest::Join(h, 1, "Bob"); }

// The player start and the thug lie 300 units apart on the x axis, so a shot along +x from the
// player heads straight at the thug.
const std::string map = "{ \"classname\" \"worldspawn\" }\n"
                        "{ \"classname\" \"info_player_start\" \"origin\" \"0 0 0\" }\n"
                        "{ \"classname\" \"cast_thug\" \"origin\" \"300 0 0\" }\n";

// The newest entity of a class.
edict_t* Newest(const char* classname)
{
    // The search runs from the highest slot down, so it returns the highest-numbered live match
    // and never looks at slot 0, which the tests use as the world. That is the newest entity only
    // while older ones of the class are gone or sit in lower slots. With no match the result is
    // null, which the bolt test relies on.
    for (int i = game.maxentities - 1; i > 0; i--)
        if (g_edicts[i].in_use && g_edicts[i].classname && std::string(g_edicts[i].classname) == classname)
            return &g_edicts[i];
    return nullptr;
}

const vec3_t along_x = {1, 0, 0};
// Contents is installed as a plain function and captures nothing, so a test passes it the wanted
// contents through this variable.
int liquid_at_points = 0;
int Contents(const float*) { return liquid_at_points; }

TEST(WeaponRockets, LifetimeFollowsTheSpeedInWholeSeconds)
{
    struct row {
        int speed;
        float life;
    };
    game_harness h(true, {});
    h.Spawn(map);
    edict_t* p = Join(h);
    // The expected lives fit 8000 / speed cut to whole seconds: 8000 / 900 = 8.9 gives 8, 8000 /
    // 650 = 12.3 gives 12, and 1000 gives exactly 8. Speed 0 has to come out as 0 rather than
    // divide.
    for (const row& r : {row{900, 8}, row{650, 12}, row{1000, 8}, row{0, 0}}) {
        W_FireRocket(p, p->state.origin, along_x, 100, r.speed, 180, 120);
        edict_t* rocket = Newest("rocket");
        ASSERT_TRUE(rocket);
        EXPECT_FLOAT_EQ(rocket->think_time - level.level_time, r.life) << r.speed;
        EXPECT_FLOAT_EQ(rocket->velocity[0], static_cast<float>(r.speed));
        EXPECT_EQ(rocket->health, 10);
        EXPECT_EQ(rocket->movetype, ENTMOVE_MISSILE);
        // Running the think by hand stands in for the lifetime running out. It also frees the
        // rocket, so the next row's search can't pick up this one.
        rocket->think(rocket);
        EXPECT_FALSE(rocket->in_use);
    }
}

TEST(WeaponRockets, ADirectHitHurtsTheStruckAndBurstsWithHalfTheDamage)
{
    game_harness h(true, {});
    h.Spawn(map);
    edict_t* p = Join(h);
    edict_t* target = h.Find("cast_thug");
    ASSERT_TRUE(target);
    struct row {
        int liquid;
        int kind;
    };
    // The same hit is made in air and in water, because the contents at the burst choose which
    // explosion effect is sent.
    for (const row& r : {row{0, TE_BIG_EXPLOSION}, row{CONTENTS_WATER, TE_BIG_EXPLOSION_B}}) {
        liquid_at_points = r.liquid;
        gi.point_contents = Contents;
        // Health far above the damage keeps the thug alive, so the loss can be read exactly.
        target->health = 1000;
        h.engine.multicasts.clear();
        W_FireRocket(p, p->state.origin, along_x, 100, 900, 180, 120);
        edict_t* rocket = Newest("rocket");
        ASSERT_TRUE(rocket);
        // The rocket is put 20 units short of the thug's origin and its touch is called directly,
        // with no flight simulated. At that range a burst that did not exclude the struck would
        // push the loss above 100.
        Vec3_Set(rocket->state.origin, 280, 0, 0);
        rocket->touch(rocket, target, nullptr, nullptr);
        EXPECT_EQ(1000 - target->health, 100);   // the area damage excludes the struck
        auto bursts = TempEntities(h.engine, r.kind);
        ASSERT_EQ(bursts.size(), 1u);
        // The last byte of the effect message carries the burst's strength, here half of the 100
        // direct damage.
        EXPECT_EQ(bursts[0].back(), 50);
        EXPECT_FALSE(rocket->in_use);
    }
    // The variable outlives this test, so it goes back to empty space for whatever runs next.
    liquid_at_points = 0;
}

TEST(WeaponRockets, TheOwnerIsNeverStruckAndAShotDownRocketBurstsInPlace)
{
    game_harness h(true, {});
    h.Spawn(map);
    edict_t* p = Join(h);
    W_FireRocket(p, p->state.origin, along_x, 100, 900, 180, 120);
    edict_t* rocket = Newest("rocket");
    ASSERT_TRUE(rocket);
    int health = p->health;
    rocket->touch(rocket, p, nullptr, nullptr);
    EXPECT_TRUE(rocket->in_use);
    EXPECT_EQ(p->health, health);
    h.engine.multicasts.clear();
    // A rocket has 10 health, so a single pistol hit for 20 is enough to set it off. The
    // multicasts were cleared just before, so the one explosion counted below comes from this hit.
    G_ApplyDamage(rocket, p, p, along_x, rocket->state.origin, along_x, 20, 0, DMGF_BULLET, KILL_PISTOL);
    EXPECT_FALSE(rocket->in_use);
    EXPECT_EQ(TempEntities(h.engine, TE_BIG_EXPLOSION).size(), 1u);
}

TEST(WeaponGrenades, BounceSilentlyOffCharactersAndBurstAtTheFuse)
{
    game_harness h(true, {});
    h.Spawn(map);
    edict_t* p = Join(h);
    edict_t* ch = h.Find("cast_thug");
    W_FireGrenade(p, p->state.origin, along_x, 240, 750, 2, 360);
    edict_t* g = Newest("grenade");
    ASSERT_TRUE(g);
    EXPECT_FLOAT_EQ(g->think_time - level.level_time, 2.0f);
    EXPECT_EQ(g->movetype, ENTMOVE_BOUNCE);
    // The aim is level, so all of the vertical speed comes from the throw itself.
    EXPECT_NEAR(g->velocity[2], 200.0f, 10.01f);   // thrown up by 200 +- 10
    h.engine.entity_sounds.clear();
    g->touch(g, ch, nullptr, nullptr);
    EXPECT_TRUE(g->in_use);
    EXPECT_TRUE(h.engine.entity_sounds.empty());
    cm_surface_t floor{};
    // Slot 0 is the world. This touch brings a surface with no flags set, and it must bounce with
    // exactly one sound, where the character's touch made none.
    g->touch(g, g_edicts, nullptr, &floor);
    ASSERT_EQ(h.engine.entity_sounds.size(), 1u);
    // rfind with position 0 can match only at the start of the name, so this is a prefix test and
    // accepts any bounce sound whose name begins this way.
    EXPECT_EQ(h.engine.SoundName(h.engine.entity_sounds[0].sound).rfind("weapons/grenade_launcher/grenade bounce", 0),
              0u);
    h.engine.multicasts.clear();
    g->think(g);
    EXPECT_FALSE(g->in_use);
    auto bursts = TempEntities(h.engine, 56);
    ASSERT_EQ(bursts.size(), 1u);
    // Unlike the rocket, the grenade bursts with its full 240.
    EXPECT_EQ(bursts[0].back(), 240);
    cm_surface_t sky{};
    sky.flags = 0x4;
    W_FireGrenade(p, p->state.origin, along_x, 240, 750, 2, 360);
    // The first grenade has been freed, so the pointer must be fetched again before the second
    // throw is touched.
    g = Newest("grenade");
    g->touch(g, g_edicts, nullptr, &sky);
    EXPECT_FALSE(g->in_use);
}

TEST(WeaponFlames, AWallWithin32UnitsBurnsTheUserAndMakesNoFlame)
{
    struct row {
        float wall;   // distance of the wall from the muzzle
        bool burns;
    };
    // The distances sit on both sides of the 32 unit limit, with 31 and 40 closest to it. Each row
    // builds its own harness, so health and entity counts start fresh.
    for (const row& r : {row{10, true}, row{31, true}, row{40, false}, row{600, false}}) {
        game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"},
                              {"info_player_deathmatch", "1"}});
        h.Spawn("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 0 0\" }\n");
        edict_t* p = Join(h);
        h.engine.trace = [&r](const float* start, const float*, const float*, const float* end, edict_t*, int) {
            trace_result_t tr{};
            tr.ent = g_edicts;
            vec3_t dir;
            Vec3_Subtract(end, start, dir);
            float length = Vec3_UnitCopy(dir, dir);
            // Every trace meets a wall r.wall units from its own start, whichever way it points. A
            // 32 unit trace with the wall at 10 stops at fraction 10 / 32 = 0.3125, while with the
            // wall at 40 it runs its full length. A trace of zero length takes the 1.0 branch and
            // so never divides by zero.
            tr.fraction = length > r.wall ? r.wall / length : 1.0f;
            Vec3_MA(start, tr.fraction * length, dir, tr.endpos);
            return tr;
        };
        int before_entities = 0;
        for (int i = 0; i < game.maxentities; i++)
            before_entities += g_edicts[i].in_use;
        int health = p->health;
        h.engine.entity_sounds.clear();
        vec3_t muzzle;
        W_FireFlames(p, muzzle, along_x, 2, 0, KILL_FLAMETHROWER);
        int after_entities = 0;
        for (int i = 0; i < game.maxentities; i++)
            after_entities += g_edicts[i].in_use;
        EXPECT_EQ(p->health < health, r.burns) << r.wall;
        // Comparing the live slots before and after the call shows whether a flame was made
        // without needing its class name: one more slot when it flies, none when it burns the
        // user.
        EXPECT_EQ(after_entities - before_entities, r.burns ? 0 : 1) << r.wall;
        bool fire = !h.engine.entity_sounds.empty() && h.engine.SoundName(h.engine.entity_sounds[0].sound) == "world/fire.wav";
        EXPECT_EQ(fire, r.burns) << r.wall;
        if (fire) {
            EXPECT_EQ(h.engine.entity_sounds[0].channel, 4) << "burning sounds on the body's channel";
        }
    }
}

TEST(WeaponBolts, AMuzzleInsideAWallStrikesItAtOnceAndAHitHurts)
{
    game_harness h(true, {});
    h.Spawn(map);
    edict_t* p = Join(h);
    edict_t* ch = h.Find("cast_thug");
    struct row {
        bool walled;
        bool fly_into_character;
    };
    // The three rows cover a bolt's possible ends: struck at the muzzle, flown into a character,
    // and expired in flight.
    for (const row& r : {row{true, false}, row{false, true}, row{false, false}}) {
        h.engine.trace = [&r](const float* start, const float*, const float*, const float* end, edict_t*, int) {
            trace_result_t tr{};
            tr.fraction = r.walled ? 0.5f : 1.0f;
            tr.ent = g_edicts;
            // In the walled row the trace ends where it began, as if the way to the muzzle were
            // blocked from the outset.
            Vec3_Copy(r.walled ? start : end, tr.endpos);
            return tr;
        };
        h.engine.multicasts.clear();
        ch->health = 100;
        vec3_t muzzle = {p->state.origin[0] + 20, p->state.origin[1], p->state.origin[2]};
        W_FireBolt(p, muzzle, along_x, 15, 800, 0, 1);
        edict_t* bolt = Newest("bolt");
        if (r.walled) {
            // The bolt is already gone when W_FireBolt returns, leaving only its hit effect, so
            // this row must stop before the checks that read the bolt.
            EXPECT_FALSE(bolt);
            EXPECT_EQ(TempEntities(h.engine, TE_BLASTER_HIT).size(), 1u);
            continue;
        }
        ASSERT_TRUE(bolt);
        EXPECT_EQ(bolt->spawnflags, 1);
        EXPECT_FLOAT_EQ(bolt->think_time - level.level_time, 2.0f);
        if (r.fly_into_character) {
            bolt->touch(bolt, ch, nullptr, nullptr);
            EXPECT_EQ(ch->health, 85);
            // Hitting a character costs it the bolt's 15 damage (100 to 85) but draws no wall-hit
            // effect.
            EXPECT_TRUE(TempEntities(h.engine, TE_BLASTER_HIT).empty());
        } else {
            bolt->think(bolt);
        }
        EXPECT_FALSE(bolt->in_use);
    }
}

TEST(WeaponFlames, AFlameBouncesOffAWallAtHalfSpeedOnceAndLivesEightThinks)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 0 0\" }\n");
    edict_t* p = Join(h);
    // A wall across x = 200.
    h.engine.trace = [](const float* start, const float*, const float*, const float* end, edict_t*, int) {
        trace_result_t tr{};
        tr.fraction = 1.0f;
        tr.ent = g_edicts;
        Vec3_Copy(end, tr.endpos);
        // Only a move that crosses x = 200 from below is stopped, so a flame already heading back
        // passes freely. A step from 150 to 225 gives fraction 50 / 75, about 0.67, and ends at x
        // = 200.
        if (start[0] < 200 && end[0] >= 200) {
            tr.fraction = (200 - start[0]) / (end[0] - start[0]);
            for (int k = 0; k < 3; k++)
                tr.endpos[k] = start[k] + tr.fraction * (end[k] - start[k]);
            Vec3_Set(tr.plane.normal, -1, 0, 0);
        }
        return tr;
    };
    vec3_t muzzle;
    W_FireFlames(p, muzzle, along_x, 2, 0, KILL_FLAMETHROWER);
    edict_t* flame = nullptr;
    // The flame is recognised by its think function, and the loop ends at the first match.
    for (int i = game.maxentities - 1; i > 0 && !flame; i--)
        if (g_edicts[i].in_use && g_edicts[i].think == W_FlameThink)
            flame = &g_edicts[i];
    ASSERT_TRUE(flame);
    EXPECT_FLOAT_EQ(flame->velocity[0], 750.0f);
    int thinks = 0;
    std::vector<float> speeds;
    // The cap of 20 ends the loop even if the flame never frees itself. No server frames run here,
    // so the clock is moved to each think time by hand.
    while (flame->in_use && thinks < 20) {
        level.level_time = flame->think_time;
        flame->think(flame);
        thinks++;
        if (flame->in_use)
            speeds.push_back(flame->velocity[0]);
    }
    EXPECT_EQ(thinks, 8);
    ASSERT_FALSE(speeds.empty());
    // The first bounce turns it back at half speed (1.5 overbounce, then halved); later ones
    // meet no wall going away from it.
    bool bounced = false;
    for (float v : speeds)
        if (v < 0) {
            // 750 less 1.5 times 750 is -375, and half of that is -187.5. Every later negative
            // sample must match too, so the flame keeps this speed after the bounce.
            EXPECT_FLOAT_EQ(v, -187.5f);
            bounced = true;
        }
    // Without this check the loop above would pass even if the flame never turned back.
    EXPECT_TRUE(bounced);
}

TEST(WeaponWarnings, ACharacterInTheLineDodgesOnceInFourAtSkillZero)
{
    // The dodge callback captures nothing, so it reports through statics. They keep their values
    // between rows, which is why the count is zeroed before each run of shots.
    static int dodges;
    static float last_eta;
    struct row {
        const char* skill;
        int low, high;   // dodges out of 400 shots
    };
    // One chance in four over 400 shots averages 100 dodges, and the wide band leaves room for
    // random spread. At skill 2 every shot must be dodged.
    for (const row& r : {row{"0", 50, 160}, row{"2", 400, 400}}) {
        game_harness h(true, {{"skill", r.skill}});
        h.Spawn(map);
        edict_t* p = Join(h);
        edict_t* ch = h.Find("cast_thug");
        Vec3_Set(ch->state.angles, 0, 180, 0);   // facing the shooter
        ch->dodge = [](edict_t*, edict_t*, float eta) {
            dodges++;
            last_eta = eta;
        };
        h.engine.trace = [ch](const float* start, const float*, const float*, const float* end, edict_t*, int) {
            trace_result_t tr{};
            tr.fraction = 0.5f;
            tr.ent = ch;
            Vec3_Set(tr.endpos, ch->state.origin[0] - 16, start[1], start[2]);
            (void)end;
            return tr;
        };
        dodges = 0;
        for (int i = 0; i < 400; i++)
            AI_WarnOfShot(p, p->state.origin, along_x, 900);
        EXPECT_GE(dodges, r.low) << r.skill;
        EXPECT_LE(dodges, r.high) << r.skill;
        // The expected time is the gap left to the thug's near side divided by the shot speed. The
        // 16 matches the distance at which the fake trace stops short of the thug's origin. With
        // origins 300 apart and a maxs[0] of 16, it would be 268 / 900, about 0.30 seconds.
        EXPECT_NEAR(last_eta, (Vec3_Distance(p->state.origin, ch->state.origin) - 16 - ch->maxs[0]) / 900, 0.001f);
    }
}

}  // namespace projectile_test
