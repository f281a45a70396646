// The engine's or a dedicated server's command line from the profile, and the launch: checks
// of the installation, the active profile files, the start in the game root and the watcher
// that counts running games.
#include "launcher/launcher.h"
#include "launcher/update/update.h"
#include "shared/shared.h"
#include "shared/version.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

// Turns the launch profile into a running engine or dedicated server and notices when a game ends.
// Launcher_BuildCommandLine makes the arguments and Launcher_FindExecutable picks the program; the
// launch and the preview both use the two, so they follow the same rules. A started process is
// waited for by a detached thread, which for a game queues a message under message_lock.
// Launcher_PumpMessages takes it out on the launcher's thread, lowers running_games and tells the
// updater, so the watchers themselves do not touch the launcher state.
extern char** environ;

namespace {

constexpr int ARG_PIECE_SIZE = 256;
constexpr int LAUNCH_ARGS_SIZE = 1280;
constexpr int COMMAND_LINE_SIZE = 1600;
constexpr int PREVIEW_ARGS_SIZE = 1024;
constexpr int PREVIEW_SIZE = 1200;
constexpr const char* ENGINE = "drovack_dvx";
constexpr const char* DVX_DEDICATED = "dvded2_dvx";
constexpr const char* STOCK_DEDICATED = "dvded2";
constexpr const char* RENDERER = "ref_dvx.so";

enum launcher_msg_t { LAUNCHER_MSG_PROCESS_EXITED = 13 };

// Posted by the watcher threads, handled on the launcher's own thread.
std::mutex message_lock;
std::condition_variable message_posted;
void (*wake_hook)() = nullptr;   // under message_lock
std::deque<launcher_msg_t> messages;

bool Dedicated(int mode) { return mode == LAUNCH_DEDICATED || mode == LAUNCH_STOCK_DEDICATED; }

// Appends one argument after a blank; false when it does not fit the capacity.
bool Append(std::string& out, const std::string& piece, int capacity)
{
    // Counts the joining blank, and the test below adds the terminator: with a capacity of 10, 3
    // characters plus a piece of 5 need 3 + 1 + 5 + 1 = 10 and just fit.
    const size_t grown = out.size() + (out.empty() ? 0 : 1) + piece.size();
    if (grown + 1 > static_cast<size_t>(capacity)) return false;
    if (!out.empty()) out += ' ';
    out += piece;
    return true;
}

template <typename... Args>
std::string Piece(const char* format, Args... args)
{
    char piece[ARG_PIECE_SIZE];
    Launcher_Format(piece, sizeof(piece), format, args...);
    return piece;
}

const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A started engine's end; dedicated servers are reaped too but not counted.
void WatchProcess(pid_t pid, bool counted)
{
    int status;
    // A signal can interrupt the wait, which is then repeated; any other error ends it and is
    // treated as the end of the process.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!counted) return;
    std::lock_guard<std::mutex> hold(message_lock);
    messages.push_back(LAUNCHER_MSG_PROCESS_EXITED);
    message_posted.notify_all();
    // Called with message_lock held, so the hook must not call Launcher_PumpMessages or
    // Launcher_SetWakeHook: both take the same lock, and this thread would wait for itself.
    if (wake_hook) wake_hook();
}

bool StartWatcher(pid_t pid, bool counted)
{
    try {
        std::thread(WatchProcess, pid, counted).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

bool Launcher_BuildCommandLine(const launch_profile_t* profile, const char* profile_name, char* stock_name,
                               int stock_capacity, char* out, int out_capacity)
{
    if (!profile || !profile_name || !stock_name || !out || stock_capacity <= 0 || out_capacity <= 0) return false;
    const launch_profile_t& p = *profile;
    Launcher_Format(stock_name, stock_capacity, "%s", Dedicated(p.mode) ? "dvded2" : "drovack");
    std::string args;
    bool fits = true;
    if (p.gamedir[0] && !Launcher_SameName(p.gamedir, "main") && Launcher_ArgIsSafe(p.gamedir))
        fits = fits && Append(args, Piece("+set game %s", p.gamedir), out_capacity);
    const std::string packdirs = Profile_PackDirs(&p);
    if (!packdirs.empty() && p.mode != LAUNCH_STOCK_DEDICATED)
        fits = fits && Append(args, Piece("+set dv_packdirs %s", packdirs.c_str()), out_capacity);
    // The stock server gets the profile as a config to execute, the others as a name in
    // dv_profile.
    if (profile_name[0] && Launcher_ArgIsSafe(profile_name))
        fits = fits && Append(args, Piece(p.mode == LAUNCH_STOCK_DEDICATED ? "+exec %s" : "+set dv_profile %s",
                                          profile_name), out_capacity);
    if (p.mode == LAUNCH_LISTEN || Dedicated(p.mode)) {
        if (p.maxplayers > 1) fits = fits && Append(args, Piece("+set maxclients %d", p.maxplayers), out_capacity);
        if (p.port > 0 && p.port != PROFILE_DEFAULT_PORT)
            fits = fits && Append(args, Piece("+set port %d", p.port), out_capacity);
        if (p.map[0] && Launcher_ArgIsSafe(p.map)) fits = fits && Append(args, Piece("+map %s", p.map), out_capacity);
    }
    if (p.extra_args[0]) fits = fits && Append(args, p.extra_args, out_capacity);
    if (!fits) return false;
    Launcher_Format(out, out_capacity, "%s", args.c_str());
    return true;
}

// Takes the first candidate that exists. LAUNCH_DEDICATED prefers the DVX server in either folder
// to the stock one; LAUNCH_STOCK_DEDICATED looks in the game root first, the other modes in the
// launcher's own folder. When none exists, out still receives a path in the launcher's folder,
// which the error text and the preview can show.
bool Launcher_FindExecutable(int mode, char* out, int capacity)
{
    const std::string own = launcher.program_dir, root = launcher.settings.game_root;
    std::vector<std::string> candidates;
    auto add = [&candidates](const std::string& folder, const char* name) {
        if (!folder.empty()) candidates.push_back(folder + "/" + name);   // no root yet: its candidates are skipped
    };
    const char* fallback = ENGINE;
    if (mode == LAUNCH_DEDICATED) {
        add(own, DVX_DEDICATED), add(root, DVX_DEDICATED), add(own, STOCK_DEDICATED), add(root, STOCK_DEDICATED);
        fallback = DVX_DEDICATED;
    } else if (mode == LAUNCH_STOCK_DEDICATED) {
        add(root, STOCK_DEDICATED), add(own, STOCK_DEDICATED);
        fallback = STOCK_DEDICATED;
    } else {
        add(own, ENGINE), add(root, ENGINE);
    }
    for (const std::string& candidate : candidates) {
        if (Launcher_FileExists(candidate.c_str())) {
            if (out && capacity > 0) Launcher_Format(out, capacity, "%s", candidate.c_str());
            return true;
        }
    }
    if (out && capacity > 0) Launcher_Format(out, capacity, "%s/%s", launcher.program_dir, fallback);
    return false;
}

// The game root is chosen only when the engine is there and not next to the launcher; with the
// engine in both places or in neither, the launcher's own folder is used.
void Launcher_InstallDir(char* out, int capacity)
{
    if (!out || capacity <= 0) return;
    const std::string own = std::string(launcher.program_dir) + "/" + ENGINE;
    const std::string in_root = std::string(launcher.settings.game_root) + "/" + ENGINE;
    if (!Launcher_FileExists(own.c_str()) && launcher.settings.game_root[0] && Launcher_FileExists(in_root.c_str()))
        Launcher_Format(out, capacity, "%s", launcher.settings.game_root);
    else
        Launcher_Format(out, capacity, "%s", launcher.program_dir);
}

std::vector<std::string> Launcher_SplitCommandLine(const char* line)
{
    std::vector<std::string> words;
    const char* p = line ? line : "";
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        std::string word;
        bool quoted = false;
        // A blank ends the word only outside quotes, so +set name "a b" gives three words, the
        // last still with its quotes; an unclosed quote runs to the end of the line.
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '"') quoted = !quoted;
            word += *p++;
        }
        words.push_back(std::move(word));
    }
    return words;
}

