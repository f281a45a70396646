// Downloads: a client that misses a map, model, sound, skin or picture fetches it from us, in
// the classic form (one piece per "nextdl") or the chunked form (any chunk, any order, resume).
// Only files a client needs to play are ever sent: folders and extensions on an allow-list and
// names of plain characters, whatever else the search path may hold.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "server/sv_local.h"

namespace {

constexpr int PIECE = 1024;   // bytes of file data in one record at most

// Top folders whose files a client may fetch; the cvar, when named, must be on as well.
constexpr struct {
    const char* folder;
    const char* cvar;
} kFolders[] = {
    {"maps/", "allow_download_maps"},   {"models/", "allow_download_models"}, {"sound/", "allow_download_sounds"},
    {"players/", "allow_download_players"}, {"pics/", nullptr},          {"sprites/", nullptr},
    {"textures/", nullptr},             {"env/", nullptr},
};

constexpr const char* kExtensions[] = {".bsp", ".md2", ".mdx", ".sp2", ".wav", ".ogg", ".pcx",
                                       ".tga", ".png", ".jpg", ".wal", ".skm", ".skp"};

bool EndsWithNoCase(const char* text, size_t length, const char* tail)
{
    size_t n = std::strlen(tail);
    if (length < n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(text[length - n + i])) != tail[i]) return false;
    return true;
}

bool PlainChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '/' || c == '+';
}

void FreeDownload(sv_client_t* cl)
{
    if (cl->download) Z_Free(cl->download);
    cl->download = nullptr;
    cl->download_size = 0;
    cl->download_offset = 0;
}

void WriteRefusal(szbuf_t* out, int type)
{
    MSG_PutByte(out, type);
    MSG_PutShort(out, -1);
    MSG_PutByte(out, 0);
}

// Loads the requested file for cl; false (after the refusal) when it may not be sent.
bool StartDownload(sv_client_t* cl, const char* name, int refusal_type)
{
    FreeDownload(cl);
    bool accepted = SV_DownloadNameAllowed(name);
    if (accepted) {
        fs_found_t found = FindFile(name, false);
        bool pak_map = found && found.from_pak && std::strncmp(name, "maps/", 5) == 0;
        bool empty = found.length <= 0 && refusal_type == svc_pushdownload;
        if (found && !pak_map && !empty && found.length >= 0) {
            cl->download = static_cast<byte*>(Z_Malloc(found.length > 0 ? found.length : 1, 0));
            cl->download_size = found.length;
            if (found.length > 0) FS_Read(cl->download, found.length, found.stream.get());
        } else {
            accepted = false;
        }
    }
    if (!accepted) {
        Com_PrintAreaDebug(LOG_AREA_SERVER, "Couldn't download %s to %s\n", name, cl->name);
        FreeDownload(cl);
        sv_reply_t reply(cl);
        WriteRefusal(&reply.msg, refusal_type);
        SV_SendReply(cl, &reply);
        return false;
    }
    Com_PrintAreaDebug(LOG_AREA_SERVER, "Downloading %s to %s\n", name, cl->name);
    return true;
}

// Writes the chunk that starts at chunk x PIECE; ignored when it lies outside the file.
void WriteChunk(sv_client_t* cl, long long chunk, szbuf_t* out)
{
    // Bounded before multiplying: a chunk number from the peer may be anything.
    if (chunk < 0 || chunk > cl->download_size / PIECE) return;
    long long start = chunk * PIECE;
    if (start >= cl->download_size) return;
    int size = static_cast<int>(cl->download_size - start < PIECE ? cl->download_size - start : PIECE);
    MSG_PutByte(out, svc_pushdownload);
    MSG_PutShort(out, size);
    MSG_PutLong(out, cl->download_size);
    MSG_PutLong(out, cl->download_id);
    MSG_PutLong(out, static_cast<int>(chunk));
    SZ_Write(out, cl->download + start, size);
    cl->download_offset = static_cast<int>(start) + size;
    if (cl->download_offset >= cl->download_size) FreeDownload(cl);
}

// A number argument in 64 bits; fallback when empty or not a number.
long long NumberArg(int index, long long fallback)
{
    const char* text = Cmd_ArgAt(index);
    if (!text[0]) return fallback;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    return end == text ? fallback : value;
}

}  // namespace

