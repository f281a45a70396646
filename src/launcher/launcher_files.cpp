// Files, folders, the launcher's own folder and message boxes.
#include "launcher/launcher.h"
#include "shared/shared.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// Defines the shared launcher state and window hooks, and provides the path checks, folder
// creation and listing, program folder and message output built around them. Fixed buffers are
// filled through Launcher_Format, so an overlong path is cut rather than refused.
// Launcher_SetProgramDir has to run before anything reads launcher.program_dir, which is empty
// until then.
launcher_state_t launcher;
launcher_window_hooks_t launcher_window;

void Launcher_Format(char* out, int capacity, const char* format, ...)
{
    if (!out || capacity <= 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, static_cast<size_t>(capacity), format, args);
    va_end(args);
}

bool Launcher_SameName(const char* a, const char* b) { return Com_CompareNoCase(a, b) == 0; }

void Launcher_TrimRight(char* text)
{
    size_t n = std::strlen(text);
    while (n > 0 && std::strchr(" \t\r\n", text[n - 1])) text[--n] = '\0';
}

bool Launcher_DirExists(const char* path)
{
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Whatever exists and is not a folder counts, devices included; stat follows links, so a dangling
// link does not count.
bool Launcher_FileExists(const char* path)
{
    struct stat st;
    return path && *path && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

void Launcher_MakeDirs(const char* path)
{
    if (!path || !*path) return;
    char buffer[LAUNCHER_PATH_SIZE];
    Launcher_Format(buffer, sizeof(buffer), "%s", path);
    // Starts after the first character, so that a leading slash is not cut to an empty path. For
    // /a/b/c the loop makes /a and /a/b, and the call after it makes /a/b/c.
    for (char* p = buffer + 1; *p; ++p) {
        if (*p != '/') continue;
        const char kept = *p;
        *p = '\0';
        mkdir(buffer, 0755);
        *p = kept;
    }
    mkdir(buffer, 0755);
}

std::vector<std::string> Launcher_ListFolders(const char* path)
{
    std::vector<std::string> names;
    DIR* dir = path && *path ? opendir(path) : nullptr;
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
        const std::string full = std::string(path) + "/" + entry->d_name;
        if (Launcher_DirExists(full.c_str())) names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void Launcher_SetProgramDir(const char* argv0)
{
    char self[LAUNCHER_PATH_SIZE];
    // readlink adds no terminator, so one byte is kept free for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0) {
        self[n] = '\0';
    } else {
        Launcher_Format(self, sizeof(self), "%s", argv0 && *argv0 ? argv0 : ".");
    }
    // Cuts the file name off: /opt/dvx/tool gives /opt/dvx, /tool gives / and a bare name gives
    // the current folder.
    char* slash = std::strrchr(self, '/');
    if (slash && slash != self) *slash = '\0';
    else if (slash) slash[1] = '\0';
    else Launcher_Format(self, sizeof(self), ".");
    Launcher_Format(launcher.program_dir, sizeof(launcher.program_dir), "%s", self);
}

void Launcher_MessageBox(const char* title, const char* text, bool error)
{
    std::fprintf(stderr, "%s: %s\n", title, text);
    std::fflush(stderr);
    if (launcher_window.message_box) launcher_window.message_box(title, text, error);
}

const char* Launcher_TestFile()
{
    const char* file = std::getenv(LAUNCHER_TEST_ENV);
    return file && *file ? file : nullptr;
}
