// Fuzz target of the renderer's MD2/MDX reader: any bytes as a model file (the ninth byte
// picks the extended render-vertex limit and a player-part name), read as a trial on the heap,
// then, when the trial loads, again into a hunk of exactly the measured size, as a model load
// does. The hunk, prints and fatal errors stand alone here: no driver, no engine.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "renderer/models/r_alias.h"
#include "renderer/r_cvars.h"
#include "renderer/r_local.h"
#include "fuzz/fuzz_hunk.h"

void R_PrintArea(int, int, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

void R_FatalError(const char*, ...) { abort(); }

// Plain frames of long models go through the smoothing, as with the renderer's default.
static cvar_t fuzz_dewobble{};
cvar_t* r_dewobble = [] {
    fuzz_dewobble.value = 1;
    return &fuzz_dewobble;
}();
void R_OutOfMemory(const char*, size_t) { abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool odd = size > 8 && (data[8] & 1);
    const char* name = odd ? "players/male/head.mdx" : "models/fuzz.md2";
    rmload_t trial{};
    trial.extlimits = odd;
    rmreject_t reject;
    aliasmodel_t* model = RM_Load(&trial, name, data, size, false, &reject);
    if (!model && !reject.reason[0]) abort();   // a refusal always says why
    if (model) {
        if (model->num_runs && model->runs[model->num_runs - 1].first_index + model->runs[model->num_runs - 1].num_indices !=
                                   model->num_indices)
            abort();
        for (int i = 0; i < model->num_indices; i++)
            if (model->indices[i] < 0 || model->indices[i] >= model->num_render_verts) abort();
        for (int i = 0; i < model->num_render_verts; i++)
            if (model->render_verts[i].xyz < 0 || model->render_verts[i].xyz >= model->num_xyz) abort();
        rmload_t keep{};
        keep.keep = 1;
        keep.extlimits = trial.extlimits;
        Hunk_Begin(static_cast<size_t>(trial.total) + 4096);
        if (!RM_Load(&keep, name, data, size, true, &reject) || keep.total != trial.total) abort();
        Hunk_Free(hunk_base);
    }
    RM_FreeAllocs(&trial);
    return 0;
}
