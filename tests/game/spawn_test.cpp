// Spawning from map text: the field table, the inhibit rules, skill clamping, the per-map
// fixes, refused text, the world's configstrings and mover teams.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/game/fake_engine.h"

using gametest::game_error;
using gametest::game_harness;

namespace {

// Smallest map text that spawns. Tests append further blocks to it, and the closing newline keeps
// each added block on a line of its own.
const std::string world = "{ \"classname\" \"worldspawn\" }\n";

// Plain substring search over the whole log, so a text also matches as the tail of a longer line:
// "COLOR is not a field" would be found inside "_COLOR is not a field". Tests that look for one
// message therefore clear the log first or include the newline that ends it.
bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

// Parses one block (the text after its opening brace) into a fresh entity.
edict_t* Parse(const char* body)
{
    // Callers spawn a world first, then pass text that still holds its closing brace, since the
    // parser treats running out of text as an error. No spawn function is called here, so the
    // tests see the values just as the parser left them. Keys of the spawn record land in the
    // global st, which is read after the call.
    edict_t* ent = ED_Alloc();
    ED_ParseEntity(body, ent);
    return ent;
}

}  // namespace

// The table is walked up to the row with a null name, and that end row is not counted. Adding or
// removing a field row means changing the number here as well. No harness is needed because the
// table is read without starting a game.
TEST(EntityFields, TableHoldsEveryRowOnce)
{
    int rows = 0;
    for (const fielddef_t* f = g_entity_fields; f->name; f++)
        rows++;
    EXPECT_EQ(rows, 202);
}

TEST(EntityFields, EveryTypeFromMapText)
{
    game_harness h;
    h.Spawn(world);
    edict_t* e = Parse(
        "\"count\" \"12abc\" \"health\" \"x\" \"speed\" \"2.5\" \"message\" \"a\\nb\\qc\\\" "
        "\"origin\" \"1 -2 3.5\" \"angle\" \"90\" \"lip\" \"7\" \"sky\" \"night\" \"fogval\" \"0.5 0.25 1\" }");
    // Integers are read as far as the digits go: "12abc" gives 12, and "x", with no digits, gives
    // 0.
    EXPECT_EQ(e->count, 12);
    EXPECT_EQ(e->health, 0);
    EXPECT_FLOAT_EQ(e->speed, 2.5f);
    ASSERT_NE(e->message, nullptr);
    EXPECT_STREQ(e->message, "a\nb\\c\\");
    // The text must live in a block tagged for the level, so that it lasts as long as the entities
    // pointing at it.
    EXPECT_EQ(h.engine.blocks[e->message], TAG_LEVEL);
    EXPECT_FLOAT_EQ(e->state.origin[0], 1);
    EXPECT_FLOAT_EQ(e->state.origin[1], -2);
    EXPECT_FLOAT_EQ(e->state.origin[2], 3.5f);
    // The single number of "angle" is a yaw: 90 becomes the angles 0 90 0.
    EXPECT_FLOAT_EQ(e->state.angles[0], 0);
    EXPECT_FLOAT_EQ(e->state.angles[1], 90);
    EXPECT_FLOAT_EQ(e->state.angles[2], 0);
    // Spawn-record rows fill the spawn record, not the entity.
    EXPECT_EQ(st.lip, 7);
    EXPECT_STREQ(st.sky, "night");
    EXPECT_FLOAT_EQ(st.fogval[1], 0.25f);
}

