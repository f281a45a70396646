// The character types: parts in their slots, art skins (and the mend of bad ones), weapons by
// spawnflag, the start-up defaults and its logs, removal in deathmatch, the walk set of a type
// that has none, the pain, death set and corpse of every type, drowning, the corpse's fading and
// a character hidden until used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "game/ai/ai_local.h"
#include "game/player/p_services.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"

using gametest::At;
using gametest::game_harness;

namespace {

// Every entity text in these tests opens with this worldspawn entry, and the characters are
// appended to it.
const std::string cast_world = "{ \"classname\" \"worldspawn\" }\n";
// The list is written by hand, so the tests that loop over it cover a new type only once its class
// name is added here.
const char* const cast_classes[] = {"cast_bitch", "cast_bum_sit", "cast_dog", "cast_punk", "cast_runt",
                                 "cast_shorty", "cast_thug", "cast_thug_sit", "cast_whore"};

// Skin names are numbers here: the skin index is the name's value.
int SkinByNumber(int, const char* name) { return std::atoi(name); }

// Looks through the whole log text, so a match says that the message was written at some point,
// not when or how often.
bool Logged(const game_harness& h, const std::string& text) { return h.engine.log.find(text) != std::string::npos; }

int ModelOf(game_harness& h, const edict_t* e, int slot)
{
    (void)h;
    return e->state.parts[slot].model_index;
}

}  // namespace

// Checks the part slots of one runt with a pipe and extras and of one with no keys. The position
// in the models array is the slot number, and a null entry is a slot that must hold model index 0.
TEST(CastTypes, APipeRuntWithCigarAndFedoraFillsSlotsZeroToThreeFiveAndSix)
{
    game_harness h;
    h.Spawn(cast_world + At("cast_runt", 0, 0, 0, "\"spawnflags\" \"64\" \"count\" \"3\""));
    edict_t* e = h.Find("cast_runt");
    ASSERT_NE(e, nullptr);
    // The count is of filled slots, not the highest slot plus one: slots 0 to 6 with slot 4 empty
    // make 6.
    EXPECT_EQ(e->state.part_count, 6);
    const char* const models[] = {"head", "legs", "body", "pipe", nullptr, "cigar", "fedora"};
    for (int slot = 0; slot < 7; slot++) {
        if (!models[slot]) {
            // Leaving the pass here also keeps the null entry away from the string concatenation
            // below, which must not be given a null pointer.
            EXPECT_EQ(ModelOf(h, e, slot), 0);
            continue;
        }
        std::string name = std::string("models/actors/runt/") + models[slot] + ".mdx";
        EXPECT_EQ(ModelOf(h, e, slot), h.engine.models[name]) << name;
    }
    EXPECT_TRUE(e->aiflags & AIFL_MELEE);
    // Pistols otherwise, holstered.
    h.Spawn(cast_world + At("cast_runt", 0, 0, 0));
    e = h.Find("cast_runt");
    ASSERT_NE(e, nullptr);
    // Head, legs and body plus two pistols make 5; the cigar and fedora slots stay out without the
    // count key.
    EXPECT_EQ(e->state.part_count, 5);
    EXPECT_EQ(ModelOf(h, e, 3), h.engine.models["models/actors/runt/R_pstl.mdx"]);
    EXPECT_EQ(ModelOf(h, e, 4), h.engine.models["models/actors/runt/L_pstl.mdx"]);
    // Holstered pistols still fill their slots and count as parts; what marks them is
    // hidden_objects.
    EXPECT_EQ(e->state.parts[3].hidden_objects, 3);
    EXPECT_EQ(e->state.parts[4].hidden_objects, 3);
}

