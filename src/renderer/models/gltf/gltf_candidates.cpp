// Which replacement file a model is drawn from: the ".glb", ".gltf" and ".md3" files beside an
// MD2/MDX name (each while its cvar is on), the one from the highest-priority game folder
// winning; candidates that share that folder cancel each other.
#include "renderer/models/gltf/gltf_candidates.h"

#include <cstdio>
#include <cstring>

#include "renderer/r_cvars.h"
#include "renderer/r_local.h"
#include "renderer/models/r_text.h"
#include "shared/log_levels.h"

namespace {

// Tries the sibling names of a model in table order, asks the engine which game folder each would
// come from, and reads the one with the highest source number. The table order affects the order
// of the names in the messages, not who wins. The buffer sizes rest on IsBaseName, which admits
// names of 5 to 71 characters with a four-character ending, so cutting four characters leaves a
// stem of at least one.
struct candidate_kind_t {
    const char* extension;
    int kind;
    // Points at the cvar variable, not its value, so each search sees the current setting; a cvar
    // that is still null counts as off.
    cvar_t* const* cvar;
};
const candidate_kind_t kCandidates[] = {
    {".glb", RMK_GLB, &r_gltf},
    {".gltf", RMK_GLTF, &r_gltf},
    {".md3", RMK_MD3, &r_md3},
};

bool IsBaseName(const char* name)
{
    const size_t n = std::strlen(name);
    return n > 4 && n < MOD_REPLACEMENT_NAME && (R_EndsWithNoCase(name, ".mdx") || R_EndsWithNoCase(name, ".md2"));
}

}  // namespace

bool Mod_GlbNameFor(const char* model_name, char* buffer)
{
    if (!model_name || !IsBaseName(model_name)) return false;
    std::snprintf(buffer, MOD_REPLACEMENT_NAME, "%.*s.glb", static_cast<int>(std::strlen(model_name) - 4), model_name);
    return true;
}

int Mod_ReplacementKindOfName(const char* name)
{
    if (R_EndsWithNoCase(name, ".glb")) return RMK_GLB;
    if (R_EndsWithNoCase(name, ".gltf")) return RMK_GLTF;
    return RMK_NONE;
}

void* Mod_FindReplacementFile(const char* model_name, int* length, int* kind, int mode)
{
    *length = 0;
    *kind = RMK_NONE;
    if (!model_name || !IsBaseName(model_name) || !ri.FS_ReadWhole || !ri.FS_FileSource) return nullptr;
    const int stem = static_cast<int>(std::strlen(model_name) - 4);
    // ".gltf" is one character longer than the ending it replaces: a 71-character name gives 67 +
    // 5 = 72 characters and a terminator.
    char names[3][MOD_REPLACEMENT_NAME + 8];
    int kinds[3], sources[3], found = 0, best = -1;
    for (const candidate_kind_t& c : kCandidates) {
        if (!*c.cvar || (*c.cvar)->value == 0) continue;
        std::snprintf(names[found], sizeof names[found], "%.*s%s", stem, model_name, c.extension);
        const int source = ri.FS_FileSource(names[found]);
        // `found` is not advanced, so the next candidate overwrites this name and the three arrays
        // stay in step.
        if (source < 0) continue;
        kinds[found] = c.kind;
        sources[found] = source;
        if (source > best) best = source;
        found++;
    }
    if (!found) return nullptr;
    // Candidates in the winning folder: one is used, more are an author's mistake.
    const char* top[3];
    int at_top = 0, winner = -1;
    for (int i = 0; i < found; i++)
        if (sources[i] == best) {
            top[at_top++] = names[i];
            winner = i;
        }
    // A tie at the top ends the search even when a lower folder holds a single candidate.
    if (at_top == 2) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                    "Mod_ForName: both %s and %s exist in one game directory: neither is used (remove one)\n", top[0],
                    top[1]);
        return nullptr;
    }
    if (at_top == 3) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                    "Mod_ForName: %s, %s and %s exist in one game directory: none is used (remove two)\n", top[0], top[1],
                    top[2]);
        return nullptr;
    }
    if (mode == RMF_BASE_EXISTS) {
        const int own = ri.FS_FileSource(model_name);
        // Equal folders favour the candidate: source 2 against 2 passes, 1 against 2 is dropped.
        if (own >= 0 && best < own) {
            R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER,
                        "Mod_ForName: %s ignored, %s comes from a higher-priority game directory\n", names[winner],
                        model_name);
            return nullptr;
        }
    }
    void* buffer = nullptr;
    *length = ri.FS_ReadWhole(names[winner], &buffer);
    // A buffer without content is freed here, so the caller gets either bytes with a positive
    // length or null with length 0.
    if (buffer && *length <= 0) {
        ri.Z_Free(buffer);
        buffer = nullptr;
    }
    if (!buffer) {
        *length = 0;
        return nullptr;
    }
    *kind = kinds[winner];
    return buffer;
}