TEST(EntityFields, NumbersThatAreNotFiniteKeepTheDefault)
{
    game_harness h;
    h.Spawn(world);
    // "1e39" and "1e300" are ordinary numbers in text but exceed the largest float, about 3.4e38,
    // so they count as not finite too. In "1 inf 3" one bad component refuses the whole vector:
    // origin[0] stays 0 rather than becoming 1.
    struct {
        const char* key;
        const char* value;
    } cases[] = {{"speed", "inf"}, {"wait", "nan"}, {"delay", "1e39"}, {"origin", "1 inf 3"},
                 {"angles", "nan 0 0"}, {"angle", "-inf"}, {"minyaw", "1e300"}, {"fogval", "0 0 nan"}};
    for (const auto& c : cases) {
        h.engine.log.clear();
        std::string body = "\"" + std::string(c.key) + "\" \"" + c.value + "\" }";
        edict_t* e = Parse(body.c_str());
        // All the fields are checked for each key, so a refused value must leave its own field at
        // the default and must not spill into another one.
        EXPECT_EQ(e->speed, 0) << c.key;
        EXPECT_EQ(e->wait, 0) << c.key;
        EXPECT_EQ(e->delay, 0) << c.key;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(e->state.origin[i], 0) << c.key;
            EXPECT_EQ(e->state.angles[i], 0) << c.key;
            EXPECT_EQ(st.fogval[i], 0) << c.key;
        }
        EXPECT_EQ(st.minyaw, 0) << c.key;
        std::string warning = "WARNING: " + std::string(c.key) + " \"" + c.value +
                              "\" is not a finite number; the default is kept\n";
        EXPECT_TRUE(Has(h.engine.log, warning)) << h.engine.log;
    }
    // Finite values beside a refused one still count.
    edict_t* e = Parse("\"speed\" \"inf\" \"wait\" \"2\" }");
    EXPECT_EQ(e->speed, 0);
    EXPECT_FLOAT_EQ(e->wait, 2);
}

TEST(EntityFields, SharedAndDuplicateKeys)
{
    game_harness h;
    h.Spawn(world);
    // count and episode share one field, as do rotate and _color, so the later key in the text
    // wins. Here episode overwrites 3 with 5 and _color overwrites 1 2 3; the next entity gives
    // the colour pair in the other order and ends with rotate's 1.
    edict_t* a = Parse("\"count\" \"3\" \"episode\" \"5\" \"rotate\" \"1 2 3\" \"_color\" \"4 5 6\" }");
    EXPECT_EQ(a->count, 5);
    EXPECT_FLOAT_EQ(a->_color[0], 4);
    edict_t* b = Parse("\"_color\" \"4 5 6\" \"rotate\" \"1 2 3\" \"item\" \"Pistol\" }");
    EXPECT_FLOAT_EQ(b->_color[0], 1);
    // "item" from the map is the spawn record's text, never the entity's item pointer.
    EXPECT_STREQ(st.item, "Pistol");
    EXPECT_EQ(b->item, nullptr);
    // The field rows for saving only are not keys.
    h.engine.log.clear();
    edict_t* c = Parse("\"enemy\" \"1\" \"think\" \"x\" }");
    EXPECT_EQ(c->enemy, nullptr);
    EXPECT_TRUE(Has(h.engine.log, "enemy is not a field\n"));
    EXPECT_TRUE(Has(h.engine.log, "think is not a field\n"));
}

TEST(EntityFields, UnderscoreKeysAndUnknownKeys)
{
    game_harness h;
    h.Spawn(world);
    h.engine.log.clear();
    // Unknown keys that start with an underscore are skipped without a log line. _COLOR falls
    // under that rule, although lower-case _color is a real key, so the colour stays 0. COLOR has
    // no underscore and is reported, while ORIGIN matches origin.
    edict_t* e = Parse("\"_COLOR\" \"1 1 1\" \"_minlight\" \"5\" \"COLOR\" \"2 2 2\" \"bogus\" \"1\" \"ORIGIN\" \"9 9 9\" }");
    EXPECT_FLOAT_EQ(e->_color[0], 0);
    EXPECT_FALSE(Has(h.engine.log, "_COLOR"));
    EXPECT_FALSE(Has(h.engine.log, "_minlight"));
    EXPECT_TRUE(Has(h.engine.log, "COLOR is not a field\n"));
    EXPECT_TRUE(Has(h.engine.log, "bogus is not a field\n"));
    EXPECT_FLOAT_EQ(e->state.origin[2], 9);   // names compare without case
}

