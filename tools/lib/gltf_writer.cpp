// Binary glTF writer for skeletal test models and sample content (see gltf_writer.h).
#include "tools/lib/gltf_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/lib/byte_writer.h"

namespace {

// These words are written low byte first, so in the file their bytes read as the text beside them.
constexpr uint32_t kGlbMagic = 0x46546c67;    // "glTF"
constexpr uint32_t kJsonChunk = 0x4e4f534a;   // "JSON"
constexpr uint32_t kBinChunk = 0x004e4942;    // "BIN\0"
// The component type codes of glTF. The code for unsigned bytes, 5121, is written out where it is
// used.
constexpr int kFloat = 5126, kUnsignedShort = 5123, kUnsignedInt = 5125;

// Nine significant digits are enough for a float to read back as exactly the same value. The value
// must be finite, since JSON has no number for infinity or NaN.
std::string Number(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

// Gives a JSON array such as [0,1,0.5]; with n 0 it gives [].
std::string Numbers(const float* v, int n)
{
    std::string out = "[";
    for (int i = 0; i < n; i++) {
        if (i) out += ',';
        out += Number(v[i]);
    }
    return out + "]";
}

// The binary chunk and the buffer views and accessors that describe it, one view per accessor.
struct glb_data_t {
    // The bytes of the buffer so far. Offsets in the views are taken from its length, so it may
    // only grow at the end.
    std::string bin;
    std::string views, accessors;
    // The accessors written so far, and so the index the next one gets. Its view gets the same
    // index, which holds only while no view without an accessor has been added.
    int count = 0;
    int extra_views = 0;   // views after the accessors' own (sparse parts)

    // Appends the bytes and describes them by one view and one accessor, then returns the
    // accessor's index for the JSON that refers to it. `extra` is raw JSON put inside the accessor
    // and must begin with a comma. A stride of 0 means tightly packed and is left out of the view.
    int Add(const void* data, size_t bytes, size_t elements, int component, const char* type, const std::string& extra = "",
            size_t stride = 0)
    {
        while (bin.size() % 4) bin.push_back('\0');
        // Taken after the padding above, so each block starts on a multiple of four, which suits
        // the widest component used here.
        const size_t offset = bin.size();
        bin.append(static_cast<const char*>(data), bytes);
        if (count) {
            views += ",";
            accessors += ",";
        }
        views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) + ",\"byteLength\":" + std::to_string(bytes) +
                 (stride ? ",\"byteStride\":" + std::to_string(stride) : "") + "}";
        accessors += "{\"bufferView\":" + std::to_string(count) + ",\"componentType\":" + std::to_string(component) +
                     ",\"count\":" + std::to_string(elements) + ",\"type\":\"" + type + "\"" + extra + "}";
        return count++;
    }
    // `per` is the number of floats in one element, so 12 floats with per 3 are counted as 4
    // elements. It must agree with `type`.
    int Floats(const std::vector<float>& v, int per, const char* type, const std::string& extra = "")
    {
        return Add(v.data(), v.size() * sizeof(float), v.size() / per, kFloat, type, extra);
    }
};

// The cast only changes the type for Tool_PutInt; the 32 bits stay the same.
void PutWord(std::string& out, uint32_t v) { Tool_PutInt(out, static_cast<int32_t>(v)); }

}  // namespace

