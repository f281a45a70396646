// The overlay's pieces: every mesh node's keys (hidden faces, lightmaps and their styles), its
// triangles with both texture coordinate sets, and the Radiance HDR lightmap files grouped
// into pages. The map file's lumps are read only where they lie inside the file.
#include <cgltf.h>
#include <mikktspace.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

#include "renderer/overlays/ovl_hdr.h"
#include "renderer/overlays/ovl_json.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/r_local.h"
#include "shared/bspfile.h"

namespace {
// Bound on each game-space coordinate of a placed vertex, on both sides of zero and exclusive.
constexpr float kMaxUnits = 65536;

// Reads a little-endian 32-bit value byte by byte, so it works at any alignment and on any host.
// The top byte is widened first because shifting a value of 128 or more by 24 would overflow an
// int.
uint32_t Word(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// A lump of the map file, bounded by the file: its bytes and length (0 when it lies outside).
struct lump_view_t {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};
// Looks up a lump in the map header's directory, where each entry is an offset and a length after
// the first 8 bytes. A missing or short map, or a lump that reaches past the end, gives an empty
// view, so callers need to check just the length.
lump_view_t MapLump(const uint8_t* map, size_t length, int lump)
{
    lump_view_t out;
    if (!map || length < BSP_HEADER_SIZE) return out;
    const uint32_t offset = Word(map + 8 + lump * 8), size = Word(map + 12 + lump * 8);
    // The offset is tested first so that the subtraction cannot wrap, and nothing is added that
    // could overflow. With a file of 1000 bytes, offset 900 and size 200 fail, since 200 is more
    // than the 100 left.
    if (offset > length || size > length - offset) return out;
    out.bytes = map + offset;
    out.length = size;
    return out;
}

// The lumps the hide_faces checks need, filled once by OVL_Pieces. The views point into the
// caller's map bytes and do not own them.
struct map_view_t {
    lump_view_t faces, texinfo, models;
    size_t face_record;
    int world_first, world_count;   // the world model's faces
};

// The texture-info flags of a face; -1 when its record or texture info lies outside its lump.
int FaceFlags(const map_view_t& map, int face, bool extended)
{
    const size_t at = static_cast<size_t>(face) * map.face_record;
    // The whole record must fit, not just its start: with 20-byte records, face 3 begins at 60 and
    // needs a lump of at least 80 bytes.
    if (at + map.face_record > map.faces.length) return -1;
    const uint8_t* r = map.faces.bytes + at;
    // The extended format keeps the texture info index as 32 bits at byte 16, the standard one as
    // 16 bits at byte 10. Both are read as signed, so a negative index is caught by the next test.
    const int32_t texinfo = extended ? static_cast<int32_t>(Word(r + 16)) : static_cast<int16_t>(r[10] | (r[11] << 8));
    // 76 is the size of a texture info record, with its flags at byte 32. Dividing the length
    // rounds down, so a partial record at the end does not count.
    if (texinfo < 0 || static_cast<size_t>(texinfo) >= map.texinfo.length / 76) return -1;
    return static_cast<int>(Word(map.texinfo.bytes + static_cast<size_t>(texinfo) * 76 + 32));
}

const char* PieceName(const cgltf_node* n) { return n->name && n->name[0] ? n->name : "(unnamed)"; }

// True when at least one primitive of the node's mesh has a water material. It reads
// ovl.materials, so OVL_Materials must have run. A primitive without a material is passed over
// here and refused later by Primitive.
bool WaterPiece(const cgltf_node* n, const cgltf_data* data)
{
    for (cgltf_size p = 0; p < n->mesh->primitives_count; p++) {
        const cgltf_material* m = n->mesh->primitives[p].material;
        if (m && ovl.materials[static_cast<size_t>(m - data->materials)].water) return true;
    }
    return false;
}

// Checks each listed face against the map and appends it to ovl.hidden. The piece keeps no list of
// its own: its faces are the hidden_count entries from first_hidden on, so nothing else may be
// appended to ovl.hidden while the piece's keys are read.
int HideFaces(const cgltf_node* n, const cgltf_data* data, ovlpiece_t& piece, const map_view_t& map, bool extended,
              const char* value)
{
    const char* name = piece.name;
    if (*value != '[') return OVL_Fail("piece '%s': hide_faces is not an array", name);
    const bool water = WaterPiece(n, data);
    const char* cursor = value;
    const char* e = nullptr;
    while (Gltf_JsonNextElement(&cursor, &e)) {
        float f = 0;
        if (!OVL_JsonNumber(e, &f, -1e9f, 1e9f) || f != std::floor(f))
            return OVL_Fail("piece '%s': hide_faces holds a value that is not an integer", name);
        const int face = static_cast<int>(f);
        // The range is checked before the record is read. ovl.map_faces must be set by this time.
        if (face < 0 || face >= ovl.map_faces)
            return OVL_Fail("piece '%s': hide_faces: face %d is out of range (0..%d)", name, face, ovl.map_faces - 1);
        // The world model owns one run of faces. With first 0 and count 500, face 499 is accepted
        // and face 500 belongs to another model.
        if (face < map.world_first || face >= map.world_first + map.world_count)
            return OVL_Fail("piece '%s': hide_faces: face %d belongs to an inline model (doors, lifts: not in this "
                            "version)",
                            name, face);
        const int flags = FaceFlags(map, face, extended);
        if (flags < 0) return OVL_Fail("piece '%s': hide_faces: face %d has no texture info in the map", name, face);
        if (flags & SURF_SKY)
            return OVL_Fail("piece '%s': hide_faces: face %d is sky (sky faces cannot be hidden)", name, face);
        // Warped and translucent faces may be hidden just by a piece that brings water of its own.
        // They are counted apart in ovl.hidden_water, as well as being added to the common list.
        if (flags & (SURF_WARP | SURF_TRANS33 | SURF_TRANS66)) {
            if (!water)
                return OVL_Fail("piece '%s': hide_faces: face %d is water or translucent (only a piece with a water "
                                "material may hide it)",
                                name, face);
            ovl.hidden_water++;
        }
        ovl.hidden.push_back(face);
        piece.hidden_count++;
    }
    return 1;
}

// Reads up to four {style, path} entries into the piece's style slots and the matching path slots.
// No lightmap is loaded here, because PieceKeys must first compare the first path with the
// lightmap key, which may come later in the object.
int Styles(ovlpiece_t& piece, const char* value, int files[4], char paths[4][64])
{
    const char* name = piece.name;
    if (*value != '[') return OVL_Fail("piece '%s': lightmap_styles is not an array", name);
    const char* cursor = value;
    const char* e = nullptr;
    int n = 0;
    while (Gltf_JsonNextElement(&cursor, &e)) {
        // Tested before the slot is touched, so a fifth entry cannot write past the four-element
        // arrays.
        if (n == 4) return OVL_Fail("piece '%s': more than 4 lightmap_styles", name);
        if (*e != '{') return OVL_Fail("piece '%s': lightmap_styles holds a value that is not an object", name);
        const char* inner = e;
        char key[64];
        const char* v = nullptr;
        float style = -1;
        bool has_style = false;
        paths[n][0] = '\0';
        while (OVL_JsonNextMember(&inner, key, sizeof key, &v)) {
            if (!std::strcmp(key, "style")) {
                // 254 is the upper limit because PieceKeys fills the unused style slots with 255.
                if (!OVL_JsonNumber(v, &style, 0, 254) || style != std::floor(style))
                    return OVL_Fail("piece '%s': lightmap_styles: style is not an integer 0..254", name);
                has_style = true;
            } else if (!std::strcmp(key, "path")) {
                if (Gltf_JsonUnescape(v, paths[n], 64) < 0)
                    return OVL_Fail("piece '%s': lightmap_styles: path is not a string", name);
            } else {
                return OVL_Fail("piece '%s': lightmap_styles: unknown key %s", name, key);
            }
        }
        // The path was cleared before the walk, so an entry without a path and one with an empty
        // path look the same here, and both are refused.
        if (!has_style || !paths[n][0]) return OVL_Fail("piece '%s': lightmap_styles: an entry without style or path", name);
        // Compares with the entries already stored, so each style appears once per piece; styles
        // 0, 5, 0 fail at the third entry.
        for (int k = 0; k < n; k++)
            if (piece.styles[k] == static_cast<uint8_t>(style))
                return OVL_Fail("piece '%s': lightmap_styles: style %d twice", name, static_cast<int>(style));
        piece.styles[n] = static_cast<uint8_t>(style);
        files[n] = -1;
        n++;
    }
    piece.style_count = n;
    return n == 0 ? OVL_Fail("piece '%s': lightmap_styles is empty", name) : 1;
}

// Reads a mesh node's extras, then loads its lightmaps and finds its page. Loading waits until the
// walk is over, since lightmap and lightmap_styles depend on each other and may come in either
// order. Returns 0 on the first failure.
int PieceKeys(const cgltf_node* n, const cgltf_data* data, ovlpiece_t& piece, const map_view_t& map, bool extended)
{
    const char* name = piece.name;
    piece.styles[0] = 0;
    // Without lightmap_styles the piece has the single style 0, and 255 marks the three empty
    // slots.
    piece.styles[1] = piece.styles[2] = piece.styles[3] = 255;
    piece.style_count = 1;
    piece.first_hidden = static_cast<int>(ovl.hidden.size());
    int files[4] = {-1, -1, -1, -1};
    char lightmap[64] = "";
    char paths[4][64] = {};
    bool styles_given = false;
    bool not_object = false;
    const char* object = OVL_ExtrasObject(n->extras.data, &not_object);
    if (not_object) return OVL_Fail("piece '%s': extras.drovack is not an object", name);
    const char* cursor = object;
    char key[64];
    const char* v = nullptr;
    while (object && OVL_JsonNextMember(&cursor, key, sizeof key, &v)) {
        if (!std::strcmp(key, "hide_faces")) {
            if (!HideFaces(n, data, piece, map, extended, v)) return 0;
        } else if (!std::strcmp(key, "lightmap")) {
            if (Gltf_JsonUnescape(v, lightmap, sizeof lightmap) < 0)
                return OVL_Fail("piece '%s': lightmap is not a string (or too long)", name);
        } else if (!std::strcmp(key, "lightmap_styles")) {
            if (!Styles(piece, v, files, paths)) return 0;
            styles_given = true;
        } else if (!std::strcmp(key, "free")) {
            int flag = 0;
            if (!Gltf_JsonBool(v, &flag)) return OVL_Fail("piece '%s': free is not a boolean", name);
        } else if (!std::strcmp(key, "bmodel")) {
            return OVL_Fail("piece '%s': bmodel (pieces on doors and lifts) is not supported in this version", name);
        } else {
            return OVL_Fail("piece '%s': unknown key extras.drovack.%s", name, key);
        }
    }
    if (styles_given) {
        if (!lightmap[0]) return OVL_Fail("piece '%s': lightmap_styles without lightmap", name);
        // Slot 0 has to name the same file as the lightmap key, by exact comparison, so the two
        // keys cannot disagree about the main lightmap.
        if (std::strcmp(paths[0], lightmap) != 0)
            return OVL_Fail("piece '%s': lightmap_styles[0].path is not the lightmap (%s)", name, lightmap);
        // Slots beyond style_count stay at -1, which OVL_LightmapPage takes as empty.
        for (int i = 0; i < piece.style_count; i++)
            if ((files[i] = OVL_LoadLightmap(paths[i])) < 0) return 0;
    } else if (lightmap[0]) {
        if ((files[0] = OVL_LoadLightmap(lightmap)) < 0) return 0;
    }
    // A piece without a lightmap, or with an empty name, has all four files at -1 and asks for the
    // full-bright page instead.
    piece.lightmap = lightmap[0] != '\0';
    piece.page = OVL_LightmapPage(files, !piece.lightmap);
    return piece.page >= 0;
}

// Multiplies by a column-major 4 x 4 matrix. With w = 1 the translation in m[12] to m[14] applies,
// as a point needs; with w = 0 it drops out, as a direction such as a tangent needs.
void Mul3(const float m[16], const float in[3], float w, float out[3])
{
    for (int r = 0; r < 3; r++) out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r] * w;
}

// Appends one finished triangle, already in game axes and winding, to ovl.tris. Without a frame
// the triangle's frame stays zeroed.
void AddTri(const float pos[3][3], const float st[3][2], const float lm[3][2], int piece, int material,
            const float frame[3][7])
{
    ovltri_t t{};
    if (frame) std::memcpy(t.frame, frame, sizeof t.frame);
    std::memcpy(t.pos, pos, sizeof t.pos);
    std::memcpy(t.st, st, sizeof t.st);
    std::memcpy(t.lm, lm, sizeof t.lm);
    t.piece = piece;
    t.material = material;
    t.host = -1;
    float a[3], b[3];
    for (int k = 0; k < 3; k++) {
        a[k] = pos[1][k] - pos[0][k];
        b[k] = pos[2][k] - pos[0][k];
    }
    // The cross product of two edges, whose length is twice the triangle's area. It is taken in
    // double because the differences of two large float products would lose a thin triangle's
    // small area.
    const double c[3] = {static_cast<double>(a[1]) * b[2] - static_cast<double>(a[2]) * b[1],
                         static_cast<double>(a[2]) * b[0] - static_cast<double>(a[0]) * b[2],
                         static_cast<double>(a[0]) * b[1] - static_cast<double>(a[1]) * b[0]};
    // Compares the squared length, so the limit is a cross product of 0.0001, or an area of
    // 0.00005 square units. Such triangles are still stored and marked; OVL_Pieces compares their
    // count with the total at the end.
    t.degenerate = c[0] * c[0] + c[1] * c[1] + c[2] * c[2] < 1e-8;
    if (t.degenerate) ovl.degenerate_tris++;
    ovl.tris.push_back(t);
}

// Scales a vector to length 1 in place. One too short to have a direction becomes (0, 0, 1), so
// there is no division by zero; the inverted test sends a NaN length the same way.
void Normalise(float v[3])
{
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(len > 1e-12f)) {
        v[0] = v[1] = 0;
        v[2] = 1;
        return;
    }
    for (int k = 0; k < 3; k++) v[k] /= len;
}