TEST(EntitySpawn, LogsForEmptyBlocksAndUnknownClasses)
{
    game_harness h;
    // The two blocks fail differently: the first has no class at all, the second has one that the
    // spawn table lacks. The second entity must be gone afterwards, so it is searched for by class
    // and by targetname.
    h.Spawn(world + "{ }\n{ \"classname\" \"monster_unheard\" \"targetname\" \"t\" }\n");
    EXPECT_TRUE(Has(h.engine.log, "ED_CallSpawn: NULL classname\n"));
    EXPECT_TRUE(Has(h.engine.log, "monster_unheard doesn't have a spawn function\n"));
    EXPECT_EQ(h.Find("monster_unheard"), nullptr);
    EXPECT_EQ(G_FindByField(nullptr, offsetof(edict_t, targetname), "t"), nullptr);
}

// A level change clears every record the last level used, and the records past it stay zero.
TEST(EntitySpawn, LevelChangeLeavesNoRecordOfTheLastLevel)
{
    game_harness h;
    std::string busy = world;
    for (int i = 0; i < 40; i++)
        busy += "{ \"classname\" \"info_notnull\" \"targetname\" \"old\" }\n";
    h.Spawn(busy);
    // The count is kept before the second spawn because that spawn lowers it. The records between
    // the new count and the old one are where leftovers of the first level would show.
    int last_used = g_export.num_edicts;
    ASSERT_GT(last_used, game.maxclients + 40);
    h.Spawn(world);
    EXPECT_EQ(G_FindByField(nullptr, offsetof(edict_t, targetname), "old"), nullptr);
    // Compared byte for byte, so a stale pointer or number in any field fails the test, even one
    // no other test reads. The loop runs 8 records past the old end to cover untouched ones too.
    static const edict_t zero{};
    for (int i = g_export.num_edicts; i < last_used + 8; i++)
        EXPECT_EQ(std::memcmp(&g_edicts[i], &zero, sizeof zero), 0) << "record " << i;
}

TEST(EntitySpawn, RenamedClasses)
{
    game_harness h;
    // The first class is written in capitals, so the renaming must ignore case as well.
    h.Spawn(world + "{ \"classname\" \"WEAPON_BARMACHINEGUN\" }\n{ \"classname\" \"item_flametank\" }\n"
                    "{ \"classname\" \"hmg_mod_colling\" }\n");
    EXPECT_TRUE(Has(h.engine.log, "Hacking old BAR machine gun to grenade launcher for DVDM1-cash.bsp\n"));
    // Each renamed class spawns as the item its new name gives.
    const std::pair<const char*, const char*> renamed[] = {
        {"weapon_grenadelauncher", "Grenade Launcher"}, {"ammo_flametank", "Gas"}, {"hmg_mod_cooling", "Pistol_Mods"}};
    for (const auto& [classname, item] : renamed) {
        edict_t* e = h.Find(classname);
        ASSERT_NE(e, nullptr) << classname;
        ASSERT_NE(e->item, nullptr) << classname;
        EXPECT_STREQ(e->item->display_name, item);
    }
}

TEST(EntitySpawn, SkillInhibitRules)
{
    // Bit 0x100 keeps an entity out of skill 0, 0x200 out of skill 1, and 0x400 out of skill 2 and
    // above. That is why 0x400 inhibits at 2, 3 and 4, while skill 4 ignores 0x100.
    struct {
        const char* skill;
        int flags;
        bool inhibited;
    } cases[] = {
        {"0", 0x100, true}, {"0", 0x200, false}, {"1", 0x200, true}, {"1", 0x400, false},
        {"2", 0x400, true}, {"3", 0x400, true},  {"4", 0x400, true}, {"4", 0x100, false},
        {"1", 0x800, false},   // deathmatch-only flag means nothing outside deathmatch
    };
    for (const auto& c : cases) {
        game_harness h(true, {{"skill", c.skill}});
        h.Spawn(world + "{ \"classname\" \"thing\" \"spawnflags\" \"" + std::to_string(c.flags) + "\" }\n");
        EXPECT_TRUE(Has(h.engine.log, c.inhibited ? "1 entities inhibited\n" : "0 entities inhibited\n"))
            << c.skill << " " << c.flags;
    }
}

