// The effect test (r_fxtest PREFIX [fog] [mix]): effect scenes drawn one at a time into the
// window's corner, read back as 96 x 96 tiles and collected into sheets with an index, and the
// screen-area measure of effect quads checked against its known answer.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "renderer/diag/r_diag.h"
#include "renderer/effects/r_effects.h"
#include "renderer/gl/gl_mirror.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_cvars.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/screen/r_shot.h"

namespace {

constexpr int kTile = 96;
constexpr int kSheetColumns = 10;
constexpr int kSheetRows = 24;
constexpr int kSheetTiles = kSheetColumns * kSheetRows;
constexpr int kSheetWidth = kSheetColumns * kTile;
constexpr int kClipMax = 16;

struct fxtest_t {
    char prefix[512];
    FILE* index;
    std::vector<unsigned char> sheet;
    int sheet_number;
    int tiles;             // on the sheet in progress
    char title[256];
    int unlinked;
    bool fog;
};
fxtest_t fxt;

void FxWriteSheet()
{
    if (!fxt.tiles) return;
    const int rows = (fxt.tiles + kSheetColumns - 1) / kSheetColumns;
    char name[600], path[700];
    std::snprintf(name, sizeof name, "%s_%03d.tga", fxt.prefix, fxt.sheet_number);
    if (Diag_GamePath(name, path, sizeof path)) {
        std::remove(path);
        R_WriteImageFile(path, fxt.sheet.data(), kSheetWidth, rows * kTile, 0, IMAGE_TGA, 0);
    }
    std::fprintf(fxt.index, "%03d %s (%d tiles)\n", fxt.sheet_number, fxt.title, fxt.tiles);
    fxt.sheet_number++;
    fxt.tiles = 0;
    std::fill(fxt.sheet.begin(), fxt.sheet.end(), 0);
}

void FxSection(const char* title)
{
    FxWriteSheet();
    std::snprintf(fxt.title, sizeof fxt.title, "%s", title);
}

// The test view: from the origin, pitch 10 and yaw 30, 90 x 90 degrees into the corner's tile.
void FxTestView()
{
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    refdef_t view{};
    view.width = view.height = kTile;
    view.fov_x = view.fov_y = 90;
    view.viewangles[0] = 10;
    view.viewangles[1] = 30;
    view.time = rv.time;
    view.rdflags = VIEW_MODEL_ONLY;
    R_CopyView(&view, &rv.view);
    R_BeginViewFrame();
    R_BuildFrustum();
    R_Begin3DView();
}

// The tile at the window's top left into the sheet, top row first.
void FxReadTile()
{
    std::vector<unsigned char> tile(static_cast<size_t>(kTile) * kTile * 3);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, glimp.height - kTile, kTile, kTile, GL_RGB, GL_UNSIGNED_BYTE, tile.data());
    const int column = fxt.tiles % kSheetColumns, row = fxt.tiles / kSheetColumns;
    for (int y = 0; y < kTile; y++) {
        const unsigned char* from = &tile[static_cast<size_t>(kTile - 1 - y) * kTile * 3];
        unsigned char* to = &fxt.sheet[(static_cast<size_t>(row * kTile + y) * kSheetWidth + column * kTile) * 3];
        std::memcpy(to, from, kTile * 3);
    }
    if (++fxt.tiles == kSheetTiles) FxWriteSheet();
}

