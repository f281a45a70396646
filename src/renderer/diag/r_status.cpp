// The renderer's status line for log records: key=value words of the video state (kind 0) or
// of the loaded map (kind 1).
#include <cstdarg>
#include <cstdio>

#include "renderer/diag/r_tools.h"
#include "renderer/instr/r_instr.h"
#include "renderer/gl/gl_layer.h"
#include "renderer/gl/glimp.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/r_model.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/r_cvars.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/world/r_worldgpu.h"

// Builds one line of key=value words in the caller's buffer by chaining bounded appends: each call
// starts at the position the last one returned and hands back the next. R_StatusLine empties the
// buffer and picks VideoLine or MapLine, which format the renderer's globals. Once the text is
// cut, the position stays at capacity - 1, so later appends write nothing and the callers need no
// check between them.
int Rep_AppendBounded(char* out, int capacity, int position, const char* format, ...)
{
    if (!out || capacity < 1 || position < 0 || position >= capacity - 1) return position;
    va_list args;
    va_start(args, format);
    const int room = capacity - position;
    // room includes the terminating NUL. With capacity 16 and position 10 it is 6, so an
    // 8-character text has 5 characters stored and 15 is returned.
    const int wanted = std::vsnprintf(out + position, static_cast<size_t>(room), format, args);
    va_end(args);
    // A negative result means the formatting failed; ending the string at the old position drops
    // anything partly written.
    if (wanted < 0) {
        out[position] = '\0';
        return position;
    }
    return wanted >= room ? capacity - 1 : position + wanted;
}

namespace {

// A null pointer must not reach %s, so a missing string prints as nothing.
const char* Text(const char* s) { return s ? s : ""; }

int VideoLine(char* out, int size)
{
    int n = Rep_AppendBounded(out, size, 0,
                              "mode=%dx%d fullscreen=%d msaa=%d gl_vendor=%s gl_renderer=%s gl_version=%s glsl=%d.%02d "
                              "gpu_path=%d",
                              glimp.width, glimp.height, glimp.fullscreen ? 1 : 0, glimp.multisample,
                              Text(gl_config.vendor_string), Text(gl_config.renderer_string),
                              Text(gl_config.version_string), gl_layer.glsl_major, gl_layer.glsl_minor,
                              gl_layer.gpu_path ? 1 : 0);
    if (gl_layer.pbr)
        n = Rep_AppendBounded(out, size, n, " pbr=1");
    else
        n = Rep_AppendBounded(out, size, n, " pbr=0 pbr_reason=%s", gl_layer.pbr_reason);
    // The setting is capped by the reported maximum: 16 against 8 gives 8. A missing cvar, a
    // maximum of 0 or a negative setting gives 0, and the cast below drops any fraction.
    const float aniso = gl_anisotropy && gl_layer.max_anisotropy > 0
                            ? (gl_anisotropy->value < gl_layer.max_anisotropy ? gl_anisotropy->value : gl_layer.max_anisotropy)
                            : 0;
    return Rep_AppendBounded(out, size, n, " aniso=%d", aniso > 0 ? static_cast<int>(aniso) : 0);
}

int MapLine(char* out, int size)
{
    const rmodel_t* world = r_worldmodel;
    const int surfaces = world ? world->surface_count : 0;
    const int verts = world ? world->vertex_count : 0;
    // The factor 28.0 makes the sum floating point: 100000 vertices give 2800000 / 1048576,
    // printed as 2.67. Without a world both counts are 0.
    int n = Rep_AppendBounded(out, size, 0, "world_surfs=%d world_verts=%d world_mb=%.2f", surfaces, verts,
                              verts * 28.0 / 1048576.0);
    const char* cpu = WL_CpuReason();
    // A prepared world with no lightmap page adds no lighting words. An empty reason is written as
    // a dash so that the key still has a value.
    if (world && !WL_Prepared())
        n = Rep_AppendBounded(out, size, n, " lighting=cpu lighting_reason=%s", cpu && cpu[0] ? cpu : "-");
    else if (world && lm.current_page > 0)
        n = Rep_AppendBounded(out, size, n, " lighting=shader lightmap_pages=%d", lm.current_page);
    if (ovl.ready && ovl.status.name[0]) {
        n = Rep_AppendBounded(out, size, n,
                              " overlay=%s overlay_pieces=%d overlay_surfs=%d overlay_hidden_faces=%d overlay_pages=%d "
                              "overlay_used=%d",
                              ovl.status.name, ovl.status.pieces, ovl.status.surfaces, ovl.status.hidden, ovl.page_count,
                              ovl.status.used ? 1 : 0);
        if (ovl.status.lights) n = Rep_AppendBounded(out, size, n, " overlay_lights_ignored=%d", ovl.status.lights);
        if (ovl.status.drips) n = Rep_AppendBounded(out, size, n, " overlay_drips=%d", ovl.status.drips);
    }
    if (rmg_totals.models > 0)
        n = Rep_AppendBounded(out, size, n, " model_buffers=%d model_mb=%.2f", rmg_totals.models,
                              static_cast<double>(rmg_totals.bytes) / 1048576.0);
    return n;
}

}  // namespace

int R_StatusLine(int kind, char* out, int size)
{
    if (!out || size < 1) return 0;
    // Emptied first, so an unknown kind leaves an empty string and returns 0.
    out[0] = '\0';
    if (kind == 0) return VideoLine(out, size);
    if (kind == 1) return MapLine(out, size);
    return 0;
}
