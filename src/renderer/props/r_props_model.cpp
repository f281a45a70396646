// Model properties: resolving a model's model-level and material blocks from its kind, its
// replacement materials and its own .props (checked against the model before anything applies),
// the pbr rules, the differs masks and the description line of the model digest.
#include "renderer/props/r_props_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "renderer/r_local.h"
#include "shared/shared.h"

namespace {

propsfile_t model_parse;   // shared by every model load; the next load overwrites it

// Everything not set here is zero: modes at their first word, images null, and no keys given or
// explicit. RM_PropsDiffers compares against these same values, so a default changed here also
// moves what counts as different.
void MaterialDefaults(propsmaterial_t* m)
{
    std::memset(m, 0, sizeof *m);
    m->alpha_value = 1;
    m->reflection_strength = 1;
    m->roughness = 1;
    m->specular_floor = 0.35f;
    m->env_mode = 1;
    m->env_strength = 0.4f;
    m->env_gain = 1.4f;
}

propsmaterial_t* NewMaterials(int count)
{
    auto* materials = new (std::nothrow) propsmaterial_t[static_cast<size_t>(count)];
    // The loop below writes through the pointer at once, so it depends on R_FatalError not
    // returning.
    if (!materials) R_FatalError("RM_PropsResolve: out of memory");
    for (int i = 0; i < count; i++) MaterialDefaults(&materials[i]);
    return materials;
}

// Slot 0 is a plain default material and source k - 1 fills slot k. Two sources give three slots
// numbered -1, 0 and 1, so a block number in a .props is the source index, not the slot.
void BuildReplacementMaterials(props_model_t* model)
{
    const int count = std::max(0, model->source_count);
    model->material_count = count + 1;
    model->materials = NewMaterials(count + 1);
    model->materials[0].number = -1;   // for runs without a material
    for (int k = 1; k <= count; k++) {
        const props_source_material_t& s = model->sources[k - 1];
        propsmaterial_t& m = model->materials[k];
        m.number = k - 1;
        std::snprintf(m.name, sizeof m.name, "%s", s.name);
        // A source counts as specular only above a metallic of 0.01, so a value at or near zero
        // leaves the highlight off.
        m.specular = s.metallic > 0.01f;
        m.metallic = s.metallic;
        m.roughness = s.roughness;
        if (s.has_mr_texture) {
            m.mr_mode = 1;
            m.mr_image = s.mr_image;
        }
        m.skin_image = s.base_image;
        // A negative shading means the source states none, and the default 0 stays.
        if (s.shading >= 0) m.shading = s.shading;
        // The source counts mask as 1 and blend as 2, the material as 2 and 3, because its 0 is
        // auto and its 1 is opaque. Source mode 0 leaves auto.
        if (s.alpha_mode == 1) {
            m.alpha_mode = 2;
            m.alpha_value = s.alpha_cutoff;
        } else if (s.alpha_mode == 2) {
            m.alpha_mode = 3;
        }
    }
    for (int r = 0; r < model->run_count && model->run_slots; r++) {
        // For a replacement the run keys are already slots counted from 1. Zero, an index outside
        // the sources or a missing key array all lead to slot 0.
        const int index = model->run_keys ? model->run_keys[r] : 0;
        model->run_slots[r] = index >= 1 && index <= count ? index : 0;
    }
}

// One material per distinct run object number, in the order the runs first use them.
void BuildObjectMaterials(props_model_t* model)
{
    const int runs = std::max(0, model->run_count);
    // The number of distinct objects is not known yet, so there is room for the worst case of one
    // per run, and for one material when there are no runs.
    model->materials = NewMaterials(std::max(1, runs));
    int count = 0;
    for (int r = 0; r < runs; r++) {
        const int object = model->run_keys ? model->run_keys[r] : 0;
        // Linear search over the materials found so far. Keys 4, 4, 2 give slots 0, 0, 1 and
        // materials numbered 4 and 2.
        int slot = 0;
        while (slot < count && model->materials[slot].number != object) slot++;
        if (slot == count) {
            model->materials[count].number = object;
            std::snprintf(model->materials[count].name, sizeof model->materials[count].name, "%i", object);
            count++;
        }
        if (model->run_slots) model->run_slots[r] = slot;
    }
    // A model without runs still gets one material, number 0, so the list is never empty.
    if (count == 0) {
        model->materials[0].number = 0;
        std::snprintf(model->materials[0].name, sizeof model->materials[0].name, "0");
        count = 1;
    }
    model->material_count = count;
}

// A line outside any block, or in block "*", matches every material. A numeric block compares
// numbers only; any other compares names without case. The slot 0 material of a replacement has
// number -1 and no name, so only the first kind of line reaches it.
bool BlockMatches(const propsline_t& l, const propsmaterial_t& m)
{
    if (!l.in_block || !std::strcmp(l.block_name, "*")) return true;
    if (l.block >= 0) return m.number == l.block;
    return m.name[0] && Com_CompareNoCase(m.name, l.block_name) == 0;
}

// Problems of an error-free file against this model; each is said and counted.
int CheckAgainstModel(const props_model_t* model, const propsfile_t* file, const char* path)
{
    int errors = 0;
    for (int i = 0; i < file->line_count; i++) {
        const propsline_t& l = file->lines[i];
        if (!Props_IsMaterialKey(l.key)) continue;
        if (l.key == PK_SHADING && l.keyword == 1 && model->replacement != RMR_GLTF) {
            Props_Print(props_sink, "%s line %i: shading = pbr needs a glTF model (X.glb / X.gltf); this model is %s", path,
                        l.line,
                        model->replacement == RMR_MD3 ? "an MD3 replacement (no pbr for MD3 yet)" : "the original MD2 / MDX art");
            errors++;
        }
        if (!l.in_block || !std::strcmp(l.block_name, "*")) continue;
        bool found = false;
        for (int m = 0; m < model->material_count && !found; m++) found = BlockMatches(l, model->materials[m]);
        if (!found) {
            // l.block is negative for a named block; then the name is printed instead of the
            // number.
            char number[16];
            std::snprintf(number, sizeof number, "%i", l.block);
            Props_Print(props_sink, "%s line %i: no material '%s' in this model", path, l.line,
                        l.block >= 0 ? number : l.block_name);
            errors++;
        }
    }
    return errors;
}

// Each line overwrites what an earlier one set, so the last line for a key wins.
void ApplyModelLine(props_model_t* model, const propsline_t& l)
{
    modelprops_t& p = model->props;
    const float* n = l.numbers;
    switch (l.key) {
    case PK_LIGHTING:
        p.lighting = l.keyword;
        p.lighting_given = 1;
        break;
    case PK_LIGHTING_DIRECTIONAL:
        // Remembers that vertex3 was asked for by name. RM_PropsPbrDefaults then keeps it instead
        // of switching to lights, and RM_CheckPbrMaterials can report it.
        if (l.keyword == 1) p.vertex3_given = 1;
        // Keyword 2 picks the value by model kind, the same one RM_PropsResolve starts from: 0 for
        // an MDX, 1 otherwise.
        p.directional = l.keyword == 2 ? (model->mdx ? 0 : 1) : l.keyword;
        break;
    case PK_LIGHTING_RGB:
        // The file gives colours on a 0 to 255 scale, the properties hold 0 to 1; Props_Describe
        // multiplies back.
        for (int c = 0; c < 3; c++) p.rgb[c] = n[c] / 255;
        break;
    case PK_LIGHTING_AMBIENT: p.ambient = n[0]; break;
    case PK_LIGHTING_MIN: p.min = n[0]; break;
    case PK_LIGHTING_POINT_SCALE: p.point_scale = n[0]; break;
    case PK_LIGHTING_LIGHTS:
        p.lights = static_cast<int32_t>(n[0]);
        if (l.count > 1) p.static_lights = static_cast<int32_t>(n[1]);
        // The static lights are a part of all lights, so they cannot exceed them. With the default
        // of 3 static lights, a line giving only 2 lights lowers both to 2.
        p.static_lights = std::min(p.static_lights, p.lights);
        break;
    case PK_LIGHTING_FULLBRIGHT: p.fullbright = n[0]; break;
    case PK_LIGHTING_DIM: p.dim = n[0]; break;
    case PK_GLOW: std::copy(n, n + 3, p.glow); break;
    case PK_DLIGHT_RESPONSE:
        p.dlight_response = l.keyword;
        p.dlight_divisor = l.keyword == 0 ? n[0] : 256;   // the vertex response always divides by 256
        break;
    case PK_NORMALS: p.normals = l.keyword; break;
    // Keyword 3 picks by model kind, 2 for an MDX and 1 otherwise; the other keywords are stored
    // as they are.
    case PK_SHADOW: p.shadow = l.keyword == 3 ? (model->mdx ? 2 : 1) : l.keyword; break;
    case PK_SHELL_NORMALS: p.shell_normals = l.keyword; break;
    case PK_SHELL_OFFSET: p.shell_offset = n[0]; break;
    case PK_REFLECTION_LOS: p.reflection_los = n[0]; break;
    default: break;
    }
}

// Lines are applied strictly in file order. A general line placed after a material's block
// therefore overrides the block's value for the same key, so general lines belong first.
void ApplyFile(props_model_t* model, const propsfile_t* file)
{
    for (int i = 0; i < file->line_count; i++) {
        const propsline_t& l = file->lines[i];
        if (Props_IsModelKey(l.key)) {
            ApplyModelLine(model, l);
            continue;
        }
        if (!Props_IsMaterialKey(l.key)) continue;
        for (int m = 0; m < model->material_count; m++)
            if (BlockMatches(l, model->materials[m])) RM_PropsApplyMaterialLine(&model->materials[m], &l, 5);
    }
}

void CopyPath(char* out, const propsline_t& l)
{
    // Only keyword 2 carries a path. Any other keyword clears it, so a later line such as "none"
    // leaves no stale path behind.
    std::snprintf(out, kPropsPathSize, "%s", l.keyword == 2 ? l.file : "");
}

}  // namespace

