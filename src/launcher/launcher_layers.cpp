// Mod and pack layers: the folders stacked over the game, their kinds and credits, whether a
// mod's game library offers the extended interface, and the base-mod list.
#include "launcher/launcher.h"
#include "shared/shared.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>

namespace {

// A folder that holds this file counts as a game mod for the scan, Mod_Kind and the base-mod list;
// whether the file also exports EXTENDED_ENTRY decides the DVX texts.
constexpr const char* GAME_LIBRARY = "rezud86.so";
constexpr const char* DVX_GAME_LIBRARY = "rezud86_dvx.so";
constexpr const char* SERVER_PLUGIN = "sv_plugin.so";
constexpr const char* EXTENDED_ENTRY = "GetGameAPIEx";
constexpr long ELF_MAX_BYTES = 33554432;   // a game library is never larger
constexpr int INI_LINE_SIZE = 256;

// These names are compared exactly with the output of ListLower, so an entry added here must be in
// lower case.
constexpr const char* asset_files[] = {"ragdoll.rgt", "clientfiles.txt"};
constexpr const char* asset_folders[] = {"maps", "models", "textures", "sound", "pics", "players", "env", "sprites"};
// Folders of the game root that the scan must not offer as layers; "packs" is here because
// Launcher_ScanPacks walks its subfolders in a loop of its own.
constexpr const char* scan_skipped[] = {"main", "packs", "profiles", "save", "scrnshot", "demos"};

// Credits of well-known community folders; a folder's own mod.ini wins over these.
struct credit_t {
    const char* folder;
    const char* credit;
};
constexpr credit_t credit_table[] = {
    {"main", "Drovack DVX developers"},
    {"zmod", "Tamble Mod authors"},
    {"dvx_hd", "DVX texture pack authors"},
    {"ctf", "Drovack CTF team"},
    {"arena", "Arena mod authors"},
    {"gangwar", "Gang War mod authors"},
    {"cashmatch", "Cash Match mod authors"},
    {"realistic", "Realism mod authors"},
};
constexpr const char* BOT_PREFIX = "dvbot";
constexpr const char* BOT_CREDIT = "Drovack bot mod authors";

// Without a file the result is root/name, which Launcher_DescribeBaseMod uses for a library lying
// directly in the root; with one it is root/name/file.
std::string RootPath(const char* name, const char* file = nullptr)
{
    std::string path = std::string(launcher.settings.game_root) + "/" + name;
    if (file) path += std::string("/") + file;
    return path;
}

// Lower-cased names of the entries directly in a folder.
std::vector<std::string> ListLower(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list, so Mod_HasAssets reports no assets for
    // it instead of failing.
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // Only ASCII letters are folded: 'A' (65) becomes 'a' (97), while the bytes of multi-byte
        // characters pass unchanged.
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        names.push_back(std::move(name));
    }
    closedir(dir);
    return names;
}

// The loops and index checks of this file take the count from here, so a negative or oversized
// layer_count cannot lead them outside the fixed layer arrays.
int LayerCount(const launch_profile_t* p) { return std::clamp(p->layer_count, 0, MAX_PROFILE_LAYERS); }

// Searches the global launcher.profile, not a profile handed in, and gives the first matching row
// or -1.
int FindLayer(const char* name)
{
    for (int i = 0; i < LayerCount(&launcher.profile); ++i)
        if (Launcher_SameName(launcher.profile.layer_names[i], name)) return i;
    return -1;
}

// Fills one slot but leaves layer_count alone; a caller that appends must raise the count itself.
void SetLayer(launch_profile_t* p, int i, const char* name, uint8_t enabled)
{
    Launcher_Format(p->layer_names[i], sizeof(p->layer_names[i]), "%s", name);
    p->layer_enabled[i] = enabled;
}

// The profile keeps names and flags in two parallel arrays; sorting this pair instead keeps a flag
// with its name.
struct layer_t {
    char name[PROFILE_NAME_SIZE];
    uint8_t enabled;
};

// Moves an entry only past entries whose names are strictly greater, so equal names keep
// their order.
void InsertionSort(layer_t* layers, int count)
{
    // Entries before i are already sorted. The held entry is lifted out and greater names shift up
    // by one until its slot is free: for "ctf", "arena" the held "arena" lets "ctf" move to slot 1
    // and lands in slot 0.
    for (int i = 1; i < count; ++i) {
        const layer_t held = layers[i];
        int j = i;
        while (j > 0 && Com_CompareNoCase(layers[j - 1].name, held.name) > 0) {
            layers[j] = layers[j - 1];
            --j;
        }
        layers[j] = held;
    }
}

