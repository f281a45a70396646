// The map overlay's file: found beside the map, read as binary glTF, checked against the map's
// digest, its asset settings (fog, bloom), extensions, lights and node keys read; the
// materials and pieces follow (ovl_materials.cpp, ovl_pieces.cpp). Any problem refuses the
// whole file and nothing of it stays.
#include "renderer/overlays/r_overlay_map.h"

#include <cgltf.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "renderer/overlays/ovl_json.h"
#include "renderer/world/r_overlay_pages.h"
#include "renderer/overlays/ovl_sha256.h"
#include "renderer/r_local.h"
#include "shared/bspfile.h"

// Loads a map's overlay into the one global record ovl, which the other overlay code reads.
// OVL_Begin drops the previous overlay, derives the file name and calls Read, which runs the
// stages in a fixed order. A stage that fails stores its cause with OVL_Fail and returns 0; that
// travels up to OVL_Begin, where OVL_Refuse reports it and empties the record. Stages can
// therefore write into ovl as they go without undoing anything. Messages wait in ovl.pending until
// the next flush and outlive the clearing.
mapoverlay_t ovl;

namespace {
// Sizes in bytes, both limits themselves accepted; the upper one is 256 MiB.
constexpr size_t kMinFile = 20, kMaxFile = 268435456;

// The pending message is carried across the reset; otherwise the refusal that OVL_Refuse has just
// stored would vanish before being printed. This does not release the glTF data, so OVL_Free must
// do so first.
void ClearRecord()
{
    char pending[sizeof ovl.pending];
    std::memcpy(pending, ovl.pending, sizeof pending);
    ovl = mapoverlay_t{};
    std::memcpy(ovl.pending, pending, sizeof pending);
    // -1 marks values as not given, since 0 is a legal bloom strength, threshold or emissive.
    ovl.full_bright_page = -1;
    ovl.bloom_strength = ovl.bloom_threshold = ovl.bloom_radius = ovl.bloom_emissive = -1;
}

const char* NodeName(const cgltf_node* n) { return n && n->name && n->name[0] ? n->name : "(unnamed)"; }

// External buffers of the file: game paths beside the overlay only.
cgltf_result ReadFile(const cgltf_memory_options*, const cgltf_file_options*, const char* path, cgltf_size* size,
                      void** data)
{
    // cgltf passes the buffer's URI already joined to the overlay's directory, so the rules on
    // form and length apply to the whole path.
    if (!OVL_IsGamePath(path)) return cgltf_result_invalid_options;
    void* buffer = nullptr;
    const int length = ri.FS_ReadWhole(path, &buffer);
    // An empty file counts as missing, but its buffer still has to be returned.
    if (length <= 0 || !buffer) {
        if (buffer) ri.Z_Free(buffer);
        return cgltf_result_file_not_found;
    }
    // A nonzero size on entry is what cgltf expects. A longer file is accepted, a shorter one is
    // not, and the real length is reported back.
    if (*size && static_cast<cgltf_size>(length) < *size) {
        ri.Z_Free(buffer);
        return cgltf_result_data_too_short;
    }
    // cgltf releases this block through ReleaseFile, which calls free, so the data must move from
    // the engine's buffer to malloc memory.
    void* copy = std::malloc(static_cast<size_t>(length));
    if (!copy) R_OutOfMemory("OVL_ReadFile", static_cast<size_t>(length));
    std::memcpy(copy, buffer, static_cast<size_t>(length));
    ri.Z_Free(buffer);
    *size = static_cast<cgltf_size>(length);
    *data = copy;
    return cgltf_result_success;
}

void ReleaseFile(const cgltf_memory_options*, const cgltf_file_options*, void* data, cgltf_size) { std::free(data); }

// A number member of bloom: within its range.
int BloomMember(const char* key, const char* value)
{
    // Each row ties a key to its limits and to the field of ovl that receives the number, so a new
    // member needs only a row here and its name in the message below.
    struct Range {
        const char* key;
        float minimum, maximum;
        float* out;
    } ranges[] = {{"strength", 0, 4, &ovl.bloom_strength},
                  {"threshold", 0, 1, &ovl.bloom_threshold},
                  {"radius", 0.5f, 25, &ovl.bloom_radius},
                  {"emissive", 0, 16, &ovl.bloom_emissive}};
    for (const Range& r : ranges) {
        if (std::strcmp(key, r.key) != 0) continue;
        if (!OVL_JsonNumber(value, r.out, r.minimum, r.maximum))
            return OVL_Fail("asset.extras.drovack.bloom.%s must be a number %g..%g", key, static_cast<double>(r.minimum),
                            static_cast<double>(r.maximum));
        return 1;
    }
    return OVL_Fail("unknown key asset.extras.drovack.bloom.%s (strength, threshold, radius, emissive)", key);
}

// Sets fog_mode to 2 for the word "off" and to 1 for an object with its own colour and density.
// Returns 0 with the reason set for anything else.
int Fog(const char* value)
{
    char word[8];
    // Any other string goes on to the brace test below and is refused there.
    if (*value == '"' && Gltf_JsonUnescape(value, word, sizeof word) >= 0 && !std::strcmp(word, "off")) {
        ovl.fog_mode = 2;
        return 1;
    }
    if (*value != '{')
        return OVL_Fail("asset.extras.drovack.fog must be \"off\" or {\"color\": [r, g, b], \"density\": d}");
    // Set before the members are checked, which does no harm because a failure clears the whole
    // record.
    ovl.fog_mode = 1;
    bool colour = false, density = false;
    const char* cursor = value;
    char key[64];
    const char* v = nullptr;
    while (OVL_JsonNextMember(&cursor, key, sizeof key, &v)) {
        if (!std::strcmp(key, "color")) {
            if (!OVL_JsonNumbers(v, ovl.fog_colour, 0, 3, 1))
                return OVL_Fail("asset.extras.drovack.fog.color must be an array of 3 numbers 0..1");
            colour = true;
        } else if (!std::strcmp(key, "density")) {
            if (!OVL_JsonNumber(v, &ovl.fog_density, 0, 1))
                return OVL_Fail("asset.extras.drovack.fog.density must be a number 0..1 (per unit of distance; 0.001 "
                                "is a light haze)");
            density = true;
        } else {
            return OVL_Fail("unknown key asset.extras.drovack.fog.%s", key);
        }
    }
    // Members may come in either order, but an empty object or one with a single member ends here.
    if (!colour || !density)
        return OVL_Fail("asset.extras.drovack.fog needs both color and density (or the value \"off\")");
    return 1;
}

// Only map_sha256 is required; units, fog and bloom may be left out. An unknown key refuses the
// file, so a misspelt setting is reported rather than silently lost.
int AssetExtras(const cgltf_data* data, char sha[65])
{
    bool not_object = false;
    const char* object = OVL_ExtrasObject(data->asset.extras.data, &not_object);
    // An empty string means the key has not been seen, which the last check relies on.
    sha[0] = '\0';
    if (!object) return OVL_Fail("asset.extras.drovack.map_sha256 is missing");
    const char* cursor = object;
    char key[64];
    const char* value = nullptr;
    while (OVL_JsonNextMember(&cursor, key, sizeof key, &value)) {
        if (!std::strcmp(key, "map_sha256")) {
            // Only the length is tested here; 64 characters that are not the right digits fail the
            // comparison in Read.
            if (Gltf_JsonUnescape(value, sha, 65) != 64)
                return OVL_Fail("asset.extras.drovack.map_sha256 is not 64 hexadecimal digits");
        } else if (!std::strcmp(key, "units")) {
            char units[16];
            if (Gltf_JsonUnescape(value, units, sizeof units) < 0 || std::strcmp(units, "drovack") != 0)
                return OVL_Fail("asset.extras.drovack.units must be \"drovack\" (the file is in Drovack units)");
        } else if (!std::strcmp(key, "fog")) {
            if (!Fog(value)) return 0;
        } else if (!std::strcmp(key, "bloom")) {
            if (*value != '{')
                return OVL_Fail("asset.extras.drovack.bloom must be an object {\"strength\": s, \"threshold\": t, "
                                "\"radius\": r} (members optional)");
            const char* inner = value;
            char k[64];
            const char* v = nullptr;
            while (OVL_JsonNextMember(&inner, k, sizeof k, &v))
                if (!BloomMember(k, v)) return 0;
            // Set even for an empty object; members not named keep their -1.
            ovl.bloom_given = true;
        } else {
            return OVL_Fail("unknown key asset.extras.drovack.%s", key);
        }
    }
    if (!sha[0]) return OVL_Fail("asset.extras.drovack.map_sha256 is missing");
    return 1;
}

// Decides about required extensions in Read. One that is merely used and not named here is noted
// through OVL_Ignore instead.
bool Supported(const char* name)
{
    return name && (!std::strcmp(name, "KHR_lights_punctual") || !std::strcmp(name, "KHR_materials_emissive_strength"));
}

// glTF's Y-up axes to the game's Z-up ones.
void ToGame(const float in[3], float out[3])
{
    // Copied first so that in and out may be the same array. glTF's up (0, 1, 0) becomes (0, 0,
    // 1), and its forward (0, 0, -1) becomes (0, 1, 0).
    const float x = in[0], y = in[1], z = in[2];
    out[0] = x;
    out[1] = -z;
    out[2] = y;
}

// Adds one lamp per node that carries a light, so a light shared by two nodes gives two. Unusable
// lights are passed over and do not refuse the file.
void Lights(const cgltf_data* data)
{
    for (cgltf_size i = 0; i < data->nodes_count; i++) {
        const cgltf_node* n = &data->nodes[i];
        const cgltf_light* l = n->light;
        // Written as a negated range test so that a NaN intensity is dropped as well.
        if (!l || !(l->intensity >= 0 && l->intensity < 1e12f)) continue;
        ovllight_t out{};
        // The kinds are 1 for point, 2 for spot and 3 for directional. The continue in the default
        // case skips the node, not just the switch.
        switch (l->type) {
        case cgltf_light_type_point: out.kind = 1; break;
        case cgltf_light_type_spot: out.kind = 2; break;
        case cgltf_light_type_directional: out.kind = 3; break;
        default: continue;
        }
        float m[16];
        cgltf_node_transform_world(n, m);
        // The matrix is stored by columns: elements 12 to 14 are the position and 8 to 10 the
        // local Z axis. glTF lights shine along local -Z, hence the signs.
        const float t[3] = {m[12], m[13], m[14]}, axis[3] = {-m[8], -m[9], -m[10]};
        ToGame(t, out.position);
        ToGame(axis, out.direction);
        const float len = std::sqrt(out.direction[0] * out.direction[0] + out.direction[1] * out.direction[1] +
                                    out.direction[2] * out.direction[2]);
        // A node scaled to nothing has no direction to normalise; the negated test catches NaN
        // too. This drops point lights as well.
        if (!(len >= 1e-6f)) continue;
        for (int k = 0; k < 3; k++) {
            out.direction[k] /= len;
            // Negative colour components become 0. White at intensity 683 gives 1 in each channel.
            out.colour[k] = std::max(0.0f, l->color[k]) * l->intensity / 683.0f;
        }
        // 0 stands for unlimited, as OVL_AssignWaterLights reads it; directional lights always get
        // it.
        out.range = out.kind != 3 && l->range > 0 ? l->range : 0;
        if (out.kind == 2) {
            // Cosine times scale plus offset is 0 at the outer cone and 1 at the inner one. Inner
            // 0 and outer 60 degrees give scale 1 / (1 - 0.5) = 2 and offset -1. The floor of
            // 0.001 avoids a division by zero when the cones are equal.
            out.spot_scale = 1.0f / std::max(0.001f, std::cos(l->spot_inner_cone_angle) - std::cos(l->spot_outer_cone_angle));
            out.spot_offset = -std::cos(l->spot_outer_cone_angle) * out.spot_scale;
        }
        ovl.lights.push_back(out);
    }
}

// Little-endian 32-bit word of the map file.
uint32_t Word(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// A node without a mesh may hold only drip, while drip on a node with a mesh is refused. Other
// keys on meshed nodes are left alone here.
int Nodes(const cgltf_data* data)
{
    for (cgltf_size i = 0; i < data->nodes_count; i++) {
        const cgltf_node* n = &data->nodes[i];
        if (!n->extras.data) continue;
        bool not_object = false;
        const char* object = OVL_ExtrasObject(n->extras.data, &not_object);
        if (n->mesh) {
            if (!object) continue;   // the piece reader checks its keys
            const char* cursor = object;
            char key[64];
            const char* value = nullptr;
            while (OVL_JsonNextMember(&cursor, key, sizeof key, &value))
                if (!std::strcmp(key, "drip"))
                    return OVL_Fail("piece '%s': extras.drovack.drip goes on an empty node (no mesh), not on a piece",
                                    NodeName(n));
            continue;
        }
        if (not_object) return OVL_Fail("node '%s': extras.drovack is not an object", NodeName(n));
        if (!object) continue;
        const char* cursor = object;
        char key[64];
        const char* value = nullptr;
        while (OVL_JsonNextMember(&cursor, key, sizeof key, &value)) {
            if (std::strcmp(key, "drip") != 0)
                return OVL_Fail("node '%s': unknown key extras.drovack.%s (a node without a mesh takes only drip)",
                                NodeName(n), key);
            if (!OVL_Drips(n, NodeName(n), value)) return 0;
        }
    }
    return 1;
}

// glTF places every accessor at a multiple of its component's size; the reader's loads (the
// validation's index bounds included) rely on it, so a file that breaks it is refused first.
bool AlignedAt(const cgltf_buffer_view* view, cgltf_size offset, cgltf_size size, cgltf_size stride)
{
    // With no loaded data or no component size there is nothing to measure, so the accessor passes
    // here and is left to the validation.
    if (!view || !view->buffer || !view->buffer->data || size == 0) return true;
    // The real address is tested, not just the offsets, because that is where the load happens.
    // The stride must be a multiple too: 4-byte floats starting at 8 with stride 14 would put the
    // second element at 22.
    const uintptr_t at = reinterpret_cast<uintptr_t>(view->buffer->data) + view->offset + offset;
    return at % size == 0 && stride % size == 0;
}

int Aligned(const cgltf_data* data)
{
    for (cgltf_size i = 0; i < data->accessors_count; i++) {
        const cgltf_accessor& a = data->accessors[i];
        const cgltf_size size = cgltf_component_size(a.component_type);
        bool good = AlignedAt(a.buffer_view, a.offset, size, a.buffer_view ? a.buffer_view->stride : 0);
        // Sparse indices and values are tightly packed, so they are checked with stride 0.
        if (a.is_sparse) {
            good = good && AlignedAt(a.sparse.indices_buffer_view, a.sparse.indices_byte_offset,
                                     cgltf_component_size(a.sparse.indices_component_type), 0);
            good = good && AlignedAt(a.sparse.values_buffer_view, a.sparse.values_byte_offset, size, 0);
        }
        if (!good) return OVL_Fail("accessor %d is not aligned to the size of its components", static_cast<int>(i));
    }
    return 1;
}

// Returns 2 when the overlay is read, 1 when there is no file and 0 when it must be refused, with
// the cause in ovl.reason.
int Read(const uint8_t* map_bytes, size_t map_length, bool extended)
{
    void* buffer = nullptr;
    const int length = ri.FS_ReadWhole(ovl.file_name, &buffer);
    if (!buffer) return 1;
    // The minimum is cast to int so that a negative length fails the first test before the second
    // casts it to unsigned.
    if (length < static_cast<int>(kMinFile) || static_cast<size_t>(length) > kMaxFile) {
        ri.Z_Free(buffer);
        return OVL_Fail("file size %d not acceptable", length);
    }
    // The parsed data points into these bytes for the binary chunk, so ovl.bytes must stay
    // unchanged for as long as ovl.gltf exists.
    ovl.bytes.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    ri.Z_Free(buffer);
    cgltf_options options{};
    // With the type fixed, cgltf refuses glTF in its plain JSON form.
    options.type = cgltf_file_type_glb;
    options.file.read = ReadFile;
    options.file.release = ReleaseFile;
    cgltf_data* data = nullptr;
    cgltf_result result = cgltf_parse(&options, ovl.bytes.data(), ovl.bytes.size(), &data);
    if (result == cgltf_result_success) {
        // Stored at once so that OVL_Free releases it whichever later step fails.
        ovl.gltf = data;
        result = cgltf_load_buffers(&options, data, ovl.file_name);
    }
    // Must come after the buffers are loaded, since it looks at their addresses, and before
    // cgltf_validate, which reads indices through them.
    if (result == cgltf_result_success && !Aligned(data)) return 0;
    if (result == cgltf_result_success) result = cgltf_validate(data);
    if (result != cgltf_result_success)
        return OVL_Fail("not a valid glTF binary (cgltf error %d)", static_cast<int>(result));

    char sha[65];
    if (!AssetExtras(data, sha)) return 0;
    char digest[65];
    OVL_Sha256Hex(map_bytes, map_length, digest);
    // The comparison is exact, so the file's digits must use the same letter case as
    // OVL_Sha256Hex.
    if (std::strcmp(sha, digest) != 0)
        return OVL_Fail("made for another version of the map (map_sha256 %.16s..., the map is %.16s...)", sha, digest);
    for (cgltf_size i = 0; i < data->extensions_required_count; i++) {
        const char* name = data->extensions_required[i];
        if (!Supported(name)) return OVL_Fail("required extension %s is not supported", name ? name : "?");
    }
    // Extensions that are used but not required are only noted, except instancing, which refuses
    // the file even here.
    for (cgltf_size i = 0; i < data->extensions_used_count; i++) {
        const char* name = data->extensions_used[i];
        if (name && !std::strcmp(name, "EXT_mesh_gpu_instancing"))
            return OVL_Fail("EXT_mesh_gpu_instancing is not supported yet");
        if (!Supported(name)) OVL_Ignore(name ? name : "?");
    }
    ovl.lights_declared = static_cast<int>(data->lights_count);
    Lights(data);
    // The map's header was checked by the loader only after this; its lumps are read here
    // only where they lie inside the file.
    const size_t faces_lump = 8 + LUMP_FACES * 8, models_lump = 8 + LUMP_MODELS * 8;
    uint32_t faces_length = 0, models_length = 0;
    if (map_length >= BSP_HEADER_SIZE) {
        faces_length = Word(map_bytes + faces_lump + 4);
        models_length = Word(map_bytes + models_lump + 4);
        // The length is compared with what remains after the offset, as adding the two could wrap;
        // the first test keeps the subtraction from going below zero. In a map of 1000 bytes with
        // offset 900, length 100 is kept and 101 becomes 0.
        if (Word(map_bytes + faces_lump) > map_length || faces_length > map_length - Word(map_bytes + faces_lump))
            faces_length = 0;
        if (Word(map_bytes + models_lump) > map_length || models_length > map_length - Word(map_bytes + models_lump))
            models_length = 0;
    }
    // A face record takes 28 bytes in an extended map and 20 otherwise: 2800 bytes are 100 or 140
    // faces.
    ovl.map_faces = static_cast<int>(faces_length / (extended ? 28 : 20));
    // A map shorter than its header, or a lump outside the file, also ends here because its length
    // was left or set to 0.
    if (models_length < 48) return OVL_Fail("the map has no models lump");
    if (!Nodes(data)) return 0;
    if (!OVL_Materials() || !OVL_Pieces(map_bytes, map_length, extended)) return 0;
    // A sorted copy without duplicates; ovl.hidden itself keeps its order.
    ovl.hidden_sorted = ovl.hidden;
    std::sort(ovl.hidden_sorted.begin(), ovl.hidden_sorted.end());
    ovl.hidden_sorted.erase(std::unique(ovl.hidden_sorted.begin(), ovl.hidden_sorted.end()), ovl.hidden_sorted.end());
    return 2;
}
}  // namespace

// Always returns 0, so a reader can report and fail in one return statement. A later call replaces
// the earlier reason.
int OVL_Fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(ovl.reason, sizeof ovl.reason, format, args);
    va_end(args);
    return 0;
}

