// The arguments given to the engine or a dedicated server for each mode, and their split.
#include "tests/launcher/launcher_fixture.h"

namespace {

// One row of the table: the profile fields to set and the exact argument text they must give. The
// label goes into the trace of a failure.
struct command_case_t {
    const char* label;
    int mode;
    const char* game;
    const char* map;
    int players;
    int port;
    const char* layers;   // "name:flag,..." in stack order
    const char* extra;
    const char* expected;
};

// Starts from the full client preset and lays the row's fields over it. The mode is set after the
// preset is built, because the preset call is given LAUNCH_CLIENT for every row.
launch_profile_t MakeProfile(const command_case_t& c)
{
    launch_profile_t p;
    Feature_BuildPreset(&p, LAUNCH_CLIENT, PRESET_FULL);
    p.mode = c.mode;
    Com_sprintf(p.gamedir, sizeof(p.gamedir), "%s", c.game);
    Com_sprintf(p.map, sizeof(p.map), "%s", c.map);
    p.maxplayers = c.players;
    p.port = c.port;
    Com_sprintf(p.extra_args, sizeof(p.extra_args), "%s", c.extra);
    std::string layers = c.layers;
    // Takes one item off the front per round. "packs/a:1,b:0,c:1" gives packs/a enabled, b
    // disabled and c enabled; at the last item there is no comma, substr takes the rest, and the
    // emptied string ends the loop.
    while (!layers.empty()) {
        const size_t comma = layers.find(',');
        const std::string item = layers.substr(0, comma);
        const size_t colon = item.rfind(':');
        Com_sprintf(p.layer_names[p.layer_count], PROFILE_NAME_SIZE, "%s", item.substr(0, colon).c_str());
        // The count rises here, after the name was stored at the same index, so the name must be
        // written first. A flag other than "1" leaves the layer disabled.
        p.layer_enabled[p.layer_count++] = item.substr(colon + 1) == "1";
        layers = comma == std::string::npos ? "" : layers.substr(comma + 1);
    }
    return p;
}

}  // namespace

TEST(LauncherCommandLine, ArgumentsOfEachMode)
{
    // Values that need no argument are left out: the game folder main in either case, 1 player and
    // port 31510. Disabled layers are skipped, and an unusable name drops out alone while its
    // neighbours stay, so "packs/ok:1,bad layer:1" still passes packs/ok.
    const command_case_t cases[] = {
        {"client, main, nothing else", LAUNCH_CLIENT, "main", "", 32, 31510, "", "", "+set dv_profile profiles/active.cfg"},
        {"listen with map, players, port", LAUNCH_LISTEN, "main", "dm1", 8, 27910, "", "",
         "+set dv_profile profiles/active.cfg +set maxclients 8 +set port 27910 +map dm1"},
        {"client never passes map, players, port", LAUNCH_CLIENT, "MAIN", "dm1", 8, 27910, "", "",
         "+set dv_profile profiles/active.cfg"},
        {"stock server runs the profile, no stack", LAUNCH_STOCK_DEDICATED, "main", "", 1, 31510, "packs/a:1", "",
         "+exec profiles/active.cfg"},
        {"dedicated server with the stack", LAUNCH_DEDICATED, "zmod", "dm2", 16, 31510, "packs/a:1,b:0,c:1", "",
         "+set game zmod +set dv_packdirs packs/a;c +set dv_profile profiles/active.cfg +set maxclients 16 +map dm2"},
        {"game folder with ';' left out", LAUNCH_LISTEN, "a;b", "dm1", 1, 31510, "", "",
         "+set dv_profile profiles/active.cfg +map dm1"},
        {"game folder and map with '\"' or '..' left out", LAUNCH_LISTEN, "a\"b", "../dm1", 2, 31510, "", "",
         "+set dv_profile profiles/active.cfg +set maxclients 2"},
        {"names that would add commands left out", LAUNCH_LISTEN, "x +exec y", "dm1 +quit", 1, 31510,
         "packs/ok:1,bad layer:1,$x:1,c+d:1", "", "+set dv_packdirs packs/ok +set dv_profile profiles/active.cfg"},
        {"extra arguments exactly as typed", LAUNCH_CLIENT, "ctf", "", 32, 31510, "", "+set name \"a b\"  +exec $my;x",
         "+set game ctf +set dv_profile profiles/active.cfg +set name \"a b\"  +exec $my;x"},
    };
    for (const command_case_t& c : cases) {
        SCOPED_TRACE(c.label);
        const launch_profile_t p = MakeProfile(c);
        char stock[16];
        char out[1280];
        ASSERT_TRUE(Launcher_BuildCommandLine(&p, LAUNCHER_PROFILE_NAME, stock, sizeof(stock), out, sizeof(out)));
        EXPECT_STREQ(out, c.expected);
        // Relies on the order of the mode constants: both server modes must be at or above
        // LAUNCH_DEDICATED, client and listen below it.
        EXPECT_STREQ(stock, c.mode >= LAUNCH_DEDICATED ? "dvded2" : "drovack");
    }
}

