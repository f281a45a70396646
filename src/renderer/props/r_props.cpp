// Property file parser: the key table, the value grammar of every key, where each key may
// stand, block headers, and the result record (propsfile_t). A file is validated whole: every
// problem is counted and reported with its line, and the caller applies nothing of a file
// with errors. Works on text alone, with no engine service.
#include "renderer/props/r_props.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/shared.h"

// Turns the text of a .props file into a list of checked lines. Props_Parse cuts the text into
// lines, sending those with '=' to KeyLine and the rest to BlockHeader, which moves the block
// state that later key lines are stamped with. KeyLine finds the key's table row, has
// Props_CheckValues fill a propsline_t, asks Misplaced whether the key may stand there, and
// StoreLine appends the result. The checkers return null for a good value or the message for
// Props_LineError to count, keep and print. Printing goes through the shared props_sink, so
// messages show only once a sink is set.
props_sink_fn props_sink;

// Each row gives the name, the id, the least and most numbers, and the range they must lie in. A
// most of 0 means the value is not a plain number list and is checked by keyword, file name or its
// own code. Names must be lower case with single blanks, because FindKey compares them exactly
// with the normalised key. kPropKeyCount must match the rows: spare rows would have a null name,
// which FindKey's strcmp cannot take.
const propkey_t kPropKeys[kPropKeyCount] = {
    {"lighting", PK_LIGHTING, 0, 0, 0, 0},
    {"lighting directional", PK_LIGHTING_DIRECTIONAL, 0, 0, 0, 0},
    {"lighting rgb", PK_LIGHTING_RGB, 3, 3, 0, 1024},
    {"lighting ambient", PK_LIGHTING_AMBIENT, 1, 1, 0, 1},
    {"lighting min", PK_LIGHTING_MIN, 1, 1, 0, 1},
    {"lighting point scale", PK_LIGHTING_POINT_SCALE, 1, 1, 0, 4},
    {"lighting lights", PK_LIGHTING_LIGHTS, 1, 2, 0, 12},
    {"lighting fullbright", PK_LIGHTING_FULLBRIGHT, 1, 1, 0, 4},
    {"lighting dim", PK_LIGHTING_DIM, 1, 1, 0, 4},
    {"glow", PK_GLOW, 3, 3, 0, 100},
    {"dlight response", PK_DLIGHT_RESPONSE, 0, 0, 0, 0},
    {"normals", PK_NORMALS, 0, 0, 0, 0},
    {"shadow", PK_SHADOW, 0, 0, 0, 0},
    {"shell normals", PK_SHELL_NORMALS, 0, 0, 0, 0},
    {"shell offset", PK_SHELL_OFFSET, 1, 1, 0, 64},
    {"reflection los", PK_REFLECTION_LOS, 1, 1, 0, 100000},
    {"skin", PK_SKIN, 0, 0, 0, 0},
    {"alpha", PK_ALPHA, 0, 0, 0, 0},
    {"reflection", PK_REFLECTION, 0, 0, 0, 0},
    {"reflection strength", PK_REFLECTION_STRENGTH, 1, 1, 0, 4},
    {"specular", PK_SPECULAR, 1, 1, 0, 1},
    {"metallic", PK_METALLIC, 1, 1, 0, 1},
    {"roughness", PK_ROUGHNESS, 1, 1, 0, 1},
    {"specular floor", PK_SPECULAR_FLOOR, 1, 1, 0, 1},
    {"env", PK_ENV, 0, 0, 0, 0},
    {"env strength", PK_ENV_STRENGTH, 1, 1, 0, 1},
    {"env gain", PK_ENV_GAIN, 1, 1, 0, 8},
    {"mr texture", PK_MR_TEXTURE, 0, 0, 0, 0},
    {"shading", PK_SHADING, 0, 0, 0, 0},
    {"texture scale", PK_TEXTURE_SCALE, 0, 0, 0, 0},
    {"texture max size", PK_TEXTURE_MAX_SIZE, 1, 1, 16, 16384},
    {"flow speed", PK_FLOW_SPEED, 1, 1, 0, 4096},
    {"dlight", PK_DLIGHT, 0, 0, 0, 0},
    {"blend", PK_BLEND, 0, 0, 0, 0},
    {"color", PK_COLOR, 3, 3, 0, 1024},
    {"intensity", PK_INTENSITY, 1, 1, 0, 8},
    {"size", PK_SIZE, 1, 2, 0, 8},
    {"lifetime", PK_LIFETIME, 1, 1, 0, 4},
    {"fade near", PK_FADE_NEAR, 0, 0, 0, 0},
    {"fade far", PK_FADE_FAR, 0, 0, 0, 0},
    {"fog", PK_FOG, 0, 0, 0, 0},
    {"soft", PK_SOFT, 1, 1, 0, 4096},
    {"texture", PK_TEXTURE, 0, 0, 0, 0},
    {"frames", PK_FRAMES, 2, 2, 1, 16},
    {"flip", PK_FLIP, 0, 0, 0, 0},
    {"ramp", PK_RAMP, 10, 10, 0, 1024},
    {"width", PK_WIDTH, 1, 1, 0, 8},
    {"texture wrap", PK_TEXTURE_WRAP, 0, 0, 0, 0},
    {"texture clarity", PK_TEXTURE_CLARITY, 1, 1, 0, 4},
    {"texture clarity radius", PK_TEXTURE_CLARITY_RADIUS, 1, 1, 0.5f, 8},
    {"texture sharpen", PK_TEXTURE_SHARPEN, 1, 1, 0, 4},
};
// Kept out of the table because its name varies: FindKey returns this row for "skin 0" to "skin
// 63" and hands the number back separately.
const propkey_t kPropSkinN = {"skin N", PK_SKIN_N, 0, 0, 0, 0};