void OVL_FlushPrint()
{
    if (!ovl.pending[0]) return;
    // The text goes through "%s" so that a percent sign in it is not taken as a format. Without
    // the log function the plain print is used.
    if (ri.VID_RefLogText)
        ri.VID_RefLogText(LOG_AREA_MAP, LOG_LEVEL_WARN, "%s", ovl.pending);
    else
        ri.VID_RefPrint(PRINT_ALL, "%s", ovl.pending);
    ovl.pending[0] = '\0';
}

// Holds the message back rather than printing it; it appears at the next OVL_Print or
// OVL_FlushPrint. There is room for one, so the previous message is flushed first.
void OVL_Print(const char* format, ...)
{
    OVL_FlushPrint();
    va_list args;
    va_start(args, format);
    std::vsnprintf(ovl.pending, sizeof ovl.pending, format, args);
    va_end(args);
    const size_t n = std::strlen(ovl.pending);
    // Makes sure the message ends in a newline. An empty one becomes just the newline, and one
    // that fills the buffer gives up its last character for it.
    if (n == 0 || ovl.pending[n - 1] != '\n') {
        if (n + 1 < sizeof ovl.pending) {
            ovl.pending[n] = '\n';
            ovl.pending[n + 1] = '\0';
        } else {
            ovl.pending[n - 1] = '\n';
        }
    }
}

