// The game's settings in a glTF file: the `drovack` member of the `extras` objects, read from
// their raw JSON text (older files' top-level names still read, noted once a build), checked
// for their names and types, the frame lists of emitter nodes, a primitive's sub-object number
// and the mesh nodes that make up one model.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cgltf.h>
#include "renderer/models/gltf/r_gltf.h"
#include "renderer/models/gltf/r_gltf_extras.h"
#include "renderer/models/gltf/r_gltf_json.h"
#include "renderer/models/r_md3.h"
#include "renderer/props/r_props.h"
#include "renderer/r_local.h"

namespace {

// Looks up settings by key in the raw JSON text of a glTF object's extras and turns them into
// whole numbers, booleans, strings and frame sets. The typed readers all go through one lookup,
// which indexes the key table, prefers the drovack object and falls back to the older top-level
// name. Validation checks member names first, then types and values, and stops at the first fault
// with a message for the rejection. Choosing mesh nodes and sub-object numbers uses the same
// readers. The deprecation notes share file-level state, so Gltf_BeginExtrasBuild has to run
// before a build's first lookup.
struct extra_key_t {
    const char* key;
    const char* deprecated;
};
// Indexed by gltfextrakey_t, so the rows must stay in the enum's order. A key added to the enum
// without a row here would leave a null name, which the strcmp in Gltf_CheckExtras would then
// read. A null second name means the key has no older top-level form.
constexpr extra_key_t kKeys[GLTF_EXTRA_COUNT] = {
    {"model", "drovack_model"},     {"subobject", "drovack_subobject"},   {"emitter", "drovack_emitter"},
    {"frames", "drovack_frames"},   {"winding_reversed", "winding_reversed"}, {"morph", nullptr},
    {"draw", nullptr},              {"shading", nullptr},                 {"emitter_frames", nullptr},
};

// Bit number is the key's enum value, so the keys must fit the width of an unsigned.
unsigned deprecation_noted;   // one bit per key noted in this build
bool deprecation_notes;       // notes allowed (a build that is not quiet)
char deprecation_file[GLTF_GAME_PATH + 8];

}  // namespace

void Gltf_BeginExtrasBuild(const char* file, bool notes)
{
    // Clearing the mask lets a key already noted in the previous build be noted again in this one.
    deprecation_noted = 0;
    deprecation_notes = notes;
    // Copied, so the caller's string need not outlive this call; a longer name is cut to fit.
    std::snprintf(deprecation_file, sizeof deprecation_file, "%s", file ? file : "");
}

// The result points at the start of the value inside a longer text, not at a string ending with
// the value, so readers must find the value's end themselves. Null means the key is absent or
// extras is not an object.
const char* Gltf_ExtrasKey(const char* extras, int key, int* deprecated)
{
    if (deprecated) *deprecated = 0;
    if (!extras || key < 0 || key >= GLTF_EXTRA_COUNT || *Gltf_JsonSkipBlanks(extras) != '{') return nullptr;
    // The drovack object wins when both forms are present; if it lacks this key, the older name is
    // still tried.
    if (const char* own = Gltf_JsonFindMember(extras, "drovack"))
        if (const char* value = Gltf_JsonFindMember(own, kKeys[key].key)) return value;
    if (!kKeys[key].deprecated) return nullptr;
    const char* value = Gltf_JsonFindMember(extras, kKeys[key].deprecated);
    if (!value) return nullptr;
    // Set on each read of an old name, even when the note below is withheld.
    if (deprecated) *deprecated = 1;
    if (deprecation_notes && !(deprecation_noted & (1u << key))) {
        deprecation_noted |= 1u << key;
        Props_Message(PROPS_MSG_DEPRECATED, deprecation_file, 0,
                      "extras key \"%s\" is deprecated (removed in the next format version): write extras.drovack.%s",
                      kKeys[key].deprecated, kKeys[key].key);
    }
    return value;
}

