// Profile files: what is written, what is read back, older files, and the name-safety test.
#include <cstring>

#include "tests/launcher/launcher_fixture.h"

using launchertest::LauncherTest;
using launchertest::WriteText;

namespace {

// Shifts the row's mask right by the preset number and keeps the lowest bit, so a mask of binary
// 101 gives 1 for preset 0, 0 for preset 1 and 1 for preset 2. The tests take their expected
// values straight from the table this way, without going through the profile code they check.
uint8_t PresetValue(int row, int preset) { return (feature_table[row].preset_on_mask >> preset) & 1u; }

// The struct starts zeroed, so a field the reader leaves alone shows up as 0 or an empty string
// rather than as stack garbage. A failed read is recorded but does not stop the caller, whose
// later checks then run on whatever p holds.
launch_profile_t ReadBack(const std::string& path)
{
    launch_profile_t p{};
    EXPECT_TRUE(Profile_Read(&p, path.c_str()));
    return p;
}

}  // namespace

TEST_F(LauncherTest, ProfileRoundTripKeepsEveryField)
{
    launch_profile_t p;
    // p has no initialiser, so the preset has to be built before single fields are changed on top
    // of it.
    Feature_BuildPreset(&p, LAUNCH_LISTEN, PRESET_VANILLA);
    Com_sprintf(p.gamedir, sizeof(p.gamedir), "zmod");
    Com_sprintf(p.map, sizeof(p.map), "dm2");
    p.maxplayers = 12;
    p.port = 27000;
    // The value holds spaces and quotes to show that the reader takes the whole rest of the line,
    // not one word or one quoted string.
    Com_sprintf(p.extra_args, sizeof(p.extra_args), "+set name \"two words\" +bind x \"+attack\"");
    p.layer_count = 3;
    Com_sprintf(p.layer_names[0], PROFILE_NAME_SIZE, "packs/hd");
    Com_sprintf(p.layer_names[1], PROFILE_NAME_SIZE, "ctf");
    Com_sprintf(p.layer_names[2], PROFILE_NAME_SIZE, "arena");
    // The layer in the middle is the disabled one. The enabled two must end up joined in the
    // dv_packdirs line, while "ctf" has to survive in a pack line marked 0 and still come back at
    // index 1.
    p.layer_enabled[0] = 1, p.layer_enabled[1] = 0, p.layer_enabled[2] = 1;
    p.features[Feature_Find("r_bloom")] = 1;        // client row, set line
    p.features[Feature_Find("sv_compress")] = 0;    // stock-server row, feat line
    p.features[Feature_Find("antilag")] = 0;        // zmod row
    Feature_NormalizeProfile(&p);
    // The profile was built as vanilla. With rows changed by hand, normalising must relabel it as
    // custom, and the preset=3 line checked below depends on that.
    ASSERT_EQ(p.preset, PRESET_CUSTOM);

    const std::string path = scratch_ + "/p.cfg";
    ASSERT_TRUE(Profile_Write(&p, path.c_str()));
    const launch_profile_t q = ReadBack(path);
    EXPECT_EQ(q.mode, LAUNCH_LISTEN);
    EXPECT_STREQ(q.gamedir, "zmod");
    EXPECT_STREQ(q.map, "dm2");
    EXPECT_EQ(q.maxplayers, 12);
    EXPECT_EQ(q.port, 27000);
    EXPECT_STREQ(q.extra_args, p.extra_args);
    // Asserted rather than expected, because the loop below compares three layers and means
    // nothing if fewer were read.
    ASSERT_EQ(q.layer_count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(q.layer_names[i], p.layer_names[i]);
        EXPECT_EQ(q.layer_enabled[i], p.layer_enabled[i]);
    }
    // Compares FEATURE_COUNT bytes, which covers the whole table as long as a feature value takes
    // one byte.
    EXPECT_EQ(0, std::memcmp(q.features, p.features, FEATURE_COUNT));
    EXPECT_EQ(q.preset, PRESET_CUSTOM);

    const std::string text = dvxtest::ReadFile(path);
    // rfind with position 0 can match only at the very start, so this pins the title, the schema
    // line and the order of the first meta lines, not just their presence.
    EXPECT_EQ(text.rfind("// Drovack Extended Launcher Profile (valid Vortan/Drovack cfg)\n// dv_meta schema=2\n"
                         "// dv_meta target=1\n// dv_meta preset=3\n// dv_meta gamedir=zmod\n", 0), 0u);
    // The leading line break makes the match start a line, so a set command inside a comment would
    // not count.
    EXPECT_NE(text.find("\nset dv_packdirs \"packs/hd;arena\"\n"), std::string::npos);
    EXPECT_NE(text.find("// dv_meta pack=0:ctf\n"), std::string::npos);
    EXPECT_NE(text.find("\nset r_bloom \"1\"\n"), std::string::npos);
    // The sv_compress row does not apply to a listen profile, so its value is kept in a comment
    // line that the engine skips and the reader still understands.
    EXPECT_NE(text.find("\n// dv_meta feat=sv_compress:0\n"), std::string::npos);
    EXPECT_NE(text.find("\nset antilag \"0\"\n"), std::string::npos);   // zmod is the game folder
}

