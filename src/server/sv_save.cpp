// Savegame slots and the server's own save files: the server file (comment, map command,
// latched cvars) and the level file (configstrings and portal state), the "save" and "load"
// commands and the copies between slots. Files are written to a temporary name and renamed,
// and a file read back is checked whole before anything live changes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/cmodel.h"
#include "common/host_hooks.h"
#include "server/server.h"
#include "server/sv_local.h"

namespace {

namespace fs = std::filesystem;

// Server file records: fixed-width, zero-padded text fields.
struct save_field_t {
    const char* name;
    int size;
};
constexpr save_field_t server_header_fields[] = {{"comment", 32}, {"map command", 128}};
constexpr save_field_t server_cvar_fields[] = {{"name", 128}, {"value", 128}};

constexpr int Sum(const save_field_t* fields, int count)
{
    int total = 0;
    for (int i = 0; i < count; i++) total += fields[i].size;
    return total;
}
constexpr int SERVER_HEADER_BYTES = Sum(server_header_fields, 2);
constexpr int SERVER_CVAR_BYTES = Sum(server_cvar_fields, 2);
static_assert(SERVER_HEADER_BYTES == 160);
static_assert(SERVER_CVAR_BYTES == 256);

constexpr int CLASSIC_CONFIGSTRINGS = 3104;
constexpr int PORTAL_BYTES = CM_SAVED_PORTALS * 4;
static_assert(PORTAL_BYTES == 4096);

bool Dedicated() { return com_dedicated && com_dedicated->value != 0; }

std::string SlotFolder(const char* slot) { return std::string(FS_GameDirName()) + "/save/" + slot; }

// Slot names build paths: no way out of the save folder.
bool ValidSlot(const char* slot)
{
    if (!slot[0] || std::strstr(slot, "..") || std::strpbrk(slot, "/\\:")) return false;
    for (const char* c = slot; *c; c++)
        if (static_cast<unsigned char>(*c) < 32) return false;
    return true;
}

void PutField(std::vector<byte>& out, const char* text, int size)
{
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(size), 0);
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(out.data() + at, text, n);
}

// A text field is sound when it ends within its room and everything after the end is zero.
bool FieldSound(const byte* field, int size)
{
    const byte* end = static_cast<const byte*>(std::memchr(field, 0, static_cast<size_t>(size)));
    if (!end) return false;
    for (const byte* p = end; p < field + size; p++)
        if (*p) return false;
    return true;
}