// One scene: the backdrop and one effect of the type `kind` with `flags`, `distance` ahead.
void FxScene(int kind, int flags, float distance, float size, float alpha, bool additive_blend)
{
    FxTestView();
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glScissor(0, glimp.height - kTile, kTile, kTile);
    gl.glDepthRange(0, 1);
    gl.glDepthFunc(GL_LEQUAL);
    gl.glDepthMask(GL_TRUE);
    gl.glClearColor(0.3f, 0.32f, 0.4f, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (fxt.fog) {
        const float colour[4] = {0.45f, 0.5f, 0.6f, 1};
        gl.glEnable(GL_FOG);
        gl.glFogi(GL_FOG_MODE, GL_EXP);
        gl.glFogf(GL_FOG_DENSITY, 0.004f);
        gl.glFogfv(GL_FOG_COLOR, colour);
    } else {
        gl.glDisable(GL_FOG);
    }
    // The backdrop: an opaque quad 64 units ahead, one side nearer than the other.
    gl.glDisable(GL_TEXTURE_2D);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_BLEND);
    gl.glColor4f(0.2f, 0.14f, 0.1f, 1);
    gl.glBegin(GL_QUADS);
    const float corners[4][2] = {{-200, -200}, {200, -200}, {200, -4}, {-200, -4}};
    for (const auto& c : corners) {
        float p[3];
        for (int i = 0; i < 3; i++)
            p[i] = rv.forward[i] * (64 + 0.35f * c[0]) + rv.right[i] * c[0] + rv.up[i] * c[1];
        gl.glVertex3fv(p);
    }
    gl.glEnd();
    gl.glEnable(GL_TEXTURE_2D);
    if (gl_cull && gl_cull->value) gl.glEnable(GL_CULL_FACE);
    gl.glColor4f(1, 1, 1, 1);
    gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    gl.glShadeModel(GL_FLAT);
    gl.glDisable(GL_ALPHA_TEST);
    gl.glAlphaFunc(GL_GREATER, 0.6667f);
    gl.glBlendFunc(GL_SRC_ALPHA, additive_blend ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    gl.glDepthMask(GL_TRUE);
    float origin[3];
    for (int i = 0; i < 3; i++) origin[i] = rv.forward[i] * distance;
    const float none[3] = {0, 0, 0};
    const int before = FX_LiveCount();
    r_unwrapped_exports.R_SpawnEffect(static_cast<unsigned>(kind), flags, origin, none, 0, 10, alpha, alpha, 0, size,
                                      size, size, size);
    fx_effect_t* head = FX_KindList(kind);
    if (FX_LiveCount() != before + 1 || !head) fxt.unlinked++;
    if (head) head->spawn_time = rv.time - 2;
    FX_DrawSfx();
    FX_ClearEffects();
    gl.glDisable(GL_SCISSOR_TEST);
    FxReadTile();
}

double Shoelace(const float (*p)[3], int n)
{
    double sum = 0;
    for (int i = 0; i < n; i++) {
        const float* a = p[i];
        const float* b = p[(i + 1) % n];
        sum += static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1];
    }
    return std::fabs(sum) * 0.5;
}

}  // namespace

int FX_ClipPolygon(const float (*points)[3], int count, float (*out)[3], const float normal[3], float distance)
{
    int n = 0;
    for (int i = 0; i < count && n < kClipMax; i++) {
        const float* p1 = points[i];
        const float* p2 = points[(i + 1) % count];
        const float d1 = normal[0] * p1[0] + normal[1] * p1[1] + normal[2] * p1[2] + distance;
        const float d2 = normal[0] * p2[0] + normal[1] * p2[1] + normal[2] * p2[2] + distance;
        if (d1 >= 0) std::memcpy(out[n++], p1, sizeof(float) * 3);
        if ((d1 >= 0) != (d2 >= 0) && n < kClipMax) {
            const float t = d1 / (d1 - d2);
            for (int k = 0; k < 3; k++) out[n][k] = p1[k] + (p2[k] - p1[k]) * t;
            n++;
        }
    }
    return n;
}

double FX_QuadPixelAreaIn(const float* corners, int stride, const float modelview[16], float fov_y, int width,
                          int height)
{
    if (width <= 0 || height <= 0) return 0;
    float eye[4][3];
    for (int c = 0; c < 4; c++) {
        const float* p = corners + static_cast<ptrdiff_t>(c) * stride;
        for (int r = 0; r < 3; r++)
            eye[c][r] = modelview[r] * p[0] + modelview[4 + r] * p[1] + modelview[8 + r] * p[2] + modelview[12 + r];
    }
    float near[kClipMax][3];
    const float ahead[3] = {0, 0, -1};
    int n = FX_ClipPolygon(eye, 4, near, ahead, -4);   // at least 4 units in front of the eye
    if (n < 3) return 0;
    const double focal = 1.0 / std::tan(fov_y * M_PI / 360.0);
    float screen[kClipMax][3];
    for (int i = 0; i < n; i++) {
        const double z = -near[i][2];
        screen[i][0] = static_cast<float>((focal * height / width * near[i][0] / z + 1) * width / 2);
        screen[i][1] = static_cast<float>((focal * near[i][1] / z + 1) * height / 2);
        screen[i][2] = 0;
    }
    const float planes[4][4] = {{1, 0, 0, 0},
                                {-1, 0, 0, static_cast<float>(width)},
                                {0, 1, 0, 0},
                                {0, -1, 0, static_cast<float>(height)}};
    float work[kClipMax][3];
    for (const auto& plane : planes) {
        n = FX_ClipPolygon(screen, n, work, plane, plane[3]);
        if (n < 3) return 0;
        std::memcpy(screen, work, sizeof(float) * 3 * static_cast<size_t>(n));
    }
    return Shoelace(screen, n);
}

