// Fuzz target of the glTF import: the input is a .glb (or .gltf text), or an X.frames text, a NUL
// and a .glb. Its seeds carry the game's extras (several mesh nodes, emitter nodes, old key
// names) and morph targets with weights animations.
// The file replaces a fixed original of eleven frames with two effect entries as a trial on the heap; when that builds,
// again into a hunk of the measured size, as a model load does; and it is read as a model that
// exists only as glTF. A built model must keep every index and skin joint inside its arrays, and
// a skin split into joint palette sets every set within one draw.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_hunk.h"
#include "renderer/gl/gl_layer.h"
#include "renderer/models/gltf/r_gltf.h"
#include "renderer/r_cvars.h"
#include "renderer/r_local.h"
#include "renderer/props/r_props.h"
#include "renderer/models/r_skel.h"

gl_layer_t gl_layer;
ref_import_t ri;
static cvar_t fuzz_dewobble{};
cvar_t* r_dewobble = &fuzz_dewobble;

void R_PrintArea(int, int, const char*, ...) {}
void R_FatalError(const char*, ...) { abort(); }
void R_OutOfMemory(const char*, size_t) { abort(); }
void Props_Message(int, const char*, int, const char*, ...) {}

namespace {

std::string fuzz_frames;

int ReadFrames(const char* path, void** buffer)
{
    *buffer = nullptr;
    const size_t n = std::strlen(path);
    if (fuzz_frames.empty() || n < 7 || std::strcmp(path + n - 7, ".frames")) return -1;
    *buffer = std::malloc(fuzz_frames.size());
    std::memcpy(*buffer, fuzz_frames.data(), fuzz_frames.size());
    return static_cast<int>(fuzz_frames.size());
}

void FreeFrames(void* buffer) { std::free(buffer); }

void CheckModel(const aliasmodel_t* m)
{
    for (int i = 0; i < m->num_sfx; i++)
        for (int v : {m->sfx[i].vert0, m->sfx[i].vert1, m->sfx[i].vert2})
            if (v < 0 || v >= m->num_xyz) abort();
    for (int i = 0; i < m->num_indices; i++)
        if (m->indices[i] < 0 || m->indices[i] >= m->num_render_verts) abort();
    for (int v = 0; v < m->num_render_verts; v++)
        if (m->render_verts[v].xyz < 0 || m->render_verts[v].xyz >= m->num_xyz) abort();
    for (int r = 0; r < m->num_runs; r++) {
        const rmrun_t& run = m->runs[r];
        if (run.first_index < 0 || run.num_indices < 0 || run.first_index + run.num_indices > m->num_indices ||
            run.source_material < 0 || run.source_material > m->num_src_materials)
            abort();
    }
    if (m->skel) {
        char message[160];
        if (!Skel_CheckModel(m->skel, message, sizeof message) || m->skel->num_frames != m->num_frames) abort();
        // A split mesh: every run names a set (beyond one draw only for a triangle whose own
        // joints are more), every weighted vertex a joint of its set.
        const skelmodel_t* k = m->skel;
        for (int p = 0; p < k->num_palette_sets; p++)
            if (k->palette_sets[p].num_joints > std::max(Skel_JointsPerDraw(), 12)) abort();
        for (int r = 0; k->palette_sets && r < m->num_runs; r++) {
            const rmrun_t& run = m->runs[r];
            if (run.palette_set < 0 || run.palette_set >= k->num_palette_sets) abort();
            for (int i = run.first_index; i < run.first_index + run.num_indices; i++)
                for (int c = 0; c < 4; c++) {
                    const int v = m->render_verts[m->indices[i]].xyz;
                    if (v < k->num_vertices && k->vertices[v].weights[c] &&
                        k->render_joints[m->indices[i]][c] >= k->palette_sets[run.palette_set].num_joints)
                        abort();
                }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    gl_layer.skinning_matrices = 8;   // the smallest draw: skins of more joints are split
    ri.FS_ReadWhole = ReadFrames;
    ri.Z_Free = FreeFrames;
    fuzz_frames.clear();
    if (size >= 4 && std::memcmp(data, "glTF", 4)) {
        const void* nul = std::memchr(data, 0, size);
        if (nul) {
            const size_t text = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
            fuzz_frames.assign(reinterpret_cast<const char*>(data), text);
            data += text + 1;
            size -= text + 1;
        }
    }
    // An original of eleven frames: a box's eight corners and two effect entries (one on a vertex,
    // one on a triangle), so that emitter nodes and their frame lists pass the file's checks and
    // are attached.
    aliasmodel_t original{};
    original.num_frames = 11;
    original.num_objects = 1;
    aliasframe_t frames[11]{};
    uint8_t verts[11 * 8 * 4];
    for (int f = 0; f < 11; f++) {
        for (int k = 0; k < 3; k++) frames[f].scale[k] = 0.25f;
        for (int v = 0; v < 8; v++)
            for (int k = 0; k < 4; k++) verts[(f * 8 + v) * 4 + k] = static_cast<uint8_t>(k < 3 ? ((v >> k) & 1) * 255 : 0);
    }
    original.num_xyz = 8;
    original.frames = frames;
    original.verts = verts;
    sfxentry_t entries[2]{};
    entries[0].vert0 = 7;
    entries[1].kind = 1;
    entries[1].vert1 = 1;
    entries[1].vert2 = 2;
    entries[1].data[0] = 0x80;
    int32_t defines[1][17]{};
    original.num_sfx = 2;
    original.sfx = entries;
    original.num_sfx_defines_kept = 1;
    original.sfx_defines = defines;
    const char* name = "models/fuzz/arm.md2";
    rmload_t trial{};
    rmreject_t reject;
    const aliasmodel_t* model = RM_ReplaceFromGltf(&trial, name, &original, data, size, false, &reject);
    if (!model && !reject.reason[0]) abort();   // a refusal always says why
    if (model) {
        CheckModel(model);
        rmload_t keep{};
        keep.keep = 1;
        Hunk_Begin(static_cast<size_t>(trial.total) + 4096);
        model = RM_ReplaceFromGltf(&keep, name, &original, data, size, true, &reject);
        if (!model || keep.total != trial.total) abort();
        CheckModel(model);
        Hunk_Free(hunk_base);
    }
    RM_FreeAllocs(&trial);
    rmload_t stub_ctx{};
    if (RM_StubFromGltf(&stub_ctx, name, data, size, &reject) == nullptr && !reject.reason[0]) abort();
    RM_FreeAllocs(&stub_ctx);
    return 0;
}
