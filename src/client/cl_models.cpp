// Player models and skins: model, part and skin resolution from the player-skin text, the
// model's extras.txt and skinfolder.txt, and the fallbacks to the default players.
#include "client/cl_models.h"

#include <cstdio>
#include <cstring>

#include "client/cl_local.h"
#include "client/scene/cl_ragdoll.h"
#include "common/files.h"

// Turns the text a server sends for each player into handles for body parts, skins and weapon
// models. CL_PlayerConfigChanged fetches the text and sizes the player table, then
// CL_SetupPlayerModel splits the text, looks up the parts first and the skins after them, and
// falls back in steps when something is missing. File access goes through the replaceable
// `services` table, and handle 0 means "not found" throughout.
std::vector<std::string> cl_weapon_models;

namespace {
constexpr const char* kDefaultModel = "male_thug";
constexpr const char* kDefaultFemale = "female_chick";
constexpr const char* kDefaultCodes = "018 016 010";
constexpr const char* kPlainCodes = "001 001 001";
constexpr int kExtraGroups = 4;
constexpr int kExtraEntries = 8;
constexpr int kExtraNameChars = 15;

// Index 0 is taken by an empty name so that no real file gets handle 0. Names are never removed,
// so a handle keeps its meaning.
std::vector<std::string> handle_names = {""};
std::vector<cl_player_t> players;

// The handle is the name's index in the table. The file is probed on each call, even for a known
// name, and names are compared exactly, so another spelling gets another handle.
int FileHandle(const char* name)
{
    if (!name[0] || FS_ReadWhole(name, nullptr) < 0) return 0;
    for (size_t i = 1; i < handle_names.size(); i++)
        if (handle_names[i] == name) return static_cast<int>(i);
    handle_names.emplace_back(name);
    return static_cast<int>(handle_names.size() - 1);
}

// An empty file and an unreadable one both give false. The buffer from FS_ReadWhole is owned here
// and must be freed after the copy.
bool FileText(const char* path, std::string* text)
{
    void* data = nullptr;
    int length = FS_ReadWhole(path, &data);
    text->clear();
    if (length > 0 && data) text->assign(static_cast<const char*>(data), static_cast<size_t>(length));
    if (data) Z_Free(data);
    return !text->empty();
}

const cl_model_services_t file_services = {FileHandle, FileHandle, FileHandle, FileText};
const cl_model_services_t* services = &file_services;

int Model(const std::string& name) { return services->register_model(name.c_str()); }
int Skin(const std::string& name) { return services->find_skin(name.c_str()); }

std::string ReadText(const std::string& path)
{
    std::string text;
    services->read_text(path.c_str(), &text);
    return text;
}

using extras_table_t = std::string[kExtraGroups][kExtraEntries];

// The next blank-separated word at pos, or "" when none is left.
std::string NextWord(const std::string& text, size_t* pos)
{
    size_t at = *pos;
    while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ') at++;
    size_t start = at;
    while (at < text.size() && static_cast<unsigned char>(text[at]) > ' ') at++;
    *pos = at;
    return text.substr(start, at - start);
}

// A digit opens a group and the word after it is a label; each "+word" adds a part. "1 hats +cap
// +hood" puts cap in table[0][0] and hood in table[0][1]. True means the file had text, not that a
// part was found.
bool CL_LoadPlayerExtras(const std::string& folder, extras_table_t& table)
{
    for (auto& group : table)
        for (auto& entry : group) entry.clear();
    std::string text = ReadText(folder + "extras.txt");
    if (text.empty()) return false;
    int group = -1;
    size_t pos = 0;
    while (pos < text.size()) {
        char c = text[pos];
        if (c >= '1' && c <= '9') {
            group = c - '1';
            pos++;
            // Taking the label as a whole word keeps digits inside it from opening another group.
            if (NextWord(text, &pos).empty()) break;   // the group's label
        } else if (c == '+') {
            pos++;
            std::string part = NextWord(text, &pos);
            if (part.empty()) break;
            // Parts before the first digit, or in groups 5 to 9, are dropped; their word is
            // already consumed, so the scan moves on.
            if (group < 0 || group >= kExtraGroups) continue;
            if (part.size() > kExtraNameChars) part.resize(kExtraNameChars);
            // The first free entry takes the part; a ninth part in a group finds none and is lost.
            for (auto& entry : table[group]) {
                if (entry.empty()) {
                    entry = part;
                    break;
                }
            }
        } else {
            pos++;
        }
    }
    return true;
}

// Slots 0 to 2 are head, legs and body; chosen extras follow from slot 3. Resets every slot, so it
// must run before CL_FindPlayerSkins, which may replace the head.
void CL_FindPlayerPartModels(cl_player_t* p, const std::string& folder, const std::string& extras)
{
    for (int& m : p->model) m = 0;
    p->model[0] = Model(folder + "head.mdx");
    p->model[1] = Model(folder + "legs.mdx");
    p->model[2] = Model(folder + "body.mdx");
    // With no digit above '0' the extras file is not read at all.
    bool wanted = false;
    for (size_t i = 0; i < extras.size() && i < kExtraGroups; i++)
        if (extras[i] > '0') wanted = true;
    extras_table_t table;
    if (!wanted || !CL_LoadPlayerExtras(folder, table)) return;
    int slot = 3;
    // Each position is a group, each digit a one-based entry, and '0' uses no slot. "0201" puts
    // table[1][1] in slot 3 and table[3][0] in slot 4. A digit without an entry still uses its
    // slot, with handle 0.
    for (size_t g = 0; g < extras.size() && g < kExtraGroups && slot < CL_PLAYER_PARTS; g++) {
        char c = extras[g];
        if (c <= '0') continue;
        int entry = c - '1';
        std::string name = entry < kExtraEntries ? table[g][entry] : "";
        p->model[slot++] = name.empty() ? 0 : Model(folder + name + ".mdx");
    }
}

// Body, head and legs folders.
void CL_LoadSkinFolderList(const std::string& folder, std::string out[3])
{
    for (int i = 0; i < 3; i++) out[i] = folder;
    std::string text = ReadText(folder + "skinfolder.txt");
    if (!text.empty()) {
        size_t pos = 0;
        std::string words[3];
        for (auto& w : words) {
            w = NextWord(text, &pos);
            if (w.size() > 62) w.resize(62);
        }
        // Same order as `out`, since the tag's index picks the folder to replace.
        static const char* const tags[3] = {"body:", "head:", "legs:"};
        bool tagged = false;
        for (const char* tag : tags)
            if (words[0].find(tag) != std::string::npos) tagged = true;
        // One tag in the first word selects the tagged form, where parts not mentioned keep the
        // model's own folder. Otherwise the first word serves all three.
        if (tagged) {
            for (const auto& w : words)
                for (int r = 0; r < 3; r++)
                    if (w.find(tags[r]) != std::string::npos && w.size() > 5) out[r] = w.substr(5);
        } else if (!words[0].empty()) {
            for (int i = 0; i < 3; i++) out[i] = words[0];
        }
    }
    // File names are appended directly to these folders, so each must end in a slash.
    for (int i = 0; i < 3; i++)
        if (out[i].empty() || out[i].back() != '/') out[i] += '/';
}

// Codes sit at offsets 0, 4 and 8. The bounds test gives "" for short text, where substr would
// throw.
std::string Code(const std::string& codes, size_t at) { return at < codes.size() ? codes.substr(at, 3) : ""; }

// The codes run head, body, legs, but the skin slots run head, legs, body, matching the model
// slots.
void CL_FindPlayerSkins(const std::string& codes, cl_player_t* p, const std::string& folder)
{
    std::string folders[3];   // body, head, legs
    CL_LoadSkinFolderList(folder, folders);
    std::string head = Code(codes, 0), body = Code(codes, 4), legs = Code(codes, 8);
    p->skin[0] = Skin(folders[1] + "head_" + head + ".tga");
    std::string alt_head;   // the head model those skins bring, when it registered
    // Head codes starting with 5 to 9 bring their own head model: "512" gives head1.mdx, "900"
    // gives head5.mdx. If it does not register, the head found earlier stays.
    if (p->skin[0] && !head.empty() && head[0] >= '5' && head[0] <= '9') {
        char alt[16];
        std::snprintf(alt, sizeof alt, "head%i.mdx", head[0] - '0' - 4);
        if (int m = Model(folder + alt)) {
            p->model[0] = m;
            alt_head = folder + alt;
        }
    }
    p->skin[1] = Skin(folders[2] + "legs_" + legs + ".tga");
    p->skin[2] = Skin(folders[0] + "body_" + body + ".tga");
    if (const auto hook = CL_RagdollHook<ragdoll_player_skin_fn>(RAGDOLL_ON_PLAYER_SKIN)) {
        // The caller may pass a record outside the player table; the hook then gets -1 as its
        // index.
        const bool listed = !players.empty() && p >= players.data() && p < players.data() + players.size();
        hook(listed ? static_cast<int>(p - players.data()) : -1, folder.c_str(),
             alt_head.empty() ? nullptr : alt_head.c_str());
    }
}

void ClearWeapons(cl_player_t* p, const std::string& folder)
{
    for (int& w : p->weaponmodel) w = 0;
    p->weaponmodel[0] = Model(folder + "gun.mdx");
}

std::string FallbackFolder(const std::string& model_name)
{
    return std::string("players/") + (model_name.find("female") != std::string::npos ? kDefaultFemale : kDefaultModel) +
           "/";
}

void CL_Skins_f()
{
    int clients = cl.caps.max_clients > 0 ? cl.caps.max_clients : 256;
    for (int i = 0; i < clients; i++) {
        const char* text = CL_ConfigString(cl.caps.cs_playerskins + i);
        if (!text[0]) continue;
        Com_PrintMessage("client %i: %s\n", i, text);
        CL_PlayerConfigChanged(i);
    }
}
}  // namespace

