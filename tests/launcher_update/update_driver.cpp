// Plays the launcher for the updater's end-to-end tests: removes launchers left aside by an
// earlier update, runs a check or an install against the settings given on its command line,
// prints what the window would show, one line each, and restarts itself from its saved path
// after a successful install.
//   dvx_update_driver --manifest URL --ca FILE --install DIR --tmp DIR [--version V] [--auto]
//                     [--no-self] (check|install|auto)
//   dvx_update_driver --restarted
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/update/update.h"

namespace {

void Line(const char* kind, const char* text)
{
    std::printf("%s: %s\n", kind, text);
    std::fflush(stdout);
}

void OnButton(void*, const char* text, bool, bool) { Line("button", text); }
void OnInfo(void*, const char* text) { Line("info", text); }
void OnBox(void*, const char* title, const char* text, bool error)
{
    std::printf("box%s: %s: %s\n", error ? " (error)" : "", title, text);
    std::fflush(stdout);
}
void OnRestart(void*, const char* path) { Line("restart", path); }

// Settings fields are fixed buffers: a value that does not fit is left out.
void Set(char* field, size_t size, const char* value)
{
    size_t len = std::strlen(value);
    if (len < size) std::memcpy(field, value, len + 1);
}

}  // namespace

int main(int argc, char** argv)
{
    // The saved path: where this program was started from, before an update renames it.
    char saved[PATH_MAX] = {};
    if (!realpath("/proc/self/exe", saved)) return 2;
    Update_RemoveOldFiles(saved);

    static update_settings_t settings = {};
    Set(settings.current_version, sizeof settings.current_version, "0.4.21");
    Set(settings.launcher_path, sizeof settings.launcher_path, saved);
    const char* command = "check";
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool value = i + 1 < argc;
        if (a == "--restarted") {
            Line("restarted", saved);
            return 0;
        } else if (a == "--manifest" && value)
            Set(settings.manifest_url, sizeof settings.manifest_url, argv[++i]);
        else if (a == "--ca" && value)
            Set(settings.ca_file, sizeof settings.ca_file, argv[++i]);
        else if (a == "--install" && value)
            Set(settings.install_dir, sizeof settings.install_dir, argv[++i]);
        else if (a == "--tmp" && value)
            Set(settings.temp_dir, sizeof settings.temp_dir, argv[++i]);
        else if (a == "--version" && value)
            Set(settings.current_version, sizeof settings.current_version, argv[++i]);
        else if (a == "--auto")
            settings.auto_update = 1;
        else if (a == "--no-self")
            settings.launcher_path[0] = '\0';
        else
            command = argv[i];
    }

    static update_state_t st;
    update_ui_t ui = {};
    ui.button = OnButton;
    ui.info = OnInfo;
    ui.box = OnBox;
    ui.restart = OnRestart;
    Update_Init(&st, settings, ui);
    bool ok = true;
    if (!std::strcmp(command, "auto")) {
        Update_StartCheck(&st, false);
        ok = Update_WaitIdle(&st, 120000);
    } else {
        Update_StartCheck(&st, true);
        ok = Update_WaitIdle(&st, 120000);
        if (ok && !std::strcmp(command, "install")) {
            Update_StartInstall(&st, false);
            ok = Update_WaitIdle(&st, 120000);
        }
    }
    Update_Shutdown(&st);
    if (!ok) {
        Line("error", "timed out");
        return 1;
    }
    if (st.restarting) {
        char* args[] = {saved, const_cast<char*>("--restarted"), nullptr};
        execv(saved, args);
        Line("error", "restart failed");
        return 1;
    }
    return 0;
}
