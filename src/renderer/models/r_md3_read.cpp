// The MD3 reader: every count, offset, name, index and float of the file is checked (in 64-bit
// arithmetic, so hostile counts cannot wrap into a pass) before a model is built from it; a
// refusal names the first problem. Peculiarities that do not stop a load are notes.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "renderer/models/r_md3.h"
#include "renderer/props/r_props.h"
#include "renderer/models/r_text.h"
#include "shared/byteorder.h"
#include "shared/shared.h"

namespace {

// Validates an MD3 file held in memory and summarises it in an md3info_t: counts, byte offsets
// into the file, and the distinct images its surfaces use. MD3_Parse checks the header, then
// frames and tags, then walks the surfaces by their end offsets, testing each range before reading
// from it and each name for a NUL before using it as a string. Geometry is not copied, so the
// offsets are useful only together with the same file bytes. Refusals pass through MD3_Reject,
// whose result of 0 doubles as the caller's failure value.
bool HasNul(const uint8_t* p, size_t n) { return std::memchr(p, 0, n) != nullptr; }

// Like MD3_RangeFits, but fills reject with the byte range that was needed. The counts must
// already be capped by the caller, so that the product printed here stays meaningful.
bool CheckFileRange(rmreject_t* reject, const char* model, const char* label, int64_t offset, int64_t count,
                    int64_t element, int32_t end)
{
    if (MD3_RangeFits(end, offset, count, element)) return true;
    MD3_Reject(reject, model, "truncated: %s needs bytes %lld..%lld, the file ends at %i", label,
               static_cast<long long>(offset), static_cast<long long>(offset + count * element), end);
    return false;
}

}  // namespace

// True when count elements starting at offset end at or before length. With length 200, two
// elements of 56 bytes at offset 100 need 212 bytes and fail. A count of 0 still needs an offset
// from 0 to length. The product is not guarded, so callers must pass counts small enough for 64
// bits.
bool MD3_RangeFits(int64_t length, int64_t offset, int64_t count, int64_t element_size)
{
    return offset >= 0 && count >= 0 && offset + count * element_size <= length;
}

// Stricter than finite: values of 3e38 and beyond in either direction are refused too, although a
// float reaches about 3.4e38.
bool MD3_FloatOk(float value) { return std::isfinite(value) && value > -3e38f && value < 3e38f; }

// Writes two versions of one reason: message begins with the model name, reason with the prefix.
// The text is formatted once into a local buffer because a va_list cannot be walked a second time
// without va_copy. Longer texts are cut to fit.
int RM_RejectV(rmreject_t* reject, const char* prefix, const char* model_name, const char* format, va_list args)
{
    char reason[400];
    std::vsnprintf(reason, sizeof reason, format, args);
    std::snprintf(reject->message, sizeof reject->message, "%s: %s", model_name, reason);
    std::snprintf(reject->reason, sizeof reject->reason, "%s%s", prefix, reason);
    return 0;
}

int MD3_Reject(rmreject_t* reject, const char* model_name, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    RM_RejectV(reject, "MD3 REJECTED: ", model_name, format, args);
    va_end(args);
    return 0;
}

// Swaps an .mdx or .md2 extension for .md3. The result is as long as the input, so the limit of 71
// characters plus the NUL exactly fills the 72 bytes that buffer must have. On a return of 0 the
// buffer is left untouched.
int Mod_Md3NameFor(const char* model_name, char* buffer)
{
    const size_t n = std::strlen(model_name);
    if (n < 5 || n > 71 || (!R_EndsWithNoCase(model_name, ".mdx") && !R_EndsWithNoCase(model_name, ".md2"))) return 0;
    std::snprintf(buffer, 72, "%.*s.md3", static_cast<int>(n - 4), model_name);
    return 1;
}

