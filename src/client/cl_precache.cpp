// The level's files before play: "precache" walks everything the level needs (paks and extra
// files the server names, the map, models and their skins, sounds, every player's parts and
// skins, the sky and the map's textures), asks for the first missing file and stops; each
// finished download walks on from there. When nothing is missing the map is checked against
// the server's checksum, the sounds are registered and "begin" goes back. "redownload" moves
// local copies aside and reconnects so that they are fetched again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_download.h"
#include "client/cl_local.h"
#include "client/cl_models.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"
#include "common/cmodel.h"
#include "common/files.h"
#include "common/log.h"
#include "common/ragdoll.h"
#include "shared/ragdoll_api.h"

namespace {

// Walks the level's file list in resumable steps until every phase is done, then tells the server
// to begin. The "precache" command builds the lists, resets the shared walk record and calls
// CL_FetchMissingFiles, which returns as soon as a request starts a download and picks up from the
// saved positions when called again. Map loading waits until the model phase has asked for the
// map, and the sky and texture phases follow it. A checksum mismatch leaves the map's name behind
// for "redownload", which moves the local copy away and reconnects.
constexpr int kPakListMax = 64;
constexpr int kExtraListMax = 128;
constexpr int kSeenModelsMax = 256;
// Three body parts, eight weapons, two text files, one step for the extras and three skins make
// 17; PlayerStep must handle exactly the steps 0 to 16.
constexpr int kPlayerSteps = 17;
constexpr int kMapChecksumSlot = 31;
constexpr int kSkySlot = 6;
constexpr int kSkyStep = 1;          // after the map check
constexpr int kTextureStep = 13;     // after the map check
constexpr int kDoneStep = 999;       // after the map check
constexpr int kMinModelFile = 92;    // bytes: smaller files have no skin table to read
constexpr int kMaxModelSkins = 32;
constexpr int kSkinNameBytes = 64;

// The position of the walk between calls. check is one number for several phases: model slots,
// sound slots, player positions and the steps after the map check. Paks, extra files, model skins,
// sky sides and textures have indices of their own.
struct walk_t {
    std::vector<std::string> paks, extras;
    int pak_index = 0, extra_index = 0;
    int check = 0;
    int skin_model = 1;
    int skin_index = 0;
    int sky_index = 0;
    int texture_index = 0;
    int spawn_count = 0;
    std::vector<std::string> seen_models;
    bool extras_mark = false;
    int extras_slot = 0;
} walk;

char mismatched_map[64];

const char* const kPlayerWeapons[] = {"w_bazooka",  "w_flamethrower", "w_grenade launcher", "w_heavy machinegun",
                                      "w_pipe",     "w_pistol",       "w_shotgun",          "w_tommygun"};
const char* const kSkySides[] = {"rt", "bk", "lf", "ft", "up", "dn", "winrefl"};

// The numbers in these helpers stand in while cl.caps holds no value. With them models fill 32 to
// 287, sounds 288 to 671, and players start at 1696.
int ModelBase() { return cl.caps.cs_models > 0 ? cl.caps.cs_models : 32; }
int ModelMax() { return cl.caps.max_models > 0 ? cl.caps.max_models : 256; }
int SoundBase() { return cl.caps.cs_sounds > 0 ? cl.caps.cs_sounds : 288; }
int SoundMax() { return cl.caps.max_sounds > 0 ? cl.caps.max_sounds : 384; }
int SkinBase() { return cl.caps.cs_playerskins > 0 ? cl.caps.cs_playerskins : 1696; }
int Clients() { return cl.caps.max_clients > 0 ? cl.caps.max_clients : 256; }
// The first value behind all player positions: with the fallbacks, 1696 + 17 * 256 = 6048. The
// later steps are counted from here, so they cannot collide with a player position.
int MapCheckStep() { return SkinBase() + kPlayerSteps * Clients(); }

// True means a download was started and the walk must stop; false means it can go on to the next
// file.
bool Request(const std::string& name) { return CL_RequestFileIfMissing(name.c_str()) == 0; }

bool EndsNoCase(const char* text, const char* tail)
{
    size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && Com_CompareNoCase(text + n - m, tail) == 0;
}

// A model's skin is a picture: a skin name of any other kind (a pak, a map, a model, a save) is
// never fetched, so a server cannot plant such files through a skin table.
bool PictureKind(const std::string& name)
{
    // The size test refuses a name that is nothing but an extension, such as ".tga".
    for (const char* ext : {".pcx", ".tga", ".png", ".jpg", ".jpeg", ".wal"})
        if (EndsNoCase(name.c_str(), ext) && name.size() > std::strlen(ext)) return true;
    return false;
}

bool Listed(const std::vector<std::string>& list, const char* name)
{
    for (const std::string& s : list)
        if (Com_CompareNoCase(s.c_str(), name) == 0) return true;
    return false;
}

bool Opens(const std::string& path)
{
    return static_cast<bool>(FindFile(path.c_str(), false));
}

int32_t LittleLong(const byte* p)
{
    // The top byte is shifted as unsigned, since shifting a value of 128 or more into the sign bit
    // of an int could overflow.
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// The map's name is in the slot after the model base. The plugin is told after the load, so it can
// rely on the map having been read.
void LoadClientMap()
{
    const char* map = CL_ConfigString(ModelBase() + 1);
    int32_t checksum = 0;
    cmodel_t* world = CMod_LoadBrushModel(map, 1, &checksum);
    (void)world;
    if (const ragdoll_plugin_api_t* plugin = Com_RagdollPlugin())
        if (plugin->OnClientMapLoaded) plugin->OnClientMapLoaded(map);
}

// The player step s of client slot c: false when a download started.
bool PlayerStep(int c, int s)
{
    // The string has the form name\model/skin. From "name\male/018 016 010 2" the folder is
    // "male/" and the skin "018 016 010 2": three-character codes for head, body and legs at 0, 4
    // and 8, and the extras from position 12 on.
    const char* config = CL_ConfigString(SkinBase() + c);
    if (!config[0]) return true;
    const char* text = std::strchr(config, '\\');
    text = text ? text + 1 : config;
    const char* cut = std::strchr(text, '/');
    if (!cut) cut = std::strchr(text, '\\');
    if (!cut) return true;   // no model folder to look in
    std::string folder = std::string(text, static_cast<size_t>(cut - text)) + "/";
    std::string skin = cut + 1;
    std::string base = "players/" + folder;

    if (s == 0) {
        // extras_mark decides whether steps 11 and 12 ask for the two text files. A folder with a
        // missing part is remembered, so another player with the same folder gets the mark even
        // after the parts have arrived. A folder that was complete at first sight stays unmarked.
        bool missing = !Opens(base + "head.mdx") || !Opens(base + "legs.mdx") || !Opens(base + "body.mdx");
        if (Listed(walk.seen_models, folder.c_str())) {
            walk.extras_mark = true;
        } else if (missing && static_cast<int>(walk.seen_models.size()) < kSeenModelsMax) {
            walk.seen_models.push_back(folder);
            walk.extras_mark = true;
        } else {
            walk.extras_mark = false;
        }
        return !Request(base + "head.mdx");
    }
    if (s == 1) return !Request(base + "legs.mdx");
    if (s == 2) return !Request(base + "body.mdx");
    if (s >= 3 && s <= 10) return !Request(base + kPlayerWeapons[s - 3] + ".mdx");
    if (s == 11) return !walk.extras_mark || !Request(base + "skinfolder.txt");
    if (s == 12) {
        // The slot counter is reset here and not in step 13, because step 13 is entered again
        // after each download and must keep its place.
        walk.extras_slot = 0;
        return !walk.extras_mark || !Request(base + "extras.txt");
    }
    if (s == 13) {
        if (skin.size() <= 12 || !CL_PlayerExtrasLoad(base)) return true;
        // Each of the four characters from position 12 picks one extra: '1' to '8' become entries
        // 0 to 7, and anything else means none. The slot is advanced before the request, so the
        // next call goes on with the one after it.
        while (walk.extras_slot < 4) {
            int slot = walk.extras_slot++;
            size_t at = 12 + static_cast<size_t>(slot);
            if (at >= skin.size() || skin[at] < '1' || skin[at] > '8') continue;
            std::string entry = CL_PlayerExtraEntry(base, slot, skin[at] - '1');
            if (!entry.empty() && Request(base + entry + ".mdx")) return false;
        }
        return true;
    }
    std::string head, body, legs;
    CL_PlayerSkinFolders(base, &head, &body, &legs);
    // Gives an empty string when the skin is too short for the whole code, and the step then asks
    // for nothing.
    auto code = [&](size_t at) { return at + 3 <= skin.size() ? skin.substr(at, 3) : std::string(); };
    if (s == 14) return code(0).empty() || !Request(head + "head_" + code(0) + ".tga");
    if (s == 15) return code(4).empty() || !Request(body + "body_" + code(4) + ".tga");
    if (s == 16) return code(8).empty() || !Request(legs + "legs_" + code(8) + ".tga");
    return true;
}

// Everything local is finished before "begin" is queued. Redownload mode and the remembered map
// name are cleared here because the walk got through.
void SendBegin()
{
    CL_PrecacheSounds();
    V_PrepareLevel();
    if (const ragdoll_plugin_api_t* plugin = Com_RagdollPlugin())
        if (cls.ragdoll_tuning[0] && plugin->OnServerRagdollTuning) plugin->OnServerRagdollTuning(cls.ragdoll_tuning);
    cl_download.redownload_mode = false;
    mismatched_map[0] = 0;
    char text[32];
    std::snprintf(text, sizeof text, "begin %i\n", walk.spawn_count);
    CL_AddReliableCommand(text);
}

// Collects pak names and names that start with '@', each list without duplicates and up to its
// limit. The '@' stays part of the stored name. Later config string changes are not seen until the
// next "precache".
void BuildLists()
{
    walk.paks.clear();
    walk.extras.clear();
    for (int i = 0; i < CL_ConfigTotal(); i++) {
        const char* s = CL_ConfigString(i);
        if (!s[0] || !CL_IsSafeDownloadPath(s)) continue;
        bool pak = EndsNoCase(s, ".pak");
        if (pak && static_cast<int>(walk.paks.size()) < kPakListMax && !Listed(walk.paks, s))
            walk.paks.emplace_back(std::string(s).substr(0, 63));
        else if (!pak && s[0] == '@' && static_cast<int>(walk.extras.size()) < kExtraListMax &&
                 !Listed(walk.extras, s))
            walk.extras.emplace_back(std::string(s).substr(0, 63));
    }
}

// Without an argument the level is loaded from local files and nothing is requested. With one, the
// argument is the spawn count that goes back in "begin", and the walk starts from the top.
void CL_Precache_f()
{
    if (Cmd_ArgCount() < 2) {
        LoadClientMap();
        Log_Event(LOG_AREA_MAP, LOG_LEVEL_DEBUG, "map.clientcm", "map=%s brush_models=%d checksum=%u",
                  Log_QuoteText(CM_MapName()), CM_ModelCount(), static_cast<unsigned>(CM_MapChecksum()));
        CL_PrecacheSounds();
        V_PrepareLevel();
        return;
    }
    if (cls.state < CA_CONNECTED) return;   // no server to answer
    BuildLists();
    walk.pak_index = walk.extra_index = 0;
    walk.check = ModelBase();
    walk.skin_model = 1;
    walk.skin_index = 0;
    walk.sky_index = 0;
    walk.spawn_count = std::atoi(Cmd_ArgAt(1));
    CL_FetchMissingFiles();
}

// A named file is moved aside; without one it is the map from the last checksum mismatch, and if
// there is none, nothing is moved. The mode flag has to be set before the reconnect so that it
// holds during the new walk.
void CL_Redownload_f()
{
    if (!cls.servername[0]) {
        Com_PrintMessage("redownload: no server to reconnect to; connect to one first\n");
        return;
    }
    if (Cmd_ArgCount() > 2) {
        Com_PrintMessage("usage: redownload [file]\n");
        return;
    }
    if (Cmd_ArgCount() == 2) {
        const char* file = Cmd_ArgAt(1);
        if (std::strstr(file, "..") || file[0] == '/' || file[0] == '\\' || std::strchr(file, ':')) {
            Com_PrintMessage("redownload: not a path below the game directory: %s\n", file);
            return;
        }
        CL_BackupForRedownload(file);
    } else if (mismatched_map[0]) {
        CL_BackupForRedownload(mismatched_map);
    } else {
        Com_PrintMessage(
            "redownload: no map version error was seen; the PAK files the server offers are refreshed\n");
    }
    mismatched_map[0] = 0;
    cl_download.redownload_mode = true;
    Cmd_RunLine("reconnect\n");
}

}  // namespace

// Moves a local file aside so that it is fetched again; whether a file was found on disk.
bool CL_BackupForRedownload(const char* path)
{
    const char* folders[2] = {FS_GameDirName(), nullptr};
    std::string main_path = std::string(Cvar_StringOf("basedir")[0] ? Cvar_StringOf("basedir") : ".") + "/main";
    folders[1] = main_path.c_str();
    // The game folder is tried before main, and the first copy found ends the search. True is
    // returned even when the rename failed, since it reports that a file was found and not that it
    // was moved.
    for (const char* folder : folders) {
        char full[128];
        // A path that does not fit is skipped, as a cut-off name could point to a different file.
        if (std::snprintf(full, sizeof full, "%s/%s", folder, path) >= static_cast<int>(sizeof full)) continue;
        if (!CL_FileExists(full)) continue;
        char backup[136];
        if (!CL_FindBackupName(backup, sizeof backup, full, CL_FileExists)) {
            Com_PrintMessage("redownload: no free backup name for %s\n", full);
        } else if (std::rename(full, backup) != 0) {
            Com_PrintMessage("redownload: cannot move %s (in use?)\n", full);
        } else {
            Com_PrintMessage("redownload: %s kept as %s\n", full, backup);
        }
        return true;
    }
    if (FindFile(path, false))
        Com_PrintMessage("redownload: %s is inside a .pak file; it cannot be replaced by a download\n", path);
    else
        Com_PrintMessage("redownload: %s is not on disk\n", path);
    return false;
}

// Returns 0 when a skin download was started and 1 when this model is finished. After a 0 the same
// model is read again on the next call, and walk.skin_index skips the skins already handled. Files
// that are missing, too small or of another kind count as finished.
int CL_CheckModelSkins(const char* name)
{
    size_t n = std::strlen(name);
    if (n <= 4 || name[0] == '*' || name[0] == '#' || !(EndsNoCase(name, ".md2") || EndsNoCase(name, ".mdx")))
        return 1;
    void* data = nullptr;
    int length = FS_ReadWhole(name, &data);
    if (!data || length < kMinModelFile) {
        if (data) Z_Free(data);
        return 1;
    }
    const byte* b = static_cast<const byte*>(data);
    int count = 0, offset = 0;
    bool known = true;
    if (std::memcmp(b, "IDP2", 4) == 0) {
        // Both headers keep the skin count at byte 20 and differ in where the table's offset is.
        // The minimum file size checked above covers these reads.
        count = LittleLong(b + 20);
        offset = LittleLong(b + 44);
    } else if (std::memcmp(b, "IDPX", 4) == 0) {
        count = LittleLong(b + 20);
        offset = LittleLong(b + 52);
    } else {
        known = false;
    }
    std::vector<std::string> skins;
    // The whole table must lie inside the file: 2 skins at offset 68 need 68 + 128 = 196 bytes.
    // The sum is made in long long so that a huge offset cannot overflow and pass. A table that
    // fails counts as having no skins.
    if (known && count >= 0 && count <= kMaxModelSkins && offset >= 0 &&
        static_cast<long long>(offset) + static_cast<long long>(kSkinNameBytes) * count <= length) {
        for (int i = 0; i < count; i++) {
            char skin[kSkinNameBytes];
            std::memcpy(skin, b + offset + i * kSkinNameBytes, kSkinNameBytes);
            // A name may fill all 64 bytes without a closing zero, so the last byte is forced to
            // one.
            skin[kSkinNameBytes - 1] = 0;
            skins.emplace_back(skin);
        }
    }
    Z_Free(data);
    while (walk.skin_index < static_cast<int>(skins.size())) {
        const std::string& skin = skins[static_cast<size_t>(walk.skin_index++)];
        if (skin.empty()) continue;
        if (!PictureKind(skin)) {
            if (!Opens(skin)) Com_PrintMessage("Refusing download of %s: a skin of %s must be a picture\n", skin.c_str(), name);
            continue;
        }
        // The index has already moved on, so this skin is not asked for again in this walk,
        // whether or not its download succeeds.
        if (Request(skin)) return 0;
    }
    return 1;
}

// Each phase tests whether the saved position is in its range, so a call falls through finished
// phases to the one that was interrupted. Indices advance before the request, which keeps the walk
// moving when a file cannot be had.
void CL_FetchMissingFiles()
{
    cl_download.pending = 0;
    if (cls.state < CA_CONNECTED) return;

    while (walk.pak_index < static_cast<int>(walk.paks.size()))
        if (Request(walk.paks[static_cast<size_t>(walk.pak_index++)])) return;
    while (walk.extra_index < static_cast<int>(walk.extras.size()))
        if (Request(walk.extras[static_cast<size_t>(walk.extra_index++)])) return;

    const int model_base = ModelBase();
    const int model_end = model_base + ModelMax();
    // The map is asked for ahead of the other models. The loop below starts at the same slot and
    // comes to it once more.
    if (walk.check == model_base) {
        walk.check++;
        if (Request(CL_ConfigString(model_base + 1))) return;
    }
    while (walk.check >= model_base && walk.check < model_end) {
        const char* name = CL_ConfigString(walk.check);
        // The first empty slot ends the model list, and check jumps to the end value that opens
        // the skin phase.
        if (!name[0]) {
            walk.check = model_end;
            break;
        }
        walk.check++;
        if (name[0] == '*' || name[0] == '#') continue;
        if (Request(name)) return;
    }
    if (walk.check == model_end) {
        // Skins wait until all models have been requested, because their names are read from the
        // model files. Slot 1 is the map, which CL_CheckModelSkins passes over by its extension.
        while (walk.skin_model < ModelMax() && CL_ConfigString(model_base + walk.skin_model)[0]) {
            if (!CL_CheckModelSkins(CL_ConfigString(model_base + walk.skin_model))) return;
            walk.skin_model++;
            walk.skin_index = 0;
        }
        // Starting one slot above the base matters: with the fallback layout the model end and the
        // sound base are both 288, and the sound loop only accepts values above that.
        walk.check = SoundBase() + 1;
    }

    const int sound_end = SoundBase() + SoundMax();
    while (walk.check > SoundBase() && walk.check < sound_end) {
        const char* name = CL_ConfigString(walk.check);
        if (!name[0]) {
            walk.check = sound_end;
            break;
        }
        walk.check++;
        if (name[0] == '*') continue;
        // A '#' marks a path from the game folder, so "#a/b.wav" becomes "a/b.wav", while
        // "a/b.wav" becomes "sound/a/b.wav".
        std::string path = name[0] == '#' ? std::string(name + 1) : std::string("sound/") + name;
        if (Request(path)) return;
    }
    if (walk.check >= sound_end && walk.check < SkinBase()) walk.check = SkinBase();

    const int map_check = MapCheckStep();
    while (walk.check >= SkinBase() && walk.check < map_check) {
        // With players starting at 1696, check 1743 is position 47, which is client 2, step 13. An
        // empty slot skips its 17 steps without ending the loop, since later slots may be in use.
        int position = walk.check - SkinBase();
        int client = position / kPlayerSteps, step = position % kPlayerSteps;
        if (!CL_ConfigString(SkinBase() + client)[0]) {
            walk.check = SkinBase() + (client + 1) * kPlayerSteps;
            continue;
        }
        // Step 13 stays on its position while extras slots remain.
        if (step == 13) {
            // check advances only once the step is done. The other steps advance first, because
            // each makes one request at most.
            if (!PlayerStep(client, step)) return;
            walk.check++;
            continue;
        }
        walk.check++;
        if (!PlayerStep(client, step)) return;
    }

    if (walk.check == map_check) {
        LoadClientMap();
        const char* server_sum = CL_ConfigString(kMapChecksumSlot);
        int32_t local = CM_MapChecksum();
        // The server's checksum arrives as decimal text and is compared as a signed 32-bit number.
        // The map's name must be saved before the error is raised, as nothing after that call
        // runs.
        if (local != static_cast<int32_t>(std::atoi(server_sum))) {
            std::snprintf(mismatched_map, sizeof mismatched_map, "%s", CL_ConfigString(model_base + 1));
            Com_RaiseError(ERR_DROP, "Local map version differs from server: %i != '%s'\n", local, server_sum);
        }
        walk.check = map_check + kSkyStep;
        walk.sky_index = 0;
    }
    if (walk.check == map_check + kSkyStep) {
        const char* sky = CL_ConfigString(kSkySlot);
        // Seven pictures are tried for a sky; an empty sky name skips them all.
        while (sky[0] && walk.sky_index < static_cast<int>(std::size(kSkySides))) {
            std::string name = std::string("env/") + sky + kSkySides[walk.sky_index++] + ".tga";
            if (Request(name)) return;
        }
        walk.check = map_check + kTextureStep;
        walk.texture_index = 0;
    }
    if (walk.check == map_check + kTextureStep) {
        // The surface names come from the map loaded at the check step, so this phase cannot run
        // earlier.
        while (walk.texture_index < CM_SurfaceCount()) {
            const char* texture = CM_SurfaceName(walk.texture_index++);
            if (texture[0] && Request(std::string("textures/") + texture + ".tga")) return;
        }
        walk.check = map_check + kDoneStep;
    }
    if (walk.check == map_check + kDoneStep) {
        // The position moves past the last step, so a further call matches no phase and sends
        // nothing.
        walk.check++;   // "begin" goes once
        SendBegin();
    }
}

// "precache" leaves the folder list alone, so it carries over from one walk to the next until it
// is emptied here.
void CL_ClearSeenModels()
{
    walk.seen_models.clear();
    walk.skin_index = 0;   // a walk that ended with its connection starts the next model's table afresh
}

// Empty unless a checksum mismatch was seen and neither "begin" nor "redownload" has cleared it
// since.
const char* CL_MismatchedMap() { return mismatched_map; }

int CL_PrecacheSounds()
{
    double start = Log_Seconds();
    int count = CL_RegisterLevelSounds();
    // Adding 0.5 before the cast rounds to the nearest millisecond, so 12.6 is logged as 13.
    int ms = static_cast<int>((Log_Seconds() - start) * 1000.0 + 0.5);
    if (Log_Passes(LOG_AREA_MAP, LOG_LEVEL_DEBUG)) Log_Event(LOG_AREA_MAP, LOG_LEVEL_DEBUG, "map.sounds", "count=%d ms=%d", count, ms);
    return count;
}

void CL_PrecacheStartup()
{
    Cmd_AddCommand("precache", CL_Precache_f);
    Cmd_AddCommand("redownload", CL_Redownload_f);
    CL_DownloadStartup();
}
