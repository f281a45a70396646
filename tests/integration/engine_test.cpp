// The real drovack_dvx as a dedicated server: console input, exit codes, argument limits,
// the start-up aliases, the configuration choice and its backup restore, the profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {
using dvxtest::RunEngine;
using dvxtest::ScratchDir;
using dvxtest::WriteSampleGame;

// Three words, to which the engine's own program name is added as argument 0, so the first word a
// test appends becomes argument 4.
const std::vector<std::string> kDedicated = {"+set", "dedicated", "1"};

// Binary mode and the stream's closing within the statement give a finished file of exactly the
// text's size, which the tests around the 64-byte limit depend on.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
using dvxtest::ReadFile;
// A configuration that prints its marker when executed, padded past 64 bytes.
std::string MarkedConfig(const std::string& marker)
{
    // The size is 110 bytes plus the marker, so "ran-dvx" gives 117. The padding is a // comment,
    // so the echo is the only command in it.
    return "echo " + marker + "\n// " + std::string(100, '-') + "\n";
}

// The first list is taken by value, so appending to it leaves the shared kDedicated unchanged for
// the other tests.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Engine, TypedCommandsRunAndQuitEndsWithZero)
{
    std::string dir = ScratchDir();
    WriteSampleGame(dir);
    // A variable's name typed alone prints its value, and an alias runs the text it was given. The
    // closing quit is what ends the process.
    auto r = RunEngine(dir, kDedicated, "echo hello world\nset foo 7\nfoo\nalias hi \"echo hi there\"\nhi\nquit\n");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("hello world"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"foo\" is \"7\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("hi there"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Drovack release 1.22.0-rc.2+"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("recursive shutdown"), std::string::npos) << r.output;
}

TEST(Engine, ErrorCommandEndsWithOne)
{
    std::string dir = ScratchDir();
    WriteSampleGame(dir);
    // No quit is typed, so the exit code has to come from the error command itself. The second
    // line shows that input queued behind the error is dropped.
    auto r = RunEngine(dir, kDedicated, "error boom\necho not reached\n");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("boom"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("not reached"), std::string::npos) << r.output;
}

TEST(Engine, ArgumentCountLimit)
{
    std::string dir = ScratchDir();
    WriteSampleGame(dir);
    // 49 words and the program name make 50 arguments: accepted; one more is refused.
    std::vector<std::string> args = kDedicated;
    while (args.size() < 48) args.push_back("x");
    args.push_back("+quit");
    auto ok = RunEngine(dir, args, "");
    EXPECT_EQ(ok.exit_code, 0) << ok.output;
    // Inserting behind the three dedicated words keeps +quit last and changes nothing but the
    // count: 50 words and the program name make 51.
    args.insert(args.begin() + 3, "x");
    auto refused = RunEngine(dir, args, "");
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_NE(refused.output.find("argc > MAX_NUM_ARGVS"), std::string::npos) << refused.output;
}

TEST(Engine, ArgumentLengthLimit)
{
    std::string dir = ScratchDir();
    WriteSampleGame(dir);
    auto ok = RunEngine(dir, With(kDedicated, {std::string(127, 'a'), "+quit"}), "");
    EXPECT_EQ(ok.exit_code, 0) << ok.output;
    // One character more than the accepted run. Start-up has to fail by itself here, since a quit
    // that was reached would give exit code 0.
    auto refused = RunEngine(dir, With(kDedicated, {std::string(128, 'a')}), "quit\n");
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    // The long word is number 4 because the program name is 0 and the dedicated words are 1 to 3.
    // The message quotes just its first 40 characters.
    EXPECT_NE(refused.output.find("command line argument 4 is too long (128 characters, the limit is 127): " +
                                  std::string(40, 'a') + "... Shorten it"),
              std::string::npos)
        << refused.output;
}

TEST(Engine, DedicatedStartRunsOnlyWithoutPlusCommands)
{
    std::string dir = ScratchDir();
    WriteSampleGame(dir);
    auto plain = RunEngine(dir, kDedicated, "quit\n");
    EXPECT_NE(plain.output.find("dedicated_start ran"), std::string::npos) << plain.output;
    // kDedicated already holds a +set, so the first run shows that sets do not count as plus
    // commands. Here +echo does, and dedicated_start must stay out.
    auto with = RunEngine(dir, With(kDedicated, {"+echo", "given"}), "quit\n");
    EXPECT_EQ(with.output.find("dedicated_start ran"), std::string::npos) << with.output;
    EXPECT_NE(with.output.find("given"), std::string::npos) << with.output;
}