TEST(EntitySpawn, SkillIsClampedAndWrittenBack)
{
    // The value is cut to a whole number and held within 0 to 4: 1.7 becomes 1, 5 becomes 4 and -2
    // becomes 0. A changed value is written back with six decimals, which tells it apart from one
    // left alone, whose text stays "2".
    struct {
        const char* given;
        const char* stored;
    } cases[] = {{"5", "4.000000"}, {"1.7", "1.000000"}, {"-2", "0.000000"}};
    for (const auto& c : cases) {
        game_harness h(true, {{"skill", c.given}});
        h.Spawn(world);
        EXPECT_EQ(h.engine.CvarString("skill"), c.stored) << c.given;
    }
    game_harness h(true, {{"skill", "2"}});
    h.Spawn(world);
    EXPECT_EQ(h.engine.CvarString("skill"), "2");   // already whole and in range: untouched
}

TEST(EntitySpawn, DeathmatchInhibitRules)
{
    const std::string cash = "{ \"classname\" \"dm_safebag\" }\n{ \"classname\" \"item_cashroll\" }\n";
    // 2048 is 0x800, the flag that inhibits an entity in deathmatch. This block is dropped in each
    // of the three cases, so the expected count is 1 plus the two cash entities where those leave
    // as well.
    const std::string dm_only = "{ \"classname\" \"thing\" \"spawnflags\" \"2048\" }\n";
    struct {
        const char* modern;
        const char* teamplay;
        int expected;
    } cases[] = {
        {"1", "0", 3},   // cash entities leave a game without teams
        {"1", "1", 1},   // a team game keeps them
        {"0", "0", 1},   // without modern entities only the flag counts
    };
    for (const auto& c : cases) {
        game_harness h(true, {{"deathmatch", "1"}, {"dm_modern_entities", c.modern}, {"teamplay", c.teamplay}});
        h.Spawn(world + cash + dm_only);
        EXPECT_TRUE(Has(h.engine.log, std::to_string(c.expected) + " entities inhibited\n"))
            << c.modern << c.teamplay << h.engine.log;
    }
}

TEST(EntitySpawn, CommandMapKeepsItsTrigger)
{
    // 1024 is 0x400, which normally inhibits at skill 2. The same text is spawned under two map
    // names: the trigger stays on Command and is dropped on the other.
    const std::string trigger = "{ \"classname\" \"trigger_once\" \"model\" \"*27\" \"spawnflags\" \"1024\" }\n";
    {
        game_harness h(true, {{"skill", "2"}});
        h.Spawn(world + trigger, "Command");
        EXPECT_TRUE(Has(h.engine.log, "0 entities inhibited\n"));
    }
    game_harness h(true, {{"skill", "2"}});
    h.Spawn(world + trigger, "other");
    EXPECT_TRUE(Has(h.engine.log, "1 entities inhibited\n"));
}

