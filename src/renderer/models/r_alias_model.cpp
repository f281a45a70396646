// An alias model's place in the model table: the MD2/MDX file, its MD3 or glTF replacement beside
// it (drawn from the original again when its materials have errors), or its hires/ copy when one
// with the same frames is found, is measured by a trial on the heap and
// then built for keeps into a hunk block of exactly that size, with its properties, skins and
// materials, and its animation declaration read beside it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "renderer/gl/gl_layer.h"
#include "renderer/models/gltf/gltf_candidates.h"
#include "renderer/models/gltf/gltf_srcmaterial.h"
#include "renderer/models/r_alias.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/models/r_md3.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props_model.h"
#include "renderer/models/r_sidecar.h"
#include "shared/log_levels.h"

namespace {

// Character models keep their MDX file for the ragdoll pose.
bool KeepsMdxFile(const char* name, const aliasmodel_t* base)
{
    // The counts 14 and 8 are the lengths of the two directory prefixes with their slash, so a
    // name matches by how it begins. A null base gives false.
    return base && base->is_mdx &&
           (!std::strncmp(name, "models/actors/", 14) || !std::strncmp(name, "players/", 8));
}

// The hires/ copy of the model, read and measured; null when there is none or it is refused.
void* FindHires(rmodel_t* model, const aliasmodel_t* base, int* length, int32_t* total)
{
    // "hires/" adds 6 characters and path holds 72 with the terminator: a 65-character name just
    // fits (71 + 1), and one of 66 is refused here instead of being cut short by snprintf.
    if (!r_hires || r_hires->value == 0 || std::strlen(model->name) + 6 >= 72) return nullptr;
    char path[72];
    std::snprintf(path, sizeof path, "hires/%s", model->name);
    void* buffer = nullptr;
    *length = ri.FS_ReadWhole(path, &buffer);
    if (!buffer) return nullptr;
    // An empty file can still come back with a buffer, which has to be released here.
    if (*length <= 0) {
        ri.Z_Free(buffer);
        return nullptr;
    }
    // A higher number means a higher-priority directory. With the model from 2 and the copy from 1
    // the copy is ignored; with both from 2 it is used. A negative number for the model skips the
    // comparison, as does an unset hook.
    if (ri.FS_FileSource) {
        const int own = ri.FS_FileSource(model->name), hires = ri.FS_FileSource(path);
        if (own >= 0 && hires < own) {
            R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER,
                        "Mod_ForName: %s ignored, %s comes from a higher-priority game directory\n", path, model->name);
            ri.Z_Free(buffer);
            return nullptr;
        }
    }
    // The copy is loaded once just to measure it and to learn its frame count; the model this
    // yields is dropped, and the caller loads the returned bytes again for keeps.
    rmload_t trial{};
    trial.sizing_only = 1;
    trial.extlimits = gl_config.extlimits_world;
    rmreject_t reject;
    const aliasmodel_t* hires =
        RM_Load(&trial, model->name, static_cast<const uint8_t*>(buffer), static_cast<size_t>(*length), false, &reject);
    // The frame counts are compared before RM_FreeAllocs releases the trial's memory. After that,
    // hires is tested only for null, to choose the message.
    const bool same = hires && hires->num_frames == base->num_frames;
    *total = trial.total;
    RM_FreeAllocs(&trial);
    if (!same) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Mod_ForName: hires/%s rejected: %s (using the original)\n", model->name,
                    hires ? "its frame count differs from the original's" : reject.message);
        ri.Z_Free(buffer);
        return nullptr;
    }
    // The buffer now belongs to the caller, who must give it to ri.Z_Free.
    return buffer;
}

}  // namespace

// One entry for the trial and the final build, told apart by final_build and the context. Every
// kind other than RMK_MD3 is treated as glTF, and an already parsed file is then used in place of
// the bytes.
aliasmodel_t* RM_BuildReplacement(int kind, rmload_t* ctx, const char* name, const aliasmodel_t* base,
                                  const void* bytes, int length, bool final_build, rmreject_t* reject,
                                  const gltf_file_t* parsed)
{
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (kind != RMK_MD3 && parsed) return RM_ReplaceFromGltfFile(ctx, name, base, parsed, final_build, reject);
    return kind == RMK_MD3 ? RM_ReplaceFromMD3(ctx, name, base, b, static_cast<size_t>(length), final_build, reject)
                           : RM_ReplaceFromGltf(ctx, name, base, b, static_cast<size_t>(length), final_build, reject);
}

