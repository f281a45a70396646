// Property files beside models and images: choosing the one file that describes a thing (and
// refusing doubled or ambiguous ones), reading it through the engine within its size and
// game-folder rules, the classed messages of the property readers, and an image's own file.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "renderer/r_local.h"
#include "renderer/props/r_props.h"
#include "shared/shared.h"

namespace {

// Indexed directly by message class in Props_Message, so the words must keep the order of the
// PROPS_MSG_ values; a new class needs its word here and a wider range check there. An error
// carries no word.
constexpr const char* kClassWords[] = {"", "warning: ", "deprecated: ", "ignored: ", "note: "};

// A null buffer asks the engine for the length alone. An empty file therefore counts as missing,
// and so does every file when the engine offers no FS_ReadWhole.
bool Exists(const char* path) { return ri.FS_ReadWhole && ri.FS_ReadWhole(path, nullptr) > 0; }

bool EndsWithNoCase(const char* text, const char* tail)
{
    const size_t n = std::strlen(text), t = std::strlen(tail);
    // The length test comes first because text + n - t would point before the text when the tail
    // is longer.
    return n >= t && Com_CompareNoCase(text + n - t, tail) == 0;
}

// The name without its extension: a last '.' followed by a '/' is no extension.
void Base(const char* name, char* out, size_t size)
{
    std::snprintf(out, size, "%s", name);
    char* dot = std::strrchr(out, '.');
    // "models/a/tris.md2" becomes "models/a/tris", while "models/a.b/tris" stays whole because a
    // '/' follows its last '.'.
    if (dot && !std::strchr(dot, '/')) *dot = '\0';
}

}  // namespace

void Props_Message(int msgclass, const char* file, int line, const char* format, ...)
{
    char text[399];   // at most 398 characters
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The extra 32 bytes leave room for " line ", the number and ": " after a path of full length.
    char prefix[kPropsFoundPathSize + 32] = "";
    if (file && *file) {
        if (line > 0)
            std::snprintf(prefix, sizeof prefix, "%s line %i: ", file, line);
        else
            std::snprintf(prefix, sizeof prefix, "%s: ", file);
    }
    // An unknown class is turned into an error before it can index past kClassWords.
    if (msgclass < PROPS_MSG_ERROR || msgclass > PROPS_MSG_NOTE) msgclass = PROPS_MSG_ERROR;
    R_PrintArea(LOG_AREA_MODEL, msgclass == PROPS_MSG_NOTE ? PRINT_DEVELOPER : PRINT_ALL, "%s%s%s\n", prefix,
                kClassWords[msgclass], text);
}

void Props_ConsoleSink(const char* line) { R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "%s\n", line); }

// Returns true with the chosen path, or false with path empty. Names carrying the full extension
// are tried first; the bare base name is only a fallback, and is refused when a file of the other
// kind could claim it.
bool Props_FindFile(const char* name, int search, char* path)
{
    path[0] = '\0';
    const size_t length = name ? std::strlen(name) : 0;
    // The upper limit lets the name and its terminator fit base[64] uncut; a null name counts as
    // length 0.
    if (length < 1 || length > 63) return false;
    if (search == PROPS_FIND_AS_IS) {
        if (!Exists(name)) return false;
        std::snprintf(path, kPropsFoundPathSize, "%s", name);
        return true;
    }
    char base[64];
    Base(name, base, sizeof base);
    char candidates[3][kPropsFoundPathSize];
    int count = 0;
    std::snprintf(candidates[count++], kPropsFoundPathSize, "%s.props", name);
    // For "a.tga" the candidates are a.tga.props, a.png.props and a.jpg.props; a model, or an
    // image with another extension, has only the first.
    if (search == PROPS_FIND_IMAGE && (EndsWithNoCase(name, ".tga") || EndsWithNoCase(name, ".pcx"))) {
        std::snprintf(candidates[count++], kPropsFoundPathSize, "%s.png.props", base);
        std::snprintf(candidates[count++], kPropsFoundPathSize, "%s.jpg.props", base);
    }
    int found[3], found_count = 0;
    for (int i = 0; i < count; i++)
        if (Exists(candidates[i])) found[found_count++] = i;
    char bare[kPropsFoundPathSize];
    std::snprintf(bare, sizeof bare, "%s.props", base);

    // Two matches already refuse the lot. With three, the message still names only the first two.
    if (found_count >= 2) {
        Props_Message(PROPS_MSG_ERROR, candidates[found[0]], 0,
                      "more than one properties file describes %s (%s%s%s): keep one, none is read", name,
                      candidates[found[0]], ", ", candidates[found[1]]);
        return false;
    }
    if (found_count == 1) {
        const char* chosen = candidates[found[0]];
        // For a name without an extension the bare path equals the chosen one, so the comparison
        // keeps the file from being reported as unused.
        if (std::strcmp(bare, chosen) && Exists(bare))
            Props_Message(PROPS_MSG_WARNING, bare, 0, "not read: %s exists and is used instead (delete the bare file)",
                          chosen);
        std::snprintf(path, kPropsFoundPathSize, "%s", chosen);
        return true;
    }
    // When the name has no extension the bare path was already tested as candidate 0 and not
    // found.
    if (!std::strcmp(bare, candidates[0]) || !Exists(bare)) return false;
    // A bare file could describe a model or an image of the same base name.
    static const char* const kImageExtensions[] = {".tga", ".png", ".jpg", ".pcx"};
    static const char* const kModelExtensions[] = {".mdx", ".md2", ".sp2"};
    const bool model = search == PROPS_FIND_MODEL;
    const char* const* others = model ? kImageExtensions : kModelExtensions;
    const int other_count = model ? 4 : 3;
    // Example: for the model x/tris.md2 with only x/tris.props, an existing x/tris.pcx makes the
    // file ambiguous and it is refused.
    for (int i = 0; i < other_count; i++) {
        char other[kPropsFoundPathSize];
        std::snprintf(other, sizeof other, "%s%s", base, others[i]);
        if (!Exists(other)) continue;
        Props_Message(PROPS_MSG_ERROR, bare, 0,
                      "ambiguous: the %s %s and the %s %s could both use it. Rename it %s.props for the model or "
                      "%s.props for the image; it is not read",
                      model ? "model" : "image", name, model ? "image" : "model", other, model ? name : other,
                      model ? other : name);
        return false;
    }
    Props_Message(PROPS_MSG_DEPRECATED, bare, 0,
                  "the bare name is deprecated (removed in the next format version): rename it %s", candidates[0]);
    std::snprintf(path, kPropsFoundPathSize, "%s", bare);
    return true;
}

