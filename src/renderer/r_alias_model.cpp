// An alias model's place in the model table: the MD2/MDX file, its MD3 replacement beside it, or
// its hires/ copy when one with the same frames is found, is measured by a trial on the heap and
// then built for keeps into a hunk block of exactly that size, with its properties, skins and
// materials, and its animation declaration read beside it.
#include <cstdio>
#include <cstring>
#include <vector>

#include "renderer/r_alias.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/r_image.h"
#include "renderer/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/r_md3.h"
#include "renderer/r_mesh.h"
#include "renderer/r_model.h"
#include "renderer/r_props_model.h"
#include "renderer/r_skins.h"
#include "renderer/r_sidecar.h"
#include "shared/log_levels.h"

namespace {

// Character models keep their MDX file for the ragdoll pose.
bool KeepsMdxFile(const char* name, const aliasmodel_t* base)
{
    // Both conditions must hold: the base model is MDX, and its path starts with one of the two
    // character folders. The lengths 14 and 8 are those of the prefixes with their closing slash,
    // so only the start of the name is compared.
    return base && base->is_mdx &&
           (!std::strncmp(name, "models/actors/", 14) || !std::strncmp(name, "players/", 8));
}

// The hires/ copy of the model, read and measured; null when there is none or it is refused.
void* FindHires(rmodel_t* model, const aliasmodel_t* base, int* length, int32_t* total)
{
    // The prefix takes 6 characters and the terminator one, so the longest name that fits the
    // 72-byte path has 65 characters (6 + 65 + 1 = 72). A longer name gets no copy at all, since a
    // truncated path could open a different file.
    if (!r_hires || r_hires->value == 0 || std::strlen(model->name) + 6 >= 72) return nullptr;
    char path[72];
    std::snprintf(path, sizeof path, "hires/%s", model->name);
    void* buffer = nullptr;
    *length = ri.FS_ReadWhole(path, &buffer);
    if (!buffer) return nullptr;
    if (*length <= 0) {
        ri.Z_Free(buffer);
        return nullptr;
    }
    // The import is optional, so the priority check runs only where the engine supplies it. A
    // lower source number means lower priority: with the original from source 2, a copy from
    // source 1 is ignored and one from source 2 or 3 is accepted. A negative number for the
    // original skips the comparison.
    if (ri.FS_FileSource) {
        const int own = ri.FS_FileSource(model->name), hires = ri.FS_FileSource(path);
        if (own >= 0 && hires < own) {
            R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER,
                        "Mod_ForName: %s ignored, %s comes from a higher-priority game directory\n", path, model->name);
            ri.Z_Free(buffer);
            return nullptr;
        }
    }
    // This trial only measures and checks the copy. The caller parses the returned buffer again
    // when it builds the model into the hunk block.
    rmload_t trial{};
    trial.sizing_only = 1;
    trial.extlimits = gl_config.extlimits_world;
    rmreject_t reject;
    const aliasmodel_t* hires =
        RM_Load(&trial, model->name, static_cast<const uint8_t*>(buffer), static_cast<size_t>(*length), false, &reject);
    // The frame counts must match because entities pick frames by number, and those numbers are
    // meant for the original's animations. The comparison has to come before RM_FreeAllocs, which
    // releases what the trial built.
    const bool same = hires && hires->num_frames == base->num_frames;
    *total = trial.total;
    RM_FreeAllocs(&trial);
    if (!same) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Mod_ForName: hires/%s rejected: %s (using the original)\n", model->name,
                    hires ? "its frame count differs from the original's" : reject.message);
        ri.Z_Free(buffer);
        return nullptr;
    }
    // The caller now owns the raw file buffer and must release it with Z_Free. On each earlier
    // return it has already been freed or was never read.
    return buffer;
}

