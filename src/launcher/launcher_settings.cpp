// The launcher's settings file beside the program, and the search for the game root.
#include "launcher/launcher.h"
#include "shared/shared.h"
#include "shared/version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Keeps a small text file whose first line is the game folder and whose later lines are key=value
// pairs, and searches for that folder. A folder counts as the game's when it holds a main
// directory; reading, writing and searching all share that test. Versions are escaped on the way
// out, then unescaped and checked on the way in. The search reads the file first, so it also fills
// the saved versions and the update choice in the shared launcher state.
constexpr const char* SETTINGS_FILE = "dvx_launcher.ini";
constexpr const char* OLD_SETTINGS_FILE = "veyrune_launcher.ini";   // read, never written
// Room for the longest key and a version whose every byte is escaped.
constexpr int SETTINGS_LINE_SIZE = 32 + 4 * LAUNCHER_VERSION_SIZE;

// A line read in pieces of capacity - 1; the rest of a longer line is dropped.
bool ReadLine(FILE* f, char* buffer, int capacity)
{
    if (!std::fgets(buffer, capacity, f)) return false;
    const size_t n = std::strlen(buffer);
    // No newline means the line outgrew the buffer or the file ended without one; skipping the
    // rest lets the next call start on a fresh line.
    if (n > 0 && buffer[n - 1] != '\n') {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {}
    }
    return true;
}

// Versions are kept escaped: a blank, a backslash or any byte the line could lose becomes \xNN,
// so that a version reads back exactly as it was written.
std::string EscapeVersion(const char* version)
{
    std::string out;
    // Read as unsigned, since a negative char would print as FFFFFFE9 instead of E9. Example: 1.2
    // b is written as 1.2\x20b.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(version); *p; ++p) {
        if (*p <= ' ' || *p == '\\' || *p >= 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", *p);
            out += code;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

// A backslash not followed by two hex digits stays as it is, as older files wrote it.
void UnescapeVersion(const char* text, char* out, int capacity)
{
    std::string value;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '\\' && p[1] == 'x' && Com_HexDigit(p[2]) >= 0 && Com_HexDigit(p[3]) >= 0) {
            value += static_cast<char>(Com_HexDigit(p[2]) * 16 + Com_HexDigit(p[3]));
            // Three characters are passed here and the fourth by the loop, so \x20 yields one
            // blank.
            p += 3;
        } else {
            value += *p;
        }
    }
    // The zero byte is looked for in the string itself, as c_str() would end there and hide what
    // follows. A refused value leaves out as the caller had it.
    if (value.find('\0') != std::string::npos || !Launcher_VersionIsRecordable(value.c_str())) return;
    Launcher_Format(out, capacity, "%s", value.c_str());
}

bool HoldsMain(const char* folder)
{
    if (!folder || !*folder) return false;
    char main[LAUNCHER_PATH_SIZE];
    Launcher_Format(main, sizeof(main), "%s/main", folder);
    return Launcher_DirExists(main);
}

}  // namespace

bool Settings_Read(char* root, int capacity)
{
    char path[LAUNCHER_PATH_SIZE];
    Launcher_Format(path, sizeof(path), "%s/%s", launcher.program_dir, SETTINGS_FILE);
    FILE* f = std::fopen(path, "r");
    if (!f) {
        Launcher_Format(path, sizeof(path), "%s/%s", launcher.program_dir, OLD_SETTINGS_FILE);
        f = std::fopen(path, "r");
    }
    if (!f) return false;
    char first[LAUNCHER_PATH_SIZE];
    if (!ReadLine(f, first, sizeof(first))) {
        std::fclose(f);
        return false;
    }
    char line[SETTINGS_LINE_SIZE];
    while (ReadLine(f, line, sizeof(line))) {
        Launcher_TrimRight(line);
        // The number is the length of the key with its equals sign, so line + 15 is where the
        // value starts.
        if (!Com_CompareNoCaseN(line, "latest_version=", 15)) {
            char version[LAUNCHER_VERSION_SIZE] = {};
            UnescapeVersion(line + 15, version, sizeof(version));
            if (Launcher_VersionIsSafe(version))
                Launcher_Format(launcher.settings.latest_version, sizeof(launcher.settings.latest_version), "%s", version);
        } else if (!Com_CompareNoCaseN(line, "last_auto_version=", 18)) {
            UnescapeVersion(line + 18, launcher.settings.last_auto_version, sizeof(launcher.settings.last_auto_version));
        } else if (!Com_CompareNoCaseN(line, "auto_update=", 12)) {
            launcher.settings.auto_update = std::atoi(line + 12) != 0 ? 1 : 0;
        }
    }
    std::fclose(f);
    Launcher_TrimRight(first);
    // A false from here concerns the folder alone: the versions and the update choice read above
    // stay in launcher.settings.
    if (!first[0] || !HoldsMain(first)) return false;
    if (root && capacity > 0) Launcher_Format(root, capacity, "%s", first);
    return true;
}

