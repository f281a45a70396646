// The checks of a whole glTF file before any mesh of a replacement is read: counts the renderer
// can draw, the extras of every object, emitter frame lists against the original's entries,
// sub-object numbers, the texture sets, image sources and factor ranges of the materials the
// chosen primitives use. Things read but not drawn are only noted.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <cgltf.h>
#include "renderer/models/gltf/r_gltf.h"
#include "renderer/models/gltf/r_gltf_extras.h"
#include "renderer/props/r_props.h"
#include "renderer/r_local.h"

namespace {

// The material limit applies to the whole file, used or not; the larger one holds when the caller
// passes extlimits. The clip limit is tested for skinned replacements.
constexpr int kMaxMaterials = 64, kMaxMaterialsExtended = 512, kMaxClips = GLTF_MAX_CLIPS;

// Gives the messages a printable text for objects without a name, as %s must not receive null.
const char* Named(const char* name) { return name ? name : "(unnamed)"; }

// Ties a texture view to the two names it has in messages. The view points into the cgltf
// material, so a slot must not outlive the loaded file.
struct slot_t {
    const cgltf_texture_view* view;
    const char* image_name;   // in image texts
    const char* property;     // in material texts
};

// The present texture slots of a material, in their order.
std::vector<slot_t> Slots(const cgltf_material& m)
{
    std::vector<slot_t> out;
    const auto add = [&out](const cgltf_texture_view& v, const char* image_name, const char* property) {
        // A view without a texture is left out, so slots[0] is the first texture present, the one
        // whose texture coordinate set the others have to match.
        if (v.texture) out.push_back({&v, image_name, property});
    };
    // Base colour and metallic-roughness belong to this block of the material; the three textures
    // after it can be present without it.
    if (m.has_pbr_metallic_roughness) {
        add(m.pbr_metallic_roughness.base_color_texture, "base colour", "baseColorTexture");
        add(m.pbr_metallic_roughness.metallic_roughness_texture, "metallic-roughness", "metallicRoughnessTexture");
    }
    add(m.emissive_texture, "emissive", "emissiveTexture");
    add(m.normal_texture, "normal", "normalTexture");
    add(m.occlusion_texture, "occlusion", "occlusionTexture");
    return out;
}

// The set a texture really samples: a texcoord given inside KHR_texture_transform replaces the one
// of the view, as that extension defines.
int Texcoord(const cgltf_texture_view& v) { return v.has_transform && v.transform.has_texcoord ? v.transform.texcoord : v.texcoord; }

// The attribute counts when its accessor has data behind it, from a buffer view or from sparse
// values.
bool HasTexcoord(const cgltf_primitive& p, int set)
{
    for (size_t a = 0; a < p.attributes_count; a++)
        if (p.attributes[a].type == cgltf_attribute_type_texcoord && p.attributes[a].index == set && p.attributes[a].data &&
            (p.attributes[a].data->buffer_view || p.attributes[a].data->is_sparse))
            return true;
    return false;
}

// Both ends are allowed, and NaN fails because either comparison with it is false.
bool Within(float v, float lo, float hi) { return v >= lo && v <= hi; }

// The emitter number a node marks: its extras' `emitter`, else "emitter_<digits>" in its name.
int EmitterNumber(const cgltf_node& node)
{
    int n = -1;
    // A number in the extras is returned before the name is looked at, so a node named "emitter_2"
    // with emitter = 5 is number 5.
    if (Gltf_ExtrasWhole(node.extras.data, GLTF_EXTRA_EMITTER, &n) > 0) return n;
    // At least one digit has to follow the prefix; otherwise the node is no emitter and the result
    // is -1.
    if (!node.name || std::strncmp(node.name, "emitter_", 8) || !std::isdigit(static_cast<unsigned char>(node.name[8]))) return -1;
    int digits = 0;
    n = 0;
    // Parsing stops at the first other character, so "emitter_12_left" gives 12. More than six
    // digits, leading zeros included, give -1, which also keeps n well inside an int.
    for (const char* c = node.name + 8; std::isdigit(static_cast<unsigned char>(*c)); c++) {
        if (++digits > 6) return -1;
        n = n * 10 + (*c - '0');
    }
    return n;
}

}  // namespace

