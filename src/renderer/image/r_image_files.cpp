// Picture files through the engine's file system: the PCX, TGA and PNG/JPEG readers with their
// messages, the probe of a replaced picture, and the same-folder and hires/ replacements.
#include "r_image_table.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "renderer/r_local.h"

namespace {

// The name limits are exclusive: 71 characters is the longest name that gets a same-folder
// replacement, 73 the longest for hires/.
constexpr size_t kSameFolderNameLimit = 72;  // names under this get a same-folder replacement
constexpr size_t kHiresNameLimit = 74;
// The shortest name is one character and a four-character extension. The longest still fits the
// lower-case copy in GL_DecodeImageFile with its terminator.
constexpr size_t kDecodeNameMin = 5;
constexpr size_t kDecodeNameMax = 63;

// A whole file from the engine's file system, released with the engine's free.
struct game_file_t {
    void* data = nullptr;
    int length = -1;
    explicit game_file_t(const char* path) { length = ri.FS_ReadWhole(path, &data); }
    ~game_file_t()
    {
        if (data)
            ri.Z_Free(data);
    }
    // A copy would free the same block a second time.
    game_file_t(const game_file_t&) = delete;
    game_file_t& operator=(const game_file_t&) = delete;
    // An empty file can pass this test, so GL_DecodeFile checks for length 0 itself.
    bool ok() const { return data && length >= 0; }
    const uint8_t* bytes() const { return static_cast<const uint8_t*>(data); }
};

// An empty file counts as absent.
bool Exists(const char* path) { return ri.FS_ReadWhole(path, nullptr) > 0; }

// The pointer is shared by every reader in this file; while it is null, a refusal raises the drop
// error.
std::string* refusal_sink;   // set while GL_FindImageRefusing looks an image up

// A file the reader cannot take: the drop error, or its text kept for the caller that asked.
void RefuseFile(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Callers return false after this call, which is the path taken when the text goes to the sink.
// The sink keeps the first refusal only, so a later one cannot hide the cause.
void RefuseFile(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!refusal_sink)
        ri.VID_RefError(ERR_DROP, "%s", text);
    else if (refusal_sink->empty())
        *refusal_sink = text;
}

// Same existence, priority and JPEG-alpha rules for both kinds of replacement. Returns 1 to
// use the candidate, 0 to try the next, -1 to stop looking.
int CheckCandidate(const char* candidate, const char* original, bool jpeg, bool* original_exists, int* ow, int* oh,
                   bool* original_alpha)
{
    if (!Exists(candidate))
        return 0;
    // A larger source number means higher priority. An original from source 2 beats a candidate
    // from source 1, equal sources let the candidate through, and a negative source for the
    // original sets no bar.
    int s = ri.FS_FileSource(original), c = ri.FS_FileSource(candidate);
    if (!(s < 0 || c >= s)) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER,
                    "GL_FindImage: %s ignored, %s comes from a higher-priority game directory\n", candidate, original);
        return 0;
    }
    *original_exists = GL_ProbeOriginal(original, ow, oh, original_alpha);
    // JPEG has no alpha channel, so it would turn the see-through parts of the original solid.
    if (jpeg && *original_exists && *original_alpha) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "GL_FindImage: %s ignored: JPEG cannot replace %s, which has alpha\n",
                    candidate, original);
        return -1;
    }
    return 1;
}

// Compares the alpha of the replacement with that of the original. It only reports; the
// replacement is used either way.
void WarnAlpha(const char* candidate, const char* original, const pic_rgba_t& pic, bool original_alpha)
{
    // The scan over every texel is skipped unless someone will see the message.
    if (ri.Cvar_FindOrCreate("developer", "0", 0)->value == 0)
        return;
    bool alpha = false;
    for (size_t i = 3; i < pic.rgba.size(); i += 4)
        if (pic.rgba[i] != 255) {
            alpha = true;
            break;
        }
    if (alpha != original_alpha)
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "GL_FindImage: warning: %s %s alpha, the original %s %s\n", candidate,
                    alpha ? "has" : "has no", original, original_alpha ? "has alpha" : "has none");
}

}  // namespace