// Values shared by all model kinds, and the reference RM_PropsDiffers compares with. Those that
// depend on the kind (directional, shadow, normals, shell normals, skin texture scale) are zero
// here and are set in RM_PropsResolve.
void RM_PropsModelDefaults(modelprops_t* p)
{
    std::memset(p, 0, sizeof *p);
    p->rgb[0] = p->rgb[1] = p->rgb[2] = 1;
    p->ambient = 0.05f;
    p->min = 0.1f;
    p->point_scale = 0.4f;
    p->lights = 12;
    p->static_lights = 3;
    p->fullbright = 1;
    p->dim = 0.8f;
    p->glow[0] = 0.02f;
    p->glow[1] = 7;
    p->glow[2] = 0.2f;
    p->dlight_divisor = 256;
    p->shell_offset = 4;
    p->reflection_los = 196;
}

// Frees what RM_PropsResolve allocated. The pointers must be null or owned on entry, so a new
// props_model_t has to be zeroed before its first resolve; a repeated call does nothing. The run
// and source arrays are not freed here.
void RM_PropsRelease(props_model_t* model)
{
    delete[] model->smooth_normals;
    model->smooth_normals = nullptr;
    delete[] model->materials;
    model->materials = nullptr;
    model->material_count = 0;
}

// Sets one key on one material. Priority 5 marks the key as explicit; a line of any other priority
// is dropped once that mark is set, and otherwise replaces what was there. The order of calls thus
// matters only among lines of equal standing.
void RM_PropsApplyMaterialLine(propsmaterial_t* m, const propsline_t* line, int priority)
{
    const propsline_t& l = *line;
    // The key is a bit position in a 64-bit mask, so material keys must stay below 64.
    const uint64_t bit = uint64_t{1} << l.key;
    if (priority == 5)
        m->explicit_keys |= bit;
    else if (m->explicit_keys & bit)
        return;   // the model's own file wins over an image's
    if (l.key == PK_SKIN_N) {
        // Numbered skins are kept as a list. A number already present gets the new path in place,
        // a new one is appended, and one that finds the list full is dropped without a message.
        int i = 0;
        while (i < m->skin_n_count && m->skin_n[i].number != l.keyword) i++;
        if (i == kMaxSkinN) return;
        if (i == m->skin_n_count) m->skin_n_count++;
        m->skin_n[i].number = l.keyword;
        std::snprintf(m->skin_n[i].path, sizeof m->skin_n[i].path, "%s", l.file);
        // The old image belonged to the old path, so it must not outlive it.
        m->skin_n[i].image = nullptr;
        m->given_keys |= bit;
        return;
    }
    // Records that a line gave the key, even when it gave the default value. The pbr rules need
    // this to tell a wish from a default.
    m->given_keys |= bit;
    const float n = l.numbers[0];
    switch (l.key) {
    case PK_SKIN:
        m->skin_mode = l.keyword;
        CopyPath(m->skin_path, l);
        break;
    case PK_ALPHA:
        m->alpha_mode = l.keyword;
        m->alpha_value = n;
        break;
    case PK_REFLECTION:
        m->reflection_mode = l.keyword;
        CopyPath(m->reflection_path, l);
        break;
    case PK_REFLECTION_STRENGTH: m->reflection_strength = n; break;
    // Any nonzero number becomes 1, which the tests for specular == 1 rely on.
    case PK_SPECULAR: m->specular = n != 0; break;
    case PK_METALLIC: m->metallic = n; break;
    case PK_ROUGHNESS: m->roughness = n; break;
    case PK_SPECULAR_FLOOR: m->specular_floor = n; break;
    case PK_ENV:
        m->env_mode = l.keyword;
        CopyPath(m->env_path, l);
        break;
    case PK_ENV_STRENGTH: m->env_strength = n; break;
    case PK_ENV_GAIN: m->env_gain = n; break;
    case PK_MR_TEXTURE:
        m->mr_mode = l.keyword;
        CopyPath(m->mr_path, l);
        break;
    case PK_SHADING: m->shading = l.keyword; break;
    default: break;
    }
}

