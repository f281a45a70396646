// The dvx_launcher program in its test mode: it finds the sample game, builds each mode's
// command line, and starts the real engine on the sample game with the chosen profile.
#include <cstdlib>

#include "tests/launcher/launcher_fixture.h"
#include "tests/support/engine_run.h"

using launchertest::WriteText;

namespace {

// A game root holding the sample game and the launcher; the test file of its refreshes.
struct sample_install_t {
    std::string scratch, root, test_file;
};

sample_install_t SampleInstall()
{
    sample_install_t s;
    s.scratch = dvxtest::ScratchDir();
    s.root = s.scratch + "/game";
    s.test_file = s.scratch + "/refresh.txt";
    std::filesystem::create_directories(s.root + "/main");
    std::filesystem::copy_file(dvxtest::BinDir() + "/../sample/main/pak0.pak", s.root + "/main/pak0.pak");
    dvxtest::PlaceProgram("dvx_launcher", s.root);
    return s;
}

// Runs the placed launcher from a folder outside the game (it finds the game beside itself).
dvxtest::run_result_t RunLauncher(const sample_install_t& s, const std::vector<std::string>& actions,
                                  const std::string& input = "")
{
    setenv(LAUNCHER_TEST_ENV, s.test_file.c_str(), 1);
    setenv("DVX_LAUNCHER_HEADLESS", "1", 1);   // no window even where the tests run on a desktop
    dvxtest::run_result_t r = dvxtest::RunProgram(s.root + "/dvx_launcher", s.scratch, actions, input, 120);
    unsetenv("DVX_LAUNCHER_HEADLESS");
    unsetenv(LAUNCHER_TEST_ENV);
    return r;
}

std::string CommandLine(const sample_install_t& s)
{
    const std::string text = dvxtest::ReadFile(s.test_file);
    return text.substr(0, text.find('\n'));
}

}  // namespace

