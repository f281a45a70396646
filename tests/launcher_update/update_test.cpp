// The update check, download, verification and installation against a local HTTPS server,
// driven as the launcher window drives them; and the launcher's self-replacement end to end.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "launcher/update/update.h"
#include "tests/launcher_update/update_server.h"
#include "tests/launcher_update/zip_build.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {

using updatetest::Manifest;
using updatetest::Sha256Hex;
using updatetest::WriteBytes;

// Runs the updater against a local HTTPS server and checks the lines it would show as well as the
// files it leaves in the install and temporary folders. Most tests offer a package, check for it
// and install it, waiting for the updater to fall idle after each step because the work goes on in
// the background. Tests that alter the settings do so before the first call of State, which hands
// them to the updater. Time for the updater is this variable, moved by hand, so that no test has
// to sit out the check interval.
uint32_t g_now = 1000;
uint32_t TestClock(void*) { return g_now; }

// Gives the permission bits without the file type, or -1 when the path cannot be read, which
// equals no real mode.
int Mode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

// Leaves out names that start with a dot, and gives an empty list when the folder cannot be
// opened. The order is whatever readdir yields, so sort before comparing a whole list.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The packaged settings file differs from the installed one, which lets a test see whose text
// survived. Without the renderer the archive is well formed but incomplete.
std::string Package(bool renderer = true)
{
    std::vector<ziptest::entry_t> entries = {{"drovack_dvx", "engine v2", 8},
                                             {"dvx_launcher.ini", "packaged settings", 0},
                                             {"main/notes.txt", "new notes", 8}};
    if (renderer) entries.push_back({"ref_dvx.so", "renderer v2", 8});
    return ziptest::Build(entries);
}

class UpdateFlow : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = dvxtest::ScratchDir();
        mkdir((dir_ + "/server").c_str(), 0755);
        mkdir((dir_ + "/install").c_str(), 0755);
        mkdir((dir_ + "/tmp").c_str(), 0755);
        // The server folder must be there by now, since the server makes only www in it.
        server_ = std::make_unique<updatetest::UpdateServer>(dir_ + "/server");
        ASSERT_TRUE(server_->Started());
        WriteBytes(Install("drovack_dvx"), "engine v1");
        WriteBytes(Install("ref_dvx.so"), "renderer v1");
        WriteBytes(Install("dvx_launcher.ini"), "my settings");
        // The clock is a global, so a time moved by an earlier test in the same process has to be
        // put back.
        g_now = 1000;
        update_settings_t s = {};
        std::snprintf(s.manifest_url, sizeof s.manifest_url, "%s", server_->Url("manifest.json").c_str());
        std::snprintf(s.ca_file, sizeof s.ca_file, "%s", server_->CertFile().c_str());
        std::snprintf(s.install_dir, sizeof s.install_dir, "%s/install", dir_.c_str());
        std::snprintf(s.temp_dir, sizeof s.temp_dir, "%s/tmp", dir_.c_str());
        std::snprintf(s.current_version, sizeof s.current_version, "0.4.21");
        s.clock_ms = TestClock;
        settings_ = s;
    }
    void TearDown() override
    {
        // Shutting down here comes before the members are destroyed, while the line list that the
        // callbacks write to still exists. The state is null in tests that never asked for it or
        // when SetUp failed early.
        if (state_) Update_Shutdown(state_.get());
    }

    std::string Install(const std::string& name) const { return dir_ + "/install/" + name; }

    // Serves a package and the manifest that names it.
    void Offer(const std::string& package, const std::string& version = "0.5.0", long long bytes = 0,
               const std::string& digest = "")
    {
        // An empty digest stands for the package's true one; a test passes another to make
        // verification fail. With bytes at zero the manifest names no size.
        server_->Put("package.zip", package);
        server_->Put("manifest.json", Manifest(version, server_->Url("package.zip"),
                                                digest.empty() ? Sha256Hex(package) : digest, bytes));
    }

    update_state_t* State()
    {
        if (!state_) {
            state_ = std::make_unique<update_state_t>();
            update_ui_t ui = {};
            // The callbacks capture nothing and reach the line list through this pointer. Each
            // line gets its kind in front, so a button text and an info text can be told apart.
            ui.user = &lines_;
            ui.button = [](void* u, const char* text, bool, bool) {
                static_cast<std::vector<std::string>*>(u)->push_back(std::string("button: ") + text);
            };
            ui.info = [](void* u, const char* text) {
                static_cast<std::vector<std::string>*>(u)->push_back(std::string("info: ") + text);
            };
            ui.box = [](void* u, const char* title, const char* text, bool) {
                static_cast<std::vector<std::string>*>(u)->push_back(std::string("box: ") + title + ": " + text);
            };
            ui.restart = [](void* u, const char*) { static_cast<std::vector<std::string>*>(u)->push_back("restart"); };
            Update_Init(state_.get(), settings_, ui);
        }
        return state_.get();
    }

    void Check(bool forced)
    {
        Update_StartCheck(State(), forced);
        // A failed assertion here ends only this helper, and the calling test runs on.
        ASSERT_TRUE(Update_WaitIdle(State(), 60000));
    }
    void InstallNow()
    {
        // The tests call Check first, which fetches the manifest that names the package.
        Update_StartInstall(State(), false);
        ASSERT_TRUE(Update_WaitIdle(State(), 60000));
    }
    bool Shown(const std::string& line) const
    {
        // Searches all lines since the list was last cleared for an exact match, for messages that
        // others may have followed.
        for (const std::string& l : lines_)
            if (l == line) return true;
        return false;
    }
    std::string Last() const { return lines_.empty() ? "" : lines_.back(); }
    void ExpectInstallUntouched()
    {
        EXPECT_EQ(dvxtest::ReadFile(Install("drovack_dvx")), "engine v1");
        EXPECT_EQ(dvxtest::ReadFile(Install("ref_dvx.so")), "renderer v1");
        EXPECT_EQ(dvxtest::ReadFile(Install("dvx_launcher.ini")), "my settings");
        // A failed update must also remove its own download folder, not just spare the installed
        // files.
        EXPECT_TRUE(Names(dir_ + "/tmp").empty());
    }

    std::string dir_;
    std::unique_ptr<updatetest::UpdateServer> server_;
    update_settings_t settings_ = {};
    std::unique_ptr<update_state_t> state_;
    std::vector<std::string> lines_;
};