// The group tests compare id ranges, so the order of the PK_ ids carries meaning: a new id must be
// placed between the ends of its group.
bool Props_IsModelKey(int id) { return id >= PK_LIGHTING && id <= PK_REFLECTION_LOS; }
bool Props_IsMaterialKey(int id) { return id >= PK_SKIN && id <= PK_SHADING; }
bool Props_IsImageKey(int id)
{
    return (id >= PK_TEXTURE_SCALE && id <= PK_DLIGHT) || (id >= PK_TEXTURE_WRAP && id <= PK_TEXTURE_SHARPEN);
}
// Alpha is added by hand because effects accept it as well as materials; Misplaced then narrows
// which of its modes an effect may use.
bool Props_IsEffectKey(int id) { return (id >= PK_BLEND && id <= PK_WIDTH) || id == PK_ALPHA; }

namespace {

// Also sizes the token buffer in ReadNumber, which has one byte more for the terminator.
constexpr int kMaxNumberChars = 63;   // a longer number is no number

// Keyword lists of the one-of keys, in the order whose position is the stored value.
struct keyword_list_t {
    int key;
    // Unused places are null, and KeywordIndex stops at the first of them.
    const char* words[5];
};
// Reordering the words changes the stored values: "smooth" for the normals key is stored as 2. A
// new word goes at the end of its list.
constexpr keyword_list_t kKeywordLists[] = {
    {PK_LIGHTING, {"table", "directional", "flat"}},
    {PK_LIGHTING_DIRECTIONAL, {"lights", "vertex3", "retail"}},
    {PK_NORMALS, {"table", "file", "smooth"}},
    {PK_SHADOW, {"none", "md2", "mdx", "retail"}},
    {PK_SHELL_NORMALS, {"retail", "own"}},
    {PK_SHADING, {"retail", "pbr"}},
    {PK_TEXTURE_SCALE, {"auto", "intensity", "gamma", "raw"}},
    {PK_DLIGHT, {"auto", "on", "off"}},
    {PK_BLEND, {"auto", "alpha", "add", "modulate"}},
    {PK_FOG, {"auto", "off", "fade"}},
    {PK_FLIP, {"auto", "off"}},
    {PK_TEXTURE_WRAP, {"repeat", "clamp"}},
};

// Keyword-or-file keys: the two keywords, then a file name as value 2.
struct file_key_t {
    int key;
    const char* first;
    const char* second;
};
// The stored keyword is 0 for the first word, 1 for the second and 2 for a file name, so a file
// named exactly like one of the two words cannot be chosen.
constexpr file_key_t kFileKeys[] = {
    {PK_REFLECTION, "auto", "none"},
    {PK_ENV, "none", "engine"},
    {PK_MR_TEXTURE, "none", "embedded"},
    {PK_SKIN, "engine", "embedded"},
};

constexpr const char* kBadAlpha = "expected 'auto', 'opaque', 'mask CUTOFF' or 'blend [FACTOR]'";
constexpr const char* kBadAlphaNumber = "expected 'auto', 'opaque', 'mask CUTOFF' or 'blend [FACTOR]' (numbers 0..1)";
constexpr const char* kBadKeywordOrPath =
    "expected a keyword or a game-relative file name (no '..', no drive, no leading slash, under 64 characters)";
constexpr const char* kBadSkin =
    "expected 'engine', 'embedded' or a game-relative file name (no '..', no drive, no leading slash, under 64 characters)";
constexpr const char* kBadPath =
    "expected a game-relative file name (no '..', no drive, no leading slash, under 64 characters)";
constexpr const char* kBadDlightResponse = "expected 'origin [linear] [N]', 'vertex' or 'world'";
constexpr const char* kBadFadeNear = "expected 'auto', 'off' or two distances 'D0, D1' (0 <= D0 < D1 <= 65536)";
constexpr const char* kBadFadeFar = "expected 'off' or two distances 'D0, D1' (0 <= D0 < D1 <= 65536)";
// Lists the same targets as EffectTarget accepts, so the two change together.
constexpr const char* kBadEffectHeader =
    "expected 'effect N:' (0..255), 'effect particle:', 'effect particle N:' (0, 50, 51, 52), 'effect weather:', "
    "'effect beam:' or 'effect *:'";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// A comma parts numbers just as blanks do, but it is no blank: trimming and the split after the
// alpha mode leave commas alone.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWhole(float v) { return std::floor(v) == v; }

bool Same(const char* a, const char* b) { return Com_CompareNoCase(a, b) == 0; }

// Begins with the word (any case).
bool BeginsWith(const char* text, const char* word)
{
    return Com_CompareNoCaseN(text, word, static_cast<int>(std::strlen(word))) == 0;
}

// A whole decimal number of at most `digits` digits taking the whole text, or -1.
int WholeNumber(const char* text, int digits)
{
    // The digit limit also keeps the sum from overflowing. Leading zeros count towards it, so with
    // 3 digits "007" gives 7 but "0007" gives -1, as do an empty text and a sign.
    int value = 0, n = 0;
    for (; IsDigit(text[n]); n++) {
        if (n >= digits) return -1;
        value = value * 10 + (text[n] - '0');
    }
    return n > 0 && text[n] == '\0' ? value : -1;
}

void CopyText(char* out, size_t size, const char* text)
{
    std::snprintf(out, size, "%s", text);
}

void TrimEnd(char* text)
{
    size_t n = std::strlen(text);
    while (n > 0 && IsBlank(text[n - 1])) text[--n] = '\0';
}

const char* SkipBlanks(const char* text)
{
    while (IsBlank(*text)) text++;
    return text;
}

// The position of a keyword in the list, or -1.
int KeywordIndex(const char* const* words, int count, const char* value)
{
    for (int i = 0; i < count && words[i]; i++)
        if (Same(words[i], value)) return i;
    return -1;
}

// One number token: a sign, digits with an optional point, an optional exponent.
bool ReadNumber(const char** cursor, float* out)
{
    const char* p = *cursor;
    const char* start = p;
    if (*p == '+' || *p == '-') p++;
    int digits = 0;
    while (IsDigit(*p)) p++, digits++;
    if (*p == '.') {
        p++;
        while (IsDigit(*p)) p++, digits++;
    }
    // Digits on either side of the point are enough, so "5." and ".5" pass while "." and "-" do
    // not.
    if (!digits) return false;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') e++;
        // An exponent mark without digits refuses the whole token, so "1e" is not read as 1.
        if (!IsDigit(*e)) return false;
        while (IsDigit(*e)) e++;
        p = e;
    }
    // The number must end at a separator or the end of the text; otherwise "12px" would be taken
    // as 12.
    if (*p && !IsSeparator(*p)) return false;
    if (p - start > kMaxNumberChars) return false;
    char token[kMaxNumberChars + 1];
    std::memcpy(token, start, static_cast<size_t>(p - start));
    token[p - start] = '\0';
    // The token was copied out so that strtod sees just the checked characters. Overflow such as
    // 1e999 gives infinity, which the range test below refuses.
    const double v = std::strtod(token, nullptr);
    if (std::isnan(v) || v < -1e9 || v > 1e9) return false;
    *out = static_cast<float>(v);
    *cursor = p;
    return true;
}

