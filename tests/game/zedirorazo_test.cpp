// ZedirOrazo: painted marks as 18-byte records appended to the map's .pnt file, the refusal in
// deathmatch, and a failed save that keeps the marks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "game/player/p_services.h"
#include "game/player/p_vote.h"
#include "tests/game/game_helpers.h"
#include "tests/support/paths.h"

using gametest::game_harness;

namespace {

struct paint_fixture {
    std::string base = dvxtest::ScratchDir();
    game_harness h;
    edict_t* player;
    explicit paint_fixture(const char* deathmatch = "0")
        : h(true, {{"maxclients", "1"}, {"deathmatch", deathmatch}, {"burn_enabled", "1"}, {"game", ""},
                   {"burn_r", "2.0"}, {"burn_g", "0.5"}, {"burn_b", "-1"}, {"burn_intensity", "0.5"}})
    {
        h.engine.Set("basedir", base.c_str(), 0, false);
        h.Spawn("{ \"classname\" \"worldspawn\" }\n" + gametest::At("info_player_start", 0, 0, 24), "paintroom");
        player = gametest::Join(h, 1, "painter");
        // Every look meets a floor 100 units ahead.
        h.engine.trace = [](const float* start, const float*, const float*, const float* end, edict_t*, int) {
            trace_result_t tr{};
            tr.fraction = 0.5f;
            for (int i = 0; i < 3; i++)
                tr.endpos[i] = (start[i] + end[i]) * 0.5f;
            tr.plane.normal[2] = 1.0f;
            return tr;
        };
    }
    // A stroke begins with the button pressed again.
    void Paint()
    {
        movecmd_t cmd{};
        cmd.msec = 100;
        h.api->client_think(player, &cmd);
        cmd.buttons = 1;   // attack
        h.api->client_think(player, &cmd);
    }
    void Save()
    {
        h.engine.args = {"burn_save"};
        h.api->client_command(player);
    }
    std::string File() const { return base + "/main/maps/paintroom.pnt"; }
};

}  // namespace

TEST(ZedirOrazo, SaveAppendsEighteenByteMarksWithClampedColours)
{
    paint_fixture f;
    std::filesystem::create_directories(f.base + "/main/maps");
    f.Paint();
    movecmd_t held{};
    held.msec = 100;
    held.buttons = 1;
    f.h.api->client_think(f.player, &held);   // held on the same spot: no second mark
    ASSERT_EQ(G_MarkCount(), 1);
    f.Save();
    EXPECT_NE(f.h.engine.log.find("Saved ZedirOrazo to " + f.File() + ".\n"), std::string::npos);
    std::string bytes = dvxtest::ReadFile(f.File());
    ASSERT_EQ(bytes.size(), 18u);
    int16_t size;
    std::memcpy(&size, bytes.data() + 12, 2);
    EXPECT_EQ(size, 48);
    EXPECT_EQ(static_cast<unsigned char>(bytes[14]), 255);   // 2.0 x 255 is kept within a byte
    EXPECT_EQ(static_cast<unsigned char>(bytes[15]), 127);
    EXPECT_EQ(static_cast<unsigned char>(bytes[16]), 0);
    EXPECT_EQ(static_cast<unsigned char>(bytes[17]), 190);    // 0.5 x 127 + 127
    EXPECT_EQ(G_MarkCount(), 0);
    f.Save();   // nothing new: nothing more written
    EXPECT_EQ(dvxtest::ReadFile(f.File()).size(), 18u);
}

TEST(ZedirOrazo, FailedSaveKeepsTheMarksAndDeathmatchRefuses)
{
    {
        paint_fixture f;   // no maps folder: the file cannot be opened
        f.Paint();
        f.Save();
        EXPECT_NE(f.h.engine.log.find("Couldn't open " + f.File() + " for writing.\n"), std::string::npos);
        EXPECT_EQ(f.h.engine.log.find("Saved ZedirOrazo"), std::string::npos);
        EXPECT_EQ(G_MarkCount(), 1);
    }
    paint_fixture dm("1");
    std::filesystem::create_directories(dm.base + "/main/maps");
    dm.Save();
    EXPECT_NE(dm.h.engine.log.find("This command only available when deathmatch = 0\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dm.File()));
}