TEST(LauncherProgram, TestModeFindsTheSampleGameAndShowsEachModesCommand)
{
    const sample_install_t s = SampleInstall();
    struct row_t {
        std::vector<std::string> actions;
        const char* command;
        const char* profile_line;
    } cases[] = {
        {{}, "command: drovack_dvx +set dv_profile profiles/active.cfg", "// dv_meta target=0\n"},
        {{"map=box", "players=8", "port=27910"},
         "command: drovack_dvx +set dv_profile profiles/active.cfg +set maxclients 8 +set port 27910 +map box",
         "// dv_meta target=1\n"},
        {{"mode=1", "game=zmod", "port=31510", "map="},
         "command: dvded2_dvx -nocwdcheck +set game zmod +set dv_profile profiles/active.cfg +set maxclients 8",
         "// dv_meta target=2\n"},
        {{"mode=0", "game=main", "players=1"}, "command: drovack_dvx +set dv_profile profiles/active.cfg",
         "// dv_meta target=0\n"},
    };
    for (const row_t& c : cases) {
        SCOPED_TRACE(c.command);
        const dvxtest::run_result_t r = RunLauncher(s, c.actions);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(CommandLine(s), c.command);
        EXPECT_NE(dvxtest::ReadFile(s.test_file).find(c.profile_line), std::string::npos);
    }
    // Each run went on from the active profile the one before left; finding the root saved nothing.
    EXPECT_FALSE(std::filesystem::exists(s.root + "/dvx_launcher.ini"));

    const dvxtest::run_result_t r = RunLauncher(s, {"bogus"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output.rfind("Drovack Launcher: Unknown action \"bogus\".\n", 0), 0u) << r.output;
}

// Copies an earlier self-update renamed aside go at start, before anything else; other files
// that only look alike stay.
TEST(LauncherProgram, RemovesLaunchersLeftAsideByAnUpdateAtStart)
{
    const sample_install_t s = SampleInstall();
    const char* gone[] = {"dvx_launcher.old", "dvx_launcher.old.4242", "DVX_LAUNCHER.OLD.4242.3"};
    const char* kept[] = {"dvx_launcher.older", "dvx_launcher.old_notes", "drovack_dvx.old", "main/dvx_launcher.old"};
    for (const char* name : gone) WriteText(s.root + "/" + name, "old launcher");
    for (const char* name : kept) WriteText(s.root + "/" + name, "not ours");
    std::filesystem::create_directories(s.root + "/dvx_launcher.old.7");   // a folder is never removed

    const dvxtest::run_result_t r = RunLauncher(s, {"describe"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    for (const char* name : gone) EXPECT_FALSE(std::filesystem::exists(s.root + "/" + name)) << name;
    for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(s.root + "/" + name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(s.root + "/dvx_launcher.old.7"));
    EXPECT_TRUE(std::filesystem::exists(s.root + "/dvx_launcher"));
}

// With an update server named, the test mode checks at start like the window does: the update
// button reads "Checking updates..." until the answer, here a refused connection, puts it back.
TEST(LauncherProgram, ChecksForUpdatesAtStartWhenAServerIsNamed)
{
    const sample_install_t s = SampleInstall();
    setenv("DVX_MANIFEST_URL", "http://127.0.0.1:1/manifest.json", 1);
    const dvxtest::run_result_t r = RunLauncher(s, {"describe"});
    unsetenv("DVX_MANIFEST_URL");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const size_t checking = r.output.find("update button: Checking updates...\n");
    ASSERT_NE(checking, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("update button: Check Updates\n", checking), std::string::npos) << r.output;

    const dvxtest::run_result_t quiet = RunLauncher(s, {"describe"});
    EXPECT_EQ(quiet.output.find("update button:"), std::string::npos) << quiet.output;
}

// A launch runs the periodic update check; in test mode without a named server that check
// would ask the built-in one, so none runs.
TEST(LauncherProgram, TestModeLaunchAsksNoUpdateServerUnlessOneIsNamed)
{
    const sample_install_t s = SampleInstall();
    dvxtest::PlaceProgram("test_stub_engine", s.root, "drovack_dvx");
    WriteText(s.root + "/ref_dvx.so", "");
    const dvxtest::run_result_t r = RunLauncher(s, {"launch"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(s.root + "/stub_args.txt")) << r.output;
    EXPECT_EQ(r.output.find("update button:"), std::string::npos) << r.output;
}

TEST(LauncherProgram, TestModeLaunchWithoutGameFilesSaysSo)
{
    const sample_install_t s = SampleInstall();
    std::filesystem::remove(s.root + "/main/pak0.pak");
    const dvxtest::run_result_t r = RunLauncher(s, {"launch"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.rfind("Drovack Launcher: Drovack game files (main/pak0.pak) were not found in:\n" + s.root + "\n", 0),
              0u) << r.output;
}

TEST(LauncherProgram, StartsTheRealEngineOnTheSampleGameWithTheProfile)
{
    const sample_install_t s = SampleInstall();
    dvxtest::PlaceEngine(s.root);
    dvxtest::PlaceProgram("ref_dvx.so", s.root);
    dvxtest::PlaceProgram("rezud86_dvx.so", s.root);   // a client started without a map plays d1's
    // The engine inherits the launcher's standard input and output: it reads these commands as a
    // headless client and its answers come back through the launcher.
    const dvxtest::run_result_t r =
        RunLauncher(s, {"preset=2", "args=+set cl_headless 1", "launch"}, "dv_profile\ndv_zfar\nquit\n");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(CommandLine(s), "command: drovack_dvx +set dv_profile profiles/active.cfg +set cl_headless 1");
    // The full preset's draw distance reached the engine only through the profile it executed.
    EXPECT_NE(r.output.find("\"dv_profile\" is \"profiles/active.cfg\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"dv_zfar\" is \"32768\""), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(s.root + "/main/dvx_config.cfg"));   // written by the engine's quit
}

// The build lays itself out as a game root: the launcher started from the build's bin/, from a
// folder outside the game, finds the sample game in the parent of its own folder, with the files
// a launch asks for.
TEST(LauncherProgram, FoundInTheBuildItFindsTheSampleGame)
{
    const std::string scratch = dvxtest::ScratchDir();
    const std::string test_file = scratch + "/refresh.txt";
    setenv(LAUNCHER_TEST_ENV, test_file.c_str(), 1);
    setenv("DVX_LAUNCHER_HEADLESS", "1", 1);
    const dvxtest::run_result_t r = dvxtest::RunProgram(dvxtest::BinDir() + "/dvx_launcher", scratch, {}, "", 120);
    unsetenv("DVX_LAUNCHER_HEADLESS");
    unsetenv(LAUNCHER_TEST_ENV);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("were not found"), std::string::npos) << r.output;
    const std::string text = dvxtest::ReadFile(test_file);
    const size_t at = text.find("game root: ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string root = text.substr(at + 11, text.find('\n', at) - at - 11);
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::equivalent(root, dvxtest::BinDir() + "/..", ec)) << root;
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "/main/pak0.pak")) << root;
}
