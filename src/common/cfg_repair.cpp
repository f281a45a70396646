// Start-up repairs of the game folder's configuration files: legacy ragdoll cvars moved out
// of config.cfg, and foreign weapon binds that leaked into dvx_config.cfg put back. A file
// is only ever replaced whole, by a uniquely named temporary file renamed over it.
#include "common/cfg_repair.h"

#include "common/common.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr long RAGDOLL_MIN = 10241;    // bytes of a config.cfg worth cleaning
constexpr long RAGDOLL_MAX = 262144;
constexpr long CFG_EMPTY_MAX = 64;     // a configuration this small counts as empty
constexpr std::string_view RAGDOLL_MARK = "set cl_ragdoll_impulse_";
constexpr std::string_view RAGDOLL_PREFIX = "set cl_ragdoll_";

struct weapon_kind_t {
    const char* command;
    int bit;
};
constexpr weapon_kind_t weapon_kinds[] = {
    {"use automatic", 1}, {"use rifle", 2}, {"use projectile", 4}, {"use sniper", 8}, {"use mk98", 16},
};

// Other leaked binds: a command, and the key it leaked on (null for any key).
struct leaked_bind_t {
    const char* command;
    const char* key;
};
constexpr leaked_bind_t leaked_binds[] = {
    {"drop molotov;wait;drop grenade", nullptr},
    {"radio", nullptr},
    {"radiomenu", nullptr},
    {"use defuse;wait;use bomb", "0"},
    {"use defuse;wait;use bomb", "9"},
    {"scope", "z"},
};

struct default_bind_t {
    const char* key;
    const char* command;
};
constexpr default_bind_t default_binds[] = {
    {"4", "use tommygun"},      {"5", "use heavy machinegun"}, {"6", "use grenade launcher"},
    {"7", "use bazooka"},       {"8", "use flamethrower"},     {"z", "weapprev"},
    {"F2", "menu_savegame"},    {"F3", "menu_loadgame"},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsNoCase(std::string_view text, std::string_view prefix)
{
    // Both views hold at least prefix.size() characters; a NUL in the text is a mismatch.
    return text.size() >= prefix.size() &&
           Com_CompareNoCaseN(text.data(), prefix.data(), static_cast<int>(prefix.size())) == 0;
}

bool EqualNoCase(const char* a, const char* b) { return Com_CompareNoCase(a, b) == 0; }

// The file's path in the folder; a file not found by its exact name is looked for again
// without regard to case, as the game data was made on a case-blind system.
std::string FolderFile(const char* folder, const char* name)
{
    std::string found = Sys_ResolveNoCase(folder, name);
    return found.empty() ? std::string(folder) + "/" + name : found;
}

// Reads a regular file of min..max bytes whole.
bool ReadBounded(const std::string& path, long min, long max, std::string* out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= min && st.st_size <= max;
    if (ok) {
        out->assign(static_cast<size_t>(st.st_size), '\0');
        size_t done = 0;
        while (ok && done < out->size()) {
            const ssize_t n = read(fd, out->data() + done, out->size() - done);
            if (n > 0) done += static_cast<size_t>(n);
            else ok = n < 0 && errno == EINTR;
        }
    }
    close(fd);
    return ok;
}

// Size of a regular file; -1 for anything else (a folder is no configuration).
long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long>(st.st_size) : -1;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (!(n < 0 && errno == EINTR)) return false;
    }
    return true;
}

// Replaces path with text: a temporary file of a unique name in the same folder, synced,
// renamed over the old file. On any failure the temporary file is removed and the old file
// is untouched.
bool ReplaceFile(const std::string& path, const std::string& text)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string temp = path + ".heal.XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;

    struct stat st;
    mode_t mode;
    if (stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    const int dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        fsync(dirfd);   // the rename itself reaches the disk
        close(dirfd);
    }
    return true;
}

// Calls fn(line, terminated) for each line; the line excludes its '\n' and a '\r' before it.
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn)
{
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        const bool terminated = nl != std::string_view::npos;
        size_t end = terminated ? nl : text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line, terminated);
        start = terminated ? nl + 1 : text.size();
    }
}

// Copies at most size-1 characters.
void CopyBounded(char* dest, size_t size, std::string_view text)
{
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

bool IsLeaked(const cfg_bind_t& bind)
{
    if (Cfg_WeaponBindKind(bind.command)) return true;
    for (const leaked_bind_t& leak : leaked_binds)
        if (EqualNoCase(bind.command, leak.command) && (!leak.key || EqualNoCase(bind.key, leak.key))) return true;
    return false;
}

const char* Replacement(const cfg_bind_t& bind, const cfg_bind_t* list, int count)
{
    for (int i = 0; i < count; ++i)
        if (EqualNoCase(list[i].key, bind.key)) {
            if (list[i].command[0]) return list[i].command;
            break;
        }
    for (const default_bind_t& def : default_binds)
        if (EqualNoCase(def.key, bind.key)) return def.command;
    return nullptr;
}

// A key or command is written quoted unless quoting would break it.
std::string BindLine(const char* key, const char* command)
{
    std::string line = "bind ";
    const bool quote_key = !*key || std::strpbrk(key, " \t;") != nullptr;
    if (quote_key && !std::strchr(key, '"')) line += std::string("\"") + key + "\"";
    else line += key;
    line += ' ';
    if (std::strchr(command, '"')) line += command;
    else line += std::string("\"") + command + "\"";
    return line;
}

}  // namespace

int Cfg_WeaponBindKind(const char* command)
{
    for (const weapon_kind_t& kind : weapon_kinds)
        if (EqualNoCase(command, kind.command)) return kind.bit;
    return 0;
}