TEST(Engine, ConfigurationChoice)
{
    struct row_t {
        const char* name;   // also the scratch sub-folder
        std::vector<std::pair<std::string, std::string>> files;
        std::string expect;
    };
    const std::string tiny(64, '/');   // 64 bytes: counts as missing
    // The rows go down the order of preference: dvx_config.cfg, then config.cfg, then
    // config.cfg.bak. With none of them present, the failure names config.cfg.
    const std::vector<row_t> rows = {
        {"main_file", {{"dvx_config.cfg", MarkedConfig("ran-dvx")}, {"config.cfg", MarkedConfig("ran-old")}}, "ran-dvx"},
        {"old_file", {{"dvx_config.cfg", tiny}, {"config.cfg", MarkedConfig("ran-old")}}, "ran-old"},
        {"old_backup", {{"config.cfg.bak", MarkedConfig("ran-oldbak")}}, "ran-oldbak"},
        {"nothing", {}, "couldn't exec config.cfg"},
    };
    for (const row_t& row : rows) {
        // Each row gets a folder of its own, so a configuration written for one row cannot satisfy
        // the next.
        std::string dir = ScratchDir() + "/" + row.name;
        WriteSampleGame(dir);
        for (const auto& [name, text] : row.files) WriteFile(dir + "/main/" + name, text);
        auto r = RunEngine(dir, kDedicated, "quit\n");
        EXPECT_NE(r.output.find(row.expect), std::string::npos) << row.name << "\n" << r.output;
        // A fallback is not a restore: even the old_backup row runs config.cfg.bak without
        // announcing that a file was put back.
        EXPECT_EQ(r.output.find("Restored empty/missing"), std::string::npos) << row.name;
    }
}

TEST(Engine, EmptyConfigurationIsRestoredFromItsBackup)
{
    std::string dir = ScratchDir();
    WriteSampleGame(dir);
    // 120 bytes of marked text, 2000 slashes and a line end make 2121 bytes. The slashes form a
    // comment line, so they add length without adding a command.
    std::string backup = MarkedConfig("ran-backup") + std::string(2000, '/') + "\n";
    // Exactly 64 bytes still counts as empty. One byte more would no longer be the limit case this
    // test starts from.
    WriteFile(dir + "/main/dvx_config.cfg", std::string(64, '/'));
    WriteFile(dir + "/main/dvx_config.cfg.bak", backup);
    auto r = RunEngine(dir, kDedicated, "quit\n");
    EXPECT_NE(r.output.find("Restored empty/missing dvx_config.cfg from dvx_config.cfg.bak."), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("ran-backup"), std::string::npos) << r.output;
    // The restored file must equal the backup in full, not merely run its first line, and the
    // backup's temporary copy must be gone afterwards.
    EXPECT_EQ(ReadFile(dir + "/main/dvx_config.cfg"), backup);
    EXPECT_FALSE(std::filesystem::exists(dir + "/main/dvx_config.cfg.tmp"));
}

