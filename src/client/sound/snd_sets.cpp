// Sound-set property files: the parser and its checks. Every message names the file and the
// line; one error rejects the whole file.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/sound/snd_local.h"
#include "client/sound/snd_sets.h"
#include "common/files.h"

namespace {
// Appended to message formats, so its %i is filled last: the arguments must be the refused name,
// then SS_NAME_CHARS.
constexpr const char* kNameRule =
    "a .wav or .ogg name below sound/, relative, no '..', drive, '*' or '#', printable, under %i characters";
constexpr const char* kFadeText = "two distances D0, D1 from 0 to 10000 units, D0 < D1";

struct ss_key_t {
    const char* name;
    uint32_t bit;
};
// The parser lower-cases a key and squeezes its inner spaces before an exact comparison, so names
// here must be lower case with single spaces. A new layer key also needs a case in ParseLayerKey
// and a line in CopyKeys.
const ss_key_t kKeys[] = {
    {"use", SS_KEY_USE},           {"variation", SS_KEY_VARIATION}, {"files", SS_KEY_FILES},
    {"pick", SS_KEY_PICK},         {"volume", SS_KEY_VOLUME},       {"pitch", SS_KEY_PITCH},
    {"listener", SS_KEY_LISTENER}, {"channel", SS_KEY_CHANNEL},     {"voices", SS_KEY_VOICES},
    {"cut fade", SS_KEY_CUT_FADE}, {"delay", SS_KEY_DELAY},         {"fade in", SS_KEY_FADE_IN},
    {"fade out", SS_KEY_FADE_OUT}, {"environment", SS_KEY_ENVIRONMENT},
};

// Strips spaces only; the parser has turned tabs and carriage returns into spaces beforehand. Text
// made up of spaces alone becomes empty.
std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Splits at commas and trims each part. Empty parts are kept so that callers can report them:
// "a,,b" gives three parts, "a," gives two, and an empty value gives one empty part.
std::vector<std::string> SplitList(const std::string& value)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = value.find(',', start);
        parts.push_back(Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// Accepts text only if the whole of it is one finite number; on failure out is left unchanged.
bool ParseNumber(const std::string& text, float* out)
{
    if (text.empty() || text.size() > 40) return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // A non-zero *end means characters were left over, as in "3dB". The bound of 1e30 keeps the
    // conversion to float finite.
    if (*end || !std::isfinite(v) || std::fabs(v) > 1e30) return false;
    *out = static_cast<float>(v);
    return true;
}

// -1 when the value is none of the words.
int Word(const std::string& value, std::initializer_list<const char*> words)
{
    // The index found is stored as the setting itself, so each word list must follow the order of
    // the SS_ constants the setting is later compared with.
    int i = 0;
    for (const char* w : words) {
        if (!Com_CompareNoCase(value.c_str(), w)) return i;
        i++;
    }
    return -1;
}

// Reads "a" or "a, b" into out and returns null, or returns the reason and leaves out unchanged.
// With two set, a pair is required and must strictly rise; otherwise a single number fills both
// ends.
const char* ParseRange(const std::string& value, float out[2], bool two, const char* text, float low, float high)
{
    std::vector<std::string> parts = SplitList(value);
    if (parts.size() > 2 || (two && parts.size() != 2))
        return Com_FormatTemp(two ? "expected two numbers, %s" : "expected one or two numbers, %s", text);
    float v[2] = {0, 0};
    for (size_t i = 0; i < parts.size(); i++)
        if (!ParseNumber(parts[i], &v[i])) return Com_FormatTemp("not a number: expected %s", text);
    // A volume of "-6" becomes the range -6 to -6, and the checks below then treat it like a pair.
    if (parts.size() == 1) v[1] = v[0];
    for (float x : v)
        if (x < low || x > high) return Com_FormatTemp("out of range: expected %s", text);
    // Equal ends are fine for a plain range; only the two form refuses them, on the next line.
    if (v[0] > v[1]) return Com_FormatTemp("the second number must not be smaller than the first (%s)", text);
    if (two && v[0] == v[1]) return Com_FormatTemp("the second number must be larger than the first (%s)", text);
    out[0] = v[0];
    out[1] = v[1];
    return nullptr;
}

// Parses the value of one layer key into layer and returns null, or a reason. The caller marks the
// key as seen only on null. A failed word list leaves -1 in the field, which does no harm because
// any error rejects the file.
const char* ParseLayerKey(sound_layer_t* layer, uint32_t bit, const std::string& value)
{
    switch (bit) {
    case SS_KEY_FILES: {
        std::vector<std::string> parts = SplitList(value);
        // The 16 in these messages is plain text and has to follow SS_MAX_FILES if that changes.
        if (parts.size() > SS_MAX_FILES) return "more than 16 files";
        for (const std::string& p : parts)
            if (p.empty()) return "expected 1 to 16 sound names separated by commas (an empty name)";
        for (const std::string& p : parts) {
            if (!SS_ValidSoundName(p.c_str())) {
                // The finished format takes the name, cut to 80 characters, and then the length
                // limit that ends kNameRule.
                std::string rule = "'%s' is not a sound name: ";
                rule += kNameRule;
                return Com_FormatTemp(rule.c_str(), p.substr(0, 80).c_str(), SS_NAME_CHARS);
            }
        }
        // Reached only when all names have passed, so a refused list changes nothing in the layer.
        layer->file_count = static_cast<int>(parts.size());
        for (size_t i = 0; i < parts.size(); i++)
            std::snprintf(layer->files[i], sizeof layer->files[i], "%s", parts[i].c_str());
        return nullptr;
    }
    case SS_KEY_PICK:
        return (layer->pick = Word(value, {"together", "own"})) < 0 ? "expected together or own" : nullptr;
    case SS_KEY_LISTENER:
        return (layer->listener = Word(value, {"any", "own", "other"})) < 0 ? "expected any, own or other" : nullptr;
    case SS_KEY_CHANNEL:
        return (layer->channel = Word(value, {"original", "free"})) < 0 ? "expected original or free" : nullptr;
    case SS_KEY_ENVIRONMENT:
        return (layer->environment = Word(value, {"any", "indoor", "outdoor"})) < 0 ? "expected any, indoor or outdoor"
                                                                                    : nullptr;
    case SS_KEY_VOLUME:
        return ParseRange(value, layer->volume, false, "decibels from -60 to 6", -60, 6);
    case SS_KEY_PITCH:
        return ParseRange(value, layer->pitch, false, "cents from -1200 to 1200", -1200, 1200);
    case SS_KEY_VOICES: {
        float v;
        // The floor comparison refuses fractions, so 2.5 fails while 2 and 2.0 pass.
        if (!ParseNumber(value, &v) || v < -1e9f || v > 1e9f || v != std::floor(v) || v < 1 || v > 8)
            return "expected a whole number from 1 to 8";
        layer->voices = static_cast<int>(v);
        return nullptr;
    }
    case SS_KEY_CUT_FADE:
    case SS_KEY_DELAY: {
        float limit = bit == SS_KEY_DELAY ? 2000 : 500;
        float v;
        if (!ParseNumber(value, &v) || v < 0 || v > limit)
            return bit == SS_KEY_DELAY ? "expected milliseconds from 0 to 2000" : "expected milliseconds from 0 to 500";
        (bit == SS_KEY_DELAY ? layer->delay : layer->cut_fade) = v;
        return nullptr;
    }
    case SS_KEY_FADE_IN:
    case SS_KEY_FADE_OUT: {
        bool in = bit == SS_KEY_FADE_IN;
        if (const char* r = ParseRange(value, in ? layer->fade_in : layer->fade_out, true, kFadeText, 0, 10000)) {
            // ParseRange words a falling pair as "must not be smaller", which would suggest that
            // equal distances are allowed. A fade needs D0 < D1, so the stricter wording replaces
            // it. The 26 is the length of the compared text.
            if (std::strncmp(r, "the second number must not", 26) == 0)
                return Com_FormatTemp("the second number must be larger than the first (%s)", kFadeText);
            return r;
        }
        (in ? layer->fade_in_set : layer->fade_out_set) = 1;
        return nullptr;
    }
    // The parser handles 'use' and 'variation' itself and has a case above for each of the other
    // keys, so this is reached only by a key added to kKeys alone.
    default:
        return "unknown key";
    }
}

// Copies the values of the keys in bits from one layer to another.
void CopyKeys(sound_layer_t* to, const sound_layer_t& from, uint32_t bits)
{
    // A key missing from this function would be parsed without complaint, yet a block's value for
    // it would be lost in the merge and the default would stay.
    if (bits & SS_KEY_FILES) {
        to->file_count = from.file_count;
        std::memcpy(to->files, from.files, sizeof to->files);
    }
    if (bits & SS_KEY_PICK) to->pick = from.pick;
    if (bits & SS_KEY_VOLUME) std::memcpy(to->volume, from.volume, sizeof to->volume);
    if (bits & SS_KEY_PITCH) std::memcpy(to->pitch, from.pitch, sizeof to->pitch);
    if (bits & SS_KEY_LISTENER) to->listener = from.listener;
    if (bits & SS_KEY_CHANNEL) to->channel = from.channel;
    if (bits & SS_KEY_VOICES) to->voices = from.voices;
    if (bits & SS_KEY_CUT_FADE) to->cut_fade = from.cut_fade;
    if (bits & SS_KEY_DELAY) to->delay = from.delay;
    // The flag travels with the distances, since the later checks go by the flag and not by the
    // numbers.
    if (bits & SS_KEY_FADE_IN) {
        to->fade_in_set = from.fade_in_set;
        std::memcpy(to->fade_in, from.fade_in, sizeof to->fade_in);
    }
    if (bits & SS_KEY_FADE_OUT) {
        to->fade_out_set = from.fade_out_set;
        std::memcpy(to->fade_out, from.fade_out, sizeof to->fade_out);
    }
    if (bits & SS_KEY_ENVIRONMENT) to->environment = from.environment;
}

// Carries the set, file name and print function through one parse, so that each message needs only
// its line and text.
struct parser_t {
    sound_set_t* set;
    const char* file;
    ss_print_fn print;

    // The format attribute counts the hidden this pointer as argument 1, which makes the format
    // number 4.
    void Add(int line, bool warning, const char* format, ...) __attribute__((format(printf, 4, 5)))
    {
        va_list args;
        va_start(args, format);
        SS_AddMessageV(set, file, line, warning, print, format, args);
        va_end(args);
    }
};

// The settings a layer has when the file says nothing: two voices, a 5 ms cut fade and zero for
// the rest. Zero is also the index of the first word in each word list, so those first words are
// the defaults.
sound_layer_t DefaultLayer()
{
    sound_layer_t l{};
    l.voices = 2;
    l.cut_fade = 5;
    return l;
}
}  // namespace

// Counts, stores and prints one message. The counters go up even when the message table is full,
// so set->errors stays reliable for rejecting a file.
void SS_AddMessageV(sound_set_t* set, const char* file, int line, bool warning, ss_print_fn print, const char* format,
                    va_list args)
{
    char text[200];
    std::vsnprintf(text, sizeof text, format, args);
    (warning ? set->warnings : set->errors)++;
    // Messages beyond SS_MAX_MESSAGES are still counted and printed, only not kept.
    if (set->message_count < SS_MAX_MESSAGES) {
        ss_message_t& m = set->messages[set->message_count++];
        m.line = line;
        m.warning = warning;
        std::snprintf(m.text, sizeof m.text, "%s", text);
    }
    char out[512];
    if (line > 0)
        std::snprintf(out, sizeof out, "%s line %i: %s%s\n", file, line, warning ? "warning: " : "", text);
    else
        std::snprintf(out, sizeof out, "%s: %s%s\n", file, warning ? "warning: " : "", text);
    if (print)
        print(out);
    else
        Com_PrintMessage("%s", out);
}

// Decides whether a name from a property file may be used as a sound name; it checks the form only
// and does not look for the file.
bool SS_ValidSoundName(const char* name)
{
    size_t n = std::strlen(name);
    if (n == 0 || n >= SS_NAME_CHARS || std::strstr(name, "..") || name[0] == '/' || name[0] == '\\' ||
        std::strchr(name, ':'))
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // Allows printable ASCII without the listed characters. '#' could not get this far from a
        // property file anyway, since it starts a comment there.
        if (c < ' ' || c > '~' || std::strchr("\"*?<>|#", c)) return false;
    }
    // The length test comes first so that name + n - 4 stays inside the string.
    return n >= 4 && (!Com_CompareNoCase(name + n - 4, ".wav") || !Com_CompareNoCase(name + n - 4, ".ogg"));
}

