// Fuzz target of the map overlay's reader: the input is the overlay file, optionally followed
// by a NUL, "HDR", a NUL and the bytes every lightmap path reads. Every run of 64 '@' becomes
// the fixed map's digest, so inputs reach the keys past the map check. An accepted overlay
// must keep every index inside its arrays.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "renderer/overlays/ovl_sha256.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/r_local.h"
#include "shared/bspfile.h"

ref_import_t ri;
void R_OutOfMemory(const char*, size_t) { abort(); }

namespace {
// Refilled for each input. ReadWhole gets no context argument, so it finds the current overlay and
// lightmap bytes through these globals.
std::string overlay, lightmap;
std::vector<uint8_t> map_file;
cvar_t on{};

// Stores v as four little-endian bytes: 0x0102 becomes 02 01 00 00. It does not grow the vector,
// so at + 4 must already lie within out.
void Put(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A header, two texture infos (the second sky), four faces and one model of the first three.
std::vector<uint8_t> Map()
{
    std::vector<uint8_t> m(BSP_HEADER_SIZE, 0);
    std::memcpy(m.data(), BSP_IDENT, 4);
    Put(m, 4, BSP_VERSION);
    // Appends a zeroed lump and fills its directory entry. The offset is taken before the resize,
    // while m.size() is still the lump's start. The caller gets an offset, not a pointer, because
    // a later resize may move the bytes.
    auto lump = [&](int index, size_t size) {
        Put(m, 8 + index * 8, static_cast<uint32_t>(m.size()));
        Put(m, 12 + index * 8, static_cast<uint32_t>(size));
        const size_t at = m.size();
        m.resize(at + size, 0);
        return at;
    };
    const size_t texinfo = lump(LUMP_TEXINFO, 2 * 76);
    Put(m, texinfo + 76 + 32, SURF_SKY);
    const size_t faces = lump(LUMP_FACES, 4 * 20);
    // The third face takes texture info 1, the sky one; the other faces keep 0.
    m[faces + 2 * 20 + 10] = 1;
    const size_t models = lump(LUMP_MODELS, 48);
    // The model's first face stays 0, so it owns faces 0 to 2 and the fourth belongs to no model.
    // The hidden-face check below relies on this 3.
    Put(m, models + 44, 3);
    return m;
}

int ReadWhole(const char* path, void** buffer)
{
    *buffer = nullptr;
    const size_t n = std::strlen(path);
    const std::string* bytes = nullptr;
    if (n > 12 && !std::strcmp(path + n - 12, ".overlay.glb")) bytes = &overlay;
    if (n > 4 && !std::strcmp(path + n - 4, ".hdr") && !lightmap.empty()) bytes = &lightmap;
    // A .hdr path without an HDR part in the input counts as a missing file. An empty overlay is
    // still a file of length 0, and the extra byte keeps its malloc from asking for zero bytes.
    if (!bytes) return -1;
    *buffer = std::malloc(bytes->size() + 1);
    std::memcpy(*buffer, bytes->data(), bytes->size());
    return static_cast<int>(bytes->size());
}
void Free(void* p) { std::free(p); }
// Probes by reading and discarding the file. A path that cannot be read still yields 0 unless it
// contains ".overlay.glb".
int Source(const char* path)
{
    void* b = nullptr;
    const int n = ReadWhole(path, &b);
    std::free(b);
    return n < 0 && std::strstr(path, ".overlay.glb") ? -1 : 0;
}
// Every setting shares this one variable, so all of them read as 1.
cvar_t* FindOrCreate(const char*, const char*, int) { return &on; }
void Print(int, const char*, ...) {}
void LogText(int, int, const char*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (map_file.empty()) {
        map_file = Map();
        ri.FS_ReadWhole = ReadWhole;
        ri.Z_Free = Free;
        ri.FS_FileSource = Source;
        ri.Cvar_FindOrCreate = FindOrCreate;
        ri.VID_RefPrint = Print;
        ri.VID_RefLogText = LogText;
        on.value = 1;
    }
    std::string input(reinterpret_cast<const char*>(data), size);
    // The explicit length is needed: built from the bare literal, the string would end at its
    // first NUL and the empty marker would match at once. "ab", marker, "cd" gives overlay "ab"
    // and lightmap "cd".
    const std::string marker("\0HDR\0", 5);
    const size_t cut = input.find(marker);
    overlay = input.substr(0, cut);
    lightmap = cut == std::string::npos ? std::string() : input.substr(cut + marker.size());
    char digest[65];
    OVL_Sha256Hex(map_file.data(), map_file.size(), digest);
    const std::string ats(64, '@');
    // Digest and marker are both 64 characters, so the overlay keeps its length and the search can
    // resume at + 64. A run of 130 '@' becomes two digests and two '@'.
    for (size_t at = overlay.find(ats); at != std::string::npos; at = overlay.find(ats, at + 64))
        overlay.replace(at, 64, digest);
    OVL_Begin("maps/fuzz.bsp", map_file.data(), map_file.size(), false);
    if (ovl.active) {
        for (const ovltri_t& t : ovl.tris)
            if (t.piece < 0 || t.piece >= static_cast<int>(ovl.pieces.size()) || t.material < 0 ||
                t.material >= static_cast<int>(ovl.materials.size()))
                abort();
        for (int face : ovl.hidden_sorted)
            if (face < 0 || face >= 3) abort();
        for (const ovlpiece_t& p : ovl.pieces)
            if (p.page < 0 || p.page >= static_cast<int>(ovl.pages.size())) abort();
        // Only the upper bound is checked here; a negative file index passes.
        for (const ovlpage_t& p : ovl.pages)
            for (int f : p.files)
                if (f >= static_cast<int>(ovl.lightmaps.size())) abort();
    }
    // Runs for refused overlays too, and after the checks, which still read ovl's arrays.
    OVL_Free();
    OVL_FlushPrint();
    return 0;
}