bool HasGameLibrary(const char* name) { return Launcher_FileExists(RootPath(name, GAME_LIBRARY).c_str()); }

// Little-endian reads inside the file; false past its end.
struct elf_file_t {
    const unsigned char* data;
    uint64_t size;
    // Compares by subtraction because offset + bytes could wrap around with 64-bit values taken
    // from the file. With size 100 and offset 90, 20 bytes fail since only 10 are left.
    bool Has(uint64_t offset, uint64_t bytes) const { return offset <= size && bytes <= size - offset; }
    // Built from single bytes, so alignment and the host's byte order do not matter. The readers
    // do no bounds test themselves: the range must have passed Has first.
    uint16_t U16(uint64_t at) const { return static_cast<uint16_t>(data[at] | data[at + 1] << 8); }
    uint32_t U32(uint64_t at) const { return static_cast<uint32_t>(U16(at)) | static_cast<uint32_t>(U16(at + 2)) << 16; }
    uint64_t U64(uint64_t at) const { return static_cast<uint64_t>(U32(at)) | static_cast<uint64_t>(U32(at + 4)) << 32; }
};

// The dynamic symbol table of a 64-bit little-endian x86-64 shared object (this engine's own
// kind: a library of any other kind cannot be loaded by it and counts as not exporting).
bool ElfFindDynamicSymbol(const elf_file_t& elf, const char* symbol)
{
    constexpr uint64_t EHDR_SIZE = 64, SHDR_SIZE = 64, SYM_SIZE = 24;
    constexpr uint16_t ET_DYN = 3, EM_X86_64 = 62;
    constexpr uint32_t SHT_DYNSYM = 11, SHT_STRTAB = 3;
    // The whole header must be present before the fixed offsets below are read, so the length test
    // stands first and short files stop here.
    if (!elf.Has(0, EHDR_SIZE) || std::memcmp(elf.data, "\177ELF", 4) != 0) return false;
    if (elf.data[4] != 2 || elf.data[5] != 1) return false;   // 64-bit, little-endian
    if (elf.U16(16) != ET_DYN || elf.U16(18) != EM_X86_64) return false;
    // Header fields by their ELF64 offsets: the section table's file offset at 40, the size of one
    // entry at 58 and the number of entries at 60.
    const uint64_t shoff = elf.U64(40);
    const uint16_t shentsize = elf.U16(58), shnum = elf.U16(60);
    // This one test covers the whole section table. As an entry has at least 64 bytes, the field
    // reads below, the last being 8 bytes at offset 56, stay inside it without further checks.
    if (shentsize < SHDR_SIZE || shnum == 0 || !elf.Has(shoff, static_cast<uint64_t>(shentsize) * shnum)) return false;
    const size_t wanted = std::strlen(symbol);
    for (uint16_t s = 0; s < shnum; ++s) {
        const uint64_t sh = shoff + static_cast<uint64_t>(s) * shentsize;
        if (elf.U32(sh + 4) != SHT_DYNSYM) continue;
        const uint64_t sym_off = elf.U64(sh + 24), sym_size = elf.U64(sh + 32);
        const uint32_t link = elf.U32(sh + 40);
        const uint64_t entsize = elf.U64(sh + 56);
        // An entry size of at least 24 keeps the symbol loop moving forward and each symbol
        // complete; entsize > sym_size also turns away an empty table. The link must be a valid
        // section index because it is used to find the string table.
        if (entsize < SYM_SIZE || entsize > sym_size || link >= shnum || !elf.Has(sym_off, sym_size)) return false;
        // The link field of a dynamic symbol section is the index of the string table that holds
        // its names.
        const uint64_t strh = shoff + static_cast<uint64_t>(link) * shentsize;
        if (elf.U32(strh + 4) != SHT_STRTAB) return false;
        const uint64_t str_off = elf.U64(strh + 24), str_size = elf.U64(strh + 32);
        if (!elf.Has(str_off, str_size)) return false;
        const uint64_t end = sym_off + sym_size;
        // The second condition drops an incomplete last entry: with a table of 50 bytes and
        // entries of 24, those at 0 and 24 are read and the last 2 bytes are ignored.
        for (uint64_t at = sym_off; at < end && end - at >= SYM_SIZE; at += entsize) {
            const uint32_t name = elf.U32(at);
            const uint16_t section = elf.U16(at + 6);
            // The upper four bits of the info byte are the binding, 1 for global and 2 for weak:
            // 0x12 >> 4 gives 1, a global symbol.
            const unsigned bind = elf.data[at + 4] >> 4;
            if (section == 0 || (bind != 1 && bind != 2) || name >= str_size) continue;   // undefined or local
            const char* text = reinterpret_cast<const char*>(elf.data + str_off + name);
            // The name must fit together with its terminator: "GetGameAPIEx" has 12 characters and
            // needs 13 bytes of room. Testing the terminator also keeps a longer name with the
            // same beginning from matching.
            const uint64_t room = str_size - name;
            if (room > wanted && std::memcmp(text, symbol, wanted) == 0 && text[wanted] == '\0') return true;
        }
        // The first dynamic symbol section decides; later sections are not searched.
        return false;
    }
    return false;
}

}  // namespace

