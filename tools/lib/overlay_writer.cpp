// Map overlay files: a JSON chunk and a binary chunk of positions, coordinates and indices.
#include "tools/lib/overlay_writer.h"

#include "tools/lib/pic_writer.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {
// Written low byte first, these spell glTF, JSON and BIN plus a zero byte, the marks a binary glTF
// reader checks for.
constexpr uint32_t kGlbMagic = 0x46546c67, kJsonChunk = 0x4e4f534a, kBinChunk = 0x004e4942;

void PutWord(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Nine significant digits bring a float back exactly, so the min and max in the JSON equal the
// stored positions. The value has to be finite, since JSON has no form for inf or nan.
std::string Number(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

// Collects the binary chunk together with the JSON lists that describe it. count numbers the
// buffer views, and Add gives a view and its accessor the same number. Image views have no
// accessor, so Tool_OverlayBytes has to add them after the last Add, or the returned index would
// no longer fit the accessor list.
struct bin_t {
    std::vector<uint8_t> bytes;
    std::string views, accessors;
    int count = 0;

    // Appends size bytes and returns the index of the accessor over them. components, 1 to 4,
    // picks the type name; elements are 32-bit unsigned integers with indices set, otherwise
    // floats. bounds is empty or JSON text starting with a comma.
    int Add(const void* data, size_t size, int components, uint32_t accessor_count, bool indices, const std::string& bounds)
    {
        while (bytes.size() % 4) bytes.push_back(0);
        // Taken after the padding, because 4-byte components need an offset divisible by 4: after
        // 5 bytes, three zeros go in and the offset is 8.
        const size_t offset = bytes.size();
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        if (count) {
            views += ",";
            accessors += ",";
        }
        views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) + ",\"byteLength\":" + std::to_string(size) + "}";
        static const char* types[] = {"", "SCALAR", "VEC2", "VEC3", "VEC4"};
        accessors += "{\"bufferView\":" + std::to_string(count) + ",\"componentType\":" + (indices ? "5125" : "5126") +
                     ",\"count\":" + std::to_string(accessor_count) + ",\"type\":\"" + types[components] + "\"" + bounds + "}";
        return count++;
    }
};
}  // namespace