// A line break in a text field would end its comment line, and the engine would run the rest
// as a command each time it executes the profile: every value stays on its own line.
TEST_F(LauncherTest, ProfileTextFieldsStayOnTheirLines)
{
    // Each row carries a function that returns its field in a given profile. The same row can thus
    // fill the field in p before the write and look at it in q after the read.
    struct row_t {
        const char* field;
        char* (*text)(launch_profile_t&);
        int capacity;
    } fields[] = {
        {"gamedir", [](launch_profile_t& p) { return p.gamedir; }, PROFILE_NAME_SIZE},
        {"map", [](launch_profile_t& p) { return p.map; }, PROFILE_NAME_SIZE},
        {"extra_args", [](launch_profile_t& p) { return p.extra_args; }, PROFILE_ARGS_SIZE},
    };
    const char* breaks[] = {"\n", "\r", "\r\n"};
    const std::string path = scratch_ + "/p.cfg";
    for (const row_t& field : fields) {
        for (const char* line_break : breaks) {
            SCOPED_TRACE(std::string(field.field) + (line_break[0] == '\r' ? " CR" : " LF"));
            launch_profile_t p;
            Feature_BuildPreset(&p, LAUNCH_LISTEN, PRESET_FULL);
            // With a line feed this gives "box", a line break and "echo PWNED", which written
            // unchanged would put a command on a line of its own.
            Com_sprintf(field.text(p), field.capacity, "box%secho PWNED", line_break);
            ASSERT_TRUE(Profile_Write(&p, path.c_str()));
            const std::string text = dvxtest::ReadFile(path);
            // The value must be cut at the first break. Joining the two parts with a space would
            // keep the text on one line but fail here, since the tail may not appear anywhere in
            // the file.
            EXPECT_EQ(text.find("echo PWNED"), std::string::npos) << text;
            EXPECT_EQ(text.find('\r'), std::string::npos);
            EXPECT_NE(text.find(std::string("// dv_meta ") + field.field + "=box\n"), std::string::npos) << text;
            launch_profile_t q = ReadBack(path);
            EXPECT_STREQ(field.text(q), "box");
        }
    }
}