namespace {

// The JSON text and the binary buffer of a model; `uri` names the buffer's file (none: the
// binary chunk of a .glb).
void GltfParts(const gltf_model_t& model, const std::string& uri, std::string& json, std::string& bin)
{
    // Every accessor has to be added before the sparse views and the image's view near the end,
    // because those break the equal numbering of views and accessors. The JSON pieces are gathered
    // in strings on the way and joined last, when the buffer's length is known.
    glb_data_t data;
    const size_t nv = model.vertices.size();
    std::vector<float> positions, normals, st, weights, tangents;
    std::vector<uint16_t> joints;
    // glTF requires the bounds of the positions. They start from the first vertex and not from
    // these zeros, so a model that lies wholly at y 5 to 6 does not get a box reaching down to 0.
    // The zeros remain for a model without vertices.
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (size_t i = 0; i < nv; i++) {
        const gltf_vertex_t& v = model.vertices[i];
        for (int k = 0; k < 3; k++) {
            positions.push_back(v.position[k]);
            normals.push_back(v.normal[k]);
            lo[k] = i ? std::fmin(lo[k], v.position[k]) : v.position[k];
            hi[k] = i ? std::fmax(hi[k], v.position[k]) : v.position[k];
        }
        // The optional attributes are gathered for every vertex, whatever the model's flags say;
        // the flags decide later which of them are written.
        st.insert(st.end(), v.st, v.st + 2);
        weights.insert(weights.end(), v.weights, v.weights + 4);
        tangents.insert(tangents.end(), v.tangent, v.tangent + 4);
        joints.insert(joints.end(), v.joints, v.joints + 4);
    }
    std::string sparse;
    // Sparse positions replace single vertices of the base accessor, so the box is widened to take
    // them in before it is printed.
    if (!model.sparse_positions.empty()) {
        for (const auto& [v, p] : model.sparse_positions)
            for (int k = 0; k < 3; k++) {
                lo[k] = std::fmin(lo[k], p[k]);
                hi[k] = std::fmax(hi[k], p[k]);
            }
        // The two views for these parts get their numbers only after the last accessor, so marks
        // stand in for the numbers until then.
        sparse = ",\"sparse\":{\"count\":" + std::to_string(model.sparse_positions.size()) +
                 ",\"indices\":{\"bufferView\":@SPARSE_I@,\"componentType\":5125},\"values\":{\"bufferView\":@SPARSE_V@}}";
    }
    // The bounds and the sparse part belong to the position accessor alone, so they are passed as
    // its extra text.
    std::string attributes = "\"POSITION\":" + std::to_string(data.Floats(positions, 3, "VEC3",
                                                                           ",\"min\":" + Numbers(lo, 3) + ",\"max\":" + Numbers(hi, 3) + sparse));
    attributes += ",\"NORMAL\":" + std::to_string(data.Floats(normals, 3, "VEC3"));
    if (model.texcoord_type == kFloat) {
        attributes += ",\"TEXCOORD_0\":" + std::to_string(data.Floats(st, 2, "VEC2"));
    } else {
        // Normalised: 0..1 as 0..255 or 0..65535.
        const double top = model.texcoord_type == 5121 ? 255 : 65535;
        std::vector<uint8_t> bytes;
        for (float c : st) {
            // Clamped before scaling, so a coordinate outside 0..1 lands on the edge. As a byte,
            // 0.5 becomes 127.5 and rounds to 128.
            const long q = std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * top);
            if (model.texcoord_type == 5121) {
                bytes.push_back(static_cast<uint8_t>(q));
            } else {
                // The low byte goes first, as glTF data is little-endian.
                bytes.push_back(static_cast<uint8_t>(q & 0xff));
                bytes.push_back(static_cast<uint8_t>(q >> 8));
            }
        }
        // Each element padded to four bytes, as the format asks of vertex attributes.
        const size_t element = model.texcoord_type == 5121 ? 2 : 4, stride = 4;
        // A byte pair fills two of the four bytes and leaves two zeros; a 16-bit pair fills all
        // four. The stride tells the reader to step over the zeros.
        std::vector<uint8_t> padded(nv * stride, 0);
        for (size_t i = 0; i < nv; i++) std::copy(&bytes[i * element], &bytes[i * element] + element, &padded[i * stride]);
        attributes += ",\"TEXCOORD_0\":" + std::to_string(data.Add(padded.data(), padded.size(), nv, model.texcoord_type, "VEC2",
                                                                   ",\"normalized\":true", stride));
    }
    if (model.tangents) attributes += ",\"TANGENT\":" + std::to_string(data.Floats(tangents, 4, "VEC4"));
    // Copied before the joints and weights are added, for the second mesh that shows the same
    // shape without a skin. It refers to the same accessors, so no vertex data is stored twice.
    const std::string still_attributes = attributes;
    if (model.skinned) {
        // The narrow form keeps one byte a joint, so it needs joint numbers of at most 255.
        if (model.joints_type == 5121) {
            std::vector<uint8_t> small(joints.begin(), joints.end());
            attributes += ",\"JOINTS_0\":" + std::to_string(data.Add(small.data(), small.size(), nv, 5121, "VEC4"));
        } else {
            attributes += ",\"JOINTS_0\":" + std::to_string(data.Add(joints.data(), joints.size() * 2, nv, kUnsignedShort, "VEC4"));
        }
        attributes += ",\"WEIGHTS_0\":" + std::to_string(data.Floats(weights, 4, "VEC4"));
    }
    // Any index type other than 5125 and 5123 is written as bytes. Narrowing drops the high bits,
    // so the type must be wide enough for the highest vertex number: 65535 for shorts, 255 for
    // bytes.
    int indices = 0;
    if (model.index_type == 5125) {
        indices = data.Add(model.indices.data(), model.indices.size() * 4, model.indices.size(), kUnsignedInt, "SCALAR");
    } else if (model.index_type == kUnsignedShort) {
        std::vector<uint16_t> narrow(model.indices.begin(), model.indices.end());
        indices = data.Add(narrow.data(), narrow.size() * 2, narrow.size(), kUnsignedShort, "SCALAR");
    } else {
        std::vector<uint8_t> narrow(model.indices.begin(), model.indices.end());
        indices = data.Add(narrow.data(), narrow.size(), narrow.size(), 5121, "SCALAR");
    }
    std::string targets;
    // Explicit targets take precedence; the morph_target flag counts only when there are none.
    if (!model.targets.empty()) {
        for (size_t t = 0; t < model.targets.size(); t++) {
            std::vector<float> deltas;
            for (const auto& d : model.targets[t]) deltas.insert(deltas.end(), d.begin(), d.end());
            targets += std::string(t ? "," : "") + "{\"POSITION\":" + std::to_string(data.Floats(deltas, 3, "VEC3"));
            // The tangent list may be shorter than the target list or have empty entries; such a
            // target simply carries positions alone.
            if (t < model.target_tangents.size() && !model.target_tangents[t].empty()) {
                std::vector<float> turns;
                for (const auto& d : model.target_tangents[t]) turns.insert(turns.end(), d.begin(), d.end());
                // Three floats here against four in the base tangent, because a morph changes the
                // direction and not the handedness.
                targets += ",\"TANGENT\":" + std::to_string(data.Floats(turns, 3, "VEC3"));
            }
            targets += "}";
        }
        targets = ",\"targets\":[" + targets + "]";
    } else if (model.morph_target) {
        // A target of all zeros, three floats a vertex: the file contains a morph target, yet the
        // shape stays as it is at any weight.
        targets = ",\"targets\":[{\"NORMAL\":" + std::to_string(data.Floats(std::vector<float>(3 * nv), 3, "VEC3"));
        if (model.morph_tangents) targets += ",\"TANGENT\":" + std::to_string(data.Floats(std::vector<float>(3 * nv), 3, "VEC3"));
        targets += "}]";
    }

