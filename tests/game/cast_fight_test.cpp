// The characters' fighting: bursts and reloads, spreads by accuracy, the shotgun's pump, the
// rocket held behind cover, skill rules for side steps and pain, melee damage, deaths with
// their drops and body falls, the bitch's pain lines, the dog's attack answer, its wound skins
// and the seated thug's rise.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "game/ai/ai_local.h"
#include "game/player/p_services.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"

using gametest::At;
using gametest::FightProbe;
using gametest::game_harness;

namespace {

const std::string fight_world = "{ \"classname\" \"worldspawn\" }\n";

// Loads a fresh level each call: a player start 400 units behind the origin and the character on
// it, with keys pasted in as raw quoted key and value text. The result is null when nothing of
// that class was found, so callers assert on it before use.
edict_t* SpawnFighter(game_harness& h, const char* classname, const std::string& keys = "")
{
    h.Spawn(fight_world + At("info_player_start", -400, 0, 0) + At(classname, 0, 0, 0, keys));
    edict_t* e = h.Find(classname);
    // The character is put on the ground by hand, because the tests call its fire, pain and attack
    // functions directly without first letting it settle.
    if (e)
        e->groundentity = g_edicts;
    return e;
}

// Reads the recorded multicasts back. A muzzle flash message is the type byte, the entity number
// low byte first, then the flash kind; entity 300 arrives as 44 and 1, since 44 + 256 * 1 = 300.
// The count covers everything recorded so far, not just the last call.
int FightFlashes(const gametest::fake_engine& engine, const edict_t* e, int kind)
{
    int n = 0;
    for (const auto& [to, bytes] : engine.multicasts)
        if (bytes.size() >= 4 && bytes[0] == svc_muzzlflash2 && bytes[1] + 256 * bytes[2] == G_EntityNumber(e) &&
            bytes[3] == kind)
            n++;
    return n;
}

// Counts the recorded plays of one sound by any entity. A negative channel, the default, matches
// every channel, while 0 is a real channel and does filter.
int FightSounds(const gametest::fake_engine& engine, const std::string& name, int channel = -1)
{
    int n = 0;
    for (const auto& s : engine.entity_sounds)
        if (engine.SoundName(s.sound) == name && (channel < 0 || s.channel == channel))
            n++;
    return n;
}

// Passing null starts the search and passing the last hit resumes after it, so the loop ends when
// the search returns null.
int FightCount(const char* classname)
{
    int n = 0;
    for (edict_t* e = nullptr; (e = G_FindByField(e, offsetof(edict_t, classname), classname));)
        n++;
    return n;
}

}  // namespace

TEST(CastFight, BurstsRunToTheirLimitThenTheReloadSet)
{
    struct row_t {
        const char* classname;
        const char* keys;
        ent_think_fn fire;
        // The number of flashes that must appear before the reload set takes over, then the first
        // and last frames that identify that set.
        int shots, reload_first, reload_last;
    };
    const row_t rows[] = {
        {"cast_runt", "", Cast_FireRightPistol, 21, 224, 240},
        {"cast_thug", "", Cast_FireRightPistol, 13, 183, 195},
        {"cast_punk", "\"spawnflags\" \"64\"", Cast_FireHeavyWeapon, 41, 49, 64},
    };
    for (const row_t& r : rows) {
        // Each row gets its own harness, so flashes and sounds recorded for one character cannot
        // leak into the next one's counts.
        game_harness h(true, {{"skill", "0"}});
        edict_t* e = SpawnFighter(h, r.classname, r.keys);
        ASSERT_NE(e, nullptr);
        SCOPED_TRACE(r.classname);
        e->enemy = FightProbe(300, 0, 0);
        e->state.parts[3].hidden_objects = e->state.parts[4].hidden_objects = 0;
        moveset_t* shooting = nullptr;
        // A null answer means the kind has no pistol sets; the first heavy shooting set is used
        // instead.
        if (const pistol_sets_t* p = Cast_PistolSets(Cast_KindOf(e)))
            shooting = p->shoot;
        else
            shooting = Cast_HeavySets(Cast_KindOf(e))->shoot[0];
        int shots = 0;
        // The reload check runs before the body puts the shooting set back, so once a call
        // switches to reloading, that set is left in place for the expectations below. The cap of
        // 60 calls leaves room beyond the longest burst of 41 and stops a burst that fails to end
        // from looping on.
        for (int i = 0; i < 60 && e->currentmove->first_frame != r.reload_first; i++) {
            // Firing from the stand set without a pause: whatever it rethinks, it keeps shooting.
            e->currentmove = shooting;
            // Full height is restored before each call because a ducked fighter may use a crouch
            // set, and the heavy gun's crouch set in cast_mg_rhythm_test.cpp has no burst limit.
            e->maxs[2] = static_cast<float>(e->stand_top);
            // The hold is set to the present and the clock then moves on 0.1 s, so it has already
            // run out when the fire function looks at it.
            e->combat_hold_until = level.level_time;
            level.level_time += 0.1f;
            r.fire(e);
            // Assigned rather than added, since FightFlashes returns the running total.
            shots = FightFlashes(h.engine, e, 45);
        }
        EXPECT_EQ(shots, r.shots);
        EXPECT_EQ(e->currentmove->first_frame, r.reload_first);
        EXPECT_EQ(e->currentmove->last_frame, r.reload_last);
        EXPECT_EQ(FightSounds(h.engine, "weapons/machinegun/machgf1b.wav", 1), r.shots);
    }
}