// Stands in for RM_Load when a model has no MD2/MDX file: the base is made from the replacement's
// own bytes, first for the trial and again for the final block.
aliasmodel_t* RM_BuildPlaceholder(int kind, rmload_t* ctx, const char* name, const void* bytes, int length,
                                  rmreject_t* reject)
{
    const auto* b = static_cast<const uint8_t*>(bytes);
    return kind == RMK_MD3 ? RM_StubFromMD3(ctx, name, b, static_cast<size_t>(length), reject)
                           : RM_StubFromGltf(ctx, name, b, static_cast<size_t>(length), reject);
}

namespace {

const char* KindLabel(int kind) { return kind == RMK_MD3 ? "MD3" : "glTF"; }

// Properties and images of a built model; for a replacement, the count of its material errors.
int LoadMaterials(rmodel_t* model, aliasmodel_t* alias, const void* bytes, int length)
{
    // Must come first: it sets alias->props, which RM_CheckPbrMaterials reads below.
    RM_ResolveModelProperties(model, alias);
    // The length is passed as 0 whenever bytes is null, because the caller may hand over a length
    // that belongs to no buffer.
    if (mod_hooks.alias_materials)
        mod_hooks.alias_materials(model, alias, static_cast<const uint8_t*>(bytes), bytes ? static_cast<size_t>(length) : 0);
    if (alias->is_replacement) Gltf_ReportBaseColour(alias, model->name);
    const int load_errors = mod_hooks.alias_material_errors ? mod_hooks.alias_material_errors() : 0;
    // An original always reports 0, even if the hook counted errors, so only a replacement can be
    // turned down for its materials.
    return alias->is_replacement ? RM_CheckPbrMaterials(alias->props, model->name) + load_errors : 0;
}

// Copies the file into the model's hunk block, so the model does not depend on the caller's
// buffer. The block must have been begun with room for it, which is what keep_file adds to the
// measured size.
void KeepMdxFile(aliasmodel_t* alias, const uint8_t* file, size_t length)
{
    alias->mdx_file = static_cast<uint8_t*>(Hunk_Alloc(static_cast<int>(length)));
    std::memcpy(alias->mdx_file, file, length);
    alias->mdx_file_size = static_cast<int32_t>(length);
}

}  // namespace

// Gathers what RM_PropsResolve needs, one key per run and the source materials of a replacement,
// then copies the slot it finds for each run back into the alias. Each call allocates new
// properties and overwrites alias->props, so an alias that is resolved again must be released
// first.
void RM_ResolveModelProperties(const rmodel_t* model, aliasmodel_t* alias)
{
    props_model_t* props = new props_model_t();
    props->mdx = alias->is_mdx != 0;
    // Pbr materials are drawn with retail shading while r_pbr is off or the programs are missing.
    props->pbr_allowed = r_pbr && r_pbr->value != 0 && gl_layer.pbr;
    // The sources and the runs' slots stay with the properties: the pbr checks and the buffers'
    // choice of a tangent stream read them after the resolve (freed by RM_AliasRelease).
    const int runs = alias->num_runs;
    // Both arrays have at least one element and start zeroed, so a model without runs still gets
    // valid pointers.
    int* keys = new int[static_cast<size_t>(std::max(runs, 1))]();
    int* slots = new int[static_cast<size_t>(std::max(runs, 1))]();
    if (alias->is_replacement) {
        props->replacement = alias->is_md3 ? RMR_MD3 : RMR_GLTF;
        props_source_material_t* sources = new props_source_material_t[static_cast<size_t>(std::max(alias->num_src_materials, 1))];
        for (int k = 0; k < alias->num_src_materials; k++) sources[k] = RM_PropsSourceOf(alias->src_materials[k]);
        props->source_count = alias->num_src_materials;
        props->sources = sources;
        if (alias->gltf_stats) props->gltf = *alias->gltf_stats;
    }
    // Runs of a replacement are looked up by source material, those of an original by object
    // number.
    for (int i = 0; i < runs; i++) keys[i] = alias->is_replacement ? alias->runs[i].source_material : alias->runs[i].object;
    props->run_count = runs;
    props->run_keys = keys;
    props->run_slots = slots;
    RM_PropsResolve(props, model->name, 0);
    // RM_PropsResolve reaches the slots through props->run_slots, which is this same array, so
    // they can be copied only after the call.
    for (int i = 0; i < runs; i++) alias->runs[i].material_slot = slots[i];
    alias->props = props;
    if (props->props.pbr_refused)
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "Mod_ForName: %s: its pbr materials are drawn with retail shading (%s)\n",
                    model->name, gl_layer.pbr ? "r_pbr 0" : gl_layer.pbr_reason);
}