TEST(Engine, FailedRestoreLeavesTheMainFileAsItWas)
{
    std::string dir = ScratchDir();
    WriteSampleGame(dir);
    // Five bytes count as missing, so a restore from the backup is attempted and then fails on the
    // folder below.
    WriteFile(dir + "/main/dvx_config.cfg", "short");
    WriteFile(dir + "/main/dvx_config.cfg.bak", MarkedConfig("ran-backup"));
    WriteFile(dir + "/main/config.cfg", MarkedConfig("ran-old"));
    // The temporary copy cannot be created where a folder stands.
    std::filesystem::create_directories(dir + "/main/dvx_config.cfg.tmp");
    auto r = RunEngine(dir, kDedicated, "quit\n");
    EXPECT_EQ(r.output.find("Restored empty/missing"), std::string::npos) << r.output;
    // After the failed restore the choice moves on to config.cfg; the dvx_config.cfg backup is not
    // executed in place.
    EXPECT_NE(r.output.find("ran-old"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(dir + "/main/dvx_config.cfg"), "short");
}

TEST(Engine, CommandLineSetsWinOverTheConfiguration)
{
    std::string dir = ScratchDir();
    WriteSampleGame(dir);
    // The two sets take only 34 bytes, so without the slashes the file would count as missing and
    // never run.
    WriteFile(dir + "/main/dvx_config.cfg", "set name fromconfig\nset rate 9000\n" + std::string(80, '/') + "\n");
    auto r = RunEngine(dir, With(kDedicated, {"+set", "name", "fromcli"}), "name\nrate\nquit\n");
    EXPECT_NE(r.output.find("\"name\" is \"fromcli\""), std::string::npos) << r.output;
    // The rate proves that the configuration was executed, so the name above was really overridden
    // and not just left unset by a skipped file.
    EXPECT_NE(r.output.find("\"rate\" is \"9000\""), std::string::npos) << r.output;
}

TEST(Engine, ProfileRunsAfterTheConfigurationAndIsThenProtected)
{
    std::string dir = ScratchDir();
    WriteSampleGame(dir);
    WriteFile(dir + "/main/dvx_config.cfg", "set who config\n" + std::string(80, '/') + "\n");
    std::filesystem::create_directories(dir + "/main/profiles");
    // The profile is 16 bytes and still has to run: the 64-byte rule of the main configuration
    // does not apply to it.
    WriteFile(dir + "/main/profiles/p.cfg", "set who profile\n");
    auto r = RunEngine(dir, With(kDedicated, {"+set", "dv_profile", "profiles/p.cfg"}),
                       "who\nset dv_profile other\nquit\n");
    // Both files set the same variable, so its final value tells which ran last.
    EXPECT_NE(r.output.find("\"who\" is \"profile\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("dv_profile is write protected."), std::string::npos) << r.output;

    // One path climbs out of the folder with "..", the other starts with a drive letter and colon.
    // Both are ignored with a warning that quotes the path.
    for (const char* unsafe : {"../evil.cfg", "c:evil.cfg"}) {
        auto refused = RunEngine(dir, With(kDedicated, {"+set", "dv_profile", unsafe}), "quit\n");
        EXPECT_NE(refused.output.find("WARNING: ignoring unsafe dv_profile path \"" + std::string(unsafe) + "\""),
                  std::string::npos)
            << refused.output;
    }
}

TEST(Engine, ConsoleLogKeepsInfoLines)
{
    std::string dir = ScratchDir();
    WriteSampleGame(dir);
    auto r = RunEngine(dir, With(kDedicated, {"+set", "logfile", "2"}), "echo into the log\nquit\n");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // RunEngine has returned with an exit code, so the process has ended and the log is read in
    // its final state.
    std::string log = ReadFile(dir + "/main/pelconsole.log");
    EXPECT_NE(log.find("into the log"), std::string::npos) << log;
    EXPECT_EQ(log.find("execing"), std::string::npos) << log;   // debug lines stay out
}

TEST(Engine, ConsoleLogMasksPasswords)
{
    std::string dir = ScratchDir();
    WriteSampleGame(dir);
    // The value would reach the log in two ways: as the printed value of the variable, and inside
    // ordinary echoed text that never names the variable.
    auto r = RunEngine(dir, With(kDedicated, {"+set", "logfile", "1", "+set", "rcon_password", "hunter2"}),
                       "rcon_password\necho typed hunter2 here\nquit\n");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string log = ReadFile(dir + "/main/pelconsole.log");
    // Finding this word shows that the echoed line was logged. The absent password is then a
    // masked word, not a dropped line.
    EXPECT_NE(log.find("typed"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

TEST(Engine, OversizedConfigurationIsNotExecuted)
{
    std::string dir = ScratchDir();
    WriteSampleGame(dir);
    // The file is 20 + 204800 + 1 = 204821 bytes, well over the 131072-byte buffer. The echo
    // stands first, so executing even a truncated beginning would print it.
    WriteFile(dir + "/main/dvx_config.cfg", "echo should-not-run\n" + std::string(200 * 1024, '/') + "\n");
    auto r = RunEngine(dir, kDedicated, "quit\n");
    // The text is matched only up to the bracket, which leaves the reported size unchecked.
    EXPECT_NE(r.output.find("Cmd_Exec_f: dvx_config.cfg ("), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("exceeds command buffer (131072 bytes); not executed"), std::string::npos);
    EXPECT_EQ(r.output.find("should-not-run"), std::string::npos);
}

TEST(Engine, FeaturesExportRunsInsteadOfTheEngine)
{
    // No sample game is written here, so the export has to work without a game folder.
    std::string dir = ScratchDir();
    auto to_file = RunEngine(dir, {"+set", "dedicated", "1", "--dump-features", "features.json"}, "");
    EXPECT_EQ(to_file.exit_code, 0) << to_file.output;
    // The release line, which a normal start prints, must be absent even though the dedicated
    // words come first on the command line.
    EXPECT_EQ(to_file.output.find("Drovack release"), std::string::npos) << to_file.output;
    EXPECT_NE(ReadFile(dir + "/features.json").find("\"features\""), std::string::npos);
    // An argument beginning with '-' is no file name: the export goes to standard output.
    auto to_stdout = RunEngine(dir, {"--dump-features", "-x"}, "");
    EXPECT_EQ(to_stdout.exit_code, 0);
    EXPECT_NE(to_stdout.output.find("\"features\""), std::string::npos);
}
}  // namespace
