// Launch profiles: the profile file the engine executes through dv_profile (its launcher-only
// fields travel in "// dv_meta" comment lines), the active profile files, presets, and the
// safety test for every name that reaches a profile or a command line.
#include "launcher/launcher.h"
#include "shared/shared.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// Written into each profile; Profile_Read ignores the feature values of files with a lower number
// and uses the full preset for them.
constexpr int PROFILE_SCHEMA = 2;
constexpr int PROFILE_LINE_SIZE = 1024;
constexpr int PACKDIRS_MAX = 511;
// Begins as a comment so that the engine passes over the line; the trailing blank is part of the
// prefix that Profile_Read matches and strips.
constexpr const char* META = "// dv_meta ";

// Rows never written as commands for a dedicated server: the client decides them.
constexpr const char* server_meta_only[] = {"sv_allow_vote", "sv_allow_vote_server", "sv_dvx_advertise", "sv_dvx_force"};
// Held back in addition to the list above, but only for the stock dedicated mode.
constexpr const char* stock_meta_only[] = {"dv_extlimits_world", "dv_extlimits_game"};

// Optional blanks, an optional sign and decimal digits up to the first other character.
int ReadInt(const char* text)
{
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    while (*text >= '0' && *text <= '9') {
        // Growth stops once INT_MAX is reached, so a long row of digits cannot overflow the long
        // long. Both signs clamp alike: "-2147483648" gives -2147483647. Text without digits gives
        // 0.
        if (value < INT_MAX) value = value * 10 + (*text - '0');
        ++text;
    }
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

bool IsZmod(const launch_profile_t* profile) { return Launcher_SameName(profile->gamedir, "zmod"); }

bool InList(const char* cvar, const char* const* list, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (Launcher_SameName(cvar, list[i])) return true;
    return false;
}

// Feature values are collected apart from the profile, because the schema and preset that decide
// how they count are known for certain only after the last line. The given flag tells a missing
// feature from one switched off.
struct read_state_t {
    bool given[FEATURE_COUNT] = {};
    uint8_t value[FEATURE_COUNT] = {};
    int schema = 0;
    int preset = -1;
};

void ReadMeta(launch_profile_t* p, read_state_t* st, const char* line)
{
    // Splits at the first '=', so a value such as extra arguments may contain further ones. Lines
    // without '=' and unknown keys are ignored.
    const char* eq = std::strchr(line, '=');
    if (!eq) return;
    const std::string key(line, static_cast<size_t>(eq - line));
    const char* value = eq + 1;
    if (key == "schema") {
        st->schema = ReadInt(value);
    } else if (key == "target") {
        const int mode = ReadInt(value);
        // A mode outside the known range leaves the one set before the file was read.
        if (mode >= LAUNCH_CLIENT && mode <= LAUNCH_STOCK_DEDICATED) p->mode = mode;
    } else if (key == "preset") {
        st->preset = ReadInt(value);
    } else if (key == "gamedir") {
        Launcher_Format(p->gamedir, sizeof(p->gamedir), "%s", value);
    } else if (key == "map") {
        Launcher_Format(p->map, sizeof(p->map), "%s", value);
    } else if (key == "maxclients") {
        p->maxplayers = ReadInt(value);
    } else if (key == "port") {
        p->port = ReadInt(value);
    } else if (key == "extra_args") {
        Launcher_Format(p->extra_args, sizeof(p->extra_args), "%s", value);
    } else if (key == "pack") {
        const char* colon = std::strchr(value, ':');
        // A refused name uses up no slot. The part after the colon is the name, while ReadInt
        // stops at the colon: "1:packs/hd" gives flag 1 and layer "packs/hd".
        if (p->layer_count >= MAX_PROFILE_LAYERS || !colon || !Launcher_ArgIsSafe(colon + 1)) return;
        const int i = p->layer_count++;
        p->layer_enabled[i] = ReadInt(value) != 0 ? 1 : 0;
        Launcher_Format(p->layer_names[i], sizeof(p->layer_names[i]), "%s", colon + 1);
    } else if (key == "feat") {
        const char* colon = std::strchr(value, ':');
        if (!colon || colon == value) return;
        char cvar[128];
        Launcher_Format(cvar, sizeof(cvar), "%.*s", static_cast<int>(colon - value), value);
        const int row = Feature_Find(cvar);
        if (row < 0) return;
        // Meta lines and set commands fill the same slots, so the later line wins when a file
        // names a feature twice.
        st->given[row] = true;
        st->value[row] = ReadInt(colon + 1) != 0 ? 1 : 0;
    }
}

void ReadSet(read_state_t* st, const char* rest)
{
    while (*rest == ' ' || *rest == '\t') ++rest;
    char cvar[128];
    Profile_ReadValue(rest, cvar, sizeof(cvar));
    while (*rest && *rest != ' ' && *rest != '\t') ++rest;
    char value[256];
    Profile_ReadValue(rest, value, sizeof(value));
    const int row = Feature_Find(cvar);
    if (row < 0) return;
    const feature_t& f = feature_table[row];
    st->given[row] = true;
    // The feature's own texts are compared before the number, because a value that switches it on
    // need not be a nonzero number. Other values go by their number: "0.5" is on, plain words are
    // off.
    if (Launcher_SameName(value, f.val_on)) st->value[row] = 1;
    else if (Launcher_SameName(value, f.val_off)) st->value[row] = 0;
    else st->value[row] = std::strtod(value, nullptr) != 0.0 ? 1 : 0;
}

// Lets callers of Launcher_ProfilePaths pass null for an output they do not need.
void Copy(char* out, int capacity, const char* text)
{
    if (out && capacity > 0) Launcher_Format(out, capacity, "%s", text);
}

// A value's length up to its first line break: the rest would end the comment line it is
// written in and run as a console command when the engine executes the profile.
int OnLine(const char* text) { return static_cast<int>(std::strcspn(text, "\r\n")); }

bool GameIsMain(const launch_profile_t* profile)
{
    return !profile->gamedir[0] || Launcher_SameName(profile->gamedir, "main");
}

}  // namespace