// Checks in order the syntax, the count, the row's range and the key's own rules, and writes to
// the line only when all of them pass.
const char* CheckNumbers(propsline_t* line, const propkey_t* row, const char* value)
{
    // At least 4 numbers are read even for a one-number key, so a bad token behind extra numbers
    // is still found: "1 2 x" reports "expected numbers" rather than a wrong count. A row asking
    // for more than 10 numbers would need a larger array below.
    const int limit = std::max(row->max_count, 4);
    float numbers[10];
    const int count = Props_ParseNumbers(value, numbers, limit);
    if (count < 0) return "expected numbers";
    if (count < row->min_count || count > row->max_count) {
        if (row->min_count == row->max_count && row->max_count == 1) return "expected one number";
        if (row->min_count == row->max_count && row->max_count == 3) return "expected three numbers";
        return "wrong count of numbers";
    }
    for (int i = 0; i < count; i++)
        if (numbers[i] < row->low || numbers[i] > row->high) return "number out of range";
    switch (row->id) {
    case PK_SPECULAR:
        if (numbers[0] != 0 && numbers[0] != 1) return "expected 0 or 1";
        break;
    case PK_LIGHTING_LIGHTS:
        // The row has already limited both values to 0..12. So "4, 2" passes, while "1, 2" fails
        // for having more static lights than lights, and "12, 4" for having more than 3 static
        // ones.
        if (!IsWhole(numbers[0]) || (count > 1 && (!IsWhole(numbers[1]) || numbers[1] > 3 || numbers[1] > numbers[0])))
            return "expected 'lights[, static]': whole numbers, at most 12 lights and 3 static ones";
        break;
    case PK_TEXTURE_MAX_SIZE:
        if (!IsWhole(numbers[0])) return "expected a whole number";
        break;
    case PK_FRAMES:
        if (!IsWhole(numbers[0]) || !IsWhole(numbers[1])) return "expected whole numbers";
        break;
    case PK_RAMP:
        // The row's range 0..1024 covers all ten numbers, so the threshold in the last place needs
        // this narrower test, which leaves out both 0 and 1.
        if (!(numbers[9] > 0 && numbers[9] < 1))
            return "expected 9 colour values 0..1024 and a threshold between 0 and 1 (exclusive)";
        break;
    default:
        break;
    }
    std::copy(numbers, numbers + count, line->numbers);
    line->count = count;
    return nullptr;
}