// Appends the layer switched off. A name already listed is refused and keeps its flag and place,
// which is why a rescan does not undo what the user has enabled.
bool Profile_AddLayer(const char* name)
{
    launch_profile_t& p = launcher.profile;
    if (!name || !*name || FindLayer(name) >= 0 || LayerCount(&p) >= MAX_PROFILE_LAYERS) return false;
    const int i = LayerCount(&p);
    SetLayer(&p, i, name, 0);
    p.layer_count = i + 1;
    return true;
}

// One proof is enough: a known file, a pak archive or a known subfolder. A missing or empty folder
// gives false.
bool Mod_HasAssets(const char* root, const char* folder)
{
    const std::vector<std::string> names = ListLower(std::string(root) + "/" + folder);
    const std::string base = std::string(root) + "/" + folder + "/";
    for (const std::string& name : names) {
        for (const char* file : asset_files)
            if (name == file && Launcher_FileExists((base + name).c_str())) return true;
        // "pak" and ".pak" together need 7 characters, so "pak.pak" and "pak0.pak" pass. The
        // length test must come first: for the name "pak", size() - 4 would wrap around and
        // compare would throw.
        if (name.size() >= 7 && name.compare(0, 3, "pak") == 0 && name.compare(name.size() - 4, 4, ".pak") == 0)
            return true;
        for (const char* sub : asset_folders)
            if (name == sub && Launcher_DirExists((base + name).c_str())) return true;
    }
    return false;
}

// Adds to the list and takes nothing out, so it runs after a profile was loaded and the flags read
// from it survive. Packs come first and thus get the free slots when the list is nearly full.
void Launcher_ScanPacks()
{
    const char* root = launcher.settings.game_root;
    for (const std::string& name : Launcher_ListFolders((std::string(root) + "/packs").c_str())) {
        if (name[0] == '.' || !Launcher_ArgIsSafe(name.c_str())) continue;   // could never reach the engine
        char layer[PROFILE_NAME_SIZE];
        // The layer name is the path relative to the game root, which lets RootPath and
        // Mod_HasAssets treat packs and top-level mods alike.
        Launcher_Format(layer, sizeof(layer), "packs/%s", name.c_str());
        Profile_AddLayer(layer);
    }
    for (const std::string& name : Launcher_ListFolders(root)) {
        const char* n = name.c_str();
        // The comparison gives 0 on a match, so folders whose names begin with "build", such as
        // "build-linux", are passed over. The profile's own game folder is the base and not a
        // layer on top of it.
        if (n[0] == '.' || !Com_CompareNoCaseN(n, "build", 5) || Launcher_SameName(n, launcher.profile.gamedir) ||
            !Launcher_ArgIsSafe(n))
            continue;
        if (std::any_of(std::begin(scan_skipped), std::end(scan_skipped), [n](const char* s) { return Launcher_SameName(n, s); }))
            continue;
        // The two single-file tests stand before Mod_HasAssets, which has to list the folder and
        // so runs only when both fail.
        if (Launcher_FileExists(RootPath(n, SERVER_PLUGIN).c_str()) || HasGameLibrary(n) || Mod_HasAssets(root, n))
            Profile_AddLayer(n);
    }
    Profile_OrderLayers(&launcher.profile);
}