// Builds a normal for each vertex of each frame by summing the faces around it. The result is a
// new[] array of frames * vertices * 3 floats owned by the caller, or null without memory. With
// 100 vertices, vertex v of frame f starts at 300 * f + 3 * v.
float* RM_PropsSmoothNormals(const props_mesh_t& mesh)
{
    const size_t per_frame = static_cast<size_t>(mesh.vertices) * 3;
    // The trailing () zeroes the array, which the face sums below start from.
    auto* normals = new (std::nothrow) float[per_frame * static_cast<size_t>(mesh.frames)]();
    if (!normals) return nullptr;
    double agreement = 0;
    for (int f = 0; f < mesh.frames; f++) {
        const float* pos = mesh.positions + per_frame * f;
        float* out = normals + per_frame * f;
        // The t + 2 bound ignores an incomplete triangle at the end of the indices.
        for (int t = 0; t + 2 < mesh.index_count; t += 3) {
            const int a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
            // A triangle with an index outside the vertices is left out, which keeps both the
            // reads and the sums inside the arrays.
            if (a < 0 || b < 0 || c < 0 || a >= mesh.vertices || b >= mesh.vertices || c >= mesh.vertices) continue;
            vec3_t ab, ac, face;
            Vec3_Subtract(pos + b * 3, pos + a * 3, ab);
            Vec3_Subtract(pos + c * 3, pos + a * 3, ac);
            Vec3_Cross(ab, ac, face);   // not normalised: larger faces weigh more
            for (int v : {a, b, c}) Vec3_Add(out + v * 3, face, out + v * 3);
        }
        for (int v = 0; v < mesh.vertices; v++) {
            float* n = out + v * 3;
            const int index = mesh.normal_indices ? mesh.normal_indices[static_cast<size_t>(f) * mesh.vertices + v] : -1;
            const bool in_table = mesh.table && index >= 0 && index < mesh.table_size;
            const float length = Vec3_Magnitude(n);
            // A vertex with no faces, or whose faces cancel out, has no direction to scale and
            // would divide by almost zero. It takes the file's table normal if there is one, else
            // its near-zero sum stays.
            if (length > 1e-12f)
                Vec3_Scale(n, 1 / length, n);
            else if (in_table)
                Vec3_Copy(mesh.table[index], n);
            // Frame 0 alone decides the winding. Each vertex adds a value near 1 when the computed
            // normal points with the file's and near -1 when it points against it.
            if (f == 0 && in_table) agreement += Vec3_Dot(n, mesh.table[index]);
        }
    }
    // One sign holds for the whole model, so every frame is flipped together. Without table
    // normals the sum stays 0 and nothing is flipped.
    if (agreement < 0)   // the triangles wind the other way than the file's normals
        for (size_t i = 0; i < per_frame * static_cast<size_t>(mesh.frames); i++) normals[i] = -normals[i];
    return normals;
}

