// The weapons in hand: clip kinds and sizes, dropping the weapon in hand, and the change to
// another weapon when the ammunition runs out.
#include <gtest/gtest.h>

#include <string>

#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"

// Named, not anonymous: the area's test files are built as one unit.
namespace weapons_test {

using gametest::game_harness;
using gametest::TempEntities;

edict_t* Join(game_harness& h) { return gametest::Join(h, 1, "Bob"); }

const std::string map = "{ \"classname\" \"worldspawn\" }\n"
                        "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 0 0\" }\n";

int& Held(edict_t* player, const char* item)
{
    return player->client_record->pers.inventory[G_ItemIndex(G_ItemByName(item))];
}

TEST(WeaponClips, KindsAndSizesByWeapon)
{
    struct row {
        const char* weapon;
        int size;
    };
    const row rows[] = {{"Pipe", 0},           {"Crowbar", 0},          {"Pistol", 10},   {"SPistol", 10},
                        {"Shotgun", 8},        {"Tommygun", 50},        {"Heavy machinegun", 30},
                        {"Grenade Launcher", 3}, {"Bazooka", 5},        {"FlameThrower", 0}};
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    for (const row& r : rows) {
        itemdef_t* item = G_ItemByName(r.weapon);
        ASSERT_TRUE(item) << r.weapon;
        EXPECT_EQ(W_ClipSize(W_ClipIndex(item)), r.size) << r.weapon;
    }
    EXPECT_EQ(W_ClipIndex(G_ItemByName("FlameThrower")), CLIP_FLAMETHROWER);
    EXPECT_EQ(W_ClipIndex(nullptr), CLIP_NONE);
    EXPECT_EQ(W_ClipSize(static_cast<clipindex_t>(99)), 0);
}

TEST(WeaponDrop, TheOnlyWeaponInHandStaysAndWeaponsStayDropsNothing)
{
    struct row {
        const char* dmflags;
        int count;
        bool in_hand;
        int left;
        bool refused;
    };
    const row rows[] = {{"0", 1, true, 1, true}, {"0", 2, true, 1, false}, {"0", 1, false, 0, false},
                        {"4", 1, true, 1, false}, {"4", 1, false, 1, false}};
    for (const row& r : rows) {
        game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}, {"dmflags", r.dmflags}});
        h.Spawn(map);
        edict_t* p = Join(h);
        itemdef_t* tommygun = G_ItemByName("Tommygun");
        Held(p, "Tommygun") = r.count;
        p->client_record->pers.weapon = r.in_hand ? tommygun : G_ItemByName("Pipe");
        h.engine.log.clear();
        W_DropWeapon(p, tommygun);
        EXPECT_EQ(Held(p, "Tommygun"), r.left) << r.dmflags << " " << r.count << " " << r.in_hand;
        EXPECT_EQ(h.engine.log.find("Can't drop current weapon\n") != std::string::npos, r.refused);
    }
}

TEST(WeaponChange, RunningDryChoosesTheBestWeaponWithAmmunition)
{
    struct row {
        std::vector<std::pair<const char*, int>> held;
        const char* chosen;
    };
    const std::vector<row> rows = {
        {{{"Shotgun", 1}, {"Shells", 4}, {"Tommygun", 1}, {"Bullets", 0}}, "Shotgun"},
        {{{"Shotgun", 1}, {"Shells", 4}, {"Tommygun", 1}, {"Bullets", 9}}, "Tommygun"},
        {{{"Bazooka", 1}, {"Rockets", 0}, {"Pistol", 1}, {"Bullets", 3}}, "Pistol"},
        {{{"Grenade Launcher", 1}, {"Grenades", 2}, {"Heavy machinegun", 1}, {"308cal", 5}}, "Grenade Launcher"},
        {{{"Crowbar", 1}, {"Tommygun", 0}, {"Bullets", 50}}, "Crowbar"},
        {{{"Tommygun", 0}, {"Bullets", 50}}, "Pipe"},
    };
    for (const row& r : rows) {
        game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
        h.Spawn(map);
        edict_t* p = Join(h);
        for (auto& count : p->client_record->pers.inventory)
            count = 0;
        for (const auto& [item, count] : r.held)
            Held(p, item) = count;
        W_NoAmmoWeaponChange(p);
        ASSERT_TRUE(p->client_record->newweapon);
        EXPECT_STREQ(p->client_record->newweapon->display_name, r.chosen);
    }
}

}  // namespace weapons_test
