// Savegame slots and the server's own save files: the server file (comment, map command,
// latched cvars) and the level file (configstrings and portal state), the "save" and "load"
// commands and the copies between slots. Files are written to a temporary name and renamed,
// and a file read back is checked whole before anything live changes.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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
constexpr int STAT_HEALTH = 1;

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
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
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

std::vector<byte> SV_BuildLevelFile()
{
    std::vector<byte> out(static_cast<size_t>(CLASSIC_CONFIGSTRINGS) * MAX_CS_CHARS, 0);
    if (!sv.extended) {
        for (int i = 0; i < CLASSIC_CONFIGSTRINGS && i < sv.limits.cs_total; i++)
            std::memcpy(out.data() + static_cast<size_t>(i) * MAX_CS_CHARS, SV_Configstring(i), MAX_CS_CHARS);
    }
    // The portal state follows; the collision model writes it to a stream.
    FILE* scratch = std::tmpfile();
    if (scratch) {
        CM_WritePortalState(scratch);
        std::rewind(scratch);
        std::vector<byte> portals(PORTAL_BYTES, 0);
        size_t got = std::fread(portals.data(), 1, portals.size(), scratch);
        (void)got;
        std::fclose(scratch);
        out.insert(out.end(), portals.begin(), portals.end());
    } else {
        out.resize(out.size() + PORTAL_BYTES, 0);
    }
    if (sv.extended) {
        byte header[12] = {'D', 'V', 'X', 'S'};
        LE_WriteU32(header + 4, 2);
        LE_WriteU32(header + 8, static_cast<uint32_t>(sv.limits.cs_total));
        out.insert(out.end(), header, header + sizeof header);
        const byte* table = reinterpret_cast<const byte*>(sv.configstrings);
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
    std::string path = SlotFolder(slot) + "/server.ssv";
    std::vector<byte> bytes;
    if (!ReadWhole(path, bytes)) {
        Com_PrintMessage("No such savegame: %s\n", path.c_str());
        return;
    }
    // Checked whole before the running game is touched.
    if (const char* reason = SV_CheckServerFile(bytes)) {
        Com_PrintMessage("Savegame %s refused (%s); the running game is unchanged.\n", path.c_str(), reason);
        return;
    }
    if (std::strcmp(slot, "current") != 0) SV_CopySaveGame(slot, "current");
    Com_PrintDebug("SV_ReadServerFile()\n");
    char map_command[128];
    Com_sprintf(map_command, sizeof map_command, "%s",
                reinterpret_cast<const char*>(bytes.data() + server_header_fields[0].size));
    if (!SV_ValidName(map_command)) {
        Com_PrintMessage("Savegame %s refused (bad map command); the running game is unchanged.\n", path.c_str());
        return;
    }
    SV_ApplyServerFileCvars(bytes);
    SV_BeginGame();
    Com_sprintf(svs.map_command, sizeof svs.map_command, "%s", map_command);
    if (ge && ge->read_game) ge->read_game((SlotFolder("current") + "/game.ssv").c_str());
    sv.state = SS_DEAD;
    Com_SetServerState(SS_DEAD);
    SV_ChangeMap(false, svs.map_command, true);
}

}  // namespace

void SV_AddSaveCommands()
{
    Cmd_AddCommand("save", Save_f);
    Cmd_AddCommand("load", Load_f);
}