// A normal into the game's axes: through the node's normal matrix (the cofactors of its 3 x 3
// part, signed by its determinant), then turned and normalised.
void TransformNormal(const float m[16], bool identity, const float in[3], float out[3])
{
    float v[3] = {in[0], in[1], in[2]};
    if (!identity) {
        // The matrix is column-major, so a, b, c are the first row. Cofactors are the inverse
        // transpose times the determinant, and as the result is normalised only the determinant's
        // sign matters. This keeps normals square to the surface under uneven scaling and needs no
        // division, even for a flattened node.
        const float a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], i = m[10];
        const float cof[3][3] = {{e * i - f * h, f * g - d * i, d * h - e * g},
                                 {c * h - b * i, a * i - c * g, b * g - a * h},
                                 {b * f - c * e, c * d - a * f, a * e - b * d}};
        const float det = a * cof[0][0] + b * cof[0][1] + c * cof[0][2];
        const float sign = det < 0 ? -1.0f : 1.0f;
        for (int r = 0; r < 3; r++) v[r] = sign * (cof[r][0] * in[0] + cof[r][1] * in[1] + cof[r][2] * in[2]);
    }
    // glTF has y up and the game z, so (x, y, z) becomes (x, -z, y); glTF's up (0, 1, 0) turns
    // into (0, 0, 1). This is a pure rotation, so it leaves handedness alone. Primitive turns
    // positions and tangents the same way.
    out[0] = v[0];
    out[1] = -v[2];
    out[2] = v[1];
    Normalise(out);
}