// Writes the bytes under a temporary name and renames it over the file: a failed write never
// leaves a torn file behind.
bool WriteWhole(const std::string& path, const std::vector<byte>& bytes)
{
    std::string temporary = path + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return false;
    // An empty file (a slot's empty game file) writes nothing: its buffer may be null.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

bool ReadWhole(const std::string& path, std::vector<byte>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes.clear();
    byte block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return true;
}

const char* LevelTitle()
{
    const char* title = SV_Configstring(CS_NAME);
    return title ? title : "";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Server file

std::vector<byte> SV_BuildServerFile(bool autosave)
{
    std::vector<byte> out;
    char comment[32];
    if (autosave) {
        Com_sprintf(comment, sizeof comment, "ENTERING %s", LevelTitle());
    } else {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        Com_sprintf(comment, sizeof comment, "%2i:%i%i %2i/%2i  %s", local.tm_hour, local.tm_min / 10,
                    local.tm_min % 10, local.tm_mon + 1, local.tm_mday, LevelTitle());
    }
    PutField(out, comment, server_header_fields[0].size);
    PutField(out, svs.map_command, server_header_fields[1].size);
    for (const cvar_t* var = Cvar_First(); var; var = var->next) {
        if (!(var->flags & CVAR_LATCHED)) continue;
        const char* value = var->string;
        if (std::strlen(var->name) >= 127 || std::strlen(value) >= 127) {
            Com_PrintMessage("Cvar too long: %s = %s\n", var->name, value);
            continue;
        }
        if (std::strcmp(var->name, "maxentities") == 0 && !sv.extended && var->value > 2048) value = "2048";
        PutField(out, var->name, server_cvar_fields[0].size);
        PutField(out, value, server_cvar_fields[1].size);
    }
    return out;
}

// The whole file is checked first: its size, and every text field ending within its room
// with zero padding. Null when sound; else the reason.
const char* SV_CheckServerFile(const std::vector<byte>& bytes)
{
    if (bytes.size() < SERVER_HEADER_BYTES || (bytes.size() - SERVER_HEADER_BYTES) % SERVER_CVAR_BYTES != 0)
        return "wrong size";
    size_t at = 0;
    for (const auto& field : server_header_fields) {
        if (!FieldSound(bytes.data() + at, field.size)) return "unterminated or dirty field";
        at += static_cast<size_t>(field.size);
    }
    while (at < bytes.size())
        for (const auto& field : server_cvar_fields) {
            if (!FieldSound(bytes.data() + at, field.size)) return "unterminated or dirty field";
            at += static_cast<size_t>(field.size);
        }
    return nullptr;
}

// Sets the cvars of a checked server file. Only cvars that exist and are latched are taken,
// never write-protected ones; the rest are named and skipped.
void SV_ApplyServerFileCvars(const std::vector<byte>& bytes)
{
    for (size_t at = SERVER_HEADER_BYTES; at + SERVER_CVAR_BYTES <= bytes.size(); at += SERVER_CVAR_BYTES) {
        const char* name = reinterpret_cast<const char*>(bytes.data() + at);
        const char* value = reinterpret_cast<const char*>(bytes.data() + at + server_cvar_fields[0].size);
        cvar_t* var = Cvar_Lookup(name);
        if (!var || !(var->flags & CVAR_LATCHED) || (var->flags & CVAR_WRITE_PROTECTED)) {
            Com_PrintMessage("Savegame cvar %s not taken: only existing latched settings are restored.\n", name);
            continue;
        }
        Com_PrintDebug("Set %s = %s\n", name, value);
        Cvar_SetForced(name, value);
    }
}

void SV_WriteServerFile(bool autosave)
{
    Com_PrintDebug("SV_WriteServerFile(%s)\n", autosave ? "true" : "false");
    std::string path = SlotFolder("current") + "/server.ssv";
    if (!WriteWhole(path, SV_BuildServerFile(autosave))) {
        Com_PrintMessage("Couldn't write %s\n", path.c_str());
        return;
    }
    if (ge && ge->write_game) ge->write_game((SlotFolder("current") + "/game.ssv").c_str(), autosave ? 1 : 0);
}

// ---------------------------------------------------------------------------------------
// Level file

// The classic configstring sections, in index order: base and size in the classic table.
namespace {
struct cs_section_t {
    int base, size;
};
constexpr cs_section_t classic_sections[] = {{32, 256},   {288, 384},  {672, 256},  {928, 256},  {1184, 256},
                                             {1440, 256}, {1696, 256}, {1952, 128}, {2080, 512}, {2592, 512}};
constexpr int CS_FIXED = 32;             // configstrings below the sections, the same in both tables
constexpr int FULL_DVX_CONFIGSTRINGS = 38176;
constexpr char LEVEL_EXT_IDENT[4] = {'D', 'V', 'X', 'S'};
constexpr int LEVEL_EXT_HEADER = 12;
static_assert(classic_sections[9].base + classic_sections[9].size == CLASSIC_CONFIGSTRINGS);

// The extended section bases of a limits record, in the same order, and the total after them.
void ExtendedBases(const server_caps_t& caps, int bases[11])
{
    const int b[11] = {caps.cs_models,      caps.cs_sounds, caps.cs_images, caps.cs_skins,
                       caps.cs_lightstyles, caps.cs_items,  caps.cs_playerskins, caps.cs_flares,
                       caps.cs_lights,      caps.cs_general, caps.cs_total};
    std::memcpy(bases, b, sizeof b);
}

// How many entries of a section both tables hold.
int SharedEntries(int section, const int bases[11], int total)
{
    int n = classic_sections[section].size;
    n = std::min(n, bases[section + 1] - bases[section]);
    n = std::min(n, total - bases[section]);
    return std::max(n, 0);
}

void CopyEntries(byte* to, int to_index, const byte* from, int from_index, int count)
{
    if (count > 0)
        std::memcpy(to + static_cast<size_t>(to_index) * MAX_CS_CHARS, from + static_cast<size_t>(from_index) * MAX_CS_CHARS,
                    static_cast<size_t>(count) * MAX_CS_CHARS);
}
}  // namespace

void SV_ConfigstringsToClassic(byte* classic, const byte* extended, const server_caps_t& caps)
{
    std::memset(classic, 0, static_cast<size_t>(CLASSIC_CONFIGSTRINGS) * MAX_CS_CHARS);
    int bases[11];
    ExtendedBases(caps, bases);
    CopyEntries(classic, 0, extended, 0, std::min(CS_FIXED, caps.cs_total));
    for (int s = 0; s < 10; s++)
        CopyEntries(classic, classic_sections[s].base, extended, bases[s], SharedEntries(s, bases, caps.cs_total));
}

void SV_ConfigstringsFromClassic(byte* extended, const byte* classic, const server_caps_t& caps)
{
    std::memset(extended, 0, static_cast<size_t>(caps.cs_total) * MAX_CS_CHARS);
    int bases[11];
    ExtendedBases(caps, bases);
    CopyEntries(extended, 0, classic, 0, std::min(CS_FIXED, caps.cs_total));
    for (int s = 0; s < 10; s++)
        CopyEntries(extended, bases[s], classic, classic_sections[s].base, SharedEntries(s, bases, caps.cs_total));
}

std::vector<byte> SV_BuildLevelFile()
{
    std::vector<byte> out(static_cast<size_t>(CLASSIC_CONFIGSTRINGS) * MAX_CS_CHARS, 0);
    const byte* table = reinterpret_cast<const byte*>(sv.configstrings);
    if (sv.extended)
        SV_ConfigstringsToClassic(out.data(), table, sv.limits);
    else
        CopyEntries(out.data(), 0, table, 0, std::min(CLASSIC_CONFIGSTRINGS, sv.limits.cs_total));
    // The portal state follows; the collision model writes it to a stream.
    std::vector<byte> portals(PORTAL_BYTES, 0);
    if (FILE* scratch = std::tmpfile()) {
        CM_WritePortalState(scratch);
        std::rewind(scratch);
        size_t got = std::fread(portals.data(), 1, portals.size(), scratch);
        (void)got;   // a short read leaves the rest closed
        std::fclose(scratch);
    }
    out.insert(out.end(), portals.begin(), portals.end());
    if (sv.extended) {
        byte header[LEVEL_EXT_HEADER] = {'D', 'V', 'X', 'S'};
        LE_WriteU32(header + 4, 2);
        LE_WriteU32(header + 8, static_cast<uint32_t>(sv.limits.cs_total));
        out.insert(out.end(), header, header + sizeof header);
        out.insert(out.end(), table, table + static_cast<size_t>(sv.limits.cs_total) * MAX_CS_CHARS);
    }
    return out;
}

void SV_WriteLevelFile()
{
    Com_PrintDebug("SV_WriteLevelFile()\n");
    std::string base = SlotFolder("current") + "/" + sv.name;
    std::string path = base + ".sv2";
    if (!WriteWhole(path, SV_BuildLevelFile())) {
        Com_PrintMessage("Failed to open %s\n", path.c_str());
        return;
    }
    if (ge && ge->write_level) ge->write_level((base + ".sav").c_str());
}

namespace {

std::string Format(const char* format, unsigned a, unsigned b)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

const char* const CUT_SHORT = "SV_ReadLevelFile: the level file is cut short";

}  // namespace

// Reads a level file for a level of the given limits: the entries to put at the front of the
// configstring table and the portal state. Empty when sound, else the drop error's text. The
// whole file is parsed before the level is touched.
std::string SV_ParseLevelFile(const std::vector<byte>& bytes, const server_caps_t& caps, bool extended,
                              std::vector<byte>& table, std::vector<byte>& portals)
{
    const size_t classic_bytes = static_cast<size_t>(CLASSIC_CONFIGSTRINGS) * MAX_CS_CHARS;
    const size_t size = bytes.size();
    const byte* data = bytes.data();
    table.clear();
    portals.clear();
    if (size >= 4 && std::memcmp(data, LEVEL_EXT_IDENT, 4) == 0) {
        // The older layout: header, the extended table, then the portal state.
        if (size < LEVEL_EXT_HEADER || LE_ReadU32(data + 4) != 1) return "SV_ReadLevelFile: invalid DVXS v1 header";
        uint32_t count = LE_ReadU32(data + 8);
        if (extended && count > static_cast<uint32_t>(caps.cs_total))
            return Format("Savegame requires larger DVX limits (DVXS v%u, %u configstrings)", 1, count);
        if (!extended && count > FULL_DVX_CONFIGSTRINGS)
            return Format("Savegame requires Full DVX (DVXS v%u, %u configstrings)", 1, count);
        size_t entries = static_cast<size_t>(count) * MAX_CS_CHARS;
        if (size - LEVEL_EXT_HEADER < entries + PORTAL_BYTES) return CUT_SHORT;
        const byte* stored = data + LEVEL_EXT_HEADER;
        if (extended) {
            table.assign(stored, stored + entries);
        } else {
            server_caps_t full{};
            MSG_ExtendedServerCaps(&full);
            std::vector<byte> whole(static_cast<size_t>(FULL_DVX_CONFIGSTRINGS) * MAX_CS_CHARS, 0);
            std::memcpy(whole.data(), stored, entries);
            table.resize(classic_bytes);
            SV_ConfigstringsToClassic(table.data(), whole.data(), full);
        }
        portals.assign(stored + entries, stored + entries + PORTAL_BYTES);
        return {};
    }
    // The current layout: the classic block, the portal state, then an extended level's table.
    if (size < classic_bytes + PORTAL_BYTES) return CUT_SHORT;
    portals.assign(data + classic_bytes, data + classic_bytes + PORTAL_BYTES);
    if (!extended) {   // a trailing extended block is ignored
        table.assign(data, data + std::min(classic_bytes, static_cast<size_t>(caps.cs_total) * MAX_CS_CHARS));
        return {};
    }
    const byte* rest = data + classic_bytes + PORTAL_BYTES;
    size_t left = size - classic_bytes - PORTAL_BYTES;
    if (left >= LEVEL_EXT_HEADER && std::memcmp(rest, LEVEL_EXT_IDENT, 4) == 0 && LE_ReadU32(rest + 4) == 2) {
        uint32_t count = LE_ReadU32(rest + 8);
        if (count > static_cast<uint32_t>(caps.cs_total))
            return Format("Savegame requires larger DVX limits (DVXS v%u, %u configstrings)", 2, count);
        size_t entries = static_cast<size_t>(count) * MAX_CS_CHARS;
        if (left - LEVEL_EXT_HEADER < entries) return CUT_SHORT;
        table.assign(rest + LEVEL_EXT_HEADER, rest + LEVEL_EXT_HEADER + entries);
        return {};
    }
    // Saved by a classic level: its sections go to the extended bases.
    table.resize(static_cast<size_t>(caps.cs_total) * MAX_CS_CHARS);
    SV_ConfigstringsFromClassic(table.data(), data, caps);
    return {};
}

std::string SV_CheckSaveSlot(const char* slot)
{
    std::error_code error;
    fs::path folder = SlotFolder(slot);
    std::vector<fs::path> levels, games;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::string ext = entry.path().extension().string();
        if (ext == ".sv2") levels.push_back(entry.path());
        if (ext == ".sav") games.push_back(entry.path());
    }
    std::sort(levels.begin(), levels.end());
    std::sort(games.begin(), games.end());
    // A level may come back as a classic or an extended one (a spawn can promote it): its
    // file must read as either.
    server_caps_t classic{}, extended{};
    MSG_ClassicServerCaps(&classic);
    MSG_ExtendedServerCaps(&extended);
    for (const fs::path& level : levels) {
        std::vector<byte> bytes, table, portals;
        if (!ReadWhole(level.string(), bytes)) return "Failed to open " + level.string();
        for (bool ext : {false, true}) {
            std::string why = SV_ParseLevelFile(bytes, ext ? extended : classic, ext, table, portals);
            if (!why.empty()) return why + ": " + level.string();
        }
    }
    // The game's own files, when the running module can check them; without a running game
    // there is nothing to keep and the load itself refuses them.
    if (!ge || !svs.game.check_saved) return {};
    std::string game_file = (folder / "game.ssv").string();
    char reason[512];
    if (!svs.game.check_saved(game_file.c_str(), nullptr, reason, sizeof reason)) return reason;
    for (const fs::path& level : games)
        if (!svs.game.check_saved(game_file.c_str(), level.c_str(), reason, sizeof reason)) return reason;
    return {};
}

void SV_ReadLevelFile()
{
    Com_PrintDebug("SV_ReadLevelFile()\n");
    std::string base = SlotFolder("current") + "/" + sv.name;
    std::string path = base + ".sv2";
    std::vector<byte> bytes;
    if (!ReadWhole(path, bytes)) {
        Com_PrintMessage("Failed to open %s\n", path.c_str());
        return;
    }
    std::vector<byte> table, portals;
    std::string error = SV_ParseLevelFile(bytes, sv.limits, sv.extended != 0, table, portals);
    if (!error.empty()) Com_RaiseError(ERR_DROP, "%s", error.c_str());
    // Every entry ends within its room, whatever the file held; the status-bar layout's room
    // is its run of slots, which a cut at each slot would leave only its first line.
    for (size_t at = MAX_CS_CHARS - 1; at < table.size(); at += MAX_CS_CHARS) {
        const size_t slot = at / MAX_CS_CHARS;
        const size_t layout_end = CS_STATUSBAR + SV_LAYOUT_CHARS / MAX_CS_CHARS - 1;
        if (slot < CS_STATUSBAR || slot >= layout_end) table[at] = 0;
    }
    std::memcpy(sv.configstrings, table.data(), table.size());
    if (FILE* stream = fmemopen(portals.data(), portals.size(), "rb")) {
        CM_LoadPortalState(stream);
        std::fclose(stream);
    }
    if (ge && ge->read_level) ge->read_level((base + ".sav").c_str());
}

// A level left earlier in this game comes back as it was left (a spawn step).
void SV_ReloadSavedLevel()
{
    if ((sv_noreload && sv_noreload->value != 0) || Cvar_ValueOf("deathmatch") != 0) return;
    std::string path = SlotFolder("current") + "/" + sv.name + ".sav";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    std::fclose(f);
    SV_ClearWorld();
    SV_ReadLevelFile();
    if (!sv.load_game && ge)
        for (int i = 0; i < 100; i++) ge->run_frame();
}

void SV_AutosaveGame()
{
    SV_WriteLevelFile();
    SV_WriteServerFile(true);
    SV_CopySaveGame("current", "save0");
}

// ---------------------------------------------------------------------------------------
// Slots

void SV_WipeSaveGame(const char* slot)
{
    Com_PrintDebug("SV_WipeSaveGame(%s)\n", slot);
    std::error_code error;
    fs::path folder = SlotFolder(slot);
    fs::remove(folder / "server.ssv", error);
    fs::remove(folder / "game.ssv", error);
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::string ext = entry.path().extension().string();
        if (ext == ".sav" || ext == ".sv2") fs::remove(entry.path(), error);
    }
}

