// The run frame: level time, thinks, burning with its flames and healing, ground and lighting,
// the deathmatch limits, the end of a level with the map cycle, and leaving the intermission.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/world/w_services.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"
#include "tests/support/paths.h"

using gametest::game_harness;

namespace {

const std::string world = "{ \"classname\" \"worldspawn\" }\n";
// The intermission respawns dead players, which needs a spot.
const std::string dm_world = world + "{ \"classname\" \"info_player_deathmatch\" }\n";

bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

int thinks;
void CountThink(edict_t* self)
{
    thinks++;
    self->think_time = level.level_time + 0.5f;
}

edict_t* Character(int health, int health_max)
{
    edict_t* e = ED_Alloc();
    e->classname = G_CopyToLevel("cast_test");
    e->server_flags = SVFLAG_CHARACTER | SVFLAG_PROP;   // no blood marks in these tests
    e->health = health;
    e->health_max = health_max;
    e->healspeed = -1;
    e->damage_mode = 1;
    return e;
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(RunFrame, LevelTimeAndThinks)
{
    game_harness h;
    h.Spawn(world);
    thinks = 0;
    edict_t* e = ED_Alloc();
    e->think = CountThink;
    e->think_time = 0.3f;
    h.Frames(2);
    EXPECT_EQ(thinks, 0);
    h.Frames(1);
    EXPECT_EQ(level.frame_number, 3);
    EXPECT_FLOAT_EQ(level.level_time, 3 * 0.1f);
    EXPECT_EQ(thinks, 1);
    h.Frames(5);
    EXPECT_EQ(thinks, 2);
    // A mover kind that never reaches the physics is refused.
    e->movetype = ENTMOVE_PLAYER;
    EXPECT_THROW(h.Frames(1), gametest::game_error);
}

TEST(RunFrame, BurningCountsDown)
{
    game_harness h;
    h.Spawn(world);
    edict_t* burner = ED_Alloc();
    edict_t* c = Character(50, 100);
    c->burn_level = 3;
    c->onfireent = burner;
    static int caught;
    caught = 0;
    c->catch_fire = [](edict_t*, edict_t*) { caught++; };
    h.Frames(1);
    EXPECT_EQ(c->health, 49);
    EXPECT_EQ(c->burn_level, 2);
    EXPECT_EQ(c->state.parts[3].hidden_objects, 3);
    h.Frames(2);
    EXPECT_EQ(c->health, 47);
    EXPECT_EQ(c->burn_level, 0);
    EXPECT_EQ(c->onfireent, nullptr);
    EXPECT_EQ(c->state.parts[4].hidden_objects, 0);
    EXPECT_EQ(caught, 3);
    h.Frames(1);
    EXPECT_EQ(c->health, 47);

    // Deep water puts the fire out; a cooling counter climbs back to 0.
    c->burn_level = 5;
    c->water_level = 2;
    h.Frames(1);
    EXPECT_EQ(c->burn_level, 0);
    c->water_level = 0;
    c->burn_level = -2;
    h.Frames(1);
    EXPECT_EQ(c->burn_level, -1);
}

// Outside deathmatch a burning character flames at each visible object of its model parts: far
// from the first player every box sends two fire puffs at its centre (x and y within 5, z up to
// 18 above); the held weapon and hidden objects give none.
TEST(RunFrame, ABurningCharacterFlamesAtItsPartBoxes)
{
    game_harness h(true, {{"deathmatch", "0"}});
    h.Spawn(world);
    gametest::object_bounds_scope bounds;
    edict_t* c = Character(50, 100);
    Vec3_Set(c->state.origin, 1000, 0, 0);
    c->scale = 1;
    gametest::object_bounds_scope::GiveParts(c);
    c->burn_level = 5;
    h.engine.multicasts.clear();
    h.Frames(1);
    std::vector<float> heights;   // of each puff
    for (const auto& [to, bytes] : h.engine.multicasts) {
        if (bytes.size() < 8 || bytes[0] != svc_temp_entity || bytes[1] != TE_FIRE_PUFF)
            continue;
        auto at = [&bytes](int axis) { return static_cast<int16_t>(bytes[2 + 2 * axis] | bytes[3 + 2 * axis] << 8) / 8.0f; };
        EXPECT_EQ(to, MC_SEE);
        EXPECT_NEAR(at(0), 1000, 5);
        EXPECT_NEAR(at(1), 0, 5);
        heights.push_back(at(2));
    }
    ASSERT_EQ(heights.size(), 4u);   // the head's and one leg object's, twice each
    for (int i = 0; i < 2; i++) {
        EXPECT_GE(heights[i], 48.0f);   // the head box's centre
        EXPECT_LT(heights[i], 48.0f + 18);
        EXPECT_GE(heights[2 + i], -7.0f);   // the leg box's
        EXPECT_LT(heights[2 + i], -7.0f + 18);
    }
}

TEST(RunFrame, BurningCorpseEndsWithSmoke)
{
    game_harness h;
    h.Spawn(world);
    edict_t* c = Character(0, 100);
    c->burn_level = 60;
    h.engine.multicasts.clear();
    h.Frames(1);
    EXPECT_EQ(c->burn_level, 20);   // a dead body burns at most 20 more frames
    EXPECT_EQ(c->health, 0);
    h.Frames(18);
    EXPECT_EQ(c->burn_level, 2);
    EXPECT_TRUE(h.engine.multicasts.empty());
    h.Frames(1);
    ASSERT_EQ(h.engine.multicasts.size(), 1u);
    EXPECT_EQ(h.engine.multicasts[0].first, MC_SEE);
    EXPECT_EQ(h.engine.multicasts[0].second[0], svc_temp_entity);
    EXPECT_EQ(h.engine.multicasts[0].second[1], 44);
}

TEST(RunFrame, WoundedCharactersHealEveryThirtyTwoFrames)
{
    game_harness h;
    h.Spawn(world);
    edict_t* c = Character(40, 100);
    c->healspeed = 0;   // heals one point
    edict_t* d = Character(60, 100);
    d->healspeed = 50;
    for (mdxpart_t& part : d->state.parts) {
        part.base_skin = 2;
        for (byte& s : part.skins)
            s = 5;
    }
    d->state.parts[0].skins[0] = 1;   // below the base: never touched
    h.Frames(31);
    EXPECT_EQ(c->health, 40);
    h.Frames(1);
    EXPECT_EQ(c->health, 41);
    EXPECT_EQ(d->health, 100);   // capped at the maximum
    EXPECT_EQ(d->state.parts[1].skins[3], 2);   // above 75 %: the base skin
    EXPECT_EQ(d->state.parts[0].skins[0], 1);
    h.Frames(32);
    EXPECT_EQ(c->health, 42);
}

TEST(RunFrame, HalfHealedSkinsRespectTheParentalLock)
{
    struct {
        const char* lock;
        int skin;
    } cases[] = {{"0", 3}, {"1", 2}};
    for (auto k : cases) {
        game_harness h(true, {{"cl_parental_lock", k.lock}});
        h.Spawn(world);
        edict_t* c = Character(20, 100);
        c->healspeed = 40;   // one step to 60 %
        c->state.parts[2].base_skin = 2;
        c->state.parts[2].skins[1] = 6;
        h.Frames(32);
        EXPECT_EQ(c->health, 60);
        EXPECT_EQ(c->state.parts[2].skins[1], k.skin) << k.lock;
    }
}

TEST(RunFrame, RelinkedGroundIsForgotten)
{
    game_harness h;
    h.Spawn(world);
    edict_t* floor = ED_Alloc();
    edict_t* crate = ED_Alloc();
    crate->groundentity = floor;
    crate->ground_link_count = floor->link_count;
    h.Frames(1);
    EXPECT_EQ(crate->groundentity, floor);
    floor->link_count++;
    h.Frames(1);
    EXPECT_EQ(crate->groundentity, nullptr);
}

TEST(RunFrame, LightingWithoutLightSources)
{
    {
        game_harness h(true, {{"r_directional_lighting", "0"}});
        h.Spawn(world);
        edict_t* e = ED_Alloc();
        e->state.render_flags2 = RF_DIRECTIONAL_LIT;
        h.Frames(1);
        EXPECT_EQ(e->state.lit_origin[0], -9999.0f);
        EXPECT_EQ(e->state.lit_origin[2], -9999.0f);
    }
    game_harness h;
    h.Spawn(world);
    edict_t* e = ED_Alloc();
    e->state.render_flags2 = RF_DIRECTIONAL_LIT;
    h.Frames(1);
    // Nothing on the level lights it: it is drawn by the light below it instead.
    EXPECT_EQ(e->state.render_flags2 & RF_DIRECTIONAL_LIT, 0u);
}

// The directional request lives in the second render word: a character keeps it and gets its
// lights where the level has light sources, a player is given it, and the first word (where
// the same bit is the red shell) is never touched.
TEST(RunFrame, LightSourcesLightMarkedEntitiesAndPlayers)
{
    game_harness h(true, {{"deathmatch", "1"}});   // every entity is lit, wherever the first player looks
    h.Spawn(dm_world + "{ \"classname\" \"light\" \"origin\" \"100 0 0\" \"light\" \"200\" \"spawnflags\" \"8\" }\n");
    ASSERT_EQ(G_LightSourceCount(), 1);
    edict_t* e = ED_Alloc();
    e->state.render_flags2 = RF_DIRECTIONAL_LIT;
    Vec3_Set(e->state.origin, 0, 0, 0);
    Vec3_Set(e->state.lit_origin, 500, 0, 0);   // far from where it was last lit
    edict_t* player = &g_edicts[1];
    player->in_use = 1;
    h.Frames(1);
    EXPECT_NE(e->state.render_flags2 & RF_DIRECTIONAL_LIT, 0u);
    EXPECT_EQ(e->state.num_lights, 1);
    EXPECT_EQ(e->state.render_flags & RF_DIRECTIONAL_LIT, 0u) << "no red shell";
    EXPECT_NE(player->state.render_flags2 & RF_DIRECTIONAL_LIT, 0u);
    EXPECT_EQ(player->state.render_flags & RF_DIRECTIONAL_LIT, 0u) << "no red shell";
}

TEST(DeathmatchLimits, TimelimitFiresAtItsFrame)
{
    game_harness h(true, {{"deathmatch", "1"}, {"timelimit", "10"}, {"fraglimit", "1"}, {"dmflags", "32"}});
    h.Spawn(dm_world, "dm1");
    edict_t* player = &g_edicts[1];
    player->in_use = 1;
    player->client_record->resp.score = 0;
    h.engine.log.clear();
    h.Frames(5999);
    EXPECT_FALSE(Has(h.engine.log, "hit."));
    player->client_record->resp.score = 5;   // both limits reached in one frame
    h.Frames(1);
    EXPECT_TRUE(Has(h.engine.log, "Timelimit hit.\n"));
    EXPECT_FALSE(Has(h.engine.log, "Fraglimit hit.\n"));
    EXPECT_TRUE(Has(h.engine.log, "DM changelevel: dm1 (time: 600 secs)\n"));
    EXPECT_NE(level.intermission_time, 0.0f);
    // Nothing more while the intermission runs.
    h.engine.log.clear();
    h.Frames(1);
    EXPECT_FALSE(Has(h.engine.log, "hit."));
}

TEST(DeathmatchLimits, FragAndCashLimits)
{
    {
        game_harness h(true, {{"deathmatch", "1"}, {"fraglimit", "3"}, {"dmflags", "32"}});
        h.Spawn(dm_world);
        g_edicts[1].in_use = 1;
        g_edicts[1].client_record->resp.score = 3;
        h.Frames(1);
        EXPECT_TRUE(Has(h.engine.log, "Fraglimit hit.\n"));
    }
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}, {"cashlimit", "100"}, {"dmflags", "32"}});
    h.Spawn(dm_world);
    team_cash[2] = 99;
    h.Frames(1);
    EXPECT_FALSE(Has(h.engine.log, "Cashlimit hit.\n"));
    team_cash[2] = 100;
    h.Frames(1);
    EXPECT_TRUE(Has(h.engine.log, "Cashlimit hit.\n"));
}