TEST(CastFight, SpreadShiftsByAccuracyAndStaysDefinedOutsideZeroToThirtyOne)
{
    struct row_t {
        int acc, h, v;
    };
    // Each step of accuracy halves the spread: 300 >> 2 is 75 and 500 >> 2 is 125. Shifting a
    // 32-bit int by a negative amount or by 32 and more is undefined in C++, so the rows at -3, 32
    // and 1000 pin down that low values act like 0 and high ones give no spread.
    const row_t rows[] = {{2, 75, 125}, {0, 300, 500}, {-3, 300, 500}, {31, 0, 0}, {32, 0, 0}, {1000, 0, 0}};
    for (const row_t& r : rows) {
        EXPECT_EQ(Cast_Spread(300, r.acc), r.h) << r.acc;
        EXPECT_EQ(Cast_Spread(500, r.acc), r.v) << r.acc;
    }
    // A runt with acc 2 puts its bullets within 75 by 125 units of the aim line at 8192 units.
    game_harness h(true, {{"skill", "0"}});
    edict_t* e = SpawnFighter(h, "cast_runt", "\"acc\" \"2\"");
    ASSERT_NE(e, nullptr);
    e->enemy = FightProbe(300, 0, 0);
    std::vector<std::array<float, 2>> ends;   // across and up, at the far end of each bullet
    // Every trace runs its full length unhindered. Only those covering more than 4000 units along
    // x are recorded, which picks out the 8192-unit bullets and leaves out short checks such as a
    // look at the enemy 300 units away.
    h.engine.trace = [&](const float* start, const float*, const float*, const float* end, edict_t*, int) {
        trace_result_t tr{};
        tr.fraction = 1;
        Vec3_Copy(end, tr.endpos);
        if (end[0] - start[0] > 4000)
            ends.push_back({end[1], end[2]});
        return tr;
    };
    for (int i = 0; i < 400; i++) {
        // Set, duration, height and yaw are put back before each shot so that every bullet leaves
        // from the same pose. A drifting aim would be measured as extra spread.
        e->currentmove = Cast_PistolSets(CAST_RUNT)->shoot;
        e->duration = 0;
        e->maxs[2] = static_cast<float>(e->stand_top);   // a rethink may have ducked it
        e->eye_height = e->stand_top - 4;
        e->state.angles[1] = 0;
        level.level_time += 0.1f;
        Cast_FireRightPistol(e);
    }
    // Up to a quarter of the 400 calls may pass without a bullet. The assertion also guards the
    // mean below, which divides by the number of ends.
    ASSERT_GT(ends.size(), 300u);
    // The aim does not move, so the ends scatter about their mean by the spread.
    float mean[2] = {0, 0};
    for (const auto& p : ends)
        for (int k = 0; k < 2; k++)
            mean[k] += p[k] / static_cast<float>(ends.size());
    float max_side = 0, max_up = 0;
    for (const auto& p : ends) {
        max_side = std::max(max_side, std::fabs(p[0] - mean[0]));
        max_up = std::max(max_up, std::fabs(p[1] - mean[1]));
    }
    // The upper limits allow a little slack because the sample mean is not exactly the aim line.
    // The lower ones catch a spread that is too tight: accuracy 3 would give about 37 across and
    // 62 up, failing both, while accuracy 1 would give 150 and 250 and break the upper limits.
    EXPECT_LE(max_side, 75 + 8.0f);
    EXPECT_GT(max_side, 60.0f);
    EXPECT_LE(max_up, 125 + 10.0f);
    EXPECT_GT(max_up, 100.0f);
}