bool Launcher_VersionIsRecordable(const char* version)
{
    if (!version || std::strlen(version) >= static_cast<size_t>(LAUNCHER_VERSION_SIZE)) return false;
    if (!Ver_Parse(version, nullptr, nullptr, nullptr)) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(version); *p; ++p)
        if (*p < ' ' || *p == 0x7f) return false;
    return true;
}

bool Launcher_VersionIsSafe(const char* version)
{
    if (!Ver_Parse(version, nullptr, nullptr, nullptr)) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(version); *p; ++p)
        if (*p == '"' || *p < ' ' || *p == 0x7f) return false;
    return true;
}

bool Settings_Write()
{
    // A folder without main is written as an empty first line, which keeps the keys on the later
    // lines where Settings_Read looks for them.
    const char* root = HoldsMain(launcher.settings.game_root) ? launcher.settings.game_root : "";
    char path[LAUNCHER_PATH_SIZE];
    Launcher_Format(path, sizeof(path), "%s/%s", launcher.program_dir, SETTINGS_FILE);
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    std::fprintf(f, "%s\n", root);
    if (launcher.settings.latest_version[0])
        std::fprintf(f, "latest_version=%s\n", EscapeVersion(launcher.settings.latest_version).c_str());
    std::fprintf(f, "auto_update=%d\n", launcher.settings.auto_update ? 1 : 0);
    if (launcher.settings.last_auto_version[0])
        std::fprintf(f, "last_auto_version=%s\n", EscapeVersion(launcher.settings.last_auto_version).c_str());
    // The error flag must be read before fclose ends the stream; fclose can still fail when the
    // last buffered bytes cannot be written.
    const bool written = !std::ferror(f);
    return std::fclose(f) == 0 && written;
}

void Launcher_FindGameRoot()
{
    char found[LAUNCHER_PATH_SIZE];
    char cwd[LAUNCHER_PATH_SIZE];
    if (!getcwd(cwd, sizeof(cwd))) Launcher_Format(cwd, sizeof(cwd), ".");

    // The order is the preference: the first candidate holding main wins, so a saved folder beats
    // the working directory.
    std::vector<std::string> candidates;
    if (Settings_Read(found, sizeof(found))) candidates.emplace_back(found);
    candidates.emplace_back(cwd);
    candidates.emplace_back(launcher.program_dir);
    std::string parent = launcher.program_dir;
    const size_t slash = parent.find_last_of('/');
    // For /opt/game/bin the parent is /opt/game; for /bin the slash is at 0 and the parent is the
    // root itself.
    if (slash != std::string::npos) candidates.push_back(slash ? parent.substr(0, slash) : "/");
    // The usual places a game is installed to on this system.
    if (const char* home = std::getenv("HOME"); home && *home) {
        for (const char* below : {"/.local/share/Steam/steamapps/common/Drovack", "/.steam/steam/steamapps/common/Drovack",
                                  "/GOG Games/Drovack", "/Games/Drovack"})
            candidates.push_back(std::string(home) + below);
    }
    for (const char* fixed : {"/opt/Drovack", "/usr/local/games/Drovack", "/usr/games/Drovack"})
        candidates.emplace_back(fixed);

    // Points into cwd or into a string of candidates, so the list must not change before the copy
    // below. Without a match the working directory stands.
    const char* root = cwd;
    for (const std::string& candidate : candidates) {
        if (HoldsMain(candidate.c_str())) {
            root = candidate.c_str();
            break;
        }
    }
    Launcher_Format(launcher.settings.game_root, sizeof(launcher.settings.game_root), "%s", root);
}
