// Program entry of dvx_launcher: removes copies an earlier update renamed aside, finds the game
// root and opens the window. Given actions, without a display or with DVX_LAUNCHER_HEADLESS set,
// it runs without a window: start-up as the window's creation does it, then each argument is
// one user action on the window's fields, in order ("map=dm1", "launch"). That run ends when
// the actions are done, every engine it started has ended and no update runs.
#include "launcher/launcher.h"
#include "launcher/update/update.h"
#include "shared/shared.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* USAGE =
    "actions: root=FOLDER mode=0|1 preset=0|1|2 game=FOLDER map=NAME players=N port=N args=TEXT "
    "feature=CVAR:0|1 layer=ROW:0|1 up=ROW down=ROW addfolder=FOLDER scan load=FILE save=FILE describe launch";

void ShowInfo(const std::string& text)
{
    launcher.info = text;
    std::printf("info: %s\n", text.c_str());
    std::fflush(stdout);
}

// A field edited by the user: the profile takes the fields and counts as changed.
void FieldsEdited()
{
    Profile_ReadControls();
    launcher.profile_changed = true;
    Launcher_RefreshUi();
}

bool Act(const std::string& action)
{
    launch_profile_t& p = launcher.profile;
    const size_t eq = action.find('=');
    const std::string key = action.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : action.substr(eq + 1);
    const char* v = value.c_str();
    const char* colon = std::strchr(v, ':');
    if (key == "root") {
        Launcher_SetGameRoot(v);
    } else if (key == "mode") {
        Launcher_SelectMode(std::atoi(v));
    } else if (key == "preset") {
        Profile_ApplyPreset(std::atoi(v));
        ShowInfo(Launcher_DescribeBaseMod());
    } else if (key == "game") {
        Launcher_Format(p.gamedir, sizeof(p.gamedir), "%s", v);
        FieldsEdited();
        ShowInfo(Launcher_DescribeBaseMod());
    } else if (key == "map") {
        Launcher_Format(p.map, sizeof(p.map), "%s", v);
        FieldsEdited();
    } else if (key == "players") {
        p.maxplayers = std::atoi(v);
        FieldsEdited();
    } else if (key == "port") {
        p.port = std::atoi(v);
        FieldsEdited();
    } else if (key == "args") {
        Launcher_Format(p.extra_args, sizeof(p.extra_args), "%s", v);
        FieldsEdited();
    } else if (key == "feature" && colon) {
        const int row = Feature_Find(std::string(v, static_cast<size_t>(colon - v)).c_str());
        if (row < 0) return false;
        p.features[row] = std::atoi(colon + 1) != 0 ? 1 : 0;
        launcher.profile_changed = true;
        Feature_NormalizeProfile(&p);
        Launcher_RefreshUi();
    } else if (key == "layer" && colon) {
        const int row = std::atoi(v);
        if (row < 0 || row >= p.layer_count) return false;
        p.layer_enabled[row] = std::atoi(colon + 1) != 0 ? 1 : 0;
        launcher.profile_changed = true;
        Launcher_RefreshUi();
        ShowInfo(Launcher_LayerInfo(p.layer_names[row]));
    } else if (key == "up" || key == "down") {
        Launcher_MoveLayer(std::atoi(v), key == "up" ? -1 : 1);
    } else if (key == "addfolder") {
        Launcher_AddPackFolder(v);
    } else if (key == "scan") {
        Launcher_ScanPacks();
        Launcher_RefreshUi();
    } else if (key == "load") {
        if (!Profile_Read(&p, v)) {
            Launcher_MessageBox(LAUNCHER_TITLE, "Failed to read profile file.");
            return true;
        }
        Launcher_ScanPacks();
        Launcher_RefreshUi();
        Profile_SaveActive();
    } else if (key == "save") {
        Profile_ReadControls();
        Launcher_MakeDirs((std::string(launcher.settings.game_root) + "/main/profiles").c_str());
        if (!Profile_Write(&p, v)) Launcher_MessageBox(LAUNCHER_TITLE, "Failed to write profile file.");
    } else if (key == "describe") {
        ShowInfo(Launcher_DescribeBaseMod());
    } else if (key == "launch") {
        Launcher_Launch();
        Launcher_RefreshUi();
    } else {
        return false;
    }
    return true;
}

void PrintLine(const char* kind, const char* text)
{
    std::printf("%s: %s\n", kind, text);
    std::fflush(stdout);
}

void OnButton(void*, const char* text, bool, bool) { PrintLine("update button", text); }
void OnInfo(void*, const char* text) { ShowInfo(text); }
void OnBox(void*, const char* title, const char* text, bool error) { Launcher_MessageBox(title, text, error); }

}  // namespace

// The program's path as it was started, kept before an update renames the file aside.
char launcher_saved_path[PATH_MAX];

// After an install: the profile is kept and a fresh copy of the launcher starts in our place.
void Launcher_Restart(void*, const char* path)
{
    if (launcher.profile_changed) {
        Profile_ReadControls();
        Profile_SaveActive();
    }
    Launcher_StopUpdates();
    if (path && *path) execl(path, path, static_cast<char*>(nullptr));
    Launcher_MessageBox("Drovack DVX Update", "Could not start the updated launcher.", true);
    std::exit(1);
}

int main(int argc, char** argv)
{
    if (!realpath("/proc/self/exe", launcher_saved_path))
        Launcher_Format(launcher_saved_path, sizeof(launcher_saved_path), "%s", argc > 0 ? argv[0] : "");
    Update_RemoveOldFiles(launcher_saved_path);
    Launcher_SetProgramDir(argc > 0 ? argv[0] : nullptr);
    Launcher_FindGameRoot();
    const char* headless = std::getenv("DVX_LAUNCHER_HEADLESS");
    if (argc <= 1 && !(headless && *headless && std::strcmp(headless, "0") != 0)) {
        const int code = Launcher_RunWindow(launcher_saved_path, &argc, &argv);
        if (code >= 0) return code;
    }
    Profile_LoadActive();
    Launcher_ScanPacks();
    Launcher_RefreshUi();
    update_ui_t ui{};
    ui.button = OnButton;
    ui.info = OnInfo;
    ui.box = OnBox;
    ui.restart = Launcher_Restart;
    Launcher_StartUpdates(launcher_saved_path, ui, true);

    int code = 0;
    for (int i = 1; i < argc; ++i) {
        if (!Act(argv[i])) {
            std::string text = std::string("Unknown action \"") + argv[i] + "\".\n" + USAGE;
            Launcher_MessageBox(LAUNCHER_TITLE, text.c_str());
            code = 2;
            break;
        }
    }
    while (launcher.running_games > 0 || Launcher_Updates()->busy) Launcher_PumpMessages(100);
    Launcher_StopUpdates();
    if (launcher.profile_changed) {
        Profile_ReadControls();
        Profile_SaveActive();
    }
    return code;
}