// The model's .props: the model block and one material per object; the runs learn their slots.
void ResolveProperties(const rmodel_t* model, aliasmodel_t* alias)
{
    // The properties live on the C++ heap, outside the measured hunk block, so they don't count
    // towards its size. The alias model keeps the pointer.
    props_model_t* props = new props_model_t();
    props->mdx = alias->is_mdx != 0;
    std::vector<int> keys(static_cast<size_t>(alias->num_runs)), slots(static_cast<size_t>(alias->num_runs));
    for (int i = 0; i < alias->num_runs; i++) keys[i] = alias->runs[i].object;
    props->run_count = alias->num_runs;
    props->run_keys = keys.data();
    props->run_slots = slots.data();
    RM_PropsResolve(props, model->name, 0);
    for (int i = 0; i < alias->num_runs; i++) alias->runs[i].material_slot = slots[i];
    // The keys and slots belong to vectors that end with this function, while the properties
    // outlive it. Clearing the pointers and the count keeps later code from following them.
    props->run_keys = nullptr;
    props->run_slots = nullptr;
    props->run_count = 0;
    alias->props = props;
}

}  // namespace

bool Mod_LoadAliasOrReplacement(rmodel_t* model, const uint8_t* file, size_t length, char* error, size_t error_size)
{
    return Mod_LoadAliasModel(model, file, length, nullptr, 0, error, error_size);
}