bool Launcher_ArgIsSafe(const char* name)
{
    // Names must be relative to the game root and must not climb out of it. The test looks for
    // ".." anywhere, so "a..b" is refused as well.
    if (!name || !*name || name[0] == '/' || name[0] == '\\' || std::strstr(name, "..")) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        // Profile_PackDirs joins the names with ';' and the profile puts the result in quotes, so
        // either character inside a name would break that list apart.
        if (*p == ':' || *p == '"' || *p == ';') return false;
        // The engine splits its arguments at every byte outside printable ASCII, runs a word
        // that begins with '+' as a command and expands '$': none of them may hide in a name.
        if (*p <= ' ' || *p >= 0x7f || *p == '+' || *p == '$') return false;
    }
    return true;
}

void Profile_ReadValue(const char* text, char* buffer, int capacity)
{
    if (!buffer || capacity < 1) return;
    // Emptied before the null test, so the caller gets a terminated string in that case too.
    buffer[0] = '\0';
    if (!text) return;
    while (*text == ' ' || *text == '\t') ++text;
    const char* start = text;
    const char* end;
    // A quoted value may contain blanks and runs to the next quote, or to the end of the text if
    // there is none; there are no escapes. An unquoted value ends at the first blank or tab.
    if (*text == '"') {
        start = ++text;
        end = std::strchr(start, '"');
        if (!end) end = start + std::strlen(start);
    } else {
        end = start;
        while (*end && *end != ' ' && *end != '\t') ++end;
    }
    size_t n = static_cast<size_t>(end - start);
    // Cuts to the buffer and leaves a byte for the terminator: "hello" with capacity 4 becomes
    // "hel".
    if (n > static_cast<size_t>(capacity - 1)) n = static_cast<size_t>(capacity - 1);
    std::memcpy(buffer, start, n);
    buffer[n] = '\0';
}