// Clears set, then parses in three stages: the lines are read into defaults and blocks, the two
// are merged into set->layers, and the layers are checked against each other. Returns the error
// count; warnings do not add to it. Sound files are not looked at here.
int S_ParseSoundSet(const char* text, int size, const char* file, const char* sound_name, sound_set_t* set,
                    ss_print_fn print)
{
    *set = {};
    parser_t p{set, file, print};
    // Layer keys above the first 'layer' line go here; keys below it go into the block last
    // declared.
    sound_layer_t defaults = DefaultLayer();
    sound_layer_t blocks[SS_MAX_LAYERS];
    int block_count = 0;
    if (size > SS_MAX_BYTES) {
        p.Add(0, false, "larger than 64 KB (%i bytes)", size);
        return set->errors;
    }
    int pos = 0;
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first key.
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) pos = 3;
    int line_number = 0;
    bool in_block = false;    // a block has been declared (good or bad)
    bool ignoring = false;    // keys after a bad 'layer' line are skipped
    bool seen_use = false, seen_variation = false;
    while (pos < size) {
        int end = pos;
        while (end < size && text[end] != '\n') end++;
        line_number++;
        if (line_number > SS_MAX_LINES) {
            p.Add(line_number, false, "more than %i lines", SS_MAX_LINES);
            return set->errors;
        }
        // Checked on the raw bytes of the whole line, because the code below hands the text on as
        // C strings, which would end at the zero.
        if (std::memchr(text + pos, 0, static_cast<size_t>(end - pos))) {
            p.Add(line_number, false, "a zero byte: not a text file");
            return set->errors;
        }
        // Characters beyond SS_LINE_CHARS are dropped, while pos still moves past the full line.
        std::string line(text + pos, static_cast<size_t>(std::min(end - pos, SS_LINE_CHARS)));
        pos = end + 1;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        for (char& c : line)
            if (c == '\t' || c == '\r') c = ' ';
        line = Trim(line);
        if (line.empty()) continue;

        // A line with '=' is always taken as a key line; only lines without one can declare a
        // layer.
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string raw = Trim(line.substr(0, eq)), key;
            for (char c : raw) {
                // Skips a space that follows a space, so "Fade   IN" is looked up as "fade in".
                if (c == ' ' && !key.empty() && key.back() == ' ') continue;
                key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (key.size() > 63) key.resize(63);
            std::string value = Trim(line.substr(eq + 1));
            const ss_key_t* k = nullptr;
            for (const ss_key_t& candidate : kKeys)
                if (key == candidate.name) k = &candidate;
            if (!k) {
                p.Add(line_number, false, "unknown key '%s'", key.c_str());
                continue;
            }
            if (value.empty()) {
                p.Add(line_number, false, "'%s': no value", k->name);
                continue;
            }
            if (k->bit == SS_KEY_USE || k->bit == SS_KEY_VARIATION) {
                // Refers to the flag of whichever key this is, so both share the checks for
                // position and repetition.
                bool& seen = k->bit == SS_KEY_USE ? seen_use : seen_variation;
                if (in_block) {
                    p.Add(line_number, false, "'%s' is a key of the whole set: write it above the first 'layer' block",
                          k->name);
                } else if (seen) {
                    p.Add(line_number, false, "'%s' is written twice", k->name);
                } else if (k->bit == SS_KEY_USE) {
                    // Marked before the value is checked, so a second 'use' counts as a repeat
                    // even when the first was bad.
                    seen = true;
                    if (!SS_ValidSoundName(value.c_str())) {
                        std::string rule = "'use': '%s' is not a sound name: ";
                        rule += kNameRule;
                        p.Add(line_number, false, rule.c_str(), value.substr(0, 80).c_str(), SS_NAME_CHARS);
                    } else {
                        std::snprintf(set->use, sizeof set->use, "%s", value.c_str());
                        set->use_line = line_number;
                        // Set only for a usable value; the check after the loop relies on these
                        // bits to tell what else the file contains.
                        set->keys_seen |= SS_KEY_USE;
                    }
                } else {
                    seen = true;
                    // The words follow the values that SS_NextPick tests; shuffle comes first and
                    // is therefore the variation of a file that names none.
                    int v = Word(value, {"shuffle", "random", "sequence"});
                    if (v < 0) {
                        p.Add(line_number, false, "'variation': expected shuffle, random or sequence");
                    } else {
                        set->variation = v;
                        set->keys_seen |= SS_KEY_VARIATION;
                    }
                }
                continue;
            }
            // Without this, keys below a refused 'layer' line would land in the block before it,
            // or index blocks at -1 if there was none.
            if (ignoring) continue;
            sound_layer_t* layer = in_block ? &blocks[block_count - 1] : &defaults;
            // The bit is set only after a value has been accepted, so writing a key again after a
            // bad value is not reported as a repeat.
            if (layer->keys & k->bit) {
                p.Add(line_number, false, "'%s' is written twice%s", k->name, in_block ? " in this block" : "");
                continue;
            }
            if (const char* why = ParseLayerKey(layer, k->bit, value)) {
                p.Add(line_number, false, "'%s': %s", k->name, why);
                continue;
            }
            layer->keys |= k->bit;
            set->keys_seen |= k->bit;
            continue;
        }

        // Recognises the word even if the rest of the line is malformed, so that the keys below a
        // spoiled declaration are skipped instead of raising further errors.
        bool starts_layer = line.size() >= 5 && Com_CompareNoCaseN(line.c_str(), "layer", 5) == 0;
        if (!(starts_layer && line.size() > 6 && line[5] == ' ' && line.back() == ':')) {
            p.Add(line_number, false, "expected 'key = value' or 'layer NAME:'");
            if (starts_layer) in_block = ignoring = true;
            continue;
        }
        // Drops "layer " in front and the colon at the end: "layer far:" has 10 characters, so 3
        // are taken from index 6. "layer :" gives an empty name, refused below.
        std::string name = Trim(line.substr(6, line.size() - 7));
        const char* bad = nullptr;
        if (name.empty() || name.size() >= SS_LAYER_CHARS || name.find_first_of(" ,=") != std::string::npos) {
            bad = "expected 'layer NAME:' (a name of up to 31 characters, no spaces)";
        } else if (block_count == SS_MAX_LAYERS) {
            bad = "more than 8 layers";
        } else {
            // Compares without regard to case, so "Far" and "far" count as the same layer.
            for (int i = 0; i < block_count; i++)
                if (!Com_CompareNoCase(blocks[i].name, name.c_str())) bad = "a layer of this name is declared twice";
        }
        in_block = true;
        // Set for refused declarations too; the bit keeps 'use' from being combined with any layer
        // block.
        set->keys_seen |= SS_LAYER_DECLARED;
        if (bad) {
            p.Add(line_number, false, "%s", bad);
            ignoring = true;
            continue;
        }
        ignoring = false;
        // The block starts from zero and not from the defaults, because only the keys it sets
        // itself are copied out of it later.
        blocks[block_count] = {};
        std::snprintf(blocks[block_count].name, sizeof blocks[block_count].name, "%s", name.c_str());
        blocks[block_count].line = line_number;
        block_count++;
    }

    // Each block is the defaults with its own keys written over them.
    const uint32_t layer_keys = set->keys_seen & ~(SS_KEY_USE | SS_KEY_VARIATION | SS_LAYER_DECLARED);
    for (int i = 0; i < block_count; i++) {
        // If 'volume' stands above the blocks and 'pitch' inside one, the merged layer has both
        // values and both key bits. A 'volume' in the block would replace the default one.
        sound_layer_t merged = defaults;
        CopyKeys(&merged, blocks[i], blocks[i].keys);
        std::memcpy(merged.name, blocks[i].name, sizeof merged.name);
        merged.line = blocks[i].line;
        merged.keys = blocks[i].keys | defaults.keys;
        set->layers[i] = merged;
    }
    set->layer_count = block_count;
    // Without blocks the defaults form one unnamed layer. A file with only 'use' gets none, while
    // an empty file gets one so that the missing 'files' is reported below.
    if (block_count == 0 && (layer_keys || !seen_use)) {
        set->layers[0] = defaults;
        set->layer_count = 1;
    }
    // The checks below compare whole layers and would give misleading messages if some values had
    // already been refused.
    if (set->errors) return set->errors;

    if (set->use[0]) {
        // What remains may be layer keys, 'variation' or the layer-declared bit, and each of them
        // conflicts with 'use'.
        uint32_t others = set->keys_seen & ~SS_KEY_USE;
        if (others || block_count)
            p.Add(set->use_line, false, "'use' must be the only key in the file (the set of %s is used whole)", set->use);
        else if (!Com_CompareNoCase(set->use, sound_name))
            p.Add(set->use_line, false, "'use' names this sound itself");
        set->layer_count = 0;
        return set->errors;
    }
    // Index of the first 'together' layer with more than one file; later ones are measured against
    // it because they all play the file at one shared index.
    int together_first = -1;
    for (int i = 0; i < set->layer_count; i++) {
        const sound_layer_t& l = set->layers[i];
        bool named = l.name[0] != 0;
        if (l.file_count == 0) {
            p.Add(l.line, false, "%s%s%shas no 'files'", named ? "layer '" : "the set ", l.name, named ? "' " : "");
            continue;
        }
        // The layer is silent up to the first fade-in distance and again from the second fade-out
        // distance. Fade in 1000, 2000 with fade out 500, 1000 leaves no distance where it can be
        // heard.
        if (l.fade_in_set && l.fade_out_set && !(l.fade_in[0] < l.fade_out[1]))
            p.Add(l.line, false,
                  "%s%s%s'fade in' (silent up to %g) and 'fade out' (silent from %g) leave it silent at every distance",
                  named ? "layer '" : "", l.name, named ? "': " : "", static_cast<double>(l.fade_in[0]),
                  static_cast<double>(l.fade_out[1]));
        // A single file has nothing to pick: it plays whatever the others choose.
        if (l.pick != SS_PICK_TOGETHER || l.file_count == 1) continue;
        if (together_first < 0) {
            together_first = i;
        } else if (l.file_count != set->layers[together_first].file_count) {
            const sound_layer_t& f = set->layers[together_first];
            p.Add(l.line, false,
                  "'pick = together' layers must have the same number of files: '%s' has %i, '%s' has %i (or write "
                  "'pick = own')",
                  f.name, f.file_count, l.name, l.file_count);
        }
    }
    if (set->errors) return set->errors;
    bool for_own = false, for_others = false;
    for (int i = 0; i < set->layer_count; i++) {
        const sound_layer_t& l = set->layers[i];
        if (l.file_count == 0) continue;
        // The listener's own sound is at no distance, where a layer with a fade in is silent, so
        // such a layer does not count here.
        if (l.listener != SS_LISTENER_OTHER && !l.fade_in_set) for_own = true;
        if (l.listener != SS_LISTENER_OWN) for_others = true;
    }
    if (!for_own)
        p.Add(0, true,
              "no layer plays for the listener's own sound (every layer is 'listener = other' or has a 'fade in'): it is "
              "silent when it is your own");
    if (!for_others)
        p.Add(0, true,
              "no layer plays for another entity's sound (every layer is 'listener = own'): it is silent when someone "
              "else makes it");
    return set->errors;
}

