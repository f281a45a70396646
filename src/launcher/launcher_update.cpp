// The launcher's updater: its settings filled from the launcher's own (running version, install
// folder, automatic updates, the program's saved path) and the one update state of the program.
#include "launcher/launcher.h"
#include "launcher/update/update.h"
#include "shared/version.h"

#include <cstdlib>
#include <cstring>

namespace {

update_state_t updates;
bool started = false;

// A manifest named the newest version: the engine is told it at its next start.
void KeepLatestVersion(void*, const char* version)
{
    if (!Launcher_VersionIsSafe(version)) return;
    Launcher_Format(launcher.settings.latest_version, sizeof(launcher.settings.latest_version), "%s", version);
    Settings_Write();
}

// Written before the install runs, so the restart after it already finds the version; one that
// cannot be written as it is never installs by itself.
bool KeepAutoInstall(void*, const char* version)
{
    if (!Launcher_VersionIsRecordable(version)) return false;
    Launcher_Format(launcher.settings.last_auto_version, sizeof(launcher.settings.last_auto_version), "%s", version);
    return Settings_Write();
}

}  // namespace

void Launcher_StartUpdates(const char* launcher_path, const update_ui_t& ui, bool check)
{
    update_settings_t settings{};
    Launcher_Format(settings.current_version, sizeof(settings.current_version), "%s", LAUNCHER_VERSION);
    Launcher_Format(settings.launcher_path, sizeof(settings.launcher_path), "%s", launcher_path ? launcher_path : "");
    Launcher_InstallDir(settings.install_dir, sizeof(settings.install_dir));
    settings.auto_update = launcher.settings.auto_update;
    Launcher_Format(settings.last_auto_version, sizeof(settings.last_auto_version), "%s",
                    launcher.settings.last_auto_version);
    // In test mode only an update server the test names is ever asked.
    const char* manifest = std::getenv("DVX_MANIFEST_URL");
    settings.offline = Launcher_TestFile() && !(manifest && *manifest);
    update_ui_t shown = ui;
    shown.latest_version = KeepLatestVersion;
    shown.auto_install = KeepAutoInstall;
    Update_Init(&updates, settings, shown);
    updates.running_games = launcher.running_games;
    started = true;
    if (check) Update_StartCheck(&updates, false);
}

void Launcher_StopUpdates()
{
    if (started) Update_Shutdown(&updates);
}

bool Launcher_UpdatesStarted() { return started; }

void Launcher_UpdateInstallDir()
{
    if (started) Launcher_InstallDir(updates.settings.install_dir, sizeof(updates.settings.install_dir));
}

update_state_t* Launcher_Updates() { return &updates; }
