// The map commands: the file a map name stands for must exist, and commands queued after a
// map command wait until the level has spawned and a player has begun.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/server/sv_bot_env.h"

using namespace svtest;
using namespace svbot;

TEST(MapCommand, TheFileTheNameStandsForMustExist)
{
    StartGame();
    std::filesystem::remove_all("main/video");   // as an earlier test may have left it
    struct Case {
        const char* line;
        const char* text;
    } cases[] = {
        {"map missing", "Can't find maps/missing.bsp\n"},
        {"map *missing+next$start", "Can't find maps/missing.bsp\n"},
        {"map nothere.dm2", "Can't find demos/nothere.dm2\n"},
        {"map intro.cin", "Can't find video/intro.cin\n"},
        {"map end.pcx", "Can't find pics/end.pcx\n"},
        {"map title.tga", "Can't find pics/title.tga\n"},
        {"map box.bsp", "Can't find maps/box.bsp.bsp\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string out = Printed([&] { Cmd_RunLine(c.line); });
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        // The running level stays.
        EXPECT_EQ(sv.state, SS_GAME);
        EXPECT_STREQ(sv.name, "arena");
    }
    // Names that could leave the folders are refused before any lookup.
    for (const char* line : {"map ../arena", "map a:b", "gamemap ../x", "demomap ..\\x.dm2", "serverrecord a/b"}) {
        SCOPED_TRACE(line);
        std::string out = Printed([&] { Cmd_RunLine(line); });
        EXPECT_NE(out.find("Invalid"), std::string::npos) << out;
        EXPECT_STREQ(sv.name, "arena");
    }
    // With the file present the cinematic runs.
    std::filesystem::create_directories("main/video");
    WriteFile("main/video/intro.cin", {0, 0, 0, 0});
    Printed([] { Cmd_RunLine("map intro.cin"); });
    EXPECT_EQ(sv.state, SS_CINEMATIC);
    std::filesystem::remove_all("main/video");
}

TEST(MapCommand, CommandsAfterTheMapRunOnceAPlayerHasBegun)
{
    int port = StartGame();
    Set("deferred_mark", "0");
    Cbuf_AddText("map arena; set deferred_mark 1\nset deferred_mark2 1\n");
    Cbuf_ExecuteAll();
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_EQ(Value("deferred_mark"), 0);
    EXPECT_EQ(Cbuf_Pending(), 0);
    EXPECT_GT(Cbuf_DeferredSize(), 0);

    auto bot = Bot({.name = "first"});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();
    EXPECT_EQ(Cbuf_DeferredSize(), 0);
    Cbuf_ExecuteAll();
    EXPECT_EQ(Value("deferred_mark"), 1);
    EXPECT_EQ(Value("deferred_mark2"), 1);

    // A dedicated server has no local player to wait for: the rest runs after the spawn.
    Set("dedicated", "1");
    Set("deferred_mark", "0");
    Cbuf_AddText("map arena\nset deferred_mark 2\n");
    Cbuf_ExecuteAll();
    EXPECT_EQ(Value("deferred_mark"), 2);
    EXPECT_EQ(Cbuf_DeferredSize(), 0);
    Set("dedicated", "0");

    // A demo or cinematic defers nothing.
    std::filesystem::create_directories("main/video");
    WriteFile("main/video/intro.cin", {0, 0, 0, 0});
    Set("deferred_mark", "0");
    Cbuf_AddText("map intro.cin\nset deferred_mark 3\n");
    Cbuf_ExecuteAll();
    EXPECT_EQ(sv.state, SS_CINEMATIC);
    EXPECT_EQ(Value("deferred_mark"), 3);
    std::filesystem::remove_all("main/video");
}

// The local client's loading screen goes up before a level loads.
TEST(MapCommand, TheLocalScreenShowsTheLoadingScreenBeforeALevelLoads)
{
    StartGame();
    static int shown;
    shown = 0;
    const sv_local_client_t kept = sv_local_screen;
    sv_local_client_t recording = kept;
    recording.show_loading = [] { shown++; };
    SV_SetLocalClient(recording);
    Cmd_RunLine("map arena");
    SV_SetLocalClient(kept);
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_GE(shown, 1);
}
