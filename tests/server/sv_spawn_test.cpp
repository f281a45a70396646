// Map spawn: the protocol choice and its printed reasons over generated maps and test modules,
// the promotion of a classic spawn that outgrows its limits, inline model indices, level text
// parsing, name refusals, slot counts and the path-length guard.
#include <cstring>

#include "tests/server/sv_test_env.h"

using namespace svtest;

namespace {

// The line without its map name, for cases where only the protocol matters; the mapname check
// still ties the run to its map.
const char* kLegacy = "using legacy-compatible Protocol 32 (all clients welcome)\n";

// Leaves the engine ready but starts no map, so a test can still change settings before the game
// module is bound. FreshTestModule does not reset the two dv_extlimits settings, so they are set
// here each time.
void StartWith(const char* module)
{
    StartEngine();
    FreshTestModule();
    Set("dv_extlimits_game", "1");
    Set("dv_extlimits_world", "1");
    UseModule(module);
}

// A drop during the start does not escape: Printed appends its text after "[drop]", where a failed
// check will show it.
std::string MapOutput(const std::string& map) { return Printed([&] { RunMap(map); }); }

}  // namespace

TEST(ProtocolChoice, ReasonsOverGeneratedMaps)
{
    StartWith("ext_full");
    WriteMap("box", Tool_BoxRoomScene());
    // The two rooms sit on either side of the limit: walls ending at exactly 4095 stay classic,
    // one unit more does not.
    WriteMap("edge4095", WideRoom(4095));
    WriteMap("edge4096", WideRoom(4096));
    bsp_scene_t many = Tool_BoxRoomScene();
    AddBrushModels(many, 253);   // with the world: 254 models
    WriteMap("models254", many);
    bsp_scene_t fewer = Tool_BoxRoomScene();
    AddBrushModels(fewer, 252);
    WriteMap("models253", fewer);
    bsp_scene_t dvx_on = Tool_BoxRoomScene();
    // Put first because worldspawn is the first entity of a map. The key is in capitals here and
    // in small letters below, and both must be understood; the value "0" below must leave the map
    // classic.
    dvx_on.entities.insert(dvx_on.entities.begin(), bsp_entity_t{{"classname", "worldspawn"}, {"DVX_ONLY", "1"}});
    WriteMap("dvxonly", dvx_on);
    bsp_scene_t dvx_off = Tool_BoxRoomScene();
    dvx_off.entities.insert(dvx_off.entities.begin(), bsp_entity_t{{"classname", "worldspawn"}, {"dvx_only", "0"}});
    WriteMap("dvxoff", dvx_off);
    bsp_scene_t qbsp = Tool_BoxRoomScene();
    qbsp.extended = true;
    WriteMap("qbsp", qbsp);

    struct {
        const char* map;
        const char* line;
    } cases[] = {
        {"box", "SV_SpawnServer: 'box' using legacy-compatible Protocol 32 (all clients welcome)\n"},
        {"edge4095", kLegacy},
        {"edge4096", "SV_SpawnServer: 'edge4096' using DVX Protocol 33 (world bounds exceed +-4095)\n"},
        {"models253", kLegacy},
        {"models254", "SV_SpawnServer: 'models254' using DVX Protocol 33 (inline brush models >= 254)\n"},
        {"dvxonly", "SV_SpawnServer: 'dvxonly' using DVX Protocol 33 (worldspawn dvx_only)\n"},
        {"dvxoff", kLegacy},
        {"qbsp", "SV_SpawnServer: 'qbsp' using DVX Protocol 33 (QBSP extended map)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.map);
        std::string out = MapOutput(c.map);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(sv.state, SS_GAME);
        // The expected mode is read from the expected line, so a new case needs no extra column.
        // Classic maps follow extended ones in the table, so a mode left over from the map before
        // would be caught in the server, the cvar or the module.
        bool extended = std::strstr(c.line, "DVX Protocol 33") != nullptr;
        EXPECT_EQ(sv.extended, extended ? 1 : 0);
        EXPECT_EQ(Value("dvx"), extended ? 1 : 0);
        EXPECT_EQ(Value("tm_levelmode"), extended ? 1 : 0);
        EXPECT_STREQ(Cvar_StringOf("mapname"), c.map);
    }

    // The plain box chose the classic protocol above, so the setting alone makes the difference.
    Set("sv_dvx_force", "1");
    EXPECT_NE(MapOutput("box").find("'box' using DVX Protocol 33 (sv_dvx_force)"), std::string::npos);
    Set("sv_dvx_force", "0");
}

TEST(ProtocolChoice, ModuleWithoutLevelModeAlwaysRunsExtended)
{
    // The box gives no reason of its own for the extended protocol; the module alone decides, even
    // for a map that fits the classic limits.
    StartWith("ext_nolevel");
    WriteMap("box", Tool_BoxRoomScene());
    std::string out = MapOutput("box");
    EXPECT_NE(out.find("SV_SpawnServer: 'box' using DVX Protocol 33 (v4 game DLL without SetLevelMode)\n"),
              std::string::npos)
        << out;
}

TEST(ProtocolChoice, ClassicModuleStaysClassicAndPrintsNoProtocolLine)
{
    StartWith("classic");
    Set("dv_extlimits_game", "0");
    WriteMap("edge4096", WideRoom(4096));
    std::string out = MapOutput("edge4096");
    // The shortened text matches Protocol 32 and Protocol 33 alike. The map exceeds the classic
    // bounds on purpose, and a classic module still gets no extended level.
    EXPECT_EQ(out.find("Protocol 3"), std::string::npos) << out;
    EXPECT_EQ(sv.extended, 0);
    EXPECT_EQ(sv.state, SS_GAME);
}

TEST(ProtocolChoice, SpawnThatOutgrowsClassicLimitsIsPromotedOnce)
{
    StartWith("ext_full");
    WriteMap("box", Tool_BoxRoomScene());
    Set("tm_models", "300");
    std::string out = MapOutput("box");
    // Only two entities are in use, so it was the 300 models that went over the limit.
    EXPECT_NE(out.find("SV_SpawnServer: 'box' exceeded stock limits during spawn (edicts=2) - promoting to DVX "
                       "Protocol 33.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("'box' using DVX Protocol 33 (spawn limits exceeded)"), std::string::npos) << out;
    // One classic try and one extended one. FreshTestModule zeroed the counter, so a third spawn
    // would show.
    EXPECT_EQ(Value("tm_spawns"), 2);
    EXPECT_EQ(sv.extended, 1);
    // The whole level was rebuilt: every model name is in the extended section, around the
    // player's reserved index 255.
    EXPECT_STREQ(SV_Configstring(sv.limits.cs_models + 254), "models/test/m252.md2");
    EXPECT_STREQ(SV_Configstring(sv.limits.cs_models + 255), "#dvx_reserved_player");
    EXPECT_STREQ(SV_Configstring(sv.limits.cs_models + 300), "models/test/m297.md2");
    Set("tm_models", "0");
}

TEST(ProtocolChoice, SpawnWithMoreThanClassicEntitiesIsPromoted)
{
    StartEngine();
    Set("sv_dvx_force", "0");   // an earlier test may have forced the protocol the spawn chooses here
    // The module needs room for the 2100 entities asked for below, or its own limit would be
    // reached before the classic one of the server is passed.
    Set("tm_max_edicts", "2200");
    Set("dv_extlimits_game", "1");
    UseModule("ext_full");
    WriteMap("box", Tool_BoxRoomScene());
    Set("tm_edicts", "2100");
    std::string out = MapOutput("box");
    EXPECT_NE(out.find("exceeded stock limits during spawn (edicts=2100)"), std::string::npos) << out;
    EXPECT_EQ(sv.extended, 1);
}

TEST(ProtocolChoice, ClassicModuleOverflowIsADropNamingTheModelBase)
{
    // A classic module cannot be moved to the extended protocol, so the same 300 models that led
    // to a promotion above end the game here.
    StartWith("classic");
    Set("dv_extlimits_game", "0");
    WriteMap("box", Tool_BoxRoomScene());
    Set("tm_models", "300");
    std::string drop = DropText([] { RunMap("box"); });
    EXPECT_EQ(drop, "*Index: overflow [32]");
    EXPECT_EQ(sv.state, SS_DEAD);
    EXPECT_EQ(svs.initialised, 0);
    // The error left through the module's own frames; the next game binds it again.
    Set("tm_models", "0");
    // Shows that the engine is still usable after the drop: the same map starts once the module
    // asks for no extra models.
    RunMap("box");
    EXPECT_EQ(sv.state, SS_GAME);
}

TEST(MapSpawn, ExtendedLevelReservesModel255ForThePlayer)
{
    StartWith("ext_full");
    bsp_scene_t scene = Tool_BoxRoomScene();
    // Inline model n sits at n + 1, since the world takes 1, up to *253 at 254. After the reserved
    // index it sits at n + 2, so *254 is at 256 and *298 at 300.
    AddBrushModels(scene, 299);   // 300 models with the world
    WriteMap("m300", scene);
    RunMap("m300");
    ASSERT_EQ(sv.extended, 1);
    const int base = sv.limits.cs_models;
    EXPECT_STREQ(SV_Configstring(base + 1), "maps/m300.bsp");
    EXPECT_STREQ(SV_Configstring(base + 2), "*1");
    EXPECT_STREQ(SV_Configstring(base + 254), "*253");
    EXPECT_STREQ(SV_Configstring(base + 255), "#dvx_reserved_player");
    EXPECT_STREQ(SV_Configstring(base + 256), "*254");
    EXPECT_STREQ(SV_Configstring(base + 300), "*298");
    // The reserved name is found like any other model name, whatever its case, so asking for it
    // gives 255 and adds no second entry.
    EXPECT_EQ(SV_FindOrAddModel("#DVX_reserved_player"), 255);
    EXPECT_STREQ(SV_Configstring(29), "121");
    // The loaded models skip the same index as the names: 256 is *254.
    EXPECT_NE(sv.models[256], nullptr);
}

TEST(MapSpawn, LevelTextSelectsKindNextServerAndSpawnPoint)
{
    StartWith("ext_full");
    WriteMap("base1", Tool_BoxRoomScene());
    // The part after the plus sign is not loaded now; it becomes the command in nextserver. The
    // second run has no such part, so it must also clear the old value. Its leading star and the
    // spawn point after the dollar sign are cut from the level name.
    RunMap("base1+base2");
    EXPECT_STREQ(sv.name, "base1");
    EXPECT_STREQ(Cvar_StringOf("nextserver"), "gamemap \"base2\"");
    RunMap("*base1$start2");
    EXPECT_STREQ(sv.name, "base1");
    EXPECT_STREQ(Cvar_StringOf("nextserver"), "");

    // The ending with its dot selects the kind. A level called just "pcx" has no dot and is an
    // ordinary map, so it needs a map file.
    struct {
        const char* level;
        int state;
    } kinds[] = {{"intro.cin", SS_CINEMATIC}, {"end.pcx", SS_PIC}, {"title.tga", SS_PIC}, {"pcx", SS_GAME}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.level);
        // Ends the level of the case before, so its state cannot pass for the result of this one.
        Cmd_RunLine("killserver");
        if (k.state == SS_GAME) {
            WriteMap("pcx", Tool_BoxRoomScene());
            RunMap(k.level);
        } else {
            SV_ChangeMap(true, k.level, false);
        }
        EXPECT_EQ(sv.state, k.state);
        EXPECT_STREQ(SV_Configstring(0), k.level);
    }
}

TEST(MapSpawn, NamesThatCouldEscapeACommandOrPathAreRefused)
{
    StartWith("ext_full");
    WriteMap("box", Tool_BoxRoomScene());
    // Each name has a character that could end a command, close a quote or leave the maps folder.
    // In "box+x;quit" the first level is fine and the bad part is in the next one, so the whole
    // text has to be checked.
    const char* bad[] = {"box;quit", "box\"", "../box", "maps/box", "box+x;quit", "a\\b"};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SV_ValidName(name));
        std::string out = Printed([&] { SV_ChangeMap(false, name, false); });
        EXPECT_NE(out.find("Invalid level name"), std::string::npos) << out;
        // The refusal has to come before a game is set up.
        EXPECT_EQ(svs.initialised, 0);
    }
    // The quotes keep the semicolon inside one argument, so the name check of the map command sees
    // it and not the command splitter.
    std::string out = Printed([] { Cmd_RunLine("map \"box;quit\""); });
    EXPECT_NE(out.find("Invalid map name"), std::string::npos) << out;
    EXPECT_EQ(sv.state, SS_DEAD);
    // Made of harmless letters, so only the length can be the reason for the refusal.
    std::string longname(70, 'a');
    out = Printed([&] { SV_ChangeMap(false, longname.c_str(), false); });
    EXPECT_NE(out.find("Level name too long"), std::string::npos) << out;
}