TEST_F(LauncherTest, ProfileOlderSchemasGetTheFullPreset)
{
    // A file with no schema line and one that says schema=1 must be treated alike.
    for (const char* schema : {"", "// dv_meta schema=1\n"}) {
        SCOPED_TRACE(schema);
        const std::string path = scratch_ + "/old.cfg";
        // The preset=0 line and the r_bloom value of 0 are bait: in a schema 2 file they would
        // decide the features, here they must not. The launch fields beside them still have to be
        // read.
        WriteText(path, std::string(schema) +
                            "// dv_meta target=1\n// dv_meta gamedir=ctf\n// dv_meta map=q1\n"
                            "// dv_meta maxclients=4\n// dv_meta port=27001\n// dv_meta extra_args=+set a 1\n"
                            "// dv_meta pack=1:packs/x\n// dv_meta preset=0\nset r_bloom \"0\"\nset gl_pow2 1\n");
        const launch_profile_t p = ReadBack(path);
        // No row is skipped, r_bloom included, so a single set line taken from the old file would
        // show as a difference wherever it departs from the full preset.
        for (int row = 0; row < FEATURE_COUNT; ++row) EXPECT_EQ(p.features[row], PresetValue(row, PRESET_FULL)) << row;
        EXPECT_EQ(p.preset, PRESET_FULL);
        EXPECT_EQ(p.mode, LAUNCH_LISTEN);
        EXPECT_STREQ(p.gamedir, "ctf");
        EXPECT_STREQ(p.map, "q1");
        EXPECT_EQ(p.maxplayers, 4);
        EXPECT_EQ(p.port, 27001);
        EXPECT_STREQ(p.extra_args, "+set a 1");
        ASSERT_EQ(p.layer_count, 1);
        EXPECT_STREQ(p.layer_names[0], "packs/x");
    }
}

TEST_F(LauncherTest, ProfileUnlistedFeaturesComeFromThePresetLine)
{
    // base is the preset that must fill the rows the file doesn't list. The custom number 3 names
    // no set of values of its own, so it falls back to the full preset, as does a file without a
    // preset line.
    struct row_t {
        const char* preset_line;
        int base;
    } cases[] = {{"// dv_meta preset=0\n", PRESET_VANILLA}, {"// dv_meta preset=1\n", PRESET_PATCHED},
                 {"// dv_meta preset=3\n", PRESET_FULL}, {"", PRESET_FULL}};
    const int bloom = Feature_Find("r_bloom");
    for (const row_t& c : cases) {
        SCOPED_TRACE(c.preset_line);
        const std::string path = scratch_ + "/s2.cfg";
        WriteText(path, std::string("// dv_meta schema=2\n") + c.preset_line + "// dv_meta feat=r_bloom:1\n");
        const launch_profile_t p = ReadBack(path);
        // The listed row wins over the base in all four cases, whatever that preset says about it.
        EXPECT_EQ(p.features[bloom], 1);
        for (int row = 0; row < FEATURE_COUNT; ++row) {
            // Rows whose requirement the base preset leaves off are switched off by normalisation.
            if (row == bloom || feature_table[row].requires_cvar) continue;
            EXPECT_EQ(p.features[row], PresetValue(row, c.base)) << feature_table[row].cvar;
        }
    }
}

TEST_F(LauncherTest, ProfileValuesAreNormalised)
{
    // Players are clamped to 1 to 256, so -5 gives 1 and 999 gives 256, and a number too large for
    // an int also ends at 256 instead of wrapping. A port outside the range is replaced, not
    // clamped: 70000 gives the default port while 65535 stays. Digits count up to the first other
    // character, so " 8x" is 8. Targets 7 and -1 become client mode, while 3 is kept.
    struct row_t {
        const char* lines;
        int mode, players, port;
    } cases[] = {
        {"// dv_meta maxclients=0\n// dv_meta port=70000\n", LAUNCH_CLIENT, 1, PROFILE_DEFAULT_PORT},
        {"// dv_meta maxclients=-5\n// dv_meta port=0\n", LAUNCH_CLIENT, 1, PROFILE_DEFAULT_PORT},
        {"// dv_meta maxclients=999\n// dv_meta port=65535\n", LAUNCH_CLIENT, 256, 65535},
        {"// dv_meta target=7\n// dv_meta maxclients= 8x\n", LAUNCH_CLIENT, 8, PROFILE_DEFAULT_PORT},
        {"// dv_meta target=3\n// dv_meta maxclients=99999999999999\n", LAUNCH_STOCK_DEDICATED, 256, PROFILE_DEFAULT_PORT},
        {"// dv_meta target=-1\n// dv_meta maxclients=\n", LAUNCH_CLIENT, 1, PROFILE_DEFAULT_PORT},
    };
    for (const row_t& c : cases) {
        SCOPED_TRACE(c.lines);
        const std::string path = scratch_ + "/n.cfg";
        WriteText(path, c.lines);
        const launch_profile_t p = ReadBack(path);
        EXPECT_EQ(p.mode, c.mode);
        EXPECT_EQ(p.maxplayers, c.players);
        EXPECT_EQ(p.port, c.port);
    }
}

