// Game module binding: which module and interface is bound, the refusals with their messages,
// the feature bits, and unbinding.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/server/sv_test_env.h"

using namespace svtest;

namespace {

struct binding_case_t {
    const char* module;
    const char* extlimits;
    const char* expect_print;   // a line the binding prints, or ""
    const char* expect_drop;    // the drop error, or "" when the module binds
    int extended;
    bool level_mode;
};

const binding_case_t binding_cases[] = {
    {"ext_full", "1", "", "", 1, true},
    {"ext_full", "0", "", "", 0, false},   // the same file bound classically
    {"ext_nolevel", "1", "", "", 1, false},
    {"classic", "1",
     "dv_extlimits_game: game DLL does not export GetGameAPIEx (classic mod) - falling back to standard "
     "protocol 32.\n",
     "", 0, false},
    {"classic", "0", "", "", 0, false},
    {"ext_null", "1", "", "failed to load DVX game DLL", 0, false},
    {"ext_badversion", "1", "", "DVX game DLL is version 5 (size %d), expected 4", 0, false},
    {"ext_badsize", "1", "", "DVX game DLL is version 4 (size %d), expected 4", 0, false},
    {"classic_badversion", "0", "", "game is version 2, not 3", 0, false},
    {"classic_null", "0", "", "failed to load game DLL", 0, false},
    {"no_entries", "0", "", "failed to load game DLL", 0, false},
};

}  // namespace

TEST(GameBinding, EachModuleCaseBindsOrIsRefusedWithItsMessage)
{
    StartEngine();
    for (const auto& c : binding_cases) {
        SCOPED_TRACE(std::string(c.module) + " extlimits " + c.extlimits);
        Set("dv_extlimits_game", c.extlimits);
        UseModule(c.module);
        std::string drop;
        std::string out = Printed([&] { drop = DropText(SV_LoadGameModule); });
        if (c.expect_print[0]) {
            EXPECT_NE(out.find(c.expect_print), std::string::npos) << out;
        }
        // The refusals name the size the module answered, which is our own record's.
        int size = std::string(c.module) == "ext_badsize" ? GAME_API_EX_EXPORT_MIN_SIZE - 4 : GAME_API_EX_EXPORT_SIZE;
        char expected[128];
        std::snprintf(expected, sizeof expected, c.expect_drop, size);
        EXPECT_EQ(drop, expected);
        if (c.expect_drop[0]) {
            EXPECT_EQ(ge, nullptr);
            continue;
        }
        ASSERT_NE(ge, nullptr);
        EXPECT_EQ(svs.game.extended, c.extended);
        EXPECT_EQ(svs.game.set_level_mode != nullptr, c.level_mode);
        EXPECT_EQ(svs.game.client_ext_offset, c.extended ? GAME_CLIENT_EXT_OFFSET : 0);
        EXPECT_EQ(svs.game.limits.max_entities, c.extended ? 16384 : 0);
        SV_ShutdownGameModule();
        EXPECT_EQ(ge, nullptr);
    }
}

TEST(GameBinding, RefusedModuleIsReleasedSoTheNextGameCanBind)
{
    StartEngine();
    Set("dv_extlimits_game", "1");
    UseModule("ext_badversion");
    EXPECT_NE(DropText(SV_LoadGameModule), "");
    UseModule("ext_full");
    EXPECT_EQ(DropText(SV_LoadGameModule), "");
    EXPECT_NE(ge, nullptr);
    SV_ShutdownGameModule();
}

TEST(GameBinding, ModGameFolderNeverLoadsTheEnginesOwnModule)
{
    StartEngine();
    Set("dv_extlimits_game", "1");
    Set("game", "somemod");
    UseModule("ext_full");   // holds only rezud86_dvx.so
    EXPECT_EQ(DropText(SV_LoadGameModule), "failed to load game DLL");
    UseModule("classic");
    EXPECT_EQ(DropText(SV_LoadGameModule), "");
    EXPECT_EQ(svs.game.extended, 0);
    SV_ShutdownGameModule();
    Set("game", "");
}