TEST(CastTypes, ArtSkinsGiveHeadBodyLegsAndABadFormFallsBackWithAWarning)
{
    game_harness h;
    // The hook has to be in place before the spawns, since the skins are looked up while a
    // character is set up. The names are read as decimal, so "010" gives 10, not octal 8.
    gi.skin_index = SkinByNumber;
    struct row_t {
        const char* key;     // null: no art_skins key
        int head, body, legs;
        bool warns;
    };
    // The bad rows each break the form in another way: a group missing, a group of four digits,
    // commas for spaces, and a space inside a group. The last two are 11 characters long like the
    // valid text, so a check of the length alone would let them through.
    const row_t rows[] = {
        {"002 010 003", 2, 10, 3, false},
        {nullptr, 1, 1, 1, false},
        {"002 010", 1, 1, 1, true},
        {"002 010 0034", 1, 1, 1, true},
        {"002,010,003", 1, 1, 1, true},
        {"0 2 010 003", 1, 1, 1, true},
    };
    for (const row_t& r : rows) {
        // A null key leaves art_skins out of the entity text altogether, which must give the
        // default without a warning, unlike a malformed value.
        std::string keys = r.key ? std::string("\"art_skins\" \"") + r.key + "\"" : "";
        h.Spawn(cast_world + At("cast_thug", 0, 0, 0, keys));
        edict_t* e = h.Find("cast_thug");
        ASSERT_NE(e, nullptr);
        SCOPED_TRACE(r.key ? r.key : "(none)");
        EXPECT_EQ(e->state.parts[0].skins[0], r.head);
        // The key's order is head, body, legs, but the body sits in slot 2 and the legs in slot 1.
        // With "002 010 003" slot 2 gets skin 10 and slot 1 gets skin 3; the three different
        // numbers would show a swap.
        EXPECT_EQ(e->state.parts[2].skins[0], r.body);
        EXPECT_EQ(e->state.parts[1].skins[0], r.legs);
        EXPECT_EQ(e->state.parts[1].base_skin, r.legs);
        EXPECT_EQ(Logged(h, "not of the form \"ccc ccc ccc\""), r.warns);
        // The key reads whole after the spawn: the valid text itself, else the default.
        ASSERT_NE(e->art_skins, nullptr);
        EXPECT_STREQ(e->art_skins, r.warns || !r.key ? "001 001 001" : r.key);
    }
    // The dog has no art skins and is left alone.
    h.Spawn(cast_world + At("cast_dog", 0, 0, 0, "\"art_skins\" \"bad\""));
    edict_t* dog = h.Find("cast_dog");
    ASSERT_NE(dog, nullptr);
    EXPECT_EQ(dog->art_skins, nullptr);
    // The rows above have already warned in this harness, so this can hold only if each spawn
    // starts with a fresh log.
    EXPECT_FALSE(Logged(h, "not of the form"));
    EXPECT_EQ(dog->state.part_count, 1);
}

TEST(CastTypes, HeavyWeaponsBySpawnflag)
{
    game_harness h;
    struct row_t {
        const char* classname;
        int spawnflags;
        const char* model;
        float attack_range;
        bool shotgun_stand;
    };
    // The weapon depends on class and flag together: 0x04 gives the punk a flamethrower and the
    // shorty a rocket launcher, both with the short range of 384.
    const row_t rows[] = {
        {"cast_punk", 0, "models/actors/punk/shotgun.mdx", 2000, true},
        {"cast_punk", 0x40, "models/actors/punk/tommygun.mdx", 2000, false},
        {"cast_punk", 0x04, "models/actors/punk/flamethrower.mdx", 384, false},
        {"cast_shorty", 0x04, "models/actors/shorty/rocket_lnch.mdx", 384, false},
        {"cast_whore", 0, "models/actors/whore/shotgun.mdx", 2000, true},
        {"cast_punk", 0x80, "models/actors/punk/grenade_lnch.mdx", 2000, false},
    };
    for (const row_t& r : rows) {
        // The flags go into the entity text in decimal, so 0x40 is written as 64 and 0x80 as 128.
        h.Spawn(cast_world + At(r.classname, 0, 0, 0, "\"spawnflags\" \"" + std::to_string(r.spawnflags) + "\""));
        edict_t* e = h.Find(r.classname);
        ASSERT_NE(e, nullptr);
        SCOPED_TRACE(std::string(r.classname) + " " + std::to_string(r.spawnflags));
        EXPECT_EQ(e->state.parts[3].model_index, h.engine.models[r.model]);
        EXPECT_EQ(e->attack_range, r.attack_range);
        if (r.shotgun_stand) {
            // The rows that get here pass spawnflags 0, so this bit was set by the spawn itself
            // and not by the map.
            EXPECT_TRUE(e->spawnflags & 0x2000);
            EXPECT_EQ(e->move_stand->first_frame, std::string(r.classname) == "cast_punk" ? 663 : 792);
        }
    }
}