TEST(EntitySpawn, SpawnPointRoomTest)
{
    game_harness h(true, {{"deathmatch", "1"}});
    std::vector<std::array<float, 3>> tried;
    // Solid everywhere but 10 units below the mapped height.
    h.engine.trace = [&](const float* start, const float*, const float*, const float* end, edict_t*, int mask) {
        trace_result_t tr{};
        Vec3_Copy(end, tr.endpos);
        tr.fraction = 1;
        if (mask == CONTENTS_SOLID) {
            tried.push_back({start[0], start[1], start[2]});
            tr.startsolid = start[2] != 90.0f;
        }
        return tr;
    };
    h.Spawn(world + "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"10 20 100\" }\n");
    ASSERT_EQ(tried.size(), 3u);
    EXPECT_EQ(tried[1][2], 110.0f);
    EXPECT_EQ(tried[2][2], 90.0f);
    EXPECT_TRUE(Has(h.engine.log, "0 entities inhibited\n"));

    // Nowhere free: dropped with the original position in the log.
    tried.clear();
    // Each trace now reports solid, so the search runs to its end: 3 heights and then 8 sideways
    // tries make 11. The first sideways try moves y from 20 to 12.
    h.engine.trace = [&](const float* start, const float*, const float*, const float* end, edict_t*, int) {
        trace_result_t tr{};
        Vec3_Copy(end, tr.endpos);
        tried.push_back({start[0], start[1], start[2]});
        tr.startsolid = 1;
        return tr;
    };
    h.Spawn(world + "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"10 20 100\" }\n");
    EXPECT_EQ(tried.size(), 11u);
    EXPECT_EQ(tried[3][0], 10.0f);
    EXPECT_EQ(tried[3][1], 12.0f);   // the first sideways try is (0, -8)
    EXPECT_TRUE(Has(h.engine.log, "info_player_deathmatch startsolid at (10 20 100)\n"));
    EXPECT_TRUE(Has(h.engine.log, "1 entities inhibited\n"));
}

TEST(EntitySpawn, KnownBadSpawnPointsAreFixed)
{
    game_harness h(true, {{"deathmatch", "1"}});
    std::vector<float> tried_y;
    // This hook reports free space at once, so a point that reaches the room test costs exactly
    // one trace. An empty list therefore means the point was dropped earlier.
    h.engine.trace = [&](const float* start, const float*, const float*, const float* end, edict_t*, int) {
        trace_result_t tr{};
        Vec3_Copy(end, tr.endpos);
        tr.fraction = 1;
        tried_y.push_back(start[1]);
        return tr;
    };
    h.Spawn(world + "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"992 1088 -40\" }\n", "dvdm5");
    EXPECT_TRUE(Has(h.engine.log, "1 entities inhibited\n"));
    EXPECT_TRUE(tried_y.empty());   // removed before any room test
    h.Spawn(world + "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"-688 -1104 32\" }\n", "sickre");
    ASSERT_EQ(tried_y.size(), 1u);
    // The correction from y -1104 to -1300 comes before the room test, since the first trace
    // already starts at the moved position.
    EXPECT_EQ(tried_y[0], -1300.0f);
}

