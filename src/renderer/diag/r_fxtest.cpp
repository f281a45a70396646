// The effect test (r_fxtest PREFIX [fog] [mix]): effect scenes drawn one at a time into the
// window's corner, read back as 96 x 96 tiles and collected into sheets with an index, and the
// screen-area measure of effect quads checked against its known answer.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "renderer/diag/r_tools.h"
#include "renderer/instr/r_instr.h"
#include "renderer/effects/r_effects.h"
#include "renderer/gl/gl_mirror.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/r_model.h"
#include "renderer/models/r_sprite.h"
#include "renderer/r_cvars.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/screen/r_shot.h"

namespace {

// Draws known effects, particles, beams, sprites and muzzle flashes so that their rendering can be
// compared by eye. R_FxTest_f sets the live effects and the view state aside, runs the scene
// functions and puts both back. A scene places its objects along the rv axes set by FxTestView,
// draws them after FxBeginScene and hands the result to FxReadTile, which passes full sheets to
// FxWriteSheet. All of them share fxt, whose index file and sheet buffer must exist before the
// first section starts.
constexpr int kTile = 96;
constexpr int kSheetColumns = 10;
constexpr int kSheetRows = 24;
// A full sheet holds 240 tiles and measures 960 x 2304 pixels.
constexpr int kSheetTiles = kSheetColumns * kSheetRows;
constexpr int kSheetWidth = kSheetColumns * kTile;

// The state of one run, reset when the command starts. The sheet buffer keeps the size of a full
// sheet throughout, and the tile count decides how much of it is written.
struct fxtest_t {
    char prefix[512];
    FILE* index;
    std::vector<unsigned char> sheet;
    int sheet_number;
    int tiles;             // on the sheet in progress
    char title[256];
    // Scenes whose effects did not end up in the lists as expected. The count goes into the
    // closing message as a warning and does not stop the run.
    int unlinked;
    bool fog;
};
fxtest_t fxt;

void FxWriteSheet()
{
    // An empty sheet gives no picture and no index line, so a section may start right after a
    // sheet has filled up.
    if (!fxt.tiles) return;
    // Rounds up to whole rows: 12 tiles give (12 + 9) / 10 = 2 rows, a picture of 960 x 192.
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
    // Blanks the old tiles, since the unused places in a last, partly filled row are written out
    // too.
    std::fill(fxt.sheet.begin(), fxt.sheet.end(), 0);
}

void FxSection(const char* title)
{
    // The sheet in progress must go out before the title changes, because its index line prints
    // fxt.title. Each section therefore starts at the top left of a new sheet, and one with more
    // than 240 tiles repeats its title on the next.
    FxWriteSheet();
    std::snprintf(fxt.title, sizeof fxt.title, "%s", title);
}

// The test view: from the origin, pitch 10 and yaw 30, 90 x 90 degrees into the corner's tile.
void FxTestView()
{
    // Drains errors left by earlier drawing, so that a later check does not take them for the
    // test's own.
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    // The zeroed view leaves the eye at the world origin. The scenes rely on this: they build
    // positions from rv.forward, rv.right and rv.up without adding rv.origin.
    refdef_t view{};
    view.width = view.height = kTile;
    view.fov_x = view.fov_y = 90;
    view.viewangles[0] = 10;
    view.viewangles[1] = 30;
    // Keeps the renderer's current clock, against which the scenes date their effects back.
    view.time = rv.time;
    view.rdflags = VIEW_MODEL_ONLY;
    // The view has to be in rv before the frame, frustum and 3D set-up that work from it.
    R_CopyView(&view, &rv.view);
    R_BeginViewFrame();
    R_BuildFrustum();
    R_Begin3DView();
}

// The tile at the window's top left into the sheet, top row first.
void FxReadTile()
{
    std::vector<unsigned char> tile(static_cast<size_t>(kTile) * kTile * 3);
    // Rows are packed without padding, as the tile buffer's size and the row offsets below assume.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL counts window rows from the bottom, so the top tile starts at the window height minus 96.
    gl.glReadPixels(0, glimp.height - kTile, kTile, kTile, GL_RGB, GL_UNSIGNED_BYTE, tile.data());
    // Tiles fill a row from left to right before the next one begins: tile 23 goes to column 3,
    // row 2.
    const int column = fxt.tiles % kSheetColumns, row = fxt.tiles / kSheetColumns;
    for (int y = 0; y < kTile; y++) {
        // The read-back has its bottom row first, so sheet row 0 of the tile comes from row 95 of
        // the buffer.
        const unsigned char* from = &tile[static_cast<size_t>(kTile - 1 - y) * kTile * 3];
        unsigned char* to = &fxt.sheet[(static_cast<size_t>(row * kTile + y) * kSheetWidth + column * kTile) * 3];
        std::memcpy(to, from, kTile * 3);
    }
    // A full sheet is written at once, which resets the count to 0. Without this the next tile
    // would land past the end of the buffer.
    if (++fxt.tiles == kSheetTiles) FxWriteSheet();
}

// One effect of a scene: its type, flags, place ahead and to the side, size and alpha, and
// what some variants add (a colour or direction in its vector, a flip, a lifetime and age).
struct fx_item_t {
    // The kind selects the effect list and image, and the flags go to R_SpawnEffect unchanged.
    // Distance and side are measured along rv.forward and rv.right from the eye.
    int kind, flags;
    float distance, side, size, alpha;
    float vector[3];
    int flip = -1;            // -1: as spawned
    float lifetime = 10;
    float age = -1;           // -1: none
};

// The scene's set-up: the test view, the cleared tile, fog, the backdrop and the drawing state.
void FxBeginScene(bool additive_blend)
{
    FxTestView();
    // glClear ignores the viewport but obeys the scissor box, so this keeps the clear inside the
    // tile. It stays on while the scene is drawn, and the caller turns it off afterwards.
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glScissor(0, glimp.height - kTile, kTile, kTile);
    gl.glDepthRange(0, 1);
    gl.glDepthFunc(GL_LEQUAL);
    // Depth writes must be on before the clear, or glClear would leave the old depth values in
    // place.
    gl.glDepthMask(GL_TRUE);
    gl.glClearColor(0.3f, 0.32f, 0.4f, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // With exponential fog of density 0.004, an effect 48 units away keeps exp(-0.192), about 83%
    // of its colour, while the far variant at 700 units keeps about 6%.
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
    // Culling is off so the backdrop shows whatever its winding. It comes back below if gl_cull
    // asks for it.
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_BLEND);
    gl.glColor4f(0.2f, 0.14f, 0.1f, 1);
    gl.glBegin(GL_QUADS);
    // Offsets along rv.right and rv.up. The top edge lies 4 units below the eye, so the upper part
    // of the tile keeps the clear colour and an effect shows against both backgrounds.
    const float corners[4][2] = {{-200, -200}, {200, -200}, {200, -4}, {-200, -4}};
    // The slant puts the backdrop about 47 units deep at the left edge of the 90 degree view and
    // about 98 at the right, so effects at depths between these pass the depth test on one side
    // and fail on the other.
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
    // The blend function is set while blending itself is off. Drawing code that enables blending
    // without choosing a function inherits this one, and the scenes alternate it to make such a
    // dependence visible.
    gl.glBlendFunc(GL_SRC_ALPHA, additive_blend ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    gl.glDepthMask(GL_TRUE);
}

// Adds one effect to its type's list; false when it did not become the list's head.
bool FxAdd(const fx_item_t& item)
{
    float origin[3];
    // The eye is at the origin in the test view, so this sum is already a world position.
    for (int i = 0; i < 3; i++) origin[i] = rv.forward[i] * item.distance + rv.right[i] * item.side;
    r_unwrapped_exports.R_SpawnEffect(static_cast<unsigned>(item.kind), item.flags, origin, item.vector, 0, item.lifetime,
                                      item.alpha, item.alpha, 0, item.size, item.size, item.size, item.size);
    fx_effect_t* head = FX_KindList(item.kind);
    // Compares the bytes of the origin, so the head must hold exactly the position just passed. A
    // different head means the spawn was refused or linked elsewhere, and the fields below must
    // not be changed on a stranger.
    if (!head || std::memcmp(head->origin, origin, sizeof origin) != 0) return false;
    // Dates the effect back by 2, so it is drawn some way into its life instead of at the moment
    // of spawning.
    head->spawn_time = rv.time - 2;
    head->lifetime = item.lifetime;
    // Negative values in the item leave what the spawn chose, here and for the age below.
    if (item.flip >= 0) head->random_flip = item.flip;
    if (item.age >= 0) head->age = item.age;
    return true;
}

// One scene: its effects added and drawn, the lists checked against what was added, then the
// particles drawn and the tile read.
void FxMuzzle(int type, float scale, bool left);

void FxScene(const fx_item_t* items, int count, bool additive_blend, const particle_t* particles = nullptr,
             int particle_count = 0, bool weather = false, bool flash = false)
{
    FxBeginScene(additive_blend);
    bool linked = true;
    // The &= form still calls FxAdd after an earlier failure, so the scene draws as many of its
    // effects as it can.
    for (int i = 0; i < count; i++) linked &= FxAdd(items[i]);
    // The count is right only if the lists were empty at the start, which the clearing after each
    // scene ensures. A bad scene is counted once, however many of its effects failed.
    if (FX_LiveCount() != count || !linked) fxt.unlinked++;
    FX_DrawSfx();
    // Empties the lists for the next scene, whose live count is compared with its own items alone.
    FX_ClearEffects();
    if (particle_count > 0) {
        if (weather) {
            rv.view.weather = particles;
            rv.view.num_weather = particle_count;
        } else {
            // The view's field is not const, hence the cast.
            rv.view.particles = const_cast<particle_t*>(particles);
            rv.view.num_particles = particle_count;
        }
        FX_DrawParticles();
        // The particles belong to the caller, often as a local array, so the view must not keep
        // pointing at them after the draw.
        rv.view.particles = nullptr;
        rv.view.num_particles = 0;
        rv.view.weather = nullptr;
        rv.view.num_weather = 0;
    }
    // The flash comes last, over the effects and particles already in the tile.
    if (flash) FxMuzzle(101, 0.7f, false);
    gl.glDisable(GL_SCISSOR_TEST);
    FxReadTile();
}

// The twelve drawing variants of one effect type.
void FxTypeVariants(int kind)
{
    // The axes are needed before the first scene starts, because the surface variant computes its
    // vector from rv.forward.
    FxTestView();
    fx_item_t v[12];
    const float colour[3] = {0.3f, 0.8f, 0.5f};
    // The common base is 48 units ahead, centred, size 36 and alpha 0.8. Each later variant
    // departs from it in the property named beside it.
    for (fx_item_t& item : v) item = {kind, 0x4, 48, 0, 36, 0.8f, {0, 0, 0}};
    v[1].distance = 700;                                  // far
    v[2].flip = 1;                                        // flip
    v[3].flags = 0x84;                                    // additive
    v[4].flags = 0x204;                                   // colour
    std::memcpy(v[4].vector, colour, sizeof colour);
    v[5].flags = 0xc;                                     // flare
    std::memcpy(v[5].vector, colour, sizeof colour);
    v[6].flags = 0x6;                                     // surface
    const float normal[3] = {0.6f, -0.4f, 0.3f};
    // The starting normal is about 0.78 long, shorter than the unit forward vector, so subtracting
    // forward always leaves a vector that points back towards the eye. The sprite is tilted but
    // never seen edge-on.
    for (int i = 0; i < 3; i++) v[6].vector[i] = normal[i] - rv.forward[i];
    Vec3_MakeUnit(v[6].vector);
    v[7].flags = 0x24;                                    // upright
    v[8].flags = 0x14;                                    // depthhack
    v[9].flags = 0x404;                                   // closecull
    v[9].distance = 90;
    v[10].alpha = 0.3f;                                   // alpha.3
    v[11].flags = 0x5;                                    // gravity
    const float direction[3] = {2, -3, 1};
    std::memcpy(v[11].vector, direction, sizeof direction);
    // Odd variants inherit additive blending and even ones normal blending, in the same order for
    // each type.
    for (int i = 0; i < 12; i++) FxScene(&v[i], 1, i & 1);
}

// Fading quads at five ages, and animated sheets at sixteen ages (then by alpha).
void FxAgeScenes()
{
    FxTestView();
    FxSection("fade quads 0x78 / 0x79 / 0x7b, 5 ages each");
    for (int kind : {0x78, 0x79, 0x7b})
        for (int i = 0; i < 5; i++) {
            fx_item_t item{kind, 0x4, 48, 0, 40, 0.9f, {0, 0, 0}};
            item.lifetime = 4;
            // Samples the middle of each fifth of the lifetime: 0.4, 1.2, 2.0, 2.8 and 3.6 out of
            // 4. Neither end of the life is hit, where rounding could decide the result.
            item.age = (i + 0.5f) * 4 / 5;
            FxScene(&item, 1, i & 1);
        }
    FxSection("sprite sheets 0x6e / 0x6f / 0x74, 16 ages each; then 0x74 with ALPHA_IS_FRAME");
    for (int kind : {0x6e, 0x6f, 0x74})
        for (int i = 0; i < 16; i++) {
            fx_item_t item{kind, 0x4, 48, 0, 40, 0.9f, {0, 0, 0}};
            item.lifetime = 3;
            // One age in the middle of each sixteenth of the lifetime, from about 0.09 to 2.91 out
            // of 3.
            item.age = (i + 0.5f) * 3 / 16;
            FxScene(&item, 1, i & 1);
        }
    for (int i = 0; i < 8; i++) {
        // These eight vary the alpha from 0.0625 to 0.9375 and set no age, so with flag 0x100
        // differences between the tiles come from alpha.
        fx_item_t item{0x74, 0x104, 48, 0, 40, (i + 0.5f) / 8, {0, 0, 0}};
        item.lifetime = 3;
        FxScene(&item, 1, i & 1);
    }
}

// Nine particles in a 3 x 3 grid 5 units apart, 22, 25 or 28 units ahead by column.
void FxParticleGrid(int type, float alpha, particle_t out[9])
{
    for (int k = 0; k < 9; k++) {
        // Particle 5, for example, is in column 2, row 1: 28 units ahead, 5 to the right and level
        // with the eye. Its colour index is 208 + 15 = 223.
        const int column = k % 3, row = k / 3;
        out[k] = {};
        for (int i = 0; i < 3; i++)
            out[k].origin[i] = rv.forward[i] * (22.0f + 3 * column) + rv.right[i] * ((column - 1) * 5.0f) +
                               rv.up[i] * ((row - 1) * 5.0f);
        out[k].colour = 208 + 3 * k;
        out[k].alpha = alpha;
        out[k].type = type;
    }
}

void FxParticleScenes()
{
    // The grid is built before FxScene sets the view up, so the axes must be valid already.
    // FxScene sets the same view again, and the positions stay right.
    FxTestView();
    particle_t grid[9];
    FxSection("particles dv_type 0 5 7 8 50 51 52 x alpha 1 .8 .5 .3 .1 (inherited blend alternates)");
    // Counts on across the types. With five alphas per type the blend order swaps from one type to
    // the next, so each alpha is seen with both blends.
    int n = 0;
    for (int type : {0, 5, 7, 8, 50, 51, 52})
        for (float alpha : {1.0f, 0.8f, 0.5f, 0.3f, 0.1f}) {
            FxParticleGrid(type, alpha, grid);
            FxScene(nullptr, 0, n++ & 1, grid, 9);
        }
    FxSection("weather dv_type 0 0x15 0x7c x alpha 1 .5 .2");
    n = 0;
    for (int type : {0, 0x15, 0x7c})
        for (float alpha : {1.0f, 0.5f, 0.2f}) {
            FxParticleGrid(type, alpha, grid);
            FxScene(nullptr, 0, n++ & 1, grid, 9, true);
        }
}

bool FxSameVector(const float* a, const float* b)
{
    // The tolerance of 0.0001 applies to each component separately and suits the unit vectors
    // compared here.
    for (int i = 0; i < 3; i++)
        if (std::fabs(a[i] - b[i]) > 1e-4f) return false;
    return true;
}

// Surface sprites spawned on a normal and at three angles: their axes and direction checked.
void FxSpawnedScenes()
{
    FxTestView();
    FxSection("spawned surface sprites 0x7a / 0x01, normal then 3 angles");
    float normal[3];
    const float surface[3] = {0.6f, -0.4f, 0.3f};
    // Tilted towards the eye in the same way as the surface variant in FxTypeVariants.
    for (int i = 0; i < 3; i++) normal[i] = surface[i] - rv.forward[i];
    Vec3_MakeUnit(normal);
    const float angles[3][3] = {{10, 30, 0}, {-60, 30, 0}, {60, 120, 0}};
    bool ok = true;
    for (int kind : {0x7a, 0x01})
        for (int t = 0; t < 4; t++) {
            FxBeginScene(t & 1);
            float origin[3];
            for (int i = 0; i < 3; i++) origin[i] = rv.forward[i] * 48;
            // The first pass gives a normal with flags 0x6. The other three add 0x40 and pass
            // angles in the same parameter.
            const float* vector = t == 0 ? normal : angles[t - 1];
            r_unwrapped_exports.R_SpawnEffect(static_cast<unsigned>(kind), t == 0 ? 6 : 70, origin, vector, 0, 10, 0.8f,
                                              0.8f, 0, 36, 36, 36, 36);
            fx_effect_t* e = FX_KindList(kind);
            // The head is proved to be this sprite by being the one live effect. On failure the
            // tile is still read, so the section keeps its eight tiles in order.
            if (!e || FX_LiveCount() != 1) {
                fxt.unlinked++;
                ok = false;
            } else {
                // The quad's axes: those of the angles given, or of the normal turned into angles.
                float forward[3], right[3], up[3], turned[3] = {0, 0, 0};
                const float zero[3] = {0, 0, 0};
                if (t == 0) {
                    // The expected axes are worked out here independently of the spawn code: yaw
                    // from x and y, pitch from the rise over the horizontal length.
                    const float yaw = static_cast<float>(std::atan2(normal[1], normal[0]) * 180 / M_PI);
                    const float pitch = static_cast<float>(
                        std::atan2(normal[2], std::sqrt(normal[0] * normal[0] + normal[1] * normal[1])) * 180 / M_PI);
                    // Pitch counts downwards as positive, so a normal pointing straight up, with a
                    // rise of 90 degrees, becomes pitch -90.
                    turned[0] = -pitch;
                    turned[1] = yaw;
                    Vec3_AnglesToAxes(turned, forward, right, up);
                    ok &= FxSameVector(e->right, right) && FxSameVector(e->up, up) && FxSameVector(e->vector, normal);
                } else {
                    Vec3_AnglesToAxes(angles[t - 1], forward, right, up);
                    // With angles the sprite's right axis is expected to be their forward vector
                    // and its up axis their right vector, and the stored vector must be cleared.
                    ok &= FxSameVector(e->right, forward) && FxSameVector(e->up, right) && FxSameVector(e->vector, zero);
                }
                e->spawn_time = rv.time - 2;
            }
            FX_DrawSfx();
            FX_ClearEffects();
            gl.glDisable(GL_SCISSOR_TEST);
            FxReadTile();
        }
    R_Print("r_fxtest: spawned surface sprite axes: %s\n", ok ? "ok" : "WRONG");
}

// The mixed scenes: pairs of effects of ten types in varying flag mixes, then nine particles.
void FxMixScenes()
{
    // The index below moves in steps of 3 through ten entries. As 3 and 10 share no factor, the at
    // most eight pairs of a scene all get different types.
    static const int kinds[10] = {8, 9, 16, 22, 128, 110, 120, 10, 17, 5};
    FxTestView();
    for (int s = 0; s < 20; s++) {
        // Room for the largest scene: s % 5 + 4 gives at most 8 pairs, or 16 effects.
        fx_item_t items[16];
        const int n = s % 5 + 4;
        int count = 0;
        for (int j = 0; j < n; j++) {
            const int kind = kinds[(s + 3 * j) % 10];
            // Spreads the pairs about the centre, 7 units apart: four pairs lie at -14, -7, 0 and
            // 7.
            const float side = (j - n / 2.0f) * 7;
            fx_item_t first{kind, (s + j) % 3 == 1 ? 0x84 : 0x4, 56.0f + 9 * j, side, 18.0f + 2 * j, 0.5f + 0.05f * j, {0, 0, 0}};
            if ((s + j) % 4 == 2) {
                first.flags |= 0x200;
                first.vector[0] = 0.9f;
                first.vector[1] = 0.4f;
                first.vector[2] = 0.2f;
            }
            if (j == 1 && s >= 5) first.flags |= 0x10;
            items[count++] = first;
            // The second of the pair has the same type and is added later, so it becomes the head
            // of that list. Its flags follow another pattern than the first one's, which gives
            // lists whose entries disagree.
            items[count++] = {kind, j & 1 ? 0x84 : 0x4, 60.0f + 9 * j, side + 5, 16, 0.6f, {0, 0, 0}};
        }
        particle_t particles[9] = {};
        for (int k = 0; k < 9; k++) {
            static const int types[3] = {0, 8, 50};
            // The nine particles form a slanted line from 20 units left to 20 right, 50 to 66
            // units ahead, among the effects in depth.
            for (int i = 0; i < 3; i++)
                particles[k].origin[i] = rv.forward[i] * (50.0f + 2 * k) + rv.right[i] * ((k - 4) * 5.0f);
            particles[k].type = types[k % 3];
            particles[k].colour = 224 + k;
            particles[k].alpha = 0.3f + 0.07f * k;
        }
        FxScene(items, count, s & 1, particles, 9, false, (s & 2) != 0);
    }
}

// A point ahead of the test view, moved right and up.
void FxAhead(float distance, float right, float up, float out[3])
{
    // Leaves out the eye position, so it is valid only for a view from the origin.
    for (int i = 0; i < 3; i++) out[i] = rv.forward[i] * distance + rv.right[i] * right + rv.up[i] * up;
}

// A view weapon's muzzle flash of the type, 40 units ahead, mirrored for the left hand.
void FxMuzzle(int type, float scale, bool left)
{
    float at[3];
    FxAhead(40, 0, -4, at);
    // The hand setting is a user's cvar, changed for this one draw and put back below. Without the
    // cvar the left argument has no effect.
    const float kept_hand = hand ? hand->value : 0;
    if (hand) hand->value = left ? 1 : 0;
    R_QueueTestMuzzleFlash(type, at, scale);
    Prof_Begin(PZ_MUZZLE_FLASHES);
    R_DrawMuzzleFlashes();
    Prof_End(PZ_MUZZLE_FLASHES);
    if (hand) hand->value = kept_hand;
}

// Beams, a sprite model of one frame showing effect type 9's image, and muzzle flashes.
void FxEntityScenes()
{
    FxTestView();
    FxSection("beams (alpha, width, colour, inherited blend); sprite models (plain, translucent, facing, facingup); "
              "muzzle (4 types, left hand)");
    const struct {
        int colour, width;
        float alpha;
        bool other_blend;
    } beams[] = {{208, 4, 1, false}, {112, 8, 0.5f, true}, {240, 2, 0.3f, false}};
    for (const auto& b : beams) {
        FxBeginScene(b.other_blend);
        render_entity_t e{};
        e.flags = RENDER_BEAM | RENDER_TRANSLUCENT;
        // The two origins are the beam's ends: it crosses the view over 60 units and rises by 12.
        FxAhead(64, -30, 0, e.origin);
        FxAhead(64, 30, 12, e.oldorigin);
        // A beam entity carries its colour in skinnum and its width in frame.
        e.skinnum = b.colour;
        e.frame = b.width;
        e.alpha = b.alpha;
        Prof_Begin(PZ_BEAMS);
        R_DrawBeamEntity(&e);
        Prof_End(PZ_BEAMS);
        gl.glDisable(GL_SCISSOR_TEST);
        FxReadTile();
    }
    // The in-memory sprite: its header and one frame of 32 x 40 with its origin at 16, 20.
    sp2header_t sprite{};
    sprite.version = SP2_VERSION;
    sprite.num_frames = 1;
    sprite.frames[0] = {32, 40, 16, 20, {}};
    std::snprintf(sprite.frames[0].name, sizeof sprite.frames[0].name, "*fxtest");
    rmodel_t model{};
    std::snprintf(model.name, sizeof model.name, "*fxtest.sp2");
    model.kind = MOD_SPRITE;
    // The model points at a local variable, so it is usable only within this function.
    model.hunk_base = &sprite;
    const image_t* image = FX_KindImage(9);
    // Falls back to the placeholder image when type 9 has none, so the sprite scenes have
    // something to draw.
    model.skins[0] = const_cast<image_t*>(image ? image : r_notexture);
    const struct {
        int flags;
        float alpha;
    } sprites[] = {{0, 1}, {RENDER_TRANSLUCENT, 0.5f}, {RENDER_SPRITE_ORIENTED, 1}, {RENDER_SPRITE_UPRIGHT | RENDER_TRANSLUCENT, 0.7f}};
    // Runs on through the flashes, so the blend keeps alternating across both groups.
    int n = 0;
    for (const auto& sp : sprites) {
        FxBeginScene(n++ & 1);
        render_entity_t e{};
        e.model = &model;
        e.flags = sp.flags;
        e.alpha = sp.alpha;
        FxAhead(64, 0, 0, e.origin);
        e.angles[1] = rv.view.viewangles[1] + 180;   // facing the eye
        Prof_Begin(PZ_SPRITE_MODELS);
        R_DrawSpriteEntity(&e);
        Prof_End(PZ_SPRITE_MODELS);
        gl.glDisable(GL_SCISSOR_TEST);
        FxReadTile();
    }
    const struct {
        int type;
        bool left;
        float scale;
    } flashes[] = {{101, false, 0.9f}, {102, false, 0.6f}, {100, false, 1.0f}, {80, true, 0.8f}};
    for (const auto& f : flashes) {
        FxBeginScene(n++ & 1);
        FxMuzzle(f.type, f.scale, f.left);
        gl.glDisable(GL_SCISSOR_TEST);
        FxReadTile();
    }
}

}  // namespace

void R_FxTest_f()
{
    if (ri.Cmd_ArgCount() < 2) {
        R_Print("usage: r_fxtest PREFIX [fog] [mix]\n");
        return;
    }
    // Needs a GL context and a window that can hold a whole tile. Otherwise the command ends
    // without a message.
    if (!glimp.context || glimp.width < kTile || glimp.height < kTile) return;
    fxt = {};
    std::snprintf(fxt.prefix, sizeof fxt.prefix, "%s", ri.Cmd_ArgAt(1));
    bool mix = false;
    // The two words may come in either order and together. Other words are ignored.
    for (int i = 2; i < ri.Cmd_ArgCount(); i++) {
        if (!std::strcmp(ri.Cmd_ArgAt(i), "fog")) fxt.fog = true;
        if (!std::strcmp(ri.Cmd_ArgAt(i), "mix")) mix = true;
    }
    char name[600], path[700];
    std::snprintf(name, sizeof name, "%s_index.txt", fxt.prefix);
    // Opened before any renderer state is touched, so a failure can simply return.
    fxt.index = Diag_GamePath(name, path, sizeof path) ? std::fopen(path, "wb") : nullptr;
    if (!fxt.index) {
        R_Print("r_fxtest: can't write %s\n", name);
        return;
    }
    // One full sheet of RGB bytes, 960 x 2304 x 3 = 6,635,520, allocated once and reused.
    fxt.sheet.assign(static_cast<size_t>(kSheetWidth) * kSheetRows * kTile * 3, 0);
    // Everything the scenes change is put back: the view state and the live effects.
    const r_view_t saved = rv;
    std::vector<fx_effect_t*> heads(256, nullptr);
    int live = 0;
    // Exchanges the live lists and their count for empty ones, so the scenes start from zero
    // effects. The same call at the end brings the player's effects back.
    FX_SwapLists(heads.data(), &live);
    const fx_spawn_hook_t hook = fx_spawn_hook;
    // Effects spawned by the test must not reach the hook, which is put back afterwards.
    fx_spawn_hook = nullptr;
    R_KeepMuzzleFlash(true);

    // The geometry check, in the test view.
    FxTestView();
    float quad[4][3];
    const float offsets[4][2] = {{-12, -12}, {12, -12}, {12, 12}, {-12, 12}};
    for (int c = 0; c < 4; c++)
        for (int i = 0; i < 3; i++) quad[c][i] = rv.forward[i] * 64 + rv.right[i] * offsets[c][0] + rv.up[i] * offsets[c][1];
    // At 64 units a 90 degree view is 128 units wide over 96 pixels, so 24 units cover 18 pixels,
    // and 18 x 18 = 324.
    R_Print("r_fxtest: pixel estimate of a 24 x 24 quad at 64 units: %.1f (expected 324)\n",
            FX_QuadPixelArea(&quad[0][0], 3));
    // Moves the two left corners to depth 0, where a plain perspective division has no result.
    // This tries the estimate on a quad that crosses the near side of the view.
    for (int c : {0, 3})
        for (int i = 0; i < 3; i++) quad[c][i] = rv.origin[i] + rv.right[i] * offsets[c][0] + rv.up[i] * offsets[c][1];
    R_Print("r_fxtest: the same with its left edge at the eye: %.1f\n", FX_QuadPixelArea(&quad[0][0], 3));
    gl.glDisable(GL_SCISSOR_TEST);

    // The mixed scenes replace the full catalogue rather than adding to it.
    if (mix) {
        FxSection("mixed lists: head decides, colour latch, depth hack, then particles and the muzzle flash (frame order)");
        FxMixScenes();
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
            // A new section per type puts its twelve tiles on a sheet of their own, two rows high.
            FxSection(title);
            FxTypeVariants(kind);
        }
        FxAgeScenes();
        FxParticleScenes();
        FxSpawnedScenes();
        FxEntityScenes();
    }
    // The last sheet also writes its index line, so this must come before the file is closed.
    FxWriteSheet();
    std::fclose(fxt.index);
    fxt.index = nullptr;
    fxt.sheet.clear();
    fxt.sheet.shrink_to_fit();

    // Test effects are cleared before the exchange, so none of them remain behind in the set being
    // swapped out.
    FX_ClearEffects();
    FX_SwapLists(heads.data(), &live);
    fx_spawn_hook = hook;
    R_KeepMuzzleFlash(false);
    // Restored after the last scene call, since each scene overwrites rv with the test view.
    rv = saved;
    gl.glDepthRange(glimp.depth_min, glimp.depth_max);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_FOG);
    GLimp_Begin2D();
    R_Print("r_fxtest: %d pictures %s_NNN.tga%s%s%s\n", fxt.sheet_number, fxt.prefix, fxt.fog ? " (fog)" : "",
            mix ? " (mix)" : "", fxt.unlinked ? " -- WARNING: a test sprite was unlinked" : "");
}