TEST(LevelEnd, IntermissionEndsWithTheMapCommand)
{
    game_harness h(true, {{"deathmatch", "1"}, {"dmflags", "32"}});
    h.Spawn(world, "dm1");
    g_edicts[1].in_use = 1;
    g_edicts[1].health = 150;
    g_edicts[1].health_max = 100;
    h.Frames(1);
    G_EndDeathmatchLevel();
    ASSERT_FALSE(h.engine.multicasts.empty());
    const auto& stuff = h.engine.multicasts.back();
    EXPECT_EQ(stuff.first, MC_ALL);
    EXPECT_EQ(stuff.second[0], svc_stufftext);
    std::string command(stuff.second.begin() + 1, stuff.second.end() - 1);
    EXPECT_EQ(command.rfind("play world/levelend", 0), 0u) << command;
    // The scoreboard stays until a player's button ends the intermission.
    h.Frames(120);
    EXPECT_EQ(h.engine.commands, "");
    level.exit_intermission = 1;
    h.Frames(1);
    EXPECT_EQ(h.engine.commands, "gamemap \"dm1\"\n");
    EXPECT_EQ(level.intermission_time, 0.0f);
    EXPECT_EQ(level.exit_intermission, 0);
    EXPECT_EQ(g_edicts[1].health, 100);
}