// Fills in what shading = pbr implies for keys no line gave. It has to run after the files are
// applied, because it relies on the given keys, and before RM_PropsDiffers, which must see the
// final values.
void RM_PropsPbrDefaults(props_model_t* model)
{
    modelprops_t& p = model->props;
    const bool replacement = model->replacement != RMR_NONE;
    for (int i = 0; i < model->material_count; i++) {
        propsmaterial_t& m = model->materials[i];
        if (m.shading != 1 || !replacement) continue;
        // The material falls back to ordinary shading, and the refusal is noted so that
        // RM_CheckPbrMaterials does not then complain that its maps need pbr.
        if (!model->pbr_allowed) {
            m.shading = 0;
            m.pbr_refused = p.pbr_refused = 1;
            continue;
        }
        p.has_pbr = 1;
        // Skin mode 0 is the engine's skin; it becomes the embedded one unless a line asked for
        // it, in which case it stays and the check reports it.
        if (m.skin_mode == 0 && !RM_MaterialGiven(m, PK_SKIN)) m.skin_mode = 1;
        if (!RM_MaterialGiven(m, PK_REFLECTION)) m.reflection_mode = 1;
        // Replaces the ordinary default of 0.4, so such a material also shows MD_ENV_STRENGTH in
        // its differs mask.
        if (!RM_MaterialGiven(m, PK_ENV_STRENGTH)) m.env_strength = 1;
        // Cleared without regard to given keys, since BuildReplacementMaterials may have set it
        // from the metallic value.
        m.specular = 0;
    }
    // A non-MDX model starts with directional 1 (vertex3). One pbr material is enough to switch
    // the whole model to lights, unless vertex3 was written in the file.
    if (p.has_pbr && !p.vertex3_given && p.directional == 1) p.directional = 0;
}