double FX_QuadPixelArea(const float* corners, int stride)
{
    return FX_QuadPixelAreaIn(corners, stride, GLM_Top(GLM_MODELVIEW), rv.view.fov_y, rv.view.width, rv.view.height);
}

void R_FxTest_f()
{
    if (ri.Cmd_ArgCount() < 2) {
        R_Print("usage: r_fxtest PREFIX [fog] [mix]\n");
        return;
    }
    if (!glimp.context || glimp.width < kTile || glimp.height < kTile) return;
    fxt = {};
    std::snprintf(fxt.prefix, sizeof fxt.prefix, "%s", ri.Cmd_ArgAt(1));
    bool mix = false;
    for (int i = 2; i < ri.Cmd_ArgCount(); i++) {
        if (!std::strcmp(ri.Cmd_ArgAt(i), "fog")) fxt.fog = true;
        if (!std::strcmp(ri.Cmd_ArgAt(i), "mix")) mix = true;
    }
    char name[600], path[700];
    std::snprintf(name, sizeof name, "%s_index.txt", fxt.prefix);
    fxt.index = Diag_GamePath(name, path, sizeof path) ? std::fopen(path, "wb") : nullptr;
    if (!fxt.index) {
        R_Print("r_fxtest: can't write %s\n", name);
        return;
    }
    fxt.sheet.assign(static_cast<size_t>(kSheetWidth) * kSheetRows * kTile * 3, 0);
    // Everything the scenes change is put back: the view state and the live effects.
    const r_view_t saved = rv;
    std::vector<fx_effect_t*> heads(256, nullptr);
    int live = 0;
    FX_SwapLists(heads.data(), &live);

    // The geometry check, in the test view.
    FxTestView();
    float quad[4][3];
    const float offsets[4][2] = {{-12, -12}, {12, -12}, {12, 12}, {-12, 12}};
    for (int c = 0; c < 4; c++)
        for (int i = 0; i < 3; i++) quad[c][i] = rv.forward[i] * 64 + rv.right[i] * offsets[c][0] + rv.up[i] * offsets[c][1];
    R_Print("r_fxtest: pixel estimate of a 24 x 24 quad at 64 units: %.1f (expected 324)\n",
            FX_QuadPixelArea(&quad[0][0], 3));
    for (int c : {0, 3})
        for (int i = 0; i < 3; i++) quad[c][i] = rv.origin[i] + rv.right[i] * offsets[c][0] + rv.up[i] * offsets[c][1];
    R_Print("r_fxtest: the same with its left edge at the eye: %.1f\n", FX_QuadPixelArea(&quad[0][0], 3));
    gl.glDisable(GL_SCISSOR_TEST);

    if (mix) {
        FxSection("mixed lists: head decides, colour latch, depth hack, then particles and the muzzle flash (frame order)");
        for (int s = 0; s < 20; s++) FxScene(8 + (s % 3), 0x4, 56, 18, 0.6f, s & 1);
    } else {
        for (int kind = 0; kind < 256; kind++) {
            // Types without an image of their own are skipped, except those drawn without one.
            const image_t* image = FX_KindImage(kind);
            const bool own = image && image != r_notexture;
            const bool drawn_bare = kind == 11 || kind == 13 || kind == 14 || kind == 15 || kind == 121 || kind == 123;
            if (!own && !drawn_bare) continue;
            char title[256];
            std::snprintf(title, sizeof title,
                          "sfx type 0x%02x (%s): plain far flip additive colour flare surface upright depthhack "
                          "closecull alpha.3 gravity",
                          kind, own ? image->name : "-");
            FxSection(title);
            FxScene(kind, 0x4, 48, 36, 0.8f, false);
            FxScene(kind, 0x4, 700, 36, 0.8f, true);
            FxScene(kind, 0x84, 48, 36, 0.8f, false);
        }
    }
    FxWriteSheet();
    std::fclose(fxt.index);
    fxt.index = nullptr;
    fxt.sheet.clear();
    fxt.sheet.shrink_to_fit();

    FX_ClearEffects();
    FX_SwapLists(heads.data(), &live);
    rv = saved;
    gl.glDepthRange(glimp.depth_min, glimp.depth_max);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_FOG);
    GLimp_Begin2D();
    R_Print("r_fxtest: %d pictures %s_NNN.tga%s%s%s\n", fxt.sheet_number, fxt.prefix, fxt.fog ? " (fog)" : "",
            mix ? " (mix)" : "", fxt.unlinked ? " -- WARNING: a test sprite was unlinked" : "");
}