TEST_F(LauncherTest, ProfileSetLineValueForms)
{
    // The command may be set or seta, the cvar name may be in any case, and a missing closing
    // quote is tolerated. For r_bloom a number other than zero means on, so 2 gives 1 and "abc"
    // gives 0. The dv_zfar row differs: 4096 is not zero and still reads as off, while 32768 reads
    // as on.
    struct row_t {
        const char* line;
        uint8_t value;
    } cases[] = {
        {"set r_bloom \"1\"", 1}, {"seta r_bloom 1", 1}, {"set   R_BLOOM\t1", 1}, {"set r_bloom 0.0", 0},
        {"set r_bloom \"0\"", 0}, {"set r_bloom 2", 1},   {"set r_bloom abc", 0},   {"set r_bloom \"1", 1},
        {"  set dv_zfar 32768", 1}, {"set dv_zfar \"4096\"", 0}, {"set r_bloom", 0},
    };
    const int bloom = Feature_Find("r_bloom");
    for (const row_t& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = scratch_ + "/v.cfg";
        // The vanilla base has both rows off; dv_zfar needs the extended world limits on.
        WriteText(path, std::string("// dv_meta schema=2\n// dv_meta preset=0\nset dv_extlimits_world 1\n") + c.line + "\n");
        const launch_profile_t p = ReadBack(path);
        // The search is for lower-case "zfar", so new dv_zfar cases must spell it that way or they
        // are checked against the r_bloom row.
        const int row = std::strstr(c.line, "zfar") ? Feature_Find("dv_zfar") : bloom;
        EXPECT_EQ(p.features[row], c.value);
    }
}

TEST_F(LauncherTest, ProfilePackLinesAreChecked)
{
    // Five lines that must be dropped: a parent path, an empty name, no colon, a name with a space
    // and a plus sign, and a name with a second colon. They come first, so if one were accepted,
    // "l0" would no longer be at index 0.
    std::string text = "// dv_meta pack=1:../up\n// dv_meta pack=1:\n// dv_meta pack=nocolon\n"
                       "// dv_meta pack=1:x +exec y\n// dv_meta pack=1:c:d\n";
    for (int i = 0; i < MAX_PROFILE_LAYERS + 1; ++i) text += "// dv_meta pack=" + std::to_string(i % 2) + ":l" + std::to_string(i) + "\n";
    const std::string path = scratch_ + "/packs.cfg";
    WriteText(path, text);
    const launch_profile_t p = ReadBack(path);
    ASSERT_EQ(p.layer_count, MAX_PROFILE_LAYERS);
    EXPECT_STREQ(p.layer_names[0], "l0");
    EXPECT_EQ(p.layer_enabled[0], 0);
    EXPECT_STREQ(p.layer_names[255], "l255");
    EXPECT_EQ(p.layer_enabled[255], 1);
}