TEST(MapSpawn, MissingMapIsReportedWithoutStartingAGame)
{
    StartWith("ext_full");
    std::string out = MapOutput("nothere");
    EXPECT_NE(out.find("Can't find maps/nothere.bsp\n"), std::string::npos) << out;
    // The file is looked for before the game is set up, so a mistyped name starts nothing.
    EXPECT_EQ(svs.initialised, 0);
}

TEST(MapSpawn, SlotCountFollowsGameKind)
{
    StartWith("ext_full");
    // The largest case has 256 slots and the world entity takes one more, 257 in all, which the
    // module's default of 64 could not hold.
    Set("tm_max_edicts", "300");   // room for a player entity per slot
    Set("dv_extlimits_game", "0");  // the classic entity ring is the smaller one
    WriteMap("box", Tool_BoxRoomScene());
    struct {
        const char* deathmatch;
        const char* coop;
        const char* maxclients;
        int slots;
    } cases[] = {
        {"1", "0", "1", 8}, {"1", "0", "300", 256}, {"1", "0", "12", 12},
        {"0", "1", "1", 4}, {"0", "0", "5", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.deathmatch) + c.coop + c.maxclients);
        // Every case begins a new game, so the slots are counted again from the settings below.
        Cmd_RunLine("killserver");
        Set("deathmatch", c.deathmatch);
        Set("coop", c.coop);
        Set("maxclients", c.maxclients);
        RunMap("box");
        EXPECT_EQ(svs.client_count, c.slots);
        EXPECT_EQ(Value("maxclients"), c.slots);
        // Entity 0 is the world, so the player of slot i is entity i + 1.
        for (int i = 0; i < svs.client_count; i++) EXPECT_EQ(SV_EntityNumber(svs.clients[i].entity), i + 1);
    }
    Cmd_RunLine("killserver");
    Set("deathmatch", "1");
    Set("coop", "1");
    std::string out = MapOutput("box");
    EXPECT_NE(out.find("Deathmatch and Coop both set, disabling Coop\n"), std::string::npos);
    // Deathmatch wins, and the setting itself is changed, not only the way the game is run.
    EXPECT_EQ(Value("coop"), 0);
    Cmd_RunLine("killserver");
    Set("deathmatch", "0");
    Set("maxclients", "1");
}

