// Fuzz target of the renderer's map reader: any bytes as a map file (extended limits on for
// inputs whose first byte is odd, gl_test_specular from the second); a map that reads is then
// packed into lightmap pages with every block built, and its leaves and visibility queried.
// The reader's hunk is a plain reserved range here: no driver, no engine.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "renderer/world/r_lightmap.h"
#include "renderer/world/r_world.h"
#include "renderer/r_local.h"
#include "renderer/models/r_model.h"
#include "fuzz/fuzz_hunk.h"
#include "renderer/overlays/r_overlay_map.h"

// No map overlay here: with its hooks unset the map reader keeps no room for one.
world_overlay_hooks_t world_overlay{};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lightstyle_t styles[256];
    for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
    rmodel_t model{};
    std::strcpy(model.name, "maps/fuzz.bsp");
    bsp_read_options_t options{};
    options.extlimits = size && (data[0] & 1);
    options.test_specular = size > 1 ? data[1] % 5 : 0;
    options.block_size = options.extlimits ? LM_BLOCK_EXTENDED : LM_BLOCK_CLASSIC;
    Hunk_Begin(Mod_MapHunkSize(size));
    char error[256];
    if (Mod_ReadBrushModel(&model, data, size, options, error, sizeof error)) {
        lm_inputs = {};
        lm_inputs.styles = styles;
        lm_inputs.modulate = 1;
        lm_inputs.mono = '0';
        lm.extlimits = options.extlimits;
        lm.upload = nullptr;
        LM_ResetPacking(options.block_size);
        for (int i = 0; i < model.surface_count; i++) {
            rsurface_t* s = &model.surfaces[i];
            if (Mod_SurfaceHasLightmap(s) && !LM_CreateSurfaceLightmap(s)) break;
        }
        const vec3_t points[3] = {{0, 0, 0}, {100, -50, 30}, {-4000, 9000, 12}};
        for (const vec3_t& p : points) {
            const rleaf_t* leaf = Mod_PointInLeaf(p, &model);
            if (!leaf) abort();
            Mod_ClusterPVS(leaf->cluster, &model);
        }
        for (int c = -1; c < model.cluster_count && c < 64; c++) Mod_ClusterPVS(c, &model);
    }
    Hunk_Free(hunk_base);
    return 0;
}