TEST_F(LauncherTest, ProfileDedicatedModesWriteServerSettingsAsMetaLines)
{
    launch_profile_t p;
    // No field is set after this, so the game folder "zmod" expected below comes from the preset
    // itself.
    Feature_BuildPreset(&p, LAUNCH_DEDICATED, PRESET_FULL);
    const std::string path = scratch_ + "/ded.cfg";
    ASSERT_TRUE(Profile_Write(&p, path.c_str()));
    const std::string text = dvxtest::ReadFile(path);
    EXPECT_NE(text.find("// dv_meta target=2\n"), std::string::npos);
    EXPECT_NE(text.find("// dv_meta gamedir=zmod\n"), std::string::npos);
    // This row doesn't apply in dedicated mode, so the choice is stored for the reader without
    // giving the engine a command. The next check looks for the absence of that command.
    EXPECT_NE(text.find("// dv_meta feat=sv_allow_vote:1\n"), std::string::npos);
    EXPECT_EQ(text.find("set sv_allow_vote "), std::string::npos);
    EXPECT_NE(text.find("// dv_meta feat=r_bloom:1\n"), std::string::npos);   // a client row
    EXPECT_NE(text.find("\nset sv_compress \"1\"\n"), std::string::npos);
    // Without layers the line is still written, with an empty value.
    EXPECT_NE(text.find("\nset dv_packdirs \"\"\n"), std::string::npos);
}

TEST_F(LauncherTest, ProfileFeatureAppliesByModeAndScope)
{
    // Rows depend on the mode, the game folder or both. The antilag row needs the folder "zmod",
    // compared without regard to case, and then applies in the client, listen and dedicated cases.
    // The dv_extlimits_game row applies to the dedicated server but not to the stock one.
    struct row_t {
        const char* cvar;
        int mode;
        const char* game;
        bool applies;
    } cases[] = {
        {"r_bloom", LAUNCH_CLIENT, "main", true},          {"r_bloom", LAUNCH_DEDICATED, "main", false},
        {"sv_compress", LAUNCH_CLIENT, "main", false},     {"sv_compress", LAUNCH_STOCK_DEDICATED, "main", true},
        {"antilag", LAUNCH_LISTEN, "main", false},         {"antilag", LAUNCH_LISTEN, "ZMOD", true},
        {"antilag", LAUNCH_DEDICATED, "zmod", true},       {"antilag", LAUNCH_CLIENT, "zmod", true},
        {"sv_allow_vote", LAUNCH_LISTEN, "main", true},    {"sv_allow_vote", LAUNCH_DEDICATED, "main", false},
        {"SV_DVX_FORCE", LAUNCH_DEDICATED, "main", false}, {"dv_extlimits_game", LAUNCH_DEDICATED, "main", true},
        {"dv_extlimits_game", LAUNCH_STOCK_DEDICATED, "main", false},
        {"dv_extlimits_world", LAUNCH_STOCK_DEDICATED, "main", false},
    };
    for (const row_t& c : cases) {
        SCOPED_TRACE(std::string(c.cvar) + " mode " + std::to_string(c.mode) + " " + c.game);
        launch_profile_t p{};
        p.mode = c.mode;
        Com_sprintf(p.gamedir, sizeof(p.gamedir), "%s", c.game);
        EXPECT_EQ(Profile_FeatureApplies(&p, Feature_Find(c.cvar)), c.applies);
    }
    launch_profile_t p{};
    // A null profile and the indexes just outside the table, -1 and FEATURE_COUNT, must give false
    // instead of reaching into the table.
    EXPECT_FALSE(Profile_FeatureApplies(nullptr, 0));
    EXPECT_FALSE(Profile_FeatureApplies(&p, -1));
    EXPECT_FALSE(Profile_FeatureApplies(&p, FEATURE_COUNT));
}