TEST(EntitySpawn, RefusedText)
{
    // Running out of text gives the same error whether it happens after a full pair, after a key
    // or inside an open quote. A closing brace in place of a value has its own message, and text
    // before the first brace is refused by the outer loader.
    struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"\"classname\" \"worldspawn\" }", "ED_LoadFromFile: found classname when expecting {"},
        {"{ \"classname\" \"worldspawn\"", "ED_ParseEntity: EOF without closing brace"},
        {"{ \"classname\" ", "ED_ParseEntity: EOF without closing brace"},
        {"{ \"classname\" }", "ED_ParseEntity: closing brace without data"},
        {"{ \"classname\" \"worldspawn\" \"message\" \"open quote", "ED_ParseEntity: EOF without closing brace"},
    };
    for (const auto& c : cases) {
        // A fresh harness for each case, because the error leaves Spawn halfway through a level.
        game_harness h;
        try {
            h.Spawn(c.text);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const game_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(EntitySpawn, OverlongTokensAreRefusedByName)
{
    game_harness h;
    std::string long_key(300, 'k');
    std::string long_value(200, 'v');
    // An over-long key is dropped together with its value "1", and an over-long value together
    // with its key. The reader thus stays in step with the pairs, and sounds is still read as a
    // key.
    h.Spawn("{ \"classname\" \"worldspawn\" \"" + long_key + "\" \"1\" \"message\" \"" + long_value +
            "\" \"sounds\" \"7\" }");
    EXPECT_TRUE(Has(h.engine.log, "key of 300 characters is too long; ignored"));
    EXPECT_TRUE(Has(h.engine.log, "value of message (200 characters) is too long; ignored"));
    EXPECT_EQ(g_edicts[0].message, nullptr);
    EXPECT_EQ(g_edicts[0].sounds, 7);   // the keys after them still count
    EXPECT_EQ(h.engine.configstrings[CS_CDTRACK], "7");

    try {
        // The brace and the letters have no space between them, so they are read as one long
        // token. Inside a block an over-long token is skipped, but where a brace is expected it
        // ends the load.
        h.Spawn(world + "{" + std::string(200, 'x'));
        ADD_FAILURE();
    } catch (const game_error& e) {
        EXPECT_STREQ(e.what(), "ED_LoadFromFile: found an over-long token when expecting {");
    }
}

TEST(WorldSpawn, Configstrings)
{
    game_harness h(false, {{"maxclients", "6"}});
    h.Spawn("{ \"classname\" \"worldspawn\" \"message\" \"Box Room\" \"sounds\" \"3\" \"sky\" \"dusk\" "
            "\"fogdensity\" \"0.5\" \"fogval\" \"1 0 0.5\" \"gravity\" \"600\" \"nextmap\" \"second\" }");
    // A reference, so the checks after the second spawn read the new strings through it.
    auto& cs = h.engine.configstrings;
    EXPECT_EQ(cs[CS_NAME], "Box Room");
    EXPECT_STREQ(level.level_title, "Box Room");
    EXPECT_EQ(cs[CS_CDTRACK], "3");
    EXPECT_EQ(cs[CS_FOGDENSITY], "0.500000");
    EXPECT_EQ(cs[CS_FOGCOLOR], "1.000000 0.000000 0.500000");
    // fogdensity2 is not in the map text, yet its string is written with the default 0.
    EXPECT_EQ(cs[CS_FOGDENSITY2], "0.000000");
    EXPECT_EQ(cs[CS_SKY], "dusk");
    EXPECT_EQ(cs[CS_MAXCLIENTS], "6");
    EXPECT_EQ(h.engine.CvarString("sv_gravity"), "600");
    EXPECT_EQ(h.engine.CvarString("dmflags"), "784");
    EXPECT_STREQ(level.nextmap, "second");
    // Light styles are stored at 1184 plus the style number. Style 21 must have no entry at all,
    // which differs from an empty string.
    EXPECT_EQ(cs[1184 + 0], "m");
    EXPECT_EQ(cs[1184 + 63], "a");
    EXPECT_EQ(cs[1184 + 20], "aaaaaaaaaaaaaaaazzzzzzzz");
    EXPECT_FALSE(cs.count(1184 + 21));
    EXPECT_TRUE(h.engine.sounds.count("actors/player/male/fry.wav"));
    EXPECT_TRUE(h.engine.models.count("#w_heavy machinegun.mdx"));

    // A bare world in the same game must not inherit anything: the title falls back to the map
    // name, the sky to jx, and gravity returns from 600 to 800.
    h.Spawn("{ \"classname\" \"worldspawn\" }", "plain");
    EXPECT_EQ(cs[CS_NAME], "plain");
    EXPECT_EQ(cs[CS_SKY], "jx");
    EXPECT_EQ(h.engine.CvarString("sv_gravity"), "800");
}

TEST(WorldSpawn, GravityThatIsNotFiniteFallsBackTo800)
{
    game_harness h;
    // "1e40" overflows a float and so is refused like the written infinities. A finite value
    // passes even when negative, and its text reaches the cvar unchanged.
    for (const char* gravity : {"nan", "inf", "-inf", "1e40"}) {
        h.engine.log.clear();
        h.Spawn("{ \"classname\" \"worldspawn\" \"gravity\" \"" + std::string(gravity) + "\" }");
        EXPECT_EQ(h.engine.CvarString("sv_gravity"), "800") << gravity;
        EXPECT_TRUE(Has(h.engine.log, "WARNING: gravity \"" + std::string(gravity) +
                                          "\" is not a finite number; the default is kept\n"))
            << h.engine.log;
    }
    h.Spawn("{ \"classname\" \"worldspawn\" \"gravity\" \"-30.5\" }");
    EXPECT_EQ(h.engine.CvarString("sv_gravity"), "-30.5");
}

TEST(WorldSpawn, LightStylesFollowTheLevelMode)
{
    game_harness h(true);
    h.Spawn(world);
    // The light style strings have two possible bases. This harness starts with them at 16416, and
    // after SetLevelMode(0, nullptr) the next spawn writes them at 1184; the pattern of style 1 is
    // the same in both.
    EXPECT_EQ(h.engine.configstrings[16416 + 1], "mmnmmommommnonmmonqnmmo");
    SetLevelMode(0, nullptr);
    h.Spawn(world);
    EXPECT_EQ(h.engine.configstrings[1184 + 1], "mmnmmommommnonmmonqnmmo");
}

TEST(WorldSpawn, StatusBarPerMode)
{
    // The bar is compared character for character, so its mix of tabs and spaces matters.
    const std::string single =
        "yb\t-24 xv\t0 hnum xv\t50 pic 0 if 2 \txv\t100 \tanum 2 \txv\t150 \tpic 2 endif if 2 \txv\t160 "
        "\twanum endif xv\t350 cnum xv\t400 pic 0 talk hire if 4 \txv\t200 \trnum \txv\t250 \tpic 4 "
        "endif if 6 \txv\t296 \tpic 6 endif yb\t-50 if 17 \txv\t0 \tpic 7 \txv\t26 \tyb\t-42 "
        "\tstat_string 8 7 \tyb\t-50 endif if 9 \txv\t262 \tnum\t2\t10 \txv\t296 \tpic\t9 endif if 11 "
        "\txv\t148 \tpic\t11 endif ";
    {
        game_harness h;
        h.Spawn(world);
        EXPECT_EQ(h.engine.configstrings[CS_STATUSBAR], single);
    }
    {
        game_harness h(true, {{"deathmatch", "1"}});
        h.Spawn(world);
        std::string bar = h.engine.configstrings[CS_STATUSBAR];
        std::string expected = single;
        // The replaced piece is exactly 24 characters long, a tab counting as one. Deathmatch
        // shows frags where the single-player bar shows cash.
        expected.replace(expected.find("xv\t350 cnum xv\t400 pic 0"), 24, "xv 350 frags");
        EXPECT_EQ(bar, expected);
        EXPECT_EQ(h.engine.CvarString("dmflags"), "0");
    }
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}});
    h.Spawn(world);
    std::string bar = h.engine.configstrings[CS_STATUSBAR];
    std::string expected = single;
    // "talk hire " is 10 characters with its trailing space. A team game keeps the cash part that
    // plain deathmatch replaces, loses this piece and gains the bag cash and team names at the
    // end.
    expected.erase(expected.find("talk hire "), 10);
    expected += "bagcash teams \"Halvetts\" \"Quillanes\" ";
    EXPECT_EQ(bar, expected);
}