// Leaves out untouched unless it returns 1, so a caller's default survives an absent or malformed
// value.
int Gltf_ExtrasWhole(const char* extras, int key, int* out)
{
    const char* v = Gltf_ExtrasKey(extras, key, nullptr);
    if (!v) return 0;
    // strtod would also take words such as inf and nan or a leading plus sign, none of which is a
    // JSON number.
    if (*v != '-' && !(*v >= '0' && *v <= '9')) return -1;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    const char* rest = Gltf_JsonSkipBlanks(end);
    // The number must be followed by the text's end or a JSON delimiter. 2.0 passes as 2, while
    // 2.5 differs from its floor of 2 and gives -1. The limit of 1e9 either way keeps the cast to
    // int in range.
    if (end == v || (*rest && *rest != ',' && *rest != '}' && *rest != ']') || !(d == std::floor(d)) || d < -1e9 || d > 1e9) return -1;
    *out = static_cast<int>(d);
    return 1;
}

int Gltf_ExtrasBool(const char* extras, int key, int* out)
{
    const char* v = Gltf_ExtrasKey(extras, key, nullptr);
    if (!v) return 0;
    // The return value only says that a boolean was read; false also returns 1, so callers must
    // test out as well.
    return Gltf_JsonBool(v, out) ? 1 : -1;
}

int Gltf_ExtrasString(const char* extras, int key, char* buffer, int size)
{
    const char* v = Gltf_ExtrasKey(extras, key, nullptr);
    if (!v) return 0;
    // A string that Gltf_JsonUnescape turns down gives -1, just like a value that is not a string.
    return *v == '"' && Gltf_JsonUnescape(v, buffer, size) >= 0 ? 1 : -1;
}

const char* Gltf_CheckExtras(const char* extras, const char* what, char* text, size_t size)
{
    const char* c = Gltf_JsonSkipBlanks(extras);
    // Extras that are not an object pass, as no key can be read from them anyway.
    if (!c || *c != '{') return nullptr;
    char name[64];
    const char* value = nullptr;
    while (Gltf_JsonNextMember(&c, name, sizeof name, &value)) {
        if (!std::strcmp(name, "drovack")) {
            if (*value != '{') {
                std::snprintf(text, size, "%s: extras.drovack must be an object", what);
                return text;
            }
            // A separate cursor for the inner object, so the outer walk goes on with the member
            // after drovack.
            const char* inner = value;
            char key[64];
            const char* v = nullptr;
            while (Gltf_JsonNextMember(&inner, key, sizeof key, &v)) {
                bool known = false;
                // Names are compared exactly, including case.
                for (const extra_key_t& k : kKeys) known |= !std::strcmp(key, k.key);
                if (known) continue;
                if (!std::strcmp(key, "skin"))
                    std::snprintf(text, size, "%s: extras.drovack.skin does not exist: write 'skin = embedded' (or a path) in the model's X.mdx.props",
                                  what);
                else
                    std::snprintf(text, size,
                                  "%s: unknown key extras.drovack.%s (known: model, subobject, emitter, frames, winding_reversed, morph, draw, "
                                  "shading, emitter_frames)",
                                  what, key);
                return text;
            }
            continue;
        }
        // Tested ahead of the general prefix check, which would otherwise report it as merely
        // unknown.
        if (!std::strcmp(name, "drovack_skin")) {
            std::snprintf(text, size,
                          "%s: extras.drovack_skin was removed (format version 1): write 'skin = embedded' (or 'skin = PATH') in the model's X.mdx.props",
                          what);
            return text;
        }
        // Only names with this prefix are claimed; anything else at the top level passes,
        // including other tools' keys and the old winding_reversed.
        if (!std::strncmp(name, "drovack_", 8)) {
            bool old = false;
            // The null test guards strcmp for keys without an older name. So drovack_model is
            // accepted here, but drovack_morph is reported as unknown.
            for (const extra_key_t& k : kKeys) old |= k.deprecated && !std::strcmp(name, k.deprecated);
            if (!old) {
                std::snprintf(text, size,
                              "%s: unknown key extras.%s (the keys live in extras.drovack: model, subobject, emitter, frames, winding_reversed)",
                              what, name);
                return text;
            }
        }
    }
    return nullptr;
}