void SV_CopySaveGame(const char* from, const char* to)
{
    Com_PrintDebug("SV_CopySaveGame(%s, %s)\n", from, to);
    SV_WipeSaveGame(to);
    std::error_code error;
    fs::path source = SlotFolder(from), target = SlotFolder(to);
    fs::create_directories(target, error);
    auto copy = [&](const fs::path& name) {
        Com_PrintDebug("CopyFile (%s, %s)\n", (source / name).c_str(), (target / name).c_str());
        std::vector<byte> bytes;
        if (ReadWhole((source / name).string(), bytes)) WriteWhole((target / name).string(), bytes);
    };
    copy("server.ssv");
    copy("game.ssv");
    for (const auto& entry : fs::directory_iterator(source, error)) {
        if (entry.path().extension() != ".sav") continue;
        fs::path name = entry.path().filename();
        copy(name);
        copy(fs::path(name).replace_extension(".sv2"));
    }
}

// ---------------------------------------------------------------------------------------
// Commands

namespace {

void Save_f()
{
    if (sv.state != SS_GAME) {
        Com_PrintMessage("You must be in a game to save.\n");
        return;
    }
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("USAGE: savegame <directory>\n");
        return;
    }
    if (Cvar_ValueOf("deathmatch") != 0) {
        Com_PrintMessage("Can't savegame in a deathmatch\n");
        return;
    }
    const char* slot = Cmd_ArgAt(1);
    if (std::strcmp(slot, "current") == 0) {
        Com_PrintMessage("Can't save to 'current'\n");
        return;
    }
    if (SV_MaxClients() == 1 && svs.clients[0].entity && svs.clients[0].entity->client_record &&
        svs.clients[0].entity->client_record->ps.stats[STAT_HEALTH] < 1) {
        Com_PrintMessage("\nCan't savegame while dead!\n");
        return;
    }
    if (!ValidSlot(slot)) {
        Com_PrintMessage("Bad savedir.\n");
        return;
    }
    Com_PrintMessage("Saving game...\n");
    std::error_code error;
    fs::create_directories(SlotFolder("current"), error);
    SV_WriteLevelFile();
    SV_WriteServerFile(false);
    SV_CopySaveGame("current", slot);
    Com_PrintMessage("Done.\n");
}

