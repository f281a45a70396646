// Weapon descriptor files (.eject): the reader of the `key = value` text, the rules of each
// value, and the cache that loads each named file once per level. A file with any error is
// refused whole; the weapon then throws no casings.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/cl_casings.h"
#include "client/sound/snd_sets.h"
#include "client/sound/sound.h"
#include "common/files.h"

namespace {

// Selects the reader for a key's value. CL_CasingParseValues switches on it: the two model kinds
// and sound go to ReadName, port and sound_speed have their own list readers, and mean_sd and one
// look up their limits in a second table by key bit. A new kind needs a case in that switch, or
// its keys are refused as unknown.
enum class value_kind : int { model, hide_model, sound, port, mean_sd, one, sound_speed };

// Ties a key's spelling in the file to its bit in keys_written and to its reader. The row number
// must equal the bit's index, because CL_CasingParseValues goes from bit to row with BitIndex and
// key_lines is indexed the same way.
struct eject_key_row_t {
    const char* name;
    uint32_t bit;
    value_kind kind;
};

// The keys of the format, in the order of their bits.
constexpr eject_key_row_t kKeys[] = {
    {"model", EJECT_MODEL, value_kind::model},
    {"port", EJECT_PORT, value_kind::port},
    {"speed", EJECT_SPEED, value_kind::mean_sd},
    {"yaw", EJECT_YAW, value_kind::mean_sd},
    {"pitch", EJECT_PITCH, value_kind::mean_sd},
    {"spin pitch", EJECT_SPIN_PITCH, value_kind::mean_sd},
    {"spin yaw", EJECT_SPIN_YAW, value_kind::mean_sd},
    {"spin roll", EJECT_SPIN_ROLL, value_kind::mean_sd},
    {"inherit", EJECT_INHERIT, value_kind::one},
    {"gravity scale", EJECT_GRAVITY, value_kind::one},
    {"restitution", EJECT_RESTITUTION, value_kind::one},
    {"friction", EJECT_FRICTION, value_kind::one},
    {"scatter", EJECT_SCATTER, value_kind::one},
    {"radius", EJECT_RADIUS, value_kind::one},
    {"life", EJECT_LIFE, value_kind::one},
    {"fade", EJECT_FADE, value_kind::one},
    {"max", EJECT_MAX, value_kind::one},
    {"sound", EJECT_SOUND, value_kind::sound},
    {"sound concrete", EJECT_SOUND << 1, value_kind::sound},
    {"sound wood", EJECT_SOUND << 2, value_kind::sound},
    {"sound metal", EJECT_SOUND << 3, value_kind::sound},
    {"sound tile", EJECT_SOUND << 4, value_kind::sound},
    {"sound gravel", EJECT_SOUND << 5, value_kind::sound},
    {"sound fabric", EJECT_SOUND << 6, value_kind::sound},
    {"sound snow", EJECT_SOUND << 7, value_kind::sound},
    {"sound water", EJECT_SOUND << 8, value_kind::sound},
    {"sound speed", EJECT_SOUND_SPEED, value_kind::sound_speed},
    {"sound volume", EJECT_SOUND_VOLUME, value_kind::one},
    {"sound bounces", EJECT_SOUND_BOUNCES, value_kind::one},
    {"hide model", EJECT_HIDE_MODEL, value_kind::hide_model},
};
// This catches a missing or extra row but not two swapped ones. With swapped rows,
// CL_CasingParseValues would find a different bit in the row and refuse both keys.
static_assert(std::size(kKeys) == EJECT_KEYS);

// Single numbers: where each is stored, whether it must be whole, its range and rule text.
struct one_value_row_t {
    // The key bit, used to find the row, so the order of this table is free.
    uint32_t bit;
    // Set for values that StoreOne casts to int. A fraction is refused beforehand, so the cast
    // loses nothing.
    bool whole;
    // Both ends are allowed. The test is made on the float after conversion, so a written 0.95
    // compares equal to the 0.95f limit and passes.
    float minimum, maximum;
    // Completes the refusal text, as in "out of range: expected 0 to 1", so it has to change
    // together with the numbers beside it.
    const char* rule;
};
// Each row here also needs its case in StoreOne. The upper limit of fade is only its outer bound:
// the comparison with life waits for the end of CL_CasingParseFile, since the two keys may come in
// either order.
constexpr one_value_row_t kOneValues[] = {
    {EJECT_INHERIT, false, 0, 1, "0 to 1"},
    {EJECT_GRAVITY, false, 0, 4, "0 to 4"},
    {EJECT_RESTITUTION, false, 0, 0.95f, "0 to 0.95"},
    {EJECT_FRICTION, false, 0, 1, "0 to 1"},
    {EJECT_SCATTER, false, 0, 1, "0 to 1"},
    {EJECT_RADIUS, false, 0.1f, 4, "0.1 to 4 units"},
    {EJECT_LIFE, false, 0.5f, 60, "0.5 to 60 seconds"},
    {EJECT_FADE, false, 0, 60, "0 to the life, at most 60 seconds"},
    {EJECT_MAX, true, 1, 64, "a whole number from 1 to 64"},
    {EJECT_SOUND_VOLUME, false, -60, 6, "decibels from -60 to 6"},
    {EJECT_SOUND_BOUNCES, true, 1, 16, "a whole number from 1 to 16"},
};

// Limits of a MEAN, SD pair. The lowest SD is 0 for every row and is tested in KV_ReadMeanSd, so
// it has no column here.
struct mean_sd_row_t {
    uint32_t bit;
    float minimum_mean, maximum_mean, maximum_sd;
    const char* rule;
};
constexpr const char* kSpinRule = "spin MEAN -20000 to 20000, SD 0 to 20000 degrees/s";
// The row order matters to SetDefaults, which pairs its six default pairs with these rows by
// position.
constexpr mean_sd_row_t kMeanSds[] = {
    {EJECT_SPEED, 0, 2000, 2000, "launch speed MEAN, SD in units/s, 0 to 2000"},
    {EJECT_YAW, -180, 180, 60, "launch yaw MEAN -180 to 180, SD 0 to 60 degrees"},
    {EJECT_PITCH, -90, 90, 30, "launch pitch MEAN -90 to 90, SD 0 to 30 degrees"},
    {EJECT_SPIN_PITCH, -20000, 20000, 20000, kSpinRule},
    {EJECT_SPIN_YAW, -20000, 20000, 20000, kSpinRule},
    {EJECT_SPIN_ROLL, -20000, 20000, 20000, kSpinRule},
};

// Upper limit for both numbers of 'sound speed' and for MEAN + 3 SD of 'speed'. The rule texts
// spell out 2000 themselves and do not follow this constant.
constexpr float kSpeedTop = 2000;   // launch speeds and sound speeds, units/s
// Applied to each axis on its own, from -64 to 64, so the allowed region is a cube and not a
// sphere.
constexpr float kPortReach = 64;    // units from the weapon model's origin

// Position of the highest set bit, for example 0x20000 gives 17. Both 0 and 1 give 0, so a caller
// that needs exactly one bit must compare the bit again, as CL_CasingParseValues does.
int BitIndex(uint32_t bit)
{
    int i = 0;
    while (bit > 1) {
        bit >>= 1;
        i++;
    }
    return i;
}

// Returns the two-float field, mean first, for a mean_sd key. Any bit without a case lands in
// spin_roll, so a new pair key needs its own case or it would overwrite that field.
float* MeanSdField(eject_descriptor_t* d, uint32_t bit)
{
    switch (bit) {
    case EJECT_SPEED: return d->speed;
    case EJECT_YAW: return d->yaw;
    case EJECT_PITCH: return d->pitch;
    case EJECT_SPIN_PITCH: return d->spin_pitch;
    case EJECT_SPIN_YAW: return d->spin_yaw;
    default: return d->spin_roll;
    }
}

// Stores a number that KV_ReadOne has already checked for range and wholeness. Bits without a case
// fall through to sound_bounces, so a new single-number key must be added here as well as to
// kOneValues.
void StoreOne(eject_descriptor_t* d, uint32_t bit, float v)
{
    switch (bit) {
    case EJECT_INHERIT: d->inherit = v; break;
    case EJECT_GRAVITY: d->gravity_scale = v; break;
    case EJECT_RESTITUTION: d->restitution = v; break;
    case EJECT_FRICTION: d->friction = v; break;
    case EJECT_SCATTER: d->scatter = v; break;
    case EJECT_RADIUS: d->radius = v; break;
    case EJECT_LIFE: d->life = v; break;
    case EJECT_FADE: d->fade = v; break;
    case EJECT_MAX: d->max = static_cast<int>(v); break;
    case EJECT_SOUND_VOLUME: d->sound_volume = v; break;
    default: d->sound_bounces = static_cast<int>(v); break;
    }
}

// Resets the whole record, counters and messages included, then fills in the values of keys that
// the file may omit. keys_written stays 0, which lets later checks tell a default from a written
// value. model and port get no useful default, as the file must name them.
void SetDefaults(eject_descriptor_t* d)
{
    std::memset(d, 0, sizeof *d);
    // Mean and SD in the row order of kMeanSds: speed, yaw, pitch, then spin pitch, yaw and roll.
    // The speed pair keeps to the 3 SD rule for written values: 160 - 75 = 85 and 160 + 75 = 235.
    const float pairs[6][2] = {{160, 25}, {-130, 12}, {14, 8}, {7200, 1500}, {0, 400}, {900, 600}};
    for (int i = 0; i < 6; i++) std::memcpy(MeanSdField(d, kMeanSds[i].bit), pairs[i], sizeof pairs[i]);
    d->inherit = 1;
    d->gravity_scale = 0.4f;
    d->restitution = 0.45f;
    d->friction = 0.35f;
    d->scatter = 0.25f;
    d->radius = 0.4f;
    d->life = 8;
    d->fade = 1;
    d->max = 32;
    d->sound_speed[0] = 25;
    d->sound_speed[1] = 200;
    d->sound_volume = 0;
    d->sound_bounces = 4;
}

// One buffer shared by all refusals. A returned text holds only until the next Refuse, so a caller
// must use or copy it first. ParseLine does so by formatting it straight into a report.
char reason[EJECT_MESSAGE_CHARS];   // the last refusal's text

const char* Refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into the shared buffer and returns it, so a reader can refuse a value in a single return
// statement. Text that is too long is cut and still terminated.
const char* Refuse(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    return reason;
}

// Strips spaces at both ends in place: it writes zeros over the trailing ones and returns a
// pointer into the same buffer. Only spaces count, because CL_CasingParseFile turns tabs and
// carriage returns into spaces beforehand.
char* Trim(char* s)
{
    while (*s == ' ') s++;
    size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ') s[--n] = 0;
    return s;
}

// Checks a file name and copies it to the field its kind and bit select. Nothing is stored on
// refusal. Whether the file exists is left to CheckNamedFiles, which runs only once the whole text
// has parsed without error.
const char* ReadName(eject_descriptor_t* d, value_kind kind, uint32_t bit, const char* value)
{
    const bool sound = kind == value_kind::sound;
    // Tested ahead of the general name rule, which would let a comma through, so that a list of
    // names gets its own message.
    if (std::strchr(value, ','))
        return sound ? "expected one sound name (a comma)" : "expected one model name (a comma)";
    bool ok = KV_NameAllowed(value);
    if (kind == value_kind::model) {
        ok = ok && (KV_EndsWithNoCase(value, ".mdx") || KV_EndsWithNoCase(value, ".md2") ||
                    KV_EndsWithNoCase(value, ".glb") || KV_EndsWithNoCase(value, ".gltf") ||
                    KV_EndsWithNoCase(value, ".md3"));
        if (!ok)
            return Refuse("'%s' is not a model name: an .mdx, .md2, .glb, .gltf or .md3 name, relative, no '..', "
                          "drive, '*' or '#', printable, under %i characters",
                          value, EJECT_NAME_CHARS);
        Com_sprintf(d->model, sizeof d->model, "%s", value);
    } else if (kind == value_kind::hide_model) {
        ok = ok && (KV_EndsWithNoCase(value, ".mdx") || KV_EndsWithNoCase(value, ".md2") ||
                    KV_EndsWithNoCase(value, ".sp2") || KV_EndsWithNoCase(value, ".glb") ||
                    KV_EndsWithNoCase(value, ".gltf") || KV_EndsWithNoCase(value, ".md3"));
        if (!ok)
            return Refuse("'%s' is not a model name: a model file name, relative, no '..', drive, '*' or '#', "
                          "printable, under %i characters",
                          value, EJECT_NAME_CHARS);
        Com_sprintf(d->hide_model, sizeof d->hide_model, "%s", value);
    } else {
        ok = ok && (KV_EndsWithNoCase(value, ".wav") || KV_EndsWithNoCase(value, ".ogg"));
        if (!ok)
            return Refuse("'%s' is not a sound name: a .wav or .ogg name below sound/, relative, no '..', drive, "
                          "'*' or '#', printable, under %i characters",
                          value, EJECT_NAME_CHARS);
        // The sound bits are consecutive, so the distance from the default sound is the slot:
        // 'sound metal' is EJECT_SOUND << 3, index 20 - 17 = 3.
        const int slot = BitIndex(bit) - BitIndex(EJECT_SOUND);
        Com_sprintf(d->sounds[slot], sizeof d->sounds[slot], "%s", value);
    }
    return nullptr;
}

// A list of exactly `count` numbers within low..high, with the texts of its three refusals.
struct number_list_rule_t {
    int count;
    float low, high;
    const char* wrong_count;
    const char* not_number;
    const char* out_of_range;
};
// The three texts are returned as they are, without formatting, so they stay valid for as long as
// the program runs.
constexpr number_list_rule_t kPortRule = {
    3, -kPortReach, kPortReach, "expected three numbers X, Y, Z (the port in the weapon's model space, -64 to 64 units)",
    "not a number: expected three numbers X, Y, Z (-64 to 64 units)",
    "out of range: expected three numbers X, Y, Z (-64 to 64 units)"};
constexpr number_list_rule_t kSoundSpeedRule = {
    2, 0, kSpeedTop, "expected two numbers MIN, FULL (incoming normal speeds in units/s, 0 to 2000)",
    "not a number: expected two numbers MIN, FULL (0 to 2000)", "out of range: expected two numbers MIN, FULL (0 to 2000)"};

// Reads exactly rule.count numbers, at most three because of the size of parts. On refusal out may
// already be partly filled, so callers pass a local array and copy it to the descriptor only on
// success.
const char* ReadNumberList(const char* value, const number_list_rule_t& rule, float* out)
{
    char copy[EJECT_LINE_CHARS + 1];
    // KV_SplitList writes zeros into its text, and value is const, so the split works on a copy.
    Com_sprintf(copy, sizeof copy, "%s", value);
    char* parts[3];
    if (KV_SplitList(copy, parts, rule.count) != rule.count) return rule.wrong_count;
    // All parts are parsed before any range is tested. With "99, x, 0" for the port, the message
    // is therefore about the bad number and not about the 99.
    for (int i = 0; i < rule.count; i++)
        if (!KV_ParseNumber(parts[i], &out[i])) return rule.not_number;
    for (int i = 0; i < rule.count; i++)
        if (out[i] < rule.low || out[i] > rule.high) return rule.out_of_range;
    return nullptr;
}

const char* ReadPort(eject_descriptor_t* d, const char* value)
{
    float v[3];
    if (const char* why = ReadNumberList(value, kPortRule, v)) return why;
    std::memcpy(d->port, v, sizeof v);
    return nullptr;
}

const char* ReadSoundSpeed(eject_descriptor_t* d, const char* value)
{
    float v[2];
    if (const char* why = ReadNumberList(value, kSoundSpeedRule, v)) return why;
    // Equal values are refused too: "25, 25" would leave no span between the minimum and the full
    // speed.
    if (!(v[0] < v[1])) return "MIN must be below FULL";
    std::memcpy(d->sound_speed, v, sizeof v);
    return nullptr;
}

// The line being read. number counts from 1 and includes blank and comment lines, so messages
// match what a text editor shows.
struct parse_line_t {
    int number;
    char text[EJECT_LINE_CHARS + 1];
};

// Exact comparison is enough because ParseLine has already lowered the case and collapsed the
// spaces. Returns -1 for an unknown key.
int KeyRow(const char* key)
{
    for (size_t i = 0; i < std::size(kKeys); i++)
        if (std::strcmp(kKeys[i].name, key) == 0) return static_cast<int>(i);
    return -1;
}

// One cut line of the file (comment, tabs and edges already handled): a key and its value.
void ParseLine(eject_descriptor_t* d, const char* file, int line, char* text, uint32_t* seen)
{
    // Splits at the first '=', so any further ones stay part of the value.
    char* eq = std::strchr(text, '=');
    if (!eq) {
        const size_t n = std::strlen(text);
        if (n > 0 && text[n - 1] == ':')
            CL_CasingReport(d, file, line, 0, CL_CasingPrintProblem, nullptr,
                            "a block line: an .eject file has no blocks, only 'key = value' lines");
        else
            CL_CasingReport(d, file, line, 0, CL_CasingPrintProblem, nullptr, "expected 'key = value'");
        return;
    }
    *eq = 0;
    // The key: lower case, spaces collapsed, at most 63 characters.
    char key[EJECT_NAME_CHARS];
    size_t k = 0;
    // Builds the normal form: "Spin   Pitch " becomes "spin pitch". The cast to unsigned char is
    // needed because tolower is undefined for negative values, which bytes above 127 can be. A key
    // cut at 63 characters is longer than any table name and ends up as unknown.
    for (const char* c = text; *c && k + 1 < sizeof key; c++) {
        if (*c == ' ' && (k == 0 || key[k - 1] == ' ')) continue;
        key[k++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    while (k > 0 && key[k - 1] == ' ') k--;
    key[k] = 0;
    const char* value = eq + 1;
    while (*value == ' ') value++;

    const int row = KeyRow(key);
    if (row < 0) {
        CL_CasingReport(d, file, line, 0, CL_CasingPrintProblem, nullptr, "unknown key '%s'", key);
        return;
    }
    // The key is marked as seen before its value is judged. A 'model' line with a bad value then
    // gives one error, without a second one at the end claiming that 'model' is missing.
    const uint32_t bit = kKeys[row].bit;
    *seen |= bit;
    if (!value[0]) {
        CL_CasingReport(d, file, line, 0, CL_CasingPrintProblem, nullptr, "'%s': no value", key);
        return;
    }
    // keys_written holds accepted values only, so this reports a repeat of a key that already has
    // a good value. The first value stays in place.
    if (d->keys_written & bit) {
        CL_CasingReport(d, file, line, 0, CL_CasingPrintProblem, nullptr, "'%s' is written twice", key);
        return;
    }
    if (const char* why = CL_CasingParseValues(d, bit, value)) {
        CL_CasingReport(d, file, line, 0, CL_CasingPrintProblem, nullptr, "'%s': %s", key, why);
        return;
    }
    // Reached only when the value was stored. The line number is kept for problems found after
    // parsing, such as a missing file or a fade above the life.
    d->keys_written |= bit;
    d->key_lines[row] = line;
}

// Entries fill from the front and stay put until the cache is cleared, so pointers to them remain
// usable until then. count includes rejected files, while loaded counts the accepted ones alone.
struct eject_cache_t {
    eject_cache_entry_t entries[EJECT_CACHE_FILES];
    int count;
    int loaded;
};
eject_cache_t cache;

// A negative length means the file could not be found or read. An empty file counts as existing.
bool FileExists(const char* path) { return FS_ReadWhole(path, nullptr) >= 0; }

// The model exists as named, or an .mdx/.md2 name has its replacement beside it.
bool ModelExists(const char* name)
{
    if (FileExists(name)) return true;
    if (!KV_EndsWithNoCase(name, ".mdx") && !KV_EndsWithNoCase(name, ".md2")) return false;
    // Both extensions that get here are four characters long. "a/shell.md2" leaves the stem
    // "a/shell", and "a/shell.glb" is the first replacement tried.
    const size_t stem = std::strlen(name) - 4;
    for (const char* ext : {".glb", ".gltf", ".md3"}) {
        char other[EJECT_NAME_CHARS + 8];
        Com_sprintf(other, sizeof other, "%.*s%s", static_cast<int>(stem), name, ext);
        if (FileExists(other)) return true;
    }
    return false;
}

// The named files exist: every miss is one more error of the file.
void CheckNamedFiles(eject_descriptor_t* d, const char* file)
{
    // Row 0 of the key table is 'model', hence key_lines[0].
    if (d->keys_written & EJECT_MODEL && !ModelExists(d->model))
        CL_CasingReport(d, file, d->key_lines[0], 0, CL_CasingPrintProblem, nullptr, "'model': %s does not exist",
                        d->model);
    for (int slot = 0; slot < EJECT_SOUND_SLOTS; slot++) {
        const char* name = d->sounds[slot];
        if (!name[0]) continue;
        bool repeated = false;
        // A name used for several surfaces is looked up once, at its lowest slot, so one missing
        // file counts as one error. Case is ignored in the comparison.
        for (int earlier = 0; earlier < slot; earlier++)
            if (Com_CompareNoCase(d->sounds[earlier], name) == 0) repeated = true;
        if (repeated) continue;
        char path[EJECT_NAME_CHARS + 16];
        Com_sprintf(path, sizeof path, "sound/%s", name);
        bool found = FileExists(path);
        // A .wav name is also satisfied by an .ogg of the same stem. There is no such fallback for
        // a name written as .ogg.
        if (!found && KV_EndsWithNoCase(name, ".wav")) {
            Com_sprintf(path, sizeof path, "sound/%.*s.ogg", static_cast<int>(std::strlen(name) - 4), name);
            found = FileExists(path);
        }
        const int row = BitIndex(EJECT_SOUND) + slot;
        if (!found)
            CL_CasingReport(d, file, d->key_lines[row], 0, CL_CasingPrintProblem, nullptr,
                            "'%s': sound/%s does not exist", kKeys[row].name, name);
    }
}

// Finds the model's number in the server's list, ignoring case. Numbering starts at 1, which
// leaves 0 free to mean that no name was given or nothing matched.
int HideModelIndex(const char* name)
{
    if (!name[0]) return 0;
    // Limits from the connection's caps are used when set, otherwise 256 models from
    // CS_SECTIONS_START.
    const int models = cl.caps.max_models > 0 ? cl.caps.max_models : 256;
    const int base = cl.caps.cs_models > 0 ? cl.caps.cs_models : CS_SECTIONS_START;
    if (cl.configstrings.empty()) return 0;
    int found = 0;
    for (int i = 1; i < models; i++) {
        const char* cs = CL_ConfigString(base + i);
        // The first empty string ends the list. A match does not end the loop, so if a name occurs
        // twice the later index is returned.
        if (!cs[0]) break;
        if (Com_CompareNoCase(cs, name) == 0) found = i;
    }
    return found;
}

// Turns a checked descriptor into a usable entry: it registers the model and sounds, seeds the
// random state and resolves the hidden model. Setting the status is what makes later CL_CasingLoad
// calls return the entry instead of null.
void Accept(eject_cache_entry_t& e)
{
    const eject_descriptor_t& d = e.descriptor;
    if (re().R_MapRegistrationModel) e.model = re().R_MapRegistrationModel(d.model);
    for (int slot = 0; slot < EJECT_SOUND_SLOTS; slot++)
        e.sounds[slot] = d.sounds[slot][0] ? S_RegisterSfx(d.sounds[slot]) : nullptr;
    const cvar_t* seed = Cvar_Lookup("cl_casingseed");
    // A nonzero cl_casingseed gives every file the same starting state. Going through int64 makes
    // negative values wrap in a defined way, so -1 becomes 0xFFFFFFFF. A fraction such as 0.5
    // truncates to 0 and falls back to the seed from the name.
    const uint32_t fixed = seed && seed->value != 0 ? static_cast<uint32_t>(static_cast<int64_t>(seed->value)) : 0;
    e.random = fixed ? fixed : SS_NameSeed(e.name);   // the same seed of a name as the sound sets'
    // Keeps the stored state nonzero even if the name's seed comes out as 0.
    if (!e.random) e.random = 1;
    e.hide_model_index = HideModelIndex(d.hide_model);
    e.status = EJECT_LOADED;
    cache.loaded++;
}

}  // namespace

// The length test comes first so that text + n - m cannot point before the start of a text shorter
// than the suffix.
bool KV_EndsWithNoCase(const char* text, const char* suffix)
{
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && Com_CompareNoCase(text + n - m, suffix) == 0;
}

// Accepts a relative name of 1 to 63 characters, which fits a 64-byte field with its terminator.
// ".." is refused anywhere, even inside a word as in "a..b.md2". Spaces and forward slashes after
// the first character are allowed.
bool KV_NameAllowed(const char* name)
{
    const size_t n = std::strlen(name);
    if (n < 1 || n > 63 || std::strstr(name, "..") || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':'))
        return false;
    for (const char* c = name; *c; c++) {
        if (*c < ' ' || *c > '~') return false;
        if (std::strchr("\"#*<>?\\|", *c)) return false;
    }
    return true;
}

// Splits at commas in place, and the parts point into text, so they live only as long as that
// buffer. Returns the count, -1 for an empty part, or max + 1 for too many. With max 2, "1, 2, 3"
// gives 3 and "1, " gives -1. Empty text is also an empty part.
int KV_SplitList(char* text, char** parts, int max)
{
    int count = 0;
    char* start = text;
    for (;;) {
        char* comma = std::strchr(start, ',');
        if (comma) *comma = 0;
        char* part = Trim(start);
        if (!part[0]) return -1;
        // Stops before writing past the caller's array of max pointers.
        if (count >= max) return max + 1;
        parts[count++] = part;
        if (!comma) return count;
        start = comma + 1;
    }
}

bool KV_ParseNumber(const char* text, float* out)
{
    if (!text[0]) return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // *end is nonzero when anything follows the number, so "12 units" is refused. strtod also
    // accepts "inf" and "nan", which isfinite rejects. That matters because a NaN would pass the
    // callers' range tests, where every comparison with it is false.
    if (!end || *end || !std::isfinite(v) || v <= -1e9 || v >= 1e9) return false;
    *out = static_cast<float>(v);
    return true;
}

// Reads a single number within minimum to maximum, both included, and writes out only on success.
// For a whole value "3.0" passes and "3.5" is reported as out of range.
const char* KV_ReadOne(const char* text, bool whole, float* out, const char* rule, float minimum, float maximum)
{
    char copy[EJECT_LINE_CHARS + 1];
    Com_sprintf(copy, sizeof copy, "%s", text);
    char* parts[1];
    if (KV_SplitList(copy, parts, 1) != 1) return Refuse("expected one value: %s", rule);
    float v;
    if (!KV_ParseNumber(parts[0], &v)) return Refuse("not a number: expected %s", rule);
    if (v < minimum || v > maximum || (whole && v != std::floor(v))) return Refuse("out of range: expected %s", rule);
    *out = v;
    return nullptr;
}

// Reads "MEAN, SD" or a lone MEAN, whose SD is then 0 and not the default SD: "yaw = 90" means 90
// with no spread. out is written only when both numbers pass.
const char* KV_ReadMeanSd(const char* text, float* out, float minimum_mean, const char* rule, float maximum_mean,
                          float maximum_sd)
{
    char copy[EJECT_LINE_CHARS + 1];
    Com_sprintf(copy, sizeof copy, "%s", text);
    char* parts[2];
    const int n = KV_SplitList(copy, parts, 2);
    if (n != 1 && n != 2) return Refuse("expected MEAN, SD or MEAN: %s", rule);
    float v[2] = {0, 0};
    for (int i = 0; i < n; i++)
        if (!KV_ParseNumber(parts[i], &v[i])) return Refuse("not a number: expected MEAN, SD: %s", rule);
    if (v[0] < minimum_mean || v[0] > maximum_mean || v[1] < 0 || v[1] > maximum_sd)
        return Refuse("out of range: expected %s", rule);
    out[0] = v[0];
    out[1] = v[1];
    return nullptr;
}

// Checks one value and stores it in the field of its key. It touches neither keys_written nor the
// error count, which are ParseLine's part. A refusal leaves the field as it was.
const char* CL_CasingParseValues(eject_descriptor_t* d, uint32_t key, const char* value)
{
    const int row = BitIndex(key);
    // Refuses a key that is not exactly one known bit. For example, 0x3 gives row 1, whose bit is
    // 0x2, and 0 gives row 0, whose bit is 0x1.
    if (row >= EJECT_KEYS || kKeys[row].bit != key) return "unknown key";
    switch (kKeys[row].kind) {
    case value_kind::model:
    case value_kind::hide_model:
    case value_kind::sound: return ReadName(d, kKeys[row].kind, key, value);
    case value_kind::port: return ReadPort(d, value);
    case value_kind::sound_speed: return ReadSoundSpeed(d, value);
    case value_kind::mean_sd:
        for (const mean_sd_row_t& r : kMeanSds) {
            if (r.bit != key) continue;
            float pair[2];
            if (const char* why = KV_ReadMeanSd(value, pair, r.minimum_mean, r.rule, r.maximum_mean, r.maximum_sd))
                return why;
            if (key == EJECT_SPEED) {
                // The range in kMeanSds covers the mean and SD separately, while this covers their
                // combination. "100, 40" passes the first but gives 100 - 120 = -20 here and is
                // refused.
                const float low = pair[0] - 3 * pair[1], high = pair[0] + 3 * pair[1];
                if (low < 0)
                    return Refuse("MEAN - 3 SD is %g: the draw would reach below 0 (the launch speed is 0 to 2000)",
                                  static_cast<double>(low));
                if (high > kSpeedTop)
                    return Refuse("MEAN + 3 SD is %g: the draw would reach above 2000 (the launch speed is 0 to 2000)",
                                  static_cast<double>(high));
            }
            std::memcpy(MeanSdField(d, key), pair, sizeof pair);
            return nullptr;
        }
        break;
    case value_kind::one:
        for (const one_value_row_t& r : kOneValues) {
            if (r.bit != key) continue;
            float v;
            if (const char* why = KV_ReadOne(value, r.whole, &v, r.rule, r.minimum, r.maximum)) return why;
            StoreOne(d, key, v);
            return nullptr;
        }
        break;
    }
    return "unknown key";
}

// Counts a problem, keeps its text while there is room, and passes it to print if one is given.
// Past EJECT_MESSAGES the texts are no longer stored, but the counters still rise and print is
// still called, so acceptance must go by errors and not by message_count.
void CL_CasingReport(eject_descriptor_t* d, const char* file, int line, int warning, eject_print_fn print, void* data,
                     const char* format, ...)
{
    char text[EJECT_MESSAGE_CHARS];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (warning) d->warnings++;
    else d->errors++;
    if (d->message_count < EJECT_MESSAGES) {
        eject_message_t& m = d->messages[d->message_count++];
        m.line = line;
        m.warning = warning;
        std::memcpy(m.text, text, sizeof text);
    }
    if (print) print(data, file, line, warning, text);
}

void CL_CasingPrintProblem(void*, const char* file, int line, int warning, const char* text)
{
    const char* prefix = warning ? "warning: " : "";
    if (line > 0) Com_PrintArea(LOG_AREA_CLIENT, "%s line %i: %s%s\n", file, line, prefix, text);
    else Com_PrintArea(LOG_AREA_CLIENT, "%s: %s%s\n", file, prefix, text);
}

// Parses a whole file from memory and returns the error count, 0 meaning acceptable so far. It
// continues after a bad line so that one pass reports as many problems as possible. The text needs
// no terminator, since size bounds every read.
int CL_CasingParseFile(const char* text, int size, const char* file, eject_descriptor_t* out)
{
    SetDefaults(out);
    // Returns before text is touched. CL_CasingLoad relies on this when it passes an empty string
    // together with the real length of an oversized file.
    if (size > EJECT_MAX_FILE_BYTES) {
        CL_CasingReport(out, file, 0, 0, CL_CasingPrintProblem, nullptr, "larger than 64 KB (%i bytes)", size);
        return out->errors;
    }
    int at = 0;
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first key and make
    // it unknown.
    if (size >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
        at = 3;
    uint32_t seen = 0;
    parse_line_t line = {};
    while (at < size) {
        int end = at;
        while (end < size && text[end] != '\n') end++;
        line.number++;
        if (line.number > EJECT_MAX_LINES) {
            CL_CasingReport(out, file, line.number, 0, CL_CasingPrintProblem, nullptr, "more than %i lines",
                            EJECT_MAX_LINES);
            break;
        }
        // Searched over the full line before it is copied, because the string functions used below
        // would take a zero byte for the end of the line.
        if (std::memchr(text + at, 0, static_cast<size_t>(end - at))) {
            CL_CasingReport(out, file, line.number, 0, CL_CasingPrintProblem, nullptr, "a zero byte: not a text file");
            break;
        }
        const int length = std::min(end - at, EJECT_LINE_CHARS);
        std::memcpy(line.text, text + at, static_cast<size_t>(length));
        line.text[length] = 0;
        // Moves on from the real end of the line and not from the copied length, so the tail of a
        // line over 511 characters is not read as a line of its own.
        at = end + 1;
        if (char* hash = std::strchr(line.text, '#')) *hash = 0;
        // Turning '\r' into a space lets Trim remove it, so files with Windows line endings parse
        // the same.
        for (char* c = line.text; *c; c++)
            if (*c == '\t' || *c == '\r') *c = ' ';
        char* body = Trim(line.text);
        if (!body[0]) continue;
        ParseLine(out, file, line.number, body, &seen);
    }

    if (!(seen & EJECT_MODEL))
        CL_CasingReport(out, file, 0, 0, CL_CasingPrintProblem, nullptr, "'model' is missing (the casing's model)");
    if (!(seen & EJECT_PORT))
        CL_CasingReport(out, file, 0, 0, CL_CasingPrintProblem, nullptr,
                        "'port' is missing (the ejection port in the weapon's model space)");
    // Compared only now because either value may be a default. With 'life = 0.5' alone, the
    // default fade of 1 is above it, and the error points to the line of 'life'. When both are
    // written it points to 'fade'.
    if (out->fade > out->life) {
        const bool fade_written = out->keys_written & EJECT_FADE, life_written = out->keys_written & EJECT_LIFE;
        const int where = fade_written ? out->key_lines[BitIndex(EJECT_FADE)]
                                       : (life_written ? out->key_lines[BitIndex(EJECT_LIFE)] : 0);
        CL_CasingReport(out, file, where, 0, CL_CasingPrintProblem, nullptr, "'fade' (%g%s) is above 'life' (%g%s)",
                        static_cast<double>(out->fade), fade_written ? "" : ", the default",
                        static_cast<double>(out->life), life_written ? "" : ", the default");
    }
    return out->errors;
}

eject_cache_entry_t* CL_CasingCache() { return cache.entries; }
int CL_CasingCacheCount() { return cache.count; }
int CL_CasingLoadedCount() { return cache.loaded; }

void CL_CasingCacheClear()
{
    // Each entry is large: clear only those in use.
    for (int i = 0; i < cache.count; i++) std::memset(&cache.entries[i], 0, sizeof cache.entries[i]);
    cache.count = 0;
    cache.loaded = 0;
}

// Returns the accepted entry for a name, or null. A rejected file keeps its entry, so later calls
// find it and return null without reading or printing again until the cache is cleared.
eject_cache_entry_t* CL_CasingLoad(const char* name, bool load_when_missing)
{
    if (!name || !name[0]) return nullptr;
    for (int i = 0; i < cache.count; i++)
        if (Com_CompareNoCase(cache.entries[i].name, name) == 0)
            return cache.entries[i].status == EJECT_LOADED ? &cache.entries[i] : nullptr;
    const cvar_t* casings = Cvar_Lookup("cl_casings");
    // These refusals take no entry, so the same name can still load later, for instance once
    // cl_casings is switched on.
    if (!load_when_missing || !casings || casings->value == 0 || cache.count >= EJECT_CACHE_FILES ||
        std::strlen(name) >= EJECT_FILE_NAME_CHARS)
        return nullptr;

    eject_cache_entry_t& e = cache.entries[cache.count++];
    std::memset(&e, 0, sizeof e);
    Com_sprintf(e.name, sizeof e.name, "%s", name);
    // Stays in force through every early return below. Only Accept changes it.
    e.status = EJECT_REJECTED;
    // A file too large is refused by its size alone, never read into memory.
    int length = FS_ReadWhole(name, nullptr);
    void* buffer = nullptr;
    // length is replaced by the result of the second read, so a failure there is caught by the
    // same test as a missing file.
    if (length >= 0 && length <= EJECT_MAX_FILE_BYTES) length = FS_ReadWhole(name, &buffer);
    const bool too_large = length > EJECT_MAX_FILE_BYTES;
    if (length < 0 || (!too_large && length > 0 && !buffer)) {
        Com_PrintArea(LOG_AREA_CLIENT, "%s: cannot read the file\n", name);
        return nullptr;
    }
    // Too large: the parser only reports the size.
    int errors = CL_CasingParseFile(buffer ? static_cast<const char*>(buffer) : "", length, name, &e.descriptor);
    if (buffer) Z_Free(buffer);
    // The disk is searched for the named files only when the text itself is clean of errors. The
    // count is then taken again from the descriptor, where CheckNamedFiles adds its misses.
    if (!errors) {
        CheckNamedFiles(&e.descriptor, name);
        errors = e.descriptor.errors;
    }
    if (errors) {
        Com_PrintArea(LOG_AREA_CLIENT, "%s rejected: %i error(s), none of the file is applied\n", name, errors);
        return nullptr;
    }
    Accept(e);
    return &e;
}