// The reads go through Gltf_ExtrasKey, so values under old names are checked too and may print
// their deprecation note. The values themselves are dropped; later users read them again.
int Gltf_ReadExtras(const char* extras, const char* what, rmreject_t* reject, const char* model_name)
{
    if (!extras) return 1;
    char text[200];
    // The comma operator makes the result 0 whatever Gltf_Reject returns; the other rejections
    // below do the same.
    if (Gltf_CheckExtras(extras, what, text, sizeof text)) return Gltf_Reject(reject, model_name, "%s", text), 0;
    int whole = 0, flag = 0;
    if (Gltf_ExtrasWhole(extras, GLTF_EXTRA_SUBOBJECT, &whole) < 0 || Gltf_ExtrasWhole(extras, GLTF_EXTRA_EMITTER, &whole) < 0)
        return Gltf_Reject(reject, model_name, "%s: extras.drovack.subobject / emitter must be a whole number", what), 0;
    if (Gltf_ExtrasBool(extras, GLTF_EXTRA_WINDING_REVERSED, &flag) < 0)
        return Gltf_Reject(reject, model_name, "%s: extras.drovack.winding_reversed must be true or false", what), 0;
    if (Gltf_ExtrasBool(extras, GLTF_EXTRA_DRAW, &flag) < 0)
        return Gltf_Reject(reject, model_name, "%s: extras.drovack.draw must be true or false", what), 0;
    // Sized for the longest frames text, 65536 bytes, and kept on the heap rather than the stack.
    std::vector<char> buffer(GLTF_FRAMES_TEXT);
    if (Gltf_ExtrasString(extras, GLTF_EXTRA_MODEL, buffer.data(), static_cast<int>(buffer.size())) < 0)
        return Gltf_Reject(reject, model_name, "%s: extras.drovack.model must be a string", what), 0;
    if (Gltf_ExtrasString(extras, GLTF_EXTRA_FRAMES, buffer.data(), static_cast<int>(buffer.size())) < 0)
        return Gltf_Reject(reject, model_name, "%s: extras.drovack.frames must be a string", what), 0;
    char word[32];
    const int morph = Gltf_ExtrasString(extras, GLTF_EXTRA_MORPH, word, sizeof word);
    // Absent (0) passes; strcmp is nonzero for a mismatch, so this rejects a word that equals
    // neither.
    if (morph < 0 || (morph > 0 && std::strcmp(word, "frames") && std::strcmp(word, "animation")))
        return Gltf_Reject(reject, model_name, "%s: extras.drovack.morph must be \"frames\" or \"animation\"", what), 0;
    // One byte more than the limit, for the terminator.
    char list[GLTF_FRAME_LIST_TEXT + 1];
    const int frames = Gltf_ExtrasString(extras, GLTF_EXTRA_EMITTER_FRAMES, list, sizeof list);
    if (frames < 0)
        return Gltf_Reject(reject, model_name,
                           "%s: extras.drovack.emitter_frames must be a string of at most %i characters: frame numbers and ranges (\"4 5\", "
                           "\"0-3 30\") or \"all\"",
                           what, GLTF_FRAME_LIST_TEXT),
               0;
    if (frames > 0) {
        uint8_t set[GLTF_FRAME_SET];
        char why[160];
        // Checked against the general limit of 1024 frames, not the model's own count, which is
        // not known here.
        if (!Gltf_ParseFrameList(list, GLTF_MAX_GAME_FRAMES, set, why))
            return Gltf_Reject(reject, model_name, "%s: extras.drovack.emitter_frames \"%s\": %s", what, list, why), 0;
    }
    const int shading = Gltf_ExtrasString(extras, GLTF_EXTRA_SHADING, word, sizeof word);
    if (shading < 0) return Gltf_Reject(reject, model_name, "%s: extras.drovack.shading must be a string, \"retail\" or \"pbr\"", what), 0;
    if (shading > 0 && std::strcmp(word, "retail") && std::strcmp(word, "pbr"))
        return Gltf_Reject(reject, model_name, "%s: extras.drovack.shading is \"%s\": the values are \"retail\" and \"pbr\"", what, word), 0;
    // The wording of what matters: callers must begin it with "material '" (10 characters) for a
    // material, or its shading key is rejected.
    if (shading > 0 && std::strncmp(what, "material '", 10))
        return Gltf_Reject(reject, model_name, "%s: extras.drovack.shading belongs on a material (Blender: a custom property of the material)", what),
               0;
    return 1;
}