// Decides how Profile_WriteStream stores a feature: as a set command the engine runs, or as a meta
// line that only keeps the user's choice.
bool Profile_FeatureApplies(const launch_profile_t* profile, int row)
{
    if (!profile || row < 0 || row >= FEATURE_COUNT) return false;
    const feature_t& f = feature_table[row];
    if (profile->mode == LAUNCH_DEDICATED || profile->mode == LAUNCH_STOCK_DEDICATED) {
        if (f.scope == FEATURE_SCOPE_CLIENT) return false;
        if (InList(f.cvar, server_meta_only, std::size(server_meta_only))) return false;
        if (profile->mode == LAUNCH_STOCK_DEDICATED && InList(f.cvar, stock_meta_only, std::size(stock_meta_only)))
            return false;
        if (f.scope == FEATURE_SCOPE_ZMOD) return IsZmod(profile);
        return true;
    }
    // From here on the mode is client or listen. Listen acts as client and server at once and
    // takes both scopes, while a pure client leaves out the server's.
    if (f.scope == FEATURE_SCOPE_DVDED2) return false;
    if (f.scope == FEATURE_SCOPE_ZMOD && !IsZmod(profile)) return false;
    if (profile->mode == LAUNCH_LISTEN) return true;
    return f.scope != FEATURE_SCOPE_SERVER;
}

std::string Profile_PackDirs(const launch_profile_t* profile)
{
    std::string dirs;
    const int count = profile->layer_count < MAX_PROFILE_LAYERS ? profile->layer_count : MAX_PROFILE_LAYERS;
    for (int i = 0; i < count; ++i) {
        const char* name = profile->layer_names[i];
        if (!profile->layer_enabled[i] || !Launcher_ArgIsSafe(name)) continue;
        // Counts the separator too: 500 characters so far plus ';' and a 10-character name make
        // 511 and still fit, an 11-character name does not.
        const size_t grown = dirs.size() + (dirs.empty() ? 0 : 1) + std::strlen(name);
        // Stops instead of skipping, so no shorter layer further down gets in ahead of one that
        // was left out.
        if (grown > PACKDIRS_MAX) break;
        if (!dirs.empty()) dirs += ';';
        dirs += name;
    }
    return dirs;
}

void Profile_WriteStream(const launch_profile_t* p, FILE* f)
{
    std::fprintf(f, "// Drovack Extended Launcher Profile (valid Vortan/Drovack cfg)\n");
    std::fprintf(f, "%sschema=%d\n", META, PROFILE_SCHEMA);
    std::fprintf(f, "%starget=%d\n", META, p->mode);
    // The preset is worked out from the current flags, not remembered, so it matches the feature
    // values written below.
    std::fprintf(f, "%spreset=%d\n", META, Feature_DetectPreset(p));
    std::fprintf(f, "%sgamedir=%.*s\n", META, OnLine(p->gamedir), p->gamedir);
    std::fprintf(f, "%smap=%.*s\n", META, OnLine(p->map), p->map);
    std::fprintf(f, "%smaxclients=%d\n", META, p->maxplayers);
    std::fprintf(f, "%sport=%d\n", META, p->port);
    std::fprintf(f, "%sextra_args=%.*s\n", META, OnLine(p->extra_args), p->extra_args);
    const int count = p->layer_count < MAX_PROFILE_LAYERS ? p->layer_count : MAX_PROFILE_LAYERS;
    // Names that ReadMeta would refuse are not written, which also keeps line breaks out of the
    // file.
    for (int i = 0; i < count; ++i)
        if (Launcher_ArgIsSafe(p->layer_names[i]))
            std::fprintf(f, "%spack=%d:%s\n", META, p->layer_enabled[i] ? 1 : 0, p->layer_names[i]);
    std::fprintf(f, "\nset dv_packdirs \"%s\"\n", Profile_PackDirs(p).c_str());
    for (int row = 0; row < FEATURE_COUNT; ++row) {
        const feature_t& feature = feature_table[row];
        const bool on = p->features[row] != 0;
        // Every row is written one way or the other, and off values are written out too, so
        // reading the file back finds a value for each feature.
        if (Profile_FeatureApplies(p, row))
            std::fprintf(f, "set %s \"%s\"\n", feature.cvar, on ? feature.val_on : feature.val_off);
        else
            std::fprintf(f, "%sfeat=%s:%d\n", META, feature.cvar, on ? 1 : 0);
    }
}