TEST(LauncherNames, ArgIsSafe)
{
    // A single dot is allowed, as in "active.cfg", but ".." is refused both alone and inside a
    // path. A slash may separate folders but not begin the name.
    struct row_t {
        const char* name;
        bool safe;
    } cases[] = {
        {"main", true}, {"packs/hd", true}, {"my-mod_2", true}, {"profiles/active.cfg", true},
        {nullptr, false}, {"", false}, {"/abs", false}, {"\\abs", false}, {"a/../b", false}, {"..", false},
        {"c:x", false}, {"a\"b", false}, {"a;b", false}, {"a\rb", false}, {"a\nb", false},
        // Beside those: white space, '+', '$', control and non-ASCII bytes would split a name on
        // the engine's command line or add commands to it.
        {"x +exec y", false}, {"a b", false}, {"a\tb", false}, {"+exec", false}, {"a+b", false},
        {"$x", false}, {"a\x01", false}, {"a\x7f", false}, {"caf\xc3\xa9", false},
    };
    for (const row_t& c : cases) EXPECT_EQ(Launcher_ArgIsSafe(c.name), c.safe) << (c.name ? c.name : "(null)");
}

TEST(LauncherNames, ProfileReadValue)
{
    // A bare value ends at white space, a quoted one at the closing quote or the end of the text.
    // The capacity counts the terminator, so "abcdefgh" with 4 gives "abc", and with 1 there is
    // room for the empty string alone.
    struct row_t {
        const char* text;
        int capacity;
        const char* value;
    } cases[] = {
        {"  plain rest", 16, "plain"}, {"\"two words\" rest", 16, "two words"}, {"\"open to end", 16, "open to end"},
        {"", 16, ""}, {"   ", 16, ""}, {"abcdefgh", 4, "abc"}, {"\"abcdefgh\"", 4, "abc"}, {"x", 1, ""},
        {"\t\ttab", 8, "tab"},
    };
    for (const row_t& c : cases) {
        char buffer[32];
        // Filled with a letter so that a missing terminator can't be hidden by a zero byte that
        // happened to be in the buffer.
        std::memset(buffer, 'Z', sizeof(buffer));
        Profile_ReadValue(c.text, buffer, c.capacity);
        EXPECT_STREQ(buffer, c.value) << c.text;
    }
    // With capacity 0 there is no room even for a terminator, so the first byte must stay as it
    // is.
    char untouched[4] = "abc";
    Profile_ReadValue("x", untouched, 0);
    EXPECT_STREQ(untouched, "abc");
    Profile_ReadValue("x", nullptr, 8);   // no buffer: nothing happens
}

TEST_F(LauncherTest, ProfileReadFailsWithoutAFile)
{
    launch_profile_t p;
    Feature_BuildPreset(&p, LAUNCH_LISTEN, PRESET_VANILLA);
    // Kept to show that a failed read leaves the caller's profile as it was, neither reset nor
    // half filled.
    const launch_profile_t before = p;
    EXPECT_FALSE(Profile_Read(&p, (scratch_ + "/missing.cfg").c_str()));
    EXPECT_FALSE(Profile_Read(&p, ""));
    EXPECT_EQ(0, std::memcmp(&p, &before, sizeof(p)));
    EXPECT_FALSE(Profile_Write(&p, ""));
    // Writing does not create missing folders; it reports failure.
    EXPECT_FALSE(Profile_Write(&p, (scratch_ + "/no/such/folder/p.cfg").c_str()));
}

TEST_F(LauncherTest, ActiveProfileNewestFileWins)
{
    std::filesystem::create_directories(root_ + "/ctf/profiles");
    std::filesystem::create_directories(root_ + "/main/profiles");
    WriteText(root_ + "/main/profiles/active.cfg", "// dv_meta map=from_main\n");
    WriteText(root_ + "/ctf/profiles/active.cfg", "// dv_meta map=from_ctf\n// dv_meta maxclients=1\n");
    const auto now = std::filesystem::file_time_type::clock::now();
    // Both times are set by hand, because two files written one after the other may get stamps too
    // close to tell apart.
    std::filesystem::last_write_time(root_ + "/main/profiles/active.cfg", now - std::chrono::hours(1));
    std::filesystem::last_write_time(root_ + "/ctf/profiles/active.cfg", now);
    // The ctf file asks for one player. Profile_Read accepts a count of 1 in client mode, so the
    // 32 expected below is put in by this loading step.
    Profile_LoadActive();
    EXPECT_STREQ(launcher.profile.map, "from_ctf");
    EXPECT_EQ(launcher.profile.maxplayers, 32);   // a client profile never keeps one player
    EXPECT_FALSE(launcher.profile_changed);

    // Neither file's text changes here, so the different result can come from the modification
    // time alone.
    std::filesystem::last_write_time(root_ + "/main/profiles/active.cfg", now + std::chrono::hours(1));
    Profile_LoadActive();
    EXPECT_STREQ(launcher.profile.map, "from_main");
}