// Fills set from words parted by blanks and returns 1, or 0 with the reason in why. After a 0 the
// set may already hold frames from the words before the bad one. "0-3 30" gives byte 0 = 0xF0 and
// byte 3 = 0x02, since 30 / 8 is 3 and 30 % 8 is 6.
int Gltf_ParseFrameList(const char* text, int frame_count, uint8_t set[GLTF_FRAME_SET], char why[160])
{
    std::memset(set, 0, GLTF_FRAME_SET);
    const int count = frame_count < GLTF_MAX_GAME_FRAMES ? frame_count : GLTF_MAX_GAME_FRAMES;
    while (*text == ' ' || *text == '\t') text++;
    // Taken only when nothing but blanks follows. "all 3" falls through to the word loop, which
    // reports that 'all' stands alone.
    if (!std::strncmp(text, "all", 3)) {
        const char* rest = text + 3;
        while (*rest == ' ' || *rest == '\t') rest++;
        if (!*rest) {
            for (int f = 0; f < count; f++) set[f / 8] |= static_cast<uint8_t>(0x80 >> (f % 8));
            return 1;
        }
    }
    if (!*text) {
        std::snprintf(why, 160, "names no frame");
        return 0;
    }
    while (*text) {
        char word[32];
        int n = 0;
        const char* start = text;
        while (*text && *text != ' ' && *text != '\t') {
            // Keeps at most 31 characters, but the loop still steps over the whole word.
            if (n < 31) word[n++] = *text;
            text++;
        }
        word[n] = '\0';
        while (*text == ' ' || *text == '\t') text++;
        if (text == start) break;
        if (!std::strcmp(word, "all")) {
            std::snprintf(why, 160, "'all' stands alone");
            return 0;
        }
        char* end = nullptr;
        long first = -1, last = -1;
        // The digit test keeps out signs, which strtol would accept; first then stays -1 and the
        // word is refused below.
        if (word[0] >= '0' && word[0] <= '9') first = std::strtol(word, &end, 10);
        // For "4-7" the first strtol stops at the dash and the second reads 7. For "4-" no digit
        // follows, so end stays on the dash and the next check refuses the word.
        if (first >= 0 && *end == '-' && end[1] >= '0' && end[1] <= '9') last = std::strtol(end + 1, &end, 10);
        else if (first >= 0) last = first;
        // end is still null when first is negative, so the order of these two tests matters.
        if (first < 0 || *end) {
            std::snprintf(why, 160, "'%s' is not a frame number, a range FIRST-LAST or 'all'", word);
            return 0;
        }
        if (last < first) {
            std::snprintf(why, 160, "the range '%s' runs backwards", word);
            return 0;
        }
        // Checking last is enough, because first is no greater by now. This bound also keeps the
        // writes below inside set.
        if (last >= frame_count || last >= GLTF_MAX_GAME_FRAMES) {
            std::snprintf(why, 160, "frame %ld is beyond the original's %i frames (0 to %i)", last, frame_count, frame_count - 1);
            return 0;
        }
        for (long f = first; f <= last; f++) set[f / 8] |= static_cast<uint8_t>(0x80 >> (f % 8));
    }
    return 1;
}