// Returns null on success with the path in image, which needs MD3_NAME bytes. Otherwise it returns
// a static phrase worded to follow the shader's name in a message, and image is not written.
const char* MD3_ShaderImageName(const char* shader, char* image)
{
    const char* slash = std::strrchr(shader, '/');
    const char* dot = std::strrchr(shader, '.');
    // A dot counts only after the last slash: "a.b/c" has no extension and becomes "a.b/c.tga".
    const bool has_extension = dot && (!slash || dot > slash);
    if (has_extension && !R_EndsWithNoCase(shader, ".tga") && !R_EndsWithNoCase(shader, ".png") && !R_EndsWithNoCase(shader, ".jpg"))
        return "has an extension other than .tga, .png or .jpg";
    // Counts the ".tga" still to be added, so the final snprintf cannot cut the name short.
    const size_t n = std::strlen(shader) + (has_extension ? 0 : 4);
    if (n >= MD3_NAME)
        return "is not a game-relative image path under 64 characters (with .tga added to a name without an extension)";
    bool ok = shader[0] && !std::strstr(shader, "..") && shader[0] != '/' && !std::strchr(shader, ':') &&
              !std::strchr(shader, '\\');
    for (const char* c = shader; ok && *c; c++) {
        // Where char is signed, bytes from 0x80 up would be negative; as unsigned they land in the
        // range the next test refuses.
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u < 0x20 || u >= 0x7f || std::strchr("\"*<>?|", u)) ok = false;
    }
    if (!ok)
        return "is not a game-relative image path under 64 characters (no drive, no leading /, no .., no backslash)";
    std::snprintf(image, MD3_NAME, "%s%s", shader, has_extension ? "" : ".tga");
    return nullptr;
}

// Reads the number from a name ending in ".sub" and digits, optionally followed by a dot and more
// digits: "door.sub3" and "door.sub3.001" both give 3, while "door.sub3x" gives no match. The
// search is case-sensitive, and number is written only when 1 is returned.
int RM_SubobjectSuffix(const char* name, int* number)
{
    const char* at = nullptr;
    // The last ".sub" wins, so "a.sub1.sub12" yields 12.
    for (const char* p = std::strstr(name, ".sub"); p; p = std::strstr(p + 1, ".sub")) at = p;
    if (!at) return 0;
    const char* c = at + 4;
    long value = 0;
    int digits = 0;
    // Testing the limit after every digit stops a long run of digits before value can overflow.
    for (; *c >= '0' && *c <= '9'; c++, digits++)
        if ((value = value * 10 + (*c - '0')) > 99999) return 0;
    if (!digits) return 0;
    if (*c == '.') {
        const char* d = c + 1;
        if (!(*d >= '0' && *d <= '9')) return 0;
        while (*d >= '0' && *d <= '9') d++;
        c = d;
    }
    if (*c) return 0;
    *number = static_cast<int>(value);
    return 1;
}