// One primitive's corners (one per index) handed to MikkTSpace.
struct mikk_corners_t {
    std::vector<float> pos, nrm, st, tangent;   // 3, 3, 2 and 4 floats a corner
};
// Each triangle has three corners of two texture coordinates, hence six floats a face.
int MikkFaces(const SMikkTSpaceContext* c)
{
    return static_cast<int>(static_cast<const mikk_corners_t*>(c->m_pUserData)->st.size() / 6);
}
int MikkCorners(const SMikkTSpaceContext*, const int) { return 3; }
void MikkPosition(const SMikkTSpaceContext* c, float out[], const int face, const int corner)
{
    std::memcpy(out, &static_cast<const mikk_corners_t*>(c->m_pUserData)->pos[(face * 3 + corner) * 3], 3 * sizeof(float));
}
void MikkNormal(const SMikkTSpaceContext* c, float out[], const int face, const int corner)
{
    std::memcpy(out, &static_cast<const mikk_corners_t*>(c->m_pUserData)->nrm[(face * 3 + corner) * 3], 3 * sizeof(float));
}
void MikkTexcoord(const SMikkTSpaceContext* c, float out[], const int face, const int corner)
{
    const float* st = &static_cast<const mikk_corners_t*>(c->m_pUserData)->st[(face * 3 + corner) * 2];
    out[0] = st[0];
    out[1] = 1 - st[1];   // glTF's t runs down the image
}
// MikkTSpace's result for one corner: the tangent's xyz and, as w, the side the bitangent lies on.
// w is stored as exactly 1 or -1, which leaves 0 free to mean no tangent.
void MikkSet(const SMikkTSpaceContext* c, const float tangent[], const float sign, const int face, const int corner)
{
    float* out = &static_cast<mikk_corners_t*>(c->m_pUserData)->tangent[(face * 3 + corner) * 4];
    std::memcpy(out, tangent, 3 * sizeof(float));
    out[3] = sign < 0 ? -1.0f : 1.0f;
}