bool Profile_Write(const launch_profile_t* profile, const char* path)
{
    if (!profile || !path || !*path) return false;
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    Profile_WriteStream(profile, f);
    // Buffered text may reach the disk only on closing, so a failure there, for example on a full
    // disk, counts as a failed write.
    return std::fclose(f) == 0;
}

bool Profile_Read(launch_profile_t* profile, const char* path)
{
    if (!profile || !path || !*path) return false;
    FILE* f = std::fopen(path, "r");
    if (!f) return false;

    launch_profile_t& p = *profile;
    // Defaults for what the file leaves out. This comes after the open, so a file that cannot be
    // opened leaves the caller's profile as it was.
    Feature_BuildPreset(&p, LAUNCH_CLIENT, PRESET_FULL);
    read_state_t st;

    char line[PROFILE_LINE_SIZE];
    while (std::fgets(line, sizeof(line), f)) {
        Launcher_TrimRight(line);
        const char* text = line;
        while (*text == ' ' || *text == '\t') ++text;
        if (!*text) continue;
        // Must come before the "//" test, which would otherwise drop these lines as ordinary
        // comments.
        if (!std::strncmp(text, META, std::strlen(META))) {
            ReadMeta(&p, &st, text + std::strlen(META));
        } else if (!std::strncmp(text, "//", 2)) {
            continue;
        } else if (!std::strncmp(text, "set ", 4)) {
            ReadSet(&st, text + 4);
        } else if (!std::strncmp(text, "seta ", 5)) {
            ReadSet(&st, text + 5);
        }
    }
    std::fclose(f);

    const bool current = st.schema >= PROFILE_SCHEMA;
    const int base = current && st.preset >= PRESET_VANILLA && st.preset <= PRESET_FULL ? st.preset : PRESET_FULL;
    // Each preset has one bit in a feature's mask: for base 1 the bit is 2, so a mask of 6 means
    // on and a mask of 4 means off.
    const uint32_t bit = 1u << base;
    for (int row = 0; row < FEATURE_COUNT; ++row) {
        const bool preset_on = (feature_table[row].preset_on_mask & bit) != 0;
        // A stored value counts only when the schema is current and the file named the feature;
        // otherwise the preset decides.
        p.features[row] = current && st.given[row] ? st.value[row] : (preset_on ? 1 : 0);
    }
    Feature_NormalizeProfile(&p);
    return true;
}

// Builds the path of the chosen game's active profile from the global state. The result says
// whether a path was handed out, not whether the file exists.
bool Launcher_ProfilePaths(char* path, int path_capacity, char* engine_name, int engine_name_capacity, bool create)
{
    const launch_profile_t& p = launcher.profile;
    // A game folder that could leave the root is never written into: the base folder stands in.
    const char* game = p.gamedir[0] && Launcher_ArgIsSafe(p.gamedir) ? p.gamedir : "main";
    const char* root = launcher.settings.game_root;
    char folder[LAUNCHER_PATH_SIZE];
    Launcher_Format(folder, sizeof(folder), "%s/%s/profiles", root, game);
    char main[LAUNCHER_PATH_SIZE];
    Launcher_Format(main, sizeof(main), "%s/main", root);
    // Folders are made only below a root that has a "main" folder, so an unset or wrong root gets
    // nothing created in it.
    if (create && Launcher_DirExists(main)) Launcher_MakeDirs(folder);
    char full[LAUNCHER_PATH_SIZE];
    Launcher_Format(full, sizeof(full), "%s/active.cfg", folder);
    Copy(path, path_capacity, full);
    Copy(engine_name, engine_name_capacity, LAUNCHER_PROFILE_NAME);
    return path != nullptr && path_capacity > 0;
}