TEST(LevelEnd, UnsafeRecordedMapIsNeverRun)
{
    game_harness h(true, {{"deathmatch", "1"}});
    h.Spawn(world, "dm1");
    level.changemap = G_CopyToLevel("dm2\"; quit; \"");
    level.exit_intermission = 1;
    h.Frames(1);
    EXPECT_EQ(h.engine.commands, "gamemap \"dm1\"\n");
    EXPECT_TRUE(Has(h.engine.log, "WARNING: refusing next map"));
}

TEST(MapCycle, NextMapFromTheListFile)
{
    std::string base = dvxtest::ScratchDir();
    std::filesystem::create_directories(base + "/main");
    game_harness h(true, {{"basedir", base.c_str()}, {"cddir", "/nonexistent"}});
    h.Spawn(world);
    WriteFile(base + "/main/maps.lst", "dm1 first map\nDM2\r\ndm3\n");
    struct {
        const char* current;
        const char* next;
    } cases[] = {{"dm1", "DM2"}, {"dm2", "dm3"}, {"DM3", "dm1"}, {"dm9", nullptr}};
    for (auto c : cases) {
        const char* next = G_NextCycleMap(c.current);
        if (c.next)
            EXPECT_STREQ(next, c.next) << c.current;
        else
            EXPECT_EQ(next, nullptr) << c.current;
    }

    WriteFile(base + "/main/maps.lst", "solo\n");
    EXPECT_STREQ(G_NextCycleMap("solo"), "solo");
    WriteFile(base + "/main/maps.lst", "a1\nx\nb2\n");
    EXPECT_STREQ(G_NextCycleMap("a1"), "a1");   // a one-letter name restarts the cycle

    // Names that would break out of the map command are never answered.
    WriteFile(base + "/main/maps.lst", "dm1\ndm2;quit\n");
    EXPECT_STREQ(G_NextCycleMap("dm1"), "dm1");
    WriteFile(base + "/main/maps.lst", "\"x\ndm1\n");
    EXPECT_EQ(G_NextCycleMap("dm1"), nullptr);
    WriteFile(base + "/main/maps.lst", "dm1\n" + std::string(5000, 'm') + "\ndm4\n");
    EXPECT_STREQ(G_NextCycleMap("dm1"), "dm1");
}

