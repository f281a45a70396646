// The window's fields without a window: the mode they give, the mode choice, and the test
// mode's refresh file.
#include <cstdlib>

#include "tests/launcher/launcher_fixture.h"

using launchertest::LauncherTest;

TEST_F(LauncherTest, FieldsGiveTheMode)
{
    // The map field decides between client and listen: a map makes it listen, an empty field makes
    // it client. A server mode ignores the map, and the stock server is folded into the dedicated
    // one.
    struct row_t {
        int mode;
        const char* map;
        int read;
    } cases[] = {
        {LAUNCH_CLIENT, "dm1", LAUNCH_LISTEN},   {LAUNCH_LISTEN, "", LAUNCH_CLIENT},
        {LAUNCH_DEDICATED, "", LAUNCH_DEDICATED}, {LAUNCH_STOCK_DEDICATED, "dm1", LAUNCH_DEDICATED},
    };
    for (const row_t& c : cases) {
        // Profile_ReadControls overwrites the mode in place, so each case has to set it again.
        launcher.profile.mode = c.mode;
        Com_sprintf(launcher.profile.map, PROFILE_NAME_SIZE, "%s", c.map);
        Profile_ReadControls();
        EXPECT_EQ(launcher.profile.mode, c.read) << c.mode << " " << c.map;
    }
}

TEST_F(LauncherTest, ModeChoiceSavesTheActiveProfile)
{
    // The argument is the position in the mode choice, not a LAUNCH_ value: entry 1 is the server,
    // saved as target=2.
    Launcher_SelectMode(1);
    EXPECT_EQ(launcher.profile.mode, LAUNCH_DEDICATED);
    EXPECT_NE(dvxtest::ReadFile(root_ + "/main/profiles/active.cfg").find("// dv_meta target=2\n"), std::string::npos);
    EXPECT_EQ(launcher.info.rfind("Base Mod 'main': ", 0), 0u) << launcher.info;
    Com_sprintf(launcher.profile.map, PROFILE_NAME_SIZE, "dm1");
    // Entry 0 covers both client and listen; the map set just before makes it listen.
    Launcher_SelectMode(0);
    EXPECT_EQ(launcher.profile.mode, LAUNCH_LISTEN);
}

TEST_F(LauncherTest, RefreshWritesThePreviewAndProfileInTestMode)
{
    const std::string file = scratch_ + "/refresh.txt";
    Launcher_RefreshUi();   // not in test mode: nothing written
    EXPECT_FALSE(std::filesystem::exists(file));
    // The variable's value is the path of the file to write.
    setenv(LAUNCHER_TEST_ENV, file.c_str(), 1);
    launcher.profile.mode = LAUNCH_STOCK_DEDICATED;   // shown as the one server entry
    Launcher_RefreshUi();
    // Removed before the checks so that later tests in this process don't run in test mode.
    unsetenv(LAUNCHER_TEST_ENV);
    const std::string text = dvxtest::ReadFile(file);
    EXPECT_EQ(text.rfind("command: dvded2_dvx -nocwdcheck +set dv_profile profiles/active.cfg +set maxclients 32\n"
                         "// Drovack Extended Launcher Profile (valid Vortan/Drovack cfg)\n// dv_meta schema=2\n"
                         "// dv_meta target=2\n", 0), 0u) << text;
    EXPECT_EQ(launcher.preview, "dvded2_dvx -nocwdcheck +set dv_profile profiles/active.cfg +set maxclients 32");
}