TEST(CastFight, AShotgunPunkBlastsAtThirtySixAndPumpsAtFortyThree)
{
    game_harness h(true, {{"skill", "0"}});
    edict_t* e = SpawnFighter(h, "cast_punk");
    ASSERT_NE(e, nullptr);
    e->enemy = FightProbe(300, 0, 0);
    e->currentmove = Cast_HeavySets(CAST_PUNK)->shoot[1];
    // Starting one frame short means the first move is expected to land on 36, the blast. Frame 43
    // then comes on the eighth of the twelve moves.
    e->state.frame = 35;
    int blast = -1, pump = -1;
    for (int i = 0; i < 12; i++) {
        level.level_time += 0.1f;
        M_MoveFrame(e);
        // The sound count stays above zero once the sound has played, so the check for a negative
        // value keeps the first frame only.
        if (blast < 0 && FightSounds(h.engine, "weapons/shotgun/shotgf1b.wav", 1))
            blast = e->state.frame;
        if (pump < 0 && FightSounds(h.engine, "weapons/shotgun/shotgr1b.wav", 0))
            pump = e->state.frame;
    }
    EXPECT_EQ(blast, 36);
    EXPECT_EQ(pump, 43);
    EXPECT_EQ(FightFlashes(h.engine, e, 45), 1);
    EXPECT_FALSE(e->aiflags & 0x800);   // the pump is no longer pending
}

TEST(CastFight, ARocketPunkWhoseEnemyIsBehindAPillarNeverFires)
{
    game_harness h(true, {{"skill", "0"}});
    edict_t* e = SpawnFighter(h, "cast_punk", "\"spawnflags\" \"8\"");
    ASSERT_NE(e, nullptr);
    e->enemy = FightProbe(300, 0, 0);
    // The pillar stops the rocket's own line of fire; the sight line still passes beside it.
    h.engine.trace = [](const float*, const float*, const float*, const float* end, edict_t*, int mask) {
        trace_result_t tr{};
        // The mask tells the traces apart: those with this one stop halfway on the world, the
        // others run clear. That lets the punk see its enemy and still have its shot blocked.
        tr.fraction = mask == 0x6000003 ? 0.5f : 1.0f;
        Vec3_Copy(end, tr.endpos);
        tr.ent = mask == 0x6000003 ? g_edicts : nullptr;
        return tr;
    };
    for (int i = 0; i < 10; i++) {
        e->currentmove = Cast_HeavySets(CAST_PUNK)->shoot[3];
        level.level_time += 0.1f;
        Cast_FireHeavyWeapon(e);
        // A held shot must leave the duration at 0 on every one of the ten tries.
        EXPECT_EQ(e->duration, 0);
    }
    EXPECT_EQ(FightCount("rocket"), 0);
    EXPECT_EQ(FightSounds(h.engine, "weapons/rocket_launcher/rl_fire.wav"), 0);
    // With no pursuit to follow it walks off the line.
    EXPECT_EQ(e->currentmove, e->move_avoid_walk);
}