// Returns the first node in file order that carries the number, has no mesh and does not belong to
// another model, or null. position is written just when a node is found.
const cgltf_node* Gltf_FindEmitterNode(const cgltf_data* data, const cgltf_node* const* chosen, int chosen_count, int number, float position[3])
{
    for (size_t i = 0; i < data->nodes_count; i++) {
        const cgltf_node& node = data->nodes[i];
        if (node.mesh || EmitterNumber(node) != number) continue;
        // An emitter of another model in the same file sits under that model's mesh node.
        bool other = false;
        int steps = 0;
        // Each ancestor with a mesh has to be one of the chosen nodes; the first that is not ends
        // the walk and rules the emitter out. An emitter with no mesh above it is accepted for any
        // model. The step count bounds the walk to 64 levels.
        for (const cgltf_node* up = node.parent; up && !other && steps < 64; up = up->parent, steps++) {
            if (!up->mesh) continue;
            other = true;
            for (int k = 0; k < chosen_count; k++) other &= chosen[k] != up;
        }
        if (other) continue;
        float world[16];
        // Elements 12 to 14 of the column-major matrix are the translation, with all parent
        // transforms applied. glTF has Y up and the game position Z up, so (x, y, z) becomes (x,
        // -z, y): a node at (1, 2, 3) lands at (1, -3, 2).
        cgltf_node_transform_world(&node, world);
        position[0] = world[12];
        position[1] = -world[14];
        position[2] = world[13];
        return &node;
    }
    return nullptr;
}

// Turns an image uri relative to the model file into a game path in out. On 0 the reason is in the
// reader error, which Gltf_MaterialImage puts into its message.
int Gltf_ImagePath(const char* folder_of, const char* uri, char out[GLTF_GAME_PATH])
{
    const char* slash = std::strrchr(folder_of, '/');
    // Length of the folder part with its slash: 13 for "models/props/crate.glb", 0 when the name
    // has no slash.
    const size_t folder = slash ? static_cast<size_t>(slash - folder_of + 1) : 0;
    // Folder, uri and terminator have to fit joined, so the snprintf below cannot cut the path
    // short and name a different file.
    if (folder + std::strlen(uri) >= 128) {
        Gltf_SetReaderError("the image uri is too long");
        return 0;
    }
    char joined[128];
    std::snprintf(joined, sizeof joined, "%.*s%s", static_cast<int>(folder), folder_of, uri);
    // Only the uri part is percent-decoded; a % in the model's own folder stays as it is. Decoding
    // comes before normalising, so that Gltf_NormalisePath sees the real characters and not their
    // escapes.
    cgltf_decode_uri(joined + folder);
    return Gltf_NormalisePath(joined, out);
}

// Checks that a texture has an image that can be found and is declared as PNG or JPEG; the pixels
// are not decoded here. Returns 1 when the image is accepted, or 0 after a rejection.
int Gltf_MaterialImage(const char* slot_name, const cgltf_texture* texture, const cgltf_material* material, rmreject_t* reject,
                       const char* model_name)
{
    // A slot without a texture has nothing to check.
    if (!texture) return 1;
    const char* mat = material->name ? material->name : "?";
    const cgltf_image* image = texture->image;
    if (!image)
        return Gltf_Reject(reject, model_name,
                           "material '%s': the %s texture has no PNG or JPEG image source (WebP, KTX2 and other sources are not supported)", mat,
                           slot_name),
               0;
    const char* name = image->name ? image->name : "?";
    // Starts from the declared mime type. A data: URI replaces it with its own type, and a file
    // falls back to its extension when nothing is declared.
    std::string type = image->mime_type ? image->mime_type : "";
    if (image->uri && !std::strncmp(image->uri, "data:", 5)) {
        // The semicolon is part of the comparison, so the type must match in full and be followed
        // by a parameter such as base64.
        type = !std::strncmp(image->uri, "data:image/png;", 15)    ? "image/png"
               : !std::strncmp(image->uri, "data:image/jpeg;", 16) ? "image/jpeg"
                                                                   : "of another type";
        if (!std::strstr(image->uri, ";base64,"))
            return Gltf_Reject(reject, model_name, "image '%s' (%s of material '%s'): a data: URI must be base64", name, slot_name, mat), 0;
    } else if (image->uri) {
        char path[GLTF_GAME_PATH];
        if (!Gltf_ImagePath(model_name, image->uri, path))
            return Gltf_Reject(reject, model_name, "image '%s' (%s of material '%s'): %s", name, slot_name, mat, Gltf_ReaderError()), 0;
        // A declared mime type takes precedence: a file ending in .png that is declared image/webp
        // is rejected below.
        if (type.empty()) {
            const char* dot = std::strrchr(path, '.');
            if (dot && !Com_CompareNoCase(dot, ".png")) type = "image/png";
            if (dot && (!Com_CompareNoCase(dot, ".jpg") || !Com_CompareNoCase(dot, ".jpeg"))) type = "image/jpeg";
        }
        void* bytes = nullptr;
        // The file is read to prove that it exists and is not empty, and its bytes are released at
        // once. After the free, bytes is only tested for null and not read.
        const int length = ri.FS_ReadWhole ? ri.FS_ReadWhole(path, &bytes) : -1;
        if (bytes) ri.Z_Free(bytes);
        if (!bytes || length <= 0)
            return Gltf_Reject(reject, model_name, "image '%s' (%s of material '%s'): %s not found", name, slot_name, mat, path), 0;
    } else if (!image->buffer_view) {
        return Gltf_Reject(reject, model_name, "image '%s' (%s of material '%s') has no data", name, slot_name, mat), 0;
    }
    // An image in a buffer view has no file name to fall back on, so without a mime type it ends
    // here as "of an unknown type".
    if (type != "image/png" && type != "image/jpeg")
        return Gltf_Reject(reject, model_name, "image '%s' (%s of material '%s') is %s: only PNG and JPEG are supported", name, slot_name, mat,
                           type.empty() ? "of an unknown type" : type.c_str()),
               0;
    return 1;
}