bool Cfg_ParseBindLine(const char* line, size_t length, cfg_bind_t* out)
{
    std::string_view text(line, length);
    size_t p = 0;
    while (p < text.size() && IsBlank(text[p])) ++p;
    if (!StartsNoCase(text.substr(p), "bind") || p + 4 >= text.size() || !IsBlank(text[p + 4])) return false;
    p += 5;
    while (p < text.size() && IsBlank(text[p])) ++p;

    size_t start, end;
    if (p < text.size() && text[p] == '"') {
        start = ++p;
        while (p < text.size() && text[p] != '"') ++p;
        end = p;
        if (p < text.size()) ++p;
    } else {
        start = p;
        while (p < text.size() && !IsBlank(text[p])) ++p;
        end = p;
    }
    if (end == start) return false;
    CopyBounded(out->key, sizeof(out->key), text.substr(start, end - start));

    while (p < text.size() && IsBlank(text[p])) ++p;
    if (p >= text.size()) return false;   // a key with no command
    if (text[p] == '"') {
        start = ++p;
        while (p < text.size() && text[p] != '"') ++p;
        end = p;
    } else {
        start = p;
        end = text.size();
        while (end > start && IsBlank(text[end - 1])) --end;
    }
    CopyBounded(out->command, sizeof(out->command), text.substr(start, end - start));
    return true;
}

int Cfg_CountForeignBinds(const char* text, size_t length)
{
    int kinds = 0;
    ForEachLine(std::string_view(text, length), [&kinds](std::string_view line, bool) {
        cfg_bind_t bind;
        if (Cfg_ParseBindLine(line.data(), line.size(), &bind)) kinds |= Cfg_WeaponBindKind(bind.command);
    });
    return __builtin_popcount(static_cast<unsigned>(kinds));
}

bool Cfg_ReadSmallFile(const char* path, std::string* out)
{
    return ReadBounded(path, CFG_SMALL_MIN, CFG_SMALL_MAX, out);
}

bool Cfg_ReadBinds(const char* path, cfg_bind_t* list, int* count)
{
    *count = 0;
    std::string text;
    if (!Cfg_ReadSmallFile(path, &text)) return false;
    if (Cfg_CountForeignBinds(text.data(), text.size()) >= 2) return false;
    int n = 0;
    ForEachLine(text, [&](std::string_view line, bool) {
        cfg_bind_t bind;
        if (!Cfg_ParseBindLine(line.data(), line.size(), &bind)) return;
        for (int i = 0; i < n; ++i)
            if (EqualNoCase(list[i].key, bind.key)) {
                list[i] = bind;
                return;
            }
        if (n < CFG_MAX_BINDS) list[n++] = bind;
    });
    *count = n;
    return true;
}

bool Cfg_CleanLegacyRagdoll(const char* gamedir)
{
    if (!gamedir) return false;
    const std::string config = FolderFile(gamedir, "config.cfg");
    std::string old_text;
    if (!ReadBounded(config, RAGDOLL_MIN, RAGDOLL_MAX, &old_text)) return false;
    if (old_text.find(RAGDOLL_MARK) == std::string::npos) return false;

    // Keep the ragdoll settings: an empty extended configuration gets the whole old file.
    // Without that copy the lines would be lost, so a failed copy stops the cleaning.
    const std::string extended = FolderFile(gamedir, "dvx_config.cfg");
    if (FileSize(extended) <= CFG_EMPTY_MAX && !ReplaceFile(extended, old_text)) return false;

    std::string cleaned;
    cleaned.reserve(old_text.size());
    size_t start = 0;
    while (start < old_text.size()) {
        const size_t nl = old_text.find('\n', start);
        const size_t end = nl == std::string::npos ? old_text.size() : nl + 1;   // the newline belongs to the line
        std::string_view line(old_text.data() + start, end - start);
        size_t p = 0;
        while (p < line.size() && IsBlank(line[p])) ++p;
        if (!StartsNoCase(line.substr(p), RAGDOLL_PREFIX)) cleaned.append(line);
        start = end;
    }

    if (static_cast<long>(cleaned.size()) <= CFG_EMPTY_MAX || cleaned.size() >= old_text.size()) return false;
    if (!ReplaceFile(config, cleaned)) return false;
    Com_PrintMessage("DVX: cleaned legacy cl_ragdoll_* entries from config.cfg (preserved in dvx_config.cfg).\n");
    return true;
}

bool Cfg_RepairWeaponBinds(const char* gamedir)
{
    if (!gamedir) return false;
    const std::string extended = FolderFile(gamedir, "dvx_config.cfg");
    std::string text;
    if (!Cfg_ReadSmallFile(extended.c_str(), &text)) return false;
    if (Cfg_CountForeignBinds(text.data(), text.size()) < 2) return false;

    static cfg_bind_t list[CFG_MAX_BINDS];   // 80 KB: kept off the stack
    int count = 0;
    if (!Cfg_ReadBinds(FolderFile(gamedir, "config.cfg").c_str(), list, &count) &&
        !Cfg_ReadBinds(FolderFile(gamedir, "dvx_config.cfg.bak").c_str(), list, &count))
        count = 0;

    const char* eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string repaired;
    repaired.reserve(text.size());
    ForEachLine(text, [&](std::string_view line, bool terminated) {
        cfg_bind_t bind;
        if (Cfg_ParseBindLine(line.data(), line.size(), &bind) && IsLeaked(bind)) {
            const char* command = Replacement(bind, list, count);
            if (!command) return;   // nothing to restore: the leaked bind goes
            repaired += BindLine(bind.key, command);
        } else {
            repaired.append(line);
        }
        if (terminated) repaired += eol;
    });
    return ReplaceFile(extended, repaired);
}