TEST(WorldSpawn, EpisodeMapRefusesDeathmatch)
{
    {
        game_harness h(true, {{"deathmatch", "1"}});
        try {
            h.Spawn("{ \"classname\" \"worldspawn\" \"episode\" \"2\" }");
            ADD_FAILURE();
        } catch (const game_error& e) {
            EXPECT_STREQ(e.what(), "\nCannot play this map in DEATHMATCH mode.\n");
        }
    }
    game_harness sp;
    // The same map text loads outside deathmatch, so the refusal depends on the mode and not on
    // the episode key alone.
    sp.Spawn("{ \"classname\" \"worldspawn\" \"episode\" \"2\" }");
    EXPECT_EQ(level.current_episode, 2);
}

TEST(WorldSpawn, UnsafeNextmapIsRefused)
{
    game_harness h;
    // A semicolon, or a newline written as \n, would end the map command early.
    for (const char* text : {"x; quit", "x\\nquit"}) {
        h.Spawn(std::string("{ \"classname\" \"worldspawn\" \"nextmap\" \"") + text + "\" }");
        // The value is refused whole; it is not cut down to the "x" before the separator.
        EXPECT_STREQ(level.nextmap, "") << text;
        EXPECT_TRUE(Has(h.engine.log, "WARNING: ignoring unsafe nextmap")) << text;
    }
}