// Pieces, drips and lamps become nodes first, then the materials add their images, and last the
// JSON and binary chunks are joined. Names and drovack texts enter the JSON as they stand, so they
// must already be valid there.
std::vector<uint8_t> Tool_OverlayBytes(const overlay_file_t& file)
{
    bin_t bin;
    std::string nodes, meshes, roots, materials;
    // Runs on across pieces, drips and lights in the order their nodes are appended, so it is the
    // index that roots has to name.
    int node = 0;
    for (size_t p = 0; p < file.pieces.size(); p++) {
        const overlay_piece_t& piece = file.pieces[p];
        std::vector<float> positions;
        // Kept in the turned axes, because negating y swaps its smallest and largest value.
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        // A turn about x, not a mirror, so triangles keep their winding: (10, 20, 30) becomes (10,
        // 30, -20).
        for (const auto& g : piece.positions) {
            const float gl[3] = {g[0], g[2], -g[1]};   // game z up to glTF y up
            for (int k = 0; k < 3; k++) {
                positions.push_back(gl[k]);
                lo[k] = std::fmin(lo[k], gl[k]);
                hi[k] = std::fmax(hi[k], gl[k]);
            }
        }
        const uint32_t count = static_cast<uint32_t>(piece.positions.size());
        const std::string bounds = ",\"min\":[" + Number(lo[0]) + "," + Number(lo[1]) + "," + Number(lo[2]) + "],\"max\":[" +
                                   Number(hi[0]) + "," + Number(hi[1]) + "," + Number(hi[2]) + "]";
        std::string attributes = "\"POSITION\":" +
                                 std::to_string(bin.Add(positions.data(), positions.size() * 4, 3, count, false, bounds));
        if (!piece.st.empty())
            attributes += ",\"TEXCOORD_0\":" + std::to_string(bin.Add(piece.st.data(), piece.st.size() * 8, 2,
                                                                      static_cast<uint32_t>(piece.st.size()), false, ""));
        if (!piece.lm.empty())
            attributes += ",\"TEXCOORD_1\":" + std::to_string(bin.Add(piece.lm.data(), piece.lm.size() * 8, 2,
                                                                      static_cast<uint32_t>(piece.lm.size()), false, ""));
        if (!piece.tangents.empty()) {
            std::vector<float> tangents;
            // The direction turns like a position; w, the side of the bitangent, stays because the
            // turn keeps handedness.
            for (const auto& t : piece.tangents) tangents.insert(tangents.end(), {t[0], t[2], -t[1], t[3]});
            attributes += ",\"TANGENT\":" + std::to_string(bin.Add(tangents.data(), tangents.size() * 4, 4,
                                                                   static_cast<uint32_t>(piece.tangents.size()), false, ""));
        }
        const int indices = bin.Add(piece.indices.data(), piece.indices.size() * 4, 1,
                                    static_cast<uint32_t>(piece.indices.size()), true, "");
        if (p) meshes += ",";
        meshes += "{\"primitives\":[{\"attributes\":{" + attributes + "},\"indices\":" + std::to_string(indices) +
                  ",\"material\":" + std::to_string(piece.material) + ",\"mode\":4}]}";
        if (node) nodes += ",";
        // Left out at 1, which is glTF's default. y and z change places without a minus sign, as a
        // scale has no direction: (2, 3, 4) is written [2,4,3].
        const bool scaled = piece.scale[0] != 1 || piece.scale[1] != 1 || piece.scale[2] != 1;
        nodes += "{\"name\":\"" + piece.name + "\",\"mesh\":" + std::to_string(p) +
                 (scaled ? ",\"scale\":[" + Number(piece.scale[0]) + "," + Number(piece.scale[2]) + "," +
                               Number(piece.scale[1]) + "]"
                         : "") +
                 (piece.drovack.empty() ? "" : ",\"extras\":{\"drovack\":{" + piece.drovack + "}}") + "}";
        roots += (node ? "," : "") + std::to_string(node);
        node++;
    }
    for (const overlay_drip_t& d : file.drips) {
        if (node) nodes += ",";
        nodes += "{\"name\":\"" + d.name + "\",\"translation\":[" + Number(d.position[0]) + "," + Number(d.position[2]) + "," +
                 Number(-d.position[1]) + "],\"extras\":{\"drovack\":{\"drip\":" + d.drip + "}}}";
        roots += (node ? "," : "") + std::to_string(node);
        node++;
    }
    std::string lights;
    for (size_t l = 0; l < file.lights.size(); l++) {
        const overlay_light_t& light = file.lights[l];
        if (node) nodes += ",";
        nodes += "{\"name\":\"lamp" + std::to_string(l) + "\",\"translation\":[" + Number(light.position[0]) + "," +
                 Number(light.position[2]) + "," + Number(-light.position[1]) +
                 "],\"extensions\":{\"KHR_lights_punctual\":{\"light\":" + std::to_string(l) + "}}}";
        roots += (node ? "," : "") + std::to_string(node);
        node++;
        if (l) lights += ",";
        lights += "{\"type\":\"point\",\"color\":[" + Number(light.colour[0]) + "," + Number(light.colour[1]) + "," +
                  Number(light.colour[2]) + "],\"intensity\":" + Number(light.intensity) +
                  (light.range > 0 ? ",\"range\":" + Number(light.range) : "") + "}";
    }
    std::string images, textures;
    // Counts images and textures alike, since embed and beside add one of each; a texture's index
    // is therefore also its image's index.
    int image_count = 0;
    for (size_t m = 0; m < file.materials.size(); m++) {
        const overlay_material_t& mat = file.materials[m];
        // An embedded PNG as a texture of its own; its index.
        auto embed = [&](const std::vector<uint8_t>& png) {
            while (bin.bytes.size() % 4) bin.bytes.push_back(0);
            const size_t offset = bin.bytes.size();
            bin.bytes.insert(bin.bytes.end(), png.begin(), png.end());
            if (bin.count) bin.views += ",";
            bin.views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                         ",\"byteLength\":" + std::to_string(png.size()) + "}";
            const int view = bin.count++;
            images += std::string(image_count ? "," : "") + "{\"bufferView\":" + std::to_string(view) +
                      ",\"mimeType\":\"image/png\"}";
            textures += std::string(image_count ? "," : "") + "{\"source\":" + std::to_string(image_count) + "}";
            return image_count++;
        };
        // An image file beside the overlay as a texture of its own; its index.
        auto beside = [&](const std::string& uri) {
            images += std::string(image_count ? "," : "") + "{\"uri\":\"" + uri + "\"}";
            textures += std::string(image_count ? "," : "") + "{\"source\":" + std::to_string(image_count) + "}";
            return image_count++;
        };
        std::string base_texture, emissive_texture;
        if (!mat.colour_png.empty() || !mat.colour_uri.empty()) {
            const int texture = mat.colour_png.empty() ? beside(mat.colour_uri) : embed(mat.colour_png);
            // One positive emissive channel moves the picture to the emissive slot. The stored
            // text starts in the middle of a key, at Texture, and gets its front half, baseColor
            // or emissive, when the material is put together.
            const bool glows = mat.emissive[0] > 0 || mat.emissive[1] > 0 || mat.emissive[2] > 0;
            (glows ? emissive_texture : base_texture) = "Texture\":{\"index\":" + std::to_string(texture) + "},";
        }
        std::string normal;
        if (!mat.normal_png.empty())
            normal = ",\"normalTexture\":{\"index\":" + std::to_string(embed(mat.normal_png)) + ",\"scale\":" +
                     Number(mat.normal_scale) + "}";
        std::string drovack = mat.drovack;
        if (!mat.detail_png.empty())
            drovack += std::string(drovack.empty() ? "" : ",") + "\"detail\":{\"texture\":{\"index\":" +
                       std::to_string(embed(mat.detail_png)) + "}" + (mat.detail.empty() ? "" : "," + mat.detail) + "}";
        if (m) materials += ",";
        materials += "{\"name\":\"" + mat.name + "\",\"pbrMetallicRoughness\":{" +
                     (base_texture.empty() ? "" : "\"baseColor" + base_texture) + "\"baseColorFactor\":[" +
                     Number(mat.base_colour[0]) + "," + Number(mat.base_colour[1]) + "," + Number(mat.base_colour[2]) + "," +
                     Number(mat.base_colour[3]) + "],\"roughnessFactor\":" + Number(mat.roughness) + "}," +
                     (emissive_texture.empty() ? "" : "\"emissive" + emissive_texture) + "\"emissiveFactor\":[" +
                     Number(mat.emissive[0]) + "," +
                     Number(mat.emissive[1]) + "," + Number(mat.emissive[2]) + "],\"alphaMode\":\"" + mat.alpha_mode + "\"" + normal +
                     (drovack.empty() ? "" : ",\"extras\":{\"drovack\":{" + drovack + "}}") + "}";
    }
    // An embedded PNG can leave an uneven length. The buffer's byteLength and the chunk length
    // both come from this padded copy.
    std::vector<uint8_t> data = bin.bytes;
    while (data.size() % 4) data.push_back(0);
    std::string json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"dvx tools\",\"extras\":{\"drovack\":{\"map_sha256\":\"" +
                       file.map_sha256 + "\",\"units\":\"drovack\"" +
                       (file.asset_drovack.empty() ? "" : "," + file.asset_drovack) + "}}},\"scene\":0,\"scenes\":[{\"nodes\":[" +
                       roots + "]}],\"nodes\":[" + nodes + "]";
    // glTF does not allow empty arrays, so these tables are left out when they have no entries.
    if (!meshes.empty()) json += ",\"meshes\":[" + meshes + "]";
    if (!materials.empty()) json += ",\"materials\":[" + materials + "]";
    if (image_count) json += ",\"images\":[" + images + "],\"textures\":[" + textures + "]";
    if (!lights.empty())
        json += ",\"extensionsUsed\":[\"KHR_lights_punctual\"],\"extensions\":{\"KHR_lights_punctual\":{\"lights\":[" +
                lights + "]}}";
    if (bin.count)
        json += ",\"buffers\":[{\"byteLength\":" + std::to_string(data.size()) + "}],\"bufferViews\":[" + bin.views +
                "],\"accessors\":[" + bin.accessors + "]";
    // After the closing brace, spaces fill the text up to a multiple of 4, as the chunk format
    // asks; zero bytes would not be JSON.
    json += "}";
    while (json.size() % 4) json.push_back(' ');
    std::vector<uint8_t> out;
    PutWord(out, kGlbMagic);
    PutWord(out, 2);
    // Whole file length: 12 bytes of header, and 8 bytes of length and type before each chunk. 400
    // bytes of JSON and 96 of data give 524.
    PutWord(out, static_cast<uint32_t>(12 + 8 + json.size() + (bin.count ? 8 + data.size() : 0)));
    PutWord(out, static_cast<uint32_t>(json.size()));
    PutWord(out, kJsonChunk);
    out.insert(out.end(), json.begin(), json.end());
    if (bin.count) {
        PutWord(out, static_cast<uint32_t>(data.size()));
        PutWord(out, kBinChunk);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// Returns an empty string when an OpenSSL step fails.
std::string Tool_MapSha256(const std::vector<uint8_t>& map)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), map.data(), map.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return std::string();
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; i++) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