// The glTF data goes before the record, because ClearRecord drops the bytes it points into. The
// pending message survives.
void OVL_Free()
{
    if (ovl.gltf) cgltf_free(static_cast<cgltf_data*>(ovl.gltf));
    ovl.gltf = nullptr;
    OVL_ClearPages();
    ClearRecord();
}

void OVL_Refuse()
{
    // Printed first, as the names and the reason live in the record that OVL_Free empties.
    OVL_Print("map overlay: %s refused for %s: %s; the map draws as 1999\n", ovl.file_name, ovl.map_name, ovl.reason);
    OVL_Free();
}

// Accepts relative paths of at most 63 characters. Refusing colons shuts out drive letters and URI
// schemes, and two dots in a row are refused anywhere, even inside a name such as a..b.png.
int OVL_IsGamePath(const char* text)
{
    if (!text || !text[0] || text[0] == '/' || std::strchr(text, '\\') || std::strchr(text, ':') ||
        std::strstr(text, ".."))
        return 0;
    return std::strlen(text) < 64;
}

void OVL_Ignore(const char* item)
{
    // The test is for a substring, so an item whose text already appears in the list is not added
    // again. A full list cuts off what no longer fits.
    if (std::strstr(ovl.ignored, item)) return;
    const size_t have = std::strlen(ovl.ignored);
    std::snprintf(ovl.ignored + have, sizeof ovl.ignored - have, "%s%s", have ? ", " : "", item);
}

