// The window's handling of its fields that needs no window: the profile taken from the fields,
// the refresh that fills them, the mode choice and a newly chosen game root. In test mode a
// refresh also writes the command preview and the profile to the test file.
#include <cstdio>
#include <string>

#include "launcher/launcher.h"
#include "shared/shared.h"

void Profile_ReadControls()
{
    launch_profile_t& p = launcher.profile;
    if (p.mode != LAUNCH_DEDICATED && p.mode != LAUNCH_STOCK_DEDICATED)
        p.mode = p.map[0] ? LAUNCH_LISTEN : LAUNCH_CLIENT;
    else
        p.mode = LAUNCH_DEDICATED;   // the window offers one server entry
    Feature_NormalizeProfile(&p);
    launcher.preview = Launcher_CommandPreview();
}

void Launcher_RefreshUi()
{
    launch_profile_t& p = launcher.profile;
    if (p.mode == LAUNCH_STOCK_DEDICATED) p.mode = LAUNCH_DEDICATED;
    launcher.launch_label = p.mode == LAUNCH_DEDICATED ? "START SERVER" : "LAUNCH GAME";
    launcher.preview = Launcher_CommandPreview();
    if (launcher_window.refresh) launcher_window.refresh();
    Launcher_TestDump();
}

void Launcher_TestDump()
{
    const char* file = Launcher_TestFile();
    if (!file) return;
    // Written aside and renamed over, so that a reader never meets the file half written.
    const std::string temporary = std::string(file) + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "command: %s\n", launcher.preview.c_str());
    Profile_WriteStream(&launcher.profile, f);
    std::fprintf(f, "launch button: %s\n", launcher.launch_label.c_str());
    std::fprintf(f, "game root: %s\n", launcher.settings.game_root);
    if (std::fclose(f) != 0 || std::rename(temporary.c_str(), file) != 0) std::remove(temporary.c_str());
}

void Launcher_SelectMode(int entry)
{
    launch_profile_t& p = launcher.profile;
    p.mode = entry == 1 ? LAUNCH_DEDICATED : p.map[0] ? LAUNCH_LISTEN : LAUNCH_CLIENT;
    Feature_NormalizeProfile(&p);
    Launcher_RefreshUi();
    launcher.info = Launcher_DescribeBaseMod();
    Profile_SaveActive();
}

void Launcher_SetGameRoot(const char* root)
{
    Launcher_Format(launcher.settings.game_root, sizeof(launcher.settings.game_root), "%s", root ? root : "");
    Launcher_UpdateInstallDir();
    Settings_Write();
    Profile_LoadActive();
    Launcher_ScanPacks();
    Launcher_RefreshUi();
}