    // Nodes: the joints in order, then the mesh's node.
    const int mesh_node = model.skinned ? static_cast<int>(model.joints.size()) : 0;
    // Node numbers follow from the order of writing. With two joints they are 0 and 1, the mesh is
    // 2 and the extra nodes start at 3. Without a skin the mesh is 0 and the extra nodes start at
    // 1.
    std::string nodes, roots;
    if (model.skinned)
        for (size_t j = 0; j < model.joints.size(); j++) {
            const gltf_joint_t& joint = model.joints[j];
            // The model stores each joint's parent, while glTF stores children, so both lists are
            // searched for nodes that name this joint as parent. The list is left out when empty,
            // as glTF allows no empty one.
            std::string children;
            for (size_t c = 0; c < model.joints.size(); c++)
                if (model.joints[c].parent == static_cast<int>(j)) children += (children.empty() ? "" : ",") + std::to_string(c);
            for (size_t n = 0; n < model.more_nodes.size(); n++)
                if (model.more_nodes[n].parent == static_cast<int>(j))
                    children += (children.empty() ? "" : ",") + std::to_string(model.joints.size() + 1 + n);
            // The comma can always follow, because the mesh's node is added to the roots after the
            // loop.
            if (joint.parent < 0) roots += std::to_string(j) + ",";
            nodes += "{\"name\":\"" + joint.name + "\",\"translation\":" + Numbers(joint.translation, 3) +
                     ",\"rotation\":" + Numbers(joint.rotation, 4) + ",\"scale\":" + Numbers(joint.scale, 3) +
                     (children.empty() ? "" : ",\"children\":[" + children + "]") + "},";
        }
    nodes += "{\"name\":\"body\",\"mesh\":0" + std::string(model.skinned ? ",\"skin\":0" : "") +
             (model.node_extras.empty() ? "" : ",\"extras\":" + model.node_extras) + "}";
    roots += std::to_string(mesh_node);
    bool still_mesh = false;
    for (size_t n = 0; n < model.more_nodes.size(); n++) {
        const gltf_node_t& more = model.more_nodes[n];
        // In a skinned model an extra node with a mesh shows mesh 1, the copy without joints and
        // weights. In an unskinned model it shares mesh 0, and no second mesh is needed.
        const bool still = model.skinned && more.mesh;
        still_mesh |= still;
        nodes += ",{\"name\":\"" + more.name + "\"" + (more.mesh ? (still ? ",\"mesh\":1" : ",\"mesh\":0") : "") +
                 ",\"translation\":" + Numbers(more.translation, 3) + ",\"scale\":" + Numbers(more.scale, 3) +
                 (more.extras.empty() ? "" : ",\"extras\":" + more.extras) + "}";
        // Children are written for joints only, so without a skin an extra node's parent has no
        // effect and the node becomes a root.
        if (!model.skinned || more.parent < 0) roots += "," + std::to_string(mesh_node + 1 + static_cast<int>(n));
    }