// A mod's own classic module is looked for after the program's folder in the mod's game folder
// and its mod-stack folders under the base folder; never in the working folder or in main.
TEST(GameBinding, ModsOwnClassicModuleIsFoundInItsGameAndStackFolders)
{
    namespace fs = std::filesystem;
    std::string dir = StartEngine();
    // No game running, or the game folder changes below would wait for the next one; and the
    // main game's search list, whatever an earlier test left on it.
    FreshTestModule();
    FS_RebuildSearchPaths("");
    Set("dv_extlimits_game", "0");
    UseModule("ext_full");   // the program's folder holds only the engine's own module
    const fs::path classic = ModuleDir("classic") + "/rezud86.so";
    // The engine's folder is every later test's: a module left in main would be bound by any
    // classic game once an earlier test has put main on the game's part of the search list.
    struct Placed {
        std::vector<std::string> files;
        ~Placed()
        {
            std::error_code ignored;
            for (const std::string& file : files) fs::remove(file, ignored);
        }
    } placed;
    auto place = [&](const std::string& folder) {
        fs::create_directories(dir + "/" + folder);
        fs::copy_file(classic, dir + "/" + folder + "/rezud86.so", fs::copy_options::overwrite_existing);
        placed.files.push_back(dir + "/" + folder + "/rezud86.so");
    };

    place("mymod");
    Cvar_SetString("game", "mymod");
    EXPECT_EQ(DropText(SV_LoadGameModule), "");
    ASSERT_NE(ge, nullptr);
    EXPECT_EQ(svs.game.extended, 0);
    SV_ShutdownGameModule();

    fs::remove(dir + "/mymod/rezud86.so");
    place("stacked");
    Set("dv_packdirs", "stacked");
    Cvar_SetString("game", "othermod");   // the stack is applied with the new game folder
    EXPECT_EQ(DropText(SV_LoadGameModule), "");
    EXPECT_NE(ge, nullptr);
    SV_ShutdownGameModule();

    fs::remove(dir + "/stacked/rezud86.so");
    place(".");
    place("main");
    EXPECT_EQ(DropText(SV_LoadGameModule), "failed to load game DLL");
    EXPECT_EQ(ge, nullptr);
    Set("dv_packdirs", "");
    Cvar_SetString("game", "");
}

TEST(GameBinding, FeatureBitsArePrintedAndUnsupportedOnesReported)
{
    StartEngine();
    Set("dv_extlimits_game", "1");
    UseModule("ext_full");
    struct {
        const char* value;
        const char* line;
        int bits;
    } cases[] = {
        {"777", "Game features: pov all-disconnects team no-entities\n", 0x309},
        {"1024", "Game features not supported by this server: 1024\n", 0},
        {"9", "Game features: pov all-disconnects\n", 9},
        {"0", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Set("tm_features", c.value);
        std::string out = Printed(SV_LoadGameModule);
        if (c.line[0]) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("Game features"), std::string::npos) << out;
        }
        EXPECT_EQ(svs.game.features, c.bits);
        SV_ShutdownGameModule();
        EXPECT_EQ(Value("g_features"), 0);
        EXPECT_EQ(svs.game.features, 0);
    }
}

TEST(GameBinding, RebindShutsDownTheBoundModuleFirst)
{
    StartEngine();
    FreshTestModule();
    Set("dv_extlimits_game", "1");
    UseModule("ext_full");
    SV_LoadGameModule();
    int inits = Value("tm_inits");
    SV_LoadGameModule();
    EXPECT_EQ(Value("tm_shutdowns"), 1);
    EXPECT_EQ(Value("tm_inits"), inits + 1);
    Set("g_idle", "1");
    SV_ShutdownGameModule();
    EXPECT_EQ(Value("tm_shutdowns"), 2);
    EXPECT_EQ(Value("g_idle"), 0);
}

// The module folder stands for the program's own folder: it may be as long as the platform
// allows, well past the engine's game-folder paths.
TEST(GameBinding, ModuleLoadsFromAFolderOfAnyLength)
{
    namespace fs = std::filesystem;
    StartEngine();
    Set("dv_extlimits_game", "1");
    const std::string folder = dvxtest::ScratchDir() + "/" + std::string(150, 'p') + "/" + std::string(150, 'q');
    fs::create_directories(folder);
    fs::copy_file(ModuleDir("ext_full") + "/" + GAME_MODULE_FILE, folder + "/" + GAME_MODULE_FILE);
    const std::string saved = sv_module_dir;
    Com_sprintf(sv_module_dir, sizeof sv_module_dir, "%s", folder.c_str());
    ASSERT_EQ(std::string(sv_module_dir), folder);
    EXPECT_EQ(DropText(SV_LoadGameModule), "");
    EXPECT_NE(ge, nullptr);
    EXPECT_EQ(svs.game.extended, 1);
    SV_ShutdownGameModule();
    Com_sprintf(sv_module_dir, sizeof sv_module_dir, "%s", saved.c_str());
}

// A mod's game folder whose module path cannot fit the engine's path buffer stops the program
// with a message that names it, instead of being skipped in silence. The folder is "./" and the
// game name; "/rezud86.so" and the terminator leave it 115 characters.
TEST(GameBindingDeathTest, GameFolderTooLongForTheModuleIsFatal)
{
    StartEngine();
    Set("dv_extlimits_game", "0");
    UseModule("ext_full");   // the program's folder holds only the engine's own module
    struct {
        int name_length;
        bool fatal;
    } cases[] = {{113, false}, {114, true}, {115, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name_length);
        const std::string game(static_cast<std::size_t>(c.name_length), 'g');
        Cvar_SetString("game", game.c_str());
        ASSERT_EQ(std::string(Cvar_StringOf("gamedir")), game);
        if (c.fatal) {
            EXPECT_EXIT(SV_LoadGameModule(), testing::ExitedWithCode(1),
                        "game directory path is too long to load rezud86\\.so from: \"\\./g+\" \\(the limit is 116 "
                        "characters\\)");
        } else {
            EXPECT_EQ(DropText(SV_LoadGameModule), "failed to load game DLL");
        }
        EXPECT_EQ(ge, nullptr);
    }
    Cvar_SetString("game", "");
}