TEST(MapSpawn, PathLengthGuardNamesTheAllowedLength)
{
    StartWith("ext_full");
    WriteMap("box", Tool_BoxRoomScene());
    // 60 characters are over the 42 worked out below, so the start is refused before a game
    // exists.
    Set("cddir", std::string(60, 'c').c_str());
    std::string out = Printed([] { RunMap("box"); });
    EXPECT_NE(out.find("cddir is too long for the game DLL: \""), std::string::npos) << out;
    // N = 3 + 13, G = 4: the folder may have 62 - 16 - 4 characters.
    EXPECT_NE(out.find("with this game directory and map cddir may have at most 42 characters."), std::string::npos)
        << out;
    EXPECT_EQ(svs.initialised, 0);
    // FreshTestModule does not reset cddir, so a value left here would make later map starts fail
    // too.
    Set("cddir", "");
}

TEST(MapSpawn, KillserverEndsTheGameAndUnbindsTheModule)
{
    StartWith("ext_full");
    WriteMap("box", Tool_BoxRoomScene());
    RunMap("box");
    ASSERT_NE(ge, nullptr);
    Cmd_RunLine("killserver");
    EXPECT_EQ(ge, nullptr);
    EXPECT_EQ(svs.initialised, 0);
    EXPECT_EQ(sv.state, SS_DEAD);
    EXPECT_EQ(Com_GetServerState(), SS_DEAD);
    // FreshTestModule runs its own killserver before it zeroes the counters, so this one shutdown
    // is from the command above.
    EXPECT_EQ(Value("tm_shutdowns"), 1);
    SV_RunFrame(100);   // a dead server's frame does nothing
    EXPECT_EQ(svs.real_time, 0);
}