// Finds an attribute by type and set number, so texcoord 1 is TEXCOORD_1. Null when the primitive
// does not have it.
const cgltf_accessor* Attribute(const cgltf_primitive& p, cgltf_attribute_type type, int index)
{
    for (cgltf_size i = 0; i < p.attributes_count; i++)
        if (p.attributes[i].type == type && p.attributes[i].index == index) return p.attributes[i].data;
    return nullptr;
}

// The shading frames of a normal-mapped primitive's corners, in its own space: the file's NORMAL
// (else the face's) and TANGENT, or tangents made by MikkTSpace; w = 0 where a triangle's texture
// coordinates enclose no area.
int Tangents(const cgltf_primitive& p, const char* name, const cgltf_accessor* position, const cgltf_accessor* st,
             cgltf_size count, std::vector<float>* frames)
{
    if (!st) return OVL_Fail("piece '%s': a normal-mapped material needs TEXCOORD_0", name);
    const cgltf_accessor* normal = Attribute(p, cgltf_attribute_type_normal, 0);
    const cgltf_accessor* tangent = Attribute(p, cgltf_attribute_type_tangent, 0);
    const unsigned positions = static_cast<unsigned>(position->count);
    if (normal && normal->count != position->count)
        return OVL_Fail("piece '%s': NORMAL has %u values, POSITION %u", name, static_cast<unsigned>(normal->count), positions);
    if (tangent && (tangent->type != cgltf_type_vec4 || tangent->component_type != cgltf_component_type_r_32f))
        return OVL_Fail("piece '%s': TANGENT is not VEC4 float", name);
    if (tangent && tangent->count != position->count)
        return OVL_Fail("piece '%s': TANGENT has %u values, POSITION %u", name, static_cast<unsigned>(tangent->count), positions);
    mikk_corners_t c;
    // These sizes come from the file, so a failed allocation is turned into a refusal of the
    // overlay. Without the catch the exception would leave through the loader.
    try {
        c.pos.resize(count * 3);
        c.nrm.resize(count * 3);
        c.st.resize(count * 2);
        c.tangent.assign(count * 4, 0.0f);
        frames->assign(count * 7, 0.0f);
    } catch (const std::bad_alloc&) {
        return OVL_Fail("piece '%s': %s", name, "out of memory for the tangent frames");
    }
    for (cgltf_size i = 0; i < count; i++) {
        // Corners are unrolled: corner i has its own copy of its vertex, even when triangles share
        // it. MikkTSpace takes its input this way, and a shared vertex may need different tangents
        // in different triangles.
        const cgltf_size v = p.indices ? cgltf_accessor_read_index(p.indices, i) : i;
        if (v >= position->count) return OVL_Fail("piece '%s': an index out of range", name);
        cgltf_accessor_read_float(position, v, &c.pos[i * 3], 3);
        cgltf_accessor_read_float(st, v, &c.st[i * 2], 2);
        if (normal) cgltf_accessor_read_float(normal, v, &c.nrm[i * 3], 3);
        // The tangent generator hashes positions into a grid by their range: every value it is
        // handed is finite and within a range whose width is finite too.
        for (int k = 0; k < 3; k++)
            if (!(std::fabs(c.pos[i * 3 + k]) < 1e30f))
                return OVL_Fail("piece '%s': a vertex outside +-65536 units", name);
        for (int k = 0; k < 2; k++)
            if (!std::isfinite(c.st[i * 2 + k]))
                return OVL_Fail("piece '%s': a texture coordinate that is not a finite number", name);
        for (int k = 0; k < 3; k++)
            if (!std::isfinite(c.nrm[i * 3 + k])) return OVL_Fail("piece '%s': a NORMAL that is not a finite number", name);
        if (tangent) {
            float* t = &c.tangent[i * 4];
            cgltf_accessor_read_float(tangent, v, t, 4);
            const double length = std::sqrt(static_cast<double>(t[0]) * t[0] + static_cast<double>(t[1]) * t[1] +
                                            static_cast<double>(t[2]) * t[2]);
            // Unit length is required within one percent, and w must be exactly 1 or -1. The
            // negated form also refuses a NaN length.
            if (!(length >= 0.99 && length <= 1.01) || (t[3] != 1 && t[3] != -1)) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "TANGENT of vertex %u has an xyz length of %g and w = %g (1 +- 0.01 and +-1 are required)",
                              static_cast<unsigned>(v), length, static_cast<double>(t[3]));
                return OVL_Fail("piece '%s': %s", name, text);
            }
        }
    }
    for (cgltf_size f = 0; f < count / 3; f++) {
        // Without NORMAL each triangle gets its own face normal on all three corners, which gives
        // flat shading. A triangle without area gets the (0, 0, 1) that Normalise falls back to.
        if (!normal) {
            const float* a = &c.pos[f * 9];
            float e1[3], e2[3], n[3];
            for (int k = 0; k < 3; k++) {
                e1[k] = a[3 + k] - a[k];
                e2[k] = a[6 + k] - a[k];
            }
            n[0] = e1[1] * e2[2] - e1[2] * e2[1];
            n[1] = e1[2] * e2[0] - e1[0] * e2[2];
            n[2] = e1[0] * e2[1] - e1[1] * e2[0];
            Normalise(n);
            for (int k = 0; k < 3; k++) std::memcpy(&c.nrm[(f * 3 + k) * 3], n, sizeof n);
        }
        // Floats 3, 7 and 11 of a triangle's twelve are the w of its three corners.
        if (tangent && (c.tangent[f * 12 + 3] != c.tangent[f * 12 + 7] || c.tangent[f * 12 + 3] != c.tangent[f * 12 + 11])) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "TANGENT: the corners of triangle %u have different handedness (w); glTF leaves its tangent "
                          "space undefined",
                          static_cast<unsigned>(f));
            return OVL_Fail("piece '%s': %s", name, text);
        }
    }
    if (tangent) {
        ovl.tangents_given += static_cast<int>(count);
    } else {
        std::vector<cgltf_size> flat;
        // Triangles whose texture coordinates enclose no area are noted before the generator runs,
        // as there is no direction to derive a tangent from. What MikkTSpace writes for them is
        // cleared afterwards.
        for (cgltf_size f = 0; f < count / 3; f++) {
            const float* t = &c.st[f * 6];
            const double cross = (static_cast<double>(t[2]) - t[0]) * (static_cast<double>(t[5]) - t[1]) -
                                 (static_cast<double>(t[4]) - t[0]) * (static_cast<double>(t[3]) - t[1]);
            if (std::fabs(cross) < 1e-14) flat.push_back(f);
        }
        // All corners at one point: no triangle has a tangent (and the grid would have no width).
        bool spread = false;
        for (cgltf_size i = 1; i < count && !spread; i++)
            for (int k = 0; k < 3 && !spread; k++) spread = c.pos[i * 3 + k] != c.pos[k];
        // The frames get their normals and a zero tangent with w = 0, and the generator is not
        // called. This also covers a primitive without corners.
        if (!spread) {
            ovl.tangents_generated += static_cast<int>(count);
            frames->assign(count * 7, 0.0f);
            for (cgltf_size i = 0; i < count; i++) std::memcpy(&(*frames)[i * 7], &c.nrm[i * 3], 3 * sizeof(float));
            return 1;
        }
        // The remaining callback is left null by the braces; the basic setter supplies all that is
        // kept, a tangent and a sign.
        SMikkTSpaceInterface callbacks{};
        callbacks.m_getNumFaces = MikkFaces;
        callbacks.m_getNumVerticesOfFace = MikkCorners;
        callbacks.m_getPosition = MikkPosition;
        callbacks.m_getNormal = MikkNormal;
        callbacks.m_getTexCoord = MikkTexcoord;
        callbacks.m_setTSpaceBasic = MikkSet;
        SMikkTSpaceContext context{&callbacks, &c};
        if (!genTangSpaceDefault(&context))
            return OVL_Fail("piece '%s': %s", name, "MikkTSpace could not generate the tangents (out of memory?)");
        // Clears twelve floats, the tangents of all three corners. Their w becomes 0, which
        // Primitive reads as a corner without a tangent.
        for (cgltf_size f : flat) std::memset(&c.tangent[f * 12], 0, 12 * sizeof(float));
        ovl.tangents_generated += static_cast<int>(count);
        ovl.tangents_cleared += static_cast<int>(flat.size());
    }
    // Packs each corner as seven floats: normal at 0, tangent at 3, sign at 6. Primitive relies on
    // this layout.
    for (cgltf_size i = 0; i < count; i++) {
        std::memcpy(&(*frames)[i * 7], &c.nrm[i * 3], 3 * sizeof(float));
        std::memcpy(&(*frames)[i * 7 + 3], &c.tangent[i * 4], 4 * sizeof(float));
    }
    return 1;
}