// Passing no given file makes the loader search for a replacement itself and keep the original to
// fall back on.
bool Mod_LoadAliasOrReplacement(rmodel_t* model, const uint8_t* file, size_t length, char* error, size_t error_size)
{
    return Mod_LoadAliasModel(model, file, length, nullptr, 0, RMK_NONE, error, error_size);
}

// Takes over given and frees it on every path, success or failure; file stays the caller's. On
// false, error holds the reason. The work runs in two passes: trials that add up the size, then
// one hunk block into which the chosen model is built.
bool Mod_LoadAliasModel(rmodel_t* model, const uint8_t* file, size_t length, void* given, int given_length, int given_kind,
                        char* error, size_t error_size)
{
    // A replacement given without a base file stands on a placeholder original built from it.
    const bool only = given != nullptr;
    // This trial outlives the others, since both builds of a replacement read base. Every return
    // below therefore has to free it.
    rmload_t base_trial{};
    base_trial.sizing_only = 1;
    base_trial.extlimits = gl_config.extlimits_world;
    rmreject_t reject;
    const aliasmodel_t* base = only ? RM_BuildPlaceholder(given_kind, &base_trial, model->name, given, given_length, &reject)
                                    : RM_Load(&base_trial, model->name, file, length, false, &reject);
    if (!base) {
        RM_FreeAllocs(&base_trial);
        if (only) {
            ri.Z_Free(given);
            std::snprintf(error, error_size, "Mod_ForName: %s-only model %s rejected: %s", KindLabel(given_kind), model->name,
                          reject.message);
        } else {
            std::snprintf(error, error_size, "%s", reject.message);
        }
        return false;
    }
    // The original's size stays in the sum even when a replacement is used, because the original
    // may have to be built behind it in the same block. With 100000 bytes for the original and
    // 250000 for the replacement, 350000 are measured and both fit.
    size_t measured = static_cast<size_t>(base_trial.total);
    void* replacement = given;
    int replacement_length = given_length, kind = given_kind;
    if (!replacement) replacement = Mod_FindReplacementFile(model->name, &replacement_length, &kind, RMF_BASE_EXISTS);
    // A glTF file is parsed once, for the trial and the build.
    std::unique_ptr<gltf_file_t, void (*)(gltf_file_t*)> parsed(nullptr, Gltf_CloseReplacement);
    if (replacement) {
        rmload_t trial{};
        trial.sizing_only = 1;
        trial.quiet = 1;
        trial.extlimits = gl_config.extlimits_world;
        if (kind != RMK_MD3)
            parsed.reset(Gltf_OpenReplacement(model->name, static_cast<const uint8_t*>(replacement),
                                              static_cast<size_t>(replacement_length), &reject));
        // A glTF file that failed to open is not tried again from its bytes, so reject keeps the
        // reason given by Gltf_OpenReplacement.
        const aliasmodel_t* built = kind != RMK_MD3 && !parsed
                                        ? nullptr
                                        : RM_BuildReplacement(kind, &trial, model->name, base, replacement, replacement_length,
                                                           false, &reject, parsed.get());
        measured += static_cast<size_t>(trial.total);
        RM_FreeAllocs(&trial);
        if (!built) {
            // The parsed file is closed before the bytes it was opened from are freed; left to the
            // unique_ptr, it would be closed only on return.
            parsed.reset();
            ri.Z_Free(replacement);
            // Clearing the pointer sends the rest of the load down the original's path, including
            // the search for a hires copy.
            replacement = nullptr;
            if (only) {
                RM_FreeAllocs(&base_trial);
                std::snprintf(error, error_size, "Mod_ForName: %s-only model %s rejected: %s", KindLabel(kind), model->name,
                              reject.message);
                return false;
            }
            R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Mod_ForName: replacement for %s rejected: %s (using the original)\n",
                        model->name, reject.message);
        }
    }
    int hires_length = 0;
    int32_t hires_total = 0;
    // A hires copy is looked for only when no replacement passed its trial, so at most one of the
    // two buffers is held from here on.
    void* hires = replacement ? nullptr : FindHires(model, base, &hires_length, &hires_total);
    // FindHires can set the total of a copy it then refuses; the factor is 0 in that case and 1
    // for an accepted one.
    measured += static_cast<size_t>(hires_total) * (hires != nullptr);
    const bool keep_file = file && KeepsMdxFile(model->name, base) && length > 0;
    if (keep_file) measured += length + 32;

    // All sizes must be known by now, as every lasting allocation below comes out of this block.
    // The 4096 bytes are slack on top of the sum.
    model->hunk_base = Hunk_Begin(measured + 4096);
    // Shared by all the builds for keeps, so a second model built after a rejected one goes on in
    // the same block.
    rmload_t final_ctx{};
    final_ctx.keep = 1;
    final_ctx.extlimits = gl_config.extlimits_world;
    aliasmodel_t* result = nullptr;
    if (replacement) {
        // The placeholder original of a replacement-only model is built again into the block.
        const aliasmodel_t* original =
            only ? RM_BuildPlaceholder(kind, &final_ctx, model->name, replacement, replacement_length, &reject) : base;
        // Passing the trial does not settle it: if this build fails, result stays null and the
        // original is loaded further down.
        result = original ? RM_BuildReplacement(kind, &final_ctx, model->name, original, replacement, replacement_length, true,
                                             &reject, parsed.get())
                          : nullptr;
        parsed.reset();
        if (result && only)
            R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "Mod_ForName: %s loaded from its %s file (no MD2/MDX file)\n",
                        model->name, KindLabel(kind));
        else if (result)
            R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "Mod_ForName: %s replaced by its %s file\n", model->name,
                        KindLabel(kind));
        else if (!only)
            R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Mod_ForName: replacement for %s rejected: %s (using the original)\n",
                        model->name, reject.message);
    }
    if (hires) {
        result = RM_Load(&final_ctx, model->name, static_cast<const uint8_t*>(hires), static_cast<size_t>(hires_length),
                         true, &reject);
        ri.Z_Free(hires);
        if (result)
            R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "Mod_ForName: %s replaced by hires/%s\n", model->name, model->name);
    }
    // Reached with no result when there was no replacement or hires copy, or when its final build
    // failed. A replacement-only model has no file, so it goes on to the error return.
    if (!result && file) result = RM_Load(&final_ctx, model->name, file, length, true, &reject);
    if (!result) {
        if (replacement) ri.Z_Free(replacement);
        RM_FreeAllocs(&base_trial);
        std::snprintf(error, error_size, "%s", reject.message);
        return false;
    }
    // Room reserved for the file goes unused here when a replacement or a hires copy was taken.
    if (keep_file && !hires && !result->is_replacement) KeepMdxFile(result, file, length);
    model->alias = result;
    model->kind = MOD_ALIAS;
    // Images of a glTF replacement may lie inside its bytes.
    const int errors = LoadMaterials(model, result, result->is_replacement ? replacement : nullptr, replacement_length);
    if (errors && only) {
        // The release comes before the pointer is cleared, because the properties were allocated
        // with new and do not go away with the hunk block.
        if (mod_hooks.alias_release) mod_hooks.alias_release(result);
        model->alias = nullptr;
        model->kind = MOD_NONE;
        ri.Z_Free(replacement);
        RM_FreeAllocs(&base_trial);
        std::snprintf(error, error_size, "Mod_ForName: %s-only model %s rejected: %i error(s) of its materials (above)",
                      KindLabel(kind), model->name, errors);
        return false;
    }
    // Errors are counted only for a replacement, so here one was built beside an existing
    // original, which now takes its place.
    if (errors) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                    "Mod_ForName: replacement for %s rejected: %i error(s) of its materials (above) (using the original)\n",
                    model->name, errors);
        // Must run before result is overwritten, since the properties of the rejected alias are
        // reached through it.
        if (mod_hooks.alias_release) mod_hooks.alias_release(result);
        result = RM_Load(&final_ctx, model->name, file, length, true, &reject);
        if (!result) {
            ri.Z_Free(replacement);
            RM_FreeAllocs(&base_trial);
            model->alias = nullptr;
            std::snprintf(error, error_size, "%s", reject.message);
            return false;
        }
        // The earlier copy was skipped because the result was a replacement then; now that the
        // original is in use, its file is kept after all.
        if (keep_file) KeepMdxFile(result, file, length);
        model->alias = result;
        // The new alias has no properties or images yet. Its return value can be ignored, being 0
        // for an original.
        LoadMaterials(model, result, nullptr, 0);
    }
    // Freed only now, after the materials have been loaded from it.
    if (replacement) ri.Z_Free(replacement);
    RM_FreeAllocs(&base_trial);
    char reason[SIDECAR_MESSAGE];
    // A negative result is a rejected declaration, which is reported but does not fail the load.
    if (Sidecar_Load(result, model->name, reason) < 0)
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                    "Mod_ForName: animation declaration for %s rejected: %s (the model loads without it)\n", model->name, reason);
    // The hook sees the finished alias and its materials, but runs before the box below is set.
    if (mod_hooks.alias_loaded) mod_hooks.alias_loaded(model, result);
    // Drawing culls every alias model by the same box whatever its size.
    for (int a = 0; a < 3; a++) {
        model->mins[a] = -32;
        model->maxs[a] = 32;
    }
    return true;
}
