// The weapons the sample's gang leaves on the floor, and every weapon a player can hold: each is
// in the sample game as a model with its skin, so that the client draws it rather than the marker
// of a model it cannot load, or nothing in the player's hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/lib/fight_scene.h"
#include "tools/lib/sample_models.h"

namespace {

TEST(SamplePickups, EveryWeaponTheGangDropsIsAModelWithItsSkin)
{
    const std::vector<pak_file_t> files = Tool_SampleModelFiles();
    auto has = [&files](const std::string& name) {
        return std::any_of(files.begin(), files.end(), [&name](const pak_file_t& f) { return f.name == name; });
    };
    int dropped = 0;
    for (const fight_member_t& m : Tool_FightGang()) {
        if (!m.dropped) continue;
        dropped++;
        const std::string model = m.dropped;
        EXPECT_TRUE(has(model)) << m.classname << " leaves " << model;
        const std::string skin = model.substr(0, model.rfind('/')) + "/skin.tga";
        EXPECT_TRUE(has(skin)) << skin;
    }
    EXPECT_GE(dropped, 4);
}

TEST(SamplePickups, EveryWeaponAPlayerHoldsIsInTheSample)
{
    const std::vector<pak_file_t> files = Tool_SampleModelFiles();
    auto has = [&files](const std::string& name) {
        return std::any_of(files.begin(), files.end(), [&name](const pak_file_t& f) { return f.name == name; });
    };
    // Each weapon's view model, the parts drawn beside it and the model it lies as on the floor.
    const std::vector<std::vector<std::string>> weapons = {
        {"blakjak/blakjak.mdx", "blakjak/hand.mdx"},
        {"crowbar/crowbar.mdx", "crowbar/hand.mdx", "g_crowbar/tris.md2"},
        {"v_colt/pistol.mdx", "v_colt/magnum.mdx", "v_colt/handl.mdx", "v_colt/handr.mdx", "v_colt/clip.mdx",
         "g_pistol/tris.md2"},
        {"silencer_mdx/pistol.mdx", "silencer_mdx/magnum.mdx", "silencer_mdx/handl.mdx", "silencer_mdx/handr.mdx",
         "silencer_mdx/clip.mdx"},
        {"shotgun/shotgun.mdx", "shotgun/hand.mdx", "g_shotgun/tris.md2"},
        {"v_tomgun/tomgun.mdx", "v_tomgun/lhand.mdx", "v_tomgun/rhand.mdx", "g_tomgun/tris.md2"},
        {"v_hmg/hmg.mdx", "v_hmgcool/hmgcool.mdx", "v_hmg/lhand.mdx", "v_hmg/clip.mdx", "g_hmg/tris.md2"},
        {"v_grenade_launcher/grenade_launcher.mdx", "v_grenade_launcher/lhand.mdx", "v_grenade_launcher/clip.mdx",
         "g_grenade_launcher/tris.md2"},
        {"v_rocket_launcher/rlaunch.mdx", "v_rocket_launcher/hand.mdx", "v_rocket_launcher/shell_a.mdx",
         "v_rocket_launcher/clip.mdx", "g_rocket_launcher/tris.md2"},
        {"v_flamegun/flamegun.mdx", "v_flamegun/hand.mdx"},
    };
    for (const std::vector<std::string>& weapon : weapons)
        for (const std::string& part : weapon) EXPECT_TRUE(has("models/weapons/" + part)) << part;
    EXPECT_TRUE(has("models/pu_icon/flame_shell/tris.md2"));
}

}  // namespace