// Reads and decodes in one go, leaving the indices unexpanded. A bad header is reported to
// everyone, while an absent or malformed file is reported at developer level.
bool GL_ReadPcx(const char* path, pic_pcx_t* out)
{
    game_file_t file(path);
    if (!file.ok()) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "Bad pcx file %s\n", path);
        return false;
    }
    pic_status_t status = Pic_DecodePcx(file.bytes(), static_cast<size_t>(file.length), out);
    if (status == pic_status_t::BadHeader) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Bad pcx file %s\n", path);
        return false;
    }
    if (status != pic_status_t::Ok) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "PCX file %s was malformed", path);
        return false;
    }
    return true;
}

// Failures fall into three groups: absent or unreadable files print a developer line, unsupported
// formats go through RefuseFile, and a corrupt file is either refused or, for a player skin,
// replaced by a transparent picture of the same size.
bool LoadTGA(const char* path, pic_rgba_t* out)
{
    game_file_t file(path);
    if (!file.ok()) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "Bad tga file %s\n", path);
        return false;
    }
    int type = 0;
    pic_status_t status = Pic_DecodeTga(file.bytes(), static_cast<size_t>(file.length), out, &type);
    switch (status) {
    case pic_status_t::Ok:
        if (out->width > 0 && out->height > 0)
            return true;
        [[fallthrough]];  // an empty picture has nothing to upload
    case pic_status_t::BadHeader:
    case pic_status_t::TooLarge:
    default:
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "Bad tga file %s\n", path);
        return false;
    case pic_status_t::BadType:
        RefuseFile("LoadTGA: Only type 2 and 10 targa RGB images supported %d\n", type);
        return false;
    case pic_status_t::BadDepth:
        RefuseFile("LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n");
        return false;
    // Leaves the switch for the handling of cut files below.
    case pic_status_t::Corrupt:
        break;
    }
    // A cut player-skin part is removed so that it is fetched again, and shows as transparent.
    const char* game_dir = ri.FS_GameDirName ? ri.FS_GameDirName() : nullptr;
    // An empty path means the file is not a removable skin part, and it is refused like other
    // corrupt files. Without a directory name from the engine, "main" is assumed.
    std::string removal = Pic_CorruptSkinRemovalPath(path, game_dir ? game_dir : "main");
    if (removal.empty()) {
        RefuseFile("Corrupt tga file %s\n\nPlease un-install, then re-install Drovack from the CD.\n", path);
        return false;
    }
    // With an error code these calls report failure without throwing, and a file that cannot be
    // removed does not stop the load.
    std::error_code ec;
    if (std::filesystem::is_regular_file(removal, ec))
        std::filesystem::remove(removal, ec);
    const uint8_t* h = file.bytes();
    // The TGA header keeps its size as two little-endian 16-bit numbers: bytes 0 and 1 make a
    // width of 256. Zero fill makes every texel black with alpha 0.
    out->width = h[12] | (h[13] << 8);
    out->height = h[14] | (h[15] << 8);
    out->rgba.assign(static_cast<size_t>(out->width) * static_cast<size_t>(out->height) * 4, 0);
    return out->width > 0 && out->height > 0;
}

// Runs an ordinary GL_FindImage while RefuseFile writes into *refusal, so an unsupported file
// gives a text instead of a drop error. An empty text afterwards means nothing was refused. Such
// lookups must not nest, because the inner one leaves the sink null for the outer one.
image_t* GL_FindImageRefusing(char* name, int type, std::string* refusal)
{
    // Cleared on the way out, an error of another kind unwinding through here included.
    struct sink_owner_t {
        explicit sink_owner_t(std::string* sink) { refusal_sink = sink; }
        ~sink_owner_t() { refusal_sink = nullptr; }
        sink_owner_t(const sink_owner_t&) = delete;
        sink_owner_t& operator=(const sink_owner_t&) = delete;
    } owner(refusal);
    refusal->clear();
    return GL_FindImage(name, type);
}

