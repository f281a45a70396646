// The model table: every model the renderer draws, the world always in slot 0 and its inline
// brush models (*1, *2, ...) in a table of their own; the lookup-or-load entry, the map
// registration's least duties, `modellist`, and the driver side of a world that was read
// (its texture images, lightmap pages and polygons). MD2/MDX models load through the alias
// branch (MD3 files too, beside them or alone) and sprites through theirs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer/instr/r_prof_features.h"
#include "renderer/report/r_report.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/r_cvars.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/models/gltf/gltf_candidates.h"
#include "renderer/models/r_md3.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props.h"
#include "renderer/instr/r_instr.h"
#include "shared/bspfile.h"

// Finds or loads a model by name in a fixed table, and stamps and frees table entries over a map's
// registration. Mod_ForName does the central work: a table hit returns at once, otherwise it picks
// a slot, reads the file and chooses a loader from the file's first bytes or its name.
// R_MapRegistrationModel stamps what it gets with mod_registration_sequence, and
// R_MapRegistrationEnd releases the entries whose stamp differs. The world has to load while slot
// 0 is free, and its inline models are copies that share its memory, so Mod_Release drops them
// together.
int mod_registration_sequence = 1;

namespace {
// A record is in use while its name is not empty. The array is never reallocated, so pointers
// handed out keep their place until Mod_Shutdown, though a released record may later hold another
// model.
rmodel_t* known;           // MAX_MOD_KNOWN records
int known_capacity;
// One past the highest slot taken so far. Releasing a model does not lower it, so loops over the
// table have to skip empty names.
int numknown;
rmodel_t* inline_models;   // max(1, submodel count) copies of the world
int inline_count;

void ReleaseInline()
{
    std::free(inline_models);
    inline_models = nullptr;
    inline_count = 0;
}

}  // namespace

void Mod_Init()
{
    known_capacity = gl_config.extlimits_world ? MAX_MOD_KNOWN_EXTENDED : MAX_MOD_KNOWN;
    known = static_cast<rmodel_t*>(std::calloc(known_capacity, sizeof(rmodel_t)));
    if (!known) R_FatalError("Mod_Init: out of memory");
    numknown = 0;
}

void Mod_Shutdown()
{
    // The models go first, because releasing them needs the table and gives back their hunk blocks
    // before the trim.
    Mod_ReleaseAll();
    Hunk_Trim();
    std::free(known);
    known = nullptr;
    known_capacity = numknown = 0;
}

mod_hooks_t mod_hooks;

// Null is accepted. The hooks run while the record and its hunk block are still whole; the zeroing
// at the end empties the name, which is what marks the slot as free.
void Mod_Release(rmodel_t* model)
{
    if (!model) return;
    const bool world = model == r_worldmodel;
    if (mod_hooks.world_release) mod_hooks.world_release(model, world);
    if (world) {
        // The inline copies hold pointers into the world's hunk block, so they are dropped before
        // that block is freed.
        r_worldmodel = nullptr;
        ReleaseInline();
    }
    if (model->kind == MOD_ALIAS && mod_hooks.alias_release) mod_hooks.alias_release(model->alias);
    if (model->hunk_base) Hunk_Free(model->hunk_base);
    std::memset(model, 0, sizeof *model);
}

void Mod_ReleaseAll()
{
    for (int i = 0; i < numknown; i++)
        if (known[i].name[0]) Mod_Release(&known[i]);
}