// Stops at the first problem, so reject describes one fault and the result is 0. original may be
// null, but each entry of nodes must have a mesh. quiet drops the notes at the end and leaves the
// checks as they are.
int Gltf_ValidateModel(const char* model_name, const aliasmodel_t* original, const cgltf_data* data, const cgltf_node* const* nodes,
                       int node_count, bool extlimits, bool quiet, rmreject_t* reject)
{
    const int materials = extlimits ? kMaxMaterialsExtended : kMaxMaterials;
    if (data->materials_count > static_cast<size_t>(materials))
        return Gltf_Reject(reject, model_name, "the file has %u materials, the limit is %i", static_cast<unsigned>(data->materials_count), materials), 0;
    bool skinned = false;
    // The clip limit matters once any chosen node has a skin; a file without one may hold more
    // animations.
    for (int i = 0; i < node_count; i++) skinned |= nodes[i]->skin != nullptr;
    if (skinned && data->animations_count > static_cast<size_t>(kMaxClips))
        return Gltf_Reject(reject, model_name, "the file has %u animation clips, the limit is %i", static_cast<unsigned>(data->animations_count),
                           kMaxClips),
               0;
    char what[120];
    // The extras of all nodes and materials are checked, chosen or not, because emitter nodes are
    // looked up across the whole file. Meshes and primitives are checked for the chosen nodes.
    for (size_t i = 0; i < data->nodes_count; i++) {
        std::snprintf(what, sizeof what, "node '%s'", Named(data->nodes[i].name));
        if (!Gltf_ReadExtras(data->nodes[i].extras.data, what, reject, model_name)) return 0;
    }
    for (size_t i = 0; i < data->materials_count; i++) {
        std::snprintf(what, sizeof what, "material '%s'", Named(data->materials[i].name));
        if (!Gltf_ReadExtras(data->materials[i].extras.data, what, reject, model_name)) return 0;
    }
    for (int i = 0; i < node_count; i++) {
        const cgltf_mesh* mesh = nodes[i]->mesh;
        if (!Gltf_ReadExtras(mesh->extras.data, "the mesh", reject, model_name)) return 0;
        for (size_t p = 0; p < mesh->primitives_count; p++) {
            std::snprintf(what, sizeof what, "primitive %u", static_cast<unsigned>(p));
            if (!Gltf_ReadExtras(mesh->primitives[p].extras.data, what, reject, model_name)) return 0;
        }
    }

    // Emitter frame lists: on an emitter node, naming an entry of the original that no earlier
    // emitter node marks, and frames the original has.
    const int original_frames = original ? original->num_frames : 0, entries = original ? original->num_sfx : 0;
    for (size_t i = 0; i < data->nodes_count; i++) {
        const cgltf_node& node = data->nodes[i];
        char list[GLTF_FRAME_LIST_TEXT + 1];
        if (Gltf_ExtrasString(node.extras.data, GLTF_EXTRA_EMITTER_FRAMES, list, sizeof list) <= 0) continue;
        const int number = EmitterNumber(node);
        // A node with a mesh does not count as an emitter even if its name fits, the same rule as
        // in Gltf_FindEmitterNode.
        if (number < 0 || node.mesh)
            return Gltf_Reject(reject, model_name,
                               "node '%s': extras.drovack.emitter_frames belongs on an emitter node (an empty named emitter_<n>, or with "
                               "extras.drovack.emitter = n)",
                               Named(node.name)),
                   0;
        if (number >= entries)
            return Gltf_Reject(reject, model_name, "node '%s': extras.drovack.emitter_frames: the original has no sfx entry %i (%i usable entries)",
                               Named(node.name), number, entries),
                   0;
        // Looks back over all earlier nodes, including those without a frame list: a plain
        // "emitter_3" placed first already claims entry 3.
        for (size_t k = 0; k < i; k++)
            if (!data->nodes[k].mesh && EmitterNumber(data->nodes[k]) == number)
                return Gltf_Reject(reject, model_name,
                                   "node '%s': extras.drovack.emitter_frames: node '%s' comes first and marks sfx entry %i (the first one counts): "
                                   "put the key there or remove one",
                                   Named(node.name), Named(data->nodes[k].name), number),
                       0;
        // The parsed set is discarded; the call is made for its verdict and for the reason in why.
        uint8_t set[GLTF_FRAME_SET];
        char why[160];
        if (!Gltf_ParseFrameList(list, original_frames, set, why))
            return Gltf_Reject(reject, model_name, "node '%s': extras.drovack.emitter_frames \"%s\": %s", Named(node.name), list, why), 0;
    }

    // Sub-object numbers: in range, and on every part when the original has several.
    std::string unnumbered;
    int missing = 0;
    for (int i = 0; i < node_count; i++) {
        const cgltf_mesh* mesh = nodes[i]->mesh;
        for (size_t p = 0; p < mesh->primitives_count; p++) {
            int number = 0;
            // A nonzero result means the primitive or its material gives a number, which must be 0
            // to 31. Numbers are range-checked even when the original has a single sub-object.
            if (Gltf_PrimitiveSubobject(data, &mesh->primitives[p], &number)) {
                if (number < 0 || number > 31)
                    return Gltf_Reject(reject, model_name, "primitive %u: sub-object number %i is out of range (0 to 31)", static_cast<unsigned>(p),
                                       number),
                           0;
                continue;
            }
            // All unnumbered parts are counted but just the first four are named. With six of them
            // the message says 6, lists four and ends in ", ...".
            if (++missing > 4) continue;
            const cgltf_material* m = mesh->primitives[p].material;
            char part[96];
            if (m && m->name)
                std::snprintf(part, sizeof part, "'%s'", m->name);
            else
                std::snprintf(part, sizeof part, "primitive %u", static_cast<unsigned>(p));
            unnumbered += (unnumbered.empty() ? "" : ", ") + std::string(part);
        }
    }
    // With fewer than two sub-objects in the original there is nothing to tell apart, so parts
    // without a number are accepted.
    if (original && original->num_objects >= 2 && missing)
        return Gltf_Reject(reject, model_name,
                           "the original has %i sub-objects but %i part(s) of the replacement have no sub-object number (%s%s): set "
                           "extras.drovack.subobject on the primitive or its material, or end the material's name in .sub<N>",
                           original->num_objects, missing, unnumbered.c_str(), missing > 4 ? ", ..." : ""),
               0;

    // Materials of the chosen primitives.
    int coloured = 0;
    for (int i = 0; i < node_count; i++) {
        const cgltf_mesh* mesh = nodes[i]->mesh;
        for (size_t p = 0; p < mesh->primitives_count; p++) {
            const cgltf_primitive& prim = mesh->primitives[p];
            // Done before the material is looked at, so primitives without one are counted too.
            // The break counts a primitive once, and colour sets other than COLOR_0 are ignored.
            for (size_t a = 0; a < prim.attributes_count; a++)
                if (prim.attributes[a].type == cgltf_attribute_type_color && prim.attributes[a].index == 0 && prim.attributes[a].data &&
                    (prim.attributes[a].data->buffer_view || prim.attributes[a].data->is_sparse)) {
                    coloured++;
                    break;
                }
            const cgltf_material* m = prim.material;
            if (!m) continue;
            const char* mat = Named(m->name);
            const std::vector<slot_t> slots = Slots(*m);
            // Runs for each primitive's material, before the test for materials already seen.
            // Comparing every later slot with slot 0 is enough to show that all of them use one
            // set.
            for (size_t s = 0; s < slots.size(); s++) {
                const int set = Texcoord(*slots[s].view);
                if (set != 0 && set != 1)
                    return Gltf_Reject(reject, model_name, "material '%s': %s uses TEXCOORD_%i: only TEXCOORD_0 and TEXCOORD_1 are read", mat,
                                       slots[s].property, set),
                           0;
                if (s && set != Texcoord(*slots[0].view))
                    return Gltf_Reject(reject, model_name,
                                       "material '%s': %s uses TEXCOORD_%i but %s uses TEXCOORD_%i: the textures of one material must use one set",
                                       mat, slots[0].property, Texcoord(*slots[0].view), slots[s].property, set),
                           0;
            }
            // Looks back within this mesh to avoid checking a material again and reading its image
            // files once more. A material shared by two chosen nodes is checked once for each.
            bool seen = false;
            for (size_t q = 0; q < p; q++) seen |= mesh->primitives[q].material == m;
            if (seen) continue;
            if (!slots.empty() && !HasTexcoord(prim, Texcoord(*slots[0].view)))
                return Gltf_Reject(reject, model_name, "primitive %u: its material '%s' samples TEXCOORD_%i, which the primitive does not have",
                                   static_cast<unsigned>(p), mat, Texcoord(*slots[0].view)),
                       0;
            for (const slot_t& s : slots)
                if (!Gltf_MaterialImage(s.image_name, s.view->texture, m, reject, model_name)) return 0;
            for (const slot_t& s : slots) {
                if (!s.view->has_transform) continue;
                const cgltf_texture_transform& t = s.view->transform;
                // The five numbers of the transform share one bound; the negated comparison also
                // catches NaN.
                const float values[5] = {t.offset[0], t.offset[1], t.rotation, t.scale[0], t.scale[1]};
                for (float v : values)
                    if (!(std::fabs(v) < 1e6f))
                        return Gltf_Reject(reject, model_name, "material '%s': KHR_texture_transform of %s has a value that is not finite or absurd",
                                           mat, s.property),
                               0;
                // Slots stores the address of the view inside the material, so comparing pointers
                // identifies the normal map. The negated tests reject a scale of zero or NaN as
                // well as a negative one.
                if (s.view == &m->normal_texture && (t.rotation != 0 || !(t.scale[0] > 0) || !(t.scale[1] > 0)))
                    return Gltf_Reject(reject, model_name,
                                       "material '%s': KHR_texture_transform on the normalTexture may only offset and scale (positive): a rotation "
                                       "or a negative scale would turn the normals; rotate or mirror the image instead",
                                       mat),
                           0;
            }
            // The magnitude is tested, so a negative normal scale is accepted.
            if (m->normal_texture.texture && !(std::fabs(m->normal_texture.scale) < 1e6f))
                return Gltf_Reject(reject, model_name, "material '%s': normalTexture.scale is not finite (or absurdly large)", mat), 0;
            // cgltf keeps the occlusion strength in the view's scale field.
            if (m->occlusion_texture.texture && !Within(m->occlusion_texture.scale, 0, 1))
                return Gltf_Reject(reject, model_name, "material '%s': occlusionTexture.strength must be 0 to 1", mat), 0;
            // Applies with or without an emissive texture. Brightness above 1 has to come from
            // KHR_materials_emissive_strength, checked next.
            for (float e : m->emissive_factor)
                if (!Within(e, 0, 1)) return Gltf_Reject(reject, model_name, "material '%s': emissiveFactor must be 0 to 1", mat), 0;
            if (m->has_emissive_strength && !(m->emissive_strength.emissive_strength >= 0 && m->emissive_strength.emissive_strength < 1e6f))
                return Gltf_Reject(reject, model_name, "material '%s': KHR_materials_emissive_strength must be 0 or more", mat), 0;
            // Covers all four components, alpha included.
            if (m->has_pbr_metallic_roughness)
                for (float c : m->pbr_metallic_roughness.base_color_factor)
                    if (!Within(c, 0, 1)) return Gltf_Reject(reject, model_name, "material '%s': baseColorFactor must be 0 to 1", mat), 0;
        }
    }
    // Reached after all checks have passed, so a rejected model produces no notes. These are
    // messages about things ignored and do not change the result.
    if (!quiet) {
        if (coloured)
            Props_Message(PROPS_MSG_IGNORED, model_name, 0,
                          "COLOR_0 (vertex colours) on %i primitive(s): not drawn (glTF multiplies the base colour by it; this engine does not)",
                          coloured);
        // Goes through the extensions the whole file declares, and notes each one apart from the
        // two this code handles.
        for (size_t i = 0; i < data->extensions_used_count; i++) {
            const char* ext = data->extensions_used[i];
            if (ext && std::strcmp(ext, "KHR_texture_transform") && std::strcmp(ext, "KHR_materials_emissive_strength"))
                Props_Message(PROPS_MSG_IGNORED, model_name, 0, "extension %s (not supported)", ext);
        }
    }
    return 1;
}