TEST_F(LauncherTest, ActiveProfileIsSavedInMainAndTheGameFolder)
{
    // Creates just the game folder; its profiles folder has to be made by the save.
    std::filesystem::create_directories(root_ + "/ctf");
    Com_sprintf(launcher.profile.gamedir, PROFILE_NAME_SIZE, "ctf");
    Com_sprintf(launcher.profile.map, PROFILE_NAME_SIZE, "saved");
    launcher.profile_changed = true;
    Profile_SaveActive();
    EXPECT_FALSE(launcher.profile_changed);
    EXPECT_NE(dvxtest::ReadFile(root_ + "/main/profiles/active.cfg").find("// dv_meta map=saved\n"), std::string::npos);
    EXPECT_NE(dvxtest::ReadFile(root_ + "/ctf/profiles/active.cfg").find("// dv_meta map=saved\n"), std::string::npos);

    // A game folder that would leave the root is never written into.
    Com_sprintf(launcher.profile.gamedir, PROFILE_NAME_SIZE, "../outside");
    char path[LAUNCHER_PATH_SIZE], name[PROFILE_NAME_SIZE];
    // A folder name that climbs out of the root falls back to main. The name stays relative to the
    // game folder, in the form the launcher puts on the command line.
    ASSERT_TRUE(Launcher_ProfilePaths(path, sizeof(path), name, sizeof(name), true));
    EXPECT_EQ(std::string(path), root_ + "/main/profiles/active.cfg");
    EXPECT_STREQ(name, "profiles/active.cfg");
    Profile_SaveActive();
    EXPECT_FALSE(std::filesystem::exists(scratch_ + "/outside"));
}

TEST_F(LauncherTest, ApplyPresetKeepsTheLaunchFields)
{
    // Profile_ApplyPreset takes no profile and works on the launcher's shared one, so this
    // reference sees its result directly.
    launch_profile_t& p = launcher.profile;
    p.mode = LAUNCH_LISTEN;
    Com_sprintf(p.gamedir, PROFILE_NAME_SIZE, "ctf");
    Com_sprintf(p.map, PROFILE_NAME_SIZE, "dm1");
    p.maxplayers = 7;
    p.port = 27911;
    p.layer_count = 1;
    Com_sprintf(p.layer_names[0], PROFILE_NAME_SIZE, "packs/a");
    p.layer_enabled[0] = 1;
    Profile_ApplyPreset(PRESET_VANILLA);
    EXPECT_EQ(p.preset, PRESET_VANILLA);
    EXPECT_EQ(p.mode, LAUNCH_LISTEN);
    EXPECT_STREQ(p.gamedir, "ctf");
    EXPECT_STREQ(p.map, "dm1");
    EXPECT_EQ(p.maxplayers, 7);
    EXPECT_EQ(p.port, 27911);
    EXPECT_EQ(p.layer_count, 1);
    EXPECT_EQ(p.layer_enabled[0], 1);
    // No save is called in this test, so applying the preset must itself have written the active
    // profile.
    EXPECT_NE(dvxtest::ReadFile(root_ + "/main/profiles/active.cfg").find("// dv_meta preset=0\n"), std::string::npos);

    Profile_ApplyPreset(PRESET_CUSTOM);   // "Custom" changes nothing
    EXPECT_EQ(p.preset, PRESET_VANILLA);
}