// Checks one primitive against its material and piece, then places its triangles in the game's
// space and hands them to AddTri. world is the node's matrix, identity skips it, and mirrors says
// that its determinant is negative. The piece and all materials must already be in ovl.
int Primitive(const cgltf_node* n, const cgltf_data* data, const cgltf_primitive& p, int piece_index,
              const float world[16], bool identity, bool mirrors)
{
    const ovlpiece_t& piece = ovl.pieces[static_cast<size_t>(piece_index)];
    const char* name = piece.name;
    if (p.type != cgltf_primitive_type_triangles) return OVL_Fail("piece '%s': a primitive that is not a triangle list", name);
    if (p.targets_count) return OVL_Fail("piece '%s': morph targets are not supported on an overlay", name);
    if (p.has_draco_mesh_compression) return OVL_Fail("piece '%s': Draco compression is not supported", name);
    if (!p.material) return OVL_Fail("piece '%s': a primitive without a material", name);
    const int material = static_cast<int>(p.material - data->materials);
    const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(material)];
    const cgltf_accessor* position = Attribute(p, cgltf_attribute_type_position, 0);
    const cgltf_accessor* st = Attribute(p, cgltf_attribute_type_texcoord, 0);
    const cgltf_accessor* lm = Attribute(p, cgltf_attribute_type_texcoord, 1);
    const bool needs_st = m.texture[0] || m.colour_image >= 0;
    if (!position || (needs_st && !st)) return OVL_Fail("piece '%s': a primitive without POSITION or TEXCOORD_0", name);
    // Unlit materials are let off because they do not use the piece's lightmap; their light
    // coordinates take the default below.
    if (piece.lightmap && !m.unlit && !lm)
        return OVL_Fail("piece '%s': lightmap needs TEXCOORD_1 on every primitive (of a material that is not unlit)", name);
    // The reverse is refused too: a second texture coordinate set without a lightmap key is an
    // error, not ignored data.
    if (!piece.lightmap && lm) return OVL_Fail("piece '%s': TEXCOORD_1 without extras.drovack.lightmap", name);
    if ((st && st->count != position->count) || (lm && lm->count != position->count))
        return OVL_Fail("piece '%s': attribute counts differ", name);
    const cgltf_size count = p.indices ? p.indices->count : position->count;
    if (count % 3) return OVL_Fail("piece '%s': a triangle list of %u indices", name, static_cast<unsigned>(count));
    (void)n;
    std::vector<float> frames;
    // Frames are built for the whole primitive before any triangle is placed, because MikkTSpace
    // needs to see all corners together.
    if (m.relief && !Tangents(p, name, position, st, count, &frames)) return 0;
    for (cgltf_size t = 0; t < count; t += 3) {
        if (ovl.tris.size() >= static_cast<size_t>(OVL_MAX_TRIANGLES))
            return OVL_Fail("more than %d triangles", OVL_MAX_TRIANGLES);
        cgltf_size index[3];
        for (int c = 0; c < 3; c++) {
            // Each index is checked before an accessor is read with it. Materials without relief
            // never went through Tangents, so this is their one check.
            index[c] = p.indices ? cgltf_accessor_read_index(p.indices, t + c) : t + c;
            if (index[c] >= position->count) return OVL_Fail("piece '%s': an index out of range", name);
        }
        float pos[3][3], tex[3][2] = {}, light[3][2], frame[3][7] = {};
        for (int c = 0; c < 3; c++) {
            // A mirroring node turns triangles inside out, and swapping the last two corners
            // restores the winding. Everything read for the corner, including its frame, uses the
            // same swapped number.
            const int corner = mirrors ? (3 - c) % 3 : c;   // (0, 2, 1) when the node mirrors
            float raw[3] = {}, placed[3];
            cgltf_accessor_read_float(position, index[corner], raw, 3);
            if (identity)
                std::memcpy(placed, raw, sizeof placed);
            else
                Mul3(world, raw, 1, placed);
            pos[c][0] = placed[0];
            pos[c][1] = -placed[2];
            pos[c][2] = placed[1];
            // The inverted comparison also refuses NaN and infinity. The check is made after
            // placing, so it covers the node's scale and translation.
            for (float v : pos[c])
                if (!(std::fabs(v) < kMaxUnits)) return OVL_Fail("piece '%s': a vertex outside +-65536 units", name);
            // The middle of the page, which is right for the 1 x 1 full-bright page. It stays when
            // there is no TEXCOORD_1.
            light[c][0] = light[c][1] = 0.5f;
            if (st) cgltf_accessor_read_float(st, index[corner], tex[c], 2);
            if (lm) cgltf_accessor_read_float(lm, index[corner], light[c], 2);
            if (!frames.empty()) {
                const float* f = &frames[(t + static_cast<cgltf_size>(corner)) * 7];
                TransformNormal(world, identity, f, frame[c]);
                // With a sign of 0 the corner has no tangent. The frame's tangent and sign then
                // stay zero, where Normalise would have made up a (0, 0, 1).
                if (f[6] != 0) {
                    float placed_t[3];
                    if (identity)
                        std::memcpy(placed_t, f + 3, sizeof placed_t);
                    else
                        Mul3(world, f + 3, 0, placed_t);
                    frame[c][3] = placed_t[0];
                    frame[c][4] = -placed_t[2];
                    frame[c][5] = placed_t[1];
                    Normalise(frame[c] + 3);
                    // Mirroring reverses the cross product of normal and tangent, so the sign
                    // flips with it. Otherwise the bitangent would point the wrong way and the
                    // relief would look inverted along it.
                    frame[c][6] = mirrors ? -f[6] : f[6];
                }
            }
            // Coordinates feed the lightmap rectangles and the samples taken for them.
            for (int k = 0; k < 2; k++)
                if (!std::isfinite(tex[c][k]) || !std::isfinite(light[c][k]))
                    return OVL_Fail("piece '%s': a texture coordinate that is not a finite number", name);
        }
        AddTri(pos, tex, light, piece_index, material, frames.empty() ? nullptr : frame);
    }
    return 1;
}
}  // namespace