TEST(CastTypes, StartUpDefaultsAndMapKeyLogs)
{
    game_harness h;
    h.Spawn(cast_world + At("cast_thug", 1000, 0, 0, "\"cast_group\" \"1\" \"name\" \"Moe\"") +
            At("cast_runt", -20, 0, 0, "\"target\" \"nowhere\" \"item\" \"item_nothing\""));
    edict_t* civilian = h.Find("cast_thug");
    edict_t* runt = h.Find("cast_runt");
    ASSERT_NE(civilian, nullptr);
    ASSERT_NE(runt, nullptr);
    EXPECT_EQ(civilian->health, 200);
    EXPECT_EQ(civilian->health_max, 200);
    // 1000 is 142 x 7 + 6, so moral is 6. The runt at x -20 gets -6, because the remainder in C++
    // takes the sign of the dividend; code that uses moral must cope with negative values.
    EXPECT_EQ(civilian->moral, 1000 % 7);
    EXPECT_EQ(runt->moral, -6);
    EXPECT_EQ(runt->attack_range, 2000);
    EXPECT_EQ(runt->acc, 2);
    EXPECT_TRUE(runt->server_flags & SVFLAG_CHARACTER);
    EXPECT_EQ(runt->gib_health, -200);
    // A bad item is reported during the spawn, before any frame has run, while a missing target is
    // reported only at the first think.
    EXPECT_TRUE(Logged(h, "cast_runt at (-20 0 0) has bad item: item_nothing\n")) << h.engine.log;
    h.Frames(2);   // the first think checks the keys
    // The expected text stops before the height, which need not still be the 0 of the map by the
    // first think.
    EXPECT_TRUE(Logged(h, "cast_runt can't find target nowhere at (-20 0 ")) << h.engine.log;
    EXPECT_EQ(runt->target, nullptr);
    EXPECT_EQ(runt->think, Cast_Think);
    EXPECT_EQ(runt->yaw_speed, 40);
    EXPECT_EQ(runt->eye_height, 44);
    ASSERT_NE(runt->start_ent, nullptr);
    EXPECT_STREQ(runt->start_ent->classname, "cast_origin");
}

TEST(CastTypes, ACharacterInSolidIsReportedAtItsFirstThink)
{
    game_harness h;
    // Everything is solid: the floor drop finds its floor, the zero step cannot move.
    h.engine.trace = [](const float* start, const float*, const float*, const float*, edict_t*, int) {
        trace_result_t tr{};
        tr.fraction = 0;
        tr.startsolid = 1;
        tr.ent = g_edicts;
        Vec3_Copy(start, tr.endpos);
        return tr;
    };
    h.Spawn(cast_world + At("cast_thug", 64, 0, 0));
    edict_t* e = h.Find("cast_thug");
    ASSERT_NE(e, nullptr);
    // The ground is set by hand and the first think called directly, so no frame runs in between
    // that could change either.
    e->groundentity = g_edicts;
    Cast_FirstThink(e);
    // The map puts the thug at z 0 but the report says 1: the character has been raised by one
    // unit before the message is written.
    EXPECT_TRUE(Logged(h, "cast_thug in solid at (64 0 1)\n")) << h.engine.log;
}

TEST(CastTypes, DeathmatchWithoutCastKeepsOnlyTheSeatedBumWhenAllowed)
{
    for (const char* bum : {"1", "0"}) {
        // Each pass builds a new harness, because the cvars are handed over at its construction.
        game_harness h(true, {{"deathmatch", "1"}, {"dm_cast", "0"}, {"dm_cast_bum", bum}});
        std::string text = cast_world;
        for (const char* c : cast_classes)
            text += At(c, 0, 0, 0);
        h.Spawn(text);
        for (const char* c : cast_classes) {
            bool kept = h.Find(c) != nullptr;
            // Of the 18 combinations of class and setting just one is kept, the seated bum with
            // dm_cast_bum at 1.
            EXPECT_EQ(kept, std::string(c) == "cast_bum_sit" && std::string(bum) == "1") << c << " bum " << bum;
        }
    }
}