// Returns 1 with info filled, or 0 with the first problem in reject. Info is filled while the
// checks proceed, so after a failure it holds partial data that must not be used. The notes flag
// only controls messages and does not change the result.
int MD3_Parse(const uint8_t* file, size_t size, const char* model_name, md3info_t* info, bool notes, rmreject_t* reject)
{
    *info = md3info_t{};
    // Clears the texts of an earlier refusal, so reject is empty after a successful parse.
    std::memset(reject, 0, sizeof *reject);
    const char* m = model_name;
    // Has to come first: the magic, the version and the header fields below are read without
    // further bounds checks.
    if (size < static_cast<size_t>(MD3_HEADER_SIZE))
        return MD3_Reject(reject, m, "file size %i too small (an MD3 header is %i bytes)", static_cast<int>(size), MD3_HEADER_SIZE);
    if (std::memcmp(file, "IDP3", 4)) return MD3_Reject(reject, m, "not an MD3 file (bad magic)");
    if (size > static_cast<size_t>(MD3_MAX_FILE)) return MD3_Reject(reject, m, "file size %i not acceptable", static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size));
    const int file_size = static_cast<int>(size);
    const int version = LE_ReadS32(file + 4);
    if (version != MD3_VERSION) return MD3_Reject(reject, m, "MD3 version %i, only %i is supported", version, MD3_VERSION);
    if (!HasNul(file + 8, 64)) return MD3_Reject(reject, m, "the header's name has no NUL in its 64 bytes");
    info->numFrames = LE_ReadS32(file + 76);
    info->numTags = LE_ReadS32(file + 80);
    info->numSurfaces = LE_ReadS32(file + 84);
    info->ofsFrames = LE_ReadS32(file + 92);
    info->ofsTags = LE_ReadS32(file + 96);
    const int32_t ofs_surfaces = LE_ReadS32(file + 100);
    info->ofsEnd = LE_ReadS32(file + 104);
    if (info->numFrames < 1 || info->numFrames > MD3_MAX_FRAMES)
        return MD3_Reject(reject, m, "numFrames %i (1 to %i)", info->numFrames, MD3_MAX_FRAMES);
    if (info->numTags < 0 || info->numTags > MD3_MAX_TAGS)
        return MD3_Reject(reject, m, "numTags %i (0 to %i)", info->numTags, MD3_MAX_TAGS);
    if (info->numSurfaces < 1 || info->numSurfaces > MD3_MAX_SURFACES)
        return MD3_Reject(reject, m, "numSurfaces %i (1 to %i)", info->numSurfaces, MD3_MAX_SURFACES);
    // From here on ofsEnd, not the file size, is the limit for every offset. Bytes after it are
    // tolerated and only mentioned in a note.
    const int32_t end = info->ofsEnd;
    if (end < MD3_HEADER_SIZE || end > file_size)
        return MD3_Reject(reject, m, "truncated: ofsEnd is %i, the file has %i bytes", end, file_size);
    const int64_t frames = info->numFrames, tags = info->numTags;
    // Relies on the caps above, and the 64-bit frames and tags keep their product from wrapping.
    if (!CheckFileRange(reject, m, "the frames", info->ofsFrames, frames, MD3_FRAME_SIZE, end) ||
        !CheckFileRange(reject, m, "the tags", info->ofsTags, frames * tags, MD3_TAG_SIZE, end))
        return 0;
    for (int f = 0; f < info->numFrames; f++)
        if (!HasNul(file + info->ofsFrames + static_cast<int64_t>(f) * MD3_FRAME_SIZE + 40, 16))
            return MD3_Reject(reject, m, "frame %i name has no NUL in its 16 bytes", f);
    for (int t = 0; t < info->numTags; t++) {
        // Tag records are stored frame by frame, so the first numTags records belong to frame 0.
        // They serve as the reference for names in all later frames.
        const uint8_t* tag0 = file + info->ofsTags + static_cast<int64_t>(t) * MD3_TAG_SIZE;
        if (!HasNul(tag0, 64)) return MD3_Reject(reject, m, "tag %i name has no NUL in its 64 bytes", t);
        // Safe to compare as strings because tags below t have already passed the NUL check.
        for (int u = 0; u < t; u++)
            if (!std::strcmp(reinterpret_cast<const char*>(file + info->ofsTags + static_cast<int64_t>(u) * MD3_TAG_SIZE),
                             reinterpret_cast<const char*>(tag0)))
                return MD3_Reject(reject, m, "two tags named '%s'", reinterpret_cast<const char*>(tag0));
        // Starts at frame 0 although its name is compared with itself, because the floats of frame
        // 0 need checking as well. Tag t of frame f is record f * tags + t: with 3 tags, tag 1 of
        // frame 2 is record 7.
        for (int f = 0; f < info->numFrames; f++) {
            const uint8_t* tag = file + info->ofsTags + (static_cast<int64_t>(f) * tags + t) * MD3_TAG_SIZE;
            if (!HasNul(tag, 64) || std::strcmp(reinterpret_cast<const char*>(tag), reinterpret_cast<const char*>(tag0)))
                return MD3_Reject(reject, m, "tag %i of frame %i differs from tag %i of frame 0 ('%s'): a tag must be the same in every frame",
                                  t, f, t, reinterpret_cast<const char*>(tag0));
            // The twelve floats after the 64-byte name are three for the origin and nine for the
            // axes.
            for (int k = 0; k < 12; k++)
                if (!MD3_FloatOk(LE_ReadFloat(tag + 64 + 4 * k)))
                    return MD3_Reject(reject, m, "tag '%s' in frame %i: origin or axis not finite", reinterpret_cast<const char*>(tag0), f);
        }
    }
    // Absolute position of the current surface. It is 64-bit so that adding a surface's own end
    // offset cannot wrap before it is compared with the file's end.
    int64_t at = ofs_surfaces;
    int multi_shader = 0;
    bool big = info->numSurfaces > 32 || info->numTags > 16;
    for (int i = 0; i < info->numSurfaces; i++) {
        // Also catches a negative surface offset from the header, before any byte of the surface
        // is read.
        if (!MD3_RangeFits(end, at, 1, MD3_SURFACE_HEADER))
            return MD3_Reject(reject, m, "truncated: surface %i needs bytes %i..%lld, the file ends at %i", i,
                              static_cast<int>(at), static_cast<long long>(at + MD3_SURFACE_HEADER), end);
        const uint8_t* s = file + at;
        if (std::memcmp(s, "IDP3", 4)) return MD3_Reject(reject, m, "surface %i: bad magic (not IDP3)", i);
        if (!HasNul(s + 4, 64)) return MD3_Reject(reject, m, "surface %i: its name has no NUL in its 64 bytes", i);
        md3surfinfo_t si{};
        si.offset = at;
        std::snprintf(si.name, sizeof si.name, "%s", reinterpret_cast<const char*>(s + 4));
        const int32_t surface_end = LE_ReadS32(s + 104);
        // The lower bound also guarantees that the walk moves forward by at least one surface
        // header each time.
        if (surface_end < MD3_SURFACE_HEADER || at + surface_end > end)
            return MD3_Reject(reject, m, "surface %i ('%s'): ofsEnd %i (at least %i, inside the file, which ends at %i)", i,
                              si.name, surface_end, MD3_SURFACE_HEADER, end);
        const int32_t surface_frames = LE_ReadS32(s + 72);
        si.num_shaders = LE_ReadS32(s + 76);
        si.num_verts = LE_ReadS32(s + 80);
        si.num_triangles = LE_ReadS32(s + 84);
        // The size of the xyz-normals table below is computed from the header's frame count, so
        // the two counts must agree.
        if (surface_frames != info->numFrames)
            return MD3_Reject(reject, m, "surface %i ('%s') has %i frames, the header %i", i, si.name, surface_frames, info->numFrames);
        if (si.num_shaders < 0 || si.num_shaders > MD3_MAX_SHADERS)
            return MD3_Reject(reject, m, "surface %i ('%s'): numShaders %i (0 to %i)", i, si.name, si.num_shaders, MD3_MAX_SHADERS);
        if (si.num_verts < 1 || si.num_verts > MD3_MAX_VERTS)
            return MD3_Reject(reject, m, "surface %i ('%s'): numVerts %i (1 to %i)", i, si.name, si.num_verts, MD3_MAX_VERTS);
        if (si.num_triangles < 0 || si.num_triangles > MD3_MAX_TRIANGLES)
            return MD3_Reject(reject, m, "surface %i ('%s'): numTriangles %i (0 to %i)", i, si.name, si.num_triangles, MD3_MAX_TRIANGLES);
        // One row per table of the surface: its label, the position of its offset field in the
        // surface header, and its element count and size. The row order fixes which offsets[]
        // entry is which.
        const struct {
            const char* label;
            int32_t field;
            int64_t count, element;
        } tables[] = {
            {"shaders", 92, si.num_shaders, MD3_SHADER_SIZE},
            {"triangles", 88, si.num_triangles, MD3_TRIANGLE_SIZE},
            {"st", 96, si.num_verts, MD3_ST_SIZE},
            {"xyz-normals", 100, static_cast<int64_t>(si.num_verts) * frames, MD3_XYZN_SIZE},
        };
        int64_t offsets[4];
        for (int k = 0; k < 4; k++) {
            const int64_t ofs = LE_ReadS32(s + tables[k].field);
            offsets[k] = ofs;
            // The offset of an empty table is not checked, as no element is ever read through it.
            if (tables[k].count == 0) continue;
            // Table offsets count from the start of the surface and must stay within it, not just
            // within the file; the first bytes are taken by the surface header.
            if (ofs < MD3_SURFACE_HEADER || !MD3_RangeFits(surface_end, ofs, tables[k].count, tables[k].element))
                return MD3_Reject(reject, m, "surface %i: its %s need bytes %lld..%lld of the surface, which has %i (the header is the first %i)",
                                  i, tables[k].label, static_cast<long long>(ofs),
                                  static_cast<long long>(ofs + tables[k].count * tables[k].element), surface_end, MD3_SURFACE_HEADER);
        }
        si.ofs_triangles = at + offsets[1];
        si.ofs_st = at + offsets[2];
        si.ofs_xyznormals = at + offsets[3];
        // The same limits hold for one surface and for the whole model. Testing the sum before
        // adding it keeps the running totals within them.
        if (static_cast<int64_t>(info->total_verts) + si.num_verts > MD3_MAX_VERTS)
            return MD3_Reject(reject, m, "too many vertices (more than %i in the model)", MD3_MAX_VERTS);
        if (static_cast<int64_t>(info->total_triangles) + si.num_triangles > MD3_MAX_TRIANGLES)
            return MD3_Reject(reject, m, "too many triangles (more than %i)", MD3_MAX_TRIANGLES);
        info->total_verts += si.num_verts;
        info->total_triangles += si.num_triangles;
        for (int t = 0; t < si.num_triangles; t++)
            for (int k = 0; k < 3; k++) {
                // Indices refer to the surface's own vertices, not to the model's, so they are
                // held against num_verts of this surface.
                const int32_t index = LE_ReadS32(file + si.ofs_triangles + 12 * static_cast<int64_t>(t) + 4 * k);
                if (index < 0 || index >= si.num_verts)
                    return MD3_Reject(reject, m, "surface %i ('%s') triangle %i index %i outside 0..%i", i, si.name, t, index, si.num_verts - 1);
            }
        for (int v = 0; v < si.num_verts; v++)
            if (!MD3_FloatOk(LE_ReadFloat(file + si.ofs_st + 8 * static_cast<int64_t>(v))) ||
                !MD3_FloatOk(LE_ReadFloat(file + si.ofs_st + 8 * static_cast<int64_t>(v) + 4)))
                return MD3_Reject(reject, m, "surface %i ('%s'): texture coordinate of vertex %i not finite", i, si.name, v);
        const uint8_t* shaders = file + at + offsets[0];
        // Every listed shader name is checked, although only the first one is used for the
        // material.
        for (int k = 0; k < si.num_shaders; k++)
            if (!HasNul(shaders + MD3_SHADER_SIZE * static_cast<int64_t>(k), 64))
                return MD3_Reject(reject, m, "surface %i ('%s'): shader %i name has no NUL in its 64 bytes", i, si.name, k);
        if (si.num_shaders > 1) multi_shader++;
        // A surface with no shaders, or with an empty first name, keeps material 0.
        if (si.num_shaders > 0 && shaders[0]) {
            const char* shader = reinterpret_cast<const char*>(shaders);
            char image[MD3_NAME];
            if (const char* why = MD3_ShaderImageName(shader, image))
                return MD3_Reject(reject, m, "surface %i ('%s'): shader '%s' %s", i, si.name, shader, why);
            int index = -1;
            // Surfaces are matched by the resolved image path, so shaders "skin" and "skin.tga"
            // share one entry. The comparison is case-sensitive.
            for (size_t k = 0; k < info->images.size() && index < 0; k++)
                if (info->images[k] == image) index = static_cast<int>(k);
            if (index < 0) {
                if (info->images.size() >= static_cast<size_t>(MD3_MAX_MATERIALS))
                    return MD3_Reject(reject, m, "more than %i materials (distinct shader images)", MD3_MAX_MATERIALS);
                info->images.emplace_back(image);
                index = static_cast<int>(info->images.size()) - 1;
            }
            // Stored one higher than the index into images, which leaves 0 free to mean no image:
            // the first image gives material 1.
            si.material = index + 1;
        }
        int number = 0;
        si.has_subobject = RM_SubobjectSuffix(si.name, &number);
        si.subobject = si.has_subobject ? number : 0;
        if (si.num_verts > 4096 || si.num_triangles > 8192) big = true;
        // A surface without triangles is kept in the list too, so positions in surfaces match
        // those in the file.
        info->surfaces.push_back(si);
        at += surface_end;
    }
    // Single surfaces may be empty, but not all of them.
    if (!info->total_triangles) return MD3_Reject(reject, m, "no triangles");
    // Notes come after the last check, so a refused file produces none.
    if (notes) {
        char md3_name[72];
        // Notes show the .md3 name when the model name has an extension that Mod_Md3NameFor can
        // convert, and the name as passed otherwise.
        const char* shown = Mod_Md3NameFor(model_name, md3_name) ? md3_name : model_name;
        if (file_size > end) Props_Message(PROPS_MSG_NOTE, shown, 0, "%i bytes after ofsEnd are ignored", file_size - end);
        if (big)
            Props_Message(PROPS_MSG_NOTE, shown, 0,
                          "beyond Vortan III's limits (32 surfaces, 16 tags, 4096 vertices and 8192 triangles per "
                          "surface): other engines will not load this file");
        if (multi_shader)
            Props_Message(PROPS_MSG_NOTE, shown, 0, "%i surface(s) list more than one shader: only the first is used", multi_shader);
        for (size_t i = 0; i < info->surfaces.size(); i++)
            if (!info->surfaces[i].num_triangles)
                Props_Message(PROPS_MSG_NOTE, shown, 0, "surface %i ('%s') has no triangles: skipped", static_cast<int>(i),
                              info->surfaces[i].name);
    }
    return 1;
}