TEST(CastFight, SkillZeroNeverSideStepsSkillThreeNeverFlinchesAndPainWaits)
{
    {
        game_harness h(true, {{"skill", "0"}});
        edict_t* e = SpawnFighter(h, "cast_runt");
        ASSERT_NE(e, nullptr);
        e->enemy = FightProbe(300, 0, 0);
        e->state.parts[3].hidden_objects = 0;
        const pistol_sets_t* sets = Cast_PistolSets(CAST_RUNT);
        // The choice involves chance, so one try proves little. Two hundred must pass without a
        // side step here, and the same number at skill 3 must show at least one.
        for (int i = 0; i < 200; i++) {
            level.level_time += 2;
            e->maxs[2] = static_cast<float>(e->stand_top);
            Cast_PistolAttack(e);
            ASSERT_NE(e->currentmove, sets->dodge_left);
            ASSERT_NE(e->currentmove, sets->dodge_right);
        }
        // The same choice on the hardest skill side-steps now and then, where there is floor.
        h.engine.trace = [](const float* start, const float*, const float*, const float* end, edict_t*, int) {
            trace_result_t tr{};
            // Only a trace going straight down, with equal x and y and a lower end, meets the
            // world. This gives floor on both sides while sight and movement stay open.
            bool down = start[0] == end[0] && start[1] == end[1] && end[2] < start[2];
            tr.fraction = down ? 0.5f : 1.0f;
            Vec3_Copy(end, tr.endpos);
            tr.ent = down ? g_edicts : nullptr;
            return tr;
        };
        // The live variable is changed under the same fighter, so skill is what separates this
        // loop from the first, along with the floor.
        skill->value = 3;
        int steps = 0;
        for (int i = 0; i < 200; i++) {
            level.level_time += 2;
            e->maxs[2] = static_cast<float>(e->stand_top);
            Cast_PistolAttack(e);
            steps += e->currentmove == sets->dodge_left || e->currentmove == sets->dodge_right;
        }
        EXPECT_GT(steps, 0);
    }
    struct row_t {
        const char* skill;
        int reactions;   // of three hits at 0, 1 and 5 s
    };
    // At skill 0 the hits at 0 and 5 s count and the one at 1 s falls inside the wait, which makes
    // 2. At skill 3 no hit brings a flinch or a sound.
    for (const row_t& r : {row_t{"0", 2}, row_t{"3", 0}}) {
        game_harness h(true, {{"skill", r.skill}});
        edict_t* e = SpawnFighter(h, "cast_runt");
        ASSERT_NE(e, nullptr);
        SCOPED_TRACE(r.skill);
        edict_t* shooter = gametest::Join(h, 1, "probe");
        Vec3_Set(shooter->state.origin, 200, 0, 0);
        const cast_type_t* type = Cast_TypeOf(e);
        int flinches = 0;
        float start = level.level_time;
        for (float t : {0.0f, 1.0f, 5.0f}) {
            level.level_time = start + t;
            // Back to standing before each hit; otherwise the flinch left from 0 s would be
            // counted again at 1 s.
            e->currentmove = e->move_stand;
            e->pain(e, shooter, 0, 5, PART_BODY, 0);
            for (moveset_t* p : type->pain_body)
                flinches += e->currentmove == p;
        }
        int pain_sounds = 0;
        // Searching backwards from position 0 matches only at the start of the name, so this
        // counts the shooter's victim making any sound that begins with *pain.
        for (const auto& s : h.engine.entity_sounds)
            pain_sounds += s.ent == e && s.channel == 4 && h.engine.SoundName(s.sound).rfind("*pain", 0) == 0;
        EXPECT_EQ(flinches, r.reactions);
        EXPECT_EQ(pain_sounds, r.reactions);
    }
}

TEST(CastFight, MeleeBlowsAndBitesHitAProbeByMoraleAndSet)
{
    struct row_t {
        const char* classname;
        const char* keys;
        int set;   // 0 the ordinary swing or bite, 1 the low swing or the leap
        int damage;
    };
    const row_t rows[] = {
        {"cast_thug", "\"spawnflags\" \"64\" \"moral\" \"6\"", 0, 12},
        {"cast_thug", "\"spawnflags\" \"64\" \"moral\" \"6\"", 1, 36},
        {"cast_thug", "\"spawnflags\" \"64\"", 0, 8},
        {"cast_dog", "", 0, 4},
        {"cast_dog", "", 1, 8},
    };
    for (const row_t& r : rows) {
        game_harness h(true, {{"skill", "0"}});
        edict_t* e = SpawnFighter(h, r.classname, r.keys);
        ASSERT_NE(e, nullptr);
        SCOPED_TRACE(std::string(r.classname) + " " + r.keys + " " + std::to_string(r.set));
        edict_t* probe = FightProbe(40, 0, 0);
        e->enemy = probe;
        // Whatever leaves the attacker's body meets the probe.
        h.engine.trace = [&](const float* start, const float*, const float*, const float* end, edict_t*, int) {
            trace_result_t tr{};
            Vec3_Copy(end, tr.endpos);
            tr.fraction = 1;
            // A trace starting exactly at the attacker's origin passes freely; one from anywhere
            // else hits the probe at its midpoint, so a line from x 10 to 70 ends at 40.
            if (!Vec3_Equal(start, e->state.origin)) {
                tr.fraction = 0.5f;
                tr.ent = probe;
                for (int i = 0; i < 3; i++)
                    tr.endpos[i] = (start[i] + end[i]) / 2;
            }
            return tr;
        };
        int before = probe->health;
        // Compared as a std::string because == on two char pointers would compare addresses.
        if (std::string(r.classname) == "cast_dog") {
            e->currentmove = r.set ? &dog_leap : &dog_bite_low;
            Dog_Bite(e);
        } else {
            const pistol_sets_t* sets = Cast_PistolSets(CAST_THUG);
            e->currentmove = r.set ? sets->melee_low : sets->melee[0];
            Cast_MeleeBlow(e);
        }
        EXPECT_EQ(before - probe->health, r.damage);
    }
}