void SV_NextDl_f()
{
    sv_client_t* cl = sv_client;
    if (!cl->download) return;
    long long left = static_cast<long long>(cl->download_size) - cl->download_offset;
    int size = static_cast<int>(left < PIECE ? (left > 0 ? left : 0) : PIECE);
    sv_reply_t reply(cl);
    szbuf_t* out = &reply.msg;
    long long sent = static_cast<long long>(cl->download_offset) + size;
    long long whole = cl->download_size > 0 ? cl->download_size : 1;
    MSG_PutByte(out, svc_download);
    MSG_PutShort(out, size);
    MSG_PutByte(out, static_cast<int>(sent * 100 / whole));
    SZ_Write(out, cl->download + cl->download_offset, size);
    SV_SendReply(cl, &reply);
    cl->download_offset += size;
    if (cl->download_offset >= cl->download_size) FreeDownload(cl);
}

void SV_Download_f()
{
    sv_client_t* cl = sv_client;
    sv_download_request_t request;
    SV_ParseDownloadRequest(false, &request);
    if (!StartDownload(cl, request.name, svc_download)) return;
    long long offset = request.offset;
    if (offset > cl->download_size) offset = cl->download_size;
    cl->download_offset = static_cast<int>(offset);
    SV_NextDl_f();
}

void SV_NextDl2_f()
{
    sv_client_t* cl = sv_client;
    if (!cl->download) return;
    const char* text = Cmd_ArgAt(1);
    if (!text[0]) return;
    char* end = nullptr;
    long long chunk = std::strtoll(text, &end, 10);
    if (end == text) return;
    // Outside the reliable stream: a lost chunk is simply asked for again.
    byte storage[MAX_PACKETLEN];
    szbuf_t side;
    SZ_Init(&side, storage, sizeof storage, cl->protocol);
    WriteChunk(cl, chunk, &side);
    if (side.cursize > 0) Netchan_Send(&cl->channel, side.cursize, side.data);
}

void SV_Download5_f()
{
    sv_client_t* cl = sv_client;
    sv_download_request_t request;
    SV_ParseDownloadRequest(true, &request);
    if (!StartDownload(cl, request.name, svc_pushdownload)) return;
    cl->download_id = request.id;
    long long offset = request.offset;
    if (offset > cl->download_size) offset = cl->download_size;
    cl->download_offset = static_cast<int>(offset);
    sv_reply_t reply(cl);
    WriteChunk(cl, offset / PIECE, &reply.msg);
    SV_SendReply(cl, &reply);
}

void SV_OldDownload_f()
{
    sv_client_t* cl = sv_client;
    sv_reply_t reply(cl);
    MSG_PutByte(&reply.msg, svc_stufftext);
    MSG_PutString(&reply.msg, "echo You must upgrade before you can download from this server.\n");
    WriteRefusal(&reply.msg, svc_pushdownload);
    SV_SendReply(cl, &reply);
}

bool SV_DownloadNameAllowed(const char* name)
{
    size_t length = std::strlen(name);
    if (length == 0 || length >= MAX_QPATH) return false;
    if (std::strstr(name, "..") || std::strstr(name, "//")) return false;
    if (!sv_allow_download || sv_allow_download->value == 0) return false;
    if (name[0] == '.' || name[0] == '/' || name[length - 1] == '/') return false;
    for (size_t i = 0; i < length; i++)
        if (!PlainChar(name[i])) return false;
    bool folder_ok = false;
    for (const auto& f : kFolders) {
        if (std::strncmp(name, f.folder, std::strlen(f.folder)) != 0) continue;
        folder_ok = !f.cvar || Cvar_ValueOf(f.cvar) != 0;
        break;
    }
    if (!folder_ok) return false;
    for (const char* ext : kExtensions)
        if (EndsWithNoCase(name, length, ext)) return true;
    return false;
}

void SV_ParseDownloadRequest(bool chunked, sv_download_request_t* out)
{
    *out = sv_download_request_t{};
    const char* name = Cmd_ArgAt(1);
    std::strncpy(out->name, name, sizeof out->name - 1);
    if (std::strlen(name) >= sizeof out->name) out->name[0] = '\0';   // too long: refused as empty
    if (!chunked) {
        long long offset = NumberArg(2, 0);
        out->offset = offset < 0 ? 0 : offset;
        return;
    }
    out->id = static_cast<int>(NumberArg(2, 0));
    long long kb = NumberArg(3, 0);
    // Kept far below the 64-bit limit; the caller clamps the result to the file.
    if (kb < 0) kb = 0;
    if (kb > (1LL << 32)) kb = 1LL << 32;
    out->offset = kb * PIECE;
}