// Splits the value in place into words. The stored keyword is 0 for origin, 1 for vertex and 2 for
// world; only origin carries a divisor.
const char* CheckDlightResponse(propsline_t* line, char* value)
{
    char* words[5];
    int count = 0;
    for (char* p = value; *p;) {
        while (*p && IsSeparator(*p)) *p++ = '\0';
        if (!*p) break;
        // Tested before the word is stored, so a sixth word cannot run past the array.
        if (count == 5) return kBadDlightResponse;
        words[count++] = p;
        while (*p && !IsSeparator(*p)) p++;
    }
    if (count == 1 && Same(words[0], "vertex")) {
        line->keyword = 1;
        return nullptr;
    }
    if (count == 1 && Same(words[0], "world")) {
        line->keyword = 2;
        return nullptr;
    }
    if (count == 0 || count > 4 || !Same(words[0], "origin")) return kBadDlightResponse;
    float divisor = 256;
    int given = 0;
    for (int i = 1; i < count; i++) {
        // The word "linear" is accepted but leaves nothing in the line: "origin linear 300" is
        // stored just like "origin 300".
        if (Same(words[i], "linear")) continue;
        const char* cursor = words[i];
        float v;
        if (!ReadNumber(&cursor, &v) || *cursor || v < 1 || v > 65536)
            return "the dlight divisor must be a number from 1 to 65536";
        divisor = v;
        given = 1;
    }
    line->keyword = 0;
    // The divisor is filled in even when left out, and the count tells the cases apart: "origin"
    // stores 256 with count 0, "origin 256" stores 256 with count 1.
    line->numbers[0] = divisor;
    line->count = given;
    return nullptr;
}

const char* CheckAlpha(propsline_t* line, char* value)
{
    char* rest = value;
    while (*rest && !IsBlank(*rest)) rest++;
    // Ends the mode word here and leaves the rest as the number text. Only a blank splits them, so
    // "mask,0.5" is one unknown word.
    if (*rest) *rest++ = '\0';
    static const char* const kWords[] = {"auto", "opaque", "mask", "blend"};
    const int mode = KeywordIndex(kWords, 4, value);
    if (mode < 0) return kBadAlpha;
    // The default stands when no number is given: "mask" stores 0.5 with count 0, "mask 0.3"
    // stores 0.3 with count 1, and "blend" stores 1.
    float number = mode == 2 ? 0.5f : 1.0f;
    float given[4];
    const int count = Props_ParseNumbers(rest, given, 4);
    if (count < 0 || count > 1) return kBadAlphaNumber;
    if (count == 1) {
        // Modes 0 and 1, auto and opaque, take no number at all, so "opaque 1" is refused.
        if (mode < 2 || given[0] < 0 || given[0] > 1) return kBadAlphaNumber;
        number = given[0];
    }
    line->keyword = mode;
    line->numbers[0] = number;
    line->count = count;
    return nullptr;
}