// Turns the mesh nodes of ovl.gltf into ovl.pieces and ovl.tris, one piece per node with a mesh.
// It needs OVL_Materials, the map's face count and the drip emitters in ovl beforehand. extended
// selects the wider face records. Returns 1, or 0 after the first failure.
int OVL_Pieces(const uint8_t* map_bytes, size_t map_length, bool extended)
{
    const cgltf_data* data = static_cast<const cgltf_data*>(ovl.gltf);
    map_view_t map;
    map.faces = MapLump(map_bytes, map_length, LUMP_FACES);
    map.texinfo = MapLump(map_bytes, map_length, LUMP_TEXINFO);
    map.models = MapLump(map_bytes, map_length, LUMP_MODELS);
    map.face_record = extended ? 28 : 20;
    map.world_first = map.world_count = 0;
    // Model 0 is the world, and its first face and face count lie at bytes 40 and 44 of its
    // 48-byte record. Without a full record the count stays 0, and each hide_faces entry is then
    // refused as not belonging to the world.
    if (map.models.length >= 48) {
        map.world_first = static_cast<int>(Word(map.models.bytes + 40));
        map.world_count = static_cast<int>(Word(map.models.bytes + 44));
    }
    int pieces = 0;
    for (cgltf_size i = 0; i < data->nodes_count; i++) pieces += data->nodes[i].mesh ? 1 : 0;
    // A file with drip emitters and no meshes is still a valid overlay.
    if (!pieces) return ovl.drips.empty() ? OVL_Fail("no mesh nodes (and no drip emitters)") : 1;
    ovl.pieces.reserve(static_cast<size_t>(pieces));
    for (cgltf_size i = 0; i < data->nodes_count; i++) {
        const cgltf_node* n = &data->nodes[i];
        if (!n->mesh) continue;
        ovlpiece_t piece{};
        std::snprintf(piece.name, sizeof piece.name, "%s", PieceName(n));
        if (n->skin || n->mesh->weights_count || n->weights_count)
            return OVL_Fail("piece '%s': skins and morph targets are not supported on an overlay", piece.name);
        ovl.pieces.push_back(piece);
        ovlpiece_t& p = ovl.pieces.back();
        if (!PieceKeys(n, data, p, map, extended)) return 0;
        float world[16];
        cgltf_node_transform_world(n, world);
        bool identity = true;
        // Exact comparison with the unit matrix, whose ones lie at 0, 5, 10 and 15, the multiples
        // of 5. An untransformed node then keeps its coordinates bit for bit.
        for (int k = 0; k < 16; k++) identity = identity && world[k] == ((k % 5 == 0) ? 1.0f : 0.0f);
        // The determinant of the matrix's 3 x 3 part. Below zero the node mirrors, as with a scale
        // of (-1, 1, 1).
        const double det = static_cast<double>(world[0]) * (world[5] * world[10] - world[9] * world[6]) -
                           static_cast<double>(world[4]) * (world[1] * world[10] - world[9] * world[2]) +
                           static_cast<double>(world[8]) * (world[1] * world[6] - world[5] * world[2]);
        const int index = static_cast<int>(ovl.pieces.size()) - 1;
        for (cgltf_size k = 0; k < n->mesh->primitives_count; k++)
            if (!Primitive(n, data, n->mesh->primitives[k], index, world, identity, det < 0)) return 0;
    }
    // Equal counts mean that nothing drawable came out, either because all triangles are
    // degenerate or because there are none and both counts are 0.
    if (ovl.degenerate_tris == static_cast<int>(ovl.tris.size())) return OVL_Fail("no triangles");
    return 1;
}