TEST_F(UpdateFlow, ManifestRefusalsAreShownForAForcedCheck)
{
    const std::string digest = Sha256Hex("x");
    const std::string url = server_->Url("package.zip");
    // Spaces after the closing brace change only the length, so the two texts lie on both sides of
    // the limit: a manifest of 200 bytes gets 16183 spaces to reach 16383, which is accepted,
    // while 16384 is refused. The shorter one is made first because the padding is then added to
    // the base text itself.
    std::string big = Manifest("0.5.0", url, digest);
    std::string fits = big + std::string(16383 - big.size(), ' ');
    big += std::string(16384 - big.size(), ' ');
    struct row_t {
        std::string manifest;
        const char* shown;
    };
    const row_t rows[] = {
        {Manifest("0.5.0", url, digest + "a"), "Manifest missing valid 64-char 'package_sha256'."},
        {Manifest("0.5.0", "ftp://127.0.0.1/package.zip", digest), "Manifest missing valid 'package_url'."},
        {big, "Response exceeds buffer size."},
    };
    // All rows and the good manifest after them go through one updater, so a refusal must not
    // spoil the next check.
    for (const row_t& row : rows) {
        server_->Put("manifest.json", row.manifest);
        Check(true);
        EXPECT_EQ(Last(), std::string("info: Could not check for updates: ") + row.shown);
        EXPECT_FALSE(State()->pending);
    }
    server_->Put("manifest.json", fits);
    Check(true);
    EXPECT_EQ(Last(), "info: Update available: DVX v0.5.0 - Fixes (Click 'Update to v...' above to install.)");
    EXPECT_TRUE(State()->pending);
}