const char* CheckFileKey(propsline_t* line, const file_key_t& key, char* value)
{
    if (char* comma = std::strchr(value, ',')) {
        // Only the reflection key may carry a comma, and only with "alpha" behind it. That suffix
        // is cut off and not stored, so "auto, alpha" ends up the same as "auto".
        if (key.key != PK_REFLECTION || !Same(SkipBlanks(comma + 1), "alpha")) return "unexpected ',' in the value";
        *comma = '\0';
        // Blanks left before the removed comma would make the keyword comparisons below fail.
        TrimEnd(value);
    }
    if (Same(value, key.first)) {
        line->keyword = 0;
        return nullptr;
    }
    if (Same(value, key.second)) {
        line->keyword = 1;
        return nullptr;
    }
    if (!Props_IsGamePath(value)) return key.key == PK_SKIN ? kBadSkin : kBadKeywordOrPath;
    line->keyword = 2;
    CopyText(line->file, sizeof line->file, value);
    return nullptr;
}

// Two distances 0 <= D0 < D1 <= 65536.
bool Distances(propsline_t* line, const char* value)
{
    float d[4];
    // Equal distances are refused too, so the far one is strictly greater and D1 - D0 is above
    // zero.
    if (Props_ParseNumbers(value, d, 4) != 2 || d[0] < 0 || d[0] >= d[1] || d[1] > 65536) return false;
    line->numbers[0] = d[0];
    line->numbers[1] = d[1];
    line->count = 2;
    // Continues the numbering of the fade keys: 0 is auto, 1 is off and 2 means that two distances
    // were given.
    line->keyword = 2;
    return true;
}

// The placement problem of a valid line in a file of this kind, or null.
const char* Misplaced(int kind, int key, int keyword, bool in_block)
{
    constexpr const char* kImageKeyElsewhere =
        "texture scale / texture max size / texture wrap / texture clarity / texture clarity radius / texture sharpen / "
        "flow speed / dlight belong in the image's own .props";
    switch (kind) {
    case PROPS_MODEL:
        // Model keys must stand ahead of the first material block, since no header leads back out
        // of a block.
        if (Props_IsModelKey(key)) return in_block ? "a model key inside a material block" : nullptr;
        if (Props_IsMaterialKey(key)) return nullptr;
        if (Props_IsImageKey(key)) return kImageKeyElsewhere;
        return "an effect key: it belongs in sprites/effects.props, beside the effect's image or beside a sprite model";
    case PROPS_IMAGE:
        // Of the model keys, only "lighting rgb" may also stand in an image's file.
        if (Props_IsModelKey(key)) return key == PK_LIGHTING_RGB ? nullptr : "a model key in a texture's .props";
        if (key == PK_SKIN || key == PK_SKIN_N) return "a texture's .props cannot name a skin";
        return nullptr;
    default:   // effects and sprite models
        // Alpha is tested ahead of the group checks so that the test for material keys below
        // cannot turn it away. Keyword 1 is 'opaque', which effects do not take.
        if (key == PK_ALPHA)
            return keyword == 1 ? "an effect's alpha is 'auto', 'blend [FACTOR]' or 'mask CUTOFF'" : nullptr;
        if (Props_IsModelKey(key) || Props_IsMaterialKey(key)) return "not an effect key";
        if (Props_IsImageKey(key)) return kImageKeyElsewhere;
        return nullptr;
    }
}