// Builds the masks of what departs from the defaults, for the model and for each material. Exact
// float comparison works because an untouched value is a copy of the same constant. Properties
// whose start value depends on the model kind, such as shadow and normals, have no bit, nor do
// metallic and roughness.
void RM_PropsDiffers(props_model_t* model)
{
    modelprops_t& p = model->props;
    modelprops_t d;
    RM_PropsModelDefaults(&d);
    int bits = 0;
    if (!std::equal(p.rgb, p.rgb + 3, d.rgb)) bits |= 0x1;
    if (p.ambient != d.ambient) bits |= 0x2;
    if (p.min != d.min) bits |= 0x4;
    if (p.point_scale != d.point_scale) bits |= 0x8;
    if (p.lights != d.lights || p.static_lights != d.static_lights) bits |= 0x10;
    if (p.shell_offset != d.shell_offset) bits |= 0x20;
    if (p.reflection_los != d.reflection_los) bits |= 0x40;
    if (p.fullbright != d.fullbright) bits |= 0x80;
    if (p.dim != d.dim) bits |= 0x100;
    if (!std::equal(p.glow, p.glow + 3, d.glow)) bits |= 0x200;
    if (p.dlight_response != d.dlight_response || p.dlight_divisor != d.dlight_divisor) bits |= 0x400;
    // Giving the lighting key sets the bit even when the value is the default 0.
    if (p.lighting != 0 || p.lighting_given) bits |= 0x800;
    p.differs = bits;
    p.has_specular = 0;
    propsmaterial_t md;
    MaterialDefaults(&md);
    for (int i = 0; i < model->material_count; i++) {
        propsmaterial_t& m = model->materials[i];
        int mb = 0;
        if (m.env_gain != md.env_gain) mb |= MD_ENV_GAIN;
        if (m.env_strength != md.env_strength) mb |= MD_ENV_STRENGTH;
        if (m.specular_floor != md.specular_floor) mb |= MD_SPECULAR_FLOOR;
        if (m.reflection_strength != md.reflection_strength) mb |= MD_REFLECTION_STRENGTH;
        // The modes are compared with 0, their default; a numbered skin counts as a skin change
        // even if the main skin mode is untouched.
        if (m.alpha_mode != 0) mb |= MD_ALPHA;
        if (m.reflection_mode != 0) mb |= MD_REFLECTION;
        if (m.skin_mode != 0 || m.skin_n_count > 0) mb |= MD_SKIN;
        m.differs = mb;
        if (m.specular == 1) p.has_specular = 1;
    }
}

// Rebuilds all properties from scratch and returns the number of errors in the model's .props.
// With errors the model keeps the values from its kind and its sources. The steps build on each
// other: materials must exist before the file is checked and applied, and the pbr rules and masks
// come last.
int RM_PropsResolve(props_model_t* model, const char* name, int flags)
{
    RM_PropsRelease(model);
    modelprops_t& p = model->props;
    RM_PropsModelDefaults(&p);
    const bool replacement = model->replacement != RMR_NONE;
    p.directional = model->mdx ? 0 : 1;
    p.shadow = model->mdx ? 2 : 1;
    p.skin_texture_scale = model->mdx ? 2 : 1;
    p.shell_normals = replacement ? 1 : 0;
    // Normals 1 means the file's own: always for a skeletal model, and for a replacement that
    // brings them. Otherwise the table is used.
    p.normals = model->skeletal || (replacement && model->own_normals) ? 1 : 0;
    if (replacement)
        BuildReplacementMaterials(model);
    else
        BuildObjectMaterials(model);

    int errors = 0;
    char* text = nullptr;
    char path[kPropsFoundPathSize];
    // The model name also serves as owner, so a .props from a lower-priority game directory than
    // the model is not used.
    if (!(flags & RM_PROPS_NO_FILE) && Props_Load(name, PROPS_FIND_MODEL, name, &text, path)) {
        errors = Props_Parse(text, path, PROPS_MODEL, &model_parse);
        delete[] text;
        // The check reads parsed lines, so it runs only on a file that parsed without errors.
        if (!errors) errors = CheckAgainstModel(model, &model_parse, path);
        if (errors)
            Props_PrintRejected(path, errors);
        else
            ApplyFile(model, &model_parse);
    }
    // Skeletal models started at 1 above, so any other value here came from the file.
    if (model->skeletal && p.normals != 1) {
        Props_Print(props_sink, "normals = %s: a skeletal model is lit with its own skinned normals (ignored)",
                    p.normals == 2 ? "smooth" : "table");
        p.normals = 1;
    }
    if (p.normals == 2 && !model->skeletal && model->mesh && model->mesh->frames > 0 && model->mesh->vertices > 0)
        model->smooth_normals = RM_PropsSmoothNormals(*model->mesh);   // none without memory: the file's stay
    // The order matters: the pbr rules still change skin, reflection, env strength and
    // directional, which the masks then compare.
    RM_PropsPbrDefaults(model);
    RM_PropsDiffers(model);
    return errors;
}