TEST_F(UpdateFlow, UnforcedCheckPastTheIntervalGetsNotModified)
{
    // The offered version is the running one, so the check ends with nothing to install.
    Offer(Package(), "0.4.21");
    Check(false);
    EXPECT_EQ(Last(), "button: Up to date (v0.4.21)");
    // The stored tag is what lets the next check be answered with "not modified".
    EXPECT_NE(State()->etag[0], '\0');

    size_t shown = lines_.size();
    // One millisecond short of the interval the call must do nothing: no work begins and no line
    // is shown. The two added below bring the clock to one past the interval, and the check runs.
    g_now += UPDATE_CHECK_INTERVAL_MS - 1;
    Update_AutoCheck(State(), false);
    EXPECT_FALSE(State()->busy);
    EXPECT_EQ(lines_.size(), shown);

    g_now += 2;
    Update_AutoCheck(State(), false);
    ASSERT_TRUE(Update_WaitIdle(State(), 60000));
    // The quote closes the request in the server's log line and 304 is the status after it, which
    // proves that the second check was conditional.
    EXPECT_TRUE(server_->Logged("\" 304 "));
    EXPECT_EQ(Last(), "button: Up to date (v0.4.21)");

    // A forced check answers in an info line even when there is nothing new, where the unforced
    // ones ended with the button text.
    Check(true);
    EXPECT_EQ(Last(), "info: You are running the latest DVX release (v0.4.21).");
}

TEST_F(UpdateFlow, UntrustedCertificateFailsTheCheck)
{
    Offer(Package());
    // Without this file the server's self-signed certificate has no authority to vouch for it, so
    // the connection must fail before a manifest is read.
    settings_.ca_file[0] = '\0';
    Check(true);
    // Only the start is compared; the reason in brackets is left open.
    EXPECT_EQ(Last().rfind("info: Could not check for updates: Network request failed (", 0), 0u) << Last();
    EXPECT_EQ(dvxtest::ReadFile(Install("drovack_dvx")), "engine v1");
}

TEST_F(UpdateFlow, InstallReplacesProgramsAndKeepsTheSettingsFile)
{
    // The package's address redirects to where it lies.
    Offer(Package(), "0.5.0", (long long)Package().size());
    server_->Put("moved.zip.redirect", server_->Url("package.zip"));
    // This takes the place of the manifest from Offer, which names package.zip directly. Digest
    // and size remain those of the real package. They come from separate calls of Package, which
    // therefore has to build the same bytes each time.
    server_->Put("manifest.json", Manifest("0.5.0", server_->Url("moved.zip"), Sha256Hex(Package()),
                                           (long long)Package().size()));
    Check(true);
    ASSERT_TRUE(State()->pending);
    lines_.clear();
    InstallNow();
    EXPECT_EQ(dvxtest::ReadFile(Install("drovack_dvx")), "engine v2");
    EXPECT_EQ(dvxtest::ReadFile(Install("ref_dvx.so")), "renderer v2");
    // The fixture makes no main folder, so the installer has to create it.
    EXPECT_EQ(dvxtest::ReadFile(Install("main/notes.txt")), "new notes");
    EXPECT_EQ(dvxtest::ReadFile(Install("dvx_launcher.ini")), "my settings");
    EXPECT_EQ(Mode(Install("drovack_dvx")), 0755);
    EXPECT_EQ(Mode(Install("ref_dvx.so")), 0755);
    EXPECT_EQ(Mode(Install("main/notes.txt")), 0644);
    EXPECT_TRUE(Names(dir_ + "/tmp").empty());

    // Progress in order, without repeats of the download's own lines.
    std::vector<std::string> steps;
    // A line is kept only if its first 20 characters differ from those of the line kept before.
    // The download lines all begin with "info: Downloading DV", so just the first of them stays,
    // and here that one must already say 100%.
    for (const std::string& l : lines_)
        if (steps.empty() || steps.back().substr(0, 20) != l.substr(0, 20)) steps.push_back(l);
    const std::vector<std::string> expected = {
        "button: Updating...",
        "info: Starting DVX update...",
        "info: Downloading DVX v0.5.0... 100% (0 KB)",
        "info: Verifying SHA-256 DVX v0.5.0...",
        "info: Extracting update DVX v0.5.0...",
        "info: Installing files DVX v0.5.0...",
        "box: Drovack DVX Update: DVX has been updated to v0.5.0!\nThe launcher will now restart.",
        "restart",
    };
    EXPECT_EQ(steps, expected);
}