    std::string skins;
    if (model.skinned) {
        // Sixteen floats a matrix, in the order given. The matrices must match the list below one
        // for one, so inverse_bind holds entries for the joints with in_skin set, in joint order.
        std::vector<float> binds;
        for (const auto& m : model.inverse_bind) binds.insert(binds.end(), m.begin(), m.end());
        std::string list;
        for (size_t j = 0; j < model.joints.size(); j++)
            if (model.joints[j].in_skin) list += (list.empty() ? "" : ",") + std::to_string(j);
        skins = ",\"skins\":[{\"inverseBindMatrices\":" + std::to_string(data.Floats(binds, 16, "MAT4")) + ",\"joints\":[" + list + "]}]";
    }

    std::string animations;
    for (size_t a = 0; a < model.clips.size(); a++) {
        std::string samplers, channels;
        // Each channel gets a sampler of its own with the same number, counted from 0 within the
        // clip.
        for (size_t c = 0; c < model.clips[a].channels.size(); c++) {
            const gltf_channel_t& ch = model.clips[a].channels[c];
            // The bounds are simply the first and the last key, which is right only for times in
            // ascending order. A channel without keys gets 0 for both.
            const int input = data.Floats(ch.times, 1, "SCALAR", ",\"min\":[" + Number(ch.times.empty() ? 0 : ch.times.front()) +
                                                                      "],\"max\":[" + Number(ch.times.empty() ? 0 : ch.times.back()) + "]");
            // Rotations are quaternions of four floats; any other path is taken as three. The
            // count comes from the number of values, so an interpolation that stores more than one
            // element a key needs no special case.
            const int output = data.Floats(ch.values, ch.path == "rotation" ? 4 : 3, ch.path == "rotation" ? "VEC4" : "VEC3");
            samplers += (c ? "," : "") + std::string("{\"input\":") + std::to_string(input) + ",\"output\":" + std::to_string(output) +
                        ",\"interpolation\":\"" + ch.interpolation + "\"}";
            // The joint number serves directly as the node number, because the joints are the
            // first nodes written. Without a skin, 0 means the mesh's node.
            channels += (c ? "," : "") + std::string("{\"sampler\":") + std::to_string(c) + ",\"target\":{\"node\":" +
                        std::to_string(ch.joint) + ",\"path\":\"" + ch.path + "\"}}";
        }
        animations += (a ? "," : "") + std::string("{\"name\":\"") + model.clips[a].name + "\",\"samplers\":[" + samplers +
                      "],\"channels\":[" + channels + "]}";
    }