TEST(CastTypes, ATypeWithoutAWalkSetKeepsItsSetWhenSentToAGoal)
{
    game_harness h;
    h.Spawn(cast_world + At("cast_bum_sit", 0, 0, 0) + At("cast_thug", 100, 0, 0));
    edict_t* bum = h.Find("cast_bum_sit");
    edict_t* thug = h.Find("cast_thug");
    ASSERT_NE(bum, nullptr);
    ASSERT_NE(thug, nullptr);
    moveset_t* sitting = bum->currentmove;
    ASSERT_NE(sitting, nullptr);
    AI_TakeWalkSet(bum);
    EXPECT_EQ(bum->currentmove, sitting);
    // The thug is the counterpart: it shows that the call does switch sets where a walk set
    // exists, so the bum's unchanged set means something.
    AI_TakeWalkSet(thug);
    EXPECT_EQ(thug->currentmove, thug->move_runwalk);
}

// Takes each type through its whole life in order: standing, a hit it survives, a killing hit, the
// death set played out, and the corpse. Each stage starts from the state the one before left, so
// the steps cannot be reordered.
TEST(CastTypes, EveryTypeStandsFeelsPainDiesInADeathSetAndLeavesACorpse)
{
    for (const char* c : cast_classes) {
        // On the easiest skill every pain flinches.
        game_harness h(true, {{"skill", "0"}});
        h.Spawn(cast_world + At(c, 0, 0, 0));
        edict_t* e = h.Find(c);
        ASSERT_NE(e, nullptr) << c;
        SCOPED_TRACE(c);
        const cast_type_t* type = Cast_TypeOf(e);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(std::string(type->classname), c);
        EXPECT_EQ(e->currentmove, e->move_stand);
        e->groundentity = g_edicts;
        h.Frames(3);
        EXPECT_EQ(e->think, Cast_Think);
        // A set may run backwards, with first_frame above last_frame, so the bounds are sorted
        // before the shown frame is compared.
        int stand_low = std::min(e->move_stand->first_frame, e->move_stand->last_frame);
        int stand_high = std::max(e->move_stand->first_frame, e->move_stand->last_frame);
        EXPECT_GE(e->state.frame, stand_low);
        EXPECT_LE(e->state.frame, stand_high);

        vec3_t zero = {0, 0, 0};
        int health = e->health;
        G_ApplyLocationalDamage(e, g_edicts, g_edicts, zero, e->state.origin, zero, 5, 0, 0, 0, PART_BODY, 0);
        EXPECT_LT(e->health, health);
        // The hit must leave the character alive, or the set checked next would be a death and not
        // a pain.
        EXPECT_GT(e->health, 0);
        bool in_pain = false;
        // Any of the type's body pain sets will do, so the test does not depend on which one is
        // picked.
        for (moveset_t* p : type->pain_body)
            in_pain = in_pain || e->currentmove == p;
        EXPECT_TRUE(in_pain);

        // A blow that kills without blowing the body apart.
        e->health = 1;
        // Health 1 less 10 ends a little below zero, far above the gib_health of -200 that the
        // start-up test finds on a runt.
        G_ApplyLocationalDamage(e, g_edicts, g_edicts, zero, e->state.origin, zero, 10, 0, 0, 0, PART_BODY, 0);
        EXPECT_EQ(e->dead_state, DEAD);
        // Kept now because the last frame of this very set is compared with the corpse's frame
        // further down.
        moveset_t* death = e->currentmove;
        bool a_death = false;
        // The list of deaths ends with a null entry rather than having a stored length.
        for (int i = 0; type->deaths[i]; i++)
            a_death = a_death || type->deaths[i] == death;
        EXPECT_TRUE(a_death);
        // The death plays to its last frame, which makes the body a corpse that stays sent.
        for (int i = 0; i < 80 && e->think != AI_CorpseFadeThink; i++) {
            // Set again before each frame so that none of them starts with the body in the air.
            e->groundentity = g_edicts;
            h.Frames(1);
        }
        EXPECT_TRUE(e->server_flags & SVFLAG_DEAD_CHARACTER);
        EXPECT_EQ(e->state.frame, death->last_frame);
        EXPECT_FALSE(e->server_flags & SVFLAG_NOT_SENT);
        EXPECT_EQ(e->think, AI_CorpseFadeThink);
        EXPECT_EQ(e->mins[0], -64);
        // The corpse's box is wide and low: its top lies 4 units below the origin.
        EXPECT_EQ(e->maxs[2], -4);
    }
}