// Builds the model in two passes: trials that add up the bytes needed, then real builds into one
// block of that size. The source is chosen in the order MD3, hires copy, original file. An md3
// buffer passed in belongs to this function, which frees it on every path; the file buffer stays
// the caller's.
bool Mod_LoadAliasModel(rmodel_t* model, const uint8_t* file, size_t length, void* md3, int md3_length, char* error,
                        size_t error_size)
{
    // An MD3 given without a base file stands on a placeholder original built from it.
    const bool md3_only = md3 != nullptr;
    // The base trial stays allocated until the final MD3 build is over, because both MD3 passes
    // and the hires frame check read the model it produced.
    rmload_t base_trial{};
    base_trial.sizing_only = 1;
    base_trial.extlimits = gl_config.extlimits_world;
    rmreject_t reject;
    const aliasmodel_t* base = md3_only
                                   ? RM_StubFromMD3(&base_trial, model->name, static_cast<const uint8_t*>(md3),
                                                    static_cast<size_t>(md3_length), &reject)
                                   : RM_Load(&base_trial, model->name, file, length, false, &reject);
    if (!base) {
        RM_FreeAllocs(&base_trial);
        if (md3_only) {
            ri.Z_Free(md3);
            std::snprintf(error, error_size, "Mod_ForName: MD3-only model %s rejected: %s", model->name, reject.message);
        } else {
            std::snprintf(error, error_size, "%s", reject.message);
        }
        return false;
    }
    // The base size is counted even when a replacement is expected, so the block still has room
    // for the original if the replacement's final build fails.
    size_t measured = static_cast<size_t>(base_trial.total);
    if (!md3) md3 = Mod_FindMd3Replacement(model->name, true, &md3_length);
    if (md3) {
        rmload_t trial{};
        trial.sizing_only = 1;
        trial.quiet = 1;
        trial.extlimits = gl_config.extlimits_world;
        const aliasmodel_t* replacement = RM_ReplaceFromMD3(&trial, model->name, base, static_cast<const uint8_t*>(md3),
                                                           static_cast<size_t>(md3_length), false, &reject);
        measured += static_cast<size_t>(trial.total);
        RM_FreeAllocs(&trial);
        // A refused replacement is fatal only for an MD3-only model, which has no original to fall
        // back on. Otherwise clearing md3 lets the hires search below run as if no replacement had
        // been found.
        if (!replacement) {
            ri.Z_Free(md3);
            md3 = nullptr;
            if (md3_only) {
                RM_FreeAllocs(&base_trial);
                std::snprintf(error, error_size, "Mod_ForName: MD3-only model %s rejected: %s", model->name, reject.message);
                return false;
            }
            R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Mod_ForName: replacement for %s rejected: %s (using the original)\n",
                        model->name, reject.message);
        }
    }
    int hires_length = 0;
    int32_t hires_total = 0;
    void* hires = md3 ? nullptr : FindHires(model, base, &hires_length, &hires_total);
    // FindHires can store a total and still refuse the copy over its frame count, so the size
    // counts only when a buffer came back.
    measured += static_cast<size_t>(hires_total) * (hires != nullptr);
    const bool keep_file = !md3 && KeepsMdxFile(model->name, base) && length > 0;
    if (keep_file) measured += length + 32;

    // For example, a base of 60000 bytes and a hires copy of 90000 reserve 150000 + 4096 = 154096
    // bytes.
    model->hunk_base = Hunk_Begin(measured + 4096);
    rmload_t final_ctx{};
    final_ctx.keep = 1;
    final_ctx.extlimits = gl_config.extlimits_world;
    aliasmodel_t* result = nullptr;
    if (md3) {
        // The placeholder original of an MD3-only model is built again into the block.
        const aliasmodel_t* original =
            md3_only ? RM_StubFromMD3(&final_ctx, model->name, static_cast<const uint8_t*>(md3), static_cast<size_t>(md3_length), &reject)
                     : base;
        result = original ? RM_ReplaceFromMD3(&final_ctx, model->name, original, static_cast<const uint8_t*>(md3),
                                              static_cast<size_t>(md3_length), true, &reject)
                          : nullptr;
        ri.Z_Free(md3);
        if (result && md3_only)
            R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "Mod_ForName: %s loaded from its %s file (no MD2/MDX file)\n",
                        model->name, "MD3");
        else if (result)
            R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "Mod_ForName: %s replaced by its %s file\n", model->name, "MD3");
        else if (!md3_only)
            R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Mod_ForName: replacement for %s rejected: %s (using the original)\n",
                        model->name, reject.message);
    }
    RM_FreeAllocs(&base_trial);
    if (hires) {
        result = RM_Load(&final_ctx, model->name, static_cast<const uint8_t*>(hires), static_cast<size_t>(hires_length),
                         true, &reject);
        ri.Z_Free(hires);
        if (result)
            R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "Mod_ForName: %s replaced by hires/%s\n", model->name, model->name);
    }
    // This is reached without a result when there was no replacement or its final build failed. An
    // MD3-only model has no file to load here.
    if (!result && file) result = RM_Load(&final_ctx, model->name, file, length, true, &reject);
    if (!result) {
        std::snprintf(error, error_size, "%s", reject.message);
        return false;
    }
    // The hires buffer is already freed, so its pointer serves only as a flag. The MDX bytes are
    // kept only beside a model built from that same file, and they are copied because the file
    // buffer isn't this function's to keep.
    if (keep_file && !hires && !result->is_replacement) {
        result->mdx_file = static_cast<uint8_t*>(Hunk_Alloc(static_cast<int>(length)));
        std::memcpy(result->mdx_file, file, length);
        result->mdx_file_size = static_cast<int32_t>(length);
    }
    model->alias = result;
    model->kind = MOD_ALIAS;
    // The properties come first: they give each run its material slot, and the upload below is
    // handed the resolved block.
    ResolveProperties(model, result);
    RM_LoadMaterials(model, result);
    char reason[SIDECAR_MESSAGE];
    // A rejected declaration only costs the model its animation data; loading carries on.
    if (Sidecar_Load(result, model->name, reason) < 0)
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                    "Mod_ForName: animation declaration for %s rejected: %s (the model loads without it)\n", model->name, reason);
    RMG_Upload(result, result->props);
    R_WarmAliasModel(model);
    // Drawing culls every alias model by the same box whatever its size.
    for (int a = 0; a < 3; a++) {
        model->mins[a] = -32;
        model->maxs[a] = 32;
    }
    return true;
}