// Null restores the file-based services. The pointer is kept, not the table's contents, so the
// table must outlive its use.
void CL_SetModelServices(const cl_model_services_t* s) { services = s ? s : &file_services; }

// The pointer leads into the name table, which can move when a name is added; use or copy it
// before the next registration.
const char* CL_ModelHandleName(int handle)
{
    if (handle <= 0 || handle >= static_cast<int>(handle_names.size())) return "";
    return handle_names[static_cast<size_t>(handle)].c_str();
}

std::vector<cl_player_t>& CL_Players() { return players; }

// For "player\male_thug/018 016 010 0200", the name is "player", the model "male_thug", the codes
// the 11 characters after the slash, and the extras "0200", from offset 12.
void CL_SetupPlayerModel(cl_player_t* p, const char* text)
{
    std::snprintf(p->name, sizeof p->name, "%s", text);
    const char* slash = std::strchr(text, '\\');
    std::string model_text = slash ? slash + 1 : "";
    if (char* cut = std::strchr(p->name, '\\')) *cut = 0;

    if (Cvar_ValueOf("cl_noskins") != 0 || model_text.empty()) {
        std::string folder = "players/";
        folder += kDefaultModel;
        folder += '/';
        CL_FindPlayerPartModels(p, folder, "0");
        ClearWeapons(p, folder);
        CL_FindPlayerSkins(kDefaultCodes, p, folder);
        p->icon = p->iconname[0] ? services->lookup_pic(p->iconname) : 0;
        return;
    }

    size_t split = model_text.find('/');
    if (split == std::string::npos) split = model_text.find('\\');
    std::string model_name = model_text.substr(0, split);
    std::string rest = split == std::string::npos ? "" : model_text.substr(split + 1);
    std::string extras = rest.size() > 11 ? rest.substr(12) : "0";
    std::string codes = rest.substr(0, 11);
    if (model_name.size() < 4) {
        model_name = kDefaultModel;
        codes = kDefaultCodes;
        extras = "0";
    }

    std::string folder = "players/" + model_name + "/";
    CL_FindPlayerPartModels(p, folder, extras);
    // A model missing any of its three base parts is replaced whole. The extras are dropped too,
    // as their digits index the old folder's list.
    if (!p->model[0] || !p->model[1] || !p->model[2]) {
        folder = FallbackFolder(model_name);
        extras.assign(1, '0');
        CL_FindPlayerPartModels(p, folder, extras);
    }

    CL_FindPlayerSkins(codes, p, folder);
    if (!p->skin[0] || !p->skin[1] || !p->skin[2]) {
        // Padding to 11 characters keeps the replacements at 4 and 8 in range;
        // std::string::replace throws beyond the end.
        if (codes.size() < 11) codes.resize(11, ' ');
        // Only the missing skins change: "018 999 010" without a body skin becomes "018 001 010".
        if (!p->skin[0]) codes.replace(0, 3, "001");
        if (!p->skin[2]) codes.replace(4, 3, "001");
        if (!p->skin[1]) codes.replace(8, 3, "001");
        CL_FindPlayerSkins(codes, p, folder);
    }
    // Last resort: the default player's folder with plain codes. The parts are looked up again so
    // that models and skins come from the same folder.
    if (!p->skin[0] || !p->skin[1] || !p->skin[2]) {
        folder = FallbackFolder(model_name);
        CL_FindPlayerPartModels(p, folder, "0");
        ClearWeapons(p, folder);
        CL_FindPlayerSkins(kPlainCodes, p, folder);
    }

    if (Cvar_ValueOf("deathmatch") == 0 && Com_GetServerState() == SS_GAME) return;
    for (size_t i = 0; i < cl_weapon_models.size() && i < CL_PLAYER_WEAPONS; i++) {
        p->weaponmodel[i] = Model("players/" + model_name + "/" + cl_weapon_models[i]);
        // Tested after the first model is stored, so cl_vwep 0 still loads slot 0.
        if (Cvar_ValueOf("cl_vwep") == 0) break;
    }
}