namespace {

// Gives "?" for a value outside the list instead of reading past its end. The list must follow the
// numbering of the property it names.
const char* Word(int value, std::initializer_list<const char*> words)
{
    return value >= 0 && value < static_cast<int>(words.size()) ? words.begin()[value] : "?";
}

}  // namespace

// Writes the model's properties and then one " | mat" section per material on a single line, and
// returns its length. The buffer must hold kPropsDescribeSize bytes. The words and their order
// form the digest text, so any change to them changes the digest of unchanged models.
int Props_Describe(const props_model_t* model, char* buffer)
{
    const size_t cap = kPropsDescribeSize;
    buffer[0] = '\0';
    const modelprops_t& p = model->props;
    Str_Appendf(buffer, cap,
                "lighting=%s directional=%s rgb=%g,%g,%g ambient=%g min=%g point=%g lights=%i,%i fullbright=%g dim=%g "
                "glow=%g,%g,%g dlight=%s,%g normals=%s shadow=%s shell=%s,%g los=%g skins=%s differs=%x",
                Word(p.lighting, {"table", "directional", "flat"}), Word(p.directional, {"lights", "vertex3"}),
                p.rgb[0] * 255.0, p.rgb[1] * 255.0, p.rgb[2] * 255.0, p.ambient, p.min, p.point_scale, p.lights,
                p.static_lights, p.fullbright, p.dim, p.glow[0], p.glow[1], p.glow[2],
                Word(p.dlight_response, {"origin", "vertex", "world"}), p.dlight_divisor,
                Word(p.normals, {"table", "file", "smooth"}), Word(p.shadow, {"none", "md2", "mdx"}),
                Word(p.shell_normals, {"retail", "own"}), p.shell_offset, p.reflection_los,
                Word(p.skin_texture_scale, {"auto", "intensity", "gamma", "raw"}), p.differs);
    // Puts a colon between word and path only when there is a path: "path:a.png", but plain
    // "embedded".
    auto path = [](const char* text) { return text[0] ? ":" : ""; };
    for (int i = 0; i < model->material_count; i++) {
        const propsmaterial_t& m = model->materials[i];
        Str_Appendf(buffer, cap, " | mat %i \"%s\": skin=%s%s%s", m.number, m.name,
                    Word(m.skin_mode, {"engine", "embedded", "path"}), path(m.skin_path), m.skin_path);
        for (int s = 0; s < m.skin_n_count; s++) Str_Appendf(buffer, cap, " skin%i=%s", m.skin_n[s].number, m.skin_n[s].path);
        Str_Appendf(buffer, cap,
                    " alpha=%s,%g reflection=%s%s%s,%g spec=%i metallic=%g roughness=%g floor=%g env=%s%s%s,%g,%g "
                    "mr=%s%s%s scale=%s max=%i differs=%x",
                    Word(m.alpha_mode, {"auto", "opaque", "mask", "blend"}), m.alpha_value,
                    Word(m.reflection_mode, {"auto", "none", "map"}), path(m.reflection_path), m.reflection_path,
                    m.reflection_strength, m.specular, m.metallic, m.roughness, m.specular_floor,
                    Word(m.env_mode, {"none", "engine", "path"}), path(m.env_path), m.env_path, m.env_strength,
                    m.env_gain, Word(m.mr_mode, {"none", "embedded", "path"}), path(m.mr_path), m.mr_path,
                    Word(m.texture_scale, {"auto", "intensity", "gamma", "raw"}), m.max_size, m.differs);
        if (m.shading == 1) Str_Appendf(buffer, cap, " shading=pbr");
    }
    return static_cast<int>(std::strlen(buffer));
}