// The package is fetched into a folder of a fresh name that only this user may enter.
TEST_F(UpdateFlow, PackageWaitsInAPrivateFolder)
{
    const std::string package = Package();
    Offer(package);
    update_manifest_t record = {};
    char error[256] = {};
    int not_modified = 0, newer = 0;
    ASSERT_TRUE(Update_FetchManifest(settings_, nullptr, record.etag, sizeof record.etag, &not_modified, &record,
                                     &newer, error, sizeof error))
        << error;
    EXPECT_TRUE(newer);
    struct seen_t {
        std::string tmp;
        int mode = -1;
        std::string package;
    } seen;
    seen.tmp = dir_ + "/tmp";
    // The verifying step is the moment to look: the package is complete on disk, and after the
    // install its folder is gone. The lambda captures nothing, so its findings travel through the
    // user pointer.
    auto progress = [](void* user, int64_t, int64_t, const char* step) {
        auto* s = static_cast<seen_t*>(user);
        if (std::string(step) != "Verifying SHA-256") return;
        std::vector<std::string> names = Names(s->tmp);
        // Leaving here keeps the mode at -1 and the package text empty, so a missing, extra or
        // differently named folder fails the expectations below.
        if (names.size() != 1 || names[0].rfind("dvx_update_", 0) != 0) return;
        s->mode = Mode(s->tmp + "/" + names[0]);
        s->package = dvxtest::ReadFile(s->tmp + "/" + names[0] + "/update.zip");
    };
    char message[256] = {};
    EXPECT_TRUE(Update_Install(settings_, record, progress, &seen, message, sizeof message)) << message;
    // The owner alone may list, enter or write the folder.
    EXPECT_EQ(seen.mode, 0700);
    EXPECT_EQ(seen.package, package);
    EXPECT_TRUE(Names(dir_ + "/tmp").empty());
    EXPECT_EQ(dvxtest::ReadFile(Install("ref_dvx.so")), "renderer v2");
}

TEST_F(UpdateFlow, FailedInstallsLeaveTheInstallationAsItWas)
{
    const std::string package = Package();
    struct row_t {
        const char* what;
        std::string package;
        long long bytes;
        std::string digest;
        const char* message;
    };
    // Each row breaks one thing and leaves the rest valid. The size row announces one byte less
    // than is served, such as 499 for 500. The broken archive has a byte added at its end, but its
    // digest is taken with that byte, so it passes verification and fails only when the ZIP is
    // read.
    const row_t rows[] = {
        {"bad hash", package, 0, Sha256Hex("other"), "Download verification failed (SHA-256 mismatch)."},
        {"no renderer", Package(false), 0, "", "Update archive is missing drovack_dvx or ref_dvx.so."},
        {"larger than announced", package, (long long)package.size() - 1, "",
         "Download exceeds the allowed size"},
        {"broken archive", package + "x", 0, "", "Invalid ZIP directory footer."},
    };
    for (const row_t& row : rows) {
        Offer(row.package, "0.5.0", row.bytes, row.digest);
        lines_.clear();
        Check(true);
        InstallNow();
        std::string failed = std::string("info: Update failed: ") + row.message;
        bool found = false;
        // The failure line is not the last one, as the button text follows it, and it may go on
        // after the expected words, so every line is searched by its beginning.
        for (const std::string& l : lines_) found = found || l.rfind(failed, 0) == 0;
        EXPECT_TRUE(found) << row.what << ": " << Last();
        EXPECT_EQ(Last(), "button: Retry Update") << row.what;
        ExpectInstallUntouched();
        // A package with the wrong digest must be dropped before anything is unpacked from it.
        if (std::string(row.what) == "bad hash") {
            EXPECT_FALSE(Shown("info: Extracting update DVX v0.5.0..."));
        }
    }
    // Nothing is served as gone.zip, so the download itself fails and the digest is never
    // compared.
    server_->Put("manifest.json", Manifest("0.5.0", server_->Url("gone.zip"), Sha256Hex("x")));
    Check(true);
    InstallNow();
    EXPECT_TRUE(Shown("info: Update failed: Server returned HTTP 404."));
    ExpectInstallUntouched();
}

