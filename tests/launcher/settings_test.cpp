// The settings file beside the launcher and the search for the game root.
#include <unistd.h>

#include "tests/launcher/launcher_fixture.h"

using launchertest::LauncherTest;
using launchertest::WriteText;

namespace {

// Runs body with the working folder set to folder, then goes back.
template <typename F>
void InFolder(const std::string& folder, F body)
{
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    body();
    std::filesystem::current_path(before);
}

}  // namespace

TEST_F(LauncherTest, SettingsFileLines)
{
    struct row_t {
        std::string text;
        bool root_read;
        const char* latest;
        int auto_update;
        const char* last_auto = "";
    } cases[] = {
        {root_ + "\nlatest_version=0.5.1\nauto_update=0\n", true, "0.5.1", 0},
        {root_ + "  \t\r\nLATEST_VERSION=v1.2\r\nAuto_Update=7\n", true, "v1.2", 1},
        {scratch_ + "/nomain\nauto_update=0\n", false, "", 0},   // no main/: no root, but the choice counts
        {root_ + "\nlatest_version=soon\n", true, "", 1},
        {"\nauto_update=0\n", false, "", 0},
        {"", false, "", 1},
        // A version the engine gets between double quotes must not be able to end them; the last
        // automatic install's is never passed on and is kept as it is.
        {root_ + "\nlatest_version=0.5.0-\" +echo PWNED \"\nlast_auto_version=0.5.0-\"\n", true, "", 1, "0.5.0-\""},
        {root_ + "\nlatest_version=0.5.0-a\x01b\nlast_auto_version=0.5.0-\x1b\n", true, "", 1},
        {root_ + "\nlatest_version=0.5.0-beta+2\nlast_auto_version=0.5.0\n", true, "0.5.0-beta+2", 1, "0.5.0"},
        // Escaped bytes; a backslash without two hex digits is itself; an escaped control byte is no version.
        {root_ + "\nlatest_version=0.5.0-rc\\x201\nlast_auto_version=0.5.0-a\\x5Cx41\\x20\n", true, "0.5.0-rc 1", 1,
         "0.5.0-a\\x41 "},
        {root_ + "\nlatest_version=0.5.0-a\\b\\x4\nlast_auto_version=0.5.0-\\x0a\n", true, "0.5.0-a\\b\\x4", 1},
    };
    for (const row_t& c : cases) {
        SCOPED_TRACE(c.text);
        launcher.settings = launcher_settings_t{};
        WriteText(bin_ + "/dvx_launcher.ini", c.text);
        char root[LAUNCHER_PATH_SIZE] = "";
        EXPECT_EQ(Settings_Read(root, sizeof(root)), c.root_read);
        if (c.root_read) {
            EXPECT_EQ(std::string(root), root_);
        }
        EXPECT_STREQ(launcher.settings.latest_version, c.latest);
        EXPECT_EQ(launcher.settings.auto_update, c.auto_update);
        EXPECT_STREQ(launcher.settings.last_auto_version, c.last_auto);
    }
}

TEST_F(LauncherTest, SettingsWriteAndTheOlderName)
{
    WriteText(bin_ + "/veyrune_launcher.ini", root_ + "\nauto_update=0\n");
    launcher.settings = launcher_settings_t{};
    char root[LAUNCHER_PATH_SIZE] = "";
    ASSERT_TRUE(Settings_Read(root, sizeof(root)));
    EXPECT_EQ(launcher.settings.auto_update, 0);
    Com_sprintf(launcher.settings.game_root, LAUNCHER_PATH_SIZE, "%s", root);
    Com_sprintf(launcher.settings.latest_version, LAUNCHER_VERSION_SIZE, "0.9.0");
    Settings_Write();
    EXPECT_EQ(dvxtest::ReadFile(bin_ + "/dvx_launcher.ini"), root_ + "\nlatest_version=0.9.0\nauto_update=0\n");
    EXPECT_EQ(dvxtest::ReadFile(bin_ + "/veyrune_launcher.ini"), root_ + "\nauto_update=0\n");

    // A root without main/ is not saved.
    Com_sprintf(launcher.settings.game_root, LAUNCHER_PATH_SIZE, "%s", scratch_.c_str());
    launcher.settings.latest_version[0] = '\0';
    launcher.settings.auto_update = 1;
    Settings_Write();
    EXPECT_EQ(dvxtest::ReadFile(bin_ + "/dvx_launcher.ini"), "\nauto_update=1\n");
}