void Load_f()
{
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("USAGE: loadgame <directory>\n");
        return;
    }
    Com_PrintMessage("Loading game...\n");
    const char* slot = Cmd_ArgAt(1);
    if (!ValidSlot(slot)) {
        Com_PrintMessage("Bad savedir.\n");
        return;
    }
    if (!svs.initialised && !Dedicated()) Com_DropClient();
    std::string path = SlotFolder(slot) + "/server.ssv";
    std::vector<byte> bytes;
    if (!ReadWhole(path, bytes)) {
        Com_PrintMessage("No such savegame: %s\n", path.c_str());
        return;
    }
    // Every file of the slot is checked whole before the running game (or its working copy
    // in "current") is touched.
    if (const char* reason = SV_CheckServerFile(bytes)) {
        Com_PrintMessage("Savegame %s refused (%s); the running game is unchanged.\n", path.c_str(), reason);
        return;
    }
    char map_command[128];
    Com_sprintf(map_command, sizeof map_command, "%s",
                reinterpret_cast<const char*>(bytes.data() + server_header_fields[0].size));
    if (!SV_ValidName(map_command)) {
        Com_PrintMessage("Savegame %s refused (bad map command); the running game is unchanged.\n", path.c_str());
        return;
    }
    std::string error = SV_CheckSaveSlot(slot);
    if (!error.empty()) {
        Com_PrintMessage("Savegame %s refused (%s); the running game is unchanged.\n", path.c_str(), error.c_str());
        return;
    }
    if (std::strcmp(slot, "current") != 0) SV_CopySaveGame(slot, "current");
    Com_PrintDebug("SV_ReadServerFile()\n");
    SV_ApplyServerFileCvars(bytes);
    SV_BeginGame();
    Com_sprintf(svs.map_command, sizeof svs.map_command, "%s", map_command);
    if (ge && ge->read_game) ge->read_game((SlotFolder("current") + "/game.ssv").c_str());
    sv.state = SS_DEAD;
    Com_SetServerState(SS_DEAD);
    SV_ChangeMap(false, svs.map_command, true);
}

