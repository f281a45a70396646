// Binding the module: both entry points, the refusal of foreign extended records, the level
// mode switch and what shutting down frees.
#include <gtest/gtest.h>

#include "tests/game/fake_engine.h"

using gametest::fake_engine;
using gametest::game_harness;

// Binds the game module to a fake engine through the classic and the extended entry point and
// checks which limits are then in force. Those limits belong to the module and not to the engine
// object, so a later binding or level mode switch replaces what an earlier one set. The last test
// follows the module's memory by tag through a shutdown.
TEST(GameBinding, ExtendedRecordAnnouncesOurLayout)
{
    fake_engine engine;
    fake_engine::current = &engine;
    gameapi_ex_import_t ex{};
    ex.version = GAME_API_EX_VERSION;
    ex.size = GAME_API_EX_IMPORT_SIZE;
    ex.import = engine.Imports();
    ex.limits = EXTLIMITS_ENGINE;
    gameapi_ex_export_t* r = GetGameAPIEx(&ex);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->version, 4);
    EXPECT_EQ(r->size, static_cast<int>(sizeof(gameapi_ex_export_t)));
    EXPECT_EQ(r->word, 0x30000);
    EXPECT_EQ(r->client_ext_offset, static_cast<int>(offsetof(game_client_t, full_origin)));
    EXPECT_EQ(r->set_level_mode, &SetLevelMode);
    EXPECT_EQ(r->exports.api_version, 3);
    EXPECT_EQ(r->exports.edict_size, static_cast<int>(sizeof(edict_t)));
    EXPECT_TRUE(G_ExtendedLimits());
    EXPECT_EQ(G_Limits().max_entities, 16384);
}

TEST(GameBinding, ForeignExtendedRecordsBindNothing)
{
    fake_engine engine;
    fake_engine::current = &engine;
    // A classic binding first puts the limits in a known state, so that a refused record which
    // still changed them would show up as something other than 2048.
    gameapi_import_t classic = engine.Imports();
    ASSERT_NE(GetGameAPI(&classic), nullptr);
    ASSERT_FALSE(G_ExtendedLimits());

    // Each case spoils one field alone: a version too low, a size one byte short, a version too
    // high.
    struct {
        int version, size;
    } cases[] = {{3, GAME_API_EX_IMPORT_SIZE}, {4, GAME_API_EX_IMPORT_SIZE - 1}, {5, GAME_API_EX_IMPORT_SIZE}};
    for (auto c : cases) {
        gameapi_ex_import_t ex{};
        ex.version = c.version;
        ex.size = c.size;
        ex.import = engine.Imports();
        ex.limits = EXTLIMITS_ENGINE;
        EXPECT_EQ(GetGameAPIEx(&ex), nullptr) << c.version << " " << c.size;
        EXPECT_FALSE(G_ExtendedLimits());
        EXPECT_EQ(G_Limits().max_entities, 2048);
    }
    EXPECT_EQ(GetGameAPIEx(nullptr), nullptr);
}

TEST(GameBinding, ClassicBindingForgetsEarlierExtendedLimits)
{
    // The harness starts with an extended binding; the classic one is then made over it with the
    // same engine.
    game_harness h(true);
    ASSERT_TRUE(G_ExtendedLimits());
    gameapi_import_t classic = h.engine.Imports();
    ASSERT_NE(GetGameAPI(&classic), nullptr);
    EXPECT_FALSE(G_ExtendedLimits());
    EXPECT_EQ(G_Limits().cs_lightstyles, 1184);
    EXPECT_EQ(G_MoveEntry(), nullptr);
}

TEST(GameBinding, LevelModeSwitchesLimits)
{
    game_harness h(true);
    extlimits_t custom = EXTLIMITS_ENGINE;
    // A value that neither default uses, so reading 5000 proves the block passed in was taken.
    custom.cs_lightstyles = 5000;
    SetLevelMode(1, &custom);
    EXPECT_EQ(G_Limits().cs_lightstyles, 5000);
    SetLevelMode(1, nullptr);   // enabled without a block: classic
    EXPECT_FALSE(G_ExtendedLimits());
    EXPECT_EQ(G_Limits().cs_lightstyles, 1184);
    SetLevelMode(1, &custom);
    // Mode 0 wins over the block: the limits go back to classic although one is passed.
    SetLevelMode(0, &custom);
    EXPECT_FALSE(G_ExtendedLimits());
    EXPECT_EQ(G_Limits().cs_lightstyles, 1184);
}

TEST(GameBinding, ShutdownFreesLevelAndGameMemory)
{
    fake_engine* engine;
    {
        auto* h = new game_harness(true);
        // Points into the harness, so it may be used only until the delete below.
        engine = &h->engine;
        h->Spawn("{ \"classname\" \"worldspawn\" }");
        // Both tags must hold blocks beforehand, or the zero counts after the shutdown would prove
        // nothing.
        ASSERT_GT(engine->BlocksWithTag(TAG_GAME), 0);
        ASSERT_GT(engine->BlocksWithTag(TAG_LEVEL), 0);
        h->api->shutdown();
        EXPECT_EQ(engine->BlocksWithTag(TAG_GAME), 0);
        EXPECT_EQ(engine->BlocksWithTag(TAG_LEVEL), 0);
        EXPECT_NE(engine->log.find("==== ShutdownGame ====\n"), std::string::npos);
        // The harness shuts down again on destruction; that must be harmless.
        delete h;
    }
}
