// Launching against a stand-in engine that records its working folder and arguments.
#include <vector>

#include "tests/launcher/launcher_fixture.h"
#include "tests/support/engine_run.h"

namespace launchertest {

class LaunchTest : public LauncherTest {
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        // The launch refuses to start without this file, as MissingGameFilesStartNothing shows, so
        // it must be there before a test launches.
        WriteText(root_ + "/main/pak0.pak", "PACK");
    }
    // The stand-in under a program name in folder, with the renderer beside it when asked.
    void PlaceStub(const std::string& folder, const char* name, bool renderer = true)
    {
        // An existing folder is no error here, so a test may place several programs in the same
        // one.
        std::filesystem::create_directories(folder);
        dvxtest::PlaceProgram("test_stub_engine", folder, name);
        if (renderer) WriteText(folder + "/ref_dvx.so", "");
    }
    // The recorded lines once the started program has ended.
    std::vector<std::string> Recorded()
    {
        // Pumping lets the launcher notice that a game has ended and lower its count; the limit of
        // 600 rounds keeps a hung program from blocking the test for ever. A dedicated server is
        // not counted, so for it this loop ends at once and the wait for the file below does the
        // work.
        for (int i = 0; i < 600 && launcher.running_games > 0; ++i) Launcher_PumpMessages(100);
        std::vector<std::string> lines;
        const std::string file = root_ + "/stub_args.txt";
        // The file can exist before its first line is written, so the wait asks for content as
        // well.
        dvxtest::Eventually([&] { return std::filesystem::exists(file) && !dvxtest::ReadFile(file).empty(); }, 60);
        std::string text = dvxtest::ReadFile(file);
        size_t at = 0;
        while (at < text.size()) {
            // Without a final newline, end is npos: substr takes the rest and the position jumps
            // to the end of the text. With one, the position lands there by itself, so no empty
            // last line is added.
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
    // Returns what the launcher wrote to stderr, where its messages go in these tests; an empty
    // string means that it had no complaint. Whether the program started is left in started_.
    std::string Launch()
    {
        testing::internal::CaptureStderr();
        started_ = Launcher_Launch();
        return testing::internal::GetCapturedStderr();
    }
    bool started_ = false;
};

}  // namespace launchertest

using launchertest::LaunchTest;
using launchertest::WriteText;

TEST_F(LaunchTest, EngineStartsInTheRootWithTheVersionLast)
{
    PlaceStub(bin_, "drovack_dvx");
    Com_sprintf(launcher.profile.map, PROFILE_NAME_SIZE, "dm1");   // the fields make it a listen game
    launcher.profile.maxplayers = 8;
    EXPECT_EQ(Launch(), "");
    ASSERT_TRUE(started_);
    const std::vector<std::string> lines = Recorded();
    // With no newer version set, the last pair carries the launcher's own 0.4.21. The port is at
    // its default and gets no argument.
    const std::vector<std::string> expected = {"cwd=" + root_, "arg=+set", "arg=dv_profile", "arg=profiles/active.cfg",
        "arg=+set", "arg=maxclients", "arg=8", "arg=+map", "arg=dm1", "arg=+set", "arg=dvx_latest_version",
        "arg=0.4.21"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(launcher.running_games, 0);
    // The profile itself has changed: setting a map was enough to turn the client launch into a
    // listen game.
    EXPECT_EQ(launcher.profile.mode, LAUNCH_LISTEN);
    const std::string active = dvxtest::ReadFile(root_ + "/main/profiles/active.cfg");
    EXPECT_NE(active.find("// dv_meta target=1\n// dv_meta preset=2\n"), std::string::npos);
    EXPECT_NE(active.find("// dv_meta map=dm1\n"), std::string::npos);
    // The launch saved the settings with the root.
    EXPECT_EQ(dvxtest::ReadFile(bin_ + "/dvx_launcher.ini"), root_ + "\nauto_update=1\n");
}

// The newest version goes between double quotes: one that could end them is never passed, the
// launcher's own stands in.
TEST_F(LaunchTest, VersionThatCouldEndItsQuotesIsNotPassed)
{
    PlaceStub(bin_, "drovack_dvx");
    // A double quote, a newline and a carriage return are each tried, with text after them that
    // would act as a command of its own.
    const char* versions[] = {"0.5.0-\" +echo PWNED \"", "0.5.0-\n+echo", "0.5.0-\r+quit"};
    for (const char* version : versions) {
        SCOPED_TRACE(version);
        // The record of the previous round must go, or Recorded could return its lines before the
        // new program has written any.
        std::filesystem::remove(root_ + "/stub_args.txt");
        Com_sprintf(launcher.settings.latest_version, LAUNCHER_VERSION_SIZE, "%s", version);
        EXPECT_EQ(Launch(), "");
        ASSERT_TRUE(started_);
        const std::vector<std::string> expected = {"cwd=" + root_, "arg=+set", "arg=dv_profile",
            "arg=profiles/active.cfg", "arg=+set", "arg=dvx_latest_version", "arg=0.4.21"};
        EXPECT_EQ(Recorded(), expected);
    }
}

// The version is an argument of its own: a blank in it keeps it one argument, with no literal
// quotes for the engine to find unmatched.
TEST_F(LaunchTest, VersionWithABlankIsOneArgumentWithoutQuotes)
{
    PlaceStub(bin_, "drovack_dvx");
    Com_sprintf(launcher.settings.latest_version, LAUNCHER_VERSION_SIZE, "0.5.0-rc 1");
    EXPECT_EQ(Launch(), "");
    ASSERT_TRUE(started_);
    // The blank stays inside the last argument; a split would give "arg=0.5.0-rc" and "arg=1" as
    // two lines.
    const std::vector<std::string> expected = {"cwd=" + root_, "arg=+set", "arg=dv_profile", "arg=profiles/active.cfg",
        "arg=+set", "arg=dvx_latest_version", "arg=0.5.0-rc 1"};
    EXPECT_EQ(Recorded(), expected);
}

TEST_F(LaunchTest, KnownNewerVersionAndGameFolderProfiles)
{
    PlaceStub(root_, "drovack_dvx");   // found in the root when not beside the launcher
    std::filesystem::create_directories(root_ + "/ctf");
    // The leading "v" is passed on unchanged, as the last expected argument shows.
    Com_sprintf(launcher.settings.latest_version, LAUNCHER_VERSION_SIZE, "v0.5.0");
    Com_sprintf(launcher.profile.gamedir, PROFILE_NAME_SIZE, "ctf");
    Com_sprintf(launcher.profile.extra_args, PROFILE_ARGS_SIZE, "+set name \"a b\"");
    EXPECT_EQ(Launch(), "");
    ASSERT_TRUE(started_);
    const std::vector<std::string> lines = Recorded();
    // The extra arguments come before the version pair. Their quotes reach the program as typed,
    // so the name arrives as "a b" with its quotes, while the version gets none.
    const std::vector<std::string> expected = {"cwd=" + root_, "arg=+set", "arg=game", "arg=ctf", "arg=+set",
        "arg=dv_profile", "arg=profiles/active.cfg", "arg=+set", "arg=name", "arg=\"a b\"", "arg=+set",
        "arg=dvx_latest_version", "arg=v0.5.0"};
    EXPECT_EQ(lines, expected);
    // With a game folder set, the profile is written there and in main as well.
    EXPECT_TRUE(std::filesystem::exists(root_ + "/ctf/profiles/active.cfg"));
    EXPECT_TRUE(std::filesystem::exists(root_ + "/main/profiles/active.cfg"));
}

TEST_F(LaunchTest, DedicatedServerGetsNoCwdCheckAndIsNotCounted)
{
    PlaceStub(root_, "dvded2", false);   // no renderer needed by a server
    launcher.profile.mode = LAUNCH_DEDICATED;
    launcher.profile.port = 27910;
    EXPECT_EQ(Launch(), "");
    ASSERT_TRUE(started_);
    EXPECT_EQ(launcher.running_games, 0);
    // The extra flag comes first and there is no version pair at the end. The 32 players come from
    // the profile's default, which differs from the 1 that would be left out.
    const std::vector<std::string> expected = {"cwd=" + root_, "arg=-nocwdcheck", "arg=+set", "arg=dv_profile",
        "arg=profiles/active.cfg", "arg=+set", "arg=maxclients", "arg=32", "arg=+set", "arg=port", "arg=27910"};
    EXPECT_EQ(Recorded(), expected);
    // The preview puts the program's name before the same arguments that the server has just
    // recorded.
    EXPECT_EQ(Launcher_CommandPreview(),
              "dvded2 -nocwdcheck +set dv_profile profiles/active.cfg +set maxclients 32 +set port 27910");
}

TEST_F(LaunchTest, MissingGameFilesStartNothing)
{
    // The engine and its renderer are in place, so the missing game file alone must stop the
    // launch.
    PlaceStub(bin_, "drovack_dvx");
    std::filesystem::remove(root_ + "/main/pak0.pak");
    const std::string said = Launch();
    EXPECT_FALSE(started_);
    EXPECT_EQ(said, "Drovack Launcher: Drovack game files (main/pak0.pak) were not found in:\n" + root_ +
                        "\n\nClick 'Browse...' and select your Drovack install folder (the folder that contains "
                        "'main/pak0.pak'), or extract all files from DVX.zip directly into your Drovack folder.\n");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/stub_args.txt"));
    // The game files are checked before the profile is written, so a refused launch leaves no
    // profile behind.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/main/profiles/active.cfg"));
}

TEST_F(LaunchTest, MissingProgramOrRendererStartNothing)
{
    // Each row places at most one program, picks a mode and gives the start of the expected
    // message; some messages go on with a path, so the rest is not compared.
    struct row_t {
        int mode;
        const char* placed;   // program placed beside the launcher, without its renderer
        const char* said;
    } cases[] = {
        {LAUNCH_CLIENT, nullptr, "Drovack Launcher: Could not find drovack_dvx next to dvx_launcher or in your Game Folder."},
        {LAUNCH_CLIENT, "drovack_dvx", "Drovack Launcher: Missing ref_dvx.so next to "},
        {LAUNCH_DEDICATED, nullptr, "Drovack Launcher: Executable not found:\n"},
        {LAUNCH_DEDICATED, "drovack_dvx", "Drovack Launcher: Executable not found:\n"},   // the engine is no server
    };
    for (const row_t& c : cases) {
        SCOPED_TRACE(c.said);
        // Empties the launcher's folder so that a program placed for an earlier row cannot be
        // found in this one.
        std::filesystem::remove_all(bin_);
        std::filesystem::create_directories(bin_);
        if (c.placed) PlaceStub(bin_, c.placed, false);
        launcher.profile.mode = c.mode;
        const std::string said = Launch();
        EXPECT_FALSE(started_);
        // rfind from position 0 can match nowhere but at the start, which makes this a prefix
        // test.
        EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
        EXPECT_FALSE(std::filesystem::exists(root_ + "/stub_args.txt"));
    }
}

TEST_F(LaunchTest, ExecutableSearchOrderAndInstallFolder)
{
    char found[LAUNCHER_PATH_SIZE];
    EXPECT_FALSE(Launcher_FindExecutable(LAUNCH_DEDICATED, found, sizeof(found)));
    // A failed search still fills the buffer, with the dvded2_dvx path beside the launcher.
    EXPECT_EQ(std::string(found), bin_ + "/dvded2_dvx");
    PlaceStub(root_, "dvded2", false);
    ASSERT_TRUE(Launcher_FindExecutable(LAUNCH_DEDICATED, found, sizeof(found)));
    EXPECT_EQ(std::string(found), root_ + "/dvded2");
    PlaceStub(root_, "dvded2_dvx", false);
    ASSERT_TRUE(Launcher_FindExecutable(LAUNCH_DEDICATED, found, sizeof(found)));
    // With both names in the root, a dedicated launch prefers dvded2_dvx to the stock dvded2.
    EXPECT_EQ(std::string(found), root_ + "/dvded2_dvx");
    PlaceStub(bin_, "dvded2", false);
    ASSERT_TRUE(Launcher_FindExecutable(LAUNCH_STOCK_DEDICATED, found, sizeof(found)));
    EXPECT_EQ(std::string(found), root_ + "/dvded2");   // the root's stock server first

    char install[LAUNCHER_PATH_SIZE];
    // Neither folder holds drovack_dvx yet, so the launcher's own folder is the answer. An engine
    // in the root alone moves it there, and one beside the launcher takes it back; the server
    // programs placed above do not count.
    Launcher_InstallDir(install, sizeof(install));
    EXPECT_EQ(std::string(install), bin_);
    PlaceStub(root_, "drovack_dvx", false);
    Launcher_InstallDir(install, sizeof(install));
    EXPECT_EQ(std::string(install), root_);
    PlaceStub(bin_, "drovack_dvx", false);
    Launcher_InstallDir(install, sizeof(install));
    EXPECT_EQ(std::string(install), bin_);
}

TEST_F(LaunchTest, TwoEnginesCountTwoRunningGames)
{
    // A stand-in that waits for a file before it ends keeps both engines running together.
    WriteText(bin_ + "/drovack_dvx", "#!/bin/sh\nwhile [ ! -e release ]; do sleep 0.05; done\n");
    // The script was written as a plain file and needs the execute bit before it can be started.
    std::filesystem::permissions(bin_ + "/drovack_dvx", std::filesystem::perms::owner_all);
    WriteText(bin_ + "/ref_dvx.so", "");
    ASSERT_EQ(Launch(), "");
    ASSERT_EQ(Launch(), "");
    EXPECT_EQ(launcher.running_games, 2);
    // A pump while both scripts still wait must not lower the count.
    Launcher_PumpMessages(0);
    EXPECT_EQ(launcher.running_games, 2);
    // The scripts look for "release" by a relative name, which works because the engine starts
    // with the root as its working folder.
    WriteText(root_ + "/release", "");
    // The condition pumps messages itself, since the count falls as the launcher handles the ended
    // programs.
    EXPECT_TRUE(dvxtest::Eventually([] { Launcher_PumpMessages(10); return launcher.running_games == 0; }, 60));
}

TEST_F(LaunchTest, ProgramThatCannotStartIsReported)
{
    WriteText(bin_ + "/drovack_dvx", "not a program");
    // With no execute bit set, the system refuses to run the file with EACCES, the error 13 in the
    // expected message.
    std::filesystem::permissions(bin_ + "/drovack_dvx", std::filesystem::perms::owner_read);
    WriteText(bin_ + "/ref_dvx.so", "");
    const std::string said = Launch();
    EXPECT_FALSE(started_);
    EXPECT_EQ(said, "Drovack Launcher: Failed to launch " + bin_ + "/drovack_dvx (error 13: Permission denied).\n");
    // A start that fails must not be counted, or the launcher would wait for a game that never
    // ends.
    EXPECT_EQ(launcher.running_games, 0);
    // The profile files were written before the start failed.
    EXPECT_TRUE(std::filesystem::exists(root_ + "/main/profiles/active.cfg"));
}