// Called with the map's raw bytes. The old overlay is dropped before any check, so a map without
// an overlay, or r_overlay at 0, leaves none behind.
void OVL_Begin(const char* map_name, const uint8_t* map_bytes, size_t map_length, bool extended)
{
    OVL_FlushPrint();
    OVL_Free();
    std::snprintf(ovl.map_name, sizeof ovl.map_name, "%s", map_name ? map_name : "");
    const cvar_t* on = ri.Cvar_FindOrCreate("r_overlay", "1", 1);
    if (on && on->value == 0) return;
    const size_t n = std::strlen(ovl.map_name);
    // At least one character must precede .bsp, in either letter case. The suffix swap adds 8
    // characters, so the longest name, 55, becomes 63.
    if (n < 5 || n > 55 || strcasecmp(ovl.map_name + n - 4, ".bsp") != 0 || !map_bytes) return;
    // maps/base.bsp gives maps/base.overlay.glb.
    std::snprintf(ovl.file_name, sizeof ovl.file_name, "%.*s.overlay.glb", static_cast<int>(n - 4), ovl.map_name);
    if (ri.FS_FileSource(ovl.file_name) < 0) {
        ovl.file_name[0] = '\0';
        return;
    }
    // A higher rank means a higher priority. With the map at 2 and the overlay at 1, the overlay
    // was made for a map that has since been replaced in the search order, so it is ignored; equal
    // ranks are accepted.
    const int map_rank = ri.FS_FileSource(ovl.map_name), rank = ri.FS_FileSource(ovl.file_name);
    if (map_rank >= 0 && rank < map_rank) {
        OVL_Print("map overlay: %s ignored: %s comes from a higher-priority game directory\n", ovl.file_name,
                  ovl.map_name);
        OVL_Free();
        return;
    }
    const int read = Read(map_bytes, map_length, extended);
    if (read == 0) {
        OVL_Refuse();
        return;
    }
    if (read == 2) ovl.model = nullptr;   // the owner is set once the world's surfaces exist
    // Stays false when Read found no file, and no message is given for that.
    ovl.active = read == 2;
}