    // Morph weights drive the mesh's node, so such a clip has a single sampler and a single
    // channel. The values are plain scalars, one for each target at each key.
    for (size_t a = 0; a < model.weights_clips.size(); a++) {
        const gltf_weights_clip_t& w = model.weights_clips[a];
        const int input = data.Floats(w.times, 1, "SCALAR", ",\"min\":[" + Number(w.times.empty() ? 0 : w.times.front()) + "],\"max\":[" +
                                                              Number(w.times.empty() ? 0 : w.times.back()) + "]");
        const int output = data.Floats(w.values, 1, "SCALAR");
        // The comma depends on the text so far and not on the index, since skeletal clips may
        // already stand in front.
        animations += (animations.empty() ? "" : ",") + std::string("{\"name\":\"") + w.name + "\",\"samplers\":[{\"input\":" +
                      std::to_string(input) + ",\"output\":" + std::to_string(output) + ",\"interpolation\":\"" + w.interpolation +
                      "\"}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":" + std::to_string(mesh_node) + ",\"path\":\"weights\"}}]}";
    }

    if (!model.sparse_positions.empty()) {
        // The sparse part's indexes and values, in views of their own after the accessors' views.
        std::vector<uint32_t> at;
        std::vector<float> values;
        // glTF wants sparse indexes in strictly ascending order, and they are written in the order
        // found here.
        for (const auto& [v, p] : model.sparse_positions) {
            at.push_back(v);
            values.insert(values.end(), p.begin(), p.end());
        }
        // Aligns and appends like Add, but writes no accessor. The leading comma is safe because
        // the position accessor has already put a view in the list.
        const auto view = [&data](const void* bytes, size_t size) {
            while (data.bin.size() % 4) data.bin.push_back('\0');
            const size_t offset = data.bin.size();
            data.bin.append(static_cast<const char*>(bytes), size);
            data.views += ",{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) + ",\"byteLength\":" + std::to_string(size) + "}";
        };
        // The number the next view will get. With 6 accessors and no extra views the indexes go to
        // view 6 and the values to view 7.
        const int first = data.count + data.extra_views;
        view(at.data(), at.size() * 4);
        view(values.data(), values.size() * 4);
        data.extra_views += 2;
        // Each mark occurs once, in the position accessor, and it is there under the same
        // condition as this block.
        for (const auto& [mark, number] : {std::pair<std::string, int>{"@SPARSE_I@", first}, {"@SPARSE_V@", first + 1}})
            data.accessors.replace(data.accessors.find(mark), mark.size(), std::to_string(number));
    }

    std::string material, images;
    if (model.has_material) {
        const gltf_material_t& m = model.material;
        material = ",\"materials\":[{\"name\":\"" + m.name + "\",\"pbrMetallicRoughness\":{\"baseColorFactor\":" +
                   Numbers(m.base_colour, 4) + ",\"metallicFactor\":" + Number(m.metallic) + ",\"roughnessFactor\":" +
                   Number(m.roughness) + "}";
        // Only one texture is written: with a normal map present, the colour image's name is
        // ignored. Both cases can therefore use image 0 and texture 0.
        if (!m.normal_png.empty()) {
            // The image's bytes sit in a view of their own, outside the accessors' numbering.
            while (data.bin.size() % 4) data.bin.push_back('\0');
            // The offset is taken after padding, as for the other blocks. This is the last view,
            // so extra_views need not grow.
            const size_t offset = data.bin.size();
            data.bin.append(reinterpret_cast<const char*>(m.normal_png.data()), m.normal_png.size());
            data.views += ",{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) + ",\"byteLength\":" +
                          std::to_string(m.normal_png.size()) + "}";
            material += ",\"normalTexture\":{\"index\":0}";
            // The sparse views have to be counted as well: with 6 accessors and a sparse part, the
            // image is in view 8.
            images = ",\"images\":[{\"bufferView\":" + std::to_string(data.count + data.extra_views) +
                     ",\"mimeType\":\"image/png\"}],\"textures\":[{\"source\":0}]";
        } else if (!m.base_colour_uri.empty()) {
            // An external image, named relative to the model's file.
            material.insert(material.size() - 1, ",\"baseColorTexture\":{\"index\":0}");
            // The texture reference above was inserted before the last character, which is the
            // brace closing pbrMetallicRoughness, because the colour texture belongs inside that
            // object. The normal texture stands beside it.
            images = ",\"images\":[{\"name\":\"colour\",\"uri\":\"" + m.base_colour_uri + "\"}],\"textures\":[{\"source\":0}]";
        }
        // Extras given as raw JSON win over the shading name, which is wrapped in an object of its
        // own only when there are none.
        if (!model.material_extras.empty())
            material += ",\"extras\":" + model.material_extras;
        else if (!m.shading.empty())
            material += ",\"extras\":{\"drovack\":{\"shading\":\"" + m.shading + "\"}}";
        material += "}]";
    }