// The settings and the profile are written before the program is looked up, so a launch that stops
// at a missing executable has still saved them. True means that the process was created, not that
// it keeps running.
bool Launcher_Launch()
{
    launch_profile_t& p = launcher.profile;
    // Only a text that cannot end its quotes goes on the command line.
    const bool version_known = Launcher_VersionIsSafe(launcher.settings.latest_version);
    Launcher_UpdateInstallDir();
    Settings_Write();
    // Brings the edited fields into p before it is saved and turned into arguments; any later, the
    // launch would use the earlier choices.
    Profile_ReadControls();

    const std::string root = launcher.settings.game_root;
    const std::string main = root + "/main";
    char text[1024];
    if (!Launcher_DirExists(main.c_str()) || !Launcher_FileExists((main + "/pak0.pak").c_str())) {
        Launcher_Format(text, sizeof(text),
                    "Drovack game files (main/pak0.pak) were not found in:\n%s\n\nClick 'Browse...' and select your "
                    "Drovack install folder (the folder that contains 'main/pak0.pak'), or extract all files from "
                    "DVX.zip directly into your Drovack folder.", root.c_str());
        Launcher_MessageBox(LAUNCHER_TITLE, text);
        return false;
    }

    char path[LAUNCHER_PATH_SIZE];
    char engine_name[PROFILE_NAME_SIZE];
    Launcher_ProfilePaths(path, sizeof(path), engine_name, sizeof(engine_name), true);
    if (!Profile_Write(&p, path)) {
        Launcher_Format(text, sizeof(text),
                    "Could not save active profile:\n%s\n\nMake sure your Game Folder points to a valid Drovack install "
                    "and folder permissions allow writes.", path);
        Launcher_MessageBox(LAUNCHER_TITLE, text, true);
        return false;
    }
    if (p.gamedir[0] && !Launcher_SameName(p.gamedir, "main")) {
        Launcher_MakeDirs((main + "/profiles").c_str());
        // The result is not looked at: only the write above, to the path from
        // Launcher_ProfilePaths, can stop the launch.
        Profile_Write(&p, (main + "/profiles/active.cfg").c_str());
    }
    launcher.profile_changed = false;

    char args[LAUNCH_ARGS_SIZE];
    char stock[PROFILE_NAME_SIZE];
    if (!Launcher_BuildCommandLine(&p, LAUNCHER_PROFILE_NAME, stock, sizeof(stock), args, sizeof(args))) return false;

    char program[LAUNCHER_PATH_SIZE];
    if (!Launcher_FindExecutable(p.mode, program, sizeof(program))) {
        if (Dedicated(p.mode)) {
            Launcher_Format(text, sizeof(text),
                        "Executable not found:\n%s\n\nCopy your built binary there or select the correct Game Folder.",
                        program);
        } else {
            Launcher_Format(text, sizeof(text),
                        "Could not find drovack_dvx next to dvx_launcher or in your Game Folder.\n\nMake sure you "
                        "extracted ALL files from DVX.zip into a folder (do not run dvx_launcher from inside the zip), "
                        "and check that antivirus software did not quarantine drovack_dvx.");
        }
        Launcher_MessageBox(LAUNCHER_TITLE, text);
        return false;
    }
    if (!Dedicated(p.mode)) {
        std::string renderer = program;
        // Keeps the slash, so /opt/dvx/drovack_dvx becomes /opt/dvx/ref_dvx.so: the renderer must
        // be in the folder where the engine was found.
        renderer = renderer.substr(0, renderer.find_last_of('/') + 1) + RENDERER;
        if (!Launcher_FileExists(renderer.c_str())) {
            Launcher_Format(text, sizeof(text),
                        "Missing ref_dvx.so next to %s.\n\nExtract all files from DVX.zip into the same folder and check "
                        "that antivirus software did not quarantine ref_dvx.so.", program);
            Launcher_MessageBox(LAUNCHER_TITLE, text);
            return false;
        }
    }

    // The command line as the engine reads it, cut to its limit, then split into arguments. The
    // version travels as arguments of its own: no quotes are needed around a value here, and
    // literal ones would reach the engine inside it.
    std::string line = Dedicated(p.mode) ? std::string("-nocwdcheck ") + args : std::string(args);
    const std::string version = version_known ? launcher.settings.latest_version : LAUNCHER_VERSION;
    // The two quotes are still counted although the arguments carry none: 27 characters plus 6 for
    // version 0.4.21 make 33, which leaves 1566 of 1599 for the line. As args holds at most 1279,
    // nothing is cut with the present sizes.
    const size_t version_room = Dedicated(p.mode) ? 0 : std::strlen(" +set dvx_latest_version \"\"") + version.size();
    const size_t room = COMMAND_LINE_SIZE - 1 > version_room ? COMMAND_LINE_SIZE - 1 - version_room : 0;
    if (line.size() > room) line.resize(room);
    std::vector<std::string> words = Launcher_SplitCommandLine(line.c_str());
    // Must come before the loop below takes pointers into words, because growing the vector can
    // move its strings and leave such pointers dangling.
    if (!Dedicated(p.mode)) words.insert(words.end(), {"+set", "dvx_latest_version", version});
    std::vector<char*> argv{program};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    pid_t pid = -1;
    // Returns the error number itself instead of setting errno, so failed can go straight to
    // strerror.
    const int failed = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        Launcher_Format(text, sizeof(text), "Failed to launch %s (error %d: %s).", program, failed, std::strerror(failed));
        Launcher_MessageBox(LAUNCHER_TITLE, text, true);
        return false;
    }
    if (Dedicated(p.mode)) {
        StartWatcher(pid, false);
        return true;
    }
    // A periodic update check may be due; it never runs while a started game is counted.
    if (Launcher_UpdatesStarted()) Update_GameStarted(Launcher_Updates());
    launcher.running_games++;
    // Without a watcher no exit message would come and this game would stay counted, so the count
    // and the updater are set back at once. The game itself has started, and the launch still
    // reports success.
    if (!StartWatcher(pid, true)) {
        launcher.running_games--;
        if (Launcher_UpdatesStarted()) Update_GameExited(Launcher_Updates());
    }
    return true;
}