// The default attack check answers what the dog's attack chose: a bite or a leap is an attack
// set (1); an enemy that runs off out of a leap's reach is only closed in on (0).
TEST(CastFight, TheDogsAttackCheckAnswersWhetherItBitOrLeapt)
{
    struct row_t {
        const char* name;
        float x, speed;   // the enemy ahead of the dog, moving away at that speed
        int answer;
        bool closing_in;
    } rows[] = {
        {"still, close: a bite", 40, 0, 1, false},
        {"fast, close: a leap", 56, 300, 1, false},
        {"running off: closing in", 80, 400, 0, true},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        game_harness h(true, {{"skill", "0"}});
        edict_t* dog = SpawnFighter(h, "cast_dog");
        ASSERT_NE(dog, nullptr);
        // Confirms that the function called directly below is the one this dog really uses.
        ASSERT_EQ(dog->checkattack, AI_DefaultCheckAttack);
        edict_t* enemy = FightProbe(r.x, 0, 0);
        enemy->eye_height = dog->eye_height;
        enemy->velocity[0] = r.speed;
        dog->enemy = enemy;
        // The hold ended two seconds ago and the flag starts cleared, so AIFL_CLOSE_IN afterwards
        // can only come from this one check.
        dog->hold_until = level.level_time - 2;
        dog->aiflags &= ~AIFL_CLOSE_IN;
        EXPECT_EQ(AI_DefaultCheckAttack(dog), r.answer);
        EXPECT_EQ((dog->aiflags & AIFL_CLOSE_IN) != 0, r.closing_in);
        if (r.answer) {
            // The answer says only that an attack set was chosen, so either bite or the leap
            // satisfies it.
            EXPECT_TRUE(dog->currentmove == &dog_leap || dog->currentmove == &dog_bite_low ||
                        dog->currentmove == &dog_bite_high);
        }
    }
}

// A hurt bitch says a line of the female pain table, the further down it the less health she has.
TEST(CastFight, ABitchsPainLineComesFromTheFemalePainTableByHealth)
{
    struct row_t {
        int health, line;
    } rows[] = {{90, 1}, {60, 2}, {40, 3}, {10, 4}};
    game_harness h(true, {{"skill", "0"}});
    edict_t* e = SpawnFighter(h, "cast_bitch");
    ASSERT_NE(e, nullptr);
    edict_t* shooter = gametest::Join(h, 1, "probe");
    Vec3_Set(shooter->state.origin, 200, 0, 0);
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.health);
        level.level_time += 10;   // past the last pain's wait
        e->health = r.health;
        // Cleared so that a hit which says nothing fails, rather than passing on the line from an
        // earlier row.
        e->last_talk_line = nullptr;
        e->pain(e, shooter, 0, 5, PART_BODY, 0);
        EXPECT_EQ(e->last_talk_line, Voice_Line(VOICE_FEMALE_PAIN, r.line));
    }
}