TEST_F(UpdateFlow, RunningEngineDefersAutomaticInstallAndRefusesManual)
{
    // A real program under the engine's name, running: it cannot be opened for writing.
    unlink(Install("drovack_dvx").c_str());
    // The fixture's text file was removed first because cp onto an existing file keeps that file's
    // mode, which has no execute bit. A new file takes the mode of the program copied.
    ASSERT_EQ(dvxtest::RunProgram("cp", dir_, {"/bin/sleep", Install("drovack_dvx")}, "").exit_code, 0);
    dvxtest::ProgramProcess engine(Install("drovack_dvx"), dir_, {"60"});
    // The file counts as in use only once the new process really runs it, which may be a moment
    // after the start.
    ASSERT_TRUE(dvxtest::Eventually([&] { return Update_FileInUse(Install("drovack_dvx").c_str()); }, 30));
    std::string engine_bytes = dvxtest::ReadFile(Install("drovack_dvx"));

    Offer(Package());
    settings_.auto_update = 1;
    // The update is found, but with the engine running it is put off instead of started, so the
    // updater falls idle with the deferred mark set.
    Check(false);
    EXPECT_TRUE(Shown("info: Update v0.5.0 is ready - close Drovack to install automatically (or click 'Update to "
                      "v0.5.0')."));
    EXPECT_TRUE(State()->deferred);
    EXPECT_FALSE(State()->busy);

    InstallNow();
    EXPECT_TRUE(Shown("info: Update failed: Please close Drovack before updating (if no window is visible, end the "
                      "drovack_dvx process)."));
    EXPECT_EQ(dvxtest::ReadFile(Install("drovack_dvx")), engine_bytes);

    // Turning automatic updates on again tries once more, and waits again while the engine runs.
    lines_.clear();
    Update_SetAutoUpdate(State(), false);
    // There is no wait after this call: the decision to put the install off must be made, and its
    // line shown, before it returns.
    Update_SetAutoUpdate(State(), true);
    EXPECT_EQ(Last(), "info: Update v0.5.0 is ready - close Drovack to install automatically (or click 'Update to "
                      "v0.5.0').");
    EXPECT_FALSE(State()->busy);
}

TEST_F(UpdateFlow, AutomaticInstallWaitsForTheLastStartedGame)
{
    Offer(Package());
    settings_.auto_update = 1;
    // Two games are counted as running. The first exit leaves one, so nothing may start; the
    // second leaves none and begins the install. The installed engine is a plain text file that no
    // process runs, so the count alone holds the update back.
    Update_GameStarted(State());
    Update_GameStarted(State());
    Check(true);
    EXPECT_TRUE(State()->deferred);
    Update_GameExited(State());
    EXPECT_FALSE(State()->busy);
    EXPECT_EQ(dvxtest::ReadFile(Install("drovack_dvx")), "engine v1");
    Update_GameExited(State());
    // The install set off by the last exit runs in the background, so the files can be compared
    // only after this wait.
    ASSERT_TRUE(Update_WaitIdle(State(), 60000));
    EXPECT_TRUE(Shown("info: Auto-updating to DVX v0.5.0..."));
    EXPECT_EQ(dvxtest::ReadFile(Install("drovack_dvx")), "engine v2");
    EXPECT_TRUE(State()->restarting);
}

// The launcher named by the settings is replaced only when the package's differs, and is
// moved back when its replacement cannot be written.
TEST_F(UpdateFlow, LauncherIsRenamedAsideOnlyWhenItChanges)
{
    const std::string launcher = Install("dvx_launcher");
    std::snprintf(settings_.launcher_path, sizeof settings_.launcher_path, "%s", launcher.c_str());
    struct row_t {
        const char* what;
        const char* packaged;
        bool blocked;   // something in the way of the new copy
        bool ok;
        const char* installed;
        bool aside;     // the old one left as .old for the next start
    };
    const row_t rows[] = {
        {"same launcher", "launcher v1", false, true, "launcher v1", false},
        {"new launcher", "launcher v2", false, true, "launcher v2", true},
        {"copy fails", "launcher v2", true, false, "launcher v1", false},
    };
    for (const row_t& row : rows) {
        // The rows share one installation, so each begins with the old launcher in place and no
        // copy set aside from the row before.
        WriteBytes(launcher, "launcher v1");
        unlink((launcher + ".old").c_str());
        if (row.blocked) {
            // A folder that is not empty can be neither opened for writing as a file nor deleted
            // by a plain unlink or rmdir, so the new launcher cannot be written under this name.
            mkdir((launcher + ".new").c_str(), 0755);
            WriteBytes(launcher + ".new/in the way", "x");
        }
        const std::string package = ziptest::Build(
            {{"drovack_dvx", "engine v2", 8}, {"ref_dvx.so", "renderer v2", 8}, {"dvx_launcher", row.packaged, 8}});
        // The record is filled in by hand and Update_Install called directly, without a manifest
        // or an updater state. The size stays zero, as none is announced.
        update_manifest_t record = {};
        std::snprintf(record.version, sizeof record.version, "0.5.0");
        std::snprintf(record.package_url, sizeof record.package_url, "%s", server_->Url("package.zip").c_str());
        std::snprintf(record.package_sha256, sizeof record.package_sha256, "%s", Sha256Hex(package).c_str());
        server_->Put("package.zip", package);
        char message[256] = {};
        EXPECT_EQ(Update_Install(settings_, record, nullptr, nullptr, message, sizeof message), row.ok)
            << row.what << ": " << message;
        if (!row.ok) {
            EXPECT_EQ(std::string(message).rfind("Could not install updated launcher (", 0), 0u) << message;
        }
        EXPECT_EQ(dvxtest::ReadFile(launcher), row.installed) << row.what;
        // Where no old copy should remain, this relies on a file that is not there reading as
        // empty text.
        EXPECT_EQ(dvxtest::ReadFile(launcher + ".old"), row.aside ? "launcher v1" : "") << row.what;
        if (row.blocked) {
            // The file has to go first, since rmdir removes only an empty folder.
            unlink((launcher + ".new/in the way").c_str());
            rmdir((launcher + ".new").c_str());
        }
    }
}