TEST(MapCycle, TeamplayAndNamedFiles)
{
    std::string base = dvxtest::ScratchDir();
    std::filesystem::create_directories(base + "/mod");
    WriteFile(base + "/mod/maps.lst", "dm1\nplain\n");
    WriteFile(base + "/mod/teammaps.lst", "dm1\nteam\n");
    WriteFile(base + "/mod/mine.txt", "dm1\nmine\n");
    {
        game_harness h(true, {{"basedir", (base + "/").c_str()}, {"game", "mod"}, {"teamplay", "1"}});
        h.Spawn(world);
        EXPECT_STREQ(G_NextCycleMap("dm1"), "team");
        h.engine.Set("g_mapcycle_file", "mine.txt", 0, false);
        EXPECT_STREQ(G_NextCycleMap("dm1"), "mine");
    }
    // The list was written where case does not matter.
    {
        std::filesystem::rename(base + "/mod/teammaps.lst", base + "/mod/TeamMaps.LST");
        game_harness h(true, {{"basedir", base.c_str()}, {"game", "MOD"}, {"teamplay", "1"}});
        h.Spawn(world);
        EXPECT_STREQ(G_NextCycleMap("dm1"), "team");
    }
    // The first folder without the file gives way to the second.
    game_harness h(true, {{"basedir", "/nonexistent"}, {"cddir", base.c_str()}, {"game", "mod"}});
    h.Spawn(world);
    EXPECT_STREQ(G_NextCycleMap("dm1"), "plain");
}

TEST(LevelEnd, NextMapFallbacks)
{
    std::string base = dvxtest::ScratchDir();
    game_harness h(true, {{"deathmatch", "1"}, {"basedir", base.c_str()}, {"cddir", base.c_str()}});
    h.Spawn("{ \"classname\" \"worldspawn\" \"nextmap\" \"after\" }", "dm1");
    G_EndDeathmatchLevel();
    EXPECT_TRUE(Has(h.engine.log, "DM changelevel: after"));

    level.nextmap[0] = '\0';
    level.intermission_time = 0;
    h.engine.log.clear();
    G_EndDeathmatchLevel();
    // The target made last time is the level's changelevel now.
    EXPECT_TRUE(Has(h.engine.log, "DM changelevel: after"));
}