TEST(CastFight, DeathsThrowTheBodyDropTheWeaponAndSoundTheFloor)
{
    game_harness h(true, {{"skill", "0"}});
    edict_t* e = SpawnFighter(h, "cast_runt");
    ASSERT_NE(e, nullptr);
    // A wooden floor under everything.
    static cm_surface_t wood{};
    // The surface is static so the captureless trace functions can use it and the pointers they
    // hand out stay valid. Its flag is what leads to the woodd sounds expected below.
    wood.flags = 0x8000000;
    h.engine.trace = [](const float*, const float*, const float*, const float* end, edict_t*, int) {
        trace_result_t tr{};
        tr.fraction = 0.5f;
        tr.surface = &wood;
        Vec3_Copy(end, tr.endpos);
        tr.ent = g_edicts;
        return tr;
    };
    edict_t* rocket = ED_Alloc();
    rocket->classname = const_cast<char*>("rocket");
    // The rocket flies along +y. It therefore came from -y, which is yaw 270, and the body is
    // thrown along +y.
    Vec3_Set(rocket->velocity, 0, 900, 0);
    float died = level.level_time;
    e->health = -5;
    e->die(e, rocket, g_edicts, 40, e->state.origin, PART_BODY, 0);
    EXPECT_EQ(e->dead_state, DEAD);
    EXPECT_EQ(e->currentmove->first_frame, 901);
    EXPECT_EQ(e->currentmove->last_frame, 919);
    EXPECT_NEAR(e->velocity[1], 501, 0.01);
    EXPECT_EQ(e->velocity[2], 220);
    EXPECT_FLOAT_EQ(e->gravity_scale, 0.7f);
    EXPECT_EQ(e->ideal_yaw, 270);   // facing back where the rocket came from
    EXPECT_EQ(FightCount("weapon_pistol"), 1);
    rocket->think_time = 0;
    // From here on only traces with this mask meet the wood; the rest run to their end.
    h.engine.trace = [](const float*, const float*, const float*, const float* end, edict_t*, int mask) {
        trace_result_t tr{};
        tr.fraction = mask == 0x6000003 ? 0.5f : 1.0f;
        tr.surface = &wood;
        Vec3_Copy(end, tr.endpos);
        return tr;
    };
    h.Frames(20);
    std::vector<std::pair<std::string, float>> falls;
    for (const auto& s : h.engine.start_sounds)
        falls.push_back({h.engine.SoundName(s.sound), s.time - died});
    // An assertion, since both entries are indexed next. The times are counted from the call to
    // die, and the tolerance is about half a 0.1 s step.
    ASSERT_EQ(falls.size(), 2u);
    EXPECT_EQ(falls[0].first, "actors/player/bodyfalls/woodd1.wav");
    EXPECT_NEAR(falls[0].second, 0.6f, 0.051f);
    EXPECT_EQ(falls[1].first, "actors/player/bodyfalls/woodd2.wav");
    EXPECT_NEAR(falls[1].second, 1.3f, 0.051f);

    // A pipe runt drops nothing.
    edict_t* pipe = SpawnFighter(h, "cast_runt", "\"spawnflags\" \"64\"");
    ASSERT_NE(pipe, nullptr);
    pipe->health = -5;
    pipe->die(pipe, g_edicts, g_edicts, 10, pipe->state.origin, PART_BODY, 0);
    EXPECT_EQ(pipe->dead_state, DEAD);
    EXPECT_EQ(FightCount("weapon_pistol"), 0);
}

TEST(CastFight, AWoundedDogShowsItsWoundSkinsAndASeatedThugRisesBeforeItFlinches)
{
    game_harness h(true, {{"skill", "0"}});
    edict_t* dog = SpawnFighter(h, "cast_dog", "\"skin\" \"2\"");
    ASSERT_NE(dog, nullptr);
    // Read from the spawned dog, so the wound skins are checked as offsets of 0, 1 and 2 from
    // whatever its skin key gave it.
    int base = dog->state.parts[0].base_skin;
    struct row_t {
        int health, skin;
    };
    for (row_t r : {row_t{180, base}, row_t{140, base + 1}, row_t{80, base + 2}}) {
        dog->health = r.health;
        // Lifts the wait between pains, as the three hits come without the clock moving.
        dog->pain_until = 0;
        dog->pain(dog, g_edicts, 0, 1, 0, 0);
        EXPECT_EQ(dog->state.parts[0].skins[0], r.skin) << r.health;
    }

    edict_t* e = SpawnFighter(h, "cast_thug_sit");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state.parts[3].hidden_objects, 3);
    h.Frames(2);
    edict_t* shooter = gametest::Join(h, 1, "probe");
    Vec3_Set(shooter->state.origin, 200, 0, 0);
    e->pain(e, shooter, 0, 5, PART_BODY, 0);
    // The flinch is already the current set right after the hit, although the frames played next
    // belong to the rise. Keeping it here lets the test check that it follows.
    moveset_t* pain = e->currentmove;
    ASSERT_GT(pain->first_frame, 396);   // a standing flinch, outside the seated frames
    std::vector<int> frames;
    // Nine frames for the rise, the tenth for the start of the flinch, and two to spare.
    for (int i = 0; i < 12; i++) {
        // Set again before each frame so the thug counts as standing on the world throughout the
        // rise.
        e->groundentity = g_edicts;
        h.Frames(1);
        frames.push_back(e->state.frame);
    }
    // The rise 408-416 plays whole, then the flinch.
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(frames[i], 408 + i) << i;
    EXPECT_EQ(frames[9], pain->first_frame);
    EXPECT_EQ(e->state.parts[3].hidden_objects, 0);
    EXPECT_EQ(e->state.parts[4].hidden_objects, 0);
    EXPECT_TRUE(e->spawnflags & 0x80);
}