// Map, level and game names end up in commands and paths: refuse anything that could escape.
bool CheckName(const char* name)
{
    if (SV_ValidName(name)) return true;
    Com_PrintMessage("Invalid map name \"%s\": names may not hold quotes, ';', line breaks, '..' or '/'.\n",
                     name);
    return false;
}

void GameMap_f()
{
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("USAGE: gamemap <map>\n");
        return;
    }
    const char* map = Cmd_ArgAt(1);
    if (!CheckName(map)) return;
    Com_PrintDebug("SV_GameMap(%s)\n", map);
    std::error_code error;
    fs::create_directories(SlotFolder("current"), error);
    char command[128];
    Com_sprintf(command, sizeof command, "%s", map);
    if (command[0] == '*') {
        SV_WipeSaveGame("current");   // a new unit: the levels left behind are not revisited
    } else if (sv.state == SS_GAME && svs.clients) {
        // Players re-entering this level later arrive at spawn points, not where they left.
        std::vector<int32_t> in_use(static_cast<size_t>(SV_MaxClients()), 0);
        for (int i = 0; i < SV_MaxClients(); i++)
            if (edict_t* ent = svs.clients[i].entity) {
                in_use[static_cast<size_t>(i)] = ent->in_use;
                ent->in_use = 0;
            }
        SV_WriteLevelFile();
        for (int i = 0; i < SV_MaxClients(); i++)
            if (edict_t* ent = svs.clients[i].entity) ent->in_use = in_use[static_cast<size_t>(i)];
    }
    SV_ChangeMap(false, command, false);
    Com_sprintf(svs.map_command, sizeof svs.map_command, "%s", command);
    if (!Dedicated()) {
        SV_WriteServerFile(true);
        SV_CopySaveGame("current", "save0");
    }
}