// Returns the index of a lightmap file in ovl.lightmaps, loading it on first use, so pieces that
// name the same path share one copy. Failures give -1, as 0 is a valid index: OVL_Fail returns 0
// and each error path subtracts 1.
int OVL_LoadLightmap(const char* path)
{
    for (size_t i = 0; i < ovl.lightmaps.size(); i++)
        if (!std::strcmp(ovl.lightmaps[i].path, path)) return static_cast<int>(i);
    if (ovl.lightmaps.size() >= static_cast<size_t>(OVL_MAX_LIGHTMAPS))
        return OVL_Fail("more than %d lightmap files", OVL_MAX_LIGHTMAPS) - 1;
    if (!OVL_IsGamePath(path)) return OVL_Fail("lightmap \"%s\" is not a game path", path) - 1;
    const size_t n = std::strlen(path);
    if (n < 4 || strcasecmp(path + n - 4, ".hdr") != 0) return OVL_Fail("lightmap %s is not a Radiance .hdr", path) - 1;
    void* buffer = nullptr;
    const int length = ri.FS_ReadWhole(path, &buffer);
    if (!buffer || length < 0) return OVL_Fail("lightmap %s not found", path) - 1;
    int w = 0, h = 0;
    std::vector<float> texels;
    const char* reason = "";
    const bool decoded = OVL_DecodeHdr(static_cast<const uint8_t*>(buffer), static_cast<size_t>(length), &w, &h, &texels, &reason);
    // Freed before the result is looked at, so a failed decode releases the file too. The texels
    // are in a vector of their own by then.
    ri.Z_Free(buffer);
    if (!decoded) return OVL_Fail("lightmap %s does not decode as a Radiance .hdr (%s)", path, reason) - 1;
    if (w < 1 || h < 1 || w > 2048 || h > 2048)
        return OVL_Fail("lightmap %s is %d x %d (at most %d x %d)", path, w, h, 2048, 2048) - 1;
    ovllightmap_t file{};
    std::snprintf(file.path, sizeof file.path, "%s", path);
    file.width = w;
    file.height = h;
    file.rgb.resize(static_cast<size_t>(w) * h * 3);
    for (size_t t = 0; t < static_cast<size_t>(w) * h; t++) {
        const float* in = &texels[t * 3];
        const float m = std::max(in[0], std::max(in[1], in[2]));
        int e = 0;
        // frexp gives the exponent the file's shared-exponent format used for the brightest
        // channel. A texel decoded as 128.5 has e = 8, so a step is 1, half of one is 0.5, and the
        // stored 128 comes back. A channel stored as 0 likewise returns to 0.
        if (m > 0) std::frexp(m, &e);
        for (int c = 0; c < 3; c++) {
            // Half a step of the file's 8-bit mantissa back: the decoder gave the step's middle.
            const float v = m > 0 ? in[c] - std::ldexp(0.5f, e - 8) : in[c];
            // The limit is 255.5 because the value is rounded next: 255.4 still becomes 255, while
            // anything higher would not fit a byte.
            if (!(v < 255.5f))
                return OVL_Fail("lightmap %s: value %g at texel (%d, %d) is above 255: baked HDR light needs float "
                                "lightmap pages (not built yet)",
                                path, static_cast<double>(v), static_cast<int>(t % w), static_cast<int>(t / w)) -
                       1;
            file.rgb[t * 3 + c] = v < 0 ? 0 : static_cast<uint8_t>(static_cast<int>(v + 0.5f));
        }
    }
    ovl.lightmaps.push_back(std::move(file));
    return static_cast<int>(ovl.lightmaps.size()) - 1;
}