rmodel_t* Mod_ForName(const char* name, bool crash)
{
    // The code after each of these error calls counts on VID_RefError not returning.
    if (!name || !name[0]) ri.VID_RefError(ERR_DROP, "Mod_ForName: NULL name");
    if (name[0] == '*') {
        const int n = std::atoi(name + 1);
        // Entry 0 is the world itself and is not reachable by a star name: with inline_count 3,
        // only *1 and *2 are accepted.
        if (n < 1 || !r_worldmodel || n >= inline_count) ri.VID_RefError(ERR_DROP, "bad inline model number");
        return &inline_models[n];
    }
    // The match is exact, case included. A hit leaves the registration stamp as it was;
    // R_MapRegistrationModel renews it.
    for (int i = 0; i < numknown; i++)
        if (known[i].name[0] && !std::strcmp(known[i].name, name)) return &known[i];

    // A freed slot is reused before the table grows, which is also how a new world gets slot 0
    // back after the old one was released.
    int slot = -1;
    for (int i = 0; i < numknown && slot < 0; i++)
        if (!known[i].name[0]) slot = i;
    if (slot < 0) {
        if (numknown < known_capacity) {
            slot = numknown++;
        } else {
            // With the table full, the first model that is not a brush model and lacks the current
            // stamp gives up its slot. The search starts at 1 to leave the world alone.
            for (int i = 1; i < numknown && slot < 0; i++)
                if (known[i].kind != MOD_BRUSH && known[i].registration_sequence != mod_registration_sequence) {
                    Mod_Release(&known[i]);
                    slot = i;
                }
            if (slot < 0) ri.VID_RefError(ERR_DROP, "mod_numknown == MAX_MOD_KNOWN (%d)", known_capacity);
        }
    }
    rmodel_t* model = &known[slot];
    std::snprintf(model->name, sizeof model->name, "%s", name);
    Rep_NoteAsset(name);

    void* buffer = nullptr;
    const int length = ri.FS_ReadWhole(model->name, &buffer);
    // An MD3 or glTF file, by its own name or beside a missing MD2/MDX name, is a model with no
    // MD2/MDX file.
    void* only = nullptr;
    int only_length = 0, only_kind = RMK_NONE;
    // The MD3 identifier in the file's bytes wins over the name; the name decides only for other
    // content, and the search for a replacement runs only when nothing was read.
    if (buffer && length >= 4 && !std::memcmp(buffer, "IDP3", 4)) {
        only_kind = RMK_MD3;
    } else if (buffer) {
        only_kind = Mod_ReplacementKindOfName(model->name);
    } else {
        only = Mod_FindReplacementFile(model->name, &only_length, &only_kind, RMF_NO_BASE);
    }
    if (buffer && only_kind != RMK_NONE) {
        // The file just read is itself the replacement, so it is passed on as such;
        // Mod_LoadAliasModel frees the buffer, which is why this path has no Z_Free.
        only = buffer;
        only_length = length;
    }
    if (only) {
        char error[300] = "";
        if (!Mod_LoadAliasModel(model, nullptr, 0, only, only_length, only_kind, error, sizeof error))
            ri.VID_RefError(ERR_DROP, "%s", error);
        model->hunk_used = static_cast<int32_t>(Hunk_Used());
        return model;
    }
    if (!buffer || length < 0) {
        // Clearing the name hands the slot back. Without it the next lookup would find an entry
        // with no model behind it.
        std::memset(model->name, 0, sizeof model->name);
        if (crash) ri.VID_RefError(ERR_DROP, "Mod_NumForName: %s not found", name);
        return nullptr;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    const bool brush = length >= 4 && (!std::memcmp(bytes, BSP_IDENT, 4) || !std::memcmp(bytes, BSP_IDENT_EXTENDED, 4));
    // Alias models and sprites: a refused file keeps its name with nothing in use, and the
    // registration's end frees it.
    using loader_fn = bool (*)(rmodel_t*, const uint8_t*, size_t, char*, size_t);
    loader_fn loader = nullptr;
    if (length >= 4 && (!std::memcmp(bytes, "IDP2", 4) || !std::memcmp(bytes, "IDPX", 4))) loader = Mod_LoadAliasOrReplacement;
    if (length >= 4 && !std::memcmp(bytes, "IDS2", 4)) loader = Mod_LoadSp2;
    if (loader) {
        char error[260] = "";
        const bool loaded = loader(model, bytes, static_cast<size_t>(length), error, sizeof error);
        ri.Z_Free(buffer);
        if (!loaded) ri.VID_RefError(ERR_DROP, "%s", error);
        model->hunk_used = static_cast<int32_t>(Hunk_Used());
        return model;
    }
    if (!brush) {
        ri.Z_Free(buffer);
        std::memset(model->name, 0, sizeof model->name);
        ri.VID_RefError(ERR_DROP, "Mod_NumForName: unknown fileid for %s", name);
    }
    if (!std::memcmp(bytes, BSP_IDENT_EXTENDED, 4) && (!dv_extlimits_world || dv_extlimits_world->value == 0)) {
        ri.Z_Free(buffer);
        std::memset(model->name, 0, sizeof model->name);
        ri.VID_RefError(ERR_DROP, "Mod_NumForName: %s uses QBSP extended format (enable dv_extlimits_world 1)", name);
    }
    // A brush model is accepted only in slot 0, so the world must be loaded into an empty first
    // slot, and a second map needs the old world released first.
    if (slot != 0) {
        ri.Z_Free(buffer);
        std::memset(model->name, 0, sizeof model->name);
        ri.VID_RefError(ERR_DROP, "Loaded a brush model after the world");
    }

    // The hunk must be open before the read, since the map reader takes its arrays from the
    // current one.
    model->hunk_base = Hunk_Begin(Mod_MapHunkSize(static_cast<size_t>(length)));
    bsp_read_options_t options{};
    options.extlimits = dv_extlimits_world && dv_extlimits_world->value != 0;
    options.test_specular = gl_test_specular ? static_cast<int>(gl_test_specular->value) : 0;
    options.block_size = options.extlimits ? LM_BLOCK_EXTENDED : LM_BLOCK_CLASSIC;
    char error[256] = "";
    // This hook sees the raw file, so it has to run before the buffer is freed below.
    if (mod_hooks.world_begin) mod_hooks.world_begin(model, bytes, static_cast<size_t>(length));
    bool read = Mod_ReadBrushModel(model, bytes, static_cast<size_t>(length), options, error, sizeof error);
    ri.Z_Free(buffer);
    // The build is skipped after a failed read, so the reader's reason stays in error.
    read = read && (!mod_hooks.world_build || mod_hooks.world_build(model, error, sizeof error));
    if (!read) {
        // Nothing of a refused map stays: the slot is free again before the game drops.
        Mod_Release(model);
        ri.VID_RefError(ERR_DROP, "%s", error);
    }

    // At least one record is allocated even for a map that lists no submodels; star names are then
    // all refused.
    inline_count = std::max(1, model->submodel_count);
    inline_models = static_cast<rmodel_t*>(std::calloc(inline_count, sizeof(rmodel_t)));
    if (!inline_models) R_FatalError("Mod_LoadBrushModel: out of memory");
    for (int i = 0; i < model->submodel_count; i++) {
        const rsubmodel_t& sub = model->submodels[i];
        rmodel_t* m = &inline_models[i];
        *m = *model;
        Mod_TakeSubmodel(m, sub);
        // The world takes over submodel 0's faces, head node and bounds, and later copies start
        // from that. This comes before the copy's leaf count is cleared, so the world keeps its
        // own.
        if (i == 0) *model = *m;
        m->leaf_count = 0;
    }
    if (mod_hooks.world_read) mod_hooks.world_read(model);
    model->hunk_used = static_cast<int32_t>(Hunk_Used());
    model->registration_sequence = mod_registration_sequence;
    // Set only once the world is complete. Until here a release treats the model as an ordinary
    // one and leaves r_worldmodel and the inline table alone.
    r_worldmodel = model;
    if (mod_hooks.world_placed) mod_hooks.world_placed(model);
    return model;
}

rmodel_t* Mod_ForNameTimed(const char* name, bool crash)
{
    // Only a name that would really be loaded is timed: inline models and names already in the
    // table go straight to Mod_ForName.
    bool timed = name && name[0] && name[0] != '*' && (Lag_Running() || Prof_Running());
    for (int i = 0; timed && i < numknown; i++)
        if (known[i].name[0] && !std::strcmp(known[i].name, name)) timed = false;
    if (!timed) return Mod_ForName(name, crash);
    Prof_Begin(PZ_MODEL_LOADS);
    const auto start = std::chrono::steady_clock::now();
    rmodel_t* model = Mod_ForName(name, crash);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    Prof_End(PZ_MODEL_LOADS);
    Prof_CountModelLoad();
    Lag_Event("model", name, ms);
    return model;
}

void Mod_ListModels_f()
{
    R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Loaded models:\n");
    int total = 0;
    for (int i = 0; i < numknown; i++) {
        if (!known[i].name[0]) continue;
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "%8i : %s\n", known[i].hunk_used, known[i].name);
        total += known[i].hunk_used;
    }
    R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Total resident: %i\n", total);
}

void Mod_ForEachName(void (*visit)(const char* name, void* data), void* data)
{
    for (int i = 0; i < numknown; i++)
        if (known[i].name[0]) visit(known[i].name, data);
}

rmodel_t* R_MapRegistrationModel(const char* name)
{
    // A missing file gives null here instead of an error, but a file that is found and refused
    // still raises one.
    rmodel_t* model = Mod_ForNameTimed(name, false);
    if (!model) return nullptr;
    model->registration_sequence = mod_registration_sequence;
    // A table hit loads nothing, so the sprite's images need their stamp renewed here or the image
    // cleanup at the registration's end could take them.
    if (model->kind == MOD_SPRITE) Mod_FindSpriteImages(model);
    return model;
}

void R_MapRegistrationEnd()
{
    // Slot 0 is left out, so the world survives whatever its stamp. Models go before images, so
    // the image cleanup runs on what is left.
    for (int i = 1; i < numknown; i++)
        if (known[i].name[0] && known[i].registration_sequence != mod_registration_sequence) Mod_Release(&known[i]);
    GL_FreeUnusedImages();
}

int Mod_KindOf(const rmodel_t* model) { return model ? model->kind : MOD_NONE; }
bool Mod_AlphaFromEntity(const rmodel_t*) { return false; }
