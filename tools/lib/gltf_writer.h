// Writes models as glTF: a .glb, or a .gltf text with its buffer in a file beside it. Joints as
// nodes with their rest translation, rotation and scale, one skin with its inverse bind matrices,
// one mesh (positions, normals, texture coordinates, optional tangents, four joints and weights
// per vertex, triangle indices, morph targets with their names) with an optional material
// (factors, an embedded normal map, its extras), further nodes (more instances of the mesh or
// empty marker nodes), raw extras on the mesh node, primitive and material, animations of
// translation, rotation and scale keys and of morph weights. Tests that need a damaged file edit
// the model before writing, edit the written text or cut the written bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A node of the hierarchy: a joint of the skin, or a plain node between joints.
struct gltf_joint_t {
    std::string name;
    int parent = -1;                              // index of the parent node, -1 for a root
    bool in_skin = true;                          // false: a plain node, not listed by the skin
    float translation[3] = {0, 0, 0};
    float rotation[4] = {0, 0, 0, 1};             // x, y, z, w
    float scale[3] = {1, 1, 1};
};

struct gltf_channel_t {
    int joint = 0;                                // the node it moves
    std::string path;                             // "translation", "rotation" or "scale"
    std::string interpolation = "LINEAR";         // LINEAR, STEP or CUBICSPLINE
    std::vector<float> times;
    std::vector<float> values;                    // 3 or 4 per key (three times that for CUBICSPLINE)
};

// A weights animation of the mesh node: `values` holds one weight per morph target per key
// (three times that for CUBICSPLINE: in-tangent, value, out-tangent).
struct gltf_weights_clip_t {
    std::string name;
    std::string interpolation = "LINEAR";
    std::vector<float> times;
    std::vector<float> values;
};

struct gltf_clip_t {
    std::string name;
    std::vector<gltf_channel_t> channels;
};

struct gltf_vertex_t {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 1};
    float st[2] = {0, 0};
    uint16_t joints[4] = {0, 0, 0, 0};
    float weights[4] = {1, 0, 0, 0};
    float tangent[4] = {1, 0, 0, 1};              // written when the model asks for tangents
};

// The mesh's one material: metallic-roughness factors, a normal map embedded as PNG bytes
// (none when empty) and the shading its extras ask for ("pbr", "retail" or none).
struct gltf_material_t {
    std::string name = "surface";
    float base_colour[4] = {1, 1, 1, 1};
    float metallic = 0, roughness = 1;
    std::vector<uint8_t> normal_png;
    std::string base_colour_uri;                  // without a normal map: a base colour image file
    std::string shading;
};

// A further node beside the model's own mesh node: one more instance of the mesh (placed by
// its translation and scale; in a skinned model a still copy) or, without the mesh, an empty node such as an emitter marker.
struct gltf_node_t {
    std::string name;
    bool mesh = true;
    float translation[3] = {0, 0, 0};
    float scale[3] = {1, 1, 1};
    std::string extras;                           // raw JSON object, none when empty
    // In a skinned model: the joint the node hangs under (-1: a root of the scene); a mesh node
    // there draws the mesh without JOINTS_0 / WEIGHTS_0 and without a skin.
    int parent = -1;
};

struct gltf_model_t {
    bool skinned = true;                          // false: a plain mesh without skin or joints
    std::vector<gltf_joint_t> joints;             // the nodes; JOINTS_0 counts only those in the skin
    std::vector<std::array<float, 16>> inverse_bind;   // column-major, one per joint in the skin
    std::vector<gltf_vertex_t> vertices;
    std::vector<uint32_t> indices;
    std::vector<gltf_clip_t> clips;
    bool tangents = false;                        // write TANGENT
    bool morph_target = false;                    // one morph target moving the normals (by zero)
    bool morph_tangents = false;                  // and its tangents
    bool has_material = false;
    gltf_material_t material;
    std::vector<std::vector<std::array<float, 3>>> targets;   // morph targets: a POSITION delta per vertex
    // Their TANGENT deltas, target by target (a target without an entry, or with an empty one, has none).
    std::vector<std::vector<std::array<float, 3>>> target_tangents;
    std::vector<std::string> target_names;        // the mesh's extras.targetNames, none when empty
    std::vector<gltf_weights_clip_t> weights_clips;
    std::vector<gltf_node_t> more_nodes;          // after the mesh node, each a root of the scene
    int index_type = 5125;                        // 5121, 5123 or 5125: unsigned byte, short or int
    int joints_type = 5123;                       // 5121 or 5123
    int texcoord_type = 5126;                     // 5126 float, or normalised 5121 / 5123
    // Vertices whose POSITION a sparse part of the accessor replaces (the dense data keeps the
    // vertices' own positions).
    std::vector<std::pair<uint32_t, std::array<float, 3>>> sparse_positions;
    std::string node_extras;                      // the mesh node's extras (raw JSON object)
    std::string primitive_extras;                 // the primitive's
    std::string material_extras;                  // the material's, in place of its shading
};

// The model as a .glb file: a JSON chunk and a binary chunk, both padded to four bytes.
std::string Tool_GltfBytes(const gltf_model_t& model);
// The model as a .gltf text whose one buffer is the file `uri` (beside it, or a relative path
// from it), with that buffer's bytes in `bin`.
std::string Tool_GltfText(const gltf_model_t& model, const std::string& uri, std::string* bin);

// Two joints one unit apart up the y axis (glTF's up) and a bar of two boxes, the lower bound to
// the root and the upper to the child; the clip "wave" turns both joints about z from 0 to 90
// degrees over one second.
gltf_model_t Tool_GltfTwoBone();
// The frame mapping beside it: game frames 0 to 10 play "wave" from 0 to 1 s.
std::string Tool_GltfTwoBoneFrames();
// A column of `joints` joints, each `step` units above its parent (glTF's +y), skinned by rings
// of four corners `width` apart at each joint's height and one above the last: a ring between
// two joints is bound half to each, so every box between two rings uses up to three joints and
// shares its rings with its neighbours. The clip "bend" turns every joint by 10 degrees about
// glTF's x over one second.
gltf_model_t Tool_GltfChain(int joints, float step, float width);
// The frame mapping beside it: game frames 0 to 10 play "bend" from 0 to 1 s.
std::string Tool_GltfChainFrames();
// A plain square of `size` units lying flat and facing up (glTF's +y, the engine's +z), centred
// on the origin, s rising along +x and t along glTF's +z: seen from above in the engine, the
// picture on it stands upright.
gltf_model_t Tool_GltfSquare(float size);
