// The glTF reader's file access: the texts of its result codes, the game path of a file a glTF
// names (its folder joined, kept inside the game directory) and the read of an external buffer
// through the engine's file service, with the reason of a refusal in the reader's error text.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "renderer/models/gltf/r_gltf.h"
#include "renderer/r_local.h"

namespace {

// Turns a relative path into a clean game path, loads that file whole, and keeps one text saying
// why the last refusal happened. The read passes its path through the normaliser before it touches
// the engine's files. A refusal overwrites the shared text and a success leaves it as it was, so a
// caller clears it before a load and reads it right after a failure.
char reader_error[GLTF_ERROR_TEXT];

constexpr int kMaxPathParts = 64;

}  // namespace

const char* Gltf_ReaderError() { return reader_error; }

// Longer texts are cut to the buffer. The arguments must not point into the buffer itself, as
// vsnprintf may not overlap its output.
void Gltf_SetReaderError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(reader_error, sizeof reader_error, format, args);
    va_end(args);
}

const char* Gltf_ResultText(int code)
{
    // Indexed by cgltf_result, so the order must follow that enum.
    static const char* const texts[] = {
        "ok",
        "file too short or truncated",
        "not a glTF binary (or an unsupported buffer)",
        "invalid JSON",
        "invalid glTF (a required property is missing or an index is out of range)",
        "invalid options",
        "file not found",
        "external file refused",
        "out of memory",
        "glTF 1.0 (not supported)",
    };
    return code >= 0 && code < static_cast<int>(sizeof texts / sizeof texts[0]) ? texts[code] : "unknown error";
}

// Returns 1 with the cleaned path in out, or 0 with out empty: "models/a/../b.bin" becomes
// "models/b.bin".
int Gltf_NormalisePath(const char* path, char out[GLTF_GAME_PATH])
{
    out[0] = '\0';
    const size_t length = std::strlen(path);
    if (length >= 128) {
        Gltf_SetReaderError("the path %.60s... is too long", path);
        return 0;
    }
    if (path[0] == '/' || std::strchr(path, ':') || std::strchr(path, '\\')) {
        Gltf_SetReaderError("'%s': only relative paths with '/' are allowed (no drive, scheme or leading '/')", path);
        return 0;
    }
    // Parts as (start, length) in the path; ".." drops the last one kept.
    int starts[kMaxPathParts], lengths[kMaxPathParts], kept = 0;
    // Runs up to and including the terminator, so the last part, which no slash ends, is taken
    // too.
    for (size_t at = 0; at <= length;) {
        const char* slash = std::strchr(path + at, '/');
        const size_t end = slash ? static_cast<size_t>(slash - path) : length;
        const size_t n = end - at;
        if (n == 2 && !std::strncmp(path + at, "..", 2)) {
            // Checked at each step, so "a/../../b" is refused at its second "..".
            if (!kept) {
                Gltf_SetReaderError("'%s' leaves the game directory", path);
                return 0;
            }
            // At most 127 characters hold at most 64 non-empty parts, so the bound on kept drops
            // none.
            kept--;
        } else if (n && !(n == 1 && path[at] == '.') && kept < kMaxPathParts) {
            starts[kept] = static_cast<int>(at);
            lengths[kept++] = static_cast<int>(n);
        }
        at = end + 1;
    }
    if (!kept) {
        Gltf_SetReaderError("'%s': the path names no file", path);
        return 0;
    }
    size_t used = 0;
    for (int i = 0; i < kept; i++) {
        const size_t need = static_cast<size_t>(lengths[i]) + (i ? 1 : 0);
        // One byte stays free for the terminator.
        if (used + need > GLTF_GAME_PATH - 1) {
            out[0] = '\0';
            Gltf_SetReaderError("'%s': the path is too long", path);
            return 0;
        }
        if (i) out[used++] = '/';
        std::memcpy(out + used, path + starts[i], static_cast<size_t>(lengths[i]));
        used += static_cast<size_t>(lengths[i]);
    }
    out[used] = '\0';
    return 1;
}

// On entry *size is the least length wanted, 0 for no demand; on success it becomes the file's
// real length.
int Gltf_ReadFile(const char* path, size_t* size, void** data)
{
    *data = nullptr;
    char game_path[GLTF_GAME_PATH];
    if (!Gltf_NormalisePath(path, game_path)) return GLTF_RESULT_FILE_REFUSED;
    void* bytes = nullptr;
    const int length = ri.FS_ReadWhole ? ri.FS_ReadWhole(game_path, &bytes) : -1;
    // An empty file counts as not found.
    if (!bytes || length <= 0) {
        if (bytes) ri.Z_Free(bytes);
        Gltf_SetReaderError("%s not found", game_path);
        return GLTF_RESULT_NOT_FOUND;
    }
    if (*size && static_cast<size_t>(length) < *size) {
        ri.Z_Free(bytes);
        Gltf_SetReaderError("%s is %i bytes, the buffer says %u", game_path, length, static_cast<unsigned>(*size));
        return GLTF_RESULT_TRUNCATED;
    }
    *size = static_cast<size_t>(length);
    *data = bytes;
    return 0;
}

void Gltf_ReleaseFile(void* data)
{
    if (data) ri.Z_Free(data);
}