// Among the active.cfg files of "main" and the other game folders, the one changed last is loaded;
// this brings back the mod used last.
void Profile_LoadActive()
{
    Feature_BuildPreset(&launcher.profile, LAUNCH_CLIENT, PRESET_FULL);
    const char* root = launcher.settings.game_root;
    if (root[0]) {
        std::string candidate;
        struct timespec newest{};
        auto consider = [&](const std::string& file) {
            struct stat st;
            if (stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
            const bool later = st.st_mtim.tv_sec > newest.tv_sec ||
                               (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec > newest.tv_nsec);
            // The first file found is taken whatever its time. Later ones must be strictly newer,
            // so on a tie "main", which is considered first, wins.
            if (!candidate.empty() && !later) return;
            candidate = file;
            newest = st.st_mtim;
        };
        consider(std::string(root) + "/main/profiles/active.cfg");
        for (const std::string& name : Launcher_ListFolders(root)) {
            if (name[0] == '.' || Launcher_SameName(name.c_str(), "main")) continue;
            consider(std::string(root) + "/" + name + "/profiles/active.cfg");
        }
        // A failed read must not leave a half-filled profile, so the defaults are built again.
        if (!candidate.empty() && !Profile_Read(&launcher.profile, candidate.c_str()))
            Feature_BuildPreset(&launcher.profile, LAUNCH_CLIENT, PRESET_FULL);
    }
    launcher.profile_changed = false;
    if (launcher.profile.mode == LAUNCH_CLIENT && launcher.profile.maxplayers <= 1)
        launcher.profile.maxplayers = PROFILE_DEFAULT_MAXPLAYERS;
}

void Profile_SaveActive()
{
    const char* root = launcher.settings.game_root;
    char folder[LAUNCHER_PATH_SIZE];
    Launcher_Format(folder, sizeof(folder), "%s/main", root);
    // Without a usable root nothing is written and profile_changed stays set, so a later save can
    // still store the changes.
    if (!root[0] || !Launcher_DirExists(folder)) return;
    const launch_profile_t& p = launcher.profile;
    Launcher_Format(folder, sizeof(folder), "%s/main/profiles", root);
    Launcher_MakeDirs(folder);
    char path[LAUNCHER_PATH_SIZE];
    Launcher_Format(path, sizeof(path), "%s/active.cfg", folder);
    Profile_Write(&p, path);
    // A mod gets a second copy in its own folder with the same content, so Profile_LoadActive may
    // pick either one. The mod's folder itself must already exist; only "profiles" is created
    // inside it.
    if (!GameIsMain(&p) && Launcher_ArgIsSafe(p.gamedir)) {
        Launcher_Format(folder, sizeof(folder), "%s/%s", root, p.gamedir);
        if (Launcher_DirExists(folder)) {
            Launcher_Format(folder, sizeof(folder), "%s/%s/profiles", root, p.gamedir);
            Launcher_MakeDirs(folder);
            Launcher_Format(path, sizeof(path), "%s/active.cfg", folder);
            Profile_Write(&p, path);
        }
    }
    launcher.profile_changed = false;
}

void Profile_ApplyPreset(int preset)
{
    // An unknown number is ignored, since callers may pass user input straight from atoi.
    if (preset < PRESET_VANILLA || preset > PRESET_FULL) return;
    // The layer lists are large: keep the whole record and put the kept fields back.
    static launch_profile_t kept;
    kept = launcher.profile;
    launch_profile_t& p = launcher.profile;
    Feature_BuildPreset(&p, static_cast<launch_mode_t>(kept.mode), static_cast<launch_preset_t>(preset));
    // An empty game folder is not put back, so the one set by Feature_BuildPreset stays.
    if (kept.gamedir[0]) std::memcpy(p.gamedir, kept.gamedir, sizeof(p.gamedir));
    std::memcpy(p.map, kept.map, sizeof(p.map));
    std::memcpy(p.extra_args, kept.extra_args, sizeof(p.extra_args));
    p.maxplayers = kept.maxplayers;
    p.port = kept.port;
    p.layer_count = kept.layer_count;
    std::memcpy(p.layer_names, kept.layer_names, sizeof(p.layer_names));
    std::memcpy(p.layer_enabled, kept.layer_enabled, sizeof(p.layer_enabled));
    // Runs after the game folder and the other kept fields are back, so it sees the finished
    // profile and its result is what gets shown and saved.
    Feature_NormalizeProfile(&p);
    Launcher_RefreshUi();
    Profile_SaveActive();
}
