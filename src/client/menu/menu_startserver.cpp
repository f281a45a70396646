// The start-server menu: a map from the game's map list, the rules, the limits, the player
// count, the server name and the real-mode switch, then a multiplayer server started through
// the command buffer; and the deathmatch-flags menu that edits the bits of dmflags.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/keys.h"
#include "client/menu/menu_framework.h"
#include "common/files.h"

menu_page_t m_startserver_page;
menu_page_t m_dmoptions_page;

namespace {

// ---------------------------------------------------------------------------------------
// Map list

constexpr int kMapEntryChars = 200;
constexpr const char* kListNames[] = {"maps", "teammaps"};

// Each entry is the title over the capital file name, so a spin shows them as two lines; the
// file name as the list spells it is what a server starts, as map files are found by it.
std::vector<std::string> map_entries;
std::vector<std::string> map_files;
std::vector<const char*> map_names{nullptr};
menu_spin_t map_spin;   // shows the list; never left pointing at a freed one

void FreeMapList()
{
    map_entries.clear();
    map_files.clear();
    map_names.assign(1, nullptr);
    map_spin.names = map_names.data();
    map_spin.index = 0;
}

// The whole list file: the game folder's own copy first, then the file system's.
std::string ReadListFile(const char* list)
{
    char host_path[1024];
    Com_sprintf(host_path, sizeof host_path, "%s/%s.lst", FS_GameDirName(), list);
    if (FILE* f = std::fopen(host_path, "rb")) {
        std::string text;
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
        std::fclose(f);
        return text;
    }
    char game_path[MAX_QPATH];
    Com_sprintf(game_path, sizeof game_path, "%s.lst", list);
    void* block = nullptr;
    const int length = FS_ReadWhole(game_path, &block);
    if (length < 0 || !block) Com_RaiseError(ERR_DROP, "couldn't find %s.lst\n", list);
    std::string text(static_cast<const char*>(block), static_cast<size_t>(length));
    Z_Free(block);
    return text;
}

// Maps are counted by lines that hold a letter. A line ends at a carriage return or a line
// feed, so that a list written on any system holds as many maps as it has lines.
int CountMaps(const std::string& text)
{
    int count = 0;
    bool letter = false;
    for (size_t i = 0; i < text.size(); i++) {
        if (std::isalpha(static_cast<unsigned char>(text[i]))) letter = true;
        if (text[i] == '\r' || text[i] == '\n' || i + 1 == text.size()) {
            if (letter) count++;
            letter = false;
        }
    }
    return count;
}

void LoadMapList(int rules)
{
    FreeMapList();
    const char* list = kListNames[rules == 1 ? 1 : 0];
    const std::string text = ReadListFile(list);
    const int count = CountMaps(text);
    if (count == 0) Com_RaiseError(ERR_DROP, "no maps in %s.lst\n", list);
    const char* cursor = text.c_str();
    for (int i = 0; i < count; i++) {
        const std::string file = Com_NextToken(&cursor);
        std::string shown = file;
        for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string title = Com_NextToken(&cursor);
        char entry[kMapEntryChars];
        Com_sprintf(entry, sizeof entry, "%s\n%s", title.c_str(), shown.c_str());
        map_entries.emplace_back(entry);
        map_files.push_back(file);
    }
    map_names.clear();
    for (const std::string& e : map_entries) map_names.push_back(e.c_str());
    map_names.push_back(nullptr);
    map_spin.names = map_names.data();
}

// ---------------------------------------------------------------------------------------
// Start-server menu

constexpr const char* kRules[] = {"deathmatch", "bagman / teamplay", nullptr};
constexpr const char* kNoYes[] = {"no", "yes", nullptr};
constexpr const char* kNoLimit = "0 = no limit";

menu_spin_t rules_spin;
menu_field_t timelimit_field;
menu_field_t fraglimit_field;
menu_field_t cashlimit_field;
menu_field_t maxclients_field;
menu_field_t hostname_field;
menu_spin_t realmode_spin;
menu_action_t dmflags_action;
menu_action_t begin_action;

void ReloadForRules()
{
    LoadMapList(rules_spin.index);
    map_spin.names = map_names.data();
    map_spin.index = 0;
}

void RulesChanged(menu_item_t*)
{
    ReloadForRules();
    maxclients_field.generic.status_text = nullptr;
    dmflags_action.generic.status_text = nullptr;
}

void SetCount(const char* cvar, const menu_field_t& field)
{
    int value = std::atoi(field.text);
    if (value < 0) value = 0;
    Cvar_SetString(cvar, Com_FormatTemp("%d", value));
}

void Begin(menu_item_t*)
{
    if (map_spin.names != map_names.data() || map_spin.index < 0 ||
        map_spin.index >= static_cast<int>(map_files.size()))
        return;
    const std::string& start_map = map_files[static_cast<size_t>(map_spin.index)];
    if (start_map.empty()) return;
    // The name comes from a list file: it must stay one argument of one command.
    for (char c : start_map)
        if (c == ';' || c == '"' || static_cast<unsigned char>(c) <= ' ') return;
    SetCount("maxclients", maxclients_field);
    SetCount("timelimit", timelimit_field);
    SetCount("fraglimit", fraglimit_field);
    SetCount("cashlimit", cashlimit_field);
    Cvar_SetString("hostname", hostname_field.text);
    Cvar_SetString("deathmatch", "1");
    Cvar_SetString("teamplay", Com_FormatTemp("%d", rules_spin.index));
    Cvar_SetString("coop", "0");
    Cvar_SetString("dm_realmode", Com_FormatTemp("%d", realmode_spin.index));
    Cbuf_AddText(("map " + start_map + "\n").c_str());
    M_CloseAll();
}

void FillField(menu_field_t& field, const char* name, int y, int flags, int length, const char* text,
               const char* status)
{
    menu_item_t* g = MenuItem_Fill(&field, MITEM_FIELD, name, y, nullptr);
    g->flags = flags;
    g->status_text = status;
    Com_sprintf(field.text, sizeof field.text, "%s", text);
    field.length = length;
    field.visible_length = length;
    field.cursor = 0;
    field.visible_offset = 0;
}


void StartServerDraw() { MenuPage_Draw(&m_startserver_page); }

const char* StartServerKey(int key)
{
    if (key == K_ESCAPE) FreeMapList();
    return M_DefaultKey(&m_startserver_page, key);
}

// ---------------------------------------------------------------------------------------
// Deathmatch-flags menu

struct dmflag_row_t {
    const char* label;
    int bit;
    bool yes_is_clear;   // "yes" means the bit is clear
};
constexpr dmflag_row_t kDmFlags[] = {
    {"falling damage", 8, true},
    {"weapons stay", 4, false},
    {"allow health", 1, true},
    {"allow armor", 2048, true},
    {"spawn farthest", 512, false},
    {"same map", 32, false},
    {"force respawn", 1024, false},
    {"teamplay by model & skin", 128, false},
    {"allow exit", 4096, false},
    {"infinite ammo", 8192, false},
    {"fixed FOV", 32768, false},
    {"Friendly Damage", 256, true},
    {"Auto Assign Teams", 2, false},
};
constexpr int kDmFlagCount = static_cast<int>(sizeof kDmFlags / sizeof kDmFlags[0]);

menu_spin_t dmflag_spins[kDmFlagCount];
char dmflags_status[128];

// Rewrites dmflags from a control's choice (none at opening) and shows the number.
void DmFlagChanged(menu_item_t* item)
{
    int flags = static_cast<int>(Cvar_ValueOf("dmflags"));
    if (item) {
        const dmflag_row_t& row = kDmFlags[item->local_data[0]];
        const bool yes = reinterpret_cast<menu_spin_t*>(item)->index == 1;
        if (yes != row.yes_is_clear)
            flags |= row.bit;
        else
            flags &= ~row.bit;
    }
    Cvar_SetNumber("dmflags", static_cast<float>(flags));
    Com_sprintf(dmflags_status, sizeof dmflags_status, "dmflags = %d", flags);
    m_dmoptions_page.status_text = dmflags_status;
}

void DmOptionsDraw() { MenuPage_Draw(&m_dmoptions_page); }
const char* DmOptionsKey(int key) { return M_DefaultKey(&m_dmoptions_page, key); }

}  // namespace