// The target of an effect block header's text, or -4 when it names none.
int EffectTarget(const char* text)
{
    const int n = WholeNumber(text, 3);
    if (n >= 0) return n <= 255 ? n : -4;
    if (!std::strcmp(text, "*")) return FXT_EVERY;
    if (Same(text, "weather")) return FXT_WEATHER;
    if (Same(text, "beam")) return FXT_BEAM;
    if (Same(text, "particle")) return FXT_EVERY_PARTICLE;
    // The prefix match guarantees eight characters, so index 8 is at worst the terminator. The
    // blank is required so that "particle50" is not taken for "particle 50".
    if (BeginsWith(text, "particle") && IsBlank(text[8])) {
        switch (WholeNumber(SkipBlanks(text + 8), 2)) {
        case 0: return FXT_PARTICLE_0;
        case 50: return FXT_PARTICLE_50;
        case 51: return FXT_PARTICLE_51;
        case 52: return FXT_PARTICLE_52;
        default: return -4;
        }
    }
    return -4;
}

// Lives through one parse and changes only on an accepted header. After a refused header, the keys
// that follow are still stamped with the previous block.
struct block_state_t {
    int in_block = 0;
    int block = 0;
    char name[kPropsNameSize] = {};
};

// "WORD TEXT:" headers: the trimmed text between the word and the colon, or null when the line
// is not shaped as a header of that word.
const char* HeaderText(char* line, const char* word)
{
    const size_t word_length = std::strlen(word);
    const size_t n = std::strlen(line);
    // The prefix test comes first and keeps the index behind the word within the text. The length
    // test makes sure that the blank and the colon are two separate characters.
    if (!BeginsWith(line, word) || !IsBlank(line[word_length]) || n < word_length + 2 || line[n - 1] != ':')
        return nullptr;
    // Cuts the colon and then any blanks before it, so "material 3 :" yields "3". A header with
    // nothing between, such as "effect :", yields an empty text, which the caller must refuse.
    line[n - 1] = '\0';
    TrimEnd(line);
    return SkipBlanks(line + word_length);
}

// A line without '=': a block header, or the error it is.
const char* BlockHeader(int kind, char* line, block_state_t* state)
{
    const bool material = BeginsWith(line, "material");
    const bool effect = BeginsWith(line, "effect");
    // The file kind is judged from the first word alone, before the shape, so a header in the
    // wrong kind of file gets the message about its place.
    if (material && kind != PROPS_MODEL) return "only a model's .props has material blocks";
    if (effect && kind == PROPS_SPRITE) return "a sprite model's .props has no effect blocks";
    if (effect && kind != PROPS_EFFECTS) return "effect blocks belong in sprites/effects.props";
    if (kind == PROPS_MODEL && material) {
        const char* text = HeaderText(line, "material");
        if (!text) return "expected 'key = value'";
        // A name that is too long is refused here, because CopyText would cut it and the block
        // would then carry a different name.
        if (!*text || std::strlen(text) >= kPropsNameSize) return "expected 'material NAME:' or 'material N:'";
        // Up to three digits make a number: "material 12:" stores 12 and an empty name, while
        // "material 1234:" is a block named "1234".
        const int number = WholeNumber(text, 3);
        state->in_block = 1;
        state->block = number;   // -1: a named block
        CopyText(state->name, sizeof state->name, number >= 0 ? "" : text);
        return nullptr;
    }
    if (kind == PROPS_EFFECTS && effect) {
        const char* text = HeaderText(line, "effect");
        if (!text || std::strlen(text) >= kPropsNameSize) return kBadEffectHeader;
        const int target = EffectTarget(text);
        if (target == -4) return kBadEffectHeader;
        state->in_block = 1;
        state->block = target;
        CopyText(state->name, sizeof state->name, text);
        return nullptr;
    }
    return "expected 'key = value'";
}

// The key text normalised: lower case, each run of blanks one blank, at most 63 characters.
void NormaliseKey(const char* key, char* out)
{
    int n = 0;
    bool blank = false;
    for (const char* p = key; *p && n < kPropsKeyChars; p++) {
        if (IsBlank(*p)) {
            blank = true;
            continue;
        }
        // A blank is written only once another character follows, and never at the start, so
        // "Texture   Scale" becomes "texture scale" with nothing trailing. The length is tested
        // again below because this blank may have taken the last place.
        if (blank && n > 0 && n < kPropsKeyChars) out[n++] = ' ';
        blank = false;
        if (n < kPropsKeyChars) out[n++] = static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    }
    out[n] = '\0';
}

const propkey_t* FindKey(const char* key, int* skin_number)
{
    for (const propkey_t& row : kPropKeys)
        if (!std::strcmp(row.name, key)) return &row;
    if (!std::strncmp(key, "skin ", 5)) {
        // At most two digits are read, so "skin 07" gives 7, while "skin 64" and "skin 007" are
        // unknown keys.
        const int n = WholeNumber(key + 5, 2);
        if (n >= 0 && n <= 63) {
            *skin_number = n;
            return &kPropSkinN;
        }
    }
    return nullptr;
}