void Map_f()
{
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("USAGE: map <mapname>\n");
        return;
    }
    const char* map = Cmd_ArgAt(1);
    if (!CheckName(map)) return;
    // Whatever the name holds, the file it stands for must exist: a map, a demo, a cinematic
    // or a picture. Only the name before a '+' or '$' names the file.
    char base[MAX_QPATH];
    Com_sprintf(base, sizeof base, "%s", map[0] == '*' ? map + 1 : map);
    base[std::strcspn(base, "+$")] = 0;
    static const struct {
        const char* suffix;
        const char* folder;
    } kinds[] = {{".cin", "video/%s"}, {".dm2", "demos/%s"}, {".pcx", "pics/%s"}, {".tga", "pics/%s"}};
    const char* form = "maps/%s.bsp";
    size_t length = std::strlen(base);
    if (length > 4)
        for (const auto& kind : kinds)
            if (std::strcmp(base + length - 4, kind.suffix) == 0) form = kind.folder;
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof path, form, base);
    if (FS_ReadWhole(path, nullptr) < 0) {
        Com_PrintMessage("Can't find %s\n", path);
        return;
    }
    if (!svs.initialised && !Dedicated()) Com_DropClient();
    // A new game: the level being left is not saved, and no level of the last game comes back.
    sv.state = SS_DEAD;
    Com_SetServerState(SS_DEAD);
    SV_WipeSaveGame("current");
    GameMap_f();
}

void DemoMap_f()
{
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("USAGE: demomap <demoname>\n");
        return;
    }
    if (!CheckName(Cmd_ArgAt(1))) return;
    SV_ChangeMap(true, Cmd_ArgAt(1), false);
}

}  // namespace

void SV_AddSaveCommands()
{
    Cmd_AddCommand("save", Save_f);
    Cmd_AddCommand("load", Load_f);
    Cmd_AddCommand("map", Map_f);
    Cmd_AddCommand("gamemap", GameMap_f);
    Cmd_AddCommand("demomap", DemoMap_f);
}