overlay_piece_t Tool_OverlayQuad(const std::string& name, int material, std::array<float, 3> corner,
                                 std::array<float, 3> edge_u, std::array<float, 3> edge_v, bool lightmap,
                                 const std::string& drovack)
{
    overlay_piece_t p;
    p.name = name;
    p.material = material;
    p.drovack = drovack;
    // Goes round the rectangle: corner, end of u, opposite corner, end of v, which is
    // counter-clockwise seen from the side that edge_u x edge_v points to. The same pairs serve as
    // texture coordinates, so corner lies at (0, 0).
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners) {
        std::array<float, 3> at;
        for (int k = 0; k < 3; k++) at[k] = corner[k] + edge_u[k] * c[0] + edge_v[k] * c[1];
        p.positions.push_back(at);
        p.st.push_back({c[0], c[1]});
        if (lightmap) p.lm.push_back({c[0], c[1]});
    }
    p.indices = {0, 1, 2, 0, 2, 3};
    return p;
}

// rgb needs width x height x 3 values, none of them negative, since they are converted to unsigned
// bytes.
std::vector<uint8_t> Tool_EncodeHdr(int width, int height, const std::vector<float>& rgb)
{
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                               std::to_string(width) + "\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    for (int i = 0; i < width * height; i++) {
        const float* t = &rgb[static_cast<size_t>(i) * 3];
        const float m = std::fmax(t[0], std::fmax(t[1], t[2]));
        // Four zero bytes stand for black; the branch also keeps a zero m out of the division
        // below.
        if (m < 1e-32f) {
            out.insert(out.end(), {0, 0, 0, 0});
            continue;
        }
        int e = 0;
        // frexp splits m into a fraction from 0.5 to below 1 and a power of two, so f is 256 / 2^e
        // and the largest channel lands in 128 to 255. For m = 40, e is 6 and f is 4: the bytes
        // are 160 and 134, read back as 160 / 256 x 64 = 40.
        const float f = std::frexp(m, &e) * 256.0f / m;
        for (int c = 0; c < 3; c++) out.push_back(static_cast<uint8_t>(t[c] * f));
        out.push_back(static_cast<uint8_t>(e + 128));
    }
    return out;
}