// The driver plays the launcher from the installation: it renames itself aside, installs the
// packaged launcher, restarts from its saved path, and the new one removes the old copies.
TEST_F(UpdateFlow, LauncherReplacesItselfAndCleansUpAtTheNextStart)
{
    const std::string launcher = Install("dvx_launcher");
    ASSERT_EQ(dvxtest::RunProgram("cp", dir_, {dvxtest::BinDir() + "/dvx_update_driver", launcher}, "").exit_code, 0);
    // Bytes added after the end of a Linux program do not stop it from running. The new launcher
    // is thus a working driver that still differs from the installed one, so it is replaced and
    // can be told apart afterwards.
    const std::string fresh = dvxtest::ReadFile(launcher) + "\nnewer launcher";
    // The next start must delete the first of these two and spare the second, whose name also
    // begins with .old but goes on without a dot.
    WriteBytes(launcher + ".old.4242", "left by an earlier update");
    WriteBytes(launcher + ".older", "not ours");
    std::vector<ziptest::entry_t> entries = {{"drovack_dvx", "engine v2", 8},
                                             {"ref_dvx.so", "renderer v2", 8},
                                             {"dvx_launcher", fresh, 8},
                                             {"dvx_launcher.ini", "packaged settings", 0}};
    Offer(ziptest::Build(entries));

    // The driver runs as its own process because it must rename and replace the very file it was
    // started from. It gets the fixture's settings on its command line and does the check, the
    // install and the restart in one run.
    dvxtest::run_result_t run = dvxtest::RunProgram(
        launcher, dir_,
        {"--manifest", settings_.manifest_url, "--ca", settings_.ca_file, "--install", settings_.install_dir, "--tmp",
         settings_.temp_dir, "install"},
        "", 120);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The two lines must follow each other directly and name the same path: execv keeps the
    // process and its output, so the second line comes from the new program started where the old
    // one was.
    EXPECT_NE(run.output.find("restart: " + launcher + "\nrestarted: " + launcher + "\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(dvxtest::ReadFile(launcher), fresh);
    EXPECT_EQ(Mode(launcher), 0755);
    EXPECT_EQ(dvxtest::ReadFile(Install("drovack_dvx")), "engine v2");
    EXPECT_EQ(dvxtest::ReadFile(Install("dvx_launcher.ini")), "my settings");
    std::vector<std::string> names = Names(dir_ + "/install");
    std::sort(names.begin(), names.end());
    // Both copies with .old are gone, the one this update set aside and the one with a number.
    // This package has no notes file, so there is no main folder either.
    EXPECT_EQ(names, (std::vector<std::string>{"drovack_dvx", "dvx_launcher", "dvx_launcher.ini", "dvx_launcher.older",
                                               "ref_dvx.so"}));
    EXPECT_TRUE(Names(dir_ + "/tmp").empty());
}

}  // namespace
