// Player model and skin resolution against a made-up set of model files.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "client/cl_local.h"
#include "client/cl_models.h"
#include "tests/support/engine_core.h"

namespace {
// These three containers stand in for the disk. A path in files can be registered, and texts holds
// what the text files contain. names keeps the path behind each handle, so a test can check which
// file a handle came from. They outlive a single test, so SetUp empties them.
std::set<std::string> files;
std::map<std::string, std::string> texts;
std::map<int, std::string> names;

int Register(const char* name)
{
    // A path outside the set gets handle 0, which the tests read as nothing loaded.
    if (!files.count(name)) return 0;
    // Handles start at 1, so none collides with 0. Registering one path twice gives two handles
    // with the same name, which is why the tests compare paths and not handles.
    int handle = static_cast<int>(names.size()) + 1;
    names[handle] = name;
    return handle;
}

bool Text(const char* path, std::string* out)
{
    auto it = texts.find(path);
    *out = it == texts.end() ? "" : it->second;
    // A missing text and an empty one both count as a failed read, and both leave *out empty.
    return !out->empty();
}

// One function fills the three registering slots, so models and skins draw from one run of handles
// and names can resolve either kind.
const cl_model_services_t kServices = {Register, Register, Register, Text};

// A model folder with its three part models and the given skins.
void AddModel(const std::string& model, std::initializer_list<const char*> skins)
{
    for (const char* part : {"head", "legs", "body"}) files.insert("players/" + model + "/" + part + ".mdx");
    files.insert("players/" + model + "/gun.mdx");
    for (const char* skin : skins) files.insert("players/" + model + "/" + skin + ".tga");
}

class PlayerModels : public testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();
        files.clear();
        texts.clear();
        names.clear();
        cl_weapon_models.clear();   // the list a prepared level leaves behind
        CL_SetModelServices(&kServices);
        // The thug has the skins 018, 016 and 010 besides the plain 001 set, while the chick has
        // only the plain set. The fallback tests rely on that difference.
        AddModel("male_thug", {"head_018", "body_016", "legs_010", "head_001", "body_001", "legs_001"});
        AddModel("female_chick", {"head_001", "body_001", "legs_001"});
    }
    void TearDown() override { CL_SetModelServices(nullptr); }

    std::string Name(int handle) { return handle ? names[handle] : "-"; }
    cl_player_t Setup(const char* text)
    {
        // Starting from zero means a field that the setup leaves alone reads as handle 0.
        cl_player_t p{};
        CL_SetupPlayerModel(&p, text);
        return p;
    }
};

TEST_F(PlayerModels, NameModelAndSkinCodes)
{
    AddModel("runner", {"head_001", "body_002", "legs_003"});
    // The text gives its codes as head, body, legs, but the skin array is ordered head, legs,
    // body. So 003, the last code, is expected in skin[1].
    cl_player_t p = Setup("Mr X\\runner/001 002 003");
    EXPECT_STREQ(p.name, "Mr X");
    EXPECT_EQ(Name(p.model[0]), "players/runner/head.mdx");
    EXPECT_EQ(Name(p.skin[0]), "players/runner/head_001.tga");
    EXPECT_EQ(Name(p.skin[1]), "players/runner/legs_003.tga");
    EXPECT_EQ(Name(p.skin[2]), "players/runner/body_002.tga");
    EXPECT_EQ(Name(p.weaponmodel[0]), "-");   // only a fallback sets the gun
}

TEST_F(PlayerModels, ExtrasChooseEntriesOfTheirGroups)
{
    AddModel("runner", {"head_001", "body_002", "legs_003"});
    files.insert("players/runner/hat_b.mdx");
    files.insert("players/runner/belt_c.mdx");
    texts["players/runner/extras.txt"] = "1 hats +hat_a +hat_b\n2 belts +belt_a +belt_b +belt_c\n";
    // Each digit of the fourth code picks an entry, counted from 1, in the group of the same
    // position: 2 takes hat_b from hats and 3 takes belt_c from belts.
    cl_player_t p = Setup("X\\runner/001 002 003 23");
    EXPECT_EQ(Name(p.model[3]), "players/runner/hat_b.mdx");
    EXPECT_EQ(Name(p.model[4]), "players/runner/belt_c.mdx");
    EXPECT_EQ(p.model[5], 0);
    // Entry 9 of a group does not exist: nothing usable.
    p = Setup("X\\runner/001 002 003 9");
    EXPECT_EQ(p.model[3], 0);
}

TEST_F(PlayerModels, MissingSkinFallsBackPerRegionThenWholly)
{
    AddModel("runner", {"head_004", "body_005", "legs_001"});
    // Only legs 006 is missing, so that region alone drops to legs_001 while head and body keep
    // their codes.
    cl_player_t p = Setup("X\\runner/004 005 006");
    EXPECT_EQ(Name(p.skin[0]), "players/runner/head_004.tga");
    EXPECT_EQ(Name(p.skin[1]), "players/runner/legs_001.tga");
    EXPECT_EQ(Name(p.skin[2]), "players/runner/body_005.tga");

    // No skins at all: the default player of the model's kind with the plain codes.
    AddModel("female_runner", {});
    p = Setup("Y\\female_runner/004 005 006");
    EXPECT_EQ(Name(p.model[0]), "players/female_chick/head.mdx");
    EXPECT_EQ(Name(p.skin[2]), "players/female_chick/body_001.tga");
    EXPECT_EQ(Name(p.weaponmodel[0]), "players/female_chick/gun.mdx");
}

TEST_F(PlayerModels, HighHeadCodeSwitchesToTheAlternativeHead)
{
    // Both head models and both head skins exist here, so only the code decides: 501 takes head1
    // and 401 stays with head.
    AddModel("runner", {"head_501", "body_002", "legs_003", "head_401"});
    files.insert("players/runner/head1.mdx");
    EXPECT_EQ(Name(Setup("X\\runner/501 002 003").model[0]), "players/runner/head1.mdx");
    EXPECT_EQ(Name(Setup("X\\runner/401 002 003").model[0]), "players/runner/head.mdx");
}

TEST_F(PlayerModels, SkinFolderListTagsRegions)
{
    AddModel("runner", {"head_001"});
    files.insert("skins/b/body_002.tga");
    files.insert("skins/l/legs_003.tga");
    // One folder ends in a slash and the other does not, yet both must give a well-formed path.
    // The head has no tag and stays in the model's own folder.
    texts["players/runner/skinfolder.txt"] = "body:skins/b legs:skins/l/";
    cl_player_t p = Setup("X\\runner/001 002 003");
    EXPECT_EQ(Name(p.skin[0]), "players/runner/head_001.tga");
    EXPECT_EQ(Name(p.skin[1]), "skins/l/legs_003.tga");
    EXPECT_EQ(Name(p.skin[2]), "skins/b/body_002.tga");
}

TEST_F(PlayerModels, ShortOrMissingModelsBecomeTheDefaultPlayer)
{
    // The cases are a two-letter model, no model part at all and a folder that does not exist. The
    // first asks for 001 002 003 but still gets the default player's own skins.
    for (const char* text : {"X\\ab/001 002 003", "X", "X\\nosuchmodel/018 016 010"}) {
        cl_player_t p = Setup(text);
        EXPECT_EQ(Name(p.model[1]), "players/male_thug/legs.mdx") << text;
        EXPECT_EQ(Name(p.skin[0]), "players/male_thug/head_018.tga") << text;
        EXPECT_EQ(Name(p.skin[1]), "players/male_thug/legs_010.tga") << text;
    }
}
}  // namespace