// The map list as the start-server menu shows it (tests read it).
const char* const* M_StartServerMaps() { return map_names.data(); }

void M_MenuDmOptions_f()
{
    const int flags = static_cast<int>(Cvar_ValueOf("dmflags"));
    menu_page_t& page = m_dmoptions_page;
    page.x = M_Screen().width / 2;
    page.item_count = 0;
    page.cursor = 0;
    for (int i = 0; i < kDmFlagCount; i++) {
        const dmflag_row_t& row = kDmFlags[i];
        const bool set = (flags & row.bit) != 0;
        MenuSpin_Fill(&dmflag_spins[i], row.label, 10 * i, kNoYes, set != row.yes_is_clear ? 1 : 0, DmFlagChanged);
        dmflag_spins[i].generic.local_data[0] = i;
        MenuPage_Append(&page, &dmflag_spins[i]);
    }
    DmFlagChanged(nullptr);
    MenuPage_Center(&page);
    M_PushMenu(DmOptionsDraw, DmOptionsKey);
}

void M_MenuStartServer_f()
{
    const cvar_t* teamplay = Cvar_Lookup("teamplay");
    MenuSpin_Fill(&rules_spin, "rules", 20, kRules, teamplay && teamplay->value != 0 ? 1 : 0, RulesChanged);
    LoadMapList(rules_spin.index);

    menu_page_t& page = m_startserver_page;
    page.x = M_Screen().width / 2;
    page.item_count = 0;
    page.cursor = 0;
    MenuSpin_Fill(&map_spin, "initial map", 0, map_names.data(), 0, nullptr);
    MenuPage_Append(&page, &map_spin);
    MenuPage_Append(&page, &rules_spin);
    FillField(timelimit_field, "time limit", 36, MITEMF_DIGITS, 3, Cvar_StringOf("timelimit"), kNoLimit);
    MenuPage_Append(&page, &timelimit_field);
    FillField(fraglimit_field, "frag limit", 54, MITEMF_DIGITS, 3, Cvar_StringOf("fraglimit"), kNoLimit);
    MenuPage_Append(&page, &fraglimit_field);
    FillField(cashlimit_field, "cash limit", 72, MITEMF_DIGITS, 5, Cvar_StringOf("cashlimit"), kNoLimit);
    MenuPage_Append(&page, &cashlimit_field);
    const cvar_t* maxclients = Cvar_Lookup("maxclients");
    FillField(maxclients_field, "max players", 90, MITEMF_DIGITS, 3,
              maxclients && maxclients->value == 1 ? "8" : Cvar_StringOf("maxclients"), nullptr);
    MenuPage_Append(&page, &maxclients_field);
    FillField(hostname_field, "hostname", 108, 0, 12, Cvar_StringOf("hostname"), nullptr);
    MenuPage_Append(&page, &hostname_field);
    const cvar_t* realmode = Cvar_Lookup("dm_realmode");
    // The switch has two choices: any value but 0 opens it on "yes".
    MenuSpin_Fill(&realmode_spin, "real-mode", 126, kNoYes, realmode && static_cast<int>(realmode->value) != 0 ? 1 : 0,
             nullptr);
    MenuPage_Append(&page, &realmode_spin);
    menu_item_t* flags = MenuPage_AddAction(&page, &dmflags_action, " deathmatch flags", 153, MITEMF_LEFT,
                                            [](menu_item_t*) { M_MenuDmOptions_f(); });
    flags->x = 24;
    MenuPage_AddAction(&page, &begin_action, " begin", 183, MITEMF_LEFT, Begin)->x = 24;
    MenuPage_Center(&page);
    maxclients_field.generic.status_text = nullptr;
    dmflags_action.generic.status_text = nullptr;
    ReloadForRules();
    M_PushMenu(StartServerDraw, StartServerKey);
}