void Profile_OrderLayers(launch_profile_t* p)
{
    const int count = LayerCount(p);
    if (count < 2) return;
    // Static storage keeps the arrays off the stack, but also means that two calls must not
    // overlap.
    static layer_t layers[MAX_PROFILE_LAYERS];
    for (int i = 0; i < count; ++i) {
        Launcher_Format(layers[i].name, sizeof(layers[i].name), "%s", p->layer_names[i]);
        layers[i].enabled = p->layer_enabled[i];
    }
    // Enabled layers out of name order are taken as the user's own arrangement: an enabled "zmod"
    // ahead of an enabled "ctf" sets this flag. Disabled layers have no say in it.
    bool arranged = false;
    const char* previous = nullptr;
    for (int i = 0; i < count && !arranged; ++i) {
        if (!layers[i].enabled) continue;
        if (previous && Com_CompareNoCase(previous, layers[i].name) > 0) arranged = true;
        previous = layers[i].name;
    }
    if (arranged) {
        // The user's order of the enabled layers stays; the disabled ones follow by name.
        static layer_t ordered[MAX_PROFILE_LAYERS];
        int n = 0;
        for (int i = 0; i < count; ++i)
            if (layers[i].enabled) ordered[n++] = layers[i];
        const int enabled = n;
        for (int i = 0; i < count; ++i)
            if (!layers[i].enabled) ordered[n++] = layers[i];
        // Only the disabled tail is sorted. From zmod on, realistic off, ctf on, arena off comes
        // zmod, ctf, arena, realistic.
        InsertionSort(ordered + enabled, n - enabled);
        std::memcpy(layers, ordered, sizeof(layer_t) * static_cast<size_t>(count));
    } else {
        // The enabled layers are already in name order here, so sorting the whole list mixes the
        // disabled ones in without changing the enabled ones' order among themselves.
        InsertionSort(layers, count);
    }
    for (int i = 0; i < count; ++i) SetLayer(p, i, layers[i].name, layers[i].enabled);
}

// Swaps two rows, name and flag together; a delta beyond one would exchange the two ends, not
// shift the rows between. The list is not sorted here, but the next Profile_OrderLayers keeps a
// moved order only among enabled layers.
bool Launcher_MoveLayer(int row, int delta)
{
    launch_profile_t& p = launcher.profile;
    const int target = row + delta;
    if (row < 0 || row >= LayerCount(&p) || target < 0 || target >= LayerCount(&p)) return false;
    char name[PROFILE_NAME_SIZE];
    std::memcpy(name, p.layer_names[row], sizeof(name));
    const uint8_t enabled = p.layer_enabled[row];
    std::memcpy(p.layer_names[row], p.layer_names[target], sizeof(name));
    p.layer_enabled[row] = p.layer_enabled[target];
    std::memcpy(p.layer_names[target], name, sizeof(name));
    p.layer_enabled[target] = enabled;
    launcher.profile_changed = true;
    Launcher_RefreshUi();
    return true;
}

bool Launcher_AddPackFolder(const char* chosen)
{
    const char* root = launcher.settings.game_root;
    const size_t n = std::strlen(root);
    // Reading chosen[n] relies on the prefix comparison before it, which shows that the text has
    // at least n characters. The separator test keeps a root "/games/drovack" from accepting
    // "/games/drovack2/hd".
    if (!chosen || !root[0] || Com_CompareNoCaseN(chosen, root, static_cast<int>(n)) != 0 ||
        (chosen[n] != '/' && chosen[n] != '\\')) {
        Launcher_MessageBox(LAUNCHER_TITLE, "Pack folder must be inside the selected Drovack root folder.");
        return false;
    }
    char name[PROFILE_NAME_SIZE];
    // Skips the root and its separator: with root "/games/drovack", the choice
    // "/games/drovack/packs/hd" becomes the layer "packs/hd". Choosing the root with a bare
    // trailing separator leaves an empty name, which the test below refuses.
    Launcher_Format(name, sizeof(name), "%s", chosen + n + 1);
    for (char* c = name; *c; ++c)
        if (*c == '\\') *c = '/';
    if (!Launcher_ArgIsSafe(name)) {
        char text[256];
        Launcher_Format(text, sizeof(text),
                        "The folder name \"%s\" cannot be given to the engine: names with blanks, control characters, "
                        "'+', '$', ';', ':', '\"' or \"..\" are refused.", name);
        Launcher_MessageBox(LAUNCHER_TITLE, text);
        return false;
    }
    launch_profile_t& p = launcher.profile;
    const int found = FindLayer(name);
    // A folder picked by hand ends up enabled, unlike one found by the scan; if it is already
    // listed, its flag is set and no second row appears.
    if (found >= 0) {
        p.layer_enabled[found] = 1;
    } else if (LayerCount(&p) < MAX_PROFILE_LAYERS) {
        SetLayer(&p, LayerCount(&p), name, 1);
        p.layer_count = LayerCount(&p) + 1;
    }
    launcher.profile_changed = true;
    Profile_OrderLayers(&p);
    Launcher_RefreshUi();
    return true;
}