// Stores an accepted line; false when the file holds its most lines already (parsing stops).
bool StoreLine(propsfile_t* out, const char* file, propsline_t* line, const block_state_t& state, int number)
{
    // Only accepted lines use up room. A file with exactly the limit passes; the next good line
    // after that is the error that stops parsing.
    if (out->line_count >= kPropsMaxLines) {
        char message[64];
        std::snprintf(message, sizeof message, "more than %i lines", kPropsMaxLines);
        Props_LineError(out, file, number, message);
        return false;
    }
    line->in_block = state.in_block;
    line->block = state.block;
    CopyText(line->block_name, sizeof line->block_name, state.name);
    line->line = number;
    out->lines[out->line_count++] = *line;
    return true;
}

// One key line; false when parsing stops.
bool KeyLine(propsfile_t* out, const char* file, char* text, char* equals, const block_state_t& state, int number)
{
    *equals = '\0';
    TrimEnd(text);
    char key[kPropsKeyChars + 1];
    NormaliseKey(text, key);
    char* value = const_cast<char*>(SkipBlanks(equals + 1));
    int skin_number = -1;
    const propkey_t* row = FindKey(key, &skin_number);
    if (!row) {
        Props_LineError(out, file, number, "unknown key");
        return true;
    }
    // An empty "skin N" goes on to the value check, where the empty path is refused with the
    // message about file names.
    if (row->id != PK_SKIN_N && !*value) {
        Props_LineError(out, file, number, "no value");
        return true;
    }
    propsline_t line{};
    line.key = row->id;
    if (const char* problem = Props_CheckValues(&line, row, value)) {
        Props_LineError(out, file, number, problem);
        return true;
    }
    // For "skin N" the keyword field holds the skin number, set after the value check.
    if (row->id == PK_SKIN_N) line.keyword = skin_number;
    if (const char* problem = Misplaced(out->kind, line.key, line.keyword, state.in_block != 0)) {
        Props_LineError(out, file, number, problem);
        return true;
    }
    return StoreLine(out, file, &line, state, number);
}

}  // namespace

// Returns how many numbers were read, 0 for an empty text, -1 for a bad token, or limit + 1 when
// there are more than fit; no more than limit values are written. Runs of separators count as one,
// so "1,,2" gives two numbers.
int Props_ParseNumbers(const char* text, float* out, int limit)
{
    int count = 0;
    const char* p = text;
    for (;;) {
        while (IsSeparator(*p)) p++;
        if (!*p) return count;
        float v;
        if (!ReadNumber(&p, &v)) return -1;
        if (count == limit) return limit + 1;
        out[count++] = v;
    }
}

bool Props_IsGamePath(const char* text)
{
    const size_t n = std::strlen(text);
    // Two dots in a row are refused anywhere, even inside a name such as "a..b".
    if (n == 0 || n >= kPropsPathSize || std::strstr(text, "..") || text[0] == '/' || text[0] == '\\') return false;
    for (const char* p = text; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Refusing ':' rules out drive letters. Spaces and inner slashes of both kinds pass;
        // control characters and bytes outside ASCII do not.
        if (c < 32 || c >= 127 || std::strchr(":\"*<>?|", c)) return false;
    }
    return true;
}

// Returns null when the value is good. The text must be writable, as several checks cut it in
// place. A key with a most of 0 must appear in a keyword list, among the file keys or in the
// switch, or its values are reported as an unknown key.
const char* Props_CheckValues(propsline_t* line, const propkey_t* row, char* value)
{
    if (row->max_count > 0) return CheckNumbers(line, row, value);
    for (const keyword_list_t& list : kKeywordLists) {
        if (list.key != row->id) continue;
        const int index = KeywordIndex(list.words, 5, value);
        if (index < 0) return row->id == PK_SHADING ? "expected 'retail' or 'pbr'" : "unknown value";
        line->keyword = index;
        return nullptr;
    }
    for (const file_key_t& key : kFileKeys)
        if (key.key == row->id) return CheckFileKey(line, key, value);
    switch (row->id) {
    case PK_DLIGHT_RESPONSE:
        return CheckDlightResponse(line, value);
    case PK_ALPHA:
        return CheckAlpha(line, value);
    case PK_SKIN_N:
    case PK_TEXTURE:
        if (!Props_IsGamePath(value)) return kBadPath;
        CopyText(line->file, sizeof line->file, value);
        return nullptr;
    case PK_FADE_NEAR:
        if (Same(value, "auto")) line->keyword = 0;
        else if (Same(value, "off")) line->keyword = 1;
        else if (!Distances(line, value)) return kBadFadeNear;
        return nullptr;
    case PK_FADE_FAR:
        // The word is valid for "fade near" only, so it gets its own message here.
        if (Same(value, "auto")) return "expected 'off' or two distances 'D0, D1'";
        if (Same(value, "off")) line->keyword = 1;
        else if (!Distances(line, value)) return kBadFadeFar;
        return nullptr;
    default:
        return "unknown key";
    }
}