// On success the caller owns *text and must release it with delete[]; on failure *text is null and
// path is empty.
bool Props_Load(const char* name, int search, const char* owner, char** text, char* path)
{
    *text = nullptr;
    path[0] = '\0';
    if (!ri.FS_ReadWhole) return false;
    char chosen[kPropsFoundPathSize];
    if (!Props_FindFile(name, search, chosen)) return false;
    if (owner && ri.FS_FileSource) {
        const int owner_source = ri.FS_FileSource(owner);
        // A lower source number means lower priority: a .props from a directory below its owner's
        // was written for another copy of that model or image. A negative owner source skips the
        // test.
        if (owner_source >= 0 && ri.FS_FileSource(chosen) < owner_source) {
            Props_Print(props_sink, "%s ignored: %s comes from a higher-priority game directory", chosen, owner);
            return false;
        }
    }
    // The length first, so that a file too large is never read.
    if (ri.FS_ReadWhole(chosen, nullptr) > kPropsFileMax) {
        Props_Print(props_sink, "%s is larger than 64 KB (ignored)", chosen);
        return false;
    }
    void* buffer = nullptr;
    const int length = ri.FS_ReadWhole(chosen, &buffer);
    // The length is tested again on the real read, since it is the one that sizes the copy; a
    // buffer returned with a bad length must still be freed.
    if (length <= 0 || length > kPropsFileMax || !buffer) {
        if (buffer) ri.Z_Free(buffer);
        return false;
    }
    // The engine's buffer goes back through Z_Free, so callers get a separate new[] copy, one byte
    // longer for the terminator the parser's text needs.
    char* copy = new (std::nothrow) char[static_cast<size_t>(length) + 1];
    if (copy) {
        std::memcpy(copy, buffer, static_cast<size_t>(length));
        copy[length] = '\0';
    }
    ri.Z_Free(buffer);
    if (!copy) return false;
    *text = copy;
    std::snprintf(path, kPropsFoundPathSize, "%s", chosen);
    return true;
}

// Returns null when there is no usable file, when any line has an error, or when no line was kept;
// otherwise the caller deletes the result. The image is its own owner for the game directory rule.
propsfile_t* Props_LoadForImage(const char* image_name)
{
    char* text = nullptr;
    char path[kPropsFoundPathSize];
    if (!Props_Load(image_name, PROPS_FIND_IMAGE, image_name, &text, path)) return nullptr;
    propsfile_t* props = new (std::nothrow) propsfile_t;
    if (props) {
        const int errors = Props_Parse(text, path, PROPS_IMAGE, props);
        if (errors) Props_PrintRejected(path, errors);
        if (errors || props->line_count == 0) {
            delete props;
            props = nullptr;
        }
    }
    // Freed on every path past the load, also when propsfile_t could not be allocated.
    delete[] text;
    return props;
}