// A plugin takes precedence, so a folder with both a plugin and a game library is shown as a
// plugin. "Assets" is the fallback and is not checked against the folder's content.
const char* Mod_Kind(const char* name)
{
    bool plugin = Launcher_FileExists(RootPath(name, SERVER_PLUGIN).c_str());
    if (!plugin) {
        // The plugin may also lie in a folder of the same name below the launcher's own directory.
        const std::string beside = std::string(launcher.program_dir) + "/" + name + "/" + SERVER_PLUGIN;
        plugin = Launcher_FileExists(beside.c_str());
    }
    if (plugin) return Mod_HasAssets(launcher.settings.game_root, name) ? "Assets + Plugin" : "Plugin";
    return HasGameLibrary(name) ? "Game Mod" : "Assets";
}

// A folder without a game library brings no code that could lack the interface, hence "Yes (Any)".
// A library that cannot be read or parsed counts as retail.
const char* Mod_DvxCompatibility(const char* name)
{
    const std::string library = RootPath(name, GAME_LIBRARY);
    if (!Launcher_FileExists(library.c_str())) return "Yes (Any)";
    return Elf_HasExport(library.c_str(), EXTENDED_ENTRY) ? "Yes (DVX)" : "No (Retail DLL)";
}

// The first line with a usable value wins. On false the buffer is untouched, so
// Mod_ReadContributor can go on to the next source.
bool Mod_ReadIniCredit(const char* path, char* buffer, int capacity)
{
    FILE* f = path && *path ? std::fopen(path, "r") : nullptr;
    if (!f) return false;
    char line[INI_LINE_SIZE];
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '#' || *p == ';' || (p[0] == '/' && p[1] == '/')) continue;
        if (!Com_CompareNoCaseN(p, "contributor", 11)) p += 11;
        else if (!Com_CompareNoCaseN(p, "author", 6)) p += 6;
        else continue;
        while (*p == ' ' || *p == '\t') ++p;
        // The key must end here, so "authors = X" is skipped because the 's' is still left after
        // "author".
        if (*p != ':' && *p != '=') continue;
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        std::string value = p;
        while (!value.empty() && std::strchr(" \t\r\n", value.back())) value.pop_back();
        // The length test keeps a lone quote from counting as both ends of a pair; a value of just
        // two quotes becomes empty and the search goes on.
        if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.empty()) continue;
        if (buffer && capacity > 0) Launcher_Format(buffer, capacity, "%s", value.c_str());
        found = true;
    }
    std::fclose(f);
    return found;
}

// Sources in falling priority: the folder's ini files, the credit table, the bot prefix, then "-".
// Callers compare with "-" to leave the credit out, so that text must stay the same in all of
// them.
void Mod_ReadContributor(const char* name, char* buffer, int capacity)
{
    if (!buffer || capacity < 1) return;
    if (!name || !*name) {
        Launcher_Format(buffer, capacity, "-");
        return;
    }
    for (const char* ini : {"dvx_mod.ini", "mod.ini"})
        if (Mod_ReadIniCredit(RootPath(name, ini).c_str(), buffer, capacity)) return;
    // The table and the prefix are matched against the last path part, so "packs/dvx_hd" finds the
    // row "dvx_hd".
    const char* last = name;
    for (const char* c = name; *c; ++c)
        if (*c == '/' || *c == '\\') last = c + 1;
    for (const credit_t& row : credit_table) {
        if (Launcher_SameName(row.folder, last)) {
            Launcher_Format(buffer, capacity, "%s", row.credit);
            return;
        }
    }
    if (!Com_CompareNoCaseN(last, BOT_PREFIX, static_cast<int>(std::strlen(BOT_PREFIX)))) {
        Launcher_Format(buffer, capacity, "%s", BOT_CREDIT);
        return;
    }
    Launcher_Format(buffer, capacity, "-");
}