TEST(CastTypes, EveryMoveSetOfEveryTypeHasANumberForSavedGames)
{
    game_harness h;
    for (const char* c : cast_classes) {
        h.Spawn(cast_world + At(c, 0, 0, 0));
        edict_t* e = h.Find(c);
        ASSERT_NE(e, nullptr);
        for (moveset_t* m : {e->move_stand, e->move_run, e->move_avoid_walk, e->move_end_climb, e->move_evade}) {
            // Types lack some of these sets. A null set has number 0, which would fail the check
            // for a positive number below.
            if (!m)
                continue;
            int n = AI_MoveSetNumber(m);
            EXPECT_GT(n, 0) << c;
            EXPECT_EQ(AI_MoveSetOfNumber(n), m) << c;
        }
    }
    // A set on the stack cannot be in the module's tables. It must give -1, distinct from the 0
    // that stands for no set, so that a saved game can tell the two apart.
    moveset_t foreign = {0, 0, nullptr, nullptr};
    EXPECT_EQ(AI_MoveSetNumber(&foreign), -1);
    EXPECT_EQ(AI_MoveSetNumber(nullptr), 0);
    EXPECT_EQ(AI_MoveSetOfNumber(0), nullptr);
    EXPECT_EQ(AI_MoveSetOfNumber(100000), nullptr);
}

TEST(CastBodies, AHeadUnderWaterDrownsTwoPlusTwoPerSecondPastItsAir)
{
    game_harness h;
    // Every point is water whatever its height, which is why the level comes out as 3, the head
    // included.
    gi.point_contents = [](const float*) { return static_cast<int>(CONTENTS_WATER); };
    h.Spawn(cast_world + At("cast_thug", 0, 0, 0));
    edict_t* e = h.Find("cast_thug");
    ASSERT_NE(e, nullptr);
    h.Frames(20);   // two seconds in: the air lasts twelve
    AI_CheckWater(e);
    EXPECT_EQ(e->water_level, 3);
    EXPECT_EQ(e->water_type, CONTENTS_WATER);
    // Five seconds past the air: 2 + 2 x 5 = 12, at most once a second.
    e->air_until = level.level_time - 5;
    // Clears the wait between two hurts, so that the next call is free to do damage.
    e->pain_until = 0;
    e->health = 100;
    AI_WorldEffects(e);
    EXPECT_EQ(e->health, 88);
    AI_WorldEffects(e);
    // No time has passed since the first call, so the second must leave health at 100 - 12 = 88.
    EXPECT_EQ(e->health, 88);
    EXPECT_TRUE(e->flags & ENTFLAG_IN_WATER);
    // Out of the water the air is whole again and the splash out sounds.
    gi.point_contents = [](const float*) { return 0; };
    // The order matters: AI_CheckWater finds the new water level and AI_WorldEffects then acts on
    // it, clearing the flag, refilling the air and playing the sound.
    AI_CheckWater(e);
    AI_WorldEffects(e);
    EXPECT_EQ(e->water_level, 0);
    EXPECT_FALSE(e->flags & ENTFLAG_IN_WATER);
    EXPECT_FLOAT_EQ(e->air_until, level.level_time + 12);
    EXPECT_EQ(h.engine.SoundName(h.engine.entity_sounds.back().sound), "actors/player/male/watr_out.wav");
}