    // The names go into the mesh's extras, the usual place for them, and line up with the targets
    // by position.
    std::string mesh_extras;
    for (size_t t = 0; t < model.target_names.size(); t++)
        mesh_extras += std::string(t ? "," : "") + "\"" + model.target_names[t] + "\"";
    if (!mesh_extras.empty()) mesh_extras = ",\"extras\":{\"targetNames\":[" + mesh_extras + "]}";
    while (data.bin.size() % 4) data.bin.push_back('\0');
    // The optional pieces are either empty or begin with their own comma, so they can be joined
    // without further tests. The still mesh reuses the index accessor and the material of the
    // first. The buffer was padded just before, so its stated length is a multiple of four and
    // equals the length of the data handed back.
    json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"dvx tools\"},\"scene\":0,\"scenes\":[{\"nodes\":[" + roots +
                       "]}],\"nodes\":[" + nodes + "],\"meshes\":[{\"name\":\"body\"" + mesh_extras + ",\"primitives\":[{\"attributes\":{" +
                       attributes + "},\"indices\":" + std::to_string(indices) + (model.has_material ? ",\"material\":0" : "") + targets +
                       (model.primitive_extras.empty() ? "" : ",\"extras\":" + model.primitive_extras) +
                       ",\"mode\":4}]}" +
                       (still_mesh ? ",{\"name\":\"still\",\"primitives\":[{\"attributes\":{" + still_attributes + "},\"indices\":" +
                                         std::to_string(indices) + (model.has_material ? ",\"material\":0" : "") + ",\"mode\":4}]}"
                                   : "") +
                       "]" + skins + material + images +
                       (animations.empty() ? "" : ",\"animations\":[" + animations + "]") + ",\"buffers\":[{" +
                       (uri.empty() ? "" : "\"uri\":\"" + uri + "\",") + "\"byteLength\":" +
                       std::to_string(data.bin.size()) + "}],\"bufferViews\":[" + data.views + "],\"accessors\":[" +
                       data.accessors + "]}";
    bin = data.bin;
}

}  // namespace

// `bin` must not be null: it receives the buffer, which the caller has to store where `uri`
// points. An empty `uri` would leave the name out of the JSON, as for a .glb.
std::string Tool_GltfText(const gltf_model_t& model, const std::string& uri, std::string* bin)
{
    std::string json;
    GltfParts(model, uri, json, *bin);
    return json;
}