// A missing or empty file fails silently, since callers try several names in turn. One that exists
// but does not decode is reported to everyone.
bool GL_DecodeFile(const char* path, pic_rgba_t* out)
{
    game_file_t file(path);
    if (!file.ok() || file.length == 0)
        return false;
    const char* reason = nullptr;
    if (!GL_DecodeImageMemory(file.bytes(), static_cast<size_t>(file.length), out, &reason)) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "GL_FindImage: can't decode %s: %s\n", path, reason ? reason : "unknown error");
        return false;
    }
    return true;
}

// Decodes the whole original to learn its size and whether it has alpha, without printing
// anything. A name not ending in .pcx is read as TGA. On failure *width and *height are left as
// they were.
bool GL_ProbeOriginal(const char* path, int* width, int* height, bool* has_alpha)
{
    size_t len = std::strlen(path);
    *has_alpha = false;
    if (len >= 4 && !std::strcmp(path + len - 4, ".pcx")) {
        game_file_t file(path);
        pic_pcx_t pcx;
        if (!file.ok() || Pic_DecodePcx(file.bytes(), static_cast<size_t>(file.length), &pcx) != pic_status_t::Ok)
            return false;
        *width = pcx.width;
        *height = pcx.height;
        // Index 255 is the transparent one in these palettes, so a single use of it counts as
        // alpha.
        for (uint8_t i : pcx.pixels)
            if (i == 255) {
                *has_alpha = true;
                break;
            }
        return true;
    }
    game_file_t file(path);
    pic_rgba_t tga;
    if (!file.ok() || Pic_DecodeTga(file.bytes(), static_cast<size_t>(file.length), &tga, nullptr) != pic_status_t::Ok)
        return false;
    *width = tga.width;
    *height = tga.height;
    for (size_t i = 3; i < tga.rgba.size(); i += 4)
        if (tga.rgba[i] != 255) {
            *has_alpha = true;
            break;
        }
    return true;
}

// The last four characters are taken as the extension: "a/b.pcx" tries "a/b.png" and then
// "a/b.jpg". The first candidate that is accepted and decodes wins, and the caller uploads the
// result.
bool GL_FindSameFolderReplacement(const char* name, pic_rgba_t* out, int* reported_width, int* reported_height)
{
    size_t len = std::strlen(name);
    if (len >= kSameFolderNameLimit || len < 4)
        return false;
    for (const char* ext : {".png", ".jpg"}) {
        std::string candidate = std::string(name, len - 4) + ext;
        bool exists = false, alpha = false;
        int ow = 0, oh = 0;
        int verdict = CheckCandidate(candidate.c_str(), name, ext[1] == 'j', &exists, &ow, &oh, &alpha);
        if (verdict < 0)
            return false;
        // A PNG that fails to decode does not end the search; the JPEG still gets its turn.
        if (verdict == 0 || !GL_DecodeFile(candidate.c_str(), out))
            continue;
        // With a readable original its size is reported, so a 256 x 256 picture standing in for a
        // 32 x 32 one still counts as 32 x 32. Otherwise the replacement's own size is used.
        if (exists)
            WarnAlpha(candidate.c_str(), name, *out, alpha);
        *reported_width = exists ? ow : out->width;
        *reported_height = exists ? oh : out->height;
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "GL_FindImage: %s replaces %s (decoded %ix%i, reported %ix%i)\n",
                    candidate.c_str(), name, out->width, out->height, *reported_width, *reported_height);
        return true;
    }
    return false;
}