// ---------------------------------------------------------------------------------------
// Loading a sound's set and releasing all sets

int s_env_sets = 0;

namespace {
// Longest layer file in seconds, compared with its length at the output rate.
constexpr int kMaxLayerSeconds = 30;
constexpr int kMaxSetNesting = 4;

void AddMessage(sound_set_t* set, const char* file, int line, bool warning, ss_print_fn print, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
// The same service as parser_t::Add for the loading stage, where no parser exists any more.
void AddMessage(sound_set_t* set, const char* file, int line, bool warning, ss_print_fn print, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SS_AddMessageV(set, file, line, warning, print, format, args);
    va_end(args);
}

// Null when the layer file loads and may play in a layer, else the reason; a stereo file in a
// 'listener = other' layer is only warned about.
void ProbeLayerFile(sound_set_t* set, const sound_layer_t& layer, const char* name, const char* file, ss_print_fn print)
{
    // Looked up first, so that a missing file is reported as such and takes no place in the sound
    // table.
    if (S_SoundSource(name) < 0) {
        AddMessage(set, file, layer.line, false, print, "'files': sound/%s does not exist", name);
        return;
    }
    const char* reason = nullptr;
    sfx_t* sfx = S_TryFindName(name);
    const sfx_samples_t* sc = nullptr;
    if (!sfx) {
        reason = "the sound table is full";
    } else {
        S_StampSfx(sfx);
        // Preparing the file can load a set of its own, which leads back into S_LoadSoundSet; that
        // function limits the depth.
        sc = S_PrepareSfx(sfx);
        if (!sc) reason = "it does not load (the console line above says why)";
    }
    if (reason) {
        AddMessage(set, file, layer.line, false, print, "'files': sound/%s is refused by the sound loader: %s", name,
                   reason);
        return;
    }
    if (sc->loop_start >= 0) {
        AddMessage(set, file, layer.line, false, print,
                   "'files': sound/%s has a loop point (a cue chunk): a layer file must end", name);
        return;
    }
    // The length is in frames at the output rate: 1411200 frames at 44100 Hz are 32 s and too
    // long. Without an output rate the result is 0 and the limit is not applied.
    double seconds = dma.speed > 0 ? static_cast<double>(sc->length) / dma.speed : 0;
    if (seconds > kMaxLayerSeconds) {
        AddMessage(set, file, layer.line, false, print,
                   "'files': sound/%s is %.1f s long, a layer file may be at most %i s", name, seconds,
                   kMaxLayerSeconds);
        return;
    }
    if (sc->stereo && layer.listener == SS_LISTENER_OTHER)
        AddMessage(set, file, layer.line, true, print,
                   "'files': sound/%s is stereo in a 'listener = other' layer: it is mixed down to mono there (use a "
                   "mono file)",
                   name);
}

// Prepares the pick state for a number of files. The count is held between 1 and SS_MAX_FILES, so
// a layer without files still has a valid state.
void InitPick(snd_pickstate_t* pick, int files, int variation)
{
    *pick = {};
    pick->count = std::clamp(files, 1, SS_MAX_FILES);
    pick->variation = variation;
    pick->position = pick->count;   // the first pick starts a new round
    // No index equals -1, so the first round is not checked against an earlier pick.
    pick->last = -1;
}

// A set with no errors and no 'use' goes live: files resolved, random state and picks prepared.
void Attach(sfx_t* sfx, sound_set_t* set)
{
    for (int l = 0; l < set->layer_count; l++) {
        const sound_layer_t& layer = set->layers[l];
        for (int f = 0; f < layer.file_count; f++) set->files[l][f] = S_FindName(layer.files[f], false);
        if (layer.file_count > 0 && layer.pick == SS_PICK_TOGETHER) set->has_together = 1;
        if (layer.environment != SS_ENV_ANY) set->needs_environment = 1;
        // Each layer gets its own state, including the 'together' layers, which go by shared_pick.
        InitPick(&set->layer_picks[l], layer.file_count, set->variation);
        // Takes the largest 'together' layer. The parser lets these differ only by having a single
        // file, so layers of 1, 4 and 4 files share a pick over 4.
        if (layer.pick == SS_PICK_TOGETHER && layer.file_count > set->shared_pick.count)
            InitPick(&set->shared_pick, layer.file_count, set->variation);
    }
    // Without any 'together' layer the shared pick still becomes a valid state, one that always
    // gives 0.
    if (set->shared_pick.count == 0) InitPick(&set->shared_pick, 1, set->variation);
    // The seed depends on the name alone, so a sound starts from the same random state each time
    // its set is loaded.
    set->seed = SS_NameSeed(sfx->name);
    // Counts the live sets that have an indoor or outdoor layer; S_FreeSoundSets takes the same
    // amount off again.
    s_env_sets += set->needs_environment;
    sfx->set = set;
    Com_PrintDebug("%s: a set of %i layer(s)\n", sfx->name, set->layer_count);
}

// 'use': the sound takes the set of another sound, which must own one.
bool TakeUsedSet(sfx_t* sfx, sound_set_t* set, const char* file)
{
    sfx_t* target = S_TryFindName(set->use);
    if (!target) {
        AddMessage(set, file, set->use_line, false, nullptr,
                   "'use': the sound table is full (%i sounds): the set is rejected", S_MAX_SFX);
        return false;
    }
    S_StampSfx(target);
    // The target must be prepared before its set is examined below, since its own set may not have
    // been loaded until now.
    if (!S_PrepareSfx(target)) {
        AddMessage(set, file, set->use_line, false, nullptr, "'use': sound/%s does not exist or does not load",
                   set->use);
        return false;
    }
    if (!target->set) {
        AddMessage(set, file, set->use_line, false, nullptr,
                   "'use': sound/%s has no set (no sound/%s.props, or it was rejected)", set->use, set->use);
        return false;
    }
    // A set whose owner is another sound was itself borrowed through 'use'. Refusing it means a
    // borrowed set always belongs to the sound named in the file.
    if (target->set->owner != target) {
        AddMessage(set, file, set->use_line, false, nullptr,
                   "'use': sound/%s is itself a 'use' of another sound (no chains: name the sound that holds the set)",
                   set->use);
        return false;
    }
    // Only the pointer is shared; the target stays the owner. The set passed in is no longer
    // needed, and the caller frees it.
    sfx->set = target->set;
    sfx->set->uses++;
    Com_PrintDebug("%s: plays the set of sound/%s\n", sfx->name, set->use);
    return true;
}
}  // namespace

// Returns the highest FS_FileSource result for a sound, or a negative number if it does not exist.
// A .wav name also counts an .ogg file of the same name; an .ogg name stands only for itself.
int S_SoundSource(const char* name)
{
    char path[S_NAME_CHARS + 16];
    std::snprintf(path, sizeof path, "sound/%s", name);
    int best = FS_FileSource(path);
    size_t n = std::strlen(path);
    if (n >= 4 && !Com_CompareNoCase(path + n - 4, ".wav")) {
        std::memcpy(path + n - 4, ".ogg", 4);
        best = std::max(best, FS_FileSource(path));
    }
    return best;
}

// Probes the files of all layers and returns how many errors that added, so errors counted earlier
// do not matter.
int S_CheckLayerFiles(sound_set_t* set, const char* file, ss_print_fn print)
{
    int before = set->errors;
    for (int l = 0; l < set->layer_count; l++) {
        const sound_layer_t& layer = set->layers[l];
        for (int f = 0; f < layer.file_count; f++) {
            bool repeated = false;
            // For "a.wav, b.wav, a.wav" the third entry is skipped, which avoids giving the same
            // message twice. Another layer naming the file probes it again, since its listener
            // setting may differ.
            for (int g = 0; g < f; g++) repeated = repeated || !std::strcmp(layer.files[g], layer.files[f]);
            if (!repeated) ProbeLayerFile(set, layer, layer.files[f], file, print);
        }
    }
    return set->errors - before;
}

// Finds, parses and checks the .props file of a sound, then attaches the set or rejects it whole.
// Failure leaves sfx->set as it was.
void S_LoadSoundSet(sfx_t* sfx)
{
    // A layer file may have a set of its own, loaded while its owner's files are checked. The
    // files are outside input: a long chain of such sets stops here, and the deeper sounds
    // look for their sets when they are played themselves.
    static int depth = 0;
    if (depth >= kMaxSetNesting) return;
    // The destructor lowers the depth again on each of the many returns below.
    struct nest_t {
        nest_t() { depth++; }
        ~nest_t() { depth--; }
    } nest;
    // Set after the depth test, so a sound turned away there can try again later, and before the
    // other tests, so their outcome stands until S_FreeSoundSets clears the mark.
    sfx->set_tried = 1;
    if (!s_sets || s_sets->value == 0 || (sfx->pitch != 0 && sfx->pitch != 1)) return;
    if (!sfx->name[0] || sfx->name[0] == '#' || sfx->name[0] == '*') return;
    char file[S_NAME_CHARS + 16];
    std::snprintf(file, sizeof file, "sound/%s.props", sfx->name);
    int source = FS_FileSource(file);
    if (source < 0) return;
    int own = S_SoundSource(sfx->name);
    // If the sound comes from source 2 and the property file from source 1, the file was written
    // for a sound that has since been replaced, so it is ignored. Equal sources are accepted, as
    // is a name with no sound file of its own.
    if (own >= 0 && own > source) {
        Com_PrintMessage("%s ignored: sound/%s comes from a higher-priority game directory\n", file, sfx->name);
        return;
    }
    // A file over the limit is refused by its size alone, without reading it.
    int size = FS_ReadWhole(file, nullptr);
    char* text = nullptr;
    if (size >= 0 && size <= SS_MAX_BYTES) size = FS_ReadWhole(file, reinterpret_cast<void**>(&text));
    if (size < 0) return;
    auto* set = static_cast<sound_set_t*>(Z_Malloc(sizeof(sound_set_t), TAG_GENERAL));
    // An oversized file arrives as an empty text with its true size; the parser refuses it on the
    // size before it reads the text.
    S_ParseSoundSet(text ? text : "", text ? size : std::max(size, 0), file, sfx->name, set, nullptr);
    if (text) Z_Free(text);
    // Must be set before the set goes live, because S_FreeSoundSets and TakeUsedSet tell owned
    // sets from borrowed ones by it.
    set->owner = sfx;
    if (!set->errors && set->use[0]) {
        // On failure TakeUsedSet has added an error, so control reaches the rejection below, which
        // frees the set.
        if (TakeUsedSet(sfx, set, file)) {
            Z_Free(set);
            return;
        }
    } else if (!set->errors) {
        S_CheckLayerFiles(set, file, nullptr);
    }
    if (set->errors) {
        Com_PrintMessage("%s rejected: %i error(s), none of the file is applied\n", file, set->errors);
        Z_Free(set);
        return;
    }
    Attach(sfx, set);
}

void S_FreeSoundSets()
{
    S_ResetSetRuntime();
    // Borrowed sets are let go in a pass of their own. In a single pass, a borrower standing after
    // its owner would read set->owner from memory already freed.
    for (int i = 0; i < S_SfxCount(); i++) {
        sfx_t* sfx = S_SfxAt(i);
        if (sfx->set && sfx->set->owner != sfx) {
            sfx->set = nullptr;
            sfx->set_tried = sfx->loopset_warned = 0;
        }
    }
    for (int i = 0; i < S_SfxCount(); i++) {
        sfx_t* sfx = S_SfxAt(i);
        sound_set_t* set = sfx->set;
        sfx->set = nullptr;
        // With the mark cleared, a sound looks for its property file again the next time it is
        // asked to.
        sfx->set_tried = sfx->loopset_warned = 0;
        if (set && set->owner == sfx) {
            s_env_sets -= set->needs_environment;
            Z_Free(set);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Random choices

uint32_t SS_Random(uint32_t* seed)
{
    // A 32-bit xorshift step. A state of zero would stay zero for ever, so the seed must not be
    // zero; SS_NameSeed sees to that.
    uint32_t x = *seed;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *seed = x;
}

// Scales the random number to 0 to n - 1 by taking the upper half of a 64-bit product: 0x80000000
// with n = 5 gives 2. The result cannot reach n.
int SS_RandomIndex(uint32_t* seed, int n)
{
    return static_cast<int>((static_cast<uint64_t>(SS_Random(seed)) * static_cast<uint32_t>(n)) >> 32);
}

// Uses the upper 24 bits, which a float holds exactly, so the result lies from 0 up to but not
// including 1.
float SS_RandomFraction(uint32_t* seed) { return static_cast<float>((SS_Random(seed) >> 8) * (1.0 / 16777216.0)); }

// FNV-1a hash of the name in lower case, so "Door.wav" and "door.wav" get the same seed. A hash of
// zero is replaced because SS_Random cannot leave zero.
uint32_t SS_NameSeed(const char* name)
{
    uint32_t h = 0x811c9dc5u;
    for (const char* p = name; *p; p++) {
        h ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(*p)));
        h *= 16777619u;
    }
    return h ? h : 0x9e3779b9u;
}

// Returns the index of the next file to play and updates the state. With one file it returns 0 and
// does not advance the seed.
int SS_NextPick(snd_pickstate_t* pick, uint32_t* seed)
{
    int count = pick->count;
    if (count <= 1) return 0;
    int result;
    if (pick->variation == SS_RANDOM) {
        // Plain random choice, which may repeat the file just played.
        result = SS_RandomIndex(seed, count);
    } else if (pick->variation == SS_SEQUENCE) {
        // With three files this gives 0, 1, 2 and then 0 again; the starting position, equal to
        // the count, also leads to 0.
        result = pick->position < count ? pick->position : 0;
        pick->position = result + 1;
    } else {
        if (pick->position >= count) {
            for (int i = 0; i < count; i++) pick->order[i] = static_cast<uint8_t>(i);
            // Fisher-Yates shuffle: each place from the last down is swapped with a random one at
            // or below it, so each index occurs once per round.
            for (int j = count; j >= 2; j--) std::swap(pick->order[j - 1], pick->order[SS_RandomIndex(seed, j)]);
            // A new round never begins with the file the last one ended with.
            if (pick->order[0] == pick->last) {
                // Chooses a place from 1 to count - 1 to swap with the first. With two files only
                // place 1 is left, so no random number is drawn.
                int other = 1 + (count - 1 == 1 ? 0 : SS_RandomIndex(seed, count - 1));
                std::swap(pick->order[0], pick->order[other]);
            }
            pick->position = 0;
        }
        result = pick->order[pick->position++];
    }
    pick->last = result;
    return result;
}