// Reads the library as plain data instead of loading it, so none of the mod's code runs in the
// launcher. A failure to open, measure or read it gives false.
bool Elf_HasExport(const char* path, const char* symbol)
{
    if (!path || !*path || !symbol || !*symbol) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<unsigned char> bytes;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // The size limit is tested before memory is reserved, and a failed ftell leaves -1, which is
    // refused here too.
    if (size > 0 && size <= ELF_MAX_BYTES && std::fseek(f, 0, SEEK_SET) == 0) {
        bytes.resize(static_cast<size_t>(size));
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    }
    std::fclose(f);
    if (bytes.empty()) return false;
    return ElfFindDynamicSymbol(elf_file_t{bytes.data(), bytes.size()}, symbol);
}

std::vector<std::string> Launcher_BaseMods()
{
    std::vector<std::string> mods{"main"};
    for (const std::string& name : Launcher_ListFolders(launcher.settings.game_root)) {
        // "main" is already in the list, so the folder on disk must not add it again.
        if (name[0] == '.' || name == "main") continue;
        if (HasGameLibrary(name.c_str()) || Launcher_SameName(name.c_str(), "zmod")) mods.push_back(name);
    }
    const char* game = launcher.profile.gamedir;
    if (game[0] && std::none_of(mods.begin(), mods.end(), [game](const std::string& m) { return Launcher_SameName(m.c_str(), game); }))
        mods.emplace_back(game);   // the profile's own folder is always offered
    std::sort(mods.begin(), mods.end(), [](const std::string& a, const std::string& b) {
        return Com_CompareNoCase(a.c_str(), b.c_str()) < 0;
    });
    return mods;
}

std::string Launcher_DescribeBaseMod()
{
    const launch_profile_t& p = launcher.profile;
    const char* game = p.gamedir[0] ? p.gamedir : "main";
    char credit[PROFILE_NAME_SIZE * 2];
    Mod_ReadContributor(game, credit, sizeof(credit));
    char text[512];
    const std::string beside = std::string(launcher.program_dir) + "/" + DVX_GAME_LIBRARY;
    const std::string in_root = RootPath(DVX_GAME_LIBRARY);
    const std::string library = RootPath(game, GAME_LIBRARY);
    // The DVX library beside the launcher or in the root counts only for the base game in client
    // or listen mode. Other cases are judged by the game folder's own library: extended, present
    // without the interface, or absent.
    if (Launcher_SameName(game, "main") && (p.mode == LAUNCH_CLIENT || p.mode == LAUNCH_LISTEN) &&
        (Elf_HasExport(beside.c_str(), EXTENDED_ENTRY) || Elf_HasExport(in_root.c_str(), EXTENDED_ENTRY))) {
        Launcher_Format(text, sizeof(text),
                    "Base Mod '%s': DVX compatible via %s (works in Vanilla, Patched, and Full DVX).", game,
                    DVX_GAME_LIBRARY);
    } else if (Elf_HasExport(library.c_str(), EXTENDED_ENTRY)) {
        Launcher_Format(text, sizeof(text), "Base Mod '%s': DVX compatible (works in Vanilla, Patched, and Full DVX).", game);
    } else if (Launcher_FileExists(library.c_str())) {
        Launcher_Format(text, sizeof(text),
                    "Base Mod '%s': Classic retail mod DLL (works in all presets; Full DVX automatically falls "
                    "back to standard mode locally).", game);
    } else {
        Launcher_Format(text, sizeof(text),
                    "Base Mod '%s': Standard Drovack game rules (works in all presets; Full DVX automatically falls "
                    "back to standard mode locally).", game);
    }
    std::string out = text;
    // " [By: " and "]" take 7 characters, so below 504 at least one character of the credit fits
    // into the 511 kept by the cut that follows.
    if (std::strcmp(credit, "-") != 0 && out.size() < 504) out += std::string(" [By: ") + credit + "]";
    if (out.size() > 511) out.resize(511);
    return out;
}

// A pack "packs/dvx_hd" with no library, plugin or ini credit reads "packs/dvx_hd - Assets | DVX:
// Yes (Any) | By: DVX texture pack authors".
std::string Launcher_LayerInfo(const char* name)
{
    char credit[PROFILE_NAME_SIZE * 2];
    Mod_ReadContributor(name, credit, sizeof(credit));
    std::string info = std::string(name) + " - " + Mod_Kind(name) + " | DVX: " + Mod_DvxCompatibility(name);
    if (std::strcmp(credit, "-") != 0) info += std::string(" | By: ") + credit;
    return info;
}