// Unlike the same-folder search, this one uploads the picture itself, under the original name
// rather than the hires/ one. Names already in hires/ are turned away so that the prefix is not
// added twice.
image_t* GL_FindHiresReplacement(const char* name, int type)
{
    size_t len = std::strlen(name);
    if (ri.Cvar_FindOrCreate("r_hires", "1", 0)->value == 0 || len >= kHiresNameLimit || len < 4 ||
        !std::strncmp(name, "hires/", 6))
        return nullptr;
    for (const char* ext : {".tga", ".png", ".jpg"}) {
        std::string candidate = "hires/" + std::string(name, len - 4) + ext;
        bool exists = false, alpha = false;
        int ow = 0, oh = 0;
        int verdict = CheckCandidate(candidate.c_str(), name, ext[1] == 'j', &exists, &ow, &oh, &alpha);
        if (verdict < 0)
            return nullptr;
        if (verdict == 0)
            continue;
        pic_rgba_t pic;
        image_t* image = nullptr;
        // The flag covers loading and upload of this candidate and is lowered before the result is
        // tested, so the continue below cannot leave it raised.
        r_load.replacement_upload = true;
        // Of the three extensions only .tga has a t in this place. TGA goes through LoadTGA and
        // Draw_LoadPic, the others through the memory decoder and GL_UploadDecoded.
        if (ext[1] == 't') {
            if (LoadTGA(candidate.c_str(), &pic))
                image = Draw_LoadPic(pic.rgba.data(), name, pic.width, pic.height, type);
        } else if (GL_DecodeFile(candidate.c_str(), &pic)) {
            image = GL_UploadDecoded(name, pic.rgba.data(), pic.width, pic.height, pic.width, pic.height, type);
        }
        r_load.replacement_upload = false;
        if (!image)
            continue;
        if (exists)
            WarnAlpha(candidate.c_str(), name, pic, alpha);
        // The upload set the size from the replacement; the original's size is put back here so
        // that drawing keeps its proportions.
        image->width = exists ? ow : pic.width;
        image->height = exists ? oh : pic.height;
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "GL_FindImage: %s replaces %s (uploaded at %ix%i, reported %ix%i)\n",
                    candidate.c_str(), name, image->upload_width, image->upload_height, image->width, image->height);
        return image;
    }
    return nullptr;
}

// Decodes to RGBA without making an image. A .tga or .pcx name first looks for a PNG or JPEG
// beside it. *reason has meaning only when the result is false.
bool GL_DecodeImageFile(const char* path, pic_rgba_t* out, const char** reason)
{
    const char* dummy;
    if (!reason)
        reason = &dummy;
    *reason = "no such file";
    size_t len = path ? std::strlen(path) : 0;
    if (len < kDecodeNameMin || len > kDecodeNameMax)
        return false;
    char name[kDecodeNameMax + 1];
    // The loop runs to len inclusive so that the terminator is copied. Only ASCII capitals change,
    // which lets the extension tests below use plain comparisons.
    for (size_t i = 0; i <= len; i++)
        name[i] = (path[i] >= 'A' && path[i] <= 'Z') ? static_cast<char>(path[i] - 'A' + 'a') : path[i];
    const char* ext = name + len - 4;
    int rw, rh;
    // The reported size is dropped; the caller gets the replacement's real size in out.
    if ((!std::strcmp(ext, ".tga") || !std::strcmp(ext, ".pcx")) && GL_FindSameFolderReplacement(name, out, &rw, &rh))
        return true;
    if (!std::strcmp(ext, ".tga"))
        return LoadTGA(name, out);
    if (!std::strcmp(ext, ".pcx")) {
        pic_pcx_t pcx;
        if (!GL_ReadPcx(name, &pcx))
            return false;
        out->width = pcx.width;
        out->height = pcx.height;
        out->rgba.resize(pcx.pixels.size() * 4);
        // Each index copies four palette bytes, alpha included, so transparency comes from the
        // palette entry.
        for (size_t i = 0; i < pcx.pixels.size(); i++)
            std::memcpy(&out->rgba[i * 4], r_images.palette + pcx.pixels[i] * 4, 4);
        return true;
    }
    if (!std::strcmp(ext, ".png") || !std::strcmp(ext, ".jpg")) {
        // The reason is set before the attempt, so a file that is present and still fails is not
        // called missing.
        if (Exists(name))
            *reason = "does not decode";
        return GL_DecodeFile(name, out);
    }
    *reason = "not a PNG, JPEG, TGA or PCX file";
    return false;
}