// The pbr checks of a replacement model.

namespace {

// Without run slots no material counts as used, so the pbr checks of single materials are then
// skipped.
bool UsedByRun(const props_model_t* model, int slot)
{
    for (int r = 0; r < model->run_count && model->run_slots; r++)
        if (model->run_slots[r] == slot) return true;
    return false;
}

// Undoes the shift of BuildReplacementMaterials: slot 1 is sources[0]. Slot 0 and every slot of an
// original model have no source and give null.
const props_source_material_t* Source(const props_model_t* model, int slot)
{
    return model->replacement != RMR_NONE && slot >= 1 && slot <= model->source_count ? &model->sources[slot - 1]
                                                                                      : nullptr;
}

bool SetsTextureScale(const char* image)
{
    // Reads and parses the image's .props anew on each call, so a faulty file is also reported
    // again.
    propsfile_t* props = Props_LoadForImage(image);
    const bool sets = Props_HasKey(props, PK_TEXTURE_SCALE);
    delete props;
    return sets;
}

// The errors of one pbr material; notes when it has none.
int CheckPbrMaterial(const propsmaterial_t& m, const props_source_material_t* source, const char* glb,
                     const char* props_path)
{
    const char* label = m.name[0] ? m.name : "(unnamed)";
    int errors = 0;
    // Every error goes through here, so that printing and counting cannot drift apart.
    auto error = [&](const char* format, auto... args) {
        Props_Message(PROPS_MSG_ERROR, glb, 0, format, args...);
        errors++;
    };
    // Engine skin is an error only when a line gave it; left alone, it was already turned into the
    // embedded skin.
    if (RM_MaterialGiven(m, PK_SKIN) && m.skin_mode == 0)
        error("material '%s': skin = engine cannot be drawn with shading = pbr (the original's skins are 1999 display "
              "art with the intensity doubling in them): write skin = embedded or skin = PATH in %s, or remove the line",
              label, props_path);
    if (RM_MaterialGiven(m, PK_REFLECTION) && m.reflection_mode != 1)
        error("material '%s': reflection is not drawn with shading = pbr (the base colour's alpha is glTF alpha): "
              "remove the line from the .props (or write reflection = none)",
              label);
    const std::pair<int, const char*> retail_keys[] = {
        {PK_SPECULAR, "specular"}, {PK_SPECULAR_FLOOR, "specular floor"}, {PK_ENV_GAIN, "env gain"}};
    for (const auto& [key, word] : retail_keys)
        if (RM_MaterialGiven(m, key))
            error("material '%s': `%s` belongs to the retail highlight; with shading = pbr the highlight comes from "
                  "metallic and roughness: remove the line from the .props",
                  label, word);
    // An empty path names no image and is passed over.
    auto check_image = [&](const char* image) {
        if (image[0] && SetsTextureScale(image))
            error("material '%s': the .props of %s sets texture scale, but that image is the base colour of a pbr "
                  "material (uploaded as sRGB with vid_gamma only): remove texture scale",
                  label, image);
    };
    if (m.skin_mode == 2) check_image(m.skin_path);
    for (int s = 0; s < m.skin_n_count; s++) check_image(m.skin_n[s].path);
    // The notes describe how the material will be drawn, which makes no sense for one with errors.
    if (errors) return errors;
    // A skin path wins over the glTF texture, and the plain factor remains when there is neither.
    const char* base = m.skin_mode == 2                           ? m.skin_path
                       : source && source->has_base_texture ? "= the glTF baseColorTexture"
                                                              : "= the baseColorFactor alone";
    Props_Message(PROPS_MSG_NOTE, glb, 0,
                  "material '%s' (shading = pbr): base colour %s; sRGB, vid_gamma applies, intensity does not", label,
                  base);
    if (source && source->has_normal_texture)
        Props_Message(PROPS_MSG_NOTE, glb, 0,
                      "material '%s': the normal map is read as OpenGL / +Y up, as glTF specifies (a DirectX map shows "
                      "its dents inverted)",
                      label);
    return 0;
}

}  // namespace

bool RM_HasNormalMappedPbr(const props_model_t* model)
{
    if (model->replacement == RMR_NONE || !model->props.has_pbr) return false;
    // Starts at slot 1 because slot 0 has no source. A material that no run uses does not count,
    // however it is shaded.
    for (int k = 1; k < model->material_count; k++) {
        const props_source_material_t* source = Source(model, k);
        if (model->materials[k].shading == 1 && source && source->has_normal_texture && UsedByRun(model, k)) return true;
    }
    return false;
}