void CL_PlayerConfigChanged(int slot)
{
    int clients = cl.caps.max_clients > 0 ? cl.caps.max_clients : 256;
    if (slot < 0 || slot >= clients) return;
    const char* text = CL_ConfigString(cl.caps.cs_playerskins + slot);
    if (!text[0]) return;
    // Grows to the full client count at once, which makes any slot accepted above a valid index.
    // Growing can move the records, so pointers into the table must not be kept.
    if (static_cast<int>(players.size()) < clients) players.resize(static_cast<size_t>(clients), cl_player_t{});
    CL_SetupPlayerModel(&players[static_cast<size_t>(slot)], text);
}

void CL_ModelsStartup() { Cmd_AddCommand("skins", CL_Skins_f); }

void CL_PlayerSkinFolders(const std::string& folder, std::string* head, std::string* body, std::string* legs)
{
    std::string folders[3];   // body, head, legs
    CL_LoadSkinFolderList(folder, folders);
    *head = folders[1];
    *body = folders[0];
    *legs = folders[2];
}

bool CL_PlayerExtrasLoad(const std::string& folder)
{
    extras_table_t table;
    return CL_LoadPlayerExtras(folder, table);
}

// Group and entry count from zero, so the file's group "1" is 0 here. The file is read again on
// each call.
std::string CL_PlayerExtraEntry(const std::string& folder, int group, int entry)
{
    extras_table_t table;
    if (group < 0 || group >= kExtraGroups || entry < 0 || entry >= kExtraEntries ||
        !CL_LoadPlayerExtras(folder, table))
        return "";
    return table[group][entry];
}