TEST(LauncherCommandLine, RefusesMissingArgumentsAndShortBuffers)
{
    launch_profile_t p;
    Feature_BuildPreset(&p, LAUNCH_CLIENT, PRESET_FULL);
    char stock[16], out[64];
    EXPECT_FALSE(Launcher_BuildCommandLine(nullptr, "x", stock, sizeof(stock), out, sizeof(out)));
    EXPECT_FALSE(Launcher_BuildCommandLine(&p, nullptr, stock, sizeof(stock), out, sizeof(out)));
    // A buffer size of zero is refused for either output, since not even a terminator would fit.
    EXPECT_FALSE(Launcher_BuildCommandLine(&p, "x", stock, 0, out, sizeof(out)));
    EXPECT_FALSE(Launcher_BuildCommandLine(&p, "x", stock, sizeof(stock), out, 0));
    // "+set dv_profile profiles/active.cfg" is 35 characters and needs its terminator.
    EXPECT_FALSE(Launcher_BuildCommandLine(&p, LAUNCHER_PROFILE_NAME, stock, sizeof(stock), out, 35));
    EXPECT_TRUE(Launcher_BuildCommandLine(&p, LAUNCHER_PROFILE_NAME, stock, sizeof(stock), out, 36));
    EXPECT_STREQ(out, "+set dv_profile profiles/active.cfg");
    // An unsafe or empty profile name is left out.
    EXPECT_TRUE(Launcher_BuildCommandLine(&p, "../x.cfg", stock, sizeof(stock), out, sizeof(out)));
    EXPECT_STREQ(out, "");
    char tiny[3];
    EXPECT_TRUE(Launcher_BuildCommandLine(&p, "", tiny, sizeof(tiny), out, sizeof(out)));
    // The program name is cut to fit, two characters and the terminator here, and the call still
    // succeeds; a short argument buffer makes it fail instead.
    EXPECT_STREQ(tiny, "dr");
}

TEST(LauncherCommandLine, PackDirsStopAtTheFirstNameThatDoesNotFit)
{
    launch_profile_t p;
    Feature_BuildPreset(&p, LAUNCH_CLIENT, PRESET_FULL);
    // Nine names of 60 characters: eight fit in 511 with their separators (8 * 61 - 1 = 487).
    for (int i = 0; i < 9; ++i) {
        // A letter and a number padded to 59 digits make 60 characters, and both tell the layers
        // apart: layer 0 is 'a' and ends in 0, layer 8 is 'i' and ends in 8.
        Com_sprintf(p.layer_names[i], PROFILE_NAME_SIZE, "%c%059d", 'a' + i, i);
        p.layer_enabled[i] = 1;
    }
    p.layer_count = 9;
    const std::string dirs = Profile_PackDirs(&p);
    EXPECT_EQ(dirs.size(), 487u);
    // The eighth name ends in 7. The ninth would bring the length to 487 + 61 = 548, and its
    // letter 'i' occurs in no other name.
    EXPECT_EQ(dirs.back(), '7');
    EXPECT_EQ(dirs.find('i'), std::string::npos);
}

TEST(LauncherCommandLine, SplitKeepsQuotedBlanksTogether)
{
    // Blanks and tabs part the words, and runs of them give no empty words. Quotes stay in the
    // word they hold together, and one left open runs to the end of the line.
    struct row_t {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {"+set name \"a b\" +x", {"+set", "name", "\"a b\"", "+x"}},
        {"+set v \"0.4.21\"", {"+set", "v", "\"0.4.21\""}},
        {"open \"quote to end", {"open", "\"quote to end"}},
    };
    for (const row_t& c : cases) EXPECT_EQ(Launcher_SplitCommandLine(c.line), c.words) << c.line;
}