// A .glb is a 12-byte header and two chunks, each with its length and type in front. Chunk lengths
// must be multiples of four: the JSON is filled up with spaces here, which parsers skip, and the
// buffer arrives already padded.
std::string Tool_GltfBytes(const gltf_model_t& model)
{
    std::string json, bin;
    GltfParts(model, "", json, bin);
    while (json.size() % 4) json.push_back(' ');

    std::string out;
    PutWord(out, kGlbMagic);
    PutWord(out, 2);
    // The total counts the header itself, both 8-byte chunk headers and both bodies: 1000 bytes of
    // JSON and 200 of data give 1228.
    PutWord(out, static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
    PutWord(out, static_cast<uint32_t>(json.size()));
    PutWord(out, kJsonChunk);
    out += json;
    PutWord(out, static_cast<uint32_t>(bin.size()));
    PutWord(out, kBinChunk);
    out += bin;
    return out;
}

// A small skinned model with known numbers: two joints, two stacked boxes of 8 vertices and 36
// indices each, and one clip of a second.
gltf_model_t Tool_GltfTwoBone()
{
    gltf_model_t m;
    m.joints.resize(2);
    m.joints[0].name = "root";
    m.joints[1].name = "arm";
    m.joints[1].parent = 0;
    // Relative to the root, so the arm's joint sits at height 1, where the two boxes meet.
    m.joints[1].translation[1] = 1;
    // Inverse binds: the root at the origin, the arm one unit up.
    std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    m.inverse_bind = {identity, identity};
    // Matrices are stored by columns, so element 13 is the y translation; -1 undoes the arm's rest
    // height.
    m.inverse_bind[1][13] = -1;
    // Two boxes 0.2 wide: y 0..1 on the root, y 1..2 on the arm.
    for (int box = 0; box < 2; box++) {
        // The corner numbers in the face table start at 0 for each box, so the second box adds 8.
        const uint32_t base = static_cast<uint32_t>(m.vertices.size());
        for (int corner = 0; corner < 8; corner++) {
            gltf_vertex_t v;
            // Bit 0 of the corner picks x, bit 1 y and bit 2 z: corner 6 of the second box is at
            // (-0.1, 2, 0.1).
            const float x = corner & 1 ? 0.1f : -0.1f, y = static_cast<float>(box + (corner >> 1 & 1)), z = corner & 4 ? 0.1f : -0.1f;
            v.position[0] = x;
            v.position[1] = y;
            v.position[2] = z;
            // Normals point sideways out of the upright edges, with no y part. x and z are never
            // 0, so neither is the length, and each part comes out as plus or minus 0.7071.
            const float len = std::sqrt(x * x + z * z);
            v.normal[0] = x / len;
            v.normal[1] = 0;
            v.normal[2] = z / len;
            v.st[0] = corner & 1 ? 1.0f : 0.0f;
            v.st[1] = y / 2;
            // Each box follows one joint entirely, so the boxes turn rigidly and nothing blends at
            // the seam.
            v.joints[0] = static_cast<uint16_t>(box);
            m.vertices.push_back(v);
        }
        // Corners by bits (x, y, z): the six faces as two triangles each.
        const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}};
        for (const auto& f : faces) {
            // Splits the quad along the diagonal from its first to its third corner.
            const int tri[6] = {f[0], f[1], f[2], f[0], f[2], f[3]};
            for (int k : tri) m.indices.push_back(base + static_cast<uint32_t>(k));
        }
    }
    // Sine and cosine of 45 degrees. As quaternion parts z and w they make a turn of 90 degrees,
    // because a quaternion holds half the angle.
    const float h = std::sqrt(0.5f);
    gltf_clip_t wave;
    wave.name = "wave";
    // Both joints make the same turn. The arm inherits the root's, so at time 1 the root stands at
    // 90 degrees and the arm at 180.
    for (int j = 0; j < 2; j++) {
        gltf_channel_t turn;
        turn.joint = j;
        turn.path = "rotation";
        turn.times = {0, 1};
        turn.values = {0, 0, 0, 1, 0, 0, h, h};
        wave.channels.push_back(turn);
    }
    m.clips.push_back(wave);
    return m;
}

// The text names the clip "wave" of Tool_GltfTwoBone, so the two have to be renamed together.
std::string Tool_GltfTwoBoneFrames() { return "range 0 11 wave 0 1\n"; }

// A flat, unskinned square in the plane y 0, centred on the origin, with its normals along y.
gltf_model_t Tool_GltfSquare(float size)
{
    gltf_model_t m;
    m.skinned = false;
    const float h = size / 2;
    for (int corner = 0; corner < 4; corner++) {
        gltf_vertex_t v;
        const float x = corner & 1 ? 1.0f : 0.0f, z = corner & 2 ? 1.0f : 0.0f;
        // Turns the corner's 0 or 1 into -1 or 1 and scales by half the size: with size 4 the
        // corners lie at -2 and 2.
        v.position[0] = (2 * x - 1) * h;
        v.position[2] = (2 * z - 1) * h;
        v.normal[1] = 1;
        v.normal[2] = 0;
        v.st[0] = x;
        v.st[1] = z;
        m.vertices.push_back(v);
    }
    // Both triangles run so that their front faces look along +y, the same way as the normals.
    m.indices = {0, 3, 1, 0, 2, 3};
    return m;
}

