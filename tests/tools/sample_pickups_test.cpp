// The weapons the sample's gang leaves on the floor: each lies in the sample game as a model
// with its skin, so that the client draws it rather than the marker of a model it cannot load.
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

}  // namespace
