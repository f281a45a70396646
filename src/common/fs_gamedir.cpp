// Game folder and mod stack: switching the game folder, validating and applying mod-stack
// texts, the stack a server sends, and rebuilding the search list in front of the base mark.
#include "common/fs_local.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace fs;

namespace {

constexpr int kMaxEntryChars = 48;       // longest valid mod-stack entry
constexpr int kStackText = 512;          // a stack text holds at most 511 characters
constexpr int kMaxStackEntries = 32;     // entries applied from one text
constexpr int kRememberedEntry = 64;     // entries are remembered up to 63 characters

// Separate from server_stack because an empty stack from the server still counts. While this is
// set, dv_packdirs is not consulted, even if server_stack is "".
bool server_stack_active;
std::string server_stack;
bool changing_gamedir;   // setting `game` below must not switch folders again

// Returns a view into the caller's text, so the result lives only as long as that text. SplitStack
// copies each piece into its own string.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Cuts at every ';' and drops pieces that are empty after trimming: "a; ;b " gives "a" and "b".
std::vector<std::string> SplitStack(std::string_view text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // The test is <= because start may equal the size after a trailing ';'. The last pass sets
    // semi to the size, so start ends one past it and the loop stops.
    while (start <= text.size()) {
        size_t semi = text.find(';', start);
        if (semi == std::string_view::npos)
            semi = text.size();
        std::string_view entry = Trim(text.substr(start, semi - start));
        if (!entry.empty())
            out.emplace_back(entry);
        start = semi + 1;
    }
    return out;
}

bool NameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

// Accepts a plain folder name, or "packs/" plus one name, in any letter case. "dm" and "packs/dm"
// pass; "main", "packs", "packs/", "a/b" and "packs/a/b" do not. Dots are not name characters, so
// ".." can never get through.
bool FS_ModStackEntryValid(const char* entry)
{
    if (!entry)
        return false;
    size_t len = std::strlen(entry);
    if (len == 0 || len > kMaxEntryChars)
        return false;
    if (Com_CompareNoCase(entry, "main") == 0 || Com_CompareNoCase(entry, "packs") == 0)
        return false;
    const char* slash = std::strchr(entry, '/');
    if (slash) {
        // The slash must be the first one, at index 5 right after "packs", with no second slash
        // and at least one character behind it.
        if (std::strchr(slash + 1, '/') || Com_CompareNoCaseN(entry, "packs/", 6) != 0 || slash != entry + 5 ||
            slash[1] == '\0')
            return false;
    }
    for (const char* c = entry; *c; ++c)
        if (!NameChar(*c) && c != slash)
            return false;
    return true;
}

// Pushes the text's folders under basedir in the order written. Invalid entries are reported and
// skipped, while repeats and entries past the limit are dropped silently. An empty or null text
// changes nothing.
void FS_ApplyModStack(const char* text)
{
    if (!text || !*text)
        return;
    // game_path must still name the game folder once the stack is applied, since `dir` and
    // FS_GameModuleFolders read it. It is put back after the last push.
    char saved[MAX_OSPATH];
    std::memcpy(saved, game_path, sizeof saved);
    std::string work(text, strnlen(text, kStackText - 1));
    std::vector<std::string> applied;
    for (const std::string& entry : SplitStack(work)) {
        if (!FS_ModStackEntryValid(entry.c_str())) {
            Com_PrintArea(LOG_AREA_FS, "WARNING: ignoring unsafe modstack entry \"%s\"\n", entry.c_str());
            continue;
        }
        std::string remembered = entry.substr(0, kRememberedEntry - 1);
        bool seen = false;
        for (const std::string& a : applied)
            seen = seen || Com_CompareNoCase(a.c_str(), remembered.c_str()) == 0;
        // Only applied entries count toward the limit, and a repeat in another letter case keeps
        // the place of the first one.
        if (seen || applied.size() >= kMaxStackEntries)
            continue;
        applied.push_back(remembered);
        FS_PushGameDir((std::string(basedir->string) + "/" + entry).c_str());
    }
    std::memcpy(game_path, saved, sizeof saved);
}

// An empty name and "main" always fit here. Otherwise both roots are tried, because the same
// folder name is pushed under cddir as well as basedir, and the first root that is too long
// refuses it.
bool FS_GameDirFits(const char* dir)
{
    if (!dir || !*dir || std::strcmp(dir, "main") == 0)
        return true;
    int length = static_cast<int>(std::strlen(dir));
    for (const cvar_t* root : {basedir, cddir}) {
        if (!root || !root->string[0])
            continue;
        // The folder, a slash, the name and room for the pak names, as every game folder gets.
        int room = MAX_OSPATH - 2 - kPathTail - static_cast<int>(std::strlen(root->string));
        if (length <= room)
            continue;
        const char* current = game ? game->string : "";
        // room goes negative when the root alone uses up the limit, so the message shows 0 in that
        // case.
        Com_PrintArea(LOG_AREA_FS,
                      "WARNING: game \"%s\" refused: the folder name has %i characters and at most %i fit "
                      "in %s \"%s\". The game stays \"%s\".\n",
                      dir, length, room < 0 ? 0 : room, root->name, root->string, current[0] ? current : "main");
        return false;
    }
    return true;
}

// A server's stack takes precedence, so the local cvar is left alone while one is active.
void FS_ModStackFromCvar()
{
    if (server_stack_active)
        return;
    cvar_t* packdirs = Cvar_FindOrCreate("dv_packdirs", "", 0);
    if (packdirs->string[0])
        FS_ApplyModStack(packdirs->string);
}

void FS_ChangeGameDir(const char* dir)
{
    // Setting `game` further down can lead back here. Without this return the nested call would
    // free the game part in the middle of the switch.
    if (changing_gamedir)
        return;
    if (std::strstr(dir, "..") || std::strchr(dir, '/') || std::strchr(dir, '\\') || std::strchr(dir, ':')) {
        Com_PrintArea(LOG_AREA_FS, "Gamedir should be a single filename, not a path\n");
        return;
    }
    changing_gamedir = true;
    FreeGamePart();
    cvar_t* dedicated = Cvar_Lookup("dedicated");
    // The restarts are only queued as text, so they run after the new folders are in place. A
    // dedicated server has no need of them.
    if (dedicated && dedicated->value == 0)
        Cbuf_AddText("vid_restart\nsnd_restart\n");
    if (*dir && std::strcmp(dir, "main") != 0) {
        // The added length is the slash plus the name, 3 for "dm". It is checked before snprintf,
        // which would otherwise cut the path silently.
        CheckPathLength("basedir", basedir->string, static_cast<int>(std::strlen(dir)) + 1);
        std::snprintf(game_path, sizeof game_path, "%s/%s", basedir->string, dir);
        Cvar_SetWithFlags("gamedir", dir, CVAR_IN_SERVERINFO | CVAR_WRITE_PROTECTED);
        if (cddir->string[0])
            FS_PushGameDir((std::string(cddir->string) + "/" + dir).c_str());
        FS_PushGameDir((std::string(basedir->string) + "/" + dir).c_str());
    } else {
        CheckPathLength("basedir", basedir->string, 5);
        std::snprintf(game_path, sizeof game_path, "%s/main", basedir->string);
        Cvar_SetWithFlags("gamedir", "", CVAR_IN_SERVERINFO | CVAR_WRITE_PROTECTED);
        // Choosing "main" is stored as an empty game, so both spellings end in the same state.
        Cvar_SetWithFlags("game", "", CVAR_IN_SERVERINFO | CVAR_LATCHED);
    }
    // The stack is pushed after the game folder because FreeGamePart dropped the whole game part,
    // earlier stack folders included.
    if (server_stack_active)
        FS_ApplyModStack(server_stack.c_str());
    else
        FS_ModStackFromCvar();
    changing_gamedir = false;
}

// Builds the same folders as FS_ChangeGameDir but sets no cvars and queues no restarts.
// FS_SetServerModStack uses it when only the stack changed.
void FS_RebuildSearchPaths(const char* name)
{
    // The game name comes from a cvar a peer may have latched: a path never becomes a folder.
    if (std::strstr(name, "..") || std::strchr(name, '/') || std::strchr(name, '\\') || std::strchr(name, ':'))
        name = "";
    FreeGamePart();
    CheckPathLength("basedir", basedir->string, static_cast<int>(std::strlen(name)) + 1);
    std::snprintf(game_path, sizeof game_path, "%s/%s", basedir->string, *name ? name : "main");
    if (*name && std::strcmp(name, "main") != 0) {
        if (cddir->string[0])
            FS_PushGameDir((std::string(cddir->string) + "/" + name).c_str());
        FS_PushGameDir((std::string(basedir->string) + "/" + name).c_str());
    }
    if (server_stack_active)
        FS_ApplyModStack(server_stack.c_str());
    else
        FS_ModStackFromCvar();
}

// Drops the state only. The search list keeps its folders until something rebuilds it, unlike
// FS_SetServerModStack with null.
void fs::ForgetServerStack()
{
    server_stack_active = false;
    server_stack.clear();
}

// Reduces the text to its valid entries joined by ';' and rebuilds only when that differs from the
// active stack. The state is set before each rebuild because FS_RebuildSearchPaths reads it.
void FS_SetServerModStack(const char* text)
{
    std::string current = Cvar_StringOf("game");
    if (!text) {
        if (!server_stack_active)
            return;
        server_stack_active = false;
        server_stack.clear();
        FS_RebuildSearchPaths(current.c_str());
        return;
    }
    std::string normal;
    for (const std::string& entry : SplitStack(text)) {
        if (!FS_ModStackEntryValid(entry.c_str()))
            continue;
        // The 1 is for the ';'. With 500 characters stored, a 10-character entry makes 511 and
        // fits, while 11 makes 512 and is skipped; a shorter one later may still fit. This keeps
        // the text within what FS_ApplyModStack reads.
        size_t grown = normal.size() + (normal.empty() ? 0 : 1) + entry.size();
        if (grown >= kStackText)
            continue;
        if (!normal.empty())
            normal += ';';
        normal += entry;
    }
    // Comparing the reduced text means that extra blanks or refused entries do not cause a
    // rebuild.
    if (server_stack_active && server_stack == normal)
        return;
    server_stack_active = true;
    server_stack = normal;
    FS_RebuildSearchPaths(current.c_str());
}

std::vector<std::string> FS_GameModuleFolders()
{
    std::vector<std::string> folders;
    if (!basedir)
        return folders;
    const std::string base = std::string(basedir->string) + "/";
    // The prefix ends in a slash, so with base "/g" the folder "/g2/dm" does not match. Folders
    // from the CD and the bare base folder drop out here, as do repeats.
    auto add = [&](const std::string& folder) {
        if (folder.compare(0, base.size(), base) == 0 && folder.size() > base.size() &&
            std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    // gamedir is empty while the game is main, and game_path then names main, which must not be
    // offered.
    if (Cvar_StringOf("gamedir")[0])
        add(game_path);
    // The game part of the search list: the game folder and the mod stack, never main.
    for (const search_path_t* sp = searchpaths.get(); sp && sp != base_searchpaths; sp = sp->next.get())
        if (!sp->pak)
            add(sp->folder);
    return folders;
}