// Reports on the materials that runs use and then on the model as a whole. Returns the number of
// errors; warnings and notes are not counted. Needs a model already through RM_PropsResolve, since
// it reads the flags set there.
int RM_CheckPbrMaterials(const props_model_t* model, const char* name)
{
    char glb[kPropsFoundPathSize], props_path[kPropsFoundPathSize];
    std::snprintf(glb, sizeof glb, "%s", name);
    const size_t length = std::strlen(glb);
    // Messages name the glTF file: "tris.md2" is shown as "tris.glb". The .props path below keeps
    // the original extension, "tris.md2.props".
    if (length > 4 && (!Com_CompareNoCase(glb + length - 4, ".md2") || !Com_CompareNoCase(glb + length - 4, ".mdx")))
        std::snprintf(glb + length - 4, sizeof glb - (length - 4), ".glb");
    std::snprintf(props_path, sizeof props_path, "%s.props", name);
    const bool replacement = model->replacement != RMR_NONE;
    int errors = 0;
    for (int k = 0; k < model->material_count; k++) {
        if (!UsedByRun(model, k)) continue;
        const propsmaterial_t& m = model->materials[k];
        const props_source_material_t* source = Source(model, k);
        if (m.shading == 1 && replacement) {
            errors += CheckPbrMaterial(m, source, glb, props_path);
            continue;
        }
        // Normal and occlusion maps are used only by pbr, so a material that carries one without
        // that shading is an error, except where pbr was asked for and refused.
        if (m.shading != 0 || !source || m.pbr_refused || !(source->has_normal_texture || source->has_occlusion_texture))
            continue;
        const char* need = source->has_normal_texture && source->has_occlusion_texture
                               ? "normalTexture and occlusionTexture need"
                           : source->has_normal_texture ? "normalTexture needs"
                                                        : "occlusionTexture needs";
        Props_Message(PROPS_MSG_ERROR, glb, 0,
                      "material '%s': its %s shading = pbr: set extras.drovack.shading to \"pbr\" on the material (or "
                      "`shading = pbr` in %s), or remove the map",
                      m.name[0] ? m.name : "(unnamed)", need, props_path);
        errors++;
    }
    if (!replacement || !model->props.has_pbr) return errors;
    const props_gltf_stats_t& g = model->gltf;
    // Both tests are needed: if a later line in the file chose lights, vertex3_given is still set
    // but directional is 0, and there is nothing to report.
    if (model->props.vertex3_given && model->props.directional == 1) {
        Props_Message(PROPS_MSG_ERROR, glb, 0,
                      "`lighting directional = vertex3` with a pbr material (one colour for the whole model is not a "
                      "light set): remove the line from %s or write lights",
                      props_path);
        errors++;
    }
    if (g.bad_normals > 0) {
        Props_Message(PROPS_MSG_ERROR, glb, 0,
                      "%i NORMAL value(s) are zero, not finite or not of unit length (1 +- 0.01), first: %s; a model "
                      "with a pbr material is lit by its normals as they are: export normalised normals",
                      g.bad_normals, g.first_bad_normal);
        errors++;
    }
    if (g.zero_area_triangles > 0)
        Props_Message(PROPS_MSG_WARNING, glb, 0,
                      "%i triangle(s) under a normal map have zero texture coordinate area: their tangent space is "
                      "undefined (they are lit as if flat)",
                      g.zero_area_triangles);
    // Tangents matter only under a normal map, so these messages are left out when no used pbr
    // material has one.
    if (RM_HasNormalMappedPbr(model)) {
        if (g.morph_without_tangents)
            Props_Message(PROPS_MSG_WARNING, glb, 0,
                          "morph targets move the normals but carry no TANGENT deltas: the tangents of the base pose "
                          "are kept (glTF 2.0 3.7.2.2), so parts that rotate will be lit wrongly; use a skeleton, or "
                          "export tangent deltas");
        if (g.tangents_generated) {
            // Stays empty when no vertex was split, which drops the clause from the note.
            char split[96] = "";
            if (g.split_vertices > 0)
                std::snprintf(split, sizeof split, ", %i vertices split where the tangents of one vertex differ",
                              g.split_vertices);
            Props_Message(PROPS_MSG_NOTE, glb, 0,
                          "tangents generated with MikkTSpace%s (export TANGENT for exact agreement with the bake)", split);
        }
    }
    return errors;
}