std::string Launcher_CommandPreview()
{
    const launch_profile_t& p = launcher.profile;
    char args[PREVIEW_ARGS_SIZE];
    char stock[PROFILE_NAME_SIZE];
    // A refused line leaves the buffer unwritten, so it is emptied here before it is read; the
    // preview then shows no arguments from the profile.
    if (!Launcher_BuildCommandLine(&p, LAUNCHER_PROFILE_NAME, stock, sizeof(stock), args, sizeof(args))) args[0] = '\0';
    char program[LAUNCHER_PATH_SIZE];
    Launcher_FindExecutable(p.mode, program, sizeof(program));
    std::string preview = BaseName(program);
    preview += Dedicated(p.mode) ? " -nocwdcheck " : " ";
    preview += args;
    if (preview.size() > PREVIEW_SIZE - 1) preview.resize(PREVIEW_SIZE - 1);
    return preview;
}

void Launcher_PumpMessages(int wait_ms)
{
    std::unique_lock<std::mutex> hold(message_lock);
    // The lock is released during the wait, so watchers can post. The condition is checked again
    // after each wake, so a spurious one does not end the wait early.
    if (messages.empty() && wait_ms > 0)
        message_posted.wait_for(hold, std::chrono::milliseconds(wait_ms), [] { return !messages.empty(); });
    int exited = 0;
    while (!messages.empty()) {
        const launcher_msg_t message = messages.front();
        messages.pop_front();
        if (message == LAUNCHER_MSG_PROCESS_EXITED && launcher.running_games > 0) launcher.running_games--, exited++;
    }
    // Released before the updater is called, so watchers can post while it works; the exits were
    // counted under the lock and are passed on one by one.
    hold.unlock();
    if (!Launcher_UpdatesStarted()) return;
    // The last game's end installs an update that waited for it, or runs the periodic check.
    for (int i = 0; i < exited; ++i) Update_GameExited(Launcher_Updates());
    Update_Pump(Launcher_Updates());
}

// Waits while a watcher is inside the current hook, so after the return the old hook is neither
// running nor called again. Null leaves the watchers without one.
void Launcher_SetWakeHook(void (*wake)())
{
    std::lock_guard<std::mutex> hold(message_lock);
    wake_hook = wake;
}
