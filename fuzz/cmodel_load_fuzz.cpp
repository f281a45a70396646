// Fuzz target of the map loader: any bytes as a map file, with the extended limits on for
// inputs whose first byte is odd; whatever loads is then queried.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/cmodel.h"
#include "common/common.h"
#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz_StartCore();
    Cvar_SetString("dv_extlimits_world", size && (data[0] & 1) ? "1" : "0");
    Cvar_SetString("dv_extlimits_game", size && (data[0] & 2) ? "1" : "0");
    try {
        CM_LoadMapFromMemory("maps/fuzz.bsp", data, size, nullptr);
    } catch (...) {
        return 0;
    }
    try {
        vec3_t zero = {0, 0, 0}, mins = {-16, -16, -24}, maxs = {16, 16, 32};
        vec3_t a = {0, 0, 64}, b = {300, -200, -100};
        CM_TraceBox(a, b, mins, maxs, 0, -1);
        CM_TraceBox(a, b, zero, zero, 0, -1);
        CM_TraceBox(a, a, mins, maxs, 0, -1);
        for (int m = 1; m < CM_ModelCount() && m < 8; m++) {
            char name[16];
            std::snprintf(name, sizeof name, "*%d", m);
            cmodel_t* model = CM_InlineModel(name);
            vec3_t angles = {0, 45, 10};
            CM_TraceBoxMoved(a, b, mins, maxs, model->headnode, -1, zero, angles);
            CM_ContentsAtPointMoved(a, model->headnode, zero, angles);
        }
        int leafs[64];
        CM_CollectBoxLeafs(b, a, leafs, 64, nullptr);
        for (int c = -1; c < CM_ClusterCount() && c < 64; c++) {
            CM_PvsRow(c);
            CM_PhsRow(c);
        }
        CM_SubtreeVisible(0, CM_PvsRow(0));
        for (int p = 0; p <= CM_PortalCount() && p < 16; p++) CM_SetPortalOpen(p, 1);
        if (CM_AreaCount() > 1) CM_AreasJoined(0, CM_AreaCount() - 1);
        CM_ForEachModelBrush(0, [](int, const double*, int, void*) { return 1; }, nullptr);
    } catch (...) {
        // Drop errors from inconsistent area data are an accepted outcome.
    }
    return 0;
}