TEST(WorldSpawn, AfterSpawnFlagsOfTheSpawnTable)
{
    game_harness h(true, {{"props", "0"}});
    h.Spawn("{ \"classname\" \"worldspawn\" \"lightit\" \"5\" \"option\" \"1\" }");
    // The world is record 0. Its brush solidity sits in spawn_solid while solid itself reads none
    // and the record is marked as not sent.
    edict_t* w = g_edicts;
    EXPECT_EQ(w->state.render_flags2, 5u | 0x8000u);
    EXPECT_EQ(w->spawn_solid, ENTSOLID_BRUSH);
    EXPECT_EQ(w->solid, ENTSOLID_NONE);
    EXPECT_TRUE(w->server_flags & SVFLAG_NOT_SENT);
    EXPECT_EQ(w->state.model_index, 1);
}

TEST(WorldSpawn, ReservedRecordsAfterThePlayers)
{
    game_harness h(true, {{"maxclients", "2"}});
    h.Spawn(world);
    // With 2 clients, record 0 is the world and 1 and 2 are the players, so the eight body records
    // fill 3 to 10.
    for (int i = 3; i <= 10; i++)
        EXPECT_STREQ(g_edicts[i].classname, "bodyque") << i;
    int boxes = 0;
    // Find continues after the entity it is given, and null starts from the beginning, so the loop
    // visits each box once.
    for (edict_t* e = nullptr; (e = h.Find("mdx_bbox", e));) {
        boxes++;
        EXPECT_EQ(e->solid, ENTSOLID_BOX);
        EXPECT_TRUE(e->flags & ENTFLAG_MDX_BBOX);
    }
    EXPECT_EQ(boxes, 32);
    // Player records are one ahead of the client array, because the world takes record 0: record 1
    // uses client 0.
    EXPECT_EQ(g_edicts[1].client_record, &game.client_array[0]);
}

TEST(MoverTeams, ChainsAndSpecialTeams)
{
    game_harness h;
    h.Spawn(world);
    edict_t* a = ED_Alloc();
    edict_t* b = ED_Alloc();
    edict_t* c = ED_Alloc();
    edict_t* d = ED_Alloc();
    // Three teams come out of this: lift with a and c, other with b alone, and LIFT with d alone.
    // A team of one still counts and its member is its own master.
    a->team = G_CopyToLevel("lift");
    b->team = G_CopyToLevel("other");
    c->team = G_CopyToLevel("lift");
    d->team = G_CopyToLevel("LIFT");   // compared exactly
    // Within the team lift, a carries missteam 1 and c carries missteam 2. That pair makes the one
    // special team and links a to c through missent.
    a->missteam = 1;
    a->misstime = 5;
    c->missteam = 2;
    // Cleared so that the counts found below come from this call and not from the spawn above.
    h.engine.log.clear();
    G_ChainMoverTeams();
    EXPECT_TRUE(Has(h.engine.log, "3 teams with 4 entities\n"));
    // The first member in record order becomes the master and heads the chain. Later members point
    // back to it and carry the slave flag, which the master must not have.
    EXPECT_EQ(a->teammaster, a);
    EXPECT_EQ(a->teamchain, c);
    EXPECT_EQ(c->teammaster, a);
    EXPECT_TRUE(c->flags & ENTFLAG_TEAM_SLAVE);
    EXPECT_FALSE(a->flags & ENTFLAG_TEAM_SLAVE);
    EXPECT_EQ(d->teammaster, d);
    EXPECT_EQ(a->missent, c);
    EXPECT_TRUE(Has(h.engine.log, "1 special teams\n"));
}
