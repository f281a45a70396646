// The launcher's automatic updates against a local HTTPS server: what it keeps in its settings
// from a manifest, and that a version installs by itself at most once, across the restart.
#include <memory>

#include "launcher/update/update.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher_update/update_server.h"
#include "tests/launcher_update/zip_build.h"

namespace launchertest {

class AutoUpdateTest : public LauncherTest {
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        std::filesystem::create_directories(scratch_ + "/server");
        std::filesystem::create_directories(scratch_ + "/tmp");
        server_ = std::make_unique<updatetest::UpdateServer>(scratch_ + "/server");
        ASSERT_TRUE(server_->Started());
        setenv("DVX_MANIFEST_URL", server_->Url("manifest.json").c_str(), 1);
        WriteText(bin_ + "/drovack_dvx", "engine v1");   // the launcher's folder is the install folder
        WriteText(bin_ + "/ref_dvx.so", "renderer v1");
        restarts_ = 0;
    }
    void TearDown() override
    {
        Launcher_StopUpdates();
        unsetenv("DVX_MANIFEST_URL");
        LauncherTest::TearDown();
    }
    // The manifest names version and a package of a new engine that leaves our own version as it is.
    void Offer(const std::string& version, const std::string& manifest_version = "")
    {
        const std::string package =
            ziptest::Build({{"drovack_dvx", "engine " + version, 8}, {"ref_dvx.so", "renderer " + version, 8}});
        server_->Put("package.zip", package);
        server_->Put("manifest.json", updatetest::Manifest(manifest_version.empty() ? version : manifest_version,
                                                           server_->Url("package.zip"),
                                                           updatetest::Sha256Hex(package)));
    }
    // A start of the launcher: its settings from the file, its updater afresh, one check.
    update_state_t* StartAndCheck()
    {
        Launcher_StopUpdates();
        launcher.settings = launcher_settings_t{};
        Settings_Read(launcher.settings.game_root, sizeof(launcher.settings.game_root));
        update_ui_t ui{};
        ui.restart = [](void*, const char*) { restarts_++; };
        Launcher_StartUpdates("", ui, false);
        update_state_t* st = Launcher_Updates();
        Com_sprintf(st->settings.ca_file, sizeof(st->settings.ca_file), "%s", server_->CertFile().c_str());
        Com_sprintf(st->settings.temp_dir, sizeof(st->settings.temp_dir), "%s/tmp", scratch_.c_str());
        Update_StartCheck(st, false);
        EXPECT_TRUE(Update_WaitIdle(st, 60000));
        return st;
    }
    std::string Engine() const { return dvxtest::ReadFile(bin_ + "/drovack_dvx"); }

    std::unique_ptr<updatetest::UpdateServer> server_;
    static inline int restarts_ = 0;
};

}  // namespace launchertest

using launchertest::AutoUpdateTest;
using launchertest::WriteText;

// A package that does not raise our own version would otherwise install and restart for ever.
TEST_F(AutoUpdateTest, VersionInstallsByItselfOnceAcrossTheRestart)
{
    Settings_Write();
    Offer("0.5.0");
    StartAndCheck();
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(Engine(), "engine 0.5.0");
    EXPECT_NE(dvxtest::ReadFile(bin_ + "/dvx_launcher.ini").find("\nlast_auto_version=0.5.0\n"), std::string::npos);

    // The restarted launcher sees the same offer: it shows it and leaves it to the user.
    WriteText(bin_ + "/drovack_dvx", "engine v1");
    update_state_t* st = StartAndCheck();
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(Engine(), "engine v1");
    EXPECT_TRUE(st->pending);
    Update_StartInstall(st, false);   // the user's own update still installs
    ASSERT_TRUE(Update_WaitIdle(st, 60000));
    EXPECT_EQ(restarts_, 2);
    EXPECT_EQ(Engine(), "engine 0.5.0");

    // The next version installs by itself again, once.
    Offer("0.5.1");
    StartAndCheck();
    EXPECT_EQ(restarts_, 3);
    EXPECT_EQ(Engine(), "engine 0.5.1");
    StartAndCheck();
    EXPECT_EQ(restarts_, 3);
}

// Every version a manifest may name is kept as it is across the restart, however odd its text,
// so that it installs by itself once; one with a control byte cannot be kept and never installs
// by itself (the user's own update still does).
TEST_F(AutoUpdateTest, OddVersionsInstallByThemselvesOnceAcrossTheRestart)
{
    struct row_t {
        const char* json;      // as the manifest writes it
        const char* version;   // as the launcher reads it
        int restarts;
    } rows[] = {
        {"0.5.0-\\\"q", "0.5.0-\"q", 1},
        {"0.5.0-a\\\\x41 ", "0.5.0-a\\x41 ", 1},
        {"v0.5.0-\xc3\xa9 rc 123456789012345678", "v0.5.0-\xc3\xa9 rc 123456789012345678", 1},   // the longest
        {"0.5.0-\x07", "0.5.0-\x07", 0},
        {"0.5.0-x\x7f", "0.5.0-x\x7f", 0},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.json);
        launcher.settings = launcher_settings_t{};
        launcher.settings.auto_update = 1;
        Settings_Write();
        restarts_ = 0;
        WriteText(bin_ + "/drovack_dvx", "engine v1");
        Offer("0.5.0", row.json);
        update_state_t* st = StartAndCheck();
        EXPECT_STREQ(st->pending_record.version, row.version);
        EXPECT_EQ(restarts_, row.restarts);
        EXPECT_EQ(Engine(), row.restarts ? "engine 0.5.0" : "engine v1");
        if (row.restarts) {
            EXPECT_STREQ(launcher.settings.last_auto_version, row.version);
        }
        // The restarted launcher reads the version back and leaves the offer to the user.
        for (int start = 0; start < 3; start++) StartAndCheck();
        EXPECT_EQ(restarts_, row.restarts);
        EXPECT_STREQ(launcher.settings.last_auto_version, row.restarts ? row.version : "");
        EXPECT_TRUE(Launcher_Updates()->pending);
    }
}

// The engine gets the newest version between double quotes: a manifest's version that could end
// them, or that holds a control byte, is not kept (nor installed by itself).
TEST_F(AutoUpdateTest, ManifestVersionThatCouldEndItsQuotesIsNotKept)
{
    launcher.settings.auto_update = 0;
    Settings_Write();
    struct row_t {
        const char* json;   // as the manifest writes it
        const char* kept;
    } rows[] = {
        {"0.5.0-\\\" +echo PWNED \\\"", ""},
        {"0.5.0-\x01+echo", ""},
        {"0.5.0-beta", "0.5.0-beta"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.json);
        launcher.settings.latest_version[0] = '\0';
        Settings_Write();
        Offer("0.5.0", row.json);
        StartAndCheck();
        EXPECT_STREQ(launcher.settings.latest_version, row.kept);
        EXPECT_EQ(dvxtest::ReadFile(bin_ + "/dvx_launcher.ini").find("PWNED"), std::string::npos);
    }
}