std::vector<overlay_output_t> Tool_SampleLitOverlay(const std::vector<uint8_t>& lit_map)
{
    overlay_file_t f;
    f.map_sha256 = Tool_MapSha256(lit_map);
    f.asset_drovack = "\"fog\": {\"color\": [0.5, 0.55, 0.6], \"density\": 0.0008}";
    overlay_material_t panel;
    panel.name = "panel";
    panel.base_colour[0] = 0.8f;
    panel.base_colour[1] = 0.45f;
    panel.base_colour[2] = 0.2f;
    overlay_material_t strip;
    strip.name = "strip";
    strip.emissive[0] = strip.emissive[1] = 1;
    strip.emissive[2] = 0.6f;
    // Gentle bumps as a normal map (of a height field, so its slopes have no curl): the
    // panel's relief and the pool's ripples under the lamp above the pool.
    tool_rgba_t bumps;
    bumps.width = bumps.height = 32;
    // One wave takes 16 texels, so 32 texels hold two whole waves and the edges meet when the
    // picture repeats.
    const float k = 2 * 3.14159265f / 16;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            // For the height 0.4 / k x sin(kx) x sin(ky), red is minus the slope along x. Green is
            // plus the slope down the rows, which is minus the slope up the picture.
            float n[3] = {-0.4f * std::cos(k * x) * std::sin(k * y), 0.4f * std::sin(k * x) * std::cos(k * y), 1};
            const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // Maps -1..1 to 0..255 with rounding: a flat spot (0, 0, 1) becomes 128, 128, 255.
            for (float& c : n) bumps.rgba.push_back(static_cast<uint8_t>((c / len * 0.5f + 0.5f) * 255 + 0.5f));
            bumps.rgba.push_back(255);
        }
    panel.normal_png = Tool_EncodePng(bumps, 4);
    panel.drovack = "\"relief\": {\"direct\": 0.8, \"specular\": 2}";
    panel.roughness = 0.5f;
    overlay_material_t pool;
    pool.name = "pool";
    pool.alpha_mode = "BLEND";
    pool.base_colour[3] = 0.6f;
    pool.normal_png = panel.normal_png;
    pool.roughness = 0.2f;
    pool.drovack = "\"texture\": \"dvx/water\", \"water\": {\"flow\": 24}";
    // The order sets the material numbers the quads below pass: 0 panel, 1 strip, 2 pool. The list
    // holds copies, so later changes to the three variables would be lost.
    f.materials = {panel, strip, pool};
    f.lights.push_back({{0, 100, 140}, {1, 0.9f, 0.75f}, 683 * 20000, 600});
    // The north wall (y = 384) seen from the room: its front faces -y.
    f.pieces.push_back(Tool_OverlayQuad("panel", 0, {-160, 383, 48}, {320, 0, 0}, {0, 0, 128}, true,
                                        "\"lightmap\": \"maps/lit_panel.hdr\""));
    // One unit in front of the panel's plane at y = 383 and above its top edge at z = 176.
    f.pieces.push_back(Tool_OverlayQuad("strip", 1, {-160, 382, 184}, {320, 0, 0}, {0, 0, 8}, false, ""));
    // x cross y points up, so the sheet faces the lamp, which hangs 107 units above it.
    f.pieces.push_back(Tool_OverlayQuad("pool", 2, {-128, -128, 33}, {256, 0, 0}, {0, 256, 0}, false, ""));
    overlay_drip_t floor_drip;
    floor_drip.name = "leak";
    // Outside the pool's square of -128 to 128, while the second drip at (40, 20) is inside it.
    floor_drip.position = {-200, -200, 200};
    floor_drip.drip = "{\"rate\": 2}";
    overlay_drip_t pool_drip;
    pool_drip.name = "pool drip";
    pool_drip.position = {40, 20, 220};
    pool_drip.drip = "{\"rate\": 1.5, \"jitter\": 0.3}";
    f.drips = {floor_drip, pool_drip};
    // The panel's light: bright at its middle, falling off to its edges.
    const int size = 32;
    std::vector<float> light(static_cast<size_t>(size) * size * 3);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const float dx = (x + 0.5f) / size - 0.5f, dy = (y + 0.5f) / size - 0.5f;
            // About 190 next to the middle and 49 in the corners.
            const float v = 40 + 150 * std::exp(-(dx * dx + dy * dy) * 6);
            for (int c = 0; c < 3; c++) light[(static_cast<size_t>(y) * size + x) * 3 + c] = v;
        }
    // The second path has to equal the one in the panel's lightmap member, or the panel would not
    // find its light.
    return {{"maps/lit.overlay.glb", Tool_OverlayBytes(f)}, {"maps/lit_panel.hdr", Tool_EncodeHdr(size, size, light)}};
}