void Props_Print(props_sink_fn sink, const char* format, ...)
{
    // Without a sink the message is dropped, but the errors are still counted and kept by
    // Props_LineError.
    if (!sink) return;
    char text[319];   // at most 318 characters
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text lives on this function's stack, so a sink that wants it later must copy it.
    sink(text);
}

void Props_PrintRejected(const char* path, int errors)
{
    Props_Print(props_sink, "%s rejected: %i error(s), none of the file is applied", path, errors);
}

void Str_Appendf(char* buffer, size_t capacity, const char* format, ...)
{
    // The buffer must already hold a terminated string. Text that does not fit is cut: with a
    // capacity of 8 and "abcde" inside, appending "xyz" leaves "abcdexy".
    const size_t used = std::strlen(buffer);
    if (used + 1 >= capacity) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + used, capacity - used, format, args);
    va_end(args);
}

void Props_LineError(propsfile_t* result, const char* file, int line, const char* message)
{
    // The count goes on past the kept errors, so error_count may be larger than kept_errors and
    // must not be used to index the array.
    result->error_count++;
    if (result->kept_errors < kPropsMaxKeptErrors) {
        propserror_t& kept = result->errors[result->kept_errors++];
        kept.line = line;
        // The kept text is cut to its 119 characters; the print below keeps the whole message.
        std::snprintf(kept.text, sizeof kept.text, "%.*s", kPropsErrorSize - 1, message && *message ? message : "rejected");
    }
    Props_Print(props_sink, "%s line %i: %s", file ? file : "", line, message ? message : "rejected");
}

bool Props_HasKey(const propsfile_t* file, int key)
{
    // A null file has no keys. The block is not looked at, so a key inside any block counts.
    for (int i = 0; file && i < file->line_count; i++)
        if (file->lines[i].key == key) return true;
    return false;
}

int Props_Parse(const char* text, const char* file, propsfilekind_t kind, propsfile_t* out)
{
    // Clears any earlier result, so the record can be reused. The kind is set right after because
    // KeyLine reads it from there.
    std::memset(out, 0, sizeof *out);
    out->kind = kind;
    // A null text gives an empty record with no errors, the same as an empty file.
    if (!text) return 0;
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first key. The tests
    // stop at the first mismatch, so a text shorter than three bytes is not read past its end.
    if (static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
        text += 3;
    block_state_t state;
    int number = 0;
    for (const char* p = text; *p;) {
        const char* end = std::strchr(p, '\n');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // Counted before empty and comment lines are skipped, so reported numbers match those in a
        // text editor.
        number++;
        char line[kPropsLineChars + 1];
        // A longer line is cut here without an error, and what lies beyond the limit is not looked
        // at.
        const size_t kept = std::min(length, static_cast<size_t>(kPropsLineChars));
        std::memcpy(line, p, kept);
        line[kept] = '\0';
        p = end ? end + 1 : p + length;

        // A '#' starts a comment wherever it stands, even inside a value, so a file name cannot
        // contain one.
        if (char* hash = std::strchr(line, '#')) *hash = '\0';
        for (char* c = line; *c; c++)
            if (*c == '\t' || *c == '\r') *c = ' ';
        TrimEnd(line);
        char* start = const_cast<char*>(SkipBlanks(line));
        if (!*start) continue;
        // Any '=' makes this a key line, so a block name cannot contain one. The first one splits
        // the line, and later ones belong to the value.
        if (char* equals = std::strchr(start, '=')) {
            if (!KeyLine(out, file, start, equals, state, number)) break;
            continue;
        }
        if (const char* problem = BlockHeader(kind, start, &state)) Props_LineError(out, file, number, problem);
    }
    return out->error_count;
}