// Writes text that Gltf_ParseFrameList can read back, except for "none" on an empty set and lists
// cut at 159 characters.
void Gltf_FormatFrameList(const uint8_t set[GLTF_FRAME_SET], int frame_count, char text[160])
{
    const int count = frame_count < GLTF_MAX_GAME_FRAMES ? frame_count : GLTF_MAX_GAME_FRAMES;
    const auto in = [set](int f) { return (set[f / 8] & (0x80 >> (f % 8))) != 0; };
    std::string out;
    for (int f = 0; f < count;) {
        if (!in(f)) {
            f++;
            continue;
        }
        int last = f;
        while (last + 1 < count && in(last + 1)) last++;
        char run[32];
        // Three or more frames in a row become a range, two are written singly: frames 0 to 3 and
        // 30 give "0-3 30", frames 4 and 5 give "4 5".
        if (last - f >= 2) std::snprintf(run, sizeof run, "%i-%i", f, last);
        else if (last > f) std::snprintf(run, sizeof run, "%i %i", f, last);
        else std::snprintf(run, sizeof run, "%i", f);
        if (!out.empty()) out += ' ';
        out += run;
        f = last + 1;
    }
    std::snprintf(text, 160, "%s", out.empty() ? "none" : out.c_str());
}

int Gltf_PrimitiveSubobject(const cgltf_data* data, const cgltf_primitive* primitive, int* number)
{
    *number = 0;
    int n = 0;
    // Tests the reader's result, not the number, so an explicit 0 counts as given. Callers
    // likewise need the return value to tell that 0 from none.
    if (Gltf_ExtrasWhole(primitive->extras.data, GLTF_EXTRA_SUBOBJECT, &n) > 0) return *number = n, 1;
    const cgltf_material* m = primitive->material;
    // The material must lie in data's own array before its fields are read; with null data only
    // the primitive's own number can be found.
    if (!m || !data || m < data->materials || m >= data->materials + data->materials_count) return 0;
    if (Gltf_ExtrasWhole(m->extras.data, GLTF_EXTRA_SUBOBJECT, &n) > 0) return *number = n, 1;
    if (m->name && RM_SubobjectSuffix(m->name, &n)) return *number = n, 1;
    return 0;
}

int Gltf_SelectMeshNodes(const cgltf_data* data, const char* model_name, std::vector<const cgltf_node*>& out, rmreject_t* reject)
{
    out.clear();
    std::vector<const cgltf_node*> unnamed;
    std::string others;
    int naming = 0;
    for (size_t i = 0; i < data->nodes_count; i++) {
        const cgltf_node* node = &data->nodes[i];
        if (!node->mesh) continue;
        int draw = 1;
        // Skipped before any counting, so a node with draw set to false is neither a candidate nor
        // a reason for the rejection text.
        if (Gltf_ExtrasBool(node->extras.data, GLTF_EXTRA_DRAW, &draw) > 0 && !draw) continue;
        char model[64];
        if (Gltf_ExtrasString(node->extras.data, GLTF_EXTRA_MODEL, model, sizeof model) <= 0) {
            unnamed.push_back(node);
            continue;
        }
        naming++;
        if (!Com_CompareNoCase(model, model_name)) {
            out.push_back(node);
        } else if (others.find(model) == std::string::npos && others.size() + std::strlen(model) + 2 < 160) {
            others += (others.empty() ? "" : ", ") + std::string(model);
        }
    }
    // Unnamed nodes are a fallback, never mixed with named ones. In a file with one node for model
    // a and one unnamed, a gets only its own node and b gets the unnamed one.
    if (out.empty()) out = unnamed;
    if (!out.empty()) return static_cast<int>(out.size());
    if (naming)
        Gltf_Reject(reject, model_name, "no mesh node for this model: the file's mesh nodes are for %s (extras.drovack.model)",
                    others.empty() ? "other models" : others.c_str());
    else
        Gltf_Reject(reject, model_name, "no mesh in the file");
    return 0;
}