// Every version kept in the settings reads back as it was written, whatever bytes it holds.
TEST_F(LauncherTest, SettingsKeepEveryRecordableVersionAsItIs)
{
    const char* versions[] = {"0.5.0-\"q", "0.5.0-a\\x41 ", "0.5.0-  ", "v0.5.0-\xc3\xa9 rc \\ 12345678901234",
                              "0.5.0-\"\\\" +echo \"x"};
    for (const char* version : versions) {
        SCOPED_TRACE(version);
        ASSERT_TRUE(Launcher_VersionIsRecordable(version));
        launcher.settings = launcher_settings_t{};
        Com_sprintf(launcher.settings.game_root, LAUNCHER_PATH_SIZE, "%s", root_.c_str());
        Com_sprintf(launcher.settings.last_auto_version, LAUNCHER_VERSION_SIZE, "%s", version);
        Com_sprintf(launcher.settings.latest_version, LAUNCHER_VERSION_SIZE, "%s", version);
        ASSERT_TRUE(Settings_Write());
        launcher.settings = launcher_settings_t{};
        char root[LAUNCHER_PATH_SIZE] = "";
        ASSERT_TRUE(Settings_Read(root, sizeof(root)));
        EXPECT_STREQ(launcher.settings.last_auto_version, version);
        EXPECT_STREQ(launcher.settings.latest_version, Launcher_VersionIsSafe(version) ? version : "");
    }
    for (const char* version : {"0.5.0-\x01", "0.5.0-x\x7f", "0.5.0-\n", "soon", "0.5.0-123456789012345678901234567"})
        EXPECT_FALSE(Launcher_VersionIsRecordable(version)) << version;
}

TEST_F(LauncherTest, GameRootSearchOrder)
{
    // Three roots: the saved one, the working folder and the launcher's folder's parent.
    const std::string saved = scratch_ + "/saved", work = scratch_ + "/work";
    std::filesystem::create_directories(saved + "/main");
    std::filesystem::create_directories(work + "/main");
    std::filesystem::create_directories(scratch_ + "/main");   // the parent of bin/
    std::filesystem::create_directories(scratch_ + "/nowhere");
    struct row_t {
        const char* label;
        std::string ini;
        std::string cwd;
        std::string found;
    } cases[] = {
        {"saved root first", saved + "\n", work, saved},
        {"then the working folder", scratch_ + "/nowhere\n", work, work},
        {"then the launcher's parent", "", scratch_ + "/nowhere", scratch_},
    };
    for (const row_t& c : cases) {
        SCOPED_TRACE(c.label);
        WriteText(bin_ + "/dvx_launcher.ini", c.ini);
        launcher.settings = launcher_settings_t{};
        InFolder(c.cwd, [] { Launcher_FindGameRoot(); });
        EXPECT_EQ(std::string(launcher.settings.game_root), c.found);
    }
    std::filesystem::create_directories(bin_ + "/main");   // the launcher's own folder before its parent
    launcher.settings = launcher_settings_t{};
    InFolder(scratch_ + "/nowhere", [] { Launcher_FindGameRoot(); });
    EXPECT_EQ(std::string(launcher.settings.game_root), bin_);
}

TEST(LauncherFiles, MakeDirsAndExistence)
{
    const std::string scratch = dvxtest::ScratchDir();
    Launcher_MakeDirs((scratch + "/a/b/c/").c_str());
    EXPECT_TRUE(Launcher_DirExists((scratch + "/a/b/c").c_str()));
    EXPECT_TRUE(Launcher_DirExists((scratch + "/a/b").c_str()));
    EXPECT_FALSE(Launcher_FileExists((scratch + "/a/b").c_str()));
    WriteText(scratch + "/f", "x");
    EXPECT_TRUE(Launcher_FileExists((scratch + "/f").c_str()));
    EXPECT_FALSE(Launcher_DirExists((scratch + "/f").c_str()));
    EXPECT_FALSE(Launcher_FileExists(""));
    EXPECT_FALSE(Launcher_DirExists(nullptr));
    Launcher_MakeDirs((scratch + "/f/under_a_file").c_str());   // errors are ignored
    EXPECT_FALSE(Launcher_DirExists((scratch + "/f/under_a_file").c_str()));
}