// Finds or makes the page for a set of four lightmap slots, -1 being an empty one. Pages are
// shared when the files, their order and the full-bright flag all agree. Returns the index, or -1
// after a failure, so callers test for a negative value.
int OVL_LightmapPage(const int files[4], bool full_bright)
{
    for (size_t i = 0; i < ovl.pages.size(); i++) {
        const ovlpage_t& p = ovl.pages[i];
        if (p.full_bright == full_bright && std::equal(files, files + 4, p.files)) return static_cast<int>(i);
    }
    if (ovl.pages.size() >= static_cast<size_t>(OVL_MAX_PAGES)) return OVL_Fail("more than %d lightmap pages", OVL_MAX_PAGES) - 1;
    ovlpage_t page{};
    std::copy(files, files + 4, page.files);
    page.full_bright = full_bright;
    // One texel is all a full-bright page needs; a page with files takes its size from slot 0
    // below.
    page.width = page.height = 1;
    if (!full_bright && files[0] >= 0) {
        const ovllightmap_t& first = ovl.lightmaps[static_cast<size_t>(files[0])];
        page.width = first.width;
        page.height = first.height;
        // All styles of a page are addressed by the same texture coordinates, so each filled slot
        // must match slot 0 in size. Empty slots are skipped.
        for (int k = 1; k < 4; k++) {
            if (files[k] < 0) continue;
            const ovllightmap_t& f = ovl.lightmaps[static_cast<size_t>(files[k])];
            if (f.width != first.width || f.height != first.height)
                return OVL_Fail("lightmap %s is %d x %d, its slot 0 file %s is %d x %d", f.path, f.width, f.height,
                                first.path, first.width, first.height) -
                       1;
        }
    }
    ovl.pages.push_back(page);
    return static_cast<int>(ovl.pages.size()) - 1;
}