// `joints` must be at least 1, since the texture coordinates divide by it and the top ring belongs
// to joint joints - 1.
gltf_model_t Tool_GltfChain(int joints, float step, float width)
{
    gltf_model_t m;
    // Half of a 10 degree turn about x. Each joint makes it relative to its parent, so the bend
    // adds up: at time 1 joint j is turned by 10 x (j + 1) degrees.
    const float turn = static_cast<float>(std::sin(5 * M_PI / 180)), keep = static_cast<float>(std::cos(5 * M_PI / 180));
    gltf_clip_t bend;
    bend.name = "bend";
    for (int j = 0; j < joints; j++) {
        gltf_joint_t joint;
        joint.name = "j" + std::to_string(j);
        // The first joint gets -1, which marks it as a root.
        joint.parent = j - 1;
        joint.translation[1] = j ? step : 0;
        m.joints.push_back(joint);
        std::array<float, 16> bind{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // The joint's translation is relative to its parent, but this undoes the whole height from
        // the origin: with step 2, joint 3 gets -6.
        bind[13] = -step * static_cast<float>(j);
        m.inverse_bind.push_back(bind);
        gltf_channel_t channel;
        channel.joint = j;
        channel.path = "rotation";
        channel.times = {0, 1};
        channel.values = {0, 0, 0, 1, turn, 0, 0, keep};
        bend.channels.push_back(channel);
    }
    m.clips.push_back(bend);
    // Rings of four corners at each joint's height and one above the last, shared by the boxes
    // below and above them.
    for (int r = 0; r <= joints; r++)
        for (int corner = 0; corner < 4; corner++) {
            gltf_vertex_t v;
            v.position[0] = corner & 1 ? width / 2 : -width / 2;
            v.position[1] = step * static_cast<float>(r);
            v.position[2] = corner & 2 ? width / 2 : -width / 2;
            const float h = std::sqrt(0.5f);
            v.normal[0] = corner & 1 ? h : -h;
            v.normal[1] = 0;
            v.normal[2] = corner & 2 ? h : -h;
            v.st[0] = corner & 1 ? 1.0f : 0.0f;
            v.st[1] = static_cast<float>(r) / static_cast<float>(joints);
            // The ring above the last joint has none of its own and stays with the last one.
            v.joints[0] = static_cast<uint16_t>(r < joints ? r : joints - 1);
            // An inner ring is shared half and half with the joint below, so the boxes bend
            // smoothly there. The lowest and highest rings keep the default weights.
            if (r > 0 && r < joints) {
                v.joints[1] = static_cast<uint16_t>(r - 1);
                v.weights[0] = v.weights[1] = 0.5f;
            }
            m.vertices.push_back(v);
        }
    // Every triangle in both windings, so that no face is culled.
    const auto quad = [&m](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        // Twelve indices a quad: the triangles abc and acd, then the same two with their last
        // corners swapped.
        for (uint32_t k : {a, b, c, a, c, d, a, c, b, a, d, c}) m.indices.push_back(k);
    };
    // Walks round the ring edge by edge. In plain order 0, 1, 2, 3 the step from 1 to 2 would cut
    // across the square.
    const uint32_t around[4] = {0, 1, 3, 2};
    for (int j = 0; j < joints; j++)
        for (int side = 0; side < 4; side++) {
            // Ring j starts at vertex 4 x j and the next ring four later, so side quads use the
            // rings' shared vertices.
            const uint32_t lo = static_cast<uint32_t>(4 * j), hi = lo + 4;
            const uint32_t a = around[side], b = around[(side + 1) % 4];
            quad(lo + a, lo + b, hi + b, hi + a);
        }
    // The two caps close the bottom and top rings. A chain of 3 joints has 12 side quads and these
    // 2, which makes 168 indices.
    quad(0, 1, 3, 2);
    const uint32_t top = static_cast<uint32_t>(4 * joints);
    quad(top, top + 1, top + 3, top + 2);
    return m;
}

// Names the clip "bend" of Tool_GltfChain and has to follow it if that name changes.
std::string Tool_GltfChainFrames() { return "range 0 11 bend 0 1\n"; }