TEST(CastBodies, AWatchedCorpseStaysAndAnUnwatchedOneLeavesATrailAndGoes)
{
    for (bool watched : {true, false}) {
        game_harness h;
        h.Spawn(cast_world + At("info_player_start", 0, 0, 0) + At("cast_thug", 2000, 0, 0));
        gametest::Join(h, 1, "watcher");
        edict_t* player = &g_edicts[1];
        // Facing the corpse, or far away with the back to it.
        Vec3_Set(player->state.origin, watched ? 1500 : -3000, 0, 0);
        Vec3_Set(player->state.angles, 0, watched ? 0 : 180, 0);
        edict_t* e = h.Find("cast_thug");
        ASSERT_NE(e, nullptr);
        e->deadticks = 0;
        h.engine.trace = [&](const float* start, const float*, const float*, const float* end, edict_t*, int) {
            trace_result_t tr{};
            // A trace whose height changes is taken as a search for the floor and stops halfway; a
            // level one runs its full length, so the trail finds its way open.
            bool down = start[2] != end[2];
            tr.fraction = down ? 0.5f : 1.0f;   // floors below, open ways along
            tr.ent = g_edicts;
            tr.plane.normal[2] = 1;
            for (int i = 0; i < 3; i++)
                tr.endpos[i] = start[i] + tr.fraction * (end[i] - start[i]);
            return tr;
        };
        // The first 60 calls only count, each asking to be called again a second later; the 61st
        // decides whether the corpse stays. The level time does not move here, so the calls stand
        // in for a minute of play.
        for (int i = 0; i < 60; i++)
            AI_CorpseFadeThink(e);
        EXPECT_FALSE(e->server_flags & SVFLAG_NOT_SENT);
        EXPECT_FLOAT_EQ(e->think_time, level.level_time + 1);
        AI_CorpseFadeThink(e);
        SCOPED_TRACE(watched ? "watched" : "unwatched");
        EXPECT_EQ((e->server_flags & SVFLAG_NOT_SENT) != 0, !watched);
        if (watched) {
            // A corpse in view is kept and looked at again after two seconds instead of one.
            EXPECT_FLOAT_EQ(e->think_time, level.level_time + 2);
        } else {
            // Eleven steps of 10 units take the body from 2000 to 1890.
            EXPECT_FLOAT_EQ(e->state.origin[0], 2000 - 11 * 10);   // the trail runs along -x, the first way open
            EXPECT_EQ(e->solid, ENTSOLID_NONE);
            EXPECT_EQ(e->think, nullptr);
        }
    }
}

TEST(CastBodies, AHiddenCharacterJoinsTheTableOnlyWhenUsed)
{
    game_harness h;
    h.Spawn(cast_world + At("cast_runt", 0, 0, 0, "\"spawnflags\" \"2\""));
    edict_t* e = h.Find("cast_runt");
    ASSERT_NE(e, nullptr);
    // While hidden the character must take no place in the table, or it would use up one of the
    // MAX_CHARACTERS entries before it appears.
    for (int i = 0; i < MAX_CHARACTERS; i++)
        EXPECT_NE(level.characters[i], e);
    // The frames let the start-up finish; use is checked only after them.
    h.Frames(3);
    EXPECT_TRUE(e->server_flags & SVFLAG_NOT_SENT);
    EXPECT_EQ(e->solid, ENTSOLID_NONE);
    EXPECT_EQ(e->use, Cast_TriggeredUse);
    e->use(e, g_edicts, g_edicts);
    EXPECT_EQ(level.characters[e->character_index], e);
    // Being used enters the character in the table at once, but it is checked as sent and solid
    // only after two more frames.
    h.Frames(2);
    EXPECT_FALSE(e->server_flags & SVFLAG_NOT_SENT);
    EXPECT_EQ(e->solid, ENTSOLID_BOX);
    EXPECT_EQ(e->think, Cast_Think);
    // With the table full when it is used, it is freed.
    h.Spawn(cast_world + At("cast_runt", 0, 0, 0, "\"spawnflags\" \"2\""));
    // The new spawn replaces the entities, so the pointer has to be looked up again.
    e = h.Find("cast_runt");
    ASSERT_NE(e, nullptr);
    h.Frames(2);
    ASSERT_EQ(e->use, Cast_TriggeredUse);
    edict_t* filler = ED_Alloc();
    // Only the empty entries are filled, so characters already in the table keep their places.
    for (int i = 0; i < MAX_CHARACTERS; i++)
        if (!level.characters[i])
            level.characters[i] = filler;
    // The count is set by hand to agree with the filled table, as the entries were written
    // directly.
    level.num_characters = MAX_CHARACTERS;
    e->use(e, g_edicts, g_edicts);
    EXPECT_FALSE(e->in_use);
}
